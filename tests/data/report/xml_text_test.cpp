/*
 * Checks xmlText, which turns a string into text that can sit in an XML element or attribute. A
 * table of inputs pins down which characters are escaped, which are dropped and which pass through
 * unchanged. A sweep over all 65,536 UTF-16 code units then feeds the output to xmllint, to show
 * that each one gives a document that parses.
 */
#include "data/report/xml_text.h"

#include <gtest/gtest.h>

#include "support/office_tools.h"

namespace talvoren {
namespace {

// Builds a QString from code units given by number, so inputs can hold lone surrogates, control
// units and noncharacters.
QString units(std::initializer_list<char16_t> list) {
  QString s;
  for (char16_t c : list) s.append(QChar(c));
  return s;
}

// One table row: escapeQuote is passed straight to xmlText and decides whether a double quote
// becomes &quot;.
struct EscapeCase {
  const char* name;
  QString in;
  bool escapeQuote;
  QString out;
};

TEST(XmlText, EscapesAndDropsWhatXmlCannotHold) {
  const QString pair = units({0xD83D, 0xDE00});  // U+1F600
  const std::vector<EscapeCase> cases = {
      {"the four specials", QStringLiteral("a & b < c > d \"e\""), true,
       QStringLiteral("a &amp; b &lt; c &gt; d &quot;e&quot;")},
      {"quote kept when not asked", QStringLiteral("say \"hi\" & go"), false, QStringLiteral("say \"hi\" &amp; go")},
      {"an entity is escaped again", QStringLiteral("&lt;"), true, QStringLiteral("&amp;lt;")},
      {"apostrophe, tab and line feeds stay; CR LF and CR are one line feed",
       QStringLiteral("it's\tA\nB\r\nC\rD"), true, QStringLiteral("it's\tA\nB\nC\nD")},
      {"control characters dropped", units({u'a', 0x0B, 0x00, 0x01, 0x1F, 0x0C, u'b'}), true, QStringLiteral("ab")},
      {"U+FFFE and U+FFFF dropped", units({u'x', 0xFFFE, 0xFFFF, 0xFFFD, u'y'}), true, units({u'x', 0xFFFD, u'y'})},
      {"a surrogate pair kept", QStringLiteral("a") + pair + QStringLiteral("b"), true,
       QStringLiteral("a") + pair + QStringLiteral("b")},
      {"a lone high surrogate dropped", units({u'a', 0xD83D, u'b'}), true, QStringLiteral("ab")},
      {"a lone high surrogate at the end dropped", units({u'a', 0xD83D}), true, QStringLiteral("a")},
      {"a lone low surrogate dropped", units({u'a', 0xDE00, u'b'}), true, QStringLiteral("ab")},
      {"two high surrogates before a low keep the pair", units({0xD83D, 0xD83D, 0xDE00}), true, pair},
      {"Korean unchanged", QStringLiteral("상담사 · 내담자"), true, QStringLiteral("상담사 · 내담자")},
      {"empty", QString(), true, QString()},
  };
  for (const EscapeCase& c : cases) {
    // The case name follows the values in a failure message, so the failing row is named.
    EXPECT_EQ(xmlText(c.in, c.escapeQuote), c.out) << c.name;
  }
}

TEST(XmlText, EveryCodeUnitGivesWellFormedXml) {
  // Every UTF-16 code unit once, in both attribute and element position, each
  // alone so that no neighbour can pair a lone surrogate.
  QString element;
  QString attribute;
  for (int c = 0; c <= 0xFFFF; ++c) {
    const QString one = xmlText(QString(QChar(char16_t(c))), true);
    element += one;
    // Only units 0, 64, 128 and so on, 1024 in all, also go into the attribute value, which keeps
    // it short.
    if (c % 64 == 0) attribute += one;
  }
  // One valid pair, the first code point past U+FFFF, is added so the same document also shows a
  // pair surviving.
  element += xmlText(units({0xD800, 0xDC00}), true);
  const QByteArray xml = QByteArrayLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?><r a=\"") + attribute.toUtf8() +
                         QByteArrayLiteral("\">") + element.toUtf8() + QByteArrayLiteral("</r>");
  // An empty result from xmllintNoout is taken as well formed; any parser message fails the test.
  EXPECT_EQ(test::xmllintNoout(xml), QString());
}

}  // namespace
}  // namespace talvoren
