/*
 * Carries an applet's requests to the LCD server and the server's events back to the applet's
 * callbacks. Requests are encoded with sequence 0 and pass under m_mutex to request(), which
 * stamps the real number and has the transporter fill in the reply. Events go the other way: the
 * transporter's signal is queued to the thread that called Connect, HandleResponse runs there, and
 * packetArrived picks the callback. Connect has to come first, since it creates the transporter,
 * and the object must be owned by a shared_ptr for queued events to find it.
 */
#include "CClientConnection.h"

#include "HandleTable.h"
#include "platform/Places.h"

#include <QFile>
#include <QFileInfo>
#include <QObject>
#include <QPointer>
#include <QStringList>

#include <cstring>

using namespace AppletProtocol;

namespace {

// The object on each connecting thread through which its event loop runs
// the connections' callbacks; it lives as long as the thread.
QObject* callbackReceiver()
{
    // Made on a thread's first call, so the object belongs to that thread. Calls queued to it wait
    // until the thread processes events.
    thread_local std::unique_ptr<QObject> receiver = std::make_unique<QObject>();
    return receiver.get();
}

QString executablePath()
{
    return platform::Places::executablePath();
}

// The icon `name` in the program's data folder; empty when there is none
// there (a name with a folder part never leaves that folder). Applets name
// their icons as their bundles held them (".icns", ".tif"); ours are PNG
// pictures of the same base name, which is what Vistrel can draw.
QString iconPath(const char* name)
{
    if (!name || !*name)
        return {};
    const QString fileName = QString::fromUtf8(name);
    if (fileName.contains(QLatin1Char('/')) || fileName == QLatin1String("..") || fileName == QLatin1String("."))
        return {};
    const QString program = QFileInfo(executablePath()).fileName();
    const QString folder = platform::Places::programDataFolder(program) + QLatin1Char('/');
    const QFileInfo named(fileName);
    QStringList candidates;
    // "clock.icns" is looked up as clock.png and then clock.icns, and "clock" as clock.png and
    // then clock. A name already ending in png is tried only as it stands. Only the last suffix is
    // cut, so "my.clock.tif" becomes my.clock.png.
    if (named.suffix().compare(QLatin1String("png"), Qt::CaseInsensitive) != 0)
        candidates << (named.suffix().isEmpty() ? fileName : named.completeBaseName()) + QStringLiteral(".png");
    candidates << fileName;
    for (const QString& candidate : candidates) {
        if (QFileInfo(folder + candidate).isFile())
            return folder + candidate;
    }
    return {};
}

iovec part(const void* bytes, size_t size)
{
    // iovec has no const form, so the cast is needed even for bytes that are only read. Nothing is
    // copied: the bytes must outlive the request.
    return iovec {const_cast<void*>(bytes), size};
}

} // namespace

CClientConnection::~CClientConnection()
{
    // The transporter joins its reader thread; no callback runs after this.
    m_transporter.reset();
}

// The caller must hold m_mutex, because m_sequence and m_transporter are used here without a lock.
int CClientConnection::request(std::span<const iovec> parts, VistrelCommandResponse& reply)
{
    // The first part is the request's own buffer, header first.
    uint32_t sequence = ++m_sequence;
    // The header is length, sequence and command, four bytes each, so the sequence lies at offset
    // 4. The first part must therefore be writable.
    std::memcpy(static_cast<uint8_t*>(parts.front().iov_base) + 4, &sequence, sizeof sequence);
    // With no transporter nothing is sent. The made-up reply carries a failure status and the
    // result is 0, so callers handle it like any answer from the server.
    if (!m_transporter) {
        reply = VistrelCommandResponse {16, kGeneralFailure, sequence, 0, {}};
        return 0;
    }
    return m_transporter->SendData(sequence, parts, reply);
}

