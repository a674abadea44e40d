// Where "adb" is looked for, and how the forward is asked for. A fake "adb"
// first on the search path records its arguments; the SDK variables point at
// temporary folders, so the real adb never runs.

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>

#include "data/link/usb_adb.h"
#include "data/link/usb_link.h"
#include "support/event_wait.h"
#include "support/fake_adb.h"
#include "support/fake_phone.h"

#ifndef Q_OS_WIN

using namespace talvoren;
using talvoren::test::FakeAdb;
using talvoren::test::ScopedEnv;

namespace {

const QString kForward = QStringLiteral("forward tcp:8723 tcp:8723");

TEST(AdbLocation, SdkVariablesBeforeTheSearchPath) {
  FakeAdb adb;
  const QString homeAdb = adb.androidHome() + QStringLiteral("/platform-tools/adb");
  const QString rootAdb = adb.androidSdkRoot() + QStringLiteral("/platform-tools/adb");

  // Neither SDK holds one: the search path's, as an absolute path.
  EXPECT_EQ(AdbBridge::adbPath(), adb.path());

  adb.writeScriptAt(rootAdb, QStringLiteral("root"));
  EXPECT_EQ(AdbBridge::adbPath(), adb.path()) << "ANDROID_SDK_ROOT counts only while ANDROID_HOME is unset";
  {
    const ScopedEnv noHome("ANDROID_HOME", std::nullopt);
    EXPECT_EQ(AdbBridge::adbPath(), rootAdb);
  }

  adb.writeScriptAt(homeAdb, QStringLiteral("home"));
  EXPECT_EQ(AdbBridge::adbPath(), homeAdb);

  // A folder of that name is no program.
  QFile::remove(homeAdb);
  QDir().mkpath(homeAdb);
  EXPECT_EQ(AdbBridge::adbPath(), adb.path());
}

TEST(AdbLocation, TheWindowsFolderIsNotLookedAtHere) {
  FakeAdb adb;
  adb.writeScriptAt(adb.localAppData() + QStringLiteral("/Android/Sdk/platform-tools/adb"), QStringLiteral("local"));
  adb.writeScriptAt(adb.localAppData() + QStringLiteral("\\Android\\Sdk\\platform-tools\\adb.exe"),
                    QStringLiteral("local"));
  EXPECT_EQ(AdbBridge::adbPath(), adb.path());
}

TEST(AdbLocation, NeverTheCurrentFolderOrARelativeSearchPathEntry) {
  FakeAdb adb;
  QTemporaryDir here;
  adb.writeScriptAt(here.filePath(QStringLiteral("adb")), QStringLiteral("planted"));
  adb.writeScriptAt(here.filePath(QStringLiteral("rel/adb")), QStringLiteral("planted"));
  const QString saved = QDir::currentPath();
  ASSERT_TRUE(QDir::setCurrent(here.path()));
  {
    // An empty entry and "." mean the current folder to a shell.
    const ScopedEnv path("PATH", QStringLiteral(":.:rel::/nonexistent-folder"));
    EXPECT_EQ(AdbBridge::adbPath(), QString());
    AdbBridge::ensureForward(1000);
  }
  QDir::setCurrent(saved);
  EXPECT_TRUE(adb.calls().isEmpty()) << adb.calls().join(u'\n').toStdString();
}

TEST(AdbForward, StartsTheLocatedAdbWithTheForwardArguments) {
  FakeAdb adb;
  AdbBridge::ensureForward(4000);
  EXPECT_EQ(adb.calls(), QStringList{kForward});

  adb.writeScriptAt(adb.androidHome() + QStringLiteral("/platform-tools/adb"), QStringLiteral("home"));
  AdbBridge::ensureForward(4000);
  EXPECT_EQ(adb.calls(), (QStringList{kForward, QStringLiteral("home ") + kForward}));
}

TEST(AdbForward, MissingOrBrokenProgramsAreIgnored) {
  FakeAdb adb;
  AdbBridge::ensureForwardWith(adb.binFolder() + QStringLiteral("/no-such-adb"), 1000);
  AdbBridge::ensureForwardWith(adb.binFolder(), 1000);  // a folder
  QFile notExecutable(adb.binFolder() + QStringLiteral("/plain"));
  ASSERT_TRUE(notExecutable.open(QIODevice::WriteOnly));
  notExecutable.close();
  AdbBridge::ensureForwardWith(notExecutable.fileName(), 1000);
  AdbBridge::ensureForwardWith(QString(), 1000);
  EXPECT_TRUE(adb.calls().isEmpty());
}

TEST(AdbForward, AnAdbOutlivingTheWaitKeepsRunning) {
  FakeAdb adb(/*sleepSeconds=*/2);
  AdbBridge::ensureForwardWith(adb.path(), 200);
  EXPECT_TRUE(adb.started());
  EXPECT_TRUE(adb.calls().isEmpty()) << "the wait ended before the program did";
  // Not killed when the wait ran out: it finishes its work.
  EXPECT_TRUE(test::waitUntil([&] { return !adb.calls().isEmpty(); }, 20000));
  EXPECT_EQ(adb.calls(), QStringList{kForward});
}

TEST(AdbForward, DiscoveryAsksForTheForwardFirst) {
  FakeAdb adb;
  test::FakePhone phone;
  UsbLinkOptions options = test::fakePhoneOptions({phone.endpoint()});
  options.adbPath.reset();  // located, as in the program
  const auto found = UsbReceiver(options).discover();
  EXPECT_EQ(found, phone.baseAddress());
  EXPECT_EQ(adb.calls(), QStringList{kForward});
}

}  // namespace

#endif
