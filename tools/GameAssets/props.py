"""Things that appear in many pictures: the acorn, the ice block, hearts, glints, leaves and
snowflakes. Each is drawn with a pen in its own units (about -50..50 across) so that the same
routine makes a 46-pixel piece, a crumb or a pile in a story picture."""

import math

from drawing import Pen, heart_points, light_of, mix, rounded_rect_points, star_points
import palette as P


def pen_for(canvas, x, y, size, angle=0.0, flip=False, lw=None):
    """A pen whose 100 units span `size` pixels, centred on (x, y)."""
    pen = Pen(canvas, x, y, size / 100.0, flip, angle)
    pen.lw = lw if lw is not None else max(1.0, min(2.4, size * 0.03))
    return pen


def acorn(pen, tint=None, t=0.0):
    """An acorn standing upright in the unit square: a round nut under a scaly cap with a stem."""
    body, cap = P.ACORN, P.ACORN_CAP
    if tint is not None:
        body, cap = mix(body, tint, t), mix(cap, tint, t)
    pen.blob([(-36, -12), (-30, 20), (-14, 40), (0, 47), (14, 40), (30, 20), (36, -12)], body,
             gloss=(-18, 4, 7, 12))
    pen.blob([(-44, -10), (-40, -30), (-22, -42), (0, -46), (22, -42), (40, -30), (44, -10), (0, -4)], cap,
             light=False, shade_amount=0.12)
    # The cap's scales.
    dark = mix(cap, P.INK, 0.35)
    for row, y in enumerate((-34, -22)):
        for i in range(-3, 4):
            x = i * 12 + (6 if row else 0)
            if abs(x) < 40 - (8 if row == 0 else 0):
                pen.curve([(x - 5, y - 2), (x, y + 3), (x + 5, y - 2)], 2.2, dark)
    pen.line([(0, -46), (3, -56), (8, -60)], 7, P.INK)
    pen.line([(0, -46), (3, -56), (8, -60)], 4, cap)


def ice_block(pen, phase, inside=None, cracked=False):
    """A pale blue block in the unit square with bevelled edges; a glint crosses it as phase runs
    0..1. `inside(pen)` draws what is frozen in it, seen through the ice."""
    pen.shape(rounded_rect_points(-50, -44, 50, 44, 14), P.ICE, shade=False, light=False)
    face = rounded_rect_points(-42, -36, 42, 36, 10)
    pen.poly(face, P.ICE_DEEP)
    pen.poly(rounded_rect_points(-40, -38, 36, 30, 10), mix(P.ICE, P.ICE_DEEP, 0.35))
    if inside is not None:
        inside(pen)
        pen.glaze(face, P.ICE, 0.3)
    # Bevel: light top-left rim, deeper bottom-right rim.
    pen.line([(-40, 36), (-44, 30), (-44, -30), (-36, -38), (36, -38)], 5, P.WHITE)
    pen.line([(44, -28), (44, 30), (38, 38), (-34, 38)], 5, mix(P.ICE_DEEP, P.ICE_EDGE, 0.35))
    # The glint: two slanted streaks sliding from left to right.
    x = -70 + 140 * phase
    for dx, w in ((0, 12), (18, 5)):
        streak = [(x + dx - w, 40), (x + dx + w, 40), (x + dx + 28 + w, -40), (x + dx + 28 - w, -40)]
        clipped = _clip_poly(streak, -42, -36, 42, 36)
        if len(clipped) >= 3:
            pen.glaze(clipped, P.WHITE, 0.75)
    if cracked:
        pen.line([(22, -36), (30, -14), (20, 4), (34, 30)], 2.5, P.ICE_EDGE)
    # Sparkle on the corner.
    pen.poly(star_points(-30, -26, 9, 2.5, 4), P.WHITE)


def _clip_poly(points, x0, y0, x1, y1):
    """Sutherland-Hodgman clip of a polygon to a rectangle."""
    def clip(pts, inside, cross):
        out = []
        for i, cur in enumerate(pts):
            prev = pts[i - 1]
            if inside(cur):
                if not inside(prev):
                    out.append(cross(prev, cur))
                out.append(cur)
            elif inside(prev):
                out.append(cross(prev, cur))
        return out

    def at_x(x):
        return lambda a, b: (x, a[1] + (b[1] - a[1]) * (x - a[0]) / (b[0] - a[0]))

    def at_y(y):
        return lambda a, b: (a[0] + (b[0] - a[0]) * (y - a[1]) / (b[1] - a[1]), y)

    pts = list(points)
    for inside, cross in ((lambda p: p[0] >= x0, at_x(x0)), (lambda p: p[0] <= x1, at_x(x1)),
                          (lambda p: p[1] >= y0, at_y(y0)), (lambda p: p[1] <= y1, at_y(y1))):
        pts = clip(pts, inside, cross)
        if not pts:
            break
    return pts


def heart(pen, colour=P.HEART):
    pen.shape(heart_points(0, 0, 96), colour, gloss=(-20, -18, 9, 7))


def sparkle(pen, colour=P.GOLD):
    """A four-pointed glint with a smaller one across it."""
    pen.shape(star_points(0, 0, 50, 11, 4), colour, shade=False, light=False, width=pen.lw * 0.8)
    pen.shape(star_points(0, 0, 26, 8, 4, turn=-math.pi / 4), light_of(colour), shade=False, light=False,
              width=pen.lw * 0.6)
    pen.fill_oval(0, 0, 8, 8, P.WHITE)


