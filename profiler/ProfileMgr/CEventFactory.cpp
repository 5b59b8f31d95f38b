/*
 * Builds input events from parts that are set one by one, and copies or destroys existing ones.
 * Setters store a value and mostly mark it in m_dwComponents; BuildProduct checks that the marked
 * parts suffice for the event type before the base template builds. CreateProduct then picks the
 * class and fills it, and ApplyParts finishes the display name. Finished events can pass to a
 * macro factory through DeliverTo. Creation and Destroy share a live count, so events made here
 * have to be destroyed here too.
 */
#include "ProfileMgr/CEventFactory.h"

#include "Model/Interface/IQVD_MacroFactory.h"
#include "Model/Shared/CMacroEvents.h"

#include <new>

std::uint32_t CEventFactory::BuildProduct()
{
    // The flag alone is not enough: it counts only while a product is still held. CopyProduct sets
    // it as well, so a held copy is not built over.
    if (Given(EFC_BUILT) && Constructing())
        return 1;
    if (!IsConstructing())
        return QVD_E_FAIL;
    // Checked before the base build, so nothing is allocated for a refused set. The parts stay as
    // they are, and the caller can add the missing one and build again.
    if (!HasRequiredParts())
        return QVD_E_INVALIDARG;
    const std::uint32_t result = TGenericFactory::BuildProduct();
    if (result == QVD_OK)
        m_dwComponents |= EFC_BUILT;
    return result;
}

std::uint32_t CEventFactory::Destroy(IQVD_Event* event)
{
    if (!event)
        return QVD_OK;
    delete event;
    // Balances the increment in Counted. The count is unsigned, so destroying an event that was
    // not counted here could wrap it from 0 to 4294967295.
    --m_dwLiveEvents;
    return QVD_OK;
}

std::uint32_t CEventFactory::SetButtonNo(std::int32_t number)
{
    // Has no component flag: a press or release gets this number even if it was not given, and
    // then it is the 0 left by ClearParts.
    m_nButtonNo = number;
    return QVD_OK;
}

std::uint32_t CEventFactory::SetDelivery(IQVD_MacroFactory* macroFactory)
{
    m_pMacroFactory = macroFactory;
    return QVD_OK;
}

std::uint32_t CEventFactory::SetEventType(IQVD_Event::EVENT_TYPE type)
{
    // The type may be given once per construction; the flag stays set until ClearParts zeroes the
    // mask. The other flagged setters keep the same rule.
    QVD_ASSERT(0 == (m_dwComponents & EFC_EVENTTYPE));
    m_eEventType = type;
    m_dwComponents |= EFC_EVENTTYPE;
    return QVD_OK;
}

std::uint32_t CEventFactory::SetScanCode(std::int32_t code)
{
    QVD_ASSERT(0 == (m_dwComponents & EFC_SCANCODE));
    m_nScanCode = code;
    m_dwComponents |= EFC_SCANCODE;
    return QVD_OK;
}

std::uint32_t CEventFactory::SetDelay(std::uint32_t milliseconds)
{
    QVD_ASSERT(0 == (m_dwComponents & EFC_DELAY));
    m_dwDelay = milliseconds;
    m_dwComponents |= EFC_DELAY;
    return QVD_OK;
}

std::uint32_t CEventFactory::SetMouseEvent(std::uint32_t kind)
{
    QVD_ASSERT(0 == (m_dwComponents & EFC_MOUSEEVENT));
    // Refused before anything is stored, so the flag stays clear and a press or release without
    // another, valid kind fails HasRequiredParts.
    if (!IsKnownMouseEventKind(kind))
        return QVD_E_INVALIDARG;
    m_dwMouseEvent = kind;
    m_dwComponents |= EFC_MOUSEEVENT;
    return QVD_OK;
}

std::uint32_t CEventFactory::SetMousePos(tagPOINT position)
{
    QVD_ASSERT(0 == (m_dwComponents & EFC_MOUSEPOS));
    m_MousePos = position;
    m_dwComponents |= EFC_MOUSEPOS;
    return QVD_OK;
}

std::uint32_t CEventFactory::SetWheelDelta(std::int32_t delta)
{
    QVD_ASSERT(0 == (m_dwComponents & EFC_WHEELDELTA));
    // Tests the stored kind, which ClearParts puts back to kCGEventNull, so the kind has to be
    // given again for each new event before its delta.
    if (m_dwMouseEvent != kCGEventScrollWheel)
        return QVD_E_FAIL;
    m_nWheelDelta = delta;
    m_dwComponents |= EFC_WHEELDELTA;
    return QVD_OK;
}

bool CEventFactory::HasRequiredParts() const
{
    if (!Given(EFC_EVENTTYPE))
        return false;
    switch (m_eEventType) {
    case IQVD_Event::ET_KEYDOWN:
    case IQVD_Event::ET_KEYUP:
    case IQVD_Event::ET_UNICODE:
        return Given(EFC_SCANCODE);
    case IQVD_Event::ET_MOUSEDOWN:
    case IQVD_Event::ET_MOUSEUP:
        return Given(EFC_MOUSEEVENT);
    // The type alone is enough here, because CreateProduct applies kind and position only if they
    // were given.
    case IQVD_Event::ET_MOUSEWHEEL:
        return true;
    case IQVD_Event::ET_DELAY:
        return Given(EFC_DELAY);
    }
    // Reached by a type value that matches no case, such as a number read from outside and cast to
    // the enum.
    return false;
}

IQVD_Event* CEventFactory::Counted(IQVD_Event* event)
{
    // A failed allocation arrives as null and must not be counted, since Destroy does not lower
    // the count for null either.
    if (event)
        ++m_dwLiveEvents;
    return event;
}

