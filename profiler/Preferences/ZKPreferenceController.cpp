/*
 * Runs the preferences window as a modal session. showWindow loads the stored settings into the
 * controls, edits stay in the controls and a few members, and either applyChanges stores them all
 * or cancelChanges drops them. The chosen profiles are kept as string ids and the hot key as scan
 * codes, apart from the text on screen. While the hot key field is active, a recorder captures
 * keys and its events come back through the notification bridge. Check boxes are mostly set with
 * their signals blocked, so enableControls has to follow such changes.
 */
#include "Preferences/ZKPreferenceController.h"

#include "DialogControllers/ZKDialogController.h"
#include "DialogControllers/ZKDialogView.h"
#include "EDM/CQVD_DeviceMgr.h"
#include "Model/Interface/IQVD_Event.h"
#include "Model/Interface/IQVD_Profile.h"
#include "Model/Interface/NotificationIds.h"
#include "Model/Shared/ZKNotificationDispatcher.h"
#include "ProfileMgr/CMacroRecorder.h"
#include "ProfileMgr/IQVD_ProfileMgr.h"
#include "Utilities/KeyCodes.h"
#include "Utilities/ProfilerIdentity.h"
#include "Utilities/ZKHotKeyHandler.h"
#include "ViewControllers/ZKAppController.h"
#include "ViewControllers/ZKAppHelpers.h"
#include "ViewControllers/ZKMainWindowController.h"

#include "platform/SuiteTrees.h"
#include "platform/UserDefaults.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScopedValueRollback>
#include <QSpinBox>
#include <QTabWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace {

QString preferenceText(const char* key, const char* english)
{
    return ZKDialogController::localized(key, english);
}

ZKNotificationDispatcher* preferenceBus()
{
    // Gives null when there is no bridge, as may be the case during exit, so callers test the
    // result.
    return ZKNotificationDispatcher::HasInstance() ? ZKNotificationDispatcher::GetInstance() : nullptr;
}

IQVD_ProfileMgr* profileManagerIfAny()
{
    return IQVD_ProfileMgr::HasInstance() ? IQVD_ProfileMgr::GetInstance() : nullptr;
}

std::uint32_t hotKeyBytesSwapped(std::uint32_t value)
{
    // Reverses the four bytes: 0x11223344 becomes 0x44332211. Doing it twice gives the first value
    // back.
    return (value >> 24) | ((value >> 8) & 0xFF00u) | ((value << 8) & 0xFF0000u) | (value << 24);
}

QCheckBox* namedCheckBox(const char* key, const char* english)
{
    auto* box = new QCheckBox(preferenceText(key, english));
    // The ampersand marks the shortcut letter on screen and would be noise in a spoken name, so
    // "the &hot key:" is read as "the hot key:".
    box->setAccessibleName(QString(box->text()).remove(QLatin1Char('&')));
    return box;
}

void setCheckedQuietly(QCheckBox* box, bool checked)
{
    // With signals blocked the toggled handlers do not run, so callers update the enabled state of
    // dependent controls themselves.
    const QSignalBlocker quiet(box);
    box->setChecked(checked);
}

// The stepper beside the interval field: the arrows of a spin box whose own
// text stays hidden, since the field shows the number.
class IntervalStepper : public QSpinBox
{
public:
    IntervalStepper()
    {
        lineEdit()->hide();
        setFixedWidth(22);
        // A spin box starts with the range 0 to 99 and holds its value to that, so the interval's
        // own limits have to be set.
        setRange(static_cast<int>(ZKPreferenceController::kMinInterval),
                 static_cast<int>(ZKPreferenceController::kMaxInterval));
    }
};

// The whole number the interval field's digits give, held to what the
// settings keep (more digits than a 64-bit number holds count as the most).
std::int64_t intervalFromDigits(const QString& digits)
{
    // Leading zeros must not count towards the length test below: "00020" becomes "20" and gives
    // 20.
    QString significant = digits;
    while (significant.startsWith(QLatin1Char('0')))
        significant.remove(0, 1);
    // Eleven or more digits are answered without conversion, one above the limit, so callers that
    // cap the value arrive at kMaxInterval. Ten digits always fit into 64 bits but may still
    // exceed the limit.
    if (significant.size() > 10)
        return ZKPreferenceController::kMaxInterval + 1;
    bool ok = false;
    const std::int64_t value = significant.toLongLong(&ok);
    // Conversion fails when nothing is left, as for an empty field or "000", and that counts as 0.
    return ok ? value : 0;
}

} // namespace

ZKPreferenceController::ZKPreferenceController(ZKAppController* delegate)
    : mDelegate(delegate), mMacroRecorder(std::make_unique<CMacroRecorder>())
{
    buildWindow();
}

ZKPreferenceController::~ZKPreferenceController()
{
    // The bridge holds a plain pointer to this object. Leaving it first means that nothing raised
    // while the recorder stops can call back into a controller being destroyed.
    if (ZKNotificationDispatcher* bridge = preferenceBus())
        bridge->RemoveObserver(this);
    mMacroRecorder->StopRecording();
    // The recorder's events go back before the factories do.
    mMacroRecorder.reset();
    // The pointer empties itself when the box closes and deletes itself, so this deletes a box
    // only if one is still there.
    delete mSheet.data();
}

