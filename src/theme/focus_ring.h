#pragma once

// The focus ring of the toolkit's own buttons and check boxes: a ring in the
// primary colour just outside the control, shown while the control has focus
// from anything but a mouse click. It is a QFocusFrame, which lies on the
// control's parent and so is not clipped to the control, nor hidden by a
// filled button's fill. The program's own controls paint their rings
// themselves; text fields show focus with their accent border.

#include <QObject>
#include <QPointer>

class QApplication;
class QFocusFrame;
class QWidget;

namespace talvoren {

class FocusRing : public QObject {
  Q_OBJECT

 public:
  // The ring's width and its gap to the control, in logical pixels.
  static constexpr int kWidth = 2;
  static constexpr int kGap = 2;

  // Watches the focus of the whole application (once; later calls do nothing).
  static void install(QApplication& app);
  // True for the controls that get the ring.
  static bool wantsRing(const QWidget* widget);
  // Gives `widget` the ring as well: a toolkit control that the theme's
  // style sheet leaves without a focus mark of its own (a slider).
  static void request(QWidget* widget);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  FocusRing() = default;
  static FocusRing*& current();
  void ring(QWidget* widget);

  QPointer<QFocusFrame> frame_;
  QPointer<QWidget> ringed_;
};

}  // namespace talvoren
