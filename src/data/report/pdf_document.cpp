#include "data/report/pdf_document.h"

#include "core/bundled_font.h"

#include <QCryptographicHash>
#include <QMutex>
#include <QResource>
#include <QTemporaryDir>
#include <QThread>

#include <cairo-pdf.h>
#include <cairo.h>
#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include <pango/pangocairo.h>
#include <pango/pangofc-font.h>
#include <pango/pangofc-fontmap.h>

#ifndef Q_OS_WIN
#include <sys/mman.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <map>
#include <mutex>
#include <optional>
#include <utility>

#include "data/report/document_text.h"
#include "platform/file_io.h"
#include "platform/thread_group.h"

// The asset bundle lives in the core library, a static one: its resources
// are registered only when asked for, and the macro must stand outside any
// namespace.
namespace talvoren {

namespace {


// The bundled fallback faces, written once per process into an owner-only
// temporary folder (fontconfig and FreeType read fonts from files) and added
// to every document's configuration after its own face.
struct FallbackFaces {
  std::unique_ptr<QTemporaryDir> folder;
  std::vector<QByteArray> files;  // as fontconfig takes them
  QByteArray emojiTwin;  // one of files: the emoji's text twin
  QByteArray emojiColour;  // the colour face, kept out of every configuration
};

#ifdef Q_OS_WIN
QByteArray fontconfigPath(const QString& path) { return path.toUtf8(); }  // fontconfig takes UTF-8 there
#else
QByteArray fontconfigPath(const QString& path) { return nativePath(path); }
#endif

// The resource bytes are pages of the program's own file, kept in memory
// once read: 32 MB of faces that are files of their own from then on. The
// whole pages among them go back (read again from the file if ever needed).
#ifdef Q_OS_WIN
void givePagesBack(const uchar*, qint64) {}
#else
void givePagesBack(const uchar* data, qint64 size) {
  const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  const auto from = (reinterpret_cast<std::uintptr_t>(data) + page - 1) & ~(page - 1);
  const auto to = (reinterpret_cast<std::uintptr_t>(data) + static_cast<std::uintptr_t>(size)) & ~(page - 1);
  if (to > from) madvise(reinterpret_cast<void*>(from), to - from, MADV_DONTNEED);
}
#endif

void writeFontFile(const QString& path, const QByteArray& bytes) {
  UniqueFd fd(createFresh(path));
  if (!fd.valid() || !writeAll(fd.get(), bytes) || !fd.close())
    throw PdfError(QStringLiteral("Cannot write the font: ") + qt_error_string(errno));
}

const FallbackFaces& fallbackFaces() {
  // Kept after the first success; a failure is thrown again on every call.
  static QMutex mutex;
  static std::unique_ptr<const FallbackFaces> faces;
  QMutexLocker lock(&mutex);
  if (!faces) {
    auto made = std::make_unique<FallbackFaces>();
    made->folder = std::make_unique<QTemporaryDir>();
    if (!made->folder->isValid())
      throw PdfError(QStringLiteral("Cannot make a folder for the fonts: ") + made->folder->errorString());
    // Each face decompressed once, straight from the resource: a copy on
    // top would double the 22 MB of the largest for a moment.
    auto copy = [&](const QString& resource, const QString& name) {
      const QResource data(resource);
      if (!data.isValid()) throw PdfError(QStringLiteral("A bundled font is missing: ") + resource);
      const QString path = made->folder->filePath(name);
      writeFontFile(path, data.uncompressedData());
      givePagesBack(data.data(), data.size());
      return fontconfigPath(path);
    };
    const QStringList resources = fallbackFontResources();
    if (resources.isEmpty()) throw PdfError(QStringLiteral("The bundled fallback fonts are missing"));
    int n = 0;
    for (const QString& resource : resources) {
      made->files.push_back(copy(resource, QStringLiteral("fallback-%1.ttf").arg(n++)));
      if (resource == emojiTextTwinResource()) made->emojiTwin = made->files.back();
    }
    made->emojiColour = copy(emojiColourResource(), QStringLiteral("emoji-colour.ttf"));
    faces = std::move(made);
  }
  return *faces;
}

// A private font configuration: the document's face, copied into an
// owner-only temporary folder, then the bundled fallback faces, and nothing
// else. Made once per distinct font bytes and kept for the process, shared
// read-only by every document; the folder goes when the process ends.
struct FontSetup {
  FcConfig* config = nullptr;
  QString family;  // the document's face
  // Every face, the document's first, as pango takes a family list: a
  // character is set in the first face that has it.
  QByteArray families;
  QByteArray file;  // the document's face, as fontconfig knows it
  std::unique_ptr<QTemporaryDir> folder;
  // The emoji's text twin, as fontconfig knows it, and the colour face
  // whose glyphs are drawn at its glyphs.
  QByteArray emojiFile;
  QByteArray emojiColourFile;
  // Per glyph of the document's face, the character the PDF's Unicode map
  // gives a glyph drawn without its text: cairo takes the lowest code point
  // the face maps to it. 0 for a glyph no character maps to.
  std::vector<char32_t> charOfGlyph;

