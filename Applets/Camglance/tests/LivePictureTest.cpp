// The live picture and the camera list: frames, pause, leaving, the
// picture adjustments in both modes, and the list's rows, selection and
// screen priority.
#include "AppletEnvironment.h"
#include "CamglanceTesting.h"
#include "LCDWCCamera.h"

#include <QPainter>

using namespace camglancetest;

namespace {

class LivePicture : public CamglanceTest {};

// Compares channel by channel and ignores alpha. With the default tolerance a red of 252 still
// matches 255, while 251 does not.
bool near(QColor c, QColor e, int tolerance = 3)
{
    return std::abs(c.red() - e.red()) <= tolerance && std::abs(c.green() - e.green()) <= tolerance
           && std::abs(c.blue() - e.blue()) <= tolerance;
}

// A camera run by hand, its delegate counting what it hears.
struct HandCamera : LCDWCCameraDelegate {
    // Both starting values lie less than one 2000 step from an end of the range, so a single step
    // is enough to show clamping. The controls flag decides which of the two adjustment modes the
    // camera runs in.
    explicit HandCamera(bool controls)
        : clock(QDateTime(QDate(2026, 12, 15), QTime(9, 0))), state(std::make_shared<ScriptedCamera>())
    {
        // The state is shared with the ScriptedSource that the camera takes over, so a test can
        // still deliver frames and read the writes through it. It is filled in before the camera
        // opens, and the reset row further down expects these same two values back.
        state->controls = controls;
        state->brightness = 1000;
        state->contrast = 64000;
        camera = std::make_unique<LCDWCCamera>(std::make_unique<ScriptedSource>(state), clock);
        // The camera is handed the address of this object, so a HandCamera must stay where it was
        // built and not be copied or moved.
        camera->setDelegate(this);
        // The function needs its namespace here because the member named camera hides it inside
        // the struct.
        EXPECT_EQ(camera->initWithCamera(camglancetest::camera("/dev/video0", "Camera")), 0);
        EXPECT_TRUE(camera->startWithSize(QSize(320, 240)));
    }
    void cameraDidReceiveFrame(LCDWCCamera&, const LCDWCImage& picture) override { last = picture; }
    void webcamUnplugged() override { ++unplugged; }

    // Declared ahead of the camera because the camera is built with it. Members are destroyed in
    // reverse order, so the camera goes before the state and the clock.
    applet::ManualAppletClock clock;
    std::shared_ptr<ScriptedCamera> state;
    std::unique_ptr<LCDWCCamera> camera;
    QImage last;
    int unplugged = 0;
};

// Runs adjustment steps by letter: C/c contrast up/down, B/b brightness
// up/down, r reset.
void adjust(LCDWCCamera& camera, const std::string& steps)
{
    for (const char step : steps) {
        switch (step) {
        case 'C': camera.stepUpContrast(); break;
        case 'c': camera.stepDownContrast(); break;
        case 'B': camera.stepUpBrightness(); break;
        case 'b': camera.stepDownBrightness(); break;
        case 'r': camera.resetContrastAndBrightness(); break;
        // FAIL returns from adjust alone, so the calling test goes on after an unknown letter,
        // though it is already marked as failed.
        default: FAIL() << step;
        }
    }
}

} // namespace

TEST_F(LivePicture, FirstFrameIsDroppedAndTheSecondShown)
{
    CamglanceApp app(cameras(1));
    // Uses openSelected and not openAndStart, since the other tests see their first delivery after
    // openAndStart on the screen, and here the dropped frame itself is the subject.
    ASSERT_TRUE(app.openSelected());
    EXPECT_EQ(app.camera->log, (std::vector<std::string>{"open /dev/video0 0", "start 320x240"}));
    // Counted after the opening, so that whatever was sent on the way to this page does not blur
    // the comparison.
    const size_t sent = app.lcd.SentCount(app.device());
    ASSERT_TRUE(app.camera->deliver(flat(Qt::red)));
    EXPECT_EQ(app.lcd.SentCount(app.device()), sent);
    // The frame is much smaller than the screen. Green in two opposite corners shows that it was
    // stretched to the full 320x240 and not just placed in a corner.
    ASSERT_TRUE(app.camera->deliver(flat(Qt::green, QSize(64, 48))));
    EXPECT_EQ(app.shownPage(), LCDWCRenderingScreen::kPage);
    EXPECT_TRUE(near(app.frame().pixelColor(0, 0), Qt::green));
    EXPECT_TRUE(near(app.frame().pixelColor(319, 239), Qt::green));
}

