#pragma once

struct lua_State;

// The per-profile Lua engine. Null stand-in until the scripting engine
// exists: it makes no Lua state and runs no script.
class CLuaState
{
public:
    explicit CLuaState(lua_State* state) { (void)state; }
    virtual ~CLuaState() = default;
    CLuaState(const CLuaState&) = delete;
    CLuaState& operator=(const CLuaState&) = delete;

    // 1 once a Lua state exists; the stand-in never makes one.
    int Initialize() { return 0; }
};
