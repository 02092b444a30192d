"""The three squirrels, one routine each, drawn the same way wherever they appear. What they
draw is marked as a figure on the canvas (see Canvas.figure).

Every figure is drawn in its own units: 100 is its height from the feet to the ear tips, (0, 0)
is the middle between its feet and y grows downwards. `view` is "front" or "side" (a side view
faces left; `flip` turns it to face right). `phase` (0..1) runs the idle or walking cycle, so
equal steps of it make the cells of an animation.
"""

import math

from drawing import Pen, smooth, ellipse_points, mix
import palette as P
import props


class Pose:
    """What a figure is doing: limbs, face and the cycle it is in."""

    def __init__(self, view="front", phase=0.0, walk=False, arms="down", eyes="open", mouth="smile",
                 blush=True, tail_swing=1.0, hold=None):
        self.view = view
        self.phase = phase
        self.walk = walk  # side view only: the legs stride
        self.arms = arms  # "down", "up" (cheering), "hold" (an acorn or flowers), "hug" (cold), "cane"
        self.eyes = eyes  # "open", "happy" (closed arcs), "sad", "closed" (asleep), "wide"
        self.mouth = mouth  # "smile", "open", "flat", "sad", "o"
        self.blush = blush
        self.tail_swing = tail_swing
        self.hold = hold  # a routine(pen) drawing what the paws hold, at the paws


class Look:
    """How a squirrel looks: its fur and what it wears."""

    def __init__(self, fur, belly, ear_in=P.EAR_IN, head=1.0, lashes=False, brows=None, moustache=False,
                 glasses=False):
        self.fur, self.belly, self.ear_in = fur, belly, ear_in
        self.head = head  # head size
        self.lashes, self.brows, self.moustache, self.glasses = lashes, brows, moustache, glasses


PIM = Look(P.FUR, P.BELLY)
PIMUKO = Look(P.PIMUKO_FUR, P.BELLY, head=1.06, lashes=True)
JIJI = Look(P.JIJI_FUR, P.JIJI_WHITE, ear_in=mix(P.EAR_IN, P.JIJI_FUR, 0.4),
            brows=P.JIJI_WHITE, moustache=True, glasses=True)


def line_width(height):
    """Outline width for a figure of this height in pixels: thin on sprites, bolder on big figures."""
    return max(1.0, min(2.6, height * 0.03))


# ---- The characters ----------------------------------------------------------------------------

def pim(canvas, x, y, height, pose=None, flip=False, angle=0.0, tint=None):
    """The hero: a round orange squirrel with a big curled tail. (x, y) is between its feet."""
    pose = pose or Pose()
    look = PIM if tint is None else Look(mix(P.FUR, tint, 0.3), mix(P.BELLY, tint, 0.25))
    pen = _pen(canvas, x, y, height, flip, angle)
    with canvas.figure():
        _squirrel(pen, look, pose)
    return pen


def pimuko(canvas, x, y, height, pose=None, flip=False, angle=0.0):
    """Pimuko: a larger squirrel girl with a ribbon, lashes and a pink dress."""
    pose = pose or Pose()
    pen = _pen(canvas, x, y, height, flip, angle)
    with canvas.figure():
        _squirrel(pen, PIMUKO, pose, dress=P.DRESS)
        _ribbon(pen, pose)
    return pen


def jiji(canvas, x, y, height, pose=None, flip=False, angle=0.0):
    """Grandpa: a grey-brown old squirrel with white brows and moustache, glasses, a scarf and a cane."""
    pose = pose or Pose(arms="cane")
    pen = _pen(canvas, x, y, height, flip, angle)
    with canvas.figure():
        if pose.arms == "cane" and pose.view == "side":
            _cane(pen, pose)
        _squirrel(pen, JIJI, pose, scarf=P.SCARF, hunch=0.06)
        if pose.arms == "cane" and pose.view == "front":
            _cane(pen, pose)
    return pen


def frozen_pim(canvas, x, y, size, phase=0.3, cracked=False):
    """The hero shut in a block of ice `size` pixels wide, centred on (x, y)."""
    def inside(pen):
        pim(canvas, x, y + 0.34 * size, 0.66 * size, Pose(eyes="closed", mouth="o", blush=False), tint=P.ICE_DEEP)
    with canvas.figure():
        props.ice_block(props.pen_for(canvas, x, y, size, lw=line_width(size * 0.8)), phase, inside, cracked)


