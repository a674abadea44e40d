#include "screens/shell/desktop_shell.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QStackedLayout>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>

#include "data/prefs/display_settings.h"
#include "data/workspace/error_log.h"
#include "data/workspace/recording_exporter.h"
#include "data/workspace/session_search.h"
#include "db/async.h"
#include "screens/clients/clients_services.h"
#include "screens/clients/clients_view.h"
#include "screens/dashboard/dashboard_view.h"
#include "screens/records/records_services.h"
#include "screens/records/sessions_view.h"
#include "screens/settings/settings_view.h"
#include "screens/support/file_dialogs.h"
#include "texts/app_strings.h"
#include "theme/glyphs.h"
#include "theme/theme.h"
#include "widgets/accessible.h"
#include "widgets/divider.h"
#include "widgets/elided_label.h"
#include "widgets/navigation_rail.h"
#include "widgets/scrim_dialog.h"
#include "widgets/snack_bar.h"
#include "widgets/themed_label.h"

namespace talvoren {

namespace {

// The page a view stands on until it is built: its destination's name.
QWidget* placeholderPage(const QString& title) {
  auto* page = new QWidget;
  auto* layout = new QVBoxLayout(page);
  layout->setContentsMargins(32, 28, 32, 28);
  auto* heading = new ThemedLabel(title, TextRole::headlineSmall, page);
  heading->setObjectName(QStringLiteral("viewTitle"));
  layout->addWidget(heading);
  layout->addStretch(1);
  return page;
}

// A dialog body of selectable text that scrolls when it is long.
QScrollArea* scrollableText(const QString& text, TextRole role, const QString& name) {
  auto* body = new QLabel(text);
  body->setObjectName(name);
  body->setWordWrap(true);
  body->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  AppTheme::setTextStyle(body, role);
  auto* scroll = new QScrollArea;
  // The text takes the keyboard itself (it is selectable); the area is no stop.
  scroll->setFocusPolicy(Qt::NoFocus);
  scroll->setWidget(body);
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setMaximumHeight(360);
  // The text stands on the dialog's own surface.
  scroll->setStyleSheet(QStringLiteral("QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }"));
  scroll->viewport()->setAutoFillBackground(false);
  body->setAutoFillBackground(false);
  return scroll;
}

// The receiving flows with each merge preceded by `flush`: a change a view
// keeps for a later save reaches the workspace before the merge does.
ReceiveFlowServices flushingBeforeMerges(ReceiveFlowServices phone, std::function<void()> flush) {
  if (auto merge = phone.steps.mergeBackup)
    phone.steps.mergeBackup = [merge, flush](auto... args) {
      flush();
      merge(args...);
    };
  if (auto merge = phone.steps.mergeBundle)
    phone.steps.mergeBundle = [merge, flush](auto... args) {
      flush();
      merge(args...);
    };
  return phone;
}

// The receiving flows with `merged` told of the session each single-session
// merge wrote (none for a whole backup: it only adds sessions, which the
// next list finds).
ReceiveFlowServices tellingMerges(ReceiveFlowServices phone, std::function<void(const QString&)> merged) {
  if (auto merge = phone.steps.mergeBundle)
    phone.steps.mergeBundle = [merge, merged](QObject* context, std::shared_ptr<LibraryDao> dao,
                                              const QString& workspaceDir, const QString& file,
                                              PhoneLinkSteps::Done<QString> done, PhoneLinkSteps::Failed failed) {
      merge(
          context, std::move(dao), workspaceDir, file,
          [merged, done](QString id) {
            merged(id);
            done(std::move(id));
          },
          std::move(failed));
    };
  return phone;
}

QString destinationTitle(int index) {
  switch (index) {
    case DesktopShell::Dashboard:
      return S::navDashboard();
    case DesktopShell::CaseNotes:
      return S::navClients();
    case DesktopShell::Records:
      return S::navSessions();
    case DesktopShell::Settings:
      return S::navSettings();
  }
  return {};
}

}  // namespace

QString workspaceLabel(const std::optional<ImportedBackup>& backup) {
  if (!backup) return S::noBackupLoaded();
  if (backup->isLocal()) return S::localWorkspaceName();
  QString name;
  for (const QString& piece : backup->id.split(QRegularExpression(QStringLiteral("[\\\\/]")), Qt::SkipEmptyParts))
    name = piece;
  if (backup->createdAt) name += QStringLiteral(" · ") + backup->createdAt->toString(QStringLiteral("yyyy.MM.dd HH:mm"));
  return name;
}

DesktopShell::Services DesktopShell::Services::standard() {
  Services s;
  s.workspace = WorkspaceController::Services::standard();
  s.desktop = DesktopServices::standard();
  s.settings = SettingsServices::standard();
  s.pickWavSaveLocation = [](QWidget* parent, const QString& baseName) {
    return talvoren::pickWavSaveLocation(baseName, parent);
  };
  s.phone = ReceiveFlowServices::standard();
  return s;
}

DesktopShell::DesktopShell(Services services, QWidget* parent)
    : QWidget(parent),
      desktop_(std::move(services.desktop)),
      settingsServices_(std::make_shared<SettingsServices>(std::move(services.settings))),
      pickWavSaveLocation_(std::move(services.pickWavSaveLocation)),
      pickSaveLocation_(std::move(services.pickSaveLocation)),
      genogramSaveDelayMs_(services.genogramSaveDelayMs),
      controller_(new WorkspaceController(std::move(services.workspace), this)),
      phoneFlows_(new PhoneFlows(
          this, tellingMerges(flushingBeforeMerges(std::move(services.phone), [this] { flushViews(); }),
                              [this](const QString& sessionId) {
                                if (recordsSearch_) recordsSearch_->sessionChanged(sessionId);
                              }))) {
  // One save dialog for every view, so that a double of the desktop takes
  // them all.
  if (!pickSaveLocation_) pickSaveLocation_ = desktop_.pickSaveLocation;
  setWindowTitle(QStringLiteral("Talvoren"));
  setObjectName(QStringLiteral("desktopShell"));
  setAttribute(Qt::WA_StyledBackground, true);
  resize(1280, 820);

  // The rail, a divider, and a column of the top bar, a divider and the view.
  auto* outer = new QHBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(0);
  outer->addWidget(buildRail());
  outer->addWidget(new Divider(Qt::Vertical, this));
  auto* column = new QVBoxLayout;
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  column->addWidget(buildTopBar());
  column->addWidget(new Divider(Qt::Horizontal, this));
  column->addWidget(buildContentArea(), 1);
  outer->addLayout(column, 1);

  connectController();
  // Before the controller closes or replaces the workspace (and on exit),
  // the views hand over what they keep for a later save.
  controller_->addBeforeExitHook([this] { flushViews(); });
  // An exit that closes no window still leaves no decrypted audio behind.
  if (QCoreApplication::instance())
    connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, this, [this] {
      disposeRecordsPlayers();
      controller_->exitNow();
      RecordingExporter::clearPlaybackCache();
    });
  rebuild();
}

