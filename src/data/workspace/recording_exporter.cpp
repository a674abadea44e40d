#include "data/workspace/recording_exporter.h"

#include "data/workspace/file_cipher.h"
#include "platform/app_paths.h"
#include "platform/safe_path.h"
#include "texts/app_strings.h"

#include "platform/file_io.h"
#include "platform/folder_handle.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <system_error>

namespace talvoren {
namespace {

// Files of the playback cache and of an export are reached through their
// folder's handle and never through a symbolic link.

[[noreturn]] void throwErrno(const std::string& what, int err = errno) {
  throw std::system_error(err, std::generic_category(), what);
}

std::string text(const QString& s) { return s.toStdString(); }

// Writes into `folder`/`name` through `name` + `suffix`: `fill` writes the
// content to the open descriptor; the file is synced, closed and renamed into
// place. On any failure the transient file is removed and the error
// propagates.
template <typename Fill>
void writeIntoFolder(const FolderHandle& folder, const QString& name, const QString& suffix, int mode, Fill&& fill) {
  const QString part = name + suffix;
  UniqueFd fd(folder.createFresh(part, mode));
  try {
    const std::string what = "cannot write " + text(folder.pathOf(part));
    fill(fd.get(), what);
    if (!syncFd(fd.get())) throwErrno(what);
    if (!fd.close()) throwErrno(what);
    folder.rename(part, name);
    folder.sync();
  } catch (...) {
    fd.close();
    folder.removeQuietly(part);
    throw;
  }
}

// ---------------------------------------------------------------------------

struct Resolved {
  QStringList paths;  // in playing order
  std::vector<qint64> seqs;
  QByteArray key;
  QList<RecordingGap> gaps;
  int total = 0;
  QString signature;
};

QByteArray decodeSourceKey(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly))
    throw std::runtime_error("cannot read " + text(path) + ": " + text(f.errorString()));
  QByteArray raw = f.read(64 * 1024).trimmed();
  // The phone may write either Base64 alphabet.
  raw.replace('-', '+').replace('_', '/');
  auto decoded = QByteArray::fromBase64Encoding(raw, QByteArray::AbortOnBase64DecodingErrors);
  if (!decoded) throw std::runtime_error("the recording key in " + text(path) + " is not valid Base64");
  return *decoded;
}

std::optional<qint64> seqFromName(const QString& name) {
  static const QRegularExpression kChunk(QStringLiteral(R"(\Achunk_(\d+)\.enc\z)"));
  const auto m = kChunk.match(name);
  if (!m.hasMatch()) return std::nullopt;
  bool ok = false;
  const qint64 v = m.captured(1).toLongLong(&ok);
  return ok ? std::optional<qint64>(v) : std::nullopt;
}

