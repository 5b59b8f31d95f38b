/*
 * Runs the window that creates a profile, saves one under a new name or edits an existing one.
 * updateWindowForProfile starts a session and decides what mProfile is: a freshly built object, or
 * the caller's own profile with a copy in mProfileBackup. A non-null backup is what marks an edit
 * session later on. The widgets feed member copies of the fields, which updateProfileData writes
 * into mProfile on OK or when the target is to be picked on the LCD. Since the profile changes
 * during the session, performCancel has to undo the work, by restoring from the backup or
 * discarding the new object. Both ways out pass through endSession.
 */
#include "DialogControllers/ZKProfilePropertiesController.h"

#include "DialogControllers/ZKApplicationTarget.h"
#include "DialogControllers/ZKDialogController.h"
#include "DialogControllers/ZKDialogView.h"
#include "DialogControllers/ZKHelp.h"
#include "Model/Interface/IQVD_Profile.h"
#include "Model/Interface/IQVD_ProfileFactory.h"
#include "Model/Interface/NotificationIds.h"
#include "Model/Shared/ZKNotificationDispatcher.h"
#include "ProfileMgr/IQVD_ProfileMgr.h"
#include "ViewControllers/ZKAppHelpers.h"

#include <QCheckBox>
#include <QFileDialog>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPalette>
#include <QPushButton>
#include <QRadioButton>
#include <QScopedValueRollback>
#include <QTimer>

namespace {

QString localizedText(const char* key, const char* english)
{
    return ZKDialogController::localized(key, english);
}

// The hook sits in a function-local static, so it is built on first use and shared by every
// instance of the controller.
std::function<void(QFileDialog*)>& propertiesFileDialogHook()
{
    static std::function<void(QFileDialog*)> hook;
    return hook;
}

// Taking the getter as a member pointer lets one helper read name, description and target, which
// share the same out-parameter signature.
QString textOf(std::uint32_t (IQVD_Profile::*getter)(IQVD_String&) const, const IQVD_Profile* profile)
{
    IQVD_String text;
    (profile->*getter)(text);
    return text.c_str();
}

// Null when no dispatcher exists, so each caller tests the result; the destructor may run when the
// dispatcher is already gone.
ZKNotificationDispatcher* dispatcher()
{
    return ZKNotificationDispatcher::HasInstance() ? ZKNotificationDispatcher::GetInstance() : nullptr;
}

} // namespace

ZKProfilePropertiesController::ZKProfilePropertiesController()
{
    buildWindow();
    selectBrowseTarget(mUseTarget);
}

// Covers a controller destroyed in mid-session: endSession would otherwise have unregistered the
// observer and destroyed the backup. The message box deletes itself on closing, so mSheet may well
// be null here, and deleting null does nothing.
ZKProfilePropertiesController::~ZKProfilePropertiesController()
{
    if (ZKNotificationDispatcher* bridge = dispatcher())
        bridge->RemoveObserver(this);
    if (mProfileBackup && IQVD_ProfileFactory::HasInstance())
        IQVD_ProfileFactory::GetInstance()->Destroy(mProfileBackup);
    delete mSheet.data();
}

