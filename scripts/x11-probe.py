#!/usr/bin/env python3
"""What the X server shows, read with libX11 (no other tool needed).

  x11-probe.py windows
      one line per mapped top-level window: "<width>x<height> <name>"
  x11-probe.py lit <width>x<height> <x> <y> <w> <h>
      "<pixels that are not black> <distinct colours>" in that rectangle of
      the mapped top-level window of that size (no output when there is none)

Used by scripts/check-install.sh on its own X server, where no window manager
runs, so the programs' windows are the root window's children.
"""
import ctypes
import ctypes.util
import sys

x11 = ctypes.cdll.LoadLibrary(ctypes.util.find_library("X11") or "libX11.so.6")
Window = ctypes.c_ulong


class XWindowAttributes(ctypes.Structure):
    _fields_ = [("x", ctypes.c_int), ("y", ctypes.c_int), ("width", ctypes.c_int), ("height", ctypes.c_int),
                ("border_width", ctypes.c_int), ("depth", ctypes.c_int), ("visual", ctypes.c_void_p),
                ("root", Window), ("class_", ctypes.c_int), ("bit_gravity", ctypes.c_int),
                ("win_gravity", ctypes.c_int), ("backing_store", ctypes.c_int), ("backing_planes", ctypes.c_ulong),
                ("backing_pixel", ctypes.c_ulong), ("save_under", ctypes.c_int), ("colormap", ctypes.c_ulong),
                ("map_installed", ctypes.c_int), ("map_state", ctypes.c_int), ("all_event_masks", ctypes.c_long),
                ("your_event_mask", ctypes.c_long), ("do_not_propagate_mask", ctypes.c_long),
                ("override_redirect", ctypes.c_int), ("screen", ctypes.c_void_p)]


x11.XOpenDisplay.restype = ctypes.c_void_p
x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
x11.XDefaultRootWindow.restype = Window
x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
x11.XQueryTree.argtypes = [ctypes.c_void_p, Window, ctypes.POINTER(Window), ctypes.POINTER(Window),
                           ctypes.POINTER(ctypes.POINTER(Window)), ctypes.POINTER(ctypes.c_uint)]
x11.XGetWindowAttributes.argtypes = [ctypes.c_void_p, Window, ctypes.POINTER(XWindowAttributes)]
x11.XFetchName.argtypes = [ctypes.c_void_p, Window, ctypes.POINTER(ctypes.c_char_p)]
x11.XGetImage.restype = ctypes.c_void_p
x11.XGetImage.argtypes = [ctypes.c_void_p, Window, ctypes.c_int, ctypes.c_int, ctypes.c_uint, ctypes.c_uint,
                          ctypes.c_ulong, ctypes.c_int]
x11.XGetPixel.restype = ctypes.c_ulong
x11.XGetPixel.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int]
x11.XDestroyImage.argtypes = [ctypes.c_void_p]
x11.XFree.argtypes = [ctypes.c_void_p]
ZPixmap = 2
IsViewable = 2


def top_level_windows(display):
    root, parent = Window(), Window()
    children = ctypes.POINTER(Window)()
    count = ctypes.c_uint()
    if not x11.XQueryTree(display, x11.XDefaultRootWindow(display), ctypes.byref(root), ctypes.byref(parent),
                          ctypes.byref(children), ctypes.byref(count)):
        return []
    found = []
    for index in range(count.value):
        window = children[index]
        attributes = XWindowAttributes()
        if not x11.XGetWindowAttributes(display, window, ctypes.byref(attributes)):
            continue
        if attributes.map_state != IsViewable:
            continue
        name = ctypes.c_char_p()
        x11.XFetchName(display, window, ctypes.byref(name))
        title = name.value.decode("utf-8", "replace") if name.value else ""
        found.append((window, attributes.width, attributes.height, title))
    if children:
        x11.XFree(children)
    return found


def main(arguments):
    display = x11.XOpenDisplay(None)
    if not display:
        print("no X display", file=sys.stderr)
        return 2
    windows = top_level_windows(display)
    if arguments[:1] == ["windows"]:
        for _, width, height, title in windows:
            print(f"{width}x{height} {title}")
        return 0
    if arguments[:1] == ["lit"] and len(arguments) == 6:
        size = arguments[1]
        x, y, w, h = (int(value) for value in arguments[2:])
        for window, width, height, _ in windows:
            if f"{width}x{height}" != size:
                continue
            image = x11.XGetImage(display, window, x, y, w, h, ~0 & 0xFFFFFFFF, ZPixmap)
            if not image:
                return 1
            pixels = [x11.XGetPixel(image, column, row) & 0xFFFFFF for row in range(h) for column in range(w)]
            x11.XDestroyImage(image)
            print(sum(1 for pixel in pixels if pixel), len(set(pixels)))
            return 0
        return 0
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
