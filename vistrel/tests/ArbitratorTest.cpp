// The arbitrator's choice and step, as transcripts: what happens at which
// test-clock time in, the client shown at each step out.

#include "ArbitratorSupport.h"
#include "Server/QVScreenSaver.h"

#include <gtest/gtest.h>

using namespace lcdtest;

using Names = std::vector<std::string>;

// The answer is the top of the group the priority falls in: 65 gives 128 and group 2, while 300 is
// cut to 255 and group 3. Zero and -5 both land in group 0.
TEST(ArbitratorPlacement, PrioritiesFallIntoFourGroups)
{
    ArbitratorScene s;
    const struct {
        int priority;
        int group;
        int answer;
    } rows[] = {{1, 1, 64},    {64, 1, 64},   {65, 2, 128}, {128, 2, 128}, {129, 3, 255},
                {255, 3, 255}, {300, 3, 255}, {0, 0, 0},    {-5, 0, 0}};
    Client& client = s.Add("A", 0);
    for (const auto& row : rows) {
        EXPECT_EQ(s.arbitrator->ChangeProxyPriority(client.proxy, row.priority), row.answer) << row.priority;
        EXPECT_EQ(s.arbitrator->GetPriorityIndexForVirtualLCD(client.proxy), row.group) << row.priority;
    }
    // Here -1 is the answer for a refused change, unlike -5 above, which is taken as 0.
    EXPECT_EQ(s.arbitrator->ChangeProxyPriority(client.proxy, -1), -1);
    EXPECT_EQ(s.arbitrator->ChangeProxyPriority(nullptr, 10), -1);
    // The screen saver's priority is not rounded to a group: 77 comes back as 77.
    EXPECT_EQ(s.arbitrator->ChangeProxyPriority(s.arbitrator->GetScreenSaverProxy(), 77), 77);

    Client& never = s.Add("Zero", 0);
    // The bitmap is accepted, yet a client in group 0 is never chosen, so the saver stays on.
    EXPECT_EQ(s.Send(never, 0), QVResult::kSuccess);
    EXPECT_EQ(s.Steps(1000, 8, 3), (Names {"saver", "saver", "saver"}));
}

// One round is 4 + 2 + 1 = 7 slots, and 14 steps show two whole rounds. The steps are 8 apart, the
// same as the slot length, so each makes a new choice.
TEST(ArbitratorScheduling, SmartGivesAlertsFourSlotsNormalTwoBackgroundOne)
{
    ArbitratorScene s;
    s.Add("background", 64);
    s.Add("normal", 128);
    s.Add("alert", 255);
    EXPECT_EQ(s.Steps(1000, 8, 14),
              (Names {"alert", "alert", "alert", "alert", "normal", "normal", "background", "alert", "alert",
                      "alert", "alert", "normal", "normal", "background"}));
}

// 255 and 200 both fall in group 3, so the two share its slots equally. Only neighbouring steps
// are compared, which leaves open who starts.
TEST(ArbitratorScheduling, SmartAlternatesTwoAlertClients)
{
    ArbitratorScene s;
    s.Add("A", 255);
    s.Add("B", 200);
    const Names shown = s.Steps(1000, 8, 6);
    for (size_t i = 1; i < shown.size(); ++i)
        EXPECT_NE(shown[i], shown[i - 1]) << i;
}

// The end of a slot is inclusive: one begun at 1000 still holds at 1007.9 and is over at exactly
// 1008.
TEST(ArbitratorScheduling, SlotLastsTheSwitchTime)
{
    ArbitratorScene s;
    s.Add("A", 255);
    s.Add("B", 255);
    const std::string first = s.Step(1000);
    EXPECT_EQ(s.Step(1007.9), first);
    EXPECT_NE(s.Step(1008), first);
}

// The first choice is B, not A, and after C the rotation wraps round to A.
TEST(ArbitratorScheduling, AutomaticRotatesInRecordOrder)
{
    ArbitratorScene s;
    s.Add("A", 64);
    s.Add("B", 64);
    s.Add("C", 64);
    s.Settings(QVArbitrator::kAutomatic);
    EXPECT_EQ(s.Steps(1000, 8, 4), (Names {"B", "C", "A", "B"}));
}

