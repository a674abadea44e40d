// The records view's search while the user types, and the user-interface
// thread while the view saves and deletes. A plain program (not Google
// Benchmark): the keys are fed from the main thread's event loop, as the view
// feeds them, and a 1 ms timer on that loop measures how long it is kept
// from running.
//
// Workspaces, built once in a temporary folder and removed at the end:
//   "w300k": 100 clients, 300 completed sessions of 1,000 transcript lines
//     (300,000 segments); "w1m": 200 clients, 1,000 sessions of 1,000 lines.
//
// Typing: an eight-letter word at eight keys a second; each key announces
// its number to the SessionSearch and queues its search as one job on the
// database thread, and the answer comes back to the main thread. Two words:
// "exercise" (in a line of every session) and "exercism" (in none: the last
// key reads every line). Two ways: "held" (after SessionSearch::load, the
// text held in memory) and "database" (before it: every search is
// LibraryDao::searchSessions, interrupted when a newer key comes). Reported:
// searches started, answered, interrupted while running, dropped before
// running; from the last key to its answer on the main thread, and as a
// ratio to LibraryDao::searchSessions of the whole word alone (median of
// three, same run); the longest gap of the 1 ms timer.
//
// Saving and deleting among 300,000 segments, each as one job on the database
// thread with the main loop running: replaceSegments of 3,000 lines (then
// segmentsReplaced), deleteSession with its snapshot, chunk folder and
// playback copy (then sessionDeleted); the job's time and the longest gap.
//
// A session's detail among 300,000 segments, through the real services and
// pane: from the click (the pane made, as the list makes it) to the end of
// the first frame that shows the transcript; "held" once the list has loaded
// the search text, "database" before it.
//
//   session_search_bench [--runs N] [--detail-only]   (N runs of each case, default 3)

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QTemporaryDir>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <vector>

#include "data/workspace/library_dao.h"
#include "data/workspace/local_workspace.h"
#include "data/workspace/session_search.h"
#include "db/database.h"
#include "platform/app_paths.h"
#include "platform/media_player.h"
#include "screens/records/records_services.h"
#include "screens/records/session_detail.h"
#include "screens/records/transcript_view.h"
#include "support/bench_data.h"
#include "support/measure.h"
#include "support/private_home.h"
#include "support/silent_player.h"

using namespace talvoren;
using talvoren::bench::median;
using talvoren::bench::residentMb;
using talvoren::bench::kLine;
using talvoren::bench::kSeries;

namespace {

using SteadyClock = std::chrono::steady_clock;
const QString kPass = QStringLiteral("bench-passphrase-0123456789abcdef");

double msSince(SteadyClock::time_point from, SteadyClock::time_point to = SteadyClock::now()) {
  return std::chrono::duration<double, std::milli>(to - from).count();
}

// --- workspaces ------------------------------------------------------------

struct Workspace {
  QString folder;
  QString file;
};

Workspace build(const QString& root, const char* name, qint64 clients, qint64 sessions, qint64 perSession) {
  const auto started = SteadyClock::now();
  Workspace w;
  w.folder = root + u'/' + QString::fromLatin1(name);
  w.file = w.folder + QStringLiteral("/local.db");
  auto db = AppDatabase::openAt(w.file, kPass);
  db->transaction([&] {
    bench::addClients(*db, clients, 0);
    bench::addSessions(*db, w.folder, sessions, clients, 1700000000);
    bench::addSegments(*db, sessions, perSession);
  });
  db->checkpointTruncate();
  db->close();
  std::fprintf(stderr, "built %s: %.1f MB in %.1f s\n", name, QFileInfo(w.file).size() / 1048576.0,
               msSince(started) / 1000);
  return w;
}

std::shared_ptr<AppDatabase> openReady(const Workspace& w) {
  auto db = AppDatabase::openAt(w.file, kPass);
  db->execute(QStringLiteral("SELECT count(*) FROM sqlite_master;"));
  return db;
}

// Runs `work` on the database thread and waits for it (off the measurement).
template <class Work>
auto onDatabase(AppDatabase& db, Work work) {
  auto future = db.thread().run(std::move(work));
  future.waitForFinished();
  if constexpr (!std::is_void_v<std::invoke_result_t<Work>>) return future.result();
}

// --- the user-interface thread -------------------------------------------------

// The longest gap between the ticks of a 1 ms timer on the main thread.
class StallWatch {
 public:
  StallWatch() {
    timer_.setTimerType(Qt::PreciseTimer);
    timer_.setInterval(1);
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      const auto now = SteadyClock::now();
      worst_ = std::max(worst_, msSince(last_, now));
      last_ = now;
    });
  }
  void start() {
    worst_ = 0;
    last_ = SteadyClock::now();
    timer_.start();
  }
  double stop() {
    worst_ = std::max(worst_, msSince(last_));
    timer_.stop();
    return worst_;
  }

 private:
  QTimer timer_;
  SteadyClock::time_point last_;
  double worst_ = 0;
};

