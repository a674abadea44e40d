#include "widgets/qr_code.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QProcess>

#include "support/test_support.h"

namespace talvoren {
namespace {

const QString kLink = QStringLiteral(
    "talvoren://pair?host=192.168.0.7&port=8724&k=AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=&id=00ff00ff00ff00ff");

// What zbarimg reads from the image; fails the test when the tool is missing.
QString decodeWithZbar(const QImage& image) {
  test::TempDir dir;
  const QString file = dir.file(QStringLiteral("qr.png"));
  EXPECT_TRUE(image.save(file));
  QProcess p;
  p.start(QStringLiteral("zbarimg"), {QStringLiteral("--raw"), QStringLiteral("-q"), file});
  EXPECT_TRUE(p.waitForStarted(10000)) << "zbarimg (zbar-tools) is needed for this test";
  EXPECT_TRUE(p.waitForFinished(30000));
  return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

// The dark pixels' bounding box.
QRect darkBounds(const QImage& image) {
  QRect box;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x)
      if (qGray(image.pixel(x, y)) < 128) box |= QRect(x, y, 1, 1);
  return box;
}

TEST(QrCodeTest, TheRenderedCodeReadsBackAsTheLink) {
  const QImage image = renderQrImage(kLink, 300);
  ASSERT_FALSE(image.isNull());
  EXPECT_EQ(decodeWithZbar(image), kLink);
}

TEST(QrCodeTest, LevelMWholePixelModulesAQuietZoneAndCentred) {
  const auto m = encodeQr(kLink);
  ASSERT_TRUE(m);
  // 110 bytes at level M need version 7 (45 modules); level L would fit
  // version 6 (41), level Q needs version 8 (49).
  EXPECT_EQ(m->size, 45);
  for (const int side : {300, 301, 53, 1000}) {
    SCOPED_TRACE(side);
    const QImage image = renderQrImage(kLink, side);
    ASSERT_EQ(image.size(), QSize(side, side));
    const int scale = side / (m->size + 8);
    const QRect box = darkBounds(image);
    // The finder patterns fill the symbol's corners, so the dark box is the
    // symbol itself: whole modules, centred, at least 4 white modules round it.
    EXPECT_EQ(box.width(), m->size * scale);
    EXPECT_EQ(box.height(), m->size * scale);
    EXPECT_LE(std::abs(box.left() - (side - box.right() - 1)), 1);
    EXPECT_LE(std::abs(box.top() - (side - box.bottom() - 1)), 1);
    EXPECT_GE(box.left(), 4 * scale);
    for (int y = 0; y < m->size; ++y)
      for (int x = 0; x < m->size; ++x) {
        const QPoint c = box.topLeft() + QPoint(x * scale + scale / 2, y * scale + scale / 2);
        ASSERT_EQ(qGray(image.pixel(c)) < 128, m->at(x, y)) << x << "," << y;
      }
  }
  EXPECT_TRUE(renderQrImage(kLink, 52).isNull());  // under one pixel per module
}

TEST(QrCodeTest, TheWidgetPaintsTheLinkCentredOnWhite) {
  QrCodeView view;
  view.setText(kLink);
  view.resize(420, 300);
  const QImage image = view.grab().toImage();
  EXPECT_EQ(decodeWithZbar(image), kLink);
  const QRect box = darkBounds(image);
  EXPECT_LE(std::abs(box.left() - (image.width() - box.right() - 1)), 1);
  EXPECT_LE(std::abs(box.top() - (image.height() - box.bottom() - 1)), 1);
  EXPECT_EQ(qGray(image.pixel(0, 0)), 255);
}

TEST(QrCodeTest, AnEmptyTextPaintsWhite) {
  QrCodeView view;
  view.resize(100, 100);
  EXPECT_FALSE(darkBounds(view.grab().toImage()).isValid());
  EXPECT_FALSE(encodeQr(QString()));
  EXPECT_TRUE(renderQrImage(QString(), 100).isNull());
}

}  // namespace
}  // namespace talvoren
