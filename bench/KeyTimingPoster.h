#pragma once

#include "TestEventPosters.h"

#include <memory>
#include <utility>

// Base of the benchmarks' posters: they time key events and pass them on to
// a real poster when one is given (SUITE_BENCH_POST_TO_X); every other kind
// of input is accepted and dropped. A key is timed once the real poster's
// call has returned, so the time includes its round trip. The real poster
// gets F19 for every key, so nothing is typed into the focused window.
class KeyTimingPoster : public NullEventPoster {
public:
    static constexpr int kF19 = 80;

    explicit KeyTimingPoster(std::unique_ptr<platform::input::EventPoster> inner) : m_inner(std::move(inner)) {}

    QString backendName() const override { return m_inner ? m_inner->backendName() : QStringLiteral("noting"); }
    bool keyDown(int code) override
    {
        const bool posted = m_inner ? m_inner->keyDown(kF19) : true;
        NoteKey(code, true);
        return posted;
    }
    bool keyUp(int code) override
    {
        const bool posted = m_inner ? m_inner->keyUp(kF19) : true;
        NoteKey(code, false);
        return posted;
    }

protected:
    // Called once a key event has been posted.
    virtual void NoteKey(int code, bool down) = 0;

private:
    std::unique_ptr<platform::input::EventPoster> m_inner;
};
