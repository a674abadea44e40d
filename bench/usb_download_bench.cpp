// Downloading the phone's whole backup over loopback: a real backup zip made
// by the tests' builder (256 MiB and 1 GiB of encrypted recordings), served
// as "/backup" by the tests' fake phone in this process, fetched by
// `UsbReceiver::download` on a worker while the UI thread runs its event loop
// with a 5 ms timer and takes the progress calls.
//
// Each run is paired with curl fetching the same body from the same phone
// into a file in the same folder, made just before it. Counters:
//   x_curl       median of the runs' time ratios to their curl fetch (1.0: as fast)
//   MiB_per_s    median throughput of the download
//   peak_rss_MiB the process's peak resident memory during the download, above
//                what it held before (the fake phone's own reads included); the
//                same for both sizes when memory does not grow with the body
//   ui_stall_ms  the longest gap between two 5 ms timer ticks on the UI thread
//   progress_calls the progress calls that reached the UI thread, per run

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "data/link/usb_link.h"
#include "db/async.h"
#include "platform/app_paths.h"
#include "platform/folder_handle.h"
#include "support/fake_phone.h"
#include "support/measure.h"
#include "support/phone_backup_builder.h"
#include "support/private_home.h"

using namespace talvoren;
using talvoren::bench::median;

namespace {

constexpr qint64 kMiB = 1024 * 1024;
constexpr qint64 kChunkBytes = 16 * kMiB;

// A kB figure of /proc/self/status ("VmRSS", "VmHWM").
qint64 statusKb(const char* key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  const std::string prefix = std::string(key) + ":";
  while (std::getline(in, line))
    if (line.rfind(prefix, 0) == 0) return std::stoll(line.substr(prefix.size()));
  return -1;
}

// Starts a new peak: VmHWM falls back to the present VmRSS.
void resetPeak() {
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
}

struct Phone {
  std::unique_ptr<QTemporaryDir> dir;
  std::unique_ptr<test::FakePhone> phone;
  qint64 size = 0;
};

// One zip of about `mebibytes` served by its own fake phone; the builder's
// scratch files are removed once the zip is written.
Phone& phoneOf(qint64 mebibytes) {
  static std::map<qint64, Phone> phones;
  Phone& p = phones[mebibytes];
  if (p.phone) return p;
  p.dir = std::make_unique<QTemporaryDir>(QDir::tempPath() + "/talvoren_bench_XXXXXX");
  AppPaths::setRoots(p.dir->filePath("support"), p.dir->filePath("documents"), p.dir->filePath("tmp"),
                     p.dir->filePath("config"));
  test::PhoneBackupBuilder b(p.dir->filePath("phone"));
  b.clients.push_back(test::phoneClient(QStringLiteral("c1"), QStringLiteral("김하늘")));
  test::PhoneSession s = test::phoneSession(QStringLiteral("s1"), QStringLiteral("c1"), 0);
  s.generatedChunks = static_cast<int>(mebibytes * kMiB / kChunkBytes);
  s.generatedChunkBytes = kChunkBytes;
  b.sessions.push_back(s);
  const QString zip = b.write(p.dir->filePath("backup.zip"));
  QDir(p.dir->filePath("phone")).removeRecursively();
  p.size = QFile(zip).size();
  p.phone = std::make_unique<test::FakePhone>();
  p.phone->backupZip = zip;
  p.phone->pieceBytes = kMiB;
  return p;
}

// curl fetching "/backup" into a file beside ours; its wall time in seconds.
double curlSeconds(const Phone& p) {
  const QString out = p.dir->filePath("curl.zip");
  QElapsedTimer clock;
  clock.start();
  QProcess curl;
  curl.start(QStringLiteral("curl"), {QStringLiteral("-s"), QStringLiteral("-f"), QStringLiteral("--noproxy"),
                                      QStringLiteral("*"), QStringLiteral("-o"), out,
                                      p.phone->baseAddress() + QStringLiteral("/backup")});
  if (!curl.waitForFinished(-1) || curl.exitCode() != 0) throw std::runtime_error("curl failed");
  const double seconds = clock.nsecsElapsed() / 1e9;
  if (QFile(out).size() != p.size) throw std::runtime_error("curl got a different size");
  QFile::remove(out);
  return seconds;
}

struct Run {
  double seconds = 0;
  double peakRssMiB = 0;
  double stallMs = 0;
  int progressCalls = 0;
};

// One download on a worker while the UI thread ticks every 5 ms.
Run download(const Phone& p) {
  QObject ui;
  UsbLinkOptions options;
  options.candidates = {p.phone->endpoint()};
  options.adbPath = QString();
  const UsbReceiver rx(options);

  Run run;
  qint64 lastReceived = 0;
  const UsbProgress progress = progressOnThreadOf(&ui, [&](qint64 received, qint64) {
    ++run.progressCalls;
    lastReceived = received;
  });
  QElapsedTimer tick;
  qint64 longestGapNs = 0;
  QTimer timer;
  timer.setTimerType(Qt::PreciseTimer);
  QObject::connect(&timer, &QTimer::timeout, &ui, [&] {
    longestGapNs = std::max(longestGapNs, tick.nsecsElapsed());
    tick.restart();
  });

  const qint64 before = statusKb("VmRSS");
  resetPeak();
  std::optional<QString> path;
  QString error;
  QElapsedTimer clock;
  clock.start();
  tick.start();
  timer.start(5);
  runAsync(
      &ui, [rx, progress, base = p.phone->baseAddress()] { return rx.download(base, progress); },
      [&](QString done) { path = done; }, [&](std::exception_ptr e) { error = exceptionText(e); });
  while (!path && error.isEmpty()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
  run.seconds = clock.nsecsElapsed() / 1e9;
  timer.stop();
  QCoreApplication::processEvents();  // the last progress call
  if (!error.isEmpty()) throw std::runtime_error(error.toStdString());
  if (QFile(*path).size() != p.size || lastReceived != p.size) throw std::runtime_error("short download");
  run.peakRssMiB = (statusKb("VmHWM") - before) / 1024.0;
  run.stallMs = longestGapNs / 1e6;
  QFile::remove(*path);
  return run;
}

void BM_UsbBackupDownload(benchmark::State& state) {
  Phone& p = phoneOf(state.range(0));
  std::vector<double> ratios, rates, peaks, stalls, calls;
  for (auto _ : state) {
    const double curl = curlSeconds(p);
    const Run run = download(p);
    state.SetIterationTime(run.seconds);
    ratios.push_back(run.seconds / curl);
    rates.push_back(p.size / kMiB / run.seconds);
    peaks.push_back(run.peakRssMiB);
    stalls.push_back(run.stallMs);
    calls.push_back(run.progressCalls);
  }
  state.counters["x_curl"] = median(ratios);
  state.counters["MiB_per_s"] = median(rates);
  state.counters["peak_rss_MiB"] = *std::max_element(peaks.begin(), peaks.end());
  state.counters["ui_stall_ms"] = *std::max_element(stalls.begin(), stalls.end());
  state.counters["progress_calls"] = median(calls);
  state.counters["body_MiB"] = static_cast<double>(p.size) / kMiB;
  state.SetBytesProcessed(static_cast<int64_t>(p.size) * static_cast<int64_t>(state.iterations()));
}

BENCHMARK(BM_UsbBackupDownload)->Arg(256)->Arg(1024)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);

}  // namespace

int main(int argc, char** argv) {
  const talvoren::test::PrivateHome home;
  QCoreApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  AppPaths::resetRoots();
  return 0;
}
