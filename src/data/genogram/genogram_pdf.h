#pragma once

// The genogram's one-page PDF: an A4 landscape page with the title at the top
// left and the rendered genogram image below it, scaled to fit the rest of
// the page and centred there. Synchronous and file-bound: run it on a worker.

#include <QByteArray>
#include <QString>

namespace talvoren {

// Page geometry in points.
inline constexpr double kGenogramPdfMargin = 28;
inline constexpr double kGenogramPdfTitleSize = 16;
inline constexpr double kGenogramPdfTitleGap = 12;

// "가계도 · name" or "Genogram · name".
QString genogramPdfTitle(const QString& clientName, bool korean);

// Writes the page for `png` (the bytes of renderGenogramImage) titled `title`
// to `path`, replacing an existing file only once the whole document is
// written. Throws PdfError (pdf_document.h) on any failure, leaving no
// partial file.
void writeGenogramPdf(const QByteArray& png, const QString& title, const QString& path);

}  // namespace talvoren
