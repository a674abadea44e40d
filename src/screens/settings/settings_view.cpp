/*
 * Builds the settings view: a list of categories beside a stack of scrolling pages, one page per
 * category index, with a busy layer that can cover both. Buttons start work through the shared
 * SettingsServices and the desktop callbacks. Blocking file work runs on workers through runAsync,
 * restores and roll-backs go through onReopenAfter_, and backups go through onBackUp_. refresh()
 * turns this view's busy_ flag, the controller's busy state and backingUp_ into the layer's
 * visibility and the buttons' enabled state. It runs whenever the view's busy flag changes and
 * whenever the controller reports a busy or workspace change.
 */
#include "screens/settings/settings_view.h"

#include <QDir>
#include <QHBoxLayout>
#include <QListWidget>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <cmath>

#include "data/auth/auth_controller.h"
#include "data/prefs/display_settings.h"
#include "data/update/update_checker.h"
#include "data/workspace/auto_backup.h"
#include "db/async.h"
#include "platform/file_io.h"
#include "screens/account/account_card.h"
#include "screens/settings/settings_labels.h"
#include "screens/shell/workspace_controller.h"
#include "texts/app_strings.h"
#include "theme/glyphs.h"
#include "theme/theme.h"
#include "widgets/accessible.h"
#include "widgets/choice_dialog.h"
#include "widgets/divider.h"
#include "widgets/list_views.h"
#include "widgets/pane_width.h"
#include "widgets/list_tile_delegate.h"
#include "widgets/scrim_dialog.h"
#include "widgets/segmented_buttons.h"
#include "widgets/snack_bar.h"
#include "widgets/spinner.h"
#include "widgets/themed_label.h"
#include "widgets/toggle_switch.h"

namespace talvoren {

namespace {

// 0xFF1B1815 at 45 %.
const QColor kLayerColour(0x1B, 0x18, 0x15, 115);

// The web site row's open-in-new mark and the update check's spinner.
constexpr int kButtonIconSize = 18;
constexpr int kCheckSpinnerSize = 18;
// Release notes taller than this scroll inside the dialog.
constexpr int kMaxNotesHeight = 240;

// Applies the theme's scale to a length in pixels: at scale 1.25 the 240-pixel cap on release
// notes becomes 300.
int scaled(int length) { return static_cast<int>(std::lround(length * AppTheme::instance().scale())); }

// Keeps a label's colour in step with the theme.
void followColour(ThemedLabel* label, std::function<QColor()> colour) {
  // The colour is set once now and again on every theme change. The label is the connection's
  // context, so the connection ends when the label does.
  label->setColor(colour());
  QObject::connect(&AppTheme::instance(), &AppTheme::changed, label, [label, colour] { label->setColor(colour()); });
}

// The 2-pixel rule under a page header, in the text colour.
class HeaderRule : public QWidget {
 public:
  explicit HeaderRule(QWidget* parent = nullptr) : QWidget(parent) {
    setFixedHeight(2);
    setAccessibleTraits(this, {QAccessible::Separator, {}});
    // paintEvent reads the ink colour afresh, so a repaint on each theme change is enough to
    // follow the theme.
    connect(&AppTheme::instance(), &AppTheme::changed, this, qOverload<>(&QWidget::update));
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter(this).fillRect(rect(), AppTheme::instance().theme().colors.ink);
  }
};

// Covers the whole view while its work runs and takes every press: the
// rest of the window stays usable.
class BusyLayer : public QWidget {
 public:
  explicit BusyLayer(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("busyLayer"));
    setAttribute(Qt::WA_NoMousePropagation);
    // StrongFocus lets refresh() hand it the focus, so key presses land here and are swallowed.
    setFocusPolicy(Qt::StrongFocus);
    // It takes the focus while the work runs: a screen reader says why.
    setAccessibleTraits(this, {QAccessible::Grouping, [] { return S::a11yInProgress(); }});
    auto* layout = new QVBoxLayout(this);
    spinner_ = new Spinner(this, 40, 4);
    spinner_->setObjectName(QStringLiteral("busySpinner"));
    // Light on the dark layer, in both themes.
    spinner_->setColor(QColor(0xF5, 0xEF, 0xE6));
    layout->addWidget(spinner_, 0, Qt::AlignCenter);
  }
  Spinner* spinner() const { return spinner_; }

 protected:
  void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), kLayerColour); }
  // Every press, release, double click, wheel turn and key press is accepted and dropped, so none
  // of them reaches the page beneath while the layer shows.
  void mousePressEvent(QMouseEvent* e) override { e->accept(); }
  void mouseReleaseEvent(QMouseEvent* e) override { e->accept(); }
  void mouseDoubleClickEvent(QMouseEvent* e) override { e->accept(); }
  void wheelEvent(QWheelEvent* e) override { e->accept(); }
  void keyPressEvent(QKeyEvent* e) override { e->accept(); }
  // Returning false keeps Tab and Backtab from moving the focus off the layer onto a control
  // beneath it.
  bool focusNextPrevChild(bool) override { return false; }

 private:
  Spinner* spinner_ = nullptr;
};

