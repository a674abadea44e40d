#include "screens/support/file_dialogs.h"

#include <QFileDialog>

namespace talvoren {

QString pickBackupZip(QWidget* parent) {
  return QFileDialog::getOpenFileName(parent, QString(), QString(), QStringLiteral("backup (*.zip)"));
}

std::optional<QString> pickSaveLocation(QWidget* parent, const QString& suggestedName, const QString& filterLabel,
                                        const QString& extension) {
  QFileDialog dialog(parent);
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setFileMode(QFileDialog::AnyFile);
  dialog.setNameFilter(QStringLiteral("%1 (*.%2)").arg(filterLabel, extension));
  // The native dialogs of some desktops leave a typed name as it is.
  dialog.setDefaultSuffix(extension);
  dialog.selectFile(suggestedName);
  if (dialog.exec() != QDialog::Accepted) return std::nullopt;
  const QStringList chosen = dialog.selectedFiles();
  if (chosen.isEmpty() || chosen.first().isEmpty()) return std::nullopt;
  return chosen.first();
}

std::optional<QString> pickWavSaveLocation(const QString& baseName, QWidget* parent) {
  return pickSaveLocation(parent, baseName + QStringLiteral(".wav"), QStringLiteral("WAV"), QStringLiteral("wav"));
}

}  // namespace talvoren
