/*
 * Stands between an owner that hands in bitmaps and the arbitrator that decides what the LCD
 * shows. A bitmap lands in m_newest and is marked new; the arbitrator's steps make it m_current,
 * the only frame sent to the device, and the owner is told when a synchronous one is done. One
 * mutex guards this state and is released before calls to the arbitrator, the device or the
 * listeners. Owner methods hold an OwnerCall while they call the arbitrator, so that
 * ReleasedByArbitrator can wait for them.
 */
#include "Server/QVProxyLCD.h"

#include "EventBus/QVEventCodes.h"
#include "Server/IArbitrator.h"
#include "Server/QVLCDDevice.h"
#include "Server/QVResults.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <optional>

// Without a device the id is 0 and the kind is monochrome. The format and frame length are worked
// out from m_color, so the class must declare m_color before them.
QVProxyLCD::QVProxyLCD(IArbitrator* arbitrator, QVLCDDevice* device, QVListener* owner)
    : m_arbitrator(arbitrator)
    , m_device(device)
    , m_deviceId(device ? static_cast<int32_t>(device->GetId()) : 0)
    , m_color(device && device->GetType() != QVLCDKind::kMonochrome)
    , m_format(m_color ? QVLCDKind::kColorFormat : QVLCDKind::kMonochromeFormat)
    , m_frameBytes(m_color ? QVLCDKind::kColorBitmapBytes : QVLCDKind::kMonochromeBitmapBytes)
{
    AddListener(owner);
}

QVProxyLCD::~QVProxyLCD()
{
    StopListening();
    RemoveAllListeners();
}

// Construct with m_mutex held, so that ReleasedByArbitrator cannot come between the check and the
// count. When not granted, nothing is counted and the caller must stay away from the arbitrator.
QVProxyLCD::OwnerCall::OwnerCall(const QVProxyLCD& proxy)
    : m_proxy(proxy), m_granted(!proxy.m_deviceLost && !proxy.m_released)
{
    if (m_granted)
        ++m_proxy.m_ownerCalls;
}

// Takes the mutex itself, which is why callers declare their OwnerCall outside the locked block:
// it then ends after their lock is released.
QVProxyLCD::OwnerCall::~OwnerCall()
{
    if (!m_granted)
        return;
    StLock lock(m_proxy.m_mutex);
    if (--m_proxy.m_ownerCalls == 0)
        m_proxy.m_ownerCallsEnded.notify_all();
}

// The flag turns new owner calls away, then the wait lets running ones finish. A thread that is
// itself inside an owner call would wait here for its own end.
void QVProxyLCD::ReleasedByArbitrator()
{
    std::unique_lock lock(m_mutex);
    m_released = true;
    m_ownerCallsEnded.wait(lock, [this] { return m_ownerCalls == 0; });
}

// A colour frame is 300 KB, and many virtual LCDs never get one (the screen
// saver's and the menu's until they show, an applet's current frame while it
// is not shown): one blank frame of each kind serves them all, and nobody
// writes its bytes, since a frame's bytes are only written by a lone holder.
QVFrame QVProxyLCD::blankFrame() const
{
    static const auto make = [](uint32_t format, size_t bytes) {
        std::vector<uint8_t> blank(bytes, 0);
        std::memcpy(blank.data(), &format, sizeof format);
        QVFrame frame;
        frame.Assign(blank.data(), blank.size());
        return frame;
    };
    static const QVFrame monochrome = make(QVLCDKind::kMonochromeFormat, QVLCDKind::kMonochromeBitmapBytes);
    static const QVFrame colour = make(QVLCDKind::kColorFormat, QVLCDKind::kColorBitmapBytes);
    return m_color ? colour : monochrome;
}

void QVProxyLCD::tellOwner(int32_t code, intptr_t value)
{
    NotifyAndKeep(QVEvent::VirtualLCD::kCategory, code, value, this);
}

// ---- owner's side ----

