/*
 * Draws the Dashboard's icons as outline paths on the 24 x 24 grid. The glyph helpers widen each
 * outline into a stroke 1.8 units wide, so the result is an area to fill rather than a line to
 * stroke. dashboardIconPath picks an icon's path, and dashboardIcon paints that path into a
 * QIcon's pixmaps in one colour, adding a second set for the disabled mode when a valid second
 * colour is given.
 */
#include "screens/dashboard/dashboard_icons.h"

#include <QPainter>
#include <QPainterPathStroker>
#include <QPixmap>

#include "theme/glyphs.h"

namespace talvoren {
namespace {

// The width is in grid units, so it grows with the icon: at 48 px each unit is 2 px and the stroke
// is 3.6 px.
QPainterPath stroked(const QPainterPath& outline, double width = 1.8) { return strokedOutline(outline, width); }

// A line as a separate path: once added with addPath, it becomes its own subpath and does not join
// the current point of the figure.
QPainterPath line(QPointF a, QPointF b) { return linePath(a, b); }

// Two heads and shoulders, the second behind and to the right.
QPainterPath people() {
  QPainterPath p;
  p.addEllipse(QPointF(9, 8), 3.4, 3.4);
  p.moveTo(2.5, 19.5);
  p.cubicTo(2.5, 15.2, 5.5, 13.5, 9, 13.5);
  p.cubicTo(12.5, 13.5, 15.5, 15.2, 15.5, 19.5);
  // Closing joins the right shoulder back to the left one, so the front figure's body is one
  // outline.
  p.closeSubpath();
  QPainterPath back;
  back.moveTo(15.2, 4.9);
  back.cubicTo(17.6, 5.2, 18.8, 7.2, 18.3, 9.2);
  back.cubicTo(18.0, 10.4, 17.1, 11.2, 15.9, 11.5);
  // A new subpath starts the rear shoulder apart from the rear head's arc, leaving the two pieces
  // open where the front figure stands.
  back.moveTo(17.6, 13.9);
  back.cubicTo(20.0, 14.6, 21.5, 16.5, 21.5, 19.5);
  p.addPath(back);
  return stroked(p);
}

// A leaf with its middle vein.
QPainterPath leaf() {
  QPainterPath p;
  p.moveTo(5, 19);
  p.cubicTo(4, 11, 9, 5, 19.5, 4.5);
  // The two curves meet at (5, 19) and (19.5, 4.5), and the vein runs from the stem toward the
  // middle of the leaf.
  p.cubicTo(20, 14, 14, 20, 5, 19);
  p.closeSubpath();
  p.addPath(line({5, 19}, {13.5, 10.5}));
  return stroked(p);
}

// A USB plug on its cable.
QPainterPath cable() {
  QPainterPath p;
  p.addRoundedRect(QRectF(8, 2.5, 8, 6), 1, 1);
  p.addRoundedRect(QRectF(6.5, 8.5, 11, 6), 2, 2);
  p.addPath(line({10.5, 4.8}, {10.5, 6.2}));
  p.addPath(line({13.5, 4.8}, {13.5, 6.2}));
  QPainterPath wire;
  wire.moveTo(12, 14.5);
  wire.lineTo(12, 17);
  wire.cubicTo(12, 20.5, 8, 21.5, 6, 21.5);
  p.addPath(wire);
  return stroked(p);
}

// A folder whose front lies open.
QPainterPath folderOpen() {
  QPainterPath p;
  p.moveTo(3, 18.5);
  p.lineTo(3, 6);
  p.lineTo(9, 6);
  p.lineTo(11, 8);
  p.lineTo(18, 8);
  // The back panel stops at y 10.5, which is where the front's top edge runs.
  p.lineTo(18, 10.5);
  QPainterPath front;
  front.moveTo(3, 18.5);
  front.lineTo(6, 10.5);
  front.lineTo(21.5, 10.5);
  front.lineTo(18.5, 18.5);
  front.closeSubpath();
  p.addPath(front);
  return stroked(p);
}

// A note sheet with a folded corner and two lines.
QPainterPath note() {
  QPainterPath p;
  p.moveTo(5, 3.5);
  p.lineTo(19, 3.5);
  p.lineTo(19, 15);
  p.lineTo(13.5, 20.5);
  p.lineTo(5, 20.5);
  p.closeSubpath();
  // The fold is a second, open subpath drawn from the cut corner to (13.5, 15) and down to the
  // bottom edge.
  p.moveTo(19, 15);
  p.lineTo(13.5, 15);
  p.lineTo(13.5, 20.5);
  p.addPath(line({8.5, 8}, {15.5, 8}));
  p.addPath(line({8.5, 11.5}, {13, 11.5}));
  return stroked(p);
}

}  // namespace

QPainterPath dashboardIconPath(DashboardIcon icon) {
  switch (icon) {
    case DashboardIcon::people:
      return people();
    case DashboardIcon::leaf:
      return leaf();
    case DashboardIcon::cable:
      return cable();
    case DashboardIcon::folderOpen:
      return folderOpen();
    case DashboardIcon::note:
      return note();
  }
  // Reached only for a value outside the enumerators, and gives an empty path.
  return {};
}

QIcon dashboardIcon(DashboardIcon icon, const QColor& colour, int size, const QColor& disabledColour) {
  const QPainterPath path = dashboardIconPath(icon);
  QIcon result;
  addIconPixmaps(result, path, colour, size);
  // The default QColor is invalid, so without a second colour no disabled pixmaps are added and
  // QIcon derives the disabled look from the normal ones.
  if (disabledColour.isValid()) addIconPixmaps(result, path, disabledColour, size, QIcon::Disabled);
  return result;
}

}  // namespace talvoren
