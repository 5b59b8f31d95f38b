#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>

class AEController;
class AEControllerObserver;
class IQVD_Profile;
class QColor;
class QDBusServiceWatcher;
class QProcess;
class ZKAppController;
class ZKCustomizedBtn;

// What the application controller asks of the main window and, through it,
// of the script editor link. This null window shows nothing; the real main
// window takes its place once it exists.
class ZKMainWindowController
{
public:
    explicit ZKMainWindowController(ZKAppController* delegate);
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
    // Whether one of the scan's games is installed, so that the scan has
    // something to offer at the first start.
    virtual bool hasGamesToOffer() const { return false; }
    virtual void scanForGames() {}
    // --- the script editor ---
    // The editor is a program the user names in the settings
    // ("ScriptEditorProgram", a command line); none ships, and without one
    // the command is disabled. Once a connection of the started program takes
    // the editor's bus name, the window's link to it carries the selected
    // profile's name and script, the script's log and errors, and the quit
    // messages; the link ends with the editor.
    bool canLaunchScriptEditor() const;
    // Starts the editor; one that runs already gets the selected profile
    // again. A start that fails keeps the link there is.
    void launchScriptEditor();
    // The editor's connection left the bus: the link ends.
    void scriptEditorTerminated();
    AEController* scriptEditorLink() const { return mAEController.get(); }
    // The profile shown and the one shown before it (the link's questions).
    virtual IQVD_Profile* selectedProfile() const { return nullptr; }
    virtual IQVD_Profile* previousSelectedProfile() const { return nullptr; }
    // The selected profile's name (type 2), then its script (type 3); nothing
    // without a link, a selected profile or a name.
    virtual void sendProfileToScriptEditor();
    // Tells the script editor to quit (6, its answer awaited a while, then 7)
    // and switches the stick's joystick off when it is on.
    virtual void sendQuitEventToScriptEditor();
    void tellScriptEditorToClearLog();
    // One line of the script's log, whole, in UTF-8.
    void sendOutputToScriptEditor(const QString& line);
    void sendSyntaxErrorToScriptEditor(std::uint32_t position);
    void sendRuntimeErrorToScriptEditor(std::uint32_t line);
    // How the link is made to the editor's connection (its unique bus name);
    // tests give their own.
    using ScriptEditorLinkMaker =
        std::function<std::unique_ptr<AEController>(const QString& editorBusName, AEControllerObserver* observer)>;
    void setScriptEditorLinkMaker(ScriptEditorLinkMaker maker) { mLinkMaker = std::move(maker); }
    // Whether a connection of that process is the editor the window started;
    // by default only the started process itself is. Tests whose editor
    // lives in the test process accept it.
    void setScriptEditorOwnerCheck(std::function<bool(qint64 ownerPid, qint64 startedPid)> check)
    {
        mOwnerCheck = std::move(check);
    }

    // What the device tabs and the device picture ask of the window.
    // The selected device changed: its layout number, handle and assignment
    // family.
    virtual void deviceChanged(int layout, std::uint32_t deviceHandle, int family) {}
    // The selected device changed to another of the same model: the layout
    // shown stays, and the device becomes the current one.
    virtual void currentDeviceChanged(std::uint32_t deviceHandle) {}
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

    // --- tutorials ---
    struct Tutorial;
    // Each model's tutorial is played by a player program the user names in
    // the settings ("TutorialPlayer<model>", a command line; none ships).
    // A model's tutorial starts by itself the first time a device of that
    // model is shown ("FlashVideoAutoLaunched<model>"), and from the Help
    // menu whenever asked. One plays at a time.
    // The device shown's tutorial from the Help menu: whether it started.
    bool playFlashTutorial();
    bool playFlashTutorialForActiveDevice();
    // False while one plays, for a product of no tutorial, when it was shown
    // before (unless playAlways) or its player does not start.
    bool playFlashTutorialForDeviceWithPID(std::uint16_t productId, bool playAlways);
    bool isPlayingFlashTutorial() const { return mActiveFlashTutorial; }
    // The product id of the device shown; 0 for none.
    std::uint16_t currentDevicePID() const { return mCurrentDevicePID; }
    // The device tab shown changed (notification 73's device handle).
    void deviceTabChanged(std::uint32_t deviceHandle);

    // --- the Help menu ---
    // The tutorial of the device shown, else the help page "TUTORIALS".
    void tutorial();
    // The help links' web addresses by menu tag.
    static constexpr int kProductFeedbackTag = 100;
    static constexpr int kHomePageTag = 102;
    static constexpr int kLatestInformationTag = 103;
    // Opens the address of the tag's help link; other tags open nothing.
    void loadQuorvantLinks(int tag);
    // Vistrel's settings program: started when installed.
    void launchVistrel();
    bool canLaunchVistrel() const;
    static QString vistrelPanePath();
    // Starts a program of the installation; platform::startTrustedExecutable
    // unless set (tests record).
    void setProgramStarter(std::function<bool(const QString& path)> starter) { mProgramStarter = std::move(starter); }

protected:
    ZKAppController* mDelegate;

private:
    class Listener;
    class LinkObserver;

    bool launchFlashTutorial(const Tutorial& row);
    void flashTutorialTerminated();
    void notificationDidOccur(std::uint32_t id, void* context);
    void scriptLogOutput(const char16_t* text, std::uint32_t postedBytes);
    void editorOwnerChanged(const QString& newOwner);
    void sendRecord(const QByteArray& record);

    QPointer<QWidget> mAttachedWindow;
    std::unique_ptr<Listener> mListener;
    std::unique_ptr<LinkObserver> mLinkObserver;
    std::unique_ptr<AEController> mAEController;
    std::unique_ptr<QDBusServiceWatcher> mEditorWatcher;
    qint64 mScriptEditorPid = 0;
    ScriptEditorLinkMaker mLinkMaker;
    std::function<bool(qint64 ownerPid, qint64 startedPid)> mOwnerCheck;
    std::unique_ptr<QProcess> mFlashTutorial;
    bool mActiveFlashTutorial = false;
    std::uint16_t mCurrentDevicePID = 0;
    std::function<bool(const QString& path)> mProgramStarter;
};

