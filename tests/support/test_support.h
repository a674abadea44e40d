#pragma once

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

namespace talvoren::test {

// A fresh folder for one test, removed afterwards.
class TempDir {
 public:
  TempDir();
  QString path() const { return dir_.path(); }
  QString file(const QString& name) const { return dir_.filePath(name); }

 private:
  QTemporaryDir dir_;
};

QByteArray readAll(const QString& path);
void writeAll(const QString& path, const QByteArray& bytes);

}  // namespace talvoren::test
