/*
 * Builds the phone's zips for tests from the public fields. makeDatabase writes the rows through
 * AppDatabase into counseling.db in the scratch folder. makeChunkFiles encrypts each session's PCM
 * under fileKey with ChunkEncryptor, and write runs both before it hands the files and generated
 * JSON to one ZipWriter. encryptChunk and decryptChunk share ChunkEncryptor's nonce, ciphertext
 * and tag layout. All PCM comes from a one-second tone that repeats, so any byte range can be
 * regenerated from its offset alone; large chunks are therefore encrypted in 1 MiB pieces without
 * being held whole.
 */
#include "support/phone_backup_builder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <stdexcept>

#include "core/zip_archive.h"
#include "db/database.h"

namespace talvoren::test {
namespace {

// The chunk file layout puts kNonce bytes before the ciphertext and kTag bytes after it; kPiece (1
// << 20 = 1048576 bytes) is the most PCM generated per update for large recordings.
constexpr int kNonce = 12;
constexpr int kTag = 16;
constexpr qint64 kPiece = 1 << 20;

using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

// The key length alone picks the AES-GCM variant; a length such as 20 throws before any cipher
// context is used.
const EVP_CIPHER* gcmFor(const QByteArray& key) {
  switch (key.size()) {
    case 16: return EVP_aes_128_gcm();
    case 24: return EVP_aes_192_gcm();
    case 32: return EVP_aes_256_gcm();
    default: throw std::runtime_error("AES-GCM key must be 16, 24 or 32 bytes");
  }
}

// Encrypts piece by piece into `sink`: nonce first, then ciphertext, then tag.
class ChunkEncryptor {
 public:
  // Set-up takes two init calls, so the nonce length can be set to 12 after the cipher is chosen
  // and before the key and nonce are given; each encryptor draws a fresh nonce and hands it to the
  // sink before any ciphertext.
  ChunkEncryptor(const QByteArray& key, const std::function<void(const QByteArray&)>& sink)
      : ctx_(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free), sink_(sink) {
    QByteArray nonce(kNonce, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char*>(nonce.data()), kNonce) != 1)
      throw std::runtime_error("RAND_bytes failed");
    if (!ctx_ || EVP_EncryptInit_ex(ctx_.get(), gcmFor(key), nullptr, nullptr, nullptr) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx_.get(), EVP_CTRL_GCM_SET_IVLEN, kNonce, nullptr) != 1 ||
        EVP_EncryptInit_ex(ctx_.get(), nullptr, nullptr, reinterpret_cast<const unsigned char*>(key.constData()),
                           reinterpret_cast<const unsigned char*>(nonce.constData())) != 1)
      throw std::runtime_error("AES-GCM set-up failed");
    sink_(nonce);
  }
  void update(const QByteArray& plain) {
    // GCM gives as many bytes as it takes; the extra 16 are headroom, and the truncate to n keeps
    // only what was written.
    QByteArray out(plain.size() + 16, '\0');
    int n = 0;
    if (EVP_EncryptUpdate(ctx_.get(), reinterpret_cast<unsigned char*>(out.data()), &n,
                          reinterpret_cast<const unsigned char*>(plain.constData()), static_cast<int>(plain.size())) != 1)
      throw std::runtime_error("AES-GCM encryption failed");
    out.truncate(n);
    sink_(out);
  }
  // Call once, after the last update: any bytes Final yields go out first, then the tag, which is
  // only read after Final. A file never finished lacks its tag, and decryptChunk rejects it.
  void finish() {
    unsigned char rest[32];
    int n = 0;
    if (EVP_EncryptFinal_ex(ctx_.get(), rest, &n) != 1) throw std::runtime_error("AES-GCM encryption failed");
    if (n > 0) sink_(QByteArray(reinterpret_cast<const char*>(rest), n));
    QByteArray tag(kTag, '\0');
    if (EVP_CIPHER_CTX_ctrl(ctx_.get(), EVP_CTRL_GCM_GET_TAG, kTag, tag.data()) != 1)
      throw std::runtime_error("AES-GCM tag failed");
    sink_(tag);
  }

 private:
  // The unique_ptr frees the context also when a step throws.
  CipherCtx ctx_;
  std::function<void(const QByteArray&)> sink_;
};

