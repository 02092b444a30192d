"""The end of a game: the game-over and clear layers, the normal ending (101-112), the best
ending's scenes and lettering (001-020, f001-f020), the closing card and the staff roll."""

import math

from drawing import LATIN_FONT, cloud, mix, smooth
import characters as C
import lettering as L
import palette as P
import props
import scenery as S

GROUND = 380


def _acorn(scale=0.3):
    return lambda pen: props.acorn(pen.at(0, -2, scale))


def _flowers(scale=0.32):
    def hold(pen):
        for dx, col in ((-10, P.WHITE), (0, P.SPRING.leaves[0]), (10, P.rgb("#fff07a"))):
            pen.line([(dx * 0.6, 10), (dx, -18)], 2.2, P.SUMMER.leaves[2])
            props.flower(pen.at(dx, -22, scale * 0.5), col)
    return hold


# ---- Game over and clear ---------------------------------------------------------------------

def gameover_back(canvas, cell):
    rng = S.rng_for("gameover")
    S.landscape(canvas, P.WINTER, rng, time="night", horizon=300, tree=(320, GROUND, 330))
    S.snowfall(canvas, rng, 90)


def gameover_hero(canvas, cell):
    C.frozen_pim(canvas, 320, 250, 180, 0.8, cracked=True)


def gameover_text(canvas, cell):
    L.title_text(canvas, 320, 96, "ゲームオーバー", 64, P.rgb("#bfe9fa"), outline=P.rgb("#243a6b"))
    L.story_panel(canvas, "こおりついて しまった……\nまた あそんでね。", "bottom")


def clear_back(canvas, cell):
    S.sky(canvas, P.SPRING.sky)
    for i in range(12):
        a = math.pi + math.pi * (i + 0.5) / 12
        b = a + math.pi / 24
        canvas.poly([(320, 520), (320 + math.cos(a) * 900, 520 + math.sin(a) * 900),
                     (320 + math.cos(b) * 900, 520 + math.sin(b) * 900)], mix(P.SPRING.sky[1][1], P.WHITE, 0.45))
    S.hills(canvas, P.SPRING, 330, S.rng_for("clear"))


def clear_tree(canvas, cell):
    rng = S.rng_for("clear-tree")
    S.meadow(canvas, P.SPRING, GROUND - 14, rng, tufts=26)
    S.great_tree(canvas, 320, GROUND, 340, P.SPRING, rng)


def clear_heroes(canvas, cell):
    for x, ph in ((190, 0.1), (450, 0.6)):
        C.pim(canvas, x, GROUND + 40, 96, C.Pose(view="front", arms="up", eyes="happy", mouth="open", phase=ph))
    C.pimuko(canvas, 560, GROUND + 44, 120, C.Pose(view="front", arms="up", eyes="happy", mouth="open"))


def clear_text(canvas, cell):
    L.title_text(canvas, 320, 84, "ゲームクリア！", 64, P.rgb("#ffb14a"))
    L.label(canvas, 320, 140, "冬を のりこえたよ！", 26, P.WHITE, outline=P.rgb("#c0392b"))


# ---- The normal ending (steps 1-14) ---------------------------------------------------------------

def _snowy_night(canvas, rng):
    S.landscape(canvas, P.WINTER, rng, time="night", horizon=290, tree=(330, GROUND, 340), lamp=True)


def normal_night(canvas, cell):
    """103: a snowy night at the great tree, its window lit."""
    _snowy_night(canvas, S.rng_for("normal-night"))


def normal_snowfall(canvas, cell):
    """101: the same night with snow falling, four cells (drawn 1 pixel left and 10 up)."""
    rng = S.rng_for("normal-night")
    _snowy_night(canvas, rng)
    S.snowfall(canvas, S.rng_for("normal-snow"), 120, phase=cell / 4)


