#include "LCDCollection.h"
#include "LCDGfx.h"
#include "RenderHelpers.h"
#include "TestWidgets.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>
#include <QtEndian>

#include <algorithm>
#include <cstring>
#include <thread>

using namespace lcdtest;

namespace {

std::vector<uint8_t> emptyPass(CLCDGfxBase& gfx)
{
    CLCDPage page;
    return renderPass(gfx, page);
}

} // namespace

TEST(GfxTarget, ClearedMonochromeRecordIsFormatOneAndAllBlack)
{
    CLCDGfxMono gfx;
    ASSERT_EQ(gfx.Initialize(), 0);
    EXPECT_EQ(gfx.GetFamily(), 1);
    EXPECT_EQ(gfx.GetWidth(), 160);
    EXPECT_EQ(gfx.GetHeight(), 43);
    const std::vector<uint8_t> record = emptyPass(gfx);
    ASSERT_EQ(record.size(), 6884u);
    EXPECT_EQ(qFromUnaligned<uint32_t>(record.data()), 1u);
    EXPECT_TRUE(std::all_of(record.begin() + 4, record.end(), [](uint8_t b) { return b == 0; }));
}

TEST(GfxTarget, ClearedColorRecordIsFormatThreeAndOpaqueBlack)
{
    CLCDGfxColor gfx;
    EXPECT_EQ(gfx.GetWidth(), 320);
    ASSERT_EQ(gfx.Initialize(), 0);
    EXPECT_EQ(gfx.GetFamily(), 32);
    const std::vector<uint8_t> record = emptyPass(gfx);
    ASSERT_EQ(record.size(), 307204u);
    EXPECT_EQ(qFromUnaligned<uint32_t>(record.data()), 3u);
    for (size_t i = 4; i < record.size(); ++i)
        ASSERT_EQ(record[i], (i - 4) % 4 == 3 ? 255 : 0) << "byte " << i;
}

TEST(GfxTarget, WhiteDotsLandAtTheirBytes)
{
    struct Case {
        bool color;
        int x, y;
        size_t firstByte;
    };
    const Case cases[] = {
        {false, 0, 0, 4},
        {false, 159, 42, 6883},
        {false, 7, 1, 4 + 160 + 7},
        {true, 0, 0, 4},
        {true, 319, 239, 307200},
        {true, 2, 1, 4 + 1280 + 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << (c.color ? "colour " : "mono ") << c.x << "," << c.y);
        CLCDGfxMono mono;
        CLCDGfxColor color;
        CLCDGfxBase& gfx = c.color ? static_cast<CLCDGfxBase&>(color) : mono;
        gfx.Initialize();
        Filler dot;
        dot.SetOrigin(c.x, c.y);
        dot.SetSize(1, 1);
        CLCDPage page;
        page.AddObject(&dot);
        const std::vector<uint8_t> record = renderPass(gfx, page);
        const int bytes = c.color ? 4 : 1;
        for (int i = 0; i < bytes; ++i)
            EXPECT_EQ(record[c.firstByte + i], 255);
        const size_t lit = std::count(record.begin() + 4, record.end(), uint8_t{255});
        EXPECT_EQ(lit, c.color ? 320u * 240u + 3u : 1u);
    }
}

TEST(GfxTarget, MonochromeRecordBytesAreLiteral)
{
    // Format word 1 in host byte order, then grey bytes row by row.
    CLCDGfxMono gfx;
    gfx.Initialize();
    Filler grey;
    grey.SetForegroundColor(QColor(128, 128, 128));
    grey.SetOrigin(1, 0);
    grey.SetSize(2, 1);
    CLCDPage page;
    page.AddObject(&grey);
    const std::vector<uint8_t> record = renderPass(gfx, page);
    const uint8_t expected[] = {0, 128, 128, 0};
    uint32_t word = 1;
    EXPECT_EQ(std::memcmp(record.data(), &word, 4), 0);
    if constexpr (Q_BYTE_ORDER == Q_LITTLE_ENDIAN) {
        const uint8_t head[] = {0x01, 0x00, 0x00, 0x00};
        EXPECT_EQ(std::memcmp(record.data(), head, 4), 0);
    }
    EXPECT_EQ(std::memcmp(record.data() + 4, expected, 4), 0);
}

