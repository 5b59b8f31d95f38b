#pragma once

#include "DeviceInterfaces.h"

#include <array>
#include <cstdint>
#include <functional>
#include <mutex>

// The P-key map a keyboard keeps for the profiler: the low 8 bits of one
// scan value per P-key, set from host threads and sent on each open.
class PKeyMap {
public:
    static constexpr uint32_t kKeyCount = 18;
    static constexpr uint32_t kMaxScanValue = 512;
    using Values = std::array<uint8_t, kKeyCount>;

    // -14 and no change for a key outside 0 to 17 or a value of
    // kMaxScanValue or more.
    int Set(EGameButton key, uint32_t value);
    Values Get() const;

private:
    mutable std::mutex m_mutex;
    Values m_values {};
};

// Opens a device's I/O and, with `sendMap`, then sends its key map through
// `send`: every open, as the host's resume makes, gives the keyboard its map
// again. -10 without I/O (NULL), the open's failure, else the send's result.
int OpenWithKeyMap(IDevice* io, bool sendMap, const std::function<int()>& send);