def normal_huddle(canvas, cell):
    """102: two heroes asleep side by side in a nest of leaves, under a knitted blanket."""
    pen = props.pen_for(canvas, 150, 370, 230, lw=2.2)
    pen.blob([(-50, -6), (-40, -26), (0, -30), (40, -26), (50, -6), (30, 16), (-30, 16)], P.rgb("#b0743c"))
    for k in range(9):  # the nest's twigs
        a = math.pi * (k + 0.5) / 9
        pen.line([(-46 * math.cos(a), -4 - 16 * math.sin(a)), (-30 * math.cos(a), 10)], 2.0, P.rgb("#7c4c27"))
    C.pim(canvas, 118, 366, 84, C.Pose(view="front", eyes="closed", mouth="flat", phase=0.2))
    C.pim(canvas, 186, 366, 84, C.Pose(view="front", eyes="closed", mouth="smile", phase=0.7))
    pen.blob([(-44, -4), (44, -4), (48, 14), (0, 18), (-48, 14)], P.SCARF, light=False)
    for k in range(-3, 4):
        pen.line([(k * 12, -1), (k * 12 + 2, 14)], 1.6, mix(P.SCARF, P.WHITE, 0.4))
    L.latin(canvas, 222, 270, "z", 22, P.WHITE, P.rgb("#3b4a86"))
    L.latin(canvas, 242, 246, "z", 16, P.WHITE, P.rgb("#3b4a86"))


def normal_story(canvas, cell):
    """106: grandpa telling a story to the little ones."""
    C.jiji(canvas, 470, GROUND + 20, 170, C.Pose(view="side", arms="cane", mouth="open"))
    C.pim(canvas, 310, GROUND + 24, 84, C.Pose(view="side", eyes="wide", mouth="o"), flip=True)
    C.pimuko(canvas, 230, GROUND + 24, 100, C.Pose(view="side", eyes="open", mouth="smile"), flip=True)


def normal_dawn(canvas, cell):
    """110: dawn over the snow, four cells (drawn at (3, 29)): the sun's rays turn, the icicles on
    the branch above drip, and the two heroes watch the light come back."""
    rng = S.rng_for("normal-dawn")
    S.sky(canvas, [(0, P.rgb("#8fc4ec")), (0.55, P.rgb("#f9d9a6")), (1, P.rgb("#ffb872"))], 0, 360)
    for i in range(12):
        a = math.pi + math.pi * (i + cell / 4) / 12
        b = a + math.pi / 30
        canvas.glaze([(320, 330), (320 + math.cos(a) * 700, 330 + math.sin(a) * 700),
                      (320 + math.cos(b) * 700, 330 + math.sin(b) * 700)], P.WHITE, 0.35)
    S.sun(canvas, 320, 330, 48)
    S.hills(canvas, P.WINTER, 340, rng)
    S.meadow(canvas, P.WINTER, 382, rng, tufts=16, flowers=False)
    # A snowy branch across the top, its icicles dripping.
    branch = smooth([(-10, 40), (200, 58), (420, 50), (650, 66)], closed=False)
    canvas.line(branch, 24, P.INK)
    canvas.line(branch, 19, P.BARK)
    canvas.line([(px, py - 10) for px, py in branch], 14, P.rgb("#9fb3d4"))
    canvas.line([(px, py - 10) for px, py in branch], 10, P.WHITE)
    for i, (px, py) in enumerate(branch[4::6]):
        length = 18 + 8 * ((i * 3) % 4)
        canvas.shape([(px - 5, py + 8), (px + 5, py + 8), (px, py + 8 + length)], mix(P.ICE, P.WHITE, 0.3), width=1.4,
                     shade=False, light=False)
        drop = (cell + i) % 4
        if drop:
            canvas.shape(S.ellipse_points(px, py + 14 + length + drop * 14, 3.2, 4.2, 16), P.ICE_DEEP, width=1.2,
                         shade=False, light=False)
    bob = cell / 4
    C.pim(canvas, 190, 440, 104, C.Pose(view="side", arms="up", eyes="happy", mouth="open", phase=bob), flip=True)
    C.pimuko(canvas, 450, 444, 120, C.Pose(view="side", eyes="happy", mouth="smile", phase=bob))


