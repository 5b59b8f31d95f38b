#include "ProfilerLCDFixture.h"

#include "LCDUI/ZKLCDResources.h"

#include "Model/Interface/IQVD_Macro.h"
#include "Model/Interface/IQVD_Profile.h"
#include "Utilities/KeyCodes.h"

#include "TestHome.h"
#include "platform/Places.h"

#include <QImage>

#include <algorithm>
#include <functional>
#include <map>
#include <ostream>
#include <utility>
#include <vector>

namespace {

const char kGuidA[] = "{0A000000-0000-4000-8000-00000000000A}";
const char kGuidB[] = "{0B000000-0000-4000-8000-00000000000B}";

bool expired(const CLCDPage& page)
{
    return page.HasExpired();
}

} // namespace

// ------------------------------------------------------------- connection

TEST_F(ProfilerLCD, ConnectsUnderItsNameAndRetriesWithoutVistrel)
{
    lcd.link().vistrelGone = true;
    start();
    EXPECT_TRUE(lcd.link().connections.empty() || !lcd.link().connections.back().connected);
    IQVD_Profile* profile = keep(makeProfile(kGuidA, "Arena"));
    send(NOTIFY_PROFILE_ACTIVATED, profile);
    // The pages keep what they were told meanwhile.
    EXPECT_EQ(pages->MonoActivation().GetActivateName(), "Arena");
    EXPECT_FALSE(pages->HasLCDAttached());

    lcd.link().vistrelGone = false;
    for (int i = 0; i < 40 && !pages->HasLCDAttached(); ++i)
        tick(500);
    ASSERT_TRUE(pages->HasLCDAttached());
    const FakeLcdConnection& connection = lcd.link().connections.back();
    EXPECT_EQ(connection.friendlyName, ZKLCDString(1024).toStdString());
    EXPECT_EQ(connection.friendlyName, "Halvex Zentrik");
    EXPECT_EQ(connection.autoStart, 3);
    EXPECT_EQ(connection.capabilities, 3u);
    EXPECT_EQ(connection.iconName, "icon.icns");
    // Vistrel's applet list draws the picture of that base name that the
    // program's data folder holds.
    const QString folder = platform::Places::programDataFolder(QStringLiteral("HalvexZentrik"));
    EXPECT_EQ(QImage(folder + QStringLiteral("/icon.png")).size(), QSize(64, 64));
}

// The pages are built when an LCD first comes (or a page first has
// something to show); LCDs that come after the start show them as LCDs there
// from the start do, whether Vistrel came later or the LCDs were plugged in.
struct LateLCDs {
    const char* name;
    bool vistrelCameLater; // else plugged in later
    bool activatedBefore;  // the profile was activated before the LCDs came
};

void PrintTo(const LateLCDs& row, std::ostream* out)
{
    *out << row.name;
}

class ProfilerLCDLate : public ProfilerLCD, public ::testing::WithParamInterface<LateLCDs>
{
protected:
    ProfilerLCDLate() : ProfilerLCD(GetParam().vistrelCameLater ? FakeLcd::kBoth : FakeLcd::kNone) {}
};

