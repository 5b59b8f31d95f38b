#!/usr/bin/env python3
"""Draws Tuneglance's pictures: the colour background and header icon, the
colour and monochrome play, pause, mute, volume, radio and scan signs, the
skinned bar's pieces, the empty album cover and the program's icon. Run from
this folder; the results are kept in the repository so that a build needs no
Python."""
import math
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../AppletSupport/resources"))
from pngwriter import write_png, mix  # noqa: E402

WHITE = (255, 255, 255, 255)
CLEAR = (0, 0, 0, 0)
TEAL = (60, 200, 190, 255)
GREY = (90, 105, 115, 255)


def inside_triangle(x, y, left, top, width, height):
    """A right-pointing triangle in the box."""
    px, py = x + 0.5 - left, y + 0.5 - top
    if px < 0 or px > width or py < 0 or py > height:
        return False
    half = height / 2
    return abs(py - half) <= half * (1 - px / width)


def speaker(x, y, width, height):
    """A speaker: a box and a cone, on the left third of the box."""
    cx = width * 0.18
    body = x + 0.5 <= cx and abs(y + 0.5 - height / 2) <= height * 0.17
    cone_x = x + 0.5 - cx * 0.6
    cone = 0 <= cone_x <= width * 0.22 and abs(y + 0.5 - height / 2) <= height * (0.17 + cone_x / width * 1.4)
    return body or cone


def waves(x, y, width, height, count):
    r = math.hypot(x + 0.5 - width * 0.3, y + 0.5 - height / 2)
    angle = abs(math.degrees(math.atan2(y + 0.5 - height / 2, x + 0.5 - width * 0.3)))
    if angle > 50:
        return False
    for i in range(count):
        ring = width * (0.3 + 0.16 * i)
        if abs(r - ring) <= max(1.0, width * 0.04):
            return True
    return False


def cross(x, y, width, height):
    """An x on the right half of the box."""
    px, py = x + 0.5 - width * 0.72, y + 0.5 - height / 2
    size = min(width, height) * 0.22
    return abs(px) <= size and abs(py) <= size and abs(abs(px) - abs(py)) <= max(1.0, width * 0.05)


def background(x, y):
    """320x240: dark blue, lighter round the artwork's place."""
    base = mix((24, 40, 58, 255), (6, 12, 20, 255), y / 239)
    if 122 <= x <= 201 and 28 <= y <= 104:
        return mix(base, (50, 70, 90, 255), 0.5)
    return base


def header_icon(x, y):
    """24x24: a quaver."""
    r = math.hypot(x + 0.5 - 9, y + 0.5 - 18)
    if r <= 4:
        return WHITE
    if 12 <= x <= 13 and 3 <= y <= 18:
        return WHITE
    if 13 <= x <= 19 and 3 <= y <= 6 and y - 3 <= (19 - x) * 0.6 + 1:
        return TEAL
    return CLEAR


def colour_mute(x, y):
    """26x24: a speaker struck out."""
    if speaker(x, y, 26, 24):
        return WHITE
    return (230, 80, 70, 255) if cross(x, y, 26, 24) else CLEAR


def volume_low(x, y):
    return WHITE if speaker(x, y, 42, 32) or waves(x, y, 42, 32, 1) else CLEAR


def volume_high(x, y):
    return WHITE if speaker(x, y, 42, 32) or waves(x, y, 42, 32, 3) else CLEAR


def colour_play(x, y):
    return WHITE if inside_triangle(x, y, 6, 1, 15, 19) else CLEAR


def colour_pause(x, y):
    return WHITE if 1 <= y <= 19 and (7 <= x <= 10 or 15 <= x <= 18) else CLEAR


def slider_base(x, y):
    """302x17: a rounded groove."""
    edge = min(x, 301 - x)
    if y < 5 or y > 11 or (edge < 3 and (y < 6 or y > 10)):
        return CLEAR
    return mix((40, 55, 65, 255), (20, 28, 34, 255), (y - 5) / 6)


