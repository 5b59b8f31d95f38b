/*
 * Keeps the key map under a mutex and hands it out as a whole copy, so a sender works on a
 * snapshot while host threads go on setting keys. Opening sends only after the open returned 0.
 */
#include "PKeyMap.h"

int PKeyMap::Set(EGameButton key, uint32_t value)
{
    if (key < 0 || static_cast<uint32_t>(key) >= kKeyCount || value >= kMaxScanValue)
        return EDM_BAD_ARGUMENT;
    std::lock_guard lock(m_mutex);
    m_values[static_cast<size_t>(key)] = static_cast<uint8_t>(value & 0xFFu);
    return 0;
}

PKeyMap::Values PKeyMap::Get() const
{
    std::lock_guard lock(m_mutex);
    return m_values;
}

int OpenWithKeyMap(IDevice* io, bool sendMap, const std::function<int()>& send)
{
    if (!io)
        return EDM_NOT_OPEN;
    const int opened = io->OpenDevice();
    if (opened != 0 || !sendMap)
        return opened;
    return send();
}
