/*
 * Tests AppDatabase's interrupt tokens. newInterruptToken hands out distinct tokens and
 * runInterruptible runs a block under one. interrupt(token) returns true and stops that block's
 * statements, including ones the block starts later, but only while the block is running;
 * afterwards it returns false. The fixture opens a fresh file per test. Helpers wait on an atomic
 * for at most ten seconds and turn a thrown SqlError into its code. The tests also cover refused
 * blocks (token 0, inside a transaction, nested) and selectEachText handing over raw byte views.
 */
#include "db/database.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "support/test_support.h"

using namespace talvoren;
using talvoren::test::TempDir;

namespace {

const QString kPass = QStringLiteral("interrupt-test-passphrase");
using SteadyClock = std::chrono::steady_clock;

// Counts to three hundred million: half a minute, unless something stops it.
const QString kEndless = QStringLiteral(
    "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 300000000) SELECT count(*) FROM n;");

class DatabaseInterruptTest : public ::testing::Test {
 protected:
  void SetUp() override {
    db = AppDatabase::openAt(dir.file(QStringLiteral("local.db")), kPass);
    // This runs one statement so that any work the handle defers to its first statement is done
    // before a test starts timing.
    db->execute(QStringLiteral("SELECT count(*) FROM sqlite_master;"));
  }
  void TearDown() override { db->close(); }

