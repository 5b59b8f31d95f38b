/*
 * Paints a clock picture: drawClock lays the face on a transparent image, handAngles turns the
 * time into angles, and drawHandsForHour draws the three hands on top.
 */
#include "CountdownClockFace.h"

#include <QPainter>

#include <cmath>
#include <numbers>

namespace countdown {

namespace {

constexpr double kCentre = 77.0;

void drawHand(QPainter& painter, float angle, int width, double length)
{
    const float c = std::cos(angle);
    const float s = std::sin(angle);
    painter.setPen(QPen(Qt::white, width, Qt::SolidLine, Qt::FlatCap));
    // The sine is subtracted because y grows downwards. The hand starts 7.7 pixels behind the
    // centre: at 90 degrees it runs from (77, 84.7) up to (77, 77 - length).
    painter.drawLine(QPointF(kCentre - 7.7 * c, kCentre + 7.7 * s), QPointF(kCentre + length * c, kCentre - length * s));
}

} // namespace

HandAngles handAngles(float hours, float minutes, float seconds)
{
    const auto radians = [](double degrees) { return static_cast<float>(degrees * std::numbers::pi / 180.0); };
    // Zero points straight up at 90 degrees; 15 seconds give 15 * -6 + 90 = 0, which is three
    // o'clock.
    return {radians(hours * -6.0 + 90.0), radians(minutes / 60.0 * -360.0 + 90.0), radians(seconds * -6.0 + 90.0)};
}

void drawHandsForHour(QPainter& painter, const HandAngles& angles)
{
    painter.setRenderHint(QPainter::Antialiasing, false);
    // Later hands cover earlier ones, so the hour hand stays on top.
    drawHand(painter, angles.seconds, 1, 66.22);
    drawHand(painter, angles.minutes, 2, 61.6);
    drawHand(painter, angles.hours, 3, 46.2);
}

QImage drawClock(const QImage& face, int hours, int minutes, int seconds)
{
    QImage image(kClockSize, kClockSize, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    if (!face.isNull())
        painter.drawImage(0, 0, face);
    drawHandsForHour(painter, handAngles(static_cast<float>(hours), static_cast<float>(minutes),
                                         static_cast<float>(seconds)));
    return image;
}

} // namespace countdown
