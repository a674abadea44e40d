#pragma once

// A slider whose value a screen reader reads as a text of the program's own
// ("1:05 of 25:00", "150 %") rather than the raw number it holds (a time in
// milliseconds, a gain). The look is the theme's slider.

#include <QSlider>

#include <functional>

namespace talvoren {

class ReadableSlider : public QSlider {
  Q_OBJECT

 public:
  using ValueText = std::function<QString(int value)>;

  explicit ReadableSlider(Qt::Orientation orientation, QWidget* parent = nullptr);

  void setValueText(ValueText text);
  // The value as read aloud (the number when no text is set).
  QString valueText() const;
  // Tells a screen reader that the text changed while the value did not
  // (a new length under the same position).
  void valueTextChanged();

 private:
  ValueText valueText_;
};

}  // namespace talvoren
