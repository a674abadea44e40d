#pragma once

// The faces bundled with the program (Qt resources of the core library): the
// theme's Pretendard faces for the window's text, and NanumGothic, the
// window's fallback face, the genogram's text and the PDF writers' only face.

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

// The theme's Pretendard faces (Regular, Medium, SemiBold and Bold)
// registered with Qt's font database (once per process), and their family,
// "Pretendard". The build does not go on without them.
QString themeFontFamily();

}  // namespace talvoren
