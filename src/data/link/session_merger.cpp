#include "data/link/session_merger.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include <QHash>
#include <QSet>

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <filesystem>
#include <memory>
#include <mutex>
#include <span>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "core/clock.h"
#include "core/zip_archive.h"
#include "data/link/phone_bundle.h"
#include "data/workspace/error_log.h"
#include "data/workspace/local_workspace.h"
#include "platform/app_paths.h"
#include "platform/file_io.h"
#include "platform/folder_handle.h"
#include "platform/safe_path.h"
#include "platform/sync_together.h"
#include "texts/app_strings.h"

namespace talvoren {
namespace {

const QString kRecordingsFolder = QStringLiteral("recordings");
const QString kSourceKeyName = QStringLiteral("source.key");
// In the workspace folder: the recordings of a bundle while its rows are
// written, and the folder they replace until the swap is done. Outside
// "recordings", so that no session id can name it and no PC backup takes it.
const QString kIncomingFolder = QStringLiteral("merge_incoming");
constexpr qint64 kStaleAfterSecs = 21600;
// Bound values per INSERT statement, under SQLite's oldest default limit.
constexpr int kMaxBoundValues = 999;

[[noreturn]] void badFormat() { throw BundleFormatError(S::errBundleBadFormat()); }

QString joined(const QString& folder, const QString& name) { return QDir(folder).filePath(name); }

bool existsAsAnything(const QString& path) {
  std::error_code ec;
  return std::filesystem::symlink_status(toFsPath(path), ec).type() != std::filesystem::file_type::not_found && !ec;
}

bool isRegularFile(const QString& path) {
  std::error_code ec;
  return std::filesystem::symlink_status(toFsPath(path), ec).type() == std::filesystem::file_type::regular;
}

// A folder of its own under `root` (0700, `root` made 0700 and refused when
// it is a link or another user's), named by the epoch milliseconds now, or
// the next free number.
QString claimFolderUnder(const QString& root) {
  FolderHandle::openPrivate(root, true);
  qint64 ms = Clock::now().toMSecsSinceEpoch();
  for (int tries = 0; tries < 1000; ++tries, ++ms) {
    const QString path = joined(root, QString::number(ms));
    if (createPrivateFolderIfFree(path)) return path;
  }
  throw FileSystemError(QStringLiteral("No free name for a merge folder"), root);
}

// --- keys ---------------------------------------------------------------

// "keys.json" or "manifest.json"; one far larger than they ever are is no
// phone's.
QByteArray readJsonEntry(const ZipReader& zip, const ZipEntry& entry) {
  try {
    return zip.read(entry, kMaxPhoneJsonBytes);
  } catch (const ZipLimitError&) {
    badFormat();
  }
}

PhoneKeys keysOrBadFormat(const QByteArray& bytes, const QString& name) {
  PhoneKeys keys;
  try {
    keys = decodePhoneKeys(bytes, name);
  } catch (const PhoneJsonError&) {
    badFormat();
  }
  if (keys.dbPassphrase.kind == PhoneKeyMember::Kind::NotText || keys.fileKey.kind == PhoneKeyMember::Kind::NotText)
    badFormat();
  return keys;
}

QString passphraseOf(const PhoneKeys& keys) { return keys.dbPassphrase.isText() ? keys.dbPassphrase.text : QString(); }

// The keys of a whole backup. Keys from outside the zip are the only ones
// authenticated, so they alone are used; a "keys.json" that the zip carries
// beside them must say the same, or the zip is not the one they came with.
PhoneKeys backupKeys(const ZipReader& zip, const PhoneZipEntries& found, const std::optional<QByteArray>& external) {
  if (!external) {
    if (!found.keys) badFormat();
    return keysOrBadFormat(readJsonEntry(zip, *found.keys), kPhoneKeysEntry);
  }
  const PhoneKeys given = keysOrBadFormat(*external, QStringLiteral("keys"));
  if (found.keys) {
    const PhoneKeys own = keysOrBadFormat(readJsonEntry(zip, *found.keys), kPhoneKeysEntry);
    if (passphraseOf(own) != passphraseOf(given) || own.fileKey.nonEmpty() != given.fileKey.nonEmpty()) badFormat();
  }
  return given;
}

// --- the phone database -------------------------------------------------

// The phone database's handle, closed on every way out.
class PhoneDatabase {
 public:
  PhoneDatabase(const QString& path, const QString& passphrase)
      : db_(AppDatabase::openAt(path, passphrase, DatabaseOrigin::Foreign)) {
    requireReadable();
  }
  // The first statement opens the file and checks its schema: a file this
  // program does not read is refused with the user's text.
  void requireReadable() {
    try {
      db_->select(QStringLiteral("SELECT count(*) FROM sqlite_master;"));
    } catch (const ForeignFileError& e) {
      close();
      throw BundleFormatError(foreignFileText(e));
    }
  }
  // The schema has no index on the columns that tie rows to their session,
  // so reading session after session would scan (and decrypt) each table
  // once per session. The staging copy is ours to index.
  void indexBySession() {
    db_->execute(QStringLiteral(
        "CREATE INDEX IF NOT EXISTS merge_segments_session ON segments (session_id);"
        "CREATE INDEX IF NOT EXISTS merge_summaries_session ON summaries (session_id);"
        "CREATE INDEX IF NOT EXISTS merge_bookmarks_session ON bookmarks (session_id);"
        "CREATE INDEX IF NOT EXISTS merge_chunks_session ON recording_chunks (session_id);"
        "CREATE INDEX IF NOT EXISTS merge_entries_session ON journal_entries (session_id);"
        "CREATE INDEX IF NOT EXISTS merge_values_entry ON journal_values (entry_id);"));
  }
  ~PhoneDatabase() { close(); }
  PhoneDatabase(const PhoneDatabase&) = delete;
  PhoneDatabase& operator=(const PhoneDatabase&) = delete;
  AppDatabase& operator*() const { return *db_; }
  AppDatabase* operator->() const { return db_.get(); }
  void close() noexcept {
    try {
      db_->close();
    } catch (...) {
    }
  }

 private:
  std::shared_ptr<AppDatabase> db_;
};

// A staging subfolder under "merge_tmp", cleaned up on every way out.
class Staging {
 public:
  explicit Staging(QString workspaceDir)
      : workspaceDir_(std::move(workspaceDir)), path_(claimFolderUnder(SessionMerger::stagingRoot())) {}
  ~Staging() { cleanUp(); }
  Staging(const Staging&) = delete;
  Staging& operator=(const Staging&) = delete;
  const QString& path() const { return path_; }
  QString file(const QString& name) const { return joined(path_, name); }
  void cleanUp() noexcept {
    if (path_.isEmpty()) return;
    SessionMerger::_cleanupTemp(path_, workspaceDir_);
    path_.clear();
  }

