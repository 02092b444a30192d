"""The story told from the title: 26 layers shown one after another as the player presses Z.

0101bg and 0401pim are whole scenes; the other layers are figures and text panels laid over
them, so each is transparent except for what it adds. Layers that are on screen together are
placed apart (see the comments): the text panels shown with figures stand at the top, clear of
them, and the three at the bottom come with the tree or the ice block only."""

from drawing import cloud, smooth
import characters as C
import lettering as L
import palette as P
import props
import scenery as S

GROUND = 372  # where figures stand on the story's meadow
SPEAKER_JIJI = "じいちゃん"
SPEAKER_PIMUKO = "ピムコ"


def _acorn(scale=0.3):
    return lambda pen: props.acorn(pen.at(0, -2, scale))


def bg_forest(canvas, cell):
    """Step 0: an autumn glade under a wide sky; the great tree appears on it at step 1."""
    rng = S.rng_for("story-bg")
    S.sky(canvas, P.AUTUMN.sky, 0, 320)
    S.clouds(canvas, rng, 3, 60, 170, 600, 230)  # below the top text panels
    S.hills(canvas, P.AUTUMN, 300, rng)
    for x in (40, 120, 540, 610):
        r = rng.uniform(26, 34)
        canvas.rect(x - 4, 300 - r, x + 4, 350, P.BARK)
        cloud(canvas, [(x, 300 - r * 1.5, r), (x - r * 0.6, 300 - r, r * 0.7), (x + r * 0.6, 300 - r, r * 0.7)],
              rng.choice(P.AUTUMN.leaves), width=1.6)
    S.meadow(canvas, P.AUTUMN, GROUND - 12, rng, tufts=30)


def tree(canvas, cell):
    S.great_tree(canvas, 320, GROUND, 330, P.AUTUMN, S.rng_for("story-tree"))


def jiji_and_pim(canvas, cell):
    """Grandpa tells the little hero about winter (bottom left, clear of the tree's trunk)."""
    C.jiji(canvas, 110, GROUND + 6, 150, C.Pose(view="front", arms="cane", mouth="open"))
    C.pim(canvas, 205, GROUND + 6, 82, C.Pose(view="side", eyes="wide", mouth="o"))


def pimuko_eager(canvas, cell):
    C.pimuko(canvas, 530, GROUND + 6, 148, C.Pose(view="front", arms="up", eyes="happy", mouth="open"))


def gathering(canvas, cell):
    """Heroes carrying acorns to a pile at the tree's foot."""
    rng = S.rng_for("story-pile")
    for _ in range(9):
        x, y = 300 + rng.uniform(-34, 34), GROUND + 2 - rng.uniform(0, 14)
        props.acorn(props.pen_for(canvas, x, y, 24, rng.uniform(-0.6, 0.6)))
    C.pim(canvas, 252, GROUND + 8, 70, C.Pose(view="side", walk=True, phase=0.25, arms="hold", hold=_acorn()), flip=True)
    C.pim(canvas, 372, GROUND + 8, 70, C.Pose(view="side", walk=True, phase=0.75, arms="hold", hold=_acorn()))


def branch_pims(canvas, cell):
    """Two heroes in the crown, dropping acorns (upper right of the tree)."""
    rng = S.rng_for("story-branch")
    C.pim(canvas, 392, 170, 56, C.Pose(view="side", arms="up", eyes="happy", mouth="open"), flip=True)
    C.pim(canvas, 452, 196, 56, C.Pose(view="front", arms="hold", hold=_acorn()))
    for y in (212, 250, 288):
        props.acorn(props.pen_for(canvas, 420 + rng.uniform(-8, 8), y, 18, rng.uniform(-1, 1)))


def shivering(canvas, cell):
    """A hero hugging itself in the first cold wind (upper left; the game shakes this layer)."""
    C.pim(canvas, 150, 214, 74, C.Pose(view="front", arms="hug", eyes="closed", mouth="flat", blush=False),
          tint=P.ICE_DEEP)
    for side in (-1, 1):  # shiver marks
        for k in range(3):
            x = 150 + side * (38 + k * 4)
            canvas.line([(x, 160 + k * 14), (x + side * 6, 166 + k * 14)], 2.2, P.ICE_EDGE)
    for i, y in enumerate((140, 168, 196)):
        pts = [(20 + i * 6, y), (60, y - 6), (90, y + 2), (108, y - 4)]
        canvas.line(smooth(pts, closed=False), 3.2, P.INK)
        canvas.line(smooth(pts, closed=False), 1.6, P.WHITE)
    for k, (x, y) in enumerate(((40, 112), (226, 136), (236, 196))):
        props.maple_leaf(props.pen_for(canvas, x, y, 20, k * 1.3, lw=1.0), P.AUTUMN.leaves[k % 3])