// Runs the main loop until `done` is set.
void loopUntil(const bool& done) {
  QEventLoop loop;
  QTimer check;
  QObject::connect(&check, &QTimer::timeout, [&] {
    if (done) loop.quit();
  });
  check.start(1);
  if (!done) loop.exec();
}

// --- typing -------------------------------------------------------------------

struct Typed {
  int started = 0;
  int answered = 0;
  int interrupted = 0;  // gave up while it ran
  int dropped = 0;  // overtaken before it ran
  double worstStopMs = 0;  // from the next key to the end of an interrupted search
  double lastKeyMs = 0;  // last key to its answer on the main thread
  double stallMs = 0;
};

struct Answer {
  bool rows = false;
  double ranMs = 0;
  SteadyClock::time_point ended;
};

quint64 gSeq = 0;

Typed typeWord(AppDatabase& db, const std::shared_ptr<SessionSearch>& search, const QString& word) {
  Typed t;
  StallWatch watch;
  bool done = false;
  int typed = 0;
  std::vector<SteadyClock::time_point> announced;  // per key
  QTimer keys;
  keys.setTimerType(Qt::PreciseTimer);
  keys.setInterval(1000 / 8);
  const auto press = [&] {
    ++typed;
    const QString query = word.left(typed);
    const quint64 seq = ++gSeq;
    const bool last = typed == word.size();
    if (last) keys.stop();
    const auto pressed = SteadyClock::now();
    announced.push_back(pressed);
    const size_t key = announced.size() - 1;
    search->announce(seq);
    auto* watcher = new QFutureWatcher<Answer>();
    QObject::connect(watcher, &QFutureWatcherBase::finished, [&, watcher, pressed, last, key] {
      const Answer a = watcher->result();
      watcher->deleteLater();
      if (a.rows) {
        ++t.answered;
      } else if (a.ranMs > 0.5) {
        ++t.interrupted;
        if (key + 1 < announced.size())
          t.worstStopMs = std::max(t.worstStopMs, msSince(announced[key + 1], a.ended));
      } else {
        ++t.dropped;
      }
      if (last) {
        t.lastKeyMs = msSince(pressed);
        done = true;
      }
    });
    watcher->setFuture(db.thread().run([search, query, seq] {
      const auto started = SteadyClock::now();
      Answer a;
      a.rows = search->search(query, seq).has_value();
      a.ended = SteadyClock::now();
      a.ranMs = msSince(started, a.ended);
      return a;
    }));
    ++t.started;
  };
  QObject::connect(&keys, &QTimer::timeout, press);
  watch.start();
  press();
  keys.start();
  loopUntil(done);
  t.stallMs = watch.stop();
  return t;
}

