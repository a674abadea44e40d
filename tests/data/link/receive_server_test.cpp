/*
 * Drives WirelessReceiver end to end over loopback. The fixture points the app folders at a fresh
 * temporary root, clears the nonce record in memory and freezes Clock at `now`, so received files
 * get predictable names (wifi_ plus milliseconds plus .zip). Each receiver hands an accepted
 * upload's path and keys to a callback that appends to `received`; that happens only while this
 * thread delivers events, so blocking uploads run on workers through offThread. PhoneUploader,
 * built from a link start() returns, plays the phone. Groups cover routing, uploads, refusals,
 * replay, the port, links, stopping, deadlines, connection limits and key wiping.
 */
#include "data/link/receive_server.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTcpServer>
#include <QTcpSocket>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include "core/clock.h"
#include "platform/app_paths.h"
#include "platform/folder_handle.h"
#include "support/event_wait.h"
#include "support/phone_uploader.h"
#include "support/test_support.h"

#ifndef Q_OS_WIN
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace talvoren {
namespace {

using test::PhoneUploader;
using test::UploadOptions;
using test::UploadResult;

// The keys JSON every header carries; each receipt is compared byte for byte against it.
const QByteArray kKeysJson = R"({"db_passphrase":"phone-pass-7Qh3k9LwXr2mZp1s","file_key":"AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8="})";

// Deterministic filler: byte i is (131·i + 7·seed) mod 256, so seed 1 starts 7, 138 and seed 2
// starts 14, 145, which makes bodies of equal length differ.
QByteArray zipLike(qint64 n, int seed = 1) {
  QByteArray z(static_cast<qsizetype>(n), '\0');
  for (qint64 i = 0; i < n; ++i) z[i] = static_cast<char>((i * 131 + seed * 7) & 0xFF);
  return z;
}

// `holder` keeps the ReceivedKeys alive after the callback returns; `keys` is a copy of its bytes
// taken at that moment.
struct Received {
  QString path;
  QByteArray keys;
  std::shared_ptr<ReceivedKeys> holder;
};

class ReceiveServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::pointFoldersAt(root);
    // The book on disk lies under the fresh root; this clears what the process remembers, so a
    // nonce spent in an earlier test is not refused here.
    AcceptedNonces::forgetForTesting();
    // Every upload in a test sees the same instant unless `now` is moved, which the name-clash
    // tests rely on.
    Clock::setNow([this] { return now; });
  }
  void TearDown() override {
    // Receivers are stopped and waited for before the clock and folders are reset, so no server
    // thread still uses them afterwards.
    for (auto& r : receivers) {
      r->stop();
      EXPECT_TRUE(r->waitUntilIdle(20000));
    }
    receivers.clear();
    Clock::reset();
    AppPaths::resetRoots();
  }

  WirelessReceiverOptions options() const {
    WirelessReceiverOptions o;
    // Loopback and port 0 let the system pick a free port; the short deadlines keep refusal tests
    // quick; one fixed local address gives exactly one link.
    o.bindAddress = QStringLiteral("127.0.0.1");
    o.port = 0;
    o.verifyDeadlineMs = 400;
    o.readTimeoutMs = 400;
    o.localAddresses = [] { return QStringList{QStringLiteral("192.168.0.7")}; };
    return o;
  }

  WirelessReceiver& make(WirelessReceiverOptions o) {
    receivers.push_back(std::make_unique<WirelessReceiver>(
        [this](const QString& path, std::shared_ptr<ReceivedKeys> keys) {
          // Runs only while the test thread delivers events, so `received` is read after waitUntil
          // or pumpEvents.
          received.push_back({path, keys->bytes(), keys});
        },
        std::move(o)));
    return *receivers.back();
  }

  // A running receiver and an uploader for its first link.
  PhoneUploader started(WirelessReceiverOptions o) {
    WirelessReceiver& r = make(std::move(o));
    const QStringList links = r.start();
    // One link, since localAddresses gives a single address.
    EXPECT_EQ(links.size(), 1);
    PhoneUploader up(links.value(0));
    EXPECT_TRUE(up.valid());
    return up;
  }
  PhoneUploader started() { return started(options()); }

  // Runs `call` on a worker while this thread keeps delivering events.
  template <class F>
  auto offThread(F call) {
    // An upload blocks until answered; run on this thread it would keep the receiver's queued
    // callbacks from running.
    auto future = std::async(std::launch::async, std::move(call));
    // Waits up to 30 s while delivering events; get() then returns the result, or still blocks if
    // the worker has not finished.
    EXPECT_TRUE(test::waitUntil(
        [&] { return future.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, 30000));
    return future.get();
  }

  QString receivedFolder() const { return privateTemporaryFolder(QStringLiteral("received")); }
  QStringList receivedFiles() const {
    // Hidden and system entries are listed too, so no leftover escapes the emptiness checks
    // whatever its attributes.
    return QDir(receivedFolder()).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
  }
  // Milliseconds since the epoch of the frozen `now`, the part that names a received file.
  QString stamp() const { return QString::number(now.toMSecsSinceEpoch()); }

  test::TempDir root;
  QDateTime now = QDateTime(QDate(2025, 3, 1), QTime(9, 15, 2, 42));
  std::vector<std::unique_ptr<WirelessReceiver>> receivers;
  std::vector<Received> received;
};

// ---------------------------------------------------------------------------
// Routing

TEST_F(ReceiveServerTest, PingAnswersTheAppAndThePairingId) {
  PhoneUploader up = started();
  const test::HttpResult r = up.request("GET", "/ping");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.contentType, "application/json; charset=utf-8");
  // The body is compact JSON with just the app name and the pairing id.
  EXPECT_EQ(r.body, QByteArray(R"({"app":"talvoren","id":")") + receivers[0]->pairingId().toLatin1() + "\"}");
  // The uploader read the same id out of its link.
  EXPECT_EQ(receivers[0]->pairingId(), up.id());
}

TEST_F(ReceiveServerTest, OnlyGetPingAndPostRecvAreServed) {
  PhoneUploader up = started();
  struct Case {
    QByteArray method;
    QByteArray path;
    int status;
  };
  // Only exactly GET /ping, with or without a query, is answered; other methods, case changes,
  // trailing or doubled slashes, percent-encoding and extra letters all give 404.
  const Case cases[] = {
      {"GET", "/ping", 200},     {"GET", "/ping?x=1", 200}, {"HEAD", "/ping", 404},  {"POST", "/ping", 404},
      {"PUT", "/ping", 404},     {"DELETE", "/ping", 404},  {"OPTIONS", "/ping", 404}, {"GET", "/recv", 404},
      {"HEAD", "/recv", 404},    {"PUT", "/recv", 404},     {"GET", "/PING", 404},   {"GET", "/ping/", 404},
      {"GET", "/p%69ng", 404},   {"GET", "/", 404},         {"POST", "/recv/", 404}, {"POST", "/Recv", 404},
      {"GET", "//ping", 404},    {"GET", "/pingx", 404},
  };
  for (const Case& c : cases) {
    const test::HttpResult r = up.request(c.method, c.path, c.method == "POST" ? QByteArray("x") : QByteArray());
    EXPECT_EQ(r.status, c.status) << c.method.constData() << ' ' << c.path.constData();
    // A 404 carries no body.
    if (c.status == 404) EXPECT_TRUE(r.body.isEmpty()) << c.method.constData() << ' ' << c.path.constData();
  }
  // None of these requests leaves a file.
  EXPECT_TRUE(receivedFiles().isEmpty());
}