QString categoryLabel(int category) {
  switch (category) {
    case SettingsView::Data:
      return S::setCatData();
    case SettingsView::Display:
      return S::setCatDisplay();
    case SettingsView::Account:
      return S::setCatAccount();
    case SettingsView::Consent:
      return S::setCatConsent();
    case SettingsView::About:
      return S::setCatAbout();
  }
  // Any value outside the five categories gets an empty label.
  return {};
}

QPushButton* makeButton(const QString& text, ButtonKind kind, const QString& name) {
  // The button is created without a parent; the row's layout takes it.
  auto* button = new QPushButton(text);
  button->setObjectName(name);
  AppTheme::setButtonKind(button, kind);
  return button;
}

}  // namespace

SettingsView::SettingsView(Args args, QWidget* parent)
    : QWidget(parent),
      services_(std::move(args.services)),
      desktop_(std::move(args.desktop)),
      controller_(args.controller),
      onCloseImported_(std::move(args.onCloseImported)),
      onReopenAfter_(std::move(args.onReopenAfter)),
      onBackUp_(std::move(args.onBackUp)),
      backingUp_(std::move(args.backingUp)) {
  setObjectName(QStringLiteral("settingsView"));
  // A null services pointer means the production set. The pointer is shared, and the worker
  // lambdas copy it, so a job keeps the services alive even after the view is gone.
  if (!services_) services_ = std::make_shared<SettingsServices>(SettingsServices::standard());
  // Resolved before any page is built, because buildAccount dereferences account_.
  account_ = services_->account ? services_->account : &AuthController::instance();

  auto* outer = new QHBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(0);

  list_ = new ListWidget(this);
  list_->setObjectName(QStringLiteral("settingsCategories"));
  list_->setAccessibleName(S::navSettings());
  list_->setItemDelegate(new ListTileDelegate(list_));
  list_->setFrameShape(QFrame::NoFrame);
  list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // The list, the page stack and showCategory all treat the categories as consecutive integers
  // from Data to About, and a row number is used directly as a category.
  for (int c = Data; c <= About; ++c) list_->addItem(categoryLabel(c));
  list_->setCurrentRow(Data);
  connect(list_, &QListWidget::currentRowChanged, this, [this](int row) {
    // The row is -1 when the list has no current item; that case is ignored.
    if (row >= 0) showCategory(row);
  });
  outer->addWidget(list_);
  outer->addWidget(new Divider(Qt::Vertical, this));
  // The categories narrow before the page does.
  PaneWidth::attach(list_, this, {kListWidth, kListLeastWidth, kPageKeepWidth});

  pages_ = new QStackedWidget(this);
  for (int c = Data; c <= About; ++c) {
    auto* scroll = new QScrollArea(pages_);
    scroll->setFocusPolicy(Qt::NoFocus);  // Tab goes from control to control
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // buildPage needs services_, account_ and controlBoxes_ to be ready, which is why they are set
    // up above.
    scroll->setWidget(buildPage(c));
    pages_->addWidget(scroll);
  }
  outer->addWidget(pages_, 1);

  // The layer is created hidden; refresh() sizes it, shows it and raises it over everything else.
  layer_ = new BusyLayer(this);
  layer_->hide();

  // Without a controller, workBlocked() is always true, so the backup and restore buttons stay
  // disabled.
  if (controller_) {
    connect(controller_, &WorkspaceController::busyChanged, this, &SettingsView::refresh);
    connect(controller_, &WorkspaceController::workspaceChanged, this, &SettingsView::refresh);
  }
  connect(&DisplaySettings::instance(), &DisplaySettings::changed, this, &SettingsView::refreshDisplay);
  connect(&AppTheme::instance(), &AppTheme::changed, this, &SettingsView::refit);
  connect(&AppTheme::instance(), &AppTheme::changed, this, &SettingsView::refreshIcons);
  // These run only after every page is built. refit sizes the boxes collected while building,
  // refreshIcons needs websiteButton_, and refresh and refreshDisplay touch the buttons and
  // switches that the pages create.
  refit();
  refreshIcons();
  refresh();
  refreshDisplay();
}

SettingsView::~SettingsView() = default;

void SettingsView::showCategory(int category) {
  // Out-of-range categories are ignored.
  if (category < Data || category > About) return;
  category_ = category;
  pages_->setCurrentIndex(category);
  // A call that comes from the list's own signal finds the row already set and stops here. A call
  // from elsewhere moves the list, whose signal calls back once and then stops at this check.
  if (list_->currentRow() != category) list_->setCurrentRow(category);
}

void SettingsView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // The layer is a plain child, not in a layout, so it has to be resized by hand to keep covering
  // the view.
  layer_->setGeometry(rect());
}

void SettingsView::refit() {
  // Every control box gets the same scaled width, so the controls line up in one column. This runs
  // again on each theme change.
  for (QWidget* box : controlBoxes_) box->setFixedWidth(scaled(kControlWidth));
}

// --- pages --------------------------------------------------------------------

