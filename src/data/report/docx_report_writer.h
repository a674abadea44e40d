#pragma once

// A client report as a WordprocessingML document: one document part, one
// style part and the genogram pictures, in A4 with 2 cm margins. The
// document has no header or footer, so the report's title and footer lines
// are not written.
//
// Page breaks are written lazily: one that follows another, that nothing
// visible follows, or that would open the document, is left out, so that no
// page comes out blank (the clinical "Sessions only" report holds two in a
// row).
//
// Pure; safe on any thread (the export runs it on its worker).

#include <QByteArray>

#include "data/report/report_doc.h"

namespace talvoren {

class DocxReportWriter {
 public:
  // The DOCX bytes. Throws ZipError when the package cannot be made.
  static QByteArray build(const ReportDoc& doc);

  // A picture's size in EMU: its PNG header's pixels at 96 per inch (800 x
  // 480 when the bytes are too short or give a zero side), narrowed to 16 cm
  // with the aspect kept.
  struct Extent {
    qint64 cx = 0;
    qint64 cy = 0;
    bool operator==(const Extent&) const = default;
  };
  static Extent imageExtent(const QByteArray& png);
};

}  // namespace talvoren