def petal(pen, colour=None):
    colour = colour or P.SPRING.leaves[0]
    pen.blob([(0, 46), (-28, 10), (-24, -26), (-8, -40), (0, -30), (8, -40), (24, -26), (28, 10)], colour,
             gloss=(-10, -8, 6, 12))
    pen.line([(0, 30), (0, -4)], 3, mix(colour, P.HEART, 0.4))


def leaf(pen, colour, veins=True):
    """A plain pointed leaf, stem at the bottom."""
    pen.blob([(0, 48), (-26, 18), (-30, -12), (-12, -38), (0, -48), (12, -38), (30, -12), (26, 18)], colour)
    if veins:
        v = mix(colour, P.INK, 0.35)
        pen.line([(0, 46), (0, -36)], 3, v)
        for y in (-18, 0, 18):
            pen.line([(0, y + 8), (-14, y - 4)], 2.2, v)
            pen.line([(0, y + 8), (14, y - 4)], 2.2, v)


def maple_leaf(pen, colour):
    pts = [(0, -48), (14, -22), (40, -30), (30, -4), (46, 10), (18, 14), (12, 34), (0, 24),
           (-12, 34), (-18, 14), (-46, 10), (-30, -4), (-40, -30), (-14, -22)]
    pen.shape(pts, colour)
    v = mix(colour, P.INK, 0.35)
    pen.line([(0, 48), (0, -36)], 3, v)
    pen.line([(0, 14), (30, -18)], 2.2, v)
    pen.line([(0, 14), (-30, -18)], 2.2, v)


def ginkgo_leaf(pen, colour):
    pen.blob([(0, 40), (-6, 20), (-40, -14), (-30, -36), (-10, -30), (0, -40), (10, -30), (30, -36),
              (40, -14), (6, 20)], colour)
    v = mix(colour, P.INK, 0.3)
    for a in (-40, -20, 0, 20, 40):
        r = math.radians(a)
        pen.line([(0, 20), (math.sin(r) * 30, 20 - math.cos(r) * 50)], 1.8, v)
    pen.line([(0, 20), (0, 48)], 3.5, v)


def oak_leaf(pen, colour):
    right = [(0, -48), (18, -40), (10, -30), (26, -22), (16, -10), (28, 2), (16, 12), (22, 24), (6, 32), (0, 46)]
    left = [(-x, y) for x, y in reversed(right[1:-1])]
    pen.blob(right + left, colour)
    v = mix(colour, P.INK, 0.35)
    pen.line([(0, 46), (0, -38)], 3, v)


def snowflake(pen, colour=P.WHITE):
    lines = []
    for a in range(6):
        r = math.radians(a * 60)
        c, s = math.cos(r), math.sin(r)
        lines.append([(0, 0), (s * 46, -c * 46)])
        for d in (22, 34):
            bx, by = s * d, -c * d
            for side in (-1, 1):
                r2 = r + side * math.radians(45)
                lines.append([(bx, by), (bx + math.sin(r2) * 14, by - math.cos(r2) * 14)])
    pen.strokes(lines, 6, colour, outline=mix(P.ICE_EDGE, P.WHITE, 0.2))
    pen.fill_oval(0, 0, 9, 9, colour)


def anger_mark(pen, colour=P.ANGER, spread=1.0):
    """Four bent veins round a centre, their corners towards it: the sign of a cross character."""
    vein = [(9 * spread, -36 * spread), (11, -11), (36 * spread, -9 * spread)]
    veins = [[(x * math.cos(k * math.pi / 2) - y * math.sin(k * math.pi / 2),
               x * math.sin(k * math.pi / 2) + y * math.cos(k * math.pi / 2)) for x, y in vein] for k in range(4)]
    pen.strokes(veins, 11, colour, curved=True)


def flower(pen, petals, centre=P.GOLD, n=5):
    for i in range(n):
        a = 2 * math.pi * i / n
        pen.oval(math.sin(a) * 24, -math.cos(a) * 24, 20, 20, petals, light=False)
    pen.oval(0, 0, 16, 16, centre, light=False)


def seedling(pen, leaves=P.SUMMER.leaves[0]):
    pen.curve([(0, 0), (2, -40), (0, -70)], 8, P.INK)
    pen.curve([(0, 0), (2, -40), (0, -70)], 4, mix(leaves, P.INK, 0.2))
    pen.at(-14, -68, 0.5, math.radians(-60)).blob([(0, 46), (-26, 10), (-22, -30), (0, -46), (22, -30), (26, 10)], leaves)
    pen.at(14, -72, 0.5, math.radians(60)).blob([(0, 46), (-26, 10), (-22, -30), (0, -46), (22, -30), (26, 10)], leaves)


def acorn_heap(canvas, x, ground, size, rows, rng):
    """A mound of acorns `rows` high standing on `ground`, centred on x; the top rows are drawn
    first so that the nearer, lower ones overlap them."""
    for row in range(rows - 1, -1, -1):
        count = rows - row + 1 + (rows - row) // 2
        y = ground - row * size * 0.55 - size * 0.4
        for i in range(count):
            px = x + (i - (count - 1) / 2) * size * 0.72 + rng.uniform(-3, 3)
            acorn(pen_for(canvas, px, y + rng.uniform(-2, 2), size, rng.uniform(-0.6, 0.6)))
