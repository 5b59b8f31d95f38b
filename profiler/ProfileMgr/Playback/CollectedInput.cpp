#include "ProfileMgr/Playback/CollectedInput.h"

#include "ProfileMgr/Playback/PlaybackServices.h"

using platform::input::EventPoster;
using platform::input::MouseButton;

namespace {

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
    const bool waited = m_waiting > 0;
    lock.unlock();
    if (waited)
        m_idle.notify_all();
}

void InputOutbox::PostQueued(std::unique_lock<CPriorityInheritingSection>& lock)
{
    while (!m_queued.empty()) {
        const CollectedBatch batch = std::move(m_queued.front());
        m_queued.pop_front();
        lock.unlock();
        PostBatch(batch);
        lock.lock();
    }
}

bool InputOutbox::WaitUntilPosted(std::chrono::steady_clock::time_point deadline)
{
    std::unique_lock lock(m_mutex);
    ++m_waiting;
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