void ZKProfilePropertiesController::buildWindow()
{
    mWindow = std::make_unique<ZKDialogView>(nullptr, Qt::Window);
    mWindow->setFixedSize(440, 250);
    // Closing the window counts as Cancel while a session runs. Outside a session there is nothing
    // to undo, and the window just closes.
    mWindow->setCloseHandler([this] {
        if (mInSession)
            performCancel();
        return true;
    });
    auto* nameLabel = new QLabel(localizedText("Profile_Name_Label", "Name:"));
    mProfileName = new QLineEdit;
    auto* descriptionLabel = new QLabel(localizedText("Profile_Description_Label", "Description:"));
    mProfileDescription = new QLineEdit;
    auto* targetLabel = new QLabel(localizedText("Profile_Target_Label", "Application:"));
    mBrowseRadioButton = new QRadioButton(localizedText("Profile_Target_Browse", "Choose the application:"));
    mBrowseTxtField = new QLineEdit;
    mBrowsePushButton = new QPushButton(localizedText("Profile_Target_Browse_Button", "Browse…"));
    mSelectUsingOrvellaRadioButton =
        new QRadioButton(localizedText("Profile_Target_LCD", "Choose it on the device's LCD"));
    mSelectUsingOrvellaInfo = new QLabel(localizedText(
        "Profile_Target_LCD_Info", "Bring the application to the front, then confirm it on the LCD."));
    mSelectUsingOrvellaInfo->setWordWrap(true);
    mLockProfileChkBox = new QCheckBox(localizedText("Profile_Lock", "Lock to the application's process"));
    const ZKDialogView::Buttons buttons = mWindow->makeStandardButtons();
    mHelpButton = buttons.help;
    mCancelButton = buttons.cancel;
    mOKButton = buttons.ok;
    nameLabel->setBuddy(mProfileName);
    descriptionLabel->setBuddy(mProfileDescription);

    auto* layout = new QGridLayout(mWindow.get());
    layout->addWidget(nameLabel, 0, 0);
    layout->addWidget(mProfileName, 0, 1, 1, 3);
    layout->addWidget(descriptionLabel, 1, 0);
    layout->addWidget(mProfileDescription, 1, 1, 1, 3);
    layout->addWidget(targetLabel, 2, 0);
    layout->addWidget(mBrowseRadioButton, 2, 1, 1, 3);
    layout->addWidget(mBrowseTxtField, 3, 1, 1, 2);
    layout->addWidget(mBrowsePushButton, 3, 3);
    layout->addWidget(mSelectUsingOrvellaRadioButton, 4, 1, 1, 3);
    layout->addWidget(mSelectUsingOrvellaInfo, 5, 1, 1, 3);
    layout->addWidget(mLockProfileChkBox, 6, 1, 1, 3);
    layout->addWidget(mHelpButton, 7, 0);
    layout->addWidget(mCancelButton, 7, 2);
    layout->addWidget(mOKButton, 7, 3);

    mProfileName->setAccessibleName(localizedText("Profile_Name_Field", "Profile name"));
    mProfileDescription->setAccessibleName(localizedText("Profile_Description_Field", "Description"));
    mBrowseRadioButton->setAccessibleName(localizedText("Profile_Target_Browse_Option", "Choose the application"));
    mBrowseTxtField->setAccessibleName(localizedText("Profile_Target_Field", "Application"));
    mBrowsePushButton->setAccessibleName(localizedText("Profile_Target_Browse_Name", "Browse for the application"));
    mSelectUsingOrvellaRadioButton->setAccessibleName(mSelectUsingOrvellaRadioButton->text());
    mLockProfileChkBox->setAccessibleName(mLockProfileChkBox->text());

    // textEdited fires for typing but not for setText, so updateUI and prepareControls can fill
    // the fields without entering controlTextDidChange. Code that sets a text and wants the checks
    // has to call it itself, as browseFile does.
    for (QLineEdit* field : {mProfileName, mProfileDescription, mBrowseTxtField})
        QObject::connect(field, &QLineEdit::textEdited, this, [this, field] { controlTextDidChange(field); });
    QObject::connect(mBrowsePushButton, &QPushButton::clicked, this, [this] { browseFile(); });
    // The radio buttons use clicked, not toggled, so that selectBrowseTarget can switch them from
    // code without sending LCD notifications. The lock box below uses toggled, which setChecked
    // also triggers; hence the signal blockers where it is set.
    QObject::connect(mBrowseRadioButton, &QRadioButton::clicked, this, [this] { chooseToBrowse(); });
    QObject::connect(mSelectUsingOrvellaRadioButton, &QRadioButton::clicked, this,
                     [this] { chooseToSelectUsingOrvellaDisplay(); });
    QObject::connect(mLockProfileChkBox, &QCheckBox::toggled, this, [this] { lockProfile(); });
    QObject::connect(mOKButton, &QPushButton::clicked, this, [this] { performOK(); });
    QObject::connect(mCancelButton, &QPushButton::clicked, this, [this] { performCancel(); });
    QObject::connect(mHelpButton, &QPushButton::clicked, this, [this] { showHelp(); });
}

QWidget* ZKProfilePropertiesController::window() const
{
    return mWindow.get();
}

bool ZKProfilePropertiesController::isBrowseForTargetSelected() const
{
    return mBrowseRadioButton->isChecked();
}

QMessageBox* ZKProfilePropertiesController::sheet() const
{
    return mSheet;
}

void ZKProfilePropertiesController::setFileDialogHook(std::function<void(QFileDialog*)> hook)
{
    propertiesFileDialogHook() = std::move(hook);
}

bool ZKProfilePropertiesController::isDesktopProfile() const
{
    return mProfile && IQVD_ProfileMgr::HasInstance() && IQVD_ProfileMgr::GetInstance()->IsDesktopProfile(mProfile);
}

