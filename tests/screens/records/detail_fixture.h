/*
 * Builds, for each records-screen test, a workspace database with a data-access object and the
 * standard records services, plus a 1200×800 window whose snack bar messages are collected and
 * dismissed. SetUp saves the language flag, style sheet, palette and font. TearDown restores them
 * after it closes open dialogs, deletes the pane before its window, waits for the database and
 * resets the shared preference singletons. The add* helpers write rows straight through the
 * database, so a test can seed sessions, clients, lines, summaries, journal values and encrypted
 * chunks before open builds a SessionDetailPane and waits for its first load.
 */
#pragma once

// A real local workspace (SQLCipher, key store, "recordings" folder) behind
// the standard records services, a window with a snack bar host, and helpers
// to seed sessions and to open a detail pane on them. Every piece of work
// the services run is checked to run off the user-interface thread.

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>

#include <memory>
#include <mutex>

#include "data/prefs/display_settings.h"
#include "data/prefs/name_reveal.h"
#include "data/prefs/speaker_anonym.h"
#include "data/workspace/library_dao.h"
#include "data/workspace/local_workspace.h"
#include "platform/media_player.h"
#include "screens/records/records_services.h"
#include "screens/records/session_detail.h"
#include "support/event_wait.h"
#include "support/phone_backup_builder.h"
#include "support/silent_player.h"
#include "support/store_fixture.h"
#include "support/test_support.h"
#include "texts/app_strings.h"
#include "theme/theme.h"
#include "widgets/scrim_dialog.h"
#include "widgets/snack_bar.h"

namespace talvoren::test {

// One transcript line for addLines: the speaker label, the start in milliseconds and the text. The
// end is not given; addLines derives it.
struct LineSpec {
  QString speaker;
  qint64 startMs;
  QString text;
};

// Derives from StoreFixture, whose SetUp runs first and whose TearDown runs last, so its root
// folder and now stay valid for the whole test.
class DetailFixture : public StoreFixture {
 protected:
  void SetUp() override {
    StoreFixture::SetUp();
    QDir().mkpath(root.file(QStringLiteral("tmp")));
    // The language flag and the theme state are global to the application, so they are saved here
    // and restored in TearDown. Every test runs in English and in the light theme at scale 1.0.
    savedKo_ = S::ko();
    S::setKo(false);
    savedSheet_ = qApp->styleSheet();
    savedPalette_ = QApplication::palette();
    savedFont_ = QApplication::font();
    AppTheme::instance().apply(*qApp, Brightness::light, 1.0);

    backup = openLocalWorkspace();
    // One query goes through the database before the DAO and the services use it. TearDown uses
    // the same kind of query to wait out the database thread.
    backup.db->select(QStringLiteral("SELECT count(*) FROM sqlite_master;"));
    dao = std::make_shared<LibraryDao>(backup.db);
    uiThread = QThread::currentThread();
    // The services call this with the name of each piece of work they run. Only names that arrive
    // on the user-interface thread are kept, and TearDown expects none.
    services = std::make_shared<RecordsServices>(RecordsServices::standard(backup, dao, [this](const char* call) {
      if (QThread::currentThread() == uiThread) {
        std::lock_guard lock(callsMutex);
        uiThreadCalls << QString::fromLatin1(call);
      }
    }));

    window = std::make_unique<QWidget>();
    window->resize(1200, 800);
    auto* layout = new QVBoxLayout(window.get());
    layout->setContentsMargins(0, 0, 0, 0);
    host = SnackBarHost::of(window.get());
    // Each shown message is kept in snacks and then dismissed on a later turn of the event loop,
    // not inside the signal handler.
    QObject::connect(host, &SnackBarHost::messageShown, host, [this](const QString& text) {
      snacks << text;
      QTimer::singleShot(0, host, [h = host] { h->dismissCurrent(); });
    });
    window->show();
  }

