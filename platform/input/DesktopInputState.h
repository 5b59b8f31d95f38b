#pragma once

#include "platform/input/EventPoster.h"

#include <QPoint>

#include <bitset>
#include <memory>
#include <mutex>
#include <optional>

struct _XDisplay;
struct _XkbDesc;

namespace platform::input {

class XKeycodeTable;

enum class KeyLock {
    CapsLock,
    NumLock,
    ScrollLock,
};

// The pointer's acceleration as the X server keeps it: movement beyond a
// threshold is multiplied by numerator / denominator (both at least 1).
struct PointerAcceleration {
    int numerator = 1;
    int denominator = 1;
};

// The core X button number of a mouse button: 1 left, 2 middle, 3 right,
// 8 back, 9 forward.
unsigned xButtonNumber(MouseButton button);

// What the desktop's keyboard and pointer are doing now, as the X server
// sees them (the sum of every keyboard and pointer, synthesised input
// included), and the pointer acceleration, which the server applies to
// every pointer whose driver honours it (libinput's pointers keep their own
// and ignore it).
//
// Every question answers nullopt (a change false) when the server cannot be
// asked, its connection lost included. Safe to call from any thread.
class DesktopInputState {
public:
    // Connects to the named display (nullptr: $DISPLAY). nullptr when there
    // is no display, or it lacks XKB or XInput 2.
    static std::unique_ptr<DesktopInputState> open(const char* displayName = nullptr);
    ~DesktopInputState();

    DesktopInputState(const DesktopInputState&) = delete;
    DesktopInputState& operator=(const DesktopInputState&) = delete;

    // Whether the key of a key code (KeyMap.h) is down; false for codes
    // without a key on this server.
    std::optional<bool> keyIsDown(int keyCode);

    // Whether a lock key's indicator is lit, found by the indicator's name
    // ("Caps Lock", "Num Lock", "Scroll Lock"); false when the keyboard has
    // no such indicator.
    std::optional<bool> keyLockIsOn(KeyLock lock);

    // Where the client pointer is, in root-window coordinates.
    std::optional<QPoint> pointerPosition();

    // Whether a pointer button (its core X number) is down.
    std::optional<bool> pointerButtonIsDown(unsigned xButton);

    std::optional<PointerAcceleration> pointerAcceleration();
    // Leaves the threshold as it is. False for values the server cannot
    // hold (each part 1 to 32767).
    bool setPointerAcceleration(PointerAcceleration acceleration);

    bool connectionLost();

private:
    struct PointerReading {
        QPoint position;
        std::bitset<32> buttons; // by core X button number
    };

    explicit DesktopInputState(_XDisplay* display);
    // With m_mutex held.
    std::optional<PointerReading> readPointer();
    bool usable() const;
    // Reads the key names again when the keyboard changed since last time.
    bool refreshKeyboard();
    static void connectionLost(_XDisplay* display, void* self);

    _XDisplay* m_display = nullptr;
    int m_xkbEventBase = 0;
    int m_pointerDevice = 0;
    std::mutex m_mutex; // guards the connection and everything below
    bool m_connectionLost = false;
    bool m_keyboardStale = true;
    std::unique_ptr<XKeycodeTable> m_keycodes;
};

// The state of $DISPLAY, opened on first use and shared by every user;
// opened again when $DISPLAY names another display or the connection was
// lost. nullptr when it cannot be opened (tried once per display).
std::shared_ptr<DesktopInputState> sharedDesktopInputState();

} // namespace platform::input
