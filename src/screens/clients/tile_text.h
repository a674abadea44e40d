#pragma once

// Text of the list tiles of the clients view: a title wrapped into at most a
// few lines, the last one cut with an ellipsis when it does not fit.

#include <QFont>
#include <QString>
#include <QStringList>

namespace talvoren {

QStringList wrappedLines(const QString& text, const QFont& font, int width, int maxLines);

}  // namespace talvoren
