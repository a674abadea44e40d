/*
 * Builds an HWPX package from a ReportDoc. A SectionWriter walks the blocks and writes the single
 * section part, turning every block into plain paragraphs of text runs, with tables and key lists
 * flattened into lines, and embedding PNG pictures. The character and paragraph properties it
 * references by id are the positions in kCharProps and kParaProps, which headerXml() writes out as
 * the header's reference lists. Pictures found while writing the section get ids "image1",
 * "image2" and so on; those ids name their BinData entries and appear in content.hpf and the ODF
 * manifest. build() therefore writes the section first and the package parts after it.
 */
#include "data/report/hwpx_report_writer.h"

#include <QRandomGenerator>
#include <QStringList>
#include <array>
#include <cmath>
#include <vector>

#include "core/zip_archive.h"
#include "data/report/document_text.h"
#include "data/report/xml_text.h"

namespace talvoren {

namespace {

// The OWPML 2011 namespaces (the set whose schema version is "1.4") and the
// container's OPF, OCF and ODF manifest namespaces.
constexpr auto kNsVersion = "http://www.hancom.co.kr/hwpml/2011/version";
constexpr auto kNsApp = "http://www.hancom.co.kr/hwpml/2011/app";
constexpr auto kNsParagraph = "http://www.hancom.co.kr/hwpml/2011/paragraph";
constexpr auto kNsHead = "http://www.hancom.co.kr/hwpml/2011/head";
constexpr auto kNsCore = "http://www.hancom.co.kr/hwpml/2011/core";
constexpr auto kNsSection = "http://www.hancom.co.kr/hwpml/2011/section";
constexpr auto kNsOpf = "http://www.idpf.org/2007/opf/";
constexpr auto kNsContainer = "urn:oasis:names:tc:opendocument:xmlns:container";
constexpr auto kNsManifest = "urn:oasis:names:tc:opendocument:xmlns:manifest:1.0";

constexpr auto kXmlDeclaration = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>";

// Written as a note in place of an image block whose bytes are missing or are not a PNG.
const QString kGenogramHint = QStringLiteral("※ 가계도 이미지는 PDF·Word 내보내기 또는 앱에서 확인하세요.");

// Character properties, by id (the id is the position).
struct CharProp {
  int height;  // HWPUNIT
  const char* color;
  bool bold;
  bool italic;
};
// The array position is the charPr id written to the header, so the Char enum below must list the
// same positions; heights are in HWPUNIT and colors carry a leading '#'.
constexpr std::array<CharProp, 15> kCharProps{{
    {1050, "#322C26", false, false},  // 0 body text, values, table lines
    {2200, "#322C26", true, false},   // 1 cover title
    {1300, "#726A61", false, false},  // 2 cover subtitle
    {900, "#9A9085", false, false},   // 3 cover eyebrow
    {1500, "#322C26", true, false},   // 4 heading
    {1150, "#8A6F5C", true, false},   // 5 subheading
    {850, "#9A9085", false, false},   // 6 note, divider, genogram hint
    {1050, "#726A61", false, true},   // 7 quote
    {950, "#46506A", true, false},    // 8 transcript speaker
    {900, "#726A61", true, false},    // 9 key/value label, table header line
    {950, "#9A9085", false, false},   // 10 cover item label, card duration
    {1150, "#8A6F5C", true, false},   // 11 card title
    {950, "#46506A", true, false},    // 12 card item label
    {1100, "#322C26", true, false},   // 13 card headline
    {1000, "#8A6F5C", false, false},  // 14 cover tags
}};

// Names for positions in kCharProps; adding a property means adding the array entry and the enum
// value at the same index.
enum Char : int {
  cBody = 0,
  cCoverTitle = 1,
  cCoverSubtitle = 2,
  cCoverEyebrow = 3,
  cHeading = 4,
  cSubheading = 5,
  cNote = 6,
  cQuote = 7,
  cSpeaker = 8,
  cLabel = 9,
  cCoverLabel = 10,
  cCardTitle = 11,
  cCardLabel = 12,
  cCardHeadline = 13,
  cCoverTags = 14,
};

// Paragraph properties, by id. Lengths in HWPUNIT, line spacing in percent.
struct ParaProp {
  const char* align;
  int line;
  int before;
  int after;
  int left;
  bool pageBreakBefore;
};
// Like kCharProps, the position is the paraPr id. Only entry 5 has pageBreakBefore set, so a
// paragraph that uses it starts a new page.
constexpr std::array<ParaProp, 6> kParaProps{{
    {"JUSTIFY", 160, 0, 300, 0, false},    // 0 body text, transcript lines, dividers, card values
    {"CENTER", 130, 0, 200, 0, false},     // 1 cover lines, picture
    {"LEFT", 130, 900, 300, 0, false},     // 2 heading, subheading, card title
    {"LEFT", 150, 100, 300, 1400, false},  // 3 quote
    {"LEFT", 140, 0, 100, 0, false},       // 4 key/values, notes, table lines, card details
    {"LEFT", 160, 0, 300, 0, true},        // 5 page break
}};

// Names for positions in kParaProps, kept in the same order.
enum Para : int {
  pBody = 0,
  pCentered = 1,
  pHeading = 2,
  pQuote = 3,
  pDetail = 4,
  pPageBreak = 5,
};

// One hp:run: its text and the kCharProps id it refers to.
struct Run {
  QString text;
  int charPr;
};

// id is assigned from the picture count in writeImage, so it is unique within one report.
struct Picture {
  QString id;  // "image1", "image2", ... in document order
  QByteArray png;
};

QString num(qint64 n) { return QString::number(n); }

// Example: "image2" becomes "BinData/image2.png", the path used for the zip entry and in both
// manifests.
QString entryName(const Picture& picture) { return QStringLiteral("BinData/") + picture.id + QStringLiteral(".png"); }

// ---------------------------------------------------------------------------
// The section

class SectionWriter {
 public:
  // The id source is held by reference, so it must outlive the writer; build() creates and uses
  // both within one call.
  explicit SectionWriter(const HwpxReportWriter::PictureIdSource& pictureIds) : pictureIds_(pictureIds) {}

