/*
 * The sessions view: a search field above a list of sessions on the left, and on the right either
 * a hint or a SessionDetailPane for the selected session. The constructor asks the services for
 * the full list, and each edit of the field starts a numbered search; only the answer whose number
 * still equals newestSeq is shown, so late answers from overtaken searches are dropped.
 * State::selected is the source of truth for the selection: a row click calls select, which swaps
 * the pane through showDetail, and showList restores the list's highlight from it after every
 * model reset, while syncingSelection keeps the view's own selection changes from feeding back.
 * When a pane reports its session deleted, the view clears the selection if it matched and reruns
 * the current search.
 */
#include "screens/records/sessions_view.h"

#include <QAbstractListModel>
#include <QAction>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHash>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QListView>
#include <QPainter>
#include <QPainterPathStroker>
#include <QPixmap>
#include <QPushButton>
#include <QStackedLayout>
#include <QVBoxLayout>

#include <cmath>

#include "data/prefs/name_reveal.h"
#include "screens/records/session_detail.h"
#include "texts/app_strings.h"
#include "texts/app_strings_access.h"
#include "theme/glyphs.h"
#include "theme/theme.h"
#include "widgets/divider.h"
#include "widgets/list_views.h"
#include "widgets/pane_width.h"
#include "widgets/list_tile_delegate.h"
#include "widgets/spinner.h"
#include "widgets/themed_label.h"

namespace talvoren {

namespace {

// Numbered one past the delegate's subtitle role so the id never shares a role with what the tile
// paints; the selection handler reads ids back through it.
constexpr int kIdRole = ListTileDelegate::SubtitleRole + 1;

// A missing or empty name shows the untitled text; a name of only spaces is not empty here and is
// shown as it is.
QString rowTitle(const SessionRow& row) {
  return row.name && !row.name->isEmpty() ? *row.name : S::untitled();
}

// Read at paint time, so a name-reveal switch needs only a repaint.
QString rowSubtitle(const SessionRow& row) {
  // The subtitle is the local start time as "yyyy.MM.dd HH:mm", followed by " · " and the client's
  // display name only when the client name has non-blank text.
  QString text = row.startedAt.toLocalTime().toString(QStringLiteral("yyyy.MM.dd HH:mm"));
  if (row.clientName && !row.clientName->trimmed().isEmpty())
    text += QStringLiteral(" · ") + displayName(*row.clientName);
  return text;
}

// The shown sessions. Titles and subtitles are made when a row is drawn, so
// thousands of rows cost nothing until they scroll into view.
class SessionListModel : public QAbstractListModel {
 public:
  using QAbstractListModel::QAbstractListModel;

  // A flat list: any valid parent has no child rows.
  int rowCount(const QModelIndex& parent = {}) const override {
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
  }

  QVariant data(const QModelIndex& index, int role) const override {
    // Rejects rows past the end, such as an index held across a reset.
    if (!index.isValid() || index.row() >= rowCount()) return {};
    const SessionRow& row = rows_[static_cast<std::size_t>(index.row())];
    switch (role) {
      case Qt::DisplayRole:
        return rowTitle(row);
      case ListTileDelegate::SubtitleRole:
        return rowSubtitle(row);
      case Qt::ToolTipRole:
        return rowTitle(row);
      case Qt::AccessibleTextRole:
        // A screen reader gets the whole tile: its title and its date and client.
        return rowTitle(row) + QStringLiteral(", ") + rowSubtitle(row);
      // The selection handler and rowOf both key on this id.
      case kIdRole:
        return row.id;
    }
    return {};
  }

  // The reset brackets the swap so views drop all old indexes, and rowOf_ is rebuilt in the same
  // step so it always matches rows_; with duplicate ids, insert overwrites, so the last row with
  // that id wins.
  void setRows(std::vector<SessionRow> rows) {
    beginResetModel();
    rows_ = std::move(rows);
    rowOf_.clear();
    rowOf_.reserve(static_cast<qsizetype>(rows_.size()));
    for (std::size_t i = 0; i < rows_.size(); ++i) rowOf_.insert(rows_[i].id, static_cast<int>(i));
    endResetModel();
  }

  const std::vector<SessionRow>& rows() const { return rows_; }
  // -1 means the id is not in the shown list; syncListSelection then clears the highlight.
  int rowOf(const QString& id) const { return rowOf_.value(id, -1); }

