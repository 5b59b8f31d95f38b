/*
 * Turns the handler's calls into HID reports and the keyboard's input reports into button
 * callbacks. The constructor fills the LCD records, then, for a service with a node, makes the
 * HidDevice and registers itself for notifications, which come back through OnEventOccured and
 * OnSetCompletion. The Model supplies the report size, the map length and the key table, so one
 * code path serves every model. The settings record is shared between host calls and is read under
 * m_mutex.
 */
#include "WrenDevice.h"

#include "PlugInTransports.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <optional>

namespace {

constexpr int kNotOpen = EDM_NOT_OPEN;
constexpr int kBadArgument = EDM_BAD_ARGUMENT;

constexpr uint8_t kLEDReport = 2;
constexpr uint8_t kKeyReport = 2;
constexpr uint8_t kKeyMapReport = 2;
constexpr uint32_t kFeatureSize = 4;

constexpr uint8_t kBrightnessSelector = 0x02;
constexpr uint8_t kContrastSelector = 0x20;
constexpr uint8_t kContrastCommand = 0x81;
// Indexed by the truncated level: 1.9 picks entry 1 and sends 0x10.
constexpr uint8_t kBrightnessLevels[] = {0x00, 0x10, 0x20};

// The low 8 bits of the value truncated toward zero; nothing for a value
// that no 32-bit integer holds.
std::optional<uint8_t> lowByteOfTruncation(float value)
{
    // The range is tested before the cast, because converting a float that int32_t cannot hold is
    // undefined. The lower bound itself fits, the upper one does not.
    if (!std::isfinite(value) || value < -2147483648.0f || value >= 2147483648.0f)
        return std::nullopt;
    // The step through int32_t makes negative values wrap: -6.0 gives 0xFA.
    return static_cast<uint8_t>(static_cast<uint32_t>(static_cast<int32_t>(value)) & 0xFFu);
}

} // namespace

WrenDevice::WrenDevice(const DeviceService& service, EApplicationType host, const Model& model)
    : m_service(service), m_host(host), m_model(model)
{
    InitYourself();
    if (!service.node.empty()) {
        m_io = std::make_unique<HidDevice>(PlugInHidTransports().MakeTransport(service));
        m_io->RegisterForNotification(this);
    }
}

WrenDevice::~WrenDevice()
{
    // A derived destructor that has already called StopIO leaves m_io empty, and this call then
    // returns at once.
    StopIO(false);
}

// A keyboard without LCD keeps an all-zero settings record.
void WrenDevice::InitYourself()
{
    if (m_model.name)
        SetLCDDefaults({1, m_model.name, 2.0f, 3.0f, 2.0f, 3.0f}, m_settings, m_details);
}

void WrenDevice::StopIO(bool blankLcd)
{
    if (!m_io)
        return;
    // Both callbacks go first, so the host hears nothing about the dark frame sent below.
    m_buttons.Register(nullptr, nullptr);
    m_frameWritten.Register(nullptr, nullptr);
    if (blankLcd)
        SendDarkFrame(*m_io);
    // From here on m_io is null and the calls that need it return kNotOpen.
    m_io.reset();
}

int WrenDevice::SetLED(ELedType type, uint32_t value)
{
    if (!m_io)
        return kNotOpen;
    const uint8_t report[kFeatureSize] = {kLEDReport, type, static_cast<uint8_t>(value & 0xFFu), 0};
    return m_io->SetFeature(report, kFeatureSize);
}

int WrenDevice::GetLED(LEDState& state)
{
    if (!m_io)
        return kNotOpen;
    uint8_t report[kFeatureSize] = {kLEDReport, 0, 0, 0};
    const int result = m_io->GetFeature(report, kFeatureSize);
    // Bytes 1 to 3 are in the order of LEDState's members: key backlight, LCD backlight, M-LEDs.
    if (result == 0)
        state = {report[1], report[2], report[3]};
    return result;
}

int WrenDevice::SetBrightness(float level)
{
    // The level is checked before the I/O, so a bad one gives kBadArgument even on a device
    // without a node. A level of -1 becomes 0xFF, past the end of the table.
    const std::optional<uint8_t> index = lowByteOfTruncation(level);
    if (!index || *index >= std::size(kBrightnessLevels))
        return kBadArgument;
    if (!m_io)
        return kNotOpen;
    const uint8_t report[kFeatureSize] = {kLEDReport, kBrightnessSelector, kBrightnessLevels[*index], 0};
    return m_io->SetFeature(report, kFeatureSize);
}

int WrenDevice::SetContrast(float x)
{
    // For example, 1.0 gives 26 (0x1A) and -3.0 gives -6, sent as 0xFA. NaN and infinity are
    // refused.
    const std::optional<uint8_t> contrast = lowByteOfTruncation(x * 8.0f + 18.0f);
    if (!contrast)
        return kBadArgument;
    if (!m_io)
        return kNotOpen;
    const uint8_t report[kFeatureSize] = {kLEDReport, kContrastSelector, kContrastCommand, *contrast};
    return m_io->SetFeature(report, kFeatureSize);
}

