// The screens as states: every transition, the button maps and Vistrel's
// notifications.
#include "CamglanceTesting.h"

#include <functional>

using namespace camglancetest;

namespace {

class StateMachine : public CamglanceTest {};

using Step = std::function<void(CamglanceApp&)>;
using Screen = std::function<LCDWCBaseScreen*(LCDWCStateMachine&)>;

// These are functions and not pointers because the screens belong to a state machine that exists
// only once a row of the table has built its app.
Screen list = [](LCDWCStateMachine& m) { return &m.deviceListScreen(); };
Screen rendering = [](LCDWCStateMachine& m) { return &m.renderingScreen(); };
Screen noCamera = [](LCDWCStateMachine& m) { return &m.noDevicesInfoScreen(); };
Screen searching = [](LCDWCStateMachine& m) { return &m.searchingDevicesInfoScreen(); };
Screen unavailable = [](LCDWCStateMachine& m) { return &m.updateQuickTimeInfoScreen(); };

// Returns void because ASSERT_TRUE needs that, and so fits the Step type. A failure here ends this
// function but not the row that called it.
void live(CamglanceApp& app)
{
    ASSERT_TRUE(app.openAndStart());
}

// A notification while frames come in, which hand it over.
Step notify(uint32_t code)
{
    // The code is captured by value, since the returned step runs after notify has returned. The
    // frame delivered after the notification is what passes it on to the screens, so a
    // notification on its own would not do.
    return [code](CamglanceApp& app) {
        app.lcd.Notify(app.lcd.connection(0).handle, code);
        app.camera->deliver(flat(Qt::gray));
    };
}

} // namespace

TEST_F(StateMachine, TransitionsFollowTheTable)
{
    // Each row starts from a fresh app, runs reach to get to the starting screen, then event, and
    // compares the screen that is current afterwards.
    struct Row {
        const char* name;
        int cameras;
        Step reach;
        Step event;
        Screen expected;
    };
    const Step nothing = [](CamglanceApp&) {};
    const Row rows[] = {
        {"start with cameras", 1, nothing, nothing, list},
        {"start without", 0, nothing, nothing, noCamera},
        {"OK on a camera that opens", 2, nothing, [](CamglanceApp& a) { a.press(0x400); }, rendering},
        {"OK on a busy camera", 1, [](CamglanceApp& a) { a.camera->openResult = EBUSY; },
         [](CamglanceApp& a) { a.press(0x400); }, unavailable},
        {"list became empty", 2, nothing,
         [](CamglanceApp& a) {
             // 2600 ms cover the 2 s refresh that notices the change and the screen's tick of up
             // to 600 ms that acts on it.
             a.lister->set({});
             a.advance(2600);
         },
         noCamera},
        {"list no longer empty", 0, nothing,
         [](CamglanceApp& a) {
             a.lister->set(cameras(1));
             a.advance(2600);
         },
         list},
        {"menu while live", 1, live, [](CamglanceApp& a) { a.press(0x4000); }, list},
        {"camera failure", 1, live,
         [](CamglanceApp& a) {
             // The failure is not reported by a call. The camera finds it at its next idle tick,
             // within the 100 ms that follow.
             a.camera->error = ENODEV;
             a.advance(100);
         },
         searching},
        {"applet disabled while live", 1, live,
         [](CamglanceApp& a) {
             // notify builds a step and the second pair of brackets runs it at once.
             notify(4)(a);
             a.advance(100);
         },
         searching},
        {"LCD arrival while live", 1, live,
         [](CamglanceApp& a) {
             notify(1)(a);
             a.advance(100);
         },
         searching},
        {"searching, 2 s later", 1,
         [](CamglanceApp& a) {
             // The camera must have failed while live to get to the searching screen, so the whole
             // way there is part of reaching it.
             live(a);
             a.camera->error = ENODEV;
             a.advance(100);
         },
         [](CamglanceApp& a) { a.advance(2000); }, list},
        {"cancel on page 5", 1,
         [](CamglanceApp& a) {
             // A denied open leads to the same page as a busy one, and cancel has to bring the
             // list back from there.
             a.camera->openResult = EACCES;
             a.press(0x400);
         },
         [](CamglanceApp& a) { a.press(0x800); }, list},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        CamglanceApp app(cameras(row.cameras));
        row.reach(app);
        row.event(app);
        EXPECT_EQ(app.current(), row.expected(app.machine()));
    }
}

TEST_F(StateMachine, TwoButtonsTogetherActAsNeither)
{
    CamglanceApp app(cameras(3));
    // Masks with two bits: the first would otherwise move the selection or open a camera, so the
    // index and the empty log together show that neither half was acted upon.
    for (uint32_t mask : {0x2000u | 0x400u, 0x1000u | 0x2000u, 0x400u | 0x800u}) {
        SCOPED_TRACE(mask);
        app.press(mask);
        EXPECT_EQ(app.current(), &app.machine().deviceListScreen());
        EXPECT_EQ(app.machine().deviceListScreen().selectedIndex(), 0);
        EXPECT_TRUE(app.camera->log.empty());
    }
    ASSERT_TRUE(app.openAndStart());
    // OK with menu, where one would pause and the other leave. The live picture goes on without
    // the pause sign.
    app.press(0x400 | 0x4000);
    EXPECT_EQ(app.current(), &app.machine().renderingScreen());
    EXPECT_FALSE(app.machine().renderingScreen().isPauseShown());
}

