/*
 * Runs the profiler's main window: the profile list, the menu bar, the device picture with its
 * keys, and the menu that assigns something to a key. The selection is held as a string id and
 * looked up in the profile manager when needed; mPrevSelectedProfile is a raw pointer that the bus
 * notifications keep current. An edit changes the profile and sends NOTIFY_PROFILE_CHANGED, which
 * comes back through notificationDidOccur and rebuilds the list and the captions. deviceChanged
 * swaps the layout, after which loadKeyReferences must find the keys again before anything touches
 * them.
 */
#include "ViewControllers/ZKMainWindow.h"

#include "ViewControllers/ZKAppController.h"
#include "ViewControllers/ZKCustomizedBtn.h"
#include "ViewControllers/ZKPKeysLabel.h"
#include "ViewControllers/ZKTabController.h"
#include "ViewControllers/ZKTabMatrix.h"
#include "ViewControllers/ZKUIController.h"

#include "EDM/CQVD_DeviceMgr.h"
#include "EDM/DeviceEvents.h"
#include "GameSettingsToGo/CProfilesToGoMgr.h"
#include "Model/Interface/IQVD_Assignment.h"
#include "Model/Interface/IQVD_GameKey.h"
#include "Model/Interface/IQVD_KeyboardModel.h"
#include "Model/Interface/IQVD_Macro.h"
#include "Model/Interface/IQVD_MacroFactory.h"
#include "Model/Interface/IQVD_Profile.h"
#include "Model/Interface/IQVD_ProfileFactory.h"
#include "Model/Interface/NotificationIds.h"
#include "Model/Shared/ZKNotificationDispatcher.h"
#include "ProfileMgr/IQVD_ProfileMgr.h"
#include "ProfileStore/IQVD_ProfileStoreMgr.h"
#include "Utilities/Guid.h"
#include "platform/StringTable.h"
#include "platform/UserDefaults.h"
#include "platform/input/DesktopInputState.h"
#include "platform/joystick/JoystickInterface.h"

#include <QAction>
#include <QColorDialog>
#include <QCoreApplication>
#include <QCursor>
#include <QDir>
#include <QEvent>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QScreen>
#include <QStandardPaths>
#include <QTimer>

#include <algorithm>
#include <cmath>

namespace {

constexpr double kBackgroundGrey = 0.35;
constexpr int kPopUpWidth = 260;
// Game-key codes 24 to 28 are handled as the stick. A joystick assignment covers all five, a mouse
// assignment the four from 25 on.
constexpr GAMEKEY_CODE kFirstStickKey = 24;
constexpr GAMEKEY_CODE kMouseStickKey = 25;
constexpr GAMEKEY_CODE kLastStickKey = 28;

const QString kLastProfile = QStringLiteral("LastProfile");
const QString kLastDevice = QStringLiteral("LastDeviceAttached");
// Where the user left the window (its frame's top left): [x, y].
const QString kWindowOrigin = QStringLiteral("MainWindowOrigin");
const QString kLastImport = QStringLiteral("LastImportDirectory");
const QString kLastExport = QStringLiteral("LastExportDirectory");

// The bus notifications the window follows.
constexpr std::uint32_t kMainWindowObserved[] = {
    NOTIFY_PROFILE_CHANGED, NOTIFY_UI_PROFILE_SELECTED, NOTIFY_GAMEKEY_SHIFT_DOWN, NOTIFY_DEVICE_TAB_CHANGED,
    NOTIFY_PROFILE_DELETED, NOTIFY_GAMEKEY_SHIFT_UP,    NOTIFY_PROFILE_ADDED,      NOTIFY_PROFILE_ACTIVATED,
    NOTIFY_PROFILE_REPLACED,
};

// The built-in functions of the functions submenu: tag 6000 + function.
struct FunctionItem
{
    MACRO_FUNCTION function;
    const char* key;
    const char* english;
};
constexpr FunctionItem kFunctionItems[] = {
    {QVDMF_BROWSER, "Function_Browser", "&Web Browser"},
    {QVDMF_EMAIL, "Function_Email", "E-&mail"},
    {QVDMF_MEDIA_PLAYER, "Function_MediaPlayer", "Media &Player"},
    {QVDMF_CALCULATOR, "Function_Calculator", "&Calculator"},
    {QVDMF_HOME_FOLDER, "Function_HomeFolder", "&Home Folder"},
    {QVDMF_SHIFT_M1, "Function_ShiftM1", "Shift to M&1"},
    {QVDMF_SHIFT_M2, "Function_ShiftM2", "Shift to M&2"},
    {QVDMF_SHIFT_M3, "Function_ShiftM3", "Shift to M&3"},
};

struct PlayModeItem
{
    ASSIGNMENT_PLAYMODE mode;
    const char* key;
    const char* english;
};
constexpr PlayModeItem kPlayModeItems[] = {
    {QVDAPM_ONESHOT, "PlayMode_OneShot", "Play &Once"},
    {QVDAPM_REPEAT, "PlayMode_Repeat", "&Repeat While Held"},
    {QVDAPM_TOGGLE, "PlayMode_Toggle", "&Toggle"},
    {QVDAPM_CYCLE, "PlayMode_Cycle", "C&ycle"},
};

// The menu-bar commands: name (also the action's object name), title and
// whether it needs a selected profile.
struct MainWindowCommand
{
    // validateCommand compares this name. A command added to the table without a case there is
    // enabled whenever a profile is selected.
    const char* name;
    const char* key;
    const char* english;
    void (ZKMainWindow::*run)();
};
constexpr MainWindowCommand kMainWindowCommands[] = {
    {"createNewProfile", "Menu_NewProfile", "&New Profile…", &ZKMainWindow::createNewProfile},
    {"editProfile", "Menu_EditProfile", "&Edit Profile…", &ZKMainWindow::editProfile},
    {"profileSaveAs", "Menu_SaveAs", "Save &As…", &ZKMainWindow::profileSaveAs},
    {"deleteProfile", "Menu_DeleteProfile", "&Delete Profile…", &ZKMainWindow::deleteProfile},
    {"importProfile", "Menu_Import", "&Import…", &ZKMainWindow::importProfile},
    {"exportProfile", "Menu_Export", "E&xport…", &ZKMainWindow::exportProfile},
    {"resetAssignments", "Menu_Reset", "&Reset Assignments", &ZKMainWindow::resetAssignments},
    {"disableAssignments", "Menu_Disable", "Disa&ble Assignments", &ZKMainWindow::disableAssignments},
    {"assignAllScript", "Menu_AssignScript", "Assign &Script to All Keys", &ZKMainWindow::assignAllScript},
    {"scanForGames", "Menu_ScanForGames", "Scan for &Games…", &ZKMainWindow::scanForGames},
    {"printProfile", "Menu_Print", "&Print…", &ZKMainWindow::printProfile},
    {"viewPrintout", "Menu_ViewPrintout", "&View Printout", &ZKMainWindow::viewPrintout},
    {"testProfile", "Menu_TestProfile", "&Test Profile…", &ZKMainWindow::testProfile},
};

// The tag travels in the action's data: runMenu returns it for the chosen action and actOnOption
// decides by it.
QAction* addTagged(QMenu* menu, int tag, const QString& title)
{
    QAction* action = menu->addAction(title);
    action->setData(tag);
    return action;
}

// Searches this menu's own entries, not its submenus. An entry without data reads as 0, so 0 is no
// usable tag.
QAction* findTag(const QMenu* menu, int tag)
{
    for (QAction* action : menu->actions())
        if (action->data().toInt() == tag)
            return action;
    return nullptr;
}

// Does nothing when the tag is absent, so a caller may ask for the removal whatever the menu holds
// at that moment.
void removeTag(QMenu* menu, int tag)
{
    if (QAction* action = findTag(menu, tag)) {
        menu->removeAction(action);
        delete action;
    }
}

// A separator with a tag can be found and removed again together with the item it sets apart.
QAction* separator(QMenu* menu, int tag)
{
    QAction* action = menu->addSeparator();
    action->setData(tag);
    return action;
}

// A menu title as a name: the mnemonic marks go, a doubled one stays as
// the ampersand it stands for.
QString withoutMnemonic(const QString& title)
{
    // "E-&mail" becomes "E-mail": the mark is skipped and the character after it is copied. In "A
    // && B" the character after the first mark is itself an ampersand, so the result is "A & B". A
    // mark at the very end is dropped.
    QString name;
    for (qsizetype i = 0; i < title.size(); ++i) {
        if (title[i] == QLatin1Char('&') && ++i == title.size())
            break;
        name += title[i];
    }
    return name;
}

bool isRecorded(const IQVD_Macro* macro)
{
    // Splits the macros in two kinds. Recorded ones are listed in the Macros submenu and may be
    // picked for a key; the others are treated as bound to the key they were made for.
    return macro && macro->GetMacroFamily() == QVDM_MULTI_KEY;
}

QString nameOf(const IQVD_Object* object)
{
    // A null object, or one without a name, fails the cast and leaves the name empty.
    IQVD_String name;
    if (const auto* named = dynamic_cast<const IQVD_Name_SIDObject*>(object))
        named->GetName(name);
    return name.c_str();
}

QString sidOf(const IQVD_Name_SIDObject* object)
{
    // Null gives an empty id, which storeLastProfile saves as "no profile" and lastSavedProfileID
    // reads back as such.
    IQVD_String sid;
    if (object)
        object->GetSID(sid);
    return sid.c_str();
}

QString formattedName(const IQVD_Profile* profile)
{
    // Unlike the two helpers above, this one needs a profile that is not null.
    IQVD_String name;
    profile->GetFormattedName(name);
    return name.c_str();
}

} // namespace

// ------------------------------------------------------------ the pop-up

bool ZKWindowCloseWatcher::eventFilter(QObject* watched, QEvent* event)
{
    // A spontaneous close comes from the window system, that is from the user; one made by close()
    // in the program is not spontaneous. The event is passed on, so the window still closes.
    if (event->type() == QEvent::Close && onClose)
        onClose(event->spontaneous());
    return QObject::eventFilter(watched, event);
}

void ZKProfilePopUp::showPopup()
{
    // Called before the list opens, so that a rebuild asked for from then on is put off instead of
    // changing the list under the pointer.
    if (didBeginTracking)
        didBeginTracking();
    QComboBox::showPopup();
}

void ZKProfilePopUp::hidePopup()
{
    QComboBox::hidePopup();
    if (didEndTracking)
        didEndTracking();
}

// ------------------------------------------------------------ life cycle

