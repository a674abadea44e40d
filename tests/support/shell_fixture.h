#pragma once

// The real window, offscreen, on a real workspace in a temporary folder tree:
// the ground the shell-level tests share. A test adjusts `services` before
// start() and reaches the window's dialogs, buttons and snack bar by name.

#include <gtest/gtest.h>

#include <QString>
#include <QStringList>

#include <memory>

#include "screens/shell/desktop_shell.h"
#include "support/test_support.h"

class QPushButton;

namespace talvoren {
class ScrimDialog;
class WorkspaceController;
}  // namespace talvoren

namespace talvoren::test {

class ShellFixture : public ::testing::Test {
 protected:
  // Points every folder into `root`, silences the clock's sleeps, English,
  // the light theme at 1.0, and the standard services.
  void SetUp() override;
  // Answers every dialog left open, closes the window and waits for it,
  // then restores the folders and the clock.
  void TearDown() override;

  // Makes and shows the window with `services`.
  DesktopShell& start();
  // start(), then waits until the local workspace is open and idle.
  bool startWithLocalWorkspace();
  WorkspaceController& workspace() const;
  bool waitForWorkspace();
  bool waitForLocalWorkspace();

  QList<ScrimDialog*> openDialogs() const;
  // The open dialog with this object name that has not been answered yet.
  ScrimDialog* dialogNamed(const QString& name) const;
  bool waitForDialog(const QString& name);
  QStringList dialogNames() const;
  QPushButton* button(const QString& name) const;
  QString snack() const;
  bool waitForSnack(const QString& text);
  // Stores a completed ten-minute session of `clientId` (recorded at 16 kHz,
  // one channel, on 3 February 2025 at 10:00) in the open workspace.
  void addCompletedSession(const QString& id, const QString& clientId, const QString& name);
  // With TALVOREN_SCREENSHOTS set, the window as it is now, for a look by
  // eye, and once more in the other theme.
  void screenshot(const QString& name);

  TempDir root;
  DesktopShell::Services services;
  std::unique_ptr<DesktopShell> shell;
};

// The dialog's action button reading `text`, or null.
QPushButton* actionNamed(ScrimDialog* dialog, const QString& text);

}  // namespace talvoren::test
