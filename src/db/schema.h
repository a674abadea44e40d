#pragma once

#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace talvoren {

// How a column's values are stored: text as TEXT, integers and flags and
// times as INTEGER (times are whole seconds since the Unix epoch).
enum class ColumnKind { Text, Integer, Flag, Time };

enum class ColumnConstraint { None, PrimaryKey, AutoIncrementKey, References, FlagCheck };

struct ColumnDef {
  QString name;
  QString field;  // lowerCamelCase field name of the row type
  ColumnKind kind = ColumnKind::Text;
  bool nullable = false;
  std::optional<QString> defaultSql;  // already an SQL literal
  ColumnConstraint constraint = ColumnConstraint::None;
  QString references;  // "sessions", "clients", ... for References
  int addedVersion = 0;  // 0: present since the table was created
  bool insertRequired = false;
};

struct TableDef {
  QString name;
  std::vector<ColumnDef> columns;
  bool textKey = false;
  int createdVersion = 1;

  const ColumnDef* column(const QString& name) const;
};

constexpr int kSchemaVersion = 5;

// The ten tables of the workspace schema, in creation order.
const std::vector<TableDef>& schemaTables();
const TableDef& tableDef(const QString& name);

QString columnDefinition(const ColumnDef& column);
QString createTableStatement(const TableDef& table);
QString addColumnStatement(const TableDef& table, const ColumnDef& column);

// One index per reference column ("segments"."session_id", ...), named
// table + "_" + column. A session's rows are read, replaced and deleted by
// that column, and deleting a parent row makes SQLite look for its children
// by it; without them each such step reads the whole child table. They are
// no part of the stored schema that files exchange: the phone's files lack
// them, and the workspace's own files gain them when they open.
QStringList createIndexStatements();

}  // namespace talvoren
