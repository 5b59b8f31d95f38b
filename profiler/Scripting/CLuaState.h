#pragma once

#include "Model/Interface/GameKeyTypes.h"
#include "Model/Interface/IQVD_Object.h"
#include "Scripting/LuaOutput.h"
#include "Scripting/ScriptInputFunctions.h"
#include "platform/Assert.h"

#include <lua.hpp>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class IQVD_Profile;
struct LuaRun;

// The script events that OnEvent receives.
enum QVE_LUAEVENT : std::uint32_t
{
    QVE_PROFILE_ACTIVATED = 0,
    QVE_PROFILE_DEACTIVATED = 1,
    QVE_P_PRESSED = 2,
    QVE_P_RELEASED = 3,
    QVE_M_PRESSED = 4,
    QVE_M_RELEASED = 5,
};

// One queued script event.
struct QVE_LUAEVENT_INFO
{
    QVE_LUAEVENT kind;
    std::uint32_t key;        // the high 16 bits of the event's argument
    ASSIGNMENT_FAMILY family; // the low 16 bits, sign-extended
};

// The VM state of the engine's current Lua state.
enum LVM_STATE : std::uint32_t
{
    LVMS_IDLE = 0,    // no worker; a Lua state may exist
    LVMS_READY = 1,   // main chunk done; the worker waits for events
    LVMS_RUNNING = 2, // a Lua call runs on the worker
    LVMS_FINAL = 3,   // main chunk failed, deactivated, or exit asked
    LVMS_DONE = 4,    // the worker's loop ended normally
};

// "kb" for the keyboards, "lhc" for the gameboard, "" otherwise.
const char* LuaStringFromFamily(ASSIGNMENT_FAMILY family);
// The inverse, without regard to case; 0 for null or any other text.
ASSIGNMENT_FAMILY LuaFamilyFromString(const char* text);

// What the script functions ask of the application around the engine. All
// of it is asked from the script's thread.
class ILuaHost
{
public:
    virtual ~ILuaHost() = default;
    virtual GAMEKEY_SHIFTSTATE getCurrentShiftStateForAssignmentFamily(ASSIGNMENT_FAMILY family) const = 0;
    virtual GAMEKEY_SHIFTSTATE getCurrentShiftState(std::uint32_t device) = 0;
    // The main window's current device; 0 for none.
    virtual std::uint32_t currentDevice() = 0;
};

// Runs the active profile's Lua script: a fresh Lua 5.1 state per
// activation, its main chunk and then OnEvent for each script event, all on
// a worker thread of its own, which reports only through posted
// notifications. Scripts get the base, table, string and math libraries,
// debug.traceback and debug.getinfo, and the script functions; no files, no
// processes, no precompiled chunks, at most kMemoryLimit bytes, and no
// library function that runs script code unhooked or holds the worker for
// long inside one call (ScriptSandbox.h).
// Everything but the worker and the script functions runs on the main thread.
class CLuaState final : public IQVD_Object
{
    QVD_DECLARE_DYNAMIC(CLuaState)
public:
    static constexpr std::size_t kMemoryLimit = 64u << 20;
    // How long leaving a profile waits for the script before aborting it.
    static constexpr std::uint32_t kStopTimeoutMs = 1000;
    // How long an aborted script may take to end before its worker is given
    // up (a script stuck inside one long library call).
    static constexpr std::uint32_t kAbortGraceMs = 1000;
    static constexpr const char* kAbortMessage = "script aborted by user...";

    // The argument has no effect.
    explicit CLuaState(lua_State* state);
    ~CLuaState() override;
    CLuaState(const CLuaState&) = delete;
    CLuaState& operator=(const CLuaState&) = delete;

    void OnNotification(std::uint32_t id, IQVD_Object* sender, void* context) override;

    // A fresh Lua state with the script environment; false when none could
    // be made.
    bool Initialize();
    // Loads and starts the profile's script (null: a bare state only).
    void RunScript(IQVD_Profile* profile);
    // Asks the worker to end, waits at most ms, then aborts the script and
    // waits the abort grace more before giving the worker up.
    void StopScript(std::uint32_t ms);
    // Closes the Lua state, drops queued events, releases what the script holds.
    void Shutdown();
    bool IsRunning();
    lua_State* GetLuaState() const;
    LVM_STATE GetVMState() const;
    // Queues a script event (argument: key number << 16 | family).
    void InvokeEvent(QVE_LUAEVENT kind, std::uint32_t argument);

    void SetHost(ILuaHost* host) { m_pHost = host; }
    ILuaHost* GetHost() const { return m_pHost; }
    ILuaOutput& GetOutput() { return *m_pOutput; }
    // Workers given up while stuck that have not ended yet.
    std::size_t AbandonedWorkerCount();
    // Functions added to every fresh Lua state after the script functions
    // (tests give scripts functions of their own).
    void SetExtraFunctions(std::function<void(lua_State*)> registrar) { m_extraFunctions = std::move(registrar); }
    // How long an aborted script may take to end (kAbortGraceMs unless set).
    void SetAbortGrace(std::uint32_t ms) { m_abortGraceMs = ms; }

    // Raises a script argument error: "Lua Error (<line>): " and the
    // formatted text (lua_pushfstring's conversions), the line being that
    // of the calling script line (-1 when none), also stored in the global
    // "CurrentLine". Does not return.
    static int LuaError(lua_State* L, const char* format, ...);
    // Reads a light userdata the engine stored in the registry.
    template <class T>
    static T* GetGlobal(lua_State* L, const char* key);

    // The worker's body; runs one activation's main chunk and events. It
    // reaches the engine only to report, and not once the engine has given
    // it up (the engine may be gone by then).
    static int OnThreadEnter(LuaRun& run);

private:
    bool RegisterGlobals(lua_State* L);
    static int ProcessLuaEvent(LuaRun& run);
    static int InvokeLuaHandler(LuaRun& run, const char* event, int argument, ASSIGNMENT_FAMILY family);
    static void ReportError(LuaRun& run, const QString& logText);
    bool IsRunScriptKey(IQVD_Profile* profile, std::uint32_t key, ASSIGNMENT_FAMILY family);
    void ReapAbandonedWorkers();
    static void L_Hook(lua_State* L, lua_Debug* ar);

    ILuaOutput* m_pOutput;
    CLuaOutput m_ownOutput;
    ILuaHost* m_pHost = nullptr;
    std::unique_ptr<LuaRun> m_run;
    std::vector<std::unique_ptr<LuaRun>> m_abandoned;
    // Shared with each run: a worker given up inside one of the input
    // functions keeps them until it has left.
    std::shared_ptr<ScriptInputFunctions> m_input;
    std::function<void(lua_State*)> m_extraFunctions;
    std::uint32_t m_abortGraceMs = kAbortGraceMs;
};

template <class T>
T* CLuaState::GetGlobal(lua_State* L, const char* key)
{
    lua_getfield(L, LUA_REGISTRYINDEX, key);
    void* pointer = lua_touserdata(L, -1);
    QVD_ASSERT(lua_isuserdata(L, -1) && pointer);
    lua_pop(L, 1);
    return static_cast<T*>(pointer);
}

// The string library's format function, as a script call of string.format
// with the values on the stack (which it consumes); pushes the result.
// Errors are raised with the string library's texts.
void lua_string_format(lua_State* L);