std::unique_ptr<ZKPreferenceController> makeZKPreferenceController(ZKAppController* delegate)
{
    return std::make_unique<ZKPreferenceController>(delegate);
}

void ZKPreferenceController::buildWindow()
{
    mWindow = std::make_unique<ZKDialogView>(nullptr, Qt::Window);
    mWindow->setObjectName(QStringLiteral("ZKPreferences"));
    mWindow->setWindowTitle(preferenceText("Preferences_Window_Title", "Preferences"));
    mWindow->setFixedSize(460, 300);
    // Closing the window from its frame counts as Cancel. Outside a session there is nothing to
    // end, so the handler only lets the window close.
    mWindow->setCloseHandler([this] {
        if (mInSession)
            cancelChanges();
        return true;
    });

    // Made without a parent: the grid layout below hands it to the window, which then owns it and
    // its pages.
    mMainTabView = new QTabWidget;
    mMainTabView->setAccessibleName(preferenceText("Preferences_Tabs", "Preferences"));
    QWidget* general = buildGeneralTab();
    // The object name identifies the page for selectedTabIdentifier. Restore Defaults and Help
    // compare it, so they do not depend on the translated tab title or on the tab's position.
    general->setObjectName(QString::fromLatin1(kGeneralTab));
    mMainTabView->addTab(general, preferenceText("Preferences_General_Tab", "&General"));
    QWidget* profilesTab = buildProfilesTab();
    profilesTab->setObjectName(QString::fromLatin1(kProfilesTab));
    mMainTabView->addTab(profilesTab, preferenceText("Preferences_Profiles_Tab", "&Profiles"));
    // The profiles-to-go tab is there from the start and shown only while a
    // device that keeps profiles is attached.
    mGameSettingsToGoView = buildProfilesToGoTab();
    mGameSettingsToGoView->setObjectName(QString::fromLatin1(kProfilesToGoTab));
    mMainTabView->addTab(mGameSettingsToGoView, preferenceText("Game_Settings_To_Go", "Profiles to &Go"));
    // Index 2 is the tab added just above; a tab inserted before it would shift this number.
    mMainTabView->setTabVisible(2, false);

    const ZKDialogView::Buttons buttons = mWindow->makeStandardButtons();
    mHelpButton = buttons.help;
    mCancelButton = buttons.cancel;
    mOKButton = buttons.ok;
    mResetButton = new QPushButton(preferenceText("Preferences_Reset", "Restore Defaults"));
    mResetButton->setAccessibleName(preferenceText("Preferences_Reset_Name", "Restore the defaults of this tab"));
    mOKButton->setDefault(true);

    auto* layout = new QGridLayout(mWindow.get());
    layout->addWidget(mMainTabView, 0, 0, 1, 5);
    layout->addWidget(mHelpButton, 1, 0);
    layout->addWidget(mResetButton, 1, 1);
    // The empty third column takes the spare width, which keeps Help and Restore Defaults at the
    // left and Cancel and OK at the right.
    layout->setColumnStretch(2, 1);
    layout->addWidget(mCancelButton, 1, 3);
    layout->addWidget(mOKButton, 1, 4);

    // Each tab's controls, then the buttons below; a tab not shown is passed over.
    QWidget* const order[] = {mOpenAtLogin, mNotifyOnOrvellaDisplay, mQuickMacroOptions[0], mQuickMacroOptions[1],
                              mQuickMacroOptions[2], mEnableDefaultProfileChkBox, mEnableDefaultProfileCmbBox,
                              mEnablePersistantProfileChkBox, mEnablePersistantProfileCmbBox,
                              mEnableProfileCyclingChkBox, mFieldEditor, mClearButton, mEnableAutoSave,
                              mAutoSaveTxtField, mSaveDuration, mDeviceAccessNotification, mHelpButton,
                              mResetButton, mCancelButton, mOKButton};
    // Links each control to the next, so 20 controls make 19 links. It runs after the layout has
    // taken the tabs, because setTabOrder needs both widgets in the same window.
    for (std::size_t n = 0; n + 1 < std::size(order); ++n)
        QWidget::setTabOrder(order[n], order[n + 1]);

    QObject::connect(mResetButton, &QPushButton::clicked, this, [this] { resetToDefault(); });
    QObject::connect(mHelpButton, &QPushButton::clicked, this, [this] { showHelp(); });
    QObject::connect(mCancelButton, &QPushButton::clicked, this, [this] { cancelChanges(); });
    QObject::connect(mOKButton, &QPushButton::clicked, this, [this] { applyChanges(); });
}

