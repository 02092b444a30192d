#!/usr/bin/env python3
"""The engine's built-in fallback font, drawn when no system font can be made.

  make_fallback_font.py image OUT.png        the 8 x 16 bitmap font: codes 32-126 white on
                                             (255, 0, 255), 16 cells across, 8 down, 0-31 and
                                             127 empty
  make_fallback_font.py header OUT.bin       the unpacked header block of the built-in font file
  make_fallback_font.py file OUT.fntf PACKED the font file around its LZ-packed header block

The glyphs come from the X bitmap font 8x16 of Debian's xfonts-base, read through pcf2bdf.
Its notice, kept with the data made from it:

    Copyright 1989 by Sony Corp.

    Permission to use, copy, modify, and distribute this software and its
    documentation for any purpose and without fee is hereby granted, provided
    that the above copyright notices appear in all copies and that both those
    copyright notices and this permission notice appear in supporting
    documentation, and that the name of Sony Corp.  not be used in advertising
    or publicity pertaining to distribution of the software without specific,
    written prior permission.  Sony Corp. makes no representations about the
    suitability of this software for any purpose.  It is provided "as is"
    without express or implied warranty.

    SONY DISCLAIMS ALL WARRANTIES WITH REGARD TO THIS SOFTWARE, INCLUDING ALL
    IMPLIED WARRANTIES OF MERCHANTABILITY AND FITNESS, IN NO EVENT SHALL SONY BE
    LIABLE FOR ANY SPECIAL, INDIRECT OR CONSEQUENTIAL DAMAGES OR ANY DAMAGES
    WHATSOEVER RESULTING FROM LOSS OF USE, DATA OR PROFITS, WHETHER IN AN ACTION
    OF CONTRACT, NEGLIGENCE OR OTHER TORTIOUS ACTION, ARISING OUT OF OR IN
    CONNECTION WITH THE USE OR PERFORMANCE OF THIS SOFTWARE.
"""
import gzip
import os
import struct
import subprocess
import sys
import tempfile

from PIL import Image

PCF = "/usr/share/fonts/X11/misc/8x16.pcf.gz"
CELL_W, CELL_H = 8, 16
KEY = (255, 0, 255)


def read_bdf_glyphs(pcf_path):
    """Code -> 16 rows of 8 pixels (bit 7 leftmost) for the font's characters."""
    with tempfile.TemporaryDirectory() as tmp:
        pcf = os.path.join(tmp, "font.pcf")
        bdf = os.path.join(tmp, "font.bdf")
        with gzip.open(pcf_path, "rb") as src, open(pcf, "wb") as dst:
            dst.write(src.read())
        subprocess.run(["pcf2bdf", "-o", bdf, pcf], check=True)
        with open(bdf, encoding="latin-1") as f:
            lines = f.read().splitlines()
    ascent = next(int(l.split()[1]) for l in lines if l.startswith("FONT_ASCENT"))
    glyphs = {}
    i = 0
    while i < len(lines):
        if lines[i].startswith("ENCODING"):
            code = int(lines[i].split()[1])
            while not lines[i].startswith("BBX"):
                i += 1
            w, h, x, y = (int(v) for v in lines[i].split()[1:5])
            while lines[i] != "BITMAP":
                i += 1
            width_bits = (w + 7) // 8 * 8
            rows = [int(lines[i + 1 + r], 16) for r in range(h)]
            # Place the glyph's box in its 8 x 16 cell: the baseline lies `ascent` rows down.
            cell = [0] * CELL_H
            top = ascent - (y + h)
            for r, bits in enumerate(rows):
                for px in range(w):
                    cx, cy = x + px, top + r
                    if bits >> (width_bits - 1 - px) & 1 and 0 <= cx < CELL_W and 0 <= cy < CELL_H:
                        cell[cy] |= 0x80 >> cx
            glyphs[code] = cell
        i += 1
    return glyphs


def make_image(out):
    glyphs = read_bdf_glyphs(PCF)
    image = Image.new("RGB", (16 * CELL_W, 8 * CELL_H), KEY)
    pixels = image.load()
    for code in range(32, 127):
        rows = glyphs.get(code)
        if rows is None:
            continue
        ox, oy = (code % 16) * CELL_W, (code // 16) * CELL_H
        for y, bits in enumerate(rows):
            for x in range(CELL_W):
                if bits & (0x80 >> x):
                    pixels[ox + x, oy + y] = (255, 255, 255)
    image.save(out, "PNG", optimize=False)


def make_header(out):
    """388 bytes: the face, the 64-byte metrics block and the image format (1 bit per pixel)."""
    block = bytearray(388)
    face = "ＭＳ ゴシック".encode("utf-16-le")
    block[0:len(face)] = face
    # Thickness, Size, Height, TopTrim, Italic, 0, MaxWidth, CharSet, CodePage, Ascent, 0, kerning pairs.
    info = struct.pack("<HHHHBBHHHHHI", 0, 16, 18, 0, 0, 0, 40, 1, 0xFFFF, 15, 0, 0)
    block[256:256 + len(info)] = info
    block[320] = 0
    with open(out, "wb") as f:
        f.write(block)


def make_file(out, packed_path):
    with open(packed_path, "rb") as f:
        packed = f.read()
    head = b"FNTF" + struct.pack("<HHIIII", 1, 0, 24 + len(packed), 0, 0, 0)
    with open(out, "wb") as f:
        f.write(head + packed)


def main(argv):
    if len(argv) == 3 and argv[1] == "image":
        make_image(argv[2])
    elif len(argv) == 3 and argv[1] == "header":
        make_header(argv[2])
    elif len(argv) == 4 and argv[1] == "file":
        make_file(argv[2], argv[3])
    else:
        sys.exit(__doc__.split("\n\n")[1])


if __name__ == "__main__":
    main(sys.argv)
