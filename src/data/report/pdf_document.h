#pragma once

// A small PDF writer over cairo and pango, the base of every document the
// program exports (the genogram page, the client report).
//
// Text is set by pango in the document's face: the writer's fonts come from
// a private fontconfig configuration that knows that file and the bundled
// fallback faces (fallbackFontResources) and nothing of the system's fonts
// or rules, so a document looks the same on every machine. The face is the
// bundled NanumGothic unless the document is given other font bytes; a
// character it lacks (Arabic, Hebrew, an emoji, a CJK ideograph or kana, a
// mathematical letter, Thai, Khmer, Devanagari, Mongolian, Georgian,
// Ethiopic, ...) is set in the first fallback face that has it, and only a
// character none of them has gets pango's missing-glyph box. Every face is
// embedded as a subset with its Unicode map. Emoji are drawn in colour:
// cairo puts a colour glyph in as an image and keeps no text for it, so
// the emoji's text goes in beside it, set in the colour face's twin whose
// glyphs are specks too small to see (emojiTextTwinResource). Bold and
// italic are asked for but set in the regular glyphs (no synthetic
// emboldening or slant, which would smear the Hangul strokes and add a
// second embedded font).
//
// Text is first made what every document writer sets (documentText): line
// ends become one line feed, control characters and noncharacters go.
//
// Images are PNG bytes, decoded by cairo and embedded losslessly (Flate) at
// their own pixels, never re-encoded as JPEG.
//
// A document goes either to memory (finishToBytes) or to a file: then it is
// streamed into a file beside the target (the target's name plus ".part")
// and renamed over the target only by finish(), after a sync: a failure at
// any step, or a document dropped unfinished, leaves no partial file and the
// old target untouched.
//
// Not thread-bound: a document may be made and written on any one thread at a
// time (the exports run on a worker). Pango's font maps are not thread-safe,
// so each thread keeps its own; documents on different threads share only
// the read-only font configurations.
//
// Units are PDF points (1/72 inch) with the origin at the top left of the
// page, y growing downwards.

#include <QByteArray>
#include <QColor>
#include <QPointF>
#include <QRectF>
#include <QSize>
#include <QSizeF>
#include <QString>

#include <memory>
#include <stdexcept>
#include <vector>

namespace talvoren {

// A document that could not be made or written: a font that would not load,
// PNG bytes that do not decode, cairo's error, or a file that could not be
// written or renamed. what() is UTF-8.
class PdfError : public std::runtime_error {
 public:
  explicit PdfError(const QString& text) : std::runtime_error(text.toStdString()), text_(text) {}
  const QString& text() const { return text_; }

 private:
  QString text_;
};

// Page sizes in points.
inline constexpr QSizeF kA4Portrait{595.28, 841.89};
inline constexpr QSizeF kA4Landscape{841.89, 595.28};

struct PdfTextStyle {
  double pointSize = 11;
  // Both set in the regular face; kept so that callers say what they mean
  // and a later bold or italic face drops in without touching them.
  bool bold = false;
  bool italic = false;
  QColor color = QColor(0, 0, 0);
  // Qt::AlignLeft, Qt::AlignHCenter or Qt::AlignRight, within the box width.
  // Taken from the first run of a text of several runs.
  Qt::Alignment alignment = Qt::AlignLeft;
  // Extra space after every character, in points.
  double letterSpacing = 0;
};

// One stretch of a text in one style.
struct PdfRun {
  QString text;
  PdfTextStyle style;
};

class PdfDocument;

// A text laid out once, at a fixed width, ready to be drawn whole or a range
// of its lines at a time (a paginator splitting it across pages). Belongs to
// the document that laid it out and must not outlive it.
class PdfText {
 public:
  PdfText(PdfText&& other) noexcept;
  PdfText& operator=(PdfText&& other) noexcept;
  ~PdfText();

  // At least one: an empty text has one empty line.
  int lineCount() const;
  // The logical width of the widest line.
  double width() const;
  // The height of every line, with the line spacing between them.
  double height() const { return rangeHeight(0, lineCount()); }
  // The height of lines [from, to), from the top of `from` to the bottom of
  // to - 1; 0 for an empty range.
  double rangeHeight(int from, int to) const;
  // The largest `to` for which lines [from, to) fit in `height`; `from` when
  // not even line `from` fits.
  int linesFitting(int from, double height) const;

  // Draws every line with the text's top left at (x, y).
  void draw(double x, double y) const { drawLines(0, lineCount(), x, y); }
  // Draws lines [from, to) with the top of line `from` at y.
  void drawLines(int from, int to, double x, double y) const;

 private:
  friend class PdfDocument;
  friend class PdfTextBatch;
  struct Impl;
  explicit PdfText(std::unique_ptr<Impl> d);
  std::unique_ptr<Impl> d_;
};

// Texts laid out ahead of use on worker threads while the document's own
// thread goes on drawing pages: a long report's thousands of transcript
// lines would otherwise be shaped one after the other between the pages.
//
// Pango's objects are not to be used from two threads at once, so the texts
// are shaped in chunks, each chunk with a font map and context of its own,
// and a chunk's texts are handed over only once the whole chunk is done: no
// two threads ever touch the same pango object. Every font map comes from
// the document's one configuration with the document's font options, so a
// text laid out here is the text layoutRuns would give, drawn in the same
// embedded face. The workers run only a few chunks ahead of take(), which
// keeps the memory of a long report near that of laying out as it goes.
//
// Belongs to the document's thread; must not outlive the document. The
// destructor stops and joins the workers.
class PdfTextBatch {
 public:
  struct Request {
    std::vector<PdfRun> runs;
    double width = 0;
    double lineSpacing = 0;
  };

