/*
 * Creates, stores and reloads the local-network pairing identity, and builds and reads the pairing
 * link text. generate draws the id and key from OpenSSL's RAND_bytes; save turns them into JSON
 * through identityJson, protects the bytes with Dpapi and writes them atomically; load reverses
 * this, rewrites a file still in clear form, and falls back to a fresh saved identity. The key
 * travels as URL-safe Base64 in both the file and the link, read back only through
 * decodePairingKeyStrict. localNetworkAddresses supplies the hosts that pairingLinks turns into
 * links, IPv4 first.
 */
#include "data/link/pairing_identity.h"

#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkInterface>

#include <openssl/rand.h>

#include <stdexcept>

#include "core/json_writer.h"
#include "platform/app_paths.h"
#include "platform/dpapi.h"
#include "platform/file_io.h"

namespace talvoren {
namespace {

const auto kUrlBase64 = QByteArray::Base64UrlEncoding;

// Throws instead of returning when RAND_bytes fails, so the zero-filled buffer never becomes an id
// or a key.
QByteArray randomBytes(int n) {
  QByteArray out(n, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), n) != 1)
    throw std::runtime_error("the secure random source failed");
  return out;
}

// The key is written with encodePairingKey, the same form parseIdentity reads back through
// decodePairingKeyStrict.
QByteArray identityJson(const PairingIdentity& identity) {
  JsonWriter w;
  w.beginObject().member("id", identity.id).member("k", encodePairingKey(identity.key)).endObject();
  return w.toUtf8();
}

// The identity held by the file's plain JSON bytes, or none.
std::optional<PairingIdentity> parseIdentity(const QByteArray& json) {
  QJsonParseError error{};
  const QJsonDocument doc = QJsonDocument::fromJson(json, &error);
  // Bytes that are not JSON, or JSON that is not an object, give none.
  if (error.error != QJsonParseError::NoError || !doc.isObject()) return std::nullopt;
  const QJsonObject o = doc.object();
  PairingIdentity identity;
  // A missing or non-text "id" leaves the id empty, which valid() rejects below.
  if (o.value(QStringLiteral("id")).isString()) identity.id = o.value(QStringLiteral("id")).toString();
  // A missing or non-text "k" reads as an empty string, which the strict decoder refuses.
  const auto key = decodePairingKeyStrict(o.value(QStringLiteral("k")).toString());
  if (!key) return std::nullopt;
  identity.key = *key;
  // Also catches a well-formed key of the wrong length, e.g. 16 decoded bytes against the required
  // 32.
  if (!identity.valid()) return std::nullopt;
  return identity;
}

bool isLinkLocal(const QHostAddress& a) {
  return a.isLinkLocal() || a.isLoopback();
}

}  // namespace

QString PairingIdentityStore::defaultPath() {
  return AppPaths::applicationSupport() + QStringLiteral("/talvoren_wireless.json");
}

PairingIdentity PairingIdentityStore::generate() {
  PairingIdentity identity;
  // 8 random bytes in hex give the 16 lower-case digits the id is documented to hold.
  identity.id = QString::fromLatin1(randomBytes(PairingIdentity::kIdBytes).toHex());
  identity.key = randomBytes(PairingIdentity::kKeyLength);
  return identity;
}

void PairingIdentityStore::save(const PairingIdentity& identity, const QString& path) {
  makePrivateDirs(QFileInfo(path).absolutePath());
  // Only the protected bytes ever reach the disk.
  writeFileAtomic(path, Dpapi::protect(identityJson(identity)), QStringLiteral(".tmp"));
}

PairingIdentity PairingIdentityStore::load(const QString& path) {
  try {
    QFile file(path);
    // A missing or unopenable file falls through to a fresh identity.
    if (file.exists() && file.open(QIODevice::ReadOnly)) {
      const QByteArray stored = file.readAll();
      file.close();
      bool clearForm = false;
      QByteArray json;
      try {
        json = Dpapi::unprotect(stored);
      } catch (const std::exception&) {
        // Bytes that Dpapi cannot unprotect are tried as clear JSON and marked for rewriting.
        json = stored;
        clearForm = true;
      }
      if (auto identity = parseIdentity(json)) {
        if (clearForm) {
          try {
            // Rewrites the clear file in protected form.
            save(*identity, path);
          } catch (const std::exception&) {
            // The clear file still serves; the next start tries again.
          }
        }
        return *identity;
      }
    }
  } catch (const std::exception&) {
    // Unreadable: a new identity below.
  }
  // Replaces whatever was stored, so phones paired with the old key must scan again.
  PairingIdentity fresh = generate();
  try {
    save(fresh, path);
  } catch (const std::exception&) {
    // Kept for this run only; phones must scan again next time.
  }
  return fresh;
}