TEST_F(LivePicture, OkPausesAndResumes)
{
    CamglanceApp app(cameras(1));
    ASSERT_TRUE(app.openAndStart());
    ASSERT_TRUE(app.camera->deliver(flat(Qt::blue)));
    app.press(0x400);
    EXPECT_EQ(app.camera->log.back(), "pause 1");
    EXPECT_TRUE(app.machine().renderingScreen().isPauseShown());
    // The pause sign's left bar in the middle of the screen.
    EXPECT_TRUE(near(app.frame().pixelColor(151, 120), Qt::white));
    EXPECT_TRUE(near(app.frame().pixelColor(20, 20), Qt::blue));
    // The result is not checked, because what matters is that a red frame arriving during the
    // pause leaves the blue one on the screen.
    app.camera->deliver(flat(Qt::red));
    EXPECT_TRUE(near(app.frame().pixelColor(20, 20), Qt::blue)) << "the picture holds";

    app.press(0x400);
    EXPECT_EQ(app.camera->log.back(), "pause 0");
    EXPECT_FALSE(app.machine().renderingScreen().isPauseShown());
    ASSERT_TRUE(app.camera->deliver(flat(Qt::red)));
    EXPECT_TRUE(near(app.frame().pixelColor(20, 20), Qt::red));
    // The same pixel that was white under the pause sign now shows the picture, so the sign is
    // really gone from the drawing and not just from the flag.
    EXPECT_TRUE(near(app.frame().pixelColor(151, 120), Qt::red));
}

TEST_F(LivePicture, MenuStopsTheCameraAndReturnsToTheList)
{
    CamglanceApp app(cameras(2));
    ASSERT_TRUE(app.openAndStart());
    // Paused before leaving, so that the checks below also prove that leaving clears the pause
    // sign.
    app.press(0x400);
    // The camera list is not refreshed during the live picture. The timer comes back with the list
    // screen, which the checks after the menu button confirm.
    EXPECT_FALSE(app.controller->hasRefreshTimer());
    const int asked = app.controller->refreshesRequested();
    app.press(0x4000);
    EXPECT_EQ(app.camera->log.back(), "stop");
    // A delivery reports false once the camera has been stopped, so no late frame can reach the
    // screen that was left.
    EXPECT_FALSE(app.camera->deliver(flat(Qt::red)));
    EXPECT_EQ(app.current(), &app.machine().deviceListScreen());
    EXPECT_FALSE(app.machine().renderingScreen().isPauseShown());
    EXPECT_EQ(app.machine().renderingScreen().sourceCamera(), nullptr);
    // The rendering screen goes back to its background picture, so the next camera does not begin
    // with an old frame. Both sides are converted because QImage treats images of different
    // formats as unequal.
    EXPECT_EQ(app.machine().renderingScreen().picture().convertToFormat(QImage::Format_RGB32),
              applet::AppletPicture("Camglance", "bkgnd_webcam.png").convertToFormat(QImage::Format_RGB32));
    EXPECT_TRUE(app.controller->hasRefreshTimer());
    EXPECT_EQ(app.controller->refreshesRequested(), asked + 1) << "a refresh at once";
    app.advance(2000);
    EXPECT_EQ(app.controller->refreshesRequested(), asked + 2) << "and every 2 s";

    // A camera that does not start shows nothing, and menu still leaves.
    app.camera->startResult = false;
    ASSERT_TRUE(app.openSelected());
    EXPECT_FALSE(app.camera->deliver(flat(Qt::red)));
    app.press(0x4000);
    EXPECT_EQ(app.current(), &app.machine().deviceListScreen());
}

