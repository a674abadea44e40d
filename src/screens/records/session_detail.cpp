/*
 * Shows one session: it asks the services for the session's data, then builds itself in event-loop
 * slices. The header, side panel and scroll frame come first, then the player, the transcript, and
 * the sections below, which are revealed a few milliseconds' worth at a time. Every widget pointer
 * and flag lives in State, and refreshSideButtons turns those flags into the enabled and visible
 * state of the side buttons. Edits raise a generation count that a save compares before clearing
 * the dirty flag. The recording, workbook, PDF and delete actions each hold a flag from the press
 * until the services answer. Slot bodies run inside quietly, so no exception reaches the event
 * loop.
 */
#include "screens/records/session_detail.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QEasingCurve>
#include <QElapsedTimer>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

#include <exception>

#include "data/prefs/display_settings.h"
#include "data/prefs/speaker_anonym.h"
#include "data/workspace/error_log.h"
#include "db/async.h"
#include "platform/safe_path.h"
#include "screens/records/transcript_lines.h"
#include "screens/records/transcript_view.h"
#include "texts/app_strings.h"
#include "theme/theme.h"
#include "widgets/confirm_delete.h"
#include "widgets/divider.h"
#include "widgets/pane_width.h"
#include "widgets/scrim_dialog.h"
#include "widgets/snack_bar.h"
#include "widgets/spinner.h"
#include "widgets/themed_label.h"

namespace talvoren {

namespace {

// The transcript column never grows wider than this; the stretches on either side centre it in
// wider panes.
constexpr int kColumnMaxWidth = 820;
// The side panel's normal width and its least width, handed to PaneWidth::attach together with the
// column width kept before the panel narrows.
constexpr int kSidePanelWidth = 216;
constexpr int kSidePanelLeastWidth = 176;
constexpr int kColumnKeepWidth = 440;
// How long a chip's scroll animation runs, in milliseconds.
constexpr int kChipScrollMs = 320;
constexpr int kSectionGap = 24;
// How long one slice of showing what lies below the transcript may take.
constexpr int kRevealSliceMs = 4;
// While waiting, each Reveal slice is scheduled 16 ms after the last, so 125 waits come to 2000 ms
// before the reveal goes ahead anyway.
constexpr int kRevealWaitsAtMost = 125;  // of 16 ms each

// Runs a slot body so that no exception leaves it: a failure the pane shows
// nothing for is dropped here rather than in the event loop.
template <class F>
void quietly(F&& f) {
  // Every exception is dropped. Callers that must tell the user about a failure catch it
  // themselves before it reaches this function.
  try {
    f();
  } catch (...) {
  }
}

// The generic-names switch of the transcript header: "# Generic" with a tag,
// in the primary colour on the primary container while on.
class GenericNamesButton : public QAbstractButton {
 public:
  // A theme change can change the label font, and sizeHint is measured with it, so the geometry is
  // recomputed.
  explicit GenericNamesButton(QWidget* parent) : QAbstractButton(parent) {
    // A switch: a screen reader tells whether generic names are on.
    setCheckable(true);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_Hover);
    QObject::connect(&AppTheme::instance(), &AppTheme::changed, this, [this] {
      updateGeometry();
      update();
    });
  }

  // on_, the checked state, the label and the tooltip change together. The label's width changes
  // the size hint, so the geometry is updated.
  void setOn(bool on) {
    on_ = on;
    setChecked(on);
    setText(on ? S::speakerAnonOn() : S::speakerAnonOff());
    setToolTip(on ? S::speakerRealTip() : S::speakerAnonTip());
    updateGeometry();
    update();
  }
  bool isOn() const { return on_; }

  // The width is the padding, the 16 px icon, a 6 px gap, the text and the padding again; the
  // height is at least 32. A text 80 px wide gives 10 + 16 + 6 + 80 + 10 = 122.
  QSize sizeHint() const override {
    const QFontMetrics metrics(AppTheme::instance().font(TextRole::labelLarge));
    return {kPadH + kIcon + 6 + metrics.horizontalAdvance(text()) + kPadH, std::max(32, metrics.height() + 12)};
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    const Theme& theme = AppTheme::instance().theme();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing, true);
    // The rectangle is inset by half a pixel so that the 1 px outline falls on whole pixels.
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    const QColor ink = on_ ? theme.scheme.primary : theme.colors.ink;
    if (on_) {
      p.setPen(Qt::NoPen);
      p.setBrush(theme.scheme.primaryContainer);
    } else {
      p.setPen(QPen(theme.colors.line, 1));
      // When off, hovering tints the button with the ink colour at alpha 20; otherwise the button
      // is transparent.
      p.setBrush(underMouse() ? QColor(ink.red(), ink.green(), ink.blue(), 20) : QColor(Qt::transparent));
    }
    p.drawRoundedRect(box, metrics::kControlRadius, metrics::kControlRadius);

