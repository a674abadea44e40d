#pragma once

// A stand-in for the desktop's browser. While it lives, WebBrowser::open goes
// to it instead of the system; it records every address it was asked to open
// and answers as its mode says:
//
//   answerTrue    "the browser was asked" at once, nothing more
//   answerFalse   "no browser could be started" at once
//   answerLater   keeps the answer until the test calls answer(bool)
//   actAsBrowser  answers true, then on a thread of its own GETs the address
//                 and follows its 3xx Location hops (at most 5), as a browser
//                 sent from the account service's authorize page to the
//                 loopback listener would
//
//   FakeBrowser browser(FakeBrowser::Mode::actAsBrowser);
//   controller.signInWithSocial("google", ...);
//   ASSERT_TRUE(browser.waitUntilDone());
//   EXPECT_EQ(browser.finalStatus(), 200);
//
// As a browser it only goes to http://127.0.0.1:<port>/...: any other
// address, first or in a Location, is refused without a request and recorded
// in failure(). Its requests never run on the UI thread, so the program's
// own listener and event loop are free to answer them.
//
// Open and answer(bool) are called on the UI thread. The destructor puts the
// system's opener back, drops an answer still held and waits for the
// browser's threads (their requests carry short time-outs).

#include <QByteArray>
#include <QList>
#include <QString>
#include <QUrl>

#include <memory>

namespace talvoren::test {

class FakeBrowser {
 public:
  enum class Mode { answerTrue, answerFalse, answerLater, actAsBrowser };

  // One request the browser made and the status it got (0: no answer).
  struct Hop {
    QUrl address;
    int status = 0;
  };

  explicit FakeBrowser(Mode mode = Mode::answerTrue);
  ~FakeBrowser();
  FakeBrowser(const FakeBrowser&) = delete;
  FakeBrowser& operator=(const FakeBrowser&) = delete;

  // For the addresses opened from now on.
  void setMode(Mode mode);
  // actAsBrowser: the pause before the first request (a user signing in).
  void setDelayMs(int ms);

  // Every address it was asked to open, in order; safe from any thread.
  QList<QUrl> addresses() const;

  // answerLater: whether an answer is held, and giving it (UI thread). The
  // newest held answer is given; false when none was held.
  bool hasPendingAnswer() const;
  bool answer(bool opened);

  // actAsBrowser, over every address opened so far: the requests in order,
  // and the last request's status and body of the newest browsing that ended.
  QList<Hop> visited() const;
  int finalStatus() const;
  QByteArray finalBody() const;
  // Why the newest browsing stopped short (a refused address, no answer, too
  // many hops); empty when it ended at a page.
  QString failure() const;
  // Every browsing started so far has ended.
  bool done() const;
  // Runs the UI thread's event loop until done() or `timeoutMs` pass.
  bool waitUntilDone(int timeoutMs = 20000) const;

 private:
  struct Shared;
  std::shared_ptr<Shared> shared_;
};

}  // namespace talvoren::test
