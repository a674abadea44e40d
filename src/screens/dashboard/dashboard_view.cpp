/*
 * Builds the Dashboard page: a header with the date and a button to the clients screen, the day's
 * encouragement, and a body that renderBody replaces whenever the workspace, the load state, the
 * name reveal switch or the backup details change. With no DAO the body is an import card whose
 * three buttons call the receive, open-file and start-local callbacks. With a DAO, reload runs the
 * load through runOnDatabase, tags each run with a serial so that only the latest answer is used,
 * and renders again once it finishes or fails. The upcoming list builds its first tiles at once
 * and the rest in time-limited slices driven by a zero-interval timer.
 */
#include "screens/dashboard/dashboard_view.h"

#include <QElapsedTimer>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>
#include <cmath>
#include <numeric>

#include "core/clock.h"
#include "data/prefs/name_reveal.h"
#include "db/async.h"
#include "screens/dashboard/appointments.h"
#include "screens/dashboard/dashboard_icons.h"
#include "screens/dashboard/dashboard_parts.h"
#include "screens/dashboard/encouragements.h"
#include "screens/dashboard/sparkline.h"
#include "texts/app_strings.h"
#include "theme/theme.h"
#include "widgets/accessible.h"
#include "widgets/status_badge.h"

namespace talvoren {

// The loader reload uses when Args gives no load function: statistics and client rows from the
// same DAO.
DashboardData loadDashboard(const LibraryDao& dao) {
  DashboardData data;
  data.stats = dao.stats();
  data.clients = dao.clients();
  return data;
}

namespace {

// Shown in place of a count that is not known yet, or that a failed load left unknown.
const QString kUnavailable = QStringLiteral("\u2026");

// One of the Dashboard's icons, drawn `dy` below the top of its box in a
// scheme colour, repainted with the theme.
class IconMark : public QWidget {
 public:
  IconMark(DashboardIcon icon, int size, double dy, SchemeColor colour, QWidget* parent = nullptr)
      : QWidget(parent), icon_(icon), size_(size), dy_(dy), colour_(colour) {
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // A picture beside a text that says the same: named by nothing.
    setAccessibleTraits(this, {QAccessible::Graphic, {}});
    connect(&AppTheme::instance(), &AppTheme::changed, this, [this] {
      updateGeometry();
      update();
    });
  }
  QSize sizeHint() const override {
    // The height adds dy so the lowered drawing is not cut off: size 17 at scale 1 with dy 1.5
    // gives 17 wide and ceil(18.5) = 19 high.
    const double side = size_ * AppTheme::instance().scale();
    return {static_cast<int>(std::ceil(side)), static_cast<int>(std::ceil(side + dy_))};
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    const double side = size_ * AppTheme::instance().scale();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.translate(0, dy_);
    // Maps the 24-unit grid onto the scaled side: at 17 px each unit is 17/24 px.
    painter.scale(side / 24.0, side / 24.0);
    // The path is already a stroke outline, so it is filled, not stroked.
    painter.fillPath(dashboardIconPath(icon_), colour_(AppTheme::instance().theme()));
  }

