/*
 * Tests ReportData::gather against a real database opened in a temporary directory. SetUp
 * redirects the app folders to that directory, opens the database, wraps it in a LibraryDao and
 * inserts client c1 (with chief complaint "Sleep") and client c2. addSession writes a session row
 * with one journal entry and value and two transcript segments, so each test builds only the
 * sessions it needs. The tests check that only the client's completed sessions are returned and
 * how they are ordered, that transcripts are optional, that a chart-only scope reads no session
 * tables, and the error for an unknown client.
 */
#include "data/report/report_data.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "db/database.h"
#include "platform/app_paths.h"
#include "platform/errors.h"
#include "support/test_support.h"

using namespace talvoren;
using talvoren::test::TempDir;

namespace {

// Builds a date at a whole hour, 10:00 by default, so two sessions on the same day have equal
// start times.
QDateTime local(int y, int mo, int d, int h = 10) { return QDateTime(QDate(y, mo, d), QTime(h, 0)); }

class ReportDataTest : public ::testing::Test {
 protected:
  void SetUp() override {
    talvoren::test::pointFoldersAt(dir);
    db = AppDatabase::openAt(dir.file(QStringLiteral("workspace/local.db")), QStringLiteral("report-data-test"));
    dao = std::make_unique<LibraryDao>(db);
    ClientsCompanion c = ClientsCompanion::insert(QStringLiteral("c1"), QStringLiteral("Kim"), local(2024, 1, 1));
    c.chiefComplaint = givenText(QStringLiteral("Sleep"));
    db->clients().insert(c);
    db->clients().insert(ClientsCompanion::insert(QStringLiteral("c2"), QStringLiteral("Lee"), local(2024, 1, 1)));
  }
  // The dao is released before the database is closed. Resetting the roots undoes the folder
  // redirect made in SetUp.
  void TearDown() override {
    dao.reset();
    db->close();
    AppPaths::resetRoots();
  }

  // Each call adds one journal value "mood of <id>" under field "mood" and two segments: idx 0
  // spoken by "counselor", idx 1 by "client".
  void addSession(const QString& id, const QString& clientId, const QDateTime& startedAt,
                  const QString& status = QStringLiteral("completed")) {
    Session s;
    s.id = id;
    s.clientId = clientId;
    s.status = status;
    s.startedAt = startedAt;
    s.durationMs = 60000;
    s.sampleRate = 16000;
    s.numChannels = 1;
    s.chunkDirPath = dir.file(QStringLiteral("workspace/recordings/") + id);
    db->sessions().insertRow(s);
    JournalEntriesCompanion e;
    e.id = id + QStringLiteral("_entry");
    e.sessionId = id;
    e.createdAt = startedAt;
    e.updatedAt = startedAt;
    db->journalEntries().insert(e);
    JournalValuesCompanion v;
    v.entryId = id + QStringLiteral("_entry");
    v.fieldKey = QStringLiteral("mood");
    v.value = givenText(QStringLiteral("mood of ") + id);
    v.updatedAt = startedAt;
    db->journalValues().insert(v);
    for (qint64 idx : {1, 0}) {  // written out of order: the transcript comes back by idx
      SegmentsCompanion g;
      g.sessionId = id;
      g.idx = idx;
      g.speakerLabel = idx == 0 ? QStringLiteral("counselor") : QStringLiteral("client");
      // Timings follow idx, so idx 1 runs from 1000 to 1900 ms.
      g.startMs = idx * 1000;
      g.endMs = idx * 1000 + 900;
      g.content = id + QStringLiteral(" line ") + QString::number(idx);
      db->segments().insert(g);
    }
  }

  // Lists session ids in the order gather returned them, so a single comparison checks both the
  // filtering and the order.
  static std::vector<QString> ids(const ClientReportData& data) {
    std::vector<QString> out;
    for (const auto& s : data.sessions) out.push_back(s.session.id);
    return out;
  }

