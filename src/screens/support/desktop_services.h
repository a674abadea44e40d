#pragma once

// What the views ask of the desktop: the native open dialog, the native save
// dialog and showing a folder in the file manager. The window makes one set
// and hands it to its views; tests put a recording double in its place.

#include <QString>

#include <functional>
#include <optional>

class QWidget;

namespace talvoren {

struct DesktopServices {
  // The open dialog with one type group: its label and extension (no dot).
  // None when the user cancels; a chosen path is passed on as it came,
  // blank or not.
  using OpenFilePicker =
      std::function<std::optional<QString>(QWidget* parent, const QString& typeLabel, const QString& extension)>;
  // The save dialog: proposes `suggestedName`, offers one filter
  // (`filterLabel` for "*." + `extension`) and adds the extension to a name
  // typed without it. None when the user cancels.
  using SaveLocationPicker = std::function<std::optional<QString>(
      QWidget* parent, const QString& suggestedName, const QString& filterLabel, const QString& extension)>;
  // Shows a folder in the file manager; failures are ignored.
  using FolderShower = std::function<void(const QString& folder)>;

  OpenFilePicker pickOpenFile;
  SaveLocationPicker pickSaveLocation;
  FolderShower showFolder;

  // QFileDialog for both dialogs, the platform's file manager for folders.
  static DesktopServices standard();
};

}  // namespace talvoren
