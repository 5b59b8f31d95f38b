/*
 * Keeps the profiles stored on connected devices in step with the model. Notifications queue read
 * and write requests, and OnEvent carries them out off the main thread. A read leaves raw slot
 * images in m_PendingParses, which ParseDeviceProfiles turns into profiles on the main thread; a
 * write takes the image that CommitDevice left in m_Commits. Images alternate between two slots,
 * and the higher counter marks the newer one. m_Lock guards the lists of devices, requests, parses
 * and commits; methods holding it call others that take it again, so it has to be recursive.
 */
#include "GameSettingsToGo/CProfilesToGoMgr.h"

#include "GameSettingsToGo/CFlashImageParser.h"
#include "GameSettingsToGo/CZLibCompression.h"

#include "EDM/DeviceEvents.h"
#include "EDMZentrikAPI/ZentrikInterface.h"
#include "Model/Interface/CQVD_NotificationDispatcher.h"
#include "Model/Interface/IQVD_ProfileFactory.h"
#include "Model/Interface/ModelResults.h"
#include "Model/Interface/NotificationIds.h"
#include "ProfileMgr/IQVD_ProfileMgr.h"
#include "ProfileStore/IQVD_ProfileStoreMgr.h"
#include "Utilities/QuorTrace.h"

#include "platform/Assert.h"
#include "platform/MainThreadExecutor.h"
#include "platform/UserDefaults.h"

#include <QByteArray>

#include <algorithm>
#include <cstring>
#include <limits>
#include <mutex>
#include <thread>
#include <vector>

QVD_IMPLEMENT_DYNAMIC(CProfilesToGoMgr, IQVD_Object)

namespace {

constexpr std::uint32_t kSlotCount = 2;

// Slot 0 starts at page 0 and slot 1 at page 128, so the last page is 255 and still fits the 8-bit
// page number.
std::uint8_t FirstPageOfSlot(std::uint32_t slot)
{
    return static_cast<std::uint8_t>(slot * kFlashPagesPerSlot);
}

// The next commit counter; it stays at the maximum rather than wrap.
std::int32_t NextCounter(std::int32_t counter)
{
    return counter == std::numeric_limits<std::int32_t>::max() ? counter : counter + 1;
}

// Copies the bytes instead of casting the pointer, so the context needs no particular alignment;
// it must hold a whole QVD_EVENT.
QVD_EVENT EventOf(const void* context)
{
    QVD_EVENT event{};
    std::memcpy(&event, context, sizeof event);
    return event;
}

} // namespace

// Holds the mode for a scope: the destructor switches it off again on each way out, early returns
// included.
ZKFlashOnlyMode::ZKFlashOnlyMode(std::uint32_t device) : m_Device(device)
{
    EDMSetFlashOnlyMode(m_Device, true);
}

ZKFlashOnlyMode::~ZKFlashOnlyMode()
{
    EDMSetFlashOnlyMode(m_Device, false);
}

// The request event takes the current handle count and raises it, which gives OnEvent a number to
// compare messages with. The settle wait is a stored callable that sleeps by default.
CProfilesToGoMgr::CProfilesToGoMgr(platform::UserDefaults& settings)
    : m_dwRequestEvent(m_dwEventHandleCount++),
      m_Settings(settings),
      m_SettleWait([](std::chrono::microseconds time) { std::this_thread::sleep_for(time); })
{
}

// Stops the work here, while the members still exist; a base class destructor would run only after
// they are gone.
CProfilesToGoMgr::~CProfilesToGoMgr()
{
    Shutdown();
    UnregisterForAllNotifications();
}

// OnNotification acts on exactly these four ids, so a new case there needs its registration here.
std::uint32_t CProfilesToGoMgr::Initialize()
{
    RegisterForNotification(NOTIFY_NEW_DEVICE);
    RegisterForNotification(NOTIFY_DEVICE_DISCONNECT);
    RegisterForNotification(NOTIFY_PROFILE_CHANGED);
    RegisterForNotification(NOTIFY_PROFILE_DEACTIVATING);
    Start();
    return 0;
}