// ---------------------------------------------------------------------------
// Accepted uploads

TEST_F(ReceiveServerTest, AnUploadIsWrittenPrivatelyAndHandedOn) {
  for (const bool chunked : {false, true}) {
    SCOPED_TRACE(chunked ? "chunked" : "Content-Length");
    received.clear();
    // One second on per round, so the second round's file name differs from the first's.
    now = now.addSecs(1);
    PhoneUploader up = started();
    // Just over 3 MiB, with a different seed per round.
    const QByteArray zip = zipLike(3 * 1024 * 1024 + 17, chunked ? 2 : 1);
    UploadOptions o;
    o.chunked = chunked;
    const UploadResult r = offThread([&] { return up.upload(zip, kKeysJson, o); });
    EXPECT_EQ(r.status, 200) << r.error;
    ASSERT_TRUE(test::waitUntil([&] { return !received.empty(); }));
    // A short extra pump lets a second, unwanted callback show before the count is checked.
    test::pumpEvents(50);
    ASSERT_EQ(received.size(), 1u);
    // The path is the received folder plus wifi_, the frozen milliseconds and .zip.
    const QString expected = receivedFolder() + QStringLiteral("/wifi_") + stamp() + QStringLiteral(".zip");
    EXPECT_EQ(received[0].path, expected);
    EXPECT_EQ(received[0].keys, kKeysJson);
    EXPECT_EQ(test::readAll(expected), zip);
#ifndef Q_OS_WIN
    // The file is for its owner only (0600), in a folder for its owner only (0700).
    EXPECT_EQ(test::modeOf(expected), 0600);
    EXPECT_EQ(test::modeOf(receivedFolder()), 0700);
#endif
    // The body is written to a .zip.part file first; none may remain once the upload is handed on.
    for (const QString& f : receivedFiles()) EXPECT_FALSE(f.endsWith(QStringLiteral(".part"))) << f.toStdString();
    // The next round starts a new receiver, so this one's port and threads are let go first.
    receivers.back()->stop();
  }
}

TEST_F(ReceiveServerTest, UploadsInOneMillisecondGetNamesOfTheirOwn) {
  // An earlier run's file of the same millisecond stays as it was.
  QDir().mkpath(receivedFolder());
  // A file from another run at the very name this test's uploads would take.
  test::writeAll(receivedFolder() + "/wifi_" + stamp() + ".zip", "earlier");
  PhoneUploader up = started();
  const QByteArray first = zipLike(200000, 1);
  const QByteArray second = zipLike(300000, 2);
  EXPECT_EQ(offThread([&] { return up.upload(first, kKeysJson); }).status, 200);
  EXPECT_EQ(offThread([&] { return up.upload(second, kKeysJson); }).status, 200);
  ASSERT_TRUE(test::waitUntil([&] { return received.size() == 2; }));

  // The earlier file is neither overwritten nor appended to.
  EXPECT_EQ(test::readAll(receivedFolder() + "/wifi_" + stamp() + ".zip"), QByteArray("earlier"));
  EXPECT_NE(received[0].path, received[1].path);
  EXPECT_EQ(test::readAll(received[0].path), first);
  EXPECT_EQ(test::readAll(received[1].path), second);
  for (const Received& r : received) {
    // Both names still start with the same stamp; only what follows differs.
    EXPECT_TRUE(QFileInfo(r.path).fileName().startsWith("wifi_" + stamp())) << r.path.toStdString();
    EXPECT_TRUE(r.path.endsWith(".zip"));
  }
  // The earlier file plus the two new ones.
  EXPECT_EQ(receivedFiles().size(), 3);
}

TEST_F(ReceiveServerTest, ConcurrentUploadsOfOneMillisecondBothArriveWhole) {
  PhoneUploader up = started();
  const QByteArray a = zipLike(2 * 1024 * 1024, 3);
  const QByteArray b = zipLike(2 * 1024 * 1024 + 5, 4);
  UploadOptions slow;
  // 16 KiB pieces draw both uploads out so they overlap and, with the frozen clock, want the same
  // name.
  slow.pieceBytes = 16 * 1024;
  auto fa = std::async(std::launch::async, [&] { return up.upload(a, kKeysJson, slow); });
  auto fb = std::async(std::launch::async, [&] { return up.upload(b, kKeysJson, slow); });
  // Waiting while pumping comes before get(), since get() on this thread would stop event
  // delivery.
  ASSERT_TRUE(test::waitUntil([&] { return received.size() == 2; }, 30000));
  EXPECT_EQ(fa.get().status, 200);
  EXPECT_EQ(fb.get().status, 200);
  // Arrival order is not fixed, so each content is looked for in either file.
  QList<QByteArray> contents{test::readAll(received[0].path), test::readAll(received[1].path)};
  EXPECT_TRUE(contents.contains(a));
  EXPECT_TRUE(contents.contains(b));
}

// ---------------------------------------------------------------------------
// Refusals: 500, nothing left in the received folder, nothing handed on