// An unset callback counts as no device.
bool ZKProfilePropertiesController::lcdAvailable() const
{
    return mLCDDeviceAvailable && mLCDDeviceAvailable();
}

void ZKProfilePropertiesController::send(std::uint32_t id, IQVD_Profile* profile)
{
    if (ZKNotificationDispatcher* bridge = dispatcher())
        bridge->SendNotification(id, profile);
}

// Starts a session in one of three modes. No profile means a new one, even if saveAs is set; a
// profile with saveAs means a copy to work on; a profile alone is edited in place. Only the last
// mode sets mProfileBackup, which performCancel and showHelp test to tell an edit from the rest.
void ZKProfilePropertiesController::updateWindowForProfile(IQVD_Profile* profile, bool saveAs)
{
    IQVD_ProfileFactory* factory = IQVD_ProfileFactory::GetInstance();
    mSaveAs = saveAs && profile;
    if (mProfileBackup) // a session that never ended
        factory->Destroy(mProfileBackup);
    mProfileBackup = nullptr;
    const char* titleKey = nullptr;
    const char* title = nullptr;
    if (!profile) {
        factory->BeginConstruction();
        factory->GenerateSID();
        mProfile = factory->GetProduct();
        titleKey = "New_Profile_Window_Title";
        title = "New Profile";
    } else if (saveAs) {
        factory->BeginConstructionCopy(profile);
        // The copy needs an identity of its own: profileNameConflictExists compares SIDs, and with
        // the original's SID the copy could take the original's name unnoticed.
        factory->GenerateSID();
        mProfile = factory->GetProduct();
        titleKey = "SaveAs_Profile_Window_Title";
        title = "Save Profile As";
    } else {
        mProfile = profile;
        // The edit works on the caller's object itself, so the state to return to on Cancel is
        // copied before the user can change anything.
        factory->BeginConstructionCopy(profile);
        mProfileBackup = factory->GetProduct();
        titleKey = "Edit_Profile_Window_Title";
        title = "Profile Properties";
    }
    mWindow->setWindowTitle(localizedText(titleKey, title));
    if (mSaveAs)
        prepareControls();
    else
        updateUI();
    mProfileName->setFocus();
    if (ZKNotificationDispatcher* bridge = dispatcher()) {
        bridge->AddObserverForNotification(this, NOTIFY_LCD_TARGET_CANCELLED);
        bridge->AddObserverForNotification(this, NOTIFY_LCD_TARGET_CHOSEN);
    }
    const bool desktop = isDesktopProfile();
    // enableControls reads the texts and the radio buttons, so it follows the filling of the
    // fields. It leaves the lock box alone, which is why that is set separately.
    enableControls(!desktop);
    mLockProfileChkBox->setEnabled(!desktop);
    if (!lcdAvailable())
        mSelectUsingOrvellaRadioButton->setEnabled(false);
    // Set last: notificationDidOccur ignores what arrives before the window is fully set up.
    mInSession = true;
}

// Loads mProfile into the member copies and the widgets, at the start of a new or edit session and
// again when a target was chosen on the LCD. The browse option follows the prompt:
// TARGETPROMPT_NONE checks it, while TARGETPROMPT_LCD checks the LCD option and disables the path
// field.
void ZKProfilePropertiesController::updateUI()
{
    mUseTarget = mProfile->GetTargetPrompt() == TARGETPROMPT_NONE;
    mName = textOf(&IQVD_Profile::GetName, mProfile);
    mDescription = textOf(&IQVD_Profile::GetDescription, mProfile);
    mTarget = textOf(&IQVD_Profile::GetTarget, mProfile);
    mProfileName->setText(mName);
    mProfileDescription->setText(mDescription);
    mBrowseTxtField->setText(mTarget);
    mProcessLocked = mProfile->GetProcessLocked();
    // Without the blocker, a changed check mark would run lockProfile through the toggled signal.
    const QSignalBlocker quiet(mLockProfileChkBox);
    mLockProfileChkBox->setChecked(mProcessLocked);
    selectBrowseTarget(mUseTarget);
}

void ZKProfilePropertiesController::prepareControls()
{
    // A save as starts afresh: nothing of an earlier session's fields or
    // target option, which the LCD is not offering for this copy.
    mName.clear();
    mDescription.clear();
    mTarget.clear();
    mProfileName->clear();
    mProfileDescription->clear();
    mBrowseTxtField->clear();
    mUseTarget = true;
    selectBrowseTarget(true);
    const QSignalBlocker quiet(mLockProfileChkBox);
    mLockProfileChkBox->setChecked(mProcessLocked);
}

