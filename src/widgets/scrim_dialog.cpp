#include "widgets/scrim_dialog.h"

#include "widgets/accessible.h"
#include "theme/focus_return.h"
#include "widgets/spinner.h"
#include "widgets/themed_label.h"

#include <QAction>
#include <QApplication>
#include <QEventLoop>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QShortcut>
#include <QTimer>
#include <QVBoxLayout>

namespace talvoren {
namespace {

constexpr int kWindowMargin = 24;
constexpr int kActionSpacing = 8;

// Open dialogs in the order they were opened, across all windows.
QList<QPointer<ScrimDialog>>& openList() {
  static QList<QPointer<ScrimDialog>> list;
  return list;
}

void forget(ScrimDialog* dialog) {
  openList().removeIf([dialog](const QPointer<ScrimDialog>& d) { return d.isNull() || d.data() == dialog; });
}

// The widget a shortcut or action belongs to, when there is one.
QWidget* ownerOf(QObject* object) {
  if (auto* shortcut = qobject_cast<QShortcut*>(object)) return qobject_cast<QWidget*>(shortcut->parent());
  if (auto* action = qobject_cast<QAction*>(object)) return qobject_cast<QWidget*>(action->parent());
  return nullptr;
}

}  // namespace

ScrimDialog::ScrimDialog(QWidget* anchor) : QWidget(anchor ? anchor->window() : nullptr) {
  window_ = parentWidget();
  hide();
  setFocusPolicy(Qt::NoFocus);
  // A dialog named by its title, its message read after it; one without a
  // title is named by what it says.
  setAccessibleTraits(this, {QAccessible::Dialog, [this] { return title().isEmpty() ? message() : title(); },
                             [this] { return title().isEmpty() ? QString() : message(); }});

  auto* card = new QFrame(this);
  card_ = card;
  AppTheme::setSurface(card, Surface::dialog);
  // The card is only the dialog's surface. As the toolkit's frame it would
  // reach a screen reader as a window of its own inside the dialog, an
  // inactive one, whose controls it would not read.
  setAccessibleTraits(card, {QAccessible::Client, {}});
  cardLayout_ = new QVBoxLayout(card);
  cardLayout_->setContentsMargins(kPadding, kPadding, kPadding, kPadding);
  cardLayout_->setSpacing(16);

  title_ = new ThemedLabel({}, TextRole::dialogTitle, card);
  title_->hide();
  cardLayout_->addWidget(title_);
  message_ = new ThemedLabel({}, TextRole::dialogContent, card);
  message_->hide();
  cardLayout_->addWidget(message_);

  actionRow_ = new QWidget(card);
  actionLayout_ = new QHBoxLayout(actionRow_);
  actionLayout_->setContentsMargins(0, kPadding - 16, 0, 0);
  actionLayout_->setSpacing(kActionSpacing);
  actionLayout_->addStretch(1);
  actionRow_->hide();
  cardLayout_->addWidget(actionRow_);

  if (window_) window_->installEventFilter(this);
  connect(&AppTheme::instance(), &AppTheme::changed, this, &ScrimDialog::themeChanged);
}

ScrimDialog::~ScrimDialog() {
  qApp->removeEventFilter(this);
  if (!finished_) {
    finished_ = true;
    forget(this);
    emit finished(kNoAnswer);
  }
}

void ScrimDialog::setTitle(const QString& title) {
  title_->setText(title);
  title_->setVisible(!title.isEmpty());
  layOutCard();
  notifyTextChanged(this);
}

void ScrimDialog::setMessage(const QString& message) {
  message_->setText(message);
  message_->setVisible(!message.isEmpty());
  layOutCard();
  notifyTextChanged(this);
}

QString ScrimDialog::title() const { return title_->text(); }
QString ScrimDialog::message() const { return message_->text(); }

void ScrimDialog::setBody(QWidget* body) {
  if (body_) body_->deleteLater();
  body_ = body;
  if (body_) cardLayout_->insertWidget(cardLayout_->indexOf(actionRow_), body_);
  layOutCard();
}

void ScrimDialog::setContentWidth(int width) {
  contentWidth_ = width;
  layOutCard();
}

QPushButton* ScrimDialog::addAction(const QString& text, ButtonKind kind, int answer) {
  auto* button = new QPushButton(text, actionRow_);
  AppTheme::setButtonKind(button, kind);
  button->setAutoDefault(false);
  actionLayout_->addWidget(button);
  actions_.append(button);
  actionRow_->show();
  connect(button, &QPushButton::clicked, this, [this, answer] { done(answer); });
  layOutCard();
  return button;
}

void ScrimDialog::setDefaultAction(QPushButton* button) { defaultAction_ = button; }

void ScrimDialog::setCancelAction(QPushButton* button) { cancelAction_ = button; }

QPushButton* ScrimDialog::defaultAction() const { return defaultAction_.data(); }

void ScrimDialog::layOutCard() {
  if (!window_) return;
  setGeometry(window_->rect());
  cardLayout_->activate();
  const int available = std::max(kMinContentWidth, width() - 2 * kWindowMargin - 2 * kPadding);
  int content = contentWidth_;
  if (content <= 0) {
    int natural = 0;
    if (title_->isVisibleTo(card_)) natural = std::max(natural, title_->sizeHint().width());
    if (message_->isVisibleTo(card_)) natural = std::max(natural, message_->sizeHint().width());
    if (body_) natural = std::max(natural, body_->sizeHint().width());
    if (actionRow_->isVisibleTo(card_)) natural = std::max(natural, actionRow_->sizeHint().width());
    content = std::clamp(natural, kMinContentWidth, kMaxContentWidth);
  }
  content = std::min(content, available);
  const int cardWidth = content + 2 * kPadding;
  int cardHeight = cardLayout_->hasHeightForWidth() ? cardLayout_->totalHeightForWidth(cardWidth)
                                                    : cardLayout_->totalSizeHint().height();
  cardHeight = std::min(cardHeight, std::max(0, height() - 2 * kWindowMargin));
  card_->setGeometry((width() - cardWidth) / 2, (height() - cardHeight) / 2, cardWidth, cardHeight);
}

void ScrimDialog::themeChanged() { layOutCard(); }

void ScrimDialog::open() {
  if (finished_ || isVisible()) return;
  if (!window_) {  // nothing to cover: there is no one to answer
    done(kNoAnswer);
    return;
  }
  previousFocus_ = FocusReturn::current();
  openList().append(this);
  qApp->installEventFilter(this);
  layOutCard();
  show();
  raise();
  QAccessibleEvent started(this, QAccessible::DialogStart);
  sendAccessibleEvent(started);
  QWidget* first = actions_.isEmpty() ? nullptr : actions_.first();
  if (first)
    first->setFocus(Qt::OtherFocusReason);
  else
    card_->setFocus(Qt::OtherFocusReason);
}

int ScrimDialog::exec() {
  int answer = kNoAnswer;
  QEventLoop loop;
  connect(this, &ScrimDialog::finished, &loop, [&answer, &loop](int a) {
    answer = a;
    loop.quit();
  });
  open();
  if (!finished_) loop.exec(QEventLoop::DialogExec);
  return answer;
}

void ScrimDialog::done(int answer) {
  if (finished_) return;
  finished_ = true;
  qApp->removeEventFilter(this);
  forget(this);
  QAccessibleEvent ended(this, QAccessible::DialogEnd);
  sendAccessibleEvent(ended);
  hide();
  if (previousFocus_ && !topmost(window_)) FocusReturn::giveBack(previousFocus_);
  emit finished(answer);
  deleteLater();
}

ScrimDialog* ScrimDialog::topmost(QWidget* widget) {
  const QList<ScrimDialog*> dialogs = openDialogs(widget);
  return dialogs.isEmpty() ? nullptr : dialogs.last();
}

QList<ScrimDialog*> ScrimDialog::openDialogs(QWidget* widget) {
  QList<ScrimDialog*> result;
  if (!widget) return result;
  QWidget* window = widget->window();
  for (const QPointer<ScrimDialog>& d : openList())
    if (d && !d->finished_ && d->window_ == window) result.append(d.data());
  return result;
}

void ScrimDialog::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), QColor(0, 0, 0, kScrimAlpha));
}