  ~FontSetup() {
    if (config) FcConfigDestroy(config);
  }
};

// Walks the face's character map in code point order, as cairo does to name
// a glyph drawn without its text; empty when FreeType cannot read the face
// (every glyph then counts as unnamed and is drawn with its text).
std::vector<char32_t> charactersOfGlyphs(const QByteArray& bytes) {
  std::vector<char32_t> chars;
  FT_Library library = nullptr;
  if (FT_Init_FreeType(&library) != 0) return chars;
  FT_Face face = nullptr;
  if (FT_New_Memory_Face(library, reinterpret_cast<const FT_Byte*>(bytes.constData()), static_cast<FT_Long>(bytes.size()),
                         0, &face) == 0) {
    chars.assign(static_cast<std::size_t>(std::max<FT_Long>(face->num_glyphs, 0)), 0);
    FT_UInt glyph = 0;
    for (FT_ULong c = FT_Get_First_Char(face, &glyph); glyph != 0; c = FT_Get_Next_Char(face, c, &glyph))
      if (glyph < chars.size() && chars[glyph] == 0) chars[glyph] = static_cast<char32_t>(c);
    FT_Done_Face(face);
  }
  FT_Done_FreeType(library);
  return chars;
}

QString familyOf(const FcPattern* font) {
  FcChar8* family = nullptr;
  if (FcPatternGetString(font, FC_FAMILY, 0, &family) != FcResultMatch) return {};
  return QString::fromUtf8(reinterpret_cast<const char*>(family));
}

std::shared_ptr<const FontSetup> makeFontSetup(const QByteArray& bytes) {
  if (bytes.isEmpty()) throw PdfError(QStringLiteral("No font was given"));
  const FallbackFaces& fallbacks = fallbackFaces();
  auto setup = std::make_shared<FontSetup>();
  setup->folder = std::make_unique<QTemporaryDir>();
  if (!setup->folder->isValid())
    throw PdfError(QStringLiteral("Cannot make a folder for the font: ") + setup->folder->errorString());
  const QString path = setup->folder->filePath(QStringLiteral("face.ttf"));
  writeFontFile(path, bytes);
  setup->file = fontconfigPath(path);
  // An empty configuration: no system folders, no rules (so no synthetic
  // emboldening or slanting rule can apply), the application's faces only.
  setup->config = FcConfigCreate();
  if (!setup->config || !FcConfigAppFontAddFile(setup->config, reinterpret_cast<const FcChar8*>(setup->file.constData())))
    throw PdfError(QStringLiteral("The font does not load"));
  // A file that is no font adds nothing rather than failing.
  FcFontSet* fonts = FcConfigGetFonts(setup->config, FcSetApplication);
  if (fonts && fonts->nfont > 0) setup->family = familyOf(fonts->fonts[0]);
  if (setup->family.isEmpty()) throw PdfError(QStringLiteral("The font bytes are not a font"));
  QStringList families{setup->family};
  for (const QByteArray& file : fallbacks.files) {
    const int before = fonts ? fonts->nfont : 0;
    if (!FcConfigAppFontAddFile(setup->config, reinterpret_cast<const FcChar8*>(file.constData())))
      throw PdfError(QStringLiteral("A bundled font does not load"));
    fonts = FcConfigGetFonts(setup->config, FcSetApplication);
    for (int i = before; fonts && i < fonts->nfont; ++i) {
      const QString family = familyOf(fonts->fonts[i]);
      if (!family.isEmpty() && !families.contains(family)) families << family;
    }
  }
  setup->families = families.join(QLatin1Char(',')).toUtf8();
  setup->emojiFile = fallbacks.emojiTwin;
  setup->emojiColourFile = fallbacks.emojiColour;
  setup->charOfGlyph = charactersOfGlyphs(bytes);
  return setup;
}

// Keyed by the bytes' digest: the export hands the same bundled bytes every
// time, and a configuration per document would parse the face again.
std::shared_ptr<const FontSetup> fontSetupFor(const QByteArray& bytes) {
  static QMutex mutex;
  static std::map<QByteArray, std::shared_ptr<const FontSetup>> setups;
  const QByteArray key = QCryptographicHash::hash(bytes, QCryptographicHash::Sha256);
  QMutexLocker lock(&mutex);
  auto it = setups.find(key);
  if (it != setups.end()) return it->second;
  std::shared_ptr<const FontSetup> setup = makeFontSetup(bytes);
  setups.emplace(key, setup);
  return setup;
}

std::shared_ptr<const FontSetup> bundledFontSetup() {
  // Kept after the first success; a failure is thrown again on every call.
  static QMutex mutex;
  static std::shared_ptr<const FontSetup> setup;
  QMutexLocker lock(&mutex);
  if (!setup) {
    const QByteArray bytes = bundledFontBytes();
    if (bytes.isEmpty()) throw PdfError(QStringLiteral("The bundled font is missing"));
    setup = fontSetupFor(bytes);
  }
  return setup;
}

// Pango up to 1.50.12 (Debian 12's) takes a reference to the configuration
// a font map is given and never drops it when the map is finalised, so the
// configuration outlived the last map and, after FontSetup's own release,
// was never freed. The map drops it here as it goes; later pango drops it
// itself.
void releaseConfig(gpointer config, GObject*) { FcConfigDestroy(static_cast<FcConfig*>(config)); }

bool pangoKeepsConfig() { return pango_version() <= PANGO_VERSION_ENCODE(1, 50, 12); }

// A fresh font map over the configuration's faces.
PangoFontMap* newFontMap(const FontSetup& setup) {
  PangoFontMap* map = pango_cairo_font_map_new_for_font_type(CAIRO_FONT_TYPE_FT);
  if (!map) throw PdfError(QStringLiteral("No FreeType font map for the PDF"));
  pango_fc_font_map_set_config(PANGO_FC_FONT_MAP(map), setup.config);
  if (pangoKeepsConfig()) g_object_weak_ref(G_OBJECT(map), &releaseConfig, setup.config);
  return map;
}

// This thread's pango font maps, one per configuration, released when the
// thread ends.
class ThreadFontMaps {
 public:
  ~ThreadFontMaps() {
    for (auto& [setup, map] : maps_) g_object_unref(map);
  }
  PangoFontMap* forSetup(const std::shared_ptr<const FontSetup>& setup) {
    for (auto& [known, map] : maps_)
      if (known == setup) return map;
    PangoFontMap* map = newFontMap(*setup);
    maps_.emplace_back(setup, map);
    return map;
  }

 private:
  std::vector<std::pair<std::shared_ptr<const FontSetup>, PangoFontMap*>> maps_;
};

PangoFontMap* threadFontMap(const std::shared_ptr<const FontSetup>& setup) {
  thread_local ThreadFontMaps maps;
  return maps.forSetup(setup);
}

QString cairoText(cairo_status_t status) { return QString::fromUtf8(cairo_status_to_string(status)); }

// Reads PNG bytes for cairo.
struct PngSource {
  const QByteArray* bytes;
  qsizetype at = 0;
};

cairo_status_t readPng(void* closure, unsigned char* data, unsigned int length) {
  auto* source = static_cast<PngSource*>(closure);
  if (source->bytes->size() - source->at < static_cast<qsizetype>(length)) return CAIRO_STATUS_READ_ERROR;
  std::memcpy(data, source->bytes->constData() + source->at, length);
  source->at += length;
  return CAIRO_STATUS_SUCCESS;
}

}  // namespace

QString pdfFontFamily() { return bundledFontSetup()->family; }

QRectF fitCentred(const QSizeF& imageSize, const QRectF& box) {
  const QPointF centre = box.center();
  if (!(imageSize.width() > 0) || !(imageSize.height() > 0) || !(box.width() > 0) || !(box.height() > 0))
    return QRectF(centre, QSizeF(0, 0));
  const double scale = std::min(box.width() / imageSize.width(), box.height() / imageSize.height());
  const QSizeF size(imageSize.width() * scale, imageSize.height() * scale);
  return QRectF(centre.x() - size.width() / 2, centre.y() - size.height() / 2, size.width(), size.height());
}

namespace {

PangoAlignment pangoAlignment(Qt::Alignment alignment) {
  if (alignment & Qt::AlignHCenter) return PANGO_ALIGN_CENTER;
  if (alignment & Qt::AlignRight) return PANGO_ALIGN_RIGHT;
  return PANGO_ALIGN_LEFT;
}

guint16 colorChannel(double value) { return static_cast<guint16>(std::clamp(value, 0.0, 1.0) * 65535.0 + 0.5); }

void setSource(cairo_t* cr, const QColor& color) {
  const QColor c = color.toRgb();
  cairo_set_source_rgba(cr, c.redF(), c.greenF(), c.blueF(), c.alphaF());
}

void roundedRectPath(cairo_t* cr, const QRectF& r, double radius) {
  radius = std::min({radius, r.width() / 2, r.height() / 2});
  if (!(radius > 0)) {
    cairo_rectangle(cr, r.x(), r.y(), r.width(), r.height());
    return;
  }
  const double pi = 3.14159265358979323846;
  cairo_new_sub_path(cr);
  cairo_arc(cr, r.right() - radius, r.top() + radius, radius, -pi / 2, 0);
  cairo_arc(cr, r.right() - radius, r.bottom() - radius, radius, 0, pi / 2);
  cairo_arc(cr, r.left() + radius, r.bottom() - radius, radius, pi / 2, pi);
  cairo_arc(cr, r.left() + radius, r.top() + radius, radius, pi, 3 * pi / 2);
  cairo_close_path(cr);
}

// Byte ranges [first, second) of the words of `utf8` (runs between white
// space) that hold Hangul. Line breaking after Unicode's rules may break
// between any two Hangul syllables; Korean is written with spaces between its
// words and is read, like the DOCX and HWPX forms, broken only there.
std::vector<std::pair<int, int>> hangulWords(const QByteArray& utf8) {
  std::vector<std::pair<int, int>> words;
  const char* const text = utf8.constData();
  const int size = static_cast<int>(utf8.size());
  int start = -1;
  bool hangul = false;
  for (int at = 0; at <= size;) {
    const gunichar c = at < size ? g_utf8_get_char(text + at) : gunichar(' ');
    if (g_unichar_isspace(c)) {
      if (start >= 0 && hangul) words.emplace_back(start, at);
      start = -1;
      hangul = false;
    } else {
      if (start < 0) start = at;
      hangul = hangul || g_unichar_get_script(c) == G_UNICODE_SCRIPT_HANGUL;
    }
    at = at < size ? static_cast<int>(g_utf8_next_char(text + at) - text) : size + 1;
  }
  return words;
}

// Sets `base` with no break inside each of `words`; a word wider than the
// line on its own is left to break anywhere rather than run off the page.
void setAttributesKeepingWords(PangoLayout* layout, PangoAttrList* base, std::vector<std::pair<int, int>> words,
                               int width) {
  for (;;) {
    PangoAttrList* attributes = pango_attr_list_copy(base);
    for (const auto& [first, last] : words) {
      PangoAttribute* keep = pango_attr_allow_breaks_new(FALSE);
      keep->start_index = static_cast<guint>(first);
      keep->end_index = static_cast<guint>(last);
      pango_attr_list_insert(attributes, keep);
    }
    pango_layout_set_attributes(layout, attributes);
    pango_attr_list_unref(attributes);
    if (words.empty()) return;
    // Only a word too wide for any line can make its line overflow.
    const auto before = words.size();
    for (GSList* l = pango_layout_get_lines_readonly(layout); l; l = l->next) {
      auto* line = static_cast<PangoLayoutLine*>(l->data);
      PangoRectangle logical;
      pango_layout_line_get_extents(line, nullptr, &logical);
      if (logical.width <= width + PANGO_SCALE / 2) continue;
      const int from = line->start_index;
      const int to = from + line->length;
      std::erase_if(words, [&](const std::pair<int, int>& w) { return w.first < to && w.second > from; });
    }
    if (words.size() == before) return;
  }
}

}  // namespace

namespace {

// A colour as cairo takes it.
struct Rgb {
  double red = 0;
  double green = 0;
  double blue = 0;
  double alpha = 1;
  bool operator==(const Rgb&) const = default;
};

// A run of a line that is not plain glyphs (a fallback face's, a colour
// emoji's, or the document's face beside them), drawn with its whole text
// as one cluster: cairo writes a run of several glyphs as one span with its
// text as the actual text, so that a reader of the page takes the run's
// words as written instead of guessing them from glyphs that shaping
// reordered, stacked or joined (a Thai vowel below its consonant, a Tibetan
// stack, a Khmer subscript). An emoji run is set in the colour face's
// text twin, whose glyphs are specks, with the colour glyphs drawn as
// images at its glyphs (EmojiImages). Positions are from the line's origin.
struct TextRun {
  cairo_scaled_font_t* font;  // a reference of the text's own
  bool emoji;  // in the emoji's text twin: the colour glyphs go under it
  Rgb color;
  std::vector<cairo_glyph_t> glyphs;
  QByteArray utf8;
  // Empty: the whole run is one cluster. A right-to-left run keeps pango's
  // clusters, in the text's order (its glyphs too): a reader puts the text
  // of one span of actual text back in visual order and so reverses it.
  std::vector<cairo_text_cluster_t> clusters;
};

// A document's colour emoji: each glyph of the colour face that the
// document draws, decoded once from its bitmap (109 pixels a side). Every
// drawing is an image of its own over those pixels: cairo 1.16 names an
// image drawn twice on a page twice in the page's resources, which readers
// warn of. The pixels stay until the document is complete. Made and used
// on the document's thread only.
class EmojiImages {
 public:
  explicit EmojiImages(QByteArray colourFile) : file_(std::move(colourFile)) {}
  ~EmojiImages() {
    if (face_) FT_Done_Face(face_);
    if (library_) FT_Done_FreeType(library_);
  }
  EmojiImages(const EmojiImages&) = delete;
  EmojiImages& operator=(const EmojiImages&) = delete;

