#include "screens/support/file_dialogs.h"

#include <QFileDialog>

namespace talvoren {

QString pickBackupZip(QWidget* parent) {
  return QFileDialog::getOpenFileName(parent, QString(), QString(), QStringLiteral("backup (*.zip)"));
}

std::optional<QString> pickWavSaveLocation(const QString& baseName, QWidget* parent) {
  const QString path = QFileDialog::getSaveFileName(parent, QString(), baseName + QStringLiteral(".wav"),
                                                    QStringLiteral("WAV (*.wav)"));
  if (path.isEmpty()) return std::nullopt;
  return path;
}

}  // namespace talvoren
