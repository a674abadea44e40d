/*
 * Builds a large synthetic phone backup zip for the merge benchmarks through
 * test::PhoneBackupBuilder. Clients, form profiles and sessions of fixed sizes are filled in, the
 * builder writes the zip, and its work folder is then deleted. The session count is read from the
 * environment by mergeBenchSessions.
 */
#include "support/phone_backup_data.h"

#include <QDateTime>

#include <algorithm>
#include <cstdlib>

#include "platform/file_io.h"
#include "support/phone_backup_builder.h"

namespace talvoren::bench {

namespace {
constexpr int kSegments = 1000;
constexpr qint64 kChunkBytes = 320000;
constexpr int kClients = 50;
}  // namespace

int mergeBenchSessions() {
  const char* n = std::getenv("TALVOREN_MERGE_BENCH_SESSIONS");
  // An unset variable gives 200; a value atoi cannot read, or anything below 1, becomes 1 through
  // max.
  return n ? std::max(1, std::atoi(n)) : 200;
}

QString writeMergeBenchBackup(const QString& workDir, const QString& zipPath, int sessions) {
  test::PhoneBackupBuilder b(workDir);
  for (int c = 0; c < kClients; ++c)
    b.clients.push_back(test::phoneClient(QStringLiteral("c%1").arg(c), QStringLiteral("내담자 %1").arg(c)));
  for (int p = 0; p < 3; ++p)
    b.formProfiles.push_back(FormProfile{QStringLiteral("p%1").arg(p), QStringLiteral("양식 %1").arg(p), "[]", p == 0,
                                         QDateTime::fromSecsSinceEpoch(1740000000)});
  for (int s = 0; s < sessions; ++s) {
    // Ids are zero-padded to four digits, so session 7 is "session-0007"; session s goes to client
    // s % 50, so the clients take sessions in turn.
    test::PhoneSession ps = test::phoneSession(QStringLiteral("session-%1").arg(s, 4, 10, QChar(u'0')),
                                               QStringLiteral("c%1").arg(s % kClients), 0);
    // Whatever segments phoneSession put in are dropped, so each session holds exactly kSegments
    // lines.
    ps.segments.clear();
    for (int i = 0; i < kSegments; ++i) {
      Segment g;
      g.idx = i;
      g.speakerLabel = i % 2 ? "B" : "A";
      g.startMs = i * 3000;
      g.endMs = i * 3000 + 2800;
      g.content = QStringLiteral("오늘은 잠을 조금 더 잤어요. I slept a little better today, line %1.").arg(i);
      ps.segments.push_back(g);
    }
    ps.generatedChunks = kMergeBenchChunks;
    ps.generatedChunkBytes = kChunkBytes;
    b.sessions.push_back(std::move(ps));
  }
  const QString zip = b.write(zipPath);
  // The builder's own chunk files are not needed once they are zipped.
  removeTree(workDir);
  return zip;
}

}  // namespace talvoren::bench
