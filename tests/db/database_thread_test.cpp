// The database's own thread and copies that never hold the writing connection.

#include <gtest/gtest.h>

#include <QFileInfo>

#include <atomic>
#include <chrono>
#include <future>
#include <stdexcept>
#include <thread>
#include <vector>

#include "db/database.h"
#include "db/serial_executor.h"
#include "support/test_support.h"

using namespace talvoren;
using talvoren::test::TempDir;

namespace {

const QString kPass = QStringLiteral("thread-test-passphrase");

TEST(SerialExecutor, RunsJobsInPostingOrderOnOneThreadOfItsOwn) {
  SerialExecutor executor;
  std::vector<int> order;
  std::vector<std::thread::id> threads;
  std::vector<QFuture<void>> done;
  for (int i = 0; i < 50; ++i)
    done.push_back(executor.run([&, i] {
      order.push_back(i);
      threads.push_back(std::this_thread::get_id());
    }));
  for (auto& f : done) f.waitForFinished();
  ASSERT_EQ(order.size(), 50u);
  for (int i = 0; i < 50; ++i) EXPECT_EQ(order[i], i);
  for (const auto& id : threads) {
    EXPECT_EQ(id, threads.front());
    EXPECT_NE(id, std::this_thread::get_id());
  }
}

TEST(SerialExecutor, AnswersValuesAndCarriesExceptionsAcross) {
  SerialExecutor executor;
  EXPECT_EQ(executor.run([] { return 42; }).result(), 42);
  QFuture<int> failing = executor.run([]() -> int { throw std::runtime_error("boom"); });
  EXPECT_THROW(failing.waitForFinished(), std::runtime_error);
  // A failed job does not end the thread.
  EXPECT_EQ(executor.run([] { return 7; }).result(), 7);
  EXPECT_TRUE(executor.run([&] { return executor.isCurrentThread(); }).result());
  EXPECT_FALSE(executor.isCurrentThread());
}

TEST(SerialExecutor, DestructionFinishesWhatIsQueued) {
  std::atomic<int> ran{0};
  {
    SerialExecutor executor;
    executor.post([] { std::this_thread::sleep_for(std::chrono::milliseconds(30)); });
    for (int i = 0; i < 10; ++i) executor.post([&] { ++ran; });
  }
  EXPECT_EQ(ran.load(), 10);
}

TEST(SerialExecutor, LastOwnerLettingGoInsideAJobDoesNotHang) {
  auto db = std::make_shared<SerialExecutor>();
  std::promise<void> finished;
  auto* raw = db.get();
  std::weak_ptr<SerialExecutor> weak = db;
  // The job holds the only reference once the test lets go of its own.
  raw->post([owner = std::move(db), &finished]() mutable {
    owner.reset();
    finished.set_value();
  });
  EXPECT_EQ(finished.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_TRUE(weak.expired());
}

TEST(DatabaseThread, EveryHandleHasItsOwnThread) {
  TempDir dir;
  auto a = AppDatabase::openAt(dir.file(QStringLiteral("a.db")), kPass);
  auto b = AppDatabase::openAt(dir.file(QStringLiteral("b.db")), kPass);
  const auto idA = a->thread().run([] { return std::this_thread::get_id(); }).result();
  const auto idB = b->thread().run([] { return std::this_thread::get_id(); }).result();
  EXPECT_NE(idA, idB);
  EXPECT_EQ(a->thread().run([&] { return a->clients().select().size(); }).result(), 0u);
}

// While a copy holds the file steady, the writing connection reads and
// writes without waiting for it; the held file does not change meanwhile.
TEST(DatabaseThread, AHeldCopyNeverBlocksTheWritingConnection) {
  TempDir dir;
  const QString path = dir.file(QStringLiteral("local.db"));
  auto db = AppDatabase::openAt(path, kPass);
  db->execute(QStringLiteral("INSERT INTO clients (id, real_name, created_at) VALUES ('a', 'A', 1);"));

  std::promise<void> holding;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::thread copier([&] {
    db->holdFileSteady([&] {
      holding.set_value();
      released.wait();
    });
  });
  holding.get_future().wait();
  const QByteArray before = test::readAll(path);
  auto work = db->thread().run([&] {
    db->execute(QStringLiteral("INSERT INTO clients (id, real_name, created_at) VALUES ('b', 'B', 1);"));
    return db->clients().select().size();
  });
  // The writer's answer arrives while the copy still holds the file (a
  // writer waiting for the copy would never answer before the release).
  for (int i = 0; i < 1000 && !work.isFinished(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(work.isFinished()) << "the writer waited for the copy";
  EXPECT_EQ(test::readAll(path), before) << "the held file changed";
  release.set_value();
  copier.join();
  EXPECT_EQ(work.result(), 2u);
  EXPECT_EQ(db->clients().select().size(), 2u);
}

// Inside a transaction of its own thread the checkpoint could never finish:
// the hold refuses at once instead of waiting out every busy time-out.
TEST(DatabaseThread, HoldInsideATransactionIsRefusedAtOnce) {
  TempDir dir;
  auto db = AppDatabase::openAt(dir.file(QStringLiteral("local.db")), kPass);
  db->execute(QStringLiteral("INSERT INTO clients (id, real_name, created_at) VALUES ('a', 'A', 1);"));
  const auto started = std::chrono::steady_clock::now();
  db->transaction([&] {
    db->execute(QStringLiteral("UPDATE clients SET real_name = 'B';"));
    EXPECT_THROW(db->holdFileSteady([] {}), BadStateError);
  });
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
  EXPECT_EQ(db->clients().select().front().realName, QStringLiteral("B"));
}

TEST(DatabaseThread, HoldOnAClosedHandleFails) {
  TempDir dir;
  auto db = AppDatabase::openAt(dir.file(QStringLiteral("local.db")), kPass);
  db->execute(QStringLiteral("SELECT 1;"));
  db->close();
  EXPECT_THROW(db->holdFileSteady([] {}), BadStateError);
}

}  // namespace
