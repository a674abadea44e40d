#include "screens/clients/client_chart.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QThread>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QPushButton>
#include <QStackedLayout>
#include <QStyledItemDelegate>
#include <QTextDocument>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>
#include <functional>
#include <utility>

#include "core/delta_codec.h"
#include "data/prefs/name_reveal.h"
#include "db/async.h"
#include "screens/clients/avatar.h"
#include "screens/clients/chart_icons.h"
#include "screens/clients/chart_overview.h"
#include "screens/clients/chart_sessions.h"
#include "screens/clients/client_dialogs.h"
#include "screens/clients/rich_text_editor.h"
#include "screens/clients/tile_text.h"
#include "screens/export/export_dialog.h"
#include "screens/genogram/genogram_view.h"
#include "texts/app_strings.h"
#include "theme/theme.h"
#include "widgets/confirm_delete.h"
#include "widgets/divider.h"
#include "widgets/elided_label.h"
#include "widgets/list_tile_delegate.h"
#include "widgets/list_views.h"
#include "widgets/pane_width.h"
#include "widgets/snack_bar.h"
#include "widgets/spinner.h"
#include "widgets/status_badge.h"
#include "widgets/themed_label.h"

namespace talvoren {

namespace {

constexpr int kSectionLabelLines = 2;
constexpr int kHeaderAvatarRadius = 20;
constexpr int kHeaderIcon = 20;
// The room the header keeps for the name before its actions drop their
// labels: a short or masked name whole, a long one cut.
constexpr int kHeaderNameRoom = 120;

// Calls `resized` after each resize of the widget it watches.
class ResizeWatch : public QObject {
 public:
  ResizeWatch(QObject* watched, std::function<void()> resized) : QObject(watched), resized_(std::move(resized)) {
    watched->installEventFilter(this);
  }

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Resize) resized_();
    return false;
  }

 private:
  std::function<void()> resized_;
};

// The section list's entries: the label in at most two lines, the current
// one highlighted.
class SectionDelegate : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;

  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    const QFont font = AppTheme::instance().font(TextRole::listTitle);
    const int lines = static_cast<int>(
        wrappedLines(index.data().toString(), font, textWidth(option), kSectionLabelLines).size());
    const int content = std::max(1, lines) * QFontMetrics(font).lineSpacing();
    return {option.rect.width(), std::max(metrics::kListTileMinHeight, content + 2 * metrics::kListTileMinPaddingV)};
  }

  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    const AppTheme& app = AppTheme::instance();
    const Theme& theme = app.theme();
    painter->save();
    paintTileBackground(*painter, option, option.rect);
    const QFont font = app.font(TextRole::listTitle);
    const QStringList lines = wrappedLines(index.data().toString(), font, textWidth(option), kSectionLabelLines);
    const int spacing = QFontMetrics(font).lineSpacing();
    int top = option.rect.top() + (option.rect.height() - static_cast<int>(lines.size()) * spacing) / 2;
    painter->setFont(font);
    painter->setPen((option.state & QStyle::State_Selected) ? theme.scheme.onPrimaryContainer
                                                            : app.color(TextRole::listTitle));
    for (const QString& line : lines) {
      painter->drawText(QRect(option.rect.left() + 16, top, textWidth(option), spacing),
                        Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, line);
      top += spacing;
    }
    paintTileFocus(*painter, option, option.rect);
    painter->restore();
  }

 private:
  static int textWidth(const QStyleOptionViewItem& option) { return std::max(1, option.rect.width() - 32); }
};

// A stored section up to this long is read on the window's thread when it
// is first shown (a few milliseconds); a longer one is read on a worker while
// the section shows that it is being read.
constexpr qsizetype kReadHereChars = 32 * 1024;
// How long Save encodes sections on the window's thread before it lets the
// window draw a frame and goes on.
constexpr int kEncodeSliceMs = 4;

// A section read on a worker: its document, already living on the window's
// thread. A document nobody takes is freed on its own thread.
struct ReadSection {
  struct Later {
    void operator()(QTextDocument* doc) const { doc->deleteLater(); }
  };
  std::unique_ptr<QTextDocument, Later> doc;
};

std::shared_ptr<ReadSection> readSection(const std::optional<QString>& column, const QFont& font, qreal bodyPx,
                                         QThread* home) {
  auto read = std::make_shared<ReadSection>();
  auto* doc = new QTextDocument;
  // No layout until the editor gives the document its width: laid out here
  // at no width, it would only be laid out again there.
  doc->setPageSize(QSizeF(0, 0));
  doc->setDefaultFont(font);
  DeltaCodec::load(*doc, column, bodyPx);
  doc->moveToThread(home);
  read->doc.reset(doc);
  return read;
}