  // Only the subtitle and the accessible text depend on name reveal, so just those roles are
  // announced for every row; an empty model returns early because index(-1) would be invalid.
  void subtitlesChanged() {
    if (rows_.empty()) return;
    emit dataChanged(index(0), index(rowCount() - 1), {ListTileDelegate::SubtitleRole, Qt::AccessibleTextRole});
  }

 private:
  std::vector<SessionRow> rows_;
  QHash<QString, int> rowOf_;
};

// List tiles with a thin rule between neighbours.
class DividedTileDelegate : public ListTileDelegate {
 public:
  using ListTileDelegate::ListTileDelegate;

  // Each tile is one divider thickness taller, so the rule gets its own strip below the tile.
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    return ListTileDelegate::sizeHint(option, index) + QSize(0, metrics::kDividerThickness);
  }

  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    // The last row draws no rule under it.
    const bool last = index.row() + 1 >= index.model()->rowCount();
    QStyleOptionViewItem tile(option);
    // With thickness 1 and a row bottom of 47, the tile paints down to 46 and the rule fills row
    // 47.
    tile.rect.setBottom(option.rect.bottom() - metrics::kDividerThickness);
    ListTileDelegate::paint(painter, tile, index);
    if (last) return;
    painter->fillRect(QRect(option.rect.left(), tile.rect.bottom() + 1, option.rect.width(), metrics::kDividerThickness),
                      AppTheme::instance().theme().colors.line);
  }
};


// A page holding one widget: `alignment` places it (none: the full width),
// `top` is the margin above it; without a vertical centring it sits on top.
QWidget* onePage(QWidget* content, Qt::Alignment alignment, int top) {
  auto* page = new QWidget;
  auto* layout = new QVBoxLayout(page);
  layout->setContentsMargins(16, top, 16, 16);
  layout->addWidget(content, 0, alignment);
  // Without vertical centring, the stretch below pushes the content to the top of the page.
  if (!(alignment & Qt::AlignVCenter)) layout->addStretch(1);
  return page;
}

}  // namespace

// Shared by every method of the view; the widget pointers are filled once by buildUi.
struct SessionsView::State {
  std::shared_ptr<RecordsServices> services;
  std::function<void()> onBack;
  RecordingPlayer::EngineFactory makeEngine;

  std::optional<QString> selected;
  QString query;       // the field's text, trimmed
  QString shownQuery;  // the query the shown list answers
  quint64 newestSeq = 0;  // the newest search asked for; 0 before the first
  // Set by the first showList and never cleared; until then the list page shows the spinner.
  bool loaded = false;
  // True while the view itself changes the list selection, so the selection handler ignores those
  // changes.
  bool syncingSelection = false;

  QWidget* backBar = nullptr;
  QPushButton* backButton = nullptr;
  Divider* backDivider = nullptr;
  QWidget* listColumn = nullptr;
  QLineEdit* field = nullptr;
  QAction* searchMark = nullptr;
  QAction* clearAction = nullptr;
  QStackedLayout* listStack = nullptr;
  QWidget* spinnerPage = nullptr;
  QWidget* emptyPage = nullptr;
  ThemedLabel* emptyText = nullptr;
  QListView* list = nullptr;
  SessionListModel* model = nullptr;
  QWidget* detailHost = nullptr;
  QStackedLayout* detailStack = nullptr;
  QWidget* hintPage = nullptr;
  // A QPointer, so a pane destroyed elsewhere reads as null here.
  QPointer<SessionDetailPane> pane;
};