// A goes from group 1 to group 2 and is shown at 1001, although B's slot would have run until
// 1008.
TEST(ArbitratorScheduling, AutomaticShowsAClientMovingUpNext)
{
    ArbitratorScene s;
    Client& a = s.Add("A", 64);
    s.Add("B", 64);
    s.Add("C", 64);
    s.Settings(QVArbitrator::kAutomatic);
    EXPECT_EQ(s.Step(1000), "B");
    s.Send(a, 128);
    EXPECT_EQ(s.Step(1001), "A");
}

// With alerts on, manual mode gives each slot to the alert client; the normal one gets no turn in
// between, as it would under smart.
TEST(ArbitratorScheduling, ManualWithAlertsShowsTheAlertClientAtEachChoice)
{
    ArbitratorScene s;
    s.Settings(QVArbitrator::kManual, 1);
    s.Add("normal", 128);
    s.Add("alert", 255);
    EXPECT_EQ(s.Steps(1000, 8, 3), (Names {"alert", "alert", "alert"}));
}

// The alert client joins after "normal" is on screen, and with alerts off it cannot take over at
// 1008, 1016 or 1024. The controller hears of the manual client once, not at each step.
TEST(ArbitratorScheduling, ManualWithoutAlertsKeepsTheShownClient)
{
    ArbitratorScene s;
    s.Settings(QVArbitrator::kManual, 0);
    s.Add("normal", 128);
    EXPECT_EQ(s.Step(1000), "normal");
    s.Add("alert", 255);
    EXPECT_EQ(s.Steps(1008, 8, 3), (Names {"normal", "normal", "normal"}));
    const auto calls = s.ui.Calls();
    EXPECT_EQ(std::count_if(calls.begin(), calls.end(), [](const auto& call) { return call.first == "manual:/apps/normal"; }),
              1);
}

// The holder has the lowest priority of the three, so only the lock can explain its being shown.
// The lock does not nest: a second request from the holder is refused like anyone else's. Each
// algorithm gets a new scene, so no lock carries over.
TEST(ArbitratorScheduling, LockHolderIsShownUnderAnyAlgorithm)
{
    for (int algorithm : {QVArbitrator::kManual, QVArbitrator::kAutomatic, QVArbitrator::kSmart}) {
        ArbitratorScene s;
        s.Settings(algorithm, 1);
        s.Add("alert", 255);
        Client& holder = s.Add("holder", 64);
        s.Add("other", 128);
        ASSERT_EQ(holder.proxy->PrivateLock(), QVResult::kSuccess);
        EXPECT_EQ(holder.proxy->PrivateLock(), QVResult::kBusy) << "the holder's second lock";
        EXPECT_EQ(s.clients[0]->proxy->PrivateLock(), QVResult::kBusy);
        EXPECT_EQ(s.Steps(1000, 8, 4), (Names {"holder", "holder", "holder", "holder"})) << algorithm;
    }
}

// The slot begun at 1000 would end at 1008, but the button pressed at 1001 keeps it through 1009,
// 1014, 1019 and 1024. Release at 1030 starts a full slot of 8, so 1037.5 still shows the same
// client and 1038 does not.
TEST(ArbitratorScheduling, HeldButtonHoldsTheSlotAndItsReleaseStartsANewOne)
{
    ArbitratorScene s;
    s.Add("A", 255);
    s.Add("B", 255);
    const std::string first = s.Step(1000);
    s.clock = 1001;
    s.arbitrator->SoftButtonIsDown(1, true);
    EXPECT_EQ(s.Steps(1009, 5, 4), (Names(4, first)));
    s.clock = 1030;
    s.arbitrator->SoftButtonIsDown(1, false);
    EXPECT_EQ(s.Step(1037.5), first);
    EXPECT_NE(s.Step(1038), first);
}

// Button 4 is recorded as bit 0x800, yet the slot still ends at 1008 while it is down.
TEST(ArbitratorScheduling, ReservedBitAloneHoldsNothing)
{
    ArbitratorScene s;
    s.Add("A", 255);
    s.Add("B", 255);
    const std::string first = s.Step(1000);
    s.clock = 1000;
    s.arbitrator->SoftButtonIsDown(4, true);
    EXPECT_EQ(s.arbitrator->GetHeldButtons(), 0x800u);
    EXPECT_NE(s.Step(1008), first);
}

