#pragma once

// A genogram sink that keeps every primitive it is handed, in order, so
// tests can check the drawing's geometry without looking at pixels.

#include <QList>
#include <QPointF>
#include <QString>

#include <vector>

#include "data/genogram/genogram_painter.h"

namespace talvoren::test {

struct GenoOp {
  enum class Kind { Line, Polyline, Quad, StrokeShape, FillShape, PushClip, PopClip, Text };
  Kind kind;
  QList<QPointF> points;  // Line: from, to; Polyline: its points; Quad: from, control, to
  GenoShape shape;  // StrokeShape, FillShape, PushClip
  GenoStroke stroke;  // Line, Polyline, Quad, StrokeShape
  QRgb fill = 0;  // FillShape
  GenoTextBox text;  // Text
  int clipDepth = 0;  // clips pushed when the op was handed over
};

class RecordingGenogramSink : public GenogramSink {
 public:
  void line(QPointF from, QPointF to, const GenoStroke& stroke) override;
  void polyline(const QList<QPointF>& points, const GenoStroke& stroke) override;
  void quadCurve(QPointF from, QPointF control, QPointF to, const GenoStroke& stroke) override;
  void strokeShape(const GenoShape& shape, const GenoStroke& stroke) override;
  void fillShape(const GenoShape& shape, QRgb color) override;
  void pushClip(const GenoShape& shape) override;
  void popClip() override;
  void text(const GenoTextBox& box) override;

  std::vector<GenoOp> ops;

  std::vector<GenoOp> ofKind(GenoOp::Kind kind) const;
  // Lines of one colour, in order.
  std::vector<GenoOp> linesOf(QRgb color) const;
  // True when a point or rectangle handed over holds NaN or infinity.
  bool anyNonFinite() const;
  // The clip stack is balanced.
  bool clipsBalanced() const { return depth_ == 0 && !underflow_; }

 private:
  GenoOp& add(GenoOp::Kind kind);
  int depth_ = 0;
  bool underflow_ = false;
};

}  // namespace talvoren::test
