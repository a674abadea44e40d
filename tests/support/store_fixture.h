#pragma once

// A fixture for the key store and snapshot tests: every per-user folder in a
// fresh temporary folder, a clock the test sets, and a workspace folder with
// helpers for real SQLCipher databases in it.

#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QString>

#include <memory>

#include "core/clock.h"
#include "db/database.h"
#include "platform/app_paths.h"
#include "platform/dpapi.h"
#include "support/test_support.h"

namespace talvoren::test {

class StoreFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    talvoren::test::pointFoldersAt(root);
    Clock::setNow([this] { return now; });
    Clock::setSleep([](int) {});
    ws = root.file(QStringLiteral("support/workspace"));
    QDir().mkpath(ws);
  }
  void TearDown() override {
    Dpapi::setProtectorForTesting(nullptr);
    Clock::reset();
    AppPaths::resetRoots();
  }

  QString wsFile(const QString& name) const { return QDir(ws).filePath(name); }

#ifndef Q_OS_WIN
  // A protector with a master key of its own: another user of the PC.
  std::shared_ptr<LocalKeyProtector> otherUser() const {
    return std::make_shared<LocalKeyProtector>(root.file(QStringLiteral("other_user/talvoren/dpapi.key")));
  }
#endif

  // Adds `n` clients to the database, numbered from `first`.
  static void addClients(AppDatabase& db, int first, int n) {
    for (int i = first; i < first + n; ++i)
      db.clients().insert(ClientsCompanion::insert(QStringLiteral("c%1").arg(i), QStringLiteral("Client %1").arg(i),
                                                   QDateTime(QDate(2025, 1, 1), QTime(10, 0))));
  }

  // The number of clients in the database file, through a handle of its own.
  static qint64 clientCount(const QString& dbPath, const QString& passphrase) {
    auto db = AppDatabase::openAt(dbPath, passphrase);
    const qint64 n = sqlInteger(db->select(QStringLiteral("SELECT count(*) FROM clients;")).front().at(0));
    db->close();
    return n;
  }

  TempDir root;
  QString ws;
  QDateTime now = QDateTime(QDate(2025, 3, 1), QTime(9, 15, 2, 42));
};

}  // namespace talvoren::test
