// The clients view inside the real window: reached from Case notes, the way
// to a session and back, and the genogram's pending change reaching its own
// workspace whatever the window does next.

#include <gtest/gtest.h>

#include <QDir>
#include <QListWidget>
#include <QPushButton>
#include <QTimer>

#include "data/genogram/genogram_model.h"
#include "data/workspace/local_workspace.h"
#include "db/async.h"
#include "screens/clients/chart_sessions.h"
#include "screens/clients/client_chart.h"
#include "screens/clients/clients_fixture.h"
#include "screens/clients/clients_view.h"
#include "screens/genogram/genogram_view.h"
#include "screens/link/receive_flow.h"
#include "screens/records/sessions_view.h"
#include "screens/shell/workspace_controller.h"
#include "support/event_wait.h"
#include "support/phone_backup_builder.h"
#include "support/shell_fixture.h"
#include "widgets/scrim_dialog.h"

using namespace talvoren;
using talvoren::test::pumpEvents;
using talvoren::test::waitUntil;

namespace {

// Runs the clients view inside the full shell, with services altered in SetUp before any workspace
// is started.
class ClientsInShell : public talvoren::test::ShellFixture {
 protected:
  void SetUp() override {
    ShellFixture::SetUp();
    // Automatic backups do nothing, so switching or closing a workspace writes no backup file.
    services.workspace.autoBackup = [](std::shared_ptr<AppDatabase>, QString) {};
    // Only a flush hands the change over: the autosave's own pause never
    // ends within a test.
    services.genogramSaveDelayMs = 600000;
    // The open-file picker answers with pickedPath, or as cancelled while pickedPath is null;
    // tests that import a backup set it before importing.
    services.desktop.pickOpenFile = [this](QWidget*, const QString&, const QString&) -> std::optional<QString> {
      if (pickedPath.isNull()) return std::nullopt;
      return pickedPath;
    };
  }

  // Null whenever the shell's content is not a ClientsView, which is why callers assert on the
  // result.
  ClientsView* clients() const { return qobject_cast<ClientsView*>(shell->contentWidget()); }

  // The local workspace with two clients, Case notes shown, the first one's
  // genogram given one person that no save has taken yet.
  void changeGenogram() {
    // An ASSERT inside this void helper returns only from the helper, so each caller checks
    // HasFatalFailure afterwards.
    ASSERT_TRUE(startWithLocalWorkspace());
    auto dao = workspace().dao();
    // Both clients are created through the dao before Case notes is shown, so the first list load
    // already contains them.
    first = dao->createClient(std::nullopt, QStringLiteral("Kim"));
    second = dao->createClient(std::nullopt, QStringLiteral("Lee"));
    shell->selectDestination(DesktopShell::CaseNotes);
    ASSERT_TRUE(clients());
    ASSERT_TRUE(waitUntil([&] { return clients()->listLoaded(); }));
    clients()->select(first);
    ASSERT_TRUE(clients()->chart());
    clients()->chart()->showSection(ClientChart::Genogram);
    GenogramView* genogram = clients()->chart()->genogramView();
    ASSERT_TRUE(genogram);
    // Adding one person marks the genogram dirty; with the ten-minute save delay, the change stays
    // unsaved until something flushes it.
    genogram->addPerson(Geno::Female);
    ASSERT_TRUE(genogram->isDirty());
    // Kept so that tests can check this database is closed even after the workspace has moved on
    // to another one.
    localDb = workspace().backup()->db;
  }

  // The people in each client's genogram as the workspace holds them, read
  // through a connection of its own once the window has closed.
  std::map<QString, qsizetype> localGenograms() {
    // The shell is closed first so that its pending writes finish and its connection closes. A
    // second call finds shell null and only rereads.
    if (shell) {
      shell->close();
      EXPECT_TRUE(waitUntil([&] { return !shell->isVisible(); }));
      shell.reset();
    }
    // A separate connection, not the shell's, so the counts reflect what the workspace holds after
    // closing.
    ImportedBackup reopened = openLocalWorkspace();
    std::map<QString, qsizetype> people;
    for (const ClientRow& row : LibraryDao(reopened.db).clients())
      people[row.id] = GenogramData::decode(row.genogramJson).people.size();
    reopened.db->close();
    return people;
  }

  // at() throws if a client row is absent, and that surfaces as a test failure.
  void expectOnlyTheChangedClientHasIt() {
    const auto people = localGenograms();
    EXPECT_EQ(people.at(first), 1);
    EXPECT_EQ(people.at(second), 0);
  }

