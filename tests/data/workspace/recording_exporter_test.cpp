/*
 * Checks the recording exporter, which decrypts AES-GCM chunk files from a session's chunk folder
 * and joins their PCM into a 16-bit WAV, either at a chosen target (writeWavTo) or as a cached
 * playback copy with a ".sig" file beside it (assembleWavToTemp). The fixture points AppPaths at a
 * temporary root, writes chunks encrypted here with OpenSSL, and builds the matching rows, while
 * parseWav reads the 44-byte header back for field-by-field checks. The cases cover sequence
 * order, gap reporting, a source.key override, the order of user error texts, header limits, cache
 * reuse and invalidation, folder modes and links, concurrent assemblies of one session, cache
 * clearing, and chunks found under a workspace's "recordings" when the stored folder is absent.
 */
#include "data/workspace/recording_exporter.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <sys/stat.h>
#include <unistd.h>

#include <future>
#include <latch>

#include "data/workspace/file_cipher.h"
#include "platform/app_paths.h"
#include "support/test_support.h"
#include "texts/app_strings.h"

namespace talvoren {
namespace {

using test::readAll;
using test::TempDir;
using test::writeAll;

// nonce | AES-GCM ciphertext | tag, made with OpenSSL directly.
QByteArray encrypt(const QByteArray& key, const QByteArray& plain) {
  // A 12-byte nonce is the GCM default IV length, so EncryptInit_ex needs no separate IV-length
  // call.
  unsigned char nonce[12];
  EXPECT_EQ(RAND_bytes(nonce, sizeof nonce), 1);
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  // 16 and 24 bytes pick AES-128 and AES-192, and every other length falls to AES-256, as the
  // 32-byte fileKey does.
  const EVP_CIPHER* c = key.size() == 16 ? EVP_aes_128_gcm() : key.size() == 24 ? EVP_aes_192_gcm() : EVP_aes_256_gcm();
  // 12 nonce bytes plus the plaintext plus a 16-byte tag, so a 640-byte chunk becomes 668 bytes,
  // the 640 + 28 the playback signature expects per file.
  QByteArray out(12 + plain.size() + 16, '\0');
  auto* o = reinterpret_cast<unsigned char*>(out.data());
  memcpy(o, nonce, 12);
  int n = 0, tail = 0;
  EVP_EncryptInit_ex(ctx, c, nullptr, reinterpret_cast<const unsigned char*>(key.constData()), nonce);
  EVP_EncryptUpdate(ctx, o + 12, &n, reinterpret_cast<const unsigned char*>(plain.constData()),
                    static_cast<int>(plain.size()));
  // GCM is a stream mode, so Final adds no bytes and the tag is written right after the ciphertext
  // at offset 12 + plain.size().
  EVP_EncryptFinal_ex(ctx, o + 12 + n, &tail);
  EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, 16, o + 12 + plain.size());
  EVP_CIPHER_CTX_free(ctx);
  return out;
}

// Distinct audio for each chunk.
QByteArray pcm(int tag, int bytes = 640) {
  QByteArray b(bytes, '\0');
  // Byte i is (tag * 37 + i) mod 256, so tag 0 starts 0, 1, 2 and tag 1 starts 37, 38, 39; because
  // 37 is odd, tags that differ modulo 256 start at different bytes, which lets checks tell which
  // chunks landed and in which order.
  for (int i = 0; i < bytes; ++i) b[i] = static_cast<char>((tag * 37 + i) & 0xFF);
  return b;
}

// Fields of the canonical 44-byte PCM WAV header in file order, plus the audio that follows it.
struct Wav {
  QByteArray riff, wave, fmt, data;
  quint32 riffLength = 0, fmtLength = 0, sampleRate = 0, byteRate = 0, dataLength = 0;
  quint16 format = 0, channels = 0, blockAlign = 0, bits = 0;
  QByteArray audio;
};

// Little-endian read that shifts in bytes from at + 3 down to at, so bytes 10 00 00 00 give 16;
// there is no bounds check, and parseWav only calls it after ensuring at least 44 bytes.
quint32 le32(const QByteArray& b, int at) {
  quint32 v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<quint8>(b[at + i]);
  return v;
}
quint16 le16(const QByteArray& b, int at) {
  return static_cast<quint16>(static_cast<quint8>(b[at]) | (static_cast<quint8>(b[at + 1]) << 8));
}

// Fixed offsets assume a 16-byte fmt chunk directly followed by the data chunk; input shorter than
// 44 bytes returns an all-empty Wav, so checks on it fail rather than read out of range.
Wav parseWav(const QByteArray& b) {
  Wav w;
  if (b.size() < 44) return w;
  w.riff = b.mid(0, 4);
  w.riffLength = le32(b, 4);
  w.wave = b.mid(8, 4);
  w.fmt = b.mid(12, 4);
  w.fmtLength = le32(b, 16);
  w.format = le16(b, 20);
  w.channels = le16(b, 22);
  w.sampleRate = le32(b, 24);
  w.byteRate = le32(b, 28);
  w.blockAlign = le16(b, 32);
  w.bits = le16(b, 34);
  w.data = b.mid(36, 4);
  w.dataLength = le32(b, 40);
  w.audio = b.mid(44);
  return w;
}

class RecordingExporterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Redirects every AppPaths root into the per-test temporary folder; TearDown resets them so
    // the next test starts from the defaults.
    AppPaths::setRoots(root.file("support"), root.file("documents"), root.file("tmp"), root.file("config"));
    // chunkDir is the stored folder that session() puts in chunkDirPath, and row file names are
    // relative to it.
    chunkDir = root.file("recordings/s1");
    QDir().mkpath(chunkDir);
  }
  void TearDown() override { AppPaths::resetRoots(); }

  // The WAV header's sample rate and channel count are taken from these session fields, defaulting
  // to 16 kHz mono.
  Session session(const QString& id = QStringLiteral("s1"), qint64 rate = 16000, qint64 channels = 1) const {
    Session s;
    s.id = id;
    s.status = QStringLiteral("done");
    s.sampleRate = rate;
    s.numChannels = channels;
    s.chunkDirPath = chunkDir;
    return s;
  }
  // Writes chunk `name` with the audio of `seq` and returns its row.
  RecordingChunk chunk(qint64 seq, const QString& name = {}, const QByteArray& key = {}) {
    // An empty name falls back to chunk_<seq>.enc, the pattern the orphan handling reads a
    // sequence number from.
    const QString file = name.isEmpty() ? QStringLiteral("chunk_%1.enc").arg(seq) : name;
    const QByteArray audio = pcm(static_cast<int>(seq));
    writeAll(chunkDir + u'/' + file, encrypt(key.isEmpty() ? fileKey : key, audio));
    // byteLength is the plaintext length (640 by default), not the 668-byte encrypted file size.
    return row(seq, file, audio.size());
  }
  // id is seq + 1, so seq 0 gets id 1; sessionId is always "s1", whatever id session() is later
  // given.
  RecordingChunk row(qint64 seq, const QString& file, qint64 length) const {
    RecordingChunk r;
    r.id = seq + 1;
    r.sessionId = QStringLiteral("s1");
    r.seq = seq;
    r.fileName = file;
    r.byteLength = length;
    return r;
  }
  QString path(const QString& name) const { return chunkDir + u'/' + name; }
  // No workspace is passed, so only the session's stored chunk folder is searched.
  AssembleReport exportTo(const QString& target, const std::vector<RecordingChunk>& rows,
                          const std::optional<QByteArray>& key) {
    return RecordingExporter::writeWavTo(std::nullopt, rows, key, target, session());
  }
  // Fails the test if the report callback never runs, and copies the report out only when the
  // caller asks for it.
  QString play(const std::vector<RecordingChunk>& rows, AssembleReport* report = nullptr) {
    AssembleReport got;
    bool called = false;
    const QString p = RecordingExporter::assembleWavToTemp(
        std::nullopt, rows, fileKey,
        [&](const AssembleReport& r) {
          got = r;
          called = true;
        },
        session());
    EXPECT_TRUE(called);
    if (report) *report = got;
    return p;
  }

  TempDir root;
  QString chunkDir;
  // 64 hex digits give 32 bytes, so encrypt uses AES-256 for chunks written with this key.
  QByteArray fileKey = QByteArray::fromHex("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");
};

