/*
 * Runs a profile's Lua script on a worker thread and feeds it profile and key events. From a
 * notification, RunScript replaces any earlier run, builds a memory-limited Lua state, loads the
 * text and starts the worker, which executes the main chunk and then passes queued events to the
 * script's OnEvent. InvokeEvent fills that queue under queueLock and wakes the thread. Stopping
 * escalates from a request to an abort, seen by the hook and by waits, and finally to giving the
 * worker up; the run's ownership lock settles whether the engine or the worker closes the state.
 */
#include "Scripting/CLuaState.h"

#include "Scripting/LuaRun.h"
#include "Scripting/ScriptSandbox.h"

#include "EDM/DeviceEvents.h"
#include "EDM/IQVD_DeviceMgr.h"
#include "Model/Interface/IQVD_Assignment.h"
#include "Model/Interface/IQVD_GameKey.h"
#include "Model/Interface/IQVD_KeyboardModel.h"
#include "Model/Interface/IQVD_Macro.h"
#include "Model/Interface/IQVD_Profile.h"
#include "Model/Interface/NotificationIds.h"
#include "ProfileMgr/IQVD_ProfileMgr.h"
#include "ProfileMgr/Playback/PlaybackServices.h"
#include "Utilities/TickCount.h"

#include <QByteArray>

#include <cmath>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <mutex>

QVD_IMPLEMENT_DYNAMIC(CLuaState, IQVD_Object)

namespace {

constexpr std::uint32_t kWakeUpToken = 1;
constexpr const char* kEngineKey = "LuaState";
constexpr const char* kCurrentLine = "CurrentLine";
constexpr const char* kChunkName = "CLuaScriptReader";

// The worker's own activation, for the waits of the script functions.
thread_local LuaRun* t_currentRun = nullptr;

struct FamilyName
{
    ASSIGNMENT_FAMILY family;
    const char* name;
};
constexpr FamilyName kFamilyNames[] = {{QVDAF_KEYBOARD, "kb"}, {QVDAF_LHC, "lhc"}};

// Indexed directly by the event kind in ProcessLuaEvent, so the order must stay that of the
// QVE_LUAEVENT values.
constexpr const char* kEventNames[] = {"PROFILE_ACTIVATED", "PROFILE_DEACTIVATED", "P_PRESSED",
                                       "P_RELEASED",        "M_PRESSED",           "M_RELEASED"};

// Lua's allocator, held to the run's budget: a request that would pass the
// limit fails as Lua's memory error; shrinking and freeing always succeed.
void* BudgetedAlloc(void* ud, void* block, std::size_t oldSize, std::size_t newSize)
{
    auto* budget = static_cast<LuaMemoryBudget*>(ud);
    if (newSize == 0) {
        std::free(block);
        budget->used -= oldSize;
        return nullptr;
    }
    // Compares the growth with what is left, so no sum can overflow. With a limit of 1000 and 900
    // used, growing a block from 50 to 200 asks for 150 where 100 remain and is refused.
    if (newSize > oldSize && newSize - oldSize > budget->limit - budget->used)
        return nullptr;
    void* grown = std::realloc(block, newSize);
    if (!grown)
        return nullptr;
    // Booked only after realloc succeeded: on failure Lua keeps the old block, and the count must
    // still include it.
    budget->used = budget->used - oldSize + newSize;
    return grown;
}

// Hands Lua the profile's script one byte per call. A first byte that opens
// a precompiled chunk ends the text at once and is remembered.
struct CLuaScriptReader
{
    IQVD_Profile& profile;
    lua_State* L;
    // Because the text goes out byte by byte, this also tells how far the parser got. RunScript
    // sends it with the load failure: for "x=" it is 2, for a refused precompiled chunk 0.
    std::uint32_t bytesRead = 0;
    bool refusedBinary = false;
    char byte = 0;

    CLuaScriptReader(IQVD_Profile& p, lua_State* state) : profile(p), L(state) {}
    CLuaScriptReader& operator=(const CLuaScriptReader&) = delete;

