// The Dashboard on real workspaces: what a load shows, what a failed one
// leaves, and the view kept by the window across workspaces and busy states.

#include "screens/dashboard/dashboard_view.h"

#include <gtest/gtest.h>

#include <QPointer>

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QThread>
#include <QTimer>
#include <atomic>
#include <future>

#include "core/clock.h"
#include "data/prefs/name_reveal.h"
#include "data/workspace/local_workspace.h"
#include "platform/app_paths.h"
#include "screens/dashboard/dashboard_parts.h"
#include "screens/dashboard/encouragements.h"
#include "screens/dashboard/sparkline.h"
#include "screens/dashboard/time_zone_scope.h"
#include "screens/shell/workspace_controller.h"
#include "support/event_wait.h"
#include "support/phone_backup_builder.h"
#include "support/shell_fixture.h"
#include "support/test_support.h"
#include "texts/app_strings.h"
#include "theme/theme.h"
#include "widgets/scrim_dialog.h"

using namespace talvoren;
using talvoren::test::pumpEvents;
using talvoren::test::TempDir;
using talvoren::test::waitUntil;

namespace {

// Passphrase for every database the tests open, except the one read with another passphrase in the
// failed-load test.
const QString kPass = QStringLiteral("dashboard-test-passphrase");

// Tries a StyledText first, then a QLabel, by object name; when neither exists it returns a
// placeholder naming the widget, so a failed EXPECT_EQ shows which one it was.
QString textOf(QWidget* root, const QString& name) {
  if (auto* styled = root->findChild<StyledText*>(name)) return styled->text();
  if (auto* label = root->findChild<QLabel*>(name)) return label->text();
  return QStringLiteral("<missing %1>").arg(name);
}

// Text of the named part in each named tile, in child order; each tile is assumed to have that
// part.
QStringList tileTexts(QWidget* root, const QString& tileName, const QString& partName) {
  QStringList texts;
  for (QWidget* tile : root->findChildren<QWidget*>(tileName)) texts << tile->findChild<StyledText*>(partName)->text();
  return texts;
}

// Inserts a session row directly; status defaults to completed and the remaining fields get fixed
// values.
void addSession(AppDatabase& db, const QString& id, const QString& clientId, const QDateTime& startedAt,
                const QString& status = QStringLiteral("completed")) {
  Session s;
  s.id = id;
  s.clientId = clientId;
  s.status = status;
  s.startedAt = startedAt;
  s.sampleRate = 16000;
  s.numChannels = 1;
  s.chunkDirPath = QStringLiteral("recordings/") + id;
  db.sessions().insertRow(s);
}

// Holds a database thread until released (also when the test fails first).
class HeldThread {
 public:
  // Posts a task that blocks on a shared future, so statements queued on that database thread
  // after it wait until release.
  explicit HeldThread(const std::shared_ptr<AppDatabase>& db) {
    std::shared_future<void> gate = release_.get_future().share();
    db->thread().post([gate] { gate.wait(); });
  }
  // Releasing in the destructor frees the thread even when an ASSERT leaves the scope early.
  ~HeldThread() { release(); }
  void release() {
    // exchange lets only the first call set the promise, since setting its value a second time
    // throws; the explicit release and the destructor both call this.
    if (released_.exchange(true)) return;
    release_.set_value();
  }

 private:
  std::promise<void> release_;
  std::atomic<bool> released_{false};
};

// The view alone on a database of its own, with the clock at a fixed time.
class Dashboard : public ::testing::Test {
 protected:
  void SetUp() override {
    talvoren::test::pointFoldersAt(root);
    S::setKo(false);
    AppTheme::instance().install(*qApp);
    AppTheme::instance().apply(*qApp, Brightness::light, 1.0);
    // The lambda captures this, so changing now in a test moves the clock too.
    Clock::setNow([this] { return now; });
    db = AppDatabase::openAt(root.file(QStringLiteral("ws.db")), kPass);
    db->execute(QStringLiteral("SELECT count(*) FROM sqlite_master;"));
    // The fixture's own data access object on its database.
    dao = std::make_shared<LibraryDao>(db);
  }
  void TearDown() override {
    // The view goes first and queued events run before the database is closed and the global clock
    // and folders are restored.
    view.reset();
    pumpEvents(10);
    db->close();
    Clock::reset();
    AppPaths::resetRoots();
  }