TEST_P(ProfilerLCDLate, LCDsThatComeAfterTheStartShowThePages)
{
    const LateLCDs& row = GetParam();
    lcd.link().vistrelGone = row.vistrelCameLater;
    start();
    EXPECT_FALSE(pages->HasLCDAttached());
    EXPECT_FALSE(pages->PagesBuilt());
    IQVD_Profile* profile = keep(makeProfile(kGuidA, "Arena Deathmatch", self()));
    if (row.activatedBefore)
        send(NOTIFY_PROFILE_ACTIVATED, profile);

    if (row.vistrelCameLater) {
        lcd.link().vistrelGone = false;
    } else {
        lcd.Arrive(kFakeLcdMono);
        lcd.Arrive(kFakeLcdColor);
    }
    const auto bothOpen = [this] { return !lcd.link().connections.empty() && mono() >= 0 && color() >= 0; };
    for (int i = 0; i < 40 && !bothOpen(); ++i)
        tick(500);
    ASSERT_TRUE(bothOpen());
    ASSERT_TRUE(pages->HasLCDAttached());
    EXPECT_TRUE(pages->PagesBuilt());
    if (!row.activatedBefore)
        send(NOTIFY_PROFILE_ACTIVATED, profile);
    tick(0);
    EXPECT_EQ(shownOn(kFakeLcdMono), &pages->MonoActivation());
    EXPECT_EQ(shownOn(kFakeLcdColor), &pages->ColorActivation());
    const QString folder = testsupport::sourceFolder() + QStringLiteral("/profiler/LCDUI/tests/golden/");
    for (const auto& [device, golden] :
         {std::pair{mono(), "activation-mono.png"}, std::pair{color(), "activation-colour.png"}}) {
        const QImage frame = lcd.LastFrame(device).convertToFormat(QImage::Format_RGB32);
        EXPECT_EQ(frame, QImage(folder + QLatin1String(golden)).convertToFormat(QImage::Format_RGB32)) << golden;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Rows, ProfilerLCDLate,
    ::testing::Values(LateLCDs{"VistrelLaterActivatedBefore", true, true},
                      LateLCDs{"VistrelLaterActivatedAfter", true, false},
                      LateLCDs{"PluggedInLaterActivatedBefore", false, true},
                      LateLCDs{"PluggedInLaterActivatedAfter", false, false}),
    [](const ::testing::TestParamInfo<LateLCDs>& info) { return std::string(info.param.name); });

// ------------------------------------------------------------- activation

TEST_F(ProfilerLCD, ActivationShowsTheProfileLocksAndExpires)
{
    start();
    IQVD_Profile* profile = keep(makeProfile(kGuidA, "Arena", self()));
    locks();
    lockNotices.take();
    send(NOTIFY_PROFILE_ACTIVATED, profile);
    IQVD_String formatted;
    profile->GetFormattedName(formatted);
    EXPECT_EQ(pages->MonoActivation().GetActivateName(), formatted.c_str());
    EXPECT_EQ(pages->ColorActivation().GetActivateName(), formatted.c_str());
    EXPECT_TRUE(pages->MonoActivation().IsProfile());
    EXPECT_EQ(shownOn(kFakeLcdMono), &pages->MonoActivation());
    EXPECT_EQ(shownOn(kFakeLcdColor), &pages->ColorActivation());
    // The monochrome output shows first and takes the lock; the colour one
    // does not take a second.
    EXPECT_EQ(locks(), std::vector<std::string>{lockOf(mono())});
    EXPECT_EQ(lockNotices.take(), (std::vector<std::pair<std::uint32_t, void*>>{{38, reinterpret_cast<void*>(1)}}));
    // A target program gives the colour page an icon.
    EXPECT_FALSE(pages->ColorActivation().GetGameExeIcon().isNull());
    EXPECT_FALSE(pages->ColorQuickMacro().GetGameExeIcon().isNull());

    tick(4999);
    EXPECT_EQ(shownOn(kFakeLcdMono), &pages->MonoActivation());
    EXPECT_TRUE(locks().empty());
    tick(1);
    EXPECT_EQ(shownOn(kFakeLcdMono), nullptr);
    EXPECT_EQ(shownOn(kFakeLcdColor), nullptr);
    EXPECT_EQ(locks(), std::vector<std::string>{unlockOf(mono())});
    EXPECT_EQ(lockNotices.take(), (std::vector<std::pair<std::uint32_t, void*>>{{38, nullptr}}));
}

TEST_F(ProfilerLCD, ActivationCases)
{
    start();
    IQVD_Profile* plain = keep(makeProfile(kGuidA, "Plain"));
    IQVD_Profile* locked = keep(makeProfile(kGuidB, "Locked", self()));
    locked->SetProcessLocked(true);
    IQVD_Profile* desktop = keep(makeProfile(manager->GetDesktopProfileGUID().c_str(), "Desktop"));

    // Without a target: no icon, no lock.
    send(NOTIFY_PROFILE_ACTIVATED, plain);
    EXPECT_TRUE(pages->ColorActivation().GetGameExeIcon().isNull());
    EXPECT_FALSE(pages->MonoActivation().IsLockShown());
    EXPECT_FALSE(expired(pages->MonoActivation()));

    send(NOTIFY_PROFILE_ACTIVATED, locked);
    EXPECT_TRUE(pages->MonoActivation().IsLockShown());
    EXPECT_TRUE(pages->ColorActivation().IsLockShown());
    EXPECT_FALSE(pages->ColorQuickMacro().GetGameExeIcon().isNull());

    // The desktop profile and none hide both and clear the quick-macro icon.
    for (IQVD_Profile* hidden : {desktop, static_cast<IQVD_Profile*>(nullptr)}) {
        send(NOTIFY_PROFILE_ACTIVATED, locked);
        send(NOTIFY_PROFILE_ACTIVATED, hidden);
        EXPECT_TRUE(expired(pages->MonoActivation()));
        EXPECT_TRUE(expired(pages->ColorActivation()));
        EXPECT_TRUE(pages->ColorQuickMacro().GetGameExeIcon().isNull());
    }

    // Switched off: 12 does nothing, 7 hides a page that is up.
    send(NOTIFY_PROFILE_ACTIVATED, plain);
    setting("ProfileActivationLCDEnable", false);
    EXPECT_TRUE(expired(pages->MonoActivation()));
    send(NOTIFY_PROFILE_ACTIVATED, locked);
    EXPECT_TRUE(expired(pages->MonoActivation()));
    EXPECT_FALSE(pages->MonoActivation().IsLockShown());
}

TEST_F(ProfilerLCD, MacroAnnouncements)
{
    settings.setValue("MacroActivationLCDEnable", true);
    start();
    IQVD_Profile* locked = keep(makeProfile(kGuidB, "Locked"));
    locked->SetProcessLocked(true);
    m_MacroFactory.BeginConstruction();
    m_MacroFactory.SetMacroFamily(QVDM_SHELL);
    m_MacroFactory.GenerateSID();
    m_MacroFactory.SetName("Reload");
    IQVD_Macro* macro = m_MacroFactory.GetProduct();

    send(NOTIFY_PROFILE_ACTIVATED, locked);
    send(NOTIFY_MACRO_ACTIVATED, macro);
    EXPECT_EQ(pages->MonoActivation().GetActivateName(), "Reload");
    EXPECT_FALSE(pages->MonoActivation().IsProfile());
    EXPECT_TRUE(pages->MonoActivation().IsLockShown());
    tick(999);
    EXPECT_EQ(shownOn(kFakeLcdMono), &pages->MonoActivation());
    tick(1);
    EXPECT_EQ(shownOn(kFakeLcdMono), nullptr);

    // An empty name expires the page at once.
    m_MacroFactory.BeginConstruction();
    m_MacroFactory.SetMacroFamily(QVDM_SHELL);
    m_MacroFactory.GenerateSID();
    IQVD_Macro* unnamed = m_MacroFactory.GetProduct();
    send(NOTIFY_MACRO_ACTIVATED, unnamed);
    EXPECT_TRUE(expired(pages->MonoActivation()));

    // Off: nothing.
    settings.setValue("MacroActivationLCDEnable", false);
    send(NOTIFY_PREFERENCES_CHANGED);
    send(NOTIFY_MACRO_ACTIVATED, macro);
    EXPECT_TRUE(expired(pages->MonoActivation()));
    m_MacroFactory.Destroy(macro);
    m_MacroFactory.Destroy(unnamed);
}

TEST_F(ProfilerLCD, AnnouncementDefersToOtherPagesUnlessVistrelJustLaunched)
{
    start();
    IQVD_Profile* profile = keep(makeProfile(kGuidA, "Arena"));
    struct Case {
        const char* what;
        std::function<void()> show;
    };
    const std::vector<Case> cases = {
        {"quick macro result", [this] { send(NOTIFY_QUICKMACRO_ARMED); send(NOTIFY_QUICKMACRO_DONE); }},
        {"target", [this, profile] { send(NOTIFY_LCD_TARGET_CHOOSE_START, profile); }},
        {"busy", [this] { std::uint32_t device = 7; send(NOTIFY_FLASH_BUSY, &device); }},
        {"credits", [this] { send(NOTIFY_LCD_CREDITS_ON); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.show();
        CLCDPage* other = shownOn(kFakeLcdMono);
        ASSERT_NE(other, nullptr);
        ASSERT_NE(other, &pages->MonoActivation());
        vistrelDidLaunch = false;
        send(NOTIFY_PROFILE_ACTIVATED, profile);
        EXPECT_EQ(shownOn(kFakeLcdMono), other);
        vistrelDidLaunch = true;
        send(NOTIFY_PROFILE_ACTIVATED, profile);
        EXPECT_EQ(shownOn(kFakeLcdMono), &pages->MonoActivation());
        EXPECT_FALSE(vistrelDidLaunch);
        // Clean up for the next case.
        send(NOTIFY_LCD_TARGET_CHOOSE_STOP, profile);
        send(NOTIFY_LCD_CREDITS_OFF);
        send(NOTIFY_FLASH_DONE);
        send(NOTIFY_PROFILE_ACTIVATED, nullptr);
        pages->MonoQuickMacro().SetExpiration(0);
        pages->ColorQuickMacro().SetExpiration(0);
        tick(10);
        ASSERT_EQ(shownOn(kFakeLcdMono), nullptr);
    }
}

// ------------------------------------------------------------ quick macro

TEST_F(ProfilerLCD, QuickMacroStates)
{
    settings.setValue("QuickMacroLCDEventsEnable", true);
    start();
    struct Row {
        std::uint32_t notification;
        std::uint32_t state;
        const char* mono;
        const char* colour;
        std::uint32_t expiresAfter; // 0: never
    };
    const Row rows[] = {
        {NOTIFY_QUICKMACRO_ARMED, 0, "1151", "4653", 0},
        {NOTIFY_QUICKMACRO_RECORDING, 1, "1152", "1152", 0},
        {NOTIFY_QUICKMACRO_DONE, 2, "1153", "1153", 3000},
        {NOTIFY_QUICKMACRO_ABORTED, 3, "1154", "1154", 3000},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.state);
        if (row.state >= 2) {
            send(NOTIFY_QUICKMACRO_ARMED);
            send(NOTIFY_QUICKMACRO_RECORDING);
            sendKey(0, true);
        }
        send(row.notification);
        EXPECT_EQ(pages->MonoQuickMacro().GetStatusText(), ZKLCDString(QString(row.mono).toUInt()));
        EXPECT_EQ(pages->ColorQuickMacro().GetStatusText(), ZKLCDString(QString(row.colour).toUInt()));
        EXPECT_TRUE(pages->MonoQuickMacro().IsStatusShown());
        EXPECT_EQ(shownOn(kFakeLcdMono), &pages->MonoQuickMacro());
        EXPECT_EQ(pages->MonoQuickMacro().IsRecording(), row.state == 1);
        if (row.state >= 2) {
            for (int i = 0; i < 4; ++i) {
                EXPECT_TRUE(pages->MonoQuickMacro().GetEventLine(i).isEmpty());
                EXPECT_FALSE(pages->MonoQuickMacro().IsEventLineShown(i));
            }
            EXPECT_FALSE(pages->ColorQuickMacro().IsEventListShown());
            // Keys are no longer observed.
            sendKey(1, true);
            EXPECT_TRUE(pages->MonoQuickMacro().GetEventLine(0).isEmpty());
        }
        tick(row.expiresAfter ? row.expiresAfter - 1 : 600000);
        EXPECT_EQ(shownOn(kFakeLcdMono), &pages->MonoQuickMacro());
        tick(1);
        EXPECT_EQ(shownOn(kFakeLcdMono) == nullptr, row.expiresAfter != 0);
    }
}

TEST_F(ProfilerLCD, QuickMacroKeysOnTheMonochromePage)
{
    settings.setValue("QuickMacroLCDEventsEnable", true);
    start();
    send(NOTIFY_QUICKMACRO_ARMED);
    // Keys before recording starts are not observed.
    sendKey(0, true);
    EXPECT_TRUE(pages->MonoQuickMacro().GetEventLine(0).isEmpty());
    send(NOTIFY_QUICKMACRO_RECORDING);
    const CLCDQuickMacroScreen& page = pages->MonoQuickMacro();

    sendKey(0, true); // a
    EXPECT_EQ(page.GetEventLine(0), "A");
    EXPECT_TRUE(page.IsEventLineDown(0));
    EXPECT_FALSE(page.IsStatusShown());
    sendKey(0, false);
    sendKey(600, true); // outside the table: an empty name, still a line
    sendKey(1, true);   // s
    EXPECT_EQ(page.GetEventLine(0), "S");
    EXPECT_EQ(page.GetEventLine(1), "");
    EXPECT_EQ(page.GetEventLine(2), "A");
    EXPECT_FALSE(page.IsEventLineDown(2));
    EXPECT_EQ(page.GetEventLine(3), "A");
    EXPECT_TRUE(page.IsEventLineDown(3));
    // The fifth key pushes the first off; the icons move with the lines.
    sendKey(1, false);
    EXPECT_EQ(page.GetEventLine(3), "A");
    EXPECT_FALSE(page.IsEventLineDown(3));
    EXPECT_FALSE(page.IsEventLineDown(0));
    EXPECT_TRUE(page.IsEventLineDown(1));

    // Each key keeps the page 30 s.
    tick(29999);
    EXPECT_EQ(shownOn(kFakeLcdMono), &pages->MonoQuickMacro());
    tick(1);
    EXPECT_EQ(shownOn(kFakeLcdMono), nullptr);

    // The MR lamp follows the blink.
    pages->ToggleQuickMacroLED(false);
    EXPECT_FALSE(page.IsLampOn());
    pages->ToggleQuickMacroLED(true);
    EXPECT_TRUE(page.IsLampOn());
}

TEST_F(ProfilerLCD, ModifiersAlternateAndStartReleasedInTheNextRecording)
{
    settings.setValue("QuickMacroLCDEventsEnable", true);
    start();
    const std::uint32_t shift = 56;
    ASSERT_TRUE(IsKeyAModifier(shift));
    send(NOTIFY_QUICKMACRO_ARMED);
    send(NOTIFY_QUICKMACRO_RECORDING);
    // The event type does not count for a modifier: down, up, down.
    sendKey(shift, true);
    EXPECT_TRUE(pages->MonoQuickMacro().IsEventLineDown(0));
    sendKey(shift, true);
    EXPECT_FALSE(pages->MonoQuickMacro().IsEventLineDown(0));
    sendKey(shift, false);
    EXPECT_TRUE(pages->MonoQuickMacro().IsEventLineDown(0));
    EXPECT_TRUE(pages->MonoQuickMacro().IsModifierExists(ZKLCDString(shift)));
    send(NOTIFY_QUICKMACRO_DONE);

    // Left odd, it is still pressed first in the next recording.
    send(NOTIFY_QUICKMACRO_ARMED);
    send(NOTIFY_QUICKMACRO_RECORDING);
    sendKey(shift, true);
    EXPECT_TRUE(pages->MonoQuickMacro().IsEventLineDown(0));
    EXPECT_TRUE(pages->ColorQuickMacro().GetEventsText().startsWith(ZKLCDString(4680)));
}

TEST_F(ProfilerLCD, QuickMacroColourListScrollsAndStartsOver)
{
    settings.setValue("QuickMacroLCDEventsEnable", true);
    start();
    send(NOTIFY_QUICKMACRO_ARMED);
    send(NOTIFY_QUICKMACRO_RECORDING);
    const CLCDQuickMacroColorScreen& page = pages->ColorQuickMacro();
    sendKey(0, true);
    sendKey(0, false);
    EXPECT_EQ(page.GetEventsText(), ZKLCDString(4680) + "A\n" + ZKLCDString(4675) + "A\n");
    EXPECT_TRUE(page.IsEventListShown());
    // Shorter than the box: drawn from the top.
    EXPECT_EQ(page.GetListContentOrigin().y(), 0);

    // Longer: the newest lines show (the origin moves up).
    for (int i = 0; i < 12; ++i)
        sendKey(1, i % 2 == 0);
    EXPECT_LT(page.GetListContentOrigin().y(), 0);

    // Past the content height the list starts over with the newest key alone.
    int restarts = 0;
    for (int i = 0; i < 400 && restarts == 0; ++i) {
        const qsizetype before = page.GetEventsText().size();
        sendKey(2, i % 2 == 0);
        if (page.GetEventsText().size() < before)
            ++restarts;
    }
    ASSERT_EQ(restarts, 1);
    EXPECT_EQ(page.GetEventsText().count('\n'), 1);
    EXPECT_EQ(CLCDQuickMacroColorScreen::Diff(), 0);
    EXPECT_EQ(page.GetListContentOrigin().y(), 0);

    // Armed again: the list is emptied.
    send(NOTIFY_QUICKMACRO_ARMED);
    EXPECT_TRUE(page.GetEventsText().isEmpty());
}

// The list that starts over past its content height is drawn as a new
// recording's list of the same keys, frame by frame while it fills and
// scrolls again: not a pixel of the text moves for the restart, and nothing
// of the page around the list changes with it.
TEST_F(ProfilerLCD, QuickMacroColourListRestartsExactlyInPlace)
{
    settings.setValue("QuickMacroLCDEventsEnable", true);
    start();
    const CLCDQuickMacroColorScreen& page = pages->ColorQuickMacro();
    // Past the box's nine or so lines, so that the list scrolls.
    constexpr int kKeys = 14;
    const auto keyOf = [](int n) { return std::pair<std::uint32_t, bool>{2 + n % 3, n % 2 == 0}; };
    const auto frame = [this] {
        tick(0);
        return lcd.LastFrame(color()).convertToFormat(QImage::Format_RGB32);
    };
    const auto armed = [this] {
        send(NOTIFY_QUICKMACRO_ARMED);
        send(NOTIFY_QUICKMACRO_RECORDING);
    };

    armed();
    std::vector<QImage> fresh;
    for (int n = 0; n < kKeys; ++n) {
        sendKey(keyOf(n).first, keyOf(n).second);
        fresh.push_back(frame());
    }
    ASSERT_LT(page.GetListContentOrigin().y(), 0) << "the fresh list scrolled";

    armed();
    // Keys up to the restart; the restart's key is the first of the sequence.
    QImage beforeRestart;
    bool restarted = false;
    for (int i = 0; i < 400 && !restarted; ++i) {
        const qsizetype before = page.GetEventsText().size();
        const QImage last = i == 0 ? QImage() : frame();
        sendKey(keyOf(0).first, keyOf(0).second);
        restarted = page.GetEventsText().size() < before;
        if (restarted)
            beforeRestart = last;
    }
    ASSERT_TRUE(restarted);
    ASSERT_FALSE(beforeRestart.isNull());
    std::vector<QImage> again{frame()};
    for (int n = 1; n < kKeys; ++n) {
        sendKey(keyOf(n).first, keyOf(n).second);
        again.push_back(frame());
    }
    for (int n = 0; n < kKeys; ++n)
        EXPECT_EQ(again[static_cast<size_t>(n)], fresh[static_cast<size_t>(n)]) << "key " << n << " after the restart";

    // Around the list the page stayed as it was before the restart.
    const QRect list(12, 100, 296, CLCDQuickMacroColorScreen::kListHeight);
    ASSERT_EQ(again.front().size(), beforeRestart.size());
    int changedOutside = 0;
    for (int y = 0; y < beforeRestart.height(); ++y)
        for (int x = 0; x < beforeRestart.width(); ++x)
            if (!list.contains(x, y) && again.front().pixel(x, y) != beforeRestart.pixel(x, y))
                ++changedOutside;
    EXPECT_EQ(changedOutside, 0);
}

TEST_F(ProfilerLCD, QuickMacroSwitchedOff)
{
    settings.setValue("QuickMacroLCDEnable", false);
    settings.setValue("QuickMacroLCDEventsEnable", true);
    start();
    send(NOTIFY_QUICKMACRO_ARMED);
    send(NOTIFY_QUICKMACRO_RECORDING);
    sendKey(0, true);
    EXPECT_EQ(shownOn(kFakeLcdMono), nullptr);
    EXPECT_TRUE(pages->MonoQuickMacro().GetEventLine(0).isEmpty());

    // On, with the keys not listed: the states only.
    settings.setValue("QuickMacroLCDEnable", true);
    settings.setValue("QuickMacroLCDEventsEnable", false);
    send(NOTIFY_PREFERENCES_CHANGED);
    send(NOTIFY_QUICKMACRO_ARMED);
    send(NOTIFY_QUICKMACRO_RECORDING);
    sendKey(0, true);
    EXPECT_EQ(shownOn(kFakeLcdMono), &pages->MonoQuickMacro());
    EXPECT_TRUE(pages->MonoQuickMacro().GetEventLine(0).isEmpty());
}

// ---------------------------------------------------------- target choice

class ProfilerLCDTarget : public ProfilerLCD
{
protected:
    void SetUp() override
    {
        ProfilerLCD::SetUp();
        start();
        // The profile manager's own: it saves the profile on 43.
        profile = makeProfile(kGuidA, "Arena", "/usr/games/old");
        manager->AddNewProfile(profile);
        profile->SetTargetPrompt(static_cast<ETARGETPROMPT>(1));
        send(NOTIFY_LCD_TARGET_CHOOSE_START, profile);
        results.take();
    }
    QString target(IQVD_Profile* of)
    {
        IQVD_String path;
        of->GetTarget(path);
        return path.c_str();
    }

    IQVD_Profile* profile = nullptr;
    SeenNotifications results{NOTIFY_LCD_TARGET_CHOSEN, NOTIFY_LCD_TARGET_CANCELLED};
};

TEST_F(ProfilerLCDTarget, BothPagesHoldTheProfileAndNeverExpire)
{
    EXPECT_EQ(shownOn(kFakeLcdMono), &pages->MonoTarget());
    EXPECT_EQ(shownOn(kFakeLcdColor), &pages->ColorTarget());
    EXPECT_TRUE(pages->IsProfileTargetScreenActive());
    tick(3600000);
    EXPECT_EQ(shownOn(kFakeLcdMono), &pages->MonoTarget());
    EXPECT_EQ(pages->ColorTarget().GetProfile(), profile);
}

// The monochrome page's line of instruction and profile name scrolls up,
// waits, and starts over at the top: the text comes back exactly where it
// began and every later pass shows the first pass's pictures, not a pixel
// off. (The first pass waits one tick longer before it moves: its clock
// starts as the text is set, before the tick's drawing.)
TEST_F(ProfilerLCDTarget, ScrollingLineStartsOverExactlyWhereItBegan)
{
    profile->SetName(QStringLiteral("Arena Deathmatch Championship Weekend"));
    std::vector<QImage> frames;
    for (int step = 0; step < 320; ++step) {
        tick(50);
        frames.push_back(lcd.LastFrame(mono()).convertToFormat(QImage::Format_RGB32));
    }
    // Each pass begins with the still picture of the line's top.
    std::vector<size_t> passes{0};
    for (size_t n = 1; n < frames.size(); ++n)
        if (frames[n] == frames.front() && frames[n - 1] != frames.front())
            passes.push_back(n);
    ASSERT_GE(passes.size(), 4u) << "three whole passes were seen";
    const auto pictures = [&](size_t pass) {
        std::vector<QImage> shown;
        for (size_t n = passes[pass]; n < passes[pass + 1]; ++n)
            if (shown.empty() || shown.back() != frames[n])
                shown.push_back(frames[n]);
        return shown;
    };
    ASSERT_GT(pictures(0).size(), 5u) << "the line scrolled";
    EXPECT_EQ(pictures(1), pictures(0));
    // Passes after a restart are alike tick for tick.
    ASSERT_EQ(passes[2] - passes[1], passes[3] - passes[2]);
    for (size_t n = 0; n < passes[2] - passes[1]; ++n)
        EXPECT_EQ(frames[passes[2] + n], frames[passes[1] + n]) << "tick " << n;
}

TEST_F(ProfilerLCDTarget, OKWithTheProfilerInFrontIsRefusedOnThePressedPage)
{
    foreground = self();
    press(mono(), CLCDProfileTargetScreen::kOKButton);
    EXPECT_TRUE(pages->MonoTarget().IsMessageShown());
    EXPECT_EQ(pages->MonoTarget().GetMessage(), ZKLCDString(1162));
    EXPECT_FALSE(pages->ColorTarget().IsMessageShown());
    EXPECT_EQ(pages->ColorTarget().GetState(), CLCDProfileTargetScreen::kRefused);
    EXPECT_TRUE(results.take().empty());
    tick(2000);
    EXPECT_TRUE(pages->MonoTarget().IsMessageShown());
    tick(1);
    EXPECT_FALSE(pages->MonoTarget().IsMessageShown());
    EXPECT_EQ(pages->MonoTarget().GetState(), CLCDProfileTargetScreen::kIdle);
    EXPECT_EQ(pages->ColorTarget().GetState(), CLCDProfileTargetScreen::kIdle);
    EXPECT_EQ(pages->MonoTarget().GetProfile(), profile);
    EXPECT_EQ(target(profile), "/usr/games/old");
}

TEST_F(ProfilerLCDTarget, OKWithAnotherProgramInFrontWritesTheTargetOnce)
{
    struct Case {
        const char* page;
        bool colour;
    };
    for (const Case& c : {Case{"monochrome", false}, Case{"colour", true}}) {
        SCOPED_TRACE(c.page);
        send(NOTIFY_LCD_TARGET_CHOOSE_START, profile);
        results.take();
        foreground = QStringLiteral("/usr/games/arena-%1").arg(c.page);
        if (c.colour)
            press(color(), CLCDProfileTargetColorScreen::kColorOKButton);
        else
            press(mono(), CLCDProfileTargetScreen::kOKButton);
        EXPECT_EQ(target(profile), foreground);
        EXPECT_EQ(profile->GetTargetPrompt(), 0u);
        EXPECT_EQ(results.take(), (std::vector<std::pair<std::uint32_t, void*>>{{43, profile}}));
        EXPECT_EQ(pages->MonoTarget().GetProfile(), nullptr);
        EXPECT_EQ(pages->ColorTarget().GetProfile(), nullptr);
        tick(10);
        EXPECT_EQ(shownOn(kFakeLcdMono), nullptr);
        EXPECT_FALSE(pages->IsProfileTargetScreenActive());
        profile->SetTargetPrompt(static_cast<ETARGETPROMPT>(1));
    }
}

TEST_F(ProfilerLCDTarget, CancelClearsTheTargetOnce)
{
    press(color(), CLCDProfileTargetColorScreen::kColorCancelButton);
    EXPECT_EQ(target(profile), "");
    EXPECT_EQ(profile->GetTargetPrompt(), 0u);
    EXPECT_EQ(results.take(), (std::vector<std::pair<std::uint32_t, void*>>{{44, profile}}));
    EXPECT_EQ(pages->MonoTarget().GetProfile(), nullptr);
    // A later Cancel on the twin changes nothing.
    profile->SetTarget("/usr/games/new");
    press(mono(), CLCDProfileTargetScreen::kCancelButton);
    EXPECT_EQ(target(profile), "/usr/games/new");
    EXPECT_TRUE(results.take().empty());
}

TEST_F(ProfilerLCDTarget, ProfileChangesWhileChoosing)
{
    IQVD_Profile* second = keep(makeProfile(kGuidB, "Second", "/usr/games/second"));
    IQVD_Profile* replacement = keep(makeProfile(kGuidA, "Arena 2", "/usr/games/old"));

    // Removing another profile, or replacing one, leaves the choice alone.
    send(NOTIFY_PROFILE_DELETED, second);
    send(NOTIFY_PROFILE_REPLACED, second);
    EXPECT_EQ(pages->MonoTarget().GetProfile(), profile);
    EXPECT_EQ(pages->ColorTarget().GetProfile(), profile);
    EXPECT_EQ(target(profile), "/usr/games/old");
    // The held profile's replacement takes its place.
    send(NOTIFY_PROFILE_REPLACED, replacement);
    EXPECT_EQ(pages->MonoTarget().GetProfile(), replacement);
    EXPECT_EQ(pages->ColorTarget().GetProfile(), replacement);
    EXPECT_TRUE(results.take().empty());

    // Another profile's choice cancels this one, once.
    send(NOTIFY_LCD_TARGET_CHOOSE_START, second);
    EXPECT_EQ(results.take(), (std::vector<std::pair<std::uint32_t, void*>>{{44, replacement}}));
    EXPECT_EQ(target(replacement), "");
    EXPECT_EQ(pages->MonoTarget().GetProfile(), second);
    EXPECT_EQ(pages->ColorTarget().GetProfile(), second);

    // Removing the held profile ends the choice silently.
    send(NOTIFY_PROFILE_DELETED, second);
    EXPECT_TRUE(results.take().empty());
    EXPECT_EQ(target(second), "/usr/games/second");
    EXPECT_FALSE(pages->IsProfileTargetScreenActive());
}

TEST_F(ProfilerLCDTarget, ActivationDuringTheChoiceReplacesTheTargetPages)
{
    // The profile manager activates a profile while it handles 43.
    IQVD_Profile* other = keep(makeProfile(kGuidB, "Other"));
    struct Activator final : IQVD_Object {
        explicit Activator(IQVD_Profile* p) : profile(p) { RegisterForNotification(NOTIFY_LCD_TARGET_CHOSEN); }
        ~Activator() override { UnregisterForAllNotifications(); }
        void OnNotification(std::uint32_t, IQVD_Object*, void*) override
        {
            SendNotification(NOTIFY_PROFILE_ACTIVATED, profile);
        }
        IQVD_Profile* profile;
    } activator(other);
    press(mono(), CLCDProfileTargetScreen::kOKButton);
    EXPECT_EQ(shownOn(kFakeLcdMono), &pages->MonoActivation());
    EXPECT_EQ(shownOn(kFakeLcdColor), &pages->ColorActivation());
    EXPECT_EQ(pages->MonoActivation().GetActivateName(), "Other");
}

// ------------------------------------------------------------------- busy

TEST_F(ProfilerLCD, FlashAccessShowsTheDeviceName)
{
    start();
    struct Case {
        const char* flash;
        const char* friendly;
        const char* shown;
    };
    for (const Case& c : {Case{"My keys", "Keyboard", "My keys"}, Case{"", "Keyboard", "Keyboard"}, Case{"", "", ""}}) {
        flashName = c.flash;
        friendlyName = c.friendly;
        std::uint32_t device = 7;
        send(NOTIFY_FLASH_BUSY, &device);
        EXPECT_EQ(pages->MonoBusy().GetDeviceName(), c.shown);
        EXPECT_EQ(pages->ColorBusy().GetDeviceName(), c.shown);
        EXPECT_EQ(shownOn(kFakeLcdMono), &pages->MonoBusy());
        EXPECT_EQ(shownOn(kFakeLcdColor), &pages->ColorBusy());
        send(NOTIFY_FLASH_DONE);
        tick(1);
        EXPECT_EQ(shownOn(kFakeLcdMono), nullptr);
    }
    std::uint32_t device = 7;
    send(NOTIFY_FLASH_BUSY, &device);
    tick(9999);
    EXPECT_EQ(shownOn(kFakeLcdMono), &pages->MonoBusy());
    tick(1);
    EXPECT_EQ(shownOn(kFakeLcdMono), nullptr);
}

// ---------------------------------------------------------------- credits

TEST_F(ProfilerLCD, CreditsStepThroughTheTable)
{
    start();
    send(NOTIFY_LCD_CREDITS_ON);
    CLCDCreditsScreen& credits = pages->Credits();
    EXPECT_EQ(shownOn(kFakeLcdMono), &credits);
    // The table opens with two headings: the second is the title at once.
    const auto& table = CLCDCreditsScreen::Credits();
    ASSERT_GE(table.size(), 3u);
    ASSERT_EQ(table[0][0], '@');
    ASSERT_EQ(table[1][0], '@');
    EXPECT_EQ(credits.GetTitle(), QString::fromUtf8(table[1] + 1));
    EXPECT_EQ(credits.GetLine(), QString::fromUtf8(table[2]));

    // Buttons step through to the closing line.
    int steps = 0;
    while (!credits.IsClosing() && steps++ < 100)
        press(mono(), 0x1);
    ASSERT_TRUE(credits.IsClosing());
    EXPECT_EQ(credits.GetLine(), CLCDCreditsScreen::ClosingLine());
    // It stays 15 s at least.
    tick(15000);
    EXPECT_TRUE(credits.IsClosing());
    // A button during the closing line starts over.
    press(mono(), 0x1);
    EXPECT_FALSE(credits.IsClosing());
    EXPECT_EQ(credits.GetLine(), QString::fromUtf8(table[2]));

    // Left alone, the credits run through and come round again.
    bool closed = false;
    for (int i = 0; i < 2000 && !(closed && !credits.IsClosing()); ++i) {
        tick(250);
        closed = closed || credits.IsClosing();
    }
    EXPECT_TRUE(closed);
    EXPECT_FALSE(credits.IsClosing());

    send(NOTIFY_LCD_CREDITS_OFF);
    tick(1);
    EXPECT_EQ(shownOn(kFakeLcdMono), nullptr);
}

// ------------------------------------------------------------------ locks

TEST_F(ProfilerLCD, OnlyTheOutputThatTookTheLockGivesItBack)
{
    start();
    IQVD_Profile* profile = keep(makeProfile(kGuidA, "Arena"));
    const std::int32_t firstMono = mono();
    locks();
    send(NOTIFY_PROFILE_ACTIVATED, profile);
    EXPECT_EQ(locks(), std::vector<std::string>{lockOf(firstMono)});
    lockNotices.take();

    // The monochrome LCD goes while it holds the lock: its page stays
    // shown, the colour output goes idle first and leaves the lock alone.
    lcd.Remove(kFakeLcdMono);
    tick(5000);
    EXPECT_EQ(shownOn(kFakeLcdColor), nullptr);
    EXPECT_TRUE(locks().empty());
    EXPECT_TRUE(lockNotices.take().empty());
    // The lock is still held: a new page takes no second one.
    send(NOTIFY_PROFILE_ACTIVATED, profile);
    EXPECT_TRUE(locks().empty());
    tick(5000);
    EXPECT_TRUE(locks().empty());

    // Back, the monochrome output goes idle and gives the lock back (its
    // old device is gone, so the link hears of no unlock).
    EXPECT_NE(CLCDOutputLockable::LockHolder(), nullptr);
    lcd.Arrive(kFakeLcdMono);
    tick(1);
    EXPECT_EQ(CLCDOutputLockable::LockHolder(), nullptr);
    EXPECT_EQ(lockNotices.take(), (std::vector<std::pair<std::uint32_t, void*>>{{38, nullptr}}));
    EXPECT_TRUE(locks().empty());

    // The next page locks again, and its idle unlocks that device.
    send(NOTIFY_PROFILE_ACTIVATED, profile);
    EXPECT_NE(mono(), firstMono);
    EXPECT_EQ(locks(), std::vector<std::string>{lockOf(mono())});
    tick(5000);
    EXPECT_EQ(locks(), std::vector<std::string>{unlockOf(mono())});
}

// ----------------------------------------------------------------- frames

// Frames sent to each LCD since the last call.
class SentFrames
{
public:
    explicit SentFrames(const FakeLcd& lcd) : m_lcd(lcd) {}
    std::pair<size_t, size_t> take(std::int32_t mono, std::int32_t color)
    {
        const std::pair<size_t, size_t> now{m_lcd.SentCount(mono), m_lcd.SentCount(color)};
        const std::pair<size_t, size_t> fresh{now.first - m_seen[mono], now.second - m_seen[color]};
        m_seen[mono] = now.first;
        m_seen[color] = now.second;
        return fresh;
    }

private:
    const FakeLcd& m_lcd;
    std::map<std::int32_t, size_t> m_seen;
};

// A tick sends a page only when it looks different from the frame its LCD
// has, or when the page was shown again or its LCD came back; the frame
// then goes out at that very tick.
TEST_F(ProfilerLCD, APageIsSentWhenItChangesAndNotWhileItStaysTheSame)
{
    // The announcement stays up for the whole test.
    settings.setValue(QStringLiteral("ActiveProfileLCDTimeoutMs"), 600000);
    start();
    IQVD_Profile* arena = keep(makeProfile(kGuidA, "Arena", self()));
    IQVD_Profile* bay = keep(makeProfile(kGuidB, "Bay"));
    SentFrames frames(lcd);
    using Sent = std::pair<size_t, size_t>;
    send(NOTIFY_PROFILE_ACTIVATED, arena);
    frames.take(mono(), color());
    tick(25);
    EXPECT_EQ(frames.take(mono(), color()), Sent(1, 1));
    // Two seconds: the name's ticker starts after one, on a name that fits.
    for (int i = 0; i < 80; ++i)
        tick(25);
    EXPECT_EQ(frames.take(mono(), color()), Sent(0, 0));

    const QImage picture = ZKLCDPicture(QStringLiteral("LCD_Locked.ico"));
    ASSERT_FALSE(picture.isNull());
    const struct {
        const char* what;
        std::function<void()> change;
        Sent sent;
    } changes[] = {
        {"the monochrome name", [&] { pages->MonoActivation().SetActivateProfileName("Arena II", false); }, {1, 0}},
        {"the colour name", [&] { pages->ColorActivation().SetActivateProfileName("Arena II", false); }, {0, 1}},
        {"the lock icon", [&] { pages->MonoActivation().SetActivateProfileName("Arena II", true); }, {1, 0}},
        {"the colour icon", [&] { pages->ColorActivation().SetGameExeIcon(picture); }, {0, 1}},
        {"the same texts again", [&] { pages->MonoActivation().SetActivateProfileName("Arena II", true); }, {0, 0}},
        {"another profile", [&] { send(NOTIFY_PROFILE_ACTIVATED, bay); }, {1, 1}},
        {"the same profile shown again", [&] { send(NOTIFY_PROFILE_ACTIVATED, bay); }, {1, 1}},
    };
    for (const auto& row : changes) {
        SCOPED_TRACE(row.what);
        row.change();
        tick(25);
        EXPECT_EQ(frames.take(mono(), color()), row.sent);
        tick(25);
        EXPECT_EQ(frames.take(mono(), color()), Sent(0, 0));
    }

    // The monochrome LCD goes and comes back: the page is sent to it anew.
    lcd.Remove(kFakeLcdMono);
    tick(25);
    lcd.Arrive(kFakeLcdMono);
    tick(25);
    EXPECT_EQ(frames.take(mono(), color()), Sent(1, 0));
    tick(25);
    EXPECT_EQ(frames.take(mono(), color()), Sent(0, 0));

    // Vistrel goes and comes back: both LCDs get the page on the new
    // connection as soon as it is made.
    lcd.LoseVistrel();
    tick(25);
    lcd.link().vistrelGone = false;
    tick(CLCDConnection::kFirstRetryDelay);
    ASSERT_EQ(lcd.link().connections.size(), 2u);
    const std::int32_t handle = lcd.connection(1).handle;
    const std::int32_t newMono = lcd.device(handle, kFakeLcdMono);
    const std::int32_t newColor = lcd.device(handle, kFakeLcdColor);
    ASSERT_NE(newMono, -1);
    ASSERT_NE(newColor, -1);
    EXPECT_EQ(frames.take(newMono, newColor), Sent(1, 1));
    tick(25);
    EXPECT_EQ(frames.take(newMono, newColor), Sent(0, 0));
}

// What moves keeps being drawn and sent: a name too long for the
// monochrome LCD runs through it, the busy page's wheel turns.
TEST_F(ProfilerLCD, MovingPagesAreSentAsTheyMove)
{
    settings.setValue(QStringLiteral("ActiveProfileLCDTimeoutMs"), 600000);
    start();
    IQVD_Profile* profile = keep(makeProfile(kGuidA, "A profile with a name far too long for the small screen"));
    SentFrames frames(lcd);
    send(NOTIFY_PROFILE_ACTIVATED, profile);
    tick(25);
    frames.take(mono(), color());
    const QImage before = lcd.LastFrame(mono());
    // A second's wait, then two seconds at 7 pixels a second: each step is
    // a frame of its own, the ticks in between send nothing.
    for (int i = 0; i < 120; ++i)
        tick(25);
    const auto streamed = frames.take(mono(), color());
    EXPECT_GE(streamed.first, 12u);
    EXPECT_LE(streamed.first, 16u);
    EXPECT_NE(lcd.LastFrame(mono()), before) << "the name stood still";
    EXPECT_EQ(streamed.second, 0u) << "the colour page wraps the name and stands still";

    std::uint32_t device = 7;
    send(NOTIFY_FLASH_BUSY, &device);
    tick(25);
    frames.take(mono(), color());
    for (int i = 0; i < 40; ++i)
        tick(25);
    const auto turned = frames.take(mono(), color());
    EXPECT_GE(turned.first, 5u);
    EXPECT_GE(turned.second, 5u);
}

class ProfilerLCDColourOnly : public ProfilerLCD
{
protected:
    ProfilerLCDColourOnly() : ProfilerLCD(FakeLcd::kColor) {}
};

TEST_F(ProfilerLCDColourOnly, APageWithoutADeviceAsksForAnImmediateUpdate)
{
    start();
    IQVD_Profile* profile = keep(makeProfile(kGuidA, "Arena"));
    locks();
    send(NOTIFY_PROFILE_ACTIVATED, profile);
    EXPECT_GE(immediateUpdates, 1);
    EXPECT_EQ(locks(), std::vector<std::string>{lockOf(color())});
    // The monochrome output, without a device, keeps showing its last page:
    // the next announcement defers to nothing else.
    EXPECT_EQ(shownOn(kFakeLcdMono), &pages->MonoActivation());
}

// --------------------------------------------------------------- goldens

TEST_F(ProfilerLCD, ScreenshotsMatchTheGoldens)
{
    const QString folder = testsupport::sourceFolder() + QStringLiteral("/profiler/LCDUI/tests/golden/");
    const bool update = qEnvironmentVariableIntValue("SUITE_UPDATE_GOLDENS") == 1;
    settings.setValue("QuickMacroLCDEventsEnable", true);
    start();
    IQVD_Profile* plain = keep(makeProfile(kGuidA, "Arena Deathmatch", self()));
    IQVD_Profile* locked = keep(makeProfile(kGuidB, "Locked Profile"));
    locked->SetProcessLocked(true);
    const auto shot = [&](const char* name, std::int32_t device) {
        SCOPED_TRACE(name);
        tick(0);
        const QImage frame = lcd.LastFrame(device).convertToFormat(QImage::Format_RGB32);
        ASSERT_FALSE(frame.isNull());
        if (update) {
            EXPECT_TRUE(frame.save(folder + QLatin1String(name)));
            return;
        }
        EXPECT_EQ(frame, QImage(folder + QLatin1String(name)).convertToFormat(QImage::Format_RGB32)) << name;
    };
    const auto reset = [&] {
        send(NOTIFY_PROFILE_ACTIVATED, nullptr);
        pages->MonoQuickMacro().SetExpiration(0);
        pages->ColorQuickMacro().SetExpiration(0);
        send(NOTIFY_FLASH_DONE);
        send(NOTIFY_LCD_CREDITS_OFF);
        tick(1);
    };

    send(NOTIFY_PROFILE_ACTIVATED, plain);
    shot("activation-mono.png", mono());
    shot("activation-colour.png", color());
    send(NOTIFY_PROFILE_ACTIVATED, locked);
    shot("activation-locked-mono.png", mono());
    shot("activation-locked-colour.png", color());
    reset();

    const std::uint32_t states[] = {NOTIFY_QUICKMACRO_ARMED, NOTIFY_QUICKMACRO_RECORDING, NOTIFY_QUICKMACRO_DONE,
                                    NOTIFY_QUICKMACRO_ABORTED};
    for (std::uint32_t state : states) {
        send(state);
        shot(QStringLiteral("quickmacro-%1-mono.png").arg(state).toLatin1().constData(), mono());
        shot(QStringLiteral("quickmacro-%1-colour.png").arg(state).toLatin1().constData(), color());
    }
    send(NOTIFY_QUICKMACRO_ARMED);
    send(NOTIFY_QUICKMACRO_RECORDING);
    for (std::uint32_t code : {0u, 56u, 1u, 56u})
        sendKey(code, true);
    shot("quickmacro-keys-mono.png", mono());
    shot("quickmacro-keys-colour.png", color());
    reset();

    send(NOTIFY_LCD_TARGET_CHOOSE_START, plain);
    shot("target-mono.png", mono());
    shot("target-colour.png", color());
    foreground = self();
    press(color(), CLCDProfileTargetColorScreen::kColorOKButton);
    shot("target-refused-colour.png", color());
    send(NOTIFY_LCD_TARGET_CHOOSE_STOP, plain);
    tick(2001);
    reset();

    std::uint32_t device = 7;
    friendlyName = "Keyboard";
    send(NOTIFY_FLASH_BUSY, &device);
    shot("busy-mono.png", mono());
    shot("busy-colour.png", color());
    reset();

    send(NOTIFY_LCD_CREDITS_ON);
    shot("credits-mono.png", mono());
}