    static const char* Read(lua_State*, void* data, std::size_t* size)
    {
        auto* reader = static_cast<CLuaScriptReader*>(data);
        const char* text = reader->profile.GetScriptContent();
        if (!text || reader->bytesRead >= reader->profile.GetScriptLength()) {
            *size = 0;
            return nullptr;
        }
        // Copied into the reader because Lua uses the returned pointer after Read has returned.
        reader->byte = text[reader->bytesRead];
        if (reader->bytesRead == 0 && reader->byte == LUA_SIGNATURE[0]) {
            reader->refusedBinary = true;
            *size = 0;
            return nullptr;
        }
        ++reader->bytesRead;
        *size = 1;
        return &reader->byte;
    }
};

// ---------------------------------------------------------- environment

constexpr const char* kBinaryRefused = "attempt to load a binary chunk";

// Turns what a load left on the stack into the script's results: the function alone, or nil
// followed by the error message, which is already on top and gets the nil slipped in below it.
int LoadResult(lua_State* L, int status)
{
    if (status == 0)
        return 1;
    lua_pushnil(L);
    lua_insert(L, -2);
    return 2;
}

// loadstring (text [, chunkname]) for text only.
int TextLoadString(lua_State* L)
{
    std::size_t length = 0;
    const char* text = luaL_checklstring(L, 1, &length);
    const char* name = luaL_optstring(L, 2, text);
    // Precompiled chunks start with the first byte of LUA_SIGNATURE, so testing one byte is enough
    // to refuse them before Lua parses anything.
    if (length > 0 && text[0] == LUA_SIGNATURE[0]) {
        lua_pushnil(L);
        lua_pushstring(L, kBinaryRefused);
        return 2;
    }
    return LoadResult(L, luaL_loadbuffer(L, text, length, name));
}

struct PieceReader
{
    bool first = true;
    bool refusedBinary = false;
};

// The pieces of load's function; slot 3 keeps the last piece alive.
const char* ReadPiece(lua_State* L, void* data, std::size_t* size)
{
    auto* reader = static_cast<PieceReader*>(data);
    luaL_checkstack(L, 2, "too many nested functions");
    // Slots 1 and 3 are addressed from the bottom, since lua_load keeps values of its own on this
    // stack while it parses.
    lua_pushvalue(L, 1);
    lua_call(L, 0, 1);
    if (lua_isnil(L, -1)) {
        *size = 0;
        return nullptr;
    }
    // Numbers pass this test as well; lua_tolstring below converts them to strings in place in
    // slot 3.
    if (!lua_isstring(L, -1))
        luaL_error(L, "reader function must return a string");
    lua_replace(L, 3);
    const char* piece = lua_tolstring(L, 3, size);
    // The signature matters only at the very start of the text, so the check is done once, on the
    // first piece that is not empty.
    if (reader->first && *size > 0) {
        reader->first = false;
        if (piece[0] == LUA_SIGNATURE[0]) {
            reader->refusedBinary = true;
            *size = 0;
            return nullptr;
        }
    }
    return piece;
}

// load (function [, chunkname]) for text only.
int TextLoad(lua_State* L)
{
    luaL_checktype(L, 1, LUA_TFUNCTION);
    const char* name = luaL_optstring(L, 2, "=(load)");
    // Drops surplus arguments or pads with nil, so that slot 3 exists for ReadPiece to replace.
    lua_settop(L, 3);
    PieceReader reader;
    const int status = lua_load(L, ReadPiece, &reader, name);
    if (reader.refusedBinary) {
        // A refusal looks to lua_load like the end of an empty text, which loads without error.
        // The empty function it leaves is removed, and nil and the message are returned instead.
        if (status == 0)
            lua_pop(L, 1);
        lua_pushnil(L);
        lua_pushstring(L, kBinaryRefused);
        return 2;
    }
    return LoadResult(L, status);
}

// Lua 5.1 wants library openers called through Lua, not as plain C functions, because they need a
// call environment of their own.
void OpenLibrary(lua_State* L, lua_CFunction opener, const char* name)
{
    lua_pushcfunction(L, opener);
    lua_pushstring(L, name);
    lua_call(L, 1, 0);
}

// Leaves only traceback and getinfo in the debug library, both as the
// global and as the loaded module.
void TrimDebugLibrary(lua_State* L)
{
    lua_getglobal(L, "debug");
    lua_createtable(L, 0, 2);
    for (const char* name : {"traceback", "getinfo"}) {
        // The full table is at -2 when reading. Once the value is pushed, the new table is at -2,
        // so the same index serves for both lines.
        lua_getfield(L, -2, name);
        lua_setfield(L, -2, name);
    }
    lua_pushvalue(L, -1);
    lua_setglobal(L, "debug");
    // luaL_register also keeps library tables in this registry table; leaving the old entry there
    // would keep the full debug library reachable.
    lua_getfield(L, LUA_REGISTRYINDEX, "_LOADED");
    lua_pushvalue(L, -2);
    lua_setfield(L, -2, "debug");
    lua_pop(L, 3);
}

// Builds the script environment in a fresh state, protected (argument 1:
// the engine).
int BuildEnvironment(lua_State* L)
{
    auto* engine = static_cast<CLuaState*>(lua_touserdata(L, 1));
    lua_settop(L, 0);
    lua_pushlightuserdata(L, engine);
    lua_setfield(L, LUA_REGISTRYINDEX, kEngineKey);
    // Keeps the name interned, so that reading the line after an error
    // never needs memory.
    lua_pushboolean(L, 1);
    lua_setfield(L, LUA_REGISTRYINDEX, kCurrentLine);

    OpenLibrary(L, luaopen_base, "");
    OpenLibrary(L, luaopen_table, LUA_TABLIBNAME);
    OpenLibrary(L, luaopen_string, LUA_STRLIBNAME);
    OpenLibrary(L, luaopen_math, LUA_MATHLIBNAME);
    OpenLibrary(L, luaopen_debug, LUA_DBLIBNAME);

    // string.format as it is now, whatever scripts later do to the table.
    lua_getglobal(L, LUA_STRLIBNAME);
    lua_getfield(L, -1, "format");
    lua_setfield(L, LUA_REGISTRYINDEX, "string.format");
    lua_pop(L, 1);

    TrimDebugLibrary(L);
    GuardScriptLibraries(L);
    // The base library has just defined the first two, which read files; setting a global to nil
    // removes it.
    for (const char* name : {"dofile", "loadfile", "Script"}) {
        lua_pushnil(L);
        lua_setglobal(L, name);
    }
    // Must come after luaopen_base, which would otherwise put its own versions, able to load
    // precompiled chunks, over these.
    lua_register(L, "loadstring", TextLoadString);
    lua_register(L, "load", TextLoad);
    return 0;
}

bool IsAbortRequested(lua_State* L)
{
    // Runs for every instruction through the hook. Relaxed order is enough because the flag
    // publishes no other data.
    return LuaRun::Of(L).abort.load(std::memory_order_relaxed);
}

// Fetches OnEvent and calls it, protected (argument 1: the call).
struct OnEventCall
{
    const char* event;
    int argument;
    const char* family;
};

int CallOnEvent(lua_State* L)
{
    const auto* call = static_cast<const OnEventCall*>(lua_touserdata(L, 1));
    // Without an OnEvent in the script this pushes nil, and lua_call raises an error that
    // InvokeLuaHandler reports. The lookup and the string pushes can raise too, which is why they
    // sit inside the protected call.
    lua_getglobal(L, "OnEvent");
    lua_pushstring(L, call->event);
    lua_pushnumber(L, call->argument);
    lua_pushstring(L, call->family);
    lua_call(L, 3, 0);
    return 0;
}

QString ErrorText(lua_State* L)
{
    std::size_t length = 0;
    const char* message = lua_tolstring(L, -1, &length);
    if (!message)
        return QStringLiteral("(error object is not a string)");
    return QString::fromUtf8(message, static_cast<qsizetype>(length));
}

// Workers given up by engines that are gone. Each is freed once it has
// ended; at exit those that still run are left to the system.
struct Orphanage
{
    std::mutex mutex;
    std::vector<std::unique_ptr<LuaRun>> runs;

