/*
 * Tests the HWPX report writer from end to end. Each test builds a ReportDoc from small Block
 * helpers and passes it to HwpxReportWriter::build with a seeded picture-id source. The bytes are
 * written to a temporary file and every ZIP entry is read back into a Package. The XML parts are
 * then checked in one of three ways: as raw bytes (offsets and substrings), through xmllint via
 * expectWellFormed, or by streaming them with QXmlStreamReader. parseSection turns section0.xml
 * into paragraphs, runs and pictures, and linesOf flattens those into comparable Line values. The
 * header test fixes what each paraPr and charPr id means, so the expected Lines in the section
 * tests are indices into those tables.
 */
#include "data/report/hwpx_report_writer.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>
#include <QMap>
#include <QSet>
#include <QXmlStreamReader>
#include <random>

#include "core/zip_archive.h"
#include "support/office_tools.h"
#include "support/test_support.h"

namespace talvoren {
namespace {

using test::TempDir;

// Namespace URIs are compared with QXmlStreamReader::namespaceUri(), so an element with the right
// local name in the wrong namespace fails its check.
const QString kNsApp = QStringLiteral("http://www.hancom.co.kr/hwpml/2011/app");
const QString kNsParagraph = QStringLiteral("http://www.hancom.co.kr/hwpml/2011/paragraph");
const QString kNsHead = QStringLiteral("http://www.hancom.co.kr/hwpml/2011/head");
const QString kNsCore = QStringLiteral("http://www.hancom.co.kr/hwpml/2011/core");
const QString kNsSection = QStringLiteral("http://www.hancom.co.kr/hwpml/2011/section");
const QString kNsVersion = QStringLiteral("http://www.hancom.co.kr/hwpml/2011/version");
const QString kNsOpf = QStringLiteral("http://www.idpf.org/2007/opf/");
const QString kNsContainer = QStringLiteral("urn:oasis:names:tc:opendocument:xmlns:container");
const QString kNsManifest = QStringLiteral("urn:oasis:names:tc:opendocument:xmlns:manifest:1.0");

// Text the writer puts where a picture cannot be embedded; the picture tests expect it alone in
// one paragraph with paraPr 4 and charPr 6.
const QString kHint = QStringLiteral("※ 가계도 이미지는 PDF·Word 내보내기 또는 앱에서 확인하세요.");

// The seven XML parts every package must hold. The mimetype entry and any BinData images are also
// in the archive but are not XML, so they are left out of this list.
const QStringList kXmlParts = {
    QStringLiteral("version.xml"),           QStringLiteral("settings.xml"),
    QStringLiteral("Contents/content.hpf"),  QStringLiteral("Contents/header.xml"),
    QStringLiteral("Contents/section0.xml"), QStringLiteral("META-INF/container.xml"),
    QStringLiteral("META-INF/manifest.xml"),
};

// Encodes a solid image of the given pixel size as PNG, so the fitted sizes can be traced from
// known dimensions. EXPECT_TRUE reports a failed encode without stopping the test.
QByteArray pngOf(int width, int height) {
  QImage image(width, height, QImage::Format_RGB32);
  image.fill(0xFF8A6F5C);
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  EXPECT_TRUE(image.save(&buffer, "PNG"));
  return bytes;
}

// Same as pngOf but encoded as JPEG. It is used where valid image bytes that are not PNG must be
// treated like unreadable ones.
QByteArray jpegOf(int width, int height) {
  QImage image(width, height, QImage::Format_RGB32);
  image.fill(0xFF46506A);
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  EXPECT_TRUE(image.save(&buffer, "JPG"));
  return bytes;
}

Block textBlock(BlockKind kind, const QString& text) {
  Block b;
  b.kind = kind;
  b.text = text;
  return b;
}

// The caption is filled in so the picture tests show it is not written: their expected lines
// contain no run with this text.
Block imageBlock(const QByteArray& bytes) {
  Block b;
  b.kind = BlockKind::image;
  b.image = bytes;
  b.text = QStringLiteral("caption nobody shows");
  return b;
}

Block pageBreak() {
  Block b;
  b.kind = BlockKind::pageBreak;
  return b;
}

// title, confidential and generated are all set. The escape test reads the title back from
// content.hpf, and the footer test checks that the last two appear in no part.
ReportDoc docOf(std::vector<Block> blocks) {
  ReportDoc doc;
  doc.title = QStringLiteral("김** · 상담 종합 리포트");
  doc.fileBase = QStringLiteral("report");
  doc.blocks = std::move(blocks);
  doc.confidential = QStringLiteral("기밀 · 내담자 동의 하 열람");
  doc.generated = QStringLiteral("생성 2024.05.01");
  return doc;
}

// A fixed sequence stands in for the random picture ids.
HwpxReportWriter::PictureIdSource seededIds(unsigned seed) {
  // The engine is held by a shared_ptr, so every copy of the returned function draws from one
  // sequence. Two sources made with the same seed yield the same ids in the same order. The range
  // 0 to 0x7FFFFFFE inclusive keeps every id below 0x7FFFFFFF.
  auto engine = std::make_shared<std::mt19937>(seed);
  return [engine] { return std::uniform_int_distribution<std::int32_t>(0, 0x7FFFFFFE)(*engine); };
}

// The written package, read back through the archive reader.
struct Package {
  QByteArray bytes;
  // entries keeps archive order, so names() lists the entries as stored. parts maps each name to
  // its decompressed bytes; value() on a missing name gives an empty QByteArray, which makes
  // "contains" checks on it false.
  std::vector<ZipEntry> entries;
  QMap<QString, QByteArray> parts;

  QStringList names() const {
    QStringList n;
    for (const ZipEntry& e : entries) n << e.name;
    return n;
  }
};

// Writes the bytes to report.hwpx in a fresh TempDir and reads them back with ZipReader. The
// package is therefore checked through the same reader a file on disk goes through, and every
// entry is decompressed into parts before returning.
Package open(const QByteArray& bytes) {
  TempDir dir;
  const QString path = dir.file(QStringLiteral("report.hwpx"));
  test::writeAll(path, bytes);
  ZipReader reader(path);
  Package p;
  p.bytes = bytes;
  p.entries = reader.entries();
  for (const ZipEntry& e : p.entries) p.parts.insert(e.name, reader.read(e, qint64(1) << 30));
  return p;
}

// The default seed 1 makes every write() deterministic; tests that compare picture ids build with
// their own seed instead.
Package write(const ReportDoc& doc, unsigned seed = 1) { return open(HwpxReportWriter::build(doc, seededIds(seed))); }

// One hp:run. charPr stays -1 only until the run is parsed; a missing charPrIDRef reads as 0
// through attrInt.
struct TextRun {
  int charPr = -1;
  QString text;
  bool secPr = false;  // the run holds hp:secPr
  bool pic = false;    // the run holds hp:pic

