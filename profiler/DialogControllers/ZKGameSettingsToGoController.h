#pragma once

#include "GameSettingsToGo/CFlashImage.h"
#include "Model/Interface/IQVD_Profile.h"
#include "Model/Interface/ZKCocoaNotifListener.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

class QDialog;
class QLabel;
class QLineEdit;
class QMessageBox;
class QPushButton;
class QTreeWidget;
class ZKConflictProfile;
class ZKDialogView;
class ZKTimer;
class ZKTimerSource;

// The window in which the user manages the profiles one device keeps in its
// flash: this machine's profiles and the device's side by side, copied
// either way and deleted, the name of the device's set, and how much of the
// flash the set takes. The window works on copies; OK merges them into the
// profile manager (the caller then commits the device), Cancel, closing the
// window or the device's removal drop them.
//
//   ZKGameSettingsToGoController window(device);
//   if (window.run() == 1)
//       CProfilesToGoMgr::GetInstance()->CommitDevice(ProfilesToGoHandle(device), true);
class ZKGameSettingsToGoController : public QObject, public ZKCocoaNotifListener
{
public:
    static constexpr unsigned long kFlashImageSize = 32768;
    // How often a device read still under way at opening is asked after.
    static constexpr std::chrono::milliseconds kReadPollInterval{2000};

    // Timers default to the event loop's.
    explicit ZKGameSettingsToGoController(std::uint32_t device, std::shared_ptr<ZKTimerSource> timers = {});
    ~ZKGameSettingsToGoController() override;

    // Fills the lists and runs the window as a modal session: 1 after OK, 0
    // after Cancel, closing or the device's removal.
    int run();
    QWidget* window() const;

    // --- actions ---
    void copyProfileFromDeviceToMachine();
    void copyProfileFromMachineToDevice();
    void deleteProfileFromMachine();
    void deleteProfileFromDevice();
    void done();
    void cancel();
    void showHelp();

    // Measures the set as it stands: false when it no longer fits the
    // device's flash (the gauge then keeps its last value).
    bool rebuildFlashImage();

    void notificationDidOccur(std::uint32_t id, IQVD_Object* sender, void* context) override;

    const QStringList& profilesOnHost() const { return mProfilesOnHost; }
    const QStringList& profilesOnDevice() const { return mProfilesOnDevice; }
    const QString& deviceName() const { return mDeviceName; }
    bool isInSession() const { return mInSession; }

    QLineEdit* deviceNameField() const { return mDeviceDisplayName; }
    QTreeWidget* machineList() const { return mLocalMachineProfileList; }
    QTreeWidget* deviceList() const { return mDeviceProfileList; }
    QPushButton* copyToMachineButton() const { return copyFromDeviceToMachine; }
    QPushButton* copyToDeviceButton() const { return copyFromMachineToDevice; }
    QPushButton* deleteFromMachineButton() const { return mDeleteFromLocalMachine; }
    QPushButton* deleteFromDeviceButton() const { return mDeleteFromDevice; }
    QPushButton* okButton() const { return mOKButton; }
    QPushButton* cancelButton() const { return mCancelButton; }
    QPushButton* helpButton() const { return mHelpButton; }
    QLabel* memoryLabel() const { return mDeviceMemoryLabel; }
    QDialog* progressSheet() const { return mProgressBarWindow; }
    QMessageBox* alertSheet() const;
    ZKConflictProfile* conflictDialog() const { return mConflictProfileDlg.get(); }

private:
    void buildWindow();
    void awakeFromNib();
    void populateHostProfiles();
    void populateDeviceProfiles();
    void reloadList(QTreeWidget* list, const QStringList& names);
    void updateDeviceStatistics(unsigned long total, unsigned long available);
    void enableControls(bool enable);
    IQVD_Profile* copyProfileTo(IQVD_Profile* profile, IQVD_ProfileContainer& target);
    IQVD_Profile* getProfileConflict(IQVD_Profile* profile, IQVD_ProfileContainer& container);
    void deleteProfileIn(IQVD_Profile* profile, IQVD_ProfileContainer& target);
    void deleteSelected(QTreeWidget* list, IQVD_ProfileContainer& container);
    void mergeHostProfiles();
    void readInProgressTimerFired();
    void readCompleted();
    void invalidateReadInProgressTimer();
    void stopModalSession(int code);
    void controlTextDidChange();
    void showMemoryFullAlert();
    void stopObservingDevice();
    QStringList& namesOf(const IQVD_ProfileContainer& container);
    void* deviceHandle() const;
    static void destroyCopies(IQVD_ProfileContainer& container);

    std::unique_ptr<ZKDialogView> mWindow;
    QLabel* mDeviceNameLabel = nullptr;
    QLineEdit* mDeviceDisplayName = nullptr;
    QTreeWidget* mLocalMachineProfileList = nullptr;
    QTreeWidget* mDeviceProfileList = nullptr;
    QPushButton* copyFromDeviceToMachine = nullptr;
    QPushButton* copyFromMachineToDevice = nullptr;
    QPushButton* mDeleteFromLocalMachine = nullptr;
    QPushButton* mDeleteFromDevice = nullptr;
    QPushButton* mOKButton = nullptr;
    QPushButton* mCancelButton = nullptr;
    QPushButton* mHelpButton = nullptr;
    QLabel* mDeviceMemoryLabel = nullptr;
    QDialog* mProgressBarWindow = nullptr;
    QLabel* mProgressMsg = nullptr;
    QPointer<QMessageBox> mSheet;

    std::uint32_t mCurrentDevice;
    QString mDeviceName;
    CFlashImage mFlashImage;
    // The compressed profiles chunk of the last measure, while the device's
    // profiles stay as they were.
    std::optional<std::vector<unsigned char>> mCompressedProfiles;
    QStringList mProfilesOnHost;
    QStringList mProfilesOnDevice;
    IQVD_ProfileContainer mProfileListOnHost;
    IQVD_ProfileContainer mProfileListOnDevice;
    bool mDeviceProfilesChanged = false;
    bool mHostProfilesChanged = false;
    std::shared_ptr<ZKTimerSource> mTimers;
    std::unique_ptr<ZKTimer> mReadInProgressTimer;
    std::unique_ptr<ZKConflictProfile> mConflictProfileDlg;
    bool mIsDeviceConnected = true;
    bool mObservingDevice = false;
    bool mInSession = false;
    // Cancel came while the conflict dialog's own session ran.
    bool mCancelAfterConflict = false;
};