    ~Orphanage()
    {
        Reap();
        // Destroying a LuaRun whose thread still runs would pull the Lua state from under it, so
        // ownership is dropped without deleting.
        for (auto& run : runs)
            (void)run.release();
    }
    void Adopt(std::unique_ptr<LuaRun> run)
    {
        std::lock_guard lock(mutex);
        runs.push_back(std::move(run));
    }
    void Reap()
    {
        std::lock_guard lock(mutex);
        std::erase_if(runs, [](const std::unique_ptr<LuaRun>& run) { return !run->thread.IsRunning(); });
    }
};

Orphanage& Orphans()
{
    static Orphanage orphans;
    return orphans;
}

IQVD_ProfileMgr* ProfileManager()
{
    return IQVD_ProfileMgr::HasInstance() ? IQVD_ProfileMgr::GetInstance() : nullptr;
}

} // namespace

// ------------------------------------------------------------ the run

LuaRun* LuaRun::Current()
{
    return t_currentRun;
}

LuaRun& LuaRun::Of(lua_State* L)
{
    // The allocator's user data is the budget, which points back to its run. Coroutines share the
    // allocator of their state, so this works from any of them.
    void* ud = nullptr;
    lua_getallocf(L, &ud);
    return *static_cast<LuaMemoryBudget*>(ud)->run;
}