void reportTyping(const char* workspace, const char* way, const QString& word, const std::vector<Typed>& runs,
                  double alone) {
  std::vector<double> last, stall;
  int started = 0, answered = 0, interrupted = 0, dropped = 0;
  double worstStop = 0;
  for (const Typed& t : runs) {
    worstStop = std::max(worstStop, t.worstStopMs);
    last.push_back(t.lastKeyMs);
    stall.push_back(t.stallMs);
    started += t.started;
    answered += t.answered;
    interrupted += t.interrupted;
    dropped += t.dropped;
  }
  const double worstStall = *std::max_element(stall.begin(), stall.end());
  const double worstLast = *std::max_element(last.begin(), last.end());
  std::printf("typing %-6s %-9s %-9s runs %zu: started %d answered %d interrupted %d (stopped within %.1f ms) "
              "dropped %d | last key %.1f ms (median; worst %.1f) = %.3f x searchSessions (%.1f ms) | longest stall "
              "%.1f ms\n",
              workspace, way, word.toUtf8().constData(), runs.size(), started, answered, interrupted, worstStop,
              dropped, median(last), worstLast, median(last) / alone, alone, worstStall);
  std::fflush(stdout);
}

double searchSessionsAlone(AppDatabase& db, LibraryDao& dao, const QString& word) {
  std::vector<double> times;
  for (int i = 0; i < 3; ++i)
    times.push_back(onDatabase(db, [&] {
      const auto started = SteadyClock::now();
      auto rows = dao.searchSessions(word);
      (void)rows;
      return msSince(started);
    }));
  return median(times);
}

void benchTyping(const char* name, const Workspace& w, int runs) {
  auto db = openReady(w);
  auto dao = std::make_shared<LibraryDao>(db);
  const QStringList words = {QStringLiteral("exercise"), QStringLiteral("exercism")};
  std::vector<double> alone;
  for (const QString& word : words) alone.push_back(searchSessionsAlone(*db, *dao, word));

  // Before the text is held: the database answers, interrupted by each new key.
  {
    auto search = std::make_shared<SessionSearch>(dao);
    for (qsizetype i = 0; i < words.size(); ++i) {
      std::vector<Typed> results;
      for (int r = 0; r < runs; ++r) results.push_back(typeWord(*db, search, words[i]));
      reportTyping(name, "database", words[i], results, alone[static_cast<size_t>(i)]);
    }
  }
  // The held text.
  auto search = std::make_shared<SessionSearch>(dao);
  const double before = residentMb();
  const auto loading = SteadyClock::now();
  const size_t listed = onDatabase(*db, [&] { return search->load().size(); });
  const double loadMs = msSince(loading);
  std::printf("load   %-6s %zu sessions in %.0f ms, resident memory +%.0f MB\n", name, listed, loadMs,
              residentMb() - before);
  for (qsizetype i = 0; i < words.size(); ++i) {
    std::vector<Typed> results;
    for (int r = 0; r < runs; ++r) results.push_back(typeWord(*db, search, words[i]));
    reportTyping(name, "held", words[i], results, alone[static_cast<size_t>(i)]);
  }
  db->close();
}

// --- saving and deleting ---------------------------------------------------------

struct Timed {
  double jobMs = 0;
  double stallMs = 0;
};

// Runs `work` as one job on the database thread while the main loop runs.
Timed whileLoopRuns(AppDatabase& db, std::function<void()> work) {
  StallWatch watch;
  bool done = false;
  Timed t;
  auto* watcher = new QFutureWatcher<double>();
  QObject::connect(watcher, &QFutureWatcherBase::finished, [&, watcher] {
    t.jobMs = watcher->result();
    watcher->deleteLater();
    done = true;
  });
  watch.start();
  watcher->setFuture(db.thread().run([work] {
    const auto started = SteadyClock::now();
    work();
    return msSince(started);
  }));
  loopUntil(done);
  t.stallMs = watch.stop();
  return t;
}

