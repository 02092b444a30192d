"""The title screen's pictures and the start slide's lettering."""

import math

from drawing import LATIN_FONT, Pen, cloud, light_of, mix, rounded_rect_points, smooth, star_points
import characters as C
import lettering as L
import palette as P
import props
import scenery as S

MENU = [("ゲームスタート", 296), ("おはなし", 368)]  # item text and its centre y
MENU_X = 475  # centre of the selector bar drawn at x 350..600


def title(canvas, cell):
    """The title background: a spring morning, the great tree on the left with a branch for the
    hopping hero (top-left) and a knot-hole where a nut sits spouting crumbs."""
    rng = S.rng_for("title")
    S.sky(canvas, P.SPRING.sky, 0, 360)
    S.sun(canvas, 590, 52, 26)
    S.clouds(canvas, rng, 3, 300, 60, 600, 200)
    S.hills(canvas, P.SPRING, 330, rng)
    S.meadow(canvas, P.SPRING, 380, rng, tufts=30)
    # The great tree, mostly off the left edge; its crown fills the top-left corner.
    pen = Pen(canvas, 0, 0, 1.0)
    pen.lw = 2.2
    crown = [(20, 20, 70), (110, 10, 60), (190, 30, 46), (40, 110, 56), (150, 90, 44), (220, 80, 30), (-10, 190, 50)]
    cloud(canvas, [(x + 8, y + 10, r) for x, y, r in crown], mix(P.SPRING.leaves[0], P.SPRING.leaves[2], 0.6),
          width=2.2, light=False)
    trunk = [(-20, 480), (-20, 40), (60, 40), (72, 200), (80, 330), (96, 400), (60, 392), (-20, 400)]
    canvas.shape(smooth(trunk, steps=6), P.BARK, width=2.4, shade_amount=0.08, light=False)
    cloud(canvas, [(x, y, r * 0.85) for x, y, r in crown if y < 40 or x > 140], P.SPRING.leaves[0], width=2.2)
    for _ in range(16):
        x, y = rng.uniform(0, 230), rng.uniform(0, 120)
        if (x - 40) ** 2 + (y - 40) ** 2 > 900:
            props.flower(props.pen_for(canvas, x, y, 10, lw=0.8), P.WHITE, centre=P.rgb("#f27ea1"))
    # The branch the hero hops on (its cell is drawn at (10, 10)), and the one the nut sits on.
    for branch in ([(0, 54), (40, 51), (84, 48)], [(60, 172), (110, 172), (166, 168)]):
        canvas.line(smooth(branch, closed=False), 13, P.INK)
        canvas.line(smooth(branch, closed=False), 9, P.BARK)
        canvas.line(smooth(branch, closed=False)[:-2], 3, light_of(P.BARK))
    # The logo.
    L.title_text(canvas, 440, 100, "Tolvane", 72, P.rgb("#ffb14a"), font=LATIN_FONT)
    L.title_text(canvas, 440, 165, "どんぐりの木と リスのおはなし", 22, P.rgb("#fff6df"), halo=None)
    props.acorn(props.pen_for(canvas, 262, 64, 34, math.radians(-18)))
    # Friends watching the menu, clear of the banner that scrolls along the bottom.
    C.jiji(canvas, 150, 412, 84, C.Pose(view="front", arms="cane", eyes="happy"))
    C.pimuko(canvas, 226, 410, 86, C.Pose(view="side", arms="hold", hold=lambda p: props.acorn(p.at(0, 0, 0.3))),
             flip=True)


def title_menu(canvas, cell):
    """The menu lettering, laid over the selector bar."""
    for text, y in MENU:
        L.title_text(canvas, MENU_X, y, text, 27, P.WHITE, outline=P.rgb("#3d6e98"), halo=None)


def selector(canvas, cell):
    """The icy bar behind the chosen menu item."""
    pen = Pen(canvas, 0, 0, 1.0)
    pen.lw = 1.6
    pen.shape(rounded_rect_points(3, 4, 247, 56, 22), P.ICE, outline=P.ICE_EDGE, shade_amount=0.1, light=False)
    canvas.poly(rounded_rect_points(12, 10, 238, 22, 6), mix(P.ICE, P.WHITE, 0.6))
    for x, y, r in ((24, 16, 8), (228, 44, 6), (200, 14, 5)):
        canvas.poly(star_points(x, y, r, r * 0.3, 4), P.WHITE)


def circle_name(canvas, cell):
    """The banner that scrolls along the bottom of the title: who made the game."""
    pen = Pen(canvas, 0, 0, 1.0)
    pen.lw = 1.6
    for x, d in ((4, 1), (486, -1)):
        pen.shape([(x, 14), (x + d * 36, 14), (x + d * 36, 50), (x, 50), (x + d * 12, 32)], P.rgb("#c0392b"),
                  shade=False, light=False)
    pen.shape(rounded_rect_points(24, 6, 466, 44, 6), P.rgb("#e8574a"), shade_amount=0.12, light=False)
    L.label(canvas, 245, 25, "Nimbal エンジンで うごく ・ Tolvane", 18, P.WHITE, outline=P.rgb("#7a1f18"))


def start_lettering(canvas, cell):
    """The start slide: a big "here we go" sliding across the screen."""
    L.title_text(canvas, 489, 74, "よーい、スタート！", 104, P.rgb("#ffb14a"))
    for x in (44, 934):
        props.acorn(props.pen_for(canvas, x, 74, 74, math.radians(-15 if x < 100 else 15)))


def title_backdrop(canvas, cell):
    """A plain backdrop of the meadow and the great tree in spring (loaded, not shown)."""
    rng = S.rng_for("background01")
    S.landscape(canvas, P.SPRING, rng, horizon=290, tree=(320, 380, 330))