  bool operator==(const TextRun&) const = default;
};

struct Paragraph {
  int id = -1;
  int paraPr = -1;
  std::vector<TextRun> runs;
};

// sizes maps each element name (orgSz, curSz, sz, imgDim, imgClip, pt2, and "center" for
// rotationInfo) to the pair read from it. secPrBefore records whether the enclosing run already
// held secPr when this picture started.
struct Pic {
  QString id;
  QString instid;
  QString binaryItem;
  QMap<QString, QPair<qint64, qint64>> sizes;  // element -> (width, height) as written
  bool secPrBefore = false;
};

// secPrCount counts every secPr anywhere in the section, whether or not it is inside a run. error
// holds the reader's message when the XML does not parse, and is empty otherwise.
struct Section {
  std::vector<Paragraph> paragraphs;
  std::vector<Pic> pics;
  int secPrCount = 0;
  QString error;
};

// A missing or non-numeric attribute reads as 0, since toLongLong returns 0 on failure.
qint64 attrInt(const QXmlStreamAttributes& a, const char* name) { return a.value(QLatin1String(name)).toLongLong(); }

// Streams the section once, keeping pointers to the open paragraph, run and picture. Each pointer
// is cleared on its own end tag, so later elements attach only to whatever still encloses them.
// Runs outside an hp:p and pictures outside a run are ignored. Elements are matched by local name:
// only the paragraph checks its namespace, and img asserts the core namespace.
Section parseSection(const QByteArray& xml) {
  Section s;
  QXmlStreamReader r(xml);
  Paragraph* para = nullptr;
  TextRun* run = nullptr;
  Pic* pic = nullptr;
  while (!r.atEnd()) {
    r.readNext();
    if (r.isEndElement()) {
      if (r.name() == u"p") para = nullptr;
      if (r.name() == u"run") run = nullptr;
      if (r.name() == u"pic") pic = nullptr;
      continue;
    }
    if (!r.isStartElement()) continue;
    const auto a = r.attributes();
    const QStringView name = r.name();
    if (name == u"p" && r.namespaceUri() == kNsParagraph) {
      // Ids are taken from the attributes as written. The pointer is taken from back() only after
      // push_back, since the append may move the vector's storage.
      s.paragraphs.push_back({int(attrInt(a, "id")), int(attrInt(a, "paraPrIDRef")), {}});
      para = &s.paragraphs.back();
    } else if (name == u"run" && para) {
      para->runs.push_back({int(attrInt(a, "charPrIDRef")), QString(), false, false});
      run = &para->runs.back();
    } else if (name == u"secPr") {
      // Counted before checking for a run, so a secPr outside any run still raises the count the
      // tests require to be 1.
      ++s.secPrCount;
      if (run) run->secPr = true;
    } else if (name == u"pic" && run) {
      run->pic = true;
      // secPrBefore copies the run's flag at this moment, so it is true only if secPr came earlier
      // in the same run.
      s.pics.push_back({a.value(QLatin1String("id")).toString(),
                        a.value(QLatin1String("instid")).toString(),
                        QString(),
                        {},
                        run->secPr});
      pic = &s.pics.back();
    } else if (pic && (name == u"orgSz" || name == u"curSz" || name == u"sz")) {
      // The three size elements all use width and height attributes; each is stored under its own
      // name so the picture test can compare all six entries.
      pic->sizes[name.toString()] = {attrInt(a, "width"), attrInt(a, "height")};
    } else if (pic && name == u"imgDim") {
      pic->sizes[QStringLiteral("imgDim")] = {attrInt(a, "dimwidth"), attrInt(a, "dimheight")};
    } else if (pic && name == u"imgClip") {
      pic->sizes[QStringLiteral("imgClip")] = {attrInt(a, "right"), attrInt(a, "bottom")};
    } else if (pic && name == u"pt2") {
      pic->sizes[QStringLiteral("pt2")] = {attrInt(a, "x"), attrInt(a, "y")};
    } else if (pic && name == u"rotationInfo") {
      pic->sizes[QStringLiteral("center")] = {attrInt(a, "centerX"), attrInt(a, "centerY")};
    } else if (pic && name == u"img") {
      EXPECT_EQ(r.namespaceUri(), kNsCore);
      pic->binaryItem = a.value(QLatin1String("binaryItemIDRef")).toString();
    } else if (name == u"t" && run) {
      // readElementText consumes up to the matching end tag, so t never reaches the end-element
      // branch. Appending joins several t elements of one run.
      run->text += r.readElementText();
    }
  }
  if (r.hasError()) s.error = r.errorString();
  return s;
}

// The runs of every paragraph, as (paragraph property, [(character property, text)]).
struct Line {
  // Two Lines are equal only when paraPr matches and every run's charPr and text match, in order.
  int paraPr;
  std::vector<std::pair<int, QString>> runs;