  // Draws `glyph` with its origin at (x, y), `size` points to the em; a
  // glyph that does not decode is left out (its text is still set).
  void draw(cairo_t* cr, unsigned long glyph, double x, double y, double size) {
    Image& image = imageOf(glyph);
    if (image.pixels.empty() || !(image.ppem > 0)) return;
    cairo_surface_t* surface = cairo_image_surface_create_for_data(image.pixels.data(), CAIRO_FORMAT_ARGB32,
                                                                   image.width, image.height, image.stride);
    const double scale = size / image.ppem;
    cairo_save(cr);
    cairo_translate(cr, x + image.left * scale, y - image.top * scale);
    cairo_scale(cr, scale, scale);
    cairo_set_source_surface(cr, surface, 0, 0);
    cairo_paint(cr);
    cairo_restore(cr);
    cairo_surface_destroy(surface);
  }

 private:
  struct Image {
    std::vector<unsigned char> pixels;  // cairo's ARGB32
    int width = 0;
    int height = 0;
    int stride = 0;
    double left = 0;  // in the bitmap's pixels
    double top = 0;
    double ppem = 0;
  };

  bool open() {
    if (face_) return true;
    if (tried_) return false;
    tried_ = true;
    if (file_.isEmpty() || FT_Init_FreeType(&library_) != 0) return false;
    if (FT_New_Face(library_, file_.constData(), 0, &face_) != 0) {
      face_ = nullptr;
      return false;
    }
    if (face_->num_fixed_sizes < 1 || FT_Select_Size(face_, 0) != 0) {
      FT_Done_Face(face_);
      face_ = nullptr;
      return false;
    }
    return true;
  }

  Image& imageOf(unsigned long glyph) {
    auto [it, made] = images_.try_emplace(glyph);
    if (!made || !open()) return it->second;
    if (FT_Load_Glyph(face_, static_cast<FT_UInt>(glyph), FT_LOAD_COLOR) != 0) return it->second;
    const FT_Bitmap& bitmap = face_->glyph->bitmap;
    if (bitmap.pixel_mode != FT_PIXEL_MODE_BGRA || bitmap.width == 0 || bitmap.rows == 0) return it->second;
    // Premultiplied BGRA is cairo's ARGB32 in memory on a little-endian machine.
    const int width = static_cast<int>(bitmap.width);
    const int height = static_cast<int>(bitmap.rows);
    Image& image = it->second;
    image.width = width;
    image.height = height;
    image.stride = cairo_format_stride_for_width(CAIRO_FORMAT_ARGB32, width);
    image.pixels.assign(static_cast<std::size_t>(image.stride) * static_cast<std::size_t>(height), 0);
    for (int row = 0; row < height; ++row)
      std::memcpy(image.pixels.data() + static_cast<std::size_t>(row) * static_cast<std::size_t>(image.stride),
                  bitmap.buffer + row * bitmap.pitch, static_cast<std::size_t>(width) * 4);
    image.left = face_->glyph->bitmap_left;
    image.top = face_->glyph->bitmap_top;
    image.ppem = face_->size->metrics.y_ppem;
    return image;
  }

  QByteArray file_;
  bool tried_ = false;
  FT_Library library_ = nullptr;
  FT_Face face_ = nullptr;
  std::map<unsigned long, Image> images_;
};

// Glyphs of a line in one font and colour; their positions are from the
// line's origin.
struct GlyphSpan {
  cairo_scaled_font_t* font;  // a reference of the text's own
  Rgb color;
  std::size_t begin;  // into the text's glyphs
  std::size_t end;
};

}  // namespace

struct PdfText::Impl {
  struct Line {
    PangoLayoutLine* line;  // owned by the layout; null once that is released
    double top;  // logical top, from the layout's top
    double bottom;
    double baseline;
    double x;  // where the line's origin sits, from the layout's left
    // The line as plain glyphs, when it can be drawn so (plainGlyphs).
    bool plain = false;
    std::size_t spanBegin = 0;
    std::size_t spanEnd = 0;
    // Otherwise the line as runs with their text (textRuns), unless pango
    // draws it (a missing glyph's box is pango's).
    bool byRuns = false;
    std::size_t runBegin = 0;
    std::size_t runEnd = 0;
  };
  // Kept only while a line is still to be drawn by pango.
  PangoLayout* layout = nullptr;
  cairo_t* cr = nullptr;
  EmojiImages* emoji = nullptr;  // the document's
  QColor color;
  double width = 0;
  std::vector<Line> lines;
  std::vector<cairo_glyph_t> glyphs;
  std::vector<GlyphSpan> spans;
  std::vector<TextRun> runs;

