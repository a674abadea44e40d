#pragma once

// An on/off switch: a rounded track with a round thumb, the track filled in
// the primary colour and the thumb on the right while on, an outlined track
// with a smaller thumb on the left while off. Checkable; clicking or Space
// flips it and emits toggled(), as any checkable button does.

#include <QAbstractButton>

namespace talvoren {

class ToggleSwitch : public QAbstractButton {
  Q_OBJECT

 public:
  static constexpr int kTrackWidth = 52;
  static constexpr int kTrackHeight = 32;

  explicit ToggleSwitch(QWidget* parent = nullptr);

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void paintEvent(QPaintEvent* event) override;
  // The whole track is the target, not only the thumb.
  bool hitButton(const QPoint& pos) const override { return rect().contains(pos); }
};

}  // namespace talvoren
