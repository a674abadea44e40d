/*
 * Turns a genogram document into sink primitives in a fixed layering: couple lines first, then
 * child forks hung from a couple or a lone parent, then emotional curves, and last each person's
 * ring, symbol, markings and text, so the white symbol fills cover the line ends beneath them.
 * Relation ends are looked up through personById on each use, and a relation with either end
 * missing draws nothing. Curve geometry comes from emotionalCurves, which both paintGenogram and
 * genogramContentBounds call, so the bounds hold the same control points that are drawn. No state
 * survives between calls.
 */
#include "data/genogram/genogram_painter.h"

#include <QHash>
#include <QStringList>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace talvoren {

namespace {

constexpr QRgb kInk = 0xFF1B1815;
constexpr QRgb kWhite = 0xFFFFFFFF;
constexpr QRgb kGreen = 0xFF2F5137;  // pending ring, close relation
constexpr QRgb kRust = 0xFF9A4A2E;  // selected ring
constexpr QRgb kTeal = 0xFF1F6F6A;  // fused
constexpr QRgb kRed = 0xFF8C2F22;  // conflict, cutoff
constexpr QRgb kAlcohol = 0xFF8A5A12;
constexpr QRgb kDrugs = 0xFF5B3E8C;

// Half-size of the index person's inner outline, 4 pixels inside the 27 of the outer symbol.
constexpr double kInnerHalf = 23;
constexpr double kTextOffset = 4;
constexpr double kTextMaxWidth = 130;
constexpr double kTextPixelSize = 12;
constexpr double kTextLineHeight = 1.25;
// The fork bar sits 26 pixels above the highest child's top, but never less than 18 pixels below
// the anchor.
constexpr double kBarAboveChildren = 26;
constexpr double kBarBelowAnchor = 18;
constexpr double kSlashOffset = 6;
constexpr double kSlashHalf = 7;
constexpr double kRemarriageSpacing = 2;
// Each 12-pixel period of a cohabitation line is 7 pixels drawn and 5 left blank.
constexpr double kDashOn = 7;
constexpr double kDashPeriod = 12;
// Beyond this many dashes a cohabitation line is drawn solid: only a
// hand-edited text places persons that far apart, and a dash loop over a
// line of a billion pixels would hang the render.
constexpr double kMaxDashes = 50000;
// Bow of an emotional curve: 0.16 of the span, held between 40 and 200, plus 36 for each earlier
// relation of the same pair.
constexpr double kBowMin = 40;
constexpr double kBowMax = 200;
constexpr double kBowFactor = 0.16;
constexpr double kBowStep = 36;
constexpr double kSideMargin = 12;
// Persons within 97 pixels across a line weigh on its side choice, the closer the heavier.
constexpr double kSideReach = 97;
constexpr double kHatchStep = 4;
// Room below a symbol for two lines of text, and above it for the ring.
constexpr double kBoundsAbove = 35;
constexpr double kBoundsBelow = 67;

// The pen of every structural line: couples, slashes, forks and the deceased cross.
const GenoStroke kLinePen{kInk, 2};

// Direction, length and normal of the way from A to B. Every derived vector
// is zero when the ends coincide, so no division by zero reaches a point.
struct Span {
  // a and b are the ends, d their difference, u the unit direction, n the unit normal (d turned a
  // quarter), m the midpoint.
  QPointF a, b, d, u, n, m;
  double length = 0;