void CProfilesToGoMgr::Shutdown()
{
    Stop(kWaitForever);
}

void CProfilesToGoMgr::OnNotification(std::uint32_t id, IQVD_Object*, void* context)
{
    switch (id) {
    case NOTIFY_NEW_DEVICE:
        if (context) {
            const QVD_EVENT event = EventOf(context);
            if (event.data != 0)
                OnDeviceConnect(event.device);
        }
        break;
    case NOTIFY_DEVICE_DISCONNECT:
        if (context) {
            OnDeviceDisconnect(EventOf(context).device);
        } else {
            // No context means that all devices are gone. Each pass takes the first one's id and
            // lets go of the lock before removing it; the break on an empty list leaves this loop.
            for (;;) {
                std::uint32_t device = 0;
                {
                    std::lock_guard lock(m_Lock);
                    if (m_Devices.empty())
                        break;
                    device = m_Devices.front().device;
                }
                OnDeviceDisconnect(device);
            }
        }
        break;
    case NOTIFY_PROFILE_CHANGED: {
        auto* profile = static_cast<IQVD_Profile*>(context);
        // Only marks the device. The writing waits for a commit, so several changes in a row cost
        // one write.
        if (profile && profile->IsProfileToGo())
            SetDeviceAsDirty(ProfilesToGoDeviceID(profile->GetProfilesToGoDeviceHandle()), true);
        break;
    }
    case NOTIFY_PROFILE_DEACTIVATING: {
        auto* profile = static_cast<IQVD_Profile*>(context);
        if (!profile || !profile->IsProfileToGo())
            break;
        // Goes through all tracked devices, not just this profile's. The commit is unforced, so
        // unchanged ones are skipped.
        for (std::uint32_t device : TrackedDevices())
            CommitDevice(ProfilesToGoHandle(device), false);
        break;
    }
    default:
        break;
    }
}

// The request is in the list before the event is sent; the other way round, OnEvent could find the
// list empty and leave the request lying until the next event. The serial lets OnEvent remove
// exactly the request it has handled.
void CProfilesToGoMgr::QueueRequest(std::uint32_t device, P2G_REQUEST_TYPE type)
{
    {
        std::lock_guard lock(m_Lock);
        m_Requests.push_back(P2G_REQUEST{device, type, m_NextSerial++});
    }
    SendEvent(m_dwRequestEvent);
}

// The device is tracked before its read is queued, because ReadDeviceFlashData drops what it has
// read for an untracked device.
void CProfilesToGoMgr::OnDeviceConnect(std::uint32_t device)
{
    {
        std::lock_guard lock(m_Lock);
        m_Devices.push_back(P2G_DATA{device, IQVD_String(), false});
    }
    QueueRequest(device, P2G_REQUEST_READ);
}

// Removes all that is kept for the device under one lock, so no other thread sees half of it. A
// request already running goes on with its own copies and finds nothing to update afterwards. The
// slot and counter go too; after a reconnect they come from flash again.
void CProfilesToGoMgr::OnDeviceDisconnect(std::uint32_t device)
{
    QuorTrace(QStringLiteral("CProfilesToGoMgr::OnDeviceDisconnect\n"));
    std::lock_guard lock(m_Lock);
    const auto tracked = std::find_if(m_Devices.begin(), m_Devices.end(),
                                      [device](const P2G_DATA& data) { return data.device == device; });
    if (tracked == m_Devices.end())
        return;
    m_Devices.erase(tracked);
    std::erase_if(m_Requests, [device](const P2G_REQUEST& request) { return request.device == device; });
    const auto parse = std::find_if(m_PendingParses.begin(), m_PendingParses.end(),
                                    [device](const P2G_UNPARSED& unparsed) { return unparsed.device == device; });
    if (parse != m_PendingParses.end())
        m_PendingParses.erase(parse);
    const auto commit = std::find_if(m_Commits.begin(), m_Commits.end(),
                                     [device](const P2G_COMMIT& record) { return record.device == device; });
    if (commit != m_Commits.end())
        m_Commits.erase(commit);
}

