#pragma once

// Snack bars: short messages floating at the bottom of a main window. Each
// window has one host; a message is queued and shown after the ones before
// it, each for its own duration, so it outlives the view that asked for it.

#include <QBasicTimer>
#include <QPointer>
#include <QQueue>
#include <QString>
#include <QWidget>

#include <functional>

class QPushButton;

namespace talvoren {

class ThemedLabel;

struct SnackBarMessage {
  QString text;
  int durationMs = 4000;
  // An optional action on the right; pressing it runs `action` and closes the bar.
  QString actionLabel;
  std::function<void()> action;
};

class SnackBarHost : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kDefaultDurationMs = 4000;
  static constexpr int kMaxWidth = 640;
  static constexpr int kMargin = 16;

  // A host for `window` (a top-level widget); it follows the window's size.
  explicit SnackBarHost(QWidget* window);

  // The host of `widget`'s window, created on first use.
  static SnackBarHost* of(QWidget* widget);

  void show(const QString& text, int durationMs = kDefaultDurationMs);
  void show(SnackBarMessage message);

  // The message on screen, or an empty text.
  QString currentText() const;
  bool isShowingMessage() const { return showing_; }
  int queuedCount() const { return static_cast<int>(queue_.size()); }
  QPushButton* actionButton() const { return actionButton_; }

  // Closes the message on screen and shows the next one, if any.
  void dismissCurrent();

 signals:
  void messageShown(const QString& text);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void timerEvent(QTimerEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void showNext();
  void place();
  void themeChanged();

  QPointer<QWidget> window_;
  QQueue<SnackBarMessage> queue_;
  SnackBarMessage current_;
  bool showing_ = false;
  QBasicTimer timer_;
  ThemedLabel* label_ = nullptr;
  QPushButton* actionButton_ = nullptr;
};

}  // namespace talvoren
