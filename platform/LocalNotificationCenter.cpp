/*
 * Delivers named notifications within the process, calling observers on the posting thread.
 * observe registers an entry and returns an Observation whose reset removes it again. post
 * collects the matching entries under the mutex but calls them with it released, noting its thread
 * in each entry meanwhile. remove relies on those notes to wait until no other thread is inside
 * the observer.
 */
#include "platform/LocalNotificationCenter.h"

#include <algorithm>
#include <thread>
#include <utility>

namespace platform {

struct LocalNotificationCenter::Entry {
    uint64_t id = 0;
    QString name;
    Observer observer;
    // Tells a post that collected the entry before its removal to skip it.
    bool removed = false;
    // Threads calling the observer now; guarded by the centre's mutex.
    std::vector<std::thread::id> callers;
};

LocalNotificationCenter::Observation::Observation(Observation&& other) noexcept
    : m_center(std::exchange(other.m_center, nullptr)), m_id(std::exchange(other.m_id, 0))
{
}

LocalNotificationCenter::Observation& LocalNotificationCenter::Observation::operator=(Observation&& other) noexcept
{
    if (this != &other) {
        // Ends the observation held so far, which may wait for a running call.
        reset();
        m_center = std::exchange(other.m_center, nullptr);
        m_id = std::exchange(other.m_id, 0);
    }
    return *this;
}

void LocalNotificationCenter::Observation::reset()
{
    if (m_center)
        m_center->remove(m_id);
    m_center = nullptr;
    m_id = 0;
}

LocalNotificationCenter& LocalNotificationCenter::defaultCenter()
{
    // Never destroyed, so observations that end during program exit still find it.
    static auto* center = new LocalNotificationCenter;
    return *center;
}

LocalNotificationCenter::Observation LocalNotificationCenter::observe(const QString& name, Observer observer)
{
    std::lock_guard lock(m_mutex);
    auto entry = std::make_shared<Entry>();
    entry->id = m_nextId++;
    entry->name = name;
    entry->observer = std::move(observer);
    m_entries.push_back(entry);
    return Observation(this, entry->id);
}

void LocalNotificationCenter::post(const QString& name, const QVariantMap& userInfo)
{
    std::vector<std::shared_ptr<Entry>> receivers;
    {
        // Working on a copy lets observers call observe, post or reset themselves; one added
        // meanwhile first hears the next post.
        std::lock_guard lock(m_mutex);
        for (const auto& entry : m_entries)
            if (entry->name == name)
                receivers.push_back(entry);
    }
    const auto self = std::this_thread::get_id();
    for (const auto& entry : receivers) {
        {
            std::lock_guard lock(m_mutex);
            // Checked under the same lock that records the caller: either remove sees this thread
            // and waits, or this thread sees the removal and skips.
            if (entry->removed)
                continue;
            entry->callers.push_back(self);
        }
        entry->observer(name, userInfo);
        std::lock_guard lock(m_mutex);
        // Takes out one occurrence only, as a nested post can list the same thread several times.
        entry->callers.erase(std::find(entry->callers.begin(), entry->callers.end(), self));
        m_callEnded.notify_all();
    }
}

void LocalNotificationCenter::remove(uint64_t id)
{
    std::unique_lock lock(m_mutex);
    const auto found =
        std::find_if(m_entries.begin(), m_entries.end(), [&](const auto& entry) { return entry->id == id; });
    if (found == m_entries.end())
        return;
    // Keeps the entry alive for the wait below once the list has let go of it.
    const std::shared_ptr<Entry> entry = *found;
    m_entries.erase(found);
    entry->removed = true;
    // An observer that ends its own observation from inside its call must
    // not wait for itself.
    const auto self = std::this_thread::get_id();
    // Since this waits for other threads' calls, the caller must not hold a lock that the observer
    // needs.
    m_callEnded.wait(lock, [&] {
        return std::all_of(entry->callers.begin(), entry->callers.end(),
                           [&](std::thread::id caller) { return caller == self; });
    });
}

} // namespace platform
