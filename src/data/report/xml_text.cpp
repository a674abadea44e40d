/*
 * Cleans the text with documentText and then copies it unit by unit, replacing each XML-special
 * character with its entity, so a text without those characters comes back unchanged.
 */
#include "data/report/xml_text.h"

#include "data/report/document_text.h"

namespace talvoren {

QString xmlText(const QString& text, bool escapeQuote) {
  const QString clean = documentText(text);
  QString out;
  // Reserves an eighth extra for the longer entities: an 80-unit text starts with room for 90, and
  // more escapes only make the string grow.
  out.reserve(clean.size() + clean.size() / 8);
  for (const QChar c : clean) {
    switch (c.unicode()) {
      case u'&':
        out += QLatin1String("&amp;");
        break;
      case u'<':
        out += QLatin1String("&lt;");
        break;
      case u'>':
        out += QLatin1String("&gt;");
        break;
      case u'"':
        if (escapeQuote) {
          out += QLatin1String("&quot;");
        } else {
          out += c;
        }
        break;
      default:
        out += c;
    }
  }
  return out;
}

}  // namespace talvoren
