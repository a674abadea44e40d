#pragma once

// The printable one-page form on which a client consents to the recording of
// a counselling session and to the keeping of its records, in Korean, English
// or Spanish whatever the interface language.
//
// Every language is set in the bundled NanumGothic, which holds every
// character of the three texts: the PDF writer knows no other face, so a form
// looks the same on every machine. A face that does not load fails the form
// rather than giving a page of invisible text.
//
// The page is laid out by a pure function over the sizes of the texts as set
// (layout), so the geometry can be checked without reading it back out of a
// PDF; buildPdf measures, lays out and draws.

#include <QByteArray>
#include <QRectF>
#include <QSizeF>
#include <QString>

#include <array>

namespace talvoren {

// The texts of one language.
struct ConsentTexts {
  QString title;
  // The five numbered statements, in order; the first holds a blank of
  // fourteen underscores for the counselor's name, written in by hand.
  std::array<QString, 5> points;
  // The retention-period line's label, shown under statement 3 alone.
  QString retentionLabel;
  // The two check lines: recording and record-keeping, sensitive information.
  QString consentRecording;
  QString consentSensitive;
  QString nameLabel;
  QString signatureLabel;
  QString dateLabel;
  QString footer;
};

// The sizes of the form's texts as set: the title, the statements and the
// footer wrapped at the body's width, the check lines at
// ConsentTemplate::checkTextWidth, the labels (with their ": ") unwrapped.
struct ConsentMeasures {
  double titleHeight = 0;
  std::array<double, 5> pointHeights{};
  QSizeF retentionLabel;
  std::array<double, 2> checkHeights{};
  // Name, signature, date.
  std::array<QSizeF, 3> signatureLabels{};
  double footerHeight = 0;
};

// Where everything goes on the page, in points from its top left.
struct ConsentLayout {
  // The page inside the margins.
  QRectF content;
  // The form above the footer, centred vertically in the space left to it.
  QRectF body;
  QRectF title;
  std::array<QRectF, 5> points;
  QRectF retentionLabel;
  // The writing line's box: only its bottom edge is drawn.
  QRectF retentionLine;
  std::array<QRectF, 2> checkBoxes;
  std::array<QRectF, 2> checkTexts;
  // Name, signature, date.
  std::array<QRectF, 3> signatureLabels;
  std::array<QRectF, 3> signatureLines;
  QRectF footer;
};

class ConsentTemplate {
 public:
  ConsentTemplate() = delete;

  static constexpr double kMargin = 48;

  // The texts of "ko", "en" or "es"; any other code gives the English texts.
  // Made once, on first use, and only read afterwards (from any thread).
  static const ConsentTexts& texts(const QString& languageCode);

  // The one-page A4 form's PDF in the bundled face. Blocking: run it on a
  // worker. Throws PdfError, with a text for the user when the face does not
  // load.
  static QByteArray buildPdf(const QString& languageCode);
  // The same, set in the face made from `fontBytes`; `layoutOut`, when
  // given, receives the page's geometry as drawn.
  static QByteArray buildPdf(const QString& languageCode, const QByteArray& fontBytes,
                             ConsentLayout* layoutOut = nullptr);

  // The width at which a check line's text wraps, beside its box.
  static double checkTextWidth(const QRectF& content);
  // Places the form's parts inside `content` for texts of these sizes.
  static ConsentLayout layout(const ConsentMeasures& measures, const QRectF& content);
};

}  // namespace talvoren