 private:
  QString workspaceDir_;
  QString path_;
};

// What one session brings along from the phone database.
struct SessionRows {
  Session session;
  std::vector<Segment> segments;
  std::vector<Summary> summaries;
  std::vector<Bookmark> bookmarks;
  std::vector<RecordingChunk> chunks;
  std::vector<JournalEntry> entries;
  std::vector<JournalValue> values;
};

SessionRows readSessionRows(AppDatabase& phone, const Session& session) {
  SessionRows r;
  r.session = session;
  const SqlArgs id{toSql(session.id)};
  const QString where = QStringLiteral("session_id = ?");
  const QString order = QStringLiteral("id");
  r.segments = phone.segments().select(where, id, order);
  r.summaries = phone.summaries().select(where, id, order);
  r.bookmarks = phone.bookmarks().select(where, id, order);
  r.chunks = phone.recordingChunks().select(where, id, order);
  r.entries = phone.journalEntries().select(where, id);
  // The values of those entries, a bounded number of ids per statement.
  for (size_t at = 0; at < r.entries.size(); at += kMaxBoundValues) {
    const size_t n = std::min<size_t>(kMaxBoundValues, r.entries.size() - at);
    QStringList marks;
    SqlArgs ids;
    for (size_t i = at; i < at + n; ++i) {
      marks << QStringLiteral("?");
      ids.push_back(toSql(r.entries[i].id));
    }
    auto values = phone.journalValues().select(QStringLiteral("entry_id IN (") + marks.join(u',') + u')', ids, order);
    r.values.insert(r.values.end(), values.begin(), values.end());
  }
  return r;
}

// --- writing rows -------------------------------------------------------

// Inserts `rows` (each given a new generated key where the table has one),
// many rows per statement, every value bound.
template <class Row>
void insertAll(AppDatabase& db, const std::vector<Row>& rows) {
  if (rows.empty()) return;
  const TableDef& t = Row::table();
  QStringList columns;
  for (const ColumnDef& c : t.columns)
    if (c.constraint != ColumnConstraint::AutoIncrementKey) columns << u'"' + c.name + u'"';
  const QString rowMarks = u'(' + QStringList(columns.size(), QStringLiteral("?")).join(u',') + u')';
  const size_t perStatement = std::max<size_t>(1, kMaxBoundValues / static_cast<size_t>(columns.size()));
  const QString head = QStringLiteral("INSERT INTO \"") + t.name + QStringLiteral("\" (") + columns.join(u',') +
                       QStringLiteral(") VALUES ");
  for (size_t at = 0; at < rows.size(); at += perStatement) {
    const size_t n = std::min(perStatement, rows.size() - at);
    SqlArgs args;
    args.reserve(n * static_cast<size_t>(columns.size()));
    for (size_t i = at; i < at + n; ++i)
      for (auto& [name, value] : rowValues(rows[i], true)) args.push_back(std::move(value));
    db.execute(head + QStringList(static_cast<int>(n), rowMarks).join(u',') + u';', args);
  }
}

template <class Row>
std::vector<Row> ofSession(std::vector<Row> rows, const QString& sessionId) {
  for (Row& r : rows) r.sessionId = sessionId;
  return rows;
}

// The transcript, summaries, bookmarks, chunk rows and journals of a session
// whose row is in place; journal entries keep their ids, every other row gets
// a new one.
void insertSessionChildren(AppDatabase& ws, const SessionRows& r, bool replace) {
  const QString id = r.session.id;
  const SqlArgs idArg{toSql(id)};
  const QString where = QStringLiteral("session_id = ?");
  if (replace) ws.segments().deleteWhere(where, idArg);
  insertAll(ws, ofSession(r.segments, id));
  if (replace) ws.summaries().deleteWhere(where, idArg);
  insertAll(ws, ofSession(r.summaries, id));
  if (replace) ws.bookmarks().deleteWhere(where, idArg);
  insertAll(ws, ofSession(r.bookmarks, id));
  if (replace) ws.recordingChunks().deleteWhere(where, idArg);
  insertAll(ws, ofSession(r.chunks, id));
  if (replace) {
    const std::vector<JournalEntry> old = ws.journalEntries().select(where, idArg);
    if (!old.empty()) {
      ws.execute(QStringLiteral("DELETE FROM journal_values WHERE entry_id IN (SELECT id FROM journal_entries "
                                "WHERE session_id = ?);"),
                 idArg);
      ws.journalEntries().deleteWhere(where, idArg);
    }
  }
  insertAll(ws, ofSession(r.entries, id));
  insertAll(ws, r.values);
}

// The ids of the workspace's sessions or clients, read once per merge.
QSet<QString> idsOf(AppDatabase& ws, const QString& table) {
  QSet<QString> ids;
  for (const SqlRow& row : ws.select(QStringLiteral("SELECT id FROM ") + table + u';'))
    ids.insert(row.text(QStringLiteral("id")));
  return ids;
}

// --- recording files ----------------------------------------------------

// Makes what was written into `folder` survive a power cut before the rows
// that point at it are committed.
void syncFolderFiles(const QString& folder) {
  QStringList files;
  for (const QFileInfo& fi : QDir(folder).entryInfoList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoSymLinks))
    files << fi.absoluteFilePath();
  syncTogether(files, {folder});
}

// A bundle's incoming folder takes its session folder's place inside the
// transaction that writes the session's rows, so that no failure after the
// commit can part the rows from their files. Beside the incoming folder,
// before anything moves: the marker, naming the session, its folder and a
// digest of the rows the commit will hold. Whoever finds a marker (the merge
// itself after a failure, the next opening of the workspace after a kill)
// settles it by the rows the database holds: the import's rows keep the
// import's folder, any other rows get the folder they had.
const QString kSwapMarkerSuffix = QStringLiteral(".swap");
// The session folder while the incoming one stands in its place.
const QString kAsideSuffix = QStringLiteral(".replaced");
// The session folder once it is no longer wanted, until it is removed: out
// of the way of a settling that finds the marker still there.
const QString kDroppedSuffix = QStringLiteral(".dropped");

// Markers are settled one at a time in this process: an opening of the
// workspace never settles a merge's marker while that merge still runs.
std::mutex& swapMutex() {
  static std::mutex m;
  return m;
}

// The marker that names a folder of "merge_incoming": the incoming folder
// itself, or the session folder standing aside or dropped beside it.
QString markerOf(const QString& folder) {
  QString base = folder;
  for (const QString& suffix : {kAsideSuffix, kDroppedSuffix})
    if (base.endsWith(suffix)) base.chop(suffix.size());
  return base + kSwapMarkerSuffix;
}

bool isRealFolder(const QString& path) {
  const QFileInfo info(path);
  return info.isDir() && !info.isSymLink();
}

// The session row and its chunk rows, without the chunks' generated ids: what
// the session's recordings folder must answer to. The PC changes neither but
// by an import or by deleting the session.
QByteArray sessionRowsDigest(AppDatabase& ws, const QString& sessionId) {
  QCryptographicHash hash(QCryptographicHash::Sha256);
  const auto add = [&](std::span<const QByteArrayView> columns) {
    for (const QByteArrayView& c : columns) {
      if (c.isNull()) {
        hash.addData(QByteArrayView("n;"));
        continue;
      }
      hash.addData(QByteArray::number(c.size()) + ':');
      hash.addData(c);
      hash.addData(QByteArrayView(";"));
    }
    hash.addData(QByteArrayView("\n"));
  };
  const SqlArgs id{toSql(sessionId)};
  ws.selectEachText(QStringLiteral("SELECT id, client_id, name, status, started_at, ended_at, duration_ms, sample_rate, "
                                   "num_channels, chunk_dir_path FROM sessions WHERE id = ?;"),
                    id, add);
  hash.addData(QByteArrayView("chunks\n"));
  ws.selectEachText(QStringLiteral("SELECT seq, file_name, byte_length, created_at FROM recording_chunks WHERE "
                                   "session_id = ? ORDER BY seq, file_name, byte_length, created_at;"),
                    id, add);
  return hash.result().toHex();
}

struct SwapMarker {
  QString path;
  QString incoming;
  QString sessionId;
  // None for a marker an earlier version wrote, only after its commit.
  std::optional<QByteArray> rowsDigest;
  bool hadFolder = true;
};

QByteArray markerBytes(const QString& sessionId, const QByteArray& rowsDigest, bool hadFolder) {
  QJsonObject o;
  o.insert(QStringLiteral("session"), sessionId);
  o.insert(QStringLiteral("target"), kRecordingsFolder + u'/' + sessionId);
  o.insert(QStringLiteral("rows"), QString::fromLatin1(rowsDigest));
  o.insert(QStringLiteral("hadFolder"), hadFolder);
  return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

// None when the marker says nothing this version can act on safely.
std::optional<SwapMarker> readMarker(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
  const QByteArray bytes = file.read(64 * 1024);
  SwapMarker m;
  m.path = path;
  m.incoming = path.chopped(kSwapMarkerSuffix.size());
  const QJsonDocument doc = QJsonDocument::fromJson(bytes);
  if (doc.isObject()) {
    const QJsonObject o = doc.object();
    m.sessionId = o.value(QStringLiteral("session")).toString();
    const QString digest = o.value(QStringLiteral("rows")).toString();
    if (digest.isEmpty() || o.value(QStringLiteral("target")).toString() != kRecordingsFolder + u'/' + m.sessionId)
      return std::nullopt;
    m.rowsDigest = digest.toLatin1();
    m.hadFolder = o.value(QStringLiteral("hadFolder")).toBool(true);
  } else {
    m.sessionId = QString::fromUtf8(bytes).trimmed();
  }
  if (!isPlainComponent(m.sessionId)) return std::nullopt;
  return m;
}

// Brings a marked swap to the side of the rows `ws` holds, the marker going
// last; raises when a step fails, leaving the marker for the next time.
void settleSwap(AppDatabase& ws, const SwapMarker& m, const QString& recordingsDir) {
  const QString target = joined(recordingsDir, m.sessionId);
  const QString aside = m.incoming + kAsideSuffix;
  const QString dropped = m.incoming + kDroppedSuffix;
  const bool committed = !m.rowsDigest || sessionRowsDigest(ws, m.sessionId) == *m.rowsDigest;
  if (committed) {
    if (isRealFolder(m.incoming)) {
      makePrivateDirs(recordingsDir);
      if (existsAsAnything(target)) {
        // A folder in place and one aside is no state a swap leaves: both
        // are kept for the next time rather than one guessed away.
        if (existsAsAnything(aside)) throw FileSystemError(QStringLiteral("Both session folders are there"), target);
        renameOver(target, aside, true);
      }
      renameOver(m.incoming, target, true);
    }
    if (existsAsAnything(aside)) renameOver(aside, dropped, true);
    removeQuietly(m.path);
    removeTree(dropped);  // a folder that will not go is taken by a later sweep
    return;
  }
  // The rows are not the import's: the session folder as it was. Only while
  // the folder it had stands aside is the one in its place the import's.
  if (existsAsAnything(aside)) {
    if (!existsAsAnything(m.incoming) && existsAsAnything(target)) renameOver(target, m.incoming, true);
    if (existsAsAnything(target)) throw FileSystemError(QStringLiteral("The session folder is taken"), target);
    renameOver(aside, target, true);
  }
  if (!m.hadFolder) removeQuietly(target);  // made empty for the swap: goes only while it is empty
  removeQuietly(m.path);
  removeTree(m.incoming);
}

void settleCutSwapsLocked(AppDatabase& ws, const QString& incomingRoot, const QString& recordingsDir) {
  if (!isRealFolder(incomingRoot)) return;
  const QDir root(incomingRoot);
  // What a marker's atomic write left half done.
  for (const QFileInfo& fi :
       root.entryInfoList({QStringLiteral("*") + kSwapMarkerSuffix + QStringLiteral(".tmp")}, QDir::Files))
    removeQuietly(fi.absoluteFilePath());
  for (const QFileInfo& fi : root.entryInfoList({QStringLiteral("*") + kSwapMarkerSuffix}, QDir::Files | QDir::NoSymLinks)) {
    try {
      if (const std::optional<SwapMarker> m = readMarker(fi.absoluteFilePath())) settleSwap(ws, *m, recordingsDir);
    } catch (...) {
      // Left as it is for the next time.
    }
  }
  // With the lock held no merge of this run is under way: a folder that no
  // marker names is what a merge killed before its marker left, which no
  // row names.
  for (const QFileInfo& fi : root.entryInfoList(QDir::Dirs | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)) {
    if (fi.isSymLink()) continue;
    if (!existsAsAnything(markerOf(fi.absoluteFilePath()))) removeTree(fi.absoluteFilePath());
  }
}

// A bundle's recordings while its rows are written: a fresh folder in the
// workspace's "merge_incoming". Until its marker is written nothing else
// knows of it, and it goes with the merge that failed.
class IncomingRecordings {
 public:
  IncomingRecordings(const QString& workspaceDir, const QString& sessionId)
      : path_(claimFolderUnder(joined(workspaceDir, kIncomingFolder))),
        sessionId_(sessionId),
        recordingsDir_(joined(workspaceDir, kRecordingsFolder)),
        target_(joined(recordingsDir_, sessionId)) {}
  ~IncomingRecordings() {
    if (!marked_) removeTree(path_);
  }
  IncomingRecordings(const IncomingRecordings&) = delete;
  IncomingRecordings& operator=(const IncomingRecordings&) = delete;
  const QString& path() const { return path_; }
  const QString& target() const { return target_; }

  // The files of the session folder the bundle does not bring (chunks the
  // phone no longer holds, the earlier "source.key") come along: a bundle
  // adds and replaces recordings, it never takes one away. Linked where the
  // disk allows, else copied.
  void keepEarlierFiles() {
    if (!isRealFolder(target_)) return;
    for (const QFileInfo& fi : QDir(target_).entryInfoList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoSymLinks)) {
      const QString to = joined(path_, fi.fileName());
      if (existsAsAnything(to)) continue;
      std::error_code ec;
      std::filesystem::create_hard_link(toFsPath(fi.absoluteFilePath()), toFsPath(to), ec);
      if (ec) copyFileBytes(fi.absoluteFilePath(), to);
    }
  }

  // Inside the transaction, the session's rows written: the marker reaches
  // the disk, then the folder takes the session folder's place. A failure
  // raises, for the transaction to roll back and `settle` to follow.
  void moveIn(AppDatabase& ws) {
    const QString marker = markerPath();
    const bool hadFolder = existsAsAnything(target_);
    try {
      writeFileAtomic(marker, markerBytes(sessionId_, sessionRowsDigest(ws, sessionId_), hadFolder));
    } catch (...) {
      removeQuietly(marker);
      throw;
    }
    marked_ = true;
    stepHook(BundleStep::Marked);
    // A session without a folder gets an empty one to stand aside, so that
    // a settling always tells the import's folder by the one standing aside.
    makePrivateDirs(target_);
    renameOver(target_, path_ + kAsideSuffix, true);
    stepHook(BundleStep::MovedAside);
    renameOver(path_, target_, true);
    stepHook(BundleStep::MovedIn);
  }

  // After the commit: the replaced folder and the marker go. Whatever fails
  // here is settled later the same way, by the committed rows.
  void finish(AppDatabase& ws) noexcept { settle(ws); }

  // After the transaction failed: the folders follow the rows the database
  // holds. Should they not be readable, everything is left for the next
  // opening of the workspace.
  void settle(AppDatabase& ws) noexcept {
    if (!marked_) return;
    try {
      if (const std::optional<SwapMarker> m = readMarker(markerPath())) settleSwap(ws, *m, recordingsDir_);
    } catch (...) {
    }
  }

  using StepHook = std::function<void(BundleStep)>;
  static StepHook& hook() {
    static StepHook h;
    return h;
  }
  static void stepHook(BundleStep step) {
    if (hook()) hook()(step);
  }

 private:
  QString markerPath() const { return path_ + kSwapMarkerSuffix; }

  QString path_;
  QString sessionId_;
  QString recordingsDir_;
  QString target_;
  bool marked_ = false;
};

// Absent sessions of a whole backup, copied a batch at a time: the
// recordings of every session of the batch are moved into the workspace and
// reach the disk together, then each session's rows are committed in a
// transaction of its own. No row is committed before its files are on disk.
class SessionBatch {
 public:
  SessionBatch(const Staging& staging, const std::optional<QString>& fileKey, const QString& workspaceDir)
      : staging_(staging), fileKey_(fileKey), workspaceDir_(workspaceDir) {}


