// The EZ wrapper against the stand-in client library (through the real
// loader shim) and a private session bus.
#include "EzLcd.h"
#include "EzSamplePages.h"
#include "LCDText.h"
#include "WidgetClock.h"
#include "fake/LoadFakeQvLcd.h"
#include "platform/UserDefaults.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusServiceWatcher>
#include <QFile>
#include <QTimer>

#include <csignal>

namespace {

class EzLcdTest : public testing::Test {
protected:
    void SetUp() override
    {
        fake = LoadFakeQvLcd(FAKE_QVLCD_LIBRARY);
        ASSERT_NE(fake, nullptr);
        // Runs before the device list is filled, so that what a test left in the fake, such as a
        // connectResult of -1, does not carry over.
        fake->Reset();
        fake->devices = {{160, 43, 1, 0}, {320, 240, 32, 0}};
    }

    FakeQvLcd* fake = nullptr;
    ManualWidgetClock clock{5000};
};

// Runs the event loop until the program is asked to exit; a guard ends a
// loop that nothing ends, so a failing test cannot hang.
int runUntilExit()
{
    // Exit code 1 belongs to the guard: the tests expect 0 or 2, so a loop that timed out fails
    // their comparison.
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(1); });
    guard.start(20000);
    return QCoreApplication::exec();
}

// The bus name that stands for Vistrel; a test that registers it makes isVistrelRunning true.
const QString kVistrel = QStringLiteral(SUITE_ID_PREFIX ".Vistrel");

} // namespace

// Each display kind has its own list of pages, present even when its output is not: a
// monochrome-only applet still gets a colour page after ModifyDisplay, while its current output is
// then null.
TEST_F(EzLcdTest, SupportTypesGiveCapabilitiesAndOnePagePerList)
{
    struct Case {
        AppletSupportType support;
        uint32_t capabilities;
        bool colorOutput;
    };
    // Capabilities are bits: 1 for monochrome, 2 for colour, 1 | 2 = 3 for both. The value 7 gets
    // the same result as kAppletBoth.
    for (const Case c : {Case{kAppletMonochromeOnly, 1, false}, Case{kAppletColorOnly, 2, true},
                         Case{kAppletBoth, 3, true}, Case{static_cast<AppletSupportType>(7), 3, true}}) {
        SCOPED_TRACE(c.support);
        CEzLcd ez;
        EXPECT_EQ(ez.Initialize(QStringLiteral("EZ test"), c.support, false, false), kEzSuccess);
        EXPECT_EQ(fake->capabilities, c.capabilities);
        EXPECT_NE(ez.GetCurrentOutput(), nullptr); // a monochrome output always exists
        EXPECT_EQ(ez.GetPageCount(), 1);
        EXPECT_NE(ez.GetActivePage(), nullptr);
        EXPECT_FALSE(ez.GetActivePage()->IsPageColor());
        ez.ModifyDisplay(kDisplayColor);
        EXPECT_EQ(ez.GetCurrentOutput() != nullptr, c.colorOutput);
        EXPECT_EQ(ez.GetPageCount(), 1);
        EXPECT_TRUE(ez.GetActivePage()->IsPageColor());
        EXPECT_EQ(ez.IsDeviceAvailable(kDisplayColor), c.colorOutput);
        EXPECT_TRUE(ez.IsDeviceAvailable(kDisplayMonochrome));
        EXPECT_FALSE(ez.IsDeviceAvailable(static_cast<DisplayType>(5)));
    }

    // Initialize reports the failed connection, yet the pages exist, so an applet can build them
    // before Vistrel is there.
    fake->connectResult = -1; // no Vistrel
    CEzLcd alone;
    EXPECT_EQ(alone.Initialize(QStringLiteral("EZ test"), kAppletBoth, false, false), kEzBadHandle);
    EXPECT_EQ(alone.GetPageCount(), 1);
    alone.ModifyDisplay(kDisplayColor);
    EXPECT_EQ(alone.GetPageCount(), 1);
}