// A session of 1,000 lines with a summary, a journal and a chunk folder of 20
// files, to delete.
void addVictim(AppDatabase& db, const Workspace& w, const QString& id) {
  const QString folder = w.folder + QStringLiteral("/recordings/") + id;
  db.transaction([&] {
    db.execute(QStringLiteral("INSERT INTO sessions (id, client_id, status, started_at, chunk_dir_path) "
                              "VALUES (?, 'c_1', 'completed', ?, ?);"),
               {id, qint64(1700000000), folder});
    db.execute(kSeries + QStringLiteral("INSERT INTO segments (session_id, idx, speaker_label, start_ms, end_ms, "
                                        "content) SELECT ?, i, 'client', i * 3000, i * 3000 + 2500, ") +
                   kLine + QStringLiteral(" FROM n;"),
               {qint64(1000), id});
    db.execute(QStringLiteral("INSERT INTO summaries (session_id, size, content, updated_at) VALUES (?, 'short', "
                              "'요약', 0);"),
               {id});
    db.execute(QStringLiteral("INSERT INTO journal_entries (id, session_id, created_at, updated_at) VALUES (?, ?, 0, "
                              "0);"),
               {id + QStringLiteral("_e"), id});
    db.execute(QStringLiteral("INSERT INTO journal_values (entry_id, field_key, value, updated_at) VALUES (?, "
                              "'mood', 'calm', 0);"),
               {id + QStringLiteral("_e")});
  });
  QDir().mkpath(folder);
  for (int c = 0; c < 20; ++c) {
    QFile f(folder + QStringLiteral("/chunk_%1.enc").arg(c));
    if (f.open(QIODevice::WriteOnly)) f.write(QByteArray(64 * 1024, 'a'));
  }
}

void benchWrites(const Workspace& w, int runs) {
  auto db = openReady(w);
  auto dao = std::make_shared<LibraryDao>(db);
  auto search = std::make_shared<SessionSearch>(dao);
  onDatabase(*db, [&] { search->load(); });

  std::vector<SegmentInput> lines;
  for (int i = 0; i < 3000; ++i)
    lines.push_back({i % 2 == 0 ? QStringLiteral("counselor") : QStringLiteral("client"), i * 3000LL,
                     i * 3000LL + 2500,
                     QStringLiteral("고친 줄 %1: I tried the breathing exercise twice and it helped a bit.").arg(i)});
  std::vector<double> saveMs, saveStall, deleteMs, deleteStall;
  for (int r = 0; r < runs; ++r) {
    const QString target = QStringLiteral("s_%1").arg(r);
    const Timed save = whileLoopRuns(*db, [&] {
      dao->replaceSegments(target, lines);
      search->segmentsReplaced(target, lines);
    });
    saveMs.push_back(save.jobMs);
    saveStall.push_back(save.stallMs);

    const QString victim = QStringLiteral("victim_%1").arg(r);
    onDatabase(*db, [&] {
      addVictim(*db, w, victim);
      search->load();  // the view's list holds it
    });
    const Timed removal = whileLoopRuns(*db, [&] {
      dao->deleteSession(victim);
      search->sessionDeleted(victim);
    });
    deleteMs.push_back(removal.jobMs);
    deleteStall.push_back(removal.stallMs);
  }
  std::printf("save   w300k  replaceSegments of 3,000 lines + segmentsReplaced: %.0f ms (median of %d) | longest "
              "stall %.1f ms\n",
              median(saveMs), runs, *std::max_element(saveStall.begin(), saveStall.end()));
  std::printf("delete w300k  deleteSession (snapshot, rows, folder, playback copy) + sessionDeleted: %.0f ms "
              "(median of %d) | longest stall %.1f ms\n",
              median(deleteMs), runs, *std::max_element(deleteStall.begin(), deleteStall.end()));
  std::fflush(stdout);
  db->close();
}

// --- a session's detail -----------------------------------------------------