// Sets the widgets but not mUseTarget, which the callers look after. The two radio buttons share a
// parent and so exclude each other: Qt refuses to uncheck the checked one directly, so with browse
// false it is the second call, checking the LCD option, that clears the first.
void ZKProfilePropertiesController::selectBrowseTarget(bool browse)
{
    mBrowseRadioButton->setChecked(browse);
    mSelectUsingOrvellaRadioButton->setChecked(!browse);
    mBrowseTxtField->setEnabled(browse);
    mBrowsePushButton->setEnabled(browse);
}

// The argument governs the name, the description and the browse option; the other states are
// worked out from the current input. The LCD option needs a name that is not blank, an available
// device and a profile other than the desktop's, so a name of three spaces leaves it disabled.
void ZKProfilePropertiesController::enableControls(bool enable)
{
    mProfileName->setEnabled(enable);
    mProfileDescription->setEnabled(enable);
    mBrowseRadioButton->setEnabled(enable);
    const bool lcd = !IsWhiteSpaceString(mProfileName->text()) && lcdAvailable() && !isDesktopProfile();
    mSelectUsingOrvellaRadioButton->setEnabled(lcd);
    // The hint label is not disabled but painted in the window's disabled text colour, so that it
    // looks like the option it belongs to.
    QPalette palette = mSelectUsingOrvellaInfo->palette();
    palette.setColor(QPalette::WindowText, mWindow->palette().color(lcd ? QPalette::Active : QPalette::Disabled,
                                                                       QPalette::WindowText));
    mSelectUsingOrvellaInfo->setPalette(palette);
    // Depends on the browse option having been enabled or disabled above; a disabled option also
    // switches off its path field and button.
    const bool browse = mBrowseRadioButton->isEnabled() && mBrowseRadioButton->isChecked();
    mBrowsePushButton->setEnabled(browse);
    mBrowseTxtField->setEnabled(browse);
    mOKButton->setEnabled(shouldEnableOKButton());
}

// OK needs a name and a path that are not blank, with the browse option checked. While the LCD
// option is checked the button stays off, whatever the path field holds. Whether the path is an
// application is checked later, in performOK.
bool ZKProfilePropertiesController::shouldEnableOKButton() const
{
    if (IsWhiteSpaceString(mProfileName->text()))
        return false;
    return mBrowseRadioButton->isChecked() && !IsWhiteSpaceString(mBrowseTxtField->text());
}

void ZKProfilePropertiesController::controlTextDidChange(QLineEdit* field)
{
    // Ignores a nested call while the text is being cut to the limit; the rollback object clears
    // the flag on return.
    if (mSettling)
        return;
    QScopedValueRollback settling(mSettling, true);
    const QString limited = StringFromTextFieldByLimitingToMaxChars(field, kFieldLimit);
    // The text is set again only if it was cut, because setText moves the cursor to the end and
    // would disturb typing in the middle.
    if (limited != field->text())
        field->setText(limited);
    // A new name goes into the profile at once, in an edit session even into the caller's object,
    // and restoreProfile takes it back on Cancel. The description waits in its member, and the
    // path stays in its field until performOK reads it.
    if (field == mProfileName) {
        mName = limited;
        mProfile->SetName(mName);
    } else if (field == mProfileDescription) {
        mDescription = limited;
    }
    enableControls(true);
}

void ZKProfilePropertiesController::browseFile()
{
    QFileDialog dialog(mWindow.get(), localizedText("Profile_Target_Browse_Title", "Choose an Application"));
    // Qt's own dialog gives the hook real widgets to work with, which a native one would not.
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setWindowModality(Qt::WindowModal);
    // exec blocks, so the hook is queued to run once the dialog's event loop has started. With the
    // dialog as context, the call is dropped if the dialog is gone first.
    if (propertiesFileDialogHook())
        QTimer::singleShot(0, &dialog, [&dialog] { propertiesFileDialogHook()(&dialog); });
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return;
    mBrowseTxtField->setText(dialog.selectedFiles().constFirst());
    // setText sends no textEdited, so the length limit and the button states are brought up to
    // date by hand.
    controlTextDidChange(mBrowseTxtField);
    mBrowseTxtField->setFocus();
    mBrowseTxtField->end(false);
}

void ZKProfilePropertiesController::lockProfile()
{
    mProcessLocked = mLockProfileChkBox->isChecked();
}

