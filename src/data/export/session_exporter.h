#pragma once

// The two quick exports of the session on screen: a PDF of its summaries and
// transcript, and a one-sheet workbook of the transcript. Both take the lines
// and summaries already turned into display texts, and the texts of their
// headings in the interface language, read on the user-interface thread
// (SessionExportTexts::current), so that building runs on any thread.
//
// The bytes are built in memory and written through an atomic replace: a
// build that fails writes nothing, and a write that fails half-way leaves
// any file already at the target as it was.
//
// Pure apart from write(); safe on any thread.

#include <QByteArray>
#include <QString>

#include <vector>

#include "data/export/session_export.h"

namespace talvoren {

// The headings, labels and names both exports show.
struct SessionExportTexts {
  QString summaryHeading;  // "요약" / "Summary"
  QString disclaimer;  // below the summaries
  QString transcriptHeading;  // "축어록" / "Transcript"
  QString columns;  // the workbook's header, comma-separated
  QString sheetName;  // "축어록" / "Transcript"

  // From the text table in the interface language; on the user-interface
  // thread only.
  static SessionExportTexts current();
};

class Exporter {
 public:
  Exporter() = delete;

  // A4 portrait, 36-point margins, as many pages as the text needs: the
  // product name; the summaries with their labels and the disclaimer (only
  // when there are any) and a divider; the transcript heading; one
  // paragraph per line, the speaker, two spaces and the text. `fontBytes`
  // is the only face. Throws PdfError.
  static QByteArray pdf(const std::vector<ExportSegment>& lines, const std::vector<ExportSummary>& summaries,
                        const SessionExportTexts& texts, const QByteArray& fontBytes);

  // Header row, then speaker, time and text per line, in columns 14, 12 and
  // 82 wide. Throws ZipError.
  static QByteArray transcriptXlsx(const std::vector<ExportSegment>& lines, const SessionExportTexts& texts);

  // `baseName` + "." + `extension`.
  static QString suggestedName(const QString& baseName, const QString& extension);

  // Replaces `path` with `bytes` (a transient file beside it, synced, renamed
  // over it). Throws FileSystemError; the old file is kept on failure.
  static void write(const QString& path, const QByteArray& bytes);
};

}  // namespace talvoren