  // With a null dao no backup is set and the view stays in its none state. Each callback only
  // counts its calls; load is passed on as given, empty when omitted.
  DashboardView& show(std::shared_ptr<LibraryDao> viewDao, std::function<DashboardData(const LibraryDao&)> load = {}) {
    DashboardView::Args args;
    args.dao = std::move(viewDao);
    if (args.dao) args.backup = local();
    args.onOpenClients = [this] { ++openClients; };
    args.onReceive = [this] { ++receives; };
    args.onOpenFile = [this] { ++openFiles; };
    args.onStartLocal = [this] { ++startLocals; };
    args.load = std::move(load);
    view = std::make_unique<DashboardView>(std::move(args));
    view->resize(1100, 900);
    view->show();
    return *view;
  }
  ImportedBackup local() const {
    ImportedBackup b;
    b.db = db;
    b.dir = root.path();
    // A fixed id for the local workspace in these tests.
    b.id = QStringLiteral("local::workspace");
    return b;
  }
  bool loaded() const {
    // Returns once the view leaves running, whether it finished or failed.
    return waitUntil([&] { return view->loadState() != DashboardView::LoadState::running; });
  }
  // Metric values sit in widgets named after the metric plus "Value", e.g. "sessionsValue".
  QString value(const char* metric) const { return textOf(view.get(), QString::fromLatin1(metric) + "Value"); }

  TempDir root;
  QDateTime now = QDateTime(QDate(2026, 6, 10), QTime(14, 0));
  std::shared_ptr<AppDatabase> db;
  std::shared_ptr<LibraryDao> dao;
  std::unique_ptr<DashboardView> view;
  int openClients = 0, receives = 0, openFiles = 0, startLocals = 0;
};

}  // namespace

// Without a workspace: date and the day's encouragement, no clients button or data section, and
// the import card whose three buttons each fire their callback once and follow setBusy.
TEST_F(Dashboard, WithoutAWorkspaceItOffersTheWaysInAndGreysThemWhileBusy) {
  show(nullptr);
  EXPECT_EQ(view->loadState(), DashboardView::LoadState::none);
  EXPECT_EQ(textOf(view.get(), "todayDate"), QStringLiteral("2026.06.10"));
  EXPECT_EQ(textOf(view.get(), "encouragement"), Encouragements::forDay(QDate(2026, 6, 10)));
  EXPECT_TRUE(view->findChild<QPushButton*>("dashOpenClients")->isHidden());
  EXPECT_FALSE(view->findChild<QWidget*>("dataSection"));
  ASSERT_TRUE(view->findChild<QWidget*>("importCard"));
  const char* buttons[] = {"dashReceive", "dashOpenFile", "dashStartLocal"};
  for (const char* name : buttons) {
    QPushButton* b = view->findChild<QPushButton*>(name);
    ASSERT_TRUE(b) << name;
    EXPECT_TRUE(b->isEnabled()) << name;
    b->click();
  }
  EXPECT_EQ(receives, 1);
  EXPECT_EQ(openFiles, 1);
  EXPECT_EQ(startLocals, 1);
  view->setBusy(true);
  for (const char* name : buttons) EXPECT_FALSE(view->findChild<QPushButton*>(name)->isEnabled()) << name;
  view->setBusy(false);
  for (const char* name : buttons) EXPECT_TRUE(view->findChild<QPushButton*>(name)->isEnabled()) << name;
}