ZKMainWindow::ZKMainWindow(ZKAppController* delegate, ZKMainWindowDialogs dialogs)
    : ZKMainWindowController(delegate), mDialogs(std::move(dialogs))
{
    // The window comes first, since the menus and the profile list are put into it. The profiles
    // must be filled in before deviceChanged, whose captions come from the selected profile. The
    // bus is joined last, so that what these steps send does not come back to a window still being
    // built.
    buildWindow();
    buildMenus();
    if (mDelegate && mDelegate->deviceManager())
        mDelegate->deviceManager()->SetMouseAssign(false);
    // The layout of the device last seen, without a device until the tabs
    // name one.
    const int layout = mDelegate ? static_cast<int>(mDelegate->userDefaults().integer(kLastDevice)) : 0;
    populateProfiles(lastSavedProfileID());
    deviceChanged(layout, 0, QVDAF_KEYBOARD);
    mPrevSelectedProfile = selectedProfile();
    ZKNotificationDispatcher* bridge = ZKNotificationDispatcher::GetInstance();
    for (std::uint32_t id : kMainWindowObserved)
        bridge->AddObserverForNotification(this, id);
}

ZKMainWindow::~ZKMainWindow()
{
    // Leaving the bus comes first, so that no notification reaches the window while its parts go.
    if (ZKNotificationDispatcher::HasInstance())
        ZKNotificationDispatcher::GetInstance()->RemoveObserver(this);
    // Reads the selection from the profile list, a child of mWindow, and so has to run before the
    // window is deleted.
    storeLastProfile();
    // The stick must not stay a joystick or a mouse without the window
    // that switched it.
    if (mIsJoystickAssigned)
        JoystickInterface().UnAssignJoystick();
    if (mIsMouseAssigned && mDelegate && mDelegate->deviceManager())
        mDelegate->deviceManager()->SetMouseAssign(false);
    mZKUIController.reset();
    // The tab controller was given the strip inside mWindow, so it is released before the window
    // and its children.
    mDeviceTab.reset();
    delete mWindow;
}

void ZKMainWindow::buildWindow()
{
    mWindow = new QMainWindow;
    mWindow->setObjectName(QStringLiteral("ZKMainWindow"));
    mWindow->setWindowTitle(localized("Main_Window_Title", "Halvex Zentrik"));
    // Closing just hides the window. The destructor deletes it, so Qt must not have done so
    // before.
    mWindow->setAttribute(Qt::WA_DeleteOnClose, false);
    QPalette palette = mWindow->palette();
    palette.setColor(QPalette::Window, QColor::fromRgbF(kBackgroundGrey, kBackgroundGrey, kBackgroundGrey));
    mWindow->setPalette(palette);
    mWindow->setAutoFillBackground(true);
    mBackground = new QWidget;
    mBackground->setObjectName(QStringLiteral("background"));
    mWindow->setCentralWidget(mBackground);
    attachToWindow(mWindow);
    mWindow->installEventFilter(&mCloseWatcher);
    // The window only hides (the application does not end with its last
    // window): the P-keys go on playing. The first time the user closes it
    // in a run, the user hears so.
    mCloseWatcher.onClose = [this](bool byUser) {
        // The filter sees the close before the window handles it. The window is still visible
        // then, which storeWindowOrigin requires.
        storeLastProfile();
        storeWindowOrigin();
        if (!byUser || mToldKeptRunning || !mDialogs.keptRunning)
            return;
        mToldKeptRunning = true;
        mDialogs.keptRunning();
    };

    mProfileList = new ZKProfilePopUp(mBackground);
    mProfileList->setObjectName(QStringLiteral("profiles"));
    mProfileList->setAccessibleName(localized("Profile_PopUp_Name", "Profile"));
    mProfileList->resize(kPopUpWidth, ZKUIController::kProfileControlHeight);
    mProfileList->didBeginTracking = [this] { mIsProfileMenuOpen = true; };
    mProfileList->didEndTracking = [this] {
        mIsProfileMenuOpen = false;
        if (mProfileMenuNeedsUpdate) {
            mProfileMenuNeedsUpdate = false;
            // After the list has closed, not while it closes.
            QTimer::singleShot(0, mWindow, [this] { updateProfilePopup(); });
        }
    };
    // activated comes from a choice by the user, not from setCurrentIndex, so filling the list by
    // program does not look like a selection. It also comes when the current entry is chosen
    // again; profileSelectionChanged drops that case.
    QObject::connect(mProfileList, &QComboBox::activated, mWindow, [this](int index) { profileSelectionChanged(index); });

    mDeviceStrip = new ZKTabMatrix(mBackground);
    mDeviceStrip->setGeometry(0, 0, ZKTabMatrix::kCellWidth * ZKTabMatrix::kCellCount, ZKTabMatrix::kHeight);
    mDeviceTab = std::make_unique<ZKTabController>(mDeviceStrip, mWindow);
}

void ZKMainWindow::buildMenus()
{
    QMenu* file = mWindow->menuBar()->addMenu(localized("Menu_Profile", "&Profile"));
    for (const MainWindowCommand& command : kMainWindowCommands) {
        QAction* action = file->addAction(localized(command.key, command.english));
        action->setObjectName(QString::fromLatin1(command.name));
        QObject::connect(action, &QAction::triggered, mWindow, [this, run = command.run] { (this->*run)(); });
        mCommands.emplace_back(action);
    }
    // The profile's script in the script editor the settings name.
    QAction* scriptEditor = file->addAction(localized("Menu_ScriptEditor", "Edit Profile S&cript…"));
    scriptEditor->setObjectName(QStringLiteral("launchScriptEditor"));
    QObject::connect(scriptEditor, &QAction::triggered, mWindow, [this] { launchScriptEditor(); });
    // This action is not in mCommands, so it needs its own update as the menu opens.
    QObject::connect(file, &QMenu::aboutToShow, mWindow,
                     [this, scriptEditor] { scriptEditor->setEnabled(canLaunchScriptEditor()); });
    file->addSeparator();
    QAction* preferences = file->addAction(localized("Menu_Preferences", "Pre&ferences…"));
    preferences->setObjectName(QStringLiteral("showPreferencesPanel"));
    preferences->setMenuRole(QAction::PreferencesRole);
    preferences->setShortcut(QKeySequence::Preferences);
    QObject::connect(preferences, &QAction::triggered, mWindow, [this] {
        if (mDelegate)
            mDelegate->showPreferencesPanel();
    });
    QAction* quit = file->addAction(localized("Menu_Quit", "&Quit"));
    quit->setShortcut(QKeySequence::Quit);
    QObject::connect(quit, &QAction::triggered, mWindow, [] { QCoreApplication::quit(); });
    // Each command's state as the menu opens.
    QObject::connect(file, &QMenu::aboutToShow, mWindow, [this] {
        for (const QPointer<QAction>& action : mCommands)
            if (action)
                action->setEnabled(validateCommand(action->objectName()));
    });

    // The Window menu: the macro manager of the selected profile.
    QMenu* windows = mWindow->menuBar()->addMenu(localized("Menu_Window", "&Window"));
    windows->setObjectName(QStringLiteral("windowMenu"));
    QAction* manager = windows->addAction(localized("Menu_MacroManager", "&Macro Manager…"));
    manager->setObjectName(QStringLiteral("showMacroManagerWindow"));
    QObject::connect(manager, &QAction::triggered, mWindow, [this] { showMacroManagerWindow(); });
    // Listed with the commands so that commandAction finds it too, although it lives in another
    // menu.
    mCommands.emplace_back(manager);
    QObject::connect(windows, &QMenu::aboutToShow, mWindow,
                     [this, manager] { manager->setEnabled(validateCommand(manager->objectName())); });

    // The Help menu: the tutorial, the web addresses, Vistrel's settings.
    QMenu* help = mWindow->menuBar()->addMenu(localized("Menu_Help", "&Help"));
    help->setObjectName(QStringLiteral("helpMenu"));
    const auto addHelp = [&](const char* name, const char* key, const char* english, auto run) {
        QAction* action = help->addAction(localized(key, english));
        action->setObjectName(QString::fromLatin1(name));
        QObject::connect(action, &QAction::triggered, mWindow, run);
        return action;
    };
    addHelp("tutorial", "Menu_Tutorial", "&Tutorial", [this] { tutorial(); });
    help->addSeparator();
    addHelp("productFeedback", "Menu_ProductFeedback", "Product &Feedback…",
            [this] { loadQuorvantLinks(kProductFeedbackTag); });
    addHelp("homePage", "Menu_HomePage", "&Home Page", [this] { loadQuorvantLinks(kHomePageTag); });
    addHelp("latestInformation", "Menu_LatestInformation", "&Latest Information",
            [this] { loadQuorvantLinks(kLatestInformationTag); });
    help->addSeparator();
    QAction* vistrel = addHelp("launchVistrel", "Menu_LaunchVistrel", "&Vistrel Settings…", [this] { launchVistrel(); });
    QObject::connect(help, &QMenu::aboutToShow, mWindow, [this, vistrel] { vistrel->setEnabled(canLaunchVistrel()); });

    mPkeyContextMenu = std::make_unique<QMenu>();
    QAction* macros = addTagged(mPkeyContextMenu.get(), kMacrosItem, localized("1013", "Mac&ros"));
    // A placeholder: modifyPopUpMenuForPKey puts a freshly built submenu in its place and deletes
    // the old one.
    macros->setMenu(new QMenu(mPkeyContextMenu.get()));
    addTagged(mPkeyContextMenu.get(), kRestoreDefault, localized("Menu_RestoreDefault", "Restore &Default"));
    addTagged(mPkeyContextMenu.get(), kClearKey, localized("Menu_ClearKey", "&Clear"));
    mPkeyContextMenu->addSeparator();
    addTagged(mPkeyContextMenu.get(), kKeyStroke, localized("Menu_KeyStroke", "Assign &Keystroke…"));
    addTagged(mPkeyContextMenu.get(), kTextBlock, localized("Menu_TextBlock", "Assign &Text…"));
    addTagged(mPkeyContextMenu.get(), kShortcut, localized("Menu_Shortcut", "Assign S&hortcut…"));
    QAction* functions = addTagged(mPkeyContextMenu.get(), kFunctions, localized("Menu_Functions", "&Function"));
    auto* functionMenu = new QMenu(mPkeyContextMenu.get());
    // actOnOption takes tags above kFunctions and below kFunctions + 10 as functions, so a
    // function's value has to lie between 1 and 9 to be reached.
    for (const FunctionItem& item : kFunctionItems)
        addTagged(functionMenu, kFunctions + static_cast<int>(item.function), localized(item.key, item.english));
    functions->setMenu(functionMenu);
    addTagged(mPkeyContextMenu.get(), kScript, localized("Menu_Script", "Assign &Script"));

    // Owned by the context menu, so it outlives the play-mode item that shows it, which is made
    // and deleted as the edited key requires.
    mMacroPlayMenu = new QMenu(mPkeyContextMenu.get());
    for (const PlayModeItem& item : kPlayModeItems)
        addTagged(mMacroPlayMenu, kPlayMode + static_cast<int>(item.mode), localized(item.key, item.english))
            ->setCheckable(true);

    mUnassignMenu = std::make_unique<QMenu>();
    mGameSettingsToGoMenu = std::make_unique<QMenu>();
    addTagged(mGameSettingsToGoMenu.get(), kManageProfilesToGo, localized("Menu_ManageProfilesToGo", "&Manage…"));
    addTagged(mGameSettingsToGoMenu.get(), kSaveProfilesToGo, localized("Menu_SaveProfilesToGo", "&Save to Device"));
}

