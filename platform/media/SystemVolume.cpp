/*
 * Keeps the default sink's volume and mute up to date on the sound library's own thread, so that
 * another thread can read them without waiting for the server. Once the context is ready it
 * subscribes to changes and asks for the sink; each change asks again, and the answer replaces the
 * stored reading. A failed or ended connection clears the reading and sets one timer, which drops
 * the old context and connects anew. The loop and its context are touched under the loop's lock or
 * on its thread; the reading has a mutex of its own.
 */
#include "SystemVolume.h"

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <mutex>

namespace platform {

// Adding half of the divisor rounds to the nearest share: 2 of 3 gives (200 + 1) / 3 = 67, where
// plain division gives 66. The product is 64 bits wide, so a large volume cannot overflow it.
int volumeShare(unsigned averageVolume, unsigned normalVolume)
{
    if (normalVolume == 0)
        return 0;
    const unsigned long long share = (averageVolume * 100ULL + normalVolume / 2) / normalVolume;
    return static_cast<int>(std::min<unsigned long long>(share, 100));
}

// Everything below runs on the client library's thread, or under its lock.
struct SystemVolume::Connection {
    pa_threaded_mainloop* loop = nullptr;
    pa_mainloop_api* api = nullptr;
    pa_context* context = nullptr;
    pa_time_event* retry = nullptr;
    // Guards the reading alone, so current() never has to take the loop's lock.
    mutable std::mutex mutex;
    std::optional<Reading> reading;

    void setReading(std::optional<Reading> value)
    {
        const std::lock_guard lock(mutex);
        reading = value;
    }

    void connect()
    {
        context = pa_context_new(api, "system volume");
        if (!context)
            return scheduleRetry();
        pa_context_set_state_callback(context, &Connection::stateChanged, this);
        pa_context_set_subscribe_callback(context, &Connection::changed, this);
        // A null server name leaves the search to the library, and NOAUTOSPAWN keeps it from
        // starting a server itself. A failure may also reach stateChanged(); scheduleRetry() bears
        // being called twice.
        if (pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
            scheduleRetry();
    }

    void dropContext()
    {
        if (!context)
            return;
        // The callbacks go first: disconnecting ends the context, and stateChanged() would
        // otherwise schedule a retry during a deliberate teardown.
        pa_context_set_state_callback(context, nullptr, nullptr);
        pa_context_set_subscribe_callback(context, nullptr, nullptr);
        pa_context_disconnect(context);
        pa_context_unref(context);
        context = nullptr;
    }

    void scheduleRetry()
    {
        // Cleared even when a retry is already pending, so no stale volume outlives its
        // connection.
        setReading(std::nullopt);
        if (retry)
            return;
        timeval due{};
        pa_timeval_add(pa_gettimeofday(&due), static_cast<pa_usec_t>(kRetryMs) * PA_USEC_PER_MSEC);
        retry = api->time_new(api, &due, &Connection::retryDue, this);
    }

    void readDefaultSink()
    {
        if (pa_operation* operation =
                pa_context_get_sink_info_by_name(context, "@DEFAULT_SINK@", &Connection::sinkRead, this))
            pa_operation_unref(operation);
    }

    static void retryDue(pa_mainloop_api* api, pa_time_event* event, const timeval*, void* self)
    {
        auto* connection = static_cast<Connection*>(self);
        api->time_free(event);
        connection->retry = nullptr;
        connection->dropContext();
        connection->connect();
    }

    static void stateChanged(pa_context* context, void* self)
    {
        auto* connection = static_cast<Connection*>(self);
        switch (pa_context_get_state(context)) {
        case PA_CONTEXT_READY: {
            // Subscribing comes before the first read, so a change between the two is still
            // announced. Releasing the operation does not cancel it.
            const auto mask = static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SINK | PA_SUBSCRIPTION_MASK_SERVER);
            if (pa_operation* operation = pa_context_subscribe(context, mask, nullptr, nullptr))
                pa_operation_unref(operation);
            connection->readDefaultSink();
            break;
        }
        case PA_CONTEXT_FAILED:
        case PA_CONTEXT_TERMINATED:
            connection->scheduleRetry();
            break;
        default:
            break;
        }
    }

    // A sink changed, or the server (its default sink may be another now).
    static void changed(pa_context*, pa_subscription_event_type_t, uint32_t, void* self)
    {
        static_cast<Connection*>(self)->readDefaultSink();
    }

    static void sinkRead(pa_context*, const pa_sink_info* sink, int last, void* self)
    {
        auto* connection = static_cast<Connection*>(self);
        if (last < 0) {
            // No default sink: nothing to show, but the server is there.
            connection->setReading(std::nullopt);
            return;
        }
        // The call with `last` above 0 only ends the list and carries no sink; the reading set
        // just before it stays.
        if (last > 0 || !sink)
            return;
        connection->setReading(Reading{volumeShare(pa_cvolume_avg(&sink->volume), PA_VOLUME_NORM), sink->mute != 0});
    }
};

SystemVolume::SystemVolume() : m_connection(std::make_unique<Connection>())
{
    Connection& connection = *m_connection;
    connection.loop = pa_threaded_mainloop_new();
    if (!connection.loop)
        return;
    connection.api = pa_threaded_mainloop_get_api(connection.loop);
    pa_threaded_mainloop_set_name(connection.loop, "system volume");
    pa_threaded_mainloop_lock(connection.loop);
    connection.connect();
    pa_threaded_mainloop_unlock(connection.loop);
    // Without a running thread no callback would come, so everything is undone; the null loop
    // tells the destructor that nothing is left to free.
    if (pa_threaded_mainloop_start(connection.loop) < 0) {
        pa_threaded_mainloop_lock(connection.loop);
        connection.dropContext();
        pa_threaded_mainloop_unlock(connection.loop);
        pa_threaded_mainloop_free(connection.loop);
        connection.loop = nullptr;
    }
}

SystemVolume::~SystemVolume()
{
    Connection& connection = *m_connection;
    if (!connection.loop)
        return;
    pa_threaded_mainloop_lock(connection.loop);
    if (connection.retry)
        connection.api->time_free(connection.retry);
    connection.retry = nullptr;
    connection.dropContext();
    pa_threaded_mainloop_unlock(connection.loop);
    // Stopping waits for the thread to end, so the lock must be released first or both would wait
    // forever.
    pa_threaded_mainloop_stop(connection.loop);
    pa_threaded_mainloop_free(connection.loop);
}

std::optional<SystemVolume::Reading> SystemVolume::current() const
{
    const std::lock_guard lock(m_connection->mutex);
    return m_connection->reading;
}

} // namespace platform