  void TearDown() override {
    // Any dialog still open is closed with no answer before the pane goes, so no dialog outlives
    // it.
    for (ScrimDialog* d : ScrimDialog::openDialogs(window.get())) d->done(ScrimDialog::kNoAnswer);
    // The pane is a child of window. Deleting and nulling it first keeps the raw pointer from
    // dangling once window is reset.
    delete pane;
    pane = nullptr;
    window.reset();
    pumpEvents(20);
    // Wait for whatever the database thread still runs.
    backup.db->select(QStringLiteral("SELECT 1;"));
    backup.db->close();
    // Toggling each listed id turns its anonymisation off, and revealed names are hidden again, so
    // these shared singletons start the next test cleared. The waitForWrites calls let their
    // stored copies finish.
    for (const QString& id : SpeakerAnonym::instance().ids()) SpeakerAnonym::instance().toggle(id);
    if (NameReveal::instance().revealed()) NameReveal::instance().toggle();
    DisplaySettings::instance().setDark(false);
    DisplaySettings::instance().setScale(1.0);
    SpeakerAnonym::instance().waitForWrites();
    NameReveal::instance().waitForWrites();
    DisplaySettings::instance().waitForWrites();
    pumpEvents(20);
    // Fails the test if any services work ran on the user-interface thread, and lists the call
    // names.
    EXPECT_TRUE(uiThreadCalls.isEmpty()) << uiThreadCalls.join(u',').toStdString();
    qApp->setStyleSheet(savedSheet_);
    QApplication::setPalette(savedPalette_);
    QApplication::setFont(savedFont_);
    S::setKo(savedKo_);
    StoreFixture::TearDown();
  }

  QString recordingsDir(const QString& sessionId) const {
    return QDir(backup.dir).filePath(QStringLiteral("recordings/") + sessionId);
  }

  // Inserts a completed 16 kHz mono session that starts at a fixed time and ends durationMs later,
  // then reads the row back so the caller gets what the database stored. The default duration is
  // 62 min 3 s, i.e. 3,723,000 ms. chunkDirPath always points at recordingsDir(id), whether or not
  // addRecording fills it.
  Session addSession(const QString& id, std::optional<QString> clientId = std::nullopt,
                     std::optional<QString> name = QStringLiteral("Intake"), qint64 durationMs = 62 * 60000 + 3000) {
    Session s;
    s.id = id;
    s.clientId = std::move(clientId);
    s.name = std::move(name);
    s.status = QStringLiteral("completed");
    s.startedAt = QDateTime(QDate(2026, 4, 3), QTime(10, 30));
    s.endedAt = s.startedAt.addMSecs(durationMs);
    s.durationMs = durationMs;
    s.sampleRate = 16000;
    s.numChannels = 1;
    s.chunkDirPath = recordingsDir(id);
    backup.db->sessions().insertRow(s);
    return *backup.db->sessions().selectOne(QStringLiteral("\"id\" = ?"), {id});
  }

  void addClient(const QString& id, const QString& name) {
    backup.db->clients().insert(ClientsCompanion::insert(id, name, QDateTime(QDate(2025, 1, 1), QTime(9, 0))));
  }

  // Writes one segment per line. idx counts from 0 in the given order and each segment lasts 900
  // ms, so {"A", 1000, "hi"} becomes startMs 1000, endMs 1900.
  void addLines(const QString& sessionId, const std::vector<LineSpec>& lines) {
    qint64 idx = 0;
    for (const LineSpec& l : lines) {
      SegmentsCompanion s;
      s.sessionId = sessionId;
      s.idx = idx++;
      s.speakerLabel = l.speaker;
      s.startMs = l.startMs;
      s.endMs = l.startMs + 900;
      s.content = l.text;
      backup.db->segments().insert(s);
    }
  }

  void addSummary(const QString& sessionId, const QString& size, const QString& content) {
    SummariesCompanion s;
    s.sessionId = sessionId;
    s.size = size;
    s.content = content;
    s.updatedAt = now;
    backup.db->summaries().insert(s);
  }

  // Creates one journal entry whose id is the session id plus "_entry", then one value row per
  // key/value pair under it, all stamped with now.
  void addJournal(const QString& sessionId, const std::vector<std::pair<QString, QString>>& values) {
    JournalEntriesCompanion e;
    e.id = sessionId + QStringLiteral("_entry");
    e.sessionId = sessionId;
    e.createdAt = now;
    e.updatedAt = now;
    backup.db->journalEntries().insert(e);
    for (const auto& [key, value] : values) {
      JournalValuesCompanion v;
      v.entryId = sessionId + QStringLiteral("_entry");
      v.fieldKey = key;
      v.value = given(std::optional<QString>(value));
      v.updatedAt = now;
      backup.db->journalValues().insert(v);
    }
  }

