/*
 * Implements the report export dialog. Each choice's setter writes choices_ and calls refresh(),
 * which pushes the whole choice state back onto the widgets, so what is shown always follows
 * choices_. The format chips on offer depend on the language: Hangul word processor for Korean,
 * Word for English. Export calls run(), which makes the dialog busy and disables every control. It
 * then hands the work to a ClientExporter owned by the window and closes the dialog only once the
 * file is written. An unwritten file makes the dialog editable again, and a failure also shows an
 * error snack bar.
 */
#include "screens/export/export_dialog.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QEvent>
#include <QButtonGroup>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QSet>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>

#include "data/prefs/name_reveal.h"
#include "data/prefs/speaker_anonym.h"
#include "screens/support/file_dialogs.h"
#include "texts/app_strings.h"
#include "theme/glyphs.h"
#include "theme/theme.h"
#include "widgets/check_box.h"
#include "widgets/accessible.h"
#include "widgets/choice_chip.h"
#include "widgets/segmented_buttons.h"
#include "widgets/snack_bar.h"
#include "widgets/spinner.h"
#include "widgets/themed_label.h"

namespace talvoren {

namespace {

// The rhythm is as tight as keeps the sections apart: the program's first
// window (1280 × 800 with the text at 125 %) shows every choice unscrolled.
constexpr int kSectionGap = 16;
constexpr int kLabelGap = 8;
constexpr int kCardGap = 12;
constexpr int kCardPadding = 12;
constexpr int kCardIconSize = 22;
constexpr int kCheckSize = 18;
constexpr int kButtonIconSize = 18;
constexpr int kSpinnerDiameter = 16;

// One selectable layout: an icon, a title and a line on what it is for. The
// chosen card takes the primary container colour, a 1-unit primary border
// and a check mark; the other a hairline in the outline colour.
// One exclusive group of `buttons`, owned by `owner`.
QButtonGroup* radioGroup(const QList<QAbstractButton*>& buttons, QObject* owner) {
  auto* group = new QButtonGroup(owner);
  for (QAbstractButton* b : buttons) group->addButton(b);
  return group;
}

// The title and subtitle are laid out as children, while the icon, frame and check mark are
// painted in paintEvent.
class StyleCard : public QAbstractButton {
 public:
  StyleCard(Glyph glyph, const QString& title, const QString& subtitle, QWidget* parent)
      : QAbstractButton(parent), glyph_(glyph) {
    setCheckable(true);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setText(title);
    setAccessibleDescription(subtitle);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(kCardPadding, kCardPadding, kCardPadding, kCardPadding);
    column->setSpacing(4);
    // Leaves room at the top for the glyph that paintEvent draws at the padding corner, plus a
    // 6-unit gap.
    column->addSpacing(kCardIconSize + 6);
    title_ = new ThemedLabel(title, TextRole::labelLarge, this);
    // The labels let mouse events through, so a press anywhere on the card reaches the button.
    title_->setAttribute(Qt::WA_TransparentForMouseEvents);
    column->addWidget(title_);
    subtitle_ = new ThemedLabel(subtitle, TextRole::bodySmall, this);
    subtitle_->setAttribute(Qt::WA_TransparentForMouseEvents);
    column->addWidget(subtitle_);
    column->addStretch(1);
    connect(this, &QAbstractButton::toggled, this, [this] { refreshInk(); });
    connect(&AppTheme::instance(), &AppTheme::changed, this, [this] { refreshInk(); });
  }

  QSize sizeHint() const override { return layout()->sizeHint(); }
  QSize minimumSizeHint() const override { return layout()->minimumSize(); }
  bool hasHeightForWidth() const override { return true; }
  // Height follows the width, so a subtitle that wraps on a narrow card makes it taller rather
  // than clipping it.
  int heightForWidth(int width) const override { return layout()->totalHeightForWidth(width); }

 protected:
  // Pressing the chosen card keeps it chosen.
  void nextCheckState() override {
    if (!isChecked()) setChecked(true);
  }

