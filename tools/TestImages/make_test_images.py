#!/usr/bin/env python3
"""Writes the image files the loader tests read: BMP, TGA and DDS variants of one picture,
each beside a PNG of exactly the pixels it holds (after any palette or grey conversion).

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


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    picture = source()
    for name, mode, fmt, options in VARIANTS:
        converted = picture.convert(mode)
        converted.save(os.path.join(out, name), fmt, **options)
        # The reference: what the file holds, as RGBA.
        converted.convert("RGBA").save(os.path.join(out, os.path.splitext(name)[0] + ".png"), "PNG")


if __name__ == "__main__":
    main()