DesktopShell::~DesktopShell() = default;

QWidget* DesktopShell::buildRail() {
  auto* wordmark = new QLabel(QStringLiteral("Talvoren"));
  wordmark->setObjectName(QStringLiteral("wordmark"));
  wordmark->setAlignment(Qt::AlignCenter);
  // Like every text, the wordmark follows the text scale. Its font changes
  // before the rail (connected after it) lays its header out again.
  auto fitWordmark = [wordmark] {
    QFont mark(QStringLiteral("serif"));
    mark.setStyleHint(QFont::Serif);
    mark.setItalic(true);
    mark.setBold(true);
    mark.setPixelSize(static_cast<int>(std::lround(19 * AppTheme::instance().scale())));
    wordmark->setFont(mark);
  };
  fitWordmark();
  connect(&AppTheme::instance(), &AppTheme::changed, wordmark, fitWordmark);
  wordmark->setContentsMargins(0, 6, 0, 6);
  rail_ = new NavigationRail(this);
  rail_->setDestinations(NavigationRail::appDestinations());
  rail_->setHeader(wordmark);
  connect(rail_, &NavigationRail::destinationSelected, this, &DesktopShell::selectDestination);
  return rail_;
}

QWidget* DesktopShell::buildTopBar() {
  topBar_ = new QWidget(this);
  topBar_->setObjectName(QStringLiteral("topBar"));
  auto* bar = new QHBoxLayout(topBar_);
  bar->setContentsMargins(20, 10, 20, 10);
  bar->setSpacing(8);
  workspaceIcon_ = new QLabel(topBar_);
  workspaceLabel_ = new ElidedLabel(topBar_);
  workspaceLabel_->setObjectName(QStringLiteral("workspaceLabel"));
  AppTheme::setTextStyle(workspaceLabel_, TextRole::labelLarge);
  darkToggle_ = new QToolButton(topBar_);
  darkToggle_->setObjectName(QStringLiteral("darkToggle"));
  darkToggle_->setAutoRaise(true);
  // A switch: a screen reader reads whether the dark look is on (Orca reads
  // no new name of a control of this toolkit), under one name.
  darkToggle_->setCheckable(true);
  connect(darkToggle_, &QToolButton::clicked, this, [] { DisplaySettings::instance().toggleDark(); });
  startLocalButton_ = new QPushButton(topBar_);
  openFileButton_ = new QPushButton(topBar_);
  importFromPhoneButton_ = new QPushButton(topBar_);
  receiveButton_ = new QPushButton(topBar_);
  startLocalButton_->setObjectName(QStringLiteral("startLocal"));
  openFileButton_->setObjectName(QStringLiteral("openFile"));
  importFromPhoneButton_->setObjectName(QStringLiteral("importFromPhone"));
  receiveButton_->setObjectName(QStringLiteral("receive"));
  for (QPushButton* b : {startLocalButton_, openFileButton_, importFromPhoneButton_})
    AppTheme::setButtonKind(b, ButtonKind::text);
  AppTheme::setButtonKind(receiveButton_, ButtonKind::filled);
  connect(startLocalButton_, &QPushButton::clicked, controller_, &WorkspaceController::startLocal);
  connect(openFileButton_, &QPushButton::clicked, this, &DesktopShell::importFile);
  connect(importFromPhoneButton_, &QPushButton::clicked, this, &DesktopShell::importFromPhone);
  connect(receiveButton_, &QPushButton::clicked, this, &DesktopShell::receiveFromPhone);
  bar->addWidget(workspaceIcon_);
  bar->addWidget(workspaceLabel_, 1);
  bar->addWidget(darkToggle_);
  bar->addWidget(startLocalButton_);
  bar->addWidget(openFileButton_);
  bar->addWidget(importFromPhoneButton_);
  bar->addWidget(receiveButton_);
  connect(&DisplaySettings::instance(), &DisplaySettings::changed, this, &DesktopShell::rebuildTopBar);
  connect(&AppTheme::instance(), &AppTheme::changed, this, &DesktopShell::rebuildTopBar);
  return topBar_;
}

