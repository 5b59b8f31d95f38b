/*
 * Builds a strip, an icon and a title once and lets several pages hold the same three widgets. The
 * constructor places them and keeps shares; AddObjectsToActivePage then hands them to each further
 * page. Pictures are changed through the EZ wrapper by handle, while the title is set straight on
 * its widget.
 */
#include "LCDMVPageHeaderWrapper.h"

#include "EZ_LCD_Extended.h"
#include "EzSharedWidget.h"
#include "LCDBitmap.h"
#include "LCDText.h"

LCDMVPageHeaderWrapper::LCDMVPageHeaderWrapper(CEZLcdExt* ez, const QImage& strip, const QImage& icon,
                                               const QString& title)
{
    if (!ez)
        return;
    const EzWidgetHandle stripHandle = ez->AddBitmap(320, 30);
    ez->SetOrigin(stripHandle, 0, 0);
    ez->SetBitmap(stripHandle, strip);
    m_strip = EzSharedWidget<CLCDBitmap>(stripHandle);

    const EzWidgetHandle iconHandle = ez->AddBitmap(24, 24);
    // Leaves a margin of 3 above and below the icon in the strip: 3 + 24 + 3 = 30.
    ez->SetOrigin(iconHandle, 3, 3);
    ez->SetBitmap(iconHandle, icon);
    m_icon = EzSharedWidget<CLCDBitmap>(iconHandle);

    const EzWidgetHandle textHandle = ez->AddText(kEzStaticText, QV_TEXT_SIZE_1, 0, 2, 1, 700);
    m_headerText = EzSharedWidget<CLCDText>(textHandle);
    // The share is null when no text widget came back, so the layout calls are skipped as a whole.
    if (m_headerText) {
        // The title starts 6 to the right of the icon's edge at 27 and ends at 33 + 278 = 311,
        // inside the 320 wide strip.
        m_headerText->SetOrigin(33, 7);
        m_headerText->SetSize(278, 22);
        m_headerText->SetFontColor(Qt::white);
        m_headerText->SetLineBreakMode(4);
        m_headerText->SetAlignment(0);
        m_headerText->SetText(title);
    }
}

LCDMVPageHeaderWrapper::~LCDMVPageHeaderWrapper() = default;

QImage LCDMVPageHeaderWrapper::HeaderStrip() const
{
    return m_strip ? m_strip->GetBitmap() : QImage();
}

QImage LCDMVPageHeaderWrapper::Icon() const
{
    return m_icon ? m_icon->GetBitmap() : QImage();
}

void LCDMVPageHeaderWrapper::SetHeaderStrip(CEZLcdExt* ez, const QImage& strip)
{
    // Only the share is kept, so the handle is looked up from the widget on each call.
    if (ez && m_strip)
        ez->SetBitmap(EzWidgetTable::Instance().HandleOf(m_strip.get()), strip);
}

void LCDMVPageHeaderWrapper::SetIcon(CEZLcdExt* ez, const QImage& icon)
{
    if (ez && m_icon)
        ez->SetBitmap(EzWidgetTable::Instance().HandleOf(m_icon.get()), icon);
}

void LCDMVPageHeaderWrapper::SetHeaderInfo(const QString& title)
{
    if (m_headerText)
        m_headerText->SetText(title);
}

void LCDMVPageHeaderWrapper::AddObjectsToActivePage(CEZLcdExt* ez)
{
    if (!ez)
        return;
    // The strip covers the whole header area, so it must go in first for the icon and title to lie
    // above it.
    ez->AddExistingObject(m_strip.get());
    ez->AddExistingObject(m_icon.get());
    ez->AddExistingObject(m_headerText.get());
}