// buildUi must run before refreshLook, which sets icons on the actions it creates; showDetail runs
// at once, so an initial session shows its pane before the list arrives.
SessionsView::SessionsView(Args args, QWidget* parent) : QWidget(parent), state_(std::make_unique<State>()) {
  setObjectName(QStringLiteral("sessionsView"));
  State& st = *state_;
  st.services = std::move(args.services);
  st.onBack = std::move(args.onBack);
  st.makeEngine = std::move(args.makeEngine);
  st.selected = std::move(args.initialSessionId);
  buildUi();
  refreshLook();
  connect(&AppTheme::instance(), &AppTheme::changed, this, &SessionsView::refreshLook);
  // A name-reveal switch only repaints the subtitles; the rows are not fetched again.
  connect(&NameReveal::instance(), &Preference::changed, this, [this] { state_->model->subtitlesChanged(); });
  showDetail();

  QPointer<SessionsView> self(this);
  try {
    // Example: typing "ab" before this answer arrives sets newestSeq to 1 with a non-empty query,
    // so the answer is dropped; typing and then clearing leaves an empty query with nothing
    // loaded, so the full list is still shown.
    st.services->listSessions(
        this,
        [self](std::vector<SessionRow> rows) {
          if (!self) return;
          const State& s = *self->state_;
          // A search asked for since answers for itself; the full list still
          // stands in for an empty query until a list is shown.
          if (s.newestSeq != 0 && (s.loaded || !s.query.isEmpty())) return;
          self->showList(std::move(rows), QString());
        },
        // The progress indicator stays.
        [](std::exception_ptr) {});
  } catch (...) {
  }
}

// Releases the current pane's player synchronously as the view goes.
SessionsView::~SessionsView() { disposePlayers(); }

void SessionsView::buildUi() {
  State& st = *state_;
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(0);

  st.backBar = new QWidget(this);
  st.backBar->setObjectName(QStringLiteral("backBar"));
  auto* bar = new QHBoxLayout(st.backBar);
  bar->setContentsMargins(16, 10, 16, 10);
  st.backButton = new QPushButton(S::backToSessions(), st.backBar);
  st.backButton->setObjectName(QStringLiteral("backToSessions"));
  AppTheme::setButtonKind(st.backButton, ButtonKind::filled);
  connect(st.backButton, &QPushButton::clicked, this, [this] {
    // The window may replace this view from inside the call.
    const std::function<void()> back = state_->onBack;
    if (back) back();
  });
  bar->addWidget(st.backButton);
  bar->addStretch(1);
  outer->addWidget(st.backBar);
  st.backDivider = new Divider(Qt::Horizontal, this);
  outer->addWidget(st.backDivider);
  // The back bar and its divider show only when a back action was given; setOnBack updates both
  // later.
  st.backBar->setVisible(static_cast<bool>(st.onBack));
  st.backDivider->setVisible(static_cast<bool>(st.onBack));

  auto* body = new QHBoxLayout;
  body->setContentsMargins(0, 0, 0, 0);
  body->setSpacing(0);
  outer->addLayout(body, 1);

  // Left: the search field above the list.
  st.listColumn = new QWidget(this);
  st.listColumn->setObjectName(QStringLiteral("sessionListColumn"));
  auto* column = new QVBoxLayout(st.listColumn);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  st.field = new QLineEdit(st.listColumn);
  st.field->setObjectName(QStringLiteral("sessionSearch"));
  st.field->setPlaceholderText(S::searchSessionHint());
  st.field->setAccessibleName(S::searchSessionHint());
  // The leading action is only a search mark; its icon comes from refreshLook.
  st.searchMark = st.field->addAction(QIcon(), QLineEdit::LeadingPosition);
  st.searchMark->setText(SA::searchAction());
  st.clearAction = st.field->addAction(QIcon(), QLineEdit::TrailingPosition);
  st.clearAction->setObjectName(QStringLiteral("clearSearch"));
  st.clearAction->setToolTip(S::clearAction());
  st.clearAction->setText(S::clearAction());
  st.clearAction->setVisible(false);
  // Clearing emits textChanged, so onSearchText runs with an empty query and the full list is
  // searched again.
  connect(st.clearAction, &QAction::triggered, this, [this] { state_->field->clear(); });
  connect(st.field, &QLineEdit::textChanged, this, &SessionsView::onSearchText);
  auto* fieldBox = new QVBoxLayout;
  fieldBox->setContentsMargins(12, 12, 12, 8);
  fieldBox->addWidget(st.field);
  column->addLayout(fieldBox);

  auto* listHost = new QWidget(st.listColumn);
  st.listStack = new QStackedLayout(listHost);
  // The stack holds the spinner, empty and list pages; showListPage picks one of them.
  st.spinnerPage = onePage(new Spinner, Qt::AlignHCenter, 32);
  st.spinnerPage->setObjectName(QStringLiteral("sessionListLoading"));
  st.emptyText = new ThemedLabel(QString(), TextRole::fieldHint);
  st.emptyText->setObjectName(QStringLiteral("sessionListEmpty"));
  st.emptyText->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
  st.emptyPage = onePage(st.emptyText, {}, 24);
  st.list = new ListView;
  st.list->setObjectName(QStringLiteral("sessionList"));
  st.model = new SessionListModel(st.list);
  st.list->setModel(st.model);
  st.list->setItemDelegate(new DividedTileDelegate(st.list));
  st.list->setUniformItemSizes(true);
  st.list->setSelectionMode(QAbstractItemView::SingleSelection);
  st.list->setEditTriggers(QAbstractItemView::NoEditTriggers);
  st.list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  st.list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  st.list->setMouseTracking(true);
  // Single selection, so the first selected index is the only one.
  connect(st.list->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
    State& s = *state_;
    if (s.syncingSelection) return;
    const QModelIndexList chosen = s.list->selectionModel()->selectedIndexes();
    if (chosen.isEmpty()) {
      // Unselecting a row by hand leaves the selection where it was.
      QMetaObject::invokeMethod(this, &SessionsView::syncListSelection, Qt::QueuedConnection);
      return;
    }
    select(chosen.first().data(kIdRole).toString());
  });
  st.listStack->addWidget(st.spinnerPage);
  st.listStack->addWidget(st.emptyPage);
  st.listStack->addWidget(st.list);
  st.listStack->setCurrentWidget(st.spinnerPage);
  column->addWidget(listHost, 1);
  body->addWidget(st.listColumn);
  body->addWidget(new Divider(Qt::Vertical, this));
  // The list narrows before the session does.
  PaneWidth::attach(st.listColumn, this, {kListWidth, kListLeastWidth, kDetailKeepWidth});

  // Right: the hint, or the pane of the selection.
  st.detailHost = new QWidget(this);
  st.detailHost->setObjectName(QStringLiteral("sessionDetailHost"));
  st.detailStack = new QStackedLayout(st.detailHost);
  auto* hint = new ThemedLabel(S::selectRecordHint(), TextRole::fieldHint);
  hint->setObjectName(QStringLiteral("selectRecordHint"));
  hint->setAlignment(Qt::AlignCenter);
  hint->setWordWrap(false);
  st.hintPage = onePage(hint, Qt::AlignCenter, 16);
  st.detailStack->addWidget(st.hintPage);
  body->addWidget(st.detailHost, 1);
}

