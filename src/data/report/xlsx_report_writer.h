#pragma once

// A client report as one Group / Field / Content sheet: the report's blocks
// flattened into rows of three texts, under the header row of the report's
// language. Headings set the group, subheadings the field; session cards
// group their rows by the card's title, and the progress table gives one row
// per session. Pictures, rules, page breaks and notes leave no row.
//
// Pure; safe on any thread (the export runs it on its worker).

#include <QByteArray>
#include <QStringList>

#include <vector>

#include "data/report/report_doc.h"

namespace talvoren {

class XlsxReportWriter {
 public:
  // The XLSX bytes. Throws ZipError when the package cannot be made.
  static QByteArray build(const ReportDoc& doc, ReportLang lang);

  // The sheet's rows, header first, as `build` writes them.
  static std::vector<QStringList> rows(const ReportDoc& doc, ReportLang lang);
};

}  // namespace talvoren