TEST_F(ReceiveServerTest, RefusedUploadsLeaveNothing) {
  PhoneUploader up = started([&] {
    auto o = options();
    // A 128 KiB body bound for the "over the bound" cases.
    o.maxBodyBytes = 128 * 1024;
    return o;
  }());
  const QByteArray key = up.key();
  const QByteArray header = PhoneUploader::encryptHeader(key, kKeysJson);
  const QByteArray zip = zipLike(4000);
  QByteArray flipped = header;
  // The header's last byte gets its low bit flipped, the case named a flipped tag bit.
  flipped[flipped.size() - 1] = static_cast<char>(flipped[flipped.size() - 1] ^ 0x01);
  QByteArray otherKey(32, '\x5A');

  struct Case {
    const char* name;
    QByteArray body;
    bool chunked = false;
  };
  // A body is a 4-byte big-endian length N, N bytes of encrypted header, then the zip; each case
  // breaks one part. The bound cases exceed 128 KiB by the header and its length prefix.
  const std::vector<Case> cases = {
      {"3 bytes", QByteArray("\x00\x00\x00", 3)},
      {"N larger than the rest", PhoneUploader::bigEndian32(5000) + header},
      {"N larger than the rest, chunked", PhoneUploader::bigEndian32(5000) + header, true},
      {"N = 0", PhoneUploader::bigEndian32(0) + zip},
      {"N = 27", PhoneUploader::bigEndian32(27) + header.left(27) + zip},
      {"N = 65,537", PhoneUploader::bigEndian32(65537) + zipLike(65537 + 100)},
      {"N = 0xFFFFFFFF", PhoneUploader::bigEndian32(0xFFFFFFFFu) + zip},
      {"another key", PhoneUploader::body(PhoneUploader::encryptHeader(otherKey, kKeysJson), zip)},
      {"a flipped tag bit", PhoneUploader::body(flipped, zip)},
      {"a flipped tag bit, chunked", PhoneUploader::body(flipped, zip), true},
      {"over the bound", PhoneUploader::body(header, zipLike(128 * 1024))},
      {"over the bound, chunked", PhoneUploader::body(header, zipLike(128 * 1024)), true},
      {"empty", QByteArray()},
  };
  for (const Case& c : cases) {
    UploadOptions o;
    o.chunked = c.chunked;
    const UploadResult r = offThread([&] { return up.uploadBody(c.body, o); });
    EXPECT_EQ(r.status, 500) << c.name << ": " << r.error;
    // Pumping gives a wrongly queued callback time to show.
    test::pumpEvents(20);
    EXPECT_TRUE(received.empty()) << c.name;
    EXPECT_TRUE(receivedFiles().isEmpty()) << c.name << ": " << receivedFiles().join(' ').toStdString();
  }
  // The same server still takes a sound upload afterwards.
  EXPECT_EQ(offThread([&] { return up.uploadBody(PhoneUploader::body(header, zip)); }).status, 200);
  EXPECT_TRUE(test::waitUntil([&] { return received.size() == 1; }));
}

TEST_F(ReceiveServerTest, AReplayedHeaderIsRefusedAlsoByTheNextReceiver) {
  PhoneUploader up = started();
  // One header, sealed once with the pairing key and reused below.
  const QByteArray header = PhoneUploader::encryptHeader(up.key(), kKeysJson);
  const QByteArray body = PhoneUploader::body(header, zipLike(5000));
  EXPECT_EQ(offThread([&] { return up.uploadBody(body); }).status, 200);
  ASSERT_TRUE(test::waitUntil([&] { return received.size() == 1; }));
  // The same bytes again: the header's nonce is already spent.
  EXPECT_EQ(offThread([&] { return up.uploadBody(body); }).status, 500);
  // Another zip behind the same header is refused as well.
  EXPECT_EQ(offThread([&] { return up.uploadBody(PhoneUploader::body(header, zipLike(100, 9))); }).status, 500);

  // Each wireless flow makes its own receiver; the header is still spent.
  receivers[0]->stop();
  // The new receiver loads the same stored identity, and the process still remembers the spent
  // nonce.
  PhoneUploader again = started();
  EXPECT_EQ(offThread([&] { return again.uploadBody(body); }).status, 500);
  test::pumpEvents(50);
  EXPECT_EQ(received.size(), 1u);
  // Only the first upload's file exists.
  EXPECT_EQ(receivedFiles().size(), 1);
}

TEST_F(ReceiveServerTest, ALargeRefusedUploadIsAnswered500AndNotRead) {
  // Real backups are far larger than anything the server would read only to
  // drop it.
  PhoneUploader up = started();
  const QByteArray header = PhoneUploader::encryptHeader(up.key(), kKeysJson);
  // A first accepted upload spends the header's nonce, so the replay cases below are refused.
  ASSERT_EQ(offThread([&] { return up.uploadBody(PhoneUploader::body(header, zipLike(3000))); }).status, 200);
  ASSERT_TRUE(test::waitUntil([&] { return received.size() == 1; }));
  const QByteArray big = zipLike(5 * 1000 * 1000, 3);
  struct Case {
    const char* name;
    QByteArray body;
    bool chunked = false;
  };
  const std::vector<Case> cases = {
      {"another key", PhoneUploader::body(PhoneUploader::encryptHeader(QByteArray(32, '\x5A'), kKeysJson), big)},
      {"a replayed header", PhoneUploader::body(header, big)},
      {"a replayed header, chunked", PhoneUploader::body(header, big), true},
  };
  for (const Case& c : cases) {
    UploadOptions o;
    o.chunked = c.chunked;
    const UploadResult r = offThread([&] { return up.uploadBody(c.body, o); });
    EXPECT_EQ(r.status, 500) << c.name << ": " << r.error;
    test::pumpEvents(20);
    EXPECT_EQ(received.size(), 1u) << c.name;
    EXPECT_EQ(receivedFiles().size(), 1) << c.name << ": " << receivedFiles().join(' ').toStdString();
  }
}

TEST_F(ReceiveServerTest, AReplayIsRefusedAlsoAfterARestart) {
  PhoneUploader up = started();
  const QByteArray body = PhoneUploader::body(PhoneUploader::encryptHeader(up.key(), kKeysJson), zipLike(5000));
  ASSERT_EQ(offThread([&] { return up.uploadBody(body); }).status, 200);
  ASSERT_TRUE(test::waitUntil([&] { return received.size() == 1; }));
  // The book's path follows from the identity file's path, and the book is for its owner only.
  const QString book = AcceptedNonces::bookPathFor(PairingIdentityStore::defaultPath());
  EXPECT_EQ(test::modeOf(book), 0600);
  receivers[0]->stop();
  // Waiting for idle makes sure nothing of the old run still touches the book when memory is
  // cleared.
  ASSERT_TRUE(receivers[0]->waitUntilIdle(20000));

  // A new run of the program: only what was kept on disk is known.
  AcceptedNonces::forgetForTesting();
  PhoneUploader again = started();
  // The key is the same because the identity file persisted; only the book can refuse the replay
  // now.
  ASSERT_EQ(again.key(), up.key());
  EXPECT_EQ(offThread([&] { return again.uploadBody(body); }).status, 500);
  test::pumpEvents(50);
  EXPECT_EQ(received.size(), 1u);
  EXPECT_EQ(receivedFiles().size(), 1);
  // A fresh header from the phone still goes through.
  EXPECT_EQ(offThread([&] { return again.upload(zipLike(4000, 5), kKeysJson); }).status, 200);
  EXPECT_TRUE(test::waitUntil([&] { return received.size() == 2; }));
}

