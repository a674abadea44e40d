/*
 * Checks the plain helpers behind the transcript screen using hand-built lines and summaries, with
 * no widgets involved. It covers speaker options and the counselor/client swap, time and minute
 * text, summary order and labels, row colours per brightness, which lines are stored and exported,
 * the scroll anchor and WAV base names. Several cases switch the language with S::setKo and
 * compare against the strings of both languages.
 */
#include "screens/records/transcript_lines.h"

#include <gtest/gtest.h>

#include "screens/records/recording_player.h"
#include "screens/records/records_services.h"
#include "support/english_test.h"
#include "texts/app_strings.h"

using namespace talvoren;

namespace {

using TranscriptLines = test::EnglishTest;

// t is raised before it is read for the start and read again for the end, so the lines start at
// 1000, 2000, 3000 … and each ends 500 ms later. For example, the second line gets 2000 to 2500.
std::vector<TranscriptLine> linesOf(const QStringList& speakers) {
  std::vector<TranscriptLine> lines;
  qint64 t = 0;
  for (const QString& s : speakers) lines.push_back(TranscriptLine{s, t += 1000, t + 500, QStringLiteral("x")});
  return lines;
}

// Reduces lines to their speaker ids so that a whole order can be compared as one list.
QStringList speakersOf(const std::vector<TranscriptLine>& lines) {
  QStringList out;
  for (const TranscriptLine& l : lines) out << l.speaker;
  return out;
}

// Only size and content are set, because only they matter to the summary ordering and labelling
// checks.
Summary summary(const QString& size, const QString& content) {
  Summary s;
  s.size = size;
  s.content = content;
  return s;
}

}  // namespace

// The two roles always lead, even when no line uses them. Other ids follow in first-seen order
// with repeats dropped, so speaker1 comes before speaker0 here.
TEST_F(TranscriptLines, SpeakerOptionsStartWithTheTwoRolesThenFirstSeen) {
  EXPECT_EQ(speakerOptions(linesOf({"speaker1", "client", "speaker0", "speaker1", "other"})),
            (QStringList{"counselor", "client", "speaker1", "speaker0", "other"}));
  EXPECT_EQ(speakerOptions({}), (QStringList{"counselor", "client"}));
}

// A swap exchanges counselor and client only and leaves other ids in place. The table shows that
// it is allowed only when both roles occur at least once.
TEST_F(TranscriptLines, SwapChangesOnlyTheTwoRolesAndNeedsBoth) {
  std::vector<TranscriptLine> lines = linesOf({"counselor", "speaker0", "client", "speaker1", "client"});
  ASSERT_TRUE(canSwapRoles(lines));
  swapRoles(lines);
  EXPECT_EQ(speakersOf(lines), (QStringList{"client", "speaker0", "counselor", "speaker1", "counselor"}));

  const struct {
    QStringList speakers;
    bool swappable;
  } cases[] = {
      {{}, false},
      {{"counselor", "counselor"}, false},
      {{"client", "speaker0"}, false},
      {{"speaker0", "speaker1"}, false},
      {{"speaker0", "client", "counselor"}, true},
  };
  // Joining the speakers into the failure message names the case that failed.
  for (const auto& c : cases) EXPECT_EQ(canSwapRoles(linesOf(c.speakers)), c.swappable) << c.speakers.join(u',').toStdString();
}

// Minutes are truncated, not rounded: 61999 ms shows as 01:01 but 1 min, and 59000 ms as 0 min.
// Minutes past 59 are not carried into hours, so 62:03 stays as it is.
TEST_F(TranscriptLines, TimesAndMinutes) {
  const struct {
    qint64 ms;
    const char* mmss;
    const char* minutes;
  } cases[] = {
      {62 * 60000 + 3000, "62:03", "62 min"},
      {75 * 60000, "75:00", "75 min"},
      {59000, "00:59", "0 min"},
      {0, "00:00", "0 min"},
      {61999, "01:01", "1 min"},
  };
  Session s;
  // The start is one minute before midnight, so a 75-minute session ends the next day. The
  // expected text still carries only the start date, showing that the duration never moves the
  // date.
  s.startedAt = QDateTime(QDate(2026, 4, 3), QTime(23, 59));
  for (const auto& c : cases) {
    EXPECT_EQ(formatMinutesSeconds(c.ms), QString::fromLatin1(c.mmss));
    s.durationMs = c.ms;
    EXPECT_EQ(sessionDateLine(s), QStringLiteral("2026.04.03 · ") + QString::fromLatin1(c.minutes));
  }
  // Under Korean only the minute unit changes; the date part keeps the same form.
  S::setKo(true);
  s.durationMs = 59000;
  EXPECT_EQ(sessionDateLine(s), QString::fromUtf8("2026.04.03 · 0분"));
}

// Known sizes sort short, medium, long, and equal sizes keep input order (S before S2). Unknown
// sizes, including empty, follow in input order.
TEST_F(TranscriptLines, SummariesSortByKnownSizeThenTheRestWithTheirOwnLabel) {
  const std::vector<Summary> read = {summary("long", "L"), summary("brief", "B"), summary("short", "S"),
                                     summary("medium", "M"), summary("", "E"), summary("short", "S2")};
  std::vector<QString> order;
  for (const Summary& s : orderedSummaries(read)) order.push_back(s.content);
  EXPECT_EQ(order, (std::vector<QString>{"S", "S2", "M", "L", "B", "E"}));

  // Known sizes take their localized label, while unknown sizes pass their raw size through. That
  // is why "brief" stays "brief" in both languages.
  for (bool korean : {false, true}) {
    S::setKo(korean);
    const std::vector<ExportSummary> expected = {
        {S::summaryShort(), "S"}, {S::summaryShort(), "S2"}, {S::summaryMedium(), "M"},
        {S::summaryLong(), "L"},  {"brief", "B"},             {"", "E"},
    };
    EXPECT_EQ(exportSummaries(read), expected);
  }
  S::setKo(false);
  // The shown names differ from the size ids: short reads Key and long reads Detailed.
  EXPECT_EQ(summaryLabel("short"), QStringLiteral("Key"));
  EXPECT_EQ(summaryLabel("medium"), QStringLiteral("Medium"));
  EXPECT_EQ(summaryLabel("long"), QStringLiteral("Detailed"));
}

