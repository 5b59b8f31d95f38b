#pragma once

#include "Model/Interface/ZKCocoaNotifListener.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>

class IQVD_Profile;
class QCheckBox;
class QFileDialog;
class QLabel;
class QLineEdit;
class QMessageBox;
class QPushButton;
class QRadioButton;
class ZKDialogView;

// The dialog in which the user names a profile, describes it, picks its
// application and locks it to that application's process. It serves a new
// profile, an edit (undone from a backup on Cancel) and a save as (a copy
// under a new identity). The target is an application chosen by browsing,
// or, with a device that has an LCD, chosen on the LCD (notifications 41
// and 42 out, 43 and 44 in).
//
//   ZKProfilePropertiesController dialog;
//   dialog.setLCDDeviceAvailable([&] { return app.IsLCDDeviceAvailable(); });
//   dialog.setRefreshProfileDictionary([&] { app.refreshProfileDictionary(); });
//   dialog.updateWindowForProfile(profile, saveAs);     // nullptr: new
//   if (StartModalSessionForWindow(dialog.window()) == 1)
//       use(dialog.profile());
//
// A new profile or a save-as copy that the session did not return belongs
// to no one: the dialog destroys it when it is cancelled (unless the profile
// manager holds it).
class ZKProfilePropertiesController : public QObject, public ZKCocoaNotifListener
{
public:
    static constexpr int kFieldLimit = 1024;

    ZKProfilePropertiesController();
    ~ZKProfilePropertiesController() override;

    void setLCDDeviceAvailable(std::function<bool()> available) { mLCDDeviceAvailable = std::move(available); }
    void setRefreshProfileDictionary(std::function<void()> refresh) { mRefreshProfileDictionary = std::move(refresh); }

    void updateWindowForProfile(IQVD_Profile* profile, bool saveAs);
    IQVD_Profile* profile() const { return mProfile; }
    bool isBrowseForTargetSelected() const;
    QWidget* window() const;

    // --- actions ---
    void browseFile();
    void lockProfile();
    void chooseToBrowse();
    void chooseToSelectUsingOrvellaDisplay();
    void performOK();
    void performCancel();
    void showHelp();

    void notificationDidOccur(std::uint32_t id, IQVD_Object* sender, void* context) override;

    // The path of the application a target path names (see
    // ZKApplicationTarget.h); empty when it names none.
    static bool isPathAValidBundle(const QString& path);

    QLineEdit* nameField() const { return mProfileName; }
    QLineEdit* descriptionField() const { return mProfileDescription; }
    QRadioButton* browseOption() const { return mBrowseRadioButton; }
    QLineEdit* targetField() const { return mBrowseTxtField; }
    QPushButton* browseButton() const { return mBrowsePushButton; }
    QRadioButton* lcdOption() const { return mSelectUsingOrvellaRadioButton; }
    QLabel* lcdInfo() const { return mSelectUsingOrvellaInfo; }
    QCheckBox* lockBox() const { return mLockProfileChkBox; }
    QPushButton* okButton() const { return mOKButton; }
    QPushButton* cancelButton() const { return mCancelButton; }
    QPushButton* helpButton() const { return mHelpButton; }
    QMessageBox* sheet() const;

    // Called with the file dialog once it is shown (tests answer it).
    static void setFileDialogHook(std::function<void(QFileDialog*)> hook);

private:
    void buildWindow();
    void updateUI();
    void prepareControls();
    void updateProfileData();
    void restoreProfile();
    void selectBrowseTarget(bool browse);
    void enableControls(bool enable);
    bool shouldEnableOKButton() const;
    bool profileNameConflictExists() const;
    void controlTextDidChange(QLineEdit* field);
    void showAlert(const char* titleKey, const char* title, const char* messageKey, const char* message);
    void endSession(int code);
    void send(std::uint32_t id, IQVD_Profile* profile);
    bool isDesktopProfile() const;
    bool lcdAvailable() const;

    std::unique_ptr<ZKDialogView> mWindow;
    QLineEdit* mProfileName = nullptr;
    QLineEdit* mProfileDescription = nullptr;
    QRadioButton* mBrowseRadioButton = nullptr;
    QLineEdit* mBrowseTxtField = nullptr;
    QPushButton* mBrowsePushButton = nullptr;
    QRadioButton* mSelectUsingOrvellaRadioButton = nullptr;
    QLabel* mSelectUsingOrvellaInfo = nullptr;
    QCheckBox* mLockProfileChkBox = nullptr;
    QPushButton* mOKButton = nullptr;
    QPushButton* mCancelButton = nullptr;
    QPushButton* mHelpButton = nullptr;
    QPointer<QMessageBox> mSheet;

    IQVD_Profile* mProfile = nullptr;
    IQVD_Profile* mProfileBackup = nullptr;
    QString mName;
    QString mDescription;
    QString mTarget;
    bool mUseTarget = true;
    bool mProcessLocked = false;
    bool mSaveAs = false;
    bool mInSession = false;
    bool mSettling = false;

    std::function<bool()> mLCDDeviceAvailable;
    std::function<void()> mRefreshProfileDictionary;
};
