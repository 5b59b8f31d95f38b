#!/usr/bin/env python3
"""Draws Vistrel's screen-saver logos and the legend's arrows as BMP files.

Run it from this folder to regenerate the pictures; the results are kept in
the repository so that a build needs no Python.
"""
import math
import struct


def write_bmp(path, width, height, pixel):
    """pixel(x, y) -> (r, g, b); 24-bit, rows stored bottom-up."""
    row_bytes = (width * 3 + 3) & ~3
    pixels = bytearray()
    for y in reversed(range(height)):
        row = bytearray()
        for x in range(width):
            r, g, b = pixel(x, y)
            row.extend((b, g, r))
        row.extend(b"\0" * (row_bytes - len(row)))
        pixels.extend(row)
    header = struct.pack("<2sIHHI", b"BM", 54 + len(pixels), 0, 0, 54)
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 24, 0, len(pixels), 2835, 2835, 0, 0)
    with open(path, "wb") as f:
        f.write(header + info + pixels)


def ring(x, y, cx, cy, inner, outer):
    d = math.hypot(x - cx, y - cy)
    return inner <= d <= outer


def splash(x, y):
    """White on black for the 160x43 LCD: a notched ring and three bars."""
    on = (255, 255, 255)
    off = (0, 0, 0)
    if ring(x + 0.5, y + 0.5, 22, 21.5, 11, 17) and not (x > 26 and 24 < y < 30):
        return on
    if 30 <= x <= 38 and 28 <= y <= 34:
        return on  # the notch's tail
    for top, length in ((10, 96), (19, 72), (28, 48)):
        if top <= y < top + 5 and 50 <= x < 50 + length:
            return on
    return off


def color_screen_saver(x, y):
    """320x240: a dusk gradient, a two-tone ring and a band of light."""
    t = y / 239
    base = (int(18 + 30 * t), int(24 + 40 * t), int(60 + 90 * t))
    cx, cy = 160, 104
    d = math.hypot(x + 0.5 - cx, y + 0.5 - cy)
    if 46 <= d <= 70:
        angle = math.atan2(y - cy, x - cx)
        if -0.45 < angle < 0.1:
            return base  # the notch
        return (250, 190, 40) if angle > 1.2 else (40, 140, 230)
    if d < 24:
        return (210, 235, 255)
    if 196 <= y <= 203 and 60 <= x < 260:
        fade = 1 - abs(x - 160) / 100
        return tuple(int(c + (255 - c) * fade) for c in base)
    return base


def arrow(direction):
    """24x24 soft-button arrows on black: a filled triangle in the legend's
    teal, a check mark for OK and a cross for cancel."""
    teal = (118, 160, 168)
    off = (0, 0, 0)

    def pixel(x, y):
        cx, cy = x + 0.5, y + 0.5
        if direction == "left":
            on = 4 <= cx <= 20 and abs(cy - 12) <= (cx - 4) * 0.55
        elif direction == "right":
            on = 4 <= cx <= 20 and abs(cy - 12) <= (20 - cx) * 0.55
        elif direction == "ok":
            on = (4 <= cx <= 10 and abs(cy - (cx + 6)) <= 2) or \
                 (9 <= cx <= 21 and abs(cy - (26 - cx)) <= 2)
        else:
            on = 4 <= cx <= 20 and 4 <= cy <= 20 and \
                 (abs(cx - cy) <= 2 or abs(cx + cy - 24) <= 2)
        return teal if on else off
    return pixel


if __name__ == "__main__":
    write_bmp("splash.bmp", 160, 43, splash)
    write_bmp("Color_ScreenSaver_quorvant.bmp", 320, 240, color_screen_saver)
    for name, direction in (("Left", "left"), ("Right", "right"), ("Ok", "ok"), ("Cancel", "cancel")):
        write_bmp(name + "Arrow24x24.bmp", 24, 24, arrow(direction))
