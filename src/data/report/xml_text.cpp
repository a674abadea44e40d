#include "data/report/xml_text.h"

namespace talvoren {

namespace {

bool allowedControl(char16_t c) { return c == u'\t' || c == u'\n' || c == u'\r'; }

}  // namespace

QString xmlText(const QString& text, bool escapeQuote) {
  QString out;
  out.reserve(text.size() + text.size() / 8);
  const qsizetype n = text.size();
  for (qsizetype i = 0; i < n; ++i) {
    const char16_t c = text.at(i).unicode();
    if (QChar::isHighSurrogate(c)) {
      if (i + 1 < n && QChar::isLowSurrogate(text.at(i + 1).unicode())) {
        out += QChar(c);
        out += text.at(++i);
      }
      continue;  // a high surrogate without its pair
    }
    if (QChar::isLowSurrogate(c)) continue;
    if ((c < 0x20 && !allowedControl(c)) || c == 0xFFFE || c == 0xFFFF) continue;
    switch (c) {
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
          out += QChar(c);
        }
        break;
      default:
        out += QChar(c);
    }
  }
  return out;
}

}  // namespace talvoren