namespace {

// The row's control as a screen reader reaches it: a switch or a choice
// without words of its own is named by the row's title; a button with a
// word ("Save", "Restore") keeps it, and the title tells what it acts on.
void nameControlByRow(QWidget* control, const QString& title, const QString& description) {
  auto* button = qobject_cast<QAbstractButton*>(control);
  if (button && !button->text().isEmpty()) {
    button->setAccessibleDescription(description.isEmpty() ? title : title + QStringLiteral(". ") + description);
    return;
  }
  // A stack, such as the update button and its spinner, names each of its pages, so whichever page
  // shows is described.
  if (auto* stack = qobject_cast<QStackedWidget*>(control)) {
    for (int i = 0; i < stack->count(); ++i) nameControlByRow(stack->widget(i), title, description);
    return;
  }
  // An existing accessible name is kept. Only a button without text or a segmented choice takes
  // the title here; any other kind of control is left as it is.
  if (control->accessibleName().isEmpty() && (button || qobject_cast<SegmentedButtons*>(control)))
    control->setAccessibleName(title);
}

// A row: the title (in the error colour for `danger`), an optional
// description under it, and the control at the right in a box of fixed
// width, added to `boxes` so that it follows the text scale.
QWidget* makeRow(const QString& title, const QString& description, QWidget* control, bool danger,
                 QList<QWidget*>& boxes, const QString& name) {
  auto* row = new QWidget;
  row->setObjectName(name);
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 14, 0, 14);
  layout->setSpacing(16);
  // The texts stand centred beside the control, like the control beside them.
  auto* textBlock = new QWidget(row);
  auto* texts = new QVBoxLayout(textBlock);
  texts->setContentsMargins(0, 0, 0, 0);
  texts->setSpacing(4);
  auto* heading = new ThemedLabel(title, TextRole::labelLarge, row);
  heading->setObjectName(QStringLiteral("rowTitle"));
  if (danger) followColour(heading, [] { return AppTheme::instance().theme().scheme.error; });
  texts->addWidget(heading);
  if (!description.isEmpty()) {
    auto* hint = new ThemedLabel(description, TextRole::bodySmall, row);
    hint->setObjectName(QStringLiteral("rowDescription"));
    followColour(hint, [] { return AppTheme::instance().theme().colors.secondaryInk; });
    texts->addWidget(hint);
  }
  layout->addWidget(textBlock, 1, Qt::AlignVCenter);
  auto* box = new QWidget(row);
  box->setObjectName(QStringLiteral("rowControl"));
  auto* boxLayout = new QHBoxLayout(box);
  boxLayout->setContentsMargins(0, 0, 0, 0);
  boxLayout->addStretch(1);
  // A null control, as on the About row, still gets an empty box, so its text column ends where
  // the others do.
  if (control) {
    boxLayout->addWidget(control, 0, Qt::AlignRight | Qt::AlignVCenter);
    nameControlByRow(control, title, description);
  }
  // Every box is collected, even one without a control, so refit() sizes all of them.
  boxes.append(box);
  layout->addWidget(box, 0, Qt::AlignVCenter);
  return row;
}

// A page: the header (the category's number and label over a rule), then
// its rows, separated by dividers.
class Page {
 public:
  // Page is only a builder that lives on the stack. The widget returned by finish() has no parent
  // until the caller's scroll area takes it.
  Page(int category, const QString& label) : widget_(new QWidget) {
    widget_->setObjectName(QStringLiteral("settingsPage%1").arg(category));
    column_ = new QVBoxLayout(widget_);
    column_->setContentsMargins(32, 28, 32, 28);
    column_->setSpacing(0);
    auto* header = new QHBoxLayout;
    header->setSpacing(12);
    auto* number =
        new ThemedLabel(QStringLiteral("%1").arg(category + 1, 2, 10, QLatin1Char('0')), TextRole::labelSmall);
    number->setObjectName(QStringLiteral("pageNumber"));
    number->setWordWrap(false);
    followColour(number, [] { return AppTheme::instance().theme().scheme.primary; });
    auto* title = new ThemedLabel(label, TextRole::titleLarge);
    title->setObjectName(QStringLiteral("pageTitle"));
    title->setWordWrap(false);
    header->addWidget(number, 0, Qt::AlignBottom);
    header->addWidget(title, 1, Qt::AlignBottom);
    column_->addLayout(header);
    column_->addSpacing(10);
    column_->addWidget(new HeaderRule);
    column_->addSpacing(8);
  }

  void addText(const QString& text, const QString& name) {
    auto* intro = new ThemedLabel(text, TextRole::bodySmall);
    intro->setObjectName(name);
    followColour(intro, [] { return AppTheme::instance().theme().colors.secondaryInk; });
    column_->addSpacing(8);
    column_->addWidget(intro);
    column_->addSpacing(12);
    afterText_ = true;
  }

  void addDivider() { column_->addWidget(new Divider); }
  void addSpacing(int pixels) { column_->addSpacing(pixels); }
  void addWidget(QWidget* widget) { column_->addWidget(widget); }

  // Rows after the first get a divider above; `dividerAbove` gives the
  // first one too.
  QWidget* addRow(QWidget* row, bool dividerAbove = false) {
    // rows_ counts every row added. The first row gets a divider only when asked for one, as on
    // the Consent and About pages.
    if (rows_++ > 0 || dividerAbove) addDivider();
    column_->addWidget(row);
    return row;
  }