// The page of a section whose stored text is being read: its title and a
// spinner, where the editor will be.
QWidget* readingPage(const QString& title, QWidget* parent) {
  auto* page = new QWidget(parent);
  page->setObjectName(QStringLiteral("richTextReading"));
  auto* column = new QVBoxLayout(page);
  column->setContentsMargins(24, 20, 24, 20);
  column->setSpacing(10);
  auto* label = new ThemedLabel(title, TextRole::labelLarge, page);
  label->setObjectName(QStringLiteral("sectionTitle"));
  column->addWidget(label);
  column->addWidget(new Spinner(page), 0, Qt::AlignLeft);
  column->addStretch(1);
  return page;
}

QString joinedTags(const ClientRow& row) { return parseTags(row.tagsJson).join(QStringLiteral(", ")); }

QStringList tagsFrom(const QString& text) {
  QStringList tags;
  for (const QString& piece : text.split(u','))
    if (const QString t = piece.trimmed(); !t.isEmpty()) tags << t;
  return tags;
}

QToolButton* headerTool(const char* name, QWidget* parent) {
  auto* button = new QToolButton(parent);
  button->setObjectName(QString::fromLatin1(name));
  button->setAutoRaise(true);
  return button;
}

}  // namespace

struct ClientChart::State {
  std::shared_ptr<ClientsServices> services;
  ClientRow client;   // the newest row the list gave
  ClientRow initial;  // the row at the start: what the sections were read from
  std::function<void()> onClientChanged;
  std::function<void(const QString&)> onOpenSession;
  std::function<void()> onDeleted;
  std::function<QDateTime()> now = [] { return QDateTime::currentDateTime(); };

  int section = -1;
  bool dirty = false;
  quint64 edits = 0;  // raised by every edit; a Save clears the flag only for what it took
  bool saving = false;
  bool saveAgain = false;
  QString status;
  QString realName;
  std::optional<QDateTime> nextAppt;
  std::array<std::unique_ptr<QTextDocument>, kSectionCount> docs{};
  // Per rich-text section: a read on a worker under way; the page shown
  // meanwhile; the edits made to its document; store() of the document as
  // a Save encoded it, at a count of edits.
  std::array<bool, kSectionCount> reading{};
  std::array<QPointer<QWidget>, kSectionCount> readingPages{};
  std::array<quint64, kSectionCount> docEdits{};
  std::array<std::optional<std::pair<quint64, QString>>, kSectionCount> encoded{};
  // The Save whose sections are being encoded, a few at a time.
  struct Collecting {
    ChartSave payload;
    quint64 taken = 0;
    int next = PersonalInfo;  // the section being encoded
    std::unique_ptr<DeltaEncoder> encoder;
    quint64 encoderEdits = 0;  // the section's edits when its encoder started
  };
  std::unique_ptr<Collecting> collecting;
  bool quiet = false;  // the chart's own format changes (a new text scale) are no edits
  qreal bodyPx = 0;

  Avatar* avatar = nullptr;
  QWidget* header = nullptr;
  QHBoxLayout* nameRow = nullptr;
  ElidedLabel* name = nullptr;
  QToolButton* reveal = nullptr;
  QToolButton* renameButton = nullptr;
  StatusBadge* badge = nullptr;
  ElidedLabel* detail = nullptr;
  QPushButton* exportButton = nullptr;
  QPushButton* deleteButton = nullptr;
  QPushButton* saveButton = nullptr;
  QListWidget* sections = nullptr;
  QStackedLayout* stack = nullptr;
  ChartOverview* overview = nullptr;
  std::array<RichTextSection*, kSectionCount> richPages{};
  // The genogram or sessions page: made each time its section is shown.
  QPointer<QWidget> transient;
  QPointer<GenogramView> genogram;
  QPointer<ChartSessions> sessions;
  bool syncingList = false;
};

QString ClientChart::sectionLabel(int section) {
  switch (section) {
    case Overview:
      return S::chartOverview();
    case PersonalInfo:
      return S::chartPersonalInfo();
    case Family:
      return S::chartFamily();
    case Social:
      return S::chartSocial();
    case Development:
      return S::chartDevelopment();
    case Impression:
      return S::chartImpression();
    case Intake:
      return S::chartIntake();
    case Plan:
      return S::chartPlan();
    case Genogram:
      return S::chartGenogram();
    case Sessions:
      return S::chartSessions();
  }
  return {};
}

QString ClientChart::sectionTitle(int section) { return section == Plan ? S::cPlan() : sectionLabel(section); }

