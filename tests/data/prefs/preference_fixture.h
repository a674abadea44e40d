#pragma once

// A fresh application-support folder per test, and a counter of changed().

#include "data/prefs/preference_file.h"
#include "platform/app_paths.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QThread>

namespace talvoren::test {

class PreferenceTest : public ::testing::Test {
 protected:
  void SetUp() override { AppPaths::setRoots(dir_.path(), dir_.file("docs"), dir_.file("tmp")); }
  void TearDown() override { AppPaths::resetRoots(); }

  QString path(const char* name) const { return dir_.file(QString::fromLatin1(name)); }
  void put(const char* name, const QByteArray& bytes) const { writeAll(path(name), bytes); }
  QByteArray stored(const char* name) const { return readAll(path(name)); }
  bool exists(const char* name) const { return QFile::exists(path(name)); }
  // Files left in the folder besides the given ones (such as a stray ".tmp").
  QStringList strayFiles(const QStringList& expected) const {
    QStringList names = QDir(dir_.path()).entryList(QDir::Files);
    for (const QString& e : expected) names.removeAll(e);
    return names;
  }

  TempDir dir_;
};

// Counts changed() and notes whether each came on the user-interface thread.
struct ChangeCounter {
  explicit ChangeCounter(Preference& preference) {
    QObject::connect(&preference, &Preference::changed, &context, [this] {
      ++count;
      if (QThread::currentThread() != QCoreApplication::instance()->thread()) offThread = true;
    });
  }
  QObject context;
  int count = 0;
  bool offThread = false;
};

}  // namespace talvoren::test