// Returns a copy of the ids, so callers can loop without the lock while devices come and go.
std::vector<std::uint32_t> CProfilesToGoMgr::TrackedDevices()
{
    std::lock_guard lock(m_Lock);
    std::vector<std::uint32_t> devices;
    for (const P2G_DATA& data : m_Devices)
        devices.push_back(data.device);
    return devices;
}

// The pointer leads into m_Devices and is good only while the caller itself holds m_Lock: a
// connect or disconnect may move or erase the entry. The lock taken here covers just the search.
P2G_DATA* CProfilesToGoMgr::GetDeviceData(std::uint32_t device)
{
    std::lock_guard lock(m_Lock);
    for (P2G_DATA& data : m_Devices) {
        if (data.device == device)
            return &data;
    }
    return nullptr;
}

// As with GetDeviceData, the caller must hold m_Lock for as long as it uses the pointer.
P2G_COMMIT* CProfilesToGoMgr::GetCommit(std::uint32_t device)
{
    std::lock_guard lock(m_Lock);
    for (P2G_COMMIT& record : m_Commits) {
        if (record.device == device)
            return &record;
    }
    return nullptr;
}

void CProfilesToGoMgr::SetDeviceAsDirty(std::uint32_t device, bool changed)
{
    std::lock_guard lock(m_Lock);
    if (P2G_DATA* data = GetDeviceData(device))
        data->changed = changed;
}

IQVD_String CProfilesToGoMgr::GetDeviceName(void* device)
{
    std::lock_guard lock(m_Lock);
    const P2G_DATA* data = GetDeviceData(ProfilesToGoDeviceID(device));
    return data ? data->name : IQVD_String();
}

bool CProfilesToGoMgr::SetDeviceName(void* device, const QString& name)
{
    std::lock_guard lock(m_Lock);
    P2G_DATA* data = GetDeviceData(ProfilesToGoDeviceID(device));
    if (!data)
        return false;
    data->name.assign(name);
    return true;
}

bool CProfilesToGoMgr::IsRequestPending(void* device, P2G_REQUEST_TYPE type)
{
    const std::uint32_t id = ProfilesToGoDeviceID(device);
    std::lock_guard lock(m_Lock);
    return std::any_of(m_Requests.begin(), m_Requests.end(),
                       [&](const P2G_REQUEST& request) { return request.device == id && request.type == type; });
}

bool CProfilesToGoMgr::IsParsePending(void* device)
{
    const std::uint32_t id = ProfilesToGoDeviceID(device);
    std::lock_guard lock(m_Lock);
    return std::any_of(m_PendingParses.begin(), m_PendingParses.end(),
                       [id](const P2G_UNPARSED& unparsed) { return unparsed.device == id; });
}

// Covers both stages of a read. The worker queues the parse before OnEvent removes the request,
// and one lock spans both checks, so there is no gap between the stages in which a read looks
// finished.
bool CProfilesToGoMgr::IsReadPending(void* device)
{
    std::lock_guard lock(m_Lock);
    return IsRequestPending(device, P2G_REQUEST_READ) || IsParsePending(device);
}

bool CProfilesToGoMgr::IsAnyRequestPending(P2G_REQUEST_TYPE type)
{
    std::lock_guard lock(m_Lock);
    return std::any_of(m_Requests.begin(), m_Requests.end(),
                       [type](const P2G_REQUEST& request) { return request.type == type; });
}

