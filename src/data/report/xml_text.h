#pragma once

// Text for the XML parts of the report packages (XLSX, DOCX, HWPX).

#include <QString>

namespace talvoren {

// `text` escaped for element content and attribute values: "&" first, then
// "<" and ">", and the double quote when `escapeQuote` (the spreadsheet and
// Word parts escape it, the HWPX parts do not). Apostrophes and line breaks
// stay as they are.
//
// The text is first made what every document writer sets (documentText):
// line ends become one line feed, and what XML 1.0 cannot hold (control
// characters, U+FFFE, U+FFFF, lone surrogates) goes with the other
// noncharacters. Left in, one vertical tab pasted from another program would
// make the whole part ill-formed and the report would not open.
QString xmlText(const QString& text, bool escapeQuote);

}  // namespace talvoren