TEST_F(Dashboard, ALoadShowsTheCountsTheActivityTheWeekAheadAndTheRecentClients) {
  // Eight clients, newest last session first: c1 .. c8.
  for (int i = 1; i <= 8; ++i) {
    const QString id = QStringLiteral("c%1").arg(i);
    db->clients().insert(ClientsCompanion::insert(id, QStringLiteral("Client %1").arg(i), now.addDays(-100)));
    addSession(*db, QStringLiteral("s%1").arg(i), id, now.addDays(-i).addSecs(-3600));
  }
  addSession(*db, QStringLiteral("s9"), QStringLiteral("c1"), now.addDays(-20));
  // c1 also has s9 twenty days back and a recording session ten minutes ago; with ten sessions
  // stored the count expected below is 9, since the recording one is left out.
  addSession(*db, QStringLiteral("rec"), QStringLiteral("c1"), now.addSecs(-600), QStringLiteral("recording"));
  auto appoint = [&](const char* id, const QDateTime& at) {
    ClientFieldUpdate f;
    f.nextAppointmentAt = at;
    dao->updateClientFields(QString::fromLatin1(id), f);
  };
  // c3 falls on 06.13 09:30, c5 earlier today (before now but still listed), c7 at midnight
  // tomorrow; c8 sits on the end instant, so upcoming is 3.
  appoint("c3", QDateTime(QDate(2026, 6, 13), QTime(9, 30)));
  appoint("c5", QDateTime(QDate(2026, 6, 10), QTime(8, 0)));
  appoint("c7", QDateTime(QDate(2026, 6, 11), QTime(0, 0)));
  appoint("c8", QDateTime(QDate(2026, 6, 17), QTime(0, 0)));  // the end instant: not listed

  show(dao);
  // Before the load answers, the metrics show an ellipsis.
  EXPECT_EQ(value("sessions"), QStringLiteral("\u2026"));
  EXPECT_EQ(value("upcoming"), QStringLiteral("\u2026"));
  ASSERT_TRUE(loaded());
  ASSERT_EQ(view->loadState(), DashboardView::LoadState::finished);
  EXPECT_FALSE(view->findChild<QPushButton*>("dashOpenClients")->isHidden());
  EXPECT_FALSE(view->findChild<QWidget*>("importCard"));
  EXPECT_EQ(value("sessions"), QStringLiteral("9"));
  EXPECT_EQ(value("upcoming"), QStringLiteral("3"));
  EXPECT_EQ(value("clients"), QStringLiteral("8"));

  // The weekly counts of the statistics, drawn and summed.
  const LibraryStats stats = dao->stats();
  // The sparkline draws the DAO's own weekly counts, and the total label uses the nine counted
  // sessions.
  auto* line = view->findChild<Sparkline*>();
  ASSERT_TRUE(line);
  EXPECT_EQ(line->counts(), std::vector<qint64>(stats.weeklyCounts.begin(), stats.weeklyCounts.end()));
  EXPECT_EQ(textOf(view.get(), "activityTotal"), S::dashActivityTotal(9));

  // Names are masked until revealed.
  EXPECT_EQ(tileTexts(view.get(), "appointmentTile", "appointmentWhen"),
            (QStringList{"Today 08:00", "Tomorrow", "06.13 09:30"}));
  // Appointment tiles come in time order: c5, c7, then c3.
  EXPECT_EQ(tileTexts(view.get(), "appointmentTile", "tileName"),
            (QStringList{displayName("Client 5"), displayName("Client 7"), displayName("Client 3")}));
  QStringList firstSix;
  const std::vector<ClientRow> clients = dao->clients();
  // Recent-client tiles are the first six of dao->clients(), masked, in that order.
  for (int i = 0; i < 6; ++i) firstSix << displayName(clients[static_cast<std::size_t>(i)].realName);
  EXPECT_EQ(tileTexts(view.get(), "clientTile", "tileName"), firstSix);
  EXPECT_FALSE(view->findChild<QWidget*>("noUpcoming"));
  EXPECT_FALSE(view->findChild<QWidget*>("noRecent"));
  // The local workspace has no imported-file information.
  EXPECT_FALSE(view->findChild<QWidget*>("importedInfo"));

  // A tile only switches to Case notes.
  auto tiles = view->findChildren<QAbstractButton*>("clientTile");
  ASSERT_FALSE(tiles.isEmpty());
  tiles.front()->click();
  view->findChildren<QAbstractButton*>("appointmentTile").front()->click();
  view->findChild<QPushButton*>("dashOpenClients")->click();
  EXPECT_EQ(openClients, 3);
}

