#pragma once

// The desktop's side of the USB link: the phone app serves HTTP on port 8723,
// reached through an ADB port forward on the loopback address or, with USB
// tethering, at ".129" of the tethering network. `UsbReceiver` finds the
// phone, fetches its session list and downloads one session's bundle or the
// whole backup into the program's private folder under the temporary folder.
//
// Every operation of `UsbReceiver` blocks: run it on a worker
// (`runAsync(context, [rx = receiver] () mutable { return rx.download(...); },
// ...)`). The HTTP exchange and the file writes happen on that worker, with a
// bounded read buffer; only the progress callback's calls cross back, at
// most about ten a second, and `progressOnThreadOf` posts them to the UI.
//
// Copies of one `UsbReceiver` share one cancel, so the copy captured by the
// worker stops at once when the UI's copy is cancelled (a window closed
// mid-download): its connection is cut, no event is needed.

#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

#include "data/link/usb_adb.h"
#include "data/link/usb_session_entry.h"

namespace talvoren {

class UsbCancel;

// The phone app's port, on the phone and, through the forward, on the PC.
inline constexpr quint16 kPhoneUsbPort = 8723;
// Where a phone usually sits on its own USB-tethering network.
inline constexpr char kUsualTetherHost[] = "192.168.42.129";

// One place a phone may answer: a host (IPv4 text) and a port.
struct PhoneEndpoint {
  QString host;
  quint16 port = kPhoneUsbPort;

  // "http://" + host + ":" + port, no path, no closing slash.
  QString baseAddress() const;
  bool operator==(const PhoneEndpoint&) const = default;
};

// The hosts discovery tries, in order and without repeats: "127.0.0.1" (the
// forward), the usual tethering host, then for every IPv4 address given (in
// the order given) the host ".129" of its /24 network. IPv6 addresses and
// texts that are not IPv4 addresses are passed over. Pure: the caller lists
// the interfaces.
QStringList usbCandidateHosts(const QStringList& interfaceAddresses);

// The PC's interface addresses as text, loopback interfaces and link-local
// addresses left out, IPv4 and IPv6, in interface order; empty when the
// interfaces cannot be listed.
QStringList localInterfaceAddresses();

// `usbCandidateHosts(localInterfaceAddresses())`, each at port 8723.
std::vector<PhoneEndpoint> defaultUsbCandidates();

// The time limits and body caps of the link. Tests make them short.
struct UsbLimits {
  // Discovery, per host: the TCP connection, the request being sent, and then
  // the answer's head.
  int connectMs = 1200;
  int requestOpenMs = 1500;
  int responseHeadMs = 2000;
  // Session list and downloads have no overall limit, but fail once this long
  // passes without a byte from the phone (the head included), so a stalled
  // phone cannot hold the window's progress dialog for good.
  int stallMs = 60000;
  // Discovery's "/ping" body, from the answer's head to its last byte: a
  // host that sends its head at once and then trickles is given up as soon
  // as one that does not answer. None: `responseHeadMs`; 0: no limit.
  std::optional<int> pingBodyMs;
  // The wait for "adb forward" to end; a slower adb is left running.
  int adbWaitMs = AdbBridge::kDefaultWaitMs;
  // Bodies read into memory. A larger "/ping" answer fails that host; a
  // larger session list, or one of more entries, fails as a list that could
  // not be read. A phone's list of five busy years (6,000 sessions of a few
  // hundred bytes each) is under 2 MiB; the caps leave room for twice and
  // three times that, and keep the parse of a hostile list to a few tens of
  // megabytes.
  qint64 pingBodyCap = 64 * 1024;
  qint64 sessionsBodyCap = 4ll * 1024 * 1024;
  qsizetype sessionsEntryCap = 20000;
  // The most the HTTP layer buffers ahead of the file writes.
  qint64 readBufferBytes = 1024 * 1024;
  // Progress calls are at least this far apart (the last one always comes).
  int progressIntervalMs = 100;
};

struct UsbLinkOptions {
  // The places discovery tries, in order; empty means `defaultUsbCandidates()`.
  std::vector<PhoneEndpoint> candidates;
  // The "adb" to start: none means located by `AdbBridge::adbPath()`; an
  // empty text means no forward is set up.
  std::optional<QString> adbPath;
  UsbLimits limits;
  // The folder received files go into; empty means
  // `privateTemporaryFolder("received")`. Either way it is opened as a
  // private folder (0700, this user's, not a link).
  QString receiveFolder;
};

// A failure of the USB link. `message` is what the error dialog shows: the
// `S` texts for the failures the phone link names (a status other than 200,
// a session id that cannot name a file), the transport's own text otherwise.
class UsbLinkError : public std::runtime_error {
 public:
  enum class Kind {
    httpStatus,   // an answer other than 200; `status` holds it
    badId,        // a session id that is not one plain path component
    badBody,      // a body that is not UTF-8, not JSON, not an array of objects, or too large
    transfer,     // connection failures, a stall, a body shorter than its Content-Length
    fileWrite,    // the received file could not be created or written
    canceled,     // `UsbReceiver::cancel`
  };
  UsbLinkError(Kind kind, const QString& message, int status = 0);