TEST_F(TranscriptLines, RowLooksForBothBrightnesses) {
  const auto argb = [](quint32 v) { return QColor::fromRgba(v); };
  for (Brightness b : {Brightness::light, Brightness::dark}) {
    const ColorScheme scheme = buildTheme(b).scheme;
    const bool light = b == Brightness::light;
    // Focus replaces any row background. Light reuses surfaceContainerLow and dark uses a fixed
    // colour. Counselor rows have no background unless focused. A left border appears only on
    // focused rows, in the primary colour. The speaker colour depends on role and brightness
    // alone.
    const QColor focusFill = light ? scheme.surfaceContainerLow : argb(0xFF0E0C0B);
    const struct {
      bool counselor;
      bool focused;
      TranscriptRowLook look;
    } cases[] = {
        {true, false, {argb(light ? 0xFF7A3822 : 0xFFE8A987), std::nullopt, std::nullopt}},
        {false, false, {argb(light ? 0xFF2C4A63 : 0xFF9FBDD4), argb(light ? 0xFFF1EDE3 : 0xFF201C18), std::nullopt}},
        {true, true, {argb(light ? 0xFF7A3822 : 0xFFE8A987), focusFill, scheme.primary}},
        {false, true, {argb(light ? 0xFF2C4A63 : 0xFF9FBDD4), focusFill, scheme.primary}},
    };
    for (const auto& c : cases)
      EXPECT_EQ(transcriptRowLook(c.counselor, c.focused, scheme), c.look)
          << (light ? "light" : "dark") << " counselor=" << c.counselor << " focused=" << c.focused;
  }
}

// Text is trimmed, and lines that are empty after trimming are dropped from both outputs. Kept
// lines keep their own times. Export turns ids into display labels and start times into mm:ss, so
// speaker0 shows as Speaker 1.
TEST_F(TranscriptLines, TheStoredListIsTrimmedAndSkipsBlankLines) {
  const std::vector<TranscriptLine> lines = {
      {"counselor", 0, 900, "  hello  "}, {"client", 1000, 1900, "   "}, {"client", 2000, 2900, "there\n"},
      {"speaker0", 3000, 3900, ""},        {"speaker0", 4000, 4900, "end"},
  };
  const std::vector<SegmentInput> stored = segmentsToStore(lines);
  ASSERT_EQ(stored.size(), 3u);
  EXPECT_EQ(stored[0].content, QStringLiteral("hello"));
  EXPECT_EQ(stored[1].content, QStringLiteral("there"));
  EXPECT_EQ(stored[1].startMs, 2000);
  EXPECT_EQ(stored[1].endMs, 2900);
  EXPECT_EQ(stored[2].speaker, QStringLiteral("speaker0"));

  const std::vector<ExportSegment> exported = exportSegments(lines);
  EXPECT_EQ(exported, (std::vector<ExportSegment>{
                          {"Counselor", "00:00", "hello"}, {"Client", "00:02", "there"}, {"Speaker 1", "00:04", "end"}}));
}

// The target is the position minus 2% of the viewport, clamped to 0..max. With a 700 viewport that
// is 14: 1000 gives 986, 10 clamps to 0, and 4990 clamps to a max of 4000. A negative max still
// gives 0.
TEST_F(TranscriptLines, AnchorLandsTwoPercentBelowTheTopWithinTheRange) {
  EXPECT_EQ(anchorScrollTarget(1000, 700, 5000), 986);
  EXPECT_EQ(anchorScrollTarget(10, 700, 5000), 0);
  EXPECT_EQ(anchorScrollTarget(4990, 700, 4000), 4000);
  EXPECT_EQ(anchorScrollTarget(300, 700, -1), 0);
}

// Path and reserved characters and surrounding spaces are removed from the client name. The name
// is then joined to the start date as yyyyMMdd and to the ordinal with underscores. With no
// client, a localized placeholder stands in its place.
TEST_F(TranscriptLines, WavBaseNames) {
  const QDateTime start(QDate(2026, 4, 3), QTime(10, 30));
  const struct {
    bool korean;
    std::optional<QString> client;
    int ordinal;
    QString base;
  } cases[] = {
      {false, QStringLiteral("a/b:c"), 1, QStringLiteral("abc_20260403_1")},
      {false, QStringLiteral(" \\*?\"<>|Kim Ha-neul| "), 2, QStringLiteral("Kim Ha-neul_20260403_2")},
      {false, std::nullopt, 1, QStringLiteral("no_client_20260403_1")},
      {true, std::nullopt, 3, QString::fromUtf8("내담자미지정_20260403_3")},
      {true, QString::fromUtf8("김하늘"), 1, QString::fromUtf8("김하늘_20260403_1")},
  };
  for (const auto& c : cases) {
    S::setKo(c.korean);
    EXPECT_EQ(wavBaseNameFor(c.client, start, c.ordinal), c.base);
  }
}
