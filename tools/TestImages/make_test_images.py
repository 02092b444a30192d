#!/usr/bin/env python3
"""Writes the image files the loader tests read: BMP, TGA and DDS variants of one picture,
each beside a PNG of exactly the pixels it holds (after any palette or grey conversion); and
the picture the renderer's end-to-end test draws, in a folder of its own that the build packs
into a keyed archive.

Usage: make_test_images.py OUTPUT_FOLDER
"""
import os
import sys

from PIL import Image

WIDTH, HEIGHT = 13, 7

# (file name, mode, format, save options)
VARIANTS = [
    ("bmp-1bit.bmp", "1", "BMP", {}),
    ("bmp-palette.bmp", "P", "BMP", {}),
    ("bmp-grey.bmp", "L", "BMP", {}),
    ("bmp-24.bmp", "RGB", "BMP", {}),
    ("bmp-32.bmp", "RGBA", "BMP", {}),
    ("tga-palette.tga", "P", "TGA", {}),
    ("tga-palette-rle.tga", "P", "TGA", {"compression": "tga_rle"}),
    ("tga-24.tga", "RGB", "TGA", {}),
    ("tga-32.tga", "RGBA", "TGA", {}),
    ("tga-24-rle.tga", "RGB", "TGA", {"compression": "tga_rle"}),
    ("tga-32-rle-top.tga", "RGBA", "TGA", {"compression": "tga_rle", "orientation": 1}),
    ("dds-rgba.dds", "RGBA", "DDS", {}),
    ("dds-rgb.dds", "RGB", "DDS", {}),
]


def source():
    """A picture with gradients, flat runs (for run-length coding) and varied alpha."""
    im = Image.new("RGBA", (WIDTH, HEIGHT))
    for y in range(HEIGHT):
        for x in range(WIDTH):
            if y == 3:
                pixel = (200, 40, 90, 255)  # one flat row
            else:
                pixel = ((x * 19 + y * 5) % 256, (y * 37) % 256, (x * 7 + 100) % 256, 255 - x * 15)
            im.putpixel((x, y), pixel)
    return im


# The end-to-end picture: wider than high, so that a quarter turn shows, with no pure black
# (the default colour key) and a different colour at every pixel.
DRAWN_WIDTH, DRAWN_HEIGHT = 64, 48


def drawn_picture():
    im = Image.new("RGB", (DRAWN_WIDTH, DRAWN_HEIGHT))
    for y in range(DRAWN_HEIGHT):
        for x in range(DRAWN_WIDTH):
            im.putpixel((x, y), ((x * 4 + y) % 256, (y * 5 + 3) % 256, 40 + ((x * 7) ^ (y * 3)) % 200))
    return im


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    drawn = os.path.join(out, "drawn")
    os.makedirs(drawn, exist_ok=True)
    drawn_picture().save(os.path.join(drawn, "picture.png"), "PNG")
    picture = source()
    for name, mode, fmt, options in VARIANTS:
        converted = picture.convert(mode)
        converted.save(os.path.join(out, name), fmt, **options)
        # The reference: what the file holds, as RGBA.
        converted.convert("RGBA").save(os.path.join(out, os.path.splitext(name)[0] + ".png"), "PNG")


if __name__ == "__main__":
    main()