QString ZKMainWindow::localized(const char* key, const char* english) const
{
    return platform::localizedString(QString::fromLatin1(key), QString::fromUtf8(english));
}

IQVD_ProfileMgr* ZKMainWindow::profiles() const
{
    // Null while there is no manager; callers that can run then have to test for it.
    return IQVD_ProfileMgr::HasInstance() ? IQVD_ProfileMgr::GetInstance() : nullptr;
}

void ZKMainWindow::send(std::uint32_t id, void* context)
{
    // Without a dispatcher, as at the end of the program, the notification is dropped.
    if (ZKNotificationDispatcher::HasInstance())
        ZKNotificationDispatcher::GetInstance()->SendNotification(id, context);
}

void ZKMainWindow::showWindow()
{
    // Back where the user left it, in this run or the last, while that place
    // is on a screen; the window system places it otherwise.
    if (!mWindow->isVisible() && mDelegate) {
        const QVariantList origin = mDelegate->userDefaults().value(kWindowOrigin).toList();
        // A place that was not stored, or was stored in some other form, does not give two entries
        // and is passed over.
        if (origin.size() == 2) {
            const QPoint place(origin[0].toInt(), origin[1].toInt());
            const QScreen* screen = QGuiApplication::screenAt(place);
            // screenAt covers the whole screen, while availableGeometry leaves out the desktop's
            // panels. A corner stored where a panel now lies is therefore not used.
            if (screen && screen->availableGeometry().contains(place))
                mWindow->move(place);
        }
    }
    mWindow->show();
    mWindow->raise();
    mWindow->activateWindow();
}

void ZKMainWindow::storeWindowOrigin()
{
    // A hidden window keeps the place stored when it was closed.
    if (!mDelegate || !mWindow->isVisible())
        return;
    // pos() includes the window frame, as move() expects it, so storing and restoring does not
    // shift the window by the height of its title bar.
    const QPoint origin = mWindow->pos();
    mDelegate->userDefaults().setValue(kWindowOrigin, QVariantList{origin.x(), origin.y()});
    mDelegate->userDefaults().synchronize();
}

void ZKMainWindow::storeLastProfile()
{
    if (!mDelegate)
        return;
    // With no profile selected an empty id is stored, which the next start reads as having no last
    // profile.
    mDelegate->userDefaults().setValue(kLastProfile, sidOf(selectedProfile()));
    mDelegate->userDefaults().synchronize();
}

// ------------------------------------------------------------ profile list

std::int64_t ZKMainWindow::lastSavedProfileID() const
{
    IQVD_ProfileMgr* manager = profiles();
    // -1 stands for "none". populateProfiles takes it as a request to keep the present selection,
    // or the manager's first profile when there is none.
    if (!mDelegate || !manager)
        return -1;
    const QString last = mDelegate->userDefaults().string(kLastProfile);
    if (last.isEmpty())
        return -1;
    for (int n = 0; n < manager->GetProfileCount(); ++n)
        if (IQVD_Profile* profile = manager->GetProfileByNo(n); profile && sidOf(profile) == last)
            return profile->GetID();
    return -1;
}

std::int64_t ZKMainWindow::getNonDesktopProfileID() const
{
    IQVD_ProfileMgr* manager = profiles();
    if (!manager)
        return -1;
    // Used after a deletion to select a remaining profile other than the desktop's. When the
    // desktop profile is the last one left, the result is -1 and populateProfiles makes the
    // choice.
    const QString desktop = manager->GetDesktopProfileGUID().c_str();
    for (int n = 0; n < manager->GetProfileCount(); ++n)
        if (IQVD_Profile* profile = manager->GetProfileByNo(n); profile && sidOf(profile) != desktop)
            return profile->GetID();
    return -1;
}

void ZKMainWindow::populateProfiles(std::int64_t id)
{
    send(NOTIFY_PROFILE_EDITED, nullptr);
    // Must be settled before mSelectedProfileSID is cleared below, because selectedProfile() reads
    // that member while a rebuild of the list is waiting.
    if (id == -1) {
        IQVD_Profile* selected = selectedProfile();
        id = selected ? selected->GetID() : -1;
    }
    mProfileMenuItems.clear();
    mSelectedProfileSID.clear();
    if (IQVD_ProfileMgr* manager = profiles()) {
        for (int n = 0; n < manager->GetProfileCount(); ++n) {
            IQVD_Profile* profile = manager->GetProfileByNo(n);
            if (!profile)
                continue;
            mProfileMenuItems.push_back({formattedName(profile), sidOf(profile)});
            // The first profile is a fallback that a match overwrites. With ids 5, 8 and 9 and a
            // wanted id of 8, 5 is noted first, then 8, and 9 changes nothing. If the wanted id is
            // gone, 5 stays. "First" means the manager's order, not the sorted one below.
            if (n == 0 || profile->GetID() == id)
                mSelectedProfileSID = mProfileMenuItems.back().sid;
        }
    }
    // Stable, so that titles differing just in case keep the manager's order and do not change
    // places from one rebuild to the next.
    std::stable_sort(mProfileMenuItems.begin(), mProfileMenuItems.end(), [](const Entry& a, const Entry& b) {
        return a.title.compare(b.title, Qt::CaseInsensitive) < 0;
    });
    // An open list is left alone and rebuilt once it has closed (didEndTracking). Until then
    // selectedProfile() answers from mSelectedProfileSID, so the rest of the window already works
    // with the new selection.
    if (mIsProfileMenuOpen) {
        mProfileMenuNeedsUpdate = true;
    } else {
        updateProfilePopup();
        mProfileMenuNeedsUpdate = false;
    }
    send(NOTIFY_UI_PROFILE_SELECTED, selectedProfile());
}

void ZKMainWindow::refreshProfileDictionary()
{
    // The entries keep their string ids, so only titles can change here.
    IQVD_ProfileMgr* manager = profiles();
    if (!manager)
        return;
    // An entry whose profile the manager no longer knows keeps its old title. The entries are
    // neither sorted again nor shown here; the list shows the new titles after updateProfilePopup.
    for (Entry& entry : mProfileMenuItems)
        if (IQVD_Profile* profile = manager->GetProfileBySID(entry.sid))
            entry.title = formattedName(profile);
}

void ZKMainWindow::updateProfilePopup()
{
    // Clearing, filling and setting the index would emit index changes although nobody chose
    // anything.
    const QSignalBlocker blocker(mProfileList);
    // Most changes (every assignment) leave the list as it is; refilling a
    // long list each time would cost more than the change itself.
    bool same = mProfileList->count() == static_cast<int>(mProfileMenuItems.size());
    // Titles and ids are both compared: two profiles may bear the same title, and an entry with a
    // stale id would select the wrong one.
    for (int n = 0; same && n < mProfileList->count(); ++n)
        same = mProfileList->itemText(n) == mProfileMenuItems[static_cast<std::size_t>(n)].title
               && mProfileList->itemData(n).toString() == mProfileMenuItems[static_cast<std::size_t>(n)].sid;
    if (!same) {
        mProfileList->clear();
        for (const Entry& entry : mProfileMenuItems)
            mProfileList->addItem(entry.title, entry.sid);
    }
    // -1 stays when the selected id is not among the entries, as with an empty list, and leaves
    // the box without a selection.
    int selected = -1;
    for (std::size_t n = 0; n < mProfileMenuItems.size() && selected < 0; ++n)
        if (mProfileMenuItems[n].sid == mSelectedProfileSID)
            selected = static_cast<int>(n);
    mProfileList->setCurrentIndex(selected);
}

QString ZKMainWindow::sidOfItem(int index) const
{
    // An index out of range, such as the -1 of an empty list, gives an empty id, which
    // selectedProfile() treats as no selection.
    return index < 0 || index >= mProfileList->count() ? QString() : mProfileList->itemData(index).toString();
}

IQVD_Profile* ZKMainWindow::selectedProfile() const
{
    IQVD_ProfileMgr* manager = profiles();
    // While a rebuild waits for the list to close, the selection is the one
    // the rebuild will show.
    const QString sid = mProfileMenuNeedsUpdate ? mSelectedProfileSID : sidOfItem(mProfileList->currentIndex());
    if (!manager || sid.isEmpty())
        return nullptr;
    return manager->GetProfileBySID(sid);
}

void ZKMainWindow::profileSelectionChanged(int index)
{
    // A choice in the list has already moved the index; a direct call has not. Either way the id
    // is then read from the list itself.
    if (index != mProfileList->currentIndex())
        mProfileList->setCurrentIndex(index);
    mSelectedProfileSID = sidOfItem(mProfileList->currentIndex());
    IQVD_Profile* profile = selectedProfile();
    // The comparison is by address, so mPrevSelectedProfile has to follow when a profile is
    // replaced or removed; notificationDidOccur sees to that.
    if (profile == mPrevSelectedProfile)
        return;
    sendProfileToScriptEditor();
    mPrevSelectedProfile = profile;
    changeProfile();
}

void ZKMainWindow::changeProfile()
{
    // The captions are filled directly, since the notification sent after them has no case in
    // notificationDidOccur.
    populateAssignments();
    send(NOTIFY_UI_PROFILE_SELECTED, nullptr);
}

// ------------------------------------------------------------ commands

bool ZKMainWindow::validateCommand(const QString& command) const
{
    IQVD_Profile* profile = selectedProfile();
    if (command == QLatin1String("createNewProfile") || command == QLatin1String("importProfile"))
        return profiles() != nullptr;
    if (command == QLatin1String("scanForGames"))
        return static_cast<bool>(mDialogs.gameScan);
    // profiles() needs no test of its own here: selectedProfile() returns a profile only when
    // there is a manager.
    if (command == QLatin1String("deleteProfile"))
        return profile && !profiles()->IsDesktopProfile(profile);
    if (command == QLatin1String("printProfile"))
        return profile && mDialogs.print;
    if (command == QLatin1String("viewPrintout"))
        return profile && mDialogs.viewPrintout;
    if (command == QLatin1String("testProfile"))
        return profile && mDialogs.testProfile;
    if (command == QLatin1String("showMacroManagerWindow"))
        return profile && mDialogs.macroManager;
    // Commands not named above need a selected profile and nothing else.
    return profile != nullptr;
}

QAction* ZKMainWindow::commandAction(const QString& command) const
{
    for (const QPointer<QAction>& action : mCommands)
        if (action && action->objectName() == command)
            return action;
    return nullptr;
}

void ZKMainWindow::afterPropertiesWindow(IQVD_Profile* profile, bool browseForTarget)
{
    send(browseForTarget ? NOTIFY_LCD_TARGET_CHOOSE_STOP : NOTIFY_LCD_TARGET_CHOOSE_START, profile);
}

void ZKMainWindow::addOrUpdate(IQVD_Profile* profile, bool found)
{
    if (found)
        send(NOTIFY_PROFILE_CHANGED, profile);
    else
        profiles()->AddNewProfile(profile);
    populateProfiles(profile->GetID());
    populateAssignments();
}

