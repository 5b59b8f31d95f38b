/*
 * Runs the part of a menu page that does not depend on its layout: set-up, the initial and chosen
 * values, and the dispatch of the sheet's notifications. InitYourself has the layout create its
 * target and widgets, then starts listening; from there CompletionRoutine turns button codes into
 * virtual calls that a page overrides. Drawing pages return RenderControls from
 * GetBitmapToDisplay, while others get a blank frame. PrepareForTakeDown undoes the registration
 * and shuts the target down.
 */
#include "UIController/Menu/LCDPropertyPage.h"

#include "EventBus/QVEventCodes.h"
#include "Server/QVResults.h"

#include "WidgetClock.h"

#include <cstring>

namespace Sheet = QVEvent::PropertySheet;

CLCDPropertyPage::CLCDPropertyPage(CLCDPropertySheet* sheet) : m_sheet(sheet) {}

CLCDPropertyPage::~CLCDPropertyPage()
{
    // Listening ends first, so no notification reaches the page while its members go.
    StopListening();
    m_frameBuffer.clear();
    m_gfx.reset();
    m_initialised = false;
}

int CLCDPropertyPage::InitYourself(QVNotifier* notifier)
{
    m_notifier = notifier;
    m_initialised = true;
    // The layout's target comes first, then the empty collection, then the widgets that go into
    // it. Registration follows last, so the sheet's notifications find a complete page.
    CreateSizeDependentMembers();
    m_controls.Initialize();
    SetupYourControls();
    if (notifier) {
        notifier->AddListener(this);
        AddNotifierListeningTo(notifier);
    }
    return QVResult::kSuccess;
}

void CLCDPropertyPage::PrepareForTakeDown()
{
    if (m_initialised && m_notifier) {
        m_notifier->RemoveListener(this);
        RemoveNotifierListeningTo(m_notifier);
    }
    if (m_gfx)
        m_gfx->Shutdown();
}

void CLCDPropertyPage::SetInitialValue(int value)
{
    m_initialValue = value;
    m_chosenValue = value;
}

void CLCDPropertyPage::SetValueChosen(int value)
{
    m_chosenValue = value;
    SetupDisplayInfoForCurrentValue();
}

const uint8_t* CLCDPropertyPage::GetBitmapToDisplay()
{
    // A blank frame of the page's LCD kind, made when first asked for: the
    // pages that draw hand out their target's frame instead.
    if (m_frameBuffer.empty() && m_gfx) {
        const bool color = !m_gfx->IsMonochrome();
        m_frameBuffer.assign(color ? QVLCDKind::kColorBitmapBytes : QVLCDKind::kMonochromeBitmapBytes, 0);
        const uint32_t format = color ? QVLCDKind::kColorFormat : QVLCDKind::kMonochromeFormat;
        std::memcpy(m_frameBuffer.data(), &format, sizeof format);
    }
    return m_frameBuffer.empty() ? nullptr : m_frameBuffer.data();
}

const uint8_t* CLCDPropertyPage::RenderControls()
{
    if (!m_gfx)
        return nullptr;
    m_gfx->BeginDraw();
    m_gfx->ClearScreen();
    // The tick count moves animations and scrolling on before the widgets are drawn.
    m_controls.OnUpdate(GetTickCount());
    m_controls.OnDraw(*m_gfx);
    m_gfx->EndDraw();
    return m_gfx->GetLCDScreen();
}

void CLCDPropertyPage::OnOKButtonPressed()
{
    m_initialValue = m_chosenValue;
    SetupDisplayInfoForCurrentValue();
}

void CLCDPropertyPage::OnCancelButtonPressed()
{
    // Asked through the virtual getter, so a page that overrides it decides what Cancel returns
    // to.
    m_chosenValue = GetInitialValueToUse();
    SetupDisplayInfoForCurrentValue();
}

int CLCDPropertyPage::CompletionRoutine(int32_t category, int32_t code, intptr_t value, void*)
{
    // Other categories are refused with kBusy; unknown codes within this one still count as
    // handled.
    if (category != Sheet::kCategory)
        return QVResult::kBusy;
    switch (code) {
    case Sheet::kButton:
        switch (value) {
        case kOK: OnOKButtonPressed(); break;
        case kCancel: OnCancelButtonPressed(); break;
        case kForward: OnForwardButtonPressed(); break;
        case kBackward: OnBackwardButtonPressed(); break;
        case kResetPressed: OnResetButtonPressed(); break;
        case kResetReleased: OnResetButtonReleased(); break;
        default: break;
        }
        break;
    case Sheet::kSynchronousBitmapReturned:
        if (value == kBitmapReturned)
            OnSyncSetbitmapReturned();
        break;
    case Sheet::kStateChanged:
        OnPropertySheetStateChange(static_cast<unsigned long>(value));
        break;
    default:
        break;
    }
    return QVResult::kSuccess;
}
