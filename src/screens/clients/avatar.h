#pragma once

// A client's round avatar: the first letter of the name on the primary
// container colour.

#include <QRectF>
#include <QWidget>

class QPainter;

namespace talvoren {

// Paints the avatar in `box` (a square); the letter is drawn as plain text.
void paintAvatar(QPainter& painter, const QRectF& box, const QString& letter);

class Avatar : public QWidget {
  Q_OBJECT

 public:
  explicit Avatar(int radius, QWidget* parent = nullptr);

  QString letter() const { return letter_; }
  void setLetter(const QString& letter);
  int radius() const { return radius_; }

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  int radius_;
  QString letter_;
};

}  // namespace talvoren