void SessionsView::refreshLook() {
  State& st = *state_;
  const AppTheme& app = AppTheme::instance();
  const Theme& theme = app.theme();
  // The icon side is 18 scaled and rounded: at scale 1.25, lround(22.5) gives 23.
  const int iconSize = static_cast<int>(std::lround(18 * app.scale()));
  st.searchMark->setIcon(glyphIcon(Glyph::search, theme.colors.tertiaryInk, false, iconSize));
  st.clearAction->setIcon(glyphIcon(Glyph::clear, theme.colors.secondaryInk, false, iconSize));
  st.backButton->setIcon(glyphIcon(Glyph::back, theme.scheme.onSecondary, false, iconSize));
  st.backButton->setIconSize(QSize(iconSize, iconSize));
  // The tiles take their heights from the theme's fonts.
  st.list->doItemsLayout();
  st.list->viewport()->update();
}

void SessionsView::setOnBack(std::function<void()> onBack) {
  State& st = *state_;
  st.onBack = std::move(onBack);
  st.backBar->setVisible(static_cast<bool>(st.onBack));
  st.backDivider->setVisible(static_cast<bool>(st.onBack));
}

void SessionsView::onSearchText(const QString& text) {
  State& st = *state_;
  // Trimmed, so "  ab " and "ab" make the same query, and a field of only spaces hides the clear
  // action.
  st.query = text.trimmed();
  st.clearAction->setVisible(!st.query.isEmpty());
  search(st.query);
}

void SessionsView::search(const QString& query) {
  State& st = *state_;
  // Incremented before the request, so the first search is 1 and 0 still means none was asked for.
  const quint64 seq = ++st.newestSeq;
  QPointer<SessionsView> self(this);
  try {
    st.services->searchSessions(
        this, query, seq,
        [self, seq, query](std::optional<std::vector<SessionRow>> rows) {
          // Only the newest search may show its answer; an overtaken one
          // answers none, or is dropped here when it answers late anyway.
          if (!self || !rows || seq != self->state_->newestSeq) return;
          self->showList(std::move(*rows), query);
        },
        // The list shown stays.
        [](std::exception_ptr) {});
  } catch (...) {
  }
}