LuaRun::LuaRun(CLuaState& engine) : engine(engine), thread(*this)
{
    budget.run = this;
}

LuaRun::~LuaRun()
{
    // L is null when the state could not be created or when a given-up worker has closed it. The
    // budget, a member, is still alive here, as lua_close frees its blocks through BudgetedAlloc.
    if (L)
        lua_close(L);
}

void LuaRun::Abort()
{
    {
        // Set under the mutex so that the change cannot fall between a waiter's check of the flag
        // and its going to sleep, where the notification would be lost.
        std::lock_guard lock(signalMutex);
        abort = true;
    }
    signal.notify_all();
}

// Sleeps for up to ms and returns true if the time ran out undisturbed, false once the run is
// aborted, also when the abort came before the call. Spurious wake-ups do not end the wait,
// because the flag is checked each time.
bool LuaRun::Wait(std::uint32_t ms)
{
    std::unique_lock lock(signalMutex);
    return !signal.wait_for(lock, std::chrono::milliseconds(ms), [this] { return abort.load(); });
}

bool CLuaThread::OnThreadEnter()
{
    t_currentRun = &m_run;
    const int result = CLuaState::OnThreadEnter(m_run);
    t_currentRun = nullptr;
    {
        // A worker given up while stuck closes its own Lua state.
        std::lock_guard lock(m_run.ownership);
        // Written under the same lock in which StopScript decides. Either StopScript sees the
        // worker finished and waits for its last steps, or it marks the run abandoned first and
        // the state is closed here.
        m_run.finished = true;
        if (m_run.abandoned && m_run.L) {
            lua_close(m_run.L);
            m_run.L = nullptr;
        }
    }
    return (result & 0xFF) == 1;
}

// ----------------------------------------------------------- families

const char* LuaStringFromFamily(ASSIGNMENT_FAMILY family)
{
    for (const FamilyName& entry : kFamilyNames)
        if (entry.family == family)
            return entry.name;
    return "";
}

// Null and unknown names give QVDAF_NULL. Case does not matter: "KB" and "kb" both give
// QVDAF_KEYBOARD.
ASSIGNMENT_FAMILY LuaFamilyFromString(const char* text)
{
    if (!text)
        return QVDAF_NULL;
    for (const FamilyName& entry : kFamilyNames)
        if (QByteArray(text).compare(entry.name, Qt::CaseInsensitive) == 0)
            return entry.family;
    return QVDAF_NULL;
}

// ------------------------------------------------------------- engine

CLuaState::CLuaState(lua_State*)
    : m_pOutput(&m_ownOutput),
      m_input(std::make_shared<ScriptInputFunctions>(ScriptInputContext{
          .poster = [] { return PlaybackServices::Poster(); },
          .wait =
              [](std::uint32_t ms) {
                  // Finds the run through the calling thread rather than through the engine, so
                  // the callback captures nothing of an object that a given-up worker may outlive.
                  // On a thread without a run there is nothing to wait for, and true lets the
                  // caller go on.
                  LuaRun* run = LuaRun::Current();
                  return run ? run->Wait(ms) : true;
              },
          .raiseError = &CLuaState::LuaError}))
{
    for (std::uint32_t id : {NOTIFY_PROFILE_ACTIVATED, NOTIFY_PROFILE_DEACTIVATING, NOTIFY_GAMEKEY_DOWN,
                             NOTIFY_GAMEKEY_UP, NOTIFY_GAMEKEY_SHIFT_DOWN, NOTIFY_GAMEKEY_SHIFT_UP,
                             NOTIFY_APP_TERMINATING})
        RegisterForNotification(id);
}

