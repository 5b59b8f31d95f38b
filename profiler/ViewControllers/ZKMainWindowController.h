#pragma once

#include <QPointer>
#include <QWidget>

#include <cstdint>

class QColor;
class ZKAppController;
class ZKCustomizedBtn;

// What the application controller asks of the main window and, through it,
// of the script editor link. This null window shows nothing; the real main
// window takes its place once it exists.
class ZKMainWindowController
{
public:
    explicit ZKMainWindowController(ZKAppController* delegate) : mDelegate(delegate) {}
    virtual ~ZKMainWindowController();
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

    // What the device tabs and the device picture ask of the window.
    // The selected device changed: its layout number, handle and assignment
    // family.
    virtual void deviceChanged(int layout, std::uint32_t deviceHandle, int family) {}
    // Closes the profiles-to-go menu when it is open.
    virtual void removeGameSettingsToGoMenu() {}
    // 1 while the device tabs are shown along the window's top (the window
    // has grown by their height; its content goes below them), 0 otherwise.
    virtual void setComboboxPosition(int position) {}
    // A P-key, M-key or the profiles-to-go button of the picture was clicked.
    virtual void gameKeyClicked(int tag) {}
    // A P-key caption was clicked.
    virtual void labelClicked(int tag) {}
    // The key button that shows its mouse-over picture.
    virtual ZKCustomizedBtn* currentHighlighted() { return nullptr; }
    virtual void setCurrentHighlighted(ZKCustomizedBtn* button) {}
    // A backlight colour was picked.
    virtual void changeColor(const QColor& color) {}

    // Makes this the controller that the window's controls talk to.
    void attachToWindow(QWidget* window);
    QWidget* attachedWindow() const { return mAttachedWindow; }
    // The controller of the window the widget lies in; null when none.
    static ZKMainWindowController* forWidget(const QWidget* widget);

protected:
    ZKAppController* mDelegate;

private:
    QPointer<QWidget> mAttachedWindow;
};

// The preferences window. Null until it exists.
class ZKPreferenceController
{
public:
    virtual ~ZKPreferenceController() = default;
    virtual void showWindow() {}
};
