/*
 * Maps the square of stick positions to distances from the centre and feeds the resulting report
 * to the backend between OpenKext and Close. One mutex guards the open flag and stays held across
 * the backend call, which is what makes Close wait for a feed.
 */
#include "LarkJoystick.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr uint8_t kStickCentre = 128;

uint8_t ReportByte(int offset)
{
    return static_cast<uint8_t>(std::clamp(offset + platform::joystick::kReportCentre, 0, 255));
}

} // namespace

platform::joystick::JoystickReport LarkJoystick::ReportFor(uint8_t x, uint8_t y, uint8_t button)
{
    const float cx = static_cast<float>(x) - kStickCentre;
    const float cy = static_cast<float>(y) - kStickCentre;
    const double r = std::sqrt(static_cast<double>(cx * cx + cy * cy));
    const float sx = cx < 0 ? -1.0f : 1.0f;
    const float sy = cy < 0 ? -1.0f : 1.0f;
    int jx = 0;
    int jy = 0;
    if (std::fabs(cx) > std::fabs(cy)) {
        jx = static_cast<int>(std::trunc(sx * std::min(r, 128.0)));
        jy = static_cast<int>(std::trunc(sy * std::min(std::fabs(cy * static_cast<float>(jx) / cx), 128.0f)));
    } else if (cy != 0) {
        // For (160, 64) the offsets are 32 and -64 and r is 71.55, so jy is -71, jx is 35 and the
        // report holds 162 and 56.
        jy = static_cast<int>(std::trunc(sy * std::min(r, 128.0)));
        jx = static_cast<int>(std::trunc(sx * std::min(std::fabs(cx * static_cast<float>(jy) / cy), 128.0f)));
    }
    return {ReportByte(jx), ReportByte(jy), 0, 0, static_cast<uint8_t>(button ? 1 : 0), 0, 0, 0};
}

int LarkJoystick::OpenKext()
{
    {
        // Released before FeedJoystick, which locks the same non-recursive mutex.
        std::lock_guard lock(m_mutex);
        m_open = true;
    }
    return FeedJoystick(kStickCentre, kStickCentre, 0);
}

int LarkJoystick::FeedJoystick(uint8_t x, uint8_t y, uint8_t button)
{
    std::lock_guard lock(m_mutex);
    if (m_open)
        m_backend.feedJoystick(ReportFor(x, y, button));
    return 0;
}

void LarkJoystick::Close()
{
    std::lock_guard lock(m_mutex);
    m_open = false;
}
