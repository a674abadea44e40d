/*
 * Builds each glyph as a QPainterPath on a 24 x 24 grid, in a form that needs only filling. Lines
 * and outlines are widened by strokedOutline into areas, so no pen is ever used. glyphPath
 * dispatches each enumerator to a builder. Builders that honour `filled` return either the solid
 * shape, the shape with its inner marks cut out as gaps, or a stroked outline. paintGlyph maps the
 * grid into a box, and glyphIcon and addIconPixmaps render 1x and 2x pixmaps into a QIcon.
 */
#include "theme/glyphs.h"

#include <QPainter>
#include <QPainterPathStroker>
#include <QPixmap>
#include <QtMath>

namespace talvoren {
namespace {

// This is the default line width in grid units: 1.8 px at 24 px, about 1.35 px at 18 px.
constexpr double kStroke = 1.8;

// simplified() merges the stroker's overlapping pieces into one outline without intersecting
// edges.
QPainterPath stroke(const QPainterPath& outline) { return strokedOutline(outline, kStroke).simplified(); }

QPainterPath roundedRect(const QRectF& r, double radius) {
  QPainterPath p;
  p.addRoundedRect(r, radius, radius);
  return p;
}

QPainterPath line(QPointF a, QPointF b) { return linePath(a, b); }

// Four tiles: a tall one and a short one in each column.
QPainterPath dashboard(bool filled) {
  // Rects are x, y, width and height. The left column has its tall tile on top and the right
  // column has it below, so both columns span 3.5 to 20.5 with a 2-unit gap.
  const QRectF tiles[] = {{3.5, 3.5, 7.5, 9.5}, {13, 3.5, 7.5, 5.5}, {13, 11, 7.5, 9.5}, {3.5, 15, 7.5, 5.5}};
  QPainterPath path;
  for (const QRectF& r : tiles) {
    const QPainterPath tile = roundedRect(r, 1.5);
    path.addPath(filled ? tile : stroke(tile));
  }
  return path;
}

// A notebook with a spine and two written lines.
QPainterPath caseNotes(bool filled) {
  const QPainterPath cover = roundedRect({5, 3, 14.5, 18}, 2);
  QPainterPath marks;
  marks.addPath(line({8.5, 3.5}, {8.5, 20.5}));
  marks.addPath(line({11.5, 8.5}, {16.5, 8.5}));
  marks.addPath(line({11.5, 12}, {16.5, 12}));
  // When filled, the spine and the two lines are cut out of the cover as gaps of stroke width, so
  // the background shows through them.
  if (filled) return cover.subtracted(stroke(marks));
  QPainterPath path = stroke(cover);
  path.addPath(stroke(marks));
  return path;
}

// A page whose top right corner is folded, and the fold.
QPainterPath pageOutline() {
  QPainterPath page;
  // The corner is cut from (14,3) to (19,8); pageFold traces that fold from inside the page.
  page.moveTo(6, 3);
  page.lineTo(14, 3);
  page.lineTo(19, 8);
  page.lineTo(19, 21);
  page.lineTo(6, 21);
  page.closeSubpath();
  return page;
}

QPainterPath pageFold() {
  QPainterPath fold;
  fold.moveTo(14, 3);
  fold.lineTo(14, 8);
  fold.lineTo(19, 8);
  return fold;
}

// A cloud of three puffs on a flat base.
QPainterPath cloudOutline() {
  QPainterPath cloud;
  cloud.addEllipse(QPointF(9, 14), 4.5, 4.5);
  cloud.addEllipse(QPointF(13.5, 11), 5.5, 5.5);
  cloud.addEllipse(QPointF(17, 14.5), 4, 4);
  cloud.addRect(QRectF(9, 14, 8, 4.5));
  return cloud.simplified();
}

// A page with a folded corner and lines of text.
QPainterPath records(bool filled) {
  const QPainterPath page = pageOutline();
  QPainterPath marks;
  marks.addPath(line({9, 12.5}, {16, 12.5}));
  marks.addPath(line({9, 16.5}, {16, 16.5}));
  const QPainterPath fold = pageFold();
  // The filled page loses both the text lines and the fold, each as a stroke-wide gap.
  if (filled) return page.subtracted(stroke(marks)).subtracted(stroke(fold));
  QPainterPath path = stroke(page);
  path.addPath(stroke(marks));
  path.addPath(stroke(fold));
  return path;
}

// A gear of eight teeth with a round hole.
QPainterPath settings(bool filled) {
  QPainterPath gear;
  const QPointF c(12, 12);
  const int teeth = 8;
  // The loop walks 32 points, four per tooth, each π/16 (11.25°) apart. Points 0 and 1 of each
  // four lie on the 9.5 tip radius and points 2 and 3 on the 7.2 root radius. The -1.5 offset puts
  // i=0 at -16.875° and i=1 at -5.625°.
  for (int i = 0; i < teeth * 4; ++i) {
    const double angle = (i - 1.5) * M_PI / (teeth * 2);
    const double radius = (i % 4 == 0 || i % 4 == 1) ? 9.5 : 7.2;
    const QPointF p(c.x() + radius * std::cos(angle), c.y() + radius * std::sin(angle));
    if (i == 0)
      gear.moveTo(p);
    else
      gear.lineTo(p);
  }
  gear.closeSubpath();
  QPainterPath hole;
  hole.addEllipse(c, 3, 3);
  // Filled leaves the hole open as a cut. Outlined strokes both the gear's rim and the hole's rim.
  if (filled) return gear.subtracted(hole);
  QPainterPath path = stroke(gear);
  path.addPath(stroke(hole));
  return path;
}

QPainterPath moon(bool filled) {
  QPainterPath disc;
  disc.addEllipse(QPointF(12, 12), 8, 8);
  QPainterPath bite;
  bite.addEllipse(QPointF(16.5, 8), 6.5, 6.5);
  // The bite's centre is 4.5 right of and 4 above the disc's, so it removes the upper right and
  // leaves a crescent opening that way.
  const QPainterPath crescent = disc.subtracted(bite);
  return filled ? crescent : stroke(crescent);
}

QPainterPath sun(bool filled) {
  QPainterPath core;
  core.addEllipse(QPointF(12, 12), 4.5, 4.5);
  QPainterPath path = filled ? core : stroke(core);
  // Eight rays, one every 45°, run from radius 7.5 to 9.5. They are always stroked, so `filled`
  // affects only the core.
  for (int i = 0; i < 8; ++i) {
    const double angle = i * M_PI / 4;
    const QPointF dir(std::cos(angle), std::sin(angle));
    path.addPath(stroke(line(QPointF(12, 12) + dir * 7.5, QPointF(12, 12) + dir * 9.5)));
  }
  return path;
}

// A padlock: the shackle over a rounded body.
QPainterPath lock(bool filled) {
  QPainterPath shackle;
  shackle.moveTo(8, 10.5);
  shackle.lineTo(8, 7.5);
  // Starting at 180° (left) and sweeping -180° traces the upper half of the 8-wide circle, from
  // (8,7.5) over the top to (16,7.5).
  shackle.arcTo(QRectF(8, 3.5, 8, 8), 180, -180);
  shackle.lineTo(16, 10.5);
  const QPainterPath body = roundedRect({5, 10.5, 14, 10}, 2);
  // The shackle is always a stroke ending at y 10.5, the body's top edge; only the body follows
  // `filled`.
  QPainterPath path = stroke(shackle);
  path.addPath(filled ? body : stroke(body));
  return path;
}

// A cloud crossed out: nothing is open.
QPainterPath cloudOff(bool filled) {
  const QPainterPath cloud = cloudOutline();
  QPainterPath path = filled ? cloud : stroke(cloud);
  // The diagonal from (4,4) to (20,20) is a stroke whatever `filled` is.
  path.addPath(stroke(line({4, 4}, {20, 20})));
  return path;
}

// An inbox tray with its opening.
QPainterPath inbox(bool filled) {
  QPainterPath tray;
  tray.moveTo(4, 13);
  tray.lineTo(7, 5);
  tray.lineTo(17, 5);
  tray.lineTo(20, 13);
  tray.lineTo(20, 19);
  tray.lineTo(4, 19);
  tray.closeSubpath();
  QPainterPath mouth;
  mouth.moveTo(4, 13);
  mouth.lineTo(9, 13);
  mouth.lineTo(10, 15.5);
  mouth.lineTo(14, 15.5);
  mouth.lineTo(15, 13);
  mouth.lineTo(20, 13);
  // When filled, the mouth line, which dips to 15.5 between x 9 and 15, is cut out of the tray as
  // a gap.
  if (filled) return tray.subtracted(stroke(mouth));
  QPainterPath path = stroke(tray);
  path.addPath(stroke(mouth));
  return path;
}

// Marks drawn as strokes only.
QPainterPath lineMark(Glyph glyph) {
  QPainterPath path;
  // Any glyph without a case here gives an empty path.
  switch (glyph) {
    case Glyph::search:
      path.addEllipse(QPointF(10.5, 10.5), 6, 6);
      // The handle starts at (15,15), about 6.36 from the centre, just past the lens's radius of
      // 6.
      path.moveTo(15, 15);
      path.lineTo(20, 20);
      break;
    case Glyph::clear:
      path.moveTo(7, 7);
      path.lineTo(17, 17);
      path.moveTo(17, 7);
      path.lineTo(7, 17);
      break;
    case Glyph::back:
      path.moveTo(19, 12);
      path.lineTo(5, 12);
      path.moveTo(11, 6);
      path.lineTo(5, 12);
      path.lineTo(11, 18);
      break;
    case Glyph::soundWave: {
      // Bars of a level meter, tallest in the middle.
      const qreal heights[] = {4, 10, 16, 10, 4};
      // Five bars sit at x 4, 8, 12, 16 and 20, each centred on y 12; the middle one runs from 4
      // to 20.
      for (int i = 0; i < 5; ++i) {
        const qreal x = 4 + i * 4;
        path.moveTo(x, 12 - heights[i] / 2);
        path.lineTo(x, 12 + heights[i] / 2);
      }
      break;
    }
    case Glyph::download:
      path.moveTo(12, 4);
      path.lineTo(12, 15);
      path.moveTo(7, 10);
      path.lineTo(12, 15);
      path.lineTo(17, 10);
      path.moveTo(5, 20);
      path.lineTo(19, 20);
      break;
    case Glyph::check:
      path.moveTo(5, 12.5);
      path.lineTo(10, 17.5);
      path.lineTo(19, 7);
      break;
    case Glyph::document:
      // A folded page with three written lines.
      path.addPath(pageOutline());
      path.addPath(pageFold());
      path.moveTo(9, 12);
      path.lineTo(16, 12);
      path.moveTo(9, 15);
      path.lineTo(16, 15);
      path.moveTo(9, 18);
      path.lineTo(13.5, 18);
      break;
    case Glyph::timeline:
      // A vertical line through three stops, each with its entry.
      path.moveTo(6.5, 4);
      path.lineTo(6.5, 20);
      for (const qreal y : {6.5, 12.0, 17.5}) {
        path.addEllipse(QPointF(6.5, y), 1.6, 1.6);
        path.moveTo(11, y);
        path.lineTo(19.5, y);
      }
      break;
    default:
      break;
  }
  // The whole mark is stroked once, so it never depends on `filled`.
  return stroke(path);
}

QPainterPath play() {
  // Play and pause are always solid shapes, with no stroke.
  QPainterPath path;
  path.moveTo(8, 5);
  path.lineTo(19, 12);
  path.lineTo(8, 19);
  path.closeSubpath();
  return path;
}

QPainterPath pause() {
  QPainterPath path;
  path.addRoundedRect(QRectF(6.5, 5, 4, 14), 1, 1);
  path.addRoundedRect(QRectF(13.5, 5, 4, 14), 1, 1);
  return path;
}

// A speaker with two sound waves.
QPainterPath volume() {
  QPainterPath path;
  path.moveTo(3, 9);
  path.lineTo(7, 9);
  path.lineTo(12, 4.5);
  path.lineTo(12, 19.5);
  path.lineTo(7, 15);
  path.lineTo(3, 15);
  path.closeSubpath();
  QPainterPath waves;
  // Each wave is an arc symmetric about 0°, on the speaker's right: the inner one covers 50° to
  // -50°, and the outer one covers 55° to -55° on a larger ellipse.
  waves.arcMoveTo(QRectF(9, 8, 7, 8), 50);
  waves.arcTo(QRectF(9, 8, 7, 8), 50, -100);
  waves.arcMoveTo(QRectF(8, 4.5, 12.5, 15), 55);
  waves.arcTo(QRectF(8, 4.5, 12.5, 15), 55, -110);
  // Only the waves are stroked; the speaker body stays a solid shape.
  path.addPath(stroke(waves));
  return path;
}

// The genogram editor's marks, drawn as strokes only.
QPainterPath toolMark(Glyph glyph) {
  // Glyphs without a case here give an empty path, and every mark is stroked once at the end.
  QPainterPath path;
  switch (glyph) {
    case Glyph::squareOutline:
      path.addRect(QRectF(5, 5, 14, 14));
      break;
    case Glyph::circleOutline:
      path.addEllipse(QPointF(12, 12), 7.5, 7.5);
      break;
    case Glyph::triangleOutline:
      path.moveTo(12, 4.5);
      path.lineTo(19.5, 18.5);
      path.lineTo(4.5, 18.5);
      path.closeSubpath();
      break;
    case Glyph::lineChart:
      // A polyline rising over a baseline, as in a trend chart.
      path.moveTo(4, 17);
      path.lineTo(9, 11);
      path.lineTo(13, 14);
      path.lineTo(20, 6);
      path.moveTo(4, 20.5);
      path.lineTo(20, 20.5);
      break;
    case Glyph::list:
      for (const qreal y : {7.0, 12.0, 17.0}) {
        // A radius 0.6 circle stroked 1.8 wide becomes a dot of radius about 1.5.
        path.addEllipse(QPointF(5.5, y), 0.6, 0.6);
        path.moveTo(9, y);
        path.lineTo(20, y);
      }
      break;
    case Glyph::image:
      // A picture frame with a sun and a mountain.
      path.addRoundedRect(QRectF(3.5, 5, 17, 14), 2, 2);
      path.addEllipse(QPointF(9, 9.5), 1.5, 1.5);
      path.moveTo(3.5, 17);
      path.lineTo(9.5, 12);
      path.lineTo(13.5, 15.5);
      path.lineTo(16, 13.5);
      path.lineTo(20.5, 17.5);
      break;
    case Glyph::pdf:
      // The page of the records mark with a short and a long line.
      path.addPath(pageOutline());
      path.addPath(pageFold());
      path.moveTo(8.5, 13);
      path.lineTo(16.5, 13);
      path.moveTo(8.5, 16.5);
      path.lineTo(13.5, 16.5);
      break;
    case Glyph::syncing: {
      // Two arrows chasing each other round a circle.
      const QRectF ring(5, 5, 14, 14);
      // The arcs cover 20° to 160° and 200° to 340°, leaving 40° gaps around the left and right,
      // where the arrowheads sit.
      path.arcMoveTo(ring, 20);
      path.arcTo(ring, 20, 140);
      path.arcMoveTo(ring, 200);
      path.arcTo(ring, 200, 140);
      // The barbs lie 3 units behind the tip along `along` and 3 units along `across` to either
      // side.
      auto head = [&path](QPointF tip, QPointF along, QPointF across) {
        path.moveTo(tip - 3 * along + 3 * across);
        path.lineTo(tip);
        path.lineTo(tip - 3 * along - 3 * across);
      };
      const double a1 = qDegreesToRadians(160.0), a2 = qDegreesToRadians(340.0);
      const QPointF c(12, 12);
      // Sine is negated because y grows downward. With a1 = 160° the tip is about (5.42, 9.61), on
      // the ring's radius of 7.
      const QPointF tip1 = c + 7 * QPointF(std::cos(a1), -std::sin(a1));
      const QPointF tip2 = c + 7 * QPointF(std::cos(a2), -std::sin(a2));
      // Counter-clockwise tangents at the arrow tips.
      head(tip1, QPointF(-std::sin(a1), -std::cos(a1)), QPointF(std::cos(a1), -std::sin(a1)) * 0.8);
      head(tip2, QPointF(-std::sin(a2), -std::cos(a2)), QPointF(std::cos(a2), -std::sin(a2)) * 0.8);
      break;
    }
    case Glyph::cloudDone: {
      path.addPath(cloudOutline());
      // The check mark runs inside the cloud's lower half, and the cloud and mark are stroked
      // together.
      path.moveTo(10, 14.5);
      path.lineTo(12.2, 16.5);
      path.lineTo(15.8, 12.5);
      break;
    }
    case Glyph::trash:
      // The lid spans 4.5 to 19.5 and the handle rises to y 4. The body tapers from 6.5–17.5 at
      // the top to 7.5–16.5 at the bottom.
      path.moveTo(4.5, 6.5);
      path.lineTo(19.5, 6.5);
      path.moveTo(9.5, 6.5);
      path.lineTo(9.5, 4);
      path.lineTo(14.5, 4);
      path.lineTo(14.5, 6.5);
      path.moveTo(6.5, 6.5);
      path.lineTo(7.5, 20);
      path.lineTo(16.5, 20);
      path.lineTo(17.5, 6.5);
      path.moveTo(10.5, 10);
      path.lineTo(10.5, 16.5);
      path.moveTo(13.5, 10);
      path.lineTo(13.5, 16.5);
      break;
    default:
      break;
  }
  return stroke(path);
}

// An open eye: an almond outline round a pupil.
QPainterPath eyeOutline() {
  QPainterPath eye;
  eye.moveTo(2.5, 12);
  eye.cubicTo(4.8, 7.6, 8.2, 5.5, 12, 5.5);
  eye.cubicTo(15.8, 5.5, 19.2, 7.6, 21.5, 12);
  eye.cubicTo(19.2, 16.4, 15.8, 18.5, 12, 18.5);
  eye.cubicTo(8.2, 18.5, 4.8, 16.4, 2.5, 12);
  eye.closeSubpath();
  eye.addEllipse(QPointF(12, 12), 3, 3);
  return eye;
}

// The account card's, the login dialog's and the web links' marks.
QPainterPath accountMark(Glyph glyph, bool filled) {
  QPainterPath path;
  // Only chatBubble uses `filled`; the other cases return the same stroke in both modes. Unlisted
  // glyphs fall through to an empty path.
  switch (glyph) {
    case Glyph::account:
      // A head and shoulders inside a ring.
      path.addEllipse(QPointF(12, 12), 9, 9);
      path.addEllipse(QPointF(12, 9.8), 3.1, 3.1);
      path.moveTo(6.4, 18.6);
      path.cubicTo(7.6, 16.2, 9.6, 15.1, 12, 15.1);
      path.cubicTo(14.4, 15.1, 16.4, 16.2, 17.6, 18.6);
      return stroke(path);
    case Glyph::logIn:
      // An arrow entering a door frame open to the left.
      path.moveTo(13, 4);
      path.lineTo(19, 4);
      path.lineTo(19, 20);
      path.lineTo(13, 20);
      path.moveTo(4, 12);
      path.lineTo(14.5, 12);
      path.moveTo(11, 8.5);
      path.lineTo(14.5, 12);
      path.lineTo(11, 15.5);
      return stroke(path);
    case Glyph::logOut:
      // An arrow leaving a door frame open to the right.
      path.moveTo(11, 4);
      path.lineTo(5, 4);
      path.lineTo(5, 20);
      path.lineTo(11, 20);
      path.moveTo(9.5, 12);
      path.lineTo(20, 12);
      path.moveTo(16.5, 8.5);
      path.lineTo(20, 12);
      path.lineTo(16.5, 15.5);
      return stroke(path);
    case Glyph::visibility:
      return stroke(eyeOutline());
    case Glyph::visibilityOff: {
      // The eye with a gap cut round the slash, so the slash reads at small sizes.
      const QPainterPath slash = line({4, 3.5}, {20, 20.5});
      // The cut band is 4.4 wide (1.8 + 2.6). Once the 1.8-wide slash is added back, that leaves
      // 1.3 units clear on each side.
      QPainterPath crossed = stroke(eyeOutline()).subtracted(strokedOutline(slash, kStroke + 2.6));
      crossed.addPath(stroke(slash));
      return crossed;
    }
    case Glyph::googleMark: {
      // A "G": a ring open at the upper right, closed by the bar into its middle.
      const QRectF ring(4.5, 4.5, 15, 15);
      path.arcMoveTo(ring, 42);
      // The arc starts at 42° and sweeps 318°, ending at 360°, the ring's rightmost point
      // (19.5,12). lineTo then draws the bar inward to (12.5,12), stroked at 2.8 rather than
      // kStroke.
      path.arcTo(ring, 42, 318);
      path.lineTo(12.5, 12);
      return strokedOutline(path, 2.8).simplified();
    }
    case Glyph::chatBubble: {
      // A round speech bubble whose tail points down to the left.
      QPainterPath bubble;
      bubble.addEllipse(QPointF(12, 11), 9, 7.2);
      QPainterPath tail;
      tail.moveTo(6.8, 15.2);
      tail.lineTo(5.6, 20.5);
      tail.lineTo(11, 17.6);
      tail.closeSubpath();
      // Uniting first makes the tail and ellipse one outline, so the outlined bubble has no line
      // crossing the tail's base.
      bubble = bubble.united(tail).simplified();
      return filled ? bubble : stroke(bubble);
    }
    case Glyph::openInNew:
      // A box open at its upper right corner, with an arrow leaving it there.
      path.moveTo(11, 4.5);
      // The frame stops at x 11 on top and y 13 on the right, leaving the corner open for the
      // arrow from (11,13).
      path.lineTo(4.5, 4.5);
      path.lineTo(4.5, 19.5);
      path.lineTo(19.5, 19.5);
      path.lineTo(19.5, 13);
      path.moveTo(11, 13);
      path.lineTo(19.5, 4.5);
      path.moveTo(14, 4.5);
      path.lineTo(19.5, 4.5);
      path.lineTo(19.5, 10);
      return stroke(path);
    default:
      break;
  }
  return path;
}

}  // namespace

QPainterPath glyphPath(Glyph glyph, bool filled) {
  // Every enumerator has a case, so the empty path below is returned only for a value outside the
  // enum.
  switch (glyph) {
    case Glyph::dashboard:
      return dashboard(filled);
    case Glyph::caseNotes:
      return caseNotes(filled);
    case Glyph::records:
      return records(filled);
    case Glyph::settings:
      return settings(filled);
    case Glyph::darkMode:
      return moon(filled);
    case Glyph::lightMode:
      return sun(filled);
    case Glyph::lock:
      return lock(filled);
    case Glyph::cloudOff:
      return cloudOff(filled);
    case Glyph::inbox:
      return inbox(filled);
    case Glyph::search:
    case Glyph::clear:
    case Glyph::back:
    case Glyph::soundWave:
    case Glyph::download:
    case Glyph::check:
    case Glyph::document:
    case Glyph::timeline:
      return lineMark(glyph);
    case Glyph::play:
      return play();
    case Glyph::pause:
      return pause();
    case Glyph::volume:
      return volume();
    case Glyph::squareOutline:
    case Glyph::circleOutline:
    case Glyph::triangleOutline:
    case Glyph::lineChart:
    case Glyph::list:
    case Glyph::image:
    case Glyph::pdf:
    case Glyph::syncing:
    case Glyph::cloudDone:
    case Glyph::trash:
      return toolMark(glyph);
    case Glyph::account:
    case Glyph::logIn:
    case Glyph::logOut:
    case Glyph::visibility:
    case Glyph::visibilityOff:
    case Glyph::googleMark:
    case Glyph::chatBubble:
    case Glyph::openInNew:
      return accountMark(glyph, filled);
  }
  return {};
}

void paintGlyph(QPainter& painter, Glyph glyph, const QRectF& box, const QColor& colour, bool filled) {
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  // Grid point (x, y) lands at box.topLeft() + (x·w/24, y·h/24). The axes scale independently, so
  // a 36 x 18 box stretches the glyph 1.5 across and 0.75 down.
  painter.translate(box.topLeft());
  painter.scale(box.width() / 24.0, box.height() / 24.0);
  // The paths are already areas, so a pen would only thicken them.
  painter.setPen(Qt::NoPen);
  painter.setBrush(colour);
  painter.drawPath(glyphPath(glyph, filled));
  painter.restore();
}

// With round caps, a line extends width/2 past each end; a 1.8 line from (4,4) reaches 0.9 beyond
// it.
QPainterPath strokedOutline(const QPainterPath& outline, double width) {
  QPainterPathStroker stroker;
  stroker.setWidth(width);
  stroker.setJoinStyle(Qt::RoundJoin);
  stroker.setCapStyle(Qt::RoundCap);
  return stroker.createStroke(outline);
}

QPainterPath linePath(QPointF a, QPointF b) {
  QPainterPath p;
  p.moveTo(a);
  p.lineTo(b);
  return p;
}

void addIconPixmaps(QIcon& icon, const QPainterPath& path, const QColor& colour, int size, QIcon::Mode mode) {
  // Each pixmap is size·ratio device pixels but carries that ratio, so it stays `size` logical
  // pixels and the painter draws in logical units. That is why scaling by size/24 alone fits the
  // grid.
  for (const double ratio : {1.0, 2.0}) {
    QPixmap pixmap(QSize(size, size) * ratio);
    pixmap.setDevicePixelRatio(ratio);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.scale(size / 24.0, size / 24.0);
    // fillPath fills with the path's own fill rule and ignores any pen.
    painter.fillPath(path, colour);
    painter.end();
    icon.addPixmap(pixmap, mode);
  }
}

// This is the same 1x and 2x rendering as addIconPixmaps, but through paintGlyph, with the pixmaps
// added in the Normal mode.
QIcon glyphIcon(Glyph glyph, const QColor& colour, bool filled, int size) {
  QIcon icon;
  for (const double ratio : {1.0, 2.0}) {
    QPixmap pixmap(QSize(size, size) * ratio);
    pixmap.setDevicePixelRatio(ratio);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    paintGlyph(painter, glyph, QRectF(0, 0, size, size), colour, filled);
    painter.end();
    icon.addPixmap(pixmap);
  }
  return icon;
}

}  // namespace talvoren
