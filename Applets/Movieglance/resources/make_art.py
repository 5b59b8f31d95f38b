#!/usr/bin/env python3
"""Draws Movieglance's pictures: the page background, the header icon, the
selection bar, the scroll bar's pieces, the busy animation's frame strip,
the pause mark, the volume and mute marks with their bar pieces, the seek
panel's plates, icons and bar pieces, and the program's icon. Run from this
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
DARK = (16, 22, 30, 255)


def background(x, y):
    """320x240: a dark blue-grey gradient with a faint film strip low on the right."""
    base = mix((22, 32, 46, 255), (6, 8, 14, 255), y / 240)
    if 250 <= x <= 300 and 190 <= y <= 226:
        edge = x in (250, 300) or y in (190, 226)
        hole = (y in range(193, 197) or y in range(220, 224)) and (x - 252) % 8 < 4
        if edge or hole:
            return mix(base, TEAL, 0.35)
    return base


def icon(x, y):
    """24x24: a clapper board."""
    if 3 <= x <= 20 and 10 <= y <= 20:
        if x in (3, 20) or y in (10, 20):
            return WHITE
        return CLEAR
    if 3 <= x <= 20 and 5 <= y <= 8:
        return WHITE if (x + y) % 6 < 3 else CLEAR
    return CLEAR


def selection(x, y):
    """320x20: a teal bar, lighter at its middle."""
    return mix(TEAL, WHITE, 0.3 - abs(y - 9.5) / 40)


def solid(colour):
    return lambda x, y: colour


def scroll_base(x, y):
    """9x210: the scroll bar's groove."""
    return (40, 50, 60, 255) if 2 <= x <= 6 else (20, 26, 32, 255)


def scroll_highlight(x, y):
    """9x210: a faint light along the groove's left edge."""
    return (255, 255, 255, 40) if x == 1 else CLEAR


def loading(x, y):
    """12 frames of 100x100: a ring of dots, one brighter each frame."""
    frame, fx = divmod(x, 100)
    for dot in range(12):
        angle = dot * math.pi / 6
        cx, cy = 50 + 30 * math.sin(angle), 50 - 30 * math.cos(angle)
        if math.hypot(fx + 0.5 - cx, y + 0.5 - cy) <= 6:
            lit = (frame - dot) % 12
            return mix(TEAL, (40, 60, 70, 160), lit / 11)
    return CLEAR


def disc(inner):
    def draw(x, y):
        r = math.hypot(x + 0.5 - 44, y + 0.5 - 44)
        if r > 43:
            return CLEAR
        if r > 40:
            return (255, 255, 255, 200)
        return inner(x, y) or (0, 0, 0, 150)
    return draw


def pause_bars(x, y):
    return WHITE if 28 <= y <= 60 and (30 <= x <= 40 or 48 <= x <= 58) else None


def speaker(x, y):
    if 22 <= x <= 32 and 36 <= y <= 52:
        return WHITE
    if 32 <= x <= 44 and abs(y + 0.5 - 44) <= 8 + (x - 32) * 0.9:
        return WHITE
    return None


def volume(x, y):
    """88x88: a speaker with two waves."""
    if speaker(x, y):
        return WHITE
    r = math.hypot(x + 0.5 - 44, y + 0.5 - 44)
    if x > 48 and (abs(r - 12) <= 1.5 or abs(r - 20) <= 1.5) and abs(y + 0.5 - 44) < (x - 44) * 1.2:
        return WHITE
    return None


def mute(x, y):
    """88x88: a speaker, crossed."""
    if speaker(x, y):
        return WHITE
    if 52 <= x <= 66 and 37 <= y <= 51 and (abs((x - 52) - (y - 37)) <= 1 or abs((x - 52) + (y - 51)) <= 1):
        return WHITE
    return None


def panel(x, y):
    """288x58: the seek panel's plate, rounded."""
    corner = 8
    cx = min(max(x, corner), 287 - corner)
    cy = min(max(y, corner), 57 - corner)
    if math.hypot(x - cx, y - cy) > corner:
        return CLEAR
    return (0, 0, 0, 170)


def panel_highlight(x, y):
    """288x58: a light along the plate's top."""
    return (255, 255, 255, max(0, 50 - y * 5)) if 8 <= x <= 279 else CLEAR


def arrows(forward):
    def draw(x, y):
        """43x36: two triangles pointing the way."""
        for start in (4, 20):
            fx = x - start if forward else 38 - x - start
            if 0 <= fx <= 17 and abs(y + 0.5 - 18) <= (17 - fx) * 0.8:
                return WHITE
        return CLEAR
    return draw


def program_icon(x, y):
    """64x64: a film frame on teal with a play mark."""
    if x < 2 or y < 2 or x > 61 or y > 61:
        return CLEAR
    if 8 <= x <= 55 and 12 <= y <= 51:
        if 24 <= x <= 42 and abs(y + 0.5 - 32) <= (42 - x) * 0.6:
            return WHITE
        return DARK
    return TEAL


write_png("Background_New.png", 320, 240, background)
write_png("icon_video.png", 24, 24, icon)
write_png("TransparentSelection.png", 320, 20, selection)
write_png("vscroll_base.png", 9, 210, scroll_base)
write_png("vscroll_hilite.png", 9, 210, scroll_highlight)
write_png("vscroll_thumb_top.png", 7, 4, solid((200, 210, 215, 255)))
write_png("vscroll_thumb_mid.png", 7, 8, solid((170, 185, 190, 255)))
write_png("vscroll_thumb_bottom.png", 7, 4, solid((200, 210, 215, 255)))
write_png("framestrip_loading.png", 1200, 100, loading)
write_png("pause.png", 88, 88, disc(pause_bars))
write_png("volume.png", 88, 88, disc(volume))
write_png("mute.png", 88, 88, disc(mute))
write_png("status_volumebar_left.png", 2, 5, solid(TEAL))
write_png("status_volumebar_mid.png", 4, 5, solid(TEAL))
write_png("status_volumebar_right.png", 2, 5, solid(TEAL))
write_png("scan_base.png", 288, 58, panel)
write_png("scan_hilite.png", 288, 58, panel_highlight)
write_png("scan_icon_forward.png", 43, 36, arrows(True))
write_png("scan_icon_backward.png", 43, 36, arrows(False))
write_png("scan_bar_left.png", 3, 13, solid(TEAL))
write_png("scan_bar_mid.png", 4, 13, solid(TEAL))
write_png("scan_bar_right.png", 3, 13, solid(TEAL))
write_png("Movieglance.png", 64, 64, program_icon)
