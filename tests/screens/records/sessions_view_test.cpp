/*
 * Tests the sessions screen, which lists completed sessions loaded through RecordsServices,
 * narrows them with a search field that queries again on each change, and shows a detail pane for
 * the selected session. The fixture opens a local workspace, fills it with clients, sessions and
 * transcript lines, and builds the view with standard services whose hook writes each named call,
 * and whether it ran off the user-interface thread, into a WorkLog. Tests drive the view through
 * its search field, row clicks and dialogs. They observe it through object names, a count of
 * listShown signals and the model's roles. holdDatabase blocks the database thread so a test can
 * inspect the view while a load or search is still pending, and every test that calls it sets the
 * returned promise before it ends.
 */
#include "screens/records/sessions_view.h"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QThread>
#include <QTimer>

#include <future>
#include <mutex>

#include "data/prefs/name_reveal.h"
#include "data/workspace/local_workspace.h"
#include "platform/media_engine.h"
#include "screens/records/session_detail.h"
#include "support/event_wait.h"
#include "support/store_fixture.h"
#include "texts/app_strings.h"
#include "theme/theme.h"
#include "widgets/list_tile_delegate.h"
#include "widgets/scrim_dialog.h"
#include "widgets/spinner.h"
#include "widgets/theme_fixture.h"
#include "widgets/themed_label.h"

using namespace talvoren;
using talvoren::test::pumpEvents;
using talvoren::test::waitUntil;

namespace {

// The year and month are fixed, so sample rows differ only by the day and time passed in, and
// "newest first" can be checked by day number alone.
QDateTime at(int day, int hour, int minute = 0) { return QDateTime(QDate(2025, 2, day), QTime(hour, minute)); }

// Keeps the rows' order, so comparing the result checks the sort as well as which sessions are
// present.
QStringList idsOf(const std::vector<SessionRow>& rows) {
  QStringList ids;
  for (const SessionRow& r : rows) ids << r.id;
  return ids;
}

// Every piece of work the services ran, with whether it ran off the
// user-interface thread.
struct WorkLog {
  // Guards calls, because the services' hook runs on whatever thread does the work, including the
  // database thread.
  std::mutex mutex;
  // Each entry is a call name and true when it ran on a thread other than the application's.
  std::vector<std::pair<std::string, bool>> calls;

  void record(const char* call) {
    std::lock_guard lock(mutex);
    calls.emplace_back(call, QThread::currentThread() != qApp->thread());
  }
  // Lets a test wait for a call that is still being made on another thread; it takes the lock like
  // every other reader.
  bool has(const std::string& call) {
    std::lock_guard lock(mutex);
    return std::any_of(calls.begin(), calls.end(), [&](const auto& c) { return c.first == call; });
  }
  // Returns the names of calls made on the user-interface thread; the thread tests expect it to be
  // empty.
  QStringList onUiThread() {
    std::lock_guard lock(mutex);
    QStringList out;
    for (const auto& [name, off] : calls)
      if (!off) out << QString::fromStdString(name);
    return out;
  }
};

// Each test gets a fresh workspace and at most one view, which open() replaces and TearDown
// destroys before the database is closed.
class RecordsView : public talvoren::test::StoreFixture {
 protected:
  // The order matters: strings from S, the theme and the media engine are set up before any view
  // is built, and the DAO shares the workspace's database handle so direct queries see what the
  // view sees.
  void SetUp() override {
    StoreFixture::SetUp();
    QDir().mkpath(root.file(QStringLiteral("tmp")));
    S::setKo(false);
    AppTheme::instance().install(*qApp);
    AppTheme::instance().apply(*qApp, Brightness::light, 1.0);
    // The "null" engine name is passed as it stands; the test only requires that initialisation
    // does not throw.
    ASSERT_NO_THROW(MediaEngine::ensureInitialized(QStringLiteral("null")));
    backup = openLocalWorkspace();
    dao = std::make_shared<LibraryDao>(backup.db);
  }
  // Dialogs are closed first so no confirmation is left open when the view goes. The events are
  // pumped so deferred deletions and queued callbacks finish before the database closes.
  void TearDown() override {
    if (view)
      for (ScrimDialog* d : ScrimDialog::openDialogs(view.get())) d->done(ScrimDialog::kNoAnswer);
    view.reset();
    pumpEvents(20);
    if (backup.db) {
      auto db = backup.db;
      // The close runs as a task on the database's own thread, and waitForFinished blocks until it
      // is done, so the fixture's own teardown starts with the database closed.
      db->thread().run([db] { db->close(); }).waitForFinished();
    }
    // A test that toggles name reveal leaves a preference write pending, so it is awaited here;
    // the theme is then reset because one test changes brightness and scale.
    NameReveal::instance().waitForWrites();
    AppTheme::instance().apply(*qApp, Brightness::light, 1.0);
    StoreFixture::TearDown();
  }