TEST_F(Dashboard, AFullWeekIsBuiltInSlicesAfterTheFirstFrameInTheOrderOfTheAppointments) {
  constexpr int kClients = 60;
  for (int i = 0; i < kClients; ++i) {
    const QString id = QStringLiteral("c%1").arg(i, 2, 10, QLatin1Char('0'));
    // Sixty clients whose appointments are 60 down to 1 hours ahead, so Client 59 is earliest and
    // leads the tiles.
    db->clients().insert(ClientsCompanion::insert(id, QStringLiteral("Client %1").arg(i), now.addDays(-100)));
    ClientFieldUpdate f;
    // Later clients first, so the tiles' order is the appointments' own.
    f.nextAppointmentAt = now.addSecs((kClients - i) * 3600);
    dao->updateClientFields(id, f);
  }
  std::vector<int> tilesAtRender;
  show(dao);
  // Records the tile count at each rendered signal once the load has finished.
  QObject::connect(view.get(), &DashboardView::rendered, view.get(), [&] {
    if (view->loadState() == DashboardView::LoadState::finished)
      tilesAtRender.push_back(static_cast<int>(view->findChildren<QWidget*>("appointmentTile").size()));
  });
  ASSERT_TRUE(loaded());
  // Exactly one finished render happens before slicing, and it carries kFirstTiles tiles; the rest
  // come later in slices.
  EXPECT_EQ(tilesAtRender, std::vector<int>{DashboardView::kFirstTiles});
  // After all sixty are built, the names run from Client 59 down to Client 0.
  ASSERT_TRUE(waitUntil([&] { return view->tilesComplete(); }));
  pumpEvents(20);
  EXPECT_EQ(value("upcoming"), QStringLiteral("60"));
  const QStringList names = tileTexts(view.get(), "appointmentTile", "tileName");
  ASSERT_EQ(names.size(), kClients);
  for (int i = 0; i < kClients; ++i)
    EXPECT_EQ(names[i], displayName(QStringLiteral("Client %1").arg(kClients - 1 - i))) << i;

  // A new section (names revealed) starts its tiles again; none of the
  // older one's slices add to it.
  NameReveal::instance().toggle();
  ASSERT_TRUE(waitUntil([&] { return view->tilesComplete(); }));
  pumpEvents(20);
  const QStringList revealed = tileTexts(view.get(), "appointmentTile", "tileName");
  ASSERT_EQ(revealed.size(), kClients);
  EXPECT_EQ(revealed.front(), displayName(QStringLiteral("Client %1").arg(kClients - 1)));
  NameReveal::instance().toggle();
  // The second toggle restores masking, and waitForWrites lets the preference write finish before
  // the next test.
  NameReveal::instance().waitForWrites();
}