  QWidget* finish() {
    // The closing stretch keeps the rows at the top when the page is shorter than its scroll area.
    column_->addStretch(1);
    return widget_;
  }

 private:
  QWidget* widget_;
  QVBoxLayout* column_;
  int rows_ = 0;
  bool afterText_ = false;
};

}  // namespace

QWidget* SettingsView::buildPage(int category) {
  switch (category) {
    case Data:
      return buildData();
    case Display:
      return buildDisplay();
    case Account:
      return buildAccount();
    case Consent:
      return buildConsent();
    case About:
      return buildAbout();
  }
  // An unknown category gets an empty page, so the stack still holds one page per index.
  return new QWidget;
}

QWidget* SettingsView::buildData() {
  Page page(Data, S::setCatData());
  page.addText(S::backupRestoreIntro(), QStringLiteral("dataIntro"));
  backupButton_ = makeButton(S::saveAction(), ButtonKind::filled, QStringLiteral("backupNow"));
  connect(backupButton_, &QPushButton::clicked, this, &SettingsView::backUpNow);
  page.addRow(makeRow(S::backupNow(), {}, backupButton_, false, controlBoxes_, QStringLiteral("backupRow")));
  restoreFileButton_ = makeButton(S::restore(), ButtonKind::outlined, QStringLiteral("restoreFromFile"));
  connect(restoreFileButton_, &QPushButton::clicked, this, &SettingsView::restoreFromFile);
  page.addRow(
      makeRow(S::restoreFromFile(), {}, restoreFileButton_, true, controlBoxes_, QStringLiteral("restoreFileRow")));
  restoreSnapshotButton_ = makeButton(S::restore(), ButtonKind::outlined, QStringLiteral("restoreFromSnapshot"));
  connect(restoreSnapshotButton_, &QPushButton::clicked, this, &SettingsView::rollBack);
  page.addRow(makeRow(S::restoreFromSnapshot(), {}, restoreSnapshotButton_, true, controlBoxes_,
                      QStringLiteral("restoreSnapshotRow")));
  auto* folder = makeButton(S::autoBackupOpenFolder(), ButtonKind::outlined, QStringLiteral("openBackupFolder"));
  connect(folder, &QPushButton::clicked, this, &SettingsView::openBackupFolder);
  // The hint's text comes from AutoBackup::folderLocation when the page is built. The button goes
  // through services_->autoBackupFolder, on a worker, only when it is pressed.
  page.addRow(makeRow(S::autoBackupTitle(), S::autoBackupHint(AutoBackup::folderLocation()), folder, false,
                      controlBoxes_, QStringLiteral("autoBackupRow")));

  // Shown only while an opened backup file is shown; its divider goes with it.
  auto* close = makeButton(S::close(), ButtonKind::outlined, QStringLiteral("closeImported"));
  connect(close, &QPushButton::clicked, this, [this] {
    if (onCloseImported_) onCloseImported_();
  });
  // The divider and the row share one wrapper, so hiding the wrapper hides both. It is added
  // without addRow, so it does not count as a row.
  closeImportedRow_ = new QWidget;
  closeImportedRow_->setObjectName(QStringLiteral("closeImportedRow"));
  auto* block = new QVBoxLayout(closeImportedRow_);
  block->setContentsMargins(0, 0, 0, 0);
  block->setSpacing(0);
  block->addWidget(new Divider);
  block->addWidget(makeRow(S::closeImportedBackup(), S::closeImportedBackupHint(), close, false, controlBoxes_,
                           QStringLiteral("closeImportedInner")));
  page.addWidget(closeImportedRow_);
  return page.finish();
}

QWidget* SettingsView::buildDisplay() {
  Page page(Display, S::setCatDisplay());
  page.addText(S::displayIntro(), QStringLiteral("displayIntro"));
  darkSwitch_ = new ToggleSwitch;
  darkSwitch_->setObjectName(QStringLiteral("darkSwitch"));
  // The switch only writes the setting. refreshDisplay, on DisplaySettings::changed, sets the
  // switch from the stored value.
  connect(darkSwitch_, &ToggleSwitch::toggled, this, [](bool on) { DisplaySettings::instance().setDark(on); });
  page.addRow(makeRow(S::darkMode(), {}, darkSwitch_, false, controlBoxes_, QStringLiteral("darkModeRow")));
  QStringList labels;
  for (const TextScaleChoice& choice : textScaleChoices()) labels << choice.label;
  scaleButtons_ = new SegmentedButtons(labels);
  scaleButtons_->setObjectName(QStringLiteral("textScale"));
  connect(scaleButtons_, &SegmentedButtons::chosen, this, [](int index) {
    // -1, or any index past the three choices, is ignored.
    if (index >= 0 && index < static_cast<int>(textScaleChoices().size()))
      DisplaySettings::instance().setScale(textScaleChoices()[static_cast<std::size_t>(index)].value);
  });
  page.addRow(makeRow(S::textScale(), {}, scaleButtons_, false, controlBoxes_, QStringLiteral("textScaleRow")));
  return page.finish();
}