  void paintEvent(QPaintEvent*) override {
    const Theme& theme = AppTheme::instance().theme();
    const ColorScheme& s = theme.scheme;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const bool chosen = isChecked();
    // The chosen card has the primary border already: the focus thickens it.
    const double border = hasFocus() ? 2.0 : chosen ? 1.0 : 0.5;
    const QRectF box = QRectF(rect()).adjusted(border / 2, border / 2, -border / 2, -border / 2);
    QColor fill = chosen ? s.primaryContainer : QColor(Qt::transparent);
    // Hover darkens a chosen card by 4 %. An unchosen one gets a wash of the ink colour at alpha
    // 14 of 255.
    if (underMouse() && isEnabled()) fill = chosen ? fill.darker(104) : QColor(theme.colors.ink.red(), theme.colors.ink.green(), theme.colors.ink.blue(), 14);
    painter.setPen(QPen(chosen || hasFocus() ? s.primary : s.outline, border));
    painter.setBrush(fill);
    painter.drawRoundedRect(box, metrics::kCardRadius, metrics::kCardRadius);
    // Opacity is lowered after the frame is drawn, so only the glyphs fade on a disabled card.
    painter.setOpacity(isEnabled() ? 1.0 : 0.5);
    const QColor mark = chosen ? s.onPrimaryContainer : theme.colors.secondaryInk;
    paintGlyph(painter, glyph_, QRectF(kCardPadding, kCardPadding, kCardIconSize, kCardIconSize), mark, false);
    if (chosen)
      paintGlyph(painter, Glyph::check, QRectF(width() - kCardPadding - kCheckSize, kCardPadding + 2, kCheckSize, kCheckSize),
                 s.primary, false);
  }

  void changeEvent(QEvent* event) override {
    QAbstractButton::changeEvent(event);
    // Label ink depends on being enabled, so an enable change must recolour them too.
    if (event->type() == QEvent::EnabledChange) refreshInk();
  }
  void enterEvent(QEnterEvent* event) override {
    QAbstractButton::enterEvent(event);
    // The hover fill depends on underMouse(), so entering and leaving must repaint.
    update();
  }
  void leaveEvent(QEvent* event) override {
    QAbstractButton::leaveEvent(event);
    update();
  }

 private:
  // The texts on the chosen card take its container's ink; a disabled card
  // the disabled ink.
  void refreshInk() {
    const Theme& theme = AppTheme::instance().theme();
    if (!isEnabled()) {
      const QColor ink = theme.palette().color(QPalette::Disabled, QPalette::Text);
      title_->setColor(ink);
      subtitle_->setColor(ink);
    } else if (isChecked()) {
      title_->setColor(theme.scheme.onPrimaryContainer);
      subtitle_->setColor(theme.scheme.onPrimaryContainer);
    } else {
      title_->setColor(std::nullopt);
      subtitle_->setColor(std::nullopt);
    }
    update();
  }