// One second of a tone at 16 kHz: a whole number of cycles, so it repeats
// seamlessly.
QByteArray toneSecond(int seed) {
  // 16000 samples of 2 bytes give 32000 bytes. The pitch 220 + 30 * (seed % 20) Hz is a whole
  // number (seed 3 gives 310 Hz), so the second holds whole cycles. The amplitude 9000 stays
  // inside qint16.
  constexpr int kRate = 16000;
  QByteArray out(kRate * 2, '\0');
  const double step = 2.0 * M_PI * (220.0 + 30.0 * (seed % 20)) / kRate;
  for (int i = 0; i < kRate; ++i) {
    const auto sample = static_cast<qint16>(std::lround(9000.0 * std::sin(step * i)));
    // Low byte first: little-endian samples.
    out[2 * i] = static_cast<char>(sample & 0xff);
    out[2 * i + 1] = static_cast<char>((sample >> 8) & 0xff);
  }
  return out;
}

// PCM from byte `offset` on, so that pieces of one recording join up.
QByteArray pcmPiece(qint64 offset, qint64 bytes, int seed) {
  const QByteArray tone = toneSecond(seed);
  QByteArray out;
  out.reserve(bytes);
  // Starts inside the tone at offset modulo 32000 (offset 40000 starts at 8000), then wraps to 0
  // for each further copy.
  qint64 at = offset % tone.size();
  while (out.size() < bytes) {
    const qint64 n = std::min<qint64>(tone.size() - at, bytes - out.size());
    out.append(tone.constData() + at, n);
    at = 0;
  }
  return out;
}

// Fixed base plus `seconds`, so every row time is stable and ordered across runs.
QDateTime at(qint64 seconds) { return QDateTime::fromSecsSinceEpoch(1740000000 + seconds); }

// The folder as the phone names it, kept only in chunkDirPath; the files themselves are written
// under the scratch folder.
QString phoneFolder(const QString& sessionId) {
  return QStringLiteral("/data/user/0/app.fernquill/files/recordings/") + sessionId;
}

}  // namespace

// The sink appends nonce, ciphertext and tag to `out` in that order.
QByteArray encryptChunk(const QByteArray& key, const QByteArray& plain) {
  QByteArray out;
  ChunkEncryptor enc(key, [&](const QByteArray& b) { out += b; });
  enc.update(plain);
  enc.finish();
  return out;
}

// The first 12 bytes are the nonce, the last 16 the tag, and the n bytes between them the
// ciphertext: a 3228-byte file gives n = 3200. The tag is set before DecryptFinal, which fails on
// a mismatch; every failing step throws the same error.
QByteArray decryptChunk(const QByteArray& key, const QByteArray& file) {
  if (file.size() < kNonce + kTag) throw std::runtime_error("chunk file too short");
  CipherCtx ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
  const auto* nonce = reinterpret_cast<const unsigned char*>(file.constData());
  const int n = static_cast<int>(file.size()) - kNonce - kTag;
  QByteArray out(n + 16, '\0');
  int len = 0, rest = 0;
  QByteArray tag = file.right(kTag);
  if (EVP_DecryptInit_ex(ctx.get(), gcmFor(key), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kNonce, nullptr) != 1 ||
      EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, reinterpret_cast<const unsigned char*>(key.constData()), nonce) != 1 ||
      EVP_DecryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), &len,
                        reinterpret_cast<const unsigned char*>(file.constData()) + kNonce, n) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTag, tag.data()) != 1 ||
      EVP_DecryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(out.data()) + len, &rest) != 1)
    throw std::runtime_error("chunk does not decrypt");
  // len + rest is the plaintext's length.
  out.truncate(len + rest);
  return out;
}

QByteArray pcm(qint64 bytes, int seed) { return pcmPiece(0, bytes, seed); }

QByteArray randomKey() {
  QByteArray key(32, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(key.data()), 32) != 1) throw std::runtime_error("RAND_bytes failed");
  return key;
}

// Sequence 7 gives "chunk_7.enc"; makeDatabase, chunkPath and the zip names all use it, so they
// agree.
QString chunkFileName(qint64 seq) { return QStringLiteral("chunk_%1.enc").arg(seq); }

// Fixed values, so tests can compare what the receiver imports; creation is at(0), the last
// session and update at(3600).
Client phoneClient(const QString& id, const QString& realName) {
  Client c;
  c.id = id;
  c.realName = realName;
  c.counselingType = QStringLiteral("adult");
  c.memo = QStringLiteral("memo of ") + realName;
  c.createdAt = at(0);
  c.lastSessionAt = at(3600);
  c.status = QStringLiteral("active");
  c.chiefComplaint = QStringLiteral("잠이 오지 않음");
  c.tagsJson = QStringLiteral("[\"수면\"]");
  c.updatedAt = at(3600);
  return c;
}

