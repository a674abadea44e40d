#pragma once

// The faces bundled with the program (Qt resources of the core library): the
// theme's Pretendard faces for the window's text, and NanumGothic, the
// window's fallback face, the genogram's text and the PDF writers' face; and
// the faces the PDF writers fall back on for what NanumGothic cannot draw.

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace talvoren {

// The face's resource path.
QString bundledFontResource();

// The face's bytes; empty when the resource is missing.
QByteArray bundledFontBytes();

// The faces the PDF writers take, in this order, for the characters
// NanumGothic lacks: Arabic, Hebrew, emoji with other symbols and the
// mathematical letters, and the CJK Extension B ideographs of some Korean and
// Chinese names. Taken from Debian's font packages at build time, each with
// its licence beside it in the assets.
QStringList fallbackFontResources();

// The face registered with Qt's font database (once per process), and its
// family name; "NanumGothic" when it could not be registered.
QString bundledFontFamily();

// The theme's Pretendard faces (Regular, Medium, SemiBold and Bold)
// registered with Qt's font database (once per process), and their family,
// "Pretendard". The build does not go on without them.
QString themeFontFamily();

}  // namespace talvoren