TEST_F(EzLcdTest, AShownPageReachesVistrelAsRenderedAtPriority128)
{
    CEzLcd ez;
    ASSERT_EQ(ez.Initialize(QStringLiteral("EZ test"), kAppletBoth, false, false), kEzSuccess);
    // A fatal assertion inside a helper returns only from the helper; the macro ends this test as
    // well.
    ASSERT_NO_FATAL_FAILURE(ShowSamplePages(ez));
    ez.Update(1);

    ASSERT_EQ(fake->sent.size(), 2u); // colour first, then monochrome
    // A record is a 4-byte format word and the pixels: 4 + 320 x 240 x 4 = 307204 for colour and 4
    // + 160 x 43 = 6884 for monochrome.
    EXPECT_EQ(fake->sent[0].record.size(), 307204u);
    EXPECT_EQ(fake->sent[1].record.size(), 6884u);
    for (const FakeQvLcdSent& sent : fake->sent)
        EXPECT_EQ(sent.priority, 128u);

    const std::vector<uint8_t> monochrome = RenderedMonochromePage(ez);
    EXPECT_EQ(fake->sent[1].record, monochrome);
    // Two blank records would compare equal too, so at least one lit pixel is asked for, past the
    // format word.
    EXPECT_TRUE(std::any_of(monochrome.begin() + 4, monochrome.end(), [](uint8_t b) { return b == 255; }));

    EXPECT_EQ(ez.SetScreenPriority(200), kEzSuccess);
    EXPECT_EQ(fake->sent.back().priority, 200u);
    EXPECT_EQ(ez.GetScreenPriority(), 200u);
}

// The callback brings the new state, and Update turns it into the snapshot that answers the
// questions. A change reads as triggered or released until the next Update, while pressed lasts as
// long as the button is down.
TEST_F(EzLcdTest, ButtonSnapshotsShowAChangeForOneFrame)
{
    CEzLcd ez;
    ez.Initialize(QStringLiteral("EZ test"), kAppletBoth, false, false);
    // The wrapper's own callback, as the client library calls it.
    const qvLcdSoftbuttonsChangedContext callback = fake->buttons.at(101); // the colour device
    callback.callback(101, 0x400, callback.context);
    ez.Update();
    EXPECT_TRUE(ez.ButtonTriggered(8));
    EXPECT_TRUE(ez.ButtonIsPressed(8));
    EXPECT_FALSE(ez.ButtonReleased(8));
    ez.Update();
    EXPECT_FALSE(ez.ButtonTriggered(8));
    EXPECT_TRUE(ez.ButtonIsPressed(8));
    ez.OnButtons(0);
    ez.Update();
    EXPECT_TRUE(ez.ButtonReleased(8));
    EXPECT_FALSE(ez.ButtonIsPressed(8));
    // These indexes answer false even in the frame in which button 8 reports its release.
    for (const int index : {11, -1, 100}) {
        EXPECT_FALSE(ez.ButtonTriggered(index));
        EXPECT_FALSE(ez.ButtonReleased(index));
        EXPECT_FALSE(ez.ButtonIsPressed(index));
    }
}

TEST_F(EzLcdTest, PagesAndHandlesOutOfRangeOrBadAreRefused)
{
    CEzLcd ez;
    ez.Initialize(QStringLiteral("EZ test"), kAppletBoth, false, false);
    EXPECT_FALSE(ez.ShowPage(1));
    EXPECT_FALSE(ez.ShowPage(-1));
    EXPECT_FALSE(ez.ModifyControlsOnPage(1));
    // The wrapper refuses here, while a monochrome page asked directly would give a plain bar.
    EXPECT_EQ(ez.AddSkinnedProgressBar(QV_PROGRESS_FILLED), kNoWidget); // monochrome is current
    EXPECT_EQ(ez.AddNumberOfPages(2), 3);
    EXPECT_TRUE(ez.ShowPage(2));
    EXPECT_EQ(ez.GetCurrentPageNumberShown(), 2);
    EXPECT_EQ(ez.RemovePage(5), -1);

    const EzWidgetHandle bar = ez.AddProgressBar(QV_PROGRESS_CURSOR);
    const EzWidgetHandle text = ez.AddText(kEzStaticText, QV_TEXT_SIZE_1, 0, 100, 1);
    EXPECT_EQ(ez.SetText(bar, QStringLiteral("x")), kEzBadHandle);
    EXPECT_EQ(ez.SetText(kNoWidget, QStringLiteral("x")), kEzBadHandle);
    EXPECT_EQ(ez.SetText(-1, QStringLiteral("x")), kEzBadHandle);
    EXPECT_EQ(ez.SetProgressBarPosition(text, 5), kEzBadHandle);
    EXPECT_EQ(ez.SetProgressBarColors(bar, Qt::red, Qt::blue), kEzBadHandle); // not a colour bar
    EXPECT_EQ(ez.SetSkinnedProgressBarFiller(bar, QImage(), 1, 1), kEzBadHandle);
    EXPECT_EQ(ez.SetVisible(0x7ffffff0, false), kEzBadHandle);
    EXPECT_EQ(ez.SetProgressBarPosition(bar, 30), kEzSuccess);

    // A handle of a page taken out of the list stays live; one whose page
    // is gone with its wrapper does not.
    EzWidgetHandle stale = kNoWidget;
    {
        CEzLcd other;
        other.Initialize(QStringLiteral("Other"), kAppletMonochromeOnly, false, false);
        stale = other.AddText(kEzStaticText, QV_TEXT_SIZE_1, 0, 100, 1);
        // Unlike a page, the wrapper accepts a live handle that none of its own pages holds.
        EXPECT_EQ(ez.SetText(stale, QStringLiteral("y")), kEzSuccess); // any live text, as the wrapper allows
    }
    EXPECT_EQ(ez.SetText(stale, QStringLiteral("z")), kEzBadHandle);
    EXPECT_EQ(ez.SetBitmap(text, QImage()), kEzBadHandle);
}