  Glyph glyph_;
  ThemedLabel* title_ = nullptr;
  ThemedLabel* subtitle_ = nullptr;
};

// The scrollable body: as tall as its content until the window is too low
// for it.
class BodyScroll : public QScrollArea {
 public:
  using QScrollArea::QScrollArea;
  // Sized to the content's height at the dialog's content width plus the frame. A zero minimum
  // lets it shrink and scroll when the window is too low.
  QSize sizeHint() const override { return {ExportDialog::kContentWidth, heightForWidth(ExportDialog::kContentWidth)}; }
  QSize minimumSizeHint() const override { return {0, 0}; }
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override {
    // Before setWidget there is no content, so it has no height.
    if (!widget()) return 0;
    const int content =
        widget()->hasHeightForWidth() ? widget()->heightForWidth(width) : widget()->sizeHint().height();
    return content + 2 * frameWidth();
  }
};

ThemedLabel* sectionLabel(const QString& text, QWidget* parent) {
  return new ThemedLabel(text, TextRole::labelLarge, parent);
}

}  // namespace

// Korean reports offer the Hangul word processor format where English ones offer Word. PDF and
// Excel are offered in both.
QList<ReportFormat> ExportDialog::formatsFor(ReportLang lang) {
  if (lang == ReportLang::ko) return {ReportFormat::pdf, ReportFormat::excel, ReportFormat::hwp};
  return {ReportFormat::pdf, ReportFormat::excel, ReportFormat::word};
}

ExportDialog::ExportDialog(QWidget* anchor, Args args) : ScrimDialog(anchor), args_(std::move(args)) {
  setObjectName(QStringLiteral("exportDialog"));
  // A missing save picker or clock falls back to the program's own file dialog and the current
  // local time.
  if (!args_.pickSaveLocation) args_.pickSaveLocation = &talvoren::pickSaveLocation;
  if (!args_.now) args_.now = [] { return QDateTime::currentDateTime(); };
  // The report language starts as the program's display language.
  choices_.lang = S::ko() ? ReportLang::ko : ReportLang::en;

  setTitle(S::exportReportTitle());
  setBody(buildBody());
  setContentWidth(kContentWidth);

  cancelButton_ = addAction(S::cancel(), ButtonKind::text, Cancel);
  cancelButton_->setObjectName(QStringLiteral("exportCancel"));
  exportButton_ = addAction(S::exportBtn(), ButtonKind::filled, Exported);
  exportButton_->setObjectName(QStringLiteral("exportRun"));
  // Export closes the dialog only once the file is written.
  disconnect(exportButton_, &QPushButton::clicked, this, nullptr);
  connect(exportButton_, &QPushButton::clicked, this, [this] { run(); });
  exportButton_->setIconSize(QSize(kButtonIconSize, kButtonIconSize));
  // The spinner is a child of the export button, hidden until busy and transparent to clicks.
  spinner_ = new Spinner(exportButton_, kSpinnerDiameter, 2);
  spinner_->setAttribute(Qt::WA_TransparentForMouseEvents);
  spinner_->hide();
  // The filter re-places the spinner whenever the button is resized or shown.
  exportButton_->installEventFilter(this);

  connect(&AppTheme::instance(), &AppTheme::changed, this, [this] { refresh(); });
  refresh();
}

QWidget* ExportDialog::buildBody() {
  auto* scroll = new BodyScroll;
  scroll->setObjectName(QStringLiteral("exportScroll"));
  // Tab goes to the choices, not to the frame around them.
  scroll->setFocusPolicy(Qt::NoFocus);
  scroll->setFrameShape(QFrame::NoFrame);
  // The content follows the viewport's width, so only vertical scrolling can occur.
  scroll->setWidgetResizable(true);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll_ = scroll;

  auto* content = new QWidget;
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);

  auto* desc = new ThemedLabel(S::exportReportDesc(), TextRole::bodySmall, content);
  desc->setObjectName(QStringLiteral("exportDesc"));
  desc_ = desc;
  column->addWidget(desc);
  column->addSpacing(kSectionGap);

  column->addWidget(sectionLabel(S::exportLanguage(), content));
  column->addSpacing(kLabelGap);
  language_ = new SegmentedButtons({S::langKorean(), S::langEnglish()}, content);
  language_->setObjectName(QStringLiteral("exportLanguage"));
  language_->setAccessibleName(S::exportLanguage());
  language_->setCurrent(choices_.lang == ReportLang::ko ? 0 : 1);
  connect(language_, &SegmentedButtons::chosen, this,
          [this](int index) { setLang(index == 0 ? ReportLang::ko : ReportLang::en); });
  column->addWidget(language_);
  column->addSpacing(kSectionGap);

