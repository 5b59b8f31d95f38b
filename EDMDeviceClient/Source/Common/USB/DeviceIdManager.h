#pragma once

#include <cstdint>
#include <vector>

// A plug-in's pool of device ids, handed out in the order given.
class DeviceIdManager {
public:
    explicit DeviceIdManager(const std::vector<uint32_t>& ids);

    // The first free id, now taken; 0 when every id is taken.
    uint32_t GetNewId();
    // Frees the id; an id not in the pool changes nothing.
    void ReleaseId(uint32_t id);
    bool IsAnyIdAvailable() const;

private:
    struct DeviceIdInfo {
        uint32_t id;
        bool assigned;
    };
    std::vector<DeviceIdInfo> m_ids;
};
