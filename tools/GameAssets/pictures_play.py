"""Pictures of the play screen: pieces, effects, the board with its labels, the season trees,
the number font, the calendar cells, balloons and the side character."""

import math

from drawing import LATIN_FONT, Canvas, Pen, cloud, mix, rounded_rect_points, smooth, star_points
import characters as C
import lettering as L
import palette as P
import props
import scenery as S

WELL = (193, 0, 469, 428)  # the board's transparent well: six columns of 46 pixels
COLUMNS = [216 + 46 * i for i in range(6)]


# ---- Pieces ------------------------------------------------------------------------------------

def nut(canvas, cell):
    props.acorn(props.pen_for(canvas, 23, 20.5, 37, lw=1.1))


def ice(canvas, cell):
    props.ice_block(props.pen_for(canvas, 23, 20, 44, lw=1.1), cell / 4)


def ice_nut(canvas, cell):
    def inside(pen):
        props.acorn(pen.at(0, 2, 0.62), tint=P.ICE_DEEP, t=0.3)
    props.ice_block(props.pen_for(canvas, 23, 20, 44, lw=1.1), cell / 4, inside)


def ice_pim(canvas, cell):
    """A hero frozen in ice (loaded, not shown in play)."""
    def inside(pen):
        C.pim(pen.c, pen.x, pen.y + 16 * pen.s * 100 / 100 * 0.36, 30, C.Pose(eyes="closed", mouth="o"),
              tint=P.ICE_DEEP)
    props.ice_block(props.pen_for(canvas, 23, 20, 44, lw=1.1), cell / 4, inside)


def ice_heart(canvas, cell):
    def inside(pen):
        props.heart(pen.at(0, 0, 0.55), mix(P.HEART, P.ICE_DEEP, 0.3))
    props.ice_block(props.pen_for(canvas, 23, 20, 44, lw=1.1), cell / 4, inside)


def nut_glow(canvas, cell):
    """The pulsing light behind a falling nut: a warm halo with rays."""
    pen = Pen(canvas, 34, 27, 1.0)
    pen.lw = 1.0
    rays = []
    for i in range(16):
        a = 2 * math.pi * (i + 0.5) / 16
        r = 26 if i % 2 == 0 else 22
        rays.append((math.cos(a) * r * 1.25, math.sin(a) * r))
        a2 = 2 * math.pi * (i + 1) / 16
        rays.append((math.cos(a2) * 17 * 1.25, math.sin(a2) * 17))
    pen.shape(rays, P.rgb("#ffe58a"), outline=P.rgb("#f0b43c"), shade=False, light=False)
    pen.oval(0, 0, 24, 19, P.rgb("#fff3b8"), outline=None, shade=False, light=False)
    pen.oval(0, 0, 17, 14, P.rgb("#fffbe6"), outline=None, shade=False, light=False)


# Hero sheets: rows of four cells, 46 x 40.
def hero_front(canvas, cell):
    C.pim(canvas, 20, 39, 37, C.Pose(view="front", phase=cell / 4))


def hero_left(canvas, cell):
    walking = cell < 4
    C.pim(canvas, 21, 39, 36, C.Pose(view="side", phase=(cell % 4) / 4, walk=walking))


def hero_right(canvas, cell):
    walking = cell < 4
    C.pim(canvas, 25, 39, 36, C.Pose(view="side", phase=(cell % 4) / 4, walk=walking), flip=True)


def side_character(canvas, cell):
    """Pimuko beside the board, four cells of her idle cycle."""
    acorn = lambda pen: props.acorn(pen.at(0, -4, 0.3))
    C.pimuko(canvas, 98, 256, 236, C.Pose(view="front", phase=cell / 4, arms="hold", hold=acorn))


# ---- Effects -----------------------------------------------------------------------------------

def sparkle(canvas, cell):
    props.sparkle(props.pen_for(canvas, 32, 32, 62, lw=1.0), P.rgb("#fff0a0"))


def heart(canvas, cell):
    props.heart(props.pen_for(canvas, 32, 33, 60, lw=1.6))