  void addClient(const QString& id, const QString& name) {
    // Every client is created at day 1, 09:00; only the id and name vary.
    backup.db->clients().insert(ClientsCompanion::insert(id, name, at(1, 9)));
  }
  // The status defaults to "completed", the status the list shows. Duration, sample rate and
  // channel count are fixed, because no test here depends on them.
  void addSession(const QString& id, std::optional<QString> clientId, const QDateTime& startedAt,
                  std::optional<QString> name, const QString& status = QStringLiteral("completed")) {
    Session s;
    s.id = id;
    s.clientId = std::move(clientId);
    s.name = std::move(name);
    s.status = status;
    s.startedAt = startedAt;
    s.durationMs = 60000;
    s.sampleRate = 16000;
    s.numChannels = 1;
    // The chunk folder is derived from the workspace folder and the session id, so each session
    // gets its own path.
    s.chunkDirPath = backup.dir + QStringLiteral("/recordings/") + id;
    backup.db->sessions().insertRow(s);
  }
  // Times follow the index: idx 90 gives a line from 90000 to 90900 ms, so lines never overlap.
  void addLine(const QString& sessionId, qint64 idx, const QString& content) {
    SegmentsCompanion s;
    s.sessionId = sessionId;
    s.idx = idx;
    s.speakerLabel = QStringLiteral("client");
    s.startMs = idx * 1000;
    s.endMs = idx * 1000 + 900;
    s.content = content;
    backup.db->segments().insert(s);
  }
  // Four completed sessions and one still recording.
  void addSample() {
    addClient(QStringLiteral("c1"), QStringLiteral("Kim Haneul"));
    addClient(QStringLiteral("c2"), QStringLiteral("Park Minjun"));
    addSession(QStringLiteral("s1"), QStringLiteral("c1"), at(1, 10), QStringLiteral("Intake"));
    // s2 has no name and s3 an empty one; both are expected to show as the untitled string. s2 and
    // s4 have no client, so their subtitles carry only the time.
    addSession(QStringLiteral("s2"), std::nullopt, at(3, 9, 30), std::nullopt);
    addSession(QStringLiteral("s3"), QStringLiteral("c2"), at(2, 14), QString());
    addSession(QStringLiteral("s4"), std::nullopt, at(4, 8), QStringLiteral("Follow-up"));
    // This session is still recording, and no test expects it in the list or in any search result.
    addSession(QStringLiteral("live"), QStringLiteral("c1"), at(5, 8), QStringLiteral("Intake two"),
               QStringLiteral("recording"));
    // These two lines let searches match s2 and s3 by transcript, not by name.
    addLine(QStringLiteral("s2"), 0, QStringLiteral("I felt anxious all week"));
    addLine(QStringLiteral("s3"), 0, QStringLiteral("Sleep was better"));
  }

  std::shared_ptr<RecordsServices> standardServices() {
    return std::make_shared<RecordsServices>(
        RecordsServices::standard(backup, dao, [this](const char* call) { work.record(call); }));
  }
  // A second call destroys the previous view. The shown count restarts at zero, and the fixed size
  // keeps row rectangles and the list column's width the same from run to run.
  SessionsView& open(std::shared_ptr<RecordsServices> services = {}, std::optional<QString> initial = {},
                     std::function<void()> onBack = {}) {
    SessionsView::Args args;
    args.services = services ? services : standardServices();
    args.initialSessionId = std::move(initial);
    args.onBack = std::move(onBack);
    view = std::make_unique<SessionsView>(std::move(args));
    shown = 0;
    // The connection's context is the view itself, so it ends when that view is destroyed and a
    // replaced view cannot bump the count.
    QObject::connect(view.get(), &SessionsView::listShown, view.get(), [this] { ++shown; });
    view->resize(1100, 700);
    view->show();
    return *view;
  }
  bool waitForList() {
    return waitUntil([this] { return view->listLoaded(); });
  }
  // Types `text` as the field's new content and waits for the list it brings.
  bool searchFor(const QString& text) {
    // Recording the count first means only a list shown after this change ends the wait, not one
    // that arrived earlier.
    const int before = shown;
    view->searchField()->setText(text);
    return waitUntil([&] { return shown > before; });
  }

  // Parts are found by object name; each helper returns null when no child of that name and type
  // exists.
  QListView* list() const { return view->findChild<QListView*>(QStringLiteral("sessionList")); }
  QAction* clearButton() const { return view->findChild<QAction*>(QStringLiteral("clearSearch")); }
  ThemedLabel* emptyText() const { return view->findChild<ThemedLabel*>(QStringLiteral("sessionListEmpty")); }
  QString subtitleOf(int row) const {
    // The subtitle is read through the delegate's own role, the same data the row paints.
    return list()->model()->index(row, 0).data(ListTileDelegate::SubtitleRole).toString();
  }
  QString titleOf(int row) const { return list()->model()->index(row, 0).data(Qt::DisplayRole).toString(); }
  // The list row shown selected, or -1.
  int selectedRow() const {
    const QModelIndexList rows = list()->selectionModel()->selectedIndexes();
    // The list has one column, so at most one index is selected and its row is the answer.
    return rows.isEmpty() ? -1 : rows.first().row();
  }
  void clickRow(int row) {
    // Scrolling first keeps the row's visual rectangle inside the viewport, so the click at its
    // centre lands on that row.
    list()->scrollTo(list()->model()->index(row, 0));
    talvoren::test::click(list()->viewport(), list()->visualRect(list()->model()->index(row, 0)).center());
  }
  // Holds the database thread until the returned promise is set.
  std::shared_ptr<std::promise<void>> holdDatabase() {
    auto release = std::make_shared<std::promise<void>>();
    std::shared_future<void> gate = release->get_future().share();
    // The posted task blocks the database thread on the shared future, so work queued after it,
    // such as a list load or a search, waits until the test sets the promise.
    backup.db->thread().post([gate] { gate.wait(); });
    return release;
  }

