// The phone's session list: a JSON array of objects, in the phone's order;
// every other answer is a failure with a text the error dialog can show.

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "data/link/usb_fixture.h"
#include "support/crafted_schema.h"
#include "support/scripted_phone.h"
#include "texts/app_strings.h"
#include <chrono>

using namespace talvoren;
using talvoren::test::FakePhone;
using Mode = FakePhone::Mode;

namespace {

class UsbSessions : public test::UsbLinkTest {
 protected:
  void SetUp() override {
    UsbLinkTest::SetUp();
    phone.sessions = QJsonArray{
        QJsonObject{{"id", "s2"}, {"name", "둘째 상담"}, {"client", "김하늘"}, {"durationMs", 1800000}},
        QJsonObject{{"id", "s1"}, {"name", "Intake"}, {"startedAt", "2025-03-01T09:15:02"}, {"extra", QJsonArray{1}}},
        QJsonObject{{"name", "no id"}},
    };
  }

  // The failure of listSessions, or a test failure when there is none.
  UsbLinkError failure(const UsbReceiver& rx) {
    try {
      rx.listSessions(phone.baseAddress());
    } catch (const UsbLinkError& e) {
      return e;
    }
    ADD_FAILURE() << "listSessions did not fail";
    return UsbLinkError(UsbLinkError::Kind::transfer, {});
  }
};

TEST_F(UsbSessions, TheEntriesAsSentInTheirOrder) {
  for (Mode mode : {Mode::normal, Mode::noLength}) {
    phone.setMode("/sessions", mode);
    const QList<PhoneSessionEntry> entries = receiver().listSessions(phone.baseAddress());
    ASSERT_EQ(entries.size(), 3);
    EXPECT_EQ(entries[0], phone.sessions[0].toObject());
    EXPECT_EQ(entries[1], phone.sessions[1].toObject());
    EXPECT_EQ(entries[2], phone.sessions[2].toObject());
  }
  EXPECT_EQ(phone.targets(), (QStringList{QStringLiteral("/sessions"), QStringLiteral("/sessions")}));
}

TEST_F(UsbSessions, AnEmptyListIsNoFailure) {
  phone.sessions = QJsonArray{};
  EXPECT_TRUE(receiver().listSessions(phone.baseAddress()).isEmpty());
}

TEST_F(UsbSessions, AStatusOtherThan200CarriesItsCodeInTheUsersLanguage) {
  const bool saved = S::ko();
  for (auto [mode, code] : {std::pair{Mode::notFound, 404}, std::pair{Mode::serverError, 500}}) {
    phone.setMode("/sessions", mode);
    S::setKo(false);
    UsbLinkError e = failure(receiver());
    EXPECT_EQ(e.kind, UsbLinkError::Kind::httpStatus);
    EXPECT_EQ(e.status, code);
    EXPECT_EQ(e.message, QStringLiteral("Failed to fetch the session list (HTTP %1)").arg(code));
    S::setKo(true);
    e = failure(receiver());
    EXPECT_EQ(e.message, QStringLiteral("세션 목록 받기 실패 (HTTP %1)").arg(code));
  }
  S::setKo(saved);
}

TEST_F(UsbSessions, AMalformedBodyIsADecodingOrTypeError) {
  struct Case {
    const char* name;
    Mode mode;
    std::optional<QByteArray> body;
  } cases[] = {
      {"bad JSON", Mode::badJson, std::nullopt},
      {"a non-object element", Mode::nonObject, std::nullopt},
      {"an object, not an array", Mode::normal, QByteArray("{\"id\": \"s1\"}")},
      {"a bare text", Mode::normal, QByteArray("\"s1\"")},
      {"an array of texts", Mode::normal, QByteArray("[\"s1\", \"s2\"]")},
      {"not UTF-8", Mode::normal, QByteArray("[{\"id\": \"s\xff\"}]")},
      {"empty", Mode::normal, QByteArray()},
  };
  for (const Case& c : cases) {
    phone.setMode("/sessions", c.mode);
    phone.sessionsBody = c.body;
    const UsbLinkError e = failure(receiver());
    EXPECT_EQ(e.kind, UsbLinkError::Kind::badBody) << c.name;
    EXPECT_FALSE(e.message.isEmpty()) << c.name;
  }
}

TEST_F(UsbSessions, ABodyOverTheCapIsRefusedWithAClearError) {
  const auto capped = [](UsbLimits& limits) { limits.sessionsBodyCap = 2 * 1024 * 1024; };
  QJsonArray big;
  const QString name(1000, u'가');
  for (int i = 0; i < 1000; ++i) big.append(QJsonObject{{"id", QString::number(i)}, {"name", name}});
  phone.sessions = big;  // about 3 MB of UTF-8
  for (Mode mode : {Mode::normal, Mode::noLength}) {
    phone.setMode("/sessions", mode);
    const UsbLinkError e = failure(receiver(capped));
    EXPECT_EQ(e.kind, UsbLinkError::Kind::badBody);
    EXPECT_TRUE(e.message.contains(QStringLiteral("larger than 2 MiB"))) << e.message.toStdString();
  }
  // Under the cap the same list is read.
  EXPECT_EQ(receiver([](UsbLimits& l) { l.sessionsBodyCap = 4 * 1024 * 1024; }).listSessions(phone.baseAddress()).size(),
            1000);
}

// A list no phone holds is refused as one that could not be read, before
// its parse takes many times its size.
TEST_F(UsbSessions, AListLargerThanAPhoneHoldsIsRefusedAsUnreadable) {
  const UsbLimits defaults;
  EXPECT_EQ(defaults.sessionsBodyCap, 4 * 1024 * 1024);
  EXPECT_EQ(defaults.sessionsEntryCap, 20000);
  const auto entries = [](int n, const QByteArray& entry) {
    QByteArray body = "[";
    for (int i = 0; i < n; ++i) body += (i ? "," : "") + entry;
    return body + "]";
  };
  struct Case {
    const char* name;
    QByteArray body;
    const char* says;
  } cases[] = {
      {"one entry more than the cap", entries(20001, R"({"id":"s"})"), "more than 20000 entries"},
      {"far more small entries", entries(300000, R"({"id":"s"})"), "more than 20000 entries"},
      {"bytes past the cap", entries(5000, R"({"id":")" + QByteArray(900, 'x') + R"("})"), "larger than 4 MiB"},
  };
  for (const Case& c : cases) {
    phone.sessionsBody = c.body;
    for (Mode mode : {Mode::normal, Mode::noLength}) {
      phone.setMode("/sessions", mode);
      const UsbLinkError e = failure(receiver());
      EXPECT_EQ(e.kind, UsbLinkError::Kind::badBody) << c.name;
      EXPECT_TRUE(e.message.contains(QLatin1String(c.says))) << c.name << ": " << e.message.toStdString();
    }
  }
  // At the cap, with commas inside texts and nested values not counted.
  phone.sessionsBody = entries(20000, R"({"id":"s,1","extra":[1,2,{"a":"]"}]})");
  phone.setMode("/sessions", Mode::normal);
  EXPECT_EQ(receiver().listSessions(phone.baseAddress()).size(), 20000);
}

