#pragma once

#include "platform/input/EventPoster.h"

#include <linux/input.h>

#include <mutex>
#include <vector>

namespace platform::input {

// Posts events through a virtual input device made with the kernel's uinput
// module, so they reach X11, Wayland compositors and the console alike. It
// cannot place the pointer at a screen position, cannot read the Caps Lock
// state, and types only what a US layout has (the desktop's layout decides
// what each key types).
class UinputEventPoster final : public EventPoster {
public:
    // Creates the virtual device on the uinput node (nullptr:
    // /dev/uinput). nullptr when the node cannot be opened or refuses the
    // device.
    static std::unique_ptr<UinputEventPoster> open(const char* path = nullptr);

    // A poster that writes its records to an already open descriptor without
    // making a device, for checking what would reach the kernel. Takes
    // ownership of the descriptor.
    static std::unique_ptr<UinputEventPoster> writingTo(int descriptor);

    ~UinputEventPoster() override;
    UinputEventPoster(const UinputEventPoster&) = delete;
    UinputEventPoster& operator=(const UinputEventPoster&) = delete;

    QString backendName() const override;
    bool keyDown(int keyCode) override;
    bool keyUp(int keyCode) override;
    bool buttonDown(MouseButton button) override;
    bool buttonUp(MouseButton button) override;
    bool scrollWheel(int steps) override;
    bool movePointerTo(QPoint position) override;
    bool movePointerBy(QPoint offset) override;
    std::optional<QPoint> pointerPosition() override;
    bool typeCharacter(char32_t character) override;
    std::optional<bool> capsLockIsOn() override;
    void finishTyping() override;

private:
    UinputEventPoster(int descriptor, bool ownsDevice);
    bool write(const std::vector<input_event>& events);

    std::mutex m_mutex;
    int m_descriptor = -1;
    bool m_ownsDevice = false;
};

} // namespace platform::input