QWidget* DesktopShell::buildContentArea() {
  // A view fits the window down to its smallest size; one that still needs
  // more (a large text scale in a small window) scrolls as a whole, so that
  // no action ends up beyond the window's edge, and none widens the window.
  auto* scroll = new QScrollArea(this);
  scroll->setObjectName(QStringLiteral("contentScroll"));
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setWidgetResizable(true);
  scroll->setFocusPolicy(Qt::NoFocus);
  auto* contentHost = new QWidget;
  contentHost->setObjectName(QStringLiteral("contentHost"));
  contentStack_ = new QStackedLayout(contentHost);
  scroll->setWidget(contentHost);
  return scroll;
}

void DesktopShell::connectController() {
  connect(controller_, &WorkspaceController::workspaceChanged, this, &DesktopShell::onWorkspaceChanged);
  connect(controller_, &WorkspaceController::busyChanged, this, &DesktopShell::rebuildTopBar);
  connect(controller_, &WorkspaceController::busyChanged, this, &DesktopShell::updateDashboard);
  connect(controller_, &WorkspaceController::openFailed, this, &DesktopShell::showOpenFailure);
  connect(controller_, &WorkspaceController::flowFailed, this,
          [this](const QString& shown, const QString& error, const QString& context) {
            reportFailure(S::importFailed(), shown, error, context);
          });
  connect(controller_, &WorkspaceController::healedNotice, this, &DesktopShell::showHealedNotice);
}

void DesktopShell::syncActive() { controller_->setActive(shown()); }

void DesktopShell::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  syncActive();
  if (firstFrameHandled_) return;
  firstFrameHandled_ = true;
  // Open the workspace once the first frame is on screen.
  QTimer::singleShot(0, controller_, &WorkspaceController::autoOpenLocal);
}

void DesktopShell::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  syncActive();
}

