#pragma once

#include <QObject>

#include <cstdint>
#include <functional>
#include <memory>

class QSocketNotifier;
struct xcb_connection_t;

// A key combination taken for the whole X session: grabbed on the root
// window through a connection of our own to the X server, so that pressing
// it anywhere calls `pressed` with the hot key's id, whatever Qt's own
// platform is. Caps Lock and Num Lock do not matter. Without an X server, or
// when another client holds the combination, nothing is grabbed.
class QVHotKey : public QObject {
public:
    // X modifier masks.
    static constexpr std::uint16_t kShift = 1 << 0;
    static constexpr std::uint16_t kControl = 1 << 2;
    static constexpr std::uint16_t kSuper = 1 << 6; // Mod4

    QVHotKey(std::uint32_t keysym, std::uint16_t modifiers, int id, std::function<void(int id)> pressed);
    ~QVHotKey() override;
    QVHotKey(const QVHotKey&) = delete;
    QVHotKey& operator=(const QVHotKey&) = delete;

    bool isGrabbed() const { return m_grabbed; }

private:
    bool grab();
    void ungrab();
    void readEvents();

    xcb_connection_t* m_connection = nullptr;
    std::uint32_t m_root = 0;
    std::uint8_t m_keycode = 0;
    const std::uint32_t m_keysym;
    const std::uint16_t m_modifiers;
    const int m_id;
    std::function<void(int)> m_pressed;
    std::unique_ptr<QSocketNotifier> m_notifier;
    bool m_grabbed = false;
};
