#pragma once

// A slider whose value a screen reader reads as a text of the program's own
// ("1:05 of 25:00", "150 %") rather than the raw number it holds (a time in
// milliseconds, a gain). The look is the theme's slider.
//
// A move the user makes is told to the reader, which reads the new text; a
// move the program makes (playback advancing the position) is not: the
// reader finds the current text when it next asks, and is never flooded.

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

  // setValue() and setRange() for the program's own moves: no value event
  // reaches assistive technology.
  void setValueQuietly(int value);
  void setRangeQuietly(int minimum, int maximum);

 protected:
  // The user's moves (keys, wheel, mouse): one value event each, sent
  // through sendAccessibleEvent().
  void keyPressEvent(QKeyEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  void userMove(const std::function<void()>& move);

  ValueText valueText_;
};

}  // namespace talvoren
