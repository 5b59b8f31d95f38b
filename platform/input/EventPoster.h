#pragma once

#include <QPoint>
#include <QString>

#include <memory>
#include <optional>
#include <string_view>

namespace platform::input {

enum class MouseButton {
    Left,
    Right,
    Middle,
    Back,    // the side button nearer the user (X button 8)
    Forward, // the side button further away (X button 9)
};

// Synthesises keyboard and mouse input for the whole desktop, as if the user
// typed and clicked. Keys are named by the suite's key codes (KeyMap.h).
// Every operation returns false when the event could not be posted (a key
// without a mapping, a character the backend cannot type, a lost
// connection); a false result never leaves a key or button held.
//
// Operations may be called from any thread; each poster serialises them, so
// events reach the desktop in call order.
class EventPoster {
public:
    virtual ~EventPoster() = default;

    // Which backend this is ("xtest", "uinput"), for logs.
    virtual QString backendName() const = 0;

    virtual bool keyDown(int keyCode) = 0;
    virtual bool keyUp(int keyCode) = 0;

    virtual bool buttonDown(MouseButton button) = 0;
    virtual bool buttonUp(MouseButton button) = 0;

    // One wheel step per unit: positive scrolls up (away from the user),
    // negative down.
    virtual bool scrollWheel(int steps) = 0;

    // Moves the pointer to a place on the screen (root coordinates) or by an
    // offset from where it is.
    virtual bool movePointerTo(QPoint position) = 0;
    virtual bool movePointerBy(QPoint offset) = 0;

    // Where the pointer is; nullopt when the backend cannot tell.
    virtual std::optional<QPoint> pointerPosition() = 0;

    // Types one character into the focused window as a key press and
    // release, whatever the keyboard layout; '\n' types Return.
    virtual bool typeCharacter(char32_t character) = 0;

    // Types a piece of text, as typeCharacter for each character but
    // possibly faster. False when any character could not be typed; the
    // others are typed all the same.
    virtual bool typeText(std::u32string_view text);

    // Whether Caps Lock is on; nullopt when the backend cannot tell.
    virtual std::optional<bool> capsLockIsOn() = 0;

    // Waits until every event posted so far has reached the desktop and
    // undoes temporary changes made for typing (keyboard mappings borrowed
    // for characters the layout lacks). Call it when a piece of typing is
    // finished.
    virtual void finishTyping() = 0;
};

// Opens the first backend that works: XTest when an X display is reachable
// (Xwayland included), otherwise uinput when /dev/uinput can be opened.
// SUITE_EVENT_POSTER=xtest or =uinput picks one backend only. nullptr when
// none opens; the reason is logged.
std::unique_ptr<EventPoster> openEventPoster();

} // namespace platform::input
