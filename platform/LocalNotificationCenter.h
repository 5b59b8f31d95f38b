#pragma once

#include <QString>
#include <QVariantMap>

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

// Notifications by name within one process: a poster names the
// notification and hands a user-info map; every observer of that name is
// called synchronously on the poster's thread, in the order they began to
// observe. Observers may post, observe and stop observing from inside a
// call. Notifications for other processes go over D-Bus instead.
namespace platform {

class LocalNotificationCenter {
public:
    using Observer = std::function<void(const QString& name, const QVariantMap& userInfo)>;

    // Ends its observation when it goes (or on reset). Once that returns,
    // the observer is not running on any other thread and is never called
    // again.
    class Observation {
    public:
        Observation() = default;
        ~Observation() { reset(); }
        Observation(Observation&& other) noexcept;
        Observation& operator=(Observation&& other) noexcept;
        Observation(const Observation&) = delete;
        Observation& operator=(const Observation&) = delete;

        void reset();

    private:
        friend class LocalNotificationCenter;
        Observation(LocalNotificationCenter* center, uint64_t id) : m_center(center), m_id(id) {}

        LocalNotificationCenter* m_center = nullptr;
        uint64_t m_id = 0;
    };

    LocalNotificationCenter() = default;
    LocalNotificationCenter(const LocalNotificationCenter&) = delete;
    LocalNotificationCenter& operator=(const LocalNotificationCenter&) = delete;

    // The process's centre, which lives until the process ends.
    static LocalNotificationCenter& defaultCenter();

    [[nodiscard]] Observation observe(const QString& name, Observer observer);
    void post(const QString& name, const QVariantMap& userInfo = {});

private:
    struct Entry;
    void remove(uint64_t id);

    std::mutex m_mutex;
    std::condition_variable m_callEnded;
    std::vector<std::shared_ptr<Entry>> m_entries;
    uint64_t m_nextId = 1;
};

} // namespace platform