 private:
  DashboardIcon icon_;
  int size_;
  double dy_;
  SchemeColor colour_;
};

QColor disabledInk(const Theme& t) {
  QColor c = t.scheme.onSurface;
  // The disabled icon is onSurface at 38 % opacity.
  c.setAlphaF(0.38f);
  return c;
}

// A themed push button with one of the Dashboard's icons, kept in the
// button's ink when the theme changes.
QPushButton* iconButton(const QString& name, const QString& text, ButtonKind kind, DashboardIcon icon, int iconSize,
                        QWidget* parent) {
  auto* button = new QPushButton(text, parent);
  button->setObjectName(name);
  AppTheme::setButtonKind(button, kind);
  // paint reads the current theme and scale each time it runs; it is connected with the button as
  // context, so the connection ends when the button is deleted.
  auto paint = [button, kind, icon, iconSize] {
    const Theme& t = AppTheme::instance().theme();
    // Filled buttons take onSecondary for the icon; every other kind takes onPrimaryContainer.
    const QColor ink = kind == ButtonKind::filled ? t.scheme.onSecondary : t.scheme.onPrimaryContainer;
    // Icon size 18 at scale 1.5 gives 27 px, used both for the pixmaps and for the icon size, so
    // nothing is rescaled.
    const int px = static_cast<int>(std::lround(iconSize * AppTheme::instance().scale()));
    button->setIcon(dashboardIcon(icon, ink, px, disabledInk(t)));
    button->setIconSize(QSize(px, px));
  };
  paint();
  QObject::connect(&AppTheme::instance(), &AppTheme::changed, button, paint);
  return button;
}

// A widget holding `child` with space around it.
QWidget* padded(QWidget* child, int left, int top, int right, int bottom) {
  auto* box = new QWidget;
  auto* layout = new QVBoxLayout(box);
  layout->setContentsMargins(left, top, right, bottom);
  layout->setSpacing(0);
  layout->addWidget(child);
  return box;
}

StyledText* caption(const QString& text, const QString& name = {}) {
  auto* label = new StyledText(text, TextLook{.role = TextRole::bodySmall, .colour = roles::inkTertiary});
  // The object name is set only when one is given.
  if (!name.isEmpty()) label->setObjectName(name);
  return label;
}

}  // namespace

DashboardView::DashboardView(Args args, QWidget* parent)
    : QWidget(parent),
      dao_(std::move(args.dao)),
      busy_(args.busy),
      onReceive_(std::move(args.onReceive)),
      onOpenFile_(std::move(args.onOpenFile)),
      onStartLocal_(std::move(args.onStartLocal)),
      onOpenClients_(std::move(args.onOpenClients)),
      load_(std::move(args.load)) {
  setObjectName(QStringLiteral("dashboardView"));
  // The slices run from a timer, not from posted calls: the event loop runs
  // every posted call, including those posted meanwhile, before it looks at
  // timers and input again, so a chain of posted slices holds the window as
  // long as one big build would.
  tileTimer_ = new QTimer(this);
  tileTimer_->setInterval(0);
  connect(tileTimer_, &QTimer::timeout, this, [this] { buildTiles(kTileSliceMs); });
  // The backup details are kept as plain values so that setWorkspace can compare them with the
  // next ones.
  if (args.backup) {
    backupId_ = args.backup->id;
    backupIsLocal_ = args.backup->isLocal();
    backupCreatedAt_ = args.backup->createdAt;
  }

  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  auto* scroll = new QScrollArea(this);
  scroll->setObjectName(QStringLiteral("dashboardScroll"));
  // No stop of its own: Tab goes from control to control, and the area
  // scrolls to the one the keyboard is on.
  scroll->setFocusPolicy(Qt::NoFocus);
  scroll->setFrameShape(QFrame::NoFrame);
  // The page follows the viewport's width, and with the horizontal bar off, wide content wraps or
  // shrinks instead of scrolling sideways.
  scroll->setWidgetResizable(true);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->viewport()->setAutoFillBackground(false);
  outer->addWidget(scroll);

  auto* page = new QWidget;
  page->setObjectName(QStringLiteral("dashboardPage"));
  auto* column = new QVBoxLayout(page);
  column->setContentsMargins(24, 24, 24, 24);
  column->setSpacing(0);

  // Header: the day on the left, the way to Case notes on the right.
  auto* header = new QHBoxLayout;
  header->setSpacing(12);
  auto* titles = new QVBoxLayout;
  titles->setSpacing(0);
  auto* today = new StyledText(S::today(), TextLook{.role = TextRole::headlineSmall});
  today->setObjectName(QStringLiteral("todayTitle"));
  today->setWordWrap(false);
  titles->addWidget(today);
  titles->addSpacing(4);
  date_ = new StyledText(QString(), TextLook{.role = TextRole::bodySmall, .colour = roles::onSurfaceVariant});
  date_->setObjectName(QStringLiteral("todayDate"));
  date_->setWordWrap(false);
  titles->addWidget(date_);
  header->addLayout(titles);
  header->addStretch(1);
  // Hidden while there is no DAO; refreshHeader sets its visibility on each render.
  openClientsButton_ = iconButton(QStringLiteral("dashOpenClients"), S::navClients(), ButtonKind::filled,
                                  DashboardIcon::people, 18, page);
  connect(openClientsButton_, &QPushButton::clicked, this, &DashboardView::openClients);
  header->addWidget(openClientsButton_, 0, Qt::AlignVCenter);
  column->addLayout(header);
  column->addSpacing(16);

  // The day's encouragement.
  auto* banner = new RoundedBox(roles::primaryContainer, 10, page);
  banner->setObjectName(QStringLiteral("encouragementBanner"));
  auto* bannerRow = new QHBoxLayout(banner);
  bannerRow->setContentsMargins(16, 12, 16, 12);
  bannerRow->setSpacing(12);
  // The leaf is lowered by 1.5 and aligned to the top, next to the first line of a text that may
  // wrap.
  bannerRow->addWidget(new IconMark(DashboardIcon::leaf, 17, 1.5, roles::primary), 0, Qt::AlignTop);
  encouragement_ = new StyledText(
      QString(),
      TextLook{.role = TextRole::bodyLarge, .weight = 500, .height = 1.45, .colour = roles::onPrimaryContainer});
  encouragement_->setObjectName(QStringLiteral("encouragement"));
  encouragement_->setWordWrap(true);
  bannerRow->addWidget(encouragement_, 1);
  column->addWidget(banner);
  column->addSpacing(20);

  bodyLayout_ = new QVBoxLayout;
  bodyLayout_->setContentsMargins(0, 0, 0, 0);
  bodyLayout_->setSpacing(0);
  column->addLayout(bodyLayout_);
  // The stretch keeps a short body at the top of the page.
  column->addStretch(1);
  scroll->setWidget(page);
  // The page stands on the window's own background. setWidget fills it;
  // a style sheet of the view's own would do the same, but would make every
  // widget under it be polished again by a style of its own.
  page->setAutoFillBackground(false);

  // Names follow the reveal switch at once; the loaded rows stay.
  connect(&NameReveal::instance(), &Preference::changed, this, [this] {
    // Only with a DAO, since the import card shows no names; the body is rebuilt from data_ as it
    // is, with no new load.
    if (dao_) renderBody();
  });
  // The first load, or the import card when there is no DAO yet.
  reload();
}

DashboardView::~DashboardView() = default;

void DashboardView::setWorkspace(std::shared_ptr<LibraryDao> dao, const std::optional<ImportedBackup>& backup) {
  // A missing backup counts as local, with an empty id and no creation time.
  const QString id = backup ? backup->id : QString();
  const bool local = backup ? backup->isLocal() : true;
  const std::optional<QDateTime> created = backup ? backup->createdAt : std::nullopt;
  const bool detailsChanged = id != backupId_ || local != backupIsLocal_ || created != backupCreatedAt_;
  backupId_ = id;
  backupIsLocal_ = local;
  backupCreatedAt_ = created;
  // A different DAO needs a full reload; the same DAO with changed details needs only a new
  // render, since only the imported-info block reads them; otherwise nothing happens.
  if (dao.get() != dao_.get()) {
    dao_ = std::move(dao);
    reload();
  } else if (detailsChanged) {
    renderBody();
  }
}

void DashboardView::setBusy(bool busy) {
  // busy_ is kept so that buildImportCard can apply it to buttons it builds later; buttons already
  // deleted come back null from their QPointer and are skipped.
  busy_ = busy;
  for (const QPointer<QPushButton>& b : importButtons_)
    if (b) b->setEnabled(!busy);
}

void DashboardView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // The date and the day's text change at midnight, on the next showing.
  refreshHeader();
}

