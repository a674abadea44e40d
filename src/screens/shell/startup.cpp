/*
 * Start-up steps that can end the program before its window exists. The media engine's start runs
 * under a catch-all, and the single-instance claim becomes a go-on-or-stop answer. Both report
 * through a presenter that can be swapped out; the standard presenters are modal message boxes.
 */
#include "screens/shell/startup.h"

#include <QMessageBox>
#include <QWidget>

#include <cstdio>
#include <exception>

#include "db/async.h"
#include "screens/shell/single_instance.h"
#include "texts/app_strings.h"

namespace talvoren {

void showStartupFailureBox(const QString& title, const QString& body) {
  QMessageBox box(QMessageBox::Critical, title, body, QMessageBox::Ok);
  // Lets the user select and copy the error text.
  box.setTextInteractionFlags(Qt::TextSelectableByMouse);
  box.exec();
}

bool startMediaEngine(const std::function<void()>& start, const StartupFailurePresenter& present) {
  try {
    start();
    return true;
  } catch (...) {
    // Any thrown type is caught here. Its text goes to stderr even when no presenter is given.
    const QString error = exceptionText(std::current_exception());
    std::fprintf(stderr, "%s\n", error.toLocal8Bit().constData());
    if (present) present(S::mediaEngineFailedTitle(), S::mediaEngineFailedBody() + QStringLiteral("\n\n") + error);
    return false;
  }
}

void showAlreadyRunningBox(const QString& title, const QString& body) {
  QMessageBox box(QMessageBox::Information, title, body, QMessageBox::Ok);
  box.exec();
}

bool claimSingleInstance(SingleInstance& instance, const StartupFailurePresenter& present) {
  switch (instance.claim()) {
    case SingleInstance::Claim::First:
      return true;
    case SingleInstance::Claim::Unguarded:
      // Start-up goes on; the message reaches stderr only, with no box.
      std::fprintf(stderr, "cannot take the lock %s; starting without it\n",
                   instance.lockPath().toLocal8Bit().constData());
      return true;
    case SingleInstance::Claim::Raised:
      // The other run was asked to come to the front, so this one ends without showing a box.
      return false;
    case SingleInstance::Claim::AlreadyRunning:
      if (present) present(QStringLiteral("Talvoren"), S::alreadyRunning());
      return false;
  }
  // Reached only for a value outside the four enumerators.
  return false;
}

void bringToFront(QWidget& window) {
  // Clears only the minimised flag, so a maximised state survives.
  window.setWindowState((window.windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
  window.show();
  window.raise();
  window.activateWindow();
}

}  // namespace talvoren
