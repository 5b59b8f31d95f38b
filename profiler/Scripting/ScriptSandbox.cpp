#include "Scripting/ScriptSandbox.h"

#include "Scripting/LuaRun.h"
#include "Scripting/ScriptPatternWork.h"

#include <algorithm>
#include <cstring>
#include <string_view>

namespace {

// Registry table: each library function that is wrapped, to its wrapper;
// debug.getinfo hands out the wrapper wherever a stack level holds the
// original.
constexpr const char* kWrappedKey = "ScriptSandbox.wrapped";
constexpr const char* kInfoOptions = "SlnufL";

bool AbortRequested(lua_State* L)
{
    return LuaRun::Of(L).abort.load(std::memory_order_relaxed);
}

// Calls the original (upvalue 1) with every argument; returns its results.
int CallOriginal(lua_State* L)
{
    const int arguments = lua_gettop(L);
    lua_pushvalue(L, lua_upvalueindex(1));
    lua_insert(L, 1);
    lua_call(L, arguments, LUA_MULTRET);
    return lua_gettop(L);
}

std::string_view StringArgument(lua_State* L, int index)
{
    std::size_t length = 0;
    const char* text = luaL_checklstring(L, index, &length);
    return {text, length};
}

// The subject from find's or match's start position on, as Lua counts it.
std::string_view FromStart(lua_State* L, std::string_view subject)
{
    const auto length = static_cast<lua_Integer>(subject.size());
    lua_Integer start = luaL_optinteger(L, 3, 1);
    if (start < 0)
        start += length + 1;
    start = std::clamp<lua_Integer>(start - 1, 0, length);
    return subject.substr(static_cast<std::size_t>(start));
}

int GuardedSearch(lua_State* L, PatternSearch search)
{
    std::string_view subject = StringArgument(L, 1);
    const std::string_view pattern = StringArgument(L, 2);
    bool plain = false;
    if (search == PatternSearch::Find) {
        subject = FromStart(L, subject);
        plain = lua_toboolean(L, 4) && lua_tointeger(L, lua_upvalueindex(2)) != 0;
    }
    if (PatternWorkBound(subject, pattern, search, plain) >= kPatternWorkLimit)
        return luaL_error(L, "pattern too complex for a subject of %d bytes", static_cast<int>(subject.size()));
    return CallOriginal(L);
}

int GuardedFind(lua_State* L)
{
    return GuardedSearch(L, PatternSearch::Find);
}

int GuardedIterate(lua_State* L)
{
    return GuardedSearch(L, PatternSearch::Iterate);
}

int GuardedSubstitute(lua_State* L)
{
    return GuardedSearch(L, PatternSearch::Substitute);
}

// Repeating an empty string costs no memory, so the memory limit would not
// end it; its result is known.
int GuardedRepeat(lua_State* L)
{
    const std::string_view text = StringArgument(L, 1);
    if (text.empty() || luaL_checkinteger(L, 2) <= 0) {
        lua_pushliteral(L, "");
        return 1;
    }
    return CallOriginal(L);
}

// getinfo ([thread,] function or level [, what]): only the documented
// options; ">" would have Lua read a level as a function.
int GuardedGetInfo(lua_State* L)
{
    const int first = lua_type(L, 1) == LUA_TTHREAD ? 2 : 1;
    const char* options = luaL_optstring(L, first + 1, "flnSu");
    if (options[std::strspn(options, kInfoOptions)] != '\0')
        return luaL_argerror(L, first + 1, "invalid option");
    // A level of the calling thread counts this wrapper too.
    if (first == 1 && lua_isnumber(L, 1)) {
        lua_pushinteger(L, lua_tointeger(L, 1) + 1);
        lua_replace(L, 1);
    }
    CallOriginal(L); // leaves its one result, a table or nil
    if (lua_istable(L, 1)) {
        lua_getfield(L, LUA_REGISTRYINDEX, kWrappedKey);
        lua_getfield(L, 1, "func");
        lua_rawget(L, 2);
        if (!lua_isnil(L, 3))
            lua_setfield(L, 1, "func");
        lua_settop(L, 1);
    }
    return 1;
}

// The message handler of xpcall: the script's handler (upvalue 1), unless
// the error is the abort, raised from the hook, where Lua would run the
// handler with hooks off.
int GuardedMessageHandler(lua_State* L)
{
    if (AbortRequested(L))
        return 1;
    lua_pushvalue(L, lua_upvalueindex(1));
    lua_insert(L, 1);
    lua_call(L, lua_gettop(L) - 1, 1);
    return 1;
}

// xpcall (f, handler) as Lua's: true and f's results, or false and what the
// handler made of the error.
int GuardedXpcall(lua_State* L)
{
    luaL_checkany(L, 2);
    lua_settop(L, 2);
    lua_pushvalue(L, 2);
    lua_pushcclosure(L, GuardedMessageHandler, 1);
    lua_replace(L, 2);
    lua_pushvalue(L, 1);
    const int status = lua_pcall(L, 0, LUA_MULTRET, 2);
    lua_pushboolean(L, status == 0);
    lua_replace(L, 1); // over f, below the results or the message
    return lua_gettop(L) - 1;
}

// Replaces table[name] (table at index -1) with a closure of `guard` over
// the original and the extra upvalue, and records the pair.
void Wrap(lua_State* L, const char* name, lua_CFunction guard, int extra = 0)
{
    lua_getfield(L, -1, name);
    lua_getfield(L, LUA_REGISTRYINDEX, kWrappedKey);
    lua_pushvalue(L, -2);
    lua_pushvalue(L, -3);
    lua_pushinteger(L, extra);
    lua_pushcclosure(L, guard, 2);
    lua_pushvalue(L, -1);
    lua_setfield(L, -6, name);
    lua_rawset(L, -3); // wrapped[original] = wrapper
    lua_pop(L, 2);
}

} // namespace

void GuardScriptLibraries(lua_State* L)
{
    lua_newtable(L);
    lua_setfield(L, LUA_REGISTRYINDEX, kWrappedKey);

    lua_pushnil(L);
    lua_setglobal(L, "newproxy");

    lua_pushvalue(L, LUA_GLOBALSINDEX);
    lua_pushcfunction(L, GuardedXpcall);
    lua_setfield(L, -2, "xpcall");
    lua_pop(L, 1);

    lua_getglobal(L, LUA_STRLIBNAME);
    Wrap(L, "find", GuardedFind, 1);
    Wrap(L, "match", GuardedFind, 0);
    Wrap(L, "gmatch", GuardedIterate);
    Wrap(L, "gsub", GuardedSubstitute);
    Wrap(L, "rep", GuardedRepeat);
    lua_pop(L, 1);

    lua_getglobal(L, LUA_DBLIBNAME);
    Wrap(L, "getinfo", GuardedGetInfo);
    lua_pop(L, 1);
}
