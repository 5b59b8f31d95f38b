/*
 * Gives scripts their keyboard and mouse functions, which post input events and read the state of
 * the desktop. Register puts a pointer to the keyboard or mouse object into each global; a call
 * passes through Trampoline to the object's handler, which works through helpers that get a poster
 * or the desktop from the shared context. Presses that were posted are noted as held until their
 * release. Initialize forgets those notes without releasing anything, so Shutdown, which releases
 * what is still down, has to come before the next Initialize.
 */
#include "Scripting/ScriptInputFunctions.h"
#include "Scripting/ScriptErrors.h"

#include "Utilities/KeyCodes.h"

#include "platform/input/EventPoster.h"

#include <QByteArray>
#include <QString>

#include <lua.hpp>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <optional>

// A Lua error leaves a C function by longjmp, past every C++ destructor. The
// handlers below therefore check their arguments and raise their errors with
// nothing but plain values in their frames; whatever owns a resource (the
// poster, a string, a lock) lives in a helper that has returned before an
// error can be raised.

using platform::input::DesktopInputState;
using platform::input::EventPoster;
using platform::input::KeyLock;
using platform::input::MouseButton;
using platform::input::PointerAcceleration;

namespace {

constexpr std::uint32_t kSlowestMouseSpeed = 32;
constexpr std::uint32_t kFastestMouseSpeed = 255;
// Speeds 32..255 span accelerations 0..3.
constexpr std::int64_t kSpeedSpan = 223;
constexpr std::int64_t kAccelerationSpan = 3;

// How long PressMouseButton pauses after the press.
constexpr std::uint32_t kButtonPressPauseMs = 20;
// Wheel steps posted between two looks at whether the script is aborted.
constexpr int kWheelStepsAtOnce = 32;

struct NamedKey
{
    const char* name;
    std::uint16_t keyCode;
};

// A name without a side shares the code of its left key: "shift" stays false while just the right
// one, 60, is down.
constexpr NamedKey kModifiers[] = {
    {"alt", 58}, {"lalt", 58}, {"ralt", 61},  {"shift", 56}, {"lshift", 56},
    {"rshift", 60}, {"ctrl", 59}, {"lctrl", 59}, {"rctrl", 62},
};

struct NamedLock
{
    const char* name;
    KeyLock lock;
};

constexpr NamedLock kLocks[] = {
    {"capslock", KeyLock::CapsLock},
    {"numlock", KeyLock::NumLock},
    {"scrolllock", KeyLock::ScrollLock},
};

// Script buttons 1 to 5.
constexpr MouseButton kMouseButtons[] = {
    MouseButton::Left, MouseButton::Middle, MouseButton::Right, MouseButton::Back, MouseButton::Forward,
};

std::optional<MouseButton> ScriptMouseButton(std::uint16_t number)
{
    if (number < 1 || number > std::size(kMouseButtons))
        return std::nullopt;
    return kMouseButtons[number - 1];
}

// A Lua number truncated toward zero; NaN gives 0, values beyond the 64-bit
// range its ends.
std::int64_t TruncatedInteger(lua_Number value)
{
    if (std::isnan(value))
        return 0;
    // 9.2e18 lies just below 2^63. Casting a double outside the 64-bit range is undefined, so the
    // ends are cut off first.
    constexpr lua_Number kLimit = 9.2e18;
    if (value >= kLimit)
        return std::numeric_limits<std::int64_t>::max();
    if (value <= -kLimit)
        return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(value);
}

// lua_tonumber gives 0 for a value that is no number, so a handler that must refuse one tests the
// type itself.
std::int64_t IntegerArgument(lua_State* L, int index)
{
    return TruncatedInteger(lua_tonumber(L, index));
}

// The handlers count on this not returning: some use the row from NamedArgument without testing it
// for null. The text goes in behind "%s", so a percent sign in it would not be read as a
// conversion.
int Raise(const ScriptInputContext& context, lua_State* L, const char* text)
{
    if (context.raiseError)
        return context.raiseError(L, "%s", text);
    lua_pushstring(L, text);
    return lua_error(L);
}

std::shared_ptr<EventPoster> Poster(const ScriptInputContext& context)
{
    return context.poster ? context.poster() : nullptr;
}

std::shared_ptr<DesktopInputState> Desktop(const ScriptInputContext& context)
{
    return context.desktop ? context.desktop() : platform::input::sharedDesktopInputState();
}

// False tells the caller that the script was aborted. Without a wait function nothing pauses and
// the script counts as running.
bool Wait(const ScriptInputContext& context, std::uint32_t ms)
{
    return context.wait ? context.wait(ms) : true;
}

int KeyCodeForName(const char* name, std::size_t length)
{
    return KeyName2ScanCode(QString::fromUtf8(name, static_cast<qsizetype>(length)));
}

bool KeyIsDown(const ScriptInputContext& context, int keyCode)
{
    // No desktop or no answer counts as up, so the script gets false rather than an error.
    const auto desktop = Desktop(context);
    return desktop && desktop->keyIsDown(keyCode).value_or(false);
}

bool KeyLockIsOn(const ScriptInputContext& context, KeyLock lock)
{
    const auto desktop = Desktop(context);
    return desktop && desktop->keyLockIsOn(lock).value_or(false);
}

bool MouseButtonIsDown(const ScriptInputContext& context, MouseButton button)
{
    const auto desktop = Desktop(context);
    return desktop && desktop->pointerButtonIsDown(platform::input::xButtonNumber(button)).value_or(false);
}

// The desktop is asked first; the poster's own position serves when the desktop has none.
std::optional<QPoint> PointerPosition(const ScriptInputContext& context)
{
    if (const auto desktop = Desktop(context))
        if (const auto position = desktop->pointerPosition())
            return position;
    const auto poster = Poster(context);
    return poster ? poster->pointerPosition() : std::nullopt;
}

void MovePointerTo(const ScriptInputContext& context, QPoint position)
{
    if (const auto poster = Poster(context))
        poster->movePointerTo(position);
}

// X coordinates are 16-bit; a target beyond them is taken to their edge.
int ScreenCoordinate(std::int64_t value)
{
    return static_cast<int>(std::clamp<std::int64_t>(value, std::numeric_limits<std::int16_t>::min(),
                                                      std::numeric_limits<std::int16_t>::max()));
}

void MovePointerBy(const ScriptInputContext& context, std::int64_t dx, std::int64_t dy)
{
    // Moved to a point rather than by an offset, so that the pointer
    // acceleration does not scale the offset.
    if (const auto position = PointerPosition(context)) {
        MovePointerTo(context, {ScreenCoordinate(position->x() + dx), ScreenCoordinate(position->y() + dy)});
        return;
    }
    // With the position unknown an offset is the one way left, and the pointer acceleration may
    // then scale it.
    if (const auto poster = Poster(context))
        poster->movePointerBy({ScreenCoordinate(dx), ScreenCoordinate(dy)});
}

void MoveWheel(const ScriptInputContext& context, std::int64_t steps)
{
    const auto poster = Poster(context);
    if (!poster)
        return;
    // One step per wheel click: a large count takes long, so it stops when
    // the script is aborted.
    while (steps != 0) {
        // Clamping on both sides keeps the sign: 70 goes out as 32, 32 and 6, and -40 as -32 and
        // -8.
        const auto now = std::clamp<std::int64_t>(steps, -kWheelStepsAtOnce, kWheelStepsAtOnce);
        // A wait of 0 ms is there for its answer, not for a pause; a failed post ends the loop
        // too.
        if (!poster->scrollWheel(static_cast<int>(now)) || !Wait(context, 0))
            return;
        steps -= now;
    }
}

std::uint32_t ClampedSpeed(std::int64_t speed)
{
    return static_cast<std::uint32_t>(
        std::clamp<std::int64_t>(speed, kSlowestMouseSpeed, kFastestMouseSpeed));
}

// The argument of SetMouseSpeed: converted to an unsigned 32-bit value and
// then kept within the speeds as a signed one, so values from 2^31 up give
// the slowest speed.
std::uint32_t SpeedArgument(lua_Number value)
{
    // 5e9 is first cut to 4294967295, which reads as -1 when signed and ends at 32; a negative
    // argument becomes 0 and ends there too.
    const auto wide = std::clamp<std::int64_t>(TruncatedInteger(value), 0, std::numeric_limits<std::uint32_t>::max());
    return ClampedSpeed(static_cast<std::int32_t>(static_cast<std::uint32_t>(wide)));
}

// lua_tolstring would turn a number into a string in place, so the exact type is tested first;
// length is set just for a string.
const char* StringArgument(lua_State* L, int index, std::size_t* length)
{
    return lua_type(L, index) == LUA_TSTRING ? lua_tolstring(L, index, length) : nullptr;
}

// The one argument of a question by name: a string naming a row of the
// table, else an argument error (unknownName when the name is not in it).
template <class Row, std::size_t N>
const Row* NamedArgument(const ScriptInputContext& context, lua_State* L, const Row (&rows)[N],
                         const char* unknownName)
{
    if (lua_gettop(L) != 1) {
        Raise(context, L, kInvalidArgumentCount);
        return nullptr;
    }
    std::size_t length = 0;
    const char* name = StringArgument(L, 1, &length);
    if (!name) {
        Raise(context, L, kInvalidArgument);
        return nullptr;
    }
    for (const auto& row : rows)
        if (qstricmp(row.name, name) == 0)
            return &row;
    Raise(context, L, unknownName);
    return nullptr;
}

// The handlers are reached through a closure whose upvalue is their object.
template <class Object, int (Object::*Handler)(lua_State*)>
int Trampoline(lua_State* L)
{
    // The cast holds because RegisterGlobals pushes a pointer of this same Object type. The
    // template turns each member function into a plain function that Lua can store.
    auto* object = static_cast<Object*>(lua_touserdata(L, lua_upvalueindex(1)));
    return (object->*Handler)(L);
}

// Object is not used by the members; it ties a table to its class, so that pairing the keyboard's
// table with the mouse object does not compile.
template <class Object>
struct ScriptGlobal
{
    const char* name;
    lua_CFunction function;
};

constexpr ScriptGlobal<CLuaKeyboard> kKeyboardGlobals[] = {
    {"PressKey", &Trampoline<CLuaKeyboard, &CLuaKeyboard::OnLuaPressKey>},
    {"ReleaseKey", &Trampoline<CLuaKeyboard, &CLuaKeyboard::OnLuaReleaseKey>},
    {"PressAndReleaseKey", &Trampoline<CLuaKeyboard, &CLuaKeyboard::OnLuaPressAndReleaseKey>},
    {"IsModifierPressed", &Trampoline<CLuaKeyboard, &CLuaKeyboard::IsModifierPressed>},
    {"IsKeyLockOn", &Trampoline<CLuaKeyboard, &CLuaKeyboard::IsKeyLockOn>},
};

constexpr ScriptGlobal<CLuaMouse> kMouseGlobals[] = {
    {"PressMouseButton", &Trampoline<CLuaMouse, &CLuaMouse::OnLuaPressMouseButton>},
    {"ReleaseMouseButton", &Trampoline<CLuaMouse, &CLuaMouse::OnLuaReleaseMouseButton>},
    {"PressAndReleaseMouseButton", &Trampoline<CLuaMouse, &CLuaMouse::OnLuaPressAndReleaseMouseButton>},
    {"IsMouseButtonPressed", &Trampoline<CLuaMouse, &CLuaMouse::IsMouseButtonPressed>},
    {"MoveMouseTo", &Trampoline<CLuaMouse, &CLuaMouse::OnLuaMoveMouseTo>},
    {"MoveMouseWheel", &Trampoline<CLuaMouse, &CLuaMouse::OnLuaMoveMouseWheel>},
    {"MoveMouseRelative", &Trampoline<CLuaMouse, &CLuaMouse::OnMoveMouseRelative>},
    {"MoveMouseToVirtual", &Trampoline<CLuaMouse, &CLuaMouse::OnMoveMouseToVirtual>},
    {"GetMousePosition", &Trampoline<CLuaMouse, &CLuaMouse::OnGetMousePosition>},
    {"IncrementMouseSpeed", &Trampoline<CLuaMouse, &CLuaMouse::L_IncrementLarkMouseSpeed>},
    {"DecrementMouseSpeed", &Trampoline<CLuaMouse, &CLuaMouse::L_DecrementLarkMouseSpeed>},
    {"SetMouseSpeed", &Trampoline<CLuaMouse, &CLuaMouse::L_SetLarkMouseSpeed>},
    {"GetMouseSpeed", &Trampoline<CLuaMouse, &CLuaMouse::L_GetLarkMouseSpeed>},
};

template <class Object, std::size_t N>
void RegisterGlobals(lua_State* L, Object& object, const ScriptGlobal<Object> (&globals)[N])
{
    for (const auto& global : globals) {
        // The closure takes the pointer off the stack and lua_setglobal takes the closure, so the
        // stack is left as it was.
        lua_pushlightuserdata(L, &object);
        lua_pushcclosure(L, global.function, 1);
        lua_setglobal(L, global.name);
    }
}

} // namespace

