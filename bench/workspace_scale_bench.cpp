// Years of records: one session's reads and changes, the backups and the
// start-up check on workspaces of 300,000 to 6,000,000 transcript lines.
//
// Each workspace holds 400 clients and sessions of 600 to 1,000 lines of
// Korean and English text (20 to 80 characters a line), one summary, a
// journal of eight values and 60 recording chunk rows each, as the phone
// sends them. Sizes are the benchmark's first argument (lines); choose
// them with --benchmark_filter, e.g. '/1000000/'. At 6M every benchmark's
// set-up (a copy of the file and its first open, which builds the indexes
// of an older file) takes about a minute on its own.
//
// The workspace file is made once per size and kept as an older release
// left it (no index), in TALVOREN_BENCH_CACHE when that names a folder
// (making the 6M file takes minutes), else in a temporary folder removed at
// exit. Every run works on a fresh copy of it, so its first open pays for
// whatever that open adds and the cache never changes.
//
// Figures (each the median of the iterations, milliseconds unless named).
// The first argument is the size; where a second one is given, 1 reads
// with the indexes this build makes and 0 as an older release read the
// same file (without them), the "before" of the same run:
//   BM_StartupCheck: a copy's first open with "PRAGMA quick_check;" as its
//     first statement (first_open_ms: an older file gains its indexes
//     there), the check alone (check_ms), a fresh handle's open without it
//     (open_ms) and the dashboard numbers (stats_ms);
//   BM_SessionDetail: everything the session detail reads for one session;
//   BM_SaveTranscript: replaceSegments of an edited 800-line transcript;
//   BM_DeleteSession: deleteSession with its "predelete" snapshot, and the
//     snapshot alone (snapshot_ms);
//   BM_BackUpNow / BM_DailyBackup: the PC backup export and the automatic
//     backup, each against cp + sync of the same database file (ratio);
//     BM_StagedDeflatedBackUpNow / BM_StagedDailyBackup rebuild the forms
//     they had before (a staged copy, then the archive; the PC backup's
//     database deflated at level 6).
// peak_mb is the process's peak resident memory so far.

#include <benchmark/benchmark.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>

#include <fcntl.h>
#include <unistd.h>

#include "core/zip_archive.h"
#include "data/workspace/auto_backup.h"
#include "data/workspace/key_store.h"
#include "data/workspace/library_dao.h"
#include "data/workspace/workspace_archive.h"
#include "data/workspace/workspace_backup.h"
#include "db/database.h"
#include "platform/app_paths.h"
#include "platform/file_io.h"
#include "support/bench_data.h"
#include "support/bench_main.h"
#include "support/measure.h"
#include "support/scale_workspace.h"

using namespace talvoren;
using talvoren::bench::kSeries;
using talvoren::bench::median;
using talvoren::bench::peakResidentMb;
using talvoren::bench::timeMs;

namespace {

const QString& kPass = talvoren::bench::kScalePass;
const QStringList& kIndexNames = talvoren::bench::kAddedIndexNames;

QTemporaryDir& scratch() {
  static QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/talvoren_scale_bench_XXXXXX"));
  return dir;
}

QString cacheFolder() {
  const QByteArray env = qgetenv("TALVOREN_BENCH_CACHE");
  if (!env.isEmpty() && QDir().mkpath(QString::fromLocal8Bit(env))) return QString::fromLocal8Bit(env);
  return scratch().filePath(QStringLiteral("cache"));
}

// The cached workspace file of `lines` lines, made when missing.
QString cachedWorkspace(qint64 lines) { return talvoren::bench::cachedScaleWorkspace(cacheFolder(), lines); }

void syncFile(const QString& path) {
  const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
}

// cp + sync of the file, in milliseconds.
double plainSyncedCopyMs(const QString& from, const QString& to) {
  QFile::remove(to);
  const double ms = timeMs([&] {
    std::filesystem::copy_file(from.toStdString(), to.toStdString());
    syncFile(to);
  });
  QFile::remove(to);
  return ms;
}

// A fresh workspace folder with a copy of the cached file and its key.
struct Workspace {
  QString folder;
  QString file;
  std::shared_ptr<AppDatabase> db;
  double firstOpenMs = 0;

