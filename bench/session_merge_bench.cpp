// Merging the phone's whole backup into an empty workspace: 200 sessions of
// 1,000 transcript lines and 20 recording chunks of 320,000 bytes each
// (1.28 GB of chunks, stored in the zip as the phone stores them), 50 clients
// and 3 form profiles. The merge is timed by its phases (extract, clients and
// profiles, per-session files and rows, clean-up) and in total, and set
// against a plain copy of the zip's bytes in the same run (read, write,
// fsync); "x_copy" is the merge's time over the copy's. A second merge of
// the same backup finds every session present and keeps it. "peak_rss_MiB"
// is the process's peak resident memory during the merge alone (its high
// mark is reset just before), "rss_before_MiB" what was resident then.
//
// TALVOREN_MERGE_BENCH_SESSIONS scales the number of sessions down for a
// smaller disk (each session takes about 6.4 MB in the zip and as much again
// in the staging folder, the workspace and the copy).

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "data/link/session_merger.h"
#include "platform/app_paths.h"
#include "platform/file_io.h"
#include "support/phone_backup_data.h"
#include "support/private_home.h"

using namespace talvoren;

namespace {

using SteadyClock = std::chrono::steady_clock;
double secondsSince(SteadyClock::time_point start) {
  return std::chrono::duration<double>(SteadyClock::now() - start).count();
}

// A line of /proc/self/status in MiB (Linux): "VmHWM:", the peak resident
// memory since the last reset, or "VmRSS:", the resident memory now.
double statusMiB(const std::string& field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind(field, 0) == 0) return std::stod(line.substr(field.size())) / 1024.0;
  return -1;
}
double peakRssMiB() { return statusMiB("VmHWM:"); }
void resetPeakRss() {
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
}

int filesUnder(const QString& folder) {
  int n = 0;
  for (QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories); it.hasNext(); it.next()) ++n;
  return n;
}

struct Fixture {
  std::unique_ptr<QTemporaryDir> dir;
  QString zip;
  qint64 zipBytes = 0;
  int sessions = bench::mergeBenchSessions();

  Fixture() {
    dir = std::make_unique<QTemporaryDir>(QDir::tempPath() + "/talvoren_merge_bench_XXXXXX");
    AppPaths::setRoots(dir->filePath("support"), dir->filePath("documents"), dir->filePath("tmp"),
                       dir->filePath("config"));
    zip = bench::writeMergeBenchBackup(dir->filePath("phone"), dir->filePath("recv_backup.zip"), sessions);
    zipBytes = QFileInfo(zip).size();
  }

  // The zip's bytes into another file, synced (the copy replaces the last one).
  double plainCopy() const {
    const auto start = SteadyClock::now();
    const QByteArray to = QFile::encodeName(dir->filePath("copy.bin"));
    ::unlink(to.constData());
    const int in = ::open(QFile::encodeName(zip).constData(), O_RDONLY);
    const int out = ::open(to.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<char> buf(1 << 20);
    ssize_t n;
    while ((n = ::read(in, buf.data(), buf.size())) > 0)
      if (::write(out, buf.data(), static_cast<size_t>(n)) != n) std::abort();
    ::fsync(out);
    ::close(out);
    ::close(in);
    return secondsSince(start);
  }

  QString workspace() const { return dir->filePath("support/workspace"); }

  std::shared_ptr<AppDatabase> freshWorkspace() const {
    removeTree(workspace());
    QDir().mkpath(workspace());
    auto db = AppDatabase::openAt(workspace() + "/local.db", "bench-workspace-pass");
    db->select("SELECT count(*) FROM sqlite_master;");
    return db;
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

void BM_PlainCopy(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) f.plainCopy();
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * f.zipBytes);
}

void BM_MergeWholeBackup(benchmark::State& state) {
  Fixture& f = fixture();
  double copySum = 0, mergeSum = 0, peak = 0, before = 0;
  double phaseSum[4] = {0, 0, 0, 0};
  MergeCounts counts;
  for (auto _ : state) {
    state.PauseTiming();
    std::shared_ptr<AppDatabase> db = f.freshWorkspace();
    copySum += f.plainCopy();
    resetPeakRss();
    before = std::max(before, statusMiB("VmRSS:"));
    state.ResumeTiming();

    const auto start = SteadyClock::now();
    auto phaseStart = start;
    int current = -1;
    counts = SessionMerger::mergeAllFromBackup(f.zip, *db, f.workspace(), std::nullopt, [&](MergePhase p) {
      const auto now = SteadyClock::now();
      if (current >= 0) phaseSum[current] += std::chrono::duration<double>(now - phaseStart).count();
      current = static_cast<int>(p);
      phaseStart = now;
    });
    phaseSum[current] += secondsSince(phaseStart);
    mergeSum += secondsSince(start);

    state.PauseTiming();
    peak = std::max(peak, peakRssMiB());
    db->close();
    // Every session's chunks and key, however the unpacking was shared out.
    const int expected = f.sessions * (bench::kMergeBenchChunks + 1);
    if (const int found = filesUnder(f.workspace() + "/recordings"); found != expected) {
      state.SkipWithError(("the workspace holds " + std::to_string(found) + " recording files, not " +
                           std::to_string(expected)).c_str());
      break;
    }
    state.ResumeTiming();
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["extract_s"] = phaseSum[0] / n;
  state.counters["clients_profiles_s"] = phaseSum[1] / n;
  state.counters["sessions_s"] = phaseSum[2] / n;
  state.counters["cleanup_s"] = phaseSum[3] / n;
  state.counters["copy_s"] = copySum / n;
  state.counters["x_copy"] = mergeSum / copySum;
  state.counters["added"] = counts.added;
  state.counters["rss_before_MiB"] = before;
  state.counters["peak_rss_MiB"] = peak;
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * f.zipBytes);
}

void BM_MergeAgainAllKept(benchmark::State& state) {
  Fixture& f = fixture();
  std::shared_ptr<AppDatabase> db = f.freshWorkspace();
  SessionMerger::mergeAllFromBackup(f.zip, *db, f.workspace());
  double copySum = 0, mergeSum = 0, peak = 0;
  MergeCounts counts;
  for (auto _ : state) {
    state.PauseTiming();
    copySum += f.plainCopy();
    resetPeakRss();
    state.ResumeTiming();
    const auto start = SteadyClock::now();
    counts = SessionMerger::mergeAllFromBackup(f.zip, *db, f.workspace());
    mergeSum += secondsSince(start);
    state.PauseTiming();
    peak = std::max(peak, peakRssMiB());
    state.ResumeTiming();
  }
  db->close();
  state.counters["copy_s"] = copySum / static_cast<double>(state.iterations());
  state.counters["x_copy"] = mergeSum / copySum;
  state.counters["kept"] = counts.kept;
  state.counters["added"] = counts.added;
  state.counters["peak_rss_MiB"] = peak;
}

BENCHMARK(BM_PlainCopy)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_MergeWholeBackup)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_MergeAgainAllKept)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
  const talvoren::test::PrivateHome home;
  QCoreApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