// A request stays in the list while it is being carried out, so this also holds for a device in
// the middle of a read or write.
bool CProfilesToGoMgr::IsDeviceBusy(void* device)
{
    const std::uint32_t id = ProfilesToGoDeviceID(device);
    std::lock_guard lock(m_Lock);
    return std::any_of(m_Requests.begin(), m_Requests.end(),
                       [id](const P2G_REQUEST& request) { return request.device == id; });
}

// Builds the image on the calling thread and leaves the writing to OnEvent. A busy device is
// turned away before its changed flag is touched, so a later unforced commit still finds the
// change.
void CProfilesToGoMgr::CommitDevice(void* handle, bool force)
{
    const std::uint32_t device = ProfilesToGoDeviceID(handle);
    // A device whose profiles are still on their way in would be written
    // without them.
    if (IsDeviceBusy(handle) || IsParsePending(handle))
        return;
    // An unforced commit needs a tracked device and does nothing unless its changed flag is set; a
    // forced one neither looks at the flag nor clears it.
    if (!force) {
        std::lock_guard lock(m_Lock);
        P2G_DATA* data = GetDeviceData(device);
        QVD_ASSERT(NULL != data);
        if (!data->changed)
            return;
        // Cleared before the image is built, so a change that comes in during the build marks the
        // device again.
        data->changed = false;
    }
    CFlashImage image;
    if (!CreateFlashImage(device, image))
        return;
    {
        std::lock_guard lock(m_Lock);
        // An existing record keeps its slot and counter and gets only the new image. A device
        // without one starts with slot 0 and counter 1.
        if (P2G_COMMIT* record = GetCommit(device))
            record->image = image;
        else
            m_Commits.push_back(P2G_COMMIT{device, 0, 1, image});
    }
    QueueRequest(device, P2G_REQUEST_WRITE);
}

// Does nothing while the DefaultProfileEnable setting is off or no profile is active.
void CProfilesToGoMgr::CommitAllDevices(bool force)
{
    if (!m_Settings.boolean(QStringLiteral("DefaultProfileEnable")))
        return;
    IQVD_Profile* active = IQVD_ProfileMgr::GetInstance()->GetActiveProfile();
    if (!active)
        return;
    IQVD_String sid;
    active->GetSID(sid);
    if (!sid.comparenocase(m_Settings.string(QStringLiteral("DefaultProfile"))))
        return;
    for (std::uint32_t device : TrackedDevices())
        CommitDevice(ProfilesToGoHandle(device), force);
}

// Collects the device's name and profiles but no STOP chunk, which WriteDeviceFlashData adds along
// with the counter. The used bytes may reach 32747: that leaves 32768 - 8 - 32747 = 13 free, one
// more than STOP takes. On false the image may be half built and must not be written.
bool CProfilesToGoMgr::CreateFlashImage(std::uint32_t device, CFlashImage& image)
{
    image.Create(kFlashSlotSize);

    const QString name = GetDeviceName(ProfilesToGoHandle(device)).c_str();
    if (!name.isEmpty()) {
        std::vector<unsigned char> units;
        // Two bytes for each UTF-16 unit and two for the closing zero: a name of two units takes 6
        // bytes, or 14 with the chunk header.
        units.reserve(2 * (std::size_t(name.size()) + 1));
        for (const QChar character : name) {
            units.push_back(static_cast<unsigned char>(character.unicode() & 0xFF));
            units.push_back(static_cast<unsigned char>(character.unicode() >> 8));
        }
        units.push_back(0);
        units.push_back(0);
        if (!image.AddChunk(kFlashTagName, units.data(), units.size()))
            return false;
    }

    IQVD_ProfileMgr* profiles = IQVD_ProfileMgr::GetInstance();
    IQVD_ProfileContainer own;
    for (int n = 0; n < profiles->GetProfileCount(); ++n) {
        IQVD_Profile* profile = profiles->GetProfileByNo(n);
        // A profile belongs to the device whose handle ParseDeviceProfiles, or other code, has set
        // on it.
        if (profile && profile->IsProfileToGo() && ProfilesToGoDeviceID(profile->GetProfilesToGoDeviceHandle()) == device)
            own.AddObject(profile);
    }
    if (own.GetCount() > 0) {
        QByteArray document;
        if (IQVD_ProfileStoreMgr::GetInstance()->ExportToBuffer(document, &own, false) != QVD_OK)
            return false;
        // What is written must read back.
        if (document.isEmpty() || std::uint64_t(document.size()) > CZLibCompression::kMaxUncompressedSize)
            return false;
        if (!image.AddChunkAndCompress(kFlashTagProfiles, reinterpret_cast<const unsigned char*>(document.constData()),
                                       static_cast<unsigned long>(document.size())))
            return false;
    }
    // The STOP chunk must fit and leave a free byte: an image that fills the
    // slot to its last usable byte is refused when read back.
    return image.GetBytesAvailable() > kFlashStopChunkSize;
}

