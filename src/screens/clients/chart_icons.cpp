/*
 * Draws the line icons as painter paths on a 24 x 24 grid, strokes each outline into a shape and
 * caches the icons made from it. chartIconPath picks the drawing for a kind and strokes it at
 * kStroke, except for bold (2.6) and the bullet list (2.0). chartIcon looks up a process-wide
 * cache keyed by kind, colour and size, and fills a new icon through addIconPixmaps on a miss. The
 * cache is emptied when the application object is destroyed.
 */
#include "screens/clients/chart_icons.h"

#include <QCoreApplication>
#include <QHash>

#include <QPainter>
#include <QPainterPathStroker>
#include <QPixmap>

#include "theme/glyphs.h"

namespace talvoren {
namespace {

// Stroke width in grid units for every icon but bold and the bullet list.
constexpr double kStroke = 1.8;

QPainterPath stroked(const QPainterPath& outline, double width = kStroke) { return strokedOutline(outline, width); }

QPainterPath line(QPointF a, QPointF b) { return linePath(a, b); }

// Joins the points in order with straight segments; an empty list gives an empty path, and one
// point gives only a move.
QPainterPath polyline(std::initializer_list<QPointF> points) {
  QPainterPath p;
  bool first = true;
  for (const QPointF& pt : points) {
    if (first)
      p.moveTo(pt);
    else
      p.lineTo(pt);
    first = false;
  }
  return p;
}

// A head and shoulders; with `plus`, a plus sign at the right.
QPainterPath person(bool plus) {
  QPainterPath outline;
  // With the plus, the figure moves left from the centre 12 to 9.5, leaving x 16 to 22 for the
  // plus sign.
  outline.addEllipse(QPointF(plus ? 9.5 : 12, 8), 3.6, 3.6);
  QPainterPath shoulders;
  const double cx = plus ? 9.5 : 12;
  // The shoulders are two cubic halves that meet at the top (cx, 13.5) and reach 6.5 to each side
  // at y 20.
  shoulders.moveTo(cx - 6.5, 20);
  shoulders.cubicTo(cx - 6.5, 15, cx - 3.5, 13.5, cx, 13.5);
  shoulders.cubicTo(cx + 3.5, 13.5, cx + 6.5, 15, cx + 6.5, 20);
  outline.addPath(shoulders);
  if (plus) {
    outline.addPath(line({19, 8}, {19, 14}));
    outline.addPath(line({16, 11}, {22, 11}));
  }
  return outline;
}

// Three linked dots.
QPainterPath share() {
  QPainterPath p;
  p.addEllipse(QPointF(17.5, 5.5), 2.5, 2.5);
  p.addEllipse(QPointF(6.5, 12), 2.5, 2.5);
  p.addEllipse(QPointF(17.5, 18.5), 2.5, 2.5);
  // The connectors start and stop about 2.5 from the dot centres, at the rims of the radius-2.5
  // dots, so no line crosses a dot.
  p.addPath(line({8.7, 10.7}, {15.3, 6.8}));
  p.addPath(line({8.7, 13.3}, {15.3, 17.2}));
  return p;
}

QPainterPath bin() {
  QPainterPath p;
  // The lid line, the handle above it, and then the body narrowing from 6.5 to 20 with two ribs
  // inside.
  p.addPath(line({4.5, 6.5}, {19.5, 6.5}));
  p.addPath(polyline({{9.5, 6.5}, {9.5, 4}, {14.5, 4}, {14.5, 6.5}}));
  p.addPath(polyline({{6.5, 6.5}, {7.5, 20}, {16.5, 20}, {17.5, 6.5}}));
  p.addPath(line({10.3, 10}, {10.3, 16.5}));
  p.addPath(line({13.7, 10}, {13.7, 16.5}));
  return p;
}

// A floppy disk.
QPainterPath save() {
  QPainterPath p;
  // The top right corner is cut from (16.5, 4.5) to (19.5, 7.5), and the last point repeats the
  // first so the outline closes.
  p.addPath(polyline({{4.5, 4.5}, {16.5, 4.5}, {19.5, 7.5}, {19.5, 19.5}, {4.5, 19.5}, {4.5, 4.5}}));
  p.addPath(polyline({{8, 4.5}, {8, 9}, {15, 9}, {15, 4.5}}));
  p.addRect(QRectF(7.5, 13, 9, 6.5));
  return p;
}

QPainterPath eye(bool crossed) {
  QPainterPath p;
  // Four cubics trace the almond from the left tip at (2.5, 12), over the top and back along the
  // bottom; the pupil has radius 3.
  p.moveTo(2.5, 12);
  p.cubicTo(5, 7, 8.5, 5.5, 12, 5.5);
  p.cubicTo(15.5, 5.5, 19, 7, 21.5, 12);
  p.cubicTo(19, 17, 15.5, 18.5, 12, 18.5);
  p.cubicTo(8.5, 18.5, 5, 17, 2.5, 12);
  p.addEllipse(QPointF(12, 12), 3, 3);
  // The cross runs corner to corner from (4, 4) to (20, 20) over the whole eye.
  if (crossed) p.addPath(line({4, 4}, {20, 20}));
  return p;
}

QPainterPath pencil() {
  QPainterPath p;
  p.addPath(polyline({{4.5, 19.5}, {5.2, 15.5}, {15.5, 5.2}, {18.8, 8.5}, {8.5, 18.8}, {4.5, 19.5}}));
  p.addPath(line({13.3, 7.4}, {16.6, 10.7}));
  return p;
}

// A speech bubble with two lines of talk.
QPainterPath chat() {
  QPainterPath p;
  // A rectangle with corners of radius 2 made by quadratic curves; the tail drops from (10, 16.5)
  // to (5.5, 20) and climbs back at x 5.5.
  p.moveTo(5.5, 4.5);
  p.lineTo(18.5, 4.5);
  p.quadTo(20.5, 4.5, 20.5, 6.5);
  p.lineTo(20.5, 14.5);
  p.quadTo(20.5, 16.5, 18.5, 16.5);
  p.lineTo(10, 16.5);
  p.lineTo(5.5, 20);
  p.lineTo(5.5, 16.5);
  p.quadTo(3.5, 16.5, 3.5, 14.5);
  p.lineTo(3.5, 6.5);
  p.quadTo(3.5, 4.5, 5.5, 4.5);
  p.addPath(line({7.5, 9}, {16.5, 9}));
  p.addPath(line({7.5, 12.5}, {13.5, 12.5}));
  return p;
}

// A large and a small "A".
QPainterPath textSize() {
  QPainterPath p;
  p.addPath(polyline({{3, 19}, {8.5, 5}, {14, 19}}));
  p.addPath(line({5, 14}, {12, 14}));
  p.addPath(polyline({{14.5, 19}, {18, 10.5}, {21.5, 19}}));
  p.addPath(line({15.8, 16}, {20.2, 16}));
  return p;
}

QPainterPath bold() {
  QPainterPath p;
  // One path from the top of the stem: the upper bowl ends at the stem at y 11.5, and the lower
  // bowl comes back up the stem to 4.5.
  p.moveTo(7, 4.5);
  p.lineTo(13, 4.5);
  p.cubicTo(16.5, 4.5, 16.5, 11.5, 13, 11.5);
  p.lineTo(7, 11.5);
  p.moveTo(7, 11.5);
  p.lineTo(14, 11.5);
  p.cubicTo(18, 11.5, 18, 19.5, 14, 19.5);
  p.lineTo(7, 19.5);
  p.lineTo(7, 4.5);
  return p;
}

QPainterPath italic() {
  QPainterPath p;
  p.addPath(line({10, 4.5}, {18, 4.5}));
  p.addPath(line({6, 19.5}, {14, 19.5}));
  p.addPath(line({14, 4.5}, {10, 19.5}));
  return p;
}

QPainterPath underline() {
  QPainterPath p;
  p.moveTo(7, 4);
  p.lineTo(7, 11);
  p.cubicTo(7, 17, 17, 17, 17, 11);
  p.lineTo(17, 4);
  p.addPath(line({5.5, 20}, {18.5, 20}));
  return p;
}

QPainterPath bulletList() {
  QPainterPath p;
  for (double y : {6.5, 12.0, 17.5}) {
    QPainterPath dot;
    // The dots have radius 0.6; at the bullet list's 2.0 stroke they come out as solid spots.
    dot.addEllipse(QPointF(5, y), 0.6, 0.6);
    p.addPath(dot);
    p.addPath(line({9.5, y}, {20, y}));
  }
  return p;
}

// Lines with an arrow pointing in (`in`) or out.
QPainterPath indent(bool in) {
  QPainterPath p;
  p.addPath(line({4, 5}, {20, 5}));
  p.addPath(line({11, 10}, {20, 10}));
  p.addPath(line({11, 14}, {20, 14}));
  p.addPath(line({4, 19}, {20, 19}));
  // In: a chevron from x 4 to 7 pointing right; out: from 7.5 to 4.5 pointing left; both span y 9
  // to 15 beside the short lines.
  if (in)
    p.addPath(polyline({{4, 9}, {7, 12}, {4, 15}}));
  else
    p.addPath(polyline({{7.5, 9}, {4.5, 12}, {7.5, 15}}));
  return p;
}

}  // namespace

// Most cases set the drawing and fall through to the common stroke; bold and the bullet list
// return early with their own widths. A value outside the enumerators leaves the outline empty.
QPainterPath chartIconPath(ChartIcon icon) {
  QPainterPath outline;
  switch (icon) {
    case ChartIcon::personAdd:
      outline = person(true);
      break;
    case ChartIcon::share:
      outline = share();
      break;
    case ChartIcon::bin:
      outline = bin();
      break;
    case ChartIcon::save:
      outline = save();
      break;
    case ChartIcon::eye:
      outline = eye(false);
      break;
    case ChartIcon::eyeOff:
      outline = eye(true);
      break;
    case ChartIcon::edit:
      outline = pencil();
      break;
    case ChartIcon::chat:
      outline = chat();
      break;
    case ChartIcon::textSize:
      outline = textSize();
      break;
    case ChartIcon::bold:
      return stroked(bold(), 2.6);
    case ChartIcon::italic:
      outline = italic();
      break;
    case ChartIcon::underline:
      outline = underline();
      break;
    case ChartIcon::bulletList:
      return stroked(bulletList(), 2.0);
    case ChartIcon::indent:
      outline = indent(true);
      break;
    case ChartIcon::outdent:
      outline = indent(false);
      break;
  }
  return stroked(outline);
}

QIcon chartIcon(ChartIcon icon, const QColor& colour, int size) {
  // Every rich-text section makes its toolbar's icons, and a theme change
  // makes them all again: each kind, colour and size is drawn once.
  static QHash<QString, QIcon> drawn;
  // A function-local static starts only once, on the first call: if no application exists then,
  // the cache is never tied to its destruction.
  static const bool freedWithTheApp = [] {
    if (QCoreApplication* app = QCoreApplication::instance())
      QObject::connect(app, &QObject::destroyed, [] { drawn.clear(); });
    return true;
  }();
  (void)freedWithTheApp;
  // The save icon at 20 px gets a key starting "3/" and ending "/20"; the colour is part of the
  // key, so the same kind in a new theme colour is drawn again.
  const QString key = QStringLiteral("%1/%2/%3").arg(int(icon)).arg(colour.rgba()).arg(size);
  if (const auto found = drawn.constFind(key); found != drawn.constEnd()) return *found;
  const QPainterPath path = chartIconPath(icon);
  QIcon result;
  addIconPixmaps(result, path, colour, size);
  drawn.insert(key, result);
  return result;
}

}  // namespace talvoren
