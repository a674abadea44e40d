#pragma once

// Locating the Android Debug Bridge and asking it to forward the phone app's
// port to the PC's loopback address. Everything here is best effort: a
// missing, failing or hanging "adb" only means the forward is not there, and
// discovery still tries every host.

#include <QString>

namespace talvoren {

class AdbBridge {
 public:
  static constexpr int kDefaultWaitMs = 4000;

  // The "adb" to start, as an absolute path, or an empty text when there is
  // none. Windows: "%LOCALAPPDATA%\Android\Sdk\platform-tools\adb.exe", then
  // "%ANDROID_HOME%\platform-tools\adb.exe" (else the same under
  // %ANDROID_SDK_ROOT%). Elsewhere: "$ANDROID_HOME/platform-tools/adb" (else
  // under $ANDROID_SDK_ROOT). The first that exists as a file counts;
  // otherwise "adb" is looked up in the absolute folders of the program
  // search path (never the current folder or a relative entry).
  static QString adbPath();

  // Starts the located "adb" with "forward", "tcp:8723", "tcp:8723" and
  // waits for it at most `waitMs`. Its exit code and output are not looked
  // at; a program that outlives the wait keeps running and is reaped when it
  // ends. Never fails.
  static void ensureForward(int waitMs = kDefaultWaitMs);
  // The same with a given program; an empty text does nothing.
  static void ensureForwardWith(const QString& adbPath, int waitMs = kDefaultWaitMs);
};

}  // namespace talvoren
