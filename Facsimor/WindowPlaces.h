#pragma once

// Where Facsimor's windows open: the first monochrome and the first colour
// window as one block at the right edge of the screen's available area,
// out of the way of a program's main window centred on the screen.

#include <QMargins>
#include <QRect>
#include <QSize>

namespace facsimor {

// The room a main window centred on the screen (the profiler's, with a
// dialog over it) is given, and the height of its title bar within it.
constexpr QSize kCentredWindowRoom(900, 650);
constexpr int kTitleBarHeight = 32;

// Windows of one kind and of the two kinds stand this far apart.
constexpr int kWindowGap = 16;

struct FirstPlaces {
    QRect monochrome;
    QRect colour;
};

// The two windows' frames, of sizes `monochrome` and `colour`, in `area`:
// stacked (monochrome above) or else side by side (colour at the edge),
// against the right edge, top-aligned or else bottom-aligned. The first of
// these that fits and keeps clear of kCentredWindowRoom centred in the
// area; else the first that fits and leaves that room's title bar
// uncovered; else the first that fits. Where none fits, the two stack
// from the area's top right, their top-left corners kept in it.
FirstPlaces FirstWindowPlaces(const QRect& area, QSize monochrome, QSize colour);

// `frame` moved by the least into `area` (its top-left corner first, where
// it is larger).
QRect KeptInside(QRect frame, const QRect& area);

} // namespace facsimor
