// The script functions for timing, dates, the log, the LCD, macros, M
// states and the key backlight. They run on the script's worker thread;
// argument tests come first and raise before any effect.

#include "Scripting/LuaRun.h"
#include "Scripting/ScriptErrors.h"

#include "EDM/IQVD_DeviceMgr.h"
#include "Model/Interface/NotificationIds.h"
#include "Model/Interface/ScriptLCDRecord.h"
#include "Utilities/TickCount.h"

#include <QString>

#include <cmath>
#include <cstring>
#include <ctime>
#include <vector>

namespace {

constexpr const char* kUnknownFamily = "invalid parameter (unknown family)";
constexpr const char* kDateFormatTooLong = "'date' format too long";
constexpr int kDefaultLCDDurationMs = 1000;

CLuaState& Engine(lua_State* L)
{
    return *CLuaState::GetGlobal<CLuaState>(L, "LuaState");
}

void Post(lua_State* L, std::uint32_t id, const void* data = nullptr, std::size_t size = 0)
{
    Engine(L).PostNotification(id, data, static_cast<std::uint32_t>(size));
}

// A Lua string as text: UTF-8, with U+FFFD for what does not decode.
QString TextArgument(lua_State* L, int index)
{
    std::size_t length = 0;
    const char* bytes = lua_tolstring(L, index, &length);
    return QString::fromUtf8(bytes, static_cast<qsizetype>(length));
}

// The low 8 bits of a number truncated toward zero (256 gives 0, -1 255).
std::uint8_t LowByte(lua_Number value)
{
    // Infinity and NaN have no remainder, and turning the NaN from fmod into an integer would be
    // undefined.
    if (!std::isfinite(value))
        return 0;
    double low = std::fmod(std::trunc(value), 256.0);
    // fmod keeps the sign of the dividend: -1 leaves -1 and becomes 255, while -256 leaves zero
    // and stays 0.
    if (low < 0)
        low += 256.0;
    return static_cast<std::uint8_t>(low);
}

// Null while no device manager exists; the callers then skip the device call and the script goes
// on without an error.
IQVD_DeviceMgr* DeviceManager()
{
    return IQVD_DeviceMgr::HasInstance() ? IQVD_DeviceMgr::GetInstance() : nullptr;
}

// A family named by a script for the M-key functions: "kb" or "lhc" in any
// case, else the argument error.
ASSIGNMENT_FAMILY FamilyArgument(lua_State* L, int index)
{
    // Text that names no family and a value that is no text both give QVDAF_NULL. LuaError does
    // not return, so callers need no test of their own.
    const ASSIGNMENT_FAMILY family = LuaFamilyFromString(lua_tostring(L, index));
    if (family == QVDAF_NULL)
        CLuaState::LuaError(L, kUnknownFamily);
    return family;
}

// Pauses on the run's abort signal rather than in a plain sleep, so an abort cuts a long pause
// short. Without an argument it waits 1000 ms.
int L_Sleep(lua_State* L)
{
    lua_Integer ms = luaL_optinteger(L, 1, 1000);
    if (ms < 0)
        ms = 0;
    // Wait takes 32 bits: without this cap 4294967296 ms would be cut to 0 and not wait at all.
    const lua_Integer longest = 0xFFFFFFFF;
    LuaRun::Of(L).Wait(static_cast<std::uint32_t>(ms > longest ? longest : ms));
    return 0;
}

// Formats with string.format's rules, so a bad format raises before anything is logged; the result
// is left on top of the stack, at index -1.
int L_Print(lua_State* L)
{
    lua_string_format(L);
    Engine(L).GetOutput().Output(TextArgument(L, -1));
    return 0;
}

// Formats and drops the result: a bad format still raises, but nothing is logged and the script
// gets no value.
int L_OutputDebugMessage(lua_State* L)
{
    lua_string_format(L);
    return 0;
}

int L_Clear(lua_State* L)
{
    Engine(L).GetOutput().Clear();
    return 0;
}

int L_GetRunningTime(lua_State* L)
{
    lua_pushinteger(L, static_cast<lua_Integer>(TickCount() - LuaRun::Of(L).startTick));
    return 1;
}

// Needs the table on top of the stack. The pushed value moves the table to -2 and lua_setfield
// pops the value, so calls can follow one another.
void SetField(lua_State* L, const char* key, int value)
{
    lua_pushinteger(L, value);
    lua_setfield(L, -2, key);
}

// Works much like os.date of Lua 5.1: the script may give a format and a time, and gets nil for a
// time that cannot be converted.
int L_GetDate(lua_State* L)
{
    const char* format = luaL_optstring(L, 1, "%c");
    std::time_t when = std::time(nullptr);
    if (!lua_isnoneornil(L, 2)) {
        // The range is tested while the time is still a double, because converting NaN or a value
        // beyond time_t to an integer is undefined.
        const lua_Number seconds = std::trunc(luaL_checknumber(L, 2));
        // Beyond what any calendar conversion handles.
        if (!std::isfinite(seconds) || std::fabs(seconds) > 1e17) {
            lua_pushnil(L);
            return 1;
        }
        when = static_cast<std::time_t>(seconds);
    }
    // The mark is skipped before the format is compared, so "!*t" gives the table in UTC.
    const bool utc = *format == '!';
    if (utc)
        ++format;
    std::tm fields{};
    // Times within the limit above can still fail: 1e17 seconds are about 3.2 billion years, more
    // than a 32-bit tm_year holds.
    if (!(utc ? gmtime_r(&when, &fields) : localtime_r(&when, &fields))) {
        lua_pushnil(L);
        return 1;
    }
    if (std::strcmp(format, "*t") == 0) {
        lua_createtable(L, 0, 9);
        SetField(L, "sec", fields.tm_sec);
        SetField(L, "min", fields.tm_min);
        SetField(L, "hour", fields.tm_hour);
        SetField(L, "day", fields.tm_mday);
        // tm counts months from 0 and years from 1900: tm_mon 0 with tm_year 100 gives month 1,
        // year 2000.
        SetField(L, "month", fields.tm_mon + 1);
        SetField(L, "year", fields.tm_year + 1900);
        SetField(L, "wday", fields.tm_wday + 1);
        SetField(L, "yday", fields.tm_yday + 1);
        // A negative value means that daylight saving is unknown; the field is then left out and
        // reads as nil.
        if (fields.tm_isdst >= 0) {
            lua_pushboolean(L, fields.tm_isdst);
            lua_setfield(L, -2, "isdst");
        }
        return 1;
    }
    char text[256];
    const std::size_t length = std::strftime(text, sizeof text, format, &fields);
    if (length == 0)
        return CLuaState::LuaError(L, kDateFormatTooLong);
    lua_pushlstring(L, text, length);
    return 1;
}

int L_OutputLCDMessage(lua_State* L)
{
    const int count = lua_gettop(L);
    if (count == 0)
        return CLuaState::LuaError(L, kInvalidArgumentCount);
    // Numbers pass lua_isstring too. With more than two arguments the first and the last are
    // tested and the default duration applies.
    if (!lua_isstring(L, 1) || !lua_isstring(L, count) || (count == 2 && !lua_isnumber(L, 2)))
        return CLuaState::LuaError(L, kInvalidArgument);
    QVD_SCRIPT_OUTPUT_LCD record{};
    record.duration = static_cast<std::uint32_t>(count == 2 ? lua_tointeger(L, 2) : kDefaultLCDDurationMs);
    const QString text = TextArgument(L, 1);
    // Cut to fit with the terminating zero, never between the halves of a
    // surrogate pair.
    qsizetype units = std::min<qsizetype>(text.size(), std::size(record.text) - 1);
    if (units > 0 && units < text.size() && text.at(units - 1).isHighSurrogate())
        --units;
    std::memcpy(record.text, text.utf16(), static_cast<std::size_t>(units) * sizeof(char16_t));
    Post(L, NOTIFY_SCRIPT_LCD_MESSAGE, &record, sizeof record);
    return 0;
}

int L_ClearLCD(lua_State* L)
{
    Post(L, NOTIFY_SCRIPT_LCD_CLEAR);
    return 0;
}

int L_PlayMacro(lua_State* L)
{
    // Both tests come before name and payload exist, since an error would jump past their
    // destructors.
    if (lua_gettop(L) != 1)
        return CLuaState::LuaError(L, kInvalidArgumentCount);
    if (!lua_isstring(L, 1))
        return CLuaState::LuaError(L, kInvalidArgument);
    std::size_t bytes = 0;
    // Reading the length first turns a number argument into its text, so 5 gives one byte. The
    // payload is sized by bytes: a name of one two-byte letter posts 3 units, the letter and two
    // zeros.
    lua_tolstring(L, 1, &bytes);
    const QString name = TextArgument(L, 1);
    // Each byte gives at most one UTF-16 unit, so the payload always holds
    // the name and its zero.
    std::vector<char16_t> payload(bytes + 1, 0);
    std::memcpy(payload.data(), name.utf16(), static_cast<std::size_t>(name.size()) * sizeof(char16_t));
    Post(L, NOTIFY_SCRIPT_PLAY_MACRO, payload.data(), payload.size() * sizeof(char16_t));
    return 0;
}

int L_AbortMacro(lua_State* L)
{
    if (lua_gettop(L) != 0)
        return CLuaState::LuaError(L, kInvalidArgumentCount);
    Post(L, NOTIFY_SCRIPT_ABORT_MACRO);
    return 0;
}

int L_GetMKeyState(lua_State* L)
{
    ILuaHost* host = Engine(L).GetHost();
    // -1 stands for no answer; it fails the range test below and the script gets 0, as it does
    // without a host.
    GAMEKEY_SHIFTSTATE state = static_cast<GAMEKEY_SHIFTSTATE>(-1);
    if (lua_gettop(L) == 1) {
        const ASSIGNMENT_FAMILY family = FamilyArgument(L, 1);
        if (host)
            state = host->getCurrentShiftStateForAssignmentFamily(family);
    } else if (host) {
        state = host->getCurrentShiftState(host->currentDevice());
    }
    const bool known = state >= GAMEKEYSHIFTSTATE_M1 && state <= GAMEKEYSHIFTSTATE_M3;
    // Adds back the 1 that L_SetMKeyState takes off, so scripts see 1 to 3.
    lua_pushinteger(L, known ? static_cast<int>(state) + 1 : 0);
    return 1;
}

int L_SetMKeyState(lua_State* L)
{
    const int count = lua_gettop(L);
    if (count != 1 && count != 2)
        return CLuaState::LuaError(L, kInvalidArgumentCount);
    const auto m = lua_isnumber(L, 1) ? static_cast<std::uint16_t>(lua_tointeger(L, 1)) : 0;
    if (m < 1 || m > 3)
        return CLuaState::LuaError(L, kInvalidArgument);
    const auto state = static_cast<GAMEKEY_SHIFTSTATE>(m - 1);
    if (count == 2) {
        const ASSIGNMENT_FAMILY family = FamilyArgument(L, 2);
        if (IQVD_DeviceMgr* devices = DeviceManager())
            devices->SetMKeyStateByFamily(family, state);
        return 0;
    }
    ILuaHost* host = Engine(L).GetHost();
    const std::uint32_t device = host ? host->currentDevice() : 0;
    IQVD_DeviceMgr* devices = DeviceManager();
    // Without a host or a current device the call does nothing and raises no error.
    if (device != 0 && devices)
        devices->SetMKeyState(device, state);
    return 0;
}

int L_SetBacklightColor(lua_State* L)
{
    const int count = lua_gettop(L);
    if (count != 3 && count != 4)
        return CLuaState::LuaError(L, kInvalidArgumentCount);
    // Tests the exact type, so a numeric string such as "255" is refused.
    for (int index = 1; index <= 3; ++index)
        if (lua_type(L, index) != LUA_TNUMBER)
            return CLuaState::LuaError(L, kInvalidArgument);
    if (count == 4 && lua_type(L, 4) != LUA_TSTRING)
        return CLuaState::LuaError(L, kInvalidArgument);
    std::uint8_t red = LowByte(lua_tonumber(L, 1));
    std::uint8_t green = LowByte(lua_tonumber(L, 2));
    std::uint8_t blue = LowByte(lua_tonumber(L, 3));
    // Full white looks blue on the keys; this mix looks white.
    if (red == 255 && green == 255 && blue == 255) {
        // Green keeps its 255, so the devices get 90, 255, 110. The test runs on the cut values:
        // 511 counts as 255.
        red = 90;
        blue = 110;
    }
    IQVD_DeviceMgr* devices = DeviceManager();
    if (!devices)
        return 0;
    if (count == 3) {
        devices->SetBackLightColor(0, red, green, blue);
        return 0;
    }
    const char* name = lua_tostring(L, 4);
    // Compared with case, unlike FamilyArgument; another name such as "KB" changes nothing and
    // raises no error.
    const ASSIGNMENT_FAMILY family = std::strcmp(name, "kb") == 0    ? QVDAF_KEYBOARD
                                     : std::strcmp(name, "lhc") == 0 ? QVDAF_LHC
                                                                     : QVDAF_NULL;
    if (family != QVDAF_NULL)
        devices->SetBackLightColorByFamily(family, red, green, blue);
    return 0;
}

// The engine's script functions, in the order of the script interface
// (the keyboard and mouse functions come from ScriptInputFunctions).
constexpr luaL_Reg kEngineFunctions[] = {
    {"Sleep", L_Sleep},
    {"OutputLogMessage", L_Print},
    {"GetRunningTime", L_GetRunningTime},
    {"GetDate", L_GetDate},
    {"ClearLog", L_Clear},
    {"OutputLCDMessage", L_OutputLCDMessage},
    {"PlayMacro", L_PlayMacro},
    {"AbortMacro", L_AbortMacro},
    {"ClearLCD", L_ClearLCD},
    {"GetMKeyState", L_GetMKeyState},
    {"SetMKeyState", L_SetMKeyState},
    {"OutputDebugMessage", L_OutputDebugMessage},
    {"SetBacklightColor", L_SetBacklightColor},
};

} // namespace

int RegisterEngineGlobals(lua_State* L)
{
    for (const luaL_Reg& function : kEngineFunctions)
        lua_register(L, function.name, function.func);
    return 0;
}
