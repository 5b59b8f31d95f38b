#pragma once

#include <QString>
#include <QTimer>
#include <QVariant>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

namespace platform {
class UserDefaults;
}
namespace platform::input {
class KeyEventSource;
struct KeyEvent;
} // namespace platform::input

class ZKHotKeyHandler;

// Receives the profile-cycling keystroke (the application controller).
class ZKHotKeyHandlerDelegate
{
public:
    virtual ~ZKHotKeyHandlerDelegate() = default;
    virtual void activateNextProfile(ZKHotKeyHandler* sender) = 0;
};

// The profile-cycling hot key: one keystroke (a key and its modifiers),
// stored in the setting "ProfileCyclingCmd", that switches to the next
// profile whichever application is in front. The handler only listens: it
// never takes a key from anyone. Whenever a key goes down or a modifier
// changes while the chosen key and all its chosen modifiers are held (more
// modifiers do not matter), it asks its delegate to activate the next
// profile; while the keystroke stays held it asks again at the X server's
// auto-repeat delay and rate (unless the server repeats no such key). Main
// thread only.
class ZKHotKeyHandler
{
public:
    static constexpr const char* kProfileCyclingCmdKey = "ProfileCyclingCmd";

    explicit ZKHotKeyHandler(platform::UserDefaults& settings);
    ZKHotKeyHandler(platform::UserDefaults& settings, ZKHotKeyHandlerDelegate* delegate);
    ~ZKHotKeyHandler();

    ZKHotKeyHandler(const ZKHotKeyHandler&) = delete;
    ZKHotKeyHandler& operator=(const ZKHotKeyHandler&) = delete;

    ZKHotKeyHandlerDelegate* delegate() const { return mDelegate; }
    // The active keystroke, (key code << 16) | modifier bits; -1 for none.
    std::int32_t profileCyclingCommand() const { return mProfileCyclingCmd; }

    // Reads the setting again and watches the keyboard for the keystroke;
    // a setting of -1, or one that is no integer, means no hot key.
    void startSendingHotKeyEvents();
    void stopSendingHotKeyEvents();

    // Whether the keyboard is being watched.
    bool isWatching() const;
    // What watches it; nullptr before the first start with a keystroke.
    const platform::input::KeyEventSource* eventTap() const { return mEventTap.get(); }

    // The keystroke a stored setting holds: the stored integer with its four
    // bytes reversed; nullopt for a value that is no 32-bit integer.
    static std::optional<std::int32_t> keystrokeFromSetting(const QVariant& stored);

private:
    void onKeyEvent(const platform::input::KeyEvent& event);
    void repeatFired();
    // Asks the delegate when the keystroke is held.
    void switchIfHeld();
    bool keystrokeKeyHeld() const;

    platform::UserDefaults& mSettings;
    ZKHotKeyHandlerDelegate* mDelegate = nullptr;
    std::unique_ptr<platform::input::KeyEventSource> mEventTap;
    std::int32_t mProfileCyclingCmd = -1;
    // Raw key events carry no auto-repeat: the held keystroke repeats here.
    QTimer mRepeatTimer;
    std::chrono::milliseconds mRepeatInterval{40};
};
