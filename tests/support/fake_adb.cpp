/*
 * Builds a throwaway adb for tests: a shell script in a temporary folder that appends each call's
 * arguments as one line to adb.log. The constructor makes the folders, writes the script, then
 * sets four environment variables through ScopedEnv objects kept in a vector, PATH last. The
 * destructor pops them, so each one restores the value it saved. calls() reads the log back, and
 * started() looks for the marker file a slow script writes before it sleeps.
 */
#include "support/fake_adb.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <memory>
#include <stdexcept>

namespace talvoren::test {
namespace {

// With tag "sdk" and arguments "devices -l", the script appends "sdk devices -l"; an empty tag
// adds no prefix. The marker goes to its own file, named after the log and written before the
// sleep, so a call shows as started before it is recorded.
QByteArray scriptText(const QString& log, const QString& tag, int sleepSeconds) {
  QByteArray s = "#!/bin/sh\n";
  if (sleepSeconds > 0) {
    s += "echo started >> '" + QFile::encodeName(log) + ".started'\n";
    s += "sleep " + QByteArray::number(sleepSeconds) + "\n";
  }
  const QByteArray prefix = tag.isEmpty() ? QByteArray() : tag.toUtf8() + ' ';
  s += "echo \"" + prefix + "$*\" >> '" + QFile::encodeName(log) + "'\n";
  return s;
}

// Creates the parent folders and throws on a failed open or a short write. Only the owner gets
// execute permission, which the shell needs to run the script.
void writeExecutable(const QString& path, const QByteArray& text) {
  QDir().mkpath(QFileInfo(path).absolutePath());
  QFile f(path);
  if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(text) != text.size())
    throw std::runtime_error("fake adb: cannot write " + path.toStdString());
  f.close();
  f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

QStringList linesOf(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return {};
  // A missing log means no call has run yet; skipping empty parts drops the piece after the
  // trailing newline.
  return QString::fromUtf8(f.readAll()).split(u'\n', Qt::SkipEmptyParts);
}

}  // namespace

ScopedEnv::ScopedEnv(const char* name, std::optional<QString> value) : name_(name) {
  // The old value is saved only when the variable is set, so the destructor can tell an unset
  // variable from an empty one.
  if (qEnvironmentVariableIsSet(name)) saved_ = qgetenv(name);
  if (value)
    qputenv(name, value->toLocal8Bit());
  else
    qunsetenv(name);
}

ScopedEnv::~ScopedEnv() {
  if (saved_)
    qputenv(name_.constData(), *saved_);
  else
    qunsetenv(name_.constData());
}

FakeAdb::FakeAdb(int sleepSeconds) {
  if (!root_.isValid()) throw std::runtime_error("fake adb: no temporary folder");
  for (const QString& folder : {binFolder(), localAppData(), androidHome(), androidSdkRoot()}) QDir().mkpath(folder);
  writeExecutable(path(), scriptText(root_.filePath(QStringLiteral("adb.log")), {}, sleepSeconds));
  env_.push_back(std::make_unique<ScopedEnv>("LOCALAPPDATA", localAppData()));
  env_.push_back(std::make_unique<ScopedEnv>("ANDROID_HOME", androidHome()));
  env_.push_back(std::make_unique<ScopedEnv>("ANDROID_SDK_ROOT", androidSdkRoot()));
  // binFolder goes before the inherited PATH, so this script is found before any other adb.
  env_.push_back(std::make_unique<ScopedEnv>(
      "PATH", binFolder() + QDir::listSeparator() + qEnvironmentVariable("PATH")));
}

FakeAdb::~FakeAdb() {
  // PATH first, in the reverse order of setting.
  while (!env_.empty()) env_.pop_back();
}

QString FakeAdb::path() const { return binFolder() + QStringLiteral("/adb"); }
QString FakeAdb::binFolder() const { return root_.filePath(QStringLiteral("bin")); }
QString FakeAdb::localAppData() const { return root_.filePath(QStringLiteral("localappdata")); }
QString FakeAdb::androidHome() const { return root_.filePath(QStringLiteral("android-home")); }
QString FakeAdb::androidSdkRoot() const { return root_.filePath(QStringLiteral("android-sdk-root")); }

QStringList FakeAdb::calls() const { return linesOf(root_.filePath(QStringLiteral("adb.log"))); }

bool FakeAdb::started() const { return QFileInfo::exists(root_.filePath(QStringLiteral("adb.log.started"))); }

// Extra scripts never sleep and write to the same log as the main one.
void FakeAdb::writeScriptAt(const QString& path, const QString& tag) const {
  writeExecutable(path, scriptText(root_.filePath(QStringLiteral("adb.log")), tag, 0));
}

}  // namespace talvoren::test