// ---------------------------------------------------------------------------

TEST_F(RecordingExporterTest, AssemblesChunksInSequenceOrderWithACorrectHeader) {
  // Rows arrive as seq 2, 0, 1; the audio must still come out ordered 0, 1, 2.
  const std::vector<RecordingChunk> rows = {chunk(2), chunk(0), chunk(1)};
  Session s = session(QStringLiteral("s1"), 44100, 2);
  const QString target = root.file("out/rec.wav");
  QDir().mkpath(root.file("out"));
  const AssembleReport report = RecordingExporter::writeWavTo(std::nullopt, rows, fileKey, target, s);

  // Three chunks counted, three decoded and no gaps.
  EXPECT_EQ(report, (AssembleReport{3, 3, {}}));
  EXPECT_FALSE(report.hasLoss());
  const Wav w = parseWav(readAll(target));
  const QByteArray audio = pcm(0) + pcm(1) + pcm(2);
  EXPECT_EQ(w.riff, QByteArray("RIFF"));
  // The RIFF length is the file size minus 8, that is 36 + audio; three 640-byte chunks give 1956.
  EXPECT_EQ(w.riffLength, audio.size() + 36);
  EXPECT_EQ(w.wave, QByteArray("WAVE"));
  EXPECT_EQ(w.fmt, QByteArray("fmt "));
  EXPECT_EQ(w.fmtLength, 16u);
  EXPECT_EQ(w.format, 1);
  EXPECT_EQ(w.channels, 2);
  EXPECT_EQ(w.sampleRate, 44100u);
  // byteRate is rate × channels × 2 bytes per 16-bit sample, 44100 × 2 × 2 = 176400, and
  // blockAlign is channels × 2 = 4.
  EXPECT_EQ(w.byteRate, 44100u * 2 * 2);
  EXPECT_EQ(w.blockAlign, 4);
  EXPECT_EQ(w.bits, 16);
  EXPECT_EQ(w.data, QByteArray("data"));
  EXPECT_EQ(w.dataLength, static_cast<quint32>(audio.size()));
  EXPECT_EQ(w.audio, audio);
  // Only rec.wav remains in the folder, so no ".part" or other temporary file is left behind.
  EXPECT_EQ(QDir(root.file("out")).entryList(QDir::Files), QStringList{"rec.wav"});
}

