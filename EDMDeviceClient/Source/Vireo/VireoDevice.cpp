/*
 * Drives one keyboard over one of two paths, chosen once in the constructor from the host kind:
 * HID for the profiler, the bulk interface otherwise. Input from the I/O object comes to
 * OnEventOccured and goes on to the parser made for that path, which turns changed bits into
 * button callbacks; finished writes come to OnSetCompletion. The settings and the key map are held
 * in the device, and opening it sends the key map. SetDeviceId has to come before the button
 * callback is registered, since the parser takes the id held at that moment.
 */
#include "VireoDevice.h"

#include "LCDSettings.h"
#include "PlugInTransports.h"
#include "VireoBulkButtonEvent.h"
#include "VireoColorFrame.h"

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

// The LCD brightness values of levels 0, 1 and 2.
constexpr std::array<uint8_t, 3> kBrightnessValues = {0, 50, 100};

constexpr char kName[] = "Quorvant VireoGneiss";

} // namespace

// The id is copied here, so a later SetDeviceId does not reach the parser until the callback is
// registered again.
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
    // M1 to MR follow P12 in the upper half of byte 2: 0x90 is bits 4 and 7, M1 and MR.
    for (uint8_t key = 0; key < 4; ++key)
        check(2, 4 + key, kEDMButtonMKey, m_mKeys[key]);
    check(3, 3, kEDMButtonSoft, m_lcdKeys[5]);
}

VireoDevice::VireoDevice(const DeviceService& service, EApplicationType host) : m_service(service)
{
    const bool hid = host == kEDMApplicationProfiler;
    // The parser is made before the I/O is told to notify this object, so input cannot reach a
    // null parser.
    if (hid)
        m_buttons = std::make_unique<VireoHIDButtonEvent>();
    else
        m_buttons = std::make_unique<VireoBulkButtonEvent>();
    if (!service.node.empty() && hid) {
        m_io = std::make_unique<HidDevice>(PlugInHidTransports().MakeTransport(service));
    } else if (!service.node.empty()) {
        auto bulk = std::make_unique<BulkDevice>(PlugInUsbTransports().MakeTransport(service), kSoftButtonBytes);
        // Keeps a plain pointer for the frame calls before ownership moves to m_io, which leaves
        // bulk empty.
        m_bulk = bulk.get();
        m_io = std::move(bulk);
    }
    if (m_io)
        m_io->RegisterForNotification(this);
    InitYourself();
}

VireoDevice::~VireoDevice()
{
    // Both callbacks go first, so the host is not told when the black frame below has been
    // written.
    m_buttons->Register(0, nullptr, nullptr);
    m_frameWritten.Register(nullptr, nullptr);
    if (m_bulk) {
        std::vector<uint8_t> black(kVireoFrameBytes, 0);
        WriteVireoFrameHeader(black.data());
        m_bulk->StopWithLastFrame(std::move(black));
    }
    // Joins the I/O threads before the parser goes.
    m_io.reset();
}

void VireoDevice::InitYourself()
{
    m_settings = {};
    m_settings.type = 4;
    std::memcpy(m_settings.name, kName, sizeof kName);
    m_settings.brightness = 2.0f;
    m_settings.brightnessRange = 3.0f;
    m_settings.contrast = -1.0f;
    m_settings.contrastRange = 3.0f;
    m_settings.invertColours = 0;
    m_settings.quickSwitch = 1;
    m_settings.alerts = 1;
    m_settings.switchingAlgorithm = 3;
    m_settings.switchDelay = 8;
    m_details = {};
    m_details.type = 4;
    std::memcpy(m_details.name, kName, sizeof kName);
    m_details.width = kVireoWidth;
    m_details.height = kVireoHeight;
    m_details.bitsPerPixel = 32;
    m_details.softButtonCount = 4;
    m_details.lcdType = 1;
    m_synchronous = true;
    m_flashOnly = false;
}

void VireoDevice::OnEventOccured(const uint8_t* data, uint32_t length)
{
    m_buttons->OnNewData(data, length);
}