ClientChart::ClientChart(Args args, QWidget* parent) : QWidget(parent), state_(std::make_unique<State>()) {
  setObjectName(QStringLiteral("clientChart"));
  State& st = *state_;
  st.services = std::move(args.services);
  st.client = args.client;
  st.initial = std::move(args.client);
  st.onClientChanged = std::move(args.onClientChanged);
  st.onOpenSession = std::move(args.onOpenSession);
  st.onDeleted = std::move(args.onDeleted);
  st.status = st.client.status;
  st.realName = st.client.realName;
  st.nextAppt = st.client.nextAppointmentAt;
  st.bodyPx = RichTextEditor::bodyPixelSize();
  buildUi();
  refreshHeader();
  refreshLook();
  refreshSaveButton();
  connect(&AppTheme::instance(), &AppTheme::changed, this, [this] {
    refreshLook();
    applyBodySize();
  });
  connect(&NameReveal::instance(), &Preference::changed, this, &ClientChart::refreshHeader);
  int first = args.initialSection.value_or(Overview);
  if (first < 0 || first >= kSectionCount) first = Overview;
  showSection(first);
}

ClientChart::~ClientChart() {
  flushPendingSave();
  // The editors go before the documents they show.
  State& st = *state_;
  for (QWidget* child : findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) delete child;
  st.docs = {};
}

// --- building -----------------------------------------------------------------

void ClientChart::buildUi() {
  State& st = *state_;
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(0);
  outer->addWidget(buildHeader());
  outer->addWidget(new Divider(Qt::Horizontal, this));
  auto* body = new QHBoxLayout;
  body->setContentsMargins(0, 0, 0, 0);
  body->setSpacing(0);
  outer->addLayout(body, 1);

  st.sections = new ListWidget(this);
  st.sections->setObjectName(QStringLiteral("chartSections"));
  st.sections->setItemDelegate(new SectionDelegate(st.sections));
  st.sections->setFrameShape(QFrame::NoFrame);
  st.sections->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  st.sections->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  st.sections->setSelectionMode(QAbstractItemView::SingleSelection);
  st.sections->setMouseTracking(true);
  st.sections->setResizeMode(QListView::Adjust);
  // A row's height depends on the list's width (its label wraps): the list
  // measures its rows again after a change of width only when it wraps.
  st.sections->setWordWrap(true);
  for (int i = 0; i < kSectionCount; ++i) st.sections->addItem(sectionLabel(i));
  connect(st.sections, &QListWidget::currentRowChanged, this, [this](int row) {
    if (state_->syncingList || row < 0) return;
    showSection(row);
  });
  body->addWidget(st.sections);
  body->addWidget(new Divider(Qt::Vertical, this));
  // The section list narrows before the section does.
  PaneWidth::attach(st.sections, this, {kSectionListWidth, kSectionListLeastWidth, kSectionKeepWidth});

  auto* host = new QWidget(this);
  host->setObjectName(QStringLiteral("chartContent"));
  st.stack = new QStackedLayout(host);
  body->addWidget(host, 1);

  const QString chief = st.client.chiefComplaint.value_or(QString());
  st.overview = new ChartOverview(st.status, st.nextAppt, chief, joinedTags(st.client), host);
  connect(st.overview, &ChartOverview::statusChosen, this, &ClientChart::chooseStatus);
  connect(st.overview, &ChartOverview::pickDateClicked, this, &ClientChart::pickAppointment);
  connect(st.overview, &ChartOverview::clearDateClicked, this, [this] { setAppointment(std::nullopt); });
  connect(st.overview, &ChartOverview::textEdited, this, &ClientChart::markChanged);
  st.stack->addWidget(st.overview);
}