TEST_F(RecordingExporterTest, ReportsEveryKindOfGapAndKeepsTheUsableAudio) {
  std::vector<RecordingChunk> rows;
  rows.push_back(chunk(0));
  // The file decrypts to 640 bytes but the row claims 645; it is reported as kShort, yet its audio
  // is still kept in the output.
  RecordingChunk wrongLength = chunk(1);  // intact file, wrong row length
  wrongLength.byteLength += 5;
  rows.push_back(wrongLength);
  // A row whose file does not exist is reported kMissing and adds no audio.
  rows.push_back(row(2, QStringLiteral("chunk_2.enc"), 640));  // no file
  rows.push_back(chunk(3));
  // Cutting 7 bytes from the end removes part of the tag; it is reported only as kUndecryptable,
  // not also as short.
  writeAll(path("chunk_3.enc"), readAll(path("chunk_3.enc")).chopped(7));  // truncated: short and broken
  rows.push_back(chunk(4));
  QByteArray flipped = readAll(path("chunk_4.enc"));
  // Flipping one bit of the last tag byte makes authentication fail, so the chunk is reported
  // kUndecryptable.
  flipped[flipped.size() - 1] = static_cast<char>(flipped[flipped.size() - 1] ^ 0x01);
  writeAll(path("chunk_4.enc"), flipped);
  // Even though a valid file exists at recordings/s2, a name leading out of the chunk folder is
  // reported kMissing.
  rows.push_back(row(5, QStringLiteral("../s2/chunk_5.enc"), 640));  // leads out of the folder
  writeAll(root.file("recordings/s2/chunk_5.enc"), encrypt(fileKey, pcm(5)));
  // A chunk_7 file with no row is an orphan numbered 7 from its name, and its audio is used.
  chunk(7);                                                // orphan with a sequence in its name
  // The highest row seq is 5, so the nameless orphan is numbered 5 + 1000 + 1 = 1006; the orphan
  // seq 7 does not count toward that base.
  chunk(1006, QStringLiteral("extra.enc"));                // orphan without: m + 1000 + 1
  writeAll(path("notes.txt"), "x");                        // not a chunk
  writeAll(path("CHUNK_9.ENC"), encrypt(fileKey, pcm(9)));  // the ending is case-sensitive
  QDir().mkpath(path("folder.enc"));                       // not a file

  const QString target = root.file("rec.wav");
  const AssembleReport report = exportTo(target, rows, fileKey);

  // Gaps are expected in exactly this order: row problems first (short, then missing), then
  // orphans, then undecryptable chunks, which is not seq order.
  const QList<RecordingGap> expected = {
      {1, RecordingGap::kShort},           {2, RecordingGap::kMissing},
      {5, RecordingGap::kMissing},         {7, RecordingGap::kOrphan},
      {1006, RecordingGap::kOrphan},       {3, RecordingGap::kUndecryptable},
      {4, RecordingGap::kUndecryptable},
  };
  EXPECT_EQ(report.gaps, expected);
  EXPECT_EQ(report.total, 8);  // six rows and two orphans
  // The four decoded chunks are seq 0, 1, 7 and 1006.
  EXPECT_EQ(report.decoded, 4);
  EXPECT_TRUE(report.hasLoss());
  EXPECT_EQ(report.shortCount(), 1);
  EXPECT_EQ(report.missingCount(), 2);
  EXPECT_EQ(report.orphanCount(), 2);
  EXPECT_EQ(report.brokenCount(), 2);
  // No silence for the gaps: the next usable chunk follows directly.
  EXPECT_EQ(parseWav(readAll(target)).audio, pcm(0) + pcm(1) + pcm(7) + pcm(1006));
}

// With no rows, every ".enc" file in the folder is played, and none can be missing or short, so
// the report has no gaps.
TEST_F(RecordingExporterTest, WithoutRowsPlaysEveryFileInNameOrder) {
  chunk(2);
  chunk(10);
  chunk(1, QStringLiteral("late.enc"));
  const QString target = root.file("rec.wav");
  const AssembleReport report = exportTo(target, {}, fileKey);
  EXPECT_EQ(report, (AssembleReport{3, 3, {}}));
  // Names compare as text: "chunk_10" before "chunk_2".
  EXPECT_EQ(parseWav(readAll(target)).audio, pcm(10) + pcm(2) + pcm(1));
}

