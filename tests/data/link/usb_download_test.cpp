// Downloading the whole backup and single-session bundles from the phone:
// the body is streamed into a new owner-only file in the private "received"
// folder; any answer other than 200 fails before a file exists; a body that
// ends early or stalls fails and leaves its partial file, never a received
// file that looks whole.

#include <gtest/gtest.h>

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QThread>
#include <QtConcurrent>

#include "data/link/usb_fixture.h"
#include "db/async.h"
#include "support/event_wait.h"
#include "texts/app_strings.h"

using namespace talvoren;
using talvoren::test::FakePhone;
using talvoren::test::readAll;
using Mode = FakePhone::Mode;

namespace {

// One recorded progress callback: bytes received so far and the total reported, which is -1 when
// the answer carries no length, as the first test expects.
struct ProgressCall {
  qint64 received;
  qint64 total;
};

// Adds two helpers: one captures the UsbLinkError a call throws, the other pins Clock so the
// millisecond-based received-file names are predictable.
class UsbDownload : public test::UsbLinkTest {
 protected:
  // The failure of `work`, or a test failure when there is none.
  template <class Work>
  UsbLinkError failure(Work work) {
    // Returns the error by value so callers can check its kind, status and message.
    try {
      work();
    } catch (const UsbLinkError& e) {
      return e;
    }
    // If work returned normally, the test is marked failed, but a placeholder transfer error is
    // still returned so the caller's checks run on a valid object.
    ADD_FAILURE() << "no failure";
    return UsbLinkError(UsbLinkError::Kind::transfer, {});
  }

  void freezeClock(qint64 ms) {
    // Every Clock read now returns the same instant until TearDown calls Clock::reset, so only the
    // receiver's own stepping can make two names differ.
    Clock::setNow([ms] { return QDateTime::fromMSecsSinceEpoch(ms); });
  }
};

TEST_F(UsbDownload, TheBackupArrivesWholeInAPrivateFile) {
  // The loop runs once with a length header and once without; both files stay, which is why two
  // entries and two /backup requests are expected after the loop.
  for (Mode mode : {Mode::normal, Mode::noLength}) {
    phone.setMode("/backup", mode);
    std::vector<ProgressCall> calls;
    const QString path = receiver().download(phone.baseAddress(), [&](qint64 r, qint64 t) { calls.push_back({r, t}); });

    // The file must sit directly in the received folder, not below it.
    EXPECT_EQ(QFileInfo(path).absolutePath(), QFileInfo(receivedFolder()).absoluteFilePath());
    // Thirteen digits of milliseconds, then _backup.zip.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^recv_\\d{13}_backup\\.zip$")).match(QFileInfo(path).fileName()).hasMatch())
        << path.toStdString();
    EXPECT_EQ(readAll(path), readAll(backupZip()));
#ifndef Q_OS_WIN
    // Owner-only permissions are checked only where POSIX modes apply.
    EXPECT_EQ(test::modeOf(path), 0600);
    EXPECT_EQ(test::modeOf(receivedFolder()), 0700);
#endif
    // ASSERT rather than EXPECT, because calls.back() below needs a non-empty vector.
    ASSERT_FALSE(calls.empty());
    const qint64 size = QFileInfo(backupZip()).size();
    const qint64 total = mode == Mode::normal ? size : -1;
    EXPECT_EQ(calls.back().received, size);
    for (std::size_t i = 0; i < calls.size(); ++i) {
      EXPECT_EQ(calls[i].total, total);
      // Strictly increasing: no call repeats a byte count already reported.
      if (i > 0) EXPECT_GT(calls[i].received, calls[i - 1].received);
    }
  }
  EXPECT_EQ(received().size(), 2);
  EXPECT_EQ(phone.targets(), (QStringList{QStringLiteral("/backup"), QStringLiteral("/backup")}));
}

// An unthrottled run is compared with one whose day-long interval never elapses during the test,
// so only the calls that are always made remain.
TEST_F(UsbDownload, ProgressIsThrottledButTheLastCallAlwaysComes) {
  // Small pieces through a small read buffer: many reads.
  phone.pieceBytes = 4096;
  std::vector<ProgressCall> everyPiece, throttled;
  receiver([](UsbLimits& l) {
    // An interval of 0 lets every read report.
    l.progressIntervalMs = 0;
    l.readBufferBytes = 16 * 1024;
  }).download(phone.baseAddress(), [&](qint64 r, qint64 t) { everyPiece.push_back({r, t}); });
  receiver([](UsbLimits& l) {
    l.progressIntervalMs = 24 * 3600 * 1000;
    l.readBufferBytes = 16 * 1024;
  }).download(phone.baseAddress(), [&](qint64 r, qint64 t) { throttled.push_back({r, t}); });
  const qint64 size = QFileInfo(backupZip()).size();
  // More than ten calls shows that the small reads were each reported, not batched into one.
  EXPECT_GT(everyPiece.size(), 10u);
  ASSERT_EQ(throttled.size(), 2u);  // the first piece, then the end
  EXPECT_LT(throttled[0].received, size);
  EXPECT_EQ(throttled[1].received, size);
  // The final call carries the declared length as its total.
  EXPECT_EQ(throttled[1].total, size);
}

// The download runs on a worker through runAsync, while progressOnThreadOf wraps the callback for
// context's thread; each delivered call records whether it ran there.
TEST_F(UsbDownload, ProgressReachesTheUiThreadFromTheWorker) {
  QObject context;
  std::vector<ProgressCall> calls;
  std::vector<bool> onUiThread;
  const UsbReceiver rx = receiver([](UsbLimits& l) { l.progressIntervalMs = 0; });
  const UsbProgress progress = progressOnThreadOf(&context, [&](qint64 r, qint64 t) {
    calls.push_back({r, t});
    onUiThread.push_back(QThread::currentThread() == context.thread());
  });
  std::optional<QString> path;
  runAsync(
      &context, [rx, progress, base = phone.baseAddress()] { return rx.download(base, progress); },
      [&](QString p) { path = p; }, [](std::exception_ptr) { ADD_FAILURE() << "download failed"; });
  ASSERT_TRUE(test::waitUntil([&] { return path.has_value(); }));
  // Progress calls queued by the worker may still be pending when the result arrives; pumping
  // events lets them be delivered before the checks.
  test::pumpEvents(50);
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls.back().received, QFileInfo(backupZip()).size());
  // all_of is true on an empty vector, which is why the line above first asserts that calls is
  // non-empty.
  EXPECT_TRUE(std::all_of(onUiThread.begin(), onUiThread.end(), [](bool b) { return b; }));
}