    const QRectF icon(kPadH, (height() - kIcon) / 2.0, kIcon, kIcon);
    QPainterPath tag;
    // The tag is drawn on a 16-unit grid scaled by s, so it follows kIcon.
    const double x = icon.left(), y = icon.top(), s = kIcon / 16.0;
    tag.moveTo(x + 1.5 * s, y + 3 * s);
    tag.lineTo(x + 9 * s, y + 3 * s);
    tag.lineTo(x + 14.5 * s, y + 8 * s);
    tag.lineTo(x + 9 * s, y + 13 * s);
    tag.lineTo(x + 1.5 * s, y + 13 * s);
    tag.closeSubpath();
    QPainterPath hole;
    hole.addEllipse(QPointF(x + 5 * s, y + 8 * s), 1.5 * s, 1.5 * s);
    if (on_) {
      // When on, the hole is cut out of the filled tag so the background shows through it. When
      // off, both shapes are stroked.
      p.fillPath(tag.subtracted(hole), ink);
    } else {
      p.setPen(QPen(ink, 1.4));
      p.setBrush(Qt::NoBrush);
      p.drawPath(tag);
      p.drawPath(hole);
    }
    p.setPen(ink);
    p.setFont(AppTheme::instance().font(TextRole::labelLarge));
    p.drawText(QRectF(icon.right() + 6, 0, width() - icon.right() - 6, height()), Qt::AlignLeft | Qt::AlignVCenter,
               text());
    // The focus ring is drawn 1 px inside the outline, in the accent colour.
    if (hasFocus()) {
      p.setPen(QPen(theme.colors.accent, 2));
      p.setBrush(Qt::NoBrush);
      p.drawRoundedRect(box.adjusted(1, 1, -1, -1), metrics::kControlRadius, metrics::kControlRadius);
    }
  }

 private:
  static constexpr int kPadH = 10;
  static constexpr int kIcon = 16;
  bool on_ = false;
};

// An expanding width with a fixed height makes every side button fill the panel's width.
QPushButton* panelButton(const QString& text, ButtonKind kind, const char* name, QWidget* parent) {
  auto* button = new QPushButton(text, parent);
  button->setObjectName(QString::fromLatin1(name));
  AppTheme::setButtonKind(button, kind);
  button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  return button;
}

// Plain text, so that summary and journal content is never read as rich text; it can still be
// selected with the mouse and the keyboard.
QLabel* selectableText(const QString& text, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setWordWrap(true);
  label->setTextFormat(Qt::PlainText);
  label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  label->setCursor(Qt::IBeamCursor);
  AppTheme::setTextStyle(label, TextRole::bodyMedium);
  return label;
}

}  // namespace

struct SessionDetailPane::State {
  bool loading = true;
  bool building = false;  // the load arrived, its slices are under way
  bool dirty = false;
  // True only from a chosen path until writeWav answers; it disables the button and shows its
  // spinner. It is not set while the save dialog is open.
  bool savingWav = false;
  bool recordingBusy = false;  // from the press until the export has answered
  bool deleting = false;
  // From the press until the export has answered: a second press would
  // build the file again and open a second save dialog over the first.
  bool exportingXlsx = false;
  bool exportingPdf = false;
  std::optional<Session> session;
  std::vector<Summary> summaries;
  std::vector<JournalRow> journal;
  std::vector<TranscriptLine> initialLines;
  // A widget deleted before its turn to be shown turns null here and is skipped.
  std::vector<QPointer<QWidget>> toReveal;  // built, to be shown in later slices
  // The number of Reveal slices spent waiting for the transcript to be measured, checked against
  // kRevealWaitsAtMost.
  int revealWaits = 0;

  // Every edit counts up; a save clears the dirty flag only when no edit came
  // after the press that started it.
  quint64 editGeneration = 0;

  QVBoxLayout* root = nullptr;
  Spinner* loadingSpinner = nullptr;
  ThemedLabel* title = nullptr;
  QScrollArea* scroll = nullptr;
  QWidget* column = nullptr;
  QVBoxLayout* columnLayout = nullptr;
  // A QPointer, so the pointer turns null if the player, a child of the column, is deleted.
  QPointer<RecordingPlayer> player;
  QWidget* transcriptAnchor = nullptr;
  GenericNamesButton* genericToggle = nullptr;
  TranscriptView* transcript = nullptr;
  ThemedLabel* summaryAnchor = nullptr;
  ThemedLabel* journalAnchor = nullptr;
  QWidget* sidePanel = nullptr;
  ThemedLabel* dateLine = nullptr;
  QPushButton* saveButton = nullptr;
  QPushButton* swapButton = nullptr;
  QPushButton* recordingButton = nullptr;
  Spinner* recordingSpinner = nullptr;
  QPushButton* excelButton = nullptr;
  QPushButton* pdfButton = nullptr;
  QPushButton* deleteButton = nullptr;
  // A QPointer because the animation deletes itself when it stops.
  QPointer<QPropertyAnimation> scrollAnimation;
};

// Until the data arrives, the pane shows only a spinner centred between two stretches;
// buildContent removes these three items.
SessionDetailPane::SessionDetailPane(std::shared_ptr<RecordsServices> services, QString sessionId,
                                     std::function<void()> onDeleted, RecordingPlayer::EngineFactory makeEngine,
                                     QWidget* parent)
    : QWidget(parent),
      services_(std::move(services)),
      sessionId_(std::move(sessionId)),
      onDeleted_(std::move(onDeleted)),
      makeEngine_(std::move(makeEngine)),
      state_(std::make_unique<State>()) {
  State& s = *state_;
  s.root = new QVBoxLayout(this);
  s.root->setContentsMargins(0, 0, 0, 0);
  s.root->setSpacing(0);
  s.loadingSpinner = new Spinner(this);
  s.root->addStretch(1);
  s.root->addWidget(s.loadingSpinner, 0, Qt::AlignCenter);
  s.root->addStretch(1);

  quietly([this] {
    services_->loadDetail(
        this, sessionId_, [this](SessionDetailData data) { quietly([&] { applyLoad(std::move(data)); }); },
        // A pane whose load failed keeps its progress indicator.
        [](std::exception_ptr) {});
  });
}