  // Without `indexes` the workspace is read as an older release read it:
  // the indexes that this build's open makes are dropped again (the reads
  // and changes themselves are the same code).
  explicit Workspace(qint64 lines, bool indexes = true) {
    const QString cached = cachedWorkspace(lines);
    folder = scratch().filePath(QStringLiteral("support/workspace"));
    QDir(folder).removeRecursively();
    QDir(scratch().filePath(QStringLiteral("documents"))).removeRecursively();
    QDir().mkpath(folder);
    AppPaths::setRoots(scratch().filePath(QStringLiteral("support")), scratch().filePath(QStringLiteral("documents")),
                       scratch().filePath(QStringLiteral("tmp")), scratch().filePath(QStringLiteral("config")));
    QDir().mkpath(scratch().filePath(QStringLiteral("tmp")));
    file = QDir(folder).filePath(QStringLiteral("local.db"));
    std::filesystem::copy_file(cached.toStdString(), file.toStdString());
    KeyStore::write(folder, kPass);
    db = AppDatabase::openAt(file, kPass);
    firstOpenMs = timeMs([&] { db->select(QStringLiteral("PRAGMA quick_check;")); });
    if (!indexes)
      for (const QString& index : kIndexNames) db->execute(QStringLiteral("DROP INDEX IF EXISTS \"") + index + u'"');
  }
  ~Workspace() {
    if (db) db->close();
    QDir(folder).removeRecursively();
  }
  QString sessionId(qint64 n) const {
    return sqlText(db->select(QStringLiteral("SELECT id FROM sessions ORDER BY started_at DESC LIMIT 1 OFFSET ?;"),
                              {n})
                       .front()
                       .at(0));
  }
};

void report(benchmark::State& state, const std::map<std::string, std::vector<double>>& figures) {
  for (const auto& [name, values] : figures) state.counters[name] = median(values);
  state.counters["peak_mb"] = peakResidentMb();
}

void BM_StartupCheck(benchmark::State& state) {
  std::map<std::string, std::vector<double>> f;
  for (auto _ : state) {
    Workspace w(state.range(0), state.range(1) != 0);
    f["first_open_ms"].push_back(w.firstOpenMs);
    // The check itself, on the file as it now is (the log written back).
    w.db->checkpointTruncate();
    const double ms = timeMs([&] { w.db->select(QStringLiteral("PRAGMA quick_check;")); });
    // What a fresh handle's open costs before any check: the key derivation
    // and the schema read.
    auto again = AppDatabase::openAt(w.file, kPass);
    const double open = timeMs([&] { again->select(QStringLiteral("SELECT count(*) FROM sqlite_master;")); });
    LibraryDao dao(again);
    const double stats = timeMs([&] { benchmark::DoNotOptimize(dao.stats()); });
    again->close();
    state.SetIterationTime(ms / 1000);
    f["check_ms"].push_back(ms);
    f["open_ms"].push_back(open);
    f["stats_ms"].push_back(stats);
    f["db_mb"].push_back(QFileInfo(w.file).size() / 1048576.0);
  }
  report(state, f);
}

void BM_SessionDetail(benchmark::State& state) {
  Workspace w(state.range(0), state.range(1) != 0);
  LibraryDao dao(w.db);
  std::map<std::string, std::vector<double>> f;
  qint64 n = 0;
  for (auto _ : state) {
    const QString id = w.sessionId((n++ * 997) % 300);
    const double ms = timeMs([&] {
      const std::optional<Session> s = dao.sessionById(id);
      benchmark::DoNotOptimize(dao.segments(id));
      benchmark::DoNotOptimize(dao.summaries(id));
      benchmark::DoNotOptimize(dao.journal(id));
      benchmark::DoNotOptimize(dao.chunksOf(id));
      benchmark::DoNotOptimize(dao.sessionOrdinalInDay(*s));
      benchmark::DoNotOptimize(dao.clientNameOf(s->clientId));
    });
    state.SetIterationTime(ms / 1000);
    f["detail_ms"].push_back(ms);
  }
  report(state, f);
}

void BM_SaveTranscript(benchmark::State& state) {
  Workspace w(state.range(0), state.range(1) != 0);
  LibraryDao dao(w.db);
  std::map<std::string, std::vector<double>> f;
  qint64 n = 0;
  for (auto _ : state) {
    const QString id = w.sessionId((n++ * 389) % 300);
    std::vector<SegmentInput> lines;
    for (const Segment& s : dao.segments(id))
      lines.push_back({s.speakerLabel, s.startMs, s.endMs, s.content + QStringLiteral(" (고침)")});
    lines.resize(800, lines.back());
    const double ms = timeMs([&] { dao.replaceSegments(id, lines); });
    state.SetIterationTime(ms / 1000);
    f["save_ms"].push_back(ms);
  }
  report(state, f);
}

void BM_DeleteSession(benchmark::State& state) {
  Workspace w(state.range(0), state.range(1) != 0);
  LibraryDao dao(w.db);
  std::map<std::string, std::vector<double>> f;
  qint64 n = 0;
  for (auto _ : state) {
    const QString id = w.sessionId(n++ * 7);
    const double snapshot = timeMs([&] { dao.snapshotBeforeMutation(QStringLiteral("bench")); });
    const double ms = timeMs([&] { dao.deleteSession(id); });
    state.SetIterationTime(ms / 1000);
    f["delete_ms"].push_back(ms);
    f["snapshot_ms"].push_back(snapshot);
  }
  report(state, f);
}

// Times `backUp` against cp + sync of the same database file, each begun
// with nothing of the other (or of the fixture's copy) still on its way to
// the disk.
void againstPlainCopy(benchmark::State& state, const Workspace& w, const std::function<void()>& backUp) {
  std::map<std::string, std::vector<double>> f;
  for (auto _ : state) {
    ::sync();
    const double ms = timeMs(backUp);
    ::sync();
    const double copy = plainSyncedCopyMs(w.file, scratch().filePath(QStringLiteral("plain_copy.db")));
    state.SetIterationTime(ms / 1000);
    f["backup_ms"].push_back(ms);
    f["cp_sync_ms"].push_back(copy);
    f["ratio"].push_back(ms / copy);
  }
  report(state, f);
}

void BM_BackUpNow(benchmark::State& state) {
  Workspace w(state.range(0));
  const QString target = scratch().filePath(QStringLiteral("backup.zip"));
  againstPlainCopy(state, w, [&] {
    QFile::remove(target);
    WorkspaceArchive::exportBackup(w.folder, w.db, target);
  });
  QFile::remove(target);
}

void BM_DailyBackup(benchmark::State& state) {
  Workspace w(state.range(0));
  againstPlainCopy(state, w, [&] {
    QDir(AutoBackup::folderLocation()).removeRecursively();
    AutoBackup::runIfDue(w.db, w.folder);
    if (QDir(AutoBackup::folderLocation()).entryList({QStringLiteral("auto_*.zip")}, QDir::Files).size() != 1)
      throw std::runtime_error("no automatic backup was written");
  });
  QDir(AutoBackup::folderLocation()).removeRecursively();
}

// The forms the backups had before they streamed the held file: a staged
// copy first, then the archive, the PC backup's database deflated at level
// 6 and its key proven on the staged copy.
void stagedArchive(const Workspace& w, const QString& target, bool pcBackup) {
  QTemporaryDir staging(scratch().filePath(QStringLiteral("tmp/staging_XXXXXX")));
  const QString copy = staging.filePath(QStringLiteral("local.db"));
  w.db->copyHeldFile(copy);
  {
    ZipWriter zip(target, kPrivateFileMode);
    zip.addFile(QStringLiteral("local.db"), copy, pcBackup ? ZipCompression::deflate(6) : ZipCompression::stored());
    if (pcBackup) zip.addBytes(QStringLiteral("keys.json"), QByteArray("{}"), ZipCompression::deflate(6));
    zip.addBytes(QStringLiteral("manifest.json"), QByteArray("{}"), ZipCompression::deflate(6));
    zip.commit();
  }
  if (pcBackup) {
    auto proof = AppDatabase::openAt(copy, kPass);
    proof->select(QStringLiteral("SELECT count(*) FROM sqlite_master;"));
    proof->close();
  }
}

void BM_StagedDeflatedBackUpNow(benchmark::State& state) {
  Workspace w(state.range(0));
  const QString target = scratch().filePath(QStringLiteral("backup.zip"));
  againstPlainCopy(state, w, [&] { stagedArchive(w, target, true); });
  QFile::remove(target);
}

void BM_StagedDailyBackup(benchmark::State& state) {
  Workspace w(state.range(0));
  const QString target = scratch().filePath(QStringLiteral("auto.zip"));
  againstPlainCopy(state, w, [&] { stagedArchive(w, target, false); });
  QFile::remove(target);
}

void sizes(benchmark::internal::Benchmark* b) {
  for (qint64 lines : {300000LL, 1000000LL, 3000000LL, 6000000LL}) b->Arg(lines);
  b->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
}

// Each size with the indexes (1) and as an older release read it (0).
void sizesWithAndWithoutIndexes(benchmark::internal::Benchmark* b) {
  for (qint64 lines : {300000LL, 1000000LL, 3000000LL, 6000000LL})
    for (qint64 indexes : {1, 0}) b->Args({lines, indexes});
  b->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
}

}  // namespace

BENCHMARK(BM_StartupCheck)->Apply(sizesWithAndWithoutIndexes);
BENCHMARK(BM_SessionDetail)->Apply(sizesWithAndWithoutIndexes);
BENCHMARK(BM_SaveTranscript)->Apply(sizesWithAndWithoutIndexes);
BENCHMARK(BM_DeleteSession)->Apply(sizesWithAndWithoutIndexes);
BENCHMARK(BM_BackUpNow)->Apply(sizes);
BENCHMARK(BM_StagedDeflatedBackUpNow)->Apply(sizes);
BENCHMARK(BM_DailyBackup)->Apply(sizes);
BENCHMARK(BM_StagedDailyBackup)->Apply(sizes);

int main(int argc, char** argv) { return talvoren::bench::runBenchmarks(argc, argv); }
