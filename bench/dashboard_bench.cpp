// The Dashboard on a workspace of 2,000 clients (4 KB of chart text each),
// 20,000 completed sessions two hours apart going back from now, and 200
// clients with an appointment in the next seven days, on the offscreen
// platform:
//   BM_StatsAndClients: LibraryDao::stats() then LibraryDao::clients(),
//     called alone on the calling thread; query_ms = the median.
//   BM_DashboardLoad: a Dashboard made on the workspace, from its creation
//     to the end of the first frame of its data section with the loaded
//     numbers (the load on the database thread, the section built, the
//     activity line painted). load_ms = the median; load_ratio = load_ms /
//     query_ms. stall_ms: the longest gap between the ticks of a 5 ms timer
//     on the user-interface thread meanwhile, less 5 ms; worst and median
//     over the iterations.
//
//   dashboard_bench [--benchmark_filter=...]

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QTemporaryDir>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <vector>

#include "data/workspace/library_dao.h"
#include "platform/app_paths.h"
#include "screens/dashboard/dashboard_view.h"
#include "support/bench_data.h"
#include "support/measure.h"
#include "support/private_home.h"
#include "texts/app_strings.h"
#include "theme/theme.h"

using namespace talvoren;
using talvoren::bench::median;
using talvoren::bench::runFor;
using talvoren::bench::runUntil;

namespace {

using talvoren::bench::SteadyClock;
using talvoren::bench::msBetween;
constexpr qint64 kClients = 2000;
constexpr qint64 kSessions = 20000;
constexpr qint64 kUpcoming = 200;

QTemporaryDir* workDir = nullptr;

std::shared_ptr<LibraryDao> workspace() {
  static std::shared_ptr<LibraryDao> dao = [] {
    const QString ws = workDir->filePath(QStringLiteral("workspace"));
    QDir().mkpath(ws);
    auto db = AppDatabase::openAt(QDir(ws).filePath(QStringLiteral("local.db")), QStringLiteral("bench-passphrase"));
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    db->transaction([&] {
      bench::addClients(*db, kClients, 4096);
      bench::addSessions(*db, ws, kSessions, kClients, now - 3600);
      // Appointments spread over the next five and a half days.
      db->execute(bench::kSeries + QStringLiteral("UPDATE clients SET next_appointment_at = ? + "
                                                  "CAST(substr(id, 3) AS INTEGER) * 2400 WHERE id IN "
                                                  "(SELECT 'c_' || i FROM n);"),
                  {kUpcoming, now + 3600});
    });
    db->checkpointTruncate();
    return std::make_shared<LibraryDao>(db);
  }();
  return dao;
}

// Notes the end of the first paint of the activity line of a finished load.
class PaintWatch : public QObject {
 public:
  std::optional<SteadyClock::time_point> painted;
  DashboardView* view = nullptr;

  PaintWatch() { qApp->installEventFilter(this); }
  ~PaintWatch() override { qApp->removeEventFilter(this); }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (!painted && event->type() == QEvent::Paint && view && view->loadState() == DashboardView::LoadState::finished &&
        watched->objectName() == QLatin1String("sparkline")) {
      // After the paint handler has run: the event is delivered, then this.
      QTimer::singleShot(0, this, [this] {
        if (!painted) painted = SteadyClock::now();
      });
    }
    return false;
  }
};

std::vector<double> queryRuns;
std::vector<double> loadRuns;
std::vector<double> stallRuns;

double queryMs() {
  auto dao = workspace();
  const auto start = SteadyClock::now();
  benchmark::DoNotOptimize(dao->stats());
  benchmark::DoNotOptimize(dao->clients());
  return msBetween(start, SteadyClock::now());
}

// One Dashboard from creation to its first painted data; `stall` gets the
// longest gap of the user-interface thread's 5 ms ticks meanwhile.
double loadMs(double* stall) {
  auto dao = workspace();
  QWidget window;
  window.resize(1280, 820);
  auto* layout = new QVBoxLayout(&window);
  layout->setContentsMargins(0, 0, 0, 0);
  window.show();
  runFor(30);

  bench::TickLog ticks;
  ticks.start();
  runFor(20);

  PaintWatch watch;
  const auto start = SteadyClock::now();
  DashboardView::Args args;
  args.dao = dao;
  auto* view = new DashboardView(std::move(args), &window);
  watch.view = view;
  layout->addWidget(view);
  runUntil([&] { return watch.painted.has_value(); });
  const auto end = *watch.painted;
  runFor(20);
  ticks.stop();
  *stall = ticks.longestStallAfter(start);
  if (view->upcoming().size() != static_cast<std::size_t>(kUpcoming)) std::abort();
  delete view;
  return msBetween(start, end);
}

void BM_StatsAndClients(benchmark::State& state) {
  queryMs();  // the file in the page cache
  for (auto _ : state) {
    queryRuns.push_back(queryMs());
    state.SetIterationTime(queryRuns.back() / 1000);
  }
  state.counters["query_ms"] = median(queryRuns);
}

void BM_DashboardLoad(benchmark::State& state) {
  double stall = 0;
  loadMs(&stall);  // fonts and caches warm
  for (auto _ : state) {
    loadRuns.push_back(loadMs(&stall));
    stallRuns.push_back(stall);
    state.SetIterationTime(loadRuns.back() / 1000);
  }
  state.counters["load_ms"] = median(loadRuns);
  if (!queryRuns.empty()) state.counters["load_ratio"] = median(loadRuns) / median(queryRuns);
  state.counters["stall_ms_median"] = median(stallRuns);
  state.counters["stall_ms_worst"] = *std::max_element(stallRuns.begin(), stallRuns.end());
}

}  // namespace

BENCHMARK(BM_StatsAndClients)->UseManualTime()->Iterations(7)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DashboardLoad)->UseManualTime()->Iterations(7)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  const talvoren::test::PrivateHome home;
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/talvoren_bench_XXXXXX"));
  workDir = &dir;
  AppPaths::setRoots(dir.filePath(QStringLiteral("support")), dir.filePath(QStringLiteral("documents")),
                     dir.filePath(QStringLiteral("tmp")), dir.filePath(QStringLiteral("config")));
  S::setKo(true);
  AppTheme::instance().install(app);
  AppTheme::instance().apply(app, Brightness::light, 1.0);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (auto dao = workspace()) dao->db()->close();
  AppPaths::resetRoots();
  return 0;
}
