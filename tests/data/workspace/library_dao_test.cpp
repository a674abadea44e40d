/*
 * Tests LibraryDao, the query and change layer over one AppDatabase that the fixture opens in a
 * temporary workspace with a fixed clock. Helpers insert clients, sessions and the rows that hang
 * off a session directly through the database's tables. Each test then reads back through the DAO
 * or through raw SQL counts. The tests cover the client and session lists, search, weekly
 * statistics and per-day ordinals, journal rows, client creation and update, and transcript
 * replacement. Session and client deletion are checked too, with their snapshot and their removal
 * of chunk folders and playback copies, which must never reach outside "recordings".
 */
#include "data/workspace/library_dao.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <filesystem>

#include "core/clock.h"
#include "data/workspace/recording_exporter.h"
#include "platform/app_paths.h"
#include "support/phone_backup_builder.h"
#include "support/test_support.h"

using namespace talvoren;
using talvoren::test::TempDir;

namespace {

// Every fixture database is opened with this passphrase. The last test reopens a file with a
// different one.
const QString kPass = QStringLiteral("dao-test-passphrase");

// Builds a local-time QDateTime, at 10:00:00 when no time is given, so expected times read as
// plain dates.
QDateTime local(int y, int mo, int d, int h = 10, int mi = 0, int s = 0) {
  return QDateTime(QDate(y, mo, d), QTime(h, mi, s));
}

// Opens a fresh workspace database for each test and hands the same shared database to the DAO, so
// rows inserted through db are what the DAO reads.
class LibraryDaoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    AppPaths::setRoots(dir.file(QStringLiteral("support")), dir.file(QStringLiteral("documents")),
                       dir.file(QStringLiteral("tmp")), dir.file(QStringLiteral("config")));
    setNow(now);
    workspace = dir.file(QStringLiteral("workspace"));
    recordings = workspace + QStringLiteral("/recordings");
    db = AppDatabase::openAt(workspace + QStringLiteral("/local.db"), kPass);
    // Runs one statement right after opening, so the file exists and is read with kPass before any
    // test starts. The last test shows a wrong key only surfaces at such a first read.
    db->execute(QStringLiteral("SELECT count(*) FROM sqlite_master;"));
    dao = std::make_unique<LibraryDao>(db);
  }
  void TearDown() override {
    // The DAO is dropped before the database is closed, since it holds the database.
    dao.reset();
    db->close();
    Clock::reset();
    AppPaths::resetRoots();
  }

  // The lambda captures t by value. Assigning now later does not move the clock until setNow is
  // called again.
  void setNow(const QDateTime& t) {
    now = t;
    Clock::setNow([t] { return t; });
  }

  void addClient(const QString& id, const QString& name, std::optional<QDateTime> lastSessionAt = std::nullopt) {
    ClientsCompanion c = ClientsCompanion::insert(id, name, local(2024, 1, 1));
    if (lastSessionAt) c.lastSessionAt = givenTime(*lastSessionAt);
    db->clients().insert(c);
  }

  // Defaults give a completed mono 16 kHz session whose chunk folder is recordings/<id>. A null
  // chunkDir picks that default, but an empty, non-null string is stored as it is, which the
  // "empty path" case relies on.
  Session addSession(const QString& id, std::optional<QString> clientId, const QDateTime& startedAt,
                     const QString& status = QStringLiteral("completed"), std::optional<QString> name = std::nullopt,
                     const QString& chunkDir = QString()) {
    Session s;
    s.id = id;
    s.clientId = std::move(clientId);
    s.name = std::move(name);
    s.status = status;
    s.startedAt = startedAt;
    s.sampleRate = 16000;
    s.numChannels = 1;
    s.chunkDirPath = chunkDir.isNull() ? recordings + u'/' + id : chunkDir;
    db->sessions().insertRow(s);
    // Returns the row as stored, so later comparisons use the stored form of its times.
    return *db->sessions().selectOne(QStringLiteral("\"id\" = ?"), {id});
  }

  // Line idx lasts from idx*1000 ms to idx*1000 + 900 ms, so lines never overlap.
  void addSegment(const QString& sessionId, qint64 idx, const QString& content) {
    SegmentsCompanion s;
    s.sessionId = sessionId;
    s.idx = idx;
    s.speakerLabel = QStringLiteral("counselor");
    s.startMs = idx * 1000;
    s.endMs = idx * 1000 + 900;
    s.content = content;
    db->segments().insert(s);
  }

  // One row in every table that belongs to a session.
  void addChildren(const QString& sessionId) {
    addSegment(sessionId, 0, QStringLiteral("hello"));
    SummariesCompanion sum;
    sum.sessionId = sessionId;
    sum.size = QStringLiteral("short");
    sum.content = QStringLiteral("summary");
    sum.updatedAt = now;
    db->summaries().insert(sum);
    BookmarksCompanion b;
    b.sessionId = sessionId;
    b.positionMs = 5;
    b.createdAt = now;
    db->bookmarks().insert(b);
    RecordingChunksCompanion ch;
    ch.sessionId = sessionId;
    ch.seq = 0;
    ch.fileName = QStringLiteral("chunk_0.enc");
    ch.byteLength = 10;
    ch.createdAt = now;
    db->recordingChunks().insert(ch);
    JournalEntriesCompanion e;
    e.id = sessionId + QStringLiteral("_entry");
    e.sessionId = sessionId;
    e.createdAt = now;
    e.updatedAt = now;
    db->journalEntries().insert(e);
    // The journal value hangs off the entry, not the session, so it checks that deletion reaches
    // rows two levels down.
    addValue(sessionId + QStringLiteral("_entry"), QStringLiteral("mood"), QStringLiteral("calm"));
  }

  void addValue(const QString& entryId, const QString& key, std::optional<QString> value) {
    JournalValuesCompanion v;
    v.entryId = entryId;
    v.fieldKey = key;
    v.value = given(std::move(value));
    v.updatedAt = now;
    db->journalValues().insert(v);
  }

  qint64 count(const QString& table, const QString& sessionId) {
    // Sessions are matched on their own id and every child table on session_id. Table names come
    // only from the tests' own literals.
    const QString column = table == QStringLiteral("sessions") ? QStringLiteral("id") : QStringLiteral("session_id");
    return sqlInteger(db->select("SELECT count(*) FROM \"" + table + "\" WHERE \"" + column + "\" = ?;", {sessionId})
                          .front()
                          .at(0));
  }

  qint64 rowsOf(const QString& table) {
    return sqlInteger(db->select("SELECT count(*) FROM \"" + table + "\";").front().at(0));
  }

  // Each folder gets one chunk file, so "the chunk file still exists" proves the folder was left
  // alone.
  void makeFolder(const QString& path) {
    ASSERT_TRUE(QDir().mkpath(path));
    talvoren::test::writeAll(path + QStringLiteral("/chunk_0.enc"), "audio");
  }

  static std::vector<QString> ids(const std::vector<SessionRow>& rows) {
    std::vector<QString> out;
    for (const auto& r : rows) out.push_back(r.id);
    return out;
  }

  TempDir dir;
  QDateTime now = local(2024, 5, 15, 10, 0, 0);
  QString workspace, recordings;
  std::shared_ptr<AppDatabase> db;
  std::unique_ptr<LibraryDao> dao;
};

// --- client list ---------------------------------------------------------------

