/*
 * Keeps a fixed table of ids in ascending order, each with a taken flag that the methods scan or
 * flip, without any locking of its own.
 */
#include "QVIdGenerator.h"

#include <algorithm>

QVIdGenerator::QVIdGenerator(std::uint32_t firstId, std::uint32_t count)
{
    // GetNewId answers 0 for a full pool, so 0 can't also be a real id.
    if (firstId == 0)
        return;
    for (std::uint32_t offset = 0; offset < count; ++offset)
        m_ids.push_back({firstId + offset, false});
}

std::uint32_t QVIdGenerator::GetNewId()
{
    // Table order makes the first free entry the lowest: with 5001 and 5002 taken, releasing 5001
    // makes the next call return 5001, not 5003.
    for (DeviceIdInfo& info : m_ids) {
        if (!info.assigned) {
            info.assigned = true;
            return info.id;
        }
    }
    return 0;
}

void QVIdGenerator::ReleaseId(std::uint32_t id)
{
    if (DeviceIdInfo* info = Find(id))
        info->assigned = false;
}

void QVIdGenerator::ReleaseAll()
{
    for (DeviceIdInfo& info : m_ids)
        info.assigned = false;
}

bool QVIdGenerator::IsAnyIdAvailable() const
{
    return std::any_of(m_ids.begin(), m_ids.end(), [](const DeviceIdInfo& info) { return !info.assigned; });
}

bool QVIdGenerator::IsAssigned(std::uint32_t id) const
{
    return std::any_of(m_ids.begin(), m_ids.end(),
                       [id](const DeviceIdInfo& info) { return info.id == id && info.assigned; });
}

QVIdGenerator::DeviceIdInfo* QVIdGenerator::Find(std::uint32_t id)
{
    const auto found = std::find_if(m_ids.begin(), m_ids.end(), [id](const DeviceIdInfo& info) { return info.id == id; });
    // Points into the table itself, so ReleaseId's write lands there; the table keeps its size
    // after construction.
    return found == m_ids.end() ? nullptr : &*found;
}