// Tells the observers to stop offering the choice on the LCD. mUseTarget keeps its value here, as
// performOK takes it from the radio button.
void ZKProfilePropertiesController::chooseToBrowse()
{
    if (!mBrowseRadioButton->isChecked())
        return;
    selectBrowseTarget(true);
    mOKButton->setEnabled(shouldEnableOKButton());
    send(NOTIFY_LCD_TARGET_CHOOSE_STOP, mProfile);
}

void ZKProfilePropertiesController::chooseToSelectUsingOrvellaDisplay()
{
    if (!mSelectUsingOrvellaRadioButton->isChecked())
        return;
    selectBrowseTarget(false);
    mOKButton->setEnabled(shouldEnableOKButton());
    mUseTarget = false;
    // The profile is written before the notification goes out, so its receivers find it with the
    // LCD prompt, the typed name and an empty target. Cancel must therefore undo this too.
    updateProfileData();
    send(NOTIFY_LCD_TARGET_CHOOSE_START, mProfile);
}

void ZKProfilePropertiesController::notificationDidOccur(std::uint32_t id, IQVD_Object*, void* context)
{
    if (!mInSession)
        return;
    // A choice counts only if it concerns this window's profile, compared by address. The fields
    // are then read again from the profile, whereas a cancelled choice just brings back the browse
    // option and leaves the texts alone.
    if (id == NOTIFY_LCD_TARGET_CHOSEN && context == mProfile) {
        updateUI();
        enableControls(true);
    } else if (id == NOTIFY_LCD_TARGET_CANCELLED) {
        selectBrowseTarget(true);
        enableControls(true);
    }
}

// Writes the member copies into mProfile, so they must be current before the call. With the LCD
// option the target is stored empty, even if mTarget still holds a path.
void ZKProfilePropertiesController::updateProfileData()
{
    mProfile->SetTargetPrompt(mUseTarget ? TARGETPROMPT_NONE : TARGETPROMPT_LCD);
    mProfile->SetName(mName);
    mProfile->SetDescription(mDescription);
    mProfile->SetTarget(mUseTarget ? mTarget : QString());
    mProfile->SetProcessLocked(mProcessLocked);
}

// Undoes updateProfileData and the early SetName, property by property, so a property added there
// needs its line here. The values go back into the same object, which keeps pointers to it valid.
// Needs a backup, so it must run before endSession destroys it.
void ZKProfilePropertiesController::restoreProfile()
{
    mProfile->SetTargetPrompt(mProfileBackup->GetTargetPrompt());
    mProfile->SetName(textOf(&IQVD_Profile::GetName, mProfileBackup));
    mProfile->SetDescription(textOf(&IQVD_Profile::GetDescription, mProfileBackup));
    mProfile->SetTarget(textOf(&IQVD_Profile::GetTarget, mProfileBackup));
    mProfile->SetProcessLocked(mProfileBackup->GetProcessLocked());
}

// Looks up mName, which performOK refreshes from the field first. A different object with the same
// SID, compared without regard to case, is the same profile and no conflict. A save-as copy given
// its original's name does conflict, since its SID is new.
bool ZKProfilePropertiesController::profileNameConflictExists() const
{
    if (!IQVD_ProfileMgr::HasInstance())
        return false;
    IQVD_Profile* other = IQVD_ProfileMgr::GetInstance()->GetProfileByName(mName);
    if (!other || other == mProfile)
        return false;
    IQVD_String mine, theirs;
    mProfile->GetSID(mine);
    other->GetSID(theirs);
    return QString(mine.c_str()).compare(theirs.c_str(), Qt::CaseInsensitive) != 0;
}

void ZKProfilePropertiesController::showAlert(const char* titleKey, const char* title, const char* messageKey,
                                              const char* message)
{
    // One message at a time: an earlier one still open is replaced. open returns at once, so the
    // caller goes on while the box is showing.
    delete mSheet.data();
    auto* box = new QMessageBox(QMessageBox::Warning, localizedText(titleKey, title),
                                localizedText(messageKey, message), QMessageBox::Ok, mWindow.get());
    if (QAbstractButton* ok = box->button(QMessageBox::Ok))
        ok->setText(localizedText("OK", "OK"));
    box->setWindowModality(Qt::WindowModal);
    box->setAttribute(Qt::WA_DeleteOnClose);
    mSheet = box;
    box->open();
}

