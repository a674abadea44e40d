#!/usr/bin/python3
"""Makes the text twin of a colour bitmap emoji face, for the PDF writer.

The twin has the colour face's glyph order, character map, advances and
ligatures, and no bitmaps: every glyph is a speck of one font unit (too
small to see at any size a page is printed at; a glyph with no outline at
all would be left out of the page by cairo). Pango lays the emoji out in
it as in any outline face, and cairo puts them in the PDF's text layer with
a Unicode map; the PDF writer draws the colour face's bitmap of the same
glyph number at each glyph.

    emoji_text_face.py COLOUR_FACE OUTPUT
"""

import sys

from fontTools.pens.ttGlyphPen import TTGlyphPen
from fontTools.ttLib import TTFont, newTable


def speck():
    pen = TTGlyphPen(None)
    pen.moveTo((0, 0))
    pen.lineTo((1, 0))
    pen.lineTo((0, 1))
    pen.closePath()
    glyph = pen.glyph()
    glyph.xMin, glyph.yMin, glyph.xMax, glyph.yMax = 0, 0, 1, 1
    return glyph


def main(source, output):
    # The colour face's bounding box stays: the specks would make it a point,
    # and a reader of the page sizes its characters by it.
    face = TTFont(source, recalcBBoxes=False)
    for table in ("CBDT", "CBLC", "sbix", "COLR", "CPAL", "SVG ", "EBDT", "EBLC"):
        if table in face:
            del face[table]
    order = face.getGlyphOrder()
    glyf = newTable("glyf")
    glyf.glyphOrder = order
    glyf.glyphs = {name: speck() for name in order}
    face["glyf"] = glyf
    face["loca"] = newTable("loca")
    maxp = face["maxp"]
    maxp.tableVersion = 0x00010000
    for field in ("maxPoints", "maxContours", "maxCompositePoints", "maxCompositeContours", "maxTwilightPoints",
                  "maxStorage", "maxFunctionDefs", "maxInstructionDefs", "maxStackElements",
                  "maxSizeOfInstructions", "maxComponentElements", "maxComponentDepth"):
        setattr(maxp, field, 0)
    maxp.maxZones = 1
    face["head"].glyphDataFormat = 0
    face.save(output)


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    main(sys.argv[1], sys.argv[2])