  // Meant to be called once per writer: out_, the paragraph ids and the picture list keep growing
  // across calls.
  QString write(const std::vector<Block>& blocks) {
    // A rough starting size of 256 characters per block plus room for the opening; the string
    // grows past it as needed.
    out_.reserve(4096 + static_cast<qsizetype>(blocks.size()) * 256);
    out_ += QLatin1String(kXmlDeclaration);
    out_ += QStringLiteral("<hs:sec xmlns:ha=\"") + QLatin1String(kNsApp) + QStringLiteral("\" xmlns:hp=\"") +
            QLatin1String(kNsParagraph) + QStringLiteral("\" xmlns:hh=\"") + QLatin1String(kNsHead) +
            QStringLiteral("\" xmlns:hc=\"") + QLatin1String(kNsCore) + QStringLiteral("\" xmlns:hs=\"") +
            QLatin1String(kNsSection) + QStringLiteral("\">");
    for (const Block& block : blocks) writeBlock(block);
    // A page break with nothing after it is dropped (it would leave a blank
    // last page), so a report of breaks alone, like one without blocks, still
    // needs the paragraph that carries the section properties.
    pendingPageBreak_ = false;
    // nextId_ still 0 means no paragraph was opened, so no run has carried the section properties
    // yet; this empty paragraph carries them.
    if (nextId_ == 0) addParagraph({{QString(), cBody}}, pBody);
    out_ += QStringLiteral("</hs:sec>");
    return out_;
  }

  // Moves the pictures out, so it belongs after write() and gives an empty list on a second call.
  std::vector<Picture> takePictures() { return std::move(pictures_); }

 private:
  // Every kind writes through addText, addParagraph or writeImage, which flush a pending page
  // break first; the pageBreak case itself only sets the flag.
  void writeBlock(const Block& b) {
    const QString text = b.text.value_or(QString());
    switch (b.kind) {
      case BlockKind::cover:
        writeCover(b);
        break;
      case BlockKind::heading:
        addText(text, cHeading, pHeading);
        break;
      case BlockKind::subheading:
        addText(text, cSubheading, pHeading);
        break;
      case BlockKind::paragraph:
        addText(text, cBody, pBody);
        break;
      case BlockKind::keyValues:
        for (const KeyValue& kv : b.items)
          addParagraph({{kv.key + QStringLiteral("    "), cLabel}, {kv.value, cBody}}, pDetail);
        break;
      case BlockKind::quote:
        addText(text, cQuote, pQuote);
        break;
      case BlockKind::sessionCard:
        // A missing card is written as an empty card, which writes nothing unless the section
        // still has no paragraph.
        addCard(b.card.value_or(SessionCard{}));
        break;
      case BlockKind::table:
        addTable(b.table.value_or(ReportTable{}));
        break;
      case BlockKind::image:
        writeImage(b);
        break;
      case BlockKind::divider:
        // A divider is a line of 40 box-drawing characters (U+2500) in the note style, not a
        // border.
        addParagraph({{QString(40, QChar(0x2500)), cNote}}, pBody);
        break;
      case BlockKind::pageBreak:
        // Written only when a later paragraph follows, and once for a run of
        // breaks: a break paragraph starts a page, so a second one in a row
        // or one at the end would leave a blank page.
        pendingPageBreak_ = true;
        break;
      case BlockKind::note:
        addText(text, cNote, pDetail);
        break;
      case BlockKind::transcriptLine:
        // Speaker and text share one paragraph, with three spaces after the speaker. The text goes
        // in as one run without addText's line splitting.
        addParagraph({{b.speaker.value_or(QString()) + QStringLiteral("   "), cSpeaker}, {text, cBody}}, pBody);
        break;
    }
  }

  // Cover lines are all centered, and the cover ends with an empty body paragraph as a gap before
  // the next block.
  void writeCover(const Block& b) {
    if (b.eyebrow) addText(b.eyebrow->toUpper(), cCoverEyebrow, pCentered);
    addText(b.title.value_or(QString()), cCoverTitle, pCentered);
    if (b.subtitle) addText(*b.subtitle, cCoverSubtitle, pCentered);
    for (const KeyValue& kv : b.items)
      addParagraph({{kv.key + QStringLiteral("    "), cCoverLabel}, {kv.value, cBody}}, pCentered);
    if (!b.tags.isEmpty()) {
      QStringList tags;
      tags.reserve(b.tags.size());
      for (const QString& tag : b.tags) tags << QStringLiteral("#") + tag;
      addText(tags.join(QStringLiteral("   ")), cCoverTags, pCentered);
    }
    addParagraph({{QString(), cBody}}, pBody);
  }

