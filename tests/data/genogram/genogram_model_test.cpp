/*
 * Checks how GenogramData turns into stored JSON text and back, and the helpers around it. encode
 * writes a fixed key order and fixed number spellings, so outputs are compared byte for byte.
 * decode fills in defaults for absent or null members. It falls back on unknown enum names, and
 * any damaged member yields the empty document. Randomised round trips and random bit patterns
 * test that decode(encode(d)) equals d and that each double is read back exactly. Further tests
 * cover the relation-type tables in both languages, lookup by id, and person-id generation from a
 * clock value.
 */
#include "data/genogram/genogram_model.h"

#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>

#include "core/json_writer.h"
#include "texts/app_strings.h"

namespace talvoren {
namespace {

// A person with only id, gender and position set; every other field keeps its default, which is
// also what decode fills in for absent members.
GenoPerson person(const QString& id, double x, double y, Geno g = Geno::Unknown) {
  GenoPerson p;
  p.id = id;
  p.gender = g;
  p.x = x;
  p.y = y;
  return p;
}

TEST(GenogramEncode, WritesTheStoredFormByteForByte) {
  GenogramData d;
  d.people.append(person("g1718000000000000", 120, 90, Geno::Female));
  // Keys come in a fixed order and whole numbers keep a trailing .0, so the text can be compared
  // byte for byte.
  EXPECT_EQ(d.encode(),
            QStringLiteral(R"({"people":[{"id":"g1718000000000000","g":"female","label":"","birth":"",)"
                           R"("deceased":false,"index":false,"alcohol":false,"drugs":false,"note":"","x":120.0,)"
                           R"("y":90.0}],"relations":[]})"));
}

TEST(GenogramEncode, EmptyDocumentAndRelationsInOrder) {
  EXPECT_EQ(GenogramData{}.encode(), QStringLiteral(R"({"people":[],"relations":[]})"));
  GenogramData d;
  // Relations are written in list order, not sorted by their ends or type.
  d.relations = {{"p", "q", RelType::Divorce}, {"q", "r", RelType::Child}, {"zz", "p", RelType::Fused}};
  EXPECT_EQ(d.encode(), QStringLiteral(R"({"people":[],"relations":[{"a":"p","b":"q","t":"divorce"},)"
                                       R"({"a":"q","b":"r","t":"child"},{"a":"zz","b":"p","t":"fused"}]})"));
}

TEST(GenogramEncode, TextIsEscapedAndNonAsciiWrittenAsIs) {
  GenogramData d;
  GenoPerson p = person("g1", 1.5, -2.25, Geno::Male);
  p.label = QStringLiteral("김 \"Kim\" \\ 😀");
  p.note = QStringLiteral("a\nb\tc\x01");
  p.deceased = p.index = p.alcohol = p.drugs = true;
  d.people.append(p);
  const QByteArray utf8 = d.encode().toUtf8();
  EXPECT_TRUE(utf8.contains(QStringLiteral(R"("label":"김 \"Kim\" \\ 😀")").toUtf8())) << utf8.constData();
  EXPECT_TRUE(utf8.contains(R"("note":"a\nb\tc\u0001")")) << utf8.constData();
  EXPECT_TRUE(utf8.contains(R"("deceased":true,"index":true,"alcohol":true,"drugs":true)"));
  EXPECT_TRUE(utf8.contains(R"("x":1.5,"y":-2.25)"));
}

TEST(GenogramDecode, FillsDefaultsForAbsentAndNullMembers) {
  // Only id and position are given; every other member takes its default.
  const GenogramData d = GenogramData::decode(QStringLiteral(R"({"people":[{"id":"p","x":10,"y":20}]})"));
  ASSERT_EQ(d.people.size(), 1);
  EXPECT_EQ(d.people[0], person("p", 10, 20, Geno::Unknown));
  EXPECT_TRUE(d.relations.isEmpty());
  EXPECT_EQ(d.encode(), QStringLiteral(R"({"people":[{"id":"p","g":"unknown","label":"","birth":"","deceased":false,)"
                                       R"("index":false,"alcohol":false,"drugs":false,"note":"","x":10.0,"y":20.0}],)"
                                       R"("relations":[]})"));

  // Null counts as absent for each optional member, and unknown members such as extra and more are
  // ignored.
  const GenogramData nulls = GenogramData::decode(QStringLiteral(
      R"({"people":[{"id":"p","g":null,"label":null,"birth":null,"note":null,"deceased":null,"index":null,)"
      R"("alcohol":null,"drugs":null,"x":1,"y":2,"extra":[1,2]}],"relations":null,"more":{}})"));
  ASSERT_EQ(nulls.people.size(), 1);
  EXPECT_EQ(nulls.people[0], person("p", 1, 2));
}

TEST(GenogramDecode, EnumerationNamesMatchExactly) {
  struct Case {
    const char* json;
    Geno gender;
  };
  // Names must match exactly; a different case, a leading space or a non-string value gives
  // Unknown, and the person is still kept.
  const Case genders[] = {{R"("male")", Geno::Male},     {R"("female")", Geno::Female}, {R"("unknown")", Geno::Unknown},
                          {R"("Male")", Geno::Unknown},  {R"(" male")", Geno::Unknown}, {R"(1)", Geno::Unknown},
                          {R"(true)", Geno::Unknown}};
  for (const Case& c : genders) {
    const QString text = QStringLiteral(R"({"people":[{"id":"p","g":%1,"x":0,"y":0}]})").arg(c.json);
    const GenogramData d = GenogramData::decode(text);
    ASSERT_EQ(d.people.size(), 1) << c.json;
    EXPECT_EQ(d.people[0].gender, c.gender) << c.json;
  }
  struct RelCase {
    const char* member;
    RelType type;
  };
  // An unknown, absent, wrongly cased or non-string type falls back to Marriage.
  const RelCase types[] = {{R"(,"t":"cutoff")", RelType::Cutoff}, {R"(,"t":"friend")", RelType::Marriage},
                           {"", RelType::Marriage},                {R"(,"t":"Child")", RelType::Marriage},
                           {R"(,"t":5)", RelType::Marriage},        {R"(,"t":"remarriage")", RelType::Remarriage}};
  for (const RelCase& c : types) {
    const QString text = QStringLiteral(R"({"relations":[{"a":"p","b":"q"%1}]})").arg(c.member);
    const GenogramData d = GenogramData::decode(text);
    ASSERT_EQ(d.relations.size(), 1) << c.member;
    EXPECT_EQ(d.relations[0].type, c.type) << c.member;
  }
}

// Every one of these must give the empty document, also when the damage sits
// next to valid persons and relations.
TEST(GenogramDecode, DamagedTextGivesTheEmptyDocument) {
  // A valid person and a valid relation are placed before each damaged member.
  const QString good = QStringLiteral(R"({"id":"ok","x":1,"y":2})");
  const QString goodRel = QStringLiteral(R"({"a":"ok","b":"ok","t":"close"})");
  // A wrong type on any member, a missing id or coordinate, a null coordinate, a number like 1e400
  // that overflows, a non-object entry, a list that is not an array, or trailing text: any one of
  // these discards the whole document, not just the bad entry. This is unlike an odd gender value,
  // which only falls back.
  const QString cases[] = {
      "{}",
      "[]",
      "null",
      "x",
      "\"text\"",
      "42",
      R"({"people":[{"id":"p","x":10,"y":)",
      R"({"people":[)" + good + R"(,{"id":"p","y":20}]})",
      R"({"people":[)" + good + R"(,{"id":"p","x":"10","y":20}]})",
      R"({"people":[)" + good + R"(,{"id":"p","x":10,"y":20,"deceased":"true"}]})",
      R"({"people":[)" + good + R"(,{"id":"p","x":10,"y":20,"index":1}]})",
      R"({"people":[)" + good + R"(,{"id":"p","x":10,"y":20,"label":5}]})",
      R"({"people":[)" + good + R"(,{"id":5,"x":10,"y":20}]})",
      R"({"people":[)" + good + R"(,{"x":10,"y":20}]})",
      R"({"people":[)" + good + R"(,{"id":"p","x":null,"y":20}]})",
      R"({"people":[)" + good + R"(,{"id":"p","x":1e400,"y":20}]})",
      R"({"people":[)" + good + R"(,7]})",
      R"({"people":{"id":"p"}})",
      R"({"people":"none"})",
      R"({"people":[)" + good + R"(],"relations":[)" + goodRel + R"(,{"a":5,"b":"ok"}]})",
      R"({"people":[)" + good + R"(],"relations":[)" + goodRel + R"(,{"b":"ok"}]})",
      R"({"people":[)" + good + R"(],"relations":[)" + goodRel + R"(,{"a":"ok","b":null}]})",
      R"({"people":[)" + good + R"(],"relations":[)" + goodRel + R"(,"x"]})",
      R"({"people":[)" + good + R"(],"relations":{}})",
      R"({"people":[)" + good + R"(]} trailing)",
  };
  // Compared against a default-constructed document, the same value that the empty inputs below
  // return.
  for (const QString& text : cases) EXPECT_EQ(GenogramData::decode(text), GenogramData{}) << text.toStdString();

  // The same document without the damage is not empty, so the table tests
  // the damaged member and not the surrounding text.
  EXPECT_EQ(GenogramData::decode(R"({"people":[)" + good + R"(],"relations":[)" + goodRel + "]}").people.size(), 1);
}

TEST(GenogramDecode, NoTextOrBlankTextGivesTheEmptyDocument) {
  // No text, a null string and whitespace only all decode to the empty document.
  EXPECT_EQ(GenogramData::decode(std::nullopt), GenogramData{});
  EXPECT_EQ(GenogramData::decode(QString()), GenogramData{});
  EXPECT_EQ(GenogramData::decode(QStringLiteral("   \n\t")), GenogramData{});
}

TEST(GenogramDecode, KeepsRelationsToMissingPersonsAndWritesThemAgain) {
  const QString text = QStringLiteral(
      R"({"people":[{"id":"p","g":"male","label":"","birth":"","deceased":false,"index":false,"alcohol":false,)"
      R"("drugs":false,"note":"","x":1.0,"y":2.0}],"relations":[{"a":"p","b":"ghost","t":"conflict"}]})");
  // The relation to ghost is kept, and encode writes the input back unchanged.
  const GenogramData d = GenogramData::decode(text);
  ASSERT_EQ(d.relations.size(), 1);
  EXPECT_EQ(d.relations[0], (GenoRelation{"p", "ghost", RelType::Conflict}));
  EXPECT_EQ(d.encode(), text);
}

TEST(GenogramDecode, AbsurdFiniteCoordinatesSurviveUnchanged) {
  // Large magnitudes, the smallest subnormal, a value with an exact binary fraction, and values at
  // the points where the writer changes form.
  for (const double v : {1e9, -1e9, 1e300, -1e300, 5e-324, 123456789.125, 1e21, 1e-7}) {
    GenogramData d;
    d.people.append(person("p", v, -v));
    const QString text = d.encode();
    const GenogramData back = GenogramData::decode(text);
    ASSERT_EQ(back.people.size(), 1) << text.toStdString();
    EXPECT_EQ(back.people[0].x, v) << text.toStdString();
    EXPECT_EQ(back.people[0].y, -v) << text.toStdString();
    EXPECT_EQ(back.encode(), text);
  }
  GenogramData d;
  d.people.append(person("p", 1e9, -1e9));
  // Below 1e21 the number is written out in full with .0, not as 1e+09.
  EXPECT_TRUE(d.encode().contains(R"("x":1000000000.0,"y":-1000000000.0)")) << d.encode().toStdString();
}

TEST(GenogramDecode, FirstPersonWinsALookupByDuplicateId) {
  GenogramData d;
  // personById returns the first of two equal ids in list order, and nullptr for an id no one has.
  d.people = {person("dup", 1, 1), person("dup", 2, 2), person("other", 3, 3)};
  ASSERT_NE(d.personById("dup"), nullptr);
  EXPECT_EQ(d.personById("dup")->x, 1);
  EXPECT_EQ(d.personById("missing"), nullptr);
}

// Strings of 0 to 6 pieces chosen to stress escaping: quotes, backslash, control characters, DEL,
// U+2028, an emoji outside the basic plane, markup and JSON punctuation.
QString randomText(std::mt19937_64& rng) {
  static const QString pieces[] = {"김",  "가계도", "😀", "\"", "\\", "\n", "\t", QString(QChar(0x01)), "a", " ",
                                   "é",  "/",      "\u2028", "\u2013", "<b>", "}", "[", ":", "\r", "\x7f"};
  std::uniform_int_distribution<int> len(0, 6), pick(0, std::size(pieces) - 1);
  QString s;
  for (int i = len(rng); i > 0; --i) s += pieces[pick(rng)];
  return s;
}

TEST(GenogramRoundTrip, DecodeOfEncodeEqualsTheDocument) {
  // A fixed seed makes every run draw the same documents, so a failure can be reproduced.
  std::mt19937_64 rng(20240611);
  std::uniform_real_distribution<double> coord(-5000, 5000);
  // gender draws 0..2 and type 0..9 as indexes into kGenos and kRelTypes; the relation-type test
  // below checks that kRelTypes has ten entries.
  std::uniform_int_distribution<int> count(0, 12), flag(0, 1), gender(0, 2), type(0, 9);
  for (int round = 0; round < 200; ++round) {
    GenogramData d;
    const int persons = count(rng);
    for (int i = 0; i < persons; ++i) {
      GenoPerson p;
      // Every third id is random text, so empty, escaped and duplicate ids are covered too.
      p.id = i % 3 == 0 ? randomText(rng) : QStringLiteral("g%1").arg(1718000000000000LL + i);
      p.gender = kGenos[static_cast<size_t>(gender(rng))];
      p.label = randomText(rng);
      p.birth = randomText(rng);
      p.note = randomText(rng);
      p.deceased = flag(rng);
      p.index = flag(rng);
      p.alcohol = flag(rng);
      p.drugs = flag(rng);
      // Every fourth round uses whole-number x values, which take the trailing .0 form; dividing y
      // by 7 gives long fractions.
      p.x = round % 4 == 0 ? std::round(coord(rng)) : coord(rng);
      p.y = coord(rng) / 7;
      d.people.append(p);
    }
    const int relations = count(rng);
    for (int i = 0; i < relations; ++i)
      d.relations.append({randomText(rng), randomText(rng), kRelTypes[static_cast<size_t>(type(rng))]});
    const QString text = d.encode();
    ASSERT_EQ(GenogramData::decode(text), d) << text.toStdString();
    // The text is JSON that a standard parser accepts as an object.
    ASSERT_TRUE(QJsonDocument::fromJson(text.toUtf8()).isObject());
  }
}

TEST(GenogramNumbers, ShortestFormWithoutExponentInTheMiddleRange) {
  struct Case {
    double value;
    const char* text;
  };
  // For magnitudes from 1e-6 up to below 1e21, the shortest digits that read back exactly are
  // written without an exponent, and whole numbers get .0. Outside that range an exponent with an
  // explicit sign is used, as in 1e+21 and 1e-7. Negative zero keeps its sign.
  const Case cases[] = {
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {120, "120.0"},
      {-3, "-3.0"},
      {0.1, "0.1"},
      {1.5, "1.5"},
      {123.456, "123.456"},
      {1e9, "1000000000.0"},
      {123456789012345680000.0, "123456789012345680000.0"},
      {1e21, "1e+21"},
      {1.5e300, "1.5e+300"},
      {1e-6, "0.000001"},
      {1.25e-6, "0.00000125"},
      {1e-7, "1e-7"},
      {-2.5e-9, "-2.5e-9"},
      {5e-324, "5e-324"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
      {0.30000000000000004, "0.30000000000000004"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(JsonWriter::decimalText(c.value), QByteArray(c.text)) << c.text;
    // Each spelling must also parse back to exactly the value, so the table cannot hold a form
    // that loses precision.
    EXPECT_EQ(QByteArray(c.text).toDouble(), c.value) << c.text;
  }
  // JSON has no spelling for infinity or NaN, so both throw JsonWriteError.
  EXPECT_THROW(JsonWriter::decimalText(std::numeric_limits<double>::infinity()), JsonWriteError);
  EXPECT_THROW(JsonWriter::decimalText(std::nan("")), JsonWriteError);
}

TEST(GenogramNumbers, EveryDoubleReadsBackExactly) {
  std::mt19937_64 rng(7);
  for (int i = 0; i < 20000; ++i) {
    // Random bit patterns cover subnormals, both signs and every exponent; those that decode to
    // infinity or NaN are skipped.
    const quint64 bits = rng();
    double v;
    std::memcpy(&v, &bits, sizeof v);
    if (!std::isfinite(v)) continue;
    const QByteArray text = JsonWriter::decimalText(v);
    bool ok = false;
    EXPECT_EQ(text.toDouble(&ok), v) << text.constData();
    EXPECT_TRUE(ok) << text.constData();
    // Also a standard JSON number.
    const QJsonDocument doc = QJsonDocument::fromJson("[" + text + "]");
    ASSERT_FALSE(doc.isNull()) << text.constData();
  }
}

TEST(GenogramRelTypes, CategoriesAndLabelsInBothLanguages) {
  struct Row {
    RelType type;
    const char* name;
    RelCat category;
    const char* ko;
    const char* en;
  };
  // Listed in enum order: each row's index must equal its enum value and its place in kRelTypes.
  const Row rows[] = {
      {RelType::Marriage, "marriage", RelCat::Couple, "결혼(부부)", "Marriage"},
      {RelType::Separation, "separation", RelCat::Couple, "별거", "Separation"},
      {RelType::Divorce, "divorce", RelCat::Couple, "이혼", "Divorce"},
      {RelType::Remarriage, "remarriage", RelCat::Couple, "이혼 후 재결합", "Remarriage"},
      {RelType::Cohabit, "cohabit", RelCat::Couple, "동거", "Cohabiting"},
      {RelType::Child, "child", RelCat::Child, "자녀(부모-자녀)", "Parent\xE2\x80\x93" "child"},
      {RelType::Close, "close", RelCat::Emotional, "친밀", "Close"},
      {RelType::Conflict, "conflict", RelCat::Emotional, "갈등", "Conflict"},
      {RelType::Cutoff, "cutoff", RelCat::Emotional, "단절", "Cutoff"},
      {RelType::Fused, "fused", RelCat::Emotional, "융합(밀착)", "Fused"},
  };
  // The loop switches the setting for every label, so the value saved here is put back after it.
  const bool saved = S::ko();
  ASSERT_EQ(std::size(rows), kRelTypes.size());
  for (size_t i = 0; i < kRelTypes.size(); ++i) {
    const Row& r = rows[i];
    EXPECT_EQ(kRelTypes[i], r.type);
    EXPECT_EQ(static_cast<size_t>(r.type), i);
    EXPECT_EQ(relCategory(r.type), r.category) << r.name;
    EXPECT_EQ(relTypeName(r.type), QString::fromLatin1(r.name));
    EXPECT_EQ(relTypeFromName(r.name), r.type);
    // toString prefixes the type name, as in RelType.divorce; Geno follows the same pattern below.
    EXPECT_EQ(toString(r.type), QStringLiteral("RelType.") + r.name);
    S::setKo(true);
    EXPECT_EQ(relLabel(r.type), QString::fromUtf8(r.ko)) << r.name;
    S::setKo(false);
    EXPECT_EQ(relLabel(r.type), QString::fromUtf8(r.en)) << r.name;
  }
  S::setKo(saved);
  // The Korean child label has a plain hyphen-minus.
  EXPECT_TRUE(QString::fromUtf8(rows[5].ko).contains(QChar('-')));
  EXPECT_EQ(toString(Geno::Female), QStringLiteral("Geno.female"));
  // Gender name lookup is case-sensitive, as decode is.
  EXPECT_EQ(genoFromName("Female"), std::nullopt);
}

TEST(GenogramPersonId, UsesTheClockAndCountsUpPastTakenIds) {
  GenogramData d;
  // When nobody has it yet, the id is g followed by the given clock value.
  EXPECT_EQ(makePersonId(d, 1718000000000000), QStringLiteral("g1718000000000000"));
  d.people = {person("g1718000000000000", 0, 0), person("g1718000000000001", 0, 0), person("g1718000000000003", 0, 0)};
  // The ids ending in 0 and 1 are taken, so counting up stops at the first free value, 2; starting
  // from 3, which is taken, the result is 4.
  EXPECT_EQ(makePersonId(d, 1718000000000000), QStringLiteral("g1718000000000002"));
  EXPECT_EQ(makePersonId(d, 1718000000000003), QStringLiteral("g1718000000000004"));
  EXPECT_EQ(makePersonId(d, 5), QStringLiteral("g5"));

  // A clock that stands still still gives a fresh id for each new person, so
  // a relation made to the newest person never lands on an older one.
  GenogramData grown;
  for (int i = 0; i < 5; ++i) grown.people.append(person(makePersonId(grown, 42), 0, 0));
  QStringList ids;
  for (const GenoPerson& p : grown.people) ids << p.id;
  EXPECT_EQ(ids, (QStringList{"g42", "g43", "g44", "g45", "g46"}));

  // Only a range check, since the clock value differs on every run.
  const qint64 now = currentEpochMicros();
  EXPECT_GT(now, 1700000000000000LL);
  EXPECT_LT(now, 4100000000000000LL);
}

}  // namespace
}  // namespace talvoren
