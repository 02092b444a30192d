#!/usr/bin/env python3
"""Times the game's first picture as a player sees it.

    /usr/bin/python3 tools/ci/first_picture.py BUILD_DIR [--runs N] [--fresh] [--keep DIR]
        [--window-manager twm] [--play] [--log] [--shots DIR]

Each run copies the built game folder (BUILD_DIR/game) to a folder of its own and starts it
there as `./build.sh play` does on a desktop: the Wine prefix and home of that folder, made by
tools/wine/prefix.sh (with --fresh a new prefix for every run, else one shared by the runs), a
display of its own (Xvfb), and no wineserver kept alive beforehand. It answers "No" at the
start-up box with a key press on the display, then grabs the game window every few tens of
milliseconds until a moment after the title's first frame, and prints the timeline from the
answer: the engine's log file begun, the game window shown, its first picture that is not black
and the title's first frame (the window covered), with the engine's own start from its log.

A bare X server has no window manager, and Wine's X11 driver then waits up to two seconds for
one to withdraw each managed window that goes: the start-up box alone holds the game that long
after the answer. A desktop has one; --window-manager runs one on the display (twm, from
Debian's package of that name) to time the start as a desktop shows it. With --play it
runs `./build.sh play` itself, without a desktop, as a player on a machine without one would.
It needs Debian's python3-numpy (and python3-pil for --shots), which build.sh installs.
"""
import argparse
import ctypes
import ctypes.util
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
WINE_TOOLS = os.path.join(HERE, "..", "wine")

# ---- The display, through Xlib and its test extension ----------------------------------------


class XImage(ctypes.Structure):
    _fields_ = [("width", ctypes.c_int), ("height", ctypes.c_int), ("xoffset", ctypes.c_int),
                ("format", ctypes.c_int), ("data", ctypes.POINTER(ctypes.c_ubyte)),
                ("byte_order", ctypes.c_int), ("bitmap_unit", ctypes.c_int),
                ("bitmap_bit_order", ctypes.c_int), ("bitmap_pad", ctypes.c_int),
                ("depth", ctypes.c_int), ("bytes_per_line", ctypes.c_int),
                ("bits_per_pixel", ctypes.c_int)]


class XWindowAttributes(ctypes.Structure):
    _fields_ = [("x", ctypes.c_int), ("y", ctypes.c_int), ("width", ctypes.c_int),
                ("height", ctypes.c_int), ("border_width", ctypes.c_int), ("depth", ctypes.c_int),
                ("visual", ctypes.c_void_p), ("root", ctypes.c_ulong), ("class_", ctypes.c_int),
                ("bit_gravity", ctypes.c_int), ("win_gravity", ctypes.c_int),
                ("backing_store", ctypes.c_int), ("backing_planes", ctypes.c_ulong),
                ("backing_pixel", ctypes.c_ulong), ("save_under", ctypes.c_int),
                ("colormap", ctypes.c_ulong), ("map_installed", ctypes.c_int),
                ("map_state", ctypes.c_int), ("all_event_masks", ctypes.c_long),
                ("your_event_mask", ctypes.c_long), ("do_not_propagate_mask", ctypes.c_long),
                ("override_redirect", ctypes.c_int), ("screen", ctypes.c_void_p)]


