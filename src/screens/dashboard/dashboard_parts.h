#pragma once

// The small pieces the Dashboard is made of: text in a style of its own (a
// theme style with another size, weight, spacing, line height or colour), a
// rounded box, a tappable row, the stadium chip of an appointment's day and
// the client avatar. Each follows theme and text-scale changes in place.

#include <QAbstractButton>
#include <QColor>
#include <QWidget>
#include <functional>
#include <optional>

#include "theme.h"

namespace talvoren {

// A colour role of the scheme, read when painting so that it follows the theme.
using SchemeColor = QColor (*)(const Theme&);

// A theme text style with some of its values replaced.
struct TextLook {
  TextRole role = TextRole::bodyMedium;
  double size = 0;  // 0: the style's
  int weight = 0;   // 0: the style's
  std::optional<double> letterSpacing{};
  double height = 0;             // line height as a multiple of the size; 0: the style's
  SchemeColor colour = nullptr;  // none: the style's

  QFont font(const AppTheme& theme) const;
  int lineHeight(const AppTheme& theme) const;
  QColor color(const AppTheme& theme) const;
};

// Read-only text in a TextLook with its fixed line height; wraps at word
// boundaries, or keeps to one line and elides.
class StyledText : public QWidget {
  Q_OBJECT

 public:
  explicit StyledText(const QString& text, TextLook look, QWidget* parent = nullptr);

  QString text() const { return text_; }
  void setText(const QString& text);
  const TextLook& look() const { return look_; }
  void setLook(TextLook look);
  void setWordWrap(bool wrap);

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;
  bool hasHeightForWidth() const override { return wrap_; }
  int heightForWidth(int width) const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void themeChanged();

  QString text_;
  TextLook look_;
  bool wrap_ = true;
};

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
