// The profile selector on the fake LCD link, with the real notification
// bus, profile manager and profiles, and settings in memory.
#include "ProfileStoreFixture.h"

#include "LCDUI/CProfileSelectorLCD.h"
#include "LCDUI/ZKLCDResources.h"

#include "Model/Interface/NotificationIds.h"
#include "Model/Shared/CProfile.h"
#include "ProfileMgr/CProfileMgr.h"
#include "platform/UserDefaults.h"

#include "FakeLcd.h"
#include "TestHome.h"
#include "WidgetClock.h"

#include <QColor>
#include <QImage>
#include <QRect>

#include <memory>
#include <utility>
#include <vector>

namespace {

// 7, 60 and 8 as the selector sends them; 8 with its path.
class Sent final : public IQVD_Object
{
public:
    Sent()
    {
        for (std::uint32_t id : {NOTIFY_PREFERENCES_CHANGED, NOTIFY_SELECTOR_PROFILE_CHOSEN,
                                 NOTIFY_FOREGROUND_APP_CHANGED})
            RegisterForNotification(id);
    }
    ~Sent() override { UnregisterForAllNotifications(); }
    void OnNotification(std::uint32_t id, IQVD_Object*, void* context) override
    {
        ids.push_back(id);
        if (id == NOTIFY_FOREGROUND_APP_CHANGED && context)
            path = *static_cast<const QString*>(context);
    }
    std::vector<std::uint32_t> ids;
    QString path;
};

class Selector : public ProfileStoreFixture
{
protected:
    void SetUp() override
    {
        ProfileStoreFixture::SetUp();
        manager = std::make_unique<CProfileMgr>(settings);
        manager->Initialize();
    }
    void TearDown() override
    {
        selector.reset();
        manager->ShutDown();
        manager.reset();
        ProfileStoreFixture::TearDown();
    }

    // The manager's list holds the desktop profile and `more` others.
    void addProfiles(int more)
    {
        for (int i = 0; i < more; ++i) {
            const QString guid = QStringLiteral("{5E1EC700-0000-4000-8000-%1}").arg(i, 12, 10, QLatin1Char('0'));
            manager->AddNewProfile(makeProfile(guid, QStringLiteral("Game %1").arg(i)));
        }
    }
    void start()
    {
        ZKSelectorHost host;
        host.settings = &settings;
        host.foregroundAppPath = [] { return QStringLiteral("/usr/games/front"); };
        host.editWindowIsModal = [this] { return editWindowModal; };
        selector = std::make_unique<CProfileSelectorLCD>(std::move(host));
        selector->Initialize();
        tick();
    }
    void tick()
    {
        clock.advance(25);
        m_Dispatcher.SendNotification(NOTIFY_LCD_TICK, nullptr, nullptr);
    }
    std::int32_t device(std::int32_t type) const { return lcd.device(lcd.link().connections.back().handle, type); }
    void press(std::int32_t type, std::uint32_t button)
    {
        lcd.Press(device(type), button);
        tick();
        lcd.Press(device(type), 0);
        tick();
    }
    // The last frames on both LCDs match the selector's golden pictures in
    // `folder`, or become them with `update`.
    void expectGoldenFrames(const QString& folder, bool update = false)
    {
        for (const auto& [type, name] :
             {std::pair{kFakeLcdMono, "selector-mono.png"}, std::pair{kFakeLcdColor, "selector-colour.png"}}) {
            const QImage frame = lcd.LastFrame(device(type)).convertToFormat(QImage::Format_RGB32);
            ASSERT_FALSE(frame.isNull()) << name;
            if (update) {
                EXPECT_TRUE(frame.save(folder + QLatin1String(name)));
                continue;
            }
            EXPECT_EQ(frame, QImage(folder + QLatin1String(name)).convertToFormat(QImage::Format_RGB32)) << name;
        }
    }
    IQVD_Profile* at(int position) { return manager->GetProfileByNo(position); }
    QString sid(int position) { return sidOf(at(position)); }

    FakeLcd lcd;
    ManualWidgetClock clock{90000};
    platform::UserDefaults settings{QString()};
    std::unique_ptr<CProfileMgr> manager;
    std::unique_ptr<CProfileSelectorLCD> selector;
    bool editWindowModal = false;
};

} // namespace