def drift(kind):
    def draw(canvas, cell):
        pen = props.pen_for(canvas, 32, 32, 58, math.radians(-20), lw=1.4)
        if kind == "spring":
            props.petal(pen, P.SPRING.leaves[0])
        elif kind == "summer":
            props.leaf(pen, P.SUMMER.leaves[0])
        elif kind == "autumn01":
            props.maple_leaf(pen, P.AUTUMN.leaves[0])
        elif kind == "autumn02":
            props.ginkgo_leaf(pen, P.rgb("#f6c23a"))
        elif kind == "autumn03":
            props.oak_leaf(pen, P.rgb("#b5652e"))
        else:
            props.snowflake(props.pen_for(canvas, 32, 32, 58, lw=1.0))
    draw.__name__ = "drift_" + kind
    return draw


def anger(spread):
    def draw(canvas, cell):
        props.anger_mark(props.pen_for(canvas, 32, 32, 56 * spread, math.radians(8 * spread), lw=1.0))
    draw.__name__ = "anger_%g" % spread
    return draw


# ---- Numbers and calendar ----------------------------------------------------------------------

NUMBER_FILL = P.rgb("#fff7df")


def number_font(canvas, cell):
    """Cells 0-9 the digits, cell 10 the clock separator; glyphs at most 16 pixels wide."""
    if cell < 10:
        canvas.text(16, 16.5, str(cell), 20, NUMBER_FILL, outline=P.INK, width=1.7, font=LATIN_FONT)
    else:
        for y in (11, 22):
            pen = props.pen_for(canvas, 16, y, 7, lw=1.2)
            pen.oval(0, 0, 48, 48, NUMBER_FILL, shade=False, light=False, width=1.6)


YEAR_TEXT = ["1年目", "2年目", "3年目", "4年目"]
SEASON_TEXT = ["春", "夏", "秋", "冬"]


def year(canvas, cell):
    L.title_text(canvas, 80, 36, YEAR_TEXT[cell], 40, P.rgb("#fff3c8"), halo=None)


def month(canvas, cell):
    text = "%d月" % (cell + 1)
    L.title_text(canvas, 50, 34, text, 34, P.rgb("#ffffff"), halo=None)


def season_badge(canvas, cell):
    s = P.SEASONS[cell]
    pen = props.pen_for(canvas, 40, 32, 58, lw=1.6)
    pen.oval(0, 0, 50, 50, s.leaves[0] if cell != 3 else P.rgb("#9fc2ea"))
    deco = props.pen_for(canvas, 58, 14, 18, math.radians(30), lw=1.0)
    if cell == 0:
        props.flower(deco, P.WHITE, centre=P.rgb("#f27ea1"))
    elif cell == 1:
        props.leaf(deco, P.SUMMER.leaves[1])
    elif cell == 2:
        props.maple_leaf(deco, P.AUTUMN.leaves[2])
    else:
        props.snowflake(deco)
    L.title_text(canvas, 39, 34, SEASON_TEXT[cell], 28, P.WHITE, halo=None)


# ---- Balloons, labels and pause --------------------------------------------------------------

def balloon_small(canvas, cell):
    """A round speech balloon; its tail points down-left (the game mirrors it)."""
    pen = Pen(canvas, 63, 39, 1.0)
    pen.lw = 1.8
    body = [(math.cos(a) * 54, math.sin(a) * 29) for a in (2 * math.pi * i / 60 for i in range(60))]
    tail = [(-30, 20), (-50, 37), (-18, 26)]
    pen.shape(tail, P.WHITE, shade=False, light=False)
    pen.shape(body, P.WHITE, shade_amount=0.08, light=False)
    pen.poly([(-29, 18), (-46, 34), (-18, 24)], P.WHITE)


def balloon_big(canvas, cell):
    """A spiky shout balloon for big combos; its tail points down-right."""
    pen = Pen(canvas, 63, 39, 1.0)
    pen.lw = 1.8
    pts = []
    for i in range(28):
        a = 2 * math.pi * i / 28
        r = 1.0 if i % 2 == 0 else 0.8
        pts.append((math.cos(a) * 58 * r, math.sin(a) * 31 * r))
    pen.shape([(22, 20), (56, 38), (30, 14)], P.rgb("#fff2a8"), shade=False, light=False)
    pen.shape(pts, P.rgb("#fff2a8"), shade_amount=0.08, light=False)


def combo_label(canvas, cell):
    L.label(canvas, 63, 39, "コンボ", 17, P.rgb("#ff7a3c"), outline=P.WHITE)