  column->addWidget(sectionLabel(S::exportStyle(), content));
  column->addSpacing(kLabelGap);
  auto* cards = new QHBoxLayout;
  cards->setSpacing(kCardGap);
  clinicalCard_ = new StyleCard(Glyph::document, S::styleClinical(), S::styleClinicalDesc(), content);
  clinicalCard_->setObjectName(QStringLiteral("styleClinical"));
  timelineCard_ = new StyleCard(Glyph::timeline, S::styleTimeline(), S::styleTimelineDesc(), content);
  timelineCard_->setObjectName(QStringLiteral("styleTimeline"));
  connect(clinicalCard_, &QAbstractButton::clicked, this, [this] { setStyle(ReportStyle::clinical); });
  connect(timelineCard_, &QAbstractButton::clicked, this, [this] { setStyle(ReportStyle::timeline); });
  // The two cards form one exclusive group, so checking one unchecks the other.
  makeRadioGroup(radioGroup({clinicalCard_, timelineCard_}, content));
  cards->addWidget(clinicalCard_, 1);
  cards->addWidget(timelineCard_, 1);
  column->addLayout(cards);
  column->addSpacing(kSectionGap);

  column->addWidget(sectionLabel(S::exportFormat(), content));
  column->addSpacing(kLabelGap);
  auto* chipRow = new QHBoxLayout;
  chipRow->setSpacing(8);
  // The chips are appended in this order, and chips_ index i is read as ReportFormat value i in
  // formatChip and refresh. A new format must keep the two orders matching.
  for (ReportFormat format : {ReportFormat::pdf, ReportFormat::excel, ReportFormat::word, ReportFormat::hwp}) {
    auto* chip = new ChoiceChip(reportFormatLabel(format), content);
    chip->setObjectName(QStringLiteral("formatChip_") + reportFormatExtension(format));
    chip->setAccessibleDescription(S::exportFormat());
    connect(chip, &QAbstractButton::clicked, this, [this, format] { setFormat(format); });
    chips_.append(chip);
    chipRow->addWidget(chip);
  }
  makeRadioGroup(radioGroup({chips_.begin(), chips_.end()}, content));
  chipRow->addStretch(1);
  column->addLayout(chipRow);
  column->addSpacing(kSectionGap);

  column->addWidget(sectionLabel(S::exportScope(), content));
  column->addSpacing(kLabelGap);
  scopeButtons_ = new SegmentedButtons({S::scopeAll(), S::scopeChart(), S::scopeSessions()}, content);
  scopeButtons_->setObjectName(QStringLiteral("exportScope"));
  scopeButtons_->setAccessibleName(S::exportScope());
  connect(scopeButtons_, &SegmentedButtons::chosen, this, [this](int index) {
    // Segment 0 is all, 1 chart only, 2 sessions only, the same mapping refresh uses in reverse.
    setScope(index == 1 ? ReportScope::chartOnly : index == 2 ? ReportScope::sessionsOnly : ReportScope::all);
  });
  column->addWidget(scopeButtons_);

  transcript_ = new CheckBox(S::exportIncludeTranscript(), content);
  transcript_->setObjectName(QStringLiteral("exportTranscript"));
  transcript_->setChecked(choices_.includeTranscript);
  connect(transcript_, &QCheckBox::toggled, this, [this](bool on) { setIncludeTranscript(on); });
  column->addSpacing(6);
  column->addWidget(transcript_);

  scroll->setWidget(content);
  return scroll;
}

QAbstractButton* ExportDialog::styleCard(ReportStyle style) const {
  return style == ReportStyle::clinical ? clinicalCard_ : timelineCard_;
}

// An index outside chips_ yields a null pointer rather than failing.
ChoiceChip* ExportDialog::formatChip(ReportFormat format) const { return chips_.value(static_cast<int>(format)); }

void ExportDialog::setLang(ReportLang lang) {
  // While an export runs every setter ignores input, so the choices stay as they were when it
  // started.
  if (busy_) return;
  choices_.lang = lang;
  // A format the new language does not offer falls back to PDF: Word chosen in English becomes PDF
  // on switching to Korean.
  if (!formatsFor(lang).contains(choices_.format)) choices_.format = ReportFormat::pdf;
  refresh();
}

