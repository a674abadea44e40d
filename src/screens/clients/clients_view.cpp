/*
 * Drives the clients screen: a spinner until the first list arrives, then a list pane beside a
 * chart host showing either a hint or one ClientChart for the selected client. reload asks
 * listClients, and only the newest request's rows reach showList. showList resets the model,
 * restores the selection by id and calls showChart to keep, replace or drop the chart. State's
 * selected id is what counts; syncingSelection mutes the list's selection signal while the code
 * sets the selection itself. Charts call back through lambdas holding a QPointer to the view, so
 * they do nothing once it is gone.
 */
#include "screens/clients/clients_view.h"

#include <QAbstractListModel>
#include <QCursor>
#include <QEvent>
#include <QHBoxLayout>
#include <QHelpEvent>
#include <QItemSelectionModel>
#include <QListView>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QStackedLayout>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QToolTip>
#include <QVBoxLayout>

#include <cmath>

#include "data/prefs/name_reveal.h"
#include "db/async.h"
#include "screens/clients/avatar.h"
#include "screens/clients/chart_icons.h"
#include "screens/clients/client_chart.h"
#include "screens/clients/client_dialogs.h"
#include "screens/clients/tile_text.h"
#include "texts/app_strings.h"
#include "theme/theme.h"
#include "widgets/divider.h"
#include "widgets/list_views.h"
#include "widgets/pane_width.h"
#include "widgets/list_tile_delegate.h"
#include "widgets/snack_bar.h"
#include "widgets/spinner.h"
#include "widgets/status_badge.h"
#include "widgets/themed_label.h"

namespace talvoren {

namespace {

// Custom roles the delegate reads; the avatar's initial is served one role further, at UserRole +
// 4.
constexpr int kIdRole = Qt::UserRole + 1;
constexpr int kStatusRole = Qt::UserRole + 2;
constexpr int kSubtitleRole = Qt::UserRole + 3;
// In unscaled pixels; sizeHint and paint scale the diameter, so 32 at scale 1.5 draws 48.
constexpr int kAvatarRadius = 16;
// The wrap limit passed to wrappedLines in both sizeHint and paint; longer names are cut at two
// lines.
constexpr int kTitleLines = 2;
constexpr int kPadH = 16;
constexpr int kPadV = 10;
constexpr int kGap = 12;

QString rowTitle(const ClientRow& row) { return displayName(row.realName); }

// An absent or empty type is left out, so a client with 3 sessions and no type shows only the
// count and its suffix.
QString rowSubtitle(const ClientRow& row) {
  QStringList parts;
  if (row.counselingType && !row.counselingType->isEmpty()) parts << *row.counselingType;
  parts << QString::number(row.sessionCount) + S::sessionCountSuffix();
  return parts.join(QStringLiteral(" · "));
}

// The listed clients. Titles are made when a row is drawn, so the
// name-reveal switch needs only a repaint.
class ClientListModel : public QAbstractListModel {
 public:
  using QAbstractListModel::QAbstractListModel;

  int rowCount(const QModelIndex& parent = {}) const override {
    // A flat list: only the invalid root has children.
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
  }

  QVariant data(const QModelIndex& index, int role) const override {
    // An index past the stored rows answers an empty value instead of reading out of range.
    if (!index.isValid() || index.row() >= rowCount()) return {};
    const ClientRow& row = rows_[static_cast<std::size_t>(index.row())];
    switch (role) {
      case Qt::DisplayRole:
      case Qt::ToolTipRole:  // the whole name of a row too narrow for it
        return rowTitle(row);
      case kSubtitleRole:
        return rowSubtitle(row);
      case Qt::AccessibleTextRole:
        // What the tile shows, for a screen reader: name, type and count, status.
        return rowTitle(row) + QStringLiteral(", ") + rowSubtitle(row) + QStringLiteral(", ") +
               clientStatusLabel(row.status);
      case kIdRole:
        return row.id;
      case kStatusRole:
        return row.status;
      case Qt::UserRole + 4:
        return nameInitial(row.realName);
    }
    return {};
  }