def normal_spring(canvas, cell):
    """112: spring has come, but the acorns they planted did not sprout: they will gather again."""
    rng = S.rng_for("normal-spring")
    S.landscape(canvas, P.SPRING, rng, horizon=290, tree=(420, GROUND - 20, 320))
    pen = props.pen_for(canvas, 190, GROUND + 20, 90)
    pen.oval(0, 0, 50, 14, P.rgb("#8a5a36"), light=False)
    C.pim(canvas, 130, GROUND + 30, 80, C.Pose(view="side", eyes="sad", mouth="flat"), flip=True)
    C.pimuko(canvas, 258, GROUND + 30, 96, C.Pose(view="side", eyes="open", mouth="smile"))
    L.story_panel(canvas, "春が きました。けれど、うめた どんぐりは\n芽を 出しませんでした。\nまた 秋に、どんぐりを あつめよう。",
                  "top", size=19)


NORMAL_TEXT = {
    "104": "ながい ながい 冬の 夜が つづきます。",
    "105": "ピムたちは よりそって、\n春を まちました。",
    "107": "じいちゃんの おはなしを ききながら……",
    "108": "やがて、あたたかな 光が さしこみ——",
    "109": "氷が ゆっくりと とけはじめました。",
}


# The endings' lettering stands at the top: the figures stand on the ground below.
def normal_text(name):
    def draw(canvas, cell):
        L.story_panel(canvas, NORMAL_TEXT[name], "top")
    draw.__name__ = "normal_text_" + name
    return draw


# ---- The best ending: twenty scenes and their lettering ----------------------------------------

def _scene(season, time="day", tree=(320, GROUND, 330), lamp=False, horizon=290):
    def setup(canvas, name):
        rng = S.rng_for("best-" + name)
        S.landscape(canvas, season, rng, time=time, horizon=horizon, tree=tree, lamp=lamp)
        return rng
    return setup


def best_scene(name):
    """One of the best ending's pictures; each is a whole scene."""
    def draw(canvas, cell):
        BEST[name](canvas, name)
    draw.__name__ = "best_" + name
    return draw


def _b001(canvas, name):  # snow melting at dawn
    _scene(P.WINTER, tree=(320, GROUND, 330))(canvas, name)
    for x in (120, 470, 560):
        cloud(canvas, [(x, GROUND + 30, 24), (x + 30, GROUND + 34, 18)], P.SPRING.grass, width=1.4, light=False)
    S.sun(canvas, 560, 120, 34)


def _b002(canvas, name):  # sunlight, blossoms opening
    _scene(P.SPRING)(canvas, name)
    S.sun(canvas, 90, 80, 34)


def _b003(canvas, name):  # a hero peeks out of the door
    rng = S.rng_for("best-" + name)
    canvas.gradient(0, 0, 640, 480, [(0, P.BARK), (1, P.BARK_DARK)])
    for x in range(0, 660, 40):
        canvas.line([(x + rng.uniform(-5, 5), 0), (x + rng.uniform(-8, 8), 480)], 2.4, P.BARK_DARK)
    door = [(200, 470), (200, 220)] + [(320 + 120 * math.cos(a), 220 - 140 * math.sin(a)) for a in
                                       (math.pi - math.pi * i / 20 for i in range(21))] + [(440, 470)]
    canvas.shape(door, P.rgb("#3a2416"), width=2.6, shade=False, light=False)
    canvas.shape(door[:1] + [(200, 220)] + door[2:12] + [(320, 470)], P.rgb("#c0392b"), width=2.4, shade_amount=0.1)
    C.pim(canvas, 360, 470, 160, C.Pose(view="front", eyes="wide", mouth="o"))


def _b004(canvas, name):  # everyone runs out
    _scene(P.SPRING, tree=(130, GROUND, 320))(canvas, name)
    for i, x in enumerate((260, 360, 460)):
        C.pim(canvas, x, GROUND + 40 - i * 6, 80, C.Pose(view="side", walk=True, phase=i / 3, arms="up", eyes="happy",
                                                         mouth="open"), flip=True)


def _b005(canvas, name):  # grandpa at the door, smiling
    _scene(P.SPRING, tree=(250, GROUND, 330))(canvas, name)
    C.jiji(canvas, 440, GROUND + 50, 180, C.Pose(view="front", arms="cane", eyes="happy", mouth="smile"))


