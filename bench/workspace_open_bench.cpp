// Timings of opening the counsellor's own workspace as the window does at
// start-up, on a 50 MB workspace (300 sessions of 1,000 transcript lines,
// topped up with summaries):
//   - the whole `openLocalWorkspace()`: key file, key derivation, the
//     quick_check, the checkpoint and the "start" snapshot;
//   - a handle open with its first statement alone, and with the quick_check;
//   - the self-heal of a damaged "local.db" that has to try every one of 12
//     "start" snapshots before the oldest, the only one with data, opens.
//
// Everything lives in one temporary folder that is removed at exit; the
// folder roots point into it. The files are read from the page cache (they
// were just written), so the figures leave out cold-disk reads.

#include <benchmark/benchmark.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <random>

#include <unistd.h>

#include "data/workspace/key_store.h"
#include "data/workspace/local_workspace.h"
#include "db/database.h"
#include "platform/app_paths.h"
#include "support/bench_data.h"
#include "support/bench_main.h"

using namespace talvoren;

namespace {

namespace fs = std::filesystem;

constexpr qint64 kFiftyMb = 50LL * 1024 * 1024;
constexpr int kPage = 4096;

QTemporaryDir& root() {
  static QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/talvoren_bench_XXXXXX"));
  return dir;
}

fs::path toPath(const QString& p) { return fs::path(p.toStdString()); }



// 100 clients, 300 sessions, 300,000 segments, then summaries up to 50 MB.
void fill(AppDatabase& db, const QString& wsDir) { bench::fillWorkspace(db, wsDir, kFiftyMb / (1024 * 1024), 2); }

struct Fixture {
  QString wsDir;
  QString dbPath;
  QString passphrase;
  QString golden;     // an intact copy of the filled database
  QString emptyDb;    // a readable database of the same key with no rows
  QString garbageDb;  // 50 MB of random bytes
};

void writeRandom(const QString& path, qint64 size, unsigned seed) {
  QFile f(path);
  if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) throw std::runtime_error("cannot write " + path.toStdString());
  std::mt19937_64 rng(seed);
  QByteArray block(1 << 20, Qt::Uninitialized);
  for (qint64 done = 0; done < size; done += block.size()) {
    auto* words = reinterpret_cast<quint64*>(block.data());
    for (int i = 0; i < block.size() / 8; ++i) words[i] = rng();
    f.write(block.constData(), std::min<qint64>(block.size(), size - done));
  }
}

// Overwrites `pages` whole pages around the middle of the file.
void damageMiddle(const QString& path, int pages) {
  QFile f(path);
  if (!f.open(QIODevice::ReadWrite)) throw std::runtime_error("cannot damage " + path.toStdString());
  const qint64 middle = (f.size() / 2 / kPage) * kPage;
  const QByteArray junk(kPage, char(0xA5));
  for (int i = 0; i < pages; ++i) {
    f.seek(middle + qint64(i) * 7 * kPage);
    f.write(junk);
  }
  f.flush();
  ::fsync(f.handle());
}

const Fixture& fixture() {
  static const Fixture fx = [] {
    const auto started = std::chrono::steady_clock::now();
    const QString r = root().path();
    AppPaths::setRoots(r + QStringLiteral("/support"), r + QStringLiteral("/documents"), r + QStringLiteral("/tmp"),
                       r + QStringLiteral("/config"));
    QDir().mkpath(r + QStringLiteral("/tmp"));
    Fixture f;
    {
      ImportedBackup opened = openLocalWorkspace();
      f.wsDir = opened.dir;
      fill(*opened.db, opened.dir);
      opened.db->checkpointTruncate();
      opened.db->close();
    }
    f.dbPath = QDir(f.wsDir).filePath(QStringLiteral("local.db"));
    f.passphrase = KeyStore::loadOrCreate(f.wsDir);
    f.golden = r + QStringLiteral("/golden.db");
    fs::copy_file(toPath(f.dbPath), toPath(f.golden), fs::copy_options::overwrite_existing);
    f.emptyDb = r + QStringLiteral("/empty.db");
    {
      auto db = AppDatabase::openAt(f.emptyDb, f.passphrase);
      db->select(QStringLiteral("SELECT count(*) FROM sqlite_master;"));
      db->checkpointTruncate();
      db->close();
    }
    f.garbageDb = r + QStringLiteral("/garbage.db");
    writeRandom(f.garbageDb, QFileInfo(f.golden).size(), 7);
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    std::fprintf(stderr, "built local.db: %.1f MB in %.1f s\n", QFileInfo(f.dbPath).size() / 1048576.0, s);
    return f;
  }();
  return fx;
}

void closeResult(ImportedBackup& opened) {
  if (opened.db) opened.db->close();
}

// The whole open as the window runs it on its worker at start-up.
void BM_OpenLocalWorkspace(benchmark::State& state) {
  const Fixture& f = fixture();
  state.counters["file_MB"] = QFileInfo(f.dbPath).size() / 1048576.0;
  for (auto _ : state) {
    ImportedBackup opened = openLocalWorkspace();
    state.PauseTiming();
    if (opened.healed) state.SkipWithError("the intact workspace was healed");
    closeResult(opened);
    state.ResumeTiming();
  }
}
BENCHMARK(BM_OpenLocalWorkspace)->Unit(benchmark::kMillisecond)->Iterations(6);

