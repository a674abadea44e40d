#pragma once

// Builds the zips the phone sends: a whole backup or a single-session bundle
// with "counseling.db" (a real SQLCipher database made through AppDatabase
// with the phone's passphrase), "keys.json", "manifest.json" and the
// recordings, whose chunk files are real AES-GCM encryptions (12-byte nonce,
// ciphertext, 16-byte tag) of 16-bit PCM.
//
//   PhoneBackupBuilder b(dir.file("phone"));
//   b.clients.push_back(phoneClient("c1", "김하늘"));
//   b.sessions.push_back(phoneSession("s1", "c1", 3));
//   const QString zip = b.write(dir.file("backup.zip"));

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>
#include <utility>
#include <vector>

#include "db/rows.h"

namespace talvoren::test {

// The chunk file of `plain`: a random 12-byte nonce, the AES-GCM ciphertext
// and the 16-byte tag, no associated data. `key` is 16, 24 or 32 bytes.
QByteArray encryptChunk(const QByteArray& key, const QByteArray& plain);
// The reverse; throws std::runtime_error when the file is too short or the
// tag does not match.
QByteArray decryptChunk(const QByteArray& key, const QByteArray& file);
// `bytes` of 16-bit little-endian PCM (a tone whose pitch depends on `seed`).
QByteArray pcm(qint64 bytes, int seed = 0);
// 32 random bytes.
QByteArray randomKey();

struct PhoneSession {
  Session row;
  std::vector<Segment> segments;    // sessionId is set by the builder
  std::vector<Summary> summaries;   // sessionId is set by the builder
  std::vector<Bookmark> bookmarks;  // sessionId is set by the builder
  std::vector<JournalEntry> journalEntries;  // sessionId is set by the builder
  std::vector<JournalValue> journalValues;   // of those entries, by their ids
  std::vector<QByteArray> chunks;   // the PCM of each chunk, small recordings
  // Large recordings: this many chunks of `generatedChunkBytes` PCM each,
  // generated and encrypted piece by piece (never whole in memory).
  int generatedChunks = 0;
  qint64 generatedChunkBytes = 0;

  int chunkCount() const { return static_cast<int>(chunks.size()) + generatedChunks; }
};

// A client row as the phone writes it.
Client phoneClient(const QString& id, const QString& realName);
// A session of `client` (empty for none) with two segments, one summary and
// `chunkCount` chunks of `chunkBytes` PCM each. Its `chunkDirPath` is the
// phone's own folder path.
PhoneSession phoneSession(const QString& id, const QString& clientId, int chunkCount = 2, qint64 chunkBytes = 3200);
// The file name of chunk `seq`: "chunk_" + seq + ".enc".
QString chunkFileName(qint64 seq);

class PhoneBackupBuilder {
 public:
  // `scratch` receives the database and chunk files before they are zipped.
  explicit PhoneBackupBuilder(QString scratch);

  QString passphrase = QStringLiteral("phone-pass-7Qh3k9LwXr2mZp1s");
  QByteArray fileKey;  // random, 32 bytes
  std::vector<Client> clients;
  // A session may name a client that `clients` lacks, as a phone's
  // database sometimes does.
  std::vector<PhoneSession> sessions;
  std::vector<FormProfile> formProfiles;

  // "manifest.json": "app", "createdAt" and, for a bundle, "sessionId".
  QString app = QStringLiteral("fernquill");
  std::optional<QString> createdAt = QStringLiteral("2025-03-01T09:15:02.042");
  std::optional<QString> bundleSessionId;

  bool withDatabase = true;
  bool withKeys = true;
  bool withManifest = true;
  bool withFileKey = true;
  // Replace the generated "keys.json" or "manifest.json" bytes.
  std::optional<QByteArray> keysJson;
  std::optional<QByteArray> manifestJson;
  // Run on the phone's database after its rows are written (a crafted
  // schema: a view in a table's place, a trigger, an index dropped).
  QStringList databaseStatements;
  // Added after everything else, names exactly as given (hostile ones too).
  std::vector<std::pair<QString, QByteArray>> extraEntries;

  // Makes the database and the chunk files in the scratch folder and writes
  // the zip at `zipPath`; returns `zipPath`.
  QString write(const QString& zipPath);

  // The database made by the last `write`, and a session's chunk files.
  QString databasePath() const;
  QString chunkPath(const QString& sessionId, qint64 seq) const;
  // "keys.json" as it is written.
  QByteArray keysBytes() const;

 private:
  void makeDatabase();
  void makeChunkFiles(const PhoneSession& s);

  QString scratch_;
};

}  // namespace talvoren::test
