#include "db/rows.h"

#include <gtest/gtest.h>

#include <unordered_set>

using namespace talvoren;

namespace {
template <class R>
QStringList fieldNames() {
  QStringList out;
  R r;
  r.forEachField([&](const char* n, const auto&) { out << QString::fromLatin1(n); });
  return out;
}
template <class R>
QStringList schemaFields() {
  QStringList out;
  for (const ColumnDef& c : R::table().columns) out << c.field;
  return out;
}
}  // namespace

// Rows are read and written by position against the table definition, so a
// field out of column order would silently swap two columns.
TEST(RowTypes, FieldsFollowTheColumnOrder) {
  EXPECT_EQ(fieldNames<Client>(), schemaFields<Client>());
  EXPECT_EQ(fieldNames<Session>(), schemaFields<Session>());
  EXPECT_EQ(fieldNames<RecordingChunk>(), schemaFields<RecordingChunk>());
  EXPECT_EQ(fieldNames<Bookmark>(), schemaFields<Bookmark>());
  EXPECT_EQ(fieldNames<Segment>(), schemaFields<Segment>());
  EXPECT_EQ(fieldNames<Summary>(), schemaFields<Summary>());
  EXPECT_EQ(fieldNames<FieldDefinition>(), schemaFields<FieldDefinition>());
  EXPECT_EQ(fieldNames<FormProfile>(), schemaFields<FormProfile>());
  EXPECT_EQ(fieldNames<JournalEntry>(), schemaFields<JournalEntry>());
  EXPECT_EQ(fieldNames<JournalValue>(), schemaFields<JournalValue>());
  EXPECT_EQ(fieldNames<ClientsCompanion>(), schemaFields<Client>());
  EXPECT_EQ(fieldNames<JournalValuesCompanion>(), schemaFields<JournalValue>());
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
