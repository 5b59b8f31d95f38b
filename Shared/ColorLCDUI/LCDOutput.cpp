/*
 * Shows one page at a time on an opened LCD: it renders the page through the graphics target,
 * sends the finished record to the device, and passes time and button changes on to the page.
 * OnUpdate decides which page is shown and OnDraw paints and sends it, both working on
 * m_shownPage, which is null while idle. m_device is -1 while nothing is open, and OnDraw then
 * returns at once.
 */
#include "LCDOutput.h"

#include "LCDGfx.h"
#include "WidgetClock.h"
#include "qvLcdLoader.h"

#include <array>

namespace {

// The buttons each LCD kind has, in the order they are examined.
constexpr std::array<uint32_t, 7> kColorButtons = {0x100, 0x200, 0x400, 0x800, 0x1000, 0x2000, 0x4000};
constexpr std::array<uint32_t, 4> kMonochromeButtons = {0x1, 0x2, 0x4, 0x8};

const qvLcdBitmapHeader* asBitmap(const uint8_t* record)
{
    // Nothing is copied: the result points into the target's own record and is good only as long
    // as that record is.
    return reinterpret_cast<const qvLcdBitmapHeader*>(record);
}

} // namespace

CLCDOutput::~CLCDOutput()
{
    // During destruction virtual calls stop at this class, so a derived OnClosingDevice no longer
    // runs from here; a derived class that needs it has to close earlier.
    CLCDOutput::Shutdown();
}

bool CLCDOutput::Open(qvLcdOpenContext& context)
{
    // One output holds one device at most. The old one goes first, so a failed open leaves the
    // output closed.
    Close();
    if (qvLcdOpen(&context) != 0)
        return false;
    m_device = context.device;
    return true;
}

bool CLCDOutput::OpenByType(qvLcdOpenByTypeContext& context)
{
    Close();
    if (qvLcdOpenByType(&context) != 0)
        return false;
    m_device = context.device;
    return true;
}

void CLCDOutput::Close()
{
    if (m_device == -1)
        return;
    // The hook runs while the device is still open and m_device still names it.
    OnClosingDevice(m_device);
    qvLcdClose(m_device);
    m_device = -1;
}

void CLCDOutput::Shutdown()
{
    Close();
}

bool CLCDOutput::AddPage(CLCDPage* page)
{
    if (page)
        page->Initialize();
    return AddObject(page);
}

void CLCDOutput::RemovePage(CLCDPage* page)
{
    RemoveObject(page);
}

void CLCDOutput::ShowPage(CLCDPage* page, bool show)
{
    if (!page)
        return;
    if (show) {
        m_shownPage = page;
        OnPageShown(page);
        return;
    }
    // Running the update right away lets a successor take over now instead of at the next regular
    // update.
    page->SetExpiration(0);
    OnUpdate(GetTickCount());
}

int32_t CLCDOutput::SetAsForeground(bool foreground)
{
    if (!IsOpened())
        return 0;
    return qvLcdSetAsLCDForegroundApp(m_device, foreground ? 1 : 0);
}

int32_t CLCDOutput::HandleErrorFromAPI(int32_t result)
{
    if (result == QVLCD_ERROR_DEVICE_GONE)
        Close();
    return result;
}

void CLCDOutput::OnDraw(int redraw)
{
    if (!m_shownPage || !IsOpened() || !m_gfx)
        return;
    if (redraw != 0 || !m_lastBitmap) {
        // A page that paints the whole screen itself (a movie's picture)
        // needs no clearing first, and is drawn straight into the record.
        if (m_shownPage->CoversOpaquely(QRectF(0, 0, m_gfx->GetWidth(), m_gfx->GetHeight()))) {
            m_gfx->BeginCoveringDraw();
        } else {
            m_gfx->BeginDraw();
            m_gfx->ClearScreen();
        }
        m_shownPage->OnDraw(*m_gfx);
        m_gfx->EndDraw();
        m_lastBitmap = m_gfx->GetLCDScreen();
    }
    if (m_lastBitmap && DoesBitmapNeedUpdate(asBitmap(m_lastBitmap)))
        HandleErrorFromAPI(qvLcdUpdateBitmap(m_device, asBitmap(m_lastBitmap), m_priority));
}

bool CLCDOutput::DoesBitmapNeedUpdate(const qvLcdBitmapHeader*)
{
    return true;
}

void CLCDOutput::OnUpdate(uint32_t timestamp)
{
    if (!m_shownPage)
        return;
    m_shownPage->OnUpdate(timestamp);
    if (!m_shownPage->HasExpired())
        return;
    // The shown page is cleared before the hook, so OnPageExpired already sees none. The first
    // unexpired page in list order then takes over.
    CLCDPage* expired = m_shownPage;
    m_shownPage = nullptr;
    OnPageExpired(expired);
    for (size_t i = 0; i < m_objects.size(); ++i) {
        auto* page = dynamic_cast<CLCDPage*>(m_objects[i]);
        if (page && !page->HasExpired()) {
            ShowPage(page, true);
            return;
        }
    }
    // Idle: the last image once more, at the lowest priority.
    OnEnteringIdle();
    if (IsOpened() && m_gfx) {
        if (const uint8_t* record = m_gfx->GetLCDScreen())
            qvLcdUpdateBitmap(m_device, asBitmap(record), 0);
    }
}

void CLCDOutput::OnLCDButtonDown(int buttons)
{
    if (m_shownPage)
        m_shownPage->OnLCDButtonDown(buttons);
}

void CLCDOutput::OnLCDButtonUp(int buttons)
{
    if (m_shownPage)
        m_shownPage->OnLCDButtonUp(buttons);
}

void CLCDOutput::OnSoftButtonEvent(uint32_t buttons)
{
    // Without a target the monochrome buttons are examined.
    const bool color = m_gfx && m_gfx->GetFamily() == 32;
    if (color) {
        for (const uint32_t button : kColorButtons)
            HandleButtonState(buttons, button);
    } else {
        for (const uint32_t button : kMonochromeButtons)
            HandleButtonState(buttons, button);
    }
}

void CLCDOutput::HandleButtonState(uint32_t state, uint32_t button)
{
    const bool was = (m_lastButtons & button) != 0;
    const bool now = (state & button) != 0;
    if (was == now)
        return;
    // Flips just this button's bit, before the handler runs. With 0x1 stored and 0x3 reported, 0x1
    // is skipped, 0x2 goes down and 0x3 is stored.
    m_lastButtons ^= button;
    if (now)
        OnLCDButtonDown(static_cast<int>(button));
    else
        OnLCDButtonUp(static_cast<int>(button));
}
