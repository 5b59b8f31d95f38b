// What an applet relies on of the widget library's EZ wrapper, walked as an
// applet walks it: connect, pages on both LCD kinds, widgets by handle,
// priority and foreground, callbacks, and Vistrel going away.
#include "EZ_LCD_Extended.h"
#include "FakeLcd.h"

#include <gtest/gtest.h>

// Checks what the wrapper tells the library when connecting. The capabilities are 1 for
// monochrome, 2 for colour and 3 for both, and the cast value 7 is expected to give 3, just like
// kAppletBoth.
TEST(EzContract, ConnectRecordByAppletKind)
{
    struct Case {
        AppletSupportType support;
        uint32_t capabilities;
    };
    for (const Case& c : {Case{kAppletMonochromeOnly, 1}, Case{kAppletColorOnly, 2}, Case{kAppletBoth, 3},
                          Case{static_cast<AppletSupportType>(7), 3}}) {
        // A new fake for each case makes connection(0) this case's own. It is declared before the
        // wrapper so that it is destroyed after it.
        FakeLcd lcd;
        CEZLcdExt ez;
        CLCDConnectionOptions options;
        options.iconName = QStringLiteral("Sample.icns");
        EXPECT_EQ(ez.Initialize(QStringLiteral("Sample"), c.support, true, false, nullptr, nullptr, options),
                  kEzSuccess);
        const FakeLcdConnection& made = lcd.connection(0);
        EXPECT_EQ(made.friendlyName, "Sample");
        EXPECT_EQ(made.capabilities, c.capabilities);
        EXPECT_EQ(made.autoStart, 1);
        EXPECT_EQ(made.persistent, 0);
        EXPECT_EQ(made.iconName, "Sample.icns");
        // Page 0 on each side, the monochrome output current.
        if (c.support != kAppletColorOnly) {
            EXPECT_TRUE(ez.IsCurrentOutputMono());
        }
        EXPECT_EQ(ez.GetPageCount(), 1);
    }
}

TEST(EzContract, FramesPriorityForegroundAndHandles)
{
    FakeLcd lcd;
    CEZLcdExt ez;
    ez.Initialize(QStringLiteral("Walk"), kAppletBoth, false, true);
    const int32_t connection = lcd.connection(0).handle;
    const int32_t color = lcd.device(connection, kFakeLcdColor);

    ez.ModifyColorPages();
    // Widgets are added to the page chosen here, on the side chosen by the line before.
    ez.ModifyControlsOnPage(0);
    const EzWidgetHandle text = ez.AddText(kEzStaticText, QV_TEXT_SIZE_1, 0, 100, 1, 700);
    const EzWidgetHandle bar = ez.AddProgressBar(QV_PROGRESS_FILLED);
    struct Call {
        const char* what;
        uint32_t result;
        uint32_t expected;
    };
    // The entries of a braced list are evaluated in order, so the calls run as listed and are
    // compared afterwards. A handle of the wrong widget kind is refused just like an unknown one.
    // The null picture goes to a bitmap made on the spot, so there the refusal is due to the
    // picture and not the handle.
    const Call calls[] = {
        {"text on a text", ez.SetText(text, QStringLiteral("Hello")), kEzSuccess},
        {"text on a bar", ez.SetText(bar, QStringLiteral("x")), kEzBadHandle},
        {"text on nothing", ez.SetText(kNoWidget, QStringLiteral("x")), kEzBadHandle},
        {"position on a bar", ez.SetProgressBarPosition(bar, 150), kEzSuccess},
        {"position on a text", ez.SetProgressBarPosition(text, 1), kEzBadHandle},
        {"origin of a made-up handle", ez.SetOrigin(987654, 1, 1), kEzBadHandle},
        {"visible of nothing", ez.SetVisible(-1, false), kEzBadHandle},
        {"null picture", ez.SetBitmap(ez.AddBitmap(10, 10), QImage()), kEzBadHandle},
    };
    for (const Call& call : calls)
        EXPECT_EQ(call.result, call.expected) << call.what;

    EXPECT_EQ(ez.GetScreenPriority(), 128u);
    EXPECT_EQ(ez.SetScreenPriority(200), kEzSuccess);
    ASSERT_TRUE(ez.ShowPage(0));
    ez.Update(1);
    // An ASSERT, because back() on an empty list is undefined.
    ASSERT_FALSE(lcd.Sent(color).empty());
    // The frame carries the priority set above, not the initial 128.
    EXPECT_EQ(lcd.Sent(color).back()->priority, 200u);
    EXPECT_EQ(lcd.Sent(color).back()->format, 3u);
    EXPECT_EQ(ez.SetAsForeground(true), kEzSuccess);
    EXPECT_EQ(lcd.link().requests.back(), "foreground " + std::to_string(color) + " 1");
    // No page was added after connecting, so page 0 is the only one and index 5 is refused.
    EXPECT_FALSE(ez.ShowPage(5));
}

TEST(EzContract, CallbacksOnTheConnectingThreadAndVistrelGoing)
{
    FakeLcd lcd(FakeLcd::kMono);
    CEZLcdExt ez;
    std::vector<uint32_t> codes;
    int configures = 0;
    CLCDConnectionOptions options;
    options.onNotification = [&](uint32_t code) { codes.push_back(code); };
    options.onConfigure = [&] { ++configures; };
    ez.Initialize(QStringLiteral("Callbacks"), kAppletBoth, false, false, nullptr, nullptr, options);
    const int32_t connection = lcd.connection(0).handle;
    const int32_t mono = lcd.device(connection, kFakeLcdMono);

    lcd.Press(mono, 0x2);
    lcd.Notify(connection, 4);
    lcd.Notify(connection, 5);
    lcd.Configure(connection);
    // Everything raised above is checked only after this Update, so the callbacks have until its
    // end to arrive.
    ez.Update(0);
    // Mask 0x2 is bit 1, hence button 1.
    EXPECT_TRUE(ez.ButtonIsPressed(1));
    EXPECT_EQ(codes, (std::vector<uint32_t>{4, 5}));
    EXPECT_EQ(configures, 1);

    lcd.Arrive(kFakeLcdColor);
    ez.Update(0);
    EXPECT_TRUE(ez.IsColorDevicesFound());

    lcd.LoseVistrel();
    ez.Update(0);
    EXPECT_FALSE(ez.IsDeviceAvailable(kDisplayMonochrome));
    // Only the last code is compared, since 4 and 5 are already in the list.
    EXPECT_EQ(codes.back(), 3u);
}

TEST(EzContract, NotConnectedStillBuildsThePages)
{
    FakeLcd lcd;
    // Set before Initialize, so that connecting fails from the start.
    lcd.link().vistrelGone = true;
    CEZLcdExt ez;
    EXPECT_EQ(ez.Initialize(QStringLiteral("Alone"), kAppletBoth, false, false), kEzBadHandle);
    // Even after the failure, both sides have their first page and accept widgets, so an applet
    // can build its pages without a connection.
    EXPECT_EQ(ez.GetPageCount(), 1);
    ez.ModifyColorPages();
    EXPECT_EQ(ez.GetPageCount(), 1);
    EXPECT_NE(ez.AddBitmap(320, 240), kNoWidget);
}
