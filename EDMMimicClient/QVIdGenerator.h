#pragma once

#include <cstdint>
#include <vector>

// A pool of consecutive device ids handed out lowest free first. A first id
// of 0 makes an empty pool.
class QVIdGenerator {
public:
    QVIdGenerator(std::uint32_t firstId, std::uint32_t count);

    // The lowest free id, now taken; 0 when none is free.
    std::uint32_t GetNewId();
    // Frees an id; an id outside the pool changes nothing.
    void ReleaseId(std::uint32_t id);
    // Frees every id.
    void ReleaseAll();
    bool IsAnyIdAvailable() const;
    bool IsAssigned(std::uint32_t id) const;

private:
    struct DeviceIdInfo {
        std::uint32_t id;
        bool assigned;
    };
    DeviceIdInfo* Find(std::uint32_t id);
    std::vector<DeviceIdInfo> m_ids;
};

// The monochrome and the colour windows' pools are the same kind of pool.
using QVBlackIdGenerator = QVIdGenerator;
using QVColorIdGenerator = QVIdGenerator;
