#pragma once

// The local-network receive server: an HTTP server (cpp-httplib) on port 8724
// that runs while the wireless pairing dialog is open. The phone checks it
// with GET "/ping" and uploads its whole backup with POST "/recv":
//
//   4 bytes   N, big-endian: the length of the encrypted header (28..65,536)
//   N bytes   12-byte nonce | AES-GCM ciphertext of the keys JSON | 16-byte tag,
//             under the pairing key, no associated data
//   the rest  the backup zip, in the clear
//
// The header is verified before a byte of the zip is written; the zip is then
// streamed (never held in memory) to "wifi_" + epoch ms + ".zip.part" in the
// program's private received folder (0700, the file 0600, created
// exclusively), renamed to a name no other upload holds, answered 200, and
// handed to the owner on the thread that owns the receiver. Any failure
// answers 500 (the rest of a refused body is not read), removes the ".part"
// file and hands nothing on. A header's nonce is spent once its upload is
// accepted, for good (AcceptedNonces).
//
// Every connection has its own thread and one deadline of a few seconds for
// everything it sends before it can be trusted: the request's head and, for
// an upload, the body's length and keys header, verified. Only an upload
// whose header verified has proved it holds the pairing key; it is never
// cut. A neighbour on the network may open any number of connections and
// trickle into them: each address keeps only a few open (its oldest
// untrusted one is cut when it opens another), and a full server cuts its
// oldest untrusted connection for a new one, so that no number of them
// keeps the phone out.
//
// Requests are served on the server's own threads; the UI thread only binds
// the port in start() and receives the callbacks. Nothing here logs the
// pairing key, a link or the keys bytes, and no error text carries them.

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

#include "data/link/pairing_identity.h"

namespace talvoren {

// The decrypted keys header of an accepted upload (the phone's "keys.json"
// bytes). Call clear() once the merge no longer needs them: the buffer is
// overwritten with zeros, also where a QByteArray copy still shares it. A
// deep copy made from bytes() is the caller's to clear. Not for use from two
// threads at once.
class ReceivedKeys {
 public:
  explicit ReceivedKeys(QByteArray bytes) : bytes_(std::move(bytes)) {}
  ~ReceivedKeys() { clear(); }
  ReceivedKeys(const ReceivedKeys&) = delete;
  ReceivedKeys& operator=(const ReceivedKeys&) = delete;

  const QByteArray& bytes() const { return bytes_; }
  bool cleared() const { return bytes_.isEmpty(); }
  void clear();

 private:
  QByteArray bytes_;
};

// Binding the port failed (another program holds it, or the address is not
// this PC's). The text names the address and port only.
class ReceiveServerError : public std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct WirelessReceiverOptions {
  static constexpr int kDefaultPort = 8724;
  static constexpr qint64 kDefaultMaxBodyBytes = qint64(1) << 40;  // 1 TiB, above any phone's backup
  static constexpr int kMinHeaderLength = 28;                    // nonce + tag
  static constexpr int kMaxHeaderLength = 65536;

  // The address to listen on: all IPv4 interfaces in the program, the
  // loopback address in tests.
  QString bindAddress = QStringLiteral("0.0.0.0");
  // 0 picks a free port (tests); the links carry the port actually bound.
  int port = kDefaultPort;
  // The most a "/recv" body may carry, header included.
  qint64 maxBodyBytes = kDefaultMaxBodyBytes;
  // How long a connection has from its accept until it is trusted, that is
  // until its upload's keys header has been verified (the request's head,
  // the body's length and the header): an idle or trickling connection is
  // cut then, however steadily it sends. A request that is not an upload
  // has this long for its head.
  int verifyDeadlineMs = 5000;
  // How long a trusted upload's body may send nothing before it is cut.
  int readTimeoutMs = 20000;
  // Connections open at once. A new one past this cuts the oldest open
  // connection that is not trusted; when every open one is a verified
  // upload, the new one is closed instead.
  int maxOpenConnections = 32;
  // Connections open at once from one address. A new one past this cuts
  // that address's oldest untrusted connection (or is closed itself when all
  // of that address's are verified uploads), so that one neighbour cannot
  // fill the server and cut what the phone has opened.
  int maxOpenPerAddress = 8;
  // The addresses the links are made for; empty: localNetworkAddresses().
  std::function<QStringList()> localAddresses;
  // The identity file; empty: PairingIdentityStore::defaultPath().
  QString identityPath;
  // An identity loaded beforehand (PairingIdentityStore::load on a worker),
  // so that start() reads no file on the caller's thread.
  std::optional<PairingIdentity> identity;
  // Where received zips go; empty: privateTemporaryFolder("received").
  QString receivedFolder;
};

class WirelessReceiver : public QObject {
  Q_OBJECT

