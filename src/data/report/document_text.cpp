/*
 * Cleans text in two passes. firstChange finds the first UTF-16 unit that needs work, and
 * documentText returns the input unchanged when there is none. Otherwise it copies the clean
 * prefix and rebuilds the rest one unit or surrogate pair at a time.
 */
#include "data/report/document_text.h"

namespace talvoren {

namespace {

// U+FDD0 to U+FDEF, plus every code point whose low 16 bits are FFFE or FFFF, for example U+1FFFF.
bool nonCharacter(char32_t c) { return (c >= 0xFDD0 && c <= 0xFDEF) || (c & 0xFFFE) == 0xFFFE; }

bool droppedControl(char32_t c) { return c < 0x20 && c != u'\t' && c != u'\n' && c != u'\r'; }

// Where the text first needs a change; its size when it needs none.
qsizetype firstChange(const QString& text) {
  const qsizetype n = text.size();
  for (qsizetype i = 0; i < n; ++i) {
    const char16_t c = text.at(i).unicode();
    if (c >= 0x20 && c < 0xD800) continue;  // the common case: nothing to look at
    if (c == u'\r' || droppedControl(c)) return i;
    if (QChar::isHighSurrogate(c)) {
      if (i + 1 >= n || !QChar::isLowSurrogate(text.at(i + 1).unicode())) return i;
      if (nonCharacter(QChar::surrogateToUcs4(c, text.at(i + 1).unicode()))) return i;
      ++i;
      continue;
    }
    if (QChar::isLowSurrogate(c) || nonCharacter(c)) return i;
  }
  return n;
}

}  // namespace

QString documentText(const QString& text) {
  const qsizetype n = text.size();
  const qsizetype first = firstChange(text);
  if (first == n) return text;
  QString out;
  out.reserve(n);
  out.append(QStringView(text).first(first));
  for (qsizetype i = first; i < n; ++i) {
    const char16_t c = text.at(i).unicode();
    if (c == u'\r') {
      out += QLatin1Char('\n');
      // CR LF becomes one line feed: the LF after a CR is skipped.
      if (i + 1 < n && text.at(i + 1) == QLatin1Char('\n')) ++i;
      continue;
    }
    if (QChar::isHighSurrogate(c)) {
      if (i + 1 < n && QChar::isLowSurrogate(text.at(i + 1).unicode())) {
        // A valid pair is kept or dropped whole; a high surrogate with no low one after it is
        // dropped alone, and the next unit is then read on its own.
        const char16_t low = text.at(++i).unicode();
        if (!nonCharacter(QChar::surrogateToUcs4(c, low))) {
          out += QChar(c);
          out += QChar(low);
        }
      }
      continue;
    }
    if (QChar::isLowSurrogate(c) || droppedControl(c) || nonCharacter(c)) continue;
    out += QChar(c);
  }
  return out;
}

}  // namespace talvoren
