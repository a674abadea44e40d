// Timings of the workspace reads and changes that the window waits for.
//
// The databases are built once per process in a temporary folder (a few
// hundred megabytes in all) and removed at exit:
//   - "w300k": 300 completed sessions of 1,000 transcript lines each
//     (300,000 segments), topped up with summaries to a file of 50 MB;
//   - "w1m": 1,000 completed sessions of 1,000 lines (1,000,000 segments);
//   - "clients": 2,000 clients with filled charts and 20,000 sessions.

#include <benchmark/benchmark.h>

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>

#include "data/workspace/library_dao.h"
#include "db/database.h"
#include "platform/app_paths.h"
#include "support/bench_data.h"
#include "support/private_home.h"

using namespace talvoren;
using talvoren::bench::kLine;
using talvoren::bench::kSeries;
using talvoren::bench::addClients;
using talvoren::bench::addSegments;

void addSessions(AppDatabase& db, const QString& folder, qint64 n, qint64 clients) {
  talvoren::bench::addSessions(db, folder, n, clients, QDateTime::currentSecsSinceEpoch());
}

namespace {

const QString kPass = QStringLiteral("bench-passphrase-0123456789abcdef");
constexpr qint64 kFiftyMb = 50LL * 1024 * 1024;

QTemporaryDir& root() {
  static QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/talvoren_bench_XXXXXX"));
  return dir;
}

void log(const char* what, const QString& path, std::chrono::steady_clock::time_point since) {
  const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
  std::fprintf(stderr, "built %s: %.1f MB in %.1f s\n", what, QFileInfo(path).size() / 1048576.0, s);
}

struct Workspace {
  QString folder;
  QString file;
};

Workspace build(const char* name, const std::function<void(AppDatabase&, const QString&)>& fill,
                const std::function<void(AppDatabase&, const QString&)>& after = {}) {
  const auto started = std::chrono::steady_clock::now();
  Workspace w;
  w.folder = root().filePath(QString::fromLatin1(name));
  w.file = w.folder + QStringLiteral("/local.db");
  {
    auto db = AppDatabase::openAt(w.file, kPass);
    db->transaction([&] { fill(*db, w.folder); });
    db->checkpointTruncate();
    if (after) after(*db, w.file);
    db->close();
  }
  log(name, w.file, started);
  return w;
}

const Workspace& w300k() {
  static const Workspace w = build("w300k", [](AppDatabase& db, const QString& folder) {
    addClients(db, 100, 2048);
    addSessions(db, folder, 300, 100);
    addSegments(db, 300, 1000);
  }, [](AppDatabase& db, const QString& file) {
    // Summaries (not read by the search) make the file 50 MB.
    while (QFileInfo(file).size() < kFiftyMb) {
      db.execute(kSeries + QStringLiteral("INSERT INTO summaries (session_id, size, content, updated_at) "
                                          "SELECT 's_' || (i % 300), 'long', hex(randomblob(1024)), ? FROM n;"),
                 {qint64(500), qint64(1700000000)});
      db.checkpointTruncate();
    }
  });
  return w;
}

const Workspace& w1m() {
  static const Workspace w = build("w1m", [](AppDatabase& db, const QString& folder) {
    addClients(db, 200, 2048);
    addSessions(db, folder, 1000, 200);
    addSegments(db, 1000, 1000);
  });
  return w;
}

const Workspace& wClients() {
  static const Workspace w = build("clients", [](AppDatabase& db, const QString& folder) {
    addClients(db, 2000, 4096);
    addSessions(db, folder, 20000, 2000);
  });
  return w;
}

struct Roots {
  Roots() {
    const QString r = root().path();
    AppPaths::setRoots(r + QStringLiteral("/support"), r + QStringLiteral("/documents"), r + QStringLiteral("/tmp"),
                       r + QStringLiteral("/config"));
  }
};

std::shared_ptr<AppDatabase> openReady(const Workspace& w) {
  auto db = AppDatabase::openAt(w.file, kPass);
  db->execute(QStringLiteral("SELECT count(*) FROM sqlite_master;"));
  return db;
}

// Opening a handle on the 50 MB workspace: the key derivation, the settings
// and the first statement, as the window does before it shows the workspace.
void BM_OpenAndFirstStatement(benchmark::State& state) {
  const Workspace& w = w300k();
  state.counters["file_MB"] = QFileInfo(w.file).size() / 1048576.0;
  for (auto _ : state) {
    auto db = AppDatabase::openAt(w.file, kPass);
    auto rows = db->select(QStringLiteral("SELECT count(*) FROM sqlite_master;"));
    benchmark::DoNotOptimize(rows);
    db->close();
  }
}
BENCHMARK(BM_OpenAndFirstStatement)->Unit(benchmark::kMillisecond)->Iterations(10);

// arg 0: the 300,000- or 1,000,000-segment workspace; arg 1: 0 a query found
// nowhere (every line read), 1 a common word; arg 2: 1 to give the handle a
// page cache of 256 MB (the default holds 2 MB), so that a repeated search
// reads decrypted pages from memory.
void BM_SearchSessions(benchmark::State& state) {
  const Workspace& w = state.range(0) == 300000 ? w300k() : w1m();
  auto db = openReady(w);
  if (state.range(2) == 1) db->execute(QStringLiteral("PRAGMA cache_size = -262144;"));
  LibraryDao dao(db);
  const QString query = state.range(1) == 0 ? QStringLiteral("zqxj") : QStringLiteral("피곤");
  size_t found = 0;
  for (auto _ : state) {
    found = dao.searchSessions(query).size();
    benchmark::DoNotOptimize(found);
  }
  state.counters["sessions_found"] = static_cast<double>(found);
  db->close();
}
BENCHMARK(BM_SearchSessions)
    ->ArgNames({"segments", "hit", "big_cache"})
    ->Args({300000, 0, 0})
    ->Args({300000, 1, 0})
    ->Args({1000000, 0, 0})
    ->Args({1000000, 1, 0})
    ->Args({1000000, 0, 1})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

void BM_Clients(benchmark::State& state) {
  auto db = openReady(wClients());
  LibraryDao dao(db);
  for (auto _ : state) {
    auto rows = dao.clients();
    benchmark::DoNotOptimize(rows);
  }
  db->close();
}
BENCHMARK(BM_Clients)->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_Stats(benchmark::State& state) {
  auto db = openReady(wClients());
  LibraryDao dao(db);
  for (auto _ : state) {
    auto stats = dao.stats();
    benchmark::DoNotOptimize(stats);
  }
  db->close();
}
BENCHMARK(BM_Stats)->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_CompletedSessions(benchmark::State& state) {
  auto db = openReady(wClients());
  LibraryDao dao(db);
  for (auto _ : state) {
    auto rows = dao.completedSessions();
    benchmark::DoNotOptimize(rows);
  }
  db->close();
}
BENCHMARK(BM_CompletedSessions)->Unit(benchmark::kMillisecond)->Iterations(10);

// A session of 1,000 lines with a journal, summaries and a recordings folder,
// made while the clock is stopped.
void addVictim(AppDatabase& db, const Workspace& w, int n) {
  const QString id = QStringLiteral("victim_%1").arg(n);
  const QString folder = w.folder + QStringLiteral("/recordings/") + id;
  db.transaction([&] {
    db.execute(QStringLiteral("INSERT INTO sessions (id, client_id, status, started_at, chunk_dir_path) "
                              "VALUES (?, 'c_1', 'completed', ?, ?);"),
               {id, QDateTime::currentSecsSinceEpoch(), folder});
    db.execute(kSeries + QStringLiteral("INSERT INTO segments (session_id, idx, speaker_label, start_ms, end_ms, "
                                        "content) SELECT ?, i, 'client', i * 3000, i * 3000 + 2500, ") +
                   kLine + QStringLiteral(" FROM n;"),
               {qint64(1000), id});
    db.execute(QStringLiteral("INSERT INTO summaries (session_id, size, content, updated_at) VALUES (?, 'short', "
                              "'요약', 0);"),
               {id});
    db.execute(QStringLiteral("INSERT INTO journal_entries (id, session_id, created_at, updated_at) "
                              "VALUES (?, ?, 0, 0);"),
               {id + QStringLiteral("_e"), id});
    db.execute(QStringLiteral("INSERT INTO journal_values (entry_id, field_key, value, updated_at) "
                              "VALUES (?, 'mood', 'calm', 0);"),
               {id + QStringLiteral("_e")});
  });
  QDir().mkpath(folder);
  for (int c = 0; c < 20; ++c) {
    QFile f(folder + QStringLiteral("/chunk_%1.enc").arg(c));
    if (f.open(QIODevice::WriteOnly)) f.write(QByteArray(64 * 1024, 'a'));
  }
}

// deleteSession as the session detail calls it: the "predelete" snapshot of
// the 50 MB file, then the rows and the folder.
void BM_DeleteSession(benchmark::State& state) {
  const Workspace& w = w300k();
  auto db = openReady(w);
  LibraryDao dao(db);
  int n = 0;
  for (auto _ : state) {
    state.PauseTiming();
    addVictim(*db, w, n);
    state.ResumeTiming();
    dao.deleteSession(QStringLiteral("victim_%1").arg(n++));
  }
  db->close();
}
BENCHMARK(BM_DeleteSession)->Unit(benchmark::kMillisecond)->Iterations(8);

// The snapshot part of it alone.
void BM_SnapshotBeforeMutation(benchmark::State& state) {
  auto db = openReady(w300k());
  LibraryDao dao(db);
  for (auto _ : state) dao.snapshotBeforeMutation(QStringLiteral("predelete"));
  state.counters["snapshots"] = static_cast<double>(
      QDir(w300k().folder + QStringLiteral("/backups")).entryList({QStringLiteral("predelete_*")}, QDir::Dirs).size());
  db->close();
}
BENCHMARK(BM_SnapshotBeforeMutation)->Unit(benchmark::kMillisecond)->Iterations(8);

}  // namespace

int main(int argc, char** argv) {
  const talvoren::test::PrivateHome home;
  const Roots roots;
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
