#pragma once

// The application object: the title, the theme that follows the display
// settings, the Korean or English locale, and the main window as its only page.

#include <QObject>
#include <QPointer>

#include "screens/shell/desktop_shell.h"

class QApplication;
class QTranslator;

namespace talvoren {

class CasewickApp : public QObject {
  Q_OBJECT

 public:
  explicit CasewickApp(QApplication& app, DesktopShell::Services services = DesktopShell::Services::standard());
  ~CasewickApp() override;
  void show();
  DesktopShell* shell() const { return shell_; }

 private:
  QPointer<DesktopShell> shell_;
};

}  // namespace talvoren