TEST_F(Selector, ConnectsSoThatVistrelMayStartIt)
{
    // Plain outputs: showing its pages says nothing on the script's 39.
    struct Shown final : IQVD_Object {
        Shown() { RegisterForNotification(NOTIFY_SCRIPT_LCD_SHOWN); }
        ~Shown() override { UnregisterForAllNotifications(); }
        void OnNotification(std::uint32_t, IQVD_Object*, void*) override { ++count; }
        int count = 0;
    } shown;
    addProfiles(2);
    start();
    press(kFakeLcdMono, 0x2);
    press(kFakeLcdColor, CLCDProfileSelectorColorScreen::kDownButton);
    EXPECT_EQ(shown.count, 0);
    const FakeLcdConnection& connection = lcd.connection(0);
    EXPECT_EQ(connection.friendlyName, "Profiles");
    EXPECT_EQ(connection.autoStart, 1);
    EXPECT_EQ(connection.capabilities, 3u);
    EXPECT_GT(lcd.SentCount(device(kFakeLcdMono)), 0u);
    EXPECT_GT(lcd.SentCount(device(kFakeLcdColor)), 0u);
}

TEST_F(Selector, WithOneProfileUpAndDownChangeNothing)
{
    ASSERT_EQ(manager->GetProfileCount(), 1);
    start();
    for (std::uint32_t button : {0x1u, 0x2u})
        press(kFakeLcdMono, button);
    for (std::uint32_t button : {0x1000u, 0x2000u})
        press(kFakeLcdColor, button);
    EXPECT_EQ(selector->MonoPage().GetSelected(), 0);
    EXPECT_EQ(selector->ColorPage().GetSelected(), 0);
    EXPECT_FALSE(selector->ColorPage().IsScrollBarShown());
}

TEST_F(Selector, ColourWindowAndScrollBar)
{
    struct Case {
        int profiles;
        bool bar;
        int step;
        int length;
    };
    for (const Case& c : {Case{7, false, 0, 0}, Case{8, true, 22, 158}, Case{20, true, 9, 63}}) {
        SCOPED_TRACE(c.profiles);
        addProfiles(c.profiles - manager->GetProfileCount());
        ASSERT_EQ(manager->GetProfileCount(), c.profiles);
        start();
        const CLCDProfileSelectorColorScreen& page = selector->ColorPage();
        EXPECT_EQ(page.IsScrollBarShown(), c.bar);
        if (c.bar) {
            EXPECT_EQ(page.GetThumbTop(), QPointF(312, 40));
            EXPECT_EQ(page.GetThumbMiddleSize().height(), c.length);
            EXPECT_EQ(page.GetThumbBottom().y(), 40 + c.length + 4);
        }
        // Down moves the selection; the seven-row window follows one row at
        // a time once the selection passes its last row.
        for (int i = 1; i < c.profiles + 2; ++i) {
            press(kFakeLcdColor, CLCDProfileSelectorColorScreen::kDownButton);
            const int selected = std::min(i, c.profiles - 1);
            EXPECT_EQ(page.GetSelected(), selected);
            EXPECT_EQ(page.GetFirstVisible(), std::max(0, selected - 6));
            EXPECT_EQ(page.GetBarOrigin().y(), 32 + 28 * (selected - page.GetFirstVisible()));
            if (c.bar) {
                EXPECT_EQ(page.GetThumbTop().y(), 40 + page.GetFirstVisible() * c.step);
            }
        }
        EXPECT_EQ(page.GetRowText(6), nameOf(at(c.profiles - 1)));
        for (int i = 0; i < c.profiles + 2; ++i)
            press(kFakeLcdColor, CLCDProfileSelectorColorScreen::kUpButton);
        EXPECT_EQ(page.GetSelected(), 0);
        EXPECT_EQ(page.GetFirstVisible(), 0);
        selector.reset();
    }
}

TEST_F(Selector, MonochromeRowsFollowTheSelection)
{
    addProfiles(4);
    start();
    const CLCDProfileSelectorMonoScreen& page = selector->MonoPage();
    EXPECT_EQ(page.GetRowName(0), nameOf(at(0)));
    EXPECT_TRUE(page.IsRowSelected(0));
    for (int i = 0; i < 3; ++i)
        press(kFakeLcdMono, 0x2);
    EXPECT_EQ(page.GetSelected(), 3);
    EXPECT_EQ(page.GetFirstVisible(), 1);
    EXPECT_TRUE(page.IsRowSelected(2));
    EXPECT_EQ(page.GetRowName(2), nameOf(at(3)));
    press(kFakeLcdMono, 0x2);
    press(kFakeLcdMono, 0x2);
    EXPECT_EQ(page.GetSelected(), 4);
}

