#include "screens/shell/startup.h"

#include <QMessageBox>

#include <cstdio>
#include <exception>

#include "app_strings.h"
#include "screens/support/async.h"

namespace talvoren {

void showStartupFailureBox(const QString& title, const QString& body) {
  QMessageBox box(QMessageBox::Critical, title, body, QMessageBox::Ok);
  box.setTextInteractionFlags(Qt::TextSelectableByMouse);
  box.exec();
}

bool startMediaEngine(const std::function<void()>& start, const StartupFailurePresenter& present) {
  try {
    start();
    return true;
  } catch (...) {
    const QString error = exceptionText(std::current_exception());
    std::fprintf(stderr, "%s\n", error.toLocal8Bit().constData());
    if (present) present(S::mediaEngineFailedTitle(), S::mediaEngineFailedBody() + QStringLiteral("\n\n") + error);
    return false;
  }
}

}  // namespace talvoren