  bool operator==(const Line&) const = default;
};

// gtest finds this overload to print a Line inside a failed EXPECT_EQ message.
void PrintTo(const Line& l, std::ostream* os) {
  *os << "[" << l.paraPr << "]";
  for (const auto& [c, t] : l.runs) *os << " (" << c << " \"" << t.toStdString() << "\")";
}

// Drops the paragraph ids, the secPr and pic flags, and the pictures. The section tests therefore
// compare only paragraph property, character properties and text.
std::vector<Line> linesOf(const Section& s) {
  std::vector<Line> lines;
  for (const Paragraph& p : s.paragraphs) {
    Line line{p.paraPr, {}};
    for (const TextRun& r : p.runs) line.runs.emplace_back(r.charPr, r.text);
    lines.push_back(line);
  }
  return lines;
}

// Prints one Line per row, indented, so a failure shows the actual lines next to the expected
// ones.
std::string show(const std::vector<Line>& lines) {
  std::string out;
  for (const Line& l : lines) {
    out += "  [" + std::to_string(l.paraPr) + "]";
    for (const auto& [c, t] : l.runs) out += " (" + std::to_string(c) + " \"" + t.toStdString() + "\")";
    out += "\n";
  }
  return out;
}

// Every part through xmllint; a missing tool is a failure.
void expectWellFormed(const Package& p) {
  // A failed ASSERT_TRUE returns only from this helper, not from the calling test. An empty string
  // from xmllintNoout means the part drew no complaint.
  for (const QString& name : kXmlParts) {
    ASSERT_TRUE(p.parts.contains(name)) << name.toStdString();
    EXPECT_EQ(test::xmllintNoout(p.parts.value(name)), QString()) << name.toStdString();
  }
}

// One of every block kind, with text that needs escaping.
ReportDoc everyKind(const QByteArray& picture) {
  // Cover items and tags carry &, <, > and double quotes. The session card body has an empty line,
  // and the transcript line has a tab and a bell character. The given picture and a 40x30 PNG make
  // two embedded pictures; the second comes after the page break and the note.
  Block cover;
  cover.kind = BlockKind::cover;
  cover.eyebrow = QStringLiteral("Counseling report");
  cover.title = QStringLiteral("상담 종합 리포트");
  cover.subtitle = QStringLiteral("김**");
  cover.items = {{QStringLiteral("주호소"), QStringLiteral("불안 & <수면>")},
                 {QStringLiteral("상담 기간"), QStringLiteral("2024.01.02 – 2024.03.04")}};
  cover.tags = {QStringLiteral("불안"), QStringLiteral("say \"hi\"")};
  Block kv;
  kv.kind = BlockKind::keyValues;
  kv.items = {{QStringLiteral("회기 수"), QStringLiteral("3")}};
  Block card;
  card.kind = BlockKind::sessionCard;
  card.card = SessionCard{QStringLiteral("1회기 · 2024.01.02"),
                          QStringLiteral("50분"),
                          {{QStringLiteral("목표"), QStringLiteral("잠들기\n\n아침 산책")}},
                          {},
                          QStringLiteral("첫 문장")};
  Block table;
  table.kind = BlockKind::table;
  table.table = ReportTable{{QStringLiteral("회기"), QStringLiteral("날짜")},
                            {{QStringLiteral("1"), QStringLiteral("2024.01.02")}},
                            {0.5, 0.5}};
  Block divider;
  divider.kind = BlockKind::divider;
  Block line;
  line.kind = BlockKind::transcriptLine;
  line.speaker = QStringLiteral("상담자");
  line.text = QStringLiteral("tab\there, bell\x07 gone, 'quotes' \"kept\"");
  return docOf({cover, textBlock(BlockKind::heading, QStringLiteral("개요")),
                textBlock(BlockKind::subheading, QStringLiteral("주호소")),
                textBlock(BlockKind::paragraph, QStringLiteral("a < b && c > d")), kv,
                textBlock(BlockKind::quote, QStringLiteral("인용")), card, table, imageBlock(picture), divider,
                pageBreak(), textBlock(BlockKind::note, QStringLiteral("AI 메모")), line, imageBlock(pngOf(40, 30))});
}

// ---------------------------------------------------------------------------
// The package

TEST(HwpxPackageTest, MimetypeIsTheFirstEntryStoredWithoutAnExtraField) {
  // Reads the first ZIP local file header at its fixed offsets: compression method at 8, name
  // length at 26, extra-field length at 28, name from 30. An 8-byte name with no extra field puts
  // the content at 30 + 8 = 38.
  const QByteArray bytes = HwpxReportWriter::build(everyKind(pngOf(400, 300)), seededIds(3));
  ASSERT_GT(bytes.size(), 60);
  // Little-endian 16-bit value at a byte offset, as ZIP headers store it.
  const auto u16 = [&](int at) { return int(quint8(bytes[at])) | (int(quint8(bytes[at + 1])) << 8); };
  EXPECT_EQ(bytes.left(4), QByteArray("PK\x03\x04", 4));
  EXPECT_EQ(u16(8), 0) << "compression method";
  EXPECT_EQ(u16(26), 8) << "name length";
  EXPECT_EQ(u16(28), 0) << "extra field length";
  EXPECT_EQ(bytes.mid(30, 8), QByteArray("mimetype"));
  EXPECT_EQ(bytes.mid(38, 19), QByteArray("application/hwp+zip"));
  // The stored sizes name exactly the text, nothing after it.
  const auto u32 = [&](int at) { return quint32(u16(at)) | (quint32(u16(at + 2)) << 16); };
  EXPECT_EQ(u32(18), 19u);
  EXPECT_EQ(u32(22), 19u);
}

TEST(HwpxPackageTest, EntriesComeInTheirFixedOrderDeflatedAfterTheMimetype) {
  // Two PNGs with a text block between them. Their BinData entries follow the fixed XML parts in
  // block order and must hold the exact input bytes.
  const QByteArray first = pngOf(1200, 900);
  const QByteArray second = pngOf(300, 2000);
  const Package p =
      write(docOf({imageBlock(first), textBlock(BlockKind::paragraph, QStringLiteral("x")), imageBlock(second)}));
  EXPECT_EQ(p.names(), (QStringList{QStringLiteral("mimetype"), QStringLiteral("version.xml"),
                                    QStringLiteral("settings.xml"), QStringLiteral("Contents/content.hpf"),
                                    QStringLiteral("Contents/header.xml"), QStringLiteral("Contents/section0.xml"),
                                    QStringLiteral("META-INF/container.xml"), QStringLiteral("META-INF/manifest.xml"),
                                    QStringLiteral("BinData/image1.png"), QStringLiteral("BinData/image2.png")}));
  // In ZIP, method 0 means stored and 8 means deflate.
  for (const ZipEntry& e : p.entries) EXPECT_EQ(e.method, e.name == u"mimetype" ? 0 : 8) << e.name.toStdString();
  EXPECT_EQ(p.parts.value(QStringLiteral("mimetype")), QByteArray("application/hwp+zip"));
  EXPECT_EQ(p.parts.value(QStringLiteral("BinData/image1.png")), first);
  EXPECT_EQ(p.parts.value(QStringLiteral("BinData/image2.png")), second);
}

TEST(HwpxPackageTest, EveryXmlPartIsWellFormedWithTheStandaloneDeclaration) {
  const Package p = write(everyKind(pngOf(400, 300)));
  expectWellFormed(p);
  for (const QString& name : kXmlParts) {
    // The declaration must be the very first bytes of each part, with no byte order mark or
    // whitespace before it.
    EXPECT_TRUE(p.parts.value(name).startsWith(R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"))
        << name.toStdString();
  }
  // Also with no blocks at all: the section is never empty.
  expectWellFormed(write(docOf({})));
}

// Where each root element lives, and the attribute names readers look for,
// spelled as the format spells them.
TEST(HwpxPackageTest, RootsUseTheOwpmlNamespacesAndTheFormatsOwnNames) {
  // A case passes when any element with the given local name and namespace carries the attribute
  // with the given value. The scan keeps going past same-named elements that do not match, and
  // stops at the first that does.
  const Package p = write(everyKind(pngOf(400, 300)));
  struct Case {
    QString part;
    QString ns;
    QString element;    // local name
    QString attribute;  // must be present on it (empty: none checked)
    QString value;
  };
  const Case cases[] = {
      {QStringLiteral("version.xml"), kNsVersion, QStringLiteral("HCFVersion"), QStringLiteral("tagetApplication"),
       QStringLiteral("WORDPROCESSOR")},
      {QStringLiteral("version.xml"), kNsVersion, QStringLiteral("HCFVersion"), QStringLiteral("xmlVersion"),
       QStringLiteral("1.4")},
      {QStringLiteral("settings.xml"), kNsApp, QStringLiteral("CaretPosition"), QStringLiteral("paraIDRef"),
       QStringLiteral("0")},
      {QStringLiteral("Contents/content.hpf"), kNsOpf, QStringLiteral("package"), QStringLiteral("version"),
       QStringLiteral("1.4")},
      {QStringLiteral("Contents/content.hpf"), kNsOpf, QStringLiteral("item"), QStringLiteral("isEmbeded"),
       QStringLiteral("1")},
      {QStringLiteral("Contents/content.hpf"), kNsOpf, QStringLiteral("itemref"), QStringLiteral("idref"),
       QStringLiteral("section0")},
      {QStringLiteral("Contents/header.xml"), kNsHead, QStringLiteral("head"), QStringLiteral("secCnt"),
       QStringLiteral("1")},
      {QStringLiteral("Contents/header.xml"), kNsHead, QStringLiteral("font"), QStringLiteral("isEmbedded"),
       QStringLiteral("0")},
      {QStringLiteral("Contents/header.xml"), kNsHead, QStringLiteral("slash"), QStringLiteral("Crooked"),
       QStringLiteral("0")},
      {QStringLiteral("Contents/header.xml"), kNsCore, QStringLiteral("intent"), QStringLiteral("unit"),
       QStringLiteral("HWPUNIT")},
      {QStringLiteral("Contents/section0.xml"), kNsSection, QStringLiteral("sec"), {}, {}},
      {QStringLiteral("Contents/section0.xml"), kNsParagraph, QStringLiteral("autoNumFormat"),
       QStringLiteral("supscript"), QStringLiteral("0")},
      {QStringLiteral("Contents/section0.xml"), kNsCore, QStringLiteral("transMatrix"), QStringLiteral("e5"),
       QStringLiteral("1")},
      {QStringLiteral("META-INF/container.xml"), kNsContainer, QStringLiteral("rootfile"), QStringLiteral("full-path"),
       QStringLiteral("Contents/content.hpf")},
      {QStringLiteral("META-INF/manifest.xml"), kNsManifest, QStringLiteral("manifest"), QStringLiteral("version"),
       QStringLiteral("1.2")},
  };
  for (const Case& c : cases) {
    QXmlStreamReader r(p.parts.value(c.part));
    bool found = false;
    while (!r.atEnd() && !found) {
      r.readNext();
      if (!r.isStartElement() || r.name() != c.element || r.namespaceUri() != c.ns) continue;
      // An empty attribute name only checks that the element exists in that namespace.
      found = c.attribute.isEmpty() || r.attributes().value(c.attribute) == c.value;
    }
    EXPECT_TRUE(found) << c.part.toStdString() << ": " << c.element.toStdString() << " " << c.attribute.toStdString();
  }
  // The near misses must not appear instead.
  EXPECT_FALSE(p.parts.value(QStringLiteral("version.xml")).contains("targetApplication"));
  EXPECT_FALSE(p.parts.value(QStringLiteral("Contents/content.hpf")).contains("isEmbedded"));
  EXPECT_FALSE(p.parts.value(QStringLiteral("Contents/header.xml")).contains("hc:indent"));
}

// The header's property tables as written: what every id in the section means.
TEST(HwpxHeaderTest, CharacterAndParagraphPropertiesMatchTheirTables) {
  // An empty document still writes the full property tables. Every section test relies on these
  // ids.
  const Package p = write(docOf({}));
  struct Char {
    int height;
    QString color;
    bool bold;
    bool italic;
    bool operator==(const Char&) const = default;
  };
  // The row index is the charPr id that section runs name. For example, id 1 is 2200 high and
  // bold, the cover title; id 6 is the note and hint style.
  const std::vector<Char> chars = {
      {1050, "#322C26", false, false}, {2200, "#322C26", true, false}, {1300, "#726A61", false, false},
      {900, "#9A9085", false, false},  {1500, "#322C26", true, false}, {1150, "#8A6F5C", true, false},
      {850, "#9A9085", false, false},  {1050, "#726A61", false, true}, {950, "#46506A", true, false},
      {900, "#726A61", true, false},   {950, "#9A9085", false, false}, {1150, "#8A6F5C", true, false},
      {950, "#46506A", true, false},   {1100, "#322C26", true, false}, {1000, "#8A6F5C", false, false},
  };
  struct Para {
    QString align;
    int line, before, after, left;
    QString pageBreak;
    bool operator==(const Para&) const = default;
  };
  // The row index is the paraPr id. Only id 5 sets pageBreakBefore, and a page-break block becomes
  // a paragraph with that id. Id 3 has the 1400 left indent used for quotes.
  const std::vector<Para> paras = {
      {"JUSTIFY", 160, 0, 300, 0, "0"},   {"CENTER", 130, 0, 200, 0, "0"}, {"LEFT", 130, 900, 300, 0, "0"},
      {"LEFT", 150, 100, 300, 1400, "0"}, {"LEFT", 140, 0, 100, 0, "0"},   {"LEFT", 160, 0, 300, 0, "1"},
  };
  std::vector<Char> gotChars;
  std::vector<Para> gotParas;
  QMap<QString, QString> counts;
  QXmlStreamReader r(p.parts.value(QStringLiteral("Contents/header.xml")));
  while (!r.atEnd()) {
    r.readNext();
    if (!r.isStartElement()) continue;
    const auto a = r.attributes();
    // Keeps each itemCnt under its element name, so the declared counts must agree with the 15 and
    // 6 rows actually read.
    if (a.hasAttribute(QLatin1String("itemCnt")))
      counts[r.name().toString()] = a.value(QLatin1String("itemCnt")).toString();
    if (r.name() == u"charPr") {
      // Ids must run 0, 1, 2 in document order, so that a row's index equals its id.
      EXPECT_EQ(a.value(QLatin1String("id")).toInt(), int(gotChars.size()));
      gotChars.push_back(
          {a.value(QLatin1String("height")).toInt(), a.value(QLatin1String("textColor")).toString(), false, false});
    } else if (r.name() == u"bold") {
      // bold and italic are child elements of the charPr just started, so they set flags on the
      // last row.
      gotChars.back().bold = true;
    } else if (r.name() == u"italic") {
      gotChars.back().italic = true;
    } else if (r.name() == u"paraPr") {
      EXPECT_EQ(a.value(QLatin1String("id")).toInt(), int(gotParas.size()));
      gotParas.push_back({});
    } else if (r.name() == u"align") {
      gotParas.back().align = a.value(QLatin1String("horizontal")).toString();
    } else if (r.name() == u"lineSpacing") {
      gotParas.back().line = a.value(QLatin1String("value")).toInt();
    } else if (r.name() == u"prev") {
      gotParas.back().before = a.value(QLatin1String("value")).toInt();
    } else if (r.name() == u"next") {
      gotParas.back().after = a.value(QLatin1String("value")).toInt();
    } else if (r.name() == u"left" && r.namespaceUri() == kNsCore) {
      gotParas.back().left = a.value(QLatin1String("value")).toInt();
    } else if (r.name() == u"breakSetting") {
      gotParas.back().pageBreak = a.value(QLatin1String("pageBreakBefore")).toString();
    }
  }
  ASSERT_FALSE(r.hasError()) << r.errorString().toStdString();
  EXPECT_EQ(gotChars, chars);
  EXPECT_EQ(gotParas, paras);
  EXPECT_EQ(counts, (QMap<QString, QString>{{"fontfaces", "7"},
                                            {"borderFills", "1"},
                                            {"charProperties", "15"},
                                            {"tabProperties", "1"},
                                            {"paraProperties", "6"},
                                            {"styles", "1"}}));
}

// ---------------------------------------------------------------------------
// References between the parts

TEST(HwpxReferenceTest, EveryIdTheSectionNamesExists) {
  // everyKind covers every block kind plus two PNG pictures, so each property id and binary
  // reference the writer can emit appears at least once.
  const Package p = write(everyKind(pngOf(1200, 900)));
  const Section s = parseSection(p.parts.value(QStringLiteral("Contents/section0.xml")));
  ASSERT_TRUE(s.error.isEmpty()) << s.error.toStdString();
  ASSERT_FALSE(s.paragraphs.empty());
  for (size_t i = 0; i < s.paragraphs.size(); ++i) {
    const Paragraph& para = s.paragraphs[i];
    // Paragraph ids count 0, 1, 2 across the whole section, with no gaps.
    EXPECT_EQ(para.id, int(i));
    // The bounds 6 and 15 are the table sizes checked in the header test.
    EXPECT_TRUE(para.paraPr >= 0 && para.paraPr < 6) << para.paraPr;
    ASSERT_FALSE(para.runs.empty());
    for (const TextRun& run : para.runs) EXPECT_TRUE(run.charPr >= 0 && run.charPr < 15) << run.charPr;
  }
  EXPECT_EQ(s.secPrCount, 1);
  // The single secPr lives in the first run of the first paragraph.
  EXPECT_TRUE(s.paragraphs.front().runs.front().secPr);

  // Each picture: in the section, the package document, the manifest and the archive.
  ASSERT_EQ(s.pics.size(), 2u);
  QSet<QString> items;
  QSet<QString> manifest;
  QXmlStreamReader hpf(p.parts.value(QStringLiteral("Contents/content.hpf")));
  while (!hpf.atEnd()) {
    // Collects only embedded PNG items, each as id|href, so an item's id and path are checked
    // together.
    if (hpf.readNext() == QXmlStreamReader::StartElement && hpf.name() == u"item" &&
        hpf.attributes().value(QLatin1String("media-type")) == u"image/png" &&
        hpf.attributes().value(QLatin1String("isEmbeded")) == u"1")
      items << hpf.attributes().value(QLatin1String("id")).toString() + u'|' +
                   hpf.attributes().value(QLatin1String("href")).toString();
  }
  QXmlStreamReader mf(p.parts.value(QStringLiteral("META-INF/manifest.xml")));
  while (!mf.atEnd()) {
    if (mf.readNext() == QXmlStreamReader::StartElement && mf.name() == u"file-entry" &&
        mf.attributes().value(QLatin1String("media-type")) == u"image/png")
      manifest << mf.attributes().value(QLatin1String("full-path")).toString();
  }
  for (const Pic& pic : s.pics) {
    // The binary item id names the archive path: image1 maps to BinData/image1.png.
    const QString entry = QStringLiteral("BinData/") + pic.binaryItem + QStringLiteral(".png");
    EXPECT_TRUE(items.contains(pic.binaryItem + u'|' + entry)) << pic.binaryItem.toStdString();
    EXPECT_TRUE(manifest.contains(entry)) << entry.toStdString();
    EXPECT_TRUE(p.parts.contains(entry)) << entry.toStdString();
  }
  // Two pictures give exactly two items and two manifest entries.
  EXPECT_EQ(items.size(), 2);
  EXPECT_EQ(manifest.size(), 2);
}

TEST(HwpxReferenceTest, PictureObjectIdsComeFromTheGivenSource) {
  // Three image blocks, of which two are PNG. Only the PNGs become pictures.
  const ReportDoc doc = docOf({imageBlock(pngOf(20, 10)), textBlock(BlockKind::paragraph, QStringLiteral("x")),
                               imageBlock(jpegOf(20, 10)), imageBlock(pngOf(10, 20))});
  // A separate source with the same seed yields the ids the writer should draw, in the same order.
  const auto expected = seededIds(42);
  const QString first = QString::number(expected());
  const QString second = QString::number(expected());
  const Section s = parseSection(
      open(HwpxReportWriter::build(doc, seededIds(42))).parts.value(QStringLiteral("Contents/section0.xml")));
  ASSERT_EQ(s.pics.size(), 2u);
  EXPECT_EQ(s.pics[0].id, first);
  // id and instid get the same drawn value.
  EXPECT_EQ(s.pics[0].instid, first);
  EXPECT_EQ(s.pics[1].id, second);
  EXPECT_EQ(s.pics[1].instid, second);
  // The JPEG between them took no picture number.
  EXPECT_EQ(s.pics[0].binaryItem, QStringLiteral("image1"));
  // The second picture also got the second drawn id, so the JPEG consumed no draw either.
  EXPECT_EQ(s.pics[1].binaryItem, QStringLiteral("image2"));

  // The same document with the same source gives the same bytes.
  EXPECT_EQ(HwpxReportWriter::build(doc, seededIds(42)), HwpxReportWriter::build(doc, seededIds(42)));

  // Without a source the ids are random whole numbers below 0x7FFFFFFF.
  const Section r =
      parseSection(open(HwpxReportWriter::build(doc)).parts.value(QStringLiteral("Contents/section0.xml")));
  ASSERT_EQ(r.pics.size(), 2u);
  for (const Pic& pic : r.pics) {
    bool ok = false;
    // ok is false for any id that is not a whole number.
    const qint64 id = pic.id.toLongLong(&ok);
    EXPECT_TRUE(ok && id >= 0 && id < 0x7FFFFFFF) << pic.id.toStdString();
    EXPECT_EQ(pic.instid, pic.id);
  }
}

// ---------------------------------------------------------------------------
// Pictures

TEST(HwpxPictureTest, SizesAreFittedToTheColumnAndPageThenScaled) {
  // width and height are pixels; w and h are the values expected in every size element.
  struct Case {
    int width, height;
    qint64 w, h;
  };
  // The expected numbers trace as 75 units per pixel, width capped at 42,000, then height capped
  // at 64,000 keeping the ratio, then times 0.8. For 1200x900: 90,000x67,500 becomes
  // 42,000x31,500, then 33,600x25,200. For 300x2000: 22,500x150,000 becomes 9,600x64,000, then
  // 7,680x51,200. For 400x300: 30,000x22,500 fits, so only the factor applies, giving
  // 24,000x18,000. For 1x1: 75 becomes 60.
  const Case cases[] = {
      {1200, 900, 33600, 25200},   // width capped to 42,000 first
      {300, 2000, 7680, 51200},    // height capped to 64,000
      {400, 300, 24000, 18000},    // fits: only the factor
      {3000, 5000, 30720, 51200},  // both caps: width first, then height
      {1, 1, 60, 60},
  };
  for (const Case& c : cases) {
    const Section s = parseSection(
        write(docOf({imageBlock(pngOf(c.width, c.height))})).parts.value(QStringLiteral("Contents/section0.xml")));
    ASSERT_EQ(s.pics.size(), 1u) << c.width << "x" << c.height;
    const Pic& pic = s.pics.front();
    // All six size elements carry the same fitted pair. The rotation center is half of it, so 1x1
    // gives (30, 30).
    for (const char* element : {"orgSz", "curSz", "sz", "imgDim", "imgClip", "pt2"})
      EXPECT_EQ(pic.sizes.value(QLatin1String(element)), qMakePair(c.w, c.h))
          << c.width << "x" << c.height << " " << element;
    EXPECT_EQ(pic.sizes.value(QStringLiteral("center")), qMakePair(c.w / 2, c.h / 2));
  }
  // fitHwp takes the pixel size and returns the pair the section writes, without building a
  // package.
  EXPECT_EQ(hwpx_detail::fitHwp(1200, 900), std::make_pair(qint64(33600), qint64(25200)));
  EXPECT_EQ(hwpx_detail::fitHwp(300, 2000), std::make_pair(qint64(7680), qint64(51200)));
}

TEST(HwpxPictureTest, BytesThatAreNotAReadablePngGiveTheHintAndNoBinData) {
  // A PNG's height field ends at byte 24 (8-byte signature, then the IHDR length, type, width and
  // height), so 23 bytes stops one byte short.
  QByteArray truncated = pngOf(10, 10).left(23);
  // JPEG bytes, plain text, a cut PNG and an empty array each take the hint path.
  const QByteArray cases[] = {jpegOf(100, 80), QByteArray("0123456789"), truncated, QByteArray()};
  for (const QByteArray& bytes : cases) {
    const Package p = write(docOf({imageBlock(bytes)}));
    const Section s = parseSection(p.parts.value(QStringLiteral("Contents/section0.xml")));
    EXPECT_TRUE(s.pics.empty());
    EXPECT_EQ(linesOf(s), (std::vector<Line>{{4, {{6, kHint}}}})) << bytes.size() << " bytes";
    // No BinData entry, package item or manifest entry is written for a picture that was not
    // embedded.
    for (const QString& name : p.names()) EXPECT_FALSE(name.startsWith(u"BinData")) << name.toStdString();
    EXPECT_FALSE(p.parts.value(QStringLiteral("Contents/content.hpf")).contains("image/png"));
    EXPECT_FALSE(p.parts.value(QStringLiteral("META-INF/manifest.xml")).contains("image/png"));
  }
  Block none;
  // An image block whose image bytes were never set gives the same single hint line.
  none.kind = BlockKind::image;
  EXPECT_EQ(linesOf(parseSection(write(docOf({none})).parts.value(QStringLiteral("Contents/section0.xml")))),
            (std::vector<Line>{{4, {{6, kHint}}}}));
  // pngSize reads width and height from the PNG header and gives no value for the cut bytes.
  EXPECT_EQ(hwpx_detail::pngSize(pngOf(7, 3)), std::make_pair(quint32(7), quint32(3)));
  EXPECT_FALSE(hwpx_detail::pngSize(truncated));
}

TEST(HwpxPictureTest, APictureFirstCarriesTheSectionPropertiesBeforeIt) {
  // A document holding only a picture: the one paragraph uses paraPr 1, and secPr and the picture
  // share its single run, with secPr first.
  const Section s =
      parseSection(write(docOf({imageBlock(pngOf(10, 10))})).parts.value(QStringLiteral("Contents/section0.xml")));
  ASSERT_EQ(s.paragraphs.size(), 1u);
  EXPECT_EQ(s.paragraphs[0].paraPr, 1);
  ASSERT_EQ(s.paragraphs[0].runs.size(), 1u);
  // charPr 0 and no text, with both secPr and pic set.
  EXPECT_EQ(s.paragraphs[0].runs[0], (TextRun{0, QString(), true, true}));
  EXPECT_TRUE(s.pics[0].secPrBefore);
  EXPECT_EQ(s.secPrCount, 1);
}

// ---------------------------------------------------------------------------
// Blocks to paragraphs

TEST(HwpxSectionTest, EachBlockKindBecomesItsParagraphs) {
  Block cover;
  cover.kind = BlockKind::cover;
  cover.eyebrow = QStringLiteral("Counseling report");
  cover.title = QStringLiteral("상담 종합 리포트");
  cover.subtitle = QStringLiteral("김**");
  cover.items = {{QStringLiteral("주호소"), QStringLiteral("불안")}};
  cover.tags = {QStringLiteral("불안"), QStringLiteral("수면")};
  Block bareCover;
  bareCover.kind = BlockKind::cover;
  bareCover.title = QStringLiteral("T");
  Block kv;
  kv.kind = BlockKind::keyValues;
  // The second entry has an empty value; it still writes its label run and an empty value run.
  kv.items = {{QStringLiteral("회기 수"), QStringLiteral("3")}, {QStringLiteral("최근"), QString()}};
  Block card;
  card.kind = BlockKind::sessionCard;
  card.card = SessionCard{QStringLiteral("1회기"),
                          QStringLiteral("50분"),
                          {{QStringLiteral("목표"), QStringLiteral("잠들기\n\n  \n아침")}},
                          {},
                          QStringLiteral("첫 문장")};
  Block plainCard;
  plainCard.kind = BlockKind::sessionCard;
  // A card with no duration, no headline and no sections writes only its title line.
  plainCard.card = SessionCard{QStringLiteral("2회기"), QString(), {}, {}, QString()};
  Block progress;
  progress.kind = BlockKind::table;
  progress.table =
      ReportTable{{QStringLiteral("회기"), QStringLiteral("날짜"), QStringLiteral("핵심")},
                  {{QStringLiteral("1"), QStringLiteral("2024.01.02"), QStringLiteral("잠이 오지 않아요.")}},
                  {0.1, 0.2, 0.7}};
  // One header cell is empty and the row has a third cell with no header. Neither of those cells
  // gets a label.
  Block ragged;
  ragged.kind = BlockKind::table;
  ragged.table = ReportTable{
      {QStringLiteral("A"), QString()}, {{QStringLiteral("x"), QStringLiteral("y"), QStringLiteral("z")}}, {}};
  Block divider;
  divider.kind = BlockKind::divider;
  Block line;
  line.kind = BlockKind::transcriptLine;
  line.speaker = QStringLiteral("내담자");
  line.text = QStringLiteral("네.");

  // The separator written between cells of a table row: four spaces, a middle dot, four spaces.
  const QString dot = QStringLiteral("    \u00B7    ");
  struct Case {
    const char* name;
    Block block;
    std::vector<Line> lines;
  };
  // Cover lines use paraPr 1, headings 2, key values and notes 4, and quotes 3. The cover eyebrow
  // is upper-cased, item labels get four trailing spaces, tags are joined as #words with three
  // spaces, and a cover ends with an empty paraPr 0 paragraph. Table headers are joined by five
  // spaces, and column widths leave no trace. Card body lines and paragraph lines drop
  // whitespace-only lines, while other lines keep their spaces. A transcript speaker gets three
  // trailing spaces.
  const Case cases[] = {
      {"cover",
       cover,
       {{1, {{3, QStringLiteral("COUNSELING REPORT")}}},
        {1, {{1, QStringLiteral("상담 종합 리포트")}}},
        {1, {{2, QStringLiteral("김**")}}},
        {1, {{10, QStringLiteral("주호소    ")}, {0, QStringLiteral("불안")}}},
        {1, {{14, QStringLiteral("#불안   #수면")}}},
        {0, {{0, QString()}}}}},
      {"bare cover", bareCover, {{1, {{1, QStringLiteral("T")}}}, {0, {{0, QString()}}}}},
      {"heading", textBlock(BlockKind::heading, QStringLiteral("개요")), {{2, {{4, QStringLiteral("개요")}}}}},
      {"subheading",
       textBlock(BlockKind::subheading, QStringLiteral("주호소")),
       {{2, {{5, QStringLiteral("주호소")}}}}},
      {"paragraph with a blank middle line",
       textBlock(BlockKind::paragraph, QStringLiteral("첫 줄\n   \n  둘째 줄 ")),
       {{0, {{0, QStringLiteral("첫 줄")}}}, {0, {{0, QStringLiteral("  둘째 줄 ")}}}}},
      {"key values",
       kv,
       {{4, {{9, QStringLiteral("회기 수    ")}, {0, QStringLiteral("3")}}},
        {4, {{9, QStringLiteral("최근    ")}, {0, QString()}}}}},
      {"quote", textBlock(BlockKind::quote, QStringLiteral("인용")), {{3, {{7, QStringLiteral("인용")}}}}},
      {"session card",
       card,
       {{2, {{11, QStringLiteral("1회기")}}},
        {4, {{10, QStringLiteral("50분")}}},
        {4, {{13, QStringLiteral("첫 문장")}}},
        {4, {{12, QStringLiteral("목표")}}},
        {0, {{0, QStringLiteral("잠들기")}}},
        {0, {{0, QStringLiteral("아침")}}}}},
      {"card without duration or headline", plainCard, {{2, {{11, QStringLiteral("2회기")}}}}},
      {"progress table",
       progress,
       {{4, {{9, QStringLiteral("회기     날짜     핵심")}}},
        {4,
         {{0, QStringLiteral("회기: 1") + dot + QStringLiteral("날짜: 2024.01.02") + dot +
                  QStringLiteral("핵심: 잠이 오지 않아요.")}}}}},
      {"cells beyond or under an empty header",
       ragged,
       {{4, {{9, QStringLiteral("A     ")}}},
        {4, {{0, QStringLiteral("A: x") + dot + QStringLiteral("y") + dot + QStringLiteral("z")}}}}},
      {"divider", divider, {{0, {{6, QString(40, QChar(0x2500))}}}}},
      {"note", textBlock(BlockKind::note, QStringLiteral("AI 메모")), {{4, {{6, QStringLiteral("AI 메모")}}}}},
      {"transcript line", line, {{0, {{8, QStringLiteral("내담자   ")}, {0, QStringLiteral("네.")}}}}},
  };
  for (const Case& c : cases) {
    // Each block is written alone, so its first paragraph also carries the secPr that every case
    // checks.
    const Section s = parseSection(write(docOf({c.block})).parts.value(QStringLiteral("Contents/section0.xml")));
    ASSERT_TRUE(s.error.isEmpty()) << c.name;
    EXPECT_EQ(linesOf(s), c.lines) << c.name << "\n" << show(linesOf(s));
    EXPECT_EQ(s.secPrCount, 1) << c.name;
  }
}

TEST(HwpxSectionTest, ABlankFirstBlockStillGivesTheSectionPropertiesOneParagraph) {
  struct Case {
    const char* name;
    std::vector<Block> blocks;
    std::vector<Line> lines;
  };
  Block emptyCard;
  emptyCard.kind = BlockKind::sessionCard;
  // A first block that writes no text still yields one paragraph to hold secPr. A blank paragraph
  // gives an empty paraPr 0 line, an empty heading keeps its own paraPr 2 and charPr 4, and a card
  // with an empty card writes an empty title line.
  const Case cases[] = {
      {"blank paragraph first",
       {textBlock(BlockKind::paragraph, QStringLiteral(" \n\t\n")), textBlock(BlockKind::heading, QStringLiteral("H"))},
       {{0, {{0, QString()}}}, {2, {{4, QStringLiteral("H")}}}}},
      {"blank heading first",
       {textBlock(BlockKind::heading, QString()), textBlock(BlockKind::paragraph, QStringLiteral("p"))},
       {{2, {{4, QString()}}}, {0, {{0, QStringLiteral("p")}}}}},
      {"no blocks", {}, {{0, {{0, QString()}}}}},
      {"a card without its card", {emptyCard}, {{2, {{11, QString()}}}}},
      // Only the first paragraph gets a stand-in: later blank text writes nothing.
      {"blank text later",
       {textBlock(BlockKind::paragraph, QStringLiteral("p")), textBlock(BlockKind::note, QStringLiteral("  "))},
       {{0, {{0, QStringLiteral("p")}}}}},
  };
  for (const Case& c : cases) {
    const Section s = parseSection(write(docOf(c.blocks)).parts.value(QStringLiteral("Contents/section0.xml")));
    EXPECT_EQ(linesOf(s), c.lines) << c.name << "\n" << show(linesOf(s));
    EXPECT_EQ(s.secPrCount, 1) << c.name;
    ASSERT_FALSE(s.paragraphs.empty());
    // Checked in every case, including those whose first paragraph has no text.
    EXPECT_TRUE(s.paragraphs[0].runs[0].secPr) << c.name;
  }
}

TEST(HwpxSectionTest, APageBreakIsWrittenOnceAndOnlyBeforeMoreText) {
  const Block p = textBlock(BlockKind::paragraph, QStringLiteral("p"));
  const Block blank = textBlock(BlockKind::paragraph, QStringLiteral("  "));
  const Line text{0, {{0, QStringLiteral("p")}}};
  // A written break is an empty paragraph with paraPr 5, the id whose pageBreakBefore is 1.
  const Line brk{5, {{0, QString()}}};
  const Line empty{0, {{0, QString()}}};
  struct Case {
    const char* name;
    std::vector<Block> blocks;
    std::vector<Line> lines;
  };
  // Consecutive breaks collapse to one. Breaks with no later non-blank block are dropped, and
  // breaks alone leave only the empty first paragraph. A leading break keeps its own paragraph,
  // and a picture counts as text that follows.
  const Case cases[] = {
      {"between two paragraphs", {p, pageBreak(), p}, {text, brk, text}},
      {"two in a row", {p, pageBreak(), pageBreak(), p}, {text, brk, text}},
      {"three in a row", {p, pageBreak(), pageBreak(), pageBreak(), p}, {text, brk, text}},
      {"trailing", {p, pageBreak()}, {text}},
      {"two trailing", {p, pageBreak(), pageBreak()}, {text}},
      {"followed only by blank text", {p, pageBreak(), blank}, {text}},
      {"breaks alone", {pageBreak(), pageBreak()}, {empty}},
      {"first", {pageBreak(), p}, {brk, text}},
      {"before a picture", {p, pageBreak(), imageBlock(pngOf(4, 4))}, {text, brk, {1, {{0, QString()}}}}},
  };
  for (const Case& c : cases) {
    const Section s = parseSection(write(docOf(c.blocks)).parts.value(QStringLiteral("Contents/section0.xml")));
    EXPECT_EQ(linesOf(s), c.lines) << c.name << "\n" << show(linesOf(s));
    EXPECT_EQ(s.secPrCount, 1) << c.name;
    ASSERT_FALSE(s.paragraphs.empty());
    EXPECT_TRUE(s.paragraphs[0].runs[0].secPr) << c.name;
  }
}

TEST(HwpxSectionTest, TextIsEscapedOnceQuotesStayAndForbiddenCharactersGo) {
  // U+000B, U+0001 and U+FFFF are not allowed in XML 1.0 and must disappear, while the tab is
  // allowed and stays. The literal &amp; is plain text, so it must be escaped again to &amp;amp;,
  // not passed through.
  const QString raw = QStringLiteral("a & b < c > d \"q\" 'a' &amp; \x0B|\x01|\uFFFF|tab\t");
  ReportDoc doc = docOf({textBlock(BlockKind::paragraph, raw)});
  doc.title = QStringLiteral("T & \"C\" <x>");
  const Package p = write(doc);
  expectWellFormed(p);
  const Section s = parseSection(p.parts.value(QStringLiteral("Contents/section0.xml")));
  ASSERT_EQ(s.paragraphs.size(), 1u);
  // Read back through the parser, the text equals the input minus the three removed characters.
  EXPECT_EQ(s.paragraphs[0].runs[0].text, QStringLiteral("a & b < c > d \"q\" 'a' &amp; |||tab\t"));
  const QByteArray section = p.parts.value(QStringLiteral("Contents/section0.xml"));
  // In the raw bytes, &, < and > are escaped while both kinds of quote are written as they are.
  EXPECT_TRUE(section.contains("a &amp; b &lt; c &gt; d \"q\" 'a' &amp;amp;"));
  EXPECT_FALSE(section.contains("&quot;"));

  // content.hpf carries the document title in its title element, escaped the same way as section
  // text.
  QXmlStreamReader hpf(p.parts.value(QStringLiteral("Contents/content.hpf")));
  QString title;
  while (!hpf.atEnd())
    if (hpf.readNext() == QXmlStreamReader::StartElement && hpf.name() == u"title") title = hpf.readElementText();
  EXPECT_EQ(title, doc.title);
  EXPECT_TRUE(p.parts.value(QStringLiteral("Contents/content.hpf")).contains("T &amp; \"C\" &lt;x&gt;"));
}

TEST(HwpxSectionTest, TheFooterLinesAreNotWritten) {
  // The confidential and generated lines set by docOf appear in no XML part; each is matched by a
  // fragment of its text.
  const Package p = write(everyKind(pngOf(10, 10)));
  for (const QString& name : kXmlParts) {
    const QString xml = QString::fromUtf8(p.parts.value(name));
    EXPECT_FALSE(xml.contains(QStringLiteral("기밀"))) << name.toStdString();
    EXPECT_FALSE(xml.contains(QStringLiteral("2024.05.01"))) << name.toStdString();
  }
}

}  // namespace
}  // namespace talvoren