TEST_F(Selector, LockingMovesAndUnlocks)
{
    addProfiles(3);
    start();
    Sent sent;
    // Lock position 1 on the colour LCD (OK, acting on release).
    press(kFakeLcdColor, CLCDProfileSelectorColorScreen::kDownButton);
    press(kFakeLcdColor, CLCDProfileSelectorColorScreen::kOKButton);
    EXPECT_TRUE(settings.boolean("PersistentProfileEnable"));
    EXPECT_EQ(settings.string("PersistentProfile"), sid(1));
    EXPECT_EQ(sent.ids, (std::vector<std::uint32_t>{7, 60}));

    // Locking another moves the lock: 7 and 60, no 8.
    sent.ids.clear();
    press(kFakeLcdMono, 0x2);
    press(kFakeLcdMono, 0x2);
    press(kFakeLcdMono, 0x4);
    EXPECT_EQ(settings.string("PersistentProfile"), sid(2));
    EXPECT_EQ(sent.ids, (std::vector<std::uint32_t>{7, 60}));

    // Lock on the locked one unlocks it: the id is kept, 8 goes with the
    // program in front.
    sent.ids.clear();
    press(kFakeLcdMono, 0x4);
    EXPECT_FALSE(settings.boolean("PersistentProfileEnable"));
    EXPECT_EQ(settings.string("PersistentProfile"), sid(2));
    EXPECT_EQ(sent.ids, (std::vector<std::uint32_t>{7, 60, 8}));
    EXPECT_EQ(sent.path, "/usr/games/front");
}

TEST_F(Selector, MarksAndTheLockIcon)
{
    addProfiles(8);
    start();
    const CLCDProfileSelectorMonoScreen& mono = selector->MonoPage();
    const CLCDProfileSelectorColorScreen& colour = selector->ColorPage();
    manager->ActivateProfile(at(1));
    tick();
    // Unlocked: the active mark on row 1 of both.
    EXPECT_TRUE(mono.IsRowMarkShown(1));
    EXPECT_EQ(mono.GetRowMark(1), ZKLCDPicture("LCD_ActiveProfile.ico"));
    EXPECT_FALSE(mono.IsRowMarkShown(0));
    EXPECT_TRUE(colour.IsActiveMarkShown());
    EXPECT_EQ(colour.GetActiveMarkOrigin(), QPointF(5, 60));
    EXPECT_EQ(mono.GetLockIcon(), ZKLCDPicture("LCD_Key_Locked.ico"));

    // Locked on position 2: the lock mark, no active mark on monochrome; on
    // colour the active mark goes while the locked profile is visible.
    settings.setValue("PersistentProfileEnable", true);
    settings.setValue("PersistentProfile", sid(2));
    tick();
    EXPECT_FALSE(mono.IsRowMarkShown(1));
    EXPECT_TRUE(mono.IsRowMarkShown(2));
    EXPECT_EQ(mono.GetRowMark(2), ZKLCDPicture("LCD_Key_Locked.ico"));
    EXPECT_TRUE(colour.IsLockMarkShown());
    EXPECT_FALSE(colour.IsActiveMarkShown());
    EXPECT_EQ(colour.GetLockMarkOrigin(), QPointF(5, 88));
    // The lock icon offers to unlock exactly on the locked profile.
    EXPECT_EQ(mono.GetLockIcon(), ZKLCDPicture("LCD_Key_Locked.ico"));
    press(kFakeLcdMono, 0x2);
    press(kFakeLcdMono, 0x2);
    EXPECT_EQ(mono.GetLockIcon(), ZKLCDPicture("LCD_Key_Unlocked.ico"));
    press(kFakeLcdMono, 0x2);
    EXPECT_EQ(mono.GetLockIcon(), ZKLCDPicture("LCD_Key_Locked.ico"));
}

namespace {

// The pixels a picture draws, within its 16 x 16 box.
QRect inkOf(const QImage& picture)
{
    QRect ink;
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x)
            if (picture.pixelColor(x, y).alpha() > 0 && picture.pixelColor(x, y).lightness() > 0)
                ink |= QRect(x, y, 1, 1);
    return ink;
}

} // namespace

