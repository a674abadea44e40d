#pragma once

// The stored form of the chart's rich-text sections: Delta JSON text (an array
// of insert operations) read into and written from a QTextDocument. No
// widgets: the chart's editor, the tests and the report builder share it.
//
// What the document holds, so that an unedited load and save gives the same
// JSON back:
// - "bold", "italic", "underline" (true) and "size" ("small", "large",
//   "huge") as the native character format; the size name rides along in a
//   format property, so it is never guessed back from a pixel size.
// - "list" ("bullet", "ordered", "checked", "unchecked") and "indent" (a
//   whole number 1..kMaxIndent) as QTextList membership and block indent.
// - Every other key, and a known key with a value the toolbar never makes
//   ("bold": false, "indent": 40, "list": "dash"), verbatim in a format
//   property: inline keys on the character format, line keys on the block.
// - An embed ({"insert": {...}}) as one U+FFFC character of its own object
//   type, its JSON and attributes verbatim. Nothing draws it.
//
// Stored text the codec cannot keep: a carriage return or U+2029 inside an
// insert becomes a line break (QTextCursor splits lines at both).

#include <QJsonArray>
#include <QString>
#include <QStringView>

#include <memory>
#include <optional>

class QDeadlineTimer;
class QMimeData;
class QTextBlock;
class QTextCharFormat;
class QTextCursor;
class QTextDocument;

namespace talvoren {

// The toolbar's font sizes; Normal is the body size and stores no "size".
enum class TextSize { Normal, Small, Large, Huge };

enum class ListKind { None, Bullet, Ordered, Checked, Unchecked };

// How a stored column was read.
enum class StoredForm {
  Empty,      // NULL, "" or blank: an empty document
  Delta,      // a valid Delta array
  PlainText,  // anything else, shown as the whole stored text, unformatted
};

class DeltaCodec {
 public:
  // Deepest "indent" kept as a real indent; deeper values stay verbatim.
  static constexpr int kMaxIndent = 8;

  // Replaces the document's content with the stored text; the document is
  // left unmodified with an empty undo stack. `bodyPixelSize` sizes the
  // "size" runs (see pixelSize).
  static StoredForm load(QTextDocument& doc, const std::optional<QString>& stored,
                         qreal bodyPixelSize);
  // The column text: "" when the plain text, trimmed, is empty; otherwise
  // the compact Delta JSON (canonical: equal-attribute neighbours merged,
  // line attributes on the "\n", the last op ending in "\n").
  static QString store(const QTextDocument& doc);
  static QJsonArray toDelta(const QTextDocument& doc);
  // The column text Save writes for a section never read into a document:
  // a valid Delta exactly as stored, never decoded (re-encoding it would
  // only respell it); "" for an empty or blank text; a text from before
  // rich text as store() of it loaded (plain text, one line per line).
  static QString storeUnread(const std::optional<QString>& stored);

  // The stored text as a valid Delta, or none (see isValidDelta).
  static std::optional<QJsonArray> parseDelta(const QString& stored);
  // A non-empty array of objects, each with "insert" (a text or an object)
  // and optionally "attributes" (an object), and neither "retain" nor
  // "delete" (those make a change, not a document). Other keys of an op are
  // ignored (and not written back): a stray key costs that key, never the
  // section's formatting. A missing final "\n" is accepted.
  static bool isValidDelta(const QJsonArray& ops);

  // Font sizes: small, large and huge are 0.75, 1.5 and 2.5 times the body
  // pixel size (which already carries the text scale).
  static QString sizeName(TextSize size);  // "" for Normal
  static std::optional<TextSize> sizeFromName(QStringView name);
  static qreal sizeFactor(TextSize size);
  static int pixelSize(TextSize size, qreal bodyPixelSize);
  // Resizes every sized run for a new body size (a text-scale change). It
  // edits formats, so the document emits contentsChange: a caller that marks
  // edits on that signal guards around this call.
  static void applyBodyPixelSize(QTextDocument& doc, qreal bodyPixelSize);