def _pen(canvas, x, y, height, flip, angle):
    pen = Pen(canvas, x, y, height / 100.0, flip, angle)
    pen.lw = line_width(height)
    return pen


# ---- The shared body ---------------------------------------------------------------------------

def _squirrel(pen, look, pose, dress=None, scarf=None, hunch=0.0):
    t = 2 * math.pi * pose.phase
    side = pose.view == "side"
    # Idle: a gentle bob; walking: up on the passing steps.
    bob = (abs(math.sin(t)) * 3.5 - 1.5) if pose.walk else math.sin(t) * 1.6
    sway = math.sin(t + 0.6) * 7 * pose.tail_swing
    body = pen.at(0, -bob)
    _tail(pen.at(12, -14 - bob, 1.0, math.radians(sway)), look, side)
    _feet(pen, look, pose, side)
    if side:
        _side_body(body, look, pose, dress, scarf, hunch)
    else:
        _front_body(body, look, pose, dress, scarf)


def _tail(pen, look, side):
    """The big curled tail, from its root at the pen's origin."""
    if side:
        outer = [(-6, 4), (18, 4), (38, -12), (48, -38), (44, -66), (28, -86), (6, -90), (-8, -80),
                 (-6, -64), (6, -62), (16, -56), (20, -40), (12, -22), (-6, -12)]
        stripe = [(10, -6), (28, -20), (34, -40), (30, -62), (16, -74), (2, -72)]
    else:
        outer = [(-8, 4), (18, 2), (38, -14), (46, -40), (42, -68), (26, -88), (4, -92), (-8, -82),
                 (-6, -66), (6, -64), (16, -56), (18, -38), (8, -22), (-8, -12)]
        stripe = [(8, -6), (26, -20), (32, -40), (28, -64), (14, -76), (0, -74)]
    pen.blob(outer, look.fur, shade_amount=0.12)
    pen.curve(stripe, 5.5, mix(look.fur, look.belly, 0.55))


def _feet(pen, look, pose, side):
    t = 2 * math.pi * pose.phase
    if side:
        stride = math.sin(t) * 9 if pose.walk else 0
        lift_a = max(0, math.cos(t)) * 4 if pose.walk else 0
        lift_b = max(0, -math.cos(t)) * 4 if pose.walk else 0
        pen.oval(10 - stride, -4.5 - lift_b, 11, 5, look.fur, light=False)
        pen.oval(-10 + stride, -4.5 - lift_a, 10, 5, look.fur, light=False)
    else:
        pen.oval(-11, -4.5, 9.5, 5, look.fur, light=False)
        pen.oval(11, -4.5, 9.5, 5, look.fur, light=False)


def _front_body(pen, look, pose, dress, scarf):
    pen.oval(0, -27, 24, 24, look.fur)
    if dress:
        pen.blob([(-20, -36), (20, -36), (26, -8), (0, -4), (-26, -8)], dress, shade_amount=0.12)
        pen.oval(0, -22, 9, 8, P.WHITE, shade=False, light=False, width=pen.lw * 0.7)
    else:
        pen.oval(0, -23, 15, 16, look.belly, light=False, shade_amount=0.1)
    _arms_front(pen, look, pose)
    if scarf:
        pen.blob([(-20, -44), (20, -44), (18, -36), (-18, -36)], scarf, light=False)
    _head(pen.at(0, -61, look.head), look, pose, front=True)
    if pose.arms == "up":  # raised paws show beside the head
        for s in (-1, 1):
            pen.blob([(s * 16, -38), (s * 30, -44), (s * 42, -60), (s * 48, -76), (s * 40, -81), (s * 34, -66),
                      (s * 24, -54), (s * 12, -46)], look.fur, light=False)


