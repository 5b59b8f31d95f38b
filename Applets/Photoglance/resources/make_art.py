#!/usr/bin/env python3
"""Draws Photoglance's pictures: the empty-folder background, the header
icon, the popup's buttons, the play and pause marks, the transitions'
shading ring and dissolve mask, and the program's icon. Run from this
folder; the results are kept in the repository so that a build needs no
Python."""
import math
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../AppletSupport/resources"))
from pngwriter import write_png, mix  # noqa: E402

WHITE = (255, 255, 255, 255)
CLEAR = (0, 0, 0, 0)
TEAL = (60, 200, 190, 255)


def background(x, y):
    """320x240: a dark blue-grey gradient with a faint frame outline."""
    base = mix((20, 30, 44, 255), (8, 10, 16, 255), y / 240)
    if 130 <= x <= 190 and 40 <= y <= 82 and (x in (130, 190) or y in (40, 82)):
        return mix(base, TEAL, 0.5)
    if 136 <= x <= 184 and 58 <= y <= 78 and y >= 78 - (x - 136) // 2 and y >= 78 - (184 - x) // 2:
        return mix(base, TEAL, 0.3)
    return base


def icon(x, y):
    """24x24: a framed landscape."""
    if x in (2, 21) and 4 <= y <= 19 or y in (4, 19) and 2 <= x <= 21:
        return WHITE
    if 5 <= x <= 18 and 7 <= y <= 16 and y >= 16 - abs(x - 11):
        return WHITE
    return CLEAR


def ok_icon(x, y):
    """16x16: a tick."""
    d1 = abs((y - 9) - (x - 3)) if 3 <= x <= 6 else 9
    d2 = abs((y - 12) + (x - 6)) if 6 <= x <= 13 else 9
    return WHITE if min(d1, d2) <= 1 else CLEAR


def cancel_icon(x, y):
    """16x16: a cross."""
    if 3 <= x <= 12 and 3 <= y <= 12 and (abs(x - y) <= 1 or abs(x + y - 15) <= 1):
        return WHITE
    return CLEAR


def status(play):
    def draw(x, y):
        """88x88: a translucent disc with a play triangle or pause bars."""
        r = math.hypot(x + 0.5 - 44, y + 0.5 - 44)
        if r > 43:
            return CLEAR
        disc = (0, 0, 0, 150)
        if r > 40:
            return (255, 255, 255, 200)
        if play:
            if 32 <= x <= 62 and abs(y + 0.5 - 44) <= (62 - x) * 0.6:
                return WHITE
        elif 28 <= y <= 60 and (30 <= x <= 40 or 48 <= x <= 58):
            return WHITE
        return disc
    return draw


def shading(x, y):
    """64x64: the ring's light, read along its width from the edge outward:
    brightest at the edge, fading to nothing."""
    t = 1 - x / 63
    v = int(round(255 * t * t))
    return (v, v, v, v)


def mask(x, y):
    """64x48: grey levels in a scattered pattern, each from 0 to 255."""
    h = (x * 73856093 ^ y * 19349663) & 0xFFFF
    v = (h * 2654435761 >> 8) & 0xFF
    return (v, v, v, 255)


def program_icon(x, y):
    """64x64: the framed landscape on teal."""
    if x < 2 or y < 2 or x > 61 or y > 61:
        return CLEAR
    if 8 <= x <= 55 and 12 <= y <= 51:
        if y >= 51 - abs(x - 30) * 0.9:
            return WHITE
        return (24, 36, 46, 255)
    return TEAL


write_png("PictureViewerBackgroundImage.png", 320, 240, background)
write_png("icon_pictures.png", 24, 24, icon)
write_png("ok_icon.png", 16, 16, ok_icon)
write_png("cancel_icon_short.png", 16, 16, cancel_icon)
write_png("status_play.png", 88, 88, status(True))
write_png("status_pause.png", 88, 88, status(False))
write_png("Shading.png", 64, 64, shading)
write_png("Mask.png", 64, 48, mask)
write_png("Photoglance.png", 64, 64, program_icon)