  // The title uses the heading paragraph property for its space above; each item writes its key
  // and its value as separate paragraphs.
  void addCard(const SessionCard& card) {
    addText(card.title, cCardTitle, pHeading);
    if (!card.meta.isEmpty()) addText(card.meta, cCoverLabel, pDetail);
    if (card.headline && !card.headline->isEmpty()) addText(*card.headline, cCardHeadline, pDetail);
    for (const KeyValue& kv : card.items) {
      addText(kv.key, cCardLabel, pDetail);
      addText(kv.value, cBody, pBody);
    }
  }

  // The header line is written even when there are no headers, as an empty paragraph.
  void addTable(const ReportTable& table) {
    addParagraph({{table.headers.join(QStringLiteral("     ")), cLabel}}, pDetail);
    const QString separator = QStringLiteral("    \u00B7    ");
    for (const QStringList& row : table.rows) {
      QStringList cells;
      cells.reserve(row.size());
      for (qsizetype i = 0; i < row.size(); ++i) {
        const QString header = i < table.headers.size() ? table.headers.at(i) : QString();
        // Cells past the header count, or under an empty header, are written bare. Example:
        // headers {"A","B"} and row {"1","2","3"} give "A: 1    ·    B: 2    ·    3".
        cells << (header.isEmpty() ? row.at(i) : header + QStringLiteral(": ") + row.at(i));
      }
      // Rows go through addText, so a cell with line breaks splits its row into several
      // paragraphs, and a row that is blank throughout writes nothing.
      addText(cells.join(separator), cBody, pDetail);
    }
  }

  void writeImage(const Block& b) {
    // pngSize checks the signature; a failed check writes the hint instead and takes no picture
    // number or object id.
    const auto size = b.image ? hwpx_detail::pngSize(*b.image) : std::nullopt;
    if (!size) {
      addText(kGenogramHint, cNote, pDetail);
      return;
    }
    // A pending break is written before the picture's paragraph is opened, so the page break lands
    // ahead of the picture.
    flushPageBreak();
    const auto [w, h] = hwpx_detail::fitHwp(size->first, size->second);
    // The id is taken from the count before the push at the end, so the first picture is "image1".
    Picture picture{QStringLiteral("image") + num(static_cast<qint64>(pictures_.size()) + 1), *b.image};
    // One object id from the source is used as both id and instid.
    const QString objectId = num(pictureIds_());
    const QString W = num(w);
    const QString H = num(h);
    const QString zero = QStringLiteral("0");

    QString run = QStringLiteral("<hp:run charPrIDRef=\"0\">");
    // A picture that opens the section has to carry the section properties, like the first run of
    // any paragraph.
    if (nextId_ == 0) run += sectionProperties();
    run += QStringLiteral("<hp:pic id=\"") + objectId +
           QStringLiteral(
               "\" zOrder=\"0\" numberingType=\"PICTURE\" textWrap=\"TOP_AND_BOTTOM\" textFlow=\"BOTH_SIDES\" "
               "lock=\"0\" dropcapstyle=\"None\" href=\"\" groupLevel=\"0\" instid=\"") +
           objectId + QStringLiteral("\" reverse=\"0\">");
    run += QStringLiteral("<hp:offset x=\"0\" y=\"0\"/>");
    run += QStringLiteral("<hp:orgSz width=\"") + W + QStringLiteral("\" height=\"") + H + QStringLiteral("\"/>");
    run += QStringLiteral("<hp:curSz width=\"") + W + QStringLiteral("\" height=\"") + H + QStringLiteral("\"/>");
    run += QStringLiteral("<hp:flip horizontal=\"0\" vertical=\"0\"/>");
    // Integer division puts the rotation center at the middle, rounded down for odd sizes.
    run += QStringLiteral("<hp:rotationInfo angle=\"0\" centerX=\"") + num(w / 2) + QStringLiteral("\" centerY=\"") +
           num(h / 2) + QStringLiteral("\" rotateimage=\"1\"/>");
    // The same identity matrix is used for the transform, scale and rotation matrices.
    const QString identity = QStringLiteral(" e1=\"1\" e2=\"0\" e3=\"0\" e4=\"0\" e5=\"1\" e6=\"0\"/>");
    run += QStringLiteral("<hp:renderingInfo><hc:transMatrix") + identity + QStringLiteral("<hc:scaMatrix") + identity +
           QStringLiteral("<hc:rotMatrix") + identity + QStringLiteral("</hp:renderingInfo>");
    const auto point = [](const char* name, const QString& x, const QString& y) {
      return QStringLiteral("<hc:") + QLatin1String(name) + QStringLiteral(" x=\"") + x + QStringLiteral("\" y=\"") +
             y + QStringLiteral("\"/>");
    };
    // The image rectangle's corners run clockwise from the top left over the full W x H, matching
    // imgClip and the size elements.
    run += QStringLiteral("<hp:imgRect>") + point("pt0", zero, zero) + point("pt1", W, zero) + point("pt2", W, H) +
           point("pt3", zero, H) + QStringLiteral("</hp:imgRect>");
    run += QStringLiteral("<hp:imgClip left=\"0\" right=\"") + W + QStringLiteral("\" top=\"0\" bottom=\"") + H +
           QStringLiteral("\"/>");
    run += QStringLiteral("<hp:inMargin left=\"0\" right=\"0\" top=\"0\" bottom=\"0\"/>");
    run +=
        QStringLiteral("<hp:imgDim dimwidth=\"") + W + QStringLiteral("\" dimheight=\"") + H + QStringLiteral("\"/>");
    run += QStringLiteral("<hc:img binaryItemIDRef=\"") + picture.id +
           QStringLiteral("\" bright=\"0\" contrast=\"0\" effect=\"REAL_PIC\" alpha=\"0\"/>");
    run += QStringLiteral("<hp:sz width=\"") + W + QStringLiteral("\" widthRelTo=\"ABSOLUTE\" height=\"") + H +
           QStringLiteral("\" heightRelTo=\"ABSOLUTE\" protect=\"0\"/>");
    // treatAsChar="1" places the picture inline like a character, so the centered paragraph that
    // holds it centers it.
    run += QStringLiteral(
        "<hp:pos treatAsChar=\"1\" affectLSpacing=\"0\" flowWithText=\"1\" allowOverlap=\"0\" holdAnchorAndSO=\"0\" "
        "vertRelTo=\"PARA\" horzRelTo=\"COLUMN\" vertAlign=\"TOP\" horzAlign=\"LEFT\" vertOffset=\"0\" "
        "horzOffset=\"0\"/>");
    run += QStringLiteral("<hp:outMargin left=\"0\" right=\"0\" top=\"0\" bottom=\"0\"/>");
    run += QStringLiteral("</hp:pic><hp:t></hp:t></hp:run>");

    // The picture joins the list only once its run is complete, and its paragraph is then written
    // centered.
    pictures_.push_back(std::move(picture));
    openParagraph(pCentered);
    out_ += run;
    closeParagraph();
  }

