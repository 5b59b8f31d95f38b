#pragma once

#include "Model/Interface/IQVD_Event.h"
#include "Model/Interface/IQVD_GenericFactory.h"
#include "Model/Interface/QVD_Singleton.h"

#include <cstdint>

class IQVD_MacroFactory;

// The only maker of events. Each part may be given once per event; the
// event's class follows from its type.
class IQVD_EventFactory : public IQVD_GenericFactory<IQVD_Event>, public QVD_Singleton<IQVD_EventFactory>
{
public:
    virtual std::uint32_t SetButtonNo(std::int32_t number) = 0;
    virtual std::int32_t GetButtonNo() const = 0;
    // Finished events delivered with DeliverProduct go to this factory's
    // AddEvent (while a profile is read).
    virtual std::uint32_t SetDelivery(IQVD_MacroFactory* macroFactory) = 0;
    virtual std::uint32_t SetEventType(IQVD_Event::EVENT_TYPE type) = 0;
    virtual std::uint32_t SetScanCode(std::int32_t code) = 0;
    virtual std::uint32_t SetDelay(std::uint32_t milliseconds) = 0;
    virtual std::uint32_t SetMouseEvent(std::uint32_t kind) = 0;
    virtual std::uint32_t SetMousePos(tagPOINT position) = 0;
    virtual std::uint32_t SetWheelDelta(std::int32_t delta) = 0;
};