void ZKMainWindow::createNewProfile()
{
    if (!profiles())
        return;
    bool browse = false;
    // A missing dialog counts as a cancelled one: both leave the profile null.
    IQVD_Profile* profile = mDialogs.profileProperties ? mDialogs.profileProperties(nullptr, false, browse) : nullptr;
    if (profile) {
        addOrUpdate(profile, profiles()->GetProfileByID(profile->GetID()) != nullptr);
        afterPropertiesWindow(profile, browse);
    } else if (IQVD_Profile* selected = selectedProfile()) {
        // After a cancel the list and the captions are rebuilt around the profile that was
        // selected.
        populateProfiles(selected->GetID());
        populateAssignments();
    }
    sendProfileToScriptEditor();
    mPrevSelectedProfile = selectedProfile();
}

void ZKMainWindow::editProfile()
{
    IQVD_Profile* selected = selectedProfile();
    bool browse = false;
    if (!selected || !mDialogs.profileProperties)
        return;
    IQVD_Profile* profile = mDialogs.profileProperties(selected, false, browse);
    if (profile) {
        send(NOTIFY_PROFILE_EDITED, profile);
        // From here on the returned profile is used and `selected` is not touched, since the
        // manager may have put the one in the other's place.
        profiles()->UpdateProfile(profile);
        mSelectedProfileSID = sidOf(profile);
        populateProfiles(profile->GetID());
        afterPropertiesWindow(profile, browse);
    }
    sendProfileToScriptEditor();
    mPrevSelectedProfile = selectedProfile();
}

void ZKMainWindow::profileSaveAs()
{
    IQVD_Profile* selected = selectedProfile();
    bool browse = false;
    if (!selected || !mDialogs.profileProperties)
        return;
    IQVD_Profile* profile = mDialogs.profileProperties(selected, true, browse);
    if (!profile) {
        populateProfiles(selected->GetID());
        populateAssignments();
        return;
    }
    // Looked up by string id, where createNewProfile looks up by number.
    addOrUpdate(profile, profiles()->GetProfileBySID(sidOf(profile)) != nullptr);
    afterPropertiesWindow(profile, browse);
}

void ZKMainWindow::deleteProfile()
{
    IQVD_Profile* profile = selectedProfile();
    // Tested here as well as in validateCommand, so that a call that does not come from the menu
    // cannot delete the desktop profile.
    if (!profile || profiles()->IsDesktopProfile(profile))
        return;
    const QString message = QStringLiteral("%1 %2 ?").arg(localized("Profile_Delete_Message", "Delete the profile"),
                                                          nameOf(profile));
    // Without a dialog to ask with, nothing is deleted.
    if (!mDialogs.confirm
        || !mDialogs.confirm(localized("Profile_Delete_Title", "Delete Profile"), message,
                             localized("Delete", "Delete")))
        return;
    // Removing the profile tells the bus once (16); the store deletes the
    // file then.
    send(NOTIFY_PROFILE_ADDED, profile);
    profiles()->RemoveProfile(profile);
    // The pointer would refer to the removed profile while the list is rebuilt, so it is cleared
    // first and set again after.
    mPrevSelectedProfile = nullptr;
    populateProfiles(getNonDesktopProfileID());
    populateAssignments();
    mPrevSelectedProfile = selectedProfile();
    sendProfileToScriptEditor();
}

QString ZKMainWindow::fileFolder(const QString& key) const
{
    // Nothing stored yet (the first export) would start the panel at the
    // root folder, where a user cannot write; a folder removed since, at
    // whatever the panel makes of a path that is not there.
    const QString last = mDelegate ? mDelegate->userDefaults().string(key) : QString();
    if (!last.isEmpty() && QFileInfo(last).isDir())
        return last;
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    // The home folder is the last resort, when the system names no documents folder or it does not
    // exist.
    return !documents.isEmpty() && QFileInfo(documents).isDir() ? documents : QDir::homePath();
}

void ZKMainWindow::importProfile()
{
    if (!mDialogs.chooseImportFile || !mDelegate)
        return;
    const QString path = mDialogs.chooseImportFile(fileFolder(kLastImport));
    if (path.isEmpty())
        return;
    // Stored before the import is tried, so that the panel opens in the same folder again even
    // after a file that could not be read.
    mDelegate->userDefaults().setValue(kLastImport, QFileInfo(path).absolutePath());
    importProfileWithName(path);
}

bool ZKMainWindow::importProfileWithName(const QString& path)
{
    IQVD_ProfileMgr* manager = profiles();
    IQVD_ProfileStoreMgr* store = IQVD_ProfileStoreMgr::HasInstance() ? IQVD_ProfileStoreMgr::GetInstance() : nullptr;
    // Both are needed: the store reads the file, the manager takes the profiles.
    if (!manager || !store)
        return false;
    IQVD_ProfileContainer imported;
    store->Import(path, &imported);
    const QStringList problems = store->TakeReadProblems();
    if (imported.GetCount() == 0) {
        if (mDialogs.alert)
            mDialogs.alert(localized("Import_Failed_Title", "The profile could not be imported"),
                           QStringLiteral("%1\n%2").arg(path, problems.join(QLatin1Char('\n'))));
        return false;
    }
    IQVD_ProfileFactory* factory = IQVD_ProfileFactory::GetInstance();
    std::int64_t lastID = -1;
    bool complete = true;
    // Kept outside the loop because it marks the first profile not handed over. With three
    // profiles and a stop at the second, n is 1: the first stays with the manager, the clean-up
    // below destroys the other two, and the result is false.
    int n = 0;
    for (; n < imported.GetCount(); ++n) {
        IQVD_Profile* profile = imported.GetByNo(n);
        const QString name = nameOf(profile);
        IQVD_String target;
        profile->GetTarget(target);
        // A profile conflicts by its name, or failing that by its target. An empty target is not
        // looked up, as it would say nothing about a match.
        IQVD_Profile* existing = manager->GetProfileByName(name);
        if (!existing && !target.c_str().isEmpty())
            existing = manager->GetProfileByTarget(target.c_str());
        if (existing) {
            // 1 puts the imported profile in place of the existing one, 3 keeps both, the imported
            // one under a new name. Another answer, or no dialog to ask with, ends the import at
            // this profile.
            const int choice = mDialogs.conflict ? mDialogs.conflict(name) : 0;
            if (choice == 1) {
                send(NOTIFY_PROFILE_ADDED, existing);
                manager->RemoveProfile(existing);
            } else if (choice == 3) {
                QString copyName = name;
                // With "Game" and "Game(2)" present, "Game" is taken, "Game(2)" is tried and
                // taken, and "Game(3)" is free and used. The number is appended to the original
                // name, not to the last attempt.
                for (int number = 2; manager->GetProfileByName(copyName); ++number)
                    copyName = QStringLiteral("%1(%2)").arg(name).arg(number);
                profile->SetName(copyName);
                GUID guid;
                CoCreateGuid(&guid);
                // Profiles are looked up by string id, so the copy needs one of its own beside the
                // existing profile.
                profile->SetSID(Guid2T(guid));
            } else {
                complete = false;
                break;
            }
        }
        manager->AddNewProfile(profile);
        lastID = profile->GetID();
    }
    // What was not taken goes back to the factory.
    for (; n < imported.GetCount(); ++n)
        factory->Destroy(imported.GetByNo(n));
    // By now each profile belongs to the manager or has been destroyed, so the container must not
    // keep its pointers.
    imported.RemoveAll();
    // lastID is still -1 when the first profile already ended the import; the present selection
    // then stays.
    populateProfiles(lastID);
    populateAssignments();
    sendProfileToScriptEditor();
    mPrevSelectedProfile = selectedProfile();
    return complete;
}

void ZKMainWindow::exportProfile()
{
    IQVD_Profile* profile = selectedProfile();
    if (!profile || !mDialogs.chooseExportFile || !mDelegate)
        return;
    const QString path = mDialogs.chooseExportFile(fileFolder(kLastExport), nameOf(profile));
    if (path.isEmpty())
        return;
    mDelegate->userDefaults().setValue(kLastExport, QFileInfo(path).absolutePath());
    exportProfileTo(path);
}

bool ZKMainWindow::exportProfileTo(const QString& path)
{
    IQVD_Profile* profile = selectedProfile();
    if (!profile || !IQVD_ProfileStoreMgr::HasInstance())
        return false;
    IQVD_ProfileStoreMgr* store = IQVD_ProfileStoreMgr::GetInstance();
    store->TakeExportProblems(); // an earlier export's are no concern of this one
    // Export reports success with 0. The problems are collected just for a failure, to be shown
    // with the path.
    if (store->Export(path, profile, true) == 0)
        return true;
    const QStringList problems = store->TakeExportProblems();
    if (mDialogs.alert)
        mDialogs.alert(localized("Export_Failed_Title", "The profile could not be exported"),
                       QStringLiteral("%1\n%2").arg(path, problems.join(QLatin1Char('\n'))));
    return false;
}

void ZKMainWindow::printProfile()
{
    if (IQVD_Profile* profile = selectedProfile(); profile && mDialogs.print)
        mDialogs.print(profile, mCurrentAssignment);
}

void ZKMainWindow::viewPrintout()
{
    if (IQVD_Profile* profile = selectedProfile(); profile && mDialogs.viewPrintout)
        mDialogs.viewPrintout(profile, mCurrentAssignment);
}

void ZKMainWindow::testProfile()
{
    IQVD_Profile* profile = selectedProfile();
    if (!profile || !mDialogs.testProfile)
        return;
    // This call and the one after the dialog are a pair. A return placed between them would leave
    // launching switched off.
    if (mDelegate)
        mDelegate->setShouldLaunchAssigment(false);
    mDialogs.testProfile(profile);
    if (mDelegate)
        mDelegate->setShouldLaunchAssigment(true);
}

void ZKMainWindow::resetAssignments()
{
    if (IQVD_Profile* profile = selectedProfile()) {
        profile->ResetAllGamekeysToDefault(static_cast<ASSIGNMENT_FAMILY>(mCurrentAssignment));
        // Nothing is refreshed directly: the notification comes back to notificationDidOccur,
        // which rebuilds the list and the captions. disableAssignments and assignAllScript rely on
        // the same path.
        send(NOTIFY_PROFILE_CHANGED, profile);
    }
}

void ZKMainWindow::disableAssignments()
{
    if (IQVD_Profile* profile = selectedProfile()) {
        profile->RemoveAllAssignments(static_cast<ASSIGNMENT_FAMILY>(mCurrentAssignment));
        send(NOTIFY_PROFILE_CHANGED, profile);
    }
}

void ZKMainWindow::assignAllScript()
{
    if (IQVD_Profile* profile = selectedProfile()) {
        profile->AssignAllScript(static_cast<ASSIGNMENT_FAMILY>(mCurrentAssignment));
        send(NOTIFY_PROFILE_CHANGED, profile);
    }
}

