// Start-up and responsiveness figures of the main window, on the offscreen
// platform. A plain program (not Google Benchmark): each measured start is a
// fresh process, so the figures include everything from the top of main.
//
// Run without arguments it builds two workspaces in a temporary folder
// (50 MB and 500 MB), starts itself as a child once per run, and prints the
// minimum, median and maximum of each figure:
//   startup (50 MB): from the top of main to the first paint event of the
//     window, to the end of that first frame, and to the workspace shown
//     (`workspaceChanged` with `backup()` set);
//   stall (500 MB): the longest gap between the ticks of a 5 ms timer on the
//     UI thread, less 5 ms, before the first frame, while the window opens
//     the workspace, and while the daily automatic backup that the window
//     starts on a worker writes its file;
//   exit (500 MB): how long closing the window blocks the UI thread when the
//     close comes while the automatic backup is copying the database.
// The temporary folder is removed at the end.
//
//   shell_startup_bench [--runs N]

#include <unistd.h>

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdlib>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "data/prefs/display_settings.h"
#include "data/prefs/name_reveal.h"
#include "data/prefs/speaker_anonym.h"
#include "data/workspace/auto_backup.h"
#include "data/workspace/local_workspace.h"
#include "db/async.h"
#include "db/database.h"
#include "platform/app_paths.h"
#include "platform/media_engine.h"
#include "screens/shell/casewick_app.h"
#include "screens/shell/desktop_shell.h"
#include "support/bench_data.h"
#include "support/measure.h"
#include "support/private_home.h"

using namespace talvoren;

namespace {

namespace fs = std::filesystem;
using SteadyClock = std::chrono::steady_clock;

SteadyClock::time_point gMainStart;

double msSince(SteadyClock::time_point from, SteadyClock::time_point to = SteadyClock::now()) {
  return std::chrono::duration<double, std::milli>(to - from).count();
}
double sinceMain(SteadyClock::time_point at = SteadyClock::now()) { return msSince(gMainStart, at); }

void setRootsUnder(const QString& root) {
  AppPaths::setRoots(root + QStringLiteral("/support"), root + QStringLiteral("/documents"), root + QStringLiteral("/tmp"),
                     root + QStringLiteral("/config"));
}

// --- building the workspaces (parent) -----------------------------------------



void buildWorkspace(const QString& root, qint64 megabytes, qint64 summaryKb) {
  const auto started = SteadyClock::now();
  setRootsUnder(root);
  QDir().mkpath(root + QStringLiteral("/tmp"));
  QDir().mkpath(root + QStringLiteral("/documents"));
  ImportedBackup opened = openLocalWorkspace();
  bench::fillWorkspace(*opened.db, opened.dir, megabytes, summaryKb);
  opened.db->checkpointTruncate();
  opened.db->close();
  AppPaths::resetRoots();
  std::fprintf(stderr, "built %lld MB workspace (%.1f MB) in %.1f s\n", static_cast<long long>(megabytes),
               QFileInfo(opened.dir + QStringLiteral("/local.db")).size() / 1048576.0, msSince(started) / 1000);
}

// Every run starts from the same files: no snapshots, no automatic backup yet.
void resetBetweenRuns(const QString& root) {
  fs::remove_all((root + QStringLiteral("/support/workspace/backups")).toStdString());
  fs::remove_all((root + QStringLiteral("/documents/Talvoren Backups")).toStdString());
  fs::remove((root + QStringLiteral("/support/workspace/recovery.log")).toStdString());
  ::sync();
}

// --- one measured start (child) -----------------------------------------------

// Sees the first paint event of the window or any of its children.
class PaintWatch : public QObject {
 public:
  QWidget* shell = nullptr;
  std::optional<SteadyClock::time_point> firstPaint;
  std::optional<SteadyClock::time_point> frameDone;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (!firstPaint && shell && event->type() == QEvent::Paint) {
      auto* w = qobject_cast<QWidget*>(watched);
      if (w && (w == shell || shell->isAncestorOf(w))) {
        firstPaint = SteadyClock::now();
        // Runs once the rest of this frame is painted and flushed.
        QTimer::singleShot(0, this, [this] { frameDone = SteadyClock::now(); });
      }
    }
    return QObject::eventFilter(watched, event);
  }
};

