/*
 * Tests the pure editing helpers for genogram documents. They cover the placement slots, new ids,
 * position limits, canvas size, which relations a new one replaces, the connect-mode tap states,
 * saving and deleting a person, relation list texts and export file names. Small builders make
 * documents, and relations are flattened into "a>b:type" strings so each case compares one list.
 * LanguageGuard saves and restores the process-wide language flag around the test that switches
 * it.
 */
#include "screens/genogram/genogram_edits.h"

#include <gtest/gtest.h>

#include <QStringList>

#include "texts/app_strings.h"

using namespace talvoren;

namespace {

// Only id, position, gender and label are set; every other field keeps its default, which the
// tests rely on when they expect flags to be false and texts empty.
GenoPerson person(const QString& id, double x, double y, Geno gender = Geno::Unknown, const QString& label = {}) {
  GenoPerson p;
  p.id = id;
  p.x = x;
  p.y = y;
  p.gender = gender;
  p.label = label;
  return p;
}

// Two persons A and B, so relation cases have both ends in the document; relations naming C
// elsewhere still stay as they are.
GenogramData pairAB() {
  GenogramData d;
  d.people = {person("A", 100, 100), person("B", 300, 100)};
  return d;
}

// "a>b:type" for each relation, in list order.
QStringList relations(const GenogramData& d) {
  QStringList out;
  // One QStringList comparison then checks the pairs, the direction, the types and the order at
  // once.
  for (const GenoRelation& r : d.relations) out << r.a + u'>' + r.b + u':' + relTypeName(r.type);
  return out;
}

// S::ko() is process-wide, so it is saved before each test and restored after, keeping later tests
// in the language they expect.
class LanguageGuard : public ::testing::Test {
 protected:
  void SetUp() override { saved_ = S::ko(); }
  void TearDown() override { S::setKo(saved_); }

 private:
  bool saved_ = false;
};

}  // namespace

// Slots run in rows of six, 160 apart both ways: n = 13 is column 13 % 6 = 1 and row 13 / 6 = 2,
// so x = 120 + 160 = 280 and y = 90 + 2 × 160 = 410.
TEST(GenogramSlots, FillRowsOfSixFrom120By90) {
  const struct {
    int n;
    QPointF at;
  } cases[] = {{0, {120, 90}}, {1, {280, 90}}, {5, {920, 90}}, {6, {120, 250}}, {7, {280, 250}}, {13, {280, 410}}};
  for (const auto& c : cases) EXPECT_EQ(genogramSlot(c.n), c.at) << c.n;
}

TEST(GenogramSlots, APersonTakesItsIdFromTheClockAndCountsUpPastATakenOne) {
  GenogramData d;
  d.people = {person("g1000", 0, 0)};
  // Slot index 7 puts the person at (280, 250), as in the slot table; clock value 1000 would give
  // g1000, which is taken, so the id counts up to g1001.
  const QString id = appendGenogramPerson(d, Geno::Female, 7, 1000);
  EXPECT_EQ(id, QStringLiteral("g1001"));
  const GenoPerson& added = d.people.last();
  EXPECT_EQ(added.gender, Geno::Female);
  EXPECT_EQ(QPointF(added.x, added.y), QPointF(280, 250));
  EXPECT_TRUE(added.label.isEmpty() && added.birth.isEmpty() && added.note.isEmpty());
  EXPECT_FALSE(added.deceased || added.index || added.alcohol || added.drugs);
}

TEST(GenogramPositions, AreHeldBetween31And6000) {
  const struct {
    double in, out;
  } cases[] = {{-50, 31}, {0, 31}, {30.9, 31}, {31, 31}, {200.5, 200.5}, {6000, 6000}, {6000.1, 6000}, {1e9, 6000}};
  for (const auto& c : cases) EXPECT_EQ(clampGenogramPosition(c.in), c.out) << c.in;
}

// The size is the largest position plus 280 across and 240 down, never below the visible size:
// persons at (900, 90) and (120, 700) give 1180 by 940, and 900.2 rounds up to 1181.
TEST(GenogramCanvasSize, GrowsPastTheLargestPositionWithinWhatAWidgetCanTake) {
  const struct {
    QList<QPointF> at;
    QSize visible;
    QSize expected;
  } cases[] = {
      {{}, {800, 600}, {800, 600}},
      {{{120, 90}}, {800, 600}, {800, 600}},
      {{{900, 90}, {120, 700}}, {800, 600}, {1180, 940}},
      {{{900.2, 90}}, {800, 600}, {1181, 600}},
      // Negative positions count from 0.
      {{{-500, -500}}, {10, 10}, {280, 240}},
      {{{1e9, 1e300}}, {800, 600}, {kGenoCanvasMaxSide, kGenoCanvasMaxSide}},
  };
  for (const auto& c : cases) {
    GenogramData d;
    // Every person shares the id p, since only positions matter to the size.
    for (const QPointF& p : c.at) d.people.append(person("p", p.x(), p.y()));
    EXPECT_EQ(genogramCanvasSize(d, c.visible), c.expected);
  }
}