TEST_F(LivePicture, StopRequestReachesTheDelegateAtTheNextIdleTick)
{
    HandCamera hand(false);
    // The return value is the new state: 1 for paused, 0 for running again.
    EXPECT_EQ(hand.camera->pauseUnpauseVideo(), 1);
    EXPECT_EQ(hand.camera->pauseUnpauseVideo(), 0);
    hand.clock.advance(300);
    EXPECT_EQ(hand.unplugged, 0);
    // This call by itself tells the delegate nothing. The idle tick finds the request and calls
    // webcamUnplugged, which keeps the report out of the caller's own stack.
    hand.camera->setStopCapturing(true);
    hand.clock.advance(LCDWCCamera::kIdleInterval);
    EXPECT_EQ(hand.unplugged, 1);
    hand.camera->stop();
    EXPECT_FALSE(hand.camera->isRunning());
    // After stop no further tick reports, so the count stays at one although the stop request was
    // set earlier.
    hand.clock.advance(1000);
    EXPECT_EQ(hand.unplugged, 1);
}

TEST_F(LivePicture, FilterAdjustmentsStepWithinTheirLimits)
{
    struct Row {
        const char* steps;
        float contrast;
        float brightness;
    };
    // Contrast starts at 1 and goes up by 0.5 but down by 0.2, so "cC" ends at 1 - 0.2 + 0.5 = 1.3
    // and not back at 1. Four steps down reach the floor of 0.2 and the fifth changes nothing.
    // Brightness moves by 0.1 and stops at 0.4 either way.
    for (const Row& row : {Row{"CCCCC", 3.5f, 0.0f}, Row{"CCCCCC", 4.0f, 0.0f}, Row{"ccccc", 0.2f, 0.0f},
                           Row{"cccccc", 0.2f, 0.0f}, Row{"cC", 1.3f, 0.0f}, Row{"BBBB", 1.0f, 0.4f},
                           Row{"BBBBB", 1.0f, 0.4f}, Row{"bbbbb", 1.0f, -0.4f}, Row{"Bb", 1.0f, 0.0f},
                           Row{"CCBBbcr", 1.0f, 0.0f}}) {
        SCOPED_TRACE(row.steps);
        HandCamera hand(false);
        ASSERT_TRUE(hand.camera->shouldApplyFilters());
        adjust(*hand.camera, row.steps);
        // The steps add up in floating point, so the values are compared with a small tolerance.
        EXPECT_NEAR(hand.camera->filterContrast(), row.contrast, 1e-5);
        EXPECT_NEAR(hand.camera->filterBrightness(), row.brightness, 1e-5);
        // In this mode the adjustment happens in the pictures, and the device must not be written
        // to as well, or the change would count twice.
        EXPECT_TRUE(hand.state->controlWrites().empty());
    }
}

TEST_F(LivePicture, FilterChangesTheFramesThatFollow)
{
    HandCamera hand(false);
    // The ramp already has the screen's size, so scaling cannot alter a pixel. Its red and blue
    // run through all 256 levels, which would reveal a rounding error in the neutral filter.
    QImage ramp(320, 240, QImage::Format_RGB32);
    for (int y = 0; y < 240; ++y)
        for (int x = 0; x < 320; ++x)
            ramp.setPixel(x, y, qRgb(x * 255 / 319, y * 255 / 239, (x + y) % 256));
    // A single delivery reaches the delegate here, so the first frame is dropped further up than
    // LCDWCCamera.
    hand.state->deliver(ramp);
    EXPECT_EQ(hand.last.convertToFormat(QImage::Format_RGB32), ramp) << "neutral values change no pixel";

    adjust(*hand.camera, "BBBB");
    hand.state->deliver(flat(QColor(128, 128, 128)));
    // Brightness 0.4 of 255 levels is 102, and 128 + 102 = 230.
    EXPECT_EQ(hand.last.pixelColor(160, 120), QColor(230, 230, 230)) << "mid-grey 102 levels lighter";
    // The reset takes the brightness back to 0 first, so that the contrast of 1.5 acts alone.
    adjust(*hand.camera, "rC");
    hand.state->deliver(flat(QColor(64, 128, 192)));
    // (c - 1/2) * 1.5 + 1/2 in levels: 1.5 c - 63.75.
    EXPECT_EQ(hand.last.pixelColor(10, 10), QColor(32, 128, 224));
    adjust(*hand.camera, "CCCCCC");
    hand.state->deliver(flat(QColor(64, 60, 192)));
    // Even at a contrast of 4 the results lie far outside the range: 4 * (64 - 127.5) + 127.5 =
    // -126.5 becomes 0, and 192 gives 385.5, which becomes 255. Without clamping they would wrap
    // into wrong colours.
    EXPECT_EQ(hand.last.pixelColor(10, 10), QColor(0, 0, 255)) << "clamped";
}

