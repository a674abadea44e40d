#pragma once

// The native open and save dialogs the screens show. Each answers the chosen
// path, or none when the user cancels.

#include <QString>

#include <optional>

class QWidget;

namespace talvoren {

// Asks for a backup zip to open ("backup", *.zip). A null text when cancelled.
QString pickBackupZip(QWidget* parent);

// Asks where to save a file of one type: the dialog proposes `suggestedName`
// and offers one filter, `filterLabel` for "*." + `extension` (no dot). A
// name typed without the extension gets it.
std::optional<QString> pickSaveLocation(QWidget* parent, const QString& suggestedName, const QString& filterLabel,
                                        const QString& extension);

// Asks where to save a recording, proposing `baseName` + ".wav".
std::optional<QString> pickWavSaveLocation(const QString& baseName, QWidget* parent = nullptr);

}  // namespace talvoren
