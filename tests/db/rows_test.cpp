#include "db/rows.h"

#include <gtest/gtest.h>

#include <string>
#include <unordered_set>

using namespace talvoren;

namespace {

// A field's C++ type as the column kind it must be stored as, with "?" for the
// optional types that hold a nullable column.
QString kindOf(const QString&) { return QStringLiteral("Text"); }
QString kindOf(qint64) { return QStringLiteral("Integer"); }
QString kindOf(bool) { return QStringLiteral("Flag"); }
QString kindOf(const QDateTime&) { return QStringLiteral("Time"); }
template <class T>
QString kindOf(const std::optional<T>& v) {
  return kindOf(v.value_or(T())) + u'?';
}
template <class T>
QString kindOf(const Value<T>& v) {
  return kindOf(v.value());
}

QString kindOf(const ColumnDef& c) {
  static const char* const names[] = {"Text", "Integer", "Flag", "Time"};
  return QLatin1String(names[static_cast<int>(c.kind)]) + (c.nullable ? QStringLiteral("?") : QString());
}

// "name:Kind" for every field, once through the const visit and once through
// the mutable one (reads use the mutable one, writes the const one), joined so
// that a failure prints the two lists side by side.
template <class R>
std::string constFields() {
  QStringList out;
  const R r{};
  r.forEachField([&](const char* n, const auto& v) { out << QLatin1String(n) + u':' + kindOf(v); });
  return out.join(QStringLiteral(", ")).toStdString();
}
template <class R>
std::string mutableFields() {
  QStringList out;
  R r{};
  r.forEachField([&](const char* n, auto& v) { out << QLatin1String(n) + u':' + kindOf(v); });
  return out.join(QStringLiteral(", ")).toStdString();
}
template <class R>
std::string schemaFields() {
  QStringList out;
  for (const ColumnDef& c : R::table().columns) out << c.field + u':' + kindOf(c);
  return out.join(QStringLiteral(", ")).toStdString();
}

template <class R>
void expectRowMatchesTable(const char* type) {
  EXPECT_EQ(constFields<R>(), schemaFields<R>()) << type;
  EXPECT_EQ(mutableFields<R>(), schemaFields<R>()) << type;
}

// A partial row gives the columns of its row type's table, the nullable ones as
// optionals so that a given empty value can write NULL.
template <class C, class R>
void expectCompanionMatchesTable(const char* type) {
  EXPECT_EQ(&C::table(), &R::table()) << type;
  EXPECT_EQ(constFields<C>(), schemaFields<R>()) << type;
}

}  // namespace

// Rows are read and written by position against the table definition, so a
// field out of column order would silently swap two columns, and a field of the
// wrong type would store a time as text or refuse a NULL the column allows.
TEST(RowTypes, FieldsFollowTheColumnTable) {
  expectRowMatchesTable<Client>("Client");
  expectRowMatchesTable<Session>("Session");
  expectRowMatchesTable<RecordingChunk>("RecordingChunk");
  expectRowMatchesTable<Bookmark>("Bookmark");
  expectRowMatchesTable<Segment>("Segment");
  expectRowMatchesTable<Summary>("Summary");
  expectRowMatchesTable<FieldDefinition>("FieldDefinition");
  expectRowMatchesTable<FormProfile>("FormProfile");
  expectRowMatchesTable<JournalEntry>("JournalEntry");
  expectRowMatchesTable<JournalValue>("JournalValue");

  expectCompanionMatchesTable<ClientsCompanion, Client>("ClientsCompanion");
  expectCompanionMatchesTable<RecordingChunksCompanion, RecordingChunk>("RecordingChunksCompanion");
  expectCompanionMatchesTable<BookmarksCompanion, Bookmark>("BookmarksCompanion");
  expectCompanionMatchesTable<SegmentsCompanion, Segment>("SegmentsCompanion");
  expectCompanionMatchesTable<SummariesCompanion, Summary>("SummariesCompanion");
  expectCompanionMatchesTable<JournalEntriesCompanion, JournalEntry>("JournalEntriesCompanion");
  expectCompanionMatchesTable<JournalValuesCompanion, JournalValue>("JournalValuesCompanion");
}

TEST(RowTypes, ValueEqualityHashTextAndJson) {
  Segment a{1, QStringLiteral("s1"), 0, QStringLiteral("A"), 0, 1500, QStringLiteral("안녕하세요")};
  Segment b = a;
  EXPECT_EQ(a, b);
  EXPECT_EQ(std::hash<Segment>()(a), std::hash<Segment>()(b));
  b.endMs = 1501;
  EXPECT_NE(a, b);
  std::unordered_set<Segment> set{a, b, a};
  EXPECT_EQ(set.size(), 2u);
  EXPECT_EQ(a.toString(), QStringLiteral("Segment(id: 1, sessionId: s1, idx: 0, speakerLabel: A, startMs: 0, "
                                         "endMs: 1500, content: 안녕하세요)"));

  Summary s;
  s.isConfirmed = true;
  s.updatedAt = QDateTime::fromSecsSinceEpoch(1700000000);
  const QJsonObject json = s.toJson();
  EXPECT_TRUE(json.value(QStringLiteral("isConfirmed")).isBool());
  EXPECT_EQ(json.value(QStringLiteral("updatedAt")).toInteger(), 1700000000000LL);

  ClientsCompanion c = ClientsCompanion::insert(QStringLiteral("c1"), QStringLiteral("Kim"),
                                                QDateTime::fromSecsSinceEpoch(0));
  c.memo = givenText(QStringLiteral("m"));
  const QString text = c.toString();
  EXPECT_TRUE(text.startsWith(QStringLiteral("ClientsCompanion(id: Value(c1), realName: Value(Kim)")));
  EXPECT_TRUE(text.contains(QStringLiteral("counselingType: Value.absent(), memo: Value(m)")));
}

TEST(RowTypes, SessionCopyWithChangesOnlyTheChunkFolder) {
  Session s{QStringLiteral("s"), std::nullopt, QStringLiteral("n"), QStringLiteral("completed"),
            QDateTime::fromSecsSinceEpoch(10), std::nullopt, 5, 16000, 1, QStringLiteral("/old")};
  Session moved = s.copyWith(QStringLiteral("/new"));
  EXPECT_EQ(moved.chunkDirPath, QStringLiteral("/new"));
  moved.chunkDirPath = s.chunkDirPath;
  EXPECT_EQ(moved, s);
}

// An update writes every given column and leaves absent ones alone, so a given
// NULL and an absent column are different partial rows.
TEST(RowTypes, PartialRowsTellAbsentFromGivenNull) {
  ClientsCompanion absent;
  ClientsCompanion givenNull;
  givenNull.memo = given(OptText());
  EXPECT_FALSE(absent.memo.present());
  EXPECT_TRUE(givenNull.memo.present());
  EXPECT_FALSE(givenNull.memo.value().has_value());
  EXPECT_NE(absent, givenNull);
  EXPECT_TRUE(givenNull.toString().contains(QStringLiteral("memo: Value(null)")));

  ClientsCompanion made = ClientsCompanion::insert(QStringLiteral("c1"), QStringLiteral("Kim"),
                                                   QDateTime::fromSecsSinceEpoch(0));
  QStringList givenColumns;
  made.forEachField([&](const char* n, const auto& v) {
    if (v.present()) givenColumns << QLatin1String(n);
  });
  EXPECT_EQ(givenColumns.join(u','), QStringLiteral("id,realName,createdAt"));
}