void DashboardView::openClients() {
  if (onOpenClients_) onOpenClients_();
}

void DashboardView::reload() {
  // Each run takes a new serial, and both answers drop out when it is stale. Example: reload runs
  // as serial 1, setWorkspace starts serial 2, and the late answer for 1 is ignored.
  const quint64 serial = ++loadSerial_;
  // The old data is cleared before the running render, so it shows placeholders and not the
  // previous workspace's counts.
  data_.reset();
  upcoming_.clear();
  if (!dao_) {
    state_ = LoadState::none;
    renderBody();
    return;
  }
  state_ = LoadState::running;
  renderBody();
  // The work captures its own copies of the DAO pointer and the loader, so it keeps using them
  // even if dao_ is replaced while it runs.
  auto dao = dao_;
  auto load = load_;
  runOnDatabase(
      this, dao->db(), [dao, load] { return load ? load(*dao) : loadDashboard(*dao); },
      [this, serial](DashboardData data) {
        if (serial != loadSerial_) return;
        state_ = LoadState::finished;
        data_ = std::move(data);
        renderBody();
      },
      [this, serial](std::exception_ptr) {
        // Not reported: the counts stay open and the panels empty.
        if (serial != loadSerial_) return;
        state_ = LoadState::failed;
        renderBody();
      });
}