QWidget* ClientChart::buildHeader() {
  State& st = *state_;
  auto* header = new QWidget(this);
  header->setObjectName(QStringLiteral("chartHeader"));
  auto* row = new QHBoxLayout(header);
  row->setContentsMargins(24, 16, 24, 16);
  row->setSpacing(12);
  st.avatar = new Avatar(kHeaderAvatarRadius, header);
  row->addWidget(st.avatar);

  auto* texts = new QVBoxLayout;
  texts->setSpacing(2);
  auto* nameRow = new QHBoxLayout;
  nameRow->setSpacing(4);
  st.header = header;
  st.nameRow = nameRow;
  st.name = new ElidedLabel(header);
  st.name->setObjectName(QStringLiteral("clientName"));
  AppTheme::setTextStyle(st.name, TextRole::titleLarge);
  st.reveal = headerTool("revealName", header);
  // A switch: a screen reader reads its state (Orca reads no new name of
  // a control of this toolkit), under one name.
  st.reveal->setCheckable(true);
  connect(st.reveal, &QToolButton::clicked, this, [] { NameReveal::instance().toggle(); });
  st.renameButton = headerTool("renameClient", header);
  st.renameButton->setToolTip(S::editName());
  st.renameButton->setAccessibleName(S::editName());
  connect(st.renameButton, &QToolButton::clicked, this, &ClientChart::rename);
  st.badge = new StatusBadge(st.status, header);
  st.badge->setObjectName(QStringLiteral("chartStatus"));
  nameRow->addWidget(st.name);
  nameRow->addWidget(st.reveal);
  nameRow->addWidget(st.renameButton);
  nameRow->addSpacing(6);
  nameRow->addWidget(st.badge, 0, Qt::AlignVCenter);
  nameRow->addStretch(1);
  texts->addLayout(nameRow);
  st.detail = new ElidedLabel(header);
  st.detail->setObjectName(QStringLiteral("clientDetail"));
  AppTheme::setTextStyle(st.detail, TextRole::bodySmall);
  texts->addWidget(st.detail);
  row->addLayout(texts, 1);

  st.exportButton = new QPushButton(S::exportReport(), header);
  st.exportButton->setObjectName(QStringLiteral("exportReport"));
  st.exportButton->setEnabled(st.services && st.services->dao);
  connect(st.exportButton, &QPushButton::clicked, this, &ClientChart::openExport);
  st.deleteButton = new QPushButton(S::deleteClientAction(), header);
  st.deleteButton->setObjectName(QStringLiteral("deleteClient"));
  AppTheme::setButtonKind(st.deleteButton, ButtonKind::text);
  connect(st.deleteButton, &QPushButton::clicked, this, &ClientChart::requestDelete);
  st.saveButton = new QPushButton(S::saveAction(), header);
  st.saveButton->setObjectName(QStringLiteral("saveChart"));
  AppTheme::setButtonKind(st.saveButton, ButtonKind::filled);
  connect(st.saveButton, &QPushButton::clicked, this, &ClientChart::save);
  row->addWidget(st.exportButton);
  row->addWidget(st.deleteButton);
  row->addWidget(st.saveButton);
  new ResizeWatch(header, [this] { fitHeaderActions(); });
  return header;
}

void ClientChart::fitHeaderActions() {
  State& st = *state_;
  if (!st.header) return;
  const std::pair<QPushButton*, QString> actions[] = {
      {st.exportButton, S::exportReport()}, {st.deleteButton, S::deleteClientAction()}, {st.saveButton, S::saveAction()}};
  auto* row = static_cast<QHBoxLayout*>(st.header->layout());
  int labelled = 0;
  for (const auto& [button, text] : actions) {
    button->setText(text);
    labelled += button->sizeHint().width() + row->spacing();
  }
  const int nameHint = st.name->sizeHint().width();
  const int nameRoom = std::min(nameHint, static_cast<int>(std::lround(kHeaderNameRoom * AppTheme::instance().scale())));
  const QMargins margins = row->contentsMargins();
  const int needed = margins.left() + margins.right() + st.avatar->sizeHint().width() + row->spacing() +
                     st.nameRow->sizeHint().width() - nameHint + nameRoom + labelled;
  // Too narrow for the name and the labelled actions: the actions show only
  // their icons and say what they do in their tool tips.
  const bool iconsOnly = st.header->width() < needed;
  for (const auto& [button, text] : actions) {
    if (iconsOnly) button->setText(QString());
    button->setToolTip(iconsOnly ? text : QString());
    // Named the same with or without the label shown.
    button->setAccessibleName(text);
  }
}

void ClientChart::refreshHeader() {
  State& st = *state_;
  const bool revealed = NameReveal::instance().revealed();
  st.avatar->setLetter(nameInitial(st.realName));
  st.name->setFullText(displayName(st.realName, revealed));
  if (GenogramView* view = st.genogram.data()) view->setClientName(displayName(st.realName, revealed));
  st.reveal->setToolTip(revealed ? S::hideFullName() : S::showFullName());
  st.reveal->setAccessibleName(S::showFullName());
  st.reveal->setChecked(revealed);
  st.reveal->setProperty("crossed", revealed);
  st.badge->setStatus(st.status);
  QStringList detail;
  if (st.client.counselingType && !st.client.counselingType->isEmpty()) detail << *st.client.counselingType;
  detail << S::cTotalSessions() + u' ' + QString::number(st.client.sessionCount);
  st.detail->setFullText(detail.join(QStringLiteral(" · ")));
  refreshLook();
}

