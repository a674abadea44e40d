/*
 * Exercises the genogram renderer by building documents of people placed on a canvas plus their
 * relations, rendering them to PNG bytes or a raster, and checking the PNG header and sampled
 * pixels. Pixels are found through the frame from genogramImageFrame, whose source rectangle and
 * scale map canvas coordinates to image pixels, so frame and image must come from the same
 * document. Covered are the image size for one person, inputs that give no image, marker fills,
 * text placement and wrapping, size caps on large documents, non-finite positions and identical
 * bytes from worker threads.
 */
#include "data/genogram/genogram_render.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QtConcurrent>

#include <cmath>
#include <limits>

namespace talvoren {
namespace {

GenoPerson person(const QString& id, double x, double y, Geno g = Geno::Unknown) {
  GenoPerson p;
  p.id = id;
  p.gender = g;
  p.x = x;
  p.y = y;
  return p;
}

GenogramData doc(QList<GenoPerson> people, QList<GenoRelation> relations = {}) {
  GenogramData d;
  d.people = std::move(people);
  d.relations = std::move(relations);
  return d;
}

// Width and height as the PNG's header states them.
QSize ihdrSize(const QByteArray& png) {
  // The 8-byte signature is followed by the IHDR chunk's length at offset 8 and its type at 12, so
  // width and height are the big-endian 32-bit words at 16 and 20.
  EXPECT_TRUE(png.startsWith("\x89PNG\r\n\x1a\n"));
  EXPECT_EQ(png.mid(12, 4), QByteArray("IHDR"));
  auto be32 = [&](int at) {
    // Reading through uchar keeps bytes above 0x7F from sign-extending before they are shifted
    // into place.
    const auto* b = reinterpret_cast<const uchar*>(png.constData() + at);
    return static_cast<int>((quint32(b[0]) << 24) | (quint32(b[1]) << 16) | (quint32(b[2]) << 8) | b[3]);
  };
  return {be32(16), be32(20)};
}

// The image pixel under a canvas point.
QRgb pixelAt(const QImage& image, const GenogramImageFrame& frame, double x, double y) {
  // Canvas to pixel: subtract the source's top-left, then multiply by scale; with source at (49,
  // 11) and scale 2.5, canvas (60, 20) gives (27.5, 22.5), truncated to pixel (27, 22).
  const QPointF p = (QPointF(x, y) - frame.source.topLeft()) * frame.scale;
  // Forcing full alpha lets comparisons against opaque colours ignore whatever alpha the decoded
  // pixel carries.
  return image.pixel(static_cast<int>(p.x()), static_cast<int>(p.y())) | 0xFF000000;
}

bool dark(QRgb c) { return qGray(c) < 160; }

TEST(GenogramRender, SinglePersonImageSize) {
  const GenogramData d = doc({person("g1", 120, 90)});
  const auto png = renderGenogramImage(d);
  ASSERT_TRUE(png);
  // The expected source spans 142 by 190 canvas units around the person at (120, 90), 71 to each
  // side but more below than above; times 2.5 that is exactly 355 by 475 pixels.
  EXPECT_EQ(ihdrSize(*png), QSize(355, 475));
  const auto frame = genogramImageFrame(d);
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->source, QRectF(QPointF(49, 11), QPointF(191, 201)));
  EXPECT_EQ(frame->scale, 2.5);