bool CProfilesToGoMgr::OnEvent(std::uint32_t message)
{
    if (message != m_dwRequestEvent)
        return true;
    P2G_REQUEST request;
    // One event may stand for several requests, so the loop runs until the list is empty.
    // GetNextDeviceRequest only copies the front entry; it is removed further down, after the
    // work, which keeps the device busy until then.
    while (GetNextDeviceRequest(request)) {
        if (m_Settings.boolean(QStringLiteral("AutoFlashLCDEnable")))
            PostDeviceNotification(NOTIFY_FLASH_BUSY, request.device);
        switch (request.type) {
        case P2G_REQUEST_READ:
            // Sent only when images were queued, so that there is something for
            // ParseDeviceProfiles to take.
            if (ReadDeviceFlashData(request.device))
                CQVD_NotificationDispatcher::GetInstance()->SendNotification(NOTIFY_FLASH_PROFILES_READ, nullptr,
                                                                             ProfilesToGoHandle(request.device));
            break;
        case P2G_REQUEST_WRITE:
            if (WriteDeviceFlashData(request.device))
                PostDeviceNotification(NOTIFY_FLASH_WRITTEN, request.device);
            break;
        default:
            QVD_UNHANDLED_SWITCH();
            break;
        }
        {
            // Matched by serial, not by position: after a disconnect the front entry may be
            // another device's request.
            std::lock_guard lock(m_Lock);
            // A removal of the device may already have dropped it; never another.
            std::erase_if(m_Requests, [&](const P2G_REQUEST& queued) { return queued.serial == request.serial; });
        }
        // Whoever sees 75 finds the device idle again.
        PostDeviceNotification(NOTIFY_FLASH_DONE, request.device);
    }
    return true;
}

bool CProfilesToGoMgr::GetNextDeviceRequest(P2G_REQUEST& request)
{
    std::lock_guard lock(m_Lock);
    if (m_Requests.empty())
        return false;
    request = m_Requests.front();
    return true;
}

void CProfilesToGoMgr::PostDeviceNotification(std::uint32_t id, std::uint32_t device)
{
    PostNotification(id, &device, sizeof device);
}

void CProfilesToGoMgr::Settle()
{
    m_SettleWait(kSettleTime);
}

