// A whole client report export as the window runs it, on the offscreen
// platform: the export dialog over a window, Export pressed, the data
// gathered on the workspace's database thread, the genogram drawn, the
// report built and written on a worker, the save dialog answered at once
// with a path in a temporary folder, and the file written, until the
// dialog closes.
//
// The workspace is real: one client with a filled chart and genogram and 50
// completed sessions of 400 transcript lines each (20,000 lines), appended
// as the transcript appendix. One case per format (0 PDF, 1 Excel, 2 Word,
// 3 HWP; Word in English, the others in Korean), clinical layout.
//
//   export_ms: from Export pressed until the dialog has closed;
//   stall_ms: the longest gap between the ticks of a 5 ms timer on the
//     user-interface thread during that time, less 5 ms (median and worst);
//   bytes: the size of the file written.
//
//   report_export_bench [--benchmark_filter=...]

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <vector>

#include "data/workspace/library_dao.h"
#include "db/database.h"
#include "platform/app_paths.h"
#include "screens/export/export_dialog.h"
#include "support/bench_data.h"
#include "support/measure.h"
#include "support/private_home.h"
#include "theme/theme.h"
#include "widgets/choice_chip.h"
#include "widgets/segmented_buttons.h"

using namespace talvoren;
using talvoren::bench::median;
using talvoren::bench::runFor;
using talvoren::bench::runUntil;

namespace {

using talvoren::bench::SteadyClock;
using talvoren::bench::msBetween;

constexpr qint64 kSessions = 50;
constexpr qint64 kLinesPerSession = 400;

struct Workspace {
  QTemporaryDir dir{QDir::tempPath() + QStringLiteral("/talvoren_export_bench_XXXXXX")};
  std::shared_ptr<AppDatabase> db;
  std::shared_ptr<LibraryDao> dao;

  Workspace() {
    const QString ws = dir.filePath(QStringLiteral("workspace"));
    QDir().mkpath(ws);
    db = AppDatabase::openAt(ws + QStringLiteral("/local.db"), QStringLiteral("bench-passphrase-0123456789abcdef"));
    bench::addClients(*db, 1, 64 * 1024);
    bench::addSessions(*db, ws, kSessions, 1, QDateTime(QDate(2025, 3, 1), QTime(18, 0)).toSecsSinceEpoch());
    bench::addSegments(*db, kSessions, kLinesPerSession);
    dao = std::make_shared<LibraryDao>(db);
  }
  ~Workspace() { db->thread().run([d = db] { d->close(); }).waitForFinished(); }
};

Workspace& workspace() {
  static Workspace w;
  return w;
}

struct Run {
  double exportMs = 0;
  double stallMs = 0;
  qint64 bytes = 0;
  bool ok = false;
};

Run exportOnce(ReportFormat format) {
  Workspace& w = workspace();
  QWidget window;
  window.resize(1280, 820);
  new QVBoxLayout(&window);
  window.show();
  runFor(50);
  const QString target = w.dir.filePath(QStringLiteral("report.") + reportFormatExtension(format));
  QFile::remove(target);

  ExportDialog::Args args;
  args.dao = w.dao;
  args.clientId = QStringLiteral("c_0");
  args.pickSaveLocation = [target](QWidget*, const QString&, const QString&, const QString&) {
    return std::optional<QString>(target);
  };
  auto* dialog = new ExportDialog(&window, std::move(args));
  dialog->open();
  dialog->languageButtons()->button(format == ReportFormat::word ? 1 : 0)->click();
  dialog->formatChip(format)->click();
  runFor(50);

  bench::TickLog ticks;
  ticks.start();
  runFor(20);
  QPointer<ExportDialog> guard(dialog);
  const auto start = SteadyClock::now();
  dialog->exportButton()->click();
  Run run;
  run.ok = runUntil([&] { return !guard || guard->isFinished() || !guard->isBusy(); }, 300000);
  const auto end = SteadyClock::now();
  runFor(20);
  ticks.stop();
  run.ok = run.ok && (!guard || guard->isFinished());
  run.exportMs = msBetween(start, end);
  run.stallMs = ticks.longestStallAfter(start, end);
  run.bytes = QFileInfo(target).size();
  if (guard) guard->done(ScrimDialog::kNoAnswer);
  runFor(20);
  return run;
}

void BM_WholeExport(benchmark::State& state) {
  const auto format = static_cast<ReportFormat>(state.range(0));
  workspace();
  exportOnce(format);  // warm: fonts, pango, the pool's threads
  std::vector<double> stalls, times;
  double worst = 0;
  qint64 bytes = 0;
  for (auto _ : state) {
    const Run run = exportOnce(format);
    if (!run.ok) {
      state.SkipWithError("the export did not write its file");
      return;
    }
    stalls.push_back(run.stallMs);
    times.push_back(run.exportMs);
    worst = std::max(worst, run.stallMs);
    bytes = run.bytes;
    state.SetIterationTime(run.exportMs / 1000);
  }
  state.counters["export_ms"] = median(times);
  state.counters["stall_ms_median"] = median(stalls);
  state.counters["stall_ms_worst"] = worst;
  state.counters["bytes"] = static_cast<double>(bytes);
}

}  // namespace

BENCHMARK(BM_WholeExport)
    ->ArgName("format")
    ->DenseRange(0, 3)
    ->UseManualTime()
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  const talvoren::test::PrivateHome home;
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/talvoren_bench_XXXXXX"));
  AppPaths::setRoots(dir.filePath(QStringLiteral("support")), dir.filePath(QStringLiteral("documents")),
                     dir.filePath(QStringLiteral("tmp")), dir.filePath(QStringLiteral("config")));
  AppTheme::instance().install(app);
  AppTheme::instance().apply(app, Brightness::light, 1.0);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  AppPaths::resetRoots();
  return 0;
}
