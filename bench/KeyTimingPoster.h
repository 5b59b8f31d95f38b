#pragma once

#include "platform/input/EventPoster.h"

#include <memory>
#include <utility>

// Base of the benchmarks' posters: they time key events and pass them on to
// a real poster when one is given (SUITE_BENCH_POST_TO_X); every other kind
// of input is accepted and dropped.
class KeyTimingPoster : public platform::input::EventPoster {
public:
    explicit KeyTimingPoster(std::unique_ptr<platform::input::EventPoster> inner) : m_inner(std::move(inner)) {}

    QString backendName() const override { return m_inner ? m_inner->backendName() : QStringLiteral("noting"); }
    bool keyDown(int code) override
    {
        NoteKey(true);
        return m_inner ? m_inner->keyDown(code) : true;
    }
    bool keyUp(int code) override
    {
        NoteKey(false);
        return m_inner ? m_inner->keyUp(code) : true;
    }
    bool buttonDown(platform::input::MouseButton) override { return true; }
    bool buttonUp(platform::input::MouseButton) override { return true; }
    bool scrollWheel(int) override { return true; }
    bool movePointerTo(QPoint) override { return true; }
    bool movePointerBy(QPoint) override { return true; }
    std::optional<QPoint> pointerPosition() override { return std::nullopt; }
    bool typeCharacter(char32_t) override { return true; }
    std::optional<bool> capsLockIsOn() override { return false; }
    void finishTyping() override {}

protected:
    // Called as a key event is about to be posted.
    virtual void NoteKey(bool down) = 0;

private:
    std::unique_ptr<platform::input::EventPoster> m_inner;
};