// The largest gap between ticks of a 5 ms timer, kept per phase.
class StallMeter : public QObject {
 public:
  enum Phase { BeforeFirstFrame = 0, Opening = 1, BackingUp = 2, After = 3 };
  explicit StallMeter(QObject* parent) : QObject(parent) {
    timer_.setTimerType(Qt::PreciseTimer);
    timer_.setInterval(5);
    connect(&timer_, &QTimer::timeout, this, [this] { tick(); });
  }
  void start() {
    last_ = SteadyClock::now();
    timer_.start();
  }
  void setPhase(Phase p) {
    measure();  // the gap up to here belongs to the phase that ends
    phase_ = p;
  }
  double worst(Phase p) const { return worst_[p]; }
  double worstAt(Phase p) const { return worstAt_[p]; }
  int ticks(Phase p) const { return ticks_[p]; }
  int over(Phase p) const { return over100_[p]; }
  std::function<void()> onTick;

 private:
  void tick() {
    measure();
    if (onTick) onTick();
  }
  void measure() {
    const auto now = SteadyClock::now();
    const double stall = msSince(last_, now) - 5.0;
    last_ = now;
    ++ticks_[phase_];
    if (stall > worst_[phase_]) {
      worst_[phase_] = stall;
      worstAt_[phase_] = sinceMain(now);
    }
    if (stall > 100) ++over100_[phase_];
  }
  QTimer timer_;
  SteadyClock::time_point last_;
  Phase phase_ = BeforeFirstFrame;
  double worst_[4] = {0, 0, 0, 0};
  double worstAt_[4] = {0, 0, 0, 0};
  int ticks_[4] = {0, 0, 0, 0};
  int over100_[4] = {0, 0, 0, 0};
};

struct BackupProbe {
  std::atomic<int> calls{0};
  std::atomic<bool> started{false};
  std::atomic<bool> done{false};
  std::atomic<double> startedAt{0};
  std::atomic<double> doneAt{0};
};
BackupProbe gBackup;

// The automatic backup's copy of the database has begun in the temporary folder.
bool stagingCopyStarted() {
  const QDir tmp(AppPaths::temporary());
  for (const QString& name : tmp.entryList({QStringLiteral("talvoren_auto_*")}, QDir::Dirs | QDir::NoDotAndDotDot))
    if (QFileInfo::exists(tmp.filePath(name + QStringLiteral("/local.db")))) return true;
  return false;
}

void put(const char* key, double value) { std::printf("%s %.3f\n", key, value); }

