#include "support/crafted_schema.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <future>
#include <memory>
#include <thread>

#include "db/schema.h"

namespace talvoren::test {

namespace {

QString endlessView(const QString& name) {
  return QStringLiteral(
             "CREATE VIEW \"%1\" AS WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n) "
             "SELECT 's' || i AS id, NULL AS client_id, printf('%.500c', 'x') AS name, 'completed' AS status, "
             "1740000000 + i AS started_at, NULL AS ended_at, 0 AS duration_ms, 16000 AS sample_rate, "
             "1 AS num_channels, '/phone/recordings' AS chunk_dir_path FROM n;")
      .arg(name);
}

}  // namespace

QStringList endlessSessionsView() {
  return {QStringLiteral("PRAGMA foreign_keys = OFF;"), QStringLiteral("DROP TABLE sessions;"),
          endlessView(QStringLiteral("sessions"))};
}

QStringList phoneShapedIndexes() {
  QStringList out;
  for (const TableDef& t : schemaTables())
    for (const ColumnDef& c : t.columns)
      if (c.constraint == ColumnConstraint::References)
        out << QStringLiteral("DROP INDEX IF EXISTS \"%1_%2\";").arg(t.name, c.name);
  return out;
}

const std::vector<CraftedSchema>& craftedSchemas() {
  static const std::vector<CraftedSchema> cases = {
      {"sessions is a view that never ends", endlessSessionsView()},
      {"Sessions in other letters is such a view",
       {QStringLiteral("PRAGMA foreign_keys = OFF;"), QStringLiteral("DROP TABLE sessions;"),
        endlessView(QStringLiteral("Sessions"))}},
      {"bookmarks is a virtual table",
       {QStringLiteral("DROP INDEX IF EXISTS bookmarks_session_id;"), QStringLiteral("PRAGMA writable_schema = ON;"),
        QStringLiteral("UPDATE sqlite_master SET sql = 'CREATE VIRTUAL TABLE bookmarks USING fts5(position_ms)', "
                       "rootpage = 0 WHERE name = 'bookmarks';"),
        QStringLiteral("PRAGMA writable_schema = OFF;")}},
      {"a trigger on clients",
       {QStringLiteral("CREATE TRIGGER clients_touch AFTER UPDATE ON clients BEGIN "
                       "UPDATE clients SET memo = memo WHERE id = new.id; END;")}},
      {"a trigger behind a comment",
       {QStringLiteral("CREATE TRIGGER hidden_touch AFTER INSERT ON segments BEGIN SELECT 1; END;"),
        QStringLiteral("PRAGMA writable_schema = ON;"),
        QStringLiteral("UPDATE sqlite_master SET "
                       "sql = 'CREATE /* x */ TRIGGER hidden_touch AFTER INSERT ON segments BEGIN SELECT 1; END' "
                       "WHERE name = 'hidden_touch';"),
        QStringLiteral("PRAGMA writable_schema = OFF;")}},
      {"an entry SQLite cannot make sense of",
       {QStringLiteral("CREATE TRIGGER odd_touch AFTER INSERT ON segments BEGIN SELECT 1; END;"),
        QStringLiteral("PRAGMA writable_schema = ON;"),
        QStringLiteral("UPDATE sqlite_master SET type = 'index' WHERE name = 'odd_touch';"),
        QStringLiteral("PRAGMA writable_schema = OFF;")}},
      {"a generated column in summaries",
       {QStringLiteral(
           "ALTER TABLE summaries ADD COLUMN padding BLOB GENERATED ALWAYS AS (zeroblob(1000000000)) VIRTUAL;")}},
      {"sessions lacks chunk_dir_path", {QStringLiteral("ALTER TABLE sessions DROP COLUMN chunk_dir_path;")}},
  };
  return cases;
}

void finishWithin(std::chrono::seconds limit, const std::function<void()>& work) {
  auto done = std::make_shared<std::promise<void>>();
  std::future<void> finished = done->get_future();
  std::thread([work, done] {
    try {
      work();
      done->set_value();
    } catch (...) {
      done->set_exception(std::current_exception());
    }
  }).detach();
  if (finished.wait_for(limit) != std::future_status::ready) {
    std::fprintf(stderr, "The work did not finish within %lld s; ending the test program.\n",
                 static_cast<long long>(limit.count()));
    std::fflush(stderr);
    std::_Exit(1);
  }
  finished.get();
}

}  // namespace talvoren::test