QWidget* ZKPreferenceController::buildGeneralTab()
{
    auto* page = new QWidget;
    mOpenAtLogin = namedCheckBox("Preferences_Open_At_Login", "Start Halvex Zentrik when I log in");
    mNotifyOnOrvellaDisplay = namedCheckBox("Preferences_Profile_LCD", "Show profile activations on the LCD");
    auto* quickMacros = new QGroupBox(preferenceText("Preferences_Quick_Macros", "Quick macros"));
    auto* quickLayout = new QVBoxLayout(quickMacros);
    // The position in this array is what counts: 0 is delays, 1 is the LCD, 2 is the keys on the
    // LCD. Loading, restoring defaults and storing all address the options by these numbers, and
    // option 2 depends on option 1.
    mQuickMacroOptions = {namedCheckBox("Preferences_QM_Delays", "Record the delays between keys"),
                          namedCheckBox("Preferences_QM_LCD", "Show the recording on the LCD"),
                          namedCheckBox("Preferences_QM_LCD_Events", "Show the recorded keys on the LCD")};
    for (QCheckBox* option : mQuickMacroOptions) {
        quickLayout->addWidget(option);
        QObject::connect(option, &QCheckBox::toggled, this, [this] { quickMacroOptionsChanged(); });
    }
    auto* layout = new QVBoxLayout(page);
    layout->addWidget(mOpenAtLogin);
    layout->addWidget(mNotifyOnOrvellaDisplay);
    layout->addWidget(quickMacros);
    layout->addStretch();
    return page;
}

QWidget* ZKPreferenceController::buildProfilesTab()
{
    auto* page = new QWidget;
    mEnableDefaultProfileChkBox = namedCheckBox("Preferences_Default_Profile", "Use a default profile:");
    mEnableDefaultProfileCmbBox = new QComboBox;
    mEnableDefaultProfileCmbBox->setAccessibleName(preferenceText("Preferences_Default_Profile_List", "Default profile"));
    mEnablePersistantProfileChkBox = namedCheckBox("Preferences_Persistent_Profile", "Always use this profile:");
    mEnablePersistantProfileCmbBox = new QComboBox;
    mEnablePersistantProfileCmbBox->setAccessibleName(
        preferenceText("Preferences_Persistent_Profile_List", "Persistent profile"));
    mEnableProfileCyclingChkBox = namedCheckBox("Preferences_Profile_Cycling", "Switch profiles with the &hot key:");
    mFieldEditor = new ZKFieldEditor(this);
    mFieldEditor->setCapturesAllKeys(true);
    // Typed keys must not land in the field as characters. Its text is built from mKeyStroke,
    // which the recorder's events fill.
    mFieldEditor->setReadOnly(true);
    mFieldEditor->setFocusPolicy(Qt::StrongFocus);
    mFieldEditor->setAccessibleName(preferenceText("Preferences_Hot_Key_Field", "Profile hot key"));
    mClearButton = new QPushButton(preferenceText("Clear", "Clear"));
    mClearButton->setAccessibleName(preferenceText("Preferences_Hot_Key_Clear", "Clear the hot key"));

    auto* layout = new QGridLayout(page);
    layout->addWidget(mEnableDefaultProfileChkBox, 0, 0, 1, 2);
    layout->addWidget(mEnableDefaultProfileCmbBox, 1, 0, 1, 2);
    layout->addWidget(mEnablePersistantProfileChkBox, 2, 0, 1, 2);
    layout->addWidget(mEnablePersistantProfileCmbBox, 3, 0, 1, 2);
    layout->addWidget(mEnableProfileCyclingChkBox, 4, 0, 1, 2);
    layout->addWidget(mFieldEditor, 5, 0);
    layout->addWidget(mClearButton, 5, 1);
    layout->setRowStretch(6, 1);

    for (QCheckBox* box : {mEnableDefaultProfileChkBox, mEnablePersistantProfileChkBox, mEnableProfileCyclingChkBox})
        QObject::connect(box, &QCheckBox::toggled, this, [this] { enableControls(); });
    // The activated signal comes only from a choice by the user. A signal for every index change
    // would also fire while populateProfiles clears and refills the lists, and would overwrite the
    // remembered string ids.
    QObject::connect(mEnableDefaultProfileCmbBox, &QComboBox::activated, this, [this] { defaultProfileChanged(); });
    QObject::connect(mEnablePersistantProfileCmbBox, &QComboBox::activated, this,
                     [this] { persistentProfileChanged(); });
    QObject::connect(mClearButton, &QPushButton::clicked, this, [this] { clearProfileCyclingField(); });
    return page;
}

QWidget* ZKPreferenceController::buildProfilesToGoTab()
{
    auto* page = new QWidget;
    mEnableAutoSave = namedCheckBox("Preferences_Auto_Save", "Save the profiles to the device every");
    mAutoSaveTxtField = new QLineEdit;
    mAutoSaveTxtField->setAccessibleName(preferenceText("Preferences_Interval_Field", "Saving interval in minutes"));
    mAutoSaveTxtField->setAlignment(Qt::AlignRight);
    mAutoSaveTxtField->setFixedWidth(90);
    mSaveDuration = new IntervalStepper;
    mSaveDuration->setAccessibleName(preferenceText("Preferences_Interval_Stepper", "Change the saving interval"));
    auto* minutes = new QLabel(preferenceText("Preferences_Minutes", "minutes"));
    minutes->setBuddy(mAutoSaveTxtField);
    mDeviceAccessNotification = namedCheckBox("Preferences_Device_Access_LCD", "Show access to the device's memory on the LCD");

    auto* interval = new QHBoxLayout;
    interval->addSpacing(20);
    interval->addWidget(mAutoSaveTxtField);
    interval->addWidget(mSaveDuration);
    interval->addWidget(minutes);
    interval->addStretch();
    auto* layout = new QVBoxLayout(page);
    layout->addWidget(mEnableAutoSave);
    layout->addLayout(interval);
    layout->addWidget(mDeviceAccessNotification);
    layout->addStretch();

    QObject::connect(mEnableAutoSave, &QCheckBox::toggled, this, [this] { enableControls(); });
    // textEdited is silent when the program sets the text, so code that calls setText on this
    // field also calls intervalTextDidChange.
    QObject::connect(mAutoSaveTxtField, &QLineEdit::textEdited, this, [this] { intervalTextDidChange(); });
    QObject::connect(mSaveDuration, &QSpinBox::valueChanged, this, [this](int value) {
        // While the field itself moves the stepper, the number must not be written back: typing 2
        // on the way to 20 would at once turn into kMinInterval if that is larger.
        if (!mSettlingInterval)
            mAutoSaveTxtField->setText(QString::number(value));
    });
    return page;
}

