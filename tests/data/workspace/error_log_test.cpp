/*
 * Checks writeErrorLog, which keeps one report file at errorLogPath() and returns that path. It
 * returns S::logWriteFailed() instead when the name is already taken by a symbolic link, a hard
 * link to another file or a named pipe. The fixture points AppPaths at a temporary root and fixes
 * Clock, so each report's first line is a known timestamp. TearDown restores both. errorDialogText
 * is checked for how it joins a message, the log path and a context.
 */
#include "data/workspace/error_log.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <future>

#include <QFile>

#include "core/clock.h"
#include "platform/app_paths.h"
#include "support/test_support.h"
#include "texts/app_strings.h"

using namespace talvoren;
using talvoren::test::TempDir;

namespace {
class ErrorLog : public ::testing::Test {
 protected:
  void SetUp() override {
    AppPaths::setRoots(root.file("support"), root.file("docs"), root.path(), root.file("config"));
    // This fixed instant is what shows up as 2025-03-01T09:15:02.042 on the first line of every
    // report.
    Clock::setNow([] { return QDateTime(QDate(2025, 3, 1), QTime(9, 15, 2, 42)); });
    S::setKo(false);
  }
  // Puts the real clock and roots back, so later tests in the binary do not see the fixed time or
  // the temporary folders.
  void TearDown() override {
    Clock::reset();
    AppPaths::resetRoots();
  }
  TempDir root;
};
}  // namespace

TEST_F(ErrorLog, EachReportReplacesTheLastOneAndStaysPrivate) {
  EXPECT_EQ(writeErrorLog("first failure", "Open file: unpacking"), errorLogPath());
  EXPECT_EQ(writeErrorLog("second failure", "Start on PC: opening"), errorLogPath());
  // Only the second report is left, laid out as timestamp line, message, a blank line, then the
  // context, each ended by a newline.
  EXPECT_EQ(talvoren::test::readAll(errorLogPath()),
            QByteArray("2025-03-01T09:15:02.042\nsecond failure\n\nStart on PC: opening\n"));
  struct stat st {};
  ASSERT_EQ(::stat(QFile::encodeName(errorLogPath()).constData(), &st), 0);
  // Only the owner's read and write bits may be set on the report.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // The dialog text is the message, a blank line, "Log: " with the path, a blank line, then the
  // context.
  EXPECT_EQ(errorDialogText("boom", errorLogPath(), "ctx"),
            QStringLiteral("boom\n\nLog: ") + errorLogPath() + QStringLiteral("\n\nctx"));
}

TEST_F(ErrorLog, ALinkPlantedAtTheLogsNameIsNeverFollowed) {
  const QString victim = root.file("victim.txt");
  talvoren::test::writeAll(victim, "keep me");
  ASSERT_EQ(::symlink(QFile::encodeName(victim).constData(), QFile::encodeName(errorLogPath()).constData()), 0);
  // The failure text comes back instead of the path, and the file the link points to keeps its
  // contents.
  EXPECT_EQ(writeErrorLog("secret-looking failure", "ctx"), S::logWriteFailed());
  EXPECT_EQ(talvoren::test::readAll(victim), QByteArray("keep me"));
}

TEST_F(ErrorLog, AHardLinkPlantedAtTheLogsNameIsNotWrittenThrough) {
  const QString victim = root.file("victim.txt");
  talvoren::test::writeAll(victim, "keep me");
  // A hard link shares the victim's inode, so writing into that name in place would change the
  // victim.
  ASSERT_EQ(::link(QFile::encodeName(victim).constData(), QFile::encodeName(errorLogPath()).constData()), 0);
  EXPECT_EQ(writeErrorLog("failure", "ctx"), S::logWriteFailed());
  EXPECT_EQ(talvoren::test::readAll(victim), QByteArray("keep me"));
}

TEST_F(ErrorLog, APipePlantedAtTheLogsNameDoesNotHoldTheCallerUp) {
  const QByteArray name = QFile::encodeName(errorLogPath());
  ASSERT_EQ(::mkfifo(name.constData(), 0666), 0);
  // Runs on another thread, so a writer stuck waiting for a reader of the pipe is caught by the
  // ten-second wait instead of hanging the test.
  auto report = std::async(std::launch::async, [] { return writeErrorLog("failure", "ctx"); });
  if (report.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
    // Let the blocked writer go before failing, so the run can finish.
    const int reader = ::open(name.constData(), O_RDONLY | O_NONBLOCK);
    // The reader opened above releases the blocked writer, and waiting lets the thread finish
    // before the test fails.
    report.wait();
    if (reader >= 0) ::close(reader);
    FAIL() << "writing the log waited for a reader of a planted pipe";
  }
  EXPECT_EQ(report.get(), S::logWriteFailed());
}
