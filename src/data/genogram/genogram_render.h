#pragma once

// Genogram drawing through QPainter: the editor's canvas paints with
// QPainterGenogramSink, and the PNG for exports and reports is rendered
// off-screen. The render functions have no shared state and may run on any
// thread (each call works on its own document and image).

#include <QByteArray>
#include <QImage>
#include <QPainter>
#include <QRectF>
#include <QSize>
#include <QString>

#include <optional>
#include <stdexcept>

#include "data/genogram/genogram_painter.h"

namespace talvoren {

// The document cannot be rendered: bounds that are not finite, or an image
// or PNG that could not be made.
class GenogramRenderError : public std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The pen a stroke is drawn with.
QPen strokePen(const GenoStroke& stroke);

// Draws on `painter` in its current transformation. Text is the bundled
// NanumGothic at the box's pixel size, unhinted, wrapped at word boundaries
// (or anywhere inside a word too long for the line).
class QPainterGenogramSink : public GenogramSink {
 public:
  explicit QPainterGenogramSink(QPainter& painter);

  void line(QPointF from, QPointF to, const GenoStroke& stroke) override;
  void polyline(const QList<QPointF>& points, const GenoStroke& stroke) override;
  void quadCurve(QPointF from, QPointF control, QPointF to, const GenoStroke& stroke) override;
  void strokeShape(const GenoShape& shape, const GenoStroke& stroke) override;
  void fillShape(const GenoShape& shape, QRgb color) override;
  void pushClip(const GenoShape& shape) override;
  void popClip() override;
  void text(const GenoTextBox& box) override;

 private:
  QPainter& painter_;
  int clipDepth_ = 0;
};

// The font family of the bundled face, loaded on first use; empty when the
// face could not be loaded (text then falls back to the default font).
QString genogramFontFamily();

// The nominal scale of the rendered image; lowered for large documents.
inline constexpr double kGenoImageScale = 2.5;
inline constexpr int kGenoImageMaxSide = 8192;
inline constexpr qint64 kGenoImageMaxPixels = 32LL * 1024 * 1024;
// Room around the content bounds, in canvas pixels.
inline constexpr double kGenoImageMargin = 44;

// Where the content lands in the image.
struct GenogramImageFrame {
  QRectF source;  // content bounds grown by the margin, canvas pixels
  double scale = kGenoImageScale;  // the same on both axes
  QSize size;  // ceil(scale * source size), within the caps above
};

// The frame of `data`'s image; none when it has no person. Throws
// GenogramRenderError when the bounds are not finite.
std::optional<GenogramImageFrame> genogramImageFrame(const GenogramData& data);

// `data` painted into a white image of `frame.size`, with no rings. Throws
// GenogramRenderError when the image cannot be allocated.
QImage renderGenogramRaster(const GenogramData& data, const GenogramImageFrame& frame);

// PNG bytes of `data` at 2.5 canvas pixels per image pixel (less for large
// documents); none when the document has no person. Throws
// GenogramRenderError on failure, which callers treat as a failed export.
std::optional<QByteArray> renderGenogramImage(const GenogramData& data);

// renderGenogramImage of the decoded text: none for no text, a damaged text
// or a document without persons.
std::optional<QByteArray> renderGenogramPngFromJson(const std::optional<QString>& json);

}  // namespace talvoren
