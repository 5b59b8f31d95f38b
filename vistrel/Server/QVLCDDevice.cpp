/*
 * Sends one LCD its frames, one write at a time, and turns plug-in notices into steps on the
 * arbitrator's thread. A notice enters through a static callback, PostNotice checks that its
 * device still lives and queues it, and OtherThreadIsRunningRoutine hands it to
 * WriteToDeviceCompleted or ReadFromDeviceCompleted. SetBitmap raises m_writeOutstanding, and a
 * completion, a failed write or a flush lowers it. m_mutex guards the state, but the arbitrator
 * and the virtual LCDs are called without it, since they may call back or wait for threads that
 * need it.
 */
#include "Server/QVLCDDevice.h"

#include "EventBus/QVEventCodes.h"
#include "Server/QVProxyLCD.h"
#include "Server/QVResults.h"
#include "platform/Assert.h"

#include "EDMVistrelLayerAPI/VistrelInterface.h"

#include <QString>

#include <cstring>
#include <mutex>
#include <thread>
#include <unordered_set>
#include <utility>

namespace {

// Plug-in notices name their device by the context it registered, and may
// come after that device is gone: they are resolved among the live ones.
struct LiveDevices {
    std::mutex lock;
    // Addresses serve only as keys here; PostNotice uses one as a device only after finding it in
    // the set.
    std::unordered_set<const void*> devices;
};

LiveDevices& TheLiveDevices()
{
    // Never destroyed: a plug-in thread may still deliver while the program ends.
    static LiveDevices* live = new LiveDevices;
    return *live;
}

// The device whose write this thread is in, when the writer completes a
// write told of before it returns; and whether it was.
thread_local const void* t_writingAtOnce = nullptr;
thread_local bool t_toldAtOnce = false;

// A release of the reserved button needs a code of its own, because the reserved path looks at the
// code and not at the pressed flag.
constexpr int32_t kReleasedReservedCode = 17;
constexpr int32_t kCameraReservedCode = 4;
constexpr int32_t kReservedValue = 0x800;
constexpr int32_t kHeldBackValue = 0x400;
constexpr int kCameraPriority = 64;
const char* const kCameraApplet = "Camglance";

// A device that cannot invert its colours (the emulated LCDs) says so with
// this value, which stays.
constexpr uint32_t kCannotInvert = 2;

// The settings every device starts with, whatever its plug-in holds.
void ForceSettingsDefaults(LCDDeviceSettings& settings)
{
    if (settings.invertColours != kCannotInvert)
        settings.invertColours = 0;
    settings.quickSwitch = 0;
    settings.alerts = 1;
    settings.switchingAlgorithm = 3;
    settings.switchDelay = 8;
}

} // namespace

QVLCDDevice::QVLCDDevice(uint32_t deviceId, int lcdType, const ArbitratorMaker& makeArbitrator)
    : m_deviceId(deviceId), m_lcdType(lcdType), m_blankFrame(QVLCDKind::BitmapBytesOf(lcdType), 0)
{
    const uint32_t format = QVLCDKind::FormatOf(lcdType);
    // Behind the format word the record stays zero, and it has the full length SetBitmap demands.
    std::memcpy(m_blankFrame.data(), &format, sizeof format);
    {
        StLock lock(m_mutex);
        if (const LCDDetails* details = EDMGetLCDDetails(deviceId))
            m_details = *details;
        if (const LCDDeviceSettings* settings = EDMGetDeviceSetting(deviceId))
            m_settings = *settings;
        ForceSettingsDefaults(m_settings);
        // Nothing goes out before the written notices can come back: the
        // arbitrator's steps wait while a write is outstanding.
        m_writeOutstanding = true;
    }
    // The arbitrator has to exist before the device joins the live set, since PostNotice queues on
    // it without a check.
    m_arbitrator = makeArbitrator(*this);
    QVD_ASSERT(m_arbitrator != nullptr);
    {
        LiveDevices& live = TheLiveDevices();
        std::lock_guard lock(live.lock);
        // Joining comes before the two registrations, or a notice delivered while they run would
        // be dropped as coming from an unknown device.
        live.devices.insert(this);
    }
    EDMRegisterSoftButtons(deviceId, &QVLCDDevice::SoftButtonCallback, this);
    EDMRegisterBitmapEx(deviceId, &QVLCDDevice::BitmapWrittenCallback, this);
    StLock lock(m_mutex);
    m_writeOutstanding = false;
}