QWidget* ZKPreferenceController::window() const
{
    return mWindow.get();
}

platform::LoginItem ZKPreferenceController::loginItem()
{
    // Writing and removing the autostart entry both build their item here, so both work on the
    // same id.
    return {QString::fromLatin1(kProfilerBundleIdentifier), preferenceText("4670", "Halvex Zentrik"),
            QCoreApplication::applicationFilePath(), {QString::fromLatin1(ZKAppController::kLoginItemArgument)}};
}

bool ZKPreferenceController::canStartAtLogin()
{
    return platform::SuiteTrees::isInstalledProgram(QCoreApplication::applicationFilePath());
}

// Brings the autostart entry in line with the stored setting, whereas addAppToLoginItems takes the
// state it is given. A copy that is not an installed program leaves the entry alone, and a failure
// is only logged.
void ZKPreferenceController::followLoginSetting(const platform::UserDefaults& settings)
{
    if (!canStartAtLogin())
        return;
    const bool enabled = settings.boolean(QStringLiteral("AutostartEnable"));
    const platform::LoginItem item = loginItem();
    if (!platform::LoginItems().setEnabled(item, enabled))
        qWarning("Preferences: the autostart entry %s could not be %s", qUtf8Printable(item.id),
                 enabled ? "written" : "removed");
}

std::int32_t ZKPreferenceController::storedHotKey(std::int16_t scanCode, std::uint16_t modifiers)
{
    // No key and no modifiers is stored as -1, the value loadHotKey takes to mean that there is no
    // hot key.
    if (scanCode < 0 && modifiers == 0)
        return -1;
    // The scan code goes into the upper 16 bits and the modifiers into the lower, then the bytes
    // are reversed for storage: scan code 0x001E with modifiers 0x0002 makes 0x001E0002 and is
    // stored as 0x02001E00.
    const auto value = (static_cast<std::uint32_t>(static_cast<std::uint16_t>(scanCode)) << 16) | modifiers;
    return static_cast<std::int32_t>(hotKeyBytesSwapped(value));
}

QMessageBox* ZKPreferenceController::sheet() const
{
    return mSheet;
}

QString ZKPreferenceController::selectedTabIdentifier() const
{
    const QWidget* page = mMainTabView->currentWidget();
    return page ? page->objectName() : QString();
}

bool ZKPreferenceController::isCapturing() const
{
    return mMacroRecorder->IsRecording();
}

int ZKPreferenceController::showWindow()
{
    // The window is already up, so a second request changes nothing and must not reload the
    // controls over the user's edits.
    if (mInSession)
        return 0;
    mMainTabView->setCurrentIndex(0);
    displayGameSettingsToGoTabViewItem(profilesToGoDeviceAttached());
    // The order matters: loading sets the two remembered profile ids, populateProfiles then looks
    // for them in the lists, and enableControls comes last because it reads check boxes that were
    // set without signals and the hot key text.
    loadUIElements();
    populateProfiles();
    enableControls();
    // The keyboard starts at the first tab's first control it can reach.
    (mOpenAtLogin->isEnabled() ? mOpenAtLogin : mNotifyOnOrvellaDisplay)->setFocus();
    // Over the main window while it shows, as the profiler's other windows open.
    if (const ZKMainWindowController* main = mDelegate ? mDelegate->mainWindowController() : nullptr)
        PlaceOverWindow(mWindow.get(), main->attachedWindow());
    // Set before the session starts, because OK, Cancel, the close handler and key capture all do
    // nothing while it is false.
    mInSession = true;
    return StartModalSessionForWindow(mWindow.get());
}

bool ZKPreferenceController::profilesToGoDeviceAttached() const
{
    CQVD_DeviceMgr* devices = mDelegate ? mDelegate->deviceManager() : nullptr;
    if (!devices)
        return false;
    std::array<std::uint32_t, 16> ids{};
    // Goes in as the room in the array and comes back as the number of devices. The loop tests
    // both the count and the array size, so at most 16 devices are looked at.
    std::uint32_t count = ids.size();
    if (devices->EnumDevices(ids.data(), &count) != 0)
        return false;
    for (std::uint32_t n = 0; n < count && n < ids.size(); ++n)
        if (devices->IsProfilesToGoSupported(ids[n]))
            return true;
    return false;
}