  ~Impl() {
    for (const GlyphSpan& span : spans) cairo_scaled_font_destroy(span.font);
    for (const TextRun& run : runs) cairo_scaled_font_destroy(run.font);
    if (layout) g_object_unref(layout);
  }

  void takePlainGlyphs(const FontSetup& face);
  void takeTextRuns(const FontSetup& face);
};

namespace {

// The colour pango would draw the item in: its own foreground, else the
// text's.
Rgb itemColor(const PangoItem* item, const Rgb& base) {
  for (GSList* a = item->analysis.extra_attrs; a; a = a->next) {
    const auto* attribute = static_cast<const PangoAttribute*>(a->data);
    if (attribute->klass->type != PANGO_ATTR_FOREGROUND) continue;
    const PangoColor& c = reinterpret_cast<const PangoAttrColor*>(attribute)->color;
    return Rgb{c.red / 65535.0, c.green / 65535.0, c.blue / 65535.0, 1.0};
  }
  return base;
}

Rgb rgbOf(const QColor& color) {
  const QColor c = color.toRgb();
  return Rgb{c.redF(), c.greenF(), c.blueF(), c.alphaF()};
}

// Whether pango set the item in the face of `file` (as fontconfig knows it).
bool inFace(PangoFont* font, const QByteArray& file) {
  if (!font || !PANGO_IS_FC_FONT(font) || file.isEmpty()) return false;
  FcChar8* name = nullptr;
  return FcPatternGetString(pango_fc_font_get_pattern(PANGO_FC_FONT(font)), FC_FILE, 0, &name) == FcResultMatch &&
         std::strcmp(reinterpret_cast<const char*>(name), file.constData()) == 0;
}

// Whether pango set the item in the document's own face, the one whose
// glyphs charOfGlyph names; a fallback face's glyphs go through pango with
// their text.
bool inOwnFace(PangoFont* font, const FontSetup& face) { return inFace(font, face.file); }

// The clusters of glyphs whose text starts at `clusterOf` (in the text's
// order), each with the text up to the next one's; the first takes the text
// from the run's start. Empty, for one cluster of the whole run, when the
// offsets do not rise.
std::vector<cairo_text_cluster_t> logicalClusters(const std::vector<int>& clusterOf, int length) {
  std::vector<cairo_text_cluster_t> clusters;
  for (std::size_t i = 0; i < clusterOf.size();) {
    std::size_t end = i;
    while (end < clusterOf.size() && clusterOf[end] == clusterOf[i]) ++end;
    const int from = i == 0 ? 0 : clusterOf[i];
    const int to = end < clusterOf.size() ? clusterOf[end] : length;
    if (to <= from) return {};
    clusters.push_back(cairo_text_cluster_t{to - from, static_cast<int>(end - i)});
    i = end;
  }
  return clusters;
}

// Appends the runs of `line` to `runs` at the places pango's renderer gives
// their glyphs, from the line's origin; false, with nothing appended, for a
// line that is to be drawn by pango: one with a missing glyph, or a run
// pango draws with more than glyphs (a shape, a rise, a decoration).
bool textRuns(PangoLayoutLine* line, const FontSetup& face, const Rgb& base, std::vector<TextRun>& runs) {
  const char* text = pango_layout_get_text(line->layout);
  std::vector<TextRun> found;
  bool drawable = true;
  int xOff = 0;
  for (GSList* l = line->runs; l && drawable; l = l->next) {
    const auto* glyphItem = static_cast<const PangoGlyphItem*>(l->data);
    const PangoItem* item = glyphItem->item;
    const PangoGlyphString* run = glyphItem->glyphs;
    PangoFont* font = item->analysis.font;
    drawable = font && PANGO_IS_CAIRO_FONT(font);
    for (GSList* a = item->analysis.extra_attrs; a && drawable; a = a->next) {
      const PangoAttrType type = static_cast<const PangoAttribute*>(a->data)->klass->type;
      drawable = type != PANGO_ATTR_SHAPE && type != PANGO_ATTR_UNDERLINE && type != PANGO_ATTR_STRIKETHROUGH &&
                 type != PANGO_ATTR_OVERLINE && type != PANGO_ATTR_RISE;
    }
    cairo_scaled_font_t* scaled = drawable ? pango_cairo_font_get_scaled_font(PANGO_CAIRO_FONT(font)) : nullptr;
    if (!scaled) {
      drawable = false;
      break;
    }
    xOff += glyphItem->start_x_offset;
    TextRun out{scaled, inFace(font, face.emojiFile), itemColor(item, base), {},
                QByteArray(text + item->offset, item->length)};
    int position = 0;
    std::vector<int> clusterOf;  // per glyph kept, its text's offset in the item
    for (int i = 0; i < run->num_glyphs && drawable; ++i) {
      const PangoGlyphInfo& info = run->glyphs[i];
      drawable = !(info.glyph & PANGO_GLYPH_UNKNOWN_FLAG);
      if (drawable && info.glyph != PANGO_GLYPH_EMPTY) {
        out.glyphs.push_back(cairo_glyph_t{
            info.glyph, static_cast<double>(xOff + position + info.geometry.x_offset) / PANGO_SCALE,
            static_cast<double>(info.geometry.y_offset - glyphItem->y_offset) / PANGO_SCALE});
        clusterOf.push_back(run->log_clusters[i]);
      }
      position += info.geometry.width;
    }
    xOff += position + glyphItem->end_x_offset;
    if (!drawable || out.glyphs.empty()) continue;
    if (item->analysis.level % 2 == 1) {
      std::reverse(out.glyphs.begin(), out.glyphs.end());
      std::reverse(clusterOf.begin(), clusterOf.end());
      out.clusters = logicalClusters(clusterOf, item->length);
    }
    cairo_scaled_font_reference(out.font);
    found.push_back(std::move(out));
  }
  if (!drawable) {
    for (const TextRun& r : found) cairo_scaled_font_destroy(r.font);
    return false;
  }
  for (TextRun& r : found) runs.push_back(std::move(r));
  return true;
}

// Appends the glyphs of `line` to `glyphs` and `spans` at the positions
// pango's renderer gives them, from the line's origin, leaving out the
// glyphs of spaces; false, with nothing appended, for a line that is to be
// drawn by pango.
//
// Drawn so, without their text, each glyph's entry in the PDF's Unicode map
// is the character cairo finds for it in the face: a line is taken only
// when that is the very character of the text for every glyph (one
// character to one glyph, left to right, nothing missing, no decoration, all
// in the document's own face).
// The spaces are not drawn: cairo files the space in the face's simple Latin
// subset and would change subset at every word; a reader of the page
// (pdftotext, a viewer's copy) finds a word's end by the gap its space
// leaves.
bool plainGlyphs(PangoLayoutLine* line, const FontSetup& face, const Rgb& base, std::vector<cairo_glyph_t>& glyphs,
                 std::vector<GlyphSpan>& spans) {
  const std::vector<char32_t>& charOfGlyph = face.charOfGlyph;
  const char* text = pango_layout_get_text(line->layout);
  const std::size_t glyphsBefore = glyphs.size();
  std::vector<GlyphSpan> found;
  int xOff = 0;
  bool plain = true;
  for (GSList* l = line->runs; l && plain; l = l->next) {
    const auto* glyphItem = static_cast<const PangoGlyphItem*>(l->data);
    const PangoItem* item = glyphItem->item;
    const PangoGlyphString* run = glyphItem->glyphs;
    plain = item->analysis.level % 2 == 0 && glyphItem->y_offset == 0 && item->analysis.font &&
            PANGO_IS_CAIRO_FONT(item->analysis.font) && inOwnFace(item->analysis.font, face);
    for (GSList* a = item->analysis.extra_attrs; a && plain; a = a->next) {
      const PangoAttrType type = static_cast<const PangoAttribute*>(a->data)->klass->type;
      plain = type != PANGO_ATTR_SHAPE && type != PANGO_ATTR_UNDERLINE && type != PANGO_ATTR_STRIKETHROUGH &&
              type != PANGO_ATTR_OVERLINE && type != PANGO_ATTR_RISE;
    }
    cairo_scaled_font_t* font =
        plain ? pango_cairo_font_get_scaled_font(PANGO_CAIRO_FONT(item->analysis.font)) : nullptr;
    if (!font) {
      plain = false;
      break;
    }
    const int width = pango_glyph_string_get_width(const_cast<PangoGlyphString*>(run));
    xOff += glyphItem->start_x_offset;
    const std::size_t begin = glyphs.size();
    int position = 0;
    for (int i = 0; i < run->num_glyphs && plain; ++i) {
      const PangoGlyphInfo& info = run->glyphs[i];
      const int at = item->offset + run->log_clusters[i];
      const int next = i + 1 < run->num_glyphs ? item->offset + run->log_clusters[i + 1] : item->offset + item->length;
      const char* c = text + at;
      const gunichar ch = g_utf8_get_char(c);
      const double gx = static_cast<double>(xOff + position + info.geometry.x_offset) / PANGO_SCALE;
      const double gy = static_cast<double>(info.geometry.y_offset) / PANGO_SCALE;
      position += info.geometry.width;
      // One character, one glyph.
      plain = next - at == static_cast<int>(g_utf8_next_char(c) - c);
      if (!plain || info.glyph == PANGO_GLYPH_EMPTY || ch == ' ') continue;
      plain = !(info.glyph & PANGO_GLYPH_UNKNOWN_FLAG) && info.glyph != 0 && info.glyph < charOfGlyph.size() &&
              charOfGlyph[info.glyph] == ch;
      glyphs.push_back(cairo_glyph_t{info.glyph, gx, gy});
    }
    const Rgb color = itemColor(item, base);
    if (!found.empty() && found.back().font == font && found.back().color == color) found.back().end = glyphs.size();
    else found.push_back(GlyphSpan{font, color, begin, glyphs.size()});
    xOff += width + glyphItem->end_x_offset;
  }
  if (!plain) {
    glyphs.resize(glyphsBefore);
    return false;
  }
  for (const GlyphSpan& span : found) {
    if (span.begin == span.end) continue;
    cairo_scaled_font_reference(span.font);
    spans.push_back(span);
  }
  return true;
}

void drawTextRun(cairo_t* cr, EmojiImages* emoji, const TextRun& run, double x, double y) {
  std::vector<cairo_glyph_t> glyphs = run.glyphs;
  for (cairo_glyph_t& g : glyphs) {
    g.x += x;
    g.y += y;
  }
  if (run.emoji && emoji) {
    cairo_matrix_t size;
    cairo_scaled_font_get_font_matrix(run.font, &size);
    for (const cairo_glyph_t& g : glyphs) emoji->draw(cr, g.index, g.x, g.y, size.yy);
  }
  cairo_set_source_rgba(cr, run.color.red, run.color.green, run.color.blue, run.color.alpha);
  cairo_set_scaled_font(cr, run.font);
  const int count = static_cast<int>(glyphs.size());
  const cairo_text_cluster_t whole{static_cast<int>(run.utf8.size()), count};
  const bool one = run.clusters.empty();
  cairo_show_text_glyphs(cr, run.utf8.constData(), static_cast<int>(run.utf8.size()), glyphs.data(), count,
                         one ? &whole : run.clusters.data(), one ? 1 : static_cast<int>(run.clusters.size()),
                         cairo_text_cluster_flags_t(0));
}

// Consecutive glyphs of one font and colour, drawn in one call.
class GlyphRun {
 public:
  explicit GlyphRun(cairo_t* cr) : cr_(cr) {}
  ~GlyphRun() { flush(); }