TEST_F(LivePicture, DigitizerAdjustmentsWriteTheDeviceControls)
{
    struct Row {
        const char* steps;
        std::vector<std::string> writes;
    };
    // Each step is 2000 and is cut off at 0 and 65535: 64000 + 2000 gives 65535, and 1000 - 2000
    // gives 0. A reset writes the brightness first and the contrast second, with the values from
    // before the steps.
    const Row rows[] = {
        {"C", {"contrast 65535"}},
        {"cc", {"contrast 62000", "contrast 60000"}},
        {"b", {"brightness 0"}},
        {"BB", {"brightness 3000", "brightness 5000"}},
        {"Cbr", {"contrast 65535", "brightness 0", "brightness 1000", "contrast 64000"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.steps);
        HandCamera hand(true);
        ASSERT_FALSE(hand.camera->shouldApplyFilters());
        adjust(*hand.camera, row.steps);
        EXPECT_EQ(hand.state->controlWrites(), row.writes);
        EXPECT_EQ(hand.camera->filterContrast(), 1.0f);
    }
}

TEST_F(LivePicture, SoftButtonsAdjustTheRunningCamera)
{
    CamglanceApp app(cameras(1));
    app.camera->controls = true;
    // Both values sit far from the ends, so no step in the table is clamped.
    app.camera->brightness = 30000;
    app.camera->contrast = 30000;
    ASSERT_TRUE(app.openAndStart());
    struct Row {
        uint32_t button;
        std::vector<std::string> writes;
    };
    // The rows share one running camera, so each starts from what the one before left behind and
    // their order matters. The last one resets, and writes both values although they are already
    // back at 30000.
    const Row rows[] = {
        {0x2000, {"contrast 32000"}},   // down raises the contrast
        {0x1000, {"contrast 30000"}},   // up lowers it
        {0x100, {"brightness 28000"}},  // left
        {0x200, {"brightness 30000"}},  // right
        {0x800, {"brightness 30000", "contrast 30000"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.button);
        // The list of writes keeps growing over the rows, so only the part added after this count
        // belongs to the current button.
        const size_t before = app.camera->controlWrites().size();
        app.press(row.button);
        const std::vector<std::string> writes = app.camera->controlWrites();
        EXPECT_EQ(std::vector<std::string>(writes.begin() + static_cast<std::ptrdiff_t>(before), writes.end()),
                  row.writes);
    }
}

TEST_F(LivePicture, ListRowsAndBarFollowTheSelection)
{
    CamglanceApp app(cameras(3));
    LCDWCDeviceListScreen& list = app.machine().deviceListScreen();
    EXPECT_EQ(list.rowTexts(), (QStringList{"Camera 1", "Camera 2", "Camera 3", "", "", "", "", "", ""}));
    EXPECT_EQ(list.selectionBarY(), 30);
    // Three presses on three cameras: the third has nowhere to go, and the selection stays on the
    // last row without wrapping to the first.
    app.press(0x2000);
    app.press(0x2000);
    app.press(0x2000);
    EXPECT_EQ(list.selectedIndex(), 2);
    EXPECT_EQ(list.selectionBarY(), 30 + 24 * 2);
    app.press(0x1000);
    EXPECT_EQ(list.selectionBarY(), 30 + 24);
    // Back to the third camera, so that the one taken away next is the selected one.
    app.press(0x2000);

    // The third camera's device goes: the bar moves to the new last row at
    // the next tick after the refresh.
    app.lister->set(cameras(2));
    // The count changes with the 2 s refresh, and the screen corrects its selection afterwards on
    // its own tick, which the 600 ms below cover.
    app.advance(2000);
    EXPECT_EQ(app.controller->camCount(), 2);
    app.advance(600);
    EXPECT_EQ(list.selectedIndex(), 1);
    EXPECT_EQ(list.selectionBarY(), 30 + 24);
    EXPECT_EQ(list.rowTexts().mid(0, 3), (QStringList{"Camera 1", "Camera 2", ""}));
}

TEST_F(LivePicture, RowsScrollWithTheSelectionPastTheNinth)
{
    CamglanceApp app(cameras(12));
    LCDWCDeviceListScreen& list = app.machine().deviceListScreen();
    EXPECT_EQ(list.rowTexts().size(), 9);
    EXPECT_EQ(list.rowTexts().back(), "Camera 9");
    // Nine presses lead from index 0 to 9, one past the nine visible rows. The rows move up by one
    // and the bar stays in the bottom row at 30 + 24 * 8 = 222.
    for (int i = 0; i < 9; ++i)
        app.press(0x2000);
    EXPECT_EQ(list.selectedIndex(), 9);
    EXPECT_EQ(list.rowTexts().front(), "Camera 2");
    EXPECT_EQ(list.rowTexts().back(), "Camera 10");
    EXPECT_EQ(list.selectionBarY(), 30 + 24 * 8);
    // Up within the window moves the bar, not the rows.
    app.press(0x1000);
    EXPECT_EQ(list.rowTexts().front(), "Camera 2");
    EXPECT_EQ(list.selectionBarY(), 30 + 24 * 7);
    // Three presses would do to get from index 8 to 11. The others check that neither the
    // selection nor the rows run past the end.
    for (int i = 0; i < 20; ++i)
        app.press(0x2000);
    EXPECT_EQ(list.selectedIndex(), 11);
    EXPECT_EQ(list.rowTexts().back(), "Camera 12");
    for (int i = 0; i < 11; ++i)
        app.press(0x1000);
    EXPECT_EQ(list.rowTexts().front(), "Camera 1");
    EXPECT_EQ(list.selectionBarY(), 30);
    for (int i = 0; i < 9; ++i)
        app.press(0x2000);
    ASSERT_TRUE(app.openSelected());
    // The tenth camera is /dev/video9, as the devices count from 0. A mix-up of row and index
    // would open another one here.
    EXPECT_EQ(app.camera->log.front(), "open /dev/video9 0") << "OK opens the camera shown selected";
}

TEST_F(LivePicture, ListLowersTheScreenPriorityOnlyWithAColourLcd)
{
    {
    CamglanceApp app(cameras(1));
    const int32_t device = app.device();
    EXPECT_EQ(app.lcd.Sent(device).back()->priority, 64u);
    EXPECT_TRUE(app.lcd.link().requests.empty());
    ASSERT_TRUE(app.openAndStart());
    const std::string yes = "foreground " + std::to_string(device) + " 1";
    const std::string no = "foreground " + std::to_string(device) + " 0";
    // The change to the live picture asks for the foreground and gives it back at once, and the
    // way back to the list does the same, so the requests come in pairs.
    EXPECT_EQ(app.lcd.link().requests, (std::vector<std::string>{yes, no}));
    EXPECT_EQ(app.lcd.Sent(device).back()->priority, 128u);
    app.press(0x4000);
    EXPECT_EQ(app.lcd.link().requests, (std::vector<std::string>{yes, no, yes, no}));
    EXPECT_EQ(app.lcd.Sent(device).back()->priority, 64u);
    }
    // A colour-only applet: nothing drawn on a monochrome LCD, its buttons
    // ignored.
    CamglanceApp monochrome(cameras(2), FakeLcd::kMono);
    const int32_t mono = monochrome.lcd.device(monochrome.lcd.connection(0).handle, kFakeLcdMono);
    // These four bits are sent from the monochrome device. The selection and the camera log below
    // show that none of them had an effect.
    for (uint32_t button : {0x1u, 0x2u, 0x4u, 0x8u})
        monochrome.press(button, mono);
    EXPECT_TRUE(monochrome.lcd.link().bitmaps.empty());
    EXPECT_EQ(monochrome.machine().deviceListScreen().selectedIndex(), 0);
    EXPECT_TRUE(monochrome.camera->log.empty());
    // Called directly, past the LCD buttons: the screens still change without a colour LCD, but no
    // foreground request goes out.
    monochrome.controller->okButtonClicked();
    EXPECT_EQ(monochrome.current(), &monochrome.machine().renderingScreen());
    EXPECT_TRUE(monochrome.lcd.link().requests.empty());
}
