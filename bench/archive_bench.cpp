// Timings of the backup archives, each set against a plain copy of the same
// bytes made on the same machine in the same run:
//   - PC backup export of a workspace with a 50 MB database and 1 GB of
//     recording chunks (1,024 files of 1 MB), with its live handle given;
//   - restore of that backup into an empty workspace;
//   - opening a 1 GB phone backup for viewing: time, and the peak resident
//     memory of the import alone (VmHWM, reset before it through
//     /proc/self/clear_refs), which must not grow with the backup.
// The data is made once in a temporary folder and removed at exit; every
// folder the code under test uses is pointed there.

#include <benchmark/benchmark.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>

#include <fcntl.h>
#include <unistd.h>

#include "core/zip_archive.h"
#include "data/workspace/backup_import.h"
#include "data/workspace/key_store.h"
#include "data/workspace/workspace_archive.h"
#include "db/database.h"
#include "platform/app_paths.h"
#include "support/bench_main.h"

using namespace talvoren;

namespace {

// Sizes are in bytes; kMB is 1,048,576, so 1,024 chunk files of one kMB each add up to exactly 1
// GB.
constexpr qint64 kMB = 1 << 20;
constexpr int kChunkFiles = 1024;  // of 1 MB each: 1 GB
constexpr qint64 kDatabaseBytes = 50 * kMB;

using Clock_ = std::chrono::steady_clock;
double secondsSince(Clock_::time_point t0) { return std::chrono::duration<double>(Clock_::now() - t0).count(); }

// Incompressible bytes, like encrypted audio.
QByteArray noise(qint64 bytes, std::mt19937_64& rng) {
  // The buffer is filled with 64-bit words from the generator, eight bytes per call. Every size
  // passed here (600 and kMB) is a multiple of 8.
  QByteArray out(bytes, Qt::Uninitialized);
  auto* words = reinterpret_cast<quint64*>(out.data());
  for (qint64 i = 0; i < bytes / 8; ++i) words[i] = rng();
  return out;
}

void writeFile(const QString& path, const QByteArray& bytes) {
  QDir().mkpath(QFileInfo(path).absolutePath());
  QFile f(path);
  if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(bytes) != bytes.size())
    throw std::runtime_error("cannot write " + path.toStdString());
}

void fsyncPath(const QString& path) {
  // The copied file is opened read-only just to fsync it, so the plain copy pays for reaching the
  // disk. A file that cannot be opened is skipped without error.
  const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
}

// The plain copy: every file the backup holds, copied and synced.
void plainCopy(const QStringList& files, const QString& fromRoot, const QString& toRoot) {
  // Each relative path is copied from fromRoot to the same path under toRoot, creating parent
  // folders first and overwriting any file already there.
  for (const QString& rel : files) {
    const QString to = QDir(toRoot).filePath(rel);
    QDir().mkpath(QFileInfo(to).absolutePath());
    std::filesystem::copy_file(QDir(fromRoot).filePath(rel).toStdString(), to.toStdString(),
                               std::filesystem::copy_options::overwrite_existing);
    fsyncPath(to);
  }
}

// Returns the number after the first /proc/self/status line that begins with `field` (rfind at 0
// is a prefix test). std::stoll skips the spaces and stops at " kB", so "VmHWM:   123 kB" gives
// 123. Returns -1 if no line matches.
qint64 statusKb(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(field, 0) == 0) return std::stoll(line.substr(std::strlen(field)));
  return -1;
}

void resetPeakMemory() {
  // On Linux, writing "5" to clear_refs resets the peak resident size (VmHWM) to the current
  // resident size.
  std::ofstream out("/proc/self/clear_refs");
  out << "5";
}

// The shared fixture: one workspace with an open database and recordings, plus one phone backup
// zip, all under a single temporary root.
struct Data {
  QTemporaryDir root{QDir::tempPath() + "/talvoren_archive_bench_XXXXXX"};
  QString workspace, phoneZip;
  QStringList workspaceFiles;  // relative to the workspace: local.db and the recordings
  std::shared_ptr<AppDatabase> db;
  qint64 workspaceBytes = 0;

