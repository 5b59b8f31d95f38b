// The applet session's life, its records of virtual LCDs, its packets and
// the events it hears; the commands are in QVAppletCommands.cpp.

#include "Server/QVAppletClient.h"

#include "DBConfigManager/QVDBConfigManager.h"
#include "EventBus/QVEventCodes.h"
#include "Server/QVAppletManager.h"
#include "Server/QVDeviceManager.h"
#include "Server/QVLCDDevice.h"
#include "Server/QVResults.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <thread>

namespace {

namespace VirtualLCD = QVEvent::VirtualLCD;
namespace Session = QVEvent::AppletSession;
using namespace AppletProtocol;

// Before each notify packet; gives the applet's reader a moment between a
// burst of them.
constexpr std::chrono::microseconds kNotifyPause {50};

// Anything that is not the colour format counts as monochrome here, whereas DeviceTypeOfKind below
// falls back to colour. The two take different values (a virtual LCD's format, a device's LCD
// kind), so they cannot stand in for each other.
uint32_t DeviceTypeOfFormat(int format)
{
    return format == static_cast<int>(QVLCDKind::kColorFormat) ? kColourDeviceType : kMonochromeDeviceType;
}

uint32_t DeviceTypeOfKind(int kind)
{
    return kind == QVLCDKind::kMonochrome ? kMonochromeDeviceType : kColourDeviceType;
}

// Only the three picture dimensions count. Two descriptions that differ in their type still have
// the same shape.
bool SameShape(const LCDDetails& a, const LCDDetails& b)
{
    return a.width == b.width && a.height == b.height && a.bitsPerPixel == b.bitsPerPixel;
}

} // namespace

std::atomic<uint32_t> QVAppletClient::s_connectionNumber {0};

// The device manager is looked up once and kept, and the methods that use it test it for null. The
// applet manager is looked up anew at each use instead.
QVAppletClient::QVAppletClient() : m_deviceManager(QVDeviceManager::GetDeviceManager())
{
    m_converter.InitYourself(this);
}

QVAppletClient::~QVAppletClient()
{
    // Listening stops before anything is let go, so that no event is delivered into a session that
    // is being emptied.
    StopListening();
    RemoveAllListeners();
    std::deque<PendingEvent> dropped;
    {
        std::lock_guard events(m_eventsMutex);
        // The queued events hold references to virtual LCDs. Swapping them into a local that
        // outlives both locks means those references are dropped with neither mutex held.
        dropped.swap(m_events);
    }
    StLock lock(m_mutex);
    LetGoOfEveryVirtualLCD();
}

// ---- the connection ----

void QVAppletClient::ConnectionStarted(QVConnectionThread& connection)
{
    {
        StLock lock(m_mutex);
        m_connection = &connection;
    }
    std::lock_guard events(m_eventsMutex);
    m_eventLoop = &connection.RunLoop();
    // CompletionRoutine signals this source from whatever thread an event comes on, and the loop
    // then runs PerformPendingEvents on the connection's thread.
    m_eventSource = m_eventLoop->AddPerformSource([this] { PerformPendingEvents(); });
}

// Ends the session in three steps: cut off the event queue, take the virtual LCDs down under
// m_mutex, then unregister with m_mutex released, because a session may not call a manager while
// holding its own lock.
void QVAppletClient::ConnectionEnded(QVConnectionThread&)
{
    std::deque<PendingEvent> dropped;
    {
        std::lock_guard events(m_eventsMutex);
        if (m_eventLoop)
            m_eventLoop->RemoveSource(m_eventSource);
        // With no loop, CompletionRoutine drops whatever still arrives, such as the close events
        // of the virtual LCDs taken down below.
        m_eventLoop = nullptr;
        dropped.swap(m_events);
    }
    bool listed = false;
    {
        StLock lock(m_mutex);
        // Disconnect's handling without its reply; the virtual LCDs go down
        // and the session lets go of them at once.
        m_disconnecting = true;
        // kNoSequence overwrites any sequence still waiting, so no late reply is owed to a
        // connection that is gone.
        TakeVirtualLCDsDown(VirtualLCDId::kNoSequence);
        LetGoOfEveryVirtualLCD();
        m_disconnectSequence.reset();
        m_connection = nullptr;
        m_stopped = true;
        listed = m_registered;
        // Set in the same hold of the lock that read m_registered, so
        // PrepareForTakeDownInServerClientThread waits until the call to the manager below is
        // over.
        m_unregistering = listed;
    }
    if (!listed)
        return;
    bool wasRegistered = false;
    if (QVAppletManager* manager = QVAppletManager::GetAppletManager())
        manager->UnRegisterClientWithAppletManger(this, wasRegistered);
    // Declared outside the locked block: if it takes the last reference, the session and its mutex
    // are destroyed only after the lock is released.
    std::shared_ptr<QVAppletClient> self;
    {
        StLock lock(m_mutex);
        m_unregistering = false;
        // Not listed any more: the manager's GoDown has us and releases us.
        if (wasRegistered || !QVAppletManager::GetAppletManager()) {
            // Reached when the manager really removed the session, or when there is no manager
            // left to release it. Otherwise m_self stays set until ReleasedByAppletManager clears
            // it.
            m_registered = false;
            self.swap(m_self);
        }
        m_unregistered.notify_all();
    }
}