  Kind kind;
  QString message;
  int status;
};

// Received bytes and the total the phone announced (-1 when it sent no
// Content-Length).
using UsbProgress = std::function<void(qint64 received, qint64 total)>;

// Wraps `progress` so that each call is posted to `context`'s thread and
// dropped once `context` is gone.
UsbProgress progressOnThreadOf(QObject* context, UsbProgress progress);

class UsbReceiver {
 public:
  explicit UsbReceiver(UsbLinkOptions options = {});

  const UsbLinkOptions& options() const { return options_; }

  // Sets up the ADB forward (waited for at most `adbWaitMs`, every failure
  // ignored), then tries the candidates one after the other with one HTTP
  // client: GET "/ping", status 200 and a UTF-8 body containing "fernquill".
  // Answers the first such base address, or none. Never fails.
  std::optional<QString> discover() const;

  // GET base + "/sessions": a JSON array of objects, in the order received.
  // Fails with `httpStatus` (`S::errListFailed`), `badBody` or `transfer`.
  QList<PhoneSessionEntry> listSessions(const QString& base) const;

  // Downloads one session's bundle ("/session?id=" + the percent-encoded id)
  // into "recv_<ms>_session_<id>.zip". An id that is not one plain path
  // component (empty, ".", "..", a slash or backslash, NUL) fails with
  // `badId` (`S::errBundleBadFormat`) before any request.
  QString downloadSession(const QString& base, const QString& sessionId) const;

  // Downloads the whole backup ("/backup") into "recv_<ms>_backup.zip".
  QString download(const QString& base, UsbProgress onProgress = {}) const;

  // GETs `url` into a new file "recv_" + epoch milliseconds + "_" +
  // `fileName` in the receive folder, created owner-only and exclusively (a
  // name taken already moves on to the next free millisecond). A status other
  // than 200 fails with `httpStatus` (`S::errBackupRecvFailed`) before
  // anything is written. A body that ends short of its Content-Length, a
  // broken connection or a stall fails with `transfer` and leaves the partial
  // file behind. Answers the file's path.
  QString downloadTo(const QString& url, const QString& fileName, UsbProgress onProgress = {}) const;

  // Makes the operation running on any copy of this receiver fail with
  // `canceled` at once (its connection is cut; its partial file stays,
  // owner-only), and every later one too. Safe from any thread, and needs
  // no event loop: it holds while the application object is torn down.
  void cancel() const;
  bool canceled() const;

 private:
  UsbLinkOptions options_;
  std::shared_ptr<UsbCancel> canceled_;
};

}  // namespace talvoren
