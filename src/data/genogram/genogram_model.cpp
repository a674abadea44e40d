/*
 * Converts a genogram, meaning people with positions and flags plus typed relations between person
 * ids, to and from JSON text, and maps the relation and gender enums to stored names, categories
 * and display labels. kRelRows and kGenoNames are indexed by enum value, so their order must
 * follow the enums. Decoding checks member types strictly but never fails outward: any parse or
 * type error gives the empty document. Unknown gender or type names fall back to Unknown and
 * Marriage. encode writes the same shape decode reads. makePersonId makes ids of the form
 * "g<number>" that are unique within the document.
 */
#include "data/genogram/genogram_model.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>

#include <chrono>
#include <stdexcept>

#include "core/json_writer.h"
#include "texts/app_strings.h"

namespace talvoren {

namespace {

// One table row: the enum value, its stored name, its category, and the Korean and English labels.
struct RelTypeRow {
  RelType type;
  const char* name;
  RelCat category;
  const char* ko;
  const char* en;
};

// One row per type, in the stored order. The Korean child label has a plain
// hyphen-minus, the English one an en dash.
const RelTypeRow kRelRows[] = {
    {RelType::Marriage, "marriage", RelCat::Couple, "결혼(부부)", "Marriage"},
    {RelType::Separation, "separation", RelCat::Couple, "별거", "Separation"},
    {RelType::Divorce, "divorce", RelCat::Couple, "이혼", "Divorce"},
    {RelType::Remarriage, "remarriage", RelCat::Couple, "이혼 후 재결합", "Remarriage"},
    {RelType::Cohabit, "cohabit", RelCat::Couple, "동거", "Cohabiting"},
    {RelType::Child, "child", RelCat::Child, "자녀(부모-자녀)", "Parent\u2013child"},
    {RelType::Close, "close", RelCat::Emotional, "친밀", "Close"},
    {RelType::Conflict, "conflict", RelCat::Emotional, "갈등", "Conflict"},
    {RelType::Cutoff, "cutoff", RelCat::Emotional, "단절", "Cutoff"},
    {RelType::Fused, "fused", RelCat::Emotional, "융합(밀착)", "Fused"},
};

// Indexed by Geno value, so the order must match the enum.
const char* const kGenoNames[] = {"male", "female", "unknown"};

// Direct indexing: row i must hold the type whose value is i, so rows cannot be reordered or
// removed on their own.
const RelTypeRow& rowOf(RelType type) { return kRelRows[static_cast<int>(type)]; }

// Any wrong type inside a stored text; caught by decode, which then gives
// the empty document.
struct FormatError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// A missing key reads as undefined, which is not a string, so absence throws just like a wrong
// type.
QString requiredText(const QJsonObject& o, const QString& key) {
  const QJsonValue v = o.value(key);
  if (!v.isString()) throw FormatError("genogram member is not text");
  return v.toString();
}

// Absent or null gives an empty string; only a present non-text value is an error.
QString optionalText(const QJsonObject& o, const QString& key) {
  const QJsonValue v = o.value(key);
  if (v.isUndefined() || v.isNull()) return {};
  if (!v.isString()) throw FormatError("genogram member is not text");
  return v.toString();
}

// Absent or null means false; a number or string here is an error, not a truthy value.
bool optionalFlag(const QJsonObject& o, const QString& key) {
  const QJsonValue v = o.value(key);
  if (v.isUndefined() || v.isNull()) return false;
  if (!v.isBool()) throw FormatError("genogram member is not true or false");
  return v.toBool();
}

// isDouble is true for every JSON number in Qt, so integer coordinates such as 120 are accepted.
double requiredNumber(const QJsonObject& o, const QString& key) {
  const QJsonValue v = o.value(key);
  if (!v.isDouble()) throw FormatError("genogram member is not a number");
  return v.toDouble();
}

// Absent or null counts as an empty list; anything else must be a list of objects.
QJsonArray objectList(const QJsonObject& top, const QString& key) {
  const QJsonValue v = top.value(key);
  if (v.isUndefined() || v.isNull()) return {};
  if (!v.isArray()) throw FormatError("genogram member is not a list");
  const QJsonArray list = v.toArray();
  // Each element is checked before returning, so callers call toObject without their own check.
  for (const QJsonValue& element : list)
    if (!element.isObject()) throw FormatError("genogram list element is not an object");
  return list;
}

GenoPerson personFromJson(const QJsonObject& o) {
  GenoPerson p;
  p.id = requiredText(o, QStringLiteral("id"));
  const QJsonValue g = o.value(QStringLiteral("g"));
  // Gender is lenient: a missing, non-text or unknown name becomes Unknown rather than failing the
  // document.
  p.gender = genoFromName(g.isString() ? g.toString() : QString()).value_or(Geno::Unknown);
  p.label = optionalText(o, QStringLiteral("label"));
  p.birth = optionalText(o, QStringLiteral("birth"));
  p.deceased = optionalFlag(o, QStringLiteral("deceased"));
  p.index = optionalFlag(o, QStringLiteral("index"));
  p.alcohol = optionalFlag(o, QStringLiteral("alcohol"));
  p.drugs = optionalFlag(o, QStringLiteral("drugs"));
  p.note = optionalText(o, QStringLiteral("note"));
  p.x = requiredNumber(o, QStringLiteral("x"));
  p.y = requiredNumber(o, QStringLiteral("y"));
  return p;
}

GenoRelation relationFromJson(const QJsonObject& o) {
  GenoRelation r;
  r.a = requiredText(o, QStringLiteral("a"));
  r.b = requiredText(o, QStringLiteral("b"));
  const QJsonValue t = o.value(QStringLiteral("t"));
  // A missing or unknown type becomes Marriage; the ids in a and b are not checked against the
  // people.
  r.type = relTypeFromName(t.isString() ? t.toString() : QString()).value_or(RelType::Marriage);
  return r;
}

GenogramData decodeOrThrow(const QString& text) {
  QJsonParseError error{};
  const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8(), &error);
  // A syntax error and a valid top-level array both reject the text.
  if (error.error != QJsonParseError::NoError || !doc.isObject()) throw FormatError("genogram text is not a JSON object");
  const QJsonObject top = doc.object();
  GenogramData data;
  // People are decoded before relations and keep their stored order; duplicate ids are not
  // rejected.
  for (const QJsonValue& v : objectList(top, QStringLiteral("people"))) data.people.append(personFromJson(v.toObject()));
  for (const QJsonValue& v : objectList(top, QStringLiteral("relations")))
    data.relations.append(relationFromJson(v.toObject()));
  return data;
}

}  // namespace