void QVAppletClient::PrepareForTakeDownInServerClientThread()
{
    std::unique_lock lock(m_mutex);
    // Waits out an unregistration that ConnectionEnded has begun. The wait gives up m_mutex, which
    // ConnectionEnded needs to clear the flag.
    m_unregistered.wait(lock, [this] { return !m_unregistering; });
    // Cleared before the connection is ended, so that ConnectionEnded finds the session unlisted
    // and returns without calling back into the manager.
    m_registered = false;
    m_stopped = true;
    if (m_connection)
        m_connection->End();
}

void QVAppletClient::ReleasedByAppletManager()
{
    // Lives longer than the lock below, so the mutex is not destroyed while it is held.
    std::shared_ptr<QVAppletClient> self;
    {
        StLock lock(m_mutex);
        self.swap(m_self);
    }
    // `self` may be the last holder: the session goes here.
}

// ---- replies and packets ----

void QVAppletClient::Reply(std::span<const uint8_t> bytes)
{
    if (m_connection)
        m_connection->Send(bytes);
}

bool QVAppletClient::SendPacket(std::span<const uint8_t> bytes)
{
    // An applet that let its queue fill ends its connection here.
    return m_connection && m_connection->Send(bytes);
}

// Once a disconnect has begun, notices are dropped here, while replies still go out because they
// use SendPacket directly.
void QVAppletClient::SendNotify(uint32_t code, uint32_t p1, uint32_t p2)
{
    if (m_disconnecting || !m_connection)
        return;
    std::this_thread::sleep_for(kNotifyPause);
    SendPacket(EncodeNotifyPacket(code, p1, p2, 0, 0));
}

void QVAppletClient::SendSoftButtons(QVProxyLCD* virtualLCD, intptr_t value)
{
    // The record is searched for before the virtual LCD is touched. The search compares pointers
    // only, so an event from one that the session has let go of ends here without a dereference.
    if (m_disconnecting || !virtualLCD || FindByVirtualLCD(virtualLCD) < 0 || virtualLCD->GetId() < 0)
        return;
    const bool colour = virtualLCD->GetType() == static_cast<int>(QVLCDKind::kColorFormat);
    const int number = static_cast<int>(value & VirtualLCD::kSoftButtonNumberMask);
    const bool pressed = (value & VirtualLCD::kSoftButtonPressed) != 0;
    const uint32_t bit = QVLCDKind::SoftButtonBit(colour, number);
    // The packet carries the state of all held buttons, not the change. With bit 0x1 held,
    // pressing the button of bit 0x4 sends 0x5, and releasing it sends 0x1 again.
    m_heldButtons = pressed ? (m_heldButtons | bit) : (m_heldButtons & ~bit);
    // The handle sent is the current one for the LCD's type, not the handle of the virtual LCD
    // that raised the event, so a press on a phantom reaches the applet under the current handle.
    SendPacket(EncodeSoftButtonPacket(colour ? m_currentColourHandle : m_currentMonochromeHandle, m_heldButtons));
}

void QVAppletClient::SendLateReply(uint32_t status, uint32_t sequence)
{
    if (sequence == VirtualLCDId::kNoSequence)
        return;
    SendPacket(EncodeReply(status, sequence));
}

// Delivers the notices that other methods gathered under m_mutex. It has to be called with that
// mutex released, because it calls the manager and takes the mutex itself to copy the record.
void QVAppletClient::TellAppletManager(const Notices& notices)
{
    if (notices.empty())
        return;
    QVAppletManager* manager = QVAppletManager::GetAppletManager();
    if (!manager)
        return;
    QVClientInformation record = GetCopyOfClientInformation();
    for (const ManagerNotice& notice : notices) {
        // A notice marked as news skips the check, and so neither reads nor updates m_toldRecords.
        if (!notice.news && !noticeIsNews(notice, record))
            continue;
        if (notice.carriesPermission) {
            // The store takes the permission over; it lives for the call.
            LCDDBDevicePermission permission = notice.permission;
            NotifyAndKeepListener(manager, Session::kCategory, notice.code, reinterpret_cast<intptr_t>(&permission),
                                  AsRecordPointer());
        } else {
            NotifyAndKeepListener(manager, Session::kCategory, notice.code, notice.value, &record);
        }
    }
}

namespace {

// The fields of the record a frame's notice tells, handed to `use` as they
// come from the record.
template <class Use>
auto withToldFields(const QVClientInformation& record, Use use)
{
    // This one list feeds both the stored copy and the comparison, which keeps them in step. A
    // field added here needs its place in ToldRecord at the same position, and a field left out
    // can change without a frame's notice being sent for it.
    return use(record.GetVersion(), record.GetEnableState(), record.GetConfigurableState(), record.GetFriendlyName(),
               record.GetPath(), record.GetIconPath(), record.GetMethodOfStart(), record.GetRunningState(),
               record.GetAutoStartItState(), record.GetPersistentState(), record.GetPriority(),
               record.GetCanLockLCDState(), record.GetDeviceFamilySupported(), record.GetCapabilities(),
               record.GetActualDeviceCapabilities());
}

} // namespace

QVAppletClient::ToldRecord QVAppletClient::ToldFieldsOf(const QVClientInformation& record)
{
    return withToldFields(record, [](const auto&... fields) { return ToldRecord(fields...); });
}

bool QVAppletClient::IsAsTold(const ToldRecord& told, const QVClientInformation& record)
{
    // Compared where they are: the record's texts are not copied.
    return withToldFields(record, [&](const auto&... fields) { return told == std::forward_as_tuple(fields...); });
}

