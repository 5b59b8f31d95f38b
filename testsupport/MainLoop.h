#pragma once

#include <functional>

namespace testsupport {

// Runs the main thread's event loop until `done` holds or limitMs have
// passed, and says whether it holds. `done` is asked once a turn and never
// again once it has held, so it may act as well as look (connect, say,
// until a connection takes). Limits are generous, so that nothing depends
// on how fast or busy the machine is. Between events the loop sleeps and
// asks again every few milliseconds.
bool runMainLoopUntil(const std::function<bool()>& done, int limitMs = 10'000);

// Runs the main thread's event loop for `ms` milliseconds.
void runMainLoopFor(int ms);

// Runs what has already been handed to the main thread, and what that work
// hands on in turn, a few rounds deep.
void runMainLoopOnce();

} // namespace testsupport
