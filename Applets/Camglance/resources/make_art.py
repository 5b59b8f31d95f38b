#!/usr/bin/env python3
"""Draws Camglance's pictures: the pages' background, the camera list's
selection bar, the header icon and the pause sign of the live picture. Run
from this folder; the results are kept in the repository so that a build
needs no Python."""
import math
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../AppletSupport/resources"))
from pngwriter import write_png, mix  # noqa: E402

WHITE = (255, 255, 255, 255)
CLEAR = (0, 0, 0, 0)
TEAL = (60, 200, 190, 255)


def lens(x, y, cx, cy, scale):
    """How far (x, y) lies inside a camera body with its lens, 0 outside."""
    dx, dy = (x - cx) / scale, (y - cy) / scale
    r = math.hypot(dx, dy)
    if 7 <= r <= 9 or r <= 3:
        return 1
    if -14 <= dx <= 14 and -10 <= dy <= 10 and (abs(dx) >= 13 or abs(dy) >= 9):
        return 1
    if -6 <= dx <= 0 and -13 <= dy <= -10:
        return 1
    return 0


def background(x, y):
    """320x240: a dark slate gradient with a faint camera in the lower right."""
    base = mix((18, 28, 40, 255), (6, 8, 14, 255), y / 240)
    if lens(x, y, 262, 196, 2.2):
        return mix(base, TEAL, 0.25)
    return base


def selector(x, y):
    """320x20: a teal bar, lighter along its top edge."""
    if y == 0:
        return (130, 230, 220, 255)
    return mix((40, 150, 145, 255), (20, 100, 96, 255), y / 19)


def icon(x, y):
    """24x24: a camera."""
    return WHITE if lens(x + 0.5, y + 0.5, 12, 13, 0.7) else CLEAR


def pause(x, y):
    """88x88: a translucent disc with two white bars."""
    r = math.hypot(x + 0.5 - 44, y + 0.5 - 44)
    if r > 43:
        return CLEAR
    if r > 40:
        return (255, 255, 255, 200)
    if 28 <= y <= 60 and (30 <= x <= 40 or 48 <= x <= 58):
        return WHITE
    return (0, 0, 0, 150)


def main():
    write_png("bkgnd_webcam.png", 320, 240, background)
    write_png("selector_small.png", 320, 20, selector)
    write_png("icon_webcam.png", 24, 24, icon)
    write_png("pause.png", 88, 88, pause)


if __name__ == "__main__":
    main()
