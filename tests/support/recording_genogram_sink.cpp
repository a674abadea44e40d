/*
 * Implements a GenogramSink that turns each drawing call into a GenoOp appended to the public ops
 * list. Each op is stamped with the number of clips open at that moment. pushClip and popClip keep
 * that depth and note any pop without a matching push, which clipsBalanced reads. The query
 * helpers filter ops by kind or by line colour, or scan every recorded coordinate and stroke width
 * for NaN or infinity.
 */
#include "support/recording_genogram_sink.h"

#include <cmath>

namespace talvoren::test {

GenoOp& RecordingGenogramSink::add(GenoOp::Kind kind) {
  // Fields a call does not use keep their defaults. The depth is taken before pushClip raises it,
  // so a PushClip op carries the depth outside its own clip.
  ops.push_back(GenoOp{kind, {}, {}, {}, 0, {}, depth_});
  return ops.back();
}

void RecordingGenogramSink::line(QPointF from, QPointF to, const GenoStroke& stroke) {
  GenoOp& op = add(GenoOp::Kind::Line);
  op.points = {from, to};
  op.stroke = stroke;
}

void RecordingGenogramSink::polyline(const QList<QPointF>& points, const GenoStroke& stroke) {
  GenoOp& op = add(GenoOp::Kind::Polyline);
  op.points = points;
  op.stroke = stroke;
}

void RecordingGenogramSink::quadCurve(QPointF from, QPointF control, QPointF to, const GenoStroke& stroke) {
  GenoOp& op = add(GenoOp::Kind::Quad);
  op.points = {from, control, to};
  op.stroke = stroke;
}

void RecordingGenogramSink::strokeShape(const GenoShape& shape, const GenoStroke& stroke) {
  GenoOp& op = add(GenoOp::Kind::StrokeShape);
  op.shape = shape;
  op.stroke = stroke;
}

void RecordingGenogramSink::fillShape(const GenoShape& shape, QRgb color) {
  GenoOp& op = add(GenoOp::Kind::FillShape);
  op.shape = shape;
  op.fill = color;
}

void RecordingGenogramSink::pushClip(const GenoShape& shape) {
  add(GenoOp::Kind::PushClip).shape = shape;
  ++depth_;
}

void RecordingGenogramSink::popClip() {
  // A pop at depth zero only sets the flag and leaves the depth at zero. The op is recorded either
  // way and carries the depth after the pop.
  if (depth_ == 0) underflow_ = true;
  else --depth_;
  add(GenoOp::Kind::PopClip);
}

void RecordingGenogramSink::text(const GenoTextBox& box) { add(GenoOp::Kind::Text).text = box; }

std::vector<GenoOp> RecordingGenogramSink::ofKind(GenoOp::Kind kind) const {
  std::vector<GenoOp> out;
  for (const GenoOp& op : ops)
    if (op.kind == kind) out.push_back(op);
  return out;
}

std::vector<GenoOp> RecordingGenogramSink::linesOf(QRgb color) const {
  std::vector<GenoOp> out;
  for (const GenoOp& op : ops)
    if (op.kind == GenoOp::Kind::Line && op.stroke.color == color) out.push_back(op);
  return out;
}

bool RecordingGenogramSink::anyNonFinite() const {
  auto bad = [](QPointF p) { return !std::isfinite(p.x()) || !std::isfinite(p.y()); };
  for (const GenoOp& op : ops) {
    for (const QPointF& p : op.points)
      if (bad(p)) return true;
    for (const QPointF& p : op.shape.points)
      if (bad(p)) return true;
    // The shape box and stroke width are checked for every kind of op, so the defaults of unused
    // fields take part; the text anchor is checked only for Text ops.
    if (bad(op.shape.box.topLeft()) || bad(op.shape.box.bottomRight())) return true;
    if (op.kind == GenoOp::Kind::Text && bad(op.text.anchor)) return true;
    if (!std::isfinite(op.stroke.width)) return true;
  }
  return false;
}

}  // namespace talvoren::test