TEST(AcceptedNoncesTest, TheBookKeepsTheNewestAndStaysBounded) {
  test::TempDir dir;
  const QString book = dir.file(QStringLiteral("talvoren_wireless_nonces.bin"));
  // nonce(i) is i as 12 zero-padded digits, e.g. nonce(7) is "000000000007", so each record is 12
  // bytes.
  auto nonce = [](int i) { return QByteArray::number(i).rightJustified(12, '0'); };
  // A book of a long use: 8,191 accepted uploads, 12 bytes each, and a torn
  // last record.
  const int kept = 4096;
  QByteArray stored;
  for (int i = 0; i < 2 * kept - 1; ++i) stored += nonce(i);
  // Records 0 to 8,190 follow one another, then 4 bytes of a record cut short.
  test::writeAll(book, stored + "torn");
  AcceptedNonces::forgetForTesting();
  // Even the oldest whole record, nonce(0), counts; the torn tail does not break reading.
  EXPECT_FALSE(AcceptedNonces::reserve(book, nonce(0)));
  EXPECT_FALSE(AcceptedNonces::reserve(book, nonce(2 * kept - 2)));
  ASSERT_TRUE(AcceptedNonces::reserve(book, nonce(2 * kept - 1)));
  // Only a committed nonce goes into the book.
  ASSERT_TRUE(AcceptedNonces::commit(book, nonce(2 * kept - 1)));
  // Cut back to the newest.
  EXPECT_EQ(QFileInfo(book).size(), qint64(kept * 12));
  AcceptedNonces::forgetForTesting();
  for (int i : {kept, kept + 1, 2 * kept - 2, 2 * kept - 1}) EXPECT_FALSE(AcceptedNonces::reserve(book, nonce(i))) << i;
  // Nonce 4,095 fell out in the cut, so it is free again.
  EXPECT_TRUE(AcceptedNonces::reserve(book, nonce(kept - 1)));
  // A reservation given back leaves nothing spent.
  AcceptedNonces::release(book, nonce(kept - 1));
  AcceptedNonces::forgetForTesting();
  // After release and a cleared memory the book still lacks it, so it can be reserved again.
  EXPECT_TRUE(AcceptedNonces::reserve(book, nonce(kept - 1)));
  // Leaves no reservation in memory for later tests.
  AcceptedNonces::forgetForTesting();
}

TEST_F(ReceiveServerTest, AHeaderRefusedOnceCanStillBeAcceptedLater) {
  // A nonce counts as spent only when its upload was accepted.
  PhoneUploader up = started([&] {
    auto o = options();
    o.maxBodyBytes = 10000;
    return o;
  }());
  const QByteArray header = PhoneUploader::encryptHeader(up.key(), kKeysJson);
  // 20,000 bytes are over the 10,000-byte bound, so 500, and the nonce stays unspent for the next
  // try.
  EXPECT_EQ(offThread([&] { return up.uploadBody(PhoneUploader::body(header, zipLike(20000))); }).status, 500);
  EXPECT_EQ(offThread([&] { return up.uploadBody(PhoneUploader::body(header, zipLike(2000))); }).status, 200);
  EXPECT_TRUE(test::waitUntil([&] { return received.size() == 1; }));
}

TEST_F(ReceiveServerTest, ABodyShorterThanItsContentLengthIsRefused) {
  PhoneUploader up = started();
  const QByteArray body = PhoneUploader::body(PhoneUploader::encryptHeader(up.key(), kKeysJson), zipLike(50000));
  UploadOptions o;
  // The head claims 1,000 bytes more than will ever come.
  o.contentLengthOverride = body.size() + 1000;
  o.stopAfterBytes = body.size();
  o.holdMs = 5000;  // the server's read time-out ends the wait
  const UploadResult r = offThread([&] { return up.uploadBody(body, o); });
  // Any result but 200 passes: a 500 or a cut connection.
  EXPECT_NE(r.status, 200);
  test::pumpEvents(50);
  EXPECT_TRUE(received.empty());
  EXPECT_TRUE(receivedFiles().isEmpty());
}

TEST_F(ReceiveServerTest, ACompressedBodyIsRefused) {
  PhoneUploader up = started();
  const QByteArray body = PhoneUploader::body(PhoneUploader::encryptHeader(up.key(), kKeysJson), zipLike(1000));
  QTcpSocket s;
  s.connectToHost(QHostAddress::LocalHost, static_cast<quint16>(up.port()));
  ASSERT_TRUE(s.waitForConnected(5000));
  // Written by hand with Content-Encoding: gzip over a body that is not compressed, so the refusal
  // rests on that header alone.
  s.write("POST /recv HTTP/1.1\r\nHost: x\r\nContent-Encoding: gzip\r\nContent-Length: " +
          QByteArray::number(body.size()) + "\r\n\r\n" + body);
  // Reads until the end of the response head, waiting up to 5 s each time.
  QByteArray answer;
  while (!answer.contains("\r\n\r\n") && s.waitForReadyRead(5000)) answer += s.readAll();
  EXPECT_TRUE(answer.startsWith("HTTP/1.1 500")) << answer.constData();
  test::pumpEvents(50);
  EXPECT_TRUE(received.empty());
  EXPECT_TRUE(receivedFiles().isEmpty());
}

// ---------------------------------------------------------------------------
// The port

#ifndef Q_OS_WIN
// A listening socket that allows SO_REUSEPORT sharing, as another program
// may open one; answers its port.
int sharingListener(int* fdOut, int port = 0) {
  // Returns the bound port and stores the descriptor, or -1 with the socket closed when bind or
  // listen fails; port 0 lets the system choose.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  int yes = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &yes, sizeof yes);
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 4) != 0) {
    ::close(fd);
    return -1;
  }
  // getsockname reads back the port the system chose.
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  *fdOut = fd;
  return ntohs(a.sin_port);
}

TEST_F(ReceiveServerTest, APortHeldByAnotherProgramMakesStartFail) {
  int other = -1;
  // The port is open to sharing, yet the receiver must refuse to join it.
  const int port = sharingListener(&other);
  ASSERT_GT(port, 0);
  auto o = options();
  o.port = port;
  WirelessReceiver& r = make(o);
  EXPECT_THROW(r.start(), ReceiveServerError);
  // A failed start leaves the receiver not running.
  EXPECT_FALSE(r.isRunning());
  ::close(other);
  // Once the port is free the same receiver starts.
  EXPECT_EQ(r.start().size(), 1);
  EXPECT_EQ(r.port(), port);
}

TEST_F(ReceiveServerTest, NoOtherProgramCanShareThePortWhileItRuns) {
  WirelessReceiver& r = make(options());
  r.start();
  int other = -1;
  // -1: while the receiver runs, no sharing listener can bind its port.
  EXPECT_EQ(sharingListener(&other, r.port()), -1);
  if (other >= 0) ::close(other);
}
#endif