void ZKMainWindow::scanForGames()
{
    std::vector<IQVD_Profile*> found;
    IQVD_ProfileMgr* manager = profiles();
    if (manager && mDialogs.gameScan && mDialogs.gameScan(found) && !found.empty()) {
        for (IQVD_Profile* profile : found) {
            IQVD_Profile* known = manager->GetProfileBySID(sidOf(profile));
            // The very object the manager holds was edited in place, so announcing it is enough.
            if (known == profile)
                send(NOTIFY_PROFILE_CHANGED, profile);
            else if (known)
                // A profile of that id reached the manager while the window
                // was open. Announced as changed, the chosen one would be
                // saved over that profile's file and then belong to nobody;
                // it takes the profile's place instead (17, then 15).
                manager->UpdateProfile(profile);
            else
                manager->AddNewProfile(profile);
        }
        // Of several profiles found, the last one ends up selected.
        populateProfiles(found.back()->GetID());
        sendProfileToScriptEditor();
        mPrevSelectedProfile = selectedProfile();
    }
    // Stands outside the condition, so the captions are also refreshed after a cancelled or empty
    // scan.
    populateAssignments();
}

void ZKMainWindow::gameSettingsToGo()
{
    // Not every layout need have this key; loadKeyReferences leaves the pointer null when it finds
    // none.
    if (!mGameSettingsToGo)
        return;
    for (QAction* action : mGameSettingsToGoMenu->actions())
        action->setEnabled(mDeviceTab->getCurrentDeviceHandle() != 0);
    // Set before the menu runs, because a device change can arrive while it is open and must be
    // able to tell that there is a menu to close.
    mGameSettingsToGoMenuDisplayed = true;
    const int chosen = runMenu(mGameSettingsToGoMenu.get(), mGameSettingsToGo);
    // Tested again: a device change while the menu was open loads another layout, which may lack
    // this key.
    if (mGameSettingsToGo)
        mGameSettingsToGo->setNormalImage();
    // Cleared by removeGameSettingsToGoMenu in the meantime, the flag voids the choice, which was
    // meant for the device shown when the menu opened.
    if (mGameSettingsToGoMenuDisplayed) {
        if (chosen == kManageProfilesToGo)
            manageProfiles();
        else if (chosen == kSaveProfilesToGo)
            saveProfiles();
    }
    mGameSettingsToGoMenuDisplayed = false;
}

void ZKMainWindow::manageProfiles()
{
    // Needs a device and a dialog, and a true answer from the dialog; otherwise nothing is written
    // to the device.
    if (!mCurrentDevice || !mDialogs.profilesToGo || !mDialogs.profilesToGo(mCurrentDevice))
        return;
    saveProfiles();
    sendProfileToScriptEditor();
    mPrevSelectedProfile = selectedProfile();
}

void ZKMainWindow::saveProfiles()
{
    if (mCurrentDevice && CProfilesToGoMgr::HasInstance())
        CProfilesToGoMgr::GetInstance()->CommitDevice(ProfilesToGoHandle(mCurrentDevice), true);
}

void ZKMainWindow::removeGameSettingsToGoMenu()
{
    // The menu itself is closed; nothing is typed at whatever has the
    // keyboard.
    if (mGameSettingsToGoMenuDisplayed) {
        // Cleared before the close, because gameSettingsToGo resumes when the menu is gone and
        // reads the flag to decide whether a choice still counts.
        mGameSettingsToGoMenuDisplayed = false;
        mGameSettingsToGoMenu->close();
    }
}

// ------------------------------------------------------------ device picture

void ZKMainWindow::setComboboxPosition(int position)
{
    // Remembered even when no layout is loaded yet; deviceChanged applies it once there is one.
    mComboboxPosition = position;
    // Position 1 moves the picture and the profile list down by the height of the tab strip; any
    // other value puts them at the top.
    const int top = position == 1 ? ZKTabMatrix::kHeight : 0;
    if (mZKUIController && mZKUIController->currentLayout()) {
        ZKLayoutView* layout = mZKUIController->currentLayout();
        layout->move(0, top);
        mProfileList->move(mZKUIController->comboboxPosition() + QPoint(0, top));
        // The layout sits in the central widget, so the height of the menu bar has to be added to
        // the layout's height and offset for the picture to fit whole.
        mWindow->setFixedSize(layout->width(), layout->height() + top + mWindow->menuBar()->sizeHint().height());
    }
}

void ZKMainWindow::currentDeviceChanged(std::uint32_t deviceHandle)
{
    // The profiles-to-go menu belongs to the device it was opened for.
    removeGameSettingsToGoMenu();
    // Just the handle changes here. The picture stays, unlike in deviceChanged, which loads the
    // layout anew.
    mCurrentDevice = deviceHandle;
}

void ZKMainWindow::deviceChanged(int layout, std::uint32_t deviceHandle, int family)
{
    // The menu goes before the layout whose key it was opened at.
    removeGameSettingsToGoMenu();
    mZKUIController.reset();
    mCurrentAssignment = family;
    mCurrentDevice = deviceHandle;
    mZKUIController = ZKUIController::forLayout(layout);
    // An unknown layout falls back to the keyboard's. The variable is changed too, so that
    // mLastLayout and the stored setting name the layout really shown.
    if (!mZKUIController) {
        layout = kDeviceLayoutKeyboard;
        mZKUIController = ZKUIController::forLayout(layout);
    }
    mZKUIController->loadLayout();
    ZKLayoutView* view = mZKUIController->currentLayout();
    view->setParent(mBackground);
    // The picture fills the background, so it goes to the bottom; the profile list and the tab
    // strip are raised above it further down.
    view->lower();
    view->show();
    mZKUIController->loadLayoutForSelectedDevice();
    // Has to follow the loading of the layout, since it searches the new view by tag, and to
    // precede the use of mMKeyButtons below.
    loadKeyReferences();
    mLastLayout = layout;
    setComboboxPosition(mComboboxPosition);
    mProfileList->raise();
    mDeviceStrip->raise();
    if (mDelegate) {
        const GAMEKEY_SHIFTSTATE shift =
            mDelegate->getCurrentShiftStateForAssignmentFamily(static_cast<ASSIGNMENT_FAMILY>(family));
        for (int i = 0; i < ZKUIController::kMKeyCount; ++i)
            if (mMKeyButtons[i])
                mMKeyButtons[i]->setChecked(i == shift);
        // A call without a device, like the one in the constructor, must not overwrite the layout
        // remembered from the last real device.
        if (deviceHandle) {
            mDelegate->userDefaults().setValue(kLastDevice, static_cast<qint16>(mLastLayout));
            mDelegate->userDefaults().synchronize();
        }
    } else if (mMKeyButtons[0]) {
        // Without a delegate to ask for the shift state, the first M-key is taken as selected.
        mMKeyButtons[0]->setChecked(true);
    }
    // The new layout's captions are still unfilled; this writes them for the selected profile.
    changeProfile();
}

void ZKMainWindow::loadKeyReferences()
{
    ZKLayoutView* view = mZKUIController->currentLayout();
    // Bounded by the arrays as well as by the layout's own count, so a layout with more keys does
    // not run past their end.
    const int keys = std::min<int>(mZKUIController->noOfPKeys(), static_cast<int>(mPKeyButtons.size()));
    // Runs over the whole array, not just the keys present: slots beyond the count are set to
    // null, so nothing from the previous layout remains.
    for (std::size_t i = 0; i < mPKeyButtons.size(); ++i) {
        const int index = static_cast<int>(i);
        mPKeyButtons[i] = index < keys ? dynamic_cast<ZKCustomizedBtn*>(
                                             view->viewWithTag(ZKUIController::kFirstPKeyTag + index))
                                       : nullptr;
        mPKeyStatic[i] = index < keys ? dynamic_cast<ZKPKeysLabel*>(
                                            view->viewWithTag(ZKUIController::kFirstCaptionTag + index))
                                      : nullptr;
        if (mPKeyStatic[i])
            mPKeyStatic[i]->setShowsBackground(mZKUIController->showsBackground());
    }
    for (int i = 0; i < ZKUIController::kMKeyCount; ++i) {
        mMKeyButtons[i] = dynamic_cast<ZKMKeysButton*>(view->viewWithTag(ZKUIController::kFirstMKeyTag + i));
        if (mMKeyButtons[i] && mDelegate) {
            const ZKColor color = mDelegate->shiftStateColorForShiftState(
                static_cast<GAMEKEY_SHIFTSTATE>(i), static_cast<ASSIGNMENT_FAMILY>(mCurrentAssignment));
            mMKeyButtons[i]->setColorRef(
                mZKUIController->GetDeviceColor(QColor::fromRgbF(color.red, color.green, color.blue)));
        }
    }
    mGameSettingsToGo = dynamic_cast<ZKCustomizedBtn*>(view->viewWithTag(ZKUIController::kProfilesToGoTag));
}

ZKCustomizedBtn* ZKMainWindow::pKeyButton(int index) const
{
    // An index out of range gives null, so callers can pass a game-key code or a computed index
    // unchecked and test the result once.
    return index >= 0 && index < static_cast<int>(mPKeyButtons.size()) ? mPKeyButtons[index].data() : nullptr;
}

ZKPKeysLabel* ZKMainWindow::pKeyCaption(int index) const
{
    return index >= 0 && index < static_cast<int>(mPKeyStatic.size()) ? mPKeyStatic[index].data() : nullptr;
}

ZKMKeysButton* ZKMainWindow::mKeyButton(int index) const
{
    return index >= 0 && index < ZKUIController::kMKeyCount ? mMKeyButtons[index].data() : nullptr;
}

GAMEKEY_SHIFTSTATE ZKMainWindow::selectedShiftState() const
{
    // Looks from M3 downwards and falls back to M1, which is also the answer on a layout without
    // M-keys.
    if (mMKeyButtons[2] && mMKeyButtons[2]->isChecked())
        return GAMEKEYSHIFTSTATE_M3;
    if (mMKeyButtons[1] && mMKeyButtons[1]->isChecked())
        return GAMEKEYSHIFTSTATE_M2;
    return GAMEKEYSHIFTSTATE_M1;
}

void ZKMainWindow::labelClicked(int tag)
{
    const int index = tag - ZKUIController::kFirstCaptionTag;
    // A click on a caption counts as one on its key: the fifth caption has index 4 and becomes the
    // fifth P-key's tag. A tag with no caption behind it is ignored.
    if (pKeyCaption(index))
        gameKeyClicked(ZKUIController::kFirstPKeyTag + index);
}

