#pragma once

// A small PDF writer over cairo and pango, the base of every document the
// program exports (the genogram page today, the reports later).
//
// Text is set by pango in the bundled NanumGothic face only: the writer's
// fonts come from a private fontconfig configuration that knows that one file
// and nothing of the system's fonts, so a document looks the same on every
// machine and embeds exactly one face. The face has no bold cut; a bold style
// is set in the regular glyphs (no synthetic emboldening, which would smear
// the Hangul strokes and add a second embedded font).
//
// Images are PNG bytes, decoded by cairo and embedded losslessly (Flate),
// never re-encoded as JPEG.
//
// The document is streamed into a file beside the target (the target's name
// plus ".part") and renamed over the target only by finish(), after a sync:
// a failure at any step, or a document dropped unfinished, leaves no partial
// file and the old target untouched.
//
// Not thread-bound: a document may be made and written on any one thread at a
// time (the exports run on a worker); documents on different threads do not
// share state beyond the read-only font configuration.
//
// Units are PDF points (1/72 inch) with the origin at the top left of the
// page, y growing downwards.

#include <QByteArray>
#include <QColor>
#include <QRectF>
#include <QSizeF>
#include <QString>

#include <memory>
#include <stdexcept>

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
  // Set in the regular face; kept so that callers say what they mean and a
  // later bold face drops in without touching them.
  bool bold = false;
  QColor color = QColor(0, 0, 0);
  // Qt::AlignLeft, Qt::AlignHCenter or Qt::AlignRight, within the box width.
  Qt::Alignment alignment = Qt::AlignLeft;
};

// The family name the private configuration knows the bundled face by.
QString pdfFontFamily();

// The largest rectangle of `imageSize`'s proportions inside `box`, centred
// in it (scaled up or down). An empty image or box gives an empty rectangle
// at the box's centre.
QRectF fitCentred(const QSizeF& imageSize, const QRectF& box);

class PdfDocument {
 public:
  // Starts the document for `path` with its first page of `pageSize` points
  // and `margin` points on every side. Throws PdfError.
  PdfDocument(const QString& path, const QSizeF& pageSize, double margin);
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

 private:
  struct Impl;
  std::unique_ptr<Impl> d_;
};

}  // namespace talvoren
