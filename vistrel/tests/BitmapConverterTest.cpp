// The bitmap converter: keeping the applet's bitmaps and making the page of
// the other LCD kind, checked pixel by pixel and against goldens.

#include "DBConfigManager/IAppletSessionRecord.h"
#include "RenderHelpers.h"
#include "Server/QVBitmapConverter.h"
#include "Server/QVResults.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

// A record is a four-byte format word and then the pixels. Monochrome has one byte each, 4 + 160 *
// 43 = 6884; colour has four bytes each, 4 + 320 * 240 * 4 = 307204.
constexpr size_t kMonoBytes = 6884;
constexpr size_t kColorBytes = 307204;

// Supplies the converter with an applet record that has a name and nothing else set.
struct NamedApplet final : IAppletSessionRecord {
    QVClientInformation GetCopyOfClientInformation() const override
    {
        QVClientInformation info;
        info.SetFriendlyName(QStringLiteral("Weather Ticker"));
        return info;
    }
};

// The format word overwrites the first four fill bytes, so `bytes` must be at least 4.
std::vector<uint8_t> Record(uint32_t format, size_t bytes, uint8_t fill = 0)
{
    std::vector<uint8_t> record(bytes, fill);
    std::memcpy(record.data(), &format, sizeof format);
    return record;
}

// Takes a snapshot, so a page can still be compared after the converter has worked again.
std::vector<uint8_t> Copy(const uint8_t* record, size_t bytes) { return {record, record + bytes}; }

// The four bytes of colour pixel (x, y).
std::vector<uint8_t> PixelAt(const uint8_t* record, int x, int y)
{
    // Rows are 320 pixels wide with no padding: pixel (0, 30) starts at 4 + 30 * 320 * 4 = 38404.
    const uint8_t* at = record + 4 + (static_cast<size_t>(y) * 320 + static_cast<size_t>(x)) * 4;
    return {at, at + 4};
}

// The fourth byte is 0 for white as well as for black, so comparing all four also checks that it
// is left at zero.
const std::vector<uint8_t> kWhite {255, 255, 255, 0};
const std::vector<uint8_t> kBlack {0, 0, 0, 0};

} // namespace

// Sets a single pixel and then checks each pixel above the legend. Row 42, column 159, the last of
// the picture, must light x 318 and 319 on y 114 and 115; the 30 rows above the picture stay
// black.
TEST(BitmapConverter, DoublesEachSetMonochromePixelIntoFourWhiteColourPixels)
{
    struct Case {
        int row, column;
        uint8_t value;
    };
    // A pixel byte counts as set whatever its value, 1 as much as 255.
    for (const Case c : {Case {0, 0, 1}, Case {0, 0, 255}, Case {42, 159, 0x80}, Case {7, 80, 2}}) {
        SCOPED_TRACE(testing::Message() << "row " << c.row << " column " << c.column << " value " << int(c.value));
        std::vector<uint8_t> mono = Record(1, kMonoBytes);
        // For row 42 and column 159 this is 4 + 6720 + 159 = 6883, the record's last byte.
        mono[4 + static_cast<size_t>(c.row) * 160 + static_cast<size_t>(c.column)] = c.value;

        QVBitmapConverter converter;
        converter.BitmapReceivedFromApplet(mono.data(), mono.size());
        converter.Convert160x43ToQVGA32();
        const uint8_t* color = converter.GetBitmapOfFormat(3);
        ASSERT_NE(color, nullptr);
        uint32_t format = 0;
        std::memcpy(&format, color, 4);
        EXPECT_EQ(format, 3u);

        int whites = 0;
        // Stops at row 150, where the legend begins and other pixels may be lit.
        for (int y = 0; y < 150; ++y) {
            for (int x = 0; x < 320; ++x) {
                const bool lit = (y == 30 + 2 * c.row || y == 31 + 2 * c.row)
                    && (x == 2 * c.column || x == 2 * c.column + 1);
                const std::vector<uint8_t> pixel = PixelAt(color, x, y);
                if (lit) {
                    EXPECT_EQ(pixel, kWhite) << "x " << x << " y " << y;
                    ++whites;
                } else if (pixel != kBlack) {
                    ADD_FAILURE() << "x " << x << " y " << y << " is not black";
                    // One stray pixel is enough; going on could report up to 48000 of them.
                    return;
                }
            }
        }
        EXPECT_EQ(whites, 4);
    }
}

// The 43 rows doubled make 86, from 30 to 115. Probing the rows on both sides of each edge catches
// a shift by one, and x 0 and 319 show that the picture spans the full width.
TEST(BitmapConverter, FullMonochromePictureFillsRows30To115Only)
{
    const std::vector<uint8_t> mono = Record(1, kMonoBytes, 255);
    QVBitmapConverter converter;
    converter.BitmapReceivedFromApplet(mono.data(), mono.size());
    converter.Convert160x43ToQVGA32();
    const uint8_t* color = converter.GetBitmapOfFormat(3);
    ASSERT_NE(color, nullptr);
    for (int y : {0, 29, 30, 115, 116, 149})
        for (int x : {0, 319})
            EXPECT_EQ(PixelAt(color, x, y), (y >= 30 && y <= 115) ? kWhite : kBlack) << "x " << x << " y " << y;
}

