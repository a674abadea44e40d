// The session detail with its recording player on a scripted engine: the
// loader it hands the player, what the loader's report shows, and playback
// going on through preference changes and stopping before a deletion.

#include "screens/records/session_detail.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QPushButton>
#include <QTextEdit>

#include "data/workspace/error_log.h"
#include "data/workspace/recording_exporter.h"
#include "screens/records/detail_fixture.h"
#include "screens/records/transcript_view.h"
#include "support/fake_media_player.h"
#include "texts/app_strings.h"

using namespace talvoren;
using namespace talvoren::test;

namespace {

// Runs the session detail pane on a scripted engine factory, so each engine the player creates and
// each call made on it can be inspected.
class DetailPlayer : public DetailFixture {
 protected:
  void SetUp() override {
    DetailFixture::SetUp();
    // prepare runs on every fake engine the factory makes, turning echo on for each one.
    engines.prepare = [](FakeMediaPlayer& f) { f.echo = true; };
  }
  // Opens the pane with the factory's engines in place of a real player, so engines.last() is the
  // engine the pane is using.
  SessionDetailPane* openWithEngines(const QString& id, std::function<void()> onDeleted = {}) {
    return open(id, std::move(onDeleted), engines.factory());
  }
  // Presses play and waits for the engine to be given a file.
  bool play() {
    pane->player()->toggle();
    // The toggle returns before the recording is assembled; success means the newest engine has
    // received exactly one open call.
    return waitUntil([this] { return engines.last() && engines.last()->count(QStringLiteral("open")) == 1; });
  }
  // Where the player is expected to find its assembled copy: the exporter's playback folder joined
  // with that session's playback file name.
  QString playbackPath(const QString& id) const {
    return QDir(RecordingExporter::playbackFolder()).filePath(RecordingExporter::playbackFileName(id));
  }

  FakeMediaPlayerFactory engines;
};

}  // namespace

TEST_F(DetailPlayer, TheLoaderAssemblesTheRecordingAndTellsOfLostChunks) {
  addSession(QStringLiteral("s1"));
  const std::vector<QByteArray> pcms = addRecording(QStringLiteral("s1"), 3);
  // Chunk 2 of three is deleted, so the copy holds chunks 0 and 1, and the snack reports them
  // through recGapShort(3, 2).
  QFile::remove(recordingsDir(QStringLiteral("s1")) + QStringLiteral("/chunk_2.enc"));
  openWithEngines(QStringLiteral("s1"));
  ASSERT_TRUE(play());
  // The engine is handed the assembled copy, not any of the chunk files.
  EXPECT_EQ(engines.last()->callsNamed(QStringLiteral("open")).front().arg, playbackPath(QStringLiteral("s1")));
  ASSERT_TRUE(waitForSnack(S::recGapShort(3, 2)));
  EXPECT_EQ(readAll(playbackPath(QStringLiteral("s1"))),
            RecordingExporter::wavHeader(pcms[0].size() + pcms[1].size(), 16000, 1) + pcms[0] + pcms[1]);
}

TEST_F(DetailPlayer, AMissingRecordingShowsTheNoAudioTextOnThePlayer) {
  addSession(QStringLiteral("s1"));
  // A session with no recording: the loss is shown only on the player, as error text; nothing is
  // opened and no snack appears.
  openWithEngines(QStringLiteral("s1"));
  pane->player()->toggle();
  ASSERT_TRUE(waitUntil([this] { return !pane->player()->errorText().isEmpty(); }));
  EXPECT_TRUE(pane->player()->errorText().contains(S::recExportNoAudio()));
  EXPECT_FALSE(pane->player()->isOpened());
  EXPECT_TRUE(snacks.isEmpty());
}

// A damaged "source.key": the player tells the user in their language, with
// no path or technical text; the error log gets why.
TEST_F(DetailPlayer, ABadKeyFileIsToldInTheUsersLanguageAndItsReasonLogged) {
  // The language is saved here and put back at the end, because this check forces Korean.
  const bool interfaceKo = S::ko();
  S::setKo(true);
  addSession(QStringLiteral("s1"));
  addRecording(QStringLiteral("s1"), 2);
  const QString keyFile = recordingsDir(QStringLiteral("s1")) + QStringLiteral("/source.key");
  // Text with characters outside the Base64 alphabet, so the key cannot be read.
  writeAll(keyFile, "not*base64!");
  // The log is removed first, so the later wait can only succeed on an entry written during this
  // run.
  QFile::remove(errorLogPath());
  openWithEngines(QStringLiteral("s1"));
  pane->player()->toggle();
  ASSERT_TRUE(waitUntil([this] { return !pane->player()->errorText().isEmpty(); }));
  // The player shows exactly the bad-key text in the user's language, with nothing appended.
  EXPECT_EQ(pane->player()->errorText(), S::recExportBadKey());
  EXPECT_FALSE(pane->player()->isOpened());
  ASSERT_TRUE(waitUntil([] { return QFile::exists(errorLogPath()); }));
  const QByteArray log = readAll(errorLogPath());
  EXPECT_TRUE(log.contains("not valid Base64")) << log.toStdString();
  EXPECT_TRUE(log.contains("Playback: assembling the recording of session s1")) << log.toStdString();
  S::setKo(interfaceKo);
}