def pause(canvas, cell):
    L.panel(canvas, 4, 4, 368, 74, fill=P.rgb("#5b3a22"), edge=P.rgb("#2e1a0e"), radius=18, width=2.4)
    L.title_text(canvas, 186, 34, "ひとやすみ中", 34, P.rgb("#fff3c8"), halo=None)
    L.label(canvas, 186, 62, "もう一度ポーズキーでつづける", 12, P.rgb("#f6d9a8"), outline=None)


# ---- The board -------------------------------------------------------------------------------

def board(canvas, cell):
    """The wooden frame round the well, with the labels of everything drawn on it."""
    rng = S.rng_for("board")
    x0, y0, x1, y1 = WELL
    # Panels of planks left, right and below the well.
    for left, right in ((0, x0), (x1, 640)):
        canvas.rect(left, 0, right, 480, P.WOOD)
        _planks(canvas, left, 0, right, 480, rng)
    canvas.rect(x0, y1, x1, 480, P.WOOD_DARK)
    _planks(canvas, x0, y1, x1, 480, rng, horizontal=True)
    # The rim of the well and the floor beam.
    canvas.rect(x0 - 10, 0, x0, y1 + 12, P.WOOD_LIGHT)
    canvas.rect(x0 - 12, 0, x0 - 10, y1 + 12, P.WOOD_DARK)
    canvas.rect(x1, 0, x1 + 10, y1 + 12, P.WOOD_LIGHT)
    canvas.rect(x1 + 10, 0, x1 + 12, y1 + 12, P.WOOD_DARK)
    canvas.rect(x0 - 12, y1, x1 + 12, y1 + 12, P.WOOD_LIGHT)
    canvas.rect(x0 - 12, y1 + 12, x1 + 12, y1 + 14, P.WOOD_DARK)
    canvas.rect(x0 - 2, 0, x0, y1, P.WOOD_DARK)
    canvas.rect(x1, 0, x1 + 2, y1, P.WOOD_DARK)
    # The top-out line: small red flags on the rim.
    for x, d in ((x0 - 11, 1), (x1 + 11, -1)):
        canvas.shape([(x, 8), (x + d * 9, 13), (x, 18)], P.rgb("#e04848"), width=1.0, shade=False, light=False)
    # Left: calendar, controls, score, best score and clock.
    _plaque(canvas, 10, 36, 178, 132, "こよみ")
    _plaque(canvas, 10, 146, 178, 288, "あそびかた", dark=False)
    guide = [("← →", "よこにうごかす"), ("↓", "はやくおとす"), ("↑", "ゆっくりおとす"), ("Z", "いれかえる"),
             ("SPACE", "ひとやすみ")]
    for i, (key, what) in enumerate(guide):
        y = 177 + i * 22
        L.latin(canvas, 46, y, key, 11, P.WHITE, P.INK)
        L.label(canvas, 118, y, what, 12, P.TEXT, outline=None)
    _plaque(canvas, 10, 300, 178, 360, "スコア")
    _plaque(canvas, 10, 368, 178, 422, "ハイスコア")
    _plaque(canvas, 10, 430, 178, 470, None)
    L.label(canvas, 32, 450, "タイム", 12, P.rgb("#ffe7b0"), outline=P.INK)
    # Right: next pair and gauge.
    _plaque(canvas, 498, 58, 616, 120, "つぎ")
    _plaque(canvas, 506, 150, 604, 244, "コンボ")
    for bx, top in ((530, 212), (550, 192), (570, 172)):
        canvas.shape(rounded_rect_points(bx - 2, top - 2, bx + 12, 234, 3), P.rgb("#2a1a10"),
                     outline=P.rgb("#8a5a30"), width=1.2, shade=False, light=False)
    # Right below: a leafy window where the side character stands.
    _alcove(canvas, 478, 258, 632, 470, rng)


def _planks(canvas, x0, y0, x1, y1, rng, horizontal=False):
    grain = mix(P.WOOD, P.WOOD_DARK, 0.55)
    if horizontal:
        for y in range(int(y0) + 14, int(y1), 16):
            canvas.rect(x0, y, x1, y + 1, grain)
        return
    step = 32
    for x in range(int(x0) + step, int(x1), step):
        canvas.rect(x, y0, x + 1.2, y1, grain)
    for _ in range(int((x1 - x0) * (y1 - y0) / 3000)):
        x, y = rng.uniform(x0 + 4, x1 - 4), rng.uniform(y0, y1)
        canvas.line([(x, y), (x + rng.uniform(-1, 1), y + rng.uniform(10, 24))], 0.8, mix(P.WOOD, P.WOOD_DARK, 0.3))