// Reads one slot page by page and stops where the image ends. The result is cleared first and set
// only on success, so an image without a buffer tells ParseDeviceProfiles to skip the slot.
bool CProfilesToGoMgr::GetSectorImage(std::uint32_t device, std::uint32_t slot, CFlashImage& image)
{
    image = CFlashImage();
    // The start page is set once; the calls to EDMGetNextPage then deliver the pages in turn.
    if (EDMSetCurrentReadPage(device, FirstPageOfSlot(slot)) != EDM_OK)
        return false;
    LarkFlashPage page{};
    if (EDMGetNextPage(device, &page) != EDM_OK)
        return false;
    CFlashImage read;
    if (!read.Create(kFlashSlotSize, page.data, sizeof page.data))
        return false;
    // A header that claims more than a slot can hold is not worth the pages.
    const std::uint64_t length = std::uint64_t{read.GetHeaderSize()} + kFlashChunkHeaderSize;
    if (length > kFlashSlotSize - kFlashChunkHeaderSize)
        return false;
    // Counts the pages read so far, the first included, and gives up at 128. For a length of 508
    // the first page brings 256 bytes and the second the remaining 252.
    for (std::uint32_t pages = 1; !read.IsComplete(); ++pages) {
        if (pages == kFlashPagesPerSlot)
            return false;
        page = LarkFlashPage{};
        if (EDMGetNextPage(device, &page) != EDM_OK)
            return false;
        // Only the image's own bytes: the rest of its last page is not part of it.
        const unsigned long wanted = std::min<std::uint64_t>(sizeof page.data, length - read.GetBytesUsed());
        if (read.WriteData(page.data, wanted) != wanted)
            return false;
    }
    image = read;
    return true;
}

bool CProfilesToGoMgr::ReadDeviceFlashData(std::uint32_t device)
{
    QVD_ASSERT(!platform::MainThreadExecutor::isMainThread());
    ZKFlashOnlyMode flashOnly(device);
    P2G_UNPARSED unparsed;
    unparsed.device = device;
    bool complete = false;
    // The call stands before the || on purpose: with complete first, a good slot 0 would keep slot
    // 1 from being read, and the newer image may be there.
    for (std::uint32_t slot = 0; slot < kSlotCount; ++slot)
        complete = GetSectorImage(device, slot, unparsed.images[slot]) || complete;
    bool queued = false;
    // One readable slot is enough; whether its chunks are valid shows only in the parse.
    if (complete) {
        std::lock_guard lock(m_Lock);
        // A device removed meanwhile brings no profiles.
        if (GetDeviceData(device)) {
            m_PendingParses.push_back(std::move(unparsed));
            queued = true;
        }
    }
    // Runs while flashOnly still holds the mode, which ends when the method returns.
    Settle();
    return queued;
}

// Writes the device's pending image to the slot in its record. Works on a copy of the record, so
// the lock is not held during the slow device calls and a disconnect cannot pull the image away.
bool CProfilesToGoMgr::WriteDeviceFlashData(std::uint32_t device)
{
    QVD_ASSERT(!platform::MainThreadExecutor::isMainThread());
    P2G_COMMIT record;
    {
        std::lock_guard lock(m_Lock);
        const P2G_COMMIT* found = GetCommit(device);
        if (!found)
            return false;
        record = *found;
    }
    ZKFlashOnlyMode flashOnly(device);
    // Adds STOP to the copy only. The stored image stays open, so a later write of it does not end
    // up with two STOP chunks.
    if (!record.image.Commit(record.counter))
        return false;
    if (EDMEraseSector(device, static_cast<ELarkSector>(record.slot)) != EDM_OK)
        return false;
    const unsigned char* bytes = record.image.GetImageBuffer();
    const unsigned long used = record.image.GetBytesUsed();
    std::uint8_t number = FirstPageOfSlot(record.slot);
    // With 300 bytes used in slot 1 this sets pages 128 and 129; the second carries 44 bytes and
    // its rest stays zero.
    for (unsigned long offset = 0; offset < used; offset += kFlashPageSize, ++number) {
        LarkFlashPage page{};
        page.page = number;
        std::memcpy(page.data, bytes + offset, std::min<unsigned long>(kFlashPageSize, used - offset));
        if (EDMSetPage(device, &page) != EDM_OK)
            return false;
    }
    // Reached only after every page was accepted. A write that fails earlier leaves slot and
    // counter unchanged, so the next attempt goes to the same slot and the other keeps its image.
    FlipCommit(device);
    EDMCommitSector(device, 0);
    EDMCommitSector(device, 1);
    Settle();
    return true;
}

