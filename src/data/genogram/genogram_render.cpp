/*
 * Implements the QPainter sink and the raster path: genogramImageFrame sizes a canvas around
 * genogramContentBounds plus a margin, renderGenogramRaster paints the document onto a white image
 * through the sink, and renderGenogramImage encodes that image as PNG. Problems with bounds,
 * allocation, painting or encoding raise GenogramRenderError, while a document with no person
 * yields no image. The sink counts its pushed clips, so each popClip restores one saved painter
 * state and extra pops do nothing.
 */
#include "data/genogram/genogram_render.h"

#include "core/bundled_font.h"

#include <QBuffer>
#include <QFont>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QPainterPath>
#include <QPen>
#include <QPolygonF>
#include <QTextLayout>

#include <algorithm>
#include <cmath>

// The bundled face lives in the resources of the core library; a static
// library's resources are registered by hand.
namespace talvoren {

// Flat caps and mitred joins, as the sink contract requires.
QPen strokePen(const GenoStroke& stroke) {
  return QPen(QColor::fromRgba(stroke.color), stroke.width, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin);
}

namespace {

// A polygon is closed back to its first corner, so strokes and clips see a closed outline.
QPainterPath pathOf(const GenoShape& shape) {
  QPainterPath path;
  if (shape.kind == GenoShape::Kind::Ellipse) {
    path.addEllipse(shape.box);
  } else {
    path.addPolygon(QPolygonF(shape.points));
    path.closeSubpath();
  }
  return path;
}

// Width and height are checked as well: two finite but huge edges can differ by infinity.
bool finite(const QRectF& r) {
  return std::isfinite(r.left()) && std::isfinite(r.top()) && std::isfinite(r.right()) && std::isfinite(r.bottom()) &&
         std::isfinite(r.width()) && std::isfinite(r.height());
}

// Each side is rounded up and held between 1 and kGenoImageMaxSide pixels.
QSize sizeAt(const QRectF& source, double scale) {
  auto side = [&](double length) {
    return static_cast<int>(std::clamp(std::ceil(scale * length), 1.0, static_cast<double>(kGenoImageMaxSide)));
  };
  return {side(source.width()), side(source.height())};
}

}  // namespace

QString genogramFontFamily() { return bundledFontFamily(); }

QPainterGenogramSink::QPainterGenogramSink(QPainter& painter) : painter_(painter) {
  painter_.setRenderHint(QPainter::Antialiasing, true);
  painter_.setRenderHint(QPainter::TextAntialiasing, true);
}

void QPainterGenogramSink::line(QPointF from, QPointF to, const GenoStroke& stroke) {
  painter_.setPen(strokePen(stroke));
  painter_.setBrush(Qt::NoBrush);
  painter_.drawLine(QLineF(from, to));
}

void QPainterGenogramSink::polyline(const QList<QPointF>& points, const GenoStroke& stroke) {
  painter_.setPen(strokePen(stroke));
  painter_.setBrush(Qt::NoBrush);
  painter_.drawPolyline(QPolygonF(points));
}

void QPainterGenogramSink::quadCurve(QPointF from, QPointF control, QPointF to, const GenoStroke& stroke) {
  QPainterPath path(from);
  path.quadTo(control, to);
  painter_.setPen(strokePen(stroke));
  painter_.setBrush(Qt::NoBrush);
  painter_.drawPath(path);
}

void QPainterGenogramSink::strokeShape(const GenoShape& shape, const GenoStroke& stroke) {
  painter_.setPen(strokePen(stroke));
  painter_.setBrush(Qt::NoBrush);
  painter_.drawPath(pathOf(shape));
}

void QPainterGenogramSink::fillShape(const GenoShape& shape, QRgb color) {
  painter_.setPen(Qt::NoPen);
  painter_.setBrush(QColor::fromRgba(color));
  painter_.drawPath(pathOf(shape));
}

void QPainterGenogramSink::pushClip(const GenoShape& shape) {
  // The save comes before the clip, so popClip's restore undoes exactly this intersection;
  // IntersectClip nests it inside earlier clips.
  painter_.save();
  ++clipDepth_;
  painter_.setClipPath(pathOf(shape), Qt::IntersectClip);
}

void QPainterGenogramSink::popClip() {
  // An unmatched pop is ignored, so restore never undoes a save this sink did not make.
  if (clipDepth_ == 0) return;
  --clipDepth_;
  painter_.restore();
}

void QPainterGenogramSink::text(const GenoTextBox& box) {
  QFont font(genogramFontFamily());
  font.setPixelSize(std::max(1, qRound(box.pixelSize)));
  font.setHintingPreference(QFont::PreferNoHinting);
  font.setStyleStrategy(QFont::PreferAntialias);

  QString text = box.text;
  // QTextLayout starts a new line at a line separator, which it does not do for a plain '\n'.
  text.replace(QLatin1Char('\n'), QChar::LineSeparator);
  QTextLayout layout(text, font);
  QTextOption option(Qt::AlignHCenter);
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  layout.setTextOption(option);
  layout.setCacheEnabled(true);

  // Each line sits on a fixed pitch, its extra leading split above and below.
  const double pitch = box.pixelSize * box.lineHeight;
  const QFontMetricsF metrics(font);
  // Example: pixel size 12 and factor 1.25 give a pitch of 15; with ascent plus descent 14, line i
  // starts at 15i + 0.5.
  const double leading = (pitch - (metrics.ascent() + metrics.descent())) / 2;
  layout.beginLayout();
  // createLine returns an invalid line once the text is used up, which ends the loop.
  for (int i = 0;; ++i) {
    QTextLine line = layout.createLine();
    if (!line.isValid()) break;
    line.setLineWidth(box.maxWidth);
    line.setPosition(QPointF(0, i * pitch + leading));
  }
  layout.endLayout();

  // Lines are centred inside the full line width, so placing that width
  // centred on the anchor centres every line, and the widest one's left
  // edge lands at anchor.x - w / 2.
  painter_.setPen(QColor::fromRgba(box.color));
  layout.draw(&painter_, QPointF(box.anchor.x() - box.maxWidth / 2, box.anchor.y()));
}

std::optional<GenogramImageFrame> genogramImageFrame(const GenogramData& data) {
  if (data.people.isEmpty()) return std::nullopt;
  const QRectF bounds = genogramContentBounds(data);
  if (!finite(bounds)) throw GenogramRenderError("genogram positions are not finite");
  GenogramImageFrame frame;
  frame.source = bounds.adjusted(-kGenoImageMargin, -kGenoImageMargin, kGenoImageMargin, kGenoImageMargin);
  if (!finite(frame.source)) throw GenogramRenderError("genogram bounds are not finite");
  const double w = frame.source.width(), h = frame.source.height();
  // One scale for both axes, lowered until each side and the pixel count fit.
  double scale = std::min({kGenoImageScale, kGenoImageMaxSide / w, kGenoImageMaxSide / h});
  const double maxPixels = static_cast<double>(kGenoImageMaxPixels);
  // Sets w·h·scale² exactly equal to the pixel cap.
  if (scale * w * scale * h > maxPixels) scale = std::sqrt(maxPixels / w / h);
  QSize size = sizeAt(frame.source, scale);
  // Rounding each side up may add a row or column beyond the pixel cap.
  while (static_cast<qint64>(size.width()) * size.height() > kGenoImageMaxPixels) {
    // Shrinks by 0.1% per step until the rounded size fits.
    scale *= 0.999;
    size = sizeAt(frame.source, scale);
  }
  // Also catches a NaN or zero scale.
  if (!(scale > 0)) throw GenogramRenderError("genogram too large to render");
  frame.scale = scale;
  frame.size = size;
  return frame;
}

QImage renderGenogramRaster(const GenogramData& data, const GenogramImageFrame& frame) {
  // No alpha channel; the white fill supplies the background.
  QImage image(frame.size, QImage::Format_RGB32);
  if (image.isNull()) throw GenogramRenderError("genogram image could not be allocated");
  image.fill(Qt::white);
  QPainter painter(&image);
  if (!painter.isActive()) throw GenogramRenderError("genogram image could not be painted");
  // Translate after scale works in canvas units, moving the source's top left onto the image's
  // origin.
  painter.scale(frame.scale, frame.scale);
  painter.translate(-frame.source.left(), -frame.source.top());
  QPainterGenogramSink sink(painter);
  paintGenogram(data, sink);
  painter.end();
  return image;
}

std::optional<QByteArray> renderGenogramImage(const GenogramData& data) {
  const std::optional<GenogramImageFrame> frame = genogramImageFrame(data);
  if (!frame) return std::nullopt;
  const QImage image = renderGenogramRaster(data, *frame);
  QByteArray png;
  QBuffer buffer(&png);
  buffer.open(QIODevice::WriteOnly);
  if (!image.save(&buffer, "PNG") || png.isEmpty()) throw GenogramRenderError("genogram PNG could not be encoded");
  return png;
}

std::optional<QByteArray> renderGenogramPngFromJson(const std::optional<QString>& json) {
  // A missing or undecodable text decodes to the empty document, which gives no image.
  return renderGenogramImage(GenogramData::decode(json));
}

}  // namespace talvoren
