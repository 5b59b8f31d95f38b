// The property sheet's states, buttons, take-down and both layouts, on a
// plain virtual LCD of a simulated device, with stand-in pages and a
// recording owner.

#include "MenuTestSupport.h"

#include "RenderHelpers.h"

#include "EventBus/QVEventCodes.h"
#include "UIController/Menu/LCDSettingPages.h"
#include "platform/HeapHeadroom.h"

#include "WidgetClock.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace menutest;
using lcdtest::LitRect;

namespace {

constexpr int kMono = QVLCDKind::kMonochrome;
constexpr int kColor = QVLCDKind::kColor;

// Looks for a whole line in a log already taken. Log::Contains differs: it accepts a line that
// merely starts with the text, so "page1:shown" and a longer line would both count there.
bool contains(const Lines& lines, const std::string& line)
{
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// Opens the menu on a monochrome sheet: the first button only opens it.
void Navigate(MenuScene& scene)
{
    // Button 7 is pressed and released on an idle sheet. The ASSERT leaves only this helper when
    // it fails, so the calling test still runs on.
    scene.Click(7);
    ASSERT_EQ(scene.sheet->GetState(), CLCDPropertySheet::kNavigating);
}

} // namespace

TEST(PropertySheet, TakeDownUnregistersAndStopsTheTimer)
{
    // The two ways down, one through the virtual LCD and one through the arbitrator, must leave
    // the same result: no timer, and no registration between the sheet and the arbitrator, the
    // proxy or its pages.
    struct Row {
        const char* name;
        std::function<void(MenuScene&)> takeDown;
    };
    const Row rows[] = {
        {"device lost", [](MenuScene& s) { s.proxy->DeviceLost(); }},
        {"arbitrator goes down", [](MenuScene& s) { s.arbitrator->SetupProxysToGoDown(); }},
    };
    for (const Row& row : rows) {
        MenuScene scene(kMono, 2);
        // Starts the timer first, so that finding it stopped afterwards means something.
        scene.Reserved(true);
        ASSERT_TRUE(scene.sheet->IsTimerRunning()) << row.name;
        ASSERT_TRUE(scene.arbitrator->HasListener(scene.sheet.get()));
        row.takeDown(scene);
        EXPECT_TRUE(scene.sheet->IsTakenDown()) << row.name;
        EXPECT_FALSE(scene.sheet->IsTimerRunning()) << row.name;
        EXPECT_FALSE(scene.arbitrator->HasListener(scene.sheet.get())) << row.name;
        EXPECT_FALSE(scene.proxy->HasListener(scene.sheet.get())) << row.name;
        EXPECT_FALSE(scene.sheet->HasListener(scene.pages[0])) << row.name;
        // Empties the log, so that whatever is in it at the end was caused by the input after the
        // take-down.
        scene.TakeLog();
        const int state = scene.sheet->GetState();
        // Mask 0x400 acts as OK on a live sheet. Here it is still answered with 1, but like the
        // click and the completion after it, it must change no state and reach neither the pages
        // nor the owner.
        EXPECT_EQ(scene.sheet->SoftButtonStateChangeNotification(0x400, nullptr), 1);
        scene.Click(4);
        scene.Completion();
        EXPECT_EQ(scene.sheet->GetState(), state) << row.name;
        EXPECT_TRUE(scene.TakeLog().empty()) << row.name;
        // A second take-down finds nothing left to undo.
        scene.sheet->PrepareForTakeDown();
    }
}

TEST(PropertySheet, ColourReservedPressesCountTowardsTheirHooks)
{
    struct Row {
        const char* name;
        bool enabled;
        int presses;
        std::string expected;
    };
    const Row rows[] = {
        {"second press without applets shows the screen saver", false, 1, "page0:screensaver 0"},
        {"third press without applets hides it again", false, 2, "page0:screensaver 1"},
        {"third press with applets scrolls the list", true, 3, "page0:scrolldown 1"},
    };
    for (const Row& row : rows) {
        MenuScene scene(kColor);
        scene.pages[0]->enabledClients = row.enabled;
        // Raises the count by one before the loop, so the loop's first press already counts as the
        // second.
        scene.sheet->IncrementReservedButtonCount(1);
        for (int i = 0; i < row.presses; ++i) {
            scene.Reserved(true);
            scene.Reserved(false);
        }
        // The scene's clock stands still here, yet the owner is called once for each press and
        // release: the colour sheet does not wait for the pause of more than 2.0 s that the
        // monochrome one needs.
        EXPECT_EQ(scene.owner.CountOf("elapsed"), static_cast<size_t>(row.presses)) << row.name;
        EXPECT_TRUE(contains(scene.TakeLog(), row.expected)) << row.name;
    }
}

TEST(PropertySheet, ReservedPressOpensQuickSwitch)
{
    // The two scenes below are alive together, so they must share one set of plug-ins.
    auto plugIns = std::make_shared<lcdtest::PlugIns>();
    MenuScene scene(kMono, 2, plugIns);
    scene.Reserved(true);
    EXPECT_EQ(scene.sheet->GetState(), CLCDPropertySheet::kQuickSwitch);
    const Lines log = scene.TakeLog();
    // The order is the point. The sheet is already in state 0x101 when the owner hears that pages
    // will be shown, the button notification goes to page 0 alone, and only then do both pages
    // learn of the new state.
    const Lines expected {"owner:willshow state=0x101", "page0:0x1000/0x1", "page0:0x1002/0x101",
                        "page1:0x1002/0x101"};
    EXPECT_EQ(log, expected);

    // An applet list with nothing to show sends the sheet back at once.
    MenuScene empty(kColor, 2, plugIns);
    empty.pages[0]->items = false;
    empty.Reserved(true);
    EXPECT_EQ(empty.sheet->GetState(), CLCDPropertySheet::kIdle);
    // Page 1 is told of state 0x100, idle, so the return is announced to the pages and not only
    // set in the sheet.
    EXPECT_TRUE(empty.log.Contains("page1:0x1002/0x100"));
}

TEST(PropertySheet, PausesAndLongPressesFollowTheClock)
{
    {
        // Held more than 3.0 s: navigating at the next completion.
        MenuScene held(kMono);
        held.Reserved(true);
        // Both limits are exclusive. The scene's clock starts at 100.0, so a completion at 103.0
        // changes nothing and the one at 103.01 starts navigating. Time passing does nothing by
        // itself: the sheet compares the clock when a completion arrives.
        held.now += 3.0;
        held.Completion();
        EXPECT_EQ(held.sheet->GetState(), CLCDPropertySheet::kQuickSwitch);
        held.now += 0.01;
        held.Completion();
        EXPECT_EQ(held.sheet->GetState(), CLCDPropertySheet::kNavigating);
        EXPECT_TRUE(held.sheet->AreNavigationControlsShowing());
    }
    {
        // Released and left alone more than 2.0 s: the owner's pause.
        MenuScene paused(kMono);
        paused.Reserved(true);
        paused.Reserved(false);
        // Counted from the release and again exclusive: at 102.0 the owner hears nothing, and at
        // 102.01 it is called once and the sheet goes idle.
        paused.now += 2.0;
        paused.Completion();
        EXPECT_EQ(paused.owner.CountOf("elapsed"), 0u);
        paused.now += 0.01;
        paused.Completion();
        EXPECT_EQ(paused.owner.CountOf("elapsed"), 1u);
        EXPECT_EQ(paused.sheet->GetState(), CLCDPropertySheet::kIdle);
    }
}

TEST(PropertySheet, ReservedPressesWhileNavigatingStepThroughThePages)
{
    MenuScene scene(kMono, 4);
    Navigate(scene);
    scene.TakeLog();
    // Navigation starts on page 0 of four, so three presses reach the last page and the fourth
    // wraps to the first. Taking the log on each round ties the "shown" line to the press just
    // made.
    for (int expected : {1, 2, 3, 0}) {
        scene.Reserved(true);
        scene.Reserved(false);
        EXPECT_EQ(scene.sheet->GetActivePageIndex(), expected);
        EXPECT_TRUE(contains(scene.TakeLog(), "page" + std::to_string(expected) + ":shown"));
    }
}

TEST(PropertySheet, FirstButtonOpensTheMenuAndActsOnlyInColour)
{
    for (int type : {kMono, kColor}) {
        MenuScene scene(type);
        // Button 4 is cancel. The monochrome sheet spends this first click on opening the menu and
        // stays navigating; the colour sheet passes it on to the owner and is idle again.
        scene.Click(4);
        const bool color = type == kColor;
        EXPECT_EQ(scene.owner.CountOf("cancel"), color ? 1u : 0u) << type;
        EXPECT_EQ(scene.sheet->GetState(), color ? CLCDPropertySheet::kIdle : CLCDPropertySheet::kNavigating);
    }
}

TEST(PropertySheet, OKCommitsEveryPageBeforeTheOwnerRuns)
{
    MenuScene scene(kMono, 3);
    Navigate(scene);
    scene.TakeLog();
    scene.Click(3);
    // The owner reads the pages' values in its OK handler, as the end-to-end test does, so each
    // page must have committed before it runs. The sheet is already idle, 0x100, by then, which
    // lets the owner start something new from the handler.
    const Lines expected {"page0:0x1000/0x3", "page1:0x1000/0x3", "page2:0x1000/0x3", "owner:ok state=0x100"};
    EXPECT_EQ(scene.TakeLog(), expected);
    EXPECT_FALSE(scene.sheet->IsTimerRunning());
}

TEST(PropertySheet, ButtonsAndRequestsOfEveryKind)
{
    // `owner` names the one callback the row must cause, once; an empty string means neither OK
    // nor cancel may run. `state` is where the sheet must end.
    struct Row {
        const char* name;
        std::function<void(MenuScene&)> run;
        std::string owner;
        int state;
    };
    const Row rows[] = {
        {"button 8 cancels while navigating",
         [](MenuScene& s) {
             Navigate(s);
             s.Click(8);
         },
         "cancel", CLCDPropertySheet::kIdle},
        {"button 9 cancels while navigating",
         [](MenuScene& s) {
             Navigate(s);
             s.Click(9);
         },
         "cancel", CLCDPropertySheet::kIdle},
        {"menu button alone only opens the menu", [](MenuScene& s) { s.Click(7); }, "", CLCDPropertySheet::kNavigating},
        {"a mask acts on its first arrival",
         [](MenuScene& s) {
             Navigate(s);
             // A mask carries no pressed flag and has no release to wait for, so the single call
             // is enough to run OK.
             EXPECT_EQ(s.sheet->SoftButtonStateChangeNotification(0x400, nullptr), 1);
         },
         "ok", CLCDPropertySheet::kIdle},
        {"a press alone does nothing",
         [](MenuScene& s) {
             Navigate(s);
             // Button numbers act on release. The press is only noted and answered with 0, and the
             // sheet keeps navigating.
             EXPECT_EQ(s.sheet->SoftButtonStateChangeNotification(3 | QVEvent::VirtualLCD::kSoftButtonPressed,
                                                                    s.proxy),
                       0);
         },
         "", CLCDPropertySheet::kNavigating},
        {"the page list and foreign events refuse what they lack",
         [](MenuScene& s) {
             // With two pages, -1 and 5 both lie outside the list. Category 80 is refused with
             // kBusy, while an unknown code of category 64 is accepted with 1 and changes nothing.
             EXPECT_EQ(s.sheet->RemovePage(-1), QVResult::kBusy);
             EXPECT_EQ(s.sheet->RemovePage(5), QVResult::kBusy);
             EXPECT_EQ(s.sheet->CompletionRoutine(80, 1539, 0, nullptr), QVResult::kBusy);
             EXPECT_EQ(s.sheet->CompletionRoutine(64, 5, 0, nullptr), 1);
         },
         "", CLCDPropertySheet::kIdle},
        {"through the virtual LCD a button acts on its release",
         [](MenuScene& s) {
             Navigate(s);
             s.proxy->SoftButtonStateChanged(3, true);
             EXPECT_EQ(s.owner.CountOf("ok"), 0u);
             s.proxy->SoftButtonStateChanged(3, false);
         },
         "ok", CLCDPropertySheet::kIdle},
    };
    for (const Row& row : rows) {
        MenuScene scene(kMono, 2);
        row.run(scene);
        for (const char* what : {"ok", "cancel"})
            EXPECT_EQ(scene.owner.CountOf(what), row.owner == what ? 1u : 0u) << row.name << ": " << what;
        EXPECT_EQ(scene.sheet->GetState(), row.state) << row.name;
    }
}

TEST(PropertySheet, PressesOnTwoDevicesNeverPair)
{
    auto plugIns = std::make_shared<lcdtest::PlugIns>();
    MenuScene first(kMono, 1, plugIns);
    MenuScene second(kColor, 1, plugIns);
    Navigate(first);
    Navigate(second);
    const intptr_t pressed = QVEvent::VirtualLCD::kSoftButtonPressed;
    // The presses and releases interleave on purpose. If the sheets shared their note of the
    // pressed button, the press of 4 on the second would replace the 3 of the first, and the
    // first's release would no longer match. Each must pair its own: OK on the first, cancel on
    // the second.
    first.sheet->SoftButtonStateChangeNotification(3 | pressed, first.proxy);
    second.sheet->SoftButtonStateChangeNotification(4 | pressed, second.proxy);
    first.sheet->SoftButtonStateChangeNotification(3, first.proxy);
    second.sheet->SoftButtonStateChangeNotification(4, second.proxy);
    EXPECT_EQ(first.owner.CountOf("ok"), 1u);
    EXPECT_EQ(first.owner.CountOf("cancel"), 0u);
    EXPECT_EQ(second.owner.CountOf("cancel"), 1u);
    EXPECT_EQ(second.owner.CountOf("ok"), 0u);
}

// ---- monochrome layout ----

TEST(MonochromeSheet, SendsOneFrameAfterEveryCompletion)
{
    MenuScene scene(kMono);
    scene.Reserved(true);
    EXPECT_EQ(scene.proxy->GetPriority(), CLCDPropertySheet::kFramePriority);
    // Only the growth matters: opening may queue one frame or more, but a completion must add
    // exactly one. None would end the chain of frame and completion, and two would make the queue
    // grow.
    const int pending = scene.proxy->PendingSynchronousUpdates();
    EXPECT_GE(pending, 1);
    scene.Completion();
    EXPECT_EQ(scene.proxy->PendingSynchronousUpdates(), pending + 1);
}

TEST(MonochromeSheet, IconBarShowsOnlyWhileNavigating)
{
    MenuScene scene(kMono);
    // Lights the whole page, including the rows the sheet must cut off; with a dark page the check
    // of rows 33 to 42 could not fail.
    scene.pages[0]->FillFrame(255);
    scene.Reserved(true);
    std::vector<uint8_t> frame = scene.Frame();
    // The page fills rows 0 to 32; its rows below never show.
    EXPECT_EQ(lcdtest::monoArt(frame, 0, 0, 160, 33), lcdtest::expectedArt({{0, 0, 160, 33}}, 0, 0, 160, 33));
    EXPECT_EQ(lcdtest::monoArt(frame, 0, 33, 160, 10), lcdtest::expectedArt({}, 0, 33, 160, 10));

    scene.Reserved(false);
    scene.Click(7);
    ASSERT_TRUE(scene.sheet->AreNavigationControlsShowing());
    frame = scene.Frame();
    // The left edges of the four icons. Each is searched over 16 columns and rows 33 to 42 for a
    // pixel of at least half brightness, so the exact drawing may change but a missing icon is
    // noticed.
    for (int x : {2, 45, 103, 144}) {
        int lit = 0;
        for (int y = 33; y < 43; ++y)
            for (int dx = 0; dx < 16; ++dx)
                lit += lcdtest::grey(frame, x + dx, y) >= 128;
        EXPECT_GT(lit, 0) << "icon at x " << x;
    }
    int line = 0;
    for (int x = 0; x < 160; ++x)
        line += lcdtest::grey(frame, x, 33) >= 128;
    EXPECT_GE(line, 60);
}

// ---- colour layout ----

namespace {

// The colour sheet's list with named applets (page 0 is the list).
struct ColorList {
    // The scene is a member, so it is built with its one page before this body runs, although it
    // is declared further down.
    explicit ColorList(const QStringList& names) { scene.pages[0]->SetApplets(names); }
    // The cast holds because a scene of kColor makes the 320x240 sheet.
    CLCDPropertySheet320x240& sheet() { return static_cast<CLCDPropertySheet320x240&>(*scene.sheet); }
    void Down(int times = 1)
    {
        for (int i = 0; i < times; ++i)
            sheet().OnDownScrollButtonPressed();
    }
    MenuScene scene {kColor};
};

// The names double as keys of a sorted map. Up to ten applets keep their numeric order; with
// eleven, "Applet 10" would come before "Applet 2".
QStringList Applets(int count)
{
    QStringList names;
    for (int i = 0; i < count; ++i)
        names << QStringLiteral("Applet %1").arg(i);
    return names;
}

} // namespace

TEST(ColorSheet, ListGeometryFollowsTheApplets)
{
    {
        ColorList none({});
        none.sheet().DisplayCurrentPageOnLCDUsingTimer();
        EXPECT_FALSE(none.sheet().SelectionBar().IsVisible());
        for (int row = 0; row < 5; ++row)
            EXPECT_FALSE(none.sheet().RowName(row).IsVisible());
        EXPECT_FALSE(none.sheet().ScrollBase().IsVisible());
        EXPECT_TRUE(none.sheet().Title().IsVisible());
    }
    {
        ColorList three(Applets(3));
        three.sheet().DisplayCurrentPageOnLCDUsingTimer();
        EXPECT_FALSE(three.sheet().ScrollBase().IsVisible());
        EXPECT_TRUE(three.sheet().RowName(2).IsVisible());
        EXPECT_FALSE(three.sheet().RowName(3).IsVisible());
        EXPECT_FALSE(three.sheet().RowName(4).IsVisible());
        // The selection wraps both ways: three steps down from row 0 of three return to 0, and one
        // step up from there selects row 2. Rows lie 40 apart from y 32, so row 2 is at 32 + 2 *
        // 40 = 112.
        three.Down(3);
        EXPECT_EQ(three.sheet().GetSelectedIndex(), 0);
        three.sheet().OnUpScrollButtonPressed();
        EXPECT_EQ(three.sheet().GetSelectedIndex(), 2);
        EXPECT_EQ(three.sheet().GetSelectionOrigin().y(), 112);
    }
    {
        ColorList eight(Applets(8));
        // Five rows fit. Four steps put the selection on the last of them, y 32 + 4 * 40 = 192,
        // with the list not yet scrolled. The fifth step moves the list instead of the bar: the
        // first visible index becomes 1, the selected one 5, and the bar stays at 192.
        eight.Down(4);
        EXPECT_EQ(eight.sheet().GetSelectionOrigin().y(), 192);
        EXPECT_EQ(eight.sheet().GetFirstVisibleIndex(), 0);
        eight.Down();
        EXPECT_EQ(eight.sheet().GetFirstVisibleIndex(), 1);
        EXPECT_EQ(eight.sheet().GetSelectedIndex(), 5);
        EXPECT_EQ(eight.sheet().GetSelectionOrigin().y(), 192);
        EXPECT_TRUE(eight.sheet().ScrollBase().IsVisible());
        EXPECT_EQ(eight.sheet().ThumbMiddle().GetHeight(), 114);
        EXPECT_EQ(eight.sheet().ThumbTop().GetOrigin().y(), 62);
        EXPECT_EQ(eight.sheet().GetAppletNameSelected(), "Applet 5");

        // Applets leave: each redraw lowers the first visible row by one.
        eight.scene.pages[0]->SetApplets(Applets(4));
        eight.sheet().DisplayCurrentPageOnLCDUsingTimer();
        EXPECT_EQ(eight.sheet().GetFirstVisibleIndex(), 0);
        EXPECT_FALSE(eight.sheet().RowName(4).IsVisible());
    }
}

TEST(ColorSheet, SelectionIsByNameIgnoringCase)
{
    ColorList list({QStringLiteral("beta"), QStringLiteral("Alpha"), QStringLiteral("gamma")});
    // The rows are ordered by name, not as given: Alpha, beta, gamma. One step down from the first
    // row therefore selects beta.
    list.Down();
    EXPECT_EQ(list.sheet().GetAppletNameSelected(), "beta");
    list.sheet().DisplayCurrentPageOnLCDUsingTimer();
    EXPECT_EQ(list.sheet().RowName(0).GetText(), "Alpha");
    EXPECT_EQ(list.sheet().RowName(2).GetText(), "gamma");
}

TEST(ColorSheet, ListIsDrawnAtOnceOnTheTimerAndOnAMove)
{
    ColorList list(Applets(3));
    list.scene.Reserved(true);
    // The timer loop runs only when the test runs it, so no tick can slip into these counts. The
    // single frame here comes from the press itself.
    EXPECT_EQ(list.scene.proxy->PendingSynchronousUpdates(), 1) << "the LCD stays blank until the first tick";
    EXPECT_TRUE(list.scene.sheet->IsTimerRunning());
    // The first tick, 1.5 s later, on the run loop of the timer.
    list.scene.timerLoop.RunFor(std::chrono::milliseconds(1600));
    EXPECT_EQ(list.scene.proxy->PendingSynchronousUpdates(), 2);
    list.Down();
    // A move draws directly, without waiting for the next tick.
    EXPECT_EQ(list.scene.proxy->PendingSynchronousUpdates(), 3);
    // The arbitrator switched to the menu's choice: no more ticks.
    list.scene.sheet->CompletionRoutine(64, 0x11402, 0, nullptr);
    EXPECT_FALSE(list.scene.sheet->IsTimerRunning());
}

// The drawing surface (a pixel buffer and a record of 300 KB each, in
// mappings of their own) stays while the menu is open, across its presses
// and moves, and goes back to the system once the arbitrator has switched to
// the menu's choice; the next opening makes it again and draws the same list.
TEST(ColorSheet, ClosingTheMenuLetsGoOfItsSurfaceKeptWhileOpen)
{
    // Serves as a lower bound in both directions: opening must map at least this much more, and
    // closing must give at least this much back.
    constexpr size_t kSurfaceBytes = 2 * size_t(QVLCDKind::kColorBitmapBytes) - sizeof(uint32_t);
    ColorList list(Applets(8));
    // Unlike a click, a press and release of the reserved button leaves the colour sheet open in
    // quick switch.
    const auto open = [&] {
        list.scene.Reserved(true);
        list.scene.Reserved(false);
        ASSERT_EQ(list.sheet().GetState(), CLCDPropertySheet::kQuickSwitch);
    };
    const size_t closedBytes = platform::sharedMappedBlockBytes();
    open();
    const std::vector<uint8_t> first = list.scene.Frame();
    ASSERT_GE(platform::sharedMappedBlockBytes(), closedBytes + kSurfaceBytes);
    // Kept only to be compared with the later address. It must not be read through once the menu
    // has closed, when the memory behind it is gone.
    const uint8_t* surface = list.sheet().GetGfx()->GetLCDScreen();

    list.Down(6);
    list.scene.Click(6);
    list.scene.Reserved(true);
    list.scene.Reserved(false);
    EXPECT_EQ(list.sheet().GetGfx()->GetLCDScreen(), surface) << "the surface was made again while open";

    // Copied before openBytes is read, so whatever this copy occupies is part of both readings and
    // does not blur the difference.
    const std::vector<uint8_t> last = list.scene.Frame();
    const size_t openBytes = platform::sharedMappedBlockBytes();
    // Cancel makes the sheet idle, but the surface is measured only after the arbitrator's
    // notification below, which is the event that lets it go.
    list.scene.Click(4);
    ASSERT_EQ(list.sheet().GetState(), CLCDPropertySheet::kIdle);
    list.scene.arbitrator->NotifyAllAndKeep(QVEvent::Arbitrator::kCategory,
                                            QVEvent::Arbitrator::kSwitchedToMenuChoice, 0, nullptr);
    // Written as a sum because the sizes are unsigned: a difference would wrap round to a huge
    // number if less were mapped while open than expected.
    EXPECT_LE(platform::sharedMappedBlockBytes() + kSurfaceBytes, openBytes) << "the surface is kept";

    open();
    // Shows that the six steps really changed the picture. Without this, the equality below could
    // hold even if reopening had reset the list to its first row.
    EXPECT_NE(last, first);
    EXPECT_EQ(list.scene.Frame(), last);
}

TEST(ColorSheet, IconsAreReadOnlyFromSmallRegularFiles)
{
    QTemporaryDir folder;
    const QString good = folder.filePath(QStringLiteral("good.png"));
    QImage picture(40, 40, QImage::Format_RGBA8888);
    picture.fill(Qt::red);
    ASSERT_TRUE(picture.save(good));
    // Opening a FIFO for reading normally blocks until someone writes to it, so a loader that did
    // not check the file's type first would hang here.
    const QString fifo = folder.filePath(QStringLiteral("fifo"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const QString big = folder.filePath(QStringLiteral("big.png"));
    {
        QFile file(big);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        QFile source(good);
        ASSERT_TRUE(source.open(QIODevice::ReadOnly));
        file.write(source.readAll());
        // A valid picture followed by zeros that take the file past the limit. Its beginning could
        // still be decoded, so only the size can be the reason to refuse it.
        file.write(QByteArray(kMaxListIconBytes, '\0'));
    }
    struct Row {
        QString path;
        bool loads;
    };
    const Row rows[] = {{good, true},
                        {fifo, false},
                        {big, false},
                        {QStringLiteral("/dev/zero"), false},
                        {folder.path(), false},
                        {folder.filePath(QStringLiteral("missing.png")), false}};
    for (const Row& row : rows) {
        // Each path is tried twice, on the loader directly and through a redraw of the list. A
        // refused icon leaves the row's bitmap null.
        EXPECT_EQ(!LoadListIcon(row.path).isNull(), row.loads) << row.path.toStdString();
        ColorList list({QStringLiteral("one")});
        list.scene.pages[0]->SetApplets({QStringLiteral("one")}, row.path);
        list.sheet().DisplayCurrentPageOnLCDUsingTimer();
        EXPECT_EQ(!list.sheet().RowIcon(0).GetBitmap().isNull(), row.loads) << row.path.toStdString();
    }
}

// ---- screenshots ----

namespace {

// A monochrome sheet showing one real setting page, navigating.
template <class Page>
std::vector<uint8_t> SettingPageFrame(int value)
{
    MenuScene scene(kMono, 0);
    auto* page = new Page(scene.sheet.get());
    page->InitYourself(scene.sheet.get(), value);
    scene.sheet->AddPage(page);
    page->YouAreBeingShown();
    // Opens navigation, so the icon bar is part of the frame. The frame is returned as a copy and
    // outlives the scene.
    scene.Click(7);
    return scene.Frame();
}

void ExpectGolden(const std::vector<uint8_t>& frame, const QRect& region, const char* name)
{
    QString message;
    EXPECT_TRUE(lcdtest::matchesGolden(frame, region, QString::fromLatin1(name), &message)) << message.toStdString();
}

} // namespace

TEST(MenuScreens, MatchGoldens)
{
    // Holds the widgets' time still, so that animated pictures are drawn at the same frame on
    // every run.
    ManualWidgetClock clock(1000);
    // Page value 3 is trellis. The end-to-end test compares the frame that reaches its device with
    // this same picture, so a change to the page's look affects both tests.
    ExpectGolden(SettingPageFrame<CLCDPropertyPageAlgorithm160x43>(3), QRect(0, 0, 160, 43), "menu_algorithm.txt");
    ExpectGolden(SettingPageFrame<CLCDPropertyPageSwitchTime160x43>(5), QRect(0, 0, 160, 43), "menu_switch_time.txt");
    ExpectGolden(SettingPageFrame<CLCDPropertyPageBrightness160x43>(0), QRect(0, 0, 160, 43), "menu_brightness.txt");
    // Three applets fit the five rows; eight do not, which brings the scroll bar into the picture.
    for (int count : {3, 8}) {
        ColorList list(Applets(count));
        list.sheet().DisplayCurrentPageOnLCDUsingTimer();
        ExpectGolden(list.scene.Frame(), QRect(0, 0, 320, 240),
                     count == 3 ? "menu_list_3.png" : "menu_list_8.png");
    }
    ColorList clockglance({QStringLiteral("Clockglance"), QStringLiteral("Performance Monitor")});
    clockglance.sheet().DisplayCurrentPageOnLCDUsingTimer();
    ExpectGolden(clockglance.scene.Frame(), QRect(0, 0, 320, 240), "menu_list_clockglance.png");
}
