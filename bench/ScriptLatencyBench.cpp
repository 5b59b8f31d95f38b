// What profile scripts cost.
//
// BM_RunScriptKeyToPressKey: from the moment the simulated keyboard's
// plug-in calls the host's button callback on its own thread (just before
// notification 28 is made from it on the main thread) to the moment the
// script's PressKey call has reached the poster. In between: the device
// manager hands the event to the main thread, the engine checks that the
// key's macro in the current M state runs the script, queues the event and
// wakes the script's worker, which calls OnEvent, which calls PressKey.
// Also reported: the same start to the moment OnEvent began (the engine's
// share alone). The application controller runs as the program starts it.
// Reported: 50th and 99th percentiles over 1,000 presses, each released and
// its OnEvent call done before the next. Goal: p99 under 2 ms, as for a
// macro.
//
// BM_TightLoop: one Lua loop of a million additions in the engine's own
// Lua state, with the abort hook it always has (a check on every line and
// every instruction) and with the hook taken off, alternating run by run.

#include "KeyTimingPoster.h"
#include "SimulatedKeyboardBench.h"

#include "EDM/CQVD_DeviceMgr.h"
#include "EDM/ProductIds.h"
#include "EDMZentrikAPI/ZentrikInterface.h"
#include "FunctionTable/EDMFunctionTable.h"
#include "Model/Interface/CQVD_NotificationDispatcher.h"
#include "Model/Interface/IQVD_KeyboardModel.h"
#include "Model/Interface/IQVD_MacroFactory.h"
#include "Model/Interface/IQVD_Profile.h"
#include "Model/Interface/NotificationIds.h"
#include "ProfileMgr/IQVD_ProfileMgr.h"
#include "ProfileMgr/Playback/PlaybackServices.h"
#include "Scripting/CLuaState.h"
#include "ViewControllers/ZKAppController.h"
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
#include <dlfcn.h>
#include <optional>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kPresses = 1000;

// Notes when the script's first key of a press reaches the poster.
class NotingPoster final : public KeyTimingPoster
{
public:
    NotingPoster() : KeyTimingPoster(nullptr) {}
    void forget() { m_keyAt = 0; }
    std::uint64_t keyAt() const { return m_keyAt; }

private:
    void NoteKey(int, bool down) override
    {
        if (!down)
            return;
        std::uint64_t none = 0;
        m_keyAt.compare_exchange_strong(none, nowNanoseconds());
        wakeMainThread();
    }
    std::atomic<std::uint64_t> m_keyAt{0};
};

// When OnEvent last began, noted by the script's first call.
std::atomic<std::uint64_t> g_onEventAt{0};
std::atomic<int> g_calls{0};

constexpr const char* kScript = R"lua(
function OnEvent(event, arg)
  if event == "P_PRESSED" then
    Began()
    if PressKey then PressKey("a") ReleaseKey("a") end
  end
  Done()
end
)lua";

IQVD_Macro* makeRunScriptMacro()
{
    IQVD_MacroFactory& macros = *IQVD_MacroFactory::GetInstance();
    macros.BeginConstruction();
    macros.SetMacroFamily(QVDM_FUNCTION);
    macros.GenerateSID();
    macros.SetFunction(QVDMF_RUN_SCRIPT);
    return macros.GetProduct();
}