  // Moves the session's recordings from the staging folder into its own
  // folder in the workspace and writes "source.key" there, none of it
  // synced yet. Should a file fail, what was moved of this session goes
  // back and the error is raised; the sessions before it stay in the batch.
  void add(const Session& session) {
    Moved m;
    m.session = session;
    const QString source = joined(staging_.file(kRecordingsFolder), session.id);
    m.target = joined(joined(workspaceDir_, kRecordingsFolder), session.id);
    sessions_.push_back(std::move(m));
    Moved& moved = sessions_.back();
    if (!QFileInfo(source).isDir() || QFileInfo(source).isSymLink()) return;
    try {
      moved.madeFolder = !existsAsAnything(moved.target);
      makePrivateDirs(moved.target);
      moved.hasFolder = true;
      // Plain files only; sub-folders are not descended into.
      for (const QFileInfo& fi :
           QDir(source).entryInfoList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoSymLinks)) {
        const QString to = joined(moved.target, fi.fileName());
        moved.files.push_back(File{fi.absoluteFilePath(), to, moveOrCopy(fi.absoluteFilePath(), to)});
      }
      if (fileKey_) {
        moved.keyFile = joined(moved.target, kSourceKeyName);
        writeFileBytes(moved.keyFile, fileKey_->toUtf8());
      }
    } catch (...) {
      putBackFrom(sessions_.size() - 1);
      throw;
    }
  }

