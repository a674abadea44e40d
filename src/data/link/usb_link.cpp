/*
 * Runs the desktop side of the phone link on a worker thread. Each operation builds its own
 * UsbHttpClient around the receiver's shared UsbCancel, so a cancel from any copy cuts the
 * connection in use. The head and data handlers run inside `client.get` and stop a transfer by
 * throwing. Discovery tries each candidate host's "/ping" and swallows every failure. The session
 * list is read into memory under a byte cap, checked as UTF-8, pre-counted for entries and only
 * then parsed. Downloads stream the body into a file created only after a 200 head, with throttled
 * progress reported at the end.
 */
#include "data/link/usb_link.h"

#include <QElapsedTimer>
#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QNetworkInterface>
#include <QStringDecoder>
#include <QUrl>

#include <cerrno>
#include <cstring>
#include <fcntl.h>

#include "core/clock.h"
#include "core/thread_handoff.h"
#include "platform/app_paths.h"
#include "texts/app_strings.h"
#include "data/link/usb_http.h"
#include "platform/file_io.h"
#include "platform/folder_handle.h"
#include "platform/safe_path.h"

namespace talvoren {
namespace {

constexpr char kLoopbackHost[] = "127.0.0.1";
// A new name is looked for this many milliseconds on before giving up.
constexpr int kNameAttempts = 1000;

// Used when the cancel flag is already set, so no connection is opened at all.
[[noreturn]] void throwCanceled() {
  throw UsbLinkError(UsbLinkError::Kind::canceled, QStringLiteral("The transfer was cancelled."));
}

// True when `bytes` are well-formed UTF-8.
bool isUtf8(const QByteArray& bytes, QString* text = nullptr) {
  // With the Stateless flag, a multibyte sequence cut off at the end of the body is also reported
  // as an error, so a truncated body is not UTF-8.
  QStringDecoder decoder(QStringDecoder::Utf8, QStringConverter::Flag::Stateless);
  QString decoded = decoder.decode(bytes);
  if (decoder.hasError()) return false;
  // `text` is only written when the whole input decoded without error.
  if (text) *text = std::move(decoded);
  return true;
}

// Integer division rounds down: the default 4 MiB cap prints "4", and a 1.5 MiB cap would print
// "1".
QString mebibytes(qint64 bytes) { return QString::number(bytes / (1024 * 1024)); }

// Whether the JSON array in `json` has more than `cap` elements: the commas
// directly inside the outermost brackets, outside texts, counted until they
// pass the cap. Anything that is no array is left to the parse to refuse.
bool topLevelElementsOver(const QByteArray& json, qsizetype cap) {
  // Example: `[1,[2,3],{"a":"x,y"}]` has two commas at depth 1 (the ones inside the nested array
  // and inside the string do not count), so three elements; with cap 2 the second comma reaches
  // the cap and the answer is true.
  qsizetype separators = 0;
  int depth = 0;
  bool inText = false;
  bool escaped = false;
  for (const char c : json) {
    if (inText) {
      if (escaped)
        escaped = false;
      else if (c == '\\')
        escaped = true;
      else if (c == '"')
        inText = false;
    } else if (c == '"') {
      inText = true;
    } else if (c == '[' || c == '{') {
      ++depth;
    } else if (c == ']' || c == '}') {
      --depth;
    } else if (c == ',' && depth == 1 && ++separators >= cap) {
      return true;
    }
  }
  return false;
}

// Calls `progress` at most once per interval, and always with the last
// numbers at the end.
class ProgressThrottle {
 public:
  // Keeps only a reference, so `progress` must outlive the throttle; `downloadTo` passes its own
  // parameter, which does.
  ProgressThrottle(const UsbProgress& progress, int intervalMs) : progress_(progress), intervalMs_(intervalMs) {}

  void update(qint64 received, qint64 total) {
    received_ = received;
    total_ = total;
    if (!progress_) return;
    // The first update finds the clock invalid and sends at once. With a 100 ms interval, updates
    // at 0, 40 and 120 ms send only at 0 and 120.
    if (clock_.isValid() && clock_.elapsed() < intervalMs_) return;
    clock_.start();
    send();
  }
  void finish() {
    // With no update at all, `received_` is 0 and `sentReceived_` is -1, so an empty body still
    // gets one call of (0, -1).
    if (progress_ && sentReceived_ != received_) send();
  }

 private:
  void send() {
    sentReceived_ = received_;
    progress_(received_, total_);
  }

