// The reserved-button menu of every device: the UI controller's menus per
// device, the pages by the device's ranges, commits against the real store
// and a simulated device, and the applet list page.

#include "MenuTestSupport.h"

#include "RenderHelpers.h"
#include "VistrelServerHarness.h"
#include "WidgetClock.h"

#include "EventBus/QVEventCodes.h"
#include "Server/QVArbitrator.h"
#include "UIController/Menu/LCDPropertyPageClientList.h"
#include "UIController/Menu/LCDReservedBtn.h"
#include "UIController/Menu/LCDSettingPages.h"
#include "UIController/Menu/VirtualLCDReservedBtn.h"
#include "UIController/QVUIController.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// The program's controller builds menus for the arbitrators of these tests.
class MenusEnabled : public ::testing::Environment {
public:
    // Global environments are set up before the first test runs, so menus are already on when a
    // test attaches its first device.
    void SetUp() override { QVUIController::GetUIController().SetMenusEnabled(true); }
};
// The framework owns and deletes the environment, so nothing here may. The pointer exists only to
// make the registration run during static initialisation, before the tests start.
const auto* const kMenusEnabled = ::testing::AddGlobalTestEnvironment(new MenusEnabled);

// Vistrel's managers and store with one device; its arbitrator and menu.
struct MenuDevice {
    // Returns only once the arbitrator and its menu exist, since both may come up some time after
    // the attach. The wait uses EXPECT because a fatal ASSERT returns from its function, which a
    // constructor does not allow.
    explicit MenuDevice(int lcdType)
    {
        id = lcdType == QVLCDKind::kMonochrome ? vistrel.AttachMono() : vistrel.AttachColor();
        EXPECT_TRUE(VistrelServerHarness::Eventually([&] {
            QVLCDDevice* device = vistrel.devices->GetDeviceForId(id);
            return device && device->GetArbitrator()
                   && QVUIController::GetUIController().GetEmbeddeUIController(Arbitrator());
        }));
        embedded = QVUIController::GetUIController().GetEmbeddeUIController(Arbitrator());
        menu = embedded->GetReservedButton();
        sheet = menu->GetYourPropertySheet();
    }
    // Looks the device up again on each call and yields null while there is no such device, so it
    // can be polled during the attach.
    QVArbitrator* Arbitrator() const
    {
        QVLCDDevice* device = vistrel.devices->GetDeviceForId(id);
        return device ? static_cast<QVArbitrator*>(device->GetArbitrator()) : nullptr;
    }
    DBLCDSettings Stored() const
    {
        DBLCDSettings settings {};
        vistrel.store->GetCopyOfLCDSettings(id, &settings);
        return settings;
    }
    // Changes the stored record as the pane would, without the device.
    template <class Change>
    void Store(Change change)
    {
        // Read, change, write back: fields the callback leaves alone keep their stored values, so
        // a test names only the ones it cares about.
        DBLCDSettings settings = Stored();
        change(settings);
        vistrel.store->LCDSettingsChangedByLCDSoftButtons(static_cast<int>(id), &settings);
    }

    // Declared first and so destroyed last: the reference to the embedded controller is dropped
    // while the managers and the store still exist.
    VistrelServerHarness vistrel;
    uint32_t id = 0;
    std::shared_ptr<QVEmbeddeUIController> embedded;
    CLCDReservedBtn* menu = nullptr;
    CLCDPropertySheet* sheet = nullptr;
};

} // namespace