  Span(QPointF from, QPointF to) : a(from), b(to), d(to - from), m((from + to) / 2) {
    length = std::hypot(d.x(), d.y());
    // A length that overflows to infinity also leaves u and n zero, so nothing derived from it
    // turns NaN.
    if (length > 0 && std::isfinite(length)) {
      u = d / length;
      n = QPointF(-d.y() / length, d.x() / length);
    }
  }
};

QPointF pointOf(const GenoPerson& p) { return {p.x, p.y}; }

// Order-independent key, so A–B and B–A fall into one group.
QString pairKey(const QString& a, const QString& b) { return a < b ? a + '|' + b : b + '|' + a; }

GenoShape rectShape(double left, double top, double right, double bottom) {
  return {GenoShape::Kind::Polygon, {{left, top}, {right, top}, {right, bottom}, {left, bottom}}, {}};
}

// Square for male, circle for female, diamond with its corners h from the centre for unknown; all
// fit the same 2h box.
GenoShape shapeAt(const GenoPerson& p, double h) {
  const double x = p.x, y = p.y;
  switch (p.gender) {
    case Geno::Male: return rectShape(x - h, y - h, x + h, y + h);
    case Geno::Female: return {GenoShape::Kind::Ellipse, {}, QRectF(x - h, y - h, 2 * h, 2 * h)};
    case Geno::Unknown: break;
  }
  return {GenoShape::Kind::Polygon, {{x, y - h}, {x + h, y}, {x, y + h}, {x - h, y}}, {}};
}

// One slash sits 6 pixels before the midpoint; a second sits 6 after. Each runs from +7 across and
// -7 along to the opposite point, a 45° stroke.
void slashes(GenogramSink& sink, const Span& s, int count) {
  if (s.length == 0) return;
  for (int i = 0; i < count; ++i) {
    const double o = i == 0 ? -kSlashOffset : kSlashOffset;
    const QPointF c = s.m + o * s.u;
    sink.line(c + kSlashHalf * s.n - kSlashHalf * s.u, c - kSlashHalf * s.n + kSlashHalf * s.u, kLinePen);
  }
}

// Example: a length of 30 gives dashes 0–7, 12–19 and 24–30, the last cut at the end.
void dashedLine(GenogramSink& sink, const Span& s) {
  if (s.length == 0) return;
  // The solid fallback starts beyond 600000 pixels of length.
  if (s.length / kDashPeriod > kMaxDashes) {
    sink.line(s.a, s.b, kLinePen);
    return;
  }
  for (double t = 0; t < s.length; t += kDashPeriod)
    sink.line(s.a + t * s.u, s.a + std::min(t + kDashOn, s.length) * s.u, kLinePen);
}

// Non-couple types fall to the default and draw nothing here.
void drawCouple(GenogramSink& sink, RelType type, const Span& s) {
  switch (type) {
    case RelType::Marriage: sink.line(s.a, s.b, kLinePen); break;
    case RelType::Separation:
      sink.line(s.a, s.b, kLinePen);
      slashes(sink, s, 1);
      break;
    case RelType::Divorce:
      sink.line(s.a, s.b, kLinePen);
      slashes(sink, s, 2);
      break;
    case RelType::Remarriage: {
      const QPointF off = kRemarriageSpacing * s.n;
      sink.line(s.a + off, s.b + off, kLinePen);
      sink.line(s.a - off, s.b - off, kLinePen);
      break;
    }
    case RelType::Cohabit: dashedLine(sink, s); break;
    default: break;
  }
}

struct ChildGroup {
  QPointF anchor;
  std::vector<const GenoPerson*> children;  // in the order their relations were met
};

void drawChildForks(GenogramSink& sink, const GenogramData& data, const std::vector<const GenoRelation*>& couples) {
  QHash<QString, int> groupIndex;
  std::vector<ChildGroup> groups;
  for (const GenoRelation& r : data.relations) {
    if (r.type != RelType::Child) continue;
    const GenoPerson* a = data.personById(r.a);
    const GenoPerson* b = data.personById(r.b);
    if (!a || !b) continue;
    // The parent is the one higher on the canvas; on equal y, a is taken, so only positions
    // decide, not pick order.
    const GenoPerson* parent = b->y < a->y ? b : a;
    const GenoPerson* child = parent == a ? b : a;

    // Only the parent's first couple relation is tried: a child linked to one
    // parent of a couple still hangs from the couple's midpoint.
    const GenoPerson* partner = nullptr;
    // Couples are tried in relation list order; the first naming the parent wins.
    for (const GenoRelation* c : couples) {
      if (c->a == parent->id) {
        partner = data.personById(c->b);
        break;
      }
      if (c->b == parent->id) {
        partner = data.personById(c->a);
        break;
      }
    }
    QString key;
    QPointF anchor;
    if (partner) {
      // The "c:" and "p:" prefixes keep couple groups apart from lone-parent groups; pairKey
      // gathers children found from either partner, as long as each partner's first couple is the
      // other.
      key = QStringLiteral("c:") + pairKey(parent->id, partner->id);
      anchor = (pointOf(*parent) + pointOf(*partner)) / 2;
    } else {
      key = QStringLiteral("p:") + parent->id;
      // With no partner the fork hangs from the bottom of the parent's symbol.
      anchor = QPointF(parent->x, parent->y + kGenoSymbolHalf);
    }
    auto found = groupIndex.constFind(key);
    int index = 0;
    if (found == groupIndex.constEnd()) {
      index = static_cast<int>(groups.size());
      groupIndex.insert(key, index);
      groups.push_back({anchor, {}});
    } else {
      index = *found;
    }
    groups[static_cast<size_t>(index)].children.push_back(child);
  }

  for (const ChildGroup& g : groups) {
    std::vector<const GenoPerson*> kids = g.children;
    // Sorted by x so front and back are the outermost children; equal x keeps the order the
    // relations were met.
    std::stable_sort(kids.begin(), kids.end(), [](const GenoPerson* l, const GenoPerson* r) { return l->x < r->x; });
    auto topOf = [](const GenoPerson* p) { return QPointF(p->x, p->y - kGenoSymbolHalf); };
    // A single child gets one straight line from the anchor to its top, with no bar.
    if (kids.size() == 1) {
      sink.line(g.anchor, topOf(kids.front()), kLinePen);
      continue;
    }
    double highestTop = std::numeric_limits<double>::infinity();
    for (const GenoPerson* k : kids) highestTop = std::min(highestTop, k->y - kGenoSymbolHalf);
    // Example: anchor y 100 and child tops at 250 and 280 give max(224, 118) = 224; a child top at
    // 103 gives max(77, 118) = 118.
    const double barY = std::max(highestTop - kBarAboveChildren, g.anchor.y() + kBarBelowAnchor);
    sink.line(g.anchor, QPointF(g.anchor.x(), barY), kLinePen);
    // The bar also reaches the anchor's x, so the drop from an anchor outside the children's span
    // still meets it.
    sink.line(QPointF(std::min(kids.front()->x, g.anchor.x()), barY),
              QPointF(std::max(kids.back()->x, g.anchor.x()), barY), kLinePen);
    for (const GenoPerson* k : kids) sink.line(QPointF(k->x, barY), topOf(k), kLinePen);
  }
}

// +1 or -1: the side of the way from A to B with fewer persons standing
// close to it; persons near either end do not count.
double emptierSide(const GenogramData& data, const Span& s, const QString& idA, const QString& idB) {
  // A zero-length span has no sides; +1 is used.
  if (s.length == 0) return 1;
  double positive = 0, negative = 0;
  for (const GenoPerson& p : data.people) {
    if (p.id == idA || p.id == idB) continue;
    const QPointF v = pointOf(p) - s.a;
    const double along = QPointF::dotProduct(v, s.u);
    // Persons whose projection lies within 12 pixels of either end, or beyond it, are skipped.
    if (along < kSideMargin || along > s.length - kSideMargin) continue;
    const double across = QPointF::dotProduct(v, s.n);
    const double w = kSideReach - std::abs(across);
    // Example: a person 20 pixels off the line adds 77 to that side; one exactly on the line
    // counts for the positive side.
    if (w > 0) (across >= 0 ? positive : negative) += w;
  }
  // A tie bends the curve to the positive side.
  return positive > negative ? -1 : 1;
}

struct EmotionalCurve {
  const GenoRelation* relation;
  Span span;
  double bulge;
  // With the control twice the bulge out, the Bézier's point at t = 0.5 (¼a + ½p + ¼b) lies
  // exactly bulge pixels off the midpoint.
  QPointF control() const { return span.m + (2 * bulge) * span.n; }
};

// The emotional relations with both ends found, grouped by pair in the order
// of each pair's first relation; the j-th relation of a pair (a skipped one
// still counts) lies 36 pixels further out than the one before.
std::vector<EmotionalCurve> emotionalCurves(const GenogramData& data) {
  QHash<QString, int> groupIndex;
  std::vector<std::vector<const GenoRelation*>> groups;
  for (const GenoRelation& r : data.relations) {
    if (relCategory(r.type) != RelCat::Emotional) continue;
    const QString key = pairKey(r.a, r.b);
    auto found = groupIndex.constFind(key);
    if (found == groupIndex.constEnd()) {
      groupIndex.insert(key, static_cast<int>(groups.size()));
      groups.push_back({&r});
    } else {
      groups[static_cast<size_t>(*found)].push_back(&r);
    }
  }
  std::vector<EmotionalCurve> curves;
  for (const auto& group : groups) {
    // j counts a pair's relations whose ends are missing too, so the spacing of the others does
    // not change when a person is removed.
    for (size_t j = 0; j < group.size(); ++j) {
      const GenoRelation* r = group[j];
      const GenoPerson* a = data.personById(r->a);
      const GenoPerson* b = data.personById(r->b);
      if (!a || !b) continue;
      const Span span(pointOf(*a), pointOf(*b));
      const double side = emptierSide(data, span, r->a, r->b);
      // Example: a 500-pixel span gives 80, and the pair's second relation 116; a 100-pixel span
      // gives 16, raised to 40; 2000 gives 320, held to 200.
      const double base = std::max(kBowMin, std::clamp(kBowFactor * span.length, 0.0, kBowMax));
      curves.push_back({r, span, (base + kBowStep * static_cast<double>(j)) * side});
    }
  }
  return curves;
}

void drawEmotional(GenogramSink& sink, const EmotionalCurve& c) {
  const RelType type = c.relation->type;
  // Green for close, teal for fused, red for conflict and cutoff.
  const GenoStroke pen{type == RelType::Close ? kGreen : type == RelType::Fused ? kTeal : kRed, 2};
  const Span& s = c.span;
  const QPointF p = c.control();
  // Shifts the whole curve along the straight line's normal, giving parallel strands.
  auto arc = [&](double t) {
    const QPointF off = t * s.n;
    sink.quadCurve(s.a + off, p + off, s.b + off, pen);
  };
  // The curve's midpoint, where the conflict zigzag and the cutoff bars are placed.
  const QPointF q = 0.25 * s.a + 0.5 * p + 0.25 * s.b;
  switch (type) {
    case RelType::Close:
      arc(2.5);
      arc(-2.5);
      break;
    case RelType::Fused:
      arc(3.5);
      arc(0);
      arc(-3.5);
      break;
    case RelType::Conflict: {
      arc(0);
      if (s.length == 0) break;
      QList<QPointF> zig;
      // Five points from -12 to +12 along the line; even i (-2, 0, 2) lie 5 across on one side,
      // odd i on the other.
      for (int i = -2; i <= 2; ++i) zig.append(q + (6.0 * i) * s.u + (i % 2 == 0 ? 5.0 : -5.0) * s.n);
      sink.polyline(zig, pen);
      break;
    }
    case RelType::Cutoff:
      arc(0);
      if (s.length == 0) break;
      // Two bars 10 pixels apart, each 16 pixels long across the line.
      for (const double v : {-5.0, 5.0}) sink.line(q + v * s.u + 8 * s.n, q + v * s.u - 8 * s.n, pen);
      break;
    default: break;
  }
}

void fillHatch(GenogramSink& sink, double left, double top, double right, double bottom) {
  const GenoStroke pen{kDrugs, 1.6};
  sink.pushClip(rectShape(left, top, right, bottom));
  const double h = bottom - top;
  // Strokes rise h over h, at 45°; starting h left of the box lets the first strokes still cover
  // the bottom-left corner inside the clip.
  for (double s = left - h; s <= right; s += kHatchStep) sink.line(QPointF(s, bottom), QPointF(s + h, top), pen);
  sink.popClip();
}

void drawPerson(GenogramSink& sink, const GenoPerson& p, const std::optional<QString>& selectedId,
                const std::optional<QString>& pendingId) {
  // When one person is both pending and selected, the green pending ring wins.
  const bool pending = pendingId && p.id == *pendingId;
  if (pending || (selectedId && p.id == *selectedId)) {
    const double r = kGenoRingRadius;
    sink.strokeShape({GenoShape::Kind::Ellipse, {}, QRectF(p.x - r, p.y - r, 2 * r, 2 * r)},
                     {pending ? kGreen : kRust, 2});
  }
  const double h = kGenoSymbolHalf;
  const GenoShape symbol = shapeAt(p, h);
  // The white fill covers the lines drawn earlier under the symbol.
  sink.fillShape(symbol, kWhite);

  // Markings fill only the lower half, clipped to the symbol's outline; with both, alcohol takes
  // the lower left quarter and the hatch the lower right.
  if (p.alcohol || p.drugs) {
    sink.pushClip(symbol);
    if (p.alcohol && p.drugs) {
      sink.fillShape(rectShape(p.x - h, p.y, p.x, p.y + h), kAlcohol);
      fillHatch(sink, p.x, p.y, p.x + h, p.y + h);
    } else if (p.alcohol) {
      sink.fillShape(rectShape(p.x - h, p.y, p.x + h, p.y + h), kAlcohol);
    } else {
      fillHatch(sink, p.x - h, p.y, p.x + h, p.y + h);
    }
    sink.popClip();
  }

  sink.strokeShape(symbol, {kInk, p.index ? 3.0 : 2.0});
  if (p.index) sink.strokeShape(shapeAt(p, kInnerHalf), {kInk, 1.5});
  // The cross runs between the corners of the symbol's box, past the edge of a circle or diamond.
  if (p.deceased) {
    sink.line(QPointF(p.x - h, p.y - h), QPointF(p.x + h, p.y + h), kLinePen);
    sink.line(QPointF(p.x + h, p.y - h), QPointF(p.x - h, p.y + h), kLinePen);
  }

  QStringList lines;
  if (!p.label.isEmpty()) lines << p.label;
  if (!p.birth.isEmpty()) lines << p.birth;
  if (lines.isEmpty()) return;
  // The text's top sits 4 pixels below the symbol's bottom edge.
  sink.text({lines.join('\n'), QPointF(p.x, p.y + h + kTextOffset), kTextMaxWidth, kTextPixelSize, kTextLineHeight,
             kInk});
}

std::vector<const GenoRelation*> coupleRelations(const GenogramData& data) {
  std::vector<const GenoRelation*> couples;
  for (const GenoRelation& r : data.relations)
    if (relCategory(r.type) == RelCat::Couple) couples.push_back(&r);
  return couples;
}

}  // namespace

