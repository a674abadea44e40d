/*
 * Splits a title into at most maxLines lines that each fit a pixel width, using QTextLayout word
 * wrapping, and puts the rest of the text, with its whitespace simplified and elided on the right,
 * into the last line.
 */
#include "screens/clients/tile_text.h"

#include <QFontMetrics>
#include <QTextLayout>

namespace talvoren {

QStringList wrappedLines(const QString& text, const QFont& font, int width, int maxLines) {
  QStringList lines;
  // Empty text or a line limit below one gives an empty list.
  if (text.isEmpty() || maxLines < 1) return lines;
  // A width of zero or less is raised to 1 so the layout still has a positive line width.
  width = std::max(1, width);
  QTextLayout layout(text, font);
  QTextOption option;
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  layout.setTextOption(option);
  layout.beginLayout();
  while (true) {
    QTextLine line = layout.createLine();
    if (!line.isValid()) break;
    line.setLineWidth(width);
    // With maxLines 3, the first two lines come from the layout and the third takes everything
    // from its own start onward.
    if (lines.size() + 1 == maxLines) {
      // The last line takes the rest of the text, cut to fit.
      lines << QFontMetrics(font).elidedText(text.mid(line.textStart()).simplified(), Qt::ElideRight, width);
      break;
    }
    lines << text.mid(line.textStart(), line.textLength()).trimmed();
  }
  layout.endLayout();
  return lines;
}

}  // namespace talvoren