  void add(const GlyphSpan& span, const std::vector<cairo_glyph_t>& glyphs, double x, double y) {
    if (span.font != font_ || !(span.color == color_)) {
      flush();
      font_ = span.font;
      color_ = span.color;
    }
    for (std::size_t i = span.begin; i < span.end; ++i)
      glyphs_.push_back(cairo_glyph_t{glyphs[i].index, glyphs[i].x + x, glyphs[i].y + y});
  }

  void flush() {
    if (glyphs_.empty()) return;
    cairo_set_source_rgba(cr_, color_.red, color_.green, color_.blue, color_.alpha);
    cairo_set_scaled_font(cr_, font_);
    cairo_show_glyphs(cr_, glyphs_.data(), static_cast<int>(glyphs_.size()));
    glyphs_.clear();
  }

 private:
  cairo_t* cr_;
  cairo_scaled_font_t* font_ = nullptr;
  Rgb color_;
  std::vector<cairo_glyph_t> glyphs_;
};

}  // namespace

// The lines that can be are kept as plain glyphs.
void PdfText::Impl::takePlainGlyphs(const FontSetup& face) {
  if (face.charOfGlyph.empty()) return;
  const Rgb base = rgbOf(color);
  for (Line& line : lines) {
    line.spanBegin = spans.size();
    line.plain = plainGlyphs(line.line, face, base, glyphs, spans);
    line.spanEnd = spans.size();
  }
}


// The other lines that can be are kept as runs with their text; when no line
// is left to pango, the layout goes at once, on the thread that made it.
void PdfText::Impl::takeTextRuns(const FontSetup& face) {
  const Rgb base = rgbOf(color);
  bool all = true;
  for (Line& line : lines) {
    if (line.plain) continue;
    line.runBegin = runs.size();
    line.byRuns = textRuns(line.line, face, base, runs);
    line.runEnd = runs.size();
    all = all && line.byRuns;
  }
  if (!all) return;
  for (Line& line : lines) line.line = nullptr;
  g_object_unref(layout);
  layout = nullptr;
}

PdfText::PdfText(std::unique_ptr<Impl> d) : d_(std::move(d)) {}
PdfText::PdfText(PdfText&& other) noexcept = default;
PdfText& PdfText::operator=(PdfText&& other) noexcept = default;
PdfText::~PdfText() = default;

int PdfText::lineCount() const { return static_cast<int>(d_->lines.size()); }

double PdfText::width() const { return d_->width; }

double PdfText::rangeHeight(int from, int to) const {
  from = std::clamp(from, 0, lineCount());
  to = std::clamp(to, from, lineCount());
  if (to == from) return 0;
  return d_->lines[to - 1].bottom - d_->lines[from].top;
}

int PdfText::linesFitting(int from, double height) const {
  const int count = lineCount();
  if (from < 0 || from >= count) return std::clamp(from, 0, count);
  const double top = d_->lines[from].top;
  // A hair of slack: line bottoms come from pango units and sums of points.
  const double limit = top + height + 1e-6;
  // Lines grow downwards in order: the fitting ones are a prefix.
  auto end = std::upper_bound(d_->lines.begin() + from, d_->lines.end(), limit,
                              [](double y, const Impl::Line& line) { return y < line.bottom; });
  return static_cast<int>(end - d_->lines.begin());
}

void PdfText::drawLines(int from, int to, double x, double y) const {
  from = std::clamp(from, 0, lineCount());
  to = std::clamp(to, from, lineCount());
  if (from == to) return;
  cairo_t* cr = d_->cr;
  const double top = d_->lines[from].top;
  GlyphRun run(cr);
  for (int i = from; i < to; ++i) {
    const Impl::Line& line = d_->lines[i];
    const double lineX = x + line.x;
    const double lineY = y + line.baseline - top;
    // Where pango's renderer starts the line: at cairo's current point,
    // which is kept in 1/256ths of a unit.
    const double originX = std::nearbyint(lineX * 256) / 256;
    const double originY = std::nearbyint(lineY * 256) / 256;
    if (line.plain) {
      for (std::size_t s = line.spanBegin; s < line.spanEnd; ++s) run.add(d_->spans[s], d_->glyphs, originX, originY);
      continue;
    }
    run.flush();
    if (line.byRuns) {
      for (std::size_t r = line.runBegin; r < line.runEnd; ++r) drawTextRun(cr, d_->emoji, d_->runs[r], originX, originY);
      continue;
    }
    // Anything else goes through pango, its text beside its glyphs.
    setSource(cr, d_->color);
    cairo_move_to(cr, lineX, lineY);
    pango_cairo_show_layout_line(cr, line.line);
  }
}

PdfImage::PdfImage(const QByteArray& png) {
  PngSource source{&png};
  cairo_surface_t* image = cairo_image_surface_create_from_png_stream(&readPng, &source);
  const cairo_status_t status = cairo_surface_status(image);
  if (status != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(image);
    throw PdfError(QStringLiteral("The image does not decode: ") + cairoText(status));
  }
  surface_ = image;
}

PdfImage::~PdfImage() { cairo_surface_destroy(static_cast<cairo_surface_t*>(surface_)); }

QSize PdfImage::pixelSize() const {
  auto* image = static_cast<cairo_surface_t*>(surface_);
  return QSize(cairo_image_surface_get_width(image), cairo_image_surface_get_height(image));
}

struct PdfDocument::Impl {
  QString path;  // empty for a document kept in memory
  QString partPath;
  UniqueFd fd;
  QByteArray memory;
  int writeErrno = 0;
  bool abandoned = false;  // the destructor's teardown must not write
  bool finished = false;
  QSizeF pageSize;
  double margin = 0;
  int pages = 1;
  std::shared_ptr<const FontSetup> font;
  QByteArray family;  // the pango family list of every face, UTF-8
  cairo_surface_t* surface = nullptr;
  cairo_t* cr = nullptr;
  PangoContext* context = nullptr;
  std::unique_ptr<EmojiImages> emoji;

