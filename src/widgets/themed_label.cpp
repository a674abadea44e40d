/*
 * Provides the text-layout helpers shared with StyledText and ThemedLabel, which paints text in
 * one theme role's font and fixed line height. Wrapped text goes through layOutLines on a
 * QTextLayout built by withLineSeparators, so heightForWidth and painting break lines at the same
 * points. Single-line text is elided with its line feeds shown as spaces; elidesAt measures that
 * same string to decide when event() shows the whole text as a tool tip. Theme and role changes
 * reset the font and geometry, while colour and alignment changes only repaint.
 */
#include "widgets/themed_label.h"

#include "widgets/accessible.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QHelpEvent>
#include <QTextLayout>
#include <QToolTip>

#include <cmath>

namespace talvoren {
QList<QTextLine> layOutLines(QTextLayout& layout, double width) {
  QTextOption option;
  // Negative width means no wrapping; otherwise a word wider than the line may be broken anywhere.
  option.setWrapMode(width < 0 ? QTextOption::NoWrap : QTextOption::WrapAtWordBoundaryOrAnywhere);
  layout.setTextOption(option);
  QList<QTextLine> lines;
  layout.beginLayout();
  for (;;) {
    QTextLine line = layout.createLine();
    // createLine returns an invalid line once all text is placed, which ends the loop.
    if (!line.isValid()) break;
    // Unbounded lines keep their natural width.
    if (width >= 0) line.setLineWidth(width);
    lines.append(line);
  }
  layout.endLayout();
  return lines;
}

// Takes the text by value, so the caller's string is not changed.
QString withLineSeparators(QString text) { return text.replace(QLatin1Char('\n'), QChar::LineSeparator); }

bool elidesAt(const QString& text, const QFont& font, int width) {
  // Measures the same space-joined string that the single-line paint elides, so both agree on when
  // text is cut.
  return QFontMetricsF(font).horizontalAdvance(QString(text).replace(QLatin1Char('\n'), QLatin1Char(' '))) > width;
}

bool showWholeText(QWidget* widget, QEvent* event, const QString& text, bool elided) {
  // Declines anything but tool-tip events, text that fits, and widgets with a tool tip of their
  // own, leaving those to QWidget.
  if (event->type() != QEvent::ToolTip || !elided || !widget->toolTip().isEmpty()) return false;
  QToolTip::showText(static_cast<QHelpEvent*>(event)->globalPos(), text, widget);
  return true;
}

namespace {
// The whole text, also where one line is cut by an ellipsis; the title
// styles read as headings.
void describeForAccessibility(ThemedLabel* label) {
  setAccessibleTraits(label, {accessibleTextRole(label->role()), [label] { return label->text(); }});
}
}  // namespace

ThemedLabel::ThemedLabel(const QString& text, TextRole role, QWidget* parent)
    : QWidget(parent), text_(text), role_(role) {
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  describeForAccessibility(this);
  connect(&AppTheme::instance(), &AppTheme::changed, this, &ThemedLabel::themeChanged);
  themeChanged();
}



void ThemedLabel::setText(const QString& text) {
  if (text == text_) return;
  text_ = text;
  updateGeometry();
  update();
  notifyTextChanged(this);
}

void ThemedLabel::setRole(TextRole role) {
  role_ = role;
  describeForAccessibility(this);
  themeChanged();
}

// A colour change leaves the size alone, so repainting is enough.
void ThemedLabel::setColor(std::optional<QColor> colour) {
  colour_ = colour;
  update();
}

// Without an override, the role's colour is read from the theme at each paint.
QColor ThemedLabel::effectiveColor() const { return colour_ ? *colour_ : AppTheme::instance().color(role_); }

void ThemedLabel::setWordWrap(bool wrap) {
  wrap_ = wrap;
  updateGeometry();
  update();
}

void ThemedLabel::setAlignment(Qt::Alignment alignment) {
  alignment_ = alignment;
  update();
}

void ThemedLabel::themeChanged() {
  setFont(AppTheme::instance().font(role_));
  updateGeometry();
  update();
}

int ThemedLabel::lineCount(int width) const {
  // Empty text still counts as one line so the label keeps its height.
  if (text_.isEmpty()) return 1;
  QTextLayout layout(withLineSeparators(text_), font());
  // Width is at least 1 because a negative width would turn wrapping off; a non-wrapping label
  // counts only explicit line breaks.
  return std::max<int>(1, static_cast<int>(layOutLines(layout, wrap_ ? std::max(1, width) : -1).size()));
}

QSize ThemedLabel::sizeHint() const {
  const int lineHeight = AppTheme::instance().lineHeight(role_);
  QTextLayout layout(withLineSeparators(text_), font());
  double widest = 0;
  const QList<QTextLine> lines = layOutLines(layout, -1);
  for (const QTextLine& line : lines) widest = std::max(widest, line.naturalTextWidth());
  // A wrapping label asks for no more than a comfortable measure.
  int width = static_cast<int>(std::ceil(widest));
  // Example: a 900 px paragraph asks for 560 px and wraps to fit.
  if (wrap_) width = std::min(width, 560);
  return {width, lineHeight * std::max<int>(1, static_cast<int>(lines.size()))};
}

QSize ThemedLabel::minimumSizeHint() const {
  const int lineHeight = AppTheme::instance().lineHeight(role_);
  // A wrapping label may shrink to 80 px, a single-line one to three advances of the QChar(0x2026)
  // glyph.
  if (wrap_) return {std::min(sizeHint().width(), 80), lineHeight};
  return {std::min(sizeHint().width(), QFontMetrics(font()).horizontalAdvance(QChar(0x2026)) * 3), lineHeight};
}

bool ThemedLabel::isElided() const { return !wrap_ && elidesAt(text_, font(), width()); }

bool ThemedLabel::event(QEvent* event) {
  if (showWholeText(this, event, text_, isElided())) return true;
  return QWidget::event(event);
}

// Height is the line count at that width times the role's line height, e.g. 3 lines of 20 px give
// 60.
int ThemedLabel::heightForWidth(int width) const { return lineCount(width) * AppTheme::instance().lineHeight(role_); }

void ThemedLabel::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setPen(effectiveColor());
  painter.setFont(font());
  const int lineHeight = AppTheme::instance().lineHeight(role_);
  const QFontMetricsF metrics(font());
  // Each line's glyphs sit in the middle of its fixed line box.
  const double inset = (lineHeight - (metrics.ascent() + metrics.descent())) / 2.0;

