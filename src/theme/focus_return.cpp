#include "theme/focus_return.h"

#include <QApplication>
#include <QFocusEvent>
#include <QWidget>

namespace talvoren {

FocusReturn*& FocusReturn::instance() {
  static FocusReturn* watcher = nullptr;
  return watcher;
}

void FocusReturn::install(QApplication& app) {
  if (instance()) return;
  instance() = new FocusReturn;
  instance()->setParent(&app);
  app.installEventFilter(instance());
}

QWidget* FocusReturn::current() {
  QWidget* focus = QApplication::focusWidget();
  FocusReturn* self = instance();
  if (self && self->waiting_ && (!focus || focus == self->standIn_)) return self->waiting_;
  return focus;
}

void FocusReturn::giveBack(QWidget* widget) {
  if (!widget) return;
  if (widget->isEnabled()) {
    if (instance()) instance()->waiting_ = nullptr;
    widget->setFocus(Qt::OtherFocusReason);
    return;
  }
  if (instance()) instance()->wait(widget, QApplication::focusWidget());
}

void FocusReturn::wait(QWidget* widget, QWidget* standIn) {
  waiting_ = widget;
  standIn_ = standIn;
}

bool FocusReturn::eventFilter(QObject* watched, QEvent* event) {
  if (!watched->isWidgetType()) return false;
  auto* widget = static_cast<QWidget*>(watched);
  switch (event->type()) {
    case QEvent::FocusOut:
      // The toolkit moves the keyboard off a control being disabled. The
      // first such control waits; a stand-in disabled in turn passes the
      // keyboard on without taking the first one's place.
      if (!widget->isEnabled()) {
        if (!waiting_)
          wait(widget, nullptr);
        else if (widget == standIn_)
          standIn_ = nullptr;
      }
      break;
    case QEvent::FocusIn:
      if (waiting_ && widget->window() == waiting_->window() && widget != standIn_) {
        if (!standIn_)
          standIn_ = widget;
        else
          waiting_ = nullptr;  // the user or a view took the keyboard elsewhere
      }
      break;
    case QEvent::EnabledChange:
      if (widget == waiting_ && widget->isEnabled()) {
        QWidget* focus = QApplication::focusWidget();
        waiting_ = nullptr;
        if (widget->isVisible() && (!focus || focus == standIn_)) widget->setFocus(Qt::OtherFocusReason);
      }
      break;
    default:
      break;
  }
  return false;
}

}  // namespace talvoren
