#include "theme/focus_ring.h"

#include <QApplication>
#include <QFocusEvent>
#include <QFocusFrame>
#include <QLineEdit>
#include <QTimer>

#include "theme/focus_return.h"

namespace talvoren {

FocusRing*& FocusRing::current() {
  static FocusRing* ring = nullptr;
  return ring;
}

void FocusRing::install(QApplication& app) {
  if (current()) return;
  current() = new FocusRing;
  current()->setParent(&app);
  app.installEventFilter(current());
  // The keyboard drawn is also the keyboard given back after a dialog or a
  // greyed-out control.
  FocusReturn::install(app);
}

namespace {
const char* const kRequested = "talvorenFocusRing";
}  // namespace

void FocusRing::request(QWidget* widget) { widget->setProperty(kRequested, true); }

bool FocusRing::wantsRing(const QWidget* widget) {
  if (widget->property(kRequested).toBool()) return true;
  // Exactly the toolkit's classes: subclasses of the program paint their own.
  const QLatin1String name(widget->metaObject()->className());
  return name == QLatin1String("QPushButton") || name == QLatin1String("QToolButton") ||
         name == QLatin1String("QCheckBox") || name == QLatin1String("QRadioButton");
}

bool FocusRing::eventFilter(QObject* watched, QEvent* event) {
  // A new theme restyles every widget, the ring's frame too, which then
  // forgets its control: the ring is put back once the restyling is done.
  if (event->type() == QEvent::StyleChange && ringed_ && (watched == frame_ || watched == ringed_))
    QMetaObject::invokeMethod(this, [this] { if (ringed_ && ringed_->hasFocus()) ring(ringed_); }, Qt::QueuedConnection);
  if ((event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut) && watched->isWidgetType()) {
    auto* widget = static_cast<QWidget*>(watched);
    if (event->type() == QEvent::FocusIn) {
      // A field reached by Tab selects its text as it takes the keyboard,
      // before the toolkit says it has the focus; a screen reader (Orca)
      // that hears of the caret first takes the field silently as its
      // focus and never reads it. The field takes the keyboard without
      // selecting, and selects once the focus has been told.
      const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
      if (auto* field = qobject_cast<QLineEdit*>(widget);
          field && (reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason)) {
        QFocusEvent quiet(QEvent::FocusIn, Qt::OtherFocusReason);
        QCoreApplication::sendEvent(field, &quiet);
        QTimer::singleShot(0, field, [field] {
          if (field->hasFocus() && !field->hasSelectedText() && field->inputMask().isEmpty()) field->selectAll();
        });
        return true;
      }
      const bool byMouse = static_cast<QFocusEvent*>(event)->reason() == Qt::MouseFocusReason;
      ring(wantsRing(widget) && !byMouse ? widget : nullptr);
    } else if (frame_ && frame_->widget() == widget) {
      ring(nullptr);
    }
  }
  return QObject::eventFilter(watched, event);
}

void FocusRing::ring(QWidget* widget) {
  ringed_ = widget;
  if (!widget) {
    if (frame_) frame_->setWidget(nullptr);
    return;
  }
  // The frame lives on the control's parent and goes when that parent goes.
  if (!frame_) {
    frame_ = new QFocusFrame;
    frame_->setObjectName(QStringLiteral("focusRing"));
  }
  if (frame_->widget() == widget) frame_->setWidget(nullptr);
  frame_->setWidget(widget);
  frame_->show();
}

}  // namespace talvoren
