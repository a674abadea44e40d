/*
 * Checks the session exporter's three outputs: the PDF report, the transcript workbook, and the
 * file write. PDFs are built from fixed lines and summaries with the bundled font, written to a
 * temporary directory, and read back through command-line PDF tools. The tests check text order,
 * line breaking, embedded fonts, page size and margins. Workbooks are unzipped and their sheet XML
 * parsed for the sheet name, column widths and cell texts. The last test checks that a failed
 * write leaves the old file untouched and leaves no other file beside it.
 */
#include "data/export/session_exporter.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QXmlStreamReader>

#include "core/bundled_font.h"
#include "core/zip_archive.h"
#include "data/report/pdf_document.h"
#include "data/report/pdf_tools.h"
#include "support/test_support.h"
#include "texts/app_strings.h"

namespace talvoren {
namespace {

// Texts as the interface would give them in one language.
SessionExportTexts textsIn(bool ko) {
  // The current setting is kept and put back before returning, so the language chosen here does
  // not carry into later tests that read the texts.
  const bool saved = S::ko();
  S::setKo(ko);
  SessionExportTexts t = SessionExportTexts::current();
  S::setKo(saved);
  return t;
}

// Three transcript lines shared by the PDF and workbook tests; the last time, 61:30, runs past an
// hour, and the tests check that it is kept unchanged in the workbook and absent from the PDF.
const std::vector<ExportSegment> kLines = {
    {QStringLiteral("상담자"), QStringLiteral("00:00"), QStringLiteral("오늘은 어떠셨어요?")},
    {QStringLiteral("내담자"), QStringLiteral("00:07"), QStringLiteral("잠을 조금 잤어요.")},
    {QStringLiteral("상담자"), QStringLiteral("61:30"), QStringLiteral("다음 주에 뵐게요.")},
};

// Two summary sections; the second title is plain ASCII, so the English case can check that
// section titles are printed as given and are not translated.
const std::vector<ExportSummary> kSummaries = {
    {QStringLiteral("핵심"), QStringLiteral("수면이 나아졌다.")},
    {QStringLiteral("draft"), QStringLiteral("가족과의 갈등을 이야기했다.")},
};

// Each test gets its own fixture object from gtest, and so its own temporary directory for the
// files it writes.
class SessionPdf : public ::testing::Test {
 protected:
  // Writes the bytes to a real file in the fixture's directory so the command-line PDF tools can
  // read them; a second call with the same name overwrites the first.
  QString write(const QByteArray& bytes, const QString& name = QStringLiteral("s.pdf")) {
    const QString path = dir.file(name);
    test::writeAll(path, bytes);
    return path;
  }
  // The text pdftotext finds, with the page breaks and the line ends
  // pdftotext adds between paragraphs taken out.
  QString textOf(const QByteArray& bytes) {
    QString text = test::pdfText(write(bytes));
    text.remove(QChar(u'\f'));
    return text.trimmed();
  }