void ZKMainWindow::gameKeyClicked(int tag)
{
    // The tests follow the tag ranges: the profiles-to-go key has a single tag, the M-keys have
    // three in a row, and the P-keys' range ends before the profiles-to-go tag. Other tags do
    // nothing.
    if (tag == ZKUIController::kProfilesToGoTag) {
        gameSettingsToGo();
    } else if (tag >= ZKUIController::kFirstMKeyTag && tag < ZKUIController::kFirstMKeyTag + 3) {
        // Comes before the colour panel, because changeColor stores the colour for the shift state
        // selected at that time.
        modeKeyClicked(tag);
        ZKMKeysButton* button = mMKeyButtons[tag - ZKUIController::kFirstMKeyTag];
        if (button && button->isColorRegionHit() && mZKUIController) {
            auto* panel = new QColorDialog(mWindow);
            panel->setOption(QColorDialog::DontUseNativeDialog);
            panel->setWindowModality(Qt::WindowModal);
            mZKUIController->invokeColorPanel(this, panel, button->colorRef());
            // Deleted as soon as invokeColorPanel returns, so that call has to be finished with
            // the panel by then.
            delete panel;
        }
    } else if (tag >= ZKUIController::kFirstPKeyTag && tag < ZKUIController::kProfilesToGoTag) {
        editPKey(tag - ZKUIController::kFirstPKeyTag);
    }
}

void ZKMainWindow::modeKeyClicked(int tag)
{
    const int index = tag - ZKUIController::kFirstMKeyTag;
    ZKMKeysButton* button = mKeyButton(index);
    // A key already checked needs no change. gameKeyClicked still goes on to the colour panel, so
    // the colour of the selected M-key can be edited.
    if (!button || button->isChecked())
        return;
    // Checking one M-key releases the others, which keeps selectedShiftState() unambiguous.
    for (int i = 0; i < ZKUIController::kMKeyCount; ++i)
        if (mMKeyButtons[i])
            mMKeyButtons[i]->setChecked(i == index);
    if (mDelegate)
        mDelegate->setShiftState(static_cast<GAMEKEY_SHIFTSTATE>(index),
                                 static_cast<ASSIGNMENT_FAMILY>(mCurrentAssignment));
    populateAssignments();
}

void ZKMainWindow::modeKeyClickedHW(std::uint32_t device, std::uint32_t shiftState)
{
    // A shift on a device of another family must not change the picture shown, whose captions
    // belong to mCurrentAssignment.
    if (!mDelegate || !mDelegate->deviceManager()
        || mDelegate->deviceManager()->GetAssignmentFamily(device) != mCurrentAssignment)
        return;
    // The state comes from the device, so it is shown and not set through the delegate as
    // modeKeyClicked does. A state beyond the M-keys unchecks them all, and selectedShiftState()
    // then answers M1.
    for (int i = 0; i < ZKUIController::kMKeyCount; ++i)
        if (mMKeyButtons[i])
            mMKeyButtons[i]->setChecked(static_cast<std::uint32_t>(i) == shiftState);
    populateAssignments();
}

void ZKMainWindow::changeColor(const QColor& color)
{
    // An invalid colour changes neither the key nor the stored colour.
    if (!color.isValid())
        return;
    const GAMEKEY_SHIFTSTATE shift = selectedShiftState();
    if (ZKMKeysButton* button = mKeyButton(shift))
        button->setColorRef(color);
    if (mDelegate) {
        const QColor rgb = color.toRgb();
        // The components run from 0 to 1: (255, 51, 0) is stored as 1.0, 0.2, 0.0.
        // loadKeyReferences reads them back in the same range through fromRgbF.
        mDelegate->setShiftStateColor({rgb.redF(), rgb.greenF(), rgb.blueF()}, shift,
                                      static_cast<ASSIGNMENT_FAMILY>(mCurrentAssignment));
    }
}

void ZKMainWindow::populateAssignments()
{
    IQVD_Profile* profile = selectedProfile();
    IQVD_ProfileMgr* manager = profiles();
    // Without a profile or a keyboard model the captions keep their present text.
    if (!profile || !manager)
        return;
    const auto family = static_cast<ASSIGNMENT_FAMILY>(mCurrentAssignment);
    IQVD_KeyboardModel* model = manager->GetKeyboardModel(family);
    if (!model)
        return;
    const GAMEKEY_SHIFTSTATE shift = selectedShiftState();
    const QString unassigned = localized("Unassigned_Game_Key_Title", "Unassigned");
    for (int n = 0; n < model->GetGameKeyCount(); ++n) {
        IQVD_GameKey* key = model->GetGameKeyByNo(n);
        if (!key)
            continue;
        // The game-key code serves as the caption's index. The model may hold keys this layout
        // does not show; they have no caption and are skipped.
        ZKPKeysLabel* caption = pKeyCaption(key->GetCode());
        if (!caption)
            continue;
        IQVD_Macro* macro = profile->GetMacroOnGameKey(key, shift, family);
        caption->setCaption(macro ? nameOf(macro) : unassigned);
    }
}

// ------------------------------------------------------------ stick modes

void ZKMainWindow::toggleJoystickAndMouseAssignment()
{
    IQVD_ProfileMgr* manager = profiles();
    // The stick follows the active profile, the one that plays, which need not be the one selected
    // in the list.
    IQVD_Profile* active = manager ? manager->GetActiveProfile() : nullptr;
    if (!active || mProfileMenuItems.empty())
        return;
    const auto family = static_cast<ASSIGNMENT_FAMILY>(mCurrentAssignment);
    IQVD_KeyboardModel* model = manager->GetKeyboardModel(family);
    if (!model)
        return;
    CQVD_DeviceMgr* devices = mDelegate ? mDelegate->deviceManager() : nullptr;
    // This lambda and the next change the flag together with the device or joystick. The tests
    // before the calls below let them run just on a real change of mode.
    auto setMouse = [&](bool on) {
        mIsMouseAssigned = on;
        if (devices)
            devices->SetMouseAssign(on);
    };
    auto setJoystick = [&](bool on) {
        mIsJoystickAssigned = on;
        if (on)
            JoystickInterface().AssignJoystick();
        else
            JoystickInterface().UnAssignJoystick();
    };
    const GAMEKEY_SHIFTSTATE shift = selectedShiftState();
    for (int n = 0; n < model->GetGameKeyCount(); ++n) {
        IQVD_GameKey* key = model->GetGameKeyByNo(n);
        if (!key)
            continue;
        IQVD_Macro* macro = active->GetMacroOnGameKey(key, shift, family);
        const MACRO_FAMILY kind = macro ? macro->GetMacroFamily() : QVDM_NULL;
        if (kind == QVDM_JOYSTICK) {
            // The other mode is ended first, so that the stick is never joystick and mouse at
            // once. Likewise in the branch below.
            if (mIsMouseAssigned)
                setMouse(false);
            if (!mIsJoystickAssigned)
                setJoystick(true);
        } else if (kind == QVDM_MOUSE) {
            if (mIsJoystickAssigned)
                setJoystick(false);
            if (!mIsMouseAssigned)
                setMouse(true);
        } else {
            // An ordinary key ends a mode only if it belongs to that mode's range. Key 24 without
            // a stick macro ends the joystick but leaves the mouse, which rests on 25 to 28; a key
            // below 24 ends neither.
            if (mIsMouseAssigned && key->GetCode() >= kMouseStickKey)
                setMouse(false);
            if (mIsJoystickAssigned && key->GetCode() >= kFirstStickKey)
                setJoystick(false);
        }
    }
}

double ZKMainWindow::getMouseSpeed()
{
    std::unique_ptr<platform::input::DesktopInputState> state = platform::input::DesktopInputState::open();
    // 1.0 is returned when the desktop's input state cannot be opened, 128.0 when it opens but
    // reports no acceleration.
    if (!state)
        return 1.0;
    const std::optional<platform::input::PointerAcceleration> acceleration = state->pointerAcceleration();
    if (!acceleration)
        return 128.0;
    // The cast makes this a floating-point division. A ratio of 2/1 gives 32 + 2 * 223 / 3 =
    // 180.67, rounded up to 181; a ratio of 0 gives 32 and a ratio of 3 gives 255.
    const double factor = static_cast<double>(acceleration->numerator) / acceleration->denominator;
    return std::ceil(32.0 + factor * 223.0 / 3.0);
}

// ------------------------------------------------------------ assignment menu

std::vector<int> ZKMainWindow::tagsOf(const QMenu* menu)
{
    // Lists the tags in menu order. A plain separator appears as 0, one made by separator() as its
    // own tag.
    std::vector<int> tags;
    for (const QAction* action : menu->actions())
        tags.push_back(action->isSeparator() && !action->data().isValid() ? 0 : action->data().toInt());
    return tags;
}

int ZKMainWindow::runMenu(QMenu* menu, QWidget* at)
{
    // Relative to `at` when there is one, and global otherwise. The replacement for the menu gets
    // the point in this form; exec needs it mapped to the screen.
    QPoint point = at ? QPoint(0, at->height()) : QCursor::pos();
    if (mDialogs.runMenu)
        return mDialogs.runMenu(menu, at, point);
    const QAction* chosen = menu->exec(at ? at->mapToGlobal(point) : point);
    // exec also returns an action chosen in a submenu. 0 means that nothing was chosen, and
    // actOnOption then does nothing.
    return chosen ? chosen->data().toInt() : 0;
}

void ZKMainWindow::editPKey(int keyIndex)
{
    IQVD_ProfileMgr* manager = profiles();
    IQVD_KeyboardModel* model = manager ? manager->GetKeyboardModel(static_cast<ASSIGNMENT_FAMILY>(mCurrentAssignment))
                                        : nullptr;
    // The P-key's index is at the same time its game-key code.
    IQVD_GameKey* key = model ? model->GetGameKeyByCode(keyIndex) : nullptr;
    if (!key)
        return;
    ZKCustomizedBtn* button = pKeyButton(keyIndex);
    ZKPKeysLabel* caption = pKeyCaption(keyIndex);
    // Remembered until the chosen option is done, because popoverPoint places itself at this key
    // while a dialog of the option is open.
    mEditedKey = button;
    if (button)
        button->displayPushedImage(true);
    if (caption)
        caption->setHighlightStatic(true);
    const int chosen = runMenu(modifyPopUpMenuForPKey(key, selectedShiftState()), button);
    // The key and its caption go back to rest before the option is carried out, which may open a
    // dialog of its own.
    if (button)
        button->setNormalImage();
    if (caption)
        caption->setHighlightStatic(false);
    actOnOption(chosen, key);
    mEditedKey = nullptr;
}

QPoint ZKMainWindow::popoverPoint() const
{
    const QPoint mouse = mWindow->mapFromGlobal(QCursor::pos());
    // The pointer's place is used while it is inside the window. Outside it, the centre of the
    // edited key is taken, and without an edited key the pointer's place is all there is.
    if (mWindow->rect().contains(mouse) || !mEditedKey)
        return mouse;
    return mEditedKey->mapTo(mWindow, mEditedKey->rect().center());
}

int ZKMainWindow::getLayoutMaxPKeysAvailable() const
{
    // Prefers the count the device manager reports. When that is 0, the count kept in the settings
    // is used, and 0 without a delegate.
    const std::uint32_t keys =
        mDelegate && mDelegate->deviceManager() ? mDelegate->deviceManager()->GetMaxPKeysAvailable() : 0;
    if (keys)
        return static_cast<int>(keys);
    return mDelegate ? static_cast<int>(mDelegate->userDefaults().integer(QStringLiteral("LastPKeyCount"))) : 0;
}

