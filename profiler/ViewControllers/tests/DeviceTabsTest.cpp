// The device tabs, driven by simulated devices arriving and leaving through
// the real device manager, in a window with a recording controller; and a
// small main window that shows the selected device's picture.

#include "RecordingMainWindow.h"

#include "ViewControllers/ZKTabController.h"
#include "ViewControllers/ZKTabMatrix.h"
#include "ViewControllers/ZKUIController.h"

#include "EDM/CQVD_DeviceMgr.h"
#include "EDM/ProductIds.h"
#include "EDMZentrikAPI/ZentrikInterface.h"
#include "FunctionTable/EDMFunctionTable.h"
#include "Model/Interface/IQVD_Object.h"
#include "Model/Interface/NotificationIds.h"
#include "Model/Shared/ZKNotificationDispatcher.h"
#include "Utilities/ProfilerIdentity.h"
#include "platform/StringTable.h"

#include "MainLoop.h"
#include "TestHome.h"
#include "PlugInTestSupport.h"
#include "WindowGoldens.h"

#include <QAccessible>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

using edmtest::PlugInControl;
using edmtest::PlugInFolder;

namespace {

// The device handles that notification 73 carried, in order.
class TabChangeLog final : public IQVD_Object
{
public:
    // Registration lasts exactly as long as the object, so a notice cannot reach a log that has
    // been destroyed.
    TabChangeLog() { RegisterForNotification(NOTIFY_DEVICE_TAB_CHANGED); }
    ~TabChangeLog() override { UnregisterForAllNotifications(); }
    void OnNotification(std::uint32_t, IQVD_Object*, void* context) override
    {
        // The context pointer carries the handle as its numeric value; it is never dereferenced.
        handles.push_back(static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(context)));
    }

    std::vector<std::uint32_t> handles;
};

// Joins simulated plug-ins, the device manager, the tab controller and a recording main window. A
// test attaches or detaches a device through plug and unplug, which run the main loop until the
// tab-change notice arrives, and then reads the results from the strip, the controller, the
// recorder and the log of handles.
class DeviceTabs : public testing::Test
{
protected:
    // The geometry before any tab is shown. Tests compare against it to see the window grow by the
    // strip's height and shrink back.
    static constexpr QRect kWindow{100, 120, 800, 560};

    void SetUp() override
    {
        platform::StringTable::setMainTable(platform::StringTable::load(kProfilerProgramName));
        folder.Add("edmtest_keyboard", "keyboard.so");
        folder.Add("edmtest_gameboard", "gameboard.so");
        // The plug-ins are in the folder before the manager is built over it, and the controls
        // come after the manager because they ask the registry for the plug-in paths.
        manager = std::make_unique<CQVD_DeviceMgr>(QString::fromStdString(folder.Path()));
        keyboards = std::make_unique<PlugInControl>(EDMZentrikRegistry().PlugInPath("40"));
        gameboards = std::make_unique<PlugInControl>(EDMZentrikRegistry().PlugInPath("20"));
        // A fatal failure here skips the test body but not TearDown, which copes because resetting
        // an empty pointer does nothing.
        ASSERT_TRUE(keyboards->Loaded());
        ASSERT_TRUE(gameboards->Loaded());
        window.setGeometry(kWindow);
        // The window is the parent and deletes the strip, so the fixture keeps only a plain
        // pointer.
        strip = new ZKTabMatrix(&window);
        tabs = std::make_unique<ZKTabController>(strip, &window);
        attachController(recorder);
    }

    void TearDown() override
    {
        // The tab controller goes first, while the strip, the window and the devices it works with
        // still exist. The manager goes after the plug-in controls, and the final turn of the main
        // loop lets queued work run before the remaining members are destroyed.
        tabs.reset();
        keyboards.reset();
        gameboards.reset();
        manager.reset();
        testsupport::runMainLoopOnce();
    }

    void attachController(ZKMainWindowController& controller) { controller.attachToWindow(&window); }

