"""The contact sheet: every picture reduced, with its path, size and cell grid, transparency shown
as a checkerboard; below them every caption with the pictures shown beside it, as the game
composes them, the caption's boxes outlined; and the listing of every sound."""

import numpy as np
from PIL import Image, ImageDraw

from drawing import LATIN_FONT, load_font

TILE_W, TILE_H = 250, 188  # room for a picture
LABEL_H = 34
PER_ROW = 8
MARGIN = 6


def checkerboard(w, h, step=8):
    board = Image.new("RGB", (w, h), (204, 204, 204))
    d = ImageDraw.Draw(board)
    for y in range(0, h, step):
        for x in range((y // step) % 2 * step, w, 2 * step):
            d.rectangle((x, y, x + step - 1, y + step - 1), fill=(250, 250, 250))
    return board


def caption_boxes(alpha):
    """The boxes of a caption layer: the bounding box of each run of rows holding visible pixels
    (a title above a text panel gives two), as (x0, y0, x1, y1) with x1, y1 exclusive."""
    rows = np.flatnonzero(alpha.any(axis=1))
    boxes = []
    if rows.size == 0:
        return boxes
    breaks = np.flatnonzero(np.diff(rows) > 1)
    for first, last in zip(np.r_[rows[0], rows[breaks + 1]], np.r_[rows[breaks], rows[-1]]):
        cols = np.flatnonzero(alpha[first:last + 1].any(axis=0))
        boxes.append((int(cols[0]), int(first), int(cols[-1]) + 1, int(last) + 1))
    return boxes


def compose(scene, by_path):
    """A caption scene as the game shows it (first cells, no shake), its caption boxes outlined."""
    frame = Image.new("RGBA", (640, 480), (0, 0, 0, 255))
    for layer in scene.layers:
        img = by_path[layer.path]
        w, h = (640, 480) if img.width > 640 else img.size
        frame.alpha_composite(img.crop((layer.cells[0] * w, 0, layer.cells[0] * w + w, h)), layer.at)
    draw = ImageDraw.Draw(frame)
    for x0, y0, x1, y1 in caption_boxes(np.asarray(by_path[scene.caption])[..., 3] > 0):
        draw.rectangle((x0, y0, x1 - 1, y1 - 1), outline=(230, 40, 60), width=2)
    return frame.convert("RGB")


def make(pictures, images, scenes):
    """pictures: inventory entries; images: their finished pictures, in the same order; scenes:
    the caption scenes."""
    by_path = {pic.path: img for pic, img in zip(pictures, images)}
    rows = (len(pictures) + PER_ROW - 1) // PER_ROW
    scene_rows = (len(scenes) + PER_ROW - 1) // PER_ROW
    cw, ch = TILE_W + 2 * MARGIN, TILE_H + LABEL_H + 2 * MARGIN
    sheet = Image.new("RGB", (cw * PER_ROW, ch * (rows + scene_rows)), (52, 44, 40))
    draw = ImageDraw.Draw(sheet)
    small = load_font(LATIN_FONT, 10)
    for i, (pic, img) in enumerate(zip(pictures, images)):
        x0, y0 = (i % PER_ROW) * cw + MARGIN, (i // PER_ROW) * ch + MARGIN
        scale = min(TILE_W / img.width, TILE_H / img.height, 2.0)
        w, h = max(1, round(img.width * scale)), max(1, round(img.height * scale))
        px, py = x0 + (TILE_W - w) // 2, y0 + (TILE_H - h) // 2
        thumb = img.resize((w, h), Image.LANCZOS if scale < 1 else Image.NEAREST)
        tile = checkerboard(w, h)
        tile.paste(thumb, (0, 0), thumb)
        sheet.paste(tile, (px, py))
        across, down = pic.grid
        for k in range(1, across):
            gx = px + round(k * pic.cell[0] * scale)
            draw.line((gx, py, gx, py + h - 1), fill=(230, 40, 60))
        for k in range(1, down):
            gy = py + round(k * pic.cell[1] * scale)
            draw.line((px, gy, px + w - 1, gy), fill=(230, 40, 60))
        draw.rectangle((px - 1, py - 1, px + w, py + h), outline=(120, 110, 100))
        name = pic.path[len("image/"):]
        layout = "%dx%d" % pic.size if pic.cells == 1 else "%dx%d of %dx%d" % (across, down, *pic.cell)
        draw.text((x0, y0 + TILE_H + 4), name, font=small, fill=(255, 240, 220))
        draw.text((x0, y0 + TILE_H + 18), layout + "  " + pic.cover, font=small, fill=(200, 190, 170))
    for i, scene in enumerate(scenes):
        x0, y0 = (i % PER_ROW) * cw + MARGIN, (rows + i // PER_ROW) * ch + MARGIN
        w, h = TILE_W, TILE_W * 3 // 4
        sheet.paste(compose(scene, by_path).resize((w, h), Image.LANCZOS), (x0, y0 + (TILE_H - h) // 2))
        draw.text((x0, y0 + TILE_H + 4), scene.name, font=small, fill=(255, 240, 220))
        draw.text((x0, y0 + TILE_H + 18), scene.caption[len("image/"):], font=small, fill=(200, 190, 170))
    return sheet


def sound_listing(rows):
    """rows: (path, format, length in seconds, peak in dBFS)."""
    lines = ["%-40s %-34s %8s %9s" % ("sound", "format", "length", "peak")]
    for path, fmt, length, peak in rows:
        lines.append("%-40s %-34s %7.3fs %6.1fdBFS" % (path, fmt, length, peak))
    return "\n".join(lines) + "\n"
