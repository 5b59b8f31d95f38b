/*
 * Runs menu pages on which an integer setting is stepped and drawn as a picture, a title, a value
 * text and a bar. A step clamps the chosen value and rebuilds the text and the bar position;
 * GetBitmapToDisplay then copies the texts into the widgets and renders the controls. The widgets
 * are members lent to the inherited control collection, so adding them in SetupYourControls and
 * removing them at take-down must stay paired. The two size classes supply the render target and
 * the layout.
 */
#include "UIController/Menu/LCDPropertyPageProgressInt.h"

#include "Server/QVResults.h"
#include "UIController/Menu/LCDMenuArt.h"

namespace {
// Where the bar of the lowest value stops: a sliver, so that the bar never
// looks empty.
constexpr float kLowestBarPosition = 0.03f;
} // namespace

CLCDPropertyPageProgressBarIntValue::CLCDPropertyPageProgressBarIntValue(CLCDPropertySheet* sheet)
    : CLCDPropertyPage(sheet), m_valueText(QLatin1String(""))
{
}

CLCDPropertyPageProgressBarIntValue::~CLCDPropertyPageProgressBarIntValue() = default;

int CLCDPropertyPageProgressBarIntValue::InitYourself(QVNotifier* notifier, const QString& pictureName,
                                                      const QString& title, int count)
{
    // Stored before the base initialisation, so that whatever it calls already sees the count,
    // title and picture name.
    m_count = count;
    m_title = title;
    m_pictureName = pictureName;
    m_firstShowing = true;
    CLCDPropertyPage::InitYourself(notifier);
    return QVResult::kSuccess;
}

QString CLCDPropertyPageProgressBarIntValue::GetStringToDisplayForCurrentValue(int)
{
    return QString();
}

void CLCDPropertyPageProgressBarIntValue::PrepareForTakeDown()
{
    // The collection is given pointers to members of this object but belongs to the base part,
    // which outlives them during destruction. Each widget added in SetupYourControls therefore has
    // to be taken out here.
    m_controls.RemoveObject(&m_titleWidget);
    m_controls.RemoveObject(&m_valueWidget);
    m_controls.RemoveObject(&m_pictureWidget);
    m_controls.RemoveObject(&m_progressBar);
    CLCDPropertyPage::PrepareForTakeDown();
}

void CLCDPropertyPageProgressBarIntValue::YouAreBeingShown()
{
    // Only the first showing after InitYourself loads the initial value; later showings keep the
    // value stepped to.
    if (m_firstShowing) {
        m_firstShowing = false;
        m_chosenValue = GetInitialValueToUse();
    }
    SetupDisplayInfoForCurrentValue();
}

const uint8_t* CLCDPropertyPageProgressBarIntValue::GetBitmapToDisplay()
{
    // Rebuilt for each frame, so a derived class whose text changes without a step still shows the
    // current one.
    SetupDisplayInfoForCurrentValue();
    m_titleWidget.Show(true);
    m_valueWidget.Show(true);
    m_pictureWidget.Show(true);
    m_titleWidget.SetText(m_title);
    m_valueWidget.SetText(m_valueText);
    return RenderControls();
}

void CLCDPropertyPageProgressBarIntValue::SetupDisplayInfoForCurrentValue()
{
    m_valueText = GetStringToDisplayForCurrentValue(m_chosenValue);
    const float last = static_cast<float>(m_count - 1);
    // Gives the value on the bar's own scale: with count 5, value 3 becomes 3 / 4 * 4 = 3. A count
    // of 1 makes last zero, and the test avoids 0 / 0.
    float position = last != 0.0f ? static_cast<float>(m_chosenValue) / last * last : 0.0f;
    if (position == 0.0f)
        position = kLowestBarPosition;
    m_progressBar.SetPos(position);
}

void CLCDPropertyPageProgressBarIntValue::ScrollDownList()
{
    if (--m_chosenValue < 0)
        m_chosenValue = 0;
    SetupDisplayInfoForCurrentValue();
}

void CLCDPropertyPageProgressBarIntValue::ScrollUpList()
{
    // With count 5, a step from 4 reaches 5 and is put back to 4.
    if (++m_chosenValue >= m_count)
        m_chosenValue = m_count - 1;
    SetupDisplayInfoForCurrentValue();
}

void CLCDPropertyPageProgressBarIntValue160x43::CreateSizeDependentMembers()
{
    CreateMenuPageTarget(false, m_gfx);
}

void CLCDPropertyPageProgressBarIntValue160x43::SetupYourControls()
{
    m_picture = MenuPicture(m_pictureName);
    SetupMenuScrollingText(m_titleWidget, 20, 0, 100, 43);
    m_valueWidget.Initialize();
    m_valueWidget.SetOrigin(104, 0);
    m_valueWidget.SetSize(50, 43);
    m_valueWidget.SetWordWrap(false);
    m_valueWidget.SetAlignment(CLCDText::kAlignRight);
    SetupMenuPicture(m_pictureWidget, m_picture, 0, 0, 16);
    m_progressBar.Initialize();
    m_progressBar.SetOrigin(20, 20);
    m_progressBar.SetSize(135, 6);
    // The same 0 to count - 1 scale that SetupDisplayInfoForCurrentValue uses for SetPos; change
    // both together.
    m_progressBar.SetRange(0, m_count - 1);
    m_progressBar.EnableCursor(false);
    m_controls.AddObject(&m_titleWidget);
    m_controls.AddObject(&m_valueWidget);
    m_controls.AddObject(&m_pictureWidget);
    m_controls.AddObject(&m_progressBar);
}

void CLCDPropertyPageProgressBarIntValue320x240::CreateSizeDependentMembers()
{
    CreateMenuPageTarget(true, m_gfx);
}

void CLCDPropertyPageProgressBarIntValue320x240::SetupYourControls()
{
    m_picture = MenuPicture(m_pictureName);
    SetupMenuScrollingText(m_titleWidget, 82, 20, 238, 20);
    SetupColorMenuText(m_titleWidget, true);
    m_valueWidget.Initialize();
    m_valueWidget.SetOrigin(230, 20);
    m_valueWidget.SetSize(80, 20);
    m_valueWidget.SetWordWrap(false);
    m_valueWidget.SetAlignment(CLCDText::kAlignRight);
    SetupColorMenuText(m_valueWidget, true);
    SetupMenuPicture(m_pictureWidget, m_picture, 0, 0, 72);
    m_progressBar.Initialize();
    // The bar and the value text share a right edge: 82 + 228 and 230 + 80 both give 310.
    m_progressBar.SetOrigin(82, 50);
    m_progressBar.SetSize(228, 10);
    m_progressBar.SetRange(0, m_count - 1);
    m_progressBar.EnableCursor(false);
    m_controls.AddObject(&m_titleWidget);
    m_controls.AddObject(&m_valueWidget);
    m_controls.AddObject(&m_pictureWidget);
    m_controls.AddObject(&m_progressBar);
}
