#!/usr/bin/env python3
"""Draws the widget library's own small pictures as PNG files.

Run it from this folder to regenerate the pictures; the results are kept in
the repository so that a build needs no Python.
"""
import struct
import zlib


def write_png(path, width, height, pixel):
    """pixel(x, y) -> (r, g, b, a), not premultiplied."""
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
        f.write(b"\x89PNG\r\n\x1a\n")
        f.write(chunk(b"IHDR", header))
        f.write(chunk(b"IDAT", zlib.compress(bytes(rows), 9)))
        f.write(chunk(b"IEND", b""))


WHITE = (255, 255, 255, 255)
BLACK = (0, 0, 0, 255)
CLEAR = (0, 0, 0, 0)


# Pictures drawn on the monochrome LCD: spinner_strip and emblem.


def spinner_strip(x, y):
    """Three 16x16 frames side by side: a hollow square, a plus, a solid dot."""
    frame, fx = divmod(x, 16)
    if frame == 0:
        edge = fx in (2, 13) or y in (2, 13)
        inside = 2 <= fx <= 13 and 2 <= y <= 13
        return WHITE if edge and inside else BLACK
    if frame == 1:
        return WHITE if (7 <= fx <= 8 and 2 <= y <= 13) or (7 <= y <= 8 and 2 <= fx <= 13) else BLACK
    return WHITE if (fx - 7.5) ** 2 + (y - 7.5) ** 2 <= 20 else BLACK


def emblem(x, y):
    """A blue ring with a gold notch around a pale centre, on a clear ground.

    Every colour is light enough to stay lit on the monochrome LCD, which
    lights a pixel whose grey level is 128 or more.
    """
    d2 = (x - 15.5) ** 2 + (y - 15.5) ** 2
    if 100 <= d2 <= 196:
        return (90, 170, 255, 255) if x < 24 or y < 24 else (250, 190, 40, 255)
    if d2 < 36:
        return (200, 230, 255, 255)
    return CLEAR


def quadrants(x, y):
    """Four flat colours, 2x2 pixels each: for exact scaling checks."""
    colours = [(255, 0, 0, 255), (0, 255, 0, 255), (0, 0, 255, 255), WHITE]
    return colours[(y // 2) * 2 + (x // 2)]


def bar_background(x, y):
    return (30, 30, 40, 255) if 0 < y < 9 else (90, 90, 110, 255)


def bar_filler(x, y):
    return (40, 160, 90, 255)


def bar_cursor(x, y):
    return (240, 240, 240, 255)


def bar_highlight(x, y):
    return (255, 255, 255, 96)


def progress_background(x, y):
    """The extended bar's ground: a dark band with a lighter rim."""
    return (70, 80, 100, 255) if y in (0, 19) or x in (0, 299) else (20, 24, 36, 255)


def progress_block(x, y):
    return (90, 200, 255, 255) if 0 < x < 9 else CLEAR


def progress_block_dim(x, y):
    return (40, 70, 90, 255) if 0 < x < 9 else CLEAR


def bar_piece(colour):
    return lambda x, y: colour


if __name__ == "__main__":
    write_png("spinner-strip.png", 48, 16, spinner_strip)
    write_png("emblem.png", 32, 32, emblem)
    write_png("quadrants.png", 4, 4, quadrants)
    write_png("bar-background.png", 100, 10, bar_background)
    write_png("bar-filler.png", 100, 10, bar_filler)
    write_png("bar-cursor.png", 8, 10, bar_cursor)
    write_png("bar-highlight.png", 100, 3, bar_highlight)
    write_png("bar-left.png", 3, 10, bar_piece((200, 60, 60, 255)))
    write_png("bar-middle.png", 4, 10, bar_piece((60, 200, 60, 255)))
    write_png("bar-right.png", 3, 10, bar_piece((60, 60, 200, 255)))
    write_png("progress-background.png", 300, 20, progress_background)
    write_png("progress-block.png", 10, 16, progress_block)
    write_png("progress-block-dim.png", 10, 16, progress_block_dim)
