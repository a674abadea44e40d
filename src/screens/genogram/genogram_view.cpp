/*
 * Builds the genogram editor: a tool row, a hint line and a scrolling canvas over an in-memory
 * document, plus its autosave and its exports. Every edit, from the buttons, the canvas or a
 * dialog, changes State::data, redraws the canvas and calls markChanged, which sets dirty and
 * restarts the single-shot timer. When the timer fires, startSave encodes the document and
 * launchSave hands it to onSave, counting it in inFlight. saveAnswered either resets the retry
 * pause or schedules a longer one, and starts a save that was held back once nothing is in flight.
 * Callbacks from dialogs and saves check a QPointer and the shared alive flag before they touch
 * any state.
 */
#include "screens/genogram/genogram_view.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

#include "data/genogram/genogram_pdf.h"
#include "data/genogram/genogram_render.h"
#include "db/async.h"
#include "platform/file_io.h"
#include "screens/genogram/genogram_canvas.h"
#include "screens/genogram/genogram_dialogs.h"
#include "screens/genogram/genogram_edits.h"
#include "screens/support/file_dialogs.h"
#include "texts/app_strings.h"
#include "theme/glyphs.h"
#include "theme/theme.h"
#include "widgets/accessible.h"
#include "widgets/divider.h"
#include "widgets/flow_layout.h"
#include "widgets/scrim_dialog.h"
#include "widgets/snack_bar.h"
#include "widgets/themed_label.h"

namespace talvoren {

namespace {

// Icon side in pixels for every tool button and the connect chip.
constexpr int kToolIconSize = 18;
constexpr int kStatusIconSize = 16;
// Status text size before the theme scale: at scale 1.5 it becomes lround(12 * 1.5) = 18 px, and
// it never goes below 1 px.
constexpr int kStatusTextPx = 12;

// Runs a slot body so that no exception leaves it: the editor reports no
// failure, so a failing step is dropped here rather than in the event loop.
template <class F>
void quietly(F&& f) {
  try {
    f();
  } catch (...) {
  }
}

// The scroll area of the canvas; it tells the editor when its visible area
// changes, since the canvas is never smaller than that area.
class CanvasScrollArea : public QScrollArea {
 public:
  using QScrollArea::QScrollArea;
  // Set by buildPage to refreshCanvas. It is empty until then, so it is checked before each call.
  std::function<void()> resized;

 protected:
  // The callback runs only after the base class has handled the resize.
  void resizeEvent(QResizeEvent* event) override {
    QScrollArea::resizeEvent(event);
    if (resized) resized();
  }
};

// The colour of the hint and the save status: onSurfaceVariant when the scheme defines it,
// onSurface otherwise.
QColor mutedInk() {
  const ColorScheme& scheme = AppTheme::instance().theme().scheme;
  return scheme.onSurfaceVariant.isValid() ? scheme.onSurfaceVariant : scheme.onSurface;
}

}  // namespace

// All mutable editor state behind the pointer. The widgets below belong to their Qt parents; the
// canvas belongs to the scroll area through setWidget.
struct GenogramView::State {
  Options options;
  GenogramData data;
  // The person whose edit dialog was opened last. The canvas highlights it, and it is cleared when
  // that person is removed.
  std::optional<QString> selectedId;
  // on is the connect mode. pending is the first person picked for a relation, waiting for the
  // second.
  GenoConnectState connect;
  // A change exists that no save has taken yet.
  bool dirty = false;
  // Saves handed over and not answered yet; the autosave starts only at 0.
  int inFlight = 0;
  // The slot of the next added person. It starts at the number of decoded people and only grows,
  // so a removal never gives a slot back.
  int addCount = 0;
  // The pause before a failed save is offered again; grows with each failure
  // in a row and starts over after a success.
  int retryDelayMs = 0;
  // True from the start of an export until endExport or a written file; a second export is ignored
  // meanwhile.
  bool exporting = false;
  // The status on screen: "Saving…" or not.
  std::optional<bool> shownSaving;
  // The editor's dialogs cover its window, not the editor: they are closed
  // with it.
  QList<QPointer<ScrimDialog>> dialogs;
  // Cleared first thing in the destructor: answers arriving later are dropped.
  std::shared_ptr<bool> alive = std::make_shared<bool>(true);