void SessionsView::showList(std::vector<SessionRow> rows, const QString& query) {
  State& st = *state_;
  // Recorded before loaded is set, so only the very first list scrolls to the selection.
  const bool first = !st.loaded;
  st.loaded = true;
  st.shownQuery = query;
  // The model reset can clear the list selection; the flag keeps the handler from treating that as
  // a hand unselect, and syncListSelection then re-highlights the selected session if it is in the
  // new rows.
  st.syncingSelection = true;
  st.model->setRows(std::move(rows));
  st.syncingSelection = false;
  syncListSelection();
  showListPage();
  // Scrolls only on the first load, so later searches keep the user's scroll position.
  if (first && st.list->currentIndex().isValid()) st.list->scrollTo(st.list->currentIndex());
  emit listShown();
}

void SessionsView::showListPage() {
  State& st = *state_;
  if (!st.loaded) {
    st.listStack->setCurrentWidget(st.spinnerPage);
  } else if (st.model->rows().empty()) {
    // An empty query means there are no sessions at all; otherwise the search found none.
    st.emptyText->setText(st.shownQuery.isEmpty() ? S::noSessions() : S::noSearchResult());
    st.listStack->setCurrentWidget(st.emptyPage);
  } else {
    st.listStack->setCurrentWidget(st.list);
  }
}

void SessionsView::syncListSelection() {
  State& st = *state_;
  QItemSelectionModel* selection = st.list->selectionModel();
  // -1 when nothing is selected or the selected session is not in the shown rows; the pane stays
  // either way.
  const int row = st.selected ? st.model->rowOf(*st.selected) : -1;
  st.syncingSelection = true;
  if (row >= 0)
    selection->setCurrentIndex(st.model->index(row), QItemSelectionModel::ClearAndSelect);
  else
    selection->clear();
  st.syncingSelection = false;
}

void SessionsView::select(const QString& sessionId) {
  State& st = *state_;
  // Reselecting the same session only restores the highlight, and the pane with its edits is kept.
  if (st.selected == sessionId) {
    syncListSelection();
    return;
  }
  st.selected = sessionId;
  syncListSelection();
  showDetail();
}

void SessionsView::showDetail() {
  State& st = *state_;
  // Any selection change replaces the pane, so unsaved edits in the old one are dropped.
  if (SessionDetailPane* old = st.pane.data()) {
    // The old pane may be the caller (its deletion): it goes once that returns.
    st.pane = nullptr;
    // The session itself stays, so the engine ends on a worker instead of blocking the swap.
    old->disposePlayerInBackground();
    st.detailStack->removeWidget(old);
    old->hide();
    old->deleteLater();
  }
  // With no selection, the hint page shows and no pane is made.
  if (!st.selected) {
    st.detailStack->setCurrentWidget(st.hintPage);
    return;
  }
  const QString id = *st.selected;
  QPointer<SessionsView> self(this);
  auto* pane = new SessionDetailPane(
      st.services, id,
      [self, id] {
        if (self) self->paneDeleted(id);
      },
      st.makeEngine, st.detailHost);
  st.detailStack->addWidget(pane);
  st.detailStack->setCurrentWidget(pane);
  st.pane = pane;
}

void SessionsView::paneDeleted(const QString& sessionId) {
  State& st = *state_;
  // Clears the selection only if the deleted session is still the one shown.
  if (st.selected == sessionId) {
    st.selected.reset();
    syncListSelection();
    showDetail();
  }
  // Reruns the current query so the deleted row leaves the list; the new sequence number drops any
  // older answer.
  search(st.query);
}

const std::vector<SessionRow>& SessionsView::sessions() const { return state_->model->rows(); }
bool SessionsView::listLoaded() const { return state_->loaded; }
const std::optional<QString>& SessionsView::selectedId() const { return state_->selected; }
QLineEdit* SessionsView::searchField() const { return state_->field; }
SessionDetailPane* SessionsView::pane() const { return state_->pane.data(); }

// Only the current pane needs this; replaced panes already released their players in showDetail.
void SessionsView::disposePlayers() {
  if (state_->pane) state_->pane->disposePlayer();
}

void SessionsView::disposePlayersInBackground() {
  if (state_->pane) state_->pane->disposePlayerInBackground();
}

}  // namespace talvoren