QMenu* ZKMainWindow::modifyPopUpMenuForPKey(IQVD_GameKey* key, GAMEKEY_SHIFTSTATE shiftState)
{
    // One menu is kept and adapted at each call, so each part below has to be removed as well as
    // added: whatever the last key left behind is still there. The window keeps ownership of the
    // menu returned.
    QMenu* menu = mPkeyContextMenu.get();
    IQVD_Profile* profile = selectedProfile();
    if (!profile || !key)
        return menu;
    const auto family = static_cast<ASSIGNMENT_FAMILY>(mCurrentAssignment);
    const GAMEKEY_CODE code = key->GetCode();
    IQVD_Macro* onKey = profile->GetMacroOnGameKey(key, shiftState, family);
    // Set just for a recorded macro; Edit Macro and the play mode are offered on that condition.
    IQVD_Assignment* assigned = isRecorded(onKey) ? profile->GetAssignment(key, shiftState, family) : nullptr;

    if (family != QVDAF_LHC || code < kFirstStickKey) {
        // Takes away the stick items that an earlier stick key may have added.
        for (int tag : {kJoystickSeparator, kJoystick, kMouseSeparator, kMouse})
            removeTag(menu, tag);
    } else {
        const MACRO_FAMILY kind = onKey ? onKey->GetMacroFamily() : QVDM_NULL;
        // A key that already serves the stick gets a separate menu with the unassign entry alone.
        // The mouse case leaves out key 24, which is not part of the mouse range.
        if (kind == QVDM_JOYSTICK || (kind == QVDM_MOUSE && code > kFirstStickKey)) {
            mUnassignMenu->clear();
            if (kind == QVDM_JOYSTICK)
                addTagged(mUnassignMenu.get(), kUnassignJoystick,
                          localized("IDS_UNASSIGN_JOYSTICK", "Unassign &Joystick"));
            else
                addTagged(mUnassignMenu.get(), kUnassignMouse, localized("IDS_UNASSIGN_MOUSE", "Unassign &Mouse"));
            return mUnassignMenu.get();
        }
        IQVD_KeyboardModel* model = profiles()->GetKeyboardModel(family);
        IQVD_GameKey* mouseKey = model ? model->GetGameKeyByCode(kMouseStickKey) : nullptr;
        IQVD_Macro* onMouseKey = mouseKey ? profile->GetMacroOnGameKey(mouseKey, shiftState, family) : nullptr;
        // Key 25 speaks for the mouse as a whole. Key 24 is offered the joystick unless the mouse
        // is held, and never the mouse. Key 26, itself unassigned, is offered both, or the mouse
        // alone while key 25 holds it.
        const bool mouseHeld = onMouseKey && onMouseKey->GetMacroFamily() == QVDM_MOUSE;
        if (!findTag(menu, kJoystick) && !mouseHeld) {
            separator(menu, kJoystickSeparator);
            addTagged(menu, kJoystick, localized("IDS_ASSIGN_JOYSTICK", "Assign &Joystick"));
        }
        if (code == kFirstStickKey) {
            removeTag(menu, kMouse);
            removeTag(menu, kMouseSeparator);
        }
        if (mouseHeld) {
            removeTag(menu, kJoystick);
            removeTag(menu, kJoystickSeparator);
        }
        if (code > kFirstStickKey && !findTag(menu, kMouse)) {
            separator(menu, kMouseSeparator);
            addTagged(menu, kMouse, localized("IDS_ASSIGN_MOUSE", "Assign &Mouse"));
        }
    }

    // Built anew each time, as the profile's macros may have changed since the last opening.
    auto* macros = new QMenu(menu);
    addTagged(macros, kNewMacro, localized("1035", "&New Macro…"));
    IQVD_MacroContainer* container = profile->GetMacroContainer();
    // The tags given out below count the recorded macros in this order. actOnOption sorts and
    // counts in the same way, and the two must stay alike or a tag would pick another macro.
    container->Sort();
    const bool anyRecorded =
        std::any_of(container->begin(), container->end(), [](IQVD_Macro* macro) { return isRecorded(macro); });
    if (assigned) {
        addTagged(macros, kEditMacro, localized("1036", "&Edit Macro…"));
        macros->addSeparator();
        if (!mPlayModeItem) {
            mPlayModeItem = new QAction(localized("Macro_Play_Mode_Menu_Title", "&Play Mode"), menu);
            mPlayModeItem->setData(static_cast<int>(kPlayMode));
            mPlayModeItem->setMenu(mMacroPlayMenu);
            // Inserted before the second entry, so that it stands right under Macros.
            menu->insertAction(menu->actions().value(1), mPlayModeItem);
        }
        // Sets every mode, not just the current one: choosing a checkable action toggles its mark,
        // and this puts the marks right at the next opening.
        for (QAction* mode : mMacroPlayMenu->actions())
            mode->setChecked(mode->data().toInt() == kPlayMode + static_cast<int>(assigned->GetPlayMode()));
    } else {
        if (anyRecorded)
            macros->addSeparator();
        if (mPlayModeItem) {
            // Without a recorded macro on the key there is no play mode to set, so the item goes
            // until it is needed again.
            menu->removeAction(mPlayModeItem);
            delete mPlayModeItem;
        }
    }
    int tag = kFirstRecordedMacro;
    for (IQVD_Macro* macro : *container)
        if (isRecorded(macro))
            // The user's name as written: an ampersand is no mnemonic.
            addTagged(macros, tag++, nameOf(macro).replace(QLatin1Char('&'), QStringLiteral("&&")));
    QAction* item = findTag(menu, kMacrosItem);
    // The item gets its new submenu before the old one is deleted, so it does not point at a
    // deleted menu in between.
    QMenu* old = item->menu();
    item->setMenu(macros);
    delete old;
    return menu;
}

void ZKMainWindow::actOnOption(int tag, IQVD_GameKey* key)
{
    IQVD_Profile* profile = selectedProfile();
    if (!tag || !key || !profile)
        return;
    const auto family = static_cast<ASSIGNMENT_FAMILY>(mCurrentAssignment);
    const GAMEKEY_SHIFTSTATE shift = selectedShiftState();
    // Read again rather than passed in, because the menu has run since the key was clicked. It may
    // be null when the key is unassigned.
    IQVD_Macro* onKey = profile->GetMacroOnGameKey(key, shift, family);
    switch (tag) {
    case kNewMacro:
        // Held off while a new macro is made and switched on again after; macroManager returns
        // normally on a cancel too, so the second call is reached.
        if (mDelegate)
            mDelegate->setShouldLaunchAssigment(false);
        macroManager(key, true);
        if (mDelegate)
            mDelegate->setShouldLaunchAssigment(true);
        return;
    case kEditMacro:
        macroManager(key, false);
        return;
    case kRestoreDefault:
        profile->SetDefaultAssignment(key, shift, family);
        send(NOTIFY_PROFILE_CHANGED, profile);
        return;
    case kClearKey:
        profile->RemoveAssignment(key, shift, family);
        send(NOTIFY_PROFILE_CHANGED, profile);
        return;
    case kKeyStroke: {
        std::int32_t scanCode = 0;
        std::uint16_t modifiers = 0;
        // A cancelled dialog leaves before the factory is touched, so no construction is left half
        // done.
        if (!mDialogs.keyStroke || !mDialogs.keyStroke(scanCode, modifiers))
            return;
        IQVD_MacroFactory* factory = IQVD_MacroFactory::GetInstance();
        factory->BeginConstruction();
        factory->SetMacroFamily(QVDM_SINGLE_KEY);
        // The id is built from the key, the shift state and the family. finishAssignment can thus
        // replace a macro stored under the same id instead of adding a second one.
        factory->GenerateBoundSID(key, shift, family);
        factory->SetSingleKeyScanCode(scanCode);
        factory->SetSingleKeyModifierBits(modifiers);
        finishAssignment(key);
        return;
    }
    case kTextBlock: {
        ZKMainWindowDialogs::TextBlock block;
        // When the key already carries a text block, the dialog starts from it; otherwise from the
        // structure's defaults. The shortcut case below works the same way.
        if (const auto* text = QVD_DynamicCast<IQVD_MacroTextBlock>(onKey)) {
            block = {nameOf(text), text->GetText().c_str(), text->GetDelay(), text->IsUnicodePlayback()};
        }
        if (!mDialogs.textBlock || !mDialogs.textBlock(block))
            return;
        IQVD_MacroFactory* factory = IQVD_MacroFactory::GetInstance();
        factory->BeginConstruction();
        factory->SetMacroFamily(QVDM_TEXTBLOCK);
        factory->GenerateBoundSID(key, shift, family);
        factory->SetName(block.name);
        factory->SetTextBlock(block.text, block.unicodePlayback);
        factory->SetTextBlockDelay(block.delay);
        finishAssignment(key);
        return;
    }
    case kShortcut: {
        ZKMainWindowDialogs::Shortcut shortcut;
        if (const auto* shell = QVD_DynamicCast<IQVD_MacroShell>(onKey))
            shortcut = {nameOf(shell), shell->GetShell(), shell->GetShellDir()};
        if (!mDialogs.shortcut || !mDialogs.shortcut(shortcut))
            return;
        IQVD_MacroFactory* factory = IQVD_MacroFactory::GetInstance();
        factory->BeginConstruction();
        factory->SetMacroFamily(QVDM_SHELL);
        factory->SetName(shortcut.name);
        factory->SetShellCmd(shortcut.path, shortcut.folder);
        factory->GenerateBoundSID(key, shift, family);
        finishAssignment(key);
        return;
    }
    case kScript:
        // A script is assigned as a built-in function, so it takes the path of the Function
        // submenu.
        assignFunction(QVDMF_RUN_SCRIPT, localized("Script_Name", "Script"), key);
        return;
    case kJoystick:
        // The stick is one joystick: all its keys go together.
        for (GAMEKEY_CODE code = kFirstStickKey; code <= kLastStickKey; ++code)
            assignJoystickToGameKey(code);
        return;
    case kMouse:
        for (GAMEKEY_CODE code = kMouseStickKey; code <= kLastStickKey; ++code)
            assignMouseToGameKey(code);
        return;
    case kUnassignJoystick:
    case kUnassignMouse:
        // Both entries lead to the same routine, which clears the whole stick whichever mode it
        // had.
        unassignJoystick();
        return;
    default:
        break;
    }
    // Both bounds are exclusive: kFunctions itself is the submenu's own item and assigns nothing.
    if (tag > kFunctions && tag < kFunctions + 10) {
        for (const FunctionItem& item : kFunctionItems)
            if (kFunctions + static_cast<int>(item.function) == tag)
                assignFunction(item.function, withoutMnemonic(localized(item.key, item.english)), key);
        return;
    }
    // The tag's distance from kPlayMode is the play mode, from 1 to 4. kPlayMode itself belongs to
    // the item that holds the submenu.
    if (tag > kPlayMode && tag <= kPlayMode + 4) {
        if (IQVD_Assignment* assignment = profile->GetAssignment(key, shift, family)) {
            assignment->SetPlayMode(static_cast<ASSIGNMENT_PLAYMODE>(tag - kPlayMode));
            send(NOTIFY_PROFILE_CHANGED, profile);
        }
        return;
    }
    // Recorded macros are numbered upwards from kFirstRecordedMacro and must stay below the
    // play-mode tags.
    if (tag >= kFirstRecordedMacro && tag < kPlayMode) {
        // The n-th recorded macro in the menu's (sorted) order.
        IQVD_MacroContainer* container = profile->GetMacroContainer();
        container->Sort();
        IQVD_Macro* chosen = nullptr;
        // Counts recorded macros alone, since n++ is not reached for the others. With recorded A,
        // bound B and recorded C, the tag kFirstRecordedMacro + 1 passes A, skips B and picks C.
        int n = kFirstRecordedMacro;
        for (IQVD_Macro* macro : *container)
            if (isRecorded(macro) && n++ == tag)
                chosen = macro;
        if (!chosen)
            return;
        // A bound macro belongs to its key alone and goes with it.
        if (onKey && !isRecorded(onKey) && onKey != chosen)
            profile->RemoveMacro(onKey);
        profile->SetAssignment(key, shift, chosen, family);
        send(NOTIFY_PROFILE_CHANGED, profile);
    }
}