  // One paragraph of runs. The section's first run carries the section
  // properties before its text.
  void addParagraph(const std::vector<Run>& runs, int paraPr) {
    flushPageBreak();
    writeParagraph(runs, paraPr);
  }

  // The text line by line; blank lines are dropped, the others kept as they
  // are. When nothing is written and the section has no paragraph yet, an
  // empty one is, so that the section properties have a place.
  void addText(const QString& raw, int charPr, int paraPr) {
    // Example: "a\n\n b\n" writes "a" and " b" as two paragraphs; the blank middle line and the
    // empty text after the final newline are skipped, and the leading space is kept.
    const QString text = documentText(raw);
    bool wrote = false;
    qsizetype start = 0;
    // Using <= reaches the text after the last newline. An empty text still goes through the loop
    // once, with an empty line.
    while (start <= text.size()) {
      qsizetype end = text.indexOf(u'\n', start);
      if (end < 0) end = text.size();
      const QString line = text.mid(start, end - start);
      // Whitespace-only lines are dropped, but lines that are kept are written untrimmed.
      if (!line.trimmed().isEmpty()) {
        addParagraph({{line, charPr}}, paraPr);
        wrote = true;
      }
      start = end + 1;
    }
    // The placeholder uses the caller's properties, so an empty first block still sets the look of
    // the paragraph that holds the section properties.
    if (!wrote && nextId_ == 0) addParagraph({{QString(), charPr}}, paraPr);
  }

  // Clears the flag before writing, and writes through writeParagraph, not addParagraph, so the
  // break paragraph does not try to flush itself again.
  void flushPageBreak() {
    if (!pendingPageBreak_) return;
    pendingPageBreak_ = false;
    // The break is an empty paragraph using the pageBreakBefore paragraph property; if it is the
    // section's first paragraph it also carries the section properties.
    writeParagraph({{QString(), cBody}}, pPageBreak);
  }

  void writeParagraph(const std::vector<Run>& runs, int paraPr) {
    // Read before openParagraph advances nextId_, so only the run opening paragraph 0 gets the
    // section properties.
    const bool first = nextId_ == 0;
    openParagraph(paraPr);
    for (size_t i = 0; i < runs.size(); ++i) {
      out_ += QStringLiteral("<hp:run charPrIDRef=\"") + num(runs[i].charPr) + QStringLiteral("\">");
      if (first && i == 0) out_ += sectionProperties();
      out_ += QStringLiteral("<hp:t>") + xmlText(runs[i].text, false) + QStringLiteral("</hp:t></hp:run>");
    }
    closeParagraph();
  }

  // Ids count up from 0 in document order, images included; every paragraph uses the single style,
  // id 0.
  void openParagraph(int paraPr) {
    out_ += QStringLiteral("<hp:p id=\"") + num(nextId_++) + QStringLiteral("\" paraPrIDRef=\"") + num(paraPr) +
            QStringLiteral("\" styleIDRef=\"0\" pageBreak=\"0\" columnBreak=\"0\" merged=\"0\">");
  }
  void closeParagraph() { out_ += QStringLiteral("</hp:p>"); }

  static QString sectionProperties();