def _plaque(canvas, x0, y0, x1, y1, title, dark=True):
    fill = P.rgb("#4e321e") if dark else P.PAPER
    L.panel(canvas, x0, y0, x1, y1, fill=fill, edge=P.rgb("#2e1a0e"), radius=8, width=1.6)
    if title:
        w = canvas.text_size(title, 12)[0] + 16
        L.panel(canvas, x0 + 8, y0 - 8, x0 + 8 + w, y0 + 8, fill=P.rgb("#f6c86a"), edge=P.rgb("#2e1a0e"),
                radius=6, width=1.2)
        canvas.text(x0 + 8 + w / 2, y0, title, 12, P.TEXT, outline=None)


def _alcove(canvas, x0, y0, x1, y1, rng):
    pts = [(x0, y1), (x0, y0 + 60)] + [((x0 + x1) / 2 + (x1 - x0) / 2 * math.cos(a), y0 + 60 - 60 * math.sin(a))
                                       for a in (math.pi - math.pi * i / 24 for i in range(25))] + [(x1, y1)]
    canvas.gradient_poly(pts, [(0, P.rgb("#fbf1da")), (1, P.rgb("#e6c893"))], outline=P.WOOD_DARK, width=2.4)
    # Ivy leaves round the arch.
    for i in range(11):
        a = math.pi - math.pi * i / 10
        x = (x0 + x1) / 2 + ((x1 - x0) / 2) * math.cos(a)
        y = y0 + 60 - 60 * math.sin(a)
        props.leaf(props.pen_for(canvas, x, y, 14, a + math.pi / 2, lw=0.8), P.SUMMER.leaves[i % 2])


# ---- The season trees behind the well -------------------------------------------------------------

TREE_X = 222  # the middle of the part of the picture that shows through the well


def season_tree(index):
    """The great tree seen through the well, 640 x 2048: the ground at the bottom, the trunk with
    the family's door, limbs and the crown at the top. The play screen rises through it over a
    season, so every height has something to look at."""
    season = P.SEASONS[index]

    def draw(canvas, cell):
        rng = S.rng_for("tree-" + season.name)
        w, h = canvas.w, canvas.h
        soft = lambda c: mix(c, season.sky[-1][1], 0.18)
        S.sky(canvas, [(0, season.sky[0][1]), (0.7, season.sky[1][1]), (1, season.sky[2][1])], 0, h)
        if season is P.WINTER:
            S.snowfall(canvas, rng, 160, 0, 0, h - 200, size=(3, 6))
        else:
            S.clouds(canvas, rng, 9, 20, 120, w - 20, h - 420, size=0.9)
        # Distant trees on the hills behind the trunk's foot.
        S.hills(canvas, season, h - 230, rng)
        for x in range(-20, w + 40, 70):
            r = rng.uniform(26, 40)
            cloud(canvas, [(x, h - 250 - r * 0.4, r), (x + r * 0.7, h - 240, r * 0.8)],
                  mix(season.leaves[2], season.far, 0.5), outline=mix(season.far, P.INK, 0.4), width=1.2,
                  light=False)
        S.meadow(canvas, season, h - 150, rng, tufts=30)
        pen = Pen(canvas, TREE_X, h - 90, 1.0)
        pen.lw = 2.4
        bark, dark = soft(P.BARK), soft(P.BARK_DARK)
        limbs = [((-1, 1510), (-210, 1390)), ((1, 1230), (230, 1120)), ((-1, 930), (-230, 830)),
                 ((1, 720), (240, 600)), ((-1, 520), (-200, 400)), ((1, 420), (180, 300))]
        # Limbs behind the trunk, each ending in a cluster of leaves (or snow).
        for (side, y), (dx, ty) in limbs:
            start = (TREE_X + side * 30, y)
            mid = (TREE_X + dx * 0.5, (y + ty) / 2 - 30)
            end = (TREE_X + dx, ty)
            canvas.line(smooth([start, mid, end], closed=False), 30, P.INK)
            canvas.line(smooth([start, mid, end], closed=False), 25, bark)
            _foliage(canvas, end[0], end[1], 110, season, rng)
        # The trunk from the roots to the crown.
        trunk = [(TREE_X - 150, h - 70), (TREE_X - 85, h - 120), (TREE_X - 70, h - 300), (TREE_X - 62, 900),
                 (TREE_X - 52, 400), (TREE_X - 40, 150), (TREE_X + 40, 150), (TREE_X + 52, 400), (TREE_X + 62, 900),
                 (TREE_X + 70, h - 300), (TREE_X + 85, h - 120), (TREE_X + 150, h - 70)]
        canvas.shape(smooth(trunk, steps=6), bark, width=2.6, shade_amount=0.07, light=False)
        for x in range(-40, 60, 24):
            pts = [(TREE_X + x + rng.uniform(-6, 6), y) for y in range(240, h - 100, 160)]
            canvas.line(smooth(pts, closed=False), 2.2, dark)
        # The family's door and window, with a little balcony.
        _door(canvas, TREE_X, 1590, season)
        _window(canvas, TREE_X + 8, 1030, lamp=season is P.WINTER)
        # The crown.
        for i in range(16):
            x = TREE_X + rng.uniform(-240, 260)
            y = rng.uniform(0, 330)
            _foliage(canvas, x, y, rng.uniform(120, 170), season, rng)
        if season is P.WINTER:
            for (side, y), (dx, ty) in limbs:
                cloud(canvas, [(TREE_X + dx * t, (y + ty) / 2 - 30 + (ty - y) * (t - 0.5) - 12, 10)
                               for t in (0.3, 0.5, 0.7, 0.9)], P.WHITE, outline=P.rgb("#9fb3d4"), width=2.0,
                      light=False)
    draw.__name__ = "season_tree_" + season.name
    return draw


