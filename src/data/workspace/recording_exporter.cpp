#include "data/workspace/recording_exporter.h"

#include "app_strings.h"
#include "core/app_paths.h"
#include "data/workspace/file_cipher.h"
#include "platform/safe_path.h"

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
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace talvoren {
namespace {

// ---------------------------------------------------------------------------
// Small POSIX helpers. Files inside an output folder are reached through the
// folder's descriptor and never through a symbolic link.

[[noreturn]] void throwErrno(const std::string& what, int err = errno) {
  throw std::system_error(err, std::generic_category(), what);
}

std::string text(const QString& s) { return s.toStdString(); }
QByteArray native(const QString& s) { return QFile::encodeName(s); }

void writeFully(int fd, const char* data, qint64 size, const std::string& what) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, static_cast<size_t>(size));
    if (n < 0) {
      if (errno == EINTR) continue;
      throwErrno(what);
    }
    data += n;
    size -= n;
  }
}

void pwriteFully(int fd, const char* data, qint64 size, off_t offset, const std::string& what) {
  while (size > 0) {
    const ssize_t n = ::pwrite(fd, data, static_cast<size_t>(size), offset);
    if (n < 0) {
      if (errno == EINTR) continue;
      throwErrno(what);
    }
    data += n;
    size -= n;
    offset += n;
  }
}

// An open folder; files are created in it with openat and O_NOFOLLOW.
class Folder {
 public:
  Folder() = default;
  Folder(int fd, QString path) : fd_(fd), path_(std::move(path)) {}
  Folder(Folder&& o) noexcept : fd_(std::exchange(o.fd_, -1)), path_(std::move(o.path_)) {}
  Folder& operator=(Folder&& o) noexcept {
    std::swap(fd_, o.fd_);
    std::swap(path_, o.path_);
    return *this;
  }
  ~Folder() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool valid() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  QString pathOf(const QString& name) const { return path_ + u'/' + name; }

  // A new, empty file (an old file or link of that name is removed first).
  int createFresh(const QString& name, mode_t mode) const {
    const QByteArray n = native(name);
    ::unlinkat(fd_, n.constData(), 0);
    const int fd = ::openat(fd_, n.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0) throwErrno("cannot create " + text(pathOf(name)));
    return fd;
  }
  void removeQuietly(const QString& name) const { ::unlinkat(fd_, native(name).constData(), 0); }
  void rename(const QString& from, const QString& to) const {
    if (::renameat(fd_, native(from).constData(), fd_, native(to).constData()) != 0)
      throwErrno("cannot rename " + text(pathOf(from)) + " to " + text(pathOf(to)));
  }
  void sync() const { ::fsync(fd_); }
  // The size of a regular file (not a link), or none.
  std::optional<qint64> regularFileSize(const QString& name) const {
    struct stat st {};
    if (::fstatat(fd_, native(name).constData(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode))
      return std::nullopt;
    return static_cast<qint64>(st.st_size);
  }
  // A regular file opened for reading without following a link, or -1.
  int openForReading(const QString& name) const {
    const int fd = ::openat(fd_, native(name).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return -1;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      ::close(fd);
      return -1;
    }
    return fd;
  }

 private:
  int fd_ = -1;
  QString path_;
};

// The private playback folder, made when `create` and missing. An unusable
// one throws; a missing one without `create` gives an invalid Folder.
Folder openPlaybackFolder(bool create) {
  const QString path = RecordingExporter::playbackFolder();
  if (create) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    if (::mkdir(native(path).constData(), 0700) != 0 && errno != EEXIST)
      throwErrno("cannot create the playback folder " + text(path));
  }
  const int fd = ::open(native(path).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    if (!create && errno == ENOENT) return {};
    if (errno == ELOOP || errno == ENOTDIR)
      throw std::runtime_error("The playback folder " + text(path) + " is a link or not a folder; it is not used.");
    throwErrno("cannot open the playback folder " + text(path));
  }
  Folder folder(fd, path);
  struct stat st {};
  if (::fstat(fd, &st) != 0) throwErrno("cannot check the playback folder " + text(path));
  if (st.st_uid != ::geteuid())
    throw std::runtime_error("The playback folder " + text(path) + " belongs to another user; it is not used.");
  if ((st.st_mode & 07777) != 0700 && ::fchmod(fd, 0700) != 0)
    throwErrno("cannot make the playback folder " + text(path) + " private");
  return folder;
}

