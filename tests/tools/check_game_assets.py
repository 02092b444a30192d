#!/usr/bin/python3
"""Checks the game's generated files on the host: exactly the inventory's paths, every picture's
size, cell layout and transparency, no caption over the figures shown with it, every sound's
format and length, and the key file.

  check_game_assets.py --assets BUILD/assets --game BUILD/game
"""

import argparse
import os
import subprocess
import sys
import tempfile
import unittest
import wave

sys.dont_write_bytecode = True  # keep the source tree free of caches

import numpy as np
from PIL import Image

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tools", "GameAssets"))

import inventory as I  # noqa: E402
import scenes as SC  # noqa: E402
from contact_sheet import caption_boxes  # noqa: E402

ASSETS = GAME = None  # set from the command line

# The layouts the game cuts its sheets by (path under image/: across, down, cell width, height).
# Any other size makes LoadDivGraph cut wrong cells, so they are listed here independently.
GIVEN_LAYOUTS = {
    "gamemain/nuts/ice.png": (4, 1, 46, 40),
    "gamemain/nuts/iceNuts.png": (4, 1, 46, 40),
    "gamemain/nuts/nutsLight.png": (1, 1, 68, 54),
    "gamemain/pim/pim_L.png": (4, 2, 46, 40),
    "gamemain/pim/pim_R.png": (4, 2, 46, 40),
    "gamemain/pim/pim_Front.png": (1, 4, 46, 40),
    "gamemain/gameover/icePim.png": (4, 1, 46, 40),
    "gamemain/gameover/iceHeart.png": (4, 1, 46, 40),
    "gamemain/character/pimuko.png": (4, 1, 200, 260),
    "ending/101.png": (4, 1, 640, 480),
    "ending/110.png": (4, 1, 640, 480),
    "gamemain/system/numFont.png": (1, 11, 32, 32),
    "gamemain/system/fukidashi01.png": (1, 1, 126, 78),
    "gamemain/system/fukidashi02.png": (1, 1, 126, 78),
    "gamemain/system/combo.png": (1, 1, 126, 78),
    "gamemain/gamestart/font.png": (1, 1, 978, 145),
    "gamemain/system/year.png": (1, 4, 160, 70),
    "gamemain/system/month.png": (1, 12, 100, 64),
    "gamemain/system/season.png": (1, 4, 80, 64),
}
WELL = (193, 0, 469, 428)  # x0, y0, x1, y1 of the board's well
KEY = (0, 255, 0)
PEAK_LIMIT_DB = -1.0


def member(path):
    return os.path.join(ASSETS, "gameData", path)


def sound_file(snd):
    return os.path.join(GAME, snd.path) if snd.outside else member(snd.path)


def load_rgba(path):
    img = Image.open(path)
    return img.format, img.mode, np.asarray(img.convert("RGBA"))


def peak_db(samples):
    return 20 * np.log10(max(np.max(np.abs(samples.astype(np.int32))) / 32768.0, 1e-9))


def read_wave(path):
    with wave.open(path, "rb") as w:
        params = (w.getnchannels(), w.getsampwidth(), w.getframerate(), w.getcomptype())
        frames = w.readframes(w.getnframes())
        n = w.getnframes()
    return params, n, np.frombuffer(frames, "<i2")


