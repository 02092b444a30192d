#!/usr/bin/env python3
"""Writes the movie tests' small uncompressed AVI files, and beside each a .raw file holding its
frames one after another as the AVI stores them but top row first and without row padding.

Usage: make_movie_fixtures.py OUTPUT_DIR
"""
import os
import struct
import sys

FRAMES = 6
RATE = 10  # frames per second


def fourcc(text):
    return text.encode("ascii")


def chunk(name, data):
    pad = b"\0" if len(data) % 2 else b""
    return fourcc(name) + struct.pack("<I", len(data)) + data + pad


def riff_list(kind, name, body):
    return fourcc(kind) + struct.pack("<I", len(body) + 4) + fourcc(name) + body


def pixel(frame, x, y):
    """The picture's colour at (x, y) of a frame: blue, green, red."""
    return ((x * 7 + frame * 40) & 255, (y * 5 + frame * 24) & 255, (x * 3 + y * 2 + frame * 16) & 255)


def rgb_to_yuv(b, g, r):
    y = (77 * r + 150 * g + 29 * b) >> 8
    u = max(0, min(255, ((-43 * r - 85 * g + 128 * b) >> 8) + 128))
    v = max(0, min(255, ((128 * r - 107 * g - 21 * b) >> 8) + 128))
    return y, u, v


def palette():
    return bytes(c for i in range(256) for c in ((i * 3) & 255, (i * 5) & 255, (i * 7) & 255, 0))


def frame_rows(kind, frame, width, height):
    """The frame's rows top first, unpadded, in the sample layout of the kind."""
    rows = []
    if kind in ("rgb24", "rgb32"):
        for y in range(height):
            row = bytearray()
            for x in range(width):
                row += bytes(pixel(frame, x, y))
                if kind == "rgb32":
                    # A fourth byte that varies, for the movies that keep it as alpha.
                    row.append((x * 4 + y + frame * 30) & 255)
            rows.append(bytes(row))
        return rows
    if kind == "pal8":
        return [bytes(((x * 11 + y * 3 + frame * 9) & 255) for x in range(width)) for y in range(height)]
    yuv = [[rgb_to_yuv(*pixel(frame, x, y)) for x in range(width)] for y in range(height)]
    if kind == "yuy2":
        for y in range(height):
            row = bytearray()
            for x in range(0, width, 2):
                y0, u, v = yuv[y][x]
                row += bytes((y0, u, yuv[y][x + 1][0], v))
            rows.append(bytes(row))
        return rows
    # I420: the Y rows, then the U rows and the V rows of the 2 x 2 blocks.
    rows = [bytes(p[0] for p in yuv[y]) for y in range(height)]
    for plane in (1, 2):
        for y in range(0, height, 2):
            rows.append(bytes(yuv[y][x][plane] for x in range(0, width, 2)))
    return rows


KINDS = {
    # name: (kind, width, height, bits, compression, bottom-up[, frames])
    "rgb24": ("rgb24", 64, 48, 24, 0, True),
    "rgb24w65": ("rgb24", 65, 48, 24, 0, True),
    "rgb32": ("rgb32", 64, 48, 32, 0, True),
    "pal8": ("pal8", 64, 48, 8, 0, True),
    "yuy2": ("yuy2", 64, 48, 16, fourcc("YUY2"), False),
    "i420": ("i420", 64, 48, 12, fourcc("I420"), False),
    # A width whose rows a decoder pads (66 luma bytes, 33 chroma bytes).
    "i420w66": ("i420", 66, 48, 12, fourcc("I420"), False),
    # Twenty frames, each unlike every other.
    "rgb32f20": ("rgb32", 64, 48, 32, 0, True, 20),
}


def write_avi(path, raw_path, kind, width, height, bits, compression, bottom_up, count=FRAMES):
    frames, raw = [], bytearray()
    for f in range(count):
        rows = frame_rows(kind, f, width, height)
        raw += b"".join(rows)
        if compression == 0:
            stride = (width * bits // 8 + 3) & ~3
            rows = [r + b"\0" * (stride - len(r)) for r in rows]
            if bottom_up:
                rows.reverse()
        elif kind.startswith("i420"):
            # Every row of every plane starts on four bytes, as the platform's readers take it.
            rows = [r + b"\0" * (-len(r) % 4) for r in rows]
        frames.append(b"".join(rows))
    size = len(frames[0])
    chunk_id = "00db" if compression == 0 else "00dc"
    colours = 256 if bits == 8 else 0
    bih = struct.pack("<IiiHHIIiiII", 40, width, height if bottom_up or compression else -height, 1, bits,
                      compression if isinstance(compression, int) else struct.unpack("<I", compression)[0],
                      size, 0, 0, colours, 0)
    strf = bih + (palette() if bits == 8 else b"")
    handler = compression if compression else fourcc("DIB ")
    strh = fourcc("vids") + handler + struct.pack("<IHHIIIIIIIIhhhh", 0, 0, 0, 0, 1, RATE, 0, count, size,
                                                  0xFFFFFFFF, 0, 0, 0, width, height)
    avih = struct.pack("<IIIIIIIIII4I", 1000000 // RATE, size * RATE, 0, 0x10, count, 0, 1, size, width, height,
                       0, 0, 0, 0)
    hdrl = riff_list("LIST", "hdrl", chunk("avih", avih) + riff_list("LIST", "strl", chunk("strh", strh) +
                                                                      chunk("strf", strf)))
    movi_body, index, offset = b"", b"", 4
    for data in frames:
        index += fourcc(chunk_id) + struct.pack("<III", 0x10, offset, len(data))
        piece = chunk(chunk_id, data)
        movi_body += piece
        offset += len(piece)
    body = hdrl + riff_list("LIST", "movi", movi_body) + chunk("idx1", index)
    with open(path, "wb") as out:
        out.write(riff_list("RIFF", "AVI ", body))
    with open(raw_path, "wb") as out:
        out.write(raw)


def main():
    out_dir = sys.argv[1]
    os.makedirs(out_dir, exist_ok=True)
    for name, spec in KINDS.items():
        write_avi(os.path.join(out_dir, name + ".avi"), os.path.join(out_dir, name + ".raw"), *spec)


if __name__ == "__main__":
    main()