  // Opens the pane in the window and waits for its first load.
  SessionDetailPane* open(const QString& sessionId, std::function<void()> onDeleted = {},
                          RecordingPlayer::EngineFactory engines = {}) {
    // A previous pane is deleted first, so at most one exists. Without an engine factory the pane
    // gets silent players, and an empty onDeleted becomes a no-op.
    delete pane;
    if (!engines) engines = [] { return std::unique_ptr<MediaPlayer>(new CountedSilentPlayer()); };
    pane = new SessionDetailPane(services, sessionId, onDeleted ? std::move(onDeleted) : [] {}, std::move(engines),
                                 window.get());
    window->layout()->addWidget(pane);
    pane->show();
    // Fails the test without aborting it if the first load does not end in time. The pump
    // afterwards lets queued updates land before the caller inspects the pane.
    EXPECT_TRUE(waitUntil([this] { return !pane->isLoading(); }));
    pumpEvents(30);
    return pane;
  }

  template <class T = QWidget>
  T* child(const char* name) const {
    // Searches by object name only inside the pane and returns nullptr while no pane is open.
    return pane ? pane->findChild<T*>(QString::fromLatin1(name)) : nullptr;
  }

  bool waitForSnack(const QString& text) {
    // Waits up to 20 s for a message with exactly this text.
    return waitUntil([&] { return snacks.contains(text); }, 20000);
  }

  qint64 rowsOf(const QString& table, const QString& column, const QString& value) const {
    // Counts the rows whose column equals value. The value is bound as a parameter, and table and
    // column are spliced into quoted identifiers.
    return sqlInteger(
        backup.db->select("SELECT count(*) FROM \"" + table + "\" WHERE \"" + column + "\" = ?;", {value}).front().at(0));
  }

  // Real encrypted chunks of `n` pieces of PCM under the session's folder,
  // with their rows and the folder's "source.key".
  std::vector<QByteArray> addRecording(const QString& id, int n, qint64 bytes = 3200) {
    // Writes the base64 key to source.key. Then, for seq 0 to n-1, it writes one encrypted chunk
    // file of pcm(bytes, seq) plus its row, whose byteLength is the unencrypted size. The returned
    // vector holds the plain PCM in seq order for comparison; n = 2 gives two 3200-byte blocks.
    const QString folder = recordingsDir(id);
    QDir().mkpath(folder);
    writeAll(folder + QStringLiteral("/source.key"), key.toBase64());
    std::vector<QByteArray> pcms;
    for (int seq = 0; seq < n; ++seq) {
      pcms.push_back(pcm(bytes, seq));
      writeAll(folder + u'/' + chunkFileName(seq), encryptChunk(key, pcms.back()));
      RecordingChunksCompanion row;
      row.sessionId = id;
      row.seq = seq;
      row.fileName = chunkFileName(seq);
      row.byteLength = bytes;
      row.createdAt = now;
      backup.db->recordingChunks().insert(row);
    }
    return pcms;
  }

  // Generated anew for each fixture instance, so each test has its own key.
  QByteArray key = randomKey();  // the recordings' key, in their "source.key"

  ImportedBackup backup;
  std::shared_ptr<LibraryDao> dao;
  std::shared_ptr<RecordsServices> services;
  std::unique_ptr<QWidget> window;
  SnackBarHost* host = nullptr;
  SessionDetailPane* pane = nullptr;
  QStringList snacks;
  // Captured in SetUp so that the services callback can tell the user-interface thread from
  // workers.
  QThread* uiThread = nullptr;
  std::mutex callsMutex;
  // Appended under callsMutex and read once in TearDown.
  QStringList uiThreadCalls;

 private:
  // The global state saved in SetUp and restored at the end of TearDown.
  bool savedKo_ = false;
  QString savedSheet_;
  QPalette savedPalette_;
  QFont savedFont_;
};

}  // namespace talvoren::test
