#pragma once

// Assembles a session's encrypted recording chunks into one 16-bit PCM WAV
// file: for the inline player (a cached copy in a private folder under the
// temporary folder, reused while the chunk files stay the same) or for an
// export to a path the user chose. What was missing or damaged is reported as
// an AssembleReport; a damaged chunk never stops the assembly.
//
// The operations are synchronous, so they are meant to run on a worker
// thread (the view calls them through QtConcurrent). Whatever touches one
// session's playback copy (its assembly, an export's read of it, its removal)
// runs one at a time per session: a later caller waits on its own thread and
// then reuses the copy the first one made.

#include <QByteArray>
#include <QList>
#include <QString>

#include <functional>
#include <optional>
#include <stdexcept>
#include <vector>

#include "db/rows.h"


namespace talvoren {

// One problem chunk.
struct RecordingGap {
  static inline const QString kShort = QStringLiteral("short");  // size differs from the row; still used
  static inline const QString kMissing = QStringLiteral("missing");  // the row's file is absent
  static inline const QString kOrphan = QStringLiteral("orphan");  // a ".enc" file without a row; used
  static inline const QString kUndecryptable = QStringLiteral("undecryptable");  // unreadable or tag mismatch

  qint64 seq = 0;
  QString kind;
  bool operator==(const RecordingGap&) const = default;
};

// The outcome of one assembly.
struct AssembleReport {
  int total = 0;  // chunks expected: rows plus orphan files (without rows, the files found)
  int decoded = 0;  // files decrypted into the WAV
  QList<RecordingGap> gaps;

  bool hasLoss() const;  // some gap is "missing" or "undecryptable"
  int shortCount() const;
  int missingCount() const;
  int orphanCount() const;
  int brokenCount() const;  // "undecryptable"
  bool operator==(const AssembleReport&) const = default;
};

// A recording that cannot be assembled at all; what() is the user text
// (UTF-8): no audio folder, no usable key, or no chunk file. `detail` is what
// went wrong in technical terms, for the log only (never key material).
class RecordingExportError : public std::runtime_error {
 public:
  explicit RecordingExportError(const QString& text, const QString& detail = {})
      : std::runtime_error(text.toStdString()), text_(text), detail_(detail) {}
  const QString& text() const { return text_; }
  const QString& detail() const { return detail_; }

 private:
  QString text_;
  QString detail_;
};

// A WAV header field that would not hold its value.
class WavHeaderError : public std::runtime_error {
  using std::runtime_error::runtime_error;
};

class RecordingExporter {
 public:
  using ReportCallback = std::function<void(const AssembleReport&)>;

  // Assembles (or reuses) the playback WAV of `session` and returns its path;
  // `onReport` receives the report before the path is returned. `workspaceDir`
  // is the opened phone backup's folder (none for the local workspace), and
  // `fileKey` its recording key; a "source.key" in the chunk folder wins over
  // it. Throws RecordingExportError with one of the three user texts, the
  // error of an unusable key or "source.key", a WAV header error, or a file
  // error (then no half-written file is left).
  static QString assembleWavToTemp(const std::optional<QString>& workspaceDir,
                                   const std::vector<RecordingChunk>& chunks,
                                   const std::optional<QByteArray>& fileKey, const ReportCallback& onReport,
                                   const Session& session);

  // Writes the WAV of `session` to `targetPath` (through ".part" and a
  // rename), copying the playback WAV when it is valid for these chunks.
  // Never writes or updates the playback cache. Failures as above.
  static AssembleReport writeWavTo(const std::optional<QString>& workspaceDir,
                                   const std::vector<RecordingChunk>& chunks,
                                   const std::optional<QByteArray>& fileKey, const QString& targetPath,
                                   const Session& session);

  // The 44-byte header of a 16-bit PCM WAV with `audioLength` bytes of audio.
  // Throws WavHeaderError when a field does not fit: a sample rate or
  // channel count of zero or less, or too large, or more audio than the
  // 32-bit lengths can hold.
  static QByteArray wavHeader(qint64 audioLength, qint64 sampleRate, qint64 channels);

  // The most audio one WAV file can carry (its RIFF length is audio + 36).
  static constexpr qint64 kMaxAudioLength = 0xFFFFFFFFLL - 36;

  // The program's own folder for playback copies, under the temporary
  // folder: private to the user (0700), its files 0600. It is refused when
  // it is a symbolic link, not a folder, or owned by another user.
  static QString playbackFolder();
  // The name of the playback WAV of a session id inside that folder.
  static QString playbackFileName(const QString& sessionId);

  // Removes every playback copy (the window's close, another workspace):
  // decrypted audio never outlives the run that needed it. Waits for the
  // assemblies that are running, and takes what they left half-written too.
  // Never fails.
  static void clearPlaybackCache();
  // Removes the playback copy of one session and its signature, after the
  // session's running assembly, if any. Never fails.
  static void removePlaybackCopy(const QString& sessionId);
};

}  // namespace talvoren