// The end of the first frame that paints a transcript view.
class FirstTranscriptFrame : public QObject {
 public:
  FirstTranscriptFrame() { qApp->installEventFilter(this); }
  ~FirstTranscriptFrame() override { qApp->removeEventFilter(this); }
  std::optional<SteadyClock::time_point> at;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (!painted_ && event->type() == QEvent::Paint && qobject_cast<TranscriptView*>(watched)) {
      painted_ = true;
      QTimer::singleShot(0, this, [this] { at = SteadyClock::now(); });
    }
    return false;
  }

 private:
  bool painted_ = false;
};

// From the click on a session (the pane made, as the list makes it) to the
// end of the first frame that shows its transcript, with the real services
// on the database thread: "held" once the list has loaded the search text,
// "database" before.
void benchDetail(const Workspace& w, int runs) {
  auto db = openReady(w);
  auto dao = std::make_shared<LibraryDao>(db);
  ImportedBackup backup;
  backup.db = db;
  backup.dir = w.folder;
  backup.id = ImportedBackup::kLocalId;
  QWidget window;
  window.resize(1200, 800);
  auto* layout = new QVBoxLayout(&window);
  layout->setContentsMargins(0, 0, 0, 0);
  window.show();
  bench::runFor(50);
  for (const bool held : {false, true}) {
    auto services = std::make_shared<RecordsServices>(RecordsServices::standard(backup, dao));
    if (held) {
      bool listed = false;
      services->listSessions(&window, [&](std::vector<SessionRow>) { listed = true; }, [](std::exception_ptr) {});
      loopUntil(listed);
      onDatabase(*db, [] {});  // the search text is read right after the list
    }
    std::vector<double> ms;
    for (int r = 0; r < runs; ++r) {
      FirstTranscriptFrame frame;
      const auto click = SteadyClock::now();
      auto* pane = new SessionDetailPane(
          services, QStringLiteral("s_%1").arg(100 + r * 37), [] {},
          [] { return std::unique_ptr<MediaPlayer>(new test::SilentPlayer()); }, &window);
      layout->addWidget(pane);
      bench::runUntil([&] { return frame.at.has_value(); });
      ms.push_back(msSince(click, *frame.at));
      delete pane;
      bench::runFor(20);
    }
    std::printf("detail w300k  %-8s click to the transcript's first frame: %.0f ms (median of %d, worst %.0f)\n",
                held ? "held" : "database", median(ms), runs, *std::max_element(ms.begin(), ms.end()));
    std::fflush(stdout);
  }
  db->close();
}

}  // namespace

int main(int argc, char** argv) {
  const talvoren::test::PrivateHome home;
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  int runs = 3;
  bool detailOnly = false;
  for (int i = 1; i < argc; ++i) {
    if (i + 1 < argc && std::strcmp(argv[i], "--runs") == 0) runs = std::max(1, std::atoi(argv[i + 1]));
    if (std::strcmp(argv[i], "--detail-only") == 0) detailOnly = true;
  }

  QTemporaryDir root(QDir::tempPath() + QStringLiteral("/talvoren_bench_XXXXXX"));
  const QString r = root.path();
  AppPaths::setRoots(r + QStringLiteral("/support"), r + QStringLiteral("/documents"), r + QStringLiteral("/tmp"),
                     r + QStringLiteral("/config"));
  QDir().mkpath(r + QStringLiteral("/tmp"));

  const Workspace w300k = build(r, "w300k", 100, 300, 1000);
  if (detailOnly) {
    benchDetail(w300k, runs);
    AppPaths::resetRoots();
    return 0;
  }
  const Workspace w1m = build(r, "w1m", 200, 1000, 1000);
  benchTyping("w300k", w300k, runs);
  benchTyping("w1m", w1m, runs);
  benchDetail(w300k, runs);
  benchWrites(w300k, runs);
  AppPaths::resetRoots();
  return 0;
}