QWidget* SettingsView::buildAccount() {
  Page page(Account, S::setCatAccount());
  page.addSpacing(8);
  // Built from the account controller resolved in the constructor; the page's layout takes
  // ownership of the card.
  page.addWidget(new AccountCard(*account_, nullptr));
  page.addSpacing(16);
  page.addDivider();
  websiteButton_ = makeButton(S::openAction(), ButtonKind::outlined, QStringLiteral("openWebsite"));
  websiteButton_->setIconSize(QSize(kButtonIconSize, kButtonIconSize));
  // The button works only with both an address and an opener. Otherwise the row shows the
  // not-configured text as its description.
  const bool configured = !services_->websiteUrl.isEmpty() && static_cast<bool>(services_->openWeb);
  websiteButton_->setEnabled(configured);
  connect(websiteButton_, &QPushButton::clicked, this, &SettingsView::openWebsite);
  page.addRow(makeRow(S::settingsWebsite(), configured ? QString() : S::websiteNotConfigured(), websiteButton_, false,
                      controlBoxes_, QStringLiteral("websiteRow")));
  return page.finish();
}

QWidget* SettingsView::buildConsent() {
  Page page(Consent, S::setCatConsent());
  consentButton_ = makeButton(S::saveAction(), ButtonKind::filled, QStringLiteral("saveConsentForm"));
  connect(consentButton_, &QPushButton::clicked, this, &SettingsView::saveConsentForm);
  page.addRow(makeRow(S::consentTemplateTitle(), S::consentTemplateHint(), consentButton_, false, controlBoxes_,
                      QStringLiteral("consentRow")),
              true);
  return page.finish();
}

QWidget* SettingsView::buildAbout() {
  Page page(About, S::setCatAbout());
  page.addRow(makeRow(S::settingsAbout(), S::settingsLocal(), nullptr, false, controlBoxes_,
                      QStringLiteral("aboutRow")),
              true);
  // Where the data lives, for the recovery advice's "copy the whole
  // workspace folder" (the path is worked out, not looked up on disk).
  const QString dataFolder = QDir::toNativeSeparators(services_->workspaceDir ? services_->workspaceDir() : QString());
  auto* openDataFolder = makeButton(S::openAction(), ButtonKind::outlined, QStringLiteral("openDataFolder"));
  openDataFolder->setEnabled(!dataFolder.isEmpty() && static_cast<bool>(desktop_.showFolder));
  // The path is captured as it was when the page was built; later presses show that same folder.
  connect(openDataFolder, &QPushButton::clicked, this, [this, dataFolder] { desktop_.showFolder(dataFolder); });
  page.addRow(makeRow(S::dataFolderTitle(), dataFolder, openDataFolder, false, controlBoxes_,
                      QStringLiteral("dataFolderRow")));
  // The button and the spinner share one place as tall as the button, so
  // the row keeps its height while a check runs.
  auto* control = new QStackedWidget;
  control->setObjectName(QStringLiteral("updateControl"));
  checkButton_ = makeButton(S::checkAction(), ButtonKind::outlined, QStringLiteral("checkUpdates"));
  connect(checkButton_, &QPushButton::clicked, this, &SettingsView::checkForUpdates);
  control->addWidget(checkButton_);
  auto* spinnerPlace = new QWidget;
  auto* spinnerLayout = new QHBoxLayout(spinnerPlace);
  spinnerLayout->setContentsMargins(0, 0, 0, 0);
  checkSpinner_ = new Spinner(spinnerPlace, kCheckSpinnerSize, 2);
  checkSpinner_->setObjectName(QStringLiteral("updateSpinner"));
  checkSpinner_->setFixedSize(kCheckSpinnerSize, kCheckSpinnerSize);
  spinnerLayout->addWidget(checkSpinner_, 0, Qt::AlignRight | Qt::AlignVCenter);
  control->addWidget(spinnerPlace);
  control->setCurrentWidget(checkButton_);
  page.addRow(makeRow(S::updateCheck(), S::updateCheckSub(), control, false, controlBoxes_,
                      QStringLiteral("updateRow")));
  return page.finish();
}

void SettingsView::refreshIcons() {
  const Theme& theme = AppTheme::instance().theme();
  QIcon icon;
  // The icon takes its colours from the theme, so it is rebuilt on each theme change: ink when
  // enabled, onSurface at 38 % when disabled.
  addIconPixmaps(icon, glyphPath(Glyph::openInNew, false), theme.colors.ink, kButtonIconSize);
  QColor disabled = theme.scheme.onSurface;
  disabled.setAlphaF(0.38);
  addIconPixmaps(icon, glyphPath(Glyph::openInNew, false), disabled, kButtonIconSize, QIcon::Disabled);
  websiteButton_->setIcon(icon);
}

// --- state --------------------------------------------------------------------

bool SettingsView::workBlocked() const { return busy_ || !controller_ || controller_->busy(); }

// isBusy decides the layer: this view's own work or a backup still running. workBlocked, which
// gates the data buttons, also counts a busy or missing controller. A busy controller therefore
// disables those buttons without covering the view.
bool SettingsView::isBusy() const { return busy_ || (backingUp_ && backingUp_()); }

void SettingsView::setBusy(bool busy) {
  busy_ = busy;
  refresh();
}