void ZKPreferenceController::displayGameSettingsToGoTabViewItem(bool show)
{
    // Only the tab's visibility changes. Its controls exist and are loaded either way, so
    // applyChanges can read them while the tab is hidden.
    mMainTabView->setTabVisible(mMainTabView->indexOf(mGameSettingsToGoView), show);
}

void ZKPreferenceController::loadUIElements()
{
    // Needs a delegate, since the settings belong to it.
    platform::UserDefaults& settings = mDelegate->userDefaults();
    const auto flag = [&settings](const char* key) { return settings.boolean(QString::fromLatin1(key)); };
    setCheckedQuietly(mOpenAtLogin, flag("AutostartEnable"));
    // In a build tree the box still shows the stored setting but cannot be changed, and the tool
    // tip says why.
    mOpenAtLogin->setEnabled(canStartAtLogin());
    mOpenAtLogin->setToolTip(canStartAtLogin()
                                 ? QString()
                                 : preferenceText("Preferences_Open_At_Login_Build_Tree",
                                                  "This copy runs from a build tree, which no login starts; "
                                                  "install the suite to start it at login."));
    setCheckedQuietly(mNotifyOnOrvellaDisplay, flag("ProfileActivationLCDEnable"));
    setCheckedQuietly(mQuickMacroOptions[0], flag("QuickMacroDelaysEnable"));
    setCheckedQuietly(mQuickMacroOptions[1], flag("QuickMacroLCDEnable"));
    // The third option means something only along with the second, so a stored pair of LCD off and
    // keys on loads as unticked.
    setCheckedQuietly(mQuickMacroOptions[2], mQuickMacroOptions[1]->isChecked() && flag("QuickMacroLCDEventsEnable"));
    mQuickMacroOptions[2]->setEnabled(mQuickMacroOptions[1]->isChecked());
    setCheckedQuietly(mEnableDefaultProfileChkBox, flag("DefaultProfileEnable"));
    mDefaultProfileSID = settings.string(QStringLiteral("DefaultProfile"));
    setCheckedQuietly(mEnablePersistantProfileChkBox, flag("PersistentProfileEnable"));
    mPersistentProfileSID = settings.string(QStringLiteral("PersistentProfile"));
    // A setting that gives no keystroke falls back to -1, which leaves the field empty and the box
    // unticked.
    loadHotKey(ZKHotKeyHandler::keystrokeFromSetting(settings.value(QString::fromLatin1(
                                                          ZKHotKeyHandler::kProfileCyclingCmdKey)))
                   .value_or(-1));
    setCheckedQuietly(mEnableAutoSave, flag("AutoFlashEnable"));
    const double minutes = settings.real(QStringLiteral("AutoFlashIntervalMin"));
    std::int64_t interval = kMinInterval;
    // The limits are compared as doubles before the conversion, because converting a double beyond
    // the integer's range is undefined. Fractions are cut, so 20.9 becomes 20 when it lies between
    // the limits, and a value that is not a number fails both tests and leaves the minimum.
    if (minutes >= static_cast<double>(kMaxInterval))
        interval = kMaxInterval;
    else if (minutes > static_cast<double>(kMinInterval))
        interval = static_cast<std::int64_t>(minutes);
    mAutoSaveTxtField->setText(QString::number(interval));
    // Setting the text raised no edit signal, so the stepper is brought in line here.
    intervalTextDidChange();
    setCheckedQuietly(mDeviceAccessNotification, flag("AutoFlashLCDEnable"));
}

void ZKPreferenceController::loadHotKey(std::int32_t command)
{
    mProfileCyclingCmd = command;
    setCheckedQuietly(mEnableProfileCyclingChkBox, command != -1);
    mKeyStroke.clearCodes();
    // The upper half is the scan code and the lower half the modifiers: 0x001E0002 gives 0x001E
    // and 0x0002. A command of -1 gives scan code -1, and the stroke stays empty.
    const auto scanCode = static_cast<std::int16_t>(command >> 16);
    if (scanCode != -1) {
        mKeyStroke.addScanCode(scanCode);
        const auto modifiers = static_cast<std::uint16_t>(command & 0xFFFF);
        for (int index = 0; index < GetCountOfModifier(); ++index) {
            const MODIFIER_NAME_INFO& modifier = GetModiferInfoAtIndex(index);
            // Each modifier whose bit is set joins the stroke under its own key code, after the
            // main key.
            if (modifiers & modifier.wBitMask)
                mKeyStroke.addScanCode(static_cast<std::int16_t>(modifier.wKeyCode));
        }
    }
    mFieldEditor->setText(mKeyStroke.formatString());
}