Resolved resolveChunks(const Session& session, const std::optional<QByteArray>& fileKey,
                       const std::optional<QString>& workspaceDir, const std::vector<RecordingChunk>& rows) {
  // 1. The chunk folder.
  QString folder;
  if (!session.chunkDirPath.isEmpty() && QFileInfo(session.chunkDirPath).isDir())
    folder = session.chunkDirPath;
  else if (workspaceDir && !workspaceDir->isEmpty() && isPlainComponent(session.id))
    folder = *workspaceDir + QStringLiteral("/recordings/") + session.id;
  if (folder.isEmpty() || !QFileInfo(folder).isDir()) throw RecordingExportError(S::recExportNoAudio());

  // 2. The key: "source.key" beside the chunks wins over the one given.
  Resolved r;
  const QString sourceKey = folder + QStringLiteral("/source.key");
  if (QFileInfo(sourceKey).isFile()) {
    // A key file that cannot be read, is not Base64 or is no AES key: the
    // user is told to receive the recording again, the log gets why.
    try {
      r.key = decodeSourceKey(sourceKey);
      FileCipher check(r.key);
    } catch (const std::exception& e) {
      throw RecordingExportError(S::recExportBadKey(), QString::fromUtf8(e.what()));
    }
  } else if (fileKey && !fileKey->isEmpty()) {
    r.key = *fileKey;
  } else {
    throw RecordingExportError(S::recExportNoKey());
  }
  FileCipher check(r.key);  // an unusable key fails here, before any file is written

  // 3. The ".enc" files directly in the folder, by name.
  QStringList listed;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(toFsPath(folder), ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code typeEc;
    if (!it->is_regular_file(typeEc)) continue;
    const QString name = fromFsPath(it->path().filename());
    if (name.endsWith(QStringLiteral(".enc"))) listed << name;
  }
  if (ec) throw std::runtime_error("cannot list " + text(folder) + ": " + ec.message());
  std::sort(listed.begin(), listed.end());

  struct Chosen {
    QString path;
    qint64 seq;
    QString name;
  };
  std::vector<Chosen> chosen;
  if (!rows.empty()) {
    // 4. Rows first, in sequence order; then files without a row.
    std::vector<RecordingChunk> sorted = rows;
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const RecordingChunk& a, const RecordingChunk& b) { return a.seq < b.seq; });
    QSet<QString> noted;
    for (const RecordingChunk& row : sorted) {
      noted.insert(row.fileName);
      // A stored name that would lead out of the folder is never read.
      const auto path = safeJoin(folder, row.fileName);
      if (path && QFileInfo::exists(*path)) {
        chosen.push_back({*path, row.seq, QFileInfo(*path).fileName()});
        if (QFileInfo(*path).size() != row.byteLength + FileCipher::kOverhead)
          r.gaps.push_back({row.seq, RecordingGap::kShort});
      } else {
        r.gaps.push_back({row.seq, RecordingGap::kMissing});
      }
    }
    const qint64 m = sorted.back().seq;
    int orphans = 0;
    for (const QString& name : listed) {
      if (noted.contains(name)) continue;
      const qint64 seq = seqFromName(name).value_or(m + 1000 + orphans);
      ++orphans;
      chosen.push_back({folder + u'/' + name, seq, name});
      r.gaps.push_back({seq, RecordingGap::kOrphan});
    }
    std::stable_sort(chosen.begin(), chosen.end(), [](const Chosen& a, const Chosen& b) {
      return a.seq != b.seq ? a.seq < b.seq : a.name < b.name;
    });
    r.total = static_cast<int>(rows.size()) + orphans;
  } else {
    // 5. No rows: every file in name order.
    for (qsizetype i = 0; i < listed.size(); ++i)
      chosen.push_back({folder + u'/' + listed[i], seqFromName(listed[i]).value_or(i), listed[i]});
    r.total = static_cast<int>(listed.size());
  }

  // 6. Nothing to play.
  if (chosen.empty()) throw RecordingExportError(S::recExportNoChunks());

  // 7. The signature of what is used.
  qint64 bytes = 0;
  for (const Chosen& c : chosen) {
    r.paths << c.path;
    r.seqs.push_back(c.seq);
    bytes += QFileInfo(c.path).size();
  }
  r.signature = QStringLiteral("%1:%2:%3:%4")
                    .arg(chosen.size())
                    .arg(bytes)
                    .arg(QFileInfo(chosen.back().path).fileName())
                    .arg(r.gaps.size());
  return r;
}

// Decrypts every chunk into `folder`/`name` through a ".part" file and
// returns the sequence numbers of the chunks that could not be read or
// decrypted. Plain inputs and outputs only: safe on any thread.
std::vector<qint64> decryptToWavFile(const FolderHandle& folder, const QString& name, int mode,
                                     const QStringList& paths, const std::vector<qint64>& seqs,
                                     const QByteArray& key, qint64 sampleRate, qint64 channels) {
  const QByteArray emptyHeader = RecordingExporter::wavHeader(0, sampleRate, channels);
  const FileCipher cipher(key);
  std::vector<qint64> failed;
  writeIntoFolder(folder, name, QStringLiteral(".part"), mode, [&](int fd, const std::string& what) {
    if (!writeAll(fd, emptyHeader)) throwErrno(what);
    qint64 audio = 0;
    for (qsizetype i = 0; i < paths.size(); ++i) {
      try {
        audio += cipher.decryptFileTo(paths[i], fd);
      } catch (const FileCipherError&) {
        failed.push_back(seqs[static_cast<size_t>(i)]);
        continue;
      }
      if (audio > RecordingExporter::kMaxAudioLength) break;  // the header below refuses it
    }
    const QByteArray header = RecordingExporter::wavHeader(audio, sampleRate, channels);
    if (!writeAllAt(fd, header.constData(), header.size(), 0)) throwErrno(what);
  });
  return failed;
}

