/*
 * Tests PdfDocument, the report's PDF writer, and fitCentred, the box-fitting helper, by writing
 * real PDFs and reading them back through test::pdf*, renderPdfPage and qpdfChecks. They cover
 * page sizes and margins, which fonts get embedded (the bundled face, the fallback faces, never
 * Type 3), cleanup of control characters and noncharacters, Korean line breaking, alignment,
 * lossless image embedding and placement, and file replacement that leaves the old file alone on
 * failure. Each file-backed test constructs a document, draws, calls finish() and inspects the
 * file only after the document leaves its scope. In-memory documents built from font bytes end
 * with finishToBytes(), which is written to disk only for inspection.
 */
#include "data/report/pdf_document.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QRandomGenerator>
#include <QRegularExpression>

#include <algorithm>
#include <thread>
#include <utility>

#include "core/bundled_font.h"
#include "data/report/pdf_tools.h"
#include "support/test_support.h"

namespace talvoren {
namespace {

using test::TempDir;

// Encodes the image as PNG into a byte array through a QBuffer. A failed save is reported as a
// non-fatal test failure, and whatever bytes were written are still returned.
QByteArray pngOf(const QImage& image) {
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  EXPECT_TRUE(image.save(&buffer, "PNG"));
  return bytes;
}

// Opaque noise: any lossy step on the way into the file changes pixels.
QImage noiseImage(int width, int height, QImage::Format format) {
  QImage image(width, height, format);
  // The fixed seed 7 gives the same pixels on every run. The alpha byte is forced to 0xFF, so even
  // the ARGB case is fully opaque and compares exactly after conversion to RGB32.
  QRandomGenerator random(7);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) image.setPixel(x, y, 0xFF000000u | (random.generate() & 0xFFFFFFu));
  return image;
}

// One flat colour, so a test can find where the image landed on a rendered page by looking for
// that colour.
QImage solidImage(int width, int height, QRgb colour) {
  QImage image(width, height, QImage::Format_RGB32);
  image.fill(colour);
  return image;
}

// The smallest rectangle holding every pixel of `colour` (with some slack for
// the rasteriser's edges).
QRect areaOf(const QImage& page, QRgb colour) {
  // A null QRect OR-ed with each 1x1 match grows to the bounding box. If nothing matches it stays
  // null, so isEmpty() is true. A pixel matches when each channel is within 39 of the target:
  // (200,0,0) matches (220,0,0) because 20 < 40.
  QRect area;
  for (int y = 0; y < page.height(); ++y)
    for (int x = 0; x < page.width(); ++x) {
      const QRgb p = page.pixel(x, y);
      if (std::abs(qRed(p) - qRed(colour)) < 40 && std::abs(qGreen(p) - qGreen(colour)) < 40 &&
          std::abs(qBlue(p) - qBlue(colour)) < 40)
        area |= QRect(x, y, 1, 1);
    }
  return area;
}

// Worked case: 200x100 into a 100x100 box scales by min(100/200, 100/100) = 0.5 to 100x50, then
// centres vertically at y = (100 - 50) / 2 = 25. A 100x400 image into (10,20,100,100) scales by
// 0.25 to 25x100, at x = 10 + (100 - 25) / 2 = 47.5.
TEST(PdfFitTest, TheImageFillsTheBoxOnOneAxisAndIsCentredOnTheOther) {
  struct Case {
    QSizeF image;
    QRectF box;
    QRectF expected;
  };
  const Case cases[] = {
      {{200, 100}, {0, 0, 100, 100}, {0, 25, 100, 50}},          // wider: full width
      {{100, 400}, {10, 20, 100, 100}, {47.5, 20, 25, 100}},      // taller: full height
      {{10, 5}, {0, 0, 800, 200}, {200, 0, 400, 200}},            // small: scaled up
      {{300, 150}, {5, 5, 300, 150}, {5, 5, 300, 150}},           // exact
      {{1, 1}, {0, 0, 50, 10}, {20, 0, 10, 10}},
  };
  for (const Case& c : cases) {
    const QRectF got = fitCentred(c.image, c.box);
    // Only the first check carries the case's image size, which is enough to tell which row
    // failed.
    EXPECT_NEAR(got.x(), c.expected.x(), 1e-9) << c.image.width() << "x" << c.image.height();
    EXPECT_NEAR(got.y(), c.expected.y(), 1e-9);
    EXPECT_NEAR(got.width(), c.expected.width(), 1e-9);
    EXPECT_NEAR(got.height(), c.expected.height(), 1e-9);
  }
}

TEST(PdfFitTest, NothingToFitGivesAnEmptyRectangleAtTheCentre) {
  const QRectF box(10, 10, 100, 50);
  // Zero, negative and NaN sides count as nothing to fit. The result must be empty yet still
  // centred on the box.
  for (const QSizeF& image : {QSizeF(0, 10), QSizeF(10, 0), QSizeF(-5, 5), QSizeF(qQNaN(), 3)}) {
    const QRectF got = fitCentred(image, box);
    EXPECT_TRUE(got.isEmpty());
    EXPECT_EQ(got.center(), box.center());
  }
  // A box of zero width gives an empty result even for a real image.
  EXPECT_TRUE(fitCentred(QSizeF(10, 10), QRectF(0, 0, 0, 40)).isEmpty());
}

TEST(PdfDocumentTest, PagesHaveTheirSizesAndTheContentRectSitsInsideTheMargins) {
  TempDir dir;
  const QString path = dir.file(QStringLiteral("pages.pdf"));
  {
    // A4 landscape is 841.89 x 595.28 points. A margin of 28 on every side puts the content rect
    // at (28,28)-(813.89,567.28).
    PdfDocument doc(path, kA4Landscape, 28);
    const QRectF content = doc.contentRect();
    EXPECT_DOUBLE_EQ(content.left(), 28);
    EXPECT_DOUBLE_EQ(content.top(), 28);
    EXPECT_NEAR(content.right(), 841.89 - 28, 1e-9);
    EXPECT_NEAR(content.bottom(), 595.28 - 28, 1e-9);
    doc.drawText(QStringLiteral("one"), {}, content);
    // newPage(size) switches the size. The bare newPage() keeps the current size, which is why
    // pages 2 and 3 are both expected to be portrait.
    doc.newPage(kA4Portrait);
    EXPECT_EQ(doc.pageSize(), kA4Portrait);
    doc.drawText(QStringLiteral("two"), {}, doc.contentRect());
    doc.newPage();
    doc.drawText(QStringLiteral("three"), {}, doc.contentRect());
    doc.finish();
  }
  // The sizes are read back from the written file, after the document's scope has ended.
  const QList<QSizeF> sizes = test::pdfPageSizes(path);
  ASSERT_EQ(sizes.size(), 3);
  EXPECT_NEAR(sizes[0].width(), 841.89, 0.01);
  EXPECT_NEAR(sizes[0].height(), 595.28, 0.01);
  for (int i : {1, 2}) {
    EXPECT_NEAR(sizes[i].width(), 595.28, 0.01);
    EXPECT_NEAR(sizes[i].height(), 841.89, 0.01);
  }
  EXPECT_TRUE(test::qpdfChecks(path));
}

// Whatever the text NanumGothic can draw asks for (bold, Hangul, Latin,
// digits), the file embeds the bundled face and nothing else: no fallback
// face, no system font, and no Type 3 font, which is what a synthetic bold
// would become.
TEST(PdfDocumentTest, TextTheBundledFaceHasEmbedsThatFaceAlone) {
  TempDir dir;
  const QString path = dir.file(QStringLiteral("fonts.pdf"));
  {
    PdfDocument doc(path, kA4Portrait, 40);
    PdfTextStyle bold;
    bold.bold = true;
    bold.pointSize = 18;
    double y = doc.contentRect().top();
    const QRectF content = doc.contentRect();
    // drawText returns the height it used, and that height advances y for the next call.
    y += doc.drawText(QStringLiteral("가계도 · Genogram"), bold, content);
    y += doc.drawText(QStringLiteral("상담 기록 Case notes 0123"), {}, content.adjusted(0, y, 0, 0));
    doc.drawText(QStringLiteral("ελληνικη – “quotes” · ①"), {}, content.adjusted(0, y + 10, 0, 0));
    doc.finish();
  }
  const QList<test::PdfFontRow> fonts = test::pdfFonts(path);
  ASSERT_FALSE(fonts.isEmpty());
  for (const test::PdfFontRow& f : fonts) {
    // Every font row must be the bundled family, embedded and not Type 3. The row's type is
    // printed to help diagnose a mismatch.
    EXPECT_EQ(f.name, pdfFontFamily()) << f.type.toStdString();
    EXPECT_TRUE(f.embedded) << f.name.toStdString();
    EXPECT_NE(f.type, QStringLiteral("Type 3"));
  }
  // The family name is fixed here, so the per-font checks above mean NanumGothic specifically.
  EXPECT_EQ(pdfFontFamily(), QStringLiteral("NanumGothic"));
}

// One text of each kind NanumGothic lacks, between Hangul it has.
struct FallbackCase {
  const char* kind;
  QString text;
  const char* face;  // the embedded face's name starts so
};

// Each case pairs a text with the prefix of the face that must show up in the font list.
std::vector<FallbackCase> fallbackCases() {
  return {
      {"emoji", QStringLiteral("앞😊뒤 🎉"), "NotoColorEmoji"},
      {"mathematical letters", QStringLiteral("식 𝐀𝐁𝐂 𝑥𝑦"), "Symbola"},
      {"CJK Extension B", QStringLiteral("김𠀀𪚲 님"), "HanaMinB"},
      {"Arabic", QStringLiteral("عربي مرحبا"), "NotoSansArabic"},
      {"Hebrew", QStringLiteral("עברית שלום"), "NotoSansHebrew"},
  };
}

// A character the face lacks is drawn in a bundled fallback face and reads
// back as itself, not as the hex digits of pango's missing-glyph box; every
// face goes in embedded with its Unicode map, and right-to-left words read
// in their order.
TEST(PdfDocumentTest, WhatTheFaceLacksIsDrawnInAFallbackFaceAndReadsBack) {
  TempDir dir;
  const QString path = dir.file(QStringLiteral("fallback.pdf"));
  const std::vector<FallbackCase> cases = fallbackCases();
  {
    PdfDocument doc(path, kA4Portrait, 40);
    double y = doc.contentRect().top();
    // A page of a report is mostly Hangul and Latin: pdftotext reads it as
    // a left-to-right page then (a page mostly of these characters it would
    // read right to left, astral characters counting as right-to-left).
    for (int i = 0; i < 3; ++i)
      y += doc.drawText(QStringLiteral("상담 기록입니다. 내담자는 최근 잠을 잘 자지 못했다고 말했습니다. Sleep was poor."), {},
                        QRectF(40, y, 500, 100)) + 12;
    for (const FallbackCase& c : cases) {
      // Each block gets a 500x100 box, and y advances by the drawn height plus a 12-point gap.
      y += doc.drawText(c.text, {}, QRectF(40, y, 500, 100)) + 12;
      // Bold and a run beside Hangul take the same faces.
      PdfTextStyle bold;
      bold.bold = true;
      // layoutRuns takes (text, style) pairs and a width. A bold label is followed by the case
      // text in the default style, and the PdfText is drawn at (40, y) with its height added
      // afterwards.
      const PdfText runs = doc.layoutRuns({{QStringLiteral("화자  "), bold}, {c.text, {}}}, 500);
      runs.draw(40, y);
      y += runs.height() + 12;
    }
    doc.finish();
  }
  // pdftotext marks a right-to-left run with embedding marks (U+202A to
  // U+202C) around its characters, which stand in their logical order.
  static const QRegularExpression embedding(QStringLiteral("[\u202A-\u202E]"));
  // The marks are stripped, so the logical order can be compared with the source text directly.
  const QString text = test::pdfText(path).remove(embedding);
  const QStringList lines = text.split(QLatin1Char('\n'));
  for (const FallbackCase& c : cases) {
    // Lines are compared whole, so each case's text must come back exactly as one line of its own.
    EXPECT_TRUE(lines.contains(c.text)) << c.kind << "\n" << text.toStdString();
    // The label's double space may read back as one space or two. Either is accepted.
    EXPECT_TRUE(lines.contains(QStringLiteral("화자 ") + c.text) || lines.contains(QStringLiteral("화자  ") + c.text))
        << c.kind << "\n" << text.toStdString();
  }
  const QList<test::PdfFontRow> fonts = test::pdfFonts(path);
  QStringList names;
  for (const test::PdfFontRow& f : fonts) {
    names << f.name;
    EXPECT_TRUE(f.embedded) << f.name.toStdString();
    // A Unicode map is required so each embedded face's glyphs extract as the characters they
    // stand for.
    EXPECT_TRUE(f.unicodeMap) << f.name.toStdString();
    EXPECT_NE(f.type, QStringLiteral("Type 3")) << f.name.toStdString();
  }
  EXPECT_TRUE(names.contains(QStringLiteral("NanumGothic"))) << names.join(QLatin1Char(' ')).toStdString();
  for (const FallbackCase& c : cases)
    EXPECT_TRUE(std::any_of(names.begin(), names.end(), [&](const QString& n) { return n.startsWith(QLatin1String(c.face)); }))
        << c.kind << ": " << names.join(QLatin1Char(' ')).toStdString();
  EXPECT_TRUE(test::qpdfChecks(path));
}

// What cairo refuses (a noncharacter would fail the whole document with
// "input string not valid UTF-8") or would show as a stray glyph (a control
// character, read back as ^G) goes; line ends are one line break each.
TEST(PdfDocumentTest, ControlCharactersAndNoncharactersGoAndLineEndsAreOneBreak) {
  struct Case {
    const char* name;
    QString in;
    QString readBack;
  };
  // Builds a string from raw UTF-16 units, so a case can carry noncharacters and control codes
  // directly.
  const auto units = [](std::initializer_list<char16_t> list) {
    QString s;
    for (char16_t c : list) s.append(QChar(c));
    return s;
  };
  const std::vector<Case> cases = {
      {"U+FFFE", units({u'앞', 0xFFFE, u'뒤'}), QStringLiteral("앞뒤")},
      {"U+FFFF", units({u'앞', 0xFFFF, u'뒤'}), QStringLiteral("앞뒤")},
      {"U+FDD0", units({u'앞', 0xFDD0, u'뒤'}), QStringLiteral("앞뒤")},
      {"U+1FFFF", QString::fromUcs4(U"앞\U0001FFFF뒤"), QStringLiteral("앞뒤")},
      {"a bell", units({u'벨', 0x07, u'소', u'리'}), QStringLiteral("벨소리")},
      {"a vertical tab and an escape", units({u'가', 0x0B, 0x1B, u'나'}), QStringLiteral("가나")},
      {"CR LF", QStringLiteral("줄1\r\n줄2"), QStringLiteral("줄1\n줄2")},
      {"a lone CR", QStringLiteral("줄3\r줄4"), QStringLiteral("줄3\n줄4")},
  };
  for (const Case& c : cases) {
    // Each case gets its own directory and document, and SCOPED_TRACE names the case in any
    // failure.
    SCOPED_TRACE(c.name);
    TempDir dir;
    const QString path = dir.file(QStringLiteral("clean.pdf"));
    {
      PdfDocument doc(path, kA4Portrait, 50);
      doc.drawText(c.in, {}, QRectF(50, 50, 400, 100));
      // The same input goes through the runs path too, behind a "run " prefix that must read back
      // joined to the cleaned text.
      doc.layoutRuns({{QStringLiteral("run "), {}}, {c.in, {}}}, 400).draw(50, 300);
      // finish() must not throw; a noncharacter reaching cairo would fail the whole document here.
      ASSERT_NO_THROW(doc.finish());
    }
    const QString text = test::pdfText(path);
    EXPECT_TRUE(text.contains(c.readBack)) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("run ") + c.readBack)) << text.toStdString();
    // Only tab, line feed and form feed are allowed, since pdftotext itself emits form feeds
    // between pages.
    for (char16_t c0 = 1; c0 < 0x20; ++c0) {
      if (c0 != u'\t' && c0 != u'\n' && c0 != u'\f') EXPECT_FALSE(text.contains(QChar(c0))) << int(c0);
    }
    // ^G is how a bell that survived would read back.
    EXPECT_FALSE(text.contains(QLatin1String("^G")));
  }
}

