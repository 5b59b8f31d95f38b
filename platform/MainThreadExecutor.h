#pragma once

#include <functional>

namespace platform {

// Hands work to the main thread, the one that runs the Qt application's event
// loop. Model objects and windows live there; worker threads (device
// transports, the socket server, timers of the engine) reach them only
// through here.
class MainThreadExecutor {
public:
    // Queues `work` to run on the main thread's event loop and returns at
    // once, also when called on the main thread itself (the work then runs on
    // a later turn of the loop, never inside the caller). Items run in the
    // order they were posted. Safe from any thread. Work posted while no
    // application object exists, or still queued when it is destroyed, never
    // runs. Stop the threads that post before the application object goes:
    // a post racing its destruction is not safe.
    static void post(std::function<void()> work);

    // Whether the caller runs on the main thread. False while no application
    // object exists.
    static bool isMainThread();
};

} // namespace platform