void ZKPreferenceController::populateProfiles()
{
    // Each entry keeps its profile's string id, so that of two profiles with
    // one name either can be chosen.
    for (QComboBox* list : {mEnableDefaultProfileCmbBox, mEnablePersistantProfileCmbBox})
        list->clear();
    IQVD_ProfileMgr* manager = profileManagerIfAny();
    if (!manager)
        return;
    // A remembered id that matches no profile leaves the first entry selected. applyChanges reads
    // the lists again, so OK then stores what the list shows.
    int defaultIndex = 0;
    int persistentIndex = 0;
    for (int n = 0; n < manager->GetProfileCount(); ++n) {
        IQVD_Profile* profile = manager->GetProfileByNo(n);
        if (!profile)
            continue;
        IQVD_String name;
        IQVD_String sid;
        profile->GetFormattedName(name);
        profile->GetSID(sid);
        const QString sidText = sid.c_str();
        for (QComboBox* list : {mEnableDefaultProfileCmbBox, mEnablePersistantProfileCmbBox})
            list->addItem(QString(name.c_str()), sidText);
        // Taken from the list and not from n, because skipped profiles leave gaps: if number 1 is
        // missing, profile 2 is entry 1. Both lists get the same entries, so one index serves
        // both.
        const int index = mEnableDefaultProfileCmbBox->count() - 1;
        if (sidText == mDefaultProfileSID)
            defaultIndex = index;
        if (sidText == mPersistentProfileSID)
            persistentIndex = index;
    }
    mEnableDefaultProfileCmbBox->setCurrentIndex(defaultIndex);
    mEnablePersistantProfileCmbBox->setCurrentIndex(persistentIndex);
}

QString ZKPreferenceController::chosenSID(const QComboBox* list, const QString& current) const
{
    const QString sid = list->currentData().toString();
    IQVD_ProfileMgr* manager = profileManagerIfAny();
    // The current id is kept when the list is empty, when there is no manager, or when the chosen
    // profile has gone since the list was filled.
    if (sid.isEmpty() || !manager || !manager->GetProfileBySID(sid))
        return current;
    return sid;
}

void ZKPreferenceController::defaultProfileChanged()
{
    mDefaultProfileSID = chosenSID(mEnableDefaultProfileCmbBox, mDefaultProfileSID);
}

void ZKPreferenceController::persistentProfileChanged()
{
    mPersistentProfileSID = chosenSID(mEnablePersistantProfileCmbBox, mPersistentProfileSID);
}

// Works out the enabled state of the dependent controls from the check boxes and the hot key text
// alone, so it can be called at any time and as often as needed.
void ZKPreferenceController::enableControls()
{
    mEnableDefaultProfileCmbBox->setEnabled(mEnableDefaultProfileChkBox->isChecked());
    mEnablePersistantProfileCmbBox->setEnabled(mEnablePersistantProfileChkBox->isChecked());
    const bool cycling = mEnableProfileCyclingChkBox->isChecked();
    mFieldEditor->setEnabled(cycling);
    // Clearing needs both a ticked box and something to clear.
    mClearButton->setEnabled(cycling && !mFieldEditor->text().isEmpty());
    mAutoSaveTxtField->setEnabled(mEnableAutoSave->isChecked());
    mSaveDuration->setEnabled(mEnableAutoSave->isChecked());
}

void ZKPreferenceController::quickMacroOptionsChanged()
{
    // A disabled third option keeps its tick, so turning the second back on brings the choice
    // back. applyChanges stores it as off in the meantime.
    mQuickMacroOptions[2]->setEnabled(mQuickMacroOptions[1]->isChecked());
}

void ZKPreferenceController::clearProfileCyclingField()
{
    mFieldEditor->clear();
    // The text and the codes go together: applyChanges builds the hot key from the codes, so
    // clearing only the text would still store the old key.
    mKeyStroke.clearCodes();
    mClearButton->setEnabled(false);
}

void ZKPreferenceController::intervalTextDidChange()
{
    // Set for the whole method, so the stepper's handler does not write into the field; the former
    // value returns on every way out.
    QScopedValueRollback settling(mSettlingInterval, true);
    QString text = mAutoSaveTxtField->text();
    if (!text.isEmpty())
        text = StringByDeletingCharactersNotInSet(text, &DecimalDigitCharacterSet());
    // The length is tested after the other characters are gone, so only digits count towards the
    // limit.
    if (text.size() > kFieldLimit) {
        ZKBeep();
        text.truncate(kFieldLimit);
    }
    // setText moves the cursor to the end, so it is called only when something was removed;
    // otherwise typing in the middle of the number would lose its place.
    if (text != mAutoSaveTxtField->text())
        mAutoSaveTxtField->setText(text);
    // Clamping before the cast keeps the value within int. The field may show less than the
    // minimum while the stepper already stands on it, which is why applyChanges reads and tests
    // the field itself.
    mSaveDuration->setValue(static_cast<int>(std::clamp(intervalFromDigits(text), kMinInterval, kMaxInterval)));
}

void ZKPreferenceController::hotKeyTextDidChange()
{
    mClearButton->setEnabled(!mFieldEditor->text().isEmpty());
}

