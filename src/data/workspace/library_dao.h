#pragma once

// LibraryDao: every query and change that the views and the report builder
// make on one workspace database. It keeps no cache; each call reads the
// tables afresh. Calls are synchronous and block on the database, so the
// window runs them on a worker thread and comes back with the result.

#include <QDateTime>
#include <QSet>
#include <QString>

#include <array>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "db/database.h"
#include "db/rows.h"

namespace talvoren {

// One entry of the client list.
struct ClientRow {
  QString id;
  QString realName;
  std::optional<QString> counselingType;
  qint64 sessionCount = 0;  // completed sessions only
  // Start of the newest completed session, else the client's own
  // last_session_at, else none.
  std::optional<QDateTime> lastSessionAt;
  QString status;
  std::optional<QString> chiefComplaint;
  QString tagsJson;
  std::optional<QDateTime> nextAppointmentAt;
  std::optional<QString> intakeMemo;
  std::optional<QString> counselingPlan;
  std::optional<QString> memo;
  std::optional<QString> genogramJson;
  std::optional<QString> personalInfo;
  std::optional<QString> familyRelations;
  std::optional<QString> socialRelations;
  std::optional<QString> developmentalHistory;
  std::optional<QString> impressionObservation;

  bool operator==(const ClientRow&) const = default;
};

// One entry of the session list.
struct SessionRow {
  QString id;
  std::optional<QString> name;
  QDateTime startedAt;
  std::optional<QString> clientName;  // none without a client or when its row is gone

  bool operator==(const SessionRow&) const = default;
};

// The literal half of the session search: the session's name or its
// client's name (none counts as empty), lower-cased, contains `needle`, the
// trimmed query lower-cased. Every session search asks this one function, so
// that they all answer alike.
bool sessionNameContains(const SessionRow& row, const QString& needle);

// One journal value ready for display; `value` is trimmed and never empty.
struct JournalRow {
  QString label;
  QString value;

  bool operator==(const JournalRow&) const = default;
};

// The dashboard numbers.
struct LibraryStats {
  qint64 sessionCount = 0;  // completed sessions
  qint64 clientCount = 0;
  // Completed sessions per week, oldest week first; the last entry counts the
  // seven days that end today.
  std::array<qint64, 12> weeklyCounts{};

  bool operator==(const LibraryStats&) const = default;
};

// One line of a corrected transcript.
struct SegmentInput {
  QString speaker;
  qint64 startMs = 0;
  qint64 endMs = 0;
  QString content;
};

// The chart fields to change; a value that is not given leaves its column as
// it is. `clearNextAppt` empties next_appointment_at whatever
// `nextAppointmentAt` says.
struct ClientFieldUpdate {
  std::optional<QString> realName;
  std::optional<QString> status;
  std::optional<QString> chiefComplaint;
  std::optional<QString> tagsJson;
  std::optional<QDateTime> nextAppointmentAt;
  bool clearNextAppt = false;
  std::optional<QString> intakeMemo;
  std::optional<QString> counselingPlan;
  std::optional<QString> personalInfo;
  std::optional<QString> familyRelations;
  std::optional<QString> socialRelations;
  std::optional<QString> developmentalHistory;
  std::optional<QString> impressionObservation;
  std::optional<QString> genogramJson;
};

class LibraryDao {
 public:
  explicit LibraryDao(std::shared_ptr<AppDatabase> db);

  const std::shared_ptr<AppDatabase>& db() const { return db_; }

  // Every client with its number of completed sessions, newest
  // lastSessionAt first; clients without any time come last.
  std::vector<ClientRow> clients() const;
  // Completed sessions, newest start first.
  std::vector<SessionRow> completedSessions() const;
  // Completed sessions whose name or client name contains the trimmed query
  // (case-insensitive), or one of whose transcript lines matches it as a LIKE
  // pattern ("%" and "_" keep their meaning). An empty query gives them all.
  std::vector<SessionRow> searchSessions(const QString& query) const;
  // The same search a piece at a time. The ids of the sessions that have a
  // transcript line with an id in (after, upTo] matching the trimmed,
  // non-empty query join `matched`; segmentIdBounds() gives the lowest and
  // the highest id (0 and 0 for none). sessionsMatching then answers what
  // searchSessions answers, given every transcript match.
  void transcriptMatchesIn(const QString& query, qint64 after, qint64 upTo, QSet<QString>& matched) const;
  std::pair<qint64, qint64> segmentIdBounds() const;
  std::vector<SessionRow> sessionsMatching(const QString& query, const QSet<QString>& matched) const;
  LibraryStats stats() const;

  std::optional<Session> sessionById(const QString& sessionId) const;
  std::vector<Segment> segments(const QString& sessionId) const;  // idx ascending
  // The segments of each of `sessionIds`, in the same order, each as
  // segments() gives it; the table is read once (for every 999 sessions).
  std::vector<std::vector<Segment>> segmentsOfSessions(const std::vector<QString>& sessionIds) const;
  std::vector<Summary> summaries(const QString& sessionId) const;
  std::vector<JournalRow> journal(const QString& sessionId) const;
  std::vector<RecordingChunk> chunksOf(const QString& sessionId) const;  // seq ascending
  // 1-based position of the session among the sessions (any status) of the
  // same client, or of no client, on its local start date.
  int sessionOrdinalInDay(const Session& session) const;
  // The client's completed sessions, newest start first.
  std::vector<Session> clientSessions(const QString& clientId) const;
  std::optional<QString> clientNameOf(const std::optional<QString>& clientId) const;

  // Adds an "active" client and returns its new id.
  QString createClient(const std::optional<QString>& counselingType, const QString& realName);
  void updateClientFields(const QString& clientId, const ClientFieldUpdate& fields);
  // Replaces the session's transcript in one transaction.
  void replaceSegments(const QString& sessionId, const std::vector<SegmentInput>& segments);
  // Takes a "predelete" snapshot, then removes the session, its rows, its
  // recordings folder (the stored one, else "recordings/<id>" beside the
  // database) and its decrypted playback copy.
  void deleteSession(const QString& sessionId);
  // Takes a "predelete" snapshot, removes each of the client's sessions (each
  // in its own transaction), then the client.
  void deleteClient(const QString& clientId);
  // Best effort: checkpoints the log and copies the database into a snapshot
  // tagged `reason`; never fails.
  void snapshotBeforeMutation(const QString& reason);

 private:
  void _deleteSession(const QString& sessionId);
  void removeRecordingsFolder(const QString& chunkDirPath) const;

  std::shared_ptr<AppDatabase> db_;
};

}  // namespace talvoren