  // Called once per picture that is written; build() passes a random source unless the caller
  // supplies one.
  const HwpxReportWriter::PictureIdSource& pictureIds_;
  QString out_;
  // Both the next paragraph id and the test for whether the section has begun (0 means nothing
  // written yet).
  qint64 nextId_ = 0;
  bool pendingPageBreak_ = false;
  std::vector<Picture> pictures_;
};

// Page size, margins, note settings and page border fills for the single section; written once,
// inside the first run of the first paragraph.
QString SectionWriter::sectionProperties() {
  const QString numberFormat = QStringLiteral(
      "<hp:autoNumFormat type=\"DIGIT\" userChar=\"\" prefixChar=\"\" suffixChar=\")\" supscript=\"0\"/>");
  const QString borderFillRest = QStringLiteral(
      "\" borderFillIDRef=\"1\" textBorder=\"PAPER\" headerInside=\"0\" footerInside=\"0\" fillArea=\"PAPER\">"
      "<hp:offset left=\"1417\" right=\"1417\" top=\"1417\" bottom=\"1417\"/></hp:pageBorderFill>");
  QString s = QStringLiteral(
      "<hp:secPr id=\"0\" textDirection=\"HORIZONTAL\" spaceColumns=\"1134\" tabStop=\"8000\" tabStopVal=\"4000\" "
      "tabStopUnit=\"HWPUNIT\" outlineShapeIDRef=\"1\" memoShapeIDRef=\"0\" textVerticalWidthHead=\"0\" "
      "masterPageCnt=\"0\">"
      "<hp:grid lineGrid=\"0\" charGrid=\"0\" wonggojiFormat=\"0\" strtnum=\"0\"/>"
      "<hp:startNum pageStartsOn=\"BOTH\" page=\"0\" pic=\"0\" tbl=\"0\" equation=\"0\"/>"
      "<hp:visibility hideFirstHeader=\"0\" hideFirstFooter=\"0\" hideFirstMasterPage=\"0\" border=\"SHOW_ALL\" "
      "fill=\"SHOW_ALL\" hideFirstPageNum=\"0\" hideFirstEmptyLine=\"0\" showLineNumber=\"0\"/>"
      "<hp:lineNumberShape restartType=\"0\" countBy=\"0\" distance=\"0\" startNumber=\"0\"/>"
      "<hp:pagePr landscape=\"0\" width=\"59528\" height=\"84188\" gutterType=\"LEFT_ONLY\">"
      "<hp:margin header=\"4252\" footer=\"4252\" gutter=\"0\" left=\"8504\" right=\"8504\" top=\"5668\" "
      "bottom=\"4252\"/></hp:pagePr>");
  s += QStringLiteral("<hp:footNotePr>") + numberFormat +
       QStringLiteral(
           "<hp:noteLine length=\"-1\" type=\"SOLID\" width=\"0.12 mm\" color=\"#000000\"/>"
           "<hp:noteSpacing betweenNotes=\"850\" belowLine=\"567\" aboveLine=\"567\"/>"
           "<hp:numbering type=\"CONTINUOUS\" newNum=\"1\"/>"
           "<hp:placement place=\"EACH_COLUMN\" beneathText=\"0\"/></hp:footNotePr>");
  s += QStringLiteral("<hp:endNotePr>") + numberFormat +
       QStringLiteral(
           "<hp:noteLine length=\"14692344\" type=\"SOLID\" width=\"0.12 mm\" color=\"#000000\"/>"
           "<hp:noteSpacing betweenNotes=\"0\" belowLine=\"567\" aboveLine=\"850\"/>"
           "<hp:numbering type=\"CONTINUOUS\" newNum=\"1\"/>"
           "<hp:placement place=\"END_OF_DOCUMENT\" beneathText=\"0\"/></hp:endNotePr>");
  // All three page-border-fill types share one body and refer to borderFill 1, the only one
  // headerXml() defines.
  for (const char* type : {"BOTH", "EVEN", "ODD"})
    s += QStringLiteral("<hp:pageBorderFill type=\"") + QLatin1String(type) + borderFillRest;
  s += QStringLiteral("</hp:secPr>");
  return s;
}

// ---------------------------------------------------------------------------
// The header

// The seven per-language attributes of hh:fontRef, hh:ratio and the like, all
// with one value.
QString perLanguage(const char* element, const char* value) {
  // Example: perLanguage("ratio", "100") gives <hh:ratio hangul="100" latin="100" … user="100"/>,
  // with all seven languages set.
  QString s = QStringLiteral("<hh:") + QLatin1String(element);
  for (const char* lang : {"hangul", "latin", "hanja", "japanese", "other", "symbol", "user"})
    s += QLatin1Char(' ') + QLatin1String(lang) + QStringLiteral("=\"") + QLatin1String(value) + QLatin1Char('"');
  return s + QStringLiteral("/>");
}

// Each of the seven language slots lists one font with id 0, the id every charPr's fontRef points
// to.
QString fontFaces() {
  QString s = QStringLiteral("<hh:fontfaces itemCnt=\"7\">");
  for (const char* lang : {"HANGUL", "LATIN", "HANJA", "JAPANESE", "OTHER", "SYMBOL", "USER"}) {
    s += QStringLiteral("<hh:fontface lang=\"") + QLatin1String(lang) +
         QStringLiteral(
             "\" fontCnt=\"1\"><hh:font id=\"0\" face=\"맑은 고딕\" type=\"TTF\" isEmbedded=\"0\"/></hh:fontface>");
  }
  return s + QStringLiteral("</hh:fontfaces>");
}

// Defines borderFill 1 with no visible edges; the character properties, paragraph borders and page
// border fills all refer to it.
QString borderFills() {
  QString s = QStringLiteral(
      "<hh:borderFills itemCnt=\"1\"><hh:borderFill id=\"1\" threeD=\"0\" shadow=\"0\" centerLine=\"NONE\" "
      "breakCellSeparateLine=\"0\">"
      "<hh:slash type=\"NONE\" Crooked=\"0\" isCounter=\"0\"/>"
      "<hh:backSlash type=\"NONE\" Crooked=\"0\" isCounter=\"0\"/>");
  for (const char* side : {"leftBorder", "rightBorder", "topBorder", "bottomBorder"})
    s += QStringLiteral("<hh:") + QLatin1String(side) +
         QStringLiteral(" type=\"NONE\" width=\"0.1 mm\" color=\"#000000\"/>");
  s += QStringLiteral("<hh:diagonal type=\"SOLID\" width=\"0.1 mm\" color=\"#000000\"/>");
  return s + QStringLiteral("</hh:borderFill></hh:borderFills>");
}

// itemCnt comes from the array size, so it always matches the number of charPr elements written.
QString charProps() {
  QString s = QStringLiteral("<hh:charProperties itemCnt=\"") + num(kCharProps.size()) + QStringLiteral("\">");
  // Font, width ratio, spacing, relative size and offset are the same for every property; only
  // height, color, bold and italic change.
  const QString inner = perLanguage("fontRef", "0") + perLanguage("ratio", "100") + perLanguage("spacing", "0") +
                        perLanguage("relSz", "100") + perLanguage("offset", "0");
  for (size_t id = 0; id < kCharProps.size(); ++id) {
    const CharProp& c = kCharProps[id];
    s += QStringLiteral("<hh:charPr id=\"") + num(static_cast<qint64>(id)) + QStringLiteral("\" height=\"") +
         num(c.height) + QStringLiteral("\" textColor=\"") + QLatin1String(c.color) +
         QStringLiteral(
             "\" shadeColor=\"none\" useFontSpace=\"0\" useKerning=\"0\" symMark=\"NONE\" borderFillIDRef=\"1\">") +
         inner;
    if (c.bold) s += QStringLiteral("<hh:bold/>");
    if (c.italic) s += QStringLiteral("<hh:italic/>");
    s += QStringLiteral("</hh:charPr>");
  }
  return s + QStringLiteral("</hh:charProperties>");
}

// Like charProps(), the ids are array positions and the item count is the array size.
QString paraProps() {
  QString s = QStringLiteral("<hh:paraProperties itemCnt=\"") + num(kParaProps.size()) + QStringLiteral("\">");
  const auto length = [](const char* name, int value) {
    return QStringLiteral("<hc:") + QLatin1String(name) + QStringLiteral(" value=\"") + num(value) +
           QStringLiteral("\" unit=\"HWPUNIT\"/>");
  };
  for (size_t id = 0; id < kParaProps.size(); ++id) {
    const ParaProp& p = kParaProps[id];
    s += QStringLiteral("<hh:paraPr id=\"") + num(static_cast<qint64>(id)) +
         QStringLiteral(
             "\" tabPrIDRef=\"0\" condense=\"0\" fontLineHeight=\"0\" snapToGrid=\"1\" suppressLineNumbers=\"0\" "
             "checked=\"0\">");
    s += QStringLiteral("<hh:align horizontal=\"") + QLatin1String(p.align) +
         QStringLiteral("\" vertical=\"BASELINE\"/>");
    s += QStringLiteral("<hh:heading type=\"NONE\" idRef=\"0\" level=\"0\"/>");
    s += QStringLiteral(
             "<hh:breakSetting breakLatinWord=\"KEEP_WORD\" breakNonLatinWord=\"KEEP_WORD\" widowOrphan=\"0\" "
             "keepWithNext=\"0\" keepLines=\"0\" pageBreakBefore=\"") +
         (p.pageBreakBefore ? QStringLiteral("1") : QStringLiteral("0")) + QStringLiteral("\" lineWrap=\"BREAK\"/>");
    s += QStringLiteral("<hh:autoSpacing eAsianEng=\"0\" eAsianNum=\"0\"/>");
    // The intent, left, right, prev and next margins are HWPUNIT lengths; only left, before and
    // after vary per entry.
    s += QStringLiteral("<hh:margin>") + length("intent", 0) + length("left", p.left) + length("right", 0) +
         length("prev", p.before) + length("next", p.after) + QStringLiteral("</hh:margin>");
    // Line spacing is a percentage, for example 160 for body text.
    s += QStringLiteral("<hh:lineSpacing type=\"PERCENT\" value=\"") + num(p.line) +
         QStringLiteral("\" unit=\"HWPUNIT\"/>");
    s += QStringLiteral(
        "<hh:border borderFillIDRef=\"1\" offsetLeft=\"0\" offsetRight=\"0\" offsetTop=\"0\" offsetBottom=\"0\" "
        "connect=\"0\" ignoreMargin=\"0\"/>");
    s += QStringLiteral("</hh:paraPr>");
  }
  return s + QStringLiteral("</hh:paraProperties>");
}

// secCnt="1" matches the single section part. The reference lists come in this order, and style 0
// combines paraPr 0 with charPr 0.
QString headerXml() {
  QString s = QLatin1String(kXmlDeclaration);
  s += QStringLiteral("<hh:head xmlns:ha=\"") + QLatin1String(kNsApp) + QStringLiteral("\" xmlns:hp=\"") +
       QLatin1String(kNsParagraph) + QStringLiteral("\" xmlns:hh=\"") + QLatin1String(kNsHead) +
       QStringLiteral("\" xmlns:hc=\"") + QLatin1String(kNsCore) + QStringLiteral("\" version=\"1.4\" secCnt=\"1\">");
  s += QStringLiteral("<hh:beginNum page=\"1\" footnote=\"1\" endnote=\"1\" pic=\"1\" tbl=\"1\" equation=\"1\"/>");
  s += QStringLiteral("<hh:refList>");
  s += fontFaces();
  s += borderFills();
  s += charProps();
  s += QStringLiteral(
      "<hh:tabProperties itemCnt=\"1\"><hh:tabPr id=\"0\" autoTabLeft=\"0\" autoTabRight=\"0\"/>"
      "</hh:tabProperties>");
  s += paraProps();
  // The one style every paragraph refers to through styleIDRef="0".
  s += QStringLiteral(
      "<hh:styles itemCnt=\"1\"><hh:style id=\"0\" type=\"PARA\" name=\"바탕글\" engName=\"Normal\" "
      "paraPrIDRef=\"0\" charPrIDRef=\"0\" nextStyleIDRef=\"0\" langID=\"1042\" lockForm=\"0\"/></hh:styles>");
  s += QStringLiteral("</hh:refList></hh:head>");
  return s;
}

// ---------------------------------------------------------------------------
// Package parts

QString versionXml() {
  // Fixed version information; none of it depends on the report.
  return QLatin1String(kXmlDeclaration) + QStringLiteral("<hv:HCFVersion xmlns:hv=\"") + QLatin1String(kNsVersion) +
         QStringLiteral(
             "\" tagetApplication=\"WORDPROCESSOR\" major=\"5\" minor=\"0\" micro=\"5\" buildNumber=\"0\" os=\"1\" "
             "xmlVersion=\"1.4\" application=\"Talvoren\" appVersion=\"1.0.0\"/>");
}

// Puts the caret at the start of the first paragraph.
QString settingsXml() {
  return QLatin1String(kXmlDeclaration) + QStringLiteral("<ha:HWPApplicationSetting xmlns:ha=\"") +
         QLatin1String(kNsApp) +
         QStringLiteral("\"><ha:CaretPosition listIDRef=\"0\" paraIDRef=\"0\" pos=\"0\"/></ha:HWPApplicationSetting>");
}

// The title is the report's, escaped. The manifest lists the header, the section, the settings and
// one item per picture, using the same ids as the section's binaryItemIDRef; the spine holds the
// one section.
QString contentHpf(const QString& title, const std::vector<Picture>& pictures) {
  QString s = QLatin1String(kXmlDeclaration);
  s += QStringLiteral("<opf:package xmlns:ha=\"") + QLatin1String(kNsApp) + QStringLiteral("\" xmlns:opf=\"") +
       QLatin1String(kNsOpf) + QStringLiteral("\" version=\"1.4\" unique-identifier=\"\" id=\"\">");
  s += QStringLiteral("<opf:metadata><opf:title>") + xmlText(title, false) +
       QStringLiteral("</opf:title><opf:language>ko</opf:language></opf:metadata>");
  s += QStringLiteral(
      "<opf:manifest>"
      "<opf:item id=\"header\" href=\"Contents/header.xml\" media-type=\"application/xml\"/>"
      "<opf:item id=\"section0\" href=\"Contents/section0.xml\" media-type=\"application/xml\"/>"
      "<opf:item id=\"settings\" href=\"settings.xml\" media-type=\"application/xml\"/>");
  for (const Picture& p : pictures) {
    s += QStringLiteral("<opf:item id=\"") + p.id + QStringLiteral("\" href=\"") + entryName(p) +
         QStringLiteral("\" media-type=\"image/png\" isEmbeded=\"1\"/>");
  }
  // The section is the only spine entry, so it is the whole document body.
  s += QStringLiteral("</opf:manifest><opf:spine><opf:itemref idref=\"section0\" linear=\"yes\"/></opf:spine>");
  return s + QStringLiteral("</opf:package>");
}

// Points readers at content.hpf as the package's root file.
QString containerXml() {
  return QLatin1String(kXmlDeclaration) + QStringLiteral("<ocf:container xmlns:ocf=\"") + QLatin1String(kNsContainer) +
         QStringLiteral(
             "\"><ocf:rootfiles><ocf:rootfile full-path=\"Contents/content.hpf\" "
             "media-type=\"application/hwpml-package+xml\"/></ocf:rootfiles></ocf:container>");
}

// Lists the root, each fixed part and every picture's BinData path with its media type.
QString manifestXml(const std::vector<Picture>& pictures) {
  const auto entry = [](const QString& path, const char* type) {
    return QStringLiteral("<odf:file-entry full-path=\"") + path + QStringLiteral("\" media-type=\"") +
           QLatin1String(type) + QStringLiteral("\"/>");
  };
  QString s = QLatin1String(kXmlDeclaration);
  s +=
      QStringLiteral("<odf:manifest xmlns:odf=\"") + QLatin1String(kNsManifest) + QStringLiteral("\" version=\"1.2\">");
  s += entry(QStringLiteral("/"), "application/hwp+zip");
  s += entry(QStringLiteral("version.xml"), "application/xml");
  s += entry(QStringLiteral("settings.xml"), "application/xml");
  s += entry(QStringLiteral("Contents/content.hpf"), "application/hwpml-package+xml");
  s += entry(QStringLiteral("Contents/header.xml"), "application/xml");
  s += entry(QStringLiteral("Contents/section0.xml"), "application/xml");
  for (const Picture& p : pictures) s += entry(entryName(p), "image/png");
  return s + QStringLiteral("</odf:manifest>");
}

// bounded() excludes its bound, so ids fall between 0 and 0x7FFFFFFE and always fit a non-negative
// int32.
std::int32_t randomPictureId() { return static_cast<std::int32_t>(QRandomGenerator::global()->bounded(0x7FFFFFFF)); }

}  // namespace

namespace hwpx_detail {

// Returns width and height in pixels from a PNG header: the 8-byte signature must match and at
// least 24 bytes must be present; the sides are read big-endian at offsets 16 and 20. Zero sides
// are not rejected.
std::optional<std::pair<quint32, quint32>> pngSize(const QByteArray& bytes) {
  static const QByteArray kSignature("\x89PNG\r\n\x1a\n", 8);
  if (bytes.size() < 24 || !bytes.startsWith(kSignature)) return std::nullopt;
  const auto be32 = [&bytes](int at) {
    const auto* b = reinterpret_cast<const unsigned char*>(bytes.constData()) + at;
    return (quint32(b[0]) << 24) | (quint32(b[1]) << 16) | (quint32(b[2]) << 8) | quint32(b[3]);
  };
  return std::make_pair(be32(16), be32(20));
}

// Scales width first, then height, each cap keeping the aspect ratio, and then takes 0.8 of the
// result. Example: 1200 x 600 px is 90000 x 45000, capped to 42000 x 21000, giving 33600 x 16800.
// 400 x 2000 px is 30000 x 150000, capped to 12800 x 64000, giving 10240 x 51200.
std::pair<qint64, qint64> fitHwp(quint32 widthPx, quint32 heightPx) {
  constexpr double kMaxWidth = 42000;
  constexpr double kMaxHeight = 64000;
  double w = widthPx * 75.0;  // HWPUNIT per pixel at 96 pixels per inch
  double h = heightPx * 75.0;
  if (w > kMaxWidth) {
    h = h * kMaxWidth / w;
    w = kMaxWidth;
  }
  if (h > kMaxHeight) {
    w = w * kMaxHeight / h;
    h = kMaxHeight;
  }
  // std::llround rounds halves away from zero.
  return {std::llround(w * 0.8), std::llround(h * 0.8)};
}

}  // namespace hwpx_detail

// The production overload draws a random object id for each picture.
QByteArray HwpxReportWriter::build(const ReportDoc& doc) { return build(doc, randomPictureId); }

// Takes the id source as a parameter so that a fixed sequence can be supplied instead of the
// random one.
QByteArray HwpxReportWriter::build(const ReportDoc& doc, const PictureIdSource& pictureIds) {
  // The section comes first: writing it collects the pictures.
  SectionWriter section(pictureIds);
  // The section must be written before the package parts: content.hpf, the manifest and the
  // BinData entries all need the pictures it collects.
  const QByteArray sectionBytes = section.write(doc.blocks).toUtf8();
  const std::vector<Picture> pictures = section.takePictures();

  const ZipCompression deflate = ZipCompression::deflate(1);
  ZipWriter zip = ZipWriter::inMemory();
  // Readers identify the package by this entry: first, uncompressed and
  // without an extra field, so its text stands at a fixed offset.
  zip.addBytes(QStringLiteral("mimetype"), QByteArrayLiteral("application/hwp+zip"), ZipCompression::stored());
  zip.addBytes(QStringLiteral("version.xml"), versionXml().toUtf8(), deflate);
  zip.addBytes(QStringLiteral("settings.xml"), settingsXml().toUtf8(), deflate);
  // The report title is used only as package metadata here, not as text in the section.
  zip.addBytes(QStringLiteral("Contents/content.hpf"), contentHpf(doc.title, pictures).toUtf8(), deflate);
  zip.addBytes(QStringLiteral("Contents/header.xml"), headerXml().toUtf8(), deflate);
  zip.addBytes(QStringLiteral("Contents/section0.xml"), sectionBytes, deflate);
  zip.addBytes(QStringLiteral("META-INF/container.xml"), containerXml().toUtf8(), deflate);
  zip.addBytes(QStringLiteral("META-INF/manifest.xml"), manifestXml(pictures).toUtf8(), deflate);
  // Pictures are stored last, in id order, under the same BinData paths both manifests list.
  for (const Picture& p : pictures) zip.addBytes(entryName(p), p.png, deflate);
  return zip.commitToBytes();
}

}  // namespace talvoren