CLuaState::~CLuaState()
{
    // Comes first so that no notification starts another run while this one is being stopped.
    UnregisterForAllNotifications();
    StopScript(kStopTimeoutMs);
    if (m_run && (m_run->abandoned || m_run->thread.IsRunning()))
        m_abandoned.push_back(std::move(m_run));
    m_run.reset();
    ReapAbandonedWorkers();
    // Workers still stuck outlive the engine; they touch nothing of it and
    // close their own states when they return.
    for (auto& run : m_abandoned)
        Orphans().Adopt(std::move(run));
}

bool CLuaState::Initialize()
{
    // The caller must have shut the previous run down. The new run becomes m_run only at the end,
    // so any failure leaves m_run empty and the local pointer cleans up.
    QVD_ASSERT(!m_run);
    auto run = std::make_unique<LuaRun>(*this);
    run->budget.limit = kMemoryLimit;
    lua_State* L = lua_newstate(BudgetedAlloc, &run->budget);
    if (!L)
        return false;
    run->L = L;
    // A count of 1 calls the hook before every instruction, so even a loop written on a single
    // line notices an abort.
    lua_sethook(L, L_Hook, LUA_MASKLINE | LUA_MASKCOUNT, 1);
    // Protected, because running out of the memory budget here would otherwise reach Lua's panic
    // function and end the process.
    if (lua_cpcall(L, BuildEnvironment, this) != 0 || !RegisterGlobals(L))
        return false; // the run closes the state
    m_input->Initialize();
    run->input = m_input;
    m_run = std::move(run);
    return true;
}

bool CLuaState::RegisterGlobals(lua_State* L)
{
    if (lua_cpcall(L, RegisterEngineGlobals, this) != 0)
        return false;
    m_input->Register(L);
    if (m_extraFunctions)
        m_extraFunctions(L);
    lua_settop(L, 0);
    return true;
}

// Each call starts from a fresh state, so nothing of the previous script's globals survives. A
// null profile leaves an initialized run whose thread is never started. Load failures are posted
// as a notification carrying the number of bytes read.
void CLuaState::RunScript(IQVD_Profile* profile)
{
    ReapAbandonedWorkers();
    if (m_run) {
        StopScript(kStopTimeoutMs);
        Shutdown();
    }
    if (!Initialize()) {
        const std::uint32_t nothingRead = 0;
        PostNotification(NOTIFY_SCRIPT_LOAD_FAILED, &nothingRead, sizeof nothingRead);
        return;
    }
    if (!profile)
        return;
    LuaRun& run = *m_run;
    CLuaScriptReader reader(*profile, run.L);
    const int status = lua_load(run.L, CLuaScriptReader::Read, &reader, kChunkName);
    // Both conditions are needed: a refused binary chunk ends the text at once, and lua_load
    // accepts that as an empty script with status 0.
    if (status != 0 || reader.refusedBinary) {
        lua_settop(run.L, 0);
        PostNotification(NOTIFY_SCRIPT_LOAD_FAILED, &reader.bytesRead, sizeof reader.bytesRead);
        return;
    }
    run.startTick = TickCount();
    run.thread.SetPriority(100);
    if (!run.thread.Start()) {
        qWarning("The profile script's thread could not be started.");
        lua_settop(run.L, 0);
        // The worker will never set a state now; LVMS_FINAL marks the run as over, and Shutdown
        // accepts it.
        run.state = LVMS_FINAL;
    }
}

int CLuaState::OnThreadEnter(LuaRun& run)
{
    QVD_ASSERT(run.state == LVMS_IDLE);
    run.state = LVMS_RUNNING;
    // Calls the main chunk that RunScript's lua_load left on the stack. An error here ends the run
    // before any event is handled, unlike an error in OnEvent.
    const int status = lua_pcall(run.L, 0, 0, 0);
    if (status != 0) {
        ReportError(run, QStringLiteral("Script returned code %1.\nLUA: %2\n").arg(status).arg(ErrorText(run.L)));
        run.state = LVMS_FINAL;
        return 0;
    }
    run.state = LVMS_READY;
    int result = 0;
    // ProcessLuaEvent drains the queue, so one wake-up may serve several events, and a wake-up
    // that finds the queue empty does no harm.
    while (result == 0 && run.state == LVMS_READY) {
        const std::uint32_t message = run.thread.WaitForEvents();
        if (run.thread.IsExitWaitResult(message)) {
            run.Abort();
            run.state = LVMS_FINAL;
        } else {
            result = ProcessLuaEvent(run);
        }
    }
    run.state = LVMS_DONE;
    return 0;
}

