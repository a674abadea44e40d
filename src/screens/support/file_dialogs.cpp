#include "screens/support/file_dialogs.h"

#include <QFileDialog>
#include <QPointer>

namespace talvoren {

QString pickBackupZip(QWidget* parent) {
  return QFileDialog::getOpenFileName(parent, QString(), QString(), QStringLiteral("backup (*.zip)"));
}

std::optional<QString> pickSaveLocation(QWidget* parent, const QString& suggestedName, const QString& filterLabel,
                                        const QString& extension) {
  // The dialog belongs to the window, not to the view that asked: a view
  // can be replaced while the dialog's own event loop runs, and a dialog
  // that goes with its parent is then only noticed, never deleted twice.
  QPointer<QFileDialog> dialog = new QFileDialog(parent ? parent->window() : nullptr);
  dialog->setAcceptMode(QFileDialog::AcceptSave);
  dialog->setFileMode(QFileDialog::AnyFile);
  dialog->setNameFilter(QStringLiteral("%1 (*.%2)").arg(filterLabel, extension));
  // The native dialogs of some desktops leave a typed name as it is.
  dialog->setDefaultSuffix(extension);
  dialog->selectFile(suggestedName);
  const int answer = dialog->exec();
  if (!dialog) return std::nullopt;
  const QStringList chosen = dialog->selectedFiles();
  delete dialog.data();
  if (answer != QDialog::Accepted || chosen.isEmpty() || chosen.first().isEmpty()) return std::nullopt;
  return chosen.first();
}

std::optional<QString> pickWavSaveLocation(const QString& baseName, QWidget* parent) {
  return pickSaveLocation(parent, baseName + QStringLiteral(".wav"), QStringLiteral("WAV"), QStringLiteral("wav"));
}

}  // namespace talvoren
