/*
 * Turns the gameboard's 8-byte input report into key, stick and joystick events, and carries the
 * M-LED feature report. OnEventOccured checks the keys first, then sends the stick position, feeds
 * the joystick and derives the direction keys from threshold crossings. Stick movement and the
 * busy bit are judged against m_lastReport, so it is overwritten only at the end. The joystick
 * pointer is swapped by the handler while reports arrive and has its own lock.
 */
#include "LarkDevice.h"

#include <cstring>

namespace {

constexpr uint8_t kKeyReport = 1;
constexpr uint8_t kMacroLEDReport = 5;
constexpr uint8_t kBusyBit = 0x40;

constexpr LarkFamilyDevice::Model kLark = {
    "Quorvant LarkZephyr", 7, kMacroLEDReport, kKeyReport, 4, 4, 6, true,
};

enum StickAxis : uint32_t { kAxisX = 0, kAxisY = 1 };
enum StickEvent : uint32_t { kPress = 0, kRelease = 1 };

// One direction-key threshold of the stick: it fires when the axis crosses
// the threshold rising (direction 1) or falling (-1).
struct StickToGameKey {
    uint32_t axis;
    uint8_t threshold;
    int8_t direction;
    uint8_t padding[2];
    uint32_t gameKey;
    uint32_t event;
};
// 4 + 1 + 1 + 2 + 4 + 4 bytes: the padding is spelled out so that gameKey stays aligned without a
// hidden gap.
static_assert(sizeof(StickToGameKey) == 16);

// Keys go down when the stick crosses 64 or 192 outward and come up only
// when it crosses back over 96 or 160.
constexpr StickToGameKey STICK2GAMEKEYMAP[] = {
    {kAxisY, 64, -1, {}, 25, kPress},  {kAxisY, 96, 1, {}, 25, kRelease},
    {kAxisX, 192, 1, {}, 26, kPress},  {kAxisX, 160, -1, {}, 26, kRelease},
    {kAxisY, 192, 1, {}, 27, kPress},  {kAxisY, 160, -1, {}, 27, kRelease},
    {kAxisX, 64, -1, {}, 28, kPress},  {kAxisX, 96, 1, {}, 28, kRelease},
};

// The old position must lie strictly on the near side, so reaching a threshold fires once and
// resting on it does not fire again. Rising through 192, a step from 191 to 192 fires and one from
// 192 to 200 does not.
bool Fires(const StickToGameKey& row, uint8_t before, uint8_t now)
{
    if (row.direction > 0)
        return before < row.threshold && now >= row.threshold;
    return before > row.threshold && now <= row.threshold;
}

} // namespace

LarkDevice::LarkDevice(const DeviceService& service) : LarkFamilyDevice(service, kLark) {}

LarkDevice::~LarkDevice()
{
    StopIO();
}

int LarkDevice::SetMacroLED(MacroLEDBits leds)
{
    if (!IO())
        return EDM_NOT_OPEN;
    const uint8_t report[2] = {kMacroLEDReport, leds};
    return IO()->SetFeature(report, sizeof report);
}

int LarkDevice::GetMacroLED(MacroLEDBits& leds)
{
    if (!IO())
        return EDM_NOT_OPEN;
    uint8_t report[2] = {kMacroLEDReport, 0};
    const int result = IO()->GetFeature(report, sizeof report);
    // The caller's value stays as it was when the read fails.
    if (result == 0)
        leds = report[1];
    return result;
}

void LarkDevice::JoystickPtr(std::shared_ptr<LarkJoystick> joystick)
{
    std::lock_guard lock(m_joystickMutex);
    m_joystick = std::move(joystick);
}

