/*
 * Carries out the backlight, LCD, settings and flash calls as HID reports through m_io, which
 * exists from the constructor until StopIO. A flash call first passes StartFlashCall, then sends
 * its report; page writes and sector erases end in FinishFlashWrite, which may wait for the
 * device. The reader thread ends that wait through BusyBitSeen when the busy bit falls. The busy
 * flag and the settings record have separate locks, so a waiting flash write does not block LCD
 * calls.
 */
#include "LarkFamilyDevice.h"

#include "LCDSettings.h"
#include "MonochromeLCD.h"
#include "PlugInTransports.h"

#include <cstring>

namespace {

// The report number and the page number come before the data: 2 + 256 = 258 bytes.
constexpr uint32_t kFlashPageReportSize = 2 + EDM_FLASH_PAGE_SIZE;
// Size of the command buffer; a model's flashCommandSize must not exceed it.
constexpr uint32_t kMaxFlashCommandSize = 8;
constexpr uint8_t kEraseSector = 1;
constexpr uint8_t kChooseReadPage = 2;

} // namespace

LarkFamilyDevice::LarkFamilyDevice(const DeviceService& service, const Model& model)
    : m_service(service), m_model(model)
{
    SetLCDDefaults({128, model.lcdName, -1.0f, 1.0f, -1.0f, 1.0f}, m_settings, m_details);
    if (!service.node.empty()) {
        m_io = std::make_unique<HidDevice>(PlugInHidTransports().MakeTransport(service));
        m_io->RegisterForNotification(this);
    }
}

LarkFamilyDevice::~LarkFamilyDevice()
{
    StopIO();
}

void LarkFamilyDevice::StopIO()
{
    // A derived destructor has usually been here already, and the base destructor's call then
    // finds nothing left to do.
    if (!m_io)
        return;
    // The host's callbacks are taken away first, so that the closing frame and late input are not
    // reported to it.
    m_buttons.Register(nullptr, nullptr);
    m_frameWritten.Register(nullptr, nullptr);
    SendDarkFrame(*m_io);
    m_io.reset();
}

int LarkFamilyDevice::SetBackLightColor(uint8_t red, uint8_t green, uint8_t blue)
{
    if (!m_io)
        return EDM_NOT_OPEN;
    const uint8_t report[4] = {m_model.backlightReport, red, green, blue};
    return m_io->SetFeature(report, sizeof report);
}

int LarkFamilyDevice::GetBackLightColor(Backlight& colour)
{
    if (!m_io)
        return EDM_NOT_OPEN;
    uint8_t report[4] = {m_model.backlightReport, 0, 0, 0};
    const int result = m_io->GetFeature(report, sizeof report);
    if (result == 0)
        colour = {report[1], report[2], report[3]};
    return result;
}

int LarkFamilyDevice::SetBitMapImage(const uint8_t* frame, uint32_t length)
{
    bool invert = false;
    {
        // Only the flag is read under the lock; the bitmap is queued outside it, so settings calls
        // need not wait for that.
        std::lock_guard lock(m_mutex);
        invert = m_settings.invertColours != 0;
    }
    return QueueMonochromeBitmap(m_io.get(), frame, length, invert);
}

DeviceDescriptor LarkFamilyDevice::GetDeviceDescription()
{
    return m_io ? m_io->GetDeviceDescription() : DeviceDescriptor {};
}

int LarkFamilyDevice::UpdateUserSettings(const LCDDeviceSettings& settings)
{
    std::lock_guard lock(m_mutex);
    TakeOverSettings(m_settings, settings);
    return 0;
}

void LarkFamilyDevice::EDMRegisterForButtons(EDMButtonCallback callback, void* context)
{
    m_buttons.Register(callback, context);
}

void LarkFamilyDevice::EDMRegisterForSetImage(EDMFrameWrittenCallback callback, void* context)
{
    m_frameWritten.Register(callback, context);
}

int LarkFamilyDevice::FlushIOPending()
{
    return m_io ? m_io->FlushIOPending() : EDM_NOT_OPEN;
}

int LarkFamilyDevice::OpenDevice()
{
    return m_io ? m_io->OpenDevice() : EDM_NOT_OPEN;
}

int LarkFamilyDevice::CloseDevice()
{
    return m_io ? m_io->CloseDevice() : EDM_NOT_OPEN;
}

int LarkFamilyDevice::SetUpForHandlingEvents()
{
    return m_io ? m_io->SetUpForHandleEvents(kInputReportSize) : EDM_NOT_OPEN;
}

void LarkFamilyDevice::OnSetCompletion(ErState result)
{
    m_frameWritten.Report(m_id, result);
}

// ---- flash ----

int LarkFamilyDevice::SetFlashOnlyMode(bool on)
{
    m_flashOnly = on;
    return 0;
}

int LarkFamilyDevice::SetSynchronousMode(bool on)
{
    m_synchronous = on;
    return 0;
}