// A client alone in the alert group is shown at every step from 1000 to 1271 and keeps its group;
// the next step, at 1272, demotes it to group 2 and priority 128.
TEST(ArbitratorScheduling, AlertHogIsMovedToTheNormalGroupUntilTheHoldPasses)
{
    ArbitratorScene s;
    Client& hog = s.Add("hog", 255);
    double t = 1000;
    for (int step = 0; step < 272; ++step, t += 1)
        s.Step(t);
    EXPECT_EQ(s.arbitrator->GetPriorityIndexForVirtualLCD(hog.proxy), 3);
    s.Step(t);
    EXPECT_EQ(s.arbitrator->GetPriorityIndexForVirtualLCD(hog.proxy), 2);
    EXPECT_EQ(hog.proxy->GetPriority(), 128);

    // During the hold a new request for 255 is accepted but still filed as 128.
    s.clock = t + 100;
    s.Send(hog, 255);
    EXPECT_EQ(hog.proxy->GetPriority(), 128);
    EXPECT_EQ(s.arbitrator->GetPriorityIndexForVirtualLCD(hog.proxy), 2);

    // Once more than 20000 has passed since the demotion, 200 counts as an alert again and is
    // rounded up to 255.
    s.clock = t + 20001;
    s.Send(hog, 200);
    EXPECT_EQ(hog.proxy->GetPriority(), 255);
    EXPECT_EQ(s.arbitrator->GetPriorityIndexForVirtualLCD(hog.proxy), 3);
}

// The latest request is shown first, and removing it falls back to the one before. Only when the
// last is gone do the algorithm and alerts from before the first request return.
TEST(ArbitratorScheduling, ForegroundRequestsStackAndRestoreTheAlgorithm)
{
    ArbitratorScene s;
    Client& a = s.Add("A", 64);
    Client& b = s.Add("B", 64);
    s.Add("alert", 255);
    ASSERT_EQ(a.proxy->SetAsForegroundApp(1), QVResult::kSuccess);
    EXPECT_EQ(s.Step(1000), "A");
    ASSERT_EQ(b.proxy->SetAsForegroundApp(1), QVResult::kSuccess);
    EXPECT_EQ(s.Step(1001), "B");
    b.proxy->RemoveFromForeground();
    EXPECT_EQ(s.Step(1002), "A");
    a.proxy->RemoveFromForeground();
    EXPECT_EQ(s.arbitrator->GetAlgorithm(), QVArbitrator::kSmart);
    EXPECT_EQ(s.arbitrator->GetAlerts(), 1);

    std::vector<std::vector<int>> entered;
    for (const auto& call : s.ui.Calls())
        if (call.first == "foreground")
            entered.push_back(call.second);
    // Each row is entered, algorithm, alerts. Both requests report manual without alerts; removing
    // B reports nothing, since A is still in the foreground, and removing A reports the return to
    // smart with alerts.
    EXPECT_EQ(entered, (std::vector<std::vector<int>> {{1, 1, 0}, {1, 1, 0}, {0, 3, 1}}));
}

TEST(ArbitratorScheduling, ForegroundRequestWithoutARecordIsNotListed)
{
    ArbitratorScene s;
    EXPECT_FALSE(s.arbitrator->SetAsForegroundApp(1, s.arbitrator->GetScreenSaverProxy()));
    EXPECT_EQ(s.arbitrator->GetForegroundCount(), 0);
}

// The settings name an applet that has not yet arrived. Arriving 10 after them it is shown;
// arriving 25 after, past the limit of 20, it no longer takes precedence.
TEST(ArbitratorScheduling, ManualModeAppletIsAwaitedTwentySeconds)
{
    for (const auto& [delay, expected] : {std::pair {10.0, "Weather"}, std::pair {25.0, "other"}}) {
        ArbitratorScene s;
        s.Add("other", 128);
        s.clock = 1000;
        s.Settings(QVArbitrator::kManual, 0, 8, true, "/apps/Weather");
        s.clock = 1000 + delay;
        s.Add("Weather", 128);
        EXPECT_EQ(s.Step(1000 + delay), expected) << delay;
    }
}

// After the cancel, the former client gets a new slot counted from the step at 1003, not from the
// cancel at 1002: it is still there at 1010.9 and gone at 1011.
TEST(ArbitratorMenu, CancelShowsTheFormerClientForOneSlotThenTheUsersAlgorithm)
{
    ArbitratorScene s;
    s.Add("A", 255);
    s.Add("B", 255);
    const std::string first = s.Step(1000);
    s.clock = 1002;
    s.arbitrator->ReservedButtonIsDown(0x800);
    EXPECT_EQ(s.Step(1002), "menu");
    s.arbitrator->SwitchToClientChosenUsingReservedBtn(0, QString(), QString());
    EXPECT_EQ(s.Step(1003), first);
    EXPECT_EQ(s.arbitrator->GetAlgorithm(), QVArbitrator::kSmart);
    EXPECT_EQ(s.Step(1010.9), first);
    EXPECT_NE(s.Step(1011), first);
}