QVLCDDevice::~QVLCDDevice()
{
    {
        LiveDevices& live = TheLiveDevices();
        std::lock_guard lock(live.lock);
        // PostNotice holds this lock for its whole run, so once the device is out of the set no
        // notice is still being queued for it and later ones are refused.
        live.devices.erase(this);
    }
    GoDown();
    // Released last, because Close, called from GoDown, may still complete a write through the
    // arbitrator.
    m_arbitrator.reset();
}

// ---- plug-in notices, on plug-in threads ----

bool QVLCDDevice::PostNotice(void* context, uint32_t deviceId, int32_t code, int32_t number, bool pressed)
{
    LiveDevices& live = TheLiveDevices();
    std::lock_guard lock(live.lock);
    if (live.devices.count(context) == 0)
        return false;
    auto* device = static_cast<QVLCDDevice*>(context);
    // A new device may have been given the address of a deleted one; the id tells a late notice
    // for the old one apart.
    if (device->m_deviceId != deviceId)
        return false;
    auto item = std::make_unique<QVDataToRunInThread>();
    item->target = device;
    item->category = QVEvent::LCDDevice::kCategory;
    item->code = code;
    item->first = number;
    item->second = pressed;
    return device->m_arbitrator->AddObjectToRunInThisThread(std::move(item));
}

void QVLCDDevice::BitmapWrittenCallback(uint32_t deviceId, ErState state, void* context)
{
    // Only a successful write, told of on the writing thread itself, is taken here. Failures and
    // notices from other threads go through the queue.
    if (context != nullptr && context == t_writingAtOnce && state == EDM_OK
        && static_cast<const QVLCDDevice*>(context)->m_deviceId == deviceId) {
        t_toldAtOnce = true;
        return;
    }
    PostNotice(context, deviceId, QVEvent::LCDDevice::kWriteCompleted, state, false);
}

void QVLCDDevice::SoftButtonCallback(uint32_t deviceId, ButtonDetail detail, uint32_t, void* context)
{
    if (detail.kind != kEDMButtonSoft)
        return;
    const bool pressed = detail.pressed == 1;
    // Key 0 gives code 0 when pressed and 17 when released; key 3 gives 3 both times, with the
    // pressed flag telling the two apart.
    const int32_t code = pressed || detail.keyIndex != 0 ? detail.keyIndex : kReleasedReservedCode;
    PostNotice(context, deviceId, QVEvent::LCDDevice::kSoftButtonRead, code, pressed);
}

void QVLCDDevice::OtherThreadIsRunningRoutine(QVWorkItem item)
{
    if (item->category != QVEvent::LCDDevice::kCategory)
        return;
    // The casts need exactly the types PostNotice stored, int32_t and bool; another type gives
    // null. Without a number the item is dropped, without a flag it counts as released.
    const auto* number = std::any_cast<int32_t>(&item->first);
    const auto* pressed = std::any_cast<bool>(&item->second);
    if (!number)
        return;
    if (item->code == QVEvent::LCDDevice::kWriteCompleted)
        WriteToDeviceCompleted(*number);
    else if (item->code == QVEvent::LCDDevice::kSoftButtonRead)
        ReadFromDeviceCompleted(*number, pressed && *pressed);
}

void QVLCDDevice::WriteToDeviceCompleted(int32_t result)
{
    {
        StLock lock(m_mutex);
        // Lowered first, so that the cycle started at the end finds the device free for the next
        // frame.
        m_writeOutstanding = false;
    }
    if (QVProxyLCDRef shown = m_arbitrator->GetActiveProxy())
        shown->SetBitmapCompletion(result == EDM_OK ? QVResult::kShown : QVResult::kDeviceLost);
    // The flag is already down, so the CancelPendingOperations inside Close does not lead back
    // here.
    if (result == EDM_NOT_OPEN)
        Close();
    m_arbitrator->StartBitmapProcessingCycleAgain();
}

