/*
 * Tests SessionMerger, which brings a phone's data into the workspace database and its recordings
 * folder. It has two entry points: mergeBundle takes the one session a bundle names, and
 * mergeAllFromBackup takes every session a whole backup holds that the workspace lacks. The
 * fixture opens a fresh AppDatabase for each test and builds phone zips with PhoneBackupBuilder.
 * Each test merges, then compares rows and recording bytes with what the builder wrote, and
 * expectNoLeftovers checks that neither the staging root nor merge_incoming kept anything.
 * Failures are forced with RefusingDisk, a sync-refusal hook, crafted phone schemas and a child
 * process stopped at a chosen BundleStep. After each failure, finishCutImports or a fresh
 * openLocalWorkspace must leave every session on one side of its commit.
 */
#include "data/link/session_merger.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcessEnvironment>
#include <QRegularExpression>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>
#include <vector>

#ifndef Q_OS_WIN
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "data/workspace/local_workspace.h"
#include "data/workspace/recording_exporter.h"
#include "platform/app_paths.h"
#include "platform/file_io.h"
#include "support/child_test.h"
#include "support/crafted_schema.h"
#include "support/phone_backup_builder.h"
#include "support/refusing_disk.h"
#include "support/store_fixture.h"
#include "support/test_support.h"
#include "texts/app_strings.h"

using namespace talvoren;
using talvoren::test::PhoneBackupBuilder;
using talvoren::test::PhoneSession;
using talvoren::test::filesBelow;
using talvoren::test::readAll;

namespace {

// Builds instants as a fixed base plus an offset in seconds, so tests compare times by offset
// alone: at(200) is 100 seconds after at(100), and equal offsets give equal times whatever the
// base.
QDateTime at(qint64 seconds) { return QDateTime::fromSecsSinceEpoch(1740000000 + seconds); }

// Each test gets its own workspace database; builders and zips are numbered per test so that
// several versions of one phone can coexist and be merged again later.
class SessionMergerTest : public test::StoreFixture {
 protected:
  // The language flag is set before the database opens so any message produced during setup is in
  // the same language the tests expect by default.
  void SetUp() override {
    StoreFixture::SetUp();
    S::setKo(true);
    db = AppDatabase::openAt(wsFile("local.db"), "workspace-pass");
  }
  // The database is closed before the base fixture tears down the folders, and the language flag
  // is put back because some tests switch it per case.
  void TearDown() override {
    db->close();
    S::setKo(true);
    StoreFixture::TearDown();
  }

  // The counter gives every builder its own scratch folder (phone_1, phone_2, ...), so a first and
  // second version of the same session keep separate chunk files to compare against.
  PhoneBackupBuilder builder() { return PhoneBackupBuilder(root.file(QStringLiteral("phone_%1").arg(++built))); }
  // Zip names never repeat within a test, so a zip written earlier stays on disk and can be merged
  // again after a failure, as the swap-refusal test does with the same zip.
  QString zipPath() { return root.file(QStringLiteral("received_%1.zip").arg(++zips)); }

  // A bundle of session "s1" of client "c1" with bookmarks and a journal.
  PhoneBackupBuilder bundleOfS1(int chunks = 3) {
    PhoneBackupBuilder b = builder();
    b.clients.push_back(test::phoneClient("c1", "김하늘"));
    PhoneSession s = test::phoneSession("s1", "c1", chunks);
    // A bookmark at 1500 ms and a journal entry with two values: one text value flagged true, one
    // null value flagged false, so both the nullable text and the flag are checked to survive the
    // copy.
    s.bookmarks.push_back(Bookmark{0, {}, 1500, at(900)});
    s.journalEntries.push_back(JournalEntry{"j1", {}, QString("p1"), at(800), at(850)});
    s.journalValues.push_back(JournalValue{0, "j1", "mood", QString("calm"), true, at(850)});
    s.journalValues.push_back(JournalValue{0, "j1", "plan", std::nullopt, false, at(851)});
    // The session is pushed with its bookmarks and journal rows already filled, since PhoneSession
    // is a value and later edits to s would not reach the builder.
    b.sessions.push_back(s);
    // Another session of the phone's database; a bundle carries the
    // recordings of its own session only.
    b.sessions.push_back(test::phoneSession("s2", "", 0));
    // The manifest's sessionId picks which session of the phone database the bundle merge takes;
    // s2 is in the database but must not arrive (checked right after the first merge).
    b.bundleSessionId = QStringLiteral("s1");
    return b;
  }

  // The table name is concatenated into the SQL, so callers pass fixed table names only; the
  // single row's first column holds the count.
  qint64 count(const QString& table) { return sqlInteger(db->select("SELECT count(*) FROM " + table + ";").front().at(0)); }
  // An empty id gives the recordings root itself, which tests use to assert that no session folder
  // at all was created.
  QString recordings(const QString& sessionId = {}) const {
    return sessionId.isEmpty() ? wsFile("recordings") : wsFile("recordings/" + sessionId);
  }
  QString stagingRoot() const { return root.file("support/merge_tmp"); }
  // Returns an empty list for a folder that does not exist, so a missing folder and an empty one
  // compare the same way in assertions.
  QStringList below(const QString& folder) const { return QFileInfo::exists(folder) ? filesBelow(folder) : QStringList(); }
  // Nothing left of a merge outside the workspace's own records.
  void expectNoLeftovers() {
    EXPECT_EQ(below(stagingRoot()), QStringList());
    EXPECT_EQ(below(wsFile("merge_incoming")), QStringList());
    // The staging root may remain as an empty folder; this check also catches hidden entries and
    // empty subfolders directly under it.
    if (QFileInfo::exists(stagingRoot()))
      EXPECT_TRUE(QDir(stagingRoot()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).isEmpty());
  }

  // Segments come back ordered by idx so they can be compared index by index with the builder's
  // list.
  std::vector<Segment> segmentsOf(const QString& id) {
    return db->segments().select("session_id = ?", {toSql(id)}, "idx");
  }

