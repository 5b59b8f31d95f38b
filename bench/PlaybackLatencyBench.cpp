// How long a P-key press takes to become input: from the moment the device
// plug-in calls the host's button callback on its own thread (the simulated
// plug-in notes CLOCK_MONOTONIC just before the call) to the moment the
// poster's call for the assigned macro's first key returns. In between: the
// application controller, started through its stages as the program starts
// it, has armed the keys (what each P-key starts in the current shift
// state); on the plug-in's thread the device manager hands the press to the
// playback manager, which queues the armed play state and wakes its own
// thread, which posts the key; the device manager also queues the event for
// the main thread, whose event loop sleeps in between as the application's
// does (it tells the LCD pages of the macro and arms the key again). A press
// the keys are not armed for goes the main thread's way: the controller
// looks up the assignment and starts the macro. Reported: the 50th and 99th
// percentiles over 1,000 presses, each released and its macro finished
// before the next.
//
// Presses alternate, in blocks of 50, between a quiet machine and one whose
// every core the benchmark keeps busy with spinning processes of normal
// priority; the second variant presses while 19 more macros play on other
// keys. Goal: p99 under 2 ms with every core busy. The label says which
// scheduling the timer thread got, and the plug-in's and main threads' (the
// process's own: real-time only when the benchmark runs under chrt).
//
// The poster only notes the time, so what the X server does afterwards is
// not part of the measure; SUITE_BENCH_POST_TO_X=1 also posts the keys (as
// F19) through XTest on $DISPLAY.

#include "BusyCores.h"
#include "KeyTimingPoster.h"
#include "LoadAverage.h"
#include "SimulatedKeyboardBench.h"

#include "EDM/CQVD_DeviceMgr.h"
#include "EDM/ProductIds.h"
#include "EDMZentrikAPI/ZentrikInterface.h"
#include "FunctionTable/EDMFunctionTable.h"
#include "Model/Interface/CQVD_NotificationDispatcher.h"
#include "Model/Interface/IQVD_Assignment.h"
#include "Model/Interface/IQVD_Event.h"
#include "Model/Interface/IQVD_EventFactory.h"
#include "Model/Interface/IQVD_KeyboardModel.h"
#include "Model/Interface/IQVD_MacroFactory.h"
#include "Model/Interface/IQVD_Profile.h"
#include "Model/Interface/NotificationIds.h"
#include "ProfileMgr/IQVD_ProfileMgr.h"
#include "ProfileMgr/Playback/CPlaybackMgr.h"
#include "ProfileMgr/Playback/PlaybackServices.h"
#include "ViewControllers/ZKAppController.h"
#include "platform/input/XTestEventPoster.h"
#include "platform/session/SessionEvents.h"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <dlfcn.h>
#include <sched.h>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kF19 = KeyTimingPoster::kF19;
constexpr int kF13 = 105;
constexpr int kPresses = 1000;
constexpr int kBlock = 50;
constexpr int kBackgroundMacros = 19;

// Notes when the first key of a press is posted and wakes the main thread,
// which waits for it in its event loop.
class NotingPoster final : public KeyTimingPoster
{
public:
    using KeyTimingPoster::KeyTimingPoster;

    void forget() { m_firstKeyAt = 0; }
    std::uint64_t firstKeyAt() const { return m_firstKeyAt; }

private:
    void NoteKey(int code, bool down) override
    {
        // The background macros press F13.
        if (!down || code != kF19)
            return;
        std::uint64_t none = 0;
        m_firstKeyAt.compare_exchange_strong(none, nowNanoseconds());
        wakeMainThread();
    }

    std::atomic<std::uint64_t> m_firstKeyAt{0};
};

// A press and release of a key, with a pause between them when given.
IQVD_Macro* makeKeyMacro(int code, std::uint32_t pauseMs = 0)
{
    IQVD_MacroFactory& macros = *IQVD_MacroFactory::GetInstance();
    IQVD_EventFactory& events = *IQVD_EventFactory::GetInstance();
    macros.BeginConstruction();
    macros.SetMacroFamily(QVDM_MULTI_KEY);
    macros.GenerateSID();
    for (const IQVD_Event::EVENT_TYPE type : {IQVD_Event::ET_KEYDOWN, IQVD_Event::ET_DELAY, IQVD_Event::ET_KEYUP}) {
        if (type == IQVD_Event::ET_DELAY && pauseMs == 0)
            continue;
        events.BeginConstruction();
        events.SetEventType(type);
        if (type == IQVD_Event::ET_DELAY)
            events.SetDelay(pauseMs);
        else
            events.SetScanCode(code);
        macros.AddEvent(events.GetProduct());
    }
    return macros.GetProduct();
}

// Counts the P-key releases the controller has seen.
class ReleaseCounter final : public IQVD_Object
{
public:
    ReleaseCounter() { RegisterForNotification(NOTIFY_GAMEKEY_UP); }
    ~ReleaseCounter() override { UnregisterForAllNotifications(); }
    void OnNotification(std::uint32_t, IQVD_Object*, void*) override { ++count; }
    std::size_t count = 0;
};

