// What an applet session does with each request of the applet protocol.
// Every handler runs on the connection's thread, one request at a time, and
// answers at once, later (a virtual LCD that has to go down first), or not
// at all (UpdateBitmap24 and UpdateBitmap32 never reach us).

#include "Server/QVAppletClient.h"

#include "EventBus/QVEventCodes.h"
#include "Server/QVAppletManager.h"
#include "Server/QVDeviceManager.h"
#include "Server/QVLCDDevice.h"
#include "Server/QVResults.h"

#include <QFileInfo>

#include <chrono>
#include <climits>
#include <utility>
#include <variant>

namespace {

namespace Session = QVEvent::AppletSession;
using namespace AppletProtocol;

// Stands in the value field of a reply that has no value to give: a refused Connect, a failed
// open, the width of a failed Enumerate. Open also sends it together with kSuccess when no device
// sits at the index, so the status alone does not prove that an id is usable. ReadSoftButtons
// answers 0 instead when it fails.
constexpr uint32_t kNoValue = 0xFFFFFFFF;

// The device manager counts positions in ints; a larger index is past any.
int PositionOf(uint32_t index)
{
    // A plain cast would turn 0x80000000 and above into a negative position. Clamped, an index of
    // 0xFFFFFFFF becomes INT_MAX, which is simply past the end of the device list.
    return index > static_cast<uint32_t>(INT_MAX) ? INT_MAX : static_cast<int>(index);
}

// Whether an applet of these capabilities may use an LCD so described.
bool PassesCapabilityCheck(uint32_t capabilities, const LCDDetails& details)
{
    // 0 and 3 accept every LCD, 1 only those with one bit per pixel, 2 only the others; a value
    // such as 4 accepts none. Connect stores 3 in the field Enumerate passes here, so the check
    // narrows nothing unless the record is changed afterwards.
    switch (capabilities) {
    case 0:
    case 3:
        return true;
    case 1:
        return details.bitsPerPixel == 1;
    case 2:
        return details.bitsPerPixel != 1;
    default:
        return false;
    }
}

// Merges the lambdas into one callable, so that std::visit picks the handler by the type of the
// command held. There is no catch-all handler: a command type that none of them accepts is a
// compile error, not a request silently ignored.
template <class... Handlers>
struct Overloaded : Handlers... {
    using Handlers::operator()...;
};
template <class... Handlers>
Overloaded(Handlers...) -> Overloaded<Handlers...>;

} // namespace

// Settles the put-off frame before anything else, so that a request such as Close or Disconnect
// acts on virtual LCDs that already have the earlier frame. A frame is dropped only if device,
// format and the whole priority word match the new one; a changed priority alone is enough to hand
// it on first. Dropping it leaves no request unanswered, because UpdateBitmap replied before
// putting it off.
void QVAppletClient::DispatchRequest(QVConnectionThread& connection, const Request& request)
{
    if (m_putOffFrame) {
        const auto* frame = std::get_if<VistrelCommandSetBitmapBase>(&request);
        if (frame && frame->device == m_putOffFrame->device && frame->format == m_putOffFrame->format
            && frame->priorityWord == m_putOffFrame->priorityWord)
            m_putOffFrame.reset();
        else
            HandPutOffFrameOn();
    }
    // Must be set before the handler runs, since the Reply helpers read it. The next request
    // overwrites it, so a handler that answers later has to keep its own copy, in waitingSequence
    // or m_disconnectSequence.
    m_requestSequence = std::visit([](const auto& command) { return command.header.sequence; }, request);
    std::visit(Overloaded {
                   [this](const VistrelCommandConnect& command) { Connect(command); },
                   [this](const VistrelCommandEnumerate& command) { Enumerate(command); },
                   [this](const VistrelCommandOpen& command) {
                       // Both kinds of open arrive as the same command; indexOrType is a position
                       // in the device list for one and a device type for the other.
                       if (command.IsOpenByType())
                           HaandleOpenByType(command);
                       else
                           Open(command);
                   },
                   [this](const VistrelCommandClose& command) { Close(command); },
                   [this](const VistrelCommandReadSoftButtons& command) { ReadSoftButtons(command); },
                   [this, &connection](const VistrelCommandSetBitmapBase& command) { UpdateBitmap(connection, command); },
                   [this](const VistrelCommandDisconnect& command) { Disconenect(command); },
                   [this](const VistrelCommandPrivateLock& command) { PrivLock(command); },
                   [this](const VistrelCommandPrivateUnLock& command) { PrivUnlock(command); },
                   [this](const VistrelCommandSetAsForeground& command) { SetAsForeground(command); },
                   [this](const VistrelCommandSetDeviceFamilyToUse& command) { SetDeviceFamilyToUse(command); },
               },
               request);
}