TEST_F(RecordingExporterTest, SourceKeyBesideTheChunksWinsOverTheGivenKey) {
  // 16 bytes, so these chunks are AES-128 and the 32-byte fileKey cannot open them.
  const QByteArray phoneKey = QByteArray(16, '\x5a');
  const std::vector<RecordingChunk> rows = {chunk(0, {}, phoneKey), chunk(1, {}, phoneKey)};
  const QString target = root.file("rec.wav");

  // The given key is wrong: every chunk fails, the WAV is the bare header.
  AssembleReport report = exportTo(target, rows, fileKey);
  EXPECT_EQ(report.decoded, 0);
  EXPECT_EQ(report.gaps, (QList<RecordingGap>{{0, RecordingGap::kUndecryptable}, {1, RecordingGap::kUndecryptable}}));
  const Wav empty = parseWav(readAll(target));
  // A WAV is still written when nothing decodes: a bare 44-byte header with RIFF length 36 and
  // data length 0.
  EXPECT_EQ(readAll(target).size(), 44);
  EXPECT_EQ(empty.riffLength, 36u);
  EXPECT_EQ(empty.dataLength, 0u);

  // source.key holds the key as base64; surrounding spaces and the newline are accepted, and this
  // key is used instead of the given one.
  writeAll(path("source.key"), "  " + phoneKey.toBase64() + "\n");
  report = exportTo(target, rows, fileKey);
  EXPECT_EQ(report, (AssembleReport{2, 2, {}}));
  EXPECT_EQ(parseWav(readAll(target)).audio, pcm(0) + pcm(1));
  // Also without any key from the caller.
  EXPECT_EQ(exportTo(target, rows, std::nullopt).decoded, 2);

  // A bad key file: the user's text, and the reason for the log alone.
  const std::pair<QByteArray, const char*> badKeys[] = {{"not*base64!", "Base64"},
                                                        {QByteArray(7, 'k').toBase64(), "AES-GCM key"}};
  // Each bad key file throws RecordingExportError, whose text is the user message while detail
  // names the reason (Base64 decoding, or a 7-byte key that is no AES-GCM size) and never contains
  // the file's content.
  for (const auto& [content, reason] : badKeys) {
    writeAll(path("source.key"), content);
    try {
      exportTo(target, rows, fileKey);
      ADD_FAILURE() << "a bad source.key was used";
    } catch (const RecordingExportError& e) {
      EXPECT_EQ(e.text(), S::recExportBadKey());
      EXPECT_TRUE(e.detail().contains(QLatin1String(reason))) << e.detail().toStdString();
      EXPECT_FALSE(e.detail().contains(QString::fromLatin1(content))) << e.detail().toStdString();
    }
  }
  // The failed exports threw before replacing the target, so the WAV from the earlier successful
  // export is still there.
  EXPECT_EQ(parseWav(readAll(target)).audio, pcm(0) + pcm(1));  // the earlier export is untouched
}

TEST_F(RecordingExporterTest, FailsWithTheUserTextsInOrder) {
  // Returns the user text of a RecordingExportError, or "(no error)" when the call succeeds.
  auto messageOf = [&](const Session& s, const std::optional<QString>& ws, const std::vector<RecordingChunk>& rows,
                       const std::optional<QByteArray>& key) -> QString {
    try {
      RecordingExporter::writeWavTo(ws, rows, key, root.file("rec.wav"), s);
    } catch (const RecordingExportError& e) {
      return e.text();
    }
    return QStringLiteral("(no error)");
  };
  Session gone = session();
  gone.chunkDirPath = root.file("nowhere");
  // Checks run in order: a missing chunk folder is reported even when a good key is given.
  EXPECT_EQ(messageOf(gone, std::nullopt, {}, fileKey), S::recExportNoAudio());
  // A null key and an empty key both count as no key.
  EXPECT_EQ(messageOf(session(), std::nullopt, {}, std::nullopt), S::recExportNoKey());
  EXPECT_EQ(messageOf(session(), std::nullopt, {}, QByteArray()), S::recExportNoKey());
  // The folder exists but holds no chunk files.
  EXPECT_EQ(messageOf(session(), std::nullopt, {}, fileKey), S::recExportNoChunks());
  // Rows alone are not enough: a row whose file is absent still gives the no-chunks text.
  EXPECT_EQ(messageOf(session(), std::nullopt, {row(0, QStringLiteral("chunk_0.enc"), 640)}, fileKey),
            S::recExportNoChunks());

  // An opened backup's folder leads to "recordings/<id>" when the stored
  // folder is not on this PC; an id that is not one plain name never does.
  chunk(0);
  // The stored folder is missing, but given a workspace at root.path() the exporter falls back to
  // root/recordings/s1, which is chunkDir and holds chunk 0.
  EXPECT_EQ(messageOf(gone, root.path(), {}, fileKey), QStringLiteral("(no error)"));
  Session climbing = gone;
  climbing.id = QStringLiteral("../../recordings/s1");  // ws/recordings/../../recordings/s1 is the chunk folder
  QDir().mkpath(root.file("ws/recordings"));
  // The climbing id would reach the real chunk folder, but it is refused, so the folder counts as
  // absent.
  EXPECT_EQ(messageOf(climbing, root.file("ws"), {}, fileKey), S::recExportNoAudio());
  // The refused export leaves no ".part" file at the target.
  EXPECT_FALSE(QFileInfo::exists(root.file("rec.wav.part")));
}

