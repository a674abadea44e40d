#include "data/report/document_text.h"

#include <gtest/gtest.h>

#include <QRegularExpression>

#include <algorithm>

#include "core/bundled_font.h"
#include "data/report/docx_report_writer.h"
#include "data/report/hwpx_report_writer.h"
#include "data/report/pdf_report_writer.h"
#include "data/report/pdf_tools.h"
#include "data/report/xlsx_report_writer.h"
#include "support/office_tools.h"
#include "support/test_support.h"

namespace talvoren {
namespace {

// UTF-16 as written, lone surrogates too.
QString utf16(std::u16string_view text) { return QString(reinterpret_cast<const QChar*>(text.data()), text.size()); }

QString ucs4(std::u32string_view text) { return QString::fromUcs4(text.data(), static_cast<qsizetype>(text.size())); }

struct CleanCase {
  const char* name;
  QString in;
  QString out;
};

TEST(DocumentText, LineEndsBecomeOneLineFeedAndWhatNoDocumentHoldsGoes) {
  const std::vector<CleanCase> cases = {
      {"CR LF is one line feed", QStringLiteral("줄1\r\n줄2"), QStringLiteral("줄1\n줄2")},
      {"a lone CR is one line feed", QStringLiteral("줄1\r줄2"), QStringLiteral("줄1\n줄2")},
      {"CR CR LF is two", QStringLiteral("a\r\r\nb"), QStringLiteral("a\n\nb")},
      {"LF CR is two", QStringLiteral("a\n\rb"), QStringLiteral("a\n\nb")},
      {"a CR at the end", QStringLiteral("a\r"), QStringLiteral("a\n")},
      {"tab and line feed stay", QStringLiteral("a\tb\nc"), QStringLiteral("a\tb\nc")},
      {"C0 controls go", utf16(std::u16string_view(u"a\0\a\v\f\x1B\x1F" u"b", 8)), QStringLiteral("ab")},
      {"U+FFFE and U+FFFF go", ucs4(U"앞\uFFFE\uFFFF뒤"), QStringLiteral("앞뒤")},
      {"U+FDD0 to U+FDEF go, U+FDCF and U+FDF0 stay", ucs4(U"\uFDCF\uFDD0\uFDE7\uFDEF\uFDF0"),
       ucs4(U"\uFDCF\uFDF0")},
      {"an astral noncharacter goes", ucs4(U"a\U0001FFFEb\U0010FFFFc"), QStringLiteral("abc")},
      {"astral characters stay", ucs4(U"앞😊𠀀𝐀뒤"), ucs4(U"앞😊𠀀𝐀뒤")},
      {"a lone high surrogate goes", utf16(u"a\xD83D" u"b"), QStringLiteral("ab")},
      {"a lone high surrogate at the end goes", utf16(u"a\xD83D"), QStringLiteral("a")},
      {"a lone low surrogate goes", utf16(u"a\xDE00" u"b"), QStringLiteral("ab")},
      {"U+FFFD, DEL and Arabic stay", ucs4(U"\uFFFD\u007Fمرحبا"), ucs4(U"\uFFFD\u007Fمرحبا")},
      {"empty", QString(), QString()},
  };
  for (const CleanCase& c : cases) EXPECT_EQ(documentText(c.in), c.out) << c.name;
}

TEST(DocumentText, ATextWithNothingToChangeIsNotCopied) {
  const QString text = QString::fromUtf8("상담 기록 · Case notes 😊\t끝\n");
  EXPECT_EQ(documentText(text).constData(), text.constData());
}

// --- the same text through every writer and the reader of its format ---

// Each case is a paragraph of its own, led by a marker to find it by.
struct WriterCase {
  const char* name;
  QString in;
  QStringList lines;  // how it reads back, line by line
};

std::vector<WriterCase> writerCases() {
  return {
      {"CR LF", QStringLiteral("줄1\r\n줄2"), {QStringLiteral("줄1"), QStringLiteral("줄2")}},
      {"a lone CR", QStringLiteral("줄3\r줄4"), {QStringLiteral("줄3"), QStringLiteral("줄4")}},
      {"CR LF twice", QStringLiteral("위\r\n\r\n아래"), {QStringLiteral("위"), QString(), QStringLiteral("아래")}},
      {"U+FFFE", ucs4(U"앞\uFFFE뒤"), {QStringLiteral("앞뒤")}},
      {"U+FFFF", ucs4(U"처\uFFFF음"), {QStringLiteral("처음")}},
      {"U+FDD0 and U+10FFFF", QString::fromUcs4(U"가\uFDD0나\U0010FFFF다"), {QStringLiteral("가나다")}},
      {"a bell and a vertical tab", ucs4(U"벨\a소\v리"), {QStringLiteral("벨소리")}},
  };
}

QString marker(std::size_t i) { return QStringLiteral("사례%1 ").arg(i); }

// A report of one paragraph per text, each led by its case's marker.
ReportDoc paragraphsReport(const QString& title, const QStringList& texts) {
  ReportDoc doc;
  doc.title = title;
  doc.confidential = QStringLiteral("기밀");
  doc.generated = QStringLiteral("생성 2024.06.01");
  Block heading;
  heading.kind = BlockKind::heading;
  heading.text = QStringLiteral("메모");
  doc.blocks.push_back(heading);
  for (qsizetype i = 0; i < texts.size(); ++i) {
    Block b;
    b.kind = BlockKind::paragraph;
    b.text = marker(static_cast<std::size_t>(i)) + texts[i];
    doc.blocks.push_back(b);
  }
  return doc;
}

ReportDoc casesReport() {
  QStringList texts;
  for (const WriterCase& c : writerCases()) texts << c.in;
  return paragraphsReport(QStringLiteral("김*지 · 상담 종합 리포트"), texts);
}

// The lines that follow the one starting with case i's marker, as many as
// the case has.
QStringList linesFrom(const QStringList& lines, std::size_t i, qsizetype count) {
  for (qsizetype at = 0; at < lines.size(); ++at) {
    if (!lines[at].startsWith(marker(i))) continue;
    QStringList found = lines.mid(at, count);
    found[0] = found[0].mid(marker(i).size());
    return found;
  }
  return {};
}

void expectNoRawCarriageReturn(const QByteArray& package) {
  for (const test::ZipPart& part : test::zipParts(package)) {
    if (part.name.endsWith(QLatin1String(".xml")) || part.name.endsWith(QLatin1String(".hpf"))) {
      EXPECT_FALSE(part.bytes.contains('\r')) << part.name.toStdString();
    }
  }
}

TEST(DocumentTextInEveryWriter, LineEndsControlsAndNoncharactersReadBackAlike) {
  const ReportDoc doc = casesReport();
  const std::vector<WriterCase> cases = writerCases();
  const test::TempDir dir;

  const QString pdf = dir.file(QStringLiteral("r.pdf"));
  QByteArray pdfBytes;
  ASSERT_NO_THROW(pdfBytes = PdfReportWriter::build(doc, bundledFontBytes()));
  test::writeAll(pdf, pdfBytes);
  // pdftotext gives each line of the page; a blank line of the text is
  // only a gap there, as the HWPX form leaves blank lines out.
  const QStringList pdfLines = test::pdfText(pdf).split(QLatin1Char('\n'));

  const QByteArray xlsx = XlsxReportWriter::build(doc, ReportLang::ko);
  const QString xlsxPath = dir.file(QStringLiteral("r.xlsx"));
  test::writeAll(xlsxPath, xlsx);
  const test::OpenpyxlBook book = test::openpyxlRead(xlsxPath);
  ASSERT_TRUE(book.loaded);
  expectNoRawCarriageReturn(xlsx);

  const QByteArray docx = DocxReportWriter::build(doc);
  const QString docxPath = dir.file(QStringLiteral("r.docx"));
  test::writeAll(docxPath, docx);
  const QStringList docxParagraphs = test::pythonDocxParagraphs(docxPath);
  expectNoRawCarriageReturn(docx);

  const QByteArray hwpx = HwpxReportWriter::build(doc);
  const QByteArray section = test::zipPart(hwpx, QStringLiteral("Contents/section0.xml"));
  EXPECT_EQ(test::xmllintNoout(section), QString());
  // The HWPX form sets each line of a text as a paragraph of its own.
  const QStringList hwpxParagraphs = test::hwpxParagraphs(section);
  expectNoRawCarriageReturn(hwpx);

  for (std::size_t i = 0; i < cases.size(); ++i) {
    const WriterCase& c = cases[i];
    SCOPED_TRACE(c.name);
    const QString joined = c.lines.join(QLatin1Char('\n'));
    QStringList setLines = c.lines;
    setLines.removeAll(QString());
    EXPECT_EQ(linesFrom(pdfLines, i, setLines.size()), setLines) << "PDF";
    bool inSheet = false;
    for (const std::vector<QString>& row : book.rows)
      inSheet = inSheet || (row.size() == 3 && row[2] == marker(i) + joined);
    EXPECT_TRUE(inSheet) << "XLSX";
    EXPECT_TRUE(docxParagraphs.contains(marker(i) + joined)) << "DOCX\n"
                                                           << docxParagraphs.join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(linesFrom(hwpxParagraphs, i, setLines.size()), setLines) << "HWPX";
  }
}

// --- every script a client's name or words may be in, through every writer ---

// A name and a few words per script NanumGothic lacks, each to be drawn in
// the bundled face named (its embedded name starts so).
struct ScriptCase {
  const char* script;
  QString text;
  const char* face;
};

std::vector<ScriptCase> scriptCases() {
  return {
      {"simplified Chinese", QStringLiteral("张伟 说他最近睡得不好"), "NotoSansCJKkr"},
      {"Japanese kanji and kana", QStringLiteral("渋谷さん 込み入った話です"), "NotoSansCJKkr"},
      {"CJK Extension A in a Korean name", QStringLiteral("김㐂수 님이 왔어요"), "NotoSansCJKkr"},
      {"CJK Extension B in a Korean name", QStringLiteral("이𠀀𪚲 님"), "HanaMinB"},
      {"Thai", QStringLiteral("สมชาย พูดว่าสบายดี"), "NotoSansThai"},
      {"Khmer", QStringLiteral("សុខា និយាយថា សុខសប្បាយ"), "NotoSansKhmer"},
      {"Lao", QStringLiteral("ສົມພອນ ເວົ້າວ່າ ສະບາຍດີ"), "NotoSansLao"},
      {"Myanmar", QStringLiteral("အောင်အောင် နေကောင်းပါတယ်"), "NotoSansMyanmar"},
      {"Devanagari", QStringLiteral("प्रिया शर्मा ने कहा धन्यवाद"), "NotoSansDevanagari"},
      {"Bengali", QStringLiteral("রহিম বলল ভালো আছি"), "NotoSansBengali"},
      {"Tamil", QStringLiteral("முருகன் நன்றி சொன்னார்"), "NotoSansTamil"},
      {"Sinhala", QStringLiteral("නිමල් හොඳින් ඉන්නවා"), "NotoSansSinhala"},
      {"Tibetan", QStringLiteral("བཀྲ་ཤིས་ བདེ་ལེགས"), "NotoSerifTibetan"},
      {"Mongolian", QStringLiteral("Батбаяр ᠮᠣᠩᠭᠣᠯ ᠪᠢᠴᠢᠭ"), "NotoSansMongolian"},
      {"Georgian", QStringLiteral("ნინო ამბობს გამარჯობა"), "NotoSansGeorgian"},
      {"Armenian", QStringLiteral("Անի ասաց բարև"), "NotoSansArmenian"},
      {"Ethiopic", QStringLiteral("አበበ ሰላም ነው አለ"), "NotoSansEthiopic"},
      {"Arabic, right to left", QStringLiteral("فاطمة قالت مرحبا"), "NotoSansArabic"},
      {"combining marks, decomposed", QString::fromUtf8("Nguye\u0302\u0303n no\u0301i xin cha\u0300o"), "Symbola"},
      {"emoji newer than Unicode 9", QStringLiteral("지수 🥺 🥰 🫶 고마워요"), "NotoColorEmoji"},
      {"emoji sequences", QStringLiteral("가족 👨‍👩‍👧 좋아요 👍🏽 🇰🇷"), "NotoColorEmoji"},
  };
}

ReportDoc scriptsReport() {
  QStringList texts;
  for (const ScriptCase& c : scriptCases()) texts << c.text;
  return paragraphsReport(QStringLiteral("다문화 가족 상담 리포트"), texts);
}

// A text as a reader of the page holds it: a combining mark composed or
// not as the reader pleases (the texts are compared as Unicode holds them
// equal), without pdftotext's embedding marks around a right-to-left run,
// and with every stretch of white space one space: pdftotext sets a word
// of a script with tall lines (Myanmar, Tibetan) on a line of its own, in
// its place in the reading order, below the words before it.
QString canonical(const QString& text) {
  static const QRegularExpression embedding(QStringLiteral("[\u202A-\u202E]"));
  static const QRegularExpression space(QStringLiteral("\\s+"));
  return QString(text).remove(embedding).replace(space, QStringLiteral(" ")).normalized(QString::NormalizationForm_C);
}

// The PDF's text layer holds every paragraph as the DOCX holds it, in its
// place and not as pango's hex boxes; every face is embedded with its
// Unicode map, and each script is drawn in the face meant for it. The XLSX
// and HWPX forms keep the same texts.
TEST(DocumentTextInEveryWriter, EveryScriptReadsBackFromThePdfAsTheDocxHoldsIt) {
  const ReportDoc doc = scriptsReport();
  const std::vector<ScriptCase> cases = scriptCases();
  const test::TempDir dir;

  const QString pdf = dir.file(QStringLiteral("r.pdf"));
  QByteArray pdfBytes;
  ASSERT_NO_THROW(pdfBytes = PdfReportWriter::build(doc, bundledFontBytes()));
  test::writeAll(pdf, pdfBytes);
  const QString pdfText = canonical(test::pdfText(pdf));

  const QString docxPath = dir.file(QStringLiteral("r.docx"));
  test::writeAll(docxPath, DocxReportWriter::build(doc));
  const QStringList docxParagraphs = test::pythonDocxParagraphs(docxPath);

  const QString xlsxPath = dir.file(QStringLiteral("r.xlsx"));
  test::writeAll(xlsxPath, XlsxReportWriter::build(doc, ReportLang::ko));
  const test::OpenpyxlBook book = test::openpyxlRead(xlsxPath);
  ASSERT_TRUE(book.loaded);

  const QByteArray section = test::zipPart(HwpxReportWriter::build(doc), QStringLiteral("Contents/section0.xml"));
  const QStringList hwpxParagraphs = test::hwpxParagraphs(section);

  for (std::size_t i = 0; i < cases.size(); ++i) {
    const ScriptCase& c = cases[i];
    SCOPED_TRACE(c.script);
    const QString written = marker(i) + c.text;
    ASSERT_TRUE(docxParagraphs.contains(written)) << "DOCX\n" << docxParagraphs.join(QLatin1Char('|')).toStdString();
    // Whole, between the next case's marker and what comes before.
    const QString line = canonical(written) + QLatin1Char(' ') + marker(i + 1);
    EXPECT_TRUE(pdfText.contains(i + 1 < cases.size() ? line : canonical(written))) << "PDF\n" << pdfText.toStdString();
    bool inSheet = false;
    for (const std::vector<QString>& row : book.rows) inSheet = inSheet || (row.size() == 3 && row[2] == written);
    EXPECT_TRUE(inSheet) << "XLSX";
    EXPECT_TRUE(hwpxParagraphs.contains(written)) << "HWPX";
  }

  QStringList names;
  for (const test::PdfFontRow& f : test::pdfFonts(pdf)) {
    names << f.name;
    EXPECT_TRUE(f.embedded) << f.name.toStdString();
    EXPECT_TRUE(f.unicodeMap) << f.name.toStdString();
  }
  for (const ScriptCase& c : cases)
    EXPECT_TRUE(std::any_of(names.begin(), names.end(), [&](const QString& n) { return n.startsWith(QLatin1String(c.face)); }))
        << c.script << ": " << names.join(QLatin1Char(' ')).toStdString();
  EXPECT_TRUE(test::qpdfChecks(pdf));
}

}  // namespace
}  // namespace talvoren
