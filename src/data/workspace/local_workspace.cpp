#include "data/workspace/local_workspace.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <filesystem>

#include "app_strings.h"
#include "core/app_paths.h"
#include "core/time_format.h"
#include "data/workspace/key_store.h"
#include "data/workspace/workspace_archive.h"
#include "data/workspace/workspace_backup.h"
#include "platform/file_io.h"

namespace talvoren {
namespace {

namespace fs = std::filesystem;

const QString kDbName = QStringLiteral("local.db");

struct OpenAttempt {
  std::shared_ptr<AppDatabase> db;
  QString error;
  bool locked = false;
  bool keyMismatch = false;
};

struct HealResult {
  std::shared_ptr<AppDatabase> db;
  QString passphrase;
};

struct PreserveResult {
  std::optional<QString> dir;
  bool failed = false;
  QString error;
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
// replaces the original; true when the copy has the source's length.
bool copyChecked(const QString& from, const QString& to, qint64 expected, QString* reason) {
  qint64 copied = -1;
  try {
    copied = copyFileSynced(from, to);
  } catch (const std::exception& e) {
    if (reason) *reason = errorText(e);
    return false;
  }
  if (copied != expected || sizeOf(to) != expected) {
    if (reason) *reason = QStringLiteral("사본 크기 불일치");
    removeQuietly(to);
    return false;
  }
  return true;
}

bool moveInto(const QString& from, const QString& to, QString* error) {
  try {
    renameOver(from, to);
    return true;
  } catch (const std::exception& e) {
    if (error) *error = errorText(e);
    return false;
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
    switch (classifyOpenError(result.error)) {
      case OpenErrorKind::NoCipher:
        throw BadStateError(e.what());
      case OpenErrorKind::Locked:
        result.locked = true;
        break;
      case OpenErrorKind::KeyMismatch:
        result.keyMismatch = true;
        break;
      case OpenErrorKind::Damage:
        break;
    }
    return result;
  }
}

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