  // A full reset drops every index and the selection; showList sets syncingSelection around it and
  // restores the selection by id afterwards.
  void setRows(std::vector<ClientRow> rows) {
    beginResetModel();
    rows_ = std::move(rows);
    endResetModel();
  }
  const std::vector<ClientRow>& rows() const { return rows_; }
  // A linear search by id; -1, for a client not in the rows, makes syncListSelection clear the
  // selection.
  int rowOf(const QString& id) const {
    for (std::size_t i = 0; i < rows_.size(); ++i)
      if (rows_[i].id == id) return static_cast<int>(i);
    return -1;
  }
  // Only the roles built from the name are announced; an empty list sends nothing, as
  // index(rowCount() - 1) would then be invalid.
  void namesChanged() {
    if (!rows_.empty())
      emit dataChanged(index(0), index(rowCount() - 1), {Qt::DisplayRole, Qt::ToolTipRole, Qt::AccessibleTextRole});
  }

 private:
  std::vector<ClientRow> rows_;
};

// A client row: the avatar, the name in at most two lines, the type and
// session count, and the status badge at the end; a thin rule between rows.
class ClientTileDelegate : public QStyledItemDelegate {
 public:
  explicit ClientTileDelegate(QListView* view) : QStyledItemDelegate(view), view_(view) {}

  // The height is the larger of the avatar and the text block (title lines, 2 pixels, one subtitle
  // line) plus vertical padding and the rule; two title lines of 20 and a subtitle of 16 give 58,
  // then 78 plus the rule.
  QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex& index) const override {
    const AppTheme& app = AppTheme::instance();
    const QFont title = app.font(TextRole::listTitle);
    const int lines = std::max<int>(
        1, static_cast<int>(wrappedLines(index.data().toString(), title, titleWidth(index), kTitleLines).size()));
    const int content = lines * QFontMetrics(title).lineSpacing() + 2 +
                        QFontMetrics(app.font(TextRole::listSubtitle)).lineSpacing();
    const int avatar = static_cast<int>(std::lround(2 * kAvatarRadius * app.scale()));
    return {view_->viewport()->width(),
            std::max(avatar, content) + 2 * kPadV + metrics::kDividerThickness};
  }

  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    const AppTheme& app = AppTheme::instance();
    const Theme& theme = app.theme();
    painter->save();
    // The rule's thickness comes off the tile's bottom, so the rule drawn under it stays inside
    // the row's rect.
    const QRect tile = option.rect.adjusted(0, 0, 0, -metrics::kDividerThickness);
    paintTileBackground(*painter, option, tile);
    const int avatar = static_cast<int>(std::lround(2 * kAvatarRadius * app.scale()));
    paintAvatar(*painter, QRectF(tile.left() + kPadH, tile.center().y() - avatar / 2.0, avatar, avatar),
                index.data(Qt::UserRole + 4).toString());

    // The badge at the end.
    const QString status = index.data(kStatusRole).toString();
    const QFont badgeFont = app.font(TextRole::labelLarge);
    const QString badgeText = clientStatusLabel(status);
    const QFontMetrics badgeMetrics(badgeFont);
    const int badgeWidth = StatusBadge::kBorderWidth + StatusBadge::kGap + badgeMetrics.horizontalAdvance(badgeText);
    const int badgeHeight = badgeMetrics.height();
    // The badge sits inside the right padding, centred vertically; its width is the colour bar,
    // the gap and the label's advance.
    const QRect badge(tile.right() - kPadH - badgeWidth, tile.center().y() - badgeHeight / 2, badgeWidth, badgeHeight);
    const QColor badgeInk = statusColor(status, app.brightness());
    painter->fillRect(QRect(badge.left(), badge.top(), StatusBadge::kBorderWidth, badge.height()), badgeInk);
    painter->setFont(badgeFont);
    painter->setPen(badgeInk);
    painter->drawText(badge.adjusted(StatusBadge::kBorderWidth + StatusBadge::kGap, 0, 0, 0),
                      Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, badgeText);