void DashboardView::refreshHeader() {
  // The date is read each time the header refreshes, so each render and each showing pick up a new
  // day.
  const QDate today = Clock::now().toLocalTime().date();
  date_->setText(today.toString(QStringLiteral("yyyy.MM.dd")));
  encouragement_->setText(Encouragements::forDay(today));
  openClientsButton_->setVisible(dao_ != nullptr);
}

void DashboardView::renderBody() {
  refreshHeader();
  // The old buttons go with the old body, so their list is emptied before the body is rebuilt.
  importButtons_.clear();
  // The slicing stops, its count resets and the list pointer is cleared before the body goes, so
  // that no slice adds tiles to a list being deleted.
  tileTimer_->stop();
  tilesBuilt_ = 0;
  upcomingList_ = nullptr;
  if (body_) {
    // Out of the page at once; deleted later, since a tap inside it may be
    // what led here.
    bodyLayout_->removeWidget(body_);
    body_->hide();
    body_->setParent(nullptr);
    body_->deleteLater();
  }
  // Only the DAO decides between the two bodies; the load state shapes what the data section
  // shows.
  body_ = dao_ ? buildDataSection() : buildImportCard();
  bodyLayout_->addWidget(body_);
  // Emitted after every rebuild of the body.
  emit rendered();
}

QWidget* DashboardView::buildImportCard() {
  // The import card shows no appointments, so the list the slices read is emptied.
  upcoming_.clear();
  auto* card = new RoundedBox(roles::primaryContainer, 16);
  card->setObjectName(QStringLiteral("importCard"));
  auto* layout = new QVBoxLayout(card);
  layout->setContentsMargins(24, 24, 24, 24);
  layout->setSpacing(0);
  layout->addWidget(new StyledText(S::importTitle(), TextLook{.role = TextRole::titleLarge}));
  layout->addSpacing(12);
  layout->addWidget(new StyledText(
      S::receiveIntro(), TextLook{.role = TextRole::bodyMedium, .height = 1.6, .colour = roles::onSurfaceVariant}));
  layout->addSpacing(20);
  auto* row = new QHBoxLayout;
  row->setSpacing(0);
  QPushButton* receive =
      iconButton(QStringLiteral("dashReceive"), S::receiveUsb(), ButtonKind::filled, DashboardIcon::cable, 18, card);
  QPushButton* openFile = iconButton(QStringLiteral("dashOpenFile"), S::importFile(), ButtonKind::text,
                                     DashboardIcon::folderOpen, 18, card);
  QPushButton* startLocal =
      iconButton(QStringLiteral("dashStartLocal"), S::startLocal(), ButtonKind::text, DashboardIcon::note, 18, card);
  connect(receive, &QPushButton::clicked, this, [this] {
    if (onReceive_) onReceive_();
  });
  connect(openFile, &QPushButton::clicked, this, [this] {
    if (onOpenFile_) onOpenFile_();
  });
  connect(startLocal, &QPushButton::clicked, this, [this] {
    if (onStartLocal_) onStartLocal_();
  });
  row->addWidget(receive);
  row->addSpacing(12);
  row->addWidget(openFile);
  row->addSpacing(4);
  row->addWidget(startLocal);
  row->addStretch(1);
  layout->addLayout(row);
  importButtons_ = {receive, openFile, startLocal};
  // Applies the current busy state to the new buttons.
  setBusy(busy_);
  return card;
}

