#include "data/report/report_data.h"

#include <algorithm>

#include "platform/errors.h"

namespace talvoren {

std::optional<QDateTime> ClientReportData::firstAt() const {
  if (sessions.empty()) return std::nullopt;
  return sessions.front().session.startedAt;
}

std::optional<QDateTime> ClientReportData::lastAt() const {
  if (sessions.empty()) return std::nullopt;
  return sessions.back().session.startedAt;
}

ClientReportData ReportData::gather(const LibraryDao& dao, const QString& clientId, bool includeTranscript,
                                    ReportScope scope) {
  ClientReportData data;
  const std::vector<ClientRow> clients = dao.clients();
  const auto found =
      std::find_if(clients.begin(), clients.end(), [&](const ClientRow& c) { return c.id == clientId; });
  if (found == clients.end()) throw BadStateError(("client not found: " + clientId).toStdString());
  data.client = *found;
  if (scope == ReportScope::chartOnly) return data;

  std::vector<Session> sessions = dao.clientSessions(clientId);
  // The id settles equal start times, so two exports of one chart number the
  // sessions alike.
  std::sort(sessions.begin(), sessions.end(), [](const Session& a, const Session& b) {
    if (a.startedAt != b.startedAt) return a.startedAt < b.startedAt;
    return a.id < b.id;
  });
  // Every session's transcript from one read of the segments table: the
  // table has no index by session, so reading them one by one would read it
  // whole once per session.
  std::vector<std::vector<Segment>> transcripts;
  if (includeTranscript) {
    std::vector<QString> ids;
    ids.reserve(sessions.size());
    for (const Session& session : sessions) ids.push_back(session.id);
    transcripts = dao.segmentsOfSessions(ids);
  }
  data.sessions.reserve(sessions.size());
  for (size_t i = 0; i < sessions.size(); ++i) {
    SessionReportData entry;
    entry.journal = dao.journal(sessions[i].id);
    if (includeTranscript) entry.segments = std::move(transcripts[i]);
    entry.session = std::move(sessions[i]);
    data.sessions.push_back(std::move(entry));
  }
  return data;
}

}  // namespace talvoren