void ExportDialog::setStyle(ReportStyle style) {
  if (busy_) return;
  choices_.style = style;
  refresh();
}

void ExportDialog::setFormat(ReportFormat format) {
  // A format not offered in the current language is refused outright.
  if (busy_ || !formatsFor(choices_.lang).contains(format)) return;
  choices_.format = format;
  refresh();
}

void ExportDialog::setScope(ReportScope scope) {
  if (busy_) return;
  choices_.scope = scope;
  refresh();
}

void ExportDialog::setIncludeTranscript(bool include) {
  if (busy_) return;
  choices_.includeTranscript = include;
  refresh();
}

void ExportDialog::refresh() {
  {
    // A thin bar in the outline colour, shown only when the window is too
    // low for the whole dialog.
    const Theme& theme = AppTheme::instance().theme();
    desc_->setColor(theme.colors.secondaryInk);
    // The style sheet is rebuilt on every refresh, which includes every theme change, so the
    // scrollbar handle takes the current outline colour.
    scroll_->setStyleSheet(
        QStringLiteral("QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }"
                       "QScrollBar:vertical { background: transparent; width: 8px; margin: 0px; border: 0px; }"
                       "QScrollBar::handle:vertical { background: %1; border-radius: 4px; min-height: 32px; }"
                       "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0px; border: 0px; }"
                       "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: transparent; }")
            .arg(theme.scheme.outlineVariant.name()));
  }
  // From here every widget is set from choices_, so refresh can run any number of times with the
  // same result.
  language_->setCurrent(choices_.lang == ReportLang::ko ? 0 : 1);
  clinicalCard_->setChecked(choices_.style == ReportStyle::clinical);
  timelineCard_->setChecked(choices_.style == ReportStyle::timeline);
  const QList<ReportFormat> offered = formatsFor(choices_.lang);
  for (int i = 0; i < chips_.size(); ++i) {
    const auto format = static_cast<ReportFormat>(i);
    // Chips of formats the language does not offer are hidden but stay in chips_, keeping the
    // index-to-format mapping intact.
    chips_[i]->setVisible(offered.contains(format));
    chips_[i]->setChecked(format == choices_.format);
  }
  scopeButtons_->setCurrent(choices_.scope == ReportScope::chartOnly      ? 1
                            : choices_.scope == ReportScope::sessionsOnly ? 2
                                                                          : 0);
  // Hidden, the box keeps its value: the export still passes it on.
  transcript_->setVisible(choices_.scope != ReportScope::chartOnly);
  {
    // Blocking keeps this write from emitting toggled back into setIncludeTranscript.
    const QSignalBlocker blocker(transcript_);
    transcript_->setChecked(choices_.includeTranscript);
  }

  // Cancel is disabled along with the choices, so the dialog cannot be dismissed from its own
  // buttons while busy.
  for (QWidget* w : std::initializer_list<QWidget*>{language_, clinicalCard_, timelineCard_, scopeButtons_, transcript_,
                                                    cancelButton_, exportButton_})
    if (w) w->setEnabled(!busy_);
  for (ChoiceChip* chip : chips_) chip->setEnabled(!busy_);

  if (exportButton_) {
    const Theme& theme = AppTheme::instance().theme();
    exportButton_->setText(busy_ ? S::exportRunning() : S::exportBtn());
    if (busy_) {
      // An empty icon keeps the label where it was; the spinner sits on it.
      QPixmap blank(kButtonIconSize, kButtonIconSize);
      blank.fill(Qt::transparent);
      exportButton_->setIcon(QIcon(blank));
    } else {
      exportButton_->setIcon(glyphIcon(Glyph::download, theme.scheme.onSecondary, false, kButtonIconSize));
    }
    // The spinner takes the disabled button-text colour, matching the label of the button it sits
    // on while disabled.
    spinner_->setColor(theme.palette().color(QPalette::Disabled, QPalette::ButtonText));
    spinner_->setVisible(busy_);
    placeSpinner();
  }
}

