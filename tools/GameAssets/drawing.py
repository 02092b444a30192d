"""The small drawing library every picture is made with.

Pictures are drawn at SS times their size with hard-edged shapes and reduced at the end, which
gives smooth edges without per-shape anti-aliasing. The canvas holds premultiplied colour, so
that painting an opaque colour through a coverage mask and averaging pixels are both exact; the
finished picture is turned back into plain RGBA with green (0, 255, 0) under every transparent
pixel, the colour key the game loads pictures with.

Shapes are closed polygons in picture units (floats). A `Pen` maps a figure's own coordinates
(a unit square, mirrored or turned as needed) onto the canvas, so one routine draws a figure at
any place, size and facing.
"""

import math

import numpy as np
from PIL import Image, ImageChops, ImageDraw, ImageFont

SS = 4  # supersampling factor
KEY = (0, 255, 0)  # the transparent colour

INK = (58, 34, 22)  # the outline colour of every figure
JP_FONT = "/usr/share/fonts/opentype/ipafont-gothic/ipagp.ttf"
JP_FONT_MONO = "/usr/share/fonts/opentype/ipafont-gothic/ipag.ttf"
LATIN_FONT = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf"
FONT_FILES = (JP_FONT, JP_FONT_MONO, LATIN_FONT)


# ---- Colours -----------------------------------------------------------------------------------

def rgb(hex_text):
    hex_text = hex_text.lstrip("#")
    return tuple(int(hex_text[i:i + 2], 16) for i in (0, 2, 4))


def mix(a, b, t):
    return tuple(int(round(x + (y - x) * t)) for x, y in zip(a[:3], b[:3]))


def shade_of(c):
    """The one shade of a fill: darker and a little warmer."""
    return mix(c, (60, 30, 40), 0.28)


def light_of(c):
    """The one highlight of a fill."""
    return mix(c, (255, 252, 240), 0.5)


def opaque(c):
    return (int(c[0]), int(c[1]), int(c[2]), 255)


# ---- Geometry ----------------------------------------------------------------------------------

def ellipse_points(cx, cy, rx, ry, n=48):
    return [(cx + rx * math.cos(2 * math.pi * i / n), cy + ry * math.sin(2 * math.pi * i / n)) for i in range(n)]


def smooth(points, closed=True, steps=8):
    """A Catmull-Rom curve through the points, as a polyline."""
    pts = list(points)
    n = len(pts)
    if n < 3:
        return pts
    out = []
    last = n if closed else n - 1
    for i in range(last):
        p0 = pts[(i - 1) % n] if closed or i > 0 else pts[0]
        p1 = pts[i]
        p2 = pts[(i + 1) % n]
        p3 = pts[(i + 2) % n] if closed or i + 2 < n else pts[-1]
        for s in range(steps):
            t = s / steps
            t2, t3 = t * t, t * t * t
            out.append(tuple(0.5 * ((2 * b) + (-a + c) * t + (2 * a - 5 * b + 4 * c - d) * t2 +
                                    (-a + 3 * b - 3 * c + d) * t3)
                             for a, b, c, d in zip(p0, p1, p2, p3)))
    if not closed:
        out.append(pts[-1])
    return out


def star_points(cx, cy, r_out, r_in, n, turn=-math.pi / 2):
    pts = []
    for i in range(2 * n):
        r = r_out if i % 2 == 0 else r_in
        a = turn + math.pi * i / n
        pts.append((cx + r * math.cos(a), cy + r * math.sin(a)))
    return pts


def heart_points(cx, cy, size, n=64):
    pts = []
    for i in range(n):
        t = 2 * math.pi * i / n
        x = 16 * math.sin(t) ** 3
        y = -(13 * math.cos(t) - 5 * math.cos(2 * t) - 2 * math.cos(3 * t) - math.cos(4 * t))
        pts.append((cx + x * size / 34, cy + (y + 2) * size / 34))
    return pts


def crescent_points(cx, cy, r, bx, by, br, n=96):
    """The part of the disc (cx, cy, r) outside the disc (bx, by, br): a crescent moon."""
    towards = math.atan2(by - cy, bx - cx)
    outer = [(cx + r * math.cos(a), cy + r * math.sin(a))
             for a in (towards + 2 * math.pi * (i + 0.5) / n for i in range(n))]
    outer = [p for p in outer if math.hypot(p[0] - bx, p[1] - by) >= br]
    back = towards + math.pi
    inner = [(bx + br * math.cos(a), by + br * math.sin(a))
             for a in (back + math.pi * (1 - 2 * (i + 0.5) / n) for i in range(n))]
    inner = [p for p in inner if math.hypot(p[0] - cx, p[1] - cy) < r]
    return outer + inner