QWidget* DashboardView::buildDataSection() {
  auto* section = new QWidget;
  section->setObjectName(QStringLiteral("dataSection"));
  auto* layout = new QVBoxLayout(section);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);

  // Counts as finished only when the data actually arrived.
  const bool finished = state_ == LoadState::finished && data_;
  const std::vector<ClientRow> none;
  // Before the load ends, or after it fails, the counts and lists work from an empty client list.
  const std::vector<ClientRow>& clients = finished ? data_->clients : none;
  const QDateTime now = Clock::now();
  // The upcoming list is kept in upcoming_ so that the timer's slices can build its remaining
  // tiles.
  upcoming_ = upcomingAppointments(clients, now);

  // The counts: open while the load runs; after a failure only the
  // appointments count, which needs no statistics, shows its 0.
  auto* metrics = new QHBoxLayout;
  metrics->setSpacing(12);
  const QString sessions = finished ? QString::number(data_->stats.sessionCount) : kUnavailable;
  // While the load runs the count shows the placeholder; after a failure the empty client list
  // gives 0.
  const QString upcomingCount = state_ == LoadState::running ? kUnavailable : QString::number(upcoming_.size());
  const QString clientCount = finished ? QString::number(data_->stats.clientCount) : kUnavailable;
  // The shares 8, 12 and 8 set the tiles' widths, since each tile ignores its own width hint.
  metrics->addWidget(buildMetric(QStringLiteral("sessions"), S::navSessions(), sessions, false), 8);
  metrics->addWidget(buildMetric(QStringLiteral("upcoming"), S::apptChip(), upcomingCount, true), 12);
  metrics->addWidget(buildMetric(QStringLiteral("clients"), S::dashClients(), clientCount, false), 8);
  layout->addLayout(metrics);

  // The activity card appears only after a finished load whose statistics hold weekly counts.
  if (finished && !data_->stats.weeklyCounts.empty()) {
    layout->addSpacing(16);
    layout->addWidget(
        buildActivityCard(std::vector<qint64>(data_->stats.weeklyCounts.begin(), data_->stats.weeklyCounts.end())));
  }
  layout->addSpacing(24);

  auto* panels = new QHBoxLayout;
  panels->setSpacing(16);
  auto* upcomingList = new QWidget;
  auto* upcomingRows = new QVBoxLayout(upcomingList);
  upcomingRows->setContentsMargins(0, 0, 0, 0);
  upcomingRows->setSpacing(0);
  upcomingList_ = upcomingList;
  // The slices use this same instant, so every tile's label and today's colour are judged against
  // one time, even for a slice that runs after midnight.
  tilesNow_ = now;
  // Up to kFirstTiles tiles are built right away, and the timer builds the rest.
  while (tilesBuilt_ < upcoming_.size() && tilesBuilt_ < static_cast<std::size_t>(kFirstTiles))
    upcomingRows->addWidget(buildAppointmentTile(upcoming_[tilesBuilt_++], now));
  if (!tilesComplete()) tileTimer_->start();
  // The empty line shows only when no appointment falls in the window.
  if (upcoming_.empty())
    upcomingRows->addWidget(buildEmptyLine(QStringLiteral("noUpcoming"), S::noUpcomingAppointments()));
  auto* recentList = new QWidget;
  auto* recentRows = new QVBoxLayout(recentList);
  recentRows->setContentsMargins(0, 0, 0, 0);
  recentRows->setSpacing(0);
  // Recent clients are the first kRecentClients of the list in the order the DAO returned them.
  const std::size_t recent = std::min<std::size_t>(clients.size(), kRecentClients);
  for (std::size_t i = 0; i < recent; ++i) recentRows->addWidget(buildClientTile(clients[i]));
  if (clients.empty()) recentRows->addWidget(buildEmptyLine(QStringLiteral("noRecent"), S::noRecentClients()));
  // The two panels share the row at 13 to 10, aligned to the top, so a short panel does not
  // stretch.
  panels->addWidget(buildPanel(QStringLiteral("upcomingPanel"), S::upcomingAppointments(), upcomingList), 13,
                    Qt::AlignTop);
  panels->addWidget(buildPanel(QStringLiteral("recentPanel"), S::recentClients(), recentList), 10, Qt::AlignTop);
  layout->addLayout(panels);
  layout->addSpacing(20);

  // The imported-info block shows only for a backup that has an id and is not local.
  if (!backupId_.isEmpty() && !backupIsLocal_) layout->addWidget(buildImportedInfo());
  return section;
}