  // Makes the batch's files and folders reach the disk. Raises what could
  // not be synced; the batch is then to be abandoned.
  void sync() const {
    QStringList files;
    QStringList folders;
    for (const Moved& m : sessions_) {
      if (!m.hasFolder) continue;
      for (const File& f : m.files)
        if (f.to != m.keyFile) files << f.to;
      if (!m.keyFile.isEmpty()) files << m.keyFile;
      folders << m.target;
    }
    syncBatchTogether(files, folders);
  }

  // Once `sync` has returned: commits session by session, adding to
  // `counts`. A session naming a client that neither the phone's backup nor
  // the workspace holds is merged without one: the schema allows a session
  // without a client, and the session is worth more than the broken link.
  // A session whose own rows the workspace refuses (a row id another
  // session's row already holds, a value of the wrong kind) is rolled back,
  // its files go back to the staging folder, and the rest carry on: the
  // phone still holds it, and it is counted as not merged. Any other failure
  // of a commit stops the merge: the sessions after it go back to the
  // staging folder, as if they had never been reached.
  void commit(AppDatabase& phone, AppDatabase& ws, const QSet<QString>& clientIds, MergeCounts& counts) {
    size_t done = 0;
    try {
      for (; done < sessions_.size(); ++done) {
        const Moved& m = sessions_[done];
        Session row = m.session.copyWith(m.target);
        const bool orphan = row.clientId && !clientIds.contains(*row.clientId);
        if (orphan) row.clientId.reset();
        try {
          const SessionRows rows = readSessionRows(phone, m.session);
          ws.transaction([&] {
            ws.insertValues(Session::table(), rowValues(row, true), false);
            insertSessionChildren(ws, rows, false);
          });
        } catch (const std::exception& e) {
          if (!refusesOnlyThisSession(e)) throw;
          putBack(m);
          ++counts.notMerged;
          appendRecoveryLog(workspaceDir_, QStringLiteral("⚠️ 휴대폰 백업의 세션 1건을 병합하지 못함(나머지는 계속): ") +
                                               m.session.id + QStringLiteral(" — ") + QString::fromUtf8(e.what()));
          continue;
        }
        ++counts.added;
        if (orphan) ++counts.withoutClient;
      }
    } catch (...) {
      // The failed session's files stay where its rows would have named
      // them; those before it are committed.
      putBackFrom(done + 1);
      sessions_.clear();
      throw;
    }
    sessions_.clear();
  }

  // A batch given up before its commit: every session goes back.
  void abandon() noexcept { putBackFrom(0); }

 private:
  struct File {
    QString from;
    QString to;
    bool renamed = false;  // else copied, the staging file left where it was
  };
  struct Moved {
    Session session;
    QString target;
    std::vector<File> files;
    QString keyFile;  // written there: empty without a file key
    bool hasFolder = false;
    bool madeFolder = false;
  };

  // Puts `from` (a staging file) at `to`: renamed when both are on one disk,
  // else copied; `to` is replaced. Answers whether it was renamed.
  static bool moveOrCopy(const QString& from, const QString& to) {
    std::error_code ec;
    std::filesystem::rename(toFsPath(from), toFsPath(to), ec);
    if (!ec) return true;
    copyFileBytes(from, to);
    return false;
  }