void DesktopShell::closeEvent(QCloseEvent* event) {
  // No recording plays on while the window closes.
  disposeRecordsPlayers();
  if (!controller_->exited() && controller_->backup()) {
    // Write the log back and close the database on its thread (it may wait
    // for a backup copy that holds the file), then close for real.
    event->ignore();
    if (closeRequested_) return;
    closeRequested_ = true;
    // The views' pending changes are handed over now; anything typed or
    // drawn from here on would reach a database that is closing.
    setEnabled(false);
    syncActive();
    controller_->shutDown([self = QPointer<DesktopShell>(this)] {
      if (self) self->close();
    });
    return;
  }
  controller_->exitNow();
  closing_ = true;
  syncActive();
  // Decrypted playback copies never outlive the window. Emptying the cache
  // may wait for an assembly still writing; the database is closed by now.
  RecordingExporter::clearPlaybackCache();
  QWidget::closeEvent(event);
}

QString DesktopShell::viewKey(int destination) const {
  QString key = QString::number(workspaceSerial_) + u'_' + QString::number(reloadTick_);
  if (destination == Records) key += u'_' + (openSessionId_ ? *openSessionId_ : QStringLiteral("<none>"));
  return key;
}

void DesktopShell::onWorkspaceChanged(WorkspaceController::Change change) {
  if (change != WorkspaceController::Change::ClosedForAction) index_ = Dashboard;
  ++workspaceSerial_;
  // The old workspace's views keep their own calls; new views get new ones.
  clientsServices_.reset();
  // Its search is freed on a worker by whichever owner goes last.
  recordsSearch_.reset();
  rebuild();
  // The old workspace's playback copies go too; the rebuild has made its
  // Records view let go of its file. Emptying may wait for an assembly of the
  // old view that is still writing, so it runs on a worker.
  runDetached([] { RecordingExporter::clearPlaybackCache(); });
  emit workspaceChanged();
}

// --- dialogs of the workspace flows -------------------------------------------

void DesktopShell::showHealedNotice(const ImportedBackup& backup) {
  if (!shown()) return;
  auto* dialog = new ScrimDialog(this);
  dialog->setObjectName(QStringLiteral("healedDialog"));
  dialog->setTitle(backup.notice ? S::dbKeyMismatchTitle() : S::dbRepairedTitle());
  dialog->setBody(scrollableText(backup.notice ? *backup.notice : S::dbRepairedBody(), TextRole::dialogContent,
                                 QStringLiteral("noticeText")));
  dialog->setContentWidth(480);
  dialog->addAction(S::close(), ButtonKind::text, 0);
  dialog->open();
}

namespace {

// What the disk refused, and what the user can do about it.
QString diskRefusalText(DiskRefusal refusal) {
  switch (refusal) {
    case DiskRefusal::Full: return S::wsDiskFullBody();
    case DiskRefusal::NotWritable: return S::wsNotWritableBody() + u'\n' + S::wsNotWritableHint();
    case DiskRefusal::Failing:
    case DiskRefusal::None: break;
  }
  return S::wsDiskFailingBody() + u'\n' + S::wsDiskFailingHint();
}

}  // namespace