void QVProxyLCD::Open()
{
    StLock lock(m_mutex);
    m_open = true;
}

bool QVProxyLCD::IsOpen() const
{
    StLock lock(m_mutex);
    return m_open;
}

// The owner's close. Open does not clear m_closing, and from here on SoftButtonStateChanged and
// completeSynchronous no longer tell the owner. The arbitrator learns of the close through
// IsNewSyncBitmapPresentOrClosed.
int QVProxyLCD::GoDown()
{
    std::optional<OwnerCall> call;
    {
        StLock lock(m_mutex);
        m_closing = true;
        m_open = false;
        call.emplace(*this);
    }
    if (*call)
        m_arbitrator->ProxyAwaitsStep(this);
    return QVResult::kSuccess;
}

int QVProxyLCD::GetType() const
{
    return static_cast<int>(m_format);
}

int QVProxyLCD::GetPriority() const
{
    StLock lock(m_mutex);
    return m_priority;
}

int32_t QVProxyLCD::GetId() const
{
    StLock lock(m_mutex);
    return m_deviceLost ? QVResult::kDeviceLost : m_deviceId;
}

int QVProxyLCD::GetDescription(LCDDetails* details) const
{
    std::optional<OwnerCall> call;
    {
        StLock lock(m_mutex);
        if (m_deviceLost)
            return QVResult::kDeviceLost;
        call.emplace(*this);
    }
    if (!*call)
        return QVResult::kDeviceLost;
    if (!m_device)
        return QVResult::kBusy;
    return m_device->GetDescription(details);
}

int QVProxyLCD::ReadSoftButtons(int& buttons) const
{
    StLock lock(m_mutex);
    if (m_deviceLost) {
        buttons = 0;
        return QVResult::kDeviceLost;
    }
    buttons = static_cast<int>(m_heldButtons);
    return QVResult::kSuccess;
}

void QVProxyLCD::SetName(const QString& name)
{
    StLock lock(m_mutex);
    if (!name.isNull())
        m_name = name;
}

void QVProxyLCD::SetPath(const QString& path)
{
    StLock lock(m_mutex);
    if (!path.isNull())
        m_path = path;
}

void QVProxyLCD::GiveClientInformation(QString* name, QString* path) const
{
    StLock lock(m_mutex);
    if (!name)
        return;
    *name = m_name;
    if (path)
        *path = m_path;
}

bool QVProxyLCD::IsClientInformationValid(const QString& name, const QString& path) const
{
    StLock lock(m_mutex);
    return m_name == name && m_path == path;
}

// With a stored priority of 64, disabling sends -1 and leaves 64 in place; enabling again sends 64
// and stores whatever priority the arbitrator returns.
void QVProxyLCD::SetEnabledState(bool enabled)
{
    int priority = 0;
    std::optional<OwnerCall> call;
    {
        StLock lock(m_mutex);
        if (m_deviceLost)
            return;
        m_enabled = enabled;
        priority = m_priority;
        call.emplace(*this);
    }
    if (!*call)
        return;
    if (!enabled) {
        // A withdrawal keeps the stored priority for a later enable.
        m_arbitrator->ChangeProxyPriority(this, -1);
        return;
    }
    const int placed = m_arbitrator->ChangeProxyPriority(this, priority);
    StLock lock(m_mutex);
    m_priority = placed;
}

bool QVProxyLCD::IsEnabledToDisplay() const
{
    StLock lock(m_mutex);
    return m_priority != 0 && m_enabled;
}

int QVProxyLCD::SetBitmapAsynchronous(const uint8_t* bitmap, size_t length, int priority)
{
    return takeBitmap(bitmap, length, nullptr, priority, false);
}

int QVProxyLCD::SetBitmapAsynchronous(const QVFrame& frame, int priority)
{
    return takeBitmap(frame.data(), frame.size(), &frame, priority, false);
}