  // What the workspace refused of one session's rows alone: a constraint
  // the session's own rows break, a value the schema does not take. A full
  // disk, a read error or a stop would refuse the next session as well.
  static bool refusesOnlyThisSession(const std::exception& e) {
    constexpr int kConstraint = 19;  // SQLITE_CONSTRAINT
    constexpr int kMismatch = 20;    // SQLITE_MISMATCH
    if (dynamic_cast<const InvalidDataError*>(&e)) return true;
    const auto* sql = dynamic_cast<const SqlError*>(&e);
    return sql && (sql->code() == kConstraint || sql->code() == kMismatch);
  }

  static void putBack(const Moved& m) noexcept {
    for (const File& f : m.files) {
      std::error_code ec;
      if (f.renamed)
        std::filesystem::rename(toFsPath(f.to), toFsPath(f.from), ec);
      else
        removeQuietly(f.to);
    }
    if (!m.keyFile.isEmpty()) removeQuietly(m.keyFile);
    if (m.madeFolder) removeQuietly(m.target);  // only while it is empty
  }

  void putBackFrom(size_t first) noexcept {
    for (size_t i = first; i < sessions_.size(); ++i) putBack(sessions_[i]);
    sessions_.resize(std::min(first, sessions_.size()));
  }

  const Staging& staging_;
  const std::optional<QString>& fileKey_;
  const QString& workspaceDir_;
  std::vector<Moved> sessions_;
};

// The sessions of a whole backup to add, in batches, and the entries that
// make each one's staging folder: the entries whose place under the staging
// folder is inside that session's folder (plain files directly in it, or the
// folder itself), in archive order.
struct BatchPlan {
  // Enough recordings for the disk to write them as one stream, few enough
  // that a batch's files are not held back long from the disk and that the
  // last batch, whose rows wait for its files, is short.
  static constexpr qint64 kMaxBytes = qint64(64) << 20;
  static constexpr size_t kMaxSessions = 16;

  struct Batch {
    std::vector<size_t> sessions;  // indexes into the backup's sessions
  };
  std::vector<Batch> batches;
  // Per session index: the archive indexes of its entries.
  QHash<size_t, QSet<qint64>> entries;
};

#ifdef Q_OS_WIN
// Names differing only in case are one folder there.
QString folderKey(const QString& path) { return QDir::cleanPath(path).toCaseFolded(); }
#else
QString folderKey(const QString& path) { return QDir::cleanPath(path); }
#endif

// The key of the staging folder that session `id`'s recordings unpack into.
QString sessionFolderKey(const Staging& staging, const QString& id) {
  return folderKey(joined(staging.file(kRecordingsFolder), id));
}

// Which entries of the archive make which folder of the staging area: per
// folder, the entries whose place under the staging folder is inside it
// (plain files directly in it, or the folder itself), in archive order.
struct StagingFolders {
  struct Folder {
    QString path;
    QSet<qint64> entries;
    qint64 bytes = 0;  // of its files
  };
  QHash<QString, Folder> byKey;  // by folderKey()
  QStringList order;  // keys in the archive order of their first entry
};

StagingFolders stagingFolders(const std::vector<ZipEntry>& entries, const Staging& staging) {
  StagingFolders folders;
  for (const ZipEntry& e : entries) {
    if (e.isSymlink) continue;
    const std::optional<QString> target = safeJoin(staging.path(), e.name);
    if (!target) continue;
    const QString folder = e.isDirectory ? *target : QFileInfo(*target).absolutePath();
    const QString key = folderKey(folder);
    auto it = folders.byKey.find(key);
    if (it == folders.byKey.end()) {
      it = folders.byKey.insert(key, StagingFolders::Folder{folder, {}, 0});
      folders.order << key;
    }
    it->entries.insert(e.index);
    if (!e.isDirectory) it->bytes += e.size;
  }
  return folders;
}

// `toAdd` are the indexes of the sessions to add, in order, each with a
// plain id.
BatchPlan planBatches(const StagingFolders& folders, const Staging& staging, const std::vector<Session>& sessions,
                      const std::vector<size_t>& toAdd) {
  BatchPlan plan;
  QHash<QString, size_t> byFolder;
  for (size_t i : toAdd) byFolder.insert(sessionFolderKey(staging, sessions[i].id), i);
  QHash<size_t, qint64> bytes;
  for (auto owner = byFolder.cbegin(); owner != byFolder.cend(); ++owner) {
    const auto folder = folders.byKey.constFind(owner.key());
    if (folder == folders.byKey.cend()) continue;
    plan.entries.insert(owner.value(), folder->entries);
    bytes.insert(owner.value(), folder->bytes);
  }
  qint64 batchBytes = 0;
  for (size_t i : toAdd) {
    if (plan.batches.empty() || batchBytes >= BatchPlan::kMaxBytes ||
        plan.batches.back().sessions.size() >= BatchPlan::kMaxSessions) {
      plan.batches.emplace_back();
      batchBytes = 0;
    }
    plan.batches.back().sessions.push_back(i);
    batchBytes += bytes.value(i);
  }
  return plan;
}

// The recordings unpacked while the phone database is still being unpacked
// and opened (its key derivation alone keeps the disk idle for a good part
// of a second): on a thread of its own, the session folders the archive
// holds under "recordings/" for ids the workspace does not have, in archive
// order, up to a bound. Once the sessions to add are known, the pipeline
// takes the folders unpacked whole as done. Only the staging folder is
// written: a folder of a session that is not added goes with it, and one
// whose unpacking failed or was cut short is unpacked again by the pipeline,
// where a failure counts in its turn.
class RecordingPrefetch {
 public:
  // About as much as the disk writes while the phone database opens.
  static constexpr qint64 kMaxBytes = qint64(256) << 20;

  RecordingPrefetch(const ZipReader& zip, const Staging& staging, QSet<QString> workspaceIds)
      : zip_(zip), staging_(staging), workspaceIds_(std::move(workspaceIds)) {
    thread_ = std::thread([this] { run(); });
  }
  ~RecordingPrefetch() { stop(); }
  RecordingPrefetch(const RecordingPrefetch&) = delete;
  RecordingPrefetch& operator=(const RecordingPrefetch&) = delete;

