#pragma once

// A client's genogram: persons placed freely on a canvas and relations
// between pairs of them, kept as one JSON text in the client's genogram
// column. The JSON text is the stored form and must stay readable by every
// later version, so its member names and order are fixed here.

#include <QList>
#include <QString>

#include <array>
#include <optional>

namespace talvoren {

class JsonWriter;

// A person's gender, stored by name ("male", "female", "unknown").
enum class Geno { Male, Female, Unknown };

// The kind of a relation, stored by name. The order matters: the category
// rule and the relation picker follow it.
enum class RelType { Marriage, Separation, Divorce, Remarriage, Cohabit, Child, Close, Conflict, Cutoff, Fused };

// Never stored. Structural relations (couple, child) and emotional ones are
// independent: one pair may carry a couple relation, a child relation and
// emotional relations side by side.
enum class RelCat { Couple, Child, Emotional };

inline constexpr std::array<RelType, 10> kRelTypes = {
    RelType::Marriage, RelType::Separation, RelType::Divorce, RelType::Remarriage, RelType::Cohabit,
    RelType::Child,    RelType::Close,      RelType::Conflict, RelType::Cutoff,    RelType::Fused};
inline constexpr std::array<Geno, 3> kGenos = {Geno::Male, Geno::Female, Geno::Unknown};

RelCat relCategory(RelType type);
// The label in the language S::ko() selects at the moment of the call.
QString relLabel(RelType type);

// The stored names ("female", "divorce").
QString genoName(Geno gender);
QString relTypeName(RelType type);
// The stored name read back; none for any other text (case matters).
std::optional<Geno> genoFromName(const QString& name);
std::optional<RelType> relTypeFromName(const QString& name);
// Diagnostic forms ("Geno.female", "RelType.child"); never stored.
QString toString(Geno gender);
QString toString(RelType type);

struct GenoPerson {
  QString id;  // "g" and the microseconds since the epoch at creation, see makePersonId
  Geno gender = Geno::Unknown;
  QString label;  // name or role, shown under the symbol
  QString birth;  // birth year or any free text, shown under the label
  bool deceased = false;
  bool index = false;  // the client; the editor keeps at most one flagged
  bool alcohol = false;
  bool drugs = false;
  QString note;  // shown only in the edit dialog
  double x = 0;  // centre of the symbol, canvas pixels
  double y = 0;  // grows downwards

  bool operator==(const GenoPerson&) const = default;

  // Writes the eleven members in their stored order.
  void writeJson(JsonWriter& out) const;
};

struct GenoRelation {
  QString a;  // the person picked first
  QString b;  // the person picked second
  RelType type = RelType::Marriage;

  bool operator==(const GenoRelation&) const = default;

  void writeJson(JsonWriter& out) const;
};

struct GenogramData {
  // Insertion order, which is also the order of drawing and of the relation list.
  QList<GenoPerson> people;
  QList<GenoRelation> relations;

  bool operator==(const GenogramData&) const = default;

  // Never fails, and is all or nothing: none, blank text, text that is not
  // JSON or any member of the wrong type gives the empty document. Nothing of
  // a damaged text survives; the stored text stays as it is until the editor
  // saves over it.
  static GenogramData decode(const std::optional<QString>& text);
  // Compact JSON with the members in their stored order. Positions must be
  // finite (the writer refuses infinity and NaN).
  QString encode() const;

  // The first person in list order with this id; relations may name ids no
  // person has, and ids are not enforced unique.
  const GenoPerson* personById(const QString& id) const;
  GenoPerson* personById(const QString& id);
};

// A new person id for `data`: "g" and `nowMicros` in decimal; while a person
// of `data` already has that id, the number counts up by one, so a new person
// never takes over the relations of an existing one.
QString makePersonId(const GenogramData& data, qint64 nowMicros);
// Microseconds since the Unix epoch, the clock the editor uses by default.
qint64 currentEpochMicros();

}  // namespace talvoren