TEST_F(LibraryDaoTest, ClientListCountsCompletedSessionsAndFallsBackToTheClientsOwnTime) {
  addClient(QStringLiteral("a"), QStringLiteral("Ahn"), local(2023, 1, 1));
  addClient(QStringLiteral("b"), QStringLiteral("Baek"), local(2024, 3, 1));  // only a recording session
  addClient(QStringLiteral("c"), QStringLiteral("Cho"));                       // nothing at all
  addClient(QStringLiteral("d"), QStringLiteral("Do"), local(2024, 4, 1));
  addSession(QStringLiteral("a1"), QStringLiteral("a"), local(2024, 2, 1));
  addSession(QStringLiteral("a2"), QStringLiteral("a"), local(2024, 5, 1));
  addSession(QStringLiteral("a3"), QStringLiteral("a"), local(2024, 5, 10), QStringLiteral("recording"));
  addSession(QStringLiteral("b1"), QStringLiteral("b"), local(2024, 5, 12), QStringLiteral("recording"));
  addSession(QStringLiteral("x"), std::nullopt, local(2024, 5, 13));

  // Rows come ordered by last session time, newest first, with clients that have no time at all
  // last. The count covers completed sessions only, and sessions without a client belong to nobody
  // here.
  const auto rows = dao->clients();
  ASSERT_EQ(rows.size(), 4u);
  // a: newest completed start (the own older time and the newer recording are ignored)
  EXPECT_EQ(rows[0].id, QStringLiteral("a"));
  EXPECT_EQ(rows[0].sessionCount, 2);
  EXPECT_EQ(rows[0].lastSessionAt, local(2024, 5, 1));
  EXPECT_EQ(rows[1].id, QStringLiteral("d"));
  EXPECT_EQ(rows[1].lastSessionAt, local(2024, 4, 1));
  EXPECT_EQ(rows[2].id, QStringLiteral("b"));
  EXPECT_EQ(rows[2].sessionCount, 0);
  EXPECT_EQ(rows[2].lastSessionAt, local(2024, 3, 1));
  EXPECT_EQ(rows[3].id, QStringLiteral("c"));  // no time at all: last
  EXPECT_EQ(rows[3].lastSessionAt, std::nullopt);
}

// Every chart field is set to a distinct value, so a field that is copied wrongly or dropped makes
// the whole row differ.
TEST_F(LibraryDaoTest, ClientListCopiesEveryChartField) {
  ClientsCompanion c = ClientsCompanion::insert(QStringLiteral("k"), QStringLiteral("Kim"), local(2024, 1, 2));
  c.counselingType = givenText(QStringLiteral("family"));
  c.memo = givenText(QStringLiteral("memo"));
  c.status = QStringLiteral("hold");
  c.chiefComplaint = givenText(QStringLiteral("sleep"));
  c.tagsJson = QStringLiteral("[\"x\"]");
  c.nextAppointmentAt = givenTime(local(2024, 6, 1, 9));
  c.intakeMemo = givenText(QStringLiteral("intake"));
  c.counselingPlan = givenText(QStringLiteral("plan"));
  c.personalInfo = givenText(QStringLiteral("personal"));
  c.familyRelations = givenText(QStringLiteral("family rel"));
  c.socialRelations = givenText(QStringLiteral("social rel"));
  c.developmentalHistory = givenText(QStringLiteral("history"));
  c.impressionObservation = givenText(QStringLiteral("impression"));
  c.genogramJson = givenText(QStringLiteral("{\"g\":[]}"));
  db->clients().insert(c);

  ClientRow expected;
  expected.id = QStringLiteral("k");
  expected.realName = QStringLiteral("Kim");
  expected.counselingType = QStringLiteral("family");
  expected.status = QStringLiteral("hold");
  expected.chiefComplaint = QStringLiteral("sleep");
  expected.tagsJson = QStringLiteral("[\"x\"]");
  expected.nextAppointmentAt = local(2024, 6, 1, 9);
  expected.intakeMemo = QStringLiteral("intake");
  expected.counselingPlan = QStringLiteral("plan");
  expected.memo = QStringLiteral("memo");
  expected.genogramJson = QStringLiteral("{\"g\":[]}");
  expected.personalInfo = QStringLiteral("personal");
  expected.familyRelations = QStringLiteral("family rel");
  expected.socialRelations = QStringLiteral("social rel");
  expected.developmentalHistory = QStringLiteral("history");
  expected.impressionObservation = QStringLiteral("impression");
  const auto rows = dao->clients();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0], expected);
}

// --- session list and search -----------------------------------------------------

TEST_F(LibraryDaoTest, CompletedSessionsNewestFirstWithClientNames) {
  addClient(QStringLiteral("a"), QStringLiteral("Ahn"));
  addSession(QStringLiteral("old"), QStringLiteral("a"), local(2024, 1, 1), QStringLiteral("completed"),
             QStringLiteral("first"));
  addSession(QStringLiteral("new"), std::nullopt, local(2024, 5, 1));
  addSession(QStringLiteral("rec"), QStringLiteral("a"), local(2024, 5, 2), QStringLiteral("recording"));
  // A session whose client row is gone (written by another tool without the reference check).
  db->execute(QStringLiteral("PRAGMA foreign_keys = OFF;"));
  addSession(QStringLiteral("orphan"), QStringLiteral("gone"), local(2024, 3, 1));
  db->execute(QStringLiteral("PRAGMA foreign_keys = ON;"));

  // Only completed sessions, newest start first. "rec" is still recording and is left out, and the
  // orphan keeps its place but has no client name.
  const auto rows = dao->completedSessions();
  ASSERT_EQ(ids(rows), (std::vector<QString>{"new", "orphan", "old"}));
  EXPECT_EQ(rows[0].clientName, std::nullopt);
  EXPECT_EQ(rows[0].name, std::nullopt);
  EXPECT_EQ(rows[1].clientName, std::nullopt);
  EXPECT_EQ(rows[2].clientName, QStringLiteral("Ahn"));
  EXPECT_EQ(rows[2].name, QStringLiteral("first"));
  EXPECT_EQ(rows[2].startedAt, local(2024, 1, 1));
}

