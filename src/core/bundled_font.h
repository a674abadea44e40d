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
// NanumGothic lacks: Arabic, Hebrew, the emoji (emojiTextTwinResource), the
// CJK ideographs with Extension A and the kana, the CJK Extension B
// ideographs of some Korean and Chinese names, Symbola's symbols and
// mathematical letters, then the living scripts of South and South-East
// Asia, Mongolian, Georgian, Armenian, Ethiopic and the others Noto draws.
// Taken from Debian's font packages at build time, each with its licence
// beside it in the assets; empty when the resources are missing.
QStringList fallbackFontResources();

// The colour emoji face's text twin, one of fallbackFontResources: the
// face's glyph order, character map, advances and ligatures, with a speck
// of one font unit for every glyph. Text is laid out and put in a PDF's
// text layer in it, and the colour glyphs of emojiColourResource (the same
// glyph numbers) are drawn at its glyphs.
QString emojiTextTwinResource();
QString emojiColourResource();

// The face registered with Qt's font database (once per process), and its
// family name; "NanumGothic" when it could not be registered.
QString bundledFontFamily();

// The theme's Pretendard faces (Regular, Medium, SemiBold and Bold)
// registered with Qt's font database (once per process), and their family,
// "Pretendard". The build does not go on without them.
QString themeFontFamily();

}  // namespace talvoren