int CClientConnection::Connect(const qvLcdConnectContext& context, bool keepNotify)
{
    std::lock_guard lock(m_mutex);
    // Queued events hold only this weak pointer: they don't keep the connection alive, and one
    // that runs after the connection is gone does nothing.
    std::weak_ptr<CClientConnection> weak = weak_from_this();
    QPointer<QObject> receiver = callbackReceiver();
    auto transporter = std::make_unique<CTransporter>(
        [this](const CTransporter::ServerPacket& packet) { packetArrived(packet); },
        [weak, receiver] {
            QMetaObject::invokeMethod(receiver.data(), [weak] {
                if (std::shared_ptr<CClientConnection> connection = weak.lock()) {
                    if (connection->m_transporter)
                        connection->m_transporter->HandleResponse();
                }
            }, Qt::QueuedConnection);
        });
    // The new transporter is kept only after Init succeeds; until then the members are unchanged.
    if (const int result = transporter->Init(); result != 0)
        return result;
    // The transporter and callbacks are set before the request goes out, so an event that follows
    // the connection closely finds them in place.
    m_transporter = std::move(transporter);
    m_onConfigure = context.onConfigure;
    if (keepNotify)
        m_onNotify = context.onNotify;

    ConnectFields fields;
    fields.configurable = context.onConfigure.callback != nullptr;
    fields.startMethod = context.autoStart;
    fields.persistent = context.persistent;
    fields.friendlyName = QString::fromUtf8(context.friendlyName ? context.friendlyName : "");
    fields.path = executablePath();
    fields.capabilities = context.capabilities;
    fields.iconPath = iconPath(context.iconName);
    std::vector<uint8_t> bytes = EncodeConnectRequest(0, fields);
    const iovec parts[] = {part(bytes.data(), bytes.size())};
    VistrelCommandResponse reply;
    // A transport error, a refusal and a reply of unexpected length all end as -1. Only a 16-byte
    // reply is trusted to hold the connection number.
    if (request(parts, reply) != 0 || reply.status != kSuccess || reply.length != 16) {
        m_transporter->StopCallbacks(); // nothing is kept; the caller drops the connection
        return -1;
    }
    m_connectionNumber.store(static_cast<int32_t>(reply.value));
    return 0;
}

// Takes no lock, so callers must hold m_mutex. The return value covers the transport alone; the
// server's verdict is in reply.status.
int CClientConnection::deviceWordRequest(uint32_t command, uint32_t word, VistrelCommandResponse& reply)
{
    std::array<uint8_t, 16> bytes = EncodeDeviceWordRequest(command, 0, word);
    const iovec parts[] = {part(bytes.data(), bytes.size())};
    return request(parts, reply);
}

// For commands whose reply holds nothing but a status. It takes m_mutex itself and passes a
// transport error on unchanged.
int CClientConnection::mappedDeviceWordRequest(uint32_t command, uint32_t word)
{
    std::lock_guard lock(m_mutex);
    VistrelCommandResponse reply;
    if (const int error = deviceWordRequest(command, word, reply); error != 0)
        return error;
    return ClientResultForStatus(reply.status);
}

int CClientConnection::Enumerate(uint32_t index, qvLcdDeviceDesc& description)
{
    std::lock_guard lock(m_mutex);
    VistrelCommandResponse reply;
    if (const int error = deviceWordRequest(kEnumerate, index, reply); error != 0)
        return error;
    const int result = ClientResultForStatus(reply.status);
    // Only a 28-byte reply carries a description; otherwise the caller's structure keeps its old
    // contents.
    if (result == 0 && reply.length == 28)
        description = {reply.description.width, reply.description.height, reply.description.bitsPerPixel,
                       reply.description.softButtons};
    return result;
}

int CClientConnection::Open(uint32_t openWord, int32_t& deviceId)
{
    std::lock_guard lock(m_mutex);
    // Checked under the lock, so a Connect running on another thread finishes first.
    if (GetConnectionId() == -1)
        return -1;
    VistrelCommandResponse reply;
    if (const int error = deviceWordRequest(kOpen, openWord, reply); error != 0)
        return error;
    int result = ClientResultForStatus(reply.status);
    // Written before the checks below, so deviceId means something only when the result is 0.
    if (result == 0)
        deviceId = static_cast<int32_t>(reply.value);
    if (result == 0 && (reply.length != 16 || deviceId == -1))
        result = -1;
    return result;
}

int CClientConnection::Close(int32_t deviceId)
{
    // The outcome is dropped: closing reports success even if the server refuses or can't be
    // reached.
    mappedDeviceWordRequest(kClose, static_cast<uint32_t>(deviceId));
    return 0;
}

