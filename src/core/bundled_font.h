#pragma once

// The NanumGothic face bundled with the program (a Qt resource of the core
// library): the window's fallback face, the genogram's text and the PDF
// writers' only face.

#include <QByteArray>
#include <QString>

namespace talvoren {

// The face's resource path.
QString bundledFontResource();

// The face's bytes; empty when the resource is missing.
QByteArray bundledFontBytes();

// The face registered with Qt's font database (once per process), and its
// family name; "NanumGothic" when it could not be registered.
QString bundledFontFamily();

}  // namespace talvoren