// Stops a chip scroll that is still running; the scroll animates the scroll bar's value.
SessionDetailPane::~SessionDetailPane() {
  if (state_->scrollAnimation) state_->scrollAnimation->stop();
}

bool SessionDetailPane::isLoading() const { return state_->loading; }
bool SessionDetailPane::isDirty() const { return state_->dirty; }
RecordingPlayer* SessionDetailPane::player() const { return state_->player.data(); }

// Does nothing when there is no player: there was no session, its construction failed, or it has
// been deleted.
void SessionDetailPane::disposePlayer() {
  if (state_->player) quietly([&] { state_->player->dispose(); });
}

void SessionDetailPane::disposePlayerInBackground() {
  if (state_->player) quietly([&] { state_->player->disposeInBackground(); });
}

// ---- Loading and layout ----

void SessionDetailPane::applyLoad(SessionDetailData data) {
  State& s = *state_;
  // Only the first load is applied. `building` also turns away a second arrival while the slices
  // are still under way.
  if (!s.loading || s.building) return;
  s.building = true;
  s.session = std::move(data.session);
  s.initialLines = linesFromSegments(data.segments);
  s.summaries = orderedSummaries(std::move(data.summaries));
  s.journal = std::move(data.journal);
  // The data goes on a worker: a long transcript's strings, read on the
  // database thread, would be handed back to the system here.
  runDetached([gone = std::move(data)] {});
  buildContent();
  buildLater(BuildStep::Player);
}

// The pane is built in slices of the event loop, each a part of it and
// shown before the next is made: the header, the side panel and the
// scrolling frame, then the player (its engine starts), then the
// transcript, then what lies below it, shown a piece a slice. The load
// counts as applied once the last piece is there.
void SessionDetailPane::buildLater(BuildStep step, int delayMs) {
  // The timer has the pane as its context, so no slice runs once the pane is gone.
  QTimer::singleShot(delayMs, Qt::PreciseTimer, this, [this, step] {
    State& s = *state_;
    bool waiting = false;
    quietly([&] {
      switch (step) {
        case BuildStep::Player:
          buildPlayer();
          break;
        case BuildStep::Transcript:
          buildTranscript();
          break;
        case BuildStep::Below:
          buildBelowTranscript();
          break;
        case BuildStep::Reveal: {
          // Once the transcript's rows are measured (each slice of both
          // would add up), a few milliseconds' worth a slice: showing a
          // long summary lays its text out.
          // Two seconds at most: a transcript never laid out is not waited for.
          waiting = s.transcript && s.transcript->isVisible() && !s.transcript->isMeasured() &&
                    ++s.revealWaits < kRevealWaitsAtMost;
          if (waiting) break;
          QElapsedTimer spent;
          spent.start();
          // The timer starts at zero, so each slice shows at least one widget, even if that widget
          // alone takes longer than 4 ms.
          while (!s.toReveal.empty() && spent.elapsed() < kRevealSliceMs) {
            const QPointer<QWidget> next = s.toReveal.front();
            s.toReveal.erase(s.toReveal.begin());
            if (next) next->show();
          }
          break;
        }
      }
    });
    // Reveal repeats until the queue is empty: 16 ms later while waiting, otherwise 1 ms later. If
    // the wait is still on but the queue is already empty, the load completes.
    if (step == BuildStep::Reveal && !s.toReveal.empty()) return buildLater(BuildStep::Reveal, waiting ? 16 : 1);
    // Every other step schedules the next one in BuildStep's declared order, with the default
    // delay.
    if (step != BuildStep::Reveal) return buildLater(static_cast<BuildStep>(static_cast<int>(step) + 1));
    // Reached only from a Reveal slice that emptied the queue: loading ends, the dirty flag is
    // reset, the side buttons are set from the flags, and `loaded` is emitted.
    s.loading = false;
    s.building = false;
    s.dirty = false;
    refreshSideButtons();
    emit loaded();
  });
}

