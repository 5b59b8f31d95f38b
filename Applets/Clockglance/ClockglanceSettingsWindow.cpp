/*
 * Builds the settings dialog and turns each click in it into a change on the controller. The
 * constructor fills two tabs, hands a third page to the tab view to keep hidden, and wires the
 * button groups and check boxes to onClockFaceOrSecHandChanged(), which tells them apart by
 * pointer. The select methods only move the check marks, as setChecked() does not emit the click
 * signals wired here. OK, Cancel and reject() go to the controller, and key events pass through
 * the tab view before QDialog sees them.
 */
#include "ClockglanceSettingsWindow.h"

#include "ClockglanceController.h"
#include "LCDCustomClockImageView.h"
#include "LCDCustomTabView.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QTabWidget>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// Fills the grid with one button per face from first to last, both included. The face index is
// also the button's id in the exclusive group, so checkedId() gives the face directly. Cells count
// from first: with first 0 and 4 columns, face 5 lands in row 1, column 1. A face with no picture
// still gets a button, just without an icon.
QButtonGroup* faceGrid(ClockglanceController& controller, QWidget* parent, QGridLayout* grid, int first, int last,
                       int columns)
{
    const std::vector<QImage>& pictures = controller.clockImages();
    auto* group = new QButtonGroup(parent);
    group->setExclusive(true);
    for (int face = first; face <= last; ++face) {
        auto* button = new LCDCustomClockImageView(controller, face, parent);
        button->setCheckable(true);
        button->setAutoRaise(true);
        if (face < static_cast<int>(pictures.size()) && !pictures[static_cast<size_t>(face)].isNull())
            button->setIcon(QPixmap::fromImage(pictures[static_cast<size_t>(face)]));
        button->setIconSize(QSize(43, 43));
        button->setToolTip(QObject::tr("Face %1").arg(face + 1));
        group->addButton(button, face);
        grid->addWidget(button, (face - first) / columns, (face - first) % columns);
    }
    return group;
}

} // namespace

ClockglanceSettingsWindow::ClockglanceSettingsWindow(ClockglanceController& controller)
    : m_controller(controller)
{
    setWindowTitle(tr("Clockglance"));
    auto* layout = new QVBoxLayout(this);
    mTabView = new LCDCustomTabView(controller, this);
    layout->addWidget(mTabView);

    auto* mono = new QWidget(mTabView);
    auto* monoLayout = new QHBoxLayout(mono);
    auto* monoGrid = new QGridLayout;
    // The last face is included, so the - 1 ends this grid just before the hidden tab's first face
    // and the two grids share no index.
    m_faces = faceGrid(controller, mono, monoGrid, 0, ClockglanceController::kHiddenTabFace - 1, 4);
    auto* monoSide = new QVBoxLayout;
    m_monoPreview = new QLabel(mono);
    m_monoPreview->setFixedSize(160, 43);
    m_monoSecondHand = new QCheckBox(tr("Second hand"), mono);
    monoSide->addWidget(m_monoPreview);
    monoSide->addWidget(m_monoSecondHand);
    monoSide->addStretch();
    monoLayout->addLayout(monoGrid);
    monoLayout->addLayout(monoSide);
    mTabView->addTab(mono, tr("Monochrome LCD"));

    auto* color = new QWidget(mTabView);
    auto* colorLayout = new QVBoxLayout(color);
    auto* colorRow = new QHBoxLayout;
    m_colorFaces = new QButtonGroup(color);
    // Indexed by the face minus kFirstColorFace, so the range of colour faces must not outgrow
    // this list.
    const QStringList frameNames = {tr("Glass"), tr("Classic"), tr("Modern")};
    for (int face = ClockglanceController::kFirstColorFace; face <= ClockglanceController::kLastColorFace; ++face) {
        auto* button = new QToolButton(color);
        button->setCheckable(true);
        button->setText(frameNames[face - ClockglanceController::kFirstColorFace]);
        m_colorFaces->addButton(button, face);
        colorRow->addWidget(button);
    }
    m_colorPreview = new QLabel(color);
    m_colorPreview->setFixedSize(160, 120);
    m_colorPreview->setScaledContents(true);
    m_colorSecondHand = new QCheckBox(tr("Second hand"), color);
    m_sweepSecondHand = new QCheckBox(tr("Sweeping second hand"), color);
    colorLayout->addLayout(colorRow);
    colorLayout->addWidget(m_colorPreview);
    colorLayout->addWidget(m_colorSecondHand);
    colorLayout->addWidget(m_sweepSecondHand);
    mTabView->addTab(color, tr("Colour LCD"));

    auto* smileysView = new QWidget(this);
    auto* hiddenGrid = new QGridLayout(smileysView);
    m_hiddenFaces = faceGrid(controller, smileysView, hiddenGrid, ClockglanceController::kHiddenTabFace,
                             ClockglanceController::kMonochromeFaces - 1, 4);
    // Both groups must exist by now: the tab view keeps the pointers and hides the page until
    // Shift brings it up.
    mTabView->awakeFromNib(smileysView, m_hiddenFaces, m_faces);

    m_buttons = new QDialogButtonBox(this);
    layout->addWidget(m_buttons);
    connect(m_buttons, &QDialogButtonBox::accepted, this, [this] { m_controller.ok(); });
    connect(m_buttons, &QDialogButtonBox::rejected, this, [this] { m_controller.cancel(); });

    for (QButtonGroup* group : {m_faces, m_hiddenFaces, m_colorFaces})
        connect(group, &QButtonGroup::idClicked, this, [this, group](int) { onClockFaceOrSecHandChanged(group); });
    for (QCheckBox* box : {m_monoSecondHand, m_colorSecondHand, m_sweepSecondHand})
        connect(box, &QCheckBox::clicked, this, [this, box](bool) { onClockFaceOrSecHandChanged(box); });
}

