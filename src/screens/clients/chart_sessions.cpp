/*
 * Shows a client's sessions on three stacked pages: a spinner while the query runs, a no-sessions
 * line, and a scrolling list of rows. The constructor asks clientSessions for the rows. The answer
 * reaches showSessions only while this page still exists; it fills the list with SessionRowWidget
 * rows separated by dividers and emits shown. A tap on a row or its Open button reports that
 * session's id through onOpen_. A failed or throwing query leaves the spinner up. The free
 * functions build each row's title and subtitle.
 */
#include "screens/clients/chart_sessions.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedLayout>
#include <QVBoxLayout>

#include <cmath>

#include "screens/clients/chart_icons.h"
#include "screens/clients/clients_services.h"
#include "texts/app_strings.h"
#include "theme/theme.h"
#include "widgets/divider.h"
#include "widgets/spinner.h"
#include "widgets/themed_label.h"

namespace talvoren {

namespace {

// One session: a tap anywhere on it opens the session, like its button.
class SessionRowWidget : public QWidget {
 public:
  // onOpen takes no arguments: ChartSessions binds the session id into it.
  SessionRowWidget(const Session& session, std::function<void()> onOpen, QWidget* parent)
      : QWidget(parent), open_(std::move(onOpen)) {
    setObjectName(QStringLiteral("sessionRow"));
    setCursor(Qt::PointingHandCursor);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(16, 10, 16, 10);
    row->setSpacing(14);
    icon_ = new QLabel(this);
    row->addWidget(icon_);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    auto* title = new QLabel(sessionRowTitle(session), this);
    title->setObjectName(QStringLiteral("sessionTitle"));
    title->setTextFormat(Qt::PlainText);
    AppTheme::setTextStyle(title, TextRole::listTitle);
    auto* subtitle = new QLabel(sessionRowSubtitle(session), this);
    subtitle->setObjectName(QStringLiteral("sessionSubtitle"));
    subtitle->setTextFormat(Qt::PlainText);
    AppTheme::setTextStyle(subtitle, TextRole::listSubtitle);
    texts->addWidget(title);
    texts->addWidget(subtitle);
    row->addLayout(texts, 1);
    auto* button = new QPushButton(S::openAction(), this);
    button->setObjectName(QStringLiteral("openSession"));
    // Which session it opens, read after "Open".
    button->setAccessibleDescription(sessionRowTitle(session) + QStringLiteral(", ") + sessionRowSubtitle(session));
    AppTheme::setButtonKind(button, ButtonKind::filled);
    QObject::connect(button, &QPushButton::clicked, this, [this] { openSession(); });
    row->addWidget(button);
    refreshLook();
    QObject::connect(&AppTheme::instance(), &AppTheme::changed, this, [this] { refreshLook(); });
  }

 protected:
  // Only a left press arms a tap; the press is accepted so it stops at the row.
  void mousePressEvent(QMouseEvent* event) override {
    pressed_ = event->button() == Qt::LeftButton;
    event->accept();
  }
  void mouseReleaseEvent(QMouseEvent* event) override {
    // A tap needs a left press and a left release inside the row; dragging out before releasing
    // cancels it.
    const bool tap = pressed_ && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint());
    pressed_ = false;
    if (tap) openSession();
  }

 private:
  void openSession() {
    // The window may replace this page from inside the call.
    const std::function<void()> open = open_;
    if (open) open();
  }
  void refreshLook() {
    // A chat icon 22 px at scale 1, made again on each theme change with the current secondary
    // ink.
    const int side = static_cast<int>(std::lround(22 * AppTheme::instance().scale()));
    icon_->setPixmap(chartIcon(ChartIcon::chat, AppTheme::instance().theme().colors.secondaryInk, side).pixmap(side, side));
  }

  std::function<void()> open_;
  QLabel* icon_ = nullptr;
  bool pressed_ = false;
};

// Centres content across the page, with equal stretches above and below.
QWidget* centred(QWidget* content, QWidget* parent) {
  auto* page = new QWidget(parent);
  auto* layout = new QVBoxLayout(page);
  layout->addStretch(1);
  layout->addWidget(content, 0, Qt::AlignHCenter);
  layout->addStretch(1);
  return page;
}

}  // namespace