// Works in stages because the manager may only be called with the session's lock released: the
// record is filled and the applet answered under the lock, then the session is registered, then
// the manager is told of the connection. A repeated Connect refills the record and takes a new
// connection number, but does not register a second time.
void QVAppletClient::Connect(const VistrelCommandConnect& request)
{
    {
        StLock lock(m_mutex);
        // A refused Connect leaves the record untouched, uses up no connection number and never
        // reaches the manager.
        if (request.version != kProtocolVersion) {
            m_disconnecting = true;
            ReplyValue(kBadProtocolVersion, kNoValue);
            return;
        }
        m_record.SetEnableState(0);
        // Only the low byte counts: 0x101 is stored as 1, and 0x100 as 0.
        m_record.SetConfigurableState(static_cast<signed char>(request.configurable & 0xFF));
        m_record.SetPersistentState(1);
        m_record.SetMethodOfStart(static_cast<int>(request.startMethod));
        m_record.SetVersion(1);
        m_record.SetPath(request.path);
        // canonicalFilePath gives an empty string for a file that does not exist. Without the
        // isEmpty test, an unknown peer executable would equal such a path, and the path would be
        // recorded as the peer's own.
        const QString executable = m_connection ? m_connection->PeerExecutable() : QString();
        m_record.SetPathIsPeersExecutable(!executable.isEmpty()
                                          && QFileInfo(m_record.GetPath()).canonicalFilePath() == executable);
        m_record.SetFriendlyName(request.friendlyName);
        m_record.SetIconPath(request.iconPath);
        m_record.SetRunningState(1);
        m_record.SetCanLockLCDState(1);
        m_record.SetDeviceFamilySupported(0xFF);
        m_record.SetCapabilities(3);
        // What the applet itself declared is kept apart from the fixed 3 above. Open reads this
        // field to decide which further devices the applet is started on.
        m_record.SetActualDeviceCapabilities(request.capabilities);
        m_record.SetAutoStartItState(request.startMethod == 1 ? 1 : 0);
        RefreshPermissions();
        // fetch_add returns the value before the increment: with the counter at 7 the applet is
        // answered 7 and the next accepted Connect gets 8.
        ReplyValue(kSuccess, s_connectionNumber.fetch_add(1));
        if (m_connection)
            m_connection->ConnectCompleted();
    }
    QVAppletManager* manager = QVAppletManager::GetAppletManager();
    if (!manager)
        return;
    bool registering = false;
    {
        StLock lock(m_mutex);
        // The decision is made under the lock and carried out after its release, so the flag is
        // set here to keep registration to a single time. m_self is filled before the manager
        // receives the bare pointer, so the session cannot be freed while it is listed. A session
        // already stopped is not listed.
        if (!m_registered && !m_stopped) {
            registering = true;
            m_registered = true;
            m_self = shared_from_this();
        }
    }
    if (registering) {
        manager->RegisterClientWithAppletManger(this);
        // A session has no use for the manager's broadcasts, which include
        // one for every frame of every applet.
        manager->RemoveListener(this);
        // A device whose arrival was broadcast before the session was listed
        // is never announced to it; its permission, recorded by then, must be
        // in the session's copy for the applet to use the device.
        // Devices listed by now are the applet's to enumerate; the arrival
        // broadcasts still to come for them announce nothing to it.
        StLock lock(m_mutex);
        // The lock taken for this step ends with the block, so the notification that follows runs
        // without it.
        RefreshPermissions();
        if (m_deviceManager)
            for (int index = 0, count = m_deviceManager->GetTotalDeviceCount(); index < count; ++index)
                if (const int id = m_deviceManager->GetDeviceIdOfDeviceAtIndex(index); id >= 0)
                    NoteDeviceShown(static_cast<uint32_t>(id));
    }
    // The store records the applet and the manager hands its record back,
    // enabling the applet (notify 5).
    NotifyAndKeepListener(manager, Session::kCategory, Session::kConnected, 0, AsRecordPointer());
}

