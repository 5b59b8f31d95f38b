/*
 * Connects a bus sink with the EDM plug-in layer in both directions. Going up, the device callback
 * files an arriving device under its family, registers the button callback for it and then tells
 * the sink; the button callback sorts key events by kind into sink calls and posts the
 * stick-as-mouse notifications beside them. Going down, operations that accept device 0 expand it
 * to the attached ids and call the EDM function for each. The family lists are shared between
 * plug-in threads and callers, so they are touched only under m_FamilyLock.
 */
#include "EDM/ZKEDMWrapper.h"

#include "EDMZentrikAPI/ZentrikInterface.h"
#include "Model/Interface/CQVD_NotificationDispatcher.h"
#include "Utilities/TickCount.h"
#include "platform/Assert.h"

#include <QFile>

#include <algorithm>

namespace {

// The gameboard's stick directions, as P-keys (P26 up to P29 left).
constexpr std::uint8_t kFirstStickDirection = 25;
// Key indexes count from 0, so P29 is index 28; the range includes both ends.
constexpr std::uint8_t kLastStickDirection = 28;
constexpr std::int32_t kGameboardFamily = 2;

// A direction key goes down and up as the stick crosses its thresholds, and
// comes after the stick event of the same report: it is the stick moving,
// not a key pressed beside it, so it must not stop the stick-driven mouse.
bool IsStickDirectionKey(std::uint32_t device, const ButtonDetail& detail)
{
    // The cheap tests come first, so the family is looked up only for P-keys 25 to 28. It has to
    // be checked because a keyboard can report a P-key with the same index.
    return detail.kind == kEDMButtonPKey && detail.keyIndex >= kFirstStickDirection
        && detail.keyIndex <= kLastStickDirection && EDMGetFamily(device) == kGameboardFamily;
}

} // namespace

ZKEDMWrapper::ZKEDMWrapper(IQVD_DeviceMgrBusSink* sink, const QString& pluginFolder)
    : m_pSink(sink)
{
    // encodeName returns a temporary that lives until the end of this statement, so the path
    // pointer is good for this call alone.
    EDMInit(QFile::encodeName(pluginFolder).constData());
    // Callbacks may come from inside this call and reach the object through the context, so the
    // sink, the lock and the lists must be ready before it.
    EDMSetupForProfiler(&ReceivedDeviceNotification, this);
}

ZKEDMWrapper::~ZKEDMWrapper()
{
    // Runs before the members are destroyed, so a callback that arrives during the stop still
    // finds the lock and the lists.
    EDMDeIntialize();
}

void ZKEDMWrapper::AddDevice(std::uint32_t device, std::int32_t family)
{
    std::lock_guard lock(m_FamilyLock);
    // The first device of a family creates its list. Duplicates are not filtered: an id added
    // twice is listed twice, and RemoveDevice erases both entries.
    m_Families[family].push_back(device);
}

void ZKEDMWrapper::RemoveDevice(std::uint32_t device, std::int32_t family)
{
    std::lock_guard lock(m_FamilyLock);
    const auto found = m_Families.find(family);
    if (found != m_Families.end())
        std::erase(found->second, device);
}

// A null ids gives a capacity of 0, so *count comes back as 0, not as the number attached. count
// itself must not be null, since it is written in either case.
std::uint32_t ZKEDMWrapper::EnumHALDevices(std::uint32_t* ids, std::uint32_t* count) const
{
    QVD_ASSERT(NULL != count);
    const std::uint32_t capacity = ids ? *count : 0;
    std::uint32_t copied = 0;
    std::lock_guard lock(m_FamilyLock);
    for (const auto& [family, devices] : m_Families) {
        for (std::uint32_t device : devices) {
            // This leaves the inner loop only; for the families that follow, the same test stops
            // at their first device.
            if (copied == capacity)
                break;
            ids[copied++] = device;
        }
    }
    *count = copied;
    return 0;
}

