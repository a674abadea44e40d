/*
 * Provides a test fixture that starts the DesktopShell with the program's folders pointed at the
 * fixture's root and with Clock's sleep returning at once. It also offers helpers that wait for
 * the workspace, dialogs and snack bar. SetUp must run before start, since the shell is built from
 * the services and theme it prepares. TearDown answers open dialogs, closes and destroys the
 * shell, then resets the clock and folder roots. The wait helpers poll their conditions through
 * waitUntil, and screenshot saves the shell in both themes when an environment variable names an
 * output folder.
 */
#include "support/shell_fixture.h"

#include <QApplication>
#include <QDir>
#include <QPushButton>

#include "core/clock.h"
#include "db/database.h"
#include "platform/app_paths.h"
#include "screens/shell/workspace_controller.h"
#include "support/event_wait.h"
#include "texts/app_strings.h"
#include "theme/theme.h"
#include "widgets/scrim_dialog.h"
#include "widgets/snack_bar.h"

namespace talvoren::test {

void ShellFixture::SetUp() {
  pointFoldersAt(root);
  QDir().mkpath(root.file(QStringLiteral("tmp")));
  // Code that sleeps between retries runs without delay; TearDown undoes this with Clock::reset.
  Clock::setSleep([](int) {});
  S::setKo(false);
  AppTheme::instance().install(*qApp);
  AppTheme::instance().apply(*qApp, Brightness::light, 1.0);
  services = DesktopShell::Services::standard();
}

void ShellFixture::TearDown() {
  // Dialogs are answered first so that none stays open while the shell closes.
  for (ScrimDialog* d : openDialogs()) d->done(ScrimDialog::kNoAnswer);
  if (shell) {
    shell->close();
    // The shell is destroyed once it has hidden or the wait gives up.
    waitUntil([this] { return !shell->isVisible(); }, 5000);
    shell.reset();
  }
  // Queued events get a chance to run before the clock and folder roots are reset.
  pumpEvents(20);
  Clock::reset();
  AppPaths::resetRoots();
}

DesktopShell& ShellFixture::start() {
  shell = std::make_unique<DesktopShell>(services);
  shell->show();
  return *shell;
}

bool ShellFixture::startWithLocalWorkspace() {
  start();
  return waitForLocalWorkspace();
}

WorkspaceController& ShellFixture::workspace() const { return *shell->controller(); }

bool ShellFixture::waitForWorkspace() {
  // A backup alone is not enough: the controller may still be busy with it.
  return waitUntil([this] { return workspace().backup().has_value() && !workspace().busy(); });
}

bool ShellFixture::waitForLocalWorkspace() {
  return waitUntil([this] { return workspace().backup() && workspace().backup()->isLocal() && !workspace().busy(); });
}

QList<ScrimDialog*> ShellFixture::openDialogs() const {
  return shell ? ScrimDialog::openDialogs(shell.get()) : QList<ScrimDialog*>{};
}

ScrimDialog* ShellFixture::dialogNamed(const QString& name) const {
  for (ScrimDialog* d : openDialogs())
    if (d->objectName() == name && !d->isFinished()) return d;
  return nullptr;
}

bool ShellFixture::waitForDialog(const QString& name) {
  return waitUntil([&] { return dialogNamed(name) != nullptr; });
}

QStringList ShellFixture::dialogNames() const {
  QStringList names;
  for (ScrimDialog* d : openDialogs())
    if (!d->isFinished()) names << d->objectName();
  return names;
}

QPushButton* ShellFixture::button(const QString& name) const { return shell->findChild<QPushButton*>(name); }

QString ShellFixture::snack() const { return SnackBarHost::of(shell.get())->currentText(); }

bool ShellFixture::waitForSnack(const QString& text) {
  return waitUntil([&] { return snack() == text; });
}

void ShellFixture::addCompletedSession(const QString& id, const QString& clientId, const QString& name) {
  Session s;
  s.id = id;
  s.clientId = clientId;
  s.name = name;
  s.status = QStringLiteral("completed");
  // Fixed values keep the row the same in every run; 600000 ms is ten minutes.
  s.startedAt = QDateTime(QDate(2025, 2, 3), QTime(10, 0));
  s.durationMs = 600000;
  s.sampleRate = 16000;
  s.numChannels = 1;
  // workspace().backup() is dereferenced without a check, so call this only after a wait for the
  // workspace has succeeded.
  workspace().backup()->db->sessions().insertRow(s);
}

void ShellFixture::screenshot(const QString& name) {
  const QString out = qEnvironmentVariable("TALVOREN_SCREENSHOTS");
  if (out.isEmpty()) return;
  // The suffix follows S::ko(); for example, the name start gives start_en.png and then
  // start_en_dark.png under the light theme.
  const QString language = S::ko() ? QStringLiteral("_ko") : QStringLiteral("_en");
  pumpEvents(50);
  shell->grab().save(QDir(out).filePath(name + language + QStringLiteral(".png")));
  // The same in the other theme, then back: the test goes on as it was.
  AppTheme& theme = AppTheme::instance();
  const Brightness shown = theme.brightness();
  const Brightness other = shown == Brightness::light ? Brightness::dark : Brightness::light;
  // The other brightness is applied at the current scale and then the shown one again, so the test
  // continues in the theme it had.
  theme.apply(*qApp, other, theme.scale());
  pumpEvents(50);
  shell->grab().save(QDir(out).filePath(name + language +
                                        (other == Brightness::dark ? QStringLiteral("_dark.png") : QStringLiteral("_light.png"))));
  theme.apply(*qApp, shown, theme.scale());
  pumpEvents(20);
}

// Matches the button's visible text, so the result depends on the current language; the first
// match wins, and nullptr means none.
QPushButton* actionNamed(ScrimDialog* dialog, const QString& text) {
  for (QPushButton* b : dialog->actions())
    if (b->text() == text) return b;
  return nullptr;
}

}  // namespace talvoren::test
