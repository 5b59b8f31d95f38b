#pragma once

#include "Model/Interface/GameKeyTypes.h"
#include "Model/Interface/ZKCocoaNotifListener.h"
#include "ViewControllers/ZKCustomizedBtn.h"
#include "ViewControllers/ZKMainWindowController.h"
#include "ViewControllers/ZKPKeysLabel.h"

#include <QComboBox>
#include <QMainWindow>
#include <QMenu>
#include <QPointer>
#include <QString>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class IQVD_GameKey;
class IQVD_Profile;
class IQVD_ProfileMgr;
class QAction;
class ZKTabController;
class ZKTabMatrix;
class ZKUIController;

// The profile pop-up: tells its window when its list opens and closes, so
// that a rebuild never happens under the user's pointer.
class ZKProfilePopUp final : public QComboBox
{
public:
    explicit ZKProfilePopUp(QWidget* parent) : QComboBox(parent) {}

    std::function<void()> didBeginTracking;
    std::function<void()> didEndTracking;

    void showPopup() override;
    void hidePopup() override;
};

// Tells when the window it watches is closed, and whether the user closed
// it (its title-bar button, Alt+F4: a close the window system asked for)
// rather than the program (its end closes every window).
class ZKWindowCloseWatcher final : public QObject
{
public:
    std::function<void(bool byUser)> onClose;
    bool eventFilter(QObject* watched, QEvent* event) override;
};

// What the main window asks of the user and of its other windows. Each one
// left empty does nothing (a question answered no, a window cancelled), so
// the window works before all of them exist and tests answer for the user.
struct ZKMainWindowDialogs
{
    // A yes-or-no question, yes being the destructive choice.
    std::function<bool(const QString& title, const QString& message, const QString& yes)> confirm;
    std::function<void(const QString& title, const QString& message)> alert;
    // A file to import, or to export to (empty: cancelled).
    std::function<QString(const QString& startFolder)> chooseImportFile;
    std::function<QString(const QString& startFolder, const QString& name)> chooseExportFile;
    // An imported profile's name is taken: 1 replace, 2 keep the existing
    // one, 3 import as a copy, anything else cancels.
    std::function<int(const QString& name)> conflict;
    // The profile properties window: the profile it was given (null: a new
    // one) edited in place or made; null when cancelled. browseForTarget is
    // set when the user chose the target by browsing.
    std::function<IQVD_Profile*(IQVD_Profile* profile, bool saveAs, bool& browseForTarget)> profileProperties;
    // The macro manager on a working copy of the profile: true on Done;
    // selectedMacroSID comes in as the key's macro and goes out as the one
    // to put on the key.
    std::function<bool(IQVD_Profile* copy, bool create, QString& selectedMacroSID)> macroManager;
    // The key-stroke popover: true on OK with the key and its modifiers.
    std::function<bool(std::int32_t& scanCode, std::uint16_t& modifiers)> keyStroke;
    // The text-block popover, filled from the key's text macro when present.
    struct TextBlock
    {
        QString name;
        QString text;
        std::uint32_t delay = 0;
        bool unicodePlayback = false;
    };
    std::function<bool(TextBlock& block)> textBlock;
    // The shortcut popover, filled from the key's shell macro when present.
    struct Shortcut
    {
        QString name;
        QString path;
        QString folder;
    };
    std::function<bool(Shortcut& shortcut)> shortcut;
    // The profiles-to-go window of a device: true on OK.
    std::function<bool(std::uint32_t device)> profilesToGo;
    // The game scan: true on OK with the profiles found (not owned).
    std::function<bool(std::vector<IQVD_Profile*>& found)> gameScan;
    // How many of the game scan's games are installed.
    std::function<int()> installedGames;
    // The test window for the profile.
    std::function<void(IQVD_Profile* profile)> testProfile;
    // The printout of the profile through the print dialog (a printer or a
    // PDF file), and the same page viewed in the browser.
    std::function<void(IQVD_Profile* profile, int family)> print;
    std::function<void(IQVD_Profile* profile, int family)> viewPrintout;
    // The user closed the main window for the first time in this run: the
    // profiler goes on in the background, and the user is told how to bring
    // the window back.
    std::function<void()> keptRunning;
    // Shows a menu at a point of a widget and answers the chosen item's
    // tag, 0 for none; empty: the menu itself.
    std::function<int(QMenu* menu, QWidget* at, QPoint point)> runMenu;
};