TEST(UIController, EachDeviceHasItsOwnMenuOfItsKind)
{
    VistrelServerHarness vistrel;
    const uint32_t mono = vistrel.AttachMono();
    const uint32_t color = vistrel.AttachColor();
    QVUIController& ui = QVUIController::GetUIController();
    // Gives null until the device is there, which lets the wait below poll it from the moment of
    // the attach.
    auto arbitratorOf = [&](uint32_t id) {
        QVLCDDevice* device = vistrel.devices->GetDeviceForId(id);
        return device ? static_cast<QVArbitrator*>(device->GetArbitrator()) : nullptr;
    };
    ASSERT_TRUE(VistrelServerHarness::Eventually([&] {
        return ui.GetEmbeddeUIController(arbitratorOf(mono)) && ui.GetEmbeddeUIController(arbitratorOf(color));
    }));
    // Fetched once, after both menus are known to exist. The pointers then serve as the keys for
    // the controller's lookups, including those made after the menu has gone down.
    QVArbitrator* monoArbitrator = arbitratorOf(mono);
    QVArbitrator* colorArbitrator = arbitratorOf(color);
    auto monoMenu = ui.GetEmbeddeUIController(monoArbitrator);
    auto colorMenu = ui.GetEmbeddeUIController(colorArbitrator);
    // A dynamic_cast gives null for any other class, so these four checks pin the concrete menu
    // and virtual LCD built for each kind of device.
    EXPECT_NE(dynamic_cast<CLCDReservedBtn160x43*>(monoMenu->GetReservedButton()), nullptr);
    EXPECT_NE(dynamic_cast<CVirtualLCDReservedBtn160x43*>(monoMenu->GetEmbeddeUIProxy()), nullptr);
    EXPECT_NE(dynamic_cast<CLCDReservedBtn320x240*>(colorMenu->GetReservedButton()), nullptr);
    EXPECT_NE(dynamic_cast<CVirtualLCDReservedBtn320x240*>(colorMenu->GetEmbeddeUIProxy()), nullptr);
    EXPECT_EQ(ui.GetEmbeddedUIProxy(colorArbitrator), colorMenu->GetEmbeddeUIProxy());

    // Frames of the device's kind only.
    for (auto [menu, type] : {std::pair {monoMenu, QVLCDKind::kMonochrome}, std::pair {colorMenu, QVLCDKind::kColor}}) {
        const std::vector<uint8_t> own = lcdtest::Bitmap(type, 0);
        // 1 - type turns one kind into the other, which relies on the two kind constants adding up
        // to 1.
        const std::vector<uint8_t> other = lcdtest::Bitmap(1 - type, 0);
        EXPECT_EQ(menu->GetEmbeddeUIProxy()->GetType(), static_cast<int>(QVLCDKind::FormatOf(type)));
        // A frame of the wrong kind is answered with kBusy, so a caller cannot tell it from a busy
        // LCD by the result alone.
        EXPECT_EQ(menu->GetEmbeddeUIProxy()->SetBitmapSynchronous(other.data(), other.size(), 128), QVResult::kBusy);
    }

    // A press reaches only the menu of its own device.
    CLCDPropertySheet* monoSheet = monoMenu->GetReservedButton()->GetYourPropertySheet();
    CLCDPropertySheet* colorSheet = colorMenu->GetReservedButton()->GetYourPropertySheet();
    // The sheet remembers the last button state it was given, so the mono sheet must show 0x800
    // while the colour sheet still shows its initial 0.
    ui.ReservedButtonIsDown(monoArbitrator, 0x800);
    EXPECT_EQ(monoSheet->GetLastButtons(), 0x800);
    EXPECT_EQ(colorSheet->GetLastButtons(), 0);
    // Zero means no button is held; it ends the press before the menu is taken down.
    ui.ReservedButtonIsDown(monoArbitrator, 0);

    // Gone down, its presses are dropped; the other menu stays.
    ui.GoDown(monoArbitrator);
    EXPECT_EQ(ui.GetEmbeddeUIController(monoArbitrator), nullptr);
    // There is no result to check here: the call must simply cope with an arbitrator that no
    // longer has a menu.
    ui.ReservedButtonIsDown(monoArbitrator, 0x800);
    EXPECT_EQ(ui.GetEmbeddeUIController(colorArbitrator), colorMenu);
    // The copies in the loop's pairs ended with the loop, so a count of 1 means that this test
    // holds the last reference and the controller has let go of its own.
    EXPECT_TRUE(monoMenu.use_count() == 1);
}