// Locks only m_toldMutex although it reads m_record, which m_mutex guards elsewhere, so the caller
// has to hold m_mutex.
bool QVAppletClient::frameIsNews(uint32_t device)
{
    std::lock_guard lock(m_toldMutex);
    return recordIsNews(device, m_record);
}

// Tests and remembers in one step, with m_toldMutex held by the caller. The first call for a
// device returns true, a repeat with equal fields returns false, and a changed field returns true
// once more.
bool QVAppletClient::recordIsNews(uint32_t device, const QVClientInformation& record)
{
    const auto told = m_toldRecords.find(device);
    if (told != m_toldRecords.end() && IsAsTold(told->second, record))
        return false;
    m_toldRecords.insert_or_assign(device, ToldFieldsOf(record));
    return true;
}

bool QVAppletClient::noticeIsNews(const ManagerNotice& notice, const QVClientInformation& record)
{
    // The store and every client list keep no more of a frame's notice than
    // the applet's record as it came with it; repeating an unchanged one
    // with every frame of every applet cost the arbitrators a wake-up per
    // frame.
    std::lock_guard lock(m_toldMutex);
    // Notices other than a frame's always go out, and they also make the manager's knowledge
    // stale: a permission forgets every device, the others forget the device they name. The next
    // frame there is then news again.
    if (notice.code != Session::kBitmapUpdated) {
        if (notice.carriesPermission)
            m_toldRecords.clear();
        else
            m_toldRecords.erase(static_cast<uint32_t>(notice.value));
        return true;
    }
    return recordIsNews(static_cast<uint32_t>(notice.value), record);
}

// ---- the applet record ----

QVClientInformation QVAppletClient::GetCopyOfClientInformation() const
{
    StLock lock(m_mutex);
    return m_record;
}

void QVAppletClient::GetYourClientsFriendlyName(QString& name) const
{
    StLock lock(m_mutex);
    name = m_record.GetFriendlyName();
}

bool QVAppletClient::IsConnectionYours(const QVClientInformation& information) const
{
    StLock lock(m_mutex);
    // An applet that has not yet given both its name and its path matches nothing, so two unnamed
    // records are not taken for the same applet.
    return !m_record.GetPath().isEmpty() && !m_record.GetFriendlyName().isEmpty()
        && m_record.GetPath() == information.GetPath() && m_record.GetFriendlyName() == information.GetFriendlyName();
}

// Takes over the fields listed here and leaves the priority, the icon path and the supported
// device family as the session has them. The effects on the virtual LCDs and on the applet follow
// once the whole record is in place.
void QVAppletClient::UpdateInformation(const QVClientInformation& information)
{
    StLock lock(m_mutex);
    // Read before the record is overwritten, since the steps below depend on the change and not
    // only on the new value.
    const signed char wasEnabled = m_record.GetEnableState();
    m_record.SetAutoStartItState(information.GetAutoStartItState());
    m_record.SetConfigurableState(information.GetConfigurableState());
    m_record.SetEnableState(information.GetEnableState());
    m_record.SetFriendlyName(information.GetFriendlyName());
    m_record.SetMethodOfStart(information.GetMethodOfStart());
    m_record.SetPath(information.GetPath());
    m_record.SetPersistentState(information.GetPersistentState());
    m_record.SetRunningState(information.GetRunningState());
    m_record.SetVersion(information.GetVersion());
    m_record.SetCanLockLCDState(information.GetCanLockLCDState());
    m_record.SetCapabilities(information.GetCapabilities());
    m_record.SetActualDeviceCapabilities(information.GetActualDeviceCapabilities());
    const signed char enabled = m_record.GetEnableState();
    // A virtual LCD is enabled only when both its own device permission and the applet as a whole
    // allow it. Enabling the applet therefore does not switch on a device the user refused.
    if (enabled != wasEnabled)
        for (const VirtualLCDId& record : m_virtualLCDs)
            if (!record.lost)
                record.virtualLCD->SetEnabledState(record.enabled && enabled == 1);
    // Runs on each update that leaves the applet without the right to lock, not only when that
    // right is withdrawn.
    if (m_record.GetCanLockLCDState() == 0)
        for (const VirtualLCDId& record : m_virtualLCDs)
            if (!record.lost && !record.virtualLCD->IsDeviceLost())
                record.virtualLCD->RemoveFromForeground();
    // Only crossing to or from 1 is told: 1 to 0 sends disabled, and any other value to 1 sends
    // enabled. A change from another value to 0 sends nothing.
    if (wasEnabled == 1 && enabled == 0)
        SendNotify(kAppletDisabled, 0);
    else if (wasEnabled != 1 && enabled == 1)
        SendNotify(kAppletEnabled, 0);
}

void QVAppletClient::DoClientConfigurationInServerClientThread()
{
    StLock lock(m_mutex);
    SendPacket(EncodeConfigurePacket());
}

// ---- the virtual LCDs' events ----

