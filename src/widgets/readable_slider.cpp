#include "widgets/readable_slider.h"

#include <QAccessible>
#include <QAccessibleWidget>

namespace talvoren {

namespace {

class ReadableSliderAccessible : public QAccessibleWidget, public QAccessibleValueInterface {
 public:
  explicit ReadableSliderAccessible(ReadableSlider* slider) : QAccessibleWidget(slider, QAccessible::Slider) {}

  void* interface_cast(QAccessible::InterfaceType type) override {
    if (type == QAccessible::ValueInterface) return static_cast<QAccessibleValueInterface*>(this);
    return QAccessibleWidget::interface_cast(type);
  }

  QString text(QAccessible::Text t) const override {
    if (t == QAccessible::Value) return slider()->valueText();
    return QAccessibleWidget::text(t);
  }

  QVariant currentValue() const override { return slider()->value(); }
  void setCurrentValue(const QVariant& value) override { slider()->setValue(value.toInt()); }
  QVariant maximumValue() const override { return slider()->maximum(); }
  QVariant minimumValue() const override { return slider()->minimum(); }
  QVariant minimumStepSize() const override { return slider()->singleStep(); }

 private:
  ReadableSlider* slider() const { return static_cast<ReadableSlider*>(object()); }
};

QAccessibleInterface* makeAccessible(const QString& className, QObject* object) {
  if (className == QLatin1String("talvoren::ReadableSlider") && object && object->isWidgetType())
    return new ReadableSliderAccessible(static_cast<ReadableSlider*>(object));
  return nullptr;
}

}  // namespace

ReadableSlider::ReadableSlider(Qt::Orientation orientation, QWidget* parent) : QSlider(orientation, parent) {
  static const bool installed = [] {
    QAccessible::installFactory(&makeAccessible);
    return true;
  }();
  (void)installed;
}

void ReadableSlider::setValueText(ValueText text) {
  valueText_ = std::move(text);
  valueTextChanged();
}

QString ReadableSlider::valueText() const { return valueText_ ? valueText_(value()) : QString::number(value()); }

void ReadableSlider::valueTextChanged() {
  QAccessibleValueChangeEvent event(this, value());
  QAccessible::updateAccessibility(&event);
}

}  // namespace talvoren