  static cairo_status_t write(void* closure, const unsigned char* data, unsigned int length) {
    auto* self = static_cast<Impl*>(closure);
    if (self->abandoned) return CAIRO_STATUS_SUCCESS;
    if (self->writeErrno != 0) return CAIRO_STATUS_WRITE_ERROR;
    if (self->path.isEmpty()) {
      self->memory.append(reinterpret_cast<const char*>(data), static_cast<qsizetype>(length));
      return CAIRO_STATUS_SUCCESS;
    }
    if (!writeAll(self->fd.get(), reinterpret_cast<const char*>(data), length)) {
      self->writeErrno = errno ? errno : EIO;
      return CAIRO_STATUS_WRITE_ERROR;
    }
    return CAIRO_STATUS_SUCCESS;
  }

  void releaseDrawing() {
    if (context) g_object_unref(context);
    if (cr) cairo_destroy(cr);
    if (surface) cairo_surface_destroy(surface);
    emoji.reset();
    context = nullptr;
    cr = nullptr;
    surface = nullptr;
  }

  // Drops everything written so far.
  void abandon() {
    abandoned = true;
    releaseDrawing();
    fd.close();
    memory.clear();
    if (!partPath.isEmpty()) removeQuietly(partPath);
  }

  void checkOpen() const {
    if (finished || !cr) throw PdfError(QStringLiteral("The document is already finished"));
  }

  // cairo's sticky error, or the write error that caused it.
  void checkStatus() const {
    if (writeErrno != 0) throw PdfError(QStringLiteral("Cannot write the PDF file: ") + qt_error_string(writeErrno));
    const cairo_status_t status = cairo_status(cr);
    if (status != CAIRO_STATUS_SUCCESS) throw PdfError(QStringLiteral("The PDF could not be drawn: ") + cairoText(status));
  }

  void start(const QSizeF& size) {
    surface = cairo_pdf_surface_create_for_stream(&Impl::write, this, size.width(), size.height());
    const cairo_status_t status = cairo_surface_status(surface);
    if (status != CAIRO_STATUS_SUCCESS) throw PdfError(QStringLiteral("Cannot start the PDF: ") + cairoText(status));
    cr = cairo_create(surface);
    emoji = std::make_unique<EmojiImages>(font->emojiColourFile);
    family = font->families;
    // A context of the document's own over this thread's font map: pango's
    // font maps are not to be shared between threads.
    context = contextFor(threadFontMap(font));
    checkStatus();
  }

  // A context over `map` set up for this document's page; the texts of a
  // PdfTextBatch get theirs here too, so that they shape as layout() does.
  PangoContext* contextFor(PangoFontMap* map) const {
    PangoContext* made = pango_font_map_create_context(map);
    // Outlines as designed: no hinting, and glyph positions not rounded to
    // whole units, which on a page of points would show as uneven spacing.
    cairo_font_options_t* options = cairo_font_options_create();
    cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
    cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
    pango_cairo_context_set_font_options(made, options);
    cairo_font_options_destroy(options);
    pango_context_set_round_glyph_positions(made, FALSE);
    pango_cairo_update_context(cr, made);
    return made;
  }