bool QVLCDDevice::isCameraAppletShown() const
{
    QVProxyLCDRef shown = m_arbitrator->GetActiveProxy();
    if (!shown)
        return false;
    QString name;
    QString path;
    shown->GiveClientInformation(&name, &path);
    // Takes what follows the last slash, so "/a/b/Camglance" matches and "/a/Camglance/b" does
    // not. The priority must fit as well.
    return path.section(QLatin1Char('/'), -1) == QLatin1String(kCameraApplet)
        && shown->GetPriority() == kCameraPriority;
}

void QVLCDDevice::ReadFromDeviceCompleted(int32_t code, bool pressed)
{
    // Asked before the mutex is taken, since it calls the arbitrator and the shown virtual LCD.
    const bool camera = isCameraAppletShown();
    int32_t value = 0;
    {
        StLock lock(m_mutex);
        m_cameraAppletShown = camera;
        // While the camera applet is shown, its button 4 stands in for the
        // reserved button; the release comes once the applet is gone.
        if (code == kCameraReservedCode) {
            // With the applet shown and 17 stored, code 4 becomes 0, a press of the reserved
            // button, and 0 is stored. Further 4s stay plain while the applet is shown. The first
            // 4 after it is gone becomes 17, the release, and 17 is stored again.
            if (camera && m_reservedEmulation == kReleasedReservedCode) {
                code = 0;
                m_reservedEmulation = 0;
            } else if (!camera && m_reservedEmulation == 0) {
                code = kReleasedReservedCode;
                m_reservedEmulation = kReleasedReservedCode;
            }
        }
        if (code == 0 || code == kReleasedReservedCode)
            value = kReservedValue;
        else if (code == 50)
            value = kHeldBackValue;
        else
            value = code;
        if (m_lcdType == QVLCDKind::kMonochrome && value == 5)
            return;
        // No code sets this bit on its own, so a 0x400 is never passed on.
        if (value == kHeldBackValue && (m_lastButtonValue & kHeldBackValue) == 0)
            return;
        m_lastButtonValue = value;
        m_readOutstanding = false;
    }
    if (value & kReservedValue) {
        // Press and release share the value 0x800, so the code decides which the arbitrator hears:
        // 0x800 for down, 0 for up.
        m_arbitrator->ReservedButtonIsDown(code == kReleasedReservedCode ? 0 : kReservedValue);
        return;
    }
    m_arbitrator->SoftButtonIsDown(value, pressed);
    // Looked up after the arbitrator has had the button, so the event goes to whichever virtual
    // LCD is active by then.
    if (QVProxyLCDRef shown = m_arbitrator->GetActiveProxy())
        shown->SoftButtonStateChanged(value, pressed);
}

// ---- frames ----

int QVLCDDevice::writeFrame(const uint8_t* bitmap, size_t length, bool* writtenAtOnce)
{
    // Only a caller that passes writtenAtOnce can learn of an immediate completion; for the others
    // the notice takes the queue.
    t_writingAtOnce = writtenAtOnce ? this : nullptr;
    t_toldAtOnce = false;
    const EDMResult result = EDMSetBitmap(m_deviceId, bitmap, static_cast<uint32_t>(length));
    t_writingAtOnce = nullptr;
    const bool atOnce = std::exchange(t_toldAtOnce, false);
    // Leaves m_writeOutstanding up until the queued notice arrives. It also ensures that
    // writtenAtOnce is not null where it is written below.
    if (result == EDM_OK && !writtenAtOnce)
        return QVResult::kSuccess;
    StLock lock(m_mutex);
    if (result != EDM_OK) {
        m_writeOutstanding = false;
        return QVResult::kDeviceLost;
    }
    m_writesAtOnce = atOnce;
    *writtenAtOnce = atOnce;
    // No notice was queued for this write, so nothing else would lower the flag.
    if (atOnce)
        m_writeOutstanding = false;
    return QVResult::kSuccess;
}

