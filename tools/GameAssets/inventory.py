"""Everything the game loads: every picture with its cell layout and every sound, in the game's
load order, with the routine that makes it. This table is the one list the generator, the build
and the checks work from."""

import pictures_endings as E
import pictures_play as G
import pictures_story as ST
import pictures_title as T
import effects as FX
import music as M

# How a picture covers what lies beneath it.
OPAQUE = "opaque"  # every pixel drawn
OVERLAY = "overlay"  # a layer over a scene: transparent where the scene shows through
SPRITE = "sprite"  # a figure or sign on a transparent ground


class Picture:
    def __init__(self, path, cell, grid, draw, cover):
        self.path = path
        self.cell = cell  # (width, height) of one cell
        self.grid = grid  # (across, down)
        self.draw = draw  # draw(canvas, cell_index)
        self.cover = cover

    @property
    def size(self):
        return (self.cell[0] * self.grid[0], self.cell[1] * self.grid[1])

    @property
    def cells(self):
        return self.grid[0] * self.grid[1]


WAVE = "wave"  # 16-bit PCM mono
MP3_EFFECT = "mp3-effect"  # mono MP3
MUSIC = "music"  # stereo MP3 loop


class Sound:
    def __init__(self, path, kind, make, length, outside=False):
        self.path = path
        self.kind = kind
        self.make = make  # make(rng) -> samples
        self.length = length  # (shortest, longest) in seconds
        self.outside = outside  # beside the archive rather than in it


def _pic(path, cell, grid, draw, cover):
    return Picture("image/" + path, cell, grid, draw, cover)


SCREEN = (640, 480)
ONE = (1, 1)
PIECE = (46, 40)

PICTURES = [
    _pic("background/background01.png", SCREEN, ONE, T.title_backdrop, OPAQUE),
] + [
    _pic("background/backgroundTree%s.png" % name, (640, 2048), ONE, G.season_tree(i), OPAQUE)
    for i, name in enumerate(("Spring", "Summer", "Autumn", "Winter"))
] + [
    _pic("background/backgroundPlayBoard.png", SCREEN, ONE, G.board, OVERLAY),
    _pic("gamemain/nuts/nuts.png", PIECE, ONE, G.nut, SPRITE),
    _pic("gamemain/nuts/ice.png", PIECE, (4, 1), G.ice, SPRITE),
    _pic("gamemain/nuts/iceNuts.png", PIECE, (4, 1), G.ice_nut, SPRITE),
    _pic("gamemain/nuts/nutsLight.png", (68, 54), ONE, G.nut_glow, SPRITE),
    _pic("gamemain/pim/pim_L.png", PIECE, (4, 2), G.hero_left, SPRITE),
    _pic("gamemain/pim/pim_R.png", PIECE, (4, 2), G.hero_right, SPRITE),
    _pic("gamemain/pim/pim_Front.png", PIECE, (1, 4), G.hero_front, SPRITE),
    _pic("gamemain/system/pause.png", (372, 80), ONE, G.pause, SPRITE),
    _pic("gamemain/effect/01_163.png", (64, 64), ONE, G.sparkle, SPRITE),
    _pic("gamemain/effect/heart.png", (64, 64), ONE, G.heart, SPRITE),
] + [
    _pic("gamemain/effect/%s.png" % name, (64, 64), ONE, G.drift(name), SPRITE)
    for name in ("spring", "summer", "autumn01", "autumn02", "autumn03", "winter")
] + [
    _pic("gamemain/gameover/backgroundGameOver.png", SCREEN, ONE, E.gameover_back, OPAQUE),
    _pic("gamemain/gameover/backgroundPim.png", SCREEN, ONE, E.gameover_hero, OVERLAY),
    _pic("gamemain/gameover/backgroundFont.png", SCREEN, ONE, E.gameover_text, OVERLAY),
    _pic("gamemain/gameover/icePim.png", PIECE, (4, 1), G.ice_pim, SPRITE),
    _pic("gamemain/gameover/iceHeart.png", PIECE, (4, 1), G.ice_heart, SPRITE),
    _pic("gamemain/gameClear/backgroundClear.png", SCREEN, ONE, E.clear_back, OPAQUE),
    _pic("gamemain/gameClear/clearTree.png", SCREEN, ONE, E.clear_tree, OVERLAY),
    _pic("gamemain/gameClear/clearPim.png", SCREEN, ONE, E.clear_heroes, OVERLAY),
    _pic("gamemain/gameClear/clearFont.png", SCREEN, ONE, E.clear_text, OVERLAY),
    _pic("gamemain/character/pimuko.png", (200, 260), (4, 1), G.side_character, SPRITE),
    _pic("gamemain/system/ikari.png", (64, 64), ONE, G.anger(1.0), SPRITE),
    _pic("gamemain/system/ikari2.png", (64, 64), ONE, G.anger(1.15), SPRITE),
] + [
    _pic("story/%s.png" % name, SCREEN, ONE, ST.routine(name), OPAQUE if name in ("0101bg", "0401pim") else OVERLAY)
    for name in ST.NAMES
] + [
    _pic("ending/webend.png", SCREEN, ONE, E.web_end, OPAQUE),
] + [
    _pic("ending/%03d.png" % i, SCREEN, ONE, E.best_scene("%03d" % i), OPAQUE) for i in range(1, 21)
] + [
    _pic("ending/f%03d.png" % i, SCREEN, ONE, E.best_text("f%03d" % i), OVERLAY) for i in range(1, 21)
] + [
    _pic("ending/101.png", SCREEN, (4, 1), E.normal_snowfall, OPAQUE),
    _pic("ending/102.png", SCREEN, ONE, E.normal_huddle, OVERLAY),
    _pic("ending/103.png", SCREEN, ONE, E.normal_night, OPAQUE),
    _pic("ending/104.png", SCREEN, ONE, E.normal_text("104"), OVERLAY),
    _pic("ending/105.png", SCREEN, ONE, E.normal_text("105"), OVERLAY),
    _pic("ending/106.png", SCREEN, ONE, E.normal_story, OVERLAY),
    _pic("ending/107.png", SCREEN, ONE, E.normal_text("107"), OVERLAY),
    _pic("ending/108.png", SCREEN, ONE, E.normal_text("108"), OVERLAY),
    _pic("ending/109.png", SCREEN, ONE, E.normal_text("109"), OVERLAY),
    _pic("ending/110.png", SCREEN, (4, 1), E.normal_dawn, OPAQUE),
    _pic("ending/112.png", SCREEN, ONE, E.normal_spring, OPAQUE),
    _pic("staffRoll/bg_tree.png", (640, 1120), ONE, E.roll_tree, OPAQUE),
    _pic("staffRoll/font.png", (640, 1600), ONE, E.roll_credits, SPRITE),
    _pic("gamemain/system/numFont.png", (32, 32), (1, 11), G.number_font, SPRITE),
    _pic("gamemain/system/fukidashi01.png", (126, 78), ONE, G.balloon_small, SPRITE),
    _pic("gamemain/system/fukidashi02.png", (126, 78), ONE, G.balloon_big, SPRITE),
    _pic("gamemain/system/combo.png", (126, 78), ONE, G.combo_label, SPRITE),
    _pic("gamemain/gamestart/font.png", (978, 145), ONE, T.start_lettering, SPRITE),
    _pic("gamemain/system/year.png", (160, 70), (1, 4), G.year, SPRITE),
    _pic("gamemain/system/month.png", (100, 64), (1, 12), G.month, SPRITE),
    _pic("gamemain/system/season.png", (80, 64), (1, 4), G.season_badge, SPRITE),
    _pic("background/tittle.png", SCREEN, ONE, T.title, OPAQUE),
    _pic("background/circleName.png", (490, 60), ONE, T.circle_name, SPRITE),
    _pic("background/tittleStart.png", SCREEN, ONE, T.title_menu, OVERLAY),
    _pic("background/iceSelecterBig.png", (250, 60), ONE, T.selector, SPRITE),
]

