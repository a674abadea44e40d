// The real main window (offscreen, the standard services) on workspaces the
// size of years of practice. A plain program (not Google Benchmark): every
// run is a fresh process that starts the window as the program does, so the
// figures hold everything from the window's creation on.
//
//   records_window_bench SIZE [--runs N]      SIZE: 300k, 1m, 3m or 6m
//
// The workspace is the scale benchmarks' (support/scale_workspace.h), cached
// in $TALVOREN_BENCH_CACHE (a temporary folder when unset). The cached file
// is opened once by this build and kept beside it, so that what this
// build's open adds to an older file (its indexes) is paid once, as on any
// start after the first; every run starts from a fresh copy of that file as
// the local workspace of a folder tree of its own. The daily automatic
// backup is left out: it is measured by workspace_scale_bench.
//
// Reported per figure: the median of the runs (default 3), each run's value
// and the machine's load at that run's start, as one line:
//   dashboard_ms: from the window's creation to the Dashboard's session count
//     painted;
//   stall_dashboard_ms: the longest gap from the window shown until the
//     Dashboard's numbers are in and the workspace is ready;
//   records_list_ms / records_answer_ms / records_held_ms: from Records
//     chosen on the rail to its list shown, to the answer of a word found
//     nowhere typed at eight keys a second from the moment the list is
//     there, and to the workspace's search holding its text;
//   typed_last_key_ms: that word's last key to its answer shown;
//   records_again_answer_ms: the same first answer when Records is chosen
//     again after the Dashboard;
//   stall_built_ms / stall_left_ms / stall_again_ms: the longest gap of a
//     1 ms timer on the window's thread while Records is built (until its
//     text is held), for two seconds after it is left for the Dashboard, and
//     while it is built again (until its first answer, and a second more);
//   list_session_ms / stall_list_session_ms: from a session chosen in
//     Records' list to its detail shown, and the longest gap meanwhile and
//     for half a second after (the transcript measured in slices);
//   stall_play_ms: the longest gap for two seconds after the player's play
//     button is pressed;
//   stall_sections_ms: the longest gap while a client's chart is shown
//     section after section;
//   chart_session_ms / stall_chart_ms: from the click on a session in a
//     client's chart to the session's detail shown, and the longest gap
//     meanwhile and for half a second after;
//   peak_after_records_mb / peak_mb: the process's peak resident memory once
//     Records holds its text, and at the end.

#include <unistd.h>

#include <QApplication>
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QListWidget>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "data/workspace/key_store.h"
#include "data/workspace/session_search.h"
#include "db/database.h"
#include "platform/app_paths.h"
#include "platform/media_engine.h"
#include "screens/clients/clients_view.h"
#include "screens/records/recording_player.h"
#include "screens/records/session_detail.h"
#include "screens/records/sessions_view.h"
#include "screens/shell/casewick_app.h"
#include "screens/shell/desktop_shell.h"
#include "screens/shell/workspace_controller.h"
#include "support/measure.h"
#include "support/private_home.h"
#include "support/scale_workspace.h"
#include "widgets/styled_text.h"

using namespace talvoren;
using talvoren::bench::msBetween;
using talvoren::bench::SteadyClock;

