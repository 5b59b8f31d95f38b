#pragma once

#include <QImage>
#include <QPointF>
#include <QRectF>
#include <QSize>

// The clock applet's pictures: a 43 by 43 monochrome clock (a face picture
// with three white hands) and a 320 by 240 colour clock (a background of
// backdrop, frame, header strip and icon, with a red second hand and black
// minute and hour hands). Coordinates are the LCD's: y grows downwards; a
// hand at angle a ends at (cx + L cos a, cy - L sin a).
namespace clockglance {

struct ClockTime {
    int hour = 0;   // 0 to 23
    int minute = 0; // 0 to 59
    int wholeSecond = 0;
    // Second of the minute for the second hand (fractional while sweeping).
    float seconds = 0;
};

// Hand angles in radians.
float secondAngle(float seconds);
float minuteAngle(int minute);
float hourAngle(int hour, int minute);

inline constexpr QSize kMonochromeClockSize{43, 43};
inline constexpr QSize kColorClockSize{320, 240};

// The monochrome second hand's end point, with the one-pixel corrections
// that keep it off the face's marks at some seconds.
QPointF monochromeSecondHandEnd(const ClockTime& time);
// The colour clock's centre and the hands' lengths.
inline constexpr QPointF kColorClockCentre{156, 134};
// Where a frame picture of that size goes: the largest fit into the band
// below the header, centred in it.
QRectF frameRect(QSizeF frame);

// Draws into `target` (made on first use, then redrawn in place).
void drawClock(QImage& target, const QImage& face, bool secondHand, const ClockTime& time);
void drawClockBackground(QImage& background, const QImage& backdrop, const QImage& frame, const QImage& header,
                         const QImage& icon);
void drawColorClock(QImage& target, const QImage& background, bool secondHand, const ClockTime& time);

// A picture the applet ships, by its file name.
QImage appletPicture(const QString& name);

} // namespace clockglance
