/*
 * Tests for ReportBuilder: each test builds a ReportDoc from a small chart fixture and checks
 * which blocks it holds and what they say, in English and Korean, for the clinical and timeline
 * layouts and the three scopes. The transcript appendix's numbering and speaker labels are checked
 * next, then the text helpers from report_detail (plain, firstLine, clip, date, tags, fileBase,
 * sessionCard, sectionOfFields), called directly. The shared helpers work as a chain: fullClient
 * and session make the input, context fixes the generation time at 2024-05-15 14:00 local so dates
 * and file names stay stable, build fills in default arguments, and kindsOf flattens the result
 * into one comparable string. Two tests change process-wide state, the interface language and the
 * TZ variable, and put it back before they finish.
 */
#include "data/report/report_builder.h"

#include <gtest/gtest.h>

#include <QStringList>

#include <ctime>
#include <string>
#include <vector>

#include "texts/app_strings.h"

using namespace talvoren;
using namespace talvoren::report_detail;

namespace {

// Comparisons run on std::string so that a failed EXPECT_EQ prints the text itself.
std::string u8(const QString& s) { return s.toStdString(); }
std::string u8(const std::optional<QString>& s) { return s ? s->toStdString() : std::string("<none>"); }

// QDateTime built from a date and a time is in local time. The default hour of 10 keeps the date
// clear of midnight, so a time-zone shift never changes the day.
QDateTime local(int y, int mo, int d, int h = 10) { return QDateTime(QDate(y, mo, d), QTime(h, 0)); }

// Its QString length is 2 but it is one character. Repeated, it shows whether a length limit
// counts UTF-16 units or code points.
const QString kEmoji = QString::fromUtf8("\xF0\x9F\x98\x80");  // one code point, two UTF-16 units

// The table is indexed by the enum's integer value, so its 13 names must follow BlockKind's
// declaration order. A kind added to the enum needs its name added here at the same position.
const char* kindName(BlockKind kind) {
  static const char* const names[] = {"cover",   "heading", "subheading", "paragraph", "keyValues",
                                      "quote",   "sessionCard", "table", "image",      "divider",
                                      "pageBreak", "note",  "transcriptLine"};
  return names[static_cast<int>(kind)];
}

// Block kinds joined by single spaces, in document order; a document with no blocks gives "".
std::string kindsOf(const ReportDoc& doc) {
  std::string out;
  for (const Block& b : doc.blocks) {
    if (!out.empty()) out += ' ';
    out += kindName(b.kind);
  }
  return out;
}

// The pointers point into doc.blocks, so they stay valid only while that document lives unchanged;
// every test keeps it as a local const.
std::vector<const Block*> blocksOf(const ReportDoc& doc, BlockKind kind) {
  std::vector<const Block*> out;
  for (const Block& b : doc.blocks)
    if (b.kind == kind) out.push_back(&b);
  return out;
}

Segment segment(const QString& speaker, const QString& content) {
  Segment s;
  s.speakerLabel = speaker;
  s.content = content;
  return s;
}

// Status "completed" and a default length of 50 minutes (3,000,000 ms), which the cards show as
// "50 min" or "50분".
SessionReportData session(const QString& id, const QDateTime& startedAt, std::vector<JournalRow> journal,
                          std::vector<Segment> segments = {}, qint64 durationMs = 50 * 60000) {
  SessionReportData s;
  s.session.id = id;
  s.session.status = QStringLiteral("completed");
  s.session.startedAt = startedAt;
  s.session.durationMs = durationMs;
  s.journal = std::move(journal);
  s.segments = std::move(segments);
  return s;
}

// A chart with the intake memo, family relations, plan and memo filled, the
// other sections empty; two sessions, only the first with a transcript.
ClientReportData fullClient() {
  // The padded complaint checks trimming, the whitespace-only personalInfo checks that a blank
  // section is dropped, and the familyRelations Delta becomes "Mother\nFather".
  ClientReportData data;
  ClientRow& c = data.client;
  c.id = QStringLiteral("c1");
  c.realName = QStringLiteral("김민수");
  c.status = QStringLiteral("active");
  c.chiefComplaint = QStringLiteral("  Sleeps badly  ");
  c.tagsJson = QStringLiteral("[\"anxiety\",\"sleep\"]");
  c.intakeMemo = QStringLiteral("Came on referral.");
  c.familyRelations = QStringLiteral("[{\"insert\":\"Mother\\nFather\\n\"}]");
  c.personalInfo = QStringLiteral("   ");
  c.counselingPlan = QStringLiteral("Weekly CBT");
  c.memo = QStringLiteral("Call back");
  c.genogramJson = QStringLiteral("{\"people\":[]}");
  // The first journal value's first sentence, "Slept badly", becomes the table summary. " Hello "
  // comes out trimmed as "Hello".
  data.sessions.push_back(session(QStringLiteral("s1"), local(2024, 3, 5),
                                  {{QStringLiteral("Mood"), QStringLiteral("Slept badly. Felt better later.")}},
                                  {segment(QStringLiteral("counselor"), QStringLiteral(" Hello ")),
                                   segment(QStringLiteral("client"), QStringLiteral("Hi"))}));
  data.sessions.push_back(session(QStringLiteral("s2"), local(2024, 4, 2),
                                  {{QStringLiteral("Mood"), QStringLiteral("Calm")}}));
  return data;
}

// With revealed false the client's name is masked, so 김민수 shows as 김O수. The anonymised set lists
// the session ids whose transcript speakers get numbered labels.
ReportBuildContext context(bool revealed = false, QSet<QString> anonymised = {}) {
  return ReportBuildContext{local(2024, 5, 15, 14), revealed, std::move(anonymised)};
}

// The bytes are not a real PNG; the tests only check that they reach the image block unchanged.
const QByteArray kPng = QByteArrayLiteral("\x89PNG-bytes");

// Rearranges the arguments into ReportBuilder::build's order. By default transcripts are on, the
// report is in English, the context is the fixed one and a genogram image is given.
ReportDoc build(const ClientReportData& data, ReportStyle style, ReportScope scope, bool transcripts = true,
                ReportLang lang = ReportLang::en, const ReportBuildContext& ctx = context(),
                const std::optional<QByteArray>& png = kPng) {
  return ReportBuilder::build(data, png, transcripts, lang, scope, style, ctx);
}

// --- which blocks each layout and scope builds --------------------------------

TEST(ReportBuilderLayout, BlockKindsFollowLayoutScopeSessionsAndTranscripts) {
  // Clinical chart: the overview heading and its keyValues, then Intake (two subsections),
  // Counseling plan, Notes and Genogram. There is no personal info section because that field is
  // blank.
  const std::string chart =
      "heading keyValues heading subheading paragraph subheading paragraph heading subheading paragraph "
      "heading subheading paragraph heading image";
  // One table, then one card per session, then the note about AI-generated content.
  const std::string progress = "pageBreak heading table sessionCard sessionCard note";
  // Only s1 has segments, so the appendix holds one session subheading and its two lines.
  const std::string appendix = "pageBreak heading subheading transcriptLine transcriptLine";
  struct Case {
    ReportStyle style;
    ReportScope scope;
    bool sessions;
    bool transcripts;
    std::string kinds;
  };
  using enum ReportScope;
  const ReportStyle clinical = ReportStyle::clinical, timeline = ReportStyle::timeline;
  // The appendix needs both a scope that includes sessions and the transcripts flag. Without
  // sessions, clinical drops the whole progress part, but timeline still adds its divider and a
  // closing note. Timeline chartOnly keeps only the cover, subheading and keyValues.
  const std::vector<Case> cases = {
      {clinical, all, true, true, "cover pageBreak " + chart + " " + progress + " " + appendix},
      {clinical, all, true, false, "cover pageBreak " + chart + " " + progress},
      {clinical, all, false, true, "cover pageBreak " + chart},
      {clinical, chartOnly, true, true, "cover pageBreak " + chart},
      {clinical, sessionsOnly, true, true, "cover pageBreak " + progress + " " + appendix},
      {clinical, sessionsOnly, true, false, "cover pageBreak " + progress},
      {clinical, sessionsOnly, false, true, "cover pageBreak"},
      {timeline, all, true, true, "cover subheading keyValues divider sessionCard sessionCard note " + appendix},
      {timeline, all, true, false, "cover subheading keyValues divider sessionCard sessionCard note"},
      {timeline, all, false, true, "cover subheading keyValues divider note"},
      {timeline, chartOnly, true, true, "cover subheading keyValues"},
      {timeline, sessionsOnly, true, true, "cover divider sessionCard sessionCard note " + appendix},
      {timeline, sessionsOnly, false, false, "cover divider note"},
  };
  // Each case takes a fresh fixture because the case may clear its sessions.
  for (const Case& c : cases) {
    ClientReportData data = fullClient();
    if (!c.sessions) data.sessions.clear();
    EXPECT_EQ(kindsOf(build(data, c.style, c.scope, c.transcripts)), c.kinds)
        << "style " << int(c.style) << " scope " << int(c.scope) << " sessions " << c.sessions << " transcripts "
        << c.transcripts;
  }
}

TEST(ReportBuilderLayout, ClinicalReportInEnglishWordsEveryBlock) {
  const ReportDoc doc = build(fullClient(), ReportStyle::clinical, ReportScope::all);
  // The masked name leads the title, and the file base ends with the generation date from the
  // context, 20240515.
  EXPECT_EQ(u8(doc.title), "김O수 · Counseling Summary Report");
  EXPECT_EQ(u8(doc.fileBase), "김O수_Report_20240515");
  EXPECT_EQ(u8(doc.confidential), "Confidential · View with client consent");
  EXPECT_EQ(u8(doc.generated), "Generated 2024.05.15");

  const Block& cover = doc.blocks.front();
  EXPECT_EQ(u8(cover.title), "Counseling Summary Report");
  EXPECT_EQ(u8(cover.subtitle), "김O수");
  EXPECT_EQ(u8(cover.eyebrow), "Talvoren · Counseling Summary Report");
  EXPECT_EQ(cover.tags, (QStringList{QStringLiteral("anxiety"), QStringLiteral("sleep")}));
  // The period runs from the first session's date to the last one's. The complaint shows trimmed.
  const std::vector<KeyValue> coverItems = {
      {QStringLiteral("Period"), QStringLiteral("2024.03.05 – 2024.04.02")},
      {QStringLiteral("Total sessions"), QStringLiteral("2 sessions · Individual")},
      {QStringLiteral("Chief complaint"), QStringLiteral("Sleeps badly")},
      {QStringLiteral("Status"), QStringLiteral("active")}};
  EXPECT_EQ(cover.items, coverItems);

  std::vector<std::string> texts;
  for (const Block& b : doc.blocks)
    if (b.text) texts.push_back(u8(b.text));
  // Only blocks that carry text are listed: headings, subheadings, paragraphs, the note and
  // transcript lines. A section's heading and subheading can repeat the same word, as "Counseling
  // plan" does.
  const std::vector<std::string> expected = {
      "Case overview",
      "Intake", "Intake notes", "Came on referral.", "Family relations", "Mother\nFather",
      "Counseling plan", "Counseling plan", "Weekly CBT",
      "Notes", "Notes", "Call back",
      "Genogram", "Genogram",
      "Session progress",
      "May include AI-generated content. Review and final judgment rest with the counselor who authored this "
      "record.",
      "Appendix · Transcripts", "Session 1 · 2024.03.05", "Hello", "Hi"};
  EXPECT_EQ(texts, expected);

  // The overview keeps the session count without the type, which the cover item appends instead.
  const std::vector<KeyValue> overview = {{QStringLiteral("Chief complaint"), QStringLiteral("Sleeps badly")},
                                          {QStringLiteral("Type"), QStringLiteral("Individual")},
                                          {QStringLiteral("Period"), QStringLiteral("2024.03.05 – 2024.04.02")},
                                          {QStringLiteral("Total sessions"), QStringLiteral("2 sessions")}};
  EXPECT_EQ(blocksOf(doc, BlockKind::keyValues).at(0)->items, overview);

  const ReportTable& table = *blocksOf(doc, BlockKind::table).at(0)->table;
  EXPECT_EQ(table.headers, (QStringList{QStringLiteral("#"), QStringLiteral("Date"), QStringLiteral("Summary")}));
  // The column widths are fractions of the table width and add up to 1.0.
  EXPECT_EQ(table.widths, (std::vector<double>{0.12, 0.22, 0.66}));
  ASSERT_EQ(table.rows.size(), 2u);
  EXPECT_EQ(table.rows[0], (QStringList{QStringLiteral("1"), QStringLiteral("2024.03.05"),
                                        QStringLiteral("Slept badly")}));
  EXPECT_EQ(table.rows[1], (QStringList{QStringLiteral("2"), QStringLiteral("2024.04.02"), QStringLiteral("Calm")}));

  const auto cards = blocksOf(doc, BlockKind::sessionCard);
  EXPECT_EQ(u8(cards.at(1)->card->title), "Session 2 · 2024.04.02");
  EXPECT_EQ(cards.at(1)->card->meta, QStringLiteral("50 min"));
  // A clinical card has no headline; the timeline cards checked below do.
  EXPECT_FALSE(cards.at(0)->card->headline.has_value());

  const Block& image = *blocksOf(doc, BlockKind::image).at(0);
  EXPECT_EQ(image.image, std::optional<QByteArray>(kPng));

  const auto lines = blocksOf(doc, BlockKind::transcriptLine);
  EXPECT_EQ(u8(lines.at(0)->speaker), "Counselor");
  EXPECT_EQ(u8(lines.at(1)->speaker), "Client");
}

TEST(ReportBuilderLayout, KoreanTimelineWordsCoverOverviewAndCards) {
  ClientReportData data = fullClient();
  data.client.counselingType = QStringLiteral("부부상담");
  // context(true) reveals the name, so the title and the file base show it in full.
  const ReportDoc doc = build(data, ReportStyle::timeline, ReportScope::all, true, ReportLang::ko, context(true));
  EXPECT_EQ(u8(doc.title), "김민수 · 상담 여정");
  EXPECT_EQ(u8(doc.fileBase), "김민수_상담타임라인_20240515");
  EXPECT_EQ(u8(doc.confidential), "기밀 · 내담자 동의 하 열람");
  EXPECT_EQ(u8(doc.generated), "생성 2024.05.15");

  const Block& cover = doc.blocks.front();
  EXPECT_EQ(u8(cover.eyebrow), "Talvoren · 상담 여정");
  // The Korean timeline cover has three items and no status item, unlike the clinical cover.
  const std::vector<KeyValue> coverItems = {{QStringLiteral("주호소"), QStringLiteral("Sleeps badly")},
                                            {QStringLiteral("상담 기간"), QStringLiteral("2024.03.05 – 2024.04.02")},
                                            {QStringLiteral("총 회기"), QStringLiteral("2회")}};
  EXPECT_EQ(cover.items, coverItems);

  EXPECT_EQ(u8(doc.blocks.at(1).text), "사례 요지");
  // The timeline overview lists intake, family relations and plan as key-value pairs; the memo
  // "Call back" is not among them.
  const std::vector<KeyValue> overview = {{QStringLiteral("인테이크 (접수)"), QStringLiteral("Came on referral.")},
                                          {QStringLiteral("가족 관계"), QStringLiteral("Mother\nFather")},
                                          {QStringLiteral("상담 전략 · 계획"), QStringLiteral("Weekly CBT")}};
  EXPECT_EQ(doc.blocks.at(2).items, overview);

  const auto cards = blocksOf(doc, BlockKind::sessionCard);
  EXPECT_EQ(u8(cards.at(0)->card->title), "1회기 · 2024.03.05");
  EXPECT_EQ(u8(cards.at(0)->card->meta), "50분");
  // The headline is the session's first sentence, as in the clinical table.
  EXPECT_EQ(u8(cards.at(0)->card->headline), "Slept badly");
  EXPECT_TRUE(cards.at(0)->card->tags.isEmpty());

  const auto lines = blocksOf(doc, BlockKind::transcriptLine);
  EXPECT_EQ(u8(lines.at(0)->speaker), "상담사");
  EXPECT_EQ(u8(lines.at(1)->speaker), "내담자");
  EXPECT_EQ(u8(blocksOf(doc, BlockKind::heading).back()->text), "부록 · 축어록");
}

// With no sessions, the period shows as a dash and the count as zero.
TEST(ReportBuilderLayout, ClientWithoutSessionsShowsDashZeroAndNoRecords) {
  ClientReportData data = fullClient();
  data.sessions.clear();
  const ReportDoc clinical = build(data, ReportStyle::clinical, ReportScope::all);
  EXPECT_EQ(u8(clinical.blocks.front().items.at(0).value), "—");
  EXPECT_EQ(u8(clinical.blocks.front().items.at(1).value), "0 sessions · Individual");
  EXPECT_TRUE(blocksOf(clinical, BlockKind::table).empty());

  const ReportDoc timeline = build(data, ReportStyle::timeline, ReportScope::all, true, ReportLang::ko);
  // A timeline with no sessions ends with a "no records" note.
  EXPECT_EQ(u8(timeline.blocks.back().text), "기록 없음");
  EXPECT_EQ(u8(timeline.blocks.front().items.back().value), "0회");
}

// chartOnly counts no sessions on the cover even though the data holds two.
TEST(ReportBuilderLayout, ChartOnlyShowsNoSessionEvenWhenHandedSome) {
  const ReportDoc doc = build(fullClient(), ReportStyle::clinical, ReportScope::chartOnly);
  EXPECT_EQ(u8(doc.blocks.front().items.at(0).value), "—");
  EXPECT_EQ(u8(doc.blocks.front().items.at(1).value), "0 sessions · Individual");
}

TEST(ReportBuilderLayout, EmptyChartSectionsAndEmptyChiefComplaint) {
  ClientReportData data;
  data.client.realName = QStringLiteral("Kim");
  data.client.status = QStringLiteral("ended");
  data.client.memo = QStringLiteral("[{\"insert\":\"\\n\"}]");  // a Delta of one line end: no memo section
  const ReportDoc doc = build(data, ReportStyle::clinical, ReportScope::all, false, ReportLang::en, context(),
                              std::nullopt);
  // Every chart section is empty and there is neither genogram JSON nor an image, so only the
  // overview heading and its keyValues follow the cover.
  EXPECT_EQ(kindsOf(doc), "cover pageBreak heading keyValues");
  // The cover leaves out an empty complaint; the overview keeps it.
  EXPECT_EQ(doc.blocks.front().items.size(), 3u);
  EXPECT_EQ(u8(doc.blocks.front().items.back().value), "ended");
  EXPECT_EQ(doc.blocks.at(3).items.at(0), (KeyValue{QStringLiteral("Chief complaint"), QString()}));

  // The timeline cover also drops the empty complaint, leaving two items.
  const ReportDoc timeline = build(data, ReportStyle::timeline, ReportScope::chartOnly, false);
  EXPECT_EQ(kindsOf(timeline), "cover");
  EXPECT_EQ(timeline.blocks.front().items.size(), 2u);
}

TEST(ReportBuilderLayout, GenogramImageHintOrNothing) {
  struct Case {
    std::optional<QByteArray> png;
    std::optional<QString> json;
    std::string kinds;  // the blocks after the memo section
    std::string text;  // of the last block
  };
  // A PNG gives an image whatever the JSON is. Without a PNG, meaningful JSON gives a hint note.
  // Trimmed "{}", the two-emoji string (four UTF-16 units) and no JSON at all give nothing, so the
  // memo paragraph "Call back" stays last.
  const std::vector<Case> cases = {
      {kPng, QStringLiteral("{}"), "heading image", "Genogram"},
      {std::nullopt, QStringLiteral("{\"p\":1}"), "heading note", "Genogram available in the app"},
      {std::nullopt, QStringLiteral(" {}  "), "", "Call back"},
      {std::nullopt, kEmoji + kEmoji, "", "Call back"},  // two characters in four UTF-16 units
      {std::nullopt, std::nullopt, "", "Call back"},
  };
  for (const Case& c : cases) {
    ClientReportData data = fullClient();
    data.client.genogramJson = c.json;
    const ReportDoc doc = build(data, ReportStyle::clinical, ReportScope::chartOnly, false, ReportLang::en,
                                context(), c.png);
    std::string kinds = kindsOf(doc);
    // Cuts everything up to the last "paragraph", which is the memo's, then the space after it.
    // This relies on the memo paragraph being the last paragraph block.
    kinds = kinds.substr(kinds.rfind("paragraph") + std::string("paragraph").size());
    if (!kinds.empty()) kinds.erase(0, 1);
    EXPECT_EQ(kinds, c.kinds) << u8(c.json);
    EXPECT_EQ(u8(doc.blocks.back().text), c.text) << u8(c.json);
  }
}

// --- transcript appendix -------------------------------------------------------

TEST(ReportBuilderAppendix, NumbersCountEverySessionAndOnlyMarkedSessionsAreAnonymised) {
  ClientReportData data = fullClient();
  // After the swap, the session with the transcript is second, so its appendix title must read
  // "Session 2".
  std::swap(data.sessions[0], data.sessions[1]);  // now only the second has a transcript
  // The counselor's blank line is dropped. Because s3 is in the anonymised set, its client shows
  // as "Client#1-01" while the other session keeps plain labels.
  data.sessions.push_back(session(QStringLiteral("s3"), local(2024, 4, 9), {},
                                  {segment(QStringLiteral("counselor"), QStringLiteral("  ")),
                                   segment(QStringLiteral("client"), QStringLiteral("Third"))}));
  const ReportDoc doc = build(data, ReportStyle::timeline, ReportScope::all, true, ReportLang::en,
                              context(false, {QStringLiteral("s3")}));
  std::vector<std::string> lines;
  for (const Block& b : doc.blocks) {
    // Keeps only the appendix's "Session …" subheadings and the transcript lines, in order.
    if (b.kind == BlockKind::subheading && b.text->startsWith(u"Session")) lines.push_back(u8(b.text));
    if (b.kind == BlockKind::transcriptLine) lines.push_back(u8(b.speaker) + ": " + u8(b.text));
  }
  const std::vector<std::string> expected = {"Session 2 · 2024.03.05", "Counselor: Hello", "Client: Hi",
                                             "Session 3 · 2024.04.09", "Client#1-01: Third"};
  EXPECT_EQ(lines, expected);
}

TEST(ReportBuilderAppendix, NoAppendixWithoutAnyTranscript) {
  ClientReportData data = fullClient();
  for (auto& s : data.sessions) s.segments.clear();
  EXPECT_EQ(kindsOf(build(data, ReportStyle::timeline, ReportScope::sessionsOnly)),
            "cover divider sessionCard sessionCard note");
}

TEST(ReportBuilderAppendix, SpeakerLabels) {
  struct Case {
    std::vector<std::pair<const char*, const char*>> segments;  // speaker, utterance
    bool anonymised;
    ReportLang lang;
    QStringList expected;
  };
  const auto en = ReportLang::en, ko = ReportLang::ko;
  // Anonymised: the counselor gets a two-digit running count. Each other speaker gets
  // "Client#N-MM", where N is the order of first appearance and MM counts that speaker's lines.
  // Plain: "speakerK" becomes "Speaker K+1"; any other id is shown as given.
  const std::vector<Case> cases = {
      {{{"counselor", "a"}, {"client", "b"}, {"counselor", "c"}}, true, en,
       {"Counselor01", "Client#1-01", "Counselor02"}},
      {{{"counselor", "a"}, {"client", "b"}, {"counselor", "c"}}, true, ko, {"상담사01", "내담자#1-01", "상담사02"}},
      // Blank utterances are neither shown nor counted.
      {{{"counselor", "a"}, {"counselor", " \n "}, {"client", ""}, {"client", "b"}, {"counselor", "c"}}, true, en,
       {"Counselor01", "Client#1-01", "Counselor02"}},
      // Without "counselor" the first speaker is taken for the counsellor.
      {{{"speaker0", "a"}, {"speaker1", "b"}, {"speaker2", "c"}, {"speaker1", "d"}}, true, en,
       {"Counselor01", "Client#1-01", "Client#2-01", "Client#1-02"}},
      // Any other id as the session detail shows it, in the report's own
      // language whatever the interface's.
      {{{"counselor", "a"}, {"client", "b"}, {"speaker0", "c"}, {"speaker11", "d"}, {"Dr. Kim", "e"}},
       false,
       en,
       {"Counselor", "Client", "Speaker 1", "Speaker 12", "Dr. Kim"}},
      {{{"counselor", "a"}, {"client", "b"}, {"speaker0", "c"}, {"speaker11", "d"}, {"Dr. Kim", "e"}},
       false,
       ko,
       {"상담사", "내담자", "화자 1", "화자 12", "Dr. Kim"}},
  };
  // The interface is switched to English while Korean report labels are checked, so the labels
  // must follow the report's language. The saved setting is restored after the loop; the EXPECTs
  // there do not stop the test early.
  const bool interfaceKo = S::ko();
  S::setKo(false);
  for (const Case& c : cases) {
    std::vector<Segment> segments;
    for (const auto& [speaker, text] : c.segments)
      segments.push_back(segment(QString::fromUtf8(speaker), QString::fromUtf8(text)));
    EXPECT_EQ(speakers(segments, c.anonymised, c.lang), c.expected) << u8(c.expected.join(u','));
  }
  S::setKo(interfaceKo);

  // At 101 lines the count grows to three digits: "Counselor101".
  std::vector<Segment> many(101, segment(QStringLiteral("counselor"), QStringLiteral("x")));
  EXPECT_EQ(u8(speakers(many, true, ReportLang::en).last()), "Counselor101");
}

// --- text steps ----------------------------------------------------------------

TEST(ReportBuilderText, PlainTextOfStoredValues) {
  struct Case {
    std::optional<QString> stored;
    QString expected;
  };
  // Stored values that are not a Delta array of insert objects come back trimmed but otherwise as
  // given. A list attribute sits on the line's closing "\n" and marks the line it ends. Ordered
  // lines are numbered "1.", "2." …; bullets get "•"; "checked" gets no marker.
  const std::vector<Case> cases = {
      {std::nullopt, QString()},
      {QStringLiteral("  hello \n"), QStringLiteral("hello")},
      {QStringLiteral("[not json"), QStringLiteral("[not json")},
      {QStringLiteral(" [] "), QStringLiteral("[]")},
      {QStringLiteral("[1,2]"), QStringLiteral("[1,2]")},
      {QStringLiteral("[{\"x\":1}]"), QStringLiteral("[{\"x\":1}]")},
      {QStringLiteral("{\"insert\":\"a\"}"), QStringLiteral("{\"insert\":\"a\"}")},
      {QStringLiteral("[{\"insert\":\"a\\nb\"},{\"insert\":\"\\n\",\"attributes\":{\"list\":\"ordered\"}},"
                      "{\"insert\":\"c\\n\",\"attributes\":{\"list\":\"ordered\"}}]"),
       QStringLiteral("a\n1. b\n2. c")},
      {QStringLiteral("[{\"insert\":\"\\n\"}]"), QString()},
      {QStringLiteral("[{\"insert\":\"x\"},{\"insert\":\"\\n\",\"attributes\":{\"list\":\"bullet\"}},"
                      "{\"insert\":\"y\"},{\"insert\":\"\\n\",\"attributes\":{\"list\":\"ordered\"}}]"),
       QStringLiteral("• x\n1. y")},
      // A plain line or a bullet starts the numbering again.
      {QStringLiteral("[{\"insert\":\"a\\n\",\"attributes\":{\"list\":\"ordered\"}},{\"insert\":\"b\\n\"},"
                      "{\"insert\":\"c\\n\",\"attributes\":{\"list\":\"ordered\"}},"
                      "{\"insert\":\"d\\n\",\"attributes\":{\"list\":\"bullet\"}},"
                      "{\"insert\":\"e\\nf\\n\",\"attributes\":{\"list\":\"ordered\"}}]"),
       QStringLiteral("1. a\nb\n1. c\n• d\n1. e\n2. f")},
      // Operations that are not objects or insert no text are skipped.
      {QStringLiteral("[{\"insert\":\"a\"},5,{\"insert\":{\"image\":\"x\"}},{\"insert\":\"b\\n\"}]"),
       QStringLiteral("ab")},
      // Trailing blank lines go, leading ones and inner spaces stay.
      {QStringLiteral("[{\"insert\":\"\\n\\n  x  \\n  \\n\\n\"}]"), QStringLiteral("\n\n  x  ")},
      {QStringLiteral("[{\"insert\":\"a\\nb\"}]"), QStringLiteral("a\nb")},
      {QStringLiteral("[{\"insert\":\"q\\n\",\"attributes\":{\"list\":\"checked\"}}]"), QStringLiteral("q")},
  };
  for (const Case& c : cases) EXPECT_EQ(u8(plain(c.stored)), u8(c.expected)) << u8(c.stored);
}

TEST(ReportBuilderText, FirstSentenceOfASession) {
  // A sentence stop (". " or "。") ends the line only past code point position 8: "Hi." and
  // "12345678." are kept whole, "123456789." is cut. A line break ends the line first. Over 80
  // code points, the text is clipped to 80 plus "…".
  const QString ascii120 = QString(120, u'x');
  const QString eightEmoji = kEmoji.repeated(8);
  struct Case {
    std::vector<QString> journal;
    QString expected;
  };
  const std::vector<Case> cases = {
      {{QStringLiteral("Slept badly. Felt better later.")}, QStringLiteral("Slept badly")},
      {{QStringLiteral("Hi. Then more")}, QStringLiteral("Hi. Then more")},
      {{QStringLiteral("12345678. rest")}, QStringLiteral("12345678. rest")},
      {{QStringLiteral("123456789. rest")}, QStringLiteral("123456789")},
      {{QStringLiteral("잠을 잘 못 잤다고 함。 이후 호전")}, QStringLiteral("잠을 잘 못 잤다고 함")},
      {{QStringLiteral("first line is long\nsecond. line")}, QStringLiteral("first line is long")},
      {{ascii120}, QString(80, u'x') + QStringLiteral("…")},
      // Positions count code points: eight emoji put the stop at position 8.
      {{eightEmoji + QStringLiteral(". more")}, eightEmoji + QStringLiteral(". more")},
      {{eightEmoji + u'a' + QStringLiteral(". more")}, eightEmoji + u'a'},
      {{QString(79, u'x') + kEmoji + QStringLiteral("yz")}, QString(79, u'x') + kEmoji + QStringLiteral("…")},
      // The first value with text, as plain text.
      {{QStringLiteral("[{\"insert\":\"\\n\"}]"), QStringLiteral("[{\"insert\":\"Second value. more\\n\"}]")},
       QStringLiteral("Second value")},
      {{}, QString()},
  };
  // Every case stores its values under one field name, "f", in a session on 2024-01-01.
  for (const Case& c : cases) {
    std::vector<JournalRow> journal;
    for (const QString& v : c.journal) journal.push_back({QStringLiteral("f"), v});
    EXPECT_EQ(u8(firstLine(session(QStringLiteral("s"), local(2024, 1, 1), journal))), u8(c.expected))
        << (c.journal.empty() ? std::string() : u8(c.journal.front()));
  }
}

TEST(ReportBuilderText, ClipCountsCodePointsAndNeverSplitsAPair) {
  // Text up to the limit returns unchanged; longer text keeps that many code points and gains "…".
  EXPECT_EQ(u8(clip(QStringLiteral("abc"), 3)), "abc");
  EXPECT_EQ(u8(clip(QStringLiteral("abcd"), 3)), "abc…");
  EXPECT_EQ(u8(clip(kEmoji.repeated(3), 3)), u8(kEmoji.repeated(3)));
  EXPECT_EQ(u8(clip(kEmoji.repeated(4), 3)), u8(kEmoji.repeated(3) + QStringLiteral("…")));
  EXPECT_EQ(u8(clip(QString(u'a') + kEmoji, 1)), "a…");
}

TEST(ReportBuilderText, DatesAreTheLocalDate) {
  EXPECT_EQ(u8(date(local(2024, 3, 5, 0))), "2024.03.05");
  EXPECT_EQ(u8(date(local(2024, 12, 31, 23))), "2024.12.31");
  // An instant given in UTC is dated by the local calendar.
  const QByteArray savedTz = qgetenv("TZ");
  qputenv("TZ", "Asia/Seoul");
  tzset();
  const QDateTime evening = QDateTime(QDate(2024, 3, 4), QTime(20, 0), Qt::UTC);
  const std::string seoul = u8(date(evening));
  const std::string seoulBase = u8(fileBase(QStringLiteral("x"), ReportStyle::clinical, ReportLang::en, evening));
  if (savedTz.isNull())
    qunsetenv("TZ");
  else
    qputenv("TZ", savedTz);
  tzset();
  EXPECT_EQ(seoul, "2024.03.05");
  EXPECT_EQ(seoulBase, "x_Report_20240305");
}

TEST(ReportBuilderText, TagsAreTheChartsFirstSix) {
  struct Case {
    QString stored;
    QStringList expected;
  };
  // The list is cut to the first six. Empty, missing or non-JSON values give no tags, and JSON
  // escapes decode to the typed characters.
  const std::vector<Case> cases = {
      {QStringLiteral("[\"a\",\"b\"]"), {"a", "b"}},
      {QStringLiteral("[\"1\",\"2\",\"3\",\"4\",\"5\",\"6\",\"7\",\"8\"]"), {"1", "2", "3", "4", "5", "6"}},
      {QStringLiteral("[]"), {}},
      {QString(), {}},
      {QStringLiteral("not json"), {}},
      // Quotes and backslashes stay as typed.
      {QStringLiteral("[\"say \\\"hi\\\"\",\"back\\\\slash\"]"), {"say \"hi\"", "back\\slash"}},
  };
  for (const Case& c : cases) EXPECT_EQ(tags(c.stored), c.expected) << u8(c.stored);
}

TEST(ReportBuilderText, FileBaseCarriesTheDisplayedNameWithUnsafeCharactersReplaced) {
  struct Case {
    QString name;
    bool revealed;
    ReportStyle style;
    ReportLang lang;
    std::string expected;
  };
  const auto clinical = ReportStyle::clinical, timeline = ReportStyle::timeline;
  const std::vector<Case> cases = {
      {QStringLiteral("김민수"), false, clinical, ReportLang::ko, "김O수_상담리포트_20240515"},
      {QStringLiteral("김민수"), true, timeline, ReportLang::ko, "김민수_상담타임라인_20240515"},
      {QStringLiteral("Jane Doe"), false, clinical, ReportLang::en, "Jane D._Report_20240515"},
      {QStringLiteral("a/b:c"), true, timeline, ReportLang::en, "a_b_c_Timeline_20240515"},
      {QStringLiteral("\\/:*?\"<>|x"), true, clinical, ReportLang::en, "_________x_Report_20240515"},
      // Control characters, which Windows refuses in a file name.
      {QStringLiteral("A\nB\tC\x1b" "D\x01" "E\x1f" "F"), true, clinical, ReportLang::en, "A_B_C_D_E_F_Report_20240515"},
  };
  for (const Case& c : cases) {
    ClientReportData data;
    data.client.realName = c.name;
    const ReportDoc doc = build(data, c.style, ReportScope::all, false, c.lang, context(c.revealed));
    EXPECT_EQ(u8(doc.fileBase), c.expected);
    // The title begins with the same displayName the file base uses.
    EXPECT_TRUE(doc.title.startsWith(displayName(c.name, c.revealed)));
  }
}

// --- session cards -------------------------------------------------------------

TEST(ReportBuilderCard, DurationsRoundHalfAwayFromZero) {
  struct Case {
    qint64 ms;
    QString en, ko;
  };
  // 30,000 ms is half a minute and rounds up to 1; 89,999 gives 1 and 90,000 gives 2. Zero and
  // -30,000 ms give no meta at all.
  const std::vector<Case> cases = {
      {0, "", ""},          {29'999, "", ""},         {30'000, "1 min", "1분"},
      {89'999, "1 min", "1분"}, {90'000, "2 min", "2분"}, {3'000'000, "50 min", "50분"},
      {-30'000, "", ""},
  };
  for (const Case& c : cases) {
    const SessionReportData s = session(QStringLiteral("s"), local(2024, 1, 1), {}, {}, c.ms);
    EXPECT_EQ(u8(sessionCard(s, 1, false, ReportLang::en).meta), u8(c.en)) << c.ms;
    EXPECT_EQ(u8(sessionCard(s, 1, false, ReportLang::ko).meta), u8(c.ko)) << c.ms;
  }
}

TEST(ReportBuilderCard, ItemsArePlainSkipBlankAndCutAt1400) {
  // 2,000 characters, cut at 1,400 plus "…". "Exact" is exactly 1,400 and stays whole. The Delta
  // holding only a line end is dropped as blank, and the bullet Delta becomes "• x".
  const QString long2000 = QString(1999, u'a') + u'b';
  const SessionReportData s = session(
      QStringLiteral("s"), local(2024, 3, 5),
      {{QStringLiteral("Mood"), long2000},
       {QStringLiteral("Empty"), QStringLiteral("[{\"insert\":\"\\n\"}]")},
       {QStringLiteral("Plan"), QStringLiteral("[{\"insert\":\"x\\n\",\"attributes\":{\"list\":\"bullet\"}}]")},
       {QStringLiteral("Exact"), QString(1400, u'c')}});
  // With the third argument true the card carries a headline, the first line clipped to 80 plus
  // "…", unlike the clinical cards above.
  const SessionCard card = sessionCard(s, 3, true, ReportLang::en);
  EXPECT_EQ(u8(card.title), "Session 3 · 2024.03.05");
  ASSERT_EQ(card.items.size(), 3u);
  EXPECT_EQ(card.items[0].key, QStringLiteral("Mood"));
  EXPECT_EQ(card.items[0].value, QString(1400, u'a') + QStringLiteral("…"));
  EXPECT_EQ(card.items[1], (KeyValue{QStringLiteral("Plan"), QStringLiteral("• x")}));
  EXPECT_EQ(card.items[2].value, QString(1400, u'c'));
  EXPECT_EQ(card.headline, std::optional<QString>(QString(80, u'a') + QStringLiteral("…")));
}

TEST(ReportBuilderCard, SectionOfFieldsKeepsFilledFieldsTrimmed) {
  // Appends to out. If every field is blank, nothing is added, not even the heading. Otherwise it
  // adds the heading, then a subheading and a trimmed paragraph for each filled field.
  std::vector<Block> out;
  sectionOfFields(out, QStringLiteral("T"), {{QStringLiteral("a"), QStringLiteral(" ")}, {QStringLiteral("b"), QString()}});
  EXPECT_TRUE(out.empty());
  sectionOfFields(out, QStringLiteral("T"),
                  {{QStringLiteral("a"), QStringLiteral(" x ")}, {QStringLiteral("b"), QStringLiteral("\n")},
                   {QStringLiteral("c"), QStringLiteral("y")}});
  std::vector<std::string> got;
  for (const Block& b : out) got.push_back(std::string(kindName(b.kind)) + ":" + u8(b.text));
  EXPECT_EQ(got, (std::vector<std::string>{"heading:T", "subheading:a", "paragraph:x", "subheading:c",
                                           "paragraph:y"}));
}

}  // namespace
