#pragma once

// Databases from outside whose schema this program must refuse before it
// reads them, written with the project's own writers (PhoneBackupBuilder's
// `databaseStatements`, a workspace file changed through AppDatabase), and a
// guard that fails a test whose work never ends instead of hanging the run.

#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <vector>

namespace talvoren::test {

struct CraftedSchema {
  const char* name;
  QStringList statements;  // run on the database after its rows are written
};

// `sessions` as a view over a recursive query that never ends (reading it
// grows memory without limit), a view under another letter case, a virtual
// table forged into `sqlite_master`, a trigger, a trigger hidden behind a
// comment, a generated column, a column dropped.
const std::vector<CraftedSchema>& craftedSchemas();

// The statements that turn a database of the schema into one whose
// `sessions` never finishes reading.
QStringList endlessSessionsView();

// Drops the indexes this program adds to its own files: what remains is a
// file as a phone writes it.
QStringList phoneShapedIndexes();

// Runs `work` on a thread of its own and rethrows what it threw. When it has
// not finished after `limit`, the test program reports it and ends at once:
// a read that never ends cannot be stopped from outside.
void finishWithin(std::chrono::seconds limit, const std::function<void()>& work);

}  // namespace talvoren::test
