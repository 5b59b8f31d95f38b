/*
 * Turns key, button, wheel, motion and typing requests into the input_event records that a uinput
 * device takes. The functions keep no state and do no writing; a request that has no encoding
 * gives an empty vector, which callers can tell from a real report. The capabilities are built
 * from the same key map and button codes as the events, so the two have to change together: the
 * kernel drops events whose codes the device did not announce.
 */
#include "platform/input/UinputEncoding.h"

#include "platform/input/KeyMap.h"

namespace platform::input::uinput {
namespace {

// A key code of the key map, not an evdev code; keyEvents translates it.
constexpr int kShiftKeyCode = 56;

input_event record(std::uint16_t type, std::uint16_t code, std::int32_t value)
{
    input_event event{};
    event.type = type;
    event.code = code;
    event.value = value;
    return event;
}

input_event report()
{
    return record(EV_SYN, SYN_REPORT, 0);
}

// 0 stands for a button without a code, and buttonEvents turns it into no events.
std::uint16_t buttonCode(MouseButton button)
{
    switch (button) {
    case MouseButton::Left:
        return BTN_LEFT;
    case MouseButton::Right:
        return BTN_RIGHT;
    case MouseButton::Middle:
        return BTN_MIDDLE;
    case MouseButton::Back:
        return BTN_SIDE;
    case MouseButton::Forward:
        return BTN_EXTRA;
    }
    return 0;
}

} // namespace

std::vector<input_event> keyEvents(int keyCode, bool down)
{
    const auto* row = keyMapRowForKeyCode(keyCode);
    if (!row)
        return {};
    return {record(EV_KEY, row->evdevCode, down ? 1 : 0), report()};
}

std::vector<input_event> buttonEvents(MouseButton button, bool down)
{
    const auto code = buttonCode(button);
    if (code == 0)
        return {};
    return {record(EV_KEY, code, down ? 1 : 0), report()};
}

std::vector<input_event> wheelEvents(int steps)
{
    if (steps == 0)
        return {};
    return {record(EV_REL, REL_WHEEL, steps), report()};
}

// Both axes share one report, so a diagonal move arrives as one step. An axis that does not move
// is left out, and no movement at all gives no report either.
std::vector<input_event> relativeMotionEvents(int dx, int dy)
{
    std::vector<input_event> events;
    if (dx != 0)
        events.push_back(record(EV_REL, REL_X, dx));
    if (dy != 0)
        events.push_back(record(EV_REL, REL_Y, dy));
    if (!events.empty())
        events.push_back(report());
    return events;
}

// Each press and release is a report of its own, which keeps Shift down before the key and up
// after it. A capital A gives eight records: Shift down, key down, key up and Shift up, each
// followed by its SYN_REPORT.
std::vector<input_event> characterEvents(char32_t character)
{
    const auto stroke = usKeystrokeForCharacter(character);
    if (!stroke)
        return {};
    std::vector<input_event> events;
    auto append = [&](const std::vector<input_event>& more) { events.insert(events.end(), more.begin(), more.end()); };
    if (stroke->shift)
        append(keyEvents(kShiftKeyCode, true));
    append(keyEvents(stroke->keyCode, true));
    append(keyEvents(stroke->keyCode, false));
    if (stroke->shift)
        append(keyEvents(kShiftKeyCode, false));
    return events;
}

DeviceCapabilities deviceCapabilities()
{
    DeviceCapabilities capabilities;
    capabilities.eventTypes = {EV_SYN, EV_KEY, EV_REL};
    for (const auto& row : keyMapRows())
        capabilities.keys.push_back(row.evdevCode);
    for (const auto button : {MouseButton::Left, MouseButton::Right, MouseButton::Middle, MouseButton::Back,
                              MouseButton::Forward})
        capabilities.keys.push_back(buttonCode(button));
    capabilities.relativeAxes = {REL_X, REL_Y, REL_WHEEL};
    return capabilities;
}

} // namespace platform::input::uinput
