#pragma once

#include "CTransporter.h"
#include "qvLcd.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

// One connection to Vistrel: builds each request, sends it through its
// transporter, turns the reply's status into a result, and calls the
// applet's callbacks for Vistrel's packets. Its requests are served one at
// a time.
class CClientConnection : public std::enable_shared_from_this<CClientConnection> {
public:
    CClientConnection() = default;
    ~CClientConnection();
    CClientConnection(const CClientConnection&) = delete;
    CClientConnection& operator=(const CClientConnection&) = delete;

    // Connects on the calling thread, whose event loop then runs the
    // callbacks. qvLcdConnect keeps the configure callback only,
    // qvLcdConnectEx both.
    int Connect(const qvLcdConnectContext& context, bool keepNotify);

    int Enumerate(uint32_t index, qvLcdDeviceDesc& description);
    // `openWord` is an index, or a device type with the by-type flag.
    int Open(uint32_t openWord, int32_t& deviceId);
    int Close(int32_t deviceId);
    int ReadSoftButtons(int32_t deviceId, uint32_t& buttons);
    int UpdateBitmap(int32_t deviceId, const qvLcdBitmapHeader& bitmap, uint32_t priority);
    int SetAsLCDForegroundApp(int32_t deviceId, uint32_t foreground);
    int LockDisplay(int32_t deviceId);
    int UnlockDisplay(int32_t deviceId);
    int SetDeviceFamiliesToUse(uint32_t families);
    // Stops every callback of the connection, then says goodbye.
    int Disconnect();

    // The number Vistrel gave the connection; -1 before or without one.
    int32_t GetConnectionId() const { return m_connectionNumber.load(); }

private:
    // Sends one request whose first part starts with the 12-byte header (its
    // sequence is filled in here) and waits: the transporter's error, or 0
    // with the reply.
    int request(std::span<const iovec> parts, AppletProtocol::VistrelCommandResponse& reply);
    int deviceWordRequest(uint32_t command, uint32_t word, AppletProtocol::VistrelCommandResponse& reply);
    int mappedDeviceWordRequest(uint32_t command, uint32_t word);
    void packetArrived(const CTransporter::ServerPacket& packet);

    std::recursive_mutex m_mutex;
    uint32_t m_sequence = AppletProtocol::kFirstSequenceCounter;
    std::atomic<int32_t> m_connectionNumber {-1};
    qvLcdConfigureContext m_onConfigure {};
    qvLcdNotifyContext m_onNotify {};
    std::unique_ptr<CTransporter> m_transporter;
};