TEST_F(EzLcdTest, DestroyingTheWrapperLeavesNoOutputShowingItsPages)
{
    auto ez = std::make_unique<CEzLcd>();
    ez->Initialize(QStringLiteral("EZ test"), kAppletBoth, false, false);
    ASSERT_TRUE(ez->ShowPage(0));
    // This takes the page out of the list but not off the output, so the page must stay valid
    // while it is shown.
    EXPECT_EQ(ez->RemovePage(0), 0);
    EXPECT_EQ(ez->GetActivePage(), nullptr);
    ez->Update(1); // the removed page is still shown and drawn
    EXPECT_EQ(fake->sent.size(), 1u);
    ez.reset(); // ASan: nothing reads the pages after this
    EXPECT_EQ(fake->Count("qvLcdDeInit"), 1);
}

TEST_F(EzLcdTest, VistrelsEndEndsTheAppletWhenAskedTo)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        GTEST_SKIP() << "no session bus";
    const QString name = QStringLiteral("vistrel-owner");
    // A separate connection under its own name, so the name's owner looks like another program to
    // the wrapper.
    QDBusConnection owner = QDBusConnection::connectToBus(QDBusConnection::SessionBus, name);
    ASSERT_TRUE(owner.registerService(kVistrel));
    ASSERT_TRUE(isVistrelRunning());

    // Turned off again: Vistrel's end changes nothing (the test's own
    // watcher ends the loop with 2).
    {
        CEzLcd ez;
        ez.Initialize(QStringLiteral("EZ test"), kAppletMonochromeOnly, false, false);
        ez.QuitAppletOnConnectionLoss(true);
        ez.QuitAppletOnConnectionLoss(false);
        QDBusServiceWatcher watcher(kVistrel, bus, QDBusServiceWatcher::WatchForUnregistration);
        QObject::connect(&watcher, &QDBusServiceWatcher::serviceUnregistered, [] { QCoreApplication::exit(2); });
        // Deferred until the loop runs, because an exit requested before exec starts has no
        // effect.
        QTimer::singleShot(0, [&] { owner.unregisterService(kVistrel); });
        // 2 comes only from the test's watcher; the applet's own quit would give 0 and the guard
        // 1.
        EXPECT_EQ(runUntilExit(), 2);
    }

    ASSERT_TRUE(owner.registerService(kVistrel));
    {
        CEzLcd ez;
        ez.Initialize(QStringLiteral("EZ test"), kAppletMonochromeOnly, false, false);
        ez.QuitAppletOnConnectionLoss(true);
        QTimer::singleShot(0, [&] { owner.unregisterService(kVistrel); });
        EXPECT_EQ(runUntilExit(), 0);
        EXPECT_FALSE(isVistrelRunning());
    }
    // Qt keeps a named connection open until it is disconnected by name.
    QDBusConnection::disconnectFromBus(name);
}

TEST_F(EzLcdTest, TerminationSavesTheSettingsAndExitsWithZero)
{
    platform::UserDefaults settings(QStringLiteral(SUITE_ID_PREFIX ".EzLcdTest"));
    settings.setValue(QStringLiteral("Saved"), true);
    CEzLcd ez;
    ez.Initialize(QStringLiteral("EZ test"), kAppletMonochromeOnly, false, false);
    ez.QuitAppletOnConnectionLoss(true, &settings);
    // Under its default action the signal would kill the test program, so reaching the next line
    // at all depends on the wrapper handling it.
    QTimer::singleShot(0, [] { std::raise(SIGTERM); });
    EXPECT_EQ(runUntilExit(), 0);
    ASSERT_FALSE(settings.filePath().isEmpty());
    EXPECT_TRUE(QFile::exists(settings.filePath()));
    platform::UserDefaults reread(QStringLiteral(SUITE_ID_PREFIX ".EzLcdTest"));
    EXPECT_EQ(reread.value(QStringLiteral("Saved")), QVariant(true));
}
