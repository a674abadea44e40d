/*
 * Turns a client's chart and sessions into a ReportDoc: the ordered blocks that PdfReportWriter
 * lays out, plus a title, a file name base and footer texts. ReportBuilder::build works out the
 * inputs both layouts share once, in BuildInputs. buildClinical or buildTimeline then appends
 * cover, overview, session and transcript blocks as the scope allows. The report_detail helpers
 * flatten stored rich text to plain lines, format dates and minutes, clip long text by code points
 * and label transcript speakers. All wording comes from a ReportTexts table picked by the report
 * language.
 */
#include "data/report/report_builder.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QMap>

#include "texts/app_strings.h"

namespace talvoren {

namespace {

// The report's own words, one column per report language. They are not the
// window's text table: a report may be in English while the window is in
// Korean. A parametrised text is its prefix, the number or date, its suffix.
struct ReportTexts {
  QString clinicalTitle;
  QString timelineTitle;
  QString confidential;
  QString generatedPrefix;
  QString chiefComplaint;
  QString period;
  QString total;
  QString sessionsSuffix;
  QString status;
  QString type;
  QString individual;
  QString overview;
  QString intake;
  QString intakeMemo;
  QString personalInfo;
  QString family;
  QString social;
  QString developmental;
  QString formulation;
  QString impression;
  QString plan;
  QString memo;
  QString genogram;
  QString genogramInApp;
  QString sessionProgress;
  QStringList progressCols;
  QString sessionPrefix;
  QString sessionSuffix;
  QString minutesSuffix;
  QString noRecords;
  QString aiNote;
  QString transcriptAppendix;
  QString counselorSpeaker;
  QString clientSpeaker;
  QString clinicalFileWord;
  QString timelineFileWord;

