#pragma once

#include "Model/Interface/IQVD_Object.h"
#include "Model/Interface/TObjectContainer.h"

#include <cstdint>

// A screen position.
struct tagPOINT
{
    std::int32_t x = 0;
    std::int32_t y = 0;
    friend bool operator==(const tagPOINT&, const tagPOINT&) = default;
};

// Mouse event kinds, by the numbers that recorded macros and profile files
// carry. 0 means that no kind was set.
inline constexpr std::uint32_t kCGEventNull = 0;
inline constexpr std::uint32_t kCGEventLeftMouseDown = 1;
inline constexpr std::uint32_t kCGEventLeftMouseUp = 2;
inline constexpr std::uint32_t kCGEventRightMouseDown = 3;
inline constexpr std::uint32_t kCGEventRightMouseUp = 4;
inline constexpr std::uint32_t kCGEventMouseMoved = 5;
inline constexpr std::uint32_t kCGEventScrollWheel = 22;
inline constexpr std::uint32_t kCGEventOtherMouseDown = 25;
inline constexpr std::uint32_t kCGEventOtherMouseUp = 26;

// Whether a number is one of the eight mouse kinds an event can carry.
constexpr bool IsKnownMouseEventKind(std::uint32_t kind)
{
    return kind == kCGEventLeftMouseDown || kind == kCGEventLeftMouseUp || kind == kCGEventRightMouseDown
        || kind == kCGEventRightMouseUp || kind == kCGEventOtherMouseDown || kind == kCGEventOtherMouseUp
        || kind == kCGEventMouseMoved || kind == kCGEventScrollWheel;
}

// One step of a recorded key sequence. Every event answers every query: a
// query that does not fit its class gives a neutral value, a setter that
// does not fit does nothing.
class IQVD_Event : public IQVD_Object
{
    QVD_DECLARE_DYNAMIC(IQVD_Event)
public:
    enum EVENT_TYPE : std::uint32_t
    {
        ET_KEYDOWN = 1,
        ET_KEYUP = 2,
        ET_MOUSEDOWN = 3,
        ET_MOUSEUP = 4, // also any mouse event that is neither a press nor a wheel turn
        ET_MOUSEWHEEL = 5,
        ET_DELAY = 6,
        ET_UNICODE = 7,
    };

    virtual EVENT_TYPE GetEventType() const = 0;
    virtual bool IsKeyDown() const = 0;
    virtual bool IsKeyUp() const = 0;
    virtual void SetKeyUp(bool keyUp) = 0;
    virtual std::int32_t GetScanCode() const = 0;
    virtual void SetScanCode(std::int32_t code) = 0;
    virtual bool IsDelay() const = 0;
    virtual std::uint32_t GetDelay() const = 0;
    virtual void SetDelay(std::uint32_t milliseconds) = 0;
    virtual bool IsMouse() const = 0;
    virtual bool IsMouseDown() const = 0;
    virtual bool IsMouseUp() const = 0;
    virtual bool IsMouseMove() const = 0;
    // Refuses (QVD_E_INVALIDARG, nothing stored) a kind that is not one of
    // the eight mouse kinds; events that are no mouse events ignore it.
    virtual std::uint32_t SetMouseEvent(std::uint32_t kind) = 0;
    virtual void SetMousePos(tagPOINT position) = 0;
    virtual void SetWheelDelta(std::int32_t delta) = 0;
    virtual std::uint32_t GetMouseEvent() const = 0;
    virtual tagPOINT GetMousePos() const = 0;
    virtual std::int32_t GetWheelDelta() const = 0;
    virtual std::int32_t GetButtonNo() const = 0;
    virtual void UpdateDisplayName() = 0;
};

// The ordered events of a multi-key macro, in playback order. It does not
// own its events: its owner returns them to the event factory (RemoveAll of
// CEventSequence) before it goes. Its type record has no base, so the safe
// downcast of a sequence to IQVD_IDObject or IQVD_Object fails.
class IQVD_EventSequence : public TObjectContainer<IQVD_Event>
{
    QVD_DECLARE_DYNAMIC(IQVD_EventSequence)
public:
    using IQVD_IDObject::CopyFrom;
    virtual std::uint32_t CopyFrom(const IQVD_EventSequence& source) = 0;
    virtual bool IsDelay(std::uint32_t position) const = 0;

protected:
    IQVD_EventSequence() = default;
    IQVD_EventSequence(const IQVD_EventSequence&) = delete;
};
