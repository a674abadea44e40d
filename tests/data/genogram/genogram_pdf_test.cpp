#include "data/genogram/genogram_pdf.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>
#include <QPainter>

#include "data/genogram/genogram_model.h"
#include "data/genogram/genogram_render.h"
#include "data/report/pdf_document.h"
#include "data/report/pdf_tools.h"
#include "support/test_support.h"

namespace talvoren {
namespace {

using test::TempDir;

// A drawing like the genogram's PNG: white, opaque, with a coloured frame so
// that its placement on the page can be found again.
QByteArray drawingPng(int width, int height) {
  QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::white);
  QPainter p(&image);
  p.fillRect(QRect(0, 0, width, height), QColor(30, 90, 200));
  p.fillRect(QRect(width / 4, height / 4, width / 2, height / 2), Qt::white);
  p.end();
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  EXPECT_TRUE(image.save(&buffer, "PNG"));
  return bytes;
}

// What the editor exports: a couple and their child, drawn by the genogram
// renderer.
QByteArray renderedGenogram() {
  GenogramData d;
  const QString ids[] = {QStringLiteral("g1"), QStringLiteral("g2"), QStringLiteral("g3")};
  const Geno genders[] = {Geno::Male, Geno::Female, Geno::Female};
  const QPointF at[] = {{120, 90}, {320, 90}, {220, 300}};
  for (int i = 0; i < 3; ++i) {
    GenoPerson p;
    p.id = ids[i];
    p.gender = genders[i];
    p.label = QStringLiteral("김민지 %1").arg(i);
    p.x = at[i].x();
    p.y = at[i].y();
    d.people.append(p);
  }
  d.relations.append({ids[0], ids[1], RelType::Marriage});
  d.relations.append({ids[0], ids[2], RelType::Child});
  const std::optional<QByteArray> png = renderGenogramImage(d);
  EXPECT_TRUE(png.has_value());
  return png.value_or(QByteArray());
}

// Where the page shows the drawing's blue, in points (rendered at 72 dpi).
QRect blueArea(const QImage& page) {
  QRect area;
  for (int y = 0; y < page.height(); ++y)
    for (int x = 0; x < page.width(); ++x) {
      const QRgb c = page.pixel(x, y);
      if (qBlue(c) > 150 && qRed(c) < 80) area |= QRect(x, y, 1, 1);
    }
  return area;
}

TEST(GenogramPdfTest, TheTitleIsTheLanguagesWordAndTheName) {
  EXPECT_EQ(genogramPdfTitle(QStringLiteral("이름"), true), QStringLiteral("가계도 · 이름"));
  EXPECT_EQ(genogramPdfTitle(QStringLiteral("name"), false), QStringLiteral("Genogram · name"));
  EXPECT_EQ(genogramPdfTitle(QStringLiteral("<b>Kim</b>"), false), QStringLiteral("Genogram · <b>Kim</b>"));
}

// One A4 landscape page in the bundled face alone, the title as text with its
// spaces, and the drawing once at its own pixel size, not as a JPEG.
TEST(GenogramPdfTest, OnePageWithTheTitleAndTheImage) {
  struct Case {
    QString title;
    QByteArray png;
  };
  const Case cases[] = {
      {genogramPdfTitle(QStringLiteral("name"), false), drawingPng(1400, 900)},
      {genogramPdfTitle(QStringLiteral("이름"), true), drawingPng(355, 475)},
      {genogramPdfTitle(QStringLiteral("김민지"), true), renderedGenogram()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title.toStdString());
    const QImage image = QImage::fromData(c.png, "PNG");
    ASSERT_FALSE(image.isNull());
    TempDir dir;
    const QString path = dir.file(QStringLiteral("genogram.pdf"));
    writeGenogramPdf(c.png, c.title, path);

    const QList<QSizeF> pages = test::pdfPageSizes(path);
    ASSERT_EQ(pages.size(), 1);
    EXPECT_NEAR(pages[0].width(), 841.89, 0.01);
    EXPECT_NEAR(pages[0].height(), 595.28, 0.01);

    // cairo may split one face into two subsets (Latin and CID); both are
    // the bundled face.
    const QList<test::PdfFontRow> fonts = test::pdfFonts(path);
    ASSERT_FALSE(fonts.isEmpty());
    for (const test::PdfFontRow& f : fonts) {
      EXPECT_EQ(f.name, QStringLiteral("NanumGothic"));
      EXPECT_TRUE(f.embedded);
      EXPECT_NE(f.type, QStringLiteral("Type 3"));
    }

    EXPECT_TRUE(test::pdfText(path).contains(c.title)) << test::pdfText(path).toStdString();

    const QList<test::PdfImageRow> images = test::pdfImages(path);
    ASSERT_EQ(images.size(), 1);
    EXPECT_EQ(images[0].type, QStringLiteral("image"));
    EXPECT_EQ(images[0].width, image.width());
    EXPECT_EQ(images[0].height, image.height());
    EXPECT_NE(images[0].encoding, QStringLiteral("jpeg"));

    EXPECT_TRUE(test::qpdfChecks(path));
    EXPECT_EQ(test::filesBelow(dir.path()), QStringList{QStringLiteral("genogram.pdf")});
  }
}

// The drawing takes the page inside the 28 pt margins below the title and
// its 12 pt gap, scaled up or down without distortion and centred there.
// A name in CJK ideographs (Extension B too), Thai or Georgian, or with an
// emoji of any Unicode beside it, is drawn in the bundled fallback faces
// and reads back whole from the title.
TEST(GenogramPdfTest, ANameNanumGothicLacksReadsBackFromTheTitle) {
  for (const QString& name : {QStringLiteral("김𠀀𪚲"), QStringLiteral("민지 😊"), QStringLiteral("张伟 🥺"),
                              QStringLiteral("สมชาย 🫶"), QStringLiteral("ნინო")}) {
    SCOPED_TRACE(name.toStdString());
    TempDir dir;
    const QString path = dir.file(QStringLiteral("genogram.pdf"));
    const QString title = genogramPdfTitle(name, true);
    writeGenogramPdf(drawingPng(355, 475), title, path);
    const QString text = test::pdfText(path);
    EXPECT_TRUE(text.contains(title)) << text.toStdString();
    const QList<test::PdfFontRow> fonts = test::pdfFonts(path);
    EXPECT_GT(fonts.size(), 1);
    for (const test::PdfFontRow& f : fonts) {
      EXPECT_TRUE(f.embedded) << f.name.toStdString();
      EXPECT_TRUE(f.unicodeMap) << f.name.toStdString();
    }
  }
}

TEST(GenogramPdfTest, TheImageFitsTheRestOfThePageCentred) {
  TempDir dir;
  const QString title = genogramPdfTitle(QStringLiteral("김민지"), true);
  double titleHeight = 0;
  {
    PdfDocument probe(dir.file(QStringLiteral("probe.pdf")), kA4Landscape, kGenogramPdfMargin);
    PdfTextStyle style;
    style.pointSize = kGenogramPdfTitleSize;
    titleHeight = probe.measureText(title, style, probe.contentRect().width()).height();
  }
  EXPECT_GT(titleHeight, 16);
  EXPECT_LT(titleHeight, 24);
  const QRectF box(28, 28 + titleHeight + 12, 841.89 - 56, 595.28 - 28 - (28 + titleHeight + 12));

  struct Case {
    const char* name;
    int width;
    int height;
  };
  const Case cases[] = {
      {"wide, scaled down", 4000, 1000},
      {"tall, scaled down", 600, 2400},
      {"small, scaled up", 80, 60},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QString path = dir.file(QStringLiteral("%1x%2.pdf").arg(c.width).arg(c.height));
    writeGenogramPdf(drawingPng(c.width, c.height), title, path);
    const QRectF expected = fitCentred(QSizeF(c.width, c.height), box);
    const QRect blue = blueArea(test::renderPdfPage(path, 1, 72));
    ASSERT_FALSE(blue.isEmpty());
    EXPECT_NEAR(blue.left(), expected.left(), 1.5);
    EXPECT_NEAR(blue.right() + 1, expected.right(), 1.5);
    EXPECT_NEAR(blue.top(), expected.top(), 1.5);
    EXPECT_NEAR(blue.bottom() + 1, expected.bottom(), 1.5);
    // It fills the box on one axis.
    EXPECT_TRUE(std::abs(expected.width() - box.width()) < 1e-6 || std::abs(expected.height() - box.height()) < 1e-6);
  }
}

TEST(GenogramPdfTest, BadImageBytesFailWithoutAFile) {
  TempDir dir;
  const QString path = dir.file(QStringLiteral("genogram.pdf"));
  const QByteArray png = drawingPng(100, 100);
  for (const QByteArray& bytes : {QByteArray(), QByteArray("plain text"), png.left(png.size() - 20)}) {
    EXPECT_THROW(writeGenogramPdf(bytes, QStringLiteral("Genogram · x"), path), PdfError);
    EXPECT_TRUE(test::filesBelow(dir.path()).isEmpty());
  }
  EXPECT_THROW(writeGenogramPdf(png, QStringLiteral("Genogram · x"), dir.file(QStringLiteral("no/such.pdf"))),
               PdfError);
}

}  // namespace
}  // namespace talvoren