// The wrapper outlives its context object; a call made afterwards must reach no handler.
TEST_F(UsbDownload, ProgressForAGoneContextIsDropped) {
  int calls = 0;
  UsbProgress progress;
  {
    QObject context;
    progress = progressOnThreadOf(&context, [&](qint64, qint64) { ++calls; });
  }
  // context was destroyed at the closing brace above, so this call targets a gone object.
  progress(1, 2);
  test::pumpEvents(30);
  EXPECT_EQ(calls, 0);
}

// With the clock frozen at millisecond M, the first download takes M and the second finds M taken
// and uses M+1. Off Windows, a link is planted at M+2, so the third skips it and lands on M+3, and
// the link's target keeps "keep".
TEST_F(UsbDownload, ATakenNameMovesOnToTheNextFreeMillisecond) {
  freezeClock(1700000000123);
  const QString first = receiver().download(phone.baseAddress());
  const QString second = receiver().download(phone.baseAddress());
#ifndef Q_OS_WIN
  // A link planted at the next name is neither written through nor replaced.
  const QString target = dir.file("elsewhere");
  test::writeAll(target, "keep");
  // The link is made at exactly the name the third download would try next.
  ASSERT_TRUE(QFile::link(target, receivedFolder() + QStringLiteral("/recv_1700000000125_backup.zip")));
#endif
  const QString third = receiver().download(phone.baseAddress());

  EXPECT_EQ(QFileInfo(first).fileName(), QStringLiteral("recv_1700000000123_backup.zip"));
  EXPECT_EQ(QFileInfo(second).fileName(), QStringLiteral("recv_1700000000124_backup.zip"));
#ifndef Q_OS_WIN
  EXPECT_EQ(QFileInfo(third).fileName(), QStringLiteral("recv_1700000000126_backup.zip"));
  EXPECT_EQ(readAll(target), QByteArray("keep"));
#endif
  for (const QString& p : {first, second, third}) EXPECT_EQ(readAll(p), readAll(backupZip()));
}

