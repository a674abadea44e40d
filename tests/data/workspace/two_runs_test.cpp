// Two runs of the program on one workspace, each in its own process: the
// second's start and close must leave the first's open database whole.

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>

#include <iostream>
#include <string>

#include "data/workspace/auto_backup.h"
#include "data/workspace/key_store.h"
#include "data/workspace/local_workspace.h"
#include "db/database.h"
#include "platform/app_paths.h"
#include "support/child_test.h"
#include "support/test_support.h"

using namespace talvoren;
using talvoren::test::ChildTest;
using talvoren::test::TempDir;

namespace {

const char* const kRootVariable = "TALVOREN_TWO_RUNS_ROOT";
const QString kChild = QStringLiteral("TwoRunsChild.DISABLED_OpensTheWorkspaceAndDoesAsTold");

void pointFoldersAt(const QString& root) {
  AppPaths::setRoots(root + QStringLiteral("/support"), root + QStringLiteral("/documents"),
                     root + QStringLiteral("/tmp"), root + QStringLiteral("/config"));
  QDir().mkpath(root + QStringLiteral("/tmp"));
}

}  // namespace

// The child: one run of the program on the workspace below the given root,
// writing what its standard input asks for ("add <id>", "backup", "close").
TEST(TwoRunsChild, DISABLED_OpensTheWorkspaceAndDoesAsTold) {
  pointFoldersAt(qEnvironmentVariable(kRootVariable));
  ImportedBackup ws = openLocalWorkspace();
  test::childAnswer(QStringLiteral("open"));
  for (std::string line; std::getline(std::cin, line);) {
    const QString command = QString::fromStdString(line).trimmed();
    if (command.startsWith(QStringLiteral("add "))) {
      const QString id = command.mid(4);
      ws.db->execute(QStringLiteral("INSERT INTO clients (id, real_name, created_at) VALUES (?, ?, 1);"),
                     {toSql(id), toSql(id)});
      test::childAnswer(QStringLiteral("added ") + id);
    } else if (command == QStringLiteral("backup")) {
      AutoBackup::runIfDue(ws.db, ws.dir);
      test::childAnswer(QStringLiteral("backed up"));
    } else if (command == QStringLiteral("close")) {
      break;
    }
  }
  ws.db->close();
  test::childAnswer(QStringLiteral("closed"));
}

namespace {

QProcessEnvironment childEnvironment(const TempDir& root) {
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QString::fromLatin1(kRootVariable), root.path());
  return env;
}

QStringList clientIds(const QString& workspace) {
  const std::optional<QString> key = KeyStore::readRaw(workspace);
  if (!key) return {QStringLiteral("(no key)")};
  auto db = AppDatabase::openAt(QDir(workspace).filePath(QStringLiteral("local.db")), *key);
  QStringList ids;
  for (const SqlRow& row : db->select(QStringLiteral("SELECT id FROM clients ORDER BY id;")))
    ids << row.text(QStringLiteral("id"));
  db->close();
  return ids;
}

}  // namespace

// The first run's own copies of its live database file (the start snapshot
// on every open; the automatic backup) once dropped the file locks its
// connection held: the second run's close then wrote the log back as if it
// were the last one and deleted "local.db-wal" and "local.db-shm", and all
// that the first saved afterwards went to a deleted log, lost with the first.
TEST(TwoRunsOnOneWorkspace, TheFirstRunsLaterWritesSurviveTheSecondsCloseAndItsOwnKill) {
  const struct {
    const char* name;
    QByteArray beforeTheSecond;  // what the first does before the second starts
  } cases[] = {{"after the start snapshot", {}}, {"after an automatic backup", "backup"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir root;
    pointFoldersAt(root.path());
    const QString workspace = localWorkspaceDir();

    ChildTest first(kChild, childEnvironment(root));
    ASSERT_EQ(first.nextAnswer(), QStringLiteral("open")) << first.output();
    first.send("add before");
    ASSERT_EQ(first.nextAnswer(), QStringLiteral("added before")) << first.output();
    if (!c.beforeTheSecond.isEmpty()) {
      first.send(c.beforeTheSecond);
      ASSERT_FALSE(first.nextAnswer().isNull()) << first.output();
    }

    {
      ChildTest second(kChild, childEnvironment(root));
      ASSERT_EQ(second.nextAnswer(), QStringLiteral("open")) << second.output();
      second.send("close");
      EXPECT_EQ(second.nextAnswer(), QStringLiteral("closed")) << second.output();
      ASSERT_TRUE(second.waitForEnd()) << second.output();
    }
    EXPECT_TRUE(QFileInfo::exists(workspace + QStringLiteral("/local.db-wal")));
    EXPECT_TRUE(QFileInfo::exists(workspace + QStringLiteral("/local.db-shm")));

    first.send("add after");
    ASSERT_EQ(first.nextAnswer(), QStringLiteral("added after")) << first.output();
    first.kill();

    EXPECT_EQ(clientIds(workspace), (QStringList{QStringLiteral("after"), QStringLiteral("before")}));
    AppPaths::resetRoots();
  }
}
