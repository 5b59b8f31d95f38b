#!/usr/bin/env python3
"""Draws the pictures of Vistrel's on-LCD menu and of its device notice as PNG
files.

Each picture is stored under the name the menu looks it up by (with ".png"
added where the name has another ending). Run it from this folder to
regenerate them; the results are kept in the repository so that a build
needs no Python.
"""
import math
import struct
import zlib

WHITE = (255, 255, 255, 255)
CLEAR = (0, 0, 0, 0)
TEAL = (118, 160, 168, 255)


def write_png(path, width, height, pixel):
    """pixel(x, y) -> (r, g, b, a); 8-bit RGBA."""
    rows = bytearray()
    for y in range(height):
        rows.append(0)
        for x in range(width):
            rows.extend(pixel(x, y))

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(bytes(rows), 9))
                + chunk(b"IEND", b""))


def strip(path, side, frames, shape, colour):
    """A horizontal strip of square frames; shape(u, v, frame) with u, v in
    0..1 across the frame says whether the pixel is lit."""
    def pixel(x, y):
        frame, fx = divmod(x, side)
        u, v = (fx + 0.5) / side, (y + 0.5) / side
        return colour(u, v, frame) if shape(u, v, frame) else CLEAR
    write_png(path, side * frames, side, pixel)


def ring(u, v, inner, outer):
    d = math.hypot(u - 0.5, v - 0.5)
    return inner <= d <= outer


def algorithm(u, v, frame):
    """Three slots around a ring; the lit marker moves from slot to slot."""
    if ring(u, v, 0.36, 0.46):
        return True
    angle = math.pi / 2 + frame * 2 * math.pi / 4
    cx, cy = 0.5 + 0.2 * math.cos(angle), 0.5 + 0.2 * math.sin(angle)
    return math.hypot(u - cx, v - cy) <= 0.12


def quick_switch(u, v, frame):
    """Two cards, the front one changing sides."""
    front = (0.08, 0.3) if frame == 0 else (0.42, 0.3)
    back = (0.42, 0.12) if frame == 0 else (0.08, 0.12)
    in_front = front[0] <= u <= front[0] + 0.5 and front[1] <= v <= front[1] + 0.58
    edge_back = back[0] <= u <= back[0] + 0.5 and back[1] <= v <= back[1] + 0.58 and (
        u < back[0] + 0.1 or u > back[0] + 0.4 or v < back[1] + 0.1)
    return in_front or edge_back


def switch_time(u, v, frame):
    """A clock face whose hand goes round in four steps."""
    if ring(u, v, 0.38, 0.47):
        return True
    angle = -math.pi / 2 + frame * math.pi / 2
    t = (u - 0.5) * math.cos(angle) + (v - 0.5) * math.sin(angle)
    n = -(u - 0.5) * math.sin(angle) + (v - 0.5) * math.cos(angle)
    return 0 <= t <= 0.3 and abs(n) <= 0.06 or math.hypot(u - 0.5, v - 0.5) <= 0.08


def brightness(u, v, frame):
    """A sun whose rays grow and shrink."""
    d = math.hypot(u - 0.5, v - 0.5)
    if d <= 0.2:
        return True
    reach = 0.44 if frame == 0 else 0.36
    angle = math.atan2(v - 0.5, u - 0.5)
    return 0.28 <= d <= reach and abs(math.sin(4 * angle)) < 0.3


def contrast(u, v, frame):
    """A disc half filled, the filled half turning."""
    d = math.hypot(u - 0.5, v - 0.5)
    if 0.36 <= d <= 0.46:
        return True
    return d < 0.36 and ((u < 0.5) if frame == 0 else (u >= 0.5))


def cycling(u, v, frame):
    """Two arrows chasing each other round a circle."""
    d = math.hypot(u - 0.5, v - 0.5)
    angle = (math.atan2(v - 0.5, u - 0.5) - frame * math.pi / 4) % math.pi
    return 0.28 <= d <= 0.44 and angle < math.pi * 0.7 or (0.2 <= d <= 0.5 and math.pi * 0.7 <= angle < math.pi * 0.8)


def white(u, v, frame):
    return WHITE


def warm(u, v, frame):
    """Colour pictures: teal to white from the bottom up."""
    t = max(0.0, min(1.0, v))
    return tuple(int(a + (b - a) * (1 - t)) for a, b in zip(TEAL[:3], (235, 245, 245))) + (255,)


