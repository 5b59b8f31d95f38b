#pragma once

#include <cstring>

// The script a profile without one gets when the profile manager takes it.
// Profiles are given it again at every load, so a file may go without it.
inline constexpr char kDefaultScript[] =
    "function OnEvent(event, arg)\n\tOutputLogMessage(\"event = %s, arg = %s\\n\", event, arg);\nend\n";

inline bool IsDefaultScript(const char* script, std::size_t length)
{
    return script && length == sizeof kDefaultScript - 1 && std::memcmp(script, kDefaultScript, length) == 0;
}