  // Opened in SetUp and closed in TearDown; tests hand *db to SessionMerger, so every merge writes
  // to this one connection.
  std::shared_ptr<AppDatabase> db;
  int built = 0;
  int zips = 0;
};

// --- single-session bundle ---------------------------------------------------

TEST_F(SessionMergerTest, ABundleBringsItsSessionRowsClientAndPlayableRecordings) {
  PhoneBackupBuilder b = bundleOfS1();
  const QString zip = b.write(zipPath());

  // mergeBundle returns the id of the session it merged, taken from the bundle's manifest.
  EXPECT_EQ(SessionMerger::mergeBundle(zip, *db, ws), "s1");

  const auto session = db->sessions().selectOne("id = ?", {toSql("s1")});
  ASSERT_TRUE(session);
  // The stored row equals the phone's row except for chunkDirPath, which copyWith points at the
  // workspace's own recordings/s1 folder.
  EXPECT_EQ(*session, b.sessions[0].row.copyWith(recordings("s1")));
  // s2 lives in the same phone database but is not the bundle's session, so it must not be merged.
  EXPECT_FALSE(db->sessions().selectOne("id = ?", {toSql("s2")}));
  EXPECT_EQ(db->clients().select(), std::vector<Client>{b.clients[0]});

  const std::vector<Segment> segments = segmentsOf("s1");
  // The phone session carries two segments; the merged ones must match them in order.
  ASSERT_EQ(segments.size(), 2u);
  for (size_t i = 0; i < segments.size(); ++i) {
    Segment expected = b.sessions[0].segments[i];
    // Segment ids are assigned by the workspace, so only the other columns are compared; sessionId
    // is set to the merged id.
    expected.id = segments[i].id;
    expected.sessionId = "s1";
    EXPECT_EQ(segments[i], expected);
  }
  EXPECT_EQ(db->summaries().select().size(), 1u);
  EXPECT_EQ(db->bookmarks().select().front().positionMs, 1500);
  EXPECT_EQ(db->journalEntries().select(), (std::vector<JournalEntry>{{"j1", "s1", QString("p1"), at(800), at(850)}}));
  const auto values = db->journalValues().select({}, {}, "field_key");
  ASSERT_EQ(values.size(), 2u);
  EXPECT_EQ(values[0].value, QString("calm"));
  EXPECT_TRUE(values[0].isAiDraft);
  EXPECT_EQ(values[1].value, std::nullopt);
  EXPECT_EQ(count("recording_chunks"), 3);

  // The folder holds exactly the three chunk files plus source.key, the key the bundle carried for
  // this session.
  EXPECT_EQ(filesBelow(recordings("s1")), QStringList({"chunk_0.enc", "chunk_1.enc", "chunk_2.enc", "source.key"}));
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(readAll(recordings("s1") + "/" + test::chunkFileName(i)), readAll(b.chunkPath("s1", i)));
  // The key is stored as base64 text of the builder's raw file key.
  EXPECT_EQ(readAll(recordings("s1") + "/source.key"), b.fileKey.toBase64());
  expectNoLeftovers();
  EXPECT_TRUE(QFileInfo::exists(zip));  // the received file stays where it is

  // The recording plays from the workspace alone: its key travels in "source.key".
  const QString wav = root.file("s1.wav");
  // Decoding uses only workspace data: the chunk rows and the session row, whose folder holds the
  // encrypted chunks and source.key.
  const AssembleReport report = RecordingExporter::writeWavTo(std::nullopt, db->recordingChunks().select(), std::nullopt,
                                                              wav, *session);
  EXPECT_EQ(report.decoded, 3);
  EXPECT_FALSE(report.hasLoss());
  // mid(44) skips the standard 44-byte WAV header so the remaining bytes are the concatenated
  // plaintext chunks.
  const QByteArray audio = readAll(wav).mid(44);
  EXPECT_EQ(audio, b.sessions[0].chunks[0] + b.sessions[0].chunks[1] + b.sessions[0].chunks[2]);
}

TEST_F(SessionMergerTest, ReceivingTheSameSessionAgainReplacesItsRowsAndRecordings) {
  PhoneBackupBuilder first = bundleOfS1(3);
  SessionMerger::mergeBundle(first.write(zipPath()), *db, ws);
  // A correction on the PC, which the phone's current state replaces.
  db->execute("UPDATE segments SET content = 'edited on the PC' WHERE session_id = 's1';");
  db->segments().insertRow(Segment{0, "s1", 9, "A", 0, 1, "extra line"});

  PhoneBackupBuilder second = bundleOfS1(2);
  second.sessions[0].row.name = QString("renamed on the phone");
  second.sessions[0].row.clientId = std::nullopt;
  // With one segment dropped, the replace must delete the PC's two edited segments and its extra
  // one, leaving only the phone's remaining segment.
  second.sessions[0].segments.pop_back();
  // The journal values are replaced as a set: only the new "tired" value remains after the merge.
  second.sessions[0].journalValues = {JournalValue{0, "j1", "mood", QString("tired"), false, at(990)}};
  EXPECT_EQ(SessionMerger::mergeBundle(second.write(zipPath()), *db, ws), "s1");

  const auto session = db->sessions().selectOne("id = ?", {toSql("s1")});
  ASSERT_TRUE(session);
  EXPECT_EQ(session->name, QString("renamed on the phone"));
  EXPECT_EQ(session->clientId, std::nullopt);  // every column is written, a NULL too
  const auto segments = segmentsOf("s1");
  ASSERT_EQ(segments.size(), 1u);
  EXPECT_EQ(segments[0].content, second.sessions[0].segments[0].content);
  EXPECT_EQ(count("summaries"), 1);
  EXPECT_EQ(count("bookmarks"), 1);
  // Chunk rows follow the second bundle (two), even though the folder still holds the first
  // bundle's third chunk file.
  EXPECT_EQ(count("recording_chunks"), 2);
  EXPECT_EQ(db->journalEntries().select().size(), 1u);
  EXPECT_EQ(db->journalEntries().select().front().id, "j1");
  const auto values = db->journalValues().select();
  ASSERT_EQ(values.size(), 1u);
  EXPECT_EQ(values[0].value, QString("tired"));
  // The folder holds the new recording, signed by the new key; the chunk the
  // phone no longer sent stays, as a bundle never takes a recording away.
  EXPECT_EQ(filesBelow(recordings("s1")), QStringList({"chunk_0.enc", "chunk_1.enc", "chunk_2.enc", "source.key"}));
  EXPECT_EQ(readAll(recordings("s1") + "/chunk_0.enc"), readAll(second.chunkPath("s1", 0)));
  // chunk_2 came only with the first bundle; its bytes are the first builder's, showing the folder
  // was merged into, not emptied.
  EXPECT_EQ(readAll(recordings("s1") + "/chunk_2.enc"), readAll(first.chunkPath("s1", 2)));
  EXPECT_EQ(readAll(recordings("s1") + "/source.key"), second.fileKey.toBase64());
  expectNoLeftovers();
}

TEST_F(SessionMergerTest, ABundleWithoutAFileKeyKeepsTheSessionsEarlierKey) {
  PhoneBackupBuilder first = bundleOfS1(1);
  SessionMerger::mergeBundle(first.write(zipPath()), *db, ws);
  PhoneBackupBuilder second = bundleOfS1(1);
  // The second bundle ships no file key, so the merge must keep the source.key the first bundle
  // wrote.
  second.withFileKey = false;
  SessionMerger::mergeBundle(second.write(zipPath()), *db, ws);
  EXPECT_EQ(readAll(recordings("s1") + "/source.key"), first.fileKey.toBase64());

  // A new session without a key gets none.
  PhoneBackupBuilder third = builder();
  third.sessions.push_back(test::phoneSession("s9", "", 1));
  third.bundleSessionId = QString("s9");
  third.withFileKey = false;
  SessionMerger::mergeBundle(third.write(zipPath()), *db, ws);
  // A session that never had a key gets only its chunk file; no source.key is invented.
  EXPECT_EQ(filesBelow(recordings("s9")), QStringList({"chunk_0.enc"}));
}

TEST_F(SessionMergerTest, ABundleThatBreaksAWorkspaceConstraintLeavesTheOldRecordingAndKeyAsTheyWere) {
  PhoneBackupBuilder first = bundleOfS1(3);
  SessionMerger::mergeBundle(first.write(zipPath()), *db, ws);
  // The first merge's file names and bytes are recorded to prove later that a failed merge left
  // them byte for byte.
  const QStringList oldFiles = filesBelow(recordings("s1"));
  std::vector<QByteArray> oldBytes;
  for (const QString& f : oldFiles) oldBytes.push_back(readAll(recordings("s1") + "/" + f));
  const auto oldSegments = segmentsOf("s1");

  // Another session of the workspace already owns the journal entry id the
  // phone now sends: the insert breaks the primary key, inside the transaction.
  db->sessions().insertRow(test::phoneSession("other", "", 0).row);
  db->journalEntries().insertRow(JournalEntry{"taken", "other", std::nullopt, at(1), at(1)});
  PhoneBackupBuilder second = bundleOfS1(2);
  second.sessions[0].journalEntries.push_back(JournalEntry{"taken", {}, std::nullopt, at(2), at(2)});
  second.sessions[0].segments[0].content = "new text";

  // The SqlError is propagated as is rather than wrapped; the merge has already staged files by
  // then.
  EXPECT_THROW(SessionMerger::mergeBundle(second.write(zipPath()), *db, ws), SqlError);

  // Files, key, segments and chunk rows all equal the first merge's, so the rollback of rows was
  // matched by undoing the file side.
  EXPECT_EQ(filesBelow(recordings("s1")), oldFiles);
  for (size_t i = 0; i < oldFiles.size(); ++i)
    EXPECT_EQ(readAll(recordings("s1") + "/" + oldFiles[static_cast<int>(i)]), oldBytes[i]) << oldFiles[static_cast<int>(i)].toStdString();
  EXPECT_EQ(readAll(recordings("s1") + "/source.key"), first.fileKey.toBase64());
  EXPECT_EQ(segmentsOf("s1"), oldSegments);
  EXPECT_EQ(count("recording_chunks"), 3);
  expectNoLeftovers();
}

// Session "s1" exactly as `version` sent it, or (null) as it was before any
// bundle brought it: its row, every chunk row with the very file that bundle
// sent, and its key.
void expectS1As(AppDatabase& ws, const QString& workspaceDir, const PhoneBackupBuilder* version) {
  // The folder is built from the given workspace directory, not the fixture's, so the helper also
  // serves the killed-child test with its own workspace.
  const QString folder = QDir(workspaceDir).filePath("recordings/s1");
  const auto row = ws.sessions().selectOne("id = ?", {toSql("s1")});
  const auto chunks = ws.recordingChunks().select("session_id = ?", {toSql("s1")}, "seq");
  // A null version means the session was never merged: no row, no chunk rows and not even an empty
  // folder.
  if (!version) {
    EXPECT_FALSE(row);
    EXPECT_TRUE(chunks.empty());
    EXPECT_FALSE(QFileInfo::exists(folder));
    return;
  }
  ASSERT_TRUE(row);
  EXPECT_EQ(*row, version->sessions[0].row.copyWith(folder));
  // The number of chunk rows must equal the chunks that version carried, and each row's file must
  // hold exactly that version's bytes for its seq.
  ASSERT_EQ(chunks.size(), static_cast<size_t>(version->sessions[0].chunkCount()));
  for (const RecordingChunk& c : chunks)
    EXPECT_EQ(readAll(folder + "/" + c.fileName), readAll(version->chunkPath("s1", c.seq))) << c.fileName.toStdString();
  EXPECT_EQ(readAll(folder + "/source.key"), version->fileKey.toBase64());
}

// A later bundle of "s1": other recordings, another name, one chunk fewer.
PhoneBackupBuilder laterBundleOfS1(PhoneBackupBuilder b) {
  // Only the name changes here; the chunk count comes from the builder passed in, which callers
  // build with bundleOfS1(2).
  b.sessions[0].row.name = QString("renamed on the phone");
  return b;
}

// The disk refuses a step of the swap: the merge fails and the session is
// as it was, its rows with the files they name, once whatever the disk
// allows has been done (right away, or at the next opening of the workspace
// when not even the old folder could be put back).
TEST_F(SessionMergerTest, ABundleWhoseSwapTheDiskRefusesLeavesTheSessionAsItWas) {
  // err is the errno the disk returns, which decides which paths to refuse (with a per-case call
  // counter), and the flag marks a case that only the next opening can make whole.
  struct Case {
    const char* what;
    int err;
    std::function<bool(const QString& path, int& calls)> which;
    bool wholeOnlyAtTheNextOpening = false;
  };
  // The live session folder; renames into it are the swap's move-in and move-back steps.
  const QString target = recordings("s1");
  // Once the session folder stands aside, every rename into its place is one
  // of the swap's.
  const auto standsAside = [this] {
    return !QDir(wsFile("merge_incoming")).entryList({"*.replaced"}, QDir::Dirs).isEmpty();
  };
  // Cases refuse, in turn: writing the .swap marker; moving the live folder aside to .replaced;
  // the first rename into the target once it stands aside; and every such rename, which also
  // blocks putting the old folder back.
  const std::vector<Case> cases = {
      {"the marker, on a full disk", ENOSPC,
       [](const QString& p, int&) { return p.contains(".swap"); }},
      {"moving the session folder aside", EACCES,
       [](const QString& p, int&) { return p.endsWith(".replaced"); }},
      {"moving the new folder in, once", EACCES,
       [&](const QString& p, int& calls) { return p == target && standsAside() && calls++ == 0; }},
      {"moving the new folder in and the old one back", EACCES,
       [&](const QString& p, int&) { return p == target && standsAside(); }, true},
  };
  // Each case runs for a brand-new session and for one a first bundle already brought, since the
  // swap has an old folder to restore only in the second.
  for (const bool reimport : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (reimport ? ", a session received before" : ", a new session"));
      // Every table and the recordings folder are emptied so each case and round starts from a
      // workspace with no trace of the previous one.
      db->execute("DELETE FROM segments; DELETE FROM summaries; DELETE FROM bookmarks; DELETE FROM recording_chunks; "
                  "DELETE FROM journal_values; DELETE FROM journal_entries; DELETE FROM sessions; DELETE FROM clients;");
      removeTree(recordings());
      PhoneBackupBuilder first = bundleOfS1(3);
      if (reimport) SessionMerger::mergeBundle(first.write(zipPath()), *db, ws);
      // The second bundle has two chunks and a new name, so a partly applied swap would show in
      // the row, the chunk count or the file bytes.
      PhoneBackupBuilder second = laterBundleOfS1(bundleOfS1(2));
      const QString zip = second.write(zipPath());
      {
        // Refusals last only while disk is alive; leaving the block gives the disk back for the
        // recovery and the retry below.
        test::RefusingDisk disk;
        int calls = 0;
        // calls is shared by every path check of this merge, so the "once" case refuses only the
        // first matching rename and lets the move-back through.
        disk.refuse(c.err, [&](const QString& p) { return c.which(p, calls); });
        EXPECT_THROW(SessionMerger::mergeBundle(zip, *db, ws), FileSystemError);
        // Proves the refusal actually hit a step, so an unchanged session is not just the result
        // of the step never being reached.
        EXPECT_GT(disk.refused(), 0);
        // When the old folder could not be put back, the session is whole only after
        // finishCutImports, so the immediate checks are skipped for that case.
        if (!c.wholeOnlyAtTheNextOpening) {
          expectS1As(*db, ws, reimport ? &first : nullptr);
          expectNoLeftovers();
        }
      }
      // Run with the disk back; for cases already whole it must change nothing, and for the last
      // case it puts the old folder back.
      SessionMerger::finishCutImports(*db, ws);
      expectS1As(*db, ws, reimport ? &first : nullptr);
      expectNoLeftovers();

      // With the disk back, the same bundle goes in whole.
      EXPECT_EQ(SessionMerger::mergeBundle(zip, *db, ws), "s1");
      expectS1As(*db, ws, &second);
      expectNoLeftovers();
    }
  }
}