int QVAppletClient::CompletionRoutine(int32_t category, int32_t code, intptr_t value, void* data)
{
    if (category != VirtualLCD::kCategory && category != VirtualLCD::kCategoryAlias)
        return 1;
    auto* virtualLCD = static_cast<QVProxyLCD*>(data);
    // Soft buttons are sent at once on the notifier's thread. The other events wait for the
    // connection's thread, since handling them can remove records and drop references.
    if (code == VirtualLCD::kSoftButtonStateChanged) {
        StLock lock(m_mutex);
        SendSoftButtons(virtualLCD, value);
        return 1;
    }
    if (code != VirtualLCD::kSynchronousBitmapProcessed && code != VirtualLCD::kDeviceLost
        && code != VirtualLCD::kCloseProcessed)
        return 1;
    // Every event is kept, in order, with a hold on its virtual LCD, until
    // the connection's thread has handled it.
    std::lock_guard events(m_eventsMutex);
    if (!m_eventLoop)
        return 1;
    m_events.push_back({category, code, value, QVProxyLCDRef(virtualLCD)});
    // Signalled with m_eventsMutex still held, so ConnectionEnded cannot remove the source and
    // clear the loop between the test above and this call.
    m_eventLoop->Signal(m_eventSource);
    return 1;
}

// Runs until the queue is empty, so one run can serve several signals, and a run that finds
// nothing left simply returns.
void QVAppletClient::PerformPendingEvents()
{
    for (;;) {
        PendingEvent event;
        {
            // The lock covers only taking one event out. The handler then runs without it, so new
            // events can be queued meanwhile, and m_eventsMutex is not held when HandleEvent takes
            // m_mutex.
            std::lock_guard events(m_eventsMutex);
            if (m_events.empty())
                return;
            event = std::move(m_events.front());
            m_events.pop_front();
        }
        HandleEvent(event);
    }
}

void QVAppletClient::HandleEvent(const PendingEvent& event)
{
    StLock lock(m_mutex);
    switch (event.code) {
    case VirtualLCD::kDeviceLost:
        DeviceLost(event.virtualLCD.get());
        break;
    case VirtualLCD::kSynchronousBitmapProcessed:
        SynchronousUpdateDone(event.virtualLCD.get(), static_cast<int>(event.value));
        break;
    case VirtualLCD::kCloseProcessed:
        CloseProcessed(event.virtualLCD.get());
        break;
    default:
        break;
    }
}

// Decides what a lost device means for its record: a phantom is dropped, a real one that owes a
// reply is answered and dropped, and any other real one stays in the list marked lost.
void QVAppletClient::DeviceLost(QVProxyLCD* virtualLCD)
{
    const int index = FindByVirtualLCD(virtualLCD);
    if (index < 0)
        return;
    // A copy, because RemoveRecord erases the original while its fields are still needed.
    const VirtualLCDId record = m_virtualLCDs[index];
    const int type = virtualLCD->GetType();
    // Counted while this record is still in the list, so 1 means that none of its type will
    // remain. Phantoms and records marked lost count too.
    const bool lastOfItsType = CountVirtualLCDsOfType(type) == 1;
    if (record.phantom) {
        RemoveRecord(virtualLCD);
        // The real record is searched for by its unique id after the removal, since erasing shifts
        // the indexes. It may itself be gone already.
        if (const int real = FindByUniqueId(record.realUniqueId); real >= 0 && m_virtualLCDs[real].phantomCount > 0)
            --m_virtualLCDs[real].phantomCount;
        if (lastOfItsType)
            SendNotify(kDeviceRemoved, DeviceTypeOfFormat(type));
        AnswerDisconnectWhenAllDown();
        return;
    }
    // A real one among others of its type is marked lost without a notice.
    if (lastOfItsType)
        SendNotify(kDeviceRemoved, DeviceTypeOfFormat(type));
    if (record.waitingSequence != VirtualLCDId::kNoSequence) {
        // A sequence that belongs to the disconnect is not answered for each virtual LCD;
        // AnswerDisconnectWhenAllDown answers it once. With no disconnect pending, the empty
        // optional differs from every sequence and the reply goes out.
        if (m_disconnectSequence != record.waitingSequence)
            SendLateReply(kDeviceLost, record.waitingSequence);
        RemoveRecord(virtualLCD);
        AnswerDisconnectWhenAllDown();
        return;
    }
    // The record stays until TakeVirtualLCDsDown removes it. Until then FirstRealVirtualLCD and
    // RefreshOpenDevices pass over it.
    m_virtualLCDs[index].lost = true;
    RefreshOpenDevices();
}

void QVAppletClient::CloseProcessed(QVProxyLCD* virtualLCD)
{
    const int index = FindByVirtualLCD(virtualLCD);
    if (index < 0) {
        // The session has already let go of this virtual LCD, so there is no record or reference
        // to give back, only the subscription.
        RemoveNotifierListeningTo(virtualLCD);
        return;
    }
    const VirtualLCDId record = m_virtualLCDs[index];
    RemoveRecord(virtualLCD);
    if (record.phantom) {
        if (const int real = FindByUniqueId(record.realUniqueId); real >= 0 && m_virtualLCDs[real].phantomCount > 0)
            --m_virtualLCDs[real].phantomCount;
    } else if (m_disconnectSequence != record.waitingSequence) {
        // When the close was not asked for by a command, the sequence is kNoSequence and
        // SendLateReply sends nothing.
        SendLateReply(kSuccess, record.waitingSequence);
    }
    AnswerDisconnectWhenAllDown();
}

