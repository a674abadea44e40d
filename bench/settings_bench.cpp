// Back up now and a restore from that backup, both through the settings
// view of the real window (offscreen), on a local workspace with a 50 MB
// database and 1 GB of recordings (1,024 chunk files of 1 MB):
//   - each time from the press (Back up now) or the confirmation (restore)
//     until the outcome's snack bar, as a ratio to a plain, synced copy of
//     the same files made in the same run;
//   - the longest stall of the user-interface thread meanwhile, read from a
//     5 ms timer's gaps.
// The data is made once in a temporary folder, removed at exit; every folder
// the window uses is pointed there.

#include <QApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <random>

#include <fcntl.h>
#include <unistd.h>

#include "data/workspace/local_workspace.h"
#include "platform/app_paths.h"
#include "screens/settings/settings_view.h"
#include "screens/shell/desktop_shell.h"
#include "screens/shell/workspace_controller.h"
#include "support/bench_data.h"
#include "support/measure.h"
#include "support/private_home.h"
#include "texts/app_strings.h"
#include "theme/theme.h"
#include "widgets/scrim_dialog.h"
#include "widgets/snack_bar.h"

using namespace talvoren;

namespace {

constexpr qint64 kMB = 1 << 20;
constexpr int kChunkFiles = 1024;

// Incompressible bytes, like encrypted audio.
QByteArray noise(qint64 bytes, std::mt19937_64& rng) {
  QByteArray out(bytes, Qt::Uninitialized);
  auto* words = reinterpret_cast<quint64*>(out.data());
  for (qint64 i = 0; i < bytes / 8; ++i) words[i] = rng();
  return out;
}

void fsyncPath(const QString& path) {
  const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
}

// The plain copy: the database and every recording, copied and synced.
double plainCopyMs(const QString& workspace, const QStringList& files, const QString& toRoot) {
  QDir(toRoot).removeRecursively();
  const double ms = bench::timeMs([&] {
    for (const QString& rel : files) {
      const QString to = QDir(toRoot).filePath(rel);
      QDir().mkpath(QFileInfo(to).absolutePath());
      std::filesystem::copy_file(QDir(workspace).filePath(rel).toStdString(), to.toStdString(),
                                 std::filesystem::copy_options::overwrite_existing);
      fsyncPath(to);
    }
  });
  QDir(toRoot).removeRecursively();
  return ms;
}


}  // namespace

int main(int argc, char** argv) {
  const talvoren::test::PrivateHome home;
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  QTemporaryDir root(QDir::tempPath() + "/talvoren_settings_bench_XXXXXX");
  const QString r = root.path();
  AppPaths::setRoots(r + "/support", r + "/documents", r + "/tmp", r + "/config");
  QDir().mkpath(r + "/tmp");
  S::setKo(false);
  AppTheme::instance().install(app);

  // The workspace, made once: a 50 MB database and 1 GB of chunk files.
  const QString workspace = localWorkspaceDir();
  {
    ImportedBackup local = openLocalWorkspace();
    bench::fillWorkspace(*local.db, workspace, 50, 64);
    local.db->checkpointTruncate();
    local.db->close();
  }
  std::mt19937_64 rng(11);
  for (int i = 0; i < kChunkFiles; ++i) {
    const QString path = QStringLiteral("%1/recordings/s_%2/chunk_%3.enc").arg(workspace).arg(i % 16).arg(i / 16);
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(noise(kMB, rng)) != kMB) return 1;
  }
  QStringList files{QStringLiteral("local.db")};
  qint64 bytes = QFileInfo(workspace + "/local.db").size();
  QDirIterator it(workspace + "/recordings", QDir::Files, QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QString path = it.next();
    files << QDir(workspace).relativeFilePath(path);
    bytes += QFileInfo(path).size();
  }

  const QString backupPath = r + "/out/backup.zip";
  QDir().mkpath(r + "/out");
  DesktopShell::Services services = DesktopShell::Services::standard();
  services.desktop.pickSaveLocation = [&](QWidget*, const QString&, const QString&, const QString&) {
    return std::optional<QString>(backupPath);
  };
  services.desktop.pickOpenFile = [&](QWidget*, const QString&, const QString&) {
    return std::optional<QString>(backupPath);
  };
  DesktopShell shell(services);
  shell.show();
  auto idleLocal = [&] {
    const auto& b = shell.controller()->backup();
    return b && b->isLocal() && !shell.controller()->busy();
  };
  if (!bench::runUntil(idleLocal, 120000)) return 2;
  auto snack = [&] { return SnackBarHost::of(&shell)->currentText(); };
  auto view = [&] {
    shell.selectDestination(DesktopShell::Settings);
    return qobject_cast<SettingsView*>(shell.contentWidget());
  };

  bench::StallMeter stalls;
  QElapsedTimer clock;

  // Back up now.
  SettingsView* settings = view();
  stalls.start();
  clock.start();
  settings->findChild<QPushButton*>(QStringLiteral("backupNow"))->click();
  if (!bench::runUntil([&] { return snack().startsWith(S::backupDone()); }, 600000)) return 3;
  const double backupMs = static_cast<double>(clock.nsecsElapsed()) / 1e6;
  const double backupStall = stalls.stop();
  SnackBarHost::of(&shell)->dismissCurrent();
  const double copyBeforeBackup = plainCopyMs(workspace, files, r + "/plain");

  // A restore of that backup, through the close and the reopen.
  settings = view();
  settings->findChild<QPushButton*>(QStringLiteral("restoreFromFile"))->click();
  if (!bench::runUntil([&] { return ScrimDialog::topmost(&shell) != nullptr; }, 10000)) return 4;
  ScrimDialog* confirm = ScrimDialog::topmost(&shell);
  QPushButton* restore = nullptr;
  for (QPushButton* b : confirm->actions())
    if (b->text() == S::restore()) restore = b;
  if (!restore) return 5;
  stalls.start();
  clock.restart();
  restore->click();
  if (!bench::runUntil([&] { return snack() == S::restoreDone(); }, 600000)) return 6;
  const double restoreMs = static_cast<double>(clock.nsecsElapsed()) / 1e6;
  const double restoreStall = stalls.stop();
  const double copyAfterRestore = plainCopyMs(workspace, files, r + "/plain");
  const double copyMs = std::min(copyBeforeBackup, copyAfterRestore);

  std::printf("workspace: %.0f MB (database %.1f MB, %d chunk files)\n", static_cast<double>(bytes) / kMB,
              static_cast<double>(QFileInfo(workspace + "/local.db").size()) / kMB, kChunkFiles);
  std::printf("plain copy of the same files: %.0f ms\n", copyMs);
  std::printf("Back up now (press to snack bar): %.0f ms, ratio to copy %.2f, longest UI stall %.1f ms\n", backupMs,
              backupMs / copyMs, backupStall);
  std::printf("restore (confirmation to snack bar, close and reopen included): %.0f ms, ratio to copy %.2f, "
              "longest UI stall %.1f ms\n",
              restoreMs, restoreMs / copyMs, restoreStall);

  shell.close();
  bench::runUntil([&] { return !shell.isVisible(); }, 30000);
  AppPaths::resetRoots();
  return 0;
}
