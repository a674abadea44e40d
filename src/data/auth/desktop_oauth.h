#pragma once

// The browser half of a browser sign-in: a small web listener on the IPv4
// loopback address that waits for the account service to send the browser
// back with an authorization code.
//
// Only a GET of the path "/" whose query has a non-empty "code" (the success
// page, and the code) or an "error" (the failure page, no code) completes the
// wait; every other request gets 404 and changes nothing, so another local
// program or a web page cannot end a sign-in. The listener is bound to
// 127.0.0.1 alone without SO_REUSEPORT, answers one request per connection
// with short read time-outs, reads no body, logs nothing and echoes nothing
// of the request in its page.
//
// At most one listener runs: a new wait closes the previous one first, and a
// finishing wait clears `_server` only while it still holds its own
// listener. cancel() closes the listener at once but does not end the wait:
// that wait then ends at its time limit without a code.
//
// Everything here is called on the UI thread; the listener's thread hands the
// code over through the UI thread's event loop, and closing never waits on
// the UI thread for open connections.

#include <QObject>
#include <QString>
#include <QUrl>

#include <exception>
#include <functional>
#include <memory>
#include <optional>

namespace talvoren {

class DesktopOAuth {
 public:
  static constexpr quint16 kDefaultPort = 42813;
  static constexpr int kDefaultWaitMs = 180 * 1000;

  struct Options {
    quint16 port = kDefaultPort;
    int waitMs = kDefaultWaitMs;
    // Per connection: the longest wait for the request's head.
    int readTimeoutMs = 5000;
  };
  static Options options();
  static void setOptionsForTesting(const Options& options);
  static void resetOptions();

  // The loopback receiver's root address the service sends the browser to:
  // "http://127.0.0.1:<port>/".
  static QUrl redirectAddress();

  // Binds the listener, asks the browser to open `address` and waits. `done`
  // comes once, on the UI thread and only while `context` exists, with the
  // code, or with none (the port could not be bound, the browser did not
  // open, an "error" answer, the time limit). An unexpected failure gets the
  // same clean-up and comes to `failed`.
  static void awaitCode(const QUrl& address, QObject* context, std::function<void(std::optional<QString>)> done,
                        std::function<void(std::exception_ptr)> failed);

  // Closes the running listener, if any, dropping its open connections;
  // never fails and never blocks.
  static void cancel();

  // Asks the default browser to open `address`; `answered` tells whether it
  // was asked (WebBrowser).
  static void openExternal(const QUrl& address, std::function<void(bool)> answered);

  // A listener is running (for tests and the dialog).
  static bool listening();

  // The page the browser shows: Korean when `localeName` in lower case
  // starts with "ko", else English.
  static QByteArray _closePage(bool success, const QString& localeName);

 private:
  struct Listener;
  static std::shared_ptr<Listener> _server;
};

}  // namespace talvoren
