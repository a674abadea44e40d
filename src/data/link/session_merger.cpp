#include "data/link/session_merger.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <system_error>
#include <utility>
#include <vector>

#include "app_strings.h"
#include "core/app_paths.h"
#include "core/zip_archive.h"
#include "data/link/phone_bundle.h"
#include "data/workspace/local_workspace.h"
#include "platform/file_io.h"
#include "platform/folder_handle.h"
#include "platform/safe_path.h"
#include "platform/sync_together.h"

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
      : db_(AppDatabase::openAt(path, passphrase, DatabaseOrigin::Foreign)) {}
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

bool workspaceHasSession(AppDatabase& ws, const QString& id) {
  return !ws.select(QStringLiteral("SELECT 1 FROM sessions WHERE id = ? LIMIT 1;"), {toSql(id)}).empty();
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

void startWriteBackOfFolder(const QString& folder) {
  for (const QFileInfo& fi : QDir(folder).entryInfoList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoSymLinks))
    startWriteBack(fi.absoluteFilePath());
}

// Beside an incoming folder once its rows are committed and until it has
// taken the session folder's place: the session's id. A swap cut short (the
// program killed between its two renames, a file held open) is finished by
// the next start's sweep instead of losing either folder.
const QString kSwapMarkerSuffix = QStringLiteral(".swap");
const QString kAsideSuffix = QStringLiteral(".replaced");

// Puts `incoming` at `target`; the folder there before is moved aside and
// removed. Should the last step fail, the old folder is put back.
void swapFolderInto(const QString& incoming, const QString& target) {
  makePrivateDirs(QFileInfo(target).absolutePath());
  const QString aside = incoming + kAsideSuffix;
  if (existsAsAnything(target)) {
    removeTree(aside);
    renameOver(target, aside, false);
  }
  try {
    renameOver(incoming, target, true);
  } catch (...) {
    if (!existsAsAnything(target) && existsAsAnything(aside)) {
      try {
        renameOver(aside, target, true);
      } catch (...) {
      }
    }
    throw;
  }
  // A folder that will not go is taken by a later sweep.
  removeTree(aside);
}

// A bundle's recordings while its rows are written: a fresh folder in the
// workspace's "merge_incoming", which takes the session folder's place only
// after the commit and is removed when the merge fails before it.
class IncomingRecordings {
 public:
  explicit IncomingRecordings(const QString& workspaceDir)
      : path_(claimFolderUnder(joined(workspaceDir, kIncomingFolder))) {}
  ~IncomingRecordings() {
    if (!committed_) removeTree(path_);
  }
  IncomingRecordings(const IncomingRecordings&) = delete;
  IncomingRecordings& operator=(const IncomingRecordings&) = delete;
  const QString& path() const { return path_; }

  // The files of `target` the bundle does not bring (chunks the phone no
  // longer holds, the earlier "source.key") come along: a bundle adds and
  // replaces recordings, it never takes one away. Linked where the disk
  // allows, else copied.
  void keepEarlierFiles(const QString& target) {
    const QFileInfo info(target);
    if (!info.isDir() || info.isSymLink()) return;
    for (const QFileInfo& fi : QDir(target).entryInfoList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoSymLinks)) {
      const QString to = joined(path_, fi.fileName());
      if (existsAsAnything(to)) continue;
      std::error_code ec;
      std::filesystem::create_hard_link(toFsPath(fi.absoluteFilePath()), toFsPath(to), ec);
      if (ec) copyFileBytes(fi.absoluteFilePath(), to);
    }
  }

  // After the commit: the folder becomes the session's `sessionId` folder
  // under `recordingsDir`. From here on it is kept whatever happens, since
  // the committed rows name its files.
  void swapInto(const QString& recordingsDir, const QString& sessionId) {
    const QString marker = path_ + kSwapMarkerSuffix;
    writeFileSynced(marker, sessionId.toUtf8());
    committed_ = true;
    swapFolderInto(path_, joined(recordingsDir, sessionId));
    removeQuietly(marker);
  }

 private:
  QString path_;
  bool committed_ = false;
};