  ImportedBackup backup;
  std::shared_ptr<LibraryDao> dao;
  WorkLog work;
  std::unique_ptr<SessionsView> view;
  // Counts listShown emissions since the last open(); tests compare it before and after an action
  // to know a new list arrived.
  int shown = 0;
};

}  // namespace

// --- the list -------------------------------------------------------------------

TEST_F(RecordsView, ListsTheCompletedSessionsNewestFirstAfterAProgressIndicator) {
  addSample();
  // The database is held before the view opens, so the first load cannot finish and the spinner
  // must be the only thing visible.
  auto release = holdDatabase();
  open();
  auto* spinner = view->findChild<Spinner*>();
  ASSERT_TRUE(spinner);
  // Lets the view show itself before visibility is checked.
  pumpEvents(20);
  EXPECT_TRUE(spinner->isVisible());
  EXPECT_FALSE(list()->isVisible());
  release->set_value();
  ASSERT_TRUE(waitForList());
  EXPECT_FALSE(spinner->isVisible());
  EXPECT_TRUE(list()->isVisible());

  // Newest start first: s4 (day 4), s2 (day 3, 09:30), s3 (day 2), s1 (day 1). The recording
  // session is absent.
  EXPECT_EQ(idsOf(view->sessions()), (QStringList{"s4", "s2", "s3", "s1"}));
  ASSERT_EQ(list()->model()->rowCount(), 4);
  // Each subtitle is the start time, followed by " · " and the client's display name only when the
  // session has a client.
  const struct {
    int row;
    QString title;
    QString subtitle;
  } rows[] = {
      {0, QStringLiteral("Follow-up"), QStringLiteral("2025.02.04 08:00")},
      {1, S::untitled(), QStringLiteral("2025.02.03 09:30")},
      {2, S::untitled(), QStringLiteral("2025.02.02 14:00 · ") + displayName(QStringLiteral("Park Minjun"))},
      {3, QStringLiteral("Intake"), QStringLiteral("2025.02.01 10:00 · ") + displayName(QStringLiteral("Kim Haneul"))},
  };
  // The row number is streamed into each failure so a mismatch names its row.
  for (const auto& r : rows) {
    EXPECT_EQ(titleOf(r.row), r.title) << r.row;
    EXPECT_EQ(subtitleOf(r.row), r.subtitle) << r.row;
  }
  // Nothing is selected: the hint stands on the right.
  EXPECT_EQ(view->pane(), nullptr);
  EXPECT_TRUE(view->findChild<ThemedLabel*>(QStringLiteral("selectRecordHint"))->isVisible());
  EXPECT_EQ(view->findChild<ThemedLabel*>(QStringLiteral("selectRecordHint"))->text(), S::selectRecordHint());
  EXPECT_EQ(view->searchField()->placeholderText(), S::searchSessionHint());
}

TEST_F(RecordsView, AnEmptyWorkspaceSaysItHasNoRecords) {
  // No sample is added, so the first load returns zero rows.
  open();
  ASSERT_TRUE(waitForList());
  EXPECT_TRUE(view->sessions().empty());
  EXPECT_TRUE(emptyText()->isVisible());
  EXPECT_EQ(emptyText()->text(), S::noSessions());
  // The spinner hides even when nothing was found.
  EXPECT_FALSE(view->findChild<Spinner*>()->isVisible());
}

TEST_F(RecordsView, ThousandsOfSessionsShowWithoutStallingTheWindow) {
  addClient(QStringLiteral("c1"), QStringLiteral("Kim Haneul"));
  // One transaction for all 3000 inserts keeps the setup itself from dominating the test's time.
  backup.db->transaction([&] {
    // Ids are zero-padded to four digits (s0000 to s2999), and start times are an hour apart, so
    // the newest is s2999 and the oldest s0000.
    for (int i = 0; i < 3000; ++i)
      addSession(QStringLiteral("s%1").arg(i, 4, 10, QLatin1Char('0')), QStringLiteral("c1"),
                 QDateTime(QDate(2020, 1, 1), QTime(9, 0)).addSecs(3600LL * i), QStringLiteral("Session %1").arg(i));
  });
  // The longest time the event loop was away while the list arrived.
  QElapsedTimer gap;
  qint64 longest = 0;
  // The timer ticks every 5 ms; each tick restarts gap and keeps the longest interval seen, which
  // grows only when the event loop is blocked.
  QTimer beat;
  beat.setInterval(5);
  QObject::connect(&beat, &QTimer::timeout, [&] {
    longest = std::max(longest, gap.restart());
  });
  open();
  // Measurement starts after open() returns, so building the view is not counted, only loading and
  // showing the list.
  gap.start();
  beat.start();
  ASSERT_TRUE(waitForList());
  pumpEvents(50);  // the first paint of the list
  beat.stop();
  ASSERT_EQ(view->sessions().size(), 3000u);
  EXPECT_EQ(view->sessions().front().id, QStringLiteral("s2999"));
  EXPECT_EQ(view->sessions().back().id, QStringLiteral("s0000"));
  // Any stall of 750 ms or more between ticks fails the test.
  EXPECT_LT(longest, 750) << "the window stalled while the list was shown";
}