void SessionDetailPane::buildContent() {
  State& s = *state_;
  // Painting is held back while the spinner is swapped for the built layout, then turned on again
  // at the end.
  setUpdatesEnabled(false);
  while (QLayoutItem* item = s.root->takeAt(0)) delete item;
  delete s.loadingSpinner;
  s.loadingSpinner = nullptr;

  auto* body = new QHBoxLayout();
  body->setContentsMargins(0, 0, 0, 0);
  body->setSpacing(0);
  auto* main = new QVBoxLayout();
  main->setContentsMargins(0, 0, 0, 0);
  main->setSpacing(0);
  main->addWidget(buildHeader());
  main->addWidget(new Divider(Qt::Horizontal, this));

  s.scroll = new QScrollArea(this);
  s.scroll->setObjectName(QStringLiteral("detailScroll"));
  s.scroll->setWidgetResizable(true);
  s.scroll->setFrameShape(QFrame::NoFrame);
  s.scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // Not a stop of its own (one that shows no focus): Tab goes to what it
  // holds, and the area scrolls to whatever takes the focus.
  s.scroll->setFocusPolicy(Qt::NoFocus);
  auto* content = new QWidget();
  content->setObjectName(QStringLiteral("detailContent"));
  auto* centring = new QHBoxLayout(content);
  centring->setContentsMargins(24, 16, 24, 32);
  centring->setSpacing(0);
  centring->addStretch(1);
  // The stretch factor of 1000 against 1 on each side gives the column nearly all the width up to
  // its maximum; beyond that the stretches centre it.
  centring->addWidget(buildColumn(), 1000);
  centring->addStretch(1);
  s.scroll->setWidget(content);
  content->setAutoFillBackground(false);
  // A long transcript grows many times while its rows are measured below
  // the view: the part on screen is not painted again for it.
  content->setAttribute(Qt::WA_StaticContents);
  s.scroll->viewport()->setAutoFillBackground(false);
  main->addWidget(s.scroll, 1);

  body->addLayout(main, 1);
  body->addWidget(new Divider(Qt::Vertical, this));
  body->addWidget(buildSidePanel());
  // The side panel narrows before the transcript's column does.
  PaneWidth::attach(s.sidePanel, this, {kSidePanelWidth, kSidePanelLeastWidth, kColumnKeepWidth});
  s.root->addLayout(body);

  // These connections are made only once the content exists; refreshLook and refreshGenericNames
  // also check their pointers for null.
  connect(&AppTheme::instance(), &AppTheme::changed, this, [this] { quietly([this] { refreshLook(); }); });
  connect(&DisplaySettings::instance(), &DisplaySettings::changed, this,
          [this] { quietly([this] { refreshLook(); }); });
  connect(&SpeakerAnonym::instance(), &SpeakerAnonym::changed, this,
          [this] { quietly([this] { refreshGenericNames(); }); });
  refreshLook();
  setUpdatesEnabled(true);
}

QWidget* SessionDetailPane::buildHeader() {
  State& s = *state_;
  auto* header = new QWidget(this);
  header->setObjectName(QStringLiteral("detailHeader"));
  auto* layout = new QVBoxLayout(header);
  layout->setContentsMargins(24, 16, 24, 12);
  layout->setSpacing(10);
  // An absent or empty session name falls back to the untitled text.
  const QString name = s.session && s.session->name && !s.session->name->isEmpty() ? *s.session->name : S::untitled();
  s.title = new ThemedLabel(name, TextRole::titleLarge, header);
  s.title->setObjectName(QStringLiteral("detailTitle"));
  s.title->setWordWrap(false);
  layout->addWidget(s.title);

  auto* chips = new QHBoxLayout();
  chips->setSpacing(8);
  // The anchor is a function read at click time: the summary and journal anchors exist only after
  // the Below slice. Until then it gives null, and scrollToAnchor does nothing.
  auto chip = [&](const QString& text, const char* name, std::function<QWidget*()> anchor) {
    auto* button = new QPushButton(text, header);
    button->setObjectName(QString::fromLatin1(name));
    AppTheme::setButtonKind(button, ButtonKind::chip);
    button->setCheckable(false);
    connect(button, &QPushButton::clicked, this, [this, anchor] { quietly([&] { scrollToAnchor(anchor()); }); });
    chips->addWidget(button);
  };
  chip(S::transcript(), "transcriptChip", [this] { return state_->transcriptAnchor; });
  chip(S::summary(), "summaryChip", [this] { return static_cast<QWidget*>(state_->summaryAnchor); });
  chip(S::journal(), "journalChip", [this] { return static_cast<QWidget*>(state_->journalAnchor); });
  chips->addStretch(1);
  layout->addLayout(chips);
  return header;
}

QWidget* SessionDetailPane::buildColumn() {
  State& s = *state_;
  s.column = new QWidget();
  s.column->setObjectName(QStringLiteral("detailColumn"));
  s.column->setMaximumWidth(kColumnMaxWidth);
  s.column->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  s.column->setAttribute(Qt::WA_StaticContents);
  s.columnLayout = new QVBoxLayout(s.column);
  s.columnLayout->setContentsMargins(0, 0, 0, 0);
  s.columnLayout->setSpacing(8);
  // Filled by the later slices, from the top down.
  s.columnLayout->addStretch(1);
  return s.column;
}

// Once summaryAnchor is set, every widget added is hidden and queued for a Reveal slice.
// summaryAnchor is assigned before it is added, so it is queued too.
void SessionDetailPane::addToColumn(QWidget* widget) {
  State& s = *state_;
  // What lies below the transcript is shown a piece a slice.
  if (s.summaryAnchor) {
    widget->hide();
    s.toReveal.push_back(widget);
  }
  s.columnLayout->insertWidget(s.columnLayout->count() - 1, widget);
}

// Gaps go in as spacing before the stretch and are never hidden or queued.
void SessionDetailPane::addColumnGap(int height) {
  State& s = *state_;
  s.columnLayout->insertSpacing(s.columnLayout->count() - 1, height);
}

