// Gathering and building one client report on a real workspace: one client
// with a filled chart and 50 completed sessions of 1,000 transcript lines and
// four journal values each, transcripts appended.
//
//   gather: ReportData::gather through a LibraryDao (scope all), without
//           (0) and with (1) the transcripts;
//   build:  ReportBuilder::build of what was gathered (clinical, English);
//   both:   the two in a row, as the export runs them, with the process's
//           peak resident memory (VmHWM) afterwards.
//
// The workspace is made by a child run of this program ("--make-workspace
// <folder>"), so that the peak memory counts the report alone. Run one case
// alone for a peak of its own: --benchmark_filter=Both.
// Times in milliseconds.

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdio>
#include <cstring>
#include <memory>

#include "data/report/report_builder.h"
#include "data/report/report_data.h"
#include "data/workspace/library_dao.h"
#include "db/database.h"
#include "platform/app_paths.h"
#include "support/bench_data.h"
#include "support/measure.h"
#include "support/private_home.h"

using namespace talvoren;

namespace {

const QString kPass = QStringLiteral("bench-passphrase-0123456789abcdef");
// With 50 sessions of 1,000 lines each, the one client carries 50,000 transcript segments, which
// is the figure the gather case should report with transcripts on.
constexpr qint64 kSessions = 50;
constexpr qint64 kLinesPerSession = 1000;

// Runs only in the child process. All rows go in under one transaction, and the database is
// checkpointed and closed before the child returns 0, which is the exit code the parent waits on.
void makeWorkspace(const QString& folder) {
  auto db = AppDatabase::openAt(folder + QStringLiteral("/local.db"), kPass);
  db->transaction([&] {
    bench::addClients(*db, 1, 8192);
    bench::addSessions(*db, folder, kSessions, 1, 1700000000);
    bench::addSegments(*db, kSessions, kLinesPerSession);
    // Adds one journal entry per session, pairing e_i with s_i; the bound count sets the series
    // length.
    db->execute(bench::kSeries + QStringLiteral("INSERT INTO journal_entries (id, session_id, created_at, updated_at) "
                                                "SELECT 'e_' || i, 's_' || i, 0, 0 FROM n;"),
                {kSessions});
    // Each entry gets four values: the same Korean sentence followed by 400 hex characters from
    // hex(randomblob(200)), so no two values are equal.
    for (const char* key : {"mood", "content", "intervention", "plan"}) {
      db->execute(bench::kSeries + QStringLiteral("INSERT INTO journal_values (entry_id, field_key, value, updated_at) "
                                                  "SELECT 'e_' || i, ?, '오늘은 잠을 잘 잤다고 함. ' || "
                                                  "hex(randomblob(200)), 0 FROM n;"),
                  {kSessions, QString::fromLatin1(key)});
    }
  });
  db->checkpointTruncate();
  db->close();
}

// A static temporary folder shared by the workspace and the app path roots. It lives until the
// process exits, when QTemporaryDir removes it.
QTemporaryDir& root() {
  static QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/talvoren_report_bench_XXXXXX"));
  return dir;
}

// The workspace is made lazily, the first time any case asks for it, by a child run of this
// program. That run happens once per process. A failing child is only reported, and the cases
// still run on whatever the folder holds.
QString workspace() {
  static const QString folder = [] {
    const QString f = root().filePath(QStringLiteral("ws"));
    QDir().mkpath(f);
    const int rc = QProcess::execute(QCoreApplication::applicationFilePath(), {QStringLiteral("--make-workspace"), f});
    if (rc != 0) std::fprintf(stderr, "making the workspace failed: %d\n", rc);
    return f;
  }();
  return folder;
}

std::shared_ptr<AppDatabase> openReady() {
  auto db = AppDatabase::openAt(workspace() + QStringLiteral("/local.db"), kPass);
  // A first statement reads the database before any timed iteration, so the cost of opening stays
  // out of the first measured run.
  db->execute(QStringLiteral("SELECT count(*) FROM sqlite_master;"));
  return db;
}

ReportBuildContext context() { return {QDateTime::currentDateTime(), false, {QStringLiteral("s_3")}}; }

ReportDoc buildOf(const ClientReportData& data) {
  return ReportBuilder::build(data, std::nullopt, true, ReportLang::en, ReportScope::all, ReportStyle::clinical,
                              context());
}

// range(0) selects gathering without (0) or with (1) the transcripts.
void BM_Gather(benchmark::State& state) {
  auto db = openReady();
  LibraryDao dao(db);
  size_t segments = 0;
  for (auto _ : state) {
    const ClientReportData data = ReportData::gather(dao, QStringLiteral("c_0"), state.range(0) == 1, ReportScope::all);
    // Reset each iteration, so the counter shows the last gather's count rather than a sum over
    // five.
    segments = 0;
    for (const auto& s : data.sessions) segments += s.segments.size();
    benchmark::DoNotOptimize(segments);
  }
  state.counters["segments"] = double(segments);
  db->close();
}

void BM_Build(benchmark::State& state) {
  auto db = openReady();
  // Gathered once, and the database is closed before the loop, so only the build is timed.
  const ClientReportData data = ReportData::gather(LibraryDao(db), QStringLiteral("c_0"), true, ReportScope::all);
  db->close();
  size_t blocks = 0;
  for (auto _ : state) {
    const ReportDoc doc = buildOf(data);
    blocks = doc.blocks.size();
    benchmark::DoNotOptimize(blocks);
  }
  state.counters["blocks"] = double(blocks);
}

void BM_Both(benchmark::State& state) {
  auto db = openReady();
  LibraryDao dao(db);
  // Read after opening the database and before the first gather. The peak taken after the loop can
  // therefore be compared with the memory held before the report.
  const double before = bench::residentMb();
  size_t blocks = 0;
  for (auto _ : state) {
    const ReportDoc doc = buildOf(ReportData::gather(dao, QStringLiteral("c_0"), true, ReportScope::all));
    blocks = doc.blocks.size();
    benchmark::DoNotOptimize(blocks);
  }
  db->close();
  state.counters["blocks"] = double(blocks);
  state.counters["rss_before_mb"] = before;
  // VmHWM is the process's peak over its whole life, so it also covers any case that ran earlier
  // in the same run.
  state.counters["peak_rss_mb"] = bench::peakResidentMb();
}

}  // namespace

BENCHMARK(BM_Gather)->ArgName("transcripts")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_Build)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_Both)->Unit(benchmark::kMillisecond)->Iterations(5);

int main(int argc, char** argv) {
  const talvoren::test::PrivateHome home;
  QCoreApplication app(argc, argv);
  // Child mode needs exactly two arguments. It points the app paths into the given folder, makes
  // the workspace there and exits without running any benchmark.
  if (argc == 3 && std::strcmp(argv[1], "--make-workspace") == 0) {
    AppPaths::setRoots(QString::fromLocal8Bit(argv[2]) + QStringLiteral("/support"),
                       QString::fromLocal8Bit(argv[2]) + QStringLiteral("/documents"),
                       QString::fromLocal8Bit(argv[2]) + QStringLiteral("/tmp"),
                       QString::fromLocal8Bit(argv[2]) + QStringLiteral("/config"));
    makeWorkspace(QString::fromLocal8Bit(argv[2]));
    return 0;
  }
  // Calling root() here creates the shared temporary folder, so the app paths and the later
  // workspace folder both lie inside it.
  const QString r = root().path();
  AppPaths::setRoots(r + QStringLiteral("/support"), r + QStringLiteral("/documents"), r + QStringLiteral("/tmp"),
                     r + QStringLiteral("/config"));
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
