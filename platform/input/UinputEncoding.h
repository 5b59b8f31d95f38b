#pragma once

#include "platform/input/EventPoster.h"

#include <linux/input.h>

#include <cstdint>
#include <optional>
#include <vector>

// What the uinput backend writes to /dev/uinput: plain input_event records,
// each report closed by a SYN_REPORT.
namespace platform::input::uinput {

std::vector<input_event> keyEvents(int keyCode, bool down);
std::vector<input_event> buttonEvents(MouseButton button, bool down);
std::vector<input_event> wheelEvents(int steps);
std::vector<input_event> relativeMotionEvents(int dx, int dy);

// A character typed on a US layout: Shift around the key where needed.
// Empty for characters that layout lacks.
std::vector<input_event> characterEvents(char32_t character);

// The capabilities the virtual device announces: every key of the key map,
// the three buttons, relative motion and the wheel.
struct DeviceCapabilities {
    std::vector<std::uint16_t> eventTypes;
    std::vector<std::uint16_t> keys;
    std::vector<std::uint16_t> relativeAxes;
};
DeviceCapabilities deviceCapabilities();

} // namespace platform::input::uinput