  // Waits until `flag` is set, for at most ten seconds.
  static bool waitFor(const std::atomic<bool>& flag) {
    // The loop polls every millisecond. It returns the flag's final value, so false means ten
    // seconds passed without the flag being set.
    const auto until = SteadyClock::now() + std::chrono::seconds(10);
    while (!flag && SteadyClock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return flag;
  }

  // What `work` threw: the SqlError's code, or -1 when it returned.
  static int errorCode(const std::function<void()>& work) {
    try {
      work();
    } catch (const SqlError& e) {
      return e.code();
    }
    // -1 means the work returned normally. Exceptions other than SqlError are not caught here and
    // propagate to the caller.
    return -1;
  }

  qint64 count(const QString& sql) { return sqlInteger(db->select(sql).front().at(0)); }

  TempDir dir;
  std::shared_ptr<AppDatabase> db;
};

TEST_F(DatabaseInterruptTest, AnInterruptFromAnotherThreadStopsTheRunningQuery) {
  const quint64 token = db->newInterruptToken();
  std::atomic<bool> started{false};
  auto running = std::async(std::launch::async, [&] {
    return errorCode([&] {
      db->runInterruptible(token, [&] {
        started = true;
        db->select(kEndless);
      });
    });
  });
  ASSERT_TRUE(waitFor(started));
  // The 30 ms pause puts the interrupt well inside the count rather than before the statement
  // begins.
  std::this_thread::sleep_for(std::chrono::milliseconds(30));  // well inside the count
  const auto asked = SteadyClock::now();
  EXPECT_TRUE(db->interrupt(token));
  ASSERT_EQ(running.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  // The count would take far longer than a second, so finishing within one second shows the
  // interrupt stopped it.
  EXPECT_LT(SteadyClock::now() - asked, std::chrono::seconds(1));
  EXPECT_EQ(running.get(), SqlError::kInterrupted);

  // Nothing of it lingers: the handle, and the same token's next block, run on.
  EXPECT_EQ(count(QStringLiteral("SELECT 41 + 1;")), 42);
  // Once the block has ended, the same token no longer reaches anything, so interrupt returns
  // false.
  EXPECT_FALSE(db->interrupt(token));
  qint64 n = 0;
  db->runInterruptible(db->newInterruptToken(), [&] {
    n = count(QStringLiteral(
        "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 99999) SELECT count(*) FROM n;"));
  });
  // 0 through 99999 is 100000 rows. Counting them all under a new token shows no interrupt state
  // was left on the handle.
  EXPECT_EQ(n, 100000);
}

// sqlite3_interrupt alone stops only what runs at that moment; a statement
// the block starts afterwards is stopped as well.
TEST_F(DatabaseInterruptTest, AStatementStartedAfterTheInterruptIsStoppedToo) {
  // The block runs a quick statement, signals, waits until the interrupt has been sent, and only
  // then starts the long count. interrupt still returns true because the block is active, and the
  // later statement must fail with kInterrupted.
  const quint64 token = db->newInterruptToken();
  std::atomic<bool> between{false};
  std::atomic<bool> interrupted{false};
  auto running = std::async(std::launch::async, [&] {
    return errorCode([&] {
      db->runInterruptible(token, [&] {
        db->select(QStringLiteral("SELECT 1;"));
        between = true;
        waitFor(interrupted);
        db->select(kEndless);
      });
    });
  });
  ASSERT_TRUE(waitFor(between));
  EXPECT_TRUE(db->interrupt(token));
  interrupted = true;
  ASSERT_EQ(running.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_EQ(running.get(), SqlError::kInterrupted);
}

TEST_F(DatabaseInterruptTest, OtherWorkIsNeverInterrupted) {
  db->execute(QStringLiteral("CREATE TABLE t (i INTEGER);"));
  const quint64 finished = db->newInterruptToken();
  // The block for this token has already finished, so later calls with it must stay false.
  db->runInterruptible(finished, [&] { db->select(QStringLiteral("SELECT 1;")); });

  // A save that takes a while, and a search queued behind it.
  std::mutex mutex;
  std::condition_variable wake;
  bool go = false;
  std::atomic<bool> saving{false};
  // The save holds a transaction open: it inserts one row, signals, waits on the condition
  // variable, and then inserts 1000000 more rows (0 through 999999).
  auto save = std::async(std::launch::async, [&] {
    db->transaction([&] {
      db->execute(QStringLiteral("INSERT INTO t SELECT 1;"));
      saving = true;
      std::unique_lock lock(mutex);
      wake.wait(lock, [&] { return go; });
      db->execute(QStringLiteral(
          "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 999999) INSERT INTO t SELECT i "
          "FROM n;"));
    });
  });
  ASSERT_TRUE(waitFor(saving));
  const quint64 queued = db->newInterruptToken();
  std::atomic<bool> searched{false};
  // The search's block is expected to wait until the save's transaction ends. Its count is then 1
  // + 1000000 = 1000001, proving it ran after the commit.
  auto search = std::async(std::launch::async, [&] {
    qint64 n = -1;
    db->runInterruptible(queued, [&] {
      searched = true;
      n = count(QStringLiteral("SELECT count(*) FROM t;"));
    });
    return n;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_FALSE(searched);  // it waits for the save
  // Neither the waiting search's token nor an old or unused one reaches the save.
  EXPECT_FALSE(db->interrupt(queued));
  EXPECT_FALSE(db->interrupt(finished));
  EXPECT_FALSE(db->interrupt(0));
  {
    std::lock_guard lock(mutex);
    go = true;
  }
  wake.notify_all();
  // And while its long statement runs.
  const auto until = SteadyClock::now() + std::chrono::milliseconds(200);
  // The loop polls every 2 ms for up to 200 ms while the long insert runs. Neither a finished
  // token nor a brand-new one may interrupt the save.
  while (SteadyClock::now() < until && save.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready) {
    EXPECT_FALSE(db->interrupt(finished));
    EXPECT_FALSE(db->interrupt(db->newInterruptToken()));
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ASSERT_NO_THROW(save.get());
  EXPECT_EQ(search.get(), 1000001);
  EXPECT_EQ(count(QStringLiteral("SELECT count(*) FROM t;")), 1000001);
}

TEST_F(DatabaseInterruptTest, ABlockInsideATransactionOrWithoutATokenIsRefused) {
  // Token 0 is refused with BadStateError before the block runs.
  EXPECT_THROW(db->runInterruptible(0, [] {}), BadStateError);
  bool ran = false;
  db->transaction([&] {
    // A block inside a transaction is refused and its body never runs.
    EXPECT_THROW(db->runInterruptible(db->newInterruptToken(), [&] { ran = true; }), BadStateError);
  });
  EXPECT_FALSE(ran);
  // Nor do blocks nest.
  db->runInterruptible(db->newInterruptToken(), [&] {
    // A nested block is refused even with a fresh token, and its body does not run.
    EXPECT_THROW(db->runInterruptible(db->newInterruptToken(), [&] { ran = true; }), BadStateError);
  });
  EXPECT_FALSE(ran);
  // Each call returns a new token, so two calls never collide.
  EXPECT_NE(db->newInterruptToken(), db->newInterruptToken());
}

TEST_F(DatabaseInterruptTest, EachTextRowHandsOverSqlitesOwnBytes) {
  // Column v has no declared type, so each value keeps its own storage class: text, NULL, real or
  // empty text.
  db->execute(QStringLiteral("CREATE TABLE t (k INTEGER, v);"));
  db->execute(QStringLiteral("INSERT INTO t VALUES (1, CAST(x'c341' AS TEXT)), (2, NULL), (3, CAST(x'610062' AS "
                             "TEXT)), (4, 2.5), (5, '');"));
  std::vector<std::pair<QByteArray, bool>> seen;
  // qint64(1) binds to k >= ?, so all five rows arrive in order of k. The callback receives one
  // view per column for each row.
  db->selectEachText(QStringLiteral("SELECT k, v FROM t WHERE k >= ? ORDER BY k;"), {qint64(1)},
                     [&](std::span<const QByteArrayView> columns) {
                       ASSERT_EQ(columns.size(), 2u);
                       // The null data pointer separates NULL (null data) from the empty string
                       // (non-null, empty). The real 2.5 arrives as its text "2.5", and the cast
                       // blobs arrive byte for byte as SQLite stores them.
                       seen.emplace_back(columns[1].toByteArray(), columns[1].data() == nullptr);
                     });
  const std::vector<std::pair<QByteArray, bool>> expected = {{QByteArray::fromHex("c341"), false},
                                                             {QByteArray(), true},
                                                             {QByteArray::fromHex("610062"), false},
                                                             {QByteArray("2.5"), false},
                                                             {QByteArray(), false}};
  EXPECT_EQ(seen, expected);
}

}  // namespace
