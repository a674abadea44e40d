#pragma once

// The two-step confirmation before a permanent deletion: a first dialog with
// the caller's title and message, then a final warning. Only confirming both
// counts as yes; every other way out of either dialog counts as no.

#include <QString>

#include <functional>

class QWidget;

namespace talvoren {

// Shows the dialogs over `context`'s window and calls `done` once with the
// outcome. When `context` is gone or hidden after the first answer, the
// outcome is false and the second dialog is not shown.
void confirmDeleteTwice(QWidget* context, const QString& message, const QString& title,
                        std::function<void(bool)> done);

// The same, waiting in a local event loop for the outcome.
bool confirmDeleteTwice(QWidget* context, const QString& message, const QString& title);

}  // namespace talvoren
