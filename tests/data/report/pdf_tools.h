#pragma once

// The poppler and qpdf command-line tools, run on a written PDF: what they
// print is what a reader of the file would find. A tool that is missing or
// fails adds a test failure (scripts/setup.sh installs poppler-utils and qpdf).
// Header-only: the test glob compiles only the *_test.cpp files here.

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QSizeF>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

namespace talvoren::test {

struct PdfToolResult {
  int exitCode = -1;
  QString out;
};

// Runs the tool; a tool that does not start or does not end is a failure.
inline PdfToolResult runPdfToolRaw(const QString& tool, const QStringList& arguments) {
  QProcess p;
  p.start(tool, arguments);
  if (!p.waitForStarted(10000)) {
    ADD_FAILURE() << tool.toStdString() << " is needed for this test (scripts/setup.sh installs it)";
    return {};
  }
  if (!p.waitForFinished(60000)) {
    p.kill();
    ADD_FAILURE() << tool.toStdString() << " did not finish";
    return {};
  }
  return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, QString::fromUtf8(p.readAllStandardOutput())};
}

// The tool's standard output; an error exit is a failure too.
inline QString runPdfTool(const QString& tool, const QStringList& arguments) {
  const PdfToolResult r = runPdfToolRaw(tool, arguments);
  EXPECT_EQ(r.exitCode, 0) << tool.toStdString() << " " << arguments.join(QLatin1Char(' ')).toStdString();
  return r.out;
}

// One row of `pdffonts`.
struct PdfFontRow {
  QString name;  // the subset prefix ("ABCDEF+") removed
  QString type;  // "CID TrueType", "Type 3", ...
  bool embedded = false;
  bool unicodeMap = false;  // a ToUnicode map: copied text is the text
};

inline QList<PdfFontRow> pdfFonts(const QString& pdf) {
  // name type encoding emb sub uni object ID; the type may hold spaces, the
  // columns from "emb" on do not.
  static const QRegularExpression row(
      QStringLiteral(R"(^(\S+)\s+(.+?)\s+(\S+)\s+(yes|no)\s+(yes|no)\s+(yes|no)\s+\d+\s+\d+\s*$)"));
  QList<PdfFontRow> rows;
  const QStringList lines = runPdfTool(QStringLiteral("pdffonts"), {pdf}).split(QLatin1Char('\n'));
  for (qsizetype i = 2; i < lines.size(); ++i) {
    const QRegularExpressionMatch m = row.match(lines[i]);
    if (!m.hasMatch()) continue;
    QString name = m.captured(1);
    if (name.size() > 7 && name[6] == QLatin1Char('+')) name = name.mid(7);
    rows.append({name, m.captured(2), m.captured(4) == QLatin1String("yes"), m.captured(6) == QLatin1String("yes")});
  }
  return rows;
}

// One row of `pdfimages -list`.
struct PdfImageRow {
  int page = 0;
  QString type;  // "image", "smask", ...
  int width = 0;
  int height = 0;
  QString encoding;  // "image" (Flate), "jpeg", ...
  int xPpi = 0;  // pixels per inch as placed on the page
  int yPpi = 0;
};

inline QList<PdfImageRow> pdfImages(const QString& pdf) {
  QList<PdfImageRow> rows;
  const QStringList lines = runPdfTool(QStringLiteral("pdfimages"), {QStringLiteral("-list"), pdf}).split(QLatin1Char('\n'));
  // page num type width height color comp bpc enc interp object ID x-ppi y-ppi size ratio
  for (qsizetype i = 2; i < lines.size(); ++i) {
    const QStringList f = lines[i].split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (f.size() < 9) continue;
    rows.append({f[0].toInt(), f[2], f[3].toInt(), f[4].toInt(), f[8], f.size() > 13 ? f[12].toInt() : 0,
                 f.size() > 13 ? f[13].toInt() : 0});
  }
  return rows;
}