    // The name and the subtitle.
    const QFont titleFont = app.font(TextRole::listTitle);
    const QFont subtitleFont = app.font(TextRole::listSubtitle);
    const int left = tile.left() + kPadH + avatar + kGap;
    // The name gets the span between the avatar and the badge less one gap, at least 1 so wrapping
    // always has a width.
    const int width = std::max(1, badge.left() - kGap - left);
    const QStringList lines = wrappedLines(index.data().toString(), titleFont, width, kTitleLines);
    const int titleSpacing = QFontMetrics(titleFont).lineSpacing();
    const int subtitleSpacing = QFontMetrics(subtitleFont).lineSpacing();
    const int content = static_cast<int>(std::max<qsizetype>(1, lines.size())) * titleSpacing + 2 + subtitleSpacing;
    // The text block is centred in the tile, sized for at least one title line.
    int top = tile.top() + (tile.height() - content) / 2;
    painter->setFont(titleFont);
    painter->setPen(app.color(TextRole::listTitle));
    for (const QString& line : lines) {
      painter->drawText(QRect(left, top, width, titleSpacing), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                        line);
      top += titleSpacing;
    }
    // An empty name gives no lines, but one was counted, so the subtitle still drops by a line as
    // if a title were drawn.
    if (lines.isEmpty()) top += titleSpacing;
    top += 2;
    painter->setFont(subtitleFont);
    painter->setPen(app.color(TextRole::listSubtitle));
    const QString subtitle = index.data(kSubtitleRole).toString();
    painter->drawText(QRect(left, top, width, subtitleSpacing), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                      QFontMetrics(subtitleFont).elidedText(subtitle, Qt::ElideRight, width));

    // No rule under the last row.
    if (index.row() + 1 < index.model()->rowCount())
      painter->fillRect(QRect(option.rect.left(), tile.bottom() + 1, option.rect.width(), metrics::kDividerThickness),
                        theme.colors.line);
    paintTileFocus(*painter, option, tile);
    painter->restore();
  }

  // The width the name wraps in: what the avatar and the badge leave.
  int titleWidth(const QModelIndex& index) const {
    const AppTheme& app = AppTheme::instance();
    const int avatar = static_cast<int>(std::lround(2 * kAvatarRadius * app.scale()));
    const QFontMetrics badge(app.font(TextRole::labelLarge));
    const int badgeWidth = StatusBadge::kBorderWidth + StatusBadge::kGap +
                           badge.horizontalAdvance(clientStatusLabel(index.data(kStatusRole).toString()));
    // Same padding, avatar, gaps and badge as paint, measured on the viewport, never below 1.
    return std::max(1, view_->viewport()->width() - 2 * kPadH - avatar - 2 * kGap - badgeWidth);
  }

 private:
  QListView* view_;
};

// Centres content in both directions: stretches above and below, horizontal centring by alignment.
QWidget* centredPage(QWidget* content) {
  auto* page = new QWidget;
  auto* layout = new QVBoxLayout(page);
  layout->addStretch(1);
  layout->addWidget(content, 0, Qt::AlignHCenter);
  layout->addStretch(1);
  return page;
}

}  // namespace

struct ClientsView::State {
  std::shared_ptr<ClientsServices> services;
  std::function<void(const QString&, const std::optional<QString>&)> onOpenSession;
  std::optional<QString> initialClientId;
  std::optional<int> initialSection;

  // Kept apart from the list selection, so it survives a model reset and can name a client the
  // list doesn't hold yet, as after adding one.
  std::optional<QString> selected;
  // Counts reload requests; an answer is shown only while its number is still the newest.
  quint64 newestSeq = 0;
  bool loaded = false;
  // Set while the code itself changes the model or the selection, so the selectionChanged handler
  // does not read that as the user choosing a row.
  bool syncingSelection = false;

  QStackedLayout* viewStack = nullptr;
  QWidget* loadingPage = nullptr;
  QWidget* body = nullptr;
  QWidget* listPane = nullptr;
  ThemedLabel* title = nullptr;
  QPushButton* add = nullptr;
  QStackedLayout* listStack = nullptr;
  QWidget* emptyPage = nullptr;
  QListView* list = nullptr;
  ClientListModel* model = nullptr;
  QStackedLayout* chartStack = nullptr;
  QWidget* hintPage = nullptr;
  // Turns null if the chart is deleted elsewhere.
  QPointer<ClientChart> chart;
  QTimer tipTimer;
  // The row under the mouse, persistent so a model reset invalidates it rather than leaving a
  // stale row.
  QPersistentModelIndex tipIndex;
};

ClientsView::ClientsView(Args args, QWidget* parent) : QWidget(parent), state_(std::make_unique<State>()) {
  setObjectName(QStringLiteral("clientsView"));
  State& st = *state_;
  st.services = std::move(args.services);
  st.onOpenSession = std::move(args.onOpenSession);
  st.initialClientId = std::move(args.initialClientId);
  st.initialSection = args.initialSection;
  // The initial client counts as selected before the list is read, so the first showList opens its
  // chart.
  st.selected = st.initialClientId;
  buildUi();
  refreshLook();
  connect(&AppTheme::instance(), &AppTheme::changed, this, &ClientsView::refreshLook);
  connect(&NameReveal::instance(), &Preference::changed, this, [this] {
    state_->model->namesChanged();
    state_->list->doItemsLayout();
  });
  reload();
}