void ZKPreferenceController::setPreferencesToDefaultSettings()
{
    // Only the page on screen is reset, and only in its controls: nothing is stored until OK, and
    // Cancel still drops it.
    const QString tab = selectedTabIdentifier();
    if (tab == QLatin1String(kGeneralTab)) {
        setCheckedQuietly(mOpenAtLogin, true);
        setCheckedQuietly(mNotifyOnOrvellaDisplay, true);
        setCheckedQuietly(mQuickMacroOptions[0], false);
        setCheckedQuietly(mQuickMacroOptions[1], true);
        setCheckedQuietly(mQuickMacroOptions[2], false);
        // The second option was just ticked without running its handler, so the third is enabled
        // by hand.
        mQuickMacroOptions[2]->setEnabled(true);
    } else if (tab == QLatin1String(kProfilesTab)) {
        IQVD_ProfileMgr* manager = profileManagerIfAny();
        const QString desktop = manager ? QString(manager->GetDesktopProfileGUID().c_str()) : QString();
        mDefaultProfileSID = desktop;
        mPersistentProfileSID = desktop;
        setCheckedQuietly(mEnableDefaultProfileChkBox, true);
        setCheckedQuietly(mEnablePersistantProfileChkBox, false);
        setCheckedQuietly(mEnableProfileCyclingChkBox, false);
        clearProfileCyclingField();
        // Runs after both ids are set, because it selects the entries that match them.
        populateProfiles();
    } else if (tab == QLatin1String(kProfilesToGoTab)) {
        setCheckedQuietly(mEnableAutoSave, true);
        mAutoSaveTxtField->setText(QString::number(kMinInterval));
        intervalTextDidChange();
        setCheckedQuietly(mDeviceAccessNotification, true);
    }
}

void ZKPreferenceController::resetToDefault()
{
    setPreferencesToDefaultSettings();
    // The defaults were set without signals, so the dependent controls are updated here.
    enableControls();
}

void ZKPreferenceController::showHelp()
{
    // Profiles to Go has its own topic; the other two tabs share one.
    ZKDialogController::help(selectedTabIdentifier() == QLatin1String(kProfilesToGoTab)
                                 ? QStringLiteral("GAME_SETTINGS_TO_GO")
                                 : QStringLiteral("PREF_GENERAL/PROFILE"));
}

void ZKPreferenceController::addAppToLoginItems(bool add)
{
    if (!canStartAtLogin())
        return;
    const platform::LoginItem item = loginItem();
    if (!platform::LoginItems().setEnabled(item, add))
        qWarning("Preferences: the autostart entry %s could not be %s", qUtf8Printable(item.id),
                 add ? "written" : "removed");
}

// Stores all three tabs, not only the one on screen. The interval is tested before anything is
// written, so a refused OK leaves the settings as they were and the window open.
void ZKPreferenceController::applyChanges()
{
    if (!mInSession)
        return;
    const std::int64_t interval = intervalFromDigits(mAutoSaveTxtField->text());
    if (interval < kMinInterval) {
        // A warning left from an earlier try is removed first, so there is at most one.
        delete mSheet.data();
        auto* box = new QMessageBox(QMessageBox::Warning,
                                    preferenceText("Alert_Title_Invalid_Interval", "Interval Too Short"),
                                    preferenceText("Alert_Msg_Invalid_Interval",
                                              "The profiles are saved to the device at most every 15 minutes."),
                                    QMessageBox::Ok, mWindow.get());
        if (QAbstractButton* ok = box->button(QMessageBox::Ok))
            ok->setText(preferenceText("OK", "OK"));
        box->setWindowModality(Qt::WindowModal);
        box->setAttribute(Qt::WA_DeleteOnClose);
        mSheet = box;
        // The field already holds the minimum when the warning appears, so pressing OK again
        // passes the test.
        mAutoSaveTxtField->setText(QString::number(kMinInterval));
        intervalTextDidChange();
        // Returns at once; the session goes on beneath the box, which deletes itself when closed.
        box->open();
        return;
    }

    platform::UserDefaults& settings = mDelegate->userDefaults();
    const auto store = [&settings](const char* key, const QVariant& value) {
        settings.setValue(QString::fromLatin1(key), value);
    };
    store("AutostartEnable", mOpenAtLogin->isChecked());
    addAppToLoginItems(mOpenAtLogin->isChecked());
    store("ProfileActivationLCDEnable", mNotifyOnOrvellaDisplay->isChecked());
    store("QuickMacroDelaysEnable", mQuickMacroOptions[0]->isChecked());
    store("QuickMacroLCDEnable", mQuickMacroOptions[1]->isChecked());
    // Follows the same rule as loading: the third option is stored as on only along with the
    // second.
    store("QuickMacroLCDEventsEnable", mQuickMacroOptions[1]->isChecked() && mQuickMacroOptions[2]->isChecked());
    store("DefaultProfileEnable", mEnableDefaultProfileChkBox->isChecked());
    // Reads the list once more, so the entry on show counts even if the user never touched it.
    defaultProfileChanged();
    store("DefaultProfile", mDefaultProfileSID);
    if (mEnablePersistantProfileChkBox->isChecked())
        mDelegate->clearLockedProcess();
    store("PersistentProfileEnable", mEnablePersistantProfileChkBox->isChecked());
    persistentProfileChanged();
    store("PersistentProfile", mPersistentProfileSID);
    // An unticked box stores -1 whatever keys the field still shows.
    mProfileCyclingCmd = mEnableProfileCyclingChkBox->isChecked()
                             ? storedHotKey(mKeyStroke.scanCode(), mKeyStroke.modifierBitmask())
                             : -1;
    store(ZKHotKeyHandler::kProfileCyclingCmdKey, qint64(mProfileCyclingCmd));
    store("AutoFlashEnable", mEnableAutoSave->isChecked());
    store("AutoFlashLCDEnable", mDeviceAccessNotification->isChecked());
    // With automatic saving off, the minimum is stored in place of the typed number. With it on,
    // the number is capped at the maximum, which also covers the oversized result for very long
    // input.
    store("AutoFlashIntervalMin",
          mEnableAutoSave->isChecked() ? static_cast<double>(std::min(interval, kMaxInterval))
                                       : static_cast<double>(kMinInterval));
    settings.synchronize();

    // The session ends before anyone is told, so an observer that leads back to cancelChanges
    // finds nothing to cancel. The settings are complete by then, for observers that read them.
    endSession(1);
    if (ZKNotificationDispatcher* bridge = preferenceBus()) {
        // This goes out over the notification bus with the bridge as sender, so it reaches objects
        // registered on the bus as well as the bridge's own listeners.
        bridge->SendNotification(NOTIFY_PREFERENCES_CHANGED, nullptr);
        bridge->SendNotification(NOTIFY_FOREGROUND_APP_CHANGED, nullptr);
    }
}