TEST(GfxTarget, ColorPixelsArePremultipliedRgba)
{
    CLCDGfxColor gfx;
    gfx.Initialize();
    // A buffer never cleared is all zero, so a half-transparent fill shows
    // its premultiplied bytes.
    Filler red;
    red.SetForegroundColor(QColor(255, 0, 0, 128));
    red.SetOrigin(0, 0);
    red.SetSize(1, 1);
    Filler blue;
    blue.SetForegroundColor(QColor(0, 0, 255));
    blue.SetOrigin(1, 0);
    blue.SetSize(1, 1);
    CLCDCollection root;
    root.AddObject(&red);
    root.AddObject(&blue);
    gfx.BeginDraw();
    root.OnDraw(gfx);
    gfx.EndDraw();
    const uint8_t* record = gfx.GetLCDScreen();
    const uint8_t expected[] = {128, 0, 0, 128, 0, 0, 255, 255, 0, 0, 0, 0};
    EXPECT_EQ(std::memcmp(record + 4, expected, sizeof expected), 0);
}

TEST(GfxTarget, OnePixelFramesStayInsideTheirRectangle)
{
    for (const bool color : {false, true}) {
        SCOPED_TRACE(color ? "colour" : "mono");
        CLCDGfxMono mono;
        CLCDGfxColor colour;
        CLCDGfxBase& gfx = color ? static_cast<CLCDGfxBase&>(colour) : mono;
        gfx.Initialize();
        Frame frame;
        frame.SetOrigin(3, 2);
        frame.SetSize(10, 6);
        CLCDPage page;
        page.AddObject(&frame);
        const std::vector<uint8_t> record = renderPass(gfx, page);
        QString art;
        for (int y = 0; y < 10; ++y) {
            for (int x = 0; x < 16; ++x) {
                const bool lit = color ? rgba(record, x, y).r == 255 : grey(record, x, y) == 255;
                art += lit ? QLatin1Char('#') : QLatin1Char('.');
            }
            art += QLatin1Char('\n');
        }
        EXPECT_EQ(art, expectedArt({{3, 2, 10, 1}, {3, 7, 10, 1}, {3, 2, 1, 6}, {12, 2, 1, 6}}, 0, 0, 16, 10));
    }
}

TEST(GfxTarget, ShutdownReleasesTheRecordAndMayRepeat)
{
    CLCDGfxMono mono;
    EXPECT_EQ(mono.GetLCDScreen(), nullptr);
    mono.Initialize();
    mono.Initialize(); // a second Initialize replaces the buffers
    EXPECT_NE(mono.GetLCDScreen(), nullptr);
    mono.Shutdown();
    mono.Shutdown();
    EXPECT_EQ(mono.GetLCDScreen(), nullptr);
    EXPECT_EQ(mono.GetWidth(), 0);
    EXPECT_EQ(mono.GetHeight(), 0);

    CLCDGfxColor color;
    color.Initialize();
    color.Shutdown();
    color.Shutdown();
    EXPECT_EQ(color.GetLCDScreen(), nullptr);
    EXPECT_EQ(color.GetWidth(), 320);
    // Drawing after shutdown draws nothing and does not crash.
    CLCDPage page;
    color.BeginDraw();
    color.ClearScreen();
    page.OnDraw(color);
    color.EndDraw();
}

