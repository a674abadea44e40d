// How long the window's other work waits while a snapshot of a 200 MB
// workspace database is being copied, with the global pool cut to the two
// threads of a small machine: a clients() list for a view (on the database's
// own thread) and a preference write (on the pool). The copy runs on the pool,
// as the maintenance tick's automatic backup does, through the handle's
// reading connection.

#include <benchmark/benchmark.h>

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QtConcurrent>

#include <algorithm>
#include <atomic>
#include <memory>
#include <thread>

#include "data/prefs/preference_file.h"
#include "data/workspace/key_store.h"
#include "data/workspace/library_dao.h"
#include "data/workspace/workspace_backup.h"
#include "db/database.h"
#include "platform/app_paths.h"
#include "support/bench_data.h"
#include "support/bench_main.h"

using namespace talvoren;

namespace {

struct Workspace {
  QTemporaryDir dir{QDir::tempPath() + QStringLiteral("/talvoren_bench_XXXXXX")};
  QString ws;
  std::shared_ptr<AppDatabase> db;
  std::shared_ptr<LibraryDao> dao;
};

Workspace& workspace() {
  static std::unique_ptr<Workspace> w;
  if (w) return *w;
  w = std::make_unique<Workspace>();
  const QString root = w->dir.path();
  AppPaths::setRoots(root + QStringLiteral("/support"), root + QStringLiteral("/documents"), root + QStringLiteral("/tmp"),
                     root + QStringLiteral("/config"));
  w->ws = root + QStringLiteral("/support/workspace");
  QDir().mkpath(w->ws);
  w->db = AppDatabase::openAt(w->ws + QStringLiteral("/local.db"), KeyStore::loadOrCreate(w->ws));
  bench::fillWorkspace(*w->db, w->ws, 200, 256);
  w->db->checkpointTruncate();
  w->dao = std::make_shared<LibraryDao>(w->db);
  return *w;
}

double msSince(const QElapsedTimer& t) { return static_cast<double>(t.nsecsElapsed()) / 1e6; }

void BM_WaitDuringSnapshot(benchmark::State& state) {
  Workspace& w = workspace();
  QThreadPool::globalInstance()->setMaxThreadCount(2);
  const QString prefPath = QDir(w.dir.path()).filePath(QStringLiteral("support/display_settings.json"));
  PreferenceWriter writer;
  double clientsWorst = 0, prefWorst = 0, snapshotWorst = 0;
  for (auto _ : state) {
    // One small change waiting in the log, as after ordinary use.
    w.db->execute(QStringLiteral("UPDATE clients SET memo = memo WHERE id = 'c_1';"));
    QElapsedTimer snapshotTimer;
    snapshotTimer.start();
    QFuture<void> snapshot = QtConcurrent::run([&w] { WorkspaceBackup::copySnapshot(w.db.get(), 4, QStringLiteral("bench")); });
    std::this_thread::sleep_for(std::chrono::milliseconds(15));  // the copy is under way

    // Two lists for the views, then a preference write.
    // Each list notes when its answer is ready, so that the writer's wait
    // below does not count.
    QElapsedTimer clientsTimer;
    clientsTimer.start();
    std::atomic<qint64> firstDone{0}, secondDone{0};
    QFuture<size_t> first = w.db->thread().run([&] {
      const size_t n = w.dao->clients().size();
      firstDone = clientsTimer.nsecsElapsed();
      return n;
    });
    QFuture<size_t> second = w.db->thread().run([&] {
      const size_t n = w.dao->clients().size();
      secondDone = clientsTimer.nsecsElapsed();
      return n;
    });
    QElapsedTimer prefTimer;
    prefTimer.start();
    writer.submit(prefPath, QByteArrayLiteral("{\"dark\":true,\"scale\":1.0}"));
    writer.waitForIdle();
    const double pref = msSince(prefTimer);
    first.waitForFinished();
    second.waitForFinished();
    const double clients = static_cast<double>(std::max(firstDone.load(), secondDone.load())) / 1e6;
    snapshot.waitForFinished();
    const double snap = msSince(snapshotTimer);
    state.SetIterationTime(snap / 1000.0);
    clientsWorst = std::max(clientsWorst, clients);
    prefWorst = std::max(prefWorst, pref);
    snapshotWorst = std::max(snapshotWorst, snap);
  }
  state.counters["clients_wait_ms"] = clientsWorst;
  state.counters["pref_wait_ms"] = prefWorst;
  state.counters["snapshot_ms"] = snapshotWorst;
}

}  // namespace

BENCHMARK(BM_WaitDuringSnapshot)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) { return talvoren::bench::runBenchmarks(argc, argv); }