IQVD_Event* CEventFactory::CreateProduct()
{
    switch (m_eEventType) {
    case IQVD_Event::ET_KEYDOWN:
    case IQVD_Event::ET_KEYUP: {
        auto* event = new (std::nothrow) CKeyEvent;
        if (event) {
            event->SetKeyUp(m_eEventType == IQVD_Event::ET_KEYUP);
            event->SetScanCode(m_nScanCode);
        }
        return Counted(event);
    }
    case IQVD_Event::ET_MOUSEDOWN:
    case IQVD_Event::ET_MOUSEUP: {
        auto* event = new (std::nothrow) CMouseEvent;
        if (event) {
            event->SetMouseEvent(m_dwMouseEvent);
            if (Given(EFC_WHEELDELTA))
                event->SetWheelDelta(m_nWheelDelta);
            event->SetButtonNo(m_nButtonNo);
        }
        return Counted(event);
    }
    case IQVD_Event::ET_MOUSEWHEEL: {
        auto* event = new (std::nothrow) CMouseEvent;
        if (event) {
            // Kind and delta go together, as SetWheelDelta takes a delta only after the wheel
            // kind. For a pointer move the delta is still 0.
            if (Given(EFC_MOUSEEVENT)) {
                event->SetMouseEvent(m_dwMouseEvent);
                event->SetWheelDelta(m_nWheelDelta);
            }
            if (Given(EFC_MOUSEPOS))
                event->SetMousePos(m_MousePos);
        }
        return Counted(event);
    }
    case IQVD_Event::ET_DELAY: {
        auto* event = new (std::nothrow) CDelayEvent;
        if (event)
            event->SetDelay(m_dwDelay);
        return Counted(event);
    }
    case IQVD_Event::ET_UNICODE: {
        auto* event = new (std::nothrow) CUnicodeEvent;
        if (event)
            event->SetScanCode(m_nScanCode);
        return Counted(event);
    }
    }
    return nullptr;
}

// A copy carries what its kind lets a build apply: a key its code and
// direction, a delay its length, a press or release its kind and button
// (not its position), a wheel turn or move its kind, delta and position.
// A mouse event without a kind (possible in profile files) keeps none.
IQVD_Event* CEventFactory::CopyProduct(const IQVD_Event& source)
{
    m_eEventType = source.GetEventType();
    m_nButtonNo = source.GetButtonNo();
    // Assigned rather than or-ed, so flags left by earlier setters cannot bring their parts into
    // the copy.
    m_dwComponents = EFC_EVENTTYPE;
    IQVD_Event* copy = nullptr;
    switch (m_eEventType) {
    case IQVD_Event::ET_KEYDOWN:
    case IQVD_Event::ET_KEYUP:
    case IQVD_Event::ET_UNICODE:
    case IQVD_Event::ET_DELAY:
        // Both values are read whatever the type; CreateProduct uses only the one that belongs to
        // the class it makes.
        m_nScanCode = source.GetScanCode();
        m_dwDelay = source.GetDelay();
        m_dwComponents |= EFC_SCANCODE | EFC_DELAY;
        copy = CreateProduct();
        break;
    case IQVD_Event::ET_MOUSEDOWN:
    case IQVD_Event::ET_MOUSEUP:
    case IQVD_Event::ET_MOUSEWHEEL: {
        // Made here instead of in CreateProduct, which applies no position to a release and would
        // so lose the target of a pointer move.
        auto* mouse = new (std::nothrow) CMouseEvent;
        if (!mouse)
            break;
        mouse->SetMouseEvent(source.GetMouseEvent());
        if (source.GetMouseEvent() == kCGEventScrollWheel)
            mouse->SetWheelDelta(source.GetWheelDelta());
        // A move reports itself as a release, but its position is the whole
        // point of it: copies keep it, so a copied profile moves the pointer
        // where the original does.
        if (m_eEventType == IQVD_Event::ET_MOUSEWHEEL || source.GetMouseEvent() == kCGEventMouseMoved)
            mouse->SetMousePos(source.GetMousePos());
        if (m_eEventType != IQVD_Event::ET_MOUSEWHEEL)
            mouse->SetButtonNo(m_nButtonNo);
        copy = Counted(mouse);
        break;
    }
    }
    if (copy) {
        copy->UpdateDisplayName();
        m_dwComponents |= EFC_BUILT;
    }
    return copy;
}

std::uint32_t CEventFactory::ApplyParts(IQVD_Event& product)
{
    // CreateProduct has already filled in the parts, so only the name is left, and it has to come
    // after them.
    product.UpdateDisplayName();
    return QVD_OK;
}

void CEventFactory::ClearParts()
{
    // Zeroing the mask lets the asserting setters accept parts again. The macro factory and the
    // live count are left alone, because they outlast a single event.
    m_dwComponents = 0;
    m_eEventType = {};
    m_nScanCode = -1;
    m_dwDelay = 0;
    m_dwMouseEvent = kCGEventNull;
    m_MousePos = {-1, -1};
    m_nWheelDelta = 0;
    m_nButtonNo = 0;
}

std::uint32_t CEventFactory::DeliverTo(IQVD_Event* product)
{
    if (!product)
        return QVD_E_INVALIDARG;
    // On success the event stays with the macro factory and still counts as live. On failure it is
    // destroyed here, so the caller must not use the pointer after an error.
    const std::uint32_t result = m_pMacroFactory->AddEvent(product);
    if (result != QVD_OK)
        Destroy(product);
    return result;
}