TEST_F(StateMachine, StoppedCaptureGoesThroughSearchingToTheList)
{
    for (const uint32_t code : {4u, 1u}) {
        for (const bool emptied : {false, true}) {
            SCOPED_TRACE(testing::Message() << "code " << code << (emptied ? ", list emptied" : ""));
            CamglanceApp app(cameras(1));
            ASSERT_TRUE(app.openAndStart());
            // Emptied before the capture stops, so that the search is certain to end with no
            // camera left.
            if (emptied)
                app.lister->set({});
            // The code is only taken note of here. Changing the screen at once would stop the
            // camera in the middle of its own frame delivery.
            notify(code)(app);
            EXPECT_EQ(app.current(), &app.machine().renderingScreen()) << "the stop waits for the idle tick";
            app.advance(100);
            EXPECT_EQ(app.current(), &app.machine().searchingDevicesInfoScreen());
            EXPECT_EQ(app.shownPage(), LCDWCSearchingDevicesInfoScreen::kPage);
            EXPECT_EQ(app.camera->log.back(), "stop");
            EXPECT_TRUE(app.controller->hasRefreshTimer());
            // Just short of the 2 s that the searching screen stays. The next 100 ms complete
            // them, which pins the length from both sides.
            app.advance(1900);
            EXPECT_EQ(app.current(), &app.machine().searchingDevicesInfoScreen());
            app.advance(100);
            if (!emptied) {
                EXPECT_EQ(app.current(), &app.machine().deviceListScreen());
                // With a camera still listed the case ends at the list, and the checks below are
                // for the emptied list.
                continue;
            }
            EXPECT_EQ(app.current(), &app.machine().noDevicesInfoScreen());
            // The screen is current before its page has been sent, so the page is checked one tick
            // later.
            app.advance(600);
            EXPECT_EQ(app.shownPage(), LCDWCNoDevicesInfoScreen::kPage);
        }
    }
}

TEST_F(StateMachine, NotificationsOutsideTheLivePictureChangeNothing)
{
    CamglanceApp app(cameras(2));
    // Codes 4 and 1 would stop a live capture, but on the list there is none to stop. The others
    // have no effect on the screen either.
    for (const uint32_t code : {4u, 1u, 2u, 5u, 9u}) {
        app.lcd.Notify(app.lcd.connection(0).handle, code);
        app.advance(600);
        EXPECT_EQ(app.current(), &app.machine().deviceListScreen()) << code;
    }
    // Disabled on the list, then an LCD arrives while live: only an enabled
    // applet stops for an arrival.
    app.lcd.Notify(app.lcd.connection(0).handle, 4);
    app.advance(600);
    EXPECT_FALSE(app.machine().appletEnabled());
    ASSERT_TRUE(app.openAndStart());
    // The same notification moves an enabled applet to the searching screen, as the table above
    // shows, so the difference lies in the disabled state alone.
    notify(1)(app);
    app.advance(100);
    EXPECT_EQ(app.current(), &app.machine().renderingScreen());
}

// Started before Vistrel has the colour LCD, which comes later: the current
// screen's page reaches it as it does when the LCD is there from the start,
// so that Vistrel shows the applet and lists it.
TEST_F(StateMachine, TheColourLcdArrivingAfterTheStartShowsWhatItWouldFromTheStart)
{
    // No camera and one camera give the two screens an applet can start on.
    for (const int count : {0, 1}) {
        SCOPED_TRACE(count);
        // The app that has the LCD from the start is the reference. The other is compared with it
        // in page, priority and pixels.
        CamglanceApp there(cameras(count), FakeLcd::kColor);
        CamglanceApp later(cameras(count), FakeLcd::kNone);
        for (CamglanceApp* app : {&there, &later})
            app->advance(3000);
        ASSERT_TRUE(later.lcd.Sent(later.device()).empty());
        later.lcd.Arrive(kFakeLcdColor);
        // Each app has its own clock, so both are moved on by the same amounts. Otherwise a page
        // that changes with time could differ for that reason alone.
        for (CamglanceApp* app : {&there, &later}) {
            app->advance(3000);
            app->advance(3000);
        }
        ASSERT_NE(later.device(), -1);
        const std::vector<const FakeLcdBitmap*> sent = later.lcd.Sent(later.device());
        ASSERT_FALSE(sent.empty());
        EXPECT_EQ(later.current(), count == 0 ? noCamera(later.machine()) : list(later.machine()));
        EXPECT_EQ(later.shownPage(), there.shownPage());
        EXPECT_EQ(sent.back()->priority, there.lcd.Sent(there.device()).back()->priority);
        EXPECT_EQ(later.frame(), there.frame());
    }
}
