#pragma once

#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include <sys/types.h>

namespace testsupport {

// The priority the scheduler runs a thread of this process at now, as
// /proc shows it: 0 to 39 for normal threads, below 0 for real-time ones
// (and for a normal one lent a real-time waiter's priority).
inline int effectivePriority(pid_t thread)
{
    std::ifstream stat("/proc/self/task/" + std::to_string(thread) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // The fields after the name in parentheses; the priority is the 18th field.
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    for (int n = 3; n <= 18 && fields >> field; ++n) {
    }
    return std::stoi(field);
}

// The scheduler's state letter of a thread of this process ('R' running,
// 'S' asleep in a wait, ...); '?' when it cannot be read.
inline char schedulingState(pid_t thread)
{
    std::ifstream stat("/proc/self/task/" + std::to_string(thread) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const auto nameEnd = text.rfind(')');
    return nameEnd == std::string::npos || nameEnd + 2 >= text.size() ? '?' : text[nameEnd + 2];
}

} // namespace testsupport
