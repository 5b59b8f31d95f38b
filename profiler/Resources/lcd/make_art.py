#!/usr/bin/env python3
"""Draws the pictures of the profiler's LCD pages: the teal colour frame, the
busy strips, the lock, key, MR-lamp, OK and cancel marks, the selector's
marks and scroll bar, the generic program icon, and the profiler's own icon
that Vistrel's applet list shows. Each picture is a PNG named after the
picture the page asks for (without its other extension).
Run from this folder; the results are kept in the repository so that a
build needs no Python."""
import math
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../../Applets/AppletSupport/resources"))
from pngwriter import write_png, mix  # noqa: E402

CLEAR = (0, 0, 0, 0)
WHITE = (255, 255, 255, 255)
BLACK = (0, 0, 0, 255)


def bkgnd_teal(x, y):
    # A deep teal ground that darkens toward the bottom, a faint diagonal grain.
    base = mix((14, 70, 78, 255), (4, 24, 30, 255), y / 239)
    if (x + y) % 7 == 0:
        return mix(base, (30, 110, 115, 255), 0.25)
    return base


def header_teal(x, y):
    if y == 29:
        return (120, 220, 215, 255)
    return mix((40, 170, 170, 255), (10, 90, 95, 255), y / 28)


def header_icon(x, y):
    # A rounded key cap with a stylised P.
    r = 4
    cx = min(max(x, r), 24 - r)
    cy = min(max(y, r), 24 - r)
    if math.hypot(x - cx, y - cy) > r:
        return CLEAR
    inner = 3 <= x <= 21 and 3 <= y <= 21
    if not inner:
        return (220, 240, 240, 255)
    stem = 8 <= x <= 10 and 6 <= y <= 18
    bowl = 6 <= y <= 13 and 8 <= x <= 16 and (y in (6, 7, 12, 13) or x in (15, 16))
    return WHITE if stem or bowl else (20, 120, 125, 255)


def program_icon(x, y):
    # The header's key cap with its P, at the size of the program's icon in
    # Vistrel's applet list.
    r = 10
    cx = min(max(x, r), 63 - r)
    cy = min(max(y, r), 63 - r)
    if math.hypot(x - cx, y - cy) > r:
        return CLEAR
    if not (6 <= x <= 57 and 6 <= y <= 57):
        return (220, 240, 240, 255)
    stem = 21 <= x <= 27 and 15 <= y <= 48
    bowl = 21 <= x <= 44 and 15 <= y <= 34 and (y <= 20 or y >= 29 or x >= 39)
    return WHITE if stem or bowl else (20, 120, 125, 255)


def separator(x, y):
    return (150, 230, 225, 255) if y == 0 else (5, 40, 45, 255)


def mono_lock(x, y):
    # A padlock: a shackle over a body with a keyhole.
    shackle = 4 <= y <= 7 and ((x in (4, 5, 10, 11)) or (y in (4, 5) and 4 <= x <= 11))
    body = 8 <= y <= 14 and 2 <= x <= 13 and not (x in (7, 8) and 10 <= y <= 12)
    return WHITE if shackle or body else CLEAR


def arrow(up):
    def pixel(x, y):
        yy = y if up else 15 - y
        head = 2 <= yy <= 8 and abs(x - 7.5) <= (yy - 1)
        shaft = 8 <= yy <= 13 and 6 <= x <= 9
        return WHITE if head or shaft else CLEAR
    return pixel


def mr_lamp(on):
    def pixel(x, y):
        r = math.hypot(x - 15.5, y - 15.5)
        if r > 14:
            return CLEAR
        if r > 12.5:
            return WHITE
        if not on:
            return CLEAR
        return WHITE if r < 10 else CLEAR
    return pixel


def mono_ok(x, y):
    on_short = abs((y - 8) - (x - 3)) <= 1 and 3 <= x <= 6
    on_long = abs((y - 11) + (x - 6) * 0.8) <= 1.2 and 6 <= x <= 13
    return WHITE if on_short or on_long else CLEAR


def mono_cancel(x, y):
    on = (abs(x - y) <= 1 or abs(x + y - 15) <= 1) and 3 <= x <= 12 and 3 <= y <= 12
    return WHITE if on else CLEAR


def colour_ok(x, y):
    r = math.hypot(x - 15.5, y - 15.5)
    if r > 15:
        return CLEAR
    on_short = abs((y - 16) - (x - 8)) <= 2 and 8 <= x <= 13
    on_long = abs((y - 21) + (x - 13) * 0.9) <= 2.2 and 13 <= x <= 24
    return WHITE if on_short or on_long else (40, 170, 70, 255)


def colour_cancel(x, y):
    r = math.hypot(x - 15.5, y - 15.5)
    if r > 15:
        return CLEAR
    on = (abs(x - y) <= 2 or abs(x + y - 31) <= 2) and 8 <= x <= 23 and 8 <= y <= 23
    return WHITE if on else (200, 60, 50, 255)