TEST(ReservedButtonMenu, PagesFollowTheDevicesRanges)
{
    struct Row {
        const char* name;
        int lcdType;
        float brightnessRange, contrastRange;
        int pages;
        bool brightness, contrast;
    };
    // Four pages are always there. Ranges of 1.0 and 0.5 add none, giving 4; ranges of 2.0 and 3.0
    // add brightness and contrast on monochrome, giving 6, but only brightness on colour, giving
    // 5.
    const Row rows[] = {
        {"monochrome without ranges", QVLCDKind::kMonochrome, 1.0f, 0.5f, 4, false, false},
        {"monochrome with both ranges", QVLCDKind::kMonochrome, 2.0f, 3.0f, 6, true, true},
        {"colour never has a contrast page", QVLCDKind::kColor, 2.0f, 3.0f, 5, true, false},
    };
    for (const Row& row : rows) {
        MenuDevice device(row.lcdType);
        // The ranges go into the store before the menu below is built and shown, so that its first
        // opening already meets them.
        device.Store([&](DBLCDSettings& s) {
            s.brightnessRange = row.brightnessRange;
            s.contrastRange = row.contrastRange;
        });
        // A menu of its own on the device, opened for the first time here.
        QVArbitrator* arbitrator = device.Arbitrator();
        std::unique_ptr<CLCDReservedBtn> menu;
        QVProxyLCD* virtualLCD = nullptr;
        if (row.lcdType == QVLCDKind::kMonochrome) {
            menu = std::make_unique<CLCDReservedBtn160x43>(arbitrator);
            virtualLCD = new CVirtualLCDReservedBtn160x43(arbitrator, nullptr);
        } else {
            menu = std::make_unique<CLCDReservedBtn320x240>(arbitrator);
            virtualLCD = new CVirtualLCDReservedBtn320x240(arbitrator, nullptr);
        }
        menu->InitYourself(virtualLCD);
        CLCDPropertySheet* sheet = menu->GetYourPropertySheet();
        menu->PropertyPagesWillBeShown();
        // Fatal, because the checks below index into the sheet and mean nothing if the number of
        // pages is wrong.
        ASSERT_EQ(sheet->GetPageCount(), row.pages) << row.name;
        // The fixed pages come first and in this order on both kinds of device, so the optional
        // pages never shift their indexes.
        const std::vector<CLCDPropertyPage*> order {menu->GetClientListPage(), menu->GetAlgorithmPage(),
                                                    menu->GetQuickSwitchPage(), menu->GetSwitchTimePage()};
        for (size_t i = 0; i < order.size(); ++i)
            EXPECT_EQ(sheet->GetPage(static_cast<int>(i)), order[i]) << row.name << " page " << i;
        EXPECT_EQ(menu->GetBrightnessPage() != nullptr, row.brightness) << row.name;
        EXPECT_EQ(menu->GetContrastPage() != nullptr, row.contrast) << row.name;
        if (row.contrast) {
            // Index 5 is the sixth page: four fixed ones at 0 to 3, brightness at 4, then
            // contrast.
            EXPECT_EQ(sheet->GetPage(5), menu->GetContrastPage());
        }

        // A range changed later adds no page.
        device.Store([](DBLCDSettings& s) { s.brightnessRange = s.contrastRange = 9.0f; });
        menu->PropertyPagesWillBeShown();
        EXPECT_EQ(sheet->GetPageCount(), row.pages) << row.name;
        // The sheet is taken down while its menu and the device are both alive. The menu is
        // destroyed next, at the end of the round, and the device after it, being declared
        // earlier.
        sheet->PrepareForTakeDown();
    }
}