TEST_F(RecordingExporterTest, HeaderFieldsThatDoNotFitAreRefused) {
  // kMaxAudioLength is the largest audio length whose RIFF length, audio + 36, still fits 32 bits:
  // the field reads all 0xFF bytes.
  EXPECT_EQ(RecordingExporter::wavHeader(RecordingExporter::kMaxAudioLength, 16000, 1).mid(4, 4),
            QByteArray("\xff\xff\xff\xff", 4));
  struct Case {
    qint64 audio, rate, channels;
  };
  // Each case breaks one field: a zero or negative rate, zero or negative channels, 40000 channels
  // (blockAlign 80000 exceeds 16 bits), a rate of 2^32, 0x7FFFFFFF × 2 channels × 2 bytes
  // overflowing the 32-bit byteRate, audio one past the maximum, and negative audio.
  for (const Case& c : {Case{0, 0, 1}, Case{0, -16000, 1}, Case{0, 16000, 0}, Case{0, 16000, -1},
                        Case{0, 16000, 40000}, Case{0, 0x100000000LL, 1}, Case{0, 0x7FFFFFFFLL, 2},
                        Case{RecordingExporter::kMaxAudioLength + 1, 16000, 1}, Case{-1, 16000, 1}}) {
    EXPECT_THROW(RecordingExporter::wavHeader(c.audio, c.rate, c.channels), WavHeaderError)
        << c.audio << " " << c.rate << " " << c.channels;
  }
  // A session with no sample rate fails before any file is written.
  const std::vector<RecordingChunk> rows = {chunk(0)};
  const QString target = root.file("rec.wav");
  // The header is checked before any output is opened, so neither the target nor its ".part"
  // exists afterwards.
  EXPECT_THROW(RecordingExporter::writeWavTo(std::nullopt, rows, fileKey, target, session("s1", 0, 1)),
               WavHeaderError);
  EXPECT_FALSE(QFileInfo::exists(target));
  EXPECT_FALSE(QFileInfo::exists(target + ".part"));
  // A target whose folder does not exist fails and leaves nothing.
  EXPECT_THROW(exportTo(root.file("no/such/rec.wav"), rows, fileKey), std::system_error);
}

// ---------------------------------------------------------------------------
// The playback copy

TEST_F(RecordingExporterTest, PlaybackCopyIsReusedWhileTheChunksStayTheSame) {
  std::vector<RecordingChunk> rows = {chunk(0), chunk(1)};
  AssembleReport first;
  const QString wav = play(rows, &first);
  // The copy is named play_<session id>.wav inside the playback folder.
  EXPECT_EQ(wav, RecordingExporter::playbackFolder() + "/play_s1.wav");
  EXPECT_EQ(first, (AssembleReport{2, 2, {}}));
  // The signature begins with the chunk count and the summed encrypted sizes, 2 × (640 + 28) =
  // 1336, then names chunk_1.enc.
  EXPECT_EQ(readAll(wav + ".sig"), QByteArray("2:") + QByteArray::number(2 * (640 + 28)) + ":chunk_1.enc:0\n");

  // Mark the cached audio; a reuse keeps the mark, a new assembly loses it.
  auto mark = [&] {
    QByteArray b = readAll(wav);
    // Byte 50 is audio byte 6, which holds 6 for pcm(0), so an 'M' (77) there shows whether the
    // cached file was rewritten.
    b[50] = 'M';
    writeAll(wav, b);
  };
  auto marked = [&] { return readAll(wav)[50] == 'M'; };
  mark();
  AssembleReport again;
  EXPECT_EQ(play(rows, &again), wav);
  EXPECT_EQ(again, first);
  EXPECT_TRUE(marked());

  // The export copies the valid playback WAV and leaves the cache alone.
  const QByteArray sigBefore = readAll(wav + ".sig");
  const QString target = root.file("export.wav");
  // The export returns the same report and bytes as the cached copy, and leaves the signature
  // unchanged.
  EXPECT_EQ(exportTo(target, rows, fileKey), first);
  EXPECT_EQ(readAll(target), readAll(wav));
  EXPECT_EQ(readAll(wav + ".sig"), sigBefore);

  // A new chunk changes the signature.
  rows.push_back(chunk(2));
  AssembleReport third;
  play(rows, &third);
  EXPECT_FALSE(marked());
  EXPECT_EQ(third.decoded, 3);
  EXPECT_EQ(parseWav(readAll(wav)).audio, pcm(0) + pcm(1) + pcm(2));

  // A damaged or missing signature means assembling again.
  mark();
  // A signature that cannot be parsed leads to a rebuild, as does a missing one below.
  writeAll(wav + ".sig", "garbage\n");
  play(rows);
  EXPECT_FALSE(marked());
  mark();
  QFile::remove(wav + ".sig");
  play(rows);
  EXPECT_FALSE(marked());
}

