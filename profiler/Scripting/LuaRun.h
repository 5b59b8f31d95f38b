#pragma once

#include "Scripting/CLuaState.h"
#include "Utilities/QVD_Thread.h"

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>

struct LuaRun;

// What Lua may allocate for one state; the allocator's user data.
struct LuaMemoryBudget
{
    std::size_t used = 0;
    std::size_t limit = 0;
    LuaRun* run = nullptr;
};

// The worker of one activation: its whole life is the engine's
// OnThreadEnter, which never asks for the base class's message loop.
class CLuaThread final : public CQVD_Thread
{
public:
    explicit CLuaThread(LuaRun& run) : m_run(run) {}
    bool OnThreadEnter() override;

private:
    LuaRun& m_run;
};

// One activation of a script: its Lua state, VM state, abort signal, event
// queue and worker. A worker given up while stuck keeps its run and closes
// the Lua state itself when it returns.
struct LuaRun
{
    explicit LuaRun(CLuaState& engine);
    ~LuaRun(); // the worker has ended
    LuaRun(const LuaRun&) = delete;
    LuaRun& operator=(const LuaRun&) = delete;

    // The run whose worker is the calling thread; null elsewhere.
    static LuaRun* Current();
    // The run a Lua state belongs to (its allocator's budget knows it).
    static LuaRun& Of(lua_State* L);

    // Sets the abort flag and wakes every wait of the script.
    void Abort();
    // Waits ms milliseconds; false at once when the script is aborted.
    bool Wait(std::uint32_t ms);

    CLuaState& engine;
    lua_State* L = nullptr;
    LuaMemoryBudget budget;
    std::atomic<LVM_STATE> state{LVMS_IDLE};
    std::atomic<bool> abort{false};
    std::mutex signalMutex;
    std::condition_variable signal;
    std::uint32_t startTick = 0;

    std::mutex queueLock;
    std::deque<QVE_LUAEVENT_INFO> queue;

    // Whether the worker has returned, and whether the engine gave it up.
    std::mutex ownership;
    bool finished = false;
    bool abandoned = false;

    // The input functions the script's globals reach; held for as long as
    // the worker may call them, which for a worker given up is past the
    // engine's end.
    std::shared_ptr<ScriptInputFunctions> input;

    CLuaThread thread; // last: it ends before the rest goes
};

// Sets the engine's own script functions as globals (protected call,
// argument 1: the engine).
int RegisterEngineGlobals(lua_State* L);