// Turns the outcome of a synchronous bitmap into the reply the applet waits for. A result that
// matches none of the cases is answered with a general failure.
void QVAppletClient::SynchronousUpdateDone(QVProxyLCD* virtualLCD, int result)
{
    const int index = FindByVirtualLCD(virtualLCD);
    if (index < 0)
        return;
    VirtualLCDId& record = m_virtualLCDs[index];
    const uint32_t sequence = record.waitingSequence;
    // Either no reply is owed, or the sequence has become the disconnect's, which must wait until
    // every virtual LCD is down.
    if (sequence == VirtualLCDId::kNoSequence || m_disconnectSequence == sequence)
        return;
    uint32_t status = kGeneralFailure;
    if (result == QVResult::kShown)
        status = kSuccess;
    else if (result == QVResult::kNotShown)
        status = (record.syncPriority & (kSynchronousUpdateFlag | kSecondSynchronousFlag))
                        == (kSynchronousUpdateFlag | kSecondSynchronousFlag)
                   ? kSuccessSecondSynchronous
                   : kSuccess;
    else if (result == QVResult::kDeviceLost)
        status = kDeviceLost;
    // Cleared before the reply, so that a later close or device loss does not answer the same
    // sequence again.
    record.waitingSequence = VirtualLCDId::kNoSequence;
    SendLateReply(status, sequence);
}

// ---- records ----

int QVAppletClient::FindByHandle(uint32_t handle) const
{
    // Returns the first match, with phantoms and lost records included. The index holds only until
    // a record is removed.
    for (size_t i = 0; i < m_virtualLCDs.size(); ++i)
        if (m_virtualLCDs[i].handle == handle)
            return static_cast<int>(i);
    return -1;
}

int QVAppletClient::FindByVirtualLCD(const QVProxyLCD* virtualLCD) const
{
    for (size_t i = 0; i < m_virtualLCDs.size(); ++i)
        if (m_virtualLCDs[i].virtualLCD == virtualLCD)
            return static_cast<int>(i);
    return -1;
}

int QVAppletClient::FindByUniqueId(uint32_t uniqueId) const
{
    for (size_t i = 0; i < m_virtualLCDs.size(); ++i)
        if (m_virtualLCDs[i].uniqueId == uniqueId)
            return static_cast<int>(i);
    return -1;
}

// Finds the virtual LCD that a new phantom is tied to. Phantoms and lost ones do not qualify, and
// -1 means that no phantom can be made.
int QVAppletClient::FirstRealVirtualLCD() const
{
    for (size_t i = 0; i < m_virtualLCDs.size(); ++i)
        if (!m_virtualLCDs[i].phantom && !m_virtualLCDs[i].lost)
            return static_cast<int>(i);
    return -1;
}

int QVAppletClient::CountVirtualLCDsOfType(int type) const
{
    return static_cast<int>(std::count_if(m_virtualLCDs.begin(), m_virtualLCDs.end(), [&](const VirtualLCDId& record) {
        return record.virtualLCD->GetType() == type;
    }));
}

// Adds the record, subscribes to the virtual LCD and takes a reference for the session;
// RemoveRecord and LetGoOfEveryVirtualLCD undo the last two. The returned reference is good only
// until the list next changes.
VirtualLCDId& QVAppletClient::AppendRecord(QVProxyLCD* virtualLCD, bool phantom, uint32_t realUniqueId)
{
    VirtualLCDId record;
    record.handle = static_cast<uint32_t>(virtualLCD->GetId());
    record.virtualLCD = virtualLCD;
    // Ties phantoms to their real record. An index would shift when another record is erased, and
    // the handle comes from the virtual LCD, not from this session.
    record.uniqueId = m_nextUniqueId++;
    record.phantom = phantom;
    record.realUniqueId = realUniqueId;
    m_virtualLCDs.push_back(record);
    AddNotifierListeningTo(virtualLCD);
    virtualLCD->AddReference(Holder());
    return m_virtualLCDs.back();
}

void QVAppletClient::RemoveRecord(QVProxyLCD* virtualLCD)
{
    std::erase_if(m_virtualLCDs, [&](const VirtualLCDId& record) { return record.virtualLCD == virtualLCD; });
    RemoveNotifierListeningTo(virtualLCD);
    // Given up after the last use of the pointer, because the virtual LCD may go with it. A caller
    // that goes on using it needs a hold of its own, as a pending event has.
    virtualLCD->DeleteReference(Holder());
    RefreshOpenDevices();
}

void QVAppletClient::LetGoOfEveryVirtualLCD()
{
    std::vector<VirtualLCDId> records;
    // The list is emptied first, so a search made while the virtual LCDs are being released no
    // longer finds them.
    records.swap(m_virtualLCDs);
    for (const VirtualLCDId& record : records) {
        RemoveNotifierListeningTo(record.virtualLCD);
        record.virtualLCD->DeleteReference(Holder());
    }
    RefreshOpenDevices();
}

// Rebuilds the list that AreYouAlreadyRunningOnThisDevice reads, so it has to run after each
// change to the phantom, lost or open state. The list has a mutex of its own, which lets that
// question be answered without m_mutex.
void QVAppletClient::RefreshOpenDevices()
{
    std::vector<uint32_t> open;
    for (const VirtualLCDId& record : m_virtualLCDs)
        if (!record.phantom && !record.lost && record.virtualLCD->IsOpen())
            open.push_back(record.handle);
    // Held just for the swap. The new list is built before it and the old one is freed after it.
    std::lock_guard lock(m_openDevicesMutex);
    m_openDevices.swap(open);
}

bool QVAppletClient::AreYouAlreadyRunningOnThisDevice(const QVLCDDevice* device)
{
    if (!device)
        return false;
    std::lock_guard lock(m_openDevicesMutex);
    // A record's handle is its virtual LCD's id, which is compared here with the device's id.
    return std::find(m_openDevices.begin(), m_openDevices.end(), device->GetId()) != m_openDevices.end();
}