// Finishes the swaps a killed or failed merge left in `incomingRoot`: a
// marker with its incoming folder still there puts that folder in place; a
// marker whose folder is gone only leaves it and its aside folder to remove.
void finishCutSwaps(const QString& incomingRoot, const QString& recordingsDir) {
  const QFileInfo rootInfo(incomingRoot);
  if (!rootInfo.isDir() || rootInfo.isSymLink()) return;
  for (const QFileInfo& fi : QDir(incomingRoot).entryInfoList({QStringLiteral("*") + kSwapMarkerSuffix},
                                                              QDir::Files | QDir::NoSymLinks)) {
    try {
      const QString marker = fi.absoluteFilePath();
      const QString incoming = marker.chopped(kSwapMarkerSuffix.size());
      QFile file(marker);
      if (!file.open(QIODevice::ReadOnly)) continue;
      const QString sessionId = QString::fromUtf8(file.read(4096)).trimmed();
      if (!isPlainComponent(sessionId)) continue;
      const QString target = joined(recordingsDir, sessionId);
      const QString aside = incoming + kAsideSuffix;
      if (QFileInfo(incoming).isDir()) {
        swapFolderInto(incoming, target);
      } else if (!existsAsAnything(target) && QFileInfo(aside).isDir()) {
        // Not expected (the incoming folder goes only by becoming the
        // target), but whatever is left is not thrown away.
        renameOver(aside, target, true);
      }
      removeTree(aside);
      removeQuietly(marker);
    } catch (...) {
      // Left as it is for the next start.
    }
  }
}

// Absent sessions of a whole backup, copied a batch at a time: the
// recordings of every session of the batch are moved into the workspace and
// reach the disk together, then each session's rows are committed in a
// transaction of its own. No row is committed before its files are on disk.
class SessionBatch {
 public:
  SessionBatch(const Staging& staging, const std::optional<QString>& fileKey, const QString& workspaceDir)
      : staging_(staging), fileKey_(fileKey), workspaceDir_(workspaceDir) {}

  // Enough recordings for the disk to write them as one stream, few enough
  // that a batch's files are not held back long from the disk.
  static constexpr qint64 kMaxBytes = qint64(256) << 20;
  static constexpr size_t kMaxSessions = 64;
  bool full() const { return bytes_ >= kMaxBytes || sessions_.size() >= kMaxSessions; }
  bool empty() const { return sessions_.empty(); }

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
        bytes_ += fi.size();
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