def progress(x, y):
    # Eight frames of 32 x 32: a ring of eight dots, one of them lit.
    frame, fx = divmod(x, 32)
    for dot in range(8):
        a = dot * math.pi / 4
        cx, cy = 15.5 + 10 * math.sin(a), 15.5 - 10 * math.cos(a)
        if math.hypot(fx - cx, y - cy) <= (3.2 if dot == frame else 1.6):
            return WHITE
    return CLEAR


def busy_tiled(x, y):
    # Eight frames of 48 x 48: a teal arc running round.
    frame, fx = divmod(x, 48)
    r = math.hypot(fx - 23.5, y - 23.5)
    if not 14 <= r <= 21:
        return CLEAR
    angle = (math.degrees(math.atan2(fx - 23.5, 23.5 - y)) - frame * 45) % 360
    if angle < 120:
        return mix((140, 240, 230, 255), (20, 120, 125, 255), angle / 120)
    return (20, 60, 65, 160)


def generic_program(x, y):
    # A window with a title bar, for a program without an icon of its own.
    if not (4 <= x <= 59 and 8 <= y <= 55):
        return CLEAR
    if x in (4, 59) or y in (8, 55):
        return (200, 225, 225, 255)
    if y <= 17:
        return (40, 170, 170, 255)
    return (235, 245, 245, 255)


def selection(x, y):
    return (120, 230, 225, 255) if y in (0, 27) else (60, 200, 190, 255)


def vscroll_base(x, y):
    return (10, 50, 55, 255) if 1 <= x <= 8 else (60, 130, 130, 255)


def vscroll_hilite(x, y):
    return (255, 255, 255, 40) if x in (1, 8) else CLEAR


def thumb(x, y):
    return (150, 235, 230, 255)


def colour_star(x, y):
    # A five-pointed star, 25 x 25.
    cx, cy = 12, 12.5
    a = math.atan2(x - cx, cy - y)
    r = math.hypot(x - cx, y - cy)
    k = (a % (2 * math.pi / 5)) / (2 * math.pi / 5)
    limit = 11 * (0.45 + 0.55 * abs(1 - 2 * k))
    return (250, 215, 70, 255) if r <= limit else CLEAR

# The selector's row marks and its lock icon: a row is 10 pixels high and its
# name starts 12 pixels right of the mark, and the lock icon stands 10 pixels
# above the LCD's bottom edge, so these marks keep within 9 x 9 pixels at the
# top left of their 16 x 16 picture.
ROW_STAR = (
    "....#....",
    "...###...",
    "...###...",
    "#########",
    ".#######.",
    "..#####..",
    "..##.##..",
    ".##...##.",
    ".#.....#.",
)
ROW_LOCK = (
    "..####..",
    ".#....#.",
    ".#....#.",
    ".#....#.",
    "########",
    "########",
    "###..###",
    "###..###",
    "########",
)
ROW_UNLOCK = (
    "..####..",
    ".#....#.",
    "......#.",
    "......#.",
    "########",
    "########",
    "###..###",
    "###..###",
    "########",
)


def row_mark(rows):
    def pixel(x, y):
        return WHITE if y < len(rows) and x < len(rows[y]) and rows[y][x] == "#" else CLEAR
    return pixel


def colour_lock(x, y):
    sx, sy = x * 16 // 25, y * 16 // 25
    return (250, 215, 70, 255) if mono_lock(sx, sy) == WHITE else CLEAR


write_png("bkgnd_teal.png", 320, 240, bkgnd_teal)
write_png("header_teal.png", 320, 30, header_teal)
write_png("header_icon.png", 25, 25, header_icon)
write_png("icon.png", 64, 64, program_icon)
write_png("separator.png", 284, 2, separator)
write_png("LCD_Locked.png", 16, 16, mono_lock)
write_png("LCD_Key_Locked.png", 16, 16, row_mark(ROW_LOCK))
write_png("LCD_Key_Unlocked.png", 16, 16, row_mark(ROW_UNLOCK))
write_png("LCD_Key_Up_.png", 16, 16, arrow(True))
write_png("LCD_Key_Down.png", 16, 16, arrow(False))
write_png("lcdmron.png", 32, 32, mr_lamp(True))
write_png("lcdmroff.png", 32, 32, mr_lamp(False))
write_png("OKICON.png", 16, 16, mono_ok)
write_png("cancelicon.png", 16, 16, mono_cancel)
write_png("ok_icon.png", 32, 32, colour_ok)
write_png("cancel_icon.png", 32, 32, colour_cancel)
write_png("progress.png", 256, 32, progress)
write_png("busy_tiled.png", 384, 48, busy_tiled)
write_png("generic_program.png", 64, 64, generic_program)
write_png("TransparentSelection.png", 320, 28, selection)
write_png("vscroll_base.png", 10, 210, vscroll_base)
write_png("vscroll_hilite.png", 10, 210, vscroll_hilite)
write_png("vscroll_thumb_top.png", 8, 4, thumb)
write_png("vscroll_thumb_mid.png", 8, 20, thumb)
write_png("vscroll_thumb_bottom.png", 8, 4, thumb)
write_png("ColorActiveProfile.png", 25, 25, colour_star)
write_png("LCD_ActiveProfile.png", 16, 16, row_mark(ROW_STAR))
write_png("ColorLocked.png", 25, 25, colour_lock)
