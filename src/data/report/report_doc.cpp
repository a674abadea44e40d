/*
 * Maps each ReportFormat to its file extension and its chip label, with one switch per mapping and
 * a case for each of the four enumerators.
 */
#include "data/report/report_doc.h"

namespace talvoren {

QString reportFormatExtension(ReportFormat format) {
  switch (format) {
    case ReportFormat::pdf:
      return QStringLiteral("pdf");
    case ReportFormat::excel:
      return QStringLiteral("xlsx");
    case ReportFormat::word:
      return QStringLiteral("docx");
    case ReportFormat::hwp:
      return QStringLiteral("hwpx");
  }
  // Reached only for a value outside the four enumerators, which yields an empty text.
  return QString();
}

QString reportFormatLabel(ReportFormat format) {
  switch (format) {
    case ReportFormat::pdf:
      return QStringLiteral("PDF");
    case ReportFormat::excel:
      return QStringLiteral("Excel");
    case ReportFormat::word:
      return QStringLiteral("Word");
    case ReportFormat::hwp:
      return QStringLiteral("HWP");
  }
  return QString();
}

}  // namespace talvoren
