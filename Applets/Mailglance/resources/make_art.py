#!/usr/bin/env python3
"""Draws Mailglance's pictures: the colour background and header icon, the
selection highlight, the 24-pixel colour icons, the 16-pixel monochrome
icons, the download bar's pieces and the program's icon. Run from this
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
PAPER = (235, 240, 245, 255)
RED = (235, 80, 70, 255)
GREEN = (90, 220, 90, 255)


def near_segment(x, y, ax, ay, bx, by, width):
    px, py = x + 0.5, y + 0.5
    dx, dy = bx - ax, by - ay
    t = max(0.0, min(1.0, ((px - ax) * dx + (py - ay) * dy) / (dx * dx + dy * dy)))
    return math.hypot(px - (ax + t * dx), py - (ay + t * dy)) <= width


def envelope(size, colour, line):
    """An envelope filling most of a square of that size."""
    top, bottom = size * 0.22, size * 0.78
    left, right = size * 0.08, size * 0.92

    def draw(x, y):
        if not (left <= x + 0.5 <= right and top <= y + 0.5 <= bottom):
            return CLEAR
        edge = min(x + 0.5 - left, right - x - 0.5, y + 0.5 - top, bottom - y - 0.5)
        if edge < 1:
            return line
        if near_segment(x, y, left, top, size / 2, size * 0.55, 0.7) or \
                near_segment(x, y, right, top, size / 2, size * 0.55, 0.7):
            return line
        return colour
    return draw


def arrow(size, colour, pointing_right):
    """A filled triangle pointing left or right."""
    def draw(x, y):
        px = x + 0.5 if pointing_right else size - x - 0.5
        py = abs(y + 0.5 - size / 2)
        return colour if size * 0.25 <= px <= size * 0.8 and py <= (size * 0.8 - px) * 0.75 else CLEAR
    return draw


def cross(size, colour, width):
    def draw(x, y):
        lo, hi = size * 0.22, size * 0.78
        if near_segment(x, y, lo, lo, hi, hi, width) or near_segment(x, y, lo, hi, hi, lo, width):
            return colour
        return CLEAR
    return draw


def tick(size, colour, width):
    def draw(x, y):
        if near_segment(x, y, size * 0.18, size * 0.55, size * 0.42, size * 0.78, width) or \
                near_segment(x, y, size * 0.42, size * 0.78, size * 0.85, size * 0.25, width):
            return colour
        return CLEAR
    return draw


def sync(size, colour, width):
    """Two arcs chasing each other round the centre."""
    c = size / 2

    def draw(x, y):
        r = math.hypot(x + 0.5 - c, y + 0.5 - c)
        a = math.degrees(math.atan2(y + 0.5 - c, x + 0.5 - c)) % 360
        ring = abs(r - size * 0.33) <= width
        if ring and not (80 <= a <= 110 or 260 <= a <= 290):
            return colour
        # Arrow heads at the gaps.
        for hx, hy, d in ((c + 2, c - size * 0.33, 1), (c - 2, c + size * 0.33, -1)):
            dx, dy = (x + 0.5 - hx) * d, abs(y + 0.5 - hy)
            if 0 <= dx <= size * 0.18 and dy <= size * 0.18 - dx:
                return colour
        return CLEAR
    return draw


def wrench(size, colour, width):
    def draw(x, y):
        if near_segment(x, y, size * 0.25, size * 0.75, size * 0.6, size * 0.4, width):
            return colour
        r = math.hypot(x + 0.5 - size * 0.68, y + 0.5 - size * 0.32)
        a = math.degrees(math.atan2(y + 0.5 - size * 0.32, x + 0.5 - size * 0.68)) % 360
        if size * 0.12 <= r <= size * 0.26 and not (280 <= a <= 350):
            return colour
        return CLEAR
    return draw


def gear(size, colour):
    c = size / 2

    def draw(x, y):
        r = math.hypot(x + 0.5 - c, y + 0.5 - c)
        a = math.degrees(math.atan2(y + 0.5 - c, x + 0.5 - c)) % 45
        outer = size * 0.45 if a < 22.5 else size * 0.36
        return colour if size * 0.14 <= r <= outer else CLEAR
    return draw


def background(x, y):
    glow = max(0.0, 1 - math.hypot(x - 160, y - 110) / 220)
    return mix((8, 20, 30, 255), (24, 70, 86, 255), glow)


def highlight(x, y):
    edge = min(x, y, 44 - x, 29 - y)
    if edge < 2:
        return mix((150, 240, 230, 255), TEAL, edge)
    return (60, 200, 190, 70)


def slider_base(x, y):
    edge = min(x, y, 301 - x, 16 - y)
    if edge < 1:
        return (90, 110, 120, 255)
    return mix((20, 30, 36, 255), (40, 56, 64, 255), y / 16)


def slider_piece(x, y):
    return mix((150, 240, 230, 255), (30, 150, 140, 255), y / 16) if 2 <= y <= 14 else CLEAR


def slider_hilite(x, y):
    return (255, 255, 255, 60) if 2 <= y <= 5 else CLEAR


def program_icon(x, y):
    draw = envelope(64, PAPER, (30, 90, 100, 255))
    p = draw(x, y)
    if p == CLEAR and math.hypot(x - 50, y - 14) <= 10:
        return RED
    return p


SIZE24 = {
    "icon_email.png": envelope(24, PAPER, (30, 90, 100, 255)),
    "icon_envelope_24.png": envelope(24, PAPER, (30, 90, 100, 255)),
    "icon_settings_24.png": gear(24, PAPER),
    "icon_sync_24.png": sync(24, PAPER, 1.4),
    "icon_next_24.png": arrow(24, PAPER, True),
    "icon_previous_24.png": arrow(24, PAPER, False),
    "icon_delete_24.png": cross(24, RED, 1.6),
    "icon_OK_24.png": tick(24, GREEN, 1.6),
}
SIZE16 = {
    "icon_mail_bw.png": envelope(16, CLEAR, WHITE),
    "icon_wrench_bw.png": wrench(16, WHITE, 1.1),
    "icon_sync_bw.png": sync(16, WHITE, 0.8),
    "icon_right_bw.png": arrow(16, WHITE, True),
    "icon_left_bw.png": arrow(16, WHITE, False),
    "icon_cancel_bw.png": cross(16, WHITE, 1.0),
    "icon_ok_bw.png": tick(16, WHITE, 1.0),
}

for name, draw in SIZE24.items():
    write_png(name, 24, 24, draw)
for name, draw in SIZE16.items():
    write_png(name, 16, 16, draw)
write_png("bkgnd_email.png", 320, 240, background)
write_png("highlight.png", 45, 30, highlight)
write_png("volume_slider_base.png", 302, 17, slider_base)
write_png("volume_slider_hilite.png", 302, 17, slider_hilite)
for piece in ("left", "mid", "right"):
    write_png("volume_slider_%s.png" % piece, 8, 17, slider_piece)
write_png("LCDPop3.png", 64, 64, program_icon)
