#include "platform/web_browser.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <QGuiApplication>

#include <atomic>
#include <optional>
#include <thread>

#include "support/event_wait.h"
#include "support/fake_browser.h"
#include "support/loopback_server.h"

using namespace talvoren;
using talvoren::test::LoopbackServing;
using talvoren::test::FakeBrowser;

namespace {

// What one open() answered: none while no answer came.
struct Answered {
  int calls = 0;
  std::optional<bool> opened;
  WebBrowser::Answer callback() {
    return [this](bool o) {
      ++calls;
      opened = o;
    };
  }
};

// A listener on 127.0.0.1 that counts what reaches it: the proof that no
// browser went to the address.
class CountingSite {
 public:
  CountingSite() {
    server_.Get(".*", [this](const httplib::Request&, httplib::Response& res) {
      ++hits;
      res.set_content("seen", "text/plain");
    });
    serving_ = std::make_unique<LoopbackServing>(server_, "counting site");
  }
  QUrl address() const { return QUrl(QStringLiteral("http://127.0.0.1:%1/?code=x").arg(serving_->port())); }

  std::atomic<int> hits{0};

 private:
  httplib::Server server_;
  std::unique_ptr<LoopbackServing> serving_;
};

}  // namespace

// While a double is installed every open goes to it and the system's opener
// is never asked; taking it away gives the system's opener back.
TEST(WebBrowser, ADoubleReplacesTheSystemOpenerUntilItGoes) {
  ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("offscreen")) << "this test may not start a browser";
  CountingSite site;
  for (const auto mode : {FakeBrowser::Mode::answerTrue, FakeBrowser::Mode::answerFalse}) {
    FakeBrowser browser(mode);
    Answered answered;
    WebBrowser::open(site.address(), answered.callback());
    EXPECT_EQ(answered.calls, 1);
    EXPECT_EQ(answered.opened, mode == FakeBrowser::Mode::answerTrue);
    EXPECT_EQ(browser.addresses(), QList<QUrl>{site.address()});
    WebBrowser::open(site.address());  // nobody waits for this answer
    EXPECT_EQ(browser.addresses().size(), 2);
  }

  // A held answer comes when the test gives it, once; one never given is
  // dropped with the double.
  {
    FakeBrowser browser(FakeBrowser::Mode::answerLater);
    Answered answered;
    WebBrowser::open(site.address(), answered.callback());
    EXPECT_EQ(answered.calls, 0);
    EXPECT_TRUE(browser.hasPendingAnswer());
    EXPECT_TRUE(browser.answer(true));
    EXPECT_FALSE(browser.answer(true));
    EXPECT_EQ(answered.calls, 1);
    EXPECT_EQ(answered.opened, true);
    Answered dropped;
    WebBrowser::open(site.address(), dropped.callback());
  }

  // An opener set directly, then reset.
  QList<QUrl> seen;
  WebBrowser::setOpenerForTesting([&seen](const QUrl& address, WebBrowser::Answer answer) {
    seen << address;
    answer(true);
  });
  Answered direct;
  WebBrowser::open(site.address(), direct.callback());
  EXPECT_EQ(direct.opened, true);
  EXPECT_EQ(seen.size(), 1);
  WebBrowser::setOpenerForTesting({});

  // The system's opener again: the offscreen platform has no desktop, so it
  // answers false and nothing reaches the address.
  Answered system;
  WebBrowser::open(site.address(), system.callback());
  talvoren::test::pumpEvents(300);
  EXPECT_EQ(system.calls, 1);
  EXPECT_EQ(system.opened, false);
  EXPECT_EQ(seen.size(), 1);
  EXPECT_EQ(site.hits.load(), 0);
}

TEST(WebBrowser, WithTheOffscreenPlatformTheSystemOpenerAnswersFalse) {
  ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("offscreen")) << "this test may not start a browser";
  CountingSite site;
  Answered answered;
  WebBrowser::openWithSystem(site.address(), answered.callback());
  talvoren::test::pumpEvents(300);
  EXPECT_EQ(answered.calls, 1);
  EXPECT_EQ(answered.opened, false);
  EXPECT_EQ(site.hits.load(), 0) << "a browser was started";
}