// ------------------------------------------------------------ speed

std::int32_t MouseSpeedFromAcceleration(PointerAcceleration acceleration)
{
    // ceil(32 + a * 223 / 3) with a = numerator / denominator - 1.
    const std::int64_t numerator = (std::int64_t{acceleration.numerator} - acceleration.denominator) * kSpeedSpan;
    const std::int64_t denominator = kAccelerationSpan * acceleration.denominator;
    // Rounds up in integers, with a separate branch because division cuts toward zero.
    // Acceleration 2/1 gives 223 over 3, rounded to 75, hence speed 107; 1/2 gives -223 over 6,
    // rounded to -37, hence -5. The denominator must be above zero.
    const std::int64_t rounded
        = numerator >= 0 ? (numerator + denominator - 1) / denominator : -(-numerator / denominator);
    return static_cast<std::int32_t>(kSlowestMouseSpeed + rounded);
}

PointerAcceleration AccelerationFromMouseSpeed(std::uint32_t speed)
{
    // 1 + (speed - 32) * 3 / 223, as a fraction in lowest terms.
    const std::int64_t numerator = kSpeedSpan + (std::int64_t{ClampedSpeed(speed)} - kSlowestMouseSpeed) * kAccelerationSpan;
    // Speed 255 gives 892/223, which reduces to 4/1. Speed 107 gives 448/223, and
    // MouseSpeedFromAcceleration turns that back into 107.
    const std::int64_t divisor = std::gcd(numerator, kSpeedSpan);
    return {static_cast<int>(numerator / divisor), static_cast<int>(kSpeedSpan / divisor)};
}

