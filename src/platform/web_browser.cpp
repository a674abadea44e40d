#include "platform/web_browser.h"

#include <QDesktopServices>
#include <QMutex>
#include <QMutexLocker>

#ifdef Q_OS_WIN
#include <QDir>
#include <QProcess>
#include <QProcessEnvironment>

#include <memory>
#include <utility>
#endif

namespace talvoren {

namespace {

QMutex& openerMutex() {
  static QMutex mutex;
  return mutex;
}

WebBrowser::Opener& testOpener() {
  static WebBrowser::Opener opener;
  return opener;
}

}  // namespace

void WebBrowser::open(const QUrl& address, Answer answered) {
  Opener opener;
  {
    QMutexLocker hold(&openerMutex());
    opener = testOpener();
  }
  if (!answered) answered = [](bool) {};
  if (opener)
    opener(address, std::move(answered));
  else
    openWithSystem(address, std::move(answered));
}

void WebBrowser::setOpenerForTesting(Opener opener) {
  QMutexLocker hold(&openerMutex());
  testOpener() = std::move(opener);
}

#ifdef Q_OS_WIN
// rundll32 hands the address to the registered browser; its exit code is
// the only answer. The absolute path keeps a "rundll32.exe" in the working
// folder or on PATH from being run instead.
void WebBrowser::openWithSystem(const QUrl& address, Answer answered) {
  QString root = QProcessEnvironment::systemEnvironment().value(QStringLiteral("SystemRoot"));
  if (root.isEmpty()) root = QStringLiteral("C:\\Windows");
  const QString program = QDir::toNativeSeparators(root + QStringLiteral("/System32/rundll32.exe"));
  auto* process = new QProcess;
  auto answer = std::make_shared<Answer>(std::move(answered));
  QObject::connect(process, &QProcess::finished, process, [process, answer](int exitCode, QProcess::ExitStatus status) {
    process->deleteLater();
    if (*answer) std::exchange(*answer, {})(status == QProcess::NormalExit && exitCode == 0);
  });
  QObject::connect(process, &QProcess::errorOccurred, process, [process, answer](QProcess::ProcessError error) {
    if (error != QProcess::FailedToStart) return;
    process->deleteLater();
    if (*answer) std::exchange(*answer, {})(false);
  });
  process->start(program, {QStringLiteral("url.dll,FileProtocolHandler"), QString::fromLatin1(address.toEncoded())});
}
#else
// The desktop's own handler (xdg-open on Linux); without a desktop (the
// offscreen platform) the answer is false.
void WebBrowser::openWithSystem(const QUrl& address, Answer answered) {
  const bool opened = QDesktopServices::openUrl(address);
  if (answered) answered(opened);
}
#endif

}  // namespace talvoren