class Display:
    def __init__(self, name):
        self.x = ctypes.cdll.LoadLibrary(ctypes.util.find_library("X11") or "libX11.so.6")
        self.xtst = ctypes.cdll.LoadLibrary(ctypes.util.find_library("Xtst") or "libXtst.so.6")
        x = self.x
        x.XOpenDisplay.restype = ctypes.c_void_p
        x.XDefaultRootWindow.restype = ctypes.c_ulong
        x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        x.XInternAtom.restype = ctypes.c_ulong
        x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
        x.XQueryTree.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(ctypes.c_ulong),
                                 ctypes.POINTER(ctypes.c_ulong),
                                 ctypes.POINTER(ctypes.POINTER(ctypes.c_ulong)),
                                 ctypes.POINTER(ctypes.c_uint)]
        x.XGetWindowProperty.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_long,
                                         ctypes.c_long, ctypes.c_int, ctypes.c_ulong,
                                         ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.c_int),
                                         ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.c_ulong),
                                         ctypes.POINTER(ctypes.c_void_p)]
        x.XGetWindowAttributes.argtypes = [ctypes.c_void_p, ctypes.c_ulong,
                                           ctypes.POINTER(XWindowAttributes)]
        x.XGetImage.restype = ctypes.POINTER(XImage)
        x.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int,
                                ctypes.c_uint, ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
        x.XTranslateCoordinates.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_int,
                                            ctypes.c_int, ctypes.POINTER(ctypes.c_int),
                                            ctypes.POINTER(ctypes.c_int), ctypes.POINTER(ctypes.c_ulong)]
        x.XSetInputFocus.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_ulong]
        x.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
        x.XFree.argtypes = [ctypes.c_void_p]
        x.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
        x.XSetErrorHandler.argtypes = [ctypes.c_void_p]
        self.xtst.XTestFakeKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
        # Windows come and go while the tree is read: their errors are expected, not fatal.
        self.handler = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p)(lambda d, e: 0)
        x.XSetErrorHandler(ctypes.cast(self.handler, ctypes.c_void_p))
        self.d = x.XOpenDisplay(name.encode())
        if not self.d:
            raise RuntimeError("cannot open display " + name)
        self.root = x.XDefaultRootWindow(self.d)
        self.net_name = x.XInternAtom(self.d, b"_NET_WM_NAME", 0)
        self.utf8 = x.XInternAtom(self.d, b"UTF8_STRING", 0)

    def children(self, window):
        root, parent = ctypes.c_ulong(), ctypes.c_ulong()
        kids, count = ctypes.POINTER(ctypes.c_ulong)(), ctypes.c_uint()
        if not self.x.XQueryTree(self.d, window, ctypes.byref(root), ctypes.byref(parent),
                                 ctypes.byref(kids), ctypes.byref(count)):
            return []
        result = [kids[i] for i in range(count.value)]
        if kids:
            self.x.XFree(kids)
        return result

    def name(self, window):
        kind, fmt = ctypes.c_ulong(), ctypes.c_int()
        items, after, data = ctypes.c_ulong(), ctypes.c_ulong(), ctypes.c_void_p()
        if self.x.XGetWindowProperty(self.d, window, self.net_name, 0, 256, 0, self.utf8, ctypes.byref(kind),
                                     ctypes.byref(fmt), ctypes.byref(items), ctypes.byref(after),
                                     ctypes.byref(data)) != 0 or not data.value:
            return ""
        text = ctypes.string_at(data.value, items.value).decode("utf-8", "replace")
        self.x.XFree(data)
        return text

    def find(self, caption):
        """The visible window of this caption with its root rectangle, or None. A window
        manager puts a frame of its own between the root and each top-level window."""
        for window in self.children(self.root) + [w for top in self.children(self.root) for w in self.children(top)]:
            if self.name(window) != caption:
                continue
            attributes = XWindowAttributes()
            if not self.x.XGetWindowAttributes(self.d, window, ctypes.byref(attributes)):
                continue
            if attributes.map_state != 2:  # IsViewable
                continue
            x, y, child = ctypes.c_int(), ctypes.c_int(), ctypes.c_ulong()
            self.x.XTranslateCoordinates(self.d, window, self.root, 0, 0, ctypes.byref(x), ctypes.byref(y),
                                         ctypes.byref(child))
            return window, (x.value, y.value, attributes.width, attributes.height)
        return None

    def grab(self, rect):
        x, y, w, h = rect
        image = self.x.XGetImage(self.d, self.root, x, y, w, h, 0xFFFFFFFF, 2)  # ZPixmap
        if not image:
            return None
        img = image.contents
        row = img.bytes_per_line
        pixels = np.ctypeslib.as_array(img.data, shape=(h * row,)).copy()
        # XDestroyImage is a macro over the image's own function table; the data is Xlib's.
        self.x.XFree(img.data)
        self.x.XFree(image)
        return pixels.reshape(h, row)[:, :w * 4].reshape(h, w, 4)[:, :, :3]

    def press(self, window, keysym, hold=0.0):
        self.x.XSetInputFocus(self.d, window, 1, 0)  # RevertToPointerRoot, CurrentTime
        code = self.x.XKeysymToKeycode(self.d, keysym)
        self.xtst.XTestFakeKeyEvent(self.d, code, 1, 0)
        self.x.XSync(self.d, 0)
        time.sleep(hold)
        self.xtst.XTestFakeKeyEvent(self.d, code, 0, 0)
        self.x.XSync(self.d, 0)


# ---- One run ---------------------------------------------------------------------------------


def start_xvfb():
    read, write = os.pipe()
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write), "-screen", "0", "1024x768x24", "-nolisten",
                             "tcp", "-ac"], pass_fds=[write], stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL, start_new_session=True)
    os.close(write)
    number = b""
    while not number.endswith(b"\n"):
        chunk = os.read(read, 16)
        if not chunk:
            raise RuntimeError("Xvfb did not start")
        number += chunk
    os.close(read)
    return xvfb, ":" + number.decode().strip()


