#include "screens/shell/casewick_app.h"

#include <QApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

#include "app_strings.h"
#include "theme.h"

namespace talvoren {

CasewickApp::CasewickApp(QApplication& app, DesktopShell::Services services) : QObject(&app) {
  app.setApplicationDisplayName(QStringLiteral("Talvoren"));
  const QLocale locale(S::ko() ? QLocale::Korean : QLocale::English, S::ko() ? QLocale::SouthKorea : QLocale::UnitedStates);
  QLocale::setDefault(locale);
  // The toolkit's own texts (context menus, standard dialogs) in the same language.
  auto* translator = new QTranslator(&app);
  if (translator->load(locale, QStringLiteral("qtbase"), QStringLiteral("_"),
                       QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
    app.installTranslator(translator);
  AppTheme::instance().install(app);
  shell_ = new DesktopShell(std::move(services));
  shell_->setAttribute(Qt::WA_DeleteOnClose);
}

CasewickApp::~CasewickApp() {
  if (shell_) delete shell_.data();
}

void CasewickApp::show() {
  if (shell_) shell_->show();
}

}  // namespace talvoren
