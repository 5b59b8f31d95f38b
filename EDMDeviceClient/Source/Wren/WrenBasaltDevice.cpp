#include "WrenBasaltDevice.h"

// The model's tables, in a namespace of their own: the devices of the
// family name their key types alike.
namespace basalt {

constexpr EButtonType P = kEDMButtonPKey;
constexpr EButtonType M = kEDMButtonMKey;
constexpr EButtonType L = kEDMButtonSoft;

constexpr WrenDevice::KeyBit kBasaltKeys[] = {
    {1, 0, P, 0}, {1, 1, P, 1}, {1, 2, P, 2}, {1, 3, P, 3},
    {1, 4, P, 4}, {1, 5, P, 5}, {1, 6, M, 0}, {1, 7, M, 1},
    {2, 0, L, 5}, {2, 1, L, 1}, {2, 2, L, 2}, {2, 3, L, 3},
    {2, 4, L, 4}, {2, 5, M, 2}, {2, 6, M, 3}, {2, 7, L, 0},
};

const WrenDevice::Model kModel = {"Quorvant WrenBasalt", 5, 6, kBasaltKeys};

} // namespace basalt

WrenBasaltDevice::WrenBasaltDevice(const DeviceService& service, EApplicationType host)
    : WrenDevice(service, host, basalt::kModel)
{
}

WrenBasaltDevice::~WrenBasaltDevice()
{
    StopIO(true);
}
