#pragma once

// A QR code for a short text (the pairing link): error-correction level M,
// a quiet zone of 4 modules, dark modules on white, every module a whole
// number of pixels, the symbol centred in the space given.

#include <QImage>
#include <QString>
#include <QWidget>

#include <optional>
#include <vector>

namespace talvoren {

// The modules of a QR code, row by row, true for dark; no quiet zone.
struct QrMatrix {
  int size = 0;  // modules per side
  std::vector<bool> dark;
  bool at(int x, int y) const { return dark[static_cast<size_t>(y) * size + x]; }
};

// The symbol for `text` (UTF-8, 8-bit mode, level M); none when the text
// does not fit in a QR code.
std::optional<QrMatrix> encodeQr(const QString& text);

// Modules per side including the quiet zone.
inline constexpr int kQrQuietZone = 4;

// `text` painted into a `side` x `side` white image: the largest whole
// number of pixels per module that fits (at least 1), centred. A null image
// when the text cannot be encoded or the symbol does not fit at 1 pixel per
// module.
QImage renderQrImage(const QString& text, int side);

// Shows one QR code; an empty or unencodable text leaves the widget white.
class QrCodeView : public QWidget {
  Q_OBJECT

 public:
  explicit QrCodeView(QWidget* parent = nullptr);

  void setText(const QString& text);
  const QString& text() const { return text_; }
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString text_;
  std::optional<QrMatrix> matrix_;
};

}  // namespace talvoren
