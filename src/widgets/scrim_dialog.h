#pragma once

// A modal dialog drawn inside its window: a dimming scrim over the whole
// window and a centred card with a title, a message or any body, and a row of
// actions. While it is open the rest of the window gets no mouse, keyboard or
// shortcut input, and Tab stays inside the card; once closed, it gives the
// keyboard back to the control that opened it. A dismissible dialog closes
// without an answer on a tap on the scrim or on Escape; a non-dismissible one
// closes only through its actions or done(). Several dialogs stack; the
// newest is on top. A dialog deletes itself after it has finished.

#include "theme/theme.h"

#include <QPointer>
#include <QWidget>

class QLabel;
class QPushButton;
class QVBoxLayout;
class QHBoxLayout;

namespace talvoren {

class Spinner;
class ThemedLabel;

class ScrimDialog : public QWidget {
  Q_OBJECT

 public:
  // The answer of a dialog closed by a tap on the scrim, by Escape or because
  // its window went away.
  static constexpr int kNoAnswer = -1;
  // The scrim: black at 54 %.
  static constexpr int kScrimAlpha = 0x8A;
  static constexpr int kMinContentWidth = 280;
  static constexpr int kMaxContentWidth = 560;
  static constexpr int kPadding = 24;

  // The dialog covers `anchor`'s window.
  explicit ScrimDialog(QWidget* anchor);
  ~ScrimDialog() override;

  void setTitle(const QString& title);
  // The body text, in the dialog-content style, wrapped.
  void setMessage(const QString& message);
  // Any body widget below the message; the dialog takes ownership.
  void setBody(QWidget* body);
  // A fixed width for the card's content; 0 picks one from the content.
  void setContentWidth(int width);
  void setDismissible(bool dismissible) { dismissible_ = dismissible; }
  bool isDismissible() const { return dismissible_; }

  // Adds a button to the action row (left to right) that closes the dialog
  // with `answer`.
  QPushButton* addAction(const QString& text, ButtonKind kind, int answer);
  QList<QPushButton*> actions() const { return actions_; }
  // The button Enter presses from anywhere in the card (a field that does
  // not take Enter itself), unless another button has the focus: the
  // dialog's primary action where pressing it by mistake loses nothing.
  // None by default; never one that deletes.
  void setDefaultAction(QPushButton* button);
  QPushButton* defaultAction() const;
  // The button Escape presses in a dialog that is not dismissible: the one
  // that cancels, as Escape cancels every other dialog.
  void setCancelAction(QPushButton* button);

  QWidget* card() const { return card_; }
  QString title() const;
  QString message() const;

  // Shows the dialog and returns at once; finished() tells the answer.
  void open();
  // Shows the dialog and waits in a local event loop for its answer.
  int exec();
  // Closes with `answer`, emits finished(), and deletes the dialog later.
  // Only the first call counts.
  void done(int answer);
  bool isFinished() const { return finished_; }

  // The newest open dialog over the window of `widget`, or none.
  static ScrimDialog* topmost(QWidget* widget);
  // Every open dialog over the window of `widget`, oldest first.
  static QList<ScrimDialog*> openDialogs(QWidget* widget);

 signals:
  void finished(int answer);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  bool focusNextPrevChild(bool next) override;

 private:
  void layOutCard();
  void themeChanged();

  QPointer<QWidget> window_;
  QWidget* card_ = nullptr;
  QVBoxLayout* cardLayout_ = nullptr;
  ThemedLabel* title_ = nullptr;
  ThemedLabel* message_ = nullptr;
  QWidget* body_ = nullptr;
  QWidget* actionRow_ = nullptr;
  QHBoxLayout* actionLayout_ = nullptr;
  QList<QPushButton*> actions_;
  QPointer<QPushButton> defaultAction_;
  QPointer<QPushButton> cancelAction_;
  QPointer<QWidget> previousFocus_;
  int contentWidth_ = 0;
  bool dismissible_ = true;
  bool pressOnScrim_ = false;
  bool finished_ = false;
};

// The progress dialog of long flows: not dismissible, a small spinner and one
// line of text that the flow changes as it goes. A screen reader reads the
// line as the dialog appears and again at each new step.
class ProgressDialog : public ScrimDialog {
  Q_OBJECT

 public:
  static constexpr int kWidth = 320;

  ProgressDialog(QWidget* anchor, const QString& text);

  QString text() const;
  void setText(const QString& text);
  Spinner* spinner() const { return spinner_; }

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void sayLine();

  Spinner* spinner_ = nullptr;
  ThemedLabel* line_ = nullptr;
  QString spokenStep_;
};

}  // namespace talvoren
