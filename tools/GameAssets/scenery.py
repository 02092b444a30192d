"""Skies, hills, meadows and the great tree: the world of the story, the title and the endings."""

import math
import random

from drawing import Pen, cloud, crescent_points, ellipse_points, mix, smooth, star_points
import palette as P
import props


def rng_for(name):
    """The same random numbers for the same picture on every build."""
    return random.Random("tolvane:" + name)


# ---- Sky -----------------------------------------------------------------------------------

def sky(canvas, stops, y0=0, y1=None):
    canvas.gradient(0, y0, canvas.w, canvas.h if y1 is None else y1, stops)


def sun(canvas, x, y, r, colour=P.GOLD):
    pen = props.pen_for(canvas, x, y, r * 2)
    for i in range(12):
        a = 2 * math.pi * i / 12
        pen.line([(math.cos(a) * 62, math.sin(a) * 62), (math.cos(a) * 80, math.sin(a) * 80)], 8,
                 mix(colour, P.WHITE, 0.3))
    pen.oval(0, 0, 50, 50, colour, gloss=(-18, -18, 12, 9))


def moon(canvas, x, y, r):
    canvas.shape(crescent_points(x, y, r, x + r * 0.45, y - r * 0.3, r * 0.85), P.rgb("#fff3c4"),
                 width=max(1.0, r * 0.05), light=False, shade_amount=0.1)


def stars(canvas, rng, n, x0, y0, x1, y1):
    for _ in range(n):
        x, y, s = rng.uniform(x0, x1), rng.uniform(y0, y1), rng.uniform(2.0, 5.0)
        canvas.poly(star_points(x, y, s, s * 0.35, 4), P.rgb("#fff6cf"))


def clouds(canvas, rng, n, x0, y0, x1, y1, colour=P.WHITE, size=1.0):
    for _ in range(n):
        cx, cy = rng.uniform(x0, x1), rng.uniform(y0, y1)
        w = rng.uniform(40, 80) * size
        circles = [(cx + dx * w, cy - abs(dx) * w * 0.1 * 0 + dy * w, r * w)
                   for dx, dy, r in ((-0.5, 0.08, 0.3), (-0.15, -0.12, 0.42), (0.25, -0.05, 0.36), (0.6, 0.1, 0.26))]
        cloud(canvas, circles, colour, outline=mix(colour, P.ICE_EDGE, 0.45), width=1.0, light=False)


# ---- Land ----------------------------------------------------------------------------------

def hills(canvas, season, horizon, rng, far=True):
    """Two rows of rolling hills whose tops sit around `horizon`."""
    w = canvas.w
    rows = ((season.far, horizon - 34, 26), (season.hills, horizon - 6, 20)) if far else ((season.hills, horizon - 6, 20),)
    for colour, top, amp in rows:
        pts = [(-10, canvas.h + 10)]
        phase = rng.uniform(0, 6.28)
        for i in range(0, 33):
            x = -10 + i * (w + 20) / 32
            pts.append((x, top + amp * 0.5 * (math.sin(x / w * 7 + phase) + 0.6 * math.sin(x / w * 13 + phase * 2))))
        pts.append((w + 10, canvas.h + 10))
        canvas.shape(pts, colour, outline=mix(colour, P.INK, 0.35), width=1.0, shade=False, light=False)