def start_window_manager(command, display, place):
    """A window manager on the display, as a player's desktop has one, or None."""
    if not command:
        return None
    argv = command.split()
    if argv[0] == "twm":
        # Windows go where they ask to be, without asking the user to place them.
        rc = os.path.join(place, "twmrc")
        with open(rc, "w") as out:
            out.write('UsePPosition "on"\nRandomPlacement\nNoTitleFocus\n' + ''.join(
                '%sFont "fixed"\n' % kind for kind in ("Title", "Resize", "Menu", "Icon", "IconManager")))
        argv += ["-f", rc]
    manager = subprocess.Popen(argv, env=dict(os.environ, DISPLAY=display), stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL, start_new_session=True)
    time.sleep(0.5)
    return manager


def wine_env(place, display):
    """The environment tools/wine/wine-env.sh gives a play, with the display set."""
    script = ". '%s/wine-env.sh' '%s' && env -0" % (WINE_TOOLS, place)
    out = subprocess.run(["bash", "-c", script], check=True, stdout=subprocess.PIPE).stdout
    env = dict(item.split("=", 1) for item in out.decode().split("\0") if "=" in item)
    env["DISPLAY"] = display
    return env


def log_times(log_path):
    """(milliseconds, text) of the engine's log lines that open with a time."""
    lines = []
    try:
        raw = open(log_path, "rb").read().decode("utf-8", "replace")
    except OSError:
        return lines
    for line in raw.splitlines():
        head, _, rest = line.partition(":")
        if head.strip().isdigit():
            lines.append((int(head), rest.strip()))
    return lines


def save_shots(shots, folder):
    from PIL import Image
    os.makedirs(folder, exist_ok=True)
    for when, picture in shots:
        # Xlib gives blue, green, red.
        Image.fromarray(picture[:, :, ::-1]).save(os.path.join(folder, "%06d.png" % int(when * 1000)))