QString sessionRowTitle(const Session& session) {
  // A missing name and an empty one both fall back to the untitled text.
  return session.name && !session.name->isEmpty() ? *session.name : S::untitled();
}

QString sessionRowSubtitle(const Session& session) {
  // A negative duration counts as zero and division rounds down: 150000 ms gives 2 minutes.
  const qint64 minutes = std::max<qint64>(0, session.durationMs) / 60000;
  return session.startedAt.toLocalTime().toString(QStringLiteral("yyyy.MM.dd HH:mm")) + QStringLiteral(" · ") +
         S::minutes(static_cast<int>(minutes));
}

ChartSessions::ChartSessions(std::shared_ptr<ClientsServices> services, const QString& clientId,
                             std::function<void(const QString&)> onOpen, QWidget* parent)
    : QWidget(parent), onOpen_(std::move(onOpen)) {
  setObjectName(QStringLiteral("chartSessions"));
  stack_ = new QStackedLayout(this);
  spinnerPage_ = centred(new Spinner, this);
  spinnerPage_->setObjectName(QStringLiteral("sessionsLoading"));
  auto* none = new ThemedLabel(S::noSessions(), TextRole::fieldHint);
  none->setObjectName(QStringLiteral("noSessions"));
  none->setWordWrap(false);
  emptyPage_ = centred(none, this);
  auto* scroll = new QScrollArea(this);
  scroll->setObjectName(QStringLiteral("sessionRows"));
  scroll->setFocusPolicy(Qt::NoFocus);  // Tab goes from one Open button to the next
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setWidgetResizable(true);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  auto* list = new QWidget;
  rows_ = new QVBoxLayout(list);
  rows_->setContentsMargins(0, 8, 0, 8);
  rows_->setSpacing(0);
  // Rows go in before this stretch, which holds a short list at the top.
  rows_->addStretch(1);
  scroll->setWidget(list);
  listPage_ = scroll;
  stack_->addWidget(spinnerPage_);
  stack_->addWidget(emptyPage_);
  stack_->addWidget(listPage_);
  // The spinner page stays current until showSessions runs.
  stack_->setCurrentWidget(spinnerPage_);

  // If the page is deleted before the query answers, the QPointer is null and the answer is
  // dropped.
  QPointer<ChartSessions> self(this);
  try {
    services->clientSessions(
        this, clientId,
        [self](std::vector<Session> sessions) {
          if (self) self->showSessions(std::move(sessions));
        },
        // The spinner stays.
        [](std::exception_ptr) {});
  } catch (...) {
  }
}

void ChartSessions::showSessions(std::vector<Session> sessions) {
  sessions_ = std::move(sessions);
  // An empty answer also counts as loaded.
  loaded_ = true;
  if (sessions_.empty()) {
    stack_->setCurrentWidget(emptyPage_);
    emit shown();
    return;
  }
  QWidget* list = rows_->parentWidget();
  // at is the next insert position, so the rows go in order ahead of the stretch: three sessions
  // give row, divider, row, divider, row.
  int at = 0;
  for (std::size_t i = 0; i < sessions_.size(); ++i) {
    if (i > 0) rows_->insertWidget(at++, new Divider(Qt::Horizontal, list));
    const QString id = sessions_[i].id;
    QPointer<ChartSessions> self(this);
    rows_->insertWidget(at++, new SessionRowWidget(
                                  sessions_[i],
                                  [self, id] {
                                    if (!self) return;
                                    // Copied for the same reason as in
                                    // SessionRowWidget::openSession: the callback may delete this
                                    // page.
                                    const auto open = self->onOpen_;
                                    if (open) open(id);
                                  },
                                  list));
  }
  stack_->setCurrentWidget(listPage_);
  emit shown();
}

}  // namespace talvoren