// The session runs from at(600) to at(3600), and durationMs 3000000 matches those 3000 s. An empty
// clientId leaves the optional unset. Chunk i is bytes i * chunkBytes onward of one tone seeded by
// the id's length, so the chunks join up; the default 3200 bytes is 0.1 s of 16 kHz mono.
PhoneSession phoneSession(const QString& id, const QString& clientId, int chunkCount, qint64 chunkBytes) {
  PhoneSession s;
  s.row.id = id;
  if (!clientId.isEmpty()) s.row.clientId = clientId;
  s.row.name = QStringLiteral("Session ") + id;
  s.row.status = QStringLiteral("done");
  s.row.startedAt = at(600);
  s.row.endedAt = at(600 + 3000);
  s.row.durationMs = 3000000;
  s.row.sampleRate = 16000;
  s.row.numChannels = 1;
  s.row.chunkDirPath = phoneFolder(id);
  for (int i = 0; i < 2; ++i) {
    Segment g;
    g.idx = i;
    g.speakerLabel = i == 0 ? QStringLiteral("A") : QStringLiteral("B");
    g.startMs = i * 1000;
    g.endMs = i * 1000 + 900;
    g.content = QStringLiteral("line %1 of %2").arg(i).arg(id);
    s.segments.push_back(g);
  }
  Summary m;
  m.size = QStringLiteral("short");
  m.content = QStringLiteral("summary of ") + id;
  m.groundingJson = QStringLiteral("[]");
  m.isConfirmed = true;
  m.updatedAt = at(4000);
  s.summaries.push_back(m);
  for (int i = 0; i < chunkCount; ++i) s.chunks.push_back(pcmPiece(i * chunkBytes, chunkBytes, id.size()));
  return s;
}

// Each builder gets its own random file key.
PhoneBackupBuilder::PhoneBackupBuilder(QString scratch) : fileKey(randomKey()), scratch_(std::move(scratch)) {}

QString PhoneBackupBuilder::databasePath() const { return QDir(scratch_).filePath(QStringLiteral("counseling.db")); }

QString PhoneBackupBuilder::chunkPath(const QString& sessionId, qint64 seq) const {
  return QDir(scratch_).filePath(QStringLiteral("recordings/") + sessionId + u'/' + chunkFileName(seq));
}