// --- search -----------------------------------------------------------------------

TEST_F(RecordsView, SearchNarrowsTheListAsTheDaoDoesAndClearingRestoresIt) {
  addSample();
  open();
  ASSERT_TRUE(waitForList());
  // This is the full list in newest-first order, which the empty search and clearing must both
  // restore.
  const QStringList all{"s4", "s2", "s3", "s1"};
  const struct {
    QString typed;
    QStringList ids;
    bool clearShown;
  } cases[] = {
      {QStringLiteral("   "), all, false},                        // only spaces: the empty search
      {QStringLiteral("kim"), {"s1"}, true},                      // client name, any case
      {QStringLiteral(" INTAKE "), {"s1"}, true},                 // session name, trimmed
      {QStringLiteral("anxious"), {"s2"}, true},                  // a transcript line
      {QStringLiteral("e"), {"s2", "s3", "s1"}, true},            // names and lines together, newest first
      {QStringLiteral("nothing like it"), QStringList(), true},
  };
  // Each query is typed in turn. The view's rows must match both the expected ids and a direct
  // search through the DAO with the same text, so the view adds no filtering of its own.
  for (const auto& c : cases) {
    ASSERT_TRUE(searchFor(c.typed)) << c.typed.toStdString();
    EXPECT_EQ(idsOf(view->sessions()), c.ids) << c.typed.toStdString();
    EXPECT_EQ(idsOf(view->sessions()), idsOf(dao->searchSessions(c.typed))) << c.typed.toStdString();
    EXPECT_EQ(clearButton()->isVisible(), c.clearShown) << c.typed.toStdString();
  }
  // After the last case, which matches nothing, the empty label switches to the no-result text.
  EXPECT_TRUE(emptyText()->isVisible());
  EXPECT_EQ(emptyText()->text(), S::noSearchResult());
  EXPECT_EQ(clearButton()->toolTip(), S::clearAction());

  const int before = shown;
  // Triggering the action clears the field at once; the full list arrives only after its own query
  // returns.
  clearButton()->trigger();
  EXPECT_TRUE(view->searchField()->text().isEmpty());
  ASSERT_TRUE(waitUntil([&] { return shown > before; }));
  EXPECT_EQ(idsOf(view->sessions()), all);
  EXPECT_FALSE(clearButton()->isVisible());
  EXPECT_TRUE(list()->isVisible());
}

// A pasted text longer than SQLite's LIKE pattern limit (17,000 Hangul
// syllables, 51 KB) is answered like any other query.
TEST_F(RecordsView, AQueryLongerThanTheDatabaseTakesIsAnsweredToo) {
  addSample();
  QString pasted;
  // Each step adds 7 modulo 400 to one base character. Because 7 and 400 share no factor, all 400
  // characters appear before any repeats: i = 57 gives offset 399 and i = 58 gives offset 6.
  for (int i = 0; i < 17000; ++i) pasted += QChar(u'가' + (i * 7) % 400);
  // The pasted text is stored as a line of s3, so the same text as a query must find exactly that
  // session.
  addLine(QStringLiteral("s3"), 90, pasted);
  open();
  ASSERT_TRUE(waitForList());
  ASSERT_TRUE(searchFor(pasted));
  EXPECT_EQ(idsOf(view->sessions()), QStringList{"s3"});
  // Two extra characters make a query that no stored line contains, so the answer must be empty,
  // not an error.
  ASSERT_TRUE(searchFor(pasted + QStringLiteral("없음")));
  EXPECT_TRUE(view->sessions().empty());
  EXPECT_TRUE(emptyText()->isVisible());
  EXPECT_EQ(emptyText()->text(), S::noSearchResult());
}

