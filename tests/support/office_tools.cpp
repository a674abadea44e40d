/*
 * Runs external programs on files the code under test produced, so they are checked by independent
 * tools. xmllint checks well-formedness, soffice converts to PDF, pdftotext extracts page text,
 * and /usr/bin/python3 reads contents back with openpyxl, python-docx or ElementTree. Every run
 * goes through runTool, which feeds optional standard input, waits under a time-out and collects
 * the exit code and output. Problems become non-fatal gtest failures, so each helper still returns
 * what it got and the test goes on. Zip archives are written to a temporary file for ZipReader to
 * open.
 */
#include "support/office_tools.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QUrl>

#include "core/zip_archive.h"
#include "support/test_support.h"

namespace talvoren::test {

// A tool that cannot start within 10 s, or does not finish within timeoutMs, is a test failure;
// run then returns without finished set. Exit code and output are filled in only for a finished
// run.
ToolRun runTool(const QString& tool, const QStringList& arguments, int timeoutMs, const QByteArray& input) {
  ToolRun run;
  QProcess p;
  p.start(tool, arguments);
  if (!p.waitForStarted(10000)) {
    ADD_FAILURE() << tool.toStdString() << " is needed for this test (scripts/setup.sh installs it)";
    return run;
  }
  if (!input.isEmpty()) p.write(input);
  // Closed even when there is no input, so a tool reading "-" sees the end of its standard input
  // instead of waiting.
  p.closeWriteChannel();
  if (!p.waitForFinished(timeoutMs)) {
    // Killed and then waited for up to 5 s, so the process has ended before p is destroyed.
    p.kill();
    p.waitForFinished(5000);
    ADD_FAILURE() << tool.toStdString() << " did not finish within " << timeoutMs << " ms";
    return run;
  }
  run.finished = true;
  // -1 marks a crash, where exitCode() carries no meaning.
  run.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
  run.out = p.readAllStandardOutput();
  run.err = p.readAllStandardError();
  return run;
}

namespace {

// An empty string means xmllint accepted the document. Otherwise it returns xmllint's messages,
// standard error first, or just the exit code when it printed nothing.
QString xmllintVerdict(const ToolRun& run) {
  if (!run.finished) return QStringLiteral("xmllint did not run");
  if (run.exitCode == 0) return QString();
  const QString messages = QString::fromUtf8(run.err + run.out).trimmed();
  return messages.isEmpty() ? QStringLiteral("xmllint exit %1").arg(run.exitCode) : messages;
}

}  // namespace

QString xmllintNoout(const QByteArray& xml) {
  // An empty standard input would only say "Document is empty" later; an
  // empty part is ill-formed anyway, so let xmllint say so.
  if (xml.isEmpty()) return QStringLiteral("empty document");
  // "-" makes xmllint read the document from standard input, with a 60 s limit.
  return xmllintVerdict(runTool(QStringLiteral("xmllint"), {QStringLiteral("--noout"), QStringLiteral("-")}, 60000, xml));
}

QString xmllintNooutFile(const QString& path) {
  return xmllintVerdict(runTool(QStringLiteral("xmllint"), {QStringLiteral("--noout"), path}));
}

std::vector<ZipPart> zipParts(const QByteArray& archive) {
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("archive.zip"));
  // ZipReader opens a path, so the bytes go to a file in a temporary directory that is removed on
  // return.
  writeAll(path, archive);
  ZipReader reader(path);
  std::vector<ZipPart> parts;
  for (const ZipEntry& e : reader.entries()) {
    parts.push_back({e.name, reader.read(e, qint64(1) << 30), e.method});
  }
  return parts;
}

QByteArray zipPart(const QByteArray& archive, const QString& name) {
  // Every entry is read even when the wanted one comes first; with duplicate names the first one
  // wins.
  for (const ZipPart& part : zipParts(archive)) {
    if (part.name == name) return part.bytes;
  }
  // A missing entry is a test failure and yields an empty array, the same result as an empty
  // entry.
  ADD_FAILURE() << "no entry " << name.toStdString() << " in the archive";
  return {};
}

QStringList convertToPdf(const QStringList& files, const QString& outDir, int timeoutMs) {
  // A fresh user profile per call, given as a file URL, so this conversion shares no settings or
  // locks with another soffice run.
  QTemporaryDir profile;
  QStringList arguments{
      QStringLiteral("-env:UserInstallation=") + QUrl::fromLocalFile(profile.path()).toString(),
      QStringLiteral("--headless"),
      QStringLiteral("--norestore"),
      QStringLiteral("--nolockcheck"),
      QStringLiteral("--convert-to"),
      QStringLiteral("pdf"),
      QStringLiteral("--outdir"),
      outDir,
  };
  arguments += files;
  const ToolRun run = runTool(QStringLiteral("soffice"), arguments, timeoutMs);
  EXPECT_TRUE(run.finished && run.exitCode == 0)
      << "soffice exit " << run.exitCode << ": " << run.err.toStdString();
  QStringList pdfs;
  for (const QString& file : files) {
    // The name keeps every dot but the last, so "report.v2.docx" becomes "report.v2.pdf". The path
    // is listed even when it is missing, so the result has one entry per input, in input order.
    const QString pdf = QDir(outDir).filePath(QFileInfo(file).completeBaseName() + QStringLiteral(".pdf"));
    EXPECT_TRUE(QFileInfo::exists(pdf)) << "LibreOffice made no " << pdf.toStdString() << "\n"
                                        << run.out.toStdString() << run.err.toStdString();
    pdfs.append(pdf);
  }
  return pdfs;
}

