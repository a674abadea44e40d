#pragma once

// Small monochrome icons drawn from paths, so they can take any theme
// colour: outlined, or filled for a selected state.

#include <QColor>
#include <QIcon>
#include <QPainterPath>
#include <QRectF>

class QPainter;

namespace talvoren {

enum class Glyph {
  dashboard, caseNotes, records, settings, darkMode, lightMode, lock, cloudOff, inbox,
  // Line marks, the same outlined or filled.
  search, clear, back, soundWave, download,
  // The player's solid marks, the same outlined or filled.
  play, pause, volume,
  // The genogram editor's tool marks, the same outlined or filled.
  squareOutline, circleOutline, triangleOutline, lineChart, list, image, pdf, syncing, cloudDone, trash,
  // The report export's marks, the same outlined or filled.
  check, document, timeline,
  // The account card's, the login dialog's and the web links' marks, the same outlined or filled.
  account, logIn, logOut, visibility, visibilityOff, googleMark, chatBubble, openInNew,
};

// The glyph as a path to fill, on a 24 x 24 grid.
QPainterPath glyphPath(Glyph glyph, bool filled);

// Paints the glyph into `box` (scaled from the 24 x 24 grid) in one colour.
void paintGlyph(QPainter& painter, Glyph glyph, const QRectF& box, const QColor& colour, bool filled);

// The glyph as an icon of `size` logical pixels in one colour.
QIcon glyphIcon(Glyph glyph, const QColor& colour, bool filled, int size = 24);

// Pieces for the views' own icons on the same 24 x 24 grid.
// The outline drawn as a line of `width` with round joins and caps, as a
// path to fill.
QPainterPath strokedOutline(const QPainterPath& outline, double width = 1.8);
// A straight line from `a` to `b`.
QPainterPath linePath(QPointF a, QPointF b);
// Adds `path` (on the 24 x 24 grid) filled in `colour` at `size` logical
// pixels, at 1x and 2x, to `icon` for `mode`.
void addIconPixmaps(QIcon& icon, const QPainterPath& path, const QColor& colour, int size,
                    QIcon::Mode mode = QIcon::Normal);

}  // namespace talvoren