def frozen(canvas, cell):
    """A hero shut in a block of ice; the scene behind shows in inverted colours meanwhile."""
    C.frozen_pim(canvas, 470, 262, 170, 0.8, cracked=True)
    for x, y in ((380, 160), (568, 190), (560, 340)):
        props.sparkle(props.pen_for(canvas, x, y, 24, lw=1.0), P.WHITE)


def hollow(canvas, cell):
    """Step 16: inside the tree, warm and full of acorns, while snow falls outside."""
    rng = S.rng_for("story-hollow")
    S.tree_room(canvas, rng, P.WINTER)
    props.acorn_heap(canvas, 150, 372, 30, 6, rng)
    C.pim(canvas, 330, 380, 80, C.Pose(view="front", arms="hold", hold=_acorn(), eyes="happy", mouth="open"))
    C.pimuko(canvas, 430, 384, 96, C.Pose(view="side", arms="hold", hold=_acorn(), eyes="happy"))


def meeting(canvas, cell):
    """Two heroes meet and a heart rises between them (left of the grandpa layer)."""
    C.pim(canvas, 170, GROUND + 2, 86, C.Pose(view="side", eyes="happy", mouth="open"), flip=True)
    C.pim(canvas, 290, GROUND + 2, 86, C.Pose(view="side", eyes="happy", mouth="smile"))
    props.heart(props.pen_for(canvas, 230, 262, 46, lw=1.8))


def jiji_smiling(canvas, cell):
    C.jiji(canvas, 520, GROUND + 6, 160, C.Pose(view="front", arms="cane", eyes="happy", mouth="smile"))


# The story's text, one panel per layer, in the order the steps show them.
TEXTS = {
    "0102font": ("むかしむかし、森の おくに\n大きな 大きな 木が ありました。", "top", None),
    "0104font": ("木の うろには、リスの 一家が\nなかよく くらしていました。", "bottom", None),
    "0202font": ("もうすぐ 冬が くる。それまでに\nどんぐりを たくさん あつめるんじゃ。", "top", SPEAKER_JIJI),
    "0204font": ("わたしも てつだう！", "top", SPEAKER_PIMUKO),
    "0206font": ("ピムたちは 森じゅうを かけまわり、\nどんぐりを あつめました。", "top", None),
    "0209font": ("ヒュウウ……。\nつめたい 北風が ふきはじめました。", "top", None),
    "0301font": ("やがて、ながい ながい 冬が やってきました。", "top", None),
    "0302font": ("雪と 氷が、森を まっしろに おおっていきます。", 116, None),
    "0304font": ("氷に とじこめられると、\nうごけなく なってしまいます。", "bottom", None),
    "0305font": ("でも、氷を よこ一れつに ならべると……\nパッと とけて きえるのです！", "bottom", None),
    "0402font": ("どんぐりを たべると、\nげんきが わいてきます。", "top", None),
    "0403font": ("なかまと であえば、\nこころも ぽかぽか。", "top", None),
    "0502font": ("みんなで ちからを あわせれば、\nどんな 冬も こえられる。", "top", SPEAKER_JIJI),
    "0504font": ("どんぐりを あつめ、氷を とかし、\nなかまと であうんじゃ。", "top", SPEAKER_JIJI),
    "0503font": ("さあ、春を むかえに いこう！", "top", None),
}


def text_layer(name):
    text, where, speaker = TEXTS[name]

    def draw(canvas, cell):
        L.story_panel(canvas, text, where, speaker)
    draw.__name__ = "story_text_" + name
    return draw


FIGURES = {
    "0101bg": bg_forest, "0103tree": tree, "0201jijipim": jiji_and_pim, "0203pimuko": pimuko_eager,
    "0205pim": gathering, "0207pim": branch_pims, "0208pim": shivering, "0303pim": frozen, "0401pim": hollow,
    "0404pim": meeting, "0501jiji": jiji_smiling,
}

# Layer names in load order.
NAMES = ["0101bg", "0102font", "0103tree", "0104font", "0201jijipim", "0202font", "0203pimuko", "0204font",
         "0205pim", "0206font", "0207pim", "0208pim", "0209font", "0301font", "0302font", "0303pim", "0304font",
         "0305font", "0401pim", "0402font", "0403font", "0404pim", "0501jiji", "0502font", "0503font", "0504font"]


def routine(name):
    return FIGURES[name] if name in FIGURES else text_layer(name)