TEST_F(ReceiveServerTest, ASecondReceiverOnTheSamePortFailsAndStopFreesIt) {
  WirelessReceiver& first = make(options());
  first.start();
  auto o = options();
  o.port = first.port();
  WirelessReceiver& second = make(o);
  // The port is held by the first receiver.
  EXPECT_THROW(second.start(), ReceiveServerError);
  first.stop();
  // The port is free as soon as stop() returns.
  const QStringList links = second.start();
  ASSERT_EQ(links.size(), 1);
  // The link names the very port asked for.
  EXPECT_TRUE(links[0].contains("&port=" + QString::number(o.port) + "&"));
  EXPECT_EQ(PhoneUploader(links[0]).request("GET", "/ping").status, 200);
}

// ---------------------------------------------------------------------------
// Links

TEST_F(ReceiveServerTest, LinksCarryTheBoundPortWithIPv4First) {
  auto o = options();
  o.localAddresses = [] {
    return QStringList{"2001:db8::5", "192.168.0.7", "fd00::1", "10.0.0.2"};
  };
  WirelessReceiver& r = make(o);
  const QStringList links = r.start();
  // The part every link shares; the key is read from the first link.
  const QString tail = "&port=" + QString::number(r.port()) + "&k=" + PhoneUploader(links.value(0)).key().toBase64(
                           QByteArray::Base64UrlEncoding) + "&id=" + r.pairingId();
  // IPv4 first in their given order, then IPv6 in theirs.
  EXPECT_EQ(links, (QStringList{"talvoren://pair?host=192.168.0.7" + tail, "talvoren://pair?host=10.0.0.2" + tail,
                                "talvoren://pair?host=2001:db8::5" + tail, "talvoren://pair?host=fd00::1" + tail}));
  // Starting again while running only recomputes the links.
  EXPECT_EQ(r.start(), links);
}

TEST_F(ReceiveServerTest, NoAddressGivesNoLinkButTheServerRuns) {
  auto o = options();
  o.localAddresses = [] { return QStringList{}; };
  WirelessReceiver& r = make(o);
  EXPECT_TRUE(r.start().isEmpty());
  // A server without a link still listens on a real port.
  EXPECT_TRUE(r.isRunning());
  EXPECT_GT(r.port(), 0);
}

// ---------------------------------------------------------------------------
// Stopping

TEST_F(ReceiveServerTest, StopEndsAnUploadInProgressAndKeepsNothing) {
  auto o = options();
  o.readTimeoutMs = 60000;  // only stop() may end the upload
  PhoneUploader up = started(o);
  const QByteArray header = PhoneUploader::encryptHeader(up.key(), kKeysJson);
  // A slow upload that keeps sending: it never idles, so only stop() ends it.
  UploadOptions slow;
  slow.pieceBytes = 4096;
  slow.timeoutMs = 60000;
  // 512 MiB: if each call fills one 4,096-byte piece after 2 ms, that is 131,072 calls and at
  // least 262 s, far beyond the test.
  const qint64 total = 512LL * 1024 * 1024;
  std::atomic<qint64> sentSoFar{0};
  auto future = std::async(std::launch::async, [&] {
    return up.uploadStreamed(header, total, [&](qint64 offset, char* buffer, qint64 size) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      std::fill_n(buffer, size, static_cast<char>(offset & 0x7F));
      sentSoFar = offset + size;
      return size;
    }, slow);
  });
  ASSERT_TRUE(test::waitUntil([&] {
    const QStringList files = receivedFiles();
    // A .zip.part appears once the header is verified and the body is being written.
    return files.size() == 1 && files[0].endsWith(".zip.part");
  }));
  receivers[0]->stop();
  // isRunning turns false at once, before the upload's thread has ended.
  EXPECT_FALSE(receivers[0]->isRunning());
  ASSERT_TRUE(test::waitUntil(
      [&] { return future.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, 20000));
  const UploadResult r = future.get();
  EXPECT_NE(r.status, 200);
  // Fewer bytes than the total went out: the upload was cut mid-stream.
  EXPECT_LT(r.bytesSent, total);
  EXPECT_TRUE(receivers[0]->waitUntilIdle(20000));
  test::pumpEvents(50);
  EXPECT_TRUE(received.empty());
  // The partial file is removed, and nothing is handed on.
  EXPECT_TRUE(receivedFiles().isEmpty());
}

TEST_F(ReceiveServerTest, AnIdleConnectionIsCutByTheReadTimeOut) {
  PhoneUploader up = started();
  // Connected, sending nothing.
  QTcpSocket idle;
  idle.connectToHost(QHostAddress::LocalHost, static_cast<quint16>(up.port()));
  ASSERT_TRUE(idle.waitForConnected(5000));
  // A stalled upload after its header.
  const QByteArray body = PhoneUploader::body(PhoneUploader::encryptHeader(up.key(), kKeysJson), zipLike(100000));
  UploadOptions stall;
  // 60,000 of the body's bytes, then silence for 20 s, which the 400 ms read time-out cuts short.
  stall.stopAfterBytes = 60000;
  stall.holdMs = 20000;
  const UploadResult r = offThread([&] { return up.uploadBody(body, stall); });
  EXPECT_NE(r.status, 200);
  // Either already closed or closed within 10 s.
  EXPECT_TRUE(idle.state() == QAbstractSocket::UnconnectedState || idle.waitForDisconnected(10000));
  test::pumpEvents(50);
  EXPECT_TRUE(received.empty());
  EXPECT_TRUE(receivedFiles().isEmpty());
  // The server still serves.
  EXPECT_EQ(up.request("GET", "/ping").status, 200);
}

TEST_F(ReceiveServerTest, IdleConnectionsNeverKeepThePhoneOut) {
  auto o = options();
  // Each idle connection could hold a thread for long.
  o.verifyDeadlineMs = 20000;
  o.readTimeoutMs = 20000;
  PhoneUploader up = started(o);
  std::vector<std::unique_ptr<QTcpSocket>> idle;
  for (int i = 0; i < 40; ++i) {
    idle.push_back(std::make_unique<QTcpSocket>());
    idle.back()->connectToHost(QHostAddress::LocalHost, static_cast<quint16>(up.port()));
    ASSERT_TRUE(idle.back()->waitForConnected(5000)) << i;
  }
  // Lets the server take in all 40 connections before the ping.
  test::pumpEvents(300);
  QElapsedTimer clock;
  clock.start();
  EXPECT_EQ(up.request("GET", "/ping").status, 200);
  // An answer within 1 s shows the ping is not queued behind the idle connections.
  EXPECT_LT(clock.elapsed(), 1000);
  EXPECT_EQ(offThread([&] { return up.upload(zipLike(300000), kKeysJson); }).status, 200);
  EXPECT_TRUE(test::waitUntil([&] { return received.size() == 1; }));
  idle.clear();
}

