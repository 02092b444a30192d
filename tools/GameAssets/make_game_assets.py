#!/usr/bin/python3
"""Makes every picture and sound of the game, its key file, the contact sheet and the masks of
the figures in the pictures (for the asset check).

  make_game_assets.py --assets DIR --game DIR [--jobs N]
  make_game_assets.py --assets DIR --game DIR --list     (prints the files it makes)

Archive members go to DIR/gameData/ (packed into gameData.pim by the build); the music file
that the game plays from disk and key_config.ini go to the game's folder. The output is the
same, byte for byte, on every run: each file is drawn from its own seed, whichever process
makes it."""

import argparse
import multiprocessing
import os
import sys
import zipfile
import zlib

sys.dont_write_bytecode = True  # keep the source tree free of caches

import numpy as np
from PIL import Image

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import contact_sheet  # noqa: E402
import drawing  # noqa: E402
import inventory as I  # noqa: E402
import scenes  # noqa: E402
import synth  # noqa: E402

MEMBERS = "gameData"
CONTACT_SHEET = "contact-sheet.png"
SOUND_LISTING = "sounds.txt"
FIGURE_MASKS = "figure-masks.npz"
KEY_FILE = "key_config.ini"

EFFECT_LOUDNESS, MUSIC_LOUDNESS = -13.0, -16.0  # dBFS, loudest 50 ms
WAVE_PEAK, MP3_PEAK = -1.0, -1.8  # MP3 coding adds a little to the peaks
EFFECT_KBPS, MUSIC_KBPS = 96, 128


def outputs(assets, game):
    """Every file this run makes, in a fixed order."""
    paths = [picture_path(assets, p) for p in I.PICTURES]
    paths += [sound_path(assets, game, s) for s in I.SOUNDS]
    paths += [os.path.join(game, KEY_FILE), os.path.join(assets, CONTACT_SHEET), os.path.join(assets, SOUND_LISTING),
              os.path.join(assets, FIGURE_MASKS)]
    return paths


def picture_path(assets, pic):
    return os.path.join(assets, MEMBERS, pic.path)


def sound_path(assets, game, snd):
    return os.path.join(game, snd.path) if snd.outside else os.path.join(assets, MEMBERS, snd.path)


def seed(name):
    return zlib.crc32(name.encode("utf-8"))


# ---- Jobs (each runs in a worker process) -------------------------------------------------------

