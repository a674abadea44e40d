#pragma once

// Text as every document writer sets it (PDF, XLSX, DOCX, HWPX), so that a
// report reads the same in each of them.

#include <QString>

namespace talvoren {

// `text` with its line ends made one line feed each (CR LF and a lone CR
// alike) and with the characters no document can carry dropped: control
// characters other than tab and line feed, Unicode's noncharacters (U+FDD0
// to U+FDEF and the last two code points of every plane) and lone
// surrogates. Left in, a carriage return reads back as a second line break
// in Word, and one U+FFFF stops the whole PDF. A text with nothing to change
// comes back as itself, without a copy.
QString documentText(const QString& text);

}  // namespace talvoren