// The five couple types form one kind per unordered pair, and so does parent–child; each emotional
// type is a kind of its own. A new relation drops any of its kind for the pair in either order and
// is appended with its own direction, so the other relations keep their order.
TEST(GenogramRelations, ANewRelationReplacesOnlyItsOwnKindOfTheSamePair) {
  using T = RelType;
  const struct {
    const char* name;
    QList<GenoRelation> before;
    GenoRelation added;
    QStringList after;
  } cases[] = {
      {"marriage for B then A replaces a divorce", {{"A", "B", T::Divorce}}, {"B", "A", T::Marriage},
       {"B>A:marriage"}},
      {"every couple type counts as one", {{"A", "B", T::Cohabit}, {"B", "A", T::Separation}},
       {"A", "B", T::Remarriage}, {"A>B:remarriage"}},
      {"conflict twice keeps one", {{"A", "B", T::Conflict}}, {"A", "B", T::Conflict}, {"A>B:conflict"}},
      {"close beside a conflict keeps both", {{"A", "B", T::Conflict}}, {"A", "B", T::Close},
       {"A>B:conflict", "A>B:close"}},
      {"child B to A replaces A to B", {{"A", "B", T::Child}}, {"B", "A", T::Child}, {"B>A:child"}},
      {"a couple relation leaves the child and emotional ones",
       {{"A", "B", T::Child}, {"A", "B", T::Marriage}, {"B", "A", T::Fused}},
       {"A", "B", T::Divorce},
       {"A>B:child", "B>A:fused", "A>B:divorce"}},
      {"an emotional type leaves the couple relation", {{"A", "B", T::Marriage}}, {"B", "A", T::Cutoff},
       {"A>B:marriage", "B>A:cutoff"}},
      {"other pairs are untouched", {{"A", "C", T::Marriage}, {"C", "B", T::Conflict}}, {"A", "B", T::Divorce},
       {"A>C:marriage", "C>B:conflict", "A>B:divorce"}},
  };
  for (const auto& c : cases) {
    GenogramData d = pairAB();
    d.relations = c.before;
    addGenogramRelation(d, c.added.a, c.added.b, c.added.type);
    EXPECT_EQ(relations(d), c.after) << c.name;
  }
}

// A tap with the mode off edits, and the first tap with it on picks. The same person again unpicks
// but keeps the mode on. Another person turns the mode off and hands the pending id to the picker,
// unless that id has left the document, when no picker is asked for.
TEST(GenogramConnectMode, TapsMoveThroughTheStates) {
  using A = GenoTapAction;
  GenogramData d = pairAB();
  const struct {
    const char* name;
    GenoConnectState before;
    QString tapped;
    A action;
    std::optional<QString> first;
    GenoConnectState after;
  } cases[] = {
      {"off: edit", {false, std::nullopt}, "A", A::editPerson, std::nullopt, {false, std::nullopt}},
      {"on, none pending: pick", {true, std::nullopt}, "A", A::pickFirst, std::nullopt, {true, QString("A")}},
      {"the pending one again: unpick, stay on", {true, QString("A")}, "A", A::unpick, std::nullopt,
       {true, std::nullopt}},
      {"another: off, picker for both", {true, QString("A")}, "B", A::pickRelation, QString("A"),
       {false, std::nullopt}},
      {"a pending id gone meanwhile: off, no picker", {true, QString("gone")}, "B", A::pickRelation, std::nullopt,
       {false, std::nullopt}},
  };
  for (const auto& c : cases) {
    GenoConnectState state = c.before;
    // The state is changed in place; the outcome carries a first id only for a pickRelation whose
    // pending person still exists.
    const GenoTapOutcome outcome = tapGenogramPerson(state, d, c.tapped);
    EXPECT_EQ(outcome.action, c.action) << c.name;
    EXPECT_EQ(outcome.first, c.first) << c.name;
    EXPECT_EQ(state, c.after) << c.name;
  }
}