  QTimer* timer = nullptr;  // the autosave delay and the retry pause
  QPushButton* male = nullptr;
  QPushButton* female = nullptr;
  QPushButton* other = nullptr;
  QPushButton* connectChip = nullptr;
  QPushButton* relations = nullptr;
  QPushButton* image = nullptr;
  QPushButton* pdf = nullptr;
  QLabel* statusIcon = nullptr;
  QLabel* status = nullptr;
  ThemedLabel* hint = nullptr;
  CanvasScrollArea* scroll = nullptr;
  GenogramCanvas* canvas = nullptr;
};

// Normalises the options before anything uses them. For example, retryFirstMs 0 becomes 1,
// retryMaxMs 500 with a first pause of 2000 becomes 2000, and a negative saveDelayMs becomes 0.
GenogramView::GenogramView(Options options, QWidget* parent) : QWidget(parent), state_(std::make_unique<State>()) {
  State& s = *state_;
  setObjectName(QStringLiteral("genogramView"));
  s.options = std::move(options);
  if (!s.options.nowMicros) s.options.nowMicros = &currentEpochMicros;
  if (!s.options.pickSaveLocation) s.options.pickSaveLocation = &talvoren::pickSaveLocation;
  s.options.saveDelayMs = std::max(0, s.options.saveDelayMs);
  s.options.retryFirstMs = std::max(1, s.options.retryFirstMs);
  s.options.retryMaxMs = std::max(s.options.retryFirstMs, s.options.retryMaxMs);
  // The JSON is decoded only here; later edits work on s.data alone.
  s.data = GenogramData::decode(s.options.genogramJson);
  s.addCount = static_cast<int>(s.data.people.size());

  // One timer serves both the save delay and the retry pause, so starting it for one cancels
  // whatever it was waiting for.
  s.timer = new QTimer(this);
  s.timer->setSingleShot(true);
  connect(s.timer, &QTimer::timeout, this, [this] { quietly([this] { onTimer(); }); });

  // The widgets must exist before the theme handler and the refresh functions touch them.
  buildPage();
  // A theme change redraws the icons in the new colours and forces the status to restyle even
  // though its state did not change.
  connect(&AppTheme::instance(), &AppTheme::changed, this, [this] {
    quietly([this] {
      refreshTools();
      refreshStatus(true);
      refreshCanvas();
    });
  });
}

GenogramView::~GenogramView() {
  State& s = *state_;
  *s.alive = false;
  s.timer->stop();
  // A dirty document is handed over without waiting. A save already in flight is not waited for
  // either.
  if (s.dirty) quietly([this] { handOver(); });
  // Each open dialog is closed with no answer; its callback then finds alive false and does
  // nothing.
  for (const QPointer<ScrimDialog>& dialog : s.dialogs)
    if (dialog) dialog->done(ScrimDialog::kNoAnswer);
  // The canvas reads the document by reference: it goes before the state.
  delete s.scroll;
}

// ---- Page ----

void GenogramView::buildPage() {
  // Stacks, top to bottom: tool row, hint, divider, then the scroll area, which takes all
  // remaining height.
  State& s = *state_;
  auto* page = new QVBoxLayout(this);
  page->setContentsMargins(0, 0, 0, 0);
  page->setSpacing(0);
  page->addWidget(buildToolRow());

  s.hint = new ThemedLabel(QString(), TextRole::bodySmall, this);
  s.hint->setObjectName(QStringLiteral("genoHint"));
  auto* hintBox = new QWidget(this);
  auto* hintLayout = new QVBoxLayout(hintBox);
  hintLayout->setContentsMargins(16, 0, 16, 6);
  hintLayout->addWidget(s.hint);
  page->addWidget(hintBox);
  page->addWidget(new Divider(Qt::Horizontal, this));

  s.scroll = new CanvasScrollArea(this);
  s.scroll->setObjectName(QStringLiteral("genogramScroll"));
  s.scroll->setFrameShape(QFrame::NoFrame);
  // The canvas size comes only from refreshCanvas, through genogramCanvasSize, and never from the
  // scroll area.
  s.scroll->setWidgetResizable(false);
  s.scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  s.scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  // The canvas is the stop in the Tab order; the scroll area follows it.
  s.scroll->setFocusPolicy(Qt::NoFocus);
  s.scroll->viewport()->setAutoFillBackground(true);
  // The drawing area stays white in every theme; theme changes never repaint this palette.
  QPalette white = s.scroll->viewport()->palette();
  white.setColor(QPalette::Window, Qt::white);
  s.scroll->viewport()->setPalette(white);
  s.canvas = new GenogramCanvas(s.data);
  s.scroll->setWidget(s.canvas);
  // A larger or smaller viewport can change the canvas size, so the canvas is resized with it.
  s.scroll->resized = [this] { refreshCanvas(); };
  page->addWidget(s.scroll, 1);

  // The canvas only reports taps, drags and delete requests; the editor applies them to the
  // document.
  connect(s.canvas, &GenogramCanvas::personTapped, this,
          [this](const QString& id) { quietly([&] { tapPerson(id); }); });
  connect(s.canvas, &GenogramCanvas::personDragged, this,
          [this](const QString& id, QPointF delta) { quietly([&] { dragPerson(id, delta); }); });
  connect(s.canvas, &GenogramCanvas::personDeleteRequested, this,
          [this](const QString& id) { quietly([&] { removePerson(id); }); });

  // First paint: chip and hint text, the status ("Saved" for a fresh document), and the canvas
  // size.
  refreshTools();
  refreshStatus();
  refreshCanvas();
}

QWidget* GenogramView::buildToolRow() {
  State& s = *state_;
  auto* row = new QWidget(this);
  row->setObjectName(QStringLiteral("genoToolRow"));
  // One flow for both sides: in a narrow chart the exports and the status
  // wrap below the drawing tools, still on the right, instead of squeezing
  // the tools into a column.
  auto* flow = new FlowLayout(row, 8, 8);
  flow->setContentsMargins(16, 12, 16, 8);
  flow->setLastAtRowEnd(12);
  // The common look of an outlined tool button: its icon size, padding and hand cursor.
  auto tool = [&](QWidget* parent, const QString& text, const char* name) {
    auto* button = new QPushButton(text, parent);
    button->setObjectName(QString::fromLatin1(name));
    AppTheme::setButtonKind(button, ButtonKind::outlined);
    button->setIconSize(QSize(kToolIconSize, kToolIconSize));
    button->setStyleSheet(QStringLiteral("padding: 10px 12px; min-height: 0px;"));
    button->setCursor(Qt::PointingHandCursor);
    return button;
  };
  s.male = tool(row, S::genoMale(), "addMaleButton");
  s.female = tool(row, S::genoFemale(), "addFemaleButton");
  s.other = tool(row, S::genoOther(), "addOtherButton");
  connect(s.male, &QPushButton::clicked, this, [this] { quietly([this] { addPerson(Geno::Male); }); });
  connect(s.female, &QPushButton::clicked, this, [this] { quietly([this] { addPerson(Geno::Female); }); });
  // The third shape button adds a person of unknown gender.
  connect(s.other, &QPushButton::clicked, this, [this] { quietly([this] { addPerson(Geno::Unknown); }); });

  // A checkable chip whose clicked signal carries the new checked state straight into
  // setConnectMode.
  s.connectChip = new QPushButton(S::genoConnect(), row);
  s.connectChip->setObjectName(QStringLiteral("connectChip"));
  AppTheme::setButtonKind(s.connectChip, ButtonKind::chip);
  s.connectChip->setCheckable(true);
  s.connectChip->setIconSize(QSize(kToolIconSize, kToolIconSize));
  s.connectChip->setCursor(Qt::PointingHandCursor);
  connect(s.connectChip, &QPushButton::clicked, this,
          [this](bool checked) { quietly([&] { setConnectMode(checked); }); });

  s.relations = tool(row, S::genoManageRel(), "relationsButton");
  connect(s.relations, &QPushButton::clicked, this, [this] { quietly([this] { openRelationList(); }); });
  // The drawing tools go in the flow one by one, so they can wrap individually.
  for (QWidget* w : {static_cast<QWidget*>(s.male), static_cast<QWidget*>(s.female), static_cast<QWidget*>(s.other),
                     static_cast<QWidget*>(s.connectChip), static_cast<QWidget*>(s.relations)})
    flow->addWidget(w);

  // The exports and the status share one container, so the flow moves them as a single item.
  auto* right = new QWidget(row);
  right->setObjectName(QStringLiteral("genoExports"));
  auto* layout = new QHBoxLayout(right);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  s.image = tool(right, S::genoExportImage(), "exportImageButton");
  s.pdf = tool(right, S::genoExportPdf(), "exportPdfButton");
  connect(s.image, &QPushButton::clicked, this, [this] { quietly([this] { exportPng(); }); });
  connect(s.pdf, &QPushButton::clicked, this, [this] { quietly([this] { exportPdf(); }); });
  layout->addWidget(s.image, 0, Qt::AlignVCenter);
  layout->addSpacing(8);
  layout->addWidget(s.pdf, 0, Qt::AlignVCenter);
  layout->addSpacing(12);

  auto* status = new QWidget(right);
  status->setObjectName(QStringLiteral("saveStatus"));
  auto* statusLayout = new QHBoxLayout(status);
  statusLayout->setContentsMargins(0, 0, 0, 0);
  statusLayout->setSpacing(4);
  s.statusIcon = new QLabel(status);
  s.statusIcon->setObjectName(QStringLiteral("saveStatusIcon"));
  s.statusIcon->setFixedSize(kStatusIconSize, kStatusIconSize);
  s.status = new QLabel(status);
  s.status->setObjectName(QStringLiteral("saveStatusText"));
  // Status strings are shown as plain text, never as rich text.
  s.status->setTextFormat(Qt::PlainText);
  statusLayout->addWidget(s.statusIcon, 0, Qt::AlignVCenter);
  statusLayout->addWidget(s.status, 0, Qt::AlignVCenter);
  layout->addWidget(status, 0, Qt::AlignVCenter);
  flow->addWidget(right);
  return row;
}

// Rebuilds every icon from the current theme and mirrors the connect state in the chip and the
// hint. It runs after each change to connect mode or pending.
void GenogramView::refreshTools() {
  State& s = *state_;
  const Theme& theme = AppTheme::instance().theme();
  const QColor ink = theme.colors.ink;
  s.male->setIcon(glyphIcon(Glyph::squareOutline, ink, false, kToolIconSize));
  s.female->setIcon(glyphIcon(Glyph::circleOutline, ink, false, kToolIconSize));
  s.other->setIcon(glyphIcon(Glyph::triangleOutline, ink, false, kToolIconSize));
  s.relations->setIcon(glyphIcon(Glyph::list, ink, false, kToolIconSize));
  s.image->setIcon(glyphIcon(Glyph::image, ink, false, kToolIconSize));
  s.pdf->setIcon(glyphIcon(Glyph::pdf, ink, false, kToolIconSize));

  s.connectChip->setChecked(s.connect.on);
  // While a first person is pending, the chip asks for the second one.
  s.connectChip->setText(s.connect.pending ? S::genoPickSecond() : S::genoConnect());
  s.connectChip->setIcon(
      glyphIcon(Glyph::lineChart, s.connect.on ? theme.scheme.onSecondary : ink, false, kToolIconSize));

  s.hint->setText(s.connect.on ? S::genoConnectHint() : S::genoHint());
  s.hint->setColor(mutedInk());
}

// The status reads "Saving…" while a change is unsaved or a save is in flight. shownSaving starts
// empty, so the first call always draws.
void GenogramView::refreshStatus(bool restyle) {
  State& s = *state_;
  const bool saving = s.dirty || s.inFlight > 0;
  // Every drag step marks a change: only a new status is drawn again.
  if (!restyle && s.shownSaving == saving) return;
  // Recorded before drawing, so an unchanged state on the next call returns early.
  s.shownSaving = saving;
  const QColor muted = mutedInk();
  s.statusIcon->setPixmap(glyphIcon(saving ? Glyph::syncing : Glyph::cloudDone, muted, false, kStatusIconSize)
                              .pixmap(kStatusIconSize, kStatusIconSize));
  QFont font = AppTheme::instance().font(TextRole::bodyMedium);
  font.setPixelSize(std::max(1, static_cast<int>(std::lround(kStatusTextPx * AppTheme::instance().scale()))));
  s.status->setFont(font);
  QPalette palette = s.status->palette();
  palette.setColor(QPalette::WindowText, muted);
  s.status->setPalette(palette);
  s.status->setText(saving ? S::genoSaving() : S::genoSaved());
}

// Size, drag permission and highlights are derived afresh from State on each call; the canvas
// keeps none of them itself.
void GenogramView::refreshCanvas() {
  State& s = *state_;
  s.canvas->resize(genogramCanvasSize(s.data, s.scroll->viewport()->size()));
  // In connect mode a drag would conflict with tapping to pick persons, so dragging is switched
  // off.
  s.canvas->setDragEnabled(!s.connect.on);
  s.canvas->setHighlights(s.selectedId, s.connect.pending);
}

// ---- Editing ----

void GenogramView::addPerson(Geno gender) {
  State& s = *state_;
  // Post-increment: after decoding 3 people, the first add uses slot 3 and the next uses slot 4.
  const int slot = s.addCount++;
  appendGenogramPerson(s.data, gender, slot, s.options.nowMicros());
  refreshCanvas();
  markChanged();
}

void GenogramView::dragPerson(const QString& id, QPointF delta) {
  State& s = *state_;
  // A late drag signal after connect mode was switched on is ignored, even though the canvas
  // already blocks dragging.
  if (s.connect.on) return;
  GenoPerson* person = s.data.personById(id);
  if (!person) return;
  // Each axis is clamped on its own after the offset is added.
  person->x = clampGenogramPosition(person->x + delta.x());
  person->y = clampGenogramPosition(person->y + delta.y());
  refreshCanvas();
  markChanged();
}

void GenogramView::removePerson(const QString& id) {
  State& s = *state_;
  // An unknown id removes nothing, so nothing is marked changed.
  if (!deleteGenogramPerson(s.data, id)) return;
  // No highlight or pending pick may keep pointing at the removed person. Tools are refreshed
  // because the chip text depends on pending.
  if (s.selectedId == id) s.selectedId.reset();
  if (s.connect.pending == id) s.connect.pending.reset();
  refreshTools();
  refreshCanvas();
  markChanged();
}

// Connect mode is not part of the document, so switching it never marks a change. Either switch
// drops a half-made pick.
void GenogramView::setConnectMode(bool on) {
  State& s = *state_;
  s.connect.on = on;
  s.connect.pending.reset();
  refreshTools();
  refreshCanvas();
}

// tapGenogramPerson updates s.connect and decides the action; the editor only applies its outcome.
void GenogramView::tapPerson(const QString& id) {
  State& s = *state_;
  if (!s.data.personById(id)) return;
  const GenoTapOutcome outcome = tapGenogramPerson(s.connect, s.data, id);
  if (outcome.action == GenoTapAction::editPerson) s.selectedId = id;
  // Read after the tap, so this is true only when this tap made the person the pending first pick.
  const bool firstPicked = s.connect.pending == id;
  refreshTools();
  refreshCanvas();
  // The chip now reads "Pick the other person": said at once, the keyboard
  // staying on the person.
  if (firstPicked) announce(s.connectChip);
  // The tools and canvas are redrawn before any dialog opens, so the new highlight is already
  // showing.
  if (outcome.action == GenoTapAction::editPerson) openEditDialog(id);
  // The second tap of a pair opens the relation picker for both ids.
  if (outcome.action == GenoTapAction::pickRelation && outcome.first) openRelationPicker(*outcome.first, id);
}

// The dialog answers save, remove or anything else. Anything else changes nothing. A rejected save
// changes nothing. Remove goes through removePerson, which marks the change itself.
void GenogramView::openEditDialog(const QString& id) {
  const GenoPerson* person = state_->data.personById(id);
  if (!person) return;
  QPointer<GenogramView> guard(this);
  std::shared_ptr<bool> alive = state_->alive;
  keepDialog(openGenoPersonDialog(this, *person, [guard, alive, id](GenoPersonAnswer answer, const GenoPersonEdit& edit) {
    if (!guard || !*alive) return;
    quietly([&] {
      State& s = *guard->state_;
      if (answer == GenoPersonAnswer::save) {
        if (!saveGenogramPerson(s.data, id, edit)) return;
      } else if (answer == GenoPersonAnswer::remove) {
        guard->removePerson(id);
        return;
      } else {
        return;
      }
      guard->refreshCanvas();
      guard->markChanged();
    });
  }));
}

void GenogramView::openRelationPicker(const QString& first, const QString& second) {
  QPointer<GenogramView> guard(this);
  std::shared_ptr<bool> alive = state_->alive;
  keepDialog(openGenoRelationPicker(this, [guard, alive, first, second](std::optional<RelType> type) {
    // No type means the picker was dismissed.
    if (!guard || !*alive || !type) return;
    quietly([&] {
      addGenogramRelation(guard->state_->data, first, second, *type);
      guard->refreshCanvas();
      guard->markChanged();
    });
  }));
}

// The list reads the live document through the getter, and gets an empty static document once the
// editor is gone.
void GenogramView::openRelationList() {
  QPointer<GenogramView> guard(this);
  std::shared_ptr<bool> alive = state_->alive;
  keepDialog(openGenoRelationList(
      this,
      [guard, alive]() -> const GenogramData& {
        static const GenogramData kNone;
        return guard && *alive ? guard->state_->data : kNone;
      },
      [guard, alive](int index) {
        if (!guard || !*alive) return;
        State& s = *guard->state_;
        // The list may hold an index from before an earlier removal, so each index is checked
        // against the current relations.
        if (index < 0 || index >= s.data.relations.size()) return;
        s.data.relations.removeAt(index);
        guard->refreshCanvas();
        guard->markChanged();
      }));
}

// Entries that were deleted or already finished are dropped first, so the list only holds dialogs
// that may still be open.
void GenogramView::keepDialog(ScrimDialog* dialog) {
  State& s = *state_;
  s.dialogs.removeIf([](const QPointer<ScrimDialog>& d) { return d.isNull() || d->isFinished(); });
  s.dialogs.append(dialog);
}

// ---- Autosave ----

void GenogramView::markChanged() {
  // Restarting the timer on every change delays the save until saveDelayMs after the last change.
  // With drag steps every 50 ms and a 700 ms delay, one save follows 700 ms after the drag stops.
  // A running retry pause is replaced by this delay.
  State& s = *state_;
  s.dirty = true;
  s.timer->start(s.options.saveDelayMs);
  refreshStatus();
}

void GenogramView::onTimer() {
  State& s = *state_;
  // A save still running is answered first; its answer starts the next one,
  // so saves never overlap.
  if (!s.dirty || s.inFlight > 0) return;
  startSave();
}

// dirty is cleared only after encoding succeeds. Later edits set it again and go to the next save.
// An encode failure keeps the change unsaved and schedules a retry.
bool GenogramView::startSave() {
  State& s = *state_;
  QString json;
  try {
    json = s.data.encode();
  } catch (...) {
    scheduleRetry();
    refreshStatus();
    return false;
  }
  s.dirty = false;
  launchSave(json);
  return true;
}

void GenogramView::launchSave(const QString& json) {
  State& s = *state_;
  // Counted before the status is redrawn, so the status already reads "Saving…".
  ++s.inFlight;
  refreshStatus();
  emit saveStarted(json);
  // With no onSave the save counts as succeeded at once.
  if (!s.options.onSave) {
    saveAnswered(true);
    return;
  }
  QPointer<GenogramView> guard(this);
  std::shared_ptr<bool> alive = s.alive;
  // Shared by every copy of done, so a second call, or a throw after a call, is ignored.
  auto answered = std::make_shared<bool>(false);
  auto done = [guard, alive, answered](bool ok) {
    // One answer per save, however often the host calls back.
    if (std::exchange(*answered, true)) return;
    if (!*alive || !guard) return;
    quietly([&] { guard->saveAnswered(ok); });
  };
  try {
    s.options.onSave(json, done);
  } catch (...) {
    done(false);
  }
}

void GenogramView::saveAnswered(bool ok) {
  State& s = *state_;
  // Clamped so that a stray answer cannot drive the count below zero.
  s.inFlight = std::max(0, s.inFlight - 1);
  if (ok)
    s.retryDelayMs = 0;
  else
    scheduleRetry();
  refreshStatus();
  // A change made while the save ran, whose delay has already passed.
  if (s.inFlight == 0 && s.dirty && !s.timer->isActive()) startSave();
}

void GenogramView::scheduleRetry() {
  State& s = *state_;
  // The text that failed is still the document's (or older than it): it
  // counts as unsaved again and goes with the next save.
  s.dirty = true;
  // The pause doubles from retryFirstMs up to retryMaxMs: with the defaults it goes 2000, 4000,
  // 8000, 16000, 32000, then 60000 from then on. A delay timer that is already running is left
  // alone.
  s.retryDelayMs = s.retryDelayMs == 0 ? s.options.retryFirstMs : std::min(s.retryDelayMs * 2, s.options.retryMaxMs);
  if (!s.timer->isActive()) s.timer->start(s.retryDelayMs);
}

void GenogramView::flushPendingSave() {
  State& s = *state_;
  // Nothing unsaved means nothing is handed over. A save in flight is not waited for.
  if (!s.dirty) return;
  s.timer->stop();
  // At once, even beside a save still running: the host is about to close
  // what the editor saves into, and keeps a client's writes in order.
  startSave();
}

// Used only by the destructor. Its outcome is ignored and nothing retries. The caller wraps it, so
// an encode failure is dropped there.
void GenogramView::handOver() {
  State& s = *state_;
  if (!s.options.onSave) return;
  const QString json = s.data.encode();
  s.dirty = false;
  s.options.onSave(json, [](bool) {});
}

// ---- Export ----

void GenogramView::exportPng() { runExport(false); }

void GenogramView::exportPdf() { runExport(true); }

// Only one export at a time. An empty document gets a notice and no file. The image is rendered on
// a worker from a copy. Its result goes to writeExport, and a failure goes to endExport.
void GenogramView::runExport(bool pdf) {
  State& s = *state_;
  if (s.exporting) return;
  if (s.data.people.isEmpty()) {
    toast(S::genoEmpty());
    return;
  }
  s.exporting = true;
  // The worker draws a copy: the document may change while it runs.
  runAsync(
      this, [data = s.data] { return renderGenogramImage(data); },
      [this, pdf](std::optional<QByteArray> png) { writeExport(pdf, std::move(png)); },
      [this](std::exception_ptr) { endExport(); });
}

// The path runs: rendered bytes, then the save chooser, then a worker that writes the file, and
// finally a notice and the exported signal. Each cancel or failure on the way ends in endExport.
void GenogramView::writeExport(bool pdf, std::optional<QByteArray> png) {
  State& s = *state_;
  try {
    if (!png) {
      endExport();
      return;
    }
    // For example, a file name of "X" gives the suggestion "X.pdf" or "X.png".
    const QString suggested = fileName() + (pdf ? QStringLiteral(".pdf") : QStringLiteral(".png"));
    // The native dialog runs an event loop of its own, in which the editor
    // may go away.
    QPointer<GenogramView> guard(this);
    std::shared_ptr<bool> alive = s.alive;
    auto choose = s.options.pickSaveLocation;
    const std::optional<QString> path =
        pdf ? choose(this, suggested, QStringLiteral("PDF"), QStringLiteral("pdf"))
            : choose(this, suggested, QStringLiteral("PNG"), QStringLiteral("png"));
    if (!guard || !*alive) return;
    // An empty path is treated the same as a cancel.
    if (!path || path->isEmpty()) {
      endExport();
      return;
    }
    const QString title = genogramPdfTitle(state_->options.clientName, S::ko());
    // Both writers put the file beside the target and rename it over only
    // when it is complete, so a failure leaves no partial file.
    runAsync(
        this,
        [pdf, png = std::move(*png), title, target = *path] {
          if (pdf)
            writeGenogramPdf(png, title, target);
          else
            writeChosenFileAtomic(target, png);
        },
        [this, target = *path] {
          quietly([&] {
            // A written file clears exporting here directly, so exportEnded is emitted only when
            // no file resulted.
            state_->exporting = false;
            toast(S::genoExported());
            emit exported(target);
          });
        },
        [this](std::exception_ptr) { endExport(); });
  } catch (...) {
    endExport();
  }
}

void GenogramView::endExport() {
  state_->exporting = false;
  emit exportEnded();
}

void GenogramView::toast(const QString& text) {
  // Notices are skipped while the editor is hidden.
  if (!isVisible()) return;
  SnackBarHost::of(this)->show(text);
}

// ---- Reading ----

const GenogramData& GenogramView::document() const { return state_->data; }
std::optional<QString> GenogramView::selectedId() const { return state_->selectedId; }
std::optional<QString> GenogramView::pendingId() const { return state_->connect.pending; }
bool GenogramView::connectMode() const { return state_->connect.on; }
bool GenogramView::isDirty() const { return state_->dirty; }
bool GenogramView::isSaving() const { return state_->inFlight > 0; }
// The label's current text, which is what refreshStatus last wrote.
QString GenogramView::statusText() const { return state_->status->text(); }
// Only stored here; the next export's file name and PDF title pick it up.
void GenogramView::setClientName(const QString& name) { state_->options.clientName = name; }

QString GenogramView::fileName() const { return genogramFileName(state_->options.clientName, S::ko()); }
bool GenogramView::isExporting() const { return state_->exporting; }
GenogramCanvas* GenogramView::canvas() const { return state_->canvas; }
QScrollArea* GenogramView::scrollArea() const { return state_->scroll; }

}  // namespace talvoren
