#pragma once

// Text in a style of its own: a theme style with another size, weight,
// spacing, line height or colour. It follows theme and text-scale changes in
// place.

#include <QColor>
#include <QWidget>

#include <optional>

#include "theme/theme.h"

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
  // One line too narrow for its text; it then shows the whole text as its
  // tool tip.
  bool isElided() const;

 protected:
  bool event(QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  void themeChanged();

  QString text_;
  TextLook look_;
  bool wrap_ = true;
};

}  // namespace talvoren