int WrenDevice::UpdateUserSettings(const LCDDeviceSettings& settings)
{
    float brightness = 0;
    float contrast = 0;
    {
        // The lock covers only the record; the two values are copied out so that no report is sent
        // while it is held.
        std::lock_guard lock(m_mutex);
        TakeOverSettings(m_settings, settings);
        brightness = m_settings.brightness;
        contrast = m_settings.contrast;
    }
    // When brightness fails the contrast is not sent, yet the new record has already been taken
    // over.
    if (const int result = SetBrightness(brightness); result != 0)
        return result;
    // A recorded contrast of 2.0 is passed on as 1.0 and so reaches the keyboard as 26.
    return SetContrast(contrast * 0.5f);
}

int WrenDevice::SetBitMapImage(const uint8_t* frame, uint32_t length)
{
    bool invert = false;
    {
        std::lock_guard lock(m_mutex);
        invert = m_settings.invertColours != 0;
    }
    return QueueMonochromeBitmap(m_io.get(), frame, length, invert);
}

DeviceDescriptor WrenDevice::GetDeviceDescription()
{
    return m_io ? m_io->GetDeviceDescription() : DeviceDescriptor {};
}

void WrenDevice::EDMRegisterForButtons(EDMButtonCallback callback, void* context)
{
    m_buttons.Register(callback, context);
}

void WrenDevice::EDMRegisterForSetImage(EDMFrameWrittenCallback callback, void* context)
{
    m_frameWritten.Register(callback, context);
}

int WrenDevice::OpenDevice()
{
    return OpenWithKeyMap(m_io.get(), m_host == kEDMApplicationProfiler, [this] { return FlushPKeyMap(); });
}

int WrenDevice::CloseDevice()
{
    return m_io ? m_io->CloseDevice() : kNotOpen;
}

int WrenDevice::SetPKeyMap(EGameButton key, uint32_t value)
{
    // Changes only the stored map; the keyboard sees it at the next FlushPKeyMap.
    return m_pKeyMap.Set(key, value);
}

int WrenDevice::FlushPKeyMap()
{
    const PKeyMap::Values map = m_pKeyMap.Get();
    return SetPKeyValues(map.data(), m_model.mapKeys);
}

int WrenDevice::SetPKeyValues(const uint8_t* values, uint32_t count)
{
    // The count also bounds the copy below, so a model's mapKeys must not exceed kPKeyCount, or
    // the memcpy would run past the report.
    if (!values || count != m_model.mapKeys)
        return kBadArgument;
    if (!m_io)
        return kNotOpen;
    std::array<uint8_t, 1 + kPKeyCount> report {};
    report[0] = kKeyMapReport;
    std::memcpy(report.data() + 1, values, count);
    // The report number adds one byte: a model with 6 map keys sends 7 bytes, one with 18 sends
    // 19.
    return m_io->SetOutput(report.data(), 1 + count);
}

int WrenDevice::FlushIOPending()
{
    return m_io ? m_io->FlushIOPending() : kNotOpen;
}

int WrenDevice::SetUpForHandlingEvents()
{
    return m_io ? m_io->SetUpForHandleEvents(m_model.inputReportSize) : kNotOpen;
}

void WrenDevice::OnSetCompletion(ErState result)
{
    m_frameWritten.Report(m_id, result);
}

// The index comes from the model's key table; at() throws when it is outside the array, so M-keys
// must stay within 0 to 3 and LCD keys within 0 to 5.
ButtonReporter::Key& WrenDevice::StateOf(EButtonType kind, uint8_t index)
{
    switch (kind) {
    case kEDMButtonSoft:
        return m_lcdKeys.at(index);
    case kEDMButtonMKey:
        return m_mKeys.at(index);
    default:
        return m_pKeys.at(index);
    }
}

void WrenDevice::OnEventOccured(const uint8_t* report, uint32_t length)
{
    const uint32_t reportLength = m_model.inputReportSize;
    if (!report || length == 0 || report[0] != kKeyReport)
        return;
    // This check keeps report[key.byte] below in bounds, provided that each table entry's byte is
    // less than inputReportSize. Longer reports are accepted and their extra bytes ignored.
    if (length < reportLength) {
        if (!m_shortReportTold) {
            std::fprintf(stderr, "keyboard %u: input report of %u bytes ignored, %u expected\n",
                         static_cast<unsigned>(m_id), static_cast<unsigned>(length),
                         static_cast<unsigned>(reportLength));
            // Set once and not cleared here, so a device object prints the diagnostic a single
            // time.
            m_shortReportTold = true;
        }
        return;
    }
    // With the Heron table, byte 7 equal to 0x42 has bits 1 and 6 set: M-keys 1 and 3 are down and
    // P-key index 11 is up.
    for (const KeyBit& key : m_model.keys)
        m_buttons.Update(m_id, key.kind, StateOf(key.kind, key.index), ((report[key.byte] >> key.bit) & 1u) != 0);
}
