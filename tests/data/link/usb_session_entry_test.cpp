// How the picker reads the phone's session entries: values shown as text, the
// search filter, the row's title and subtitle, and the id a picked entry must
// carry.

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "data/link/usb_session_entry.h"
#include "texts/app_strings.h"

using namespace talvoren;

namespace {

// Invalid or non-object JSON yields an empty object, as the "{}" cases rely on.
QJsonObject entry(const char* json) { return QJsonDocument::fromJson(QByteArray(json)).object(); }

// Sets the language for one block and restores the earlier value on exit, so a failing check
// cannot leave it switched for later tests.
class LanguageScope {
 public:
  explicit LanguageScope(bool ko) : saved_(S::ko()) { S::setKo(ko); }
  ~LanguageScope() { S::setKo(saved_); }

 private:
  bool saved_;
};

struct TextCase {
  const char* json;  // {"v": ...}
  const char* shown;
};

TEST(PhoneValueText, TextAsIsNumbersAsJsonNullAsEmptyOtherwiseCompactJson) {
  // Text is shown as is, trailing space included. Numbers appear as JSON writes them, so 1e3 shows
  // as 1000. Null and a missing key both give empty text, and arrays and objects give compact JSON
  // with no spaces.
  const TextCase cases[] = {
      {R"({"v": "상담 1 "})", "상담 1 "},
      {R"({"v": ""})", ""},
      {R"({"v": 42})", "42"},
      {R"({"v": -3.5})", "-3.5"},
      {R"({"v": 1e3})", "1000"},
      {R"({"v": null})", ""},
      {R"({})", ""},
      {R"({"v": true})", "true"},
      {R"({"v": false})", "false"},
      {R"({"v": [1, "a", null]})", R"([1,"a",null])"},
      {R"({"v": {"k": "값"}})", R"({"k":"값"})"},
  };
  for (const TextCase& c : cases)
    EXPECT_EQ(phoneValueText(entry(c.json).value(QStringLiteral("v"))).toStdString(), std::string(c.shown)) << c.json;
}

// The query is trimmed and matched, regardless of case, as one substring of the name or of the
// client. "kim h" matches, but "first kim" spans both fields and fails, and the id is never
// searched, so "s1" fails. The numeric name 2024 matches through its text, while a null client
// never reads as "null".
TEST(PhoneSessionFilter, MatchesNameOrClientTrimmedAndRegardlessOfCase) {
  const QJsonObject e = entry(R"({"id": "s1", "name": "First Intake", "client": "Kim Haneul"})");
  const QJsonObject numbered = entry(R"({"id": "s2", "name": 2024, "client": null})");
  struct Case {
    const QJsonObject* entry;
    const char* query;
    bool shown;
  } cases[] = {
      {&e, "", true},          {&e, "   ", true},        {&e, "intake", true},  {&e, "  INTAKE  ", true},
      {&e, "haneul", true},    {&e, "kim h", true},       {&e, "first kim", false}, {&e, "s1", false},
      {&numbered, "202", true}, {&numbered, "null", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(phoneSessionMatches(*c.entry, QString::fromUtf8(c.query)), c.shown) << c.query;
}

TEST(PhoneSessionFilter, KoreanTextMatches) {
  const QJsonObject e = entry(R"({"id": "s1", "name": "첫 상담", "client": "김하늘"})");
  EXPECT_TRUE(phoneSessionMatches(e, QStringLiteral("하늘")));
  EXPECT_TRUE(phoneSessionMatches(e, QStringLiteral(" 상담")));
  EXPECT_FALSE(phoneSessionMatches(e, QStringLiteral("바다")));
}

// A non-text name is shown through its text form; an empty, null or missing name gives the
// placeholder.
TEST(PhoneSessionTitle, NameOrUntitled) {
  const LanguageScope english(false);
  EXPECT_EQ(phoneSessionTitle(entry(R"({"name": "Intake"})")), QStringLiteral("Intake"));
  EXPECT_EQ(phoneSessionTitle(entry(R"({"name": 7})")), QStringLiteral("7"));
  EXPECT_EQ(phoneSessionTitle(entry(R"({"name": ""})")), QStringLiteral("(Untitled)"));
  EXPECT_EQ(phoneSessionTitle(entry(R"({"name": null})")), QStringLiteral("(Untitled)"));
  EXPECT_EQ(phoneSessionTitle(entry(R"({})")), QStringLiteral("(Untitled)"));
}

struct SubtitleCase {
  const char* json;
  const char* english;
  const char* korean;
};

// Present parts are joined with " · ": start time as yyyy.MM.dd HH:mm, then client, then whole
// minutes rounded down. For 3000000 ms, that is 3000000 / 60000 = 50 min; 119999.9 gives 1; 59999
// still shows 0 min. Zero, 0.9, negative and text durations are omitted. A day past month end or
// hour 25 drops the time, and a date alone reads as 00:00.
TEST(PhoneSessionSubtitle, DateClientAndWholeMinutes) {
  const SubtitleCase cases[] = {
      {R"({"startedAt": "2025-03-01T09:15:02.042", "client": "Kim", "durationMs": 3000000})",
       "2025.03.01 09:15 · Kim · 50 min", "2025.03.01 09:15 · Kim · 50분"},
      // A zone mark is read past: the clock fields stay as written.
      {R"({"startedAt": "2025-03-01T23:40:00Z"})", "2025.03.01 23:40", "2025.03.01 23:40"},
      {R"({"startedAt": "2025-03-01T23:40:00+09:00"})", "2025.03.01 23:40", "2025.03.01 23:40"},
      {R"({"startedAt": "2025-03-01 07:05"})", "2025.03.01 07:05", "2025.03.01 07:05"},
      {R"({"startedAt": "2025-03-01"})", "2025.03.01 00:00", "2025.03.01 00:00"},
      {R"({"startedAt": "yesterday", "client": "Kim"})", "Kim", "Kim"},
      {R"({"startedAt": "2025-02-30T10:00:00"})", "", ""},
      {R"({"startedAt": "2025-03-01T25:00:00"})", "", ""},
      {R"({"durationMs": 59999})", "0 min", "0분"},
      {R"({"durationMs": 60000})", "1 min", "1분"},
      {R"({"durationMs": 119999.9})", "1 min", "1분"},
      {R"({"durationMs": 0})", "", ""},
      {R"({"durationMs": 0.9})", "", ""},
      {R"({"durationMs": -60000})", "", ""},
      {R"({"durationMs": "3000000"})", "", ""},
      {R"({"client": ""})", "", ""},
      {R"({"client": 12, "durationMs": 61000})", "12 · 1 min", "12 · 1분"},
      {R"({})", "", ""},
  };
  // Each case is checked in both languages, each inside its own scope so the language is restored
  // between them.
  for (const SubtitleCase& c : cases) {
    {
      const LanguageScope english(false);
      EXPECT_EQ(phoneSessionSubtitle(entry(c.json)).toStdString(), std::string(c.english)) << c.json;
    }
    {
      const LanguageScope korean(true);
      EXPECT_EQ(phoneSessionSubtitle(entry(c.json)).toStdString(), std::string(c.korean)) << c.json;
    }
  }
}

// A missing or non-text id throws rather than becoming an empty id; an empty text passes here, and
// downloadSession then refuses it as badId.
TEST(PhoneSessionId, AMissingOrNonTextIdIsATypeErrorNotAnEmptyId) {
  for (const char* json : {R"({})", R"({"id": null})", R"({"id": 17})", R"({"id": ["s1"]})", R"({"id": {"v": 1}})"})
    EXPECT_THROW(phoneSessionId(entry(json)), PhoneSessionTypeError) << json;
  EXPECT_EQ(phoneSessionId(entry(R"({"id": "s-1"})")), QStringLiteral("s-1"));
  // An empty text is still a text; the download refuses it.
  EXPECT_EQ(phoneSessionId(entry(R"({"id": ""})")), QString());
}

}  // namespace
