/*
 * Sorts mouse events into presses, releases and wheel turns by their Core Graphics event kind, and
 * registers the runtime types of the event classes.
 */
#include "Model/Shared/CMacroEvents.h"

#include "Model/Interface/ModelResults.h"

QVD_IMPLEMENT_DYNAMIC(IQVD_Event, IQVD_Object)
QVD_IMPLEMENT_DYNAMIC(CKeyEvent, IQVD_Event)
QVD_IMPLEMENT_DYNAMIC(CDelayEvent, IQVD_Event)
QVD_IMPLEMENT_DYNAMIC(CMouseEvent, IQVD_Event)
QVD_IMPLEMENT_DYNAMIC(CUnicodeEvent, IQVD_Event)

IQVD_Event::EVENT_TYPE CMouseEvent::GetEventType() const
{
    // Tested first because IsMouseDown is also true for a wheel turn, which would otherwise be
    // reported as ET_MOUSEDOWN.
    if (m_dwMouseEvent == kCGEventScrollWheel)
        return ET_MOUSEWHEEL;
    // Whatever is not a press ends up as ET_MOUSEUP, moves included; IsMouseMove tells those
    // apart.
    return IsMouseDown() ? ET_MOUSEDOWN : ET_MOUSEUP;
}

bool CMouseEvent::IsMouseDown() const
{
    switch (m_dwMouseEvent) {
    case kCGEventLeftMouseDown:
    case kCGEventRightMouseDown:
    case kCGEventOtherMouseDown:
    case kCGEventScrollWheel:
        return true;
    default:
        return false;
    }
}

bool CMouseEvent::IsMouseUp() const
{
    switch (m_dwMouseEvent) {
    case kCGEventLeftMouseUp:
    case kCGEventRightMouseUp:
    case kCGEventOtherMouseUp:
    case kCGEventScrollWheel:
        return true;
    default:
        return false;
    }
}

// Kinds arrive from profile files, so an unknown one is refused rather than
// treated as a programming error.
std::uint32_t CMouseEvent::SetMouseEvent(std::uint32_t kind)
{
    // A refused kind leaves the previous one in place.
    if (!IsKnownMouseEventKind(kind))
        return QVD_E_INVALIDARG;
    m_dwMouseEvent = kind;
    return QVD_OK;
}
