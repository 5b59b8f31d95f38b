/*
 * Runs menu pages that show a setting as a picture, a title and a value text, and step it round in
 * a circle. Stepping or showing the page rebuilds the stored text through the virtual string
 * method, and GetBitmapToDisplay only copies that stored text into its widget before rendering.
 * The size classes create the target and place the widgets, which stay registered with the
 * inherited collection until take-down.
 */
#include "UIController/Menu/LCDPropertyPageTitleValue.h"

#include "EventBus/QVEventCodes.h"
#include "Server/QVResults.h"
#include "UIController/Menu/LCDMenuArt.h"

CLCDPropertyPageTitleValue::~CLCDPropertyPageTitleValue() = default;

int CLCDPropertyPageTitleValue::InitYourself(QVNotifier* notifier, const QString& pictureName, const QString& title,
                                             int count)
{
    m_count = count;
    m_title = title;
    m_pictureName = pictureName;
    m_firstShowing = true;
    CLCDPropertyPage::InitYourself(notifier);
    return QVResult::kSuccess;
}

QString CLCDPropertyPageTitleValue::GetStringToDisplayForCurrentValue(int)
{
    return QString();
}

void CLCDPropertyPageTitleValue::PrepareForTakeDown()
{
    // Takes out the pointers to this object's widgets before the base class takes itself down.
    m_controls.RemoveObject(&m_titleWidget);
    m_controls.RemoveObject(&m_valueWidget);
    m_controls.RemoveObject(&m_pictureWidget);
    CLCDPropertyPage::PrepareForTakeDown();
}

void CLCDPropertyPageTitleValue::YouAreBeingShown()
{
    // No initial value is fetched here: the text is built from whatever value the page already
    // holds.
    m_firstShowing = false;
    SetupDisplayInfoForCurrentValue();
}

const uint8_t* CLCDPropertyPageTitleValue::GetBitmapToDisplay()
{
    m_titleWidget.Show(true);
    m_valueWidget.Show(true);
    m_pictureWidget.Show(true);
    m_titleWidget.SetText(m_title);
    // Draws the text as last built; after changing the value by another route, call
    // SetupDisplayInfoForCurrentValue first.
    m_valueWidget.SetText(m_valueText);
    return RenderControls();
}

void CLCDPropertyPageTitleValue::SetupDisplayInfoForCurrentValue()
{
    m_valueText = GetStringToDisplayForCurrentValue(GetValueChosen());
}

void CLCDPropertyPageTitleValue::ScrollDownList()
{
    // With count 3, a step down from 0 reaches -1 and wraps to 2.
    if (--m_chosenValue < 0)
        m_chosenValue = m_count - 1;
    SetupDisplayInfoForCurrentValue();
}

void CLCDPropertyPageTitleValue::ScrollUpList()
{
    // With count 3, a step up from 2 reaches 3 and wraps to 0. The second test also brings a value
    // that is still negative after the step back to 0.
    if (++m_chosenValue >= m_count || m_chosenValue < 0)
        m_chosenValue = 0;
    SetupDisplayInfoForCurrentValue();
}

int CLCDPropertyPageTitleValue::CompletionRoutine(int32_t category, int32_t code, intptr_t value, void* data)
{
    // Stops these events before the base handler; other categories go on to it unchanged.
    if (category == QVEvent::AppletSession::kCategory)
        return QVResult::kSuccess;
    return CLCDPropertyPage::CompletionRoutine(category, code, value, data);
}

void CLCDPropertyPageTitleValue160x43::CreateSizeDependentMembers()
{
    CreateMenuPageTarget(false, m_gfx);
}

void CLCDPropertyPageTitleValue160x43::SetupYourControls()
{
    m_picture = MenuPicture(m_pictureName);
    SetupMenuScrollingText(m_titleWidget, 20, 0, 140, 16);
    SetupMenuScrollingText(m_valueWidget, 20, 16, 140, 32);
    SetupMenuPicture(m_pictureWidget, m_picture, 0, 0, 16);
    m_controls.AddObject(&m_titleWidget);
    m_controls.AddObject(&m_valueWidget);
    m_controls.AddObject(&m_pictureWidget);
}

void CLCDPropertyPageTitleValue320x240::CreateSizeDependentMembers()
{
    CreateMenuPageTarget(true, m_gfx);
}

void CLCDPropertyPageTitleValue320x240::SetupYourControls()
{
    m_picture = MenuPicture(m_pictureName);
    SetupMenuScrollingText(m_titleWidget, 82, 20, 238, 20);
    SetupColorMenuText(m_titleWidget, true);
    SetupMenuScrollingText(m_valueWidget, 82, 40, 238, 20);
    SetupColorMenuText(m_valueWidget, false);
    m_valueWidget.SetWordWrap(true);
    SetupMenuPicture(m_pictureWidget, m_picture, 0, 0, 72);
    m_controls.AddObject(&m_titleWidget);
    m_controls.AddObject(&m_valueWidget);
    m_controls.AddObject(&m_pictureWidget);
}