def rounded_rect_points(x0, y0, x1, y1, r, n=8):
    r = min(r, (x1 - x0) / 2, (y1 - y0) / 2)
    pts = []
    for cx, cy, a0 in ((x1 - r, y0 + r, -90), (x1 - r, y1 - r, 0), (x0 + r, y1 - r, 90), (x0 + r, y0 + r, 180)):
        for i in range(n + 1):
            a = math.radians(a0 + 90 * i / n)
            pts.append((cx + r * math.cos(a), cy + r * math.sin(a)))
    return pts


# ---- Canvas ------------------------------------------------------------------------------------

class Canvas:
    """A picture being drawn: w x h picture units held at SS times that size."""

    def __init__(self, w, h, background=None):
        self.w, self.h = w, h
        fill = opaque(background) if background is not None else (0, 0, 0, 0)
        self.img = Image.new("RGBA", (w * SS, h * SS), fill)
        self.draw = ImageDraw.Draw(self.img)
        self._figures = None  # SS-scale mask ("L", 0 or 255) of what figures drew
        self._figure_depth = 0

    # -- plain painting (no outline) --

    def poly(self, points, fill):
        if len(points) >= 3:
            self.draw.polygon([(x * SS, y * SS) for x, y in points], fill=opaque(fill))

    def line(self, points, width, fill, round_caps=True):
        pts = [(x * SS, y * SS) for x, y in points]
        w = max(1, int(round(width * SS)))
        # Rounded joints matter only where a line is thick enough to show a notch.
        self.draw.line(pts, fill=opaque(fill), width=w, joint="curve" if w > 10 else None)
        if round_caps:
            r = w / 2
            for x, y in (pts[0], pts[-1]):
                self.draw.ellipse((x - r, y - r, x + r, y + r), fill=opaque(fill))

    def ellipse(self, cx, cy, rx, ry, fill):
        self.draw.ellipse(((cx - rx) * SS, (cy - ry) * SS, (cx + rx) * SS, (cy + ry) * SS), fill=opaque(fill))

    def rect(self, x0, y0, x1, y1, fill):
        self.draw.rectangle((x0 * SS, y0 * SS, x1 * SS - 1, y1 * SS - 1), fill=opaque(fill))

    def gradient(self, x0, y0, x1, y1, stops):
        """A vertical gradient through (t, colour) stops, 0 at y0 and 1 at y1."""
        top, bottom = int(y0 * SS), int(y1 * SS)
        left, right = int(x0 * SS), int(x1 * SS)
        self.img.paste(_gradient_block(right - left, bottom - top, stops), (left, top))

    def gradient_poly(self, points, stops, outline=None, width=1.2):
        """A closed shape filled with a vertical gradient over its own height."""
        ys = [p[1] for p in points]
        xs = [p[0] for p in points]
        x0, y0, x1, y1 = int(min(xs) * SS), int(min(ys) * SS), int(max(xs) * SS) + 1, int(max(ys) * SS) + 1
        if outline is not None:
            self.poly(points, outline)
            self.line(list(points) + [points[0]], 2 * width, outline, round_caps=False)
        mask = Image.new("L", (x1 - x0, y1 - y0), 0)
        ImageDraw.Draw(mask).polygon([(x * SS - x0, y * SS - y0) for x, y in points], fill=255)
        self.img.paste(_gradient_block(x1 - x0, y1 - y0, stops), (x0, y0), mask)

    def radial(self, cx, cy, r, inner, outer):
        """A disc fading from inner at the centre to outer at radius r (opaque)."""
        x0, y0 = int((cx - r) * SS), int((cy - r) * SS)
        n = int(2 * r * SS)
        yy, xx = np.mgrid[0:n, 0:n]
        d = np.hypot(xx + 0.5 - n / 2, yy + 0.5 - n / 2) / (n / 2)
        t = np.clip(d, 0, 1)[..., None]
        col = np.array(inner[:3], float) * (1 - t) + np.array(outer[:3], float) * t
        rgba = np.concatenate([col, np.full(t.shape, 255.0)], axis=2).astype(np.uint8)
        mask = Image.fromarray(((d <= 1) * 255).astype(np.uint8), "L")
        self.img.paste(Image.fromarray(rgba, "RGBA"), (x0, y0), mask)

    def glaze(self, points, colour, amount):
        """Lays a see-through colour over what is drawn inside the shape. Only over opaque
        pixels: the picture's own transparency stays whole."""
        xs = [p[0] for p in points]
        ys = [p[1] for p in points]
        x0, y0 = int(min(xs) * SS), int(min(ys) * SS)
        mask = Image.new("L", (int(max(xs) * SS) - x0 + 2, int(max(ys) * SS) - y0 + 2), 0)
        ImageDraw.Draw(mask).polygon([(x * SS - x0, y * SS - y0) for x, y in points], fill=int(round(255 * amount)))
        self.img.paste(opaque(colour), (x0, y0), mask)

    def paint_mask(self, mask, offset, fill):
        """Paints an opaque colour through a coverage mask (an SS-scale L image) at an SS-scale offset."""
        self.img.paste(opaque(fill), (int(offset[0]), int(offset[1])), mask)

    # -- outlined, shaded shapes: the look of every figure --

    def shape(self, points, fill, outline=INK, width=1.2, shade=True, light=True, light_dir=(-1, -1),
              shade_amount=0.16, gloss=None):
        """A closed shape with an outline, one shade on the side away from the light and one
        highlight near the lit edge. `gloss` (x, y, rx, ry) places the highlight as a small oval
        instead of a crescent."""
        if len(points) < 3:
            return
        if outline is not None and width > 0:
            self.poly(points, outline)
            self.line(list(points) + [points[0]], 2 * width, outline, round_caps=False)
        self.poly(points, fill)
        if not (shade or light or gloss):
            return
        xs = [p[0] for p in points]
        ys = [p[1] for p in points]
        bx0, by0 = int(min(xs) * SS) - 2, int(min(ys) * SS) - 2
        bx1, by1 = int(max(xs) * SS) + 3, int(max(ys) * SS) + 3
        size = max(max(xs) - min(xs), max(ys) - min(ys))
        mask = Image.new("L", (bx1 - bx0, by1 - by0), 0)
        ImageDraw.Draw(mask).polygon([(x * SS - bx0, y * SS - by0) for x, y in points], fill=255)
        m = np.asarray(mask) > 0
        lx, ly = light_dir
        norm = math.hypot(lx, ly) or 1
        if shade:
            d = size * shade_amount * SS
            dx, dy = int(round(-lx / norm * d)), int(round(-ly / norm * d))
            sh = m & ~_shifted(m, -dx, -dy)
            self.paint_mask(Image.fromarray((sh * 255).astype(np.uint8), "L"), (bx0, by0), shade_of(fill))
        if gloss is not None:
            gx, gy, grx, gry = gloss
            g = Image.new("L", mask.size, 0)
            ImageDraw.Draw(g).ellipse(((gx - grx) * SS - bx0, (gy - gry) * SS - by0,
                                       (gx + grx) * SS - bx0, (gy + gry) * SS - by0), fill=255)
            gm = (np.asarray(g) > 0) & m
            self.paint_mask(Image.fromarray((gm * 255).astype(np.uint8), "L"), (bx0, by0), light_of(fill))
        elif light:
            d = size * 0.07 * SS
            dx, dy = int(round(lx / norm * d)), int(round(ly / norm * d))
            inner = m & _shifted(m, int(round(-lx / norm * size * 0.16 * SS)), int(round(-ly / norm * size * 0.16 * SS)))
            hl = inner & ~_shifted(m, -dx, -dy)
            self.paint_mask(Image.fromarray((hl * 255).astype(np.uint8), "L"), (bx0, by0), light_of(fill))

    def oval(self, cx, cy, rx, ry, fill, **kw):
        self.shape(ellipse_points(cx, cy, rx, ry, 40 if max(rx, ry) < 20 else 72), fill, **kw)

    # -- text --

    def text(self, x, y, string, size, fill, outline=INK, width=None, font=JP_FONT, anchor="mm",
             halo=None, spacing=0.25):
        """Text centred (by default) on (x, y), outlined; `halo` adds a second, wider outline
        outside the first. Several lines are separated by '\n'."""
        f = load_font(font, size * SS)
        width = size * 0.1 if width is None else width
        xy = (x * SS, y * SS)
        kw = dict(font=f, anchor=anchor, spacing=int(size * spacing * SS), align="center")
        if "\n" not in string:
            kw.pop("spacing")
            kw.pop("align")
        if halo is not None:
            self.draw.text(xy, string, fill=opaque(halo[0]), stroke_width=int(round((width + halo[1]) * SS)),
                           stroke_fill=opaque(halo[0]), **kw)
        if outline is not None and width > 0:
            self.draw.text(xy, string, fill=opaque(outline), stroke_width=int(round(width * SS)),
                           stroke_fill=opaque(outline), **kw)
        self.draw.text(xy, string, fill=opaque(fill), **kw)

    def text_size(self, string, size, font=JP_FONT):
        f = load_font(font, size * SS)
        box = self.draw.textbbox((0, 0), string, font=f, anchor="lt")
        return (box[2] - box[0]) / SS, (box[3] - box[1]) / SS

    # -- figures --

    def figure(self):
        """`with canvas.figure():` marks what is drawn inside as a figure: the pixels it changes
        join figure_mask(), which the asset check keeps captions off."""
        return _FigureScope(self)

    def figure_mask(self):
        """The figure pixels at the picture's own size: every pixel a figure drew part of."""
        if self._figures is None:
            return np.zeros((self.h, self.w), bool)
        return (np.asarray(self._figures) > 0).reshape(self.h, SS, self.w, SS).any(axis=(1, 3))

    # -- finishing --

    def finish(self):
        """The picture at its own size: plain RGBA, transparent pixels (0, 255, 0, 0), and no
        opaque pixel equal to the key colour."""
        # Averaging premultiplied colour band by band is exact; Pillow then divides it out.
        small = Image.merge("RGBA", [band.reduce(SS) for band in self.img.split()])
        return keyed(Image.frombuffer("RGBa", small.size, small.tobytes(), "raw", "RGBa", 0, 1).convert("RGBA"))


