/*
 * Tests for the PDF report writer. Each test builds a ReportDoc from Blocks with the local
 * helpers, writes PdfReportWriter::build's bytes to a temporary file through Written, and reads
 * the result back with the test::pdf* tools. The checks cover page count and size, page text,
 * embedded fonts, images and rendered pixels. Page text is compared as substrings, or as ordered
 * tokens through expectInOrder, because the extracted text can wrap and break lines differently
 * from the input. expectFooter assumes every numbered page ends with the confidential line
 * followed by its page number.
 */
#include "data/report/pdf_report_writer.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QRandomGenerator>
#include <QRegularExpression>

#include <thread>

#include "core/bundled_font.h"
#include "data/report/pdf_tools.h"
#include "support/test_support.h"

namespace talvoren {
namespace {

using test::TempDir;

const QString kConfidential = QStringLiteral("기밀 · 내담자 동의 하 열람");
const QString kGenerated = QStringLiteral("생성 2024.06.01");

// The writer is always handed the bundled font, except where a test passes broken bytes on
// purpose.
QByteArray font() { return bundledFontBytes(); }

// A null text, the default, leaves b.text untouched, while an empty but non-null string is still
// assigned.
Block make(BlockKind kind, const QString& text = QString()) {
  Block b;
  b.kind = kind;
  if (!text.isNull()) b.text = text;
  return b;
}

Block coverBlock() {
  Block b = make(BlockKind::cover);
  b.title = QStringLiteral("상담 종합 리포트");
  b.subtitle = QStringLiteral("김*지");
  b.eyebrow = QStringLiteral("Talvoren · 상담 종합 리포트");
  b.tags = {QStringLiteral("불안"), QStringLiteral("say \"hi\"")};
  b.items = {{QStringLiteral("상담 기간"), QStringLiteral("2024.01.08 – 2024.05.27")},
             {QStringLiteral("상태"), QStringLiteral("active")}};
  return b;
}

// Every test document uses the same confidential and generated strings, so expectFooter can look
// for them on any page.
ReportDoc docOf(std::vector<Block> blocks) {
  ReportDoc doc;
  doc.title = QStringLiteral("김*지 · 상담 종합 리포트");
  doc.fileBase = QStringLiteral("report");
  doc.confidential = kConfidential;
  doc.generated = kGenerated;
  doc.blocks = std::move(blocks);
  return doc;
}

// A failed save is only recorded with EXPECT, so the test goes on with whatever bytes were
// written.
QByteArray pngOf(const QImage& image) {
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  EXPECT_TRUE(image.save(&buffer, "PNG"));
  return bytes;
}

// JPEG bytes exist only to be rejected: the writer must accept PNG alone.
QByteArray jpegOf(const QImage& image) {
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  EXPECT_TRUE(image.save(&buffer, "JPEG"));
  return bytes;
}

// Opaque noise: any lossy or resampling step on the way changes pixels.
QImage noiseImage(int width, int height) {
  QImage image(width, height, QImage::Format_RGB32);
  // A fixed seed makes the image the same on every run. OR-ing 0xFF000000 keeps every pixel fully
  // opaque, so a round trip can be compared exactly.
  QRandomGenerator random(11);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) image.setPixel(x, y, 0xFF000000u | (random.generate() & 0xFFFFFFu));
  return image;
}

// The report written to a file for the tools.
struct Written {
  // dir is declared first so it is constructed before path is taken from it, and it outlives the
  // file it holds.
  TempDir dir;
  QString path;
  // The QFile closes when the constructor returns, so the PDF is complete on disk before any tool
  // reads it.
  explicit Written(const ReportDoc& doc) {
    path = dir.file(QStringLiteral("report.pdf"));
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(PdfReportWriter::build(doc, font()));
  }
  // The page count is the number of page sizes the tool reports.
  int pages() { return static_cast<int>(test::pdfPageSizes(path).size()); }
  QString page(int n) { return test::pdfPageText(path, n); }
};

// Whitespace and line ends removed: pdftotext breaks lines where the page
// does, and a word wrapped anywhere comes back in pieces.
QString squeezed(const QString& text) {
  // Built once and shared by every call. \s+ also matches line ends, so wrapped words join up
  // again.
  static const QRegularExpression space(QStringLiteral("\\s+"));
  return QString(text).remove(space);
}

// Every token appears, in order.
void expectInOrder(const QString& text, const QStringList& tokens) {
  // at moves past each match, so a token found earlier than the one before it counts as missing.
  // ASSERT only leaves this helper, not the calling test.
  qsizetype at = 0;
  for (const QString& token : tokens) {
    const qsizetype found = text.indexOf(token, at);
    ASSERT_GE(found, 0) << "missing or out of order: " << token.toStdString();
    at = found + token.size();
  }
}

QStringList numbered(const QString& prefix, int count) {
  QStringList words;
  // Indices are zero-padded to five digits, so every word has the same length and none holds
  // another as a substring: prefix "p" and 42 give "p00042".
  for (int i = 0; i < count; ++i) words << QStringLiteral("%1%2").arg(prefix).arg(i, 5, 10, QLatin1Char('0'));
  return words;
}

void expectFooter(Written& w, int page) {
  const QString text = w.page(page);
  EXPECT_TRUE(text.contains(kConfidential)) << page;
  EXPECT_TRUE(text.contains(kGenerated)) << page;
  // A page number must stand alone between whitespace or line ends. That way the digits of the
  // generated date, which touch dots, never match.
  static const QRegularExpression number(QStringLiteral("(?:^|\\s)(\\d+)(?:\\s|$)"));
  QStringList numbers;
  // section(kConfidential, -1) keeps only the text after the last confidential line. Page numbers
  // are looked for there, not among numbers in the body.
  for (auto it = number.globalMatch(text.section(kConfidential, -1)); it.hasNext();) numbers << it.next().captured(1);
  EXPECT_TRUE(numbers.contains(QString::number(page))) << page << ": " << text.toStdString();
}

TEST(PdfReportWriterTest, AClinicalReportHasItsCoverThenNumberedA4BodyPages) {
  // Two explicit page breaks after the cover should give exactly three pages: cover, overview and
  // sessions.
  std::vector<Block> blocks{coverBlock(), make(BlockKind::pageBreak), make(BlockKind::heading, QStringLiteral("사례 개요"))};
  Block kv = make(BlockKind::keyValues);
  // A key with a null value must not break the layout or drop the entry before it.
  kv.items = {{QStringLiteral("주호소"), QStringLiteral("직장 내 대인관계 불안")}, {QStringLiteral("빈 값"), QString()}};
  blocks.push_back(kv);
  blocks.push_back(make(BlockKind::paragraph, QStringLiteral("첫 회기 이후 수면이 나아졌다.")));
  blocks.push_back(make(BlockKind::pageBreak));
  blocks.push_back(make(BlockKind::heading, QStringLiteral("회기 경과")));
  Block card = make(BlockKind::sessionCard);
  // Aggregate initialisation in field order: title, duration, one labelled item, an empty list and
  // no optional value.
  card.card = SessionCard{QStringLiteral("1회기 · 2024.01.08"), QStringLiteral("50분"),
                          {{QStringLiteral("호소 내용"), QStringLiteral("잠들기 어렵다고 함")}}, {}, std::nullopt};
  blocks.push_back(card);
  Written w(docOf(blocks));
  const QList<QSizeF> sizes = test::pdfPageSizes(w.path);
  ASSERT_EQ(sizes.size(), 3);
  for (const QSizeF& size : sizes) {
    // A4 in PDF points, 595.28 × 841.89, on every page including the cover.
    EXPECT_NEAR(size.width(), 595.28, 0.01);
    EXPECT_NEAR(size.height(), 841.89, 0.01);
  }
  EXPECT_TRUE(test::qpdfChecks(w.path));

  const QString cover = w.page(1);
  EXPECT_TRUE(cover.contains(QStringLiteral("상담 종합 리포트"))) << cover.toStdString();
  EXPECT_TRUE(cover.contains(QStringLiteral("김*지")));
  EXPECT_TRUE(cover.contains(QStringLiteral("say \"hi\"")));
  EXPECT_TRUE(cover.contains(QStringLiteral("2024.01.08 – 2024.05.27")));
  EXPECT_TRUE(cover.contains(kConfidential));
  EXPECT_TRUE(cover.contains(kGenerated));
  // The heading after the first break must not spill onto the cover.
  EXPECT_FALSE(cover.contains(QStringLiteral("사례 개요")));

  EXPECT_TRUE(w.page(2).contains(QStringLiteral("사례 개요")));
  EXPECT_TRUE(w.page(2).contains(QStringLiteral("직장 내 대인관계 불안")));
  EXPECT_TRUE(w.page(2).contains(QStringLiteral("첫 회기 이후 수면이 나아졌다.")));
  EXPECT_TRUE(w.page(3).contains(QStringLiteral("1회기 · 2024.01.08")));
  EXPECT_TRUE(w.page(3).contains(QStringLiteral("잠들기 어렵다고 함")));
  expectFooter(w, 2);
  expectFooter(w, 3);
}

// Page breaks are lazy: one ends the page and the next element that draws
// opens one, so no page is ever empty.
TEST(PdfReportWriterTest, PageBreaksNeverLeaveAnEmptyPage) {
  struct Case {
    const char* name;
    std::vector<Block> blocks;
    // Only a substring of each page is checked, so the order within a page is not tested here.
    QStringList firstWords;  // the first body texts of pages 1, 2, ...
  };
  const Block progress = make(BlockKind::heading, QStringLiteral("회기 경과"));
  const Block text = make(BlockKind::paragraph, QStringLiteral("본문 문단"));
  const Block overview = make(BlockKind::heading, QStringLiteral("사례 개요"));
  const std::vector<Case> cases{
      {"clinical", {coverBlock(), make(BlockKind::pageBreak), overview, text, make(BlockKind::pageBreak), progress},
       {QStringLiteral("상담 종합 리포트"), QStringLiteral("사례 개요"), QStringLiteral("회기 경과")}},
      {"sessions only: two breaks in a row",
       {coverBlock(), make(BlockKind::pageBreak), make(BlockKind::pageBreak), progress, text},
       {QStringLiteral("상담 종합 리포트"), QStringLiteral("회기 경과")}},
      {"timeline: no break after the cover",
       {coverBlock(), make(BlockKind::divider), overview},
       {QStringLiteral("상담 종합 리포트"), QStringLiteral("사례 개요")}},
      {"cover only", {coverBlock(), make(BlockKind::pageBreak)}, {QStringLiteral("상담 종합 리포트")}},
      {"a break at the end", {coverBlock(), overview, make(BlockKind::pageBreak)},
       {QStringLiteral("상담 종합 리포트"), QStringLiteral("사례 개요")}},
      {"no cover", {overview, make(BlockKind::pageBreak), make(BlockKind::pageBreak), progress},
       {QStringLiteral("사례 개요"), QStringLiteral("회기 경과")}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Written w(docOf(c.blocks));
    // ASSERT inside the loop ends the whole test at the first case with a wrong page count.
    // SCOPED_TRACE names that case.
    ASSERT_EQ(w.pages(), c.firstWords.size());
    const bool hasCover = c.blocks.front().kind == BlockKind::cover;
    for (int p = 1; p <= w.pages(); ++p) {
      EXPECT_TRUE(w.page(p).contains(c.firstWords[p - 1])) << p;
      // The cover page is never checked for a page number. A document without a cover is checked
      // on every page.
      if (p > 1 || !hasCover) expectFooter(w, p);
    }
  }
}

TEST(PdfReportWriterTest, ACoverWithoutSubtitleOrTagsStillShowsBothFooterLines) {
  Block cover = make(BlockKind::cover);
  cover.title = QStringLiteral("상담 여정");
  Written w(docOf({cover}));
  // A cover holding only a title must still fit one page and carry both footer strings.
  ASSERT_EQ(w.pages(), 1);
  const QString text = w.page(1);
  EXPECT_TRUE(text.contains(QStringLiteral("상담 여정")));
  EXPECT_TRUE(text.contains(kConfidential));
  EXPECT_TRUE(text.contains(kGenerated));
}

// The one face for everything it can draw: bold, italic, Hangul and Latin,
// with NanumGothic's other cuts installed on the system to be picked.
TEST(PdfReportWriterTest, OneEmbeddedFaceWithAUnicodeMapServesEveryStyle) {
  // The test is only meaningful when a separate bold cut exists for the writer to wrongly choose,
  // so a missing file fails it outright.
  ASSERT_TRUE(QFile::exists(QStringLiteral("/usr/share/fonts/truetype/nanum/NanumGothicBold.ttf")))
      << "fonts-nanum (scripts/setup.sh) provides the other cuts this test must not pick";
  Block quote = make(BlockKind::quote, QStringLiteral("기울임 인용 italic quote"));
  Block line = make(BlockKind::transcriptLine, QStringLiteral("Latin text and a sign ① here"));
  line.speaker = QStringLiteral("상담자");
  Written w(docOf({coverBlock(), make(BlockKind::heading, QStringLiteral("굵은 제목 Bold")), quote, line}));
  // cairo always files a face's WinAnsi glyphs (the Latin letters) in a
  // simple subset of their own beside the CID subset of the rest: two rows
  // of the one face.
  const QList<test::PdfFontRow> fonts = test::pdfFonts(w.path);
  ASSERT_FALSE(fonts.isEmpty());
  // At most two rows, and each must be the single bundled face, embedded with a Unicode map. Any
  // third row would mean an extra face or style was pulled in.
  ASSERT_LE(fonts.size(), 2);
  for (const test::PdfFontRow& f : fonts) {
    EXPECT_EQ(f.name, QStringLiteral("NanumGothic"));
    EXPECT_TRUE(f.embedded);
    EXPECT_TRUE(f.unicodeMap);
  }
  // Page 2 holds every styled block, because the cover takes page 1.
  const QString body = w.page(2);
  EXPECT_TRUE(body.contains(QStringLiteral("굵은 제목 Bold")));
  EXPECT_TRUE(body.contains(QStringLiteral("기울임 인용 italic quote")));
  EXPECT_TRUE(body.contains(QStringLiteral("상담자")));
  EXPECT_TRUE(body.contains(QStringLiteral("Latin text and a sign ① here")));
}

// A client's words and a counsellor's notes in scripts and symbols
// NanumGothic lacks come through every kind of block as they were written,
// each face embedded with its Unicode map.
TEST(PdfReportWriterTest, TextNanumGothicLacksReadsBackFromEveryKindOfBlock) {
  // Emoji, mathematical alphanumerics, CJK Extension B, Arabic and Hebrew are spread across the
  // cover, key-values, session card, table, transcript line and quote, so every block kind must
  // fall back to other faces.
  const QString emoji = QStringLiteral("기분 😊 좋아요 🎉");
  const QString math = QStringLiteral("점수 𝐀𝐁 𝑥");
  const QString extB = QStringLiteral("𠀀𪚲 님");
  const QString arabic = QStringLiteral("مرحبا بكم");
  const QString hebrew = QStringLiteral("שלום לכם");
  Block cover = coverBlock();
  cover.subtitle = extB;
  cover.tags = {emoji};
  Block kv = make(BlockKind::keyValues);
  kv.items = {{QStringLiteral("이름"), arabic}};
  Block card = make(BlockKind::sessionCard);
  card.card = SessionCard{QStringLiteral("1회기 · 2024.03.05"), QString(), {{QStringLiteral("메모"), hebrew}}, {}, math};
  Block table = make(BlockKind::table);
  table.table = ReportTable{{QStringLiteral("회기"), QStringLiteral("날짜"), QStringLiteral("핵심")},
                            {{QStringLiteral("1"), QStringLiteral("2024.03.05"), emoji}},
                            {0.12, 0.22, 0.66}};
  Block line = make(BlockKind::transcriptLine, hebrew + QStringLiteral(" · ") + arabic);
  line.speaker = extB;
  Written w(docOf({cover, make(BlockKind::pageBreak), make(BlockKind::paragraph, math), kv, card, table, line,
                   make(BlockKind::quote, emoji)}));
  const QString coverPage = w.page(1);
  const QString body = w.page(2);
  EXPECT_TRUE(coverPage.contains(extB)) << coverPage.toStdString();
  EXPECT_TRUE(coverPage.contains(emoji)) << coverPage.toStdString();
  for (const QString& t : {math, arabic, hebrew, emoji, extB})
    EXPECT_TRUE(body.contains(t)) << t.toStdString() << "\n" << body.toStdString();
  // The right-to-left pieces must also come back in their written order around the separator.
  EXPECT_TRUE(body.contains(hebrew + QStringLiteral(" · ") + arabic)) << body.toStdString();
  const QList<test::PdfFontRow> fonts = test::pdfFonts(w.path);
  // More than two rows shows that fallback faces were embedded beside the bundled one.
  ASSERT_GT(fonts.size(), 2);
  for (const test::PdfFontRow& f : fonts) {
    EXPECT_TRUE(f.embedded) << f.name.toStdString();
    EXPECT_TRUE(f.unicodeMap) << f.name.toStdString();
  }
  EXPECT_TRUE(test::qpdfChecks(w.path));
}

TEST(PdfReportWriterTest, FontBytesThatAreNoFontFail) {
  const ReportDoc doc = docOf({coverBlock()});
  // Empty bytes, ten ASCII digits and the first 2000 bytes of the real font must each throw
  // PdfError rather than produce a PDF.
  EXPECT_THROW(PdfReportWriter::build(doc, QByteArray()), PdfError);
  EXPECT_THROW(PdfReportWriter::build(doc, QByteArray("0123456789")), PdfError);
  QByteArray cut = font().left(2000);
  EXPECT_THROW(PdfReportWriter::build(doc, cut), PdfError);
}

// The picture's own pixels, losslessly, fitted within the content width and
// 240 points of height at the left edge.
TEST(PdfReportWriterTest, PicturesGoInLosslessAtTheirOwnPixelsAndFitted) {
  struct Case {
    int width;
    int height;
    double placedWidth;  // points
  };
  // Content width is 595.28 − 2 × 44 = 507.28 points, with a 240-point height cap. 1200×900 and
  // 400×300 are height-bound: 4:3 × 240 = 320. 300×2000 gives 300 × 240 / 2000 = 36. 2000×300 is
  // width-bound at 507.28, height 76.1. The 400×300 case shows a picture is scaled down from 400
  // points as well.
  for (const Case& c : {Case{1200, 900, 320}, Case{400, 300, 320}, Case{300, 2000, 36}, Case{2000, 300, 507.28}}) {
    SCOPED_TRACE(QStringLiteral("%1x%2").arg(c.width).arg(c.height).toStdString());
    const QImage image = noiseImage(c.width, c.height);
    Block picture = make(BlockKind::image, QStringLiteral("가계도"));
    picture.image = pngOf(image);
    Written w(docOf({coverBlock(), make(BlockKind::pageBreak), picture}));
    const QList<test::PdfImageRow> rows = test::pdfImages(w.path);
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows[0].page, 2);
    // Both the type and the encoding must read "image", a raw lossless stream, rather than a JPEG
    // or similar encoding.
    EXPECT_EQ(rows[0].type, QStringLiteral("image"));
    EXPECT_EQ(rows[0].width, c.width);
    EXPECT_EQ(rows[0].height, c.height);
    EXPECT_EQ(rows[0].encoding, QStringLiteral("image"));
    // Pixels per inch as placed give the size on the page.
    EXPECT_NEAR(c.width * 72.0 / rows[0].xPpi, c.placedWidth, c.placedWidth * 0.01 + 0.5);
    const QList<QImage> back = test::extractPdfImages(w.path);
    ASSERT_EQ(back.size(), 1);
    // Exact pixel equality after conversion proves no resampling or lossy step took place.
    EXPECT_EQ(back[0].convertToFormat(QImage::Format_RGB32), image);
  }
}

TEST(PdfReportWriterTest, APictureSitsAtTheLeftEdgeBelowWhatCameBefore) {
  QImage image(400, 300, QImage::Format_RGB32);
  image.fill(qRgb(0xD0, 0x10, 0x10));
  Block picture = make(BlockKind::image);
  picture.image = pngOf(image);
  Written w(docOf({picture}));
  // Rendering at 72 dpi makes one pixel one point, so the red box's pixel bounds are its placement
  // in points.
  const QImage page = test::renderPdfPage(w.path, 1, 72);
  QRect red;
  for (int y = 0; y < page.height(); ++y)
    for (int x = 0; x < page.width(); ++x)
      if (qRed(page.pixel(x, y)) > 180 && qGreen(page.pixel(x, y)) < 60) red |= QRect(x, y, 1, 1);
  // With no cover or text before it, the picture starts at the 44-point margin and is scaled to
  // 320 × 240.
  EXPECT_NEAR(red.left(), 44, 1);
  EXPECT_NEAR(red.top(), 44, 1);
  EXPECT_NEAR(red.width(), 320, 2);
  EXPECT_NEAR(red.height(), 240, 2);
}

TEST(PdfReportWriterTest, PictureBytesThatAreNoPngFail) {
  const QImage image = noiseImage(40, 30);
  // Junk, a valid JPEG, a PNG cut to 100 bytes and empty bytes must all throw. Only a whole PNG is
  // accepted.
  for (const QByteArray& bytes : {QByteArray("0123456789"), jpegOf(image), pngOf(image).left(100), QByteArray()}) {
    Block picture = make(BlockKind::image);
    picture.image = bytes;
    EXPECT_THROW(PdfReportWriter::build(docOf({coverBlock(), picture}), font()), PdfError) << bytes.size();
  }
  Block none = make(BlockKind::image);
  // An image block with no bytes set also throws, even without a cover before it.
  EXPECT_THROW(PdfReportWriter::build(docOf({none}), font()), PdfError);
}

// What is taller than a page is split, and nothing of it is lost or moved.
TEST(PdfReportWriterTest, LongContentSpansPagesWithoutLosingAWord) {
  const QStringList paragraphWords = numbered(QStringLiteral("p"), 1400);
  QStringList itemWords;
  // The card's text sits in its items, each long enough to force splitting inside the card.
  SessionCard card{QStringLiteral("긴 회기"), QStringLiteral("90분"), {}, {}, QStringLiteral("첫 문장")};
  for (int i = 0; i < 5; ++i) {
    // 1,400 characters each: 200 words of six characters, spaces between,
    // and a full stop.
    QStringList words;
    for (int k = 0; k < 200; ++k) words << QStringLiteral("i%1w%2").arg(i).arg(k, 3, 10, QLatin1Char('0'));
    itemWords += words;
    card.items.push_back({QStringLiteral("항목 %1").arg(i + 1), words.join(QLatin1Char(' ')) + QLatin1Char('.')});
  }
  ReportTable table;
  table.headers = {QStringLiteral("회기"), QStringLiteral("날짜"), QStringLiteral("주요 내용")};
  table.widths = {0.12, 0.22, 0.66};
  QStringList rowWords;
  for (int r = 0; r < 80; ++r) {
    rowWords << QStringLiteral("r%1a").arg(r) << QStringLiteral("r%1b").arg(r) << QStringLiteral("r%1c").arg(r);
    table.rows.push_back({QStringLiteral("r%1a").arg(r), QStringLiteral("r%1b").arg(r), QStringLiteral("r%1c 내용").arg(r)});
  }
  // 1667 six-character words make a single utterance far taller than a page.
  const QStringList utteranceWords = numbered(QStringLiteral("u"), 1667);  // 10,002 characters
  Block paragraph = make(BlockKind::paragraph, paragraphWords.join(QLatin1Char(' ')));
  Block cardBlock = make(BlockKind::sessionCard);
  cardBlock.card = card;
  Block tableBlock = make(BlockKind::table);
  tableBlock.table = table;
  Block utterance = make(BlockKind::transcriptLine, utteranceWords.join(QLatin1Char(' ')));
  utterance.speaker = QStringLiteral("내담자");
  Block quote = make(BlockKind::quote, numbered(QStringLiteral("q"), 1200).join(QLatin1Char(' ')));
  Written w(docOf({coverBlock(), make(BlockKind::pageBreak), paragraph, cardBlock, tableBlock, utterance, quote}));

  const int pages = w.pages();
  // A total of at least eight pages shows that every block, not just the paragraph, was split.
  EXPECT_GE(pages, 8);
  EXPECT_TRUE(test::qpdfChecks(w.path));
  QString all;
  // Every page after the cover must keep its footer, even where a split block fills it.
  for (int p = 2; p <= pages; ++p) {
    expectFooter(w, p);
    all += w.page(p);
  }
  expectInOrder(all, paragraphWords);
  expectInOrder(all, itemWords);
  expectInOrder(all, rowWords);
  expectInOrder(all, utteranceWords);
  expectInOrder(all, numbered(QStringLiteral("q"), 1200));
  // The last paragraph words, then the first words of the card, table and utterance, must follow
  // in document order. This proves blocks were neither reordered nor overlapped at their split
  // points.
  expectInOrder(all, paragraphWords.mid(1390) + itemWords.mid(0, 5) + rowWords.mid(0, 3) + utteranceWords.mid(0, 3));
  // The paragraph alone runs over two pages.
  EXPECT_TRUE(w.page(2).contains(paragraphWords.front()));
  EXPECT_FALSE(w.page(2).contains(paragraphWords.back()));
}

TEST(PdfReportWriterTest, CardsRowsAndQuotesThatFitAPageAreNeverSplitAtItsFoot) {
  std::vector<Block> blocks;
  // Each unit pairs a box's first token with its later ones. The box is whole only if all of them
  // share the first token's page.
  std::vector<QStringList> units;  // the tokens of one box, all on one page
  for (int i = 0; i < 40; ++i) {
    Block card = make(BlockKind::sessionCard);
    SessionCard c{QStringLiteral("card%1t").arg(i), QStringLiteral("50분"), {}, {}, std::nullopt};
    QStringList tokens{c.title};
    for (int k = 0; k < 3; ++k) {
      c.items.push_back({QStringLiteral("label%1x%2").arg(i).arg(k), QStringLiteral("value%1x%2 끝").arg(i).arg(k)});
      tokens << QStringLiteral("label%1x%2").arg(i).arg(k) << QStringLiteral("value%1x%2").arg(i).arg(k);
    }
    card.card = c;
    blocks.push_back(card);
    units.push_back(tokens);
  }
  Block table = make(BlockKind::table);
  table.table = ReportTable{{QStringLiteral("#"), QStringLiteral("날짜"), QStringLiteral("핵심")}, {}, {0.12, 0.22, 0.66}};
  for (int r = 0; r < 90; ++r) {
    table.table->rows.push_back({QStringLiteral("row%1a").arg(r), QStringLiteral("x"),
                                 QStringLiteral("row%1b\nrow%1c\nrow%1d").arg(r)});
    units.push_back({QStringLiteral("row%1a").arg(r), QStringLiteral("row%1b").arg(r), QStringLiteral("row%1d").arg(r)});
  }
  blocks.push_back(table);
  for (int q = 0; q < 50; ++q) {
    blocks.push_back(make(BlockKind::quote, QStringLiteral("quote%1a\nquote%1b\nquote%1c").arg(q)));
    units.push_back({QStringLiteral("quote%1a").arg(q), QStringLiteral("quote%1c").arg(q)});
  }
  Written w(docOf(blocks));
  const int pages = w.pages();
  ASSERT_GE(pages, 6);
  QStringList texts;  // one pdftotext run per page
  for (int p = 1; p <= pages; ++p) texts << w.page(p);
  for (const QStringList& unit : units) {
    // The page whose text holds the box's first token as a whole word.
    const QRegularExpression first(QStringLiteral("\\b%1\\b").arg(QRegularExpression::escape(unit.front())));
    qsizetype page = -1;
    for (qsizetype p = 0; p < texts.size() && page < 0; ++p)
      if (texts[p].contains(first)) page = p;
    ASSERT_GE(page, 0) << unit.front().toStdString();
    for (const QString& token : unit)
      EXPECT_TRUE(texts[page].contains(token)) << token.toStdString() << " is not on page " << page + 1 << " with "
                                               << unit.front().toStdString();
  }
}

TEST(PdfReportWriterTest, AThousandTranscriptLinesComeBackWholeAndInOrder) {
  // Long enough for the lines laid out ahead to come in several batches.
  std::vector<Block> blocks{coverBlock(), make(BlockKind::pageBreak), make(BlockKind::heading, QStringLiteral("부록 · 축어록"))};
  QStringList tokens;
  for (int i = 0; i < 1000; ++i) {
    // A zero-padded index gives each line a unique token, for example "line0007", followed by a
    // word and i % 7.
    Block line = make(BlockKind::transcriptLine, QStringLiteral("line%1 말씀 %2").arg(i, 4, 10, QLatin1Char('0')).arg(i % 7));
    // Speakers alternate, so speaker and line tokens interleave in the expected order.
    line.speaker = i % 2 ? QStringLiteral("내담자") : QStringLiteral("상담사");
    blocks.push_back(line);
    tokens << (i % 2 ? QStringLiteral("내담자") : QStringLiteral("상담사"))
           << QStringLiteral("line%1").arg(i, 4, 10, QLatin1Char('0'));
  }
  Written w(docOf(blocks));
  QString all;
  for (int p = 2; p <= w.pages(); ++p) all += w.page(p);
  expectInOrder(all, tokens);
}

TEST(PdfReportWriterTest, KoreanBreaksBetweenWordsAndANulDropsOnlyItself) {
  QString said;
  for (int i = 0; i < 8; ++i) said += QStringLiteral("내담자는 어머니와의 관계가 좋음. 취침 1시간 전 스마트폰 사용을 줄이기로 함. ");
  said = said.trimmed();
  Block line = make(BlockKind::transcriptLine, said);
  line.speaker = QStringLiteral("화자 1");
  // An embedded NUL must vanish on its own while the words on either side survive. After
  // squeezing, the text reads with no gap where it was.
  const QString memo = QStringLiteral("메모 끝 ") + QChar(u'\0') + QStringLiteral(" nul");
  Written w(docOf({coverBlock(), make(BlockKind::pageBreak), make(BlockKind::paragraph, said), line,
                   make(BlockKind::paragraph, memo)}));
  QString all;
  for (int p = 2; p <= w.pages(); ++p) all += w.page(p);
  // The expected empty list means the helper found no Hangul word split across a line end.
  EXPECT_EQ(test::hangulWordsBroken(all, said), QStringList()) << all.toStdString();
  EXPECT_TRUE(squeezed(all).contains(QStringLiteral("메모끝nul"))) << all.toStdString();
}

TEST(PdfReportWriterTest, ARunWithNoBreakOpportunityWrapsAnywhere) {
  QString run;
  // Alternating digits and Hangul syllables, with no spaces, until at least 6000 characters. Each
  // pass adds two characters.
  for (int i = 0; run.size() < 6000; ++i) run += QString::number(i % 10) + QChar(u'가' + i % 50);
  Written w(docOf({make(BlockKind::paragraph, run)}));
  EXPECT_GE(w.pages(), 2);
  QString all;
  // Only the text before the first confidential line is kept, so footers do not interrupt the
  // joined run.
  for (int p = 1; p <= w.pages(); ++p) all += w.page(p).section(kConfidential, 0, 0);
  EXPECT_TRUE(squeezed(all).contains(run));
}

TEST(PdfReportWriterTest, ACoverTooTallForItsPageGoesOnOnTheNextWithoutLosingAWord) {
  const QStringList words = numbered(QStringLiteral("c"), 900);
  Block cover = coverBlock();
  // A 900-word value makes the cover overflow onto at least one more page before the heading's
  // page.
  cover.items.push_back({QStringLiteral("주호소"), words.join(QLatin1Char(' '))});
  Written w(docOf({cover, make(BlockKind::pageBreak), make(BlockKind::heading, QStringLiteral("사례 개요"))}));
  ASSERT_GE(w.pages(), 3);
  EXPECT_TRUE(w.page(1).contains(QStringLiteral("상담 종합 리포트")));
  EXPECT_TRUE(w.page(1).contains(words.front()));
  QString all;
  for (int p = 1; p <= w.pages(); ++p) all += w.page(p);
  expectInOrder(all, words + QStringList{QStringLiteral("사례 개요")});
  // The cover's continuation page gets a numbered footer like a body page.
  expectFooter(w, 2);
}

TEST(PdfReportWriterTest, WritersOnSeveralThreadsAtOnceEachMakeAWholeDocument) {
  std::vector<QByteArray> out(4);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      std::vector<Block> blocks{coverBlock(), make(BlockKind::pageBreak)};
      for (int i = 0; i < 200; ++i) blocks.push_back(make(BlockKind::paragraph, QStringLiteral("스레드 %1 문단 %2").arg(t).arg(i)));
      out[t] = PdfReportWriter::build(docOf(blocks), font());
    });
  for (std::thread& t : threads) t.join();
  for (int t = 0; t < 4; ++t) {
    TempDir dir;
    const QString path = dir.file(QStringLiteral("t.pdf"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(out[t]);
    file.close();
    // Each document is checked whole and alone: valid structure, its own last paragraph, and only
    // the bundled face.
    EXPECT_TRUE(test::qpdfChecks(path));
    const QString text = test::pdfText(path);
    EXPECT_TRUE(text.contains(QStringLiteral("스레드 %1 문단 199").arg(t)));
    for (const test::PdfFontRow& f : test::pdfFonts(path)) EXPECT_EQ(f.name, QStringLiteral("NanumGothic"));
  }
}

}  // namespace
}  // namespace talvoren