std::uint32_t ZKEDMWrapper::EnumHALDevicesForFamily(std::uint32_t* ids, std::uint32_t* count,
                                                    std::int32_t family) const
{
    QVD_ASSERT(NULL != count);
    const std::uint32_t capacity = ids ? *count : 0;
    std::uint32_t copied = 0;
    std::lock_guard lock(m_FamilyLock);
    // find adds no entry, so asking for a family without devices leaves the map as it was and
    // gives a count of 0.
    if (const auto found = m_Families.find(family); found != m_Families.end()) {
        for (std::uint32_t device : found->second) {
            if (copied == capacity)
                break;
            ids[copied++] = device;
        }
    }
    *count = copied;
    return 0;
}

std::vector<std::uint32_t> ZKEDMWrapper::Targets(std::uint32_t device) const
{
    // A non-zero id is passed on without checking that it is attached.
    if (device != 0)
        return {device};
    std::vector<std::uint32_t> devices(kEnumerationCapacity);
    std::uint32_t count = kEnumerationCapacity;
    // Works on a copy of the ids, so m_FamilyLock is free again before the caller goes into the
    // plug-ins.
    EnumHALDevices(devices.data(), &count);
    devices.resize(count);
    return devices;
}

std::uint32_t ZKEDMWrapper::GetMacroLEDs(std::uint32_t device, THISTLE_CMD_LED* leds) const
{
    if (leds == nullptr)
        return 0;
    const MACRO_LED state = EDMGetMacroLED(device);
    const struct
    {
        std::uint8_t byte;
        THISTLE_CMD_LED bit;
    } bits[] = {{state.m1, THISTLE_LED_M1}, {state.m2, THISTLE_LED_M2},
                {state.m3, THISTLE_LED_M3}, {state.mr, THISTLE_LED_MR}};
    // Bit 0 of each state byte decides whether its flag is set or cleared; other bits of *leds are
    // kept. With only M1 lit, 0xF0 becomes 0xF1.
    for (const auto& entry : bits)
        *leds = (entry.byte & 1) ? (*leds | entry.bit) : (*leds & ~entry.bit);
    return 0;
}

std::uint32_t ZKEDMWrapper::EnableLED(std::uint32_t device, eLEDID led, bool on) const
{
    MACRO_LED leds{};
    const std::uint8_t value = on ? 1 : 0;
    switch (led) {
    case LED_MR: leds.mr = value; break;
    case LED_M1: leds.m1 = value; break;
    case LED_M2: leds.m2 = value; break;
    case LED_M3: leds.m3 = value; break;
    default: QVD_UNHANDLED_SWITCH(); return 0;
    }
    // For one device the whole set is written, so lighting M2 where all four were lit leaves M2
    // alone, and switching any LED off darkens all four.
    if (device != 0) {
        EDMSetMacroLED(device, leds);
        return 0;
    }
    // Every device: only MR changes, M1 to M3 keep their state.
    for (std::uint32_t target : Targets(0)) {
        MACRO_LED current = EDMGetMacroLED(target);
        current.mr = leds.mr;
        EDMSetMacroLED(target, current);
    }
    return 0;
}

std::uint32_t ZKEDMWrapper::GetVendorID(std::uint32_t device, std::uint16_t* vendor)
{
    if (vendor == nullptr)
        return 0;
    *vendor = 0;
    *vendor = EDMGetDeviceDescriptor(device).vendorID;
    return 0;
}

std::uint32_t ZKEDMWrapper::GetProductID(std::uint32_t device, std::uint16_t* product)
{
    if (product == nullptr)
        return 0;
    *product = 0;
    *product = EDMGetDeviceDescriptor(device).productID;
    return 0;
}

std::uint32_t ZKEDMWrapper::SetBackLightColor(std::uint32_t device, std::uint8_t red,
                                              std::uint8_t green, std::uint8_t blue) const
{
    const Brightness colour{kEDMBrightnessColour, {red, green, blue}, 0};
    for (std::uint32_t target : Targets(device))
        EDMSetKbdBackLight(target, colour);
    return 0;
}

std::uint32_t ZKEDMWrapper::SetPKeyMap(std::uint32_t device, GAMEKEY_CODE key,
                                       std::uint16_t value) const
{
    // This stages the value; the mapping takes effect when FlushPKeyMappingTable is called.
    for (std::uint32_t target : Targets(device))
        EDMSetPKeyMap(target, key, value);
    return 0;
}