  TempDir dir;
  std::shared_ptr<AppDatabase> db;
  std::unique_ptr<LibraryDao> dao;
};

// Expected order: s_old (Feb 1), then s_a and s_b. Both start on Mar 1, and the tie goes to the
// smaller id even though s_b was inserted first. s_new comes last. s_rec is the earliest but still
// "recording", so it is left out. s_other belongs to c2. firstAt and lastAt therefore span Feb 1
// to May 1, not Jan 15.
TEST_F(ReportDataTest, CompletedSessionsOldestFirstEqualStartsById) {
  addSession(QStringLiteral("s_new"), QStringLiteral("c1"), local(2024, 5, 1));
  addSession(QStringLiteral("s_b"), QStringLiteral("c1"), local(2024, 3, 1));
  addSession(QStringLiteral("s_a"), QStringLiteral("c1"), local(2024, 3, 1));
  addSession(QStringLiteral("s_old"), QStringLiteral("c1"), local(2024, 2, 1));
  addSession(QStringLiteral("s_rec"), QStringLiteral("c1"), local(2024, 1, 15), QStringLiteral("recording"));
  addSession(QStringLiteral("s_other"), QStringLiteral("c2"), local(2024, 2, 2));

  const ClientReportData data = ReportData::gather(*dao, QStringLiteral("c1"), true, ReportScope::all);
  EXPECT_EQ(data.client.id, QStringLiteral("c1"));
  EXPECT_EQ(data.client.chiefComplaint, std::optional<QString>(QStringLiteral("Sleep")));
  EXPECT_EQ(ids(data), (std::vector<QString>{QStringLiteral("s_old"), QStringLiteral("s_a"), QStringLiteral("s_b"),
                                             QStringLiteral("s_new")}));
  EXPECT_EQ(data.firstAt(), std::optional<QDateTime>(local(2024, 2, 1)));
  EXPECT_EQ(data.lastAt(), std::optional<QDateTime>(local(2024, 5, 1)));

  // Segments come back by idx even though addSession inserts idx 1 before idx 0.
  const SessionReportData& first = data.sessions.front();
  ASSERT_EQ(first.journal.size(), 1u);
  EXPECT_EQ(first.journal[0].value, QStringLiteral("mood of s_old"));
  ASSERT_EQ(first.segments.size(), 2u);
  EXPECT_EQ(first.segments[0].content, QStringLiteral("s_old line 0"));
  EXPECT_EQ(first.segments[1].content, QStringLiteral("s_old line 1"));
}

// With the transcript flag false, segments stay empty in both scopes, while the journal is still
// loaded.
TEST_F(ReportDataTest, TranscriptsOnlyWhenAskedFor) {
  addSession(QStringLiteral("s1"), QStringLiteral("c1"), local(2024, 2, 1));
  for (ReportScope scope : {ReportScope::all, ReportScope::sessionsOnly}) {
    const ClientReportData data = ReportData::gather(*dao, QStringLiteral("c1"), false, scope);
    ASSERT_EQ(data.sessions.size(), 1u);
    EXPECT_EQ(data.sessions[0].journal.size(), 1u);
    EXPECT_TRUE(data.sessions[0].segments.empty());
  }
}

// The chart-only gather succeeds after the tables are dropped, which shows it reads no session
// data. With no sessions, firstAt has no value.
TEST_F(ReportDataTest, ClientRecordOnlyReadsNoSession) {
  addSession(QStringLiteral("s1"), QStringLiteral("c1"), local(2024, 2, 1));
  // Without the journal and transcript tables any session read fails, and the
  // database's own error comes through unchanged.
  db->execute(QStringLiteral("DROP TABLE journal_values;"));
  db->execute(QStringLiteral("DROP TABLE journal_entries;"));
  db->execute(QStringLiteral("DROP TABLE segments;"));
  EXPECT_THROW(ReportData::gather(*dao, QStringLiteral("c1"), true, ReportScope::all), SqlError);

  const ClientReportData data = ReportData::gather(*dao, QStringLiteral("c1"), true, ReportScope::chartOnly);
  EXPECT_EQ(data.client.id, QStringLiteral("c1"));
  EXPECT_TRUE(data.sessions.empty());
  EXPECT_FALSE(data.firstAt().has_value());
}

// The message carries the requested id. An exception of any other type escapes the catch and fails
// the test.
TEST_F(ReportDataTest, UnknownClientIsAStateError) {
  try {
    ReportData::gather(*dao, QStringLiteral("nobody"), false, ReportScope::chartOnly);
    FAIL() << "no error";
  } catch (const BadStateError& e) {
    EXPECT_STREQ(e.what(), "client not found: nobody");
  }
}

}  // namespace
