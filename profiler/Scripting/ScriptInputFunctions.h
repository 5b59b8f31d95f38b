#pragma once

#include "platform/input/DesktopInputState.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

struct lua_State;

namespace platform::input {
class EventPoster;
}

// What the script's keyboard and mouse functions need of the engine that
// runs them.
struct ScriptInputContext
{
    // Where synthesized keys, buttons and pointer moves go; asked on the
    // script's thread at each use (it may be null: nothing is posted then).
    std::function<std::shared_ptr<platform::input::EventPoster>()> poster;
    // Pauses the script's thread for up to ms milliseconds; returns false at
    // once when the script is being aborted (the engine then stops it at its
    // next instruction).
    std::function<bool(std::uint32_t ms)> wait;
    // What the desktop's keys, lock indicators, pointer and acceleration
    // are; asked at each use (null: unknown, the questions answer false or
    // 0). Unset: the X display of $DISPLAY, opened on first use.
    std::function<std::shared_ptr<platform::input::DesktopInputState>()> desktop = {};
    // Raises a script function's argument error with the text (a format
    // without conversions is passed "%s" and the text); does not return.
    int (*raiseError)(lua_State* L, const char* format, ...) = nullptr;
};

// Keys or buttons a script holds down, newest first. The worker presses and
// releases; the main thread releases what is left.
class HeldInputs
{
public:
    void Clear();
    std::vector<std::uint16_t> Entries() const;
    // A press is kept when it was posted; a release drops every entry equal
    // to it.
    void Note(std::uint16_t entry, bool down, bool posted);
    // Releases the entries, the newest first; `release` posts the release
    // and notes it.
    void ReleaseAll(const std::function<void(std::uint16_t)>& release);

private:
    mutable std::mutex m_mutex;
    std::vector<std::uint16_t> m_entries;
};

// The script's keyboard: PressKey, ReleaseKey, PressAndReleaseKey,
// IsModifierPressed and IsKeyLockOn, and the keys the script holds down,
// newest first. Keys are named by the key table's names or given as key
// codes; only the low 8 bits of a code are posted, so a name the table
// lacks (-1) and the device's own keys (384 to 411) post nothing.
class CLuaKeyboard
{
public:
    explicit CLuaKeyboard(const ScriptInputContext& context) : m_context(context) {}
    virtual ~CLuaKeyboard() = default;
    CLuaKeyboard(const CLuaKeyboard&) = delete;
    CLuaKeyboard& operator=(const CLuaKeyboard&) = delete;

    // Forgets every held key.
    void Initialize();
    // Releases the held keys, the most recent press first.
    void Shutdown();
    std::vector<std::uint16_t> HeldKeys() const;

    int OnLuaPressKey(lua_State* L);
    int OnLuaReleaseKey(lua_State* L);
    int OnLuaPressAndReleaseKey(lua_State* L);
    int IsModifierPressed(lua_State* L);
    int IsKeyLockOn(lua_State* L);

private:
    enum class Stroke
    {
        Press,
        Release,
        PressAndRelease,
    };
    int SendKeys(lua_State* L, Stroke stroke);
    void SendInputKey(std::uint16_t code, bool down);

    const ScriptInputContext& m_context;
    HeldInputs m_heldKeys;
};

// The script's mouse: buttons 1 to 5 (left, middle, right, back, forward),
// the pointer, the wheel and the mouse speed, and the buttons the script
// holds down, newest first.
class CLuaMouse
{
public:
    explicit CLuaMouse(const ScriptInputContext& context) : m_context(context) {}
    virtual ~CLuaMouse() = default;
    CLuaMouse(const CLuaMouse&) = delete;
    CLuaMouse& operator=(const CLuaMouse&) = delete;

    void Initialize();
    void Shutdown();
    std::vector<std::uint16_t> HeldButtons() const;

    int OnLuaPressMouseButton(lua_State* L);
    int OnLuaReleaseMouseButton(lua_State* L);
    int OnLuaPressAndReleaseMouseButton(lua_State* L);
    int IsMouseButtonPressed(lua_State* L);
    int OnLuaMoveMouseTo(lua_State* L);
    int OnLuaMoveMouseWheel(lua_State* L);
    int OnMoveMouseRelative(lua_State* L);
    int OnMoveMouseToVirtual(lua_State* L);
    int OnGetMousePosition(lua_State* L);
    int L_GetLarkMouseSpeed(lua_State* L);
    int L_SetLarkMouseSpeed(lua_State* L);
    int L_IncrementLarkMouseSpeed(lua_State* L);
    int L_DecrementLarkMouseSpeed(lua_State* L);

    // The mouse speed, 32 to 255 for accelerations 0 to 3; 0 when the
    // acceleration cannot be read.
    std::uint32_t GetMouseSpeed();
    void setMouseSpeed(std::uint32_t speed);

private:
    void SendInputMouseButton(std::uint16_t number, bool down);
    int MouseButtonStroke(lua_State* L, bool down, bool up);
    int ChangeMouseSpeed(lua_State* L, int direction);

    const ScriptInputContext& m_context;
    HeldInputs m_heldButtons;
};

// The mouse speed of the script functions and the X pointer acceleration:
// the script's acceleration a (speed 32 to 255 mapped linearly onto 0 to 3)
// is the X factor 1 + a. Exact both ways, so a speed written reads back
// unchanged.
std::int32_t MouseSpeedFromAcceleration(platform::input::PointerAcceleration acceleration);
platform::input::PointerAcceleration AccelerationFromMouseSpeed(std::uint32_t speed);

// The keys and mouse buttons a profile script holds down, and the globals
// that press, release, move and query them (PressKey ... GetMouseSpeed).
// One object per engine, held by the engine and by each of its runs, so that
// it outlives every Lua state the engine makes and every worker, even one
// given up while inside one of these functions.
class ScriptInputFunctions
{
public:
    explicit ScriptInputFunctions(ScriptInputContext context);
    ~ScriptInputFunctions();
    ScriptInputFunctions(const ScriptInputFunctions&) = delete;
    ScriptInputFunctions& operator=(const ScriptInputFunctions&) = delete;

    // A fresh Lua state is about to run: nothing is held.
    void Initialize();
    // Sets the 18 keyboard and mouse globals in a fresh Lua state, before any
    // script runs. Each reaches this object through an upvalue, which
    // scripts cannot read.
    void Register(lua_State* L);
    // Releases every key and button the script still holds. Main thread,
    // after the script's worker has ended or been given up.
    void Shutdown();

    CLuaKeyboard& Keyboard() { return m_keyboard; }
    CLuaMouse& Mouse() { return m_mouse; }

private:
    ScriptInputContext m_context;
    CLuaKeyboard m_keyboard;
    CLuaMouse m_mouse;
};