// Row marks stand at x 3 in rows 10 pixels apart whose names start at x 15,
// and the lock icon at y 33 of the 43-pixel-high LCD: a mark drawn over the
// name's first letter or into the next row, or a lock whose body falls off
// the screen, is what the user saw with pictures that filled their box.
TEST_F(Selector, MonochromeMarksKeepBesideTheNamesAndOnTheLCD)
{
    constexpr int kMarkX = 3, kNameX = 15, kRowPitch = 10, kLockIconY = 33, kLcdHeight = 43;
    for (const char* name : {"LCD_ActiveProfile.ico", "LCD_Key_Locked.ico", "LCD_Key_Unlocked.ico"}) {
        const QRect ink = inkOf(ZKLCDPicture(QString::fromLatin1(name)));
        ASSERT_FALSE(ink.isEmpty()) << name;
        EXPECT_LT(kMarkX + ink.right(), kNameX - 1) << name;
        EXPECT_LT(ink.bottom(), kRowPitch - 1) << name;
        EXPECT_LT(kLockIconY + ink.bottom(), kLcdHeight) << name;
    }

    // On the LCD: the active profile's row shows its whole name beside the
    // star, the same pixels as a row without a mark.
    addProfiles(1);
    start();
    manager->ActivateProfile(at(1));
    press(kFakeLcdMono, 0x2);
    const QImage marked = lcd.LastFrame(device(kFakeLcdMono)).convertToFormat(QImage::Format_RGB32);
    ASSERT_TRUE(selector->MonoPage().IsRowMarkShown(1));
    manager->ActivateProfile(at(0));
    tick();
    const QImage unmarked = lcd.LastFrame(device(kFakeLcdMono)).convertToFormat(QImage::Format_RGB32);
    ASSERT_FALSE(selector->MonoPage().IsRowMarkShown(1));
    for (int y = kRowPitch; y < 2 * kRowPitch; ++y)
        for (int x = kNameX; x < marked.width(); ++x)
            EXPECT_EQ(marked.pixel(x, y), unmarked.pixel(x, y)) << x << "," << y;
}

TEST_F(Selector, FlashProfilesAndTheEditWindow)
{
    CProfile::SetServices({{}, [](void*) { return QStringLiteral("My keys"); }, {}});
    addProfiles(1);
    IQVD_Profile* flash = at(1);
    flash->SetProfilesToGoDeviceHandle(reinterpret_cast<void*>(7));
    start();
    EXPECT_EQ(selector->ColorPage().GetRowText(1), "(My keys) Game 0");
    EXPECT_EQ(selector->MonoPage().GetRowName(1), "Game 0");
    flash->SetProfilesToGoDeviceHandle(nullptr);
    CProfile::SetServices({});

    // While the profile edit window is modal, nothing is refreshed.
    editWindowModal = true;
    addProfiles(1);
    tick();
    EXPECT_EQ(selector->MonoPage().GetRowName(2), "");
    editWindowModal = false;
    tick();
    EXPECT_EQ(selector->MonoPage().GetRowName(2), nameOf(at(2)));
}

TEST_F(Selector, AShrinkingListKeepsTheSelectionInView)
{
    addProfiles(11);
    start();
    for (int i = 0; i < 11; ++i)
        press(kFakeLcdColor, CLCDProfileSelectorColorScreen::kDownButton);
    for (int i = 0; i < 11; ++i)
        press(kFakeLcdMono, 0x2);
    ASSERT_EQ(selector->ColorPage().GetFirstVisible(), 5);
    while (manager->GetProfileCount() > 4)
        manager->RemoveProfile(at(manager->GetProfileCount() - 1));
    tick();
    for (const CLCDProfileSelectorBase* page :
         {static_cast<const CLCDProfileSelectorBase*>(&selector->ColorPage()),
          static_cast<const CLCDProfileSelectorBase*>(&selector->MonoPage())}) {
        EXPECT_EQ(page->GetSelected(), 3);
        EXPECT_LE(page->GetFirstVisible(), page->GetSelected());
    }
    EXPECT_EQ(selector->ColorPage().GetFirstVisible(), 0);
    EXPECT_EQ(selector->ColorPage().GetBarOrigin().y(), 32 + 28 * 3);
    EXPECT_EQ(selector->MonoPage().GetFirstVisible(), 1);
}