TEST(ReservedButtonMenu, OKCommitsTheChosenValuesAndCancelNothing)
{
    struct Row {
        const char* name;
        uint32_t algorithm, alerts;
        int chosen; // algorithm page value chosen before OK; -1: none
        uint32_t storedAlgorithm, storedAlerts;
    };
    // Stored alerts end up as 0 or 1: the 7 of the first row becomes 1. Staying on manual keeps
    // them, while moving from 3 to manual clears them even though they were set.
    const Row rows[] = {
        {"manual with alerts", 1, 7, -1, 1, 1},
        {"automatic keeps the alerts", 1, 0, CLCDAlgorithm::kAutomatic, 2, 0},
        {"smart to manual drops the alerts", 3, 1, CLCDAlgorithm::kManual, 1, 0},
    };
    for (const Row& row : rows) {
        MenuDevice device(QVLCDKind::kMonochrome);
        // Brightness gets a fraction and delay a plain value that no row touches, so the commit
        // can be checked both for what it converts and for what it must leave alone.
        device.Store([&](DBLCDSettings& s) {
            s.algorithm = row.algorithm;
            s.alerts = row.alerts;
            s.brightness = 1.9f;
            s.brightnessRange = 3.0f;
            s.delay = 5;
        });
        device.menu->PropertyPagesWillBeShown();
        // The choice is made after the pages are shown, as a user's would be, and stays pending in
        // the page until OK.
        if (row.chosen >= 0)
            device.menu->GetAlgorithmPage()->SetValueChosen(row.chosen);
        const DBLCDSettings before = device.Stored();
        device.menu->OnCancelButtonPressed();
        const DBLCDSettings unchanged = device.Stored();
        // Compares the whole record byte by byte, so a change to a field that this test never
        // names is caught as well.
        EXPECT_EQ(std::memcmp(&before, &unchanged, sizeof before), 0) << row.name;

        // OK follows Cancel with no new choice in between. The page still holds the chosen value,
        // as the last row shows: its stored 3 becomes 1 only now.
        device.menu->OnOKButtonPressed();
        const DBLCDSettings after = device.Stored();
        EXPECT_EQ(after.algorithm, row.storedAlgorithm) << row.name;
        EXPECT_EQ(after.alerts, row.storedAlerts) << row.name;
        // 1.9 comes back as 1.0: the fraction is cut off, since rounding would have given 2.0.
        EXPECT_EQ(after.brightness, 1.0f) << row.name;
        EXPECT_EQ(after.delay, 5u) << row.name;
        // The device took the record too.
        EXPECT_TRUE(VistrelServerHarness::Eventually([&] { return device.vistrel.mono->State(device.id).brightness == 1.0f; }))
            << row.name;
    }
}

TEST(ReservedButtonMenu, ForegroundAndManualAppletAreRecorded)
{
    MenuDevice device(QVLCDKind::kMonochrome);
    device.Store([](DBLCDSettings& s) {
        s.algorithm = 3;
        s.alerts = 1;
    });
    device.menu->PropertyPagesWillBeShown();
    device.menu->ForegroundModeEntered(1, 0, 0);
    // The store is read at once, without polling: the record must be written by the time the call
    // returns. Algorithm goes from 3 to 1 and alerts from 1 to 0.
    EXPECT_EQ(device.Stored().algorithm, 1u);
    EXPECT_EQ(device.Stored().alerts, 0u);
    // The page may catch up later than the store, hence the wait. Its value 0 goes with the stored
    // algorithm 1, so the two numberings must not be mixed.
    EXPECT_TRUE(VistrelServerHarness::Eventually([&] { return device.menu->GetAlgorithmPage()->GetValueChosen() == 0; }));
    // Recording the mode neither opens the menu nor moves it off its first page.
    EXPECT_EQ(device.sheet->GetState(), CLCDPropertySheet::kIdle);
    EXPECT_EQ(device.sheet->GetActivePageIndex(), 0);

    struct Row {
        QString path;
        QString stored;
    };
    // 9 characters of prefix and 300 more make 309, too long for the record. Such a path is stored
    // as empty instead of being cut short, and it also replaces the path stored by the row before,
    // so the order of the rows matters.
    const QString longPath = QStringLiteral("/applets/") + QString(300, QLatin1Char('x'));
    for (const Row& row : {Row {QStringLiteral("/applets/Clockglance"), QStringLiteral("/applets/Clockglance")},
                           Row {longPath, QString()}}) {
        device.menu->AnnounceManualModeClient(row.path);
        EXPECT_EQ(QString::fromUtf8(device.Stored().manualModeApplet), row.stored);
    }
}

