#pragma once

// The outside tools that read our office packages as their users' programs
// would: xmllint for well-formed parts, LibreOffice (headless) to lay an
// XLSX or DOCX out as PDF, and the poppler tools on the result. A tool that
// is missing, fails to start or does not finish in time adds a test failure;
// it never skips (scripts/setup.sh installs libxml2-utils, poppler-utils and
// the LibreOffice writer and calc packages).

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <ostream>
#include <vector>

// Failure messages show texts as text, not as bytes of UTF-16.
inline void PrintTo(const QString& text, std::ostream* os) { *os << '"' << text.toStdString() << '"'; }

namespace talvoren::test {

struct ToolRun {
  bool finished = false;  // started and ended within the time-out
  int exitCode = -1;  // -1 also for a crash
  QByteArray out;
  QByteArray err;
};

// Runs `tool` with `arguments`, feeding `input` on its standard input.
ToolRun runTool(const QString& tool, const QStringList& arguments, int timeoutMs = 60000,
                const QByteArray& input = {});

// What `xmllint --noout` says of the XML: empty when it is well-formed, its
// messages (or why it did not run) otherwise.
QString xmllintNoout(const QByteArray& xml);
QString xmllintNooutFile(const QString& path);

// The entries of a ZIP archive held in memory, in stored order.
struct ZipPart {
  QString name;
  QByteArray bytes;
  int method = 0;  // 0 stored, 8 deflate
};
std::vector<ZipPart> zipParts(const QByteArray& archive);
// The named entry's bytes; a missing entry is a test failure and gives none.
QByteArray zipPart(const QByteArray& archive, const QString& name);

// Converts every file to PDF with one LibreOffice run, in a profile folder
// of its own so that runs never share (or wait on) a user installation. The
// PDFs land in `outDir` under the files' base names; returns their paths in
// the order of `files`. Start-up dominates a run, so a test group converts
// all its files in one call.
QStringList convertToPdf(const QStringList& files, const QString& outDir, int timeoutMs = 300000);

// The text of each page of a PDF (pdftotext, UTF-8), in page order.
QStringList pdfPageTexts(const QString& pdf);

// A workbook as openpyxl reads it (Debian's python3-openpyxl): every
// worksheet's cells row by row (a cell without a value is the empty text),
// and the warnings openpyxl gave while loading it.
struct OpenpyxlBook {
  bool loaded = false;
  std::vector<std::vector<QString>> rows;  // of the first sheet
  QStringList warnings;
};
OpenpyxlBook openpyxlRead(const QString& xlsx);

// The body paragraphs' texts of a DOCX as python-docx reads them (Debian's
// python3-docx): a line break in a paragraph is "\n".
QStringList pythonDocxParagraphs(const QString& docx);

// The paragraphs' texts of an HWPX section part, as a strict XML parser
// (Python's expat) reads them: each paragraph's text runs joined.
QStringList hwpxParagraphs(const QByteArray& sectionXml);

}  // namespace talvoren::test
