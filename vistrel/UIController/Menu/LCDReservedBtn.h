#pragma once

// The owner of a device's property sheet: the reserved-button menu. The
// sheet calls it on its device's arbitrator thread.
class CLCDReservedBtn {
public:
    virtual ~CLCDReservedBtn() = default;

    // The user confirmed (OK) or dismissed (Cancel) the menu; every page has
    // committed or reverted its value already and the sheet is idle.
    virtual void OnOKButtonPressed() = 0;
    virtual void OnCancelButtonPressed() = 0;
    // Quick switch ended without a button for the pause.
    virtual void OnQuickSwitchTimeElapsed() = 0;
    // The menu is about to open: refresh the pages from the settings.
    virtual void PropertyPagesWillBeShown() = 0;
};
