#pragma once

// The box of a check box, as the theme's style draws it for the toolkit's own
// check boxes and CheckBox draws it for the program's.

class QPainter;
class QRectF;

namespace talvoren {

// The box's side and the gap between it and the label, in logical pixels.
inline constexpr int kCheckIndicatorSize = 18;
inline constexpr int kCheckIndicatorGap = 10;

// The box of a check box in `box`: outlined in onSurfaceVariant while clear,
// filled with the secondary colour and a check mark while set; both the
// toolkit's own check boxes and CheckBox draw it.
void paintCheckIndicator(QPainter& painter, const QRectF& box, bool on, bool enabled);

}  // namespace talvoren
