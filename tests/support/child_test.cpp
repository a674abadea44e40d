#include "support/child_test.h"

#include <QCoreApplication>

#include <cstdio>

#include "support/event_wait.h"

namespace talvoren::test {

void childAnswer(const QString& answer) {
  std::fputs(('@' + answer + '\n').toUtf8().constData(), stdout);
  std::fflush(stdout);
}

ChildTest::ChildTest(const QString& test, const QProcessEnvironment& env) {
  process_.setProcessEnvironment(env);
  process_.setProcessChannelMode(QProcess::MergedChannels);
  process_.start(QCoreApplication::applicationFilePath(),
                 {QStringLiteral("--gtest_filter=") + test, QStringLiteral("--gtest_also_run_disabled_tests")});
  process_.waitForStarted(30000);
}

ChildTest::~ChildTest() {
  if (process_.state() != QProcess::NotRunning) kill();
}

void ChildTest::take() {
  const QByteArray bytes = process_.readAll();
  output_ += bytes;
  unread_ += bytes;
  for (qsizetype end = unread_.indexOf('\n'); end >= 0; end = unread_.indexOf('\n')) {
    const QByteArray line = unread_.left(end);
    unread_.remove(0, end + 1);
    if (line.startsWith('@')) answers_ << QString::fromUtf8(line.mid(1));
  }
}

QString ChildTest::nextAnswer(int timeoutMs) {
  waitUntil(
      [this] {
        take();
        return !answers_.isEmpty() || process_.state() == QProcess::NotRunning;
      },
      timeoutMs);
  take();
  return answers_.isEmpty() ? QString() : answers_.takeFirst();
}

void ChildTest::send(const QByteArray& line) {
  process_.write(line + '\n');
  process_.waitForBytesWritten(10000);
}

bool ChildTest::waitForEnd(int timeoutMs) {
  const bool ended = waitUntil([this] { return process_.state() == QProcess::NotRunning; }, timeoutMs);
  take();
  return ended;
}

void ChildTest::kill() {
  process_.kill();
  process_.waitForFinished(30000);
  take();
}

}  // namespace talvoren::test