ClientsView::~ClientsView() {
  // Hands over the current chart's pending genogram change while the view still exists.
  flushPendingSaves();
  // state_ is destroyed before QWidget's destructor deletes the children, so the filter goes
  // first; otherwise a viewport event during teardown would reach eventFilter without a state.
  state_->list->viewport()->removeEventFilter(this);
}

void ClientsView::buildUi() {
  State& st = *state_;
  st.viewStack = new QStackedLayout(this);
  st.loadingPage = centredPage(new Spinner);
  st.loadingPage->setObjectName(QStringLiteral("clientsLoading"));
  // The spinner shows until showList switches the view stack to the body.
  st.viewStack->addWidget(st.loadingPage);

  st.body = new QWidget;
  auto* row = new QHBoxLayout(st.body);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);

  st.listPane = new QWidget(st.body);
  st.listPane->setObjectName(QStringLiteral("clientListPane"));
  auto* pane = new QVBoxLayout(st.listPane);
  pane->setContentsMargins(0, 0, 0, 0);
  pane->setSpacing(0);
  auto* header = new QHBoxLayout;
  header->setContentsMargins(16, 12, 12, 12);
  st.title = new ThemedLabel(S::dashClients(), TextRole::titleMedium, st.listPane);
  st.title->setWordWrap(false);
  st.add = new QPushButton(S::addClient(), st.listPane);
  st.add->setObjectName(QStringLiteral("addClient"));
  AppTheme::setButtonKind(st.add, ButtonKind::filled);
  connect(st.add, &QPushButton::clicked, this, &ClientsView::addClient);
  header->addWidget(st.title, 1, Qt::AlignVCenter);
  header->addWidget(st.add);
  pane->addLayout(header);
  pane->addWidget(new Divider(Qt::Horizontal, st.listPane));

  auto* listHost = new QWidget(st.listPane);
  st.listStack = new QStackedLayout(listHost);
  auto* none = new ThemedLabel(S::noClients(), TextRole::fieldHint);
  none->setObjectName(QStringLiteral("noClients"));
  none->setWordWrap(false);
  st.emptyPage = new QWidget;
  auto* emptyLayout = new QVBoxLayout(st.emptyPage);
  emptyLayout->setContentsMargins(16, 24, 16, 16);
  emptyLayout->addWidget(none, 0, Qt::AlignHCenter);
  emptyLayout->addStretch(1);
  st.list = new ListView;
  st.list->setObjectName(QStringLiteral("clientList"));
  st.model = new ClientListModel(st.list);
  st.list->setModel(st.model);
  st.list->setItemDelegate(new ClientTileDelegate(st.list));
  st.list->setSelectionMode(QAbstractItemView::SingleSelection);
  st.list->setEditTriggers(QAbstractItemView::NoEditTriggers);
  st.list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  st.list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  st.list->setResizeMode(QListView::Adjust);
  // A row's height depends on the list's width (its name wraps): the list
  // measures its rows again after a change of width only when it wraps.
  st.list->setWordWrap(true);
  st.list->setFrameShape(QFrame::NoFrame);
  st.list->setMouseTracking(true);
  st.list->viewport()->installEventFilter(this);
  connect(st.list->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
    State& s = *state_;
    if (s.syncingSelection) return;
    const QModelIndexList chosen = s.list->selectionModel()->selectedIndexes();
    if (chosen.isEmpty()) {
      // Unselecting a row by hand leaves the selection where it was.
      QMetaObject::invokeMethod(this, &ClientsView::syncListSelection, Qt::QueuedConnection);
      return;
    }
    // With single selection, the first selected index is the chosen row.
    select(chosen.first().data(kIdRole).toString());
  });
  st.listStack->addWidget(st.emptyPage);
  st.listStack->addWidget(st.list);
  pane->addWidget(listHost, 1);
  row->addWidget(st.listPane);
  row->addWidget(new Divider(Qt::Vertical, st.body));
  // The list narrows before the chart does.
  PaneWidth::attach(st.listPane, st.body, {kListWidth, kListLeastWidth, kChartKeepWidth});

  // The name's tooltip waits a little longer than the others.
  st.tipTimer.setSingleShot(true);
  st.tipTimer.setInterval(kTitleToolTipDelayMs);
  connect(&st.tipTimer, &QTimer::timeout, this, [this] {
    State& s = *state_;
    // Shown only if the mouse is still over the list and on a row; passing the row's rect hides
    // the tip once the mouse leaves it.
    if (!s.tipIndex.isValid() || !s.list->viewport()->underMouse()) return;
    QToolTip::showText(QCursor::pos(), s.tipIndex.data().toString(), s.list->viewport(),
                       s.list->visualRect(s.tipIndex));
  });

  auto* chartHost = new QWidget(st.body);
  chartHost->setObjectName(QStringLiteral("clientChartHost"));
  st.chartStack = new QStackedLayout(chartHost);
  auto* hint = new ThemedLabel(S::pickClient(), TextRole::fieldHint);
  hint->setObjectName(QStringLiteral("pickClient"));
  hint->setAlignment(Qt::AlignCenter);
  hint->setWordWrap(false);
  st.hintPage = centredPage(hint);
  st.chartStack->addWidget(st.hintPage);
  row->addWidget(chartHost, 1);

  st.viewStack->addWidget(st.body);
  st.viewStack->setCurrentWidget(st.loadingPage);
}