// After the commit nothing may take a file the committed rows name: a
// clean-up the disk refuses leaves the new recordings in place, and the next
// opening finishes it.
TEST_F(SessionMergerTest, ABundleWhoseCleanUpTheDiskRefusesKeepsTheCommittedRecordings) {
  PhoneBackupBuilder first = bundleOfS1(3);
  SessionMerger::mergeBundle(first.write(zipPath()), *db, ws);
  PhoneBackupBuilder second = laterBundleOfS1(bundleOfS1(2));
  {
    test::RefusingDisk disk;
    // Only deleting the .dropped leftover is refused; everything up to the commit succeeds.
    disk.refuse(EACCES, [](const QString& p) { return p.endsWith(".dropped"); });
    // A clean-up failure after the commit does not fail the merge: the session id is still
    // returned.
    EXPECT_EQ(SessionMerger::mergeBundle(second.write(zipPath()), *db, ws), "s1");
    EXPECT_GT(disk.refused(), 0);
  }
  expectS1As(*db, ws, &second);
  EXPECT_FALSE(below(wsFile("merge_incoming")).isEmpty());  // the marker, and the folder replaced
  // The next opening removes the marker and the replaced folder without touching the committed
  // recordings.
  SessionMerger::finishCutImports(*db, ws);
  expectS1As(*db, ws, &second);
  expectNoLeftovers();
}

TEST_F(SessionMergerTest, BundleRecordingsAreFlattenedIntoTheSessionFolderAndNeverLandOutside) {
  PhoneBackupBuilder b = bundleOfS1(1);
  // Entries below recordings/s1 land in the session folder by their last name, whatever
  // subfolders, backslashes or .. precede it. A name that is itself "..", a directory entry, and
  // anything outside recordings/ yield no file.
  b.extraEntries = {
      {"recordings/s1/deep/chunk_5.enc", "five"},
      {"recordings/elsewhere/a/b/chunk_6.enc", "six (first)"},
      {"recordings/s1/chunk_6.enc", "six (later wins)"},
      {"recordings\\s1\\win\\chunk_7.enc", "seven"},
      {"recordings/s1/../../../../escape.enc", "flattened inside"},
      {"recordings/s1/..", "not plain"},
      {"recordings/s1/sub/", {}},
      {"notes/chunk_8.enc", "not a recording"},
  };
  SessionMerger::mergeBundle(b.write(zipPath()), *db, ws);

  EXPECT_EQ(filesBelow(recordings("s1")), QStringList({"chunk_0.enc", "chunk_5.enc", "chunk_6.enc", "chunk_7.enc",
                                                       "escape.enc", "source.key"}));
  // Two entries end in chunk_6.enc; the file holds the bytes of the later one in the zip.
  EXPECT_EQ(readAll(recordings("s1") + "/chunk_6.enc"), "six (later wins)");
  EXPECT_EQ(readAll(recordings("s1") + "/escape.enc"), "flattened inside");
  // Only the s1 folder exists under recordings, so the entry under another folder created nothing
  // beside it.
  EXPECT_EQ(QDir(wsFile("recordings")).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
            QStringList({"s1"}));
  EXPECT_FALSE(QFileInfo::exists(root.file("escape.enc")));
  EXPECT_FALSE(QFileInfo::exists(ws + "/escape.enc"));
}

TEST_F(SessionMergerTest, ABundleThatCannotBeMergedFailsInTheUsersLanguageAndChangesNothing) {
  struct Case {
    const char* name;
    std::function<void(PhoneBackupBuilder&)> change;
    // A function pointer, not a string, so the expected message is produced after setKo has
    // switched the language for the round.
    QString (*expected)();
  };
  const std::vector<Case> cases = {
      {"no database", [](PhoneBackupBuilder& b) { b.withDatabase = false; }, &S::errBundleBadFormat},
      {"no keys", [](PhoneBackupBuilder& b) { b.withKeys = false; }, &S::errBundleBadFormat},
      {"no manifest", [](PhoneBackupBuilder& b) { b.withManifest = false; }, &S::errBundleBadFormat},
      {"a folder for the database",
       [](PhoneBackupBuilder& b) {
         b.withDatabase = false;
         // A directory entry carrying the database's name does not stand in for the database file.
         b.extraEntries.push_back({"counseling.db/", {}});
       },
       &S::errBundleBadFormat},
      {"manifest not JSON", [](PhoneBackupBuilder& b) { b.manifestJson = "{sessionId"; }, &S::errBundleBadFormat},
      {"manifest a list", [](PhoneBackupBuilder& b) { b.manifestJson = R"(["s1"])"; }, &S::errBundleBadFormat},
      {"keys not JSON", [](PhoneBackupBuilder& b) { b.keysJson = "{db_passphrase"; }, &S::errBundleBadFormat},
      {"passphrase not text", [](PhoneBackupBuilder& b) { b.keysJson = R"({"db_passphrase":7})"; },
       &S::errBundleBadFormat},
      {"no sessionId", [](PhoneBackupBuilder& b) { b.bundleSessionId.reset(); }, &S::errBundleNoSessionId},
      {"empty sessionId", [](PhoneBackupBuilder& b) { b.bundleSessionId = QString(""); }, &S::errBundleNoSessionId},
      {"sessionId not text", [](PhoneBackupBuilder& b) { b.manifestJson = R"({"sessionId":1})"; },
       &S::errBundleNoSessionId},
      {"sessionId .", [](PhoneBackupBuilder& b) { b.bundleSessionId = QString("."); }, &S::errBundleBadFormat},
      {"sessionId ..", [](PhoneBackupBuilder& b) { b.bundleSessionId = QString(".."); }, &S::errBundleBadFormat},
      {"sessionId a/b", [](PhoneBackupBuilder& b) { b.bundleSessionId = QString("a/b"); }, &S::errBundleBadFormat},
      {"sessionId a\\b", [](PhoneBackupBuilder& b) { b.bundleSessionId = QString("a\\b"); }, &S::errBundleBadFormat},
      {"session not in the database", [](PhoneBackupBuilder& b) { b.bundleSessionId = QString("s7"); },
       &S::errBundleSessionNotFound},
  };
  // Every case is checked in both languages; the message and what() must both be the localized
  // text.
  for (bool ko : {true, false}) {
    S::setKo(ko);
    for (const Case& c : cases) {
      PhoneBackupBuilder b = bundleOfS1(1);
      c.change(b);
      try {
        SessionMerger::mergeBundle(b.write(zipPath()), *db, ws);
        ADD_FAILURE() << c.name << ": merged";
      } catch (const BundleFormatError& e) {
        EXPECT_EQ(e.message, c.expected()) << c.name;
        EXPECT_EQ(QString::fromStdString(e.what()), c.expected()) << c.name;
      }
      // Nothing was written: no session, no client, and not even the recordings root folder.
      EXPECT_EQ(count("sessions") + count("clients"), 0) << c.name;
      EXPECT_FALSE(QFileInfo::exists(recordings())) << c.name;
      expectNoLeftovers();
    }
  }
  S::setKo(false);
  // Pins one English text so the switch to English is seen to take effect, not just two equal
  // calls.
  EXPECT_EQ(S::errBundleSessionNotFound(), QString::fromUtf8("Couldn’t find the session in the bundle."));
}

TEST_F(SessionMergerTest, AWrongPassphraseFailsWithTheDatabaseErrorAfterTheStagingFolderIsGone) {
  PhoneBackupBuilder b = bundleOfS1(1);
  // A wrong passphrase surfaces as the database's SqlError rather than a format error, and still
  // only after the staging folder is removed.
  b.keysJson = R"({"db_passphrase":"not the phone's","file_key":"AAAA"})";
  EXPECT_THROW(SessionMerger::mergeBundle(b.write(zipPath()), *db, ws), SqlError);
  EXPECT_EQ(count("sessions"), 0);
  EXPECT_FALSE(QFileInfo::exists(recordings()));
  expectNoLeftovers();

  PhoneBackupBuilder whole = bundleOfS1(1);
  // The same holds for a whole backup, whose keys carry no file key here.
  whole.keysJson = R"({"db_passphrase":"not the phone's"})";
  EXPECT_THROW(SessionMerger::mergeAllFromBackup(whole.write(zipPath()), *db, ws), SqlError);
  expectNoLeftovers();
}