// A handle and its first statement: key derivation, settings, schema check.
void BM_HandleOpen(benchmark::State& state) {
  const Fixture& f = fixture();
  for (auto _ : state) {
    auto db = AppDatabase::openAt(f.dbPath, f.passphrase);
    auto rows = db->select(QStringLiteral("SELECT count(*) FROM sqlite_master;"));
    benchmark::DoNotOptimize(rows);
    state.PauseTiming();
    db->close();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_HandleOpen)->Unit(benchmark::kMillisecond)->Iterations(10);

// A handle open followed by "PRAGMA quick_check;" as the open's first step.
void BM_HandleOpenQuickCheck(benchmark::State& state) {
  const Fixture& f = fixture();
  for (auto _ : state) {
    auto db = AppDatabase::openAt(f.dbPath, f.passphrase);
    auto rows = db->select(QStringLiteral("PRAGMA quick_check;"));
    state.PauseTiming();
    if (rows.empty() || sqlText(rows.front().at(0)) != QStringLiteral("ok")) state.SkipWithError("quick_check failed");
    db->close();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_HandleOpenQuickCheck)->Unit(benchmark::kMillisecond)->Iterations(10);

enum class BadSnapshot { Damaged, Garbage, Empty };

// A damaged "local.db" beside 12 "start" snapshots, of which only the oldest
// holds rows. arg 0: the 11 newer ones are all damaged full-size copies
// (each is copied back and quick-checked before it is refused); arg 1: a mix
// of damaged copies, 50 MB of random bytes and empty databases.
void prepareDamaged(const Fixture& f, bool mixed) {
  const QDir ws(f.wsDir);
  fs::remove_all(toPath(ws.filePath(QStringLiteral("backups"))));
  fs::remove(toPath(f.dbPath + QStringLiteral("-wal")));
  fs::remove(toPath(f.dbPath + QStringLiteral("-shm")));
  fs::remove(toPath(ws.filePath(QStringLiteral("recovery.log"))));
  const QString backups = ws.filePath(QStringLiteral("backups"));
  const QDateTime base(QDate(2024, 1, 1), QTime(9, 0));
  for (int i = 0; i < 12; ++i) {
    // i == 0 is the oldest.
    const QString folder =
        QDir(backups).filePath(QStringLiteral("start_") + base.addSecs(i * 3600).toString(QStringLiteral("yyyyMMdd_HHmmss")));
    QDir().mkpath(folder);
    const QString copy = QDir(folder).filePath(QStringLiteral("local.db"));
    BadSnapshot kind = BadSnapshot::Damaged;
    if (mixed) kind = i % 3 == 1 ? BadSnapshot::Damaged : i % 3 == 2 ? BadSnapshot::Garbage : BadSnapshot::Empty;
    if (i == 0) {
      fs::copy_file(toPath(f.golden), toPath(copy));
    } else if (kind == BadSnapshot::Damaged) {
      fs::copy_file(toPath(f.golden), toPath(copy));
      damageMiddle(copy, 4);
    } else if (kind == BadSnapshot::Garbage) {
      fs::copy_file(toPath(f.garbageDb), toPath(copy));
    } else {
      fs::copy_file(toPath(f.emptyDb), toPath(copy));
    }
    fs::copy_file(toPath(ws.filePath(QStringLiteral("db.key"))), toPath(QDir(folder).filePath(QStringLiteral("db.key"))));
  }
  fs::copy_file(toPath(f.golden), toPath(f.dbPath), fs::copy_options::overwrite_existing);
  damageMiddle(f.dbPath, 4);
  ::sync();
}

void BM_SelfHealOver12Snapshots(benchmark::State& state) {
  const Fixture& f = fixture();
  const bool mixed = state.range(0) == 1;
  for (auto _ : state) {
    state.PauseTiming();
    prepareDamaged(f, mixed);
    state.ResumeTiming();
    ImportedBackup opened = openLocalWorkspace();
    state.PauseTiming();
    qint64 rows = 0;
    try {
      rows = sqlInteger(opened.db->select(QStringLiteral("SELECT count(*) FROM sessions;")).front().at(0));
    } catch (...) {
    }
    closeResult(opened);
    if (!opened.healed || rows != 300) {
      QFile log(QDir(f.wsDir).filePath(QStringLiteral("recovery.log")));
      if (log.open(QIODevice::ReadOnly)) std::fprintf(stderr, "%s\n", log.readAll().constData());
      state.SkipWithError("the heal did not adopt the oldest snapshot");
      return;
    }
    state.ResumeTiming();
  }
  // The log of the last heal: how many snapshots it opened (the adopted one
  // included), and whether it also tried the copy of the damaged file that
  // it took just before.
  QFile log(QDir(f.wsDir).filePath(QStringLiteral("recovery.log")));
  int starts = 0;
  int prerestores = 0;
  if (log.open(QIODevice::ReadOnly)) {
    for (const QByteArray& line : log.readAll().split('\n')) {
      if (line.contains("스냅샷 start_")) ++starts;
      if (line.contains("스냅샷 prerestore_")) ++prerestores;
    }
  }
  state.counters["start_tried"] = starts;
  state.counters["prerestore_tried"] = prerestores;
  // Leave an intact workspace behind for any later run.
  fs::remove_all(toPath(QDir(f.wsDir).filePath(QStringLiteral("backups"))));
  fs::copy_file(toPath(f.golden), toPath(f.dbPath), fs::copy_options::overwrite_existing);
}
BENCHMARK(BM_SelfHealOver12Snapshots)
    ->ArgName("mixed")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

}  // namespace

int main(int argc, char** argv) { return talvoren::bench::runBenchmarks(argc, argv); }