bool ClientsView::eventFilter(QObject* watched, QEvent* event) {
  State& st = *state_;
  if (watched == st.list->viewport()) {
    switch (event->type()) {
      case QEvent::ToolTip:
        return true;  // the row's own tooltip, on its own delay
      case QEvent::MouseMove: {
        const QModelIndex at = st.list->indexAt(static_cast<QMouseEvent*>(event)->position().toPoint());
        // The timer restarts only on entering a different row, so moving within one row doesn't
        // put off the tip.
        if (at != st.tipIndex) {
          QToolTip::hideText();
          st.tipIndex = at;
          if (at.isValid())
            st.tipTimer.start();
          else
            st.tipTimer.stop();
        }
        break;
      }
      case QEvent::Leave:
        st.tipTimer.stop();
        st.tipIndex = QPersistentModelIndex();
        break;
      default:
        break;
    }
  }
  return QWidget::eventFilter(watched, event);
}

void ClientsView::refreshLook() {
  State& st = *state_;
  const AppTheme& app = AppTheme::instance();
  // The icon scales with the theme and is rounded: 18 at scale 1.25 is 22.5, giving 23.
  const int icon = static_cast<int>(std::lround(18 * app.scale()));
  st.add->setIcon(chartIcon(ChartIcon::personAdd, app.theme().scheme.onSecondary, icon));
  st.add->setIconSize(QSize(icon, icon));
  // Row heights depend on fonts and scale, so the rows are measured again.
  st.list->doItemsLayout();
  st.list->viewport()->update();
}

// --- the list -----------------------------------------------------------------

void ClientsView::reload() {
  State& st = *state_;
  // This request's number; any earlier request still running loses the right to show its rows.
  const quint64 seq = ++st.newestSeq;
  QPointer<ClientsView> self(this);
  try {
    st.services->listClients(
        this,
        [self, seq](std::vector<ClientRow> rows) {
          // Only the newest read may show its answer.
          if (!self || seq != self->state_->newestSeq) return;
          self->showList(std::move(rows));
        },
        // The list shown (or the spinner) stays.
        [](std::exception_ptr) {});
  } catch (...) {
  }
}

void ClientsView::showList(std::vector<ClientRow> rows) {
  State& st = *state_;
  // From now on a later reload leaves the body shown and does not bring the spinner back.
  st.loaded = true;
  st.syncingSelection = true;
  st.model->setRows(std::move(rows));
  st.syncingSelection = false;
  // An empty list shows the no-clients page instead of the list.
  st.listStack->setCurrentWidget(st.model->rows().empty() ? st.emptyPage : static_cast<QWidget*>(st.list));
  st.viewStack->setCurrentWidget(st.body);
  // The selection is restored by id before showChart, which looks up the selected client in the
  // same rows.
  syncListSelection();
  showChart();
  emit listShown();
}

void ClientsView::syncListSelection() {
  State& st = *state_;
  // A selected id missing from the rows clears the list's selection but leaves selected as is, so
  // the chart opens once a later list holds that client.
  const int row = st.selected ? st.model->rowOf(*st.selected) : -1;
  st.syncingSelection = true;
  if (row >= 0)
    st.list->selectionModel()->setCurrentIndex(st.model->index(row), QItemSelectionModel::ClearAndSelect);
  else
    st.list->selectionModel()->clear();
  st.syncingSelection = false;
}

