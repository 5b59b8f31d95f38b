#pragma once

#include "DialogControllers/ZKFieldEditor.h"
#include "Model/Interface/ZKCocoaNotifListener.h"
#include "ViewControllers/ZKKeyStroke.h"

#include "platform/LoginItems.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <array>
#include <cstdint>
#include <memory>

class CMacroRecorder;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QMessageBox;
class QPushButton;
class QSpinBox;
class QTabWidget;
class QWidget;
namespace platform {
class UserDefaults;
}
class ZKAppController;
class ZKDialogView;

// The preferences window: start at login, the LCD notices, the quick-macro
// options, the default and the persistent profile, the profile-cycling hot
// key and, while a device that keeps profiles in its own memory is
// attached, the automatic saving to that memory. It runs as a modal window
// over the user's settings: OK stores every control and announces the
// change on the bus (7, then 8), Cancel or closing stores nothing, and the
// next showing reads every control from the settings again.
//
// The hot-key field is fed only by the macro recorder: while the field has
// the keyboard focus, the recorder holds the keyboard grab for the window
// and each key it records joins the key stroke the field shows.
class ZKPreferenceController : public QObject, public ZKCocoaNotifListener, public ZKFieldEditorObserver
{
public:
    // The longest interval the settings keep, in minutes, and the shortest.
    static constexpr std::int64_t kMaxInterval = 2147483647;
    static constexpr std::int64_t kMinInterval = 15;
    static constexpr int kFieldLimit = 1024;
    // The tabs' identifiers.
    static constexpr const char* kGeneralTab = "1";
    static constexpr const char* kProfilesTab = "2";
    static constexpr const char* kProfilesToGoTab = "3";

    explicit ZKPreferenceController(ZKAppController* delegate);
    ~ZKPreferenceController() override;

    // Shows the window on its first tab, filled from the settings, and runs
    // its modal session: 1 after OK, 0 after Cancel or closing.
    int showWindow();
    QWidget* window() const;

    // --- actions ---
    void applyChanges();
    void cancelChanges();
    void resetToDefault();
    void showHelp();
    void quickMacroOptionsChanged();
    void enableControls();
    void clearProfileCyclingField();
    void defaultProfileChanged();
    void persistentProfileChanged();
    // Writes or removes the profiler's autostart entry.
    void addAppToLoginItems(bool add);
    void displayGameSettingsToGoTabViewItem(bool show);

    // The field editor's focus: capture starts and stops with it.
    void profileCyclingTextFieldActivated() override;
    void profileCyclingTextFieldDeactivated() override;
    void notificationDidOccur(std::uint32_t id, IQVD_Object* sender, void* context) override;

    // The autostart entry of the profiler: its desktop-file id, this
    // program, started with the login-item argument.
    static platform::LoginItem loginItem();
    // Whether this copy may start at login: an installed one, not one of a
    // build tree (its login entry would outlive the clone).
    static bool canStartAtLogin();
    // At start: the login entry follows the setting "AutostartEnable", so the
    // box and the entry agree (an installed copy only).
    static void followLoginSetting(const platform::UserDefaults& settings);
    // The hot key as the settings keep it: (scan code << 16 | modifier bits)
    // with its four bytes reversed; -1 for none.
    static std::int32_t storedHotKey(std::int16_t scanCode, std::uint16_t modifiers);

    // The identifier of the tab shown.
    QString selectedTabIdentifier() const;
    const QString& defaultProfileSID() const { return mDefaultProfileSID; }
    const QString& persistentProfileSID() const { return mPersistentProfileSID; }
    bool isCapturing() const;

    QTabWidget* tabView() const { return mMainTabView; }
    QCheckBox* openAtLoginBox() const { return mOpenAtLogin; }
    QCheckBox* profileActivationBox() const { return mNotifyOnOrvellaDisplay; }
    // Tag 0 delays, 1 LCD, 2 LCD events.
    QCheckBox* quickMacroOption(int tag) const { return mQuickMacroOptions.at(static_cast<std::size_t>(tag)); }
    QCheckBox* defaultProfileBox() const { return mEnableDefaultProfileChkBox; }
    QComboBox* defaultProfileList() const { return mEnableDefaultProfileCmbBox; }
    QCheckBox* persistentProfileBox() const { return mEnablePersistantProfileChkBox; }
    QComboBox* persistentProfileList() const { return mEnablePersistantProfileCmbBox; }
    QCheckBox* profileCyclingBox() const { return mEnableProfileCyclingChkBox; }
    ZKFieldEditor* hotKeyField() const { return mFieldEditor; }
    QPushButton* clearButton() const { return mClearButton; }
    QCheckBox* autoSaveBox() const { return mEnableAutoSave; }
    QLineEdit* intervalField() const { return mAutoSaveTxtField; }
    QSpinBox* intervalStepper() const { return mSaveDuration; }
    QCheckBox* deviceAccessBox() const { return mDeviceAccessNotification; }
    QPushButton* resetButton() const { return mResetButton; }
    QPushButton* helpButton() const { return mHelpButton; }
    QPushButton* cancelButton() const { return mCancelButton; }
    QPushButton* okButton() const { return mOKButton; }
    // The warning about a short interval while it is shown.
    QMessageBox* sheet() const;

private:
    void buildWindow();
    QWidget* buildGeneralTab();
    QWidget* buildProfilesTab();
    QWidget* buildProfilesToGoTab();
    void loadUIElements();
    void loadHotKey(std::int32_t command);
    void populateProfiles();
    void setPreferencesToDefaultSettings();
    void intervalTextDidChange();
    void hotKeyTextDidChange();
    void startCapture();
    void stopCapture();
    void endSession(int code);
    bool profilesToGoDeviceAttached() const;
    QString chosenSID(const QComboBox* list, const QString& current) const;

    ZKAppController* mDelegate;
    std::unique_ptr<ZKDialogView> mWindow;
    QTabWidget* mMainTabView = nullptr;
    QCheckBox* mOpenAtLogin = nullptr;
    QCheckBox* mNotifyOnOrvellaDisplay = nullptr;
    std::array<QCheckBox*, 3> mQuickMacroOptions{};
    QCheckBox* mEnableDefaultProfileChkBox = nullptr;
    QComboBox* mEnableDefaultProfileCmbBox = nullptr;
    QString mDefaultProfileSID;
    QCheckBox* mEnablePersistantProfileChkBox = nullptr;
    QComboBox* mEnablePersistantProfileCmbBox = nullptr;
    QString mPersistentProfileSID;
    QCheckBox* mEnableProfileCyclingChkBox = nullptr;
    ZKFieldEditor* mFieldEditor = nullptr;
    QPushButton* mClearButton = nullptr;
    std::int32_t mProfileCyclingCmd = -1;
    std::unique_ptr<CMacroRecorder> mMacroRecorder;
    ZKKeyStroke mKeyStroke;
    QWidget* mGameSettingsToGoView = nullptr;
    QCheckBox* mEnableAutoSave = nullptr;
    QLineEdit* mAutoSaveTxtField = nullptr;
    QSpinBox* mSaveDuration = nullptr;
    QCheckBox* mDeviceAccessNotification = nullptr;
    QPushButton* mResetButton = nullptr;
    QPushButton* mHelpButton = nullptr;
    QPushButton* mCancelButton = nullptr;
    QPushButton* mOKButton = nullptr;
    QPointer<QMessageBox> mSheet;
    bool mInSession = false;
    bool mSettlingInterval = false;
};

// The preferences of the program's application controller.
std::unique_ptr<ZKPreferenceController> makeZKPreferenceController(ZKAppController* delegate);