void ClientChart::refreshLook() {
  State& st = *state_;
  const AppTheme& app = AppTheme::instance();
  const Theme& theme = app.theme();
  const int icon = static_cast<int>(std::lround(kHeaderIcon * app.scale()));
  const bool revealed = NameReveal::instance().revealed();
  st.reveal->setIcon(chartIcon(revealed ? ChartIcon::eyeOff : ChartIcon::eye, theme.colors.secondaryInk, icon));
  st.reveal->setIconSize(QSize(icon, icon));
  st.renameButton->setIcon(chartIcon(ChartIcon::edit, theme.colors.secondaryInk, icon));
  st.renameButton->setIconSize(QSize(icon, icon));
  const int small = static_cast<int>(std::lround(18 * app.scale()));
  st.exportButton->setIcon(chartIcon(ChartIcon::share, theme.colors.ink, small));
  st.exportButton->setIconSize(QSize(small, small));
  st.deleteButton->setIcon(chartIcon(ChartIcon::bin, theme.scheme.error, small));
  st.deleteButton->setIconSize(QSize(small, small));
  st.deleteButton->setStyleSheet(QStringLiteral("QPushButton { color: %1; }").arg(theme.scheme.error.name()));
  st.saveButton->setIcon(chartIcon(ChartIcon::save, theme.scheme.onSecondary, small));
  st.saveButton->setIconSize(QSize(small, small));
  fitHeaderActions();
  st.sections->doItemsLayout();
  st.sections->viewport()->update();
}

void ClientChart::refreshSaveButton() { state_->saveButton->setEnabled(state_->dirty); }

void ClientChart::applyBodySize() {
  State& st = *state_;
  const qreal body = RichTextEditor::bodyPixelSize();
  if (body == st.bodyPx) return;
  st.bodyPx = body;
  const QFont font = AppTheme::instance().font(TextRole::bodyLarge);
  st.quiet = true;
  for (auto& doc : st.docs) {
    if (!doc) continue;
    doc->setDefaultFont(font);
    DeltaCodec::applyBodyPixelSize(*doc, body);
  }
  st.quiet = false;
  // The sizes are stored by name, but nothing encoded before stands for
  // formats that have changed since.
  st.encoded = {};
  if (st.collecting) st.collecting->encoder.reset();
}

// --- state --------------------------------------------------------------------

QString ClientChart::clientId() const { return state_->client.id; }
const ClientRow& ClientChart::client() const { return state_->client; }

void ClientChart::setClient(const ClientRow& row) {
  // The header's type and count follow the list; the edited fields stay.
  state_->client = row;
  refreshHeader();
}

int ClientChart::section() const { return state_->section; }
bool ClientChart::isDirty() const { return state_->dirty; }
bool ClientChart::isSaving() const { return state_->saving; }
const QString& ClientChart::status() const { return state_->status; }
const std::optional<QDateTime>& ClientChart::nextAppointment() const { return state_->nextAppt; }
const QString& ClientChart::realName() const { return state_->realName; }
void ClientChart::setClock(std::function<QDateTime()> now) { state_->now = std::move(now); }

void ClientChart::markChanged() {
  State& st = *state_;
  ++st.edits;
  st.dirty = true;
  refreshSaveButton();
}

QTextDocument* ClientChart::document(int section) {
  State& st = *state_;
  if (!isRichText(section)) return nullptr;
  if (!st.docs[static_cast<std::size_t>(section)]) {
    auto doc = std::make_unique<QTextDocument>();
    doc->setDefaultFont(AppTheme::instance().font(TextRole::bodyLarge));
    DeltaCodec::load(*doc, sectionColumn(st.initial, section), st.bodyPx);
    adoptDocument(section, std::move(doc));
  }
  return st.docs[static_cast<std::size_t>(section)].get();
}

void ClientChart::adoptDocument(int section, std::unique_ptr<QTextDocument> doc) {
  State& st = *state_;
  const auto i = static_cast<std::size_t>(section);
  // A read still under way on a worker is no longer wanted: this document is
  // the one the user edits, and the read's answer is dropped.
  st.reading[i] = false;
  st.docs[i] = std::move(doc);
  connect(st.docs[i].get(), &QTextDocument::contentsChange, this, [this, i](int, int removed, int added) {
    State& s = *state_;
    if (s.quiet || (removed <= 0 && added <= 0)) return;
    ++s.docEdits[i];
    markChanged();
  });
  // A section waiting for its text shows it now.
  if (st.readingPages[i]) richPage(section);
}

bool ClientChart::isReading(int section) const {
  return isRichText(section) && state_->reading[static_cast<std::size_t>(section)];
}