AssembleReport assembleTo(const FolderHandle& folder, const QString& name, int mode, const Session& session,
                          const Resolved& r) {
  const std::vector<qint64> failed =
      decryptToWavFile(folder, name, mode, r.paths, r.seqs, r.key, session.sampleRate, session.numChannels);
  AssembleReport report;
  report.total = r.total;
  report.decoded = static_cast<int>(r.paths.size() - static_cast<qsizetype>(failed.size()));
  for (const RecordingGap& g : r.gaps) {
    const bool failedToo = std::find(failed.begin(), failed.end(), g.seq) != failed.end();
    if (g.kind == RecordingGap::kShort && failedToo) continue;  // reported once, as undecryptable
    report.gaps << g;
  }
  for (qint64 seq : failed) report.gaps << RecordingGap{seq, RecordingGap::kUndecryptable};
  return report;
}

std::optional<AssembleReport> cachedReport(const FolderHandle& folder, const QString& wavName,
                                           const QString& sigName, const Resolved& r) {
  const auto size = folder.regularFileSize(wavName);
  if (!size || *size <= 44) return std::nullopt;
  const UniqueFd fd(folder.openForReading(sigName));
  const std::optional<FileFacts> facts = fd.valid() ? factsOf(fd.get()) : std::nullopt;
  if (!facts) return std::nullopt;
  QByteArray content(std::min<qint64>(facts->size, 64 * 1024), Qt::Uninitialized);
  if (!readAllAt(fd.get(), content.data(), content.size(), 0)) return std::nullopt;
  const QStringList lines = QString::fromUtf8(content).split(u'\n');
  if (lines.first().trimmed() != r.signature) return std::nullopt;
  if (lines.size() > 1 && !lines[1].trimmed().isEmpty()) return std::nullopt;  // had undecryptable chunks
  AssembleReport report;
  report.total = r.total;
  report.decoded = static_cast<int>(r.paths.size());
  report.gaps = r.gaps;
  return report;
}

// Never fails: on any problem no signature is left, so the next playback
// assembles afresh.
void writeSig(const FolderHandle& folder, const QString& sigName, const Resolved& r, const AssembleReport& report) {
  const QString suffix = QStringLiteral(".tmp");
  try {
    QStringList broken;
    for (const RecordingGap& g : report.gaps)
      if (g.kind == RecordingGap::kUndecryptable) broken << QString::number(g.seq);
    const QByteArray body = (r.signature + u'\n' + broken.join(u',')).toUtf8();
    writeIntoFolder(folder, sigName, suffix, kPrivateFileMode, [&](int fd, const std::string& what) {
      if (!writeAll(fd, body)) throwErrno(what);
    });
  } catch (...) {
    folder.removeQuietly(sigName + suffix);
    folder.removeQuietly(sigName);
  }
}

void copyFileInto(int in, const FolderHandle& folder, const QString& name, int mode) {
  writeIntoFolder(folder, name, QStringLiteral(".part"), mode, [&](int out, const std::string& what) {
    if (copyContents(in, out) < 0) throwErrno(what);
  });
}

// Assemblies of one session share the playback, ".part" and signature
// names, so everything that writes or reads one session's playback copy runs
// under that session's lock; a later caller waits and then finds the copy
// the first one made. Clearing the whole cache waits for all of them.
class CacheLocks {
  struct Slot {
    std::mutex mutex;
    int users = 0;
  };

 public:
  static CacheLocks& instance() {
    static CacheLocks locks;
    return locks;
  }

  // Holds the copy of one session (and the cache, shared) while it lives.
  class OneSession {
   public:
    OneSession(const QString& key) : locks_(instance()), key_(key), cache_(locks_.cache_) {
      {
        std::lock_guard hold(locks_.mutex_);
        std::shared_ptr<Slot>& slot = locks_.slots_[key_];
        if (!slot) slot = std::make_shared<Slot>();
        ++slot->users;
        slot_ = slot;
      }
      held_ = std::unique_lock(slot_->mutex);
    }
    ~OneSession() {
      held_.unlock();
      std::lock_guard hold(locks_.mutex_);
      if (--slot_->users == 0) locks_.slots_.erase(key_);
    }
    OneSession(const OneSession&) = delete;
    OneSession& operator=(const OneSession&) = delete;