  static TextSize textSize(const QTextCharFormat& format);
  static bool isBold(const QTextCharFormat& format);
  static bool isItalic(const QTextCharFormat& format);
  static bool isUnderline(const QTextCharFormat& format);
  static ListKind listKind(const QTextBlock& block);
  // 0 for a line without an indent, for list and other lines alike.
  static int indentLevel(const QTextBlock& block);
};

// store() a few lines at a time, so that a long section can be written
// between the window's frames: step() until it answers true, then result()
// is the text store() gives. The document must not change between the steps
// (a caller that lets the user edit meanwhile starts a new encoder after an
// edit); nor may it go before the encoder.
class DeltaEncoder {
 public:
  explicit DeltaEncoder(const QTextDocument& doc);
  ~DeltaEncoder();
  DeltaEncoder(const DeltaEncoder&) = delete;
  DeltaEncoder& operator=(const DeltaEncoder&) = delete;

  // Encodes lines until `deadline` has passed (at least a few); true once the
  // whole document is done.
  bool step(const QDeadlineTimer& deadline);
  bool done() const;
  QString result() const;

  struct Walk;

 private:
  std::unique_ptr<Walk> walk_;
};

// The toolbar's edits, on a cursor of the document. With a selection they
// change the selected text (or the selected lines); without one the inline
// edits change the cursor's format for the next typing, so an editor copies
// its cursor, calls these and hands the cursor back (setTextCursor).
// Each edit is one undo step, and a key it sets natively drops that key's
// verbatim value.
namespace rich_text {

void setBold(QTextCursor& cursor, bool on);
void setItalic(QTextCursor& cursor, bool on);
void setUnderline(QTextCursor& cursor, bool on);
void setTextSize(QTextCursor& cursor, TextSize size, qreal bodyPixelSize);
// Bulleted when any touched line is not, plain (keeping its indent) when all
// are.
void toggleBulletList(QTextCursor& cursor);
// Moves the touched lines by `delta` levels, within 0..kMaxIndent.
void changeIndent(QTextCursor& cursor, int delta);
// Sets the touched lines' list kind, keeping their indents.
void setListKind(QTextCursor& cursor, ListKind kind);
// Backspace at the start of a list line, without a selection: the line
// leaves its list and keeps its indent. QTextEdit's own handling would add
// the list's indent to the line's (one level too deep). False when it does
// not apply, and the editor goes on as usual.
bool leaveListAtLineStart(QTextCursor& cursor);

// The text that paste and drop bring: the plain text, or the HTML's text
// when no plain text comes along; never formatting.
QString plainTextFrom(const QMimeData& mime);
// Inserts text as typed: line breaks of every kind (\r\n, \r, U+2028,
// U+2029) become new lines in the current line's format, other control
// characters are dropped; the text takes the cursor's inline format.
void insertPlainText(QTextCursor& cursor, const QString& text);

// The number of a numbered line, from 1, counted along its whole run of
// lines (a long run is held by several lists, see the codec); 0 for any
// other line.
int listNumber(const QTextBlock& block);
// What a numbered line shows before its text, as the editor's own mark of a
// list line ("12.", "c.", "iv."), counted by listNumber; "" for any other
// line.
QString numberMark(const QTextBlock& block);

// The mark a bulleted line draws, by its indent level: "●", "○", "▪" in
// turn. With the line style's font size, the mark's pixel size is that size
// times 1.0, 0.5 and 1.0; without one the mark keeps the style. The "○" is
// moved down by 0.34 times the line's font size (14 when the style gives
// none). The mark sits right-aligned in its column.
struct BulletMark {
  QString glyph;
  std::optional<qreal> pixelSize;
  qreal dropPx = 0;
};
BulletMark bulletMark(int indentLevel, std::optional<qreal> styleFontPixelSize);

}  // namespace rich_text

}  // namespace talvoren