// Targets made at start and never drawn on (a menu's pages, a screen saver)
// make their buffers only when first used; before that the record is still
// a blank one of the target's kind.
TEST(GfxTarget, RecordBeforeAnyPassIsABlankOfItsKind)
{
    CLCDGfxMono mono;
    CLCDGfxColor color;
    struct Row {
        CLCDGfxBase& gfx;
        int length;
        uint32_t format;
    };
    for (const Row& row : {Row {mono, 6884, 1u}, Row {color, 307204, 3u}}) {
        SCOPED_TRACE(row.format);
        EXPECT_EQ(row.gfx.GetLCDScreenLength(), 0);
        ASSERT_EQ(row.gfx.Initialize(), 0);
        EXPECT_EQ(row.gfx.GetLCDScreenLength(), row.length);
        const uint8_t* record = row.gfx.GetLCDScreen();
        ASSERT_NE(record, nullptr);
        EXPECT_EQ(qFromUnaligned<uint32_t>(record), row.format);
        EXPECT_TRUE(std::all_of(record + 4, record + row.length, [](uint8_t b) { return b == 0; }));
        row.gfx.Shutdown();
        EXPECT_EQ(row.gfx.GetLCDScreenLength(), 0);
        EXPECT_EQ(row.gfx.GetLCDScreen(), nullptr);
        // Made again after a shutdown, a pass draws as on a fresh target.
        row.gfx.Initialize();
        EXPECT_EQ(emptyPass(row.gfx).size(), static_cast<size_t>(row.length));
    }
}

TEST(GfxTarget, RecordIsReusedAndOverwritten)
{
    CLCDGfxMono gfx;
    gfx.Initialize();
    Filler dot;
    dot.SetSize(1, 1);
    CLCDPage page;
    page.AddObject(&dot);
    const std::vector<uint8_t> lit = renderPass(gfx, page);
    const uint8_t* first = gfx.GetLCDScreen();
    dot.Show(false);
    const std::vector<uint8_t> dark = renderPass(gfx, page);
    EXPECT_EQ(gfx.GetLCDScreen(), first);
    EXPECT_EQ(lit[4], 255);
    EXPECT_EQ(dark[4], 0);
}

// Vistrel's menu draws on one target from the thread a button arrives on and
// from its redraw timer's: their passes take turns, so neither begins on a
// painter the other has open.
TEST(GfxTarget, PassesFromTwoThreadsTakeTurns)
{
    CLCDGfxMono gfx;
    ASSERT_EQ(gfx.Initialize(), 0);
    const auto passes = [&gfx] {
        for (int i = 0; i < 2000; ++i) {
            gfx.BeginDraw();
            gfx.ClearScreen();
            gfx.EndDraw();
        }
    };
    std::thread other(passes);
    passes();
    other.join();
    EXPECT_FALSE(emptyPass(gfx).empty());
}

// A tall picture copied pixel for pixel goes onto the colour target in bands
// of rows; every pixel must come out as Qt's one copy of the whole makes it,
// moved, clipped, faded or scaled.
TEST(GfxTarget, TallPicturesLookAsOneCopyWouldDrawThem)
{
    QImage picture(300, 200, QImage::Format_ARGB32);
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x)
            picture.setPixel(x, y, qRgba((x * 7) & 255, (y * 5) & 255, (x + y) & 255, (x * 3 + y) % 256));

    struct Case {
        const char* name;
        QRectF source;
        QRectF destination;
        qreal opacity = 1.0;
        QPointF shift = {};
        QRectF clip = {};
    };
    const Case cases[] = {
        {"whole", {0, 0, 300, 200}, {10, 20, 300, 200}},
        {"faded", {0, 0, 300, 200}, {10, 20, 300, 200}, 0.5},
        {"moved", {0, 0, 300, 200}, {10, 20, 300, 200}, 1.0, {3, -5}},
        {"clipped", {0, 0, 300, 200}, {10, 20, 300, 200}, 1.0, {}, {20, 30, 100, 150}},
        {"part of it", {5, 7, 290, 190}, {0, 0, 290, 190}},
        {"beyond the screen", {0, 0, 300, 200}, {40, 100, 300, 200}},
        {"scaled", {0, 0, 300, 200}, {0, 0, 320, 240}},
        {"at a fraction", {0, 0, 300, 200}, {0.5, 0.25, 300, 200}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CLCDGfxColor gfx;
        ASSERT_EQ(gfx.Initialize(), 0);
        gfx.BeginDraw();
        gfx.ClearScreen();
        gfx.Translate(c.shift.x(), c.shift.y());
        if (!c.clip.isNull())
            gfx.ClipToRect(c.clip);
        gfx.DrawImage(picture, c.source, c.destination, c.opacity);
        gfx.EndDraw();
        const uint8_t* record = gfx.GetLCDScreen();

        QImage expected(320, 240, QImage::Format_ARGB32_Premultiplied);
        expected.fill(Qt::black);
        {
            QPainter painter(&expected);
            painter.setRenderHint(QPainter::Antialiasing, true);
            painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
            painter.translate(c.shift);
            if (!c.clip.isNull())
                painter.setClipRect(c.clip);
            painter.setOpacity(c.opacity);
            painter.drawImage(c.destination, picture, c.source);
        }
        const QImage bytes = expected.convertToFormat(QImage::Format_RGBA8888_Premultiplied);
        int differing = 0;
        for (int y = 0; y < 240; ++y)
            differing += std::memcmp(record + 4 + y * 320 * 4, bytes.constScanLine(y), 320 * 4) != 0;
        EXPECT_EQ(differing, 0) << "rows differ";
    }
}