// Starts closing every virtual LCD and returns whether any record remains whose close event is
// still to come. Lost ones are removed at once.
bool QVAppletClient::TakeVirtualLCDsDown(uint32_t sequence)
{
    // A copy is walked because RemoveRecord changes the list during the loop.
    const std::vector<VirtualLCDId> records = m_virtualLCDs;
    for (const VirtualLCDId& record : records) {
        if (record.lost) {
            RemoveRecord(record.virtualLCD);
            continue;
        }
        if (const int index = FindByVirtualLCD(record.virtualLCD); index >= 0)
            m_virtualLCDs[index].waitingSequence = sequence;
        record.virtualLCD->GoDown();
    }
    RefreshOpenDevices();
    return !m_virtualLCDs.empty();
}

void QVAppletClient::AnswerDisconnectWhenAllDown()
{
    // Called after each removal, and acts only on the last. With two virtual LCDs and sequence 7,
    // the first close leaves one record and sends nothing; the second empties the list and sends
    // the single reply for 7.
    if (!m_disconnectSequence || !m_virtualLCDs.empty())
        return;
    const uint32_t sequence = *m_disconnectSequence;
    m_disconnectSequence.reset();
    SendPacket(EncodeReply(kSuccess, sequence));
}

std::vector<VirtualLCDId> QVAppletClient::GetCopyOfVirtualLCDs() const
{
    StLock lock(m_mutex);
    return m_virtualLCDs;
}

uint32_t QVAppletClient::GetHeldButtons() const
{
    StLock lock(m_mutex);
    return m_heldButtons;
}

void QVAppletClient::SetCurrentHandle(int type, uint32_t handle)
{
    // Takes a device type, not a bitmap format. Any value but the colour type sets the monochrome
    // handle.
    if (type == static_cast<int>(kColourDeviceType))
        m_currentColourHandle = handle;
    else
        m_currentMonochromeHandle = handle;
}

// ---- devices and permissions ----

void QVAppletClient::RefreshPermissions()
{
    QVDBConfigManager* store = QVDBConfigManager::GetDataBase();
    // Without both a name and a path the store is not asked, and the permissions held so far stay.
    // They also stay when the store's answer is not a success.
    if (!store || m_record.GetFriendlyName().isEmpty() || m_record.GetPath().isEmpty())
        return;
    LCDDBClientDevicePermission permissions;
    if (store->GetClientDevicePermissions(&m_record, permissions) == QVDBConfigManager::kResultSuccess)
        m_permissions = std::move(permissions);
}

// Remembers which arrival of a device the applet has been handed, not just which device. If device
// 5 was noted at arrival 2 and comes back as arrival 3, the old pair no longer matches and the
// device counts as not shown.
void QVAppletClient::NoteDeviceShown(uint32_t deviceId)
{
    if (!m_deviceManager)
        return;
    const int arrival = m_deviceManager->GetArrivalNumberOfDevice(deviceId);
    if (arrival < 0)
        return;
    // Arrivals of devices gone since are of no more use.
    std::erase_if(m_shownArrivals, [&](const auto& shown) {
        return m_deviceManager->GetArrivalNumberOfDevice(shown.first) != shown.second;
    });
    if (std::find(m_shownArrivals.begin(), m_shownArrivals.end(), std::pair {deviceId, arrival}) == m_shownArrivals.end())
        m_shownArrivals.emplace_back(deviceId, arrival);
}

bool QVAppletClient::WasArrivalShown(uint32_t deviceId) const
{
    const int arrival = m_deviceManager ? m_deviceManager->GetArrivalNumberOfDevice(deviceId) : -1;
    return arrival >= 0
        && std::find(m_shownArrivals.begin(), m_shownArrivals.end(), std::pair {deviceId, arrival})
               != m_shownArrivals.end();
}

// Tells the applet of a device it may now use and makes that device current for its type. Returns
// whether a notice was issued, which lets a caller that calls twice keep the second call quiet.
bool QVAppletClient::NotifyDeviceArrival(uint32_t capabilities, uint32_t deviceId, bool announce)
{
    if (!m_deviceManager)
        return false;
    RefreshPermissions();
    const std::optional<QVDeviceManager::DeviceFacts> arrived = m_deviceManager->GetDeviceFacts(deviceId);
    if (!arrived)
        return false;
    bool told = false;
    const uint32_t arrivedType = DeviceTypeOfKind(arrived->lcdType);
    // One pass per LCD kind the applet can use, each looking at LCDs of its
    // own kind only; the pass of the arrived device's kind is the one that
    // can announce it.
    struct Pass {
        uint32_t capability;
        uint32_t type;
    };
    for (const Pass pass : {Pass {0x2, kColourDeviceType}, Pass {0x1, kMonochromeDeviceType}}) {
        // With capabilities 3 and a monochrome device, the colour pass stops here on the type and
        // only the monochrome pass goes on. So at most one pass gets past this line.
        if (!(capabilities & pass.capability) || pass.type != arrivedType)
            continue;
        // A type the session is already active on gets neither a notice nor a new current handle.
        if (m_deviceManager->ThisDeviceTypeAlreadyActive(this, static_cast<int>(pass.type)))
            continue;
        int flag = 0;
        const int index = m_deviceManager->GetIndexOfFirstDeviceOfType(
            this, nullptr, m_record.GetDeviceFamilySupported(), m_permissions, &flag, static_cast<int>(pass.type));
        if (index < 0)
            continue;
        if (announce) {
            SendNotify(kDeviceArrived, arrivedType, static_cast<uint32_t>(index));
            told = true;
        }
        // Set even when announce is false: the applet is not told again, but soft buttons still
        // need the right handle.
        SetCurrentHandle(static_cast<int>(arrivedType), deviceId);
    }
    return told;
}

