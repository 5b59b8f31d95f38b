// The LCD output and the connection against the stand-in client library,
// loaded through the real loader shim.
#include "LCDBitmap.h"
#include "LCDCollection.h"
#include "LCDConnection.h"
#include "LCDOutput.h"
#include "RenderHelpers.h"
#include "TestWidgets.h"
#include "WidgetClock.h"
#include "fake/LoadFakeQvLcd.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QImage>

#include <string>
#include <vector>

using namespace lcdtest;

namespace {

// A page that records the soft buttons it is given.
class ButtonPage : public CLCDPage {
public:
    void OnLCDButtonDown(int buttons) override { calls.push_back("down " + std::to_string(buttons)); }
    void OnLCDButtonUp(int buttons) override { calls.push_back("up " + std::to_string(buttons)); }
    std::vector<std::string> calls;
};

// The colour target, counting its clearings.
class CountingColourTarget final : public CLCDGfxImageTarget {
public:
    int32_t Initialize() override
    {
        Allocate(320, 240, kFormatColor);
        return 0;
    }
    int GetFamily() const override { return 32; }
    void ClearScreen() override
    {
        // Counts and then really clears, so the frames stay as the plain target would draw them
        // and the pixel checks keep their meaning.
        ++clears;
        CLCDGfxImageTarget::ClearScreen();
    }
    int clears = 0;
};

class LcdLink : public testing::Test {
protected:
    void SetUp() override
    {
        fake = LoadFakeQvLcd(FAKE_QVLCD_LIBRARY);
        // A fatal failure in SetUp keeps the test body from running, so no test goes on with a
        // null pointer.
        ASSERT_NE(fake, nullptr);
        // The library stays loaded for the whole process, so calls and results of an earlier test
        // would otherwise still be there.
        fake->Reset();
    }

    qvLcdOpenContext openContext(int index = 0) { return {7, index, {nullptr, nullptr}, -1}; }

    FakeQvLcd* fake = nullptr;
    ManualWidgetClock clock{10000};
};

} // namespace

TEST_F(LcdLink, OutputRendersOnceAndSendsEveryFrame)
{
    CLCDGfxMono gfx;
    gfx.Initialize();
    CLCDOutput output;
    output.SetGfx(&gfx);
    CLCDPage page;
    Filler dot;
    dot.SetOrigin(3, 2);
    dot.SetSize(4, 4);
    page.AddObject(&dot);
    output.AddPage(&page);

    output.OnDraw(0); // no page shown, no device
    output.ShowPage(&page);
    output.OnDraw(0);
    EXPECT_TRUE(fake->sent.empty());
    qvLcdOpenContext open = openContext();
    ASSERT_TRUE(output.Open(open));
    EXPECT_EQ(output.GetDeviceId(), 100);

    output.OnDraw(0); // the first frame renders even without the redraw flag
    // Hiding the dot changes the page, but without the redraw flag the next frame repeats the
    // stored bitmap, dot included.
    dot.Show(false);
    output.OnDraw(0); // sent again, not rendered again
    ASSERT_EQ(fake->sent.size(), 2u);
    EXPECT_EQ(fake->sent[0].record.size(), 6884u);
    EXPECT_EQ(fake->sent[0].priority, 128u);
    EXPECT_EQ(fake->sent[0].device, 100);
    EXPECT_EQ(fake->sent[1].record, fake->sent[0].record);
    // Byte 4 + 2 * 160 + 3 = 327 is row 2, column 3 after the 4-byte header: the dot's top left
    // pixel.
    EXPECT_EQ(fake->sent[0].record[4 + 2 * 160 + 3], 255);

    output.SetScreenPriority(200);
    output.OnDraw(1);
    ASSERT_EQ(fake->sent.size(), 3u);
    EXPECT_EQ(fake->sent[2].priority, 200u);
    EXPECT_EQ(fake->sent[2].record[4 + 2 * 160 + 3], 0); // rendered anew

    // The device is gone: the output closes.
    fake->updateResult = QVLCD_ERROR_DEVICE_GONE;
    // The output learns of the loss from the result of the send itself, so one failing frame is
    // enough to close the device.
    output.OnDraw(0);
    EXPECT_FALSE(output.IsOpened());
    EXPECT_EQ(fake->Count("qvLcdClose"), 1);
}

