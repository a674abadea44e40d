#include "data/prefs/service_config.h"

#include <gtest/gtest.h>

#include <QDir>

#include "platform/app_paths.h"
#include "support/test_support.h"

using namespace talvoren;
using talvoren::test::TempDir;

namespace {

const QString kKey = QStringLiteral("eyJhbGciOiJIUzI1NiJ9.eyJyb2xlIjoiYW5vbiJ9.c2lnbmF0dXJl");

struct LoadCase {
  const char* name;
  std::optional<QByteArray> file;  // none: no file
  QString account;
  QString key;
  QString website;
};

QByteArray configText(const QString& account, const QString& key, const QString& website) {
  return QStringLiteral(R"({"accountServiceUrl":"%1","accountApiKey":"%2","websiteUrl":"%3"})")
      .arg(account, key, website)
      .toUtf8();
}

// 65 KiB of a JSON object that would be valid but for its size.
QByteArray oversized() {
  QByteArray text = configText(QStringLiteral("https://a.example"), kKey, QStringLiteral("https://w.example"));
  text.insert(1, QByteArray(65 * 1024, ' '));
  return text;
}

// Exactly at the limit: still read.
QByteArray atLimit() {
  QByteArray text = configText(QStringLiteral("https://a.example"), kKey, QStringLiteral("https://w.example"));
  text.insert(1, QByteArray(ServiceConfig::kMaxFileBytes - text.size(), ' '));
  return text;
}

const LoadCase kCases[] = {
    {"AllThreeUsable", configText("https://a.example", kKey, "https://w.example"), "https://a.example", kKey,
     "https://w.example"},
    {"TrailingSlashDropped", configText("https://a.example/", kKey, "https://w.example/base/"), "https://a.example",
     kKey, "https://w.example/base"},
    {"PortAndPathKept", configText("https://a.example:8443/sb", kKey, "https://w.example"),
     "https://a.example:8443/sb", kKey, "https://w.example"},
    {"HttpForIpv4Loopback", configText("http://127.0.0.1:5123", kKey, "http://127.0.0.1:5124/"),
     "http://127.0.0.1:5123", kKey, "http://127.0.0.1:5124"},
    {"HttpForIpv6Loopback", configText("http://[::1]:5123", kKey, ""), "http://[::1]:5123", kKey, ""},
    {"HttpForLocalhostIsMissing", configText("http://localhost:5123", kKey, "http://localhost"), "", kKey, ""},
    {"HttpElsewhereIsMissing", configText("http://a.example", kKey, "http://w.example"), "", kKey, ""},
    {"QueryIsMissing", configText("https://x/?q", kKey, "https://w.example?x=1"), "", kKey, ""},
    {"FragmentIsMissing", configText("https://x#f", kKey, "https://w.example/#"), "", kKey, ""},
    {"UserInfoIsMissing", configText("https://u:p@a.example", kKey, "https://u@w.example"), "", kKey, ""},
    {"OtherSchemesAreMissing", configText("ftp://a.example", kKey, "file:///etc/passwd"), "", kKey, ""},
    {"SchemeWithoutHostIsMissing", configText("https://", kKey, "https:w.example"), "", kKey, ""},
    {"RelativeIsMissing", configText("a.example", kKey, "/download"), "", kKey, ""},
    {"SpacesAreMissing", configText(" https://a.example", kKey, "https://w.example/a b"), "", kKey, ""},
    {"KeyWithSpaceIsMissing", configText("https://a.example", "abc def", "https://w.example"), "https://a.example",
     "", "https://w.example"},
    {"KeyWithNonAsciiIsMissing", configText("https://a.example", QStringLiteral("abc\u00e9def"), "https://w.example"),
     "https://a.example", "", "https://w.example"},
    {"KeyWithControlIsMissing", configText("https://a.example", "abc\\tdef", "https://w.example"),
     "https://a.example", "", "https://w.example"},
    {"EmptyKeyIsMissing", configText("https://a.example", "", "https://w.example"), "https://a.example", "",
     "https://w.example"},
    {"ShortKeyIsKept", configText("https://a.example", "k", ""), "https://a.example", "k", ""},
    {"NonTextValuesAreMissing",
     QByteArray(R"({"accountServiceUrl":1,"accountApiKey":["k"],"websiteUrl":{"u":"https://w.example"}})"), "", "",
     ""},
    {"AbsentMembersAreMissing", QByteArray(R"({"accountApiKey":"k"})"), "", "k", ""},
    {"NonObjectIsAllMissing", QByteArray(R"(["https://a.example","k","https://w.example"])"), "", "", ""},
    {"BrokenJsonIsAllMissing", QByteArray(R"({"accountServiceUrl":"https://a.example",)"), "", "", ""},
    {"EmptyFileIsAllMissing", QByteArray(), "", "", ""},
    {"OverSixtyFourKiBIsAllMissing", oversized(), "", "", ""},
    {"AtSixtyFourKiBIsRead", atLimit(), "https://a.example", kKey, "https://w.example"},
    {"NoFileIsAllMissing", std::nullopt, "", "", ""},
};

class ServiceConfigLoad : public ::testing::TestWithParam<LoadCase> {
 protected:
  TempDir dir;
};

TEST_P(ServiceConfigLoad, KeepsOnlyUsableValues) {
  const LoadCase& c = GetParam();
  const QString path = dir.file(QStringLiteral("service.json"));
  if (c.file) talvoren::test::writeAll(path, *c.file);
  const ServiceConfig config = ServiceConfig::load(path);
  EXPECT_EQ(config.accountServiceUrl, c.account);
  EXPECT_EQ(config.accountApiKey, c.key);
  EXPECT_EQ(config.websiteUrl, c.website);
  EXPECT_EQ(config.accountConfigured(), !c.account.isEmpty() && !c.key.isEmpty());
  EXPECT_EQ(config.websiteConfigured(), !c.website.isEmpty());
}

INSTANTIATE_TEST_SUITE_P(Cases, ServiceConfigLoad, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ServiceConfigPath, LivesInTheTalvorenConfigurationFolder) {
  TempDir root;
  talvoren::test::pointFoldersAt(root);
  EXPECT_EQ(ServiceConfig::defaultPath(), root.file(QStringLiteral("config/talvoren/service.json")));
  AppPaths::resetRoots();
}

TEST(ServiceConfigPath, FolderInPlaceOfTheFileIsAllMissing) {
  TempDir dir;
  QDir().mkpath(dir.file(QStringLiteral("service.json")));
  const ServiceConfig config = ServiceConfig::load(dir.file(QStringLiteral("service.json")));
  EXPECT_FALSE(config.accountConfigured());
  EXPECT_FALSE(config.websiteConfigured());
}

TEST(ServiceConfigCurrent, GivesWhatMainSet) {
  const ServiceConfig saved = ServiceConfig::current();
  ServiceConfig config;
  config.accountServiceUrl = QStringLiteral("https://a.example");
  config.accountApiKey = QStringLiteral("k");
  ServiceConfig::setCurrent(config);
  EXPECT_EQ(ServiceConfig::current().accountServiceUrl, QStringLiteral("https://a.example"));
  EXPECT_TRUE(ServiceConfig::current().accountConfigured());
  EXPECT_FALSE(ServiceConfig::current().websiteConfigured());
  ServiceConfig::setCurrent(saved);
}

}  // namespace
