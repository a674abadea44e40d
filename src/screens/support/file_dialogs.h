#pragma once

// The native open and save dialogs the screens show. Each answers the chosen
// path, or none when the user cancels. They open in the folder of the last
// file chosen in any of them during this run, else in the documents folder.

#include <QString>

#include <optional>

class QWidget;

namespace talvoren {

// The folder the next dialog opens in.
QString fileDialogFolder();

// Asks for a file of one type to open: `typeLabel` for "*." + `extension`.
std::optional<QString> pickOpenFile(QWidget* parent, const QString& typeLabel, const QString& extension);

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