void ClientsView::select(const QString& clientId) {
  State& st = *state_;
  // Choosing the same client again only re-applies the selection; the chart is kept.
  if (st.selected == clientId) {
    syncListSelection();
    return;
  }
  st.selected = clientId;
  syncListSelection();
  showChart();
}

void ClientsView::showChart() {
  State& st = *state_;
  const ClientRow* row = nullptr;
  if (st.selected)
    for (const ClientRow& r : st.model->rows())
      if (r.id == *st.selected) {
        row = &r;
        break;
      }
  // Same client: the chart stays, with its unsaved edits, and gets the fresh row.
  if (row && st.chart && st.chart->clientId() == row->id) {
    st.chart->setClient(*row);
    return;
  }
  if (ClientChart* old = st.chart.data()) {
    // The old chart's pending genogram change is handed over first; its
    // other unsaved edits go with it.
    old->flushPendingSave();
    // Cleared first, so chart() no longer returns the old chart.
    st.chart = nullptr;
    st.chartStack->removeWidget(old);
    old->hide();
    // Deleted later, since showChart can run from inside the old chart's own onDeleted callback.
    old->deleteLater();
  }
  // No selection, or a selected id not in the rows, shows the hint page.
  if (!row) {
    st.chartStack->setCurrentWidget(st.hintPage);
    emit chartChanged();
    return;
  }
  QPointer<ClientsView> self(this);
  const QString id = row->id;
  ClientChart::Args args;
  args.services = st.services;
  args.client = *row;
  args.onClientChanged = [self] {
    if (self) self->reload();
  };
  // Clears the selection before showChart, so the deleted client's chart is dropped, then reads
  // the list again.
  args.onDeleted = [self] {
    if (!self) return;
    self->state_->selected.reset();
    self->syncListSelection();
    self->showChart();
    self->reload();
  };
  // The id is captured by value, so a session opens for the client this chart was made for.
  args.onOpenSession = [self, id](const QString& sessionId) {
    if (!self) return;
    const auto open = self->state_->onOpenSession;
    if (open) open(sessionId, id);
  };
  // initialClientId is never cleared, so this client's chart starts on the initial section
  // whenever it is made again.
  if (st.initialClientId && *st.initialClientId == id) args.initialSection = st.initialSection;
  auto* chart = new ClientChart(std::move(args));
  st.chart = chart;
  st.chartStack->addWidget(chart);
  st.chartStack->setCurrentWidget(chart);
  emit chartChanged();
}

void ClientsView::addClient() {
  QPointer<ClientsView> self(this);
  openAddClientDialog(this, [self](QString name, QString type, AddClientFinished finished) {
    name = name.trimmed();
    type = type.trimmed();
    // A blank name, or a view already gone, closes the dialog as if stored and creates nothing.
    if (!self || name.isEmpty()) return finished(true);
    const std::optional<QString> counselingType = type.isEmpty() ? std::nullopt : std::optional<QString>(type);
    // As every other write says it failed: in the window's snack bar.
    auto failed = [self, finished](std::exception_ptr error) {
      if (self)
        if (SnackBarHost* host = SnackBarHost::of(self)) host->show(S::saveFailed() + u'\n' + exceptionText(error));
      // false keeps the dialog open with the texts, so the user can try again.
      finished(false);
    };
    try {
      self->state_->services->createClient(
          self, counselingType, name,
          [self, finished](QString id) {
            // The dialog closes even if the view is gone; the selection is set only while it
            // exists.
            finished(true);
            if (!self) return;
            // Selected now; its chart opens once the list holds it.
            self->state_->selected = id;
            self->reload();
          },
          failed);
    } catch (...) {
      // A throw while asking goes the same way as a failed answer: the snack bar and an open
      // dialog.
      failed(std::current_exception());
    }
  });
}

void ClientsView::flushPendingSaves() {
  // Only the chart shown can have a pending change; with none, nothing happens.
  if (ClientChart* chart = state_->chart.data()) chart->flushPendingSave();
}

const std::vector<ClientRow>& ClientsView::clients() const { return state_->model->rows(); }
bool ClientsView::listLoaded() const { return state_->loaded; }
const std::optional<QString>& ClientsView::selectedId() const { return state_->selected; }
ClientChart* ClientsView::chart() const { return state_->chart.data(); }
QListView* ClientsView::list() const { return state_->list; }
QPushButton* ClientsView::addButton() const { return state_->add; }

}  // namespace talvoren
