/*
 * Describes the workspace database schema as data and renders SQL from it. Compact column literals
 * are expanded into TableDef and ColumnDef values, built once and kept for the whole run. Callers
 * look tables up by name and columns by SQL name. From those definitions the code produces CREATE
 * TABLE, ALTER TABLE ADD COLUMN and CREATE INDEX statements. Each statement's text depends only on
 * the ColumnDef fields, so changing a literal here changes every statement derived from it.
 */
#include "db/schema.h"

#include <stdexcept>

namespace talvoren {
namespace {

// Turns a snake_case column name into the lowerCamelCase row field by dropping each underscore and
// upper-casing the character after it. For example, "tags_json" gives "tagsJson" and
// "next_appointment_at" gives "nextAppointmentAt". A trailing underscore simply vanishes.
QString camel(const QString& snake) {
  QString out;
  bool up = false;
  for (QChar c : snake) {
    if (c == u'_') {
      up = true;
      continue;
    }
    out += up ? c.toUpper() : c;
    up = false;
  }
  return out;
}

// Makes an SQL string literal by doubling every single quote and wrapping the whole text in single
// quotes, so active becomes 'active' and it's becomes 'it''s'.
QString quoted(const QString& text) {
  QString escaped = text;
  escaped.replace(u'\'', QStringLiteral("''"));
  return u'\'' + escaped + u'\'';
}

// One column literal, read positionally: name, kind, nullable, default SQL, constraint, referenced
// table (nullptr when none), the schema version that added the column (0 meaning since the table
// was created), and whether an insert must supply it.
struct Col {
  const char* name;
  ColumnKind kind;
  bool nullable;
  std::optional<QString> def;
  ColumnConstraint constraint;
  const char* references;
  int added;
  bool insert;
};

// Short aliases keep each column literal on one line; NUL and NN fill the nullable field with true
// and false.
constexpr ColumnKind T = ColumnKind::Text;
constexpr ColumnKind I = ColumnKind::Integer;
constexpr ColumnKind F = ColumnKind::Flag;
constexpr ColumnKind D = ColumnKind::Time;
constexpr bool NUL = true;
constexpr bool NN = false;
constexpr ColumnConstraint NONE = ColumnConstraint::None;
constexpr ColumnConstraint PK = ColumnConstraint::PrimaryKey;
constexpr ColumnConstraint AUTO = ColumnConstraint::AutoIncrementKey;
constexpr ColumnConstraint REF = ColumnConstraint::References;
constexpr ColumnConstraint FLAG = ColumnConstraint::FlagCheck;
// ND leaves defaultSql empty, so columnDefinition writes no DEFAULT clause.
const std::nullopt_t ND = std::nullopt;

// Expands the literals into a TableDef. Names are read as Latin-1, field is derived by camel, and
// a null references pointer becomes an empty QString. Column order is kept unchanged, and it
// becomes the column order of the generated CREATE TABLE.
TableDef make(const char* name, bool textKey, int created, std::initializer_list<Col> cols) {
  TableDef t;
  t.name = QString::fromLatin1(name);
  t.textKey = textKey;
  t.createdVersion = created;
  for (const Col& c : cols) {
    ColumnDef d;
    d.name = QString::fromLatin1(c.name);
    d.field = camel(d.name);
    d.kind = c.kind;
    d.nullable = c.nullable;
    d.defaultSql = c.def;
    d.constraint = c.constraint;
    d.references = c.references ? QString::fromLatin1(c.references) : QString();
    d.addedVersion = c.added;
    d.insertRequired = c.insert;
    t.columns.push_back(d);
  }
  return t;
}

// Lists the tables with parents before children: clients and sessions come before the tables whose
// REFERENCES clauses name them. Text defaults are pre-quoted through quoted; numeric ones are bare
// literals such as "0" or "16000". Both kinds are pasted verbatim after DEFAULT. The NOT NULL
// columns added in later versions, status and tags_json, both carry a default, which SQLite
// demands of a NOT NULL column added by ALTER TABLE ADD COLUMN.
std::vector<TableDef> buildTables() {
  const QString active = quoted("active");
  const QString emptyList = quoted("[]");
  const QString recording = quoted("recording");
  return {
      make("clients", true, 1,
           {{"id", T, NN, ND, PK, nullptr, 0, true},
            {"real_name", T, NN, ND, NONE, nullptr, 0, true},
            {"counseling_type", T, NUL, ND, NONE, nullptr, 0, false},
            {"memo", T, NUL, ND, NONE, nullptr, 0, false},
            {"created_at", D, NN, ND, NONE, nullptr, 0, true},
            {"last_session_at", D, NUL, ND, NONE, nullptr, 0, false},
            {"status", T, NN, active, NONE, nullptr, 3, false},
            {"chief_complaint", T, NUL, ND, NONE, nullptr, 3, false},
            {"tags_json", T, NN, emptyList, NONE, nullptr, 3, false},
            {"next_appointment_at", D, NUL, ND, NONE, nullptr, 3, false},
            {"intake_memo", T, NUL, ND, NONE, nullptr, 3, false},
            {"counseling_plan", T, NUL, ND, NONE, nullptr, 3, false},
            {"personal_info", T, NUL, ND, NONE, nullptr, 5, false},
            {"family_relations", T, NUL, ND, NONE, nullptr, 5, false},
            {"social_relations", T, NUL, ND, NONE, nullptr, 5, false},
            {"developmental_history", T, NUL, ND, NONE, nullptr, 5, false},
            {"impression_observation", T, NUL, ND, NONE, nullptr, 5, false},
            {"genogram_json", T, NUL, ND, NONE, nullptr, 4, false},
            {"updated_at", D, NUL, ND, NONE, nullptr, 3, false}}),
      make("sessions", true, 1,
           {{"id", T, NN, ND, PK, nullptr, 0, true},
            {"client_id", T, NUL, ND, REF, "clients", 0, false},
            {"name", T, NUL, ND, NONE, nullptr, 0, false},
            {"status", T, NN, recording, NONE, nullptr, 0, false},
            {"started_at", D, NN, ND, NONE, nullptr, 0, true},
            {"ended_at", D, NUL, ND, NONE, nullptr, 0, false},
            {"duration_ms", I, NN, QStringLiteral("0"), NONE, nullptr, 0, false},
            {"sample_rate", I, NN, QStringLiteral("16000"), NONE, nullptr, 0, false},
            {"num_channels", I, NN, QStringLiteral("1"), NONE, nullptr, 0, false},
            {"chunk_dir_path", T, NN, ND, NONE, nullptr, 0, true}}),
      make("recording_chunks", false, 1,
           {{"id", I, NN, ND, AUTO, nullptr, 0, false},
            {"session_id", T, NN, ND, REF, "sessions", 0, true},
            {"seq", I, NN, ND, NONE, nullptr, 0, true},
            {"file_name", T, NN, ND, NONE, nullptr, 0, true},
            {"byte_length", I, NN, ND, NONE, nullptr, 0, true},
            {"created_at", D, NN, ND, NONE, nullptr, 0, true}}),
      make("bookmarks", false, 1,
           {{"id", I, NN, ND, AUTO, nullptr, 0, false},
            {"session_id", T, NN, ND, REF, "sessions", 0, true},
            {"position_ms", I, NN, ND, NONE, nullptr, 0, true},
            {"created_at", D, NN, ND, NONE, nullptr, 0, true}}),
      make("segments", false, 2,
           {{"id", I, NN, ND, AUTO, nullptr, 0, false},
            {"session_id", T, NN, ND, REF, "sessions", 0, true},
            {"idx", I, NN, ND, NONE, nullptr, 0, true},
            {"speaker_label", T, NN, ND, NONE, nullptr, 0, true},
            {"start_ms", I, NN, ND, NONE, nullptr, 0, true},
            {"end_ms", I, NN, ND, NONE, nullptr, 0, true},
            {"content", T, NN, ND, NONE, nullptr, 0, true}}),
      make("summaries", false, 2,
           {{"id", I, NN, ND, AUTO, nullptr, 0, false},
            {"session_id", T, NN, ND, REF, "sessions", 0, true},
            {"size", T, NN, ND, NONE, nullptr, 0, true},
            {"content", T, NN, ND, NONE, nullptr, 0, true},
            {"grounding_json", T, NN, emptyList, NONE, nullptr, 0, false},
            {"is_confirmed", F, NN, QStringLiteral("0"), FLAG, nullptr, 0, false},
            {"updated_at", D, NN, ND, NONE, nullptr, 0, true}}),
      make("field_definitions", true, 2,
           {{"id", T, NN, ND, PK, nullptr, 0, false},
            {"field_key", T, NN, ND, NONE, nullptr, 0, false},
            {"label_key", T, NUL, ND, NONE, nullptr, 0, false},
            {"custom_label", T, NUL, ND, NONE, nullptr, 0, false},
            {"type", T, NN, ND, NONE, nullptr, 0, false},
            {"is_required", F, NN, QStringLiteral("0"), FLAG, nullptr, 0, false},
            {"is_standard", F, NN, QStringLiteral("1"), FLAG, nullptr, 0, false},
            {"is_ai_fillable", F, NN, QStringLiteral("0"), FLAG, nullptr, 0, false},
            {"sort_order", I, NN, QStringLiteral("0"), NONE, nullptr, 0, false},
            {"options_json", T, NUL, ND, NONE, nullptr, 0, false},
            {"created_at", D, NN, ND, NONE, nullptr, 0, false}}),
      make("form_profiles", true, 2,
           {{"id", T, NN, ND, PK, nullptr, 0, true},
            {"name", T, NN, ND, NONE, nullptr, 0, true},
            {"field_keys_json", T, NN, emptyList, NONE, nullptr, 0, false},
            {"is_default", F, NN, QStringLiteral("0"), FLAG, nullptr, 0, false},
            {"created_at", D, NN, ND, NONE, nullptr, 0, true}}),
      make("journal_entries", true, 2,
           {{"id", T, NN, ND, PK, nullptr, 0, true},
            {"session_id", T, NN, ND, REF, "sessions", 0, true},
            {"form_profile_id", T, NUL, ND, NONE, nullptr, 0, false},
            {"created_at", D, NN, ND, NONE, nullptr, 0, true},
            {"updated_at", D, NN, ND, NONE, nullptr, 0, true}}),
      make("journal_values", false, 2,
           {{"id", I, NN, ND, AUTO, nullptr, 0, false},
            {"entry_id", T, NN, ND, REF, "journal_entries", 0, true},
            {"field_key", T, NN, ND, NONE, nullptr, 0, true},
            {"value", T, NUL, ND, NONE, nullptr, 0, false},
            {"is_ai_draft", F, NN, QStringLiteral("0"), FLAG, nullptr, 0, false},
            {"updated_at", D, NN, ND, NONE, nullptr, 0, true}}),
  };
}

}  // namespace

// Linear search by SQL column name, not by field; returns nullptr when the table has no such
// column. The pointer is valid only as long as this TableDef lives.
const ColumnDef* TableDef::column(const QString& n) const {
  for (const ColumnDef& c : columns)
    if (c.name == n) return &c;
  return nullptr;
}

// Built on the first call and kept for the rest of the program. The language guarantees a
// function-local static is initialised once even under concurrent first calls, so the returned
// reference stays valid.
const std::vector<TableDef>& schemaTables() {
  static const std::vector<TableDef> tables = buildTables();
  return tables;
}

// Exact, case-sensitive match on the table name; an unknown name throws std::invalid_argument
// carrying that name.
const TableDef& tableDef(const QString& name) {
  for (const TableDef& t : schemaTables())
    if (t.name == name) return t;
  throw std::invalid_argument("unknown table " + name.toStdString());
}

// Renders one column clause. Only Text maps to TEXT; Integer, Flag and Time all map to INTEGER.
// For example, is_confirmed gives "is_confirmed" INTEGER NOT NULL DEFAULT 0 CHECK ("is_confirmed"
// IN (0, 1)), and segments.session_id gives "session_id" TEXT NOT NULL REFERENCES sessions (id).
QString columnDefinition(const ColumnDef& c) {
  QString sql = u'"' + c.name + u'"' + u' ';
  sql += c.kind == ColumnKind::Text ? QStringLiteral("TEXT") : QStringLiteral("INTEGER");
  sql += c.nullable ? QStringLiteral(" NULL") : QStringLiteral(" NOT NULL");
  // defaultSql is pasted as is, so it must already be a complete SQL literal.
  if (c.defaultSql) sql += QStringLiteral(" DEFAULT ") + *c.defaultSql;
  switch (c.constraint) {
    case ColumnConstraint::AutoIncrementKey:
      sql += QStringLiteral(" PRIMARY KEY AUTOINCREMENT");
      break;
    case ColumnConstraint::References:
      // The referenced table name is written unquoted and always paired with that table's id
      // column.
      sql += QStringLiteral(" REFERENCES ") + c.references + QStringLiteral(" (id)");
      break;
    case ColumnConstraint::FlagCheck:
      sql += QStringLiteral(" CHECK (\"") + c.name + QStringLiteral("\" IN (0, 1))");
      break;
    case ColumnConstraint::PrimaryKey:  // a table constraint, written after the columns
    case ColumnConstraint::None:
      break;
  }
  return sql;
}

// For bookmarks this gives CREATE TABLE IF NOT EXISTS "bookmarks" ("id" INTEGER NOT NULL PRIMARY
// KEY AUTOINCREMENT, ...);. Because of IF NOT EXISTS, an existing table is left as it is even when
// it lacks columns; addColumnStatement is what adds a single column.
QString createTableStatement(const TableDef& t) {
  QStringList defs;
  for (const ColumnDef& c : t.columns) defs << columnDefinition(c);
  QString sql = QStringLiteral("CREATE TABLE IF NOT EXISTS \"") + t.name + QStringLiteral("\" (") +
                defs.join(QStringLiteral(", "));
  // Text-keyed tables get their key as a table constraint here, since PrimaryKey writes nothing in
  // columnDefinition; the key column is assumed to be named id.
  if (t.textKey) sql += QStringLiteral(", PRIMARY KEY (\"id\")");
  return sql + QStringLiteral(");");
}

// For example, clients.status gives ALTER TABLE "clients" ADD COLUMN "status" TEXT NOT NULL
// DEFAULT 'active';
QString addColumnStatement(const TableDef& t, const ColumnDef& c) {
  return QStringLiteral("ALTER TABLE \"") + t.name + QStringLiteral("\" ADD COLUMN ") +
         columnDefinition(c) + u';';
}

// Walks tables and columns in declaration order and emits one statement per References column.
// With IF NOT EXISTS, running the list again leaves existing indexes in place.
QStringList createIndexStatements() {
  QStringList out;
  for (const TableDef& t : schemaTables())
    for (const ColumnDef& c : t.columns)
      if (c.constraint == ColumnConstraint::References)
        out << QStringLiteral("CREATE INDEX IF NOT EXISTS \"") + t.name + u'_' + c.name + QStringLiteral("\" ON \"") +
                   t.name + QStringLiteral("\" (\"") + c.name + QStringLiteral("\");");
  return out;
}

}  // namespace talvoren
