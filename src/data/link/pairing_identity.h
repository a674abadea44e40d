#pragma once

// The pairing identity of the local-network link: a random id and a 32-byte
// key made once per user and kept in "talvoren_wireless.json" in the
// application-support folder as data-protected JSON ({"id":..,"k":..}). A
// phone that scanned the QR code once can send again without a new scan.
// Also the pairing link text and the list of local addresses it is built
// from.
//
// The key is a secret: it never goes into a log, an exception text or a
// debug print, and neither does a link (which carries it).

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>

namespace talvoren {

struct PairingIdentity {
  static constexpr int kKeyLength = 32;
  static constexpr int kIdBytes = 8;

  QString id;      // 16 lower-case hexadecimal digits
  QByteArray key;  // 32 bytes

  bool valid() const { return !id.isEmpty() && key.size() == kKeyLength; }
};

class PairingIdentityStore {
 public:
  // "talvoren_wireless.json" in AppPaths::applicationSupport().
  static QString defaultPath();

  // The identity stored at `path`; a missing, unreadable, undecodable or
  // invalid file (empty id, key not exactly 32 bytes, a character outside
  // the URL-safe Base64 alphabet) gives a new random identity, which is
  // written protected (best effort: a failed write keeps it for this run).
  // A file in the earlier clear form is read and rewritten protected (best
  // effort). Never throws.
  static PairingIdentity load(const QString& path = defaultPath());

  // A fresh random identity from the secure random source.
  static PairingIdentity generate();
  // Writes `identity` protected to `path` through a ".tmp" beside it; throws
  // on failure.
  static void save(const PairingIdentity& identity, const QString& path = defaultPath());
};

// URL-safe Base64 with "=" padding (44 characters for 32 bytes).
QString encodePairingKey(const QByteArray& key);
// Strict URL-safe Base64: only "A"-"Z", "a"-"z", "0"-"9", "-" and "_",
// padded with "=" to a multiple of 4 characters, and exactly the text that
// encoding the result gives back (no stray bits in the last character).
// None on any fault.
std::optional<QByteArray> decodePairingKeyStrict(const QString& text);

// "talvoren://pair?host=" + host + "&port=" + port + "&k=" + key + "&id=" +
// id; an IPv6 host without brackets; nothing percent-encoded.
QString pairingLink(const QString& host, int port, const PairingIdentity& identity);

// One link per address: the IPv4 addresses first (the server listens on
// IPv4 only, and the dialog shows the first link), then the others, each
// group in the given order.
QStringList pairingLinks(const QStringList& addresses, int port, const PairingIdentity& identity);

// The addresses of every network interface of this PC in the order the
// system lists them, loopback and link-local interfaces and addresses left
// out, IPv4 and IPv6 (IPv6 without a scope suffix). A failure gives what was
// found so far.
QStringList localNetworkAddresses();

// The parts of a pairing link, for the phone's side and for tests; none when
// `link` is not a pairing link with all four parts.
struct PairingLinkParts {
  QString host;
  int port = 0;
  QByteArray key;
  QString id;
};
std::optional<PairingLinkParts> parsePairingLink(const QString& link);

}  // namespace talvoren