int runChild(int argc, char** argv, const QString& mode, const QString& root) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  app.setApplicationName(QStringLiteral("Talvoren"));
  setRootsUnder(root);
  const double qappMs = sinceMain();

  try {
    MediaEngine::ensureInitialized(qEnvironmentVariable("TALVOREN_AUDIO_OUTPUT", QStringLiteral("null")));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  const double mediaMs = sinceMain();
  NameReveal::instance();
  SpeakerAnonym::instance();
  DisplaySettings::instance();
  runDetached([] { NameReveal::instance().load(); });
  runDetached([] { SpeakerAnonym::instance().load(); });
  runDetached([] { DisplaySettings::instance().load(); });

  const bool stallRun = mode != QStringLiteral("startup");
  DesktopShell::Services services = DesktopShell::Services::standard();
  if (stallRun) {
    services.workspace.maintenanceIntervalMs = 1000;
    // The shell's own automatic backup, timed: its first call does the work.
    services.workspace.autoBackup = [](std::shared_ptr<AppDatabase> db, QString dir) {
      if (gBackup.calls.fetch_add(1) != 0) {
        AutoBackup::runIfDue(std::move(db), dir);
        return;
      }
      gBackup.startedAt = sinceMain();
      gBackup.started = true;
      AutoBackup::runIfDue(std::move(db), dir);
      gBackup.doneAt = sinceMain();
      gBackup.done = true;
    };
  }

  auto* meter = new StallMeter(&app);
  if (stallRun) meter->start();

  CasewickApp root_(app, services);
  DesktopShell* shell = root_.shell();
  PaintWatch paints;
  paints.shell = shell;
  app.installEventFilter(&paints);
  const double createdMs = sinceMain();

  std::optional<double> shownMs;
  QObject::connect(shell, &DesktopShell::workspaceChanged, shell, [&] {
    if (shownMs || !shell->controller()->backup()) return;
    shownMs = sinceMain();
    if (stallRun) meter->setPhase(StallMeter::BackingUp);
    if (mode == QStringLiteral("startup")) QTimer::singleShot(0, &app, [&app] { app.quit(); });
  });

  bool frameNoted = false;
  std::optional<double> closeMs;
  bool backupDoneAtClose = false;
  meter->onTick = [&] {
    if (!frameNoted && paints.frameDone && !shownMs) {
      frameNoted = true;
      meter->setPhase(StallMeter::Opening);
    }
    if (mode == QStringLiteral("stall") && gBackup.done && shownMs) {
      meter->setPhase(StallMeter::After);
      meter->onTick = nullptr;
      QTimer::singleShot(0, &app, [&app] { app.quit(); });
    }
    if (mode == QStringLiteral("exit") && gBackup.started && !closeMs && stagingCopyStarted()) {
      // Closing the window while the backup copies the database.
      const auto before = SteadyClock::now();
      shell->close();
      closeMs = msSince(before);
      backupDoneAtClose = gBackup.done;
      meter->onTick = nullptr;
      QTimer::singleShot(0, &app, [&app] { app.quit(); });
    }
  };
  // Nothing here should take this long; a stuck run ends rather than hangs.
  QTimer::singleShot(240000, &app, [&app] {
    std::fprintf(stderr, "run timed out\n");
    app.exit(2);
  });

  const double showCallMs = sinceMain();
  root_.show();
  const int rc = app.exec();

  put("qapplication_ms", qappMs);
  put("media_engine_ms", mediaMs);
  put("shell_created_ms", createdMs);
  put("show_called_ms", showCallMs);
  if (paints.firstPaint) put("first_paint_event_ms", sinceMain(*paints.firstPaint));
  if (paints.frameDone) put("first_frame_done_ms", sinceMain(*paints.frameDone));
  if (shownMs) put("workspace_shown_ms", *shownMs);
  if (stallRun) {
    put("stall_before_first_frame_ms", meter->worst(StallMeter::BeforeFirstFrame));
    put("stall_opening_ms", meter->worst(StallMeter::Opening));
    put("stall_opening_at_ms", meter->worstAt(StallMeter::Opening));
    put("ticks_opening", meter->ticks(StallMeter::Opening));
    put("stall_backup_ms", meter->worst(StallMeter::BackingUp));
    put("stall_backup_at_ms", meter->worstAt(StallMeter::BackingUp));
    put("ticks_backup", meter->ticks(StallMeter::BackingUp));
    put("stalls_over_100ms", meter->over(StallMeter::Opening) + meter->over(StallMeter::BackingUp));
    if (shownMs && paints.frameDone) put("open_duration_ms", *shownMs - sinceMain(*paints.frameDone));
    if (gBackup.done) put("backup_started_ms", gBackup.startedAt);
    if (gBackup.done) put("backup_duration_ms", gBackup.doneAt - gBackup.startedAt);
  }
  if (closeMs) {
    put("close_blocked_ms", *closeMs);
    put("backup_done_before_close", backupDoneAtClose ? 1 : 0);
  }
  std::fflush(stdout);
  return rc;
}

