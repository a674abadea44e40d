#pragma once

// The client-status badge: the status label in the label-large style and the
// status colour, with a left border of the same colour 3 wide and 8 of space
// before the text. No background.

#include <QWidget>

namespace talvoren {

class StatusBadge : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kBorderWidth = 3;
  static constexpr int kGap = 8;

  explicit StatusBadge(const QString& status = QStringLiteral("active"), QWidget* parent = nullptr);

  QString status() const { return status_; }
  void setStatus(const QString& status);
  // The text shown for the status.
  QString label() const;
  // The colour of border and text for the status in the current theme.
  QColor colour() const;

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString status_;
};

}  // namespace talvoren
