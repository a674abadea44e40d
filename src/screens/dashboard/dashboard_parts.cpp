#include "screens/dashboard/dashboard_parts.h"

#include "widgets/themed_label.h"

#include <QEnterEvent>
#include <QFontMetricsF>
#include <QLayout>
#include <QPainter>
#include <QPainterPath>
#include <QTextLayout>
#include <cmath>

namespace talvoren {

namespace roles {
QColor primary(const Theme& t) { return t.scheme.primary; }
QColor onPrimary(const Theme& t) { return t.scheme.onPrimary; }
QColor primaryContainer(const Theme& t) { return t.scheme.primaryContainer; }
QColor onPrimaryContainer(const Theme& t) { return t.scheme.onPrimaryContainer; }
QColor surface(const Theme& t) { return t.scheme.surface; }
QColor onSurface(const Theme& t) { return t.scheme.onSurface; }
QColor onSurfaceVariant(const Theme& t) { return t.scheme.onSurfaceVariant; }
QColor outlineVariant(const Theme& t) { return t.scheme.outlineVariant; }
QColor inkTertiary(const Theme& t) { return VellumColors::inkTertiary(t.scheme); }
}  // namespace roles

// --- TextLook -------------------------------------------------------------------

QFont TextLook::font(const AppTheme& theme) const {
  QFont f = theme.font(role);
  const double scale = theme.scale();
  if (size > 0) f.setPixelSize(std::max(1, static_cast<int>(std::lround(size * scale))));
  if (weight > 0) f.setWeight(static_cast<QFont::Weight>(weight));
  if (letterSpacing) f.setLetterSpacing(QFont::AbsoluteSpacing, *letterSpacing * scale);
  return f;
}

int TextLook::lineHeight(const AppTheme& theme) const {
  const TextStyle& base = theme.theme().style(role);
  const double px = (size > 0 ? size : base.size) * theme.scale();
  const double factor = height > 0 ? height : base.height;
  if (factor > 0) return std::max(1, static_cast<int>(std::lround(px * factor)));
  return QFontMetrics(font(theme)).lineSpacing();
}

QColor TextLook::color(const AppTheme& theme) const { return colour ? colour(theme.theme()) : theme.color(role); }

// --- StyledText -----------------------------------------------------------------

StyledText::StyledText(const QString& text, TextLook look, QWidget* parent)
    : QWidget(parent), text_(text), look_(look) {
  connect(&AppTheme::instance(), &AppTheme::changed, this, &StyledText::themeChanged);
  themeChanged();
}

void StyledText::setText(const QString& text) {
  if (text == text_) return;
  text_ = text;
  updateGeometry();
  update();
}

void StyledText::setLook(TextLook look) {
  look_ = look;
  themeChanged();
}

void StyledText::setWordWrap(bool wrap) {
  wrap_ = wrap;
  QSizePolicy policy = sizePolicy();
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
  QTextLayout layout(withLineSeparators(text_), font());
  double widest = 0;
  const QList<QTextLine> lines = layOutLines(layout, -1);
  for (const QTextLine& line : lines) widest = std::max(widest, line.naturalTextWidth());
  int width = static_cast<int>(std::ceil(widest));
  if (wrap_) width = std::min(width, 560);
  return {width, lineHeight * std::max<int>(1, static_cast<int>(lines.size()))};
}

QSize StyledText::minimumSizeHint() const {
  const int lineHeight = look_.lineHeight(AppTheme::instance());
  if (wrap_) return {std::min(sizeHint().width(), 80), lineHeight};
  return {std::min(sizeHint().width(), QFontMetrics(font()).horizontalAdvance(QChar(0x2026)) * 3), lineHeight};
}

int StyledText::heightForWidth(int width) const {
  const int lineHeight = look_.lineHeight(AppTheme::instance());
  if (text_.isEmpty() || !wrap_) return lineHeight;
  QTextLayout layout(withLineSeparators(text_), font());
  return lineHeight * std::max<int>(1, static_cast<int>(layOutLines(layout, std::max(1, width)).size()));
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
    const QString line =
        metrics.elidedText(QString(text_).replace(QLatin1Char('\n'), QLatin1Char(' ')), Qt::ElideRight, width());
    painter.drawText(QPointF(0, (height() - lineHeight) / 2.0 + inset + metrics.ascent()), line);
    return;
  }
  QTextLayout layout(withLineSeparators(text_), font());
  double y = 0;
  for (QTextLine line : layOutLines(layout, width())) {
    line.draw(&painter, QPointF(0, y + inset + metrics.ascent() - line.ascent()));
    y += lineHeight;
  }
}