    // Plugs a device in and waits until the tabs have announced it.
    std::uint32_t plug(std::uint16_t product)
    {
        // Only Lark is attached through the gameboard plug-in; every other product goes through
        // the keyboard one.
        PlugInControl& plugIn = product == kProductIDLark ? *gameboards : *keyboards;
        // Counted before attaching, so a notice that arrives during Attach itself still ends the
        // wait below.
        const std::size_t before = changes.handles.size();
        const std::uint32_t handle = plugIn.Attach(kVendorID, product);
        EXPECT_NE(handle, 0u);
        EXPECT_TRUE(testsupport::runMainLoopUntil([&] { return changes.handles.size() > before; }));
        return handle;
    }

    void unplug(std::uint32_t handle)
    {
        const std::size_t before = changes.handles.size();
        // Detach returns nonzero when the keyboard plug-in does not detach the handle, and the
        // gameboard plug-in is then tried. Callers therefore need not remember which plug-in a
        // handle came from.
        const bool gameboard = keyboards->Detach(handle) != 0;
        if (gameboard)
            gameboards->Detach(handle);
        EXPECT_TRUE(testsupport::runMainLoopUntil([&] { return changes.handles.size() > before; }));
    }

    // Takes the handles of the first kCellCount rows, in tab order. Rows beyond that are known to
    // the controller but have no tab.
    std::vector<std::uint32_t> shownHandles() const
    {
        std::vector<std::uint32_t> shown;
        for (const ZKDeviceRow& row : tabs->devices()) {
            if (shown.size() < ZKTabMatrix::kCellCount)
                shown.push_back(row.deviceHandle);
        }
        return shown;
    }

    // Reads the five cells with tags 4000 to 4004 from left to right and writes "-" for a disabled
    // one, so a single comparison covers order, names and unused tabs.
    QStringList titles() const
    {
        QStringList all;
        for (int tag = 4000; tag <= 4004; ++tag) {
            const ZKCustomizedBtnCell* cell = strip->cellWithTag(tag);
            all << (cell->isEnabled() ? cell->title() : QString("-"));
        }
        return all;
    }

    // The x position is 90 pixels into the cell, so index 2 gives 2 * kCellWidth + 90, in the
    // strip's own coordinates.
    QPoint tabCentre(int index) const { return {index * ZKTabMatrix::kCellWidth + 90, ZKTabMatrix::kHeight / 2}; }

    PlugInFolder folder;
    std::unique_ptr<CQVD_DeviceMgr> manager;
    std::unique_ptr<PlugInControl> keyboards;
    std::unique_ptr<PlugInControl> gameboards;
    ZKNotificationDispatcher bridge;
    TabChangeLog changes;
    QWidget window;
    ZKTabMatrix* strip = nullptr;
    RecordingMainWindow recorder;
    // Declared last and so destroyed first, ahead of the window and recorder, even if TearDown has
    // not reset it.
    std::unique_ptr<ZKTabController> tabs;
};

} // namespace