def _foliage(canvas, x, y, size, season, rng):
    circles = [(x + rng.uniform(-0.5, 0.5) * size, y + rng.uniform(-0.35, 0.35) * size, rng.uniform(0.22, 0.34) * size)
               for _ in range(7)]
    back = mix(season.leaves[0], season.leaves[2], 0.6)
    cloud(canvas, [(cx + 6, cy + 8, r) for cx, cy, r in circles], back, width=2.4, light=False)
    cloud(canvas, [(cx, cy, r * 0.86) for cx, cy, r in circles], season.leaves[0], width=2.4)
    for _ in range(5):
        cx, cy, r = rng.choice(circles)
        px, py = cx + rng.uniform(-0.6, 0.6) * r, cy + rng.uniform(-0.6, 0.6) * r
        if season is P.SPRING:
            props.flower(props.pen_for(canvas, px, py, 18, lw=1.2), P.WHITE, centre=P.rgb("#f27ea1"))
        elif season is P.AUTUMN:
            props.maple_leaf(props.pen_for(canvas, px, py, 18, rng.uniform(-1, 1), lw=1.2), season.leaves[1])
        elif season is P.SUMMER:
            props.acorn(props.pen_for(canvas, px, py, 16, lw=1.2))


def _door(canvas, x, y, season):
    pts = [(x - 26, y + 40), (x - 26, y - 6)] + [(x + 26 * math.cos(a), y - 6 - 30 * math.sin(a))
                                                  for a in (math.pi - math.pi * i / 16 for i in range(17))] + [(x + 26, y + 40)]
    canvas.shape(pts, P.rgb("#c0392b"), width=2.4, shade_amount=0.12)
    canvas.ellipse(x + 14, y + 10, 3.5, 3.5, P.GOLD)
    canvas.rect(x - 44, y + 40, x + 44, y + 48, P.WOOD_DARK)
    canvas.rect(x - 44, y + 38, x + 44, y + 42, P.WOOD_LIGHT)


def _window(canvas, x, y, lamp):
    canvas.shape([(x + 22 * math.cos(a), y + 22 * math.sin(a)) for a in (2 * math.pi * i / 32 for i in range(32))],
                 P.rgb("#ffd877") if lamp else P.rgb("#9fd6f0"), width=2.4, shade=False, light=False)
    canvas.line([(x - 22, y), (x + 22, y)], 2.4, P.INK)
    canvas.line([(x, y - 22), (x, y + 22)], 2.4, P.INK)