class Inventory(unittest.TestCase):
    def test_the_files_are_exactly_the_inventory(self):
        inside = {p.path for p in I.PICTURES} | {s.path for s in I.SOUNDS if not s.outside}
        found = set()
        for folder, _, files in os.walk(os.path.join(ASSETS, "gameData")):
            for name in files:
                found.add(os.path.relpath(os.path.join(folder, name), os.path.join(ASSETS, "gameData")).replace(os.sep, "/"))
        self.assertEqual(sorted(found - inside), [], "files the game does not load")
        self.assertEqual(sorted(inside - found), [], "files the game loads that are missing")
        outside = [s for s in I.SOUNDS if s.outside]
        self.assertEqual([s.path for s in outside], ["sound/bgm/fb_insistence.mp3"])
        self.assertTrue(os.path.isfile(sound_file(outside[0])))
        kinds = [s.kind for s in I.SOUNDS]
        self.assertEqual((len(I.PICTURES), kinds.count(I.WAVE), kinds.count(I.MP3_EFFECT), kinds.count(I.MUSIC)),
                         (126, 18, 2, 11))
        self.assertEqual(len(inside) + len(outside), 157)

    def test_the_given_layouts(self):
        by_path = {p.path: p for p in I.PICTURES}
        for path, (across, down, w, h) in GIVEN_LAYOUTS.items():
            with self.subTest(path):
                pic = by_path["image/" + path]
                self.assertEqual((pic.grid, pic.cell), ((across, down), (w, h)))
                self.assertEqual(Image.open(member(pic.path)).size, (across * w, down * h))


