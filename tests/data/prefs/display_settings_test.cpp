/*
 * Tests DisplaySettings, which holds a dark flag and a scale and stores them as compact JSON in
 * one file under the app root. The scale is one of 1.0, 1.12 and 1.25. load applies only what the
 * file validly sets and then emits exactly one change notification. Setters notify and queue a
 * write only when the value really changes, and waitForWrites lets a test read the file after
 * queued writes end. A load run on another thread has its notification posted to the object's
 * thread.
 */
#include "data/prefs/display_settings.h"

#include "preference_fixture.h"

#include <thread>

using namespace talvoren;
using talvoren::test::ChangeCounter;

namespace {

class DisplaySettingsTest : public talvoren::test::PreferenceTest {};

// The file content to write, or nullopt to delete the file, plus the dark flag and scale expected
// after loading it.
struct LoadCase {
  const char* name;
  std::optional<QByteArray> file;  // none: no file at all
  bool dark;
  double scale;
};

// Every case starts from a loaded {"dark":true,"scale":1.25}, so a value
// that a case leaves alone shows as dark / 1.25.
const LoadCase kLoadCases[] = {
    {"BothValid", QByteArray(R"({"dark":false,"scale":1.12})"), false, 1.12},
    {"ScaleOutsideTheThreeBecomesOne", QByteArray(R"({"dark":true,"scale":1.5})"), true, 1.0},
    {"IntegerScaleIsOne", QByteArray(R"({"dark":false,"scale":1})"), false, 1.0},
    {"AbsentKeysGiveDefaults", QByteArray("{}"), false, 1.0},
    {"NullKeysGiveDefaults", QByteArray(R"({"dark":null,"scale":null})"), false, 1.0},
    {"StringDarkAppliesNothing", QByteArray(R"({"dark":"yes","scale":1.12})"), true, 1.25},
    {"WrongScaleTypeKeepsTheDarkFlagRead", QByteArray(R"({"dark":false,"scale":"1.12"})"), false, 1.25},
    {"InvalidJsonAppliesNothing", QByteArray(R"({"dark":false,)"), true, 1.25},
    {"NonObjectAppliesNothing", QByteArray(R"([false,1.0])"), true, 1.25},
    {"EmptyFileAppliesNothing", QByteArray(""), true, 1.25},
    {"MissingFileKeepsValues", std::nullopt, true, 1.25},
};

// Runs the same check over every kLoadCases entry.
class DisplaySettingsLoad : public talvoren::test::PreferenceTest, public ::testing::WithParamInterface<LoadCase> {};

// A first load sets a known non-default state. A second load of the case's file must then give the
// expected values and exactly one notification, even when it applies nothing. A wrong dark type
// blocks both keys, while a wrong scale type keeps the dark flag read.
TEST_P(DisplaySettingsLoad, AppliesWhatTheFileSetsAndAlwaysNotifies) {
  const LoadCase& c = GetParam();
  DisplaySettings settings;
  put(DisplaySettings::kFileName, R"({"dark":true,"scale":1.25})");
  settings.load();
  ASSERT_TRUE(settings.dark());
  ASSERT_EQ(settings.scale(), 1.25);

  if (c.file)
    put(DisplaySettings::kFileName, *c.file);
  else
    QFile::remove(path(DisplaySettings::kFileName));
  // Created after the first load, so only the second load's notification is counted.
  ChangeCounter changes(settings);
  settings.load();
  EXPECT_EQ(settings.dark(), c.dark);
  EXPECT_EQ(settings.scale(), c.scale);
  EXPECT_EQ(changes.count, 1);
}

INSTANTIATE_TEST_SUITE_P(DisplaySettingsFiles, DisplaySettingsLoad, ::testing::ValuesIn(kLoadCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(DisplaySettingsTest, FreshLoadWithoutFileKeepsDefaultsAndNotifies) {
  DisplaySettings settings;
  ChangeCounter changes(settings);
  settings.load();
  EXPECT_FALSE(settings.dark());
  EXPECT_EQ(settings.scale(), 1.0);
  EXPECT_EQ(changes.count, 1);
}

// The scale always keeps its fraction digit, so 1.0 is not written as 1.
TEST_F(DisplaySettingsTest, EncodesCompactlyWithTheFraction) {
  EXPECT_EQ(DisplaySettings::encode(false, 1.0), QByteArray(R"({"dark":false,"scale":1.0})"));
  EXPECT_EQ(DisplaySettings::encode(true, 1.12), QByteArray(R"({"dark":true,"scale":1.12})"));
  EXPECT_EQ(DisplaySettings::encode(false, 1.25), QByteArray(R"({"dark":false,"scale":1.25})"));
}

// The count rises before waitForWrites, so notification does not wait for the disk. Each change
// rewrites both values, and strayFiles confirms no temporary is left behind.
TEST_F(DisplaySettingsTest, ChangesNotifyAndWriteTheExactBytes) {
  DisplaySettings settings;
  ChangeCounter changes(settings);
  settings.setDark(true);
  EXPECT_TRUE(settings.dark());
  EXPECT_EQ(changes.count, 1);
  settings.waitForWrites();
  EXPECT_EQ(stored(DisplaySettings::kFileName), QByteArray(R"({"dark":true,"scale":1.0})"));

  settings.setScale(1.12);
  settings.waitForWrites();
  EXPECT_EQ(changes.count, 2);
  EXPECT_EQ(stored(DisplaySettings::kFileName), QByteArray(R"({"dark":true,"scale":1.12})"));

  settings.toggleDark();
  settings.waitForWrites();
  EXPECT_FALSE(settings.dark());
  EXPECT_EQ(changes.count, 3);
  EXPECT_EQ(stored(DisplaySettings::kFileName), QByteArray(R"({"dark":false,"scale":1.12})"));
  EXPECT_TRUE(strayFiles({QString::fromLatin1(DisplaySettings::kFileName)}).isEmpty());
}

// false and 1.0 equal the defaults, and 1.1 and 0 are not allowed scales; none of these notifies,
// and no file is created at all.
TEST_F(DisplaySettingsTest, EqualOrUnknownValuesNeitherNotifyNorWrite) {
  DisplaySettings settings;
  ChangeCounter changes(settings);
  settings.setDark(false);
  settings.setScale(1.0);
  settings.setScale(1.1);
  settings.setScale(0);
  settings.waitForWrites();
  EXPECT_EQ(changes.count, 0);
  EXPECT_EQ(settings.scale(), 1.0);
  EXPECT_FALSE(exists(DisplaySettings::kFileName));
}

TEST_F(DisplaySettingsTest, WhatIsWrittenLoadsBackInANewRun) {
  {
    DisplaySettings settings;
    settings.setScale(1.25);
    settings.setDark(true);
    settings.waitForWrites();
  }
  DisplaySettings next;
  next.load();
  EXPECT_TRUE(next.dark());
  EXPECT_EQ(next.scale(), 1.25);
}

TEST_F(DisplaySettingsTest, QuickChangesEndWithTheLastValueOnDisk) {
  DisplaySettings settings;
  const double scales[] = {1.12, 1.0, 1.25};
  // The 120 changes are queued faster than they can be written; however the writes interleave, the
  // file must end with the last values.
  for (int i = 0; i < 60; ++i) {
    settings.toggleDark();
    settings.setScale(scales[i % 3]);
  }
  settings.waitForWrites();
  // 60 toggles end on false; the last scale set was scales[59 % 3] = 1.25.
  EXPECT_EQ(stored(DisplaySettings::kFileName), QByteArray(R"({"dark":false,"scale":1.25})"));
  EXPECT_TRUE(strayFiles({QString::fromLatin1(DisplaySettings::kFileName)}).isEmpty());
}

TEST_F(DisplaySettingsTest, AFailedWriteKeepsTheValueInForceAndLeavesNoTemporary) {
  DisplaySettings settings;
  // A folder in the target's place cannot be replaced by the rename.
  const QString blocked = dir_.file("blocked");
  QDir().mkpath(blocked + "/display_settings.json/inner");
  // The root now points at a folder that already holds a directory named display_settings.json, so
  // the final rename cannot succeed.
  AppPaths::setRoots(blocked, {}, {});
  settings.setDark(true);
  settings.waitForWrites();
  // The value stays applied in memory even though it was never stored.
  EXPECT_TRUE(settings.dark());
  EXPECT_TRUE(QFileInfo(blocked + "/display_settings.json").isDir());
  EXPECT_FALSE(QFile::exists(blocked + "/display_settings.json.tmp"));
}

TEST_F(DisplaySettingsTest, AMissingFolderIsCreatedByTheFirstWrite) {
  // The root does not exist yet; the first write creates the whole nested path.
  AppPaths::setRoots(dir_.file("not/yet/there"), {}, {});
  DisplaySettings settings;
  settings.setScale(1.12);
  settings.waitForWrites();
  EXPECT_EQ(talvoren::test::readAll(dir_.file("not/yet/there/display_settings.json")),
            QByteArray(R"({"dark":false,"scale":1.12})"));
}

TEST_F(DisplaySettingsTest, LoadOnAWorkerAppliesAndNotifiesOnTheUserInterfaceThread) {
  put(DisplaySettings::kFileName, R"({"dark":true,"scale":1.12})");
  DisplaySettings settings;
  ChangeCounter changes(settings);
  // load runs on a plain std::thread, while the notification is posted to the thread settings
  // belongs to. Nothing arrives until sendPostedEvents delivers it here, and offThread false shows
  // the handler ran on the test thread.
  std::thread worker([&settings] { settings.load(); });
  worker.join();
  EXPECT_EQ(changes.count, 0);  // queued to this thread, not yet delivered
  QCoreApplication::sendPostedEvents(&settings);
  EXPECT_EQ(changes.count, 1);
  EXPECT_FALSE(changes.offThread);
  EXPECT_TRUE(settings.dark());
  EXPECT_EQ(settings.scale(), 1.12);
}

// instance() reached first from a worker still returns the same object as the main thread does,
// owned by the application's thread.
TEST_F(DisplaySettingsTest, TheSingletonLivesOnTheUserInterfaceThread) {
  DisplaySettings* fromWorker = nullptr;
  std::thread worker([&fromWorker] { fromWorker = &DisplaySettings::instance(); });
  worker.join();
  EXPECT_EQ(fromWorker, &DisplaySettings::instance());
  EXPECT_EQ(fromWorker->thread(), QCoreApplication::instance()->thread());
}

}  // namespace
