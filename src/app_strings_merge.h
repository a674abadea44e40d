#pragma once

// The result line of a whole-backup merge, part of the text table of
// app_strings.h (the same language switch, S::ko()).

#include <QString>

namespace talvoren {

// S::mergeResult(added, kept), followed, when any session came without the
// client its backup lacked, by how many did.
QString mergeResultLine(int added, int kept, int withoutClient);

}  // namespace talvoren