  QString folder;
  try {
    folder = makeUnreadableFolder(wsDir);
  } catch (const std::exception& e) {
    r.failed = true;
    r.error = QStringLiteral("보존 폴더를 만들 수 없음: ") + errorText(e);
    return r;
  }
  const QDir out(folder);
  bool walPreserved = false;
  for (const QString& name : {QStringLiteral("local.db-wal"), QStringLiteral("local.db-shm"), QStringLiteral("db.key"),
                              QStringLiteral("db.key.dpapi")}) {
    const QString src = ws.filePath(name);
    bool preserved = true;
    if (QFileInfo::exists(src)) {
      preserved = copyChecked(src, out.filePath(name), sizeOf(src), nullptr) ||
                  moveInto(src, out.filePath(name), nullptr);
    }
    if (name == QStringLiteral("local.db-wal")) walPreserved = preserved;
  }
  if (!walPreserved && walSize > 0) {
    r.failed = true;
    r.error = QStringLiteral("local.db-wal(") + QString::number(walSize) +
              QStringLiteral("B)을 보존하지 못했습니다 — 자가복구가 이 파일을 지우므로 최근 변경이 사라질 수 있어 중단했습니다.");
    return r;
  }
  QString reason;
  if (copyChecked(db, out.filePath(kDbName), dbSize, &reason)) {
    r.dir = folder;
    return r;
  }
  QString moveError;
  if (!moveInto(db, out.filePath(kDbName), &moveError)) {
    r.failed = true;
    r.error = QStringLiteral("복사 실패(") + reason + QStringLiteral(") / 이동도 실패(") + moveError + u')';
    return r;
  }
  if (sizeOf(out.filePath(kDbName)) != dbSize) {
    r.failed = true;
    r.error = QStringLiteral("이동 후 크기 불일치 (복사 실패: ") + reason + u')';
    return r;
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

struct EmptyFallback {
  SnapshotInfo snap;
  QString key;
};

std::optional<HealResult> openAndCount(const QString& wsDir, const SnapshotInfo& snap, const QString& passphrase,
                                       std::optional<EmptyFallback>& fallback) {
  const QString name = QFileInfo(snap.dir).fileName();
  const QString snapDb = QDir(snap.dir).filePath(kDbName);
  if (!QFileInfo::exists(snapDb) || sizeOf(snapDb) <= 0) {
    appendRecoveryLog(wsDir, QStringLiteral("스냅샷 ") + name + QStringLiteral(" 에 local.db가 없음(또는 0바이트) — 건너뜀"));
    return std::nullopt;
  }
  WorkspaceArchive::restoreSnapshot(wsDir, snap, RestoreSnapshotOptions{false, false});
  const QString dbPath = QDir(wsDir).filePath(kDbName);
  OpenAttempt first = attemptOpen(dbPath, passphrase, true);
  std::shared_ptr<AppDatabase> db;
  QString key = passphrase;
  if (first.db) {
    db = first.db;
  } else {
    const auto other = snapshotKey(snap);
    if (other && *other != passphrase) {
      OpenAttempt second = attemptOpen(dbPath, *other, true);
      if (second.db) {
        appendRecoveryLog(wsDir, QStringLiteral("스냅샷 ") + name + QStringLiteral(" — 동봉된 db.key로 열림(현재 키는 불일치)"));
        db = second.db;
        key = *other;
      } else {
        appendRecoveryLog(wsDir, QStringLiteral("스냅샷 ") + name + QStringLiteral(" 열기 실패(현재 키: ") + first.error +
                                     QStringLiteral(" / 동봉 키: ") + second.error + u')');
      }
    } else {
      appendRecoveryLog(wsDir, QStringLiteral("스냅샷 ") + name + QStringLiteral(" 열기 실패: ") + first.error);
    }
  }
  if (!db) return std::nullopt;
  qint64 count = 0;
  try {
    SqlRows rows = db->select(
        QStringLiteral("SELECT (SELECT count(*) FROM sessions) + (SELECT count(*) FROM clients) AS n;"));
    if (!rows.empty()) {
      bool ok = false;
      count = sqlText(rows.front().at(0)).toLongLong(&ok);
      if (!ok) count = 0;
    }
  } catch (...) {
    count = 0;
  }
  if (count > 0) {
    appendRecoveryLog(wsDir, QStringLiteral("스냅샷 ") + name + QStringLiteral(" 채택(데이터 ") + QString::number(count) +
                                 QStringLiteral("행)"));
    return HealResult{db, key};
  }
  appendRecoveryLog(wsDir, QStringLiteral("스냅샷 ") + name + QStringLiteral(" 은 비어 있음 — 계속 탐색"));
  closeQuietly(db);
  if (!fallback) fallback = EmptyFallback{snap, key};
  return std::nullopt;
}

std::optional<HealResult> selfHeal(const QString& wsDir, const QString& passphrase) {
  const std::vector<SnapshotInfo> snapshots = WorkspaceArchive::listSnapshots(wsDir);
  WorkspaceBackup::copySnapshot(QDir(wsDir).filePath(kDbName), 5, QStringLiteral("prerestore"), false);
  std::optional<EmptyFallback> fallback;
  for (const SnapshotInfo& snap : snapshots) {
    try {
      if (auto healed = openAndCount(wsDir, snap, passphrase, fallback)) return healed;
    } catch (const std::exception& e) {
      appendRecoveryLog(wsDir, QStringLiteral("스냅샷 ") + QFileInfo(snap.dir).fileName() +
                                   QStringLiteral(" 처리 중 예외: ") + errorText(e));
    }
  }
  if (fallback) {
    try {
      WorkspaceArchive::restoreSnapshot(wsDir, fallback->snap, RestoreSnapshotOptions{false, false});
      OpenAttempt a = attemptOpen(QDir(wsDir).filePath(kDbName), fallback->key, true);
      if (a.db) {
        appendRecoveryLog(wsDir, QStringLiteral("빈 스냅샷 ") + QFileInfo(fallback->snap.dir).fileName() +
                                     QStringLiteral("으로 복원(대안 없음)"));
        return HealResult{a.db, fallback->key};
      }
    } catch (const std::exception& e) {
      appendRecoveryLog(wsDir, QStringLiteral("빈 스냅샷 폴백 처리 중 예외: ") + errorText(e));
    }
  }
  return std::nullopt;
}

void archiveUnreadable(const QString& wsDir) {
  QString folder;
  try {
    folder = makeUnreadableFolder(wsDir);
  } catch (const std::exception& e) {
    throw WorkspacePreserveFailedException(QStringLiteral("보존 폴더를 만들 수 없음: ") + errorText(e));
  }
  const QDir ws(wsDir), out(folder);
  const QStringList names{kDbName, QStringLiteral("local.db-wal"), QStringLiteral("local.db-shm"), QStringLiteral("db.key"),
                          QStringLiteral("db.key.dpapi")};
  for (int i = 0; i < names.size(); ++i) {
    const QString src = ws.filePath(names[i]);
    QString error;
    if (QFileInfo::exists(src) && !moveInto(src, out.filePath(names[i]), &error)) {
      QString copyError;
      if (copyChecked(src, out.filePath(names[i]), sizeOf(src), &copyError)) {
        std::error_code ec;
        fs::remove(toFsPath(src), ec);
        if (ec) error = QString::fromStdString(ec.message());
      } else {
        error = copyError;
      }
    }
    if (i < 3 && QFileInfo::exists(src))
      throw WorkspacePreserveFailedException(names[i] + QStringLiteral("을 보존 폴더로 옮기지 못했습니다: ") +
                                             (error.isEmpty() ? QStringLiteral("알 수 없는 오류") : error));
  }
}

// A missing database beside snapshots that hold one is a lost file, not a
// first start: heal it instead of opening an empty workspace over them.
bool databaseLost(const QString& wsDir, const QString& dbPath) {
  if (QFileInfo::exists(dbPath)) return false;
  bool lost = false;
  for (const SnapshotInfo& snap : WorkspaceArchive::listSnapshots(wsDir))
    lost = lost || sizeOf(QDir(snap.dir).filePath(kDbName)) > 0;
  if (lost) appendRecoveryLog(wsDir, QStringLiteral("local.db 없음 — 스냅샷에서 복구 시도"));
  return lost;
}

// Opens the database, waiting while a previous run still holds the file.
// Returns the last failed attempt when the file is unreadable; a file held
// through every attempt fails with WorkspaceLockedException.
OpenAttempt openWithRetries(const QString& wsDir, const QString& dbPath, const QString& passphrase) {
  OpenAttempt attempt;
  for (int n = 1; n <= 10; ++n) {
    attempt = attemptOpen(dbPath, passphrase);
    if (attempt.db) break;
    const QString kind = attempt.locked        ? QStringLiteral("잠김/사용중")
                         : attempt.keyMismatch ? QStringLiteral("키 미스매치(복호화 불가)")
                                               : QStringLiteral("손상 의심");
    appendRecoveryLog(wsDir, QStringLiteral("open 실패(시도 ") + QString::number(n) + QStringLiteral("/10, ") + kind +
                                 QStringLiteral("): ") + attempt.error);
    if (!attempt.locked) break;
    Clock::sleepMs(700);
  }
  if (!attempt.db && attempt.locked)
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

// The database did not open: keeps the unreadable files, heals from the
// snapshots, and when none opens moves everything aside and starts empty.
Opening healOrStartFresh(const QString& wsDir, const QString& dbPath, const QString& passphrase,
                         const OpenAttempt& failed) {
  PreserveResult preserved = preserveCurrentUnreadable(wsDir);
  if (preserved.failed) {
    appendRecoveryLog(wsDir, QStringLiteral("🔴 자가복구 중단 — 현재 파일 보존 실패: ") + preserved.error);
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
  if (auto heal = selfHeal(wsDir, passphrase)) {
    opening.db = heal->db;
    adoptHealedKey(wsDir, heal->passphrase, opening);
    if (preserved.dir && failed.keyMismatch)
      opening.notice = S::dbKeyMismatchBody(QFileInfo(*preserved.dir).fileName());
  } else {
    appendRecoveryLog(wsDir, QStringLiteral("모든 복구 실패 → 파일 보존 후 새 작업공간 생성"));
    archiveUnreadable(wsDir);
    opening.passphrase = KeyStore::loadOrCreate(wsDir);
    opening.db = AppDatabase::openAt(dbPath, opening.passphrase);
  }
  return opening;
}

// Writes the log back, takes the "start" snapshot and confirms "db.key",
// unless the key could not be stored: a snapshot then would pair the
// database with the wrong key.
ImportedBackup finishOpening(const QString& wsDir, Opening opening) {
  try {
    opening.db->checkpointTruncate();
  } catch (...) {
  }

  if (opening.adoptionFailed) {
    opening.notice = opening.notice ? *opening.notice + QStringLiteral("\n\n") + S::dbKeyAdoptionFailedBody()
                                    : S::dbKeyAdoptionFailedBody();
  } else {
    WorkspaceBackup::copySnapshot(opening.db.get(), 12, QStringLiteral("start"), false);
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
  makePrivateDirs(wsDir);
  const QString dbPath = QDir(wsDir).filePath(kDbName);
  const QString passphrase = KeyStore::loadOrCreate(wsDir);

  const OpenAttempt attempt = databaseLost(wsDir, dbPath) ? OpenAttempt{} : openWithRetries(wsDir, dbPath, passphrase);
  // Only now: a file still held may be held by a run that is making a snapshot.
  removeUnfinishedSnapshots(wsDir, dbPath);
  Opening opening;
  if (attempt.db) {
    opening.db = attempt.db;
    opening.passphrase = passphrase;
  } else {
    opening = healOrStartFresh(wsDir, dbPath, passphrase, attempt);
  }
  return finishOpening(wsDir, std::move(opening));
}

}  // namespace talvoren