  QString pickedPath;
  QString first;
  QString second;
  std::shared_ptr<AppDatabase> localDb;
};

}  // namespace

TEST_F(ClientsInShell, CaseNotesShowsTheClientsViewOfTheOpenWorkspace) {
  ASSERT_TRUE(startWithLocalWorkspace());
  shell->selectDestination(DesktopShell::CaseNotes);
  ClientsView* view = clients();
  ASSERT_TRUE(view);
  ASSERT_TRUE(waitUntil([&] { return view->listLoaded(); }));
  EXPECT_TRUE(view->clients().empty());
  // The chart offers the report export of the open workspace.
  workspace().dao()->createClient(std::nullopt, QStringLiteral("Kim"));
  // reload() reads the list again after the direct dao write.
  view->reload();
  ASSERT_TRUE(waitUntil([&] { return view->clients().size() == 1; }));
  view->select(view->clients().front().id);
  ASSERT_TRUE(view->chart());
  EXPECT_TRUE(view->chart()->exportButton()->isVisible());
  EXPECT_TRUE(view->chart()->exportButton()->isEnabled());
  // Another workspace object gives a fresh view.
  const QString key = shell->viewKey(DesktopShell::CaseNotes);
  // After noteMerged, the next selection of Case notes builds a new view under a new key, as the
  // assertions below expect.
  shell->noteMerged();
  shell->selectDestination(DesktopShell::CaseNotes);
  EXPECT_NE(shell->viewKey(DesktopShell::CaseNotes), key);
  EXPECT_NE(clients(), view);
}

TEST_F(ClientsInShell, ASessionOpensInRecordsAndTheWayBackShowsTheClientsSessions) {
  ASSERT_TRUE(startWithLocalWorkspace());
  const QString id = workspace().dao()->createClient(std::nullopt, QStringLiteral("Kim"));
  addCompletedSession(QStringLiteral("s1"), id, QStringLiteral("First visit"));
  shell->selectDestination(DesktopShell::CaseNotes);
  ASSERT_TRUE(waitUntil([&] { return clients() && clients()->listLoaded(); }));
  clients()->select(id);
  clients()->chart()->showSection(ClientChart::Sessions);
  ChartSessions* page = clients()->chart()->sessionsPage();
  ASSERT_TRUE(waitUntil([&] { return page->loaded(); }));
  // Opening a session switches the shell to Records with that session selected, and remembers the
  // client it came from.
  page->findChild<QPushButton*>(QStringLiteral("openSession"))->click();

  ASSERT_EQ(shell->index(), DesktopShell::Records);
  auto* records = qobject_cast<SessionsView*>(shell->contentWidget());
  ASSERT_TRUE(records);
  EXPECT_EQ(records->selectedId(), QStringLiteral("s1"));
  EXPECT_EQ(shell->fromClientId(), id);
  auto* back = records->findChild<QPushButton*>(QStringLiteral("backToSessions"));
  ASSERT_TRUE(back && back->isVisible());
  // Going back returns to Case notes with the same client's chart on Sessions, both in the chart
  // and in its section list.
  back->click();

  ASSERT_EQ(shell->index(), DesktopShell::CaseNotes);
  ASSERT_TRUE(waitUntil([&] { return clients() && clients()->chart(); }));
  EXPECT_EQ(clients()->chart()->clientId(), id);
  EXPECT_EQ(clients()->chart()->section(), ClientChart::Sessions);
  EXPECT_EQ(clients()->chart()->sectionList()->currentRow(), ClientChart::Sessions);
}

// ---- a change within the autosave's pause reaches its own workspace ----

TEST_F(ClientsInShell, APendingGenogramChangeIsSavedWhenTheSectionChanges) {
  changeGenogram();
  // Stops early if changeGenogram hit a fatal assertion.
  if (HasFatalFailure()) return;
  clients()->chart()->showSection(ClientChart::Overview);
  expectOnlyTheChangedClientHasIt();
}

TEST_F(ClientsInShell, APendingGenogramChangeIsSavedWhenAnotherClientIsChosen) {
  changeGenogram();
  if (HasFatalFailure()) return;
  clients()->select(second);
  expectOnlyTheChangedClientHasIt();
}

TEST_F(ClientsInShell, APendingGenogramChangeIsSavedWhenAnotherDestinationIsChosen) {
  changeGenogram();
  if (HasFatalFailure()) return;
  shell->selectDestination(DesktopShell::Dashboard);
  expectOnlyTheChangedClientHasIt();
}