// ------------------------------------------------------- held inputs

void HeldInputs::Clear()
{
    std::lock_guard lock(m_mutex);
    m_entries.clear();
}

std::vector<std::uint16_t> HeldInputs::Entries() const
{
    std::lock_guard lock(m_mutex);
    return m_entries;
}

// A press is noted when it was posted, a release in any case, so a failed release does not stay in
// the list. New entries go to the front: 5 then 7 gives 7, 5. A key pressed twice is listed twice,
// and one release removes both.
void HeldInputs::Note(std::uint16_t entry, bool down, bool posted)
{
    std::lock_guard lock(m_mutex);
    if (!down)
        std::erase(m_entries, entry);
    else if (posted)
        m_entries.insert(m_entries.begin(), entry);
}

// Ends because Note removes an entry even when its release could not be posted; a release callback
// that did not lead to Note would loop forever.
void HeldInputs::ReleaseAll(const std::function<void(std::uint16_t)>& release)
{
    for (;;) {
        std::uint16_t entry = 0;
        {
            // The lock ends with this block, before release runs, because release takes it again
            // in Note. Reading the front releases the newest press first.
            std::lock_guard lock(m_mutex);
            if (m_entries.empty())
                return;
            entry = m_entries.front();
        }
        release(entry); // notes the release, which removes every equal entry
    }
}

