/*
 * Swaps in an error handler that does nothing and restores the earlier one on destruction.
 */
#include "XErrorTrap.h"

namespace testsupport {

namespace {

int ignoreError(Display*, XErrorEvent*)
{
    return 0;
}

} // namespace

XErrorTrap::XErrorTrap() : m_previous(XSetErrorHandler(ignoreError))
{
}

XErrorTrap::~XErrorTrap()
{
    XSetErrorHandler(m_previous);
}

} // namespace testsupport