void LarkDevice::OnEventOccured(const uint8_t* report, uint32_t length)
{
    if (!report || length < kInputReportSize || report[0] != kKeyReport)
        return;
    if (!FlashOnly()) {
        const auto bit = [&](unsigned byte, unsigned index) { return ((report[byte] >> index) & 1u) != 0; };
        // Eight keys to a byte from byte 3 on: key 21 is byte 3 + 21 / 8 = 5, bit 5, which leaves
        // bits 6 and 7 of that byte for the busy bit and LCD key 5.
        for (unsigned key = 0; key < 22; ++key)
            CheckKey(kEDMButtonPKey, m_pKeys[key], bit(3 + key / 8, key % 8));
        CheckKey(kEDMButtonSoft, m_lcdKeys[5], bit(5, 7));
        for (unsigned key = 0; key < 5; ++key)
            CheckKey(kEDMButtonSoft, m_lcdKeys[key], bit(6, key));
        for (unsigned key = 0; key < 3; ++key)
            CheckKey(kEDMButtonMKey, m_mKeys[key], bit(6, 5 + key));
        CheckKey(kEDMButtonMKey, m_mKeys[3], bit(7, 0));
        // Bit 0 of byte 7 is MR, so keys 22 to 24 take bits 1 to 3.
        for (unsigned key = 22; key < 25; ++key)
            CheckKey(kEDMButtonPKey, m_pKeys[key], bit(7, key - 21));
        SendCordinatesToProfiler(report[1], report[2]);
        ProcessAxesChange(report[1], report[2]);
    }
    // Outside the flash-only test, because a synchronous flash write in that mode also waits for
    // this bit to fall.
    BusyBitSeen((m_lastReport[5] & kBusyBit) != 0, (report[5] & kBusyBit) != 0);
    std::memcpy(m_lastReport.data(), report, kInputReportSize);
}

void LarkDevice::SendCordinatesToProfiler(uint8_t x, uint8_t y)
{
    // A centred stick gives 0x18080. Bit 16 keeps the word nonzero even when both axes are 0.
    const uint32_t word = 1u << 16 | uint32_t {x} << 8 | y;
    m_buttons.Report(Id(), ButtonDetail {kEDMButtonStick, 0xFF, 0, {}}, word);
}

void LarkDevice::ProcessAxesChange(uint8_t x, uint8_t y)
{
    const uint8_t lastX = m_lastReport[1];
    const uint8_t lastY = m_lastReport[2];
    if (x != lastX || y != lastY) {
        std::shared_ptr<LarkJoystick> joystick;
        {
            // The pointer is copied under the lock and used outside it: the copy keeps the
            // joystick alive if the handler replaces it, and a feed does not hold up JoystickPtr.
            std::lock_guard lock(m_joystickMutex);
            joystick = m_joystick;
        }
        if (joystick)
            joystick->FeedJoystick(x, y, m_pKeys[24].pressed);
    }
    // With Y going 128, 60, 90, 100, key 25 is pressed at 60, held at 90 and released at 100,
    // where Y has risen past 96.
    for (const StickToGameKey& row : STICK2GAMEKEYMAP) {
        const bool onX = row.axis == kAxisX;
        if (!Fires(row, onX ? lastX : lastY, onX ? x : y))
            continue;
        uint8_t& pressed = m_directionPressed[row.gameKey - kFirstDirectionKey];
        const uint8_t now = row.event == kPress ? 1 : 0;
        // A row can fire without changing the key: Y going 60, 70, 60 crosses 64 again while the
        // key is still down, and 90 to 100 crosses the release threshold with no press before it.
        if (pressed == now)
            continue;
        pressed = now;
        DoNotification(row.event, static_cast<uint8_t>(row.gameKey));
    }
}

void LarkDevice::DoNotification(uint32_t event, uint8_t gameKey)
{
    // Direction keys are reported as P-keys that follow the real ones, 0 to 24. The event number
    // is turned round here, since kPress is 0 but a pressed key is reported as 1.
    m_buttons.Report(Id(), ButtonDetail {kEDMButtonPKey, gameKey, static_cast<uint8_t>(event == kPress ? 1 : 0), {}},
                     0);
}
