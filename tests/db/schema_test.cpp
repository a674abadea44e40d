/*
 * Checks the schema module's generated SQL against fixed expected text. createTableStatement and
 * addColumnStatement are each given a TableDef looked up by name through tableDef, and
 * schemaTables is checked for its table order and the camelCase field names its columns carry.
 * Every comparison is on the whole string, so any change in quoting, spacing, constraint order or
 * defaults fails.
 */
#include "db/schema.h"

#include <gtest/gtest.h>

using namespace talvoren;

// The generated statements must be exactly what older files and the phone's
// files were made with; a change of one character makes a different schema.
TEST(SchemaStatements, GeneratedTextsMatchTheStoredForm) {
  // The cases cover a text key written as a trailing PRIMARY KEY clause (sessions,
  // field_definitions) and an integer AUTOINCREMENT key declared inline (summaries,
  // journal_values), along with REFERENCES, CHECK (x IN (0, 1)) flags and quoted defaults.
  struct Case {
    const char* table;
    const char* sql;
  } cases[] = {
      {"sessions",
       "CREATE TABLE IF NOT EXISTS \"sessions\" (\"id\" TEXT NOT NULL, \"client_id\" TEXT NULL REFERENCES "
       "clients (id), \"name\" TEXT NULL, \"status\" TEXT NOT NULL DEFAULT 'recording', \"started_at\" INTEGER "
       "NOT NULL, \"ended_at\" INTEGER NULL, \"duration_ms\" INTEGER NOT NULL DEFAULT 0, \"sample_rate\" INTEGER "
       "NOT NULL DEFAULT 16000, \"num_channels\" INTEGER NOT NULL DEFAULT 1, \"chunk_dir_path\" TEXT NOT NULL, "
       "PRIMARY KEY (\"id\"));"},
      {"summaries",
       "CREATE TABLE IF NOT EXISTS \"summaries\" (\"id\" INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT, "
       "\"session_id\" TEXT NOT NULL REFERENCES sessions (id), \"size\" TEXT NOT NULL, \"content\" TEXT NOT NULL, "
       "\"grounding_json\" TEXT NOT NULL DEFAULT '[]', \"is_confirmed\" INTEGER NOT NULL DEFAULT 0 CHECK "
       "(\"is_confirmed\" IN (0, 1)), \"updated_at\" INTEGER NOT NULL);"},
      {"journal_values",
       "CREATE TABLE IF NOT EXISTS \"journal_values\" (\"id\" INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT, "
       "\"entry_id\" TEXT NOT NULL REFERENCES journal_entries (id), \"field_key\" TEXT NOT NULL, \"value\" TEXT "
       "NULL, \"is_ai_draft\" INTEGER NOT NULL DEFAULT 0 CHECK (\"is_ai_draft\" IN (0, 1)), \"updated_at\" "
       "INTEGER NOT NULL);"},
      {"field_definitions",
       "CREATE TABLE IF NOT EXISTS \"field_definitions\" (\"id\" TEXT NOT NULL, \"field_key\" TEXT NOT NULL, "
       "\"label_key\" TEXT NULL, \"custom_label\" TEXT NULL, \"type\" TEXT NOT NULL, \"is_required\" INTEGER NOT "
       "NULL DEFAULT 0 CHECK (\"is_required\" IN (0, 1)), \"is_standard\" INTEGER NOT NULL DEFAULT 1 CHECK "
       "(\"is_standard\" IN (0, 1)), \"is_ai_fillable\" INTEGER NOT NULL DEFAULT 0 CHECK (\"is_ai_fillable\" IN "
       "(0, 1)), \"sort_order\" INTEGER NOT NULL DEFAULT 0, \"options_json\" TEXT NULL, \"created_at\" INTEGER "
       "NOT NULL, PRIMARY KEY (\"id\"));"},
  };
  // tableDef takes a QString, so the Latin-1 name is converted first. The result is compared as
  // std::string so a failure prints both statements in full, tagged with the table name.
  for (const Case& c : cases)
    EXPECT_EQ(createTableStatement(tableDef(QString::fromLatin1(c.table))).toStdString(), c.sql) << c.table;

  // clients is checked only through ADD COLUMN statements: status is NOT NULL with a default,
  // next_appointment_at is nullable with none, so both forms of the added-column text are covered.
  const TableDef& clients = tableDef(QStringLiteral("clients"));
  // column() returns a pointer that is dereferenced here, so the named column must exist in the
  // definition.
  EXPECT_EQ(addColumnStatement(clients, *clients.column(QStringLiteral("status"))).toStdString(),
            "ALTER TABLE \"clients\" ADD COLUMN \"status\" TEXT NOT NULL DEFAULT 'active';");
  EXPECT_EQ(addColumnStatement(clients, *clients.column(QStringLiteral("next_appointment_at"))).toStdString(),
            "ALTER TABLE \"clients\" ADD COLUMN \"next_appointment_at\" INTEGER NULL;");
}

TEST(SchemaStatements, TablesComeInCreationOrderWithCamelCaseFields) {
  QStringList names;
  // The order is the creation order: each table comes after the tables its REFERENCES name, e.g.
  // sessions after clients, summaries after sessions, journal_values after journal_entries.
  for (const TableDef& t : schemaTables()) names << t.name;
  EXPECT_EQ(names.join(u','), QStringLiteral("clients,sessions,recording_chunks,bookmarks,segments,summaries,"
                                             "field_definitions,form_profiles,journal_entries,journal_values"));
  // A column carries both its SQL name and a field name; chunk_dir_path maps to chunkDirPath.
  EXPECT_EQ(tableDef(QStringLiteral("sessions")).column(QStringLiteral("chunk_dir_path"))->field,
            QStringLiteral("chunkDirPath"));
}