int QVProxyLCD::SetBitmapSynchronous(const uint8_t* bitmap, size_t length, int priority)
{
    return takeBitmap(bitmap, length, nullptr, priority, true);
}

// Needs m_mutex held. Only the flags and the pending count are taken back; the bytes stay in
// m_newest, where RetrieveCurrentBitmap still finds them.
int QVProxyLCD::dropNewBitmap(bool synchronous)
{
    m_newBitmap = false;
    if (!synchronous)
        return QVResult::kSuccess;
    m_synchronous = false;
    --m_pendingSynchronous;
    return QVResult::kNotQueued;
}

// Stores the bitmap under the mutex, then tells the arbitrator without it. A first bitmap or a
// changed priority goes through ChangeProxyPriority, a later one of the same priority through
// NewBitmapArrived: a first bitmap at 64 takes the former path and, if placed at 64, a second at
// 64 takes the latter.
int QVProxyLCD::takeBitmap(const uint8_t* bitmap, size_t length, const QVFrame* shared, int priority,
                           bool synchronous)
{
    bool unchanged = false;
    std::optional<OwnerCall> call;
    {
        StLock lock(m_mutex);
        if (m_deviceLost)
            return QVResult::kDeviceLost;
        if (!bitmap || length != m_frameBytes)
            return QVResult::kBusy;
        uint32_t format = 0;
        std::memcpy(&format, bitmap, sizeof format);
        if (format != m_format)
            return QVResult::kBusy;
        if (shared)
            m_newest = *shared;
        else
            m_newest.Assign(bitmap, length, m_spare);
        m_newBitmap = true;
        m_synchronous = synchronous;
        if (synchronous) {
            // Raised once per synchronous bitmap and lowered by its completion or by
            // dropNewBitmap. The mark below is reset because the previous bitmap's placement says
            // nothing about this one.
            ++m_pendingSynchronous;
            m_synchronousPlacedAt = kNotPlaced;
        }
        // m_priority holds what the arbitrator granted: if 128 was asked and 64 placed, the next
        // bitmap at 128 counts as changed and asks again.
        unchanged = !m_firstBitmap && priority == m_priority;
        if (unchanged && m_priority == 0)
            return dropNewBitmap(synchronous);
        if (!unchanged) {
            m_firstBitmap = false;
            m_priority = priority;
        }
        call.emplace(*this);
    }
    // Closed and let go of by the arbitrator: kept, for nobody to show.
    if (!*call)
        return QVResult::kSuccess;
    if (!unchanged) {
        const int placed = m_arbitrator->ChangeProxyPriority(this, priority);
        StLock lock(m_mutex);
        m_priority = placed;
        if (placed == 0)
            return dropNewBitmap(synchronous);
    }
    // A synchronous bitmap awaits the steps once it is where they look: a
    // step that chose before then did not pass it over.
    if (synchronous)
        m_arbitrator->ProxyAwaitsStep(this);
    if (unchanged)
        m_arbitrator->NewBitmapArrived(this);
    return QVResult::kSuccess;
}

int QVProxyLCD::PrivateLock()
{
    std::optional<OwnerCall> call;
    {
        StLock lock(m_mutex);
        if (m_deviceLost)
            return QVResult::kDeviceLost;
        call.emplace(*this);
    }
    if (!*call)
        return QVResult::kBusy;
    const bool granted = m_arbitrator->PrivateLock(this);
    StLock lock(m_mutex);
    m_holdsLock = granted;
    return granted ? QVResult::kSuccess : QVResult::kBusy;
}

int QVProxyLCD::PrivateUnLock()
{
    std::optional<OwnerCall> call;
    {
        StLock lock(m_mutex);
        if (!m_holdsLock)
            return QVResult::kBusy;
        // Cleared before the call, so a second unlock returns kBusy without reaching the
        // arbitrator.
        m_holdsLock = false;
        call.emplace(*this);
    }
    // An arbitrator that let go of it holds no lock for it.
    if (!*call)
        return QVResult::kBusy;
    return m_arbitrator->PrivateUnLock(this) ? QVResult::kSuccess : QVResult::kBusy;
}