TEST_F(DetailPlayer, AReportArrivingAfterThePaneClosedShowsNothing) {
  addSession(QStringLiteral("s1"));
  addRecording(QStringLiteral("s1"), 3);
  // Chunk 1 is missing, so the assembly would produce a gap report; the pane is deleted before
  // that report can arrive.
  QFile::remove(recordingsDir(QStringLiteral("s1")) + QStringLiteral("/chunk_1.enc"));
  openWithEngines(QStringLiteral("s1"));
  pane->player()->toggle();
  delete pane;
  pane = nullptr;
  // 300 ms of events gives the late report time to land; it must show no snack, and no engine may
  // remain.
  pumpEvents(300);
  EXPECT_TRUE(snacks.isEmpty());
  EXPECT_EQ(engines.alive(), 0);
}

TEST_F(DetailPlayer, PlaybackGoesOnThroughPreferenceChanges) {
  addSession(QStringLiteral("s1"));
  addLines(QStringLiteral("s1"), {{"counselor", 0, "hello"}, {"client", 1000, "hi there"}});
  addRecording(QStringLiteral("s1"), 3);
  openWithEngines(QStringLiteral("s1"));
  ASSERT_TRUE(play());
  ASSERT_TRUE(waitUntil([this] { return pane->player()->isPlaying(); }));
  FakeMediaPlayer* engine = engines.last();
  RecordingPlayer* player = pane->player();
  SessionDetailPane* first = pane;
  TranscriptView* view = pane->findChild<TranscriptView*>();
  // An unsaved edit is made first, so the check can see it survive every preference change.
  view->focusLine(1);
  view->editor()->moveCursor(QTextCursor::End);
  view->editor()->insertPlainText(QStringLiteral(" again"));

  // Name reveal, dark mode, scale 1.25 and generic names all change while playback runs.
  NameReveal::instance().toggle();
  DisplaySettings::instance().setDark(true);
  AppTheme::instance().apply(*qApp, Brightness::dark, 1.0);
  DisplaySettings::instance().setScale(1.25);
  AppTheme::instance().apply(*qApp, Brightness::dark, 1.25);
  SpeakerAnonym::instance().toggle(QStringLiteral("s1"));
  // The engine reports a new position during the changes; the same player must pick it up.
  engine->reportPosition(1500);
  pumpEvents(50);

  // Same pane, same player, one engine ever made and no pause call: nothing was rebuilt or
  // stopped.
  EXPECT_EQ(window->findChild<SessionDetailPane*>(), first);
  EXPECT_EQ(pane->player(), player);
  EXPECT_EQ(engines.created(), 1);
  EXPECT_EQ(engines.last(), engine);
  EXPECT_TRUE(player->isPlaying());
  EXPECT_EQ(engine->count(QStringLiteral("pause")), 0);
  EXPECT_EQ(player->positionMs(), 1500);
  EXPECT_TRUE(pane->isDirty());
  EXPECT_EQ(view->lines()[1].text, QStringLiteral("hi there again"));
  // With generic names on, the client's line shows the generic client label.
  EXPECT_EQ(view->shownSpeaker(1), QStringLiteral("Client#1-01"));
}

TEST_F(DetailPlayer, DeletingLetsTheEngineGoFirst) {
  addSession(QStringLiteral("s1"));
  addRecording(QStringLiteral("s1"), 2);
  int deleted = 0;
  openWithEngines(QStringLiteral("s1"), [&] { ++deleted; });
  ASSERT_TRUE(play());
  // The real delete is kept and wrapped, so the number of live engines can be recorded at the
  // moment deletion reaches the service.
  auto real = services->deleteSession;
  std::optional<int> aliveAtDelete;
  services->deleteSession = [&](QObject* c, const QString& id, RecordsServices::DoneVoid d,
                                RecordsServices::Failed f) {
    aliveAtDelete = engines.alive();
    real(c, id, d, f);
  };
  pane->findChild<QPushButton*>(QStringLiteral("deleteButton"))->click();
  // Two confirmation dialogs, each answered with its second action.
  ScrimDialog::topmost(window.get())->actions().at(1)->click();
  ScrimDialog::topmost(window.get())->actions().at(1)->click();
  ASSERT_TRUE(waitUntil([&] { return deleted == 1; }));
  // No engine is alive when deletion starts: the player lets go of the engine before any files are
  // removed.
  EXPECT_EQ(aliveAtDelete, std::optional<int>(0));
  EXPECT_FALSE(QFile::exists(playbackPath(QStringLiteral("s1"))));
}
