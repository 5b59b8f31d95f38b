/*
 * Keeps a fixed list of ids with a taken mark on each. The search starts at the front, so with ids
 * 5, 6 and 7 and the first two taken, releasing 5 makes it the next one out, ahead of 7.
 */
#include "DeviceIdManager.h"

#include <algorithm>

DeviceIdManager::DeviceIdManager(const std::vector<uint32_t>& ids)
{
    for (uint32_t id : ids)
        m_ids.push_back({id, false});
}

uint32_t DeviceIdManager::GetNewId()
{
    for (DeviceIdInfo& info : m_ids) {
        if (!info.assigned) {
            info.assigned = true;
            return info.id;
        }
    }
    return 0;
}

void DeviceIdManager::ReleaseId(uint32_t id)
{
    const auto found = std::find_if(m_ids.begin(), m_ids.end(), [&](const DeviceIdInfo& info) { return info.id == id; });
    if (found != m_ids.end())
        found->assigned = false;
}

bool DeviceIdManager::IsAnyIdAvailable() const
{
    return std::any_of(m_ids.begin(), m_ids.end(), [](const DeviceIdInfo& info) { return !info.assigned; });
}
