#pragma once

#include "Utilities/Synchronization.h"

#include "platform/input/EventPoster.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

// Input that play states post while the play queue's lock is held is kept
// and posted once the lock is released. An X round trip can take
// milliseconds; posted under the lock it would hold up every other macro and
// every press and release on the main thread.

// One piece of input as a play state posted it.
struct CollectedEvent
{
    enum class Kind
    {
        KeyDown,
        KeyUp,
        ButtonDown,
        ButtonUp,
        Wheel,
        MoveTo,
        MoveBy,
        Character,
        Text,
        FinishTyping,
    };
    Kind kind;
    int value = 0; // key code, button or wheel steps
    QPoint point;
    std::u32string text;
};
using CollectedBatch = std::vector<CollectedEvent>;

// The batches collected under the play queue's lock, posted to the desktop
// in the order they were queued, whichever thread queued them. The playback
// thread posts them; other threads queue theirs and wake it, so the main
// thread never waits for a slow X server. The real-time playback thread
// shares the outbox's lock with normal threads, so the lock passes its
// priority on to whoever holds it; the playback thread touches a condition
// variable (and the plain mutex inside it) only when a thread waits.
class InputOutbox
{
public:
    InputOutbox();

    // Called with the play queue's lock held, which orders the batches.
    void Queue(CollectedBatch batch);
    bool HasQueued();
    // Called with the play queue's lock released: posts the queued batches
    // unless another thread is already doing so.
    void Post();
    // Posts every queued batch and then `batch` before it returns, after a
    // thread that is posting has finished. Called with the play queue's lock
    // held, so that nothing is queued meanwhile.
    void PostNow(CollectedBatch batch);
    // Waits until every queued batch has been posted, at most until the
    // deadline; false when it ran out.
    bool WaitUntilPosted(std::chrono::steady_clock::time_point deadline);
    // An empty batch to collect into: one posted before, its storage kept,
    // so that playing a step allocates nothing once a few have been posted
    // (the allocator's locks are shared with every other thread).
    CollectedBatch EmptyBatch();
    // Takes a batch back for EmptyBatch (emptied here).
    void Recycle(CollectedBatch batch);

private:
    // Posts and empties the queue; m_posting is set, the lock held on entry
    // and on return.
    void PostQueued(std::unique_lock<CPriorityInheritingSection>& lock);
    // Wakes the waiters for an idle outbox.
    void Idle(std::unique_lock<CPriorityInheritingSection>& lock);

    CPriorityInheritingSection m_mutex;
    std::condition_variable_any m_idle;
    int m_waiting = 0;
    std::vector<CollectedBatch> m_queued;
    bool m_posting = false;
    // The batches being posted, by the thread that set m_posting.
    std::vector<CollectedBatch> m_inFlight;
    // Posted batches, emptied, for EmptyBatch.
    std::vector<CollectedBatch> m_spares;
};

// The poster that play states see while the play queue's lock is held: it
// keeps their input for the outbox. A question about the desktop (Caps Lock,
// the pointer) first posts everything kept before it, so that the answer
// takes it into account.
class CollectedInput final : public platform::input::EventPoster
{
public:
    explicit CollectedInput(InputOutbox& outbox) : m_outbox(outbox), m_events(outbox.EmptyBatch()) {}
    // Collected nothing (or all of it was taken): the batch's room goes
    // back to the outbox.
    ~CollectedInput() override
    {
        if (m_events.capacity() != 0)
            m_outbox.Recycle(std::move(m_events));
    }
    CollectedInput(const CollectedInput&) = delete;
    CollectedInput& operator=(const CollectedInput&) = delete;

    bool IsEmpty() const { return m_events.empty(); }
    CollectedBatch Take() { return std::exchange(m_events, {}); }

    QString backendName() const override;
    bool keyDown(int keyCode) override { return Collect(Kind::KeyDown, keyCode); }
    bool keyUp(int keyCode) override { return Collect(Kind::KeyUp, keyCode); }
    bool buttonDown(platform::input::MouseButton button) override
    {
        return Collect(Kind::ButtonDown, static_cast<int>(button));
    }
    bool buttonUp(platform::input::MouseButton button) override
    {
        return Collect(Kind::ButtonUp, static_cast<int>(button));
    }
    bool scrollWheel(int steps) override { return Collect(Kind::Wheel, steps); }
    bool movePointerTo(QPoint position) override { return Collect(Kind::MoveTo, 0, position); }
    bool movePointerBy(QPoint offset) override { return Collect(Kind::MoveBy, 0, offset); }
    std::optional<QPoint> pointerPosition() override;
    bool typeCharacter(char32_t character) override { return Collect(Kind::Character, 0, {}, {character}); }
    bool typeText(std::u32string_view text) override { return Collect(Kind::Text, 0, {}, std::u32string(text)); }
    std::optional<bool> capsLockIsOn() override;
    void finishTyping() override { Collect(Kind::FinishTyping); }

private:
    using Kind = CollectedEvent::Kind;

    bool Collect(Kind kind, int value = 0, QPoint point = {}, std::u32string text = {})
    {
        m_events.push_back(CollectedEvent{kind, value, point, std::move(text)});
        return true;
    }

    InputOutbox& m_outbox;
    CollectedBatch m_events;
};