// Looks in two places. If the applet already runs on the device at the index, that device is
// described by its id, without consulting families or permissions. Otherwise the device manager
// searches with the applet's families and permissions, and may return a position different from
// the index asked for.
void QVAppletClient::Enumerate(const VistrelCommandEnumerate& request)
{
    const auto fail = [this] {
        Reply(EncodeEnumerateReply(kNoDeviceAtIndex, m_requestSequence, {kNoValue, 0, 0, 0}));
    };
    StLock lock(m_mutex);
    if (!m_deviceManager)
        return fail();
    const int index = PositionOf(request.index);
    const uint32_t capabilities = m_record.GetCapabilities();
    LCDDetails details {};
    bool found = false;
    int shown = -1;
    if (m_deviceManager->IsAppletRunningOnDevice(this, index, nullptr) == 1) {
        const int id = m_deviceManager->GetDeviceIdOfDeviceAtIndex(index);
        if (id >= 0) {
            m_deviceManager->GetDeviceDescription(static_cast<uint32_t>(id), &details);
            found = PassesCapabilityCheck(capabilities, details);
            shown = id;
        }
    }
    if (!found) {
        if (index > m_deviceManager->GetTotalDeviceCount())
            return fail();
        int flag = 0;
        // The first lookup may have filled the description with a device that then failed the
        // capability check; nothing of it may leak into the second.
        details = {};
        const int position = m_deviceManager->GetDeviceDescription(this, index, &details,
                                                                   m_record.GetDeviceFamilySupported(), m_permissions, &flag);
        if (position < 0 || !PassesCapabilityCheck(capabilities, details))
            return fail();
        // The id comes from the position found, not the index asked for, so that the device noted
        // as shown is the one described in the reply.
        shown = m_deviceManager->GetDeviceIdOfDeviceAtIndex(position);
    }
    if (shown >= 0)
        NoteDeviceShown(static_cast<uint32_t>(shown));
    Reply(EncodeEnumerateReply(kSuccess, m_requestSequence,
                               {details.width, details.height, details.bitsPerPixel, details.softButtonCount}));
}

// Called with the session's lock held. A virtual LCD opened while the applet holds the private
// lock is locked at once, because PrivLock reached only those that existed then. The description
// is refilled from the virtual LCD itself, and the callers go on to use it as the model for
// further devices.
void QVAppletClient::FinishOpen(QVProxyLCD* virtualLCD, Notices& notices, LCDDetails& description)
{
    if (m_locked)
        virtualLCD->PrivateLock();
    virtualLCD->GetDescription(&description);
    const VirtualLCDId& record = AppendRecord(virtualLCD, false, 0);
    // Copied because the record is a reference into m_virtualLCDs, which a later change to the
    // list could leave dangling.
    const uint32_t handle = record.handle;
    NoteDeviceShown(handle);
    virtualLCD->Open();
    virtualLCD->SetEnabledState(m_record.GetEnableState() == 1);
    virtualLCD->SetName(m_record.GetFriendlyName());
    virtualLCD->SetPath(m_record.GetPath());
    RefreshOpenDevices();
    ReplyValue(kSuccess, handle);
    SetCurrentHandle(virtualLCD->GetType() == static_cast<int>(QVLCDKind::kColorFormat) ? kColourDeviceType
                                                                                       : kMonochromeDeviceType,
                     handle);
    // Only queued here; the caller sends it through TellAppletManager after releasing the lock.
    notices.push_back({Session::kDeviceOpened, static_cast<intptr_t>(handle)});
}