// Unicode's line breaking allows a break between any two Hangul syllables;
// Korean is read broken at its spaces. A word wider than the line still
// breaks rather than run off the page.
TEST(PdfDocumentTest, KoreanBreaksBetweenWordsAndAWordWiderThanTheLineStillBreaks) {
  TempDir dir;
  const QString path = dir.file(QStringLiteral("korean.pdf"));
  const QString sentence = QStringLiteral(
      "내담자는 어머니와의 관계가 좋음. 취침 1시간 전 스마트폰 사용을 줄이기로 함. 상담사는 기기 내 소프트웨어로 "
      "요약합니다.");
  // A run of syllables with no spaces, expected to need more than two lines at width 120.
  const QString longWord = QStringLiteral("가나다라마바사아자차카타파하가나다라마바사아자차카타파하");
  constexpr double kWidth = 120;
  PdfTextStyle style;
  style.pointSize = 12;
  {
    PdfDocument doc(path, kA4Portrait, 50);
    const PdfText wrapped = doc.layoutText(sentence, style, kWidth);
    // The sentence must wrap into more than four lines, and no line may exceed the width by more
    // than half a point.
    EXPECT_GT(wrapped.lineCount(), 4);
    EXPECT_LE(wrapped.width(), kWidth + 0.5);
    wrapped.draw(50, 50);
    const PdfText tooWide = doc.layoutText(longWord + QStringLiteral(" 끝"), style, kWidth);
    EXPECT_GT(tooWide.lineCount(), 2);
    EXPECT_LE(tooWide.width(), kWidth + 0.5);
    tooWide.draw(50, 400);
    doc.finish();
  }
  const QString text = test::pdfText(path);
  // hangulWordsBroken lists the sentence's words that were split across lines. It must list none.
  EXPECT_EQ(test::hangulWordsBroken(text, sentence), QStringList()) << text.toStdString();
  QString squeezed = text;
  // With all whitespace removed, the long word's pieces join up again, followed by 끝, so no
  // syllable was lost in the forced breaks.
  squeezed.remove(QRegularExpression(QStringLiteral("\\s+")));
  EXPECT_TRUE(squeezed.contains(longWord + QStringLiteral("끝"))) << text.toStdString();
}