void SettingsView::refresh() {
  const bool covered = isBusy();
  // When covered equals isHidden, the layer is out of date. Only then is it shown or hidden, so
  // repeated refreshes do not raise it again or take the focus again.
  if (covered == layer_->isHidden()) {
    layer_->setGeometry(rect());
    layer_->setVisible(covered);
    // Nothing under the layer keeps the keyboard either.
    list_->setEnabled(!covered);
    pages_->setEnabled(!covered);
    if (covered) {
      layer_->raise();
      layer_->setFocus();
    }
  }
  const bool blocked = workBlocked();
  for (QPushButton* b : {backupButton_, restoreFileButton_, restoreSnapshotButton_}) b->setEnabled(!blocked);
  // The consent button ignores the controller. Only this view's own work, or a missing PDF
  // builder, disables it.
  consentButton_->setEnabled(!busy_ && static_cast<bool>(services_->buildConsentPdf));
  // An opened backup file is shown when the controller holds a backup that is not the local one.
  const bool imported = controller_ && controller_->backup() && !controller_->backup()->isLocal();
  closeImportedRow_->setVisible(imported);
}

void SettingsView::refreshDisplay() {
  const DisplaySettings& display = DisplaySettings::instance();
  {
    // Blocks the toggled signal, so setting the switch from the stored value does not write that
    // value back.
    const QSignalBlocker quiet(darkSwitch_);
    darkSwitch_->setChecked(display.dark());
  }
  // A stored scale that is not on the list gives -1 here.
  scaleButtons_->setCurrent(textScaleIndex(display.scale()));
}

// --- Back up now --------------------------------------------------------------

void SettingsView::backUpNow() {
  // Without an onBackUp_ runner there is nowhere to run the job, and nothing starts.
  if (workBlocked() || !onBackUp_) return;
  // The window's busy state, not only this view's, so that a view made
  // anew meanwhile cannot start a restore into the workspace being zipped.
  if (!controller_->beginOperation()) return;
  // The view is covered while the save dialog is open.
  setBusy(true);
  // The save dialog may run its own event loop, so both the view and the controller are watched
  // across it.
  QPointer<SettingsView> self(this);
  QPointer<WorkspaceController> controller = controller_;
  const std::optional<QString> target =
      desktop_.pickSaveLocation
          ? desktop_.pickSaveLocation(this, services_->suggestedBackupName(), QStringLiteral("backup"),
                                      QStringLiteral("zip"))
          : std::nullopt;
  // On a cancel, an empty path or a destroyed view, the operation begun above is ended and the
  // busy flag is cleared, each only if its object still exists.
  if (!target || target->isEmpty() || !self) {
    if (controller) controller->endOperation();
    if (self) self->setBusy(false);
    return;
  }
  if (!controller) return;
  // Only the local workspace's own handle may hold its file steady; while a
  // backup file is shown the local files are copied as they lie.
  std::shared_ptr<AppDatabase> db;
  if (controller->backup() && controller->backup()->isLocal()) db = controller->backup()->db;
  // The job captures the shared services, the database handle and the path by value, so it can run
  // after this view is gone.
  onBackUp_([services = services_, db, target = *target] {
    return services->exportBackup(services->workspaceDir(), db, target);
  });
  // The layer stays while the backup runs.
  setBusy(false);
}

// --- restores -----------------------------------------------------------------

void SettingsView::confirmRestore(std::function<void()> confirmed) {
  // The answers are the values that addAction registers; finished reports one of them.
  enum Answer { Cancel = 0, Restore = 1 };
  auto* dialog = new ScrimDialog(this);
  dialog->setObjectName(QStringLiteral("restoreConfirmDialog"));
  dialog->setTitle(S::restoreConfirmTitle());
  dialog->setMessage(S::restoreConfirmBody());
  dialog->addAction(S::cancel(), ButtonKind::text, Cancel);
  dialog->addAction(S::restore(), ButtonKind::danger, Restore);
  // The view is the connection's context, so a view destroyed before the answer drops the
  // callback.
  connect(dialog, &ScrimDialog::finished, this, [confirmed](int answer) {
    // Only Restore proceeds; Cancel or any other answer does nothing.
    if (answer == Restore) confirmed();
  });
  dialog->open();
}

void SettingsView::startReopen(std::function<void()> action, std::function<QString(std::exception_ptr)> outcomeText) {
  if (workBlocked() || !onReopenAfter_) return;
  setBusy(true);
  // Busy is cleared through the completion callback. It is guarded because the view may be gone by
  // the time that callback runs.
  onReopenAfter_(std::move(action), std::move(outcomeText), [self = QPointer<SettingsView>(this)] {
    if (self) self->setBusy(false);
  });
}

void SettingsView::restoreFromFile() {
  if (workBlocked()) return;
  QPointer<SettingsView> self(this);
  const std::optional<QString> path =
      desktop_.pickOpenFile ? desktop_.pickOpenFile(this, QStringLiteral("backup"), QStringLiteral("zip"))
                            : std::nullopt;
  // The open dialog may outlive the view. A cancelled pick gives nullopt.
  if (!self || !path) return;
  // startReopen checks workBlocked again, since other work may begin while the confirm dialog is
  // open.
  confirmRestore([this, path = *path] {
    startReopen([services = services_, path] { services->restoreFromFile(services->workspaceDir(), path); },
                restoreOutcomeText);
  });
}

