#!/usr/bin/env python3
"""Draws the pictures every applet shares: the colour pages' header strip and
the popup's OK and cancel marks. Run from this folder; the results are kept in
the repository so that a build needs no Python."""
from pngwriter import write_png, mix

CLEAR = (0, 0, 0, 0)


def header_teal(x, y):
    top, bottom = (40, 170, 170, 255), (10, 90, 95, 255)
    if y == 29:
        return (120, 220, 215, 255)
    return mix(top, bottom, y / 28)


def ok_mark(x, y):
    # A green tick on a clear ground.
    on_short = abs((y - 8) - (x - 3)) <= 1 and 3 <= x <= 6
    on_long = abs((y - 11) + (x - 6) * 0.8) <= 1.2 and 6 <= x <= 13
    return (90, 220, 90, 255) if on_short or on_long else CLEAR


def cancel_mark(x, y):
    on = (abs(x - y) <= 1 or abs(x + y - 15) <= 1) and 3 <= x <= 12 and 3 <= y <= 12
    return (235, 80, 70, 255) if on else CLEAR


write_png("header_teal.png", 320, 30, header_teal)
write_png("ok.png", 16, 16, ok_mark)
write_png("cancel.png", 16, 16, cancel_mark)