// The folder that will hold an exported file.
Folder openParentOf(const QString& target) {
  const QString parent = QFileInfo(target).absolutePath();
  const int fd = ::open(native(parent).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) throwErrno("cannot open the folder " + text(parent));
  return Folder(fd, parent);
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
  if (QFileInfo(sourceKey).isFile())
    r.key = decodeSourceKey(sourceKey);
  else if (fileKey && !fileKey->isEmpty())
    r.key = *fileKey;
  else
    throw RecordingExportError(S::recExportNoKey());
  FileCipher check(r.key);  // an unusable key fails here, before any file is written

  // 3. The ".enc" files directly in the folder, by name.
  QStringList listed;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(native(folder).toStdString(), ec), end; !ec && it != end;
       it.increment(ec)) {
    std::error_code typeEc;
    if (!it->is_regular_file(typeEc)) continue;
    const QString name = QFile::decodeName(QByteArray::fromStdString(it->path().filename().string()));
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
std::vector<qint64> decryptToWavFile(const Folder& folder, const QString& name, mode_t mode,
                                     const QStringList& paths, const std::vector<qint64>& seqs,
                                     const QByteArray& key, qint64 sampleRate, qint64 channels) {
  const QByteArray emptyHeader = RecordingExporter::wavHeader(0, sampleRate, channels);
  const FileCipher cipher(key);
  const QString part = name + QStringLiteral(".part");
  const int fd = folder.createFresh(part, mode);
  std::vector<qint64> failed;
  bool open = true;
  try {
    const std::string what = "cannot write " + text(folder.pathOf(part));
    writeFully(fd, emptyHeader.constData(), emptyHeader.size(), what);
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
    pwriteFully(fd, header.constData(), header.size(), 0, what);
    if (::fsync(fd) != 0) throwErrno(what);
    open = false;
    if (::close(fd) != 0) throwErrno(what);
    folder.rename(part, name);
    folder.sync();
  } catch (...) {
    if (open) ::close(fd);
    folder.removeQuietly(part);
    throw;
  }
  return failed;
}

AssembleReport assembleTo(const Folder& folder, const QString& name, mode_t mode, const Session& session,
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

std::optional<AssembleReport> cachedReport(const Folder& folder, const QString& wavName, const QString& sigName,
                                           const Resolved& r) {
  const auto size = folder.regularFileSize(wavName);
  if (!size || *size <= 44) return std::nullopt;
  const int fd = folder.openForReading(sigName);
  if (fd < 0) return std::nullopt;
  QByteArray content;
  char buf[4096];
  while (content.size() < 64 * 1024) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    content.append(buf, n);
  }
  ::close(fd);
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
void writeSig(const Folder& folder, const QString& sigName, const Resolved& r, const AssembleReport& report) {
  const QString tmp = sigName + QStringLiteral(".tmp");
  try {
    QStringList broken;
    for (const RecordingGap& g : report.gaps)
      if (g.kind == RecordingGap::kUndecryptable) broken << QString::number(g.seq);
    const QByteArray body = (r.signature + u'\n' + broken.join(u',')).toUtf8();
    const int fd = folder.createFresh(tmp, 0600);
    bool ok = true;
    try {
      writeFully(fd, body.constData(), body.size(), "cannot write the signature");
    } catch (...) {
      ok = false;
    }
    ok = ::fsync(fd) == 0 && ok;
    ok = ::close(fd) == 0 && ok;
    if (!ok) throw std::runtime_error("cannot write the signature");
    folder.rename(tmp, sigName);
  } catch (...) {
    folder.removeQuietly(tmp);
    folder.removeQuietly(sigName);
  }
}

void copyFileInto(int in, const Folder& folder, const QString& name, mode_t mode) {
  const QString part = name + QStringLiteral(".part");
  const int out = folder.createFresh(part, mode);
  bool open = true;
  try {
    const std::string what = "cannot write " + text(folder.pathOf(part));
    // In the kernel where it can; by hand where the file systems do not allow it.
    bool byHand = false;
    while (true) {
      const ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, 1 << 30, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EXDEV || errno == ENOSYS || errno == EOPNOTSUPP || errno == EINVAL)) {
        byHand = true;
        break;
      }
      if (n < 0) throwErrno(what);
      if (n == 0) break;
    }
    std::vector<char> buf(byHand ? 1 << 20 : 0);
    while (byHand) {
      const ssize_t n = ::read(in, buf.data(), buf.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) throwErrno("cannot read the playback copy");
      if (n == 0) break;
      writeFully(out, buf.data(), n, what);
    }
    if (::fsync(out) != 0) throwErrno(what);
    open = false;
    if (::close(out) != 0) throwErrno(what);
    folder.rename(part, name);
    folder.sync();
  } catch (...) {
    if (open) ::close(out);
    folder.removeQuietly(part);
    throw;
  }
}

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
  return QDir::cleanPath(AppPaths::temporary()) + QStringLiteral("/talvoren-playback-") +
         QString::number(::geteuid());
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
  const Resolved r = resolveChunks(session, fileKey, workspaceDir, chunks);
  const Folder folder = openPlaybackFolder(true);
  const QString wavName = playbackFileName(session.id);
  const QString sigName = wavName + QStringLiteral(".sig");
  AssembleReport report;
  if (auto cached = cachedReport(folder, wavName, sigName, r)) {
    report = *cached;
  } else {
    // No signature may describe the WAV while it is being replaced.
    folder.removeQuietly(sigName);
    report = assembleTo(folder, wavName, 0600, session, r);
    writeSig(folder, sigName, r, report);
  }
  if (onReport) onReport(report);
  return folder.pathOf(wavName);
}

AssembleReport RecordingExporter::writeWavTo(const std::optional<QString>& workspaceDir,
                                             const std::vector<RecordingChunk>& chunks,
                                             const std::optional<QByteArray>& fileKey, const QString& targetPath,
                                             const Session& session) {
  const Resolved r = resolveChunks(session, fileKey, workspaceDir, chunks);
  const Folder target = openParentOf(targetPath);
  const QString targetName = QFileInfo(targetPath).fileName();

  // The playback copy serves when it is valid; an unusable cache folder only
  // means assembling afresh.
  Folder cache;
  try {
    cache = openPlaybackFolder(false);
  } catch (const std::exception&) {
  }
  if (cache.valid()) {
    const QString wavName = playbackFileName(session.id);
    if (auto cached = cachedReport(cache, wavName, wavName + QStringLiteral(".sig"), r)) {
      const int in = cache.openForReading(wavName);
      if (in >= 0) {
        try {
          copyFileInto(in, target, targetName, 0666);
        } catch (...) {
          ::close(in);
          throw;
        }
        ::close(in);
        return *cached;
      }
    }
  }
  return assembleTo(target, targetName, 0666, session, r);
}

}  // namespace talvoren