TEST_F(ReceiveServerTest, TheWholeHeadHasOneDeadline) {
  // A head trickled a byte at a time, each well within any read time-out.
  PhoneUploader up = started();
  QTcpSocket trickle;
  trickle.connectToHost(QHostAddress::LocalHost, static_cast<quint16>(up.port()));
  ASSERT_TRUE(trickle.waitForConnected(5000));
  // 249 bytes; at up to 100 ms of waiting per byte the head would take about 25 s, so ending under
  // 5 s shows one deadline for the whole head rather than one per read.
  const QByteArray head = "GET /ping HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: " + QByteArray(200, 'a') + "\r\n\r\n";
  QElapsedTimer clock;
  clock.start();
  for (char byte : head) {
    if (trickle.state() != QAbstractSocket::ConnectedState) break;
    trickle.write(&byte, 1);
    trickle.waitForBytesWritten(1000);
    // A reply of any kind ends the loop.
    if (trickle.waitForReadyRead(100)) break;
  }
  EXPECT_TRUE(trickle.state() == QAbstractSocket::UnconnectedState || trickle.waitForDisconnected(5000));
  EXPECT_LT(clock.elapsed(), 5000);
  // Whatever arrived, it is no 200 for the ping.
  EXPECT_FALSE(trickle.readAll().startsWith("HTTP/1.1 200"));
}

// ---------------------------------------------------------------------------
// A hostile neighbour: connections that never verify must not keep the phone
// out, and must never cost the phone an upload that did.

// A body a neighbour could send: a header under a key it guesses.
QByteArray neighboursBody() {
  // 32 bytes of 0x5A, not the pairing key, so this header never verifies.
  return PhoneUploader::body(PhoneUploader::encryptHeader(QByteArray(32, '\x5A'), kKeysJson), zipLike(2000));
}

// The head at once, then one body byte each `intervalMs`.
UploadOptions tricklingEvery(int intervalMs, int timeoutMs) {
  UploadOptions o;
  o.pieceBytes = 1;
  o.pieceDelayMs = intervalMs;
  o.timeoutMs = timeoutMs;
  return o;
}

// A non-blocking check, usable with std::all_of.
bool ready(const std::future<UploadResult>& f) { return f.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }

TEST_F(ReceiveServerTest, TricklingUploadsNeverKeepThePhoneOut) {
  auto o = options();
  // Neither limit ends a trickler within the test: only the cut of the
  // oldest untrusted connection makes room for the phone.
  o.verifyDeadlineMs = 30000;
  o.readTimeoutMs = 5000;
  PhoneUploader up = started(o);
  const QByteArray junk = neighboursBody();
  std::vector<std::future<UploadResult>> tricklers;
  // One after the other, each with its head in before the next comes.
  for (int i = 0; i < 64; ++i) {
    tricklers.push_back(std::async(std::launch::async, [&] { return up.uploadBody(junk, tricklingEvery(1000, 20000)); }));
    test::pumpEvents(25);
  }
  test::pumpEvents(500);

  QElapsedTimer clock;
  clock.start();
  EXPECT_EQ(up.request("GET", "/ping").status, 200);
  // The ping is answered within 2 s despite the open tricklers.
  EXPECT_LT(clock.elapsed(), 2000);
  // Well before any trickler would end on its own.
  UploadOptions honest;
  honest.timeoutMs = 8000;
  const QByteArray zip = zipLike(300000, 6);
  const UploadResult r = offThread([&] { return up.upload(zip, kKeysJson, honest); });
  EXPECT_EQ(r.status, 200) << r.error;
  // Done within 5 s of the ping, long before a trickler would give up after 20 s.
  EXPECT_LT(clock.elapsed(), 5000);
  ASSERT_TRUE(test::waitUntil([&] { return received.size() == 1; }));
  EXPECT_EQ(test::readAll(received[0].path), zip);

  // The few tricklers still open end with the server.
  receivers[0]->stop();
  ASSERT_TRUE(test::waitUntil([&] { return std::all_of(tricklers.begin(), tricklers.end(), ready); }, 30000));
  // Each trickler ends without a 200.
  for (auto& t : tricklers) EXPECT_NE(t.get().status, 200);
  test::pumpEvents(50);
  EXPECT_EQ(received.size(), 1u);
  // Only the phone's file remains.
  EXPECT_EQ(receivedFiles().size(), 1);
}

TEST_F(ReceiveServerTest, EverythingBeforeTheVerifiedHeaderHasOneDeadline) {
  auto o = options();
  o.verifyDeadlineMs = 1000;
  o.readTimeoutMs = 5000;  // each byte below arrives well within it
  PhoneUploader up = started(o);
  // The phone's own header, sent too slowly, counts as little as a guess.
  const QByteArray genuine = PhoneUploader::body(PhoneUploader::encryptHeader(up.key(), kKeysJson), zipLike(2000));
  struct Case {
    const char* name;
    QByteArray body;
    UploadOptions options;
  };
  UploadOptions pause;
  pause.pauseBeforeBodyMs = 3000;
  pause.timeoutMs = 8000;
  // The deadline is 1 s up to the verified header. At 400 ms a byte, the 4-byte length alone needs
  // 1.6 s. At 100 ms a byte, ten bytes already reach the deadline. The pause waits 3 s after the
  // head.
  const std::vector<Case> cases = {
      {"the body's length trickled", genuine, tricklingEvery(400, 6000)},
      {"the keys header trickled", genuine, tricklingEvery(100, 6000)},
      {"a guessed header trickled", neighboursBody(), tricklingEvery(100, 6000)},
      {"a pause after the head", genuine, pause},
  };
  for (const Case& c : cases) {
    QElapsedTimer clock;
    clock.start();
    const UploadResult r = offThread([&] { return up.uploadBody(c.body, c.options); });
    // Each is refused instead of being waited out.
    EXPECT_NE(r.status, 200) << c.name;
    EXPECT_LT(clock.elapsed(), 3500) << c.name;  // the trickling alone would take 6 s
    test::pumpEvents(20);
    EXPECT_TRUE(received.empty()) << c.name;
    EXPECT_TRUE(receivedFiles().isEmpty()) << c.name << ": " << receivedFiles().join(' ').toStdString();
  }
  // The same header, sent as the phone sends it, still goes through.
  EXPECT_EQ(offThread([&] { return up.uploadBody(genuine); }).status, 200);
  EXPECT_TRUE(test::waitUntil([&] { return received.size() == 1; }));
}