void ClientChart::startReading(int section) {
  State& st = *state_;
  const auto i = static_cast<std::size_t>(section);
  if (st.reading[i] || st.docs[i]) return;
  st.reading[i] = true;
  const qreal bodyPx = st.bodyPx;
  runAsync(
      this,
      [column = sectionColumn(st.initial, section), font = AppTheme::instance().font(TextRole::bodyLarge), bodyPx,
       home = thread()] { return readSection(column, font, bodyPx, home); },
      [this, section, bodyPx](std::shared_ptr<ReadSection> read) {
        State& s = *state_;
        const auto k = static_cast<std::size_t>(section);
        // Read on this thread meanwhile: that document may hold edits.
        if (!s.reading[k] || s.docs[k]) return;
        std::unique_ptr<QTextDocument> doc(read->doc.release());
        if (bodyPx != s.bodyPx) {
          // The text scale changed while it was read.
          doc->setDefaultFont(AppTheme::instance().font(TextRole::bodyLarge));
          DeltaCodec::applyBodyPixelSize(*doc, s.bodyPx);
        }
        adoptDocument(section, std::move(doc));
        if (s.collecting) collectSections();
      },
      [this, section](std::exception_ptr) {
        State& s = *state_;
        const auto k = static_cast<std::size_t>(section);
        if (!s.reading[k]) return;
        s.reading[k] = false;
        // Read here instead when the section is waiting for it.
        if (s.readingPages[k]) document(section);
        if (s.collecting) collectSections();
      });
}

bool ClientChart::documentRead(int section) const {
  return isRichText(section) && state_->docs[static_cast<std::size_t>(section)] != nullptr;
}

void ClientChart::chooseStatus(const QString& status) {
  State& st = *state_;
  st.status = status;
  st.overview->setStatus(status);
  st.badge->setStatus(status);
  markChanged();
}

void ClientChart::setAppointment(const std::optional<QDateTime>& appointment) {
  State& st = *state_;
  st.nextAppt = appointment;
  st.overview->setAppointment(appointment);
  markChanged();
}

void ClientChart::pickAppointment() {
  QPointer<ClientChart> self(this);
  openAppointmentPicker(this, state_->nextAppt, state_->now(), [self](std::optional<QDateTime> picked) {
    // Dismissing the picker changes nothing.
    if (self && picked) self->setAppointment(picked);
  });
}

// --- sections -----------------------------------------------------------------

void ClientChart::showSection(int section) {
  State& st = *state_;
  if (section < 0 || section >= kSectionCount) return;
  if (section == st.section) return;
  leaveSection();
  st.section = section;
  QWidget* page = nullptr;
  if (section == Overview) {
    page = st.overview;
  } else if (isRichText(section)) {
    page = richPage(section);
  } else {
    page = makePage(section);
    st.transient = page;
    st.stack->addWidget(page);
  }
  st.stack->setCurrentWidget(page);
  st.syncingList = true;
  st.sections->setCurrentRow(section);
  st.syncingList = false;
  emit sectionShown(section);
}

QWidget* ClientChart::richPage(int section) {
  State& st = *state_;
  const auto i = static_cast<std::size_t>(section);
  if (st.richPages[i]) return st.richPages[i];
  if (!st.docs[i]) {
    const std::optional<QString>& column = sectionColumn(st.initial, section);
    if (column && column->size() > kReadHereChars) {
      startReading(section);
      if (!st.readingPages[i]) {
        st.readingPages[i] = readingPage(sectionTitle(section), st.stack->parentWidget());
        st.stack->addWidget(st.readingPages[i]);
      }
      return st.readingPages[i];
    }
  }
  QTextDocument* doc = document(section);
  if (st.richPages[i]) return st.richPages[i];  // made as the document was taken in
  // Attaching an editor announces the whole document as changed: no edit.
  st.quiet = true;
  auto* rich = new RichTextSection(sectionTitle(section), doc, st.stack->parentWidget());
  st.quiet = false;
  st.richPages[i] = rich;
  st.stack->addWidget(rich);
  if (QWidget* waiting = st.readingPages[i].data()) {
    st.readingPages[i] = nullptr;
    // Made in this turn, shown in the next: together they would hold the
    // window for more than a frame.
    QTimer::singleShot(1, Qt::PreciseTimer, this, [this, rich, page = QPointer<QWidget>(waiting)] {
      if (!page) return;
      if (state_->stack->currentWidget() == page) state_->stack->setCurrentWidget(rich);
      state_->stack->removeWidget(page);
      page->hide();
      page->deleteLater();
    });
  }
  return rich;
}

void ClientChart::leaveSection() {
  State& st = *state_;
  flushPendingSave();
  if (QWidget* old = st.transient.data()) {
    st.transient = nullptr;
    st.stack->removeWidget(old);
    old->hide();
    old->deleteLater();
  }
}

QWidget* ClientChart::makePage(int section) {
  State& st = *state_;
  if (section == Genogram) {
    GenogramView* view = makeGenogramView();
    st.genogram = view;
    return view;
  }
  QPointer<ClientChart> self(this);
  auto* page = new ChartSessions(st.services, st.client.id, [self](const QString& sessionId) {
    if (!self) return;
    const auto open = self->state_->onOpenSession;
    if (open) open(sessionId);
  });
  st.sessions = page;
  return page;
}

