#pragma once

#include "EDMPlugInInterface.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <mutex>

// A device's keys as the host's button callback hears of them: the callback
// the host registered, guarded against the input thread that reports, and
// each key's last state, so that only a change is reported. The key states
// are the device's own, touched only on its input thread.
class ButtonReporter {
public:
    // One key: 1 while down, and its index within its kind.
    struct Key {
        uint8_t pressed = 0;
        uint8_t index = 0;
    };

    // `Count` keys of one kind, up, indexed from 0.
    template <std::size_t Count>
    static std::array<Key, Count> Keys()
    {
        std::array<Key, Count> keys {};
        for (std::size_t index = 0; index < Count; ++index)
            keys[index].index = static_cast<uint8_t>(index);
        return keys;
    }

    // NULL stops the reports.
    void Register(EDMButtonCallback callback, void* context);
    // Flips the key and tells the callback, when one is set, as device `id`
    // (with a stick word of 0). The callback runs without the lock held.
    void Toggle(uint32_t id, EButtonType kind, Key& key);
    // Tells the callback, when one is set, of `detail` as device `id`, with
    // `stickWord` (nonzero only for a stick event).
    void Report(uint32_t id, const ButtonDetail& detail, uint32_t stickWord);
    // Toggles the key when `down` differs from its state.
    void Update(uint32_t id, EButtonType kind, Key& key, bool down)
    {
        if (static_cast<uint8_t>(down ? 1 : 0) != key.pressed)
            Toggle(id, kind, key);
    }

private:
    std::mutex m_mutex;
    EDMButtonCallback m_callback = nullptr;
    void* m_context = nullptr;
};
