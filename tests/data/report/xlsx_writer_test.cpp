/*
 * Tests the spreadsheet writers by unzipping what they produce and reading sheet1.xml back with
 * QXmlStreamReader into plain Sheet, SheetRow and SheetCell values. XlsxWriter is checked first:
 * the zip parts and their order, cell references and styles, column widths, escaping and dropping
 * of characters XML cannot hold, and the splitting of text longer than a cell allows into
 * continuation rows. XlsxReportWriter is checked next, through small Block builders: each report
 * block kind is flattened to group/field/content rows, and the expected rows are compared with
 * both rows() and the written sheet. The last tests hand the files to openpyxl and LibreOffice
 * through test-support helpers, checking warnings, cell values and the text printed to PDF.
 */
#include "data/report/xlsx_writer.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>
#include <QXmlStreamReader>

#include "data/report/xlsx_report_writer.h"
#include "support/office_tools.h"
#include "support/test_support.h"

namespace talvoren {
namespace {

// The only worksheet part. readSheet and the well-formedness checks read it by this name.
const QString kSheetPart = QStringLiteral("xl/worksheets/sheet1.xml");

// One <c> element: ref, style and type come from its r, s and t attributes, and text from its <t>
// child.
struct SheetCell {
  QString ref;
  QString style;
  QString type;
  QString text;
  bool preserve = false;  // xml:space="preserve" on the text
};

struct SheetRow {
  QString number;
  std::vector<SheetCell> cells;
};

// children holds only the worksheet's direct children (depth 2), so their order can be checked.
// cols and rows collect every <col> and <row> found.
struct Sheet {
  QStringList children;  // the worksheet's child elements, in order
  std::vector<QXmlStreamAttributes> cols;
  std::vector<SheetRow> rows;
};

// Depth counts open elements: 1 is the worksheet root and 2 its children. Each <c> is appended to
// the last <row> seen and each <t> fills the last cell, matching the nesting the writer emits.
Sheet readSheet(const QByteArray& xlsx) {
  Sheet sheet;
  QXmlStreamReader xml(test::zipPart(xlsx, kSheetPart));
  int depth = 0;
  while (!xml.atEnd()) {
    const QXmlStreamReader::TokenType token = xml.readNext();
    if (token == QXmlStreamReader::EndElement) --depth;
    if (token != QXmlStreamReader::StartElement) continue;
    ++depth;
    const QStringView name = xml.name();
    const QXmlStreamAttributes a = xml.attributes();
    if (depth == 2) sheet.children.append(name.toString());
    if (name == u"col") {
      sheet.cols.push_back(a);
    } else if (name == u"row") {
      sheet.rows.push_back({a.value(QStringLiteral("r")).toString(), {}});
    } else if (name == u"c") {
      sheet.rows.back().cells.push_back(
          {a.value(QStringLiteral("r")).toString(), a.value(QStringLiteral("s")).toString(), a.value(QStringLiteral("t")).toString(), {}, false});
    } else if (name == u"t") {
      SheetCell& cell = sheet.rows.back().cells.back();
      // xml:space is looked up by the XML namespace URI, not by its prefix.
      cell.preserve = a.value(QStringLiteral("http://www.w3.org/XML/1998/namespace"), QStringLiteral("space")) ==
                      u"preserve";
      // readElementText consumes the closing </t>, so the loop never sees that EndElement. The
      // manual decrement keeps the depth balanced.
      cell.text = xml.readElementText();
      --depth;
    }
  }
  // A parse error is reported as a test failure, and whatever was read before it is still
  // returned.
  EXPECT_FALSE(xml.hasError()) << xml.errorString().toStdString();
  return sheet;
}

QStringList texts(const SheetRow& row) {
  QStringList out;
  for (const SheetCell& c : row.cells) out.append(c.text);
  return out;
}

// One list of cell texts per row, in the same shape as the expected-row tables used below.
std::vector<QStringList> allTexts(const Sheet& sheet) {
  std::vector<QStringList> out;
  for (const SheetRow& row : sheet.rows) out.push_back(texts(row));
  return out;
}

// --- the package --------------------------------------------------------

TEST(XlsxWriterPackage, SixWellFormedDeflatedPartsInOrder) {
  // The sheet name mixes &, <, > and quotes with non-ASCII text, so it has to be escaped in
  // workbook.xml and still read back unchanged.
  const QByteArray xlsx = XlsxWriter::build({22.0, 78.0}, {{QStringLiteral("A"), QStringLiteral("B")}},
                                            QStringLiteral("R&D <\"시트\">"));
  const std::vector<test::ZipPart> parts = test::zipParts(xlsx);
  QStringList names;
  for (const test::ZipPart& part : parts) {
    names.append(part.name);
    // Compression method 8 is deflate. Each part must also start with the same XML declaration and
    // pass xmllint with no output.
    EXPECT_EQ(part.method, 8) << part.name.toStdString();
    EXPECT_TRUE(part.bytes.startsWith("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>"))
        << part.name.toStdString();
    EXPECT_EQ(test::xmllintNoout(part.bytes), QString()) << part.name.toStdString();
  }
  // The exact part names and their order in the archive.
  EXPECT_EQ(names, (QStringList{QStringLiteral("[Content_Types].xml"), QStringLiteral("_rels/.rels"),
                                QStringLiteral("xl/workbook.xml"), QStringLiteral("xl/_rels/workbook.xml.rels"),
                                QStringLiteral("xl/styles.xml"), kSheetPart}));

  // The sheet's name reads back as given, escaped on the way.
  QXmlStreamReader workbook(test::zipPart(xlsx, QStringLiteral("xl/workbook.xml")));
  QString sheetName;
  // Any later <sheet> element would overwrite the name. The writer emits exactly one.
  while (!workbook.atEnd()) {
    if (workbook.readNext() == QXmlStreamReader::StartElement && workbook.name() == u"sheet") {
      sheetName = workbook.attributes().value(QStringLiteral("name")).toString();
    }
  }
  EXPECT_EQ(sheetName, QStringLiteral("R&D <\"시트\">"));
}

// Rows shorter than the header emit only the cells they have, so row 2 stops at B2 and row 3 at
// A3.
TEST(XlsxWriterSheet, HeaderStyledFirstRowAndInlineStringsBelow) {
  const Sheet sheet = readSheet(XlsxWriter::build(
      {22.0, 22.0, 78.0},
      {{QStringLiteral("구분"), QStringLiteral("항목"), QStringLiteral("내용")},
       {QStringLiteral("a"), QStringLiteral("  lead and trail  ")},
       {QStringLiteral("x")}},
      QStringLiteral("s")));
  // cols must come before sheetData, and nothing else may appear at that level.
  EXPECT_EQ(sheet.children, (QStringList{QStringLiteral("cols"), QStringLiteral("sheetData")}));
  ASSERT_EQ(sheet.cols.size(), 3u);
  const QStringList widths{QStringLiteral("22.0"), QStringLiteral("22.0"), QStringLiteral("78.0")};
  for (size_t i = 0; i < 3; ++i) {
    // Each <col> covers exactly one column (min equal to max, counting from 1) and marks its width
    // as custom.
    EXPECT_EQ(sheet.cols[i].value(QStringLiteral("min")).toString(), QString::number(i + 1));
    EXPECT_EQ(sheet.cols[i].value(QStringLiteral("max")).toString(), QString::number(i + 1));
    EXPECT_EQ(sheet.cols[i].value(QStringLiteral("width")).toString(), widths[qsizetype(i)]);
    EXPECT_EQ(sheet.cols[i].value(QStringLiteral("customWidth")).toString(), QStringLiteral("1"));
  }
  ASSERT_EQ(sheet.rows.size(), 3u);
  EXPECT_EQ(sheet.rows[0].number, QStringLiteral("1"));
  EXPECT_EQ(sheet.rows[2].number, QStringLiteral("3"));
  const std::vector<std::vector<QString>> refs = {{"A1", "B1", "C1"}, {"A2", "B2"}, {"A3"}};
  for (size_t r = 0; r < 3; ++r) {
    ASSERT_EQ(sheet.rows[r].cells.size(), refs[r].size());
    for (size_t c = 0; c < refs[r].size(); ++c) {
      const SheetCell& cell = sheet.rows[r].cells[c];
      EXPECT_EQ(cell.ref, refs[r][c]);
      // Style 1 applies to every header cell and style 2 to every body cell. All cells are inline
      // strings with xml:space="preserve", which is why the leading and trailing spaces below
      // survive.
      EXPECT_EQ(cell.style, r == 0 ? QStringLiteral("1") : QStringLiteral("2"));
      EXPECT_EQ(cell.type, QStringLiteral("inlineStr"));
      EXPECT_TRUE(cell.preserve);
    }
  }
  EXPECT_EQ(sheet.rows[1].cells[1].text, QStringLiteral("  lead and trail  "));
}

// Widths keep at least one fractional digit: 9.0 stays "9.0", and 0.25 keeps both digits rather
// than being rounded to one.
TEST(XlsxWriterSheet, WidthsKeepAFractionalDigit) {
  const Sheet sheet = readSheet(XlsxWriter::build({12.5, 9.0, 0.25, 100.0}, {{QStringLiteral("h")}}, QStringLiteral("s")));
  QStringList widths;
  for (const QXmlStreamAttributes& a : sheet.cols) widths.append(a.value(QStringLiteral("width")).toString());
  EXPECT_EQ(widths, (QStringList{QStringLiteral("12.5"), QStringLiteral("9.0"), QStringLiteral("0.25"),
                                 QStringLiteral("100.0")}));
}

// With no widths, the <cols> element is left out entirely, and a sheet holding only its header row
// is still well-formed.
TEST(XlsxWriterSheet, NoWidthsNoColsAndAHeaderAloneIsASheet) {
  const QByteArray xlsx = XlsxWriter::build({}, {{QStringLiteral("Group"), QStringLiteral("Field")}}, QStringLiteral("s"));
  const Sheet sheet = readSheet(xlsx);
  EXPECT_EQ(sheet.children, QStringList{QStringLiteral("sheetData")});
  ASSERT_EQ(sheet.rows.size(), 1u);
  EXPECT_EQ(texts(sheet.rows[0]), (QStringList{QStringLiteral("Group"), QStringLiteral("Field")}));
  EXPECT_EQ(test::xmllintNoout(test::zipPart(xlsx, kSheetPart)), QString());
}

// Bijective base 26 has no zero digit. Index 25 is Z, and index 26 becomes AA instead of a "BA"
// with a zero. 701 is the last two-letter column (ZZ), and 16383 gives XFD.
TEST(XlsxWriterSheet, ColumnLettersAreBijectiveBase26) {
  const std::vector<std::pair<int, const char*>> cases = {
      {0, "A"}, {1, "B"}, {25, "Z"}, {26, "AA"}, {27, "AB"}, {29, "AD"}, {51, "AZ"}, {52, "BA"},
      {701, "ZZ"}, {702, "AAA"}, {703, "AAB"}, {16383, "XFD"}};
  for (const auto& [index, letters] : cases) EXPECT_EQ(XlsxWriter::columnLetters(index), QLatin1String(letters)) << index;

  QStringList thirty;
  for (int i = 0; i < 30; ++i) thirty.append(QString::number(i + 1));
  // With 30 columns, cell index 26 of the second row is AA2 and holds the 27th value "27". Index
  // 29 is AD2.
  const Sheet sheet = readSheet(XlsxWriter::build({}, {thirty, thirty}, QStringLiteral("s")));
  ASSERT_EQ(sheet.rows[1].cells.size(), 30u);
  EXPECT_EQ(sheet.rows[1].cells[26].ref, QStringLiteral("AA2"));
  EXPECT_EQ(sheet.rows[1].cells[26].text, QStringLiteral("27"));
  EXPECT_EQ(sheet.rows[1].cells[29].ref, QStringLiteral("AD2"));
}

TEST(XlsxWriterSheet, TextIsEscapedAndForbiddenCharactersDropped) {
  // The text "&lt;" must come back literally, so its & is escaped again to &amp;lt;. The
  // apostrophe and the newline are written unescaped.
  const QString specials = QStringLiteral("a & b < c > d \"q\" it's &lt;\nnext line");
  // Vertical tab, 0x01, U+FFFF and a lone surrogate are all characters XML 1.0 cannot hold. They
  // are dropped, leaving "verticaltab".
  QString control = QStringLiteral("vertical");
  control += QChar(0x0B);
  control += QStringLiteral("tab");
  control += QChar(0x01);
  control += QChar(0xFFFF);
  control += QChar(0xD800);  // lone
  const QByteArray xlsx = XlsxWriter::build({}, {{specials, control}}, QStringLiteral("s"));
  const QByteArray part = test::zipPart(xlsx, kSheetPart);
  EXPECT_EQ(test::xmllintNoout(part), QString());
  EXPECT_TRUE(part.contains("a &amp; b &lt; c &gt; d &quot;q&quot; it's &amp;lt;\nnext line")) << part.toStdString();
  const Sheet sheet = readSheet(xlsx);
  EXPECT_EQ(sheet.rows[0].cells[0].text, specials);
  EXPECT_EQ(sheet.rows[0].cells[1].text, QStringLiteral("verticaltab"));
}

// --- cells longer than a spreadsheet takes -----------------------------

TEST(XlsxWriterLongCells, ALongTextGoesOnOverRowsWithTheOtherCellsRepeated) {
  // One emoji outside the BMP: two UTF-16 units, a surrogate pair.
  const QString pair = QString::fromUcs4(U"\U0001F600");
  // A pair straddles the first cut at 32,767 units; 100,002 units in all.
  QString longText = QString(32766, QLatin1Char('a')) + pair;
  while (longText.size() < 100000) longText += QStringLiteral("가나다라마바사 ") + pair;
  // Truncating can leave half of a pair at the end. Chopping it keeps the input valid, so it can
  // be compared with the joined pieces.
  longText.truncate(100000);
  if (longText.back().isHighSurrogate()) longText.chop(1);
  const Sheet sheet = readSheet(XlsxWriter::build(
      {}, {{QStringLiteral("H1"), QStringLiteral("H2"), QStringLiteral("H3")},
           {QStringLiteral("group"), QStringLiteral("field"), longText},
           {QStringLiteral("after"), QStringLiteral("row"), QStringLiteral("x")}},
      QStringLiteral("s")));
  // About 100,000 units in pieces of at most kMaxCellUnits (three pieces hold 98,301 units) needs
  // four pieces. The following input row is pushed down to row 6.
  ASSERT_EQ(sheet.rows.size(), 6u);  // header, four pieces, the next row
  QString joined;
  for (size_t r = 1; r <= 4; ++r) {
    const SheetRow& row = sheet.rows[r];
    EXPECT_EQ(row.number, QString::number(r + 1));
    ASSERT_EQ(row.cells.size(), 3u);
    // Every continuation row repeats the row's other cells, so each piece keeps its group and
    // field.
    EXPECT_EQ(row.cells[0].text, QStringLiteral("group"));
    EXPECT_EQ(row.cells[1].text, QStringLiteral("field"));
    EXPECT_EQ(row.cells[2].ref, QStringLiteral("C%1").arg(r + 1));
    EXPECT_EQ(row.cells[2].style, QStringLiteral("2"));
    const QString& piece = row.cells[2].text;
    EXPECT_LE(piece.size(), XlsxWriter::kMaxCellUnits);
    // No piece starts or ends inside a surrogate pair. The first piece stops at 32,766 units so
    // the pair starts the second piece.
    EXPECT_FALSE(piece.front().isLowSurrogate()) << r;
    EXPECT_FALSE(piece.back().isHighSurrogate()) << r;
    joined += piece;
  }
  EXPECT_EQ(sheet.rows[1].cells[2].text.size(), 32766);  // cut before the pair
  EXPECT_EQ(joined, longText);
  EXPECT_EQ(texts(sheet.rows[5]), (QStringList{QStringLiteral("after"), QStringLiteral("row"), QStringLiteral("x")}));
  EXPECT_EQ(sheet.rows[5].number, QStringLiteral("6"));
}

// a (40,000 units) needs two pieces and b (70,000) needs three, because two pieces hold 65,534
// units. The row runs to three sheet rows, and a's cell in the third row is empty.
TEST(XlsxWriterLongCells, TwoLongCellsRunSideBySide) {
  const QString a(40000, QLatin1Char('a'));
  const QString b(70000, QLatin1Char('b'));
  const Sheet sheet = readSheet(XlsxWriter::build({}, {{QStringLiteral("h")}, {QStringLiteral("k"), a, b}}, QStringLiteral("s")));
  ASSERT_EQ(sheet.rows.size(), 4u);  // b needs three pieces
  QString joinedA;
  QString joinedB;
  for (size_t r = 1; r < 4; ++r) {
    EXPECT_EQ(sheet.rows[r].cells[0].text, QStringLiteral("k"));
    joinedA += sheet.rows[r].cells[1].text;
    joinedB += sheet.rows[r].cells[2].text;
  }
  EXPECT_EQ(joinedA, a);
  EXPECT_EQ(joinedB, b);
  EXPECT_TRUE(sheet.rows[3].cells[1].text.isEmpty());
}

// A text of exactly kMaxCellUnits is not split. Splitting starts only above the limit.
TEST(XlsxWriterLongCells, TextAtTheLimitStaysInOneCell) {
  const QString exact(XlsxWriter::kMaxCellUnits, QLatin1Char('z'));
  const Sheet sheet = readSheet(XlsxWriter::build({}, {{QStringLiteral("h")}, {exact}}, QStringLiteral("s")));
  ASSERT_EQ(sheet.rows.size(), 2u);
  EXPECT_EQ(sheet.rows[1].cells[0].text, exact);
}

// --- the report sheet ---------------------------------------------------

Block make(BlockKind kind, std::optional<QString> text = std::nullopt) {
  Block b;
  b.kind = kind;
  b.text = std::move(text);
  return b;
}

// The subtitle, eyebrow and tags are filled in but never appear in the expected rows. Only the
// title and items reach the sheet.
Block coverBlock(std::optional<QString> title, std::vector<KeyValue> items) {
  Block b = make(BlockKind::cover);
  b.title = std::move(title);
  b.subtitle = QStringLiteral("김*수");
  b.eyebrow = QStringLiteral("Talvoren · 상담 종합 리포트");
  b.tags = {QStringLiteral("불안")};
  b.items = std::move(items);
  return b;
}

// The card's meta "50분" likewise produces no row.
Block cardBlock(const QString& title, std::optional<QString> headline, std::vector<KeyValue> items) {
  Block b = make(BlockKind::sessionCard);
  SessionCard card;
  card.title = title;
  card.meta = QStringLiteral("50분");
  card.headline = std::move(headline);
  card.items = std::move(items);
  b.card = card;
  return b;
}

// The table's column headers and fractional widths do not appear in the flattened rows.
Block tableBlock(std::vector<QStringList> rows) {
  Block b = make(BlockKind::table);
  b.table = ReportTable{{QStringLiteral("회기"), QStringLiteral("날짜"), QStringLiteral("핵심")}, std::move(rows), {0.12, 0.22, 0.66}};
  return b;
}

Block lineBlock(std::optional<QString> speaker, const QString& text) {
  Block b = make(BlockKind::transcriptLine, text);
  b.speaker = std::move(speaker);
  return b;
}

Block imageBlock(const QByteArray& png) {
  Block b = make(BlockKind::image, QStringLiteral("가계도"));
  b.image = png;
  return b;
}

// Encodes a solid-colour image of the given size as PNG bytes in memory.
QByteArray pngOf(int width, int height) {
  QImage image(width, height, QImage::Format_RGB32);
  image.fill(QColor(0x8A, 0x6F, 0x5C));
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return bytes;
}

// Rules shown by the expected rows: cover items go under the cover title. Values are trimmed, and
// a value left blank drops its row. Page breaks, dividers, notes and images add nothing. A
// subheading names the field of the next paragraph only, even when that paragraph is blank. A
// heading with no text keeps the current group. A table's first cell is appended to the group, its
// second cell becomes the field, and any further cells are joined with " · ". Tables drop rows
// with fewer than two cells.
TEST(XlsxReportRows, EveryKindFlattensToGroupFieldContent) {
  ReportDoc doc;
  doc.title = QStringLiteral("김*수 · 상담 종합 리포트");
  doc.blocks = {
      coverBlock(QStringLiteral("상담 종합 리포트"),
                 {{QStringLiteral("상담 기간"), QStringLiteral("2024.03.05 – 2024.04.02")},
                  {QStringLiteral("주호소"), QStringLiteral("   ")},
                  {QStringLiteral("상태"), QStringLiteral(" active ")}}),
      make(BlockKind::pageBreak),
      make(BlockKind::paragraph, QStringLiteral("before any heading")),
      make(BlockKind::heading, QStringLiteral("사례 요지")),
      make(BlockKind::keyValues),
      make(BlockKind::subheading, QStringLiteral("접수 면접 메모")),
      make(BlockKind::paragraph, QStringLiteral("  첫 문단\n둘째 줄  ")),
      make(BlockKind::paragraph, QStringLiteral("둘째 문단")),
      make(BlockKind::subheading, QStringLiteral("빈 항목")),
      make(BlockKind::paragraph, QStringLiteral("   ")),
      make(BlockKind::paragraph, QStringLiteral("field was cleared by the blank one")),
      make(BlockKind::heading),  // no text: the group stays
      make(BlockKind::quote, QStringLiteral("인용문")),
      make(BlockKind::heading, QStringLiteral("회기 진행")),
      tableBlock({{QStringLiteral("1"), QStringLiteral("2024.03.05"), QStringLiteral("잠을 못 잤다")},
                  {QStringLiteral("2"), QStringLiteral("2024.03.12"), QStringLiteral("a"), QStringLiteral("b")},
                  {QStringLiteral("two"), QStringLiteral("cells")},
                  {QStringLiteral("one")},
                  {}}),
      cardBlock(QStringLiteral("1회기 · 2024.03.05"), QStringLiteral("잠을 못 잤다"),
                {{QStringLiteral("기분"), QStringLiteral("우울")}, {QStringLiteral("빈 값"), QStringLiteral(" ")}}),
      cardBlock(QStringLiteral("2회기 · 2024.03.12"), std::nullopt, {{QStringLiteral("기분"), QStringLiteral("나아짐")}}),
      make(BlockKind::note, QStringLiteral("AI가 생성·정리한 내용")),
      make(BlockKind::divider),
      imageBlock(pngOf(4, 3)),
      make(BlockKind::pageBreak),
      make(BlockKind::heading, QStringLiteral("부록 · 축어록")),
      make(BlockKind::subheading, QStringLiteral("1회기 · 2024.03.05")),
      lineBlock(QStringLiteral("상담사"), QStringLiteral("어떻게 지내셨어요?")),
      lineBlock(std::nullopt, QStringLiteral("no speaker")),
  };
  // The items go on the keyValues block (index 4) after the list is built. The empty "주호소" value
  // produces no row.
  doc.blocks[4].items = {{QStringLiteral("유형"), QStringLiteral("개인상담")}, {QStringLiteral("주호소"), QString()}};

  // The first row is the Korean header. A paragraph before any heading takes the document title as
  // its group and an empty field. A card's headline appears under the field "핵심".
  const std::vector<QStringList> expected = {
      {"구분", "항목", "내용"},
      {"상담 종합 리포트", "상담 기간", "2024.03.05 – 2024.04.02"},
      {"상담 종합 리포트", "상태", "active"},
      {"김*수 · 상담 종합 리포트", "", "before any heading"},
      {"사례 요지", "유형", "개인상담"},
      {"사례 요지", "접수 면접 메모", "첫 문단\n둘째 줄"},
      {"사례 요지", "", "둘째 문단"},
      {"사례 요지", "", "field was cleared by the blank one"},
      {"사례 요지", "인용", "인용문"},
      {"회기 진행 1", "2024.03.05", "잠을 못 잤다"},
      {"회기 진행 2", "2024.03.12", "a · b"},
      {"회기 진행", "two", "cells"},
      {"1회기 · 2024.03.05", "핵심", "잠을 못 잤다"},
      {"1회기 · 2024.03.05", "기분", "우울"},
      {"2회기 · 2024.03.12", "기분", "나아짐"},
      {"부록 · 축어록", "상담사", "어떻게 지내셨어요?"},
      {"부록 · 축어록", "", "no speaker"},
  };
  // rows() and the built sheet must agree exactly, so the sheet adds nothing beyond these rows.
  EXPECT_EQ(XlsxReportWriter::rows(doc, ReportLang::ko), expected);

  // The sheet holds exactly these rows, widths 22/22/78, under the Korean name.
  const QByteArray xlsx = XlsxReportWriter::build(doc, ReportLang::ko);
  const Sheet sheet = readSheet(xlsx);
  EXPECT_EQ(allTexts(sheet), expected);
  ASSERT_EQ(sheet.cols.size(), 3u);
  EXPECT_EQ(sheet.cols[2].value(QStringLiteral("width")).toString(), QStringLiteral("78.0"));
  // The sheet name depends on the language: "상담 리포트" here, "Report" for English.
  EXPECT_TRUE(test::zipPart(xlsx, QStringLiteral("xl/workbook.xml")).contains("name=\"상담 리포트\""));
}

// English changes the header and the "Quote" and "Summary" labels. A cover without a title falls
// back to the document title as its group.
TEST(XlsxReportRows, EnglishLabelsAndACoverWithoutTitle) {
  ReportDoc doc;
  doc.title = QStringLiteral("K*** · Counseling Journey");
  doc.blocks = {
      coverBlock(std::nullopt, {{QStringLiteral("Period"), QStringLiteral("—")}}),
      make(BlockKind::quote, QStringLiteral("a quote")),
      cardBlock(QStringLiteral("Session 1 · 2024.03.05"), QStringLiteral("Slept badly"), {}),
  };
  const std::vector<QStringList> expected = {
      {"Group", "Field", "Content"},
      {"K*** · Counseling Journey", "Period", "—"},
      {"K*** · Counseling Journey", "Quote", "a quote"},
      {"Session 1 · 2024.03.05", "Summary", "Slept badly"},
  };
  EXPECT_EQ(XlsxReportWriter::rows(doc, ReportLang::en), expected);
  const QByteArray xlsx = XlsxReportWriter::build(doc, ReportLang::en);
  EXPECT_TRUE(test::zipPart(xlsx, QStringLiteral("xl/workbook.xml")).contains("name=\"Report\""));
}

TEST(XlsxReportRows, ALongParagraphIsNotClippedButContinued) {
  QString paragraph;
  // Each token "w" plus six zero-padded digits plus a space is 8 units, so the loop stops at
  // exactly 100,000. Trimming leaves 99,999, which needs four pieces, giving five rows with the
  // header.
  for (int i = 0; paragraph.size() < 100000; ++i) paragraph += QStringLiteral("w%1 ").arg(i, 6, 10, QLatin1Char('0'));
  paragraph = paragraph.trimmed();
  ReportDoc doc;
  doc.title = QStringLiteral("t");
  doc.blocks = {make(BlockKind::heading, QStringLiteral("메모")), make(BlockKind::paragraph, paragraph)};
  const QByteArray xlsx = XlsxReportWriter::build(doc, ReportLang::ko);
  EXPECT_EQ(test::xmllintNoout(test::zipPart(xlsx, kSheetPart)), QString());
  const Sheet sheet = readSheet(xlsx);
  ASSERT_EQ(sheet.rows.size(), 5u);
  QString joined;
  for (size_t r = 1; r < sheet.rows.size(); ++r) {
    // Every continuation row repeats the heading "메모" as its group.
    EXPECT_EQ(sheet.rows[r].cells[0].text, QStringLiteral("메모"));
    joined += sheet.rows[r].cells[2].text;
  }
  EXPECT_EQ(joined, paragraph);
}

// --- what a spreadsheet program makes of it -----------------------------

// A Korean clinical report with line breaks in cells, a vertical tab and
// other control characters pasted into a field, and a transcript.
ReportDoc koreanReport() {
  ReportDoc doc;
  doc.title = QStringLiteral("김*수 · 상담 종합 리포트");
  // The vertical tab, 0x01 and U+FFFE are dropped on writing, so the field must print as
  // "붙여넣은메모끝".
  QString pasted = QStringLiteral("붙여넣은");
  pasted += QChar(0x0B);
  pasted += QStringLiteral("메모");
  pasted += QChar(0x01);
  pasted += QChar(0xFFFE);
  pasted += QStringLiteral("끝");
  doc.blocks = {
      coverBlock(QStringLiteral("상담 종합 리포트"), {{QStringLiteral("상담 기간"), QStringLiteral("2024.03.05 – 2024.04.02")}}),
      make(BlockKind::pageBreak),
      make(BlockKind::heading, QStringLiteral("사례 요지")),
      make(BlockKind::subheading, QStringLiteral("가족 관계")),
      make(BlockKind::paragraph, QStringLiteral("어머니와 갈등\n아버지와는 연락 없음")),
      make(BlockKind::subheading, QStringLiteral("메모")),
      make(BlockKind::paragraph, pasted),
      make(BlockKind::heading, QStringLiteral("회기 진행")),
      tableBlock({{QStringLiteral("1"), QStringLiteral("2024.03.05"), QStringLiteral("잠을 못 잤다")}}),
      make(BlockKind::heading, QStringLiteral("부록 · 축어록")),
      lineBlock(QStringLiteral("상담사"), QStringLiteral("요즘 어떻게 지내셨어요?")),
      lineBlock(QStringLiteral("내담자"), QStringLiteral("잠을 잘 못 잤어요 & <힘들었어요>")),
  };
  return doc;
}

void checkReportSheet(const QString& pdf) {
  // pdftotext's spaces follow the glyphs' positions rather than the text,
  // so texts are compared without them.
  const auto withoutSpaces = [](QString t) { return t.remove(QLatin1Char(' ')); };
  // All pages are joined so that a row may fall on any page.
  const QString text = withoutSpaces(test::pdfPageTexts(pdf).join(QLatin1Char('\n')));
  // A cell's later lines are not looked for: LibreOffice does not fit a
  // row's height to wrapped text when it opens a workbook, so it prints only
  // a tall cell's first line (the sheet's line breaks are checked above).
  for (const char* expected : {"구분", "항목", "내용", "상담 종합 리포트", "2024.03.05 – 2024.04.02", "사례 요지",
                               "가족 관계", "어머니와 갈등", "회기 진행 1", "잠을 못 잤다", "부록 · 축어록", "상담사",
                               "내담자", "요즘 어떻게 지내셨어요?", "잠을 잘 못 잤어요 & <힘들었어요>", "붙여넣은메모끝"}) {
    EXPECT_TRUE(text.contains(withoutSpaces(QString::fromUtf8(expected)))) << expected << "\n" << text.toStdString();
  }
}

// The long text begins with "긴0 긴1 긴2", so these tokens land in its first piece. Finding them
// shows the continued cell printed.
void checkContinuedCells(const QString& pdf) {
  const QStringList pages = test::pdfPageTexts(pdf);
  ASSERT_FALSE(pages.isEmpty());
  EXPECT_TRUE(pages.join(QString()).contains(QStringLiteral("긴0 긴1 긴2")));
}

// A spreadsheet program finds the workbook's default "Normal" style and
// reads every cell as written: openpyxl gives no warning ("Workbook contains
// no default style" where the style is missing).
TEST(XlsxInOpenpyxl, LoadsWithoutAWarningAndReadsEveryCell) {
  const test::TempDir dir;
  const QString transcript = dir.file(QStringLiteral("transcript.xlsx"));
  const std::vector<QStringList> rows = {{QStringLiteral("화자"), QStringLiteral("시간"), QStringLiteral("내용")},
                                         {QStringLiteral("상담사"), QStringLiteral("00:05"), QStringLiteral("안녕하세요 & <반가워요>")},
                                         {QStringLiteral("내담자"), QStringLiteral("61:30"), QStringLiteral("줄 하나\n줄 둘")}};
  // A transcript with &, < and a line break in its cells, written with explicit widths.
  test::writeAll(transcript, XlsxWriter::build({14.0, 12.0, 82.0}, rows, QStringLiteral("축어록")));
  const test::OpenpyxlBook book = test::openpyxlRead(transcript);
  ASSERT_TRUE(book.loaded);
  EXPECT_EQ(book.warnings, QStringList());
  ASSERT_EQ(book.rows.size(), rows.size());
  // openpyxl must return every cell exactly as given, escaped characters and the newline included.
  for (std::size_t r = 0; r < rows.size(); ++r)
    EXPECT_EQ(book.rows[r], std::vector<QString>(rows[r].begin(), rows[r].end())) << r;

  const QString report = dir.file(QStringLiteral("report.xlsx"));
  test::writeAll(report, XlsxReportWriter::build(koreanReport(), ReportLang::ko));
  const test::OpenpyxlBook reportBook = test::openpyxlRead(report);
  ASSERT_TRUE(reportBook.loaded);
  EXPECT_EQ(reportBook.warnings, QStringList());
  // The report sheet is built again in memory, so openpyxl's row and cell counts can be compared
  // with the XML actually written.
  const Sheet sheet = readSheet(XlsxReportWriter::build(koreanReport(), ReportLang::ko));
  ASSERT_EQ(reportBook.rows.size(), sheet.rows.size());
  for (std::size_t r = 0; r < sheet.rows.size(); ++r) EXPECT_EQ(reportBook.rows[r].size(), sheet.rows[r].cells.size()) << r;
  // The last transcript line must come back with its & and angle brackets intact.
  EXPECT_EQ(reportBook.rows.back().back(), QStringLiteral("잠을 잘 못 잤어요 & <힘들었어요>"));
}

// One LibreOffice run for both workbooks: its start-up is most of the time.
TEST(XlsxInLibreOffice, ConvertsTheReportSheetAndContinuedCells) {
  const test::TempDir dir;
  const QString report = dir.file(QStringLiteral("report.xlsx"));
  test::writeAll(report, XlsxReportWriter::build(koreanReport(), ReportLang::ko));
  QString longText;
  // The "긴N " tokens run to at least 100,000 units, so the text is split over several rows.
  for (int i = 0; longText.size() < 100000; ++i) longText += QStringLiteral("긴%1 ").arg(i);
  const QString longCells = dir.file(QStringLiteral("long.xlsx"));
  test::writeAll(longCells, XlsxWriter::build({22.0, 78.0}, {{QStringLiteral("H")}, {QStringLiteral("k"), longText}},
                                              QStringLiteral("긴 셀")));
  // The two PDFs are taken in the order the workbooks were given: the report first, then the
  // long-cell workbook.
  const QStringList pdfs = test::convertToPdf({report, longCells}, dir.path());
  ASSERT_EQ(pdfs.size(), 2);
  {
    SCOPED_TRACE("the Korean report sheet");
    checkReportSheet(pdfs[0]);
  }
  {
    SCOPED_TRACE("a 100,000-character cell");
    checkContinuedCells(pdfs[1]);
  }
}

}  // namespace
}  // namespace talvoren