  Data() {
    const QString r = root.path();
    // Every folder the code under test resolves through AppPaths is pointed inside the temporary
    // root, so nothing outside it is touched.
    AppPaths::setRoots(r + "/support", r + "/documents", r + "/tmp", r + "/config");
    QDir().mkpath(r + "/tmp");
    // A fixed seed makes the generated bytes the same on every run.
    std::mt19937_64 rng(7);
    workspace = r + "/support/workspace";
    QDir().mkpath(workspace);
    const QString pass = KeyStore::loadOrCreate(workspace);

    // A database of 50 MB: sessions with long transcripts.
    db = AppDatabase::openAt(workspace + "/local.db", pass);
    int session = 0;
    // The WAL file is counted because writes land there before a checkpoint. Each transaction adds
    // one session with 500 segments of 600 random bytes, each base64'd to 800 characters. The loop
    // stops at the first session that pushes the total past 50 MB.
    while (QFileInfo(workspace + "/local.db").size() + QFileInfo(workspace + "/local.db-wal").size() < kDatabaseBytes) {
      db->transaction([&] {
        Session s;
        s.id = QStringLiteral("s%1").arg(session);
        s.status = "done";
        s.startedAt = QDateTime::fromSecsSinceEpoch(1740000000 + session);
        s.chunkDirPath = workspace + "/recordings/" + s.id;
        db->sessions().insertRow(s);
        for (int i = 0; i < 500; ++i) {
          Segment g;
          g.sessionId = s.id;
          g.idx = i;
          g.speakerLabel = i % 2 ? "A" : "B";
          g.content = QString::fromLatin1(noise(600, rng).toBase64());
          db->segments().insertRow(g);
        }
      });
      ++session;
    }
    // Folding the WAL back into local.db makes local.db alone hold the data, which is why only
    // local.db is listed among the workspace files.
    db->checkpointTruncate();
    // The 1,024 chunks are spread over 16 session folders, 64 in each. For example, i = 17 goes to
    // s1/chunk_1.enc.
    for (int i = 0; i < kChunkFiles; ++i)
      writeFile(QStringLiteral("%1/recordings/s%2/chunk_%3.enc").arg(workspace).arg(i % 16).arg(i / 16),
                noise(kMB, rng));
    workspaceFiles << "local.db";
    QDirIterator it(workspace + "/recordings", QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) workspaceFiles << QDir(workspace).relativeFilePath(it.next());
    // workspaceBytes is the sum of every listed file, and it is the size reported as "MB" by the
    // export benchmark.
    for (const QString& f : workspaceFiles) workspaceBytes += QFileInfo(workspace + "/" + f).size();

    // A phone backup of 1 GB: a small database, keys, manifest and chunks.
    const QString phoneDb = r + "/phone/counseling.db";
    // The phone database is opened and queried once so that its file exists, then closed before it
    // is added to the zip.
    auto phone = AppDatabase::openAt(phoneDb, "phone-pass");
    phone->execute("SELECT count(*) FROM sqlite_master;");
    phone->close();
    phoneZip = r + "/phone_backup.zip";
    ZipWriter zip(phoneZip);
    zip.addFile("counseling.db", phoneDb, ZipCompression::deflate(6));
    zip.addBytes("keys.json", R"({"db_passphrase":"phone-pass","file_key":"AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA="})",
                 ZipCompression::deflate(6));
    zip.addBytes("manifest.json", R"({"app":"fernquill","createdAt":"2025-03-01T09:15:02.042"})",
                 ZipCompression::deflate(6));
    for (const QString& f : workspaceFiles)
      if (f != "local.db") zip.addFile(f, workspace + "/" + f, ZipCompression::stored());
    zip.commit();
  }
  ~Data() {
    // The live handle is closed before the paths are reset. The QTemporaryDir member then removes
    // the whole tree when it is destroyed.
    if (db) db->close();
    AppPaths::resetRoots();
  }
};

Data& data() {
  // The fixture is built on the first call from any benchmark and destroyed at program exit.
  static Data d;
  return d;
}

void removeTree(const QString& path) { QDir(path).removeRecursively(); }