TEST_F(SessionMergerTest, ACraftedPhoneDatabaseIsRefusedInTheUsersLanguageAndChangesNothing) {
  for (const bool ko : {true, false}) {
    S::setKo(ko);
    for (const test::CraftedSchema& crafted : test::craftedSchemas()) {
      SCOPED_TRACE(std::string(crafted.name) + (ko ? " (ko)" : " (en)"));
      PhoneBackupBuilder bundle = bundleOfS1(1);
      bundle.databaseStatements = crafted.statements;
      const QString bundleZip = bundle.write(zipPath());
      PhoneBackupBuilder whole = bundleOfS1(1);
      // Without a sessionId the same builder produces a whole backup for mergeAllFromBackup.
      whole.bundleSessionId.reset();
      whole.databaseStatements = crafted.statements;
      const QString wholeZip = whole.write(zipPath());
      // Both merges must finish within 20 seconds, so a crafted schema that made opening or
      // reading the database hang fails the test instead of blocking it.
      test::finishWithin(std::chrono::seconds(20), [&] {
        try {
          SessionMerger::mergeBundle(bundleZip, *db, ws);
          ADD_FAILURE() << "the bundle was merged";
        } catch (const BundleFormatError& e) {
          EXPECT_EQ(e.message, S::errForeignDbRefused());
        }
        try {
          SessionMerger::mergeAllFromBackup(wholeZip, *db, ws);
          ADD_FAILURE() << "the backup was merged";
        } catch (const BundleFormatError& e) {
          EXPECT_EQ(e.message, S::errForeignDbRefused());
        }
      });
      EXPECT_EQ(count("sessions"), 0);
      EXPECT_EQ(count("clients"), 0);
      EXPECT_FALSE(QFileInfo::exists(recordings("s1")));
      expectNoLeftovers();
    }
  }
}

TEST_F(SessionMergerTest, APhoneShapedDatabaseWithoutOurIndexesMerges) {
  PhoneBackupBuilder whole = bundleOfS1(1);
  whole.bundleSessionId.reset();
  whole.databaseStatements = test::phoneShapedIndexes();
  // added is 2 because the phone database of bundleOfS1 holds s1 and s2, and the whole backup
  // takes both.
  EXPECT_EQ(SessionMerger::mergeAllFromBackup(whole.write(zipPath()), *db, ws).added, 2);
  PhoneBackupBuilder bundle = bundleOfS1(1);
  bundle.databaseStatements = test::phoneShapedIndexes();
  // The bundle can still merge s1, which the whole backup already added, even though the phone
  // database lacks the workspace's indexes.
  EXPECT_EQ(SessionMerger::mergeBundle(bundle.write(zipPath()), *db, ws), "s1");
  EXPECT_EQ(segmentsOf("s1").size(), 2u);
}

// --- whole backup ---------------------------------------------------------------

TEST_F(SessionMergerTest, AWholeBackupAddsTheSessionsTheWorkspaceLacksAndKeepsTheOthersUntouched) {
  PhoneBackupBuilder b = builder();
  b.clients = {test::phoneClient("c1", "김하늘"), test::phoneClient("c2", "이바다")};
  // p1 exists on the PC under another name beforehand; form profiles the workspace already has
  // keep the PC's values, and only p2 is added.
  b.formProfiles = {FormProfile{"p1", "phone's name", "[\"mood\"]", true, at(5)},
                    FormProfile{"p2", "new profile", "[]", false, at(6)}};
  PhoneSession s1 = test::phoneSession("s1", "c1", 2);
  s1.journalEntries.push_back(JournalEntry{"j1", {}, QString("p2"), at(800), at(850)});
  s1.journalValues.push_back(JournalValue{0, "j1", "mood", QString("calm"), false, at(850)});
  b.sessions = {s1, test::phoneSession("s2", "c2", 1), test::phoneSession("s3", "", 0)};
  // Every value is bound: an id full of SQL is just an id.
  b.sessions.push_back(test::phoneSession("o'brien\"; DROP TABLE clients;--", "", 1));
  const QString zip = b.write(zipPath());
  db->formProfiles().insertRow(FormProfile{"p1", "PC's name", "[]", false, at(1)});

  // Four added and none already present; the third and fourth fields, left at their defaults,
  // count orphaned and refused sessions elsewhere.
  EXPECT_EQ(SessionMerger::mergeAllFromBackup(zip, *db, ws), (MergeCounts{4, 0}));

  EXPECT_EQ(count("clients"), 2);
  EXPECT_EQ(db->formProfiles().selectOne("id = ?", {toSql("p1")})->name, "PC's name");
  EXPECT_EQ(db->formProfiles().selectOne("id = ?", {toSql("p2")})->name, "new profile");
  EXPECT_EQ(count("sessions"), 4);
  // Each phone session carries two segments: 4 sessions × 2 = 8. Chunks are 2 + 1 + 0 + 1 = 4.
  EXPECT_EQ(count("segments"), 8);
  EXPECT_EQ(count("recording_chunks"), 4);
  EXPECT_EQ(db->journalEntries().select(), (std::vector<JournalEntry>{{"j1", "s1", QString("p2"), at(800), at(850)}}));
  EXPECT_EQ(count("journal_values"), 1);
  for (const QString id : {"s1", "s2", "s3"})
    EXPECT_EQ(db->sessions().selectOne("id = ?", {toSql(id)})->chunkDirPath, recordings(id));
  EXPECT_EQ(filesBelow(recordings("s1")), QStringList({"chunk_0.enc", "chunk_1.enc", "source.key"}));
  EXPECT_EQ(readAll(recordings("s1") + "/chunk_1.enc"), readAll(b.chunkPath("s1", 1)));
  EXPECT_EQ(readAll(recordings("s2") + "/source.key"), b.fileKey.toBase64());
  // A session without recordings points at a folder that is not there, and
  // gets no key.
  EXPECT_FALSE(QFileInfo::exists(recordings("s3")));
  expectNoLeftovers();

  // Corrections on the PC survive a second merge of the same backup.
  db->execute("UPDATE segments SET content = 'corrected' WHERE session_id = 's1';");
  QFile::remove(recordings("s2") + "/chunk_0.enc");
  EXPECT_EQ(SessionMerger::mergeAllFromBackup(zip, *db, ws), (MergeCounts{0, 4}));
  for (const Segment& g : segmentsOf("s1")) EXPECT_EQ(g.content, "corrected");
  EXPECT_EQ(count("segments"), 8);
  EXPECT_EQ(count("journal_values"), 1);
  EXPECT_FALSE(QFileInfo::exists(recordings("s2") + "/chunk_0.enc"));
  expectNoLeftovers();
}

TEST_F(SessionMergerTest, RecordingsOfSessionsAWholeBackupDoesNotAddNeverReachTheWorkspace) {
  PhoneBackupBuilder earlier = builder();
  earlier.sessions = {test::phoneSession("s1", "", 1)};
  ASSERT_EQ(SessionMerger::mergeAllFromBackup(earlier.write(zipPath()), *db, ws), (MergeCounts{1, 0}));
  const QByteArray kept = readAll(recordings("s1") + "/chunk_0.enc");

  // s1 again with other recordings, a new s2, and a folder of recordings
  // whose session the backup's database does not hold.
  PhoneBackupBuilder b = builder();
  b.sessions = {test::phoneSession("s1", "", 2), test::phoneSession("s2", "", 1)};
  // A recordings folder whose session is not in the backup's database; 4096 bytes so it is not
  // trivially small.
  b.extraEntries = {{"recordings/ghost/chunk_0.enc", QByteArray(4096, 'g')}};
  EXPECT_EQ(SessionMerger::mergeAllFromBackup(b.write(zipPath()), *db, ws), (MergeCounts{1, 1}));

  // s1 was already in the workspace, so the backup's second chunk is not copied and the first
  // chunk keeps its earlier bytes.
  EXPECT_EQ(below(recordings("s1")), QStringList({"chunk_0.enc", "source.key"}));
  EXPECT_EQ(readAll(recordings("s1") + "/chunk_0.enc"), kept);
  EXPECT_EQ(below(recordings("s2")), QStringList({"chunk_0.enc", "source.key"}));
  EXPECT_EQ(readAll(recordings("s2") + "/chunk_0.enc"), readAll(b.chunkPath("s2", 0)));
  EXPECT_FALSE(QFileInfo::exists(recordings("ghost")));
  expectNoLeftovers();
}

// c1 is newer on the phone (200 > 100), c2 has equal times so the PC row must not change, c3 is
// new.
TEST_F(SessionMergerTest, AWholeBackupUpsertsItsClientsByTheirUpdateTimes) {
  Client pc = test::phoneClient("c1", "PC name");
  pc.updatedAt = at(100);
  pc.intakeMemo = QString("written on the PC");
  pc.memo = QString("PC memo");
  db->clients().insertRow(pc);
  Client same = test::phoneClient("c2", "PC two");
  db->clients().insertRow(same);

  PhoneBackupBuilder b = builder();
  Client newer = test::phoneClient("c1", "Phone name");
  newer.updatedAt = at(200);
  // Blank intake text does not erase the PC's chart text, while the null memo is taken as is
  // (checked below).
  newer.intakeMemo = QString("   ");
  newer.memo = std::nullopt;
  Client equal = test::phoneClient("c2", "Phone two");  // the same updatedAt as the PC's
  b.clients = {newer, equal, test::phoneClient("c3", "New")};
  SessionMerger::mergeAllFromBackup(b.write(zipPath()), *db, ws);

  const Client c1 = *db->clients().selectOne("id = ?", {toSql("c1")});
  EXPECT_EQ(c1.realName, "Phone name");
  EXPECT_EQ(c1.intakeMemo, QString("written on the PC"));
  EXPECT_EQ(c1.memo, std::nullopt);
  EXPECT_EQ(c1.updatedAt, at(200));
  // Equal updatedAt does not count as newer, so the PC's c2 row is left exactly as inserted.
  EXPECT_EQ(*db->clients().selectOne("id = ?", {toSql("c2")}), same);
  EXPECT_EQ(db->clients().selectOne("id = ?", {toSql("c3")})->realName, "New");
}