// Whether an attached device remains that the permissions allow. Without a shape to match, any
// allowed device will do, whatever its kind.
bool QVAppletClient::HasAllowedDeviceLike(const LCDDetails* like) const
{
    if (!m_deviceManager)
        return false;
    const int count = m_deviceManager->GetTotalDeviceCount();
    for (int index = 0; index < count; ++index) {
        const int id = m_deviceManager->GetDeviceIdOfDeviceAtIndex(index);
        // The count, the id and the facts come from separate calls, so a device may have gone in
        // between. Such an entry is skipped.
        if (id < 0)
            continue;
        const std::optional<QVDeviceManager::DeviceFacts> device =
            m_deviceManager->GetDeviceFacts(static_cast<uint32_t>(id));
        if (!device
            || !QVDeviceManager::IsClientAllowedToUseDevice(device->description.type, static_cast<uint32_t>(id),
                                                            m_permissions))
            continue;
        if (!like || SameShape(device->description, *like))
            return true;
    }
    return false;
}

void QVAppletClient::NotifyDeviceRemoval(uint32_t capabilities, const LCDDetails& description)
{
    // Only an applet with both capabilities has its removed type chosen by the device: at 3, one
    // bit per pixel means monochrome and anything else colour. At 0 the type is monochrome, but
    // the loop's mask then lets nothing through.
    const uint32_t removed = capabilities == 0 || capabilities == 1 || (capabilities == 3 && description.bitsPerPixel == 1)
                                 ? kMonochromeDeviceType
                                 : kColourDeviceType;
    for (const uint32_t type : {kMonochromeDeviceType, kColourDeviceType}) {
        const uint32_t capability = type == kMonochromeDeviceType ? 0x1 : 0x2;
        if (!(capabilities & capability) || type != removed)
            continue;
        // With both capabilities only a device of the same shape can stand in for the removed one.
        // With a single capability, any allowed device suppresses the notice.
        if (!HasAllowedDeviceLike(capabilities == 3 ? &description : nullptr))
            SendNotify(kDeviceRemoved, type);
    }
}

void QVAppletClient::DoDeviceArrivalInServerClientThread(uint32_t family, int32_t deviceId)
{
    Notices notices;
    {
        StLock lock(m_mutex);
        RefreshPermissions();
        const auto& held = m_permissions.permissions;
        const auto found = std::find_if(held.begin(), held.end(), [&](const LCDDBDevicePermission& permission) {
            // The equality test also matches two families of 0, which share no bit and would fail
            // the mask test.
            return permission.deviceId == deviceId
                && (permission.deviceFamily == family || (permission.deviceFamily & family) != 0);
        });
        if (found != held.end() && found->permission == LCDDBDevicePermission::kAllowed) {
            // Copied out of m_permissions, because the call below can refresh that list and leave
            // the iterator dangling.
            const LCDDBDevicePermission permission = *found;
            // An applet that connected after the device manager listed the
            // device may have been handed it already; it hears no second time.
            ClientDevicePermissionChanged(permission, notices, !WasArrivalShown(static_cast<uint32_t>(deviceId)));
        }
    }
    // After the block, so that the manager is called without m_mutex.
    TellAppletManager(notices);
}

void QVAppletClient::DoClientDevPermitChangedInServerClientThread(const LCDDBDevicePermission& permission)
{
    Notices notices;
    {
        StLock lock(m_mutex);
        ClientDevicePermissionChanged(permission, notices);
    }
    TellAppletManager(notices);
}

