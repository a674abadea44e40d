#include "screens/support/desktop_services.h"

#include <QFileDialog>

#include "platform/file_manager.h"
#include "screens/support/file_dialogs.h"

namespace talvoren {

DesktopServices DesktopServices::standard() {
  DesktopServices s;
  s.pickOpenFile = [](QWidget* parent, const QString& typeLabel,
                      const QString& extension) -> std::optional<QString> {
    const QString path = QFileDialog::getOpenFileName(parent, QString(), QString(),
                                                      QStringLiteral("%1 (*.%2)").arg(typeLabel, extension));
    // A cancelled dialog answers an empty text.
    if (path.isEmpty()) return std::nullopt;
    return path;
  };
  s.pickSaveLocation = talvoren::pickSaveLocation;
  s.showFolder = showFolderInFileManager;
  return s;
}

}  // namespace talvoren