QWidget* DashboardView::buildMetric(const QString& name, const QString& label, const QString& value, bool highlight) {
  auto* tile = new RoundedBox(highlight ? roles::primaryContainer : roles::surface, 10);
  tile->setObjectName(name + QStringLiteral("Metric"));
  // The highlighted tile stands on its container colour with no border; the others get a 1-wide
  // outline.
  if (!highlight) tile->setBorder(roles::outlineVariant, 1);
  // The row's shares decide the widths, not the texts.
  tile->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  auto* layout = new QVBoxLayout(tile);
  // The highlighted tile is padded 16 on every side, the others 14 at top and bottom.
  if (highlight)
    layout->setContentsMargins(16, 16, 16, 16);
  else
    layout->setContentsMargins(16, 14, 16, 14);
  layout->setSpacing(0);
  auto* labelText = new StyledText(
      label,
      TextLook{.role = TextRole::bodySmall, .colour = highlight ? roles::onPrimaryContainer : roles::onSurfaceVariant});
  labelText->setWordWrap(false);
  layout->addWidget(labelText);
  layout->addSpacing(highlight ? 8 : 4);
  // Qt 6.4 has no way to ask the font for tabular digits: the figures are
  // the font's default ones.
  const TextLook look = highlight ? TextLook{.role = TextRole::bodyLarge,
                                             .size = 46,
                                             .weight = 700,
                                             .letterSpacing = -1.38,
                                             .height = 1.0,
                                             .colour = roles::onPrimaryContainer}
                                  : TextLook{.role = TextRole::bodyLarge,
                                             .size = 28,
                                             .weight = 600,
                                             .letterSpacing = -0.56,
                                             .height = 1.1,
                                             .colour = roles::onSurface};
  auto* number = new StyledText(value, look);
  number->setObjectName(name + QStringLiteral("Value"));
  number->setWordWrap(false);
  layout->addWidget(number);
  layout->addStretch(1);
  return tile;
}