// Only the first open makes a virtual LCD this way. If Open(0) made one, a following Open(1) makes
// no second real one: it starts the applet on the further devices it is allowed on and answers
// with the id of the device at position 1.
void QVAppletClient::Open(const VistrelCommandOpen& request)
{
    Notices notices;
    {
        StLock lock(m_mutex);
        if (!m_deviceManager) {
            ReplyValue(kNoSuchDevice, kNoValue);
            return;
        }
        const int index = PositionOf(request.indexOrType);
        if (FirstRealVirtualLCD() >= 0)
            StartOnFurtherDevices(nullptr, notices);
        if (m_deviceManager->IsAppletRunningOnDevice(this, index, nullptr) == 1 || FirstRealVirtualLCD() >= 0) {
            // Nothing is made: the applet learns the id of the device at
            // the index, or -1 past the end of the list.
            const int id = m_deviceManager->GetDeviceIdOfDeviceAtIndex(index);
            if (id >= 0)
                NoteDeviceShown(static_cast<uint32_t>(id));
            ReplyValue(kSuccess, id < 0 ? kNoValue : static_cast<uint32_t>(id));
        } else {
            LCDDetails details {};
            int flag = 0;
            const int position = m_deviceManager->GetDeviceDescription(
                this, index, &details, m_record.GetDeviceFamilySupported(), m_permissions, &flag);
            QVProxyLCD* virtualLCD = position < 0 ? nullptr : m_deviceManager->CreateVirtualLCDForDevice(position, AsListener());
            if (position < 0) {
                ReplyValue(kNoSuchDevice, kNoValue);
            } else if (!virtualLCD) {
                ReplyValue(kCreateFailed, kNoValue);
            } else {
                FinishOpen(virtualLCD, notices, details);
                // An applet that declared 3 is started only on devices shaped like the one just
                // opened; with any other value, every allowed device qualifies.
                StartOnFurtherDevices(m_record.GetActualDeviceCapabilities() == 3 ? &details : nullptr, notices);
            }
        }
    }
    TellAppletManager(notices);
}

// Unlike Open, an existing real virtual LCD does not prevent another: an applet with a monochrome
// one can still open a colour one, provided it is not yet on that device. A type other than these
// two, no matching device and a failed creation all get kNoSuchDevice.
void QVAppletClient::HaandleOpenByType(const VistrelCommandOpen& request)
{
    Notices notices;
    {
        StLock lock(m_mutex);
        const uint32_t type = request.DeviceType();
        if (!m_deviceManager || (type != kMonochromeDeviceType && type != kColourDeviceType)) {
            ReplyValue(kNoSuchDevice, kNoValue);
            return;
        }
        LCDDetails details {};
        int flag = 0;
        const int position = m_deviceManager->GetIndexOfFirstDeviceOfType(
            this, &details, m_record.GetDeviceFamilySupported(), m_permissions, &flag, static_cast<int>(type));
        // Running there already, or mirroring there since the device arrived
        // after the first open: the applet learns the device's id.
        const int id = position < 0 ? -1 : m_deviceManager->GetDeviceIdOfDeviceAtIndex(position);
        if (id >= 0
            && (m_deviceManager->IsAppletRunningOnDevice(this, position, nullptr) == 1
                || FindByHandle(static_cast<uint32_t>(id)) >= 0)) {
            NoteDeviceShown(static_cast<uint32_t>(id));
            ReplyValue(kSuccess, static_cast<uint32_t>(id));
            return;
        }
        QVProxyLCD* virtualLCD = position < 0 ? nullptr : m_deviceManager->CreateVirtualLCDForDevice(position, AsListener());
        if (!virtualLCD) {
            ReplyValue(kNoSuchDevice, kNoValue);
            return;
        }
        FinishOpen(virtualLCD, notices, details);
        StartOnFurtherDevices(&details, notices);
    }
    TellAppletManager(notices);
}