void paintGenogram(const GenogramData& data, GenogramSink& sink, const std::optional<QString>& selectedId,
                   const std::optional<QString>& pendingId) {
  // Gathered once and used both for couple lines and for finding fork anchors.
  const std::vector<const GenoRelation*> couples = coupleRelations(data);
  for (const GenoRelation* r : couples) {
    const GenoPerson* a = data.personById(r->a);
    const GenoPerson* b = data.personById(r->b);
    if (a && b) drawCouple(sink, r->type, Span(pointOf(*a), pointOf(*b)));
  }
  drawChildForks(sink, data, couples);
  for (const EmotionalCurve& c : emotionalCurves(data)) drawEmotional(sink, c);
  for (const GenoPerson& p : data.people) drawPerson(sink, p, selectedId, pendingId);
}

QRectF genogramContentBounds(const GenogramData& data) {
  // No person, no bounds: the null rectangle.
  if (data.people.isEmpty()) return {};
  double left = std::numeric_limits<double>::infinity(), top = left;
  double right = -left, bottom = -left;
  // A NaN position makes its edge NaN for good, so the caller sees bounds
  // that are not finite instead of a NaN silently passed over by min/max.
  auto lower = [](double& edge, double v) {
    if (v < edge || std::isnan(v)) edge = v;
  };
  auto higher = [](double& edge, double v) {
    if (v > edge || std::isnan(v)) edge = v;
  };
  auto take = [&](double x0, double y0, double x1, double y1) {
    if (!std::isnan(left)) lower(left, x0);
    if (!std::isnan(top)) lower(top, y0);
    if (!std::isnan(right)) higher(right, x1);
    if (!std::isnan(bottom)) higher(bottom, y1);
  };
  for (const GenoPerson& p : data.people)
    take(p.x - kGenoSymbolHalf, p.y - kBoundsAbove, p.x + kGenoSymbolHalf, p.y + kBoundsBelow);
  for (const EmotionalCurve& c : emotionalCurves(data)) {
    const QPointF cp = c.control();
    // Only control points are needed: a quadratic curve stays inside the triangle of its ends and
    // control, and the ends are person centres already taken.
    take(cp.x(), cp.y(), cp.x(), cp.y());
  }
  return QRectF(QPointF(left, top), QPointF(right, bottom));
}

}  // namespace talvoren
