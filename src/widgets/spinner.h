#pragma once

// An indeterminate circular progress indicator: a rotating arc that grows
// and shrinks, in the theme's primary colour unless told otherwise. It only
// animates while shown.

#include <QBasicTimer>
#include <QColor>
#include <QElapsedTimer>
#include <QWidget>

#include <optional>

namespace talvoren {

class Spinner : public QWidget {
  Q_OBJECT

 public:
  explicit Spinner(QWidget* parent = nullptr, int diameter = 36, double strokeWidth = 4);

  void setColor(std::optional<QColor> colour);
  QColor effectiveColor() const;
  bool isAnimating() const { return timer_.isActive(); }

  QSize sizeHint() const override { return {diameter_, diameter_}; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  void timerEvent(QTimerEvent* event) override;

 private:
  int diameter_;
  double strokeWidth_;
  std::optional<QColor> colour_;
  QBasicTimer timer_;
  QElapsedTimer clock_;
};

}  // namespace talvoren