  static PangoFontDescription* fontFor(const QByteArray& family, const PdfTextStyle& style) {
    PangoFontDescription* description = pango_font_description_new();
    pango_font_description_set_family(description, family.constData());
    // Weight and slant are asked for as meant; the configuration holds one
    // face and no rule, so fontconfig matches that face and adds no
    // emboldening or slant matrix, and pango draws the regular glyphs.
    pango_font_description_set_weight(description, style.bold ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
    pango_font_description_set_style(description, style.italic ? PANGO_STYLE_ITALIC : PANGO_STYLE_NORMAL);
    pango_font_description_set_absolute_size(description, style.pointSize * PANGO_SCALE);
    return description;
  }

  PdfText layout(const std::vector<PdfRun>& runs, double width, double lineSpacing) const {
    return layoutIn(context, cr, emoji.get(), family, font.get(), runs, width, lineSpacing);
  }

  // Touches nothing of the document but reads `cr`'s pointer: a batch's
  // worker lays out here with its chunk's context.
  static PdfText layoutIn(PangoContext* context, cairo_t* cr, EmojiImages* emoji, const QByteArray& family,
                          const FontSetup* face, const std::vector<PdfRun>& runs, double width, double lineSpacing) {
    auto text = std::make_unique<PdfText::Impl>();
    text->cr = cr;
    text->emoji = emoji;
    PangoLayout* layout = pango_layout_new(context);
    text->layout = layout;
    const PdfTextStyle base = runs.empty() ? PdfTextStyle() : runs.front().style;
    text->color = base.color;
    PangoFontDescription* baseFont = fontFor(family, base);
    pango_layout_set_font_description(layout, baseFont);
    pango_font_description_free(baseFont);

    QByteArray utf8;
    PangoAttrList* attributes = pango_attr_list_new();
    for (const PdfRun& run : runs) {
      const auto begin = static_cast<guint>(utf8.size());
      // What cairo would refuse (a noncharacter fails the whole page) or set
      // as a stray glyph (a control character; pango also ends a text at its
      // first NUL) goes, as it goes in the other writers.
      utf8 += documentText(run.text).toUtf8();
      const auto end = static_cast<guint>(utf8.size());
      if (begin == end) continue;
      auto add = [&](PangoAttribute* attribute) {
        attribute->start_index = begin;
        attribute->end_index = end;
        pango_attr_list_insert(attributes, attribute);
      };
      if (runs.size() > 1) {
        PangoFontDescription* font = fontFor(family, run.style);
        add(pango_attr_font_desc_new(font));
        pango_font_description_free(font);
        const QColor c = run.style.color.toRgb();
        add(pango_attr_foreground_new(colorChannel(c.redF()), colorChannel(c.greenF()), colorChannel(c.blueF())));
      }
      if (run.style.letterSpacing != 0)
        add(pango_attr_letter_spacing_new(static_cast<int>(run.style.letterSpacing * PANGO_SCALE)));
    }
    pango_layout_set_text(layout, utf8.constData(), static_cast<int>(utf8.size()));
    if (lineSpacing > 0) pango_layout_set_spacing(layout, static_cast<int>(lineSpacing * PANGO_SCALE));
    if (width > 0) {
      pango_layout_set_width(layout, static_cast<int>(width * PANGO_SCALE));
      // Words first; a run with no break opportunity (a long link, a string
      // of digits) breaks anywhere rather than running off the page.
      pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
      pango_layout_set_alignment(layout, pangoAlignment(base.alignment));
      setAttributesKeepingWords(layout, attributes, hangulWords(utf8), static_cast<int>(width * PANGO_SCALE));
    } else {
      pango_layout_set_attributes(layout, attributes);
    }
    pango_attr_list_unref(attributes);

    PangoLayoutIter* it = pango_layout_get_iter(layout);
    do {
      PangoRectangle logical;
      pango_layout_iter_get_line_extents(it, nullptr, &logical);
      PangoLayoutLine* line = pango_layout_iter_get_line_readonly(it);
      PangoRectangle lineLogical;
      pango_layout_line_get_extents(line, nullptr, &lineLogical);
      text->lines.push_back({line, static_cast<double>(logical.y) / PANGO_SCALE,
                             static_cast<double>(logical.y + logical.height) / PANGO_SCALE,
                             static_cast<double>(pango_layout_iter_get_baseline(it)) / PANGO_SCALE,
                             static_cast<double>(logical.x - lineLogical.x) / PANGO_SCALE});
    } while (pango_layout_iter_next_line(it));
    pango_layout_iter_free(it);
    PangoRectangle extents;
    pango_layout_get_extents(layout, nullptr, &extents);
    text->width = static_cast<double>(extents.width) / PANGO_SCALE;
    if (face) {
      text->takePlainGlyphs(*face);
      text->takeTextRuns(*face);
    }
    return PdfText(std::move(text));
  }
};

PdfDocument::PdfDocument(const QString& path, const QSizeF& pageSize, double margin) : d_(std::make_unique<Impl>()) {
  if (!(pageSize.width() > 0) || !(pageSize.height() > 0))
    throw PdfError(QStringLiteral("A page needs a width and a height"));
  d_->font = bundledFontSetup();
  d_->path = path;
  d_->pageSize = pageSize;
  d_->margin = margin;
  const QString part = path + QStringLiteral(".part");
  d_->fd = UniqueFd(createFresh(part));
  if (!d_->fd.valid()) throw PdfError(QStringLiteral("Cannot create the PDF file: ") + qt_error_string(errno));
  d_->partPath = part;
  try {
    d_->start(pageSize);
  } catch (...) {
    d_->abandon();
    throw;
  }
}

PdfDocument::PdfDocument(const QSizeF& pageSize, double margin, const QByteArray& fontBytes)
    : d_(std::make_unique<Impl>()) {
  if (!(pageSize.width() > 0) || !(pageSize.height() > 0))
    throw PdfError(QStringLiteral("A page needs a width and a height"));
  d_->font = fontSetupFor(fontBytes);
  d_->pageSize = pageSize;
  d_->margin = margin;
  try {
    d_->start(pageSize);
  } catch (...) {
    d_->abandon();
    throw;
  }
}

PdfDocument::~PdfDocument() {
  if (!d_->finished) d_->abandon();
}

QSizeF PdfDocument::pageSize() const { return d_->pageSize; }

double PdfDocument::margin() const { return d_->margin; }

QRectF PdfDocument::contentRect() const {
  const double m = d_->margin;
  return QRectF(m, m, std::max(0.0, d_->pageSize.width() - 2 * m), std::max(0.0, d_->pageSize.height() - 2 * m));
}

void PdfDocument::newPage(const QSizeF& pageSize) {
  d_->checkOpen();
  cairo_show_page(d_->cr);
  if (!pageSize.isEmpty()) {
    cairo_pdf_surface_set_size(d_->surface, pageSize.width(), pageSize.height());
    d_->pageSize = pageSize;
  }
  ++d_->pages;
  d_->checkStatus();
}

int PdfDocument::pageCount() const { return d_->pages; }

QString PdfDocument::fontFamily() const { return d_->font->family; }

PdfText PdfDocument::layoutText(const QString& text, const PdfTextStyle& style, double width, double lineSpacing) const {
  d_->checkOpen();
  return d_->layout({PdfRun{text, style}}, width, lineSpacing);
}

PdfText PdfDocument::layoutRuns(const std::vector<PdfRun>& runs, double width, double lineSpacing) const {
  d_->checkOpen();
  return d_->layout(runs, width, lineSpacing);
}

QSizeF PdfDocument::measureText(const QString& text, const PdfTextStyle& style, double width) const {
  const PdfText laid = layoutText(text, style, width);
  return QSizeF(laid.width(), laid.height());
}

double PdfDocument::drawText(const QString& text, const PdfTextStyle& style, const QRectF& box) {
  const PdfText laid = layoutText(text, style, box.width());
  cairo_save(d_->cr);
  laid.draw(box.x(), box.y());
  cairo_restore(d_->cr);
  d_->checkStatus();
  return laid.height();
}

void PdfDocument::fillRect(const QRectF& rect, const QColor& color, double radius) {
  d_->checkOpen();
  setSource(d_->cr, color);
  roundedRectPath(d_->cr, rect, radius);
  cairo_fill(d_->cr);
}

void PdfDocument::strokeRect(const QRectF& rect, const QColor& color, double lineWidth, double radius) {
  d_->checkOpen();
  setSource(d_->cr, color);
  cairo_set_line_width(d_->cr, lineWidth);
  roundedRectPath(d_->cr, rect, radius);
  cairo_stroke(d_->cr);
}

void PdfDocument::drawLine(const QPointF& from, const QPointF& to, const QColor& color, double lineWidth) {
  d_->checkOpen();
  setSource(d_->cr, color);
  cairo_set_line_width(d_->cr, lineWidth);
  cairo_move_to(d_->cr, from.x(), from.y());
  cairo_line_to(d_->cr, to.x(), to.y());
  cairo_stroke(d_->cr);
}

void PdfDocument::drawImage(const PdfImage& image, const QRectF& target) {
  d_->checkOpen();
  const QSize pixels = image.pixelSize();
  if (target.isEmpty() || pixels.isEmpty()) return;
  // The image goes in once at its own pixel size; the page scales it.
  cairo_save(d_->cr);
  cairo_translate(d_->cr, target.x(), target.y());
  cairo_scale(d_->cr, target.width() / pixels.width(), target.height() / pixels.height());
  cairo_set_source_surface(d_->cr, static_cast<cairo_surface_t*>(image.surface_), 0, 0);
  cairo_paint(d_->cr);
  cairo_restore(d_->cr);
  d_->checkStatus();
}

QRectF PdfDocument::drawPng(const QByteArray& png, const QRectF& box) {
  d_->checkOpen();
  const PdfImage image(png);
  const QRectF target = fitCentred(QSizeF(image.pixelSize()), box);
  drawImage(image, target);
  return target;
}

void PdfDocument::finish() {
  d_->checkOpen();
  if (d_->path.isEmpty()) throw PdfError(QStringLiteral("The document has no file; take its bytes"));
  try {
    d_->checkStatus();
    cairo_surface_finish(d_->surface);
    if (d_->writeErrno != 0)
      throw PdfError(QStringLiteral("Cannot write the PDF file: ") + qt_error_string(d_->writeErrno));
    const cairo_status_t status = cairo_surface_status(d_->surface);
    if (status != CAIRO_STATUS_SUCCESS)
      throw PdfError(QStringLiteral("The PDF could not be completed: ") + cairoText(status));
    d_->releaseDrawing();
    if (!syncFd(d_->fd.get())) throw PdfError(QStringLiteral("Cannot sync the PDF file: ") + qt_error_string(errno));
    if (!d_->fd.close()) throw PdfError(QStringLiteral("Cannot write the PDF file: ") + qt_error_string(errno));
    try {
      renameOver(d_->partPath, d_->path);
    } catch (const FileSystemError& e) {
      throw PdfError(e.message());
    }
  } catch (...) {
    d_->abandon();
    d_->finished = true;
    throw;
  }
  d_->finished = true;
}

QByteArray PdfDocument::finishToBytes() {
  d_->checkOpen();
  if (!d_->path.isEmpty()) throw PdfError(QStringLiteral("The document goes to a file; finish it there"));
  try {
    d_->checkStatus();
    cairo_surface_finish(d_->surface);
    const cairo_status_t status = cairo_surface_status(d_->surface);
    if (status != CAIRO_STATUS_SUCCESS)
      throw PdfError(QStringLiteral("The PDF could not be completed: ") + cairoText(status));
    d_->releaseDrawing();
  } catch (...) {
    d_->abandon();
    d_->finished = true;
    throw;
  }
  d_->finished = true;
  return std::exchange(d_->memory, QByteArray());
}

struct PdfTextBatch::Impl {
  struct Chunk {
    std::size_t begin = 0;
    std::size_t end = 0;
    PangoContext* context = nullptr;  // the batch's reference, until laid out
    bool done = false;
    std::exception_ptr failure;
  };