TEST_F(DeviceTabs, ANewDeviceTakesTheFirstTabAndTheWindowGrowsDownwards)
{
    EXPECT_TRUE(strip->isHidden());
    const std::uint32_t heron = plug(kProductIDHeron);
    EXPECT_EQ(changes.handles, std::vector<std::uint32_t>{heron});
    EXPECT_FALSE(strip->isHidden());
    EXPECT_TRUE(strip->isEnabled());
    EXPECT_EQ(strip->pos(), QPoint(0, 0));
    EXPECT_EQ(tabs->selectedTab(), 4000);
    EXPECT_EQ(strip->selectedTag(), 4000);
    EXPECT_EQ(titles(), QStringList({"Heron", "-", "-", "-", "-"}));
    // Only the bottom edge moves: the top left corner stays at (100, 120) and the height becomes
    // 560 + kHeight.
    EXPECT_EQ(window.geometry(), kWindow.adjusted(0, 0, 0, ZKTabMatrix::kHeight));
    EXPECT_EQ(recorder.comboboxPositions, std::vector<int>{1});
    // A DeviceChange holds layout, handle and family in that order; Heron is layout 0, family 1.
    EXPECT_EQ(recorder.deviceChanges, (std::vector<DeviceChange>{{0, heron, 1}}));
    EXPECT_EQ(tabs->getCurrentDeviceHandle(), heron);
    const ZKDeviceRow& row = tabs->devices().front();
    EXPECT_EQ(row.wPid, kProductIDHeron);
    EXPECT_EQ(row.pKeyCount, 18u);
    EXPECT_FALSE(row.isFlashDevice);

    const std::uint32_t vireo = plug(kProductIDVireo);
    // New devices are put in front, so Heron moves from tag 4000 to 4001 and the selection goes to
    // Vireo.
    EXPECT_EQ(titles(), QStringList({"Vireo", "Heron", "-", "-", "-"}));
    EXPECT_EQ(tabs->getCurrentDeviceHandle(), vireo) << "the newest device is selected";
    EXPECT_TRUE(tabs->devices().front().isFlashDevice);
    EXPECT_EQ(window.geometry(), kWindow.adjusted(0, 0, 0, ZKTabMatrix::kHeight)) << "grows once";
    EXPECT_EQ(recorder.deviceChanges.back(), (DeviceChange{3, vireo, 1}));
    // Both removals come from Vireo, since Heron neither is a flash device nor has a model that
    // drops the menu.
    EXPECT_EQ(recorder.menusRemoved, 2) << "the arrival of a device with profiles to go, then its model";
}

TEST_F(DeviceTabs, ADeviceWithoutPKeysGetsNoTabButIsAnnounced)
{
    // The wait inside plug ends only because the handle is announced even though the device gets
    // no row.
    const std::uint32_t speakers = plug(kProductIDEgret);
    EXPECT_EQ(changes.handles, std::vector<std::uint32_t>{speakers});
    EXPECT_TRUE(tabs->devices().empty());
    EXPECT_TRUE(strip->isHidden());
    EXPECT_EQ(window.geometry(), kWindow) << "no empty strip";
    EXPECT_TRUE(recorder.deviceChanges.empty());
    EXPECT_TRUE(recorder.comboboxPositions.empty());

    unplug(speakers);
    EXPECT_EQ(changes.handles, (std::vector<std::uint32_t>{speakers, speakers}));
    EXPECT_TRUE(recorder.deviceChanges.empty());
    EXPECT_EQ(window.geometry(), kWindow);
}

TEST_F(DeviceTabs, ASixthDeviceWaitsForAFreeTab)
{
    const std::uint32_t first = plug(kProductIDHeron);
    plug(kProductIDWren);
    const std::uint32_t third = plug(kProductIDTern);
    plug(kProductIDFinch);
    plug(kProductIDWrenSecond);
    plug(kProductIDLark);
    // The controller keeps all six rows, newest first. Heron, plugged in first, is at index 5, one
    // past the last cell.
    ASSERT_EQ(tabs->devices().size(), 6u);
    EXPECT_EQ(titles(), QStringList({"Lark", "Wren 6-key", "Finch", "Tern",
                                     "Wren"}));
    const std::vector<std::uint32_t> shown = shownHandles();
    EXPECT_EQ(std::count(shown.begin(), shown.end(), first), 0) << "no tab for the oldest";

    // Tern sits at index 3. Its removal moves Wren from index 4 to 3 and Heron from 5 to 4, which
    // gives Heron the last tab.
    unplug(third);
    EXPECT_EQ(titles(), QStringList({"Lark", "Wren 6-key", "Finch", "Wren",
                                     "Heron"}));
    // Lark was selected as the newest device, and a removal to its right leaves it selected at the
    // front.
    EXPECT_EQ(tabs->getCurrentDeviceHandle(), tabs->devices().front().deviceHandle);
}