def _b006(canvas, name):  # the winter's store of acorns, with spring at the window
    rng = S.rng_for("best-" + name)
    S.tree_room(canvas, rng, P.SPRING)
    props.acorn_heap(canvas, 210, 380, 36, 7, rng)
    C.pim(canvas, 440, 420, 110, C.Pose(view="front", arms="hold", hold=_acorn(), eyes="happy", mouth="open"))
    C.pim(canvas, 540, 424, 90, C.Pose(view="side", arms="up", eyes="happy", mouth="open", phase=0.4))


def _b007(canvas, name):  # Pimuko picks flowers
    _scene(P.SPRING, tree=(520, GROUND - 20, 300))(canvas, name)
    C.pimuko(canvas, 250, GROUND + 50, 170, C.Pose(view="side", arms="hold", hold=_flowers(), eyes="happy"))


def _b008(canvas, name):  # hero and Pimuko meet
    _scene(P.SPRING, tree=(320, GROUND - 30, 300))(canvas, name)
    C.pim(canvas, 220, GROUND + 50, 130, C.Pose(view="side", eyes="happy", mouth="open"), flip=True)
    C.pimuko(canvas, 420, GROUND + 50, 150, C.Pose(view="side", arms="hold", hold=_flowers(), eyes="happy"))
    props.heart(props.pen_for(canvas, 320, 250, 54, lw=2.0))


def _b009(canvas, name):  # (not shown) a dance round the tree
    _scene(P.SPRING)(canvas, name)
    for i, x in enumerate((160, 250, 400, 490)):
        C.pim(canvas, x, GROUND + 40, 80, C.Pose(view="front", arms="up", eyes="happy", mouth="open", phase=i / 4))


def _b010(canvas, name):  # the seedling
    rng = S.rng_for("best-" + name)
    S.sky(canvas, P.SPRING.sky, 0, 260)
    S.hills(canvas, P.SPRING, 240, rng)
    S.meadow(canvas, P.SPRING, 300, rng, tufts=30)
    pen = props.pen_for(canvas, 320, 360, 110)
    pen.oval(0, 8, 46, 10, P.rgb("#8a5a36"), light=False)
    props.acorn(props.pen_for(canvas, 300, 372, 40, 0.9))
    props.seedling(props.pen_for(canvas, 322, 362, 200, lw=2.0))


def _b011(canvas, name):  # tending the seedling together
    _b010(canvas, name)
    C.pim(canvas, 180, 420, 120, C.Pose(view="side", arms="hold", eyes="happy", mouth="smile"), flip=True)
    C.pimuko(canvas, 470, 420, 140, C.Pose(view="side", eyes="happy", mouth="smile"))


def _sapling(canvas, x, ground, height, season, rng):
    S.great_tree(canvas, x, ground, height, season, rng, hollow=False)


def _b012(canvas, name):  # summer: the sapling grows
    rng = _scene(P.SUMMER, tree=None)(canvas, name)
    _sapling(canvas, 320, GROUND, 150, P.SUMMER, rng)
    C.pim(canvas, 180, GROUND + 40, 70, C.Pose(view="side", walk=True, arms="up", eyes="happy"), flip=True)


def _b013(canvas, name):  # autumn: red and gold
    rng = _scene(P.AUTUMN, tree=None)(canvas, name)
    _sapling(canvas, 320, GROUND, 190, P.AUTUMN, rng)
    C.pimuko(canvas, 470, GROUND + 40, 90, C.Pose(view="front", arms="hold", hold=_acorn(), eyes="happy"))


def _b014(canvas, name):  # seasons go round: a young tree
    rng = _scene(P.SPRING, tree=(160, GROUND, 330))(canvas, name)
    _sapling(canvas, 460, GROUND, 230, P.SPRING, rng)


def _b015(canvas, name):  # the sprout has become a great tree
    rng = _scene(P.SUMMER, tree=(160, GROUND, 330))(canvas, name)
    _sapling(canvas, 470, GROUND, 320, P.SUMMER, rng)