  // Each parametrised text joins prefix, value and suffix, so the number can come first in one
  // language and last in another: English session(3) gives "Session 3", Korean gives "3회기".
  QString generated(const QString& date) const { return generatedPrefix + date; }
  QString sessionsUnit(qint64 n) const { return QString::number(n) + sessionsSuffix; }
  QString session(qint64 n) const { return sessionPrefix + QString::number(n) + sessionSuffix; }
  QString minutesUnit(qint64 n) const { return QString::number(n) + minutesSuffix; }
};

const ReportTexts& texts(ReportLang lang) {
  // Both tables are initialised on the first call and only read after that, and the returned
  // reference stays valid for the rest of the program.
  static const ReportTexts ko{
      .clinicalTitle = u"상담 종합 리포트"_qs,
      .timelineTitle = u"상담 여정"_qs,
      .confidential = u"기밀 · 내담자 동의 하 열람"_qs,
      .generatedPrefix = u"생성 "_qs,
      .chiefComplaint = u"주호소"_qs,
      .period = u"상담 기간"_qs,
      .total = u"총 회기"_qs,
      .sessionsSuffix = u"회"_qs,
      .status = u"상태"_qs,
      .type = u"유형"_qs,
      .individual = u"개인상담"_qs,
      .overview = u"사례 요지"_qs,
      .intake = u"인테이크 (접수)"_qs,
      .intakeMemo = u"접수 면접 메모"_qs,
      .personalInfo = u"개인 정보 · 인적사항"_qs,
      .family = u"가족 관계"_qs,
      .social = u"사회적 관계"_qs,
      .developmental = u"발달사"_qs,
      .formulation = u"사례개념화"_qs,
      .impression = u"인상 및 행동관찰"_qs,
      .plan = u"상담 전략 · 계획"_qs,
      .memo = u"메모"_qs,
      .genogram = u"가계도"_qs,
      .genogramInApp = u"가계도는 앱에서 확인·이미지 내보내기 가능"_qs,
      .sessionProgress = u"회기 진행"_qs,
      .progressCols = {u"회기"_qs, u"날짜"_qs, u"핵심"_qs},
      .sessionPrefix = QString(),
      .sessionSuffix = u"회기"_qs,
      .minutesSuffix = u"분"_qs,
      .noRecords = u"기록 없음"_qs,
      .aiNote = u"AI가 생성·정리한 내용이 포함될 수 있습니다. 최종 검토와 판단은 작성자인 상담사에게 있습니다."_qs,
      .transcriptAppendix = u"부록 · 축어록"_qs,
      .counselorSpeaker = u"상담사"_qs,
      .clientSpeaker = u"내담자"_qs,
      .clinicalFileWord = u"상담리포트"_qs,
      .timelineFileWord = u"상담타임라인"_qs,
  };
  static const ReportTexts en{
      .clinicalTitle = u"Counseling Summary Report"_qs,
      .timelineTitle = u"Counseling Journey"_qs,
      .confidential = u"Confidential · View with client consent"_qs,
      .generatedPrefix = u"Generated "_qs,
      .chiefComplaint = u"Chief complaint"_qs,
      .period = u"Period"_qs,
      .total = u"Total sessions"_qs,
      .sessionsSuffix = u" sessions"_qs,  // no singular form: "1 sessions"
      .status = u"Status"_qs,
      .type = u"Type"_qs,
      .individual = u"Individual"_qs,
      .overview = u"Case overview"_qs,
      .intake = u"Intake"_qs,
      .intakeMemo = u"Intake notes"_qs,
      .personalInfo = u"Personal information"_qs,
      .family = u"Family relations"_qs,
      .social = u"Social relations"_qs,
      .developmental = u"Developmental history"_qs,
      .formulation = u"Case formulation"_qs,
      .impression = u"Impression & observation"_qs,
      .plan = u"Counseling plan"_qs,
      .memo = u"Notes"_qs,
      .genogram = u"Genogram"_qs,
      .genogramInApp = u"Genogram available in the app"_qs,
      .sessionProgress = u"Session progress"_qs,
      .progressCols = {u"#"_qs, u"Date"_qs, u"Summary"_qs},
      .sessionPrefix = u"Session "_qs,
      .sessionSuffix = QString(),
      .minutesSuffix = u" min"_qs,
      .noRecords = u"No records"_qs,
      .aiNote = u"May include AI-generated content. Review and final judgment rest with the counselor who "
                u"authored this record."_qs,
      .transcriptAppendix = u"Appendix · Transcripts"_qs,
      .counselorSpeaker = u"Counselor"_qs,
      .clientSpeaker = u"Client"_qs,
      .clinicalFileWord = u"Report"_qs,
      .timelineFileWord = u"Timeline"_qs,
  };
  // Any language other than ko gets the English table.
  return lang == ReportLang::ko ? ko : en;
}

// Index just past the first `n` code points of `text`, or -1 when it has no
// more than `n`. A surrogate pair counts once and is never split.
qsizetype indexAfterCodePoints(const QString& text, qsizetype n) {
  // i walks UTF-16 units while count walks code points; for "abc" and n = 2 the loop ends with i =
  // 2, which is still inside the text, so 2 is returned.
  qsizetype i = 0;
  for (qsizetype count = 0; count < n; ++count) {
    if (i >= text.size()) return -1;
    const bool pair = text.at(i).isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate();
    i += pair ? 2 : 1;
  }
  // Landing exactly on the end means nothing follows the first n code points, so "ab" with n = 2
  // gives -1, the same as a shorter text.
  return i < text.size() ? i : -1;
}

// Every other field keeps Block's defaults, and text stays unset when none is passed.
Block block(BlockKind kind, const std::optional<QString>& text = std::nullopt) {
  Block b;
  b.kind = kind;
  b.text = text;
  return b;
}

// What every layout shares, worked out once per build.
struct BuildInputs {
  // The reference members point at build's arguments, its static empty session list and a static
  // text table, so a BuildInputs must not outlive the build call that made it.
  const ClientReportData& data;
  // Either data.sessions or an empty list for a chart-only scope; both layouts and the appendix
  // read sessions only from here.
  const std::vector<SessionReportData>& sessions;
  const std::optional<QByteArray>& genogramPng;
  bool includeTranscript;
  ReportLang lang;
  ReportScope scope;
  const ReportBuildContext& context;
  const ReportTexts& L;
  // The name as displayName gives it for context.namesRevealed; it feeds the cover subtitle, the
  // document title and the file name.
  QString displayed;
  QStringList tags;
  QString periodText;
};

// The client's stored counseling type, or the language's word for individual when none is stored.
QString typeOrIndividual(const BuildInputs& in) {
  return in.data.client.counselingType.value_or(in.L.individual);
}

Block cover(const BuildInputs& in, const QString& title, std::vector<KeyValue> items) {
  Block b = block(BlockKind::cover);
  b.title = title;
  b.subtitle = in.displayed;
  // The eyebrow is a fixed prefix followed by the layout's title.
  b.eyebrow = u"Talvoren · "_qs + title;
  b.tags = in.tags;
  b.items = std::move(items);
  return b;
}

void transcriptAppendix(std::vector<Block>& out, const BuildInputs& in) {
  // Nothing is added when transcripts are not asked for or the scope is chart only, and the page
  // break and heading are added only when at least one session has a segment.
  if (!in.includeTranscript || in.scope == ReportScope::chartOnly) return;
  const bool anySegments = std::any_of(in.sessions.begin(), in.sessions.end(),
                                       [](const SessionReportData& s) { return !s.segments.empty(); });
  if (!anySegments) return;
  out.push_back(block(BlockKind::pageBreak));
  out.push_back(block(BlockKind::heading, in.L.transcriptAppendix));
  int number = 0;
  for (const SessionReportData& s : in.sessions) {
    ++number;  // sessions without segments keep their number
    if (s.segments.empty()) continue;
    out.push_back(block(BlockKind::subheading,
                        in.L.session(number) + u" · "_qs + report_detail::date(s.session.startedAt)));
    const bool anonymised = in.context.anonymisedSessionIds.contains(s.session.id);
    const QStringList speakers = report_detail::speakers(s.segments, anonymised, in.lang);
    // speakers() returns one label for each segment whose trimmed content is non-empty, in order,
    // and this loop skips exactly those same segments, so next stays in step with the lines
    // pushed.
    qsizetype next = 0;
    for (const Segment& segment : s.segments) {
      const QString content = segment.content.trimmed();
      if (content.isEmpty()) continue;
      Block line = block(BlockKind::transcriptLine, content);
      line.speaker = speakers.at(next++);
      out.push_back(std::move(line));
    }
  }
}

std::vector<Block> buildClinical(const BuildInputs& in) {
  const ReportTexts& L = in.L;
  const ClientRow& c = in.data.client;
  // The count of the session list, which build has already emptied for a chart-only scope.
  const qint64 count = static_cast<qint64>(in.sessions.size());
  const QString chief = report_detail::plain(c.chiefComplaint);
  std::vector<Block> out;

  // Cover items run period, then total with type, then the chief complaint only when non-empty,
  // then status, which is always listed even if blank.
  std::vector<KeyValue> coverItems{{L.period, in.periodText},
                                   {L.total, L.sessionsUnit(count) + u" · "_qs + typeOrIndividual(in)}};
  if (!chief.isEmpty()) coverItems.push_back({L.chiefComplaint, chief});
  coverItems.push_back({L.status, c.status});
  out.push_back(cover(in, L.clinicalTitle, std::move(coverItems)));
  // The cover always ends its own page.
  out.push_back(block(BlockKind::pageBreak));

  // A sessions-only scope skips the whole chart part: overview, intake, formulation, plan, memo
  // and genogram.
  if (in.scope != ReportScope::sessionsOnly) {
    out.push_back(block(BlockKind::heading, L.overview));
    Block overview = block(BlockKind::keyValues);
    // Unlike the cover, the overview always lists the chief complaint, even when its value is
    // empty.
    overview.items = {{L.chiefComplaint, chief},
                      {L.type, typeOrIndividual(in)},
                      {L.period, in.periodText},
                      {L.total, L.sessionsUnit(count)}};
    out.push_back(std::move(overview));
    using report_detail::plain;
    // sectionOfFields drops blank fields, and it drops the whole section when all of them are
    // blank.
    report_detail::sectionOfFields(out, L.intake,
                                   {{L.intakeMemo, plain(c.intakeMemo)},
                                    {L.personalInfo, plain(c.personalInfo)},
                                    {L.family, plain(c.familyRelations)},
                                    {L.social, plain(c.socialRelations)},
                                    {L.developmental, plain(c.developmentalHistory)}});
    report_detail::sectionOfFields(out, L.formulation, {{L.impression, plain(c.impressionObservation)}});
    // The plan section uses the same text for its title and for its single subheading.
    report_detail::sectionOfFields(out, L.plan, {{L.plan, plain(c.counselingPlan)}});
    const QString memo = plain(c.memo);
    if (!memo.isEmpty()) report_detail::sectionOfFields(out, L.memo, {{L.memo, memo}});
    // A genogram picture is used when given. Otherwise stored genogram text of three or more code
    // points after trimming earns only a note pointing to the app. Shorter text earns no genogram
    // heading at all.
    if (in.genogramPng) {
      out.push_back(block(BlockKind::heading, L.genogram));
      Block image = block(BlockKind::image, L.genogram);
      image.image = *in.genogramPng;
      out.push_back(std::move(image));
    } else if (indexAfterCodePoints(c.genogramJson.value_or(QString()).trimmed(), 2) >= 0) {  // over 2 characters
      out.push_back(block(BlockKind::heading, L.genogram));
      out.push_back(block(BlockKind::note, L.genogramInApp));
    }
  }

  // The session part opens on a new page and appears only when the scope allows sessions and at
  // least one exists.
  if (in.scope != ReportScope::chartOnly && !in.sessions.empty()) {
    out.push_back(block(BlockKind::pageBreak));
    out.push_back(block(BlockKind::heading, L.sessionProgress));
    ReportTable table;
    table.headers = L.progressCols;
    // The column shares sum to 1.0: number, date, then summary.
    table.widths = {0.12, 0.22, 0.66};
    for (qsizetype i = 0; i < qsizetype(in.sessions.size()); ++i) {
      const SessionReportData& s = in.sessions[i];
      // Each row holds the 1-based position, the start date and the first journal line, clipped to
      // 80 code points.
      table.rows.push_back(
          {QString::number(i + 1), report_detail::date(s.session.startedAt), report_detail::firstLine(s)});
    }
    Block tableBlock = block(BlockKind::table);
    tableBlock.table = std::move(table);
    out.push_back(std::move(tableBlock));
    for (qsizetype i = 0; i < qsizetype(in.sessions.size()); ++i) {
      Block card = block(BlockKind::sessionCard);
      // Passing false gives clinical cards no headline.
      card.card = report_detail::sessionCard(in.sessions[i], int(i + 1), false, in.lang);
      out.push_back(std::move(card));
    }
    // The AI note closes the session part, after the last card.
    out.push_back(block(BlockKind::note, L.aiNote));
  }

  transcriptAppendix(out, in);
  return out;
}

std::vector<Block> buildTimeline(const BuildInputs& in) {
  const ReportTexts& L = in.L;
  const ClientRow& c = in.data.client;
  const QString chief = report_detail::plain(c.chiefComplaint);
  std::vector<Block> out;

  // Unlike the clinical layout, no page break follows the cover here.
  std::vector<KeyValue> coverItems;
  if (!chief.isEmpty()) coverItems.push_back({L.chiefComplaint, chief});
  coverItems.push_back({L.period, in.periodText});
  coverItems.push_back({L.total, L.sessionsUnit(qint64(in.sessions.size()))});
  out.push_back(cover(in, L.timelineTitle, std::move(coverItems)));

  if (in.scope != ReportScope::sessionsOnly) {
    using report_detail::plain;
    std::vector<KeyValue> items;
    // Only intake notes, family relations and plan can appear. The overview subheading is emitted
    // only when at least one of them is non-blank.
    for (const KeyValue& kv : std::vector<KeyValue>{{L.intake, plain(c.intakeMemo)},
                                                    {L.family, plain(c.familyRelations)},
                                                    {L.plan, plain(c.counselingPlan)}}) {
      const QString value = kv.value.trimmed();
      if (!value.isEmpty()) items.push_back({kv.key, value});
    }
    if (!items.empty()) {
      out.push_back(block(BlockKind::subheading, L.overview));
      Block overview = block(BlockKind::keyValues);
      overview.items = std::move(items);
      out.push_back(std::move(overview));
    }
  }

  // A divider opens the session part. With no sessions, a no-records note takes the cards' place
  // and the AI note is left out.
  if (in.scope != ReportScope::chartOnly) {
    out.push_back(block(BlockKind::divider));
    if (in.sessions.empty()) out.push_back(block(BlockKind::note, L.noRecords));
    for (qsizetype i = 0; i < qsizetype(in.sessions.size()); ++i) {
      Block card = block(BlockKind::sessionCard);
      // Passing true gives each card the first-line headline.
      card.card = report_detail::sessionCard(in.sessions[i], int(i + 1), true, in.lang);
      out.push_back(std::move(card));
    }
    if (!in.sessions.empty()) out.push_back(block(BlockKind::note, L.aiNote));
  }

  transcriptAppendix(out, in);
  return out;
}

}  // namespace

namespace report_detail {

// An unset value reads as empty text.
QString plain(const std::optional<QString>& stored) { return plain(stored.value_or(QString())); }

QString plain(const QString& stored) {
  const QString trimmed = stored.trimmed();
  // Text comes back trimmed as it is unless it is a JSON array whose first element is an object
  // with an "insert" key. This includes text that starts with '[' but fails to parse.
  if (trimmed.isEmpty() || !trimmed.startsWith(u'[')) return trimmed;
  QJsonParseError error;
  const QJsonDocument doc = QJsonDocument::fromJson(trimmed.toUtf8(), &error);
  if (error.error != QJsonParseError::NoError || !doc.isArray()) return trimmed;
  const QJsonArray ops = doc.array();
  if (ops.isEmpty() || !ops.first().isObject() || !ops.first().toObject().contains(u"insert"_qs)) return trimmed;

  QStringList lines;
  QString buffer;
  int ordered = 0;
  // A newline inside an insert ends the buffered line, and that op's list attribute styles the
  // whole line. For example, inserts "a", "\n" (list ordered), "b", "\n" (list ordered) yield "1.
  // a\n2. b". Non-object ops and non-string inserts are skipped.
  for (const QJsonValue& opValue : ops) {
    if (!opValue.isObject()) continue;
    const QJsonObject op = opValue.toObject();
    const QJsonValue insert = op.value(u"insert"_qs);
    if (!insert.isString()) continue;
    const QJsonValue list = op.value(u"attributes"_qs).toObject().value(u"list"_qs);
    const QStringList pieces = insert.toString().split(u'\n');
    for (qsizetype i = 0; i < pieces.size(); ++i) {
      buffer += pieces[i];
      // Text after an insert's last newline stays in the buffer and joins the next insert's text.
      if (i == pieces.size() - 1) break;  // no line end after the last piece
      if (list == QJsonValue(u"bullet"_qs)) {
        buffer.prepend(u"• "_qs);
        // A bullet or plain line resets the ordered counter, so numbering restarts at 1 after any
        // break in the list.
        ordered = 0;
      } else if (list == QJsonValue(u"ordered"_qs)) {
        buffer.prepend(QString::number(++ordered) + u". "_qs);
      } else {
        ordered = 0;
      }
      lines << buffer;
      buffer.clear();
    }
  }
  // Text left after the final newline becomes its own unstyled line; trailing blank lines are then
  // dropped.
  if (!buffer.isEmpty()) lines << buffer;
  while (!lines.isEmpty() && lines.last().trimmed().isEmpty()) lines.removeLast();
  return lines.join(u'\n');
}

QString date(const QDateTime& at) {
  // The local date: year unpadded, month and day padded to two digits, joined by dots, so month 3
  // day 7 ends in ".03.07".
  const QDate d = at.toLocalTime().date();
  return QString::number(d.year()) + u'.' + QStringLiteral("%1").arg(d.month(), 2, 10, QChar(u'0')) + u'.' +
         QStringLiteral("%1").arg(d.day(), 2, 10, QChar(u'0'));
}

QString clip(const QString& text, int n) {
  const qsizetype cut = indexAfterCodePoints(text, n);
  // Text of n code points or fewer comes back whole; a longer one keeps its first n plus an
  // ellipsis, so 81 code points with n = 80 give 80 plus "…".
  return cut < 0 ? text : text.left(cut) + u"…"_qs;
}

// Keeps at most the first six tags that parseTags returns.
QStringList tags(const QString& tagsJson) {
  // The chart's own reading of the stored tags, so a tag holding a quote or a
  // backslash appears as it was typed.
  return parseTags(tagsJson).mid(0, 6);
}

QString firstLine(const SessionReportData& session) {
  // The text comes from the first journal row whose flattened value is non-blank; with none, it
  // stays empty and an empty string is returned.
  QString text;
  for (const JournalRow& row : session.journal) {
    text = plain(row.value).trimmed();
    if (!text.isEmpty()) break;
  }
  qsizetype position = 0;  // in code points
  // position counts the code points before index i, counting a surrogate pair once.
  for (qsizetype i = 0; i < text.size(); ++i) {
    const QChar ch = text.at(i);
    if (ch == u'.' || ch == u'。' || ch == u'\n' || ch == u'\r') {
      // The text is cut at the first '.', '。' or line break only when more than eight code points
      // come before it, and the mark itself is dropped. "Hi. More text" has two code points before
      // its '.', so it is kept whole.
      if (position > 8) text.truncate(i);
      break;
    }
    if (!(ch.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate())) ++position;
  }
  // Either way, the result is clipped to 80 code points.
  return clip(text, 80);
}

qint64 durationMinutes(qint64 durationMs) {
  // Rounds to the nearest minute, with halves away from zero: 89,999 ms gives 1, 90,000 ms gives
  // 2, and -90,000 ms gives -2.
  return durationMs >= 0 ? (durationMs + 30000) / 60000 : -((-durationMs + 30000) / 60000);
}

// Joins the display name, the layout word and a date stamp with underscores; a name "A/B" in an
// English clinical report becomes "A_B_Report_" followed by the stamp.
QString fileBase(const QString& displayed, ReportStyle style, ReportLang lang, const QDateTime& now) {
  QString name = displayed;
  // What Windows refuses in a file name: these characters and every control
  // character (a revealed name may hold a line feed, a tab or an escape).
  for (QChar& ch : name)
    if (ch.unicode() < 0x20 || QStringView(u"\\/:*?\"<>|").contains(ch)) ch = u'_';
  const ReportTexts& L = texts(lang);
  const QString word = style == ReportStyle::clinical ? L.clinicalFileWord : L.timelineFileWord;
  const QDate d = now.toLocalTime().date();
  // Local date with year padded to four digits and month and day to two, with no separators.
  const QString stamp = QStringLiteral("%1%2%3")
                            .arg(d.year(), 4, 10, QChar(u'0'))
                            .arg(d.month(), 2, 10, QChar(u'0'))
                            .arg(d.day(), 2, 10, QChar(u'0'));
  return name + u'_' + word + u'_' + stamp;
}

SessionCard sessionCard(const SessionReportData& session, int number, bool timeline, ReportLang lang) {
  const ReportTexts& L = texts(lang);
  SessionCard card;
  card.title = L.session(number) + u" · "_qs + date(session.session.startedAt);
  // meta is set only for one minute or more, so a session under 30 seconds or with a negative
  // duration gets none.
  const qint64 minutes = durationMinutes(session.session.durationMs);
  if (minutes >= 1) card.meta = L.minutesUnit(minutes);
  for (const JournalRow& row : session.journal) {
    const QString value = plain(row.value);
    if (value.trimmed().isEmpty()) continue;
    // Each non-blank journal row becomes one item: its label and its flattened value, clipped to
    // 1400 code points.
    card.items.push_back({row.label, clip(value, 1400)});
  }
  if (timeline) card.headline = firstLine(session);
  return card;
}

// Emits the heading once, then a subheading and paragraph pair for each non-blank field, in the
// given order, with values trimmed.
void sectionOfFields(std::vector<Block>& out, const QString& title,
                     const std::vector<std::pair<QString, QString>>& fields) {
  std::vector<std::pair<QString, QString>> kept;
  for (const auto& [label, value] : fields) {
    const QString trimmed = value.trimmed();
    if (!trimmed.isEmpty()) kept.emplace_back(label, trimmed);
  }
  if (kept.empty()) return;
  out.push_back(block(BlockKind::heading, title));
  for (const auto& [label, value] : kept) {
    out.push_back(block(BlockKind::subheading, label));
    out.push_back(block(BlockKind::paragraph, value));
  }
}

// Returns one label per segment with non-blank content, in segment order, which is how
// transcriptAppendix indexes it.
QStringList speakers(const std::vector<Segment>& segments, bool anonymised, ReportLang lang) {
  const ReportTexts& L = texts(lang);
  QMap<QString, QString> bases;
  if (anonymised) {
    QStringList ids;
    ids.reserve(qsizetype(segments.size()));
    for (const Segment& s : segments) ids << s.speakerLabel;
    // The bases are built from every segment's speaker label, including segments whose content is
    // blank.
    bases = anonymousSpeakerBases(ids, lang == ReportLang::ko);
  }
  QMap<QString, int> counts;
  QStringList out;
  for (const Segment& s : segments) {
    if (s.content.trimmed().isEmpty()) continue;
    if (anonymised) {
      const QString base = bases.value(s.speakerLabel);
      // Each speaker label keeps its own running count, so its nth shown line gets n padded to two
      // digits. A base containing '#' gets "-" before the number (base + "-01"); any other base
      // takes it directly (base + "01").
      const int n = ++counts[s.speakerLabel];
      out << base + (base.contains(u'#') ? u"-"_qs : QString()) + QStringLiteral("%1").arg(n, 2, 10, QChar(u'0'));
    } else if (s.speakerLabel == u"counselor") {
      out << L.counselorSpeaker;
    } else if (s.speakerLabel == u"client") {
      out << L.clientSpeaker;
    } else {
      out << numberedSpeakerLabel(s.speakerLabel, lang == ReportLang::ko);
    }
  }
  return out;
}

}  // namespace report_detail

ReportDoc ReportBuilder::build(const ClientReportData& data, const std::optional<QByteArray>& genogramPng,
                               bool includeTranscript, ReportLang lang, ReportScope scope, ReportStyle style,
                               const ReportBuildContext& context) {
  // The empty list is static so that the reference held in BuildInputs stays valid.
  static const std::vector<SessionReportData> noSessions;
  const ReportTexts& L = texts(lang);
  // A chart-only report shows no session even when handed some.
  const std::vector<SessionReportData>& sessions = scope == ReportScope::chartOnly ? noSessions : data.sessions;
  BuildInputs in{.data = data,
                 .sessions = sessions,
                 .genogramPng = genogramPng,
                 .includeTranscript = includeTranscript,
                 .lang = lang,
                 .scope = scope,
                 .context = context,
                 .L = L,
                 .displayed = displayName(data.client.realName, context.namesRevealed),
                 .tags = report_detail::tags(data.client.tagsJson),
                 .periodText = sessions.empty() ? u"—"_qs
                                                : report_detail::date(sessions.front().session.startedAt) +
                                                      u" – "_qs +
                                                      report_detail::date(sessions.back().session.startedAt)};
  const QString layoutTitle = style == ReportStyle::clinical ? L.clinicalTitle : L.timelineTitle;

  ReportDoc doc;
  // The title is display name · layout title; the file base and the generated text both take their
  // date from context.now.
  doc.title = in.displayed + u" · "_qs + layoutTitle;
  doc.fileBase = report_detail::fileBase(in.displayed, style, lang, context.now);
  doc.blocks = style == ReportStyle::clinical ? buildClinical(in) : buildTimeline(in);
  doc.confidential = L.confidential;
  doc.generated = L.generated(report_detail::date(context.now));
  return doc;
}

}  // namespace talvoren
