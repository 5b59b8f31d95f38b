#pragma once

#include "platform/input/KeyMap.h"

#include <bitset>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

struct _XDisplay;
class QWindow;

namespace platform::input {

// One key press or release on the desktop's keyboard, with the key named by
// the suite's key code (KeyMap.h). Modifier keys arrive as ordinary keys.
struct KeyEvent {
    int keyCode = -1;
    bool down = false;
    // Part of the X server's auto-repeat of a held key (a press, or a
    // release that a press follows at once), or a second press of a held key
    // without a release between. The key stays held.
    bool autoRepeat = false;
    // The X server's time of the event, in milliseconds.
    std::uint32_t time = 0;
    // Whether the Caps Lock lock was on as the server had it just before the
    // event. A press of Caps Lock finds it off and switches it on, or finds
    // it on and switches it off (at the key's release).
    bool capsLockWasOn = false;
};

// How the X server repeats a held key: the wait before the first repeat and
// the time between repeats.
struct AutoRepeatRate {
    std::chrono::milliseconds delay{0};
    std::chrono::milliseconds interval{0};
};

// Watches the desktop's keyboard and hands every key press and release to a
// handler on the thread that made the source (the main thread). Keys without
// a suite key code are left out. The source keeps a table of the keys held,
// read from the server when it starts and kept by the events since. Events
// still on their way to the program when it starts are handed on as well;
// the server counted them in the table already, which the first of them of
// each key sets right.
//
// Two kinds exist: a listen-only source sees every application's keys and
// never changes where they go; an exclusive source takes the keyboard grab
// for a window of this program, so that the keys reach no other client (the
// window manager's shortcuts included), no widget of this program and no
// listen-only source of this program either (their held keys stay true).
class KeyEventSource {
public:
    using Handler = std::function<void(const KeyEvent&)>;

    virtual ~KeyEventSource();

    KeyEventSource(const KeyEventSource&) = delete;
    KeyEventSource& operator=(const KeyEventSource&) = delete;

    void setHandler(Handler handler) { m_handler = std::move(handler); }

    // Starts delivering; true when running afterwards (also when it ran
    // already). False when the source cannot watch: the connection is lost,
    // or, for an exclusive source, the grab cannot be taken (another client
    // holds it, the window is not on screen).
    virtual bool start() = 0;
    // Stops delivering (gives the grab back); start() may follow again.
    virtual void stop() = 0;
    bool isRunning() const { return m_running; }

    // Whether a key is held, as far as the source knows.
    bool isKeyDown(int keyCode) const;
    // How many key events of suite keys it has read while running.
    std::uint64_t eventsSeen() const { return m_eventsSeen; }

    // The Caps Lock lock; nullopt when the server cannot tell.
    std::optional<bool> capsLockIsOn() const;
    // How the server repeats a key when it is held: its auto-repeat delay
    // and interval; nullopt when it does not repeat that key (auto-repeat
    // switched off, for every key or for this one) or cannot tell.
    std::optional<AutoRepeatRate> autoRepeatRate(int keyCode) const;

protected:
    KeyEventSource() = default;

    // The connection the queries go through; set by the backend.
    void setDisplay(_XDisplay* display) { m_display = display; }
    _XDisplay* display() const { return m_display; }
    void setRunning(bool running) { m_running = running; }

    // Reads the server's key names again (after a keyboard change).
    bool readKeycodes();
    // Takes the held keys from a key map the backend read: a bit for each X
    // keycode, as the server's QueryKeymap answers, and the number of the
    // request that read it.
    void seedHeldKeys(const std::uint8_t (&keys)[32], unsigned long request);
    // Whether the server made an event it numbered `sequence` before it told
    // the held keys, so that the table counts the event already. The server
    // numbers each event by the last request it had handled; the low 16 bits
    // are compared, as the core events carry.
    bool madeBeforeSeed(unsigned long sequence) const;
    // One event of an X keycode, as the backend read it.
    struct ServerKeyEvent {
        unsigned xKeycode = 0;
        bool down = false;
        std::uint32_t time = 0;
        // Part of the server's auto-repeat, as the server marked it.
        bool serverRepeat = false;
        // The server made the event before it told the held keys, so the
        // table holds its effect already; the first such event of a key
        // shows how the key stood before it (a press found it up, a release
        // or a repeat held).
        bool countedInSeed = false;
        bool capsLockWasOn = false;
    };
    // Hands one event to the handler, keeping the held keys; only the held
    // keys change when handOn is false.
    void deliver(const ServerKeyEvent& event, bool handOn = true);

    // Exclusive sources of this program that hold the grab now.
    static int s_grabbingSources;

private:
    _XDisplay* m_display = nullptr;
    XKeycodeTable m_keycodes;
    std::bitset<128> m_held;
    unsigned long m_seedRequest = 0;
    // Keys with an event handed on since the table was read.
    std::bitset<128> m_deliveredSinceSeed;
    std::uint64_t m_eventsSeen = 0;
    bool m_running = false;
    Handler m_handler;
};

// A listen-only source: XInput2 raw key events of every keyboard, on a
// connection of its own to the named display (nullptr: $DISPLAY). Raw events
// carry no server auto-repeat; a second press of a held key is marked as a
// repeat. nullptr when the display or XInput 2.2 is missing.
std::unique_ptr<KeyEventSource> openListenOnlyKeySource(const char* displayName = nullptr);

// An exclusive source that grabs the keyboard for a window of this program
// while it runs; the window must be shown when the source starts. Works on
// Qt's X11 platform only: nullptr on others or for a null window.
std::unique_ptr<KeyEventSource> openExclusiveKeySource(QWindow* window);

} // namespace platform::input
