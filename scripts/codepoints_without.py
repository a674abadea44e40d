#!/usr/bin/python3
"""Writes the code points FACE maps that OTHER does not, one U+XXXX a line,
as pyftsubset's --unicodes-file takes them.

    codepoints_without.py FACE OTHER OUTPUT
"""

import sys

from fontTools.ttLib import TTFont


def main(face, other, output):
    taken = set(TTFont(other).getBestCmap())
    kept = sorted(set(TTFont(face).getBestCmap()) - taken)
    with open(output, "w") as out:
        out.writelines("U+%04X\n" % c for c in kept)


if __name__ == "__main__":
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    main(*sys.argv[1:])
