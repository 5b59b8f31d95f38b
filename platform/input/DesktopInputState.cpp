/*
 * Answers questions about keys, lock indicators, the pointer and its acceleration over an X
 * connection of its own. Public calls take m_mutex, check usable(), ask the server and check
 * usable() again, because a lost connection shows only as a flag that connectionLost sets during
 * an Xlib call. Key questions first go through refreshKeyboard, which rebuilds the keycode table
 * after a keyboard change. sharedDesktopInputState keeps one instance for the process and replaces
 * it when the display changes or the connection is lost.
 */
#include "platform/input/DesktopInputState.h"

#include "platform/input/KeyMap.h"
#include "platform/input/XConnectionGuard.h"

#include <QByteArray>
#include <QDebug>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>

#include <limits>

namespace platform::input {
namespace {

const char* indicatorName(KeyLock lock)
{
    switch (lock) {
    case KeyLock::CapsLock:
        return "Caps Lock";
    case KeyLock::NumLock:
        return "Num Lock";
    case KeyLock::ScrollLock:
        return "Scroll Lock";
    }
    return nullptr;
}

// The pointer our requests are about: the client pointer when one was chosen
// for us, else the first master pointer, which the server then uses.
int clientPointer(Display* display)
{
    int pointer = 0;
    if (XIGetClientPointer(display, None, &pointer) && pointer > 0)
        return pointer;
    int count = 0;
    XIDeviceInfo* devices = XIQueryDevice(display, XIAllMasterDevices, &count);
    // The call above may have written to pointer, and the loop needs 0 to start. The result stays
    // 0 when there is no master pointer, which open() treats as a failure.
    pointer = 0;
    for (int i = 0; i < count && pointer == 0; ++i)
        if (devices[i].use == XIMasterPointer)
            pointer = devices[i].deviceid;
    if (devices)
        XIFreeDeviceInfo(devices);
    return pointer;
}

} // namespace

// Back follows Right with a jump to 8 because X uses 4 to 7 for scrolling by convention. A value
// outside the enumeration gives 0, which is no button.
unsigned xButtonNumber(MouseButton button)
{
    switch (button) {
    case MouseButton::Left:
        return 1;
    case MouseButton::Middle:
        return 2;
    case MouseButton::Right:
        return 3;
    case MouseButton::Back:
        return 8;
    case MouseButton::Forward:
        return 9;
    }
    return 0;
}

std::unique_ptr<DesktopInputState> DesktopInputState::open(const char* displayName)
{
    Display* display = XOpenDisplay(displayName);
    if (!display) {
        qInfo("Desktop input state: no X display");
        return nullptr;
    }
    // Only event is kept, as the base for XKB events. XQueryExtension below therefore writes its
    // own event and error bases into error, so that event is not overwritten.
    int opcode = 0, event = 0, error = 0;
    int xkbMajor = XkbMajorVersion, xkbMinor = XkbMinorVersion;
    int xiMajor = 2, xiMinor = 0;
    if (!XkbQueryExtension(display, &opcode, &event, &error, &xkbMajor, &xkbMinor)
        || !XQueryExtension(display, "XInputExtension", &opcode, &error, &error)
        || XIQueryVersion(display, &xiMajor, &xiMinor) != Success) {
        qWarning("Desktop input state: the X server lacks the XKB or XInput 2 extension");
        XCloseDisplay(display);
        return nullptr;
    }
    const int pointer = clientPointer(display);
    if (pointer <= 0) {
        qWarning("Desktop input state: the X server names no pointer");
        XCloseDisplay(display);
        return nullptr;
    }
    // From here the state owns the display and its destructor closes it; the failure paths above
    // have to close it themselves.
    std::unique_ptr<DesktopInputState> state(new DesktopInputState(display));
    state->m_xkbEventBase = event;
    state->m_pointerDevice = pointer;
    // Told of every change of the keyboard, the key names are read again only
    // when one came.
    constexpr unsigned long kKeyboardChanges = XkbNewKeyboardNotifyMask | XkbMapNotifyMask | XkbNamesNotifyMask;
    XkbSelectEvents(display, XkbUseCoreKbd, kKeyboardChanges, kKeyboardChanges);
    return state;
}

DesktopInputState::DesktopInputState(Display* display)
    : m_display(display)
{
    guardConnection(m_display, &DesktopInputState::connectionLost, this);
}

DesktopInputState::~DesktopInputState()
{
    closeGuardedConnection(m_display);
}

void DesktopInputState::connectionLost(Display*, void* self)
{
    // Called with m_mutex held, from inside the call that found the
    // connection gone.
    static_cast<DesktopInputState*>(self)->m_connectionLost = true;
    qWarning("Desktop input state: the connection to the X server is lost");
}

// Needs m_mutex held. A true answer holds only until the next Xlib call, which may find the
// connection gone, so callers ask again before they use a result.
bool DesktopInputState::usable() const
{
    return !m_connectionLost;
}

// Reads the flag without asking the server, so a loss goes unnoticed here until some other call
// has run into it.
bool DesktopInputState::connectionLost()
{
    std::lock_guard lock(m_mutex);
    return m_connectionLost;
}

bool DesktopInputState::refreshKeyboard()
{
    // Empties the event queue without blocking, since XNextEvent runs only while something is
    // pending. Several keyboard changes in a row lead to a single reload.
    while (usable() && XPending(m_display) > 0) {
        XEvent event;
        XNextEvent(m_display, &event);
        if (event.type == m_xkbEventBase)
            m_keyboardStale = true;
    }
    if (!usable())
        return false;
    if (!m_keyboardStale)
        return true;
    XkbDescPtr keyboard = XkbGetMap(m_display, 0, XkbUseCoreKbd);
    if (!keyboard)
        return false;
    const bool named = XkbGetNames(m_display, XkbKeyNamesMask | XkbKeyAliasesMask, keyboard) == Success;
    // The table is replaced and the stale mark cleared together. After a failure the mark stays
    // set, so the next call tries again, and a true result guarantees that m_keycodes is not null.
    if (named && usable()) {
        m_keycodes = std::make_unique<XKeycodeTable>(*keyboard);
        m_keyboardStale = false;
    }
    XkbFreeKeyboard(keyboard, 0, True);
    return named && usable();
}

std::optional<bool> DesktopInputState::keyIsDown(int keyCode)
{
    std::lock_guard lock(m_mutex);
    if (!refreshKeyboard())
        return std::nullopt;
    const unsigned keycode = m_keycodes->xKeycode(keyCode);
    char keys[32] = {};
    XQueryKeymap(m_display, keys);
    if (!usable())
        return std::nullopt;
    // The key map holds one bit per keycode, 32 bytes for 256 codes: keycode 38 is bit 6 of byte
    // 4. Keycode 0 means the key does not exist on this server.
    return keycode != 0 && (keys[keycode / 8] & (1 << (keycode % 8))) != 0;
}

std::optional<bool> DesktopInputState::keyLockIsOn(KeyLock lock)
{
    std::lock_guard guard(m_mutex);
    if (!usable())
        return std::nullopt;
    // True asks only for an existing atom. If nobody has interned the name, no indicator can bear
    // it, and the answer is false, not nullopt.
    const Atom name = XInternAtom(m_display, indicatorName(lock), True);
    if (!usable())
        return std::nullopt;
    if (name == None)
        return false;
    Bool on = False;
    if (!XkbGetNamedIndicator(m_display, name, nullptr, &on, nullptr, nullptr))
        return usable() ? std::optional<bool>(false) : std::nullopt;
    return on == True;
}

std::optional<DesktopInputState::PointerReading> DesktopInputState::readPointer()
{
    if (!usable())
        return std::nullopt;
    Window root = 0, child = 0;
    double rootX = 0, rootY = 0, windowX = 0, windowY = 0;
    XIButtonState buttons{};
    XIModifierState modifiers{};
    XIGroupState group{};
    const bool answered = XIQueryPointer(m_display, m_pointerDevice, DefaultRootWindow(m_display), &root, &child,
                                         &rootX, &rootY, &windowX, &windowY, &buttons, &modifiers, &group);
    PointerReading reading{QPoint(static_cast<int>(rootX), static_cast<int>(rootY)), {}};
    // mask_len counts bytes, so a mask of 1 byte covers bits 0 to 7 and buttons from 8 up read as
    // not pressed. Button 9 is bit 1 of byte 1.
    for (std::size_t button = 0; answered && button < reading.buttons.size(); ++button)
        reading.buttons[button] = static_cast<int>(button) < buttons.mask_len * 8 && XIMaskIsSet(buttons.mask, button);
    // Xlib allocates the mask and the caller frees it, so this comes before the early return.
    XFree(buttons.mask);
    if (!answered || !usable())
        return std::nullopt;
    return reading;
}

std::optional<QPoint> DesktopInputState::pointerPosition()
{
    std::lock_guard lock(m_mutex);
    const auto reading = readPointer();
    if (!reading)
        return std::nullopt;
    return reading->position;
}

std::optional<bool> DesktopInputState::pointerButtonIsDown(unsigned xButton)
{
    std::lock_guard lock(m_mutex);
    const auto reading = readPointer();
    if (!reading)
        return std::nullopt;
    return xButton < reading->buttons.size() && reading->buttons[xButton];
}

std::optional<PointerAcceleration> DesktopInputState::pointerAcceleration()
{
    std::lock_guard lock(m_mutex);
    if (!usable())
        return std::nullopt;
    int numerator = 0, denominator = 0, threshold = 0;
    XGetPointerControl(m_display, &numerator, &denominator, &threshold);
    // XGetPointerControl returns no status; the zeros set above remain if no reply came, and they
    // are rejected here along with a zero denominator.
    if (!usable() || numerator < 1 || denominator < 1)
        return std::nullopt;
    return PointerAcceleration{numerator, denominator};
}

bool DesktopInputState::setPointerAcceleration(PointerAcceleration acceleration)
{
    // The protocol carries both parts as signed 16-bit numbers, so 32767 passes and 32768 is
    // refused before anything is sent.
    constexpr int kLargest = std::numeric_limits<short>::max();
    if (acceleration.numerator < 1 || acceleration.numerator > kLargest || acceleration.denominator < 1
        || acceleration.denominator > kLargest)
        return false;
    std::lock_guard lock(m_mutex);
    if (!usable())
        return false;
    // True applies the fraction and False leaves the threshold alone, so the final 0 is ignored.
    XChangePointerControl(m_display, True, False, acceleration.numerator, acceleration.denominator, 0);
    // Waits until the server has handled the request, so a lost connection is noticed before
    // usable() is asked.
    XSync(m_display, False);
    return usable();
}

std::shared_ptr<DesktopInputState> sharedDesktopInputState()
{
    static std::mutex mutex;
    static QByteArray openedFor;
    static bool tried = false;
    static std::shared_ptr<DesktopInputState> state;
    std::lock_guard lock(mutex);
    // Opened again for another display, or after the server went away; a
    // display that cannot be opened is not tried again and again.
    const QByteArray display = qgetenv("DISPLAY");
    // A failed open leaves state null with tried set, so the same display is not tried again until
    // DISPLAY changes. Holders of a replaced state keep their old object through their shared_ptr.
    if (!tried || display != openedFor || (state && state->connectionLost())) {
        tried = true;
        openedFor = display;
        state = DesktopInputState::open();
    }
    return state;
}

} // namespace platform::input
