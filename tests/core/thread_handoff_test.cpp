#include "core/thread_handoff.h"

#include <gtest/gtest.h>

#include <QProcess>
#include <QThread>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "db/async.h"
#include "support/event_wait.h"

using namespace talvoren;
using talvoren::test::pumpEvents;
using talvoren::test::waitUntil;

namespace {

// Counts the calls that reached it; a call reaching it after it went would
// be a use after free (the sanitizer builds report it).
class Receiver : public QObject {
 public:
  explicit Receiver(std::vector<int>* seen) : seen_(seen) {}
  void take(int n) {
    EXPECT_EQ(QThread::currentThread(), thread());
    seen_->push_back(n);
  }

 private:
  std::vector<int>* seen_;
};

}  // namespace

TEST(PostTarget, CallsFromAWorkerArriveOnTheContextsThreadInOrder) {
  std::vector<int> seen;
  Receiver receiver(&seen);
  const PostTarget target(&receiver);
  std::thread worker([&] {
    for (int n = 0; n < 100; ++n) target.post([r = &receiver, n] { r->take(n); });
  });
  worker.join();
  ASSERT_TRUE(waitUntil([&] { return seen.size() == 100; }));
  for (int n = 0; n < 100; ++n) EXPECT_EQ(seen[n], n);
}

// The object's own thread deletes it while a worker keeps posting to it: a
// worker that checked a QPointer and then posted could post to the object
// between its destruction's start and its end. Nothing posted reaches it,
// and posting after it went does nothing.
TEST(PostTarget, AnObjectDeletedWhileAWorkerPostsToItIsNeverReached) {
  for (int round = 0; round < 50; ++round) {
    std::vector<int> seen;
    auto* receiver = new Receiver(&seen);
    const PostTarget target(receiver);
    std::atomic<bool> started = false;
    std::atomic<bool> stop = false;
    std::thread worker([&] {
      for (int n = 0; !stop; ++n) {
        target.post([receiver, n] { receiver->take(n); });
        started = true;
      }
    });
    while (!started) std::this_thread::yield();
    pumpEvents(1);
    delete receiver;
    stop = true;
    worker.join();
    const std::size_t before = seen.size();
    target.post([receiver] { receiver->take(-1); });
    pumpEvents(5);
    EXPECT_EQ(seen.size(), before) << round;
  }
}

// What a worker wrote before its result is read where the result arrives,
// through the pool's and the queue's hand-offs (a --tsan build checks it).
TEST(PostTarget, WorkDoneOnThePoolIsSeenWhereItsAnswerArrives) {
  QObject context;
  auto shared = std::make_shared<std::vector<int>>();
  bool answered = false;
  runAsync(
      &context,
      [shared] {
        shared->assign(1000, 7);
        return shared->size();
      },
      [&](std::size_t size) {
        EXPECT_EQ(size, 1000u);
        EXPECT_EQ(shared->back(), 7);
        answered = true;
      },
      [](std::exception_ptr) { ADD_FAILURE(); });
  ASSERT_TRUE(waitUntil([&] { return answered; }));

  std::vector<int> seen;
  Receiver receiver(&seen);
  const PostTarget target(&receiver);
  auto written = std::make_shared<std::vector<int>>();
  runDetached([target, written, r = &receiver] {
    written->assign(1000, 3);
    target.post([written, r] { r->take(written->at(999)); });
  });
  ASSERT_TRUE(waitUntil([&] { return seen.size() == 1; }));
  EXPECT_EQ(seen[0], 3);
}

// Tests start tools (pdftotext, qpdf) between threaded steps; Qt starts them
// as a child that shares this process's memory until it execs. A lock taken
// on both sides still orders what it guards after that (the thread-sanitizer
// build reports it otherwise), and the program started gives its output, its
// exit code, and a clear failure when it cannot start.
TEST(StartedPrograms, LeaveLocksOrderingWhatTheyGuardAndRunAsAsked) {
  struct Shared {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<int> written;
    bool done = false;
  };
  const auto handOff = [] {
    auto shared = std::make_unique<Shared>();
    std::thread worker([&s = *shared] {
      for (int i = 0; i < 32; ++i) {
        std::lock_guard lock(s.mutex);
        s.written.push_back(i);
      }
      {
        std::lock_guard lock(s.mutex);
        s.done = true;
      }
      s.changed.notify_all();
    });
    std::size_t seen = 0;
    {
      std::unique_lock lock(shared->mutex);
      shared->changed.wait(lock, [&] {
        seen = shared->written.size();
        return shared->done;
      });
    }
    worker.join();
    return seen;
  };
  // Each round: a hand-off, then a program.
  for (int round = 0; round < 4; ++round) {
    EXPECT_EQ(handOff(), 32u);
    QProcess shell;
    shell.start(QStringLiteral("sh"), {QStringLiteral("-c"), QStringLiteral("printf started; exit 3")});
    ASSERT_TRUE(shell.waitForFinished(30000)) << shell.errorString().toStdString();
    EXPECT_EQ(shell.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(shell.exitCode(), 3);
    EXPECT_EQ(shell.readAllStandardOutput(), QByteArray("started"));
  }

  QProcess missing;
  missing.start(QStringLiteral("/nonexistent/talvoren-tool"), {});
  EXPECT_FALSE(missing.waitForStarted(30000));
  EXPECT_EQ(missing.error(), QProcess::FailedToStart);

  for (int round = 0; round < 3; ++round) EXPECT_EQ(handOff(), 32u);
}