def icon(path, glyph):
    """16 x 16 soft-button icons; only rows 5 to 14 show below the page."""
    def pixel(x, y):
        return WHITE if 5 <= y <= 14 and glyph(x + 0.5, y + 0.5) else CLEAR
    write_png(path, 16, 16, pixel)


def left(x, y):
    return 3 <= x <= 12 and abs(y - 10) <= (x - 3) * 0.5


def right(x, y):
    return 3 <= x <= 12 and abs(y - 10) <= (12 - x) * 0.5


def ok(x, y):
    return (2 <= x <= 7 and abs(y - (x + 5)) <= 1) or (6 <= x <= 14 and abs(y - (19 - x)) <= 1)


def cancel(x, y):
    return 3 <= x <= 13 and 5 <= y <= 15 and (abs((x - 3) - (y - 5)) <= 1 or abs((x - 3) - (15 - y)) <= 1)


def notice_picture(x, y):
    """96 x 96: a device with its LCD lit, on a rounded teal tile."""
    side, radius = 96, 18
    cx = min(max(x, radius), side - 1 - radius)
    cy = min(max(y, radius), side - 1 - radius)
    if (x - cx) ** 2 + (y - cy) ** 2 > radius ** 2:
        return CLEAR
    if 14 <= x <= 81 and 26 <= y <= 61:
        lit = 20 <= x <= 75 and 32 <= y <= 55 and (y - 32) % 8 < 4 and (x - 20) < (56 - (y - 32) * 2)
        return (230, 250, 252, 255) if lit else (24, 52, 60, 255)
    if 30 <= x <= 65 and 68 <= y <= 73:
        return WHITE
    return TEAL


def main():
    mono = [("Algorithm", algorithm, 4), ("QuickSwitch", quick_switch, 2), ("SwitchTimeLCD", switch_time, 4),
            ("BrightnessLCD", brightness, 2), ("ContrastLCD", contrast, 2), ("cycling", cycling, 4)]
    for name, shape, frames in mono:
        strip(name + ".png", 16, frames, shape, white)
    colour = [("QuickSwitch72", quick_switch, 2), ("SwitchTimeLCD72", switch_time, 4),
              ("BrightnessLCD72", brightness, 2), ("ContrastLCD72", contrast, 2)]
    for name, shape, frames in colour:
        strip(name + ".png", 72, frames, shape, warm)

    icon("ICON_LEFT.png", left)
    icon("IDB_RIGHTARROW.ico.png", right)
    icon("OKICON.ico.png", ok)
    icon("ICON_CANCEL.png", cancel)
    # The separator: its bottom row is the one line that shows above the icons.
    write_png("Line.png", 160, 20, lambda x, y: WHITE if y == 19 and x % 2 == 0 else CLEAR)

    def background(x, y):
        t = y / 239
        return (int(10 + 14 * t), int(26 + 30 * t), int(34 + 40 * t), 255)
    write_png("bkgnd_finder.bmp.png", 320, 240, background)

    def header(x, y):
        shade = 1 - y / 60
        return (int(40 + 50 * shade), int(110 + 50 * shade), int(120 + 48 * shade), 255)
    write_png("header_teal.png", 320, 30, header)
    write_png("TransparentSelection.tiff.png", 320, 40,
              lambda x, y: (200, 240, 245, 255) if y in (0, 39) else (160, 220, 230, 255))
    write_png("vscroll_base.png", 9, 210, lambda x, y: (20, 34, 40, 255) if 1 <= x <= 7 else (60, 90, 96, 255))
    write_png("vscroll_hilite.png", 9, 210, lambda x, y: (255, 255, 255, 40) if x == 1 else CLEAR)
    write_png("vscroll_thumb_top.png", 7, 4, lambda x, y: TEAL if y > 0 or 1 <= x <= 5 else CLEAR)
    write_png("vscroll_thumb_mid.png", 7, 4, lambda x, y: TEAL)
    write_png("Orvella.png", 96, 96, notice_picture)
    write_png("vscroll_thumb_bottom.png", 7, 4, lambda x, y: TEAL if y < 3 or 1 <= x <= 5 else CLEAR)


if __name__ == "__main__":
    main()