// Without a session there is no player and no gap. A throwing constructor is swallowed, leaving
// the player null. The gap is kSectionGap - 8 because the layout's own 8 px spacing comes on top,
// making 24.
void SessionDetailPane::buildPlayer() {
  State& s = *state_;
  if (s.session) {
    RecordingPlayer* player = nullptr;
    quietly([&] { player = new RecordingPlayer(playerLoader(), s.session->durationMs, s.column, makeEngine_); });
    if (player) {
      s.player = player;
      addToColumn(player);
      addColumnGap(kSectionGap - 8);
    }
  }
}

// With no lines, a hint label is added. The transcript view is still made, but it stays hidden
// while its line count is zero.
void SessionDetailPane::buildTranscript() {
  State& s = *state_;
  addToColumn(buildTranscriptHeader());
  if (s.initialLines.empty()) {
    auto* none = new ThemedLabel(S::noTranscript(), TextRole::fieldHint, s.column);
    none->setObjectName(QStringLiteral("noTranscript"));
    addToColumn(none);
  }
  s.transcript = new TranscriptView(s.column);
  s.transcript->setObjectName(QStringLiteral("transcriptView"));
  s.transcript->setGenericNames(SpeakerAnonym::instance().isOn(sessionId_));
  s.transcript->setLines(std::move(s.initialLines));
  // initialLines was moved from; clearing it leaves it certainly empty.
  s.initialLines.clear();
  s.transcript->setVisible(s.transcript->lineCount() > 0);
  // Text edits and speaker choices both raise the edit generation and mark the pane dirty.
  connect(s.transcript, &TranscriptView::textEdited, this, [this] { quietly([this] { markEdited(); }); });
  connect(s.transcript, &TranscriptView::speakerChosen, this, [this] { quietly([this] { markEdited(); }); });
  addToColumn(s.transcript);
}

void SessionDetailPane::buildBelowTranscript() {
  State& s = *state_;
  addColumnGap(kSectionGap - 8);
  s.summaryAnchor = new ThemedLabel(S::summary(), TextRole::titleMedium, s.column);
  s.summaryAnchor->setObjectName(QStringLiteral("summaryAnchor"));
  addToColumn(s.summaryAnchor);
  buildSummaries();

  addColumnGap(kSectionGap - 8);
  s.journalAnchor = new ThemedLabel(S::journal(), TextRole::titleMedium, s.column);
  s.journalAnchor->setObjectName(QStringLiteral("journalAnchor"));
  addToColumn(s.journalAnchor);
  buildJournal();
}

QWidget* SessionDetailPane::buildTranscriptHeader() {
  State& s = *state_;
  auto* header = new QWidget(s.column);
  header->setObjectName(QStringLiteral("transcriptAnchor"));
  auto* layout = new QHBoxLayout(header);
  layout->setContentsMargins(0, 0, 0, 0);
  auto* label = new ThemedLabel(S::transcript(), TextRole::titleMedium, header);
  label->setWordWrap(false);
  layout->addWidget(label, 1, Qt::AlignVCenter);
  s.genericToggle = new GenericNamesButton(header);
  s.genericToggle->setObjectName(QStringLiteral("genericToggle"));
  s.genericToggle->setOn(SpeakerAnonym::instance().isOn(sessionId_));
  // The click only flips the stored setting. The button's look follows through SpeakerAnonym's
  // changed signal and refreshGenericNames.
  connect(s.genericToggle, &QAbstractButton::clicked, this,
          [this] { quietly([this] { SpeakerAnonym::instance().toggle(sessionId_); }); });
  layout->addWidget(s.genericToggle, 0, Qt::AlignVCenter);
  s.transcriptAnchor = header;
  return header;
}

// Each summary becomes a size label followed by its selectable content; with none, a single hint
// label is shown.
void SessionDetailPane::buildSummaries() {
  State& s = *state_;
  if (s.summaries.empty()) {
    auto* none = new ThemedLabel(S::noSummary(), TextRole::fieldHint, s.column);
    none->setObjectName(QStringLiteral("noSummary"));
    addToColumn(none);
    return;
  }
  for (const Summary& summary : s.summaries) {
    auto* label = new ThemedLabel(summaryLabel(summary.size), TextRole::labelLarge, s.column);
    label->setObjectName(QStringLiteral("summaryLabel"));
    addToColumn(label);
    QLabel* content = selectableText(summary.content, s.column);
    content->setObjectName(QStringLiteral("summaryContent"));
    addToColumn(content);
  }
}

void SessionDetailPane::buildJournal() {
  State& s = *state_;
  if (s.journal.empty()) {
    auto* none = new ThemedLabel(S::noJournal(), TextRole::fieldHint, s.column);
    none->setObjectName(QStringLiteral("noJournal"));
    addToColumn(none);
    return;
  }
  // Each journal row becomes its label followed by its selectable value.
  for (const JournalRow& row : s.journal) {
    auto* label = new ThemedLabel(row.label, TextRole::labelMedium, s.column);
    label->setObjectName(QStringLiteral("journalLabel"));
    addToColumn(label);
    QLabel* value = selectableText(row.value, s.column);
    value->setObjectName(QStringLiteral("journalValue"));
    addToColumn(value);
  }
}