// The outcome depends on the device. With no record the answer is kNoSuchDevice; a record marked
// lost is answered kDeviceLost and removed; a device that is still there leaves everything open.
// Only a device gone without its loss being recorded needs the second half, where the virtual LCD
// is told to go down. The manager hears of the close only in the lost and gone cases.
void QVAppletClient::Close(const VistrelCommandClose& request)
{
    const uint32_t handle = request.device;
    Notices closed {{Session::kDeviceClosed, static_cast<intptr_t>(handle)}};
    QVProxyLCDRef goingDown;
    {
        StLock lock(m_mutex);
        const bool deviceGone = !m_deviceManager || !m_deviceManager->HasDevice(handle);
        const int index = FindByHandle(handle);
        if (m_locked && deviceGone && index >= 0 && !m_virtualLCDs[index].virtualLCD->IsDeviceLost())
            m_virtualLCDs[index].virtualLCD->PrivateUnLock();
        if (index < 0) {
            ReplyStatus(kNoSuchDevice);
            return;
        }
        QVProxyLCD* virtualLCD = m_virtualLCDs[index].virtualLCD;
        if (m_virtualLCDs[index].lost) {
            ReplyStatus(kDeviceLost);
            RemoveRecord(virtualLCD);
        } else if (deviceGone) {
            // The reference keeps the virtual LCD alive while the lock is released for the
            // manager, when its record, and the session's own reference with it, may go.
            goingDown = QVProxyLCDRef(virtualLCD);
        } else {
            // The virtual LCD stays open; a later Open finds it.
            ReplyStatus(kSuccess);
            return;
        }
    }
    TellAppletManager(closed);
    if (!goingDown)
        return;
    // The device went before its loss reached us: the answer comes when the
    // virtual LCD is down.
    StLock lock(m_mutex);
    // The list may have changed while the lock was free, so the earlier index is void; searching
    // by pointer finds this very virtual LCD or nothing.
    const int index = FindByVirtualLCD(goingDown.get());
    if (index >= 0 && !m_virtualLCDs[index].lost) {
        // Stored before GoDown, so that the sequence is in place whenever the virtual LCD reports
        // that it is down.
        m_virtualLCDs[index].waitingSequence = m_requestSequence;
        goingDown->GoDown();
        RefreshOpenDevices();
        return;
    }
    // Its loss came in meanwhile.
    ReplyStatus(kDeviceLost);
    if (index >= 0)
        RemoveRecord(goingDown.get());
}

void QVAppletClient::ReadSoftButtons(const VistrelCommandReadSoftButtons& request)
{
    StLock lock(m_mutex);
    const int index = FindByHandle(request.device);
    if (index < 0) {
        ReplyValue(kNoSuchDevice, 0);
        return;
    }
    // A copy, because RemoveRecord below takes the element out of the vector.
    const VirtualLCDId record = m_virtualLCDs[index];
    if (record.lost) {
        ReplyValue(kDeviceLost, 0);
        RemoveRecord(record.virtualLCD);
        return;
    }
    int buttons = 0;
    if (record.virtualLCD->ReadSoftButtons(buttons) == QVResult::kDeviceLost) {
        ReplyValue(kDeviceLost, 0);
        return;
    }
    // Buttons held on the mirrors count as held on the real one: 0x1 here and 0x4 on a phantom
    // answer 0x5. A phantom that cannot be read is skipped and does not fail the request.
    if (record.phantomCount > 0)
        for (const VirtualLCDId& phantom : m_virtualLCDs) {
            int held = 0;
            if (phantom.phantom && phantom.realUniqueId == record.uniqueId
                && phantom.virtualLCD->ReadSoftButtons(held) == QVResult::kSuccess)
                buttons |= held;
        }
    ReplyValue(kSuccess, static_cast<uint32_t>(buttons));
}

