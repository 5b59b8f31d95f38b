#pragma once

#include <cstdint>

class ZKAppController;

// What the application controller asks of the main window and, through it,
// of the script editor link. This null window shows nothing; the real main
// window takes its place once it exists.
class ZKMainWindowController
{
public:
    explicit ZKMainWindowController(ZKAppController* delegate) : mDelegate(delegate) {}
    virtual ~ZKMainWindowController() = default;
    ZKMainWindowController(const ZKMainWindowController&) = delete;
    ZKMainWindowController& operator=(const ZKMainWindowController&) = delete;

    virtual void showWindow() {}
    virtual void refreshProfileDictionary() {}
    // The device of the device tab shown; 0 for none.
    virtual std::uint32_t currentDevice() { return 0; }
    // Whether this window can offer the user the scan for games; the null
    // window cannot.
    virtual bool canScanForGames() const { return false; }
    virtual void scanForGames() {}
    // Tells the script editor to quit and switches the stick's joystick off
    // when a joystick assignment was using it.
    virtual void sendQuitEventToScriptEditor();
    virtual void sendProfileToScriptEditor() {}

protected:
    ZKAppController* mDelegate;
};

// The preferences window. Null until it exists.
class ZKPreferenceController
{
public:
    virtual ~ZKPreferenceController() = default;
    virtual void showWindow() {}
};
