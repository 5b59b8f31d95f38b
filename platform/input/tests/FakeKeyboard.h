#pragma once

#include <chrono>
#include <memory>
#include <optional>

struct _XDisplay;

namespace testsupport {

// Presses and releases keys on an X server through XTest, by X keycode, as a
// user at the keyboard would; each call returns once the server has taken
// the event. A delay makes the server wait that long before it processes the
// event, so the event's time stamp lies that much later without the test
// sleeping.
class FakeKeyboard {
public:
    // nullptr when the display cannot be opened or lacks XTest.
    static std::unique_ptr<FakeKeyboard> open(const char* displayName);
    ~FakeKeyboard();

    FakeKeyboard(const FakeKeyboard&) = delete;
    FakeKeyboard& operator=(const FakeKeyboard&) = delete;

    void press(unsigned keycode, std::chrono::milliseconds delay = {});
    void release(unsigned keycode, std::chrono::milliseconds delay = {});
    void tap(unsigned keycode);

    // The server's auto-repeat delay and interval for every keyboard. Both
    // are the server's, not this connection's: the destructor puts back what
    // the server had before the first change, so the next test on the same
    // server starts from it.
    void setAutoRepeat(std::chrono::milliseconds delay, std::chrono::milliseconds interval);
    // Switches the server's auto-repeat on or off for every key; put back as
    // the rate is.
    void enableAutoRepeat(bool on);

    // Takes the keyboard grab for a window of this client, as a program
    // holding it would; false when the server refuses.
    bool grabKeyboard();

private:
    explicit FakeKeyboard(_XDisplay* display) : m_display(display) {}
    void send(unsigned keycode, bool down, std::chrono::milliseconds delay);

    struct RepeatRate {
        unsigned delay = 0;
        unsigned interval = 0;
    };

    _XDisplay* m_display;
    unsigned long m_grabWindow = 0;
    std::optional<RepeatRate> m_rateBefore;
    std::optional<bool> m_repeatOnBefore;
};

} // namespace testsupport
