/*
 * Drives a real MediaPlayer on the libmpv engine with the null audio output, feeding it generated
 * WAV tones and watching its signals. Reports records each signal a player sends into vectors, in
 * arrival order, and the tests poll those vectors through waitUntil.
 * MediaEngine::ensureInitialized runs before any player is made, which SetUp does for every test.
 * The cases cover the engine options set at creation, playing to the end and again, pause, the
 * thread signals arrive on, unusual paths, unplayable files, seeks, raw properties and deleting
 * players while they load or play.
 */
#include "platform/media_player.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QObject>
#include <QThread>
#include <QtMath>

#include <algorithm>
#include <memory>
#include <vector>

#include "data/workspace/recording_exporter.h"
#include "platform/media_engine.h"
#include "support/event_wait.h"
#include "support/test_support.h"

using namespace talvoren;
using talvoren::test::waitUntil;

namespace {

// A 16 kHz mono 16-bit WAV of a 440 Hz tone.
QByteArray sineWav(int ms, double amplitude = 0.3) {
  // 16000 samples per second, so 700 ms gives 11200 samples and 22400 bytes of 16-bit PCM.
  const int samples = 16000 * ms / 1000;
  QByteArray pcm(samples * 2, '\0');
  for (int i = 0; i < samples; ++i) {
    // Sample i of a 440 Hz sine at 16 kHz, scaled by amplitude into the signed 16-bit range; the
    // default 0.3 peaks near 9830.
    const auto v = static_cast<qint16>(std::lround(amplitude * 32767 * std::sin(2 * M_PI * 440 * i / 16000.0)));
    // Low byte first, the little-endian order WAV PCM stores samples in.
    pcm[2 * i] = static_cast<char>(v & 0xFF);
    pcm[2 * i + 1] = static_cast<char>((v >> 8) & 0xFF);
  }
  // wavHeader takes the PCM byte count, sample rate and channel count, so header plus samples form
  // a complete file.
  return RecordingExporter::wavHeader(pcm.size(), 16000, 1) + pcm;
}

// Everything one player reported.
struct Reports {
  std::vector<qint64> positions, durations;
  std::vector<bool> playing, completed;
  QStringList errors;

  // Each lambda is tied to context, so its connection ends when context is destroyed and calls are
  // delivered in context's thread.
  explicit Reports(MediaPlayer& player, QObject* context) {
    QObject::connect(&player, &MediaPlayer::positionChanged, context, [this](qint64 ms) { positions.push_back(ms); });
    QObject::connect(&player, &MediaPlayer::durationChanged, context, [this](qint64 ms) { durations.push_back(ms); });
    QObject::connect(&player, &MediaPlayer::playingChanged, context, [this](bool p) { playing.push_back(p); });
    QObject::connect(&player, &MediaPlayer::completedChanged, context, [this](bool c) { completed.push_back(c); });
    QObject::connect(&player, &MediaPlayer::errorOccurred, context, [this](const QString& t) { errors << t; });
  }
  // The latest report wins, and nothing reported yet counts as false; isCompleted works the same
  // way.
  bool isPlaying() const { return !playing.empty() && playing.back(); }
  bool isCompleted() const { return !completed.empty() && completed.back(); }
};

class MediaPlayerTest : public ::testing::Test {
 protected:
  // ensureInitialized runs before create, and a new player and Reports for each test keep one
  // test's signals out of another's.
  void SetUp() override {
    MediaEngine::ensureInitialized(QStringLiteral("null"));
    player_ = MediaPlayer::create();
    reports_ = std::make_unique<Reports>(*player_, &context_);
  }
  QString writeWav(const QString& name, const QByteArray& bytes) {
    const QString path = dir_.file(name);
    QDir().mkpath(QFileInfo(path).absolutePath());
    talvoren::test::writeAll(path, bytes);
    return path;
  }

