// The arbitrator's step with frames going to the simulated plug-in.

#include "ArbitratorSupport.h"
#include "Server/QVFrame.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

using namespace lcdtest;

namespace {

// Runs on the arbitrator's thread after everything queued before it.
class Marker : public QVRunInOtherThread {
public:
    void OtherThreadIsRunningRoutine(QVWorkItem) override { ran.Update([](bool& value) { value = true; }); }
    Watched<bool> ran;
};

class ArbitratorStep : public ::testing::Test {
protected:
    ArbitratorStep() : s(QVLCDKind::kMonochrome, true) {}

    edmtest::PlugInControl& Control() { return *s.plugIns.mono; }
    uint32_t Id() const { return s.plugIns.monoId; }
    EDMTestDeviceState State() { return Control().State(Id()); }

    // Every notice delivered and every step it ran finished.
    void Settle()
    {
        Control().WaitIdle();
        Marker marker;
        auto item = std::make_unique<QVDataToRunInThread>();
        item->target = &marker;
        ASSERT_TRUE(s.arbitrator->AddObjectToRunInThisThread(std::move(item)));
        ASSERT_TRUE(marker.ran.WaitUntil([](bool ran) { return ran; }));
    }

    ArbitratorScene s;
};

constexpr int32_t kSync = QVEvent::VirtualLCD::kSynchronousBitmapProcessed;

int CountOf(const std::vector<Event>& events, int32_t code)
{
    return static_cast<int>(std::count_if(events.begin(), events.end(),
                                          [&](const Event& event) { return event.code == code; }));
}

// Conditions without a notice of their own are looked at until they hold.
template <class Predicate>
bool Eventually(Predicate holds)
{
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!holds()) {
        if (std::chrono::steady_clock::now() > giveUp)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

} // namespace

TEST_F(ArbitratorStep, WithoutClientsTheFirstStepSendsTheScreenSaverAndLaterOnesNothing)
{
    EXPECT_EQ(s.Step(1000), "saver");
    Settle();
    EXPECT_EQ(State().framesWritten, 1u);
    std::vector<uint8_t> saver(QVLCDKind::kMonochromeBitmapBytes);
    s.arbitrator->GetScreenSaverProxy()->RetrieveCurrentBitmap(saver.data(), saver.size());
    const uint32_t format = 1;
    std::memcpy(saver.data(), &format, sizeof format);
    EXPECT_EQ(Control().LastFrame(Id()), saver);

    s.Steps(1001, 0.015, 20);
    Settle();
    EXPECT_EQ(State().framesWritten, 1u);
}

TEST_F(ArbitratorStep, AFastClientGetsAtMostOneFramePerDeviceWrite)
{
    Client& fast = s.Add("fast", 255);
    Control().HoldFrameNotices(Id(), true);
    double t = 1000;
    for (uint8_t fill = 1; fill <= 20; ++fill, t += 0.010) {
        s.Send(fast, 255, fill);
        s.Step(t);
    }
    EXPECT_EQ(State().framesWritten, 1u);
    Control().HoldFrameNotices(Id(), false);
    Settle();
    Settle();
    EXPECT_EQ(State().framesWritten, 2u);
    EXPECT_EQ(Control().LastFrame(Id()), Bitmap(QVLCDKind::kMonochrome, 20));
}

// Frames of the shown applet that come while a write is on its way go out
// as one, the newest, when that write completes, without a step.
TEST_F(ArbitratorStep, TheShownAppletsFramesDuringAWriteGoOutAsTheNewestWhenItCompletes)
{
    Client& shown = s.Add("shown", 255);
    Control().HoldFrameNotices(Id(), true);
    EXPECT_EQ(s.Step(1000), "shown");
    ASSERT_TRUE(s.device->IsWriteInProgress());
    for (uint8_t fill = 0x21; fill <= 0x30; ++fill)
        s.Send(shown, 255, fill);
    Settle();
    EXPECT_EQ(State().framesWritten, 1u);
    Control().HoldFrameNotices(Id(), false);
    Settle();
    Settle();
    EXPECT_EQ(State().framesWritten, 2u);
    EXPECT_EQ(Control().LastFrame(Id()), Bitmap(QVLCDKind::kMonochrome, 0x30));
}

TEST_F(ArbitratorStep, SynchronousBitmapsCompleteShownOnTheNoticeAndHiddenAtTheNextStep)
{
    Client& shown = s.Add("shown", 255);
    Client& hidden = s.Add("hidden", 64);
    EXPECT_EQ(s.Step(1000), "shown");
    Settle();
    Control().HoldFrameNotices(Id(), true);
    s.Send(hidden, 64, 0x10, true);
    s.Send(shown, 255, 0x20, true);
    // The shown applet's frame goes out without waiting for the step.
    ASSERT_TRUE(Eventually([&] { return s.device->IsWriteInProgress(); }));
    Settle();
    // No step has passed the hidden one over since its frame came: a step
    // while the write is out does nothing.
    EXPECT_EQ(s.Step(1001), "shown");
    EXPECT_TRUE(hidden.owner.Events().empty());
    EXPECT_EQ(CountOf(shown.owner.Events(), kSync), 0);
    Control().HoldFrameNotices(Id(), false);
    ASSERT_TRUE(shown.owner.WaitForEvents(1));
    EXPECT_EQ(shown.owner.Events(), (std::vector<Event> {{16, kSync, QVResult::kShown}}));
    Settle();
    EXPECT_EQ(s.Step(1002), "shown");
    EXPECT_EQ(hidden.owner.Events(), (std::vector<Event> {{16, kSync, QVResult::kNotShown}}));
}

TEST_F(ArbitratorStep, AClosingVirtualLCDLeavesAtTheNextStepFreeingLockAndForeground)
{
    Client& a = s.Add("A", 255);
    Client& b = s.Add("B", 64);
    ASSERT_EQ(a.proxy->SetAsForegroundApp(1), QVResult::kSuccess);
    ASSERT_EQ(a.proxy->PrivateLock(), QVResult::kSuccess);
    EXPECT_EQ(s.Step(1000), "A");
    Settle();
    a.proxy->GoDown();
    s.Step(1001);
    s.Step(1002);
    Settle();
    EXPECT_EQ(a.owner.Events(), (std::vector<Event> {{16, QVEvent::VirtualLCD::kCloseProcessed, 0}}));
    EXPECT_FALSE(s.arbitrator->DoWeStillHaveThisVirtualLCD(a.proxy));
    EXPECT_EQ(s.arbitrator->GetForegroundCount(), 0);
    EXPECT_EQ(b.proxy->PrivateLock(), QVResult::kSuccess);
    EXPECT_EQ(s.Step(1003), "B");
}

// A hidden applet's LCD that closes while the shown one stays is taken out
// at the next step, with nothing else on the LCD changing meanwhile.
TEST_F(ArbitratorStep, AHiddenClosingVirtualLCDLeavesAtTheNextStep)
{
    Client& shown = s.Add("shown", 255);
    Client& hidden = s.Add("hidden", 64);
    EXPECT_EQ(s.Step(1000), "shown");
    s.Step(1000.015);
    Settle();
    hidden.proxy->GoDown();
    EXPECT_EQ(s.Step(1000.03), "shown");
    Settle();
    EXPECT_EQ(hidden.owner.Events(), (std::vector<Event> {{16, QVEvent::VirtualLCD::kCloseProcessed, 0}}));
    EXPECT_FALSE(s.arbitrator->DoWeStillHaveThisVirtualLCD(hidden.proxy));
    EXPECT_TRUE(s.arbitrator->DoWeStillHaveThisVirtualLCD(shown.proxy));
}

TEST_F(ArbitratorStep, InvertChangeResendsTheShownPicture)
{
    s.Add("A", 255);
    s.Step(1000);
    Settle();
    s.Step(1001);
    Settle();
    EXPECT_EQ(State().framesWritten, 1u);
    s.Settings(QVArbitrator::kSmart, 1, 8, false, "", 1);
    s.Step(1002);
    Settle();
    EXPECT_EQ(State().framesWritten, 2u);
}

TEST_F(ArbitratorStep, GoingDownTellsEveryOwnerOnceEvenWithAWriteOutstanding)
{
    Client& a = s.Add("A", 255);
    Client& b = s.Add("B", 64);
    Control().HoldFrameNotices(Id(), true);
    s.Step(1000);
    ASSERT_TRUE(s.device->IsWriteInProgress());
    s.device->GoDown();
    EXPECT_TRUE(s.arbitrator->HaveYouStoppedRunning());
    EXPECT_EQ(CountOf(a.owner.Events(), QVEvent::VirtualLCD::kDeviceLost), 1);
    EXPECT_EQ(CountOf(b.owner.Events(), QVEvent::VirtualLCD::kDeviceLost), 1);
    EXPECT_EQ(a.proxy->GetId(), QVResult::kDeviceLost);
    Control().HoldFrameNotices(Id(), false);
    Control().WaitIdle();
}

// Steps on the arbitrator's own 15 ms timer while owners, the device's
// notices and settings come from other threads; run under ThreadSanitizer.
TEST(ArbitratorThreads, StepsNoticesSettingsAndOwnerCallsOnSeveralThreads)
{
    PlugIns plugIns;
    RecordingUI ui;
    QVArbitrator::Options options;
    options.ui = &ui;
    auto device = std::make_unique<QVLCDDevice>(plugIns.monoId, QVLCDKind::kMonochrome, QVArbitrator::Maker(options));
    constexpr int kClients = 3;
    std::vector<std::unique_ptr<RecordingOwner>> owners;
    std::vector<QVProxyLCD*> proxies;
    for (int i = 0; i < kClients; ++i) {
        owners.push_back(std::make_unique<RecordingOwner>());
        proxies.push_back(device->CreateProxyLCDForDevice(owners.back().get()));
        owners.back()->Hold(proxies.back());
        proxies.back()->SetEnabledState(true);
    }
    std::vector<std::thread> threads;
    for (int i = 0; i < kClients; ++i) {
        threads.emplace_back([&, i] {
            QVProxyLCD* proxy = proxies[static_cast<size_t>(i)];
            for (int round = 0; round < 60; ++round) {
                const std::vector<uint8_t> bitmap = Bitmap(QVLCDKind::kMonochrome, static_cast<uint8_t>(round));
                const int priority = (round % 3 + 1) * 64;
                if (round % 2)
                    proxy->SetBitmapSynchronous(bitmap.data(), bitmap.size(), priority);
                else
                    proxy->SetBitmapAsynchronous(bitmap.data(), bitmap.size(), priority);
                if (round % 10 == i) {
                    proxy->PrivateLock();
                    proxy->PrivateUnLock();
                    proxy->SetAsForegroundApp(1);
                    proxy->RemoveFromForeground();
                }
                std::this_thread::yield();
            }
        });
    }
    threads.emplace_back([&] {
        for (int round = 0; round < 30; ++round) {
            LCDDeviceSettings settings {};
            device->GetSetting(&settings);
            settings.switchingAlgorithm = static_cast<uint32_t>(round % 3 + 1);
            settings.switchDelay = static_cast<uint32_t>(1 + round % 2);
            device->SettingsUpdatedByUser(settings, 0);
            plugIns.mono->Button(plugIns.monoId, kEDMButtonSoft, 1, round % 2 == 0);
            std::this_thread::yield();
        }
    });
    for (std::thread& thread : threads)
        thread.join();
    // The timer's steps keep sending what the clients left.
    const auto giveUp = std::chrono::steady_clock::now() + kPatience;
    while (plugIns.mono->State(plugIns.monoId).framesWritten < 2 && std::chrono::steady_clock::now() < giveUp)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_GE(plugIns.mono->State(plugIns.monoId).framesWritten, 2u);
    device->GoDown();
    for (const auto& owner : owners)
        EXPECT_EQ(CountOf(owner->Events(), QVEvent::VirtualLCD::kDeviceLost), 1);
    device.reset();
}

TEST_F(ArbitratorStep, AClosingVirtualLCDIsNeverHandedOutAgain)
{
    // An owner that opens again before the arbitrator's next step (an
    // applet reconnecting, or a new session where a gone one lived) gets a
    // virtual LCD of its own, not the one on its way out.
    Client& a = s.Add("A", 64);
    a.proxy->GoDown();
    QVProxyLCD* again = s.device->CreateProxyLCDForDevice(&a.owner);
    ASSERT_NE(again, nullptr);
    a.owner.Hold(again);
    EXPECT_NE(again, a.proxy);
    EXPECT_TRUE(again->IsOpen());
    EXPECT_FALSE(again->IsClosing());
    s.Step(1000);
    Settle();
    EXPECT_FALSE(s.arbitrator->DoWeStillHaveThisVirtualLCD(a.proxy));
    EXPECT_TRUE(s.arbitrator->DoWeStillHaveThisVirtualLCD(again));
}

// The step timer keeps its time while work comes to the arbitrator's thread
// more often than a step interval, as the client list's work comes with
// every applet's frame: a frame sent meanwhile is still shown.
TEST(ArbitratorTimer, WorkQueuedFasterThanTheStepIntervalHoldsNoStepBack)
{
    Marker work;
    ArbitratorScene s(QVLCDKind::kMonochrome, true, std::chrono::milliseconds(15));
    std::atomic<bool> feeding {true};
    std::thread feeder([&] {
        while (feeding.load()) {
            // A few items waiting at a time, each as soon as there is room.
            if (s.arbitrator->PendingCount() < 4) {
                auto item = std::make_unique<QVDataToRunInThread>();
                item->target = &work;
                s.arbitrator->AddObjectToRunInThisThread(std::move(item));
            }
            std::this_thread::yield();
        }
    });
    Client& applet = s.Add("applet", 0);
    s.Send(applet, 255, 0x20, true);
    const bool shown = applet.owner.WaitForEvents(1);
    feeding = false;
    feeder.join();
    ASSERT_TRUE(shown);
    EXPECT_EQ(applet.owner.Events(), (std::vector<Event> {{16, kSync, QVResult::kShown}}));
}

// A new frame of the applet shown goes to the device at once, without
// waiting for a step, and a synchronous one of an applet not shown hears
// it was not shown from the step that the write's notice runs, after the
// shown one heard of its write; the hidden applet's frame alone sends
// nothing.
TEST_F(ArbitratorStep, TheShownAppletsNewFrameGoesOutWithoutAStep)
{
    Client& shown = s.Add("shown", 255);
    Client& hidden = s.Add("hidden", 64);
    EXPECT_EQ(s.Step(1000), "shown");
    Settle();
    const uint64_t written = State().framesWritten;

    s.Send(hidden, 64, 0x10, true);
    Settle();
    EXPECT_EQ(State().framesWritten, written);

    s.Send(shown, 255, 0x20, true);
    ASSERT_TRUE(shown.owner.WaitForEvents(1));
    EXPECT_EQ(shown.owner.Events(), (std::vector<Event> {{16, kSync, QVResult::kShown}}));
    EXPECT_EQ(State().framesWritten, written + 1);
    EXPECT_EQ(Control().LastFrame(Id()), Bitmap(QVLCDKind::kMonochrome, 0x20));
    ASSERT_TRUE(hidden.owner.WaitForEvents(1));
    EXPECT_EQ(hidden.owner.Events(), (std::vector<Event> {{16, kSync, QVResult::kNotShown}}));
}

// A device that tells of each write before its write call returns, as the
// emulated LCDs' shared frames do: the shown applet's asynchronous frames go
// out from the thread that hands them in, each on the device when the hand-in
// returns. A hidden applet's frame sends nothing, and a synchronous frame of
// the shown one still hears it was shown.
TEST_F(ArbitratorStep, WithADeviceThatWritesAtOnceTheShownAppletsFramesGoOutFromItsOwnThread)
{
    Control().FrameNoticesAtOnce(Id(), true);
    Client& shown = s.Add("shown", 255);
    Client& hidden = s.Add("hidden", 64);
    EXPECT_EQ(s.Step(1000), "shown");
    EXPECT_FALSE(s.device->IsWriteInProgress());
    ASSERT_TRUE(s.device->WritesAtOnce());

    for (uint8_t fill = 0x21; fill <= 0x30; ++fill) {
        s.Send(shown, 255, fill);
        ASSERT_EQ(Control().LastFrame(Id()), Bitmap(QVLCDKind::kMonochrome, fill));
    }
    const uint64_t written = State().framesWritten;
    s.Send(hidden, 64, 0x40);
    Settle();
    EXPECT_EQ(State().framesWritten, written);

    s.Send(shown, 255, 0x50, true);
    ASSERT_TRUE(shown.owner.WaitForEvents(1));
    EXPECT_EQ(shown.owner.Events(), (std::vector<Event> {{16, kSync, QVResult::kShown}}));
    EXPECT_EQ(Control().LastFrame(Id()), Bitmap(QVLCDKind::kMonochrome, 0x50));
    EXPECT_FALSE(s.device->IsWriteInProgress());
}

// An LCD that no applet uses rests its step timer once the screen saver is
// on it; whatever could change what it shows wakes the steps, and they rest
// again when the LCD is unused once more.
TEST(ArbitratorRest, WithoutClientsTheStepsRestUntilSomethingCouldChangeTheLCD)
{
    struct Case {
        const char* name;
        std::function<void(ArbitratorScene&)> wake;
        std::function<bool(ArbitratorScene&)> shown;
    };
    const auto frames = [](ArbitratorScene& s) { return s.plugIns.mono->State(s.plugIns.monoId).framesWritten; };
    const std::vector<Case> cases {
        {"an applet's first frame", [](ArbitratorScene& s) { s.Add("A", 0).proxy->SetBitmapAsynchronous(
                                          Bitmap(QVLCDKind::kMonochrome, 0x20).data(),
                                          QVLCDKind::kMonochromeBitmapBytes, 255); },
         [](ArbitratorScene& s) {
             return s.plugIns.mono->LastFrame(s.plugIns.monoId) == Bitmap(QVLCDKind::kMonochrome, 0x20);
         }},
        {"the reserved button", [](ArbitratorScene& s) { s.arbitrator->ReservedButtonIsDown(0x800); },
         [](ArbitratorScene& s) { return s.Shown() == "menu"; }},
        {"inverted colours", [](ArbitratorScene& s) { s.Settings(QVArbitrator::kSmart, 1, 8, false, "", 1); },
         [frames](ArbitratorScene& s) { return frames(s) == 2; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ArbitratorScene s(QVLCDKind::kMonochrome, true, std::chrono::milliseconds(15));
        ASSERT_TRUE(Eventually([&] { return s.arbitrator->IsResting(); }));
        EXPECT_EQ(s.Shown(), "saver");
        EXPECT_EQ(frames(s), 1u);
        c.wake(s);
        EXPECT_TRUE(Eventually([&] { return c.shown(s); }));
    }

    // The last applet's LCD closes: the saver comes back, and the rest.
    ArbitratorScene s(QVLCDKind::kMonochrome, true, std::chrono::milliseconds(15));
    ASSERT_TRUE(Eventually([&] { return s.arbitrator->IsResting(); }));
    Client& a = s.Add("A", 255);
    ASSERT_TRUE(Eventually([&] { return s.Shown() == "A"; }));
    EXPECT_FALSE(s.arbitrator->IsResting());
    a.proxy->GoDown();
    EXPECT_TRUE(Eventually([&] { return s.Shown() == "saver" && s.arbitrator->IsResting(); }));
}

// Clients with nothing to show (no frame yet, or not allowed on this LCD,
// as an applet's session on another LCD is) leave the screen saver shown
// and the steps resting; a client that becomes one to show wakes them.
TEST(ArbitratorRest, ClientsWithNothingToShowLeaveTheStepsResting)
{
    struct Case {
        const char* name;
        bool enabled;
        std::function<void(ArbitratorScene&, Client&)> wake;
    };
    const std::vector<Case> cases {
        {"its first frame", true, [](ArbitratorScene& s, Client& c) { s.Send(c, 128, 0x20); }},
        {"allowed on the LCD", false, [](ArbitratorScene&, Client& c) { c.proxy->SetEnabledState(true); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ArbitratorScene s(QVLCDKind::kMonochrome, true, std::chrono::milliseconds(15));
        Client& client = s.Add("A", c.enabled ? 0 : 128, c.enabled);
        ASSERT_TRUE(Eventually([&] { return s.Shown() == "saver" && s.arbitrator->IsResting(); }));
        c.wake(s, client);
        EXPECT_TRUE(Eventually([&] { return s.Shown() == "A"; }));
    }
}

// What could change the choice and comes after a step chose, before the
// steps decided whether to rest, finds no rest to wake: the steps do not
// rest on the old choice. Here a client's first frame comes just then.
TEST(ArbitratorRest, WhatComesBetweenAStepsChoiceAndItsRestKeepsTheStepsGoing)
{
    std::atomic<Client*> firstFrameFor {nullptr};
    ArbitratorScene s(QVLCDKind::kMonochrome, true, std::chrono::milliseconds(15), [&](ArbitratorScene& scene) {
        if (Client* client = firstFrameFor.exchange(nullptr))
            scene.Send(*client, 128, 0x20);
    });
    Client& client = s.Add("A", 0);
    ASSERT_TRUE(Eventually([&] { return s.Shown() == "saver" && s.arbitrator->IsResting(); }));
    firstFrameFor = &client;
    // Work for the arbitrator's thread wakes the steps; the next one chooses
    // the saver again, and the frame comes right after.
    Marker marker;
    auto item = std::make_unique<QVDataToRunInThread>();
    item->target = &marker;
    ASSERT_TRUE(s.arbitrator->AddObjectToRunInThisThread(std::move(item)));
    EXPECT_TRUE(Eventually([&] { return s.Shown() == "A"; }));
    EXPECT_EQ(firstFrameFor.load(), nullptr) << "no step ran";
    // The step that chose A writes its frame just after.
    EXPECT_TRUE(Eventually(
        [&] { return s.plugIns.mono->LastFrame(s.plugIns.monoId) == Bitmap(QVLCDKind::kMonochrome, 0x20); }))
        << "A's frame reaches the LCD";
}

// While a client's slot runs, every step would choose it again: the steps
// rest until the slot ends, and what could change the LCD before then still
// does so at once. The display history gets the rested steps' entries, so
// that alert priority ages out of it as it would have.
TEST(ArbitratorRest, WithinAClientsSlotTheStepsRestUntilItEndsOrSomethingComes)
{
    ArbitratorScene s(QVLCDKind::kMonochrome, true, std::chrono::milliseconds(15));
    const auto frames = [&] { return s.plugIns.mono->State(s.plugIns.monoId).framesWritten; };
    s.clock = 100.0;
    s.Settings(QVArbitrator::kAutomatic, 1, 8);
    // Work for the arbitrator's thread: it wakes the steps, changes nothing.
    Marker marker;
    const auto wake = [&] {
        auto item = std::make_unique<QVDataToRunInThread>();
        item->target = &marker;
        ASSERT_TRUE(s.arbitrator->AddObjectToRunInThisThread(std::move(item)));
    };
    Client& hidden = s.Add("A", 128);
    ASSERT_TRUE(Eventually([&] { return s.Shown() == "A" && s.arbitrator->IsResting(); }));
    // A newcomer in the automatic algorithm is shown next.
    Client& shown = s.Add("B", 128);
    ASSERT_TRUE(Eventually([&] { return s.Shown() == "B" && s.arbitrator->IsResting(); }));

    // The shown client's frame goes out; the hidden one's does not.
    s.Send(hidden, 128, 0x30);
    const uint64_t before = frames();
    s.Send(shown, 128, 0x20);
    ASSERT_TRUE(Eventually([&] { return frames() == before + 1; }));
    EXPECT_EQ(s.plugIns.mono->LastFrame(s.plugIns.monoId), Bitmap(QVLCDKind::kMonochrome, 0x20));
    ASSERT_TRUE(Eventually([&] { return s.arbitrator->IsResting(); }));

    // A hidden client's synchronous frame hears at once it was not shown.
    s.Send(hidden, 128, 0x40, true);
    ASSERT_TRUE(hidden.owner.WaitForEvents(1));
    EXPECT_EQ(hidden.owner.Events().back().value, QVResult::kNotShown);
    EXPECT_EQ(s.Shown(), "B");

    // Three seconds rested in one slot: about 200 steps' entries of the
    // normal group for the shown client, none for the hidden one.
    ASSERT_TRUE(Eventually([&] { return s.arbitrator->IsResting(); }));
    const auto count = [](const std::vector<uint8_t>& history, uint8_t entry) {
        return std::count(history.begin(), history.end(), entry);
    };
    const auto shownBefore = count(s.arbitrator->HistoryOf(shown.proxy), 2);
    const auto hiddenBefore = count(s.arbitrator->HistoryOf(hidden.proxy), 2);
    s.clock = 103.0;
    wake();
    ASSERT_TRUE(
        Eventually([&] { return count(s.arbitrator->HistoryOf(shown.proxy), 2) >= shownBefore + 199; }));
    EXPECT_LE(count(s.arbitrator->HistoryOf(shown.proxy), 2), shownBefore + 205);
    EXPECT_EQ(count(s.arbitrator->HistoryOf(hidden.proxy), 2), hiddenBefore);
    EXPECT_EQ(s.Shown(), "B");

    // A hidden client raised to alert priority is shown before the slot
    // ends; the steps keep going while an alert client is shown.
    ASSERT_TRUE(Eventually([&] { return s.arbitrator->IsResting(); }));
    s.Send(hidden, 255, 0x50);
    ASSERT_TRUE(Eventually([&] { return s.Shown() == "A"; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(s.arbitrator->IsResting());

    // Back in the normal group its slot ends, and the other client's slot
    // rests; once that is over the next step shows the first again.
    s.Send(hidden, 128, 0x60);
    ASSERT_TRUE(Eventually([&] { return s.Shown() == "B" && s.arbitrator->IsResting(); }));
    s.clock = 120.0;
    wake();
    EXPECT_TRUE(Eventually([&] { return s.Shown() == "A"; }));
}

// A virtual LCD that another one takes the LCD from keeps its newest frame,
// for its next turn, but no longer the frame it was showing: an applet's
// colour frames are 300 KB each, and its turn shows its newest anyway.
TEST_F(ArbitratorStep, AVirtualLCDNoLongerShownLetsGoOfTheFrameItShowed)
{
    Client& first = s.Add("first", 0);
    Client& second = s.Add("second", 0);
    const auto frameOf = [](uint8_t fill) {
        auto bytes = std::make_shared<std::vector<uint8_t>>(Bitmap(QVLCDKind::kMonochrome, fill));
        return std::shared_ptr<const uint8_t>(bytes, bytes->data());
    };
    const auto handIn = [](Client& client, const std::shared_ptr<const uint8_t>& bytes) {
        return client.proxy->SetBitmapAsynchronous(QVFrame(bytes, bytes.get(), QVLCDKind::kMonochromeBitmapBytes), 128);
    };
    const std::shared_ptr<const uint8_t> shown = frameOf(0x31);
    ASSERT_EQ(handIn(first, shown), QVResult::kSuccess);
    ASSERT_EQ(handIn(second, frameOf(0x32)), QVResult::kSuccess);
    ASSERT_EQ(first.proxy->SetAsForegroundApp(1), QVResult::kSuccess);
    EXPECT_EQ(s.Step(1000), "first");
    Settle();
    EXPECT_EQ(Control().LastFrame(Id()), Bitmap(QVLCDKind::kMonochrome, 0x31));
    // Held as the newest frame and as the one shown.
    EXPECT_TRUE(first.proxy->AreNewAndCurrentBitmapsTheSame());

    ASSERT_EQ(second.proxy->SetAsForegroundApp(1), QVResult::kSuccess);
    EXPECT_EQ(s.Step(1001), "second");
    Settle();
    EXPECT_EQ(Control().LastFrame(Id()), Bitmap(QVLCDKind::kMonochrome, 0x32));
    EXPECT_EQ(shown.use_count(), 2) << "the frame no longer shown is kept twice";

    // Its next turn shows its newest frame.
    ASSERT_EQ(second.proxy->SetAsForegroundApp(0), QVResult::kSuccess);
    EXPECT_EQ(s.Step(1002), "first");
    Settle();
    EXPECT_EQ(Control().LastFrame(Id()), Bitmap(QVLCDKind::kMonochrome, 0x31));
}
