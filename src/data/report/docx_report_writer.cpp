/*
 * Builds a DOCX package in memory from a ReportDoc's blocks. build() walks the blocks in order.
 * block() and its helpers turn each block into WordprocessingML paragraphs or tables, built on
 * p(), cell() and runProps(). Image blocks are collected and numbered in document order, and that
 * number ties together the picture's docPr id, its rId in the document relationships and its
 * word/media file name. Page breaks are held back until a later block writes something. The
 * finished body is zipped together with the content-types, relationship and styles parts.
 */
#include "data/report/docx_report_writer.h"

#include <QStringList>

#include <cmath>
#include <optional>
#include <vector>

#include "core/zip_archive.h"
#include "data/report/document_text.h"
#include "data/report/xml_text.h"

namespace talvoren {

namespace {

const QLatin1String kXmlDeclaration("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n");
// Each run's properties and the style defaults repeat this same font element, so text with and
// without explicit run properties gets the same face.
const QLatin1String kFonts("<w:rFonts w:ascii=\"Malgun Gothic\" w:eastAsia=\"Malgun Gothic\" w:hAnsi=\"Malgun Gothic\"/>");

// Colors are six-digit hex RGB with no leading '#', the form that w:color and w:fill take.
const QLatin1String kInk("322C26");
const QLatin1String kMuted("726A61");
const QLatin1String kFaint("9A9085");
const QLatin1String kAccent("8A6F5C");
const QLatin1String kRule("E5DBCF");
const QLatin1String kFill("F1E9DD");
const QLatin1String kSpeaker("46506A");

// Table widths are a share of this many twentieths of a point.
constexpr double kTableWidth = 9200;
// English Metric Units per pixel at 96 pixels per inch (914400 EMU per inch divided by 96).
constexpr qint64 kEmuPerPixel = 9525;
constexpr qint64 kMaxPictureWidth = 5760000;  // 16 cm

// Every piece of user text in a run goes through here; speaker names in transcriptP are escaped
// here too.
QString esc(const QString& text) { return xmlText(text, true); }
QString num(qint64 n) { return QString::number(n); }

// One paragraph's look; the defaults are the body text's.
struct Para {
  int size = 20;  // half-points
  QLatin1String color = kInk;
  bool bold = false;
  bool italic = false;
  int before = 0;
  // Twentieths of a point after the paragraph; p() replaces it with 20 whenever inCell is set.
  int after = 80;
  int line = 0;  // 240ths of a line; 0: the default spacing
  int indentLeft = 0;
  bool bottomBorder = false;
  bool spacing = false;  // letter-spaced
  // Set for paragraphs inside table cells: their space after is fixed at 20 and every other
  // spacing field is used as given.
  bool inCell = false;
};

// The text split at its line ends, a break between the lines; an empty line
// still gets its (empty) text element.
QString textRuns(const QString& text) {
  // Example: "a\n\nb" gives three w:t elements, the middle one empty, with a w:br between each, so
  // a blank line keeps its height inside one run.
  QString out;
  const QStringList lines = documentText(text).split(QLatin1Char('\n'));
  for (qsizetype i = 0; i < lines.size(); ++i) {
    if (i > 0) out += QLatin1String("<w:br/>");
    out += QLatin1String("<w:t xml:space=\"preserve\">") + esc(lines[i]) + QLatin1String("</w:t>");
  }
  return out;
}

// Run properties in the schema's order: fonts, b, i, color, spacing, sz, szCs.
QString runProps(int size, QLatin1String color, bool bold, bool italic, bool spacing) {
  // Only bold, italic and spacing are optional; color and size are always written, so each run
  // states its color and size and does not rely on the style defaults.
  QString out = QLatin1String("<w:rPr>") + kFonts;
  if (bold) out += QLatin1String("<w:b/>");
  if (italic) out += QLatin1String("<w:i/>");
  out += QLatin1String("<w:color w:val=\"") + color + QLatin1String("\"/>");
  // In run properties w:spacing is extra letter spacing in twentieths of a point; only the cover
  // eyebrow turns it on.
  if (spacing) out += QLatin1String("<w:spacing w:val=\"24\"/>");
  // The size is given for both normal and complex-script text, so mixed-script lines come out at
  // one size.
  out += QLatin1String("<w:sz w:val=\"") + num(size) + QLatin1String("\"/><w:szCs w:val=\"") + num(size) +
         QLatin1String("\"/></w:rPr>");
  return out;
}

// Paragraph properties in the schema's order: pBdr, spacing, ind (jc is the
// pictures' own).
QString p(const QString& text, const Para& o = {}) {
  // An empty text still makes a paragraph with properties but no run, which is how dividers and
  // the gaps after tables are made.
  QString out = QLatin1String("<w:p><w:pPr>");
  if (o.bottomBorder) {
    // The bottom border is drawn in the accent color; headings and dividers use it.
    out += QLatin1String("<w:pBdr><w:bottom w:val=\"single\" w:sz=\"6\" w:space=\"4\" w:color=\"") + kAccent +
           QLatin1String("\"/></w:pBdr>");
  }
  out += QLatin1String("<w:spacing");
  if (o.before > 0) out += QLatin1String(" w:before=\"") + num(o.before) + QLatin1Char('"');
  // w:after is always written, even when it is 0, so an explicit zero (a card item's key)
  // overrides any inherited spacing; before and line are left out when they are 0.
  out += QLatin1String(" w:after=\"") + num(o.inCell ? 20 : o.after) + QLatin1Char('"');
  // line is in 240ths with the auto rule, so 264 is 1.1 lines and 288 is 1.2 lines.
  if (o.line > 0) out += QLatin1String(" w:line=\"") + num(o.line) + QLatin1String("\" w:lineRule=\"auto\"");
  out += QLatin1String("/>");
  if (o.indentLeft > 0) out += QLatin1String("<w:ind w:left=\"") + num(o.indentLeft) + QLatin1String("\"/>");
  out += QLatin1String("</w:pPr>");
  // Text is checked before documentText runs in textRuns, so a text that becomes empty there still
  // gets a run holding one empty w:t.
  if (!text.isEmpty()) {
    out += QLatin1String("<w:r>") + runProps(o.size, o.color, o.bold, o.italic, o.spacing) + textRuns(text) +
           QLatin1String("</w:r>");
  }
  out += QLatin1String("</w:p>");
  return out;
}

// Widths are in dxa (twentieths of a point); shading, when given, is a complete w:shd element
// placed after the width, as the cell-property order requires.
QString cell(int width, const QString& content, const QString& shading = {}) {
  return QLatin1String("<w:tc><w:tcPr><w:tcW w:w=\"") + num(width) + QLatin1String("\" w:type=\"dxa\"/>") + shading +
         QLatin1String("</w:tcPr>") + content + QLatin1String("</w:tc>");
}

// One w:gridCol per width, in order; callers pass the same widths they give the cells, so grid and
// cells agree.
QString grid(const std::vector<int>& widths) {
  QString out = QLatin1String("<w:tblGrid>");
  for (int w : widths) out += QLatin1String("<w:gridCol w:w=\"") + num(w) + QLatin1String("\"/>");
  return out + QLatin1String("</w:tblGrid>");
}

// value is the rest of each border element, attributes and the closing "/>", applied to all six
// sides alike.
QString borders(const QString& value) {
  QString out = QLatin1String("<w:tblBorders>");
  for (const char* side : {"top", "left", "bottom", "right", "insideH", "insideV"}) {
    out += QLatin1String("<w:") + QLatin1String(side) + value;
  }
  return out + QLatin1String("</w:tblBorders>");
}

QString kvTable(const std::vector<KeyValue>& items) {
  // An empty list returns an empty string, so block() yields nothing and build() skips the block,
  // leaving any pending page break still pending.
  if (items.empty()) return {};
  QString out = QLatin1String("<w:tbl><w:tblPr><w:tblW w:w=\"0\" w:type=\"auto\"/>") + borders(QStringLiteral(" w:val=\"nil\"/>")) +
                QLatin1String("<w:tblLayout w:type=\"fixed\"/></w:tblPr>") + grid({2200, 7000});
  for (const KeyValue& item : items) {
    out += QLatin1String("<w:tr>") +
           cell(2200, p(item.key, {.size = 18, .color = kFaint, .inCell = true})) +
           cell(7000, p(item.value, {.size = 18, .color = kInk, .inCell = true})) + QLatin1String("</w:tr>");
  }
  // The empty paragraph after the table keeps what follows in a paragraph of its own instead of
  // directly against the table.
  return out + QLatin1String("</w:tbl>") + p(QString());
}

QString table(const ReportTable& t) {
  // The header count sets the column count; a table with no headers writes nothing, whatever rows
  // it has.
  const qsizetype columns = t.headers.size();
  if (columns == 0) return {};
  // One grid column per header: a row is cut to the headers' count, and a
  // width list of another length must not leave cells without a column.
  std::vector<int> widths;
  for (qsizetype i = 0; i < columns; ++i) {
    // A missing share defaults to an even split. Example with three headers and widths {0.5}: 0.5
    // * 9200 = 4600 for the first column, then 9200 / 3 = 3066.67, rounded to 3067, for each of
    // the other two.
    const double share = size_t(i) < t.widths.size() ? t.widths[size_t(i)] : 1.0 / double(columns);
    widths.push_back(int(std::lround(share * kTableWidth)));
  }
  QString out = QLatin1String("<w:tbl><w:tblPr><w:tblW w:w=\"0\" w:type=\"auto\"/>") +
                borders(QLatin1String(" w:val=\"single\" w:sz=\"4\" w:color=\"") + kRule + QLatin1String("\"/>")) +
                QLatin1String("</w:tblPr>") + grid(widths);
  // Only header cells get this fill; body cells are built without shading.
  const QString shading = QLatin1String("<w:shd w:val=\"clear\" w:fill=\"") + kFill + QLatin1String("\"/>");
  out += QLatin1String("<w:tr>");
  for (qsizetype i = 0; i < columns; ++i) {
    out += cell(widths[size_t(i)], p(t.headers[i], {.size = 17, .color = kMuted, .bold = true, .inCell = true}), shading);
  }
  out += QLatin1String("</w:tr>");
  for (const QStringList& row : t.rows) {
    out += QLatin1String("<w:tr>");
    // A short row is filled with empty cells: a row without any cell is not
    // one Word opens.
    for (qsizetype i = 0; i < columns; ++i) {
      // Cells past the header count are dropped, and missing ones become empty paragraphs.
      const QString text = i < row.size() ? row[i] : QString();
      out += cell(widths[size_t(i)], p(text, {.size = 17, .color = kInk, .line = 264, .inCell = true}));
    }
    out += QLatin1String("</w:tr>");
  }
  return out + QLatin1String("</w:tbl>") + p(QString());
}

QString sessionCard(const SessionCard& card) {
  // The title is always written; meta and headline only when non-empty. Each item then becomes a
  // bold key paragraph with no space after, followed by its value paragraph.
  QString out = p(card.title, {.size = 22, .color = kAccent, .bold = true, .before = 180, .after = 20});
  if (!card.meta.isEmpty()) out += p(card.meta, {.size = 15, .color = kFaint, .after = 40});
  // An absent headline and an empty one are treated alike.
  const QString headline = card.headline.value_or(QString());
  if (!headline.isEmpty()) out += p(headline, {.size = 20, .color = kInk, .bold = true, .after = 80});
  for (const KeyValue& item : card.items) {
    out += p(item.key, {.size = 17, .color = kSpeaker, .bold = true, .after = 0});
    out += p(item.value, {.size = 19, .color = kInk, .after = 100, .line = 276});
  }
  return out;
}

// A transcript appendix holds thousands of these, so the fixed parts are
// made once.
QString transcriptP(const QString& speaker, const QString& text) {
  // The speaker run's properties are fixed, so the XML before the speaker name is built on the
  // first call and reused after that.
  static const QString head =
      QLatin1String("<w:p><w:pPr><w:spacing w:after=\"60\" w:line=\"264\" w:lineRule=\"auto\"/></w:pPr><w:r>") +
      runProps(18, kSpeaker, true, false, false) + QLatin1String("<w:t xml:space=\"preserve\">");
  // The two spaces close the speaker's w:t, which has xml:space="preserve", so they survive as the
  // gap between speaker and text.
  static const QString middle = QLatin1String("  </w:t></w:r><w:r>") + runProps(19, kInk, false, false, false);
  QString out;
  // The 64 is headroom for the closing tags and the w:t wrapper around the text; escaping or line
  // breaks can still make the string grow.
  out.reserve(head.size() + middle.size() + speaker.size() + text.size() + 64);
  out += head;
  out += esc(speaker);
  out += middle;
  out += textRuns(text);
  out += QLatin1String("</w:r></w:p>");
  return out;
}

QString imageDrawing(int n, const DocxReportWriter::Extent& e) {
  const QString id = num(n);
  const QString name = QStringLiteral("Genogram") + id;
  const QString cx = num(e.cx);
  const QString cy = num(e.cy);
  return QLatin1String(
             "<w:p><w:pPr><w:spacing w:before=\"80\" w:after=\"120\"/><w:jc w:val=\"center\"/></w:pPr><w:r><w:drawing>"
             "<wp:inline distT=\"0\" distB=\"0\" distL=\"0\" distR=\"0\"><wp:extent cx=\"") +
         cx + QLatin1String("\" cy=\"") + cy +
         QLatin1String("\"/><wp:effectExtent l=\"0\" t=\"0\" r=\"0\" b=\"0\"/><wp:docPr id=\"") + id +
         QLatin1String("\" name=\"") + name +
         QLatin1String(
             "\"/><wp:cNvGraphicFramePr><a:graphicFrameLocks "
             "xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\" noChangeAspect=\"1\"/>"
             "</wp:cNvGraphicFramePr>"
             "<a:graphic xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\">"
             "<a:graphicData uri=\"http://schemas.openxmlformats.org/drawingml/2006/picture\">"
             "<pic:pic xmlns:pic=\"http://schemas.openxmlformats.org/drawingml/2006/picture\">"
             "<pic:nvPicPr><pic:cNvPr id=\"") +
         id + QLatin1String("\" name=\"") + name +
         QLatin1String("\"/><pic:cNvPicPr/></pic:nvPicPr><pic:blipFill><a:blip r:embed=\"rId") + num(n + 1) +
         QLatin1String(
             "\"/><a:stretch><a:fillRect/></a:stretch></pic:blipFill><pic:spPr><a:xfrm><a:off x=\"0\" y=\"0\"/>"
             "<a:ext cx=\"") +
         cx + QLatin1String("\" cy=\"") + cy +
         QLatin1String(
             "\"/></a:xfrm><a:prstGeom prst=\"rect\"><a:avLst/></a:prstGeom></pic:spPr></pic:pic></a:graphicData>"
             "</a:graphic></wp:inline></w:drawing></w:r></w:p>");
}

// The title paragraph is written even when there is no title, as an empty 20-point-bold paragraph;
// eyebrow and subtitle appear only when present, and the eyebrow is upper-cased.
QString cover(const Block& b) {
  QString out;
  if (b.eyebrow) out += p(b.eyebrow->toUpper(), {.size = 18, .color = kFaint, .spacing = true});
  out += p(b.title.value_or(QString()), {.size = 40, .color = kInk, .bold = true});
  if (b.subtitle) out += p(*b.subtitle, {.size = 26, .color = kMuted, .after = 240});
  out += kvTable(b.items);
  if (!b.tags.isEmpty()) {
    QStringList tags;
    for (const QString& tag : b.tags) tags.append(QLatin1Char('#') + tag);
    // Example: tags {"a","b"} become "#a   #b" in one accent-colored paragraph.
    out += p(tags.join(QStringLiteral("   ")), {.size = 18, .color = kAccent, .before = 120});
  }
  return out;
}

// Every kind but pictures and page breaks, which build() places itself.
QString block(const Block& b) {
  // Kinds that read only the optional text get an empty string when it is absent, which p() turns
  // into a paragraph with no run.
  const QString text = b.text.value_or(QString());
  switch (b.kind) {
    case BlockKind::cover:
      return cover(b);
    case BlockKind::heading:
      return p(text, {.size = 28, .color = kInk, .bold = true, .before = 260, .after = 60, .bottomBorder = true});
    case BlockKind::subheading:
      return p(text, {.size = 21, .color = kAccent, .bold = true, .before = 160, .after = 40});
    case BlockKind::paragraph:
      return p(text, {.size = 20, .color = kInk, .after = 120, .line = 288});
    case BlockKind::keyValues:
      return kvTable(b.items);
    case BlockKind::quote:
      return p(text, {.size = 19, .color = kMuted, .italic = true, .after = 100, .indentLeft = 240});
    case BlockKind::sessionCard:
      return b.card ? sessionCard(*b.card) : QString();
    case BlockKind::table:
      return b.table ? table(*b.table) : QString();
    case BlockKind::divider:
      return p(QString(), {.after = 120, .bottomBorder = true});
    case BlockKind::note:
      return p(text, {.size = 15, .color = kFaint, .before = 80, .after = 60});
    case BlockKind::transcriptLine:
      return transcriptP(b.speaker.value_or(QString()), text);
    case BlockKind::image:
    // These return empty strings, which build() never reaches because it handles both kinds before
    // calling block().
    case BlockKind::pageBreak:
      return {};
  }
  // Reached only for a kind value outside the listed cases, which then writes nothing.
  return {};
}

// The png default is declared only when at least one picture is stored, matching the media files
// build() adds.
QString contentTypes(bool hasPictures) {
  return kXmlDeclaration +
         QLatin1String(
             "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
             "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
             "<Default Extension=\"xml\" ContentType=\"application/xml\"/>") +
         (hasPictures ? QLatin1String("<Default Extension=\"png\" ContentType=\"image/png\"/>") : QLatin1String()) +
         QLatin1String(
             "<Override PartName=\"/word/document.xml\" "
             "ContentType=\"application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml\"/>"
             "<Override PartName=\"/word/styles.xml\" "
             "ContentType=\"application/vnd.openxmlformats-officedocument.wordprocessingml.styles+xml\"/>"
             "</Types>");
}

QString packageRels() {
  return kXmlDeclaration +
         QLatin1String(
             "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
             "<Relationship Id=\"rId1\" "
             "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument\" "
             "Target=\"word/document.xml\"/>"
             "</Relationships>");
}

// rId1 is always the styles part, and picture k (from 1) gets rId(k+1) and media/image{k}.png, the
// same numbering imageDrawing() and build() use.
QString documentRels(qsizetype pictures) {
  QString out = kXmlDeclaration +
                QLatin1String(
                    "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
                    "<Relationship Id=\"rId1\" "
                    "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles\" "
                    "Target=\"styles.xml\"/>");
  for (qsizetype k = 1; k <= pictures; ++k) {
    out += QLatin1String("<Relationship Id=\"rId") + num(k + 1) +
           QLatin1String("\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/image\" "
                         "Target=\"media/image") +
           num(k) + QLatin1String(".png\"/>");
  }
  return out + QLatin1String("</Relationships>");
}

// Document defaults repeat kFonts, the ink color and size 20 (10 pt), the same values as Para's
// defaults.
QString stylesPart() {
  return kXmlDeclaration +
         QLatin1String("<w:styles xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\">"
                       "<w:docDefaults><w:rPrDefault><w:rPr>") +
         kFonts +
         QLatin1String(
             "<w:color w:val=\"322C26\"/><w:sz w:val=\"20\"/><w:szCs w:val=\"20\"/></w:rPr></w:rPrDefault>"
             "</w:docDefaults>"
             "<w:style w:type=\"paragraph\" w:default=\"1\" w:styleId=\"Normal\"><w:name w:val=\"Normal\"/></w:style>"
             "</w:styles>");
}

// An empty-text paragraph holding only a page-type break; build() inserts it ahead of the next
// block that writes something.
const QLatin1String kPageBreak("<w:p><w:r><w:br w:type=\"page\"/></w:r></w:p>");

}  // namespace

// Width and height are read as big-endian 32-bit values at offsets 16 and 20, where a PNG header
// keeps them. The signature is not checked, so any buffer of 24 bytes or more gets numbers from
// those offsets.
DocxReportWriter::Extent DocxReportWriter::imageExtent(const QByteArray& png) {
  qint64 width = 0;
  qint64 height = 0;
  if (png.size() >= 24) {
    const auto be32 = [&png](int at) {
      qint64 v = 0;
      // The byte is cast to quint8 first so a byte of 0x80 or above does not sign-extend into the
      // upper bits.
      for (int i = 0; i < 4; ++i) v = (v << 8) | quint8(png[at + i]);
      return v;
    };
    width = be32(16);
    height = be32(20);
  }
  // Example fallback: 800 x 480 px is 7,620,000 x 4,572,000 EMU, and the width cap below narrows
  // it to 5,760,000 x 3,456,000.
  if (width == 0 || height == 0) {
    width = 800;
    height = 480;
  }
  Extent e{width * kEmuPerPixel, height * kEmuPerPixel};
  // Only the width is capped; height scales in the same ratio. Example: 1200 x 600 px is
  // 11,430,000 x 5,715,000 EMU, which becomes 5,760,000 x 2,880,000. A tall picture keeps its full
  // height.
  if (e.cx > kMaxPictureWidth) {
    e.cy = qint64(std::llround(double(e.cy) * double(kMaxPictureWidth) / double(e.cx)));
    e.cx = kMaxPictureWidth;
  }
  return e;
}

// Throws ZipError from the zip calls; the body XML is finished before any package entry is added.
QByteArray DocxReportWriter::build(const ReportDoc& doc) {
  std::vector<QByteArray> pictures;
  // The body is kept as UTF-8, block by block: a long transcript makes a part
  // of tens of megabytes, and one text of it converted whole would hold it
  // three times over.
  QByteArray document = (kXmlDeclaration +
                         QLatin1String("<w:document "
                                       "xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\" "
                                       "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\" "
                                       "xmlns:wp=\"http://schemas.openxmlformats.org/drawingml/2006/"
                                       "wordprocessingDrawing\"><w:body>"))
                            .toUtf8();
  // Set once any block has put XML into the body, so a page break before the first written block
  // is never written.
  bool written = false;
  // A page break waits for the next block that writes something; those
  // before it, and one with nothing after it, come to nothing.
  bool breakPending = false;
  for (const Block& b : doc.blocks) {
    QString xml;
    if (b.kind == BlockKind::pageBreak) {
      // A run of breaks collapses into one pending break, and a break that comes before any
      // content is ignored.
      breakPending = written;
      continue;
    }
    if (b.kind == BlockKind::image) {
      // An image block with no bytes, or empty bytes, is skipped without taking a picture number.
      if (!b.image || b.image->isEmpty()) continue;
      pictures.push_back(*b.image);
      // The picture is pushed first, so its 1-based number is the list's new size.
      xml = imageDrawing(int(pictures.size()), imageExtent(*b.image));
    } else {
      xml = block(b);
    }
    // Blocks that write nothing (empty tables or key lists, missing cards) do not use up a pending
    // break.
    if (xml.isEmpty()) continue;
    if (breakPending) document.append(kPageBreak.data(), kPageBreak.size());
    breakPending = false;
    document += xml.toUtf8();
    written = true;
  }
  // The trailing empty paragraph comes before the section properties: A4 page size and 1134-twip
  // (2 cm) margins on every side. Any break still pending is dropped here.
  document += QByteArrayLiteral(
      "<w:p/><w:sectPr><w:pgSz w:w=\"11906\" w:h=\"16838\"/><w:pgMar w:top=\"1134\" w:right=\"1134\" "
      "w:bottom=\"1134\" w:left=\"1134\" w:header=\"720\" w:footer=\"720\" w:gutter=\"0\"/></w:sectPr>"
      "</w:body></w:document>");

  // One compression setting is shared by every entry, the pictures included.
  const ZipCompression deflate = ZipCompression::deflate(1);
  ZipWriter zip = ZipWriter::inMemory();
  // Parts are added in this order: content types, package relationships, document relationships,
  // styles, the document, then the pictures as word/media/image1.png onward.
  zip.addBytes(QStringLiteral("[Content_Types].xml"), contentTypes(!pictures.empty()).toUtf8(), deflate);
  zip.addBytes(QStringLiteral("_rels/.rels"), packageRels().toUtf8(), deflate);
  zip.addBytes(QStringLiteral("word/_rels/document.xml.rels"), documentRels(qsizetype(pictures.size())).toUtf8(),
               deflate);
  zip.addBytes(QStringLiteral("word/styles.xml"), stylesPart().toUtf8(), deflate);
  zip.addBytes(QStringLiteral("word/document.xml"), document, deflate);
  for (size_t k = 0; k < pictures.size(); ++k) {
    zip.addBytes(QStringLiteral("word/media/image%1.png").arg(k + 1), pictures[k], deflate);
  }
  return zip.commitToBytes();
}

}  // namespace talvoren