  // Syncs the batch's files and folders, then commits session by session.
  // When a commit fails, the sessions after it go back to the staging
  // folder, as if they had never been reached. Answers the sessions
  // committed.
  int commit(AppDatabase& phone, AppDatabase& ws) {
    QStringList files;
    QStringList folders;
    for (const Moved& m : sessions_) {
      if (!m.hasFolder) continue;
      for (const File& f : m.files)
        if (f.to != m.keyFile) files << f.to;
      if (!m.keyFile.isEmpty()) files << m.keyFile;
      folders << m.target;
    }
    syncTogether(files, folders);
    size_t done = 0;
    try {
      for (; done < sessions_.size(); ++done) {
        const Moved& m = sessions_[done];
        const SessionRows rows = readSessionRows(phone, m.session);
        ws.transaction([&] {
          ws.insertValues(Session::table(), rowValues(m.session.copyWith(m.target), true), false);
          insertSessionChildren(ws, rows, false);
        });
      }
    } catch (...) {
      // The failed session's files stay where its rows would have named
      // them; those before it are committed.
      putBackFrom(done + 1);
      sessions_.clear();
      bytes_ = 0;
      throw;
    }
    const int committed = static_cast<int>(sessions_.size());
    sessions_.clear();
    bytes_ = 0;
    return committed;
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

  void putBackFrom(size_t first) noexcept {
    for (size_t i = first; i < sessions_.size(); ++i) {
      const Moved& m = sessions_[i];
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
    sessions_.resize(std::min(first, sessions_.size()));
    if (sessions_.empty()) bytes_ = 0;
  }

  const Staging& staging_;
  const std::optional<QString>& fileKey_;
  const QString& workspaceDir_;
  std::vector<Moved> sessions_;
  qint64 bytes_ = 0;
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
    QString base = fi.absoluteFilePath();
    if (base.endsWith(kAsideSuffix)) base.chop(kAsideSuffix.size());
    if (existsAsAnything(base + kSwapMarkerSuffix)) continue;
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
    // What a merge killed between its commit and its swap left in the
    // local workspace: finished first, then whatever is old is removed.
    const QString incomingRoot = joined(localWorkspaceDir(), kIncomingFolder);
    finishCutSwaps(incomingRoot, joined(localWorkspaceDir(), kRecordingsFolder));
    removeFoldersOlderThan(incomingRoot, cutoff);
  } catch (...) {
  }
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

  // Sub-folders are flattened: each file lands under the last component of
  // its name, a later one of the same name over an earlier one.
  IncomingRecordings incoming(workspaceDir);
  for (const ZipEntry& e : found.recordings) {
    const QString last = e.normalizedName().section(u'/', -1);
    if (!isPlainComponent(last)) continue;
    const std::optional<QString> target = safeJoin(incoming.path(), last);
    if (!target) continue;
    zip.extractEntry(e, *target, false);
  }
  const QString recordingsDir = joined(workspaceDir, kRecordingsFolder);
  const QString target = joined(recordingsDir, sessionId);
  if (const auto fileKey = keys.fileKey.nonEmpty())
    writeFileSynced(joined(incoming.path(), kSourceKeyName), fileKey->toUtf8());
  // Without a key of its own the bundle keeps the session's earlier one.
  incoming.keepEarlierFiles(target);
  syncFolderFiles(incoming.path());

  ws.transaction([&] {
    if (client) _upsertClient(ws, *client);
    ws.insertValues(Session::table(), rowValues(session->copyWith(target), true), true);
    insertSessionChildren(ws, rows, true);
  });
  incoming.swapInto(recordingsDir, sessionId);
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
  // The keys were read from the archive: the passphrase never lands on disk.
  zip.extractAll(staging.path(), [](const ZipEntry& e) { return e.normalizedName() != kPhoneKeysEntry; });
  const QString dbPath = staging.file(kPhoneDatabaseEntry);
  if (!isRegularFile(dbPath)) badFormat();

  MergeCounts counts;
  {
    PhoneDatabase phone(dbPath, passphraseOf(keys));
    announce(MergePhase::ClientsAndProfiles);
    for (const Client& c : phone->clients().select()) _upsertClient(ws, c);
    for (const FormProfile& p : phone->formProfiles().select())
      if (!ws.formProfiles().selectOne(QStringLiteral("id = ?"), {toSql(p.id)})) ws.formProfiles().insertRow(p);

    announce(MergePhase::Sessions);
    const std::optional<QString> fileKey = keys.fileKey.nonEmpty();
    const std::vector<Session> sessions = phone->sessions().select();
    std::vector<bool> present;
    for (const Session& s : sessions) present.push_back(workspaceHasSession(ws, s.id));
    // The recordings to copy are synced in the workspace session by session;
    // their writing to the disk starts now, while the rows are read and
    // written.
    for (size_t i = 0; i < sessions.size(); ++i)
      if (!present[i] && isPlainComponent(sessions[i].id))
        startWriteBackOfFolder(joined(staging.file(kRecordingsFolder), sessions[i].id));
    bool indexed = false;
    SessionBatch batch(staging, fileKey, workspaceDir);
    try {
      for (size_t i = 0; i < sessions.size(); ++i) {
        if (present[i]) {
          ++counts.kept;
          continue;
        }
        // The sessions before a bad one are copied all the same.
        if (!isPlainComponent(sessions[i].id)) {
          counts.added += batch.commit(*phone, ws);
          badFormat();
        }
        if (!std::exchange(indexed, true)) phone.indexBySession();
        try {
          batch.add(sessions[i]);
        } catch (...) {
          counts.added += batch.commit(*phone, ws);
          throw;
        }
        if (batch.full()) counts.added += batch.commit(*phone, ws);
      }
      counts.added += batch.commit(*phone, ws);
    } catch (...) {
      batch.abandon();
      throw;
    }
  }
  announce(MergePhase::Cleanup);
  staging.cleanUp();
  return counts;
}

}  // namespace talvoren
