#include "widgets/elided_label.h"

#include <QEvent>

#include <algorithm>

namespace talvoren {

namespace {

// Line breaks would make the row taller than its one line.
QString oneLine(QString text) {
  for (QChar& c : text)
    if (c == u'\n' || c == u'\r' || c == QChar::LineSeparator || c == QChar::ParagraphSeparator) c = u' ';
  return text;
}

}  // namespace

ElidedLabel::ElidedLabel(QWidget* parent) : QLabel(parent) {
  setTextFormat(Qt::PlainText);
  setWordWrap(false);
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
}

void ElidedLabel::setFullText(const QString& text) {
  full_ = oneLine(text);
  setToolTip(text);
  // A screen reader reads the whole text, not the part that fits.
  setAccessibleName(full_);
  updateGeometry();
  refit();
}

QSize ElidedLabel::sizeHint() const {
  const QMargins m = contentsMargins();
  const int width = fontMetrics().horizontalAdvance(full_) + m.left() + m.right() + 2 * margin();
  return {width, QLabel::sizeHint().height()};
}

QSize ElidedLabel::minimumSizeHint() const {
  const QMargins m = contentsMargins();
  const int few = fontMetrics().horizontalAdvance(QStringLiteral("W\u2026")) + m.left() + m.right() + 2 * margin();
  return {std::min(few, sizeHint().width()), QLabel::minimumSizeHint().height()};
}

void ElidedLabel::resizeEvent(QResizeEvent* event) {
  QLabel::resizeEvent(event);
  refit();
}

void ElidedLabel::changeEvent(QEvent* event) {
  QLabel::changeEvent(event);
  // A new text scale or theme changes the font through the style sheet.
  if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) {
    updateGeometry();
    refit();
  }
}

void ElidedLabel::refit() {
  const int room = std::max(0, contentsRect().width() - 2 * margin());
  const QString shown = fontMetrics().horizontalAdvance(full_) <= room
                            ? full_
                            : fontMetrics().elidedText(full_, Qt::ElideRight, room);
  if (shown != text()) QLabel::setText(shown);
}

}  // namespace talvoren