// The pick removes C's foreground request and holds B for three slots, although A has the higher
// priority 255.
TEST(ArbitratorMenu, PickEmptiesTheForegroundAndGoesManual)
{
    ArbitratorScene s;
    s.Add("A", 255);
    s.Add("B", 128);
    Client& c = s.Add("C", 64);
    c.proxy->SetAsForegroundApp(1);
    EXPECT_EQ(s.Step(1000), "C");
    s.arbitrator->ReservedButtonIsDown(0x800);
    EXPECT_EQ(s.Step(1001), "menu");
    s.arbitrator->SwitchToClientChosenUsingReservedBtn(1, QStringLiteral("B"), QStringLiteral("/apps/B"));
    EXPECT_EQ(s.arbitrator->GetForegroundCount(), 0);
    EXPECT_EQ(s.Steps(1002, 8, 3), (Names {"B", "B", "B"}));
    EXPECT_EQ(s.arbitrator->GetAlgorithm(), QVArbitrator::kManual);
}

// No client has the picked path, so the menu gives way to the former algorithm and the very next
// step shows an applet.
TEST(ArbitratorMenu, PickOfAGoneAppletReturnsAtOnce)
{
    ArbitratorScene s;
    s.Add("A", 255);
    s.arbitrator->ReservedButtonIsDown(0x800);
    s.arbitrator->SwitchToClientChosenUsingReservedBtn(1, QStringLiteral("Gone"), QStringLiteral("/apps/Gone"));
    EXPECT_EQ(s.arbitrator->GetAlgorithm(), QVArbitrator::kSmart);
    EXPECT_EQ(s.Step(1000), "A");
}

// The plain base controller has no menu proxy, so nothing could be shown for the menu. Both the
// press and the release must therefore leave the algorithm at smart and not strand the arbitrator
// in menu mode.
TEST(ArbitratorMenu, MenuLessControllerAnswersEveryReservedEventAsACancel)
{
    PlugIns plugIns;
    QVUIController controller;
    QVArbitrator::Options options;
    options.ui = &controller;
    options.stepInterval = std::chrono::milliseconds(0);
    QVArbitrator* arbitrator = nullptr;
    // The device is declared after the controller and options, so it is destroyed before them.
    QVLCDDevice device(plugIns.colorId, QVLCDKind::kColor, [&](QVLCDDevice& made) {
        auto real = std::make_unique<QVArbitrator>(made, options);
        arbitrator = real.get();
        return std::unique_ptr<IArbitrator>(std::move(real));
    });
    EXPECT_TRUE(controller.HasArbitrator(arbitrator));
    EXPECT_EQ(controller.GetEmbeddedUIProxy(arbitrator), nullptr);
    arbitrator->ReservedButtonIsDown(0x800);
    EXPECT_EQ(arbitrator->GetAlgorithm(), QVArbitrator::kSmart);
    arbitrator->ReservedButtonIsDown(0);
    EXPECT_EQ(arbitrator->GetAlgorithm(), QVArbitrator::kSmart);
    device.GoDown();
}

// A's foreground slot would run until 1008, but the change drops it and B is chosen at 1001.
TEST(ArbitratorSettings, AlgorithmChangeEmptiesTheForegroundAndStartsASlot)
{
    ArbitratorScene s;
    Client& a = s.Add("A", 64);
    s.Add("B", 255);
    a.proxy->SetAsForegroundApp(1);
    EXPECT_EQ(s.Step(1000), "A");
    s.Settings(QVArbitrator::kSmart, 1);   // the foreground switched to manual: a change
    EXPECT_EQ(s.arbitrator->GetForegroundCount(), 0);
    EXPECT_EQ(s.Step(1001), "B");
}

// With the algorithm unchanged, the slot begun at 1000 only takes the new length: the client stays
// past the old end at 1008, up to 1019, and changes at 1020.
TEST(ArbitratorSettings, DelayChangeKeepsTheClientAndTheSlot)
{
    ArbitratorScene s;
    s.Add("A", 255);
    s.Add("B", 255);
    const std::string first = s.Step(1000);
    s.Settings(QVArbitrator::kSmart, 1, 20);
    EXPECT_EQ(s.Step(1019), first);
    EXPECT_NE(s.Step(1020), first);
}
