#include "VireoDevice.h"

#include "PlugInTransports.h"

#include <cstring>

namespace {

constexpr int kNotOpen = EDM_NOT_OPEN;
constexpr int kBadArgument = EDM_BAD_ARGUMENT;

constexpr uint8_t kKeyMapReport = 1;
constexpr uint8_t kKeyReport = 2;
constexpr uint8_t kFlashCommandReport = 4;
constexpr uint32_t kFlashCommandSize = 4;
constexpr uint8_t kLEDReport = 5;
constexpr uint8_t kFlashPageReport = 6;
constexpr uint32_t kFlashPageReportSize = 2 + EDM_FLASH_PAGE_SIZE;
constexpr uint8_t kBacklightReport = 7;

constexpr uint8_t kChooseReadPage = 2;
constexpr uint8_t kCommitSector = 3;

// The bytes of input report 2 the parser reads.
constexpr uint32_t kKeyReportUsed = 4;

} // namespace

void ButtonEvent::Register(uint32_t id, EDMButtonCallback callback, void* context)
{
    m_id = id;
    m_reporter.Register(callback, context);
}

void VireoHIDButtonEvent::OnNewData(const uint8_t* data, uint32_t length)
{
    if (!data || length < kKeyReportUsed || data[0] != kKeyReport)
        return;
    const auto check = [&](uint8_t byte, uint8_t bit, EButtonType kind, ButtonState& state) {
        Update(kind, state, ((data[byte] >> bit) & 1u) != 0);
    };
    for (uint8_t key = 0; key < 8; ++key)
        check(1, key, kEDMButtonPKey, m_pKeys[key]);
    for (uint8_t key = 8; key < 12; ++key)
        check(2, key - 8, kEDMButtonPKey, m_pKeys[key]);
    for (uint8_t key = 0; key < 4; ++key)
        check(2, 4 + key, kEDMButtonMKey, m_mKeys[key]);
    check(3, 3, kEDMButtonSoft, m_lcdKeys[5]);
}

VireoDevice::VireoDevice(const DeviceService& service)
    : m_service(service), m_buttons(std::make_unique<VireoHIDButtonEvent>())
{
    if (!service.node.empty())
        m_io = std::make_unique<HidDevice>(PlugInHidTransports().MakeTransport(service));
}

VireoDevice::~VireoDevice()
{
    m_buttons->Register(0, nullptr, nullptr);
    // Joins the I/O threads before the parser goes.
    m_io.reset();
}

void VireoDevice::OnEventOccured(const uint8_t* data, uint32_t length)
{
    m_buttons->OnNewData(data, length);
}

int VireoDevice::SetMacroLED(uint8_t bits)
{
    return SetFeaturePayload(m_io.get(), kLEDReport, {bits});
}

int VireoDevice::GetMacroLED(uint8_t& bits)
{
    return GetFeaturePayload(m_io.get(), kLEDReport, std::span(&bits, 1));
}

int VireoDevice::SetBackLightColor(uint8_t red, uint8_t green, uint8_t blue)
{
    return SetFeaturePayload(m_io.get(), kBacklightReport, {red, green, blue});
}

int VireoDevice::GetBackLightColor(std::array<uint8_t, 3>& rgb)
{
    return GetFeaturePayload(m_io.get(), kBacklightReport, rgb);
}

DeviceDescriptor VireoDevice::GetDeviceDescription()
{
    return m_io ? m_io->GetDeviceDescription() : DeviceDescriptor {};
}

int VireoDevice::SetFlashOnlyMode(bool on)
{
    m_flashOnly = on;
    return 0;
}

int VireoDevice::SetSynchronousMode(bool on)
{
    m_synchronous = on;
    return 0;
}

int VireoDevice::SendFlashCommand(uint8_t command, uint8_t argument)
{
    if (!m_io)
        return kNotOpen;
    const uint8_t report[kFlashCommandSize] = {kFlashCommandReport, command, argument, 0};
    return m_io->SetFeature(report, kFlashCommandSize);
}

int VireoDevice::SetCurrentReadPage(uint8_t page)
{
    return SendFlashCommand(kChooseReadPage, page);
}

int VireoDevice::CommitSector(ELarkSector sector)
{
    return SendFlashCommand(kCommitSector, static_cast<uint8_t>(sector & 0xFF));
}

int VireoDevice::GetPage(VireoFlashPage& page)
{
    if (const int chosen = SetCurrentReadPage(page.page); chosen != 0)
        return chosen;
    return GetNextPage(page);
}

int VireoDevice::GetNextPage(VireoFlashPage& page)
{
    if (!m_io)
        return kNotOpen;
    std::array<uint8_t, kFlashPageReportSize> report {};
    report[0] = kFlashPageReport;
    const int result = m_io->GetFeature(report.data(), kFlashPageReportSize);
    if (result == 0) {
        page.page = report[1];
        std::memcpy(page.data.data(), report.data() + 2, page.data.size());
    }
    return result;
}

int VireoDevice::SetPage(const VireoFlashPage& page)
{
    if (!m_io)
        return kNotOpen;
    std::array<uint8_t, kFlashPageReportSize> report {};
    report[0] = kFlashPageReport;
    report[1] = page.page;
    std::memcpy(report.data() + 2, page.data.data(), page.data.size());
    return m_io->SetFeature(report.data(), kFlashPageReportSize);
}

void VireoDevice::SetDeviceId(uint32_t id)
{
    m_id = id;
}

int VireoDevice::SetUpForHandlingEvents()
{
    if (!m_io)
        return kNotOpen;
    m_io->RegisterForNotification(this);
    return m_io->SetUpForHandleEvents(kInputBufferSize);
}

void VireoDevice::EDMRegisterForButtons(EDMButtonCallback callback, void* context)
{
    m_buttons->Register(m_id, callback, context);
}

int VireoDevice::OpenDevice()
{
    if (!m_io)
        return kNotOpen;
    if (const int opened = m_io->OpenDevice(); opened != 0)
        return opened;
    return FlushPKeyMap();
}

int VireoDevice::CloseDevice()
{
    return m_io ? m_io->CloseDevice() : kNotOpen;
}

int VireoDevice::SetPKeyMap(EGameButton key, uint32_t value)
{
    if (key < 0 || static_cast<uint32_t>(key) >= kPKeyCount || value >= MAX_SCAN_VALUE)
        return kBadArgument;
    std::lock_guard lock(m_mutex);
    m_pKeyMap[static_cast<size_t>(key)] = static_cast<uint8_t>(value & 0xFFu);
    return 0;
}

int VireoDevice::FlushPKeyMap()
{
    std::array<uint8_t, kPKeyCount> map {};
    {
        std::lock_guard lock(m_mutex);
        map = m_pKeyMap;
    }
    return SetPKeyValues(map.data(), kSentPKeys);
}

int VireoDevice::SetPKeyValues(const uint8_t* values, uint32_t count)
{
    if (!values || count != kSentPKeys)
        return kBadArgument;
    if (!m_io)
        return kNotOpen;
    std::array<uint8_t, 1 + kSentPKeys> report {};
    report[0] = kKeyMapReport;
    std::memcpy(report.data() + 1, values, count);
    return m_io->SetFeature(report.data(), report.size());
}
