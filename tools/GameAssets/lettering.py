"""Words in pictures: the story's text panels, big outlined titles and small labels.

Japanese is set in IPA P Gothic, Latin letters and digits in DejaVu Sans Bold; every text is
outlined so that it reads on any picture beneath it."""

from drawing import JP_FONT, LATIN_FONT, mix, rounded_rect_points
import palette as P


def panel(canvas, x0, y0, x1, y1, fill=P.PAPER, edge=P.PAPER_EDGE, radius=12, width=2.0):
    """A rounded paper panel with a shaded lower edge."""
    canvas.shape(rounded_rect_points(x0, y0 + 3, x1, y1 + 3, radius), mix(fill, edge, 0.45), outline=None,
                 shade=False, light=False)
    canvas.shape(rounded_rect_points(x0, y0, x1, y1, radius), fill, outline=edge, width=width, shade=False,
                 light=False)


def story_panel(canvas, text, where="bottom", speaker=None, size=21):
    """A panel of story text. `where` is "bottom", "top" or a y for the panel's centre; a
    speaker's name sits on a tab at the panel's top-left corner (a top panel moves down to
    keep its tab on the screen)."""
    lines = text.split("\n")
    h = len(lines) * size * 1.45 + 22
    cy = {"bottom": 408, "top": 54 + (16 if speaker else 0)}.get(where, where)
    y0, y1 = cy - h / 2, cy + h / 2
    widest = max(canvas.text_size(line, size)[0] for line in lines)
    half = min(300, widest / 2 + 34)
    panel(canvas, 320 - half, y0, 320 + half, y1)
    if speaker:
        tw = canvas.text_size(speaker, 15)[0] + 24
        panel(canvas, 320 - half + 14, y0 - 16, 320 - half + 14 + tw, y0 + 8, fill=P.rgb("#f6c86a"), radius=8)
        canvas.text(320 - half + 14 + tw / 2, y0 - 4, speaker, 15, P.TEXT, outline=None)
    canvas.text(320, (y0 + y1) / 2, text, size, P.TEXT, outline=None, spacing=0.45)


def title_text(canvas, x, y, text, size, fill, outline=P.INK, halo=P.WHITE, font=JP_FONT, anchor="mm"):
    """Big lettering: the fill, a dark outline and a white halo around it."""
    canvas.text(x, y + size * 0.06, text, size, mix(outline, P.BLACK, 0.2), outline=mix(outline, P.BLACK, 0.2),
                width=size * 0.1 + size * 0.06, font=font, anchor=anchor)
    canvas.text(x, y, text, size, fill, outline=outline, width=size * 0.07, font=font, anchor=anchor,
                halo=(halo, size * 0.05) if halo else None)


def label(canvas, x, y, text, size, fill=P.WHITE, outline=P.INK, font=JP_FONT, anchor="mm"):
    canvas.text(x, y, text, size, fill, outline=outline, width=max(1.0, size * 0.12), font=font, anchor=anchor)


def latin(canvas, x, y, text, size, fill=P.WHITE, outline=P.INK, anchor="mm"):
    label(canvas, x, y, text, size, fill, outline, font=LATIN_FONT, anchor=anchor)