RelCat relCategory(RelType type) { return rowOf(type).category; }

QString relLabel(RelType type) {
  const RelTypeRow& row = rowOf(type);
  // The label follows the interface language at the time of the call, not when the data was
  // loaded.
  return QString::fromUtf8(S::ko() ? row.ko : row.en);
}

QString genoName(Geno gender) { return QString::fromLatin1(kGenoNames[static_cast<int>(gender)]); }

QString relTypeName(RelType type) { return QString::fromLatin1(rowOf(type).name); }

std::optional<Geno> genoFromName(const QString& name) {
  // An exact, case-sensitive match: "Male" gives nullopt, which personFromJson turns into Unknown.
  for (const Geno g : kGenos)
    if (name == QLatin1String(kGenoNames[static_cast<int>(g)])) return g;
  return std::nullopt;
}

std::optional<RelType> relTypeFromName(const QString& name) {
  for (const RelTypeRow& row : kRelRows)
    if (name == QLatin1String(row.name)) return row.type;
  return std::nullopt;
}

// For example, Geno::Female gives "Geno.female".
QString toString(Geno gender) { return QStringLiteral("Geno.") + genoName(gender); }

QString toString(RelType type) { return QStringLiteral("RelType.") + relTypeName(type); }

void GenoPerson::writeJson(JsonWriter& out) const {
  // Every member is written even when empty or false, so encoded text always has the full set of
  // keys.
  out.beginObject()
      .member("id", id)
      .member("g", genoName(gender))
      .member("label", label)
      .member("birth", birth)
      .member("deceased", deceased)
      .member("index", index)
      .member("alcohol", alcohol)
      .member("drugs", drugs)
      .member("note", note);
  out.key("x").decimal(x);
  out.key("y").decimal(y);
  out.endObject();
}

void GenoRelation::writeJson(JsonWriter& out) const {
  out.beginObject().member("a", a).member("b", b).member("t", relTypeName(type)).endObject();
}

GenogramData GenogramData::decode(const std::optional<QString>& text) {
  // A missing, empty or whitespace-only text gives the empty document without being parsed.
  if (!text || text->trimmed().isEmpty()) return {};
  try {
    return decodeOrThrow(*text);
  } catch (const std::exception&) {
    return {};
  }
}

QString GenogramData::encode() const {
  JsonWriter out;
  out.beginObject().key("people").beginArray();
  for (const GenoPerson& p : people) p.writeJson(out);
  out.endArray().key("relations").beginArray();
  for (const GenoRelation& r : relations) r.writeJson(out);
  out.endArray().endObject();
  return QString::fromUtf8(out.toUtf8());
}

// A linear search returning the first person with that id, or null when none matches.
const GenoPerson* GenogramData::personById(const QString& id) const {
  for (const GenoPerson& p : people)
    if (p.id == id) return &p;
  return nullptr;
}

GenoPerson* GenogramData::personById(const QString& id) {
  for (GenoPerson& p : people)
    if (p.id == id) return &p;
  return nullptr;
}

// Example: with nowMicros 1000, "g1000" taken and "g1001" free, the loop returns "g1001". The loop
// ends because the document holds finitely many people.
QString makePersonId(const GenogramData& data, qint64 nowMicros) {
  qint64 n = nowMicros;
  QString id = QStringLiteral("g") + QString::number(n);
  while (data.personById(id)) id = QStringLiteral("g") + QString::number(++n);
  return id;
}

// Wall-clock time can move backwards, so uniqueness rests on the personById check in makePersonId,
// not on this clock.
qint64 currentEpochMicros() {
  using namespace std::chrono;
  return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
}

}  // namespace talvoren
