#pragma once

// The workspaces of years of practice that the scale benchmarks share: 400
// clients and sessions of 600 to 1,000 lines of Korean and English text (20
// to 80 characters a line), one summary, a journal of eight values and 60
// recording chunk rows each, as the phone sends them. Clients are "c_0" ..
// "c_399"; session s belongs to client "c_" + s % 400.

#include <QString>
#include <QStringList>

namespace talvoren::bench {

// The passphrase the cached files are encrypted with.
extern const QString kScalePass;

// The indexes that a current open adds to a file of an older release.
extern const QStringList kAddedIndexNames;

// The workspace file of `lines` transcript lines in `folder`, made there
// once (the 6M file takes minutes) and kept as an older release left it,
// without kAddedIndexNames, so that every build starts from the same file.
QString cachedScaleWorkspace(const QString& folder, qint64 lines);

}  // namespace talvoren::bench
