/*
 * Stands in for a real event poster in tests: instead of sending input anywhere, it turns a call
 * into a line of text that the test can compare. The posting methods format their arguments and
 * hand them to note(), which puts the time in front, stores the line and reports success. A test
 * then reads the lines back with or without their times, and may empty the list between steps. One
 * mutex guards the list, so posting and reading may happen on different threads.
 */
#pragma once

#include "platform/input/EventPoster.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <mutex>

// An event poster that writes down what it is asked to post, one line per
// call, with the time a clock gives: "12 down 0", "12 up 0",
// "30 button down left", "30 wheel 1", "40 type é", "40 text héllo". The
// Caps Lock state follows posted Caps Lock presses.
class RecordingPoster final : public platform::input::EventPoster
{
public:
    explicit RecordingPoster(std::function<std::uint32_t()> clock = {}) : m_clock(std::move(clock)) {}

    QString backendName() const override { return QStringLiteral("recording"); }
    bool keyDown(int keyCode) override
    {
        // The press alone flips the state, so a down and up of key 57 changes it once.
        if (keyCode == 57)
            m_capsLockOn = !m_capsLockOn;
        return note(QStringLiteral("down %1").arg(keyCode));
    }
    bool keyUp(int keyCode) override { return note(QStringLiteral("up %1").arg(keyCode)); }
    bool buttonDown(platform::input::MouseButton button) override { return note("button down " + name(button)); }
    bool buttonUp(platform::input::MouseButton button) override { return note("button up " + name(button)); }
    bool scrollWheel(int steps) override { return note(QStringLiteral("wheel %1").arg(steps)); }
    bool movePointerTo(QPoint p) override { return note(QStringLiteral("move to %1,%2").arg(p.x()).arg(p.y())); }
    bool movePointerBy(QPoint p) override { return note(QStringLiteral("move by %1,%2").arg(p.x()).arg(p.y())); }
    std::optional<QPoint> pointerPosition() override { return std::nullopt; }
    bool typeCharacter(char32_t c) override
    {
        return note(QStringLiteral("type ") + QString::fromUcs4(&c, 1));
    }
    bool typeText(std::u32string_view text) override
    {
        return note(QStringLiteral("text ") + QString::fromUcs4(text.data(), qsizetype(text.size())));
    }
    std::optional<bool> capsLockIsOn() override { return m_capsLockOn; }
    void finishTyping() override { note(QStringLiteral("finish")); }

    void setCapsLock(bool on) { m_capsLockOn = on; }

    // The lines so far, without their times.
    QStringList calls() const
    {
        std::lock_guard lock(m_mutex);
        QStringList result;
        // A line starts with its time and a space, so dropping the first field turns "12 button
        // down left" into "button down left".
        for (const QString& line : m_lines)
            result << line.section(' ', 1);
        return result;
    }
    // The lines so far, with their times.
    QStringList timedCalls() const
    {
        std::lock_guard lock(m_mutex);
        return m_lines;
    }
    void clear()
    {
        std::lock_guard lock(m_mutex);
        m_lines.clear();
    }

private:
    static QString name(platform::input::MouseButton button)
    {
        switch (button) {
        case platform::input::MouseButton::Left:
            return QStringLiteral("left");
        case platform::input::MouseButton::Right:
            return QStringLiteral("right");
        case platform::input::MouseButton::Middle:
            return QStringLiteral("middle");
        case platform::input::MouseButton::Back:
            return QStringLiteral("back");
        case platform::input::MouseButton::Forward:
            return QStringLiteral("forward");
        }
        // A value outside the five cases gives an empty name, and the line then ends after "button
        // down ".
        return {};
    }

    bool note(const QString& what)
    {
        std::lock_guard lock(m_mutex);
        // Without a clock the time is 0. The clock runs while the mutex is held, so it must not
        // call back into this object. The text goes in last, which keeps a "%1" typed by the test
        // from being taken for a placeholder.
        m_lines << QStringLiteral("%1 %2").arg(m_clock ? m_clock() : 0).arg(what);
        return true;
    }

    std::function<std::uint32_t()> m_clock;
    mutable std::mutex m_mutex;
    QStringList m_lines;
    bool m_capsLockOn = false;
};
