#pragma once

// The start-up steps of main that can end the program before its window
// exists, and how such an end is shown.

#include <QString>

#include <functional>

class QWidget;

namespace talvoren {

class SingleInstance;

// Shows a failure that ends start-up. The standard one is a message box: a
// desktop program started from its icon has no terminal to read.
using StartupFailurePresenter = std::function<void(const QString& title, const QString& body)>;
void showStartupFailureBox(const QString& title, const QString& body);

// Runs `start`, the media engine's initialisation. When it throws, the error
// goes to stderr and to `present` (title and body in the user's language, the
// error's own text at the end of the body), and the answer is false: start-up
// ends there.
bool startMediaEngine(const std::function<void()>& start,
                      const StartupFailurePresenter& present = showStartupFailureBox);

// Shows that another run has the workspace: a plain information box.
void showAlreadyRunningBox(const QString& title, const QString& body);

// Claims the workspace for this run before anything is opened. False when
// another run of this user holds it: that run was asked to bring its window
// to the front, or, when it did not answer, `present` tells the user that
// Talvoren is already running; start-up ends there either way. A lock file
// that cannot be written claims nothing and lets the start go on: the
// workspace's own open reports what is wrong with the folder.
bool claimSingleInstance(SingleInstance& instance, const StartupFailurePresenter& present = showAlreadyRunningBox);

// Brings the running window to the front, out of the task bar when it was
// minimised: what a second start asks for.
void bringToFront(QWidget& window);

}  // namespace talvoren