  // The staging area's folders (worked out on the thread first); raises
  // what stopped that.
  const StagingFolders& folders() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return foldersReady_; });
    if (foldersFailure_) std::rethrow_exception(foldersFailure_);
    return folders_;
  }

  // Stops after the entry under way. Answers the keys of the folders
  // unpacked whole.
  const QSet<QString>& stop() noexcept {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    if (thread_.joinable()) thread_.join();
    return whole_;
  }

  // Once stopped: the archive's second reader, null when none could be
  // opened.
  std::unique_ptr<ZipReader> takeReader() { return std::move(reader_); }

 private:
  bool stopped() {
    std::lock_guard lock(mutex_);
    return stop_;
  }

  void run() {
    // The entry list is read only; the calling thread meanwhile unpacks the
    // database through its own reader.
    StagingFolders folders;
    std::exception_ptr failure;
    try {
      folders = stagingFolders(zip_.entries(), staging_);
    } catch (...) {
      failure = std::current_exception();
    }
    {
      std::lock_guard lock(mutex_);
      folders_ = std::move(folders);
      foldersFailure_ = failure;
      foldersReady_ = true;
    }
    changed_.notify_all();
    if (failure) return;
    try {
      reader_ = zip_.reopen();
    } catch (...) {
      return;  // the pipeline opens its own, and says what is wrong
    }
    const QString recordings = folderKey(staging_.file(kRecordingsFolder));
    qint64 budget = kMaxBytes;
    for (const QString& key : folders_.order) {
      const StagingFolders::Folder& folder = folders_.byKey.find(key).value();
      const QFileInfo info(folder.path);
      if (folderKey(info.absolutePath()) != recordings) continue;
      const QString id = info.fileName();
      if (!isPlainComponent(id) || workspaceIds_.contains(id)) continue;
      if (folder.bytes > budget) break;
      budget -= folder.bytes;
      bool cut = false;
      try {
        const ZipExtractResult result = reader_->extractAll(staging_.path(), [&](const ZipEntry& e) {
          if (!folder.entries.contains(e.index)) return false;
          if (!cut && stopped()) cut = true;
          return !cut;
        });
        for (const QString& file : result.written) startWriteBack(file);
      } catch (...) {
        cut = true;
      }
      if (cut) {
        if (stopped()) return;
        continue;
      }
      whole_.insert(key);
    }
  }

  const ZipReader& zip_;
  const Staging& staging_;
  const QSet<QString> workspaceIds_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool stop_ = false;
  bool foldersReady_ = false;
  std::exception_ptr foldersFailure_;
  StagingFolders folders_;  // written before foldersReady_, read only after
  QSet<QString> whole_;  // read only once the thread has ended
  std::unique_ptr<ZipReader> reader_;
  std::thread thread_;
};

// The recordings of a plan's batches, made ready for their rows on threads
// of their own while the rows of the batch before go in: two unpack the
// sessions into the staging folder, a few batches ahead, each file sent on
// to the disk as soon as it is written; another moves a batch unpacked into
// the workspace and waits for it to reach the disk. The zip is used by one
// unpacking thread alone until the pipeline stops.
class RecordingPipeline {
 public:
  // The sessions in `unpackedAlready` are in the staging folder already;
  // `second` is a second reader of the archive, if one is at hand.
  RecordingPipeline(const ZipReader& zip, const Staging& staging, const BatchPlan& plan,
                    const std::vector<Session>& sessions, const std::optional<QString>& fileKey,
                    const QString& workspaceDir, const QSet<size_t>& unpackedAlready,
                    std::unique_ptr<ZipReader> second)
      : zip_(zip), staging_(staging), plan_(plan), sessions_(sessions), second_(std::move(second)) {
    left_.resize(plan.batches.size());
    for (size_t b = 0; b < plan.batches.size(); ++b) {
      batches_.push_back(std::make_unique<SessionBatch>(staging, fileKey, workspaceDir));
      for (size_t session : plan.batches[b].sessions) {
        if (!plan.entries.contains(session) || unpackedAlready.contains(session)) continue;
        tasks_.emplace_back(b, session);
        ++left_[b];
      }
    }
    advanceUnpacked();
    // A second reader of the archive, for a second unpacking thread.
    if (tasks_.size() > 1 && !second_) second_ = zip.reopen();
    unpacking_.emplace_back([this] { unpack(zip_); });
    if (second_ && tasks_.size() > 1) unpacking_.emplace_back([this] { unpack(*second_); });
    moving_ = std::thread([this] { moveAndSync(); });
  }
  // Stops the threads; what they moved and was not committed goes back.
  ~RecordingPipeline() {
    stop();
    for (auto& batch : batches_) batch->abandon();
  }
  RecordingPipeline(const RecordingPipeline&) = delete;
  RecordingPipeline& operator=(const RecordingPipeline&) = delete;

  // Returns once every file of the first batch is in the staging folder,
  // none of it moved yet.
  void waitUnpacked() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return unpacked_ > 0 || failedAt_ == 0; });
  }

  // From here on the first batches may be moved into the workspace.
  void release() {
    std::lock_guard lock(mutex_);
    asked_ = std::max<size_t>(asked_, 1);
    changed_.notify_all();
  }

  // Batch `b` with its files in the workspace and on the disk, ready for its
  // rows (all its sessions, or those before one whose files could not be
  // moved); raises what stopped it or a batch before it. Asking for `b`
  // lets the next batch be moved meanwhile.
  SessionBatch& waitFor(size_t b) {
    std::unique_lock lock(mutex_);
    asked_ = std::max(asked_, b + 1);
    changed_.notify_all();
    changed_.wait(lock, [&] { return synced_ > b || failedAt_ <= b; });
    if (synced_ <= b) std::rethrow_exception(failure_);
    return *batches_[b];
  }

  // After the last batch: raises what cut a batch short.
  void finish() {
    std::lock_guard lock(mutex_);
    if (failure_) std::rethrow_exception(failure_);
  }

 private:
  // Batches unpacked beyond the one asked for: the disk has the next ones
  // to write while that one's rows go in.
  static constexpr size_t kAhead = 4;
  static constexpr size_t kNone = static_cast<size_t>(-1);

  // Takes the next session to unpack, in plan order, until none is left,
  // the pipeline stops or a batch fails before the session's own.
  void unpack(const ZipReader& zip) {
    while (true) {
      size_t b = 0;
      size_t session = 0;
      {
        std::unique_lock lock(mutex_);
        while (true) {
          if (stop_ || nextTask_ >= tasks_.size()) return;
          b = tasks_[nextTask_].first;
          if (failedAt_ <= b) return;
          if (b <= asked_ + kAhead) break;
          changed_.wait(lock);
        }
        session = tasks_[nextTask_++].second;
      }
      try {
        const QSet<qint64>& entries = plan_.entries.find(session).value();
        const ZipExtractResult result =
            zip.extractAll(staging_.path(), [&](const ZipEntry& e) { return entries.contains(e.index); });
        for (const QString& file : result.written) startWriteBack(file);
      } catch (...) {
        fail(b);
        return;
      }
      std::lock_guard lock(mutex_);
      --left_[b];
      advanceUnpacked();
    }
  }

  // Batches count as unpacked in order, once none of their sessions is
  // left to unpack.
  void advanceUnpacked() {
    while (unpacked_ < left_.size() && left_[unpacked_] == 0) ++unpacked_;
    changed_.notify_all();
  }

  // A batch is moved once the one before it is asked for (the first two
  // once released), so that the files stay in the staging folder until the
  // rows can follow them soon.
  void moveAndSync() {
    for (size_t b = 0; b < plan_.batches.size(); ++b) {
      if (!waitUntil([&] { return (asked_ > 0 && b <= asked_ && unpacked_ > b) || failedAt_ <= b; })) return;
      {
        std::lock_guard lock(mutex_);
        if (failedAt_ <= b) return;
      }
      SessionBatch& batch = *batches_[b];
      std::exception_ptr cut;
      try {
        for (size_t session : plan_.batches[b].sessions) {
          try {
            batch.add(sessions_[session]);
          } catch (...) {
            // The sessions before it are copied all the same.
            cut = std::current_exception();
            break;
          }
        }
        batch.sync();
      } catch (...) {
        fail(b);
        return;
      }
      std::lock_guard lock(mutex_);
      synced_ = b + 1;
      if (cut) {
        failedAt_ = b + 1;
        failure_ = cut;
      }
      changed_.notify_all();
      if (cut) return;
    }
  }

  // Waits for `ready` (the lock held); false once the pipeline is stopped.
  template <class Ready>
  bool waitUntil(Ready ready) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return stop_ || ready(); });
    return !stop_;
  }

  void fail(size_t b) {
    std::lock_guard lock(mutex_);
    if (b < failedAt_) {
      failedAt_ = b;
      failure_ = std::current_exception();
    }
    changed_.notify_all();
  }

  void stop() noexcept {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    changed_.notify_all();
    for (std::thread& t : unpacking_) t.join();
    if (moving_.joinable()) moving_.join();
  }

  const ZipReader& zip_;
  const Staging& staging_;
  const BatchPlan& plan_;
  const std::vector<Session>& sessions_;
  std::unique_ptr<ZipReader> second_;
  std::vector<std::unique_ptr<SessionBatch>> batches_;
  std::vector<std::pair<size_t, size_t>> tasks_;  // (batch, session) with entries, in plan order
  std::vector<size_t> left_;  // per batch: its sessions not unpacked yet
  size_t nextTask_ = 0;
  std::mutex mutex_;
  std::condition_variable changed_;
  size_t asked_ = 0;  // batches asked for: the last one asked is b = asked_ - 1
  size_t unpacked_ = 0;
  size_t synced_ = 0;
  size_t failedAt_ = kNone;  // the first batch that is not ready
  bool stop_ = false;
  std::exception_ptr failure_;
  std::vector<std::thread> unpacking_;
  std::thread moving_;
};