class _FigureScope:
    """Compares the canvas before and after the outermost figure drawn in it."""

    # The comparison stays in Pillow: a whole-canvas NumPy view at both ends of every figure cost
    # more than a third of the generator's time.

    def __init__(self, canvas):
        self.canvas = canvas
        self.before = None

    def __enter__(self):
        c = self.canvas
        c._figure_depth += 1
        if c._figure_depth == 1:
            self.before = c.img.copy()
        return c

    def __exit__(self, *exc):
        c = self.canvas
        c._figure_depth -= 1
        if c._figure_depth == 0:
            bands = ImageChops.difference(c.img, self.before).split()
            changed = bands[0]
            for band in bands[1:]:
                changed = ImageChops.lighter(changed, band)
            changed = changed.point(lambda v: 255 if v else 0)
            c._figures = changed if c._figures is None else ImageChops.lighter(c._figures, changed)
        return False


def _gradient_block(w, h, stops):
    """An opaque w x h block whose colour runs down through (t, colour) stops."""
    t = (np.arange(h) + 0.5) / max(1, h)
    ts = [s for s, _ in stops]
    cols = np.array([c[:3] for _, c in stops], dtype=np.float64)
    column = np.stack([np.interp(t, ts, cols[:, k]) for k in range(3)] + [np.full(h, 255.0)], axis=1)
    return Image.fromarray(np.repeat(np.round(column).astype(np.uint8)[:, None, :], w, axis=1), "RGBA")


