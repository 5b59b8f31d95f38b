/*
 * Builds the jump panel from five widgets and passes each later change on to them. The constructor
 * has the EZ wrapper make each widget, gets a handle and turns it into a shared pointer. Later
 * calls use those pointers directly, except the two picture setters, which go back through the
 * wrapper with a handle looked up from the pointer. A widget pointer can be null, so the methods
 * test it before use.
 */
#include "LCDMVForwardRewindWrapper.h"

#include "EZ_LCD_Extended.h"
#include "EzSharedWidget.h"
#include "LCDBitmap.h"
#include "LCDProgressBar.h"
#include "LCDText.h"

#include <algorithm>

namespace {

// Both plates use this corner, so the highlight lies exactly over a background of the default
// size: 15 to 303 across and 180 to 238 down.
constexpr int kLeft = 15;
constexpr int kTop = 180;

// The way back from a kept widget to the handle the EZ wrapper's calls need; the callers test the
// pointer first.
template <typename Widget>
EzWidgetHandle handleOf(const std::shared_ptr<Widget>& widget)
{
    return EzWidgetTable::Instance().HandleOf(widget.get());
}

} // namespace

LCDMVForwardRewindWrapper::LCDMVForwardRewindWrapper(CEZLcdExt* ez, const QImage& background, const QImage& state,
                                                     const QImage& cursorLeft, const QImage& cursorMiddle,
                                                     const QImage& cursorRight)
{
    // Leaves all five pointers null, which turns the other methods into no-ops or default answers.
    if (!ez)
        return;
    const EzWidgetHandle plate = ez->AddBitmap(background.isNull() ? kPlateWidth : background.width(),
                                               background.isNull() ? kPlateHeight : background.height());
    ez->SetOrigin(plate, kLeft, kTop);
    ez->SetBitmap(plate, background);
    m_background = EzSharedWidget<CLCDBitmap>(plate);

    const EzWidgetHandle highlight = ez->AddBitmap(kPlateWidth, kPlateHeight);
    // The highlight has no picture yet; SetHilightImage() supplies it later.
    m_highlight = EzSharedWidget<CLCDBitmap>(highlight);
    if (m_highlight)
        m_highlight->SetSize(kPlateWidth, kPlateHeight);
    ez->SetOrigin(highlight, kLeft, kTop);

    const EzWidgetHandle icon = ez->AddBitmap(state.isNull() ? 43 : state.width(), state.isNull() ? 36 : state.height());
    // At its default size the icon ends at 25 + 43 = 68 across, left of the bar and the time,
    // which both start at 80.
    ez->SetOrigin(icon, 25, 193);
    if (!state.isNull())
        ez->SetBitmap(icon, state);
    m_state = EzSharedWidget<CLCDBitmap>(icon);

    const EzWidgetHandle bar = ez->AddSkinnedProgressBar(QV_PROGRESS_FILLED);
    ez->SetProgressBarSize(bar, 208, 13);
    if (!cursorLeft.isNull() && !cursorMiddle.isNull() && !cursorRight.isNull())
        ez->SetSkinnedProgressBarThreePieceCursor(bar, cursorLeft, cursorLeft.width(), cursorLeft.height(),
                                                  cursorMiddle, cursorMiddle.width(), cursorMiddle.height(),
                                                  cursorRight, cursorRight.width(), cursorRight.height());
    // The bar covers 204 to 217 down, so the time text at 218 sits just below it.
    ez->SetOrigin(bar, 80, 204);
    m_bar = EzSharedWidget<CLCDSkinnedProgressBar>(bar);
    if (m_bar)
        m_bar->SetRange(0, 100);

    const EzWidgetHandle time = ez->AddText(kEzStaticText, QV_TEXT_SIZE_2, 0, 2, 1, 700);
    m_time = EzSharedWidget<CLCDText>(time);
    if (m_time) {
        m_time->SetOrigin(80, 218);
        m_time->SetSize(250, 20);
        m_time->SetFontColor(Qt::white);
        m_time->SetFontPointSize(12);
        m_time->SetText(QString());
    }
}

LCDMVForwardRewindWrapper::~LCDMVForwardRewindWrapper() = default;

void LCDMVForwardRewindWrapper::SetHilightImage(CEZLcdExt* ez, const QImage& picture)
{
    if (ez && m_highlight)
        ez->SetBitmap(handleOf(m_highlight), picture);
}

void LCDMVForwardRewindWrapper::SetStateImage(CEZLcdExt* ez, const QImage& picture)
{
    if (ez && m_state)
        ez->SetBitmap(handleOf(m_state), picture);
}

void LCDMVForwardRewindWrapper::SetProgressBarPosition(float position)
{
    if (m_bar)
        m_bar->SetPos(position);
}

void LCDMVForwardRewindWrapper::SetTimeInfo(const QString& text)
{
    if (m_time)
        m_time->SetText(text);
}

void LCDMVForwardRewindWrapper::Show(bool visible)
{
    // The casts give the list one element type, as the pointers are of three different widget
    // classes.
    for (CLCDBase* widget : {static_cast<CLCDBase*>(m_background.get()), static_cast<CLCDBase*>(m_highlight.get()),
                             static_cast<CLCDBase*>(m_bar.get()), static_cast<CLCDBase*>(m_state.get()),
                             static_cast<CLCDBase*>(m_time.get())})
        if (widget)
            widget->Show(visible);
}

bool LCDMVForwardRewindWrapper::IsVisible() const
{
    // The background stands for the whole panel, since Show() treats the widgets alike; without
    // widgets the panel counts as hidden.
    return m_background && m_background->IsVisible();
}

float LCDMVForwardRewindWrapper::GetAlphaValue() const
{
    return m_background ? m_background->GetAlphaValue() : 1.0f;
}

void LCDMVForwardRewindWrapper::SetAlphaValue(float alpha)
{
    for (CLCDBitmap* plate : {m_background.get(), m_highlight.get(), m_state.get()})
        if (plate)
            plate->SetAlphaValue(alpha);
    if (m_bar)
        m_bar->SetAlphaValue(alpha);
    // The text fades through its font colour, and fromRgbF() accepts an alpha from 0 to 1 only. A
    // fade step of -0.05 therefore becomes 0 here, while the bitmaps and the bar get it unchanged.
    if (m_time)
        m_time->SetFontColor(QColor::fromRgbF(1, 1, 1, std::clamp(alpha, 0.0f, 1.0f)));
}