void DesktopShell::showOpenFailure(std::exception_ptr error) {
  if (!shown()) return;
  enum Answer { Cancel = 0, Retry = 1 };
  auto* dialog = new ScrimDialog(this);
  dialog->setObjectName(QStringLiteral("openFailureDialog"));
  dialog->setDismissible(false);
  try {
    std::rethrow_exception(error);
  } catch (const WorkspaceLockedException&) {
    dialog->setTitle(S::wsLockedTitle());
    dialog->setMessage(S::wsLockedBody());
    dialog->addAction(S::cancel(), ButtonKind::text, Cancel);
    dialog->addAction(S::retry(), ButtonKind::filled, Retry);
  } catch (const WorkspaceDiskException& e) {
    dialog->setTitle(S::wsOpenFailedTitle());
    dialog->setMessage(diskRefusalText(e.refusal) + u'\n' + S::wsDiskUntouched() + QStringLiteral("\n\n") + e.message);
    dialog->addAction(S::cancel(), ButtonKind::text, Cancel);
    dialog->addAction(S::retry(), ButtonKind::filled, Retry);
  } catch (const WorkspacePreserveFailedException& e) {
    dialog->setTitle(S::wsPreserveFailedTitle());
    dialog->setMessage(S::wsPreserveFailedBody() + QStringLiteral("\n\n") + e.message);
    dialog->addAction(S::cancel(), ButtonKind::text, Cancel);
    // Opening the folder leaves the dialog open.
    QPushButton* folder = dialog->addAction(S::wsOpenDataFolder(), ButtonKind::outlined, Cancel);
    folder->setObjectName(QStringLiteral("openDataFolder"));
    QObject::disconnect(folder, &QPushButton::clicked, dialog, nullptr);
    connect(folder, &QPushButton::clicked, this, [this] {
      if (desktop_.showFolder) desktop_.showFolder(localWorkspaceDir());
    });
    dialog->addAction(S::wsRetryAfterFix(), ButtonKind::filled, Retry);
  } catch (const std::exception& e) {
    dialog->setTitle(S::wsOpenFailedTitle());
    dialog->setMessage(S::wsOpenFailedBody() + QStringLiteral("\n\n") + QString::fromUtf8(e.what()));
    dialog->addAction(S::cancel(), ButtonKind::text, Cancel);
    dialog->addAction(S::retry(), ButtonKind::filled, Retry);
  } catch (...) {
    dialog->setTitle(S::wsOpenFailedTitle());
    dialog->setMessage(S::wsOpenFailedBody());
    dialog->addAction(S::cancel(), ButtonKind::text, Cancel);
    dialog->addAction(S::retry(), ButtonKind::filled, Retry);
  }
  QPointer<DesktopShell> self(this);
  connect(dialog, &ScrimDialog::finished, this, [self](int answer) {
    // The controller's own check makes a retry do nothing once a workspace is open.
    if (self && answer == Retry && self->shown()) self->controller_->autoOpenLocal();
  });
  dialog->open();
}

void DesktopShell::importFile() {
  // The busy state covers the native dialog, so no other operation starts
  // while it is up.
  if (!controller_->beginOperation()) return;
  const std::optional<QString> path = desktop_.pickOpenFile
                                         ? desktop_.pickOpenFile(this, QStringLiteral("backup"), QStringLiteral("zip"))
                                         : std::nullopt;
  controller_->endOperation();
  if (!path) return;
  if (path->trimmed().isEmpty() || !QFileInfo::exists(*path)) {
    showError(S::importNoLocalPath());
    return;
  }
  controller_->openBackupFile(*path);
}

void DesktopShell::receiveFromPhone() { phoneFlows_->receiveFromPhone(); }

void DesktopShell::importFromPhone() { phoneFlows_->importFromPhone(); }

// --- navigation ---------------------------------------------------------------

void DesktopShell::selectDestination(int index) {
  index_ = index;
  fromClientId_.reset();
  pendingClientId_.reset();
  pendingSection_.reset();
  rebuild();
}

void DesktopShell::openSession(const QString& sessionId, const std::optional<QString>& fromClientId) {
  index_ = Records;
  openSessionId_ = sessionId;
  fromClientId_ = fromClientId;
  rebuild();
}

void DesktopShell::backToClient() {
  index_ = CaseNotes;
  pendingClientId_ = fromClientId_;
  pendingSection_ = kChartSessionsSection;
  fromClientId_.reset();
  rebuild();
}

void DesktopShell::flushViews() {
  if (auto* clients = qobject_cast<ClientsView*>(content_.data())) clients->flushPendingSaves();
}

void DesktopShell::noteMerged() {
  index_ = Records;
  reloadViews();
}

void DesktopShell::reloadViews() {
  ++reloadTick_;
  rebuild();
}

// --- errors -------------------------------------------------------------------

void DesktopShell::reportError(const QString& error, const QString& context) {
  reportWithLog(error, context, [error, context](const QString& log) { return errorDialogText(error, log, context); });
}


void DesktopShell::reportWithLog(const QString& error, const QString& context,
                                 std::function<QString(const QString& log)> dialogText, const QString& title) {
  // The log is a file write: on the pool, and the dialog once it is written.
  runAsync(
      this, [error, context] { return writeErrorLog(error, context); },
      [this, dialogText, title](QString log) { showError(dialogText(log), title); },
      [this, dialogText, title](std::exception_ptr) { showError(dialogText(S::logWriteFailed()), title); });
}

void DesktopShell::reportFailure(const QString& title, const QString& text, const QString& error,
                                 const QString& context) {
  reportWithLog(error, context, [text](const QString& log) { return userErrorDialogText(text, log); }, title);
}