QWidget* SessionDetailPane::buildSidePanel() {
  State& s = *state_;
  s.sidePanel = new QWidget(this);
  s.sidePanel->setObjectName(QStringLiteral("sidePanel"));
  auto* layout = new QVBoxLayout(s.sidePanel);
  layout->setContentsMargins(16, 20, 16, 20);
  layout->setSpacing(10);

  if (s.session) {
    s.dateLine = new ThemedLabel(sessionDateLine(*s.session), TextRole::bodySmall, s.sidePanel);
    s.dateLine->setObjectName(QStringLiteral("dateLine"));
    layout->addWidget(s.dateLine);
  }
  s.saveButton = panelButton(S::saveAction(), ButtonKind::filled, "saveButton", s.sidePanel);
  connect(s.saveButton, &QPushButton::clicked, this, [this] { quietly([this] { save(); }); });
  layout->addWidget(s.saveButton);
  layout->addWidget(new Divider(Qt::Horizontal, s.sidePanel));

  s.swapButton = panelButton(S::swapRoles(), ButtonKind::outlined, "swapButton", s.sidePanel);
  connect(s.swapButton, &QPushButton::clicked, this, [this] {
    quietly([this] {
      state_->transcript->swapRoles();
      markEdited();
    });
  });
  layout->addWidget(s.swapButton);

  s.recordingButton = panelButton(S::recordingSave(), ButtonKind::outlined, "recordingButton", s.sidePanel);
  // The spinner sits inside the button, pushed to its right edge by a stretch, and shows only
  // while savingWav is set.
  auto* busyRow = new QHBoxLayout(s.recordingButton);
  busyRow->setContentsMargins(0, 0, 10, 0);
  busyRow->addStretch(1);
  s.recordingSpinner = new Spinner(s.recordingButton, 16, 2);
  s.recordingSpinner->setObjectName(QStringLiteral("recordingSpinner"));
  s.recordingSpinner->hide();
  busyRow->addWidget(s.recordingSpinner, 0, Qt::AlignVCenter);
  connect(s.recordingButton, &QPushButton::clicked, this, [this] { quietly([this] { exportRecording(); }); });
  // Without a session there is nothing to export, so the recording button is hidden.
  s.recordingButton->setVisible(s.session.has_value());
  layout->addWidget(s.recordingButton);

  s.excelButton = panelButton(S::exportExcel(), ButtonKind::outlined, "excelButton", s.sidePanel);
  connect(s.excelButton, &QPushButton::clicked, this, [this] { quietly([this] { exportXlsx(); }); });
  // An empty service function hides its export button, as the services header describes.
  s.excelButton->setVisible(static_cast<bool>(services_->exportTranscriptXlsx));
  layout->addWidget(s.excelButton);

  s.pdfButton = panelButton(S::exportPdf(), ButtonKind::outlined, "pdfButton", s.sidePanel);
  connect(s.pdfButton, &QPushButton::clicked, this, [this] { quietly([this] { exportPdf(); }); });
  s.pdfButton->setVisible(static_cast<bool>(services_->exportPdf));
  layout->addWidget(s.pdfButton);

  layout->addWidget(new Divider(Qt::Horizontal, s.sidePanel));
  s.deleteButton = panelButton(S::deleteRecordAction(), ButtonKind::danger, "deleteButton", s.sidePanel);
  connect(s.deleteButton, &QPushButton::clicked, this, [this] { quietly([this] { deleteSession(); }); });
  layout->addWidget(s.deleteButton);
  layout->addStretch(1);
  return s.sidePanel;
}

// ---- Refreshing in place ----

void SessionDetailPane::refreshLook() {
  State& s = *state_;
  if (s.genericToggle) s.genericToggle->updateGeometry();
  update();
}

void SessionDetailPane::refreshGenericNames() {
  State& s = *state_;
  const bool on = SpeakerAnonym::instance().isOn(sessionId_);
  // setOn is called only on a real change, so the label and geometry are not set again needlessly.
  if (s.genericToggle && s.genericToggle->isOn() != on) s.genericToggle->setOn(on);
  if (s.transcript) s.transcript->setGenericNames(on);
}

void SessionDetailPane::refreshSideButtons() {
  State& s = *state_;
  // Nothing is done before the side panel exists.
  if (!s.saveButton) return;
  s.saveButton->setEnabled(s.dirty);
  // Swapping roles is offered only when there is a transcript and canSwapRoles accepts its lines.
  s.swapButton->setVisible(s.transcript && canSwapRoles(s.transcript->lines()));
  s.recordingButton->setEnabled(!s.savingWav);
  s.recordingSpinner->setVisible(s.savingWav);
  s.excelButton->setEnabled(!s.exportingXlsx);
  s.pdfButton->setEnabled(!s.exportingPdf);
  s.deleteButton->setEnabled(!s.deleting);
}

// Every edit raises the generation that a running save compares when it answers.
void SessionDetailPane::markEdited() {
  ++state_->editGeneration;
  setDirty(true);
}

void SessionDetailPane::setDirty(bool dirty) {
  state_->dirty = dirty;
  refreshSideButtons();
}

// ---- Section chips ----

