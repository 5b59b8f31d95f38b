#pragma once

#include "platform/PriorityInheritingMutex.h"
#include "platform/input/EventPoster.h"

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <thread>
#include <vector>

struct _XDisplay;
struct _XkbDesc;

namespace platform::input {

// Posts events through the X server's XTest extension, so they reach X
// clients (Xwayland's included) as if they came from the core keyboard and
// pointer.
//
// Characters that the current layout cannot type are typed on a keycode
// that nothing uses, mapped for the moment to the character's keysym. The
// mapping stays until typing is finished and a short settling time has
// passed, so that every client has read the key press with the mapping it
// was made for; then the keycode is emptied again.
//
// Typing waits at times (for a borrowed keycode to settle, for a changed
// mapping to reach the clients); it never waits holding the lock that keys,
// buttons and the pointer take, so posting from other threads goes on.
class XTestEventPoster final : public EventPoster {
public:
    // Connects to the named display (nullptr: $DISPLAY). nullptr when there
    // is no display or it lacks XTest.
    static std::unique_ptr<XTestEventPoster> open(const char* displayName = nullptr);
    ~XTestEventPoster() override;

    XTestEventPoster(const XTestEventPoster&) = delete;
    XTestEventPoster& operator=(const XTestEventPoster&) = delete;

    QString backendName() const override;
    bool keyDown(int keyCode) override;
    bool keyUp(int keyCode) override;
    bool buttonDown(MouseButton button) override;
    bool buttonUp(MouseButton button) override;
    bool scrollWheel(int steps) override;
    bool movePointerTo(QPoint position) override;
    bool movePointerBy(QPoint offset) override;
    std::optional<QPoint> pointerPosition() override;
    bool typeCharacter(char32_t character) override;
    bool typeText(std::u32string_view text) override;
    std::optional<bool> capsLockIsOn() override;
    void finishTyping() override;

    // The X keycode a key code is posted as; 0 for keys without one.
    std::uint8_t xKeycodeForKeyCode(int keyCode) const;

    // Keycodes that this poster may borrow for characters, in the order it
    // borrows them.
    std::vector<std::uint8_t> spareKeycodes() const;

    // How long a borrowed keycode keeps its mapping after its last use.
    static constexpr std::chrono::milliseconds kSettleTime{500};

    // How long changed mappings are given to reach the clients before the
    // keys are pressed.
    static constexpr std::chrono::milliseconds kMappingChangeTime{15};

private:
    struct BorrowedKeycode {
        std::uint8_t keycode = 0;
        std::uint32_t keysym = 0; // 0 while the keycode is empty
        std::chrono::steady_clock::time_point lastUse{};
    };

    explicit XTestEventPoster(_XDisplay* display);
    bool readKeyboardLayout();
    bool postKey(std::uint8_t keycode, bool down);
    bool postButton(unsigned button, bool down);
    bool flush();
    bool usable() const;
    struct Stroke {
        std::uint8_t keycode;
        bool shift;
    };
    std::optional<Stroke> layoutStroke(std::uint32_t keysym, unsigned lockedMods, unsigned group) const;
    BorrowedKeycode* borrowedFor(std::uint32_t keysym);
    bool borrowKeycodeFor(std::uint32_t keysym, const std::vector<std::uint32_t>& keep,
                          std::unique_lock<PriorityInheritingMutex>& lock);
    bool pressStroke(const Stroke& stroke);
    bool isSpare(std::uint8_t keycode) const;
    void restoreBorrowedKeycodes();
    void restorerLoop(std::stop_token stop);
    static void connectionLost(_XDisplay* display, void* self);

    _XDisplay* m_display = nullptr;
    // Both locks are taken by the real-time playback thread as it posts and
    // held by normal threads across round trips to the X server, so a
    // holder runs at a real-time waiter's priority until it lets go.
    // One piece of typing at a time; taken before m_mutex.
    PriorityInheritingMutex m_typingMutex;
    // Guards the connection and everything below.
    mutable PriorityInheritingMutex m_mutex;
    // Set while typeText runs, so that the borrowed keycodes stay mapped
    // while it waits without m_mutex.
    bool m_typing = false;
    _XkbDesc* m_keyboard = nullptr;
    bool m_layoutStale = true;
    bool m_connectionLost = false;
    std::array<std::uint8_t, 128> m_keycodeByKeyCode{};
    std::vector<BorrowedKeycode> m_borrowed;
    int m_symbolsPerKeycode = 0;
    bool m_restoreWanted = false;
    std::condition_variable_any m_restoreWake;
    std::jthread m_restorer;
};

} // namespace platform::input