bool ExportDialog::eventFilter(QObject* watched, QEvent* event) {
  // The spinner's place depends on the button's size, so it is recomputed on resize and when first
  // shown.
  if (watched == exportButton_ && (event->type() == QEvent::Resize || event->type() == QEvent::Show)) placeSpinner();
  return ScrimDialog::eventFilter(watched, event);
}

void ExportDialog::placeSpinner() {
  if (!exportButton_ || !spinner_) return;
  // Where the button draws its icon: icon, a 4-unit gap and the label,
  // centred together.
  const int label = exportButton_->fontMetrics().horizontalAdvance(exportButton_->text());
  // Example: a 60-unit label gives 18 + 4 + 60 = 82. A button 140 × 36 then puts the spinner at x
  // = (140 - 82) / 2 + (18 - 16) / 2 = 30 and y = 10.
  const int content = kButtonIconSize + 4 + label;
  const int x = (exportButton_->width() - content) / 2 + (kButtonIconSize - kSpinnerDiameter) / 2;
  const int y = (exportButton_->height() - kSpinnerDiameter) / 2;
  spinner_->setGeometry(std::max(0, x), std::max(0, y), kSpinnerDiameter, kSpinnerDiameter);
}

void ExportDialog::setBusy(bool busy) {
  // An unchanged state does nothing, so busyChanged fires only on a real change.
  if (busy_ == busy) return;
  busy_ = busy;
  refresh();
  emit busyChanged(busy);
}

void ExportDialog::run() {
  // A second click while busy, or one after the dialog has ended, starts nothing.
  if (busy_ || isFinished()) return;
  setBusy(true);
  // Taken now: the window's host outlives this dialog.
  QPointer<SnackBarHost> host = SnackBarHost::of(this);
  // The callbacks may arrive after the dialog is gone, so they check this guard before touching
  // it.
  QPointer<ExportDialog> self(this);
  const QString label = reportFormatLabel(choices_.format);
  // Shared by a throw right here and by the exporter's own failure report: the dialog becomes
  // editable again and the error snack shows.
  auto failed = [self, host](std::exception_ptr) {
    if (!self || self->isFinished()) return;
    self->setBusy(false);
    if (host) host->show(S::exportError());
  };
  try {
    QWidget* window = parentWidget();
    // Throwing sends this case down the same failure path through the catch below.
    if (!window) throw std::logic_error("the export dialog has no window");
    // The names and speakers as the window shows them now.
    ReportBuildContext context;
    context.now = args_.now();
    context.namesRevealed = NameReveal::instance().revealed();
    const QStringList anonymised = SpeakerAnonym::instance().ids();
    context.anonymisedSessionIds = QSet<QString>(anonymised.begin(), anonymised.end());

    ClientExporter::Services services;
    // The picker holds the window only through a QPointer, so a window destroyed meanwhile is
    // passed as null rather than dangling.
    services.pickSaveLocation = [pick = args_.pickSaveLocation, parent = QPointer<QWidget>(window)](
                                    const QString& name, const QString& filterLabel, const QString& extension) {
      return pick(parent.data(), name, filterLabel, extension);
    };
    services.renderGenogram = args_.renderGenogram;
    services.fontBytes = args_.fontBytes;
    services.observeWork = args_.observeWork;
    // The window owns the export: it goes on when this dialog is dismissed.
    auto* exporter = new ClientExporter(args_.dao, std::move(services), window);
    exporter->start(
        args_.clientId, choices_, context,
        [self, host, label](bool written) {
          if (!self || self->isFinished()) return;
          // A file not written ends busy and leaves the dialog open with the same choices, with no
          // message.
          if (!written) {
            self->setBusy(false);
            return;
          }
          // The dialog ends with the Exported code, and the success message names the chosen
          // format.
          self->done(Exported);
          if (host) host->show(S::reportExported(label));
        },
        failed);
  } catch (...) {
    // Any exception thrown while setting up is reported through the shared failure callback.
    failed(std::current_exception());
  }
}

}  // namespace talvoren