TEST_F(LcdLink, ExpiredPagesGiveWayAndTheOutputGoesIdle)
{
    CLCDGfxColor gfx;
    gfx.Initialize();
    CLCDOutput output;
    output.SetGfx(&gfx);
    CLCDPage first, second;
    output.AddPage(&first);
    output.AddPage(&second);
    qvLcdOpenContext open = openContext();
    ASSERT_TRUE(output.Open(open));
    first.SetExpiration(1000);
    output.ShowPage(&first);

    clock.advance(999);
    output.OnUpdate(clock.now());
    EXPECT_EQ(output.GetShowingPage(), &first);
    clock.advance(1);
    output.OnUpdate(clock.now());
    EXPECT_EQ(output.GetShowingPage(), &second);
    output.OnDraw(1);
    ASSERT_EQ(fake->sent.size(), 1u);
    EXPECT_EQ(fake->sent[0].record.size(), 307204u);

    // No live page left: one bitmap at priority 0, then nothing.
    output.ShowPage(&second, false);
    // Hiding the last page sends the closing bitmap from within ShowPage; no OnDraw has run in
    // between.
    EXPECT_EQ(output.GetShowingPage(), nullptr);
    ASSERT_EQ(fake->sent.size(), 2u);
    EXPECT_EQ(fake->sent[1].priority, 0u);
    output.OnUpdate(clock.now());
    output.OnDraw(1);
    EXPECT_EQ(fake->sent.size(), 2u);

    second.SetExpiration(CLCDPage::kNeverExpires);
    output.ShowPage(&second);
    output.OnDraw(0);
    EXPECT_EQ(fake->sent.size(), 3u);
}

TEST_F(LcdLink, ForegroundNeedsADevice)
{
    CLCDOutput output;
    // With no device the call answers 0 and must not reach the library, as there is no device
    // number to give it.
    EXPECT_EQ(output.SetAsForeground(true), 0);
    EXPECT_EQ(fake->Count("qvLcdSetAsLCDForegroundApp"), 0);
    qvLcdOpenContext open = openContext();
    ASSERT_TRUE(output.Open(open));
    fake->foregroundResult = 167;
    EXPECT_EQ(output.SetAsForeground(true), 167);
}

