/*
 * Checks FreeSpace: a path not yet made reads near its temp volume's real free space, a testing
 * query replaces every lookup until cleared, and mebibytes round up and down at one decimal.
 */
#include "core/free_space.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QStorageInfo>

#include <cstdlib>

#include "support/test_support.h"

using namespace talvoren;
using talvoren::test::TempDir;

namespace {

TEST(FreeSpace, AFolderNotMadeYetIsWeighedOnItsNearestExistingAncestor) {
  TempDir dir;
  const qint64 real = QStorageInfo(dir.path()).bytesAvailable();
  ASSERT_GT(real, 0);
  const qint64 deep = FreeSpace::availableAt(dir.file("not/made/yet"));
  // Other programs write meanwhile: the same volume, give or take.
  EXPECT_GT(deep, 0);
  // 256 shifted by 20 bits is 256 MiB, room for other writers between the two readings.
  EXPECT_LT(std::llabs(deep - real), qint64(256) << 20);
}

TEST(FreeSpace, TheTestingQueryStandsInForEveryVolume) {
  QStringList asked;
  FreeSpace::setQueryForTesting([&](const QString& path) {
    asked << path;
    return qint64(42);
  });
  EXPECT_EQ(FreeSpace::availableAt("/nowhere/at/all"), 42);
  // An empty function clears the hook, so the later temp-dir call reaches the real volume.
  FreeSpace::setQueryForTesting({});
  EXPECT_EQ(asked, QStringList({"/nowhere/at/all"}));
  EXPECT_GT(FreeSpace::availableAt(QDir::tempPath()), 42);
}

TEST(FreeSpace, MebibytesAtOneDecimalKeepANeedAboveTheRoomItExceeds) {
  const qint64 mib = 1048576;
  struct Case {
    qint64 bytes;
    double up, down;
  };
  for (const Case& c : {Case{0, 0.0, 0.0}, Case{1, 0.1, 0.0}, Case{mib, 1.0, 1.0}, Case{mib + 1, 1.1, 1.0},
                        Case{mib * 3840, 3840.0, 3840.0}, Case{mib * 10 + mib / 20, 10.1, 10.0}}) {
    EXPECT_DOUBLE_EQ(FreeSpace::mebibytesRoundedUp(c.bytes), c.up) << c.bytes;
    EXPECT_DOUBLE_EQ(FreeSpace::mebibytesRoundedDown(c.bytes), c.down) << c.bytes;
  }
}

}  // namespace