  const QImage image = QImage::fromData(*png, "PNG");
  ASSERT_FALSE(image.isNull());
  EXPECT_EQ(pixelAt(image, *frame, 60, 20), 0xFFFFFFFFu);  // margin
  EXPECT_EQ(pixelAt(image, *frame, 120, 90), 0xFFFFFFFFu);  // inside the diamond
  // 63.2 is 26.8 units above the centre, where the outline of the diamond's top corner is
  // expected.
  EXPECT_TRUE(dark(pixelAt(image, *frame, 120, 63.2)));  // its top corner's outline
  EXPECT_EQ(image.pixel(0, 0) | 0xFF000000, 0xFFFFFFFFu);
  EXPECT_EQ(image.pixel(354, 474) | 0xFF000000, 0xFFFFFFFFu);
}

TEST(GenogramRender, NothingToRender) {
  EXPECT_EQ(renderGenogramImage(GenogramData{}), std::nullopt);
  EXPECT_EQ(renderGenogramPngFromJson(std::nullopt), std::nullopt);
  EXPECT_EQ(renderGenogramPngFromJson(QStringLiteral("  ")), std::nullopt);
  // An x given as a JSON string yields no image.
  EXPECT_EQ(renderGenogramPngFromJson(QStringLiteral(R"({"people":[{"id":"p","x":"1","y":2}]})")), std::nullopt);
  // Relations alone, with no people, also yield no image.
  EXPECT_EQ(renderGenogramPngFromJson(QStringLiteral(R"({"people":[],"relations":[{"a":"p","b":"q"}]})")),
            std::nullopt);

  // Relations naming only missing persons draw nothing beside the one person.
  const auto alone = renderGenogramImage(doc({person("p", 10, 10, Geno::Male)}));
  // The same lone person read from JSON with relations to the absent ids x, y and z; equal bytes
  // at the end show those relations left no mark.
  const auto withGhosts = renderGenogramPngFromJson(QStringLiteral(
      R"({"people":[{"id":"p","g":"male","x":10,"y":10}],"relations":[{"a":"p","b":"x","t":"conflict"},)"
      R"({"a":"y","b":"p","t":"child"},{"a":"p","b":"z","t":"divorce"}]})"));
  ASSERT_TRUE(alone && withGhosts);
  EXPECT_EQ(*alone, *withGhosts);
}

TEST(GenogramRender, MarkersFillTheLowerHalfInsideTheSymbol) {
  for (const Geno g : {Geno::Female, Geno::Male}) {
    SCOPED_TRACE(genoName(g).toStdString());
    GenoPerson p = person("p", 100, 100, g);
    p.alcohol = true;
    p.drugs = true;
    const GenogramData d = doc({p});
    const auto png = renderGenogramImage(d);
    ASSERT_TRUE(png);
    const QImage image = QImage::fromData(*png, "PNG");
    const auto frame = genogramImageFrame(d);
    ASSERT_TRUE(frame);

    // With both flags set, the lower-left quadrant is expected solid brown and the lower-right
    // hatched purple.
    EXPECT_EQ(pixelAt(image, *frame, 92, 110), 0xFF8A5A12u);  // lower left: solid
    EXPECT_EQ(pixelAt(image, *frame, 80, 104), 0xFF8A5A12u);
    EXPECT_EQ(pixelAt(image, *frame, 100, 88), 0xFFFFFFFFu);  // upper half stays white

    // Lower right: hatched, so both purple and white pixels, and no brown.
    int purple = 0, white = 0, brown = 0;
    // A 30 by 30 grid of samples at 0.4-unit steps over a 12-unit square inside the lower-right
    // quadrant.
    for (double y = 104; y < 116; y += 0.4)
      for (double x = 104; x < 116; x += 0.4) {
        const QRgb c = pixelAt(image, *frame, x, y);
        if (c == 0xFFFFFFFF) ++white;
        // Purple is matched within 12 per channel, since the hatching's edges blend with white.
        if (qAbs(qRed(c) - 0x5B) < 12 && qAbs(qGreen(c) - 0x3E) < 12 && qAbs(qBlue(c) - 0x8C) < 12) ++purple;
        if (c == 0xFF8A5A12) ++brown;
      }
    EXPECT_GT(purple, 50);
    EXPECT_GT(white, 50);
    EXPECT_EQ(brown, 0);

    // The lower corners of the box: outside a circle they stay white, inside
    // a square they carry the markers.
    const QRgb corner = pixelAt(image, *frame, 76, 124);
    if (g == Geno::Female) {
      EXPECT_EQ(corner, 0xFFFFFFFFu);
      EXPECT_EQ(pixelAt(image, *frame, 124, 124), 0xFFFFFFFFu);
    } else {
      EXPECT_EQ(corner, 0xFF8A5A12u);
    }
  }
}

struct TextInk {
  QRectF box;  // canvas rectangle of the dark pixels below the symbol
  bool any = false;
};

// Renders one person and takes the bounding box of dark pixels at least 29 canvas units below the
// centre, so the symbol's own outline is left out.
TextInk textInk(const GenoPerson& p) {
  const GenogramData d = doc({p});
  const auto frame = genogramImageFrame(d);
  const QImage image = renderGenogramRaster(d, *frame);
  TextInk ink;
  double left = 1e9, top = 1e9, right = -1e9, bottom = -1e9;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) {
      // The inverse of pixelAt: the pixel's centre divided by scale, plus the source's top-left.
      const QPointF c = QPointF(x + 0.5, y + 0.5) / frame->scale + frame->source.topLeft();
      if (c.y() < p.y + 29 || !dark(image.pixel(x, y))) continue;
      ink.any = true;
      left = std::min(left, c.x());
      right = std::max(right, c.x());
      top = std::min(top, c.y());
      bottom = std::max(bottom, c.y());
    }
  // When any is false the box is built from the sentinels and means nothing.
  ink.box = QRectF(QPointF(left, top), QPointF(right, bottom));
  return ink;
}