TEST_F(Dashboard, TheWindowKeepsTurningWhileAWeeksTilesAreBuiltAndEachTileIsShownWithItsSlice) {
  constexpr int kClients = 150;
  // 150 clients an hour apart, enough that the tiles are not complete right after the load.
  for (int i = 0; i < kClients; ++i) {
    const QString id = QStringLiteral("c%1").arg(i, 3, 10, QLatin1Char('0'));
    db->clients().insert(ClientsCompanion::insert(id, QStringLiteral("Client %1").arg(i), now.addDays(-100)));
    ClientFieldUpdate f;
    f.nextAppointmentAt = now.addSecs((i + 1) * 3600);
    dao->updateClientFields(id, f);
  }
  show(dao);
  ASSERT_TRUE(loaded());
  ASSERT_FALSE(view->tilesComplete());

  // A tick stands for a turn the window gets for input and painting. At
  // each, every tile already in the list is on screen: none waits for a
  // showing of its own posted after the slice, which would come back to
  // back with the others in one long turn.
  int ticks = 0;
  int hiddenAtTick = 0;
  // A 2 ms precise timer can fire only when the event loop gets control between slices; each
  // firing before completion counts a tick and any listed tile not yet visible.
  QTimer tick;
  tick.setTimerType(Qt::PreciseTimer);
  tick.setInterval(2);
  QObject::connect(&tick, &QTimer::timeout, [&] {
    if (view->tilesComplete()) return;
    ++ticks;
    for (QWidget* tile : view->findChildren<QWidget*>("appointmentTile"))
      if (!tile->isVisible()) ++hiddenAtTick;
  });
  tick.start();
  ASSERT_TRUE(waitUntil([&] { return view->tilesComplete(); }));
  tick.stop();
  EXPECT_EQ(hiddenAtTick, 0);
  // At least five ticks shows the slices give control back to the loop; zero hidden tiles shows
  // each tile is shown within its own slice.
  EXPECT_GE(ticks, 5);
  EXPECT_EQ(view->findChildren<QWidget*>("appointmentTile").size(), kClients);
}

TEST_F(Dashboard, AFailedLoadLeavesTheCountsOpenAndThePanelsEmpty) {
  // The workspace's file read with another passphrase: the first statement fails.
  auto wrong = AppDatabase::openAt(root.file(QStringLiteral("ws.db")), QStringLiteral("not-the-passphrase"));
  // Written through the correct handle, but the view reads through wrong.
  db->clients().insert(ClientsCompanion::insert(QStringLiteral("c1"), QStringLiteral("Kim"), now));
  show(std::make_shared<LibraryDao>(wrong));
  ASSERT_TRUE(loaded());
  EXPECT_EQ(view->loadState(), DashboardView::LoadState::failed);
  // A failed load leaves sessions and clients at the ellipsis, upcoming at 0, no activity card,
  // and both empty-state panels showing.
  EXPECT_EQ(value("sessions"), QStringLiteral("\u2026"));
  EXPECT_EQ(value("upcoming"), QStringLiteral("0"));
  EXPECT_EQ(value("clients"), QStringLiteral("\u2026"));
  EXPECT_FALSE(view->findChild<QWidget*>("activityCard"));
  EXPECT_TRUE(view->findChild<QWidget*>("noUpcoming"));
  EXPECT_TRUE(view->findChild<QWidget*>("noRecent"));
  EXPECT_TRUE(view->findChildren<QWidget*>("clientTile").isEmpty());
  wrong->close();
}