class OwnStart:
    """The built game copied to a folder of its own and started as `./build.sh play` does with a
    desktop: that folder's prefix and home, a display of the run's own."""

    def __init__(self, build, place, fresh, window_manager):
        self.game = os.path.join(place, "game")
        if os.path.isdir(self.game):
            shutil.rmtree(self.game)
        shutil.copytree(os.path.join(build, "game"), self.game,
                        ignore=shutil.ignore_patterns("Log.txt", "Save.bmp", "data"))
        if fresh and os.path.isdir(os.path.join(place, "wine")):
            shutil.rmtree(os.path.join(place, "wine"))
        self.place = place
        self.xvfb, self.display = start_xvfb()
        self.manager = start_window_manager(window_manager, self.display, place)
        self.env = wine_env(place, self.display)
        begun = time.monotonic()
        subprocess.run([os.path.join(WINE_TOOLS, "prefix.sh"), place], env=self.env, check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.prefix_seconds = time.monotonic() - begun
        wine = shutil.which("wine64") or "/usr/lib/wine/wine64"
        self.process = subprocess.Popen([wine, "./Tolvane.exe"], cwd=self.game, env=self.env,
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)

    def end(self, screen):
        self.process.send_signal(signal.SIGTERM)
        try:
            self.process.wait(10)
        except subprocess.TimeoutExpired:
            self.process.kill()
        subprocess.run(["bash", "-c", ". '%s/wine-env.sh' '%s' && \"$NM_WINESERVER\" -k" % (WINE_TOOLS, self.place)],
                       env=self.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        if self.manager:
            self.manager.terminate()
            self.manager.wait()
        self.xvfb.terminate()
        self.xvfb.wait()


class PlayStart:
    """`./build.sh play` itself in the build tree, without a desktop: it makes the test session's
    display and plays in BUILD_DIR/game with the tree's own prefix. It ends the game with Esc."""

    def __init__(self, build):
        self.game = os.path.join(build, "game")
        # The engine writes its log anew; one left by an earlier play must not count as this one's.
        if os.path.exists(os.path.join(self.game, "Log.txt")):
            os.remove(os.path.join(self.game, "Log.txt"))
        display_file = os.path.join(build, "wine", "display")
        begun = time.time()
        env = dict(os.environ, NM_BUILD_DIR=build)
        env.pop("DISPLAY", None)
        self.process = subprocess.Popen([os.path.join(HERE, "..", "..", "build.sh"), "play"], env=env,
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
        # The session writes its display number once its server is up (a build may come first).
        while not (os.path.exists(display_file) and os.path.getmtime(display_file) >= begun):
            if self.process.poll() is not None or time.time() - begun > 600:
                raise RuntimeError("the play's display did not come")
            time.sleep(0.05)
        self.display = ":" + open(display_file).read().strip()
        self.prefix_seconds = 0.0

    def end(self, screen):
        for _ in range(20):
            found = screen.find("Tolvane")
            if found is None or self.process.poll() is not None:
                break
            screen.press(found[0], 0xFF1B, hold=0.3)  # Esc
            time.sleep(0.5)
        try:
            self.process.wait(60)
        except subprocess.TimeoutExpired:
            os.killpg(self.process.pid, signal.SIGTERM)
            self.process.wait()


def one_run(start, after_title, shots_folder=None):
    game = start.game
    screen = Display(start.display)
    events = {}
    try:
        started = time.monotonic()
        box = None
        while box is None and time.monotonic() - started < 120:
            box = screen.find("起動確認")
            time.sleep(0.02)
        if box is None:
            raise RuntimeError("no start-up box")
        events["box"] = time.monotonic() - started
        answer = time.monotonic()
        screen.press(box[0], ord("n"))
        shots = []  # (seconds after the answer, picture of the client area)
        window = None
        title_at = None
        log_path = os.path.join(game, "Log.txt")
        while time.monotonic() - answer < 60:
            now = time.monotonic() - answer
            if "log" not in events and os.path.exists(log_path):
                events["log"] = now
            if window is None:
                found = screen.find("Tolvane")
                if found:
                    window = found
                    events["window"] = now
            if window is not None:
                picture = screen.grab(window[1])
                if picture is not None:
                    shots.append((now, picture))
                    # The engine clears the window to black until the title's first frame, which
                    # covers all of it; the title then moves on its own.
                    if title_at is None and np.count_nonzero(np.any(picture > 0, axis=2)) >= picture.size // 3 * 9 // 10:
                        title_at = now
                    if title_at is not None and now - title_at > after_title:
                        break
            time.sleep(0.03)
        if not shots:
            raise RuntimeError("no game window")
        if shots_folder:
            save_shots(shots, shots_folder)
        for when, picture in shots:
            if picture.max() > 0:
                events["not black"] = when
                break
        if title_at is not None:
            events["title"] = title_at
        events["intervals"] = [b[0] - a[0] for a, b in zip(shots, shots[1:])]
    finally:
        start.end(screen)
    return start.prefix_seconds, events, log_times(os.path.join(game, "Log.txt"))


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("build")
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--fresh", action="store_true", help="a new Wine prefix for every run")
    parser.add_argument("--keep", help="the folder the runs play in (default: a new temporary one)")
    parser.add_argument("--after", type=float, default=1.0, help="seconds grabbed after the title's first frame")
    parser.add_argument("--log", action="store_true", help="print the engine's log lines with their times")
    parser.add_argument("--window-manager", help="a window manager to run on the display first (e.g. twm), as on "
                        "a desktop; without one Wine waits up to 2 s for one whenever a managed window goes")
    parser.add_argument("--play", action="store_true",
                        help="run `./build.sh play` itself without a display, in the build tree (it stops "
                        "that tree's test session)")
    parser.add_argument("--shots", help="save every grab of the run as FOLDER/RUN/MILLISECONDS.png")
    args = parser.parse_args()
    build = os.path.abspath(args.build)
    place = args.keep or tempfile.mkdtemp(prefix="nm-first-picture-")
    os.makedirs(place, exist_ok=True)
    for run in range(args.runs):
        load = os.getloadavg()[0]
        shots = os.path.join(args.shots, str(run + 1)) if args.shots else None
        start = PlayStart(build) if args.play else OwnStart(build, place, args.fresh, args.window_manager)
        prefix_seconds, events, log = one_run(start, args.after, shots)
        gaps = events.pop("intervals")
        print("run %d (load %.1f, prefix ready in %.1f s, box %.2f s after the start, grabs every %.0f-%.0f ms):"
              % (run + 1, load, prefix_seconds, events.pop("box"), 1000 * min(gaps), 1000 * max(gaps)))
        for name, when in events.items():
            print("  %-10s %6.2f s after the answer" % (name, when))
        if log:
            begin = next((ms for ms, text in log if "初期化処理開始" in text), None)
            end = next((ms for ms, text in log if "初期化処理終了" in text), None)
            if begin is not None and end is not None:
                print("  engine start in the log: %d ms" % (end - begin))
            if args.log:
                for ms, text in log:
                    print("    %7d %s" % (ms, text))
        sys.stdout.flush()


if __name__ == "__main__":
    main()
