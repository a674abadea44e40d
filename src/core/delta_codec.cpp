/*
 * Loads a stored Delta (a JSON array of insert ops) into a QTextDocument and writes the document
 * back as one; it also carries the toolbar edits that change the same formats. Bold, italic,
 * underline, size, list kind and indent become native Qt formats. Any other attribute is kept
 * verbatim as compact JSON in a user property on the char or block format, and embeds become
 * object-replacement characters, so store writes them back out. Lists are rebuilt by applyLines
 * from per-line specs whenever lines are loaded or edited. Encoding goes through
 * DeltaEncoder::Walk, which store() runs to the end and DeltaEncoder runs in deadline-bounded
 * steps, interning attribute objects so that each distinct one is written once.
 */
#include "core/delta_codec.h"

#include "core/json_writer.h"

#include <QFont>
#include <QDeadlineTimer>
#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QMimeData>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextDocumentFragment>
#include <QTextFormat>
#include <QTextList>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <set>
#include <vector>

namespace talvoren {

namespace {

// Format properties of our own. The extras hold compact JSON objects so that
// equal attributes give equal formats (and the document shares one format).
enum : int {
  // Ids sit above QTextFormat::UserProperty, each one the next integer after the last.
  // kSizeNameProp keeps the size's name beside its pixel size, so applyBodyPixelSize can recompute
  // the pixels when the body size changes.
  kSizeNameProp = QTextFormat::UserProperty + 0x4401,
  kInlineExtrasProp,
  kLineExtrasProp,
  kEmbedProp,
  kEmbedAttrsProp,
  kListGroupProp,
};
// Marks an embed's char format; isEmbed also requires kEmbedProp to be present.
constexpr int kEmbedObjectType = QTextFormat::UserObject + 0x44;

const QString kInsert = QStringLiteral("insert");
const QString kAttributes = QStringLiteral("attributes");
const QString kBold = QStringLiteral("bold");
const QString kItalic = QStringLiteral("italic");
const QString kUnderline = QStringLiteral("underline");
const QString kSize = QStringLiteral("size");
const QString kList = QStringLiteral("list");
const QString kIndent = QStringLiteral("indent");

struct SizeRow {
  TextSize size;
  const char* name;
  qreal factor;
};
// Large at a 14 px body gives qRound(1.5 * 14) = 21 px. An empty "size" string is not matched
// against Normal's row: inlineFormat keeps it verbatim instead.
constexpr SizeRow kSizes[] = {
    {TextSize::Normal, "", 1.0},
    {TextSize::Small, "small", 0.75},
    {TextSize::Large, "large", 1.5},
    {TextSize::Huge, "huge", 2.5},
};

struct ListRow {
  ListKind kind;
  const char* name;
};
// The names read from and written as the "list" line attribute.
constexpr ListRow kLists[] = {
    {ListKind::Bullet, "bullet"},
    {ListKind::Ordered, "ordered"},
    {ListKind::Checked, "checked"},
    {ListKind::Unchecked, "unchecked"},
};

// Lines of one group at one level share a QTextList; checked and unchecked
// lines share one, their state being the block's marker.
enum class ListGroup { Bullet = 1, Ordered = 2, Check = 3 };

// Any kind that is neither ordered nor a check kind lands in Bullet; applyLines only calls this
// for list lines.
ListGroup groupOf(ListKind kind) {
  switch (kind) {
    case ListKind::Ordered:
      return ListGroup::Ordered;
    case ListKind::Checked:
    case ListKind::Unchecked:
      return ListGroup::Check;
    default:
      return ListGroup::Bullet;
  }
}

// The style cycles with depth: an ordered line at level 4 takes numbers[1], ListLowerAlpha. Check
// lists always take ListDisc, because the block marker shows their state.
QTextListFormat::Style styleFor(ListGroup group, int level) {
  static constexpr QTextListFormat::Style bullets[] = {QTextListFormat::ListDisc, QTextListFormat::ListCircle,
                                                       QTextListFormat::ListSquare};
  static constexpr QTextListFormat::Style numbers[] = {QTextListFormat::ListDecimal, QTextListFormat::ListLowerAlpha,
                                                       QTextListFormat::ListLowerRoman};
  if (group == ListGroup::Ordered) return numbers[level % 3];
  if (group == ListGroup::Check) return QTextListFormat::ListDisc;
  return bullets[level % 3];
}

// Tells ordered lists from the rest when reading a document. Qt's upper-case styles count too,
// although styleFor never makes them.
bool isOrderedStyle(QTextListFormat::Style style) {
  switch (style) {
    case QTextListFormat::ListDecimal:
    case QTextListFormat::ListLowerAlpha:
    case QTextListFormat::ListUpperAlpha:
    case QTextListFormat::ListLowerRoman:
    case QTextListFormat::ListUpperRoman:
      return true;
    default:
      return false;
  }
}

// Compact JSON is the stored form of the extras. QJsonObject keeps its keys sorted, so equal
// objects give equal strings and therefore equal formats.
QString compact(const QJsonObject& object) {
  return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

// An absent property gives an empty object, and so does text that does not parse as a JSON object.
QJsonObject objectProperty(const QTextFormat& format, int property) {
  if (!format.hasProperty(property)) return {};
  return QJsonDocument::fromJson(format.stringProperty(property).toUtf8()).object();
}

// An empty object clears the property rather than storing "{}", so a format with no extras equals
// one that never had any.
void setObjectProperty(QTextFormat& format, int property, const QJsonObject& object) {
  if (object.isEmpty())
    format.clearProperty(property);
  else
    format.setProperty(property, compact(object));
}

// Used when an edit now sets a key natively: removing it from the verbatim extras leaves the
// native setting alone to decide what store writes for that key.
void dropExtraKey(QTextFormat& format, int property, const QString& key) {
  if (!format.hasProperty(property)) return;
  QJsonObject extras = objectProperty(format, property);
  if (!extras.contains(key)) return;
  extras.remove(key);
  setObjectProperty(format, property, extras);
}

bool isEmbed(const QTextCharFormat& format) {
  return format.objectType() == kEmbedObjectType && format.hasProperty(kEmbedProp);
}

// A format taken from next to an embed must not turn typed text into one.
void stripEmbed(QTextCharFormat& format) {
  format.clearProperty(kEmbedProp);
  format.clearProperty(kEmbedAttrsProp);
  format.clearProperty(QTextFormat::ObjectType);
  format.clearProperty(QTextFormat::ObjectIndex);
}

// A whole JSON number from 1 to kMaxIndent, or 0.
int nativeIndent(const QJsonValue& value) {
  if (!value.isDouble()) return 0;
  const double d = value.toDouble();
  // The negated range test also rejects NaN. 2.5 fails the floor test and a string fails isDouble,
  // so both give 0 and lineFormat keeps them verbatim.
  if (!(d >= 1 && d <= DeltaCodec::kMaxIndent) || d != std::floor(d)) return 0;
  return static_cast<int>(d);
}

std::optional<ListKind> listFromName(const QString& name) {
  for (const ListRow& row : kLists)
    if (name == QLatin1String(row.name)) return row.kind;
  return std::nullopt;
}

QString listName(ListKind kind) {
  for (const ListRow& row : kLists)
    if (row.kind == kind) return QString::fromLatin1(row.name);
  return {};
}

// Normal clears both the name and the pixel size, so the text follows the document's default font
// again.
void setSize(QTextCharFormat& format, TextSize size, qreal bodyPixelSize) {
  if (size == TextSize::Normal) {
    format.clearProperty(kSizeNameProp);
    format.clearProperty(QTextFormat::FontPixelSize);
    return;
  }
  format.setProperty(kSizeNameProp, DeltaCodec::sizeName(size));
  format.setProperty(QTextFormat::FontPixelSize, DeltaCodec::pixelSize(size, bodyPixelSize));
}

// Only the value true counts for the three flags. For example, "bold": false or an unknown size
// goes to the extras, so store writes it back unchanged.
QTextCharFormat inlineFormat(const QJsonObject& attributes, qreal bodyPixelSize) {
  QTextCharFormat format;
  QJsonObject extras;
  for (auto it = attributes.begin(); it != attributes.end(); ++it) {
    const QString& key = it.key();
    const QJsonValue value = it.value();
    if (key == kBold && value == QJsonValue(true)) {
      format.setFontWeight(QFont::Bold);
    } else if (key == kItalic && value == QJsonValue(true)) {
      format.setFontItalic(true);
    } else if (key == kUnderline && value == QJsonValue(true)) {
      format.setFontUnderline(true);
    } else if (key == kSize && value.isString() && !value.toString().isEmpty() &&
               DeltaCodec::sizeFromName(value.toString())) {
      setSize(format, *DeltaCodec::sizeFromName(value.toString()), bodyPixelSize);
    } else {
      extras.insert(key, value);
    }
  }
  setObjectProperty(format, kInlineExtrasProp, extras);
  return format;
}

// The embed's own attributes are kept whole in kEmbedAttrsProp; none of them become native
// formatting.
QTextCharFormat embedFormat(const QJsonObject& embed, const QJsonObject& attributes) {
  QTextCharFormat format;
  format.setObjectType(kEmbedObjectType);
  format.setProperty(kEmbedProp, compact(embed));
  setObjectProperty(format, kEmbedAttrsProp, attributes);
  return format;
}

// A line's native state: the list kind (None for a plain line) and the indent level.
struct LineSpec {
  ListKind kind = ListKind::None;
  int level = 0;
};

LineSpec lineSpecOf(const QTextBlock& block) {
  return {DeltaCodec::listKind(block), DeltaCodec::indentLevel(block)};
}

// Splits a line's attributes into what the document holds natively (the
// spec) and the verbatim rest (the returned block format's extras).
QTextBlockFormat lineFormat(const QJsonObject& attributes, LineSpec& spec) {
  QJsonObject extras;
  spec = {};
  for (auto it = attributes.begin(); it != attributes.end(); ++it) {
    const QString& key = it.key();
    const QJsonValue value = it.value();
    // A list name outside kLists, or an indent that nativeIndent rejects, stays among the extras.
    if (key == kList && value.isString() && listFromName(value.toString())) {
      spec.kind = *listFromName(value.toString());
    } else if (key == kIndent && nativeIndent(value) > 0) {
      spec.level = nativeIndent(value);
    } else {
      extras.insert(key, value);
    }
  }
  QTextBlockFormat format;
  setObjectProperty(format, kLineExtrasProp, extras);
  return format;
}

// A list fits when its group, its indent (level + 1, since Qt's list indent starts at 1) and the
// style that styleFor gives all agree.
bool listMatches(const QTextList* list, ListGroup group, int level) {
  const QTextListFormat format = list->format();
  return format.intProperty(kListGroupProp) == static_cast<int>(group) && format.indent() == level + 1 &&
         format.style() == styleFor(group, level);
}

// Qt marks every block of a list again each time one joins it, so a list of
// n lines costs n * n / 2 steps to build: 12 s for 20,000 bulleted lines, 16 s
// for 16,000 numbered ones. A long run of list lines is therefore held by
// lists of at most this many lines each, all with the same format: they look
// and store the same as one. Qt counts a numbered line within its own list
// only; rich_text::numberMark counts it along the whole run.
constexpr int kListChunk = 128;

// Puts `specs.size()` blocks from `first` on into lists and indents. Lines of
// one group at one level share a list until a plain line, or a shallower
// line, ends it (or until the list is full, when the run goes on in the next
// list); a deeper line opens a list of its own, so an ordered list nested
// between two items restarts its count while the outer one goes on. A block
// that already sits in a fitting list keeps it, so an edit of one line
// leaves its neighbours' formats alone.
void applyLines(QTextBlock first, const std::vector<LineSpec>& specs) {
  // For each level, the list currently taking lines at it, that list's group, and how many lines
  // the run has put into it so far.
  struct Open {
    ListGroup group;
    QTextList* list;
    int lines;
  };
  std::map<int, Open> open;
  // Lists already claimed in this pass. A block's old list that an earlier run has taken is not
  // reused, so two runs split by a plain line never merge.
  std::set<QTextList*> used;
  QTextBlock block = first;
  for (const LineSpec& spec : specs) {
    if (!block.isValid()) break;
    QTextList* current = block.textList();
    if (spec.kind == ListKind::None) {
      // A plain line closes every open list, so the next list line starts fresh.
      open.clear();
      if (current) current->remove(block);
    } else {
      // Closes lists deeper than this line. For example, after levels 0, 1, 1, a line at level 0
      // drops the level-1 list, so a later level-1 line starts a new list and restarts its count.
      open.erase(open.upper_bound(spec.level), open.end());
      const ListGroup group = groupOf(spec.kind);
      QTextList* target = nullptr;
      auto it = open.find(spec.level);
      // A line that sits in the open list stays there even past the chunk
      // size (a line added by Enter); past it, a new line starts the next list.
      if (it != open.end() && it->second.group == group &&
          (it->second.list == current || it->second.lines < kListChunk)) {
        target = it->second.list;
        ++it->second.lines;
      } else {
        // Keeping a block's own fitting list means the block is not touched at all.
        if (current && !used.count(current) && listMatches(current, group, spec.level)) {
          target = current;
        } else {
          QTextListFormat format;
          format.setStyle(styleFor(group, spec.level));
          format.setIndent(spec.level + 1);
          format.setProperty(kListGroupProp, static_cast<int>(group));
          // createList moves the block into the new list itself, which is why current becomes
          // target and no add follows.
          target = QTextCursor(block).createList(format);
          current = target;
        }
        open[spec.level] = {group, target, 1};
        used.insert(target);
      }
      if (current != target) {
        if (current) current->remove(block);
        target->add(block);
      }
    }
    QTextBlockFormat format = block.blockFormat();
    const QTextBlockFormat before = format;
    // List lines hold their depth in the list's indent, so their block indent is 0; plain lines
    // hold the level in the block indent.
    format.setIndent(spec.kind == ListKind::None ? spec.level : 0);
    if (spec.kind == ListKind::Checked)
      format.setMarker(QTextBlockFormat::MarkerType::Checked);
    else if (spec.kind == ListKind::Unchecked)
      format.setMarker(QTextBlockFormat::MarkerType::Unchecked);
    else
      format.clearProperty(QTextFormat::BlockMarker);
    // Writing only a changed format keeps untouched lines out of the edit.
    if (format != before) QTextCursor(block).setBlockFormat(format);
    block = block.next();
  }
}

// Below 2^53 a double holds every integer exactly. Such numbers are written without a fraction
// (3.0 as 3); larger finite ones are written as doubles, and NaN or infinity as null.
bool integral(double d) {
  return std::isfinite(d) && d == std::floor(d) && std::fabs(d) < 9007199254740992.0;
}

void writeValue(JsonWriter& w, const QJsonValue& value);

void writeObject(JsonWriter& w, const QJsonObject& object) {
  w.beginObject();
  for (auto it = object.begin(); it != object.end(); ++it) {
    w.key(it.key());
    writeValue(w, it.value());
  }
  w.endObject();
}

void writeValue(JsonWriter& w, const QJsonValue& value) {
  switch (value.type()) {
    case QJsonValue::Bool:
      w.value(value.toBool());
      break;
    case QJsonValue::Double: {
      const double d = value.toDouble();
      if (integral(d))
        w.integer(static_cast<qint64>(d));
      else if (std::isfinite(d))
        w.value(d);
      else
        w.null();
      break;
    }
    case QJsonValue::String:
      w.value(value.toString());
      break;
    case QJsonValue::Array: {
      w.beginArray();
      for (const QJsonValue& item : value.toArray()) writeValue(w, item);
      w.endArray();
      break;
    }
    case QJsonValue::Object:
      writeObject(w, value.toObject());
      break;
    default:
      w.null();
      break;
  }
}

// Distinct attribute objects, each with an id and its JSON written once:
// a chart of thousands of lines uses a handful of them.
class AttributeTable {
 public:
  // Id 0 is always the empty object, so ops with id 0 are written without "attributes".
  AttributeTable() { intern({}); }
  // Equal objects write equal JSON (QJsonObject keeps its keys sorted).
  int intern(const QJsonObject& attributes) {
    QByteArray json;
    if (!attributes.isEmpty()) {
      JsonWriter w;
      writeObject(w, attributes);
      json = w.toUtf8();
    }
    // The written JSON is the lookup key, so two separately built {"bold":true} objects share one
    // id.
    auto found = ids_.constFind(json);
    if (found != ids_.constEnd()) return *found;
    objects_.push_back(attributes);
    json_.push_back(json);
    const int id = static_cast<int>(objects_.size() - 1);
    ids_.insert(json, id);
    return id;
  }
  const QJsonObject& object(int id) const { return objects_[id]; }
  const QByteArray& json(int id) const { return json_[id]; }

 private:
  QHash<QByteArray, int> ids_;
  std::vector<QJsonObject> objects_;
  std::vector<QByteArray> json_;
};

// Ops as Delta.push makes them: a text next to a text with equal attributes
// joins it; embeds stand alone.
class OpList {
 public:
  AttributeTable attributes;

  void pushText(const QString& text, int attributesId) {
    if (text.isEmpty()) return;
    // Joins a text onto the previous text op with the same id, as Delta.push does; "ab" then "c",
    // both with id 3, give one op "abc".
    if (!ops_.empty() && ops_.back().isText() && ops_.back().attributesId == attributesId) {
      ops_.back().text += text;
      return;
    }
    ops_.push_back({text, -1, attributesId});
  }
  void pushEmbed(const QJsonObject& embed, int attributesId) {
    // Embeds never merge; each one gets its own slot in embeds_.
    ops_.push_back({{}, static_cast<int>(embeds_.size()), attributesId});
    embeds_.push_back(embed);
  }
  QJsonArray toArray() const {
    QJsonArray array;
    for (const Op& op : ops_) {
      QJsonObject object;
      object.insert(kInsert, op.isText() ? QJsonValue(op.text) : QJsonValue(embeds_[op.embed]));
      if (op.attributesId != 0) object.insert(kAttributes, attributes.object(op.attributesId));
      array.append(object);
    }
    return array;
  }
  // The same text JsonWriter gives for the whole array, with each distinct
  // attribute object written only once.
  QByteArray toJson() const {
    // Built by hand so that each op copies its attribute JSON from the table instead of writing it
    // again. 48 bytes per op is only a starting reserve.
    QByteArray out;
    out.reserve(static_cast<qsizetype>(ops_.size()) * 48);
    out += '[';
    bool first = true;
    for (const Op& op : ops_) {
      if (!first) out += ',';
      first = false;
      out += "{\"insert\":";
      if (op.isText()) {
        out += JsonWriter::quote(op.text);
      } else {
        JsonWriter w;
        writeObject(w, embeds_[op.embed]);
        out += w.toUtf8();
      }
      if (op.attributesId != 0) {
        out += ",\"attributes\":";
        out += attributes.json(op.attributesId);
      }
      out += '}';
    }
    out += ']';
    return out;
  }

 private:
  struct Op {
    QString text;
    int embed;  // index into embeds_, or -1 for a text
    int attributesId;
    bool isText() const { return embed < 0; }
  };
  std::vector<Op> ops_;
  std::vector<QJsonObject> embeds_;
};

// The native flags are inserted after the extras, so they win over a verbatim key of the same
// name.
QJsonObject inlineAttributes(const QTextCharFormat& format) {
  QJsonObject attributes = objectProperty(format, kInlineExtrasProp);
  if (DeltaCodec::isBold(format)) attributes.insert(kBold, true);
  if (DeltaCodec::isItalic(format)) attributes.insert(kItalic, true);
  if (DeltaCodec::isUnderline(format)) attributes.insert(kUnderline, true);
  const TextSize size = DeltaCodec::textSize(format);
  if (size != TextSize::Normal) attributes.insert(kSize, DeltaCodec::sizeName(size));
  return attributes;
}

// "list" is written only for list lines and "indent" only above level 0; both go over any verbatim
// key of the same name.
QJsonObject lineAttributes(const QTextBlockFormat& format, ListKind kind, int level) {
  QJsonObject attributes = objectProperty(format, kLineExtrasProp);
  if (kind != ListKind::None) attributes.insert(kList, listName(kind));
  if (level > 0) attributes.insert(kIndent, level);
  return attributes;
}

}  // namespace

// The walk over the document that both store() and the stepped encoder make:
// the ops, the lookups that keep them cheap, and whether any text was seen.
struct DeltaEncoder::Walk {
  OpList ops;
  QHash<int, int> inlineIds;   // char format index -> attributes id
  QHash<qint64, int> lineIds;  // block format index, list kind and level -> attributes id
  QTextBlock block;
  bool sawText = false;  // embeds are no text: only embeds and blanks make an empty section