// A covering pass (a picture over the whole screen, in the record's byte
// order) is drawn straight into the record: the record handed out before
// holds it once the pass ends. Passes on either buffer start from the
// screen as the last pass left it.
TEST(GfxTarget, ACoveringPassIsDrawnStraightIntoTheRecord)
{
    CLCDGfxColor gfx;
    ASSERT_EQ(gfx.Initialize(), 0);
    const uint8_t* record = gfx.GetLCDScreen();
    ASSERT_NE(record, nullptr);
    const auto pixel = [](const uint8_t* bytes, int x, int y) {
        const uint8_t* at = bytes + 4 + (static_cast<size_t>(y) * 320 + static_cast<size_t>(x)) * 4;
        return QColor(at[0], at[1], at[2], at[3]);
    };
    const QColor red(200, 10, 20), blue(0, 0, 255), green(0, 255, 0), white(Qt::white);
    QImage picture(320, 240, QImage::Format_RGBX8888);
    picture.fill(red);

    gfx.BeginCoveringDraw();
    gfx.DrawImage(picture, QRectF(picture.rect()), QRectF(picture.rect()), 1.0);
    gfx.SetColor(blue);
    gfx.FillRect(QRectF(10, 10, 4, 4));
    gfx.EndDraw();
    EXPECT_EQ(pixel(record, 160, 120), red);
    EXPECT_EQ(pixel(record, 11, 11), blue);
    EXPECT_EQ(gfx.GetLCDScreen(), record);

    // A pass without a clearing goes on from that screen.
    gfx.BeginDraw();
    gfx.SetColor(green);
    gfx.FillRect(QRectF(0, 0, 2, 2));
    gfx.EndDraw();
    const uint8_t* after = gfx.GetLCDScreen();
    EXPECT_EQ(pixel(after, 160, 120), red);
    EXPECT_EQ(pixel(after, 11, 11), blue);
    EXPECT_EQ(pixel(after, 0, 0), green);

    // And a covering pass after it.
    gfx.BeginCoveringDraw();
    EXPECT_EQ(gfx.CurrentColor(), QColor(Qt::black));
    gfx.SetColor(white);
    gfx.FillRect(QRectF(5, 5, 1, 1));
    gfx.EndDraw();
    EXPECT_EQ(pixel(record, 0, 0), green);
    EXPECT_EQ(pixel(record, 5, 5), white);
    EXPECT_EQ(pixel(record, 160, 120), red);

    // Cleared outside a pass, the whole screen is black.
    gfx.ClearScreen();
    const uint8_t* cleared = gfx.GetLCDScreen();
    EXPECT_EQ(pixel(cleared, 5, 5), QColor(Qt::black));
    EXPECT_EQ(pixel(cleared, 319, 239), QColor(Qt::black));
}
