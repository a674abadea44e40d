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

#include "data/app_paths.h"
#include "data/key_store.h"
#include "data/local_workspace.h"
#include "db/database.h"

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

const QString kSeries =
    QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i + 1 < ?) ");

const QString kLine = QStringLiteral(
    "printf('%s (%d) %s', CASE i % 6 "
    "WHEN 0 THEN '요즘 잠을 잘 못 자서 아침마다 너무 피곤해요' "
    "WHEN 1 THEN 'How did the week go with your family at home?' "
    "WHEN 2 THEN '회사에서 팀장님과 대화하는 것이 여전히 부담스러워요' "
    "WHEN 3 THEN 'Let us go back to what you said about your sister.' "
    "WHEN 4 THEN '그때 어떤 감정이 들었는지 조금 더 이야기해 주실래요' "
    "ELSE 'I tried the breathing exercise twice and it helped a bit.' END, i, "
    "CASE i % 4 WHEN 0 THEN 'okay' WHEN 1 THEN '네 맞아요' WHEN 2 THEN 'hmm' ELSE '그렇군요' END)");

// 100 clients, 300 sessions, 300,000 segments, then summaries up to 50 MB.
void fill(AppDatabase& db, const QString& wsDir) {
  db.transaction([&] {
    db.execute(kSeries + QStringLiteral("INSERT INTO clients (id, real_name, counseling_type, memo, created_at, status, "
                                        "chief_complaint, intake_memo, counseling_plan, updated_at) "
                                        "SELECT 'c_' || i, '내담자 ' || i, 'individual', hex(randomblob(64)), ?, "
                                        "'active', '수면 문제', hex(randomblob(256)), hex(randomblob(256)), ? FROM n;"),
               {qint64(100), qint64(1700000000), qint64(1700000000)});
    db.execute(kSeries + QStringLiteral("INSERT INTO sessions (id, client_id, name, status, started_at, ended_at, "
                                        "duration_ms, chunk_dir_path) "
                                        "SELECT 's_' || i, 'c_' || (i % 100), '상담 ' || i, 'completed', "
                                        "1700000000 - i * 7200, 1700003000 - i * 7200, 3000000, "
                                        "? || '/recordings/s_' || i FROM n;"),
               {qint64(300), wsDir});
    db.execute(kSeries + QStringLiteral("INSERT INTO segments (session_id, idx, speaker_label, start_ms, end_ms, "
                                        "content) SELECT 's_' || (i / 1000), i % 1000, CASE i % 2 WHEN 0 THEN "
                                        "'counselor' ELSE 'client' END, (i % 1000) * 3000, (i % 1000) * 3000 + 2500, ") +
                   kLine + QStringLiteral(" FROM n;"),
               {qint64(300000)});
  });
  db.checkpointTruncate();
  const QString file = QDir(wsDir).filePath(QStringLiteral("local.db"));
  while (QFileInfo(file).size() < kFiftyMb) {
    db.execute(kSeries + QStringLiteral("INSERT INTO summaries (session_id, size, content, updated_at) "
                                        "SELECT 's_' || (i % 300), 'long', hex(randomblob(1024)), ? FROM n;"),
               {qint64(500), qint64(1700000000)});
    db.checkpointTruncate();
  }
}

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

BENCHMARK_MAIN();