GenogramView* ClientChart::makeGenogramView() {
  State& st = *state_;
  const QString id = st.client.id;
  GenogramView::Options options;
  options.clientName = displayName(st.realName, NameReveal::instance().revealed());
  // A save handed over since the list was last read is newer than the row.
  const std::optional<QString> handed = st.services->genogramTexts->newest(id);
  options.genogramJson = handed ? handed : st.client.genogramJson;
  auto editor = std::make_shared<QPointer<GenogramView>>();
  // Bound to this chart's workspace: the write is made there even when the
  // window has moved on, and answers the editor only while it exists.
  options.onSave = [services = st.services, id, editor, changed = st.onClientChanged](
                       const QString& json, std::function<void(bool)> done) {
    services->genogramTexts->handed(id, json);
    auto answer = [editor, done](bool ok) {
      if (*editor && done) done(ok);
    };
    ClientFieldUpdate fields;
    fields.genogramJson = json;
    try {
      services->updateClient(
          qApp, id, fields,
          [answer, changed] {
            answer(true);
            if (changed) changed();
          },
          [answer](std::exception_ptr) { answer(false); });
    } catch (...) {
      QTimer::singleShot(0, qApp, [answer] { answer(false); });
    }
  };
  if (st.services->pickSaveLocation) options.pickSaveLocation = st.services->pickSaveLocation;
  if (st.services->nowMicros) options.nowMicros = st.services->nowMicros;
  options.saveDelayMs = st.services->genogramSaveDelayMs;
  auto* view = new GenogramView(std::move(options));
  view->setObjectName(QStringLiteral("geno_") + id);
  *editor = view;
  return view;
}

void ClientChart::flushPendingSave() {
  if (GenogramView* view = state_->genogram.data()) view->flushPendingSave();
  // A pressed Save still being collected is sent now: the chart may not
  // live to run its next slice.
  if (state_->collecting) collectSections(true);
}

// --- writes -------------------------------------------------------------------

void ClientChart::collectFields(ClientFieldUpdate& f) const {
  const State& st = *state_;
  f.status = st.status;
  f.chiefComplaint = st.overview->chiefField()->text().trimmed();
  f.tagsJson = encodeTags(tagsFrom(st.overview->tagsField()->text()));
  f.nextAppointmentAt = st.nextAppt;
  f.clearNextAppt = !st.nextAppt.has_value();
}

const QString* ClientChart::encodedSection(int section) const {
  const State& st = *state_;
  const auto i = static_cast<std::size_t>(section);
  const auto& cached = st.encoded[i];
  return cached && cached->first == st.docEdits[i] ? &cached->second : nullptr;
}

void ClientChart::save() {
  State& st = *state_;
  if (st.saving) {
    // One write at a time; this one follows with the values of its own time.
    st.saveAgain = true;
    return;
  }
  if (!st.dirty) return;
  st.saving = true;
  st.collecting = std::make_unique<State::Collecting>();
  st.collecting->taken = st.edits;
  collectFields(st.collecting->payload.fields);
  collectSections();
}

// Encodes the sections for the Save being collected, for a few milliseconds
// at a time: a long section's encoding would hold the window for a frame or
// more. An edit between two slices starts that section's encoding again, so
// each section is stored as it stood at one moment after the press; the edit
// keeps the chart changed, and the next Save stores the rest. `atOnce`
// collects the rest without pausing.
void ClientChart::collectSections(bool atOnce) {
  State& st = *state_;
  if (!st.collecting) return;
  State::Collecting& c = *st.collecting;
  const QDeadlineTimer deadline = atOnce ? QDeadlineTimer(QDeadlineTimer::Forever) : QDeadlineTimer(kEncodeSliceMs);
  // On a timer, not as a posted call: a chain of posted calls keeps the
  // window's own timers (animations, the caret) from running until it ends.
  auto later = [this] { QTimer::singleShot(1, Qt::PreciseTimer, this, [this] { collectSections(); }); };
  while (c.next <= Plan) {
    const int s = c.next;
    const auto i = static_cast<std::size_t>(s);
    // The read's answer goes on from here. At once, the section still being
    // read is written back as it was read: nobody can have changed it yet.
    if (st.reading[i] && !atOnce) return;
    std::optional<QString>& field = sectionField(c.payload.fields, s);
    if (!documentRead(s)) {
      c.payload.unopened.emplace_back(s, sectionColumn(st.initial, s));
    } else if (const QString* cached = encodedSection(s)) {
      field = *cached;
    } else {
      if (!c.encoder || c.encoderEdits != st.docEdits[i]) {
        c.encoder = std::make_unique<DeltaEncoder>(*st.docs[i]);
        c.encoderEdits = st.docEdits[i];
      }
      if (!c.encoder->step(deadline)) return later();
      field = c.encoder->result();
      // The next Save of a section left alone meanwhile costs nothing.
      st.encoded[i] = std::make_pair(c.encoderEdits, *field);
      c.encoder.reset();
    }
    ++c.next;
    if (c.next <= Plan && deadline.hasExpired()) return later();
  }
  const std::unique_ptr<State::Collecting> done = std::move(st.collecting);
  send(done->payload, done->taken);
}

