#pragma once

// The session detail's rules that need no widget: the editable transcript
// lines and what is built from them (speaker options, generic labels, the
// swap, the list to store, the export hand-over lists), the order and
// labels of the summaries, the side panel's date line, the row colours and
// where a section chip scrolls to.

#include <QColor>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

#include "data/export/session_export.h"
#include "data/workspace/library_dao.h"
#include "theme/theme.h"

namespace talvoren {

// One editable transcript line. Its position in the list is its position in
// the transcript; the stored row id and index are not kept.
struct TranscriptLine {
  QString speaker;  // the stored speaker id ("counselor", "client", "speaker0", ...)
  qint64 startMs = 0;
  qint64 endMs = 0;
  QString text;

  bool operator==(const TranscriptLine&) const = default;
};

std::vector<TranscriptLine> linesFromSegments(const std::vector<Segment>& segments);

// "counselor", "client", then every other speaker of the lines in the order
// first seen.
QStringList speakerOptions(const std::vector<TranscriptLine>& lines);

// The generic label of every line, in line order: the speaker's generic base
// and its running count from 01 ("상담사01", "내담자#1-01").
QStringList genericLabels(const std::vector<TranscriptLine>& lines, bool korean);

// Both "counselor" and "client" occur.
bool canSwapRoles(const std::vector<TranscriptLine>& lines);
// "counselor" becomes "client" and back; other speakers stay.
void swapRoles(std::vector<TranscriptLine>& lines);

// What Save stores: the lines with text after trimming, trimmed, in order.
std::vector<SegmentInput> segmentsToStore(const std::vector<TranscriptLine>& lines);

// The export lines: the assigned speaker's label (never the generic one),
// the start as "mm:ss" and the trimmed text; blank lines left out.
std::vector<ExportSegment> exportSegments(const std::vector<TranscriptLine>& lines);

// "short", "medium", "long", then any other size, each group in read order.
std::vector<Summary> orderedSummaries(std::vector<Summary> summaries);
// "Key", "Medium", "Detailed", or the stored size text.
QString summaryLabel(const QString& size);
std::vector<ExportSummary> exportSummaries(const std::vector<Summary>& summaries);

// The side panel's line: the start date "yyyy.MM.dd", " · " and the whole
// minutes of the recording.
QString sessionDateLine(const Session& session);

// How a transcript row is painted: the speaker text colour, the background
// (none: the surface shows through) and, for the focused row, the colour of
// its left border.
struct TranscriptRowLook {
  QColor speaker;
  std::optional<QColor> background;
  std::optional<QColor> leftBorder;

  bool operator==(const TranscriptRowLook&) const = default;
};
TranscriptRowLook transcriptRowLook(bool counselor, bool focused, const ColorScheme& scheme);

// Where a section chip scrolls: the anchor 2 % of the viewport below its top,
// within the scroll range.
int anchorScrollTarget(int anchorTop, int viewportHeight, int maximum);

}  // namespace talvoren
