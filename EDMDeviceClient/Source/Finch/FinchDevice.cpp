#include "FinchDevice.h"

#include "PlugInTransports.h"
#include "WrenDevice.h"

#include <cstring>

namespace {

constexpr uint8_t kInitReport = 1;
constexpr uint8_t kKeyReport = 3;
constexpr uint8_t kFrameReport = 3;
constexpr uint8_t kMacroLEDReport = 4;
constexpr uint8_t kBacklightReport = 5;
constexpr uint8_t kModeReport = 7;
constexpr uint8_t kFlashPageReport = 8;
constexpr uint8_t kFlashCommandReport = 9;

constexpr uint32_t kInitReportSize = 19;
constexpr uint32_t kModeReportSize = 3;
constexpr uint32_t kFlashCommandSize = 8;
constexpr uint32_t kFlashPageReportSize = 2 + EDM_FLASH_PAGE_SIZE;
constexpr uint8_t kMacModeBit = 0x02;

constexpr uint8_t kEraseSector = 1;
constexpr uint8_t kChooseReadPage = 2;

// M1, M2, M3, MR: bit 0 to 3 of the record, bit 7 down to 4 of the report.
uint8_t ReportBitsOf(FinchDevice::MacroLEDBits leds)
{
    uint8_t bits = 0;
    for (unsigned key = 0; key < 4; ++key)
        if (leds & (1u << key))
            bits |= static_cast<uint8_t>(0x80u >> key);
    return bits;
}

FinchDevice::MacroLEDBits RecordBitsOf(uint8_t bits)
{
    FinchDevice::MacroLEDBits leds = 0;
    for (unsigned key = 0; key < 4; ++key)
        if (bits & (0x80u >> key))
            leds |= static_cast<uint8_t>(1u << key);
    return leds;
}

} // namespace

FinchDevice::FinchDevice(const DeviceService& service) : m_service(service)
{
    InitYourself();
    if (!service.node.empty()) {
        m_io = std::make_unique<HidDevice>(PlugInHidTransports().MakeTransport(service));
        m_io->RegisterForNotification(this);
    }
    for (uint8_t index = 0; index < m_mKeys.size(); ++index)
        m_mKeys[index].index = index;
    for (uint8_t index = 0; index < m_lcdKeys.size(); ++index)
        m_lcdKeys[index].index = index;
    for (uint8_t index = 0; index < m_pKeys.size(); ++index)
        m_pKeys[index].index = index;
}

// Pending frames are dropped and, while the keyboard is open, a dark frame
// is its last; the I/O threads stop before the rest of the object goes.
FinchDevice::~FinchDevice()
{
    if (!m_io)
        return;
    {
        std::lock_guard lock(m_mutex);
        m_buttonCallback = nullptr;
        m_frameCallback = nullptr;
    }
    m_io->FlushIOPending();
    FrameReport dark {};
    dark[0] = kFrameReport;
    m_io->SetOutput(dark.data(), kFrameReportSize);
    m_io.reset();
}

void FinchDevice::InitYourself()
{
    SetLCDDefaults({128, "Quorvant Finch LCD", -1.0f, 1.0f, -1.0f, 1.0f}, m_settings, m_details);
}

int FinchDevice::SetBackLightColor(uint8_t red, uint8_t green, uint8_t blue)
{
    if (!m_io)
        return EDM_NOT_OPEN;
    const uint8_t report[4] = {kBacklightReport, red, green, blue};
    return m_io->SetFeature(report, sizeof report);
}

int FinchDevice::GetBackLightColor(Backlight& colour)
{
    if (!m_io)
        return EDM_NOT_OPEN;
    uint8_t report[4] = {kBacklightReport, 0, 0, 0};
    const int result = m_io->GetFeature(report, sizeof report);
    if (result == 0)
        colour = {report[1], report[2], report[3]};
    return result;
}

int FinchDevice::SetMacroLED(MacroLEDBits leds)
{
    if (!m_io)
        return EDM_NOT_OPEN;
    const uint8_t report[2] = {kMacroLEDReport, ReportBitsOf(leds)};
    return m_io->SetFeature(report, sizeof report);
}

int FinchDevice::GetMacroLED(MacroLEDBits& leds)
{
    if (!m_io)
        return EDM_NOT_OPEN;
    uint8_t report[2] = {kMacroLEDReport, 0};
    const int result = m_io->GetFeature(report, sizeof report);
    if (result == 0)
        leds = static_cast<MacroLEDBits>((leds & 0xF0u) | RecordBitsOf(report[1]));
    return result;
}

int FinchDevice::SetBitMapImage(const uint8_t* frame, uint32_t length)
{
    if (!frame || length < kBitmapSize)
        return EDM_BAD_ARGUMENT;
    if (!m_io)
        return EDM_NOT_OPEN;
    bool invert = false;
    {
        std::lock_guard lock(m_mutex);
        invert = m_settings.invertColours != 0;
    }
    const FrameReport report = PrepareBitmap(frame, invert);
    m_io->InsertImageToQueue(report.data(), kFrameReportSize);
    return 0;
}

DeviceDescriptor FinchDevice::GetDeviceDescription()
{
    return m_io ? m_io->GetDeviceDescription() : DeviceDescriptor {};
}

int FinchDevice::UpdateUserSettings(const LCDDeviceSettings& settings)
{
    std::lock_guard lock(m_mutex);
    TakeOverSettings(m_settings, settings);
    return 0;
}