TEST_F(ReceiveServerTest, OneAddressKeepsOnlyAFewConnectionsOpen) {
  auto o = options();
  o.verifyDeadlineMs = 20000;
  o.readTimeoutMs = 20000;
  PhoneUploader up = started(o);
  // The phone's upload waits after its head: it is not verified yet while
  // a neighbour at another address opens connection after connection.
  UploadOptions waiting;
  // The phone pauses 1.5 s after its head, so it is still unverified while the neighbour's
  // connections pile in.
  waiting.pauseBeforeBodyMs = 1500;
  const QByteArray zip = zipLike(200000, 8);
  auto phone = std::async(std::launch::async, [&] { return up.upload(zip, kKeysJson, waiting); });
  // Gives the phone's connection time to be accepted first.
  test::pumpEvents(200);
  std::vector<std::unique_ptr<QTcpSocket>> neighbour;
  for (int i = 0; i < 60; ++i) {
    neighbour.push_back(std::make_unique<QTcpSocket>());
    // Bound to another loopback address, so the server counts these under a source other than the
    // phone's.
    ASSERT_TRUE(neighbour.back()->bind(QHostAddress(QStringLiteral("127.0.0.2")))) << neighbour.back()->errorString().toStdString();
    neighbour.back()->connectToHost(QHostAddress::LocalHost, static_cast<quint16>(up.port()));
    ASSERT_TRUE(neighbour.back()->waitForConnected(5000)) << i;
  }
  ASSERT_TRUE(test::waitUntil([&] { return ready(phone); }, 20000));
  const UploadResult r = phone.get();
  // The phone's upload survives 60 connections from one other address.
  EXPECT_EQ(r.status, 200) << r.error;
  ASSERT_TRUE(test::waitUntil([&] { return received.size() == 1; }));
  EXPECT_EQ(test::readAll(received[0].path), zip);
  // A few of the neighbour's are open still, the others were cut.
  test::pumpEvents(300);
  int open = 0;
  for (auto& s : neighbour) {
    // A 1 ms wait lets the socket notice a close the server made, so state() is current.
    s->waitForReadyRead(1);
    if (s->state() == QAbstractSocket::ConnectedState) ++open;
  }
  // Exactly the per-address limit from the default options stays open.
  EXPECT_EQ(open, o.maxOpenPerAddress);
}

TEST_F(ReceiveServerTest, AVerifiedUploadIsNeverCut) {
  auto o = options();
  o.verifyDeadlineMs = 500;
  o.readTimeoutMs = 1500;
  // Room for two connections in all, two per address.
  o.maxOpenConnections = 2;
  o.maxOpenPerAddress = 2;
  PhoneUploader up = started(o);
  // Two uploads, slow but steady, that last far longer than the deadline.
  const qint64 total = 600 * 1024;
  auto slowUpload = [&](int seed) {
    UploadOptions steady;
    steady.pieceBytes = 8192;
    steady.timeoutMs = 30000;
    return up.uploadStreamed(PhoneUploader::encryptHeader(up.key(), kKeysJson), total,
                             [seed](qint64 offset, char* buffer, qint64 size) {
                               std::this_thread::sleep_for(std::chrono::milliseconds(40));
                               std::fill_n(buffer, size, static_cast<char>((offset / 8192 + seed) & 0x7F));
                               return size;
                             },
                             steady);
  };
  auto first = std::async(std::launch::async, slowUpload, 1);
  auto second = std::async(std::launch::async, slowUpload, 2);
  // Two .part files mean both uploads are verified and being written.
  ASSERT_TRUE(test::waitUntil([&] { return receivedFiles().size() == 2; }));
  // The server is full of verified uploads: what comes now is closed at
  // once, the idle and the trickling, from this address or another.
  for (int i = 0; i < 20; ++i) {
    QTcpSocket late;
    // Odd rounds come from another loopback address, even ones from the phone's.
    if (i % 2) ASSERT_TRUE(late.bind(QHostAddress(QStringLiteral("127.0.0.2"))));
    late.connectToHost(QHostAddress::LocalHost, static_cast<quint16>(up.port()));
    ASSERT_TRUE(late.waitForConnected(5000)) << i;
    EXPECT_TRUE(late.state() == QAbstractSocket::UnconnectedState || late.waitForDisconnected(1000)) << i;
  }
  // A status of 0: no HTTP answer came before the connection closed.
  EXPECT_EQ(up.request("GET", "/ping").status, 0);
  // A trickler under a guessed key is turned away too while the room is full.
  EXPECT_NE(offThread([&] { return up.uploadBody(neighboursBody(), tricklingEvery(100, 3000)); }).status, 200);
  ASSERT_TRUE(test::waitUntil([&] { return ready(first) && ready(second); }, 30000));
  const UploadResult a = first.get();
  const UploadResult b = second.get();
  EXPECT_EQ(a.status, 200) << a.error;
  EXPECT_EQ(b.status, 200) << b.error;
  ASSERT_TRUE(test::waitUntil([&] { return received.size() == 2; }));
  // Each file is whole: neither verified upload was cut.
  for (const Received& r : received) EXPECT_EQ(QFileInfo(r.path).size(), total) << r.path.toStdString();
  // With room again the server serves.
  EXPECT_EQ(up.request("GET", "/ping").status, 200);
}

TEST_F(ReceiveServerTest, StopWithIdleConnectionsDoesNotWaitForThem) {
  PhoneUploader up = started();
  std::vector<std::unique_ptr<QTcpSocket>> idle;
  for (int i = 0; i < 3; ++i) {
    idle.push_back(std::make_unique<QTcpSocket>());
    idle.back()->connectToHost(QHostAddress::LocalHost, static_cast<quint16>(up.port()));
    ASSERT_TRUE(idle.back()->waitForConnected(5000));
  }
  bool finished = false;
  QObject::connect(receivers[0].get(), &WirelessReceiver::finished, [&] { finished = true; });
  receivers[0]->stop();
  EXPECT_FALSE(finished);  // the threads end later, on their own
  EXPECT_TRUE(test::waitUntil([&] { return finished; }));
  EXPECT_TRUE(receivers[0]->waitUntilIdle(1000));
}

TEST_F(ReceiveServerTest, StoppingInTheCallbackStillAnswersTheUploader200) {
  auto o = options();
  receivers.push_back(std::make_unique<WirelessReceiver>(
      [this](const QString& path, std::shared_ptr<ReceivedKeys> keys) {
        received.push_back({path, keys->bytes(), keys});
        receivers[0]->stop();  // the flow takes the first upload only
      },
      o));
  PhoneUploader up(receivers[0]->start().value(0));
  const UploadResult r = offThread([&] { return up.upload(zipLike(400000), kKeysJson); });
  // A 200 even though the receiver stopped inside the callback.
  EXPECT_EQ(r.status, 200);
  EXPECT_TRUE(test::waitUntil([&] { return received.size() == 1; }));
  EXPECT_FALSE(receivers[0]->isRunning());
  EXPECT_TRUE(receivers[0]->waitUntilIdle(20000));
}