TEST_F(RecordingExporterTest, RecordingWithABrokenChunkIsAssembledEveryTime) {
  std::vector<RecordingChunk> rows = {chunk(0), chunk(1), chunk(2)};
  QByteArray b = readAll(path("chunk_1.enc"));
  // Byte 20 lies in the ciphertext after the 12-byte nonce, so the tag check fails for chunk 1.
  b[20] = static_cast<char>(b[20] ^ 0x10);
  writeAll(path("chunk_1.enc"), b);

  AssembleReport report;
  const QString wav = play(rows, &report);
  EXPECT_EQ(report.gaps, (QList<RecordingGap>{{1, RecordingGap::kUndecryptable}}));
  EXPECT_EQ(parseWav(readAll(wav)).audio, pcm(0) + pcm(2));
  // With one gap, the signature's second line is "1".
  EXPECT_EQ(readAll(wav + ".sig").split('\n').value(1), QByteArray("1"));

  QByteArray w = readAll(wav);
  w[50] = 'M';
  writeAll(wav, w);
  AssembleReport again;
  play(rows, &again);
  EXPECT_EQ(again, report);
  // A copy with a gap is never reused: the mark is gone after the second play, although the chunks
  // did not change.
  EXPECT_NE(readAll(wav)[50], 'M');
  // The export does not take the copy either.
  const QString target = root.file("export.wav");
  EXPECT_EQ(exportTo(target, rows, fileKey), report);
}