int QVProxyLCD::SetAsForegroundApp(int flag)
{
    std::optional<OwnerCall> call;
    {
        StLock lock(m_mutex);
        if (m_deviceLost)
            return QVResult::kDeviceLost;
        if (!m_enabled)
            return QVResult::kBusy;
        call.emplace(*this);
    }
    if (!*call)
        return QVResult::kBusy;
    return m_arbitrator->SetAsForegroundApp(flag, this) ? QVResult::kSuccess : QVResult::kBusy;
}

void QVProxyLCD::RemoveFromForeground()
{
    std::optional<OwnerCall> call;
    {
        StLock lock(m_mutex);
        call.emplace(*this);
    }
    if (*call)
        m_arbitrator->HandleProxyLeavingForeground(this);
}

// Gives the newest bitmap handed in, which need not be the one on the LCD, or zero pixels when
// there is none. The buffer's header bytes are not written.
int QVProxyLCD::RetrieveCurrentBitmap(uint8_t* buffer, size_t length)
{
    StLock lock(m_mutex);
    if (!buffer || length != m_frameBytes)
        return QVResult::kBusy;
    if (m_newest.empty())
        std::memset(buffer + QVLCDKind::kHeaderBytes, 0, m_frameBytes - QVLCDKind::kHeaderBytes);
    else
        std::memcpy(buffer + QVLCDKind::kHeaderBytes, m_newest.data() + QVLCDKind::kHeaderBytes,
                    m_frameBytes - QVLCDKind::kHeaderBytes);
    return QVResult::kSuccess;
}

// ---- arbitrator's side ----

void QVProxyLCD::ChangedPriority(int priority)
{
    StLock lock(m_mutex);
    m_priority = priority;
}

// newSynchronous is only ever set to true, so the caller must start it at false. It is set when
// the choices began after the bitmap was placed: for one placed at 7, a query with 7 leaves it
// alone and one with 8 sets it. The return value ignores that mark.
bool QVProxyLCD::IsNewSyncBitmapPresentOrClosed(bool& newSynchronous, bool& closed, uint64_t choicesBegun) const
{
    StLock lock(m_mutex);
    closed = m_closing;
    const bool waiting = m_newBitmap && m_synchronous;
    if (waiting && m_synchronousPlacedAt < choicesBegun)
        newSynchronous = true;
    return m_closing || waiting;
}

// Only the first call after a bitmap arrives counts; if later ones moved the mark, the bitmap
// would keep looking freshly placed.
void QVProxyLCD::SynchronousBitmapPlaced(uint64_t choicesBegun)
{
    StLock lock(m_mutex);
    if (m_synchronousPlacedAt == kNotPlaced)
        m_synchronousPlacedAt = choicesBegun;
}

// A pending count with no new bitmap means an earlier synchronous one is still unreported, so it
// is completed here. That notifies the owner, hence the mutex is released in between. When
// closing, both out parameters stay unset, so check the result first.
int QVProxyLCD::GetReadyToSendBitmap(bool& isNew, bool& synchronous)
{
    bool completeEarlier = false;
    {
        StLock lock(m_mutex);
        if (m_closing)
            return QVResult::kClosing;
        completeEarlier = m_pendingSynchronous > 0 && !m_newBitmap;
    }
    // The earlier synchronous bitmap went out (or needed no send) already.
    if (completeEarlier)
        SetBitmapSyncCompletion(QVResult::kShown);
    StLock lock(m_mutex);
    isNew = m_newBitmap;
    synchronous = m_synchronous;
    m_newBitmap = false;
    return QVResult::kSuccess;
}

