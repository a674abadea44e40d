#include "data/auth/desktop_oauth.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <QElapsedTimer>
#include <QObject>
#include <QUrlQuery>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <thread>

#include "platform/web_browser.h"
#include "support/event_wait.h"
#include "support/fake_browser.h"
#include "support/loopback_server.h"

using namespace talvoren;
using talvoren::test::LoopbackServing;
using talvoren::test::FakeBrowser;
using talvoren::test::pumpEvents;
using talvoren::test::waitUntil;

namespace {

const QByteArray kKoSuccessTitle = QStringLiteral("로그인 완료").toUtf8();
const QByteArray kEnSuccessTitle = "Login complete";
const QByteArray kKoFailureTitle = QStringLiteral("로그인 실패").toUtf8();
const QByteArray kEnFailureTitle = "Login failed";

sockaddr_in loopback(quint16 port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return addr;
}

// A port nothing listens on: bound on a plain socket at port 0 and closed.
quint16 freePort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr = loopback(0);
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ADD_FAILURE() << "no free port";
    return 0;
  }
  socklen_t length = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &length);
  ::close(fd);
  return ntohs(addr.sin_port);
}

// A connected plain socket, or -1 when the connection was refused.
int connectTo(quint16 port, int receiveTimeoutMs = 5000) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  const sockaddr_in addr = loopback(port);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  timeval tv{receiveTimeoutMs / 1000, (receiveTimeoutMs % 1000) * 1000};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  return fd;
}

bool refused(quint16 port) {
  const int fd = connectTo(port);
  if (fd < 0) return true;
  ::close(fd);
  return false;
}

struct Answer {
  int status = 0;  // -1: refused; 0: no status line
  QByteArray head;
  QByteArray body;
};

QByteArray readToEnd(int fd) {
  QByteArray all;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    all.append(buf, n);
  }
  return all;
}

// Sends `request` as it stands on a new connection and reads the answer to
// the end of the connection.
Answer exchange(quint16 port, const QByteArray& request) {
  Answer answer;
  const int fd = connectTo(port);
  if (fd < 0) {
    answer.status = -1;
    return answer;
  }
  ::send(fd, request.constData(), request.size(), MSG_NOSIGNAL);
  const QByteArray all = readToEnd(fd);
  ::close(fd);
  const qsizetype split = all.indexOf("\r\n\r\n");
  answer.head = split < 0 ? all : all.left(split);
  answer.body = split < 0 ? QByteArray() : all.mid(split + 4);
  const QList<QByteArray> statusLine = answer.head.left(answer.head.indexOf("\r\n")).split(' ');
  if (statusLine.size() >= 2 && statusLine[0].startsWith("HTTP/")) answer.status = statusLine[1].toInt();
  return answer;
}

