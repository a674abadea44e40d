/*
 * Paints a client's round avatar, a letter in a filled circle in the theme's primary-container
 * colours, both for any QPainter through paintAvatar and as a fixed-size widget. The widget's side
 * follows its radius and the app's scale, and on each theme change it asks for new geometry and
 * repaints.
 */
#include "screens/clients/avatar.h"

#include <QPainter>

#include <cmath>

#include "theme/theme.h"
#include "widgets/accessible.h"

namespace talvoren {

void paintAvatar(QPainter& painter, const QRectF& box, const QString& letter) {
  const Theme& theme = AppTheme::instance().theme();
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing, true);
  painter.setPen(Qt::NoPen);
  painter.setBrush(theme.scheme.primaryContainer);
  painter.drawEllipse(box);
  QFont font = AppTheme::instance().font(TextRole::titleSmall);
  // The letter is 45% of the box height, but never under 8 px: a 40 px box gives lround(18.0) = 18
  // px, and a 12 px box gives 8.
  font.setPixelSize(std::max(8, static_cast<int>(std::lround(box.height() * 0.45))));
  painter.setFont(font);
  painter.setPen(theme.scheme.onPrimaryContainer);
  painter.drawText(box, Qt::AlignCenter | Qt::TextSingleLine, letter);
  painter.restore();
}

Avatar::Avatar(int radius, QWidget* parent) : QWidget(parent), radius_(radius) {
  setObjectName(QStringLiteral("avatar"));
  setAccessibleTraits(this, {QAccessible::Graphic, [this] { return letter_; }});
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  connect(&AppTheme::instance(), &AppTheme::changed, this, [this] {
    updateGeometry();
    update();
  });
}

void Avatar::setLetter(const QString& letter) {
  letter_ = letter;
  update();
  notifyTextChanged(this);
}

QSize Avatar::sizeHint() const {
  // side = round(2 * radius * scale): radius 20 at scale 1.25 gives 50 x 50.
  const int side = static_cast<int>(std::lround(2 * radius_ * AppTheme::instance().scale()));
  return {side, side};
}

void Avatar::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  // Painting uses the largest centred square, so a widget stretched wider than tall still draws a
  // circle.
  const qreal side = std::min(width(), height());
  paintAvatar(painter, QRectF((width() - side) / 2, (height() - side) / 2, side, side), letter_);
}

}  // namespace talvoren
