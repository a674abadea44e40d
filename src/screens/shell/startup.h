#pragma once

// The start-up steps of main that can end the program before its window
// exists, and how such an end is shown.

#include <QString>

#include <functional>

namespace talvoren {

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

}  // namespace talvoren
