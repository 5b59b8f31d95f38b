/*
 * Lets one wrapper object serve two outputs of a connection and add widgets to whichever page is
 * active. The two Modify calls set the current output, for which IsConnected and
 * IsCurrentOutputMono then answer; the colour queries ask the connection directly and do not
 * depend on that switch.
 */
#include "EZ_LCD_Extended.h"

#include "LCDBitmap.h"
#include "LCDOutput.h"

CLCDOutput* CEZLcdExt::ModifyColorPages()
{
    m_pCurrentOutput = m_LCDConnection.ColorOutput();
    return m_pCurrentOutput;
}

CLCDOutput* CEZLcdExt::ModifyMonochromePages()
{
    m_pCurrentOutput = m_LCDConnection.MonoOutput();
    return m_pCurrentOutput;
}

bool CEZLcdExt::IsConnected() const
{
    return m_pCurrentOutput && m_pCurrentOutput->IsOpened();
}

bool CEZLcdExt::IsCurrentOutputMono() const
{
    // Without the null test, having neither a current nor a monochrome output would compare equal
    // and answer true.
    return m_pCurrentOutput && m_pCurrentOutput == m_LCDConnection.MonoOutput();
}

bool CEZLcdExt::IsColorDeviceAvailable() const
{
    const CLCDOutput* color = m_LCDConnection.ColorOutput();
    return color && color->IsOpened();
}

bool CEZLcdExt::IsColorDevicesFound() const
{
    // Looks only at the device number, so it can be true while IsColorDeviceAvailable is false
    // because the output is not open.
    return m_LCDConnection.ColorDevice() != -1;
}

bool CEZLcdExt::IsMonoDevicesFound() const
{
    return m_LCDConnection.MonoDevice() != -1;
}

int32_t CEZLcdExt::GetColorDevice() const
{
    // The availability check also rules out a null output before it is used here.
    return IsColorDeviceAvailable() ? m_LCDConnection.ColorOutput()->GetDeviceId() : -1;
}

bool CEZLcdExt::IsCurrentDeviceColor(int32_t device) const
{
    const CLCDOutput* color = m_LCDConnection.ColorOutput();
    return color && color->IsOpened() && color->GetDeviceId() == device;
}

EzWidgetHandle CEZLcdExt::AddProgressBarEx(QVProgressBarType type)
{
    CEzLcdPage* page = GetActivePage();
    return page ? page->AddProgressBarEx(type) : kNoWidget;
}

EzWidgetHandle CEZLcdExt::AddAnimatedBitmap()
{
    return AddBitmap(160, 43);
}

EzWidgetHandle CEZLcdExt::AddAnimatedBitmap(int width, int height)
{
    CEzLcdPage* page = GetActivePage();
    return page ? page->AddAnimatedBitmap(width, height) : kNoWidget;
}

uint32_t CEZLcdExt::SetAnimatedBitmap(EzWidgetHandle handle, const QImage& picture)
{
    // The cast turns both an unknown handle and another widget kind into null, so one test covers
    // them.
    auto* bitmap = dynamic_cast<CLCDBitmap*>(EzWidgetTable::Instance().Find(handle));
    if (!bitmap || picture.isNull())
        return kEzBadHandle;
    bitmap->SetBitmap(picture);
    return kEzSuccess;
}

EzWidgetHandle CEZLcdExt::AddPopup()
{
    CEzLcdPage* page = GetActivePage();
    return page ? page->AddPopup() : kNoWidget;
}

void CEZLcdExt::AddExistingObject(CLCDBase* widget)
{
    if (CEzLcdPage* page = GetActivePage())
        page->AddExistingObject(widget);
}
