#include "screens/support/file_dialogs.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QPointer>

#include "platform/app_paths.h"

namespace talvoren {
namespace {

// The folder of the last file chosen in any of the dialogs, for this run.
QString& lastFolder() {
  static QString folder;
  return folder;
}

void remember(const QString& chosenFile) {
  if (!chosenFile.isEmpty()) lastFolder() = QFileInfo(chosenFile).absolutePath();
}

}  // namespace

QString fileDialogFolder() {
  // Never the process's working folder, which the user did not choose.
  if (!lastFolder().isEmpty() && QFileInfo(lastFolder()).isDir()) return lastFolder();
  const QString documents = AppPaths::documents();
  return documents.isEmpty() ? QDir::homePath() : documents;
}

std::optional<QString> pickOpenFile(QWidget* parent, const QString& typeLabel, const QString& extension) {
  const QString path = QFileDialog::getOpenFileName(parent, QString(), fileDialogFolder(),
                                                    QStringLiteral("%1 (*.%2)").arg(typeLabel, extension));
  // A cancelled dialog answers an empty text.
  if (path.isEmpty()) return std::nullopt;
  remember(path);
  return path;
}

QString pickBackupZip(QWidget* parent) {
  return pickOpenFile(parent, QStringLiteral("backup"), QStringLiteral("zip")).value_or(QString());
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
  dialog->setDirectory(fileDialogFolder());
  dialog->selectFile(suggestedName);
  const int answer = dialog->exec();
  if (!dialog) return std::nullopt;
  const QStringList chosen = dialog->selectedFiles();
  delete dialog.data();
  if (answer != QDialog::Accepted || chosen.isEmpty() || chosen.first().isEmpty()) return std::nullopt;
  remember(chosen.first());
  return chosen.first();
}

std::optional<QString> pickWavSaveLocation(const QString& baseName, QWidget* parent) {
  return pickSaveLocation(parent, baseName + QStringLiteral(".wav"), QStringLiteral("WAV"), QStringLiteral("wav"));
}

}  // namespace talvoren
