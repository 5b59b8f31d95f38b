/*
 * Two implementations of the event poster interface to derive from. One answers its calls with
 * fixed values and touches no device; the other holds a shared poster and returns whatever that
 * one answers. A derived class replaces the calls it wants to observe and inherits the rest.
 */
#pragma once

// Bases of the test and benchmark posters that watch one kind of input and
// override only its calls.

#include "platform/input/EventPoster.h"

#include <memory>
#include <utility>

// Accepts every event and posts nothing. The pointer's place is unknown and
// Caps Lock is off.
class NullEventPoster : public platform::input::EventPoster {
public:
    QString backendName() const override { return QStringLiteral("null"); }
    bool keyDown(int) override { return true; }
    bool keyUp(int) override { return true; }
    bool buttonDown(platform::input::MouseButton) override { return true; }
    bool buttonUp(platform::input::MouseButton) override { return true; }
    bool scrollWheel(int) override { return true; }
    bool movePointerTo(QPoint) override { return true; }
    bool movePointerBy(QPoint) override { return true; }
    std::optional<QPoint> pointerPosition() override { return std::nullopt; }
    bool typeCharacter(char32_t) override { return true; }
    // A filled optional holding false: the lock is known to be off. Testing the optional itself
    // gives true, unlike the empty one from pointerPosition().
    std::optional<bool> capsLockIsOn() override { return false; }
    void finishTyping() override {}
};

// Passes every call on to another poster.
class ForwardingEventPoster : public platform::input::EventPoster {
public:
    // The inner poster must not be null, as the calls below use it unchecked.
    explicit ForwardingEventPoster(std::shared_ptr<platform::input::EventPoster> inner) : m_inner(std::move(inner)) {}

    QString backendName() const override { return m_inner->backendName(); }
    bool keyDown(int keyCode) override { return m_inner->keyDown(keyCode); }
    bool keyUp(int keyCode) override { return m_inner->keyUp(keyCode); }
    bool buttonDown(platform::input::MouseButton button) override { return m_inner->buttonDown(button); }
    bool buttonUp(platform::input::MouseButton button) override { return m_inner->buttonUp(button); }
    bool scrollWheel(int steps) override { return m_inner->scrollWheel(steps); }
    bool movePointerTo(QPoint position) override { return m_inner->movePointerTo(position); }
    bool movePointerBy(QPoint offset) override { return m_inner->movePointerBy(offset); }
    std::optional<QPoint> pointerPosition() override { return m_inner->pointerPosition(); }
    bool typeCharacter(char32_t character) override { return m_inner->typeCharacter(character); }
    // The text goes to the inner poster whole. A derived class that overrides only typeCharacter()
    // therefore does not see the characters of such a text; it has to override this call too.
    bool typeText(std::u32string_view text) override { return m_inner->typeText(text); }
    std::optional<bool> capsLockIsOn() override { return m_inner->capsLockIsOn(); }
    void finishTyping() override { m_inner->finishTyping(); }

private:
    std::shared_ptr<platform::input::EventPoster> m_inner;
};
