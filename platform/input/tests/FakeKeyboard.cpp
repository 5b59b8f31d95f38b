/*
 * Plays a keyboard on an X connection of its own: it sends key events through XTest, sets the
 * server's auto-repeat and can grab the keyboard. The first change to a repeat setting records the
 * value found, and the destructor puts back what was recorded. Key events and repeat changes end
 * with XSync, so the server has processed them when the call returns.
 */
#include "FakeKeyboard.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace testsupport {

std::unique_ptr<FakeKeyboard> FakeKeyboard::open(const char* displayName)
{
    Display* display = XOpenDisplay(displayName);
    if (!display)
        return nullptr;
    int event = 0, error = 0, major = 0, minor = 0;
    if (!XTestQueryExtension(display, &event, &error, &major, &minor)) {
        XCloseDisplay(display);
        return nullptr;
    }
    return std::unique_ptr<FakeKeyboard>(new FakeKeyboard(display));
}

FakeKeyboard::~FakeKeyboard()
{
    // Repeat settings belong to the server and outlast this connection, so those changed are
    // restored before it closes.
    if (m_rateBefore)
        XkbSetAutoRepeatRate(m_display, XkbUseCoreKbd, m_rateBefore->delay, m_rateBefore->interval);
    // The condition asks whether a value was recorded; the dereference below it reads that value,
    // which may be false.
    if (m_repeatOnBefore)
        *m_repeatOnBefore ? XAutoRepeatOn(m_display) : XAutoRepeatOff(m_display);
    XSync(m_display, False);
    XCloseDisplay(m_display);
}

void FakeKeyboard::send(unsigned keycode, bool down, std::chrono::milliseconds delay)
{
    // The server holds back this connection's later requests until the delay has passed, so the
    // XSync below waits for it as well.
    XTestFakeKeyEvent(m_display, keycode, down ? True : False, static_cast<unsigned long>(delay.count()));
    XSync(m_display, False);
}

void FakeKeyboard::press(unsigned keycode, std::chrono::milliseconds delay)
{
    send(keycode, true, delay);
}

void FakeKeyboard::release(unsigned keycode, std::chrono::milliseconds delay)
{
    send(keycode, false, delay);
}

void FakeKeyboard::tap(unsigned keycode)
{
    press(keycode);
    release(keycode);
}

void FakeKeyboard::setAutoRepeat(std::chrono::milliseconds delay, std::chrono::milliseconds interval)
{
    // Only the first call records: after 200/20 and then 300/30, the destructor still restores the
    // rate from before both. If the rate cannot be read, nothing is recorded or restored.
    if (!m_rateBefore) {
        RepeatRate before;
        if (XkbGetAutoRepeatRate(m_display, XkbUseCoreKbd, &before.delay, &before.interval))
            m_rateBefore = before;
    }
    XkbSetAutoRepeatRate(m_display, XkbUseCoreKbd, static_cast<unsigned>(delay.count()),
                         static_cast<unsigned>(interval.count()));
    XSync(m_display, False);
}

void FakeKeyboard::enableAutoRepeat(bool on)
{
    if (!m_repeatOnBefore) {
        XKeyboardState state {};
        XGetKeyboardControl(m_display, &state);
        m_repeatOnBefore = state.global_auto_repeat == AutoRepeatModeOn;
    }
    on ? XAutoRepeatOn(m_display) : XAutoRepeatOff(m_display);
    XSync(m_display, False);
}

bool FakeKeyboard::grabKeyboard()
{
    // The window is made once and kept for later grabs; the server destroys it when the connection
    // closes.
    if (!m_grabWindow) {
        m_grabWindow = XCreateSimpleWindow(m_display, DefaultRootWindow(m_display), 0, 0, 10, 10, 0, 0, 0);
        XMapWindow(m_display, m_grabWindow);
        XSync(m_display, False);
    }
    // The window must be viewable; the server maps it at once when no window
    // manager runs.
    return XGrabKeyboard(m_display, m_grabWindow, False, GrabModeAsync, GrabModeAsync, CurrentTime) == GrabSuccess;
}

} // namespace testsupport
