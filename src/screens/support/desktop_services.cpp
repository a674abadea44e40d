/*
 * Fills the three desktop services with the QFileDialog pickers and the platform's folder shower.
 */
#include "screens/support/desktop_services.h"

#include "platform/file_manager.h"
#include "screens/support/file_dialogs.h"

namespace talvoren {

DesktopServices DesktopServices::standard() {
  DesktopServices s;
  s.pickOpenFile = talvoren::pickOpenFile;
  s.pickSaveLocation = talvoren::pickSaveLocation;
  s.showFolder = showFolderInFileManager;
  return s;
}

}  // namespace talvoren
