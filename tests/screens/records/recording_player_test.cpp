/*
 * Tests RecordingPlayer, a play button with position and volume sliders. The first fixture drives
 * it with a hand-scripted fake engine; the second uses the real engine writing to null or pcm
 * output. The first press runs the loader, and its answer opens the file, raises the volume
 * ceiling and sets the volume; later presses only pause or play. Engine reports of playing,
 * length, position, completion and errors drive the glyph, the sliders, the time text and the
 * error line, while the user's own slider moves seek and set the volume. fake() is the engine made
 * last, so it is valid only after make.
 */
#include "screens/records/recording_player.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QFocusFrame>
#include <QTest>
#include <QLabel>
#include <QSlider>
#include <QThreadPool>
#include <QThread>

#include <memory>
#include <optional>

#include "data/workspace/recording_exporter.h"
#include "db/async.h"
#include "platform/media_engine.h"
#include "support/event_wait.h"
#include "support/fake_media_player.h"
#include "support/test_support.h"
#include "support/wav_levels.h"
#include "texts/app_strings_access.h"
#include "widgets/accessible.h"
#include "widgets/spinner.h"
#include "widgets/theme_fixture.h"

using namespace talvoren;
using talvoren::test::FakeMediaPlayer;
using talvoren::test::FakeMediaPlayerFactory;
using talvoren::test::pumpEvents;
using talvoren::test::waitUntil;

namespace {

// A loader the test answers by hand.
struct ScriptedLoader {
  // runs counts the loader calls. done and failed hold the answers of the latest run and are
  // replaced on each run, so a test answers whenever it likes and may keep copies.
  int runs = 0;
  std::function<void(const QString&)> done;
  std::function<void(const QString&)> failed;

  // Captures this, so the ScriptedLoader must outlive every player built from it; the fixture's
  // member does.
  RecordingPlayer::Loader loader() {
    return [this](auto d, auto f) {
      ++runs;
      done = std::move(d);
      failed = std::move(f);
    };
  }
};

class RecordingPlayerTest : public talvoren::test::ThemedTest {
 protected:
  // Each test gets a shown 760×120 window in the light theme, and make builds players as its
  // children.
  void SetUp() override {
    ThemedTest::SetUp();
    applyTheme(Brightness::light);
    window_.resize(760, 120);
    window_.show();
  }

  // initialMs is the length shown until the engine reports one. The factory makes the engine
  // during construction, so fake() is usable right after make.
  std::unique_ptr<RecordingPlayer> make(qint64 initialMs = 60000) {
    auto player = std::make_unique<RecordingPlayer>(loader_.loader(), initialMs, &window_, engines_.factory());
    player->setGeometry(10, 10, 700, 80);
    player->show();
    return player;
  }
  // Pressed once, the loader answered with a path.
  std::unique_ptr<RecordingPlayer> opened() {
    auto player = make();
    player->toggle();
    loader_.done(QStringLiteral("/tmp/play_s1.wav"));
    return player;
  }
  // Dereferences the factory's last engine; the test whose factory fails never calls it.
  FakeMediaPlayer& fake() { return *engines_.last(); }

  // Controls are found by object name, so these helpers depend on the names RecordingPlayer gives
  // them.
  static QAbstractButton* button(RecordingPlayer& p) { return p.findChild<QAbstractButton*>("playButton"); }
  static QSlider* position(RecordingPlayer& p) { return p.findChild<QSlider*>("positionSlider"); }
  static QSlider* volume(RecordingPlayer& p) { return p.findChild<QSlider*>("volumeSlider"); }
  static QString time(RecordingPlayer& p) { return p.findChild<QLabel*>("timeText")->text(); }
  static QLabel* errorLine(RecordingPlayer& p) { return p.findChild<QLabel*>("errorLine"); }