  const UsbProgress& progress_;
  int intervalMs_;
  QElapsedTimer clock_;
  qint64 received_ = 0, total_ = -1, sentReceived_ = -1;
};

// The received file, created owner-only and exclusively in the private
// receive folder: "recv_" + epoch milliseconds + "_" + the name; when that
// name is taken, the next millisecond's.
UniqueFd createReceivedFile(const QString& folderPath, const QString& fileName, QString* path) {
  FolderHandle folder;
  try {
    // Any failure to open or check the folder is reported as `fileWrite`, like the file errors
    // below.
    folder = FolderHandle::openPrivate(folderPath, true);
  } catch (const std::exception& e) {
    throw UsbLinkError(UsbLinkError::Kind::fileWrite, QString::fromStdString(e.what()));
  }
  // The time is read once; the tries use ms, ms + 1, and so on, up to 999 milliseconds later.
  const qint64 ms = Clock::now().toMSecsSinceEpoch();
  for (int i = 0; i < kNameAttempts; ++i) {
    const QString candidate =
        folder.pathOf(QStringLiteral("recv_") + QString::number(ms + i) + u'_' + fileName);
    // O_EXCL makes the create fail with EEXIST when the name exists, so an existing file is never
    // opened or truncated.
    const int fd = openNoFollow(candidate, O_WRONLY | O_CREAT | O_EXCL, kPrivateFileMode);
    if (fd >= 0) {
      *path = candidate;
      return UniqueFd(fd);
    }
    // Only a taken name moves on; any other error ends the search at once.
    if (errno != EEXIST)
      throw UsbLinkError(UsbLinkError::Kind::fileWrite,
                         QStringLiteral("Cannot create %1: %2").arg(candidate, QString::fromLocal8Bit(strerror(errno))));
  }
  throw UsbLinkError(UsbLinkError::Kind::fileWrite,
                     QStringLiteral("No free name for %1 in %2.").arg(fileName, folder.path()));
}

}  // namespace

QString PhoneEndpoint::baseAddress() const {
  // No closing slash, so callers append paths such as "/ping" directly.
  return QStringLiteral("http://") + host + u':' + QString::number(port);
}

QStringList usbCandidateHosts(const QStringList& interfaceAddresses) {
  QStringList hosts{QString::fromLatin1(kLoopbackHost), QString::fromLatin1(kUsualTetherHost)};
  for (const QString& text : interfaceAddresses) {
    // Only an IPv4 address in its dotted form has a ".129" neighbour; an IPv6
    // text (even one with an IPv4 tail) is passed over.
    if (text.contains(u':')) continue;
    QHostAddress address;
    if (!address.setAddress(text) || address.protocol() != QAbstractSocket::IPv4Protocol) continue;
    // Requires exactly four dotted parts, so shorter forms that `setAddress` may also accept are
    // passed over.
    if (text.split(u'.').size() != 4) continue;
    const quint32 host = (address.toIPv4Address() & 0xFFFFFF00u) | 129u;
    const QString candidate = QHostAddress(host).toString();
    if (!hosts.contains(candidate)) hosts << candidate;
  }
  return hosts;
}

QStringList localInterfaceAddresses() {
  QStringList addresses;
  for (const QNetworkInterface& iface : QNetworkInterface::allInterfaces()) {
    if (iface.flags().testFlag(QNetworkInterface::IsLoopBack)) continue;
    for (const QNetworkAddressEntry& entry : iface.addressEntries()) {
      const QHostAddress ip = entry.ip();
      // Link-local addresses are left out even on interfaces that are not loopback.
      if (ip.isNull() || ip.isLoopback() || ip.isLinkLocal()) continue;
      addresses << ip.toString();
    }
  }
  return addresses;
}

std::vector<PhoneEndpoint> defaultUsbCandidates() {
  std::vector<PhoneEndpoint> endpoints;
  for (const QString& host : usbCandidateHosts(localInterfaceAddresses())) endpoints.push_back({host, kPhoneUsbPort});
  return endpoints;
}

UsbLinkError::UsbLinkError(Kind kind, const QString& message, int status)
    : std::runtime_error(message.toStdString()), kind(kind), message(message), status(status) {}

UsbProgress progressOnThreadOf(QObject* context, UsbProgress progress) {
  // Each call posts a closure holding its own copy of `progress` and the two numbers, so the
  // worker does not wait for the target thread.
  return [target = PostTarget(context), progress = std::move(progress)](qint64 received, qint64 total) {
    target.post([progress, received, total] { progress(received, total); });
  };
}

// The cancel is created here and shared by pointer, so copies of the receiver share one flag.
UsbReceiver::UsbReceiver(UsbLinkOptions options)
    : options_(std::move(options)), canceled_(std::make_shared<UsbCancel>()) {}

void UsbReceiver::cancel() const { canceled_->cancel(); }

bool UsbReceiver::canceled() const { return canceled_->canceled(); }

std::optional<QString> UsbReceiver::discover() const {
  const UsbLimits& limits = options_.limits;
  const QString adb = options_.adbPath ? *options_.adbPath : AdbBridge::adbPath();
  AdbBridge::ensureForwardWith(adb, limits.adbWaitMs);

  const std::vector<PhoneEndpoint> candidates =
      options_.candidates.empty() ? defaultUsbCandidates() : options_.candidates;
  UsbHttpLimits http;
  http.connectMs = limits.connectMs;
  http.requestOpenMs = limits.requestOpenMs;
  http.responseHeadMs = limits.responseHeadMs;
  // A quick head followed by a trickle must not hold discovery longer than
  // a host that does not answer at all.
  http.bodyMs = limits.pingBodyMs.value_or(limits.responseHeadMs);
  http.stallMs = limits.stallMs;
  // The buffer is asked to be the ping cap; the HTTP layer clamps it to between 4 KiB and 256 KiB,
  // so the default 64 KiB is used as is.
  http.readBufferBytes = limits.pingBodyCap;

  // One client for every host, tried one after the other.
  UsbHttpClient client(canceled_);
  for (const PhoneEndpoint& endpoint : candidates) {
    // A cancel between hosts returns none instead of throwing, keeping `discover` free of
    // failures.
    if (canceled()) return std::nullopt;
    const QString base = endpoint.baseAddress();
    QByteArray body;
    try {
      const UsbHttpHead head = client.get(
          QUrl(base + QStringLiteral("/ping")), http,
          [&](const UsbHttpHead& h) {
            // Answering false drops the body; `head.status` then skips this host below.
            if (h.status != 200) return false;
            // An unannounced length (-1) passes here and is capped by the data handler instead.
            if (h.contentLength > limits.pingBodyCap) throw std::length_error("ping body too large");
            return true;
          },
          [&](const char* data, qint64 size) {
            if (body.size() + size > limits.pingBodyCap) throw std::length_error("ping body too large");
            body.append(data, size);
          });
      if (head.status != 200) continue;
      QString text;
      // The body must be valid UTF-8 and contain the marker text; a 200 from another server
      // without it moves on to the next host.
      if (isUtf8(body, &text) && text.contains(QLatin1String("fernquill"))) return base;
    } catch (...) {
      // This host is not the phone; the next one may be.
    }
  }
  return std::nullopt;
}

QList<PhoneSessionEntry> UsbReceiver::listSessions(const QString& base) const {
  if (canceled()) throwCanceled();
  // The same cap is checked twice: against the announced Content-Length before any body, and
  // against the bytes gathered, which also covers chunked answers.
  const qint64 cap = options_.limits.sessionsBodyCap;
  const auto tooLarge = [cap] {
    return UsbLinkError(UsbLinkError::Kind::badBody,
                        QStringLiteral("The phone's session list is larger than %1 MiB; it was not read.")
                            .arg(mebibytes(cap)));
  };
  UsbHttpLimits http;
  // Only the stall limit applies, so a slow but steady list has no overall time limit.
  http.stallMs = options_.limits.stallMs;
  http.readBufferBytes = options_.limits.readBufferBytes;
  QByteArray body;
  {
    UsbHttpClient client(canceled_);
    client.get(
        QUrl(base + QStringLiteral("/sessions")), http,
        [&](const UsbHttpHead& h) {
          // The status is carried in the error as well as in its message.
          if (h.status != 200) throw UsbLinkError(UsbLinkError::Kind::httpStatus, S::errListFailed(h.status), h.status);
          if (h.contentLength > cap) throw tooLarge();
          return true;
        },
        [&](const char* data, qint64 size) {
          if (body.size() + size > cap) throw tooLarge();
          body.append(data, size);
        });
  }
  if (!isUtf8(body))
    throw UsbLinkError(UsbLinkError::Kind::badBody, QStringLiteral("The phone's session list is not UTF-8 text."));
  // Counted before the parse, which costs many times the bytes of small
  // entries.
  const qsizetype entryCap = options_.limits.sessionsEntryCap;
  if (topLevelElementsOver(body, entryCap))
    throw UsbLinkError(UsbLinkError::Kind::badBody,
                       QStringLiteral("The phone's session list holds more than %1 entries; it was not read.")
                           .arg(entryCap));
  // Zero-initialised so the error field reads as no error unless the parse sets it.
  QJsonParseError parseError{};
  const QJsonDocument document = QJsonDocument::fromJson(body, &parseError);
  if (parseError.error != QJsonParseError::NoError)
    throw UsbLinkError(UsbLinkError::Kind::badBody, QStringLiteral("The phone's session list is not valid JSON: %1 "
                                                                   "(at byte %2).")
                                                        .arg(parseError.errorString())
                                                        .arg(parseError.offset));
  if (!document.isArray())
    throw UsbLinkError(UsbLinkError::Kind::badBody, QStringLiteral("The phone's session list is not a JSON array."));
  const QJsonArray array = document.array();
  QList<PhoneSessionEntry> entries;
  entries.reserve(array.size());
  // Every element must be an object; the first one that is not fails the whole list with its
  // 1-based position.
  for (qsizetype i = 0; i < array.size(); ++i) {
    if (!array.at(i).isObject())
      throw UsbLinkError(UsbLinkError::Kind::badBody,
                         QStringLiteral("Entry %1 of the phone's session list is not an object.").arg(i + 1));
    entries << array.at(i).toObject();
  }
  return entries;
}

QString UsbReceiver::downloadSession(const QString& base, const QString& sessionId) const {
  // The id becomes part of a file name; refused before the phone is asked.
  if (!isPlainComponent(sessionId)) throw UsbLinkError(UsbLinkError::Kind::badId, S::errBundleBadFormat());
  // Percent-encoding keeps characters such as '&' or '#' in the id from changing the query.
  const QString encoded = QString::fromLatin1(QUrl::toPercentEncoding(sessionId));
  // The file name uses the raw id, which the plain-component check has already accepted.
  return downloadTo(base + QStringLiteral("/session?id=") + encoded,
                    QStringLiteral("session_") + sessionId + QStringLiteral(".zip"));
}

QString UsbReceiver::download(const QString& base, UsbProgress onProgress) const {
  return downloadTo(base + QStringLiteral("/backup"), QStringLiteral("backup.zip"), std::move(onProgress));
}

QString UsbReceiver::downloadTo(const QString& url, const QString& fileName, UsbProgress onProgress) const {
  if (canceled()) throwCanceled();
  const QString folder =
      options_.receiveFolder.isEmpty() ? privateTemporaryFolder(QStringLiteral("received")) : options_.receiveFolder;
  // As for the session list, only the stall limit bounds a download.
  UsbHttpLimits http;
  http.stallMs = options_.limits.stallMs;
  http.readBufferBytes = options_.limits.readBufferBytes;

  UniqueFd file;
  QString path;
  qint64 total = -1;
  qint64 received = 0;
  ProgressThrottle progress(onProgress, options_.limits.progressIntervalMs);
  {
    UsbHttpClient client(canceled_);
    client.get(
        QUrl(url, QUrl::StrictMode), http,
        [&](const UsbHttpHead& h) {
          if (h.status != 200)
            throw UsbLinkError(UsbLinkError::Kind::httpStatus, S::errBackupRecvFailed(h.status), h.status);
          // -1 for a chunked answer or one without Content-Length, and passed on as the progress
          // total.
          total = h.contentLength;
          // The file is created only after a 200 head, so a refused status leaves nothing behind.
          file = createReceivedFile(folder, fileName, &path);
          return true;
        },
        [&](const char* data, qint64 size) {
          // `errno` is read right after the failed write, before any other call can change it.
          if (!writeAll(file.get(), data, size))
            throw UsbLinkError(UsbLinkError::Kind::fileWrite,
                               QStringLiteral("Cannot write %1: %2").arg(path, QString::fromLocal8Bit(strerror(errno))));
          received += size;
          progress.update(received, total);
        });
  }
  // A failure reported at close is treated like a write failure.
  if (!file.close())
    throw UsbLinkError(UsbLinkError::Kind::fileWrite,
                       QStringLiteral("Cannot write %1: %2").arg(path, QString::fromLocal8Bit(strerror(errno))));
  // The final progress call comes only after the file has closed without error.
  progress.finish();
  return path;
}

}  // namespace talvoren