// ---------------------------------------------------------- keyboard

void CLuaKeyboard::Initialize()
{
    m_heldKeys.Clear();
}

void CLuaKeyboard::Shutdown()
{
    m_heldKeys.ReleaseAll([this](std::uint16_t code) { SendInputKey(code, false); });
}

std::vector<std::uint16_t> CLuaKeyboard::HeldKeys() const
{
    return m_heldKeys.Entries();
}

void CLuaKeyboard::SendInputKey(std::uint16_t code, bool down)
{
    // The event uses the low 8 bits but the note keeps the whole code: 312 posts key 56 and is
    // noted as 312, so a release of 56 does not remove it.
    const int keyCode = code & 0xFF;
    bool posted = false;
    if (const auto poster = Poster(m_context))
        posted = down ? poster->keyDown(keyCode) : poster->keyUp(keyCode);
    m_heldKeys.Note(code, down, posted);
}

// Handles the arguments in turn, so a bad one raises after those before it were sent; their
// presses stay noted for Shutdown. With no arguments it does nothing.
int CLuaKeyboard::SendKeys(lua_State* L, Stroke stroke)
{
    const int count = lua_gettop(L);
    for (int index = 1; index <= count; ++index) {
        std::uint16_t code = 0;
        // The exact type decides: 5 is a key code, while "5" is looked up as a key name.
        if (lua_type(L, index) == LUA_TNUMBER) {
            code = static_cast<std::uint16_t>(IntegerArgument(L, index));
        } else if (std::size_t length = 0; const char* name = StringArgument(L, index, &length)) {
            code = static_cast<std::uint16_t>(KeyCodeForName(name, length));
        } else {
            return Raise(m_context, L, kInvalidArgument);
        }
        // PressAndRelease passes both tests, so each key is released before the next is pressed.
        if (stroke != Stroke::Release)
            SendInputKey(code, true);
        if (stroke != Stroke::Press)
            SendInputKey(code, false);
    }
    return 0;
}

