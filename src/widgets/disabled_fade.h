#pragma once

// The theme's segments and chips keep their colours when disabled; such a
// control fades as a whole instead, so that a choice which cannot be changed
// now does not look as if it could. Call it from the control's changeEvent.

class QEvent;
class QWidget;

namespace talvoren {

void fadeWhenDisabled(QWidget* widget, const QEvent* event);

}  // namespace talvoren