QWidget* DashboardView::buildActivityCard(const std::vector<qint64>& counts) {
  // The total is summed in qint64 and narrowed to int only for the text.
  const qint64 total = std::accumulate(counts.begin(), counts.end(), qint64(0));
  auto* card = new RoundedBox(roles::surface, 10);
  card->setObjectName(QStringLiteral("activityCard"));
  card->setBorder(roles::outlineVariant, 0.5);
  // The line's widget reaches into the card's inner space by its overhang;
  // the rest of the card keeps the full inner space.
  constexpr int o = Sparkline::kOverhang;
  auto* layout = new QVBoxLayout(card);
  // The sides and bottom are reduced by the overhang o, and the top row adds o back on both sides,
  // so the titles and total keep the full 18 inset while the line's widget reaches o further out.
  layout->setContentsMargins(18 - o, 14, 18 - o, 16 - o);
  layout->setSpacing(0);
  auto* top = new QHBoxLayout;
  top->setContentsMargins(o, 0, o, 0);
  top->setSpacing(12);
  auto* titles = new QVBoxLayout;
  titles->setSpacing(0);
  titles->addWidget(new StyledText(S::dashActivity(), TextLook{.role = TextRole::labelLarge}));
  titles->addSpacing(4);
  titles->addWidget(caption(S::dashActivityHint()));
  top->addLayout(titles, 1);
  auto* totalText = new StyledText(S::dashActivityTotal(static_cast<int>(total)),
                                   TextLook{.role = TextRole::labelLarge, .colour = roles::primary});
  totalText->setObjectName(QStringLiteral("activityTotal"));
  totalText->setWordWrap(false);
  top->addWidget(totalText, 0, Qt::AlignTop);
  layout->addLayout(top);
  // The gap above the line is reduced by o as well, since the line's widget also reaches up by its
  // overhang.
  layout->addSpacing(12 - o);
  auto* line = new Sparkline(card);
  line->setCounts(counts);
  layout->addWidget(line);
  return card;
}

QWidget* DashboardView::buildPanel(const QString& name, const QString& title, QWidget* content) {
  auto* panel = new QWidget;
  panel->setObjectName(name);
  // The panel ignores its own width hint, so the row's stretch shares decide how wide it is.
  panel->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  auto* layout = new QVBoxLayout(panel);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(new StyledText(title, TextLook{.role = TextRole::labelLarge}));
  layout->addSpacing(8);
  auto* box = new RoundedBox(roles::surface, 10);
  box->setBorder(roles::outlineVariant, 0.5);
  auto* inner = new QVBoxLayout(box);
  inner->setContentsMargins(0, 0, 0, 0);
  inner->addWidget(content);
  layout->addWidget(box);
  return panel;
}

QWidget* DashboardView::buildEmptyLine(const QString& name, const QString& text) {
  // The empty text is padded 12 at the sides and 18 above and below.
  QWidget* line = padded(caption(text), 12, 18, 12, 18);
  line->setObjectName(name);
  return line;
}

namespace {

// The start of a client's tile: the letter avatar and the displayed name,
// which takes the room the tile's end leaves.
StyledText* addTileName(QHBoxLayout* row, const ClientRow& client) {
  row->setSpacing(0);
  // Radius 13 gives a 26-pixel avatar at scale 1.
  row->addWidget(new LetterAvatar(nameInitial(client.realName), 13));
  row->addSpacing(8);
  auto* name = new StyledText(displayName(client.realName), TextLook{.role = TextRole::bodyMedium});
  name->setObjectName(QStringLiteral("tileName"));
  name->setWordWrap(false);
  // With no wrapping and an ignored width hint, a long name stays on one line and gives up room to
  // the tile's end instead of widening the tile.
  name->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  row->addWidget(name, 1);
  row->addSpacing(8);
  return name;
}

}  // namespace

