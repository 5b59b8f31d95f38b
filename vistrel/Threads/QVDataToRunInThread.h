#pragma once

#include <any>
#include <cstdint>
#include <memory>

class QVRunInOtherThread;

// A work item: an event for `target` to handle on another thread. Category
// and code use the numbering of the event bus. The item owns its payload:
// `first` and `second` hold copies (an applet record, a device permission)
// or plain numbers, and go with the item. Numbers that the event carries as
// its value travel in `value`, which is as wide as a pointer.
struct QVDataToRunInThread {
    QVRunInOtherThread* target = nullptr;
    int32_t category = 0;
    int32_t code = 0;
    intptr_t value = 0;
    std::any first;
    std::any second;
    intptr_t spare = 0;
};

using QVWorkItem = std::unique_ptr<QVDataToRunInThread>;
