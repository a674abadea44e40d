#include "data/workspace/local_workspace.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sqlite3.h>

#include <filesystem>
#include <tuple>

#include "core/clock.h"
#include "core/time_format.h"
#include "data/link/session_merger.h"
#include "data/workspace/key_store.h"
#include "data/workspace/workspace_archive.h"
#include "data/workspace/workspace_backup.h"
#include "platform/app_paths.h"
#include "platform/file_io.h"
#include "texts/app_strings.h"

namespace talvoren {
namespace {

namespace fs = std::filesystem;

const QString kDbName = QStringLiteral("local.db");

// The disk's refusal an open error stands for, None for any other kind.
DiskRefusal refusalOf(OpenErrorKind kind) {
  switch (kind) {
    case OpenErrorKind::DiskFull: return DiskRefusal::Full;
    case OpenErrorKind::NotWritable: return DiskRefusal::NotWritable;
    case OpenErrorKind::DiskFailing: return DiskRefusal::Failing;
    default: return DiskRefusal::None;
  }
}

struct OpenAttempt {
  std::shared_ptr<AppDatabase> db;
  QString error;
  OpenErrorKind kind = OpenErrorKind::Damage;

  bool locked() const { return kind == OpenErrorKind::Locked; }
  bool refusedByDisk() const { return refusal() != DiskRefusal::None; }
  DiskRefusal refusal() const { return refusalOf(kind); }
};

struct HealResult {
  std::shared_ptr<AppDatabase> db;
  QString passphrase;
};

struct PreserveResult {
  std::optional<QString> dir;
  bool failed = false;
  QString error;
  DiskRefusal refusal = DiskRefusal::None;  // when the disk refused the copies
};

QString errorText(const std::exception& e) { return QString::fromUtf8(e.what()); }

void closeQuietly(const std::shared_ptr<AppDatabase>& db) {
  if (!db) return;
  try {
    db->close();
  } catch (...) {
  }
}

qint64 sizeOf(const QString& path) {
  std::error_code ec;
  const auto n = fs::file_size(toFsPath(path), ec);
  return ec ? -1 : static_cast<qint64>(n);
}

// Copies `from` to `to`, synced so that it is on disk before anything
// replaces or removes the original. Fails (leaving no copy) unless the copy
// has the source's length.
void copyWhole(const QString& from, const QString& to) {
  const qint64 expected = sizeOf(from);
  const qint64 copied = copyFileSynced(from, to);
  if (copied != expected || sizeOf(to) != expected) {
    removeQuietly(to);
    throw FileSystemError(QStringLiteral("사본 크기 불일치"), to);
  }
}

// Ends the start when the disk refused `e`'s step: nothing after it is tried.
void throwIfRefusedByDisk(const std::exception& e) {
  const DiskRefusal refusal = diskRefusalBehind(e);
  if (refusal != DiskRefusal::None) throw WorkspaceDiskException(refusal, errorText(e));
}

// Runs one step of the start; a disk that refuses it ends the start with
// WorkspaceDiskException, any other failure passes unchanged.
template <class Step>
auto unlessDiskRefuses(Step&& step) -> decltype(step()) {
  try {
    return step();
  } catch (const WorkspaceDiskException&) {
    throw;
  } catch (const std::exception& e) {
    throwIfRefusedByDisk(e);
    throw;
  }
}

// "backups/unreadable_<ms>", created exclusively: two preservations in one
// millisecond get different folders.
QString makeUnreadableFolder(const QString& wsDir) {
  const QString backups = QDir(wsDir).filePath(QStringLiteral("backups"));
  makePrivateDirs(backups);
  qint64 ms = Clock::now().toMSecsSinceEpoch();
  for (int i = 0; i < 1000; ++i, ++ms) {
    const QString dir = QDir(backups).filePath(QStringLiteral("unreadable_") + QString::number(ms));
    if (createPrivateFolderIfFree(dir)) return dir;
  }
  throw std::runtime_error("no free preservation folder name");
}

}  // namespace

OpenErrorKind classifyOpenError(const std::exception& error) {
  // A code and an errno say what happened; an English message only hints.
  auto byRefusal = [](int systemError, OpenErrorKind otherwise) {
    switch (diskRefusalOf(systemError)) {
      case DiskRefusal::Full: return OpenErrorKind::DiskFull;
      case DiskRefusal::NotWritable: return OpenErrorKind::NotWritable;
      case DiskRefusal::Failing: return OpenErrorKind::DiskFailing;
      case DiskRefusal::None: break;
    }
    return otherwise;
  };
  if (const auto* sql = dynamic_cast<const SqlError*>(&error); sql && sql->code() != 0) {
    switch (sql->code()) {
      case SQLITE_BUSY:
      case SQLITE_LOCKED:
        return OpenErrorKind::Locked;
      case SQLITE_FULL:
        return OpenErrorKind::DiskFull;
      case SQLITE_READONLY:
      case SQLITE_PERM:
        return OpenErrorKind::NotWritable;
      // A file that cannot be opened for another reason is held (a previous
      // run, a sharing violation) or not a file: waited for, never healed.
      case SQLITE_CANTOPEN:
        return byRefusal(sql->systemError(), OpenErrorKind::Locked);
      case SQLITE_IOERR:
        return byRefusal(sql->systemError(), OpenErrorKind::DiskFailing);
      case SQLITE_NOTADB:
        return OpenErrorKind::KeyMismatch;
      case SQLITE_CORRUPT:
        return OpenErrorKind::Damage;
      default:
        break;
    }
  }
  if (const auto* file = dynamic_cast<const FileSystemError*>(&error); file && file->systemError() != 0) {
    const OpenErrorKind kind = byRefusal(file->systemError(), OpenErrorKind::Damage);
    if (kind != OpenErrorKind::Damage) return kind;
  }
  return classifyOpenError(errorText(error));
}

DiskRefusal diskRefusalBehind(const std::exception& error) { return refusalOf(classifyOpenError(error)); }

OpenErrorKind classifyOpenError(const QString& text) {
  const QString t = text.toLower();
  if (t.contains(QStringLiteral("sqlcipher is not loaded"))) return OpenErrorKind::NoCipher;
  if (t.contains(QStringLiteral("locked")) || t.contains(QStringLiteral("busy")) ||
      t.contains(QStringLiteral("unable to open")) || t.contains(QStringLiteral("being used by another process")) ||
      (t.contains(QStringLiteral("access")) && t.contains(QStringLiteral("denied"))))
    return OpenErrorKind::Locked;
  if (t.contains(QStringLiteral("file is not a database")) || t.contains(QStringLiteral("not a database")) ||
      t.contains(QStringLiteral("hmac")) || t.contains(QStringLiteral("encrypt")))
    return OpenErrorKind::KeyMismatch;
  return OpenErrorKind::Damage;
}

QString localWorkspaceDir() { return QDir(AppPaths::applicationSupport()).filePath(QStringLiteral("workspace")); }

void appendRecoveryLog(const QString& wsDir, const QString& message) {
  try {
    QFile f(QDir(wsDir).filePath(QStringLiteral("recovery.log")));
    if (!f.open(QIODevice::WriteOnly | QIODevice::Append)) return;
    f.write((isoLocalTime(Clock::now()) + QStringLiteral("  ") + message + u'\n').toUtf8());
    f.flush();
  } catch (...) {
  }
}

namespace {

OpenAttempt attemptOpen(const QString& path, const QString& passphrase, bool mustExist = false) {
  OpenAttempt result;
  if (mustExist && !QFileInfo::exists(path)) {
    result.error = QStringLiteral("복원 결과가 없습니다(파일 없음)");
    return result;
  }
  std::shared_ptr<AppDatabase> db;
  try {
    db = AppDatabase::openAt(path, passphrase);
    SqlRows rows = db->select(QStringLiteral("PRAGMA quick_check;"));
    const QString answer = rows.empty() || rows.front().size() == 0 ? QString() : sqlText(rows.front().at(0));
    if (answer.toLower() == QStringLiteral("ok")) {
      result.db = db;
      return result;
    }
    closeQuietly(db);
    result.error = QStringLiteral("quick_check 불통과");
    return result;
  } catch (const std::exception& e) {
    closeQuietly(db);
    result.error = errorText(e);
    result.kind = classifyOpenError(e);
    if (result.kind == OpenErrorKind::NoCipher) throw BadStateError(e.what());
    return result;
  }
}

// Copies the unreadable files into a new "unreadable_" folder before the
// heal overwrites anything. Only copies: the originals stay where they are,
// so a copy the disk refuses leaves the workspace as it was (and no half-made
// folder behind).
PreserveResult preserveCurrentUnreadable(const QString& wsDir) {
  PreserveResult r;
  const QDir ws(wsDir);
  const QString db = ws.filePath(kDbName);
  if (!QFileInfo::exists(db)) return r;
  std::error_code ec;
  const auto dbSizeRaw = fs::file_size(toFsPath(db), ec);
  if (ec) {
    r.failed = true;
    r.error = QStringLiteral("local.db 크기를 읽을 수 없음: ") + QString::fromStdString(ec.message());
    return r;
  }
  const qint64 dbSize = static_cast<qint64>(dbSizeRaw);
  const qint64 walSize = std::max<qint64>(0, sizeOf(ws.filePath(QStringLiteral("local.db-wal"))));
  if (dbSize + walSize <= 4096) return r;

  auto fail = [&r](const QString& error, const std::exception& e) {
    r.failed = true;
    r.error = error + errorText(e);
    r.refusal = diskRefusalBehind(e);
    return r;
  };
  QString folder;
  try {
    folder = makeUnreadableFolder(wsDir);
  } catch (const std::exception& e) {
    return fail(QStringLiteral("보존 폴더를 만들 수 없음: "), e);
  }
  const QDir out(folder);
  try {
    for (const QString& name : {QStringLiteral("local.db-wal"), QStringLiteral("local.db-shm"), QStringLiteral("db.key"),
                                QStringLiteral("db.key.dpapi")}) {
      const QString src = ws.filePath(name);
      if (!QFileInfo::exists(src)) continue;
      try {
        copyWhole(src, out.filePath(name));
      } catch (const std::exception& e) {
        // The heal deletes the log: its changes must be safe first. The
        // other side files stay in place whatever happens.
        if (name != QStringLiteral("local.db-wal") || walSize == 0) continue;
        removeTree(folder);
        fail(QString(), e);
        r.error = QStringLiteral("local.db-wal(") + QString::number(walSize) +
                  QStringLiteral("B)을 보존하지 못했습니다 — 자가복구가 이 파일을 지우므로 최근 변경이 사라질 수 있어 중단했습니다.");
        return r;
      }
    }
    copyWhole(db, out.filePath(kDbName));
    if (!syncFolder(folder))
      throw FileSystemError(QStringLiteral("보존 폴더를 디스크에 기록하지 못했습니다"), folder);
  } catch (const std::exception& e) {
    removeTree(folder);
    return fail(QStringLiteral("복사 실패: "), e);
  }
  r.dir = folder;
  return r;
}

std::optional<QString> snapshotKey(const SnapshotInfo& snap) {
  try {
    auto key = KeyStore::readKeyFile(QDir(snap.dir).filePath(QStringLiteral("db.key")));
    if (!key) return std::nullopt;
    const QString k = key->trimmed();
    if (k.isEmpty()) return std::nullopt;
    return k;
  } catch (...) {
    return std::nullopt;
  }
}

// A copy the heal may take: a snapshot, or, while "local.db" is missing, a
// folder of files an earlier start preserved (its log comes along).
struct Candidate {
  SnapshotInfo source;
  bool preserved = false;
};

QString candidateLabel(const Candidate& c) {
  return (c.preserved ? QStringLiteral("보존본 ") : QStringLiteral("스냅샷 ")) + QFileInfo(c.source.dir).fileName();
}

// A candidate that opened with rows, with how much and how new its data is.
struct Found {
  Candidate candidate;
  HealResult heal;
  qint64 rows = 0;
  qint64 latest = 0;  // the newest time any client or session row holds, in epoch seconds
};

struct EmptyFallback {
  SnapshotInfo snap;
  QString key;
};

// Puts the candidate's database where "local.db" belongs, for a trial.
void putInPlace(const QString& wsDir, const Candidate& c) {
  WorkspaceArchive::restoreSnapshot(wsDir, c.source, RestoreSnapshotOptions{false, false});
  const QString wal = QDir(c.source.dir).filePath(QStringLiteral("local.db-wal"));
  if (c.preserved && sizeOf(wal) > 0) copyFileSynced(wal, QDir(wsDir).filePath(QStringLiteral("local.db-wal")));
}

// Opens what lies in place with the current key, else with the key that came
// with the candidate; a disk that refuses the open ends the start.
std::optional<HealResult> openWithEitherKey(const QString& wsDir, const Candidate& c, const QString& passphrase) {
  const QString name = candidateLabel(c);
  const QString dbPath = QDir(wsDir).filePath(kDbName);
  OpenAttempt first = attemptOpen(dbPath, passphrase, true);
  if (first.db) return HealResult{first.db, passphrase};
  if (first.refusedByDisk()) throw WorkspaceDiskException(first.refusal(), first.error);
  const auto other = snapshotKey(c.source);
  if (!other || *other == passphrase) {
    appendRecoveryLog(wsDir, name + QStringLiteral(" 열기 실패: ") + first.error);
    return std::nullopt;
  }
  OpenAttempt second = attemptOpen(dbPath, *other, true);
  if (second.db) {
    appendRecoveryLog(wsDir, name + QStringLiteral(" — 동봉된 db.key로 열림(현재 키는 불일치)"));
    return HealResult{second.db, *other};
  }
  appendRecoveryLog(wsDir, name + QStringLiteral(" 열기 실패(현재 키: ") + first.error + QStringLiteral(" / 동봉 키: ") +
                               second.error + u')');
  return std::nullopt;
}

// The rows of clients and sessions and the newest time they hold; a failure
// counts as empty.
std::pair<qint64, qint64> measure(AppDatabase& db) {
  try {
    SqlRows rows = db.select(QStringLiteral(
        "SELECT (SELECT count(*) FROM sessions) + (SELECT count(*) FROM clients) AS n, "
        "max((SELECT coalesce(max(max(created_at, coalesce(updated_at, 0), coalesce(last_session_at, 0))), 0) "
        "FROM clients), (SELECT coalesce(max(max(started_at, coalesce(ended_at, 0))), 0) FROM sessions)) AS latest;"));
    if (rows.empty()) return {0, 0};
    bool ok = false;
    const qint64 count = sqlText(rows.front().at(0)).toLongLong(&ok);
    if (!ok) return {0, 0};
    return {count, sqlInteger(rows.front().at(1))};
  } catch (...) {
    return {0, 0};
  }
}

// Tries one candidate in place of "local.db". One with rows is kept open;
// an empty one is closed and, with `fallback`, remembered unless one is.
std::optional<Found> openAndCount(const QString& wsDir, const Candidate& c, const QString& passphrase,
                                  std::optional<EmptyFallback>* fallback) {
  const QString name = candidateLabel(c);
  const QString copyDb = QDir(c.source.dir).filePath(kDbName);
  if (!QFileInfo::exists(copyDb) || sizeOf(copyDb) <= 0) {
    appendRecoveryLog(wsDir, name + QStringLiteral(" 에 local.db가 없음(또는 0바이트) — 건너뜀"));
    return std::nullopt;
  }
  putInPlace(wsDir, c);
  std::optional<HealResult> opened = openWithEitherKey(wsDir, c, passphrase);
  if (!opened) return std::nullopt;
  const auto [count, latest] = measure(*opened->db);
  if (count > 0) {
    appendRecoveryLog(wsDir, name + QStringLiteral(" 채택(데이터 ") + QString::number(count) + QStringLiteral("행)"));
    return Found{c, *opened, count, latest};
  }
  appendRecoveryLog(wsDir, name + QStringLiteral(" 은 비어 있음 — 계속 탐색"));
  closeQuietly(opened->db);
  if (fallback && !*fallback) *fallback = EmptyFallback{c.source, opened->passphrase};
  return std::nullopt;
}

// A candidate that fails is logged and passed over, unless the disk refused
// it: then the heal stops before it changes anything more.
std::optional<Found> tryCandidate(const QString& wsDir, const Candidate& c, const QString& passphrase,
                                  std::optional<EmptyFallback>* fallback) {
  try {
    return openAndCount(wsDir, c, passphrase, fallback);
  } catch (const WorkspaceDiskException&) {
    throw;
  } catch (const std::exception& e) {
    appendRecoveryLog(wsDir, candidateLabel(c) + QStringLiteral(" 처리 중 예외: ") + errorText(e));
    throwIfRefusedByDisk(e);
    return std::nullopt;
  }
}

// The folders earlier starts preserved files in, newest first.
std::vector<Candidate> preservedCandidates(const QString& wsDir) {
  std::vector<Candidate> out;
  const QDir backups(QDir(wsDir).filePath(QStringLiteral("backups")));
  for (const QFileInfo& fi : backups.entryInfoList({QStringLiteral("unreadable_*")}, QDir::Dirs | QDir::NoDotAndDotDot)) {
    bool ok = false;
    const qint64 ms = fi.fileName().mid(QStringLiteral("unreadable_").size()).toLongLong(&ok);
    if (!ok || sizeOf(QDir(fi.filePath()).filePath(kDbName)) <= 0) continue;
    out.push_back(Candidate{SnapshotInfo{fi.filePath(), QStringLiteral("unreadable"), QDateTime::fromMSecsSinceEpoch(ms)},
                            true});
  }
  std::sort(out.begin(), out.end(),
            [](const Candidate& a, const Candidate& b) { return a.source.time > b.source.time; });
  return out;
}

// "local.db" is missing: a preserved copy that opens may hold newer data than
// the snapshot found (an earlier start may have set a healthy file aside).
// Each is tried in place; the one holding the newest data is put back and
// opened again.
std::optional<Found> newestWithPreserved(const QString& wsDir, std::optional<Found> best, const QString& passphrase) {
  const std::vector<Candidate> preserved = preservedCandidates(wsDir);
  if (preserved.empty()) return best;
  if (best) closeQuietly(best->heal.db);
  for (const Candidate& c : preserved) {
    std::optional<Found> found = tryCandidate(wsDir, c, passphrase, nullptr);
    if (!found) continue;
    closeQuietly(found->heal.db);
    if (!best || std::tie(found->latest, found->rows) > std::tie(best->latest, best->rows)) best = found;
  }
  if (!best) return best;
  const QString name = candidateLabel(best->candidate);
  try {
    putInPlace(wsDir, best->candidate);
    OpenAttempt again = attemptOpen(QDir(wsDir).filePath(kDbName), best->heal.passphrase, true);
    if (again.refusedByDisk()) throw WorkspaceDiskException(again.refusal(), again.error);
    if (!again.db) {
      appendRecoveryLog(wsDir, name + QStringLiteral(" 다시 열기 실패: ") + again.error);
      return std::nullopt;
    }
    best->heal.db = again.db;
  } catch (const WorkspaceDiskException&) {
    throw;
  } catch (const std::exception& e) {
    appendRecoveryLog(wsDir, name + QStringLiteral(" 처리 중 예외: ") + errorText(e));
    throwIfRefusedByDisk(e);
    return std::nullopt;
  }
  appendRecoveryLog(wsDir, name + QStringLiteral(" — 가장 최근 데이터로 채택"));
  return best;
}

std::optional<HealResult> restoreEmptyFallback(const QString& wsDir, const EmptyFallback& fallback) {
  try {
    WorkspaceArchive::restoreSnapshot(wsDir, fallback.snap, RestoreSnapshotOptions{false, false});
    OpenAttempt a = attemptOpen(QDir(wsDir).filePath(kDbName), fallback.key, true);
    if (a.refusedByDisk()) throw WorkspaceDiskException(a.refusal(), a.error);
    if (a.db) {
      appendRecoveryLog(wsDir, QStringLiteral("빈 스냅샷 ") + QFileInfo(fallback.snap.dir).fileName() +
                                   QStringLiteral("으로 복원(대안 없음)"));
      return HealResult{a.db, fallback.key};
    }
  } catch (const WorkspaceDiskException&) {
    throw;
  } catch (const std::exception& e) {
    appendRecoveryLog(wsDir, QStringLiteral("빈 스냅샷 폴백 처리 중 예외: ") + errorText(e));
    throwIfRefusedByDisk(e);
  }
  return std::nullopt;
}

// The first snapshot (newest first) with rows heals; while "local.db" is
// missing, preserved copies compete with it by the newness of their data. An
// empty snapshot is taken only when no candidate holds any data.
std::optional<HealResult> selfHeal(const QString& wsDir, const QString& passphrase, bool databaseMissing) {
  const std::vector<SnapshotInfo> snapshots = WorkspaceArchive::listSnapshots(wsDir);
  WorkspaceBackup::copySnapshot(QDir(wsDir).filePath(kDbName), 5, QStringLiteral("prerestore"), false);
  std::optional<EmptyFallback> fallback;
  std::optional<Found> found;
  for (const SnapshotInfo& snap : snapshots) {
    found = tryCandidate(wsDir, Candidate{snap, false}, passphrase, &fallback);
    if (found) break;
  }
  if (databaseMissing) found = newestWithPreserved(wsDir, std::move(found), passphrase);
  if (found) return found->heal;
  if (fallback) return restoreEmptyFallback(wsDir, *fallback);
  return std::nullopt;
}

// Sets the workspace's files aside before a fresh start. Each is copied whole
// into a new "unreadable_" folder first; the originals are removed only once
// every copy is on disk, so a disk that refuses a copy leaves them in place.
void archiveUnreadable(const QString& wsDir) {
  QString folder;
  try {
    folder = makeUnreadableFolder(wsDir);
  } catch (const std::exception& e) {
    throwIfRefusedByDisk(e);
    throw WorkspacePreserveFailedException(QStringLiteral("보존 폴더를 만들 수 없음: ") + errorText(e));
  }
  const QDir ws(wsDir), out(folder);
  const QStringList names{kDbName, QStringLiteral("local.db-wal"), QStringLiteral("local.db-shm"), QStringLiteral("db.key"),
                          QStringLiteral("db.key.dpapi")};
  auto notSetAside = [](const QString& name, const QString& error) {
    return WorkspacePreserveFailedException(name + QStringLiteral("을 보존 폴더로 옮기지 못했습니다: ") +
                                            (error.isEmpty() ? QStringLiteral("알 수 없는 오류") : error));
  };
  QStringList copied;
  for (int i = 0; i < names.size(); ++i) {
    const QString src = ws.filePath(names[i]);
    if (!QFileInfo::exists(src)) continue;
    try {
      copyWhole(src, out.filePath(names[i]));
      copied << names[i];
    } catch (const std::exception& e) {
      if (i >= 3) continue;  // a key file that stays behind is accepted
      removeTree(folder);
      throwIfRefusedByDisk(e);
      throw notSetAside(names[i], errorText(e));
    }
  }
  if (!syncFolder(folder)) {
    removeTree(folder);
    throw notSetAside(kDbName, QStringLiteral("보존 폴더를 디스크에 기록하지 못했습니다"));
  }
  for (int i = 0; i < names.size(); ++i) {
    if (!copied.contains(names[i])) continue;
    const QString src = ws.filePath(names[i]);
    std::error_code ec;
    fs::remove(toFsPath(src), ec);
    if (i < 3 && QFileInfo::exists(src)) throw notSetAside(names[i], QString::fromStdString(ec.message()));
  }
}

// A missing database beside snapshots or preserved files that hold one is a
// lost file, not a first start: heal it instead of opening an empty
// workspace over them.
bool databaseLost(const QString& wsDir, const QString& dbPath) {
  if (QFileInfo::exists(dbPath)) return false;
  bool lost = !preservedCandidates(wsDir).empty();
  for (const SnapshotInfo& snap : WorkspaceArchive::listSnapshots(wsDir))
    lost = lost || sizeOf(QDir(snap.dir).filePath(kDbName)) > 0;
  if (lost) appendRecoveryLog(wsDir, QStringLiteral("local.db 없음 — 스냅샷에서 복구 시도"));
  return lost;
}

QString kindLabel(OpenErrorKind kind) {
  switch (kind) {
    case OpenErrorKind::Locked: return QStringLiteral("잠김/사용중");
    case OpenErrorKind::KeyMismatch: return QStringLiteral("키 미스매치(복호화 불가)");
    case OpenErrorKind::DiskFull: return QStringLiteral("디스크 공간 부족");
    case OpenErrorKind::NotWritable: return QStringLiteral("쓰기 불가(읽기 전용·권한)");
    case OpenErrorKind::DiskFailing: return QStringLiteral("디스크 입출력 오류");
    default: return QStringLiteral("손상 의심");
  }
}

// Opens the database, waiting while a previous run still holds the file.
// Returns the last failed attempt when the file is unreadable; a file held
// through every attempt fails with WorkspaceLockedException, a disk that
// refuses at once with WorkspaceDiskException. Neither changes anything.
OpenAttempt openWithRetries(const QString& wsDir, const QString& dbPath, const QString& passphrase) {
  OpenAttempt attempt;
  for (int n = 1; n <= 10; ++n) {
    attempt = attemptOpen(dbPath, passphrase);
    if (attempt.db) break;
    appendRecoveryLog(wsDir, QStringLiteral("open 실패(시도 ") + QString::number(n) + QStringLiteral("/10, ") +
                                 kindLabel(attempt.kind) + QStringLiteral("): ") + attempt.error);
    if (attempt.refusedByDisk()) throw WorkspaceDiskException(attempt.refusal(), attempt.error);
    if (!attempt.locked()) break;
    Clock::sleepMs(700);
  }
  if (!attempt.db && attempt.locked())
    throw WorkspaceLockedException(QStringLiteral("작업공간 파일이 아직 사용 중입니다(이전 실행 종료 대기). ") + attempt.error);
  return attempt;
}

// A snapshot cut off by the end of its run leaves a folder that holds a
// whole copy's worth of space and nothing usable.
void removeUnfinishedSnapshots(const QString& wsDir, const QString& dbPath) {
  for (const UnfinishedSnapshot& left : WorkspaceBackup::removeUnfinished(dbPath)) {
    if (left.error.isEmpty())
      appendRecoveryLog(wsDir, QStringLiteral("중단된 스냅샷 임시 폴더 삭제: backups/") + left.name);
    else
      appendRecoveryLog(wsDir, QStringLiteral("⚠️ 중단된 스냅샷 임시 폴더를 지우지 못함: backups/") + left.name +
                                   QStringLiteral(" — ") + left.error);
  }
}

// The opened database and how it came to be.
struct Opening {
  std::shared_ptr<AppDatabase> db;
  QString passphrase;  // the key "db.key" is to hold
  bool healed = false;
  bool adoptionFailed = false;
  std::optional<QString> notice;
};

// Stores the key a healing snapshot opened with. When it cannot be stored,
// the workspace keeps the old key on disk and the opening says so.
void adoptHealedKey(const QString& wsDir, const QString& healedKey, Opening& opening) {
  if (healedKey == opening.passphrase) return;
  try {
    KeyStore::write(wsDir, healedKey);
    appendRecoveryLog(wsDir, QStringLiteral("스냅샷에 들어 있던 db.key를 현재 키로 채택"));
    opening.passphrase = healedKey;
  } catch (const std::exception& e) {
    appendRecoveryLog(wsDir, QStringLiteral("🔴 채택한 키 저장 실패 — 이번 실행은 스냅샷을 만들지 않는다(잘못 짝지어진 스냅샷 방지): ") +
                                 errorText(e));
    opening.adoptionFailed = true;
  }
}

// Every key the workspace still holds besides "db.key", each once: those that
// came with the snapshots (newest first) and with files set aside earlier,
// then the key copies and the legacy file.
QStringList keysTheWorkspaceHolds(const QString& wsDir) {
  QStringList keys;
  auto add = [&keys](const std::optional<QString>& key) {
    if (key && !keys.contains(*key)) keys << *key;
  };
  for (const SnapshotInfo& snap : WorkspaceArchive::listSnapshots(wsDir)) add(snapshotKey(snap));
  for (const Candidate& c : preservedCandidates(wsDir)) add(snapshotKey(c.source));
  for (const QString& key : KeyStore::keptKeys(wsDir)) add(key);
  return keys;
}

// The database opened with a key "db.key" did not hold: that key is stored
// again. When it cannot be, the database stays open for this run without a
// "start" snapshot (it would pair the database with the wrong key), and the
// user is told.
Opening keptWithKey(const QString& wsDir, const std::shared_ptr<AppDatabase>& db, const QString& key) {
  Opening opening;
  opening.db = db;
  opening.passphrase = key;
  try {
    KeyStore::write(wsDir, key);
    appendRecoveryLog(wsDir, QStringLiteral("작업공간에 남아 있던 키로 열림 — 그 키를 db.key로 다시 저장(복구 없음)"));
  } catch (const std::exception& e) {
    appendRecoveryLog(wsDir, QStringLiteral("🔴 작업공간에 남아 있던 키를 db.key로 저장하지 못함 — 이번 실행은 스냅샷을 만들지 않는다: ") +
                                 errorText(e));
    opening.healed = true;  // the notice goes with the heal's dialog
    opening.adoptionFailed = true;
  }
  return opening;
}

// "db.key" is gone, empty or holds another key, but the database itself may
// be whole: it was made with a key the workspace may still hold elsewhere.
// Opened with one, it holds the newest data there is, so it is kept as it is
// instead of being healed from an older snapshot.
std::optional<Opening> openWithHeldKey(const QString& wsDir, const QString& dbPath, const QString& tried) {
  for (const QString& key : keysTheWorkspaceHolds(wsDir)) {
    if (key == tried) continue;
    OpenAttempt a = attemptOpen(dbPath, key);
    if (a.refusedByDisk()) throw WorkspaceDiskException(a.refusal(), a.error);
    if (a.db) return keptWithKey(wsDir, a.db, key);
  }
  return std::nullopt;
}

// The database is proven unreadable with the key at hand (or lost): keeps
// the unreadable files, heals from the snapshots, and when none opens sets
// everything aside and starts empty.
Opening healOrStartFresh(const QString& wsDir, const QString& dbPath, const QString& passphrase,
                         const OpenAttempt& failed, bool databaseMissing) {
  PreserveResult preserved = preserveCurrentUnreadable(wsDir);
  if (preserved.failed) {
    appendRecoveryLog(wsDir, QStringLiteral("🔴 자가복구 중단 — 현재 파일 보존 실패: ") + preserved.error);
    if (preserved.refusal != DiskRefusal::None) throw WorkspaceDiskException(preserved.refusal, preserved.error);
    throw WorkspacePreserveFailedException(preserved.error.isEmpty() ? QStringLiteral("알 수 없는 오류")
                                                                     : preserved.error);
  }
  QString start = QStringLiteral("자가복구 시작");
  if (preserved.dir)
    start += QStringLiteral(" (현재 파일 보존: backups/") + QFileInfo(*preserved.dir).fileName() + u')';
  appendRecoveryLog(wsDir, start);

  Opening opening;
  opening.passphrase = passphrase;
  opening.healed = true;
  if (auto heal = selfHeal(wsDir, passphrase, databaseMissing)) {
    opening.db = heal->db;
    adoptHealedKey(wsDir, heal->passphrase, opening);
    if (preserved.dir && failed.kind == OpenErrorKind::KeyMismatch)
      opening.notice = S::dbKeyMismatchBody(QFileInfo(*preserved.dir).fileName());
  } else {
    appendRecoveryLog(wsDir, QStringLiteral("모든 복구 실패 → 파일 보존 후 새 작업공간 생성"));
    archiveUnreadable(wsDir);
    opening.passphrase = unlessDiskRefuses([&] { return KeyStore::loadOrCreate(wsDir); });
    opening.db = AppDatabase::openAt(dbPath, opening.passphrase);
  }
  return opening;
}

// The "start" snapshot. A start that healed nothing stops when the disk
// refuses it: the workspace stays exactly as it was, and the user is told
// before any work of theirs meets the same disk. Other failures go unnoticed,
// as the snapshot is only a safety copy.
void takeStartSnapshot(const QString& wsDir, const Opening& opening) {
  try {
    WorkspaceBackup::copySnapshot(opening.db.get(), 12, QStringLiteral("start"), true);
  } catch (const std::exception& e) {
    const DiskRefusal refusal = diskRefusalBehind(e);
    if (refusal == DiskRefusal::None || opening.healed) return;
    appendRecoveryLog(wsDir, QStringLiteral("start 스냅샷 실패(디스크) — 열지 않고 중단: ") + errorText(e));
    closeQuietly(opening.db);
    throw WorkspaceDiskException(refusal, errorText(e));
  }
}

// Writes the log back, takes the "start" snapshot and confirms "db.key",
// unless the key could not be stored: a snapshot then would pair the
// database with the wrong key.
ImportedBackup finishOpening(const QString& wsDir, Opening opening) {
  try {
    opening.db->checkpointTruncate();
  } catch (...) {
  }
  // A phone import cut short: its recordings follow the rows that were
  // committed, before anything reads them.
  SessionMerger::finishCutImports(*opening.db, wsDir);

  if (opening.adoptionFailed) {
    opening.notice = opening.notice ? *opening.notice + QStringLiteral("\n\n") + S::dbKeyAdoptionFailedBody()
                                    : S::dbKeyAdoptionFailedBody();
  } else {
    takeStartSnapshot(wsDir, opening);
    try {
      KeyStore::persistIfMissing(wsDir, opening.passphrase);
    } catch (const std::exception& e) {
      appendRecoveryLog(wsDir, QStringLiteral("⚠️ db.key 확정 실패: ") + errorText(e));
    }
  }
  if (opening.healed) appendRecoveryLog(wsDir, QStringLiteral("자가복구로 열림(사용자 안내 표시)"));

  ImportedBackup result;
  result.db = opening.db;
  result.dir = wsDir;
  result.id = ImportedBackup::kLocalId;
  result.healed = opening.healed;
  result.notice = opening.notice;
  return result;
}

}  // namespace

ImportedBackup openLocalWorkspace() {
  const QString wsDir = localWorkspaceDir();
  unlessDiskRefuses([&] { makePrivateDirs(wsDir); });
  const QString dbPath = QDir(wsDir).filePath(kDbName);
  // A folder that holds a database never gets a new key while the workspace
  // holds another that may open it: the database was made with one of them,
  // and a key made now would open nothing. Without "db.key" the first key
  // held elsewhere is tried; only when there is none at all is a key made,
  // as on a first start.
  const bool hasDatabase = QFileInfo(dbPath).isFile();
  const std::optional<QString> stored = unlessDiskRefuses([&]() -> std::optional<QString> {
    return hasDatabase ? KeyStore::readRaw(wsDir) : KeyStore::loadOrCreate(wsDir);
  });
  QString passphrase;
  bool keyFromElsewhere = false;
  if (stored) {
    passphrase = *stored;
  } else if (const QStringList held = keysTheWorkspaceHolds(wsDir); !held.isEmpty()) {
    appendRecoveryLog(wsDir, QStringLiteral("db.key 없음(비어 있음) — 작업공간에 남아 있는 키로 열기 시도"));
    passphrase = held.first();
    keyFromElsewhere = true;
  } else {
    passphrase = unlessDiskRefuses([&] { return KeyStore::loadOrCreate(wsDir); });
  }

  const bool lost = databaseLost(wsDir, dbPath);
  const OpenAttempt attempt = lost ? OpenAttempt{} : openWithRetries(wsDir, dbPath, passphrase);
  // Only now: a file still held may be held by a run that is making a snapshot.
  removeUnfinishedSnapshots(wsDir, dbPath);
  std::optional<Opening> opening;
  if (attempt.db) {
    if (keyFromElsewhere) {
      opening = keptWithKey(wsDir, attempt.db, passphrase);
    } else {
      opening.emplace();
      opening->db = attempt.db;
      opening->passphrase = passphrase;
    }
  } else if (!lost && attempt.kind == OpenErrorKind::KeyMismatch) {
    opening = openWithHeldKey(wsDir, dbPath, passphrase);
  }
  if (!opening) opening = healOrStartFresh(wsDir, dbPath, passphrase, attempt, lost);
  return finishOpening(wsDir, std::move(*opening));
}

}  // namespace talvoren
