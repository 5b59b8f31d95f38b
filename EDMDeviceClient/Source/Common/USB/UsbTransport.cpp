#include "UsbTransport.h"

#include <algorithm>

namespace {

constexpr uint8_t kBulk = 2;
constexpr uint8_t kDirectionIn = 0x80;

const UsbInterfaceSetting* findSetting(const std::vector<UsbInterfaceSetting>& settings, uint8_t interfaceNumber,
                                       uint8_t alternate)
{
    const auto found = std::find_if(settings.begin(), settings.end(), [&](const UsbInterfaceSetting& setting) {
        return setting.interfaceNumber == interfaceNumber && setting.alternateSetting == alternate;
    });
    return found == settings.end() ? nullptr : &*found;
}

} // namespace

std::optional<UsbPipes> ChooseBulkPipes(const std::vector<UsbInterfaceSetting>& settings)
{
    std::vector<uint8_t> interfaces;
    for (const UsbInterfaceSetting& setting : settings)
        if (std::find(interfaces.begin(), interfaces.end(), setting.interfaceNumber) == interfaces.end())
            interfaces.push_back(setting.interfaceNumber);
    for (uint8_t number : interfaces) {
        const UsbInterfaceSetting* setting = findSetting(settings, number, 0);
        if (!setting || setting->endpoints.empty())
            setting = findSetting(settings, number, 1);
        if (!setting)
            continue;
        UsbPipes pipes {number, setting->alternateSetting, 0, 0};
        for (const UsbEndpoint& endpoint : setting->endpoints) {
            if (endpoint.transferType != kBulk)
                continue;
            if ((endpoint.address & kDirectionIn) && !pipes.bulkIn)
                pipes.bulkIn = endpoint.address;
            else if (!(endpoint.address & kDirectionIn) && !pipes.bulkOut)
                pipes.bulkOut = endpoint.address;
        }
        if (pipes.bulkOut)
            return pipes;
    }
    return std::nullopt;
}