void ZKProfilePropertiesController::endSession(int code)
{
    // Cleared first, so that a close event or a late notification during the steps below finds no
    // session to act on.
    mInSession = false;
    if (ZKNotificationDispatcher* bridge = dispatcher()) {
        bridge->UnregisterForNotification(this, NOTIFY_LCD_TARGET_CANCELLED);
        bridge->UnregisterForNotification(this, NOTIFY_LCD_TARGET_CHOSEN);
    }
    if (mProfileBackup) {
        IQVD_ProfileFactory::GetInstance()->Destroy(mProfileBackup);
        mProfileBackup = nullptr;
    }
    mWindow->hide();
    // Comes last, so the profile and the window are settled before the code, 1 for OK and 0 for
    // Cancel, reaches whoever runs the session.
    StopModalSession(code);
}

void ZKProfilePropertiesController::performOK()
{
    // A direct call obeys the same conditions as a click on the button.
    if (!mOKButton->isEnabled())
        return;
    // The widgets are read afresh because the members can lag behind: typing a path, for one, does
    // not update mTarget. On either failure below the session stays open, and the user can correct
    // the entry.
    mName = mProfileName->text();
    mDescription = mProfileDescription->text();
    mTarget = mBrowseTxtField->text();
    mUseTarget = mBrowseRadioButton->isChecked();
    if (profileNameConflictExists()) {
        showAlert("Profile_Name_Exists_Title", "Profile Name in Use", "Profile_Name_Exists_Msg",
                  "Another profile has this name. Please choose a different name.");
        return;
    }
    if (mUseTarget) {
        // The target is kept as the executable the application runs.
        const QString executable = ApplicationExecutableForPath(mTarget.trimmed());
        if (executable.isEmpty()) {
            showAlert("Profile_Target_Invalid_Title", "Not an Application", "Profile_Target_Invalid_Msg",
                      "The chosen file is no application. Choose a program or its desktop entry.");
            return;
        }
        mTarget = executable;
    }
    updateProfileData();
    endSession(1);
}

// Ends the session without keeping its changes. Without a backup the profile was built for this
// session and is disposed of; with one, the caller's profile gets its old values back.
void ZKProfilePropertiesController::performCancel()
{
    if (!mInSession)
        return;
    IQVD_Profile* profile = mProfile;
    if (!mProfileBackup) {
        // Sent while the profile still exists, as the notification carries its pointer. The same
        // holds for NOTIFY_PROFILE_DELETED below.
        send(NOTIFY_LCD_TARGET_CHOOSE_STOP, profile);
        IQVD_ProfileMgr* manager = IQVD_ProfileMgr::HasInstance() ? IQVD_ProfileMgr::GetInstance() : nullptr;
        // Comparing the pointers makes sure the manager holds this very object and not just one
        // with the same ID. If it does, removal goes through the manager; destroying the object
        // directly would leave the manager with a dangling pointer.
        if (manager && manager->GetProfileByID(profile->GetID()) == profile) {
            // A new profile whose target came from the LCD is held already.
            manager->RemoveProfile(profile);
        } else {
            if (mSaveAs)
                send(NOTIFY_PROFILE_DELETED, profile);
            // Nobody took the new profile or the copy.
            IQVD_ProfileFactory::GetInstance()->Destroy(profile);
        }
        // The object is gone from this session, and isDesktopProfile accepts null.
        mProfile = nullptr;
    } else {
        restoreProfile();
        // The LCD choice is brought back in line with the restored prompt. If a profile with
        // TARGETPROMPT_LCD was switched to browsing, that sent a stop, and Cancel now sends a
        // start again.
        send(mProfile->GetTargetPrompt() == TARGETPROMPT_LCD ? NOTIFY_LCD_TARGET_CHOOSE_START
                                                             : NOTIFY_LCD_TARGET_CHOOSE_STOP,
             mProfile);
    }
    endSession(0);
    // Runs after the profile was removed or restored, so the refresh sees the final state. The
    // callback is optional.
    if (mRefreshProfileDictionary)
        mRefreshProfileDictionary();
    selectBrowseTarget(true);
}

void ZKProfilePropertiesController::showHelp()
{
    // Saving under a new name has no backup and so shows the same page as creating a profile.
    ShowHelpTopic(mProfileBackup ? QStringLiteral("EDIT_PROFILE") : QStringLiteral("CREATE_NEW_PROFILE"));
}

// Applies the test performOK makes, an empty executable meaning no application, but without
// trimming blanks around the path first.
bool ZKProfilePropertiesController::isPathAValidBundle(const QString& path)
{
    return !ApplicationExecutableForPath(path).isEmpty();
}