TEST_F(RecordsView, AnAnswerHeldBackUntilANewerOneIsShownNeverReachesTheList) {
  // Both names contain "ab" and only the second contains "abc", so the two queries give different
  // lists.
  addSession(QStringLiteral("one"), std::nullopt, at(1, 10), QStringLiteral("ab one"));
  addSession(QStringLiteral("two"), std::nullopt, at(2, 10), QStringLiteral("abc two"));
  auto services = standardServices();
  // The answer for "ab" is kept back, its real rows in hand.
  std::optional<std::vector<SessionRow>> heldRows;
  std::function<void(std::optional<std::vector<SessionRow>>)> heldDone;
  const auto inner = services->searchSessions;
  // Only the "ab" query is held: its real rows and its callback are kept for later, while other
  // queries pass straight through.
  services->searchSessions = [&, inner](QObject* context, const QString& query, quint64 seq,
                                        RecordsServices::Done<std::optional<std::vector<SessionRow>>> done,
                                        RecordsServices::Failed failed) {
    if (query != QStringLiteral("ab")) return inner(context, query, seq, done, failed);
    inner(
        context, query, seq,
        [&, done](std::optional<std::vector<SessionRow>> rows) {
          heldRows = std::move(rows);
          heldDone = done;
        },
        failed);
  };
  open(services);
  ASSERT_TRUE(waitForList());
  // Waiting for "a" first means the "ab" search starts from a settled view.
  ASSERT_TRUE(searchFor(QStringLiteral("a")));
  // setText alone starts the search; the test waits for the held callback, not for a list.
  view->searchField()->setText(QStringLiteral("ab"));
  ASSERT_TRUE(waitUntil([&] { return heldDone != nullptr; }));
  // Dropped searches answer with no value, as the fast-typing test counts, so a value here shows
  // "ab" really ran and was answered.
  ASSERT_TRUE(heldRows.has_value()) << "the search for \"ab\" was not overtaken when it ran";
  ASSERT_EQ(idsOf(*heldRows), (QStringList{"two", "one"}));
  ASSERT_TRUE(searchFor(QStringLiteral("abc")));
  ASSERT_EQ(idsOf(view->sessions()), QStringList{"two"});

  const int before = shown;
  // The old answer is delivered after "abc" is shown; the view must ignore it, with no new
  // listShown and no change of rows.
  heldDone(heldRows);
  pumpEvents(50);
  EXPECT_EQ(shown, before);
  EXPECT_EQ(idsOf(view->sessions()), QStringList{"two"});
}

TEST_F(RecordsView, FastTypingRunsOnlyTheNewestSearch) {
  addSample();
  auto services = standardServices();
  int answered = 0;
  int dropped = 0;
  const auto inner = services->searchSessions;
  services->searchSessions = [&, inner](QObject* context, const QString& query, quint64 seq,
                                        RecordsServices::Done<std::optional<std::vector<SessionRow>>> done,
                                        RecordsServices::Failed failed) {
    inner(
        context, query, seq,
        [&, done](std::optional<std::vector<SessionRow>> rows) {
          // The conditional picks which counter to increase: a value counts as answered, no value
          // as dropped. Either way the view's callback still runs.
          ++(rows ? answered : dropped);
          done(std::move(rows));
        },
        failed);
  };
  open(services);
  ASSERT_TRUE(waitForList());
  // Seven keys while the database thread is busy elsewhere.
  auto release = holdDatabase();
  const QString word = QStringLiteral("anxious");
  // Seven calls type "a", "an", … up to the whole word.
  for (int i = 1; i <= word.size(); ++i) view->searchField()->setText(word.left(i));
  pumpEvents(30);
  // The only list so far is the first load.
  EXPECT_EQ(shown, 1);  // only the first list so far
  release->set_value();
  ASSERT_TRUE(waitUntil([&] { return shown == 2; }));
  // The extra events give any late answer time to show, so the count of two is final.
  pumpEvents(100);
  EXPECT_EQ(idsOf(view->sessions()), QStringList{"s2"});
  EXPECT_EQ(answered, 1);
  // Six of the seven searches come back empty-handed and only the last one produces rows.
  EXPECT_EQ(dropped, word.size() - 1);
  EXPECT_EQ(shown, 2);
}

TEST_F(RecordsView, ThePreviousListAndSelectionStayWhileASearchRuns) {
  addSample();
  open();
  ASSERT_TRUE(waitForList());
  // Row 3 is s1, the oldest session.
  clickRow(3);
  ASSERT_EQ(view->selectedId(), QStringLiteral("s1"));
  SessionDetailPane* pane = view->pane();
  ASSERT_TRUE(pane);

  auto release = holdDatabase();
  // The search cannot finish while the database is held, so the old rows, selection and pane must
  // stay in place.
  view->searchField()->setText(QStringLiteral("anxious"));
  pumpEvents(50);
  EXPECT_EQ(idsOf(view->sessions()), (QStringList{"s4", "s2", "s3", "s1"}));
  EXPECT_TRUE(list()->isVisible());
  EXPECT_EQ(selectedRow(), 3);
  EXPECT_EQ(view->pane(), pane);

  // The new list leaves the selected session out; its pane stays.
  const int before = shown;
  release->set_value();
  ASSERT_TRUE(waitUntil([&] { return shown > before; }));
  EXPECT_EQ(idsOf(view->sessions()), QStringList{"s2"});
  // s1 is not in the new rows, so no row is highlighted, but the selected id and its pane are
  // kept.
  EXPECT_EQ(selectedRow(), -1);
  EXPECT_EQ(view->selectedId(), QStringLiteral("s1"));
  EXPECT_EQ(view->pane(), pane);

  // Back in the list, it is shown selected again.
  ASSERT_TRUE(searchFor(QString()));
  EXPECT_EQ(selectedRow(), 3);
  EXPECT_EQ(view->pane(), pane);
}