def _side_body(pen, look, pose, dress, scarf, hunch):
    pen.oval(2, -26, 24, 22, look.fur)
    if dress:
        pen.blob([(-16, -38), (16, -38), (24, -8), (0, -4), (-22, -10)], dress, shade_amount=0.12)
    else:
        pen.oval(-9, -23, 11, 15, look.belly, light=False, shade_amount=0.1)
    _arms_side(pen, look, pose)
    if scarf:
        pen.blob([(-16, -44), (16, -44), (14, -36), (-16, -36)], scarf, light=False)
    if pose.arms == "up":  # the near paw raised high behind the head
        pen.blob([(-4, -40), (-8, -62), (-14, -90), (-18, -106), (-8, -108), (-2, -92), (4, -62), (8, -42)],
                 look.fur, light=False)
    _head(pen.at(-6 - hunch * 60, -59 + hunch * 40, look.head), look, pose, front=False)


def _arms_front(pen, look, pose):
    if pose.arms == "up":
        return  # drawn after the head
    if pose.arms == "hug":  # arms folded tight: cold
        pen.blob([(-20, -38), (8, -34), (12, -28), (-16, -26)], look.fur, light=False)
        pen.blob([(20, -32), (-8, -28), (-12, -22), (16, -20)], look.fur, light=False)
    elif pose.arms == "hold":
        if pose.hold:
            pose.hold(pen.at(0, -31))
        pen.oval(-9, -33, 6.5, 5.5, look.fur, light=False)
        pen.oval(9, -33, 6.5, 5.5, look.fur, light=False)
    elif pose.arms == "cane":
        pen.oval(-13, -30, 6, 7, look.fur, light=False)
        pen.oval(14, -30, 6, 7, look.fur, light=False)
    else:
        pen.oval(-14, -29, 6, 8, look.fur, light=False)
        pen.oval(14, -29, 6, 8, look.fur, light=False)


def _arms_side(pen, look, pose):
    if pose.arms == "up":
        return  # drawn after the head
    if pose.arms == "hold":
        if pose.hold:
            pose.hold(pen.at(-20, -32))
        pen.oval(-16, -33, 6, 5.5, look.fur, light=False)
    elif pose.arms == "cane":
        pen.oval(-18, -32, 6, 6, look.fur, light=False)
    else:
        swing = math.sin(2 * math.pi * pose.phase) * 5 if pose.walk else 0
        pen.oval(-10 + swing, -29, 6, 8, look.fur, light=False)


def _head(pen, look, pose, front):
    if front:
        _ear(pen.at(-17, -20, 1.0, math.radians(-14)), look)
        _ear(pen.at(17, -20, 1.0, math.radians(14)), look)
        pen.oval(0, 0, 29, 25, look.fur)
        pen.oval(0, 9, 12.5, 8.5, look.belly, shade=False, light=False, width=pen.lw * 0.6)
        if pose.blush:
            pen.fill_oval(-18, 9, 5.5, 3.2, P.CHEEK)
            pen.fill_oval(18, 9, 5.5, 3.2, P.CHEEK)
        for s in (-1, 1):
            _eye(pen.at(s * 11, -1), look, pose, s)
        pen.oval(0, 4.5, 3.4, 2.4, P.NOSE, shade=False, width=0, gloss=(-0.8, 3.8, 1.2, 0.8))
        _mouth(pen.at(0, 10), pose)
        if look.moustache:
            for s in (-1, 1):
                pen.blob([(0, 5), (s * 8, 5), (s * 15, 9), (s * 12, 13), (s * 4, 11)], look.brows, light=False,
                         shade=False, width=pen.lw * 0.6)
            pen.oval(0, 4.5, 3.4, 2.4, P.NOSE, shade=False, width=0)
        if look.glasses:
            for s in (-1, 1):
                pen.c.line(pen.pts(ellipse_points(s * 11, -1, 7.5, 7, 24) + [(s * 11 + 7.5, -1)]),
                           pen.width(1.6), P.INK, round_caps=False)
            pen.line([(-3.5, -1), (3.5, -1)], 1.6, P.INK)
    else:
        _ear(pen.at(-4, -20, 0.9, math.radians(-10)), look, far=True)
        pen.oval(2, 0, 26, 24, look.fur)
        _ear(pen.at(10, -20, 1.0, math.radians(12)), look)
        pen.oval(-18, 7, 11, 8, look.belly, shade=False, light=False, width=pen.lw * 0.6)
        pen.oval(-28, 3.5, 3.2, 2.6, P.NOSE, shade=False, width=0)
        if pose.blush:
            pen.fill_oval(-8, 9, 5, 3, P.CHEEK)
        _eye(pen.at(-10, -2), look, pose, -1)
        _mouth(pen.at(-20, 11), pose, side=True)
        if look.moustache:
            pen.blob([(-28, 7), (-16, 7), (-10, 12), (-16, 15), (-24, 12)], look.brows, light=False, shade=False,
                     width=pen.lw * 0.6)
        if look.glasses:
            pen.c.line(pen.pts(ellipse_points(-10, -2, 7, 7, 24) + [(-3, -2)]), pen.width(1.6), P.INK,
                       round_caps=False)
            pen.line([(-3, -3), (6, -5)], 1.4, P.INK)