// Session and client names match the trimmed query literally and without regard to case.
// Transcript lines match it as a LIKE pattern, so "_" and "%" act as wildcards only against
// transcripts.
TEST_F(LibraryDaoTest, SearchMatchesNamesLiterallyAndTranscriptsAsLikePatterns) {
  addClient(QStringLiteral("a"), QStringLiteral("Ahn Minji"));
  addClient(QStringLiteral("p"), QStringLiteral("Park"));
  addSession(QStringLiteral("s1"), QStringLiteral("a"), local(2024, 5, 5), QStringLiteral("completed"),
             QStringLiteral("Intake"));
  addSession(QStringLiteral("s2"), QStringLiteral("p"), local(2024, 5, 4), QStringLiteral("completed"),
             QStringLiteral("abc follow-up"));
  addSession(QStringLiteral("s3"), std::nullopt, local(2024, 5, 3));
  addSession(QStringLiteral("s4"), QStringLiteral("p"), local(2024, 5, 2), QStringLiteral("recording"),
             QStringLiteral("Intake draft"));
  addSegment(QStringLiteral("s3"), 0, QStringLiteral("we talked about XYZ and 100% effort"));
  addSegment(QStringLiteral("s3"), 1, QStringLiteral("the abc of sleep"));
  addSegment(QStringLiteral("s1"), 0, QStringLiteral("it's fine"));
  addSegment(QStringLiteral("s4"), 0, QStringLiteral("Intake xyz"));  // not completed: never listed

  const std::vector<QString> all{"s1", "s2", "s3"};
  struct Case {
    const char* query;
    std::vector<QString> expected;
  };
  // A blank query, even one of only whitespace, lists every completed session. "s4" is never found
  // because it is still recording.
  const Case cases[] = {
      {"", all},
      {"  \t ", all},
      {"intake", {"s1"}},        // name, any case
      {"minji", {"s1"}},         // client name
      {"  PARK ", {"s2"}},       // trimmed, client name
      {"xyz", {"s3"}},           // transcript, ASCII case-insensitive
      {"a_c", {"s3"}},           // a line with "abc"; the name "abc follow-up" is matched literally only
      {"t_lked", {"s3"}},        // "_" matches one character of a transcript line
      {"100%", {"s3"}},
      {"%", {"s1", "s3"}},       // every session with a transcript line
      {"it's", {"s1"}},          // a quote is a value, never SQL
      {"nothing here", {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ids(dao->searchSessions(QString::fromUtf8(c.query))), c.expected) << "query: " << c.query;
  }
  // With no query at all, the result is exactly the completed list.
  EXPECT_EQ(dao->searchSessions(QString()), dao->completedSessions());
}

// --- dashboard numbers -------------------------------------------------------------

TEST_F(LibraryDaoTest, WeeklyCountsByWholeDaysBeforeToday) {
  addClient(QStringLiteral("a"), QStringLiteral("Ahn"));
  addClient(QStringLiteral("b"), QStringLiteral("Baek"));
  struct Case {
    int dayOffset;
    QTime time;
    int entry;  // -1: counted in no week
  };
  // Today is 15 May 2024. Entry 11 is today and the six days before it, and each older week is one
  // entry lower. So day -7 lands in entry 10 and day -83 in entry 11 - 11 = 0, while day -84 falls
  // outside the twelve weeks. Time of day never matters. A session three days ahead still counts
  // in entry 11, but one seven days ahead counts nowhere.
  const Case cases[] = {
      {0, QTime(23, 59), 11},  {-6, QTime(0, 0), 11}, {-7, QTime(23, 59), 10}, {-83, QTime(0, 5), 0},
      {-84, QTime(23, 59), -1}, {3, QTime(12, 0), 11},  {7, QTime(0, 0), -1},
  };
  std::array<qint64, 12> expected{};
  int n = 0;
  for (const Case& c : cases) {
    addSession(QStringLiteral("s%1").arg(n++), QStringLiteral("a"), QDateTime(now.date().addDays(c.dayOffset), c.time));
    // Builds the expected array from the table above, one increment per case that lands in a week.
    if (c.entry >= 0) ++expected[static_cast<size_t>(c.entry)];
  }
  addSession(QStringLiteral("rec"), QStringLiteral("a"), now, QStringLiteral("recording"));

  const LibraryStats stats = dao->stats();
  // All seven completed sessions count, even the two that fall in no week, but the one still
  // recording does not.
  EXPECT_EQ(stats.sessionCount, 7);
  EXPECT_EQ(stats.clientCount, 2);
  EXPECT_EQ(stats.weeklyCounts, expected);
}

TEST_F(LibraryDaoTest, StatsOfAnEmptyWorkspace) {
  // No rows gives every count zero and an all-zero weekly array.
  EXPECT_EQ(dao->stats(), LibraryStats{});
}

#ifndef _WIN32
// Local time in a zone whose clocks change, for the tests of day arithmetic.
class ZoneOverride {
 public:
  // Sets TZ for the life of the object and calls tzset so local time is recomputed. The destructor
  // puts back the previous value, or removes TZ if there was none.
  explicit ZoneOverride(const char* zone) {
    const char* old = std::getenv("TZ");
    hadOld_ = old != nullptr;
    if (old) old_ = old;
    setenv("TZ", zone, 1);
    tzset();
  }
  ~ZoneOverride() {
    if (hadOld_)
      setenv("TZ", old_.c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }

 private:
  bool hadOld_ = false;
  std::string old_;
};

TEST_F(LibraryDaoTest, DaysAcrossAClockChangeAreCalendarDays) {
  // Skipped where the system has no zone data for Berlin, since TZ would then not take effect.
  if (!QFile::exists(QStringLiteral("/usr/share/zoneinfo/Europe/Berlin"))) GTEST_SKIP() << "no zone data";
  ZoneOverride zone("Europe/Berlin");
  // Summer time began on 31 March 2024: the week before 2 April is one hour short.
  setNow(local(2024, 4, 2, 12));
  // Confirms the clock change lies inside the week, with the UTC offset an hour larger on 2 April
  // than on 26 March.
  ASSERT_EQ(local(2024, 3, 26).offsetFromUtc() + 3600, local(2024, 4, 2).offsetFromUtc());
  addSession(QStringLiteral("week_before"), std::nullopt, local(2024, 3, 26, 0, 30));
  std::array<qint64, 12> expected{};
  // Seven calendar days before 2 April is 26 March, so 00:30 that day belongs to the previous
  // week, entry 10, even though less than 7×24 hours have passed.
  expected[10] = 1;
  EXPECT_EQ(dao->stats().weeklyCounts, expected);

  // 27 October 2024 lasts 25 hours; its last hour still belongs to it.
  addSession(QStringLiteral("o1"), std::nullopt, local(2024, 10, 27, 10));
  addSession(QStringLiteral("o2"), std::nullopt, local(2024, 10, 27, 23, 30));
  const Session late = addSession(QStringLiteral("o3"), std::nullopt, local(2024, 10, 27, 23, 40));
  addSession(QStringLiteral("o4"), std::nullopt, local(2024, 10, 28, 0, 0));
  // o1, o2 and o3 all fall on 27 October, including the hour the clock change adds, so o3 is
  // third. o4 at midnight belongs to the next day.
  EXPECT_EQ(dao->sessionOrdinalInDay(late), 3);
}
#endif

// --- session reads -----------------------------------------------------------------

TEST_F(LibraryDaoTest, SessionReadsInTheirOrder) {
  addClient(QStringLiteral("a"), QStringLiteral("Ahn"));
  addClient(QStringLiteral("b"), QStringLiteral("Baek"));
  const Session s = addSession(QStringLiteral("s"), QStringLiteral("a"), local(2024, 5, 1));
  addSession(QStringLiteral("s_old"), QStringLiteral("a"), local(2024, 4, 1));
  addSession(QStringLiteral("s_rec"), QStringLiteral("a"), local(2024, 5, 9), QStringLiteral("recording"));
  addSession(QStringLiteral("other"), QStringLiteral("b"), local(2024, 5, 2));
  addSegment(QStringLiteral("s"), 2, QStringLiteral("third"));
  addSegment(QStringLiteral("s"), 0, QStringLiteral("first"));
  addSegment(QStringLiteral("s"), 1, QStringLiteral("second"));
  addSegment(QStringLiteral("other"), 0, QStringLiteral("elsewhere"));
  for (qint64 seq : {3, 1, 2}) {
    RecordingChunksCompanion ch;
    ch.sessionId = QStringLiteral("s");
    ch.seq = seq;
    ch.fileName = QStringLiteral("chunk_%1.enc").arg(seq);
    ch.byteLength = 100;
    ch.createdAt = now;
    db->recordingChunks().insert(ch);
  }

  // A known id gives the stored row, and an unknown one gives std::nullopt.
  EXPECT_EQ(dao->sessionById(QStringLiteral("s")), s);
  EXPECT_EQ(dao->sessionById(QStringLiteral("none")), std::nullopt);
  std::vector<QString> contents;
  for (const Segment& seg : dao->segments(QStringLiteral("s"))) contents.push_back(seg.content);
  // Lines were inserted out of order and come back by idx. Chunks below come back by seq the same
  // way.
  EXPECT_EQ(contents, (std::vector<QString>{"first", "second", "third"}));
  std::vector<qint64> seqs;
  for (const RecordingChunk& ch : dao->chunksOf(QStringLiteral("s"))) seqs.push_back(ch.seq);
  EXPECT_EQ(seqs, (std::vector<qint64>{1, 2, 3}));
  std::vector<QString> mine;
  for (const Session& x : dao->clientSessions(QStringLiteral("a"))) mine.push_back(x.id);
  // Only the client's completed sessions, newest first: "s_rec" is still recording and "other"
  // belongs to another client.
  EXPECT_EQ(mine, (std::vector<QString>{"s", "s_old"}));
  EXPECT_TRUE(dao->summaries(QStringLiteral("s")).empty());
  EXPECT_EQ(dao->clientNameOf(QStringLiteral("b")), QStringLiteral("Baek"));
  EXPECT_EQ(dao->clientNameOf(QStringLiteral("nobody")), std::nullopt);
}

TEST_F(LibraryDaoTest, ManySessionsSegmentsReadTogetherAreEachSessionsOwnInOrder) {
  // More sessions than one statement may bind, their lines written
  // interleaved and out of order, with equal idx values inside one session.
  constexpr int kSessions = 1005;
  // Inserting everything in one transaction keeps the thousands of rows quick to write.
  db->transaction([&] {
    for (int i = 0; i < kSessions; ++i) addSession(QStringLiteral("s%1").arg(i), std::nullopt, local(2024, 5, 1));
    // idx values 2, 0, 1, 0 give each chosen session two lines with idx 0. The step (i % 7) + 1
    // picks sessions 0, 1, 3, 7, 8, 10, 14 and so on, so many sessions have no lines. The running
    // row count makes every content distinct.
    for (qint64 idx : {2, 0, 1, 0})
      for (int i = 0; i < kSessions; i += (i % 7) + 1)
        addSegment(QStringLiteral("s%1").arg(i), idx, QStringLiteral("s%1 line %2 #%3").arg(i).arg(idx).arg(rowsOf("segments")));
  });
  std::vector<QString> ids;
  for (int i = kSessions - 1; i >= 0; --i) ids.push_back(QStringLiteral("s%1").arg(i));
  // A repeated id and an unknown id must each get their own slot in the result, in the order
  // asked.
  ids.push_back(QStringLiteral("s3"));  // asked twice
  ids.push_back(QStringLiteral("none"));
  const std::vector<std::vector<Segment>> together = dao->segmentsOfSessions(ids);
  ASSERT_EQ(together.size(), ids.size());
  size_t lines = 0;
  for (size_t i = 0; i < ids.size(); ++i) {
    // Each slot must equal what segments() gives for that one session, including the order of
    // lines with equal idx.
    EXPECT_EQ(together[i], dao->segments(ids[i])) << ids[i].toStdString();
    lines += together[i].size();
  }
  EXPECT_GT(lines, 0u);
  EXPECT_TRUE(together.back().empty());
  // An empty list of ids gives an empty result.
  EXPECT_TRUE(dao->segmentsOfSessions({}).empty());
}

TEST_F(LibraryDaoTest, ClientNameOfNoIdAsksNothing) {
  db->close();
  // No client id gives std::nullopt without touching the closed database. A real id reaches it and
  // throws.
  EXPECT_EQ(dao->clientNameOf(std::nullopt), std::nullopt);
  EXPECT_THROW(dao->clientNameOf(QStringLiteral("a")), BadStateError);
}

TEST_F(LibraryDaoTest, OrdinalInDayCountsEveryStatusOfTheSameClientOrOfNoClient) {
  addClient(QStringLiteral("a"), QStringLiteral("Ahn"));
  addClient(QStringLiteral("b"), QStringLiteral("Baek"));
  const QDate day(2024, 5, 10);
  addSession(QStringLiteral("prev"), QStringLiteral("a"), QDateTime(day.addDays(-1), QTime(23, 59, 59)));
  addSession(QStringLiteral("a1"), QStringLiteral("a"), QDateTime(day, QTime(0, 0)), QStringLiteral("recording"));
  addSession(QStringLiteral("b1"), QStringLiteral("b"), QDateTime(day, QTime(8, 0)));
  const Session a2 = addSession(QStringLiteral("a2"), QStringLiteral("a"), QDateTime(day, QTime(9, 0)));
  addSession(QStringLiteral("n1"), std::nullopt, QDateTime(day, QTime(7, 0)));
  const Session n2 = addSession(QStringLiteral("n2"), std::nullopt, QDateTime(day, QTime(11, 0)));
  addSession(QStringLiteral("next"), QStringLiteral("a"), QDateTime(day.addDays(1), QTime(0, 0)));

  // Counts sessions of the same client on the same calendar day, of any status. a1 at midnight,
  // still recording, plus a2 itself make 2, while b1, "prev" and "next" are not counted.
  EXPECT_EQ(dao->sessionOrdinalInDay(a2), 2);
  // Sessions without a client are counted among themselves: n1 at 07:00, then n2.
  EXPECT_EQ(dao->sessionOrdinalInDay(n2), 2);
  Session unsaved = a2;
  unsaved.id = QStringLiteral("not stored");
  // A session not yet stored comes after the stored ones of its day: a1 and a2, then itself as 3.
  EXPECT_EQ(dao->sessionOrdinalInDay(unsaved), 3);  // after the two stored ones of that day
}

TEST_F(LibraryDaoTest, JournalLabelsOrdersAndSkipsBlankValues) {
  addSession(QStringLiteral("s"), std::nullopt, now);
  EXPECT_TRUE(dao->journal(QStringLiteral("s")).empty());

  // Rows define how a field is shown. A custom label wins over a label key, which wins over the
  // field key, and sort_order sets the order within an entry.
  const char* defs[][4] = {
      // field_key, label_key, custom_label, sort_order
      {"mood", "label.mood", "기분", "2"},
      {"plan", "label.plan", nullptr, "1"},
      {"risk", nullptr, nullptr, "-1"},
      {"note", nullptr, nullptr, "5"},
  };
  int n = 0;
  for (const auto& d : defs) {
    db->execute(QStringLiteral("INSERT INTO field_definitions (id, field_key, label_key, custom_label, type, "
                               "sort_order, created_at) VALUES (?, ?, ?, ?, 'text', ?, 0);"),
                {QStringLiteral("f%1").arg(n++), QString::fromUtf8(d[0]),
                 d[1] ? SqlValue(QString::fromUtf8(d[1])) : SqlValue(),
                 d[2] ? SqlValue(QString::fromUtf8(d[2])) : SqlValue(), qint64(QByteArray(d[3]).toLongLong())});
  }
  for (const char* entry : {"e1", "e2"}) {
    JournalEntriesCompanion e;
    e.id = QString::fromLatin1(entry);
    e.sessionId = QStringLiteral("s");
    e.createdAt = now;
    e.updatedAt = now;
    db->journalEntries().insert(e);
  }
  addValue(QStringLiteral("e1"), QStringLiteral("note"), QStringLiteral("last"));
  addValue(QStringLiteral("e1"), QStringLiteral("mood"), QStringLiteral("  calm \n"));
  // A value whose key has no definition is shown under its own key.
  addValue(QStringLiteral("e1"), QStringLiteral("undefined_key"), QStringLiteral("orphan"));  // sorts as 0
  addValue(QStringLiteral("e1"), QStringLiteral("plan"), QStringLiteral("   "));
  addValue(QStringLiteral("e1"), QStringLiteral("risk"), QStringLiteral("low"));
  addValue(QStringLiteral("e2"), QStringLiteral("risk"), std::nullopt);
  addValue(QStringLiteral("e2"), QStringLiteral("plan"), QStringLiteral("weekly"));

  // All of e1 comes before e2, each ordered by sort_order: risk at -1, the undefined key at 0,
  // mood at 2 under its custom label with spaces trimmed, then note at 5. Blank and missing values
  // are dropped, so e1's plan and e2's risk are absent.
  const std::vector<JournalRow> expected{
      {"risk", "low"}, {"undefined_key", "orphan"}, {QStringLiteral("기분"), "calm"}, {"note", "last"},
      {"label.plan", "weekly"},
  };
  EXPECT_EQ(dao->journal(QStringLiteral("s")), expected);
}

// --- client changes ------------------------------------------------------------------

TEST_F(LibraryDaoTest, CreateClientMakesATimedRandomIdAndAnActiveRow) {
  // Each reading of the clock moves one second on: the id takes the first,
  // the stored times the second.
  int readings = 0;
  // Each clock read returns one second later than the last, so the test can tell which read fed
  // the id and which fed the stored times.
  Clock::setNow([&] { return now.addSecs(readings++); });
  const QString id = dao->createClient(QStringLiteral("couple"), QStringLiteral("Yoon"));
  const QRegularExpressionMatch m = QRegularExpression(QStringLiteral("^c_(\\d+)_([0-9a-f]+)$")).match(id);
  ASSERT_TRUE(m.hasMatch()) << id.toStdString();
  // The id's number is the first clock reading in microseconds, so the milliseconds times 1000.
  EXPECT_EQ(m.captured(1).toLongLong(), now.toMSecsSinceEpoch() * 1000);
  bool ok = false;
  const qint64 random = m.captured(2).toLongLong(&ok, 16);
  EXPECT_TRUE(ok);
  EXPECT_LT(random, 0x7fffffff);
  // The random part is lowercase hex without leading zeros, below 0x7fffffff.
  EXPECT_TRUE(m.captured(2) == QStringLiteral("0") || !m.captured(2).startsWith(u'0'));

  const Client c = *db->clients().selectOne(QStringLiteral("\"id\" = ?"), {id});
  EXPECT_EQ(c.realName, QStringLiteral("Yoon"));
  EXPECT_EQ(c.counselingType, QStringLiteral("couple"));
  EXPECT_EQ(c.status, QStringLiteral("active"));
  EXPECT_EQ(c.tagsJson, QStringLiteral("[]"));
  // Creation and update time both come from the second clock reading.
  EXPECT_EQ(c.createdAt, now.addSecs(1));
  EXPECT_EQ(c.updatedAt, now.addSecs(1));
  EXPECT_EQ(c.memo, std::nullopt);

  // Quotes and SQL in a name must be stored as plain text.
  const QString tricky = QStringLiteral("O'Brien\"); DROP TABLE clients;--");
  const QString other = dao->createClient(std::nullopt, tricky);
  EXPECT_NE(other, id);
  EXPECT_EQ(dao->clientNameOf(other), tricky);
  EXPECT_EQ(db->clients().selectOne(QStringLiteral("\"id\" = ?"), {other})->counselingType, std::nullopt);
}

TEST_F(LibraryDaoTest, UpdateWritesGivenFieldsOnlyAndAlwaysTheUpdateTime) {
  ClientsCompanion c = ClientsCompanion::insert(QStringLiteral("k"), QStringLiteral("Kim"), local(2024, 1, 2));
  c.counselingType = givenText(QStringLiteral("family"));
  c.memo = givenText(QStringLiteral("memo"));
  c.lastSessionAt = givenTime(local(2024, 2, 2));
  c.chiefComplaint = givenText(QStringLiteral("old complaint"));
  c.intakeMemo = givenText(QStringLiteral("intake"));
  c.nextAppointmentAt = givenTime(local(2024, 6, 1));
  db->clients().insert(c);
  addClient(QStringLiteral("other"), QStringLiteral("Other"));
  const Client otherBefore = *db->clients().selectOne(QStringLiteral("\"id\" = ?"), {QStringLiteral("other")});

  ClientFieldUpdate u;
  u.realName = QStringLiteral("Kim Jiwoo");
  u.status = QStringLiteral("ended");
  u.tagsJson = QStringLiteral("[\"a\"]");
  u.nextAppointmentAt = local(2024, 7, 1, 15);
  u.counselingPlan = QStringLiteral("plan'; --");
  u.personalInfo = QStringLiteral("p");
  u.familyRelations = QStringLiteral("f");
  u.socialRelations = QStringLiteral("s");
  u.developmentalHistory = QStringLiteral("d");
  u.impressionObservation = QStringLiteral("i");
  u.genogramJson = QStringLiteral("{}");
  // Only the fields set in u are written. Counseling type, memo, creation time, last session time,
  // chief complaint and intake memo keep their stored values.
  dao->updateClientFields(QStringLiteral("k"), u);

  Client after = *db->clients().selectOne(QStringLiteral("\"id\" = ?"), {QStringLiteral("k")});
  EXPECT_EQ(after.id, QStringLiteral("k"));
  EXPECT_EQ(after.realName, QStringLiteral("Kim Jiwoo"));
  EXPECT_EQ(after.counselingType, QStringLiteral("family"));
  EXPECT_EQ(after.memo, QStringLiteral("memo"));
  EXPECT_EQ(after.createdAt, local(2024, 1, 2));
  EXPECT_EQ(after.lastSessionAt, local(2024, 2, 2));
  EXPECT_EQ(after.status, QStringLiteral("ended"));
  EXPECT_EQ(after.chiefComplaint, QStringLiteral("old complaint"));  // not given: kept
  EXPECT_EQ(after.intakeMemo, QStringLiteral("intake"));
  EXPECT_EQ(after.tagsJson, QStringLiteral("[\"a\"]"));
  EXPECT_EQ(after.nextAppointmentAt, local(2024, 7, 1, 15));
  EXPECT_EQ(after.counselingPlan, QStringLiteral("plan'; --"));
  EXPECT_EQ(after.personalInfo, QStringLiteral("p"));
  EXPECT_EQ(after.familyRelations, QStringLiteral("f"));
  EXPECT_EQ(after.socialRelations, QStringLiteral("s"));
  EXPECT_EQ(after.developmentalHistory, QStringLiteral("d"));
  EXPECT_EQ(after.impressionObservation, QStringLiteral("i"));
  EXPECT_EQ(after.genogramJson, QStringLiteral("{}"));
  // The update time comes from the clock even though it was never given.
  EXPECT_EQ(after.updatedAt, now);
  EXPECT_EQ(*db->clients().selectOne(QStringLiteral("\"id\" = ?"), {QStringLiteral("other")}), otherBefore);

  // Clearing wins over a given appointment; an empty update still stamps the time.
  setNow(now.addDays(1));
  ClientFieldUpdate clear;
  clear.nextAppointmentAt = local(2025, 1, 1);
  clear.clearNextAppt = true;
  // clearNextAppt empties the appointment even though a new one is given in the same update.
  dao->updateClientFields(QStringLiteral("k"), clear);
  after = *db->clients().selectOne(QStringLiteral("\"id\" = ?"), {QStringLiteral("k")});
  EXPECT_EQ(after.nextAppointmentAt, std::nullopt);
  EXPECT_EQ(after.updatedAt, now);
  EXPECT_EQ(after.realName, QStringLiteral("Kim Jiwoo"));

  setNow(now.addDays(1));
  // An update with no fields still stamps the new time.
  dao->updateClientFields(QStringLiteral("k"), ClientFieldUpdate{});
  EXPECT_EQ(db->clients().selectOne(QStringLiteral("\"id\" = ?"), {QStringLiteral("k")})->updatedAt, now);
  // An unknown id writes nothing, adds no row and raises no error.
  EXPECT_NO_THROW(dao->updateClientFields(QStringLiteral("missing"), u));
  EXPECT_EQ(rowsOf(QStringLiteral("clients")), 2);
}

// --- transcript --------------------------------------------------------------------

TEST_F(LibraryDaoTest, ReplaceSegmentsRenumbersAndReplacesTheWholeTranscript) {
  addSession(QStringLiteral("s"), std::nullopt, now);
  addSession(QStringLiteral("t"), std::nullopt, now);
  addSegment(QStringLiteral("s"), 0, QStringLiteral("old 0"));
  addSegment(QStringLiteral("s"), 7, QStringLiteral("old 7"));
  addSegment(QStringLiteral("t"), 0, QStringLiteral("other session"));

  // The given lines are numbered afresh from 0. The old idx 0 and 7 are gone, and session "t" is
  // untouched.
  dao->replaceSegments(QStringLiteral("s"), {{QStringLiteral("counselor"), 0, 1500, QStringLiteral("Hello")},
                                             {QStringLiteral("client"), 1500, 4000, QStringLiteral("Hi 'there'")}});
  const auto segs = dao->segments(QStringLiteral("s"));
  ASSERT_EQ(segs.size(), 2u);
  EXPECT_EQ(segs[0].idx, 0);
  EXPECT_EQ(segs[0].speakerLabel, QStringLiteral("counselor"));
  EXPECT_EQ(segs[0].startMs, 0);
  EXPECT_EQ(segs[0].endMs, 1500);
  EXPECT_EQ(segs[0].content, QStringLiteral("Hello"));
  EXPECT_EQ(segs[1].idx, 1);
  EXPECT_EQ(segs[1].speakerLabel, QStringLiteral("client"));
  EXPECT_EQ(segs[1].startMs, 1500);
  EXPECT_EQ(segs[1].endMs, 4000);
  EXPECT_EQ(segs[1].content, QStringLiteral("Hi 'there'"));
  EXPECT_EQ(dao->segments(QStringLiteral("t")).size(), 1u);

  // An empty list clears the transcript of that session only.
  dao->replaceSegments(QStringLiteral("s"), {});
  EXPECT_TRUE(dao->segments(QStringLiteral("s")).empty());
  EXPECT_EQ(dao->segments(QStringLiteral("t")).size(), 1u);
}

TEST_F(LibraryDaoTest, AFailedReplaceKeepsTheOldTranscript) {
  addSession(QStringLiteral("s"), std::nullopt, now);
  addSegment(QStringLiteral("s"), 0, QStringLiteral("kept"));
  // The store refuses the second line half-way through the replacement.
  db->execute(QStringLiteral("CREATE TEMP TRIGGER refuse BEFORE INSERT ON segments WHEN NEW.content = 'bad' "
                             "BEGIN SELECT RAISE(ABORT, 'refused line'); END;"));
  // The trigger refuses the second new line after the old lines have been deleted. Since "kept"
  // survives, the deletion and the inserts are undone together.
  EXPECT_THROW(dao->replaceSegments(QStringLiteral("s"), {{QStringLiteral("a"), 0, 1, QStringLiteral("new")},
                                                         {QStringLiteral("a"), 1, 2, QStringLiteral("bad")}}),
               SqlError);
  const auto segs = dao->segments(QStringLiteral("s"));
  ASSERT_EQ(segs.size(), 1u);
  EXPECT_EQ(segs[0].content, QStringLiteral("kept"));

  // A session that does not exist: the reference check refuses, nothing is written.
  EXPECT_THROW(dao->replaceSegments(QStringLiteral("ghost"), {{QStringLiteral("a"), 0, 1, QStringLiteral("x")}}),
               SqlError);
  EXPECT_EQ(rowsOf(QStringLiteral("segments")), 1);
}

// --- deleting --------------------------------------------------------------------------

TEST_F(LibraryDaoTest, DeleteSessionRemovesItsRowsAndItsRecordingsFolder) {
  addClient(QStringLiteral("a"), QStringLiteral("Ahn"));
  addSession(QStringLiteral("s"), QStringLiteral("a"), now);
  addSession(QStringLiteral("t"), QStringLiteral("a"), now);
  addChildren(QStringLiteral("s"));
  addChildren(QStringLiteral("t"));
  makeFolder(recordings + QStringLiteral("/s"));
  makeFolder(recordings + QStringLiteral("/t"));

  // Removes the session's rows in every child table and its folder recordings/s, while "t", its
  // folder and the client stay.
  dao->deleteSession(QStringLiteral("s"));
  for (const char* table : {"sessions", "segments", "summaries", "bookmarks", "recording_chunks", "journal_entries"}) {
    EXPECT_EQ(count(QString::fromLatin1(table), QStringLiteral("s")), 0) << table;
    EXPECT_EQ(count(QString::fromLatin1(table), QStringLiteral("t")), 1) << table;
  }
  // The only journal value left is the one under t's entry.
  EXPECT_EQ(rowsOf(QStringLiteral("journal_values")), 1);
  EXPECT_FALSE(QFileInfo::exists(recordings + QStringLiteral("/s")));
  EXPECT_TRUE(QFileInfo::exists(recordings + QStringLiteral("/t/chunk_0.enc")));
  EXPECT_EQ(rowsOf(QStringLiteral("clients")), 1);

  // An id that does not exist removes nothing but is still preceded by a snapshot.
  QDir(workspace + QStringLiteral("/backups")).removeRecursively();
  // Even for an id with no row, a "predelete_" snapshot holding local.db is taken first.
  dao->deleteSession(QStringLiteral("nope"));
  const QStringList snapshots =
      QDir(workspace + QStringLiteral("/backups")).entryList({QStringLiteral("predelete_*")}, QDir::Dirs);
  ASSERT_EQ(snapshots.size(), 1);
  EXPECT_TRUE(
      QFileInfo::exists(workspace + QStringLiteral("/backups/") + snapshots.front() + QStringLiteral("/local.db")));
  // An empty id removes no row and no folder.
  dao->deleteSession(QString());
  EXPECT_EQ(rowsOf(QStringLiteral("sessions")), 1);
  EXPECT_TRUE(QFileInfo::exists(recordings + QStringLiteral("/t/chunk_0.enc")));
}

TEST_F(LibraryDaoTest, OnlyFoldersStrictlyInsideRecordingsAreRemoved) {
  const QString outside = dir.file(QStringLiteral("outside"));
  makeFolder(outside);
  makeFolder(outside + QStringLiteral("/sub"));
  makeFolder(recordings + QStringLiteral("/keep"));
  namespace fs = std::filesystem;
  makeFolder(workspace + QStringLiteral("/recordings2/x"));
  makeFolder(workspace + QStringLiteral("/recordings_old"));
  makeFolder(workspace + QStringLiteral("/backups/snap"));
  makeFolder(recordings + QStringLiteral("/nested/deep"));
  makeFolder(recordings + QStringLiteral("/plain"));
  // A link inside "recordings" that points to a folder outside it.
  fs::create_directory_symlink(outside.toStdString(), (recordings + QStringLiteral("/link")).toStdString());

  struct Case {
    const char* name;
    QString chunkDir;
    QString watched;  // the folder that must be gone, or must still hold its file
    bool removed;
  };
  // The stored chunk folder is removed only when, after resolving "..", it names a folder strictly
  // inside "recordings" and not through a link. The workspace, "recordings" itself, folders beside
  // it with a similar name, relative or empty paths, links and paths through them are all left in
  // place.
  const std::vector<Case> cases = {
      {"workspace folder", workspace, workspace + QStringLiteral("/recordings/keep"), false},
      {"workspace with separator", workspace + u'/', workspace + QStringLiteral("/recordings/keep"), false},
      {"recordings folder", recordings, recordings + QStringLiteral("/keep"), false},
      {"recordings with separator", recordings + u'/', recordings + QStringLiteral("/keep"), false},
      {"sibling with the same prefix", workspace + QStringLiteral("/recordings2/x"),
       workspace + QStringLiteral("/recordings2/x"), false},
      {"sibling folder", workspace + QStringLiteral("/recordings_old"), workspace + QStringLiteral("/recordings_old"),
       false},
      {"dot-dot out", recordings + QStringLiteral("/../backups/snap"), workspace + QStringLiteral("/backups/snap"),
       false},
      {"dot-dot inside", recordings + QStringLiteral("/nested/../keep"), recordings + QStringLiteral("/keep"), false},
      {"link to outside", recordings + QStringLiteral("/link"), outside, false},
      {"link with separator", recordings + QStringLiteral("/link/"), outside, false},
      {"through a link", recordings + QStringLiteral("/link/sub"), outside + QStringLiteral("/sub"), false},
      {"relative path", QStringLiteral("recordings/keep"), recordings + QStringLiteral("/keep"), false},
      {"empty path", QStringLiteral(""), recordings + QStringLiteral("/keep"), false},
      {"outside the workspace", outside, outside, false},
      {"nested folder inside", recordings + QStringLiteral("/nested/deep"), recordings + QStringLiteral("/nested/deep"),
       true},
      {"plain folder inside", recordings + QStringLiteral("/plain/"), recordings + QStringLiteral("/plain"), true},
  };
  int n = 0;
  for (const Case& c : cases) {
    const QString id = QStringLiteral("s%1").arg(n++);
    // Every case stores its own session with the case's chunk folder, so a removal can only come
    // from that case.
    addSession(id, std::nullopt, now, QStringLiteral("completed"), std::nullopt, c.chunkDir);
    addSegment(id, 0, QStringLiteral("line"));
    dao->deleteSession(id);
    // The row goes in every case, whether or not its folder may be removed.
    EXPECT_EQ(count(QStringLiteral("sessions"), id), 0) << c.name;
    if (c.removed)
      EXPECT_FALSE(QFileInfo::exists(c.watched)) << c.name;
    else
      EXPECT_TRUE(QFileInfo::exists(c.watched + QStringLiteral("/chunk_0.enc"))) << c.name;
  }
  // The link itself is still there, so it was neither followed nor removed.
  EXPECT_TRUE(QFileInfo(recordings + QStringLiteral("/link")).isSymLink());
  // Removing "nested/deep" left its parent in place.
  EXPECT_TRUE(QFileInfo::exists(recordings + QStringLiteral("/nested")));
  EXPECT_TRUE(QFileInfo::exists(workspace + QStringLiteral("/local.db")));
}

TEST_F(LibraryDaoTest, AnEmptySessionIdNeverReachesTheRecordingsFolder) {
  makeFolder(recordings + QStringLiteral("/keep"));
  // A session with an empty id whose stored folder is "recordings/" itself.
  addSession(QString(), std::nullopt, now, QStringLiteral("completed"), std::nullopt, recordings + u'/');
  dao->deleteSession(QString());
  EXPECT_EQ(rowsOf(QStringLiteral("sessions")), 0);
  // Neither the empty id nor the stored folder led to removing anything under "recordings".
  EXPECT_TRUE(QFileInfo::exists(recordings + QStringLiteral("/keep/chunk_0.enc")));
}

TEST_F(LibraryDaoTest, ARecordingsFolderThatIsALinkIsLeftAlone) {
  const QString elsewhere = dir.file(QStringLiteral("elsewhere"));
  makeFolder(elsewhere + QStringLiteral("/s"));
  // "recordings" itself is a link to a folder elsewhere.
  std::filesystem::create_directory_symlink(elsewhere.toStdString(), recordings.toStdString());
  addSession(QStringLiteral("s"), std::nullopt, now);
  dao->deleteSession(QStringLiteral("s"));
  EXPECT_EQ(rowsOf(QStringLiteral("sessions")), 0);
  // Nothing is removed through the linked "recordings" folder, though the row goes.
  EXPECT_TRUE(QFileInfo::exists(elsewhere + QStringLiteral("/s/chunk_0.enc")));
}

TEST_F(LibraryDaoTest, DeleteClientRemovesSessionsOfEveryStatusThenTheClient) {
  addClient(QStringLiteral("a"), QStringLiteral("Ahn"));
  addClient(QStringLiteral("b"), QStringLiteral("Baek"));
  addSession(QStringLiteral("a1"), QStringLiteral("a"), now);
  addSession(QStringLiteral("a2"), QStringLiteral("a"), now, QStringLiteral("recording"));
  addSession(QStringLiteral("b1"), QStringLiteral("b"), now);
  for (const char* s : {"a1", "a2", "b1"}) {
    addChildren(QString::fromLatin1(s));
    makeFolder(recordings + u'/' + QString::fromLatin1(s));
  }

  // Every session of the client goes, of whatever status, together with its rows and folders, and
  // then the client row. Client "b" keeps all of its own.
  dao->deleteClient(QStringLiteral("a"));
  EXPECT_EQ(dao->clientNameOf(QStringLiteral("a")), std::nullopt);
  EXPECT_EQ(dao->clientNameOf(QStringLiteral("b")), QStringLiteral("Baek"));
  EXPECT_EQ(rowsOf(QStringLiteral("sessions")), 1);
  EXPECT_EQ(rowsOf(QStringLiteral("segments")), 1);
  EXPECT_EQ(rowsOf(QStringLiteral("journal_values")), 1);
  EXPECT_FALSE(QFileInfo::exists(recordings + QStringLiteral("/a1")));
  EXPECT_FALSE(QFileInfo::exists(recordings + QStringLiteral("/a2")));
  EXPECT_TRUE(QFileInfo::exists(recordings + QStringLiteral("/b1/chunk_0.enc")));
}

TEST_F(LibraryDaoTest, AClientDeletionThatFailsMidwayKeepsWhatWasAlreadyRemoved) {
  addClient(QStringLiteral("a"), QStringLiteral("Ahn"));
  addSession(QStringLiteral("a1"), QStringLiteral("a"), now);
  addSession(QStringLiteral("a2"), QStringLiteral("a"), now);
  addChildren(QStringLiteral("a1"));
  addChildren(QStringLiteral("a2"));
  makeFolder(recordings + QStringLiteral("/a2"));
  db->execute(QStringLiteral("CREATE TEMP TRIGGER refuse BEFORE DELETE ON sessions WHEN OLD.id = 'a2' "
                             "BEGIN SELECT RAISE(ABORT, 'refused'); END;"));

  // The trigger refuses to delete session a2.
  EXPECT_THROW(dao->deleteClient(QStringLiteral("a")), SqlError);
  // a1 was already gone when a2 failed. Each session is removed in its own step, and the earlier
  // step is not undone.
  EXPECT_EQ(count(QStringLiteral("sessions"), QStringLiteral("a1")), 0);
  // The failed session's rows were rolled back as a whole and its folder kept.
  for (const char* table : {"sessions", "segments", "summaries", "bookmarks", "recording_chunks", "journal_entries"})
    EXPECT_EQ(count(QString::fromLatin1(table), QStringLiteral("a2")), 1) << table;
  EXPECT_EQ(rowsOf(QStringLiteral("journal_values")), 1);
  // The folder of the refused session is kept along with its rows, and the client row stays.
  EXPECT_TRUE(QFileInfo::exists(recordings + QStringLiteral("/a2/chunk_0.enc")));
  EXPECT_EQ(dao->clientNameOf(QStringLiteral("a")), QStringLiteral("Ahn"));
}

// A session whose chunks and decrypted playback copy are on disk: its chunk
// folder under "recordings", stored as `chunkDir` (the path of another PC
// when the workspace was restored there).
class DeletedAudioTest : public LibraryDaoTest {
 protected:
  // Stores a session with one encrypted chunk of 3200 PCM bytes under recordings/<id> and
  // assembles its playback WAV, which comes with a ".sig" file. The stored chunk folder may name
  // another PC, while the files always sit under this workspace's "recordings".
  QString playable(const QString& id, std::optional<QString> clientId, const QString& chunkDir) {
    const Session s = addSession(id, std::move(clientId), now, QStringLiteral("completed"), std::nullopt, chunkDir);
    const QString folder = recordings + u'/' + id;
    QDir().mkpath(folder);
    talvoren::test::writeAll(folder + QStringLiteral("/chunk_0.enc"),
                             talvoren::test::encryptChunk(key, talvoren::test::pcm(3200)));
    RecordingChunksCompanion ch;
    ch.sessionId = id;
    ch.seq = 0;
    ch.fileName = QStringLiteral("chunk_0.enc");
    ch.byteLength = 3200;
    ch.createdAt = now;
    db->recordingChunks().insert(ch);
    addSegment(id, 0, QStringLiteral("line"));
    // The playback copy is made through RecordingExporter, so deletion has a real copy and
    // signature to remove.
    const QString wav = RecordingExporter::assembleWavToTemp(workspace, dao->chunksOf(id), key, {}, s);
    EXPECT_TRUE(QFileInfo::exists(wav)) << id.toStdString();
    EXPECT_TRUE(QFileInfo::exists(wav + QStringLiteral(".sig"))) << id.toStdString();
    return wav;
  }
  // Nothing of the session is left: rows, chunk folder, playback copy.
  void expectGone(const QString& id, const QString& wav) {
    for (const char* table : {"sessions", "segments", "recording_chunks"})
      EXPECT_EQ(count(QString::fromLatin1(table), id), 0) << id.toStdString() << " " << table;
    EXPECT_FALSE(QFileInfo::exists(recordings + u'/' + id)) << id.toStdString();
    EXPECT_FALSE(QFileInfo::exists(wav)) << id.toStdString();
    EXPECT_FALSE(QFileInfo::exists(wav + QStringLiteral(".sig"))) << id.toStdString();
  }
  // A chunk folder on another machine, which does not exist here.
  static QString oldPc(const QString& id) { return QStringLiteral("/old-pc/Talvoren/recordings/") + id; }

  QByteArray key = talvoren::test::randomKey();
};

TEST_F(DeletedAudioTest, DeletingASessionLeavesNothingOfItsAudio) {
  const QString here = playable(QStringLiteral("here"), std::nullopt, recordings + QStringLiteral("/here"));
  const QString restored = playable(QStringLiteral("restored"), std::nullopt, oldPc(QStringLiteral("restored")));
  const QString kept = playable(QStringLiteral("kept"), std::nullopt, oldPc(QStringLiteral("kept")));

  // Both the session whose stored folder is here and the one whose stored folder names another PC
  // lose their recordings/<id> folder and their playback copy. "kept", never deleted, keeps
  // everything.
  dao->deleteSession(QStringLiteral("here"));
  dao->deleteSession(QStringLiteral("restored"));
  expectGone(QStringLiteral("here"), here);
  expectGone(QStringLiteral("restored"), restored);
  EXPECT_TRUE(QFileInfo::exists(recordings + QStringLiteral("/kept/chunk_0.enc")));
  EXPECT_TRUE(QFileInfo::exists(kept));
  EXPECT_TRUE(QFileInfo::exists(kept + QStringLiteral(".sig")));
}

TEST_F(DeletedAudioTest, DeletingAClientLeavesNothingOfItsSessionsAudio) {
  addClient(QStringLiteral("a"), QStringLiteral("Ahn"));
  addClient(QStringLiteral("b"), QStringLiteral("Baek"));
  const QString a1 = playable(QStringLiteral("a1"), QStringLiteral("a"), oldPc(QStringLiteral("a1")));
  const QString a2 = playable(QStringLiteral("a2"), QStringLiteral("a"), recordings + QStringLiteral("/a2"));
  const QString b1 = playable(QStringLiteral("b1"), QStringLiteral("b"), oldPc(QStringLiteral("b1")));

  // Each of the client's sessions loses its audio, wherever its stored folder points. The other
  // client's session keeps its chunks and its copy.
  dao->deleteClient(QStringLiteral("a"));
  expectGone(QStringLiteral("a1"), a1);
  expectGone(QStringLiteral("a2"), a2);
  EXPECT_TRUE(QFileInfo::exists(recordings + QStringLiteral("/b1/chunk_0.enc")));
  EXPECT_TRUE(QFileInfo::exists(b1));
}

// Without a stored folder here, the id names the folder under "recordings":
// only an id that is one plain name ever does, and a link is never followed.
TEST_F(DeletedAudioTest, AnIdThatIsNoPlainNameRemovesNoFolder) {
  makeFolder(recordings + QStringLiteral("/keep"));
  makeFolder(recordings + QStringLiteral("/keep/sub"));
  const QString outside = dir.file(QStringLiteral("outside"));
  makeFolder(outside);
  std::filesystem::create_directory_symlink(outside.toStdString(), (recordings + QStringLiteral("/link")).toStdString());
  for (const QString& id : {QStringLiteral(".."), QStringLiteral("."), QStringLiteral("keep/sub"),
                            QStringLiteral("x/../keep"), QStringLiteral("link")}) {
    // The stored folder names another PC, so only the id could name a folder here. None of these
    // ids is one plain name, or it is a link, so no folder is removed.
    addSession(id, std::nullopt, now, QStringLiteral("completed"), std::nullopt, oldPc(QStringLiteral("x")));
    addSegment(id, 0, QStringLiteral("line"));
    dao->deleteSession(id);
    EXPECT_EQ(count(QStringLiteral("sessions"), id), 0) << id.toStdString();
    EXPECT_TRUE(QFileInfo::exists(recordings + QStringLiteral("/keep/sub/chunk_0.enc"))) << id.toStdString();
    EXPECT_TRUE(QFileInfo::exists(recordings + QStringLiteral("/keep/chunk_0.enc"))) << id.toStdString();
    EXPECT_TRUE(QFileInfo::exists(outside + QStringLiteral("/chunk_0.enc"))) << id.toStdString();
    EXPECT_TRUE(QFileInfo::exists(workspace + QStringLiteral("/local.db"))) << id.toStdString();
  }
  // The link named by the id "link" is still a link.
  EXPECT_TRUE(QFileInfo(recordings + QStringLiteral("/link")).isSymLink());
}

// --- snapshots and errors ----------------------------------------------------------------

TEST_F(LibraryDaoTest, SnapshotCheckpointsTheLogAndNeverFails) {
  addClient(QStringLiteral("a"), QStringLiteral("Ahn"));
  const QString wal = workspace + QStringLiteral("/local.db-wal");
  ASSERT_GT(QFileInfo(wal).size(), 0);
  dao->snapshotBeforeMutation(QStringLiteral("premerge"));
  // The snapshot checkpoints the write-ahead log into the database file, leaving the -wal file
  // empty.
  EXPECT_EQ(QFileInfo(wal).size(), 0);

  db->close();
  // A snapshot that cannot be taken does not throw.
  EXPECT_NO_THROW(dao->snapshotBeforeMutation(QStringLiteral("predelete")));
  // The deletion itself still reports the closed database.
  EXPECT_THROW(dao->deleteSession(QStringLiteral("s")), BadStateError);
}

TEST_F(LibraryDaoTest, DatabaseErrorsReachTheCaller) {
  db->close();
  // Every query and change reports the closed database as BadStateError instead of returning an
  // empty result.
  EXPECT_THROW(dao->clients(), BadStateError);
  EXPECT_THROW(dao->completedSessions(), BadStateError);
  EXPECT_THROW(dao->searchSessions(QStringLiteral("x")), BadStateError);
  EXPECT_THROW(dao->stats(), BadStateError);
  EXPECT_THROW(dao->journal(QStringLiteral("s")), BadStateError);
  EXPECT_THROW(dao->createClient(std::nullopt, QStringLiteral("x")), BadStateError);
  EXPECT_THROW(dao->updateClientFields(QStringLiteral("a"), ClientFieldUpdate{}), BadStateError);
  EXPECT_THROW(dao->replaceSegments(QStringLiteral("s"), {}), BadStateError);
  EXPECT_THROW(dao->deleteClient(QStringLiteral("a")), BadStateError);
}

TEST(LibraryDaoOpen, AWrongPassphraseSurfacesAtTheFirstRead) {
  TempDir dir;
  const QString path = dir.file(QStringLiteral("local.db"));
  AppDatabase::openAt(path, kPass)->execute(QStringLiteral("SELECT count(*) FROM sqlite_master;"));
  // Opening with the wrong passphrase and building the DAO raise nothing. The first read throws
  // SqlError, and the file is not deleted.
  LibraryDao dao(AppDatabase::openAt(path, QStringLiteral("wrong")));
  EXPECT_THROW(dao.clients(), SqlError);
  EXPECT_TRUE(QFileInfo::exists(path));
}

}  // namespace
