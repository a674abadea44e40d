#include "theme/focus_ring.h"

#include <QApplication>
#include <QFocusEvent>
#include <QFocusFrame>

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
  if ((event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut) && watched->isWidgetType()) {
    auto* widget = static_cast<QWidget*>(watched);
    if (event->type() == QEvent::FocusIn) {
      const bool byMouse = static_cast<QFocusEvent*>(event)->reason() == Qt::MouseFocusReason;
      ring(wantsRing(widget) && !byMouse ? widget : nullptr);
    } else if (frame_ && frame_->widget() == widget) {
      ring(nullptr);
    }
  }
  return QObject::eventFilter(watched, event);
}

void FocusRing::ring(QWidget* widget) {
  if (!widget) {
    if (frame_) frame_->setWidget(nullptr);
    return;
  }
  // The frame lives on the control's parent and goes when that parent goes.
  if (!frame_) {
    frame_ = new QFocusFrame;
    frame_->setObjectName(QStringLiteral("focusRing"));
  }
  frame_->setWidget(widget);
}

}  // namespace talvoren
