#pragma once

#include <QImage>

class QPainter;

// The analogue face a colour page shows for a timer: 154 by 154, centre
// (77, 77). Every hand turns 6 degrees per unit, so the hour hand makes one
// turn in 60 hours.
namespace countdown {

inline constexpr int kClockSize = 154;

// The hands' angles in radians, counter-clockwise from three o'clock.
struct HandAngles {
    float hours;
    float minutes;
    float seconds;
};
HandAngles handAngles(float hours, float minutes, float seconds);

// Seconds, minutes and hours hands, white, drawn without smoothing so that
// their pixels can be told exactly.
void drawHandsForHour(QPainter& painter, const HandAngles& angles);

// The face picture with the hands for that time.
QImage drawClock(const QImage& face, int hours, int minutes, int seconds);

} // namespace countdown