bool QVLCDDevice::WritesAtOnce() const
{
    StLock lock(m_mutex);
    return m_writesAtOnce;
}

// A closed device reports lost, and a wrong length or an unfinished write reports busy. With
// access turned off or in bypass the frame is dropped yet reported as a success. writtenAtOnce is
// set only when a frame was really sent and accepted, so callers should initialise it.
int QVLCDDevice::SetBitmap(const uint8_t* bitmap, size_t length, bool* writtenAtOnce)
{
    {
        StLock lock(m_mutex);
        if (!m_open)
            return QVResult::kDeviceLost;
        if (!bitmap || length != m_blankFrame.size())
            return QVResult::kBusy;
        if (m_noDeviceAccess)
            return QVResult::kSuccess;
        if (m_writeOutstanding)
            return QVResult::kBusy;
        if (m_bypass)
            return QVResult::kSuccess;
        // Claimed under the mutex before the write starts, so two threads cannot both send.
        m_writeOutstanding = true;
    }
    return writeFrame(bitmap, length, writtenAtOnce);
}

int QVLCDDevice::ClearTheLCDScreen()
{
    return SetBitmap(m_blankFrame.data(), m_blankFrame.size());
}

void QVLCDDevice::CancelPendingOperations()
{
    // Completes the write as a success without waiting for the plug-in's notice.
    if (IsWriteInProgress())
        WriteToDeviceCompleted(EDM_OK);
}

void QVLCDDevice::flushAndBlank()
{
    // Call with the mutex held. SetBitmap takes it again on the same thread, so this relies on a
    // mutex that its holder may lock twice. The flag must be down before the blank frame goes out,
    // or SetBitmap would refuse it as busy.
    EDMFlushIOPending(m_deviceId);
    // The flush dropped whatever was still on its way.
    m_writeOutstanding = false;
    ClearTheLCDScreen();
}

void QVLCDDevice::BypassDeviceAccess(bool bypass)
{
    if (!bypass) {
        // Writes go through again before the arbitrator is told to resend:
        // its step may run at once, and a frame it sent into the bypass
        // would count as sent and leave the LCD blank.
        {
            StLock lock(m_mutex);
            m_writeOutstanding = false;
            m_readOutstanding = false;
            m_bypass = false;
        }
        m_arbitrator->ResetLastBitmapSentState();
        return;
    }
    // The outstanding write is completed first, without the mutex, since
    // completing it calls the arbitrator and the shown virtual LCD.
    CancelPendingOperations();
    StLock lock(m_mutex);
    // The blank frame must go out before m_bypass is set, as SetBitmap sends nothing afterwards.
    // The pause keeps the mutex, so other writers wait and then meet the bypass. A device already
    // bypassed is not blanked again.
    if (m_open && !m_bypass) {
        flushAndBlank();
        std::this_thread::sleep_for(m_bypassSettle);
    }
    m_bypass = true;
}

void QVLCDDevice::Close()
{
    if (!IsOpen())
        return;
    CancelPendingOperations();
    StLock lock(m_mutex);
    // Checked again because the mutex was free during the cancel and another thread may have
    // closed the device.
    if (!m_open)
        return;
    flushAndBlank();
    m_open = false;
}

void QVLCDDevice::GoDown()
{
    {
        StLock lock(m_mutex);
        if (m_goneDown)
            return;
        // Set under the mutex, which is released before the join: steps still running on the
        // arbitrator's thread need it to finish.
        m_goneDown = true;
    }
    // The thread ends first, so no step runs while the queue and the virtual LCDs are cleared.
    // Closing comes last and blanks the LCD.
    m_arbitrator->WaitOnThreadToFinish();
    m_arbitrator->DeleteAnyPendingRequestsInQueue();
    m_arbitrator->SetupProxysToGoDown();
    Close();
}

