#pragma once

// A client report as an HWPX document: an OWPML package (KS X 6101) in a ZIP
// archive, the word-processor format offered for Korean reports.
//
// The document is one section of plain paragraphs over a fixed table of 15
// character and 6 paragraph properties; tables and session cards become lines
// of text and the genogram an embedded picture. The footer lines of the
// report (confidentiality, generation date) are not written.
//
// Pure and thread-safe: every call builds its package from scratch. ZIP
// failures throw ZipError.

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <functional>
#include <optional>
#include <utility>

#include "data/report/report_doc.h"

namespace talvoren {

class HwpxReportWriter {
 public:
  // Gives the number that identifies one embedded picture object (`hp:pic`
  // id and instid): a whole number at least 0 and below 0x7FFFFFFF. The
  // writer uses it as given.
  using PictureIdSource = std::function<std::int32_t()>;

  // The HWPX bytes, picture ids drawn from the process's random source.
  static QByteArray build(const ReportDoc& doc);
  // The same with the picture ids from `pictureIds` (called once per
  // picture, in document order).
  static QByteArray build(const ReportDoc& doc, const PictureIdSource& pictureIds);
};

// The pieces below are the writer's own; they are declared here for its tests.
namespace hwpx_detail {

// Width and height from a PNG's header; none when the bytes are shorter than
// a header or lack the PNG signature.
std::optional<std::pair<quint32, quint32>> pngSize(const QByteArray& bytes);

// A picture's size on the page in HWPUNIT (1/7200 inch): its pixels at 96 per
// inch, fitted within 42,000 x 64,000 keeping the aspect, then scaled by 0.8.
std::pair<qint64, qint64> fitHwp(quint32 widthPx, quint32 heightPx);

}  // namespace hwpx_detail

}  // namespace talvoren