void BM_PKeyPressToFirstPostedKey(benchmark::State& state)
{
    const int background = static_cast<int>(state.range(0));
    QTemporaryDir home;
    useTemporaryHome(home);
    if (qEnvironmentVariableIsEmpty("DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    BenchApplication application("playback_latency_bench");

    QTemporaryDir plugInFolder;
    if (!placeSimulatedPlugIn(SUITE_BENCH_TEST_PLUGIN, plugInFolder, state))
        return;

    std::unique_ptr<platform::input::EventPoster> xtest;
    if (std::getenv("SUITE_BENCH_POST_TO_X"))
        xtest = platform::input::XTestEventPoster::open();
    auto poster = std::make_shared<NotingPoster>(std::move(xtest));
    PlaybackServices::SetPoster(poster);

    platform::SessionEvents quietSession;
    ZKAppEnvironment environment;
    environment.pluginFolder = plugInFolder.path();
    environment.instanceName = QStringLiteral("com.quorvant.bench.PlaybackLatency%1").arg(background);
    environment.sessionEvents = &quietSession;
    {
        ZKAppController controller(environment);
        if (!startController(controller, state))
            return;
        auto& playback = *static_cast<CPlaybackMgr*>(IQVD_PlaybackMgr::GetInstance());
        IQVD_Profile* profile = IQVD_ProfileMgr::GetInstance()->GetActiveProfile();
        IQVD_KeyboardModel& keyboardModel = *IQVD_ProfileMgr::GetInstance()->GetKeyboardModel(QVDAF_KEYBOARD);
        IQVD_GameKey* p1 = keyboardModel.GetGameKeyByNo(0);
        profile->SetAssignment(p1, GAMEKEYSHIFTSTATE_M1, makeKeyMacro(kF19), QVDAF_KEYBOARD);
        profile->GetAssignment(p1, GAMEKEYSHIFTSTATE_M1, QVDAF_KEYBOARD)->SetPlayMode(QVDAPM_ONESHOT);
        // The background macros repeat on the other keys of M1 and M2 until
        // the end.
        std::vector<IQVD_Assignment*> others;
        for (int n = 1; n <= background; ++n) {
            IQVD_GameKey* key = keyboardModel.GetGameKeyByNo(n % 18);
            const auto shift = static_cast<GAMEKEY_SHIFTSTATE>(GAMEKEYSHIFTSTATE_M1 + n / 18);
            profile->SetAssignment(key, shift, makeKeyMacro(kF13, 10), QVDAF_KEYBOARD);
            others.push_back(profile->GetAssignment(key, shift, QVDAF_KEYBOARD));
            others.back()->SetPlayMode(QVDAPM_REPEAT);
        }
        // As the main window does after every edit.
        CQVD_NotificationDispatcher::GetInstance()->SendNotification(NOTIFY_PROFILE_CHANGED, nullptr, profile);
        PlugInControl plugIn(EDMZentrikRegistry().PlugInPath("40"));
        // A keyboard that keeps no profiles in its flash: no flash read on
        // its arrival holds its keys back.
        ReleaseCounter releases;

        if (const std::uint32_t device = attachKeyboard(plugIn, controller, state)) {
            // One press: down until the first key is posted, then up until
            // the macro has finished. Returns the latency in microseconds.
            auto press = [&] {
                poster->forget();
                plugIn.button(device, kEDMButtonPKey, 0, 1);
                while (poster->firstKeyAt() == 0)
                    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
                const double latency = static_cast<double>(poster->firstKeyAt() - plugIn.lastFiredAt()) / 1000.0;
                const std::size_t released = releases.count;
                plugIn.button(device, kEDMButtonPKey, 0, 0);
                while (releases.count == released || playback.PlayingCount() != others.size()) {
                    QCoreApplication::processEvents(QEventLoop::AllEvents);
                    std::this_thread::sleep_for(std::chrono::microseconds(100));
                }
                return latency;
            };
            for (IQVD_Assignment* other : others)
                playback.StartMacro(PlaybackDevice(device), profile, other);
            for (int warmUp = 0; warmUp < 20; ++warmUp)
                press();

            std::vector<double> quiet, loaded;
            const double loadBefore = LoadAverage();
            std::optional<BusyCores> load;
            int pressNo = 0;
            for (auto _ : state) {
                const bool busy = (pressNo / kBlock) % 2 == 1;
                if (pressNo++ % kBlock == 0) {
                    load.reset();
                    if (busy)
                        load.emplace();
                }
                (busy ? loaded : quiet).push_back(press());
            }
            load.reset();

            report(state, "quiet", std::move(quiet));
            report(state, "loaded", std::move(loaded));
            state.counters["load"] = loadBefore;
            state.SetLabel(poster->backendName().toStdString() + "; timer thread: "
                           + playback.Scheduling().Describe().toStdString() + "; plug-in and main threads: "
                           + (::sched_getscheduler(0) == SCHED_FIFO ? "SCHED_FIFO" : "normal"));
        }
        controller.applicationWillTerminate();
    }
    PlaybackServices::SetPoster(nullptr);
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}
BENCHMARK(BM_PKeyPressToFirstPostedKey)
    ->ArgName("other_macros")
    ->Arg(0)
    ->Arg(kBackgroundMacros)
    ->Iterations(kPresses)
    ->Unit(benchmark::kMicrosecond);

} // namespace