namespace {

using Size = talvoren::bench::ScaleSize;

// The client whose chart opens a session, and a query that no line holds.
const QString kChartClient = QStringLiteral("c_7");
const QString kNowhere = QStringLiteral("lighthousez");

void setRootsUnder(const QString& root) {
  AppPaths::setRoots(root + QStringLiteral("/support"), root + QStringLiteral("/documents"),
                     root + QStringLiteral("/tmp"), root + QStringLiteral("/config"));
}

// --- one run (child) -------------------------------------------------------------

// With $TALVOREN_BENCH_SLOW_EVENTS set to a number of milliseconds, every
// event of the window's thread that takes longer is told on standard error
// (its receiver's class and name, the event's type): where a gap comes from.
class TimedApplication : public QApplication {
 public:
  TimedApplication(int& argc, char** argv) : QApplication(argc, argv) {
    bool ok = false;
    const double ms = qEnvironmentVariable("TALVOREN_BENCH_SLOW_EVENTS").toDouble(&ok);
    if (ok) slowMs_ = ms;
  }
  // Events sent while another is handled are told too, indented, from a
  // quarter of the threshold on.
  bool notify(QObject* receiver, QEvent* event) override {
    if (slowMs_ <= 0 || depth_ > 3) return QApplication::notify(receiver, event);
    const QString what = QString::fromLatin1(receiver->metaObject()->className()) + u' ' + receiver->objectName();
    const int type = event->type();
    ++depth_;
    const auto started = SteadyClock::now();
    const bool done = QApplication::notify(receiver, event);
    const double took = msBetween(started, SteadyClock::now());
    --depth_;
    if (took > (depth_ == 0 ? slowMs_ : slowMs_ / 4))
      std::fprintf(stderr, "%*sslow event %.1f ms: %s, type %d\n", 2 * depth_, "", took, what.toUtf8().constData(), type);
    return done;
  }

 private:
  double slowMs_ = 0;
  int depth_ = 0;
};

// The longest gap between ticks of a 1 ms timer on the window's thread,
// beyond the interval, since the last restart().
class GapMeter {
 public:
  GapMeter() {
    timer_.setTimerType(Qt::PreciseTimer);
    timer_.setInterval(1);
    QObject::connect(&timer_, &QTimer::timeout, [this] { tick(); });
    timer_.start();
    last_ = SteadyClock::now();
  }
  void restart() {
    tick();
    worst_ = 0;
  }
  double worst() {
    tick();
    return worst_;
  }

 private:
  void tick() {
    const auto now = SteadyClock::now();
    worst_ = std::max(worst_, msBetween(last_, now) - 1.0);
    last_ = now;
  }
  QTimer timer_;
  SteadyClock::time_point last_;
  double worst_ = 0;
};

// The first paint of the Dashboard's session count once it shows a number.
class CountPainted : public QObject {
 public:
  std::optional<SteadyClock::time_point> at;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (!at && event->type() == QEvent::Paint && watched->objectName() == QStringLiteral("sessionsValue")) {
      auto* value = qobject_cast<StyledText*>(watched);
      bool number = false;
      if (value) value->text().toLongLong(&number);
      if (number) at = SteadyClock::now();
    }
    return QObject::eventFilter(watched, event);
  }
};

void put(const char* key, double value) {
  std::printf("%s %.1f\n", key, value);
  if (qEnvironmentVariableIsSet("TALVOREN_BENCH_SLOW_EVENTS")) std::fprintf(stderr, "-- %s %.1f\n", key, value);
}

// The window's own event loop (not processEvents, which leaves the views'
// deferred deletions undone) until `done` answers true; a run that does not
// get there ends rather than hangs.
void waitFor(const std::function<bool()>& done, const char* what, int timeoutMs = 600000) {
  if (done()) return;
  QEventLoop loop;
  QTimer poll;
  poll.setTimerType(Qt::PreciseTimer);
  QObject::connect(&poll, &QTimer::timeout, [&] {
    if (done()) loop.quit();
  });
  poll.start(1);
  QTimer::singleShot(timeoutMs, &loop, [&] {
    std::fprintf(stderr, "timed out waiting for %s\n", what);
    std::exit(3);
  });
  loop.exec();
}

void runFor(int ms) {
  QEventLoop loop;
  QTimer::singleShot(ms, Qt::PreciseTimer, &loop, &QEventLoop::quit);
  loop.exec();
}

// The Records view the window shows.
SessionsView* recordsView(DesktopShell& shell) {
  SessionsView* view = nullptr;
  waitFor([&] { return (view = qobject_cast<SessionsView*>(shell.contentWidget())) != nullptr; }, "the Records view");
  return view;
}

