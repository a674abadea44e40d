#pragma once

// A stand-in for the Android Debug Bridge: a script named "adb" in a folder
// put first on the program search path, which records every call's
// arguments (one call per line, arguments separated by spaces) and can be
// made slow. While it lives, LOCALAPPDATA, ANDROID_HOME and ANDROID_SDK_ROOT
// point at empty temporary folders, so no real SDK's adb is ever found; the
// destructor puts the environment back.
//
//   FakeAdb adb;
//   AdbBridge::ensureForward();
//   EXPECT_EQ(adb.calls(), QStringList{"forward tcp:8723 tcp:8723"});

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <optional>
#include <vector>

namespace talvoren::test {

// Sets (or, with none, unsets) one environment variable for its lifetime.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, std::optional<QString> value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  QByteArray name_;
  std::optional<QByteArray> saved_;
};

class FakeAdb {
 public:
  // `sleepSeconds` > 0: the script logs "started", sleeps that long, then
  // records its arguments (a hanging adb).
  explicit FakeAdb(int sleepSeconds = 0);
  ~FakeAdb();

  // The script's absolute path (what AdbBridge::adbPath() must find).
  QString path() const;
  // The folder put first on PATH.
  QString binFolder() const;
  // The empty folders the SDK variables point at.
  QString localAppData() const;
  QString androidHome() const;
  QString androidSdkRoot() const;

  // The recorded calls, one text per finished call.
  QStringList calls() const;
  // True once a call has started (before its sleep).
  bool started() const;

  // Writes another fake "adb" (recording into the same log, with `tag` before
  // its arguments) at `path`, making the folders above it.
  void writeScriptAt(const QString& path, const QString& tag) const;

 private:
  QTemporaryDir root_;
  std::vector<std::unique_ptr<ScopedEnv>> env_;
};

}  // namespace talvoren::test