TEST(PdfDocumentTest, AlignmentPlacesTheLineInTheBox) {
  TempDir dir;
  const QString path = dir.file(QStringLiteral("align.pdf"));
  const QRectF box(0, 0, 400, 40);
  {
    // A 400x120 page with no margin holds three 40-point bands, one per alignment.
    PdfDocument doc(path, QSizeF(400, 120), 0);
    PdfTextStyle style;
    style.pointSize = 20;
    style.alignment = Qt::AlignLeft;
    doc.drawText(QStringLiteral("MMMM"), style, box);
    style.alignment = Qt::AlignHCenter;
    doc.drawText(QStringLiteral("MMMM"), style, box.translated(0, 40));
    style.alignment = Qt::AlignRight;
    doc.drawText(QStringLiteral("MMMM"), style, box.translated(0, 80));
    doc.finish();
  }
  // At 72 dpi one pixel is one point, so the pixel bounds compare directly with the box.
  const QImage page = test::renderPdfPage(path, 1, 72);
  const QRect left = areaOf(page.copy(0, 0, 400, 40), qRgb(0, 0, 0));
  const QRect centre = areaOf(page.copy(0, 40, 400, 40), qRgb(0, 0, 0));
  const QRect right = areaOf(page.copy(0, 80, 400, 40), qRgb(0, 0, 0));
  // Left text must start within 5 px of the edge, centred text must centre within 3 px of x = 200,
  // and right text must end past x = 394.
  EXPECT_LT(left.left(), 5);
  EXPECT_NEAR(centre.center().x(), 200, 3);
  EXPECT_GT(right.right(), 394);
}

