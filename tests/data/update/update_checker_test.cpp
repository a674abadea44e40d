/*
 * Tests UpdateChecker, which fetches a version file from a web site, compares its version with
 * kAppVersion and answers through one of two callbacks. A local FakeWebSite serves answers set by
 * each test. Each check records into an Outcome what it was answered and how often. runCheck waits
 * for the first answer and then pumps events a little longer, so a second answer would be counted.
 * The tests cover version comparison, the JSON and HTTP answers, the character set used for
 * decoding, the size limit, the time limit, and that checks never block, answer nothing to a gone
 * context and leave no children behind.
 */
#include "data/update/update_checker.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QNetworkAccessManager>
#include <QObject>
#include <QStringEncoder>
#include <QTimer>
#include <memory>
#include <optional>
#include <ostream>

#include "data/prefs/service_config.h"
#include "db/async.h"
#include "support/event_wait.h"
#include "support/fake_web_site.h"
#include "texts/app_strings.h"

// Failure messages show texts as text, not as bytes of UTF-16.
inline void PrintTo(const QString& text, std::ostream* os) { *os << '"' << text.toStdString() << '"'; }

namespace talvoren {
namespace {

using test::FakeWebSite;
using test::pumpEvents;
using test::waitUntil;

// What one check handed back, and how often it answered.
struct Outcome {
  // Set by the success callback; stays empty when the check failed.
  std::optional<UpdateInfo> info;
  std::optional<QString> error;  // the failure's text
  // True only when the rethrown failure was an UpdateError, so tests can tell it from any other
  // std::exception.
  bool errorIsUpdateError = false;
  // Counts calls to either callback together, so a check that answered twice would show 2.
  int answers = 0;
};

// Starts a check whose answers land in `out`.
void startCheck(const QString& site, int timeoutMs, QObject* context, Outcome& out) {
  // out is captured by reference, so it has to outlive the check unless the context is gone before
  // any answer arrives.
  UpdateChecker::check(
      site, timeoutMs, context,
      [&out](UpdateInfo info) {
        ++out.answers;
        out.info = std::move(info);
      },
      [&out](std::exception_ptr error) {
        ++out.answers;
        try {
          // Rethrowing is the way to look at the type held in an exception_ptr.
          std::rethrow_exception(error);
        } catch (const UpdateError& e) {
          out.errorIsUpdateError = true;
          out.error = QString::fromUtf8(e.what());
        } catch (const std::exception& e) {
          out.error = QString::fromUtf8(e.what());
        }
      });
}

// One whole check; waits a little past the answer so that a second one
// would show.
Outcome runCheck(const QString& site, int timeoutMs = 5000) {
  QObject context;
  Outcome out;
  startCheck(site, timeoutMs, &context, out);
  // 15 seconds is only a ceiling for a slow machine; the check's own limit is timeoutMs.
  EXPECT_TRUE(waitUntil([&] { return out.answers > 0; }, 15000));
  pumpEvents(30);
  return out;
}

// Wraps a UTF-8 literal in a QByteArray, so the Korean literals stay as their UTF-8 bytes.
QByteArray utf8(const char* text) { return QByteArray(text); }

// ---------------------------------------------------------------------------
// Comparing versions with the built-in one.

TEST(CompareVersions, FollowsTheDigitsOfEachPart) {
  // Every expected number below is relative to this built-in version, so the table only holds
  // while it is 1.0.6.
  ASSERT_STREQ(kAppVersion, "1.0.6");
  const struct {
    const char* latest;
    qint64 expected;
  } cases[] = {
      {"1.0.6", 0},
      {"1.0.6.0", 0},
      {"1.0.6.0.0", 0},
      {"1.0.10", 4},
      {"1.1", 1},
      {"2", 1},
      {"1.0.5.9", -1},
      {"1.0.5", -1},
      {"1.0", -6},
      {"v1.0.7", 1},
      {"1.0.7-beta", 1},
      {"1..7", 1},
      {"1.0.7.", 1},
      {"", -1},
      {" 1 . 0 . 6 ", 0},
      {"1.0.６", -6},  // only the digits 0 to 9 count
      {"1.0.9223372036854775807", 9223372036854775807LL - 6},
      {"1.0.9223372036854775808", -6},        // past 64 bits: unreadable, 0
      {"1.0.1234567890123456789012345", -6},  // 25 digits: 0
      {"1.1234567890123456789012345.7", 1},   // an unreadable part counts as 0, the walk goes on
  };
  // Spaces, a leading v and a trailing suffix still let a part read as its digits; the message
  // quotes the input so blanks show.
  for (const auto& c : cases)
    EXPECT_EQ(UpdateChecker::_compareVersions(QString::fromUtf8(c.latest)), c.expected) << '"' << c.latest << '"';
}

TEST(CompareVersions, UpdateAvailableOnlyForANewerVersion) {
  // updateAvailable holds only when latest compares above the built-in version, so an equal
  // version with an extra .0 is not newer.
  UpdateInfo info;
  info.latest = QStringLiteral("1.0.7");
  EXPECT_TRUE(info.updateAvailable());
  info.latest = QStringLiteral("1.0.6.0");
  EXPECT_FALSE(info.updateAvailable());
  info.latest = QStringLiteral("1.0.5.9");
  EXPECT_FALSE(info.updateAvailable());
}

// ---------------------------------------------------------------------------
// The answers of the web site.

TEST(UpdateCheck, AGoodAnswerGivesTheTrimmedFields) {
  FakeWebSite site;
  // Spaces and line feeds around each field are trimmed, and an unknown key such as other is
  // ignored.
  site.setAnswer({.body = utf8(R"({"version": " 1.0.7 ", "url": " https://example.org/dl ",
                                   "notes": "  새 기능을 더했습니다.\n  ", "other": [1, 2]})")});
  const Outcome out = runCheck(site.address());
  ASSERT_TRUE(out.info) << out.error.value_or(QString()).toStdString();
  EXPECT_EQ(out.answers, 1);
  EXPECT_EQ(out.info->current, QStringLiteral("1.0.6"));
  EXPECT_EQ(out.info->latest, QStringLiteral("1.0.7"));
  EXPECT_EQ(out.info->url, QStringLiteral("https://example.org/dl"));
  EXPECT_EQ(out.info->notes, std::optional<QString>(QStringLiteral("새 기능을 더했습니다.")));
  EXPECT_TRUE(out.info->updateAvailable());

  // One GET of the version file, with no cookie and nothing else asked.
  const QList<FakeWebSite::Request> log = site.requests();
  ASSERT_EQ(log.size(), 1);
  EXPECT_EQ(log[0].method, QStringLiteral("GET"));
  // The site address given is the root; the checker adds this fixed path to it.
  EXPECT_EQ(log[0].target, QStringLiteral("/downloads/pc-version.json"));
  EXPECT_FALSE(log[0].headers.contains(QStringLiteral("cookie")));
}

TEST(UpdateCheck, AnswerTable) {
  FakeWebSite site;
  FakeWebSite redirectTarget;
  // When url is missing, null or blank, the checker falls back to the site address with /download
  // appended.
  const QString download = site.address() + QStringLiteral("/download");
  const QByteArray koreanNotes = utf8("새 버전입니다");
  const QByteArray koreanFile = utf8(R"({"version":"1.0.7","notes":"새 버전입니다"})");
  // The same file re-encoded as UTF-16LE, to show that a named charset other than UTF-8 is
  // honoured.
  QStringEncoder toUtf16(QStringEncoder::Utf16LE);
  const QByteArray utf16File = toUtf16(QString::fromUtf8(koreanFile));
  // 1 MiB of filler alone, so with the JSON around it the body is over the limit.
  const QByteArray filler(1024 * 1024, 'a');
  // The prefix and the closing quote and brace add 30 bytes, so the body is 1,048,542 bytes, 34
  // under 1 MiB, while the notes alone nearly fill it.
  const QByteArray nearLimit = utf8(R"({"version":"1.0.7","notes":")") + QByteArray(1024 * 1024 - 64, 'a') + "\"}";

  // An empty Expect means a failure whose text only has to differ from the format-error text.
  struct Expect {
    std::optional<QString> latest;  // none: a failure
    QString url;
    std::optional<QString> notes;
    QString error;  // the failure's text, when the check fails with a fixed one
  };
  const struct {
    const char* name;
    FakeWebSite::Answer answer;
    Expect expect;
  } cases[] = {
      {"same version", {.body = R"({"version":"1.0.6"})"}, {QStringLiteral("1.0.6"), download, std::nullopt, {}}},
      {"null url and notes",
       {.body = R"({"version":"1.0.7","url":null,"notes":null})"},
       {QStringLiteral("1.0.7"), download, std::nullopt, {}}},
      {"version of spaces",
       {.body = R"({"version":"   "})"},
       {std::nullopt, {}, {}, QStringLiteral("버전 정보 형식 오류")}},
      {"version missing",
       {.body = R"({"url":"https://example.org"})"},
       {std::nullopt, {}, {}, QStringLiteral("버전 정보 형식 오류")}},
      {"version null", {.body = R"({"version":null})"}, {std::nullopt, {}, {}, QStringLiteral("버전 정보 형식 오류")}},
      {"version a number", {.body = R"({"version":1.07})"}, {}},
      {"version an object", {.body = R"({"version":{"major":1}})"}, {}},
      {"url of spaces", {.body = R"({"version":"1.0.7","url":"   "})"}, {QStringLiteral("1.0.7"), download, {}, {}}},
      {"url a number", {.body = R"({"version":"1.0.7","url":7})"}, {}},
      {"notes of spaces",
       {.body = R"({"version":"1.0.7","notes":" \n "})"},
       {QStringLiteral("1.0.7"), download, std::nullopt, {}}},
      {"notes a list", {.body = R"({"version":"1.0.7","notes":["a"]})"}, {}},
      {"status 302",
       {.status = 302, .body = R"({"version":"1.0.7"})", .location = redirectTarget.versionFileAddress().toUtf8()},
       {std::nullopt, {}, {}, QStringLiteral("서버 응답 오류(302)")}},
      {"status 304", {.status = 304, .body = {}}, {std::nullopt, {}, {}, QStringLiteral("서버 응답 오류(304)")}},
      {"status 500 with a good body",
       {.status = 500, .body = R"({"version":"1.0.7"})"},
       {std::nullopt, {}, {}, QStringLiteral("서버 응답 오류(500)")}},
      {"status 404", {.status = 404, .body = "gone"}, {std::nullopt, {}, {}, QStringLiteral("서버 응답 오류(404)")}},
      {"body a list", {.body = R"([{"version":"1.0.7"}])"}, {}},
      {"body not JSON", {.body = "<html>1.0.7</html>"}, {}},
      {"body empty", {.body = {}}, {}},
      // No character set named: Latin-1 for anything but application/json,
      // even when the bytes are UTF-8.
      {"Korean as text/plain",
       {.body = koreanFile, .contentType = QByteArray("text/plain")},
       {QStringLiteral("1.0.7"), download, QString::fromLatin1(koreanNotes), {}}},
      {"Korean without a content type",
       {.body = koreanFile, .contentType = std::nullopt},
       {QStringLiteral("1.0.7"), download, QString::fromLatin1(koreanNotes), {}}},
      {"Korean as application/json",
       {.body = koreanFile, .contentType = QByteArray("application/json")},
       {QStringLiteral("1.0.7"), download, QString::fromUtf8(koreanNotes), {}}},
      {"Korean as text/plain, charset named",
       {.body = koreanFile, .contentType = QByteArray("text/plain; charset=\"UTF-8\"")},
       {QStringLiteral("1.0.7"), download, QString::fromUtf8(koreanNotes), {}}},
      {"UTF-16 as its charset names",
       {.body = utf16File, .contentType = QByteArray("application/json;charset=UTF-16LE")},
       {QStringLiteral("1.0.7"), download, QString::fromUtf8(koreanNotes), {}}},
      {"a charset Qt cannot decode",
       {.body = koreanFile, .contentType = QByteArray("application/json; charset=x-no-such-set")},
       {}},
      {"over 1 MiB with a length", {.body = utf8(R"({"version":"1.0.7","notes":")") + filler + "\"}"}, {}},
      {"over 1 MiB in chunks", {.body = utf8(R"({"version":"1.0.7","notes":")") + filler + "\"}", .chunked = true}, {}},
      {"just under 1 MiB in chunks",
       {.body = nearLimit, .chunked = true},
       {QStringLiteral("1.0.7"), download, QString(1024 * 1024 - 64, u'a'), {}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // One site serves every case in turn; setAnswer replaces the previous answer before each
    // check.
    site.setAnswer(c.answer);
    const Outcome out = runCheck(site.address());
    EXPECT_EQ(out.answers, 1);
    if (c.expect.latest) {
      ASSERT_TRUE(out.info) << out.error.value_or(QString()).toStdString();
      EXPECT_EQ(out.info->current, QStringLiteral("1.0.6"));
      EXPECT_EQ(out.info->latest, *c.expect.latest);
      EXPECT_EQ(out.info->url, c.expect.url);
      EXPECT_EQ(out.info->notes, c.expect.notes);
    } else {
      // A row with a fixed text compares it exactly. Otherwise the failure only has to differ from
      // the format-error text, so wrong types, bad JSON, bad charsets and oversize bodies fail
      // some other way than a blank or missing version does.
      ASSERT_TRUE(out.error) << "no failure; latest " << out.info->latest.toStdString();
      EXPECT_TRUE(out.errorIsUpdateError);
      if (!c.expect.error.isEmpty())
        EXPECT_EQ(*out.error, c.expect.error);
      else
        EXPECT_NE(*out.error, QStringLiteral("버전 정보 형식 오류"));
    }
  }
  // The redirect was never followed.
  EXPECT_TRUE(redirectTarget.requests().isEmpty());
}

TEST(UpdateCheck, NoWebSiteFailsWithoutARequestAfterReturning) {
  // ServiceConfig is global, so it is saved here and restored before the checks below; a
  // default-constructed config serves as the case with no web site.
  const ServiceConfig saved = ServiceConfig::current();
  ServiceConfig::setCurrent(ServiceConfig{});
  QObject context;
  Outcome out;
  bool answeredInside = false;
  // This overload takes no address or time limit and reads the web site from the current
  // ServiceConfig.
  UpdateChecker::check(
      &context, [&](UpdateInfo) { ++out.answers; },
      [&](std::exception_ptr e) {
        ++out.answers;
        out.error = exceptionText(e);
      });
  // Read right after check returns: the failure has to arrive later from the event loop, not
  // inside the call.
  answeredInside = out.answers > 0;
  EXPECT_TRUE(waitUntil([&] { return out.answers > 0; }, 2000));
  pumpEvents(20);
  ServiceConfig::setCurrent(saved);
  EXPECT_FALSE(answeredInside);
  EXPECT_EQ(out.answers, 1);
  EXPECT_TRUE(out.error);
  // No QNetworkAccessManager was made under the context, so no request was started.
  EXPECT_TRUE(context.findChildren<QNetworkAccessManager*>().isEmpty());
}

TEST(UpdateCheck, TheConfiguredWebSiteIsAsked) {
  FakeWebSite site;
  site.setAnswer({.body = R"({"version":"1.0.8"})"});
  const ServiceConfig saved = ServiceConfig::current();
  ServiceConfig config;
  config.websiteUrl = site.address();
  ServiceConfig::setCurrent(config);
  QObject context;
  Outcome out;
  UpdateChecker::check(
      &context,
      [&](UpdateInfo info) {
        ++out.answers;
        out.info = info;
      },
      [&](std::exception_ptr e) {
        ++out.answers;
        out.error = exceptionText(e);
      });
  EXPECT_TRUE(waitUntil([&] { return out.answers > 0; }, 15000));
  // Restored before the asserts, so a failing ASSERT cannot leave this config in place for later
  // tests.
  ServiceConfig::setCurrent(saved);
  ASSERT_TRUE(out.info) << out.error.value_or(QString()).toStdString();
  EXPECT_EQ(out.info->latest, QStringLiteral("1.0.8"));
  EXPECT_EQ(out.info->url, site.address() + QStringLiteral("/download"));
  EXPECT_EQ(site.requests().size(), 1);
}

TEST(UpdateCheck, ANetworkFailureFails) {
  // A port that nothing listens on.
  quint16 port = 0;
  {
    // A site opened and closed only to get a port that now has no listener.
    FakeWebSite gone;
    port = gone.port();
  }
  const Outcome out = runCheck(QStringLiteral("http://127.0.0.1:%1").arg(port));
  EXPECT_EQ(out.answers, 1);
  EXPECT_TRUE(out.error);
  EXPECT_TRUE(out.errorIsUpdateError);
}

// ---------------------------------------------------------------------------
// Time limit, never blocking, and the context.

TEST(UpdateCheck, AnAnswerHeldPastTheLimitFailsAtTheLimit) {
  FakeWebSite site;
  // The site takes the request and holds back its answer, so only the 400 ms limit can end the
  // check.
  site.setHold(true);
  QElapsedTimer clock;
  clock.start();
  const Outcome out = runCheck(site.address(), 400);
  const qint64 elapsed = clock.elapsed();
  EXPECT_TRUE(out.error);
  EXPECT_TRUE(out.errorIsUpdateError);
  EXPECT_EQ(out.answers, 1);
  // At least 380 ms allows for timer slack; under 1500 ms shows the failure came at the limit and
  // not much later.
  EXPECT_GE(elapsed, 380);
  EXPECT_LT(elapsed, 1500);
}

TEST(UpdateCheck, NeverBlocksWhileTheAnswerIsHeld) {
  FakeWebSite site;
  site.setAnswer({.body = R"({"version":"1.0.9"})"});
  site.setHold(true);
  QObject context;
  Outcome out;
  int ticks = 0;
  // A 10 ms timer that keeps ticking during the hold shows that the event loop kept running.
  QTimer ticker;
  QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
  ticker.start(10);
  startCheck(site.address(), 10000, &context, out);
  // check returns before any answer, even from a local site.
  EXPECT_EQ(out.answers, 0);
  // Waiting until the site holds the request makes sure it arrived before ticks are measured.
  ASSERT_TRUE(waitUntil([&] { return site.heldNow() == 1; }, 5000));
  const int ticksBefore = ticks;
  pumpEvents(300);
  EXPECT_GE(ticks - ticksBefore, 10);  // queued events ran all along
  EXPECT_EQ(out.answers, 0);

  // Once released, the held answer arrives and is read normally, well before the 10 s limit.
  site.release();
  ASSERT_TRUE(waitUntil([&] { return out.answers > 0; }, 5000));
  pumpEvents(30);
  EXPECT_EQ(out.answers, 1);
  ASSERT_TRUE(out.info) << out.error.value_or(QString()).toStdString();
  EXPECT_EQ(out.info->latest, QStringLiteral("1.0.9"));
}

TEST(UpdateCheck, AGoneContextGetsNothingAndKeepsNothing) {
  FakeWebSite site;
  site.setHold(true);
  Outcome out;
  auto context = std::make_unique<QObject>();
  startCheck(site.address(), 10000, context.get(), out);
  ASSERT_TRUE(waitUntil([&] { return site.heldNow() == 1; }, 5000));
  // The context is destroyed while the request is held; after release no callback may run, which
  // also keeps out from being touched.
  context.reset();
  site.release();
  pumpEvents(300);
  EXPECT_EQ(out.answers, 0);
}

TEST(UpdateCheck, NothingOutlivesTheCheck) {
  FakeWebSite site;
  QObject context;
  for (int i = 0; i < 3; ++i) {
    Outcome out;
    startCheck(site.address(), 5000, &context, out);
    ASSERT_TRUE(waitUntil([&] { return out.answers > 0; }, 15000));
  }
  pumpEvents(20);
  // Deferred deletes are flushed, so objects queued by deleteLater are really gone before the
  // children are counted.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  // After three checks the context has no children left at all.
  EXPECT_TRUE(context.findChildren<QObject*>().isEmpty());
}

}  // namespace
}  // namespace talvoren
