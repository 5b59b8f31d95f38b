#!/usr/bin/env python3
"""Draws Clockglance's pictures: 15 monochrome faces, three colour frames,
the backgrounds, the icon, the meters and the memory bar. Run from this
folder; the results are kept in the repository so that a build needs no
Python."""
import math
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../AppletSupport/resources"))
from pngwriter import write_png, mix  # noqa: E402

WHITE = (255, 255, 255, 255)
BLACK = (0, 0, 0, 255)
CLEAR = (0, 0, 0, 0)


def polar(x, y, cx, cy):
    dx, dy = x - cx, cy - y
    return math.hypot(dx, dy), math.degrees(math.atan2(dx, dy)) % 360


def mono_face(style):
    """43x43, white marks on black, centre (22, 22)."""
    def pixel(x, y):
        r, a = polar(x, y, 22, 22)
        nearest = round(a / 30) * 30
        off = abs(a - nearest) * math.pi / 180 * r
        ring = style % 3
        marks = style // 3
        if ring == 0 and 20.2 <= r <= 21.2:
            return WHITE
        if ring == 1 and 20.2 <= r <= 21.2 and int(a) % 12 < 6:
            return WHITE
        if marks == 0 and 16 <= r <= 19 and off < 0.6 and nearest % 90 == 0:
            return WHITE
        if marks == 1 and 17 <= r <= 19 and off < 0.6:
            return WHITE
        if marks == 2 and 17.2 <= r <= 18.8 and off < 0.8 and nearest % 90 != 0:
            return WHITE
        if marks == 3 and r <= 19 and off < 0.5 and nearest % 90 == 0 and r >= 14:
            return WHITE
        if marks == 4 and 15 <= r <= 19 and off < 0.6:
            return WHITE
        return BLACK
    return pixel


def frame(rim, face, marks):
    """210x210 dial: a rim, a light face, hour marks."""
    def pixel(x, y):
        r, a = polar(x, y, 104.5, 104.5)
        if r > 104:
            return CLEAR
        if r > 96:
            return mix(rim, BLACK, (r - 96) / 12)
        nearest = round(a / 30) * 30
        off = abs(a - nearest) * math.pi / 180 * r
        if 78 <= r <= 90 and off < (2.5 if nearest % 90 == 0 else 1.2):
            return marks
        return mix(face, (200, 205, 215, 255), r / 96 * 0.5)
    return pixel


def background(top, bottom):
    return lambda x, y: mix(top, bottom, y / 239)


def icon_clock(x, y):
    r, a = polar(x, y, 11.5, 11.5)
    if r > 11:
        return CLEAR
    if r > 9.5:
        return (230, 240, 240, 255)
    on_hand = (abs(x - 11.5) < 1 and 4 <= y <= 12) or (abs(y - 11.5) < 1 and 11 <= x <= 17)
    return (20, 40, 40, 255) if on_hand else (250, 250, 245, 255)


def meter(width, height, pivot_y):
    """A half dial below the pivot, 0 on the left, 100 on the right. The
    face is dark: the meter's white "CPU" label is drawn over it."""
    cx = width // 2 - 1
    length = width * 0.5 * 0.8

    def pixel(x, y):
        if x in (0, width - 1) or y in (0, height - 1):
            return (90, 90, 100, 255)
        dx, dy = x - cx, y - pivot_y
        r = math.hypot(dx, dy)
        if dy >= -1 and length - 6 <= r <= length + 1:
            angle = math.degrees(math.atan2(dy, -dx))  # 0 left, 90 down, 180 right
            if 0 <= angle <= 180:
                step = angle / 18
                if abs(step - round(step)) * 18 * math.pi / 180 * r < 0.9:
                    return (215, 222, 232, 255)
                if angle > 144 and r > length - 2:
                    return (230, 60, 60, 255)
                if r > length - 1.5:
                    return (215, 222, 232, 255)
        if r <= 3:
            return (200, 205, 215, 255)
        return mix((44, 52, 68, 255), (18, 22, 32, 255), y / height)
    return pixel


def hilite(width, height):
    return lambda x, y: (255, 255, 255, int(60 * (1 - y / (height * 0.45)))) if y < height * 0.45 else CLEAR


def bar_background(x, y):
    if y in (0, 19) or x in (0, 299):
        return (120, 130, 140, 255)
    return (25, 30, 35, 255)


def block(color):
    return lambda x, y: color if 1 <= x <= 6 and 2 <= y <= 11 else CLEAR


def app_icon(x, y):
    return icon_clock(x * 24 // 32, y * 24 // 32)


for index in range(15):
    write_png(f"WBface{index + 1}.png", 43, 43, mono_face(index))
write_png("clockframe_glass.png", 210, 210, frame((170, 200, 220, 255), (245, 248, 252, 255), (40, 50, 60, 255)))
write_png("clockframe_01.png", 210, 210, frame((180, 140, 60, 255), (250, 240, 215, 255), (60, 40, 20, 255)))
write_png("clockframe_06.png", 210, 210, frame((60, 60, 70, 255), (235, 235, 235, 255), (200, 30, 30, 255)))
write_png("bkgnd_clock.png", 320, 240, background((30, 60, 70, 255), (5, 10, 15, 255)))
write_png("bkgnd_perfmon.png", 320, 240, background((25, 35, 55, 255), (5, 5, 10, 255)))
write_png("icon_clock.png", 24, 24, icon_clock)
write_png("Clockglance.png", 32, 32, app_icon)
write_png("vumeter_small.png", 131, 74, meter(131, 74, 11))
write_png("vumeter_small_hilite.png", 131, 74, hilite(131, 74))
write_png("vumeter_large.png", 234, 130, meter(234, 130, 29))
write_png("vumeter_large_hilite.png", 234, 130, hilite(234, 130))
write_png("progressbar_bckgnd.png", 300, 20, bar_background)
write_png("progressbar_block_on.png", 8, 14, block((90, 210, 120, 255)))
write_png("progressbar_block_off.png", 8, 14, block((50, 70, 60, 255)))
