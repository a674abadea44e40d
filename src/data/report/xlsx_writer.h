#pragma once

// A minimal one-sheet SpreadsheetML workbook: column widths, rows of texts
// and a sheet name in, the bytes of an XLSX package out. Every cell is an
// inline string; the first row is styled bold as the header, every other cell
// top-aligned and wrapped. Used by the client report's sheet and by the
// transcript export of the session on screen.
//
// A spreadsheet cell holds at most 32,767 UTF-16 units. A longer text is not
// clipped: it goes on over the following rows, one piece per row, with the
// row's shorter cells repeated beside each piece, so that the pieces read in
// row order give the whole text back.
//
// Pure; safe on any thread.

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <vector>

namespace talvoren {

class XlsxWriter {
 public:
  // The most UTF-16 units one cell takes.
  static constexpr qsizetype kMaxCellUnits = 32767;

  // `rows[0]` is the header row. No `cols` element when `widths` is empty.
  // Throws ZipError when the package cannot be made.
  static QByteArray build(const std::vector<double>& widths, const std::vector<QStringList>& rows,
                          const QString& sheetName);

  // A zero-based column index as letters in bijective base 26: 0 "A",
  // 25 "Z", 26 "AA", 701 "ZZ", 702 "AAA".
  static QString columnLetters(int index);

  // `text` cut into pieces of at most `maxUnits` UTF-16 units, never between
  // the two halves of a surrogate pair; one piece (possibly empty) for a text
  // that fits.
  static QStringList cellPieces(const QString& text, qsizetype maxUnits = kMaxCellUnits);
};

}  // namespace talvoren
