/*
 * Tests openWebUrl, which hands an address to the browser only when it is an http or https address
 * with a host. A fixture swaps the browser opener for a recorder in each test and removes it
 * afterwards. One table checks which addresses pass and in what form. A second feeds url fields
 * from an update check through openWebUrl, to show that only a web address from the version file
 * is opened.
 */
#include "data/update/web_links.h"

#include <gtest/gtest.h>

#include <QObject>
#include <QStringList>
#include <QUrl>
#include <optional>

#include "data/update/update_checker.h"
#include "platform/web_browser.h"
#include "support/event_wait.h"
#include "support/fake_web_site.h"

namespace talvoren {
namespace {

// Every address handed to the browser, which is never the system's here.
class WebLinks : public ::testing::Test {
 protected:
  void SetUp() override {
    // The recorder keeps the fully encoded form, so the expected strings show scheme and host in
    // lower case and percent escapes kept.
    WebBrowser::setOpenerForTesting([this](const QUrl& address, WebBrowser::Answer answered) {
      opened << address.toString(QUrl::FullyEncoded);
      // Reports success to a caller that passed an answer callback.
      if (answered) answered(true);
    });
  }
  // An empty function removes the recorder again for later tests.
  void TearDown() override { WebBrowser::setOpenerForTesting({}); }

  QStringList opened;
};

TEST_F(WebLinks, OnlyWebAddressesWithAHostReachTheBrowser) {
  const struct {
    const char* address;
    const char* handedOver;  // nullptr: never reaches the browser
  } cases[] = {
      {"HTTPS://example.org/x", "https://example.org/x"},
      {"http://127.0.0.1/x", "http://127.0.0.1/x"},
      {"HtTp://Example.org/a?b=1#c", "http://example.org/a?b=1#c"},
      {"https://example.org/%ED%95%9C", "https://example.org/%ED%95%9C"},
      {"file:///etc/passwd", nullptr},
      {"javascript:alert(1)", nullptr},
      {"mailto:a@b", nullptr},
      {"data:text/html,x", nullptr},
      {"ftp://example.org/x", nullptr},
      {"/relative", nullptr},
      {"example.org/x", nullptr},
      {"https:", nullptr},
      {"https:x", nullptr},
      {"https:///x", nullptr},
      {"::garbage", nullptr},
      {"https://exa mple.org/", nullptr},
      {"", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    opened.clear();
    // No input may throw; a rejected address is dropped without an exception.
    EXPECT_NO_THROW(openWebUrl(QString::fromUtf8(c.address)));
    if (c.handedOver)
      EXPECT_EQ(opened, QStringList{QString::fromUtf8(c.handedOver)});
    else
      EXPECT_TRUE(opened.isEmpty()) << opened.join(' ').toStdString();
  }
}

TEST_F(WebLinks, TheVersionFilesAddressIsOpenedOnlyWhenItIsAWebAddress) {
  test::FakeWebSite site;
  const struct {
    const char* url;
    bool opens;
  } cases[] = {
      {"javascript:alert(document.cookie)", false},
      {"file:///C:/Windows/System32/calc.exe", false},
      {"data:text/html,<script>alert(1)</script>", false},
      {"https://example.org/download", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    // The url is spliced into the JSON unescaped; none of these strings holds a quote or a
    // backslash, so the file stays valid.
    site.setAnswer({.body = QByteArray(R"({"version":"1.0.7","url":")") + c.url + "\"}"});
    QObject context;
    std::optional<UpdateInfo> info;
    bool failed = false;
    UpdateChecker::check(
        site.address(), 5000, &context, [&](UpdateInfo i) { info = i; }, [&](std::exception_ptr) { failed = true; });
    ASSERT_TRUE(test::waitUntil([&] { return info || failed; }, 15000));
    ASSERT_TRUE(info);
    // The checker passes the url through unchanged, so openWebUrl alone decides what reaches the
    // browser.
    EXPECT_EQ(info->url, QString::fromUtf8(c.url));

    opened.clear();
    openWebUrl(info->url);
    test::pumpEvents(20);
    EXPECT_EQ(opened.size(), c.opens ? 1 : 0);
  }
}

}  // namespace
}  // namespace talvoren
