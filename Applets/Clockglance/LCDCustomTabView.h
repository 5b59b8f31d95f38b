#pragma once

#include <QTabWidget>

class ClockglanceController;
class QButtonGroup;
class QKeyEvent;

// The settings window's tabs, with a tab of further faces that shows while
// the left Shift key is held: each change of that key's state toggles it
// (a Shift key that reports no scan code counts as left).
class LCDCustomTabView : public QTabWidget {
public:
    static constexpr int kLeftShiftScanCode = 50;

    LCDCustomTabView(ClockglanceController& controller, QWidget* parent);

    // Takes the hidden tab's page and the two face matrices, once built.
    void awakeFromNib(QWidget* smileysView, QButtonGroup* smileyMatrix, QButtonGroup* clockMatrix);
    // A press or release of a key: the left Shift key shows or hides the
    // hidden tab; every other key does nothing.
    void flagsChanged(QKeyEvent* event);
    // Hides the hidden tab and forgets the Shift key.
    void resetFlag();
    bool isShiftKeyPressed() const { return mIsShiftKeyPressed; }
    bool isHiddenTabShown() const;
    // Hides the hidden tab and shows the face matrix's face again.
    void dispalyClockMatrix();

private:
    void removeHiddenTab();

    ClockglanceController& m_controller;
    QWidget* mSmileysView = nullptr;
    QButtonGroup* mSmileyMatrix = nullptr;
    QButtonGroup* mClockMatrix = nullptr;
    bool mIsShiftKeyPressed = false;
};