int CLuaKeyboard::OnLuaPressKey(lua_State* L)
{
    return SendKeys(L, Stroke::Press);
}

int CLuaKeyboard::OnLuaReleaseKey(lua_State* L)
{
    return SendKeys(L, Stroke::Release);
}

int CLuaKeyboard::OnLuaPressAndReleaseKey(lua_State* L)
{
    return SendKeys(L, Stroke::PressAndRelease);
}

int CLuaKeyboard::IsModifierPressed(lua_State* L)
{
    const NamedKey* modifier = NamedArgument(m_context, L, kModifiers, "invalid argument: modifier not specified");
    lua_pushboolean(L, KeyIsDown(m_context, modifier->keyCode));
    return 1;
}

int CLuaKeyboard::IsKeyLockOn(lua_State* L)
{
    const NamedLock* lock = NamedArgument(m_context, L, kLocks, "invalid argument: key lock not specified");
    lua_pushboolean(L, KeyLockIsOn(m_context, lock->lock));
    return 1;
}

// ------------------------------------------------------------- mouse

void CLuaMouse::Initialize()
{
    m_heldButtons.Clear();
}

void CLuaMouse::Shutdown()
{
    m_heldButtons.ReleaseAll([this](std::uint16_t number) { SendInputMouseButton(number, false); });
}