void ZKPreferenceController::cancelChanges()
{
    // Nothing has to be undone, since edits live only in the controls and showWindow loads them
    // afresh. Cancel, closing the window and a lost device all end up here.
    if (mInSession)
        endSession(0);
}

void ZKPreferenceController::endSession(int code)
{
    // Cleared first: hiding the window can move the focus or set off handlers, and with the flag
    // down none of them starts a capture or ends the session twice.
    mInSession = false;
    stopCapture();
    delete mSheet.data();
    mWindow->hide();
    StopModalSession(code);
}

void ZKPreferenceController::startCapture()
{
    // Listening begins before recording, so the first key is not missed. Adding a listener twice
    // has no effect, so a repeated activation does no harm.
    if (ZKNotificationDispatcher* bridge = preferenceBus()) {
        bridge->AddObserverForNotification(this, NOTIFY_DEVICE_DISCONNECT);
        bridge->AddObserverForNotification(this, NOTIFY_RECORDER_EVENT_ADDED);
    }
    // A widget has no window handle until its native window is made, so capture belongs to the
    // time after the window is shown.
    mMacroRecorder->SetGrabWindow(mWindow->windowHandle());
    // Any result other than 0 means no capture. Key events are then no longer awaited, but the
    // device notification stays, so a lost device still cancels the window.
    if (mMacroRecorder->StartRecording(true) != 0) {
        if (ZKNotificationDispatcher* bridge = preferenceBus())
            bridge->UnregisterForNotification(this, NOTIFY_RECORDER_EVENT_ADDED);
        // A placeholder shows only while the field is empty, so a hot key already set stays
        // readable.
        mFieldEditor->setPlaceholderText(
            preferenceText("Assign_KeyStroke_No_Capture", "Keys cannot be captured: another program holds the keyboard"));
    } else {
        mFieldEditor->setPlaceholderText(QString());
    }
}

void ZKPreferenceController::stopCapture()
{
    // Also called when no capture was started, as from endSession; taking away a listener that is
    // not there does nothing.
    if (ZKNotificationDispatcher* bridge = preferenceBus()) {
        bridge->UnregisterForNotification(this, NOTIFY_DEVICE_DISCONNECT);
        bridge->UnregisterForNotification(this, NOTIFY_RECORDER_EVENT_ADDED);
    }
    mMacroRecorder->StopRecording();
}

void ZKPreferenceController::profileCyclingTextFieldActivated()
{
    // Focus can reach the field outside a session, and capture must not start then.
    if (mInSession)
        startCapture();
}

// The field also loses the focus while the window is not the active one, and
// regains it with the window: capture follows the window too.
void ZKPreferenceController::profileCyclingTextFieldDeactivated()
{
    stopCapture();
}

void ZKPreferenceController::notificationDidOccur(std::uint32_t id, IQVD_Object* sender, void* context)
{
    if (id == NOTIFY_DEVICE_DISCONNECT) {
        // This removes the listener while the bridge is still delivering, which works because the
        // bridge walks a copy of its list.
        cancelChanges();
        return;
    }
    // Another recorder may send the same id, so only this controller's own counts. The test has to
    // come before the cast below, since the context is an untyped pointer that fits an event only
    // for this notification.
    if (id != NOTIFY_RECORDER_EVENT_ADDED || sender != mMacroRecorder.get() || !context)
        return;
    const auto* event = static_cast<IQVD_Event*>(context);
    // Releases and other events add nothing to the stroke.
    if (event->GetEventType() != IQVD_Event::ET_KEYDOWN)
        return;
    mKeyStroke.addScanCode(static_cast<std::int16_t>(event->GetScanCode()));
    // The text is rebuilt from the whole stroke for each key, so the field and the codes to be
    // stored stay in step.
    mFieldEditor->setText(mKeyStroke.formatString());
    hotKeyTextDidChange();
    // Leaves the cursor at the end with nothing selected, so the latest part of a long stroke
    // stays in view.
    mFieldEditor->deselect();
    mFieldEditor->end(false);
}
