#pragma once

// The line icons of the clients view and the client chart, drawn from paths
// on a 24 x 24 grid so that they take any theme colour.

#include <QColor>
#include <QIcon>
#include <QPainterPath>

namespace talvoren {

enum class ChartIcon {
  personAdd, share, bin, save, eye, eyeOff, edit, chat,
  // The rich-text toolbar.
  textSize, bold, italic, underline, bulletList, indent, outdent,
};

QPainterPath chartIconPath(ChartIcon icon);
QIcon chartIcon(ChartIcon icon, const QColor& colour, int size = 20);

}  // namespace talvoren
