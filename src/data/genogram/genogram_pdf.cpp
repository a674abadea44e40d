/*
 * Builds the genogram's one-page PDF: the bold title is laid out at the top of the content area,
 * and the PNG is placed in the space left below it after the title gap.
 */
#include "data/genogram/genogram_pdf.h"

#include <algorithm>

#include "data/report/pdf_document.h"

namespace talvoren {

QString genogramPdfTitle(const QString& clientName, bool korean) {
  return (korean ? QStringLiteral("가계도") : QStringLiteral("Genogram")) + QStringLiteral(" · ") + clientName;
}

void writeGenogramPdf(const QByteArray& png, const QString& title, const QString& path) {
  PdfDocument document(path, kA4Landscape, kGenogramPdfMargin);
  const QRectF content = document.contentRect();
  PdfTextStyle titleStyle;
  titleStyle.pointSize = kGenogramPdfTitleSize;
  titleStyle.bold = true;
  const double titleHeight = document.drawText(title, titleStyle, content);
  const double top = content.top() + titleHeight + kGenogramPdfTitleGap;
  // The height is clamped to zero when the title fills the whole content area.
  document.drawPng(png, QRectF(content.left(), top, content.width(), std::max(0.0, content.bottom() - top)));
  document.finish();
}

}  // namespace talvoren