def _b016(canvas, name):  # two great trees and a new family
    rng = _scene(P.SUMMER, tree=(150, GROUND, 320))(canvas, name)
    S.great_tree(canvas, 480, GROUND, 320, P.SUMMER, rng)
    C.pim(canvas, 290, GROUND + 50, 100, C.Pose(view="front", eyes="happy", mouth="smile"))
    C.pimuko(canvas, 370, GROUND + 50, 116, C.Pose(view="front", eyes="happy", mouth="smile"))
    for i, x in enumerate((230, 320, 430)):
        C.pim(canvas, x, GROUND + 80, 50, C.Pose(view="front", arms="up", eyes="happy", mouth="open", phase=i / 3))


def _b017(canvas, name):  # the children gather acorns in autumn
    rng = _scene(P.AUTUMN, tree=(150, GROUND, 320))(canvas, name)
    S.great_tree(canvas, 480, GROUND, 320, P.AUTUMN, rng)
    for i in range(10):
        props.acorn(props.pen_for(canvas, 250 + i * 16 + rng.uniform(-4, 4), GROUND + 60 - (i % 3) * 8, 24))
    for i, x in enumerate((230, 330, 430)):
        C.pim(canvas, x, GROUND + 80, 60, C.Pose(view="side", walk=True, phase=i / 3, arms="hold", hold=_acorn()),
              flip=i % 2 == 0)
    C.jiji(canvas, 560, GROUND + 70, 110, C.Pose(view="side", arms="cane", mouth="open"))


def _b018(canvas, name):  # sunset with everyone
    rng = _scene(P.AUTUMN, time="dusk", tree=(150, GROUND, 320))(canvas, name)
    S.great_tree(canvas, 480, GROUND, 320, P.AUTUMN, rng)
    for i, x in enumerate((220, 290, 360, 430)):
        C.pim(canvas, x, GROUND + 70, 70 if i % 3 else 56, C.Pose(view="front", eyes="happy", phase=i / 4))


def _b019(canvas, name):  # a starry night over the two trees
    rng = _scene(P.WINTER, time="night", tree=(150, GROUND, 320), lamp=True)(canvas, name)
    S.great_tree(canvas, 480, GROUND, 320, P.WINTER, rng, lamp=True)


def _b020(canvas, name):  # a bright morning, the whole forest
    rng = _scene(P.SPRING, tree=(150, GROUND, 330))(canvas, name)
    S.great_tree(canvas, 480, GROUND, 330, P.SPRING, rng)
    for i, x in enumerate((240, 300, 340, 400)):
        C.pim(canvas, x, GROUND + 70, 64 if i % 2 else 80, C.Pose(view="front", arms="up", eyes="happy", mouth="open",
                                                                  phase=i / 4))


BEST = {"%03d" % i: f for i, f in enumerate(
    [None, _b001, _b002, _b003, _b004, _b005, _b006, _b007, _b008, _b009, _b010, _b011, _b012, _b013, _b014,
     _b015, _b016, _b017, _b018, _b019, _b020]) if f}

BEST_TEXT = {
    "f001": "ながい 冬が、ようやく おわりました。",
    "f002": "雪が とけ、森に 光が もどってきます。",
    "f003": "ピムたちは 木の うろから 顔を 出しました。",
    "f004": "「春だ！」 みんな いっせいに かけだします。",
    "f005": "じいちゃんも うれしそうに 目を ほそめます。",
    "f006": "あつめた どんぐりの おかげで、\nだれも おなかを すかせずに すみました。",
    "f007": "ピムコは、花を つんで きました。",
    "f008": "「ずっと いっしょに いようね。」",
    "f009": "秋に うめた どんぐりから、\n小さな 芽が 出ていました。",
    "f010": "あたらしい 木が、そだちはじめたのです。",
    "f011": "ふたりは にっこり わらいあいました。",
    "f012": "いくつもの 季節が めぐり……",
    "f013": "小さな 芽は、大きな 木に なりました。",
    "f014": "あたらしい 木には、あたらしい 家族が\nすむように なりました。",
    "f015": "ピムと ピムコにも、こどもたちが うまれました。",
    "f016": "じいちゃんの おはなしは、\nこどもたちへと つたえられていきます。",
    "f017": "「冬が くるまえに、どんぐりを あつめるんじゃよ。」",
    "f018": "森は 今日も にぎやかです。",
    "f019": "どんぐりの 木の 森は、これからも ずっと——",
}