void SettingsView::rollBack() {
  // listingSnapshots_ turns away a second press while the first listing is still running.
  if (workBlocked() || listingSnapshots_) return;
  listingSnapshots_ = true;
  runAsync(
      this, [services = services_] { return services->listSnapshots(services->workspaceDir()); },
      [this](std::vector<SnapshotInfo> snapshots) {
        // Cleared first in both outcomes, so a later press can list the snapshots again.
        listingSnapshots_ = false;
        // Other work began meanwhile: no picker whose choice would be refused.
        if (workBlocked()) return;
        if (snapshots.empty()) {
          SnackBarHost::of(this)->show(S::noSnapshots());
          return;
        }
        QStringList entries;
        for (const SnapshotInfo& s : snapshots) entries << snapshotEntryLabel(s);
        auto* picker = new ChoiceDialog(this, S::snapshotPickTitle(), entries, S::snapshotPickIntro());
        picker->setObjectName(QStringLiteral("snapshotPicker"));
        // The list is copied into the handler, so the chosen index refers to exactly the entries
        // shown. A dismissed picker reports a value outside the range and is ignored.
        connect(picker, &ScrimDialog::finished, this, [this, snapshots](int chosen) {
          if (chosen < 0 || chosen >= static_cast<int>(snapshots.size())) return;
          const SnapshotInfo snapshot = snapshots[static_cast<std::size_t>(chosen)];
          confirmRestore([this, snapshot] {
            startReopen([services = services_,
                         snapshot] { services->restoreSnapshot(services->workspaceDir(), snapshot); },
                        rollBackOutcomeText);
          });
        });
        picker->open();
      },
      [this](std::exception_ptr error) {
        listingSnapshots_ = false;
        SnackBarHost::of(this)->show(exceptionText(error));
      });
}

// --- the automatic-backup folder ------------------------------------------------

void SettingsView::openBackupFolder() {
  // Finding the folder may create it: file work, on a worker.
  runAsync(
      this, [services = services_] { return services->autoBackupFolder(); },
      [this](QString folder) {
        // The folder is shown only if a showFolder callback exists. A failure goes to an empty
        // error handler and shows no message.
        if (desktop_.showFolder) desktop_.showFolder(folder);
      },
      [](std::exception_ptr) {});
}

// --- the consent form ---------------------------------------------------------

void SettingsView::saveConsentForm() {
  // Only this view's own work blocks the form; the workspace controller's busy state does not.
  if (busy_ || !services_->buildConsentPdf) return;
  QStringList entries;
  for (const ConsentLanguage& language : consentLanguages()) entries << language.label;
  auto* picker = new ChoiceDialog(this, S::consentTemplateTitle(), entries);
  picker->setObjectName(QStringLiteral("consentLanguagePicker"));
  connect(picker, &ScrimDialog::finished, this, [this](int chosen) {
    // The entries were built in consentLanguages' order, so the chosen index picks the matching
    // code.
    if (chosen < 0 || chosen >= static_cast<int>(consentLanguages().size())) return;
    const QString code = consentLanguages()[static_cast<std::size_t>(chosen)].code;
    // One failure handler is shared by the build and the write, and both show the error's text.
    auto failed = [this](std::exception_ptr error) { SnackBarHost::of(this)->show(exceptionText(error)); };
    // The view is the timer's context, so the timer never fires after the view is gone.
    QTimer::singleShot(services_->consentPauseMs, this, [this, code, failed] {
      // The builder is copied into the job, so the job does not read services_ through the view.
      runAsync(
          this, [build = services_->buildConsentPdf, code] { return build(code); },
          [this, code, failed](QByteArray pdf) {
            // The save dialog runs an event loop of its own, in which the
            // window may put another view in this one's place.
            QPointer<SettingsView> self(this);
            const std::optional<QString> path =
                desktop_.pickSaveLocation ? desktop_.pickSaveLocation(this, consentFormFileName(code),
                                                                      QStringLiteral("PDF"), QStringLiteral("pdf"))
                                          : std::nullopt;
            // A cancel, an empty path or a destroyed view ends the whole action silently.
            if (!self || !path || path->isEmpty()) return;
            // Replaced whole or not at all: a failed write keeps the old file.
            runAsync(
                this, [path = *path, pdf] { writeChosenFileAtomic(path, pdf); },
                [this] { SnackBarHost::of(this)->show(S::consentTemplateSaved()); }, failed);
          },
          failed);
    });
  });
  picker->open();
}

// --- the web site -------------------------------------------------------------

QString SettingsView::websiteHomeAddress() const {
  if (services_->websiteUrl.isEmpty()) return {};
  // The Korean interface opens the configured address as it is; any other interface gets "/en"
  // appended to it.
  return S::ko() ? services_->websiteUrl : services_->websiteUrl + QStringLiteral("/en");
}

void SettingsView::openWebsite() {
  const QString address = websiteHomeAddress();
  // With no address or no opener, a press does nothing; the button is disabled in that case
  // anyway.
  if (address.isEmpty() || !services_->openWeb) return;
  services_->openWeb(address);
}

