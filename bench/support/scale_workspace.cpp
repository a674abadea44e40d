/*
 * Builds an encrypted SQLite workspace of synthetic sessions for the scale benchmarks, once per
 * line count, and keeps it in a folder. cachedScaleWorkspace takes the session count from
 * sessionsFor and adds the clients. It then fills the sessions in batches of 250 through
 * addSessionBatch, each batch in its own transaction, where every table is written by one INSERT
 * ... SELECT over a recursive counter. The file is built under a temporary name and renamed only
 * once it is complete.
 */
#include "support/scale_workspace.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <chrono>
#include <cstdio>
#include <stdexcept>

#include "support/bench_data.h"

namespace talvoren::bench {

const QString kScalePass = QStringLiteral("scale-bench-passphrase-4f1c9a");

const QStringList kAddedIndexNames = {"sessions_client_id", "recording_chunks_session_id", "bookmarks_session_id",
                                      "segments_session_id", "summaries_session_id", "journal_entries_session_id",
                                      "journal_values_entry_id"};

namespace {

constexpr qint64 kClients = 400;
constexpr qint64 kChunksPerSession = 60;
constexpr qint64 kMinLines = 600;
constexpr qint64 kLineSpread = 401;  // 600 to 1,000 lines a session

// Lines of session i: 600 to 1,000, about 800 on average.
qint64 linesOf(qint64 session) { return kMinLines + (session * 7919) % kLineSpread; }

// Counts the sessions needed for their lines to reach `lines`, so the total may overshoot by less
// than one session. For example, 1,000 lines give 2 sessions (600 + 900 = 1,500 lines), and 0
// lines give 0 sessions.
qint64 sessionsFor(qint64 lines) {
  qint64 n = 0;
  for (qint64 total = 0; total < lines; ++n) total += linesOf(n);
  return n;
}

// Session ids in the phone's form (a UUID text), from the number.
const QString kSessionId = QStringLiteral(
    "printf('%08x-%04x-4%03x-a%03x-%012x', (s * 2654435761) % 4294967296, s % 65536, s % 4096, (s * 7) % 4096, "
    "s * 1000003)");

// One line of 20 to 80 characters cut from mixed Korean and English speech.
const QString kSpeech = QStringLiteral(
    "'요즘 잠을 잘 못 자서 아침마다 너무 피곤해요. How did the week go with your family at home? "
    "회사에서 팀장님과 대화하는 것이 여전히 부담스러워요. Let us go back to what you said about your sister. "
    "그때 어떤 감정이 들었는지 조금 더 이야기해 주실래요? I tried the breathing exercise twice and it helped. "
    "주말에는 친구를 만나서 오랜만에 많이 웃었어요. Sometimes I feel nobody really listens to me at work. '");


// Sessions [from, to) with their lines, summary, journal and chunk rows.
void addSessionBatch(AppDatabase& db, const QString& folder, qint64 from, qint64 to) {
  // A recursive counter that yields s from the first bound up to one below the second; each
  // statement binds those two values first. The seed row is emitted even for an empty range, so
  // callers must keep from < to.
  const QString range = QStringLiteral(
      "WITH RECURSIVE n(s) AS (SELECT ? UNION ALL SELECT s + 1 FROM n WHERE s + 1 < ?) ");
  const QString id = QString(kSessionId);
  // Session s starts s * 21600 seconds before this base and ends 3000 seconds after its start, so
  // higher session numbers are older.
  const qint64 newest = 1765000000;
  db.execute(range + QStringLiteral("INSERT INTO sessions (id, client_id, name, status, started_at, ended_at, "
                                    "duration_ms, chunk_dir_path) SELECT ") +
                 id + QStringLiteral(", 'c_' || (s % ?), '상담 ' || s, 'completed', ? - s * 21600, "
                                     "? - s * 21600 + 3000, 3000000, ? || '/recordings/' || ") +
                 id + QStringLiteral(" FROM n;"),
             {from, to, kClients, newest, newest, folder});
  // n outside m: a session's lines lie together, as a merge writes them.
  db.execute(range + QStringLiteral(", m(j) AS (SELECT 0 UNION ALL SELECT j + 1 FROM m WHERE j + 1 < ?), "
                                    "t(x) AS (SELECT ") +
                 kSpeech + QStringLiteral(") INSERT INTO segments (session_id, idx, speaker_label, start_ms, "
                                          "end_ms, content) SELECT ") +
                 id + QStringLiteral(", j, CASE j % 2 WHEN 0 THEN 'counselor' ELSE 'client' END, j * 3000, "
                                     "j * 3000 + 2500, substr(x, 1 + (s * 31 + j * 17) % (length(x) - 81), "
                                     "20 + (s + j * 13) % 61) FROM n CROSS JOIN m CROSS JOIN t "
                                     "WHERE j < ? + (s * 7919) % ?;"),
             {from, to, kMinLines + kLineSpread, kMinLines, kLineSpread});
  // The hex of 600 random bytes gives a summary of 1,200 characters; because the bytes are random,
  // the summaries differ between builds.
  db.execute(range + QStringLiteral("INSERT INTO summaries (session_id, size, content, updated_at) SELECT ") + id +
                 QStringLiteral(", 'long', hex(randomblob(600)), ? FROM n;"),
             {from, to, newest});
  db.execute(range + QStringLiteral("INSERT INTO journal_entries (id, session_id, created_at, updated_at) "
                                    "SELECT 'j_' || s, ") +
                 id + QStringLiteral(", ?, ? FROM n;"),
             {from, to, newest, newest});
  // Each journal entry gets eight values, keyed field_0 to field_7, which are tied to the entry by
  // its 'j_' id.
  db.execute(range + QStringLiteral(", k(v) AS (SELECT 0 UNION ALL SELECT v + 1 FROM k WHERE v + 1 < 8) "
                                    "INSERT INTO journal_values (entry_id, field_key, value, updated_at) "
                                    "SELECT 'j_' || s, 'field_' || v, '수면이 조금 나아졌다고 함 ' || v, ? "
                                    "FROM n CROSS JOIN k;"),
             {from, to, newest});
  // Only rows are inserted here: each names a file from chunk_00000.enc onwards and records
  // 1,600,000 bytes.
  db.execute(range + QStringLiteral(", k(v) AS (SELECT 0 UNION ALL SELECT v + 1 FROM k WHERE v + 1 < ?) "
                                    "INSERT INTO recording_chunks (session_id, seq, file_name, byte_length, "
                                    "created_at) SELECT ") +
                 id + QStringLiteral(", v, printf('chunk_%05d.enc', v), 1600000, ? FROM n CROSS JOIN k;"),
             {from, to, kChunksPerSession, newest});
}

}  // namespace

QString cachedScaleWorkspace(const QString& folder, qint64 lines) {
  const QString file = QDir(folder).filePath(QStringLiteral("scale_%1.db").arg(lines));
  if (QFileInfo::exists(file)) return file;
  QDir().mkpath(folder);
  const auto started = std::chrono::steady_clock::now();
  const QString building = file + QStringLiteral(".building");
  // Leftovers of an interrupted build, including its WAL and shared-memory files, are removed so
  // that the build starts from an empty database.
  QFile::remove(building);
  QFile::remove(building + QStringLiteral("-wal"));
  QFile::remove(building + QStringLiteral("-shm"));
  {
    auto db = AppDatabase::openAt(building, kScalePass);
    const qint64 sessions = sessionsFor(lines);
    // The clients are added first, in their own transaction; the session rows refer to them as
    // 'c_' + s % 400.
    db->transaction([&] { addClients(*db, kClients, 1024); });
    constexpr qint64 kBatch = 250;
    for (qint64 at = 0; at < sessions; at += kBatch)
      db->transaction([&] { addSessionBatch(*db, QStringLiteral("/workspace"), at, std::min(sessions, at + kBatch)); });
    // As an older release left it: whatever this build's open adds is
    // dropped again, so every build measures the same file.
    for (const QString& index : kAddedIndexNames) db->execute(QStringLiteral("DROP INDEX IF EXISTS \"") + index + u'"');
    // VACUUM compacts the file after the index drops. The WAL is then checkpointed and truncated,
    // so all the data is in the main file before the rename.
    db->execute(QStringLiteral("VACUUM;"));
    db->checkpointTruncate();
    const qint64 n = sqlInteger(db->select(QStringLiteral("SELECT count(*) FROM segments;")).front().at(0));
    std::fprintf(stderr, "made %lld lines in %lld sessions: %.0f MB in %.0f s\n", static_cast<long long>(n),
                 static_cast<long long>(sessions), QFileInfo(building).size() / 1048576.0,
                 std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
    db->close();
  }
  QFile::remove(building + QStringLiteral("-wal"));
  QFile::remove(building + QStringLiteral("-shm"));
  // Only the rename makes the file visible under its cached name; if it fails, the function throws
  // instead of returning a path that does not exist.
  if (!QFile::rename(building, file)) throw std::runtime_error("cannot keep the workspace file");
  return file;
}

}  // namespace talvoren::bench