TEST(GenogramRender, TextSitsCentredBelowTheSymbolAndWrapsAt130) {
  EXPECT_TRUE(genogramFontFamily().contains(QStringLiteral("Nanum"))) << genogramFontFamily().toStdString();

  GenoPerson p = person("p", 200, 100, Geno::Female);
  EXPECT_FALSE(textInk(p).any);

  p.birth = QStringLiteral("1950");
  const TextInk one = textInk(p);
  ASSERT_TRUE(one.any);
  // One line sits 31 to 46 units below the centre.
  EXPECT_GE(one.box.top(), 131);
  EXPECT_LT(one.box.bottom(), 146);
  EXPECT_NEAR(one.box.center().x(), 200, 1.5);

  // Too long for one line and without spaces: broken inside the word, every
  // line within 130, the block still centred.
  p.label = QStringLiteral("가나다라마바사아자차카타파하가나다라마바사아자");
  p.birth.clear();
  const TextInk wrapped = textInk(p);
  ASSERT_TRUE(wrapped.any);
  // A 130-unit line centred on x = 200 spans 135 to 265, allowed half a unit either way.
  EXPECT_GE(wrapped.box.left(), 200 - 65 - 0.5);
  EXPECT_LE(wrapped.box.right(), 200 + 65 + 0.5);
  EXPECT_GT(wrapped.box.width(), 100);
  EXPECT_GT(wrapped.box.bottom(), 146);  // a second line on the 15 pixel pitch
  EXPECT_LT(wrapped.box.bottom(), 176);
  EXPECT_NEAR(wrapped.box.center().x(), 200, 3);

  // Label and birth on lines of their own.
  p.label = QStringLiteral("Kim");
  p.birth = QStringLiteral("1950");
  const TextInk two = textInk(p);
  EXPECT_GT(two.box.bottom(), 146);
  EXPECT_LT(two.box.bottom(), 161);
}