def _ear(pen, look, far=False):
    fur = mix(look.fur, P.INK, 0.12) if far else look.fur
    pen.blob([(-9, 4), (-6, -12), (0, -25), (5, -10), (9, 4)], fur, light=False, shade_amount=0.1)
    pen.poly(smooth([(-5, 1), (-3, -9), (0, -15), (3, -8), (5, 1)]), look.ear_in)


def _eye(pen, look, pose, side_sign):
    e = pose.eyes
    if e in ("happy", "closed"):
        arc = [(-4.5, 0.5), (0, -3), (4.5, 0.5)] if e == "happy" else [(-4.5, -0.5), (0, 2), (4.5, -0.5)]
        pen.curve(arc, 2.2, P.EYE)
    else:
        ry = 6.5 if e == "wide" else 5.6
        pen.fill_oval(0, 0, 4.4, ry, P.EYE)
        pen.fill_oval(-1.4, -2.2, 1.7, 1.9, P.WHITE)
        pen.fill_oval(1.5, 2.4, 0.8, 0.9, P.WHITE)
        if e == "sad":
            pen.line([(-5 * -side_sign, -9), (5 * -side_sign, -6.5)], 1.6, P.INK)
    if look.lashes and e not in ("happy", "closed"):
        pen.line([(side_sign * 3.5, -4.5), (side_sign * 7, -7)], 1.3, P.EYE)
    if look.brows is not None:
        pen.blob([(-7, -9), (0, -12), (7, -10), (6, -7), (-6, -6)], look.brows, light=False, shade=False,
                 width=pen.lw * 0.6)


def _mouth(pen, pose, side=False):
    m = pose.mouth
    if m == "smile":
        pts = [(-3.5, -0.5), (-1.5, 1.4), (0, 0.2), (1.5, 1.4), (3.5, -0.5)] if not side else [(-2, 0), (1, 1.6), (4, 0)]
        pen.curve(pts, 1.3, P.INK)
    elif m in ("open", "o"):
        rx, ry = (2.6, 2.6) if m == "o" else (3.6, 3)
        pen.oval(0, 1.5, rx, ry, P.MOUTH, shade=False, light=False, width=pen.lw * 0.6)
    elif m == "sad":
        pen.curve([(-3, 1.5), (0, -0.5), (3, 1.5)], 1.3, P.INK)
    else:
        pen.line([(-2.5, 0.5), (2.5, 0.5)], 1.2, P.INK)


def _ribbon(pen, pose):
    t = 2 * math.pi * pose.phase
    bob = (abs(math.sin(t)) * 3.5 - 1.5) if pose.walk else math.sin(t) * 1.6
    x = -2 if pose.view == "side" else 0
    r = pen.at(x + (6 if pose.view == "side" else 0), -88 - bob, 1.0)
    r.blob([(0, 0), (-14, -8), (-16, 4), (-12, 8)], P.RIBBON)
    r.blob([(0, 0), (14, -8), (16, 4), (12, 8)], P.RIBBON)
    r.oval(0, 0, 4, 4, P.RIBBON, light=False)


def _cane(pen, pose):
    x = -24 if pose.view == "side" else 22
    pen.line([(x, 0), (x, -38)], 4.4, P.INK)
    pen.line([(x, 0), (x, -38)], 2.6, P.CANE)
    pen.curve([(x, -38), (x + (-2 if x < 0 else 2), -44), (x + (-8 if x < 0 else 8), -42)], 4.4, P.INK)
    pen.curve([(x, -38), (x + (-2 if x < 0 else 2), -44), (x + (-8 if x < 0 else 8), -42)], 2.6, P.CANE)
