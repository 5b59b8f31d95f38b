#!/usr/bin/env python3
"""Draws Tubeglance's pictures: the pages' background and logo, the
highlight bars, the menu panel, the scroll bar's pieces, the video page's
panels, bars and play and pause marks, the picture shown before a video's
first frame, and the program's icon. Run from this folder; the results are
kept in the repository so that a build needs no Python."""
import math
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../AppletSupport/resources"))
from pngwriter import write_png, mix  # noqa: E402

WHITE = (255, 255, 255, 255)
CLEAR = (0, 0, 0, 0)
BLACK = (0, 0, 0, 255)
TEAL = (60, 200, 190, 255)
CORAL = (236, 96, 78, 255)


def background(x, y):
    """320x240: a dark slate gradient."""
    return mix((28, 36, 52, 255), (10, 12, 20, 255), y / 240)


def logo(x, y):
    """60x30: our mark, a rounded screen with a play triangle."""
    inside = 8 <= x <= 51 and 4 <= y <= 25
    corner = min(x - 8, 51 - x) < 3 and min(y - 4, 25 - y) < 3 and \
        math.hypot(min(x - 8, 51 - x) - 3, min(y - 4, 25 - y) - 3) > 3
    if not inside or corner:
        return CLEAR
    if 24 <= x <= 37 and abs(y - 14.5) <= (37 - x) * 0.55 and abs(y - 14.5) <= 7:
        return WHITE
    return CORAL


def highlight(x, y):
    """16x16, stretched: a soft white bar, brighter in the middle."""
    return mix((255, 255, 255, 140), (255, 255, 255, 255), 1 - abs(y - 7.5) / 8)


def popup(x, y):
    """16x16, stretched: a dark panel."""
    return (16, 20, 28, 255)


def vscroll_base(x, y):
    """9x210: the scroll track."""
    return (40, 48, 60, 255) if 1 <= x <= 7 else (24, 28, 36, 255)


def vscroll_piece(height):
    def draw(x, y):
        """7 wide: the thumb's pieces."""
        return TEAL if 1 <= x <= 5 else mix(TEAL, BLACK, 0.4)
    return draw


def vscroll_hilite(x, y):
    """9x210: a faint light on the track's left edge."""
    return (255, 255, 255, 40) if x == 1 else CLEAR


def selector_small(x, y):
    """320x240: shown until a video's first picture: a dark screen with our
    mark in the middle."""
    base = mix((16, 18, 26, 255), (4, 4, 8, 255), y / 240)
    if 130 <= x < 190 and 105 <= y < 135:
        px = logo(x - 130, y - 105)
        if px[3]:
            return px
    return base


def status(play):
    def draw(x, y):
        """88x88: a translucent disc with a play triangle or pause bars."""
        r = math.hypot(x + 0.5 - 44, y + 0.5 - 44)
        if r > 43:
            return CLEAR
        if r > 40:
            return (255, 255, 255, 200)
        if play:
            if 32 <= x <= 62 and abs(y + 0.5 - 44) <= (62 - x) * 0.6 and abs(y + 0.5 - 44) <= 18:
                return WHITE
        elif 24 <= y <= 63 and (30 <= x <= 39 or 49 <= x <= 58):
            return WHITE
        return (0, 0, 0, 150)
    return draw


def bar(colour, filled, knob=0, rest=CLEAR):
    def draw(x, y):
        """A bar filled on its left `filled` pixels (the panel's window shows
        200 of them as the bar moves), with a lighter top line, an optional
        knob after the filled part and the rest in `rest`."""
        if x >= filled + knob:
            return rest
        if x >= filled:
            return mix(colour, WHITE, 0.6)
        if y == 0:
            return mix(colour, WHITE, 0.4)
        return colour
    return draw


def panel_main(x, y):
    """320x24: the control panel: a dark strip with a window for the bars
    between x 86 and 280 (the time stands left of it)."""
    if 86 <= x < 280 and 5 <= y < 19:
        return CLEAR
    return mix((36, 42, 54, 235), (14, 16, 22, 235), y / 24)


def hilite_main(x, y):
    """320x24: a light line along the panel's top."""
    return (255, 255, 255, 90) if y == 0 else CLEAR


def panel_volume(x, y):
    """32x87: the volume panel with a window for the bar at x 12 to 20."""
    if 12 <= x <= 20 and 0 <= y <= 83:
        return CLEAR
    return mix((36, 42, 54, 235), (14, 16, 22, 235), y / 87)


def hilite_volume(x, y):
    """32x87: a light line along the panel's left edge."""
    return (255, 255, 255, 90) if x == 0 else CLEAR


def icon(x, y):
    """32x32: the program's icon."""
    if 2 <= x <= 29 and 6 <= y <= 25:
        if 12 <= x <= 21 and abs(y - 15.5) <= (21 - x) * 0.6 and abs(y - 15.5) <= 6:
            return WHITE
        return CORAL
    return CLEAR


def main():
    pictures = [
        ("bkgnd_youtube.png", 320, 240, background),
        ("logo_youtube.png", 60, 30, logo),
        ("highlight_broad.png", 16, 16, highlight),
        ("Popupback.png", 16, 16, popup),
        ("vscroll_base.png", 9, 210, vscroll_base),
        ("vscroll_thumb_top.png", 7, 4, vscroll_piece(4)),
        ("vscroll_thumb_mid.png", 7, 4, vscroll_piece(4)),
        ("vscroll_thumb_bottom.png", 7, 4, vscroll_piece(4)),
        ("vscroll_hilite.png", 9, 210, vscroll_hilite),
        ("selector_small.png", 320, 240, selector_small),
        ("status_playing.png", 88, 88, status(True)),
        ("status_paused.png", 88, 88, status(False)),
        ("bar_loading.png", 412, 15, bar((90, 100, 116, 255), 200, 0, (12, 14, 20, 255))),
        ("bar_playing.png", 207, 13, bar(CORAL, 200, 4)),
        ("panel_main.png", 320, 24, panel_main),
        ("hilite_main.png", 320, 24, hilite_main),
        ("bar_volume.png", 9, 58, bar(TEAL, 9)),
        ("blacktop_volume.png", 9, 50, lambda x, y: BLACK),
        ("panel_volume.png", 32, 87, panel_volume),
        ("hilite_volume.png", 32, 87, hilite_volume),
        ("LCDYoutube.png", 32, 32, icon),
    ]
    for name, width, height, draw in pictures:
        write_png(name, width, height, draw)


if __name__ == "__main__":
    main()
