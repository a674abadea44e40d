#include "data/workspace_backup.h"

namespace talvoren {

// Placeholder until the snapshot copy lands.
void WorkspaceBackup::copySnapshot(const QString&, int, const QString&, bool) {}

}  // namespace talvoren
