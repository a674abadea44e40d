/*
 * Tests DeltaCodec and the rich_text editing helpers. Delta JSON text is loaded into a
 * QTextDocument, edited through QTextCursor or rich_text calls, and stored back. Most checks
 * compare parsed JSON, so spacing and key order are ignored, except where a test compares strings
 * to pin the exact canonical spelling. The suites cover round trips, the plain-text fallback,
 * edits that must change only their own line, toolbar operations, list numbering over long runs,
 * size names and pixel sizes, paste, and bullet marks. Table-driven suites use TEST_P with case
 * names made safe for gtest.
 */
#include "core/delta_codec.h"

#include <gtest/gtest.h>

#include <QDeadlineTimer>

#include <QJsonDocument>
#include <QJsonObject>
#include <QMimeData>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextList>

#include <ctime>
#include <set>
#include <optional>

using namespace talvoren;

namespace {

// Body pixel size passed to load; named sizes scale from it, e.g. huge gives 2.5 x 16 = 40 px.
constexpr qreal kBody = 16;

// A parse error fails the test without stopping it and prints the input; comparing the returned
// QJsonValue ignores spacing and key order.
QJsonValue parsed(const QString& json) {
  QJsonParseError error{};
  const QJsonDocument doc = QJsonDocument::fromJson(json.toUtf8(), &error);
  EXPECT_EQ(error.error, QJsonParseError::NoError) << json.toStdString();
  return doc.isArray() ? QJsonValue(doc.array()) : QJsonValue(doc.object());
}

// Compact JSON for failure messages; a value that is not an array prints as an empty array.
std::string show(const QJsonValue& v) {
  return QJsonDocument(v.toArray()).toJson(QJsonDocument::Compact).toStdString();
}

// Loads into a fresh document and stores it straight back; `form` receives the detected stored
// form.
QString roundTrip(const QString& stored, StoredForm* form = nullptr) {
  QTextDocument doc;
  const StoredForm f = DeltaCodec::load(doc, stored, kBody);
  if (form) *form = f;
  return DeltaCodec::store(doc);
}

// ---- Delta in, document, Delta out ----

struct RoundTripCase {
  const char* name;
  const char* in;
  const char* out;  // nullptr: the same as `in`
};

// Each case must load as a Delta and store back as `in`, or as `out` when that is set. Unknown
// keys and values, out-of-range indents and embeds must survive verbatim. A missing final line
// break gains one. Empty attributes and empty inserts vanish, and equal neighbours merge into one
// op.
const RoundTripCase kRoundTrips[] = {
    {"plain line", R"([{"insert":"Hello\n"}])", nullptr},
    {"bold", R"([{"insert":"a","attributes":{"bold":true}},{"insert":"\n"}])", nullptr},
    {"italic", R"([{"insert":"a","attributes":{"italic":true}},{"insert":"\n"}])", nullptr},
    {"underline", R"([{"insert":"a","attributes":{"underline":true}},{"insert":"\n"}])", nullptr},
    {"size small", R"([{"insert":"a","attributes":{"size":"small"}},{"insert":"\n"}])", nullptr},
    {"size large", R"([{"insert":"a","attributes":{"size":"large"}},{"insert":"\n"}])", nullptr},
    {"size huge", R"([{"insert":"a","attributes":{"size":"huge"}},{"insert":"\n"}])", nullptr},
    {"all inline combined",
     R"([{"insert":"x "},{"insert":"all","attributes":{"bold":true,"italic":true,"underline":true,"size":"huge"}},)"
     R"({"insert":" y","attributes":{"italic":true}},{"insert":"\n"}])",
     nullptr},
    {"bullet", R"([{"insert":"item"},{"insert":"\n","attributes":{"list":"bullet"}}])", nullptr},
    {"indent on a plain line", R"([{"insert":"far"},{"insert":"\n","attributes":{"indent":3}}])", nullptr},
    {"bullet levels 0 to 4",
     R"([{"insert":"a"},{"insert":"\n","attributes":{"list":"bullet"}},)"
     R"({"insert":"b"},{"insert":"\n","attributes":{"list":"bullet","indent":1}},)"
     R"({"insert":"c"},{"insert":"\n","attributes":{"list":"bullet","indent":2}},)"
     R"({"insert":"d"},{"insert":"\n","attributes":{"list":"bullet","indent":3}},)"
     R"({"insert":"e"},{"insert":"\n","attributes":{"list":"bullet","indent":4}},)"
     R"({"insert":"f"},{"insert":"\n","attributes":{"list":"bullet","indent":1}},)"
     R"({"insert":"g"},{"insert":"\n","attributes":{"list":"bullet"}}])",
     nullptr},
    {"ordered, checked, unchecked",
     R"([{"insert":"one"},{"insert":"\n","attributes":{"list":"ordered"}},)"
     R"({"insert":"two"},{"insert":"\n","attributes":{"list":"ordered","indent":1}},)"
     R"({"insert":"done"},{"insert":"\n","attributes":{"list":"checked"}},)"
     R"({"insert":"todo"},{"insert":"\n","attributes":{"list":"unchecked"}},)"
     R"({"insert":"dot"},{"insert":"\n","attributes":{"list":"bullet"}}])",
     nullptr},
    {"formatted list lines",
     R"([{"insert":"bold item","attributes":{"bold":true}},{"insert":"\n","attributes":{"list":"bullet","indent":2}},)"
     R"({"insert":"big","attributes":{"size":"large"}},{"insert":" tail\n"}])",
     nullptr},
    {"unknown inline keys verbatim",
     R"([{"insert":"link","attributes":{"link":"https://example.org","color":"#e60000","bold":true}},)"
     R"({"insert":"odd","attributes":{"bold":false,"size":"12px","italic":"yes","x":{"a":[1,2.5,null,{"b":"c"}]}}},)"
     R"({"insert":"\n"}])",
     nullptr},
    {"unknown line keys verbatim",
     R"([{"insert":"Title"},{"insert":"\n","attributes":{"header":1,"align":"center"}},)"
     R"({"insert":"dash"},{"insert":"\n","attributes":{"list":"dash"}},)"
     R"({"insert":"deep"},{"insert":"\n","attributes":{"indent":40,"list":"bullet"}},)"
     R"({"insert":"text indent"},{"insert":"\n","attributes":{"indent":"2"}},)"
     R"({"insert":"half"},{"insert":"\n","attributes":{"indent":2.5}},)"
     R"({"insert":"zero"},{"insert":"\n","attributes":{"indent":0}},)"
     R"({"insert":"negative"},{"insert":"\n","attributes":{"indent":-1}},)"
     R"({"insert":"huge"},{"insert":"\n","attributes":{"indent":1e300}},)"
     R"({"insert":"inline on a break"},{"insert":"\n","attributes":{"bold":true,"list":"ordered"}}])",
     nullptr},
    {"embeds",
     R"([{"insert":"before "},{"insert":{"image":"data:image/png;base64,AAAA"},"attributes":{"width":"120"}},)"
     R"({"insert":{"formula":"e=mc^2"}},{"insert":{"formula":"e=mc^2"}},)"
     R"({"insert":" after","attributes":{"bold":true}},{"insert":"\n"},)"
     R"({"insert":{"video":"https://example.org/v"}},{"insert":"\n"}])",
     nullptr},
    {"nbsp, tab, line separator", "[{\"insert\":\"a\\u00a0b\\tc\\u2028d\\n\"}]", nullptr},
    {"korean and emoji", R"([{"insert":"상담 😀 "},{"insert":"메모","attributes":{"bold":true}},{"insert":"\n"}])",
     nullptr},
    {"empty lines keep their attributes",
     R"([{"insert":"x"},{"insert":"\n\n","attributes":{"list":"bullet"}},{"insert":"\n"}])", nullptr},
    {"missing final break", R"([{"insert":"abc"}])", R"([{"insert":"abc\n"}])"},
    {"missing final break after a list line",
     R"([{"insert":"a"},{"insert":"\n","attributes":{"list":"bullet"}},{"insert":"b","attributes":{"bold":true}}])",
     R"([{"insert":"a"},{"insert":"\n","attributes":{"list":"bullet"}},{"insert":"b","attributes":{"bold":true}},)"
     R"({"insert":"\n"}])"},
    {"equal neighbours merge",
     R"([{"insert":"a"},{"insert":"b","attributes":{}},{"insert":""},{"insert":"c\n"}])", R"([{"insert":"abc\n"}])"},
    {"text with breaks splits at line attributes",
     R"([{"insert":"a\nb\n","attributes":{"bold":true}}])", nullptr},
    {"line keys on text stay on the text",
     R"([{"insert":"a\nb","attributes":{"list":"bullet"}},{"insert":"\n"}])", nullptr},
};

class DeltaRoundTrip : public ::testing::TestWithParam<RoundTripCase> {};

TEST_P(DeltaRoundTrip, StoresWhatItLoaded) {
  const RoundTripCase& c = GetParam();
  StoredForm form{};
  const QString out = roundTrip(QString::fromUtf8(c.in), &form);
  // Every case here must be recognised as a Delta, not fall back to plain text.
  EXPECT_EQ(form, StoredForm::Delta);
  const QJsonValue expected = parsed(QString::fromUtf8(c.out ? c.out : c.in));
  EXPECT_EQ(parsed(out), expected) << "got      " << out.toStdString() << "\nexpected " << show(expected);
  // Canonical output is a fixed point.
  EXPECT_EQ(roundTrip(out), out);
}

INSTANTIATE_TEST_SUITE_P(Table, DeltaRoundTrip, ::testing::ValuesIn(kRoundTrips),
                         [](const auto& info) {
                           // gtest names allow only letters, digits and underscores, so every
                           // other character becomes '_'.
                           std::string n = info.param.name;
                           for (char& ch : n)
                             if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           return n;
                         });

TEST(DeltaCodec, WritesInsertBeforeAttributesWithoutSpaces) {
  // Exact string: input with attributes first and spaces must come out as insert before attributes
  // with no whitespace.
  EXPECT_EQ(roundTrip(R"([ {"attributes": {"bold": true}, "insert": "a"}, {"insert": "\n"} ])"),
            QStringLiteral(R"([{"insert":"a","attributes":{"bold":true}},{"insert":"\n"}])"));
}

// ---- what is not a Delta ----

struct FallbackCase {
  const char* name;
  std::optional<QString> stored;
  StoredForm form;
  // Expected toPlainText() of the loaded document.
  QString shown;  // the document's plain text
};

class DeltaFallback : public ::testing::TestWithParam<FallbackCase> {};

// Anything that is not a Delta must open unformatted and unmodified, with no undo history and no
// lists. Storing then gives a null QString for Empty, and otherwise the raw text as one insert op.
TEST_P(DeltaFallback, OpensInTheFormItWasStoredIn) {
  const FallbackCase& c = GetParam();
  QTextDocument doc;
  EXPECT_EQ(DeltaCodec::load(doc, c.stored, kBody), c.form);
  EXPECT_EQ(doc.toPlainText(), c.shown);
  EXPECT_FALSE(doc.isModified());
  EXPECT_FALSE(doc.isUndoAvailable());
  // Not formatted: every run has the default format.
  for (QTextBlock b = doc.begin(); b.isValid(); b = b.next()) {
    EXPECT_EQ(b.textList(), nullptr);
    for (auto it = b.begin(); !it.atEnd(); ++it) EXPECT_EQ(it.fragment().charFormat(), QTextCharFormat());
  }
  const QString stored = DeltaCodec::store(doc);
  if (c.form == StoredForm::Empty) {
    EXPECT_EQ(stored, QString());
  } else {
    // Saved back as the same text, now a Delta.
    QString text = *c.stored;
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    // Example: "[1,2]" is stored as [{"insert":"[1,2]\n"}], with CRLF turned into LF and a final
    // line break added.
    const QJsonArray expected{QJsonObject{{"insert", text + QStringLiteral("\n")}}};
    EXPECT_EQ(parsed(stored), QJsonValue(expected)) << stored.toStdString();
  }
}

// Whitespace-only input is Empty. Legacy text keeps its leading and trailing spaces. Any JSON that
// is not an array of insert ops with object attributes is plain text, including an empty array, a
// lone object, ops with retain or delete, non-string inserts that are not objects, and non-object
// attributes.
const FallbackCase kFallbacks[] = {
    {"null", std::nullopt, StoredForm::Empty, ""},
    {"empty", QString(""), StoredForm::Empty, ""},
    {"blank", QString(" \n\t  \n"), StoredForm::Empty, ""},
    {"legacy text untrimmed", QString("  note written before\r\nrich text  "), StoredForm::PlainText,
     "  note written before\nrich text  "},
    {"empty array", QString("[]"), StoredForm::PlainText, "[]"},
    {"json object", QString(R"({"insert":"x\n"})"), StoredForm::PlainText, R"({"insert":"x\n"})"},
    {"bad json", QString(R"([{"insert":"x\n"})"), StoredForm::PlainText, R"([{"insert":"x\n"})"},
    {"array of numbers", QString("[1,2]"), StoredForm::PlainText, "[1,2]"},
    {"retain op", QString(R"([{"retain":3}])"), StoredForm::PlainText, R"([{"retain":3}])"},
    {"delete beside insert", QString(R"([{"insert":"a","delete":1}])"), StoredForm::PlainText,
     R"([{"insert":"a","delete":1}])"},
    {"numeric insert", QString(R"([{"insert":5}])"), StoredForm::PlainText, R"([{"insert":5}])"},
    {"null insert", QString(R"([{"insert":null}])"), StoredForm::PlainText, R"([{"insert":null}])"},
    {"attributes not an object", QString(R"([{"insert":"a","attributes":[]}])"), StoredForm::PlainText,
     R"([{"insert":"a","attributes":[]}])"},
    {"json string", QString(R"("just text")"), StoredForm::PlainText, R"("just text")"},
};

INSTANTIATE_TEST_SUITE_P(Table, DeltaFallback, ::testing::ValuesIn(kFallbacks),
                         [](const auto& info) {
                           std::string n = info.param.name;
                           for (char& ch : n)
                             if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           return n;
                         });

TEST(DeltaCodec, HostileInputNeverCrashes) {
  // 200000 open brackets cannot be parsed and must fall back to plain text.
  const QString deepArray = QString(200000, u'[');
  QTextDocument doc;
  EXPECT_EQ(DeltaCodec::load(doc, deepArray, kBody), StoredForm::PlainText);

  QString deepEmbed = QStringLiteral(R"([{"insert":)");
  // An embed nested 400 objects deep must still load as a Delta and store back unchanged.
  for (int i = 0; i < 400; ++i) deepEmbed += QStringLiteral(R"({"a":)");
  deepEmbed += QStringLiteral("1");
  for (int i = 0; i < 400; ++i) deepEmbed += u'}';
  deepEmbed += QStringLiteral(R"(},{"insert":"text\n"}])");
  EXPECT_EQ(DeltaCodec::load(doc, deepEmbed, kBody), StoredForm::Delta);
  EXPECT_EQ(parsed(DeltaCodec::store(doc)), parsed(deepEmbed));

  // Extreme numbers, null and odd types in attributes, and empty or null embeds: whatever load
  // makes of them must not crash.
  for (const char* json : {R"([{"insert":"a","attributes":{"w":1e400}},{"insert":"\n"}])",
                           R"([{"insert":"a"},{"insert":"\n","attributes":{"indent":1e400,"list":"bullet"}}])",
                           R"([{"insert":"a"},{"insert":"\n","attributes":{"indent":99999999999,"list":"ordered"}}])",
                           R"([{"insert":"a"},{"insert":"\n","attributes":{"indent":{"x":1},"list":null}}])",
                           R"([{"insert":{}},{"insert":{"image":null}}])"}) {
    const StoredForm form = DeltaCodec::load(doc, QString::fromUtf8(json), kBody);
    const QString out = DeltaCodec::store(doc);
    // Only a Delta with output is checked, and its output must parse again as a Delta.
    if (form == StoredForm::Delta && !out.isEmpty()) {
      EXPECT_TRUE(DeltaCodec::parseDelta(out).has_value()) << json << " -> " << out.toStdString();
    }
  }
}

// ---- empty sections ----

TEST(DeltaCodec, AStrayKeyOfAnOpCostsThatKeyNotTheFormatting) {
  // An unknown key beside insert and attributes is dropped, while the op's bold and its line's
  // bullet are kept.
  QTextDocument doc;
  const QString stored = QStringLiteral(
      R"([{"insert":"Plan","attributes":{"bold":true},"origin":"tablet"},{"insert":"\n","attributes":{"list":"bullet"}}])");
  EXPECT_EQ(DeltaCodec::load(doc, stored, 15), StoredForm::Delta);
  EXPECT_EQ(QJsonDocument::fromJson(DeltaCodec::store(doc).toUtf8()),
            QJsonDocument::fromJson(R"([{"insert":"Plan","attributes":{"bold":true}},{"insert":"\n","attributes":{"list":"bullet"}}])"));
}

TEST(DeltaCodec, BlankDocumentsStoreTheEmptyText) {
  for (const char* json : {R"([{"insert":"   \n\n\t\n"}])", "[{\"insert\":\"\\u00a0\\u2028 \\n\"}]",
                           R"([{"insert":" ","attributes":{"bold":true}},{"insert":"\n","attributes":{"list":"bullet"}}])",
                           R"([{"insert":{"image":"x"}},{"insert":"\n"}])"}) {
    QTextDocument doc;
    ASSERT_EQ(DeltaCodec::load(doc, QString::fromUtf8(json), kBody), StoredForm::Delta) << json;
    EXPECT_EQ(DeltaCodec::store(doc), QString()) << json;
  }
  QTextDocument typed;
  QTextCursor cursor(&typed);
  // Whitespace typed through the editor path stores as empty too.
  rich_text::insertPlainText(cursor, QStringLiteral("  \n \n  "));
  EXPECT_EQ(DeltaCodec::store(typed), QString());
}

// Save encodes a long section a few lines at a time between the window's
// frames: the pieces must join into exactly what one store() writes, where
// neighbouring runs merge across the line breaks and across the steps.
TEST(DeltaCodec, EncodingInStepsWritesWhatOneStoreWrites) {
  // 400 lines, each "line i ", then a bold "bold" and a line break; lines with i % 3 == 0 add
  // bullet indent 1 to that break.
  QString longSection = QStringLiteral("[");
  for (int i = 0; i < 400; ++i) {
    if (i) longSection += u',';
    longSection += QStringLiteral(R"({"insert":"line %1 "},{"insert":"bold","attributes":{"bold":true}},)"
                                  R"({"insert":"
%2"})")
                       .arg(i)
                       .arg(i % 3 ? QString() : QStringLiteral(R"(,"attributes":{"list":"bullet","indent":1})"));
  }
  longSection += u']';
  // Alongside the long section: whitespace lines only, a lone embed, and plain lines followed by
  // an italic run.
  const std::vector<QString> cases = {
      longSection,
      QStringLiteral(R"([{"insert":"   

	
"}])"),
      QStringLiteral(R"([{"insert":{"image":"x"}},{"insert":"
"}])"),
      QStringLiteral(R"([{"insert":"a
b
"},{"insert":"c","attributes":{"italic":true}},{"insert":"
"}])"),
  };
  for (const QString& stored : cases) {
    QTextDocument doc;
    // All cases load as Deltas; the result is not asserted here.
    DeltaCodec::load(doc, stored, kBody);
    DeltaEncoder encoder(doc);
    int steps = 0;
    // An expired deadline: every step encodes only its least.
    while (!encoder.step(QDeadlineTimer(0))) ++steps;
    EXPECT_TRUE(encoder.done());
    EXPECT_EQ(encoder.result(), DeltaCodec::store(doc)) << stored.left(60).toStdString();
    // With an expired deadline, 400 lines must take more than 10 steps, so the work really is
    // split.
    if (stored == longSection) EXPECT_GT(steps, 10);
  }
}

// ---- edits ----

// The stored Delta split into lines: the ops of each line with the break's
// attributes last, so one line's change shows as that line alone.
std::vector<QJsonArray> linesOf(const QString& stored) {
  // Starts with one open line. Embed ops join the current line whole. Each string insert is split
  // at line feeds; every piece keeps the op's attributes, and each break closes a line. Example:
  // {"insert":"a\nb\n"} gives ["a","\n"] and ["b","\n"].
  std::vector<QJsonArray> lines(1);
  for (const QJsonValue& v : parsed(stored).toArray()) {
    const QJsonObject op = v.toObject();
    if (!op.value("insert").isString()) {
      lines.back().append(op);
      continue;
    }
    const QString text = op.value("insert").toString();
    const QStringList parts = text.split(u'\n');
    for (int i = 0; i < parts.size(); ++i) {
      QJsonObject piece = op;
      if (!parts[i].isEmpty()) {
        piece["insert"] = parts[i];
        lines.back().append(piece);
      }
      if (i + 1 < parts.size()) {
        piece["insert"] = QStringLiteral("\n");
        lines.back().append(piece);
        lines.emplace_back();
      }
    }
  }
  // Text ending in a break leaves an empty last line, which is dropped.
  if (lines.back().isEmpty()) lines.pop_back();
  return lines;
}

// Ten lines: a header, bullets at levels 0 to 2, ordered lines with a nested item, an embed line,
// and a closing line with verbatim indent 40 and align.
const char* kRichChart =
    R"([{"insert":"Family","attributes":{"bold":true,"size":"large"}},{"insert":"\n","attributes":{"header":2}},)"
    R"({"insert":"mother, "},{"insert":"warm","attributes":{"italic":true,"color":"#336699"}},{"insert":"\n","attributes":{"list":"bullet"}},)"
    R"({"insert":"father"},{"insert":"\n","attributes":{"list":"bullet","indent":1}},)"
    R"({"insert":"grand\u00a0father"},{"insert":"\n","attributes":{"list":"bullet","indent":2}},)"
    R"({"insert":"sister"},{"insert":"\n","attributes":{"list":"bullet","indent":1}},)"
    R"({"insert":"step one"},{"insert":"\n","attributes":{"list":"ordered"}},)"
    R"({"insert":"sub"},{"insert":"\n","attributes":{"list":"ordered","indent":1}},)"
    R"({"insert":"step two"},{"insert":"\n","attributes":{"list":"ordered"}},)"
    R"({"insert":{"image":"data:x"}},{"insert":"\n"},)"
    R"({"insert":"closing","attributes":{"underline":true}},{"insert":"\n","attributes":{"indent":40,"align":"right"}}])";

struct LineEdit {
  const char* name;
  int line;
  // Receives a cursor at the start of the block being edited, and the block itself.
  void (*apply)(QTextCursor& lineStart, const QTextBlock& block);
};

const LineEdit kLineEdits[] = {
    {"type text into a list line", 3,
     [](QTextCursor& c, const QTextBlock& b) {
       c.setPosition(b.position() + 2);
       c.insertText(QStringLiteral("++"));
     }},
    {"bold a word", 1,
     [](QTextCursor& c, const QTextBlock& b) {
       c.setPosition(b.position());
       c.setPosition(b.position() + 6, QTextCursor::KeepAnchor);
       rich_text::setBold(c, true);
     }},
    {"indent a bullet", 2, [](QTextCursor& c, const QTextBlock&) { rich_text::changeIndent(c, 1); }},
    {"outdent a nested bullet", 4, [](QTextCursor& c, const QTextBlock&) { rich_text::changeIndent(c, -1); }},
    {"unlist the middle ordered line", 6, [](QTextCursor& c, const QTextBlock&) { rich_text::toggleBulletList(c); }},
    {"huge size on the closing line", 9,
     [](QTextCursor& c, const QTextBlock& b) {
       c.setPosition(b.position());
       // Length minus one leaves out the block separator, so only the line's text is selected.
       c.setPosition(b.position() + b.length() - 1, QTextCursor::KeepAnchor);
       rich_text::setTextSize(c, TextSize::Huge, kBody);
     }},
    {"bullet the header", 0, [](QTextCursor& c, const QTextBlock&) { rich_text::toggleBulletList(c); }},
};

class DeltaLineEdit : public ::testing::TestWithParam<LineEdit> {};

TEST_P(DeltaLineEdit, ChangesNoOtherLine) {
  const LineEdit& e = GetParam();
  QTextDocument doc;
  ASSERT_EQ(DeltaCodec::load(doc, QString::fromUtf8(kRichChart), kBody), StoredForm::Delta);
  const std::vector<QJsonArray> before = linesOf(DeltaCodec::store(doc));
  // kRichChart has ten lines, so the split must give ten.
  ASSERT_EQ(before.size(), 10u);
  const QTextBlock block = doc.findBlockByNumber(e.line);
  QTextCursor cursor(block);
  e.apply(cursor, block);
  const std::vector<QJsonArray> after = linesOf(DeltaCodec::store(doc));
  ASSERT_EQ(after.size(), before.size());
  for (size_t i = 0; i < before.size(); ++i) {
    // The edited line must change, every other line must stay the same, and the line count must
    // not move.
    if (static_cast<int>(i) == e.line)
      EXPECT_NE(after[i], before[i]) << "the edit did nothing";
    else
      EXPECT_EQ(after[i], before[i]) << "line " << i << ": " << show(after[i]) << " was " << show(before[i]);
  }
}

INSTANTIATE_TEST_SUITE_P(Table, DeltaLineEdit, ::testing::ValuesIn(kLineEdits), [](const auto& info) {
  std::string n = info.param.name;
  for (char& ch : n)
    if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
  return n;
});

TEST(DeltaCodec, EnterInsideAListLineGivesTwoListLines) {
  QTextDocument doc;
  DeltaCodec::load(doc, QStringLiteral(R"([{"insert":"ab"},{"insert":"\n","attributes":{"list":"bullet","indent":2,"x":1}}])"),
                   kBody);
  QTextCursor cursor(&doc);
  cursor.setPosition(1);
  cursor.insertBlock();
  // The new line copies the break's attributes, unknown key "x" included, onto both halves.
  EXPECT_EQ(parsed(DeltaCodec::store(doc)),
            parsed(R"([{"insert":"a"},{"insert":"\n","attributes":{"list":"bullet","indent":2,"x":1}},)"
                   R"({"insert":"b"},{"insert":"\n","attributes":{"list":"bullet","indent":2,"x":1}}])"));
}

// ---- the toolbar ----

TEST(DeltaCodec, ToolbarDocumentSavesAndReadsBack) {
  QTextDocument doc;
  QTextCursor c(&doc);
  // Line feeds in inserted text start new blocks: five lines numbered 0 to 4.
  rich_text::insertPlainText(c, QStringLiteral("Title\nfirst point\nsecond point\nnested\nplain end"));
  auto selectLine = [&](int n) {
    const QTextBlock b = doc.findBlockByNumber(n);
    c.setPosition(b.position());
    c.setPosition(b.position() + b.length() - 1, QTextCursor::KeepAnchor);
  };
  selectLine(0);
  rich_text::setTextSize(c, TextSize::Huge, kBody);
  rich_text::setBold(c, true);
  selectLine(1);
  c.setPosition(doc.findBlockByNumber(2).position() + 3, QTextCursor::KeepAnchor);  // lines 1 and 2
  rich_text::toggleBulletList(c);
  selectLine(3);
  rich_text::toggleBulletList(c);
  // Two indents and one outdent leave "nested" at level 1.
  rich_text::changeIndent(c, 1);
  rich_text::changeIndent(c, 1);
  rich_text::changeIndent(c, -1);
  // Italic and underline set with no selection apply to what is typed next.
  c.setPosition(doc.findBlockByNumber(4).position() + 5);
  rich_text::setItalic(c, true);
  rich_text::setUnderline(c, true);
  c.insertText(QStringLiteral("!"));
  rich_text::setItalic(c, false);
  rich_text::setUnderline(c, false);
  c.insertText(QStringLiteral("?"));
  selectLine(4);
  // Selects "pl", the first two characters of the last line.
  c.setPosition(doc.findBlockByNumber(4).position() + 2, QTextCursor::KeepAnchor);
  rich_text::setTextSize(c, TextSize::Small, kBody);

  // The title's break has no line attributes, so it merges with the plain text of the next line.
  const char* expected =
      R"([{"insert":"Title","attributes":{"bold":true,"size":"huge"}},)"
      R"({"insert":"\nfirst point"},{"insert":"\n","attributes":{"list":"bullet"}},)"
      R"({"insert":"second point"},{"insert":"\n","attributes":{"list":"bullet"}},)"
      R"({"insert":"nested"},{"insert":"\n","attributes":{"list":"bullet","indent":1}},)"
      R"({"insert":"pl","attributes":{"size":"small"}},{"insert":"ain"},)"
      R"({"insert":"!","attributes":{"italic":true,"underline":true}},{"insert":"? end\n"}])";
  const QString stored = DeltaCodec::store(doc);
  EXPECT_EQ(parsed(stored), parsed(expected)) << stored.toStdString();

  QTextDocument again;
  ASSERT_EQ(DeltaCodec::load(again, stored, kBody), StoredForm::Delta);
  EXPECT_EQ(DeltaCodec::store(again), stored);
  const QTextBlock title = again.begin();
  const QTextCharFormat titleFormat = title.begin().fragment().charFormat();
  EXPECT_TRUE(DeltaCodec::isBold(titleFormat));
  EXPECT_EQ(DeltaCodec::textSize(titleFormat), TextSize::Huge);
  // Huge at a 16 px body gives 2.5 x 16 = 40 px.
  EXPECT_EQ(titleFormat.intProperty(QTextFormat::FontPixelSize), 40);
  EXPECT_EQ(DeltaCodec::listKind(again.findBlockByNumber(3)), ListKind::Bullet);
  EXPECT_EQ(DeltaCodec::indentLevel(again.findBlockByNumber(3)), 1);
  // The two top-level points share one list, so the editor draws one run.
  EXPECT_EQ(again.findBlockByNumber(1).textList(), again.findBlockByNumber(2).textList());
  EXPECT_NE(again.findBlockByNumber(2).textList(), again.findBlockByNumber(3).textList());
}

TEST(DeltaCodec, IndentStaysWithinItsRange) {
  QTextDocument doc;
  QTextCursor c(&doc);
  c.insertText(QStringLiteral("x"));
  // Outdenting at level 0 stays at 0.
  rich_text::changeIndent(c, -1);
  EXPECT_EQ(DeltaCodec::indentLevel(doc.begin()), 0);
  // Twelve indents stop at kMaxIndent, which the store below writes as indent 8.
  for (int i = 0; i < 12; ++i) rich_text::changeIndent(c, 1);
  EXPECT_EQ(DeltaCodec::indentLevel(doc.begin()), DeltaCodec::kMaxIndent);
  rich_text::toggleBulletList(c);
  EXPECT_EQ(parsed(DeltaCodec::store(doc)),
            parsed(R"([{"insert":"x"},{"insert":"\n","attributes":{"list":"bullet","indent":8}}])"));
  // Unlisting keeps the line's indent, as the editor shows it.
  rich_text::toggleBulletList(c);
  EXPECT_EQ(parsed(DeltaCodec::store(doc)), parsed(R"([{"insert":"x"},{"insert":"\n","attributes":{"indent":8}}])"));
}

TEST(DeltaCodec, BackspaceAtAListLineStartKeepsItsIndent) {
  QTextDocument doc;
  DeltaCodec::load(doc,
                   QStringLiteral(R"([{"insert":"a"},{"insert":"\n","attributes":{"list":"bullet","indent":1}},)"
                                  R"({"insert":"b"},{"insert":"\n","attributes":{"list":"bullet","indent":1}}])"),
                   kBody);
  QTextCursor c(&doc);
  // Position 3 is inside "b"; position 2 is where its line starts.
  c.setPosition(3);  // inside "b": not the line start
  EXPECT_FALSE(rich_text::leaveListAtLineStart(c));
  c.setPosition(2);
  c.setPosition(3, QTextCursor::KeepAnchor);
  // A selection starting at the line start does not count either.
  EXPECT_FALSE(rich_text::leaveListAtLineStart(c));
  c.setPosition(2);
  // At the start of a list line with no selection, the list is dropped but the indent is kept.
  EXPECT_TRUE(rich_text::leaveListAtLineStart(c));
  EXPECT_EQ(parsed(DeltaCodec::store(doc)),
            parsed(R"([{"insert":"a"},{"insert":"\n","attributes":{"list":"bullet","indent":1}},)"
                   R"({"insert":"b"},{"insert":"\n","attributes":{"indent":1}}])"));
  EXPECT_FALSE(rich_text::leaveListAtLineStart(c));  // no longer a list line
}

TEST(DeltaCodec, ToolbarReplacesAVerbatimValueOfItsOwnKey) {
  QTextDocument doc;
  DeltaCodec::load(doc,
                   QStringLiteral(R"([{"insert":"a","attributes":{"bold":false,"size":"12px","color":"red"}},)"
                                  R"({"insert":"\n","attributes":{"list":"dash","indent":40}}])"),
                   kBody);
  QTextCursor c(&doc);
  c.setPosition(0);
  c.setPosition(1, QTextCursor::KeepAnchor);
  // The toolbar overwrites bold false, size "12px", list "dash" and indent 40 with its own values;
  // the unknown color key stays.
  rich_text::setBold(c, true);
  rich_text::setTextSize(c, TextSize::Small, kBody);
  rich_text::toggleBulletList(c);
  rich_text::changeIndent(c, 1);
  EXPECT_EQ(parsed(DeltaCodec::store(doc)),
            parsed(R"([{"insert":"a","attributes":{"bold":true,"size":"small","color":"red"}},)"
                   R"({"insert":"\n","attributes":{"list":"bullet","indent":1}}])"));
}

TEST(DeltaCodec, OrderedListsCountAcrossANestedItem) {
  QTextDocument doc;
  DeltaCodec::load(doc,
                   QStringLiteral(R"([{"insert":"a"},{"insert":"\n","attributes":{"list":"ordered"}},)"
                                  R"({"insert":"a1"},{"insert":"\n","attributes":{"list":"ordered","indent":1}},)"
                                  R"({"insert":"b"},{"insert":"\n","attributes":{"list":"ordered"}},)"
                                  R"({"insert":"b1"},{"insert":"\n","attributes":{"list":"ordered","indent":1}},)"
                                  R"({"insert":"gap\n"},)"
                                  R"({"insert":"c"},{"insert":"\n","attributes":{"list":"ordered"}}])"),
                   kBody);
  auto number = [&](int line) {
    const QTextBlock b = doc.findBlockByNumber(line);
    // itemNumber counts from 0 within one QTextList.
    return b.textList()->itemNumber(b);
  };
  EXPECT_EQ(number(0), 0);
  EXPECT_EQ(number(2), 1);  // "b" is the second item after the nested "a1"
  EXPECT_EQ(number(1), 0);
  EXPECT_EQ(number(3), 0);  // a nested run restarts under each item
  EXPECT_EQ(number(5), 0);  // a plain line ends the list
  // Nested runs under different items are held by different lists.
  EXPECT_NE(doc.findBlockByNumber(1).textList(), doc.findBlockByNumber(3).textList());
}

TEST(DeltaCodec, CheckedLinesCarryTheirMarker) {
  QTextDocument doc;
  DeltaCodec::load(doc,
                   QStringLiteral(R"([{"insert":"a"},{"insert":"\n","attributes":{"list":"checked"}},)"
                                  R"({"insert":"b"},{"insert":"\n","attributes":{"list":"unchecked"}}])"),
                   kBody);
  // Checked and unchecked lists are carried as block markers; switching the line to bullet clears
  // its marker.
  EXPECT_EQ(doc.findBlockByNumber(0).blockFormat().marker(), QTextBlockFormat::MarkerType::Checked);
  EXPECT_EQ(doc.findBlockByNumber(1).blockFormat().marker(), QTextBlockFormat::MarkerType::Unchecked);
  QTextCursor c(doc.findBlockByNumber(1));
  rich_text::setListKind(c, ListKind::Bullet);
  EXPECT_EQ(doc.findBlockByNumber(1).blockFormat().marker(), QTextBlockFormat::MarkerType::NoMarker);
  EXPECT_EQ(DeltaCodec::listKind(doc.findBlockByNumber(1)), ListKind::Bullet);
  EXPECT_EQ(DeltaCodec::listKind(doc.findBlockByNumber(0)), ListKind::Checked);
}

// ---- sizes ----

// ---- long lists ----

namespace {

// Processor time, not wall time: a busy machine does not make it longer.
double cpuSecondsSince(std::clock_t start) { return double(std::clock() - start) / CLOCKS_PER_SEC; }

// Well above the quarter second these take on a quiet machine and far below
// the many seconds of a list re-laid on every line, so a crowded or small CI
// machine still passes while the quadratic load still fails.
constexpr double kGenerousCpuSeconds = 2.0;

// `lines` bulleted lines whose levels go 0, 1, 2, 0 over and over, as the
// codec stores them: half of them one top-level run.
QString bulletedSection(int lines, const char* kind = "bullet") {
  // Level is i % 4 mapped to 0, 1, 2, 0; level 0 writes no indent key, so indent always comes
  // before list, e.g. i = 5 writes "indent":1.
  QString out = QStringLiteral("[");
  for (int i = 0; i < lines; ++i) {
    const int level = i % 4 == 3 ? 0 : i % 4;
    if (i) out += u',';
    out += QStringLiteral(R"({"insert":"line %1"},{"insert":"\n","attributes":{)").arg(i);
    if (level) out += QStringLiteral(R"("indent":%1,)").arg(level);
    out += QStringLiteral(R"("list":"%1"}})").arg(QLatin1String(kind));
  }
  return out + u']';
}

}  // namespace

TEST(DeltaCodecLongLists, TwentyThousandBulletedLinesLoadAtOnceAndStoreTheSameDelta) {
  const QString stored = bulletedSection(20000);
  QTextDocument doc;
  const std::clock_t start = std::clock();
  // Only the load is timed, against kGenerousCpuSeconds.
  ASSERT_EQ(DeltaCodec::load(doc, stored, kBody), StoredForm::Delta);
  // Adding the lines to one list one by one took 12 s of processor time.
  EXPECT_LT(cpuSecondsSince(start), kGenerousCpuSeconds);
  ASSERT_EQ(doc.blockCount(), 20000);
  int n = 0;
  for (QTextBlock b = doc.begin(); b.isValid(); b = b.next(), ++n) {
    const int level = n % 4 == 3 ? 0 : n % 4;
    ASSERT_EQ(DeltaCodec::listKind(b), ListKind::Bullet) << n;
    ASSERT_EQ(DeltaCodec::indentLevel(b), level) << n;
    // The list style depends on the QTextList's indent: 1 disc, 2 circle, anything else square.
    ASSERT_EQ(b.textList()->format().style(), b.textList()->format().indent() == 1   ? QTextListFormat::ListDisc
                                              : b.textList()->format().indent() == 2 ? QTextListFormat::ListCircle
                                                                                     : QTextListFormat::ListSquare)
        << n;
    ASSERT_EQ(b.text(), QStringLiteral("line %1").arg(n));
  }
  // Exact string comparison: the codec's key order, indent before list, matches bulletedSection's.
  EXPECT_EQ(DeltaCodec::store(doc), stored);
}

TEST(DeltaCodecLongLists, AToolbarEditInsideALongRunChangesOnlyItsLine) {
  const QString stored = bulletedSection(8000);
  QTextDocument doc;
  ASSERT_EQ(DeltaCodec::load(doc, stored, kBody), StoredForm::Delta);
  // A new line added inside a list by Enter joins its neighbour's list.
  QTextCursor enter(doc.findBlockByNumber(3000));
  enter.movePosition(QTextCursor::EndOfBlock);
  enter.insertBlock();
  enter.insertText(QStringLiteral("added"));
  QTextCursor line(doc.findBlockByNumber(5000));
  const std::clock_t start = std::clock();
  // Indent +1, then list off and on again: the line ends one level deeper and still bulleted.
  rich_text::changeIndent(line, 1);
  rich_text::toggleBulletList(line);
  rich_text::toggleBulletList(line);
  EXPECT_LT(cpuSecondsSince(start), kGenerousCpuSeconds);
  QString want = stored;
  const QString old3000 = QStringLiteral(R"({"insert":"line 3000"},{"insert":"\n","attributes":{"list":"bullet"}},)");
  ASSERT_TRUE(want.contains(old3000));
  want.replace(old3000, old3000 + QStringLiteral(R"({"insert":"added"},{"insert":"\n","attributes":{"list":"bullet"}},)"));
  // Block 5000 is now "line 4999", a top-level line.
  const QString old5000 = QStringLiteral(R"({"insert":"line 4999"},{"insert":"\n","attributes":{"list":"bullet"}})");
  ASSERT_TRUE(want.contains(old5000));
  want.replace(old5000, QStringLiteral(R"({"insert":"line 4999"},{"insert":"\n","attributes":{"indent":1,"list":"bullet"}})"));
  EXPECT_EQ(DeltaCodec::store(doc), want);
}

TEST(DeltaCodecLongLists, NumberedLinesCountAlongTheWholeRun) {
  // 1200 ordered lines, half of them top level (i % 4 of 0 or 3), giving 600 numbered top-level
  // items.
  const QString stored = bulletedSection(1200, "ordered");
  QTextDocument doc;
  ASSERT_EQ(DeltaCodec::load(doc, stored, kBody), StoredForm::Delta);
  int top = 0;
  std::set<const QTextList*> holders;
  for (QTextBlock b = doc.begin(); b.isValid(); b = b.next()) {
    if (DeltaCodec::indentLevel(b) != 0) {
      // Each nested run is one line long and starts again under its item.
      ASSERT_EQ(rich_text::listNumber(b), 1) << b.blockNumber();
      continue;
    }
    ++top;
    ASSERT_EQ(rich_text::listNumber(b), top) << b.blockNumber();
    // The top-level mark is the number followed by a dot, e.g. "12.".
    ASSERT_EQ(rich_text::numberMark(b), QString::number(top) + u'.');
    holders.insert(b.textList());
  }
  EXPECT_EQ(top, 600);
  // The run is held by several lists, and the count goes on past their ends.
  EXPECT_GT(holders.size(), 1u);
  EXPECT_EQ(DeltaCodec::store(doc), stored);
}

// A run of numbered lines at each level, longer than the lists that hold it:
// every line shows what Qt shows for the same line of one list holding the
// whole run (built line by line, which is quick for a few hundred lines).
class DeltaNumberMarks : public ::testing::TestWithParam<int> {};

TEST_P(DeltaNumberMarks, CountAcrossTheListsOfARunAsOneListWould) {
  const int level = GetParam();
  // 300 ordered lines, all at the level under test.
  constexpr int kLines = 300;
  QString stored = QStringLiteral("[");
  for (int i = 0; i < kLines; ++i) {
    if (i) stored += u',';
    stored += QStringLiteral(R"({"insert":"line %1"},{"insert":"\n","attributes":{)").arg(i);
    if (level) stored += QStringLiteral(R"("indent":%1,)").arg(level);
    stored += QStringLiteral(R"("list":"ordered"}})");
  }
  stored += u']';
  QTextDocument doc;
  ASSERT_EQ(DeltaCodec::load(doc, stored, kBody), StoredForm::Delta);
  ASSERT_EQ(doc.blockCount(), kLines);
  // The load must split the run over more than one QTextList.
  ASSERT_NE(doc.begin().textList(), doc.lastBlock().textList());

  QTextDocument whole;
  QTextCursor cursor(&whole);
  for (int i = 0; i < kLines; ++i) {
    if (i) cursor.insertBlock();
    cursor.insertText(QStringLiteral("line %1").arg(i));
  }
  // Reference document: a single list with the loaded list's format, with blocks added one at a
  // time.
  QTextList* one = QTextCursor(whole.begin()).createList(doc.begin().textList()->format());
  for (QTextBlock b = whole.begin().next(); b.isValid(); b = b.next()) one->add(b);

  QTextBlock b = doc.begin();
  for (QTextBlock w = whole.begin(); w.isValid(); w = w.next(), b = b.next())
    ASSERT_EQ(rich_text::numberMark(b), one->itemText(w)) << level << " line " << w.blockNumber();
  EXPECT_EQ(DeltaCodec::store(doc), stored);

  // A line added by Enter in the first list moves every later number on.
  QTextCursor enter(doc.findBlockByNumber(10));
  enter.movePosition(QTextCursor::EndOfBlock);
  enter.insertBlock();
  EXPECT_EQ(rich_text::listNumber(doc.lastBlock()), kLines + 1);
  // Adds a last line to the reference too, so the last marks can be compared again.
  cursor.insertBlock();
  EXPECT_EQ(rich_text::numberMark(doc.lastBlock()), one->itemText(whole.lastBlock()));
}

INSTANTIATE_TEST_SUITE_P(Levels, DeltaNumberMarks, ::testing::Values(0, 1, 2),
                         [](const auto& info) { return "Level" + std::to_string(info.param); });

TEST(DeltaCodec, NoNumberForOtherLines) {
  QTextDocument doc;
  DeltaCodec::load(doc,
                   QStringLiteral(R"([{"insert":"a"},{"insert":"\n","attributes":{"list":"bullet"}},)"
                                  R"({"insert":"plain\n"}])"),
                   kBody);
  for (QTextBlock b = doc.begin(); b.isValid(); b = b.next()) {
    // A bullet line and a plain line both have no number and an empty mark.
    EXPECT_EQ(rich_text::listNumber(b), 0);
    EXPECT_EQ(rich_text::numberMark(b), QString());
  }
}

TEST(DeltaCodec, AnUnreadSectionGoesBackAsItWasRead) {
  struct Case {
    const char* name;
    std::optional<QString> stored;
    QString written;
  };
  // Spelt as no encoder of this codec writes it: spaces, ops not merged,
  // attributes first, a missing last line end and a key no op has.
  const QString respelt = QStringLiteral(
      "[ {\"attributes\": {\"bold\": true}, \"insert\": \"a\"}, {\"insert\": \"b\"},\n"
      "  {\"insert\": \"c\", \"origin\": \"tablet\"} ]");
  const std::vector<Case> cases = {
      {"null", std::nullopt, QString()},
      {"empty", QStringLiteral(""), QString()},
      {"blank", QStringLiteral(" \n\t "), QString()},
      {"a Delta spelt otherwise", respelt, respelt},
      {"a Delta of blanks", QStringLiteral(R"([{"insert":"  \n"}])"), QStringLiteral(R"([{"insert":"  \n"}])")},
      {"legacy text", QStringLiteral("Note\r\nsecond"), QStringLiteral(R"([{"insert":"Note\nsecond\n"}])")},
      {"broken JSON", QStringLiteral("[{\"insert\":"), QStringLiteral(R"([{"insert":"[{\"insert\":\n"}])")},
  };
  // storeUnread returns a null QString for null, empty or blank input. It returns a Delta exactly
  // as it was read, even one of blanks. Any other text becomes one insert op, with CRLF as LF and
  // a final line break.
  for (const Case& c : cases) EXPECT_EQ(DeltaCodec::storeUnread(c.stored), c.written) << c.name;
}

TEST(DeltaCodec, SizeNamesAndFactors) {
  struct Row {
    TextSize size;
    const char* name;
    qreal factor;
    int pxAt16;
    int pxAt20;
  };
  // Normal has the empty name and factor 1; e.g. large at a 20 px body gives 1.5 x 20 = 30 px.
  for (const Row& r : {Row{TextSize::Normal, "", 1.0, 16, 20}, Row{TextSize::Small, "small", 0.75, 12, 15},
                       Row{TextSize::Large, "large", 1.5, 24, 30}, Row{TextSize::Huge, "huge", 2.5, 40, 50}}) {
    EXPECT_EQ(DeltaCodec::sizeName(r.size), QString::fromLatin1(r.name));
    EXPECT_EQ(DeltaCodec::sizeFromName(QString::fromLatin1(r.name)), r.size);
    EXPECT_DOUBLE_EQ(DeltaCodec::sizeFactor(r.size), r.factor);
    EXPECT_EQ(DeltaCodec::pixelSize(r.size, 16), r.pxAt16);
    EXPECT_EQ(DeltaCodec::pixelSize(r.size, 20), r.pxAt20);
  }
  // Size names are matched exactly: "normal" and a capitalised name are not sizes.
  EXPECT_FALSE(DeltaCodec::sizeFromName(u"normal"));
  EXPECT_FALSE(DeltaCodec::sizeFromName(u"Huge"));
}

TEST(DeltaCodec, TextScaleResizesRunsButKeepsTheirNames) {
  const QString stored = QStringLiteral(
      R"([{"insert":"s","attributes":{"size":"small"}},{"insert":"l","attributes":{"size":"large","bold":true}},)"
      R"({"insert":"h","attributes":{"size":"huge"}},{"insert":"n\n"}])");
  QTextDocument doc;
  DeltaCodec::load(doc, stored, 16);
  auto pixels = [&](int pos) {
    QTextCursor c(&doc);
    // QTextCursor::charFormat gives the format of the character before the position, hence pos +
    // 1.
    c.setPosition(pos + 1);
    return c.charFormat().intProperty(QTextFormat::FontPixelSize);
  };
  EXPECT_EQ(pixels(0), 12);
  EXPECT_EQ(pixels(1), 24);
  EXPECT_EQ(pixels(2), 40);
  // Rescaling to a 20 px body changes each named run's pixel size; runs of normal size have none
  // (0), and the stored Delta is unchanged.
  DeltaCodec::applyBodyPixelSize(doc, 20);
  EXPECT_EQ(pixels(0), 15);
  EXPECT_EQ(pixels(1), 30);
  EXPECT_EQ(pixels(2), 50);
  EXPECT_EQ(pixels(3), 0);
  EXPECT_EQ(parsed(DeltaCodec::store(doc)), parsed(stored));
}

TEST(DeltaCodec, PixelSizeAloneStoresNoSizeName) {
  QTextDocument doc;
  QTextCursor c(&doc);
  QTextCharFormat format;
  // A pixel size without a size name must store as plain text.
  format.setProperty(QTextFormat::FontPixelSize, 24);  // what "large" would give at 16 px
  c.insertText(QStringLiteral("x"), format);
  EXPECT_EQ(parsed(DeltaCodec::store(doc)), parsed(R"([{"insert":"x\n"}])"));
}

// ---- paste ----

TEST(DeltaCodec, PastedHtmlArrivesAsPlainText) {
  QMimeData html;
  html.setHtml(QStringLiteral("<p><b>Bold</b> and <span style=\"color:#ff0000\">red</span></p>"
                              "<table><tr><td>cell one</td><td>cell two</td></tr></table>"));
  // HTML is reduced to its text, with no tags left.
  const QString text = rich_text::plainTextFrom(html);
  EXPECT_TRUE(text.contains(QStringLiteral("Bold and red"))) << text.toStdString();
  EXPECT_TRUE(text.contains(QStringLiteral("cell one"))) << text.toStdString();
  EXPECT_FALSE(text.contains(u'<'));

  QTextDocument doc;
  QTextCursor c(&doc);
  rich_text::insertPlainText(c, text);
  // Text pasted this way carries no attributes at all.
  for (const QJsonValue& op : parsed(DeltaCodec::store(doc)).toArray())
    EXPECT_FALSE(op.toObject().contains("attributes")) << DeltaCodec::store(doc).toStdString();

  QMimeData both;
  both.setText(QStringLiteral("the plain one"));
  both.setHtml(QStringLiteral("<b>the rich one</b>"));
  // When the clipboard has both, the plain text wins over the HTML.
  EXPECT_EQ(rich_text::plainTextFrom(both), QStringLiteral("the plain one"));
}

TEST(DeltaCodec, InsertedTextBreaksLinesAndTakesTheCaretFormat) {
  QTextDocument doc;
  DeltaCodec::load(doc, QStringLiteral(R"([{"insert":"ab","attributes":{"bold":true}},{"insert":"\n","attributes":{"list":"bullet"}}])"),
                   kBody);
  QTextCursor c(&doc);
  c.setPosition(1);
  rich_text::insertPlainText(c, QStringLiteral("1\r\n2\u20283\r4\u2029x\u0007\u001b\tz"));
  EXPECT_EQ(parsed(DeltaCodec::store(doc)),
            parsed(R"([{"insert":"a1","attributes":{"bold":true}},{"insert":"\n","attributes":{"list":"bullet"}},)"
                   R"({"insert":"2","attributes":{"bold":true}},{"insert":"\n","attributes":{"list":"bullet"}},)"
                   R"({"insert":"3","attributes":{"bold":true}},{"insert":"\n","attributes":{"list":"bullet"}},)"
                   R"({"insert":"4","attributes":{"bold":true}},{"insert":"\n","attributes":{"list":"bullet"}},)"
                   R"({"insert":"x\tzb","attributes":{"bold":true}},{"insert":"\n","attributes":{"list":"bullet"}}])"));
}

TEST(DeltaCodec, TextTypedAfterAnEmbedIsText) {
  QTextDocument doc;
  DeltaCodec::load(doc, QStringLiteral(R"([{"insert":{"image":"x"},"attributes":{"width":"9"}},{"insert":"\n"}])"), kBody);
  QTextCursor c(&doc);
  // Position 1 is just after the embed: text typed there carries no embed attributes, and bold set
  // with no selection applies only to "c".
  c.setPosition(1);
  c.insertText(QStringLiteral("a"));
  rich_text::insertPlainText(c, QStringLiteral("b"));
  rich_text::setBold(c, true);
  c.insertText(QStringLiteral("c"));
  EXPECT_EQ(parsed(DeltaCodec::store(doc)),
            parsed(R"([{"insert":{"image":"x"},"attributes":{"width":"9"}},{"insert":"ab"},)"
                   R"({"insert":"c","attributes":{"bold":true}},{"insert":"\n"}])"));
}

// ---- bullet marks ----

TEST(DeltaCodec, BulletMarksFollowTheIndentLevel) {
  struct Row {
    int level;
    const char* glyph;
    std::optional<qreal> style;
    std::optional<qreal> size;
    qreal drop;
  };
  // The glyph repeats every three levels. Level 1 and level 4 marks drop by 0.34 of the size, 14
  // when no style size is given. With a style size of 20 the marks take that size, and the level 1
  // mark is half of it.
  const Row rows[] = {
      {0, "\u25CF", std::nullopt, std::nullopt, 0},  {1, "\u25CB", std::nullopt, std::nullopt, 0.34 * 14},
      {2, "\u25AA", std::nullopt, std::nullopt, 0},  {3, "\u25CF", std::nullopt, std::nullopt, 0},
      {4, "\u25CB", std::nullopt, std::nullopt, 0.34 * 14}, {0, "\u25CF", 20.0, 20.0, 0},
      {1, "\u25CB", 20.0, 10.0, 0.34 * 20},          {2, "\u25AA", 20.0, 20.0, 0},
  };
  for (const Row& r : rows) {
    // Takes the indent level and an optional style pixel size.
    const rich_text::BulletMark mark = rich_text::bulletMark(r.level, r.style);
    EXPECT_EQ(mark.glyph, QString::fromUtf8(r.glyph)) << r.level;
    EXPECT_EQ(mark.pixelSize, r.size) << r.level;
    EXPECT_DOUBLE_EQ(mark.dropPx, r.drop) << r.level;
  }
}

}  // namespace