  // Set before the workers start and only read after.
  std::vector<Request> requests;
  std::vector<Chunk> chunks;
  cairo_t* cr = nullptr;
  EmojiImages* emoji = nullptr;
  QByteArray family;
  const FontSetup* face = nullptr;
  std::size_t window = 1;  // chunks a worker may run ahead of the reader

  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::optional<PdfText>> texts;
  std::vector<bool> taken;
  std::size_t nextChunk = 0;  // the next one to claim, in order
  std::size_t reading = 0;  // the chunk of the latest take()
  bool stopping = false;
  ThreadGroup workers;

  ~Impl() {
    {
      std::lock_guard lock(mutex);
      stopping = true;
    }
    changed.notify_all();
    workers.wait();
    // Only this thread is left: the texts (which hold their contexts) and
    // the contexts of chunks never laid out go here.
    texts.clear();
    for (Chunk& chunk : chunks)
      if (chunk.context) g_object_unref(chunk.context);
  }

  std::size_t chunkOf(std::size_t index) const {
    auto it = std::upper_bound(chunks.begin(), chunks.end(), index,
                               [](std::size_t i, const Chunk& c) { return i < c.end; });
    return static_cast<std::size_t>(it - chunks.begin());
  }

  // Lays chunk `c` out (claimed by the caller, under no lock) and hands its
  // texts over.
  void run(std::size_t c) {
    Chunk& chunk = chunks[c];
    std::vector<PdfText> out;
    std::exception_ptr failure;
    try {
      out.reserve(chunk.end - chunk.begin);
      for (std::size_t i = chunk.begin; i < chunk.end; ++i)
        out.push_back(PdfDocument::Impl::layoutIn(chunk.context, cr, emoji, family, face, requests[i].runs, requests[i].width,
                                                  requests[i].lineSpacing));
    } catch (...) {
      failure = std::current_exception();
      out.clear();
    }
    // The texts hold the context, and through it the font map: they go with
    // the last of the chunk's texts, not with the batch, or every chunk's
    // fonts would stay loaded to the end.
    g_object_unref(chunk.context);
    {
      std::lock_guard lock(mutex);
      chunk.context = nullptr;
      for (std::size_t i = 0; i < out.size(); ++i) texts[chunk.begin + i].emplace(std::move(out[i]));
      chunk.failure = failure;
      chunk.done = true;
    }
    changed.notify_all();
  }

  void work() {
    for (;;) {
      std::size_t c = 0;
      {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return stopping || nextChunk >= chunks.size() || nextChunk < reading + window; });
        if (stopping || nextChunk >= chunks.size()) return;
        c = nextChunk++;
      }
      run(c);
    }
  }
};

PdfTextBatch::PdfTextBatch(const PdfDocument& doc, std::vector<Request> requests) : d_(std::make_unique<Impl>()) {
  doc.d_->checkOpen();
  d_->cr = doc.d_->cr;
  d_->emoji = doc.d_->emoji.get();
  d_->family = doc.d_->family;
  d_->face = doc.d_->font.get();
  d_->requests = std::move(requests);
  const std::size_t count = d_->requests.size();
  d_->texts.resize(count);
  d_->taken.assign(count, false);
  if (count == 0) return;
  // Small chunks first, so that a reader wanting the first texts soon gets
  // them soon; then larger ones, each paying for a font map of its own.
  constexpr std::size_t kFirstChunk = 32;
  constexpr std::size_t kLargestChunk = 512;
  for (std::size_t begin = 0, size = kFirstChunk; begin < count; size = std::min(2 * size, kLargestChunk)) {
    Impl::Chunk chunk;
    chunk.begin = begin;
    chunk.end = std::min(count, begin + size);
    PangoFontMap* map = newFontMap(*doc.d_->font);
    chunk.context = doc.d_->contextFor(map);
    g_object_unref(map);  // the context holds it, as the texts will hold the context
    d_->chunks.push_back(chunk);
    begin = chunk.end;
  }
  // The document's own thread draws meanwhile and lays out a chunk itself
  // when it would otherwise wait. Drawing a line takes about a third of the
  // time of shaping it, so with three workers the drawing waits on the
  // shaping; up to six bring a long report near the drawing's own time
  // (a 790-page report: 1.3 s with three, 0.95 s with six on eight cores),
  // for about 25 MB more of texts and font maps held at once. Never fewer
  // than three: with one worker on two cores the drawing waited on a chunk
  // it had taken over itself (that report: 2.3-2.9 s, with three 1.4-1.8 s).
  const int cores = QThread::idealThreadCount();
  const std::size_t workers = static_cast<std::size_t>(std::clamp(cores - 1, 3, 6));
  d_->window = workers + 1;
  for (std::size_t i = 0; i < std::min(workers, d_->chunks.size()); ++i)
    d_->workers.start([d = d_.get()] { d->work(); });
}

PdfTextBatch::~PdfTextBatch() = default;

std::size_t PdfTextBatch::size() const { return d_->requests.size(); }

PdfText PdfTextBatch::take(std::size_t index) {
  if (index >= d_->requests.size()) throw PdfError(QStringLiteral("No such text in the batch"));
  const std::size_t c = d_->chunkOf(index);
  std::unique_lock lock(d_->mutex);
  if (d_->taken[index]) throw PdfError(QStringLiteral("The text was taken before"));
  if (c > d_->reading) {
    d_->reading = c;
    d_->changed.notify_all();
  }
  while (!d_->chunks[c].done) {
    if (d_->nextChunk <= c) {
      // Not begun by any worker: laid out here rather than waited for.
      const std::size_t mine = d_->nextChunk++;
      lock.unlock();
      d_->run(mine);
      lock.lock();
      continue;
    }
    d_->changed.wait(lock);
  }
  if (d_->chunks[c].failure) std::rethrow_exception(d_->chunks[c].failure);
  d_->taken[index] = true;
  PdfText text = std::move(*d_->texts[index]);
  d_->texts[index].reset();
  return text;
}

}  // namespace talvoren