void ZKMainWindow::finishAssignment(IQVD_GameKey* key)
{
    IQVD_MacroFactory* factory = IQVD_MacroFactory::GetInstance();
    // The last step of each construction: the caller has begun one and set its parts, and the
    // finished macro is owned here until the profile takes it.
    IQVD_Macro* macro = factory->GetProduct();
    IQVD_Profile* profile = selectedProfile();
    if (!macro || !profile) {
        // With no profile to receive it, the macro has no other owner and is destroyed here.
        if (macro)
            factory->Destroy(macro);
        return;
    }
    // The macro that had the same id comes back from the profile and is destroyed here, as nothing
    // else owns it now.
    if (IQVD_Macro* replaced = profile->ReplaceMacroBySID(macro))
        factory->Destroy(replaced);
    // Shift state and family are read again, so they must not have changed since the caller built
    // the id from them.
    profile->SetAssignment(key, selectedShiftState(), macro, static_cast<ASSIGNMENT_FAMILY>(mCurrentAssignment));
    send(NOTIFY_PROFILE_CHANGED, profile);
}

void ZKMainWindow::assignFunction(std::uint32_t function, const QString& name, IQVD_GameKey* key)
{
    // Tested before the factory is used, so that no macro is begun for which there is no profile
    // or key.
    if (!selectedProfile() || !key)
        return;
    IQVD_MacroFactory* factory = IQVD_MacroFactory::GetInstance();
    factory->BeginConstruction();
    factory->SetMacroFamily(QVDM_FUNCTION);
    factory->SetName(name);
    factory->SetFunction(static_cast<MACRO_FUNCTION>(function));
    factory->GenerateBoundSID(key, selectedShiftState(), static_cast<ASSIGNMENT_FAMILY>(mCurrentAssignment));
    finishAssignment(key);
}

void ZKMainWindow::assignJoystickToGameKey(GAMEKEY_CODE code)
{
    assignStickMacro(code, QVDM_JOYSTICK, localized("IDS_JOYSTICK", "Joystick"));
}

void ZKMainWindow::assignMouseToGameKey(GAMEKEY_CODE code)
{
    assignStickMacro(code, QVDM_MOUSE, localized("IDS_MOUSE", "Mouse"));
}

void ZKMainWindow::assignStickMacro(GAMEKEY_CODE code, int macroFamily, const QString& name)
{
    IQVD_KeyboardModel* model = profiles()->GetKeyboardModel(static_cast<ASSIGNMENT_FAMILY>(mCurrentAssignment));
    IQVD_GameKey* key = model ? model->GetGameKeyByCode(code) : nullptr;
    // A code the model does not know is skipped, so the loops over the stick's keys can run over
    // the full range.
    if (!key || !selectedProfile())
        return;
    IQVD_MacroFactory* factory = IQVD_MacroFactory::GetInstance();
    factory->BeginConstruction();
    factory->SetMacroFamily(static_cast<MACRO_FAMILY>(macroFamily));
    factory->SetName(name);
    factory->GenerateBoundSID(key, selectedShiftState(), static_cast<ASSIGNMENT_FAMILY>(mCurrentAssignment));
    // Each key gets a macro of its own and sends its own change notification; assigning the
    // joystick does so for up to five keys.
    finishAssignment(key);
}

void ZKMainWindow::unassignJoystick()
{
    IQVD_Profile* profile = selectedProfile();
    const auto family = static_cast<ASSIGNMENT_FAMILY>(mCurrentAssignment);
    IQVD_KeyboardModel* model = profiles()->GetKeyboardModel(family);
    if (!profile || !model)
        return;
    for (GAMEKEY_CODE code = kFirstStickKey; code <= kLastStickKey; ++code)
        if (IQVD_GameKey* key = model->GetGameKeyByCode(code))
            profile->RemoveAssignment(key, selectedShiftState(), family);
    // Sent once after the loop rather than for each key, so the list and the captions are rebuilt
    // a single time.
    send(NOTIFY_PROFILE_CHANGED, profile);
}

void ZKMainWindow::showMacroManagerWindow()
{
    // Without a key the manager just edits the profile's macros; what is selected there is
    // assigned to nothing.
    macroManager(nullptr, false);
}

void ZKMainWindow::macroManager(IQVD_GameKey* key, bool create)
{
    IQVD_Profile* profile = selectedProfile();
    if (!profile || !mDialogs.macroManager)
        return;
    IQVD_ProfileFactory* factory = IQVD_ProfileFactory::GetInstance();
    // The dialog works on a copy, so a cancel needs no undoing: the copy is destroyed and the
    // profile was not touched.
    factory->BeginConstructionCopy(profile);
    IQVD_Profile* copy = factory->GetProduct();
    if (!copy)
        return;
    const auto family = static_cast<ASSIGNMENT_FAMILY>(mCurrentAssignment);
    const GAMEKEY_SHIFTSTATE shift = selectedShiftState();
    IQVD_Macro* onKey = key ? profile->GetMacroOnGameKey(key, shift, family) : nullptr;
    // Kept as an id, because the copy holds macro objects of its own and pointers into the
    // original end with it.
    const QString keySID = sidOf(onKey);
    // Goes in as the key's present macro and comes back as the one selected in the dialog.
    QString selectedSID = keySID;
    if (!mDialogs.macroManager(copy, create, selectedSID)) {
        factory->Destroy(copy);
        return;
    }
    send(NOTIFY_PROFILE_EDITED, copy);
    // The key's bound macro is taken out of the copy before the manager receives it. A recorded
    // macro stays, as other keys may use it.
    if (!keySID.isEmpty())
        if (IQVD_Macro* bound = copy->GetMacroBySID(IQVD_String(keySID)); bound && !isRecorded(bound))
            copy->RemoveMacro(bound);
    // The copy takes the profile's place; the profile is gone after this.
    profiles()->UpdateProfile(copy);
    // The pointer may still name the original, which no longer exists, so it moves to the copy.
    mPrevSelectedProfile = copy;
    if (IQVD_Macro* chosen = selectedSID.isEmpty() ? nullptr : copy->GetMacroBySID(IQVD_String(selectedSID));
        chosen && key) {
        // `profile` must not be used any more here, so the assignment goes to the copy.
        copy->SetAssignment(key, shift, chosen, family);
        send(NOTIFY_PROFILE_CHANGED, copy);
    }
    send(NOTIFY_PREFERENCES_CHANGED, nullptr);
}

// ------------------------------------------------------------ the bus

void ZKMainWindow::activateForApplicationInFront()
{
    // An edit leaves no profile active; the application in front gets its
    // profile back once the burst of changes has been handled.
    if (mActivationPending || !mDelegate)
        return;
    // Further changes before the timer fires find this set and add no second activation, so a
    // burst of notifications ends in one.
    mActivationPending = true;
    // With mWindow as its context, the timer is dropped if the window is deleted first, and `this`
    // is not used after its end.
    QTimer::singleShot(0, mWindow, [this] {
        // Cleared before sending, so that a change caused by the activation can ask for another
        // one.
        mActivationPending = false;
        QString signature = mDelegate->currentSignature();
        // The context points at a local string and is valid just during the call. A null signature
        // is sent as a null pointer.
        send(NOTIFY_ACTIVATE_FOR_APPLICATION, signature.isNull() ? nullptr : &signature);
    });
}

void ZKMainWindow::notificationDidOccur(std::uint32_t id, IQVD_Object*, void* context)
{
    switch (id) {
    case NOTIFY_PROFILE_ACTIVATED:
        // Another profile may put other macros on the stick, so its mode is settled anew at each
        // activation.
        toggleJoystickAndMouseAssignment();
        send(NOTIFY_JOYSTICK_MOUSE_STOP, nullptr);
        break;
    case NOTIFY_PROFILE_ADDED:
        // deleteProfile sends this with the profile it is about to remove. The context is compared
        // as an address and not read through, here and in the next case.
        if (context == mPrevSelectedProfile)
            mPrevSelectedProfile = nullptr;
        break;
    case NOTIFY_PROFILE_DELETED:
        if (context == mPrevSelectedProfile)
            mPrevSelectedProfile = nullptr;
        activateForApplicationInFront();
        break;
    case NOTIFY_PROFILE_REPLACED: {
        // The held profile of the same string id is destroyed next.
        auto* replacement = static_cast<IQVD_Profile*>(context);
        // Reads the id of the held profile, which works because the notice comes before that
        // profile is destroyed. The context must be an IQVD_Profile pointer, as the cast from
        // void* cannot check it.
        if (replacement && mPrevSelectedProfile && sidOf(mPrevSelectedProfile) == sidOf(replacement))
            mPrevSelectedProfile = replacement;
        break;
    }
    case NOTIFY_PROFILE_CHANGED: {
        IQVD_Profile* selected = selectedProfile();
        // 0 is passed when nothing is selected. -1 would make populateProfiles look up the
        // selection once more, which has just proved empty.
        populateProfiles(selected ? selected->GetID() : 0);
        populateAssignments();
        activateForApplicationInFront();
        break;
    }
    case NOTIFY_GAMEKEY_SHIFT_DOWN:
        if (const auto* event = static_cast<const QVD_EVENT*>(context);
            event && event->data != static_cast<std::uint32_t>(selectedShiftState())) {
            // Checks the matching M-key first, because toggleJoystickAndMouseAssignment reads the
            // shift state from the M-keys. An event for the state already shown is skipped above.
            modeKeyClickedHW(event->device, event->data);
            toggleJoystickAndMouseAssignment();
        }
        break;
    // Observed notifications without a case end here. One is NOTIFY_UI_PROFILE_SELECTED, which
    // populateProfiles sends while a NOTIFY_PROFILE_CHANGED is being handled; answering it with
    // another rebuild would make the window call itself in a loop.
    default:
        break;
    }
}