// Every folder directly in `root` whose time (the epoch milliseconds of its
// name, else its modification time) is at or before `cutoff`.
void removeFoldersOlderThan(const QString& root, const QDateTime& cutoff) {
  const QFileInfo rootInfo(root);
  if (!rootInfo.isDir() || rootInfo.isSymLink()) return;
  static const QRegularExpression digits(QStringLiteral("^[0-9]+$"));
  for (const QFileInfo& fi : QDir(root).entryInfoList(QDir::Dirs | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)) {
    if (fi.isSymLink()) continue;
    // A swap not finished yet holds committed recordings, however old.
    if (existsAsAnything(markerOf(fi.absoluteFilePath()))) continue;
    try {
      QDateTime time;
      bool isNumber = false;
      const qint64 ms = digits.match(fi.fileName()).hasMatch() ? fi.fileName().toLongLong(&isNumber) : 0;
      time = isNumber ? QDateTime::fromMSecsSinceEpoch(ms) : fi.lastModified();
      if (time.isValid() && time <= cutoff) removeTree(fi.absoluteFilePath());
    } catch (...) {
      // The sweep goes on with the next folder.
    }
  }
}

}  // namespace

// --- the pure steps ------------------------------------------------------

bool SessionMerger::_srcNewer(const std::optional<QDateTime>& src, const std::optional<QDateTime>& dst) {
  if (!dst) return true;
  if (!src) return false;
  return *src > *dst;
}

std::optional<QDateTime> SessionMerger::_later(const std::optional<QDateTime>& src,
                                               const std::optional<QDateTime>& dst) {
  if (!src) return dst;
  if (!dst) return src;
  return *src > *dst ? src : dst;
}

QDateTime SessionMerger::_earlier(const QDateTime& src, const QDateTime& dst) { return src < dst ? src : dst; }

Value<OptText> SessionMerger::_pick(const OptText& src) {
  if (src && !src->trimmed().isEmpty()) return given(src);
  return Value<OptText>::absent();
}

ClientsCompanion SessionMerger::_mergedClient(const Client& src, const Client& dst) {
  const auto textOr = [](const QString& s, const QString& d) { return s.trimmed().isEmpty() ? d : s; };
  ClientsCompanion c;
  c.realName = textOr(src.realName, dst.realName);
  c.counselingType = given(src.counselingType);
  c.memo = given(src.memo);
  c.createdAt = _earlier(src.createdAt, dst.createdAt);
  c.lastSessionAt = given(_later(src.lastSessionAt, dst.lastSessionAt));
  c.status = textOr(src.status, dst.status);
  c.chiefComplaint = given(src.chiefComplaint);
  c.tagsJson = src.tagsJson;
  c.nextAppointmentAt = given(src.nextAppointmentAt);
  c.intakeMemo = _pick(src.intakeMemo);
  c.counselingPlan = _pick(src.counselingPlan);
  c.personalInfo = _pick(src.personalInfo);
  c.familyRelations = _pick(src.familyRelations);
  c.socialRelations = _pick(src.socialRelations);
  c.developmentalHistory = _pick(src.developmentalHistory);
  c.impressionObservation = _pick(src.impressionObservation);
  c.genogramJson = _pick(src.genogramJson);
  c.updatedAt = given(_later(src.updatedAt, dst.updatedAt));
  return c;
}

void SessionMerger::_upsertClient(AppDatabase& ws, const Client& phone) {
  const std::optional<Client> mine = ws.clients().selectOne(QStringLiteral("id = ?"), {toSql(phone.id)});
  if (!mine) {
    ws.insertValues(Client::table(), rowValues(phone, true), true);
    return;
  }
  if (_srcNewer(phone.updatedAt, mine->updatedAt))
    ws.clients().update(_mergedClient(phone, *mine), QStringLiteral("id = ?"), {toSql(phone.id)});
}

QString SessionMerger::stagingRoot() { return joined(AppPaths::applicationSupport(), QStringLiteral("merge_tmp")); }

void SessionMerger::_cleanupTemp(const QString& stagingDir, const QString& workspaceDir) {
  try {
    removeQuietly(joined(stagingDir, kPhoneKeysEntry));
  } catch (...) {
  }
  try {
    const QString failure = removeTree(stagingDir);
    if (failure.isNull()) return;
    appendRecoveryLog(workspaceDir, QStringLiteral("⚠️ 병합 임시 폴더 정리 실패(다음 실행에서 재시도): ") + stagingDir +
                                        QStringLiteral(" — ") + failure);
  } catch (...) {
  }
}

void SessionMerger::sweepStaleTemp() {
  try {
    const QDateTime cutoff = Clock::now().addSecs(-kStaleAfterSecs);
    removeFoldersOlderThan(stagingRoot(), cutoff);
    // A marked swap is settled by the opening of the workspace, which can
    // read the rows; the sweep takes only what no marker names.
    const std::lock_guard lock(swapMutex());
    removeFoldersOlderThan(joined(localWorkspaceDir(), kIncomingFolder), cutoff);
  } catch (...) {
  }
}

