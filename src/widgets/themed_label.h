#pragma once

// A read-only text in one of the theme's text styles, laid out with the
// style's fixed line height (which QLabel cannot do). Wraps at word
// boundaries by default; a single-line label elides instead. Follows theme
// and text-scale changes in place.

#include "theme/theme.h"

#include <QList>
#include <QTextLayout>
#include <QWidget>

#include <optional>

namespace talvoren {

// Lays the layout's text out in lines no wider than `width` (unbounded when
// negative), at word boundaries or, for a word wider than a line, anywhere.
QList<QTextLine> layOutLines(QTextLayout& layout, double width);
// `text` with its line feeds as Unicode line separators, which QTextLayout
// breaks at.
QString withLineSeparators(QString text);
// Whether one line of `text` in `font` is cut by an ellipsis at `width`.
bool elidesAt(const QString& text, const QFont& font, int width);
// A tool-tip request on a widget whose one line of `text` is cut: shows the
// whole text unless the widget has a tool tip of its own. True when handled.
bool showWholeText(QWidget* widget, QEvent* event, const QString& text, bool elided);

class ThemedLabel : public QWidget {
  Q_OBJECT

 public:
  explicit ThemedLabel(const QString& text = {}, TextRole role = TextRole::bodyMedium, QWidget* parent = nullptr);

  QString text() const { return text_; }
  void setText(const QString& text);
  TextRole role() const { return role_; }
  void setRole(TextRole role);
  // A colour instead of the style's own (for example a status colour).
  void setColor(std::optional<QColor> colour);
  QColor effectiveColor() const;
  void setWordWrap(bool wrap);
  void setAlignment(Qt::Alignment alignment);

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;
  bool hasHeightForWidth() const override { return wrap_; }
  int heightForWidth(int width) const override;
  // A single-line label too narrow for its text; it then shows the whole
  // text as its tool tip.
  bool isElided() const;

 protected:
  bool event(QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  int lineCount(int width) const;
  void themeChanged();

  QString text_;
  TextRole role_;
  std::optional<QColor> colour_;
  bool wrap_ = true;
  Qt::Alignment alignment_ = Qt::AlignLeft | Qt::AlignTop;
};

}  // namespace talvoren