def keyed(img):
    """img with the key colour under every transparent pixel and nowhere else."""
    px = np.array(img)
    clear = px[..., 3] == 0
    px[clear, :3] = KEY
    green = ~clear & (px[..., 0] == 0) & (px[..., 1] == 255) & (px[..., 2] == 0)
    px[green, 1] = 254
    return Image.fromarray(px, "RGBA")


def _shifted(m, dx, dy):
    """m moved by (dx, dy), with False coming in at the edges."""
    out = np.zeros_like(m)
    h, w = m.shape
    xs0, xs1 = max(0, -dx), min(w, w - dx)
    ys0, ys1 = max(0, -dy), min(h, h - dy)
    if xs0 < xs1 and ys0 < ys1:
        out[ys0 + dy:ys1 + dy, xs0 + dx:xs1 + dx] = m[ys0:ys1, xs0:xs1]
    return out


_fonts = {}


def load_font(path, size):
    key = (path, int(round(size)))
    if key not in _fonts:
        _fonts[key] = ImageFont.truetype(path, key[1], layout_engine=ImageFont.Layout.BASIC)
    return _fonts[key]


# ---- Pens: figure coordinates onto the canvas -------------------------------------------------

class Pen:
    """Draws in a figure's own coordinates: (x, y) maps to origin + scale * (±x, y) turned by angle."""

    def __init__(self, canvas, x, y, scale, flip=False, angle=0.0):
        self.c, self.x, self.y, self.s, self.flip = canvas, x, y, scale, flip
        self.cos, self.sin = math.cos(angle), math.sin(angle)

    def at(self, x, y, scale=1.0, angle=0.0):
        """A pen for a part placed at (x, y) of this one."""
        px, py = self.map((x, y))
        sign = -1 if self.flip else 1
        p = Pen(self.c, px, py, self.s * scale, self.flip, 0.0)
        p.lw = self.lw
        a = math.atan2(self.sin, self.cos) + sign * angle
        p.cos, p.sin = math.cos(a), math.sin(a)
        return p

    def map(self, p):
        x, y = p
        if self.flip:
            x = -x
        x, y = x * self.s, y * self.s
        return (self.x + x * self.cos - y * self.sin, self.y + x * self.sin + y * self.cos)

    def pts(self, points):
        return [self.map(p) for p in points]

    def width(self, w):
        return w * self.s

    def light(self):
        return (1 if self.flip else -1, -1)

    def shape(self, points, fill, width=None, **kw):
        kw.setdefault("light_dir", self.light())
        if "gloss" in kw and kw["gloss"] is not None:
            gx, gy, grx, gry = kw["gloss"]
            mx, my = self.map((gx, gy))
            kw["gloss"] = (mx, my, grx * self.s, gry * self.s)
        self.c.shape(self.pts(points), fill, width=self.lw if width is None else width, **kw)

    def oval(self, cx, cy, rx, ry, fill, **kw):
        n = 40 if max(rx, ry) * self.s < 20 else 72
        self.shape(ellipse_points(cx, cy, rx, ry, n), fill, **kw)

    def blob(self, points, fill, **kw):
        self.shape(smooth(points), fill, **kw)

    def poly(self, points, fill):
        self.c.poly(self.pts(points), fill)

    def glaze(self, points, colour, amount):
        self.c.glaze(self.pts(points), colour, amount)

    def fill_oval(self, cx, cy, rx, ry, fill):
        self.c.poly(self.pts(ellipse_points(cx, cy, rx, ry, 40)), fill)

    def line(self, points, width, fill, round_caps=True):
        self.c.line(self.pts(points), width * self.s, fill, round_caps)

    def curve(self, points, width, fill):
        self.c.line(self.pts(smooth(points, closed=False)), width * self.s, fill)

    def strokes(self, lines, width, fill, outline=INK, curved=False):
        """Round-capped strokes, all outlined first so that where they cross they read as one."""
        draw = self.curve if curved else self.line
        for pts in lines:
            draw(pts, width + 2 * self.lw / self.s, outline)
        for pts in lines:
            draw(pts, width, fill)

    lw = 1.2  # outline width in picture units; figures set it from their size


