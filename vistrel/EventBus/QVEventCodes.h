#pragma once

#include <cstdint>

// Categories and codes of the events on Vistrel's bus, and of the work items
// that reuse their numbering. The numbers are the contract between senders
// and receivers; the value and pointer each code carries are told where the
// sender is.
namespace QVEvent {

// Sent by a virtual LCD to its owner (a session, the screen saver or the
// on-LCD menu's property sheet). Sessions also accept kVirtualLCDAlias.
namespace VirtualLCD {
constexpr int32_t kCategory = 16;
constexpr int32_t kCategoryAlias = 32;
constexpr int32_t kSynchronousBitmapProcessed = 512;
constexpr int32_t kSoftButtonStateChanged = 513;
constexpr int32_t kDeviceLost = 515;
constexpr int32_t kCloseProcessed = 516;
// 513 carries the button number in its low bits, with this bit set while the
// button is down and clear once it is released.
constexpr intptr_t kSoftButtonPressed = 0x10000;
constexpr intptr_t kSoftButtonNumberMask = 0xFFFF;
} // namespace VirtualLCD

// Sent by an arbitrator to its virtual LCDs.
namespace Arbitrator {
constexpr int32_t kCategory = 64;
constexpr int32_t kSynchronousDisplayDelayed = 2;
constexpr int32_t kSetBitmapCompletion = 1025;
constexpr int32_t kSoftButtonState = 1026;
constexpr int32_t kGoDown = 1027;
constexpr int32_t kRemoved = 1028;
constexpr int32_t kDestroyed = 1029;
constexpr int32_t kSwitchedToMenuChoice = 0x11402;
} // namespace Arbitrator

// Between applet sessions and the applet manager: 1280-1286 and 1544 from a
// session, 1536-1544 broadcast by the manager.
namespace AppletSession {
constexpr int32_t kCategory = 80;
constexpr int32_t kUnregister = 1280;
constexpr int32_t kConnected = 1281;
constexpr int32_t kBitmapUpdated = 1283;
constexpr int32_t kDeviceOpened = 1284;
constexpr int32_t kDeviceClosed = 1285;
constexpr int32_t kPermissionGranted = 1286;
constexpr int32_t kNewConnection = 1536;
constexpr int32_t kConnectionClosed = 1537;
constexpr int32_t kClientInformationUpdated = 1539;
constexpr int32_t kPriorityInformation = 1540;
constexpr int32_t kDeviceOpenedBroadcast = 1541;
constexpr int32_t kDeviceClosedBroadcast = 1542;
constexpr int32_t kPermissionGrantedBroadcast = 1543;
constexpr int32_t kPermissionChanged = 1544;
} // namespace AppletSession

// Broadcast by the configuration store.
namespace ConfigurationStore {
constexpr int32_t kCategory = 96;
constexpr int32_t kClientRecorded = 1793;
constexpr int32_t kClientConnectionClosed = 1794;
constexpr int32_t kClientChangedByUser = 1795;
constexpr int32_t kDeviceSettings = 1796;
constexpr int32_t kConfigureClient = 1797;
constexpr int32_t kSettingsChangedWithSoftButtons = 1798;
constexpr int32_t kDeviceArrivalRecorded = 1799;
constexpr int32_t kDeviceRemovalRecorded = 1800;
constexpr int32_t kClientPermissionChangedByUser = 1801;
constexpr int32_t kClientPermissionsRead = 1808;
constexpr int32_t kSessionPermissionChangeHandled = 1809;
} // namespace ConfigurationStore

// From the on-LCD property sheet to its pages.
namespace PropertySheet {
constexpr int32_t kCategory = 256;
constexpr int32_t kButton = 4096;
constexpr int32_t kSynchronousBitmapReturned = 4097;
constexpr int32_t kStateChanged = 4098;
} // namespace PropertySheet

// Broadcast by the device manager.
namespace DeviceManager {
constexpr int32_t kCategory = 288;
constexpr int32_t kDeviceAdded = 4352;
constexpr int32_t kDeviceRemoved = 4353;
} // namespace DeviceManager

// Work items of an LCD device, run on its arbitrator's thread.
namespace LCDDevice {
constexpr int32_t kCategory = 320;
constexpr int32_t kWriteCompleted = 4864;
constexpr int32_t kSoftButtonRead = 4865;
} // namespace LCDDevice

// Work items of the on-LCD client-list page, run on its device's arbitrator thread.
namespace ClientListPage {
constexpr int32_t kCategory = 352;
constexpr int32_t kClientPriorityChanged = 5376;
} // namespace ClientListPage

} // namespace QVEvent