TEST_F(DeviceTabs, RemovalsKeepOrMoveTheSelectionAsTheTabsShift)
{
    const std::uint32_t a = plug(kProductIDHeron);
    const std::uint32_t b = plug(kProductIDVireo);
    const std::uint32_t c = plug(kProductIDTern); // tabs: c b a
    // Arrivals select the newest device, so the click is needed to put the selection on a, at tag
    // 4002, with other tabs to its left.
    QTest::mouseClick(strip, Qt::LeftButton, {}, tabCentre(2));
    ASSERT_EQ(tabs->getCurrentDeviceHandle(), a);

    recorder.deviceChanges.clear();
    unplug(b); // tabs: c a; a stays selected
    // Device b was at index 1, left of the selection, so the tag falls from 4002 to 4001 while the
    // device stays the same.
    EXPECT_EQ(tabs->selectedTab(), 4001);
    EXPECT_EQ(tabs->getCurrentDeviceHandle(), a);
    // The main window is told of a again although the selected device has not changed.
    EXPECT_EQ(recorder.deviceChanges, (std::vector<DeviceChange>{{0, a, 1}}));

    unplug(a); // the selected one goes: the tab on its left
    // Index 1 was selected and removed, so the selection falls back to index 0, which is c.
    EXPECT_EQ(tabs->getCurrentDeviceHandle(), c);
    EXPECT_EQ(strip->selectedTag(), 4000);

    const std::uint32_t d = plug(kProductIDFinch); // tabs: d c
    unplug(d); // the selected first tab goes: the device now first
    EXPECT_EQ(tabs->getCurrentDeviceHandle(), c);
    EXPECT_EQ(tabs->selectedTab(), 4000);
    // With no tab to the left, the selection stays at index 0 and now means c, a Tern with layout
    // 5. The main window hears of c, while the notice below still names d.
    EXPECT_EQ(recorder.deviceChanges.back(), (DeviceChange{5, c, 1}));
    EXPECT_EQ(changes.handles.back(), d) << "the removal names the device removed";
}

TEST_F(DeviceTabs, ClicksAnnounceTheDeviceAndArrowsStepWithoutNotice)
{
    window.show();
    // The window has to be on screen, because the key presses later depend on the strip taking
    // keyboard focus.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    const std::uint32_t first = plug(kProductIDHeron);
    // Two devices of one product, so that moving between them changes the device but not the
    // model.
    const std::uint32_t second = plug(kProductIDHeron);
    const std::uint32_t lark = plug(kProductIDLark); // tabs: lark second first
    recorder.deviceChanges.clear();
    changes.handles.clear();

    QTest::mouseClick(strip, Qt::LeftButton, {}, tabCentre(1));
    EXPECT_EQ(changes.handles, std::vector<std::uint32_t>{second});
    // Going from Lark to a Heron changes the layout from 2 to 0, so a full device change is
    // reported.
    EXPECT_EQ(recorder.deviceChanges, (std::vector<DeviceChange>{{0, second, 1}}));
    QTest::mouseClick(strip, Qt::LeftButton, {}, tabCentre(2));
    EXPECT_EQ(changes.handles, (std::vector<std::uint32_t>{second, first}));
    EXPECT_EQ(recorder.deviceChanges.size(), 1u) << "the same model keeps its layout";
    EXPECT_EQ(recorder.currentDevices, std::vector<std::uint32_t>{first}) << "but the device is the current one";
    // Tag 4002 is already selected and index 4 has no device, so neither click may add a handle to
    // the log.
    QTest::mouseClick(strip, Qt::LeftButton, {}, tabCentre(2));
    QTest::mouseClick(strip, Qt::LeftButton, {}, tabCentre(4));
    EXPECT_EQ(changes.handles.size(), 2u) << "the selected tab and an unused one do nothing";
    EXPECT_EQ(strip->selectedTag(), 4002);

    // Right on the last tab in use stays; left steps without notice.
    EXPECT_EQ(QApplication::focusWidget(), strip) << "a click gives the strip the keyboard";
    QTest::keyClick(strip, Qt::Key_Right);
    EXPECT_EQ(tabs->selectedTab(), 4002);
    // Up steps left just as Left does, and Down further on steps right.
    QTest::keyClick(strip, Qt::Key_Up);
    EXPECT_EQ(tabs->selectedTab(), 4001);
    // The step from the first Heron to the second keeps the model, so no further device change is
    // recorded.
    EXPECT_EQ(recorder.deviceChanges.size(), 1u);
    QTest::keyClick(strip, Qt::Key_Left);
    EXPECT_EQ(tabs->selectedTab(), 4000);
    EXPECT_EQ(strip->selectedTag(), 4000);
    // Stepping by key still tells the main window about a new model; only the notification is left
    // out.
    EXPECT_EQ(recorder.deviceChanges.back(), (DeviceChange{2, lark, 2}));
    // Already at the first tab, so the selection stays there and does not wrap round to the last.
    QTest::keyClick(strip, Qt::Key_Left);
    EXPECT_EQ(tabs->selectedTab(), 4000);
    QTest::keyClick(strip, Qt::Key_Down);
    EXPECT_EQ(tabs->selectedTab(), 4001);
    EXPECT_EQ(changes.handles.size(), 2u) << "the arrows send no notice";

    QAccessibleInterface* tab = QAccessible::queryAccessibleInterface(strip->cellWithTag(4000));
    ASSERT_TRUE(tab);
    EXPECT_EQ(tab->text(QAccessible::Name), "Lark");
}

