/*
 * One path writes to standard error and aborts, the other writes to standard output and returns to
 * its caller.
 */
#include "platform/Assert.h"

#include <cstdio>
#include <cstdlib>

namespace platform {

void assertionFailed(const char* file, unsigned line, const char* condition)
{
    std::fprintf(stderr, "%s:%u: failed assertion `%s'\n", file, line, condition);
    std::fflush(stderr);
    std::abort();
}

void unhandledSwitch()
{
    std::fputs("unhandled switch statement.\n", stdout);
    std::fflush(stdout);
}

} // namespace platform