void SessionMerger::finishCutImports(AppDatabase& ws, const QString& workspaceDir) {
  try {
    const std::lock_guard lock(swapMutex());
    settleCutSwapsLocked(ws, joined(workspaceDir, kIncomingFolder), joined(workspaceDir, kRecordingsFolder));
  } catch (...) {
  }
}

void SessionMerger::setBundleStepHookForTesting(std::function<void(BundleStep)> hook) {
  IncomingRecordings::hook() = std::move(hook);
}

// --- the merges -----------------------------------------------------------

QString SessionMerger::mergeBundle(const QString& bundleZip, AppDatabase& ws, const QString& workspaceDir) {
  const ZipReader zip(bundleZip);
  const PhoneZipEntries found = findPhoneEntries(zip);
  if (!found.database || !found.keys || !found.manifest) badFormat();

  PhoneManifest manifest;
  try {
    manifest = decodePhoneManifest(readJsonEntry(zip, *found.manifest));
  } catch (const PhoneJsonError&) {
    badFormat();
  }
  if (!manifest.sessionId || manifest.sessionId->isEmpty()) throw BundleFormatError(S::errBundleNoSessionId());
  const QString sessionId = *manifest.sessionId;
  if (!isPlainComponent(sessionId)) badFormat();
  const PhoneKeys keys = keysOrBadFormat(readJsonEntry(zip, *found.keys), kPhoneKeysEntry);

  Staging staging(workspaceDir);
  const QString dbPath = staging.file(kPhoneDatabaseEntry);
  zip.extractEntry(*found.database, dbPath, false);
  PhoneDatabase phone(dbPath, passphraseOf(keys));

  const std::optional<Session> session = phone->sessions().selectOne(QStringLiteral("id = ?"), {toSql(sessionId)});
  if (!session) throw BundleFormatError(S::errBundleSessionNotFound());
  const SessionRows rows = readSessionRows(*phone, *session);
  std::optional<Client> client;
  if (session->clientId) client = phone->clients().selectOne(QStringLiteral("id = ?"), {toSql(*session->clientId)});
  phone.close();

  // One bundle's swap at a time, after whatever an earlier one left marked.
  const std::lock_guard lock(swapMutex());
  settleCutSwapsLocked(ws, joined(workspaceDir, kIncomingFolder), joined(workspaceDir, kRecordingsFolder));

  // Sub-folders are flattened: each file lands under the last component of
  // its name, a later one of the same name over an earlier one.
  IncomingRecordings incoming(workspaceDir, sessionId);
  for (const ZipEntry& e : found.recordings) {
    const QString last = e.normalizedName().section(u'/', -1);
    if (!isPlainComponent(last)) continue;
    const std::optional<QString> file = safeJoin(incoming.path(), last);
    if (!file) continue;
    zip.extractEntry(e, *file, false);
  }
  if (const auto fileKey = keys.fileKey.nonEmpty())
    writeFileSynced(joined(incoming.path(), kSourceKeyName), fileKey->toUtf8());
  // Without a key of its own the bundle keeps the session's earlier one.
  incoming.keepEarlierFiles();
  syncFolderFiles(incoming.path());
  IncomingRecordings::stepHook(BundleStep::Staged);

  try {
    ws.transaction([&] {
      if (client) _upsertClient(ws, *client);
      ws.insertValues(Session::table(), rowValues(session->copyWith(incoming.target()), true), true);
      insertSessionChildren(ws, rows, true);
      incoming.moveIn(ws);
    });
  } catch (...) {
    incoming.settle(ws);
    throw;
  }
  IncomingRecordings::stepHook(BundleStep::Committed);
  incoming.finish(ws);
  return sessionId;
}

MergeCounts SessionMerger::mergeAllFromBackup(const QString& backupZip, AppDatabase& ws, const QString& workspaceDir,
                                              const std::optional<QByteArray>& externalKeysJson,
                                              const PhaseCallback& onPhase) {
  const auto announce = [&](MergePhase phase) {
    if (onPhase) onPhase(phase);
  };
  const ZipReader zip(backupZip);
  const PhoneZipEntries found = findPhoneEntries(zip);
  const PhoneKeys keys = backupKeys(zip, found, externalKeysJson);
  if (!found.database) badFormat();

  announce(MergePhase::Extract);
  Staging staging(workspaceDir);
  // The recordings the backup most likely adds are unpacked while its
  // database is unpacked and opened; the rest follow on their own threads
  // once the sessions to add are known.
  const QSet<QString> present = idsOf(ws, QStringLiteral("sessions"));
  RecordingPrefetch prefetch(zip, staging, present);
  // The keys were read from the archive: the passphrase never lands on disk.
  const QString dbPath = staging.file(kPhoneDatabaseEntry);
  zip.extractEntry(*found.database, dbPath, false);
  if (!isRegularFile(dbPath)) badFormat();

  MergeCounts counts;
  {
    PhoneDatabase phone(dbPath, passphraseOf(keys));
    const std::vector<Session> sessions = phone->sessions().select();
    // The sessions to add, up to the first whose id is no plain folder
    // name: those before it are copied all the same.
    std::vector<size_t> toAdd;
    bool badId = false;
    for (size_t i = 0; i < sessions.size() && !badId; ++i) {
      if (present.contains(sessions[i].id)) {
        ++counts.kept;
      } else if (!isPlainComponent(sessions[i].id)) {
        badId = true;
      } else {
        toAdd.push_back(i);
      }
    }
    // Sessions after a bad one are neither copied nor counted.
    const BatchPlan plan = planBatches(prefetch.folders(), staging, sessions, toAdd);
    const QSet<QString>& unpacked = prefetch.stop();
    QSet<size_t> unpackedAlready;
    for (size_t i : toAdd)
      if (unpacked.contains(sessionFolderKey(staging, sessions[i].id)))
        unpackedAlready.insert(i);
    const std::optional<QString> fileKey = keys.fileKey.nonEmpty();
    std::optional<RecordingPipeline> pipeline;
    if (!plan.batches.empty())
      pipeline.emplace(zip, staging, plan, sessions, fileKey, workspaceDir, unpackedAlready, prefetch.takeReader());

    announce(MergePhase::ClientsAndProfiles);
    for (const Client& c : phone->clients().select()) _upsertClient(ws, c);
    for (const FormProfile& p : phone->formProfiles().select())
      if (!ws.formProfiles().selectOne(QStringLiteral("id = ?"), {toSql(p.id)})) ws.formProfiles().insertRow(p);

    if (pipeline) pipeline->waitUnpacked();
    announce(MergePhase::Sessions);
    if (pipeline) {
      pipeline->release();
      phone.indexBySession();
    }
    const QSet<QString> clientIds = idsOf(ws, QStringLiteral("clients"));
    for (size_t b = 0; b < plan.batches.size(); ++b) pipeline->waitFor(b).commit(*phone, ws, clientIds, counts);
    if (pipeline) pipeline->finish();
    if (badId) badFormat();
  }
  announce(MergePhase::Cleanup);
  staging.cleanUp();
  return counts;
}

}  // namespace talvoren