std::uint32_t ZKEDMWrapper::FlushPKeyMappingTable(std::uint32_t device) const
{
    for (std::uint32_t target : Targets(device))
        EDMFlushPKeyMap(target);
    return 0;
}

std::uint32_t ZKEDMWrapper::CloseDevice() const
{
    EDMDeviceClose();
    return 0;
}

std::uint32_t ZKEDMWrapper::OpenDevice() const
{
    EDMDeviceOpen();
    return 0;
}

// ---- plug-in callbacks, on plug-in threads ----

void ReceivedDeviceNotification(Device device, void* context)
{
    auto* wrapper = static_cast<ZKEDMWrapper*>(context);
    if (wrapper == nullptr || device.deviceID == 0)
        return;
    // Needed for departures as well, because the lists are keyed by family.
    const std::int32_t family = EDMGetFamily(device.deviceID);
    IQVD_DeviceMgrBusSink* sink = wrapper->GetDeviceMgrBusSink();
    // State 1 is an arrival; any other value is handled as a departure. In both cases the list is
    // updated before the sink is told, so a sink that enumerates devices sees the new state.
    if (device.state == 1) {
        wrapper->AddDevice(device.deviceID, family);
        EDMRegisterButtons(device.deviceID, &ReceivedButtonDetailNotification, wrapper);
        sink->OnNewDevice(device.deviceID);
    } else {
        wrapper->RemoveDevice(device.deviceID, family);
        sink->OnDeviceDisconnect(device.deviceID);
    }
}

void ReceivedButtonDetailNotification(std::uint32_t device, ButtonDetail detail,
                                      std::uint32_t stickWord, void* context)
{
    auto* wrapper = static_cast<ZKEDMWrapper*>(context);
    if (wrapper == nullptr)
        return;
    IQVD_DeviceMgrBusSink* sink = wrapper->GetDeviceMgrBusSink();

    // Stick as mouse. Posted, so that observers (and the timer they start)
    // run on the main thread, in order with the other device events.
    const bool stickMoved = detail.kind == kEDMButtonStick && ((stickWord >> 16) & 0xFF) == 1;
    // HasInstance is asked first, so GetInstance is not reached while there is no manager.
    const bool mouseAssigned = QVD_Singleton<IQVD_DeviceMgr>::HasInstance()
        && QVD_Singleton<IQVD_DeviceMgr>::GetInstance()->GetMouseAssignStatus();
    // Three outcomes: a stick report moves the mouse, a direction key posts nothing, and
    // everything else stops it. With no mouse assigned, even a stick report posts the stop.
    if (mouseAssigned && stickMoved)
        CQVD_NotificationDispatcher::GetInstance()->PostNotification(
            NOTIFY_JOYSTICK_MOUSE_MOVE, &stickWord, sizeof stickWord);
    else if (!(mouseAssigned && IsStickDirectionKey(device, detail)))
        CQVD_NotificationDispatcher::GetInstance()->PostNotification(NOTIFY_JOYSTICK_MOUSE_STOP,
                                                                     nullptr, 0);

    // Taken on the plug-in's thread, so it marks when the event came in, not when it is delivered.
    const std::uint32_t time = TickCount();
    // Only 1 means pressed; any other value counts as a release.
    const bool down = detail.pressed == 1;
    switch (detail.kind) {
    case kEDMButtonPKey:
        down ? sink->OnGameKeyDown(device, detail.keyIndex, time)
             : sink->OnGameKeyUp(device, detail.keyIndex, time);
        break;
    // Indexes 0 to 2 are the shift keys, 3 is the macro record key, which is passed on without an
    // index, and higher ones reach no sink call.
    case kEDMButtonMKey:
        if (detail.keyIndex <= 2)
            down ? sink->OnGameKeyShiftDown(device, detail.keyIndex, time)
                 : sink->OnGameKeyShiftUp(device, detail.keyIndex, time);
        else if (detail.keyIndex == 3)
            down ? sink->OnMacroRecordDown(device, time) : sink->OnMacroRecordUp(device, time);
        break;
    case kEDMButtonSoft:
        down ? sink->OnLCDButtonDown(device, detail.keyIndex, time)
             : sink->OnLCDButtonUp(device, detail.keyIndex, time);
        break;
    // Stick events end here, as their notification was posted above.
    default:
        break;
    }
}