void SessionDetailPane::scrollToAnchor(QWidget* anchor) {
  State& s = *state_;
  if (!anchor || !s.scroll) return;
  // Positions below the transcript are exact only once every row is measured.
  if (s.transcript && !s.transcript->isMeasured()) {
    // Measures the rest of the transcript now and runs the queued layout requests, so mapTo gives
    // the anchor's final position.
    s.transcript->finishMeasuring();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
  }
  QWidget* content = s.scroll->widget();
  QScrollBar* bar = s.scroll->verticalScrollBar();
  const int top = anchor->mapTo(content, QPoint(0, 0)).y();
  // The target comes from the anchor's top in the content, the viewport height and the scroll
  // bar's maximum.
  const int target = anchorScrollTarget(top, s.scroll->viewport()->height(), bar->maximum());
  // A chip scroll still running is stopped, which deletes it, so that two animations never drive
  // the bar.
  if (s.scrollAnimation) s.scrollAnimation->stop();
  auto* animation = new QPropertyAnimation(bar, "value", this);
  animation->setDuration(kChipScrollMs);
  animation->setEasingCurve(QEasingCurve::OutCubic);
  animation->setStartValue(bar->value());
  animation->setEndValue(target);
  s.scrollAnimation = animation;
  animation->start(QAbstractAnimation::DeleteWhenStopped);
}

// ---- Save ----

void SessionDetailPane::save() {
  State& s = *state_;
  if (!s.transcript) return;
  // Every press goes to the database thread at once: it runs the saves one
  // after the other in the order pressed, and a save already queued there
  // still runs before the database closes on exit.
  const quint64 generation = s.editGeneration;
  auto failed = [this](std::exception_ptr error) {
    quietly([&] { snack(S::saveFailed() + u'\n' + exceptionText(error)); });
  };
  // A synchronous throw, such as one from segmentsToStore or from the call itself, is reported in
  // the same way as a failed save.
  try {
    services_->replaceSegments(
        this, sessionId_, segmentsToStore(s.transcript->lines()),
        [this, generation] {
          quietly([&] {
            if (state_->editGeneration == generation) setDirty(false);
            snack(S::saved());
          });
        },
        failed);
  } catch (...) {
    failed(std::current_exception());
  }
}

// ---- Player ----

namespace {

// The user's words for a failed recording step; its technical side goes to
// the error log, on the pool (a file write).
QString toldFailure(const std::exception_ptr& error, const QString& step) {
  // The technical text goes to the log only when it differs from what the user is shown.
  const QString shown = userErrorText(error, S::errDetailsInLog());
  const QString technical = technicalErrorText(error);
  if (technical != shown) runDetached([technical, step] { writeErrorLog(technical, step); });
  return shown;
}

}  // namespace

RecordingPlayer::Loader SessionDetailPane::playerLoader() {
  QPointer<SessionDetailPane> guard(this);
  return [guard](std::function<void(const QString&)> done, std::function<void(const QString&)> failed) {
    // When the pane has gone or has no session, the player is told there is no audio.
    if (!guard || !guard->state_->session) {
      if (failed) failed(S::recExportNoAudio());
      return;
    }
    SessionDetailPane* pane = guard.data();
    const QString step = QStringLiteral("Playback: assembling the recording of session ") + pane->state_->session->id;
    try {
      pane->services_->assemblePlayback(
          pane, *pane->state_->session,
          [guard](AssembleReport report) {
            quietly([&] {
              // Lost chunks are reported as a snack with the total and decoded counts, but only
              // while the pane still exists.
              if (guard && report.hasLoss()) guard->snack(S::recGapShort(report.total, report.decoded));
            });
          },
          [done](QString path) { quietly([&] { done(path); }); },
          [failed, step](std::exception_ptr error) { quietly([&] { failed(toldFailure(error, step)); }); });
    } catch (...) {
      const QString text = toldFailure(std::current_exception(), step);
      quietly([&] { failed(text); });
    }
  };
}

// ---- Recording export ----

void SessionDetailPane::exportRecording() {
  // recordingBusy is set at the press and cleared on a cancel, on a failure, or when the write
  // answers; a second press before then does nothing.
  State& s = *state_;
  if (!s.session || s.recordingBusy) return;
  s.recordingBusy = true;
  auto failed = recordingFailure();
  try {
    services_->wavBaseName(
        this, *s.session,
        [this, failed](QString base) {
          std::optional<QString> path;
          try {
            path = services_->pickWavSaveLocation(this, base);
          } catch (...) {
            failed(std::current_exception());
            return;
          }
          // On a cancel only the busy flag is cleared: savingWav was never set, so the button
          // stayed enabled.
          if (!path || path->isEmpty()) {
            state_->recordingBusy = false;
            return;
          }
          quietly([&] { writeRecording(*path); });
        },
        failed);
  } catch (...) {
    failed(std::current_exception());
  }
}

void SessionDetailPane::writeRecording(const QString& path) {
  State& s = *state_;
  // From here the button is disabled and the spinner shows until writeWav answers.
  s.savingWav = true;
  refreshSideButtons();
  auto failed = recordingFailure();
  try {
    services_->writeWav(
        this, *s.session, path,
        [this](AssembleReport report) {
          quietly([&] {
            endRecordingExport();
            showRecordingResult(report);
          });
        },
        failed);
  } catch (...) {
    failed(std::current_exception());
  }
}

void SessionDetailPane::endRecordingExport() {
  State& s = *state_;
  s.recordingBusy = false;
  s.savingWav = false;
  refreshSideButtons();
}

