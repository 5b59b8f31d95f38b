#include "HeronQuarryDevice.h"

// The model's tables, in a namespace of their own: the devices of the
// family name their key types alike.
namespace heron {

constexpr EButtonType P = kEDMButtonPKey;
constexpr EButtonType M = kEDMButtonMKey;

// The Sorrel layout without the LCD keys.
constexpr WrenDevice::KeyBit kHeronKeys[] = {
    {1, 0, P, 0},  {1, 2, P, 12},
    {2, 0, P, 6},  {2, 1, P, 1},  {2, 3, P, 13},
    {3, 1, P, 7},  {3, 2, P, 2},  {3, 4, P, 14},
    {4, 2, P, 8},  {4, 3, P, 3},  {4, 5, P, 15},
    {5, 3, P, 9},  {5, 4, P, 4},  {5, 6, P, 16},
    {6, 0, M, 0},  {6, 4, P, 10}, {6, 5, P, 5},
    {7, 1, M, 1},  {7, 5, P, 11}, {7, 6, M, 3},
    {8, 2, M, 2},  {8, 6, P, 17},
};

const WrenDevice::Model kModel = {nullptr, 9, 18, kHeronKeys};

} // namespace heron

HeronQuarryDevice::HeronQuarryDevice(const DeviceService& service, EApplicationType host)
    : WrenDevice(service, host, heron::kModel)
{
}

HeronQuarryDevice::~HeronQuarryDevice()
{
    // Unlike the Wren, nothing is flushed and no dark frame is sent.
    StopIO(false);
}
