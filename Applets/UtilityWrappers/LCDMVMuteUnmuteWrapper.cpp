/*
 * Keeps a centred picture and a volume bar as one overlay that is shown, faded and added to pages
 * together. The constructor makes both through the EZ wrapper and keeps shares of them; later
 * calls either act on the widgets directly or look up their handles again for the wrapper. With a
 * null wrapper both shares stay empty, and the setters then do nothing.
 */
#include "LCDMVMuteUnmuteWrapper.h"

#include "EZ_LCD_Extended.h"
#include "EzSharedWidget.h"
#include "LCDBitmap.h"
#include "LCDProgressBar.h"

namespace {

constexpr int kDefaultPictureSide = 88;

} // namespace

LCDMVMuteUnmuteWrapper::LCDMVMuteUnmuteWrapper(CEZLcdExt* ez, const QImage& picture, const QImage& cursorLeft,
                                               const QImage& cursorMiddle, const QImage& cursorRight)
{
    if (!ez)
        return;
    const int width = picture.isNull() ? kDefaultPictureSide : picture.width();
    const int height = picture.isNull() ? kDefaultPictureSide : picture.height();
    const EzWidgetHandle pictureHandle = ez->AddBitmap(width, height);
    // Half the size is taken off the screen centre (160, 120): an 88 by 88 picture lands at (116,
    // 76). A fraction is cut off, so a width of 75 gives 122.5 and then 122.
    ez->SetOrigin(pictureHandle, static_cast<int>(160.0 - width / 2.0), static_cast<int>(120.0 - height / 2.0));
    ez->SetBitmap(pictureHandle, picture);
    m_picture = EzSharedWidget<CLCDBitmap>(pictureHandle);

    const EzWidgetHandle barHandle = ez->AddSkinnedProgressBar(QV_PROGRESS_FILLED);
    ez->SetProgressBarSize(barHandle, 75, 5);
    m_bar = EzSharedWidget<CLCDSkinnedProgressBar>(barHandle);
    // Has to follow the assignment of m_bar, because the method returns at once while there is no
    // bar.
    SetProgressIndicatorImages(ez, cursorLeft, cursorMiddle, cursorRight);
    // With a width of 75 the bar spans 123 to 198, about the centre column. At the default size
    // the picture reaches down to 164, so the bar lies over its lower part.
    ez->SetOrigin(barHandle, 123, 149);
    if (m_bar)
        m_bar->SetRange(0, 100);
}

LCDMVMuteUnmuteWrapper::~LCDMVMuteUnmuteWrapper() = default;

QImage LCDMVMuteUnmuteWrapper::BackgroundImage() const
{
    return m_picture ? m_picture->GetBitmap() : QImage();
}

void LCDMVMuteUnmuteWrapper::SetBackgroundImage(CEZLcdExt* ez, const QImage& picture)
{
    if (ez && m_picture)
        ez->SetBitmap(EzWidgetTable::Instance().HandleOf(m_picture.get()), picture);
}

void LCDMVMuteUnmuteWrapper::SetProgressIndicatorImages(CEZLcdExt* ez, const QImage& left, const QImage& middle,
                                                        const QImage& right)
{
    // An incomplete set leaves the bar with the cursor it had.
    if (!ez || !m_bar || left.isNull() || middle.isNull() || right.isNull())
        return;
    ez->SetSkinnedProgressBarThreePieceCursor(EzWidgetTable::Instance().HandleOf(m_bar.get()), left, left.width(),
                                              left.height(), middle, middle.width(), middle.height(), right,
                                              right.width(), right.height());
}

void LCDMVMuteUnmuteWrapper::SetProgressBarPosition(float position)
{
    if (m_bar)
        m_bar->SetPos(position);
}

void LCDMVMuteUnmuteWrapper::Show(bool visible)
{
    if (m_picture)
        m_picture->Show(visible);
    if (m_bar)
        m_bar->Show(visible);
}

bool LCDMVMuteUnmuteWrapper::IsVisible() const
{
    // One visible widget is enough for the overlay to count as visible.
    return (m_picture && m_picture->IsVisible()) || (m_bar && m_bar->IsVisible());
}

void LCDMVMuteUnmuteWrapper::AddObjectsToActivePage(CEZLcdExt* ez)
{
    if (!ez)
        return;
    // The picture goes in before the bar because the two overlap and later additions lie above
    // earlier ones.
    ez->AddExistingObject(m_picture.get());
    ez->AddExistingObject(m_bar.get());
}

float LCDMVMuteUnmuteWrapper::GetAlphaValue() const
{
    // Without a picture this stays 1.0, whatever SetAlphaValue was given.
    return m_picture ? m_picture->GetAlphaValue() : 1.0f;
}

void LCDMVMuteUnmuteWrapper::SetAlphaValue(float alpha)
{
    if (m_picture)
        m_picture->SetAlphaValue(alpha);
    if (m_bar)
        m_bar->SetAlphaValue(alpha);
}
