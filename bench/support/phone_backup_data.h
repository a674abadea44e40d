#pragma once

// The phone's whole backup the merge benchmarks receive: sessions of 1,000
// transcript lines and 20 recording chunks of 320,000 bytes each (about
// 6.4 MB per session in the zip), 50 clients and 3 form profiles.

#include <QString>

namespace talvoren::bench {

// The number of sessions: TALVOREN_MERGE_BENCH_SESSIONS, default 200 (a
// smaller disk scales it down).
int mergeBenchSessions();
// Each session's recording chunks.
constexpr int kMergeBenchChunks = 20;

// Writes the backup of `sessions` sessions to `zipPath`, building it in
// `workDir`, which is removed afterwards.
QString writeMergeBenchBackup(const QString& workDir, const QString& zipPath, int sessions);

}  // namespace talvoren::bench