  test::TempDir dir;
};

// Each text is found after the one before it.
void expectInOrder(const QString& text, const QStringList& parts) {
  // Start of the search window; it moves past each match, so a part that also occurs earlier
  // cannot satisfy the order.
  qsizetype at = 0;
  for (const QString& part : parts) {
    const qsizetype found = text.indexOf(part, at);
    EXPECT_GE(found, 0) << part.toStdString() << " not found after offset " << at << " in:\n" << text.toStdString();
    // A missing part leaves the window where it was, so the remaining parts are still checked and
    // one miss does not fail all the rest.
    if (found >= 0) at = found + part.size();
  }
}

TEST_F(SessionPdf, HeadingsSummariesAndLinesFollowTheInterfaceLanguage) {
  // Each case lists texts that must appear in order and texts that must not appear at all; the
  // English case still expects the Korean summary title and line, because only headings and the
  // disclaimer follow the interface language.
  const struct {
    const char* what;
    bool ko;
    bool withSummaries;
    QStringList inOrder;
    QStringList absent;
  } cases[] = {
      {"Korean with summaries",
       true,
       true,
       {"Talvoren", "요약", "핵심", "수면이 나아졌다.", "draft", "가족과의 갈등을 이야기했다.",
        "AI 생성 요약 — 참고용이며 전문적 판단을 대체하지 않습니다.", "축어록", "오늘은 어떠셨어요?",
        "잠을 조금 잤어요.", "다음 주에 뵐게요."},
       {"Summary", "Transcript"}},
      {"English interface, Korean transcript",
       false,
       true,
       {"Talvoren", "Summary", "핵심", "수면이 나아졌다.", "AI-generated summary — for reference only",
        "Transcript", "오늘은 어떠셨어요?"},
       {"요약", "축어록", "AI 생성"}},
      {"no summaries",
       true,
       false,
       {"Talvoren", "축어록", "오늘은 어떠셨어요?"},
       {"요약", "AI 생성", "핵심"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Without summaries an empty vector is passed, which must drop both the summary heading and
    // the disclaimer.
    const QString text =
        textOf(Exporter::pdf(kLines, c.withSummaries ? kSummaries : std::vector<ExportSummary>{}, textsIn(c.ko),
                             bundledFontBytes()));
    expectInOrder(text, c.inOrder);
    for (const QString& a : c.absent) EXPECT_FALSE(text.contains(a)) << a.toStdString();
    // The product name comes first; without summaries the transcript
    // heading follows it directly.
    EXPECT_TRUE(text.startsWith(QStringLiteral("Talvoren"))) << text.toStdString();
    if (!c.withSummaries) {
      // With no summaries nothing may sit between the product name and the transcript heading,
      // each on its own extracted line.
      EXPECT_TRUE(text.startsWith(QStringLiteral("Talvoren\n축어록\n"))) << text.toStdString();
    }
    // Each speaker starts its paragraph, a space apart from its text; times
    // are not printed.
    for (const ExportSegment& line : kLines) {
      // MultilineOption makes ^ and $ match at line ends, so the speaker must open a line and the
      // text must close it, with only spaces between; this also rules out a time printed between
      // them.
      const QRegularExpression paragraph(QStringLiteral("^") + QRegularExpression::escape(line.speaker) +
                                             QStringLiteral(" +") + QRegularExpression::escape(line.text) +
                                             QStringLiteral("$"),
                                         QRegularExpression::MultilineOption);
      EXPECT_TRUE(paragraph.match(text).hasMatch()) << line.text.toStdString() << " in:\n" << text.toStdString();
    }
    // Checked as a plain search, since the pattern above only rules out a time between speaker and
    // words, not one printed elsewhere.
    EXPECT_FALSE(text.contains(QStringLiteral("61:30")));
  }
}

TEST_F(SessionPdf, KoreanLinesBreakBetweenWords) {
  QString said;
  // Twelve copies of the sentence make the text wrap several times, both in the summary and in the
  // transcript, so many line breaks get tested.
  for (int i = 0; i < 12; ++i) said += QStringLiteral("내담자는 어머니와의 관계가 좋음. 취침 1시간 전 스마트폰 사용을 줄이기로 함. ");
  const std::vector<ExportSegment> lines = {{QStringLiteral("내담자"), QStringLiteral("00:07"), said.trimmed()}};
  const std::vector<ExportSummary> summaries = {{QStringLiteral("핵심"), said.trimmed()}};
  const QString text = textOf(Exporter::pdf(lines, summaries, textsIn(true), bundledFontBytes()));
  // An empty list means no Hangul word of the source text was split across a line break.
  EXPECT_EQ(test::hangulWordsBroken(text, said), QStringList()) << text.toStdString();
}

TEST_F(SessionPdf, NoLinesEndsWithTheTranscriptHeading) {
  for (bool ko : {true, false}) {
    // With summaries but no lines, the transcript heading is still printed and is the last text in
    // the document.
    const QString text = textOf(Exporter::pdf({}, kSummaries, textsIn(ko), bundledFontBytes()));
    EXPECT_TRUE(text.endsWith(ko ? QStringLiteral("\n축어록") : QStringLiteral("\nTranscript"))) << text.toStdString();
  }
  const QString bare = textOf(Exporter::pdf({}, {}, textsIn(true), bundledFontBytes()));
  // With nothing at all, only the product name and the transcript heading remain.
  EXPECT_EQ(bare, QStringLiteral("Talvoren\n축어록"));
}

TEST_F(SessionPdf, OneEmbeddedFaceOnA4Pages) {
  const QString path = write(Exporter::pdf(kLines, kSummaries, textsIn(true), bundledFontBytes()));
  const QList<test::PdfFontRow> fonts = test::pdfFonts(path);
  // Cairo may embed the face as more than one subset; every one is it.
  ASSERT_FALSE(fonts.isEmpty());
  for (const test::PdfFontRow& f : fonts) {
    EXPECT_EQ(f.name, QStringLiteral("NanumGothic")) << f.type.toStdString();
    EXPECT_TRUE(f.embedded);
    EXPECT_TRUE(f.unicodeMap);
    EXPECT_NE(f.type, QStringLiteral("Type 3"));
  }
  // A single page at A4 in PostScript points; the shared lines and summaries fit on it.
  EXPECT_EQ(test::pdfPageSizes(path), (QList<QSizeF>{QSizeF(595.28, 841.89)}));
  // A structural check of the file, separate from text extraction.
  EXPECT_TRUE(test::qpdfChecks(path));
}

// A client's words in scripts and symbols NanumGothic lacks read back as
// they were said, in the summary and in the transcript.
TEST_F(SessionPdf, WordsNanumGothicLacksReadBackAsSaid) {
  // Characters outside the basic plane are surrogate pairs in a QString, so this also checks that
  // they are neither split nor dropped.
  const QString said = QStringLiteral("이름은 𠀀𪚲, 기분 😊, 점수 𝐀𝐁");
  // The right-to-left words are checked one by one below, so the order in which extraction returns
  // them does not decide the result.
  const QString rtl = QStringLiteral("שלום مرحبا");
  const std::vector<ExportSegment> lines = {{QStringLiteral("내담자"), QStringLiteral("00:07"), said},
                                            {QStringLiteral("상담사"), QStringLiteral("00:09"), rtl}};
  const std::vector<ExportSummary> summaries = {{QStringLiteral("핵심"), said}};
  const QString path = write(Exporter::pdf(lines, summaries, textsIn(true), bundledFontBytes()));
  const QString text = test::pdfText(path);
  // Twice: once under the summary title and once in the transcript.
  EXPECT_EQ(text.count(said), 2) << text.toStdString();
  // One or two spaces between speaker and text are both accepted, so the spacing the extractor
  // reports does not decide the result.
  EXPECT_TRUE(text.contains(QStringLiteral("내담자  ") + said) || text.contains(QStringLiteral("내담자 ") + said))
      << text.toStdString();
  for (const QString& word : rtl.split(QLatin1Char(' '))) EXPECT_TRUE(text.contains(word)) << text.toStdString();
  // Any face that supplies the missing glyphs must also be embedded with a Unicode map, so that
  // its glyphs extract back to the same text.
  for (const test::PdfFontRow& f : test::pdfFonts(path)) {
    EXPECT_TRUE(f.embedded) << f.name.toStdString();
    EXPECT_TRUE(f.unicodeMap) << f.name.toStdString();
  }
}

// One extracted word: the page it is on, counted from 1, its box in points and its text.
struct Word {
  int page = 0;
  QRectF box;
  QString text;
};

// Every word with its page and box, from `pdftotext -bbox`.
std::vector<Word> wordsOf(const QString& pdf) {
  // pdftotext -bbox writes XHTML with one page element per page and one word element per word
  // carrying xMin, yMin, xMax and yMax; the final "-" sends it to standard output.
  const QString html = test::runPdfTool(QStringLiteral("pdftotext"), {QStringLiteral("-bbox"), QStringLiteral("-enc"),
                                                                       QStringLiteral("UTF-8"), pdf,
                                                                       QStringLiteral("-")});
  std::vector<Word> words;
  QXmlStreamReader xml(html);
  // Counted as page elements open, so words are numbered from page 1 and index 0 is never used.
  int page = 0;
  while (!xml.atEnd()) {
    if (xml.readNext() != QXmlStreamReader::StartElement) continue;
    if (xml.name() == u"page") ++page;
    if (xml.name() != u"word") continue;
    const QXmlStreamAttributes a = xml.attributes();
    const double x0 = a.value(QStringLiteral("xMin")).toDouble(), y0 = a.value(QStringLiteral("yMin")).toDouble();
    const double x1 = a.value(QStringLiteral("xMax")).toDouble(), y1 = a.value(QStringLiteral("yMax")).toDouble();
    // readElementText reads up to the word's end tag, leaving the reader ready for the next
    // element.
    words.push_back({page, QRectF(QPointF(x0, y0), QPointF(x1, y1)), xml.readElementText()});
  }
  EXPECT_FALSE(xml.hasError()) << xml.errorString().toStdString();
  return words;
}

TEST_F(SessionPdf, ALongTranscriptRunsOnOverPagesWithinTheMargins) {
  std::vector<ExportSegment> lines;
  // Three hundred lines alternate between the two speakers, enough to run over at least three
  // pages.
  for (int i = 0; i < 300; ++i) {
    // Every seventh line wraps over several lines of the page.
    QString text = QStringLiteral("줄%1 ").arg(i, 3, 10, QLatin1Char('0'));
    text += i % 7 == 0 ? QStringLiteral("마음이 무겁고 잠이 오지 않는 밤이 이어졌다고 말했다. ").repeated(6)
                       : QStringLiteral("짧은 말.");
    lines.push_back({i % 2 ? QStringLiteral("내담자") : QStringLiteral("상담자"), QStringLiteral("00:00"),
                     text.trimmed()});
  }
  const QString path = write(Exporter::pdf(lines, kSummaries, textsIn(true), bundledFontBytes()));
  const QList<QSizeF> pages = test::pdfPageSizes(path);
  // At least three pages, so at least one page both follows another page and is followed by one.
  ASSERT_GE(pages.size(), 3);
  for (const QSizeF& size : pages) EXPECT_EQ(size, QSizeF(595.28, 841.89));

  const std::vector<Word> words = wordsOf(path);
  ASSERT_FALSE(words.empty());
  // The text area is A4 less 36-point margins on every side, 523.28 by 769.89.
  const QRectF content(36, 36, 595.28 - 72, 841.89 - 72);
  // Indexed by page number from 1, with slot 0 unused; top starts at 1e9 so the first word on a
  // page lowers it.
  std::vector<double> top(pages.size() + 1, 1e9), bottom(pages.size() + 1, 0), right(pages.size() + 1, 0);
  int nextLine = 0;
  int lastPage = 0;
  for (const Word& w : words) {
    // Half a point of slack covers rounding in the reported boxes.
    EXPECT_GE(w.box.left(), content.left() - 0.5) << w.text.toStdString();
    EXPECT_LE(w.box.right(), content.right() + 0.5) << w.text.toStdString();
    EXPECT_GE(w.box.top(), content.top() - 0.5) << w.text.toStdString();
    EXPECT_LE(w.box.bottom(), content.bottom() + 0.5) << w.text.toStdString();
    top[w.page] = std::min(top[w.page], w.box.top());
    bottom[w.page] = std::max(bottom[w.page], w.box.bottom());
    right[w.page] = std::max(right[w.page], w.box.right());
    // The lines come in their order, page after page.
    if (w.text == QStringLiteral("줄%1").arg(nextLine, 3, 10, QLatin1Char('0'))) {
      EXPECT_GE(w.page, lastPage);
      lastPage = w.page;
      ++nextLine;
    }
  }
  // Every label from 000 to 299 was found in sequence, so no line was lost or reordered.
  EXPECT_EQ(nextLine, 300);
  // The last line lands on the final page, so no empty page trails the text.
  EXPECT_EQ(lastPage, pages.size());
  for (int p = 2; p <= pages.size(); ++p) {
    SCOPED_TRACE(p);
    // A following page starts at its top margin, with no header.
    EXPECT_LT(top[p], content.top() + 4);
  }
  for (int p = 1; p < pages.size(); ++p) {
    SCOPED_TRACE(p);
    // A page is filled down to its bottom margin (less than a line and its
    // spacing left) and the wrapped lines reach the right margin.
    EXPECT_GT(bottom[p], content.bottom() - 24);
    EXPECT_GT(right[p], content.right() - 30);
  }
}

TEST(SessionPdfFailure, AFontThatDoesNotLoadFailsTheBuild) {
  // Both an empty buffer and bytes that are not a font must raise PdfError.
  EXPECT_THROW(Exporter::pdf(kLines, kSummaries, textsIn(true), QByteArray()), PdfError);
  EXPECT_THROW(Exporter::pdf(kLines, kSummaries, textsIn(true), QByteArray("no font at all")), PdfError);
}

// --- the workbook -------------------------------------------------------

struct Workbook {
  // The name of the last sheet element in workbook.xml, the column widths in order, and the cell
  // texts of each row.
  QString sheetName;
  std::vector<double> widths;
  std::vector<QStringList> rows;
};

Workbook readWorkbook(const QString& path) {
  Workbook book;
  ZipReader zip(path);
  // Both parts are required; if either is missing, a failure is recorded and an empty book is
  // returned.
  const std::optional<ZipEntry> workbook = zip.find(QStringLiteral("xl/workbook.xml"));
  const std::optional<ZipEntry> sheet = zip.find(QStringLiteral("xl/worksheets/sheet1.xml"));
  EXPECT_TRUE(workbook && sheet);
  if (!workbook || !sheet) return book;
  QXmlStreamReader w(zip.read(*workbook, 1 << 20));
  while (!w.atEnd()) {
    if (w.readNext() == QXmlStreamReader::StartElement && w.name() == u"sheet")
      book.sheetName = w.attributes().value(QStringLiteral("name")).toString();
  }
  QXmlStreamReader s(zip.read(*sheet, 64 << 20));
  while (!s.atEnd()) {
    if (s.readNext() != QXmlStreamReader::StartElement) continue;
    if (s.name() == u"col") book.widths.push_back(s.attributes().value(QStringLiteral("width")).toDouble());
    // Each row element starts a new list, and every t element after it adds one cell text to that
    // list.
    if (s.name() == u"row") book.rows.emplace_back();
    if (s.name() == u"t") book.rows.back().append(s.readElementText());
  }
  EXPECT_FALSE(s.hasError()) << s.errorString().toStdString();
  return book;
}

TEST(SessionWorkbook, HeaderRowsWidthsAndSheetNameFollowTheInterfaceLanguage) {
  test::TempDir dir;
  const struct {
    bool ko;
    QStringList header;
    QString sheetName;
  } cases[] = {
      {true, {"화자", "시간", "내용"}, "축어록"},
      {false, {"Speaker", "Time", "Content"}, "Transcript"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ko);
    const QString path = dir.file(c.ko ? QStringLiteral("ko.xlsx") : QStringLiteral("en.xlsx"));
    Exporter::write(path, Exporter::transcriptXlsx(kLines, textsIn(c.ko)));
    const Workbook book = readWorkbook(path);
    EXPECT_EQ(book.sheetName, c.sheetName);
    // Widths 14, 12 and 82 for speaker, time and content, the same in both languages.
    EXPECT_EQ(book.widths, (std::vector<double>{14, 12, 82}));
    // The header comes first, then each line's speaker, time and text unchanged, with 61:30 kept
    // as given.
    EXPECT_EQ(book.rows, (std::vector<QStringList>{c.header,
                                                   {"상담자", "00:00", "오늘은 어떠셨어요?"},
                                                   {"내담자", "00:07", "잠을 조금 잤어요."},
                                                   {"상담자", "61:30", "다음 주에 뵐게요."}}));

    const QString empty = dir.file(QStringLiteral("empty.xlsx"));
    // An empty transcript still writes the header row.
    Exporter::write(empty, Exporter::transcriptXlsx({}, textsIn(c.ko)));
    EXPECT_EQ(readWorkbook(empty).rows, (std::vector<QStringList>{c.header}));
  }
}

// --- writing ------------------------------------------------------------

TEST(SessionExportWrite, ReplacesTheTargetOrLeavesItAsItWas) {
  test::TempDir dir;
  const QString target = dir.file(QStringLiteral("report_s1.pdf"));
  test::writeAll(target, "the old file");
  // An existing target is replaced.
  Exporter::write(target, "new bytes");
  EXPECT_EQ(test::readAll(target), QByteArray("new bytes"));
  // Hidden is included, so a leftover dot-named temporary file would also fail the check.
  EXPECT_EQ(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
            QStringList{QStringLiteral("report_s1.pdf")});

  // A write that breaks off half-way keeps the file already there byte for
  // byte and leaves nothing beside it.
  {
    // Within these braces the limit makes the eleven-byte write break off; leaving the scope lifts
    // the limit before the checks.
    test::FileSizeLimit limit(4);
    EXPECT_ANY_THROW(Exporter::write(target, "newer bytes"));
  }
  EXPECT_EQ(test::readAll(target), QByteArray("new bytes"));
  EXPECT_EQ(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
            QStringList{QStringLiteral("report_s1.pdf")});

  // The suggested name is the base and the extension joined by one dot.
  EXPECT_EQ(Exporter::suggestedName(QStringLiteral("transcript_s1"), QStringLiteral("xlsx")),
            QStringLiteral("transcript_s1.xlsx"));
}

}  // namespace
}  // namespace talvoren