int CLuaState::ProcessLuaEvent(LuaRun& run)
{
    int result = 0;
    std::unique_lock lock(run.queueLock);
    while (!run.queue.empty() && run.state == LVMS_READY && result == 0) {
        const QVE_LUAEVENT_INFO event = run.queue.front();
        run.queue.pop_front();
        // The lock is not held while the script runs, so InvokeEvent can queue further events
        // without waiting for a slow handler. The event was copied before pop_front destroyed it.
        lock.unlock();
        result = InvokeLuaHandler(run, kEventNames[event.kind], static_cast<int>(event.key), event.family);
        // The deactivation is the last event a script sees: LVMS_FINAL ends this loop and the one
        // in OnThreadEnter, and whatever is still queued is dropped.
        if (event.kind == QVE_PROFILE_DEACTIVATED) {
            QVD_ASSERT(run.state == LVMS_READY);
            run.state = LVMS_FINAL;
        }
        lock.lock();
    }
    return result;
}

int CLuaState::InvokeLuaHandler(LuaRun& run, const char* event, int argument, ASSIGNMENT_FAMILY family)
{
    QVD_ASSERT(run.L && run.state == LVMS_READY);
    OnEventCall call{event, argument, LuaStringFromFamily(family)};
    run.state = LVMS_RUNNING;
    const int status = lua_cpcall(run.L, CallOnEvent, &call);
    // Restored after an error too, so a failing handler is reported and the script keeps receiving
    // events.
    run.state = LVMS_READY;
    if (status != 0)
        ReportError(run, ErrorText(run.L) + QLatin1Char('\n'));
    lua_settop(run.L, 0);
    return 0;
}

void CLuaState::ReportError(LuaRun& run, const QString& logText)
{
    lua_State* L = run.L;
    // Reads the global that LuaError sets. The access is raw because this runs outside a protected
    // call, where a metamethod on the script's globals could raise an error.
    lua_pushstring(L, kCurrentLine);
    lua_rawget(L, LUA_GLOBALSINDEX);
    const lua_Number number = lua_isnumber(L, -1) ? lua_tonumber(L, -1) : 0;
    lua_pop(L, 1);
    // Missing, non-finite and too large values become 0, as converting them to int32 would be
    // undefined: 12 stays 12, 1e300 gives 0.
    const std::int32_t line = std::isfinite(number) && std::fabs(number) < 2147483647.0 ? static_cast<std::int32_t>(number) : 0;
    // A worker given up belongs to a script the user has left, and its
    // engine may be gone: the lock keeps the engine from giving it up (and
    // so from going) while it reports.
    std::lock_guard lock(run.ownership);
    if (run.abandoned)
        return;
    run.engine.PostNotification(NOTIFY_SCRIPT_RUNTIME_ERROR, &line, sizeof line);
    run.engine.m_pOutput->Output(logText);
}

// Works in three steps: wait ms for an orderly end, abort and wait the grace time, then give the
// worker up. The run stays in m_run in every case; Shutdown or the destructor disposes of it.
void CLuaState::StopScript(std::uint32_t ms)
{
    if (!m_run)
        return;
    LuaRun& run = *m_run;
    if (run.thread.Stop(ms))
        return;
    run.Abort();
    if (run.thread.Stop(m_abortGraceMs))
        return;
    bool finished = false;
    {
        std::lock_guard lock(run.ownership);
        finished = run.finished;
        if (!finished)
            run.abandoned = true;
    }
    // A finished worker has left the Lua state and the engine alone for good and has only to
    // return, so waiting without a limit is short.
    if (finished)
        run.thread.Stop(static_cast<std::uint32_t>(kWaitForever));
    else
        qWarning("The profile script did not end after it was aborted; its thread is given up.");
}