void FinchDevice::EDMRegisterForButtons(EDMButtonCallback callback, void* context)
{
    std::lock_guard lock(m_mutex);
    m_buttonCallback = callback;
    m_buttonContext = context;
}

void FinchDevice::EDMRegisterForSetImage(EDMFrameWrittenCallback callback, void* context)
{
    std::lock_guard lock(m_mutex);
    m_frameCallback = callback;
    m_frameContext = context;
}

int FinchDevice::FlushIOPending()
{
    return m_io ? m_io->FlushIOPending() : EDM_NOT_OPEN;
}

int FinchDevice::SetToMacMode()
{
    if (!m_io)
        return kMacModeFailed;
    uint8_t report[kModeReportSize] = {kModeReport, 0, 0};
    if (m_io->GetFeature(report, kModeReportSize) != 0)
        return kMacModeFailed;
    report[0] = kModeReport;
    report[1] |= kMacModeBit;
    return m_io->SetFeature(report, kModeReportSize) == 0 ? 0 : kMacModeFailed;
}

int FinchDevice::OpenDevice()
{
    if (!m_io)
        return EDM_NOT_OPEN;
    if (const int opened = m_io->OpenDevice(); opened != 0)
        return opened;
    SetToMacMode();
    const uint8_t init[kInitReportSize] = {kInitReport};
    return m_io->SetFeature(init, kInitReportSize);
}

int FinchDevice::CloseDevice()
{
    return m_io ? m_io->CloseDevice() : EDM_NOT_OPEN;
}

int FinchDevice::SetUpForHandlingEvents()
{
    return m_io ? m_io->SetUpForHandleEvents(kInputReportSize) : EDM_NOT_OPEN;
}

int FinchDevice::SetFlashOnlyMode(bool on)
{
    m_flashOnly = on;
    return 0;
}

// Stored for the host's sake; the keyboard is never busy, so nothing waits.
int FinchDevice::SetSynchronousMode(bool on)
{
    m_synchronous = on;
    return 0;
}

int FinchDevice::SendFlashCommand(uint8_t command, uint8_t argument)
{
    if (!m_io)
        return EDM_NOT_OPEN;
    const uint8_t report[kFlashCommandSize] = {kFlashCommandReport, command, argument};
    return m_io->SetFeature(report, kFlashCommandSize);
}

int FinchDevice::SetCurrentReadPage(uint8_t page)
{
    return SendFlashCommand(kChooseReadPage, page);
}

int FinchDevice::EraseSector(ELarkSector sector)
{
    return SendFlashCommand(kEraseSector, static_cast<uint8_t>(sector & 0xFF));
}

int FinchDevice::SetPage(const LarkFlashPage& page)
{
    if (!m_io)
        return EDM_NOT_OPEN;
    uint8_t report[kFlashPageReportSize] = {kFlashPageReport, page.page};
    std::memcpy(report + 2, page.data, EDM_FLASH_PAGE_SIZE);
    return m_io->SetFeature(report, kFlashPageReportSize);
}

int FinchDevice::GetNextPage(LarkFlashPage& page)
{
    if (!m_io)
        return EDM_NOT_OPEN;
    uint8_t report[kFlashPageReportSize] = {kFlashPageReport};
    const int result = m_io->GetFeature(report, kFlashPageReportSize);
    if (result == 0) {
        page.page = report[1];
        std::memcpy(page.data, report + 2, EDM_FLASH_PAGE_SIZE);
    }
    return result;
}

int FinchDevice::GetPage(LarkFlashPage& page)
{
    if (m_state == 0)
        return EDM_NOT_OPEN;
    if (const int chosen = SetCurrentReadPage(page.page); chosen != 0)
        return chosen;
    if (m_state == 0)
        return EDM_NOT_OPEN;
    return GetNextPage(page);
}

void FinchDevice::OnSetCompletion(ErState result)
{
    EDMFrameWrittenCallback callback = nullptr;
    void* context = nullptr;
    {
        std::lock_guard lock(m_mutex);
        callback = m_frameCallback;
        context = m_frameContext;
    }
    if (callback)
        callback(m_id, result, context);
}

void FinchDevice::OnEventOccured(const uint8_t* report, uint32_t length)
{
    if (!report || length < kInputReportSize || report[0] != kKeyReport || m_flashOnly)
        return;
    const auto check = [&](EButtonType kind, ButtonState& state, uint8_t byte, unsigned bit) {
        if (((report[byte] >> bit) & 1u) != state.pressed)
            NotifyButtonEvent(kind, state);
    };
    for (unsigned key = 0; key < 18; ++key)
        check(kEDMButtonPKey, m_pKeys[key], static_cast<uint8_t>(1 + key / 8), key % 8);
    check(kEDMButtonSoft, m_lcdKeys[5], 3, 3);
    for (unsigned key = 0; key < 5; ++key)
        check(kEDMButtonSoft, m_lcdKeys[key], 4, key);
    for (unsigned key = 0; key < 4; ++key)
        check(kEDMButtonMKey, m_mKeys[key], 3, 4 + key);
}

void FinchDevice::NotifyButtonEvent(EButtonType kind, ButtonState& state)
{
    state.pressed = state.pressed ? 0 : 1;
    EDMButtonCallback callback = nullptr;
    void* context = nullptr;
    {
        std::lock_guard lock(m_mutex);
        callback = m_buttonCallback;
        context = m_buttonContext;
    }
    if (callback)
        callback(m_id, ButtonDetail {kind, state.index, state.pressed, {}}, 0, context);
}