// A phone's database may hold a session whose client it no longer has. The
// workspace cannot link it to a client it does not hold either: the session
// comes without one, every other session comes as ever, and a repeat keeps
// them all.
TEST_F(SessionMergerTest, ASessionWhoseClientTheBackupLacksComesWithoutOneAndNeverStopsTheOthers) {
  db->clients().insertRow(test::phoneClient("pc-only", "On the PC"));
  PhoneBackupBuilder b = builder();
  b.clients = {test::phoneClient("c1", "김하늘"), test::phoneClient("c2", "이바다")};
  b.sessions = {test::phoneSession("s1", "c1", 1), test::phoneSession("s2", "c2", 2),
                test::phoneSession("s3", "gone", 1), test::phoneSession("s4", "c1", 1),
                test::phoneSession("s5", "", 1)};
  const QString zip = b.write(zipPath());

  // Five added, none present, one orphan: s3 names client "gone", which neither the backup nor the
  // workspace holds.
  EXPECT_EQ(SessionMerger::mergeAllFromBackup(zip, *db, ws), (MergeCounts{5, 0, 1}));
  const auto expectAllFive = [&] {
    for (const PhoneSession& s : b.sessions) {
      Session expected = s.row.copyWith(recordings(s.row.id));
      // Only the orphan's client link is cleared; the rest of its row, segments and chunks come as
      // the phone sent them.
      if (s.row.id == "s3") expected.clientId.reset();
      const auto row = db->sessions().selectOne("id = ?", {toSql(s.row.id)});
      ASSERT_TRUE(row) << s.row.id.toStdString();
      EXPECT_EQ(*row, expected);
      EXPECT_EQ(db->segments().select("session_id = ?", {toSql(s.row.id)}).size(), 2u) << s.row.id.toStdString();
      for (int i = 0; i < s.chunkCount(); ++i)
        EXPECT_EQ(readAll(recordings(s.row.id) + "/" + test::chunkFileName(i)), readAll(b.chunkPath(s.row.id, i)));
    }
    EXPECT_EQ(count("sessions"), 5);
    EXPECT_EQ(count("clients"), 3);  // no client is made up for the orphan
  };
  expectAllFive();
  expectNoLeftovers();

  // The repeat finds all five present and reports no orphan, since s3 is not merged again.
  EXPECT_EQ(SessionMerger::mergeAllFromBackup(zip, *db, ws), (MergeCounts{0, 5, 0}));
  expectAllFive();

  // A client the workspace holds though the backup lacks it keeps its link.
  PhoneBackupBuilder later = builder();
  later.sessions = {test::phoneSession("s6", "pc-only", 1), test::phoneSession("s7", "gone", 1)};
  // s6 keeps its link because the workspace holds pc-only; s7 names a client neither side has and
  // is counted as the one orphan.
  EXPECT_EQ(SessionMerger::mergeAllFromBackup(later.write(zipPath()), *db, ws), (MergeCounts{2, 0, 1}));
  EXPECT_EQ(db->sessions().selectOne("id = ?", {toSql("s6")})->clientId, QString("pc-only"));
  EXPECT_EQ(db->sessions().selectOne("id = ?", {toSql("s7")})->clientId, std::nullopt);
  expectNoLeftovers();
}

TEST_F(SessionMergerTest, HeaderKeysAloneOpenTheBackupAndAZipOfOtherKeysIsRefused) {
  PhoneBackupBuilder phone = builder();
  phone.clients.push_back(test::phoneClient("c1", "김하늘"));
  phone.sessions.push_back(test::phoneSession("s1", "c1", 1));
  // The keys of this phone, passed in as header keys; a zip that does not open with them must be
  // refused.
  const QByteArray header = phone.keysBytes();

  PhoneBackupBuilder foreign = builder();  // its own passphrase and key
  foreign.passphrase = "someone else's";
  foreign.clients.push_back(test::phoneClient("intruder", "Intruder"));
  foreign.sessions.push_back(test::phoneSession("forged", "intruder", 1));

  struct Case {
    const char* name;
    std::function<QString()> zip;
    std::optional<QByteArray> header;
    bool merges;
  };
  const std::vector<Case> cases = {
      {"zip keys and database of another phone",
       [&] { return foreign.write(zipPath()); }, header, false},
      {"same passphrase, another file key",
       [&] {
         PhoneBackupBuilder b = builder();
         b.passphrase = phone.passphrase;
         b.sessions.push_back(test::phoneSession("s5", "", 1));
         return b.write(zipPath());
       },
       header, false},
      {"zip keys.json not JSON",
       [&] {
         PhoneBackupBuilder b = builder();
         b.keysJson = "{broken";
         return b.write(zipPath());
       },
       header, false},
      {"header not JSON", [&] { return phone.write(zipPath()); }, QByteArray("{nope"), false},
      {"no keys at all",
       [&] {
         // The flag is turned back on right after writing, since later cases reuse the same
         // builder and expect its keys.
         phone.withKeys = false;
         const QString zip = phone.write(zipPath());
         phone.withKeys = true;
         return zip;
       },
       std::nullopt, false},
      {"no database",
       [&] {
         phone.withDatabase = false;
         const QString zip = phone.write(zipPath());
         phone.withDatabase = true;
         return zip;
       },
       header, false},
      {"header keys, zip without keys.json",
       [&] {
         phone.withKeys = false;
         const QString zip = phone.write(zipPath());
         phone.withKeys = true;
         return zip;
       },
       header, true},
      {"header keys and the same keys.json", [&] { return phone.write(zipPath()); }, header, true},
  };
  for (const Case& c : cases) {
    db->execute("DELETE FROM segments; DELETE FROM summaries; DELETE FROM recording_chunks; DELETE FROM sessions; "
                "DELETE FROM clients;");
    removeTree(recordings());
    const QString zip = c.zip();
    if (c.merges) {
      // Each merging case adds the single s1 and the stored key must be the header phone's file
      // key.
      EXPECT_EQ(SessionMerger::mergeAllFromBackup(zip, *db, ws, c.header), (MergeCounts{1, 0})) << c.name;
      EXPECT_EQ(readAll(recordings("s1") + "/source.key"), phone.fileKey.toBase64()) << c.name;
    } else {
      try {
        SessionMerger::mergeAllFromBackup(zip, *db, ws, c.header);
        ADD_FAILURE() << c.name << ": merged";
      } catch (const BundleFormatError& e) {
        // Every refused case reports a plain bad format, whatever the mismatch.
        EXPECT_EQ(e.message, S::errBundleBadFormat()) << c.name;
      }
      EXPECT_EQ(count("clients") + count("sessions"), 0) << c.name;
      EXPECT_FALSE(QFileInfo::exists(recordings())) << c.name;
    }
    expectNoLeftovers();
  }
}

TEST_F(SessionMergerTest, ASessionIdThatIsNoPlainFolderNameStopsTheWholeBackupBeforeItsFilesAreWritten) {
  // Empty, dot names and ids with either slash stop the backup before any session is written or
  // any file lands under recordings.
  for (const QString bad : {"", ".", "..", "a/b", "a\\b"}) {
    PhoneBackupBuilder b = builder();
    b.sessions = {test::phoneSession(bad, "", 1), test::phoneSession("s2", "", 1)};
    try {
      SessionMerger::mergeAllFromBackup(b.write(zipPath()), *db, ws);
      ADD_FAILURE() << "merged a session \"" << bad.toStdString() << "\"";
    } catch (const BundleFormatError& e) {
      EXPECT_EQ(e.message, S::errBundleBadFormat());
    }
    EXPECT_EQ(count("sessions"), 0) << bad.toStdString();
    EXPECT_EQ(below(recordings()), QStringList()) << bad.toStdString();
    // No key file may appear at the workspace root either, as a session folder built from a bad id
    // could end there.
    EXPECT_FALSE(QFileInfo::exists(ws + "/source.key"));
    expectNoLeftovers();
  }
  // Sessions copied before the bad one stay.
  PhoneBackupBuilder b = builder();
  // With s1 before the bad id, s1 is committed with its files and stays after the throw.
  b.sessions = {test::phoneSession("s1", "", 1), test::phoneSession("", "", 1)};
  EXPECT_THROW(SessionMerger::mergeAllFromBackup(b.write(zipPath()), *db, ws), BundleFormatError);
  EXPECT_EQ(count("sessions"), 1);
  EXPECT_EQ(below(recordings()), QStringList({"s1/chunk_0.enc", "s1/source.key"}));
}