int QVLCDDevice::ReadSoftButtons()
{
    StLock lock(m_mutex);
    if (!m_open)
        return QVResult::kDeviceLost;
    if (m_readOutstanding)
        return QVResult::kBusy;
    // Nothing is fetched here: the call only marks a read as awaited, and the next button notice
    // that is passed on clears the mark.
    if (!m_noDeviceAccess)
        m_readOutstanding = true;
    return QVResult::kSuccess;
}

// ---- description and settings ----

uint32_t QVLCDDevice::GetFamilyId() const
{
    StLock lock(m_mutex);
    return m_details.type;
}

int QVLCDDevice::GetDeviceArrivalNumberInSystem() const
{
    StLock lock(m_mutex);
    return m_arrivalNumber;
}

void QVLCDDevice::SetDeviceArrivalNumberInSystem(int number)
{
    StLock lock(m_mutex);
    m_arrivalNumber = number;
}

bool QVLCDDevice::GetBypassDeviceState() const
{
    StLock lock(m_mutex);
    return m_bypass;
}

bool QVLCDDevice::IsWriteInProgress() const
{
    StLock lock(m_mutex);
    return m_writeOutstanding;
}

bool QVLCDDevice::IsReadInProgress() const
{
    StLock lock(m_mutex);
    return m_readOutstanding;
}

bool QVLCDDevice::IsOpen() const
{
    StLock lock(m_mutex);
    return m_open;
}

int QVLCDDevice::GetDeviceCapabelities() const
{
    StLock lock(m_mutex);
    // The results are single bits, which the device manager tests against an applet's
    // capabilities: a mask of 3 accepts both.
    return m_details.lcdType != 0 ? 2 : 1;
}

bool QVLCDDevice::IsColorDevice() const
{
    StLock lock(m_mutex);
    return m_details.lcdType == 1;
}

int QVLCDDevice::GetDescription(LCDDetails* details) const
{
    if (!details)
        return QVResult::kBusy;
    StLock lock(m_mutex);
    // Copied field by field: lcdType is not among them, so the caller's value there stays as it
    // was.
    details->type = m_details.type;
    details->width = m_details.width;
    details->height = m_details.height;
    details->bitsPerPixel = m_details.bitsPerPixel;
    details->softButtonCount = m_details.softButtonCount;
    return QVResult::kSuccess;
}

int QVLCDDevice::GetSetting(LCDDeviceSettings* settings) const
{
    if (!settings)
        return QVResult::kBusy;
    StLock lock(m_mutex);
    *settings = m_settings;
    return QVResult::kSuccess;
}

void QVLCDDevice::SettingsUpdatedByUser(const LCDDeviceSettings& settings, int atArrival)
{
    // One copy serves the device, the plug-in and the arbitrator, the last two without the mutex.
    const LCDDeviceSettings copy = settings;
    {
        StLock lock(m_mutex);
        m_settings = copy;
    }
    EDMUpdateUserSttings(m_deviceId, copy);
    m_arbitrator->SettingsUpdatedByUserThroughUI(copy, atArrival != 0);
}

EDMResult QVLCDDevice::SetContrast(float contrast)
{
    return EDMSetContrast(m_deviceId, contrast);
}

EDMResult QVLCDDevice::SetBrightness(float brightness)
{
    return EDMSetBrightness(m_deviceId, brightness);
}

void QVLCDDevice::DontAccessExternalDevice(bool noAccess)
{
    StLock lock(m_mutex);
    // Unlike the bypass, this neither flushes nor blanks the LCD; later frames are just dropped
    // and reported as sent.
    m_noDeviceAccess = noAccess;
}

QVProxyLCD* QVLCDDevice::CreateProxyLCDForDevice(QVListener* listener)
{
    return m_arbitrator->CreateProxyLCDForListener(this, listener);
}

void QVLCDDevice::SetBypassSettleTime(std::chrono::milliseconds wait)
{
    StLock lock(m_mutex);
    m_bypassSettle = wait;
}