Answer get(quint16 port, const QByteArray& target) {
  return exchange(port, "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
}

// What one wait ended with.
struct Outcome {
  int calls = 0;
  int failures = 0;
  std::optional<QString> code;
  qint64 endedAfterMs = -1;
  QElapsedTimer clock;
};

class DesktopOAuthTest : public ::testing::Test {
 protected:
  void SetUp() override {
    port = freePort();
    setOptions(20000);
  }

  void TearDown() override {
    DesktopOAuth::cancel();
    DesktopOAuth::resetOptions();
    pumpEvents(20);
  }

  void setOptions(int waitMs, int readTimeoutMs = 3000) {
    DesktopOAuth::Options options;
    options.port = port;
    options.waitMs = waitMs;
    options.readTimeoutMs = readTimeoutMs;
    DesktopOAuth::setOptionsForTesting(options);
  }

  std::shared_ptr<Outcome> await(QObject* ctx = nullptr) {
    auto outcome = std::make_shared<Outcome>();
    outcome->clock.start();
    DesktopOAuth::awaitCode(
        authorize, ctx ? ctx : &context,
        [outcome](std::optional<QString> code) {
          ++outcome->calls;
          outcome->code = std::move(code);
          outcome->endedAfterMs = outcome->clock.elapsed();
        },
        [outcome](std::exception_ptr) { ++outcome->failures; });
    return outcome;
  }

  static bool ended(const std::shared_ptr<Outcome>& outcome, int timeoutMs = 10000) {
    return waitUntil([&] { return outcome->calls + outcome->failures > 0; }, timeoutMs);
  }

  quint16 port = 0;
  QObject context;
  FakeBrowser browser{FakeBrowser::Mode::answerTrue};
  const QUrl authorize{QStringLiteral("http://127.0.0.1:9/auth/v1/authorize?provider=google")};
};

// Which requests end a wait: only the browser coming back to "/" with a
// non-empty code or an error. Anything else is a local program or a web
// page guessing, and must leave the wait as it was.
TEST_F(DesktopOAuthTest, OnlyTheBrowsersAnswerCompletesTheWait) {
  enum class Ends { withCode, withoutCode, not_ };
  struct Case {
    const char* name;
    QByteArray request;
    int status;
    Ends ends;
  };
  const QByteArray host = "Host: 127.0.0.1\r\n";
  const Case cases[] = {
      {"code", "GET /?code=abc HTTP/1.1\r\n" + host + "\r\n", 200, Ends::withCode},
      {"error", "GET /?error=access_denied&error_description=x HTTP/1.1\r\n" + host + "\r\n", 200, Ends::withoutCode},
      {"root", "GET / HTTP/1.1\r\n" + host + "\r\n", 404, Ends::not_},
      {"empty code", "GET /?code= HTTP/1.1\r\n" + host + "\r\n", 404, Ends::not_},
      {"icon", "GET /favicon.ico HTTP/1.1\r\n" + host + "\r\n", 404, Ends::not_},
      {"other path", "GET /x?code=abc HTTP/1.1\r\n" + host + "\r\n", 404, Ends::not_},
      {"post", "POST /?code=abc HTTP/1.1\r\n" + host + "Content-Length: 0\r\n\r\n", 404, Ends::not_},
      {"put", "PUT /?code=abc HTTP/1.1\r\n" + host + "Content-Length: 0\r\n\r\n", 404, Ends::not_},
      {"head", "HEAD /?code=abc HTTP/1.1\r\n" + host + "\r\n", 404, Ends::not_},
      {"get with a body", "GET /?code=abc HTTP/1.1\r\n" + host + "Content-Length: 3\r\n\r\nabc", 404, Ends::not_},
      {"get with a chunked body", "GET /?code=abc HTTP/1.1\r\n" + host + "Transfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n",
       404, Ends::not_},
      {"get expecting a body", "GET /?code=abc HTTP/1.1\r\n" + host + "Content-Length: 3\r\nExpect: 100-continue\r\n\r\n",
       404, Ends::not_},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto outcome = await();
    ASSERT_TRUE(DesktopOAuth::listening());
    const Answer answer = exchange(port, c.request);
    EXPECT_EQ(answer.status, c.status);
    if (c.ends == Ends::not_) {
      EXPECT_FALSE(answer.body.contains("Login") || answer.body.contains(kKoSuccessTitle));
      pumpEvents(100);
      EXPECT_EQ(outcome->calls, 0);
      EXPECT_TRUE(DesktopOAuth::listening());
      // The wait is still open: the real answer still completes it.
      EXPECT_EQ(get(port, "/?code=later").status, 200);
      ASSERT_TRUE(ended(outcome));
      EXPECT_EQ(outcome->code, QStringLiteral("later"));
    } else {
      EXPECT_TRUE(answer.head.toLower().contains("content-type: text/html; charset=utf-8"));
      const bool success = c.ends == Ends::withCode;
      EXPECT_TRUE(answer.body.contains(success ? kEnSuccessTitle : kEnFailureTitle) ||
                  answer.body.contains(success ? kKoSuccessTitle : kKoFailureTitle));
      ASSERT_TRUE(ended(outcome));
      EXPECT_EQ(outcome->code, success ? std::optional<QString>(QStringLiteral("abc")) : std::nullopt);
    }
    EXPECT_EQ(outcome->calls, 1);
    EXPECT_EQ(outcome->failures, 0);
    EXPECT_FALSE(DesktopOAuth::listening());
    EXPECT_TRUE(refused(port)) << "the listener stays open after its wait";
  }
}

// The page the browser shows keeps nothing of the request: the code or the
// error text in the address never comes back in the answer.
TEST_F(DesktopOAuthTest, TheAnswerEchoesNothingOfTheRequest) {
  for (const QByteArray& target : {QByteArray("/?code=Zq7secretcode"), QByteArray("/?error=Zq7secretcode")}) {
    auto outcome = await();
    const Answer answer = get(port, target);
    EXPECT_EQ(answer.status, 200);
    EXPECT_FALSE(answer.head.contains("Zq7secretcode"));
    EXPECT_FALSE(answer.body.contains("Zq7secretcode"));
    EXPECT_TRUE(answer.head.toLower().contains("cache-control: no-store"));
    ASSERT_TRUE(ended(outcome));
  }
}

// Requests after the first completing one (the browser asking again, an
// icon) are answered with their own page while the listener is open, and
// change nothing.
TEST_F(DesktopOAuthTest, RequestsAfterTheFirstChangeNothing) {
  auto outcome = await();
  EXPECT_EQ(get(port, "/?code=first").status, 200);
  // The UI thread has not taken the code yet (this test holds it), so the
  // listener is still open.
  const Answer second = get(port, "/?code=second");
  const Answer error = get(port, "/?error=access_denied");
  const Answer icon = get(port, "/favicon.ico");
  EXPECT_EQ(second.status, 200);
  EXPECT_TRUE(second.body.contains(kEnSuccessTitle) || second.body.contains(kKoSuccessTitle));
  EXPECT_EQ(error.status, 200);
  EXPECT_TRUE(error.body.contains(kEnFailureTitle) || error.body.contains(kKoFailureTitle));
  EXPECT_EQ(icon.status, 404);
  ASSERT_TRUE(ended(outcome));
  pumpEvents(100);
  EXPECT_EQ(outcome->calls, 1);
  EXPECT_EQ(outcome->code, QStringLiteral("first"));
  EXPECT_TRUE(refused(port));
}

// Another program of the same user listening on the port with SO_REUSEPORT
// would share it and could take the redirect: the sign-in ends at once.
TEST_F(DesktopOAuthTest, APortTakenEvenWithReusePortEndsAtOnce) {
  const int squatter = ::socket(AF_INET, SOCK_STREAM, 0);
  const int yes = 1;
  ::setsockopt(squatter, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  ::setsockopt(squatter, SOL_SOCKET, SO_REUSEPORT, &yes, sizeof yes);
  const sockaddr_in addr = loopback(port);
  ASSERT_EQ(::bind(squatter, reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(squatter, 4), 0);

  auto outcome = await();
  EXPECT_FALSE(DesktopOAuth::listening());
  ASSERT_TRUE(ended(outcome, 2000));
  EXPECT_EQ(outcome->code, std::nullopt);
  EXPECT_LT(outcome->endedAfterMs, 1000);
  EXPECT_TRUE(browser.addresses().isEmpty()) << "the browser is opened only once the listener is bound";
  ::close(squatter);
}

TEST_F(DesktopOAuthTest, TheDefaultRedirectNamesPort42813) {
  DesktopOAuth::resetOptions();
  EXPECT_EQ(DesktopOAuth::redirectAddress(), QUrl(QStringLiteral("http://127.0.0.1:42813/")));
  EXPECT_EQ(DesktopOAuth::options().port, 42813);
  EXPECT_EQ(DesktopOAuth::options().waitMs, 180000);
  setOptions(20000);
  EXPECT_EQ(DesktopOAuth::redirectAddress().toString(), QStringLiteral("http://127.0.0.1:%1/").arg(port));
}

// No browser could be started: the listener is closed before awaitCode
// returns and the wait ends at once, however late the browser says so.
TEST_F(DesktopOAuthTest, ABrowserThatDoesNotOpenEndsTheWaitAtOnce) {
  for (const bool later : {false, true}) {
    SCOPED_TRACE(later ? "answered later" : "answered at once");
    browser.setMode(later ? FakeBrowser::Mode::answerLater : FakeBrowser::Mode::answerFalse);
    auto outcome = await();
    if (later) {
      EXPECT_TRUE(DesktopOAuth::listening());
      pumpEvents(50);
      EXPECT_EQ(outcome->calls, 0);
      ASSERT_TRUE(browser.answer(false));
    }
    EXPECT_FALSE(DesktopOAuth::listening());
    EXPECT_TRUE(refused(port));
    EXPECT_EQ(outcome->calls, 0) << "done never runs inside the call that ends the wait";
    ASSERT_TRUE(ended(outcome, 2000));
    EXPECT_EQ(outcome->code, std::nullopt);
    EXPECT_EQ(browser.addresses().last(), authorize);
  }
}

TEST_F(DesktopOAuthTest, TheTimeLimitEndsTheWaitWithoutACode) {
  setOptions(300);
  auto outcome = await();
  ASSERT_TRUE(ended(outcome));
  EXPECT_EQ(outcome->code, std::nullopt);
  EXPECT_GE(outcome->endedAfterMs, 290);
  EXPECT_LT(outcome->endedAfterMs, 5000);
  EXPECT_FALSE(DesktopOAuth::listening());
  EXPECT_TRUE(refused(port));
}

// cancel() closes the port and cuts open connections at once, without
// waiting for them; the wait itself then runs to its limit and ends without
// a code, even when a code had reached the listener just before.
TEST_F(DesktopOAuthTest, CancelClosesAtOnceAndTheWaitEndsAtItsLimit) {
  setOptions(700, /*readTimeoutMs=*/10000);
  auto outcome = await();
  const int idle = connectTo(port, 5000);
  ASSERT_GE(idle, 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));

  QElapsedTimer clock;
  clock.start();
  DesktopOAuth::cancel();
  // Generous for a loaded machine: waiting for the connection takes its 10 s.
  EXPECT_LT(clock.elapsed(), 2000) << "cancel waited for an open connection";
  EXPECT_FALSE(DesktopOAuth::listening());
  EXPECT_TRUE(refused(port));

  // The idle connection is cut, long before its 10-second read time-out.
  clock.restart();
  char byte;
  EXPECT_LE(::recv(idle, &byte, 1, 0), 0);
  EXPECT_LT(clock.elapsed(), 2000);
  ::close(idle);

  pumpEvents(200);
  EXPECT_EQ(outcome->calls, 0) << "cancel does not end the wait";
  ASSERT_TRUE(ended(outcome));
  EXPECT_EQ(outcome->code, std::nullopt);
  EXPECT_GE(outcome->endedAfterMs, 690);
}

TEST_F(DesktopOAuthTest, ACodeTakenBeforeCancelIsNotHandedOn) {
  setOptions(500);
  auto outcome = await();
  EXPECT_EQ(get(port, "/?code=abc").status, 200);
  // The code waits in the UI thread's queue; the dialog closes first.
  DesktopOAuth::cancel();
  ASSERT_TRUE(ended(outcome));
  EXPECT_EQ(outcome->code, std::nullopt);
  EXPECT_GE(outcome->endedAfterMs, 490);
}

// One listener at a time: a new wait, after cancel() or straight away, binds
// the same port at once and the earlier wait ends at its own limit without a
// code. The earlier wait ending does not take away the later one's listener.
TEST_F(DesktopOAuthTest, ANewWaitTakesThePortFromTheOldOne) {
  for (const bool cancelFirst : {true, false}) {
    SCOPED_TRACE(cancelFirst ? "after cancel" : "while the first runs");
    setOptions(400);
    auto first = await();
    ASSERT_TRUE(DesktopOAuth::listening());
    if (cancelFirst) DesktopOAuth::cancel();
    setOptions(20000);
    auto second = await();
    EXPECT_TRUE(DesktopOAuth::listening());
    ASSERT_TRUE(ended(first));
    EXPECT_EQ(first->code, std::nullopt);
    EXPECT_GE(first->endedAfterMs, 390);
    EXPECT_TRUE(DesktopOAuth::listening()) << "the first wait closed the second's listener";
    EXPECT_EQ(get(port, "/?code=second").status, 200);
    ASSERT_TRUE(ended(second));
    EXPECT_EQ(second->code, QStringLiteral("second"));
    EXPECT_EQ(first->calls, 1);
  }
}

// A closed window's wait: done never comes, and its listener goes with it.
TEST_F(DesktopOAuthTest, AWaitWhoseContextGoesEndsSilently) {
  auto owner = std::make_unique<QObject>();
  auto outcome = await(owner.get());
  ASSERT_TRUE(DesktopOAuth::listening());
  owner.reset();
  EXPECT_FALSE(DesktopOAuth::listening());
  EXPECT_TRUE(refused(port));
  pumpEvents(100);
  EXPECT_EQ(outcome->calls + outcome->failures, 0);
}

TEST(DesktopOAuthClosePage, TextsFollowTheLocaleName) {
  struct Case {
    bool success;
    const char* locale;
    QString title;
    QString message;
    const char* lang;
  };
  const QString koOk = QStringLiteral("로그인 완료"), koFail = QStringLiteral("로그인 실패");
  const QString koOkText = QStringLiteral("이 창을 닫고 Talvoren 앱으로 돌아가세요.");
  const QString koFailText = QStringLiteral("로그인이 완료되지 않았어요. 앱에서 다시 시도하세요.");
  const QString enOk = QStringLiteral("Login complete"), enFail = QStringLiteral("Login failed");
  const QString enOkText = QStringLiteral("You can close this window and return to the Talvoren app.");
  const QString enFailText = QStringLiteral("Login did not complete. Please try again in the app.");
  const Case cases[] = {
      {true, "ko_KR", koOk, koOkText, "ko"},       {false, "ko_KR", koFail, koFailText, "ko"},
      {true, "KO", koOk, koOkText, "ko"},          {true, "Ko-kr", koOk, koOkText, "ko"},
      {true, "en_US", enOk, enOkText, "en"},       {false, "en_GB", enFail, enFailText, "en"},
      {true, "de_DE", enOk, enOkText, "en"},       {false, "C", enFail, enFailText, "en"},
      {true, "", enOk, enOkText, "en"},            {true, "zh_CN", enOk, enOkText, "en"},
      {false, "kok_IN", koFail, koFailText, "ko"},  // the rule is the name's first two letters
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.locale) + (c.success ? " success" : " failure"));
    const QByteArray page = DesktopOAuth::_closePage(c.success, QString::fromLatin1(c.locale));
    const QString text = QString::fromUtf8(page);
    EXPECT_EQ(text.toUtf8(), page) << "not UTF-8";
    EXPECT_TRUE(text.startsWith(QStringLiteral("<!DOCTYPE html>")));
    EXPECT_TRUE(text.contains(QStringLiteral("<meta charset=\"utf-8\">")));
    EXPECT_TRUE(text.contains(QStringLiteral("<html lang=\"%1\">").arg(QLatin1String(c.lang))));
    EXPECT_TRUE(text.contains(QStringLiteral("<title>") + c.title + QStringLiteral("</title>")));
    EXPECT_TRUE(text.contains(QStringLiteral("<h1>") + c.title + QStringLiteral("</h1>")));
    EXPECT_TRUE(text.contains(QStringLiteral("<p>") + c.message + QStringLiteral("</p>")));
    // The title is the only heading and the message the only paragraph.
    EXPECT_EQ(text.count(QStringLiteral("<h")), 3);  // <html>, <head>, <h1>
    EXPECT_EQ(text.count(QStringLiteral("<h1")), 1);
    EXPECT_EQ(text.count(QStringLiteral("<p")), 1);
    EXPECT_EQ(text.count(c.title), 2);
    // Centred on a dark page.
    EXPECT_TRUE(text.contains(QStringLiteral("background: #121212")));
    EXPECT_TRUE(text.contains(QStringLiteral("justify-content: center")));
    EXPECT_TRUE(text.contains(QStringLiteral("text-align: center")));
    EXPECT_FALSE(text.contains(QStringLiteral("<script")));
  }
}