TEST_F(DeviceTabs, TheLastRemovalHidesTheStripAndShrinksTheWindow)
{
    const std::uint32_t wren = plug(kProductIDWren);
    unplug(wren);
    EXPECT_TRUE(strip->isHidden());
    EXPECT_FALSE(strip->isEnabled());
    EXPECT_EQ(window.geometry(), kWindow);
    // Position 1 is sent when the strip appears and 0 when the last device has gone.
    EXPECT_EQ(recorder.comboboxPositions, (std::vector<int>{1, 0}));
    // A handle of 0 means that no device is selected, which is why plug insists on a nonzero one.
    EXPECT_EQ(tabs->getCurrentDeviceHandle(), 0u);
    EXPECT_EQ(changes.handles, (std::vector<std::uint32_t>{wren, wren}));
}

TEST(DeviceModels, ChooseLayoutAndFamilyByProduct)
{
    const struct
    {
        std::uint16_t product;
        // Holds the layout, the family and whether the profiles-to-go menu is removed, in that
        // order. The unlisted product 0x7777 gets {0, 1, false}, the same as Heron, so an unknown
        // device falls back to that layout and keeps the menu.
        ZKModelChoice choice;
    } kRows[] = {
        {kProductIDLark, {2, 2, true}},         {kProductIDWrenSecond, {1, 1, false}},
        {kProductIDVireo, {3, 1, true}},        {kProductIDTern, {5, 1, false}},
        {kProductIDFinch, {4, 1, true}},        {kProductIDFinchSecond, {4, 1, true}},
        {kProductIDWren, {0, 1, false}},        {kProductIDHeron, {0, 1, false}},
        {kProductIDKeyboardB, {0, 1, false}},   {0x7777, {0, 1, false}},
    };
    for (const auto& row : kRows) {
        const ZKModelChoice choice = ZKTabController::modelForProduct(row.product);
        EXPECT_EQ(choice.layout, row.choice.layout) << std::hex << row.product;
        EXPECT_EQ(choice.family, row.choice.family) << std::hex << row.product;
        EXPECT_EQ(choice.removesProfilesToGoMenu, row.choice.removesProfilesToGoMenu) << std::hex << row.product;
    }
}

TEST_F(DeviceTabs, UpdatingTheLayoutTellsTheMainWindowTheModel)
{
    for (std::uint16_t product : {kProductIDLark, kProductIDTern, kProductIDFinchSecond}) {
        recorder.deviceChanges.clear();
        recorder.menusRemoved = 0;
        // No device is plugged in here; 77 is just a number that must reach the main window
        // unchanged. For Tern the expected change is {5, 77, 1} with no menu removed.
        tabs->updateLayout(product, 77);
        const ZKModelChoice model = ZKTabController::modelForProduct(product);
        EXPECT_EQ(recorder.deviceChanges, (std::vector<DeviceChange>{{model.layout, 77, model.family}}));
        EXPECT_EQ(recorder.menusRemoved, model.removesProfilesToGoMenu ? 1 : 0);
    }
}

