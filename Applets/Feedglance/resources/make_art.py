#!/usr/bin/env python3
"""Draws Feedglance's pictures: the monochrome button marks and feed
picture, the colour background, header icon, separator and the large feed
picture (also the program's icon). Run from this folder; the results are
kept in the repository so that a build needs no Python."""
import math
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../AppletSupport/resources"))
from pngwriter import write_png, mix  # noqa: E402

WHITE = (255, 255, 255, 255)
CLEAR = (0, 0, 0, 0)
ORANGE = (240, 140, 30, 255)


def feed_mark(x, y, size, ink):
    """The feed sign in a size-by-size square: a dot in the lower left and
    two quarter rings around it."""
    u = size / 16.0
    px, py = (x + 0.5) / u, (y + 0.5) / u
    r = math.hypot(px - 2.5, 13.5 - py)
    if r < 2.0:
        return ink
    if px >= 1 and py <= 15 and (5.0 <= r <= 7.2 or 9.6 <= r <= 11.8):
        return ink
    return None


def next_mark(x, y):
    """16x10: an arrow to the right."""
    if 4 <= y <= 5 and 2 <= x <= 10:
        return WHITE
    if x >= 9 and abs(y - 4.5) <= 13.5 - x and x <= 13:
        return WHITE
    return CLEAR


def desc_mark(x, y):
    """16x10: three lines of text."""
    if y in (1, 4, 7) and 3 <= x <= (12 if y == 7 else 13):
        return WHITE
    return CLEAR


def browser_mark(x, y):
    """16x10: a globe."""
    r = math.hypot(x + 0.5 - 8, y + 0.5 - 5)
    if 3.6 <= r <= 4.7 or (r < 4.7 and (abs(x + 0.5 - 8) < 0.6 or abs(y + 0.5 - 5) < 0.6)):
        return WHITE
    return CLEAR


def read_mark(x, y):
    """16x10: a tick."""
    if (x - 3 in (y - 4, y - 5) and 4 <= y <= 8) or (x + y in (11, 12) and 1 <= y <= 8 and x >= 5):
        return WHITE
    return CLEAR


def page_down(x, y):
    """16x10: a triangle pointing down."""
    return WHITE if 2 <= y <= 8 and abs(x + 0.5 - 8) <= (8 - y) * 0.8 + 0.5 else CLEAR


def page_up(x, y):
    return page_down(x, 9 - y)


def mono_feed(x, y):
    """32x32 for the monochrome LCD."""
    return feed_mark(x, y, 32, WHITE) or CLEAR


def rounded_feed(size):
    def pixel(x, y):
        edge = size * 0.18
        cx = min(max(x + 0.5, edge), size - edge)
        cy = min(max(y + 0.5, edge), size - edge)
        if math.hypot(x + 0.5 - cx, y + 0.5 - cy) > edge:
            return CLEAR
        inset = size * 0.2
        inner = size - 2 * inset
        ix, iy = x - inset, y - inset
        if 0 <= ix < inner and 0 <= iy < inner:
            mark = feed_mark(ix, iy, inner, WHITE)
            if mark:
                return mark
        return mix((250, 170, 60, 255), (220, 100, 20, 255), y / size)
    return pixel


def background(x, y):
    return mix((20, 34, 48, 255), (4, 10, 16, 255), y / 239)


def line(x, y):
    return mix((120, 200, 210, 255), (60, 120, 130, 255), abs(x - 139.5) / 140)


write_png("icon_next.png", 16, 10, next_mark)
write_png("icon_desc.png", 16, 10, desc_mark)
write_png("icon_browser.png", 16, 10, browser_mark)
write_png("icon_read.png", 16, 10, read_mark)
write_png("icon_page_down.png", 16, 10, page_down)
write_png("icon_page_up.png", 16, 10, page_up)
write_png("RSS_BW.png", 32, 32, mono_feed)
write_png("icon_rss.png", 24, 24, rounded_feed(24))
write_png("LCDRSS.png", 128, 128, rounded_feed(128))
write_png("bkgnd_rss.png", 320, 240, background)
write_png("line.png", 280, 2, line)
