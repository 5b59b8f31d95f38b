#pragma once

#include <memory>

struct _XDisplay;

namespace testsupport {

// Holds an X server grabbed from a connection of its own: the server serves
// no other client until the grab ends, so their round trips stall meanwhile.
class XServerGrab {
public:
    // nullptr when the display cannot be reached. Returns once the server
    // has granted the grab.
    static std::unique_ptr<XServerGrab> grab(const char* displayName);
    // Ends the grab, as release() does.
    ~XServerGrab();

    XServerGrab(const XServerGrab&) = delete;
    XServerGrab& operator=(const XServerGrab&) = delete;

    // Lets the other clients be served again; later calls do nothing.
    void release();

private:
    explicit XServerGrab(_XDisplay* display) : m_display(display) {}

    _XDisplay* m_display;
};

} // namespace testsupport