void ScrimDialog::mousePressEvent(QMouseEvent* event) {
  pressOnScrim_ = !card_->geometry().contains(event->position().toPoint());
  event->accept();
}

void ScrimDialog::mouseReleaseEvent(QMouseEvent* event) {
  const bool onScrim = pressOnScrim_ && !card_->geometry().contains(event->position().toPoint());
  pressOnScrim_ = false;
  event->accept();
  if (onScrim && dismissible_) done(kNoAnswer);
}

void ScrimDialog::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape) {
    if (dismissible_)
      done(kNoAnswer);
    else if (cancelAction_ && cancelAction_->isEnabled())
      cancelAction_->click();
    event->accept();
    return;
  }
  if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && defaultAction_ &&
      defaultAction_->isEnabled() && defaultAction_->isVisibleTo(this)) {
    // A focused push button other than the default keeps Enter from it: the
    // user is on that one (which may be the one that deletes). A check box
    // or a chip is a choice within the form, and Enter sends the form.
    auto* focused = qobject_cast<QAbstractButton*>(QApplication::focusWidget());
    const bool onOtherButton = focused && focused != defaultAction_ && !focused->isCheckable();
    if (!onOtherButton) defaultAction_->click();
    event->accept();
    return;
  }
  event->accept();  // nothing below the dialog sees keys meant for it
}