void BM_ExportPcBackup(benchmark::State& state) {
  Data& d = data();
  const QString out = d.root.path() + "/export.zip";
  const QString copyRoot = d.root.path() + "/plain_copy";
  double exportSeconds = 0, copySeconds = 0;
  for (auto _ : state) {
    // The previous export is removed so each iteration writes a fresh file.
    QFile::remove(out);
    auto t0 = Clock_::now();
    WorkspaceArchive::exportBackup(d.workspace, d.db, out);
    const double e = secondsSince(t0);
    // Only the export is reported as iteration time; the plain copy is timed separately.
    state.SetIterationTime(e);
    exportSeconds += e;

    removeTree(copyRoot);
    t0 = Clock_::now();
    plainCopy(d.workspaceFiles, d.workspace, copyRoot);
    copySeconds += secondsSince(t0);
    removeTree(copyRoot);
  }
  state.counters["MB"] = static_cast<double>(d.workspaceBytes) / kMB;
  state.counters["plain_copy_s"] = copySeconds / static_cast<double>(state.iterations());
  // Both totals cover the same iterations, so their ratio equals the ratio of the mean times.
  state.counters["ratio_to_copy"] = exportSeconds / copySeconds;
}

void BM_RestorePcBackup(benchmark::State& state) {
  Data& d = data();
  const QString zip = d.root.path() + "/export.zip";
  // The export left by the previous benchmark is reused; one is made here only if it is missing,
  // for example when the export benchmark is filtered out.
  if (!QFileInfo::exists(zip)) WorkspaceArchive::exportBackup(d.workspace, d.db, zip);
  const QString target = d.root.path() + "/restored/workspace";
  const QString copyRoot = d.root.path() + "/plain_copy";
  double restoreSeconds = 0, copySeconds = 0;
  for (auto _ : state) {
    removeTree(d.root.path() + "/restored");
    // Each iteration restores into a newly emptied target folder.
    QDir().mkpath(target);
    auto t0 = Clock_::now();
    WorkspaceArchive::restoreFromFile(target, zip);
    const double e = secondsSince(t0);
    state.SetIterationTime(e);
    restoreSeconds += e;

    removeTree(copyRoot);
    t0 = Clock_::now();
    plainCopy(d.workspaceFiles, d.workspace, copyRoot);
    copySeconds += secondsSince(t0);
    removeTree(copyRoot);
  }
  removeTree(d.root.path() + "/restored");
  state.counters["plain_copy_s"] = copySeconds / static_cast<double>(state.iterations());
  state.counters["ratio_to_copy"] = restoreSeconds / copySeconds;
}

void BM_ImportPhoneBackup(benchmark::State& state) {
  Data& d = data();
  qint64 peakKb = 0, startKb = 0;
  for (auto _ : state) {
    // The peak is reset just before the import, so VmHWM afterwards covers only the import and
    // what was already resident. peakKb keeps the highest value over all iterations, while startKb
    // keeps the last iteration's value.
    resetPeakMemory();
    startKb = statusKb("VmHWM:");
    const auto t0 = Clock_::now();
    ImportedBackup opened = importBackup(d.phoneZip);
    state.SetIterationTime(secondsSince(t0));
    peakKb = std::max(peakKb, statusKb("VmHWM:"));
    opened.db->close();
    // The folder the import unpacked into is removed after its database is closed, so the next
    // iteration starts from the same state.
    removeTree(opened.dir);
  }
  state.counters["backup_MB"] = static_cast<double>(QFileInfo(d.phoneZip).size()) / kMB;
  state.counters["rss_before_MB"] = static_cast<double>(startKb) / 1024;
  state.counters["peak_rss_MB"] = static_cast<double>(peakKb) / 1024;
}

}  // namespace

// Each benchmark runs two timed iterations, using the times set by SetIterationTime rather than
// wall time.
BENCHMARK(BM_ExportPcBackup)->UseManualTime()->Iterations(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RestorePcBackup)->UseManualTime()->Iterations(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ImportPhoneBackup)->UseManualTime()->Iterations(2)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) { return talvoren::bench::runBenchmarks(argc, argv); }