void DesktopShell::showError(const QString& text, const QString& title) {
  if (!shown()) return;
  auto* dialog = new ScrimDialog(this);
  dialog->setObjectName(QStringLiteral("errorDialog"));
  dialog->setTitle(title.isEmpty() ? S::importFailed() : title);
  dialog->setBody(scrollableText(text, TextRole::bodySmall, QStringLiteral("errorText")));
  dialog->setContentWidth(560);
  dialog->addAction(S::close(), ButtonKind::text, 0);
  dialog->open();
}

// --- building -----------------------------------------------------------------

void DesktopShell::rebuild() {
  rail_->setSelectedIndex(index_);
  rebuildTopBar();
  rebuildContent();
}

void DesktopShell::rebuildTopBar() {
  const Theme& theme = AppTheme::instance().theme();
  const std::optional<ImportedBackup>& backup = controller_->backup();
  const bool open = backup.has_value();
  const QColor ink = theme.colors.secondaryInk;
  workspaceIcon_->setPixmap(glyphIcon(open ? Glyph::lock : Glyph::cloudOff, ink, false, 22).pixmap(22, 22));
  workspaceIcon_->setAccessibleName(open ? S::a11yWorkspaceOpen() : S::a11yNoWorkspace());
  workspaceLabel_->setFullText(workspaceLabel(backup));
  const bool dark = AppTheme::instance().brightness() == Brightness::dark;
  darkToggle_->setIcon(glyphIcon(dark ? Glyph::lightMode : Glyph::darkMode, theme.colors.ink, false, 22));
  darkToggle_->setToolTip(dark ? S::darkModeOn() : S::darkModeOff());
  darkToggle_->setAccessibleName(S::darkModeOff());
  darkToggle_->setChecked(dark);
  startLocalButton_->setText(S::startLocal());
  openFileButton_->setText(S::importFile());
  importFromPhoneButton_->setText(S::importFromPhone());
  receiveButton_->setText(S::receiveUsb());
  startLocalButton_->setVisible(!open);
  for (QPushButton* b : {startLocalButton_, openFileButton_, importFromPhoneButton_, receiveButton_})
    b->setEnabled(!controller_->busy());
}

QWidget* DesktopShell::buildEmptyPage() {
  auto* page = new QWidget;
  page->setObjectName(QStringLiteral("emptyPage"));
  auto* layout = new QVBoxLayout(page);
  layout->addStretch(1);
  auto* icon = new QLabel(page);
  icon->setAlignment(Qt::AlignCenter);
  auto paintIcon = [icon] {
    icon->setPixmap(glyphIcon(Glyph::inbox, AppTheme::instance().theme().colors.tertiaryInk, false, 48).pixmap(48, 48));
  };
  paintIcon();
  connect(&AppTheme::instance(), &AppTheme::changed, icon, paintIcon);
  layout->addWidget(icon);
  auto* text = new ThemedLabel(S::needImport(), TextRole::bodyLarge, page);
  text->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
  layout->addWidget(text);
  auto* row = new QHBoxLayout;
  row->addStretch(1);
  auto* receive = new QPushButton(S::receiveUsb(), page);
  receive->setObjectName(QStringLiteral("emptyReceive"));
  AppTheme::setButtonKind(receive, ButtonKind::filled);
  connect(receive, &QPushButton::clicked, this, &DesktopShell::receiveFromPhone);
  auto* openFile = new QPushButton(S::importFile(), page);
  openFile->setObjectName(QStringLiteral("emptyOpenFile"));
  AppTheme::setButtonKind(openFile, ButtonKind::text);
  connect(openFile, &QPushButton::clicked, this, &DesktopShell::importFile);
  row->addWidget(receive);
  row->addWidget(openFile);
  row->addStretch(1);
  layout->addLayout(row);
  auto* startRow = new QHBoxLayout;
  auto* start = new QPushButton(S::startLocal(), page);
  start->setObjectName(QStringLiteral("emptyStartLocal"));
  AppTheme::setButtonKind(start, ButtonKind::text);
  connect(start, &QPushButton::clicked, controller_, &WorkspaceController::startLocal);
  startRow->addStretch(1);
  startRow->addWidget(start);
  startRow->addStretch(1);
  layout->addLayout(startRow);
  layout->addStretch(2);
  return page;
}

