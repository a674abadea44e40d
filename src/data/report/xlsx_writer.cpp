/*
 * Writes a minimal single-sheet XLSX package in memory: fixed content-type, relationship, workbook
 * and style parts plus one worksheet built from the caller's rows, all deflated into one zip.
 * Every cell is an inline string, so no shared-strings part is needed. The first row takes the
 * bold, top-aligned style and the other rows the wrapped, top-aligned style. A row with a cell
 * longer than kMaxCellUnits is spread over continuation rows by cellPieces, and columnLetters
 * makes the cell references.
 */
#include "data/report/xlsx_writer.h"

#include <QChar>

#include <algorithm>
#include <cmath>

#include "core/zip_archive.h"
#include "data/report/xml_text.h"

namespace talvoren {

namespace {

const QLatin1String kXmlDeclaration("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n");
const QLatin1String kMainNs("http://schemas.openxmlformats.org/spreadsheetml/2006/main");

// Every caller-supplied text, the sheet name and each cell, passes through here before it enters
// the XML.
QString esc(const QString& text) { return xmlText(text, true); }

// A width with at least one fractional digit, as spreadsheet programs write
// them (22.0, 78.0, 12.5).
QString widthText(double width) {
  // Prints six decimals and then strips trailing zeros, restoring one digit after a bare point: 22
  // gives "22.000000", then "22.", then "22.0"; 12.5 gives "12.5".
  QString text = QString::number(width, 'f', 6);
  while (text.endsWith(QLatin1Char('0'))) text.chop(1);
  if (text.endsWith(QLatin1Char('.'))) text += QLatin1Char('0');
  return text;
}

QString contentTypes() {
  return kXmlDeclaration +
         QLatin1String(
             "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
             "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
             "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
             "<Override PartName=\"/xl/workbook.xml\" "
             "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml\"/>"
             "<Override PartName=\"/xl/worksheets/sheet1.xml\" "
             "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml\"/>"
             "<Override PartName=\"/xl/styles.xml\" "
             "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml\"/>"
             "</Types>");
}

QString packageRels() {
  return kXmlDeclaration +
         QLatin1String(
             "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
             "<Relationship Id=\"rId1\" "
             "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument\" "
             "Target=\"xl/workbook.xml\"/>"
             "</Relationships>");
}

// The sheet's r:id must match rId1 in workbookRels, which points at sheet1.xml.
QString workbook(const QString& sheetName) {
  return kXmlDeclaration + QLatin1String("<workbook xmlns=\"") + kMainNs +
         QLatin1String("\" xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\">"
                       "<sheets><sheet name=\"") +
         esc(sheetName) + QLatin1String("\" sheetId=\"1\" r:id=\"rId1\"/></sheets></workbook>");
}

// rId1 is the id that workbook() gives its one sheet, and rId2 links the styles part.
QString workbookRels() {
  return kXmlDeclaration +
         QLatin1String(
             "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
             "<Relationship Id=\"rId1\" "
             "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet\" "
             "Target=\"worksheets/sheet1.xml\"/>"
             "<Relationship Id=\"rId2\" "
             "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles\" "
             "Target=\"styles.xml\"/>"
             "</Relationships>");
}

// The order of cellXfs is an index the sheet relies on: s="1" is the bold, top-aligned header
// style and s="2" the wrapped, top-aligned body style, while style 0 stays the default.
QString styles() {
  return kXmlDeclaration + QLatin1String("<styleSheet xmlns=\"") + kMainNs +
         QLatin1String(
             "\">"
             "<fonts count=\"2\">"
             "<font><sz val=\"11\"/><name val=\"Calibri\"/></font>"
             "<font><b/><sz val=\"11\"/><name val=\"Calibri\"/></font>"
             "</fonts>"
             "<fills count=\"1\"><fill><patternFill patternType=\"none\"/></fill></fills>"
             "<borders count=\"1\"><border/></borders>"
             "<cellStyleXfs count=\"1\"><xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\"/></cellStyleXfs>"
             "<cellXfs count=\"3\">"
             "<xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\"/>"
             "<xf numFmtId=\"0\" fontId=\"1\" fillId=\"0\" borderId=\"0\" xfId=\"0\" applyFont=\"1\" "
             "applyAlignment=\"1\"><alignment vertical=\"top\"/></xf>"
             "<xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\" applyAlignment=\"1\">"
             "<alignment vertical=\"top\" wrapText=\"1\"/></xf>"
             "</cellXfs>"
             // The default "Normal" style over the one style xf: without it
             // spreadsheet programs (openpyxl among them) find no default
             // style and put one of their own in.
             "<cellStyles count=\"1\"><cellStyle name=\"Normal\" xfId=\"0\" builtinId=\"0\"/></cellStyles>"
             "</styleSheet>");
}

// Each cell reference is the column letters followed by the row number, so column index 1 of row 4
// is B4. xml:space="preserve" keeps the text's leading and trailing spaces.
void appendRow(QString& out, int rowNumber, const QStringList& cells, bool header) {
  const QString number = QString::number(rowNumber);
  out += QLatin1String("<row r=\"") + number + QLatin1String("\">");
  for (int col = 0; col < cells.size(); ++col) {
    out += QLatin1String("<c r=\"") + XlsxWriter::columnLetters(col) + number +
           (header ? QLatin1String("\" s=\"1\"") : QLatin1String("\" s=\"2\"")) +
           QLatin1String(" t=\"inlineStr\"><is><t xml:space=\"preserve\">") + esc(cells[col]) +
           QLatin1String("</t></is></c>");
  }
  out += QLatin1String("</row>");
}

QString sheet(const std::vector<double>& widths, const std::vector<QStringList>& rows) {
  QString out = kXmlDeclaration + QLatin1String("<worksheet xmlns=\"") + kMainNs + QLatin1String("\">");
  // Without widths no cols element is written and the columns keep their default widths; otherwise
  // each width sets exactly one column, starting at column 1.
  if (!widths.empty()) {
    out += QLatin1String("<cols>");
    for (size_t i = 0; i < widths.size(); ++i) {
      const QString n = QString::number(i + 1);
      out += QLatin1String("<col min=\"") + n + QLatin1String("\" max=\"") + n + QLatin1String("\" width=\"") +
             widthText(widths[i]) + QLatin1String("\" customWidth=\"1\"/>");
    }
    out += QLatin1String("</cols>");
  }
  out += QLatin1String("<sheetData>");
  // Counts written sheet rows rather than input rows, since a split input row takes several sheet
  // rows; numbering starts at 1.
  int rowNumber = 0;
  for (size_t r = 0; r < rows.size(); ++r) {
    const QStringList& cells = rows[r];
    // The header flag follows the input row, so a split header keeps the header style in every
    // continuation row.
    const bool header = r == 0;
    const bool fits = std::all_of(cells.begin(), cells.end(),
                                  [](const QString& c) { return c.size() <= XlsxWriter::kMaxCellUnits; });
    if (fits) {
      appendRow(out, ++rowNumber, cells, header);
      continue;
    }
    // A text too long for one cell runs on over as many rows as its longest
    // cell needs; a cell that fits stands again in each of them, so that the
    // continuation rows still sort and filter with their row.
    std::vector<QStringList> pieces;
    // The row count is the largest piece count among the cells. For example, cells split into 1, 1
    // and 3 pieces give three rows: the first two cells repeat in each row, and the third cell
    // gives one piece per row.
    qsizetype lines = 1;
    for (const QString& cell : cells) {
      pieces.push_back(XlsxWriter::cellPieces(cell));
      lines = std::max(lines, pieces.back().size());
    }
    for (qsizetype line = 0; line < lines; ++line) {
      QStringList row;
      for (qsizetype c = 0; c < cells.size(); ++c) {
        const QStringList& p = pieces[size_t(c)];
        if (p.size() == 1) {
          row.append(p[0]);
        } else {
          // A cell split into fewer pieces than the row count is left empty in the extra rows
          // instead of repeating.
          row.append(line < p.size() ? p[line] : QString());
        }
      }
      appendRow(out, ++rowNumber, row, header);
    }
  }
  out += QLatin1String("</sheetData></worksheet>");
  return out;
}

}  // namespace

QString XlsxWriter::columnLetters(int index) {
  QString letters;
  // Bijective base 26 over index + 1: index 0 is "A" and 25 is "Z". Index 26 gives n = 27, whose
  // last letter is A; then n = 1 gives another A, so the result is "AA".
  for (int n = index + 1; n > 0; n = (n - 1) / 26) letters.prepend(QChar(u'A' + (n - 1) % 26));
  return letters;
}

QStringList XlsxWriter::cellPieces(const QString& text, qsizetype maxUnits) {
  // A limit below 2 returns the text whole: with a limit of 1, the surrogate step below could take
  // zero units and never advance. A text within the limit comes back as its only piece.
  if (text.size() <= maxUnits || maxUnits < 2) return {text};
  QStringList pieces;
  qsizetype at = 0;
  while (at < text.size()) {
    qsizetype take = std::min(maxUnits, text.size() - at);
    const qsizetype end = at + take;
    // Backs off one unit when the cut would split a surrogate pair. For example, with a limit of 4
    // over "abc" plus an emoji of two units plus "d", the cut at 4 falls inside the pair, so the
    // first piece is "abc" and the next one starts with the whole emoji.
    if (end < text.size() && text.at(end - 1).isHighSurrogate() && text.at(end).isLowSurrogate()) --take;
    pieces.append(text.mid(at, take));
    at += take;
  }
  return pieces;
}

QByteArray XlsxWriter::build(const std::vector<double>& widths, const std::vector<QStringList>& rows,
                             const QString& sheetName) {
  // One compression setting is shared by all six parts.
  const ZipCompression deflate = ZipCompression::deflate(1);
  ZipWriter zip = ZipWriter::inMemory();
  zip.addBytes(QStringLiteral("[Content_Types].xml"), contentTypes().toUtf8(), deflate);
  zip.addBytes(QStringLiteral("_rels/.rels"), packageRels().toUtf8(), deflate);
  zip.addBytes(QStringLiteral("xl/workbook.xml"), workbook(sheetName).toUtf8(), deflate);
  zip.addBytes(QStringLiteral("xl/_rels/workbook.xml.rels"), workbookRels().toUtf8(), deflate);
  zip.addBytes(QStringLiteral("xl/styles.xml"), styles().toUtf8(), deflate);
  // The worksheet is assembled last, from the caller's widths and rows; the five parts before it
  // are fixed apart from the escaped sheet name.
  zip.addBytes(QStringLiteral("xl/worksheets/sheet1.xml"), sheet(widths, rows).toUtf8(), deflate);
  return zip.commitToBytes();
}

}  // namespace talvoren
