#pragma once

#include "Model/Interface/IQVD_EventFactory.h"
#include "Model/Interface/TGenericFactory.h"

#include <cstdint>

// Makes, copies and destroys events. The parts given decide what is built;
// an event whose parts do not make sense (they can come from a profile file)
// is refused with QVD_E_INVALIDARG and never built.
class CEventFactory : public TGenericFactory<IQVD_EventFactory, IQVD_Event, IQVD_Event>
{
public:
    enum : std::uint32_t
    {
        EFC_EVENTTYPE = 0x1,
        EFC_SCANCODE = 0x2,
        EFC_DELAY = 0x4,
        EFC_MOUSEEVENT = 0x8,
        EFC_MOUSEPOS = 0x10,
        EFC_WHEELDELTA = 0x20,
        EFC_BUILT = 0x80000000,
    };

    CEventFactory() = default;
    std::uint32_t Initialize() override { return QVD_OK; }

    // Returns 1 when the product is already built.
    std::uint32_t BuildProduct() override;
    std::uint32_t Destroy(IQVD_Event* event) override;

    std::uint32_t SetButtonNo(std::int32_t number) override;
    std::int32_t GetButtonNo() const override { return m_nButtonNo; }
    std::uint32_t SetDelivery(IQVD_MacroFactory* macroFactory) override;
    std::uint32_t SetEventType(IQVD_Event::EVENT_TYPE type) override;
    std::uint32_t SetScanCode(std::int32_t code) override;
    std::uint32_t SetDelay(std::uint32_t milliseconds) override;
    // Refuses a kind that is not one of the eight mouse kinds.
    std::uint32_t SetMouseEvent(std::uint32_t kind) override;
    std::uint32_t SetMousePos(tagPOINT position) override;
    // Needs the wheel kind (22) given first; otherwise QVD_E_FAIL.
    std::uint32_t SetWheelDelta(std::int32_t delta) override;

    // Events made and not yet destroyed.
    std::uint32_t GetLiveCount() const { return m_dwLiveEvents; }

protected:
    IQVD_Event* CreateProduct() override;
    IQVD_Event* CopyProduct(const IQVD_Event& source) override;
    std::uint32_t ApplyParts(IQVD_Event& product) override;
    void ClearParts() override;
    bool HasDelivery() const override { return m_pMacroFactory != nullptr; }
    std::uint32_t DeliverTo(IQVD_Event* product) override;

private:
    bool HasRequiredParts() const;
    bool Given(std::uint32_t component) const { return (m_dwComponents & component) != 0; }
    IQVD_Event* Counted(IQVD_Event* event);

    std::uint32_t m_dwComponents = 0;
    IQVD_Event::EVENT_TYPE m_eEventType{};
    std::int32_t m_nScanCode = -1;
    std::uint32_t m_dwDelay = 0;
    std::uint32_t m_dwMouseEvent = kCGEventNull;
    tagPOINT m_MousePos{-1, -1};
    std::int32_t m_nWheelDelta = 0;
    std::int32_t m_nButtonNo = 0;
    IQVD_MacroFactory* m_pMacroFactory = nullptr;
    std::uint32_t m_dwLiveEvents = 0;
};