// Applies one permission in one of three ways: enable an existing virtual LCD again, make a
// phantom on a newly allowed device, or disable a refused one. Needs m_mutex held. What the
// manager must hear is added to notices for the caller to send after unlocking.
void QVAppletClient::ClientDevicePermissionChanged(const LCDDBDevicePermission& permission, Notices& notices,
                                                   bool announce)
{
    const uint32_t capabilities = m_record.GetActualDeviceCapabilities();
    const uint32_t deviceId = static_cast<uint32_t>(permission.deviceId);
    const int existing = FindByHandle(deviceId);
    bool touched = false;
    if (permission.permission == LCDDBDevicePermission::kAllowed && existing >= 0) {
        // Allowed again: the store hears so too, after the refusal it heard,
        // so that it does not keep the refusal over the newer choice.
        VirtualLCDId& record = m_virtualLCDs[existing];
        // Nothing changes for a device already in use. This also keeps StartOnFurtherDevices from
        // making a second virtual LCD where the applet already runs.
        if (record.enabled)
            return;
        touched = true;
        record.enabled = true;
        record.virtualLCD->SetEnabledState(m_record.GetEnableState() == 1);
        NotifyDeviceArrival(capabilities, record.handle, announce);
    } else if (permission.permission == LCDDBDevicePermission::kAllowed) {
        const int real = FirstRealVirtualLCD();
        // Told once: the call after the phantom is made only keeps the current handle.
        const bool told = NotifyDeviceArrival(capabilities, deviceId, announce);
        // Without a real virtual LCD there is nothing to mirror. The applet has heard of the
        // device and may open it itself, and the manager is told nothing.
        if (real < 0)
            return;
        touched = true;
        int position = -1;
        QVProxyLCD* phantom = m_deviceManager
                                  ? m_deviceManager->CreateVirtualLCDForDeviceWithUnqiueId(deviceId, AsListener(), &position)
                                  : nullptr;
        if (phantom) {
            ++m_virtualLCDs[real].phantomCount;
            const VirtualLCDId& record = AppendRecord(phantom, true, m_virtualLCDs[real].uniqueId);
            const uint32_t handle = record.handle;
            phantom->SetEnabledState(m_record.GetEnableState() == 1);
            phantom->SetName(m_record.GetFriendlyName());
            phantom->SetPath(m_record.GetPath());
            // The new phantom joins the lock the applet already holds, so that its virtual LCDs
            // stay in the same state.
            if (m_locked)
                phantom->PrivateLock();
            const uint32_t format = static_cast<uint32_t>(phantom->GetType());
            // Gives the phantom the picture the converter holds for its format, if there is one,
            // so it need not wait for the next frame. The mask keeps flag bits out of the
            // priority.
            if (m_lastPriority != 0)
                if (const uint8_t* last = m_converter.GetBitmapOfFormat(format))
                    phantom->SetBitmapAsynchronous(
                        last, format == QVLCDKind::kColorFormat ? QVLCDKind::kColorBitmapBytes : QVLCDKind::kMonochromeBitmapBytes,
                        static_cast<int>(m_lastPriority & kPriorityMask));
            notices.push_back({Session::kDeviceOpened, static_cast<intptr_t>(handle)});
        }
        NotifyDeviceArrival(capabilities, deviceId, announce && !told);
    } else if (permission.permission == LCDDBDevicePermission::kRefused && existing >= 0) {
        touched = true;
        VirtualLCDId& record = m_virtualLCDs[existing];
        // The record is kept, only disabled, so that a later permission finds it and takes the
        // first branch.
        record.enabled = false;
        record.virtualLCD->SetEnabledState(false);
        if (const std::optional<QVDeviceManager::DeviceFacts> device =
                m_deviceManager ? m_deviceManager->GetDeviceFacts(deviceId) : std::nullopt) {
            // HasAllowedDeviceLike judges the remaining devices by m_permissions, so the list is
            // read afresh before the removal is considered.
            RefreshPermissions();
            NotifyDeviceRemoval(capabilities, device->description);
        }
    }
    // Covers what changed nothing, such as a refusal for a device without a virtual LCD here.
    if (!touched)
        return;
    // The permission names the device it is about, with that device's own family.
    uint32_t family = m_deviceManager ? m_deviceManager->GetDevicesFamilyId(deviceId) : 0;
    // The device manager gives 0 when it is absent, and the family in the permission is used in
    // its place.
    if (family == 0)
        family = permission.deviceFamily;
    ManagerNotice notice {Session::kPermissionChanged, 0, true, {}};
    notice.permission = {family, permission.deviceId, permission.permission, {}};
    notices.push_back(notice);
}

void QVAppletClient::StartOnFurtherDevices(const LCDDetails* like, Notices& notices)
{
    if (!m_deviceManager)
        return;
    // A copy, because ClientDevicePermissionChanged can replace m_permissions while the loop is
    // running.
    const std::vector<LCDDBDevicePermission> permissions = m_permissions.permissions;
    for (const LCDDBDevicePermission& permission : permissions) {
        if (permission.permission != LCDDBDevicePermission::kAllowed)
            continue;
        // Devices the store remembers but that are not attached get nothing.
        const uint32_t deviceId = static_cast<uint32_t>(permission.deviceId);
        const std::optional<QVDeviceManager::DeviceFacts> device = m_deviceManager->GetDeviceFacts(deviceId);
        if (!device)
            continue;
        if (like && !SameShape(device->description, *like))
            continue;
        const uint32_t type = DeviceTypeOfKind(device->lcdType);
        // Only a type the session is not yet active on gets a new current handle, so further
        // devices of an active type leave the handle as it is.
        if (!m_deviceManager->ThisDeviceTypeAlreadyActive(this, static_cast<int>(type)))
            SetCurrentHandle(static_cast<int>(type), deviceId);
        ClientDevicePermissionChanged(permission, notices);
    }
}

// Passes a frame of one real virtual LCD on to the phantoms tied to it. Only phantoms of the
// frame's own format take it, since no conversion happens here.
void QVAppletClient::MirrorToPhantoms(uint32_t realUniqueId, uint32_t format, const QVFrame& frame,
                                      Notices& notices)
{
    const std::vector<VirtualLCDId> records = m_virtualLCDs;
    for (const VirtualLCDId& record : records) {
        if (!record.phantom || record.realUniqueId != realUniqueId
            || static_cast<uint32_t>(record.virtualLCD->GetType()) != format)
            continue;
        if (record.virtualLCD->SetBitmapAsynchronous(frame, static_cast<int>(m_lastPriority & kPriorityMask))
            == QVResult::kDeviceLost)
            break;
        // Added for each phantom on every frame. TellAppletManager then drops those for which the
        // applet's record has not changed since the last one.
        notices.push_back({Session::kBitmapUpdated, static_cast<intptr_t>(record.handle)});
    }
}

// ---- the factory ----

std::shared_ptr<IAppletRequestDispatcher> QVAppletClientFactory::HandleNewClientConnection()
{
    // Each connection gets a session of its own, under shared ownership. That is why the session
    // lets go of itself through m_self when the manager releases it, instead of being deleted.
    return std::make_shared<QVAppletClient>();
}
