/*
 * Gives ReadableSlider an accessible interface that exposes its value and, off Windows, a
 * read-only text equal to its value text. It also controls what assistive technology hears. User
 * input runs with the toolkit's own accessible events suppressed, then one value-change event is
 * sent if the value actually moved. Values and ranges set by the program are suppressed entirely.
 * The factory that supplies the interface is installed once, when the first slider is built.
 */
#include "widgets/readable_slider.h"

#include <QAccessible>
#include <QAccessibleWidget>

#include "widgets/accessible.h"

namespace talvoren {

namespace {

// Over AT-SPI a slider's value is read as its bare number (this toolkit
// gives the reader no value text), so there the slider is a spin button
// whose displayed text is the value text: Orca reads that text when the
// slider is reached and after each move. Elsewhere (UI Automation reads the
// value text) it stays a slider.
#ifdef Q_OS_WIN
constexpr QAccessible::Role kRole = QAccessible::Slider;
// Decides whether the text interface is offered at all.
constexpr bool kValueAsText = false;
#else
constexpr QAccessible::Role kRole = QAccessible::SpinBox;
constexpr bool kValueAsText = true;
#endif

class ReadableSliderAccessible : public QAccessibleWidget,
                                 public QAccessibleValueInterface,
                                 public QAccessibleTextInterface {
 public:
  explicit ReadableSliderAccessible(ReadableSlider* slider) : QAccessibleWidget(slider, kRole) {}

  // The value interface is offered on every platform; the text interface only when kValueAsText is
  // set.
  void* interface_cast(QAccessible::InterfaceType type) override {
    if (type == QAccessible::ValueInterface) return static_cast<QAccessibleValueInterface*>(this);
    if (type == QAccessible::TextInterface && kValueAsText) return static_cast<QAccessibleTextInterface*>(this);
    return QAccessibleWidget::interface_cast(type);
  }

  QString text(QAccessible::Text t) const override {
    // The Value text is the formatted value text, not the bare number.
    if (t == QAccessible::Value) return slider()->valueText();
    return QAccessibleWidget::text(t);
  }

  QAccessible::State state() const override {
    QAccessible::State s = QAccessibleWidget::state();
    s.readOnly = true;  // the text is the value's, never typed
    return s;
  }

  QVariant currentValue() const override { return slider()->value(); }
  // Lets assistive technology set the value; it goes through setValue, not setValueQuietly.
  void setCurrentValue(const QVariant& value) override { slider()->setValue(value.toInt()); }
  QVariant maximumValue() const override { return slider()->maximum(); }
  QVariant minimumValue() const override { return slider()->minimum(); }
  QVariant minimumStepSize() const override { return slider()->singleStep(); }

  // The text: the value text, one line, no caret and no selection.
  QString text(int start, int end) const override { return slider()->valueText().mid(start, end - start); }
  int characterCount() const override { return static_cast<int>(slider()->valueText().size()); }
  int cursorPosition() const override { return 0; }
  void setCursorPosition(int) override {}
  // There is never a selection: both ends are 0.
  void selection(int, int* start, int* end) const override { *start = *end = 0; }
  int selectionCount() const override { return 0; }
  void addSelection(int, int) override {}
  void removeSelection(int) override {}
  void setSelection(int, int, int) override {}
  QRect characterRect(int) const override { return {}; }
  int offsetAtPoint(const QPoint&) const override { return -1; }
  void scrollToSubstring(int, int) override {}
  // The whole text is one run with no attributes.
  QString attributes(int, int* start, int* end) const override {
    *start = 0;
    *end = characterCount();
    return {};
  }

 private:
  ReadableSlider* slider() const { return static_cast<ReadableSlider*>(object()); }
};

QAccessibleInterface* makeAccessible(const QString& className, QObject* object) {
  // Matches the class name with its namespace, and checks for a widget before the cast.
  if (className == QLatin1String("talvoren::ReadableSlider") && object && object->isWidgetType())
    return new ReadableSliderAccessible(static_cast<ReadableSlider*>(object));
  return nullptr;
}

}  // namespace

ReadableSlider::ReadableSlider(Qt::Orientation orientation, QWidget* parent) : QSlider(orientation, parent) {
  // A function-local static, so the factory is installed once per process.
  static const bool installed = [] {
    QAccessible::installFactory(&makeAccessible);
    return true;
  }();
  (void)installed;
}

void ReadableSlider::setValueText(ValueText text) { valueText_ = std::move(text); }

// Without a formatter the value text is the plain number.
QString ReadableSlider::valueText() const { return valueText_ ? valueText_(value()) : QString::number(value()); }

void ReadableSlider::setValueQuietly(int value) {
  // Programmatic changes are kept from assistive technology, which hears only user moves.
  withoutAccessibleEvents(this, [this, value] { setValue(value); });
}

void ReadableSlider::setRangeQuietly(int minimum, int maximum) {
  withoutAccessibleEvents(this, [this, minimum, maximum] { setRange(minimum, maximum); });
}

void ReadableSlider::userMove(const std::function<void()>& move) {
  // The value before the move decides whether anything is announced: a key pressed at the maximum
  // leaves the value unchanged and sends no event.
  const int before = value();
  withoutAccessibleEvents(this, move);
  if (value() == before) return;
  QAccessibleValueChangeEvent moved(this, value());
  // One event per move, carrying the new value, whatever the toolkit would have sent during it.
  sendAccessibleEvent(moved);
}

void ReadableSlider::keyPressEvent(QKeyEvent* event) {
  userMove([&] { QSlider::keyPressEvent(event); });
}

void ReadableSlider::wheelEvent(QWheelEvent* event) {
  userMove([&] { QSlider::wheelEvent(event); });
}

// Every mouse step goes through userMove, so a click on the groove or a drag is announced like a
// key press.
void ReadableSlider::mousePressEvent(QMouseEvent* event) {
  userMove([&] { QSlider::mousePressEvent(event); });
}

void ReadableSlider::mouseMoveEvent(QMouseEvent* event) {
  userMove([&] { QSlider::mouseMoveEvent(event); });
}

void ReadableSlider::mouseReleaseEvent(QMouseEvent* event) {
  userMove([&] { QSlider::mouseReleaseEvent(event); });
}

}  // namespace talvoren