def best_text(name):
    def draw(canvas, cell):
        if name == "f020":
            L.title_text(canvas, 320, 220, "おしまい", 80, P.rgb("#ffb14a"))
        else:
            L.story_panel(canvas, BEST_TEXT[name], "top")
    draw.__name__ = "best_text_" + name
    return draw


# ---- Closing card and staff roll ---------------------------------------------------------------

def web_end(canvas, cell):
    """The closing card: the two trees asleep under the stars."""
    rng = S.rng_for("webend")
    S.landscape(canvas, P.WINTER, rng, time="night", horizon=300, tree=(150, GROUND, 300), lamp=True)
    S.great_tree(canvas, 500, GROUND, 300, P.WINTER, rng, lamp=True)
    L.title_text(canvas, 320, 150, "おしまい", 72, P.rgb("#fff3c8"), outline=P.rgb("#243a6b"))
    L.label(canvas, 320, 214, "あそんでくれて ありがとう！", 24, P.WHITE, outline=P.rgb("#243a6b"))


def roll_tree(canvas, cell):
    """Behind the credits: the great tree from its crown down to the family at its foot."""
    rng = S.rng_for("roll-tree")
    h = canvas.h
    S.sky(canvas, [(0, P.rgb("#5aa9e6")), (0.6, P.rgb("#bfe4f6")), (1, P.rgb("#fdeef2"))], 0, h)
    S.clouds(canvas, rng, 6, 40, 60, 600, h - 400)
    S.hills(canvas, P.SPRING, h - 200, rng)
    S.meadow(canvas, P.SPRING, h - 150, rng, tufts=30)
    S.great_tree(canvas, 320, h - 130, 1000, P.SPRING, rng)
    C.jiji(canvas, 150, h - 60, 130, C.Pose(view="front", arms="cane", eyes="happy"))
    C.pimuko(canvas, 470, h - 56, 130, C.Pose(view="front", eyes="happy", arms="hold", hold=_flowers()))
    C.pim(canvas, 390, h - 50, 100, C.Pose(view="front", eyes="happy", arms="up", mouth="open"))
    for i, x in enumerate((250, 300, 560)):
        C.pim(canvas, x, h - 40, 56, C.Pose(view="front", eyes="happy", arms="up", phase=i / 3))


CREDITS = [
    ("title", "Tolvane"),
    ("text", "どんぐりの木と リスのおはなし"),
    ("gap", None),
    ("head", "ゲームエンジン"),
    ("text", "Nimbal"),
    ("gap", None),
    ("head", "絵と音"),
    ("text", "ビルドのときに Python 3・Pillow・NumPy で\nかいて、LAME で MP3 に しました"),
    ("gap", None),
    ("head", "フォント"),
    ("text", "IPA P ゴシック\nIPA フォントライセンス v1.0"),
    ("text", "DejaVu Sans Bold\nDejaVu フォントライセンス（Bitstream Vera ライセンス）"),
    ("gap", None),
    ("head", "つかった道具"),
    ("text", "Debian・mingw-w64・CMake・Ninja・Wine"),
    ("gap", None),
    ("head", "Tolvane プロジェクト"),
    ("text", "Nimbal と Tolvane を つくる なかまたち"),
    ("gap", None),
    ("gap", None),
    ("thanks", "あそんでくれて ありがとう！"),
]


def roll_credits(canvas, cell):
    """The credits, rising from the bottom of the screen one pixel a frame."""
    y = 120
    for kind, text in CREDITS:
        if kind == "title":
            L.title_text(canvas, 320, y, text, 64, P.rgb("#ffb14a"), font=LATIN_FONT)
            y += 90
        elif kind == "head":
            L.label(canvas, 320, y, "— " + text + " —", 24, P.rgb("#ffe08a"), outline=P.INK)
            y += 46
        elif kind == "text":
            n = text.count("\n") + 1
            canvas.text(320, y + (n - 1) * 14, text, 21, P.TEXT, outline=P.WHITE, width=3.2, spacing=0.4)
            y += 30 * n + 22
        elif kind == "thanks":
            L.title_text(canvas, 320, y, text, 36, P.rgb("#fff3c8"))
            y += 80
        else:
            y += 50