def cloud(canvas, circles, fill, outline=INK, width=1.2, shade=True, light=True, light_dir=(-1, -1)):
    """One outlined silhouette made of overlapping circles (cx, cy, r): foliage, clouds, snow.
    Every circle gets a shade crescent away from the light, kept inside the silhouette."""
    if outline is not None and width > 0:
        for cx, cy, r in circles:
            canvas.ellipse(cx, cy, r + width, r + width, outline)
    lx, ly = light_dir
    n = math.hypot(lx, ly) or 1
    lx, ly = lx / n, ly / n
    if shade:
        for cx, cy, r in circles:
            canvas.ellipse(cx, cy, r, r, shade_of(fill))
    for cx, cy, r in circles:
        if shade:
            d = r * 0.22
            canvas.ellipse(cx + lx * d * 0.7, cy + ly * d * 0.7, r - d, r - d, fill)
        else:
            canvas.ellipse(cx, cy, r, r, fill)
    if light:
        top = sorted(circles, key=lambda c: (c[1] - c[2]) * -ly + (c[0] - c[2]) * -lx)[:max(1, len(circles) // 3)]
        for cx, cy, r in top:
            canvas.ellipse(cx + lx * r * 0.45, cy + ly * r * 0.45, r * 0.28, r * 0.2, light_of(fill))
