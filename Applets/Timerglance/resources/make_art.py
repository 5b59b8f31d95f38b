#!/usr/bin/env python3
"""Draws Timerglance's pictures: the clock face, the colour background, the
header icon, the selection frame, the status and button marks and the
program's icon. Run from this folder; the results are kept in the repository
so that a build needs no Python."""
import math
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../AppletSupport/resources"))
from pngwriter import write_png, mix  # noqa: E402

WHITE = (255, 255, 255, 255)
CLEAR = (0, 0, 0, 0)
TEAL = (60, 200, 190, 255)


def polar(x, y, cx, cy):
    dx, dy = x + 0.5 - cx, cy - (y + 0.5)
    return math.hypot(dx, dy), math.degrees(math.atan2(dx, dy)) % 360


def clock_face(x, y):
    """154x154, centre (77, 77): a dark dial, a rim and twelve marks."""
    r, a = polar(x, y, 77, 77)
    if r > 76.5:
        return CLEAR
    if r > 73:
        return mix((90, 110, 125, 255), (30, 40, 50, 255), (r - 73) / 3.5)
    nearest = round(a / 30) * 30
    off = abs(a - nearest) * math.pi / 180 * r
    if 62 <= r <= 70 and off < (1.6 if nearest % 90 == 0 else 0.9):
        return (200, 215, 225, 255)
    return mix((36, 52, 66, 255), (18, 26, 34, 255), r / 73)


def background(x, y):
    return mix((22, 44, 58, 255), (6, 14, 20, 255), y / 239)


def icon(x, y):
    """24x24 stopwatch: a ring, a crown and one hand."""
    r, a = polar(x, y, 12, 13.5)
    if 8.2 <= r <= 10:
        return WHITE
    if 10 <= x <= 13 and 0 <= y <= 2:
        return WHITE
    if 11 <= x <= 12 and 3 <= y <= 4:
        return WHITE
    if abs(x + 0.5 - 12) < 1 and 6 <= y <= 13:
        return TEAL
    return CLEAR


def selector(x, y):
    """160x160 frame, three pixels wide, open inside."""
    edge = min(x, y, 159 - x, 159 - y)
    if edge < 3:
        return mix((120, 235, 225, 255), TEAL, edge / 2)
    return CLEAR


def play(x, y):
    """17x14 right-pointing triangle."""
    h = 13.0
    top = (x + 0.5 - 2) * (h / 2) / 13
    return WHITE if 2 <= x <= 14 and abs(y + 0.5 - 7) <= (h / 2 - top) else CLEAR


def pause(x, y):
    """15x16: two bars."""
    return WHITE if 1 <= y <= 14 and (2 <= x <= 5 or 9 <= x <= 12) else CLEAR


def reset(x, y):
    """16x16: a square stop mark inside a ring."""
    r, _ = polar(x, y, 8, 8)
    if 6.4 <= r <= 7.6:
        return WHITE
    return WHITE if 5 <= x <= 10 and 5 <= y <= 10 else CLEAR


def no_icon(x, y):
    return CLEAR


def program_icon(x, y):
    """64x64: the dial with two hands."""
    r, a = polar(x, y, 32, 32)
    if r > 31:
        return CLEAR
    if r > 28:
        return TEAL
    if abs(x + 0.5 - 32) < 1.5 and 10 <= y <= 32:
        return WHITE
    if abs(y + 0.5 - 32) < 1.5 and 32 <= x <= 48:
        return WHITE
    return (24, 36, 46, 255)


write_png("countdown_timer_base.png", 154, 154, clock_face)
write_png("bkgnd_countdown.png", 320, 240, background)
write_png("icon_countdown.png", 24, 24, icon)
write_png("selector.png", 160, 160, selector)
write_png("Play.png", 17, 14, play)
write_png("Pause.png", 15, 16, pause)
write_png("Reset.png", 16, 16, reset)
write_png("NoIcon.png", 20, 20, no_icon)
write_png("CountdownTimer.png", 64, 64, program_icon)
