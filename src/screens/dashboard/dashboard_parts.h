#pragma once

// The small pieces the Dashboard is made of (beside StyledText): a rounded box, a tappable row, the stadium chip of an appointment's day and
// the client avatar. Each follows theme and text-scale changes in place.

#include <QAbstractButton>
#include <QColor>
#include <QWidget>
#include <functional>
#include <optional>

#include "theme/theme.h"
#include "widgets/styled_text.h"

namespace talvoren {

// A rounded box: a background, an optional border, a corner radius; a
// radius below 0 makes it a stadium (half its height).
class RoundedBox : public QWidget {
  Q_OBJECT

 public:
  RoundedBox(SchemeColor background, double radius, QWidget* parent = nullptr);
  void setBorder(SchemeColor colour, double width);
  void setBackground(SchemeColor background);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  SchemeColor background_;
  SchemeColor border_ = nullptr;
  double borderWidth_ = 0;
  double radius_;
};

// A row tapped as a whole; a faint ink veil under the pointer.
class TapRow : public QAbstractButton {
  Q_OBJECT

 public:
  explicit TapRow(QWidget* parent = nullptr);
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;

 private:
  bool keyboardFocus_ = false;  // the focus ring shows only for keyboard focus
};

// A round avatar with the client's letter in the medium body style.
class LetterAvatar : public QWidget {
  Q_OBJECT

 public:
  LetterAvatar(const QString& letter, int radius, QWidget* parent = nullptr);
  QString letter() const { return letter_; }
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString letter_;
  int radius_;
};

// The scheme's colour roles as SchemeColor values.
namespace roles {
QColor primary(const Theme& t);
QColor onPrimary(const Theme& t);
QColor primaryContainer(const Theme& t);
QColor onPrimaryContainer(const Theme& t);
QColor surface(const Theme& t);
QColor onSurface(const Theme& t);
QColor onSurfaceVariant(const Theme& t);
QColor outlineVariant(const Theme& t);
QColor inkTertiary(const Theme& t);
}  // namespace roles

}  // namespace talvoren
