#pragma once

#include "platform/joystick/VirtualJoystick.h"

#include <cstdint>
#include <mutex>

// The plug-in's side of the virtual joystick: turns stick positions into the
// joystick's report and hands them to the process's joystick backend. Made
// when the joystick arrives, shared by the handler and its gameboards, and
// closed when the joystick goes: from then on it feeds nothing.
class LarkJoystick {
public:
    explicit LarkJoystick(platform::joystick::JoystickBackend& backend) : m_backend(backend) {}

    // Starts feeding, with the stick at rest; 0.
    int OpenKext();
    // Feeds the report of a stick position (0 to 255 each, centre 128) and
    // the button (0 or 1); 0. Does nothing before OpenKext or after Close.
    int FeedJoystick(uint8_t x, uint8_t y, uint8_t button);
    // Waits for a feed under way; none follows.
    void Close();

    // The longer offset from the centre becomes the distance from the centre
    // (at most 128), the shorter keeps its ratio to the longer; the report's
    // centre is 127.
    static platform::joystick::JoystickReport ReportFor(uint8_t x, uint8_t y, uint8_t button);

private:
    platform::joystick::JoystickBackend& m_backend;
    std::mutex m_mutex;
    bool m_open = false;
};
