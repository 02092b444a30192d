"""Pictures of the play screen: pieces, effects, the board with its labels, the season trees,
the number font, the calendar cells, balloons and the side character."""

import math

from drawing import LATIN_FONT, Pen, cloud, ellipse_points, light_of, mix, rounded_rect_points, shade_of, smooth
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
        props.acorn(pen.at(0, 2, 0.62))
    props.ice_block(props.pen_for(canvas, 23, 20, 44, lw=1.1), cell / 4, inside)


def ice_pim(canvas, cell):
    """A hero frozen in ice (loaded, not shown in play)."""
    C.frozen_pim(canvas, 23, 20, 44, cell / 4)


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
    C.pimuko(canvas, 88, 256, 196, C.Pose(view="front", phase=cell / 4, arms="hold", hold=acorn))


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
# Limbs of the great tree: (height on the trunk, side, reach, rise), bottom to top.
LIMBS = [(1560, -1, 150, 120), (1330, 1, 160, 110), (1080, -1, 170, 120), (860, 1, 150, 120),
         (650, -1, 160, 140), (470, 1, 170, 150), (330, -1, 140, 130)]


def season_tree(index):
    """The great tree seen through the well, 640 x 2048: the ground at the bottom, the trunk with
    the family's door and window, limbs in leaf (or snow) at every height and the crown at the
    top. The play screen rises through it over a season, so every height has something to see."""
    season = P.SEASONS[index]

    def draw(canvas, cell):
        rng = S.rng_for("tree-" + season.name)
        w, h = canvas.w, canvas.h
        S.sky(canvas, [(0, season.sky[0][1]), (0.75, season.sky[1][1]), (1, season.sky[2][1])], 0, h)
        if season is P.WINTER:
            S.snowfall(canvas, rng, 140, 0, 0, h - 260, size=(3, 6))
        else:
            S.clouds(canvas, rng, 10, 20, 100, w - 20, h - 420, size=0.9)
        _far_forest(canvas, season, h - 250, rng)
        S.meadow(canvas, season, h - 150, rng, tufts=34)
        bark = mix(P.BARK, season.sky[-1][1], 0.12)
        for y, side, reach, rise in LIMBS:
            _limb(canvas, y, side, reach, rise, bark, season, rng)
        _trunk(canvas, h, bark, season, rng)
        _crown(canvas, season, rng)
    draw.__name__ = "season_tree_" + season.name
    return draw


def _far_forest(canvas, season, top, rng):
    S.hills(canvas, season, top + 20, rng)
    far = mix(season.leaves[2] if season is not P.WINTER else season.leaves[1], season.far, 0.55)
    for x in range(-30, canvas.w + 60, 56):
        r = rng.uniform(24, 36)
        y = top + rng.uniform(-10, 10)
        canvas.rect(x - 3, y, x + 3, y + 60, mix(P.BARK, season.far, 0.6))
        cloud(canvas, [(x, y - r * 0.4, r), (x - r * 0.6, y + r * 0.2, r * 0.7), (x + r * 0.6, y + r * 0.2, r * 0.7)],
              far, outline=mix(far, P.INK, 0.35), width=1.4, light=False)