// Every pixel reaches the file as it was: extracted again, the image equals
// the PNG, so nothing was resampled or compressed with loss.
TEST(PdfDocumentTest, AnImageIsEmbeddedOnceAtItsOwnSizeWithoutLoss) {
  struct Case {
    const char* name;
    QImage image;
  };
  const Case cases[] = {
      {"rgb", noiseImage(123, 77, QImage::Format_RGB32)},
      {"opaque argb", noiseImage(64, 200, QImage::Format_ARGB32_Premultiplied)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const QString path = dir.file(QStringLiteral("image.pdf"));
    {
      PdfDocument doc(path, kA4Landscape, 28);
      doc.drawPng(pngOf(c.image), doc.contentRect());
      doc.finish();
    }
    // There must be exactly one image object, at the PNG's own pixel size and not JPEG-encoded.
    const QList<test::PdfImageRow> images = test::pdfImages(path);
    ASSERT_EQ(images.size(), 1);
    EXPECT_EQ(images[0].type, QStringLiteral("image"));
    EXPECT_EQ(images[0].width, c.image.width());
    EXPECT_EQ(images[0].height, c.image.height());
    EXPECT_NE(images[0].encoding, QStringLiteral("jpeg"));
    const QList<QImage> extracted = test::extractPdfImages(path);
    ASSERT_EQ(extracted.size(), 1);
    // Both sides are converted to RGB32, so the ARGB case compares pixel for pixel regardless of
    // stored format.
    EXPECT_EQ(extracted[0].convertToFormat(QImage::Format_RGB32), c.image.convertToFormat(QImage::Format_RGB32));
    EXPECT_TRUE(test::qpdfChecks(path));
  }
}

TEST(PdfDocumentTest, AnImageLandsWhereItWasFitted) {
  TempDir dir;
  const QString path = dir.file(QStringLiteral("place.pdf"));
  const QRectF box(100, 50, 500, 300);
  QRectF drawn;
  {
    PdfDocument doc(path, QSizeF(700, 400), 0);
    // A 40x60 image in the (100,50,500,300) box scales by min(12.5, 5) = 5 to 200x300, at x = 100
    // + (500 - 200) / 2 = 250 and y = 50.
    drawn = doc.drawPng(pngOf(solidImage(40, 60, qRgb(220, 0, 0))), box);
    doc.finish();
  }
  EXPECT_EQ(drawn, fitCentred(QSizeF(40, 60), box));
  const QImage page = test::renderPdfPage(path, 1, 72);
  ASSERT_EQ(page.size(), QSize(700, 400));
  const QRect red = areaOf(page, qRgb(220, 0, 0));
  EXPECT_NEAR(red.left(), drawn.left(), 1.5);
  // QRect::right() is the last pixel column, hence the +1 against the fitted rectangle's edge. 1.5
  // px covers antialiasing.
  EXPECT_NEAR(red.right() + 1, drawn.right(), 1.5);
  EXPECT_NEAR(red.top(), drawn.top(), 1.5);
  EXPECT_NEAR(red.bottom() + 1, drawn.bottom(), 1.5);
}

// A failure at any step leaves the target as it was and nothing beside it.
TEST(PdfDocumentTest, AFailedOrDroppedDocumentLeavesNoFile) {
  TempDir dir;
  const QString path = dir.file(QStringLiteral("out.pdf"));
  // Each step below must leave this "old" content untouched.
  test::writeAll(path, "old");

  // Bytes that are not a PNG make drawPng throw PdfError. The document unwinds without ever
  // finishing.
  EXPECT_THROW(
      {
        PdfDocument doc(path, kA4Portrait, 20);
        doc.drawText(QStringLiteral("partial"), {}, doc.contentRect());
        doc.drawPng(QByteArray("not a png"), doc.contentRect());
      },
      PdfError);
  EXPECT_EQ(test::readAll(path), QByteArray("old"));

  {
    // A document dropped without finish() must not touch the target either.
    PdfDocument doc(path, kA4Portrait, 20);
    doc.drawText(QStringLiteral("never finished"), {}, doc.contentRect());
  }
  EXPECT_EQ(test::readAll(path), QByteArray("old"));

  const QByteArray png = pngOf(solidImage(10, 10, qRgb(0, 0, 255)));
  QByteArray truncated = png.left(png.size() / 2);
  {
    PdfDocument doc(path, kA4Portrait, 20);
    // Both the truncated PNG and the empty array throw. The document is then dropped unfinished.
    EXPECT_THROW(doc.drawPng(truncated, doc.contentRect()), PdfError);
    EXPECT_THROW(doc.drawPng(QByteArray(), doc.contentRect()), PdfError);
  }
  // Only out.pdf may remain, so no partial or temporary file was left behind.
  EXPECT_EQ(test::filesBelow(dir.path()), QStringList{QStringLiteral("out.pdf")});
  EXPECT_EQ(test::readAll(path), QByteArray("old"));
}

TEST(PdfDocumentTest, AFailedRenameKeepsTheTargetAndRemovesThePartialFile) {
  TempDir dir;
  // A folder with something in it cannot be replaced by a file.
  const QString path = dir.file(QStringLiteral("taken.pdf"));
  // The target path is a directory with a file inside, so the final rename onto it fails.
  ASSERT_TRUE(QDir().mkpath(path));
  test::writeAll(path + QStringLiteral("/inside"), "kept");
  PdfDocument doc(path, kA4Portrait, 20);
  doc.drawText(QStringLiteral("x"), {}, doc.contentRect());
  EXPECT_THROW(doc.finish(), PdfError);
  // After a failed finish, the document rejects further drawing.
  EXPECT_THROW(doc.drawText(QStringLiteral("after"), {}, doc.contentRect()), PdfError);
  // Only the directory's own file remains. The partial output was removed.
  EXPECT_EQ(test::filesBelow(dir.path()), QStringList{QStringLiteral("taken.pdf/inside")});
}

TEST(PdfDocumentTest, AFolderThatIsMissingFailsAtTheStart) {
  TempDir dir;
  const QString path = dir.file(QStringLiteral("missing/out.pdf"));
  // A missing parent folder and a zero-width page are both rejected by the constructor, before any
  // file exists.
  EXPECT_THROW(PdfDocument(path, kA4Portrait, 20), PdfError);
  EXPECT_THROW(PdfDocument(dir.file(QStringLiteral("zero.pdf")), QSizeF(0, 100), 0), PdfError);
  EXPECT_TRUE(test::filesBelow(dir.path()).isEmpty());
}

TEST(PdfDocumentTest, FinishReplacesAnOldFile) {
  TempDir dir;
  const QString path = dir.file(QStringLiteral("out.pdf"));
  test::writeAll(path, "old");
  PdfDocument doc(path, kA4Portrait, 20);
  doc.drawText(QStringLiteral("new"), {}, doc.contentRect());
  doc.finish();
  // The new file starts with the PDF header and replaces the old content, with nothing left beside
  // it.
  EXPECT_TRUE(test::readAll(path).startsWith("%PDF-"));
  EXPECT_EQ(test::filesBelow(dir.path()), QStringList{QStringLiteral("out.pdf")});
}

// The exports run on workers, sometimes two at once: each document has its
// own font map over the shared configuration.
TEST(PdfDocumentTest, DocumentsOnSeveralThreadsAtOnceAreEachWhole) {
  TempDir dir;
  const QByteArray png = pngOf(noiseImage(50, 30, QImage::Format_RGB32));
  // Each thread writes its own file with 40 lines. An image goes in at i = 0, 10, 20 and 30, which
  // gives the 4 images checked below.
  constexpr int kThreads = 4;
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      try {
        PdfDocument doc(dir.file(QStringLiteral("t%1.pdf").arg(t)), kA4Portrait, 30);
        for (int i = 0; i < 40; ++i) {
          doc.drawText(QStringLiteral("스레드 %1 줄 %2 · thread line").arg(t).arg(i), {},
                       doc.contentRect().adjusted(0, i * 18, 0, 0));
          if (i % 10 == 0) doc.drawPng(png, QRectF(400, i * 18 + 30, 100, 60));
        }
        doc.finish();
      } catch (...) {
        ++failures;
      }
    });
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
  for (int t = 0; t < kThreads; ++t) {
    const QString path = dir.file(QStringLiteral("t%1.pdf").arg(t));
    EXPECT_TRUE(test::qpdfChecks(path));
    EXPECT_TRUE(test::pdfText(path).contains(QStringLiteral("스레드 %1 줄 39 · thread line").arg(t)));
    EXPECT_EQ(test::pdfImages(path).size(), 4);
  }
}

}  // namespace
}  // namespace talvoren

