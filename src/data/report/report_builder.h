#pragma once

// Turns one client's gathered data into a format-neutral ReportDoc, worded in
// the report's own language. A pure function: the time, the name-reveal flag
// and the anonymised sessions are inputs, read once on the UI thread when the
// export starts, so a build can run on any thread and be repeated exactly.

#include <QByteArray>
#include <QDateTime>
#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>
#include <utility>
#include <vector>

#include "data/report/report_data.h"
#include "data/report/report_doc.h"

namespace talvoren {

struct ReportBuildContext {
  QDateTime now;  // dates the file name and the generation line (its local date)
  bool namesRevealed = false;  // NameReveal.revealed() at export time
  QSet<QString> anonymisedSessionIds;  // SpeakerAnonym ids at export time
};

class ReportBuilder {
 public:
  // `genogramPng`: the chart's genogram as PNG bytes, or none (always none for
  // sessionsOnly). Raises no errors of its own.
  static ReportDoc build(const ClientReportData& data, const std::optional<QByteArray>& genogramPng,
                         bool includeTranscript, ReportLang lang, ReportScope scope, ReportStyle style,
                         const ReportBuildContext& context);
};

// The builder's steps, open to tests.
namespace report_detail {

// A stored chart text or journal value as plain text: a rich-text Delta
// document becomes its lines (bullets "• ", ordered items "1. "); anything
// else comes back trimmed.
QString plain(const std::optional<QString>& stored);
QString plain(const QString& stored);

// "yyyy.MM.dd" of the local date.
QString date(const QDateTime& at);

// The text cut to its first `n` code points followed by "…" when longer.
QString clip(const QString& text, int n);

// The first 6 tags of the stored tags text.
QStringList tags(const QString& tagsJson);

// The session's first sentence, clipped to 80 code points.
QString firstLine(const SessionReportData& session);

// Duration in whole minutes, rounded half away from zero.
qint64 durationMinutes(qint64 durationMs);

QString fileBase(const QString& displayed, ReportStyle style, ReportLang lang, const QDateTime& now);

SessionCard sessionCard(const SessionReportData& session, int number, bool timeline, ReportLang lang);

void sectionOfFields(std::vector<Block>& out, const QString& title,
                     const std::vector<std::pair<QString, QString>>& fields);

// Speaker texts of the session's segments in order, one per non-blank
// utterance (blank ones are neither labelled nor counted).
QStringList speakers(const std::vector<Segment>& segments, bool anonymised, ReportLang lang);

}  // namespace report_detail

}  // namespace talvoren
