#pragma once

// Lays a client report out as an A4 PDF: a cover page made from the report's
// cover block, then flowing body pages with a footer on each.
//
// The paginator is the writer's own: every text is laid out once by pango
// and then placed; what does not fit on a page moves to the next, and what
// is taller than a page's content area is split (texts by lines, grids and
// tables by rows and a row by its lines, a session card between its items
// and then inside a value with a border round each piece, a quote by lines);
// pictures, bars and rules stay whole. A page break ends the page and the
// next element that draws opens one, so no page is ever left empty.
//
// Pure and thread-safe: runs on the export's worker with its own copies of
// the report and the font bytes.

#include <QByteArray>

#include "data/report/pdf_document.h"
#include "data/report/report_doc.h"

namespace talvoren {

class PdfReportWriter {
 public:
  // The PDF file's bytes. `fontBytes` (TrueType) is the document's only
  // face. Throws PdfError: font bytes that are not a font, an image block
  // whose bytes are not a PNG (or that has none), or cairo's failure.
  static QByteArray build(const ReportDoc& doc, const QByteArray& fontBytes);
};

}  // namespace talvoren