bool LarkFamilyDevice::IsFlashBusy()
{
    std::lock_guard lock(m_flashMutex);
    return m_busy;
}

int LarkFamilyDevice::StartFlashCall(bool markBusy)
{
    // Test and set happen under one lock, so of two host threads starting a write at once, one
    // gets EDM_FLASH_BUSY.
    std::lock_guard lock(m_flashMutex);
    if (m_busy)
        return EDM_FLASH_BUSY;
    if (!m_io)
        return EDM_NOT_OPEN;
    // The flag goes up before the report is sent; raised afterwards, it could miss a quick fall of
    // the busy bit and stay up.
    if (markBusy && m_model.tracksBusy)
        m_busy = true;
    return 0;
}

int LarkFamilyDevice::FinishFlashWrite(int result)
{
    // After a failed send no fall of the busy bit can be expected, so the flag is cleared here.
    // Without synchronous mode a successful write returns with the flag still up, and the reader
    // thread clears it later.
    if (result != 0)
        ClearBusy();
    else if (m_model.tracksBusy && m_synchronous)
        WaitForIdle();
    return result;
}

void LarkFamilyDevice::ClearBusy()
{
    std::lock_guard lock(m_flashMutex);
    m_busy = false;
    // Several host threads may be waiting, so all are woken.
    m_flashIdle.notify_all();
}

int LarkFamilyDevice::WaitForIdle()
{
    if (!m_model.tracksBusy)
        return 0;
    std::unique_lock lock(m_flashMutex);
    const auto deadline = std::chrono::steady_clock::now() + m_flashTimeout.load();
    // The wait releases the lock, which lets ClearBusy in, and the condition guards against
    // spurious wakeups. On a timeout the flag is dropped, or a device that never shows the fall
    // would have each later flash call refused.
    if (!m_flashIdle.wait_until(lock, deadline, [&] { return !m_busy; }))
        m_busy = false;
    return 0;
}

void LarkFamilyDevice::BusyBitSeen(bool before, bool now)
{
    // Only a change from 1 to 0 counts. Two reports with the bit at 0 leave the flag up, since the
    // device may not yet have shown a write that has just been sent.
    if (before && !now)
        ClearBusy();
}

int LarkFamilyDevice::SendFlashCommand(uint8_t command, uint8_t argument)
{
    // Unnamed bytes are zero, and only the model's length is sent: choosing page 9 on the Lark
    // sends {4, 2, 9, 0}.
    uint8_t report[kMaxFlashCommandSize] = {m_model.flashCommandReport, command, argument};
    return m_io->SetFeature(report, m_model.flashCommandSize);
}

int LarkFamilyDevice::SetCurrentReadPage(uint8_t page)
{
    // Choosing a page starts no work in the flash, so the busy flag is tested but not raised.
    if (const int refused = StartFlashCall(false); refused != 0)
        return refused;
    const int result = SendFlashCommand(kChooseReadPage, page);
    if (result != 0)
        ClearBusy();
    return result;
}

int LarkFamilyDevice::EraseSector(ELarkSector sector)
{
    if (const int refused = StartFlashCall(true); refused != 0)
        return refused;
    // The command has one argument byte, so only the low byte of the sector goes out.
    return FinishFlashWrite(SendFlashCommand(kEraseSector, static_cast<uint8_t>(sector & 0xFF)));
}

int LarkFamilyDevice::SetPage(const LarkFlashPage& page)
{
    if (const int refused = StartFlashCall(true); refused != 0)
        return refused;
    uint8_t report[kFlashPageReportSize] = {m_model.flashPageReport, page.page};
    std::memcpy(report + 2, page.data, EDM_FLASH_PAGE_SIZE);
    return FinishFlashWrite(m_io->SetFeature(report, kFlashPageReportSize));
}

int LarkFamilyDevice::GetNextPage(LarkFlashPage& page)
{
    if (const int refused = StartFlashCall(false); refused != 0)
        return refused;
    uint8_t report[kFlashPageReportSize] = {m_model.flashPageReport};
    const int result = m_io->GetFeature(report, kFlashPageReportSize);
    if (result == 0) {
        // The page number is taken from the device's answer, so the caller learns which page was
        // really read. On failure the record is left as it was.
        page.page = report[1];
        std::memcpy(page.data, report + 2, EDM_FLASH_PAGE_SIZE);
    }
    return result;
}

int LarkFamilyDevice::GetPage(LarkFlashPage& page)
{
    if (m_state == 0)
        return EDM_NOT_OPEN;
    if (const int chosen = SetCurrentReadPage(page.page); chosen != 0)
        return chosen;
    // Tested again because the handler can mark the device absent from another thread while the
    // page is being chosen.
    if (m_state == 0)
        return EDM_NOT_OPEN;
    return GetNextPage(page);
}
