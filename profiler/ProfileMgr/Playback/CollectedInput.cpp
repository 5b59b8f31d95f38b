/*
 * Carries input from the play states to the desktop. A batch taken from the collecting poster goes
 * into the outbox queue, and one thread at a time swaps that queue out and posts it with the mutex
 * released, so other threads can keep queueing during slow X calls. The m_posting flag marks that
 * thread and keeps the batches in order. Emptied batches return to a small pool of spares for
 * reuse. Questions about the pointer or Caps Lock push the pending input out first and then ask
 * the desktop poster directly.
 */
#include "ProfileMgr/Playback/CollectedInput.h"

#include "ProfileMgr/Playback/PlaybackServices.h"

using platform::input::EventPoster;
using platform::input::MouseButton;

namespace {

// Enough for the batches a few threads have in hand at once; a batch made
// beyond them is freed after posting.
constexpr std::size_t kSpareBatches = 8;
// Events a batch has room for from the start: every step of a few dozen
// macros falling due together.
constexpr std::size_t kBatchRoom = 64;

// Without a desktop poster the batch is dropped but still counts as posted, so threads waiting for
// the outbox to go idle are released all the same.
void PostBatch(const CollectedBatch& batch)
{
    const auto poster = PlaybackServices::DesktopPoster();
    if (!poster)
        return;
    for (const CollectedEvent& event : batch) {
        switch (event.kind) {
        case CollectedEvent::Kind::KeyDown:
            poster->keyDown(event.value);
            break;
        case CollectedEvent::Kind::KeyUp:
            poster->keyUp(event.value);
            break;
        case CollectedEvent::Kind::ButtonDown:
            poster->buttonDown(static_cast<MouseButton>(event.value));
            break;
        case CollectedEvent::Kind::ButtonUp:
            poster->buttonUp(static_cast<MouseButton>(event.value));
            break;
        case CollectedEvent::Kind::Wheel:
            poster->scrollWheel(event.value);
            break;
        case CollectedEvent::Kind::MoveTo:
            poster->movePointerTo(event.point);
            break;
        case CollectedEvent::Kind::MoveBy:
            poster->movePointerBy(event.point);
            break;
        case CollectedEvent::Kind::Character:
            // Relies on typeCharacter having stored exactly one character; front() on an empty
            // text would be undefined.
            poster->typeCharacter(event.text.front());
            break;
        case CollectedEvent::Kind::Text:
            poster->typeText(event.text);
            break;
        case CollectedEvent::Kind::FinishTyping:
            poster->finishTyping();
            break;
        }
    }
}

} // namespace

// Reserving up front lets the lists take up to kSpareBatches entries without allocating while the
// mutex is held.
InputOutbox::InputOutbox()
{
    m_queued.reserve(kSpareBatches);
    m_inFlight.reserve(kSpareBatches);
    m_spares.reserve(kSpareBatches);
    for (std::size_t n = 0; n < kSpareBatches; ++n) {
        m_spares.emplace_back();
        m_spares.back().reserve(kBatchRoom);
    }
}

CollectedBatch InputOutbox::EmptyBatch()
{
    std::lock_guard lock(m_mutex);
    if (m_spares.empty())
        return {};
    CollectedBatch batch = std::move(m_spares.back());
    m_spares.pop_back();
    return batch;
}

void InputOutbox::Recycle(CollectedBatch batch)
{
    batch.clear();
    std::lock_guard lock(m_mutex);
    if (m_spares.size() < kSpareBatches)
        m_spares.push_back(std::move(batch));
}

void InputOutbox::Queue(CollectedBatch batch)
{
    std::lock_guard lock(m_mutex);
    m_queued.push_back(std::move(batch));
}

bool InputOutbox::HasQueued()
{
    std::lock_guard lock(m_mutex);
    return !m_queued.empty();
}

void InputOutbox::Post()
{
    std::unique_lock lock(m_mutex);
    // Returning here loses nothing: the posting thread checks m_queued again, under the mutex,
    // before it clears m_posting, so it also picks up a batch queued in the meantime.
    if (m_posting)
        return;
    m_posting = true;
    PostQueued(lock);
    m_posting = false;
    Idle(lock);
}

void InputOutbox::PostNow(CollectedBatch batch)
{
    std::unique_lock lock(m_mutex);
    ++m_waiting;
    // The wait releases the mutex, and the flag is claimed under the same hold that saw it clear,
    // so two callers can't both become the posting thread.
    m_idle.wait(lock, [this] { return !m_posting; });
    --m_waiting;
    m_posting = true;
    m_queued.push_back(std::move(batch));
    PostQueued(lock);
    m_posting = false;
    Idle(lock);
}

void InputOutbox::Idle(std::unique_lock<CPriorityInheritingSection>& lock)
{
    // Read while the mutex is still held, since m_waiting is guarded by it; notifying after the
    // unlock spares a woken thread from blocking on it at once.
    const bool waited = m_waiting > 0;
    lock.unlock();
    if (waited)
        m_idle.notify_all();
}

void InputOutbox::PostQueued(std::unique_lock<CPriorityInheritingSection>& lock)
{
    // Batches queued while these are posted wait for the next round, in
    // their order; each list keeps its storage as they trade places.
    while (!m_queued.empty()) {
        m_queued.swap(m_inFlight);
        lock.unlock();
        for (CollectedBatch& batch : m_inFlight) {
            PostBatch(batch);
            batch.clear();
        }
        lock.lock();
        for (CollectedBatch& batch : m_inFlight) {
            if (m_spares.size() < kSpareBatches)
                m_spares.push_back(std::move(batch));
        }
        // Beyond the spares a batch is freed; with the lock held, as it is
        // rare.
        m_inFlight.clear();
    }
}

bool InputOutbox::WaitUntilPosted(std::chrono::steady_clock::time_point deadline)
{
    std::unique_lock lock(m_mutex);
    ++m_waiting;
    // Both conditions are needed: batches being posted have already left m_queued, so an empty
    // queue alone doesn't mean that their input has gone out.
    const bool posted = m_idle.wait_until(lock, deadline, [this] { return !m_posting && m_queued.empty(); });
    --m_waiting;
    return posted;
}

QString CollectedInput::backendName() const
{
    const auto poster = PlaybackServices::DesktopPoster();
    return poster ? poster->backendName() : QString();
}

std::optional<QPoint> CollectedInput::pointerPosition()
{
    // Take leaves this object empty, so events collected after the question form a new batch and
    // nothing is posted twice.
    m_outbox.PostNow(Take());
    const auto poster = PlaybackServices::DesktopPoster();
    return poster ? poster->pointerPosition() : std::nullopt;
}

std::optional<bool> CollectedInput::capsLockIsOn()
{
    m_outbox.PostNow(Take());
    const auto poster = PlaybackServices::DesktopPoster();
    return poster ? poster->capsLockIsOn() : std::nullopt;
}
