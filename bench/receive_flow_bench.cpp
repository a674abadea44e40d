// The window while it receives the phone's whole backup over USB and merges
// it: the real window (offscreen) on a real local workspace, "Receive from
// phone", "USB", the fake phone on 127.0.0.1 serving the backup of the merge
// benchmark (200 sessions of 1,000 lines and 20 chunks of 320,000 bytes;
// TALVOREN_MERGE_BENCH_SESSIONS scales it down), the real download, the two
// snapshots and the merge. A plain program: a 5 ms timer on the window's
// event loop measures the longest time the loop is kept from running, from
// the press until the merge's result shows, and how often it exceeds a 16 ms
// frame and 100 ms.
//
//   receive_flow_bench [--runs N]   (N receptions, default 2: the first
//                                    merges everything, the next keep all)

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>

#include "platform/app_paths.h"
#include "screens/link/receive_flow.h"
#include "screens/shell/desktop_shell.h"
#include "screens/shell/workspace_controller.h"
#include "support/fake_phone.h"
#include "support/measure.h"
#include "support/phone_backup_data.h"
#include "support/private_home.h"
#include "texts/app_strings.h"
#include "theme/theme.h"
#include "widgets/scrim_dialog.h"
#include "widgets/snack_bar.h"

using namespace talvoren;
using talvoren::bench::runUntil;

namespace {

using SteadyClock = std::chrono::steady_clock;

double msSince(SteadyClock::time_point from) {
  return std::chrono::duration<double, std::milli>(SteadyClock::now() - from).count();
}

ScrimDialog* openDialog(QWidget* window, const QString& name) {
  for (ScrimDialog* d : ScrimDialog::openDialogs(window))
    if (d->objectName() == name && !d->isFinished()) return d;
  return nullptr;
}

// The gaps between the ticks of a 5 ms timer.
struct Gaps {
  double longest = 0;
  int overFrame = 0;
  int over100 = 0;
  SteadyClock::time_point start = SteadyClock::now();
  SteadyClock::time_point last = start;
  // What was on screen when a gap over 50 ms ended, for finding its cause.
  std::function<QString()> onScreen;

  void tick() {
    const double gap = msSince(last);
    longest = std::max(longest, gap);
    if (gap > 16) ++overFrame;
    if (gap > 100) ++over100;
    if (gap > 50 && onScreen)
      std::fprintf(stderr, "  %.0f ms at %.1f s: %s\n", gap, msSince(start) / 1000, qPrintable(onScreen()));
    last = SteadyClock::now();
  }
};

}  // namespace

int main(int argc, char** argv) {
  const talvoren::test::PrivateHome home;
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  int runs = 2;
  for (int i = 1; i + 1 < argc; ++i)
    if (std::strcmp(argv[i], "--runs") == 0) runs = std::max(1, std::atoi(argv[i + 1]));

  QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/talvoren_flow_bench_XXXXXX"));
  AppPaths::setRoots(dir.filePath(QStringLiteral("support")), dir.filePath(QStringLiteral("documents")),
                     dir.filePath(QStringLiteral("tmp")), dir.filePath(QStringLiteral("config")));
  QDir().mkpath(dir.filePath(QStringLiteral("tmp")));
  S::setKo(false);
  AppTheme::instance().install(app);
  AppTheme::instance().apply(app, Brightness::light, 1.0);

  const int sessions = bench::mergeBenchSessions();
  const auto built = SteadyClock::now();
  test::FakePhone phone;
  phone.backupZip = bench::writeMergeBenchBackup(dir.filePath(QStringLiteral("phone")),
                                                 dir.filePath(QStringLiteral("backup.zip")), sessions);
  std::fprintf(stderr, "built the backup: %d sessions, %.1f MB in %.1f s\n", sessions,
               QFileInfo(phone.backupZip).size() / 1048576.0, msSince(built) / 1000);

  PhoneLinkOptions options;
  options.usb = test::fakePhoneOptions(test::FakePhone::endpoints({&phone}), dir.filePath(QStringLiteral("received")));
  options.usb.limits.stallMs = 60000;
  DesktopShell::Services services = DesktopShell::Services::standard();
  services.workspace.autoBackup = {};
  services.phone = ReceiveFlowServices::standard(options);
  DesktopShell shell(services);
  shell.show();
  if (!runUntil([&] { return shell.controller()->backup() && !shell.controller()->busy(); }, 60000)) {
    std::fprintf(stderr, "the local workspace did not open\n");
    return 1;
  }

  for (int run = 0; run < runs; ++run) {
    const QString expected = run == 0 ? S::mergeResult(sessions, 0) : S::mergeResult(0, sessions);
    SnackBarHost* snacks = SnackBarHost::of(&shell);
    Gaps gaps;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&gaps] { gaps.tick(); });
    ticker.start(5);
    const auto started = SteadyClock::now();
    gaps.start = gaps.last = started;
    gaps.onScreen = [&shell] {
      QStringList names;
      for (ScrimDialog* d : ScrimDialog::openDialogs(&shell))
        if (!d->isFinished()) names << d->objectName();
      return names.join(u',') + QStringLiteral(" | view %1").arg(shell.index());
    };
    shell.findChild<QPushButton*>(QStringLiteral("receive"))->click();
    if (!runUntil([&] { return openDialog(&shell, QStringLiteral("receiveChoiceDialog")); }, 10000)) return 1;
    openDialog(&shell, QStringLiteral("receiveChoiceDialog"))->findChild<QPushButton*>(QStringLiteral("chooseUsb"))->click();
    if (!runUntil([&] { return snacks->currentText() == expected; }, 30 * 60 * 1000)) {
      std::fprintf(stderr, "no merge result; the snack bar reads \"%s\"\n", qPrintable(snacks->currentText()));
      return 1;
    }
    const double total = msSince(started);
    ticker.stop();
    std::printf("reception %d (%s): total %.1f s, longest stall %.1f ms, stalls over 16 ms %d, over 100 ms %d\n",
                run + 1, run == 0 ? "all new" : "all kept", total / 1000, gaps.longest, gaps.overFrame,
                gaps.over100);
    std::fflush(stdout);
    runUntil([&] { return shell.phoneFlows()->runningFlows() == 0 && !shell.controller()->busy(); }, 60000);
  }

  shell.close();
  runUntil([&] { return !shell.isVisible(); }, 30000);
  phone.release();
  return 0;
}