// ---- the applet list, without an arbitrator ----

namespace {

// The defaults describe an applet that may be shown, so a test changes just the one argument that
// should get it skipped. The path follows from the name: two calls with the same name describe the
// same applet.
QVClientInformation Applet(const QString& name, bool enabled = true, bool running = true, uint32_t priority = 128)
{
    QVClientInformation client;
    client.SetFriendlyName(name);
    client.SetPath(QStringLiteral("/applets/") + name);
    client.SetEnableState(enabled ? 1 : 0);
    client.SetRunningState(running ? 1 : 0);
    client.SetPriority(priority);
    return client;
}

struct ListScene {
    // Members are initialised before this body runs, so the scene's sheet already exists when the
    // page is made for it.
    ListScene()
    {
        page = new CLCDPropertyPageClientList160x43(scene.sheet.get());
        page->InitYourself(scene.sheet.get(), nullptr, 1);
        scene.sheet->AddPage(page);
    }
    // The routine takes a non-const pointer, hence the cast. Callers pass temporaries that end
    // with the statement, so the page has to copy whatever it keeps.
    void Open(const QVClientInformation& client) { page->CompletionRoutine(80, 1541, 0, const_cast<QVClientInformation*>(&client)); }
    void Close(const QVClientInformation& client) { page->CompletionRoutine(80, 1542, 0, const_cast<QVClientInformation*>(&client)); }
    // Gives the entries in list order and marks those that are passed over, so one comparison
    // checks presence, order and whether each may be shown.
    std::vector<std::string> Names() const
    {
        std::vector<std::string> names;
        for (const ClientInformationEnableState& entry : page->GetApplets())
            names.push_back(entry.client.GetFriendlyName().toStdString() + (entry.listed ? "" : " (skipped)"));
        return names;
    }
    menutest::MenuScene scene {QVLCDKind::kMonochrome, 0};
    CLCDPropertyPageClientList160x43* page = nullptr;
};

} // namespace

