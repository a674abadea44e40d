#pragma once

// The application object: the title, the theme that follows the display
// settings, the Korean or English locale, and the main window as its only page.

#include <QObject>
#include <QPointer>

#include "screens/shell/desktop_shell.h"

class QApplication;
class QCoreApplication;
class QLocale;

namespace talvoren {

// Puts the toolkit's own texts (standard dialogs, context menus, the date
// picker) in the language of `locale`, from the toolkit's installed
// translations; replaces the ones an earlier call put in force. False when
// none are installed for that language (English needs none).
bool loadToolkitTranslations(QCoreApplication& app, const QLocale& locale);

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