  QWidget window_;
  ScriptedLoader loader_;
  FakeMediaPlayerFactory engines_;
};

TEST_F(RecordingPlayerTest, TheFirstPressPreparesThenOpensWithTheRaisedCeilingAndTheDefaultVolume) {
  // Building the player must not call the engine; only the first press starts work.
  auto player = make();
  EXPECT_FALSE(player->isOpened());
  EXPECT_TRUE(fake().calls.empty());
  player->toggle();
  EXPECT_EQ(loader_.runs, 1);
  EXPECT_TRUE(player->isPreparing());
  EXPECT_TRUE(button(*player)->property("busy").toBool());
  EXPECT_TRUE(player->findChild<Spinner*>("playSpinner")->isVisible());
  player->toggle();  // does nothing while preparing
  // The Space key on the busy button is ignored as well.
  QTest::keyClick(button(*player), Qt::Key_Space);
  EXPECT_EQ(loader_.runs, 1);

  loader_.done(QStringLiteral("/tmp/play_s1.wav"));
  EXPECT_TRUE(player->isOpened());
  EXPECT_FALSE(player->isPreparing());
  EXPECT_TRUE(button(*player)->isEnabled());
  EXPECT_FALSE(button(*player)->property("busy").toBool());
  EXPECT_FALSE(player->findChild<Spinner*>("playSpinner")->isVisible());
  // The ceiling is set before the volume. Each raw figure is 100 times the cube root of the slider
  // value over 100: 300 gives 144.22 and the default 150 gives 114.47.
  EXPECT_EQ(fake().log(),
            (QStringList{"open /tmp/play_s1.wav", "setRawProperty volume-max=144.22", "setRawProperty volume=114.47"}));
}

TEST_F(RecordingPlayerTest, LaterPressesPauseAndPlayWithoutTheLoader) {
  auto player = opened();
  fake().calls.clear();
  // The playing state comes only from the engine's report; toggle does not flip the glyph by
  // itself.
  fake().reportPlaying(true);
  EXPECT_TRUE(player->isPlaying());
  EXPECT_EQ(button(*player)->property("glyph").toString(), QStringLiteral("pause"));
  // While playing, a press sends pause. Once the engine reports that it stopped, the next press
  // sends play.
  player->toggle();
  fake().reportPlaying(false);
  EXPECT_EQ(button(*player)->property("glyph").toString(), QStringLiteral("play"));
  player->toggle();
  EXPECT_EQ(fake().log(), (QStringList{"pause", "play"}));
  EXPECT_EQ(loader_.runs, 1);
}

TEST_F(RecordingPlayerTest, AFailedLoaderShowsItsErrorAndRunsAgainOnTheNextPress) {
  auto player = make();
  player->toggle();
  // The loader's message is shown after the "Playback error: " prefix, and the button is enabled
  // again so the user can retry.
  loader_.failed(QStringLiteral("No audio on this PC."));
  EXPECT_FALSE(player->isOpened());
  EXPECT_FALSE(player->isPreparing());
  EXPECT_TRUE(button(*player)->isEnabled());
  EXPECT_TRUE(errorLine(*player)->isVisible());
  EXPECT_EQ(errorLine(*player)->text(), QStringLiteral("Playback error: No audio on this PC."));

  player->toggle();
  EXPECT_EQ(loader_.runs, 2);
  EXPECT_TRUE(player->errorText().isEmpty());  // cleared before the run
  EXPECT_FALSE(errorLine(*player)->isVisible());
  // The retry's answer opens the file. open appears only once because the first run never opened
  // anything.
  loader_.done(QStringLiteral("/tmp/play_s1.wav"));
  EXPECT_EQ(fake().count("open"), 1);
}

TEST_F(RecordingPlayerTest, ALoaderThatThrowsCountsAsFailed) {
  // The loader throws synchronously inside toggle. The exception's message becomes the error text
  // and the player leaves preparing; this player has no parent.
  auto player = std::make_unique<RecordingPlayer>(
      [](auto, auto) { throw std::runtime_error("chunk folder unreadable"); }, 0, nullptr, engines_.factory());
  player->toggle();
  EXPECT_FALSE(player->isPreparing());
  EXPECT_EQ(player->errorText(), QStringLiteral("chunk folder unreadable"));
}

TEST_F(RecordingPlayerTest, AfterAFailedOpenPressesOnlyPlay) {
  // prepare runs on each engine the factory makes, before the player uses it.
  engines_.prepare = [](FakeMediaPlayer& f) { f.failOpen(QStringLiteral("loadfile: invalid parameter")); };
  auto player = opened();
  // A failed open still counts as opened, so the loader is not run again, and the volume steps
  // that follow open are skipped.
  EXPECT_TRUE(player->isOpened());
  EXPECT_FALSE(player->isPreparing());
  EXPECT_EQ(player->errorText(), QStringLiteral("loadfile: invalid parameter"));
  EXPECT_EQ(fake().count("setRawProperty"), 0);  // nothing after the failed step

  // The fake never reports playing, so each press sends play, two in all.
  player->toggle();
  player->toggle();
  EXPECT_EQ(loader_.runs, 1);
  EXPECT_EQ(fake().count("open"), 1);
  EXPECT_EQ(fake().count("play"), 2);
  EXPECT_EQ(player->errorText(), QStringLiteral("loadfile: invalid parameter"));  // stays shown
}

TEST_F(RecordingPlayerTest, ARefusedCeilingIsIgnored) {
  // A refused ceiling shows no error, and the volume is still set on the raw scale.
  engines_.prepare = [](FakeMediaPlayer& f) { f.failRaw(QStringLiteral("volume-max"), QStringLiteral("refused")); };
  auto player = opened();
  EXPECT_TRUE(player->errorText().isEmpty());
  EXPECT_EQ(fake().properties.value("volume"), QStringLiteral("114.47"));
}

TEST_F(RecordingPlayerTest, ARefusedRawVolumeFallsBackToTheNormalRange) {
  // On the engine's own curve, capped at its normal 100.
  const std::pair<int, QString> cases[] = {{150, "100"}, {300, "100"}, {100, "100"}, {27, "64.633"}, {0, "0"}};
  engines_.prepare = [](FakeMediaPlayer& f) { f.failRaw(QStringLiteral("volume"), QStringLiteral("refused")); };
  auto player = opened();
  // The default 150 is 114.47 on the raw scale, which is above the normal cap, so the fallback
  // gets 100.
  EXPECT_EQ(fake().callsNamed("setVolume").back().arg, QStringLiteral("100"));  // the default 150, clamped
  for (const auto& [value, expected] : cases) {
    SCOPED_TRACE(value);
    fake().calls.clear();
    // Each set first tries the raw property and, when it is refused, calls setVolume with the raw
    // figure capped at 100. 27 gives 64.633, under the cap, while 100, 150 and 300 all give 100.
    // volume() keeps the slider's own number.
    player->setVolumeValue(value);
    EXPECT_EQ(fake().log(),
              (QStringList{"setRawProperty volume=" + RecordingPlayer::engineVolumeText(value), "setVolume " + expected}));
    EXPECT_EQ(player->volume(), value);
  }
  EXPECT_TRUE(player->errorText().isEmpty());
}

TEST_F(RecordingPlayerTest, AFailingFallbackAtOpeningIsShown) {
  engines_.prepare = [](FakeMediaPlayer& f) {
    f.failRaw(QStringLiteral("volume"), QStringLiteral("refused"));
    f.failSetVolume(QStringLiteral("volume: property unavailable"));
  };
  auto player = opened();
  // The open succeeded; only the volume fallback failed, and its message is what is shown.
  EXPECT_TRUE(player->isOpened());
  EXPECT_EQ(player->errorText(), QStringLiteral("volume: property unavailable"));
}

TEST_F(RecordingPlayerTest, TheVolumeSliderRunsFromZeroToThreeHundredAndSetsTheRawVolume) {
  auto player = opened();
  QSlider* slider = volume(*player);
  EXPECT_EQ(slider->minimum(), 0);
  EXPECT_EQ(slider->maximum(), 300);
  EXPECT_EQ(slider->value(), 150);
  EXPECT_EQ(slider->width(), 110);
  fake().calls.clear();
  slider->setValue(275);  // as a drag does
  EXPECT_EQ(player->volume(), 275);
  // 275 becomes 140.10, the cube root of 2.75 times 100.
  EXPECT_EQ(fake().log(), (QStringList{"setRawProperty volume=140.10"}));
}

TEST_F(RecordingPlayerTest, AVolumeSetBeforeTheFirstPlayIsAppliedAgainUnderTheRaisedCeiling) {
  auto player = make();
  // The engine exists before any press, so the volume reaches it at once. It is sent again after
  // open raises the ceiling.
  player->setVolumeValue(300);
  EXPECT_EQ(fake().log(), (QStringList{"setRawProperty volume=144.22"}));
  player->toggle();
  loader_.done(QStringLiteral("/tmp/play_s1.wav"));
  EXPECT_EQ(fake().log(), (QStringList{"setRawProperty volume=144.22", "open /tmp/play_s1.wav",
                                       "setRawProperty volume-max=144.22", "setRawProperty volume=144.22"}));
  // The slider keeps 300 through the open.
  EXPECT_EQ(volume(*player)->value(), 300);
}

TEST_F(RecordingPlayerTest, LengthsAndTheSliderRange) {
  struct Case {
    qint64 initialMs;
    std::optional<qint64> reportedMs;
    int sliderMax;
    const char* text;
  };
  // The slider's maximum is the engine's length when it reports one above zero, otherwise
  // initialMs, and never below 1, so a zero length still gives a valid range. The text floors to
  // whole seconds: 59999 ms shows 00:59.
  const Case cases[] = {
      {0, std::nullopt, 1, "00:00 / 00:00"},
      {75 * 60000, std::nullopt, 75 * 60000, "00:00 / 75:00"},
      {59999, std::nullopt, 59999, "00:00 / 00:59"},
      {60000, 62 * 60000 + 3000, 62 * 60000 + 3000, "00:00 / 62:03"},  // the engine's length wins
      {60000, 0, 60000, "00:00 / 01:00"},                              // a zero length does not
      {0, 1500, 1500, "00:00 / 00:01"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto player = make(c.initialMs);
    // Only the rows with a reported length call reportDuration, and only after make has built the
    // engine.
    if (c.reportedMs) fake().reportDuration(*c.reportedMs);
    EXPECT_EQ(position(*player)->minimum(), 0);
    EXPECT_EQ(position(*player)->maximum(), c.sliderMax);
    EXPECT_EQ(time(*player), QString::fromLatin1(c.text));
  }
}

TEST_F(RecordingPlayerTest, MinutesAndSecondsNeverWrapTheMinutes) {
  const std::pair<qint64, const char*> cases[] = {
      {0, "00:00"},
      {999, "00:00"},
      {59000, "00:59"},
      {61000, "01:01"},
      {3723000, "62:03"},
      {75 * 60000, "75:00"},
      {100 * 60000 + 5000, "100:05"},
  };
  // Milliseconds are floored to whole seconds, and minutes are never folded into hours. 3723000 ms
  // is 62 min 3 s, shown as 62:03, and 6005000 ms shows as 100:05.
  for (const auto& [ms, text] : cases) EXPECT_EQ(formatMinutesSeconds(ms), QString::fromLatin1(text)) << ms;
}

TEST_F(RecordingPlayerTest, PositionsMoveTheSliderAndTheTime) {
  auto player = opened();
  // One report moves positionMs, the slider and the text together: 65400 ms of 120000 shows as
  // 01:05 / 02:00.
  fake().reportDuration(120000);
  fake().reportPosition(65400);
  EXPECT_EQ(player->positionMs(), 65400);
  EXPECT_EQ(position(*player)->value(), 65400);
  EXPECT_EQ(time(*player), QStringLiteral("01:05 / 02:00"));
}

TEST_F(RecordingPlayerTest, EnginePositionsNeverMoveAHeldSlider) {
  auto player = opened();
  fake().reportDuration(120000);
  fake().reportPosition(1000);
  QSlider* slider = position(*player);
  slider->setSliderDown(true);  // the user holds the thumb
  slider->setValue(90000);
  // Engine positions still update positionMs while the thumb is held. The slider keeps the user's
  // value until it is released, then jumps to the latest report.
  fake().reportPosition(2000);
  fake().reportPosition(3000);
  EXPECT_EQ(slider->value(), 90000);
  EXPECT_EQ(player->positionMs(), 3000);
  slider->setSliderDown(false);
  EXPECT_EQ(slider->value(), 3000);
}

TEST_F(RecordingPlayerTest, DraggingThePositionSliderSeeks) {
  auto player = opened();
  fake().reportDuration(120000);
  fake().calls.clear();
  QSlider* slider = position(*player);
  slider->setSliderDown(true);
  // Each value set while the thumb is held sends its own seek, in order.
  slider->setValue(30000);
  slider->setValue(31000);
  slider->setSliderDown(false);
  EXPECT_EQ(fake().log(), (QStringList{"seek 30000", "seek 31000"}));
  // Engine positions move it without seeking.
  fake().calls.clear();
  // A report moves the slider programmatically and sends nothing back to the engine.
  fake().reportPosition(45000);
  EXPECT_TRUE(fake().calls.empty());
}

TEST_F(RecordingPlayerTest, DraggingBeforeAnythingIsLoadedHasNoVisibleEffect) {
  // Before anything is loaded, the slider's value follows only engine reports, and the fake sends
  // none. So the seek leaves the slider at 0 and the text at the initial 02:00.
  auto player = make(120000);
  QSlider* slider = position(*player);
  slider->setSliderDown(true);
  slider->setValue(50000);
  slider->setSliderDown(false);
  EXPECT_EQ(fake().log(), (QStringList{"seek 50000"}));  // the engine ignores it
  EXPECT_EQ(slider->value(), 0);
  EXPECT_EQ(time(*player), QStringLiteral("00:00 / 02:00"));
}

TEST_F(RecordingPlayerTest, AtTheEndThePositionReturnsToZeroAndTheNextPressPlaysFromTheStart) {
  auto player = opened();
  // A 5 s file played through to completion.
  fake().reportDuration(5000);
  fake().reportPlaying(true);
  fake().reportPosition(4990);
  fake().reportPlaying(false);
  fake().reportCompleted(true);
  fake().reportPosition(5000);  // the engine stays at the end of the file
  // Completion forces the position and the slider to 0, even though the engine then reports 5000.
  EXPECT_EQ(player->positionMs(), 0);
  EXPECT_EQ(position(*player)->value(), 0);
  EXPECT_EQ(time(*player), QStringLiteral("00:00 / 00:05"));

  fake().calls.clear();
  player->toggle();
  // After completion a press seeks to 0 before it plays.
  EXPECT_EQ(fake().log(), (QStringList{"seek 0", "play"}));
  fake().reportCompleted(false);
  fake().reportPosition(120);
  EXPECT_EQ(player->positionMs(), 120);
  // Not at the end any more: a press after a pause only plays.
  fake().calls.clear();
  player->toggle();
  EXPECT_EQ(fake().log(), (QStringList{"play"}));
}

TEST_F(RecordingPlayerTest, EngineErrorsShowOnTheErrorLineInTheThemesErrorColour) {
  auto player = opened();
  EXPECT_FALSE(errorLine(*player)->isVisible());
  fake().reportError(QStringLiteral("unrecognized file format"));
  QLabel* line = errorLine(*player);
  EXPECT_TRUE(line->isVisible());
  EXPECT_EQ(line->text(), QStringLiteral("Playback error: unrecognized file format"));
  EXPECT_TRUE(line->textInteractionFlags() & Qt::TextSelectableByMouse);
  // The label takes the theme's error colour and follows a switch to dark. The ASSERT_NE makes
  // sure the two colours differ, or the last check would prove nothing.
  const QColor light = theme().scheme.error;
  EXPECT_EQ(line->palette().color(QPalette::WindowText), light);
  applyTheme(Brightness::dark);
  ASSERT_NE(theme().scheme.error, light);
  EXPECT_EQ(line->palette().color(QPalette::WindowText), theme().scheme.error);
}

TEST_F(RecordingPlayerTest, TheErrorTextFollowsTheLanguage) {
  // S::setKo is global. The prefix comes out in Korean, while the loader's message passes through
  // as given.
  S::setKo(true);
  auto player = make();
  player->toggle();
  loader_.failed(QStringLiteral("녹음 파일이 없습니다."));
  EXPECT_EQ(errorLine(*player)->text(), QStringLiteral("재생 오류: 녹음 파일이 없습니다."));
}

TEST_F(RecordingPlayerTest, AFailedPauseIsShownNotThrown) {
  // The fake fails pause. A toggle while playing must record the message and not let it escape.
  engines_.prepare = [](FakeMediaPlayer& f) { f.failPause(QStringLiteral("pause: error running command")); };
  auto player = opened();
  fake().reportPlaying(true);
  EXPECT_NO_THROW(player->toggle());
  EXPECT_EQ(player->errorText(), QStringLiteral("pause: error running command"));
}

TEST_F(RecordingPlayerTest, AnEngineThatCannotStartIsShownAndThePlayerStaysInert) {
  // The factory fails, so the player holds no engine, shows the factory's message, disables the
  // button and ignores presses without running the loader.
  engines_.createError = QStringLiteral("The media engine (libmpv) could not be created.");
  auto player = make();
  EXPECT_EQ(player->engine(), nullptr);
  EXPECT_EQ(player->errorText(), QStringLiteral("The media engine (libmpv) could not be created."));
  EXPECT_FALSE(button(*player)->isEnabled());
  player->toggle();
  EXPECT_EQ(loader_.runs, 0);
}

TEST_F(RecordingPlayerTest, DisposeLetsGoOfTheEngineAndLaterAnswersDoNothing) {
  // Fifty rounds share the same loader_, so runs keeps counting. After dispose in mid-preparation,
  // nothing changes and no loader runs: not the late answers, not a second dispose, not later
  // toggle, volume or seek calls. So runs stays at i + 1.
  for (int i = 0; i < 50; ++i) {
    auto player = make();
    player->toggle();  // the loader is running
    player->dispose();
    EXPECT_EQ(engines_.alive(), 0);
    EXPECT_EQ(player->engine(), nullptr);
    EXPECT_FALSE(player->isPreparing());
    loader_.done(QStringLiteral("/tmp/late.wav"));
    loader_.failed(QStringLiteral("late"));
    EXPECT_FALSE(player->isOpened());
    EXPECT_TRUE(player->errorText().isEmpty());
    player->dispose();  // twice is fine
    player->toggle();
    player->setVolumeValue(10);
    player->seekTo(10);
    EXPECT_EQ(loader_.runs, i + 1);
  }
}

TEST_F(RecordingPlayerTest, AnswersAfterThePlayerIsGoneDoNothing) {
  // The player is destroyed while its loader run is pending. loader_ still holds the answers, so
  // calling them must find the player gone.
  for (int i = 0; i < 50; ++i) {
    auto player = make();
    player->toggle();
    player.reset();
    EXPECT_EQ(engines_.alive(), 0);
    loader_.done(QStringLiteral("/tmp/late.wav"));  // must not touch the deleted player
    loader_.failed(QStringLiteral("late"));
  }
}

TEST_F(RecordingPlayerTest, OnlyTheFirstAnswerOfARunCounts) {
  auto player = make();
  player->toggle();
  // Copies keep the run's answers after the first one is called; only the first, done with a.wav,
  // takes effect.
  auto done = loader_.done;
  auto failed = loader_.failed;
  done(QStringLiteral("/tmp/a.wav"));
  failed(QStringLiteral("too late"));
  done(QStringLiteral("/tmp/b.wav"));
  EXPECT_TRUE(player->errorText().isEmpty());
  EXPECT_EQ(fake().log().filter("open"), (QStringList{"open /tmp/a.wav"}));
}

TEST_F(RecordingPlayerTest, DisposeWhilePlaying) {
  auto player = opened();
  fake().reportPlaying(true);
  // Dispose stops at once without waiting for an engine report: not playing, play glyph, button
  // disabled.
  player->dispose();
  EXPECT_EQ(engines_.alive(), 0);
  EXPECT_FALSE(player->isPlaying());
  EXPECT_EQ(button(*player)->property("glyph").toString(), QStringLiteral("play"));
  EXPECT_FALSE(button(*player)->isEnabled());
}

// ---- What a screen reader and the keyboard get ----

TEST_F(RecordingPlayerTest, TheControlsAreNamedAndTheSlidersReadTheirValuesAsText) {
  // Runs once per language with the same checks. The sliders' value text reads m:ss of m:ss
  // without zero padding, unlike the visible mm:ss, and the Korean form puts the total first. Each
  // slider is exposed as a spin box whose text interface returns the same string as its value, and
  // the position step is 5000 ms.
  const struct {
    bool korean;
    QString play, pause, position, volume, at, atLong, volumeText;
  } cases[] = {
      {false, "Play", "Pause", "Playback position", "Volume", "1:05 of 2:00", "0:00 of 75:00", "150 %"},
      {true, "재생", "일시정지", "재생 위치", "음량", "2:00 중 1:05", "75:00 중 0:00", "150 %"},
  };
  for (const auto& c : cases) {
    // S::setKo changes a global flag; it is set back to English after the loop.
    S::setKo(c.korean);
    auto player = opened();
    QAccessibleInterface* play = QAccessible::queryAccessibleInterface(button(*player));
    EXPECT_EQ(play->role(), QAccessible::Button);
    EXPECT_EQ(play->text(QAccessible::Name), c.play);
    // The button's accessible name follows the engine's playing report.
    fake().reportPlaying(true);
    EXPECT_EQ(play->text(QAccessible::Name), c.pause);

    fake().reportDuration(120000);
    fake().reportPosition(65400);
    // Over AT-SPI a spin button whose text is the value text: a slider's
    // value is read there as its bare number.
    QAccessibleInterface* at = QAccessible::queryAccessibleInterface(position(*player));
    EXPECT_EQ(at->role(), QAccessible::SpinBox);
    EXPECT_EQ(at->text(QAccessible::Name), c.position);
    EXPECT_EQ(at->text(QAccessible::Value), c.at);
    ASSERT_NE(at->textInterface(), nullptr);
    EXPECT_EQ(at->textInterface()->text(0, at->textInterface()->characterCount()), c.at);
    ASSERT_NE(at->valueInterface(), nullptr);
    EXPECT_EQ(at->valueInterface()->currentValue().toInt(), 65400);
    // The smallest step is the five seconds that an arrow key seeks.
    EXPECT_EQ(at->valueInterface()->minimumStepSize().toInt(), 5000);
    fake().reportDuration(75 * 60000);
    fake().reportPosition(0);
    // A 75-minute length reads 75:00, not hours.
    EXPECT_EQ(at->text(QAccessible::Value), c.atLong);

    QAccessibleInterface* gain = QAccessible::queryAccessibleInterface(volume(*player));
    EXPECT_EQ(gain->role(), QAccessible::SpinBox);
    ASSERT_NE(gain->textInterface(), nullptr);
    EXPECT_EQ(gain->textInterface()->text(0, gain->textInterface()->characterCount()), c.volumeText);
    EXPECT_EQ(gain->text(QAccessible::Name), c.volume);
    EXPECT_EQ(gain->text(QAccessible::Value), c.volumeText);
  }
  S::setKo(false);
}

// The button says that the recording is prepared and keeps the focus: a
// disabled button handed it on to the position slider, whose every move
// the reader then read aloud.
TEST_F(RecordingPlayerTest, ThePlayButtonKeepsTheFocusAndTellsThatTheRecordingIsBeingPrepared) {
  // Until the loader answers, the player stays prepared but unopened. The button keeps the focus
  // the whole time and describes itself with the preparing text, which is cleared once playback
  // starts.
  auto player = make();
  window_.show();
  window_.activateWindow();
  QApplication::setActiveWindow(&window_);
  QAbstractButton* play = button(*player);
  play->setFocus(Qt::TabFocusReason);
  // Focus arrives through the event loop, so the test waits for it.
  ASSERT_TRUE(waitUntil([play] { return play->hasFocus(); }));
  QTest::keyClick(play, Qt::Key_Space);
  ASSERT_TRUE(player->isPreparing());
  QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(play);
  EXPECT_EQ(iface->text(QAccessible::Description), SA::preparingRecording());
  EXPECT_TRUE(play->hasFocus());
  loader_.done(QStringLiteral("/tmp/play_s1.wav"));
  fake().reportPlaying(true);
  EXPECT_TRUE(iface->text(QAccessible::Description).isEmpty());
  EXPECT_EQ(iface->text(QAccessible::Name), QStringLiteral("Pause"));
  EXPECT_TRUE(play->hasFocus());
  EXPECT_FALSE(position(*player)->hasFocus());
}

namespace {

// The value events assistive technology is sent, by the object they are of.
struct ValueEvents {
  // For as long as the object lives, records the object of each ValueChanged event. The destructor
  // puts the previous watcher back, so an instance must stay scoped inside one test.
  ValueEvents() {
    previous_ = setAccessibleEventWatcher([this](QAccessibleEvent& e) {
      if (e.type() == QAccessible::ValueChanged) seen << e.object();
    });
  }
  ~ValueEvents() { setAccessibleEventWatcher(previous_); }
  // Counts the events that were raised for one object.
  int of(QObject* object) const { return static_cast<int>(seen.count(object)); }
  QList<QObject*> seen;

 private:
  AccessibleEventWatcher previous_;
};

}  // namespace

// Playback moves the thumb ten times a second; the reader is told of none
// of it (it read every position aloud), only of the user's own moves, and
// reads those as text.
TEST_F(RecordingPlayerTest, PlaybackRaisesNoValueEventsAndTheUsersMovesRaiseOneEach) {
  // Engine reports must raise no value events. These include 601 positions from 0 to 60 s in 100
  // ms steps, new lengths, completion flips and a programmatic volume. Each key press on a slider
  // raises exactly one. Right from 60000 seeks 5 s to 65000, read as 1:05 of 10:00 because 600500
  // ms floors to 10:00.
  auto player = opened();
  QSlider* at = position(*player);
  QSlider* gain = volume(*player);
  ValueEvents events;
  fake().reportPlaying(true);
  fake().reportDuration(10 * 60000);
  for (int ms = 0; ms <= 60000; ms += 100) fake().reportPosition(ms);
  fake().reportDuration(10 * 60000 + 500);
  fake().reportCompleted(true);
  fake().reportCompleted(false);
  fake().reportPosition(60000);
  player->setVolumeValue(200);
  EXPECT_EQ(events.of(at), 0);
  EXPECT_EQ(events.of(gain), 0);
  EXPECT_EQ(at->value(), 60000);
  EXPECT_EQ(gain->value(), 200);

  QTest::keyClick(at, Qt::Key_Right);
  EXPECT_EQ(events.of(at), 1);
  QAccessibleTextInterface* text = QAccessible::queryAccessibleInterface(at)->textInterface();
  EXPECT_EQ(text->text(0, text->characterCount()), QStringLiteral("1:05 of 10:00"));
  QTest::keyClick(gain, Qt::Key_Left);
  EXPECT_EQ(events.of(gain), 1);
  // Later engine positions add nothing to the single event from the key.
  for (int ms = 65000; ms <= 70000; ms += 100) fake().reportPosition(ms);
  EXPECT_EQ(events.of(at), 1);
}

TEST_F(RecordingPlayerTest, TheArrowKeysSeekByFiveSecondsAndThePageKeysByThirty) {
  auto player = opened();
  fake().reportDuration(10 * 60000);
  fake().reportPosition(60000);
  QSlider* slider = position(*player);
  fake().calls.clear();
  // Arrows move 5 s and page keys 30 s from the current position; End goes to the length and Home
  // to 0. PageUp from 65000 gives 95000, and End gives 600000.
  const struct {
    Qt::Key key;
    qint64 to;
  } steps[] = {{Qt::Key_Right, 65000}, {Qt::Key_Right, 70000}, {Qt::Key_Left, 65000}, {Qt::Key_PageUp, 95000},
               {Qt::Key_PageDown, 65000}, {Qt::Key_End, 600000}, {Qt::Key_Home, 0}};
  QStringList seeks;
  for (const auto& step : steps) {
    QTest::keyClick(slider, step.key);
    seeks << QStringLiteral("seek ") + QString::number(step.to);
    // The position and the text take the key's target at once, without waiting for an engine
    // report.
    EXPECT_EQ(player->positionMs(), step.to) << step.key;
    EXPECT_EQ(time(*player), formatMinutesSeconds(step.to) + QStringLiteral(" / 10:00"));
  }
  EXPECT_EQ(fake().log(), seeks);
}

TEST_F(RecordingPlayerTest, KeysBeforeAnythingIsLoadedLeaveThePositionAtTheStart) {
  // Before load a key still seeks from 0 to 5000, but the slider and the text stay at the start.
  auto player = make(120000);
  QSlider* slider = position(*player);
  QTest::keyClick(slider, Qt::Key_Right);
  EXPECT_EQ(fake().log(), (QStringList{"seek 5000"}));  // the engine ignores it
  EXPECT_EQ(slider->value(), 0);
  EXPECT_EQ(time(*player), QStringLiteral("00:00 / 02:00"));
}

TEST_F(RecordingPlayerTest, TheArrowKeysMoveTheVolumeByTenPercent) {
  // Volume keys step by 10: 150 goes to 160 and, after two Left presses, to 140, while End reaches
  // the maximum of 300. Each step is pushed to the engine as its raw figure.
  auto player = opened();
  QSlider* slider = volume(*player);
  QTest::keyClick(slider, Qt::Key_Right);
  EXPECT_EQ(player->volume(), 160);
  EXPECT_EQ(fake().properties.value("volume"), RecordingPlayer::engineVolumeText(160));
  QTest::keyClick(slider, Qt::Key_Left);
  QTest::keyClick(slider, Qt::Key_Left);
  EXPECT_EQ(player->volume(), 140);
  EXPECT_EQ(QAccessible::queryAccessibleInterface(slider)->text(QAccessible::Value), QStringLiteral("140 %"));
  QTest::keyClick(slider, Qt::Key_End);
  EXPECT_EQ(player->volume(), 300);
}

TEST_F(RecordingPlayerTest, KeyboardFocusIsDrawnOnThePlayButtonAndTheSliders) {
  // Installs the application's style, so its focus drawing is the one under test.
  AppTheme::instance().install(*qApp);  // the style and the ring of the program
  applyTheme(Brightness::light);
  auto player = opened();
  window_.activateWindow();
  QApplication::setActiveWindow(&window_);
  QAbstractButton* play = button(*player);
  const QColor ring = AppTheme::instance().theme().scheme.primary;
  play->clearFocus();
  const QImage before = talvoren::test::grabImage(play);
  play->setFocus(Qt::TabFocusReason);
  ASSERT_TRUE(waitUntil([play] { return play->hasFocus(); }));
  const QImage focused = talvoren::test::grabImage(play);
  // The ring runs round the button's edge, in the primary colour.
  const QRect edge(0, play->height() / 2 - 2, 3, 4);
  EXPECT_FALSE(talvoren::test::hasColour(before, edge, ring, 10));
  EXPECT_TRUE(talvoren::test::hasColour(focused, edge, ring, 10));

  // The sliders get their ring from a QFocusFrame named focusRing, which follows the focused
  // slider.
  for (QSlider* slider : {position(*player), volume(*player)}) {
    slider->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(waitUntil([slider] { return slider->hasFocus(); }));
    auto* frame = window_.findChild<QFocusFrame*>(QStringLiteral("focusRing"));
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(frame->widget(), slider);
    EXPECT_TRUE(frame->isVisible());
  }
  // A click gives no ring.
  play->clearFocus();
  // Mouse focus gives no ring; the pump lets any repaint land before the grab.
  play->setFocus(Qt::MouseFocusReason);
  pumpEvents(10);
  EXPECT_FALSE(talvoren::test::hasColour(talvoren::test::grabImage(play), edge, ring, 10));
}

TEST_F(RecordingPlayerTest, TheErrorLineReadsTheError) {
  auto player = opened();
  fake().reportError(QStringLiteral("audio device lost"));
  QAccessibleInterface* line = QAccessible::queryAccessibleInterface(errorLine(*player));
  // The error label is exposed as static text carrying the full prefixed message.
  EXPECT_EQ(line->role(), QAccessible::StaticText);
  EXPECT_EQ(line->text(QAccessible::Name), QStringLiteral("Playback error: audio device lost"));
}

// The same widget on the real engine (ao=null) and real files.

QByteArray sineWav(int ms, int amplitude = 9000) {
  // Builds a 16 kHz mono WAV of a 440 Hz sine, with 16-bit little-endian samples written low byte
  // first. 800 ms gives 12800 samples, i.e. 25600 PCM bytes after RecordingExporter's header.
  // amplitude is the peak in sample units out of 32767.
  const int samples = 16000 * ms / 1000;
  QByteArray pcm(samples * 2, '\0');
  for (int i = 0; i < samples; ++i) {
    const auto v = static_cast<qint16>(std::lround(amplitude * std::sin(2 * M_PI * 440 * i / 16000.0)));
    pcm[2 * i] = static_cast<char>(v & 0xFF);
    pcm[2 * i + 1] = static_cast<char>((v >> 8) & 0xFF);
  }
  return RecordingExporter::wavHeader(pcm.size(), 16000, 1) + pcm;
}

class RecordingPlayerOnTheEngineTest : public RecordingPlayerTest {
 protected:
  void SetUp() override {
    RecordingPlayerTest::SetUp();
    // The engine is set up with the null audio output, so playback runs without a sound device.
    MediaEngine::ensureInitialized(QStringLiteral("null"));
    // The name holds Hangul and a space, so the engine is handed such a path.
    wav_ = dir_.file(QStringLiteral("녹음 1.wav"));
    talvoren::test::writeAll(wav_, sineWav(800));
  }
  // A loader that answers from a worker after `delayMs`, as the session
  // detail's does; `answers` counts the answers it gave.
  RecordingPlayer::Loader workerLoader(int delayMs, std::shared_ptr<int> answers, QObject* context) {
    const QString path = wav_;
    // Each run sleeps delayMs on a worker and answers on context's thread. Either answer
    // increments answers before it is passed on, so a test can wait for it even when the player
    // ignores it. context, not the player, decides whether the answer is delivered at all.
    return [=](auto done, auto failed) {
      runAsync(
          context,
          [=] {
            QThread::msleep(static_cast<unsigned long>(delayMs));
            return path;
          },
          [=](const QString& p) {
            ++*answers;
            done(p);
          },
          [=](std::exception_ptr e) {
            ++*answers;
            failed(exceptionText(e));
          });
    };
  }
  talvoren::test::TempDir dir_;
  QString wav_;
};

// A pane that goes lets its player go without waiting for the engine to
// end: from then on nothing of the engine reaches the player, which plays no
// more, and the engine's ending runs on a worker.
TEST_F(RecordingPlayerOnTheEngineTest, APlayerLetGoInTheBackgroundHearsNoMoreFromItsEngine) {
  // disposeInBackground drops the engine at once. Over 300 ms of events nothing more reaches the
  // player, the position stays put and a later press starts nothing. waitForDone lets the engine's
  // background ending finish before the test returns.
  RecordingPlayer player([this](auto done, auto) { done(wav_); }, 0, nullptr);
  player.toggle();
  ASSERT_TRUE(waitUntil([&] { return player.isPlaying(); })) << player.errorText().toStdString();
  player.disposeInBackground();
  EXPECT_EQ(player.engine(), nullptr);
  EXPECT_FALSE(player.isPlaying());
  const qint64 position = player.positionMs();
  talvoren::test::pumpEvents(300);
  EXPECT_FALSE(player.isPlaying());
  EXPECT_EQ(player.positionMs(), position);
  player.toggle();
  EXPECT_FALSE(player.isPreparing());
  QThreadPool::globalInstance()->waitForDone();
}

TEST_F(RecordingPlayerOnTheEngineTest, PlaysToTheEndReturnsToZeroAndPlaysAgain) {
  // The real engine gets the same ceiling and volume figures as the fake, and a slider value of
  // 300 raises the volume to 144.22. The 800 ms tone should report about 800 ms, shown as 00:00
  // because seconds are floored. Played to the end twice, it returns to 0 each time.
  RecordingPlayer player([this](auto done, auto) { done(wav_); }, 0, nullptr);
  ASSERT_NE(player.engine(), nullptr);
  player.toggle();
  ASSERT_TRUE(waitUntil([&] { return player.isPlaying(); })) << player.errorText().toStdString();
  EXPECT_NEAR(player.engine()->rawProperty(QStringLiteral("volume")).toDouble(), 114.47, 0.01);
  EXPECT_NEAR(player.engine()->rawProperty(QStringLiteral("volume-max")).toDouble(), 144.22, 0.01);
  player.findChild<QSlider*>("volumeSlider")->setValue(300);
  EXPECT_NEAR(player.engine()->rawProperty(QStringLiteral("volume")).toDouble(), 144.22, 0.01);
  ASSERT_TRUE(waitUntil([&] { return player.shownDurationMs() > 0; }));
  EXPECT_NEAR(static_cast<double>(player.shownDurationMs()), 800.0, 20.0);
  EXPECT_EQ(time(player).right(5), QStringLiteral("00:00"));  // under a second

  ASSERT_TRUE(waitUntil([&] { return !player.isPlaying(); }));
  talvoren::test::pumpEvents(100);
  EXPECT_EQ(player.positionMs(), 0);
  EXPECT_EQ(position(player)->value(), 0);

  player.toggle();
  ASSERT_TRUE(waitUntil([&] { return player.isPlaying(); }));
  ASSERT_TRUE(waitUntil([&] { return player.positionMs() > 100; }));
  ASSERT_TRUE(waitUntil([&] { return !player.isPlaying(); }));
  talvoren::test::pumpEvents(100);
  EXPECT_EQ(player.positionMs(), 0);
  EXPECT_TRUE(player.errorText().isEmpty()) << player.errorText().toStdString();
}

TEST_F(RecordingPlayerOnTheEngineTest, FilesTheEngineCannotPlayShowItsError) {
  // A file of 40000 identical bytes and a path with no file. Each one opens but does not play, and
  // shows the engine's error.
  const QString garbage = dir_.file(QStringLiteral("garbage.wav"));
  talvoren::test::writeAll(garbage, QByteArray(40000, '\x5A'));
  const QString paths[] = {garbage, dir_.file(QStringLiteral("missing.wav"))};
  for (const QString& path : paths) {
    RecordingPlayer player([path](auto done, auto) { done(path); }, 0, nullptr);
    player.toggle();
    ASSERT_TRUE(waitUntil([&] { return !player.errorText().isEmpty(); }));
    EXPECT_TRUE(player.isOpened());
    EXPECT_FALSE(player.isPlaying());
    EXPECT_TRUE(errorLine(player)->text().startsWith(QStringLiteral("Playback error: ")));
  }
}

TEST_F(RecordingPlayerOnTheEngineTest, DisposeWhilePlayingInALoop) {
  // Eight rounds of disposing in mid-playback. After events are pumped, the player still reports
  // that it is not playing.
  for (int i = 0; i < 8; ++i) {
    RecordingPlayer player([this](auto done, auto) { done(wav_); }, 0, nullptr);
    player.toggle();
    ASSERT_TRUE(waitUntil([&] { return player.isPlaying(); }));
    player.dispose();
    EXPECT_EQ(player.engine(), nullptr);
    EXPECT_FALSE(player.isPlaying());
    talvoren::test::pumpEvents(20);
    EXPECT_FALSE(player.isPlaying());
    player.dispose();
  }
}

TEST_F(RecordingPlayerOnTheEngineTest, DisposeWhileTheLoaderRunsInALoop) {
  // answers counts every answer the worker gives, and context outlives the players, so each answer
  // is delivered. After dispose the answer arrives and leaves the player unopened with no error.
  // In the second loop the player is destroyed at the block end while the worker sleeps.
  auto answers = std::make_shared<int>(0);
  QObject context;  // outlives the players, so every answer arrives
  for (int i = 0; i < 10; ++i) {
    RecordingPlayer player(workerLoader(30, answers, &context), 0, nullptr);
    player.toggle();
    ASSERT_TRUE(player.isPreparing());
    player.dispose();
    const int before = *answers;
    ASSERT_TRUE(waitUntil([&] { return *answers == before + 1; }));
    EXPECT_FALSE(player.isOpened());
    EXPECT_FALSE(player.isPreparing());
    EXPECT_TRUE(player.errorText().isEmpty());
  }
  // And deleted while it runs: the answer comes to nobody.
  for (int i = 0; i < 10; ++i) {
    const int before = *answers;
    {
      RecordingPlayer player(workerLoader(30, answers, &context), 0, nullptr);
      player.toggle();
    }
    ASSERT_TRUE(waitUntil([&] { return *answers == before + 1; }));
  }
}

// The slider is a gain on the recording's own level, read back from what the
// engine's "pcm" output wrote: 100, 150 and 300 give 1, 1.5 and 3 times the
// tone's RMS (the engine's volume is cubic, so the slider's number handed on
// as it stands gave 3.4 and 27 times, and clipped).
TEST_F(RecordingPlayerOnTheEngineTest, TheSliderScalesTheRecordingsLevelLinearly) {
  // For each slider value, the 2 s tone is rendered through the pcm output to its own file, and
  // the RMS of the second halves is compared: 300 must give three times the input level within 2%.
  // Amplitude 3000 of 32767 keeps the 9000 peak at 300 under full scale, and the peak check
  // confirms that nothing clipped.
  const QString input = dir_.file(QStringLiteral("tone.wav"));
  const QByteArray tone = sineWav(2000, 3000);  // about 0.09 of full scale: 3 times it does not clip
  talvoren::test::writeAll(input, tone);
  const double inputRms = talvoren::test::wavLevels(talvoren::test::wavSecondHalf(tone)).rms;
  ASSERT_GT(inputRms, 0.05);
  for (const int slider : {100, 150, 300}) {
    SCOPED_TRACE(slider);
    const QString output = dir_.file(QStringLiteral("out_%1.wav").arg(slider));
    const MediaPlayer::EngineOptions options{{QStringLiteral("ao"), QStringLiteral("pcm")},
                                             {QStringLiteral("ao-pcm-file"), output}};
    RecordingPlayer player([&](auto done, auto) { done(input); }, 0, nullptr,
                           [&] { return MediaPlayer::createWithOptions(options); });
    // The volume is set before the press, so the check also covers its surviving the open.
    player.setVolumeValue(slider);
    bool ended = false;
    // ended latches the first completion, because completion can flip back to false.
    QObject::connect(player.engine(), &MediaPlayer::completedChanged, [&](bool c) { ended = ended || c; });
    player.toggle();
    ASSERT_TRUE(waitUntil([&] { return ended || !player.errorText().isEmpty(); }, 20000));
    ASSERT_TRUE(player.errorText().isEmpty()) << player.errorText().toStdString();
    EXPECT_EQ(player.volume(), slider);  // the slider keeps its own number
    player.dispose();  // the pcm output completes its file
    const talvoren::test::WavLevels out = talvoren::test::wavLevels(talvoren::test::wavSecondHalf(
        talvoren::test::readAll(output)));
    EXPECT_NEAR(out.rms / inputRms, slider / 100.0, 0.02 * slider / 100.0);
    EXPECT_LT(out.peak, 0.99);
  }
}

}  // namespace
