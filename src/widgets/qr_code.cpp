/*
 * Turns a text into a grid of modules with libqrencode, then paints the dark modules as squares of
 * whole pixels, into a white image or into the widget. encodeQr copies the library's bytes into a
 * QrMatrix, place() chooses the pixels per module and the offset for a square, and paintModules
 * draws from both. The widget encodes only when its text changes and places the symbol again on
 * every paint.
 */
#include "widgets/qr_code.h"

#include <QPainter>

#include "texts/app_strings.h"
#include "widgets/accessible.h"

#include <qrencode.h>

#include <memory>

namespace talvoren {
namespace {

// Deleter for unique_ptr, so the library's result is freed on every return path.
struct QrFree {
  void operator()(QRcode* code) const { QRcode_free(code); }
};

// Pixels per module and the symbol's top-left corner in a `side` square;
// none when even one pixel per module does not fit.
struct Placement {
  int scale = 0;
  int offset = 0;
};

std::optional<Placement> place(int modules, int side) {
  const int withQuietZone = modules + 2 * kQrQuietZone;
  // The scale leaves room for the quiet zone on both sides: 25 modules give 33, and a side of 240
  // gives 7 pixels per module with offset (240 − 175) / 2 = 32. That leaves at least the 28 pixels
  // of quiet zone on each side.
  const int scale = side / withQuietZone;
  if (scale < 1) return std::nullopt;
  return Placement{scale, (side - modules * scale) / 2};
}

void paintModules(QPainter& painter, const QrMatrix& m, const Placement& p) {
  painter.setPen(Qt::NoPen);
  painter.setBrush(Qt::black);
  for (int y = 0; y < m.size; ++y)
    for (int x = 0; x < m.size; ++x)
      if (m.at(x, y)) painter.drawRect(p.offset + x * p.scale, p.offset + y * p.scale, p.scale, p.scale);
}

}  // namespace

std::optional<QrMatrix> encodeQr(const QString& text) {
  const QByteArray utf8 = text.toUtf8();
  // Empty text gives no code at all.
  if (utf8.isEmpty()) return std::nullopt;
  const std::unique_ptr<QRcode, QrFree> code(
      QRcode_encodeData(static_cast<int>(utf8.size()), reinterpret_cast<const unsigned char*>(utf8.constData()), 0,
                        QR_ECLEVEL_M));
  if (!code) return std::nullopt;
  QrMatrix m;
  m.size = code->width;
  m.dark.resize(static_cast<size_t>(m.size) * m.size);
  // Only the lowest bit of each library byte marks a dark module; the other bits are ignored.
  for (int i = 0; i < m.size * m.size; ++i) m.dark[static_cast<size_t>(i)] = (code->data[i] & 1) != 0;
  return m;
}

QImage renderQrImage(const QString& text, int side) {
  const auto m = encodeQr(text);
  // A side of zero or less also yields a null image.
  if (!m || side <= 0) return {};
  const auto p = place(m->size, side);
  if (!p) return {};
  QImage image(side, side, QImage::Format_RGB32);
  image.fill(Qt::white);
  QPainter painter(&image);
  paintModules(painter, *m, *p);
  return image;
}

QrCodeView::QrCodeView(QWidget* parent) : QWidget(parent) {
  setAttribute(Qt::WA_OpaquePaintEvent);
  setAccessibleTraits(this, {QAccessible::Graphic, [] { return S::a11yPairingQr(); }});
}

void QrCodeView::setText(const QString& text) {
  // Same text: neither encoded again nor repainted.
  if (text == text_) return;
  text_ = text;
  matrix_ = encodeQr(text_);
  update();
}

QSize QrCodeView::sizeHint() const { return {240, 240}; }

void QrCodeView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), Qt::white);
  if (!matrix_) return;
  // The largest square that fits; the symbol is centred in the widget.
  const int side = std::min(width(), height());
  const auto p = place(matrix_->size, side);
  if (!p) return;
  // Shifts the placed square to the middle of a non-square widget.
  painter.translate((width() - side) / 2, (height() - side) / 2);
  paintModules(painter, *matrix_, *p);
}

}  // namespace talvoren