// Types `query` into the view's search field; the time to its answer shown.
double answerOf(SessionsView& view, const QString& query) {
  bool shown = false;
  const auto connection = QObject::connect(&view, &SessionsView::listShown, [&] { shown = true; });
  const auto typed = SteadyClock::now();
  view.searchField()->setText(query);
  waitFor([&] { return shown; }, "the answer");
  QObject::disconnect(connection);
  return msBetween(typed, SteadyClock::now());
}

// Types `word` into the view's search field at eight keys a second, the
// first key at once; the time from its last key to that key's answer shown
// (the view shows only the newest query's answer).
double typedAnswerOf(SessionsView& view, const QString& word) {
  bool shown = false;
  const auto connection = QObject::connect(&view, &SessionsView::listShown, [&] { shown = true; });
  SteadyClock::time_point last;
  for (int typed = 1; typed <= word.size(); ++typed) {
    if (typed > 1) runFor(125);
    shown = false;
    last = SteadyClock::now();
    view.searchField()->setText(word.left(typed));
  }
  waitFor([&] { return shown; }, "the answer");
  QObject::disconnect(connection);
  return msBetween(last, SteadyClock::now());
}

// The workspace's search holds its text and answers from it.
bool textHeld(const DesktopShell& shell) { return shell.recordsSearch() && shell.recordsSearch()->held(); }

int runChild(int argc, char** argv, const QString& root) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  TimedApplication app(argc, argv);
  app.setApplicationName(QStringLiteral("Talvoren"));
  setRootsUnder(root);
  MediaEngine::ensureInitialized(QStringLiteral("null"));

  DesktopShell::Services services = DesktopShell::Services::standard();
  services.workspace.autoBackup = [](std::shared_ptr<AppDatabase>, QString) {};
  CountPainted painted;
  app.installEventFilter(&painted);
  GapMeter gap;

  const auto created = SteadyClock::now();
  CasewickApp window(app, services);
  window.show();
  gap.restart();
  DesktopShell& shell = *window.shell();
  waitFor([&] { return painted.at.has_value(); }, "the Dashboard's numbers");
  put("dashboard_ms", msBetween(created, *painted.at));
  waitFor([&] {
    const auto& backup = shell.controller()->backup();
    return backup && backup->isLocal() && !shell.controller()->busy();
  }, "the workspace");
  put("stall_dashboard_ms", gap.worst());
  runFor(1000);

  // Records, the first time.
  gap.restart();
  const auto opened = SteadyClock::now();
  shell.selectDestination(DesktopShell::Records);
  SessionsView* view = recordsView(shell);
  waitFor([&] { return view->listLoaded(); }, "the list");
  put("records_list_ms", msBetween(opened, SteadyClock::now()));
  put("typed_last_key_ms", typedAnswerOf(*view, kNowhere));
  put("records_answer_ms", msBetween(opened, SteadyClock::now()));
  waitFor([&] { return textHeld(shell); }, "the text held");
  put("records_held_ms", msBetween(opened, SteadyClock::now()));
  runFor(300);
  put("stall_built_ms", gap.worst());
  put("peak_after_records_mb", bench::peakResidentMb());

  // Left for the Dashboard.
  gap.restart();
  shell.selectDestination(DesktopShell::Dashboard);
  runFor(2000);
  put("stall_left_ms", gap.worst());

  // Records again.
  gap.restart();
  const auto again = SteadyClock::now();
  shell.selectDestination(DesktopShell::Records);
  view = recordsView(shell);
  waitFor([&] { return view->listLoaded(); }, "the list");
  answerOf(*view, QStringLiteral("lighthousex"));
  put("records_again_answer_ms", msBetween(again, SteadyClock::now()));
  runFor(1000);
  put("stall_again_ms", gap.worst());

  // A session chosen in Records' list, then played.
  answerOf(*view, QString());
  waitFor([&] { return view->sessions().size() > 1; }, "the whole list");
  runFor(500);
  gap.restart();
  const auto chosen = SteadyClock::now();
  view->select(view->sessions()[1].id);
  waitFor([&] { return view->pane() && !view->pane()->isLoading(); }, "the chosen session's detail");
  put("list_session_ms", msBetween(chosen, SteadyClock::now()));
  runFor(500);
  put("stall_list_session_ms", gap.worst());
  if (RecordingPlayer* player = view->pane()->player()) {
    gap.restart();
    player->toggle();
    runFor(2000);
    put("stall_play_ms", gap.worst());
  }

  // A session opened from a client's chart.
  shell.selectDestination(DesktopShell::CaseNotes);
  ClientsView* clients = nullptr;
  waitFor([&] { return (clients = qobject_cast<ClientsView*>(shell.contentWidget())) != nullptr; }, "Case notes");
  clients->select(kChartClient);
  QListWidget* sections = nullptr;
  waitFor([&] { return (sections = shell.findChild<QListWidget*>(QStringLiteral("chartSections"))) != nullptr; },
           "the chart");
  runFor(500);
  gap.restart();
  for (int row = 0; row < sections->count(); ++row) {
    sections->setCurrentRow(row);
    runFor(150);
  }
  put("stall_sections_ms", gap.worst());
  sections->setCurrentRow(DesktopShell::kChartSessionsSection);
  QPushButton* open = nullptr;
  waitFor([&] { return (open = shell.findChild<QPushButton*>(QStringLiteral("openSession"))) != nullptr; }, "the chart's sessions");
  runFor(1000);
  gap.restart();
  const auto clicked = SteadyClock::now();
  open->click();
  view = recordsView(shell);
  waitFor([&] { return view->pane() && !view->pane()->isLoading(); }, "the session's detail");
  put("chart_session_ms", msBetween(clicked, SteadyClock::now()));
  runFor(500);
  put("stall_chart_ms", gap.worst());
  put("peak_mb", bench::peakResidentMb());
  std::fflush(stdout);

  shell.close();
  waitFor([&] { return !shell.isVisible(); }, "the window to close", 60000);
  return 0;
}