// keysJson, when set, replaces the whole output. Otherwise it is compact JSON with db_passphrase
// and, if withFileKey, file_key in base64.
QByteArray PhoneBackupBuilder::keysBytes() const {
  if (keysJson) return *keysJson;
  QJsonObject o;
  o.insert(QStringLiteral("db_passphrase"), passphrase);
  if (withFileKey) o.insert(QStringLiteral("file_key"), QString::fromLatin1(fileKey.toBase64()));
  return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

void PhoneBackupBuilder::makeDatabase() {
  // Removed first, so openAt starts a new database instead of adding to the previous write's rows.
  QFile::remove(databasePath());
  auto db = AppDatabase::openAt(databasePath(), passphrase);
  // A phone's database may hold a session whose client it no longer has:
  // such a session is written as it is.
  QSet<QString> clientIds;
  for (const Client& c : clients) clientIds.insert(c.id);
  // A session counts as orphaned only if it names a client id that `clients` lacks; sessions
  // without a client do not. Foreign keys go off before the transaction so those rows are not
  // refused.
  const bool orphans = std::any_of(sessions.begin(), sessions.end(), [&](const PhoneSession& s) {
    return s.row.clientId && !clientIds.contains(*s.row.clientId);
  });
  if (orphans) db->execute(QStringLiteral("PRAGMA foreign_keys = OFF;"));
  // One transaction; clients and form profiles go in before the sessions, and each session before
  // the rows that name it.
  db->transaction([&] {
    for (const Client& c : clients) db->clients().insertRow(c);
    for (const FormProfile& p : formProfiles) db->formProfiles().insertRow(p);
    for (const PhoneSession& s : sessions) {
      db->sessions().insertRow(s.row);
      // Copied by value, so the builder's own vectors keep sessionId unset while each stored row
      // gets the session's id.
      for (Segment g : s.segments) {
        g.sessionId = s.row.id;
        db->segments().insertRow(g);
      }
      for (Summary m : s.summaries) {
        m.sessionId = s.row.id;
        db->summaries().insertRow(m);
      }
      for (Bookmark k : s.bookmarks) {
        k.sessionId = s.row.id;
        db->bookmarks().insertRow(k);
      }
      for (JournalEntry e : s.journalEntries) {
        e.sessionId = s.row.id;
        db->journalEntries().insertRow(e);
      }
      // Journal values are stored as given: they point at entries by the entries' own ids.
      for (const JournalValue& v : s.journalValues) db->journalValues().insertRow(v);
      for (int i = 0; i < s.chunkCount(); ++i) {
        RecordingChunk c;
        c.sessionId = s.row.id;
        c.seq = i;
        c.fileName = chunkFileName(i);
        // Given chunks record their PCM size and generated ones generatedChunkBytes; the same
        // indices and names are used by makeChunkFiles.
        c.byteLength = i < static_cast<int>(s.chunks.size()) ? s.chunks[static_cast<size_t>(i)].size()
                                                             : s.generatedChunkBytes;
        c.createdAt = at(700 + i);
        db->recordingChunks().insertRow(c);
      }
    }
  });
  // Runs after the rows are committed, so the crafted statements can reshape a schema that already
  // holds data.
  for (const QString& sql : databaseStatements) db->execute(sql);
  // Must succeed before close, since the zip takes only the file at databasePath().
  if (!db->checkpointTruncate()) throw std::runtime_error("phone database checkpoint failed");
  db->close();
}

void PhoneBackupBuilder::makeChunkFiles(const PhoneSession& s) {
  // "recordings" first: an id such as ".." is a step back from it.
  QDir().mkpath(QDir(scratch_).filePath(QStringLiteral("recordings")));
  QDir().mkpath(QFileInfo(chunkPath(s.row.id, 0)).absolutePath());
  for (int i = 0; i < s.chunkCount(); ++i) {
    QFile f(chunkPath(s.row.id, i));
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) throw std::runtime_error("cannot write a chunk file");
    // Each chunk gets its own encryptor and so its own nonce; a short write throws out of update
    // or finish.
    ChunkEncryptor enc(fileKey, [&](const QByteArray& b) {
      if (f.write(b) != b.size()) throw std::runtime_error("cannot write a chunk file");
    });
    if (i < static_cast<int>(s.chunks.size())) {
      enc.update(s.chunks[static_cast<size_t>(i)]);
    } else {
      // Generated chunk i is regenerated from byte i * generatedChunkBytes of a tone seeded by i,
      // in kPiece steps: 2.5 MiB gives pieces of 1 MiB, 1 MiB and 0.5 MiB.
      const qint64 start = static_cast<qint64>(i) * s.generatedChunkBytes;
      for (qint64 done = 0; done < s.generatedChunkBytes; done += kPiece)
        enc.update(pcmPiece(start + done, std::min(kPiece, s.generatedChunkBytes - done), i));
    }
    enc.finish();
  }
}

QString PhoneBackupBuilder::write(const QString& zipPath) {
  // The files are made before the zip opens, because the zip reads them from disk; the with* flags
  // leave entries out of the zip, but the files are still made.
  QDir().mkpath(scratch_);
  makeDatabase();
  for (const PhoneSession& s : sessions) makeChunkFiles(s);

  ZipWriter zip(zipPath);
  if (withDatabase) zip.addFile(QStringLiteral("counseling.db"), databasePath(), ZipCompression::deflate(6));
  if (withKeys) zip.addBytes(QStringLiteral("keys.json"), keysBytes(), ZipCompression::deflate(6));
  if (withManifest) {
    QByteArray manifest;
    // manifestJson replaces the whole manifest. Otherwise "app" is always written, and createdAt
    // and sessionId only when set.
    if (manifestJson) {
      manifest = *manifestJson;
    } else {
      QJsonObject o;
      o.insert(QStringLiteral("app"), app);
      if (createdAt) o.insert(QStringLiteral("createdAt"), *createdAt);
      if (bundleSessionId) o.insert(QStringLiteral("sessionId"), *bundleSessionId);
      manifest = QJsonDocument(o).toJson(QJsonDocument::Compact);
    }
    zip.addBytes(QStringLiteral("manifest.json"), manifest, ZipCompression::deflate(6));
  }
  // Chunk entries are stored, not deflated; their names follow the phone's recordings/<id>/
  // layout.
  for (const PhoneSession& s : sessions)
    for (int i = 0; i < s.chunkCount(); ++i)
      zip.addFile(QStringLiteral("recordings/") + s.row.id + u'/' + chunkFileName(i), chunkPath(s.row.id, i),
                  ZipCompression::stored());
  // Extra entries come last, under their names exactly as given.
  for (const auto& [name, bytes] : extraEntries) zip.addBytes(name, bytes, ZipCompression::deflate(6));
  // Nothing is final until commit.
  zip.commit();
  return zipPath;
}

}  // namespace talvoren::test