// The browser double as the tests of the sign-in use it: it opens the
// authorize address of a stand-in account service, follows its redirect to
// the listener and brings the code home, all off the UI thread.
TEST_F(DesktopOAuthTest, TheBrowserDoubleFollowsTheServiceBackToTheListener) {
  httplib::Server service;
  service.Get("/auth/v1/authorize", [](const httplib::Request& req, httplib::Response& res) {
    const QUrl back(QString::fromStdString(req.get_param_value("redirect_to")));
    QUrl target = back;
    target.setQuery(QStringLiteral("code=round-trip-code"));
    res.status = 302;
    res.set_header("Location", target.toString(QUrl::FullyEncoded).toStdString());
  });
  LoopbackServing serving(service, "redirecting service");
  const int servicePort = serving.port();

  browser.setMode(FakeBrowser::Mode::actAsBrowser);
  browser.setDelayMs(50);
  QUrl authorizeAt(QStringLiteral("http://127.0.0.1:%1/auth/v1/authorize").arg(servicePort));
  QUrlQuery query;
  query.addQueryItem(QStringLiteral("provider"), QStringLiteral("google"));
  query.addQueryItem(QStringLiteral("redirect_to"), DesktopOAuth::redirectAddress().toString());
  authorizeAt.setQuery(query);

  auto outcome = std::make_shared<Outcome>();
  DesktopOAuth::awaitCode(
      authorizeAt, &context, [outcome](std::optional<QString> code) { ++outcome->calls, outcome->code = code; },
      [outcome](std::exception_ptr) { ++outcome->failures; });
  ASSERT_TRUE(ended(outcome));
  ASSERT_TRUE(browser.waitUntilDone());
  EXPECT_EQ(outcome->code, QStringLiteral("round-trip-code"));
  const QList<FakeBrowser::Hop> hops = browser.visited();
  ASSERT_EQ(hops.size(), 2);
  EXPECT_EQ(hops[0].address, authorizeAt);
  EXPECT_EQ(hops[0].status, 302);
  EXPECT_EQ(hops[1].address.port(), port);
  EXPECT_EQ(hops[1].address.path(), QStringLiteral("/"));
  EXPECT_EQ(hops[1].status, 200);
  EXPECT_EQ(browser.finalStatus(), 200);
  EXPECT_TRUE(browser.finalBody().contains(kEnSuccessTitle) || browser.finalBody().contains(kKoSuccessTitle));
  EXPECT_TRUE(browser.failure().isEmpty()) << browser.failure().toStdString();

  // As a browser it never leaves 127.0.0.1.
  browser.setDelayMs(0);
  DesktopOAuth::cancel();
  for (const char* away : {"https://127.0.0.1:1/", "http://example.com/", "http://localhost:80/", "file:///etc/passwd"}) {
    const int before = browser.visited().size();
    talvoren::WebBrowser::open(QUrl(QString::fromLatin1(away)));
    ASSERT_TRUE(browser.waitUntilDone());
    EXPECT_EQ(browser.visited().size(), before) << away;
    EXPECT_TRUE(browser.failure().startsWith(QStringLiteral("refused"))) << away;
  }
}

}  // namespace
