/*
 * Applies the editor's rules directly to GenogramData, with no widgets involved. Positions come
 * from slot numbers and are clamped, and the canvas size follows the largest finite coordinates.
 * Adding, saving and deleting change people and relations in place, and deleting a person also
 * removes its relations. tapGenogramPerson steps the connect mode's pending person through
 * GenoConnectState. The naming functions build the relation list's rows and the screen-reader
 * details from the same end names.
 */
#include "screens/genogram/genogram_edits.h"

#include "texts/app_strings.h"

#include <algorithm>
#include <cmath>

namespace talvoren {

QPointF genogramSlot(int n) {
  // For example, slot 7 is column 7 % 6 = 1 and row 7 / 6 = 1, which gives (280, 250).
  return {static_cast<double>((n % 6) * 160 + 120), static_cast<double>((n / 6) * 160 + 90)};
}

double clampGenogramPosition(double value) {
  // NaN compares false with everything, so std::clamp would pass it through unchanged. It is
  // mapped to the minimum instead.
  if (std::isnan(value)) return kGenoMinPosition;
  return std::clamp(value, kGenoMinPosition, kGenoMaxPosition);
}

QSize genogramCanvasSize(const GenogramData& data, QSize visible) {
  double maxX = 0;
  double maxY = 0;
  for (const GenoPerson& p : data.people) {
    // Infinite and NaN coordinates are skipped. Both maxima start at 0, so coordinates that are
    // all negative give 0.
    if (std::isfinite(p.x)) maxX = std::max(maxX, p.x);
    if (std::isfinite(p.y)) maxY = std::max(maxY, p.y);
  }
  // Compared as doubles: a stored 1e9 must not overflow on its way to int.
  auto side = [](int shown, double wanted) {
    // For example, a visible width of 800 and a largest x of 1000 give max(800, 1280) = 1280. A
    // visible width of 1500 would win instead.
    const double side = std::max<double>(shown, std::ceil(wanted));
    return static_cast<int>(std::min<double>(side, kGenoCanvasMaxSide));
  };
  return {side(visible.width(), maxX + kGenoCanvasRoomRight), side(visible.height(), maxY + kGenoCanvasRoomBelow)};
}

QString appendGenogramPerson(GenogramData& data, Geno gender, int slot, qint64 nowMicros) {
  GenoPerson person;
  person.id = makePersonId(data, nowMicros);
  person.gender = gender;
  const QPointF at = genogramSlot(slot);
  person.x = at.x();
  person.y = at.y();
  data.people.append(person);
  return person.id;
}

void addGenogramRelation(GenogramData& data, const QString& first, const QString& second, RelType type) {
  const bool couple = relCategory(type) == RelCat::Couple;
  // A relation stored as (b, a) matches a new (a, b) as well.
  data.relations.removeIf([&](const GenoRelation& r) {
    const bool samePair = (r.a == first && r.b == second) || (r.a == second && r.b == first);
    if (!samePair) return false;
    return couple ? relCategory(r.type) == RelCat::Couple : r.type == type;
  });
  // Always appended, so a relation replacing one of the same type moves to the end of the list.
  data.relations.append(GenoRelation{first, second, type});
}

GenoPersonEdit GenoPersonEdit::of(const GenoPerson& person) {
  GenoPersonEdit edit;
  edit.gender = person.gender;
  edit.label = person.label;
  edit.birth = person.birth;
  edit.note = person.note;
  edit.index = person.index;
  edit.deceased = person.deceased;
  edit.alcohol = person.alcohol;
  edit.drugs = person.drugs;
  return edit;
}

bool saveGenogramPerson(GenogramData& data, const QString& id, const GenoPersonEdit& edit) {
  // Checked before the flags are cleared, so an unknown id leaves every person's index flag
  // untouched.
  if (!data.personById(id)) return false;
  if (edit.index)
    for (GenoPerson& p : data.people) p.index = false;
  // Looked up again after the loop. It cannot be null, because the loop neither adds nor removes
  // people.
  GenoPerson* person = data.personById(id);
  person->label = edit.label.trimmed();
  person->birth = edit.birth.trimmed();
  person->note = edit.note.trimmed();
  person->gender = edit.gender;
  person->index = edit.index;
  person->deceased = edit.deceased;
  person->alcohol = edit.alcohol;
  person->drugs = edit.drugs;
  return true;
}

bool deleteGenogramPerson(GenogramData& data, const QString& id) {
  const auto at = std::find_if(data.people.begin(), data.people.end(), [&](const GenoPerson& p) { return p.id == id; });
  if (at == data.people.end()) return false;
  // Only the first person with the id is erased. The removeIf below then drops every relation
  // naming the id.
  data.people.erase(at);
  data.relations.removeIf([&](const GenoRelation& r) { return r.a == id || r.b == id; });
  return true;
}

GenoTapOutcome tapGenogramPerson(GenoConnectState& state, const GenogramData& data, const QString& id) {
  // With connect mode off, the state is left untouched.
  if (!state.on) return {GenoTapAction::editPerson, std::nullopt};
  if (!state.pending) {
    state.pending = id;
    return {GenoTapAction::pickFirst, std::nullopt};
  }
  if (*state.pending == id) {
    state.pending.reset();
    return {GenoTapAction::unpick, std::nullopt};
  }
  // Copied before reset() destroys the pending value.
  const QString first = *state.pending;
  state.pending.reset();
  // The mode turns off even when the first end no longer exists and the picker is not opened.
  state.on = false;
  if (!data.personById(first)) return {GenoTapAction::pickRelation, std::nullopt};
  return {GenoTapAction::pickRelation, first};
}

namespace {
// Unknown, and any value outside the listed cases, reads as the "other" text.
QString genderText(Geno gender) {
  switch (gender) {
    case Geno::Male:
      return S::genoMale();
    case Geno::Female:
      return S::genoFemale();
    case Geno::Unknown:
      break;
  }
  return S::genoOther();
}
}  // namespace

QString genogramEndName(const GenogramData& data, const QString& id) {
  const GenoPerson* person = data.personById(id);
  if (!person) return QStringLiteral("?");
  if (!person->label.isEmpty()) return person->label;
  return genderText(person->gender);
}

QString genogramRelationText(const GenogramData& data, const GenoRelation& relation) {
  static const QString kJoin = QStringLiteral("  \u2014  ");
  return genogramEndName(data, relation.a) + kJoin + relLabel(relation.type) + kJoin + genogramEndName(data, relation.b);
}

QString genogramPersonDetails(const GenogramData& data, const QString& id) {
  const GenoPerson* person = data.personById(id);
  if (!person) return {};
  QStringList parts;
  // Without a label, the end name already is the gender text, so the gender is added only when a
  // label names the person.
  if (!person->label.isEmpty()) parts << genderText(person->gender);
  if (!person->birth.isEmpty()) parts << S::genoBirthYear() + u' ' + person->birth;
  if (person->index) parts << S::genoIndexPerson();
  if (person->deceased) parts << S::genoDeceased();
  if (person->alcohol) parts << S::genoAlcohol();
  if (person->drugs) parts << S::genoDrugs();
  for (const GenoRelation& relation : data.relations)
    if (relation.a == id || relation.b == id) parts << genogramRelationText(data, relation).simplified();
  return parts.join(QStringLiteral(" \u00B7 "));
}

QString genogramFileName(const QString& clientName, bool korean) {
  QString name = clientName;
  for (QChar& c : name)
    if (QStringView(u"\\/:*?\"<>|").contains(c)) c = u'_';
  return (korean ? QStringLiteral("가계도") : QStringLiteral("genogram")) + u'_' + name;
}

}  // namespace talvoren