// --- the runs (parent) ----------------------------------------------------------

using Figures = std::map<std::string, std::vector<double>>;

bool runOnce(const QString& self, const QString& mode, const QString& root, Figures& out) {
  resetBetweenRuns(root);
  QProcess child;
  child.setProcessChannelMode(QProcess::SeparateChannels);
  // The toolkit's runtime folder inside the temporary folder too.
  child.setProcessEnvironment(bench::childEnvironment(root));
  child.start(self, {QStringLiteral("--child"), mode, root});
  if (!child.waitForFinished(300000)) {
    child.kill();
    child.waitForFinished();
    std::fprintf(stderr, "%s run did not finish\n", qPrintable(mode));
    return false;
  }
  const QByteArray err = child.readAllStandardError();
  if (!err.trimmed().isEmpty()) std::fprintf(stderr, "[%s] %s\n", qPrintable(mode), err.trimmed().constData());
  if (child.exitStatus() != QProcess::NormalExit || child.exitCode() != 0) {
    std::fprintf(stderr, "%s run failed (exit %d)\n", qPrintable(mode), child.exitCode());
    return false;
  }
  for (const QByteArray& line : child.readAllStandardOutput().split('\n')) {
    const QList<QByteArray> parts = line.trimmed().split(' ');
    if (parts.size() == 2) out[parts[0].toStdString()].push_back(parts[1].toDouble());
  }
  return true;
}

void report(const char* title, const Figures& figures) {
  double load[3] = {0, 0, 0};
  ::getloadavg(load, 3);
  std::printf("\n%s  (load average now %.2f %.2f %.2f)\n", title, load[0], load[1], load[2]);
  std::printf("  %-30s %10s %10s %10s  %s\n", "figure", "min", "median", "max", "runs");
  for (const auto& [key, values] : figures) {
    std::vector<double> v = values;
    std::sort(v.begin(), v.end());
    const double median = v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
    std::printf("  %-30s %10.1f %10.1f %10.1f  %zu\n", key.c_str(), v.front(), median, v.back(), v.size());
  }
  std::fflush(stdout);
}

int runParent(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  int runs = 5;
  const QStringList args = app.arguments();
  if (const qsizetype i = args.indexOf(QStringLiteral("--runs")); i >= 0 && i + 1 < args.size())
    runs = std::max(1, args[i + 1].toInt());
  const QString self = QCoreApplication::applicationFilePath();

  QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/talvoren_bench_XXXXXX"));
  if (!dir.isValid()) return 1;
  const QString small = dir.filePath(QStringLiteral("ws50"));
  const QString large = dir.filePath(QStringLiteral("ws500"));
  buildWorkspace(small, 50, 1);
  buildWorkspace(large, 500, 1024);
  std::printf("nproc %ld\n", ::sysconf(_SC_NPROCESSORS_ONLN));

  Figures startup, stall, exit;
  int failed = 0;
  for (int i = 0; i < runs; ++i) failed += !runOnce(self, QStringLiteral("startup"), small, startup);
  report("startup, 50 MB workspace (ms since the top of main)", startup);
  for (int i = 0; i < std::min(runs, 3); ++i) failed += !runOnce(self, QStringLiteral("stall"), large, stall);
  report("UI-thread stalls, 500 MB workspace (ms; *_at_ms: when, since the top of main)", stall);
  for (int i = 0; i < 2; ++i) failed += !runOnce(self, QStringLiteral("exit"), large, exit);
  report("closing the window during the automatic backup, 500 MB workspace (ms)", exit);
  return failed == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  gMainStart = SteadyClock::now();
  if (argc >= 4 && std::string(argv[1]) == "--child")
    return runChild(argc, argv, QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]));
  // The children inherit it.
  const talvoren::test::PrivateHome home;
  return runParent(argc, argv);
}