void CLuaState::Shutdown()
{
    ReapAbandonedWorkers();
    if (m_run) {
        if (!m_run->abandoned && m_run->thread.IsRunning())
            StopScript(kStopTimeoutMs);
        if (m_run->abandoned) {
            m_abandoned.push_back(std::move(m_run));
        } else {
            // LVMS_IDLE is a run whose thread was never started, LVMS_FINAL a failed main chunk or
            // thread start, LVMS_DONE a worker that left its event loop.
            const LVM_STATE state = m_run->state;
            QVD_ASSERT(state == LVMS_FINAL || state == LVMS_IDLE || state == LVMS_DONE);
            m_run.reset();
        }
    }
    m_input->Shutdown();
}

void CLuaState::ReapAbandonedWorkers()
{
    Orphans().Reap();
    std::erase_if(m_abandoned, [](const std::unique_ptr<LuaRun>& run) { return !run->thread.IsRunning(); });
}

std::size_t CLuaState::AbandonedWorkerCount()
{
    ReapAbandonedWorkers();
    std::size_t count = m_abandoned.size();
    // Between StopScript giving a worker up and Shutdown moving it to the list, it is still in
    // m_run and must be counted there.
    if (m_run && m_run->abandoned)
        ++count;
    return count;
}

bool CLuaState::IsRunning()
{
    return m_run && m_run->thread.IsRunning();
}

// Null without a run. The pointer belongs to the current run and must not be kept past the next
// RunScript or Shutdown.
lua_State* CLuaState::GetLuaState() const
{
    return m_run ? m_run->L : nullptr;
}

LVM_STATE CLuaState::GetVMState() const
{
    return m_run ? m_run->state.load() : LVMS_IDLE;
}

// ------------------------------------------------------------- events

void CLuaState::OnNotification(std::uint32_t id, IQVD_Object* sender, void* context)
{
    IQVD_Object::OnNotification(id, sender, context);
    switch (id) {
    case NOTIFY_PROFILE_DEACTIVATING:
    case NOTIFY_APP_TERMINATING:
        // Queued before the stop request, so that the script's farewell handler has an event
        // waiting for it. The order of the three calls matters: Shutdown destroys or hands over
        // the run.
        InvokeEvent(QVE_PROFILE_DEACTIVATED, 0);
        StopScript(kStopTimeoutMs);
        Shutdown();
        break;
    case NOTIFY_PROFILE_ACTIVATED:
        if (!context)
            break;
        RunScript(static_cast<IQVD_Profile*>(context));
        InvokeEvent(QVE_PROFILE_ACTIVATED, 0);
        break;
    case NOTIFY_GAMEKEY_DOWN:
    case NOTIFY_GAMEKEY_UP:
    case NOTIFY_GAMEKEY_SHIFT_DOWN:
    case NOTIFY_GAMEKEY_SHIFT_UP: {
        if (!context)
            break;
        const auto* event = static_cast<const QVD_EVENT*>(context);
        const ASSIGNMENT_FAMILY family =
            IQVD_DeviceMgr::HasInstance() ? IQVD_DeviceMgr::GetInstance()->GetAssignmentFamily(event->device) : QVDAF_NULL;
        // Packs the key, counted from 1, into the upper half and the family into the lower. Data 4
        // gives key 5, or 5 << 16 = 327680 plus the family; InvokeEvent takes the two apart again.
        const std::uint32_t argument = ((event->data + 1) << 16) | (static_cast<std::uint32_t>(family) & 0xFFFF);
        const QVE_LUAEVENT kind = id == NOTIFY_GAMEKEY_DOWN  ? QVE_P_PRESSED
                                  : id == NOTIFY_GAMEKEY_UP  ? QVE_P_RELEASED
                                  : id == NOTIFY_GAMEKEY_SHIFT_DOWN ? QVE_M_PRESSED
                                                                    : QVE_M_RELEASED;
        InvokeEvent(kind, argument);
        break;
    }
    default:
        break;
    }
}