TEST(BitmapConverter, LegendMatchesGolden)
{
    // A blank picture leaves the legend as the only thing drawn.
    const std::vector<uint8_t> mono = Record(1, kMonoBytes);
    QVBitmapConverter converter;
    converter.BitmapReceivedFromApplet(mono.data(), mono.size());
    converter.Convert160x43ToQVGA32();
    const std::vector<uint8_t> color = Copy(converter.GetBitmapOfFormat(3), kColorBytes);

    // The left arrow's point and the caption are drawn at all.
    bool arrowLit = false;
    // Looks along one row for any lit pixel, so that missing pictures give a plain message and not
    // just a golden mismatch.
    for (int x = 20; x < 44; ++x)
        arrowLit = arrowLit || PixelAt(color.data(), x, 166) != kBlack;
    EXPECT_TRUE(arrowLit) << "no arrow: the legend pictures were not found";

    QString message;
    EXPECT_TRUE(lcdtest::matchesGolden(color, QRect(0, 150, 320, 90), QStringLiteral("converter_legend.png"),
                                       &message))
        << message.toStdString();

    // A second conversion makes the same page.
    converter.Convert160x43ToQVGA32();
    EXPECT_EQ(Copy(converter.GetBitmapOfFormat(3), kColorBytes), color);
}

// The colour picture is not scaled down: its place is taken by a page of text. The applet is
// handed over before the conversion, and the result must carry format word 1 as any monochrome
// record does.
TEST(BitmapConverter, ColourBitmapBecomesTheNoticePage)
{
    NamedApplet applet;
    const std::vector<uint8_t> colour = Record(3, kColorBytes, 0x7f);
    QVBitmapConverter converter;
    converter.InitYourself(&applet);
    converter.BitmapReceivedFromApplet(colour.data(), colour.size());
    converter.ConvertQVGA32To160x43();
    const uint8_t* mono = converter.GetBitmapOfFormat(1);
    ASSERT_NE(mono, nullptr);
    const std::vector<uint8_t> record = Copy(mono, kMonoBytes);
    EXPECT_EQ(lcdtest::formatWord(record), 1u);
    QString message;
    EXPECT_TRUE(lcdtest::matchesGolden(record, QRect(0, 0, 160, 43), QStringLiteral("converter_notice.txt"),
                                       &message))
        << message.toStdString();
}

// Follows one converter through its states: empty, monochrome received, colour converted, colour
// received. What the applet sent is returned byte for byte, and a converted page serves only for
// the format it has not sent.
TEST(BitmapConverter, AppletsOwnFormatWinsOverAConversion)
{
    QVBitmapConverter converter;
    EXPECT_EQ(converter.GetBitmapOfFormat(1), nullptr);
    EXPECT_EQ(converter.GetBitmapOfFormat(3), nullptr);

    const std::vector<uint8_t> mono = Record(1, kMonoBytes, 9);
    EXPECT_EQ(converter.BitmapReceivedFromApplet(mono.data(), mono.size()), 1);
    // True for the format the applet has sent, false for the other.
    EXPECT_TRUE(converter.BitmapFormatNeeded(1));
    EXPECT_FALSE(converter.BitmapFormatNeeded(3));
    EXPECT_EQ(Copy(converter.GetBitmapOfFormat(1), kMonoBytes), mono);
    EXPECT_EQ(converter.GetBitmapOfFormat(3), nullptr) << "no colour page before a conversion";

    converter.Convert160x43ToQVGA32();
    ASSERT_NE(converter.GetBitmapOfFormat(3), nullptr);
    // The fill of 9 counts as set, so the first picture row is white.
    EXPECT_EQ(PixelAt(converter.GetBitmapOfFormat(3), 0, 30), kWhite);

    const std::vector<uint8_t> colour = Record(3, kColorBytes, 0x42);
    converter.BitmapReceivedFromApplet(colour.data(), colour.size());
    EXPECT_TRUE(converter.BitmapFormatNeeded(3));
    // The applet's colour record now takes the place of the page converted above.
    EXPECT_EQ(Copy(converter.GetBitmapOfFormat(3), kColorBytes), colour);

    // A later conversion to monochrome does not displace the applet's own.
    converter.ConvertQVGA32To160x43();
    EXPECT_EQ(Copy(converter.GetBitmapOfFormat(1), kMonoBytes), mono);
}

// The rejected records are a format with no page of its own, a monochrome record one byte short,
// and a colour record only as long as a monochrome one.
TEST(BitmapConverter, IgnoresOtherFormatsAndShortRecords)
{
    QVBitmapConverter converter;
    const std::vector<uint8_t> format2 = Record(2, kColorBytes, 1);
    const std::vector<uint8_t> shortMono = Record(1, kMonoBytes - 1, 1);
    const std::vector<uint8_t> shortColour = Record(3, kMonoBytes, 1);
    for (const std::vector<uint8_t>* record : {&format2, &shortMono, &shortColour})
        EXPECT_EQ(converter.BitmapReceivedFromApplet(record->data(), record->size()), 1);
    EXPECT_EQ(converter.BitmapReceivedFromApplet(nullptr, 0), 1);
    for (uint32_t format : {1u, 2u, 3u}) {
        EXPECT_FALSE(converter.BitmapFormatNeeded(format));
        EXPECT_EQ(converter.GetBitmapOfFormat(format), nullptr);
    }

    // Converting without any applet bitmap gives a black picture under the legend.
    converter.Convert160x43ToQVGA32();
    ASSERT_NE(converter.GetBitmapOfFormat(3), nullptr);
    EXPECT_EQ(PixelAt(converter.GetBitmapOfFormat(3), 0, 30), kBlack);
    // Format 2 has no page even after a conversion.
    EXPECT_EQ(converter.GetBitmapOfFormat(2), nullptr);
}
