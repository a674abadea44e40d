/*
 * Keeps one host per top-level window; the host is a direct child found again by its object name,
 * and it paints a rounded bar centred near the window's bottom. Messages pass through a first-in,
 * first-out queue. showNext() dequeues one, fills the label and the optional action button,
 * places, shows and announces the bar, and starts the one timer. The timer or the action button
 * leads to dismissCurrent(), which hides the bar and calls showNext() again. showing_ and current_
 * are the state these share; place() runs again on window resize and theme change while a message
 * is up.
 */
#include "widgets/snack_bar.h"

#include "theme/theme.h"
#include "widgets/accessible.h"
#include "widgets/themed_label.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QTimerEvent>

namespace talvoren {
namespace {
constexpr int kPaddingH = 16;
constexpr int kPaddingV = 14;
}  // namespace

SnackBarHost::SnackBarHost(QWidget* window) : QWidget(window), window_(window) {
  setObjectName(QStringLiteral("snackBarHost"));
  QWidget::hide();
  setAccessibleTraits(this, {QAccessible::AlertMessage, [this] { return currentText(); }});
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(kPaddingH, kPaddingV, 8, kPaddingV);
  row->setSpacing(8);
  label_ = new ThemedLabel({}, TextRole::snackBarContent, this);
  row->addWidget(label_, 1, Qt::AlignVCenter);
  actionButton_ = new QPushButton(this);
  actionButton_->setFlat(true);
  actionButton_->setCursor(Qt::PointingHandCursor);
  actionButton_->hide();
  row->addWidget(actionButton_, 0, Qt::AlignVCenter);
  connect(actionButton_, &QPushButton::clicked, this, [this] {
    // The action is copied first because dismissCurrent() clears current_, and with it the
    // callback, and may already show the next message before the action runs.
    const std::function<void()> action = current_.action;
    dismissCurrent();
    if (action) action();
  });
  if (window_) window_->installEventFilter(this);
  connect(&AppTheme::instance(), &AppTheme::changed, this, &SnackBarHost::themeChanged);
  themeChanged();
}

SnackBarHost* SnackBarHost::of(QWidget* widget) {
  if (!widget) return nullptr;
  QWidget* window = widget->window();
  // Only a direct child carrying this object name counts; without one, a new host is made with the
  // window as its parent.
  if (auto* host = window->findChild<SnackBarHost*>(QStringLiteral("snackBarHost"), Qt::FindDirectChildrenOnly))
    return host;
  return new SnackBarHost(window);
}

void SnackBarHost::show(const QString& text, int durationMs) { show(SnackBarMessage{text, durationMs, {}, {}}); }

void SnackBarHost::show(SnackBarMessage message) {
  // With a message already on screen, this one waits until every message queued before it has been
  // dismissed.
  queue_.enqueue(std::move(message));
  if (!showing_) showNext();
}

QString SnackBarHost::currentText() const { return showing_ ? current_.text : QString(); }

void SnackBarHost::dismissCurrent() {
  if (!showing_) return;
  timer_.stop();
  showing_ = false;
  current_ = {};
  QWidget::hide();
  showNext();
}

void SnackBarHost::showNext() {
  if (queue_.isEmpty()) return;
  current_ = queue_.dequeue();
  showing_ = true;
  label_->setText(current_.text);
  actionButton_->setText(current_.actionLabel);
  actionButton_->setVisible(!current_.actionLabel.isEmpty());
  place();
  // QWidget::show() is named explicitly because the show() overloads declared in this class hide
  // the base class's show().
  QWidget::show();
  raise();
  announce(this);
  // A zero or negative duration is raised to 1 ms, so the timer still fires and the queue moves
  // on.
  timer_.start(std::max(1, current_.durationMs), this);
  emit messageShown(current_.text);
}

void SnackBarHost::place() {
  if (!window_) return;
  // For example, a 500-pixel window gives min(640, 500 - 32) = 468; a window narrower than 32
  // pixels gives 0 rather than a negative width.
  const int width = std::max(0, std::min(kMaxWidth, window_->width() - 2 * kMargin));
  // The layout is activated first so the height measured for this width reflects the label's new
  // text.
  layout()->activate();
  const int height = layout()->hasHeightForWidth() ? layout()->totalHeightForWidth(width)
                                                   : layout()->totalSizeHint().height();
  setGeometry((window_->width() - width) / 2, window_->height() - kMargin - height, width, height);
}

void SnackBarHost::themeChanged() {
  const AppTheme& theme = AppTheme::instance();
  actionButton_->setFont(theme.font(TextRole::snackBarAction));
  // The action is a text button in the primary colour on the dark bar.
  QColor hover = theme.theme().scheme.primary;
  // The hover fill is the primary colour at 12 % opacity; the style sheet receives its alpha as
  // alpha()'s 0 to 255 integer.
  hover.setAlphaF(0.12f);
  actionButton_->setStyleSheet(QStringLiteral("QPushButton { color: %1; background-color: transparent; border: 0px; "
                                              "padding: 0px 12px; min-height: 36px; } "
                                              "QPushButton:hover { background-color: rgba(%2, %3, %4, %5); }")
                                   .arg(theme.color(TextRole::snackBarAction).name())
                                   .arg(hover.red())
                                   .arg(hover.green())
                                   .arg(hover.blue())
                                   .arg(hover.alpha()));
  if (showing_) place();
  update();
}

void SnackBarHost::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  QPainterPath bar;
  bar.addRoundedRect(QRectF(rect()), metrics::kSnackBarRadius, metrics::kSnackBarRadius);
  painter.fillPath(bar, AppTheme::instance().theme().scheme.secondary);
}

void SnackBarHost::timerEvent(QTimerEvent* event) {
  // Only this host's own timer dismisses the message; any other timer id goes to the base class.
  if (event->timerId() == timer_.timerId())
    dismissCurrent();
  else
    QWidget::timerEvent(event);
}

bool SnackBarHost::eventFilter(QObject* watched, QEvent* event) {
  // Returning false lets the window handle its own resize as usual; the bar only follows it.
  if (watched == window_ && event->type() == QEvent::Resize && showing_) place();
  return false;
}

}  // namespace talvoren