QWidget* DesktopShell::buildContent() {
  if ((index_ == CaseNotes || index_ == Records) && !controller_->dao()) return buildEmptyPage();
  if (index_ < Dashboard || index_ > Settings) return new QWidget;
  if (index_ == Records) return buildRecords();
  if (index_ == CaseNotes) return buildClients();
  if (index_ == Settings) return buildSettings();
  if (index_ == Dashboard) return buildDashboard();
  return placeholderPage(destinationTitle(index_));
}

std::shared_ptr<ClientsServices> DesktopShell::clientsServices() {
  const QString key = viewKey(CaseNotes);
  if (!clientsServices_ || clientsServicesKey_ != key) {
    auto services = std::make_shared<ClientsServices>(ClientsServices::standard(controller_->dao()));
    if (pickSaveLocation_) services->pickSaveLocation = pickSaveLocation_;
    services->genogramSaveDelayMs = genogramSaveDelayMs_;
    clientsServices_ = std::move(services);
    clientsServicesKey_ = key;
  }
  return clientsServices_;
}

QWidget* DesktopShell::buildClients() {
  ClientsView::Args args;
  args.services = clientsServices();
  args.onOpenSession = [self = QPointer<DesktopShell>(this)](const QString& sessionId,
                                                             const std::optional<QString>& fromClientId) {
    if (self) self->openSession(sessionId, fromClientId);
  };
  args.initialClientId = pendingClientId_;
  args.initialSection = pendingSection_;
  return new ClientsView(std::move(args));
}

QWidget* DesktopShell::buildRecords() {
  SessionsView::Args args;
  if (!recordsSearch_) recordsSearch_ = RecordsServices::makeSearch(controller_->dao());
  auto services = RecordsServices::standard(*controller_->backup(), controller_->dao(), {}, recordsSearch_);
  if (pickWavSaveLocation_) services.pickWavSaveLocation = pickWavSaveLocation_;
  if (pickSaveLocation_) RecordsServices::useSessionExports(services, pickSaveLocation_);
  args.services = std::make_shared<RecordsServices>(std::move(services));
  args.initialSessionId = openSessionId_;
  args.onBack = recordsBack();
  return new SessionsView(std::move(args));
}

QWidget* DesktopShell::buildDashboard() {
  DashboardView::Args args;
  args.dao = controller_->dao();
  args.backup = controller_->backup();
  args.busy = controller_->busy();
  QPointer<DesktopShell> self(this);
  args.onReceive = [self] {
    if (self) self->receiveFromPhone();
  };
  args.onOpenFile = [self] {
    if (self) self->importFile();
  };
  args.onStartLocal = [self] {
    if (self) self->controller_->startLocal();
  };
  args.onOpenClients = [self] {
    if (self) self->selectDestination(CaseNotes);
  };
  return new DashboardView(std::move(args));
}

void DesktopShell::updateDashboard() {
  auto* dashboard = qobject_cast<DashboardView*>(content_.data());
  if (!dashboard) return;
  dashboard->setWorkspace(controller_->dao(), controller_->backup());
  dashboard->setBusy(controller_->busy());
}

QWidget* DesktopShell::buildSettings() {
  SettingsView::Args args;
  args.services = settingsServices_;
  args.desktop = desktop_;
  args.controller = controller_;
  args.onCloseImported = [self = QPointer<DesktopShell>(this)] {
    if (self) self->controller_->closeImported();
  };
  args.onReopenAfter = [self = QPointer<DesktopShell>(this)](std::function<void()> action,
                                                             std::function<QString(std::exception_ptr)> outcomeText,
                                                             std::function<void()> ended) {
    if (self) self->reopenAndReport(std::move(action), std::move(outcomeText), std::move(ended));
  };
  args.onBackUp = [self = QPointer<DesktopShell>(this)](std::function<QString()> work) {
    if (self) self->backUpAndReport(std::move(work));
  };
  args.backingUp = [self = QPointer<DesktopShell>(this)] { return self && self->backingUp_; };
  return new SettingsView(std::move(args));
}

