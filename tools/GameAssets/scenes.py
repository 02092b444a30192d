"""What the game shows together: every caption with the pictures on screen beside it, as the
scenes draw them: the story's layers after each step, the normal and best endings' steps and
the overlays after a top-out. The contact sheet composes them, and the asset check keeps each
caption off the figures of the pictures shown with it."""


class Layer:
    """A picture as a scene draws it: its top-left corner, the cells it may show (an animation
    shows each in turn) and how many pixels it may drop when it shakes."""

    def __init__(self, path, at=(0, 0), cells=(0,), shake=0):
        self.path = path
        self.at = at
        self.cells = cells
        self.shake = shake


class CaptionScene:
    def __init__(self, name, layers, caption):
        self.name = name
        self.layers = layers  # in drawing order, the caption among them
        self.caption = caption  # the caption's path


def _story(name):
    return "image/story/%s.png" % name


def _ending(name):
    return "image/ending/%s.png" % name


# The story's steps: what each press of Z puts into a layer ("show", layer, picture) or takes
# out of one ("clear", layer). The story starts with 0101bg in layer 0 and 0102font in layer 2.
STORY_START = {0: "0101bg", 2: "0102font"}
STORY_STEPS = [
    [("show", 1, "0103tree")],
    [("show", 3, "0104font")],
    [("clear", 3), ("show", 2, "0201jijipim")],
    [("show", 3, "0202font")],
    [("show", 3, "0203pimuko"), ("show", 4, "0204font")],
    [("show", 5, "0205pim"), ("show", 6, "0206font"), ("clear", 4)],
    [("show", 6, "0207pim")],
    [("show", 7, "0208pim"), ("show", 8, "0209font")],
    [("clear", 8)],
    [("clear", 2), ("clear", 3), ("clear", 5), ("clear", 6), ("clear", 7)],
    [("show", 2, "0301font")],
    [("show", 3, "0302font")],
    [("show", 4, "0303pim")],
    [("show", 5, "0304font")],
    [("show", 5, "0305font")],
    [("clear", 1), ("clear", 2), ("clear", 3), ("clear", 4), ("clear", 5), ("show", 0, "0401pim")],
    [("show", 1, "0402font")],
    [("show", 1, "0403font")],
    [("show", 3, "0404pim"), ("clear", 1)],
    [("show", 4, "0501jiji")],
    [("show", 5, "0502font")],
    [("show", 5, "0504font")],
    [("show", 5, "0503font")],
    [("clear", 4), ("clear", 5)],
]
SHAKING = "0208pim"  # drawn one pixel lower in random frames


def _story_scenes():
    layers = dict(STORY_START)
    seen = set()
    for step in range(len(STORY_STEPS) + 1):
        if step:
            for action in STORY_STEPS[step - 1]:
                if action[0] == "show":
                    layers[action[1]] = action[2]
                else:
                    layers.pop(action[1], None)
        shown = [layers[i] for i in sorted(layers)]
        for caption in (name for name in shown if "font" in name):
            key = (caption, tuple(shown))
            if key in seen:
                continue
            seen.add(key)
            yield CaptionScene("story step %d, %s" % (step, caption),
                               [Layer(_story(n), shake=1 if n == SHAKING else 0) for n in shown], _story(caption))


# The normal ending's steps that show a caption: 101 and 110 are four-cell animations.
SNOWFALL = Layer(_ending("101"), at=(-1, -10), cells=(0, 1, 2, 3))
DAWN = Layer(_ending("110"), at=(3, 29), cells=(0, 1, 2, 3))
NORMAL_STEPS = [
    (2, [SNOWFALL], "104"),
    (3, [SNOWFALL, Layer(_ending("102"))], "105"),
    (5, [SNOWFALL, Layer(_ending("106"))], "107"),
    (6, [SNOWFALL, DAWN], "108"),
    (7, [DAWN], "109"),
]

# The best ending's steps: the picture beneath, the scene and its lettering.
BEST_STEPS = [
    (1, None, "001", "f001"), (2, "001", "002", "f002"), (3, "002", "003", "f003"), (4, "003", "004", "f004"),
    (5, "004", "005", "f005"), (6, "005", "006", "f006"), (7, "006", "007", "f007"), (8, "007", "008", "f011"),
    (9, "008", "008", "f008"), (10, "010", "010", "f009"), (11, "010", "010", "f010"), (12, "010", "011", "f011"),
    (15, "013", "014", "f012"), (16, "014", "015", "f013"), (17, "015", "016", "f014"), (18, "016", "016", "f015"),
    (19, "016", "016", "f016"), (20, "016", "017", "f017"), (21, "017", "018", "f018"), (22, "018", "019", "f019"),
    (23, "019", "019", "f020"),
]


def _ending_scenes():
    for step, layers, caption in NORMAL_STEPS:
        yield CaptionScene("normal ending step %d" % step, layers + [Layer(_ending(caption))], _ending(caption))
    for step, beneath, scene, caption in BEST_STEPS:
        layers = ([Layer(_ending(beneath))] if beneath else []) + [Layer(_ending(scene)), Layer(_ending(caption))]
        yield CaptionScene("best ending step %d" % step, layers, _ending(caption))
    over = "image/gamemain/gameover/"
    yield CaptionScene("game over", [Layer(over + n) for n in ("backgroundGameOver.png", "backgroundPim.png",
                                                                "backgroundFont.png")], over + "backgroundFont.png")
    clear = "image/gamemain/gameClear/"
    yield CaptionScene("clear", [Layer(clear + n) for n in ("backgroundClear.png", "clearTree.png", "clearPim.png",
                                                             "clearFont.png")], clear + "clearFont.png")


CAPTION_SCENES = list(_story_scenes()) + list(_ending_scenes())
