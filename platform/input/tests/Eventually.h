#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace testsupport {

// Waits until a condition holds, at most `timeout`; true when it does. For
// what one X connection posts and another one reads back: the answer
// changes once the server has processed the event.
inline bool eventually(const std::function<bool()>& condition,
                       std::chrono::milliseconds timeout = std::chrono::seconds(10))
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

} // namespace testsupport
