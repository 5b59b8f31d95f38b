/*
 * Draws an analogue clock in a monochrome and a colour form. Hand angles are in radians, counted
 * counter-clockwise from three o'clock, and the drawing subtracts the sine because y grows
 * downwards on the screen. The colour clock comes in two stages: drawClockBackground puts the
 * fixed layers together, and drawColorClock copies that result and adds the hands, so the layers
 * need no new scaling for each time shown. The images are passed in by the caller and reused while
 * size and format fit.
 */
#include "ClockRendering.h"

#include "AppletEnvironment.h"

#include <QPainter>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace clockglance {

namespace {

constexpr float kDegrees = std::numbers::pi_v<float> / 180.0f;

// The line starts tail behind the centre and ends length ahead of it. At 90 degrees the cosine is
// 0 and the sine 1, so it runs from y + tail up to y - length. Flat caps keep the ends at exactly
// these lengths.
void stroke(QPainter& painter, QPointF centre, float angle, float length, float tail, const QColor& color,
            double width)
{
    const float cosine = std::cos(angle);
    const float sine = std::sin(angle);
    painter.setPen(QPen(color, width, Qt::SolidLine, Qt::FlatCap));
    painter.drawLine(QPointF(centre.x() - tail * cosine, centre.y() + tail * sine),
                     QPointF(centre.x() + length * cosine, centre.y() - length * sine));
}

// A new image has undefined pixels and a reused one still holds the last drawing, so callers have
// to paint over the ground before they draw.
void ensure(QImage& target, QSize size)
{
    if (target.size() != size || target.format() != QImage::Format_ARGB32_Premultiplied)
        target = QImage(size, QImage::Format_ARGB32_Premultiplied);
}

} // namespace

// Second 0 gives 90 degrees, straight up, and second 15 gives 0, to the right. Fractions are kept,
// so the hand can move smoothly.
float secondAngle(float seconds)
{
    return (-6.0f * seconds + 90.0f) * kDegrees;
}

float minuteAngle(int minute)
{
    return (-360.0f * (static_cast<float>(minute) / 60.0f) + 90.0f) * kDegrees;
}

// The minutes move the hand on by up to 30 degrees: 3:30 gives 90 - (90 + 15) = -15. Hours above
// 12 need no reduction, since a full turn more points the same way.
float hourAngle(int hour, int minute)
{
    return (90.0f - (360.0f * (static_cast<float>(hour) / 12.0f) + 30.0f * (static_cast<float>(minute) / 60.0f)))
        * kDegrees;
}

QPointF monochromeSecondHandEnd(const ClockTime& time)
{
    // The fixed 43 has to agree with the shorter side of the image in drawClock, which works out
    // its own radius from the target. Here the radius is 21.5 and the centre rounds to 22.
    const float r = 43 * 0.5f;
    const float centre = std::floor(r + 0.5f);
    const float angle = secondAngle(time.seconds);
    QPointF end(centre + 0.86f * r * std::cos(angle), centre - 0.86f * r * std::sin(angle));
    // Moves the end by one pixel where the hand is upright or nearly so, and down by one where it
    // is level or nearly so. The choice goes by the whole second, while the angle uses the exact
    // one.
    switch (time.wholeSecond) {
    case 0: case 1: case 30: case 31: end.rx() += 1; break;
    case 15: case 16: case 45: end.ry() += 1; break;
    default: break;
    }
    return end;
}

QRectF frameRect(QSizeF frame)
{
    // An empty size would divide by zero below.
    if (frame.isEmpty())
        return {};
    // The smaller factor keeps the proportions and fits the frame into the 320x210 below the 30
    // pixel header. A 640x420 frame is halved and lands at (0, 30), and one of 210x210 keeps its
    // size and lands at (55, 30).
    const double scale = std::min(320.0 / frame.width(), 210.0 / frame.height());
    const double width = frame.width() * scale;
    const double height = frame.height() * scale;
    return {(320 - width) * 0.5, (210 - height) * 0.5 + 30, width, height};
}