// The page sizes in points, from `pdfinfo`; the page count is their number.
inline QList<QSizeF> pdfPageSizes(const QString& pdf) {
  const QString info = runPdfTool(QStringLiteral("pdfinfo"), {QStringLiteral("-f"), QStringLiteral("1"),
                                                              QStringLiteral("-l"), QStringLiteral("1000"), pdf});
  static const QRegularExpression pages(QStringLiteral(R"(^Pages:\s+(\d+))"), QRegularExpression::MultilineOption);
  static const QRegularExpression size(QStringLiteral(R"(^Page\s+\d+ size:\s+([\d.]+) x ([\d.]+) pts)"),
                                       QRegularExpression::MultilineOption);
  QList<QSizeF> sizes;
  for (auto it = size.globalMatch(info); it.hasNext();) {
    const QRegularExpressionMatch m = it.next();
    sizes.append(QSizeF(m.captured(1).toDouble(), m.captured(2).toDouble()));
  }
  const QRegularExpressionMatch count = pages.match(info);
  EXPECT_TRUE(count.hasMatch()) << info.toStdString();
  EXPECT_EQ(count.captured(1).toInt(), sizes.size()) << info.toStdString();
  return sizes;
}

// The text of every page, from `pdftotext` (UTF-8).
inline QString pdfText(const QString& pdf) {
  return runPdfTool(QStringLiteral("pdftotext"), {QStringLiteral("-enc"), QStringLiteral("UTF-8"), pdf, QStringLiteral("-")});
}

// The text of page `page` (from 1) alone.
inline QString pdfPageText(const QString& pdf, int page) {
  return runPdfTool(QStringLiteral("pdftotext"), {QStringLiteral("-enc"), QStringLiteral("UTF-8"), QStringLiteral("-f"),
                                                  QString::number(page), QStringLiteral("-l"), QString::number(page), pdf,
                                                  QStringLiteral("-")});
}

// The words of `source` holding Hangul that do not come back whole from
// `extracted` (pdftotext's text): a word broken across two lines comes back
// as two pieces. Punctuation stays with its word, as it is set.
inline QStringList hangulWordsBroken(const QString& extracted, const QString& source) {
  static const QRegularExpression space(QStringLiteral("\\s+"));
  static const QRegularExpression hangul(QStringLiteral("\\p{Hangul}"));
  const QStringList tokens = extracted.split(space, Qt::SkipEmptyParts);
  QStringList broken;
  for (const QString& word : source.split(space, Qt::SkipEmptyParts))
    if (word.contains(hangul) && !tokens.contains(word)) broken << word;
  return broken;
}

// `qpdf --check` finds no damage (exit 0; 3 would be warnings).
inline bool qpdfChecks(const QString& pdf) {
  const PdfToolResult r = runPdfToolRaw(QStringLiteral("qpdf"), {QStringLiteral("--check"), pdf});
  EXPECT_EQ(r.exitCode, 0) << r.out.toStdString();
  return r.exitCode == 0;
}

// Page `page` (from 1) rendered by `pdftoppm` at `dpi`, without
// anti-aliasing so that edges land on whole pixels.
inline QImage renderPdfPage(const QString& pdf, int page, int dpi) {
  QTemporaryDir dir;
  const QString prefix = dir.filePath(QStringLiteral("page"));
  runPdfTool(QStringLiteral("pdftoppm"),
             {QStringLiteral("-r"), QString::number(dpi), QStringLiteral("-f"), QString::number(page),
              QStringLiteral("-l"), QString::number(page), QStringLiteral("-singlefile"), QStringLiteral("-png"),
              QStringLiteral("-aa"), QStringLiteral("no"), QStringLiteral("-aaVector"), QStringLiteral("no"), pdf, prefix});
  return QImage(prefix + QStringLiteral(".png")).convertToFormat(QImage::Format_RGB32);
}

// The pixels extracted from the document's images by `pdfimages -png`, in
// the order of the list.
inline QList<QImage> extractPdfImages(const QString& pdf) {
  QTemporaryDir dir;
  runPdfTool(QStringLiteral("pdfimages"), {QStringLiteral("-png"), pdf, dir.filePath(QStringLiteral("img"))});
  QList<QImage> images;
  const QStringList names = QDir(dir.path()).entryList({QStringLiteral("img-*.png")}, QDir::Files, QDir::Name);
  for (const QString& name : names) images.append(QImage(dir.filePath(name)));
  return images;
}

}  // namespace talvoren::test
