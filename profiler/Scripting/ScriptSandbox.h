#pragma once

#include <lua.hpp>

// Takes from a fresh script environment what can run script code where the
// abort hook does not reach it, or hold the worker inside one library call:
// newproxy (a userdata's finalizer runs with hooks off, even when the state
// is closed), debug.getinfo's function-taking option, xpcall's message
// handler after an abort (the handler of an error raised by the hook runs
// with hooks off), unbounded pattern searches and endless empty repeats.
// What stays behaves as Lua's own functions do. Runs inside the protected
// call that builds the environment, after the libraries are open.
void GuardScriptLibraries(lua_State* L);