int QVProxyLCD::SendBitmapToDeviceCalledByArbitrator(bool* writtenAtOnce)
{
    QVFrame current;
    {
        // The first send takes the newest bitmap. The device is handed the
        // current frame's bytes, which are kept here until it returns: no
        // bitmap handed in meanwhile can change them or let them go.
        StLock lock(m_mutex);
        if (m_firstSend && !m_newest.empty())
            m_current = m_newest;
        if (m_current.empty())
            m_current = blankFrame();
        m_firstSend = false;
        current = m_current;
    }
    if (!m_device)
        return QVResult::kDeviceLost;
    return m_device->SetBitmap(current.data(), current.size(), writtenAtOnce);
}

// Declines while a synchronous bitmap is still uncompleted. A refusal changes no state, so a
// waiting bitmap stays new for a later step.
bool QVProxyLCD::TakeNewAsynchronousBitmap()
{
    StLock lock(m_mutex);
    if (m_closing || !m_newBitmap || m_synchronous || m_pendingSynchronous > 0 || m_newest.empty())
        return false;
    m_newBitmap = false;
    m_current = m_newest;
    return true;
}

// A missing frame compares as blank. Frames sharing one buffer are equal without a scan; otherwise
// only the bytes after the header are compared.
bool QVProxyLCD::AreNewAndCurrentBitmapsTheSame() const
{
    StLock lock(m_mutex);
    const QVFrame newest = m_newest.empty() ? blankFrame() : m_newest;
    const QVFrame current = m_current.empty() ? blankFrame() : m_current;
    if (newest.data() == current.data())
        return true;
    return std::equal(newest.begin() + QVLCDKind::kHeaderBytes, newest.end(),
                      current.begin() + QVLCDKind::kHeaderBytes, current.end());
}

// With no bitmap handed in, an existing current frame turns blank while an empty one stays empty,
// since the comparison and the send both treat empty as blank.
void QVProxyLCD::CopyNewBitmapOntoCurrentBitmap()
{
    StLock lock(m_mutex);
    if (!m_newest.empty())
        m_current = m_newest;
    else if (!m_current.empty())
        m_current = blankFrame();
}

void QVProxyLCD::ZeroOutCurrentBitmap()
{
    StLock lock(m_mutex);
    if (!m_current.empty())
        m_current = blankFrame();
    // The spare serves an owner that hands in copies while it is shown.
    m_spare = QVFrame();
}

void QVProxyLCD::SoftButtonStateChanged(int value, bool pressed)
{
    {
        StLock lock(m_mutex);
        m_softButtonValue = value;
        const uint32_t bit = QVLCDKind::SoftButtonBit(m_color, value);
        m_heldButtons = pressed ? (m_heldButtons | bit) : (m_heldButtons & ~bit);
        // The held mask is already updated, so ReadSoftButtons stays current after a close; only
        // the notice is withheld.
        if (m_closing)
            return;
    }
    const intptr_t number = value & QVEvent::VirtualLCD::kSoftButtonNumberMask;
    tellOwner(QVEvent::VirtualLCD::kSoftButtonStateChanged,
              pressed ? number | QVEvent::VirtualLCD::kSoftButtonPressed : number);
}

// Answers only while m_synchronous is set, and clears it, so that a repeated completion does not
// tell the owner twice.
void QVProxyLCD::SetBitmapCompletion(int status)
{
    {
        StLock lock(m_mutex);
        if (!m_synchronous)
            return;
        m_synchronous = false;
    }
    // A bitmap that arrived after the one just written is still new and
    // goes out at the next step.
    completeSynchronous(status, false);
}

void QVProxyLCD::SetBitmapSyncCompletion(int status)
{
    completeSynchronous(status, true);
}

// The count stops at 0, so a completion without a pending bitmap cannot drive it negative. The
// state is settled before the owner is told, so a listener that calls back in finds it up to date.
void QVProxyLCD::completeSynchronous(int status, bool dropNewest)
{
    {
        StLock lock(m_mutex);
        if (m_pendingSynchronous > 0)
            --m_pendingSynchronous;
        if (dropNewest)
            m_newBitmap = false;
        if (m_closing)
            return;
    }
    tellOwner(QVEvent::VirtualLCD::kSynchronousBitmapProcessed, status);
}