QStringList pdfPageTexts(const QString& pdf) {
  const ToolRun run = runTool(QStringLiteral("pdftotext"),
                              {QStringLiteral("-enc"), QStringLiteral("UTF-8"), pdf, QStringLiteral("-")});
  EXPECT_EQ(run.exitCode, 0) << "pdftotext " << pdf.toStdString() << ": " << run.err.toStdString();
  // pdftotext ends every page with a form feed.
  QStringList pages = QString::fromUtf8(run.out).split(QLatin1Char('\f'));
  // Drops the empty piece after the last form feed: "a\fb\f" splits into "a", "b" and "" and ends
  // as two pages. Empty output gives no pages.
  if (!pages.isEmpty() && pages.last().isEmpty()) pages.removeLast();
  return pages;
}

namespace {

// Debian's own interpreter: python3-openpyxl and python3-docx are installed
// for it (scripts/setup.sh), whatever other python3 comes first on the path.
const QString kPython = QStringLiteral("/usr/bin/python3");

// The JSON the script printed; a failure of the script is a test failure.
QJsonDocument pythonJson(const char* script, const QString& file) {
  // The script is passed with -c and the file becomes its sys.argv[1]. On failure the document may
  // be null, so callers get an empty object or array.
  const ToolRun run = runTool(kPython, {QStringLiteral("-c"), QString::fromUtf8(script), file});
  EXPECT_TRUE(run.finished);
  EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
  QJsonParseError error;
  const QJsonDocument json = QJsonDocument::fromJson(run.out, &error);
  EXPECT_EQ(error.error, QJsonParseError::NoError) << run.out.toStdString() << run.err.toStdString();
  return json;
}

}  // namespace

OpenpyxlBook openpyxlRead(const QString& xlsx) {
  static const char* script = R"(
import json, sys, warnings
import openpyxl
with warnings.catch_warnings(record=True) as caught:
    warnings.simplefilter("always")
    book = openpyxl.load_workbook(sys.argv[1])
sheet = book.worksheets[0]
rows = [["" if c.value is None else str(c.value) for c in row] for row in sheet.iter_rows()]
print(json.dumps({"rows": rows, "warnings": [str(w.message) for w in caught]}))
)";
  OpenpyxlBook book;
  const QJsonObject json = pythonJson(script, xlsx).object();
  // loaded is true only when the script printed a "rows" key. Only the first worksheet is read;
  // empty cells come back as "" and every other value as its Python str().
  book.loaded = json.contains(QLatin1String("rows"));
  for (const QJsonValue& row : json.value(QLatin1String("rows")).toArray()) {
    std::vector<QString> cells;
    for (const QJsonValue& cell : row.toArray()) cells.push_back(cell.toString());
    book.rows.push_back(std::move(cells));
  }
  for (const QJsonValue& w : json.value(QLatin1String("warnings")).toArray()) book.warnings << w.toString();
  return book;
}

QStringList pythonDocxParagraphs(const QString& docx) {
  static const char* script = R"(
import json, sys
import docx
print(json.dumps([p.text for p in docx.Document(sys.argv[1]).paragraphs]))
)";
  QStringList paragraphs;
  for (const QJsonValue& p : pythonJson(script, docx).array()) paragraphs << p.toString();
  return paragraphs;
}

// The XML goes to a temporary file for the script. Each hp:p gives the joined text of all hp:t
// under it; since iter reaches all descendants, a nested paragraph counts in the outer one and is
// listed again on its own.
QStringList hwpxParagraphs(const QByteArray& sectionXml) {
  static const char* script = R"(
import json, sys
import xml.etree.ElementTree as ET
hp = "{http://www.hancom.co.kr/hwpml/2011/paragraph}"
root = ET.parse(sys.argv[1]).getroot()
print(json.dumps(["".join(t.text or "" for t in p.iter(hp + "t")) for p in root.iter(hp + "p")]))
)";
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("section.xml"));
  writeAll(path, sectionXml);
  QStringList paragraphs;
  for (const QJsonValue& p : pythonJson(script, path).array()) paragraphs << p.toString();
  return paragraphs;
}

}  // namespace talvoren::test