// --- the runs (parent) -----------------------------------------------------------

// A short name for the schema this build makes: files opened by builds that
// add different indexes are kept apart.
QString schemaTag(const QString& scratch) {
  const QString file = scratch + QStringLiteral("/schema.db");
  auto db = AppDatabase::openAt(file, bench::kScalePass);
  QByteArray schema;
  for (const auto& row : db->select(QStringLiteral("SELECT sql FROM sqlite_master ORDER BY name;")))
    schema += sqlText(row.at(0)).toUtf8();
  db->close();
  return QString::fromLatin1(QCryptographicHash::hash(schema, QCryptographicHash::Sha1).toHex().left(10));
}

// The cached workspace as this build leaves it after its first open.
QString openedWorkspace(const QString& cache, const Size& size, const QString& scratch) {
  const QString file = QDir(cache).filePath(
      QStringLiteral("window_%1_%2.db").arg(size.segments).arg(schemaTag(scratch)));
  if (QFileInfo::exists(file)) return file;
  const QString source = bench::cachedScaleWorkspace(cache, size.segments);
  const QString building = file + QStringLiteral(".building");
  QFile::remove(building);
  std::filesystem::copy_file(source.toStdString(), building.toStdString());
  {
    auto db = AppDatabase::openAt(building, bench::kScalePass);
    db->checkpointTruncate();
    db->close();
  }
  QFile::remove(building + QStringLiteral("-wal"));
  QFile::remove(building + QStringLiteral("-shm"));
  if (!QFile::rename(building, file)) throw std::runtime_error("cannot keep the opened workspace");
  return file;
}

struct Run {
  std::map<std::string, double> figures;
  QString load;
};

