/*
 * Tests JsonWriter, a builder whose chained calls produce compact JSON text. Members keep the
 * order they were written in, strings are escaped so that QJsonDocument parses them back
 * unchanged, and doubles and raw number texts come out as given. Calls that would break the
 * structure throw JsonWriteError. Each test builds a fresh writer, drives it with begin, key,
 * value and end calls, and then checks toUtf8().
 */
#include "core/json_writer.h"

#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>

namespace talvoren {
namespace {

// The integer -9007199254740993 lies just past the range where doubles are exact, so it comes out
// digit for digit only if the qint64 overload never turns it into a double; rawNumber("1.0") keeps
// its text, trailing zero included.
TEST(JsonWriter, KeepsMemberOrderAndWritesCompactly) {
  JsonWriter w;
  w.beginObject()
      .member("type", "desktop_workspace")
      .member("app", "casewick")
      .member("version", 5)
      .member("scale", 1.0)
      .member("ratio", 1.12)
      .member("checkpointed", true)
      .nullMember("notes")
      .key("sessions")
      .beginArray()
      .value("a")
      .beginObject()
      .endObject()
      .beginArray()
      .endArray()
      .value(qint64(-9007199254740993))
      .endArray()
      .key("z")
      .rawNumber("1.0")
      .endObject();
  EXPECT_EQ(w.toUtf8(),
            QByteArray(R"({"type":"desktop_workspace","app":"casewick","version":5,"scale":1.0,"ratio":1.12,)"
                       R"("checkpointed":true,"notes":null,"sessions":["a",{},[],-9007199254740993],"z":1.0})"));
}

TEST(JsonWriter, EscapesStringsSoTheyReadBack) {
  const QString nasty = QStringLiteral("quote\" back\\ slash/ \n\r\t\b\f ") + QChar(0x01) + QChar(0x1f) +
                        QStringLiteral(" 한국어 \U0001F600 ") + QChar(0x7f);
  JsonWriter w;
  w.beginObject().member(nasty, nasty).endObject();
  const QByteArray out = w.toUtf8();
  EXPECT_TRUE(out.contains(R"(quote\" back\\ slash/ \n\r\t\b\f \u0001\u001f )")) << out.toStdString();
  QJsonParseError err;
  const QJsonDocument doc = QJsonDocument::fromJson(out, &err);
  ASSERT_EQ(err.error, QJsonParseError::NoError) << out.toStdString();
  EXPECT_EQ(doc.object().value(nasty).toString(), nasty);
}

TEST(JsonWriter, NumbersAsGiven) {
  struct Case {
    double v;
    const char* text;
  };
  // Whole doubles keep a ".0" so they read back as non-integers, so 123456789.0 stays in plain
  // form, while 1e300 takes exponent form with an explicit plus sign.
  for (const Case& c : {Case{1.0, "1.0"}, Case{1.25, "1.25"}, Case{0.1, "0.1"}, Case{-2.0, "-2.0"},
                        Case{1e300, "1e+300"}, Case{123456789.0, "123456789.0"}}) {
    JsonWriter w;
    w.value(c.v);
    EXPECT_EQ(w.toUtf8(), QByteArray(c.text));
  }
  for (const char* ok : {"0", "-0", "1.0", "1.120", "3e2", "-1.5E-7"}) {
    JsonWriter w;
    w.rawNumber(QString::fromLatin1(ok));
    EXPECT_EQ(w.toUtf8(), QByteArray(ok));
  }
  for (const char* bad : {"", "01", "1.", ".5", "+1", "1e", "NaN", "1,0", "0x10", "1 "}) {
    JsonWriter w;
    EXPECT_THROW(w.rawNumber(QString::fromLatin1(bad)), JsonWriteError) << bad;
  }
  JsonWriter w;
  EXPECT_THROW(w.value(std::numeric_limits<double>::infinity()), JsonWriteError);
}

// An object needs a key before each value, a pending key blocks a second key and the close, and an
// array takes no keys. A writer holds exactly one top-level value, so toUtf8 throws before it
// exists and a second value throws after it.
TEST(JsonWriter, RefusesMalformedStructure) {
  {
    JsonWriter w;
    w.beginObject();
    EXPECT_THROW(w.value("no key"), JsonWriteError);
  }
  {
    JsonWriter w;
    w.beginObject().key("a");
    EXPECT_THROW(w.key("b"), JsonWriteError);
    EXPECT_THROW(w.endObject(), JsonWriteError);
  }
  {
    JsonWriter w;
    w.beginArray();
    EXPECT_THROW(w.key("a"), JsonWriteError);
    EXPECT_THROW(w.endObject(), JsonWriteError);
    EXPECT_THROW(w.toUtf8(), JsonWriteError);
  }
  {
    JsonWriter w;
    EXPECT_THROW(w.toUtf8(), JsonWriteError);
    w.value(true);
    EXPECT_THROW(w.value(false), JsonWriteError);
    EXPECT_EQ(w.toUtf8(), QByteArray("true"));
  }
}

}  // namespace
}  // namespace talvoren