   private:
    CacheLocks& locks_;
    QString key_;
    std::shared_lock<std::shared_mutex> cache_;
    std::shared_ptr<Slot> slot_;
    std::unique_lock<std::mutex> held_;
  };

  // Holds the whole cache: waits for every running assembly.
  static std::unique_lock<std::shared_mutex> whole() { return std::unique_lock(instance().cache_); }

 private:
  std::shared_mutex cache_;
  std::mutex mutex_;
  std::map<QString, std::shared_ptr<Slot>> slots_;
};

void putLe32(char* p, quint32 v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}
void putLe16(char* p, quint16 v) {
  p[0] = static_cast<char>(v & 0xFF);
  p[1] = static_cast<char>(v >> 8);
}

}  // namespace

// ---------------------------------------------------------------------------

bool AssembleReport::hasLoss() const {
  return std::any_of(gaps.begin(), gaps.end(), [](const RecordingGap& g) {
    return g.kind == RecordingGap::kMissing || g.kind == RecordingGap::kUndecryptable;
  });
}

static int countKind(const QList<RecordingGap>& gaps, const QString& kind) {
  return static_cast<int>(std::count_if(gaps.begin(), gaps.end(), [&](const RecordingGap& g) { return g.kind == kind; }));
}
int AssembleReport::shortCount() const { return countKind(gaps, RecordingGap::kShort); }
int AssembleReport::missingCount() const { return countKind(gaps, RecordingGap::kMissing); }
int AssembleReport::orphanCount() const { return countKind(gaps, RecordingGap::kOrphan); }
int AssembleReport::brokenCount() const { return countKind(gaps, RecordingGap::kUndecryptable); }

QByteArray RecordingExporter::wavHeader(qint64 audioLength, qint64 sampleRate, qint64 channels) {
  if (sampleRate <= 0 || sampleRate > 0xFFFFFFFFLL)
    throw WavHeaderError("a WAV file cannot have a sample rate of " + std::to_string(sampleRate));
  // The block alignment (channels x 2) is a 16-bit field.
  if (channels <= 0 || channels * 2 > 0xFFFF)
    throw WavHeaderError("a WAV file cannot have " + std::to_string(channels) + " channels");
  const qint64 byteRate = sampleRate * channels * 2;
  if (byteRate > 0xFFFFFFFFLL)
    throw WavHeaderError("a WAV file cannot carry " + std::to_string(byteRate) + " bytes per second");
  if (audioLength < 0 || audioLength > kMaxAudioLength)
    throw WavHeaderError("the recording is too long for a WAV file: " + std::to_string(audioLength) +
                         " bytes of audio, at most " + std::to_string(kMaxAudioLength));
  QByteArray h(44, '\0');
  char* p = h.data();
  std::memcpy(p, "RIFF", 4);
  putLe32(p + 4, static_cast<quint32>(audioLength + 36));
  std::memcpy(p + 8, "WAVE", 4);
  std::memcpy(p + 12, "fmt ", 4);
  putLe32(p + 16, 16);
  putLe16(p + 20, 1);
  putLe16(p + 22, static_cast<quint16>(channels));
  putLe32(p + 24, static_cast<quint32>(sampleRate));
  putLe32(p + 28, static_cast<quint32>(byteRate));
  putLe16(p + 32, static_cast<quint16>(channels * 2));
  putLe16(p + 34, 16);
  std::memcpy(p + 36, "data", 4);
  putLe32(p + 40, static_cast<quint32>(audioLength));
  return h;
}

QString RecordingExporter::playbackFolder() {
  return privateTemporaryFolder(QStringLiteral("playback"));
}

QString RecordingExporter::playbackFileName(const QString& sessionId) {
  // An id that is not one plain name never goes into a file name as it is.
  const QString part = isPlainComponent(sessionId)
                           ? sessionId
                           : QString::fromLatin1(
                                 QCryptographicHash::hash(sessionId.toUtf8(), QCryptographicHash::Sha256).toHex());
  return QStringLiteral("play_") + part + QStringLiteral(".wav");
}