std::optional<Run> runOnce(const QString& self, const QString& workspace, const QString& root) {
  QDir(root).removeRecursively();
  const QString wsDir = root + QStringLiteral("/support/workspace");
  QDir().mkpath(wsDir);
  QDir().mkpath(root + QStringLiteral("/documents"));
  QDir().mkpath(root + QStringLiteral("/tmp"));
  std::filesystem::copy_file(workspace.toStdString(), (wsDir + QStringLiteral("/local.db")).toStdString());
  // The key is protected for the folders the child uses.
  setRootsUnder(root);
  KeyStore::write(wsDir, bench::kScalePass);
  AppPaths::resetRoots();
  ::sync();

  Run run;
  run.load = bench::loadAverage(1);
  QProcess child;
  child.setProcessEnvironment(bench::childEnvironment(root));
  child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  child.start(self, {QStringLiteral("--child"), root});
  const bool finished = child.waitForFinished(1800000);
  if (!finished) child.kill();
  child.waitForFinished();
  if (!finished || child.exitStatus() != QProcess::NormalExit || child.exitCode() != 0) {
    std::fprintf(stderr, "run failed (exit %d)\n", child.exitCode());
    return std::nullopt;
  }
  for (const QByteArray& line : child.readAllStandardOutput().split('\n')) {
    const QList<QByteArray> parts = line.trimmed().split(' ');
    if (parts.size() == 2) run.figures[parts[0].toStdString()] = parts[1].toDouble();
  }
  QDir(root).removeRecursively();
  return run;
}

int runParent(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const std::optional<talvoren::bench::ScaleArgs> args = talvoren::bench::scaleArgs(argc, argv, "records_window_bench");
  if (!args) return 2;
  const Size* size = &args->size;
  const int runs = args->runs;
  QTemporaryDir scratch(QDir::tempPath() + QStringLiteral("/talvoren_window_bench_XXXXXX"));
  const QByteArray cacheEnv = qgetenv("TALVOREN_BENCH_CACHE");
  const QString cache =
      cacheEnv.isEmpty() ? scratch.filePath(QStringLiteral("cache")) : QString::fromLocal8Bit(cacheEnv);
  QDir().mkpath(cache);
  const QString workspace = openedWorkspace(cache, *size, scratch.path());

  std::vector<Run> done;
  for (int i = 0; i < runs; ++i)
    if (auto run = runOnce(QCoreApplication::applicationFilePath(), workspace, scratch.filePath(QStringLiteral("run"))))
      done.push_back(std::move(*run));
  if (done.empty()) return 1;

  const char* order[] = {"dashboard_ms",          "stall_dashboard_ms",    "records_list_ms",
                         "records_answer_ms",     "typed_last_key_ms",     "records_held_ms",
                         "records_again_answer_ms", "stall_built_ms",      "stall_left_ms",
                         "stall_again_ms",        "list_session_ms",       "stall_list_session_ms",
                         "stall_play_ms",         "stall_sections_ms",     "chart_session_ms",
                         "stall_chart_ms",        "peak_after_records_mb", "peak_mb"};
  for (const char* key : order) {
    std::vector<double> values;
    QString each, loads;
    for (const Run& run : done) {
      const auto it = run.figures.find(key);
      if (it == run.figures.end()) continue;
      values.push_back(it->second);
      each += QStringLiteral(" %1").arg(it->second, 0, 'f', 1);
      loads += u' ' + run.load;
    }
    if (values.empty()) continue;
    std::printf("window %-4s %-24s median %9.1f | runs%s | load%s\n", size->name, key, bench::median(values),
                each.toUtf8().constData(), loads.toUtf8().constData());
  }
  std::fflush(stdout);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 3 && std::string(argv[1]) == "--child") return runChild(argc, argv, QString::fromLocal8Bit(argv[2]));
  // The children inherit it.
  const talvoren::test::PrivateHome home;
  return runParent(argc, argv);
}
