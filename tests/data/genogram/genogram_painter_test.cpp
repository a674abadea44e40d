/*
 * Checks paintGenogram by drawing into a recording sink and reading the recorded ops back. Each op
 * has a kind, points, a stroke, a fill, a shape and a clip depth. Tests pick out one relation's
 * marks by op kind or stroke colour and compare coordinates worked out from fixed sizes: a symbol
 * of half-size 27, couple slashes, child-fork bars, and bulges of emotional relations scaled to
 * the line's length. Drawing runs in layers: couple lines, then child forks, then emotional
 * curves, then person symbols, so tests rely on the position of ops in the list. Degenerate input
 * must stay finite and keep clips balanced: coinciding ends, missing persons, huge distances.
 */
#include "data/genogram/genogram_painter.h"

#include <gtest/gtest.h>

#include <QPolygonF>

#include <cmath>

#include "support/recording_genogram_sink.h"

namespace talvoren {
namespace {

using test::GenoOp;
using test::RecordingGenogramSink;
using Kind = GenoOp::Kind;

// Stroke and fill colours as ARGB values; linesOf and the stroke checks use them to tell one kind
// of mark from another.
constexpr QRgb kInk = 0xFF1B1815;
constexpr QRgb kGreen = 0xFF2F5137;
constexpr QRgb kRust = 0xFF9A4A2E;
constexpr QRgb kTeal = 0xFF1F6F6A;
constexpr QRgb kRed = 0xFF8C2F22;
constexpr QRgb kAlcohol = 0xFF8A5A12;
constexpr QRgb kDrugs = 0xFF5B3E8C;

// A person with only id, gender and position set.
GenoPerson person(const QString& id, double x, double y, Geno g = Geno::Unknown) {
  GenoPerson p;
  p.id = id;
  p.gender = g;
  p.x = x;
  p.y = y;
  return p;
}

// The 1e-9 tolerance absorbs floating rounding in the painter's arithmetic while still pinning
// exact coordinates.
bool near(QPointF a, QPointF b) { return std::abs(a.x() - b.x()) < 1e-9 && std::abs(a.y() - b.y()) < 1e-9; }

::testing::AssertionResult sameLine(const GenoOp& op, QPointF from, QPointF to) {
  if (op.kind == Kind::Line && op.points.size() == 2 && near(op.points[0], from) && near(op.points[1], to))
    return ::testing::AssertionSuccess();
  auto text = [](QPointF p) { return "(" + std::to_string(p.x()) + "," + std::to_string(p.y()) + ")"; };
  std::string got;
  for (const QPointF& p : op.points) got += text(p);
  return ::testing::AssertionFailure() << "expected " << text(from) << text(to) << ", got " << got;
}

// Every paint call also checks that clip pushes and pops pair up and that no coordinate is NaN or
// infinite.
RecordingGenogramSink paint(const GenogramData& d, std::optional<QString> selected = std::nullopt,
                            std::optional<QString> pending = std::nullopt) {
  RecordingGenogramSink sink;
  paintGenogram(d, sink, selected, pending);
  EXPECT_TRUE(sink.clipsBalanced());
  EXPECT_FALSE(sink.anyNonFinite());
  return sink;
}

// Two persons, at (100,100) and (300,100) unless given, joined by one relation of the given type
// from a to b.
GenogramData pair(RelType type, QPointF a = {100, 100}, QPointF b = {300, 100}) {
  GenogramData d;
  d.people = {person("a", a.x(), a.y()), person("b", b.x(), b.y())};
  d.relations = {{"a", "b", type}};
  return d;
}

TEST(GenogramCouples, SlashesSitTowardsEndAOrEitherSideOfTheMiddle) {
  const RecordingGenogramSink sep = paint(pair(RelType::Separation));
  const auto sepLines = sep.linesOf(kInk);
  // Two ink lines: the couple line, then a single slash.
  ASSERT_EQ(sepLines.size(), 2u);
  EXPECT_TRUE(sameLine(sepLines[0], {100, 100}, {300, 100}));
  // The slash is centred at 194, six short of the middle towards end a, and reaches seven each way
  // along and across the line: (187,107) to (201,93).
  EXPECT_TRUE(sameLine(sepLines[1], {187, 107}, {201, 93}));
  EXPECT_EQ(sepLines[1].stroke, (GenoStroke{kInk, 2}));

  // Picked the other way round, the single slash moves to the other side.
  const auto reversed = paint(pair(RelType::Separation, {300, 100}, {100, 100})).linesOf(kInk);
  ASSERT_EQ(reversed.size(), 2u);
  // With a at 300, the slash centre moves to 206 and its ends follow the reversed direction.
  EXPECT_TRUE(sameLine(reversed[1], {213, 93}, {199, 107}));

  const auto div = paint(pair(RelType::Divorce)).linesOf(kInk);
  ASSERT_EQ(div.size(), 3u);
  // Divorce adds a second slash centred at 206, so the two sit six either side of the middle.
  EXPECT_TRUE(sameLine(div[1], {187, 107}, {201, 93}));
  EXPECT_TRUE(sameLine(div[2], {199, 107}, {213, 93}));
}

TEST(GenogramCouples, MarriageRemarriageAndCohabitation) {
  const auto marriage = paint(pair(RelType::Marriage)).linesOf(kInk);
  ASSERT_EQ(marriage.size(), 1u);
  EXPECT_TRUE(sameLine(marriage[0], {100, 100}, {300, 100}));

  const auto remarriage = paint(pair(RelType::Remarriage)).linesOf(kInk);
  ASSERT_EQ(remarriage.size(), 2u);
  // Remarriage draws two parallel lines, two either side of the couple line, in place of one line.
  EXPECT_TRUE(sameLine(remarriage[0], {100, 102}, {300, 102}));
  EXPECT_TRUE(sameLine(remarriage[1], {100, 98}, {300, 98}));

  // 30 long: dashes at 0, 12 and 24, the last cut at B.
  const auto dashes = paint(pair(RelType::Cohabit, {0, 0}, {0, 30})).linesOf(kInk);
  ASSERT_EQ(dashes.size(), 3u);
  // Each dash is seven long; the third would end at 31 and is cut at 30.
  EXPECT_TRUE(sameLine(dashes[0], {0, 0}, {0, 7}));
  EXPECT_TRUE(sameLine(dashes[1], {0, 12}, {0, 19}));
  EXPECT_TRUE(sameLine(dashes[2], {0, 24}, {0, 30}));
}

TEST(GenogramCouples, RelationsToMissingPersonsAreSkipped) {
  GenogramData d = pair(RelType::Marriage);
  // Three of these name a missing person and are dropped whole, including the conflict's curve;
  // only the divorce line and its two slashes remain.
  d.relations = {{"a", "ghost", RelType::Marriage}, {"ghost", "b", RelType::Child},
                 {"a", "ghost", RelType::Conflict}, {"a", "b", RelType::Divorce}};
  const RecordingGenogramSink sink = paint(d);
  EXPECT_EQ(sink.linesOf(kInk).size(), 3u);  // the divorce only
  EXPECT_TRUE(sink.ofKind(Kind::Quad).empty());
}

struct ForkCase {
  const char* name;
  GenogramData data;
  std::vector<std::pair<QPointF, QPointF>> lines;  // the fork's lines, in order
};

GenogramData doc(QList<GenoPerson> people, QList<GenoRelation> relations) {
  GenogramData d;
  d.people = std::move(people);
  d.relations = std::move(relations);
  return d;
}

TEST(GenogramChildForks, AnchorsBarsAndDropLines) {
  // Worked from the half-size 27, a parent's bottom is at y+27 and a child's top at y−27. The bar
  // sits 26 above the highest child's top, but never less than 18 below the anchor. In the first
  // case, child tops of 253 and 273 give 253−26 = 227, lower than 127+18 = 145; in the second,
  // 133−26 = 107 is raised to 145. The bar spans the children and stretches to the anchor when
  // they all stand on one side.
  const ForkCase cases[] = {
      {"single parent, two children share a bar held below the highest child's top",
       doc({person("p", 200, 100), person("k1", 260, 280), person("k2", 150, 300)},
           {{"p", "k1", RelType::Child}, {"p", "k2", RelType::Child}}),
       {{{200, 127}, {200, 227}}, {{150, 227}, {260, 227}}, {{150, 227}, {150, 273}}, {{260, 227}, {260, 253}}}},
      {"single parent, children close below: the bar is held 18 below the anchor",
       doc({person("p", 200, 100), person("k1", 100, 160), person("k2", 300, 160)},
           {{"p", "k1", RelType::Child}, {"p", "k2", RelType::Child}}),
       {{{200, 127}, {200, 145}}, {{100, 145}, {300, 145}}, {{100, 145}, {100, 133}}, {{300, 145}, {300, 133}}}},
      {"a couple's children hang from its midpoint, each linked to one parent only",
       doc({person("f", 100, 100), person("m", 300, 100), person("k1", 150, 300), person("k2", 250, 300)},
           {{"f", "m", RelType::Marriage}, {"f", "k1", RelType::Child}, {"m", "k2", RelType::Child}}),
       {{{200, 100}, {200, 247}}, {{150, 247}, {250, 247}}, {{150, 247}, {150, 273}}, {{250, 247}, {250, 273}}}},
      {"the bar reaches the anchor when all children stand to one side",
       doc({person("f", 100, 100), person("m", 300, 100), person("k1", 400, 300), person("k2", 500, 300)},
           {{"f", "m", RelType::Divorce}, {"k1", "f", RelType::Child}, {"k2", "m", RelType::Child}}),
       {{{200, 100}, {200, 247}}, {{200, 247}, {500, 247}}, {{400, 247}, {400, 273}}, {{500, 247}, {500, 273}}}},
      {"children above the couple's midpoint: the bar stays below the anchor and the drops run up",
       doc({person("p", 100, 100), person("q", 300, 500), person("k1", 150, 200), person("k2", 250, 200)},
           {{"p", "q", RelType::Marriage}, {"p", "k1", RelType::Child}, {"k2", "p", RelType::Child}}),
       {{{200, 300}, {200, 318}}, {{150, 318}, {250, 318}}, {{150, 318}, {150, 173}}, {{250, 318}, {250, 173}}}},
      {"one child: a single line from the anchor to the child's top",
       doc({person("f", 100, 100), person("m", 300, 100), person("k", 180, 300)},
           {{"m", "f", RelType::Cohabit}, {"k", "m", RelType::Child}}),
       {{{200, 100}, {180, 273}}}},
      {"both ends level: end a is the parent",
       doc({person("a", 0, 100), person("b", 200, 100)}, {{"a", "b", RelType::Child}}),
       {{{0, 127}, {200, 73}}}},
      {"only the parent's first couple relation is tried; its missing end means no partner",
       doc({person("p", 200, 100), person("q", 400, 100), person("k", 200, 300)},
           {{"p", "ghost", RelType::Marriage}, {"p", "q", RelType::Marriage}, {"p", "k", RelType::Child}}),
       {{{200, 127}, {200, 273}}}},
  };
  // A couple's anchor is the partners' midpoint, even when each child is linked to one parent
  // only; a single parent's anchor is its bottom. The parent in a Child relation is the end
  // standing higher, or end a when both are level.
  for (const ForkCase& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingGenogramSink sink;
    paintGenogram(c.data, sink);
    // Couple lines come first; the fork's lines are the last ink lines.
    const auto ink = sink.linesOf(kInk);
    ASSERT_GE(ink.size(), c.lines.size());
    // The fork's lines are the last ink lines, so the comparison starts that many from the end.
    const size_t first = ink.size() - c.lines.size();
    for (size_t i = 0; i < c.lines.size(); ++i)
      EXPECT_TRUE(sameLine(ink[first + i], c.lines[i].first, c.lines[i].second)) << "line " << i;
  }
}

TEST(GenogramChildForks, EachParentTakesItsOwnFirstCoupleRelation) {
  // p's children hang from p's first couple; r's child from r's only couple.
  const GenogramData d = doc({person("p", 200, 100), person("q", 0, 100), person("r", 400, 100),
                              person("k1", 100, 300), person("k2", 300, 300)},
                             {{"p", "q", RelType::Divorce}, {"p", "r", RelType::Marriage},
                              {"p", "k1", RelType::Child}, {"r", "k2", RelType::Child}});
  const auto ink = paint(d).linesOf(kInk);
  // divorce (line + 2 slashes), marriage, then fork of {p,q}: one child; fork of {p,r}: one child.
  ASSERT_EQ(ink.size(), 6u);
  // p's first couple relation is the divorce with q, so k1 hangs from their midpoint (100,100);
  // r's couple with p gives (300,100) for k2.
  EXPECT_TRUE(sameLine(ink[4], {100, 100}, {100, 273}));
  EXPECT_TRUE(sameLine(ink[5], {300, 100}, {300, 273}));
}

TEST(GenogramEmotional, ConflictCurveZigzagAndSideTest) {
  GenogramData d = pair(RelType::Conflict);
  RecordingGenogramSink sink = paint(d);
  // A conflict is one red quadratic of width 2 whose control point lies 80 below the middle: the
  // bulge base is 40 for this 200-long line, and the control point sits at twice the base.
  const auto quads = sink.ofKind(Kind::Quad);
  ASSERT_EQ(quads.size(), 1u);
  EXPECT_TRUE(near(quads[0].points[0], {100, 100}));
  EXPECT_TRUE(near(quads[0].points[1], {200, 180}));
  EXPECT_TRUE(near(quads[0].points[2], {300, 100}));
  EXPECT_EQ(quads[0].stroke, (GenoStroke{kRed, 2}));
  const auto zig = sink.ofKind(Kind::Polyline);
  ASSERT_EQ(zig.size(), 1u);
  // Five points zigzag across the curve's midpoint (200,140), where a quadratic with control point
  // at y 180 passes at half its parameter: ±5 across the line and 6 apart along it.
  const QList<QPointF> expected = {{188, 145}, {194, 135}, {200, 145}, {206, 135}, {212, 145}};
  ASSERT_EQ(zig[0].points.size(), expected.size());
  for (qsizetype i = 0; i < expected.size(); ++i) EXPECT_TRUE(near(zig[0].points[i], expected[i])) << i;

  // A third person standing next to the middle, below the line, sends the
  // curve above it.
  d.people.append(person("c", 200, 150));
  // The person below the line weighs against that side, so the curve bends 80 above instead:
  // (200,20).
  const auto flipped = paint(d).ofKind(Kind::Quad);
  ASSERT_EQ(flipped.size(), 1u);
  EXPECT_TRUE(near(flipped[0].points[1], {200, 20}));

  // Within 12 along the line from either end a person does not count.
  d.people.back() = person("c", 111, 150);
  // At x 111, c is 11 from end a along the line, inside the 12 that are skipped; at 113 it is 13
  // away and counts. The same holds at 289 and 287 near end b.
  EXPECT_TRUE(near(paint(d).ofKind(Kind::Quad)[0].points[1], {200, 180}));
  d.people.back() = person("c", 113, 150);
  EXPECT_TRUE(near(paint(d).ofKind(Kind::Quad)[0].points[1], {200, 20}));
  d.people.back() = person("c", 289, 150);
  EXPECT_TRUE(near(paint(d).ofKind(Kind::Quad)[0].points[1], {200, 180}));
  d.people.back() = person("c", 287, 150);
  EXPECT_TRUE(near(paint(d).ofKind(Kind::Quad)[0].points[1], {200, 20}));
  // Farther than 97 across it does not count either.
  d.people.back() = person("c", 200, 197);
  // At y 197, c is 97 across the line and no longer counts.
  EXPECT_TRUE(near(paint(d).ofKind(Kind::Quad)[0].points[1], {200, 180}));
  // Equal weights on both sides keep the default side.
  d.people.back() = person("c", 200, 150);
  // e stands as far above the line as c stands below it, so the weights cancel and the curve keeps
  // its default side, below.
  d.people.append(person("e", 200, 50));
  EXPECT_TRUE(near(paint(d).ofKind(Kind::Quad)[0].points[1], {200, 180}));
}

TEST(GenogramEmotional, RepeatedRelationsOfAPairStepOutwards) {
  GenogramData d = pair(RelType::Close);
  d.relations = {{"a", "b", RelType::Conflict}, {"a", "b", RelType::Cutoff}, {"a", "b", RelType::Conflict}};
  auto quads = paint(d).ofKind(Kind::Quad);
  ASSERT_EQ(quads.size(), 3u);
  // Repeated relations of one pair step the bulge out by 36 whatever their type: bases 40, 76 and
  // 112 give control offsets 80, 152 and 224.
  EXPECT_TRUE(near(quads[0].points[1], {200, 180}));
  EXPECT_TRUE(near(quads[1].points[1], {200, 252}));
  EXPECT_TRUE(near(quads[2].points[1], {200, 324}));

  // Made in opposite directions, with nobody near, they bend to opposite sides.
  d.relations = {{"a", "b", RelType::Conflict}, {"b", "a", RelType::Conflict}};
  quads = paint(d).ofKind(Kind::Quad);
  ASSERT_EQ(quads.size(), 2u);
  EXPECT_TRUE(near(quads[0].points[1], {200, 180}));
  // Going from b to a flips the perpendicular, so the second curve's offset of 152 lands above the
  // line: 100−152.
  EXPECT_TRUE(near(quads[1].points[1], {200, 100 - 152}));

  // Other pairs do not share the count: a relation between a and c starts at base.
  d.people.append(person("c", 100, 400));
  d.relations = {{"a", "b", RelType::Close}, {"a", "c", RelType::Close}, {"b", "a", RelType::Fused}};
  const auto all = paint(d).ofKind(Kind::Quad);
  // Groups are drawn in the order of their first relation: pair a|b (close, fused), then a|c.
  ASSERT_EQ(all.size(), 2u + 3u + 2u);
  EXPECT_EQ(all[2].stroke.color, kTeal);
  EXPECT_EQ(all[5].stroke.color, kGreen);
  // a|c: from (100,100) to (100,400), n = (-1, 0), base 48, nobody near.
  EXPECT_TRUE(near(all[5].points[1], {100 - 96 - 2.5, 250}));
}

TEST(GenogramEmotional, BulgeBaseIsHeldBetween40And200) {
  struct Case {
    double length, controlOffset;
  };
  // The base is 0.16 of the length, held between 40 and 200, and the control point sits at twice
  // the base: 100 gives 16, raised to 40, so 80; 250 gives 40, so 80; 500 gives 80, so 160; 1250
  // gives 200, so 400; 3000 is capped at 200, so 400.
  for (const Case c : {Case{100, 80}, Case{250, 80}, Case{500, 160}, Case{1250, 400}, Case{3000, 400}}) {
    const auto quads = paint(pair(RelType::Conflict, {0, 0}, {c.length, 0})).ofKind(Kind::Quad);
    ASSERT_EQ(quads.size(), 1u);
    EXPECT_TRUE(near(quads[0].points[1], {c.length / 2, c.controlOffset})) << c.length;
  }
}

TEST(GenogramEmotional, StrokesMarksAndColoursByType) {
  auto sinkOf = [](RelType t) { return paint(pair(t)); };
  const auto close = sinkOf(RelType::Close).ofKind(Kind::Quad);
  ASSERT_EQ(close.size(), 2u);
  // Close draws two parallel curves 2.5 either side; the first lies on the +y side, so its control
  // point is at 182.5.
  EXPECT_TRUE(near(close[0].points[0], {100, 102.5}));
  EXPECT_TRUE(near(close[0].points[1], {200, 182.5}));
  EXPECT_TRUE(near(close[1].points[2], {300, 97.5}));
  EXPECT_EQ(close[0].stroke, (GenoStroke{kGreen, 2}));

  const auto fused = sinkOf(RelType::Fused).ofKind(Kind::Quad);
  ASSERT_EQ(fused.size(), 3u);
  // Fused draws three curves at offsets 3.5, 0 and −3.5; the middle one is unshifted.
  EXPECT_TRUE(near(fused[0].points[0], {100, 103.5}));
  EXPECT_TRUE(near(fused[1].points[0], {100, 100}));
  EXPECT_TRUE(near(fused[2].points[0], {100, 96.5}));
  EXPECT_EQ(fused[1].stroke.color, kTeal);

  const RecordingGenogramSink cutoff = sinkOf(RelType::Cutoff);
  ASSERT_EQ(cutoff.ofKind(Kind::Quad).size(), 1u);
  const auto bars = cutoff.linesOf(kRed);
  ASSERT_EQ(bars.size(), 2u);
  // Cutoff marks the curve's midpoint (200,140) with two red bars, five either side along the line
  // and eight either side across it, and draws no zigzag.
  EXPECT_TRUE(sameLine(bars[0], {195, 148}, {195, 132}));
  EXPECT_TRUE(sameLine(bars[1], {205, 148}, {205, 132}));
  EXPECT_TRUE(cutoff.ofKind(Kind::Polyline).empty());
}

TEST(GenogramEmotional, CoincidingEndsDrawNoMarksAndNoNaN) {
  // With both ends at one point the line has no direction; each type must leave out its marks and
  // still stay finite.
  for (const RelType t : kRelTypes) {
    SCOPED_TRACE(relTypeName(t).toStdString());
    const RecordingGenogramSink sink = paint(pair(t, {50, 50}, {50, 50}));  // checks finiteness
    EXPECT_TRUE(sink.ofKind(Kind::Polyline).empty());
    for (const GenoOp& op : sink.ofKind(Kind::Line)) {
      // A child line runs from the parent's bottom to the child's top, 54 apart, so it does not
      // collapse to a point.
      if (t != RelType::Child) {
        EXPECT_TRUE(near(op.points[0], op.points[1]));
      }
    }
    for (const GenoOp& op : sink.ofKind(Kind::Quad))
      for (const QPointF& p : op.points) EXPECT_TRUE(near(p, {50, 50}));
  }
  // The bounds of a collapsed relation are still a valid rectangle.
  EXPECT_TRUE(genogramContentBounds(pair(RelType::Fused, {50, 50}, {50, 50})).isValid());
}

TEST(GenogramPersons, SymbolsInDrawingOrder) {
  GenoPerson p = person("p", 100, 100, Geno::Male);
  GenogramData d = doc({p}, {});
  const RecordingGenogramSink sink = paint(d);
  // A lone person takes two ops, a white fill and then the ink outline, both of the same shape.
  ASSERT_EQ(sink.ops.size(), 2u);
  EXPECT_EQ(sink.ops[0].kind, Kind::FillShape);
  EXPECT_EQ(sink.ops[0].fill, 0xFFFFFFFFu);
  // Male is a square of half-size 27 around the centre, female a circle in the same box, and
  // unknown a diamond with its corners 27 out.
  const QList<QPointF> square = {{73, 73}, {127, 73}, {127, 127}, {73, 127}};
  EXPECT_EQ(sink.ops[0].shape, (GenoShape{GenoShape::Kind::Polygon, square, {}}));
  EXPECT_EQ(sink.ops[1].kind, Kind::StrokeShape);
  EXPECT_EQ(sink.ops[1].stroke, (GenoStroke{kInk, 2}));

  d.people[0].gender = Geno::Female;
  EXPECT_EQ(paint(d).ops[0].shape, (GenoShape{GenoShape::Kind::Ellipse, {}, QRectF(73, 73, 54, 54)}));
  d.people[0].gender = Geno::Unknown;
  const QList<QPointF> diamond = {{100, 73}, {127, 100}, {100, 127}, {73, 100}};
  EXPECT_EQ(paint(d).ops[0].shape, (GenoShape{GenoShape::Kind::Polygon, diamond, {}}));
}

TEST(GenogramPersons, IndexDeceasedRingsAndText) {
  GenoPerson p = person("p", 100, 100, Geno::Female);
  p.index = true;
  p.deceased = true;
  p.label = "Kim";
  p.birth = "1950";
  GenogramData d = doc({p, person("q", 300, 100)}, {});
  // p is selected and q is pending, so each gets a ring; all of p's layers are recorded before
  // q's.
  const RecordingGenogramSink sink = paint(d, QString("p"), QString("q"));
  std::vector<Kind> kinds;
  for (const GenoOp& op : sink.ops) kinds.push_back(op.kind);
  // For p: the selection ring, the fill, the outline at width 3, an inner ring 46 wide, the two
  // diagonals, then the text. For q: its ring, fill and outline.
  const std::vector<Kind> expected = {Kind::StrokeShape, Kind::FillShape, Kind::StrokeShape, Kind::StrokeShape,
                                      Kind::Line,        Kind::Line,      Kind::Text,        Kind::StrokeShape,
                                      Kind::FillShape,   Kind::StrokeShape};
  EXPECT_EQ(kinds, expected);
  // The ring box is 68 wide, seven beyond the 54-wide symbol on each side; selection draws it in
  // rust.
  EXPECT_EQ(sink.ops[0].shape.box, QRectF(66, 66, 68, 68));
  EXPECT_EQ(sink.ops[0].stroke, (GenoStroke{kRust, 2}));
  EXPECT_EQ(sink.ops[2].stroke, (GenoStroke{kInk, 3}));
  EXPECT_EQ(sink.ops[3].shape.box, QRectF(77, 77, 46, 46));
  EXPECT_EQ(sink.ops[3].stroke, (GenoStroke{kInk, 1.5}));
  // The diagonals run corner to corner of the symbol box, from 73 to 127.
  EXPECT_TRUE(sameLine(sink.ops[4], {73, 73}, {127, 127}));
  EXPECT_TRUE(sameLine(sink.ops[5], {127, 73}, {73, 127}));
  // Label and birth are joined with a newline and anchored four below the symbol's bottom, at y
  // 131.
  EXPECT_EQ(sink.ops[6].text, (GenoTextBox{"Kim\n1950", {100, 131}, 130, 12, 1.25, kInk}));
  EXPECT_EQ(sink.ops[7].stroke, (GenoStroke{kGreen, 2}));  // q is pending

  // Pending wins over selected when both name the same person.
  auto ringsOf = [](const RecordingGenogramSink& s) {
    std::vector<QRgb> colours;
    for (const GenoOp& op : s.ofKind(Kind::StrokeShape))
      if (op.shape.box.width() == 68) colours.push_back(op.stroke.color);
    return colours;
  };
  EXPECT_EQ(ringsOf(paint(d, QString("q"), QString("q"))), std::vector<QRgb>{kGreen});
  EXPECT_EQ(ringsOf(paint(d, QString("q"), std::nullopt)), std::vector<QRgb>{kRust});
  // A selected id that names nobody draws no ring, while pending p still gets a green one.
  EXPECT_EQ(ringsOf(paint(d, QString("nobody"), QString("p"))), std::vector<QRgb>{kGreen});
  EXPECT_TRUE(ringsOf(paint(d)).empty());

  // With no label only the birth is shown, with no leading newline; with neither, no text op is
  // made.
  d.people[0].label.clear();
  EXPECT_EQ(paint(d).ofKind(Kind::Text)[0].text.text, QStringLiteral("1950"));
  d.people[0].birth.clear();
  EXPECT_TRUE(paint(d).ofKind(Kind::Text).empty());
}

TEST(GenogramPersons, MarkersStayInsideTheSymbolsLowerHalf) {
  struct Case {
    bool alcohol, drugs;
    std::vector<QRectF> solid;  // brown fills
    std::vector<QRectF> hatched;  // hatch clips
  };
  // Alcohol alone fills the lower half solid, drugs alone hatch it, and with both the half is
  // split at the centre line, alcohol left and drugs right.
  const Case cases[] = {
      {true, false, {QRectF(QPointF(73, 100), QPointF(127, 127))}, {}},
      {false, true, {}, {QRectF(QPointF(73, 100), QPointF(127, 127))}},
      {true, true, {QRectF(QPointF(73, 100), QPointF(100, 127))}, {QRectF(QPointF(100, 100), QPointF(127, 127))}},
  };
  for (const Case& c : cases) {
    GenoPerson p = person("p", 100, 100, Geno::Female);
    p.alcohol = c.alcohol;
    p.drugs = c.drugs;
    const RecordingGenogramSink sink = paint(doc({p}, {}));
    const auto clips = sink.ofKind(Kind::PushClip);
    // One clip to the circle, plus one more inside it for each hatched area.
    ASSERT_EQ(clips.size(), 1 + c.hatched.size());
    EXPECT_EQ(clips[0].shape.kind, GenoShape::Kind::Ellipse);  // the circle itself
    std::vector<QRectF> solid;
    for (const GenoOp& op : sink.ofKind(Kind::FillShape))
      if (op.fill == kAlcohol) {
        // Solid fills sit inside the circle clip only.
        EXPECT_EQ(op.clipDepth, 1);
        solid.push_back(QPolygonF(op.shape.points).boundingRect());
      }
    EXPECT_EQ(solid, c.solid);
    for (size_t i = 0; i < c.hatched.size(); ++i) {
      const QRectF r = QPolygonF(clips[1 + i].shape.points).boundingRect();
      EXPECT_EQ(r, c.hatched[i]);
      const auto hatch = sink.linesOf(kDrugs);
      // Lines every 4 from left - h while <= right, rising at 45 degrees.
      ASSERT_EQ(hatch.size(), static_cast<size_t>(std::floor((r.width() + r.height()) / 4) + 1));
      // The first hatch line starts one height left of the rectangle at its bottom and rises to
      // the top-left corner, so the diagonals cover the whole rectangle.
      EXPECT_TRUE(sameLine(hatch[0], {r.left() - r.height(), r.bottom()}, {r.left(), r.top()}));
      for (const GenoOp& h : hatch) {
        // Hatch lines lie inside both the circle clip and the hatch clip.
        EXPECT_EQ(h.clipDepth, 2);
        EXPECT_EQ(h.stroke.width, 1.6);
      }
    }
    // The outline is drawn after the markers, outside every clip.
    EXPECT_EQ(sink.ops.back().kind, Kind::StrokeShape);
    EXPECT_EQ(sink.ops.back().clipDepth, 0);
  }
}

TEST(GenogramPaint, LayersCouplesForksEmotionsThenPersons) {
  const GenogramData d =
      doc({person("f", 100, 100, Geno::Male), person("m", 300, 100, Geno::Female), person("k", 200, 300)},
          {{"f", "k", RelType::Child}, {"f", "m", RelType::Close}, {"f", "m", RelType::Marriage}});
  const RecordingGenogramSink sink = paint(d);
  ASSERT_GE(sink.ops.size(), 4u);
  EXPECT_TRUE(sameLine(sink.ops[0], {100, 100}, {300, 100}));  // marriage, though listed last
  EXPECT_TRUE(sameLine(sink.ops[1], {200, 100}, {200, 273}));  // the fork
  EXPECT_EQ(sink.ops[2].kind, Kind::Quad);
  EXPECT_EQ(sink.ops[3].kind, Kind::Quad);
  EXPECT_EQ(sink.ops[4].kind, Kind::FillShape);  // first person
}

TEST(GenogramBounds, SymbolsTextRoomAndControlPoints) {
  EXPECT_EQ(genogramContentBounds(GenogramData{}), QRectF());
  // A lone person at (120,90): x spans 27 either side; y runs from 35 above the centre to 67 below
  // it, which leaves room for text under the symbol.
  EXPECT_EQ(genogramContentBounds(doc({person("p", 120, 90)}, {})), QRectF(QPointF(93, 55), QPointF(147, 157)));
  // A conflict bulging below: its control point at y 180 lies below the text room (167).
  EXPECT_EQ(genogramContentBounds(pair(RelType::Conflict)), QRectF(QPointF(73, 65), QPointF(327, 180)));
  // Relations to missing persons add nothing.
  GenogramData d = doc({person("p", 120, 90)}, {{"p", "ghost", RelType::Close}});
  EXPECT_EQ(genogramContentBounds(d), QRectF(QPointF(93, 55), QPointF(147, 157)));
  // A position that is not finite shows in the bounds.
  d.people.append(person("n", std::nan(""), 0));
  const QRectF bad = genogramContentBounds(d);
  EXPECT_FALSE(std::isfinite(bad.left()) && std::isfinite(bad.right()));
}

TEST(GenogramPaint, HugeDistancesStayFiniteAndBounded) {
  // Positions up to 1e300 apart check that dashes, bulges and forks neither overflow nor multiply
  // without limit.
  GenogramData d = doc({person("a", 0, 0), person("b", 1e9, 1e9), person("c", -1e300, 1e300)},
                       {{"a", "b", RelType::Cohabit}, {"a", "b", RelType::Conflict}, {"b", "c", RelType::Divorce},
                        {"a", "c", RelType::Child}, {"a", "b", RelType::Fused}});
  const RecordingGenogramSink sink = paint(d);
  EXPECT_LT(sink.ops.size(), 200u);  // a long cohabitation line is drawn solid, not as millions of dashes
}

}  // namespace
}  // namespace talvoren