TEST_F(ClientsInShell, APendingGenogramChangeIsSavedBeforeTheWindowCloses) {
  changeGenogram();
  if (HasFatalFailure()) return;
  shell->close();
  ASSERT_TRUE(waitUntil([&] { return !shell->isVisible(); }));
  // The close also closes the local database, so the flushed write ran before it.
  EXPECT_TRUE(localDb->isClosed());
  expectOnlyTheChangedClientHasIt();
}

TEST_F(ClientsInShell, WhileTheWindowWaitsToCloseNothingMoreCanBeEdited) {
  changeGenogram();
  if (HasFatalFailure()) return;
  {
    // The database is held inside a transaction, so the flushed genogram write cannot complete
    // yet. The window must stay open, with the genogram disabled, until the scope ends and the
    // hold is released.
    talvoren::test::HeldDatabase held(localDb);
    shell->close();
    pumpEvents(30);
    ASSERT_TRUE(shell->isVisible()) << "the close waits for the database";
    EXPECT_FALSE(clients()->chart()->genogramView()->isEnabled());
  }
  // Once released, the queued write runs and the close completes.
  ASSERT_TRUE(waitUntil([&] { return !shell->isVisible(); }));
  expectOnlyTheChangedClientHasIt();
}

TEST_F(ClientsInShell, APendingGenogramChangeIsSavedOnTheExitRequest) {
  changeGenogram();
  if (HasFatalFailure()) return;
  // The database is already closed when exitNow returns, as checked on the next line.
  workspace().exitNow();
  EXPECT_TRUE(localDb->isClosed());
  expectOnlyTheChangedClientHasIt();
}

TEST_F(ClientsInShell, APendingGenogramChangeGoesToTheLocalWorkspaceWhenABackupFileIsOpened) {
  // Builds a phone backup with one client and leaves its path for the file picker.
  talvoren::test::PhoneBackupBuilder phone(root.file(QStringLiteral("phone")));
  phone.clients.push_back(talvoren::test::phoneClient(QStringLiteral("pc1"), QStringLiteral("Phone Client")));
  QDir().mkpath(root.file(QStringLiteral("downloads")));
  pickedPath = phone.write(root.file(QStringLiteral("downloads/phone_backup.zip")));
  changeGenogram();
  if (HasFatalFailure()) return;
  shell->importFile();
  // Waits until the opened file is the current workspace and nothing is still pending.
  ASSERT_TRUE(waitUntil([&] { return workspace().backup() && !workspace().backup()->isLocal() && !workspace().busy(); }));
  // Switching away closes the local database; the pending change is written into it first.
  EXPECT_TRUE(waitUntil([&] { return localDb->isClosed(); }));
  // Nothing of it in the opened file's database.
  auto opened = workspace().dao();
  // Read on the opened database's own thread: its single client has an empty genogram.
  const auto rows = opened->db()->thread().run([opened] { return opened->clients(); }).result();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(GenogramData::decode(rows.front().genogramJson).people.size(), 0);
  expectOnlyTheChangedClientHasIt();
}

TEST_F(ClientsInShell, APendingGenogramChangeOfAnOpenedBackupStaysInItWhenItIsClosed) {
  talvoren::test::PhoneBackupBuilder phone(root.file(QStringLiteral("phone")));
  phone.clients.push_back(talvoren::test::phoneClient(QStringLiteral("pc1"), QStringLiteral("Phone Client")));
  QDir().mkpath(root.file(QStringLiteral("downloads")));
  pickedPath = phone.write(root.file(QStringLiteral("downloads/phone_backup.zip")));
  ASSERT_TRUE(startWithLocalWorkspace());
  const QString local = workspace().dao()->createClient(std::nullopt, QStringLiteral("Kim"));
  shell->importFile();
  ASSERT_TRUE(waitUntil([&] { return workspace().backup() && !workspace().backup()->isLocal() && !workspace().busy(); }));
  auto backupDb = workspace().backup()->db;
  ASSERT_TRUE(backupDb->path());
  const QString backupFile = *backupDb->path();
  shell->selectDestination(DesktopShell::CaseNotes);
  ASSERT_TRUE(waitUntil([&] { return clients() && clients()->listLoaded(); }));
  clients()->select(QStringLiteral("pc1"));
  ASSERT_TRUE(clients()->chart());
  clients()->chart()->showSection(ClientChart::Genogram);
  clients()->chart()->genogramView()->addPerson(Geno::Male);
  // Closing the imported file while its genogram is dirty writes the change into that file before
  // returning to the local workspace.
  workspace().closeImported();
  ASSERT_TRUE(waitForLocalWorkspace());
  EXPECT_TRUE(backupDb->isClosed());
  // The opened file's database took it; the local workspace did not.
  auto reread = AppDatabase::openAt(backupFile, phone.passphrase);
  const auto rows = LibraryDao(reread).clients();
  reread->close();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(GenogramData::decode(rows.front().genogramJson).people.size(), 1);
  const auto people = localGenograms();
  EXPECT_EQ(people.at(local), 0);
  // The phone client was never copied into the local workspace.
  EXPECT_EQ(people.count(QStringLiteral("pc1")), 0u);
}