void BM_RunScriptKeyToPressKey(benchmark::State& state)
{
    QTemporaryDir home;
    useTemporaryHome(home);
    qputenv("QT_QPA_PLATFORM", "offscreen");
    BenchApplication application("script_latency_bench");

    QTemporaryDir plugInFolder;
    if (!placeSimulatedPlugIn(SUITE_BENCH_TEST_PLUGIN, plugInFolder, state))
        return;
    auto poster = std::make_shared<NotingPoster>();
    PlaybackServices::SetPoster(poster);

    platform::SessionEvents quietSession;
    ZKAppEnvironment environment;
    environment.pluginFolder = plugInFolder.path();
    environment.instanceName = QStringLiteral("com.quorvant.bench.ScriptLatency");
    environment.sessionEvents = &quietSession;
    {
        ZKAppController controller(environment);
        if (!startController(controller, state))
            return;
        controller.luaState()->SetExtraFunctions([](lua_State* L) {
            lua_register(L, "Began", [](lua_State*) {
                g_onEventAt = nowNanoseconds();
                return 0;
            });
            lua_register(L, "Done", [](lua_State*) {
                ++g_calls;
                wakeMainThread();
                return 0;
            });
        });
        IQVD_ProfileMgr& profiles = *IQVD_ProfileMgr::GetInstance();
        IQVD_Profile* profile = profiles.GetActiveProfile();
        IQVD_GameKey* p1 = profiles.GetKeyboardModel(QVDAF_KEYBOARD)->GetGameKeyByNo(0);
        profile->SetAssignment(p1, GAMEKEYSHIFTSTATE_M1, makeRunScriptMacro(), QVDAF_KEYBOARD);
        profiles.ActivateProfile(nullptr);
        profile->SetScriptContent(kScript);
        profiles.ActivateProfile(profile);

        PlugInControl plugIn(EDMZentrikRegistry().PlugInPath("40"));
        if (const std::uint32_t device = attachKeyboard(plugIn, controller, state)) {
            // Until the activation's call is done.
            while (g_calls.load() < 1)
                QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
            // One press and release; the press's latencies in microseconds.
            auto press = [&](std::vector<double>& toOnEvent, std::vector<double>& toPressKey) {
                poster->forget();
                const int calls = g_calls.load();
                plugIn.button(device, kEDMButtonPKey, 0, 1);
                while (g_calls.load() < calls + 1)
                    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
                const std::uint64_t fired = plugIn.lastFiredAt();
                toOnEvent.push_back(static_cast<double>(g_onEventAt.load() - fired) / 1000.0);
                if (poster->keyAt() != 0)
                    toPressKey.push_back(static_cast<double>(poster->keyAt() - fired) / 1000.0);
                plugIn.button(device, kEDMButtonPKey, 0, 0);
                while (g_calls.load() < calls + 2)
                    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
            };
            std::vector<double> warmOnEvent, warmPressKey;
            for (int warmUp = 0; warmUp < 20; ++warmUp)
                press(warmOnEvent, warmPressKey);
            std::vector<double> toOnEvent, toPressKey;
            for (auto _ : state)
                press(toOnEvent, toPressKey);
            report(state, "to_OnEvent", std::move(toOnEvent));
            report(state, "to_PressKey", std::move(toPressKey));
            if (warmPressKey.empty())
                state.SetLabel("PressKey is not registered: only the way to OnEvent is measured");
        }
        controller.applicationWillTerminate();
    }
    PlaybackServices::SetPoster(nullptr);
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}
BENCHMARK(BM_RunScriptKeyToPressKey)->Iterations(kPresses)->Unit(benchmark::kMicrosecond);

constexpr const char* kTightLoop = "local x = 0 for i = 1, 1000000 do x = x + i end return x";

void BM_TightLoop(benchmark::State& state)
{
    std::optional<CQVD_NotificationDispatcher> bus;
    if (!CQVD_NotificationDispatcher::HasInstance())
        bus.emplace();
    CLuaState engine(nullptr);
    if (!engine.Initialize()) {
        state.SkipWithError("no Lua state");
        return;
    }
    lua_State* L = engine.GetLuaState();
    const lua_Hook hook = lua_gethook(L);
    const int mask = lua_gethookmask(L);
    const int count = lua_gethookcount(L);
    if (luaL_loadstring(L, kTightLoop) != 0) {
        state.SkipWithError("the loop does not load");
        return;
    }
    std::vector<double> withHook, withoutHook;
    bool hooked = true;
    for (auto _ : state) {
        lua_sethook(L, hooked ? hook : nullptr, hooked ? mask : 0, hooked ? count : 0);
        lua_pushvalue(L, -1);
        const auto start = Clock::now();
        const int status = lua_pcall(L, 0, 1, 0);
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        lua_pop(L, 1);
        if (status != 0) {
            state.SkipWithError("the loop failed");
            break;
        }
        (hooked ? withHook : withoutHook).push_back(ms * 1000.0);
        hooked = !hooked;
    }
    lua_sethook(L, hook, mask, count);
    report(state, "with_hook", std::move(withHook));
    report(state, "without_hook", std::move(withoutHook));
    engine.Shutdown();
}
BENCHMARK(BM_TightLoop)->Iterations(200)->Unit(benchmark::kMillisecond);

} // namespace