namespace {

// A main window as small as can be: the strip over the selected device's
// picture.
class PictureWindow final : public RecordingMainWindow
{
public:
    explicit PictureWindow(QWidget& window) : mWindow(window) {}

    void deviceChanged(int layout, std::uint32_t deviceHandle, int family) override
    {
        RecordingMainWindow::deviceChanged(layout, deviceHandle, family);
        // The old picture is released before the new one is made, so two layouts are never in the
        // window together.
        picture.reset();
        picture = ZKUIController::forLayout(layout);
        picture->loadLayout();
        picture->currentLayout()->setParent(&mWindow);
        // The offset uses mStripShown as it stands now, so setComboboxPosition has to be called
        // before the deviceChanged it should affect.
        picture->currentLayout()->move(0, mStripShown ? ZKTabMatrix::kHeight : 0);
        // Qt hides a widget when its parent changes, so it has to be shown again explicitly.
        picture->currentLayout()->show();
        picture->loadLayoutForSelectedDevice();
    }
    void setComboboxPosition(int position) override
    {
        RecordingMainWindow::setComboboxPosition(position);
        mStripShown = position == 1;
    }

    // Null until the first device change; a test has to check it before use.
    std::unique_ptr<ZKUIController> picture;

private:
    QWidget& mWindow;
    bool mStripShown = false;
};

} // namespace

TEST_F(DeviceTabs, AMainWindowShowsThePictureOfTheSelectedDevice)
{
    // Rendering is pinned before anything is drawn, because the strip is later compared with a
    // stored picture.
    testsupport::pinWindowRendering();
    PictureWindow main(window);
    attachController(main);
    auto* backdrop = new ZKToolBarView(&window);
    // Covers the same band as the strip, which gives the area grabbed below a set background
    // colour.
    backdrop->setGeometry(0, 0, window.width(), ZKTabMatrix::kHeight);
    backdrop->setColor(QColor(24, 26, 30));
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

    const std::uint32_t lark = plug(kProductIDLark);
    const std::uint32_t heron = plug(kProductIDHeron);
    EXPECT_EQ(titles(), QStringList({"Heron", "Lark", "-", "-", "-"}));
    ASSERT_TRUE(main.picture);
    // Heron arrived last and is selected, so its layout has replaced the one loaded for Lark.
    EXPECT_EQ(main.picture->nibName(), "ZKUILayoutThistle");
    EXPECT_EQ(main.picture->currentLayout()->pos(), QPoint(0, ZKTabMatrix::kHeight));
    EXPECT_TRUE(main.picture->currentLayout()->viewWithTag(1018));
    int pictures = 0;
    for (QObject* child : window.children())
        pictures += dynamic_cast<ZKLayoutView*>(child) != nullptr;
    // Two device changes have happened by now; a single layout among the window's children shows
    // that the first picture was taken away.
    EXPECT_EQ(pictures, 1);
    QString why;
    EXPECT_TRUE(testsupport::matchesWindowGolden(
        window.grab(QRect(0, 0, window.width(), ZKTabMatrix::kHeight)).toImage(),
        testsupport::sourceFolder() + QStringLiteral("/profiler/ViewControllers/tests/golden/device-tabs.png"), &why))
        << qPrintable(why);

    // Lark is at index 1. Selecting it changes the model, so the picture is replaced and the
    // change reads layout 2, family 2.
    QTest::mouseClick(strip, Qt::LeftButton, {}, tabCentre(1));
    EXPECT_EQ(main.picture->nibName(), "ZKUILayoutZephyr");
    EXPECT_TRUE(main.picture->currentLayout()->viewWithTag(1029));
    EXPECT_FALSE(main.picture->currentLayout()->viewWithTag(1031));
    EXPECT_EQ(main.deviceChanges.back(), (DeviceChange{2, lark, 2}));

    // Heron is to the left of the selection, so Lark first moves to the front tab, and its own
    // removal then empties the strip.
    unplug(heron);
    unplug(lark);
    EXPECT_TRUE(strip->isHidden());
    EXPECT_EQ(window.geometry(), kWindow);
}