void QVAppletClient::UpdateBitmap(QVConnectionThread& connection, const VistrelCommandSetBitmapBase& request)
{
    {
        StLock lock(m_mutex);
        m_record.SetPriority(request.priorityWord);
        const bool anyLCD = !m_virtualLCDs.empty();
        if (anyLCD)
            m_lastPriority = request.priorityWord;
        // Every update is asynchronous and answered with success, so the
        // applet hears first; the virtual LCDs then keep the frame and the
        // converter keeps it for LCDs opened later. All of them keep the very
        // bytes the request was read into, never a copy: on the connection's
        // thread a copy of a colour frame would hold up the applet's next
        // request.
        ReplyStatus(kSuccess);
        // Without a virtual LCD the frame ends here and does not reach the converter either,
        // though its priority is already in the record.
        if (!anyLCD)
            return;
    }
    // The shared pointer keeps the request's buffer alive after this call returns, as a put-off
    // frame and the virtual LCDs need it to.
    PutOffFrame frame {connection.ShareRequest(request.bitmapRecord), request.bitmapRecord.size(), request.device,
                       request.format, request.priorityWord};
    // An applet drawing as fast as it can has its next frame on its way by
    // now: handing this one on would hold that frame up, and it supersedes
    // this one anyway.
    const auto now = std::chrono::steady_clock::now();
    // Both conditions must hold. With a frame handed on at 0 µs, one at 300 µs with more bytes
    // waiting is put off, while one at 1200 µs is handed on at once. Whatever is put off is
    // settled by the next DispatchRequest or by RequestsDrained.
    if (now - m_lastFrameHandedOn < kLongestPutOff && connection.HasUnreadBytes()) {
        m_putOffFrame = std::move(frame);
        return;
    }
    m_lastFrameHandedOn = now;
    HandFrameOn(frame);
}

void QVAppletClient::RequestsDrained(QVConnectionThread&)
{
    if (m_putOffFrame)
        HandPutOffFrameOn();
}

void QVAppletClient::HandPutOffFrameOn()
{
    // The caller must have checked that a frame is there, as both callers do. The member is
    // emptied before the frame is handed on, so it cannot be handed on twice.
    const PutOffFrame frame = *std::exchange(m_putOffFrame, std::nullopt);
    m_lastFrameHandedOn = std::chrono::steady_clock::now();
    HandFrameOn(frame);
}

void QVAppletClient::HandFrameOn(const PutOffFrame& putOff)
{
    Notices notices;
    bool news = false;
    {
        StLock lock(m_mutex);
        // Checked again because the lock was released since UpdateBitmap, and a put-off frame may
        // outlive the last virtual LCD.
        if (m_virtualLCDs.empty())
            return;
        const VirtualLCDId first = m_virtualLCDs.front();
        const QVFrame frame(putOff.bytes, putOff.bytes.get(), putOff.size);
        // The virtual LCD gets only the masked priority bits; the applet's record keeps the whole
        // word.
        const int priority = static_cast<int>(putOff.priorityWord & kPriorityMask);
        // A frame whose format differs from the virtual LCD's type is not drawn there, but it is
        // still offered to the phantoms and the converter.
        if (const int index = FindByHandle(putOff.device);
            index >= 0 && m_virtualLCDs[index].virtualLCD->GetType() == static_cast<int>(putOff.format))
            m_virtualLCDs[index].virtualLCD->SetBitmapAsynchronous(frame, priority);
        if (first.phantomCount > 0)
            MirrorToPhantoms(first.uniqueId, putOff.format, frame, notices);
        m_converter.BitmapReceivedFromApplet(frame);
        news = frameIsNews(putOff.device);
    }
    if (news) {
        ManagerNotice notice {Session::kBitmapUpdated, static_cast<intptr_t>(putOff.device)};
        // Already judged by frameIsNews under the lock. The notice goes in front of those the
        // mirroring queued, so the manager hears of the applet's own device first.
        notice.news = true;
        notices.insert(notices.begin(), notice);
    }
    TellAppletManager(notices);
}

