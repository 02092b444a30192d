"""Every colour the pictures use: the characters', the props' and one palette per season."""

import drawing
from drawing import rgb

WHITE = (255, 255, 255)
INK = drawing.INK  # every outline
BLACK = (0, 0, 0)
TEXT = rgb("#4a2c1a")  # dark brown lettering
PAPER = rgb("#fff6e2")  # text panels
PAPER_EDGE = rgb("#7a4a28")

# The squirrels.
FUR = rgb("#de8a3e")
BELLY = rgb("#fbe8c6")
EAR_IN = rgb("#f4aaa0")
CHEEK = rgb("#f59684")
EYE = rgb("#2a1710")
NOSE = rgb("#5a2e22")
MOUTH = rgb("#b04046")
PIMUKO_FUR = rgb("#e9a15c")
RIBBON = rgb("#e8486c")
DRESS = rgb("#fbd2dc")
JIJI_FUR = rgb("#a88d74")
JIJI_WHITE = rgb("#f6f1e6")
CANE = rgb("#7d5331")
SCARF = rgb("#d9453d")

# Props.
ACORN = rgb("#c97a3a")
ACORN_CAP = rgb("#8b5a2f")
ICE = rgb("#bfe9fa")
ICE_DEEP = rgb("#8fd0ee")
ICE_EDGE = rgb("#3f7fa8")
HEART = rgb("#f0476a")
GOLD = rgb("#ffd24a")
WOOD = rgb("#b07440")
WOOD_DARK = rgb("#7c4c27")
WOOD_LIGHT = rgb("#d9a066")
BARK = rgb("#8a5a36")
BARK_DARK = rgb("#6a4128")
ANGER = rgb("#e8363a")


class Season:
    def __init__(self, name, sky, ground, grass, leaves, accent, hills, far):
        self.name = name
        self.sky = sky  # gradient stops, top to horizon
        self.ground = ground
        self.grass = grass
        self.leaves = leaves  # foliage colours, main first
        self.accent = accent  # blossoms, fruit or snow on the foliage
        self.hills = hills
        self.far = far


SPRING = Season("spring",
                [(0, rgb("#7cc4f0")), (0.6, rgb("#bfe4f6")), (1, rgb("#fdeef2"))],
                rgb("#8fcf6a"), rgb("#6db552"),
                [rgb("#f6b8cc"), rgb("#fbd3df"), rgb("#ee9bb6")], rgb("#ffffff"),
                rgb("#a6d98a"), rgb("#cbe9c2"))
SUMMER = Season("summer",
                [(0, rgb("#3f9fe8")), (0.6, rgb("#8fd0f5")), (1, rgb("#e4f6fb"))],
                rgb("#6cbf4a"), rgb("#4fa23a"),
                [rgb("#4fae4a"), rgb("#79c95a"), rgb("#3a8f3f")], rgb("#a8e070"),
                rgb("#79c25a"), rgb("#b5e0a5"))
AUTUMN = Season("autumn",
                [(0, rgb("#f0a65a")), (0.55, rgb("#f9cf8c")), (1, rgb("#fde9c4"))],
                rgb("#c9a55a"), rgb("#b48a42"),
                [rgb("#e8662f"), rgb("#f4a53a"), rgb("#c9432c")], rgb("#ffd35a"),
                rgb("#d99a55"), rgb("#ecc596"))
WINTER = Season("winter",
                [(0, rgb("#7d95c9")), (0.6, rgb("#b7c6e6")), (1, rgb("#e8eef8"))],
                rgb("#f4f8fc"), rgb("#dfe8f3"),
                [rgb("#f6f9fd"), rgb("#e3ebf6"), rgb("#c9d6ea")], rgb("#ffffff"),
                rgb("#d9e3f1"), rgb("#c7d3e8"))
SEASONS = [SPRING, SUMMER, AUTUMN, WINTER]

NIGHT_SKY = [(0, rgb("#1b2250")), (0.6, rgb("#3a3f7a")), (1, rgb("#6b5f95"))]
DUSK_SKY = [(0, rgb("#4a4c9c")), (0.5, rgb("#e58a7a")), (1, rgb("#ffd08a"))]