QString encodePairingKey(const QByteArray& key) { return QString::fromLatin1(key.toBase64(kUrlBase64)); }

std::optional<QByteArray> decodePairingKeyStrict(const QString& text) {
  // Padded Base64 always comes in groups of 4; 32 bytes give 44 characters.
  if (text.isEmpty() || text.size() % 4 != 0) return std::nullopt;
  for (const QChar c : text) {
    const char16_t u = c.unicode();
    const bool alphabet = (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || u == '-' ||
                          u == '_' || u == '=';
    if (!alphabet) return std::nullopt;
  }
  // Safe to narrow to Latin-1: the loop above admitted only ASCII characters.
  const QByteArray ascii = text.toLatin1();
  const auto decoded = QByteArray::fromBase64Encoding(ascii, kUrlBase64 | QByteArray::AbortOnBase64DecodingErrors);
  if (!decoded) return std::nullopt;
  // Only the one canonical text of these bytes is accepted: padding in the
  // right place and no stray bits in the last character.
  if (decoded.decoded.toBase64(kUrlBase64) != ascii) return std::nullopt;
  return decoded.decoded;
}

QString pairingLink(const QString& host, int port, const PairingIdentity& identity) {
  // Values go in unencoded; parsePairingLink splits on "&" and then at the first "=" of each pair,
  // so the key's "=" padding stays inside its value.
  return QStringLiteral("talvoren://pair?host=") + host + QStringLiteral("&port=") + QString::number(port) +
         QStringLiteral("&k=") + encodePairingKey(identity.key) + QStringLiteral("&id=") + identity.id;
}

QStringList pairingLinks(const QStringList& addresses, int port, const PairingIdentity& identity) {
  QStringList v4;
  QStringList others;
  for (const QString& a : addresses) {
    QHostAddress parsed;
    // Text that does not parse as an address counts with the others, not as IPv4.
    const bool isV4 = parsed.setAddress(a) && parsed.protocol() == QAbstractSocket::IPv4Protocol;
    (isV4 ? v4 : others) << pairingLink(a, port, identity);
  }
  return v4 + others;
}

QStringList localNetworkAddresses() {
  QStringList out;
  const QList<QNetworkInterface> interfaces = QNetworkInterface::allInterfaces();
  for (const QNetworkInterface& nic : interfaces) {
    // Interfaces flagged as loopback are skipped with all their addresses.
    if (nic.flags().testFlag(QNetworkInterface::IsLoopBack)) continue;
    for (const QNetworkAddressEntry& entry : nic.addressEntries()) {
      QHostAddress a = entry.ip();
      if (a.isNull() || isLinkLocal(a)) continue;
      const auto protocol = a.protocol();
      if (protocol != QAbstractSocket::IPv4Protocol && protocol != QAbstractSocket::IPv6Protocol) continue;
      // Clearing the scope id drops the "%interface" suffix from the IPv6 text.
      a.setScopeId(QString());
      out << a.toString();
    }
  }
  return out;
}

std::optional<PairingLinkParts> parsePairingLink(const QString& link) {
  const QString prefix = QStringLiteral("talvoren://pair?");
  if (!link.startsWith(prefix)) return std::nullopt;
  std::optional<QString> host, port, key, id;
  for (const QString& pair : link.mid(prefix.size()).split(u'&')) {
    const qsizetype eq = pair.indexOf(u'=');
    // A pair without "=" or with an empty name rejects the whole link; unknown names are ignored,
    // and a name given twice keeps its later value.
    if (eq <= 0) return std::nullopt;
    const QString name = pair.left(eq);
    const QString value = pair.mid(eq + 1);
    if (name == u"host") host = value;
    else if (name == u"port") port = value;
    else if (name == u"k") key = value;
    else if (name == u"id") id = value;
  }
  if (!host || !port || !key || !id || host->isEmpty() || id->isEmpty()) return std::nullopt;
  bool ok = false;
  const int portNumber = port->toInt(&ok);
  const auto keyBytes = decodePairingKeyStrict(*key);
  // The port must lie in 1 to 65535 and the key must decode to exactly kLengthKey bytes, i.e. 32.
  if (!ok || portNumber <= 0 || portNumber > 65535 || !keyBytes || keyBytes->size() != PairingIdentity::kKeyLength)
    return std::nullopt;
  return PairingLinkParts{*host, portNumber, *keyBytes, *id};
}

}  // namespace talvoren
