/*
 * Builds reports in code, runs them through DocxReportWriter and checks the resulting package from
 * outside. Each package is unzipped, and its XML parts are parsed into a small Node tree with
 * QXmlStreamReader; bodyOf then hands the tests the direct children of w:body. The tests check the
 * order of parts and their relations, the styles and page settings, the schema order of property
 * children, the look of each block kind, tables, collapsed page breaks and picture extents. The
 * fixtures fullReport and sessionsOnlyReport are shared by several tests, and the last test
 * converts three documents through LibreOffice and reads the PDFs back.
 */
#include "data/report/docx_report_writer.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>
#include <QRegularExpression>
#include <QXmlStreamReader>

#include "data/report/pdf_tools.h"
#include "support/office_tools.h"
#include "support/test_support.h"

namespace talvoren {
namespace {

// The main part that bodyOf and most tests parse, named once so every lookup agrees.
const QString kDocumentPart = QStringLiteral("word/document.xml");

// --- a small tree of a part, by qualified names -------------------------

struct Node {
  // Compared as written with its prefix, so every lookup depends on the prefixes the writer emits,
  // not on namespace URIs.
  QString name;  // qualified: "w:p"
  QXmlStreamAttributes attributes;
  // Gathers every Characters event inside this element, whitespace between children included; text
  // inside children stays with those children.
  QString text;  // character data directly inside
  // Kept in document order; all(), childNames() and plain() depend on that order.
  std::vector<Node> children;