void DesktopShell::backUpAndReport(std::function<QString()> work) {
  backingUp_ = true;
  QPointer<DesktopShell> self(this);
  QPointer<WorkspaceController> controller = controller_;
  auto ended = [self, controller](const QString& message) {
    if (self) self->backingUp_ = false;
    // The views follow the busy state: a Settings view takes its layer down.
    if (controller) controller->endOperation();
    if (self) self->showSnackAfterDialogs(message, false);
  };
  // The controller outlives the view that asked; the busy state is given
  // back also when the window has gone.
  runAsync(
      controller_, std::move(work), [ended](QString path) { ended(S::backupDone() + u'\n' + path); },
      [ended](std::exception_ptr error) { ended(S::backupFailed() + u'\n' + exceptionText(error)); });
}

void DesktopShell::reopenAndReport(std::function<void()> action,
                                   std::function<QString(std::exception_ptr)> outcomeText,
                                   std::function<void()> ended) {
  // The controller holds the busy state from the close to the end of the
  // reopen, so no other flow starts on the workspace meanwhile.
  controller_->reopenWorkspaceAfter(
      std::move(action), [self = QPointer<DesktopShell>(this), outcomeText, ended](std::exception_ptr error) {
        if (ended) ended();
        if (!self) return;
        QString text;
        try {
          text = outcomeText ? outcomeText(error) : QString();
        } catch (...) {
          text = exceptionText(error);
        }
        // Without a workspace now, the reopen fell back to the start-up open,
        // whose failure dialog is still to come.
        if (!text.isEmpty()) self->showSnackAfterDialogs(text, !self->controller_->backup().has_value());
      });
}

void DesktopShell::showSnackAfterDialogs(const QString& text, bool awaitOpen) {
  QPointer<DesktopShell> self(this);
  auto again = [self, text, awaitOpen] {
    // After the answer's own slots (a retry starts its open there).
    QTimer::singleShot(0, self, [self, text, awaitOpen] {
      if (self) self->showSnackAfterDialogs(text, awaitOpen);
    });
  };
  ScrimDialog* dialog = nullptr;
  for (ScrimDialog* d : ScrimDialog::openDialogs(this))
    if (!d->isFinished()) dialog = d;
  if (dialog) {
    connect(dialog, &ScrimDialog::finished, this, again, Qt::SingleShotConnection);
    return;
  }
  if (awaitOpen && !controller_->backup() && controller_->busy()) {
    connect(controller_, &WorkspaceController::busyChanged, this, again, Qt::SingleShotConnection);
    return;
  }
  SnackBarHost::of(this)->show(text);
}

std::function<void()> DesktopShell::recordsBack() {
  if (!fromClientId_) return {};
  return [self = QPointer<DesktopShell>(this)] {
    if (self) self->backToClient();
  };
}

void DesktopShell::disposeRecordsPlayers() {
  if (auto* records = qobject_cast<SessionsView*>(content_.data())) records->disposePlayers();
}

void DesktopShell::rebuildContent() {
  // A view is built anew only when what it shows changes: another
  // destination, another workspace object, a merge, or (Records) another session.
  QString key = QString::number(index_) + u'|' + (controller_->dao() ? QStringLiteral("dao") : QStringLiteral("none"));
  if (index_ == CaseNotes || index_ == Records) key += u'|' + viewKey(index_);
  // The Dashboard and the settings view follow the workspace and the busy
  // state in place, made anew only when their destination is chosen: a
  // restore's close must not take the settings view's covering layer away,
  // and the Dashboard keeps a finished load until another workspace comes.
  if (index_ == Dashboard || index_ == Settings) key = QString::number(index_);
  if (content_ && key == contentKey_) {
    // The same Records view takes the way back in place: the rail drops it.
    if (auto* records = qobject_cast<SessionsView*>(content_.data())) records->setOnBack(recordsBack());
    updateDashboard();
    return;
  }
  contentKey_ = key;
  // The view going away stops its recording now, not when it is deleted
  // (its engine ends on a worker: the session and its file stay), and hands
  // its pending saves over before the next view reads.
  if (auto* records = qobject_cast<SessionsView*>(content_.data())) records->disposePlayersInBackground();
  flushViews();
  QWidget* next = buildContent();
  contentStack_->addWidget(next);
  contentStack_->setCurrentWidget(next);
  if (content_) content_->deleteLater();
  content_ = next;
  if (index_ == CaseNotes && pendingClientId_) {
    // The view has taken the pending client as its initial value.
    QTimer::singleShot(0, this, [this] {
      pendingClientId_.reset();
      pendingSection_.reset();
    });
  }
  emit contentRebuilt();
}

}  // namespace talvoren