// While its menu is open the LCD shows the menu: an applet sending at the
// top priority without the private lock does not take it. Once the device is
// lost the menu's frames are refused and nothing completes.
TEST(ReservedButtonMenu, MenuKeepsTheLCDUntilTheDeviceIsLost)
{
    MenuDevice device(QVLCDKind::kMonochrome);
    QVArbitrator* arbitrator = device.Arbitrator();
    ASSERT_NE(arbitrator, nullptr);
    QVProxyLCD* menuLCD = device.embedded->GetEmbeddeUIProxy();

    lcdtest::RecordingOwner owner;
    QVLCDDevice* lcd = device.vistrel.devices->GetDeviceForId(device.id);
    QVProxyLCD* applet = lcd->CreateProxyLCDForDevice(&owner);
    owner.Hold(applet);
    applet->SetName(QStringLiteral("Loud"));
    applet->SetPath(QStringLiteral("/applets/Loud"));
    applet->SetEnabledState(true);
    const std::vector<uint8_t> frame = lcdtest::Bitmap(QVLCDKind::kMonochrome, 0);
    ASSERT_EQ(applet->SetBitmapAsynchronous(frame.data(), frame.size(), 128), QVResult::kSuccess);
    // The applet must really hold the LCD before the press, or the menu's taking it over would
    // prove nothing.
    ASSERT_TRUE(VistrelServerHarness::Eventually([&] { return arbitrator->GetActiveProxy().get() == applet; }));
    // The helper builds the path /applets/Loud, the same as the proxy's above, so the entry in the
    // menu's list and the sending applet match.
    device.menu->GetClientListPage()->NewClientInformation(device.id, Applet(QStringLiteral("Loud")));

    arbitrator->ReservedButtonIsDown(0x800);
    EXPECT_TRUE(VistrelServerHarness::Eventually([&] { return arbitrator->GetActiveProxy().get() == menuLCD; }));
    for (int i = 0; i < 20; ++i) {
        // i + 1 keeps these frames apart from the first one, which was made with 0, and from one
        // another.
        const std::vector<uint8_t> loud = lcdtest::Bitmap(QVLCDKind::kMonochrome, i + 1);
        // The result is ignored on purpose: what counts is who holds the LCD afterwards, whether
        // or not the frame is accepted.
        applet->SetBitmapAsynchronous(loud.data(), loud.size(), 255);
        // Letting the simulated device finish after each frame gives the applet twenty separate
        // chances to take the LCD, not one burst.
        device.vistrel.mono->WaitIdle();
    }
    EXPECT_EQ(arbitrator->GetActiveProxy().get(), menuLCD);

    VistrelServerHarness::Detach(*device.vistrel.mono, device.id);
    // The loss is noticed some time after the detach, so frames are sent until one is refused with
    // kDeviceLost.
    EXPECT_TRUE(VistrelServerHarness::Eventually([&] {
        return menuLCD->SetBitmapSynchronous(frame.data(), frame.size(), 128) == QVResult::kDeviceLost;
    }));
    // Counted only after a refusal has been seen, so the next call is sure to be refused too and
    // must leave the number as it is.
    const int pending = menuLCD->PendingSynchronousUpdates();
    // Checks the refusal by number, so giving kDeviceLost another value would fail here even if
    // the name stayed.
    EXPECT_EQ(static_cast<uint32_t>(menuLCD->SetBitmapSynchronous(frame.data(), frame.size(), 128)), 0x80000012u);
    EXPECT_EQ(menuLCD->PendingSynchronousUpdates(), pending) << "a refused frame waits for no completion";
}

TEST(AppletList, FollowsTheAppletsThatOpenTheDevice)
{
    ListScene list;
    for (const char* name : {"A", "B", "C"})
        list.Open(Applet(QString::fromLatin1(name)));
    EXPECT_EQ(list.Names(), (std::vector<std::string> {"A", "B", "C"}));

    // From B, the next is C; from C it wraps to A.
    for (auto [from, to] : {std::pair {1, "C"}, std::pair {2, "A"}}) {
        // Brings the selection to the starting entry. The first round leaves it on C, index 2, so
        // the second round has no steps to make here.
        while (list.page->GetIndex() != from)
            list.page->ScrollUpList();
        list.page->ScrollUpList();
        EXPECT_EQ(list.page->GetCurrentName().toStdString(), to);
    }

    // Re-opening keeps the place; what may not be shown is listed but skipped.
    list.Open(Applet(QStringLiteral("A"), true, true, 0));
    list.Open(Applet(QStringLiteral("D"), false));
    list.Open(Applet(QStringLiteral("E"), true, false));
    EXPECT_EQ(list.Names(), (std::vector<std::string> {"A (skipped)", "B", "C", "D (skipped)", "E (skipped)"}));
    const QVariantMap dictionary = list.page->GetClientInformationDict().value();
    // The dictionary is keyed by name and holds only the entries that may be shown. A QVariantMap
    // sorts its keys, so this order is alphabetical and not that of the list.
    EXPECT_EQ(dictionary.keys(), (QStringList {QStringLiteral("B"), QStringLiteral("C")}));
    // Six steps over the two entries that can be shown go round several times, so the skipped ones
    // between and after them are passed repeatedly.
    for (int i = 0; i < 6; ++i) {
        list.page->ScrollUpList();
        EXPECT_NE(list.page->GetCurrentName(), QStringLiteral("D"));
    }

    // Two applets of one name make one entry of the dictionary.
    QVClientInformation twin = Applet(QStringLiteral("B"));
    // Another path makes this a second applet, appended as the sixth entry. The dictionary still
    // has 2 entries, B and C, because both applets share the key B.
    twin.SetPath(QStringLiteral("/elsewhere/B"));
    list.Open(twin);
    EXPECT_EQ(list.page->GetClientInformationDict()->size(), 2);

    // Removing the last entry while it is selected goes back to the first.
    list.page->ScrollDownList();
    // The twin is at index 5 of six and may be shown, so scrolling does come to rest on it. With a
    // skipped entry at the end this loop would not finish.
    while (list.page->GetIndex() != static_cast<int>(list.page->GetApplets().size()) - 1)
        list.page->ScrollUpList();
    list.Close(twin);
    // Index 0 is A, which is itself skipped: the selection returns to the start of the list, not
    // to the first entry that may be shown.
    EXPECT_EQ(list.page->GetIndex(), 0);

    // Nothing left to show: the no-applet text, the icon hidden.
    for (const char* name : {"B", "C"})
        list.Close(Applet(QString::fromLatin1(name)));
    // The list is not empty here, as A, D and E are still on it; none of them may be shown, and
    // that is what counts.
    EXPECT_FALSE(list.page->AnyItemsToDisplay());
    // Drawing comes before the checks because it is what sets the message and the visibility of
    // the widgets.
    list.page->GetBitmapToDisplay();
    EXPECT_EQ(list.page->GetCurrentMessage(), QStringLiteral("IDS_NOLCDAPPLICATION"));
    EXPECT_FALSE(list.page->IconWidget().IsVisible());
    EXPECT_TRUE(list.page->MessageWidget().IsVisible());
}

