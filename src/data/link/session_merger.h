#pragma once

// Merging what the phone sends into the open local workspace: a
// single-session bundle (one session chosen on the phone) or the phone's
// whole backup. The phone's database is opened, as a foreign file, from a
// staging folder of its own under "merge_tmp" in the application-support
// folder; its rows are copied into the workspace database and each session's
// encrypted recording chunks, with the phone's recording key "source.key",
// go into the workspace's "recordings" folder. The staging folder is removed
// afterwards, whatever happened.
//
// Every operation blocks: file, zip and database work. Run them on a worker,
// the workspace database's own thread being the natural one (the merge then
// queues behind and ahead of the other database work), never on the
// user-interface thread. Only one merge runs at a time (the caller's busy
// state). The merger takes no snapshot and asks nothing of the user.

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <functional>
#include <optional>
#include <stdexcept>

#include "db/database.h"

namespace talvoren {

// The bundle or backup cannot be merged: `message` is one of the three texts
// for the user (bad format, no session id, session not found), in the
// current language.
class BundleFormatError : public std::runtime_error {
 public:
  explicit BundleFormatError(const QString& message) : std::runtime_error(message.toStdString()), message(message) {}
  QString message;
};

// The numbers of a whole-backup merge: sessions copied and sessions the
// workspace had already (left untouched); of those copied, the ones whose
// client neither the backup nor the workspace holds, copied without one;
// and the sessions whose own rows the workspace refused, left out (the
// others merged all the same).
struct MergeCounts {
  int added = 0;
  int kept = 0;
  int withoutClient = 0;
  int notMerged = 0;
  bool operator==(const MergeCounts&) const = default;
};

// The steps of a whole-backup merge, announced as each one starts.
enum class MergePhase { Extract, ClientsAndProfiles, Sessions, Cleanup };

// The points of a bundle merge between its staged recordings and its
// finished swap, each reached once the step named is done: the recordings
// staged and synced; the marker on the disk; the session folder moved aside;
// the staged folder in its place (the transaction still open); the commit.
enum class BundleStep { Staged, Marked, MovedAside, MovedIn, Committed };

class SessionMerger {
 public:
  using PhaseCallback = std::function<void(MergePhase)>;

  // Merges the single-session bundle at `bundleZip`: the session named by
  // its manifest replaces the workspace's row of that id with all its
  // transcript, summaries, bookmarks, chunk rows and journals, in one
  // transaction; its client is merged. The recordings are written into a
  // fresh folder beside the session's, which takes the session folder's
  // place inside that transaction, once a marker naming the session, its
  // folder and the rows to commit is on the disk. A failed merge leaves the
  // session's rows, files and "source.key" as they were; a merge killed
  // midway is settled by the next opening of the workspace
  // (`finishCutImports`). Answers the session id. Fails with
  // BundleFormatError, before anything is written, when the database, keys
  // or manifest entry is missing or the session id is missing or not one
  // plain path component, and after the staging folder is removed when the
  // session is not in the database; database, zip and file errors as raised.
  static QString mergeBundle(const QString& bundleZip, AppDatabase& workspace, const QString& workspaceDir);

  // Merges the whole backup at `backupZip`: clients upserted, form profiles
  // the workspace lacks added, then every session the workspace lacks copied
  // with its recordings, one transaction per session; sessions present are
  // counted as kept and not touched. A session whose own rows the workspace
  // refuses is left out, its files too, and counted as not merged; the
  // others are merged all the same. `externalKeysJson` are keys that came
  // apart from the zip (the local network's authenticated header): when
  // given, only they are used, and a "keys.json" inside the zip must carry
  // the same "db_passphrase" and "file_key", else BundleFormatError before
  // anything is extracted. Fails with BundleFormatError when there are no
  // keys at all, no "counseling.db", or a session to copy whose id is not one
  // plain path component (sessions copied before it stay); database, zip and
  // file errors as raised, the sessions whose files and rows were in place
  // before it kept. `onPhase` hears each step start.
  static MergeCounts mergeAllFromBackup(const QString& backupZip, AppDatabase& workspace, const QString& workspaceDir,
                                        const std::optional<QByteArray>& externalKeysJson = std::nullopt,
                                        const PhaseCallback& onPhase = {});

  // Removes the staging folders under "merge_tmp" that are 6 hours old or
  // older (by the epoch milliseconds of their name, else by their
  // modification time); files there are left alone. Never fails.
  static void sweepStaleTemp();

  // Settles the bundle swaps a killed or failed merge left marked in the
  // workspace at `workspaceDir`: where `workspace` holds the rows the import
  // was to commit, its folder takes the session folder's place; otherwise
  // the session folder is put back as it was and the import's files go. A
  // marker that cannot be settled now is left for the next time. Never fails.
  static void finishCutImports(AppDatabase& workspace, const QString& workspaceDir);

  // Tests stop a bundle merge at each of its steps (a killed child process).
  static void setBundleStepHookForTesting(std::function<void(BundleStep)> hook);

  // The single steps, public for their tests.

  // What a phone client row writes over the workspace's row of the same id:
  // only the columns to change (never the id).
  static ClientsCompanion _mergedClient(const Client& src, const Client& dst);
  // Whether the phone's `updatedAt` wins: always over none, never with none,
  // otherwise only when strictly later.
  static bool _srcNewer(const std::optional<QDateTime>& src, const std::optional<QDateTime>& dst);
  static std::optional<QDateTime> _later(const std::optional<QDateTime>& src, const std::optional<QDateTime>& dst);
  static QDateTime _earlier(const QDateTime& src, const QDateTime& dst);
  // A chart section: the phone's text when it has one, else the column is
  // left as it is (absent).
  static Value<OptText> _pick(const OptText& src);
  // Inserts the phone client, or updates the workspace's when the phone's is
  // newer.
  static void _upsertClient(AppDatabase& workspace, const Client& phone);
  // Removes a staging folder ("keys.json" first); a failure is logged to
  // "recovery.log" in the workspace folder, never raised.
  static void _cleanupTemp(const QString& stagingDir, const QString& workspaceDir);
  // "merge_tmp" in the application-support folder.
  static QString stagingRoot();
};

}  // namespace talvoren