  // Members are destroyed in reverse order, so reports_ and then player_ go before context_ and
  // dir_, and the player is gone before its files are removed.
  talvoren::test::TempDir dir_;
  QObject context_;
  std::unique_ptr<MediaPlayer> player_;
  std::unique_ptr<Reports> reports_;
};

TEST_F(MediaPlayerTest, StartsAudioOnlyWithNoneOfTheUsersOwnSetUp) {
  // Options the player must set at creation: no video or audio display, idle with the file kept
  // open at its end, and no config, scripts, ytdl, default key bindings or terminal output.
  const std::pair<const char*, const char*> expected[] = {
      {"vid", "no"},      {"audio-display", "no"}, {"idle", "yes"}, {"keep-open", "yes"},
      {"config", "no"},   {"load-scripts", "no"},  {"ytdl", "no"},  {"input-default-bindings", "no"},
      {"terminal", "no"}, {"ao", "null"},
  };
  for (const auto& [name, value] : expected)
    EXPECT_EQ(player_->rawProperty(QString::fromLatin1(name)), QString::fromLatin1(value)) << name;
}

TEST_F(MediaPlayerTest, PlaysAToneToItsEndAndAgainFromTheStart) {
  player_->open(writeWav(QStringLiteral("tone.wav"), sineWav(700)));
  ASSERT_TRUE(waitUntil([&] { return reports_->isPlaying(); }));
  ASSERT_TRUE(waitUntil([&] { return !reports_->durations.empty(); }));
  // The duration must be within 20 ms of the 700 ms written.
  EXPECT_NEAR(static_cast<double>(reports_->durations.back()), 700.0, 20.0);
  ASSERT_TRUE(waitUntil([&] { return reports_->isCompleted(); }));
  EXPECT_FALSE(reports_->isPlaying());
  ASSERT_FALSE(reports_->positions.empty());
  // Positions only rose during one play-through.
  EXPECT_TRUE(std::is_sorted(reports_->positions.begin(), reports_->positions.end()));

  // The finished file stays loaded: back to the start, then play.
  reports_->positions.clear();
  // keep-open leaves the finished file loaded, so seek and play restart it.
  player_->seek(0);
  player_->play();
  ASSERT_TRUE(waitUntil([&] { return reports_->isPlaying() && !reports_->isCompleted(); }));
  // The first position after the seek is below 300 ms, so playback restarted near the start.
  ASSERT_TRUE(waitUntil([&] { return !reports_->positions.empty() && reports_->positions.front() < 300; }));
  ASSERT_TRUE(waitUntil([&] { return reports_->isCompleted(); }));
  EXPECT_TRUE(reports_->errors.isEmpty()) << reports_->errors.join('\n').toStdString();
}

TEST_F(MediaPlayerTest, EveryReportArrivesOnTheThreadThatMadeThePlayer) {
  int reports = 0, offThread = 0;
  auto count = [&] {
    ++reports;
    // Counts any call made off the application's main thread.
    if (QThread::currentThread() != qApp->thread()) ++offThread;
  };
  // Direct connections: a receiver runs wherever the signal is emitted.
  QObject::connect(player_.get(), &MediaPlayer::positionChanged, count);
  QObject::connect(player_.get(), &MediaPlayer::durationChanged, count);
  QObject::connect(player_.get(), &MediaPlayer::playingChanged, count);
  QObject::connect(player_.get(), &MediaPlayer::completedChanged, count);
  QObject::connect(player_.get(), &MediaPlayer::errorOccurred, count);
  player_->open(writeWav(QStringLiteral("tone.wav"), sineWav(400)));
  ASSERT_TRUE(waitUntil([&] { return reports_->isCompleted(); }));
  // A missing file is opened so errorOccurred is sent too.
  player_->open(dir_.file(QStringLiteral("missing.wav")));
  ASSERT_TRUE(waitUntil([&] { return !reports_->errors.isEmpty(); }));
  // More than four reports came across both files, and none of them off the main thread.
  EXPECT_GT(reports, 4);
  EXPECT_EQ(offThread, 0);
}

TEST_F(MediaPlayerTest, PauseAndPlayAreReportedAsPlaying) {
  player_->open(writeWav(QStringLiteral("long.wav"), sineWav(5000)));
  ASSERT_TRUE(waitUntil([&] { return reports_->isPlaying(); }));
  player_->pause();
  // Pause is seen as playing false, while completed stays false because the file has not ended.
  ASSERT_TRUE(waitUntil([&] { return !reports_->isPlaying(); }));
  EXPECT_FALSE(reports_->isCompleted());
  player_->play();
  ASSERT_TRUE(waitUntil([&] { return reports_->isPlaying(); }));
}

TEST_F(MediaPlayerTest, NothingLoadedIsNotPlaying) {
  // mpv reports "pause" false while idle.
  talvoren::test::pumpEvents(200);
  EXPECT_FALSE(reports_->isPlaying());
  // The raw pause property reads no while idle, yet Reports never saw playing true.
  EXPECT_EQ(player_->rawProperty(QStringLiteral("pause")), QStringLiteral("no"));
}

TEST_F(MediaPlayerTest, PathsWithSpacesHangulAndUrlCharactersPlay) {
  // Names with spaces and Hangul; with %, #, ?, & and =, which a URL treats specially; and with a
  // semicolon, a comma and brackets. Each must play as a file path.
  const QString names[] = {
      QStringLiteral("녹음 파일/상담 기록 1.wav"),
      QStringLiteral("100% sure #2/a?b&c=d.wav"),
      QStringLiteral("semi;colon,comma [x].wav"),
  };
  for (const QString& name : names) {
    SCOPED_TRACE(name.toStdString());
    // Each name gets its own player and Reports, so one file's error cannot end the wait for
    // another.
    auto player = MediaPlayer::create();
    Reports reports(*player, &context_);
    player->open(writeWav(name, sineWav(300)));
    // Waits for either outcome so a failure shows as the error text rather than as a timeout.
    EXPECT_TRUE(waitUntil([&] { return reports.isCompleted() || !reports.errors.isEmpty(); }));
    EXPECT_TRUE(reports.errors.isEmpty()) << reports.errors.join('\n').toStdString();
    ASSERT_FALSE(reports.durations.empty());
    EXPECT_NEAR(static_cast<double>(reports.durations.back()), 300.0, 20.0);
  }
}

TEST_F(MediaPlayerTest, FilesThatCannotPlayEndWithoutACrashAndLeaveThePlayerUsable) {
  struct Case {
    const char* name;
    QByteArray bytes;
    bool write;
    bool reportsError;
  };
  QByteArray garbage(64 * 1024, '\0');
  // A fixed pattern of byte values, the same on every run.
  for (int i = 0; i < garbage.size(); ++i) garbage[i] = static_cast<char>((i * 7919 + 13) % 251);
  const Case cases[] = {
      {"header-only.wav", RecordingExporter::wavHeader(0, 16000, 1), true, false},
      {"garbage.wav", garbage, true, true},
      {"missing.wav", {}, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto player = MediaPlayer::create();
    Reports reports(*player, &context_);
    const QString path =
        c.write ? writeWav(QString::fromLatin1(c.name), c.bytes) : dir_.file(QString::fromLatin1(c.name));
    ASSERT_NO_THROW(player->open(path));
    // Either the engine's error or the end of an empty file.
    EXPECT_TRUE(waitUntil([&] { return !reports.errors.isEmpty() || reports.isCompleted(); }, 10000));
    if (c.reportsError) {
      ASSERT_EQ(reports.errors.size(), 1);
      EXPECT_FALSE(reports.errors.front().isEmpty());
    }
    EXPECT_FALSE(reports.isPlaying());
    // A seek after the failure is ignored, and a good file still plays.
    EXPECT_NO_THROW(player->seek(1000));
    // The same player then plays a good file to its end, so a failure leaves it usable.
    player->open(writeWav(QStringLiteral("after.wav"), sineWav(300)));
    EXPECT_TRUE(waitUntil([&] { return reports.isCompleted(); }));
  }
}

TEST_F(MediaPlayerTest, TheEngineErrorIsItsOwnText) {
  player_->open(dir_.file(QStringLiteral("nowhere.wav")));
  ASSERT_TRUE(waitUntil([&] { return !reports_->errors.isEmpty(); }));
  // mpv_error_string(MPV_ERROR_LOADING_FAILED)
  EXPECT_EQ(reports_->errors.front(), QStringLiteral("loading failed"));
}

TEST_F(MediaPlayerTest, SeeksBeforeAFileAreIgnored) {
  // A seek with nothing loaded is dropped, not kept for the next file, so playback then starts
  // under 500 ms instead of near 4000.
  EXPECT_NO_THROW(player_->seek(4000));
  player_->open(writeWav(QStringLiteral("tone.wav"), sineWav(5000)));
  ASSERT_TRUE(waitUntil([&] { return !reports_->positions.empty() && reports_->isPlaying(); }));
  EXPECT_LT(reports_->positions.front(), 500);
}

TEST_F(MediaPlayerTest, SeeksWhilePlayingLandWhereAsked) {
  player_->open(writeWav(QStringLiteral("tone.wav"), sineWav(8000)));
  ASSERT_TRUE(waitUntil([&] { return reports_->isPlaying(); }));
  player_->seek(6000);
  // Waits for a position at or past 6000, then checks it is below 7500, so the seek landed where
  // asked and not at the end of the 8000 ms tone.
  ASSERT_TRUE(waitUntil([&] { return !reports_->positions.empty() && reports_->positions.back() >= 6000; }));
  EXPECT_LT(reports_->positions.back(), 7500);
}

TEST_F(MediaPlayerTest, RawPropertiesAreTheEnginesOwnAndRefusalsThrow) {
  // volume-max is raised first so a raw volume of 300 is accepted.
  player_->setRawProperty(QStringLiteral("volume-max"), QStringLiteral("300"));
  player_->setRawProperty(QStringLiteral("volume"), QStringLiteral("300"));
  EXPECT_DOUBLE_EQ(player_->rawProperty(QStringLiteral("volume")).toDouble(), 300.0);
  // setVolume caps at 100, so 250 becomes 100 even with volume-max at 300.
  player_->setVolume(250);  // the engine's normal range only
  EXPECT_DOUBLE_EQ(player_->rawProperty(QStringLiteral("volume")).toDouble(), 100.0);
  // An unknown property and a value the engine cannot parse both throw MediaPlayerError.
  EXPECT_THROW(player_->setRawProperty(QStringLiteral("no-such-property"), QStringLiteral("1")), MediaPlayerError);
  EXPECT_THROW(player_->setRawProperty(QStringLiteral("volume"), QStringLiteral("loud")), MediaPlayerError);
  // Reading an unknown property gives an empty string instead of throwing.
  EXPECT_TRUE(player_->rawProperty(QStringLiteral("no-such-property")).isEmpty());
}

TEST_F(MediaPlayerTest, EngineOptionsGivenAtCreationWin) {
  // An option given at creation takes effect: volume reads back 42.
  auto player = MediaPlayer::createWithOptions({{QStringLiteral("volume"), QStringLiteral("42")}});
  EXPECT_DOUBLE_EQ(player->rawProperty(QStringLiteral("volume")).toDouble(), 42.0);
  // An unknown option at creation throws instead of giving a player.
  EXPECT_THROW(MediaPlayer::createWithOptions({{QStringLiteral("no-such-option"), QStringLiteral("1")}}),
               MediaPlayerError);
}

TEST_F(MediaPlayerTest, DeletingPlayersWhilePlayingOrLoadingIsSafe) {
  const QString path = writeWav(QStringLiteral("tone.wav"), sineWav(3000));
  // reported counts playingChanged for the current player only, and is reset after each delete.
  int reported = 0;
  for (int i = 0; i < 20; ++i) {
    auto player = MediaPlayer::create();
    QObject::connect(player.get(), &MediaPlayer::playingChanged, &context_, [&reported] { ++reported; });
    player->open(path);
    // Half of them are deleted before the engine has answered at all.
    if (i % 2 == 0) waitUntil([&] { return reported > 0; });
    player.reset();
    reported = 0;
    // Events are pumped after the delete so any report queued by the deleted player would arrive;
    // none may.
    talvoren::test::pumpEvents(10);
    EXPECT_EQ(reported, 0);
  }
}

}  // namespace
