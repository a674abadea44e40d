#pragma once

// Quick, realistic workspace contents for the benchmarks.

#include <QString>

#include "db/database.h"

namespace talvoren::bench {

// Numbers 0 .. n-1 as rows "i" of a CTE named n; bind n as the first argument.
extern const QString kSeries;

// An SQL expression for one transcript line of about 100 to 150 bytes, Korean
// and English mixed, from the row number i.
extern const QString kLine;

// Clients "c_0" .. "c_{n-1}" whose chart sections and genogram hold about
// chartBytes / 8 characters each.
void addClients(AppDatabase& db, qint64 n, qint64 chartBytes);

// Completed sessions "s_0" .. "s_{n-1}" of 50 minutes, spread over `clients`
// clients, two hours apart going back from `newestStart` (Unix seconds),
// their chunk folders under `wsDir`.
void addSessions(AppDatabase& db, const QString& wsDir, qint64 n, qint64 clients, qint64 newestStart);

// `perSession` transcript lines (kLine) for each of sessions "s_0" ..
// "s_{sessions-1}", speakers alternating, three seconds apart.
void addSegments(AppDatabase& db, qint64 sessions, qint64 perSession);

// 100 clients, 300 completed sessions of 1,000 transcript lines each, then
// summaries of `summaryKb` KB of text until "local.db" in `wsDir` reaches
// `megabytes`, in transactions of at most about 100 MB.
void fillWorkspace(AppDatabase& db, const QString& wsDir, qint64 megabytes, qint64 summaryKb);

}  // namespace talvoren::bench
