/*
 * Gives key, character, delay and mouse events one common interface, so a list can be walked
 * without casting. Each class stores only its own data; setters that do not apply do nothing, and
 * getters that do not apply return a fixed neutral value. Callers should therefore ask for the
 * event type, or use the Is methods, before relying on a value.
 */
#pragma once

#include "Model/Interface/IQVD_Event.h"

#include <cstdint>

// The four kinds of event. Only the event factory makes and destroys them.

class CKeyEvent : public IQVD_Event
{
    QVD_DECLARE_DYNAMIC(CKeyEvent)
public:
    EVENT_TYPE GetEventType() const override { return IsKeyDown() ? ET_KEYDOWN : ET_KEYUP; }
    // Both answers come from one flag, so a plain key event is either a press or a release, and a
    // new one is a press.
    bool IsKeyDown() const override { return !m_bKeyUp; }
    bool IsKeyUp() const override { return m_bKeyUp; }
    void SetKeyUp(bool keyUp) override { m_bKeyUp = keyUp; }
    std::int32_t GetScanCode() const override { return m_nScanCode; }
    void SetScanCode(std::int32_t code) override { m_nScanCode = code; }
    bool IsDelay() const override { return false; }
    // Zero for anything but a delay, so adding up the delays of a list needs no type test.
    std::uint32_t GetDelay() const override { return 0; }
    void SetDelay(std::uint32_t) override {}
    bool IsMouse() const override { return false; }
    bool IsMouseDown() const override { return false; }
    bool IsMouseUp() const override { return false; }
    bool IsMouseMove() const override { return false; }
    // The 0 returned here does not mean the kind was stored; a key event has nowhere to keep it.
    std::uint32_t SetMouseEvent(std::uint32_t) override { return 0; }
    void SetMousePos(tagPOINT) override {}
    void SetWheelDelta(std::int32_t) override {}
    std::uint32_t GetMouseEvent() const override { return 0; }
    tagPOINT GetMousePos() const override { return {0, 0}; }
    std::int32_t GetWheelDelta() const override { return 0; }
    std::int32_t GetButtonNo() const override { return 0; }
    void UpdateDisplayName() override {}
    virtual std::uint32_t SetButtonNo(std::int32_t) { return 0; }

private:
    std::int32_t m_nScanCode = 0;
    bool m_bKeyUp = false;
};

// One character; the key-code field holds it.
class CUnicodeEvent : public CKeyEvent
{
    QVD_DECLARE_DYNAMIC(CUnicodeEvent)
public:
    EVENT_TYPE GetEventType() const override { return ET_UNICODE; }
    bool IsKeyDown() const override { return false; }
    // Fixed, whatever the inherited flag says: a character is one event with no separate press.
    // Code that looks for key releases meets characters too and has to check for ET_UNICODE.
    bool IsKeyUp() const override { return true; }
    void SetKeyUp(bool) override {}
};

// A pause between events, in milliseconds. It is neither a press nor a release, for keys and mouse
// alike.
class CDelayEvent : public IQVD_Event
{
    QVD_DECLARE_DYNAMIC(CDelayEvent)
public:
    EVENT_TYPE GetEventType() const override { return ET_DELAY; }
    bool IsKeyDown() const override { return false; }
    bool IsKeyUp() const override { return false; }
    void SetKeyUp(bool) override {}
    // No key: -1 here, whereas a key event starts with 0.
    std::int32_t GetScanCode() const override { return -1; }
    void SetScanCode(std::int32_t) override {}
    bool IsDelay() const override { return true; }
    std::uint32_t GetDelay() const override { return m_dwDelay; }
    // Stored as given, with no upper limit applied.
    void SetDelay(std::uint32_t milliseconds) override { m_dwDelay = milliseconds; }
    bool IsMouse() const override { return false; }
    bool IsMouseDown() const override { return false; }
    bool IsMouseUp() const override { return false; }
    bool IsMouseMove() const override { return false; }
    std::uint32_t SetMouseEvent(std::uint32_t) override { return 0; }
    void SetMousePos(tagPOINT) override {}
    void SetWheelDelta(std::int32_t) override {}
    std::uint32_t GetMouseEvent() const override { return 0; }
    // The same value a mouse event has before its position is set; key events return {0, 0}
    // instead.
    tagPOINT GetMousePos() const override { return {-1, -1}; }
    std::int32_t GetWheelDelta() const override { return 0; }
    std::int32_t GetButtonNo() const override { return 0; }
    void UpdateDisplayName() override {}
    virtual std::uint32_t SetButtonNo(std::int32_t) { return 0; }

private:
    std::uint32_t m_dwDelay = 0;
};

// A mouse press, release, move or wheel turn. A wheel turn counts as both a
// press and a release.
class CMouseEvent : public IQVD_Event
{
    QVD_DECLARE_DYNAMIC(CMouseEvent)
public:
    // Bit masks over kinds that the macro editor tests kinds against.
    static constexpr std::uint32_t MOUSE_MOVE_EVENTS = 5;
    static constexpr std::uint32_t MOUSE_DOWN_EVENTS = 27;
    // The two masks overlap: 27 is 11011 and 30 is 11110 in binary, sharing 11010, or 26. Matching
    // one does not rule out the other.
    static constexpr std::uint32_t MOUSE_UP_EVENTS = 30;

    EVENT_TYPE GetEventType() const override;
    bool IsKeyDown() const override { return false; }
    bool IsKeyUp() const override { return false; }
    void SetKeyUp(bool) override {}
    std::int32_t GetScanCode() const override { return -1; }
    void SetScanCode(std::int32_t) override {}
    bool IsDelay() const override { return false; }
    std::uint32_t GetDelay() const override { return 0; }
    void SetDelay(std::uint32_t) override {}
    bool IsMouse() const override { return true; }
    bool IsMouseDown() const override;
    bool IsMouseUp() const override;
    // Compares with the plain move kind alone, so the separate Core Graphics kinds for dragging
    // answer false.
    bool IsMouseMove() const override { return m_dwMouseEvent == kCGEventMouseMoved; }
    std::uint32_t SetMouseEvent(std::uint32_t kind) override;
    void SetMousePos(tagPOINT position) override { m_Position = position; }
    // Kept whatever the kind is, so the delta can be set before or after SetMouseEvent.
    void SetWheelDelta(std::int32_t delta) override { m_nWheelDelta = delta; }
    std::uint32_t GetMouseEvent() const override { return m_dwMouseEvent; }
    tagPOINT GetMousePos() const override { return m_Position; }
    std::int32_t GetWheelDelta() const override { return m_nWheelDelta; }
    std::int32_t GetButtonNo() const override { return m_nButtonNo; }
    void UpdateDisplayName() override {}
    virtual std::uint32_t SetButtonNo(std::int32_t number)
    {
        // Independent of the kind: changing the kind later does not update the button number, so
        // the caller has to keep the two in step.
        m_nButtonNo = number;
        return 0;
    }

private:
    tagPOINT m_Position{-1, -1};
    // Until a kind is set, the event is neither press, release nor move by the Is methods, yet
    // GetEventType already answers ET_MOUSEUP.
    std::uint32_t m_dwMouseEvent = kCGEventNull;
    std::int32_t m_nWheelDelta = 0;
    std::int32_t m_nButtonNo = 0;
};