// --- threads ----------------------------------------------------------------------

TEST_F(RecordsView, TheListAndTheSearchesRunOffTheUserInterfaceThread) {
  // One list load and two searches make each of the logged calls happen at least once.
  addSample();
  open();
  ASSERT_TRUE(waitForList());
  ASSERT_TRUE(searchFor(QStringLiteral("kim")));
  ASSERT_TRUE(searchFor(QString()));
  EXPECT_TRUE(work.has("listSessions"));
  EXPECT_TRUE(work.has("searchSessions"));
  // No logged call may have run on the user-interface thread.
  EXPECT_EQ(work.onUiThread(), QStringList());
}

TEST_F(RecordsView, ThePaneOfASelectionLoadsOffTheUserInterfaceThread) {
  addSample();
  open();
  ASSERT_TRUE(waitForList());
  // Row 1 is s2, whose pane must load its detail through the services.
  clickRow(1);
  ASSERT_TRUE(view->pane());
  EXPECT_EQ(view->pane()->sessionId(), QStringLiteral("s2"));
  // These waits allow up to 10000 ms, because loading the detail goes through the database thread.
  EXPECT_TRUE(waitUntil([&] { return work.has("loadDetail"); }, 10000)) << "the pane did not load its session";
  EXPECT_TRUE(waitUntil([&] { return !view->pane()->isLoading(); }, 10000));
  pumpEvents(50);
  EXPECT_EQ(work.onUiThread(), QStringList());
}

// --- selection --------------------------------------------------------------------

TEST_F(RecordsView, SelectingARowShowsAPaneForItAndAnotherRowANewPane) {
  addSample();
  open();
  ASSERT_TRUE(waitForList());
  clickRow(3);
  EXPECT_EQ(view->selectedId(), QStringLiteral("s1"));
  SessionDetailPane* first = view->pane();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->sessionId(), QStringLiteral("s1"));
  EXPECT_TRUE(first->isVisible());
  EXPECT_FALSE(view->findChild<ThemedLabel*>(QStringLiteral("selectRecordHint"))->isVisible());

  // Clicking the selected row again must not rebuild its pane.
  clickRow(3);  // the same row again keeps its pane
  EXPECT_EQ(view->pane(), first);

  // A guarded pointer turns null when the old pane is deleted; the wait allows for deletion that
  // happens after the click returns.
  QPointer<SessionDetailPane> old(first);
  clickRow(0);
  EXPECT_EQ(view->selectedId(), QStringLiteral("s4"));
  ASSERT_TRUE(view->pane());
  EXPECT_NE(view->pane(), first);
  EXPECT_EQ(view->pane()->sessionId(), QStringLiteral("s4"));
  EXPECT_EQ(selectedRow(), 0);
  EXPECT_TRUE(waitUntil([&] { return old.isNull(); }));
}

TEST_F(RecordsView, AnInitialSessionIsShownSelectedAndAMissingOneGetsAnEmptyPane) {
  addSample();
  // The pane for the initial session exists as soon as the view is built, before the list has
  // loaded.
  open({}, QStringLiteral("s3"));
  ASSERT_TRUE(view->pane());
  EXPECT_EQ(view->pane()->sessionId(), QStringLiteral("s3"));
  ASSERT_TRUE(waitForList());
  // s3 is the third newest, so it sits at row 2.
  EXPECT_EQ(selectedRow(), 2);

  // A session id with no stored session still gets a pane and keeps the hint hidden, but no row is
  // selected.
  open({}, QStringLiteral("no-such-session"));
  ASSERT_TRUE(waitForList());
  EXPECT_EQ(idsOf(view->sessions()), (QStringList{"s4", "s2", "s3", "s1"}));
  EXPECT_EQ(selectedRow(), -1);
  EXPECT_EQ(view->selectedId(), QStringLiteral("no-such-session"));
  ASSERT_TRUE(view->pane());
  EXPECT_EQ(view->pane()->sessionId(), QStringLiteral("no-such-session"));
  EXPECT_FALSE(view->findChild<ThemedLabel*>(QStringLiteral("selectRecordHint"))->isVisible());
}