void VireoDevice::OnSetCompletion(ErState result)
{
    m_frameWritten.Report(m_id, result);
}

void VireoDevice::EDMRegisterForSetImage(EDMFrameWrittenCallback callback, void* context)
{
    m_frameWritten.Register(callback, context);
}

int VireoDevice::SetBitMapImage(const uint8_t* bitmap, uint32_t length)
{
    // A bad bitmap is refused before anything else, so it gives kBadArgument even without I/O or
    // on the HID path, where a good one gives 0 unsent.
    if (!bitmap || length < kVireoHostBitmapBytes)
        return kBadArgument;
    if (!m_io)
        return kNotOpen;
    if (!m_bulk)
        return 0;
    bool invert = false;
    {
        // Only the flag is read under the lock; the conversion of 76,800 pixels then holds up no
        // other caller.
        std::lock_guard lock(m_mutex);
        invert = m_settings.invertColours != 0;
    }
    // Each frame is built in its own packet, so frames of callers on
    // different threads never mix.
    std::vector<uint8_t> packet(kVireoFrameBytes);
    PrepareBitmap(bitmap, invert, packet.data());
    return m_bulk->InsertFrame(std::move(packet));
}

int VireoDevice::SetBrightness(float level)
{
    // Also refuses NaN.
    if (!(level >= 0.0f && level < static_cast<float>(kBrightnessValues.size())))
        return kBadArgument;
    if (!m_io)
        return kNotOpen;
    // The cast truncates, so 1.9 becomes level 1 and sends 50. No buffer is passed; the value
    // itself is the second argument.
    return m_io->SetOutput(nullptr, kBrightnessValues[static_cast<size_t>(level)]);
}

int VireoDevice::UpdateUserSettings(const LCDDeviceSettings& settings)
{
    {
        // The lock ends before the brightness goes out, so it is not held during I/O. A level out
        // of range is reported only after the record has been taken over.
        std::lock_guard lock(m_mutex);
        TakeOverSettings(m_settings, settings);
    }
    if (const int brightness = SetBrightness(settings.brightness); brightness != 0)
        return brightness;
    return SetContrast(settings.contrast);
}

int VireoDevice::FlushIOPending()
{
    return m_io ? m_io->FlushIOPending() : kNotOpen;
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
    // Choosing page 5 sends 4, 2, 5, 0 and committing sector 2 sends 4, 3, 2, 0.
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
    // The read request names no page, so the page must be chosen first; a failure here leaves the
    // caller's record untouched.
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
        // Only a good read is copied; the number comes from the reply, so it overwrites the one
        // the caller set.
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
    // The key map is passed as a function for OpenWithKeyMap to call, since it can be sent only
    // once the I/O is open.
    return OpenWithKeyMap(m_io.get(), true, [this] { return FlushPKeyMap(); });
}

int VireoDevice::CloseDevice()
{
    return m_io ? m_io->CloseDevice() : kNotOpen;
}

int VireoDevice::SetPKeyMap(EGameButton key, uint32_t value)
{
    return m_pKeyMap.Set(key, value);
}

int VireoDevice::FlushPKeyMap()
{
    // Works on a copy of the map. Of its 18 keys the first 12 go out, so values stored for keys 12
    // to 17 stay in the map unsent.
    const PKeyMap::Values map = m_pKeyMap.Get();
    return SetPKeyValues(map.data(), kSentPKeys);
}

int VireoDevice::SetPKeyValues(const uint8_t* values, uint32_t count)
{
    // An exact count keeps the copy below inside the 13-byte report, where key 0 lands in byte 1.
    if (!values || count != kSentPKeys)
        return kBadArgument;
    if (!m_io)
        return kNotOpen;
    std::array<uint8_t, 1 + kSentPKeys> report {};
    report[0] = kKeyMapReport;
    std::memcpy(report.data() + 1, values, count);
    return m_io->SetFeature(report.data(), report.size());
}