def _trunk(canvas, h, bark, season, rng):
    x = TREE_X
    top = 280 if season is P.WINTER else 120  # the bare winter crown starts lower
    outline = [(x - 170, h - 66), (x - 96, h - 104), (x - 66, h - 220), (x - 56, 1200), (x - 48, 700),
               (x - 40, 300), (x - 34, top), (x + 34, top), (x + 40, 300), (x + 48, 700), (x + 56, 1200),
               (x + 66, h - 220), (x + 96, h - 104), (x + 170, h - 66)]
    canvas.shape(smooth(outline, steps=6), bark, width=2.6, shade_amount=0.05, light=False)
    # A lit edge and a shaded edge give the trunk its roundness.
    canvas.line(smooth([(x - 30, top + 20), (x - 40, 700), (x - 48, 1300), (x - 58, h - 200)], closed=False), 7,
                light_of(bark))
    canvas.line(smooth([(x + 34, top + 20), (x + 44, 700), (x + 52, 1300), (x + 62, h - 200)], closed=False), 12,
                shade_of(bark))
    grain = shade_of(bark)
    for gx in (-22, 2, 24):
        pts = [(x + gx + rng.uniform(-5, 5), y) for y in range(top + 40, h - 150, 140)]
        canvas.line(smooth(pts, closed=False), 2.0, grain)
    for y in (980, 1420, 560):
        kx = x + rng.uniform(-22, 22)
        canvas.shape(ellipse_points(kx, y, 9, 13, 24), shade_of(bark), width=1.6, shade=False, light=False)
        canvas.ellipse(kx, y, 4, 7, P.BARK_DARK)
    # The family's home: a door with a step at the foot, a round window above, a ladder of pegs.
    _door(canvas, x, h - 250)
    _window(canvas, x + 4, 1240, lamp=season is P.WINTER)
    for y in range(1300, 1760, 56):
        canvas.shape(rounded_rect_points(x - 50, y, x - 26, y + 9, 4), P.WOOD_LIGHT, width=1.6, shade=False,
                     light=False)
    # Ivy in the green seasons, mushrooms at the foot, snow on the roots in winter.
    if season in (P.SPRING, P.SUMMER):
        vine = [(x + 40 + 12 * math.sin(y / 60.0), y) for y in range(h - 160, 1500, -30)]
        canvas.line(smooth(vine, closed=False), 2.4, P.SUMMER.leaves[2])
        for i, (vx, vy) in enumerate(vine[::2]):
            props.leaf(props.pen_for(canvas, vx + (8 if i % 2 else -8), vy, 20, 0.9 if i % 2 else -0.9, lw=1.2),
                       P.SUMMER.leaves[i % 2])
    if season is P.WINTER:
        cloud(canvas, [(x - 120, h - 70, 22), (x - 90, h - 86, 18), (x + 100, h - 80, 20), (x + 130, h - 68, 18)],
              P.WHITE, outline=P.rgb("#9fb3d4"), width=2.0, light=False)
    else:
        for mx, size in ((x - 120, 30), (x - 92, 22), (x + 118, 26)):
            _mushroom(canvas, mx, h - 70, size)