std::vector<std::uint16_t> CLuaMouse::HeldButtons() const
{
    return m_heldButtons.Entries();
}

void CLuaMouse::SendInputMouseButton(std::uint16_t number, bool down)
{
    // Numbers outside 1..5 name no button: nothing is posted.
    bool posted = false;
    const auto button = ScriptMouseButton(number);
    if (const auto poster = button ? Poster(m_context) : nullptr)
        posted = down ? poster->buttonDown(*button) : poster->buttonUp(*button);
    m_heldButtons.Note(number, down, posted);
}

int CLuaMouse::MouseButtonStroke(lua_State* L, bool down, bool up)
{
    if (lua_gettop(L) != 1)
        return Raise(m_context, L, kInvalidArgumentCount);
    // lua_isnumber lets a numeric string such as "1" through, unlike the key functions.
    if (!lua_isnumber(L, 1))
        return Raise(m_context, L, kInvalidArgument);
    const auto number = static_cast<std::uint16_t>(IntegerArgument(L, 1));
    if (down)
        SendInputMouseButton(number, true);
    if (up)
        SendInputMouseButton(number, false);
    return 0;
}

int CLuaMouse::OnLuaPressMouseButton(lua_State* L)
{
    MouseButtonStroke(L, true, false);
    // Not reached after a bad argument, since the error leaves from MouseButtonStroke; a number
    // that names no button still pauses.
    Wait(m_context, kButtonPressPauseMs);
    return 0;
}

int CLuaMouse::OnLuaReleaseMouseButton(lua_State* L)
{
    return MouseButtonStroke(L, false, true);
}

int CLuaMouse::OnLuaPressAndReleaseMouseButton(lua_State* L)
{
    return MouseButtonStroke(L, true, true);
}

int CLuaMouse::IsMouseButtonPressed(lua_State* L)
{
    if (lua_gettop(L) != 1)
        return Raise(m_context, L, kInvalidArgumentCount);
    const auto button
        = lua_isnumber(L, 1) ? ScriptMouseButton(static_cast<std::uint16_t>(IntegerArgument(L, 1))) : std::nullopt;
    // A number outside 1 to 5 raises here, while the press and release functions pass over it.
    if (!button)
        return Raise(m_context, L, kInvalidArgument);
    lua_pushboolean(L, MouseButtonIsDown(m_context, *button));
    return 1;
}

int CLuaMouse::OnLuaMoveMouseTo(lua_State* L)
{
    if (lua_gettop(L) != 2)
        return Raise(m_context, L, kInvalidArgumentCount);
    const std::int64_t x = IntegerArgument(L, 1);
    const std::int64_t y = IntegerArgument(L, 2);
    constexpr std::int64_t kLargest = 65535;
    if (x < 0 || x > kLargest || y < 0 || y > kLargest)
        return Raise(m_context, L, "argument out of range");
    // The accepted range is wider than a screen coordinate: 40000 passes and ends at 32767.
    MovePointerTo(m_context, {ScreenCoordinate(x), ScreenCoordinate(y)});
    return 0;
}

int CLuaMouse::OnMoveMouseToVirtual(lua_State* L)
{
    return OnLuaMoveMouseTo(L);
}

int CLuaMouse::OnMoveMouseRelative(lua_State* L)
{
    if (lua_gettop(L) != 2)
        return Raise(m_context, L, kInvalidArgumentCount);
    MovePointerBy(m_context, IntegerArgument(L, 1), IntegerArgument(L, 2));
    return 0;
}

int CLuaMouse::OnLuaMoveMouseWheel(lua_State* L)
{
    if (lua_gettop(L) != 1)
        return Raise(m_context, L, kInvalidArgumentCount);
    if (!lua_isnumber(L, 1))
        return Raise(m_context, L, kInvalidArgument);
    // A fraction is cut toward zero, so 2.7 turns two steps and 0.5 none.
    MoveWheel(m_context, IntegerArgument(L, 1));
    return 0;
}