QWidget* DashboardView::buildAppointmentTile(const ClientRow& client, const QDateTime& now) {
  auto* tile = new TapRow;
  tile->setObjectName(QStringLiteral("appointmentTile"));
  auto* row = new QHBoxLayout(tile);
  row->setContentsMargins(12, 10, 12, 10);
  StyledText* name = addTileName(row, client);
  // Today's appointments get the primary chip with onPrimary text; later days get the container
  // colours.
  const bool today = appointmentDayOffset(*client.nextAppointmentAt, now) == 0;
  // A negative radius makes the chip a stadium.
  auto* chip = new RoundedBox(today ? roles::primary : roles::primaryContainer, -1);
  chip->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  auto* chipLayout = new QHBoxLayout(chip);
  chipLayout->setContentsMargins(8, 2, 8, 2);
  auto* when = new StyledText(
      appointmentLabel(*client.nextAppointmentAt, now),
      TextLook{.role = TextRole::bodyMedium, .colour = today ? roles::onPrimary : roles::onPrimaryContainer});
  when->setObjectName(QStringLiteral("appointmentWhen"));
  when->setWordWrap(false);
  chipLayout->addWidget(when);
  row->addWidget(chip, 0, Qt::AlignVCenter);
  // The accessible name joins the displayed name and the chip's text with a space.
  tile->setAccessibleName(name->text() + u' ' + when->text());
  // A tap opens the clients screen; which client was tapped is not passed on.
  connect(tile, &QAbstractButton::clicked, this, &DashboardView::openClients);
  return tile;
}

void DashboardView::buildTiles(int budgetMs) {
  // Stops when the body was replaced (the list pointer is cleared) or every tile is built.
  if (!upcomingList_ || tilesComplete()) {
    tileTimer_->stop();
    return;
  }
  // The layout is the QVBoxLayout that buildDataSection set on the list.
  auto* rows = static_cast<QVBoxLayout*>(upcomingList_->layout());
  QElapsedTimer clock;
  clock.start();
  // The do-while builds at least one tile per tick, so the list still grows when a single tile
  // takes longer than the budget.
  do {
    QWidget* tile = buildAppointmentTile(upcoming_[tilesBuilt_++], tilesNow_);
    rows->addWidget(tile);
    // Shown here, inside the slice's time: left to the layout, every tile's
    // showing (its polish and sizes, about a millisecond each) would come
    // as a posted call, all of a slice's run back to back in one turn.
    tile->show();
  } while (!tilesComplete() && clock.elapsed() < budgetMs);
  // The timer stops once the last tile is built; until then it fires again on the next turn of the
  // event loop.
  if (tilesComplete()) tileTimer_->stop();
}

QWidget* DashboardView::buildClientTile(const ClientRow& client) {
  auto* tile = new TapRow;
  tile->setObjectName(QStringLiteral("clientTile"));
  auto* row = new QHBoxLayout(tile);
  row->setContentsMargins(12, 9, 12, 9);
  StyledText* name = addTileName(row, client);
  auto* badge = new StatusBadge(client.status);
  row->addWidget(badge, 0, Qt::AlignVCenter);
  // The accessible name joins the displayed name and the badge's label with a comma.
  tile->setAccessibleName(name->text() + QStringLiteral(", ") + badge->label());
  connect(tile, &QAbstractButton::clicked, this, &DashboardView::openClients);
  return tile;
}

QWidget* DashboardView::buildImportedInfo() {
  auto* info = new QWidget;
  info->setObjectName(QStringLiteral("importedInfo"));
  auto* layout = new QVBoxLayout(info);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(caption(S::dashImportedFrom()));
  layout->addSpacing(4);
  // A selectable QLabel that wraps, so that a long id can be read in full and copied.
  auto* path = new QLabel(backupId_);
  path->setObjectName(QStringLiteral("importedPath"));
  path->setWordWrap(true);
  path->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  AppTheme::setTextStyle(path, TextRole::bodySmall);
  layout->addWidget(path);
  // The creation time shows only when the backup carried one.
  if (backupCreatedAt_) {
    layout->addSpacing(12);
    layout->addWidget(caption(S::dashImportedAt()));
    layout->addSpacing(4);
    // As read from the backup: a time that carried a zone stays in UTC, one
    // without stays as written; neither is turned into this PC's time.
    auto* at = new StyledText(backupCreatedAt_->toString(QStringLiteral("yyyy.MM.dd HH:mm")),
                              TextLook{.role = TextRole::bodySmall});
    at->setObjectName(QStringLiteral("importedAt"));
    layout->addWidget(at);
  }
  return info;
}

}  // namespace talvoren
