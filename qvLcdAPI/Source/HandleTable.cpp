/*
 * Keeps connections and devices in one process-wide map, guarded by one mutex and numbered by one
 * counter, so a number stands for one object of either kind. The Add functions store through add;
 * plain lookups and Take functions go through find, which also checks the kind. TakeConnection and
 * FindDevice then walk the whole map themselves, as devices are tied to their connection only by a
 * pointer.
 */
#include "HandleTable.h"

#include <limits>
#include <map>
#include <mutex>
#include <variant>

namespace HandleTable {
namespace {

using Entry = std::variant<std::shared_ptr<CClientConnection>, std::shared_ptr<CDevice>>;

struct Table {
    std::mutex mutex;
    std::map<int32_t, Entry> entries;
    int32_t last = 0;
};

Table& table()
{
    static Table instance;
    return instance;
}

int32_t add(Entry entry)
{
    Table& t = table();
    std::lock_guard lock(t.mutex);
    // Stops before the counter overflows: once 2147483647 has been given out, nothing is stored
    // and every later call answers 0.
    if (t.last == std::numeric_limits<int32_t>::max())
        return 0;
    const int32_t handle = ++t.last;
    t.entries.emplace(handle, std::move(entry));
    return handle;
}

template <typename Object>
std::shared_ptr<Object> find(int32_t handle, bool take)
{
    Table& t = table();
    std::lock_guard lock(t.mutex);
    auto found = t.entries.find(handle);
    if (found == t.entries.end())
        return nullptr;
    // A handle of the other kind gives null and stays in the table, even with take set.
    auto* object = std::get_if<std::shared_ptr<Object>>(&found->second);
    if (!object)
        return nullptr;
    std::shared_ptr<Object> result = *object;
    if (take)
        t.entries.erase(found);
    return result;
}

} // namespace

int32_t AddConnection(std::shared_ptr<CClientConnection> connection)
{
    return add(std::move(connection));
}

int32_t AddDevice(std::shared_ptr<CDevice> device)
{
    return add(std::move(device));
}

std::shared_ptr<CClientConnection> Connection(int32_t handle)
{
    return find<CClientConnection>(handle, false);
}

std::shared_ptr<CDevice> Device(int32_t handle)
{
    return find<CDevice>(handle, false);
}

std::shared_ptr<CDevice> TakeDevice(int32_t handle)
{
    return find<CDevice>(handle, true);
}

std::shared_ptr<CClientConnection> TakeConnection(int32_t handle)
{
    std::shared_ptr<CClientConnection> connection = find<CClientConnection>(handle, true);
    if (!connection)
        return nullptr;
    // Must stay declared above the lock: locals die in reverse order, so the mutex is free before
    // these devices are released.
    std::vector<Entry> released; // dropped outside the lock
    Table& t = table();
    std::lock_guard lock(t.mutex);
    for (auto it = t.entries.begin(); it != t.entries.end();) {
        auto* device = std::get_if<std::shared_ptr<CDevice>>(&it->second);
        if (device && (*device)->connection == connection) {
            released.push_back(std::move(it->second));
            it = t.entries.erase(it);
        } else {
            ++it;
        }
    }
    return connection;
}

std::optional<SoftButtonTarget> FindDevice(int32_t deviceId, const CClientConnection* connection)
{
    Table& t = table();
    std::lock_guard lock(t.mutex);
    for (const auto& [handle, entry] : t.entries) {
        auto* device = std::get_if<std::shared_ptr<CDevice>>(&entry);
        // The connection must match too, so an equal id on another connection is passed over. If
        // several entries match, the lowest handle wins.
        if (device && (*device)->deviceId == deviceId && (*device)->connection.get() == connection)
            return SoftButtonTarget {handle, (*device)->onSoftbuttonsChanged};
    }
    return std::nullopt;
}

} // namespace HandleTable
