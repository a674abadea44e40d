/*
 * Puts a half-opacity effect on a widget when it becomes disabled and removes it when it is
 * enabled again, acting only on EnabledChange events.
 */
#include "widgets/disabled_fade.h"

#include <QEvent>
#include <QGraphicsOpacityEffect>
#include <QWidget>

namespace talvoren {

namespace {
constexpr double kDisabledOpacity = 0.5;
}

void fadeWhenDisabled(QWidget* widget, const QEvent* event) {
  if (event->type() != QEvent::EnabledChange) return;
  if (widget->isEnabled()) {
    widget->setGraphicsEffect(nullptr);
    return;
  }
  auto* fade = new QGraphicsOpacityEffect(widget);
  fade->setOpacity(kDisabledOpacity);
  widget->setGraphicsEffect(fade);
}

}  // namespace talvoren