TEST_F(Dashboard, OnlyAnotherDataAccessObjectReloadsAndALateOlderAnswerIsDropped) {
  std::atomic<int> loads{0};
  std::atomic<bool> onUiThread{false};
  QThread* ui = QThread::currentThread();
  // Counts calls, notes whether any ran on the UI thread, and delegates to loadDashboard.
  auto load = [&](const LibraryDao& d) {
    ++loads;
    if (QThread::currentThread() == ui) onUiThread = true;
    return loadDashboard(d);
  };
  db->clients().insert(ClientsCompanion::insert(QStringLiteral("a1"), QStringLiteral("Kim"), now));
  show(dao, load);
  ASSERT_TRUE(loaded());
  EXPECT_EQ(loads, 1);
  // The busy flag and the same object again keep the finished load.
  view->setBusy(true);
  // The same dao pointer with busy toggled starts no new load: loads stays 1.
  view->setWorkspace(dao, local());
  view->setBusy(false);
  pumpEvents(30);
  EXPECT_EQ(loads, 1);
  EXPECT_EQ(view->loadState(), DashboardView::LoadState::finished);

  // A second workspace with two clients, adopted while the first one's new
  // load still waits on its database thread.
  auto other = AppDatabase::openAt(root.file(QStringLiteral("other.db")), kPass);
  other->execute(QStringLiteral("SELECT count(*) FROM sqlite_master;"));
  other->clients().insert(ClientsCompanion::insert(QStringLiteral("b1"), QStringLiteral("Lee"), now));
  other->clients().insert(ClientsCompanion::insert(QStringLiteral("b2"), QStringLiteral("Park"), now));
  {
    // Blocks db's thread, so the load started for the new object on it stays running.
    HeldThread held(db);
    view->setWorkspace(std::make_shared<LibraryDao>(db), local());  // a new object on the held thread
    EXPECT_EQ(view->loadState(), DashboardView::LoadState::running);
    // A third load for other starts at once and finishes with two clients.
    view->setWorkspace(std::make_shared<LibraryDao>(other), local());
    ASSERT_TRUE(loaded());
    EXPECT_EQ(value("clients"), QStringLiteral("2"));
    // Released, load 2 runs (loads reaches 3), but its older answer must not replace other's two
    // clients.
    held.release();
    ASSERT_TRUE(waitUntil([&] { return loads == 3; }));
  }
  pumpEvents(100);
  EXPECT_EQ(value("clients"), QStringLiteral("2"));
  ASSERT_TRUE(view->data());
  EXPECT_EQ(view->data()->clients.size(), 2u);
  // None of the three loads ran on the UI thread.
  EXPECT_FALSE(onUiThread);
  view.reset();
  other->close();
}

// --- inside the window --------------------------------------------------------

namespace {

class DashboardInShell : public talvoren::test::ShellFixture {
 protected:
  void SetUp() override {
    ShellFixture::SetUp();
    // No automatic backup runs during these tests.
    services.workspace.autoBackup = [](std::shared_ptr<AppDatabase>, QString) {};
    // The file picker returns pickedPath and counts its calls.
    services.desktop.pickOpenFile = [this](QWidget*, const QString&, const QString&) {
      ++picks;
      return std::optional<QString>(pickedPath);
    };
  }
  DashboardView* dashboard() const { return qobject_cast<DashboardView*>(shell->contentWidget()); }
  // A phone backup of one client and one completed session.
  QString writePhoneBackup(std::optional<QString> createdAt = QStringLiteral("2025-03-01T09:15:02.042")) {
    talvoren::test::PhoneBackupBuilder phone(root.file(QStringLiteral("phone")));
    phone.createdAt = std::move(createdAt);
    phone.clients.push_back(talvoren::test::phoneClient(QStringLiteral("pc1"), QStringLiteral("Phone Client")));
    talvoren::test::PhoneSession session =
        talvoren::test::phoneSession(QStringLiteral("ps1"), QStringLiteral("pc1"), 1);
    session.row.status = QStringLiteral("completed");
    phone.sessions.push_back(session);
    QDir().mkpath(root.file(QStringLiteral("downloads")));
    return phone.write(root.file(QStringLiteral("downloads/phone_backup.zip")));
  }
  bool openedFile() {
    // True once a non-local backup is open and the controller is idle.
    return waitUntil([&] { return workspace().backup() && !workspace().backup()->isLocal() && !workspace().busy(); });
  }
  bool dashboardLoaded() {
    return waitUntil([&] { return dashboard() && dashboard()->loadState() == DashboardView::LoadState::finished; });
  }

  QString pickedPath;
  int picks = 0;
};

}  // namespace