  PdfTextBatch(const PdfDocument& doc, std::vector<Request> requests);
  ~PdfTextBatch();
  PdfTextBatch(const PdfTextBatch&) = delete;
  PdfTextBatch& operator=(const PdfTextBatch&) = delete;

  std::size_t size() const;
  // Request `index`'s text, waiting for its chunk; each index once. Throws
  // PdfError for an index out of range or taken before, and what laying
  // the chunk out threw.
  PdfText take(std::size_t index);

 private:
  struct Impl;
  std::unique_ptr<Impl> d_;
};

// A decoded PNG, kept so that the same pixels can be measured and then
// drawn. Belongs to no document: it may be drawn into any.
class PdfImage {
 public:
  // Throws PdfError when the bytes are not a PNG cairo can read.
  explicit PdfImage(const QByteArray& png);
  PdfImage(const PdfImage&) = delete;
  PdfImage& operator=(const PdfImage&) = delete;
  ~PdfImage();
  QSize pixelSize() const;

 private:
  friend class PdfDocument;
  void* surface_ = nullptr;  // cairo_surface_t
};

// The family name the private configuration knows the bundled face by (the
// fallback faces aside).
QString pdfFontFamily();

// The largest rectangle of `imageSize`'s proportions inside `box`, centred
// in it (scaled up or down). An empty image or box gives an empty rectangle
// at the box's centre.
QRectF fitCentred(const QSizeF& imageSize, const QRectF& box);

class PdfDocument {
 public:
  // Starts the document for `path` with its first page of `pageSize` points
  // and `margin` points on every side, set in the bundled face. Throws
  // PdfError.
  PdfDocument(const QString& path, const QSizeF& pageSize, double margin);
  // Starts a document kept in memory (finishToBytes), set in the face made
  // from `fontBytes` (TrueType or OpenType). Throws PdfError, also when the
  // bytes are not a font.
  PdfDocument(const QSizeF& pageSize, double margin, const QByteArray& fontBytes);
  // Without finish(), removes the partial file.
  ~PdfDocument();
  PdfDocument(const PdfDocument&) = delete;
  PdfDocument& operator=(const PdfDocument&) = delete;

  QSizeF pageSize() const;
  double margin() const;
  // The page inside the margins.
  QRectF contentRect() const;

  // Ends the current page and starts the next, of `pageSize` or, when empty,
  // of the current size.
  void newPage(const QSizeF& pageSize = QSizeF());
  // Pages begun so far, the current one included.
  int pageCount() const;

  // The family name of the document's face.
  QString fontFamily() const;

  // Lays out `text` (or the runs, one after the other in one paragraph)
  // wrapped at `width` points at words, and anywhere inside a run that has
  // no break opportunity; a width of 0 or less does not wrap. Line breaks in
  // the text are kept; `lineSpacing` is extra space between lines.
  PdfText layoutText(const QString& text, const PdfTextStyle& style, double width, double lineSpacing = 0) const;
  PdfText layoutRuns(const std::vector<PdfRun>& runs, double width, double lineSpacing = 0) const;

  // Plain shapes; a radius above 0 rounds the corners. A stroke is centred
  // on the rectangle's edge.
  void fillRect(const QRectF& rect, const QColor& color, double radius = 0);
  void strokeRect(const QRectF& rect, const QColor& color, double lineWidth, double radius = 0);
  void drawLine(const QPointF& from, const QPointF& to, const QColor& color, double lineWidth);

  // Draws the image scaled into `target` (its proportions are the caller's
  // affair); the pixels go in once at their own size.
  void drawImage(const PdfImage& image, const QRectF& target);

  // The size of `text` wrapped at `width` points (at words, else anywhere);
  // a width of 0 or less does not wrap. Line breaks in the text are kept.
  QSizeF measureText(const QString& text, const PdfTextStyle& style, double width) const;
  // Sets `text` wrapped at the box's width with its top left at the box's
  // top left (not clipped to the box's height); returns the height it took.
  double drawText(const QString& text, const PdfTextStyle& style, const QRectF& box);

  // Decodes `png` and draws it fitted inside `box` without distortion,
  // centred (fitCentred); returns where it was drawn. Throws PdfError when
  // the bytes are not a PNG cairo can read.
  QRectF drawPng(const QByteArray& png, const QRectF& box);

  // Completes the document, syncs it and renames it over the path. Throws
  // PdfError; after a failure nothing is left at the path that was not there
  // before. Drawing after finish() is an error.
  void finish();
  // Completes a document kept in memory and gives its bytes. Throws
  // PdfError. Drawing afterwards is an error.
  QByteArray finishToBytes();

 private:
  friend class PdfTextBatch;
  struct Impl;
  std::unique_ptr<Impl> d_;
};

}  // namespace talvoren
