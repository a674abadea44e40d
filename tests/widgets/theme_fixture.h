/*
 * Gives each widget test a clean, known look: SetUp records the S::ko flag and turns it off, then
 * saves the application's style sheet, palette and font, and TearDown puts all four back, so a
 * theme applied through applyTheme does not carry into the next test. The free helpers grab a
 * widget as an ARGB32 image, search a region of it for a colour, and send left-button press and
 * release events straight to a widget.
 */
#pragma once

// Puts the theme in force for a test and restores the application's look
// afterwards; small helpers for reading grabbed pixels and clicking.

#include "texts/app_strings.h"
#include "theme/theme.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QMouseEvent>
#include <QWidget>

namespace talvoren::test {

class ThemedTest : public ::testing::Test {
 protected:
  // The flag is saved before being forced off, so TearDown can restore whatever value the
  // application had.
  void SetUp() override {
    savedKo_ = S::ko();
    S::setKo(false);
    savedSheet_ = qApp->styleSheet();
    savedPalette_ = QApplication::palette();
    savedFont_ = QApplication::font();
  }
  void TearDown() override {
    qApp->setStyleSheet(savedSheet_);
    QApplication::setPalette(savedPalette_);
    QApplication::setFont(savedFont_);
    S::setKo(savedKo_);
  }
  // This changes the shared AppTheme singleton and the global qApp, and only the values saved in
  // SetUp are undone afterwards.
  static void applyTheme(Brightness brightness, double scale = 1.0) {
    AppTheme::instance().apply(*qApp, brightness, scale);
  }
  static const Theme& theme() { return AppTheme::instance().theme(); }

 private:
  bool savedKo_ = false;
  QString savedSheet_;
  QPalette savedPalette_;
  QFont savedFont_;
};

inline QImage grabImage(QWidget* widget) {
  // Converting to one fixed format keeps pixel() reads comparable, whatever format the grab
  // produced.
  return widget->grab().toImage().convertToFormat(QImage::Format_ARGB32);
}

inline QRgb pixelAt(const QImage& image, int x, int y) { return image.pixel(x, y); }

// True when some pixel in `area` has `colour` (within `tolerance` per channel).
inline bool hasColour(const QImage& image, const QRect& area, const QColor& colour, int tolerance = 0) {
  // Clipping to the image lets callers pass rectangles that run past its edges, such as a label
  // band as wide as the whole rail.
  const QRect box = area.intersected(image.rect());
  for (int y = box.top(); y <= box.bottom(); ++y)
    for (int x = box.left(); x <= box.right(); ++x) {
      // Only red, green and blue are compared, so alpha is ignored; with tolerance 8, a red of 106
      // still matches an expected red of 100.
      const QColor p = QColor::fromRgb(image.pixel(x, y));
      if (std::abs(p.red() - colour.red()) <= tolerance && std::abs(p.green() - colour.green()) <= tolerance &&
          std::abs(p.blue() - colour.blue()) <= tolerance)
        return true;
    }
  return false;
}

inline void sendMouse(QWidget* widget, QEvent::Type type, const QPoint& at) {
  // A release reports no buttons still held, while a press reports the left button as held.
  QMouseEvent event(type, QPointF(at), QPointF(widget->mapToGlobal(at)), Qt::LeftButton,
                    type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(widget, &event);
}

// Press and release land on the same point, which is what a widget needs to see a complete click.
inline void click(QWidget* widget, const QPoint& at) {
  sendMouse(widget, QEvent::MouseButtonPress, at);
  sendMouse(widget, QEvent::MouseButtonRelease, at);
}

}  // namespace talvoren::test