int CClientConnection::ReadSoftButtons(int32_t deviceId, uint32_t& buttons)
{
    std::lock_guard lock(m_mutex);
    VistrelCommandResponse reply;
    if (const int error = deviceWordRequest(kReadSoftButtons, static_cast<uint32_t>(deviceId), reply); error != 0)
        return error;
    const int result = ClientResultForStatus(reply.status);
    if (result == 0 && reply.length == 16)
        buttons = reply.value;
    return result;
}

int CClientConnection::UpdateBitmap(int32_t deviceId, const qvLcdBitmapHeader& bitmap, uint32_t priority)
{
    const size_t pixels = bitmap.format == kMonochromeFormat ? kMonochromePixelBytes : kColourPixelBytes;
    const uint32_t length = kBitmapRequestHeaderSize + static_cast<uint32_t>(pixels);
    // The header, device and priority words; the caller's record follows as
    // it is, never copied.
    uint32_t prefix[5] = {length, 0, kUpdateBitmap, static_cast<uint32_t>(deviceId), priority};
    // The prefix comes first because request() writes the sequence into it, while the caller's
    // bitmap is only read. The second part covers the format word and the pixels directly behind
    // it, as many as the format calls for.
    const iovec parts[] = {part(prefix, sizeof prefix), part(&bitmap, sizeof bitmap.format + pixels)};
    std::lock_guard lock(m_mutex);
    VistrelCommandResponse reply;
    if (const int error = request(parts, reply); error != 0)
        return error;
    return ClientResultForStatus(reply.status);
}

int CClientConnection::SetAsLCDForegroundApp(int32_t deviceId, uint32_t foreground)
{
    std::array<uint8_t, 20> bytes = EncodeSetAsForegroundRequest(0, static_cast<uint32_t>(deviceId), foreground);
    const iovec parts[] = {part(bytes.data(), bytes.size())};
    std::lock_guard lock(m_mutex);
    VistrelCommandResponse reply;
    if (const int error = request(parts, reply); error != 0)
        return error;
    return ClientResultForStatus(reply.status);
}

int CClientConnection::LockDisplay(int32_t deviceId)
{
    return mappedDeviceWordRequest(kPrivLock, static_cast<uint32_t>(deviceId));
}

int CClientConnection::UnlockDisplay(int32_t deviceId)
{
    return mappedDeviceWordRequest(kPrivUnlock, static_cast<uint32_t>(deviceId));
}

int CClientConnection::SetDeviceFamiliesToUse(uint32_t families)
{
    // As with Close, the server's answer doesn't reach the caller.
    mappedDeviceWordRequest(kSetDeviceFamilyToUse, families);
    return 0;
}

int CClientConnection::Disconnect()
{
    std::lock_guard lock(m_mutex);
    // Callbacks are stopped before their targets are cleared. The transporter itself stays,
    // because the disconnect request still has to go through it.
    if (m_transporter)
        m_transporter->StopCallbacks();
    m_onConfigure = {};
    m_onNotify = {};
    std::array<uint8_t, 12> bytes = EncodeDisconnectRequest(0);
    const iovec parts[] = {part(bytes.data(), bytes.size())};
    VistrelCommandResponse reply;
    request(parts, reply);
    return 0;
}

void CClientConnection::packetArrived(const CTransporter::ServerPacket& packet)
{
    // No lock is taken here, so an applet's callback can issue requests on this connection.
    const int32_t number = GetConnectionId();
    if (std::holds_alternative<VistrelConfigurePacket>(packet)) {
        if (m_onConfigure.callback)
            m_onConfigure.callback(number, m_onConfigure.context);
    } else if (const auto* buttons = std::get_if<VistrelSoftButtonPacket>(&packet)) {
        // The packet carries the server's device number, but the applet gets its own handle. If no
        // device is found, the packet is dropped.
        const auto target = HandleTable::FindDevice(static_cast<int32_t>(buttons->device), this);
        if (target && target->callback.callback)
            target->callback.callback(target->handle, buttons->buttons, target->callback.context);
    } else if (const auto* notice = std::get_if<VistrelNotifyPacket>(&packet)) {
        if (m_onNotify.callback)
            m_onNotify.callback(number, m_onNotify.context, notice->code, notice->p1, notice->p2, notice->p3,
                                notice->p4);
    }
}
