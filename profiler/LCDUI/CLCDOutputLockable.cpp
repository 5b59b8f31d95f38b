/*
 * Draws the showing page into the LCD buffer and sends it only when it differs from the last frame
 * sent, while one output of the process holds the display lock. OnDraw checks in two stages, page
 * state before drawing and frame bytes after it, against the m_sent fields. Showing a page, going
 * idle or closing the device forgets that frame. OnPageShown takes the lock and OnEnteringIdle
 * gives it back.
 */
#include "LCDUI/CLCDOutputLockable.h"

#include "LCDUI/ZKLCDPageState.h"

#include "Model/Interface/NotificationIds.h"

#include "LCDGfx.h"

#include "qvLcd.h"

#include <cstring>
#include <utility>

CLCDOutputLockable* CLCDOutputLockable::s_lockHolder = nullptr;

namespace {
std::function<void()>& immediateUpdate()
{
    // Built on first use, so a callback can be set even while other files' globals are still being
    // initialized.
    static std::function<void()> update;
    return update;
}
} // namespace

CLCDOutputLockable::~CLCDOutputLockable()
{
    if (s_lockHolder == this)
        s_lockHolder = nullptr;
}

void CLCDOutputLockable::SetImmediateUpdate(std::function<void()> update)
{
    immediateUpdate() = std::move(update);
}

const CLCDOutputLockable* CLCDOutputLockable::LockHolder()
{
    return s_lockHolder;
}

void CLCDOutputLockable::OnDraw(int redraw)
{
    CLCDPage* page = GetShowingPage();
    CLCDGfxBase* gfx = GetGfx();
    if (redraw == 0 || !page || !IsOpened() || !gfx) {
        CLCDOutput::OnDraw(redraw);
        return;
    }
    const int32_t device = GetDeviceId();
    std::optional<QByteArray> state = ZKLCDPageState(*page);
    // forgetSentFrame clears only the page pointer, so the sent state and bytes mean something
    // only when this test holds.
    const bool sameScreen = m_sentPage == page && m_sentDevice == device;
    // A page without a state must be drawn every time: two empty optionals compare equal, so the
    // state is tested for presence first.
    if (sameScreen && state && m_sentState == state)
        return;
    gfx->BeginDraw();
    gfx->ClearScreen();
    page->OnDraw(*gfx);
    gfx->EndDraw();
    const uint8_t* record = gfx->GetLCDScreen();
    const int length = gfx->GetLCDScreenLength();
    if (!record || length <= 0) {
        forgetSentFrame();
        return;
    }
    const auto* frame = reinterpret_cast<const char*>(record);
    // A widget that moved on inside without a pixel changing (a ticker
    // starting on a text that fits, say) sends nothing either.
    if (sameScreen && m_sentFrame.size() == length && std::memcmp(m_sentFrame.constData(), frame, static_cast<size_t>(length)) == 0) {
        // Keeping the new state lets the next tick stop at the state comparison, without drawing.
        m_sentState = std::move(state);
        return;
    }
    const auto* bitmap = reinterpret_cast<const qvLcdBitmapHeader*>(record);
    if (!DoesBitmapNeedUpdate(bitmap)) {
        forgetSentFrame();
        return;
    }
    // A frame that did not go through is sent again at the next tick.
    if (HandleErrorFromAPI(qvLcdUpdateBitmap(device, bitmap, GetScreenPriority())) != 0) {
        forgetSentFrame();
        return;
    }
    // Recorded only after a successful send, so these fields never describe a frame the device
    // refused.
    m_sentPage = page;
    m_sentDevice = device;
    m_sentState = std::move(state);
    m_sentFrame.resize(length);
    std::memcpy(m_sentFrame.data(), frame, static_cast<size_t>(length));
}

void CLCDOutputLockable::OnClosingDevice(int)
{
    forgetSentFrame();
}

void CLCDOutputLockable::OnPageShown(CLCDCollection*)
{
    forgetSentFrame();
    if (GetDeviceId() == -1 && immediateUpdate())
        immediateUpdate()();
    if (s_lockHolder || GetDeviceId() == -1)
        return;
    s_lockHolder = this;
    // The id is kept because GetDeviceId may answer differently by the time the lock is given
    // back.
    m_lockedDevice = GetDeviceId();
    qvLcdLockDisplay(m_lockedDevice);
    SendNotification(NOTIFY_PROFILER_LCD_SHOWN, reinterpret_cast<void*>(1));
}

void CLCDOutputLockable::OnEnteringIdle()
{
    // The idle frame goes out at the lowest priority: a page shown later,
    // even the same, is sent again at the output's own.
    forgetSentFrame();
    if (s_lockHolder != this)
        return;
    qvLcdUnLockDisplay(m_lockedDevice);
    m_lockedDevice = -1;
    s_lockHolder = nullptr;
    SendNotification(NOTIFY_PROFILER_LCD_SHOWN, nullptr);
}

CLCDOutput* CLCDConnectionLockable::AllocMonoOutput()
{
    m_pMonoOutput = std::make_unique<CLCDOutputLockable>();
    return m_pMonoOutput.get();
}

CLCDOutput* CLCDConnectionLockable::AllocColorOutput()
{
    m_pColorOutput = std::make_unique<CLCDOutputLockable>();
    return m_pColorOutput.get();
}