// A session whose own rows the workspace refuses (here a journal entry id a
// workspace row already holds) is left out with its files; the sessions
// before and after it, in its batch and in later ones, are merged, and a
// repeat once the clash is gone adds just that one.
TEST_F(SessionMergerTest, ASessionOfAWholeBackupTheWorkspaceRefusesIsLeftOutAndTheRestMerged) {
  // Zero-padded two-digit ids: id(5) is "s05", so file and row order agree.
  const auto id = [](int i) { return QStringLiteral("s%1").arg(i, 2, 10, QChar(u'0')); };
  struct Case {
    const char* what;
    int sessions;
    std::vector<int> refused;
  };
  const std::vector<Case> cases = {
      {"the middle one of three", 3, {1}},
      {"two of forty, in different batches, with later batches already moved", 40, {5, 30}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    db->execute("DELETE FROM segments; DELETE FROM summaries; DELETE FROM bookmarks; DELETE FROM recording_chunks; "
                "DELETE FROM journal_values; DELETE FROM journal_entries; DELETE FROM sessions;");
    removeTree(recordings());
    db->sessions().insertRow(test::phoneSession("other", "", 0).row);
    PhoneBackupBuilder b = builder();
    for (int i = 0; i < c.sessions; ++i) b.sessions.push_back(test::phoneSession(id(i), "", 1));
    for (int i : c.refused) {
      const QString taken = QStringLiteral("taken%1").arg(i);
      // The clashing journal id belongs to another session, so that session's insert fails and its
      // transaction alone rolls back.
      db->journalEntries().insertRow(JournalEntry{taken, "other", std::nullopt, at(1), at(1)});
      b.sessions[static_cast<size_t>(i)].journalEntries.push_back(JournalEntry{taken, {}, std::nullopt, at(2), at(2)});
    }
    const QString zip = b.write(zipPath());
    const int refused = static_cast<int>(c.refused.size());

    // The second round must add nothing, count the merged ones as present and still count the
    // refused ones as refused.
    for (int round = 0; round < 2; ++round) {  // the same backup twice: the refused ones stay out
      const MergeCounts counts = SessionMerger::mergeAllFromBackup(zip, *db, ws);
      if (round == 0)
        EXPECT_EQ(counts, (MergeCounts{c.sessions - refused, 0, 0, refused}));
      else
        EXPECT_EQ(counts, (MergeCounts{0, c.sessions - refused, 0, refused}));
      for (int i = 0; i < c.sessions; ++i) {
        const bool isRefused = std::find(c.refused.begin(), c.refused.end(), i) != c.refused.end();
        EXPECT_EQ(db->sessions().selectOne("id = ?", {toSql(id(i))}).has_value(), !isRefused) << id(i).toStdString();
        if (isRefused)
          EXPECT_FALSE(QFileInfo::exists(recordings(id(i)))) << id(i).toStdString();
        else
          EXPECT_EQ(below(recordings(id(i))), QStringList({"chunk_0.enc", "source.key"})) << id(i).toStdString();
      }
      EXPECT_EQ(count("segments"), 2 * (c.sessions - refused));  // a refused session's transaction was rolled back
      expectNoLeftovers();
    }
    // The recovery log names the first refused session.
    EXPECT_TRUE(readAll(ws + "/recovery.log").contains(id(c.refused.front()).toUtf8()));

    // Once the clash is removed, the same backup adds exactly the previously refused sessions and
    // finds all others present.
    db->execute("DELETE FROM journal_entries WHERE id LIKE 'taken%'");
    EXPECT_EQ(SessionMerger::mergeAllFromBackup(zip, *db, ws), (MergeCounts{refused, c.sessions - refused}));
    for (int i : c.refused)
      EXPECT_EQ(below(recordings(id(i))), QStringList({"chunk_0.enc", "source.key"})) << id(i).toStdString();
  }
}

// The recordings of a whole backup are unpacked, moved into the workspace
// and synced batches ahead of the rows. Whatever stops the copy there, every
// session with rows has its files, a session whose files were not shown to be
// on the disk has none, nothing is left of the sessions not committed, and a
// repeat adds exactly those.
TEST_F(SessionMergerTest, AWholeBackupStoppedInAnyBatchKeepsOnlySessionsWhoseFilesAreOnTheDisk) {
  const auto id = [](int i) { return QStringLiteral("s%1").arg(i, 2, 10, QChar(u'0')); };
  // Forty sessions span several batches; session 30 is the one spoiled.
  constexpr int kSessions = 40;  // several batches
  constexpr int kStopAt = 30;
  struct Case {
    const char* what;
    bool damaged = false;   // the session's chunk no longer matches its checksum
    bool syncFails = false;  // the disk fails to flush the session's chunk
  };
  const std::vector<Case> cases = {
      {"a damaged recording", true, false},
      {"a chunk that cannot be synced", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    db->execute("DELETE FROM segments; DELETE FROM summaries; DELETE FROM bookmarks; DELETE FROM recording_chunks; "
                "DELETE FROM journal_values; DELETE FROM journal_entries; DELETE FROM sessions;");
    removeTree(recordings());
    PhoneBackupBuilder b = builder();
    for (int i = 0; i < kSessions; ++i) b.sessions.push_back(test::phoneSession(id(i), "", 1));
    const int stopAt = kStopAt;
    const QString zip = b.write(zipPath());
    QString spoiled = zip;
    if (c.damaged) {
      spoiled = zipPath();
      // Finds the chunk's bytes inside the zip and flips bits of its middle byte, so the chunk no
      // longer matches its checksum.
      QByteArray bytes = readAll(zip);
      const QByteArray chunk = readAll(b.chunkPath(id(stopAt), 0));
      const qsizetype where = bytes.indexOf(chunk);
      ASSERT_GE(where, 0);
      bytes[where + chunk.size() / 2] = static_cast<char>(bytes[where + chunk.size() / 2] ^ 0x5a);
      test::writeAll(spoiled, bytes);
    }
    const QString refusedFile = "/" + id(stopAt) + "/chunk_0.enc";
    if (c.syncFails)
      setSyncRefusalForTesting([&](const QString& path) { return path.endsWith(refusedFile) ? EIO : 0; });

    bool failed = false;
    try {
      SessionMerger::mergeAllFromBackup(spoiled, *db, ws);
    } catch (const std::exception&) {
      failed = true;
    }
    // The hook is cleared before the assertions so a failed expectation cannot leave it refusing
    // later syncs.
    setSyncRefusalForTesting(nullptr);
    EXPECT_TRUE(failed);

    int committed = 0;
    for (int i = 0; i < kSessions; ++i) {
      const bool hasRow = db->sessions().selectOne("id = ?", {toSql(id(i))}).has_value();
      committed += hasRow ? 1 : 0;
      if (hasRow)
        EXPECT_EQ(below(recordings(id(i))), QStringList({"chunk_0.enc", "source.key"})) << id(i).toStdString();
      else
        EXPECT_FALSE(QFileInfo::exists(recordings(id(i)))) << id(i).toStdString();
      // Nothing at or after the stopped session may be committed; sessions before it may be, and
      // each committed one must have its files.
      if (i >= stopAt) EXPECT_FALSE(hasRow) << id(i).toStdString();
    }
    EXPECT_EQ(count("sessions"), committed);
    EXPECT_EQ(count("segments"), 2 * committed);
    expectNoLeftovers();

    // Merging the intact zip adds exactly the sessions not committed and finds the rest present.
    EXPECT_EQ(SessionMerger::mergeAllFromBackup(zip, *db, ws), (MergeCounts{kSessions - committed, committed}));
    for (int i = 0; i < kSessions; ++i)
      EXPECT_EQ(below(recordings(id(i))), QStringList({"chunk_0.enc", "source.key"})) << id(i).toStdString();
  }
}

TEST_F(SessionMergerTest, StagingAndRecordingFoldersAreOwnerOnlyAndThePhasesComeInOrder) {
#ifndef Q_OS_WIN
  // With umask 022 new folders would normally be readable by others, so mode 0700 shows the merge
  // sets it explicitly.
  test::ScopedUmask umask(022);
  QDir().mkpath(stagingRoot());
  ::chmod(QFile::encodeName(stagingRoot()).constData(), 0755);
  PhoneBackupBuilder b = builder();
  b.sessions = {test::phoneSession("s1", "", 2)};
  std::vector<MergePhase> phases;
  QStringList openDuringMerge;
  // The phase callback runs during the merge, so the staging folder is inspected while it is full.
  SessionMerger::mergeAllFromBackup(b.write(zipPath()), *db, ws, std::nullopt, [&](MergePhase p) {
    phases.push_back(p);
    if (p == MergePhase::Sessions) {
      EXPECT_EQ(test::modeOf(stagingRoot()), 0700);
      const QStringList subs = QDir(stagingRoot()).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
      // The single staging subfolder is named after the test clock's current time in milliseconds.
      ASSERT_EQ(subs, QStringList({QString::number(now.toMSecsSinceEpoch())}));
      openDuringMerge = test::openToOthers(stagingRoot());
      // The passphrase never lands in the staging folder.
      EXPECT_FALSE(QFileInfo::exists(stagingRoot() + "/" + subs[0] + "/keys.json"));
      EXPECT_TRUE(QFileInfo::exists(stagingRoot() + "/" + subs[0] + "/recordings/s1/chunk_1.enc"));
    }
  });
  // The phases come exactly in this order, each reported once.
  EXPECT_EQ(phases, (std::vector<MergePhase>{MergePhase::Extract, MergePhase::ClientsAndProfiles, MergePhase::Sessions,
                                             MergePhase::Cleanup}));
  EXPECT_EQ(openDuringMerge, QStringList());

  PhoneBackupBuilder bundle = bundleOfS1(1);
  SessionMerger::mergeBundle(bundle.write(zipPath()), *db, ws);
  EXPECT_EQ(test::openToOthers(recordings()), QStringList());
  EXPECT_EQ(test::modeOf(recordings()), 0700);
  EXPECT_EQ(test::modeOf(wsFile("merge_incoming")), 0700);
#endif
}

// --- a bundle merge killed midway ------------------------------------------------

namespace {

const char* const kKillRootVariable = "TALVOREN_MERGE_KILL_ROOT";
const char* const kKillZipVariable = "TALVOREN_MERGE_KILL_ZIP";
const char* const kKillStepVariable = "TALVOREN_MERGE_KILL_STEP";
const QString kKillChild = QStringLiteral("SessionMergerKillChild.DISABLED_MergesTheBundleUntilItStops");

// Points all app roots below one folder, so the child and the parent open the same workspace and
// paths.
void pointKillFoldersAt(const QString& root) {
  AppPaths::setRoots(root + "/support", root + "/documents", root + "/tmp", root + "/config");
  QDir().mkpath(root + "/tmp");
}

}  // namespace

// The child: opens the workspace below the given root and merges the given
// bundle, stopping for good once the given step is done.
TEST(SessionMergerKillChild, DISABLED_MergesTheBundleUntilItStops) {
  pointKillFoldersAt(qEnvironmentVariable(kKillRootVariable));
  const int stopAt = qEnvironmentVariableIntValue(kKillStepVariable);
  ImportedBackup w = openLocalWorkspace();
  // At the chosen step the child reports "stopped" and sleeps for good, so the parent kills it
  // with the merge cut exactly there.
  SessionMerger::setBundleStepHookForTesting([stopAt](BundleStep step) {
    if (static_cast<int>(step) != stopAt) return;
    test::childAnswer(QStringLiteral("stopped"));
    for (;;) std::this_thread::sleep_for(std::chrono::seconds(60));
  });
  // Reached only when the stop step is never hit; the parent expects "stopped" for every step it
  // sends.
  SessionMerger::mergeBundle(qEnvironmentVariable(kKillZipVariable), *w.db, w.dir);
  test::childAnswer(QStringLiteral("merged"));
}

// Killed at any step between its staged recordings and its finished swap, a
// bundle merge leaves, once the workspace is opened again, the session as
// the bundle brought it (the commit was reached) or as it was before, each
// chunk row with its own file, and nothing of the merge besides.
TEST(SessionMergerKilled, TheNextOpeningLeavesTheSessionWholeOnOneSideOfTheCommit) {
  // The steps from staged recordings to the commit; only Committed must leave the second bundle's
  // version after reopening.
  const std::vector<std::pair<BundleStep, const char*>> steps = {
      {BundleStep::Staged, "staged"},       {BundleStep::Marked, "marked"},
      {BundleStep::MovedAside, "moved aside"}, {BundleStep::MovedIn, "moved in"},
      {BundleStep::Committed, "committed"},
  };
  for (const bool reimport : {false, true}) {
    for (const auto& [step, name] : steps) {
      SCOPED_TRACE(std::string(name) + (reimport ? ", a session received before" : ", a new session"));
      test::TempDir root;
      pointKillFoldersAt(root.path());
      ImportedBackup w = openLocalWorkspace();

      const auto bundle = [&](int chunks, const QString& scratch) {
        PhoneBackupBuilder b(root.file(scratch));
        b.clients.push_back(test::phoneClient("c1", "김하늘"));
        b.sessions.push_back(test::phoneSession("s1", "c1", chunks));
        b.bundleSessionId = QStringLiteral("s1");
        return b;
      };
      PhoneBackupBuilder first = bundle(3, "phone_1");
      if (reimport) SessionMerger::mergeBundle(first.write(root.file("first.zip")), *w.db, w.dir);
      PhoneBackupBuilder second = laterBundleOfS1(bundle(2, "phone_2"));
      const QString zip = second.write(root.file("second.zip"));
      // The parent closes its connection before the child opens the same database.
      w.db->close();

      QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
      env.insert(kKillRootVariable, root.path());
      env.insert(kKillZipVariable, zip);
      env.insert(kKillStepVariable, QString::number(static_cast<int>(step)));
      test::ChildTest child(kKillChild, env);
      ASSERT_EQ(child.nextAnswer(), QStringLiteral("stopped")) << child.output();
      child.kill();

      // Reopening the workspace must finish or undo the cut merge without any call to
      // finishCutImports.
      ImportedBackup again = openLocalWorkspace();
      const bool committed = step == BundleStep::Committed;
      expectS1As(*again.db, again.dir, committed ? &second : (reimport ? &first : nullptr));
      const QString incoming = QDir(again.dir).filePath("merge_incoming");
      // merge_incoming may remain as a folder but must hold no files and no hidden entries.
      EXPECT_TRUE(!QFileInfo::exists(incoming) || filesBelow(incoming).isEmpty()) << filesBelow(incoming).join(' ').toStdString();
      EXPECT_TRUE(QDir(incoming).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).isEmpty());
      // The bundle can be received again.
      EXPECT_EQ(SessionMerger::mergeBundle(zip, *again.db, again.dir), "s1");
      expectS1As(*again.db, again.dir, &second);
      again.db->close();
      AppPaths::resetRoots();
    }
  }
}

// --- client merge rules -------------------------------------------------------

TEST(SessionMergerRules, ThePhonesTimeWinsOnlyWhenStrictlyLaterOrTheWorkspaceHasNone) {
  const QDateTime t1 = at(10), t2 = at(20);
  struct Case {
    std::optional<QDateTime> src, dst;
    bool newer;
  };
  // Newer only when both times exist and src is strictly later, or when dst has none; two missing
  // times count as newer, equal times do not.
  const std::vector<Case> cases = {
      {std::nullopt, std::nullopt, true}, {t1, std::nullopt, true}, {std::nullopt, t1, false},
      {t1, t2, false},                    {t2, t2, false},          {t2, t1, true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(SessionMerger::_srcNewer(c.src, c.dst), c.newer)
        << (c.src ? c.src->toString().toStdString() : "none") << " vs " << (c.dst ? c.dst->toString().toStdString() : "none");
}

TEST(SessionMergerRules, AMergedClientTakesThePhonesColumnsButNeverErasesChartTextWithBlanks) {
  Client dst = test::phoneClient("c1", "PC name");
  dst.createdAt = at(100);
  dst.lastSessionAt = at(500);
  dst.updatedAt = at(500);
  dst.intakeMemo = QString("PC intake");
  dst.counselingPlan = QString("PC plan");
  dst.personalInfo = QString("PC info");
  dst.genogramJson = QString("{\"people\":[]}");
  dst.nextAppointmentAt = at(9000);

  struct Case {
    const char* name;
    std::function<void(Client&)> src;
    std::function<void(ClientsCompanion&)> expected;  // changes from the baseline below
  };
  // The baseline: a phone row like the PC's with its own texts.
  const auto phoneRow = [&] {
    Client s = dst;
    s.realName = "Phone name";
    s.status = "closed";
    s.memo = QString("phone memo");
    s.createdAt = at(200);
    s.lastSessionAt = at(600);
    s.updatedAt = at(600);
    s.intakeMemo = QString("phone intake");
    return s;
  };
  // The expected merge of a phone row with dst: createdAt takes the earlier (100 vs 200),
  // lastSessionAt and updatedAt the later (600 vs 500), all else from the phone.
  const auto baseline = [&](const Client& s) {
    ClientsCompanion c;
    c.realName = s.realName;
    c.counselingType = given(s.counselingType);
    c.memo = given(s.memo);
    c.createdAt = at(100);
    c.lastSessionAt = given(OptTime(at(600)));
    c.status = s.status;
    c.chiefComplaint = given(s.chiefComplaint);
    c.tagsJson = s.tagsJson;
    c.nextAppointmentAt = given(s.nextAppointmentAt);
    c.intakeMemo = given(s.intakeMemo);
    c.counselingPlan = given(s.counselingPlan);
    c.personalInfo = given(s.personalInfo);
    c.genogramJson = given(s.genogramJson);
    c.updatedAt = given(OptTime(at(600)));
    return c;
  };
  // Each case edits the phone row and lists only how the expected companion differs from the
  // baseline.
  const std::vector<Case> cases = {
      {"phone texts win", [](Client&) {}, [](ClientsCompanion&) {}},
      {"blank name and status keep the PC's",
       [](Client& s) {
         s.realName = "  ";
         s.status = "";
       },
       [&](ClientsCompanion& c) {
         c.realName = dst.realName;
         c.status = dst.status;
       }},
      {"memo, complaint, type, tags, appointment are taken even when empty",
       [](Client& s) {
         s.memo = std::nullopt;
         s.chiefComplaint = QString("");
         s.counselingType = std::nullopt;
         s.tagsJson = "[]";
         s.nextAppointmentAt = std::nullopt;
       },
       [](ClientsCompanion& c) {
         c.memo = given(OptText());
         c.chiefComplaint = given(OptText(""));
         c.counselingType = given(OptText());
         c.tagsJson = QString("[]");
         c.nextAppointmentAt = given(OptTime());
       }},
      {"blank or missing chart sections are not written",
       [](Client& s) {
         s.intakeMemo = QString(" \n ");
         s.counselingPlan = std::nullopt;
         s.personalInfo = QString("");
         s.genogramJson = std::nullopt;
       },
       [](ClientsCompanion& c) {
         c.intakeMemo = Value<OptText>::absent();
         c.counselingPlan = Value<OptText>::absent();
         c.personalInfo = Value<OptText>::absent();
         c.genogramJson = Value<OptText>::absent();
       }},
      {"a chart section the PC lacks comes from the phone",
       [](Client& s) { s.socialRelations = QString("friends"); },
       [](ClientsCompanion& c) { c.socialRelations = given(OptText("friends")); }},
      {"earlier creation and later times",
       [](Client& s) {
         // createdAt 50 is earlier than the PC's 100 and is taken; lastSessionAt 400 is earlier
         // than 500, so the PC's 500 stays.
         s.createdAt = at(50);
         s.lastSessionAt = at(400);
       },
       [](ClientsCompanion& c) {
         c.createdAt = at(50);
         c.lastSessionAt = given(OptTime(at(500)));
       }},
      {"a missing time takes the other",
       [](Client& s) {
         s.lastSessionAt = std::nullopt;
         s.updatedAt = std::nullopt;
       },
       [](ClientsCompanion& c) {
         c.lastSessionAt = given(OptTime(at(500)));
         c.updatedAt = given(OptTime(at(500)));
       }},
  };
  for (const Case& c : cases) {
    Client src = phoneRow();
    c.src(src);
    ClientsCompanion expected = baseline(src);
    c.expected(expected);
    EXPECT_EQ(SessionMerger::_mergedClient(src, dst), expected) << c.name;
    // The merged companion never carries an id, so an update cannot change the client's key.
    EXPECT_FALSE(SessionMerger::_mergedClient(src, dst).id.present()) << c.name;
  }
  Client none = dst;
  none.lastSessionAt = std::nullopt;
  // When both times are missing the later of them is missing too.
  EXPECT_EQ(SessionMerger::_later(none.lastSessionAt, std::nullopt), std::nullopt);
  EXPECT_EQ(SessionMerger::_earlier(at(5), at(5)), at(5));
}

// --- clean-up and sweep ---------------------------------------------------------

#ifndef Q_OS_WIN
// Keeps a folder from being removed for as long as it lives: an immutable
// file inside it for root (whom modes do not stop), else a folder without
// write permission.
class Undeletable {
 public:
  // Writes the pinned file first; as root it sets the immutable flag via ioctl, otherwise it drops
  // write permission on the folder so its entries cannot be removed.
  explicit Undeletable(const QString& folder) : folder_(folder), file_(folder + "/pinned") {
    test::writeAll(file_, "x");
    if (::geteuid() == 0) {
      const int fd = ::open(QFile::encodeName(file_).constData(), O_RDONLY);
      int flags = 0;
      // The comma expression first adds the immutable bit to the read flags, then writes them
      // back; pinned_ is true only if every call succeeded.
      pinned_ = fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 &&
                (flags |= FS_IMMUTABLE_FL, ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0);
      if (fd >= 0) ::close(fd);
    } else {
      pinned_ = ::chmod(QFile::encodeName(folder_).constData(), 0500) == 0;
    }
  }
  // Undoes the pin so the fixture can remove the folder afterwards: clears the immutable bit as
  // root, else restores 0700.
  ~Undeletable() {
    if (::geteuid() == 0) {
      const int fd = ::open(QFile::encodeName(file_).constData(), O_RDONLY);
      int flags = 0;
      if (fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
        flags &= ~FS_IMMUTABLE_FL;
        ::ioctl(fd, FS_IOC_SETFLAGS, &flags);
      }
      if (fd >= 0) ::close(fd);
    } else {
      ::chmod(QFile::encodeName(folder_).constData(), 0700);
    }
  }
  bool pinned() const { return pinned_; }

 private:
  QString folder_, file_;
  bool pinned_ = false;
};
#endif

TEST_F(SessionMergerTest, CleanUpRemovesTheKeysFirstAndLogsAFolderThatWouldNotGo) {
  const QString staging = stagingRoot() + "/1740000000000";
  QDir().mkpath(staging + "/recordings/s1");
  test::writeAll(staging + "/keys.json", "{}");
  test::writeAll(staging + "/recordings/s1/chunk_0.enc", "x");
  // A clean removal leaves nothing and writes no log.
  SessionMerger::_cleanupTemp(staging, ws);
  EXPECT_FALSE(QFileInfo::exists(staging));
  EXPECT_FALSE(QFileInfo::exists(wsFile("recovery.log")));

#ifndef Q_OS_WIN
  QDir().mkpath(staging + "/stuck");
  test::writeAll(staging + "/keys.json", "{}");
  {
    Undeletable pin(staging + "/stuck");
    ASSERT_TRUE(pin.pinned()) << "the test cannot keep a folder from being removed here";
    // The pinned subfolder stops the removal, but keys.json is removed anyway, first.
    SessionMerger::_cleanupTemp(staging, ws);
    EXPECT_FALSE(QFileInfo::exists(staging + "/keys.json"));
    EXPECT_TRUE(QFileInfo::exists(staging + "/stuck"));
  }
  const QString log = QString::fromUtf8(readAll(wsFile("recovery.log")));
  // The log must hold exactly one line: the test clock's timestamp, the fixed retry message, the
  // escaped staging path, then a dash and some reason.
  const QRegularExpression line("^2025-03-01T09:15:02(\\.\\d+)?  ⚠️ 병합 임시 폴더 정리 실패\\(다음 실행에서 재시도\\): " +
                                QRegularExpression::escape(staging) + " — .+\n$");
  EXPECT_TRUE(line.match(log).hasMatch()) << log.toStdString();
  // With the pin released, a later clean-up removes the folder.
  SessionMerger::_cleanupTemp(staging, ws);
  EXPECT_FALSE(QFileInfo::exists(staging));
#endif
}

TEST_F(SessionMergerTest, TheOpeningFinishesASwapThatAnEarlierVersionCutShortAfterItsCommit) {
  // The states a merge of an earlier version, which wrote its marker (the
  // session id alone) only after its commit, left when it was killed (or
  // refused by a held file) before the end of its swap, each older than the
  // sweep's age: the sweep leaves them alone, the opening finishes them.
  enum class Left { incomingOnly, incomingAndOld, asideAndIncoming, asideOnly, nothing };
  struct Case {
    const char* what;
    Left left;
    QStringList expected;  // the session folder afterwards
  };
  const std::vector<Case> cases = {
      {"before the first rename", Left::incomingAndOld, {"chunk_0.enc", "source.key"}},
      {"between the renames", Left::asideAndIncoming, {"chunk_0.enc", "source.key"}},
      {"a new session, before its rename", Left::incomingOnly, {"chunk_0.enc", "source.key"}},
      {"after the second rename", Left::asideOnly, {"old.enc"}},
      {"a marker alone", Left::nothing, {"old.enc"}},
  };
  // Thirty hours before the test clock, well beyond the six hours after which the sweep removes
  // staging folders.
  const qint64 oldMs = now.toMSecsSinceEpoch() - 30LL * 3600 * 1000;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    removeTree(wsFile("merge_incoming"));
    removeTree(recordings());
    const QString incoming = wsFile("merge_incoming/" + QString::number(oldMs));
    const QString target = recordings("s1");
    const auto folderWith = [](const QString& path, const QStringList& names) {
      QDir().mkpath(path);
      for (const QString& n : names) test::writeAll(path + "/" + n, n.toUtf8());
    };
    // Builds the leftover state: the incoming folder, the old session folder and the aside folder
    // as each case needs, plus a marker holding only the session id.
    if (c.left != Left::asideOnly && c.left != Left::nothing) folderWith(incoming, {"chunk_0.enc", "source.key"});
    if (c.left == Left::incomingAndOld || c.left == Left::asideOnly || c.left == Left::nothing) folderWith(target, {"old.enc"});
    if (c.left == Left::asideAndIncoming || c.left == Left::asideOnly) folderWith(incoming + ".replaced", {"old.enc"});
    test::writeAll(incoming + ".swap", "s1");

    const QStringList before = below(wsFile("merge_incoming"));
    SessionMerger::sweepStaleTemp();
    // The sweep must not touch a folder that a marker claims, however old.
    EXPECT_EQ(below(wsFile("merge_incoming")), before);
    SessionMerger::finishCutImports(*db, ws);

    // If the new recordings were still present they end up in the session folder; otherwise the
    // old folder stays or is put back.
    EXPECT_EQ(below(target), c.expected);
    if (c.expected.contains("source.key")) EXPECT_EQ(readAll(target + "/source.key"), "source.key");
    EXPECT_TRUE(QDir(wsFile("merge_incoming")).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).isEmpty())
        << QDir(wsFile("merge_incoming")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).join(' ').toStdString();
  }

  // A marker naming no plain id moves nothing, and its folder is kept.
  removeTree(wsFile("merge_incoming"));
  const QString incoming = wsFile("merge_incoming/" + QString::number(oldMs));
  QDir().mkpath(incoming);
  test::writeAll(incoming + "/chunk_0.enc", "x");
  // A marker naming "../s1" is not a plain id: nothing is moved, the folder stays, and nothing
  // appears at the workspace root.
  test::writeAll(incoming + ".swap", "../s1");
  SessionMerger::sweepStaleTemp();
  SessionMerger::finishCutImports(*db, ws);
  EXPECT_TRUE(QFileInfo::exists(incoming + "/chunk_0.enc"));
  EXPECT_FALSE(QFileInfo::exists(wsFile("s1")));
}

TEST_F(SessionMergerTest, TheSweepRemovesStagingFoldersSixHoursOldOrOlder) {
  const qint64 nowMs = now.toMSecsSinceEpoch();
  const qint64 sixHoursMs = 21600LL * 1000;
  struct Case {
    QString name;
    qint64 modifiedSecsAgo;  // decides only for a name that is no number
    bool removed;
  };
  // Numeric names are read as milliseconds: six hours old or older is removed, even with a fresh
  // mtime; younger or future names stay. Non-numeric names go by mtime: 21600 seconds removed,
  // 21599 kept.
  const std::vector<Case> cases = {
      {QString::number(nowMs - sixHoursMs - 1000), 0, true},
      {QString::number(nowMs - sixHoursMs), 0, true},
      {QString::number(nowMs - sixHoursMs + 1000), 30000, false},
      {QString::number(nowMs), 30000, false},
      {QString::number(nowMs + 60000), 0, false},
      {"leftover", 21600, true},
      {"recent", 21599, false},
      {"12ab", 60, false},
      {"-5", 30000, true},
  };
  // Modification times are set against the test's clock, which the sweep reads.
  const auto setModified = [&](const QString& path, qint64 secsAgo) {
    const auto sys = std::chrono::system_clock::time_point(std::chrono::milliseconds(nowMs - secsAgo * 1000));
    std::filesystem::last_write_time(toFsPath(path), std::filesystem::file_time_type::clock::from_sys(sys));
  };
  QDir().mkpath(stagingRoot());
  for (const Case& c : cases) {
    const QString path = stagingRoot() + "/" + c.name;
    QDir().mkpath(path + "/recordings");
    test::writeAll(path + "/recordings/chunk_0.enc", "x");
    setModified(path, c.modifiedSecsAgo);
  }
  // A plain file in the staging root is left in place however old.
  const QString oldFile = stagingRoot() + "/0";
  test::writeAll(oldFile, "a file, not a folder");
  setModified(oldFile, 90000);
  // An old merge_incoming folder without a marker is removed by the sweep.
  const QString incoming = wsFile("merge_incoming/" + QString::number(nowMs - sixHoursMs - 1));
  QDir().mkpath(incoming);

  SessionMerger::sweepStaleTemp();

  for (const Case& c : cases)
    EXPECT_EQ(QFileInfo::exists(stagingRoot() + "/" + c.name), !c.removed) << c.name.toStdString();
  EXPECT_TRUE(QFileInfo::exists(oldFile));
  EXPECT_FALSE(QFileInfo::exists(incoming));

  // Nothing to sweep is no failure.
  removeTree(stagingRoot());
  // Sweeping with no staging root neither fails nor creates it.
  SessionMerger::sweepStaleTemp();
  EXPECT_FALSE(QFileInfo::exists(stagingRoot()));
}

}  // namespace
