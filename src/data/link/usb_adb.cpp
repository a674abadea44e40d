#include "data/link/usb_adb.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QStringList>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
extern char** environ;
#endif

namespace talvoren {
namespace {

bool isFile(const QString& path) {
  // QFileInfo answers false for anything it cannot look at, which is what a
  // failed test should count as.
  const QFileInfo info(path);
  return info.exists() && info.isFile();
}

QStringList sdkCandidates() {
  QStringList candidates;
#ifdef Q_OS_WIN
  const QString local = qEnvironmentVariable("LOCALAPPDATA");
  if (!local.isEmpty()) candidates << local + QStringLiteral("\\Android\\Sdk\\platform-tools\\adb.exe");
  const QString suffix = QStringLiteral("\\platform-tools\\adb.exe");
#else
  const QString suffix = QStringLiteral("/platform-tools/adb");
#endif
  const QString home = qEnvironmentVariable("ANDROID_HOME");
  const QString root = qEnvironmentVariable("ANDROID_SDK_ROOT");
  if (!home.isEmpty())
    candidates << home + suffix;
  else if (!root.isEmpty())
    candidates << root + suffix;
  return candidates;
}

// "adb" on the program search path, as an absolute path. Only absolute
// entries count: an empty or relative entry would mean the current folder,
// where anyone who can leave a file could plant an "adb".
QString adbOnSearchPath() {
  QStringList folders;
  for (const QString& entry : qEnvironmentVariable("PATH").split(QDir::listSeparator(), Qt::SkipEmptyParts))
    if (QDir::isAbsolutePath(entry)) folders << entry;
  if (folders.isEmpty()) return {};
  const QString found = QStandardPaths::findExecutable(QStringLiteral("adb"), folders);
  return found.isEmpty() ? QString() : QFileInfo(found).absoluteFilePath();
}

#ifdef Q_OS_WIN

// Windows: quoted the way CommandLineToArgvW splits again.
QString quoted(const QString& arg) {
  if (!arg.isEmpty() && !arg.contains(QRegularExpression(QStringLiteral("[\\s\"]")))) return arg;
  QString out = QStringLiteral("\"");
  int slashes = 0;
  for (QChar c : arg) {
    if (c == u'\\') {
      ++slashes;
      continue;
    }
    if (c == u'"') out += QString(slashes * 2 + 1, u'\\');
    else out += QString(slashes, u'\\');
    slashes = 0;
    out += c;
  }
  out += QString(slashes * 2, u'\\') + u'"';
  return out;
}

void runAndWait(const QString& program, const QStringList& args, int waitMs) {
  const std::wstring application = QDir::toNativeSeparators(program).toStdWString();
  QString commandLine = quoted(QDir::toNativeSeparators(program));
  for (const QString& a : args) commandLine += u' ' + quoted(a);
  std::wstring cmd = commandLine.toStdWString();
  STARTUPINFOW si{};
  si.cb = sizeof(si);
  PROCESS_INFORMATION pi{};
  // No console window, and no handles of the program's own passed on.
  if (!CreateProcessW(application.c_str(), cmd.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr,
                      &si, &pi))
    return;
  WaitForSingleObject(pi.hProcess, static_cast<DWORD>(std::max(0, waitMs)));
  // Closing the handles leaves a slow adb running.
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
}

#else

// POSIX: the child is reaped by a thread of its own that outlives the wait,
// so an adb still running after it neither is killed nor stays a zombie.
void runAndWait(const QString& program, const QStringList& args, int waitMs) {
  const QByteArray path = QFile::encodeName(program);
  std::vector<QByteArray> storage;
  storage.push_back(path);
  for (const QString& a : args) storage.push_back(a.toUtf8());
  std::vector<char*> argv;
  for (QByteArray& s : storage) argv.push_back(s.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  if (posix_spawn_file_actions_init(&actions) != 0) return;
  // Its output is not looked at; it must not land in the program's own.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, path.constData(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return;

  auto ended = std::make_shared<std::promise<void>>();
  std::future<void> endedFuture = ended->get_future();
  std::thread([pid, ended] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    ended->set_value();
  }).detach();
  endedFuture.wait_for(std::chrono::milliseconds(std::max(0, waitMs)));
}

#endif

}  // namespace

QString AdbBridge::adbPath() {
  for (const QString& candidate : sdkCandidates())
    if (isFile(candidate)) return QFileInfo(candidate).absoluteFilePath();
  return adbOnSearchPath();
}

void AdbBridge::ensureForward(int waitMs) { ensureForwardWith(adbPath(), waitMs); }

void AdbBridge::ensureForwardWith(const QString& adbPath, int waitMs) {
  if (adbPath.isEmpty()) return;
  try {
    runAndWait(adbPath, {QStringLiteral("forward"), QStringLiteral("tcp:8723"), QStringLiteral("tcp:8723")}, waitMs);
  } catch (...) {
    // Best effort: without the forward, discovery still tries every host.
  }
}

}  // namespace talvoren