 public:
  // Called on the receiver's thread once per accepted upload while the
  // receiver runs: the path of the received zip and its decrypted keys.
  // Nothing waits for it; the uploader has its 200 already.
  using OnReceived = std::function<void(const QString& zipPath, std::shared_ptr<ReceivedKeys> keys)>;

  explicit WirelessReceiver(OnReceived onReceived, WirelessReceiverOptions options = {},
                            QObject* parent = nullptr);
  // Stops the server (without waiting for its threads).
  ~WirelessReceiver() override;

  // Loads the identity (first start only), binds the port exclusively and
  // serves; returns the pairing links, IPv4 first (may be empty). While
  // running it only recomputes the links. Throws ReceiveServerError when the
  // port cannot be bound.
  QStringList start();

  // Closes the listening socket at once (the port is free again when this
  // returns), refuses the bytes still arriving on open uploads, and leaves
  // the server's threads to finish on their own: idle connections end at
  // the head's deadline. An upload already accepted still gets its 200; its
  // callback is no longer delivered. Never blocks; does nothing when not
  // running.
  void stop();

  bool isRunning() const;
  // The bound port while running, else 0.
  int port() const;
  // The pairing id (empty before the first start).
  QString pairingId() const;

  // Waits until every server thread of this receiver, also of earlier runs,
  // has ended; false at the time-out. For tests and the benchmark.
  bool waitUntilIdle(int timeoutMs);

  // The pairing link's parts and the addresses it may carry, kept for tests.
  QStringList _pairingStrings() const;
  QStringList _localIps() const;

 signals:
  // Emitted on the receiver's thread after stop() once the server's threads
  // have all ended.
  void finished();

 private:
  struct Shared;
  struct Run;

  void _loadIdentity();

  OnReceived onReceived_;
  WirelessReceiverOptions options_;
  std::shared_ptr<Shared> shared_;
  std::shared_ptr<Run> run_;  // null when stopped
  quint64 runsStarted_ = 0;
  PairingIdentity identity_;
};

// The nonces of the keys headers accepted under one pairing identity: a
// header sent again is refused, in this run or any later one. The accepted
// ones are kept in a book file beside the identity file (private, 12 bytes
// each, the newest 4,096 at least); a book that cannot be read refuses
// every upload. Safe from any thread.
class AcceptedNonces {
 public:
  // "talvoren_wireless_nonces.bin" in the folder of `identityPath`.
  static QString bookPathFor(const QString& identityPath);
  // Reserves `nonce`; false when it was accepted or reserved before.
  static bool reserve(const QString& book, const QByteArray& nonce);
  // The reserved `nonce`'s upload is accepted: written to the book (synced)
  // before the uploader's 200; false when it could not be written.
  static bool commit(const QString& book, const QByteArray& nonce);
  // Gives back a reservation whose upload failed.
  static void release(const QString& book, const QByteArray& nonce);
  // Forgets what was read, as a new run of the program would; the book
  // files stay.
  static void forgetForTesting();
};

}  // namespace talvoren