// --- RoundedBox -----------------------------------------------------------------

RoundedBox::RoundedBox(SchemeColor background, double radius, QWidget* parent)
    : QWidget(parent), background_(background), radius_(radius) {
  connect(&AppTheme::instance(), &AppTheme::changed, this, qOverload<>(&QWidget::update));
}

void RoundedBox::setBorder(SchemeColor colour, double width) {
  border_ = colour;
  borderWidth_ = width;
  update();
}

void RoundedBox::setBackground(SchemeColor background) {
  background_ = background;
  update();
}

void RoundedBox::paintEvent(QPaintEvent*) {
  const Theme& theme = AppTheme::instance().theme();
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing, true);
  const double inset = border_ ? borderWidth_ / 2.0 : 0.0;
  const QRectF box = QRectF(rect()).adjusted(inset, inset, -inset, -inset);
  const double radius = radius_ < 0 ? box.height() / 2.0 : radius_;
  painter.setPen(border_ ? QPen(border_(theme), borderWidth_) : QPen(Qt::NoPen));
  painter.setBrush(background_ ? QBrush(background_(theme)) : QBrush(Qt::NoBrush));
  painter.drawRoundedRect(box, radius, radius);
}

// --- TapRow ---------------------------------------------------------------------

TapRow::TapRow(QWidget* parent) : QAbstractButton(parent) {
  setCursor(Qt::PointingHandCursor);
  setFocusPolicy(Qt::StrongFocus);
  setAttribute(Qt::WA_Hover, true);
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

QSize TapRow::sizeHint() const { return layout() ? layout()->sizeHint() : QSize(120, 40); }

QSize TapRow::minimumSizeHint() const { return layout() ? layout()->minimumSize() : QSize(40, 40); }

void TapRow::enterEvent(QEnterEvent* event) {
  QAbstractButton::enterEvent(event);
  update();
}

void TapRow::leaveEvent(QEvent* event) {
  QAbstractButton::leaveEvent(event);
  update();
}

void TapRow::paintEvent(QPaintEvent*) {
  if (!underMouse() && !isDown() && !hasFocus()) return;
  QColor veil = AppTheme::instance().theme().colors.ink;
  veil.setAlphaF(isDown() ? 0.10f : 0.05f);
  // Inset and rounded, so that it stays inside the panel's rounded border.
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing, true);
  painter.setPen(Qt::NoPen);
  painter.setBrush(veil);
  painter.drawRoundedRect(QRectF(rect()).adjusted(4, 2, -4, -2), 6, 6);
}

// --- LetterAvatar ---------------------------------------------------------------

LetterAvatar::LetterAvatar(const QString& letter, int radius, QWidget* parent)
    : QWidget(parent), letter_(letter), radius_(radius) {
  setObjectName(QStringLiteral("avatar"));
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  connect(&AppTheme::instance(), &AppTheme::changed, this, [this] {
    updateGeometry();
    update();
  });
}

QSize LetterAvatar::sizeHint() const {
  const int side = static_cast<int>(std::lround(2 * radius_ * AppTheme::instance().scale()));
  return {side, side};
}

void LetterAvatar::paintEvent(QPaintEvent*) {
  const AppTheme& theme = AppTheme::instance();
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing, true);
  const qreal side = std::min(width(), height());
  const QRectF box((width() - side) / 2, (height() - side) / 2, side, side);
  painter.setPen(Qt::NoPen);
  painter.setBrush(theme.theme().scheme.primaryContainer);
  painter.drawEllipse(box);
  painter.setFont(theme.font(TextRole::bodyMedium));
  painter.setPen(theme.theme().scheme.onPrimaryContainer);
  painter.drawText(box, Qt::AlignCenter | Qt::TextSingleLine, letter_);
}

}  // namespace talvoren
