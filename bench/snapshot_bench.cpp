// Time of one snapshot through a live handle (log written back, file held
// steady, copied through ".part", synced, renamed, key copied, pruned) of a
// 50 MB and a 200 MB workspace database.

#include <benchmark/benchmark.h>

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <map>
#include <memory>

#include "core/clock.h"
#include "data/workspace/key_store.h"
#include "data/workspace/workspace_backup.h"
#include "db/database.h"
#include "platform/app_paths.h"
#include "support/bench_main.h"

using namespace talvoren;

namespace {

struct Workspace {
  QTemporaryDir dir{QDir::tempPath() + QStringLiteral("/talvoren_bench_XXXXXX")};
  std::shared_ptr<AppDatabase> db;
  QDateTime now = QDateTime(QDate(2025, 3, 1), QTime(9, 0));
  int clients = 0;
};

// One workspace per size, filled once with 1 MiB blobs.
Workspace& workspace(int megabytes) {
  static std::map<int, std::unique_ptr<Workspace>> all;
  auto& w = all[megabytes];
  if (w) return *w;
  w = std::make_unique<Workspace>();
  const QString root = w->dir.path();
  AppPaths::setRoots(root + QStringLiteral("/support"), root + QStringLiteral("/documents"), root + QStringLiteral("/tmp"),
                     root + QStringLiteral("/config"));
  const QString ws = root + QStringLiteral("/support/workspace");
  QDir().mkpath(ws);
  w->db = AppDatabase::openAt(ws + QStringLiteral("/local.db"), KeyStore::loadOrCreate(ws));
  w->db->execute(QStringLiteral("CREATE TABLE bench_fill(b BLOB);"));
  w->db->execute(QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ?) "
                                "INSERT INTO bench_fill SELECT randomblob(1048576) FROM n;"),
                 {SqlValue(qint64(megabytes))});
  w->db->checkpointTruncate();
  return *w;
}

void BM_SnapshotLiveHandle(benchmark::State& state) {
  const int megabytes = static_cast<int>(state.range(0));
  Workspace& w = workspace(megabytes);
  Clock::setNow([&w] { return w.now; });
  for (auto _ : state) {
    state.PauseTiming();
    // A small change waiting in the log, as after ordinary use.
    ++w.clients;
    w.db->clients().insert(ClientsCompanion::insert(QStringLiteral("b%1").arg(w.clients), QStringLiteral("Bench"),
                                                    QDateTime(QDate(2025, 1, 1), QTime(10, 0))));
    w.now = w.now.addSecs(1);
    state.ResumeTiming();
    WorkspaceBackup::copySnapshot(w.db.get(), 3, QStringLiteral("premerge"), true);
  }
  state.counters["file_MB"] = QFileInfo(*w.db->path()).size() / 1048576.0;
  Clock::reset();
}

}  // namespace

BENCHMARK(BM_SnapshotLiveHandle)->Arg(50)->Arg(200)->Unit(benchmark::kMillisecond)->Iterations(8)->UseRealTime();

int main(int argc, char** argv) { return talvoren::bench::runBenchmarks(argc, argv); }