void QVAppletClient::Disconenect(const VistrelCommandDisconnect&)
{
    StLock lock(m_mutex);
    m_disconnecting = true;
    // One answer, once the last virtual LCD is down.
    if (TakeVirtualLCDsDown(m_requestSequence))
        m_disconnectSequence = m_requestSequence;
    else
        ReplyStatus(kSuccess);
}

// Locking twice is harmless: the second request changes nothing and still succeeds. Lost records
// whose device is gone are cleared out on the way, while a lost record whose device is present
// again is kept.
void QVAppletClient::PrivLock(const VistrelCommandPrivateLock&)
{
    StLock lock(m_mutex);
    if (!m_locked) {
        m_locked = true;
        // The loop walks a copy because RemoveRecord changes m_virtualLCDs.
        const std::vector<VirtualLCDId> records = m_virtualLCDs;
        for (const VirtualLCDId& record : records) {
            if (record.lost && m_deviceManager && !m_deviceManager->HasDevice(record.handle))
                RemoveRecord(record.virtualLCD);
            else if (!record.lost)
                record.virtualLCD->PrivateLock();
        }
    }
    ReplyStatus(kSuccess);
}

// Does not ask whether the lock was held, so every request goes through all records. IsDeviceLost
// is asked as well because a virtual LCD can know of its loss before its record is marked.
void QVAppletClient::PrivUnlock(const VistrelCommandPrivateUnLock&)
{
    StLock lock(m_mutex);
    m_locked = false;
    const std::vector<VirtualLCDId> records = m_virtualLCDs;
    for (const VirtualLCDId& record : records) {
        if (record.lost && m_deviceManager && !m_deviceManager->HasDevice(record.handle))
            RemoveRecord(record.virtualLCD);
        else if (!record.lost && !record.virtualLCD->IsDeviceLost())
            record.virtualLCD->PrivateUnLock();
    }
    ReplyStatus(kSuccess);
}

void QVAppletClient::SetAsForeground(const VistrelCommandSetAsForeground& request)
{
    StLock lock(m_mutex);
    // Only a request to come to the foreground can be refused here; one with any other value goes
    // on to the virtual LCD. The refusal comes before the device is looked up, so it is also the
    // answer for an unknown device.
    if (request.foreground == 1 && m_record.GetCanLockLCDState() == 0) {
        ReplyStatus(kForegroundRefused);
        return;
    }
    const int index = FindByHandle(request.device);
    if (index < 0) {
        ReplyStatus(kNoSuchDevice);
        return;
    }
    QVProxyLCD* virtualLCD = m_virtualLCDs[index].virtualLCD;
    if (m_virtualLCDs[index].lost) {
        ReplyStatus(kDeviceLost);
        RemoveRecord(virtualLCD);
        return;
    }
    switch (virtualLCD->SetAsForegroundApp(static_cast<int>(request.foreground))) {
    case QVResult::kSuccess:
        ReplyStatus(kSuccess);
        break;
    case QVResult::kBusy:
        ReplyStatus(kForegroundRefused);
        break;
    case QVResult::kDeviceLost:
        // Answered when the virtual LCD is down.
        m_virtualLCDs[index].waitingSequence = m_requestSequence;
        break;
    default:
        ReplyStatus(kNoSuchDevice);
        break;
    }
}

void QVAppletClient::SetDeviceFamilyToUse(const VistrelCommandSetDeviceFamilyToUse& request)
{
    StLock lock(m_mutex);
    // Replaces the 0xFF set by Connect and takes effect from the next Enumerate or open; virtual
    // LCDs already open are left alone.
    m_record.SetDeviceFamilySupported(request.families);
    ReplyStatus(kSuccess);
}
