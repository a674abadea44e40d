/*
 * TextLook turns a theme text role with optional overrides into a font, a line height and a
 * colour. StyledText paints its text in such a look using the layout helpers from themed_label, so
 * wrapping, eliding and the whole-text tool tip behave as in ThemedLabel. setLook re-describes the
 * widget for accessibility and then calls themeChanged. themeChanged also runs on every AppTheme
 * change and at construction; it rebuilds the font, which the size hints and painting all read
 * back through font().
 */
#include "widgets/styled_text.h"

#include "widgets/accessible.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QTextLayout>

#include <algorithm>

#include "widgets/themed_label.h"

namespace talvoren {

// --- TextLook -------------------------------------------------------------------

QFont TextLook::font(const AppTheme& theme) const {
  QFont f = theme.font(role);
  const double scale = theme.scale();
  // An explicit size is scaled and rounded, never below 1 px, e.g. 14 at scale 1.25 gives 17.5,
  // which rounds to 18.
  if (size > 0) f.setPixelSize(std::max(1, static_cast<int>(std::lround(size * scale))));
  if (weight > 0) f.setWeight(static_cast<QFont::Weight>(weight));
  // Spacing is scaled with the size so it stays proportional under text scaling.
  if (letterSpacing) f.setLetterSpacing(QFont::AbsoluteSpacing, *letterSpacing * scale);
  return f;
}

int TextLook::lineHeight(const AppTheme& theme) const {
  const TextStyle& base = theme.theme().style(role);
  // Overrides fall back to the style's own values, e.g. size 14, scale 1.25 and factor 1.4 give
  // 24.5, rounded to 25; with no positive factor, the font's own line spacing is used.
  const double px = (size > 0 ? size : base.size) * theme.scale();
  const double factor = height > 0 ? height : base.height;
  if (factor > 0) return std::max(1, static_cast<int>(std::lround(px * factor)));
  return QFontMetrics(font(theme)).lineSpacing();
}

// The scheme function is called at each paint with the current theme, so the colour follows theme
// switches.
QColor TextLook::color(const AppTheme& theme) const { return colour ? colour(theme.theme()) : theme.color(role); }

// --- StyledText -----------------------------------------------------------------

namespace {
void describeForAccessibility(StyledText* text) {
  // The text is read through the lambda each time, so later setText calls need no re-registration.
  setAccessibleTraits(text, {accessibleTextRole(text->look().role), [text] { return text->text(); }});
}
}  // namespace

StyledText::StyledText(const QString& text, TextLook look, QWidget* parent)
    : QWidget(parent), text_(text), look_(look) {
  describeForAccessibility(this);
  connect(&AppTheme::instance(), &AppTheme::changed, this, &StyledText::themeChanged);
  themeChanged();
}

void StyledText::setText(const QString& text) {
  if (text == text_) return;
  text_ = text;
  updateGeometry();
  update();
  notifyTextChanged(this);
}

void StyledText::setLook(TextLook look) {
  look_ = look;
  // The role may have changed, and the accessible role is derived from it.
  describeForAccessibility(this);
  themeChanged();
}



void StyledText::setWordWrap(bool wrap) {
  wrap_ = wrap;
  QSizePolicy policy = sizePolicy();
  // The height-for-width flag in the size policy is what lets layouts call heightForWidth.
  policy.setHeightForWidth(wrap);
  setSizePolicy(policy);
  updateGeometry();
  update();
}

void StyledText::themeChanged() {
  setFont(look_.font(AppTheme::instance()));
  updateGeometry();
  update();
}

QSize StyledText::sizeHint() const {
  const int lineHeight = look_.lineHeight(AppTheme::instance());
  // Lays out unbounded (width -1), so lines come only from explicit line breaks; height is line
  // height times that count, at least one line.
  QTextLayout layout(withLineSeparators(text_), font());
  double widest = 0;
  const QList<QTextLine> lines = layOutLines(layout, -1);
  for (const QTextLine& line : lines) widest = std::max(widest, line.naturalTextWidth());
  int width = static_cast<int>(std::ceil(widest));
  // A wrapping text asks for at most 560 px; a longer line will wrap once laid out narrower.
  if (wrap_) width = std::min(width, 560);
  return {width, lineHeight * std::max<int>(1, static_cast<int>(lines.size()))};
}

QSize StyledText::minimumSizeHint() const {
  const int lineHeight = look_.lineHeight(AppTheme::instance());
  // Wrapping text may shrink to 80 px, single-line text to three advances of the QChar(0x2026)
  // glyph; neither is wider than the size hint.
  if (wrap_) return {std::min(sizeHint().width(), 80), lineHeight};
  return {std::min(sizeHint().width(), QFontMetrics(font()).horizontalAdvance(QChar(0x2026)) * 3), lineHeight};
}

int StyledText::heightForWidth(int width) const {
  const int lineHeight = look_.lineHeight(AppTheme::instance());
  // Without wrapping the text always stays on one line, and empty text still takes one line box.
  if (text_.isEmpty() || !wrap_) return lineHeight;
  QTextLayout layout(withLineSeparators(text_), font());
  // Width is kept at least 1 because a negative width would turn wrapping off in layOutLines.
  return lineHeight * std::max<int>(1, static_cast<int>(layOutLines(layout, std::max(1, width)).size()));
}

bool StyledText::isElided() const { return !wrap_ && elidesAt(text_, font(), width()); }

bool StyledText::event(QEvent* event) {
  // Tool-tip requests for an elided line are answered here before QWidget sees them.
  if (showWholeText(this, event, text_, isElided())) return true;
  return QWidget::event(event);
}

void StyledText::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setPen(look_.color(AppTheme::instance()));
  painter.setFont(font());
  const int lineHeight = look_.lineHeight(AppTheme::instance());
  const QFontMetricsF metrics(font());
  // Each line's glyphs sit in the middle of its fixed line box.
  const double inset = (lineHeight - (metrics.ascent() + metrics.descent())) / 2.0;
  if (!wrap_) {
    // Line feeds become spaces so the single line shows every line's text, cut at the right edge.
    const QString line =
        metrics.elidedText(QString(text_).replace(QLatin1Char('\n'), QLatin1Char(' ')), Qt::ElideRight, width());
    // Centres the one line box vertically in the widget, then puts the baseline mid-box.
    painter.drawText(QPointF(0, (height() - lineHeight) / 2.0 + inset + metrics.ascent()), line);
    return;
  }
  QTextLayout layout(withLineSeparators(text_), font());
  double y = 0;
  for (QTextLine line : layOutLines(layout, width())) {
    // QTextLine::draw takes the line's top; subtracting its ascent puts the baseline at y + inset
    // + font ascent.
    line.draw(&painter, QPointF(0, y + inset + metrics.ascent() - line.ascent()));
    y += lineHeight;
  }
}

}  // namespace talvoren