namespace talvoren {
namespace {

TEST(PdfDocumentTextTest, ItalicIsTheRegularGlyphsUnchanged) {
  const QString text = QStringLiteral("기울임 · Italic 김민지");
  // Without a path, the document is built from font bytes and is meant to end in finishToBytes().
  PdfDocument doc(QSizeF(400, 100), 10, bundledFontBytes());
  PdfTextStyle style;
  style.pointSize = 20;
  doc.drawText(text, style, doc.contentRect());
  doc.newPage();
  style.italic = true;
  // The second page turns on both italic and bold. Its rendering must equal the first page pixel
  // for pixel.
  style.bold = true;
  doc.drawText(text, style, doc.contentRect());
  TempDir dir;
  const QString path = dir.file(QStringLiteral("italic.pdf"));
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(doc.finishToBytes());
  file.close();
  const QImage regular = test::renderPdfPage(path, 1, 144);
  const QImage italic = test::renderPdfPage(path, 2, 144);
  ASSERT_FALSE(regular.isNull());
  // This guards against a blank page, which would make the two renderings trivially equal.
  EXPECT_FALSE(areaOf(regular, qRgb(0, 0, 0)).isEmpty());
  EXPECT_EQ(regular, italic);
}

TEST(PdfDocumentTextTest, LetterSpacingWidensALineByItsCharacters) {
  PdfDocument doc(kA4Portrait, 20, bundledFontBytes());
  PdfTextStyle style;
  style.pointSize = 9;
  const QString text = QStringLiteral("TALVOREN 상담");
  const double plain = doc.layoutText(text, style, 0).width();
  style.letterSpacing = 1.4;
  const double spaced = doc.layoutText(text, style, 0).width();
  // The text is 11 UTF-16 units, so the expected widening is 1.4 * 11 = 15.4 points, within 1.5.
  EXPECT_NEAR(spaced - plain, 1.4 * text.size(), 1.5);
}

// A paginator takes lines in ranges: the ranges drawn one after the other
// give the whole text back, each line once.
TEST(PdfDocumentTextTest, LineRangesSplitATextWithoutLosingOrRepeatingALine) {
  PdfDocument doc(QSizeF(300, 200), 0, bundledFontBytes());
  QStringList words;
  // Zero-padded names w000..w299 all have the same length, so no word is a substring of another
  // and each can be found exactly.
  for (int i = 0; i < 300; ++i) words << QStringLiteral("w%1").arg(i, 3, 10, QLatin1Char('0'));
  PdfTextStyle style;
  style.pointSize = 10;
  const PdfText text = doc.layoutText(words.join(QLatin1Char(' ')), style, 280, 2);
  ASSERT_GT(text.lineCount(), 10);
  EXPECT_NEAR(text.height(), text.rangeHeight(0, 5) + 2 + text.rangeHeight(5, text.lineCount()), 0.01);
  int from = 0;
  int pages = 0;
  while (from < text.lineCount()) {
    // linesFitting gives the end of the longest range from `from` that fits in 190 points. The
    // next check shows that one more line would not fit.
    const int to = text.linesFitting(from, 190);
    ASSERT_GT(to, from);
    EXPECT_LE(text.rangeHeight(from, to), 190 + 1e-6);
    if (to < text.lineCount()) EXPECT_GT(text.rangeHeight(from, to + 1), 190);
    text.drawLines(from, to, 10, 5);
    from = to;
    // A new page is opened only while lines remain, so the page count equals the number of loop
    // passes.
    if (from < text.lineCount()) doc.newPage();
    ++pages;
  }
  EXPECT_EQ(doc.pageCount(), pages);
  // A height of 1 holds no line, so the result equals the start index.
  EXPECT_EQ(text.linesFitting(0, 1), 0);  // not even one line
  TempDir dir;
  const QString path = dir.file(QStringLiteral("lines.pdf"));
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(doc.finishToBytes());
  file.close();
  const QString back = test::pdfText(path);
  qsizetype at = 0;
  for (const QString& w : words) {
    const qsizetype found = back.indexOf(w, at);
    ASSERT_GE(found, 0) << w.toStdString();
    // Each word must appear once, after the previous word, so the ranges kept the order with no
    // line lost or repeated.
    EXPECT_EQ(back.indexOf(w, found + 1), -1) << w.toStdString();
    at = found;
  }
}

TEST(PdfDocumentTextTest, ADocumentInMemoryIsAWholePdfInTheGivenFace) {
  PdfDocument doc(kA4Portrait, 40, bundledFontBytes());
  EXPECT_EQ(doc.fontFamily(), QStringLiteral("NanumGothic"));
  doc.drawText(QStringLiteral("메모리 문서"), PdfTextStyle(), doc.contentRect());
  // An in-memory document has no path, so finish() throws. finishToBytes() then works once, and a
  // second call throws.
  EXPECT_THROW(doc.finish(), PdfError);  // no file to finish into
  const QByteArray bytes = doc.finishToBytes();
  EXPECT_TRUE(bytes.startsWith("%PDF-"));
  EXPECT_THROW(doc.finishToBytes(), PdfError);
  TempDir dir;
  const QString path = dir.file(QStringLiteral("memory.pdf"));
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(bytes);
  file.close();
  EXPECT_TRUE(test::qpdfChecks(path));
  EXPECT_TRUE(test::pdfText(path).contains(QStringLiteral("메모리 문서")));
}

TEST(PdfDocumentTextTest, FontBytesThatAreNoFontFailAtTheStart) {
  // Empty bytes, ten digits, and the first 4096 bytes of the real font must all be rejected by the
  // constructor.
  for (const QByteArray& bytes : {QByteArray(), QByteArray("0123456789"), bundledFontBytes().left(4096)})
    EXPECT_THROW(PdfDocument(kA4Portrait, 20, bytes), PdfError) << bytes.size();
}

}  // namespace
}  // namespace talvoren