TEST_F(DashboardInShell, ABackupFileOpenedOnTheDashboardIsShownInTheSameView) {
  ASSERT_TRUE(startWithLocalWorkspace());
  DashboardView* view = dashboard();
  ASSERT_TRUE(view);
  // The view shares the controller's DAO.
  EXPECT_EQ(view->dao(), workspace().dao());
  ASSERT_TRUE(dashboardLoaded());
  EXPECT_FALSE(view->findChild<QWidget*>("importedInfo"));

  // The view's busy state follows the window's at every change.
  QList<std::pair<bool, bool>> busy;
  const QMetaObject::Connection watch =
      QObject::connect(&workspace(), &WorkspaceController::busyChanged, view,
                       [&](bool b) { busy << std::make_pair(b, dashboard() ? dashboard()->busy() : !b); });
  pickedPath = writePhoneBackup();
  shell->importFile();
  ASSERT_TRUE(openedFile());
  // Opening a file keeps the same view and hands it the new DAO.
  ASSERT_EQ(dashboard(), view) << "the Dashboard was made anew for the opened file";
  EXPECT_EQ(view->dao(), workspace().dao());
  ASSERT_TRUE(dashboardLoaded());
  EXPECT_EQ(textOf(view, "clientsValue"), QStringLiteral("1"));
  EXPECT_EQ(textOf(view, "sessionsValue"), QStringLiteral("1"));
  ASSERT_TRUE(view->findChild<QWidget*>("importedInfo"));
  EXPECT_EQ(textOf(view, "importedPath"), pickedPath);
  // The offset-free creation time is shown to the minute as written: 2025.03.01 09:15.
  EXPECT_EQ(textOf(view, "importedAt"), QStringLiteral("2025.03.01 09:15"));
  ASSERT_FALSE(busy.isEmpty());
  for (const auto& [controllerBusy, viewBusy] : busy) EXPECT_EQ(controllerBusy, viewBusy);
  QObject::disconnect(watch);

  // Choosing the destination again from elsewhere makes a new view and a new load.
  QPointer<DashboardView> before(view);
  shell->selectDestination(DesktopShell::CaseNotes);
  // Leaving and coming back builds a new view, which loads again.
  shell->selectDestination(DesktopShell::Dashboard);
  ASSERT_NE(dashboard(), nullptr);
  EXPECT_NE(dashboard(), before.data());
  ASSERT_TRUE(dashboardLoaded());
  EXPECT_EQ(textOf(dashboard(), "clientsValue"), QStringLiteral("1"));

  // A backup without a creation time shows only its path.
  pickedPath = writePhoneBackup(std::nullopt);
  shell->importFile();
  ASSERT_TRUE(
      waitUntil([&] { return workspace().backup() && !workspace().backup()->createdAt && !workspace().busy(); }));
  ASSERT_TRUE(dashboardLoaded());
  ASSERT_TRUE(dashboard()->findChild<QWidget*>("importedInfo"));
  EXPECT_FALSE(dashboard()->findChild<QWidget*>("importedAt"));
}

TEST_F(DashboardInShell, AWorkspaceSwitchedDuringASlowLoadShowsOnlyTheNewOne) {
  ASSERT_TRUE(startWithLocalWorkspace());
  auto localDb = workspace().backup()->db;
  // Three local clients against the backup's one, so a clients value of 1 identifies the backup's
  // data.
  for (int i = 0; i < 3; ++i) workspace().dao()->createClient(std::nullopt, QStringLiteral("Local %1").arg(i));
  pickedPath = writePhoneBackup();
  {
    // The local workspace's statements wait while the Dashboard is made anew
    // and a backup file is opened.
    HeldThread held(localDb);
    shell->selectDestination(DesktopShell::CaseNotes);
    shell->selectDestination(DesktopShell::Dashboard);
    DashboardView* view = dashboard();
    ASSERT_TRUE(view);
    // The new view's load waits on the held local thread, so its metrics still show the ellipsis.
    EXPECT_EQ(view->loadState(), DashboardView::LoadState::running);
    EXPECT_EQ(textOf(view, "clientsValue"), QStringLiteral("\u2026"));
    EXPECT_EQ(textOf(view, "upcomingValue"), QStringLiteral("\u2026"));
    shell->importFile();
    ASSERT_TRUE(openedFile());
    ASSERT_EQ(dashboard(), view);
    ASSERT_TRUE(dashboardLoaded());
    EXPECT_EQ(textOf(view, "clientsValue"), QStringLiteral("1"));
    // Now the local load runs, answers, and its database closes after it.
    held.release();
    ASSERT_TRUE(waitUntil([&] { return localDb->isClosed(); }));
  }
  pumpEvents(100);
  ASSERT_TRUE(dashboard());
  // After the local load has answered, the view still shows only the backup's client.
  EXPECT_EQ(textOf(dashboard(), "clientsValue"), QStringLiteral("1"));
  ASSERT_TRUE(dashboard()->data());
  EXPECT_EQ(dashboard()->data()->clients.size(), 1u);
  EXPECT_EQ(dashboard()->data()->clients.front().realName, QStringLiteral("Phone Client"));
}

