"""The contact sheet: every picture reduced, with its path, size and cell grid, transparency shown
as a checkerboard; and the listing of every sound."""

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


def make(pictures, images):
    """pictures: inventory entries; images: their finished pictures, in the same order."""
    rows = (len(pictures) + PER_ROW - 1) // PER_ROW
    cw, ch = TILE_W + 2 * MARGIN, TILE_H + LABEL_H + 2 * MARGIN
    sheet = Image.new("RGB", (cw * PER_ROW, ch * rows), (52, 44, 40))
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
    return sheet


def sound_listing(rows):
    """rows: (path, format, length in seconds, peak in dBFS)."""
    lines = ["%-40s %-34s %8s %9s" % ("sound", "format", "length", "peak")]
    for path, fmt, length, peak in rows:
        lines.append("%-40s %-34s %7.3fs %6.1fdBFS" % (path, fmt, length, peak))
    return "\n".join(lines) + "\n"