  if (!wrap_) {
    const QString line = metrics.elidedText(QString(text_).replace(QLatin1Char('\n'), QLatin1Char(' ')), Qt::ElideRight,
                                            width());
    const double lineWidth = metrics.horizontalAdvance(line);
    double x = 0;
    if (alignment_ & Qt::AlignHCenter) x = (width() - lineWidth) / 2.0;
    if (alignment_ & Qt::AlignRight) x = width() - lineWidth;
    double y = 0;
    if (alignment_ & Qt::AlignVCenter) y = (height() - lineHeight) / 2.0;
    // Bottom likewise wins over vertical centring.
    if (alignment_ & Qt::AlignBottom) y = height() - lineHeight;
    painter.drawText(QPointF(x, y + inset + metrics.ascent()), line);
    return;
  }

  QTextLayout layout(withLineSeparators(text_), font());
  const QList<QTextLine> lines = layOutLines(layout, width());
  double y = 0;
  // The block of all lines is aligned as one unit, with each line in its own fixed box.
  const int total = lineHeight * static_cast<int>(lines.size());
  if (alignment_ & Qt::AlignVCenter) y = (height() - total) / 2.0;
  if (alignment_ & Qt::AlignBottom) y = height() - total;
  for (QTextLine line : lines) {
    double x = 0;
    // Each wrapped line is aligned by its own natural width, not by the widest line.
    if (alignment_ & Qt::AlignHCenter) x = (width() - line.naturalTextWidth()) / 2.0;
    if (alignment_ & Qt::AlignRight) x = width() - line.naturalTextWidth();
    // QTextLine draws from the line's top; shift so the baseline sits mid-box.
    line.draw(&painter, QPointF(x, y + inset + metrics.ascent() - line.ascent()));
    y += lineHeight;
  }
}

}  // namespace talvoren
