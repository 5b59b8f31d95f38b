/*
 * Adds the hidden page as a tab on one left Shift event and takes it out on the next, switching
 * the controller's clock face each time. awakeFromNib() must run first; until then key events are
 * ignored.
 */
#include "LCDCustomTabView.h"

#include "ClockglanceController.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QKeyEvent>

LCDCustomTabView::LCDCustomTabView(ClockglanceController& controller, QWidget* parent)
    : QTabWidget(parent), m_controller(controller)
{
}

void LCDCustomTabView::awakeFromNib(QWidget* smileysView, QButtonGroup* smileyMatrix, QButtonGroup* clockMatrix)
{
    mSmileysView = smileysView;
    mSmileyMatrix = smileyMatrix;
    mClockMatrix = clockMatrix;
    mSmileysView->hide();
    mIsShiftKeyPressed = false;
}

bool LCDCustomTabView::isHiddenTabShown() const
{
    return mSmileysView && indexOf(mSmileysView) >= 0;
}

void LCDCustomTabView::removeHiddenTab()
{
    if (isHiddenTabShown())
        removeTab(indexOf(mSmileysView));
}

void LCDCustomTabView::flagsChanged(QKeyEvent* event)
{
    // Auto-repeat is ignored because a held key would otherwise flip the tab on each repeat.
    if (!mSmileysView || event->key() != Qt::Key_Shift || event->isAutoRepeat())
        return;
    const quint32 scanCode = event->nativeScanCode();
    if (scanCode != 0 && scanCode != kLeftShiftScanCode)
        return;
    if (!isHiddenTabShown()) {
        mIsShiftKeyPressed = true;
        m_controller.setClockImage(ClockglanceController::kHiddenTabFace);
        if (QAbstractButton* face = mSmileyMatrix->button(ClockglanceController::kHiddenTabFace))
            face->setChecked(true);
        setCurrentIndex(addTab(mSmileysView, tr("More faces")));
    } else {
        mIsShiftKeyPressed = false;
        m_controller.setClockImage(mClockMatrix->checkedId());
        removeHiddenTab();
    }
}

void LCDCustomTabView::resetFlag()
{
    mIsShiftKeyPressed = false;
    removeHiddenTab();
}

void LCDCustomTabView::dispalyClockMatrix()
{
    removeHiddenTab();
    m_controller.setClockImage(mClockMatrix->checkedId());
}
