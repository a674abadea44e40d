#pragma once

// The Dashboard's line icons, drawn from paths on a 24 x 24 grid so that
// they take any theme colour.

#include <QColor>
#include <QIcon>
#include <QPainterPath>

namespace talvoren {

enum class DashboardIcon { people, leaf, cable, folderOpen, note };

QPainterPath dashboardIconPath(DashboardIcon icon);
// The icon in `colour`, and in `disabledColour` (when valid) for a disabled button.
QIcon dashboardIcon(DashboardIcon icon, const QColor& colour, int size, const QColor& disabledColour = QColor());

}  // namespace talvoren
