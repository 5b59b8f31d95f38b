/*
 * Turns backlight, LED and key map calls into HID reports for one keyboard, and its input reports
 * into button callbacks. Keys assigned one at a time collect in a mutex-guarded map and reach the
 * keyboard when it is flushed or the device is opened. Input comes back through the HID device's
 * notification, for which the constructor registers this object.
 */
#include "TernDevice.h"

#include "PlugInTransports.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr int kNotOpen = EDM_NOT_OPEN;
constexpr int kBadArgument = EDM_BAD_ARGUMENT;

constexpr uint8_t kLEDReport = 3;
constexpr uint8_t kBacklightReport = 7;
constexpr uint8_t kKeyMapReport = 4;
constexpr uint8_t kKeyReport = 2;
constexpr uint32_t kColourStep = 17;

} // namespace

// Reverses SetBackLightColor, apart from rounding. Red 255 with blue 85 is sent as share 63 and
// intensity 20; here the sum is 340 and blue 84, so red comes to 256 and the cap brings it to 255.
TernColour TernColourOf(const ITernDevice::BacklightReport& report)
{
    const uint32_t sum = kColourStep * report[3];
    const uint32_t blue = report[0] * sum / 255;
    return {static_cast<uint8_t>(std::min(sum - blue, 255u)), static_cast<uint8_t>(std::min(blue, 255u))};
}

TernDevice::TernDevice(const DeviceService& service) : m_service(service)
{
    if (!service.node.empty()) {
        m_io = std::make_unique<HidDevice>(PlugInHidTransports().MakeTransport(service));
        m_io->RegisterForNotification(this);
    }
}

TernDevice::~TernDevice()
{
    // Drops the host's callback first, so that keys arriving while the threads are being joined
    // are not passed to it.
    m_buttons.Register(nullptr, nullptr);
    // Joins the I/O threads before the rest of the device goes.
    m_io.reset();
}

int TernDevice::SetBackLightColor(uint8_t red, uint8_t, uint8_t blue)
{
    const uint32_t sum = uint32_t {red} + blue;
    const uint8_t share = sum == 0 ? 127 : static_cast<uint8_t>(255u * blue / sum);
    return SetFeaturePayload(m_io.get(), kBacklightReport, {share, 0, 0, static_cast<uint8_t>(sum / kColourStep)});
}

int TernDevice::GetBackLightColor(BacklightReport& out)
{
    return GetFeaturePayload(m_io.get(), kBacklightReport, out);
}

int TernDevice::SetMacroLED(uint8_t bits)
{
    return SetFeaturePayload(m_io.get(), kLEDReport, {bits});
}

int TernDevice::GetMacroLED(uint8_t& bits)
{
    return GetFeaturePayload(m_io.get(), kLEDReport, std::span(&bits, 1));
}

int TernDevice::GetDeviceDescription(DeviceDescriptor& descriptor)
{
    // Without I/O this gives an empty descriptor and still returns 0.
    descriptor = m_io ? m_io->GetDeviceDescription() : DeviceDescriptor {};
    return 0;
}

int TernDevice::OpenDevice()
{
    if (!m_io)
        return kNotOpen;
    if (const int opened = m_io->OpenDevice(); opened != 0)
        return opened;
    return FlushPKeyMap();
}

int TernDevice::CloseDevice()
{
    return m_io ? m_io->CloseDevice() : kNotOpen;
}

int TernDevice::SetPKeyValues(const uint8_t* values, uint32_t count)
{
    // The exact count keeps the copy below inside the 13-byte report. The values are sent but not
    // stored, so the next flush sends m_pKeyMap again.
    if (!values || count != kPKeyCount)
        return kBadArgument;
    if (!m_io)
        return kNotOpen;
    std::array<uint8_t, 1 + kPKeyCount> report {};
    report[0] = kKeyMapReport;
    {
        std::lock_guard lock(m_mutex);
        std::memcpy(report.data() + 1, values, count);
    }
    return m_io->SetOutput(report.data(), report.size());
}

int TernDevice::SetUpForHandlingEvents()
{
    return m_io ? m_io->SetUpForHandleEvents(kInputReportSize) : kNotOpen;
}

void TernDevice::EDMRegisterForButtons(EDMButtonCallback callback, void* context)
{
    m_buttons.Register(callback, context);
}

int TernDevice::SetPKeyMap(EGameButton key, uint32_t value)
{
    if (key < 0 || value >= MAX_SCAN_VALUE)
        return kBadArgument;
    if (static_cast<uint32_t>(key) < kPKeyCount) {
        std::lock_guard lock(m_mutex);
        // Of a value such as 260 (0x104), 4 is kept.
        m_pKeyMap[static_cast<size_t>(key)] = static_cast<uint8_t>(value & 0xFFu);
    }
    return 0;
}

int TernDevice::FlushPKeyMap()
{
    std::array<uint8_t, kPKeyCount> map {};
    {
        // Copies under the lock and releases it before sending: SetPKeyValues takes the same
        // non-recursive mutex and would deadlock.
        std::lock_guard lock(m_mutex);
        map = m_pKeyMap;
    }
    return SetPKeyValues(map.data(), kPKeyCount);
}

void TernDevice::OnEventOccured(const uint8_t* report, uint32_t length)
{
    if (!report || length < kInputReportSize || report[0] != kKeyReport)
        return;
    // Bits 0 to 11 are the P keys and 12 to 15 the M keys: {2, 0x01, 0x10} gives 0x1001, so P1 and
    // M1 are down.
    const uint32_t bits = report[1] | (uint32_t {report[2]} << 8);
    for (uint32_t key = 0; key < kPKeyCount; ++key)
        m_buttons.Update(m_id, kEDMButtonPKey, m_pKeys[key], ((bits >> key) & 1u) != 0);
    for (uint32_t key = 0; key < kMKeyCount; ++key)
        m_buttons.Update(m_id, kEDMButtonMKey, m_mKeys[key], ((bits >> (kPKeyCount + key)) & 1u) != 0);
}