// Halvex Zentrik's main window: the profile pop-up and its commands, the
// device tabs, the selected device's picture whose P-key captions show the
// macros of the shift state the M-keys select, and the assignment menu of
// each P-key. Every change goes to the profile manager and out as the bus's
// notifications; the window follows them back. Main thread only.
class ZKMainWindow final : public ZKMainWindowController, public ZKCocoaNotifListener
{
public:
    static constexpr int kDeviceLayoutKeyboard = 0;
    // Menu item tags of the assignment menu.
    enum Tag : int
    {
        kMacrosItem = 1013,
        kNewMacro = 5001,
        kEditMacro = 5002,
        kRestoreDefault = 5003,
        kClearKey = 5004,
        kKeyStroke = 5005,
        kTextBlock = 5006,
        kShortcut = 5007,
        kScript = 5008,
        kJoystickSeparator = 5009,
        kJoystick = 5010,
        kMouseSeparator = 5011,
        kMouse = 5012,
        kUnassignJoystick = 5013,
        kUnassignMouse = 5014,
        kFunctions = 6000,
        kFirstRecordedMacro = 7000,
        kPlayMode = 7500,
        kManageProfilesToGo = 9001,
        kSaveProfilesToGo = 9002,
    };

    explicit ZKMainWindow(ZKAppController* delegate, ZKMainWindowDialogs dialogs = {});
    ~ZKMainWindow() override;

    QMainWindow* window() const { return mWindow; }
    ZKMainWindowDialogs& dialogs() { return mDialogs; }

    // --- the application controller's calls ---
    void showWindow() override;
    void refreshProfileDictionary() override;
    std::uint32_t currentDevice() override { return mCurrentDevice; }
    bool canScanForGames() const override { return static_cast<bool>(mDialogs.gameScan); }
    bool hasGamesToOffer() const override { return mDialogs.installedGames && mDialogs.installedGames() > 0; }
    void scanForGames() override;
    void notificationDidOccur(std::uint32_t id, IQVD_Object* sender, void* context) override;

    // --- the device tabs and picture ---
    void deviceChanged(int layout, std::uint32_t deviceHandle, int family) override;
    void currentDeviceChanged(std::uint32_t deviceHandle) override;
    void removeGameSettingsToGoMenu() override;
    void setComboboxPosition(int position) override;
    void gameKeyClicked(int tag) override;
    void labelClicked(int tag) override;
    ZKCustomizedBtn* currentHighlighted() override { return mCurrentHighlighted; }
    void setCurrentHighlighted(ZKCustomizedBtn* button) override { mCurrentHighlighted = button; }
    void changeColor(const QColor& color) override;
    ZKTabController* deviceTab() const { return mDeviceTab.get(); }
    ZKUIController* layoutController() const { return mZKUIController.get(); }

    // --- the profile pop-up ---
    void populateProfiles(std::int64_t id);
    void updateProfilePopup();
    void profileSelectionChanged(int index);
    IQVD_Profile* selectedProfile() const override;
    IQVD_Profile* previousSelectedProfile() const override { return mPrevSelectedProfile; }
    std::int64_t lastSavedProfileID() const;
    std::int64_t getNonDesktopProfileID() const;
    ZKProfilePopUp* profilePopUp() const { return mProfileList; }
    void storeLastProfile();
    // Keeps where the window's frame is, for showWindow.
    void storeWindowOrigin();

    // --- commands ---
    void createNewProfile();
    void editProfile();
    void profileSaveAs();
    void deleteProfile();
    void importProfile();
    // False when the user stopped the import at a conflict or the file gave
    // nothing.
    bool importProfileWithName(const QString& path);
    void exportProfile();
    bool exportProfileTo(const QString& path);
    void printProfile();
    void viewPrintout();
    void resetAssignments();
    void disableAssignments();
    void assignAllScript();
    void gameSettingsToGo();
    void manageProfiles();
    void saveProfiles();
    void testProfile();
    // The Window menu's macro manager: the selected profile's macros, no key
    // to put one on.
    void showMacroManagerWindow();
    // The enabled state of a command of the menu bar.
    bool validateCommand(const QString& command) const;
    QAction* commandAction(const QString& command) const;

