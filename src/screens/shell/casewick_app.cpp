#include "screens/shell/casewick_app.h"

#include <QApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QPointer>
#include <QScreen>
#include <QTranslator>

#include "platform/freed_memory.h"
#include "texts/app_strings.h"
#include "theme/theme.h"

namespace talvoren {

bool loadToolkitTranslations(QCoreApplication& app, const QLocale& locale) {
  // One translator of the program's at a time: a second call replaces it.
  static QPointer<QTranslator> installed;
  if (installed) {
    QCoreApplication::removeTranslator(installed);
    delete installed.data();
  }
  // "qtbase" holds the texts of the standard dialogs (the file dialogs
  // included), the text fields' context menus and the date picker.
  auto* translator = new QTranslator(&app);
  if (!translator->load(locale, QStringLiteral("qtbase"), QStringLiteral("_"),
                        QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
    delete translator;
    return false;
  }
  installed = translator;
  QCoreApplication::installTranslator(translator);
  return true;
}

CasewickApp::CasewickApp(QApplication& app, DesktopShell::Services services) : QObject(&app) {
  keepFreedMemory();
  app.setApplicationDisplayName(QStringLiteral("Talvoren"));
  const QLocale locale(S::ko() ? QLocale::Korean : QLocale::English, S::ko() ? QLocale::SouthKorea : QLocale::UnitedStates);
  QLocale::setDefault(locale);
  loadToolkitTranslations(app, locale);
  AppTheme::instance().install(app);
  shell_ = new DesktopShell(std::move(services));
  shell_->setAttribute(Qt::WA_DeleteOnClose);
}

CasewickApp::~CasewickApp() {
  if (shell_) delete shell_.data();
}

void CasewickApp::show() {
  if (!shell_) return;
  // The first window takes no more than the screen's free room: on a small or
  // scaled screen (1366 × 768 at 125 %) its usual size reaches past the edge.
  if (const QScreen* screen = shell_->screen())
    shell_->resize(shell_->size().boundedTo(screen->availableGeometry().size()));
  shell_->show();
}

}  // namespace talvoren