// The settings program sends back the applet's record as it read it, which
// may be before the applet's first frame (priority 0). The frames after it
// come at the priority already told, and only a change of priority is told
// again: the list keeps the frames' priority, and the user's changes.
TEST(AppletList, TheUsersRecordLeavesTheFramesPriority)
{
    namespace Session = QVEvent::AppletSession;
    ListScene list;
    // Sends the page any event of the applet session category, so that records of the same applet
    // can differ by the code they arrive under.
    const auto tell = [&](int32_t code, const QVClientInformation& client) {
        list.page->CompletionRoutine(Session::kCategory, code, 0, const_cast<QVClientInformation*>(&client));
    };
    const QVClientInformation readBeforeItsFirstFrame = Applet(QStringLiteral("Photoglance"), true, true, 0);
    tell(Session::kDeviceOpenedBroadcast, readBeforeItsFirstFrame);
    EXPECT_EQ(list.Names(), std::vector<std::string> {"Photoglance (skipped)"});
    // The helper's default priority of 128 replaces the 0, and the entry becomes showable.
    tell(Session::kPriorityInformation, Applet(QStringLiteral("Photoglance")));
    EXPECT_EQ(list.Names(), std::vector<std::string> {"Photoglance"});

    for (const bool enabled : {false, true}) {
        // Each round starts again from the old record, so priority 0 is sent both times. If the
        // list took it over, the applet would stay skipped in the second round, where it is
        // enabled.
        QVClientInformation changed = readBeforeItsFirstFrame;
        changed.SetEnableState(enabled ? 1 : 0);
        tell(Session::kClientInformationUpdated, changed);
        EXPECT_EQ(list.Names(), std::vector<std::string> {enabled ? "Photoglance" : "Photoglance (skipped)"});
        ASSERT_EQ(list.page->GetApplets().size(), 1u);
        // The 128 has to survive the disabling round too, or enabling the applet again could not
        // bring it back.
        EXPECT_EQ(list.page->GetApplets().front().client.GetPriority(), 128u);
    }

    // A frame at another priority is told, and the list follows it.
    tell(Session::kPriorityInformation, Applet(QStringLiteral("Photoglance"), true, true, 0));
    EXPECT_EQ(list.Names(), std::vector<std::string> {"Photoglance (skipped)"});
}

