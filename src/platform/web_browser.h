#pragma once

// Asks the desktop's default browser to open a web address.
//
// On Windows: the absolute %SystemRoot%\System32\rundll32.exe with
// "url.dll,FileProtocolHandler" and the fully encoded address; the answer is
// whether it ended with exit code 0, learnt without blocking the calling
// thread. Elsewhere: QDesktopServices::openUrl (xdg-open on a Linux desktop),
// its own answer; the offscreen platform has no desktop and answers false.
//
// Called on the UI thread; `answered` comes back on it, once, perhaps before
// open() returns. Tests put a double in place of the system's opener.

#include <QUrl>

#include <functional>

namespace talvoren {

class WebBrowser {
 public:
  using Answer = std::function<void(bool opened)>;
  using Opener = std::function<void(const QUrl& address, Answer answered)>;

  // `answered` may be empty: nobody waits for the answer.
  static void open(const QUrl& address, Answer answered = {});

  // Puts `opener` in place of the system's (empty: the system's again).
  static void setOpenerForTesting(Opener opener);

  // The system's own opener, as open() uses it without a double.
  static void openWithSystem(const QUrl& address, Answer answered);
};

}  // namespace talvoren