TEST_F(UsbDownload, AStatusOtherThan200FailsBeforeAnyFileIsWritten) {
  const bool saved = S::ko();
  S::setKo(false);
  // Both endpoints get the same failing mode, so the backup and the session download are each
  // checked against 404 and 500 in English.
  for (auto [mode, code] : {std::pair{Mode::notFound, 404}, std::pair{Mode::serverError, 500}}) {
    phone.setMode("/backup", mode);
    phone.setMode("/session", mode);
    for (int single = 0; single < 2; ++single) {
      const UsbLinkError e = failure([&] {
        if (single)
          receiver().downloadSession(phone.baseAddress(), QStringLiteral("s1"));
        else
          receiver().download(phone.baseAddress());
      });
      EXPECT_EQ(e.kind, UsbLinkError::Kind::httpStatus);
      EXPECT_EQ(e.status, code);
      EXPECT_EQ(e.message, QStringLiteral("Failed to receive the backup (HTTP %1)").arg(code));
    }
  }
  S::setKo(true);
  phone.bundles.clear();
  // With no bundles and every endpoint normal, the unknown id "s9" draws a 404 from the phone,
  // this time checked in Korean.
  phone.setModeAll(Mode::normal);
  EXPECT_EQ(failure([&] { receiver().downloadSession(phone.baseAddress(), QStringLiteral("s9")); }).message,
            QStringLiteral("백업 받기 실패 (HTTP 404)"));
  S::setKo(saved);
  // No file exists after any of these failures: the status is judged before the received file is
  // created.
  EXPECT_TRUE(received().isEmpty());
}

TEST_F(UsbDownload, ABodyThatEndsEarlyIsAFailureAndItsPartialFileStays) {
  const qint64 size = QFileInfo(backupZip()).size();
  // Both modes cut the body at a third of its size, one with a declared length and one without.
  phone.cutAt = size / 3;
  for (Mode mode : {Mode::truncated, Mode::noLengthCut}) {
    phone.setMode("/backup", mode);
    const UsbLinkError e = failure([&] { receiver().download(phone.baseAddress()); });
    EXPECT_EQ(e.kind, UsbLinkError::Kind::transfer) << static_cast<int>(mode);
  }
  const QStringList files = received();
  ASSERT_EQ(files.size(), 2);
  for (const QString& name : files) {
    const QByteArray partial = readAll(receivedFolder() + u'/' + name);
    // At most the cut size, since bytes not yet written when the body ended are not in the file.
    EXPECT_LE(partial.size(), size / 3);
    // Whatever was written is an exact prefix of the real backup.
    EXPECT_EQ(partial, readAll(backupZip()).left(partial.size()));
  }
}

TEST_F(UsbDownload, AStallFailsAfterTheLimitWithoutAByte) {
  // A 300 ms stall limit keeps the test short; stallBody sends cutAt bytes and then nothing.
  const auto quick = [](UsbLimits& l) { l.stallMs = 300; };
  phone.setMode("/backup", Mode::stallBody);
  phone.cutAt = 100000;
  UsbLinkError e = failure([&] { receiver(quick).download(phone.baseAddress()); });
  EXPECT_EQ(e.kind, UsbLinkError::Kind::transfer);
  EXPECT_TRUE(e.message.contains(QStringLiteral("sent nothing"))) << e.message.toStdString();
  ASSERT_EQ(received().size(), 1);
  // Exactly 100000 bytes: everything the phone sent before stalling was written.
  EXPECT_EQ(QFileInfo(receivedFolder() + u'/' + received().first()).size(), 100000);
  // Lets the held connection end before the next request is made.
  phone.release();

  // No head at all: the same limit, and no file.
  phone.setMode("/session", Mode::stallHead);
  e = failure([&] { receiver(quick).downloadSession(phone.baseAddress(), QStringLiteral("s1")); });
  EXPECT_EQ(e.kind, UsbLinkError::Kind::transfer);
  EXPECT_EQ(received().size(), 1);
}