// An applet is recorded as it opens the device, which may be before its
// virtual LCD is known to the device's arbitrator: once it is, the applet is
// on the list, without waiting for news of it.
TEST(AppletList, AnAppletAllowedAfterItOpenedTheDeviceIsListed)
{
    MenuDevice device(QVLCDKind::kMonochrome);
    CLCDPropertyPageClientList* page = device.menu->GetClientListPage();
    ASSERT_NE(page, nullptr);
    // The record is accepted although the applet cannot be shown yet: being recorded and being
    // showable are separate states.
    ASSERT_TRUE(page->NewClientInformation(device.id, Applet(QStringLiteral("A"))));
    EXPECT_FALSE(page->AnyItemsToDisplay());

    lcdtest::RecordingOwner owner;
    QVLCDDevice* lcd = device.vistrel.devices->GetDeviceForId(device.id);
    ASSERT_NE(lcd, nullptr);
    QVProxyLCD* proxy = lcd->CreateProxyLCDForDevice(&owner);
    owner.Hold(proxy);
    proxy->SetName(QStringLiteral("A"));
    // Must equal the path that the helper gave the recorded applet, so that the two can be
    // matched.
    proxy->SetPath(QStringLiteral("/applets/A"));
    proxy->SetEnabledState(true);
    const std::vector<uint8_t> frame = lcdtest::Bitmap(QVLCDKind::kMonochrome, 0);
    ASSERT_EQ(proxy->SetBitmapAsynchronous(frame.data(), frame.size(), 128), QVResult::kSuccess);
    // Nothing has been sent to the page since the check that gave false, so the new answer comes
    // from the virtual LCD alone. It is expected at once, without polling.
    EXPECT_TRUE(page->AnyItemsToDisplay());
    EXPECT_EQ(page->GetClientInformationDict()->keys(), QStringList {QStringLiteral("A")});
}

// The monochrome menu as the user sees it: the quick switch's next applet,
// then, held, the full menu on the applet list.
TEST(AppletList, ScreensMatchGoldens)
{
    // A clock set by hand keeps widget time the same in each run, which a comparison with stored
    // screens needs. It is declared before the list and so outlives it.
    ManualWidgetClock clock(1000);
    ListScene list;
    // Set before the press below, which is then expected to start a quick switch.
    list.page->SetQuickSwitchMode(1);
    for (const char* name : {"Clockglance", "Performance Monitor"})
        list.Open(Applet(QString::fromLatin1(name)));
    list.scene.Reserved(true);
    ASSERT_EQ(list.scene.sheet->GetState(), CLCDPropertySheet::kQuickSwitch);
    QString message;
    EXPECT_TRUE(lcdtest::matchesGolden(list.scene.Frame(), QRect(0, 0, 160, 43), QStringLiteral("menu_quick_switch.txt"),
                                       &message))
        << message.toStdString();

    // Moves time 0.5 past the long-press limit with the button still down. The completion that
    // follows gives the sheet the occasion to notice it and go from quick switch to the full menu.
    list.scene.now += CLCDPropertySheet::kLongPress + 0.5;
    list.scene.Completion();
    ASSERT_EQ(list.scene.sheet->GetState(), CLCDPropertySheet::kNavigating);
    EXPECT_TRUE(lcdtest::matchesGolden(list.scene.Frame(), QRect(0, 0, 160, 43), QStringLiteral("menu_applet_list.txt"),
                                       &message))
        << message.toStdString();
}

TEST(AppletList, NameFillsTheLCDWithoutTheIconBar)
{
    ListScene list;
    list.Open(Applet(QStringLiteral("A")));
    list.page->SetupDisplayInfoForCurrentValue();
    list.page->GetBitmapToDisplay();
    // With no icon bar the name takes all 43 rows of the LCD.
    EXPECT_EQ(list.page->NameWidget().GetHeight(), 43);
    list.scene.Click(7);
    ASSERT_TRUE(list.scene.sheet->AreNavigationControlsShowing());
    // The layout is worked out again by drawing, so the new height can be read only after this
    // call: 32 rows, leaving 11 of the 43 to the icon bar.
    list.page->GetBitmapToDisplay();
    EXPECT_EQ(list.page->NameWidget().GetHeight(), 32);
}
