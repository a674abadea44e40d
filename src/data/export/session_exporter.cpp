/*
 * Builds the two session exports entirely in memory: a PDF whose pages are filled by the local
 * Flow cursor, and a one-sheet workbook of rows passed to XlsxWriter. pdf hands every transcript
 * line to a PdfTextBatch before drawing anything. It then places the title, the summaries with the
 * disclaimer and a divider, and the transcript heading. Last it takes the batch's entries strictly
 * in index order as the cursor reaches them. Only write touches the disk, through
 * writeChosenFileAtomic.
 */
#include "data/export/session_exporter.h"

#include <QStringList>

#include <optional>

#include "data/report/pdf_document.h"
#include "data/report/xlsx_writer.h"
#include "platform/file_io.h"
#include "texts/app_strings.h"

namespace talvoren {

namespace {

constexpr double kMargin = 36;
const QColor kInk(0, 0, 0);
const QColor kGrey(158, 158, 158);
const QColor kDividerColor(200, 200, 200);

PdfTextStyle style(double pointSize, bool bold = false, const QColor& color = kInk) {
  PdfTextStyle s;
  s.pointSize = pointSize;
  s.bold = bold;
  s.color = color;
  return s;
}

// Places laid-out texts one below the other down the pages, splitting a
// text between its lines where a page ends.
class Flow {
 public:
  // The cursor starts at the content top, and every page break resets it to the same rectangle's
  // top, so all pages share one content area.
  explicit Flow(PdfDocument& doc) : doc_(doc), area_(doc.contentRect()), y_(area_.top()) {}

  double width() const { return area_.width(); }

  // Starts a new page when less than `height` is left and the page already
  // holds something: a heading stays with what follows it.
  void keepRoom(double height) {
    // The y_ > top test avoids leaving an empty page: a block taller than a whole page is started
    // at the top instead. Example: with y_ 780, bottom 806 and height 40, 780 + 40 > 806, so the
    // page breaks.
    if (y_ > area_.top() && y_ + height > area_.bottom()) breakPage();
  }

  void place(const PdfText& text, double spaceAfter) {
    const int count = text.lineCount();
    int from = 0;
    while (from < count) {
      // linesFitting gives the end of the run of lines from `from` that fit in the height left; to
      // == from means not even one line fits.
      int to = text.linesFitting(from, area_.bottom() - y_);
      if (to == from) {
        // Break and retry the same line on the fresh page; only at a page top is a too-tall line
        // forced through.
        if (y_ > area_.top()) {
          breakPage();
          continue;
        }
        to = from + 1;  // a line taller than a whole page is drawn anyway
      }
      text.drawLines(from, to, area_.left(), y_);
      y_ += text.rangeHeight(from, to);
      from = to;
      // No break after the last part, so spaceAfter and the next block continue on the same page.
      if (from < count) breakPage();
    }
    y_ += spaceAfter;
  }

  void divider() {
    keepRoom(1);
    // Drawing at y_ + 0.5 centres the 1-point line inside the band from y_ to y_ + 1, which the
    // next step then consumes.
    doc_.drawLine(QPointF(area_.left(), y_ + 0.5), QPointF(area_.right(), y_ + 0.5), kDividerColor, 1);
    y_ += 1;
  }

  void space(double points) { y_ += points; }

 private:
  void breakPage() {
    doc_.newPage();
    y_ = area_.top();
  }

  PdfDocument& doc_;
  const QRectF area_;
  double y_;
};

}  // namespace

SessionExportTexts SessionExportTexts::current() {
  SessionExportTexts t;
  t.summaryHeading = S::summary();
  t.disclaimer = S::aiDisclaimer();
  t.transcriptHeading = S::transcript();
  t.columns = S::transcriptColumns();
  t.sheetName = S::ko() ? QStringLiteral("축어록") : QStringLiteral("Transcript");
  return t;
}

QByteArray Exporter::pdf(const std::vector<ExportSegment>& lines, const std::vector<ExportSummary>& summaries,
                         const SessionExportTexts& texts, const QByteArray& fontBytes) {
  // An empty font fails before any page is created, so nothing half-built is returned.
  if (fontBytes.isEmpty()) throw PdfError(QStringLiteral("글꼴을 읽을 수 없습니다."));
  PdfDocument doc(kA4Portrait, kMargin, fontBytes);
  Flow flow(doc);
  const double width = flow.width();

  // Thousands of lines are shaped ahead on workers while the pages above
  // them are drawn.
  std::vector<PdfTextBatch::Request> requests;
  requests.reserve(lines.size());
  for (const ExportSegment& line : lines)
    requests.push_back({{{line.speaker + QStringLiteral("  "), style(11, true)}, {line.text, style(11)}}, width, 0});
  PdfTextBatch transcript(doc, std::move(requests));

  flow.place(doc.layoutText(QStringLiteral("Talvoren"), style(18, true), width), 12);

  if (!summaries.empty()) {
    const PdfText heading = doc.layoutText(texts.summaryHeading, style(14, true), width);
    bool first = true;
    for (const ExportSummary& summary : summaries) {
      const PdfText label = doc.layoutText(summary.sizeLabel, style(11, true), width);
      const PdfText content = doc.layoutText(summary.content, style(11), width);
      // The height of the content's first line, so that keepRoom holds the label, and for the
      // first summary also the heading and its 6-point gap, together with at least one line of
      // text.
      const double firstLine = content.rangeHeight(0, 1);
      if (first) {
        flow.keepRoom(heading.height() + 6 + label.height() + firstLine);
        flow.place(heading, 6);
        first = false;
      }
      flow.keepRoom(label.height() + firstLine);
      flow.place(label, 0);
      flow.place(content, 8);
    }
    // The disclaimer and divider appear only inside this branch, so a session without summaries
    // has neither.
    flow.place(doc.layoutText(texts.disclaimer, style(8, false, kGrey), width), 8);
    flow.divider();
  }

  const PdfText heading = doc.layoutText(texts.transcriptHeading, style(14, true), width);
  std::optional<PdfText> next;
  // The first entry is taken before the loop so the heading can keep room for it; with no lines
  // only the heading's own height is reserved.
  if (transcript.size() > 0) next.emplace(transcript.take(0));
  flow.keepRoom(heading.height() + 6 + (next ? next->rangeHeight(0, 1) : 0));
  flow.place(heading, 6);
  for (std::size_t i = 0; i < transcript.size(); ++i) {
    // Entry 0 was already taken above, so each entry is taken exactly once, in order.
    if (i > 0) next.emplace(transcript.take(i));
    flow.place(*next, 6);
  }
  return doc.finishToBytes();
}

QByteArray Exporter::transcriptXlsx(const std::vector<ExportSegment>& lines, const SessionExportTexts& texts) {
  std::vector<QStringList> rows;
  rows.reserve(lines.size() + 1);
  // The header cells come from splitting the texts at commas, so "Speaker,Time,Text" gives three
  // cells over the three data columns.
  rows.push_back(texts.columns.split(QLatin1Char(',')));
  for (const ExportSegment& line : lines) rows.push_back({line.speaker, line.time, line.text});
  // Column widths follow the row order: speaker, time, text.
  return XlsxWriter::build({14, 12, 82}, rows, texts.sheetName);
}

QString Exporter::suggestedName(const QString& baseName, const QString& extension) {
  return baseName + QLatin1Char('.') + extension;
}

void Exporter::write(const QString& path, const QByteArray& bytes) { writeChosenFileAtomic(path, bytes); }

}  // namespace talvoren