// Saving with index set clears it on every other person, even when two already held it; texts are
// trimmed at both ends, while inner line breaks stay.
TEST(GenogramPersonEdit, SavingTheIndexPersonClearsEveryOtherAndTrimsTheTexts) {
  GenogramData d;
  d.people = {person("A", 0, 0), person("B", 0, 0), person("C", 0, 0)};
  d.people[0].index = true;
  d.people[2].index = true;  // a hand-edited text may hold two
  GenoPersonEdit edit = GenoPersonEdit::of(d.people[1]);
  edit.index = true;
  edit.gender = Geno::Female;
  edit.label = QStringLiteral("  Mother \n");
  edit.birth = QStringLiteral("\t1962 ");
  edit.note = QStringLiteral(" line one\nline two  ");
  edit.alcohol = true;
  // True because the id is found.
  ASSERT_TRUE(saveGenogramPerson(d, "B", edit));
  EXPECT_FALSE(d.people[0].index);
  EXPECT_TRUE(d.people[1].index);
  EXPECT_FALSE(d.people[2].index);
  EXPECT_EQ(d.people[1].label, QStringLiteral("Mother"));
  EXPECT_EQ(d.people[1].birth, QStringLiteral("1962"));
  EXPECT_EQ(d.people[1].note, QStringLiteral("line one\nline two"));
  EXPECT_EQ(d.people[1].gender, Geno::Female);
  EXPECT_TRUE(d.people[1].alcohol);
  EXPECT_FALSE(d.people[1].drugs || d.people[1].deceased);

  // Without the flag, the others keep theirs.
  d.people[0].index = true;
  // An edit taken from C carries index false, so saving it touches only C's own flag.
  GenoPersonEdit plain = GenoPersonEdit::of(d.people[2]);
  ASSERT_TRUE(saveGenogramPerson(d, "C", plain));
  EXPECT_TRUE(d.people[0].index);
  // An unknown id changes nothing and reports false.
  EXPECT_FALSE(saveGenogramPerson(d, "nobody", plain));
}

TEST(GenogramPersonEdit, DeletingAPersonTakesItsRelationsWithIt) {
  GenogramData d;
  d.people = {person("A", 0, 0), person("B", 0, 0), person("C", 0, 0)};
  d.relations = {{"A", "B", RelType::Marriage}, {"C", "A", RelType::Child}, {"B", "C", RelType::Close},
                 {"X", "Y", RelType::Conflict}};
  // Every relation naming A at either end goes; X>Y names no person in the document, yet it stays
  // because it does not name A.
  ASSERT_TRUE(deleteGenogramPerson(d, "A"));
  ASSERT_EQ(d.people.size(), 2);
  EXPECT_EQ(d.people[0].id, QStringLiteral("B"));
  EXPECT_EQ(relations(d), (QStringList{"B>C:close", "X>Y:conflict"}));
  // No A is left, so a second delete reports false.
  EXPECT_FALSE(deleteGenogramPerson(d, "A"));
}

// Each end is named by its label, kept verbatim with its markup, or else by its gender in the
// current language; an id not in the document shows as ?.
TEST_F(LanguageGuard, TheRelationListNamesEndsByLabelGenderOrQuestionMark) {
  GenogramData d;
  d.people = {person("m", 0, 0, Geno::Male), person("f", 0, 0, Geno::Female), person("u", 0, 0, Geno::Unknown),
              person("k", 0, 0, Geno::Male, QStringLiteral("<b>Kim</b>"))};
  const struct {
    bool ko;
    QString a, b;
    RelType type;
    QString text;
  } cases[] = {
      {false, "m", "f", RelType::Marriage, u"Male  —  Marriage  —  Female"_qs},
      {false, "u", "gone", RelType::Child, u"Unknown  —  Parent–child  —  ?"_qs},
      {false, "k", "f", RelType::Conflict, u"<b>Kim</b>  —  Conflict  —  Female"_qs},
      {true, "m", "u", RelType::Divorce, u"남자  —  이혼  —  미상"_qs},
      {true, "gone", "f", RelType::Close, u"?  —  친밀  —  여자"_qs},
  };
  for (const auto& c : cases) {
    // The guard restores whatever language this loop leaves set.
    S::setKo(c.ko);
    EXPECT_EQ(genogramRelationText(d, {c.a, c.b, c.type}), c.text);
  }
}

TEST(GenogramFileName, ReplacesTheCharactersFileNamesCannotHold) {
  const struct {
    QString client;
    bool ko;
    QString name;
  } cases[] = {
      {u"Kim/Lee: A?"_qs, false, u"genogram_Kim_Lee_ A_"_qs},
      {u"a\\b*c\"d<e>f|g"_qs, false, u"genogram_a_b_c_d_e_f_g"_qs},
      {u"김민지"_qs, true, u"가계도_김민지"_qs},
      {u"K.*"_qs, true, u"가계도_K._"_qs},
      {QString(), false, u"genogram_"_qs},
  };
  for (const auto& c : cases) EXPECT_EQ(genogramFileName(c.client, c.ko), c.name) << c.client.toStdString();
}