void drawClock(QImage& target, const QImage& face, bool secondHand, const ClockTime& time)
{
    ensure(target, kMonochromeClockSize);
    target.fill(Qt::black);
    QPainter painter(&target);
    const int side = std::min(target.width(), target.height());
    if (!face.isNull()) {
        // Source mode copies the face with its alpha instead of blending it. The hands need the
        // normal mode again afterwards.
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        painter.drawImage(QRect(0, 0, side, side), face);
        painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    }
    // The LCD lights a pixel or not: hands without antialiasing.
    painter.setRenderHint(QPainter::Antialiasing, false);
    const float r = static_cast<float>(side) * 0.5f;
    const float c = std::floor(r + 0.5f);
    const QPointF centre(c, c);
    // Drawn first, so that the thicker minute and hour hands lie over it.
    if (secondHand) {
        const float angle = secondAngle(time.seconds);
        const float cosine = std::cos(angle);
        const float sine = std::sin(angle);
        painter.setPen(QPen(Qt::white, 1.0, Qt::SolidLine, Qt::FlatCap));
        painter.drawLine(QPointF(c - 0.1f * r * cosine, c + 0.1f * r * sine), monochromeSecondHandEnd(time));
    }
    stroke(painter, centre, minuteAngle(time.minute), 0.8f * r, 0.1f * r, Qt::white, 2.0);
    stroke(painter, centre, hourAngle(time.hour, time.minute), 0.6f * r, 0.1f * r, Qt::white, 3.0);
}

void drawClockBackground(QImage& background, const QImage& backdrop, const QImage& frame, const QImage& header,
                         const QImage& icon)
{
    ensure(background, kColorClockSize);
    background.fill(Qt::black);
    QPainter painter(&background);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    // The layers go from back to front, and a null image just leaves its layer out.
    if (!backdrop.isNull())
        painter.drawImage(QRect(0, 0, 320, 240), backdrop);
    if (!frame.isNull())
        painter.drawImage(frameRect(frame.size()), frame);
    if (!header.isNull())
        painter.drawImage(QRect(0, 0, 320, 30), header);
    if (!icon.isNull())
        painter.drawImage(QRect(3, 3, 24, 24), icon);
}

void drawColorClock(QImage& target, const QImage& background, bool secondHand, const ClockTime& time)
{
    ensure(target, kColorClockSize);
    QPainter painter(&target);
    // Copying instead of blending removes the hands of the previous drawing from the reused
    // target, even where the background is translucent.
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    if (background.isNull())
        painter.fillRect(target.rect(), Qt::black);
    else
        painter.drawImage(0, 0, background);
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    painter.setRenderHint(QPainter::Antialiasing);
    const float radius = std::min(320.0f, 240.0f - 30.0f) * 0.5f; // 105
    const float hand = radius - 20.0f;                             // 85
    const float tail = 0.1f * radius;
    const QPointF centre = kColorClockCentre;
    if (secondHand)
        stroke(painter, centre, secondAngle(time.seconds), 0.86f * hand, tail, Qt::red, 1.0);
    stroke(painter, centre, minuteAngle(time.minute), 0.8f * hand, tail, Qt::black, 2.0);
    stroke(painter, centre, hourAngle(time.hour, time.minute), 0.6f * hand, tail, Qt::black, 3.0);
    painter.setPen(QPen(Qt::gray, 3.0));
    painter.setBrush(Qt::NoBrush);
    // Drawn last to cover the crossing of the hands. With the 3 pixel pen the small circle becomes
    // a dot about 5 pixels across.
    painter.drawEllipse(QRectF(centre.x() - 1, centre.y() - 1, 2, 2));
}

QImage appletPicture(const QString& name)
{
    return applet::AppletPicture(QStringLiteral("Clockglance"), name);
}

} // namespace clockglance