QString RecordingExporter::assembleWavToTemp(const std::optional<QString>& workspaceDir,
                                             const std::vector<RecordingChunk>& chunks,
                                             const std::optional<QByteArray>& fileKey,
                                             const ReportCallback& onReport, const Session& session) {
  const QString wavName = playbackFileName(session.id);
  AssembleReport report;
  QString path;
  {
    const CacheLocks::OneSession hold(wavName);
    const Resolved r = resolveChunks(session, fileKey, workspaceDir, chunks);
    const FolderHandle folder = FolderHandle::openPrivate(playbackFolder(), true);
    const QString sigName = wavName + QStringLiteral(".sig");
    if (auto cached = cachedReport(folder, wavName, sigName, r)) {
      report = *cached;
    } else {
      // No signature may describe the WAV while it is being replaced.
      folder.removeQuietly(sigName);
      report = assembleTo(folder, wavName, kPrivateFileMode, session, r);
      writeSig(folder, sigName, r, report);
    }
    path = folder.pathOf(wavName);
  }
  if (onReport) onReport(report);
  return path;
}

AssembleReport RecordingExporter::writeWavTo(const std::optional<QString>& workspaceDir,
                                             const std::vector<RecordingChunk>& chunks,
                                             const std::optional<QByteArray>& fileKey, const QString& targetPath,
                                             const Session& session) {
  const Resolved r = resolveChunks(session, fileKey, workspaceDir, chunks);
  const FolderHandle target = FolderHandle::open(QFileInfo(targetPath).absolutePath());
  const QString targetName = QFileInfo(targetPath).fileName();

  // The playback copy serves when it is valid; an unusable cache folder only
  // means assembling afresh.
  FolderHandle cache;
  try {
    cache = FolderHandle::openPrivate(playbackFolder(), false);
  } catch (const std::exception&) {
  }
  if (cache.valid()) {
    const QString wavName = playbackFileName(session.id);
    const CacheLocks::OneSession hold(wavName);
    if (auto cached = cachedReport(cache, wavName, wavName + QStringLiteral(".sig"), r)) {
      const UniqueFd in(cache.openForReading(wavName));
      if (in.valid()) {
        copyFileInto(in.get(), target, targetName, kDefaultFileMode);
        return *cached;
      }
    }
  }
  return assembleTo(target, targetName, kDefaultFileMode, session, r);
}

void RecordingExporter::clearPlaybackCache() {
  try {
    const auto hold = CacheLocks::whole();
    // A folder that is missing, a link or another user's holds nothing of ours.
    const FolderHandle folder = FolderHandle::openPrivate(playbackFolder(), false);
    if (!folder.valid()) return;
    QStringList names;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(toFsPath(folder.path()), ec), end; !ec && it != end;
         it.increment(ec))
      names << fromFsPath(it->path().filename());
    for (const QString& name : names) {
      if (!name.startsWith(QStringLiteral("play_"))) continue;
      if (name.endsWith(QStringLiteral(".wav")) || name.endsWith(QStringLiteral(".wav.sig")) ||
          name.endsWith(QStringLiteral(".part")) || name.endsWith(QStringLiteral(".tmp")))
        folder.removeQuietly(name);
    }
  } catch (...) {
    // Best effort: what could not be removed goes with the next clearing.
  }
}

void RecordingExporter::removePlaybackCopy(const QString& sessionId) {
  try {
    const QString wavName = playbackFileName(sessionId);
    const CacheLocks::OneSession hold(wavName);
    const FolderHandle folder = FolderHandle::openPrivate(playbackFolder(), false);
    if (!folder.valid()) return;
    const QString sigName = wavName + QStringLiteral(".sig");
    folder.removeQuietly(sigName);  // first, so that no signature ever describes a missing WAV
    folder.removeQuietly(wavName);
    // What an interrupted run may have left.
    folder.removeQuietly(wavName + QStringLiteral(".part"));
    folder.removeQuietly(sigName + QStringLiteral(".tmp"));
  } catch (...) {
  }
}

}  // namespace talvoren
