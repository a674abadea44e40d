#pragma once

// The drawing rules of a genogram: one routine turns a document into a few
// drawing primitives handed to a sink. The QPainter sink (genogram_render.h)
// serves the editor's canvas, the PNG and everything built on the PNG; tests
// record the primitives and check the geometry without pixels.
//
// Positions are canvas pixels used as they are, y growing downwards. The
// routine draws no background: the canvas and the PNG supply the white.

#include <QList>
#include <QPointF>
#include <QRectF>
#include <QRgb>
#include <QString>

#include <optional>

#include "data/genogram/genogram_model.h"

namespace talvoren {

struct GenoStroke {
  QRgb color = 0xFF000000;
  double width = 1;

  bool operator==(const GenoStroke&) const = default;
};

// A closed outline: a person's symbol or a clip rectangle.
struct GenoShape {
  enum class Kind { Polygon, Ellipse };
  Kind kind = Kind::Polygon;
  QList<QPointF> points;  // Polygon: the corners in drawing order, closed back to the first
  QRectF box;  // Ellipse: its bounding box

  bool operator==(const GenoShape&) const = default;
};

// A block of centred text: its lines are laid out to at most `maxWidth`
// wide and the block's top left sits at (anchor.x - w / 2, anchor.y), w being
// the widest laid-out line. Lines are separated by '\n'.
struct GenoTextBox {
  QString text;
  QPointF anchor;  // top centre
  double maxWidth = 0;
  double pixelSize = 0;
  double lineHeight = 0;  // as a factor of the pixel size
  QRgb color = 0xFF000000;

  bool operator==(const GenoTextBox&) const = default;
};

// Every stroke is anti-aliased with flat caps and mitred joins. No point
// handed to a sink is NaN or infinite when the document's positions are
// finite.
class GenogramSink {
 public:
  virtual ~GenogramSink() = default;

  virtual void line(QPointF from, QPointF to, const GenoStroke& stroke) = 0;
  // An open polyline through `points` in order.
  virtual void polyline(const QList<QPointF>& points, const GenoStroke& stroke) = 0;
  // One quadratic Bézier segment, a path of its own.
  virtual void quadCurve(QPointF from, QPointF control, QPointF to, const GenoStroke& stroke) = 0;
  virtual void strokeShape(const GenoShape& shape, const GenoStroke& stroke) = 0;
  virtual void fillShape(const GenoShape& shape, QRgb color) = 0;
  // Clips further drawing to `shape`, inside any clip already pushed.
  virtual void pushClip(const GenoShape& shape) = 0;
  virtual void popClip() = 0;
  virtual void text(const GenoTextBox& box) = 0;
};

// The drawing constants that callers outside the routine need.
inline constexpr double kGenoSymbolHalf = 27;  // a symbol fills x +- 27, y +- 27
inline constexpr double kGenoRingRadius = 34;

// Draws the whole document: couple lines, child forks, emotional curves,
// then the persons in list order. The person whose id is `pendingId` (first
// pick in connect mode) gets a green ring, the one whose id is `selectedId`
// (last opened for editing) a rust ring.
void paintGenogram(const GenogramData& data, GenogramSink& sink,
                   const std::optional<QString>& selectedId = std::nullopt,
                   const std::optional<QString>& pendingId = std::nullopt);

// The rectangle holding every symbol with room for two lines of text below
// it and every emotional curve's control point; the null rectangle QRectF()
// when there is no person. Not finite when a position is not.
QRectF genogramContentBounds(const GenogramData& data);

}  // namespace talvoren
