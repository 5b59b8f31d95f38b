#pragma once

// Checks a programming invariant; never use it for file, device or user input.
// A failed check writes "<file>:<line>: failed assertion `<condition>'" to the
// standard error stream and stops the program. The check is kept in release
// builds.
#define QVD_ASSERT(condition)                                                   \
    ((condition) ? static_cast<void>(0)                                        \
                 : ::platform::assertionFailed(__FILE__, __LINE__, #condition))

// Writes "unhandled switch statement." for a switch that met a value it does
// not know, and carries on.
#define QVD_UNHANDLED_SWITCH() ::platform::unhandledSwitch()

namespace platform {
[[noreturn]] void assertionFailed(const char* file, unsigned line, const char* condition);
void unhandledSwitch();
} // namespace platform
