#include "data/workspace/library_dao.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSet>

#include <algorithm>
#include <filesystem>
#include <random>
#include <utility>

#include "core/clock.h"
#include "data/workspace/recording_exporter.h"
#include "data/workspace/workspace_backup.h"
#include "platform/file_io.h"
#include "platform/safe_path.h"

namespace talvoren {
namespace {

namespace fs = std::filesystem;

const QString kCompleted = QStringLiteral("completed");

// Two paths with the same components, one by one.
bool sameComponents(const fs::path& a, const fs::path& b) {
  auto ia = a.begin();
  auto ib = b.begin();
  for (; ia != a.end() && ib != b.end(); ++ia, ++ib)
    if (*ia != *ib) return false;
  return ia == a.end() && ib == b.end();
}

std::optional<QString> optText(const SqlValue& v) {
  if (std::holds_alternative<std::monostate>(v)) return std::nullopt;
  return sqlText(v);
}

}  // namespace

bool sessionNameContains(const SessionRow& row, const QString& needle) {
  return row.name.value_or(QString()).toLower().contains(needle) ||
         row.clientName.value_or(QString()).toLower().contains(needle);
}

LibraryDao::LibraryDao(std::shared_ptr<AppDatabase> db) : db_(std::move(db)) {}

std::vector<ClientRow> LibraryDao::clients() const {
  const std::vector<Client> all = db_->clients().select();

  struct Completed {
    qint64 count = 0;
    qint64 latest = 0;  // seconds since the epoch
  };
  QHash<QString, Completed> perClient;
  const SqlRows sessions = db_->select(
      QStringLiteral("SELECT \"client_id\", \"started_at\" FROM \"sessions\" WHERE \"status\" = ?;"), {kCompleted});
  for (const SqlRow& r : sessions) {
    const SqlValue& client = r.at(0);
    if (std::holds_alternative<std::monostate>(client)) continue;
    const qint64 started = sqlInteger(r.at(1));
    Completed& c = perClient[sqlText(client)];
    c.latest = c.count == 0 ? started : std::max(c.latest, started);
    ++c.count;
  }

  std::vector<ClientRow> rows;
  rows.reserve(all.size());
  for (const Client& c : all) {
    ClientRow row;
    row.id = c.id;
    row.realName = c.realName;
    row.counselingType = c.counselingType;
    const auto it = perClient.constFind(c.id);
    if (it != perClient.constEnd()) {
      row.sessionCount = it->count;
      row.lastSessionAt = QDateTime::fromSecsSinceEpoch(it->latest);
    } else {
      row.lastSessionAt = c.lastSessionAt;
    }
    row.status = c.status;
    row.chiefComplaint = c.chiefComplaint;
    row.tagsJson = c.tagsJson;
    row.nextAppointmentAt = c.nextAppointmentAt;
    row.intakeMemo = c.intakeMemo;
    row.counselingPlan = c.counselingPlan;
    row.memo = c.memo;
    row.genogramJson = c.genogramJson;
    row.personalInfo = c.personalInfo;
    row.familyRelations = c.familyRelations;
    row.socialRelations = c.socialRelations;
    row.developmentalHistory = c.developmentalHistory;
    row.impressionObservation = c.impressionObservation;
    rows.push_back(std::move(row));
  }
  std::stable_sort(rows.begin(), rows.end(), [](const ClientRow& a, const ClientRow& b) {
    if (a.lastSessionAt && b.lastSessionAt) return *a.lastSessionAt > *b.lastSessionAt;
    return a.lastSessionAt.has_value() && !b.lastSessionAt.has_value();
  });
  return rows;
}

std::vector<SessionRow> LibraryDao::completedSessions() const {
  QHash<QString, QString> names;
  for (const SqlRow& r : db_->select(QStringLiteral("SELECT \"id\", \"real_name\" FROM \"clients\";")))
    names.insert(sqlText(r.at(0)), sqlText(r.at(1)));

  std::vector<SessionRow> rows;
  const SqlRows sessions = db_->select(
      QStringLiteral("SELECT \"id\", \"name\", \"started_at\", \"client_id\" FROM \"sessions\" "
                     "WHERE \"status\" = ? ORDER BY \"started_at\" DESC;"),
      {kCompleted});
  rows.reserve(sessions.size());
  for (const SqlRow& r : sessions) {
    SessionRow row;
    row.id = sqlText(r.at(0));
    row.name = optText(r.at(1));
    row.startedAt = sqlTime(r.at(2));
    if (const auto client = optText(r.at(3))) {
      const auto it = names.constFind(*client);
      if (it != names.constEnd()) row.clientName = *it;
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

std::vector<SessionRow> LibraryDao::searchSessions(const QString& query) const {
  const QString q = query.trimmed();
  if (q.isEmpty()) return completedSessions();

  // Every line is read either way: in the table's own order, not through
  // the session index that DISTINCT would otherwise walk, which reads the
  // lines out of order and takes about a third longer.
  QSet<QString> matched;
  for (const SqlRow& r : db_->select(
           QStringLiteral("SELECT DISTINCT \"session_id\" FROM \"segments\" NOT INDEXED WHERE \"content\" LIKE ?;"),
           {QStringLiteral("%") + q + QStringLiteral("%")}))
    matched.insert(sqlText(r.at(0)));
  return sessionsMatching(q, matched);
}

void LibraryDao::transcriptMatchesIn(const QString& query, qint64 after, qint64 upTo, QSet<QString>& matched) const {
  // A range of the table's own key: only those rows are read.
  db_->selectEachText(QStringLiteral("SELECT \"session_id\" FROM \"segments\" WHERE \"id\" > ? AND \"id\" <= ? AND "
                                     "\"content\" LIKE ?;"),
                      {after, upTo, QStringLiteral("%") + query.trimmed() + QStringLiteral("%")},
                      [&](std::span<const QByteArrayView> columns) { matched.insert(QString::fromUtf8(columns[0])); });
}

std::pair<qint64, qint64> LibraryDao::segmentIdBounds() const {
  // Each of them one step down the table's key.
  const SqlRows rows = db_->select(
      QStringLiteral("SELECT (SELECT min(\"id\") FROM \"segments\"), (SELECT max(\"id\") FROM \"segments\");"));
  if (rows.empty()) return {0, 0};
  return {sqlInteger(rows.front().at(0)), sqlInteger(rows.front().at(1))};
}

std::vector<SessionRow> LibraryDao::sessionsMatching(const QString& query, const QSet<QString>& matched) const {
  std::vector<SessionRow> all = completedSessions();
  const QString needle = query.trimmed().toLower();
  if (needle.isEmpty()) return all;
  std::vector<SessionRow> out;
  for (SessionRow& row : all)
    if (sessionNameContains(row, needle) || matched.contains(row.id)) out.push_back(std::move(row));
  return out;
}

LibraryStats LibraryDao::stats() const {
  LibraryStats stats;
  const SqlRows sessions =
      db_->select(QStringLiteral("SELECT \"started_at\" FROM \"sessions\" WHERE \"status\" = ?;"), {kCompleted});
  stats.sessionCount = static_cast<qint64>(sessions.size());
  const SqlRows clients = db_->select(QStringLiteral("SELECT count(*) FROM \"clients\";"));
  stats.clientCount = clients.empty() ? 0 : sqlInteger(clients.front().at(0));

  // A session counts by whole local calendar days from its start date to
  // today (days / 7 = weeks back, truncated toward zero), so a week that
  // crosses a daylight-saving change still spans seven dates. Rather than
  // turn every start into a local date, the local midnights that bound the
  // twelve weeks are worked out once: entry e runs from lower[e] up to
  // lower[e + 1]; the last one from six days before today up to seven days
  // after it, since dates up to six days ahead count as this week.
  const QDate today = Clock::now().toLocalTime().date();
  std::array<qint64, 13> lower{};
  for (int e = 0; e < 12; ++e)
    lower[static_cast<size_t>(e)] = today.addDays(-7 * (11 - e) - 6).startOfDay().toSecsSinceEpoch();
  lower[12] = today.addDays(7).startOfDay().toSecsSinceEpoch();
  for (const SqlRow& r : sessions) {
    const qint64 started = sqlInteger(r.at(0));
    if (started < lower.front() || started >= lower.back()) continue;
    const auto e = std::upper_bound(lower.begin(), lower.end(), started) - lower.begin() - 1;
    ++stats.weeklyCounts[static_cast<size_t>(e)];
  }
  return stats;
}

std::optional<Session> LibraryDao::sessionById(const QString& sessionId) const {
  return db_->sessions().selectOne(QStringLiteral("\"id\" = ?"), {sessionId});
}

std::vector<Segment> LibraryDao::segments(const QString& sessionId) const {
  return db_->segments().select(QStringLiteral("\"session_id\" = ?"), {sessionId}, QStringLiteral("\"idx\" ASC"));
}

std::vector<std::vector<Segment>> LibraryDao::segmentsOfSessions(const std::vector<QString>& sessionIds) const {
  // Bound values per statement, under SQLite's oldest default limit.
  constexpr qsizetype kMaxBound = 999;
  std::vector<std::vector<Segment>> out(sessionIds.size());
  QHash<QString, size_t> slot;
  for (size_t i = 0; i < sessionIds.size(); ++i) slot.insert(sessionIds[i], i);
  const QStringList distinct(slot.keyBegin(), slot.keyEnd());
  // The rows are read as text, as the search reads them: far fewer
  // allocations than typed rows. A value that is no plain integer where one
  // belongs sends the whole read to the typed rows, which say what it means.
  bool typed = false;
  // One shared text per label, found without a copy of the row's bytes:
  // a transcript has a handful of speakers (past a few dozen labels, each
  // further one is simply decoded).
  constexpr size_t kSharedSpeakers = 32;
  std::vector<std::pair<QByteArray, QString>> speakers;
  const auto speakerOf = [&speakers](QByteArrayView label) -> QString {
    for (const auto& [bytes, text] : speakers)
      if (QByteArrayView(bytes) == label) return text;
    if (speakers.size() >= kSharedSpeakers) return QString::fromUtf8(label);
    speakers.emplace_back(label.toByteArray(), QString::fromUtf8(label));
    return speakers.back().second;
  };
  QByteArray lastId;
  std::vector<Segment>* last = nullptr;
  size_t lastSize = 0;  // the lines of the session read before: a guess at the next one's
  for (qsizetype at = 0; at < distinct.size() && !typed; at += kMaxBound) {
    const qsizetype n = std::min(kMaxBound, distinct.size() - at);
    SqlArgs ids;
    ids.reserve(static_cast<size_t>(n));
    for (qsizetype i = at; i < at + n; ++i) ids.push_back(distinct[i]);
    db_->selectEachText(
        QStringLiteral("SELECT \"session_id\", \"id\", \"idx\", \"speaker_label\", \"start_ms\", \"end_ms\", "
                       "\"content\" FROM \"segments\" WHERE \"session_id\" IN (") +
            QStringList(n, QStringLiteral("?")).join(u',') + QStringLiteral(");"),
        ids, [&](std::span<const QByteArrayView> c) {
          if (typed) return;
          if (!last || c[0] != QByteArrayView(lastId)) {
            if (last) lastSize = std::max(lastSize, last->size());
            lastId = c[0].toByteArray();
            last = &out[slot.value(QString::fromUtf8(lastId))];
            if (last->empty()) last->reserve(lastSize);
          }
          Segment s;
          bool ok[4] = {false, false, false, false};
          s.id = c[1].toLongLong(&ok[0]);
          s.idx = c[2].toLongLong(&ok[1]);
          s.startMs = c[4].toLongLong(&ok[2]);
          s.endMs = c[5].toLongLong(&ok[3]);
          if (!ok[0] || !ok[1] || !ok[2] || !ok[3] || !c[3].data() || !c[6].data()) {
            typed = true;
            return;
          }
          s.sessionId = sessionIds[static_cast<size_t>(last - out.data())];
          s.speakerLabel = speakerOf(c[3]);
          s.content = QString::fromUtf8(c[6]);
          last->push_back(std::move(s));
        });
  }
  if (typed) {
    for (auto& lines : out) lines.clear();
    for (qsizetype at = 0; at < distinct.size(); at += kMaxBound) {
      const qsizetype n = std::min(kMaxBound, distinct.size() - at);
      SqlArgs ids;
      for (qsizetype i = at; i < at + n; ++i) ids.push_back(distinct[i]);
      for (Segment& s : db_->segments().select(
               QStringLiteral("\"session_id\" IN (") + QStringList(n, QStringLiteral("?")).join(u',') + u')', ids))
        out[slot.value(s.sessionId)].push_back(std::move(s));
    }
  }
  // In table order as read, sorted by idx as segments() sorts one session:
  // the table's order settles equal values there too.
  const auto byIdx = [](const Segment& a, const Segment& b) { return a.idx < b.idx; };
  for (auto& lines : out)
    if (!std::is_sorted(lines.begin(), lines.end(), byIdx)) std::stable_sort(lines.begin(), lines.end(), byIdx);
  // The same id asked twice gets the same lines twice.
  for (size_t i = 0; i < sessionIds.size(); ++i)
    if (const size_t filled = slot.value(sessionIds[i]); filled != i) out[i] = out[filled];
  return out;
}

std::vector<Summary> LibraryDao::summaries(const QString& sessionId) const {
  return db_->summaries().select(QStringLiteral("\"session_id\" = ?"), {sessionId});
}

std::vector<JournalRow> LibraryDao::journal(const QString& sessionId) const {
  const std::vector<JournalEntry> entries =
      db_->journalEntries().select(QStringLiteral("\"session_id\" = ?"), {sessionId});
  if (entries.empty()) return {};

  QHash<QString, QString> labels;
  QHash<QString, qint64> order;
  for (const SqlRow& r : db_->select(QStringLiteral(
           "SELECT \"field_key\", \"label_key\", \"custom_label\", \"sort_order\" FROM \"field_definitions\";"))) {
    const QString key = sqlText(r.at(0));
    QString label = key;
    if (const auto custom = optText(r.at(2)))
      label = *custom;
    else if (const auto labelKey = optText(r.at(1)))
      label = *labelKey;
    labels.insert(key, label);
    order.insert(key, sqlInteger(r.at(3)));
  }

  std::vector<JournalRow> out;
  for (const JournalEntry& entry : entries) {
    std::vector<JournalValue> values =
        db_->journalValues().select(QStringLiteral("\"entry_id\" = ?"), {entry.id});
    std::stable_sort(values.begin(), values.end(), [&](const JournalValue& a, const JournalValue& b) {
      return order.value(a.fieldKey, 0) < order.value(b.fieldKey, 0);
    });
    for (const JournalValue& v : values) {
      const QString text = v.value.value_or(QString()).trimmed();
      if (text.isEmpty()) continue;
      out.push_back(JournalRow{labels.value(v.fieldKey, v.fieldKey), text});
    }
  }
  return out;
}

std::vector<RecordingChunk> LibraryDao::chunksOf(const QString& sessionId) const {
  return db_->recordingChunks().select(QStringLiteral("\"session_id\" = ?"), {sessionId},
                                       QStringLiteral("\"seq\" ASC"));
}

int LibraryDao::sessionOrdinalInDay(const Session& session) const {
  // The local day from midnight to the next midnight (23 or 25 hours long on
  // the days the clocks change).
  const QDate day = session.startedAt.toLocalTime().date();
  const QDateTime start = day.startOfDay();
  const QDateTime end = day.addDays(1).startOfDay();
  QString sql = QStringLiteral("SELECT \"id\" FROM \"sessions\" WHERE \"started_at\" >= ? AND \"started_at\" < ? AND ");
  SqlArgs args{toSql(start), toSql(end)};
  if (session.clientId) {
    sql += QStringLiteral("\"client_id\" = ?");
    args.push_back(*session.clientId);
  } else {
    sql += QStringLiteral("\"client_id\" IS NULL");
  }
  sql += QStringLiteral(" ORDER BY \"started_at\" ASC, rowid ASC;");
  const SqlRows rows = db_->select(sql, args);
  for (size_t i = 0; i < rows.size(); ++i)
    if (sqlText(rows[i].at(0)) == session.id) return static_cast<int>(i) + 1;
  return static_cast<int>(rows.size()) + 1;
}

std::vector<Session> LibraryDao::clientSessions(const QString& clientId) const {
  return db_->sessions().select(QStringLiteral("\"client_id\" = ? AND \"status\" = ?"), {clientId, kCompleted},
                                QStringLiteral("\"started_at\" DESC"));
}

std::optional<QString> LibraryDao::clientNameOf(const std::optional<QString>& clientId) const {
  if (!clientId) return std::nullopt;
  const SqlRows rows =
      db_->select(QStringLiteral("SELECT \"real_name\" FROM \"clients\" WHERE \"id\" = ? LIMIT 1;"), {*clientId});
  if (rows.empty()) return std::nullopt;
  return sqlText(rows.front().at(0));
}

QString LibraryDao::createClient(const std::optional<QString>& counselingType, const QString& realName) {
  // An ordinary random source is enough: the time part already separates ids.
  thread_local std::mt19937 random{std::random_device{}()};
  std::uniform_int_distribution<qint64> draw(0, 0x7fffffff - 1);
  const qint64 micros = Clock::now().toMSecsSinceEpoch() * 1000;
  const QString id = QStringLiteral("c_") + QString::number(micros) + u'_' + QString::number(draw(random), 16);

  const QDateTime now = Clock::now();
  ClientsCompanion values = ClientsCompanion::insert(id, realName, now);
  values.counselingType = given(counselingType);
  values.status = QStringLiteral("active");
  values.updatedAt = givenTime(now);
  db_->clients().insert(values);
  return id;
}

void LibraryDao::updateClientFields(const QString& clientId, const ClientFieldUpdate& fields) {
  ClientsCompanion values;
  const auto text = [](Value<OptText>& column, const std::optional<QString>& v) {
    if (v) column = givenText(*v);
  };
  if (fields.realName) values.realName = *fields.realName;
  if (fields.status) values.status = *fields.status;
  text(values.chiefComplaint, fields.chiefComplaint);
  if (fields.tagsJson) values.tagsJson = *fields.tagsJson;
  if (fields.clearNextAppt)
    values.nextAppointmentAt = given(OptTime());
  else if (fields.nextAppointmentAt)
    values.nextAppointmentAt = givenTime(*fields.nextAppointmentAt);
  text(values.intakeMemo, fields.intakeMemo);
  text(values.counselingPlan, fields.counselingPlan);
  text(values.personalInfo, fields.personalInfo);
  text(values.familyRelations, fields.familyRelations);
  text(values.socialRelations, fields.socialRelations);
  text(values.developmentalHistory, fields.developmentalHistory);
  text(values.impressionObservation, fields.impressionObservation);
  text(values.genogramJson, fields.genogramJson);
  values.updatedAt = givenTime(Clock::now());
  db_->clients().update(values, QStringLiteral("\"id\" = ?"), {clientId});
}

void LibraryDao::replaceSegments(const QString& sessionId, const std::vector<SegmentInput>& segments) {
  db_->transaction([&] {
    auto table = db_->segments();
    table.deleteWhere(QStringLiteral("\"session_id\" = ?"), {sessionId});
    for (size_t i = 0; i < segments.size(); ++i) {
      const SegmentInput& in = segments[i];
      SegmentsCompanion row;
      row.sessionId = sessionId;
      row.idx = static_cast<qint64>(i);
      row.speakerLabel = in.speaker;
      row.startMs = in.startMs;
      row.endMs = in.endMs;
      row.content = in.content;
      table.insert(row);
    }
  });
}

void LibraryDao::_deleteSession(const QString& sessionId) {
  const std::optional<Session> session = sessionById(sessionId);
  const SqlArgs bySession{sessionId};
  const QString whereSession = QStringLiteral("\"session_id\" = ?");
  db_->transaction([&] {
    // Children first: the references are enforced.
    db_->journalValues().deleteWhere(
        QStringLiteral("\"entry_id\" IN (SELECT \"id\" FROM \"journal_entries\" WHERE \"session_id\" = ?)"),
        bySession);
    db_->journalEntries().deleteWhere(whereSession, bySession);
    db_->summaries().deleteWhere(whereSession, bySession);
    db_->segments().deleteWhere(whereSession, bySession);
    db_->bookmarks().deleteWhere(whereSession, bySession);
    db_->recordingChunks().deleteWhere(whereSession, bySession);
    db_->sessions().deleteWhere(QStringLiteral("\"id\" = ?"), bySession);
  });
  if (session) {
    // A session restored from another PC's backup keeps that PC's folder
    // path; its chunks are then in "recordings" beside the database, where
    // playback finds them.
    std::error_code ec;
    if (!session->chunkDirPath.isEmpty() && fs::is_directory(toFsPath(session->chunkDirPath), ec))
      removeRecordingsFolder(session->chunkDirPath);
    else if (isPlainComponent(sessionId) && db_->path() && !db_->path()->isEmpty())
      removeRecordingsFolder(QFileInfo(*db_->path()).absolutePath() + QStringLiteral("/recordings/") + sessionId);
  }
  // The decrypted audio goes with the session, whatever its folder held.
  RecordingExporter::removePlaybackCopy(sessionId);
}

// Removes the session's recordings folder, but only when it lies strictly
// inside the "recordings" folder beside the database file. The recordings
// folder and every folder below it on the way must be real folders: a
// symbolic link is never followed, so nothing outside can be reached through
// one. Any failure leaves the folder in place.
void LibraryDao::removeRecordingsFolder(const QString& chunkDirPath) const {
  try {
    if (chunkDirPath.isEmpty() || !db_->path() || db_->path()->isEmpty()) return;
    const fs::path target = toFsPath(chunkDirPath);
    if (!target.is_absolute()) return;
    std::vector<fs::path> parts;
    for (const fs::path& part : target) {
      if (part.empty()) continue;  // a trailing separator
      if (part == "." || part == "..") return;
      parts.push_back(part);
    }

    std::error_code ec;
    const fs::path dbFile = fs::absolute(toFsPath(*db_->path()), ec);
    if (ec) return;
    const fs::path workspace = fs::canonical(dbFile.parent_path(), ec);
    if (ec) return;
    const fs::path recordings = workspace / "recordings";
    if (!fs::is_directory(fs::symlink_status(recordings, ec)) || ec) return;

    // The shortest leading part of the target that is the recordings folder.
    fs::path lead;
    size_t i = 0;
    bool found = false;
    while (i < parts.size()) {
      lead /= parts[i++];
      const fs::path resolved = fs::canonical(lead, ec);
      if (!ec && sameComponents(resolved, recordings)) {
        found = true;
        break;
      }
    }
    if (!found || i >= parts.size()) return;  // outside, or the recordings folder itself

    fs::path folder = recordings;
    for (; i < parts.size(); ++i) {
      folder /= parts[i];
      const fs::file_status status = fs::symlink_status(folder, ec);
      if (ec || !fs::is_directory(status)) return;  // missing, a file or a symbolic link
    }
    fs::remove_all(folder, ec);
  } catch (...) {
    // Removing the recordings is best effort; the rows are already gone.
  }
}

void LibraryDao::deleteSession(const QString& sessionId) {
  snapshotBeforeMutation(QStringLiteral("predelete"));
  _deleteSession(sessionId);
}

void LibraryDao::deleteClient(const QString& clientId) {
  snapshotBeforeMutation(QStringLiteral("predelete"));
  const SqlRows sessions =
      db_->select(QStringLiteral("SELECT \"id\" FROM \"sessions\" WHERE \"client_id\" = ?;"), {clientId});
  for (const SqlRow& r : sessions) _deleteSession(sqlText(r.at(0)));
  db_->clients().deleteWhere(QStringLiteral("\"id\" = ?"), {clientId});
}

void LibraryDao::snapshotBeforeMutation(const QString& reason) {
  const std::optional<QString>& path = db_->path();
  if (!path || path->isEmpty()) return;
  try {
    db_->checkpointTruncate();
  } catch (...) {
    // A busy or closed database only means the copy carries the log as well.
  }
  try {
    // The live form copies the file while no checkpoint can change it.
    WorkspaceBackup::copySnapshot(db_.get(), 8, reason, false);
  } catch (...) {
    // Snapshots are best effort; the change goes on without one.
  }
}

}  // namespace talvoren
