#pragma once

// Tests that need a second process run this test program again with one
// disabled test as the child's part. The child writes its answers as lines
// that begin with "@" (gtest's own output goes by) and may read commands from
// its standard input.

#include <QByteArray>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

namespace talvoren::test {

// Child side: one answer line, flushed at once.
void childAnswer(const QString& answer);

class ChildTest {
 public:
  // `test` is the child's "Suite.DISABLED_Name"; `env` its whole environment.
  explicit ChildTest(const QString& test, const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment());
  ~ChildTest();  // kills a child still running
  ChildTest(const ChildTest&) = delete;
  ChildTest& operator=(const ChildTest&) = delete;

  // The child's next answer, running the event loop meanwhile; a null text
  // when none came within `timeoutMs` or the child ended first.
  QString nextAnswer(int timeoutMs = 60000);
  void send(const QByteArray& line);
  // Runs the event loop until the child ends; false when it did not in time.
  bool waitForEnd(int timeoutMs = 60000);
  // SIGKILL on Linux: no destructor, no close of any handle runs.
  void kill();
  // Everything the child wrote so far, for failure messages.
  std::string output() const { return output_.toStdString(); }
  QProcess& process() { return process_; }

 private:
  void take();

  QProcess process_;
  QByteArray output_;
  QByteArray unread_;
  QStringList answers_;
};

}  // namespace talvoren::test