class Pictures(unittest.TestCase):
    def test_every_picture(self):
        for pic in I.PICTURES:
            with self.subTest(pic.path):
                fmt, mode, px = load_rgba(member(pic.path))
                self.assertEqual((fmt, mode), ("PNG", "RGBA"))
                self.assertEqual((px.shape[1], px.shape[0]), pic.size)
                self.check_key(px)
                self.check_cover(px, pic.cover)
                self.check_cells(px, pic)

    def check_key(self, px):
        alpha, rgb = px[..., 3], px[..., :3]
        is_key = np.all(rgb == KEY, axis=2)
        self.assertTrue(np.all(is_key[alpha == 0]), "a transparent pixel that is not (0, 255, 0, 0)")
        self.assertFalse(np.any(is_key[alpha > 0]), "a visible pixel of the key green")
        # Partial alpha only on the edges of shapes: every such pixel lies within two pixels of a
        # fully opaque or a fully transparent one (two: a narrow gap between shapes may be all
        # edge). A see-through fill would have none round its inner pixels.
        solid = (alpha == 0) | (alpha == 255)
        near = solid.copy()
        padded = np.pad(solid, 2)
        for dy in range(-2, 3):
            for dx in range(-2, 3):
                near |= padded[2 + dy:2 + dy + solid.shape[0], 2 + dx:2 + dx + solid.shape[1]]
        partial = (alpha > 0) & (alpha < 255)
        self.assertFalse(np.any(partial & ~near), "partial alpha inside a shape")

    def check_cover(self, px, cover):
        alpha = px[..., 3]
        if cover == I.OPAQUE:
            self.assertTrue(np.all(alpha == 255), "an opaque picture with see-through pixels")
        else:
            # A layer over a scene leaves most of it to show; a sprite at least its corners.
            least = 0.2 if cover == I.OVERLAY else 0.005
            self.assertGreater(np.mean(alpha == 0), least, "hides what lies beneath it")
            self.assertGreater(np.mean(alpha == 255), 0.001, "nearly empty")

    def check_cells(self, px, pic):
        w, h = pic.cell
        cells = [px[(k // pic.grid[0]) * h:(k // pic.grid[0] + 1) * h, (k % pic.grid[0]) * w:(k % pic.grid[0] + 1) * w]
                 for k in range(pic.cells)]
        for k, cell in enumerate(cells):
            self.assertTrue(np.any(cell[..., 3] == 255), "cell %d is empty" % k)
        seen = {}
        for k, cell in enumerate(cells):
            key = cell.tobytes()
            self.assertNotIn(key, seen, "cell %d repeats cell %d" % (k, seen.get(key, -1)))
            seen[key] = k

    def test_the_board_frames_a_transparent_well(self):
        _, _, px = load_rgba(member("image/background/backgroundPlayBoard.png"))
        x0, y0, x1, y1 = WELL
        alpha = px[..., 3]
        self.assertTrue(np.all(alpha[y0:y1, x0:x1] == 0), "the well is not clear")
        frame = np.ones(alpha.shape, bool)
        frame[y0:y1, x0:x1] = False
        self.assertTrue(np.all(alpha[frame] == 255), "the frame round the well has gaps")

    def test_digits_fit_their_spacing(self):
        # Numbers are drawn 15-17 pixels apart at scales 0.8-0.93: a digit is at most 16 pixels
        # wide and centred in its cell, or neighbours overlap and the number looks uneven.
        _, _, px = load_rgba(member("image/gamemain/system/numFont.png"))
        for k in range(11):
            with self.subTest(cell=k):
                ink = np.argwhere(px[k * 32:(k + 1) * 32, :, 3] > 0)
                (top, left), (bottom, right) = ink.min(axis=0), ink.max(axis=0)
                self.assertLessEqual(right - left + 1, 16)
                self.assertLessEqual(abs((left + right + 1) / 2 - 16), 1.0)
                self.assertLessEqual(abs((top + bottom + 1) / 2 - 16), 3.0)


class Captions(unittest.TestCase):
    """Every caption with the pictures the game shows beside it (the scenes' tables): no caption
    box may hide a pixel of a figure, in any cell of an animation or at any shake."""

    @classmethod
    def setUpClass(cls):
        cls.masks = np.load(os.path.join(ASSETS, "figure-masks.npz"))

    def figures(self, path):
        return self.masks[path] if path in self.masks.files else None

    def test_the_masks_lie_on_the_figures_pictures(self):
        by_path = {p.path: p for p in I.PICTURES}
        for name in ("image/story/0205pim.png", "image/story/0401pim.png", "image/ending/016.png",
                     "image/ending/110.png", "image/gamemain/gameover/backgroundPim.png"):
            self.assertIn(name, self.masks.files)
        for path in self.masks.files:
            with self.subTest(path):
                _, _, px = load_rgba(member(path))
                mask = self.masks[path]
                self.assertEqual(mask.shape, px.shape[:2])
                self.assertTrue(mask.any())
                if by_path[path].cover != I.OPAQUE:
                    self.assertFalse(np.any(mask & (px[..., 3] == 0)), "figure pixels where the picture is clear")

    def test_no_caption_covers_a_figure(self):
        for scene in SC.CAPTION_SCENES:
            with self.subTest(scene.name):
                _, _, caption = load_rgba(member(scene.caption))
                boxes = caption_boxes(caption[..., 3] > 0)
                self.assertTrue(boxes, "an empty caption")
                for layer in scene.layers:
                    mask = self.figures(layer.path)
                    if layer.path == scene.caption or mask is None:
                        continue
                    for cell in layer.cells:
                        cells = mask[:, cell * 640:(cell + 1) * 640]
                        for drop in range(layer.shake + 1):
                            hidden = self.hidden(cells, layer.at[0], layer.at[1] + drop, boxes)
                            self.assertEqual(hidden, 0, "%s (cell %d, %d lower): %d figure pixels under the caption"
                                             % (layer.path, cell, drop, hidden))

    @staticmethod
    def hidden(figures, x, y, boxes):
        """Figure pixels of a layer drawn at (x, y) on the 640 x 480 screen inside the boxes."""
        screen = np.zeros((480, 640), bool)
        h, w = figures.shape
        sx0, sy0, sx1, sy1 = max(0, x), max(0, y), min(640, x + w), min(480, y + h)
        if sx0 < sx1 and sy0 < sy1:
            screen[sy0:sy1, sx0:sx1] = figures[sy0 - y:sy1 - y, sx0 - x:sx1 - x]
        return sum(int(np.count_nonzero(screen[y0:y1, x0:x1])) for x0, y0, x1, y1 in boxes)


class Sounds(unittest.TestCase):
    def test_wave_files(self):
        for snd in I.SOUNDS:
            if snd.kind != I.WAVE:
                continue
            with self.subTest(snd.path):
                with open(sound_file(snd), "rb") as f:
                    head = f.read(44)
                self.assertEqual((head[:4], head[8:16]), (b"RIFF", b"WAVEfmt "))
                params, n, data = read_wave(sound_file(snd))
                self.assertEqual(params, (1, 2, 44100, "NONE"))
                self.assertEqual(os.path.getsize(sound_file(snd)), 44 + 2 * n)
                self.assertTrue(snd.length[0] <= n / 44100 <= snd.length[1], "%.3f s" % (n / 44100))
                self.assertLessEqual(peak_db(data), PEAK_LIMIT_DB)

    def test_mp3_files_decode_to_their_length(self):
        listed = {}
        with open(os.path.join(ASSETS, "sounds.txt"), encoding="utf-8") as f:
            for line in f.readlines()[1:]:
                parts = line.split()
                listed[parts[0]] = float(parts[-2].rstrip("s"))
        with tempfile.TemporaryDirectory() as tmp:
            for snd in I.SOUNDS:
                if snd.kind == I.WAVE:
                    continue
                with self.subTest(snd.path):
                    out = os.path.join(tmp, "decoded.wav")
                    subprocess.run(["lame", "--quiet", "--decode", sound_file(snd), out], check=True)
                    (channels, width, rate, _), n, data = read_wave(out)
                    self.assertEqual((channels, width, rate), (2 if snd.kind == I.MUSIC else 1, 2, 44100))
                    length = n / rate
                    self.assertTrue(snd.length[0] <= length <= snd.length[1], "%.3f s" % length)
                    self.assertAlmostEqual(length, listed[snd.path], delta=0.03)
                    self.assertLessEqual(peak_db(data), PEAK_LIMIT_DB)

    def test_the_combo_sounds_rise_a_semitone_a_step(self):
        names = ["sound/bosu08.wav"] + ["sound/bosu08UP%d.wav" % k for k in range(1, 9)]
        pitches = []
        for name in names:
            _, _, data = read_wave(member(name))
            x = data.astype(np.float64)[2000:2000 + 8192] * np.hanning(8192)
            spec = np.abs(np.fft.rfft(x, 1 << 17))
            pitches.append(np.argmax(spec) * 44100 / (1 << 17))
        steps = [12 * np.log2(b / a) for a, b in zip(pitches, pitches[1:])]
        for k, step in enumerate(steps):
            self.assertAlmostEqual(step, 1.0, delta=0.1, msg="step %d: %.2f semitones" % (k + 1, step))

    def test_the_listing_names_every_sound(self):
        with open(os.path.join(ASSETS, "sounds.txt"), encoding="utf-8") as f:
            names = [line.split()[0] for line in f.readlines()[1:]]
        self.assertEqual(names, [s.path for s in I.SOUNDS])


class KeyFile(unittest.TestCase):
    def test_key_file(self):
        with open(os.path.join(GAME, "key_config.ini"), "rb") as f:
            raw = f.read()
        raw.decode("ascii")
        self.assertTrue(raw.endswith(b"\r\n"))
        self.assertNotIn(b"\n", raw.replace(b"\r\n", b""), "a line ended by a bare LF or CR")
        lines = raw.decode("ascii").split("\r\n")[:-1]
        self.assertEqual(len(lines), 7)
        bindings = {}
        for line in lines[1:]:
            name, _, value = line.replace(" ", "").partition("=")
            bindings[name] = int(value)
        self.assertEqual(bindings, {"KEY_SWAP": 44, "KEY_PAUSE": 57, "KEY_MOVE_LEFT": 203, "KEY_MOVE_RIGHT": 205,
                                    "KEY_MOVE_UP": 200, "KEY_MOVE_DOWN": 208})


class ContactSheet(unittest.TestCase):
    def test_contact_sheet(self):
        sheet = Image.open(os.path.join(ASSETS, "contact-sheet.png"))
        self.assertEqual(sheet.format, "PNG")
        self.assertGreater(sheet.size[0] * sheet.size[1], 126 * 200 * 150)


def main():
    global ASSETS, GAME
    parser = argparse.ArgumentParser()
    parser.add_argument("--assets", required=True)
    parser.add_argument("--game", required=True)
    args, rest = parser.parse_known_args()
    ASSETS, GAME = args.assets, args.game
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