  // Encodes the current block and advances to the next one, so callers loop until block is
  // invalid. Every block ends with a "\n" op carrying the line's attributes.
  void encodeBlock() {
    static const QString newline(QLatin1Char('\n'));
    for (auto it = block.begin(); !it.atEnd(); ++it) {
      const QTextFragment fragment = it.fragment();
      if (!fragment.isValid()) continue;
      // Fragment text, not toPlainText: that one turns NBSP into a space.
      const QString text = fragment.text();
      const int formatIndex = fragment.charFormatIndex();
      // A char format index is turned into attributes once; later fragments with that index reuse
      // the id.
      auto cached = inlineIds.constFind(formatIndex);
      if (cached == inlineIds.constEnd()) {
        const QTextCharFormat format = fragment.charFormat();
        // Embed formats are not cached. Each time, every object-replacement character becomes an
        // embed op, and any other character in that fragment becomes text with no attributes.
        if (isEmbed(format)) {
          const QJsonObject embed = objectProperty(format, kEmbedProp);
          const int id = ops.attributes.intern(objectProperty(format, kEmbedAttrsProp));
          for (QChar ch : text) {
            if (ch == QChar::ObjectReplacementCharacter)
              ops.pushEmbed(embed, id);
            else
              ops.pushText(QString(ch), 0);
          }
          continue;
        }
        cached = inlineIds.insert(formatIndex, ops.attributes.intern(inlineAttributes(format)));
      }
      // The scan stops once one non-space character is seen; embeds and whitespace-only text never
      // set it.
      if (!sawText) sawText = std::any_of(text.begin(), text.end(), [](QChar ch) { return !ch.isSpace(); });
      ops.pushText(text, *cached);
    }
    const ListKind kind = DeltaCodec::listKind(block);
    const int level = DeltaCodec::indentLevel(block);
    // The list kind and level come from the block's list as well as its format, so the key packs
    // all three: format index shifted by 16, kind by 8, then the level.
    const qint64 key = (qint64(block.blockFormatIndex()) << 16) | (int(kind) << 8) | level;
    auto cached = lineIds.constFind(key);
    if (cached == lineIds.constEnd())
      cached = lineIds.insert(key, ops.attributes.intern(lineAttributes(block.blockFormat(), kind, level)));
    ops.pushText(newline, *cached);
    block = block.next();
  }
};

namespace {

// Walks the whole document in one go for toDelta.
OpList collectOps(const QTextDocument& doc) {
  DeltaEncoder::Walk walk;
  walk.block = doc.begin();
  while (walk.block.isValid()) walk.encodeBlock();
  return std::move(walk.ops);
}

void buildFromDelta(QTextDocument& doc, const QJsonArray& ops, qreal bodyPixelSize) {
  QTextCursor cursor(&doc);
  cursor.beginEditBlock();
  std::vector<LineSpec> specs;
  bool lineClosed = false;  // the last "\n" is waiting for content after it
  // The next block is inserted only when content follows a "\n". This keeps the Delta's final "\n"
  // from leaving an extra empty block.
  auto openLine = [&] {
    if (!lineClosed) return;
    cursor.insertBlock(QTextBlockFormat(), QTextCharFormat());
    lineClosed = false;
  };
  for (const QJsonValue& opValue : ops) {
    const QJsonObject op = opValue.toObject();
    const QJsonObject attributes = op.value(kAttributes).toObject();
    const QJsonValue insert = op.value(kInsert);
    if (insert.isObject()) {
      openLine();
      cursor.insertText(QString(QChar::ObjectReplacementCharacter), embedFormat(insert.toObject(), attributes));
      continue;
    }
    const QString text = insert.toString();
    // An empty string, or an insert that is neither a string nor an object (toString gives it
    // empty), adds nothing.
    if (text.isEmpty()) continue;
    QTextCharFormat format;
    bool haveFormat = false;
    qsizetype start = 0;
    // Splits at each "\n". For "a\nb", "a" is inserted, the block gets the op's line format, and
    // "b" goes into a new block. The op's attributes serve as the inline format for its pieces and
    // as the line attributes for its newlines.
    while (start <= text.size()) {
      const qsizetype end = text.indexOf(QLatin1Char('\n'), start);
      const QString piece = text.mid(start, end < 0 ? -1 : end - start);
      if (!piece.isEmpty()) {
        openLine();
        if (!haveFormat) {
          // Built lazily, once per op, and only if the op holds text besides newlines.
          format = inlineFormat(attributes, bodyPixelSize);
          haveFormat = true;
        }
        cursor.insertText(piece, format);
      }
      if (end < 0) break;
      openLine();
      LineSpec spec;
      // Only the verbatim line extras go into the block format here. The list kind and level are
      // collected into specs and applied together after all ops.
      cursor.setBlockFormat(lineFormat(attributes, spec));
      specs.push_back(spec);
      lineClosed = true;
      start = end + 1;
    }
  }
  // Content after the last "\n", or text with no "\n" at all, forms a final line with no
  // attributes.
  if (!lineClosed) specs.push_back({});
  // Lists are built in one pass after all the text, inside the same edit block.
  applyLines(doc.begin(), specs);
  cursor.endEditBlock();
}

// With no selection, only the cursor's typing format changes, stripped of embed properties so that
// typed text stays text. With a selection, the new formats are worked out per fragment during the
// walk and written only after it. Embeds are skipped.
template <class Change>
void editInline(QTextCursor& cursor, Change change) {
  if (!cursor.hasSelection()) {
    QTextCharFormat format = cursor.charFormat();
    stripEmbed(format);
    change(format);
    cursor.setCharFormat(format);
    return;
  }
  QTextDocument* doc = cursor.document();
  const int start = cursor.selectionStart();
  const int end = cursor.selectionEnd();
  struct Piece {
    int from;
    int to;
    QTextCharFormat format;
  };
  std::vector<Piece> pieces;
  for (QTextBlock block = doc->findBlock(start); block.isValid() && block.position() < end;
       block = block.next()) {
    for (auto it = block.begin(); !it.atEnd(); ++it) {
      const QTextFragment fragment = it.fragment();
      if (!fragment.isValid() || isEmbed(fragment.charFormat())) continue;
      const int from = std::max(start, fragment.position());
      const int to = std::min(end, fragment.position() + fragment.length());
      if (from >= to) continue;
      QTextCharFormat format = fragment.charFormat();
      change(format);
      // Only fragments whose format really changes are rewritten.
      if (format != fragment.charFormat()) pieces.push_back({from, to, format});
    }
  }
  cursor.beginEditBlock();
  for (const Piece& piece : pieces) {
    QTextCursor range(doc);
    range.setPosition(piece.from);
    range.setPosition(piece.to, QTextCursor::KeepAnchor);
    range.setCharFormat(piece.format);
  }
  cursor.endEditBlock();
}

}  // namespace

// ---- DeltaCodec ----

StoredForm DeltaCodec::load(QTextDocument& doc, const std::optional<QString>& stored, qreal bodyPixelSize) {
  // Undo is off while loading, so the load cannot be undone; the earlier setting is restored
  // afterwards, and setModified(false) marks the loaded text as unchanged.
  const bool undo = doc.isUndoRedoEnabled();
  doc.setUndoRedoEnabled(false);
  doc.clear();
  StoredForm form = StoredForm::Empty;
  // Null, empty or whitespace-only input leaves an empty document and StoredForm::Empty. Input
  // that is not a valid Delta is loaded as plain text.
  if (stored && !stored->trimmed().isEmpty()) {
    if (const std::optional<QJsonArray> ops = parseDelta(*stored)) {
      buildFromDelta(doc, *ops, bodyPixelSize);
      form = StoredForm::Delta;
    } else {
      QTextCursor(&doc).insertText(*stored, QTextCharFormat());
      form = StoredForm::PlainText;
    }
  }
  doc.setUndoRedoEnabled(undo);
  doc.setModified(false);
  return form;
}

// Gives the Delta text for a stored value without an editor. A valid Delta is returned as it is,
// plain text is converted through a temporary document, and blank input gives an empty string.
QString DeltaCodec::storeUnread(const std::optional<QString>& stored) {
  if (!stored || stored->trimmed().isEmpty()) return {};
  if (parseDelta(*stored)) return *stored;
  QTextDocument doc;
  QTextCursor(&doc).insertText(*stored, QTextCharFormat());
  return store(doc);
}

// One unbounded step of the stepped encoder, so store and DeltaEncoder give the same text.
QString DeltaCodec::store(const QTextDocument& doc) {
  DeltaEncoder encoder(doc);
  encoder.step(QDeadlineTimer(QDeadlineTimer::Forever));
  return encoder.result();
}

// ---- DeltaEncoder ----

DeltaEncoder::DeltaEncoder(const QTextDocument& doc) : walk_(std::make_unique<Walk>()) { walk_->block = doc.begin(); }

DeltaEncoder::~DeltaEncoder() = default;

// Returns true once every block is encoded. Even with an expired deadline a call encodes up to 16
// lines, so each call makes progress.
bool DeltaEncoder::step(const QDeadlineTimer& deadline) {
  // A handful of lines between looks at the clock: reading it costs more
  // than a short line.
  constexpr int kLinesPerLook = 16;
  while (walk_->block.isValid()) {
    for (int i = 0; i < kLinesPerLook && walk_->block.isValid(); ++i) walk_->encodeBlock();
    if (deadline.hasExpired()) break;
  }
  return done();
}

bool DeltaEncoder::done() const { return !walk_->block.isValid(); }

QString DeltaEncoder::result() const {
  // A document with no non-space text stores as an empty string, even when it holds embeds or
  // formatted blanks.
  if (!walk_->sawText) return {};
  return QString::fromUtf8(walk_->ops.toJson());
}

QJsonArray DeltaCodec::toDelta(const QTextDocument& doc) { return collectOps(doc).toArray(); }

// Any parse error, a JSON value other than an array, or an array that fails isValidDelta gives
// nullopt, which load treats as plain text.
std::optional<QJsonArray> DeltaCodec::parseDelta(const QString& stored) {
  QJsonParseError error{};
  const QJsonDocument json = QJsonDocument::fromJson(stored.toUtf8(), &error);
  if (error.error != QJsonParseError::NoError || !json.isArray()) return std::nullopt;
  QJsonArray ops = json.array();
  if (!isValidDelta(ops)) return std::nullopt;
  return ops;
}

bool DeltaCodec::isValidDelta(const QJsonArray& ops) {
  // An empty array is not a Delta, so a stored "[]" loads as plain text.
  if (ops.isEmpty()) return false;
  for (const QJsonValue& value : ops) {
    if (!value.isObject()) return false;
    const QJsonObject op = value.toObject();
    const QJsonValue insert = op.value(kInsert);
    // Every op must insert a string or an object, and its attributes, when present, must be an
    // object.
    if (!insert.isString() && !insert.isObject()) return false;
    if (op.contains(kAttributes) && !op.value(kAttributes).isObject()) return false;
    // "retain" and "delete" make it a change to a document, not one.
    if (op.contains(QLatin1String("retain")) || op.contains(QLatin1String("delete"))) return false;
  }
  return true;
}

QString DeltaCodec::sizeName(TextSize size) {
  for (const SizeRow& row : kSizes)
    if (row.size == size) return QString::fromLatin1(row.name);
  return {};
}

std::optional<TextSize> DeltaCodec::sizeFromName(QStringView name) {
  for (const SizeRow& row : kSizes)
    if (name == QLatin1String(row.name)) return row.size;
  return std::nullopt;
}

qreal DeltaCodec::sizeFactor(TextSize size) {
  for (const SizeRow& row : kSizes)
    if (row.size == size) return row.factor;
  return 1.0;
}

// Never below 1 px. For example, Small at a 14 px body gives qRound(10.5) = 11.
int DeltaCodec::pixelSize(TextSize size, qreal bodyPixelSize) {
  return std::max(1, qRound(sizeFactor(size) * bodyPixelSize));
}

// After the body size changes, recomputes the pixel size of every sized fragment from its stored
// size name; Normal text carries no pixel size. Pieces are gathered per block before any are
// written, and the whole pass is one undo step.
void DeltaCodec::applyBodyPixelSize(QTextDocument& doc, qreal bodyPixelSize) {
  QTextCursor cursor(&doc);
  cursor.beginEditBlock();
  for (QTextBlock block = doc.begin(); block.isValid(); block = block.next()) {
    struct Piece {
      int from;
      int to;
      QTextCharFormat format;
    };
    std::vector<Piece> pieces;
    for (auto it = block.begin(); !it.atEnd(); ++it) {
      const QTextFragment fragment = it.fragment();
      if (!fragment.isValid()) continue;
      QTextCharFormat format = fragment.charFormat();
      const TextSize size = textSize(format);
      if (size == TextSize::Normal) continue;
      const int px = pixelSize(size, bodyPixelSize);
      // Fragments already at the right size are left alone.
      if (format.intProperty(QTextFormat::FontPixelSize) == px) continue;
      format.setProperty(QTextFormat::FontPixelSize, px);
      pieces.push_back({fragment.position(), fragment.position() + fragment.length(), format});
    }
    for (const Piece& piece : pieces) {
      QTextCursor range(&doc);
      range.setPosition(piece.from);
      range.setPosition(piece.to, QTextCursor::KeepAnchor);
      range.setCharFormat(piece.format);
    }
  }
  cursor.endEditBlock();
}

// A missing or unknown size name reads as Normal.
TextSize DeltaCodec::textSize(const QTextCharFormat& format) {
  if (!format.hasProperty(kSizeNameProp)) return TextSize::Normal;
  return sizeFromName(format.stringProperty(kSizeNameProp)).value_or(TextSize::Normal);
}

// Anything heavier than Medium counts as bold, so a SemiBold weight is written as bold.
bool DeltaCodec::isBold(const QTextCharFormat& format) { return format.fontWeight() > QFont::Medium; }

bool DeltaCodec::isItalic(const QTextCharFormat& format) { return format.fontItalic(); }

bool DeltaCodec::isUnderline(const QTextCharFormat& format) { return format.fontUnderline(); }

// An ordered style decides first. Any other list is a check list only when the block carries a
// checked or unchecked marker.
ListKind DeltaCodec::listKind(const QTextBlock& block) {
  const QTextList* list = block.textList();
  if (!list) return ListKind::None;
  if (isOrderedStyle(list->format().style())) return ListKind::Ordered;
  switch (block.blockFormat().marker()) {
    case QTextBlockFormat::MarkerType::Checked:
      return ListKind::Checked;
    case QTextBlockFormat::MarkerType::Unchecked:
      return ListKind::Unchecked;
    default:
      return ListKind::Bullet;
  }
}

int DeltaCodec::indentLevel(const QTextBlock& block) {
  const QTextList* list = block.textList();
  // In a list, the depth is the list's indent minus one (applyLines sets level + 1); outside one,
  // it is the block's own indent. Both are clamped to 0..kMaxIndent.
  const int level = list ? list->format().indent() - 1 : block.blockFormat().indent();
  return std::clamp(level, 0, kMaxIndent);
}

// ---- toolbar edits ----

namespace rich_text {

namespace {

// Sets the native flag and drops the same key from the verbatim extras, so turning bold off also
// removes a stored "bold": false.
void flag(QTextCursor& cursor, const QString& key, bool on, void (*set)(QTextCharFormat&, bool)) {
  editInline(cursor, [&](QTextCharFormat& format) {
    set(format, on);
    dropExtraKey(format, kInlineExtrasProp, key);
  });
}

// Blocks from the selection's start to its end, inclusive; with no selection, just the cursor's
// block.
std::vector<QTextBlock> touchedLines(const QTextCursor& cursor) {
  const QTextDocument* doc = cursor.document();
  const QTextBlock last = doc->findBlock(cursor.selectionEnd());
  std::vector<QTextBlock> lines;
  for (QTextBlock b = doc->findBlock(cursor.selectionStart()); b.isValid(); b = b.next()) {
    lines.push_back(b);
    if (b == last) break;
  }
  return lines;
}

// Sets the touched lines' specs and puts the whole list run around them in
// order again, since which list a line belongs to follows from its
// neighbours. `verbatimKey` is the line key the edit now sets natively.
template <class Change>
void changeLines(QTextCursor& cursor, const QString& verbatimKey, Change change) {
  const std::vector<QTextBlock> touched = touchedLines(cursor);
  if (touched.empty()) return;
  QTextBlock runStart = touched.front();
  // Widens the range to the whole run of list lines around the touched ones, because applyLines
  // groups each line by the lines before it.
  while (runStart.previous().isValid() && DeltaCodec::listKind(runStart.previous()) != ListKind::None)
    runStart = runStart.previous();
  QTextBlock runEnd = touched.back();
  while (runEnd.next().isValid() && DeltaCodec::listKind(runEnd.next()) != ListKind::None) runEnd = runEnd.next();
  const int firstTouched = touched.front().blockNumber();
  const int lastTouched = touched.back().blockNumber();
  std::vector<LineSpec> specs;
  for (QTextBlock b = runStart; b.isValid(); b = b.next()) {
    LineSpec spec = lineSpecOf(b);
    // Only touched lines get the change; the rest of the run keep their spec and are only
    // regrouped.
    if (b.blockNumber() >= firstTouched && b.blockNumber() <= lastTouched) spec = change(spec);
    specs.push_back(spec);
    if (b == runEnd) break;
  }
  cursor.beginEditBlock();
  for (const QTextBlock& b : touched) {
    QTextBlockFormat format = b.blockFormat();
    const QTextBlockFormat before = format;
    // The verbatim key is dropped from the touched lines first, so the native value set next is
    // the only one stored.
    dropExtraKey(format, kLineExtrasProp, verbatimKey);
    if (format != before) QTextCursor(b).setBlockFormat(format);
  }
  applyLines(runStart, specs);
  cursor.endEditBlock();
}

}  // namespace

void setBold(QTextCursor& cursor, bool on) {
  flag(cursor, kBold, on, [](QTextCharFormat& f, bool v) {
    if (v)
      f.setFontWeight(QFont::Bold);
    else
      f.clearProperty(QTextFormat::FontWeight);
  });
}

void setItalic(QTextCursor& cursor, bool on) {
  flag(cursor, kItalic, on, [](QTextCharFormat& f, bool v) {
    if (v)
      f.setFontItalic(true);
    else
      f.clearProperty(QTextFormat::FontItalic);
  });
}

void setUnderline(QTextCursor& cursor, bool on) {
  flag(cursor, kUnderline, on, [](QTextCharFormat& f, bool v) {
    if (v) {
      f.setFontUnderline(true);
    } else {
      f.clearProperty(QTextFormat::TextUnderlineStyle);
      f.clearProperty(QTextFormat::FontUnderline);
    }
  });
}

void setTextSize(QTextCursor& cursor, TextSize size, qreal bodyPixelSize) {
  editInline(cursor, [&](QTextCharFormat& format) {
    setSize(format, size, bodyPixelSize);
    dropExtraKey(format, kInlineExtrasProp, kSize);
  });
}

// The list is removed only when every touched line is already a bullet. Any mix of bullets, other
// lists and plain lines all become bullets.
void toggleBulletList(QTextCursor& cursor) {
  const std::vector<QTextBlock> touched = touchedLines(cursor);
  const bool allBullets = std::all_of(touched.begin(), touched.end(), [](const QTextBlock& b) {
    return DeltaCodec::listKind(b) == ListKind::Bullet;
  });
  setListKind(cursor, allBullets ? ListKind::None : ListKind::Bullet);
}

void setListKind(QTextCursor& cursor, ListKind kind) {
  changeLines(cursor, kList, [kind](LineSpec spec) {
    spec.kind = kind;
    return spec;
  });
}

// Returns false and changes nothing unless the cursor has no selection, sits at its block's start
// and that block is in a list; in that case the line becomes plain.
bool leaveListAtLineStart(QTextCursor& cursor) {
  if (cursor.hasSelection() || !cursor.atBlockStart() || DeltaCodec::listKind(cursor.block()) == ListKind::None)
    return false;
  setListKind(cursor, ListKind::None);
  return true;
}

void changeIndent(QTextCursor& cursor, int delta) {
  changeLines(cursor, kIndent, [delta](LineSpec spec) {
    // Clamped at both ends, so level 0 with delta -1 stays at 0.
    spec.level = std::clamp(spec.level + delta, 0, DeltaCodec::kMaxIndent);
    return spec;
  });
}

// Plain text is preferred. HTML is reduced to its plain text, so pasting never brings formatting
// in.
QString plainTextFrom(const QMimeData& mime) {
  if (mime.hasText()) return mime.text();
  if (mime.hasHtml()) return QTextDocumentFragment::fromHtml(mime.html()).toPlainText();
  return {};
}

void insertPlainText(QTextCursor& cursor, const QString& text) {
  QString clean;
  clean.reserve(text.size());
  // CR LF and a lone CR become one "\n", as do Unicode line and paragraph separators. Tabs are
  // kept, while other control characters, object-replacement characters and the two listed code
  // points are dropped.
  for (qsizetype i = 0; i < text.size(); ++i) {
    const QChar ch = text.at(i);
    const char16_t u = ch.unicode();
    if (u == u'\r') {
      if (i + 1 < text.size() && text.at(i + 1) == u'\n') ++i;
      clean += u'\n';
    } else if (u == u'\n' || u == QChar::LineSeparator || u == QChar::ParagraphSeparator) {
      clean += u'\n';
    } else if (u == u'\t' || (ch.category() != QChar::Other_Control && u != QChar::ObjectReplacementCharacter &&
                               u != 0xFDD0 && u != 0xFDD1)) {
      clean += ch;
    }
  }
  QTextCharFormat format = cursor.charFormat();
  // The typing format loses any embed properties, so pasted text never becomes an embed.
  stripEmbed(format);
  cursor.beginEditBlock();
  cursor.insertText(clean, format);
  cursor.endEditBlock();
}

namespace {

// The list before `list` in the same run: the line before the list's first
// line, past any deeper lines, sits in a list of the same format (see
// applyLines). None when the run starts with `list`.
const QTextList* previousInRun(const QTextList* list) {
  const QTextListFormat format = list->format();
  // Deeper lines are skipped. A shallower line, the list itself, or a list of another style or
  // group ends the search with none.
  for (QTextBlock b = list->item(0).previous(); b.isValid(); b = b.previous()) {
    const QTextList* other = b.textList();
    if (!other) return nullptr;  // a plain line ends a run
    const QTextListFormat otherFormat = other->format();
    if (otherFormat.indent() > format.indent()) continue;
    if (other == list || otherFormat.indent() < format.indent()) return nullptr;
    return otherFormat.style() == format.style() &&
                   otherFormat.intProperty(kListGroupProp) == format.intProperty(kListGroupProp)
               ? other
               : nullptr;
  }
  return nullptr;
}

// Bijective base 26, where 1 gives a, 26 gives z, 27 gives aa and 28 gives ab; 0 gives an empty
// string.
QString alphabetic(int n, bool upper) {
  QString out;
  for (int c = n; c > 0; c = (c - 1) / 26) out.prepend(QChar((upper ? u'A' : u'a') + (c - 1) % 26));
  return out;
}

// As Qt writes them: up to 4999, "?" beyond.
QString roman(int n, bool upper) {
  if (n >= 5000) return QStringLiteral("?");
  static constexpr struct {
    int value;
    const char* lower;
  } kDigits[] = {{1000, "m"}, {900, "cm"}, {500, "d"}, {400, "cd"}, {100, "c"}, {90, "xc"}, {50, "l"},
                 {40, "xl"},  {10, "x"},   {9, "ix"},  {5, "v"},    {4, "iv"},  {1, "i"}};
  QString out;
  // Greedy over the table: 1994 takes m, cm, xc and iv, giving mcmxciv.
  for (const auto& digit : kDigits)
    for (; n >= digit.value; n -= digit.value) out += QLatin1String(digit.lower);
  return upper ? out.toUpper() : out;
}

}  // namespace

// Numbers across a run's chunked lists: the line's place in its own list plus the sizes of every
// earlier list in the run. For example, the 3rd line of a run's second 128-line list is 131. Lines
// outside ordered lists give 0.
int listNumber(const QTextBlock& block) {
  const QTextList* list = block.textList();
  if (!list || !isOrderedStyle(list->format().style())) return 0;
  int number = list->itemNumber(block) + 1;
  for (const QTextList* before = previousInRun(list); before; before = previousInRun(before)) number += before->count();
  return number;
}

QString numberMark(const QTextBlock& block) {
  const int number = listNumber(block);
  if (number == 0) return {};
  const QTextListFormat format = block.textList()->format();
  QString text;
  switch (format.style()) {
    case QTextListFormat::ListLowerAlpha:
    case QTextListFormat::ListUpperAlpha:
      text = alphabetic(number, format.style() == QTextListFormat::ListUpperAlpha);
      break;
    case QTextListFormat::ListLowerRoman:
    case QTextListFormat::ListUpperRoman:
      text = roman(number, format.style() == QTextListFormat::ListUpperRoman);
      break;
    default:
      text = QString::number(number);
      break;
  }
  // Without a suffix property the mark ends in ".". Right-to-left blocks put the suffix first and
  // the prefix last.
  const QString prefix = format.hasProperty(QTextFormat::ListNumberPrefix) ? format.numberPrefix() : QString();
  const QString suffix =
      format.hasProperty(QTextFormat::ListNumberSuffix) ? format.numberSuffix() : QStringLiteral(".");
  return block.textDirection() == Qt::RightToLeft ? suffix + text + prefix : prefix + text + suffix;
}

BulletMark bulletMark(int indentLevel, std::optional<qreal> styleFontPixelSize) {
  static const QString glyphs[] = {QStringLiteral("\u25CF"), QStringLiteral("\u25CB"), QStringLiteral("\u25AA")};
  static constexpr qreal scales[] = {1.0, 0.5, 1.0};
  // Glyph and scale cycle every three levels, and the extra modulo keeps negative levels in range
  // (-1 gives turn 2). The second glyph is drawn at half size and dropped by 0.34 of the font
  // size, 14 px when no size is given.
  const int turn = ((indentLevel % 3) + 3) % 3;
  BulletMark mark;
  mark.glyph = glyphs[turn];
  if (styleFontPixelSize) mark.pixelSize = *styleFontPixelSize * scales[turn];
  if (turn == 1) mark.dropPx = 0.34 * styleFontPixelSize.value_or(14.0);
  return mark;
}

}  // namespace rich_text

}  // namespace talvoren