TEST_F(LcdLink, SoftButtonsGiveDownAndUpForChangedButtonsOnly)
{
    struct Case {
        const char* name;
        bool color;
        std::vector<uint32_t> masks;
        std::vector<std::string> calls;
    };
    // Each mask is the full state, and a call is due for a button whose bit differs from the mask
    // before. From 0x1 to 0x3 bit 0x2 is new, giving down 2; from 0x3 to 0x2 bit 0x1 is gone,
    // giving up 1. Bits that do not belong to the LCD in use give no call.
    const Case cases[] = {
        {"colour OK pressed and released", true, {0x400, 0}, {"down 1024", "up 1024"}},
        {"a repeated report changes nothing", true, {0x400, 0x400, 0}, {"down 1024", "up 1024"}},
        {"a second button while one is held", false, {0x1, 0x3, 0x2, 0}, {"down 1", "down 2", "up 1", "up 2"}},
        {"colour bits on the monochrome LCD", false, {0x100, 0x4000, 0}, {}},
        {"monochrome bits on the colour LCD", true, {0x1, 0}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CLCDGfxMono mono;
        CLCDGfxColor color;
        CLCDOutput output;
        output.SetGfx(c.color ? static_cast<CLCDGfxBase*>(&color) : &mono);
        ButtonPage page;
        output.AddPage(&page);
        output.ShowPage(&page);
        for (const uint32_t mask : c.masks)
            output.OnSoftButtonEvent(mask);
        EXPECT_EQ(page.calls, c.calls);
    }
}

namespace {

// A connection that records what reached its virtual handlers.
class RecordingConnection : public CLCDConnection {
public:
    void OnNotification(uint32_t code, uint32_t first, uint32_t second) override
    {
        // Logged before the base class runs, so the entry stands ahead of whatever the base
        // handler triggers. The base call keeps the recording from replacing the connection's own
        // behaviour.
        log.push_back("notification " + std::to_string(code));
        CLCDConnection::OnNotification(code, first, second);
    }
    std::vector<std::string> log;
};

qvLcdConnectContext connectRecord(uint32_t capabilities)
{
    qvLcdConnectContext record{};
    record.friendlyName = "Connection test";
    record.capabilities = capabilities;
    record.connection = -1;
    return record;
}

} // namespace

TEST_F(LcdLink, CapabilitiesChooseTheOutputs)
{
    struct Case {
        uint32_t capabilities;
        bool mono, color, monoThroughInitialize;
    };
    for (const Case c : {Case{0, true, false, true}, Case{1, true, false, true}, Case{2, false, true, true},
                         Case{3, true, true, true}}) {
        SCOPED_TRACE(c.capabilities);
        CLCDConnection direct;
        // InitializeConnection creates outputs strictly by the capability bits, with 0 read as
        // monochrome. Initialize, below, makes a monochrome output in each case: for 2 the first
        // gives colour alone and the second gives both.
        EXPECT_TRUE(direct.InitializeConnection(connectRecord(c.capabilities)));
        EXPECT_EQ(direct.MonoOutput() != nullptr, c.mono);
        EXPECT_EQ(direct.ColorOutput() != nullptr, c.color);
        direct.Shutdown();
        CLCDConnection entry;
        EXPECT_TRUE(entry.Initialize(connectRecord(c.capabilities)));
        EXPECT_NE(entry.MonoOutput(), nullptr);
        EXPECT_EQ(entry.ColorOutput() != nullptr, c.color);
        entry.Shutdown();
    }
    EXPECT_EQ(fake->friendlyName, "Connection test");
}

TEST_F(LcdLink, OnlyTheFirstConnectionInitialisesAndTheLastDeinitialises)
{
    const int32_t before = CLCDConnection::InitCount();
    // The count is shared by the connections of the process, so one left open by an earlier test
    // would spoil the figures below.
    ASSERT_EQ(before, 0);
    CLCDConnection first, second, never;
    first.InitializeConnection(connectRecord(1));
    second.InitializeConnection(connectRecord(1));
    EXPECT_EQ(fake->Count("qvLcdInit"), 1);
    // Shutdown must lower the count once per connection that was initialised. It stays 2 here,
    // falls to 1 with the first Shutdown of first, stays 1 with its repeat and reaches 0 with
    // second. Counting either extra call would end the library while second still uses it.
    never.Shutdown();
    first.Shutdown();
    first.Shutdown();
    EXPECT_EQ(fake->Count("qvLcdDeInit"), 0);
    second.Shutdown();
    EXPECT_EQ(fake->Count("qvLcdDeInit"), 1);
    EXPECT_EQ(CLCDConnection::InitCount(), 0);
}

TEST_F(LcdLink, FirstDeviceOfEachKindIsOpened)
{
    // Two monochrome devices at index 0 and 1, a colour one at 2. The second monochrome device is
    // passed over, so two opens give device 100 for monochrome and 101 for colour.
    fake->devices = {{160, 43, 1, 0}, {160, 43, 1, 0}, {320, 240, 32, 0}};
    CLCDConnection connection;
    ASSERT_TRUE(connection.InitializeConnection(connectRecord(3)));
    EXPECT_EQ(fake->Count("qvLcdOpen"), 2);
    EXPECT_EQ(connection.MonoDevice(), 100);
    EXPECT_EQ(connection.ColorDevice(), 101);
    EXPECT_TRUE(connection.ColorOutput()->IsOpened());

    // A colour arrival while the colour output is open does nothing.
    fake->notify.callback(7, fake->notify.context, 1, 2, 5, 0, 0);
    // Notifications wait in the connection until Update handles them, so each callback in this
    // test needs an Update before its effect is checked.
    connection.Update(0);
    EXPECT_EQ(fake->Count("qvLcdOpen"), 2);

    // Removal, then arrival again: closed, then opened at the given index.
    fake->notify.callback(7, fake->notify.context, 2, 2, 0, 0, 0);
    connection.Update(0);
    EXPECT_FALSE(connection.ColorOutput()->IsOpened());
    EXPECT_EQ(connection.ColorDevice(), -1);
    fake->notify.callback(7, fake->notify.context, 1, 2, 2, 0, 0);
    connection.Update(0);
    EXPECT_EQ(connection.ColorDevice(), 102);

    // Soft buttons of an unknown device are dropped; those of the colour
    // device reach its shown page.
    ButtonPage page;
    connection.ColorOutput()->AddPage(&page);
    connection.ColorOutput()->ShowPage(&page);
    const qvLcdSoftbuttonsChangedContext buttons = fake->buttons.at(102);
    buttons.callback(999, 0x400, buttons.context);
    buttons.callback(102, 0x400, buttons.context);
    connection.Update(0);
    EXPECT_EQ(page.calls, (std::vector<std::string>{"down 1024"}));
    // The page is declared after the connection and so is destroyed first; taking it out here
    // keeps the output from holding a pointer to it when the connection's destructor runs.
    connection.ColorOutput()->RemovePage(&page);
    connection.ColorOutput()->ShowPage(nullptr);
    connection.Shutdown();
}

TEST_F(LcdLink, AClosedConnectionDisconnectsAndReconnectsWithABackOff)
{
    fake->devices = {{160, 43, 1, 0}};
    RecordingConnection connection;
    ASSERT_TRUE(connection.InitializeConnection(connectRecord(1)));
    fake->calls.clear();

    // Notice 3 disconnects in the same Update, which then connects again.
    fake->notify.callback(7, fake->notify.context, 3, 0, 0, 0, 0);
    connection.Update(0);
    EXPECT_EQ(connection.log, (std::vector<std::string>{"notification 3"}));
    // The old device is closed before its connection goes, then the new connection searches and
    // opens again. The second qvLcdEnumerate is the search going on after the open; calls past
    // these six are not compared.
    const std::vector<std::string> expected = {"qvLcdClose", "qvLcdDisconnect", "qvLcdConnectEx", "qvLcdEnumerate",
                                               "qvLcdOpen", "qvLcdEnumerate"};
    EXPECT_EQ(std::vector<std::string>(fake->calls.begin(), fake->calls.begin() + 6), expected);
    EXPECT_TRUE(connection.IsConnected());

    // Vistrel gone: tries after 0.5 s, 1 s, 2 s, ... at most 8 s apart.
    fake->connectResult = -1;
    fake->notify.callback(7, fake->notify.context, 3, 0, 0, 0, 0);
    fake->calls.clear();
    std::vector<uint32_t> tries;
    // Time moves after Update, so the try at 0 is the one made in the Update that handles the
    // notice.
    for (uint32_t elapsed = 0; elapsed <= 40000; elapsed += 100) {
        const size_t before = fake->calls.size();
        connection.Update(0);
        // A failed connect is followed by no other call, so a try shows as new calls ending in
        // qvLcdConnectEx.
        if (fake->Count("qvLcdConnectEx") > 0 && fake->calls.size() != before && fake->calls.back() == "qvLcdConnectEx")
            tries.push_back(elapsed);
        clock.advance(100);
    }
    // The waits double from 500 to 8000 ms and then stay there: 7500 + 8000 = 15500, then 23500.
    const std::vector<uint32_t> expectedTries = {0, 500, 1500, 3500, 7500, 15500, 23500, 31500, 39500};
    EXPECT_EQ(tries, expectedTries);

    // A success starts the back-off over.
    fake->connectResult = 0;
    // The last try was at 39500 and the loop left the clock at 40100, so the next is due at 47500;
    // 8000 ms more reaches 48100 and passes it.
    clock.advance(8000);
    connection.Update(0);
    EXPECT_TRUE(connection.IsConnected());
    connection.Shutdown();
}

TEST_F(LcdLink, OptionsHearNotificationsAfterTheConnectionAndConfigureAtOnce)
{
    RecordingConnection connection;
    int configured = 0;
    // Set before connecting, because the configure callback travels in the connect record.
    connection.SetOptions(CLCDConnectionOptions{
        [&] { ++configured; },
        [&](uint32_t code) { connection.log.push_back("callable " + std::to_string(code)); },
        QStringLiteral("icon.png"),
    });
    ASSERT_TRUE(connection.InitializeConnection(connectRecord(1)));
    ASSERT_NE(fake->configure.callback, nullptr);
    fake->configure.callback(7, fake->configure.context);
    EXPECT_EQ(configured, 1); // at once, not queued

    fake->notify.callback(7, fake->notify.context, 9, 0, 0, 0, 0);
    fake->notify.callback(7, fake->notify.context, 2, 1, 0, 0, 0);
    connection.Update(0);
    // Both notices wait for Update and come out in order of arrival, each going to the
    // connection's handler before the callable.
    EXPECT_EQ(connection.log, (std::vector<std::string>{"notification 9", "callable 9", "notification 2", "callable 2"}));
    connection.Shutdown();
}

// A page that paints every pixel itself (a movie's picture copied over the
// whole screen, an opaque background colour) is drawn without clearing the
// screen first; any other is cleared. The frame sent is the same either way.
TEST_F(LcdLink, APagePaintedWholeIsNotClearedFirst)
{
    const auto picture = [](QSize size, QImage::Format format, QColor colour) {
        QImage image(size, format);
        image.fill(colour);
        return image;
    };
    const QColor red(200, 10, 20);
    struct Row {
        const char* what;
        QImage picture;
        QRectF place;
        float alpha;
        bool shown;
        std::optional<QColor> background;
        int clears;
    };
    const QRectF screen(0, 0, 320, 240);
    // No clearing is expected only where the whole screen is certain to be overwritten. The ARGB32
    // picture is filled with an opaque red and still needs one: its format decides, not its
    // pixels.
    const Row rows[] = {
        {"an opaque picture over the screen", picture({320, 240}, QImage::Format_RGB32, red), screen, 1.0f, true, {}, 0},
        // Scaled, its edges may blend with what lies under them.
        {"an opaque picture scaled over the screen", picture({64, 48}, QImage::Format_RGB32, red), screen, 1.0f, true, {}, 1},
        {"an opaque background colour", QImage(), screen, 1.0f, true, red, 0},
        {"a picture with an alpha channel", picture({320, 240}, QImage::Format_ARGB32, red), screen, 1.0f, true, {}, 1},
        {"a picture drawn half transparent", picture({320, 240}, QImage::Format_RGB32, red), screen, 0.5f, true, {}, 1},
        {"a picture short of the screen", picture({320, 240}, QImage::Format_RGB32, red), QRectF(0, 0, 320, 239), 1.0f,
         true, {}, 1},
        {"a hidden picture", picture({320, 240}, QImage::Format_RGB32, red), screen, 1.0f, false, {}, 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        fake->Reset();
        CountingColourTarget gfx;
        gfx.Initialize();
        CLCDOutput output;
        output.SetGfx(&gfx);
        CLCDPage page;
        page.SetBackgroundColor(row.background);
        CLCDBitmap bitmap;
        bitmap.SetOrigin(row.place.topLeft());
        bitmap.SetSize(row.place.size());
        bitmap.SetBitmap(row.picture);
        bitmap.SetAlphaValue(row.alpha);
        bitmap.Show(row.shown);
        page.AddObject(&bitmap);
        output.AddPage(&page);
        output.ShowPage(&page);
        qvLcdOpenContext open = openContext();
        ASSERT_TRUE(output.Open(open));
        output.OnDraw(1);
        EXPECT_EQ(gfx.clears, row.clears);
        ASSERT_EQ(fake->sent.size(), 1u);
        const std::vector<uint8_t>& record = fake->sent[0].record;
        ASSERT_EQ(record.size(), 4u + 320u * 240u * 4u);
        // The middle of the screen, and the last row, which the short picture leaves black.
        const auto pixel = [&](int x, int y) {
            // Four bytes per pixel after the 4-byte header: (160, 120) starts at 4 + (120 * 320 +
            // 160) * 4 = 154244.
            const size_t at = 4 + (static_cast<size_t>(y) * 320 + static_cast<size_t>(x)) * 4;
            return QColor(record[at], record[at + 1], record[at + 2]);
        };
        // A hidden or faded picture leaves another colour in the middle, so this check passes over
        // those rows.
        if (row.shown && row.alpha == 1.0f) {
            EXPECT_EQ(pixel(160, 120), red);
        }
        // The short picture ends at row 238, so row 239 shows the cleared screen.
        if (row.place.height() < 240) {
            EXPECT_EQ(pixel(160, 239), QColor(Qt::black));
        }
    }
}
