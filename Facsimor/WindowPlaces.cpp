/*
 * Gathers the arrangements that lie wholly in the area, in order of preference, then tests them
 * against two regions to keep uncovered. arranged() anchors a candidate at the right edge without
 * checking that it fits; FirstWindowPlaces() drops those that stick out. Only when none is left
 * does KeptInside() shift each window on its own, which can make the two overlap.
 */
#include "WindowPlaces.h"

#include <algorithm>
#include <array>

namespace facsimor {

namespace {

FirstPlaces arranged(const QRect& area, QSize monochrome, QSize colour, bool stacked, bool topAligned)
{
    // Widths 200 and 300 side by side give a block 516 wide. In columns 0 to 1279 it spans 764 to
    // 1279, with the windows at 764 to 963 and 980 to 1279.
    QRect block(QPoint(), stacked ? QSize(std::max(monochrome.width(), colour.width()),
                                          monochrome.height() + kWindowGap + colour.height())
                                  : QSize(monochrome.width() + kWindowGap + colour.width(),
                                          std::max(monochrome.height(), colour.height())));
    block.moveRight(area.right());
    if (topAligned)
        block.moveTop(area.top());
    else
        block.moveBottom(area.bottom());
    QRect first(QPoint(), monochrome);
    QRect second(QPoint(), colour);
    if (stacked) {
        first.moveTopRight(block.topRight());
        second.moveBottomRight(block.bottomRight());
    } else {
        first.moveLeft(block.left());
        second.moveRight(block.right());
        for (QRect* window : {&first, &second}) {
            if (topAligned)
                window->moveTop(block.top());
            else
                window->moveBottom(block.bottom());
        }
    }
    return {first, second};
}

} // namespace

FirstPlaces FirstWindowPlaces(const QRect& area, QSize monochrome, QSize colour)
{
    std::array<FirstPlaces, 4> fitting;
    std::size_t fitCount = 0;
    for (const bool stacked : {true, false}) {
        for (const bool topAligned : {true, false}) {
            const FirstPlaces places = arranged(area, monochrome, colour, stacked, topAligned);
            if (area.contains(places.monochrome) && area.contains(places.colour))
                fitting[fitCount++] = places;
        }
    }
    QRect room(QPoint(), kCentredWindowRoom);
    room.moveCenter(area.center());
    // In an 800 x 600 area at the origin the room would start at row -25; clipping it first puts
    // the title bar at rows 0 to 31.
    room &= area;
    const QRect titleBar(room.topLeft(), QSize(room.width(), std::min(kTitleBarHeight, room.height())));
    // With the region as the outer loop, a later arrangement clear of the whole room beats an
    // earlier one clear of the title bar only.
    for (const QRect& kept : {room, titleBar}) {
        for (std::size_t index = 0; index < fitCount; ++index) {
            const FirstPlaces& places = fitting[index];
            if (!places.monochrome.intersects(kept) && !places.colour.intersects(kept))
                return places;
        }
    }
    if (fitCount > 0)
        return fitting[0];
    // Too small a screen for both: each at least shows its top-left corner.
    const FirstPlaces stacked = arranged(area, monochrome, colour, true, true);
    return {KeptInside(stacked.monochrome, area), KeptInside(stacked.colour, area)};
}

QRect KeptInside(QRect frame, const QRect& area)
{
    frame.moveRight(std::min(frame.right(), area.right()));
    frame.moveBottom(std::min(frame.bottom(), area.bottom()));
    // Left and top come last so that they win: a frame 900 wide in columns 0 to 799 moves to -100,
    // then back to 0.
    frame.moveLeft(std::max(frame.left(), area.left()));
    frame.moveTop(std::max(frame.top(), area.top()));
    return frame;
}

} // namespace facsimor