TEST_F(RecordsView, DeletingTheSelectedSessionRequeriesTheSearchAndClearsTheSelection) {
  addSample();
  auto services = standardServices();
  std::vector<QString> searches;
  const auto inner = services->searchSessions;
  // Each query is recorded, so the test can see the view search again after the deletion.
  services->searchSessions = [&, inner](QObject* context, const QString& query, quint64 seq,
                                        RecordsServices::Done<std::optional<std::vector<SessionRow>>> done,
                                        RecordsServices::Failed failed) {
    searches.push_back(query);
    inner(context, query, seq, done, failed);
  };
  open(services);
  ASSERT_TRUE(waitForList());
  ASSERT_TRUE(searchFor(QStringLiteral("e")));
  ASSERT_EQ(idsOf(view->sessions()), (QStringList{"s2", "s3", "s1"}));
  // With "e" in the field, row 1 is s3.
  clickRow(1);
  ASSERT_EQ(view->selectedId(), QStringLiteral("s3"));
  QPointer<SessionDetailPane> pane(view->pane());
  ASSERT_TRUE(pane);
  ASSERT_TRUE(waitUntil([&] { return pane && !pane->isLoading(); }, 10000)) << "the pane did not load";

  // The pane's own deletion: its button, then both confirmations.
  QPushButton* remove = nullptr;
  // The delete button is found by its text; the last match wins.
  for (QPushButton* b : pane->findChildren<QPushButton*>())
    if (b->text() == S::deleteRecordAction()) remove = b;
  ASSERT_TRUE(remove);
  const std::size_t before = searches.size();
  remove->click();
  // Two confirmations follow one another; each time the topmost dialog's last action is clicked as
  // the confirming one.
  for (int step = 0; step < 2; ++step) {
    ASSERT_TRUE(waitUntil([&] { return ScrimDialog::topmost(view.get()) != nullptr; })) << step;
    ScrimDialog* d = ScrimDialog::topmost(view.get());
    d->actions().last()->click();
    pumpEvents(20);
  }
  // The view must search again with the same text, and the new rows leave the deleted s3 out.
  ASSERT_TRUE(waitUntil([&] { return searches.size() > before && idsOf(view->sessions()) == QStringList{"s2", "s1"}; }));
  EXPECT_EQ(searches.back(), QStringLiteral("e"));
  EXPECT_FALSE(view->selectedId());
  EXPECT_EQ(view->pane(), nullptr);
  EXPECT_EQ(selectedRow(), -1);
  EXPECT_TRUE(view->findChild<ThemedLabel*>(QStringLiteral("selectRecordHint"))->isVisible());
  // The DAO no longer finds s3, so the deletion reached the database.
  EXPECT_FALSE(dao->sessionById(QStringLiteral("s3")));
}

// --- refreshing in place ----------------------------------------------------------

TEST_F(RecordsView, NamesThemeAndTextSizeRefreshTheViewInPlace) {
  addSample();
  // s1 is selected from the start; under the search "e" it sits at row 2.
  open({}, QStringLiteral("s1"));
  ASSERT_TRUE(waitForList());
  QListView* listView = list();
  QAbstractItemModel* model = listView->model();
  SessionDetailPane* pane = view->pane();
  QLineEdit* field = view->searchField();
  field->setText(QStringLiteral("e"));  // s2 and s3 by their lines, s1 by its name
  ASSERT_TRUE(waitUntil([&] { return view->sessions().size() == 3u; }));
  ASSERT_EQ(selectedRow(), 2);
  const bool wasRevealed = NameReveal::instance().revealed();
  auto expectedSubtitle = [](bool revealed) {
    return QStringLiteral("2025.02.01 10:00 · ") + displayName(QStringLiteral("Kim Haneul"), revealed);
  };
  // The masked and revealed names must differ, or the toggle checks below would pass without
  // proving anything.
  ASSERT_NE(expectedSubtitle(true), expectedSubtitle(false));
  ASSERT_EQ(subtitleOf(2), expectedSubtitle(wasRevealed));

  // The rows are told to draw again; nothing is rebuilt.
  int redrawn = 0;
  // Only change signals whose range covers row 2 are counted.
  QObject::connect(model, &QAbstractItemModel::dataChanged, view.get(),
                   [&](const QModelIndex& from, const QModelIndex& to) {
                     if (from.row() <= 2 && to.row() >= 2) ++redrawn;
                   });
  NameReveal::instance().toggle();
  // The toggle acts at once: one change signal covers the selected row, and the subtitle already
  // reads with the new setting.
  EXPECT_EQ(redrawn, 1);
  EXPECT_EQ(subtitleOf(2), expectedSubtitle(!wasRevealed));
  // Toggling back restores the saved preference; TearDown waits for that write to finish.
  NameReveal::instance().toggle();
  EXPECT_EQ(subtitleOf(2), expectedSubtitle(wasRevealed));

  auto* column = view->findChild<QWidget*>(QStringLiteral("sessionListColumn"));
  // Wide enough that the list keeps its whole width at every scale.
  view->resize(1400, 700);
  for (Brightness brightness : {Brightness::dark, Brightness::light}) {
    for (double scale : {1.25, 1.12, 1.0}) {
      AppTheme::instance().apply(*qApp, brightness, scale);
      pumpEvents(20);
      // The list column's width follows the scale: kListWidth times the scale, rounded to the
      // nearest pixel.
      EXPECT_EQ(column->width(), std::lround(SessionsView::kListWidth * scale)) << scale;
      // Screenshots are saved only when the environment variable names a folder; otherwise this is
      // skipped.
      if (const QString out = qEnvironmentVariable("TALVOREN_SCREENSHOTS"); !out.isEmpty())
        view->grab().save(QDir(out).filePath(QStringLiteral("records_%1_%2.png")
                                                 .arg(brightness == Brightness::dark ? "dark" : "light")
                                                 .arg(scale)));
      // The selected row and the rule under the first row in the theme's colours.
      const Theme& theme = AppTheme::instance().theme();
      const QImage shot = talvoren::test::grabImage(listView->viewport());
      const QRect selected = listView->visualRect(model->index(2, 0));
      const QRect first = listView->visualRect(model->index(0, 0));
      // A pixel 4 in from the right and 3 down from the top of the selected row must be the
      // theme's primaryContainer colour.
      EXPECT_EQ(QColor(shot.pixel(selected.right() - 4, selected.top() + 3)).rgb(), theme.scheme.primaryContainer.rgb())
          << "dark " << (brightness == Brightness::dark) << " scale " << scale;
      // The bottom edge of row 0, at its centre, must show the theme's line colour.
      EXPECT_EQ(QColor(shot.pixel(first.center().x(), first.bottom())).rgb(), theme.colors.line.rgb())
          << "dark " << (brightness == Brightness::dark) << " scale " << scale;
    }
  }
  // After six theme and scale changes the same widgets, model, pane, text and selection remain, so
  // the view refreshed in place.
  EXPECT_EQ(list(), listView);
  EXPECT_EQ(list()->model(), model);
  EXPECT_EQ(view->pane(), pane);
  EXPECT_EQ(view->searchField(), field);
  EXPECT_EQ(field->text(), QStringLiteral("e"));
  EXPECT_EQ(selectedRow(), 2);
  EXPECT_EQ(view->selectedId(), QStringLiteral("s1"));
}