int CLuaMouse::OnGetMousePosition(lua_State* L)
{
    if (lua_gettop(L) != 0)
        return Raise(m_context, L, kInvalidArgumentCount);
    // An unknown position is reported as 0, 0 rather than as an error. The push order makes x the
    // first result.
    const QPoint position = PointerPosition(m_context).value_or(QPoint());
    lua_pushinteger(L, position.x());
    lua_pushinteger(L, position.y());
    return 2;
}

std::uint32_t CLuaMouse::GetMouseSpeed()
{
    const auto desktop = Desktop(m_context);
    const auto acceleration = desktop ? desktop->pointerAcceleration() : std::nullopt;
    // An acceleration below 1 can give a negative speed, as 1/2 gives -5; it is raised to 0 before
    // the unsigned cast. 0 also stands for no answer.
    return acceleration ? static_cast<std::uint32_t>(std::max(0, MouseSpeedFromAcceleration(*acceleration))) : 0;
}

void CLuaMouse::setMouseSpeed(std::uint32_t speed)
{
    if (const auto desktop = Desktop(m_context))
        desktop->setPointerAcceleration(AccelerationFromMouseSpeed(speed));
}

int CLuaMouse::L_GetLarkMouseSpeed(lua_State* L)
{
    lua_pushnumber(L, GetMouseSpeed());
    return 1;
}

int CLuaMouse::L_SetLarkMouseSpeed(lua_State* L)
{
    if (lua_gettop(L) != 1)
        return Raise(m_context, L, kInvalidArgumentCount);
    if (lua_type(L, 1) != LUA_TNUMBER)
        return Raise(m_context, L, kInvalidArgument);
    setMouseSpeed(SpeedArgument(lua_tonumber(L, 1)));
    return 0;
}

int CLuaMouse::ChangeMouseSpeed(lua_State* L, int direction)
{
    if (lua_gettop(L) != 1)
        return Raise(m_context, L, kInvalidArgumentCount);
    if (lua_type(L, 1) != LUA_TNUMBER)
        return Raise(m_context, L, kInvalidArgument);
    // The step keeps its low 8 bits, so 300 counts as 44 and -1 as 255.
    const auto step = static_cast<std::uint8_t>(IntegerArgument(L, 1));
    // The sum is signed and 64 bits wide, so going below zero does not wrap: 40 less 50 is -10 and
    // ends at 32, while 250 plus 10 ends at 255.
    setMouseSpeed(ClampedSpeed(std::int64_t{GetMouseSpeed()} + direction * std::int64_t{step}));
    return 0;
}

int CLuaMouse::L_IncrementLarkMouseSpeed(lua_State* L)
{
    return ChangeMouseSpeed(L, 1);
}

int CLuaMouse::L_DecrementLarkMouseSpeed(lua_State* L)
{
    return ChangeMouseSpeed(L, -1);
}

// -------------------------------------------------------- the globals

ScriptInputFunctions::ScriptInputFunctions(ScriptInputContext context)
    : m_context(std::move(context)), m_keyboard(m_context), m_mouse(m_context)
{
}

ScriptInputFunctions::~ScriptInputFunctions() = default;

void ScriptInputFunctions::Initialize()
{
    m_keyboard.Initialize();
    m_mouse.Initialize();
}

// The globals point to m_keyboard and m_mouse inside this object, so it has to stay alive and in
// place while the state can still call them.
void ScriptInputFunctions::Register(lua_State* L)
{
    RegisterGlobals(L, m_keyboard, kKeyboardGlobals);
    RegisterGlobals(L, m_mouse, kMouseGlobals);
}

// Input pressed after this has returned is noted but not released, so the call belongs after the
// script's last one.
void ScriptInputFunctions::Shutdown()
{
    m_keyboard.Shutdown();
    m_mouse.Shutdown();
}