// --- the update check ---------------------------------------------------------

void SettingsView::setChecking(bool checking) {
  checking_ = checking;
  // Adding the button to the stacked widget made that widget its parent. Index 1 is the spinner
  // page and index 0 is the button.
  auto* control = qobject_cast<QStackedWidget*>(checkButton_->parentWidget());
  if (control) control->setCurrentIndex(checking ? 1 : 0);
}

void SettingsView::checkForUpdates() {
  // A second press while a check runs is ignored; the button is hidden then anyway.
  if (checking_ || !services_->checkForUpdate) return;
  setChecking(true);
  // Both answers arrive later, so each one checks that the view still exists before touching it.
  QPointer<SettingsView> self(this);
  auto failed = [self](std::exception_ptr) {
    if (!self) return;
    self->setChecking(false);
    self->showUpdateFailed();
  };
  // A synchronous throw from the service would otherwise leave the spinner showing for good.
  try {
    services_->checkForUpdate(
        this,
        [self](UpdateInfo info) {
          if (!self) return;
          self->setChecking(false);
          self->showUpdateAnswer(info);
        },
        failed);
  } catch (...) {
    // A check that cannot even start is answered like any other failure.
    failed(std::current_exception());
  }
}

namespace {

// Release notes come from the web: plain text only, and a long text
// scrolls inside the dialog instead of pushing its buttons off the window.
class NotesBox : public QScrollArea {
 public:
  explicit NotesBox(const QString& notes) {
    setObjectName(QStringLiteral("updateNotesBox"));
    // A stop of its own, so that long notes scroll from the keyboard: named
    // for a screen reader.
    setAccessibleName(S::a11yReleaseNotes());
    setFrameShape(QFrame::NoFrame);
    setWidgetResizable(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The dialog's surface shows through.
    setStyleSheet(QStringLiteral("QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }"));
    label_ = new ThemedLabel(notes, TextRole::bodySmall);
    label_->setObjectName(QStringLiteral("updateNotes"));
    followColour(label_, [] { return AppTheme::instance().theme().colors.secondaryInk; });
    setWidget(label_);
  }
  ThemedLabel* label() const { return label_; }

  bool hasHeightForWidth() const override { return true; }
  // Height follows the text's height for the given width, capped at the scaled 240 pixels; longer
  // notes scroll.
  int heightForWidth(int width) const override {
    return std::min(label_->heightForWidth(width), scaled(kMaxNotesHeight));
  }
  QSize sizeHint() const override {
    const QSize hint = label_->sizeHint();
    // The scroll bar's width is added, so the text need not wrap again when the bar appears.
    return {hint.width() + verticalScrollBar()->sizeHint().width(), heightForWidth(hint.width())};
  }
  // A zero minimum lets the dialog shrink the box instead of growing past the window.
  QSize minimumSizeHint() const override { return {0, 0}; }

 private:
  ThemedLabel* label_ = nullptr;
};

}  // namespace

void SettingsView::showUpdateAnswer(const UpdateInfo& info) {
  auto* dialog = new ScrimDialog(this);
  // Up to date: a single Close action and nothing else.
  if (!info.updateAvailable()) {
    dialog->setObjectName(QStringLiteral("updateUpToDateDialog"));
    dialog->setTitle(S::updateUpToDateTitle());
    dialog->setMessage(S::updateUpToDate());
    dialog->addAction(S::close(), ButtonKind::text, 0);
    dialog->open();
    return;
  }
  enum Answer { Later = 0, Download = 1 };
  dialog->setObjectName(QStringLiteral("updateAvailableDialog"));
  dialog->setTitle(S::updateAvailableTitle());
  // The message and the notes in one body, for the 12 pixels between
  // them (the card spaces its parts by 16).
  auto* body = new QWidget;
  auto* column = new QVBoxLayout(body);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  auto* message = new ThemedLabel(S::updateAvailableBody(info.latest), TextRole::dialogContent);
  message->setObjectName(QStringLiteral("updateMessage"));
  column->addWidget(message);
  // Notes are optional, and empty notes add no box and no spacing.
  if (info.notes && !info.notes->isEmpty()) {
    column->addSpacing(12);
    column->addWidget(new NotesBox(*info.notes));
  }
  dialog->setBody(body);
  dialog->addAction(S::updateLater(), ButtonKind::text, Later);
  dialog->addAction(S::updateDownload(), ButtonKind::filled, Download);
  // The dialog may outlive the view: Download still opens the page.
  connect(dialog, &ScrimDialog::finished, dialog, [open = services_->openWeb, url = info.url](int answer) {
    // Later, or any other answer, does nothing.
    if (answer == Download && open) open(url);
  });
  dialog->open();
}

void SettingsView::showUpdateFailed() {
  // The failure's own text is a developer's, not the counsellor's.
  auto* dialog = new ScrimDialog(this);
  dialog->setObjectName(QStringLiteral("updateFailedDialog"));
  dialog->setTitle(S::updateFailedTitle());
  dialog->setMessage(S::updateFailedBody());
  dialog->addAction(S::close(), ButtonKind::text, 0);
  dialog->open();
}

}  // namespace talvoren