TEST_F(DashboardInShell, AUtcCreationTimeIsShownAsWrittenNotInThisPcsTime) {
  // Seoul's zone for this test; the backup's creation time carries a Z suffix.
  talvoren::test::TimeZoneScope seoul("Asia/Seoul");
  pickedPath = writePhoneBackup(QStringLiteral("2025-03-01T00:15:02Z"));
  ASSERT_TRUE(startWithLocalWorkspace());
  shell->importFile();
  ASSERT_TRUE(openedFile());
  ASSERT_TRUE(workspace().backup()->createdAt);
  // In Seoul's time the same instant would read 09:15.
  ASSERT_EQ(workspace().backup()->createdAt->toLocalTime().toString(QStringLiteral("HH:mm")), QStringLiteral("09:15"));
  ASSERT_TRUE(dashboardLoaded());
  // Shown as written in the file, 00:15, not the local 09:15.
  EXPECT_EQ(textOf(dashboard(), "importedAt"), QStringLiteral("2025.03.01 00:15"));
}

TEST_F(DashboardInShell, WithoutAWorkspaceTheImportCardFollowsTheWindowsBusyState) {
  // Opening the local workspace throws, so the window starts with a failure dialog and no
  // workspace.
  services.workspace.openLocal = []() -> ImportedBackup { throw std::runtime_error("disk gone"); };
  start();
  ASSERT_TRUE(waitForDialog(QStringLiteral("openFailureDialog")));
  dialogNamed(QStringLiteral("openFailureDialog"))->done(0);
  ASSERT_TRUE(waitUntil([&] { return !workspace().busy(); }));
  DashboardView* view = dashboard();
  ASSERT_TRUE(view);
  ASSERT_TRUE(view->findChild<QWidget*>("importCard"));
  EXPECT_TRUE(view->findChild<QPushButton*>("dashOpenClients")->isHidden());
  QPushButton* open = view->findChild<QPushButton*>("dashOpenFile");
  ASSERT_TRUE(open);
  EXPECT_TRUE(open->isEnabled());

  // beginOperation makes the controller busy, which disables all three import buttons;
  // endOperation enables them again.
  ASSERT_TRUE(workspace().beginOperation());
  EXPECT_FALSE(open->isEnabled());
  EXPECT_FALSE(view->findChild<QPushButton*>("dashReceive")->isEnabled());
  EXPECT_FALSE(view->findChild<QPushButton*>("dashStartLocal")->isEnabled());
  workspace().endOperation();
  EXPECT_TRUE(open->isEnabled());

  // Its Open file is the window's: a backup file opens for viewing.
  pickedPath = writePhoneBackup();
  // The button goes through the shell's picker (one pick), and the same view then loads the opened
  // backup.
  open->click();
  EXPECT_EQ(picks, 1);
  ASSERT_TRUE(openedFile());
  EXPECT_EQ(dashboard(), view);
  ASSERT_TRUE(dashboardLoaded());
  EXPECT_FALSE(view->findChild<QWidget*>("importCard"));
  EXPECT_FALSE(view->findChild<QPushButton*>("dashOpenClients")->isHidden());
  // Case notes from the header.
  view->findChild<QPushButton*>("dashOpenClients")->click();
  EXPECT_EQ(shell->index(), DesktopShell::CaseNotes);
}
