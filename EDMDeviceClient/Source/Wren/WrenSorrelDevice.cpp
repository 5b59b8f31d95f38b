#include "WrenSorrelDevice.h"

// The model's tables, in a namespace of their own: the devices of the
// family name their key types alike.
namespace sorrel {

constexpr EButtonType P = kEDMButtonPKey;
constexpr EButtonType M = kEDMButtonMKey;
constexpr EButtonType L = kEDMButtonSoft;

// Input report 2, byte by byte and bit 0 upward; indexes are 0-based (P1 is
// 0, MR is M-key 3).
constexpr WrenDevice::KeyBit kSorrelKeys[] = {
    {1, 0, P, 0},  {1, 2, P, 12}, {1, 7, L, 5},
    {2, 0, P, 6},  {2, 1, P, 1},  {2, 3, P, 13}, {2, 7, L, 1},
    {3, 1, P, 7},  {3, 2, P, 2},  {3, 4, P, 14}, {3, 7, L, 2},
    {4, 2, P, 8},  {4, 3, P, 3},  {4, 5, P, 15}, {4, 7, L, 3},
    {5, 3, P, 9},  {5, 4, P, 4},  {5, 6, P, 16}, {5, 7, L, 4},
    {6, 0, M, 0},  {6, 4, P, 10}, {6, 5, P, 5},
    {7, 1, M, 1},  {7, 5, P, 11}, {7, 6, M, 3},
    {8, 2, M, 2},  {8, 6, P, 17}, {8, 7, L, 0},
};

const WrenDevice::Model kModel = {"Quorvant WrenSorrel", 9, 18, kSorrelKeys};

} // namespace sorrel

WrenSorrelDevice::WrenSorrelDevice(const DeviceService& service, EApplicationType host)
    : WrenDevice(service, host, sorrel::kModel)
{
}

WrenSorrelDevice::~WrenSorrelDevice()
{
    StopIO(true);
}