def make_picture(args):
    """Draws one picture; returns its index and its figure mask, packed (None without figures)."""
    index, path = args
    pic = I.PICTURES[index]
    sheet = Image.new("RGBA", pic.size, drawing.KEY + (0,))
    figures = np.zeros((pic.size[1], pic.size[0]), bool)
    across, down = pic.grid
    for cell in range(pic.cells):
        canvas = drawing.Canvas(*pic.cell)
        pic.draw(canvas, cell)
        x, y = (cell % across) * pic.cell[0], (cell // across) * pic.cell[1]
        sheet.paste(canvas.finish(), (x, y))
        figures[y:y + pic.cell[1], x:x + pic.cell[0]] = canvas.figure_mask()
    os.makedirs(os.path.dirname(path), exist_ok=True)
    sheet.save(path, compress_level=6)
    return index, np.packbits(figures) if figures.any() else None


def make_sound(args):
    index, path = args
    snd = I.SOUNDS[index]
    rng = np.random.default_rng(seed(snd.path))
    x = np.asarray(snd.make(rng), dtype=np.float64)
    if snd.kind == I.MUSIC:
        x = synth.level(x, MUSIC_LOUDNESS, MP3_PEAK)
    else:
        x = synth.fade_edges(synth.level(x, EFFECT_LOUDNESS, WAVE_PEAK if snd.kind == I.WAVE else MP3_PEAK))
    os.makedirs(os.path.dirname(path), exist_ok=True)
    channels = "mono" if x.ndim == 1 else "stereo"
    if snd.kind == I.WAVE:
        synth.write_wave(path, x)
        fmt = "WAVE 16-bit PCM %s 44.1 kHz" % channels
    else:
        kbps = MUSIC_KBPS if snd.kind == I.MUSIC else EFFECT_KBPS
        synth.write_mp3(path, x, kbps)
        fmt = "MP3 %d kbit/s %s 44.1 kHz" % (kbps, channels)
    peak = 20 * np.log10(max(np.max(np.abs(synth.pcm16(x))) / 32768.0, 1e-9))
    return index, (snd.path, fmt, len(x) / synth.RATE, peak)


def run(job):
    kind, args = job
    return kind, (make_picture if kind == "picture" else make_sound)(args)


# ---- Main ---------------------------------------------------------------------------------------

def write_key_file(path):
    # The game's line reader ends lines only at CR LF.
    with open(path, "wb") as f:
        f.write(("\r\n".join(I.KEY_CONFIG) + "\r\n").encode("ascii"))


def write_masks(path, masks):
    """The figure masks by picture path, as a NumPy .npz archive that is the same, byte for byte,
    on every run (no time stamps)."""
    with zipfile.ZipFile(path, "w") as archive:
        for name in sorted(masks):
            info = zipfile.ZipInfo(name + ".npy", date_time=(1980, 1, 1, 0, 0, 0))
            info.compress_type = zipfile.ZIP_DEFLATED
            with archive.open(info, "w") as f:
                np.lib.format.write_array(f, masks[name])


def remove_strays(assets, wanted):
    """Files left in the members' folder by an older inventory would be packed too."""
    root = os.path.join(assets, MEMBERS)
    for folder, _, files in os.walk(root):
        for name in files:
            path = os.path.join(folder, name)
            if path not in wanted:
                os.remove(path)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--assets", required=True, help="folder for the archive members and the contact sheet")
    parser.add_argument("--game", required=True, help="the game's folder")
    parser.add_argument("--jobs", type=int, default=2)
    parser.add_argument("--list", action="store_true", help="print the files this makes and stop")
    args = parser.parse_args()
    assets, game = os.path.abspath(args.assets), os.path.abspath(args.game)
    if args.list:
        print("\n".join(outputs(assets, game)))
        return
    # Big pictures first, so that no worker is left with one alone at the end.
    jobs = [("picture", (i, picture_path(assets, p))) for i, p in enumerate(I.PICTURES)]
    jobs += [("sound", (i, sound_path(assets, game, s))) for i, s in enumerate(I.SOUNDS)]
    jobs.sort(key=lambda j: -_weight(j))
    remove_strays(assets, set(outputs(assets, game)))
    listing = [None] * len(I.SOUNDS)
    figures = {}
    if args.jobs > 1:
        with multiprocessing.get_context("fork").Pool(args.jobs) as pool:
            results = list(pool.imap_unordered(run, jobs))
    else:
        results = [run(job) for job in jobs]
    for kind, result in results:
        if kind == "sound":
            listing[result[0]] = result[1]
        elif result[1] is not None:
            pic = I.PICTURES[result[0]]
            w, h = pic.size
            figures[pic.path] = np.unpackbits(result[1])[:w * h].reshape(h, w).astype(bool)
    os.makedirs(game, exist_ok=True)
    write_key_file(os.path.join(game, KEY_FILE))
    write_masks(os.path.join(assets, FIGURE_MASKS), figures)
    images = [Image.open(picture_path(assets, p)).convert("RGBA") for p in I.PICTURES]
    contact_sheet.make(I.PICTURES, images, scenes.CAPTION_SCENES).save(os.path.join(assets, CONTACT_SHEET),
                                                                       compress_level=6)
    with open(os.path.join(assets, SOUND_LISTING), "w", encoding="utf-8") as f:
        f.write(contact_sheet.sound_listing(listing))


def _weight(job):
    kind, (index, _) = job
    if kind == "sound":
        snd = I.SOUNDS[index]
        return 2.5e6 if snd.kind == I.MUSIC else 1e4
    w, h = I.PICTURES[index].size
    return w * h


if __name__ == "__main__":
    main()