  // Gives an empty string when the attribute is absent, so absent and empty look alike here; use
  // has() to tell them apart.
  QString attr(const QString& qualified) const {
    for (const QXmlStreamAttribute& a : attributes) {
      if (a.qualifiedName() == qualified) return a.value().toString();
    }
    return {};
  }
  bool has(const QString& qualified) const {
    for (const QXmlStreamAttribute& a : attributes) {
      if (a.qualifiedName() == qualified) return true;
    }
    return false;
  }
  // Direct children only, in order; the schema-order checks read these names against a fixed
  // sequence.
  QStringList childNames() const {
    QStringList out;
    for (const Node& c : children) out.append(c.name);
    return out;
  }
  // Returns the first direct child with that name and nullptr when there is none; it never
  // searches deeper.
  const Node* child(const QString& qualified) const {
    for (const Node& c : children) {
      if (c.name == qualified) return &c;
    }
    return nullptr;
  }
  // Walks depth first in pre-order, so matches come out in document order; it keeps descending
  // below a match, so nested matches are collected too, and the node itself is never included.
  void collect(const QString& qualified, std::vector<const Node*>& out) const {
    for (const Node& c : children) {
      if (c.name == qualified) out.push_back(&c);
      c.collect(qualified, out);
    }
  }
  std::vector<const Node*> all(const QString& qualified) const {
    std::vector<const Node*> out;
    collect(qualified, out);
    return out;
  }
  // The paragraph's text as a reader sees it: w:t texts, w:br as "\n".
  QString plain() const {
    // A w:br with any w:type, a page break for instance, falls to the else branch; it has no
    // children, so it adds nothing to the text.
    QString out;
    for (const Node& c : children) {
      if (c.name == u"w:t") {
        out += c.text;
      } else if (c.name == u"w:br" && !c.has(QStringLiteral("w:type"))) {
        out += QLatin1Char('\n');
      } else {
        // Any other element is searched again, so runs, cells and rows add their w:t text, while
        // stray whitespace directly inside them is left out.
        out += c.plain();
      }
    }
    return out;
  }
};

// The root returned has no name, and its only child is the document element.
Node parse(const QByteArray& xml) {
  QXmlStreamReader reader(xml);
  Node root;
  // A pointer into a parent's children vector stays valid because only the top node's children are
  // appended to, and the top node's own slot is not touched until it closes.
  std::vector<Node*> stack{&root};
  while (!reader.atEnd()) {
    switch (reader.readNext()) {
      case QXmlStreamReader::StartElement:
        // Attributes are copied, while text and children start empty and fill in as later events
        // arrive.
        stack.back()->children.push_back({reader.qualifiedName().toString(), reader.attributes(), {}, {}});
        stack.push_back(&stack.back()->children.back());
        break;
      case QXmlStreamReader::EndElement:
        stack.pop_back();
        break;
      case QXmlStreamReader::Characters:
        // The reader has already resolved entities, so &amp; and &lt; arrive as '&' and '<', and
        // plain() can be compared with the raw report text.
        stack.back()->text += reader.text();
        break;
      default:
        break;
    }
  }
  // On malformed XML, the test fails but still receives the part of the tree built so far.
  EXPECT_FALSE(reader.hasError()) << reader.errorString().toStdString();
  return root;
}

// The body's direct children (paragraphs, tables, the section properties).
std::vector<Node> bodyOf(const QByteArray& docx) {
  const Node root = parse(test::zipPart(docx, kDocumentPart));
  const Node* document = root.child(QStringLiteral("w:document"));
  // When either element is missing, the failure is recorded and an empty body is returned, so size
  // assertions in the callers stop the test.
  if (!document || !document->child(QStringLiteral("w:body"))) {
    ADD_FAILURE() << "no w:document/w:body";
    return {};
  }
  // Returned as a copy, so tests may keep the vector after the parsed tree is gone.
  return document->child(QStringLiteral("w:body"))->children;
}

// --- report fixtures, made in code --------------------------------------

Block make(BlockKind kind, std::optional<QString> text = std::nullopt) {
  Block b;
  b.kind = kind;
  // Text stays nullopt by default, which is how cover, pageBreak, table and similar blocks are
  // made.
  b.text = std::move(text);
  return b;
}

// Width and height are what matter: the saved PNG carries them in bytes 16–23 of its header, which
// imageExtent reads. The diagonal sets one pixel per row at x = y*width/height, so row 150 of a
// 400×300 image is x 200.
QByteArray pngOf(int width, int height) {
  QImage image(width, height, QImage::Format_RGB32);
  image.fill(QColor(0xF1, 0xE9, 0xDD));
  for (int y = 0; y < height; ++y) image.setPixelColor(y * width / height, y, QColor(0x8A, 0x6F, 0x5C));
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return bytes;
}

// With nullopt bytes, the tests expect no picture, no media part and no relation from this block.
Block imageBlock(std::optional<QByteArray> png) {
  Block b = make(BlockKind::image, QStringLiteral("가계도"));
  b.image = std::move(png);
  return b;
}

// The tests expect the eyebrow in upper case, the tags joined as "#a   #b" and the two items
// written as a borderless key-value table.
Block coverBlock() {
  Block b = make(BlockKind::cover);
  b.title = QStringLiteral("상담 종합 리포트");
  b.subtitle = QStringLiteral("김*수");
  b.eyebrow = QStringLiteral("Talvoren · 상담 종합 리포트");
  b.tags = {QStringLiteral("a"), QStringLiteral("b")};
  b.items = {{QStringLiteral("상담 기간"), QStringLiteral("2024.03.05 – 2024.04.02")},
             {QStringLiteral("총 회기"), QStringLiteral("2회 · 개인상담")}};
  return b;
}

// The widths are fractions of a 9200-twip text width: 0.12, 0.22 and 0.66 give 1104, 2024 and
// 6072. The first row's fourth cell has no header, so the writer is expected to drop it.
Block tableBlock() {
  Block b = make(BlockKind::table);
  b.table = ReportTable{{QStringLiteral("회기"), QStringLiteral("날짜"), QStringLiteral("핵심")},
                        {{QStringLiteral("1"), QStringLiteral("2024.03.05"), QStringLiteral("잠을 못 잤다"), QStringLiteral("넷째 칸")},
                         {QStringLiteral("2"), QStringLiteral("2024.03.12"), QStringLiteral("조금 나아졌다")}},
                        {0.12, 0.22, 0.66}};
  return b;
}

// For n = 1 the title reads "1회기 · 2024.03.05" and for n = 2 "2회기 · 2024.03.06"; the value with
// "\n" checks a line break inside a card.
Block cardBlock(int n, std::optional<QString> headline) {
  Block b = make(BlockKind::sessionCard);
  SessionCard card;
  card.title = QStringLiteral("%1회기 · 2024.03.0%2").arg(n).arg(n + 4);
  card.meta = QStringLiteral("50분");
  card.headline = std::move(headline);
  card.items = {{QStringLiteral("기분"), QStringLiteral("우울하다고 함\n잠을 설침")},
                {QStringLiteral("과제"), QStringLiteral("수면 일지")}};
  b.card = card;
  return b;
}

Block lineBlock(const QString& speaker, const QString& text) {
  Block b = make(BlockKind::transcriptLine, text);
  b.speaker = speaker;
  return b;
}

// An empty items list writes nothing, which the page-break cases rely on.
Block kvBlock(std::vector<KeyValue> items) {
  Block b = make(BlockKind::keyValues);
  b.items = std::move(items);
  return b;
}

// Places a vertical tab, U+0001, U+FFFF and a lone low surrogate among the words; the tests expect
// them all dropped, so the text reads "붙여넣은메모끝".
QString pasted() {
  QString s = QStringLiteral("붙여넣은");
  s += QChar(0x0B);
  s += QStringLiteral("메모");
  s += QChar(0x01);
  s += QChar(0xFFFF);
  s += QChar(0xDC00);  // a lone low surrogate
  s += QStringLiteral("끝");
  return s;
}

// Every kind once, with a genogram, line breaks, control characters and a
// Korean transcript.
ReportDoc fullReport(const QByteArray& genogram) {
  ReportDoc doc;
  doc.title = QStringLiteral("김*수 · 상담 종합 리포트");
  doc.confidential = QStringLiteral("기밀 · 내담자 동의 하 열람");
  doc.generated = QStringLiteral("생성 2024.04.02");
  // The order matters. Tests find paragraphs by their text, take the tables as cover items,
  // overview and progress, and expect at least four pages from the three page breaks.
  doc.blocks = {
      coverBlock(),
      make(BlockKind::pageBreak),
      make(BlockKind::heading, QStringLiteral("사례 요지")),
      kvBlock({{QStringLiteral("주호소"), QStringLiteral("불면과 불안")}, {QStringLiteral("유형"), QStringLiteral("개인상담")}}),
      make(BlockKind::subheading, QStringLiteral("가족 관계")),
      make(BlockKind::paragraph, QStringLiteral("어머니와 갈등\n아버지와는 연락 없음 & <거리 둠>")),
      make(BlockKind::paragraph, pasted()),
      make(BlockKind::quote, QStringLiteral("인용된 말")),
      make(BlockKind::heading, QStringLiteral("가계도")),
      imageBlock(genogram),
      make(BlockKind::pageBreak),
      make(BlockKind::heading, QStringLiteral("회기 진행")),
      tableBlock(),
      cardBlock(1, QStringLiteral("잠을 못 잤다")),
      make(BlockKind::divider),
      make(BlockKind::note, QStringLiteral("AI가 생성·정리한 내용이 포함될 수 있습니다.")),
      make(BlockKind::pageBreak),
      make(BlockKind::heading, QStringLiteral("부록 · 축어록")),
      make(BlockKind::subheading, QStringLiteral("1회기 · 2024.03.05")),
      lineBlock(QStringLiteral("상담사"), QStringLiteral("요즘 어떻게 지내셨어요?")),
      lineBlock(QStringLiteral("내담자"), QStringLiteral("첫째 줄\n둘째 줄")),
  };
  return doc;
}

// The clinical "Sessions only" shape: the cover's page break, then the
// progress section's own.
ReportDoc sessionsOnlyReport() {
  // Has no confidential or generated line, and has two breaks in a row; these must collapse to
  // one, so LibreOffice gives exactly two pages.
  ReportDoc doc;
  doc.title = QStringLiteral("김*수 · 상담 종합 리포트");
  doc.blocks = {
      coverBlock(),
      make(BlockKind::pageBreak),
      make(BlockKind::pageBreak),
      make(BlockKind::heading, QStringLiteral("회기 진행")),
      tableBlock(),
      cardBlock(1, std::nullopt),
      cardBlock(2, std::nullopt),
      make(BlockKind::note, QStringLiteral("AI가 생성·정리한 내용이 포함될 수 있습니다.")),
  };
  return doc;
}

// Each word is "w", six zero-padded digits and a space, eight characters in all: "w000000 w000001
// ". For 100000 that makes exactly 12500 words with the trailing space trimmed; other lengths cut
// the last word short.
QString numberedWords(qsizetype length) {
  QString text;
  for (int i = 0; text.size() < length; ++i) text += QStringLiteral("w%1 ").arg(i, 6, 10, QLatin1Char('0'));
  text.truncate(length);
  return text.trimmed();
}

// --- the package --------------------------------------------------------

TEST(DocxPackage, PartsInOrderWellFormedWithPicturesNumberedInDocumentOrder) {
  // Two sizes, so each media part can be matched to its own bytes.
  const QByteArray big = pngOf(1200, 900);
  const QByteArray small = pngOf(400, 300);
  ReportDoc doc = fullReport(big);
  // An image with no bytes between the two pictures must not leave a gap in the numbering: small
  // still becomes image2.
  doc.blocks.push_back(imageBlock(std::nullopt));  // no bytes: no picture
  doc.blocks.push_back(imageBlock(small));
  const QByteArray docx = DocxReportWriter::build(doc);

  const std::vector<test::ZipPart> parts = test::zipParts(docx);
  QStringList names;
  for (const test::ZipPart& part : parts) {
    names.append(part.name);
    // Method 8 is deflate; every part, PNGs included, is expected to be compressed.
    EXPECT_EQ(part.method, 8) << part.name.toStdString();
    // Pictures are binary, so only the XML parts get the declaration and xmllint checks.
    if (part.name.endsWith(QLatin1String(".png"))) continue;
    EXPECT_TRUE(part.bytes.startsWith("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>"))
        << part.name.toStdString();
    EXPECT_EQ(test::xmllintNoout(part.bytes), QString()) << part.name.toStdString();
  }
  // The exact order of the parts is part of what the writer promises.
  EXPECT_EQ(names, (QStringList{QStringLiteral("[Content_Types].xml"), QStringLiteral("_rels/.rels"),
                                QStringLiteral("word/_rels/document.xml.rels"), QStringLiteral("word/styles.xml"),
                                kDocumentPart, QStringLiteral("word/media/image1.png"),
                                QStringLiteral("word/media/image2.png")}));
  EXPECT_EQ(test::zipPart(docx, QStringLiteral("word/media/image1.png")), big);
  EXPECT_EQ(test::zipPart(docx, QStringLiteral("word/media/image2.png")), small);

  const Node types = parse(test::zipPart(docx, QStringLiteral("[Content_Types].xml")));
  QStringList defaults;
  for (const Node* d : types.all(QStringLiteral("Default"))) defaults.append(d->attr(QStringLiteral("Extension")));
  EXPECT_EQ(defaults, (QStringList{QStringLiteral("rels"), QStringLiteral("xml"), QStringLiteral("png")}));

  const Node rels = parse(test::zipPart(docx, QStringLiteral("word/_rels/document.xml.rels")));
  QStringList relations;
  for (const Node* r : rels.all(QStringLiteral("Relationship"))) {
    // Only the last path segment of the relationship type is kept, so "styles" and "image" are
    // compared instead of full schema URIs.
    relations.append(r->attr(QStringLiteral("Id")) + QLatin1Char(' ') + r->attr(QStringLiteral("Type")).section(QLatin1Char('/'), -1) +
                     QLatin1Char(' ') + r->attr(QStringLiteral("Target")));
  }
  // rId1 always goes to styles; the pictures follow from rId2 in document order.
  EXPECT_EQ(relations, (QStringList{QStringLiteral("rId1 styles styles.xml"), QStringLiteral("rId2 image media/image1.png"),
                                    QStringLiteral("rId3 image media/image2.png")}));

  const Node document = parse(test::zipPart(docx, kDocumentPart));
  QStringList embeds;
  for (const Node* blip : document.all(QStringLiteral("a:blip"))) embeds.append(blip->attr(QStringLiteral("r:embed")));
  EXPECT_EQ(embeds, (QStringList{QStringLiteral("rId2"), QStringLiteral("rId3")}));
  QStringList docPrs;
  for (const Node* d : document.all(QStringLiteral("wp:docPr"))) {
    docPrs.append(d->attr(QStringLiteral("id")) + QLatin1Char(' ') + d->attr(QStringLiteral("name")));
  }
  // Drawing ids count from 1 and the names follow them, with the nameless image skipped.
  EXPECT_EQ(docPrs, (QStringList{QStringLiteral("1 Genogram1"), QStringLiteral("2 Genogram2")}));
}

TEST(DocxPackage, NoPictureNoPngTypeAndOnlyTheStylesRelation) {
  ReportDoc doc = sessionsOnlyReport();
  doc.blocks.push_back(imageBlock(std::nullopt));
  const QByteArray docx = DocxReportWriter::build(doc);
  QStringList names;
  for (const test::ZipPart& part : test::zipParts(docx)) names.append(part.name);
  // The five parts are the seven of a full package minus the two pictures.
  EXPECT_EQ(names.size(), 5);
  EXPECT_FALSE(test::zipPart(docx, QStringLiteral("[Content_Types].xml")).contains("png"));
  const Node rels = parse(test::zipPart(docx, QStringLiteral("word/_rels/document.xml.rels")));
  ASSERT_EQ(rels.all(QStringLiteral("Relationship")).size(), 1u);
  EXPECT_EQ(rels.all(QStringLiteral("Relationship"))[0]->attr(QStringLiteral("Id")), QStringLiteral("rId1"));
}

TEST(DocxPackage, StylesAndSectionProperties) {
  const QByteArray docx = DocxReportWriter::build(sessionsOnlyReport());
  const Node styles = parse(test::zipPart(docx, QStringLiteral("word/styles.xml")));
  const std::vector<const Node*> fonts = styles.all(QStringLiteral("w:rFonts"));
  ASSERT_EQ(fonts.size(), 1u);
  // A single rFonts is expected to set ascii, eastAsia and hAnsi alike.
  for (const char* a : {"w:ascii", "w:eastAsia", "w:hAnsi"}) EXPECT_EQ(fonts[0]->attr(QLatin1String(a)), QStringLiteral("Malgun Gothic"));
  ASSERT_EQ(styles.all(QStringLiteral("w:style")).size(), 1u);
  EXPECT_EQ(styles.all(QStringLiteral("w:style"))[0]->attr(QStringLiteral("w:styleId")), QStringLiteral("Normal"));
  // w:sz is in half-points, so 20 is a 10-point body text.
  EXPECT_EQ(styles.all(QStringLiteral("w:sz"))[0]->attr(QStringLiteral("w:val")), QStringLiteral("20"));

  const std::vector<Node> body = bodyOf(docx);
  ASSERT_GE(body.size(), 2u);
  EXPECT_EQ(body.back().name, QStringLiteral("w:sectPr"));
  // The body closes with an empty paragraph just before sectPr.
  EXPECT_EQ(body[body.size() - 2].name, QStringLiteral("w:p"));
  EXPECT_TRUE(body[body.size() - 2].children.empty());
  const Node* size = body.back().child(QStringLiteral("w:pgSz"));
  const Node* margins = body.back().child(QStringLiteral("w:pgMar"));
  ASSERT_TRUE(size && margins);
  // 11906 × 16838 twips is A4, 210 × 297 mm.
  EXPECT_EQ(size->attr(QStringLiteral("w:w")), QStringLiteral("11906"));
  EXPECT_EQ(size->attr(QStringLiteral("w:h")), QStringLiteral("16838"));
  for (const char* side : {"w:top", "w:right", "w:bottom", "w:left"}) {
    // 1134 twips is 2 cm on each side; the header sits 720 twips (half an inch) from the edge.
    EXPECT_EQ(margins->attr(QLatin1String(side)), QStringLiteral("1134"));
  }
  EXPECT_EQ(margins->attr(QStringLiteral("w:header")), QStringLiteral("720"));
  EXPECT_EQ(margins->attr(QStringLiteral("w:gutter")), QStringLiteral("0"));
}

// --- the schema's child order -------------------------------------------

// `names` is in the order of `sequence` (each at most once).
bool inSequence(const QStringList& names, const QStringList& sequence) {
  // Greedy: each name is searched only after the previous match. With pSequence, {w:spacing, w:jc}
  // finds 1 then 3 and passes, while {w:jc, w:spacing} finds 3 and then nothing from 4 on. A
  // repeated name fails, and an empty list passes.
  qsizetype at = 0;
  for (const QString& n : names) {
    const qsizetype found = sequence.indexOf(n, at);
    if (found < 0) return false;
    at = found + 1;
  }
  return true;
}

TEST(DocxSchemaOrder, ParagraphAndRunPropertiesFollowTheSchema) {
  // The full report is used because only it sets every property at least once.
  const QByteArray docx = DocxReportWriter::build(fullReport(pngOf(400, 300)));
  const Node document = parse(test::zipPart(docx, kDocumentPart));
  const QStringList pSequence{QStringLiteral("w:pBdr"), QStringLiteral("w:spacing"), QStringLiteral("w:ind"),
                              QStringLiteral("w:jc")};
  const QStringList rSequence{QStringLiteral("w:rFonts"), QStringLiteral("w:b"),       QStringLiteral("w:i"),
                              QStringLiteral("w:color"),  QStringLiteral("w:spacing"), QStringLiteral("w:sz"),
                              QStringLiteral("w:szCs")};
  QSet<QString> seenP;
  QSet<QString> seenR;
  for (const Node* pPr : document.all(QStringLiteral("w:pPr"))) {
    EXPECT_TRUE(inSequence(pPr->childNames(), pSequence)) << pPr->childNames().join(QLatin1Char(' ')).toStdString();
    for (const QString& n : pPr->childNames()) seenP.insert(n);
  }
  for (const Node* rPr : document.all(QStringLiteral("w:rPr"))) {
    EXPECT_TRUE(inSequence(rPr->childNames(), rSequence)) << rPr->childNames().join(QLatin1Char(' ')).toStdString();
    for (const QString& n : rPr->childNames()) seenR.insert(n);
  }
  // Every child of both sequences occurs, so none of the orders went untested.
  EXPECT_EQ(seenP, QSet<QString>(pSequence.begin(), pSequence.end()));
  EXPECT_EQ(seenR, QSet<QString>(rSequence.begin(), rSequence.end()));
}

// The look of one paragraph: its properties and its first run's.
struct Look {
  QStringList pPr;
  // Missing attributes leave an empty field, so "/80/" means only after = 80, and "120/80/" has no
  // line spacing.
  QString spacing;  // "before/after/line"
  QStringList rPr;
  QString size;
  QString color;
};

Look lookOf(const Node& p) {
  Look look;
  const Node* pPr = p.child(QStringLiteral("w:pPr"));
  if (pPr) {
    look.pPr = pPr->childNames();
    if (const Node* s = pPr->child(QStringLiteral("w:spacing"))) {
      look.spacing = s->attr(QStringLiteral("w:before")) + QLatin1Char('/') + s->attr(QStringLiteral("w:after")) +
                     QLatin1Char('/') + s->attr(QStringLiteral("w:line"));
    }
  }
  // Only the first run is read, so for a transcript line this is the bold speaker run, not the
  // utterance.
  if (const Node* r = p.child(QStringLiteral("w:r")); r && r->child(QStringLiteral("w:rPr"))) {
    const Node* rPr = r->child(QStringLiteral("w:rPr"));
    look.rPr = rPr->childNames();
    if (const Node* sz = rPr->child(QStringLiteral("w:sz"))) look.size = sz->attr(QStringLiteral("w:val"));
    if (const Node* c = rPr->child(QStringLiteral("w:color"))) look.color = c->attr(QStringLiteral("w:val"));
  }
  return look;
}

// Exact match against plain(), line breaks included; the first such paragraph wins, and a miss
// records a failure.
const Node* paragraphReading(const std::vector<Node>& body, const QString& text) {
  for (const Node& n : body) {
    if (n.name == u"w:p" && n.plain() == text) return &n;
  }
  ADD_FAILURE() << "no paragraph reads " << text.toStdString();
  return nullptr;
}

TEST(DocxBlocks, EachKindHasItsLook) {
  const std::vector<Node> body = bodyOf(DocxReportWriter::build(fullReport(pngOf(400, 300))));
  struct Case {
    const char* text;
    QStringList pPr;
    const char* spacing;
    QStringList rPr;
    const char* size;
    const char* color;
  };
  // Expected rPr child lists; boldRun adds w:b in its schema place after w:rFonts.
  const QStringList plainRun{"w:rFonts", "w:color", "w:sz", "w:szCs"};
  const QStringList boldRun{"w:rFonts", "w:b", "w:color", "w:sz", "w:szCs"};
  const std::vector<Case> cases = {
      {"TALVOREN · 상담 종합 리포트", {"w:spacing"}, "/80/", {"w:rFonts", "w:color", "w:spacing", "w:sz", "w:szCs"}, "18", "9A9085"},
      {"상담 종합 리포트", {"w:spacing"}, "/80/", boldRun, "40", "322C26"},
      {"김*수", {"w:spacing"}, "/240/", plainRun, "26", "726A61"},
      {"#a   #b", {"w:spacing"}, "120/80/", plainRun, "18", "8A6F5C"},
      {"사례 요지", {"w:pBdr", "w:spacing"}, "260/60/", boldRun, "28", "322C26"},
      {"가족 관계", {"w:spacing"}, "160/40/", boldRun, "21", "8A6F5C"},
      {"어머니와 갈등\n아버지와는 연락 없음 & <거리 둠>", {"w:spacing"}, "/120/288", plainRun, "20", "322C26"},
      {"붙여넣은메모끝", {"w:spacing"}, "/120/288", plainRun, "20", "322C26"},
      {"인용된 말", {"w:spacing", "w:ind"}, "/100/", {"w:rFonts", "w:i", "w:color", "w:sz", "w:szCs"}, "19", "726A61"},
      {"1회기 · 2024.03.05", {"w:spacing"}, "180/20/", boldRun, "22", "8A6F5C"},
      {"50분", {"w:spacing"}, "/40/", plainRun, "15", "9A9085"},
      {"잠을 못 잤다", {"w:spacing"}, "/80/", boldRun, "20", "322C26"},
      {"기분", {"w:spacing"}, "/0/", boldRun, "17", "46506A"},
      {"우울하다고 함\n잠을 설침", {"w:spacing"}, "/100/276", plainRun, "19", "322C26"},
      {"AI가 생성·정리한 내용이 포함될 수 있습니다.", {"w:spacing"}, "80/60/", plainRun, "15", "9A9085"},
      {"상담사  요즘 어떻게 지내셨어요?", {"w:spacing"}, "/60/264", boldRun, "18", "46506A"},
  };
  for (const Case& c : cases) {
    const Node* p = paragraphReading(body, QString::fromUtf8(c.text));
    if (!p) continue;
    const Look look = lookOf(*p);
    EXPECT_EQ(look.pPr, c.pPr) << c.text;
    EXPECT_EQ(look.spacing, QLatin1String(c.spacing)) << c.text;
    EXPECT_EQ(look.rPr, c.rPr) << c.text;
    EXPECT_EQ(look.size, QLatin1String(c.size)) << c.text;
    EXPECT_EQ(look.color, QLatin1String(c.color)) << c.text;
  }
  const Node* heading = paragraphReading(body, QStringLiteral("사례 요지"));
  ASSERT_TRUE(heading);
  const Node* bottom = heading->all(QStringLiteral("w:bottom")).at(0);
  // Concatenation reads as val "single", sz 6 (eighths of a point), space 4 and colour 8A6F5C.
  EXPECT_EQ(bottom->attr(QStringLiteral("w:val")) + bottom->attr(QStringLiteral("w:sz")) + bottom->attr(QStringLiteral("w:space")) +
                bottom->attr(QStringLiteral("w:color")),
            QStringLiteral("single648A6F5C"));
  const Node* quote = paragraphReading(body, QStringLiteral("인용된 말"));
  ASSERT_TRUE(quote);
  // The quote is indented 240 twips from the left.
  EXPECT_EQ(quote->all(QStringLiteral("w:ind")).at(0)->attr(QStringLiteral("w:left")), QStringLiteral("240"));
}

TEST(DocxBlocks, LineBreaksAndEmptyParagraphs) {
  ReportDoc doc;
  doc.blocks = {make(BlockKind::paragraph, QStringLiteral("one\ntwo\nthree")),
                make(BlockKind::paragraph, QStringLiteral("a\n\nb")),
                make(BlockKind::paragraph, QString())};
  const std::vector<Node> body = bodyOf(DocxReportWriter::build(doc));
  // With body.size() == 5, the empty third paragraph still gets a w:p of its own.
  ASSERT_EQ(body.size(), 5u);  // three paragraphs, the closing one, sectPr
  const Node* run = body[0].child(QStringLiteral("w:r"));
  ASSERT_TRUE(run);
  // Each "\n" becomes a w:br between w:t elements inside one run, so three lines give t, br, t,
  // br, t.
  EXPECT_EQ(run->childNames(), (QStringList{"w:rPr", "w:t", "w:br", "w:t", "w:br", "w:t"}));
  EXPECT_EQ(body[0].plain(), QStringLiteral("one\ntwo\nthree"));
  // preserve keeps leading, trailing and repeated spaces as written.
  for (const Node* t : body[0].all(QStringLiteral("w:t"))) EXPECT_EQ(t->attr(QStringLiteral("xml:space")), QStringLiteral("preserve"));
  // "a\n\nb" keeps the blank line as an empty w:t between the two breaks instead of merging them.
  EXPECT_EQ(body[1].child(QStringLiteral("w:r"))->childNames(), (QStringList{"w:rPr", "w:t", "w:br", "w:t", "w:br", "w:t"}));
  // An empty text gives a paragraph with properties but no run.
  EXPECT_EQ(body[2].childNames(), QStringList{"w:pPr"});
}

TEST(DocxBlocks, TablesCutRowsToTheHeadersAndKeyValueTablesHaveNoBorders) {
  const std::vector<Node> body = bodyOf(DocxReportWriter::build(fullReport(pngOf(400, 300))));
  std::vector<const Node*> tables;
  for (const Node& n : body) {
    if (n.name == u"w:tbl") tables.push_back(&n);
  }
  ASSERT_EQ(tables.size(), 3u);  // cover items, overview, progress

  const Node& kv = *tables[0];
  QStringList kvGrid;
  for (const Node* g : kv.all(QStringLiteral("w:gridCol"))) kvGrid.append(g->attr(QStringLiteral("w:w")));
  // 2200 + 7000 is the same 9200-twip width the progress table splits by its fractions.
  EXPECT_EQ(kvGrid, (QStringList{"2200", "7000"}));
  EXPECT_EQ(kv.all(QStringLiteral("w:tblLayout")).at(0)->attr(QStringLiteral("w:type")), QStringLiteral("fixed"));
  // Every side is expected to be nil; key-value tables carry no borders.
  for (const Node& side : kv.all(QStringLiteral("w:tblBorders")).at(0)->children) {
    EXPECT_EQ(side.attr(QStringLiteral("w:val")), QStringLiteral("nil")) << side.name.toStdString();
  }
  const std::vector<const Node*> kvRows = kv.all(QStringLiteral("w:tr"));
  ASSERT_EQ(kvRows.size(), 2u);
  EXPECT_EQ(kvRows[0]->all(QStringLiteral("w:tc")).at(0)->plain(), QStringLiteral("상담 기간"));
  EXPECT_EQ(kvRows[0]->all(QStringLiteral("w:tc")).at(1)->plain(), QStringLiteral("2024.03.05 – 2024.04.02"));
  // An in-cell paragraph keeps 20 after it.
  EXPECT_EQ(kvRows[0]->all(QStringLiteral("w:spacing")).at(0)->attr(QStringLiteral("w:after")), QStringLiteral("20"));

  const Node& progress = *tables[2];
  QStringList grid;
  for (const Node* g : progress.all(QStringLiteral("w:gridCol"))) grid.append(g->attr(QStringLiteral("w:w")));
  // 0.12, 0.22 and 0.66 of 9200 give 1104, 2024 and 6072.
  EXPECT_EQ(grid, (QStringList{"1104", "2024", "6072"}));
  QStringList borders;
  for (const Node& side : progress.all(QStringLiteral("w:tblBorders")).at(0)->children) {
    borders.append(side.name + QLatin1Char(' ') + side.attr(QStringLiteral("w:val")) + side.attr(QStringLiteral("w:sz")) +
                   side.attr(QStringLiteral("w:color")));
  }
  // Single borders of size 4 in E5DBCF on all six sides, inside lines included, in this order.
  EXPECT_EQ(borders, (QStringList{"w:top single4E5DBCF", "w:left single4E5DBCF", "w:bottom single4E5DBCF",
                                  "w:right single4E5DBCF", "w:insideH single4E5DBCF", "w:insideV single4E5DBCF"}));
  const std::vector<const Node*> rows = progress.all(QStringLiteral("w:tr"));
  ASSERT_EQ(rows.size(), 3u);
  QStringList header;
  for (const Node* tc : rows[0]->all(QStringLiteral("w:tc"))) {
    header.append(tc->plain());
    // Every header cell is expected to carry the shading F1E9DD.
    EXPECT_EQ(tc->all(QStringLiteral("w:shd")).at(0)->attr(QStringLiteral("w:fill")), QStringLiteral("F1E9DD"));
  }
  EXPECT_EQ(header, (QStringList{"회기", "날짜", "핵심"}));
  QStringList first;
  QStringList widths;
  for (const Node* tc : rows[1]->all(QStringLiteral("w:tc"))) {
    first.append(tc->plain());
    widths.append(tc->all(QStringLiteral("w:tcW")).at(0)->attr(QStringLiteral("w:w")));
  }
  EXPECT_EQ(first, (QStringList{"1", "2024.03.05", "잠을 못 잤다"}));  // the fourth cell is cut
  // Each cell repeats its grid width, so readers that ignore tblGrid still size the columns.
  EXPECT_EQ(widths, (QStringList{"1104", "2024", "6072"}));
  // Each table is followed by an empty paragraph.
  for (size_t i = 0; i + 1 < body.size(); ++i) {
    if (body[i].name == u"w:tbl") {
      EXPECT_EQ(body[i + 1].name, QStringLiteral("w:p"));
      EXPECT_TRUE(body[i + 1].plain().isEmpty());
    }
  }
}

TEST(DocxBlocks, TranscriptLineIsABoldSpeakerRunThenTheText) {
  ReportDoc doc;
  doc.blocks = {lineBlock(QStringLiteral("Client#1-01"), QStringLiteral("first\nsecond"))};
  const std::vector<Node> body = bodyOf(DocxReportWriter::build(doc));
  const std::vector<const Node*> runs = body[0].all(QStringLiteral("w:r"));
  ASSERT_EQ(runs.size(), 2u);
  // The speaker is followed by two spaces in the same bold run, not in the text run.
  EXPECT_EQ(runs[0]->plain(), QStringLiteral("Client#1-01  "));
  EXPECT_TRUE(runs[0]->child(QStringLiteral("w:rPr"))->child(QStringLiteral("w:b")));
  EXPECT_EQ(runs[1]->plain(), QStringLiteral("first\nsecond"));
  EXPECT_EQ(lookOf(body[0]).spacing, QStringLiteral("/60/264"));
  const Node* rPr = runs[1]->child(QStringLiteral("w:rPr"));
  EXPECT_EQ(rPr->childNames(), (QStringList{"w:rFonts", "w:color", "w:sz", "w:szCs"}));
  // The utterance run has no w:b and is set at 19 half-points.
  EXPECT_EQ(rPr->child(QStringLiteral("w:sz"))->attr(QStringLiteral("w:val")), QStringLiteral("19"));
}

TEST(DocxBlocks, PictureParagraphIsCentredWithItsExtent) {
  ReportDoc doc;
  doc.blocks = {imageBlock(pngOf(1200, 900))};
  const std::vector<Node> body = bodyOf(DocxReportWriter::build(doc));
  const Look look = lookOf(body[0]);
  EXPECT_EQ(look.pPr, (QStringList{"w:spacing", "w:jc"}));
  EXPECT_EQ(look.spacing, QStringLiteral("80/120/"));
  EXPECT_EQ(body[0].all(QStringLiteral("w:jc")).at(0)->attr(QStringLiteral("w:val")), QStringLiteral("center"));
  const Node* extent = body[0].all(QStringLiteral("wp:extent")).at(0);
  // 1200 px × 9525 EMU is 11430000, wider than 5760000 (16 cm), so both sides are scaled by the
  // same factor: 900 px gives 4320000. wp:extent and a:ext must agree.
  EXPECT_EQ(extent->attr(QStringLiteral("cx")) + QLatin1Char('x') + extent->attr(QStringLiteral("cy")), QStringLiteral("5760000x4320000"));
  const Node* ext = body[0].all(QStringLiteral("a:ext")).at(0);
  EXPECT_EQ(ext->attr(QStringLiteral("cx")) + QLatin1Char('x') + ext->attr(QStringLiteral("cy")), QStringLiteral("5760000x4320000"));
  EXPECT_EQ(body[0].all(QStringLiteral("a:graphicData")).at(0)->attr(QStringLiteral("uri")),
            QStringLiteral("http://schemas.openxmlformats.org/drawingml/2006/picture"));
  EXPECT_EQ(body[0].all(QStringLiteral("a:prstGeom")).at(0)->attr(QStringLiteral("prst")), QStringLiteral("rect"));
}

TEST(DocxImageExtent, PixelsAtNinetySixPerInchNarrowedToSixteenCentimetres) {
  QByteArray zeroWidth = pngOf(10, 10);
  // Bytes 16–19 of a PNG hold its width, big-endian, so this makes the header say zero width.
  zeroWidth[16] = zeroWidth[17] = zeroWidth[18] = zeroWidth[19] = 0;
  // Any 24 bytes are read as a header; the signature is not checked.
  QByteArray forged(24, '\0');
  // Width 100 and height 50, big-endian, in bytes 16–19 and 20–23 of an otherwise empty buffer.
  forged[19] = char(100);
  forged[23] = char(50);
  // One pixel is 9525 EMU at 96 per inch: 400 × 300 gives 3810000 × 2857500. 605 px gives 5762625,
  // so it is narrowed to 5760000, and its 1-px height becomes 9525 × 5760000 / 5762625 ≈ 9520.66,
  // rounded to 9521. Below 24 bytes or at zero width, 800 × 480 is used: 7620000 narrows to
  // 5760000 and 4572000 to 3456000. Height is never capped.
  const std::vector<std::tuple<const char*, QByteArray, qint64, qint64>> cases = {
      {"1200 x 900", pngOf(1200, 900), 5760000, 4320000},
      {"400 x 300", pngOf(400, 300), 3810000, 2857500},
      {"300 x 2000, tall pictures keep their height", pngOf(300, 2000), 2857500, 19050000},
      {"604 px fits", pngOf(604, 10), 5753100, 95250},
      {"605 px is narrowed, rounded half away from zero", pngOf(605, 1), 5760000, 9521},
      {"a 10-byte blob: 800 x 480 narrowed", QByteArray("0123456789"), 5760000, 3456000},
      {"23 bytes", QByteArray(23, 'x'), 5760000, 3456000},
      {"zero width in the header", zeroWidth, 5760000, 3456000},
      {"forged 24 bytes", forged, 952500, 476250},
  };
  for (const auto& [name, bytes, cx, cy] : cases) {
    EXPECT_EQ(DocxReportWriter::imageExtent(bytes), (DocxReportWriter::Extent{cx, cy})) << name;
  }
}

TEST(DocxBlocks, CoverEyebrowInUpperCaseAndTagsJoinedByThreeSpaces) {
  ReportDoc doc;
  doc.blocks = {coverBlock()};
  const std::vector<Node> body = bodyOf(DocxReportWriter::build(doc));
  QStringList texts;
  for (const Node& n : body) texts.append(n.name == u"w:p" ? n.plain() : n.name);
  // The order is eyebrow, title, subtitle, the items table, the empty paragraph after it, the tags
  // line, and the closing paragraph before sectPr.
  EXPECT_EQ(texts, (QStringList{"TALVOREN · 상담 종합 리포트", "상담 종합 리포트", "김*수", "w:tbl", "", "#a   #b", "",
                                "w:sectPr"}));
}

// --- page breaks --------------------------------------------------------

TEST(DocxPageBreaks, OnlyBreaksWithSomethingOnEitherSideAreWritten) {
  using K = BlockKind;
  struct Case {
    const char* name;
    std::vector<Block> blocks;
    // A page break is shown as "|" so that break positions and texts compare as one list.
    QStringList expected;  // the body's paragraphs: text, or "|" for a page break
  };
  const auto para = [](const char* t) { return make(K::paragraph, QString::fromUtf8(t)); };
  // A break is kept only between two blocks that write something; runs of breaks collapse to one,
  // and breaks at the start or end are dropped.
  const std::vector<Case> cases = {
      {"two in a row give one", {para("a"), make(K::pageBreak), make(K::pageBreak), para("b")}, {"a", "|", "b"}},
      {"three in a row give one", {para("a"), make(K::pageBreak), make(K::pageBreak), make(K::pageBreak), para("b")}, {"a", "|", "b"}},
      {"one at the end gives none", {para("a"), make(K::pageBreak)}, {"a"}},
      {"two at the end give none", {para("a"), make(K::pageBreak), make(K::pageBreak)}, {"a"}},
      {"one at the start gives none", {make(K::pageBreak), para("a")}, {"a"}},
      {"blocks that write nothing do not count",
       {para("a"), make(K::pageBreak), imageBlock(std::nullopt), kvBlock({}), make(K::pageBreak), para("b")},
       {"a", "|", "b"}},
      {"and leave a trailing break trailing", {para("a"), make(K::pageBreak), imageBlock(std::nullopt)}, {"a"}},
      {"separate breaks stay", {para("a"), make(K::pageBreak), para("b"), make(K::pageBreak), para("c")},
       {"a", "|", "b", "|", "c"}},
  };
  for (const Case& c : cases) {
    ReportDoc doc;
    doc.blocks = c.blocks;
    const std::vector<Node> body = bodyOf(DocxReportWriter::build(doc));
    QStringList got;
    // Stops two short of the end, so the closing paragraph and sectPr, present in every body, stay
    // out of the list.
    for (size_t i = 0; i + 2 < body.size(); ++i) {  // the closing paragraph and sectPr left out
      const std::vector<const Node*> br = body[i].all(QStringLiteral("w:br"));
      // A paragraph counts as a break only if its first w:br has type page; a plain line break
      // reads as text.
      got.append(!br.empty() && br[0]->attr(QStringLiteral("w:type")) == u"page" ? QStringLiteral("|") : body[i].plain());
    }
    EXPECT_EQ(got, c.expected) << c.name;
  }
}

// --- what a word processor makes of it -----------------------------------

// pdftotext's spaces follow the glyphs' positions, not the text: it closes
// up runs of spaces and opens one between Hangul and digits set in two
// fallback fonts. Texts are compared without them.
QString withoutSpaces(QString text) {
  // Tabs are stripped as well, since pdftotext may turn the gap between a speaker and the
  // utterance into either.
  text.remove(QLatin1Char(' '));
  text.remove(QLatin1Char('\t'));
  return text;
}

void checkFullReport(const QString& pdf) {
  const QStringList pages = test::pdfPageTexts(pdf);
  const QString text = withoutSpaces(pages.join(QLatin1Char('\n')));
  for (const char* expected :
       {"TALVOREN · 상담 종합 리포트", "김*수", "상담 기간", "2024.03.05 – 2024.04.02", "#a   #b", "사례 요지", "불면과 불안",
        "가족 관계", "아버지와는 연락 없음 & <거리 둠>", "붙여넣은메모끝", "인용된 말", "회기 진행", "잠을 못 잤다",
        "조금 나아졌다", "1회기 · 2024.03.05", "50분", "수면 일지", "부록 · 축어록", "상담사  요즘 어떻게 지내셨어요?"}) {
    EXPECT_TRUE(text.contains(withoutSpaces(QString::fromUtf8(expected)))) << expected << "\n" << text.toStdString();
  }
  // The cut fourth cell must not reach the page.
  EXPECT_FALSE(text.contains(QStringLiteral("넷째칸")));
  // Line breaks inside a paragraph, a card's value and an utterance.
  for (const char* broken : {"어머니와갈등\n+아버지와는", "우울하다고함\n+잠을설침", "첫째줄\n+둘째줄"}) {
    // "\n+" allows one or more line feeds, since pdftotext may add blank lines between the halves
    // of a broken line.
    EXPECT_TRUE(text.contains(QRegularExpression(QString::fromUtf8(broken)))) << broken;
  }
  // A break written with nothing after it would show up here as an empty page.
  for (qsizetype i = 0; i < pages.size(); ++i) EXPECT_FALSE(pages[i].trimmed().isEmpty()) << "page " << i + 1 << " is blank";
  // Page breaks: the cover, the overview, the progress, the appendix.
  EXPECT_EQ(test::pdfPageSizes(pdf).size(), pages.size());
  EXPECT_GE(pages.size(), 4);
  EXPECT_TRUE(pages.last().contains(QStringLiteral("부록 · 축어록")));

  bool genogram = false;
  for (const test::PdfImageRow& row : test::pdfImages(pdf)) {
    // The genogram is expected to be embedded at its own 1200 × 900 pixels, not resampled.
    if (row.type == u"image" && row.width == 1200 && row.height == 900) genogram = true;
  }
  EXPECT_TRUE(genogram) << test::runPdfTool(QStringLiteral("pdfimages"), {QStringLiteral("-list"), pdf}).toStdString();
}

void checkSessionsOnly(const QString& pdf) {
  const QStringList pages = test::pdfPageTexts(pdf);
  // Exactly two pages, cover then progress, shows that the two breaks in a row were written as
  // one.
  ASSERT_EQ(pages.size(), 2) << pages.join(QStringLiteral("\n----\n")).toStdString();
  EXPECT_EQ(test::pdfPageSizes(pdf).size(), 2);
  EXPECT_TRUE(withoutSpaces(pages[0]).contains(QStringLiteral("상담종합리포트")));
  EXPECT_TRUE(withoutSpaces(pages[1]).trimmed().startsWith(QStringLiteral("회기진행"))) << pages[1].toStdString();
  // The second card's title, with spaces removed to match the page text.
  EXPECT_TRUE(withoutSpaces(pages[1]).contains(QStringLiteral("2회기·2024.03.06")));
}

void checkLongParagraph(const QString& pdf) {
  const QStringList pages = test::pdfPageTexts(pdf);
  // 100000 characters at 10-point text must run well past ten pages.
  EXPECT_GT(pages.size(), 10);
  const QStringList words = pages.join(QLatin1Char(' ')).split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
  const QStringList expected = (QStringList{QStringLiteral("메모")} +
                                numberedWords(100000).split(QLatin1Char(' '), Qt::SkipEmptyParts));
  // Word by word in order: the heading "메모" and then all 12500 numbered words, so nothing is lost
  // or repeated at page boundaries.
  EXPECT_EQ(words.size(), expected.size());
  EXPECT_TRUE(words == expected) << "first words: " << words.mid(0, 5).join(QLatin1Char(' ')).toStdString();
}

// One LibreOffice run for all three documents: its start-up is most of
// the time.
TEST(DocxInLibreOffice, ConvertsTheReportsWithTheirTextsPicturesAndPages) {
  const test::TempDir dir;
  const QString full = dir.file(QStringLiteral("full.docx"));
  const QString sessions = dir.file(QStringLiteral("sessions.docx"));
  const QString longText = dir.file(QStringLiteral("long.docx"));
  test::writeAll(full, DocxReportWriter::build(fullReport(pngOf(1200, 900))));
  test::writeAll(sessions, DocxReportWriter::build(sessionsOnlyReport()));
  ReportDoc doc;
  // One paragraph of 100000 characters checks that a long run flows across many pages.
  doc.blocks = {make(BlockKind::heading, QStringLiteral("메모")), make(BlockKind::paragraph, numberedWords(100000))};
  test::writeAll(longText, DocxReportWriter::build(doc));
  // The checks below take the PDFs in the order the documents were passed.
  const QStringList pdfs = test::convertToPdf({full, sessions, longText}, dir.path());
  ASSERT_EQ(pdfs.size(), 3);
  {
    SCOPED_TRACE("every kind, with a genogram");
    checkFullReport(pdfs[0]);
  }
  {
    SCOPED_TRACE("sessions only: two page breaks in a row");
    checkSessionsOnly(pdfs[1]);
  }
  {
    SCOPED_TRACE("a 100,000-character paragraph");
    checkLongParagraph(pdfs[2]);
  }
}

}  // namespace
}  // namespace talvoren