// After slot 0 with counter 1 comes slot 1 with counter 2. Does nothing if the device has been
// removed and its record with it.
void CProfilesToGoMgr::FlipCommit(std::uint32_t device)
{
    std::lock_guard lock(m_Lock);
    if (P2G_COMMIT* record = GetCommit(device)) {
        record->counter = NextCounter(record->counter);
        record->slot = 1 - record->slot;
    }
}

// Emptying the container afterwards keeps it from holding pointers to destroyed profiles.
void CProfilesToGoMgr::DestroyProfiles(IQVD_ProfileContainer& profiles)
{
    for (IQVD_Profile* profile : profiles) {
        if (profile)
            IQVD_ProfileFactory::GetInstance()->Destroy(profile);
    }
    profiles.RemoveAll();
}

// Turns the images of a finished read into profiles, which are added to the caller's container and
// are then the caller's. True means only that a read was waiting: if neither slot parses, nothing
// is added.
bool CProfilesToGoMgr::ParseDeviceProfiles(void* handle, IQVD_ProfileContainer& out)
{
    // The profiles are built through the model's factories, which belong to
    // the main thread.
    QVD_ASSERT(platform::MainThreadExecutor::isMainThread());
    const std::uint32_t device = ProfilesToGoDeviceID(handle);
    P2G_UNPARSED unparsed;
    {
        std::lock_guard lock(m_Lock);
        const auto found = std::find_if(m_PendingParses.begin(), m_PendingParses.end(),
                                        [device](const P2G_UNPARSED& pending) { return pending.device == device; });
        if (found == m_PendingParses.end())
            return false;
        // Taken out of the list under the lock, so a second call finds nothing and the parse below
        // runs without the lock.
        unparsed = std::move(*found);
        m_PendingParses.erase(found);
    }

    FLASH_IMAGE_PARSED parsed[kSlotCount];
    bool valid[kSlotCount] = {false, false};
    // Each slot gets its own parser and record. A failed parse can leave profiles behind, which
    // the last loop destroys.
    for (std::uint32_t slot = 0; slot < kSlotCount; ++slot) {
        if (unparsed.images[slot].HasBuffer())
            valid[slot] = CFlashImageParser(unparsed.images[slot]).Parse(parsed[slot]);
    }
    int newest = -1;
    // Counters 5 and 6 choose slot 1. Equal counters, possible once they stay at the maximum,
    // choose slot 0.
    if (valid[0] && valid[1])
        newest = parsed[0].counter < parsed[1].counter ? 1 : 0;
    else if (valid[0] || valid[1])
        newest = valid[0] ? 0 : 1;

    if (newest >= 0) {
        const auto slot = static_cast<std::uint32_t>(newest);
        {
            std::lock_guard lock(m_Lock);
            // Aims the next write at the older slot: after slot 1 with counter 6 comes slot 0 with
            // counter 7. The newest image thus stays in flash while its successor is written.
            const P2G_COMMIT next{device, 1 - slot, NextCounter(parsed[slot].counter), CFlashImage()};
            // One record per device: the slot just read decides where the
            // next write goes.
            if (P2G_COMMIT* record = GetCommit(device)) {
                record->slot = next.slot;
                record->counter = next.counter;
            } else {
                m_Commits.push_back(next);
            }
        }
        for (IQVD_Profile* profile : parsed[slot].profiles) {
            if (!profile)
                continue;
            // CreateFlashImage finds the device's profiles by this handle, so without it they
            // would be missing from the next image.
            profile->SetProfilesToGoDeviceHandle(handle);
            out.AddObject(profile);
        }
        // Emptied before the clean-up below, which would otherwise destroy the profiles just given
        // to the caller.
        parsed[slot].profiles.RemoveAll();
        SetDeviceName(handle, parsed[slot].name.c_str());
    }
    // Destroys what nobody took over: the profiles of the older slot and those of a parse that
    // failed.
    for (FLASH_IMAGE_PARSED& image : parsed)
        DestroyProfiles(image.profiles);
    return true;
}
