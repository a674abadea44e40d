#pragma once

// Where the keyboard goes back to. Disabling the control that holds the
// keyboard makes the toolkit move it on to the next control; here the
// control takes it back once it is enabled again, unless something else
// has taken the keyboard meanwhile (the top bar's buttons, greyed out while
// a flow runs). A dialog hands the keyboard back the same way to the control
// that opened it, also when that control is still greyed out as it closes.

#include <QObject>
#include <QPointer>

class QApplication;
class QWidget;

namespace talvoren {

class FocusReturn : public QObject {
  Q_OBJECT

 public:
  // Watches the focus of the whole application (once; later calls do nothing).
  static void install(QApplication& app);
  // The control the keyboard is on as the user knows it: the focus widget,
  // or the greyed-out control it was moved away from.
  static QWidget* current();
  // Gives the keyboard to `widget` now, or, while it is disabled, as soon as
  // it is enabled again.
  static void giveBack(QWidget* widget);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  FocusReturn() = default;
  static FocusReturn*& instance();
  void wait(QWidget* widget, QWidget* standIn);

  // The control waiting for the keyboard, and the one holding it meanwhile
  // (null until the toolkit has moved the keyboard there).
  QPointer<QWidget> waiting_;
  QPointer<QWidget> standIn_;
};

}  // namespace talvoren