def meadow(canvas, season, top, rng, tufts=24, flowers=True):
    """The ground from `top` down: a gently curved field with grass, flowers, leaves or snow."""
    w, h = canvas.w, canvas.h
    pts = [(-10, h + 10), (-10, top + 6)]
    for i in range(17):
        x = i * w / 16
        pts.append((x, top + 5 * math.sin(i * 0.9 + 1)))
    pts += [(w + 10, top + 6), (w + 10, h + 10)]
    canvas.shape(pts, season.ground, outline=mix(season.ground, P.INK, 0.45), width=1.2, shade=False, light=False)
    for _ in range(tufts):
        x, y = rng.uniform(0, w), rng.uniform(top + 10, h - 4)
        grass_tuft(canvas, x, y, rng.uniform(8, 14) * (0.6 + 0.4 * (y - top) / max(1, h - top)), season)
    if flowers:
        for _ in range(tufts // 2):
            x, y = rng.uniform(0, w), rng.uniform(top + 12, h - 4)
            ground_detail(canvas, x, y, rng, season)


def grass_tuft(canvas, x, y, size, season):
    colour = season.grass
    for dx, lean in ((-0.35, -0.5), (0, 0), (0.35, 0.5)):
        canvas.line([(x + dx * size, y), (x + dx * size + lean * size * 0.5, y - size)], max(1.0, size * 0.16),
                    mix(colour, P.INK, 0.15))


def ground_detail(canvas, x, y, rng, season):
    s = rng.uniform(7, 11)
    if season is P.SPRING:
        props.flower(props.pen_for(canvas, x, y, s, lw=0.8), rng.choice([P.WHITE, P.SPRING.leaves[0], P.rgb("#fff07a")]))
    elif season is P.SUMMER:
        props.flower(props.pen_for(canvas, x, y, s, lw=0.8), rng.choice([P.WHITE, P.rgb("#ffe24a"), P.rgb("#9fd0ff")]))
    elif season is P.AUTUMN:
        props.maple_leaf(props.pen_for(canvas, x, y, s * 1.4, rng.uniform(-1, 1), lw=0.8), rng.choice(P.AUTUMN.leaves))
    else:
        cloud(canvas, [(x, y, s * 0.6), (x + s * 0.6, y + 1, s * 0.45)], P.WHITE, outline=P.rgb("#b9c8e0"),
              width=0.8, light=False)


# ---- The great tree ---------------------------------------------------------------------------

def great_tree(canvas, x, ground, height, season, rng, hollow=True, lamp=False):
    """The squirrels' great tree: roots, a broad trunk with the family's hollow, and a crown in the
    season's dress. 100 units are `height` pixels; (x, ground) is the foot of the trunk."""
    pen = Pen(canvas, x, ground, height / 100.0)
    pen.lw = max(1.0, min(2.6, height * 0.008))
    bark = P.BARK
    crown = [(0, -72, 24), (-24, -66, 18), (25, -67, 19), (-13, -86, 16), (14, -87, 16), (0, -94, 12),
             (-38, -58, 12), (38, -59, 12), (-34, -76, 12), (34, -78, 12)]
    crown += [(rng.uniform(-36, 36), rng.uniform(-90, -56), rng.uniform(8, 12)) for _ in range(6)]
    # Branches reaching into the crown.
    limbs = [[(-2, -46), (-16, -56), (-34, -60)], [(2, -50), (18, -60), (36, -62)],
             [(-1, -58), (-8, -72), (-16, -84)], [(2, -60), (10, -74), (16, -86)], [(0, -60), (0, -80), (0, -92)]]
    if season is not P.WINTER:
        _crown(pen, crown, season, rng, back=True)
        for limb in limbs:
            pen.curve(limb, 7.0, P.INK)
            pen.curve(limb, 5.0, bark)
    else:
        snowy_branches(canvas, [pen.map(p) for p in ((-3, -58), (0, -60), (3, -58))], (-0.9, 0.05, 0.9),
                       height * 0.2, height * 0.05, 3, bark, rng)
    # Trunk and roots.
    trunk = [(-19, 0), (-12, -5), (-9, -20), (-8, -40), (-6, -56), (-3, -62), (3, -62), (6, -56), (8, -40),
             (9, -20), (12, -5), (19, 0)]
    pen.shape(smooth(trunk, closed=True, steps=4), bark, shade_amount=0.1)
    for bx, top, bottom in ((-4, -50, -12), (3, -40, -6), (-1, -28, -16)):
        pen.curve([(bx, bottom), (bx + 1.5, (top + bottom) / 2), (bx, top)], 1.2, P.BARK_DARK)
    if hollow:
        pen.oval(2, -30, 4.6, 6.0, P.rgb("#3b2316"), shade=False, light=False)
        if lamp:
            pen.fill_oval(2, -29.5, 3.2, 4.4, P.rgb("#ffcf66"))
            pen.fill_oval(1.2, -30.5, 1.4, 2.0, P.rgb("#fff1c2"))
        pen.curve([(-3, -35.5), (2, -37.5), (7, -35.5)], 1.6, P.BARK_DARK)
    if season is not P.WINTER:
        _crown(pen, crown, season, rng, back=False)
    return pen


def snowy_branches(canvas, roots, angles, length, width, depth, bark, rng):
    """A bare crown in winter: branches forking from each root point at the given angles (0 is
    straight up), every one with a ridge of snow along its top."""
    branches = []

    def grow(x, y, angle, length, width, depth):
        ex, ey = x + math.sin(angle) * length, y - math.cos(angle) * length
        branches.append(((x, y), (ex, ey), width))
        if depth > 0:
            for turn in (-0.45, 0.4):
                grow(ex, ey, angle + turn + rng.uniform(-0.15, 0.15), length * 0.72, width * 0.65, depth - 1)

    for (x, y), angle in zip(roots, angles):
        grow(x, y, angle, length, width, depth)
    edge = max(1.2, width * 0.2)
    for a, b, w in branches:
        canvas.line([a, b], w + 2 * edge, P.INK)
    for a, b, w in branches:
        canvas.line([a, b], w, bark)
    ridges = [([(a[0], a[1] - w * 0.55), (b[0], b[1] - w * 0.55)], w * 0.7 + edge) for a, b, w in branches]
    for pts, w in ridges:
        canvas.line(pts, w + 2 * edge, P.rgb("#9fb3d4"))
    for pts, w in ridges:
        canvas.line(pts, w, P.WHITE)


def _crown(pen, circles, season, rng, back):
    c = pen.c
    s = pen.s
    if back:
        deep = mix(season.leaves[0], season.leaves[2], 0.6)
        cloud(c, [(*pen.map((x * 1.08, y - 3)), r * s * 1.02) for x, y, r in circles], deep,
              outline=P.INK, width=pen.lw, light=False)
        return
    front = [(x, y, r * 0.8) for x, y, r in circles if y > -90]
    cloud(c, [(*pen.map((x, y)), r * s) for x, y, r in front], season.leaves[0], outline=P.INK, width=pen.lw)
    # Blossom, fruit or bright leaves dotted over the crown.
    for _ in range(28):
        x, y, r = rng.choice(front)
        a, d = rng.uniform(0, 6.28), rng.uniform(0, r * 0.8)
        px, py = pen.map((x + math.cos(a) * d, y + math.sin(a) * d))
        if season is P.SPRING:
            props.flower(props.pen_for(c, px, py, 5.5 * s, lw=0.6), P.WHITE, centre=P.rgb("#f27ea1"))
        elif season is P.SUMMER:
            c.ellipse(px, py, 1.6 * s, 1.6 * s, season.leaves[1])
        else:
            props.maple_leaf(props.pen_for(c, px, py, 5 * s, rng.uniform(-1, 1), lw=0.6),
                             rng.choice(season.leaves[1:]) if season is P.AUTUMN else season.leaves[1])


# ---- A whole landscape ------------------------------------------------------------------------

def landscape(canvas, season, rng, time="day", horizon=300, tree=None, clouds_n=3, tufts=24, lamp=False):
    """Sky, hills and meadow, with the great tree at tree = (x, ground, height) when given."""
    w = canvas.w
    if time == "night":
        sky(canvas, P.NIGHT_SKY, 0, horizon + 20)
        stars(canvas, rng, 40, 0, 0, w, horizon - 40)
        moon(canvas, w * 0.82, horizon * 0.25, 26)
    elif time == "dusk":
        sky(canvas, P.DUSK_SKY, 0, horizon + 20)
        sun(canvas, w * 0.78, horizon - 10, 30, P.rgb("#ffb347"))
    else:
        sky(canvas, season.sky, 0, horizon + 20)
        clouds(canvas, rng, clouds_n, 40, 30, w - 40, horizon * 0.45)
    night = time == "night"
    s2 = season
    if night:
        s2 = P.Season(season.name, season.sky, mix(season.ground, P.rgb("#2a2f5c"), 0.5),
                      mix(season.grass, P.rgb("#2a2f5c"), 0.5), season.leaves, season.accent,
                      mix(season.hills, P.rgb("#2a2f5c"), 0.55), mix(season.far, P.rgb("#2a2f5c"), 0.6))
    hills(canvas, s2, horizon, rng)
    if tree is not None:
        tx, tg, th = tree
        meadow(canvas, s2, tg - 10, rng, tufts=tufts, flowers=not night)
        great_tree(canvas, tx, tg, th, season, rng, lamp=lamp)
    else:
        meadow(canvas, s2, horizon + 40, rng, tufts=tufts, flowers=not night)


def snowfall(canvas, rng, n, phase=0.0, y0=0, y1=None, size=(3, 7)):
    """Snowflakes scattered over the picture; phase moves them down (for animation cells)."""
    y1 = canvas.h if y1 is None else y1
    for _ in range(n):
        x, y, s = rng.uniform(0, canvas.w), rng.uniform(y0, y1), rng.uniform(*size)
        y = y0 + ((y - y0) + phase * (y1 - y0) * 0.25 * (s / size[1])) % (y1 - y0)
        x += math.sin(phase * 6.28 + y * 0.05) * 4
        cloud(canvas, [(x, y, s)], P.WHITE, outline=P.rgb("#9fb3d4"), width=0.8, shade=False, light=False)


def tree_room(canvas, rng, season):
    """Inside the great tree: plank walls, a lamp, a round window showing the season outside and
    a wooden floor."""
    canvas.gradient(0, 0, 640, 480, [(0, P.rgb("#6b4127")), (1, P.rgb("#8a5a36"))])
    for x in range(-20, 660, 48):
        canvas.line([(x + rng.uniform(-4, 4), 0), (x + rng.uniform(-6, 6), 480)], 2.0, P.rgb("#5a361f"))
    glass = ellipse_points(470, 130, 70, 70, 60)
    if season is P.WINTER:
        canvas.gradient_poly(glass, [(0, P.rgb("#3b4a86")), (1, P.rgb("#8ea2d6"))])
        for _ in range(14):
            a, d = rng.uniform(0, 6.28), rng.uniform(0, 58)
            canvas.ellipse(470 + math.cos(a) * d, 130 + math.sin(a) * d, 3, 3, P.WHITE)
    else:
        canvas.gradient_poly(glass, [(0, season.sky[0][1]), (0.7, season.sky[1][1]), (1, season.leaves[1])])
        for _ in range(8):
            a, d = rng.uniform(0, 6.28), rng.uniform(0, 56)
            props.flower(props.pen_for(canvas, 470 + math.cos(a) * d, 130 + math.sin(a) * d, 12, lw=0.8), P.WHITE,
                         centre=P.rgb("#f27ea1"))
    _ring(canvas, 470, 130, 66, 80, P.WOOD_LIGHT)
    canvas.line([(404, 130), (536, 130)], 5, P.WOOD_DARK)
    canvas.line([(470, 64), (470, 196)], 5, P.WOOD_DARK)
    canvas.shape([(-10, 330), (650, 330), (650, 490), (-10, 490)], P.WOOD, width=2.0, shade=False, light=False)
    for y in (360, 400, 446):
        canvas.line([(-10, y), (650, y)], 1.6, P.WOOD_DARK)
    canvas.radial(130, 150, 70, P.rgb("#ffe9a8"), P.rgb("#8a5a36"))
    canvas.line([(130, 0), (130, 110)], 2.0, P.INK)
    pen = props.pen_for(canvas, 130, 132, 44, lw=1.6)
    pen.oval(0, 0, 40, 46, P.rgb("#ffd36b"), gloss=(-12, -14, 8, 10))


def _ring(canvas, cx, cy, r_in, r_out, colour):
    """A ring such as a window frame."""
    n = 60
    outer = [(cx + r_out * math.cos(2 * math.pi * i / n), cy + r_out * math.sin(2 * math.pi * i / n)) for i in range(n + 1)]
    inner = [(cx + r_in * math.cos(2 * math.pi * i / n), cy + r_in * math.sin(2 * math.pi * i / n)) for i in range(n + 1)]
    mid = [(cx + (r_in + r_out) / 2 * math.cos(2 * math.pi * i / n), cy + (r_in + r_out) / 2 * math.sin(2 * math.pi * i / n))
           for i in range(n + 1)]
    canvas.line(outer, 2.4, P.INK)
    canvas.line(inner, 2.4, P.INK)
    canvas.line(mid, r_out - r_in - 2.4, colour, round_caps=False)