#ifndef Q_OS_WIN
// The owner's callback may end the flow at once (stop, close the dialog,
// quit), so the uploader's 200 must be on its way before the callback is
// queued. The callback looks, without reading, at what the uploader's socket
// holds at that moment; the UI thread spins through its events meanwhile,
// so the callback runs the moment it is queued. Several rounds, since a
// callback queued too early only loses a race.
TEST_F(ReceiveServerTest, AnUploadIsHandedOnOnlyAfterIts200WasSent) {
  int fd = -1;
  QByteArray seen;
  receivers.push_back(std::make_unique<WirelessReceiver>(
      [&](const QString& path, std::shared_ptr<ReceivedKeys> keys) {
        received.push_back({path, keys->bytes(), keys});
        char buffer[64];
        // MSG_PEEK leaves the bytes in place and MSG_DONTWAIT returns at once, so this sees only
        // what had arrived when the callback ran.
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_PEEK | MSG_DONTWAIT);
        seen = n > 0 ? QByteArray(buffer, static_cast<qsizetype>(n)) : QByteArray("(nothing yet)");
      },
      options()));
  PhoneUploader up(receivers[0]->start().value(0));
  ASSERT_TRUE(up.valid());
  for (int round = 0; round < 40; ++round) {
    SCOPED_TRACE(round);
    // A fresh header and zip each round, so no round is a replay.
    const QByteArray body = PhoneUploader::body(PhoneUploader::encryptHeader(up.key(), kKeysJson), zipLike(2000, round));
    const QByteArray request = "POST /recv HTTP/1.1\r\nHost: x\r\nContent-Length: " + QByteArray::number(body.size()) +
                               "\r\n\r\n" + body;
    fd = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(up.port()));
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    // MSG_NOSIGNAL keeps a closed peer from raising SIGPIPE.
    ASSERT_EQ(::send(fd, request.constData(), static_cast<size_t>(request.size()), MSG_NOSIGNAL), request.size());
    seen.clear();
    const size_t before = received.size();
    QElapsedTimer waited;
    waited.start();
    while (received.size() == before && waited.elapsed() < 10000) QCoreApplication::processEvents();
    ::close(fd);
    ASSERT_EQ(received.size(), before + 1);
    // The 200 status line was already there when the callback ran.
    EXPECT_TRUE(seen.startsWith("HTTP/1.1 200")) << seen.constData();
  }
}
#endif

TEST_F(ReceiveServerTest, AnUploadAcceptedJustBeforeStopIsNotHandedOn) {
  PhoneUploader up = started();
  const QByteArray zip = zipLike(100000);
  // The UI thread is busy elsewhere while the upload is accepted.
  auto future = std::async(std::launch::async, [&] { return up.upload(zip, kKeysJson); });
  // get() blocks this thread, so the callback cannot run before stop(), which then drops it.
  EXPECT_EQ(future.get().status, 200);
  receivers[0]->stop();
  test::pumpEvents(100);
  EXPECT_TRUE(received.empty());
  // The file stays, as every received zip does.
  ASSERT_EQ(receivedFiles().size(), 1);
  // The file holds the whole zip.
  EXPECT_EQ(test::readAll(receivedFolder() + "/" + receivedFiles()[0]), zip);
}

TEST_F(ReceiveServerTest, DestroyingTheReceiverMidUploadIsSafe) {
  auto o = options();
  auto r = std::make_unique<WirelessReceiver>(
      [this](const QString& path, std::shared_ptr<ReceivedKeys> keys) {
        received.push_back({path, keys->bytes(), keys});
      },
      o);
  PhoneUploader up(r->start().value(0));
  const QByteArray body = PhoneUploader::body(PhoneUploader::encryptHeader(up.key(), kKeysJson), zipLike(100000));
  UploadOptions stall;
  stall.stopAfterBytes = 60000;
  // 60,000 bytes, then a 10 s hold, so the upload is mid-body when the receiver goes.
  stall.holdMs = 10000;
  auto future = std::async(std::launch::async, [&] { return up.uploadBody(body, stall); });
  // A file means the body is being written.
  ASSERT_TRUE(test::waitUntil([&] { return !receivedFiles().isEmpty(); }));
  r.reset();
  ASSERT_TRUE(test::waitUntil(
      [&] { return future.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, 20000));
  EXPECT_NE(future.get().status, 200);
  test::pumpEvents(50);
  EXPECT_TRUE(received.empty());
  // The .part file is removed, possibly after reset returns, hence the wait.
  EXPECT_TRUE(test::waitUntil([&] { return receivedFiles().isEmpty(); }));
}

// The server's thread reports its end to the receiver later, on the
// receiver's thread. By then the receiver may run again, its new run even at
// the very address of the old one: that report must not make the receiver
// forget its new server, or stop() would leave the port held.
TEST_F(ReceiveServerTest, StartAgainAfterStopStopsEveryTime) {
  WirelessReceiver& r = make(options());
  for (int round = 0; round < 60; ++round) {
    SCOPED_TRACE(round);
    r.start();
    r.stop();
    // The old server has ended; its report waits in the event queue.
    ASSERT_TRUE(r.waitUntilIdle(20000));
    ASSERT_EQ(r.start().size(), 1);
    const int port = r.port();
    test::pumpEvents(5);  // the old report arrives
    // The old report left the new run in place.
    ASSERT_TRUE(r.isRunning());
    ASSERT_EQ(r.port(), port);
    r.stop();
    QTcpServer probe;  // the port is free again
    EXPECT_TRUE(probe.listen(QHostAddress::LocalHost, static_cast<quint16>(port))) << port;
  }
}

// ---------------------------------------------------------------------------
// The keys

TEST(ReceivedKeysTest, ClearWipesTheBytesAlsoInSharedCopies) {
  QByteArray secret("{\"db_passphrase\":\"p\"}");
  // detach gives `secret` a buffer of its own, so once it is reset the ReceivedKeys holds the only
  // reference.
  secret.detach();
  ReceivedKeys keys(secret);
  secret = QByteArray();
  const QByteArray shared = keys.bytes();  // shares the buffer
  const qsizetype n = shared.size();
  // clear() overwrites the shared buffer in place, so the copy sees n zero bytes instead of the
  // passphrase.
  keys.clear();
  EXPECT_TRUE(keys.cleared());
  EXPECT_TRUE(keys.bytes().isEmpty());
  EXPECT_EQ(shared, QByteArray(n, '\0'));
}

TEST_F(ReceiveServerTest, NoSecretInTheBindError) {
  auto o = options();
  o.bindAddress = QStringLiteral("192.0.2.1");  // not this PC's
  WirelessReceiver& r = make(o);
  try {
    r.start();
    FAIL() << "bound an address that is not this PC's";
  } catch (const ReceiveServerError& e) {
    const QString text = QString::fromUtf8(e.what());
    // Loads the identity the receiver used, so the check can show the error holds neither its key
    // text nor a link.
    const PairingIdentity id = PairingIdentityStore::load();
    EXPECT_FALSE(text.contains(encodePairingKey(id.key)));
    EXPECT_FALSE(text.contains(QStringLiteral("talvoren://")));
  }
}

}  // namespace
}  // namespace talvoren
