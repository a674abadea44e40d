/*
 * Replaces the system browser opener with a lambda that forwards each open to a shared state
 * object, which records the address and answers as the current mode says. In the acting mode it
 * starts one thread per address that fetches it, follows Location headers and records each hop and
 * the final result. The started and ended counters let done() tell when every thread has finished.
 * The destructor sets a stopping flag that cuts any initial delay short, then joins the threads.
 */
#include "support/fake_browser.h"

#include <httplib.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/web_browser.h"
#include "support/event_wait.h"

namespace talvoren::test {
namespace {

// Counts followed hops: requests made with redirects 0 to 5 are six at most, and a sixth redirect
// answer ends with "too many redirects".
constexpr int kMaxRedirects = 5;

bool isLoopbackHttp(const QUrl& url) {
  return url.isValid() && url.scheme() == QLatin1String("http") && url.host() == QLatin1String("127.0.0.1") &&
         url.port() > 0 && url.userInfo().isEmpty();
}

// The request target exactly as the address encodes it ("/path?query").
std::string targetOf(const QUrl& url) {
  QByteArray target = url.path(QUrl::FullyEncoded).toUtf8();
  if (target.isEmpty()) target = "/";
  if (url.hasQuery()) target += '?' + url.query(QUrl::FullyEncoded).toUtf8();
  return target.toStdString();
}

}  // namespace

struct FakeBrowser::Shared {
  mutable std::mutex mutex;
  std::condition_variable wake;
  bool stopping = false;
  Mode mode = Mode::answerTrue;
  int delayMs = 0;
  QList<QUrl> addresses;
  std::vector<WebBrowser::Answer> pending;
  QList<Hop> hops;
  int finalStatus = 0;
  QByteArray finalBody;
  QString failure;
  int started = 0;
  int ended = 0;
  std::vector<std::thread> threads;

  void record(const QUrl& address, int status) {
    std::lock_guard lock(mutex);
    hops << Hop{address, status};
  }

  // Every path out of browse calls this once, which keeps ended in step with started; a later
  // ending overwrites an earlier result.
  void end(int status, QByteArray body, QString why) {
    std::lock_guard lock(mutex);
    finalStatus = status;
    finalBody = std::move(body);
    failure = std::move(why);
    ++ended;
  }

  // Sleeps `ms` unless the browser goes first; false when it goes.
  bool pause(int ms) {
    std::unique_lock lock(mutex);
    return !wake.wait_for(lock, std::chrono::milliseconds(ms), [this] { return stopping; });
  }

  void browse(QUrl url, int delay) {
    if (delay > 0 && !pause(delay)) {
      end(0, {}, QStringLiteral("browser closed before it started"));
      return;
    }
    for (int redirects = 0;; ++redirects) {
      if (!isLoopbackHttp(url)) {
        end(0, {}, QStringLiteral("refused an address off 127.0.0.1: ") + url.toString());
        return;
      }
      // Each hop uses a fresh client with keep-alive off and bounded time-outs, so every request
      // of a thread the destructor joins gives up in bounded time.
      httplib::Client client("127.0.0.1", url.port());
      client.set_url_encode(false);
      client.set_keep_alive(false);
      client.set_connection_timeout(5, 0);
      client.set_read_timeout(10, 0);
      client.set_write_timeout(5, 0);
      const httplib::Result res = client.Get(targetOf(url));
      if (!res) {
        record(url, 0);
        end(0, {}, QStringLiteral("no answer: ") + QString::fromStdString(httplib::to_string(res.error())));
        return;
      }
      record(url, res->status);
      const bool redirect = res->status >= 300 && res->status < 400 && res->has_header("Location");
      if (!redirect) {
        end(res->status, QByteArray::fromStdString(res->body), {});
        return;
      }
      if (redirects == kMaxRedirects) {
        end(res->status, QByteArray::fromStdString(res->body), QStringLiteral("too many redirects"));
        return;
      }
      url = url.resolved(QUrl(QString::fromStdString(res->get_header_value("Location")), QUrl::StrictMode));
    }
  }

  void open(const QUrl& address, WebBrowser::Answer answered) {
    Mode current;
    int delay;
    {
      // Mode and delay are read under the lock, so a concurrent setMode applies to a whole open.
      // The thread is added under the same lock, so the destructor's swap sees it.
      std::lock_guard lock(mutex);
      addresses << address;
      current = mode;
      delay = delayMs;
      if (current == Mode::answerLater) {
        pending.push_back(std::move(answered));
        return;
      }
      if (current == Mode::actAsBrowser) {
        ++started;
        threads.emplace_back([this, address, delay] { browse(address, delay); });
      }
    }
    // The callback runs outside the lock, so it may call back into the fake; only answerFalse
    // reports failure.
    answered(current != Mode::answerFalse);
  }
};

FakeBrowser::FakeBrowser(Mode mode) : shared_(std::make_shared<Shared>()) {
  shared_->mode = mode;
  WebBrowser::setOpenerForTesting(
      [shared = shared_](const QUrl& address, WebBrowser::Answer answered) { shared->open(address, std::move(answered)); });
}

FakeBrowser::~FakeBrowser() {
  // Threads are swapped out under the lock and joined outside it, because browse takes the lock to
  // record and end. Held answers are dropped without being called.
  WebBrowser::setOpenerForTesting({});
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(shared_->mutex);
    shared_->stopping = true;
    shared_->pending.clear();
    threads.swap(shared_->threads);
  }
  shared_->wake.notify_all();
  for (std::thread& t : threads) t.join();
}

void FakeBrowser::setMode(Mode mode) {
  std::lock_guard lock(shared_->mutex);
  shared_->mode = mode;
}

void FakeBrowser::setDelayMs(int ms) {
  std::lock_guard lock(shared_->mutex);
  shared_->delayMs = ms;
}

QList<QUrl> FakeBrowser::addresses() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->addresses;
}

bool FakeBrowser::hasPendingAnswer() const {
  std::lock_guard lock(shared_->mutex);
  return !shared_->pending.empty();
}

bool FakeBrowser::answer(bool opened) {
  WebBrowser::Answer answered;
  {
    std::lock_guard lock(shared_->mutex);
    if (shared_->pending.empty()) return false;
    // Takes the newest held answer. Its callback runs outside the lock; an empty callback is
    // skipped, but the call still returns true.
    answered = std::move(shared_->pending.back());
    shared_->pending.pop_back();
  }
  if (answered) answered(opened);
  return true;
}

QList<FakeBrowser::Hop> FakeBrowser::visited() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->hops;
}

int FakeBrowser::finalStatus() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->finalStatus;
}

QByteArray FakeBrowser::finalBody() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->finalBody;
}

QString FakeBrowser::failure() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->failure;
}

bool FakeBrowser::done() const {
  std::lock_guard lock(shared_->mutex);
  // Also true when nothing has ever been started.
  return shared_->ended == shared_->started;
}

bool FakeBrowser::waitUntilDone(int timeoutMs) const {
  return waitUntil([this] { return done(); }, timeoutMs);
}

}  // namespace talvoren::test
