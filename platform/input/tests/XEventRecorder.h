#pragma once

#include <QPoint>
#include <QString>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

struct _XDisplay;

namespace testsupport {

// A small X client for tests: it opens a window over the whole screen, takes
// the keyboard focus and records, on a thread of its own, every key, button
// and motion event it receives, with the server's time stamp and, for key
// presses, the text the press types (as a real application decodes it,
// through an input context).
class XEventRecorder {
public:
    enum class Kind { KeyDown, KeyUp, ButtonDown, ButtonUp, Motion };

    struct Event {
        Kind kind;
        unsigned detail = 0;         // keycode or button
        unsigned long serverTime = 0; // milliseconds of the server's clock
        std::chrono::steady_clock::time_point receivedAt; // when this client read it
        QPoint position;             // root coordinates
        unsigned modifiers = 0;      // the core state mask before the event
        QString text;                // what a key press types
    };

    // nullptr when the display cannot be opened or the window never gets
    // the focus.
    static std::unique_ptr<XEventRecorder> open(const char* displayName);
    ~XEventRecorder();

    XEventRecorder(const XEventRecorder&) = delete;
    XEventRecorder& operator=(const XEventRecorder&) = delete;

    std::vector<Event> events() const;

    // Waits until the events received so far satisfy `done`, at most
    // `timeout`; true when they do.
    bool waitUntil(const std::function<bool(const std::vector<Event>&)>& done,
                   std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

    // Waits for at least `count` events of the given kinds (all kinds when
    // empty).
    bool waitForCount(std::size_t count, std::vector<Kind> kinds = {},
                      std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

    // The text of every key press so far, in order.
    QString typedText() const;

    void clear();

    static const char* kindName(Kind kind);

private:
    XEventRecorder() = default;
    bool createWindow();
    void run(std::stop_token stop);

    _XDisplay* m_display = nullptr;
    unsigned long m_window = 0;
    void* m_inputMethod = nullptr;
    void* m_inputContext = nullptr;
    bool m_focused = false;
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    std::vector<Event> m_events;
    int m_wakePipe[2] = {-1, -1};
    std::jthread m_thread;
};

} // namespace testsupport
