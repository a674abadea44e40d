#pragma once

// The genogram editor's three dialogs, each a ScrimDialog over the editor's
// window that answers through a callback (no local event loop): the edit
// dialog of one person, the relation picker and the relation list.

#include <QString>

#include <functional>
#include <optional>

#include "data/genogram/genogram_model.h"
#include "screens/genogram/genogram_edits.h"

class QWidget;

namespace talvoren {

class ScrimDialog;

inline constexpr int kGenoEditDialogWidth = 340;
inline constexpr int kGenoRelationListWidth = 430;
inline constexpr int kGenoRelationListMaxHeight = 360;

enum class GenoPersonAnswer { save, remove, cancel };

// The edit dialog for `person`, working on copies: `done` gets the answer and
// the working values (meaningful for save) once it closes, however it closes.
ScrimDialog* openGenoPersonDialog(QWidget* anchor, const GenoPerson& person,
                                  std::function<void(GenoPersonAnswer, const GenoPersonEdit&)> done);

// The ten relation types in their fixed order; `done` gets the chosen one,
// or none when the dialog is closed otherwise.
ScrimDialog* openGenoRelationPicker(QWidget* anchor, std::function<void(std::optional<RelType>)> done);

// The relation list of `document()`, read again after every removal.
// `remove` gets the index of the relation whose delete button was pressed
// and removes it from the document.
ScrimDialog* openGenoRelationList(QWidget* anchor, std::function<const GenogramData&()> document,
                                  std::function<void(int index)> remove);

}  // namespace talvoren