TEST_F(ClientsInShell, APendingGenogramChangeIsSavedBeforeARestoreClosesTheWorkspace) {
  changeGenogram();
  if (HasFatalFailure()) return;
  // The action records whether the local database was already closed when it ran.
  std::atomic<bool> closedDuringAction{false};
  bool done = false;
  // Runs the action with the workspace closed and then reopens it; the second callback marks
  // completion, whatever exception it carries.
  workspace().reopenWorkspaceAfter([&] { closedDuringAction = localDb->isClosed(); },
                                   [&](std::exception_ptr) { done = true; });
  ASSERT_TRUE(waitUntil([&] { return done && !workspace().busy(); }));
  // The database was closed when the action ran, and the reopened copy holds the person, so the
  // change was written before the close.
  EXPECT_TRUE(closedDuringAction.load());
  // The reopened workspace holds it.
  auto dao = workspace().dao();
  const auto rows = dao->db()->thread().run([dao] { return dao->clients(); }).result();
  for (const ClientRow& row : rows)
    EXPECT_EQ(GenogramData::decode(row.genogramJson).people.size(), row.id == first ? 1 : 0) << row.id.toStdString();
  expectOnlyTheChangedClientHasIt();
}

// A merge writes into the workspace the chart saves into: the pending change
// is there before the merge starts, and the merge's reload then shows it.
TEST_F(ClientsInShell, APendingGenogramChangeIsSavedBeforeAMerge) {
  std::optional<qsizetype> peopleAtMerge;
  // Discovery succeeds on the next turn of the event loop with a fixed location, and its cancel
  // handle does nothing.
  services.phone.steps.discover = [](QObject* context, PhoneLinkSteps::Done<std::optional<QString>> done) {
    QTimer::singleShot(0, context, [done] { done(QStringLiteral("http://127.0.0.1:1")); });
    return CancelTransfer([] {});
  };
  // The download answers with a path under tmp without writing any file there.
  services.phone.steps.download = [this](QObject* context, const QString&, UsbProgress, PhoneLinkSteps::Done<QString> done,
                                         PhoneLinkSteps::Failed) {
    const QString file = root.file(QStringLiteral("tmp/received.zip"));
    QTimer::singleShot(0, context, [done, file] { done(file); });
    return CancelTransfer([] {});
  };
  // This merge step only reads how many people the first client's genogram has at that moment, on
  // the database thread, then reports empty merge counts; -1 means the client was not found.
  services.phone.steps.mergeBackup = [this, &peopleAtMerge](QObject* context, std::shared_ptr<LibraryDao> dao,
                                                            const QString&, const QString&,
                                                            std::shared_ptr<ReceivedKeys>,
                                                            PhoneLinkSteps::Done<MergeCounts> done,
                                                            PhoneLinkSteps::Failed failed) {
    // On the database thread, where the merge would run.
    runOnDatabase(
        context, dao->db(),
        [dao, id = first] {
          for (const ClientRow& row : dao->clients())
            if (row.id == id) return GenogramData::decode(row.genogramJson).people.size();
          return qsizetype(-1);
        },
        [&peopleAtMerge, done](qsizetype people) {
          peopleAtMerge = people;
          done(MergeCounts{});
        },
        failed);
  };
  // Discarding or keeping the received file does nothing.
  services.phone.steps.discardMerged = [](const QString&) {};
  services.phone.steps.keepReceived = [](const QString&) {};
  changeGenogram();
  if (HasFatalFailure()) return;
  // Starts the receive flow and chooses USB in its choice dialog, which leads to the stubbed steps
  // above.
  button(QStringLiteral("receive"))->click();
  ASSERT_TRUE(waitForDialog(QStringLiteral("receiveChoiceDialog")));
  dialogNamed(QStringLiteral("receiveChoiceDialog"))->findChild<QPushButton*>(QStringLiteral("chooseUsb"))->click();
  ASSERT_TRUE(waitUntil([&] { return peopleAtMerge.has_value(); }));
  // One person at merge time means the change was saved before the merge read the workspace.
  EXPECT_EQ(*peopleAtMerge, 1);
  expectOnlyTheChangedClientHasIt();
}