TEST_F(RecordsView, TheBackBarIsThereOnlyWithAWayBack) {
  addSample();
  int backs = 0;
  // A back callback is given, so the bar is shown and its button calls back once per click.
  open({}, std::nullopt, [&] { ++backs; });
  auto* back = view->findChild<QPushButton*>(QStringLiteral("backToSessions"));
  ASSERT_TRUE(back);
  EXPECT_TRUE(back->isVisible());
  EXPECT_EQ(back->text(), S::backToSessions());
  EXPECT_FALSE(back->icon().isNull());
  back->click();
  EXPECT_EQ(backs, 1);

  SessionsView* same = view.get();
  // Clearing the callback hides the bar on the same view instead of building a new one.
  view->setOnBack({});
  EXPECT_FALSE(back->isVisible());
  EXPECT_EQ(view.get(), same);

  // A view opened without a callback has the bar hidden from the start.
  open();
  EXPECT_FALSE(view->findChild<QPushButton*>(QStringLiteral("backToSessions"))->isVisible());
}

// --- what a screen reader gets -----------------------------------------------------

// A row reads as it shows: its title, then its date and the client's name
// (masked unless names are revealed); the selected row is selected there too.
TEST_F(RecordsView, RowsAreReadWithTheirDateAndClientAndTheSearchFieldIsNamed) {
  addSample();
  open();
  ASSERT_TRUE(waitForList());
  // The list's accessible children match the four rows, in the same order.
  QAccessibleInterface* listed = QAccessible::queryAccessibleInterface(list());
  ASSERT_NE(listed, nullptr);
  ASSERT_EQ(listed->childCount(), 4);
  const QString masked = displayName(QStringLiteral("Kim Haneul"), false);
  EXPECT_EQ(listed->child(3)->role(), QAccessible::ListItem);
  // The accessible name joins the title and subtitle with ", ", and the test expects the client's
  // name masked at first.
  EXPECT_EQ(listed->child(3)->text(QAccessible::Name), QStringLiteral("Intake, 2025.02.01 10:00 · ") + masked);
  // s2 has no client, so its name ends with the time.
  EXPECT_EQ(listed->child(1)->text(QAccessible::Name), S::untitled() + QStringLiteral(", 2025.02.03 09:30"));
  clickRow(3);
  // The selected state reaches the accessible child only after the click has been handled, hence
  // the wait.
  ASSERT_TRUE(waitUntil([&] { return listed->child(3)->state().selected; }));

  // The accessible name follows the reveal toggle just as the painted subtitle does; the second
  // toggle restores the setting.
  NameReveal::instance().toggle();
  EXPECT_EQ(listed->child(3)->text(QAccessible::Name),
            QStringLiteral("Intake, 2025.02.01 10:00 · ") + displayName(QStringLiteral("Kim Haneul"), true));
  NameReveal::instance().toggle();

  QAccessibleInterface* field = QAccessible::queryAccessibleInterface(view->searchField());
  EXPECT_EQ(field->role(), QAccessible::EditableText);
  EXPECT_EQ(field->text(QAccessible::Name), S::searchSessionHint());
  // The clear button, once there, is named by its tool tip.
  ASSERT_TRUE(searchFor(QStringLiteral("week")));
  QStringList buttons;
  for (int i = 0; i < field->childCount(); ++i) {
    QAccessibleInterface* part = field->child(i);
    // Only visible button children are collected, so a hidden clear action would not satisfy the
    // check.
    if (part->role() == QAccessible::Button && !part->state().invisible) buttons << part->text(QAccessible::Name);
  }
  EXPECT_TRUE(buttons.contains(S::clearAction())) << buttons.join(u'|').toStdString();
}