int ClockglanceSettingsWindow::faceMatrixSelection() const { return m_faces->checkedId(); }
int ClockglanceSettingsWindow::hiddenMatrixSelection() const { return m_hiddenFaces->checkedId(); }
int ClockglanceSettingsWindow::colorMatrixSelection() const { return m_colorFaces->checkedId(); }

// An index outside this group, such as -1 or a face of the hidden tab, finds no button and leaves
// the selection as it was.
void ClockglanceSettingsWindow::selectFace(int face)
{
    if (QAbstractButton* button = m_faces->button(face))
        button->setChecked(true);
}

void ClockglanceSettingsWindow::selectHiddenFace(int face)
{
    if (QAbstractButton* button = m_hiddenFaces->button(face))
        button->setChecked(true);
}

void ClockglanceSettingsWindow::selectColorFace(int face)
{
    if (QAbstractButton* button = m_colorFaces->button(face))
        button->setChecked(true);
}

// Runs after Qt has updated the check marks, so each branch reads the new state from the widget
// itself. A hidden face goes into mSmileySelectedFace; this handler leaves mSelectedFace alone
// then.
void ClockglanceSettingsWindow::onClockFaceOrSecHandChanged(QObject* sender)
{
    ClockglanceController& c = m_controller;
    if (sender == m_faces) {
        c.mSelectedFace = m_faces->checkedId();
        c.setClockImage(c.mSelectedFace);
        c.mLastSelectedCell = c.mSelectedFace;
    } else if (sender == m_monoSecondHand) {
        c.mSecondHandStatus = m_monoSecondHand->isChecked() ? 1 : 0;
    } else if (sender == m_hiddenFaces) {
        c.mSmileySelectedFace = m_hiddenFaces->checkedId();
        c.setClockImage(c.mSmileySelectedFace);
    } else if (sender == m_colorFaces) {
        const int face = m_colorFaces->checkedId();
        c.setClockImageName(ClockglanceController::framePictureOf(face));
        c.mLastSelectedColorFaceTag = face;
    } else if (sender == m_colorSecondHand) {
        c.setColorSecHandStatus(m_colorSecondHand->isChecked());
        // Sweeping has no meaning without a second hand, so its box can be clicked only while the
        // other one is ticked.
        m_sweepSecondHand->setEnabled(m_colorSecondHand->isChecked());
    } else if (sender == m_sweepSecondHand) {
        c.setSweepSecHandStatus(m_sweepSecondHand->isChecked());
    }
    // Reached from every branch; for the monochrome check box it is the call that passes the new
    // status on.
    c.setSecHandStatus(c.mSecondHandStatus);
}

void ClockglanceSettingsWindow::setVisible(bool visible)
{
    // The style gives the standard buttons icons it reads with a guessing
    // image reader, which has every image plug-in of the system loaded to
    // stay resident; most runs of the applet never open this window.
    if (visible && m_buttons->buttons().isEmpty())
        m_buttons->setStandardButtons(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    QDialog::setVisible(visible);
}

void ClockglanceSettingsWindow::keyPressEvent(QKeyEvent* event)
{
    // The tab view only looks at the event; QDialog still gets it below, so Escape and Enter keep
    // working.
    mTabView->flagsChanged(event);
    QDialog::keyPressEvent(event);
}

void ClockglanceSettingsWindow::keyReleaseEvent(QKeyEvent* event)
{
    mTabView->flagsChanged(event);
    QDialog::keyReleaseEvent(event);
}

void ClockglanceSettingsWindow::changeEvent(QEvent* event)
{
    // While another window is active, the release of Shift would not arrive here and the toggle
    // would fall out of step, so the hidden tab closes as soon as this window loses activation.
    // The event also comes when activation is gained, hence the isActiveWindow() test.
    if (event->type() == QEvent::ActivationChange && !isActiveWindow() && mTabView->isHiddenTabShown())
        mTabView->dispalyClockMatrix();
    QDialog::changeEvent(event);
}

// Escape ends up here. QDialog::reject() is not called, so this method does not hide the window
// itself.
void ClockglanceSettingsWindow::reject()
{
    m_controller.cancel();
}