// Follows key, shift state and family to the assignment and from its SID to the macro; a gap
// anywhere in that chain means no. The profile must not be null, which InvokeEvent ensures for the
// key events it checks.
bool CLuaState::IsRunScriptKey(IQVD_Profile* profile, std::uint32_t key, ASSIGNMENT_FAMILY family)
{
    IQVD_ProfileMgr* profiles = ProfileManager();
    IQVD_KeyboardModel* model = profiles ? profiles->GetKeyboardModel(family) : nullptr;
    // Undoes the + 1 of OnNotification, since the model counts keys from 0.
    IQVD_GameKey* gameKey = model ? model->GetGameKeyByNo(static_cast<int>(key) - 1) : nullptr;
    if (!gameKey)
        return false;
    const GAMEKEY_SHIFTSTATE shift =
        m_pHost ? m_pHost->getCurrentShiftStateForAssignmentFamily(family) : GAMEKEYSHIFTSTATE_M1;
    IQVD_Assignment* assignment = profile->GetAssignment(gameKey, shift, family);
    if (!assignment)
        return false;
    IQVD_String sid;
    assignment->GetMacroSID(sid);
    IQVD_Macro* macro = profile->GetMacroBySID(sid);
    if (!macro || macro->GetMacroFamily() != QVDM_FUNCTION)
        return false;
    const auto* function = QVD_DynamicCast<IQVD_MacroFunction>(macro);
    return function && function->GetFunction() == QVDMF_RUN_SCRIPT;
}

void CLuaState::InvokeEvent(QVE_LUAEVENT kind, std::uint32_t argument)
{
    IQVD_ProfileMgr* profiles = ProfileManager();
    IQVD_Profile* active = profiles ? profiles->GetActiveProfile() : nullptr;
    // Deactivation gets through without an active profile, because the worker needs it to finish.
    if (!active && kind != QVE_PROFILE_DEACTIVATED)
        return;
    // The cast through int16_t restores the sign lost in packing: a family of -1 travels as 0xFFFF
    // and comes back as -1.
    const QVE_LUAEVENT_INFO event{kind, argument >> 16,
                                  static_cast<ASSIGNMENT_FAMILY>(static_cast<std::int16_t>(argument & 0xFFFF))};
    // P events reach the script only for keys assigned to run it; M events are passed on whatever
    // their key is assigned to.
    if ((kind == QVE_P_PRESSED || kind == QVE_P_RELEASED) && !IsRunScriptKey(active, event.key, event.family))
        return;
    if (!m_run)
        return;
    {
        std::lock_guard lock(m_run->queueLock);
        m_run->queue.push_back(event);
    }
    // Sent after the event is in the queue, so the woken worker finds it.
    m_run->thread.SendEvent(kWakeUpToken);
}

// ------------------------------------------------------ errors and hook

int CLuaState::LuaError(lua_State* L, const char* format, ...)
{
    lua_Debug ar;
    int line = -1;
    // Level 0 is the C function that reports the error, level 1 its caller. The line stays -1 if
    // there is no caller, and Lua also gives -1 when that caller is not Lua code.
    if (lua_getstack(L, 1, &ar) && lua_getinfo(L, "l", &ar))
        line = ar.currentline;
    lua_pushstring(L, kCurrentLine);
    lua_pushinteger(L, line);
    lua_rawset(L, LUA_GLOBALSINDEX);
    lua_pushfstring(L, "Lua Error (%d): ", line);
    va_list arguments;
    va_start(arguments, format);
    lua_pushvfstring(L, format, arguments);
    // Must precede lua_error, which jumps out and never returns here.
    va_end(arguments);
    lua_concat(L, 2);
    return lua_error(L);
}

void CLuaState::L_Hook(lua_State* L, lua_Debug* ar)
{
    // Nothing resets the abort flag, so a script that catches this error with pcall meets it again
    // at its next instruction.
    if ((ar->event == LUA_HOOKLINE || ar->event == LUA_HOOKCOUNT) && IsAbortRequested(L))
        luaL_error(L, "%s", kAbortMessage);
}

// Expects the format and its arguments as the whole stack and replaces them with the resulting
// string. It takes the function saved by BuildEnvironment, so a script that overwrites
// string.format does not change the result.
void lua_string_format(lua_State* L)
{
    lua_getfield(L, LUA_REGISTRYINDEX, "string.format");
    lua_insert(L, 1);
    // The function now lies below its arguments: a format with two values makes a top of 4, hence
    // 3 arguments.
    lua_call(L, lua_gettop(L) - 1, 1);
}