TEST(GenogramRender, LargeDocumentsAreScaledDownWithinTheCaps) {
  struct Case {
    QPointF a, b;
  };
  // A long diagonal, a huge square span, a span with no height, and one near the limits of double.
  const Case cases[] = {{{31, 31}, {6000, 6000}}, {{0, 0}, {1e9, 1e9}}, {{0, 0}, {1e9, 0}}, {{-1e300, 5}, {1e300, 5}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.b.x()));
    const GenogramData d = doc({person("a", c.a.x(), c.a.y()), person("b", c.b.x(), c.b.y())},
                               {{"a", "b", RelType::Conflict}, {"a", "b", RelType::Cohabit}});
    const auto frame = genogramImageFrame(d);
    ASSERT_TRUE(frame);
    EXPECT_LT(frame->scale, 2.5);
    EXPECT_GT(frame->scale, 0);
    const auto png = renderGenogramImage(d);
    ASSERT_TRUE(png);
    const QSize size = ihdrSize(*png);
    EXPECT_EQ(size, frame->size);
    EXPECT_LE(size.width(), 8192);
    EXPECT_LE(size.height(), 8192);
    EXPECT_GE(size.width(), 1);
    EXPECT_GE(size.height(), 1);
    // Each side stays at most 8192 pixels and the area at most 32 Mi pixels.
    EXPECT_LE(qint64(size.width()) * size.height(), 32LL * 1024 * 1024);
    // One scale on both axes: the shape of the content is kept.
    EXPECT_NEAR(size.width(), std::ceil(frame->source.width() * frame->scale), 1);
    EXPECT_NEAR(size.height(), std::ceil(frame->source.height() * frame->scale), 1);
  }
  // The 6000 px document is held by the pixel count, not by a side.
  const GenogramData d = doc({person("a", 31, 31), person("b", 6000, 6000)});
  const auto frame = genogramImageFrame(d);
  ASSERT_TRUE(frame);
  const qint64 pixels = qint64(frame->size.width()) * frame->size.height();
  // Within 1 percent of the cap shows the scale is chosen to come close to it rather than well
  // below.
  EXPECT_GT(pixels, 32LL * 1024 * 1024 * 99 / 100);
  EXPECT_LT(frame->size.width(), 8192);
}

TEST(GenogramRender, PositionsThatAreNotFiniteFailTheRender) {
  for (const double bad : {std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
                           std::nan("")}) {
    // A non-finite coordinate on any one person throws, whether it is x beside a finite person or
    // y on a lone person.
    EXPECT_THROW(renderGenogramImage(doc({person("a", 0, 0), person("b", bad, 5)})), GenogramRenderError);
    EXPECT_THROW(renderGenogramImage(doc({person("b", 5, bad)})), GenogramRenderError);
  }
  // Bounds finite but their size not: a width beyond the largest double.
  EXPECT_THROW(renderGenogramImage(doc({person("a", -1.7e308, 0), person("b", 1.7e308, 0)})), GenogramRenderError);
}

TEST(GenogramRender, SameBytesOnAWorker) {
  const QString json = QStringLiteral(
      R"({"people":[{"id":"f","g":"male","label":"아버지","birth":"1950","deceased":true,"x":100,"y":100},)"
      R"({"id":"m","g":"female","label":"Mother","index":true,"alcohol":true,"x":300,"y":100},)"
      R"({"id":"k","g":"unknown","label":"Kim","drugs":true,"x":200,"y":300}],)"
      R"("relations":[{"a":"f","b":"m","t":"divorce"},{"a":"f","b":"k","t":"child"},)"
      R"({"a":"m","b":"k","t":"conflict"},{"a":"f","b":"k","t":"fused"},{"a":"k","b":"f","t":"cutoff"}]})");
  const auto here = renderGenogramPngFromJson(json);
  ASSERT_TRUE(here);
  QList<QFuture<std::optional<QByteArray>>> workers;
  // Four concurrent renders, each capturing its own copy of the JSON, must give bytes identical to
  // the one on this thread.
  for (int i = 0; i < 4; ++i) workers.append(QtConcurrent::run([json] { return renderGenogramPngFromJson(json); }));
  for (auto& w : workers) {
    const auto there = w.result();
    ASSERT_TRUE(there);
    EXPECT_EQ(*there, *here);
  }
}

}  // namespace
}  // namespace talvoren
