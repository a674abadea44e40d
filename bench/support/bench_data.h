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

// 100 clients, 300 completed sessions of 1,000 transcript lines each, then
// summaries of `summaryKb` KB of text until "local.db" in `wsDir` reaches
// `megabytes`, in transactions of at most about 100 MB.
void fillWorkspace(AppDatabase& db, const QString& wsDir, qint64 megabytes, qint64 summaryKb);

}  // namespace talvoren::bench