TEST_F(RecordingExporterTest, PlaybackFolderIsPrivateAndFollowsNoLinks) {
  const std::vector<RecordingChunk> rows = {chunk(0)};
  const QString folder = RecordingExporter::playbackFolder();
  const QString outside = root.file("outside");
  writeAll(outside, "keep me");

  // A link planted at the WAV's name and at its ".part" name is replaced, not followed.
  QDir().mkpath(folder);
  // Links at both the WAV and the ".part" name point at an outside file, and the folder is
  // loosened to 0755; the assembly must replace the links and restore 0700 without writing through
  // them.
  ASSERT_EQ(::symlink(QFile::encodeName(outside).constData(), QFile::encodeName(folder + "/play_s1.wav").constData()), 0);
  ASSERT_EQ(::symlink(QFile::encodeName(outside).constData(),
                      QFile::encodeName(folder + "/play_s1.wav.part").constData()), 0);
  ::chmod(QFile::encodeName(folder).constData(), 0755);
  const QString wav = play(rows);
  EXPECT_EQ(readAll(outside), QByteArray("keep me"));
  EXPECT_FALSE(QFileInfo(wav).isSymLink());
  EXPECT_EQ(parseWav(readAll(wav)).audio, pcm(0));

  struct stat st {};
  ASSERT_EQ(::stat(QFile::encodeName(folder).constData(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  for (const QString& f : {wav, wav + ".sig"}) {
    ASSERT_EQ(::lstat(QFile::encodeName(f).constData(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0600u) << f.toStdString();
  }

  // An id that is not one plain name stays inside the folder.
  Session odd = session(QStringLiteral("../../escape"));
  // An empty callback is accepted.
  const QString oddWav = RecordingExporter::assembleWavToTemp(std::nullopt, rows, fileKey, {}, odd);
  // The "../" in the id does not move the copy out of the playback folder, and the name still
  // starts with "play_".
  EXPECT_EQ(QFileInfo(oddWav).absolutePath(), folder);
  EXPECT_TRUE(QFileInfo(oddWav).fileName().startsWith("play_"));

  // A folder that is a link is refused and nothing is written through it.
  QDir(folder).removeRecursively();
  const QString elsewhere = root.file("elsewhere");
  QDir().mkpath(elsewhere);
  ASSERT_EQ(::symlink(QFile::encodeName(elsewhere).constData(), QFile::encodeName(folder).constData()), 0);
  // When the playback folder itself is a link, assembly throws and writes nothing into the link's
  // target.
  EXPECT_THROW(play(rows), std::runtime_error);
  EXPECT_TRUE(QDir(elsewhere).isEmpty());
  // The export does not need the playback folder.
  EXPECT_EQ(exportTo(root.file("export.wav"), rows, fileKey).decoded, 1);
  // Removes the link itself, not the folder it points to.
  QFile::remove(folder);

  // A folder owned by someone else is refused.
  if (::geteuid() == 0) {
    QDir().mkpath(folder);
    ASSERT_EQ(::chown(QFile::encodeName(folder).constData(), 4242, 4242), 0);
    EXPECT_THROW(play(rows), std::runtime_error);
    EXPECT_TRUE(QDir(folder).isEmpty());
  }
}

// --- one session at a time, and the cache's removal ------------------------

// A recording of `chunks` chunks of `bytes` PCM each in `folder`; its rows,
// and the audio a WAV of it carries.
std::pair<std::vector<RecordingChunk>, QByteArray> writeRecording(const QString& folder, const QByteArray& key,
                                                                  int chunks, int bytes, int seed = 0) {
  QDir().mkpath(folder);
  std::vector<RecordingChunk> rows;
  QByteArray audio;
  for (int i = 0; i < chunks; ++i) {
    // A seed of s shifts the pcm tags to s * 1000 + i, so recordings written with different seeds
    // carry different audio.
    const QByteArray plain = pcm(seed * 1000 + i, bytes);
    const QString name = QStringLiteral("chunk_%1.enc").arg(i);
    writeAll(folder + u'/' + name, encrypt(key, plain));
    RecordingChunk r;
    r.id = i + 1;
    r.sessionId = QStringLiteral("s1");
    r.seq = i;
    r.fileName = name;
    r.byteLength = plain.size();
    rows.push_back(r);
    audio += plain;
  }
  return {rows, audio};
}

// Returns 0 when stat fails, which the concurrency test treats as no file.
ino_t inodeOf(const QString& path) {
  struct stat st {};
  return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_ino : 0;
}

TEST_F(RecordingExporterTest, AssembliesOfOneSessionAtOnceTakeTurnsAndShareOneCopy) {
  // 200 chunks of 32000 bytes give 6.4 MB of audio, long enough for the three calls to overlap.
  const auto [rows, audio] = writeRecording(chunkDir, fileKey, 200, 32000);
  const QByteArray expected = RecordingExporter::wavHeader(audio.size(), 16000, 1) + audio;
  const QString target = root.file("export.wav");

  struct Outcome {
    QString path;
    ino_t inode = 0;
    AssembleReport report;
  };
  // The latch counts 3 so that both assemblies and the export start together.
  std::latch start(3);
  auto assemble = [&] {
    start.arrive_and_wait();
    Outcome o;
    o.path = RecordingExporter::assembleWavToTemp(std::nullopt, rows, fileKey,
                                                  [&](const AssembleReport& r) { o.report = r; }, session());
    // The inode is read before another assembly could replace the file by a new one.
    o.inode = inodeOf(o.path);  // before the other one may replace it
    return o;
  };
  auto first = std::async(std::launch::async, assemble);
  auto second = std::async(std::launch::async, assemble);
  auto exported = std::async(std::launch::async, [&] {
    start.arrive_and_wait();
    return RecordingExporter::writeWavTo(std::nullopt, rows, fileKey, target, session());
  });
  const Outcome a = first.get();
  const Outcome b = second.get();
  const AssembleReport e = exported.get();

  EXPECT_EQ(a.path, b.path);
  EXPECT_EQ(a.report, (AssembleReport{200, 200, {}}));
  EXPECT_EQ(b.report, a.report);
  EXPECT_EQ(e, a.report);
  // The later one waited and reused the first one's copy rather than making its own.
  EXPECT_NE(a.inode, 0u);
  // Equal inodes show the second assembly waited and reused the first file rather than writing and
  // renaming its own.
  EXPECT_EQ(a.inode, b.inode);
  EXPECT_EQ(inodeOf(a.path), a.inode);
  EXPECT_EQ(readAll(a.path) == expected, true);
  EXPECT_EQ(readAll(target) == expected, true);
  // Only the WAV and its signature remain, with no temporary files from either run.
  EXPECT_EQ(QDir(RecordingExporter::playbackFolder()).entryList(QDir::Files | QDir::Hidden),
            (QStringList{"play_s1.wav", "play_s1.wav.sig"}));
  EXPECT_EQ(QDir(root.path()).entryList({"*.part"}, QDir::Files | QDir::Hidden), QStringList());
}

TEST_F(RecordingExporterTest, ClearingTheCacheWaitsForARunningAssemblyAndLeavesNoAudio) {
  // 400 chunks of 32000 bytes make an assembly slow enough to catch while its ".part" exists.
  const auto [rows, audio] = writeRecording(chunkDir, fileKey, 400, 32000);
  const QString folder = RecordingExporter::playbackFolder();
  // Puts a finished copy for s2 into the cache so that clearing has something complete to remove.
  RecordingExporter::assembleWavToTemp(std::nullopt, rows, fileKey, {}, session(QStringLiteral("s2")));
  // What runs that ended half-way may have left, and a file that is not ours.
  for (const char* name : {"play_old.wav.part", "play_s9.wav.sig.tmp", "play_x.wav", "play_x.wav.sig"})
    writeAll(folder + u'/' + QString::fromLatin1(name), "audio");
  writeAll(folder + "/notes.txt", "keep");

  auto running = std::async(std::launch::async, [&] {
    return RecordingExporter::assembleWavToTemp(std::nullopt, rows, fileKey, {}, session());
  });
  bool sawPart = false;
  // Polls until the running assembly's ".part" appears or the assembly has already finished.
  while (running.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready && !sawPart)
    sawPart = QFileInfo::exists(folder + "/play_s1.wav.part");
  ASSERT_TRUE(sawPart) << "the assembly ended before it could be watched";
  RecordingExporter::clearPlaybackCache();
  // The clear returns only after the running assembly has ended.
  EXPECT_EQ(running.wait_for(std::chrono::milliseconds(0)), std::future_status::ready);
  // The path the running assembly returned no longer exists, because the clear removed it.
  EXPECT_FALSE(QFileInfo::exists(running.get()));
  EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden), QStringList{"notes.txt"});

  // One session's copy goes alone.
  const QString s1 = RecordingExporter::assembleWavToTemp(std::nullopt, rows, fileKey, {}, session());
  const QString s2 = RecordingExporter::assembleWavToTemp(std::nullopt, rows, fileKey, {}, session("s2"));
  // Removes only the s1 copy and its signature; s2's WAV and signature stay intact.
  RecordingExporter::removePlaybackCopy(QStringLiteral("s1"));
  EXPECT_FALSE(QFileInfo::exists(s1));
  EXPECT_FALSE(QFileInfo::exists(s1 + ".sig"));
  EXPECT_EQ(readAll(s2), RecordingExporter::wavHeader(audio.size(), 16000, 1) + audio);
  EXPECT_TRUE(QFileInfo::exists(s2 + ".sig"));

  // No folder, or a folder that is a link: nothing fails, nothing elsewhere goes.
  QDir(folder).removeRecursively();
  // With no folder, clearing and removing a single copy both return without throwing.
  RecordingExporter::clearPlaybackCache();
  RecordingExporter::removePlaybackCopy(QStringLiteral("s2"));
  const QString elsewhere = root.file("elsewhere");
  QDir().mkpath(elsewhere);
  writeAll(elsewhere + "/play_s2.wav", "audio");
  ASSERT_EQ(::symlink(QFile::encodeName(elsewhere).constData(), QFile::encodeName(folder).constData()), 0);
  // Through a linked folder nothing is deleted, so the file in the link's target survives.
  RecordingExporter::clearPlaybackCache();
  RecordingExporter::removePlaybackCopy(QStringLiteral("s2"));
  EXPECT_EQ(readAll(elsewhere + "/play_s2.wav"), QByteArray("audio"));
}

// A PC backup restored on another PC keeps the old PC's chunk folder path;
// given the local workspace folder, the chunks are found in its "recordings".
TEST_F(RecordingExporterTest, AStoredFolderMissingHereIsFoundInTheWorkspaceRecordings) {
  const QString workspace = root.file("ws");
  const auto [rows, audio] = writeRecording(workspace + "/recordings/s1", fileKey, 3, 640, 1);
  const QByteArray expected = RecordingExporter::wavHeader(audio.size(), 16000, 1) + audio;
  Session restored = session();
  // A stored folder path that does not exist on this machine.
  restored.chunkDirPath = QStringLiteral("C:\\Users\\old-pc\\Documents\\Talvoren\\recordings\\s1");
  const QString target = root.file("export.wav");

  // Assembled afresh, then played, then copied from the playback copy.
  EXPECT_EQ(RecordingExporter::writeWavTo(workspace, rows, fileKey, target, restored), (AssembleReport{3, 3, {}}));
  EXPECT_EQ(readAll(target), expected);
  const QString wav = RecordingExporter::assembleWavToTemp(workspace, rows, fileKey, {}, restored);
  EXPECT_EQ(readAll(wav), expected);
  QFile::remove(target);
  EXPECT_EQ(RecordingExporter::writeWavTo(workspace, rows, fileKey, target, restored), (AssembleReport{3, 3, {}}));
  EXPECT_EQ(readAll(target), expected);
  // Without a workspace there is no fallback, so the missing stored folder throws.
  EXPECT_THROW(RecordingExporter::writeWavTo(std::nullopt, rows, fileKey, target, restored), RecordingExportError);

  // A stored folder that exists still wins.
  RecordingExporter::clearPlaybackCache();
  // Seed 2 gives audio that differs from the workspace recording's seed-1 audio.
  const auto [ownRows, ownAudio] = writeRecording(chunkDir, fileKey, 3, 640, 2);
  // The stored folder exists, so its chunks are used and the workspace recording is ignored.
  EXPECT_EQ(parseWav(readAll(RecordingExporter::assembleWavToTemp(workspace, ownRows, fileKey, {}, session()))).audio,
            ownAudio);
}

}  // namespace
}  // namespace talvoren
