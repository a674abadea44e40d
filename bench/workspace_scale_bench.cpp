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

#include "core/app_paths.h"
#include "core/zip_archive.h"
#include "data/workspace/auto_backup.h"
#include "data/workspace/key_store.h"
#include "data/workspace/library_dao.h"
#include "data/workspace/workspace_archive.h"
#include "data/workspace/workspace_backup.h"
#include "db/database.h"
#include "platform/file_io.h"
#include "support/bench_data.h"
#include "support/bench_main.h"
#include "support/measure.h"

using namespace talvoren;
using talvoren::bench::kSeries;
using talvoren::bench::median;
using talvoren::bench::peakResidentMb;
using talvoren::bench::timeMs;

namespace {

const QString kPass = QStringLiteral("scale-bench-passphrase-4f1c9a");
constexpr qint64 kClients = 400;
constexpr qint64 kChunksPerSession = 60;
constexpr qint64 kMinLines = 600;
constexpr qint64 kLineSpread = 401;  // 600 to 1,000 lines a session

QTemporaryDir& scratch() {
  static QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/talvoren_scale_bench_XXXXXX"));
  return dir;
}

QString cacheFolder() {
  const QByteArray env = qgetenv("TALVOREN_BENCH_CACHE");
  if (!env.isEmpty() && QDir().mkpath(QString::fromLocal8Bit(env))) return QString::fromLocal8Bit(env);
  return scratch().filePath(QStringLiteral("cache"));
}

// Lines of session i: 600 to 1,000, about 800 on average.
qint64 linesOf(qint64 session) { return kMinLines + (session * 7919) % kLineSpread; }

qint64 sessionsFor(qint64 lines) {
  qint64 n = 0;
  for (qint64 total = 0; total < lines; ++n) total += linesOf(n);
  return n;
}

// Session ids in the phone's form (a UUID text), from the number.
const QString kSessionId = QStringLiteral(
    "printf('%08x-%04x-4%03x-a%03x-%012x', (s * 2654435761) % 4294967296, s % 65536, s % 4096, (s * 7) % 4096, "
    "s * 1000003)");

// One line of 20 to 80 characters cut from mixed Korean and English speech.
const QString kSpeech = QStringLiteral(
    "'요즘 잠을 잘 못 자서 아침마다 너무 피곤해요. How did the week go with your family at home? "
    "회사에서 팀장님과 대화하는 것이 여전히 부담스러워요. Let us go back to what you said about your sister. "
    "그때 어떤 감정이 들었는지 조금 더 이야기해 주실래요? I tried the breathing exercise twice and it helped. "
    "주말에는 친구를 만나서 오랜만에 많이 웃었어요. Sometimes I feel nobody really listens to me at work. '");

const QStringList kIndexNames = {"sessions_client_id", "recording_chunks_session_id", "bookmarks_session_id",
                                  "segments_session_id", "summaries_session_id", "journal_entries_session_id",
                                  "journal_values_entry_id"};

// Sessions [from, to) with their lines, summary, journal and chunk rows.
void addSessionBatch(AppDatabase& db, const QString& folder, qint64 from, qint64 to) {
  const QString range = QStringLiteral(
      "WITH RECURSIVE n(s) AS (SELECT ? UNION ALL SELECT s + 1 FROM n WHERE s + 1 < ?) ");
  const QString id = QString(kSessionId);
  const qint64 newest = 1765000000;
  db.execute(range + QStringLiteral("INSERT INTO sessions (id, client_id, name, status, started_at, ended_at, "
                                    "duration_ms, chunk_dir_path) SELECT ") +
                 id + QStringLiteral(", 'c_' || (s % ?), '상담 ' || s, 'completed', ? - s * 21600, "
                                     "? - s * 21600 + 3000, 3000000, ? || '/recordings/' || ") +
                 id + QStringLiteral(" FROM n;"),
             {from, to, kClients, newest, newest, folder});
  // n outside m: a session's lines lie together, as a merge writes them.
  db.execute(range + QStringLiteral(", m(j) AS (SELECT 0 UNION ALL SELECT j + 1 FROM m WHERE j + 1 < ?), "
                                    "t(x) AS (SELECT ") +
                 kSpeech + QStringLiteral(") INSERT INTO segments (session_id, idx, speaker_label, start_ms, "
                                          "end_ms, content) SELECT ") +
                 id + QStringLiteral(", j, CASE j % 2 WHEN 0 THEN 'counselor' ELSE 'client' END, j * 3000, "
                                     "j * 3000 + 2500, substr(x, 1 + (s * 31 + j * 17) % (length(x) - 81), "
                                     "20 + (s + j * 13) % 61) FROM n CROSS JOIN m CROSS JOIN t "
                                     "WHERE j < ? + (s * 7919) % ?;"),
             {from, to, kMinLines + kLineSpread, kMinLines, kLineSpread});
  db.execute(range + QStringLiteral("INSERT INTO summaries (session_id, size, content, updated_at) SELECT ") + id +
                 QStringLiteral(", 'long', hex(randomblob(600)), ? FROM n;"),
             {from, to, newest});
  db.execute(range + QStringLiteral("INSERT INTO journal_entries (id, session_id, created_at, updated_at) "
                                    "SELECT 'j_' || s, ") +
                 id + QStringLiteral(", ?, ? FROM n;"),
             {from, to, newest, newest});
  db.execute(range + QStringLiteral(", k(v) AS (SELECT 0 UNION ALL SELECT v + 1 FROM k WHERE v + 1 < 8) "
                                    "INSERT INTO journal_values (entry_id, field_key, value, updated_at) "
                                    "SELECT 'j_' || s, 'field_' || v, '수면이 조금 나아졌다고 함 ' || v, ? "
                                    "FROM n CROSS JOIN k;"),
             {from, to, newest});
  db.execute(range + QStringLiteral(", k(v) AS (SELECT 0 UNION ALL SELECT v + 1 FROM k WHERE v + 1 < ?) "
                                    "INSERT INTO recording_chunks (session_id, seq, file_name, byte_length, "
                                    "created_at) SELECT ") +
                 id + QStringLiteral(", v, printf('chunk_%05d.enc', v), 1600000, ? FROM n CROSS JOIN k;"),
             {from, to, kChunksPerSession, newest});
}

// The cached workspace file of `lines` lines, made when missing.
QString cachedWorkspace(qint64 lines) {
  const QString file = QDir(cacheFolder()).filePath(QStringLiteral("scale_%1.db").arg(lines));
  if (QFileInfo::exists(file)) return file;
  QDir().mkpath(cacheFolder());
  const auto started = std::chrono::steady_clock::now();
  const QString building = file + QStringLiteral(".building");
  QFile::remove(building);
  QFile::remove(building + QStringLiteral("-wal"));
  QFile::remove(building + QStringLiteral("-shm"));
  {
    auto db = AppDatabase::openAt(building, kPass);
    const qint64 sessions = sessionsFor(lines);
    db->transaction([&] { talvoren::bench::addClients(*db, kClients, 1024); });
    constexpr qint64 kBatch = 250;
    for (qint64 at = 0; at < sessions; at += kBatch)
      db->transaction([&] { addSessionBatch(*db, QStringLiteral("/workspace"), at, std::min(sessions, at + kBatch)); });
    // As an older release left it: whatever this build's open adds is
    // dropped again, so every build measures the same file.
    for (const QString& index : kIndexNames) db->execute(QStringLiteral("DROP INDEX IF EXISTS \"") + index + u'"');
    db->execute(QStringLiteral("VACUUM;"));
    db->checkpointTruncate();
    const qint64 n = sqlInteger(db->select(QStringLiteral("SELECT count(*) FROM segments;")).front().at(0));
    std::fprintf(stderr, "made %lld lines in %lld sessions: %.0f MB in %.0f s\n", static_cast<long long>(n),
                 static_cast<long long>(sessions), QFileInfo(building).size() / 1048576.0,
                 std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
    db->close();
  }
  QFile::remove(building + QStringLiteral("-wal"));
  QFile::remove(building + QStringLiteral("-shm"));
  if (!QFile::rename(building, file)) throw std::runtime_error("cannot keep the workspace file");
  return file;
}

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
