/*
 * Fills a benchmark workspace with set-based SQL, one statement per table, each driven by a
 * recursive counting CTE instead of a loop of single-row inserts. fillWorkspace adds fixed
 * clients, sessions and segments in one transaction, then keeps adding summary rows until local.db
 * is big enough, calling checkpointTruncate after each step before it reads the file size. Rows
 * refer to each other by generated ids ('c_' || i, 's_' || i), so the counts used in later inserts
 * must match the rows added earlier.
 */
#include "support/bench_data.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>

namespace talvoren::bench {

// The recursion stops when i + 1 reaches the bound, so binding 3 gives rows 0, 1 and 2; a bound of
// 0 or 1 still gives the seed row 0.
const QString kSeries =
    QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i + 1 < ?) ");

// Six sentences chosen by i % 6 and four replies chosen by i % 4 repeat together every 12 rows;
// the row number in parentheses keeps each line distinct.
const QString kLine = QStringLiteral(
    "printf('%s (%d) %s', CASE i % 6 "
    "WHEN 0 THEN '요즘 잠을 잘 못 자서 아침마다 너무 피곤해요' "
    "WHEN 1 THEN 'How did the week go with your family at home?' "
    "WHEN 2 THEN '회사에서 팀장님과 대화하는 것이 여전히 부담스러워요' "
    "WHEN 3 THEN 'Let us go back to what you said about your sister.' "
    "WHEN 4 THEN '그때 어떤 감정이 들었는지 조금 더 이야기해 주실래요' "
    "ELSE 'I tried the breathing exercise twice and it helped a bit.' END, i, "
    "CASE i % 4 WHEN 0 THEN 'okay' WHEN 1 THEN '네 맞아요' WHEN 2 THEN 'hmm' ELSE '그렇군요' END)");

// Values bind in the order of the ? marks; hex doubles the length, so with chartBytes 4096 each
// field gets 256 random bytes written as 512 characters.
void addClients(AppDatabase& db, qint64 n, qint64 chartBytes) {
  db.execute(kSeries + QStringLiteral(
                           "INSERT INTO clients (id, real_name, counseling_type, memo, created_at, status, "
                           "chief_complaint, tags_json, intake_memo, counseling_plan, personal_info, "
                           "family_relations, social_relations, developmental_history, impression_observation, "
                           "genogram_json, updated_at) "
                           "SELECT 'c_' || i, '내담자 ' || i, 'individual', substr(hex(randomblob(?)), 1, ?), ?, "
                           "'active', '수면 문제', '[\"sleep\",\"work\"]', hex(randomblob(?)), hex(randomblob(?)), "
                           "hex(randomblob(?)), hex(randomblob(?)), hex(randomblob(?)), hex(randomblob(?)), "
                           "hex(randomblob(?)), hex(randomblob(?)), ? FROM n;"),
             {n, chartBytes / 16, chartBytes / 8, qint64(1700000000), chartBytes / 16, chartBytes / 16,
              chartBytes / 16, chartBytes / 16, chartBytes / 16, chartBytes / 16, chartBytes / 16, chartBytes / 16,
              qint64(1700000000)});
}

// Sessions are spread over the clients by i % clients, so 300 sessions over 100 clients gives
// three each; each session starts 7200 s before the one with the next lower i.
void addSessions(AppDatabase& db, const QString& wsDir, qint64 n, qint64 clients, qint64 newestStart) {
  db.execute(kSeries + QStringLiteral("INSERT INTO sessions (id, client_id, name, status, started_at, ended_at, "
                                      "duration_ms, chunk_dir_path) "
                                      "SELECT 's_' || i, 'c_' || (i % ?), '상담 ' || i, 'completed', ? - i * 7200, "
                                      "? - i * 7200 + 3000, 3000000, ? || '/recordings/s_' || i FROM n;"),
             {n, clients, newestStart, newestStart, wsDir});
}

// i / perSession picks the session and i % perSession the line within it; with perSession 1000, i
// 2503 gives s_2, idx 503, starting at 1,509,000 ms.
void addSegments(AppDatabase& db, qint64 sessions, qint64 perSession) {
  db.execute(kSeries + QStringLiteral("INSERT INTO segments (session_id, idx, speaker_label, start_ms, end_ms, "
                                      "content) SELECT 's_' || (i / ?), i % ?, CASE i % 2 WHEN 0 THEN 'counselor' "
                                      "ELSE 'client' END, (i % ?) * 3000, (i % ?) * 3000 + 2500, ") +
                 kLine + QStringLiteral(" FROM n;"),
             {sessions * perSession, perSession, perSession, perSession, perSession});
}

void fillWorkspace(AppDatabase& db, const QString& wsDir, qint64 megabytes, qint64 summaryKb) {
  // 100 clients, 300 sessions and 300,000 segments in a single transaction.
  db.transaction([&] {
    addClients(db, 100, 4096);
    addSessions(db, wsDir, 300, 100, 1700000000);
    addSegments(db, 300, 1000);
  });
  // Without this, the first size read below might not include the fixed rows.
  db.checkpointTruncate();
  const QString file = QDir(wsDir).filePath(QStringLiteral("local.db"));
  const qint64 target = megabytes * 1024 * 1024;
  // The size is read again after each pass, so the file can end a little past the target; a file
  // already at the target gets no summaries.
  for (qint64 size = QFileInfo(file).size(); size < target; size = QFileInfo(file).size()) {
    // At most about 100 MB per transaction; half of what is left near the
    // end, so the file stops close to the target.
    const qint64 step = std::clamp<qint64>((target - size) / 2, summaryKb * 1024, 100LL * 1024 * 1024);
    // Each row holds hex of summaryKb * 512 random bytes, which is summaryKb KiB of text. With 300
    // MB left and summaryKb 1024, the step is capped at 100 MB, giving 100 rows of 1 MiB each; the
    // lower clamp keeps the row count at least one.
    db.transaction([&] {
      db.execute(kSeries + QStringLiteral("INSERT INTO summaries (session_id, size, content, updated_at) "
                                          "SELECT 's_' || (i % 300), 'long', hex(randomblob(?)), ? FROM n;"),
                 {step / (summaryKb * 1024), summaryKb * 512, qint64(1700000000)});
    });
    // Lets the next size read count this batch.
    db.checkpointTruncate();
  }
}

}  // namespace talvoren::bench