// The flag is set before the notice, so an owner that reacts by handing in a bitmap already gets
// kDeviceLost.
void QVProxyLCD::DeviceLost()
{
    {
        StLock lock(m_mutex);
        m_deviceLost = true;
    }
    Notify(QVEvent::VirtualLCD::kCategory, QVEvent::VirtualLCD::kDeviceLost, 0, this);
}

void QVProxyLCD::ProcessedDeviceClose()
{
    Notify(QVEvent::VirtualLCD::kCategory, QVEvent::VirtualLCD::kCloseProcessed, 0, this);
}

int QVProxyLCD::CompletionRoutine(int32_t category, int32_t code, intptr_t value, void*)
{
    namespace A = QVEvent::Arbitrator;
    if (category != A::kCategory)
        return QVResult::kSuccess;
    switch (code) {
    case A::kSetBitmapCompletion:
        SetBitmapCompletion(static_cast<int>(value));
        break;
    case A::kSoftButtonState:
        tellOwner(QVEvent::VirtualLCD::kSoftButtonStateChanged, value);
        break;
    // Here the device went away; GoDown is the owner's own close and plays no part.
    case A::kGoDown:
        DeviceLost();
        break;
    case A::kRemoved:
        ProcessedDeviceClose();
        break;
    default:
        break;
    }
    return QVResult::kSuccess;
}

int QVProxyLCD::PendingSynchronousUpdates() const
{
    StLock lock(m_mutex);
    return m_pendingSynchronous;
}

bool QVProxyLCD::IsClosing() const
{
    StLock lock(m_mutex);
    return m_closing;
}

bool QVProxyLCD::IsDeviceLost() const
{
    StLock lock(m_mutex);
    return m_deviceLost;
}

bool QVProxyLCD::HasNewBitmap() const
{
    StLock lock(m_mutex);
    return m_newBitmap;
}

// ---- holding one for a while ----

namespace {

// Holder keys of QVProxyLCDRef: odd numbers, which no object address is, so
// they never collide with the real holders.
const void* NewHolderToken()
{
    // Counter values 0, 1 and 2 become the keys 1, 3 and 5; the atomic increment gives threads
    // different keys.
    static std::atomic<uintptr_t> next {0};
    return reinterpret_cast<const void*>((next.fetch_add(1) << 1) | 1u);
}

} // namespace

// Each holder registers under its own key, so several refs to one virtual LCD are told apart, and
// release must pass the same key. A null proxy makes an empty holder.
QVProxyLCDRef::QVProxyLCDRef(QVProxyLCD* proxy) : m_proxy(proxy)
{
    if (m_proxy) {
        m_token = NewHolderToken();
        m_proxy->AddReference(m_token);
    }
}

QVProxyLCDRef::~QVProxyLCDRef()
{
    release();
}

// The key moves with the pointer, so the reference changes hands without being added or deleted,
// and the emptied source releases nothing.
QVProxyLCDRef::QVProxyLCDRef(QVProxyLCDRef&& other) noexcept
    : m_proxy(std::exchange(other.m_proxy, nullptr)), m_token(std::exchange(other.m_token, nullptr))
{
}

QVProxyLCDRef& QVProxyLCDRef::operator=(QVProxyLCDRef&& other) noexcept
{
    // Without this check a self-move would release the reference it is meant to keep.
    if (this != &other) {
        release();
        m_proxy = std::exchange(other.m_proxy, nullptr);
        m_token = std::exchange(other.m_token, nullptr);
    }
    return *this;
}

void QVProxyLCDRef::release()
{
    if (m_proxy)
        m_proxy->DeleteReference(m_token);
    m_proxy = nullptr;
    m_token = nullptr;
}
