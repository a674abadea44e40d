/*
 * Builds fixed genogram documents from loop indices alone, so every run and figure gets the same
 * people, positions and relations. Every relation end comes from idOf, which pads the index so the
 * ids stay the same length.
 */
#include "support/genogram_documents.h"

#include <algorithm>

namespace talvoren::bench {

namespace {

// idOf(7) gives "g1718000000000007".
QString idOf(int i) { return QStringLiteral("g1718000000%1").arg(i, 6, 10, QLatin1Char('0')); }

}  // namespace

GenogramData sixtyPersonGenogram() {
  GenogramData d;
  for (int i = 0; i < 60; ++i) {
    GenoPerson p;
    p.id = idOf(i);
    p.gender = i % 5 == 4 ? Geno::Unknown : (i % 2 ? Geno::Female : Geno::Male);
    p.label = i % 3 ? QStringLiteral("김민지 %1").arg(i) : QStringLiteral("Person %1 with a longer role").arg(i);
    // Each row of ten adds 15 years and each column adds one; i 23 gives 1930 + 30 + 3 = 1963.
    p.birth = QString::number(1930 + (i / 10) * 15 + i % 10);
    p.deceased = i % 11 == 0;
    p.index = i == 45;
    p.alcohol = i % 7 == 0;
    p.drugs = i % 13 == 0;
    p.x = 120 + (i % 10) * 150;
    p.y = 90 + (i / 10) * 170;
    d.people.append(p);
  }
  const RelType couples[] = {RelType::Marriage, RelType::Divorce, RelType::Separation, RelType::Remarriage,
                             RelType::Cohabit};
  // Pairs columns 2c and 2c + 1 within each row, cycling the type by (row + c) % 5.
  for (int row = 0; row < 4; ++row)
    for (int c = 0; c < 5; ++c)
      d.relations.append({idOf(row * 10 + 2 * c), idOf(row * 10 + 2 * c + 1), couples[(row + c) % 5]});
  for (int k = 0; k < 40; ++k) {
    const int child = 10 + k;  // rows 1 to 4
    // For even k the parent sits directly above; for odd k it sits above and one to the left. k 3
    // gives child 13 and parent 2.
    const int parent = child - 10 - (k % 2);
    d.relations.append({idOf(std::max(parent, 0)), idOf(child), RelType::Child});
  }
  const RelType emotions[] = {RelType::Close, RelType::Conflict, RelType::Cutoff, RelType::Fused};
  for (int e = 0; e < 40; ++e) {
    const int a = (e * 7) % 60;
    // Every third tie jumps 11 places and wraps at 60; the others join a right neighbour, or a
    // left one in column 9. e 3 links 21 and 32.
    const int b = e % 3 == 0 ? (a + 11) % 60 : (a % 10 == 9 ? a - 1 : a + 1);
    d.relations.append({idOf(a), idOf(b), emotions[e % 4]});
  }
  return d;
}

GenogramData cappedGenogram() {
  GenogramData d;
  // Two people and no relations.
  for (const double at : {0.0, 1e9}) {
    GenoPerson p;
    p.id = at == 0 ? QStringLiteral("g1") : QStringLiteral("g2");
    p.gender = Geno::Female;
    p.label = QStringLiteral("far");
    p.x = at;
    p.y = at;
    d.people.append(p);
  }
  return d;
}

}  // namespace talvoren::bench