bool ScrimDialog::eventFilter(QObject* watched, QEvent* event) {
  if (watched == window_ && event->type() == QEvent::Resize) {
    layOutCard();
    return false;
  }
  // The card follows its content: a line, a list or a field that comes,
  // goes or grows asks the card's layout again, and the card is fitted anew.
  if (watched == card_ && event->type() == QEvent::LayoutRequest) {
    if (!finished_) layOutCard();
    return false;
  }
  if (finished_ || topmost(window_) != this) return false;
  switch (event->type()) {
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::ShortcutOverride: {
      auto* target = qobject_cast<QWidget*>(watched);
      if (!target || target->window() != window_ || target == this || isAncestorOf(target)) return false;
      // A key that reached the window behind the dialog: pull focus back in.
      if (event->type() == QEvent::KeyPress) {
        if (!actions_.isEmpty())
          actions_.first()->setFocus(Qt::OtherFocusReason);
        else
          card_->setFocus(Qt::OtherFocusReason);
      }
      return true;
    }
    case QEvent::Shortcut: {
      QWidget* owner = ownerOf(watched);
      if (owner && owner->window() == window_ && owner != this && !isAncestorOf(owner)) return true;
      return false;
    }
    default:
      return false;
  }
}

bool ScrimDialog::focusNextPrevChild(bool next) {
  QList<QWidget*> chain;
  for (QWidget* w = nextInFocusChain(); w && w != this; w = w->nextInFocusChain())
    if (isAncestorOf(w) && w->isVisibleTo(this) && w->isEnabled() && (w->focusPolicy() & Qt::TabFocus)) chain.append(w);
  if (chain.isEmpty()) return true;
  const int current = static_cast<int>(chain.indexOf(QApplication::focusWidget()));
  const int count = static_cast<int>(chain.size());
  const int target = current < 0 ? 0 : (current + (next ? 1 : count - 1)) % count;
  chain[target]->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
  return true;
}

ProgressDialog::ProgressDialog(QWidget* anchor, const QString& text) : ScrimDialog(anchor) {
  setDismissible(false);
  auto* body = new QWidget;
  auto* row = new QHBoxLayout(body);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(16);
  spinner_ = new Spinner(body, 20, 2.5);
  row->addWidget(spinner_, 0, Qt::AlignVCenter);
  line_ = new ThemedLabel(text, TextRole::bodyMedium, body);
  line_->setWordWrap(false);
  row->addWidget(line_, 1, Qt::AlignVCenter);
  setBody(body);
  setContentWidth(kWidth);
  setAccessibleTraits(this, {QAccessible::Dialog, [this] { return title().isEmpty() ? this->text() : title(); }});
}

QString ProgressDialog::text() const { return line_->text(); }

namespace {

// A progress line without its figures: the step it tells of.
QString stepOf(QString text) {
  text.removeIf([](QChar c) { return c.isDigit(); });
  return text;
}

}  // namespace

void ProgressDialog::setText(const QString& text) {
  line_->setText(text);
  notifyTextChanged(this);
  // A new step is read out; figures counting up within a step ("1.5 / 12.0
  // MB") are not, or the reader would read nothing else.
  if (isVisible() && stepOf(text) != spokenStep_) sayLine();
}

void ProgressDialog::showEvent(QShowEvent* event) {
  ScrimDialog::showEvent(event);
  // Read once it has appeared, after the focus has moved into it: nothing in
  // it takes the focus that would say the line.
  QTimer::singleShot(0, this, &ProgressDialog::sayLine);
}

void ProgressDialog::sayLine() {
  spokenStep_ = stepOf(line_->text());
  announce(line_);
}

}  // namespace talvoren