// When the session is absent, the log step ends with an empty id.
std::function<void(std::exception_ptr)> SessionDetailPane::recordingFailure() {
  return [this](std::exception_ptr error) {
    quietly([&] {
      endRecordingExport();
      snack(S::recordingFailed() + u'\n' +
            toldFailure(error, QStringLiteral("Save recording: session ") + (state_->session ? state_->session->id : QString())));
    });
  };
}

void SessionDetailPane::showRecordingResult(const AssembleReport& report) {
  // A report with loss opens a dialog with the broken, missing, orphan and short counts. A report
  // with no gaps gives a plain snack. Gaps without loss give a snack with the orphan and short
  // counts.
  if (report.hasLoss()) {
    auto* dialog = new ScrimDialog(this);
    dialog->setObjectName(QStringLiteral("recordingGapDialog"));
    dialog->setTitle(S::recGapTitle());
    dialog->setMessage(S::recGapBody(report.brokenCount(), report.total, report.missingCount(), report.orphanCount(),
                                     report.shortCount(), report.decoded));
    dialog->addAction(S::close(), ButtonKind::text, 0);
    dialog->open();
  } else if (report.gaps.isEmpty()) {
    snack(S::recordingSaved());
  } else {
    snack(S::recSavedWithNotes(report.orphanCount(), report.shortCount()));
  }
}

// ---- Workbook and PDF ----

QString SessionDetailPane::exportBaseName(const QString& prefix) const {
  // The session id is added only when isPlainComponent accepts it, giving "transcript_" followed
  // by the id; otherwise the prefix stands alone.
  return isPlainComponent(sessionId_) ? prefix + u'_' + sessionId_ : prefix;
}

void SessionDetailPane::exportXlsx() {
  State& s = *state_;
  // Without the service or the transcript, or while an export is running, the press does nothing.
  if (!services_->exportTranscriptXlsx || !s.transcript || s.exportingXlsx) return;
  s.exportingXlsx = true;
  refreshSideButtons();
  auto ended = [this](std::optional<QString> message) {
    quietly([&] {
      state_->exportingXlsx = false;
      refreshSideButtons();
      if (message) snack(*message);
    });
  };
  try {
    services_->exportTranscriptXlsx(
        this, exportSegments(s.transcript->lines()), exportBaseName(QStringLiteral("transcript")),
        [ended](bool written) { ended(written ? std::optional<QString>(S::excelExported()) : std::nullopt); },
        [ended](std::exception_ptr error) { ended(S::exportError() + u'\n' + exceptionText(error)); });
  } catch (...) {
    ended(S::exportError() + u'\n' + exceptionText(std::current_exception()));
  }
}

void SessionDetailPane::exportPdf() {
  State& s = *state_;
  // Same flow as the workbook. The PDF also takes the summaries, in the order set by
  // orderedSummaries when the data was loaded.
  if (!services_->exportPdf || !s.transcript || s.exportingPdf) return;
  s.exportingPdf = true;
  refreshSideButtons();
  auto ended = [this](std::optional<QString> message) {
    quietly([&] {
      state_->exportingPdf = false;
      refreshSideButtons();
      if (message) snack(*message);
    });
  };
  try {
    services_->exportPdf(
        this, exportSegments(s.transcript->lines()), exportBaseName(QStringLiteral("report")),
        exportSummaries(s.summaries),
        [ended](bool written) { ended(written ? std::optional<QString>(S::pdfExported()) : std::nullopt); },
        [ended](std::exception_ptr error) { ended(S::exportError() + u'\n' + exceptionText(error)); });
  } catch (...) {
    ended(S::exportError() + u'\n' + exceptionText(std::current_exception()));
  }
}

// ---- Delete ----

void SessionDetailPane::deleteSession() {
  State& s = *state_;
  // deleting is checked again after the confirmations, because a second press can open a second
  // chain of dialogs before the first one is answered.
  if (s.deleting) return;
  QPointer<SessionDetailPane> guard(this);
  confirmDeleteTwice(this, S::deleteRecordMessage(), S::deleteFirstTitle(), [guard](bool yes) {
    if (!guard || !yes) return;
    SessionDetailPane* pane = guard.data();
    quietly([&] {
      State& st = *pane->state_;
      if (st.deleting) return;
      st.deleting = true;
      pane->refreshSideButtons();
      // The player lets go of its decrypted file before the session (and its
      // playback copy) is removed.
      pane->disposePlayer();
      pane->services_->deleteSession(
          pane, pane->sessionId_,
          [guard] {
            quietly([&] {
              if (!guard) return;
              guard->snack(S::deletedToast());
              // The view may delete this pane in here: nothing after it.
              if (auto onDeleted = guard->onDeleted_) onDeleted();
            });
          },
          [guard](std::exception_ptr) {
            quietly([&] {
              if (!guard) return;
              // A failed delete only re-enables the button; no message is shown.
              guard->state_->deleting = false;
              guard->refreshSideButtons();
            });
          });
    });
  });
}

void SessionDetailPane::snack(const QString& text) {
  // Without a host among the pane's surroundings, the text is not shown.
  if (SnackBarHost* host = SnackBarHost::of(this)) host->show(text);
}

}  // namespace talvoren
