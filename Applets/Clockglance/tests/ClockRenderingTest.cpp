/*
 * Checks the clock drawing functions without an LCD or an applet: hand angles, the placing of the
 * frame, and the pixels of both the colour and the monochrome clock. The pictures are drawn over
 * plain white or black backgrounds, so a pixel that differs from the background must come from a
 * hand. Angles are counter-clockwise from the right, as in mathematics, while y grows downwards in
 * the picture.
 */
#include "ClockRendering.h"

#include <gtest/gtest.h>

#include <QColor>

using namespace clockglance;

namespace {

bool isRed(const QImage& picture, int x, int y)
{
    // The hand lies on the pixel edge at x = 156: half its colour on each
    // side.
    const QColor color = picture.pixelColor(x, y);
    // Pure red half over white is about (255, 128, 128), a difference of 127, so 60 leaves room
    // for rounding, while white and black give 0.
    return color.red() - color.green() > 60 && color.green() == color.blue();
}

} // namespace

TEST(ClockRendering, ColourHandsAtNoonPointUpFromTheCentre)
{
    QImage background(320, 240, QImage::Format_ARGB32_Premultiplied);
    background.fill(Qt::white);
    QImage clock;
    drawColorClock(clock, background, true, ClockTime{12, 0, 0, 0});
    // Above the minute hand (68 long) only the second hand shows, up to
    // y = 134 - 73.1.
    for (int y = 62; y <= 65; ++y)
        EXPECT_TRUE(isRed(clock, 156, y)) << y;
    // The tip lies at 134 - 73.1 = 60.9, so row 59 is already beyond it.
    EXPECT_FALSE(isRed(clock, 156, 59));
    EXPECT_LT(clock.pixelColor(156, 100).lightness(), 60); // hour and minute hands, black
    EXPECT_EQ(clock.pixelColor(200, 100), QColor(Qt::white));

    drawColorClock(clock, background, false, ClockTime{12, 0, 0, 0});
    EXPECT_FALSE(isRed(clock, 156, 63));
}

TEST(ClockRendering, HandAngles)
{
    struct Case {
        int hour, minute;
        float seconds;
        float hourDegrees, minuteDegrees, secondDegrees;
    };
    // The hour hand follows 90 - 30 * hour - minute / 2, and the other two 90 - 6 * value. At
    // 15:30 that is 90 - 450 - 15 = -375; the angle is not brought back into one turn.
    const Case cases[] = {
        {12, 0, 0, 90 - 360, 90, 90},
        {15, 30, 15, -375, -90, 0},
        {3, 30, 45, -15, -90, -180},
        {0, 15, 7.5f, 82.5f, 0, 45},
    };
    for (const Case& c : cases) {
        const auto degrees = [](float radians) { return radians * 180.0f / 3.14159265f; };
        EXPECT_NEAR(degrees(hourAngle(c.hour, c.minute)), c.hourDegrees, 1e-3);
        EXPECT_NEAR(degrees(minuteAngle(c.minute)), c.minuteDegrees, 1e-3);
        EXPECT_NEAR(degrees(secondAngle(c.seconds)), c.secondDegrees, 1e-3);
        // 15:30 points as 3:30.
        EXPECT_NEAR(std::cos(hourAngle(c.hour, c.minute)), std::cos(hourAngle(c.hour % 12, c.minute)), 1e-5);
    }
}

TEST(ClockRendering, MonochromeSecondHandCorrections)
{
    struct Case {
        int second;
        double dx, dy;
    };
    // The offsets are in pixels from the plain end point: one to the right near 0 and 30 seconds,
    // one down at 15, 16 and 45. Seconds 46 and 20 pin that no offset applies there.
    const Case cases[] = {{0, 1, 0},  {1, 1, 0},  {30, 1, 0}, {31, 1, 0}, {15, 0, 1},
                          {16, 0, 1}, {45, 0, 1}, {46, 0, 0}, {20, 0, 0}};
    for (const Case& c : cases) {
        const float angle = secondAngle(static_cast<float>(c.second));
        const QPointF plain(22 + 0.86f * 21.5f * std::cos(angle), 22 - 0.86f * 21.5f * std::sin(angle));
        const QPointF end = monochromeSecondHandEnd({0, 0, c.second, static_cast<float>(c.second)});
        EXPECT_NEAR(end.x() - plain.x(), c.dx, 1e-4) << c.second;
        EXPECT_NEAR(end.y() - plain.y(), c.dy, 1e-4) << c.second;
    }
}

TEST(ClockRendering, FramesFitTheBandBelowTheHeader)
{
    // The band is 320 by 210 from y = 30, and the picture keeps its proportions. 400 by 300 scales
    // by 0.7 to 280 by 210, centred at x = 20; 640 by 105 scales by 0.5 and is centred vertically
    // at 30 + (210 - 52.5) / 2 = 108.75.
    EXPECT_EQ(frameRect(QSizeF(400, 300)), QRectF(20, 30, 280, 210));
    EXPECT_EQ(frameRect(QSizeF(210, 210)), QRectF(55, 30, 210, 210));
    EXPECT_EQ(frameRect(QSizeF(640, 105)), QRectF(0, 108.75, 320, 52.5));
    EXPECT_TRUE(frameRect(QSizeF()).isNull());
}

TEST(ClockRendering, MonochromeClockIsWhiteOnBlackWithoutGreys)
{
    QImage face(43, 43, QImage::Format_ARGB32_Premultiplied);
    face.fill(Qt::black);
    QImage clock;
    drawClock(clock, face, true, ClockTime{3, 0, 0, 0});
    int lit = 0;
    for (int y = 0; y < 43; ++y) {
        for (int x = 0; x < 43; ++x) {
            const int grey = qGray(clock.pixel(x, y));
            EXPECT_TRUE(grey == 0 || grey == 255) << x << "," << y;
            lit += grey == 255;
        }
    }
    // An entirely black picture would pass the check for greys, so a minimum of lit pixels is
    // asked for as well.
    EXPECT_GT(lit, 20);
    // The hour hand points right at three, the minute and second hands up.
    EXPECT_EQ(qGray(clock.pixel(30, 22)), 255);
    EXPECT_EQ(qGray(clock.pixel(22, 8)), 255);
}