def slider_hilite(x, y):
    """302x17: a faint shine along the groove's upper edge, drawn over all."""
    edge = min(x, 301 - x)
    if y < 5 or y > 7 or edge < 3:
        return CLEAR
    return (255, 255, 255, 60 if y == 5 else 30)


def knob(x, y):
    if y < 2 or y > 14:
        return CLEAR
    return mix(WHITE, (180, 190, 200, 255), (y - 2) / 12)


def knob_left(x, y):
    return knob(x, y) if x >= 2 else CLEAR


def knob_right(x, y):
    return knob(x, y) if x <= 5 else CLEAR


def no_album(x, y):
    """64x64: a grey record."""
    r = math.hypot(x + 0.5 - 32, y + 0.5 - 32)
    if r > 30:
        return (40, 52, 62, 255)
    if r < 4:
        return (40, 52, 62, 255)
    if r < 10:
        return TEAL
    shade = 0.4 + 0.15 * math.sin(r * 1.3)
    return mix((20, 20, 24, 255), GREY, shade)


def mono(shape):
    """16x16 monochrome signs: white on clear."""
    return lambda x, y: WHITE if shape(x, y) else CLEAR


# The monochrome signs sit just above the bars (8 to 11 pixels free), so
# they are drawn in the top rows of their 16 by 16 boxes.
MONO_SIGNS = {
    "MuteIcon.png": lambda x, y: y < 11 and (speaker(x, y, 16, 11) or cross(x, y, 16, 11)),
    "LowVolumeIcon.png": lambda x, y: y < 11 and speaker(x, y, 16, 11),
    "HighVolumeIcon.png": lambda x, y: y < 11 and (speaker(x, y, 16, 11) or waves(x, y, 16, 11, 2)),
    "RadioIcon.png": lambda x, y: (1 <= y <= 9 and (x in (1, 14) or y in (3, 9) and 1 <= x <= 14))
    or (math.hypot(x + 0.5 - 10, y + 0.5 - 6) <= 1.8),
    "PlayIcon.png": lambda x, y: inside_triangle(x, y, 3, 0, 7, 8),
    "PauseIcon.png": lambda x, y: 0 <= y <= 7 and (3 <= x <= 4 or 7 <= x <= 8),
    "ScanForwardIcon.png": lambda x, y: inside_triangle(x, y, 1, 0, 6, 8) or inside_triangle(x, y, 7, 0, 6, 8),
    "ScanBackwardIcon.png": lambda x, y: inside_triangle(15 - x, y, 1, 0, 6, 8)
    or inside_triangle(15 - x, y, 7, 0, 6, 8),
}


def program_icon(x, y):
    """64x64: a quaver in a teal ring."""
    r = math.hypot(x + 0.5 - 32, y + 0.5 - 32)
    if r > 31:
        return CLEAR
    if r > 28:
        return TEAL
    if math.hypot(x + 0.5 - 26, y + 0.5 - 44) <= 7:
        return WHITE
    if 31 <= x <= 33 and 14 <= y <= 44:
        return WHITE
    if 33 <= x <= 44 and 14 <= y <= 20 and y - 14 <= (44 - x) * 0.55 + 1:
        return WHITE
    return (24, 36, 46, 255)


write_png("bkgnd_media.png", 320, 240, background)
write_png("icon_media.png", 24, 24, header_icon)
write_png("icon_media_mute.png", 26, 24, colour_mute)
write_png("icon_volume_low.png", 42, 32, volume_low)
write_png("icon_volume_hi.png", 42, 32, volume_high)
write_png("icon_media_play.png", 25, 21, colour_play)
write_png("icon_media_pause.png", 25, 21, colour_pause)
write_png("volume_slider_base.png", 302, 17, slider_base)
write_png("volume_slider_hilite.png", 302, 17, slider_hilite)
write_png("volume_slider_left.png", 8, 17, knob_left)
write_png("volume_slider_mid.png", 8, 17, knob)
write_png("volume_slider_right.png", 8, 17, knob_right)
write_png("NoAlbum.png", 64, 64, no_album)
for name, shape in MONO_SIGNS.items():
    write_png(name, 16, 16, mono(shape))
write_png("Tuneglance.png", 64, 64, program_icon)