TEST_F(UsbDownload, ACancelStopsATransferRunningOnAnotherCopy) {
  phone.setMode("/backup", Mode::stallBody);
  phone.cutAt = 50000;
  // A 60-second stall limit makes sure the stop comes from cancel, not from the stall timer.
  const UsbReceiver rx = receiver([](UsbLimits& l) { l.stallMs = 60000; });
  // rx is copied into the worker; cancel() on the test's copy still stops the worker's transfer,
  // so the copies share their cancel state.
  QFuture<void> running = QtConcurrent::run([rx, base = phone.baseAddress()] {
    try {
      rx.download(base);
      ADD_FAILURE() << "the download ended";
    } catch (const UsbLinkError& e) {
      EXPECT_EQ(e.kind, UsbLinkError::Kind::canceled);
    }
  });
  // Cancelled once the first bytes are in the received file, which stays.
  ASSERT_TRUE(test::waitUntil([&] { return phone.stalledNow() == 1 && received().size() == 1; }));
  rx.cancel();
  running.waitForFinished();
  EXPECT_EQ(received().size(), 1);
  // The cancel persists: the same receiver refuses a new download as canceled.
  EXPECT_EQ(failure([&] { rx.download(phone.baseAddress()); }).kind, UsbLinkError::Kind::canceled);
}

// For each id, the raw target must hold the percent-encoded id, the decoded query must give it
// back, and the file name must embed it unencoded. For example, the space, &, = and + in "a
// b&c=d+e" are encoded, so the phone reads one id value.
TEST_F(UsbDownload, ASessionBundleIsAskedForByItsPercentEncodedId) {
  const QString ids[] = {QStringLiteral("s1"), QStringLiteral("a b&c=d+e"), QStringLiteral("상담#1?x%20"),
                         QStringLiteral("..."), QStringLiteral("a.b")};
  qint64 ms = 1700000000000;
  for (const QString& id : ids) {
    phone.bundles.insert(id, bundleZip());
    // The clock advances 1 ms per id, so each file name is new.
    freezeClock(ms++);
    // Clearing the log leaves requests() holding only this download's request.
    phone.clearLog();
    const QString path = receiver().downloadSession(phone.baseAddress(), id);
    ASSERT_EQ(phone.requests().size(), 1);
    const FakePhone::Request request = phone.requests().first();
    EXPECT_EQ(request.path, QStringLiteral("/session"));
    EXPECT_EQ(request.query.value(QStringLiteral("id")), id);
    EXPECT_EQ(request.target, QStringLiteral("/session?id=") + QString::fromLatin1(QUrl::toPercentEncoding(id)));
    // ms - 1 because ms was incremented right after the clock was frozen.
    EXPECT_EQ(QFileInfo(path).fileName(), QStringLiteral("recv_%1_session_%2.zip").arg(ms - 1).arg(id));
    EXPECT_EQ(readAll(path), readAll(bundleZip()));
  }
}

TEST_F(UsbDownload, AnIdThatCannotNameAFileIsRefusedBeforeAnyRequest) {
  const bool saved = S::ko();
  S::setKo(false);
  // Empty, ".", "..", any slash or backslash, and an embedded NUL are refused as badId. "..." and
  // "a.b" pass in the test above, so only the exact dot names are refused.
  for (const QString& id : {QString(), QStringLiteral("."), QStringLiteral(".."), QStringLiteral("a/b"),
                            QStringLiteral("a\\b"), QStringLiteral("/s1"), QStringLiteral("s1\\"),
                            QStringLiteral("a") + QChar(0) + QStringLiteral("b")}) {
    const UsbLinkError e = failure([&] { receiver().downloadSession(phone.baseAddress(), id); });
    EXPECT_EQ(e.kind, UsbLinkError::Kind::badId);
    EXPECT_EQ(e.message, QStringLiteral("The session bundle format is invalid."));
  }
  S::setKo(saved);
  // The refusal comes before any request is sent and before any file is created.
  EXPECT_TRUE(phone.requests().isEmpty());
  EXPECT_TRUE(received().isEmpty());
}

#ifndef Q_OS_WIN
// The received folder is replaced by a link to another folder; the download fails as fileWrite and
// nothing is written through the link.
TEST_F(UsbDownload, AReceiveFolderThatIsALinkIsNotUsed) {
  const QString elsewhere = dir.file("elsewhere");
  QDir().mkpath(elsewhere);
  // The parent must exist before QFile::link can create the link in the received folder's place.
  QDir().mkpath(QFileInfo(receivedFolder()).absolutePath());
  ASSERT_TRUE(QFile::link(elsewhere, receivedFolder()));
  const UsbLinkError e = failure([&] { receiver().download(phone.baseAddress()); });
  EXPECT_EQ(e.kind, UsbLinkError::Kind::fileWrite);
  EXPECT_TRUE(QDir(elsewhere).isEmpty());
}
#endif

}  // namespace