    // --- keys and assignments ---
    GAMEKEY_SHIFTSTATE selectedShiftState() const;
    int selectedAssignment() const { return mCurrentAssignment; }
    void modeKeyClicked(int tag);
    void modeKeyClickedHW(std::uint32_t device, std::uint32_t shiftState);
    void populateAssignments();
    void changeProfile();
    void toggleJoystickAndMouseAssignment();
    bool isJoystickAssigned() const { return mIsJoystickAssigned; }
    bool isMouseAssigned() const { return mIsMouseAssigned; }
    void editPKey(int keyIndex);
    // The menu to show for the key: the assignment menu or the one-item
    // stick menu.
    QMenu* modifyPopUpMenuForPKey(IQVD_GameKey* key, GAMEKEY_SHIFTSTATE shiftState);
    // Carries out a chosen menu item for the key.
    void actOnOption(int tag, IQVD_GameKey* key);
    void assignFunction(std::uint32_t function, const QString& name, IQVD_GameKey* key);
    void assignJoystickToGameKey(GAMEKEY_CODE code);
    void assignMouseToGameKey(GAMEKEY_CODE code);
    void unassignJoystick();
    void macroManager(IQVD_GameKey* key, bool create);
    ZKCustomizedBtn* pKeyButton(int index) const;
    ZKPKeysLabel* pKeyCaption(int index) const;
    ZKMKeysButton* mKeyButton(int index) const;
    // The tags of the menu's items in order, separators as 0 (for the
    // tests and the accessibility tree).
    static std::vector<int> tagsOf(const QMenu* menu);
    // The stick's mouse speed the pointer acceleration of the X server
    // stands for; 128 when it cannot be read.
    static double getMouseSpeed();
    // Where a popover of the key being edited opens, in the window's
    // coordinates: at the mouse, or at the key's centre when the mouse is
    // not over the window (the menu came from the keyboard).
    QPoint popoverPoint() const;
    // The P-keys the printout shows: the attached devices' most, else the
    // number last seen ("LastPKeyCount").
    int getLayoutMaxPKeysAvailable() const;

private:
    void buildWindow();
    void buildMenus();
    // Where the import or export panel starts: the folder stored under the
    // key while it is still there, else the user's documents folder (home
    // where there is none).
    QString fileFolder(const QString& key) const;
    void loadKeyReferences();
    IQVD_ProfileMgr* profiles() const;
    void send(std::uint32_t id, void* context);
    void afterPropertiesWindow(IQVD_Profile* profile, bool browseForTarget);
    void addOrUpdate(IQVD_Profile* profile, bool found);
    void finishAssignment(IQVD_GameKey* key);
    void assignStickMacro(GAMEKEY_CODE code, int macroFamily, const QString& name);
    void activateForApplicationInFront();
    int runMenu(QMenu* menu, QWidget* at);
    QString sidOfItem(int index) const;
    QString localized(const char* key, const char* english) const;

    ZKMainWindowDialogs mDialogs;
    ZKWindowCloseWatcher mCloseWatcher;
    QPointer<QMainWindow> mWindow;
    QPointer<QWidget> mBackground;
    QPointer<ZKProfilePopUp> mProfileList;
    QPointer<ZKTabMatrix> mDeviceStrip;
    std::unique_ptr<ZKTabController> mDeviceTab;
    std::unique_ptr<ZKUIController> mZKUIController;
    std::unique_ptr<QMenu> mPkeyContextMenu;
    std::unique_ptr<QMenu> mUnassignMenu;
    std::unique_ptr<QMenu> mGameSettingsToGoMenu;
    QPointer<QMenu> mMacroPlayMenu;
    QPointer<QAction> mPlayModeItem;
    std::array<QPointer<ZKCustomizedBtn>, 29> mPKeyButtons{};
    std::array<QPointer<ZKPKeysLabel>, 29> mPKeyStatic{};
    std::array<QPointer<ZKMKeysButton>, 3> mMKeyButtons{};
    QPointer<ZKCustomizedBtn> mGameSettingsToGo;
    QPointer<ZKCustomizedBtn> mCurrentHighlighted;
    QPointer<ZKCustomizedBtn> mEditedKey;
    int mCurrentAssignment = 1;
    int mLastLayout = 0;
    int mComboboxPosition = 0;
    std::uint32_t mCurrentDevice = 0;
    // The pop-up's entries in order: title and string id side by side, so
    // that two profiles of one title stay apart.
    struct Entry
    {
        QString title;
        QString sid;
    };
    std::vector<Entry> mProfileMenuItems;
    QString mSelectedProfileSID;
    bool mIsProfileMenuOpen = false;
    bool mProfileMenuNeedsUpdate = false;
    bool mGameSettingsToGoMenuDisplayed = false;
    IQVD_Profile* mPrevSelectedProfile = nullptr;
    bool mIsJoystickAssigned = false;
    bool mIsMouseAssigned = false;
    bool mActivationPending = false;
    bool mToldKeptRunning = false;
    std::vector<QPointer<QAction>> mCommands;
};

// Puts the program's windows behind the main window's dialogs: the
// properties window, the macro manager, the popovers, the conflict
// question, the profiles-to-go, game scan and test windows, the printout.
void wireZKMainWindowDialogs(ZKMainWindow& main, ZKAppController* delegate);
// Makes the program's main window with its dialogs wired.
std::unique_ptr<ZKMainWindowController> makeZKMainWindow(ZKAppController* delegate);
