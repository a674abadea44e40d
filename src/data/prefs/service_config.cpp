#include "data/prefs/service_config.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>

#include <mutex>
#include <optional>

#include "platform/app_paths.h"

namespace talvoren {
namespace {

std::mutex& currentMutex() {
  static std::mutex m;
  return m;
}

ServiceConfig& currentConfig() {
  static ServiceConfig config;
  return config;
}

// The file's bytes, or none when it is missing, unreadable or too large to be
// a configuration file.
std::optional<QByteArray> readSmallFile(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
  // One byte past the limit tells a file over it from one exactly at it, also
  // for files whose size the system does not report (pipes).
  const QByteArray bytes = file.read(ServiceConfig::kMaxFileBytes + 1);
  if (bytes.size() > ServiceConfig::kMaxFileBytes || file.error() != QFileDevice::NoError) return std::nullopt;
  return bytes;
}

QString textMember(const QJsonObject& object, const char* name) {
  const QJsonValue value = object.value(QLatin1String(name));
  return value.isString() ? value.toString() : QString();
}

}  // namespace

QString ServiceConfig::defaultPath() { return AppPaths::configuration() + QStringLiteral("/talvoren/service.json"); }

ServiceConfig ServiceConfig::load(const QString& path) {
  ServiceConfig config;
  const std::optional<QByteArray> bytes = readSmallFile(path);
  if (!bytes) return config;
  QJsonParseError error{};
  const QJsonDocument document = QJsonDocument::fromJson(*bytes, &error);
  if (error.error != QJsonParseError::NoError || !document.isObject()) return config;
  const QJsonObject object = document.object();
  config.accountServiceUrl = usableAddress(textMember(object, "accountServiceUrl"));
  config.accountApiKey = usableKey(textMember(object, "accountApiKey"));
  config.websiteUrl = usableAddress(textMember(object, "websiteUrl"));
  return config;
}

const ServiceConfig& ServiceConfig::current() {
  std::lock_guard lock(currentMutex());
  return currentConfig();
}

void ServiceConfig::setCurrent(const ServiceConfig& config) {
  std::lock_guard lock(currentMutex());
  currentConfig() = config;
}

QString ServiceConfig::usableAddress(const QString& text) {
  if (text.isEmpty()) return {};
  const QUrl url(text, QUrl::StrictMode);
  if (!url.isValid() || url.isRelative() || url.host().isEmpty()) return {};
  if (url.hasQuery() || url.hasFragment() || !url.userInfo().isEmpty()) return {};
  const QString scheme = url.scheme();  // QUrl keeps schemes in lower case
  const QString host = url.host();
  const bool loopback = host == QLatin1String("127.0.0.1") || host == QLatin1String("::1");
  if (scheme != QLatin1String("https") && !(scheme == QLatin1String("http") && loopback)) return {};
  QString address = url.toString(QUrl::FullyEncoded);
  // Paths are appended to the address ("/auth/v1", "/download"): no slash of
  // its own may end it.
  while (address.endsWith(u'/')) address.chop(1);
  return address;
}

QString ServiceConfig::usableKey(const QString& text) {
  if (text.isEmpty()) return {};
  for (const QChar c : text)
    if (c.unicode() < 0x21 || c.unicode() > 0x7E) return {};
  return text;
}

}  // namespace talvoren