SHORT = (0.03, 0.2)  # must end before the next one may start
BRIEF = (0.05, 1.0)
MUSIC_LOOP = (16.0, 32.0)


def _fx(path, kind, make, length=BRIEF):
    return Sound("sound/" + path, kind, make, length)


def _bgm(name, make, outside=False):
    return Sound("sound/bgm/" + name, MUSIC, make, MUSIC_LOOP, outside)


SOUNDS = [
    _fx("02.mp3", MP3_EFFECT, FX.land, SHORT),
    _fx("10.mp3", MP3_EFFECT, FX.pop, SHORT),
    _fx("freeze10.wav", WAVE, FX.freeze),
    _fx("gun23.wav", WAVE, FX.cursor, SHORT),
    _fx("fm008.wav", WAVE, FX.vanish),
    _fx("bosu08.wav", WAVE, FX.munch(0)),
    _fx("chu.wav", WAVE, FX.kiss),
] + [
    _fx("bosu08UP%d.wav" % k, WAVE, FX.munch(k)) for k in range(1, 9)
] + [
    _fx("pushKey/wood07.wav", WAVE, FX.wood),
    _fx("pushKey/pi36.wav", WAVE, FX.beep),
    _fx("pushKey/voice004.wav", WAVE, FX.squeak),
    _fx("power24.wav", WAVE, FX.season_change),
    _fx("openig.wav", WAVE, FX.fanfare, (1.4, 1.6)),
    _bgm("play02.mp3", M.play02),
    _bgm("play01.mp3", M.play01),
    _bgm("ZOQ-GreenSky.mp3", M.green_sky),
    _bgm("xmas.mp3", M.xmas),
    _bgm("bird_01.mp3", M.bird),
    _bgm("badend.mp3", M.bad_end),
    _bgm("trueend01.mp3", M.true_end_warm),
    _bgm("trueend02.mp3", M.true_end_triumph),
    _bgm("gameover.mp3", M.gameover),
    _bgm("ZOQ-EndTimes.mp3", M.end_times),
    _bgm("fb_insistence.mp3", M.insistence, outside=True),
]

# The key file beside the game: a heading, then the six bindings (DirectInput key codes).
KEY_CONFIG = [
    "[key_config]",
    "KEY_SWAP = 44",
    "KEY_PAUSE = 57",
    "KEY_MOVE_LEFT = 203",
    "KEY_MOVE_RIGHT = 205",
    "KEY_MOVE_UP = 200",
    "KEY_MOVE_DOWN = 208",
]