TEST_F(Selector, ScreenshotsMatchTheGoldens)
{
    const QString folder = testsupport::sourceFolder() + QStringLiteral("/profiler/LCDUI/tests/golden/");
    const bool update = qEnvironmentVariableIntValue("SUITE_UPDATE_GOLDENS") == 1;
    addProfiles(9);
    start();
    manager->ActivateProfile(at(0));
    settings.setValue("PersistentProfileEnable", true);
    settings.setValue("PersistentProfile", sid(2));
    press(kFakeLcdMono, 0x2);
    press(kFakeLcdColor, CLCDProfileSelectorColorScreen::kDownButton);
    tick();
    expectGoldenFrames(folder, update);
}

// The pages are built when an LCD is first opened: LCDs that come after the
// start, with Vistrel or plugged in, show the list as LCDs there from the
// start do.
TEST_F(Selector, LCDsThatComeAfterTheStartShowTheList)
{
    const QString folder = testsupport::sourceFolder() + QStringLiteral("/profiler/LCDUI/tests/golden/");
    addProfiles(9);
    manager->ActivateProfile(at(0));
    settings.setValue("PersistentProfileEnable", true);
    settings.setValue("PersistentProfile", sid(2));
    for (const bool vistrelCameLater : {true, false}) {
        SCOPED_TRACE(vistrelCameLater ? "Vistrel came later" : "plugged in later");
        lcd.link().vistrelGone = vistrelCameLater;
        lcd.link().monoPresent = lcd.link().colorPresent = vistrelCameLater;
        start();
        EXPECT_FALSE(selector->PagesBuilt());
        if (vistrelCameLater) {
            lcd.link().vistrelGone = false;
        } else {
            lcd.Arrive(kFakeLcdMono);
            lcd.Arrive(kFakeLcdColor);
        }
        for (int i = 0; i < 400 && (lcd.link().connections.empty() || device(kFakeLcdColor) < 0); ++i)
            tick();
        ASSERT_FALSE(lcd.link().connections.empty());
        EXPECT_TRUE(selector->PagesBuilt());
        press(kFakeLcdMono, 0x2);
        press(kFakeLcdColor, CLCDProfileSelectorColorScreen::kDownButton);
        tick();
        expectGoldenFrames(folder);
        selector.reset();
    }
}

// The list as the program shows it when it starts with two stored profiles
// (in the order of their files), before and after the second row is locked:
// the pictures the end-to-end test expects.
TEST_F(Selector, TwoStoredProfilesAsTheProgramStarts)
{
    const QString folder = testsupport::sourceFolder() + QStringLiteral("/profiler/LCDUI/tests/golden/");
    const bool update = qEnvironmentVariableIntValue("SUITE_UPDATE_GOLDENS") == 1;
    manager->ShutDown();
    manager.reset();
    for (const QString& entry : QDir(m_Folder).entryList(QDir::Files))
        QFile::remove(m_Folder + "/" + entry);
    m_Store.Initialize();
    for (const auto& [guid, name] : {std::pair{"B7A70000-0000-4000-8000-0000000000B7", "Bravo Squad"},
                                     std::pair{"A7E4A000-0000-4000-8000-0000000000A7", "Arena Deathmatch"}}) {
        IQVD_Profile* profile = makeProfile(guid, name);
        ASSERT_EQ(m_Store.SaveProfile(profile), QVD_OK);
        m_ProfileFactory.Destroy(profile);
    }
    manager = std::make_unique<CProfileMgr>(settings);
    manager->Initialize();
    ASSERT_EQ(manager->GetProfileCount(), 2);
    EXPECT_EQ(nameOf(at(0)), "Arena Deathmatch");
    EXPECT_EQ(nameOf(at(1)), "Bravo Squad");
    manager->ActivateProfileByTarget(QString());
    start();
    const auto shot = [&](const char* name) {
        SCOPED_TRACE(name);
        tick();
        const QImage frame = lcd.LastFrame(device(kFakeLcdMono)).convertToFormat(QImage::Format_RGB32);
        if (update) {
            EXPECT_TRUE(frame.save(folder + QLatin1String(name)));
            return;
        }
        EXPECT_EQ(frame, QImage(folder + QLatin1String(name)).convertToFormat(QImage::Format_RGB32));
    };
    shot("selector-e2e-mono.png");
    press(kFakeLcdMono, 0x2);
    press(kFakeLcdMono, 0x4);
    EXPECT_EQ(settings.string("PersistentProfile"), "B7A70000-0000-4000-8000-0000000000B7");
    shot("selector-e2e-locked-mono.png");
}