void ClientChart::send(const ChartSave& payload, quint64 taken) {
  State& st = *state_;
  QPointer<ClientChart> self(this);
  auto finished = [self](bool ok) {
    if (!self) return;
    State& s = *self->state_;
    s.saving = false;
    const bool again = std::exchange(s.saveAgain, false);
    self->refreshSaveButton();
    emit self->saveFinished(ok);
    // A press made while this one ran is the user's own Save: made even
    // when this one failed.
    if (again && s.dirty) self->save();
  };
  try {
    st.services->saveChart(
        this, st.client.id, payload,
        [self, taken, finished] {
          if (!self) return;
          State& s = *self->state_;
          // Only what this Save took is stored: a later edit keeps the chart changed.
          if (s.edits == taken) s.dirty = false;
          self->snack(S::saved());
          if (s.onClientChanged) s.onClientChanged();
          finished(true);
        },
        [self, finished](std::exception_ptr error) {
          if (!self) return;
          self->snack(S::saveFailed() + u'\n' + exceptionText(error));
          finished(false);
        });
  } catch (...) {
    snack(S::saveFailed() + u'\n' + exceptionText(std::current_exception()));
    finished(false);
  }
}

void ClientChart::rename() {
  QPointer<ClientChart> self(this);
  openRenameDialog(this, state_->realName, [self](bool confirmed, QString typed) {
    if (!self || !confirmed) return;
    const QString name = typed.trimmed();
    State& st = *self->state_;
    if (name.isEmpty() || name == st.realName) return;
    ClientFieldUpdate fields;
    fields.realName = name;
    try {
      st.services->updateClient(
          self, st.client.id, fields,
          [self, name] {
            if (!self) return;
            self->state_->realName = name;
            self->refreshHeader();
            if (self->state_->onClientChanged) self->state_->onClientChanged();
          },
          [](std::exception_ptr) {});
    } catch (...) {
    }
  });
}

void ClientChart::requestDelete() {
  QPointer<ClientChart> self(this);
  confirmDeleteTwice(this, S::deleteClientMessage(static_cast<int>(state_->client.sessionCount)),
                     S::deleteFirstTitle(), [self](bool confirmed) {
                       if (!self || !confirmed) return;
                       State& st = *self->state_;
                       try {
                         st.services->deleteClient(
                             self, st.client.id,
                             [self] {
                               if (!self) return;
                               self->snack(S::deletedToast());
                               const auto deleted = self->state_->onDeleted;
                               if (deleted) deleted();
                             },
                             [](std::exception_ptr) {});
                       } catch (...) {
                       }
                     });
}

void ClientChart::openExport() {
  State& st = *state_;
  if (!st.services || !st.services->dao) return;
  // The dialog does not report back: it saves and tells the window's snack
  // bar by itself, also after the chart has gone.
  ExportDialog::Args args;
  args.dao = st.services->dao;
  args.clientId = st.client.id;
  args.pickSaveLocation = st.services->pickSaveLocation;
  args.renderGenogram = st.services->renderGenogram;
  args.observeWork = st.services->observeWork;
  auto* dialog = new ExportDialog(this, std::move(args));
  dialog->open();
}

void ClientChart::snack(const QString& text) {
  if (SnackBarHost* host = SnackBarHost::of(this)) host->show(text);
}

// --- accessors ----------------------------------------------------------------

ChartOverview* ClientChart::overview() const { return state_->overview; }
RichTextSection* ClientChart::richTextSection(int section) const {
  return isRichText(section) ? state_->richPages[static_cast<std::size_t>(section)] : nullptr;
}
GenogramView* ClientChart::genogramView() const { return state_->genogram.data(); }
ChartSessions* ClientChart::sessionsPage() const { return state_->sessions.data(); }
QListWidget* ClientChart::sectionList() const { return state_->sections; }
QPushButton* ClientChart::saveButton() const { return state_->saveButton; }
QPushButton* ClientChart::deleteButton() const { return state_->deleteButton; }
QPushButton* ClientChart::exportButton() const { return state_->exportButton; }
QToolButton* ClientChart::revealButton() const { return state_->reveal; }
QToolButton* ClientChart::renameButton() const { return state_->renameButton; }
QLabel* ClientChart::nameLabel() const { return state_->name; }
QLabel* ClientChart::detailLabel() const { return state_->detail; }

}  // namespace talvoren