def _limb(canvas, y, side, reach, rise, bark, season, rng):
    """A limb from the trunk, with a cluster of leaves (or snow) at its end and a twig or two."""
    start = (TREE_X + side * 30, y)
    mid = (TREE_X + side * reach * 0.55, y - rise * 0.35)
    end = (TREE_X + side * reach, y - rise)
    path = smooth([start, mid, end], closed=False)
    canvas.line(path, 30, P.INK)
    canvas.line(path, 25, bark)
    canvas.line(path[:len(path) // 2 + 2], 5, light_of(bark))
    twig = (mid[0] + side * 24, mid[1] - 60)
    canvas.line([mid, twig], 10, P.INK)
    canvas.line([mid, twig], 6, bark)
    _foliage(canvas, end[0], end[1], 130, season, rng)
    _foliage(canvas, twig[0], twig[1], 70, season, rng)
    if season is P.WINTER:
        ridge = [(px, py - 12) for px, py in path]
        canvas.line(ridge, 18, P.rgb("#9fb3d4"))
        canvas.line(ridge, 14, P.WHITE)
        for px, py in path[3::4]:
            canvas.shape([(px - 4, py + 10), (px + 4, py + 10), (px, py + 30)], mix(P.ICE, P.WHITE, 0.4), width=1.4,
                         shade=False, light=False)


def _crown(canvas, season, rng):
    if season is P.WINTER:
        _bare_crown(canvas, rng)
        return
    for i in range(18):
        x = TREE_X + rng.uniform(-230, 230)
        y = rng.uniform(-20, 300)
        _foliage(canvas, x, y, rng.uniform(130, 180), season, rng)


def _bare_crown(canvas, rng):
    """Winter: the crown's branches bare, every one carrying snow."""
    roots = [(TREE_X + a * 20, 300) for a in (-1.0, -0.4, 0.35, 0.95)]
    S.snowy_branches(canvas, roots, (-1.0, -0.4, 0.35, 0.95), 110, 22, 3, mix(P.BARK, P.WINTER.sky[-1][1], 0.12), rng)


def _foliage(canvas, x, y, size, season, rng):
    """A cluster of leaves: a darker back layer, the main layer, and the season's blossoms,
    acorns, autumn leaves or a snow cap."""
    n = 7 if size > 100 else 4
    circles = [(x + rng.uniform(-0.5, 0.5) * size, y + rng.uniform(-0.32, 0.32) * size, rng.uniform(0.24, 0.34) * size)
               for _ in range(n)]
    back = season.leaves[2]
    cloud(canvas, [(cx + 6, cy + 8, r) for cx, cy, r in circles], back, width=2.4, light=False)
    cloud(canvas, [(cx, cy, r * 0.86) for cx, cy, r in circles], season.leaves[0], width=2.4)
    for _ in range(n - 1):
        cx, cy, r = rng.choice(circles)
        px, py = cx + rng.uniform(-0.6, 0.6) * r, cy + rng.uniform(-0.6, 0.6) * r
        if season is P.SPRING:
            props.flower(props.pen_for(canvas, px, py, 20, lw=1.2), P.WHITE, centre=P.rgb("#f27ea1"))
        elif season is P.SUMMER:
            props.acorn(props.pen_for(canvas, px, py, 20, lw=1.2))
        elif season is P.AUTUMN:
            props.maple_leaf(props.pen_for(canvas, px, py, 22, rng.uniform(-1, 1), lw=1.2), season.leaves[1])
        else:
            canvas.ellipse(px, py, 3, 3, P.WHITE)


def _door(canvas, x, y):
    pts = [(x - 26, y + 40), (x - 26, y - 6)] + [(x + 26 * math.cos(a), y - 6 - 30 * math.sin(a))
                                                  for a in (math.pi - math.pi * i / 16 for i in range(17))] + [(x + 26, y + 40)]
    canvas.shape(pts, P.rgb("#c0392b"), width=2.4, shade_amount=0.12)
    canvas.line([(x, y - 34), (x, y + 40)], 2.0, shade_of(P.rgb("#c0392b")))
    canvas.ellipse(x + 14, y + 10, 3.5, 3.5, P.GOLD)
    canvas.rect(x - 44, y + 40, x + 44, y + 48, P.WOOD_DARK)
    canvas.rect(x - 44, y + 38, x + 44, y + 42, P.WOOD_LIGHT)


def _window(canvas, x, y, lamp):
    canvas.shape(ellipse_points(x, y, 24, 24, 40), P.WOOD_LIGHT, width=2.4, shade=False, light=False)
    canvas.shape(ellipse_points(x, y, 18, 18, 40), P.rgb("#ffd877") if lamp else P.rgb("#9fd6f0"), width=1.6,
                 shade=False, light=False)
    canvas.line([(x - 18, y), (x + 18, y)], 2.4, P.WOOD_DARK)
    canvas.line([(x, y - 18), (x, y + 18)], 2.4, P.WOOD_DARK)


def _mushroom(canvas, x, y, size):
    pen = props.pen_for(canvas, x, y, size, lw=1.6)
    pen.shape([(-14, 0), (-10, -40), (10, -40), (14, 0)], P.rgb("#f6ead2"), shade=False, light=False)
    pen.blob([(-48, -34), (-30, -70), (0, -82), (30, -70), (48, -34), (0, -30)], P.rgb("#e0533f"))
    for dx, dy, r in ((-22, -52, 7), (8, -66, 6), (26, -46, 5)):
        pen.fill_oval(dx, dy, r, r * 0.8, P.WHITE)
