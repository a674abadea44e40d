#include "data/report/pdf_document.h"

#include "core/bundled_font.h"

#include <QFile>
#include <QTemporaryDir>

#include <cairo-pdf.h>
#include <cairo.h>
#include <fontconfig/fontconfig.h>
#include <pango/pangocairo.h>
#include <pango/pangofc-fontmap.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/file_io.h"

// The asset bundle lives in the core library, a static one: its resources
// are registered only when asked for, and the macro must stand outside any
// namespace.
namespace talvoren {

namespace {


// The private font configuration: the bundled face, copied once per process
// into an owner-only temporary folder (fontconfig and FreeType read fonts
// from files, and read them again whenever a new font map opens the face),
// and nothing else. Made on first use, then shared read-only by every
// document; the folder goes when the process ends.
struct FontSetup {
  FcConfig* config = nullptr;
  QString family;
  QString error;  // why there is no configuration
  std::unique_ptr<QTemporaryDir> folder;
};

FontSetup makeFontSetup() {
  FontSetup setup;
  const QByteArray bytes = bundledFontBytes();
  if (bytes.isEmpty()) {
    setup.error = QStringLiteral("The bundled font is missing");
    return setup;
  }
  setup.folder = std::make_unique<QTemporaryDir>();
  if (!setup.folder->isValid()) {
    setup.error = QStringLiteral("Cannot make a folder for the bundled font: ") + setup.folder->errorString();
    return setup;
  }
  const QString path = setup.folder->filePath(QStringLiteral("NanumGothic-Regular.ttf"));
  {
    UniqueFd fd(createFresh(path));
    if (!fd.valid() || !writeAll(fd.get(), bytes) || !fd.close()) {
      setup.error = QStringLiteral("Cannot write the bundled font: ") + qt_error_string(errno);
      return setup;
    }
  }
  // An empty configuration: no system folders, no rules (so no synthetic
  // emboldening or slanting rule can apply), one application font.
  FcConfig* config = FcConfigCreate();
#ifdef Q_OS_WIN
  const QByteArray fsPath = path.toUtf8();  // fontconfig takes UTF-8 there
#else
  const QByteArray fsPath = nativePath(path);
#endif
  if (!config || !FcConfigAppFontAddFile(config, reinterpret_cast<const FcChar8*>(fsPath.constData()))) {
    if (config) FcConfigDestroy(config);
    setup.error = QStringLiteral("The bundled font does not load");
    return setup;
  }
  FcFontSet* fonts = FcConfigGetFonts(config, FcSetApplication);
  FcChar8* family = nullptr;
  if (fonts && fonts->nfont > 0 && FcPatternGetString(fonts->fonts[0], FC_FAMILY, 0, &family) == FcResultMatch)
    setup.family = QString::fromUtf8(reinterpret_cast<const char*>(family));
  if (setup.family.isEmpty()) {
    FcConfigDestroy(config);
    setup.error = QStringLiteral("The bundled font has no family name");
    return setup;
  }
  setup.config = config;
  return setup;
}

const FontSetup& fontSetup() {
  static const FontSetup setup = makeFontSetup();
  return setup;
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

QString pdfFontFamily() {
  const FontSetup& setup = fontSetup();
  if (!setup.config) throw PdfError(setup.error);
  return setup.family;
}

QRectF fitCentred(const QSizeF& imageSize, const QRectF& box) {
  const QPointF centre = box.center();
  if (!(imageSize.width() > 0) || !(imageSize.height() > 0) || !(box.width() > 0) || !(box.height() > 0))
    return QRectF(centre, QSizeF(0, 0));
  const double scale = std::min(box.width() / imageSize.width(), box.height() / imageSize.height());
  const QSizeF size(imageSize.width() * scale, imageSize.height() * scale);
  return QRectF(centre.x() - size.width() / 2, centre.y() - size.height() / 2, size.width(), size.height());
}

struct PdfDocument::Impl {
  QString path;
  QString partPath;
  UniqueFd fd;
  int writeErrno = 0;
  bool abandoned = false;  // the destructor's teardown must not write
  bool finished = false;
  QSizeF pageSize;
  double margin = 0;
  cairo_surface_t* surface = nullptr;
  cairo_t* cr = nullptr;
  PangoFontMap* fontMap = nullptr;
  PangoContext* context = nullptr;

  static cairo_status_t write(void* closure, const unsigned char* data, unsigned int length) {
    auto* self = static_cast<Impl*>(closure);
    if (self->abandoned) return CAIRO_STATUS_SUCCESS;
    if (self->writeErrno != 0) return CAIRO_STATUS_WRITE_ERROR;
    if (!writeAll(self->fd.get(), reinterpret_cast<const char*>(data), length)) {
      self->writeErrno = errno ? errno : EIO;
      return CAIRO_STATUS_WRITE_ERROR;
    }
    return CAIRO_STATUS_SUCCESS;
  }

  void releaseDrawing() {
    if (context) g_object_unref(context);
    if (fontMap) g_object_unref(fontMap);
    if (cr) cairo_destroy(cr);
    if (surface) cairo_surface_destroy(surface);
    context = nullptr;
    fontMap = nullptr;
    cr = nullptr;
    surface = nullptr;
  }

  // Drops everything written so far.
  void abandon() {
    abandoned = true;
    releaseDrawing();
    fd.close();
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

  PangoLayout* layout(const QString& text, const PdfTextStyle& style, double width) const {
    PangoLayout* layout = pango_layout_new(context);
    PangoFontDescription* font = pango_font_description_new();
    pango_font_description_set_family(font, fontSetup().family.toUtf8().constData());
    // Bold is asked of the regular face: it has no other cut.
    pango_font_description_set_weight(font, PANGO_WEIGHT_NORMAL);
    pango_font_description_set_absolute_size(font, style.pointSize * PANGO_SCALE);
    pango_layout_set_font_description(layout, font);
    pango_font_description_free(font);
    const QByteArray utf8 = text.toUtf8();
    pango_layout_set_text(layout, utf8.constData(), static_cast<int>(utf8.size()));
    if (width > 0) {
      pango_layout_set_width(layout, static_cast<int>(width * PANGO_SCALE));
      pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
      PangoAlignment alignment = PANGO_ALIGN_LEFT;
      if (style.alignment & Qt::AlignHCenter) alignment = PANGO_ALIGN_CENTER;
      else if (style.alignment & Qt::AlignRight) alignment = PANGO_ALIGN_RIGHT;
      pango_layout_set_alignment(layout, alignment);
    }
    return layout;
  }
};

PdfDocument::PdfDocument(const QString& path, const QSizeF& pageSize, double margin) : d_(std::make_unique<Impl>()) {
  if (!(pageSize.width() > 0) || !(pageSize.height() > 0))
    throw PdfError(QStringLiteral("A page needs a width and a height"));
  const FontSetup& fonts = fontSetup();
  if (!fonts.config) throw PdfError(fonts.error);
  d_->path = path;
  d_->pageSize = pageSize;
  d_->margin = margin;
  const QString part = path + QStringLiteral(".part");
  d_->fd = UniqueFd(createFresh(part));
  if (!d_->fd.valid()) throw PdfError(QStringLiteral("Cannot create the PDF file: ") + qt_error_string(errno));
  d_->partPath = part;
  try {
    d_->surface = cairo_pdf_surface_create_for_stream(&Impl::write, d_.get(), pageSize.width(), pageSize.height());
    const cairo_status_t status = cairo_surface_status(d_->surface);
    if (status != CAIRO_STATUS_SUCCESS) throw PdfError(QStringLiteral("Cannot start the PDF: ") + cairoText(status));
    d_->cr = cairo_create(d_->surface);

    // A font map of the document's own over the shared configuration: pango's
    // font maps are not to be shared between threads.
    d_->fontMap = pango_cairo_font_map_new_for_font_type(CAIRO_FONT_TYPE_FT);
    if (!d_->fontMap) throw PdfError(QStringLiteral("No FreeType font map for the PDF"));
    pango_fc_font_map_set_config(PANGO_FC_FONT_MAP(d_->fontMap), fonts.config);
    d_->context = pango_font_map_create_context(d_->fontMap);
    // Outlines as designed: no hinting, and glyph positions not rounded to
    // whole units, which on a page of points would show as uneven spacing.
    cairo_font_options_t* options = cairo_font_options_create();
    cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
    cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
    pango_cairo_context_set_font_options(d_->context, options);
    cairo_font_options_destroy(options);
    pango_context_set_round_glyph_positions(d_->context, FALSE);
    pango_cairo_update_context(d_->cr, d_->context);
    d_->checkStatus();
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
  d_->checkStatus();
}

QSizeF PdfDocument::measureText(const QString& text, const PdfTextStyle& style, double width) const {
  d_->checkOpen();
  PangoLayout* layout = d_->layout(text, style, width);
  PangoRectangle logical;
  pango_layout_get_extents(layout, nullptr, &logical);
  g_object_unref(layout);
  return QSizeF(static_cast<double>(logical.width) / PANGO_SCALE, static_cast<double>(logical.height) / PANGO_SCALE);
}

double PdfDocument::drawText(const QString& text, const PdfTextStyle& style, const QRectF& box) {
  d_->checkOpen();
  PangoLayout* layout = d_->layout(text, style, box.width());
  PangoRectangle logical;
  pango_layout_get_extents(layout, nullptr, &logical);
  cairo_save(d_->cr);
  const QColor c = style.color.toRgb();
  cairo_set_source_rgba(d_->cr, c.redF(), c.greenF(), c.blueF(), c.alphaF());
  cairo_move_to(d_->cr, box.x(), box.y());
  pango_cairo_show_layout(d_->cr, layout);
  cairo_restore(d_->cr);
  g_object_unref(layout);
  d_->checkStatus();
  return static_cast<double>(logical.height) / PANGO_SCALE;
}

QRectF PdfDocument::drawPng(const QByteArray& png, const QRectF& box) {
  d_->checkOpen();
  PngSource source{&png};
  cairo_surface_t* image = cairo_image_surface_create_from_png_stream(&readPng, &source);
  const cairo_status_t status = cairo_surface_status(image);
  if (status != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(image);
    throw PdfError(QStringLiteral("The image does not decode: ") + cairoText(status));
  }
  const int width = cairo_image_surface_get_width(image);
  const int height = cairo_image_surface_get_height(image);
  const QRectF target = fitCentred(QSizeF(width, height), box);
  if (!target.isEmpty()) {
    // The image goes in once at its own pixel size; the page scales it.
    cairo_save(d_->cr);
    cairo_translate(d_->cr, target.x(), target.y());
    cairo_scale(d_->cr, target.width() / width, target.height() / height);
    cairo_set_source_surface(d_->cr, image, 0, 0);
    cairo_paint(d_->cr);
    cairo_restore(d_->cr);
  }
  cairo_surface_destroy(image);
  d_->checkStatus();
  return target;
}

void PdfDocument::finish() {
  d_->checkOpen();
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

}  // namespace talvoren
