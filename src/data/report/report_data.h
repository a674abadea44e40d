#pragma once

// What one client report is made from: the client's chart row and, by scope,
// its completed sessions with their journal values and transcripts, read
// through the workspace's LibraryDao.

#include <QDateTime>
#include <QString>

#include <optional>
#include <vector>

#include "data/report/report_doc.h"
#include "data/workspace/library_dao.h"
#include "db/rows.h"

namespace talvoren {

struct SessionReportData {
  Session session;
  std::vector<JournalRow> journal;
  std::vector<Segment> segments;  // transcript order; empty unless transcripts were asked for

  bool operator==(const SessionReportData&) const = default;
};

struct ClientReportData {
  ClientRow client;
  std::vector<SessionReportData> sessions;  // oldest first

  // Start of the first and of the last session; none without sessions.
  std::optional<QDateTime> firstAt() const;
  std::optional<QDateTime> lastAt() const;

  bool operator==(const ClientReportData&) const = default;
};

class ReportData {
 public:
  // Reads the client and, unless `scope` is chartOnly, its completed sessions
  // oldest first (equal starts by session id), each with its journal and,
  // when `includeTranscript`, its segments. Synchronous and blocking: run it
  // on the workspace's database thread. Throws BadStateError "client not
  // found: <id>" for an unknown client; database errors pass through.
  static ClientReportData gather(const LibraryDao& dao, const QString& clientId, bool includeTranscript,
                                 ReportScope scope);
};

}  // namespace talvoren
