#pragma once

// The editor's rules on the document, apart from the widgets that trigger
// them: where a new person goes, how a new relation replaces older ones of
// the same pair, what saving and deleting a person change, how a tap acts in
// connect mode, how the relation list names its ends, and the suggested name
// of an export.

#include <QPointF>
#include <QSize>
#include <QString>

#include <optional>

#include "data/genogram/genogram_model.h"

namespace talvoren {

// New persons fill rows of six slots 160 pixels apart from (120, 90); a slot
// is used whether or not someone already stands there.
QPointF genogramSlot(int n);

// Dragged positions are held in this range on both axes.
inline constexpr double kGenoMinPosition = 31;
inline constexpr double kGenoMaxPosition = 6000;
double clampGenogramPosition(double value);

// The canvas is at least this much larger than the largest position, so the
// rightmost and lowest persons can be dragged further out.
inline constexpr int kGenoCanvasRoomRight = 280;
inline constexpr int kGenoCanvasRoomBelow = 240;
// The largest side a widget can take (QWIDGETSIZE_MAX); stored positions far
// beyond it still open, the canvas just stops there.
inline constexpr int kGenoCanvasMaxSide = (1 << 24) - 1;

// The canvas size for the visible area `visible`: at least (largest x) + 280
// wide and (largest y) + 240 high, the largest values starting from 0.
QSize genogramCanvasSize(const GenogramData& data, QSize visible);

// Appends a person of `gender` at slot `slot` with an id made from
// `nowMicros`; returns its id.
QString appendGenogramPerson(GenogramData& data, Geno gender, int slot, qint64 nowMicros);

// Appends a relation from `first` to `second`. A child or emotional type
// first removes the relations of the same pair (either order) of exactly that
// type; a couple type removes every couple relation of the pair.
void addGenogramRelation(GenogramData& data, const QString& first, const QString& second, RelType type);

// The edit dialog's working values.
struct GenoPersonEdit {
  Geno gender = Geno::Unknown;
  QString label;
  QString birth;
  QString note;
  bool index = false;
  bool deceased = false;
  bool alcohol = false;
  bool drugs = false;

  static GenoPersonEdit of(const GenoPerson& person);
};

// Save in the edit dialog: with the index flag set, every person's index flag
// is cleared first; the texts are stored trimmed. False when no person has
// the id.
bool saveGenogramPerson(GenogramData& data, const QString& id, const GenoPersonEdit& edit);

// Removes the person and every relation naming its id at either end. False
// when no person has the id.
bool deleteGenogramPerson(GenogramData& data, const QString& id);

// A tap on a person and what it asks the editor to do.
struct GenoConnectState {
  bool on = false;
  std::optional<QString> pending;

  bool operator==(const GenoConnectState&) const = default;
};
enum class GenoTapAction {
  editPerson,    // connect mode off: select and open the edit dialog
  pickFirst,     // the person is now pending
  unpick,        // the pending person tapped again: nothing pending, mode stays on
  pickRelation,  // a second person: mode off, open the picker for (pending, tapped)
};
struct GenoTapOutcome {
  GenoTapAction action = GenoTapAction::editPerson;
  // For pickRelation: the first end, or none when the pending id no longer
  // names a person (the picker is then not opened).
  std::optional<QString> first;
};
GenoTapOutcome tapGenogramPerson(GenoConnectState& state, const GenogramData& data, const QString& id);

// A relation end as the relation list names it: the label, else the gender's
// text, else "?" when no person has the id.
QString genogramEndName(const GenogramData& data, const QString& id);
// One row of the relation list: "a  —  label  —  b".
QString genogramRelationText(const GenogramData& data, const GenoRelation& relation);
// What a screen reader reads after a person's name (genogramEndName): the
// gender when a label names the person, the birth text, the four flags and
// the person's relations, joined by " · "; empty for an unknown id.
QString genogramPersonDetails(const GenogramData& data, const QString& id);

// The suggested export name without extension: "가계도_" or "genogram_" and
// the client name with \ / : * ? " < > | replaced by "_".
QString genogramFileName(const QString& clientName, bool korean);

}  // namespace talvoren
