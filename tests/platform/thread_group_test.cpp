/*
 * Checks the thread helpers. runTogether calls a function once per share index, with share 0 on
 * the caller's thread, and rethrows the earliest failure only after every share has returned.
 * ThreadGroup starts threads and holds a failure through wait. It raises that failure once from
 * finish and waits for its threads when destroyed.
 */
#include "platform/thread_group.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace talvoren {
namespace {

TEST(RunTogether, RunsEveryShareOnceTheFirstOnTheCallersThread) {
  for (int count : {1, 2, 5}) {
    // Counters are atomic because the shares run at once; each must end at exactly 1.
    std::vector<std::atomic<int>> runs(static_cast<size_t>(count));
    std::thread::id first;
    runTogether(count, [&](int i) {
      ++runs[static_cast<size_t>(i)];
      if (i == 0) first = std::this_thread::get_id();
    });
    for (const auto& r : runs) EXPECT_EQ(r.load(), 1) << count;
    EXPECT_EQ(first, std::this_thread::get_id());
  }
  bool ran = false;
  runTogether(0, [&](int) { ran = true; });
  EXPECT_FALSE(ran);
}

TEST(RunTogether, RaisesTheFirstFailureOnlyOnceEveryShareHasEnded) {
  std::atomic<bool> slowEnded{false};
  std::atomic<bool> oneThrows{false};
  try {
    runTogether(3, [&](int i) {
      if (i == 1) {
        oneThrows = true;
        throw std::runtime_error("share 1");
      }
      if (i == 2) {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        slowEnded = true;
        return;
      }
      // The caller's own share fails well after share 1.
      while (!oneThrows) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      throw std::runtime_error("share 0");
    });
    FAIL() << "nothing was raised";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), "share 1");
  }
  EXPECT_TRUE(slowEnded) << "raised before every share had ended";
}

TEST(ThreadGroupTest, WaitHoldsTheFailureAndFinishRaisesItOnce) {
  ThreadGroup group;
  std::atomic<int> ended{0};
  group.start([&] {
    ++ended;
    throw std::runtime_error("step");
  });
  group.start([&] { ++ended; });
  group.wait();
  EXPECT_EQ(ended.load(), 2);
  EXPECT_THROW(group.finish(), std::runtime_error);
  EXPECT_NO_THROW(group.finish()) << "a failure is raised once";
}

TEST(ThreadGroupTest, LeavingTheOwnerWaitsForItsThreads) {
  std::atomic<bool> ended{false};
  {
    ThreadGroup group;
    group.start([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      ended = true;
    });
  }
  // This flag is set only after a 50 ms sleep, so it holds here only if destroying the group
  // waited for its thread.
  EXPECT_TRUE(ended);
}

}  // namespace
}  // namespace talvoren
