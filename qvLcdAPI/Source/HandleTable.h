#pragma once

#include "qvLcd.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

class CClientConnection;

// An opened LCD: the connection it was opened on, Vistrel's id of it and the
// applet's soft-button callback.
struct CDevice {
    std::shared_ptr<CClientConnection> connection;
    int32_t deviceId = -1;
    qvLcdSoftbuttonsChangedContext onSoftbuttonsChanged {};
};

// The process's live connections and devices under the handles given out
// for them. Handles count up from 1 and are never reused, so a stale handle
// is recognised; lookups hand out shared ownership, so an object a call is
// using stays alive while another thread closes its handle.
namespace HandleTable {

// 0 when no handle is left.
int32_t AddConnection(std::shared_ptr<CClientConnection> connection);
int32_t AddDevice(std::shared_ptr<CDevice> device);

std::shared_ptr<CClientConnection> Connection(int32_t handle);
std::shared_ptr<CDevice> Device(int32_t handle);

std::shared_ptr<CDevice> TakeDevice(int32_t handle);
// Takes the connection and every device opened on it.
std::shared_ptr<CClientConnection> TakeConnection(int32_t handle);

struct SoftButtonTarget {
    int32_t handle;
    qvLcdSoftbuttonsChangedContext callback;
};
// The live device of `connection` with Vistrel's id `deviceId`.
std::optional<SoftButtonTarget> FindDevice(int32_t deviceId, const CClientConnection* connection);

} // namespace HandleTable