// An answer that never ends by itself: interim answers one after another,
// or a trailer of endless lines after the last chunk.
TEST_F(UsbSessions, EndlessInterimAnswersOrTrailerLinesFailInsteadOfHanging) {
  struct Case {
    const char* name;
    QByteArray once;
    QByteArray repeated;
  } cases[] = {
      {"100 Continue without end", "", "HTTP/1.1 100 Continue\r\n\r\n"},
      {"100 Continue with long heads", "",
       "HTTP/1.1 100 Continue\r\nX-Filler: " + QByteArray(60000, 'f') + "\r\n\r\n"},
      {"a trailer without end", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\n[]\r\n0\r\n",
       "X-Trailer: more\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::ScriptedPhone scripted(c.once, c.repeated);
    test::finishWithin(std::chrono::seconds(20), [&] {
      try {
        receiver().listSessions(scripted.baseAddress());
        ADD_FAILURE() << "the list was read";
      } catch (const UsbLinkError& e) {
        EXPECT_EQ(e.kind, UsbLinkError::Kind::transfer) << e.message.toStdString();
      }
    });
    EXPECT_LT(scripted.bytesSent(), 8 * 1024 * 1024);
  }
  // One interim answer and a short trailer are what a phone may send.
  test::ScriptedPhone polite(
      "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
      "d\r\n[{\"id\":\"s1\"}]\r\n0\r\nX-Checksum: 1\r\n\r\n");
  EXPECT_EQ(receiver().listSessions(polite.baseAddress()).size(), 1);
}

TEST_F(UsbSessions, AStalledOrBrokenAnswerFailsInsteadOfHanging) {
  const auto quick = [](UsbLimits& limits) { limits.stallMs = 300; };
  for (Mode mode : {Mode::stallHead, Mode::stallBody, Mode::truncated, Mode::noLengthCut}) {
    phone.setMode("/sessions", mode);
    const UsbLinkError e = failure(receiver(quick));
    if (mode == Mode::noLengthCut) {
      // A chunked answer cut before its last chunk: Qt reports the drop as a
      // transport error, or, when the close wins the race, hands on the cut
      // body, which is then refused as incomplete JSON. Either way it fails.
      EXPECT_TRUE(e.kind == UsbLinkError::Kind::transfer || e.kind == UsbLinkError::Kind::badBody)
          << static_cast<int>(e.kind);
    } else {
      EXPECT_EQ(e.kind, UsbLinkError::Kind::transfer) << static_cast<int>(mode);
    }
    phone.release();
  }
}

TEST_F(UsbSessions, NoPhoneAtTheAddressIsAConnectionError) {
  const QString base = PhoneEndpoint{QStringLiteral("127.0.0.1"), FakePhone::unusedPort()}.baseAddress();
  try {
    receiver().listSessions(base);
    ADD_FAILURE() << "no failure";
  } catch (const UsbLinkError& e) {
    EXPECT_EQ(e.kind, UsbLinkError::Kind::transfer);
    EXPECT_FALSE(e.message.isEmpty());
  }
}

}  // namespace
