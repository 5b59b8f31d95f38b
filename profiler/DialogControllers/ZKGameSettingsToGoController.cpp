/*
 * Lets the user move profiles between this computer and a device, working on copies until OK. The
 * two containers hold the copies, with a name list and a tree list kept in the same row order
 * beside each. Each change of the device's side is measured by building a flash image in memory,
 * which shows whether the set fits. done merges the edited containers back into the profile
 * manager by SID, while cancelling leaves the manager alone. A disconnect of the device cancels
 * the session, even from within the nested name-conflict dialog.
 */
#include "DialogControllers/ZKGameSettingsToGoController.h"

#include "DialogControllers/ZKConflictProfile.h"
#include "DialogControllers/ZKDialogController.h"
#include "DialogControllers/ZKDialogView.h"
#include "DialogControllers/ZKHelp.h"
#include "EDM/IQVD_DeviceMgr.h"
#include "GameSettingsToGo/CProfilesToGoMgr.h"
#include "GameSettingsToGo/CZLibCompression.h"
#include "Model/Interface/IQVD_ProfileFactory.h"
#include "Model/Interface/NotificationIds.h"
#include "Model/Shared/ZKNotificationDispatcher.h"
#include "ProfileMgr/IQVD_ProfileMgr.h"
#include "ProfileStore/IQVD_ProfileStoreMgr.h"
#include "ViewControllers/ZKAppHelpers.h"
#include "ViewControllers/ZKTimers.h"

#include <QDialog>
#include <QGridLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QScopedValueRollback>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>
#include <vector>

namespace {

QString toGoLocalizedText(const char* key, const char* english)
{
    return ZKDialogController::localized(key, english);
}

QString toGoNameText(const IQVD_Profile* profile)
{
    IQVD_String name;
    profile->GetName(name);
    return name.c_str();
}

QString toGoSidText(const IQVD_Profile* profile)
{
    IQVD_String sid;
    profile->GetSID(sid);
    return sid.c_str();
}

ZKNotificationDispatcher* toGoBridge()
{
    // Null when there is no dispatcher; callers test for it, as they do with the two managers
    // below.
    return ZKNotificationDispatcher::HasInstance() ? ZKNotificationDispatcher::GetInstance() : nullptr;
}

void toGoSend(std::uint32_t id, IQVD_Profile* profile)
{
    if (ZKNotificationDispatcher* dispatcher = toGoBridge())
        dispatcher->SendNotification(id, profile);
}

IQVD_ProfileMgr* toGoProfileManager()
{
    return IQVD_ProfileMgr::HasInstance() ? IQVD_ProfileMgr::GetInstance() : nullptr;
}

CProfilesToGoMgr* toGoManager()
{
    return CProfilesToGoMgr::HasInstance() ? CProfilesToGoMgr::GetInstance() : nullptr;
}

// A copy of a profile that keeps its GUID, or one with a new GUID.
IQVD_Profile* toGoCopyOf(IQVD_Profile* profile, bool newIdentity)
{
    IQVD_ProfileFactory* factory = IQVD_ProfileFactory::GetInstance();
    factory->BeginConstructionCopy(profile);
    // The new SID has to be generated while the copy is under construction, before GetProduct
    // hands it out.
    if (newIdentity)
        factory->GenerateSID();
    return factory->GetProduct();
}

// The rows selected in a list, in row order.
std::vector<int> toGoSelectedRows(const QTreeWidget* list)
{
    std::vector<int> rows;
    // Rows come out ascending, which deleteSelected relies on when it walks them backwards.
    for (int row = 0; row < list->topLevelItemCount(); ++row) {
        if (list->topLevelItem(row)->isSelected())
            rows.push_back(row);
    }
    return rows;
}

} // namespace

ZKGameSettingsToGoController::ZKGameSettingsToGoController(std::uint32_t device,
                                                           std::shared_ptr<ZKTimerSource> timers)
    : mCurrentDevice(device), mTimers(timers ? std::move(timers) : makeEventLoopTimerSource())
{
    buildWindow();
    mFlashImage.Create(kFlashImageSize);
    if (ZKNotificationDispatcher* dispatcher = toGoBridge()) {
        dispatcher->AddObserverForNotification(this, NOTIFY_DEVICE_DISCONNECT);
        // Remembers that the registration took place, so stopObservingDevice undoes it once and
        // only if it was made.
        mObservingDevice = true;
    }
}

ZKGameSettingsToGoController::~ZKGameSettingsToGoController()
{
    // Notifications and the timer are stopped first, since both call back into this object.
    stopObservingDevice();
    invalidateReadInProgressTimer();
    // The pointer is already null if the alert was closed and deleted itself, and deleting null
    // does nothing.
    delete mSheet.data();
    // The copies nobody took.
    destroyCopies(mProfileListOnHost);
    destroyCopies(mProfileListOnDevice);
}

void ZKGameSettingsToGoController::buildWindow()
{
    mWindow = std::make_unique<ZKDialogView>(nullptr, Qt::Window);
    mWindow->setWindowTitle(toGoLocalizedText("ToGo_Window_Title", "Profiles to Go"));
    mWindow->resize(560, 380);
    // Closing the window during a session ends it with 0, like Cancel. The close is accepted in
    // either case.
    mWindow->setCloseHandler([this] {
        if (mInSession)
            stopModalSession(0);
        return true;
    });
    mDeviceNameLabel = new QLabel(toGoLocalizedText("ToGo_Set_Name_Label", "Name of the device's profiles:"));
    mDeviceDisplayName = new QLineEdit;
    mDeviceNameLabel->setBuddy(mDeviceDisplayName);
    mDeviceDisplayName->setAccessibleName(toGoLocalizedText("ToGo_Set_Name_Field", "Name of the device's profiles"));

    const auto makeList = [](const QString& title) {
        auto* list = new QTreeWidget;
        list->setColumnCount(1);
        list->setHeaderLabels({title});
        list->setRootIsDecorated(false);
        list->setSelectionMode(QAbstractItemView::ExtendedSelection);
        list->setAccessibleName(title);
        list->header()->setSectionsClickable(false);
        return list;
    };
    mLocalMachineProfileList = makeList(toGoLocalizedText("ToGo_Machine_List", "This Computer"));
    mDeviceProfileList = makeList(toGoLocalizedText("ToGo_Device_List", "Device"));
    copyFromMachineToDevice = new QPushButton(QStringLiteral("→"));
    copyFromMachineToDevice->setAccessibleName(toGoLocalizedText("ToGo_Copy_To_Device", "Copy to the device"));
    copyFromMachineToDevice->setToolTip(copyFromMachineToDevice->accessibleName());
    copyFromDeviceToMachine = new QPushButton(QStringLiteral("←"));
    copyFromDeviceToMachine->setAccessibleName(toGoLocalizedText("ToGo_Copy_To_Machine", "Copy to this computer"));
    copyFromDeviceToMachine->setToolTip(copyFromDeviceToMachine->accessibleName());
    mDeleteFromLocalMachine = new QPushButton(toGoLocalizedText("Delete", "Delete"));
    mDeleteFromLocalMachine->setAccessibleName(
        toGoLocalizedText("ToGo_Delete_From_Machine", "Delete from this computer"));
    mDeleteFromDevice = new QPushButton(toGoLocalizedText("Delete", "Delete"));
    mDeleteFromDevice->setAccessibleName(toGoLocalizedText("ToGo_Delete_From_Device", "Delete from the device"));
    mDeviceMemoryLabel = new QLabel;
    mDeviceMemoryLabel->setAccessibleName(toGoLocalizedText("ToGo_Memory", "Device memory"));
    // This also registers OK for Return and Cancel for Escape on the window.
    const ZKDialogView::Buttons buttons = mWindow->makeStandardButtons();
    mHelpButton = buttons.help;
    mCancelButton = buttons.cancel;
    mOKButton = buttons.ok;

    auto* copyButtons = new QVBoxLayout;
    copyButtons->addStretch();
    copyButtons->addWidget(copyFromMachineToDevice);
    copyButtons->addWidget(copyFromDeviceToMachine);
    copyButtons->addStretch();
    auto* layout = new QGridLayout(mWindow.get());
    layout->addWidget(mDeviceNameLabel, 0, 0, 1, 2);
    layout->addWidget(mDeviceDisplayName, 0, 2, 1, 3);
    layout->addWidget(mLocalMachineProfileList, 1, 0, 1, 2);
    layout->addLayout(copyButtons, 1, 2);
    layout->addWidget(mDeviceProfileList, 1, 3, 1, 2);
    layout->addWidget(mDeleteFromLocalMachine, 2, 1);
    layout->addWidget(mDeleteFromDevice, 2, 4);
    layout->addWidget(mDeviceMemoryLabel, 3, 3, 1, 2);
    auto* bottom = new QHBoxLayout;
    bottom->addWidget(mHelpButton);
    bottom->addStretch();
    bottom->addWidget(mCancelButton);
    bottom->addWidget(mOKButton);
    layout->addLayout(bottom, 4, 0, 1, 5);
    layout->setColumnStretch(0, 1);
    layout->setColumnStretch(3, 1);

    const QList<QWidget*> order = {mDeviceDisplayName,      mLocalMachineProfileList, copyFromMachineToDevice,
                                   copyFromDeviceToMachine, mDeviceProfileList,       mDeleteFromLocalMachine,
                                   mDeleteFromDevice,       mHelpButton,              mCancelButton,
                                   mOKButton};
    // Links neighbours in pairs: the ten widgets take nine calls, the last joining Cancel to OK.
    for (int n = 0; n + 1 < order.size(); ++n)
        QWidget::setTabOrder(order[n], order[n + 1]);

    // The sheet shown while the device is still being read.
    mProgressBarWindow = new QDialog(mWindow.get(), Qt::Sheet);
    mProgressBarWindow->setWindowModality(Qt::WindowModal);
    auto* progress = new QProgressBar;
    // An empty range makes the bar a busy indicator, as the amount still to be read is not known.
    progress->setRange(0, 0);
    progress->setAccessibleName(toGoLocalizedText("ToGo_Progress", "Progress"));
    mProgressMsg = new QLabel;
    mProgressMsg->setWordWrap(true);
    auto* sheetLayout = new QVBoxLayout(mProgressBarWindow);
    sheetLayout->addWidget(mProgressMsg);
    sheetLayout->addWidget(progress);

    // textEdited is emitted for the user's typing only, so the setText calls in this class do not
    // come back to controlTextDidChange.
    connect(mDeviceDisplayName, &QLineEdit::textEdited, this, [this] { controlTextDidChange(); });
    for (QTreeWidget* list : {mLocalMachineProfileList, mDeviceProfileList})
        connect(list, &QTreeWidget::itemSelectionChanged, this, [this] { mDeviceProfilesChanged = true; });
    connect(copyFromMachineToDevice, &QPushButton::clicked, this, [this] { copyProfileFromMachineToDevice(); });
    connect(copyFromDeviceToMachine, &QPushButton::clicked, this, [this] { copyProfileFromDeviceToMachine(); });
    connect(mDeleteFromLocalMachine, &QPushButton::clicked, this, [this] { deleteProfileFromMachine(); });
    connect(mDeleteFromDevice, &QPushButton::clicked, this, [this] { deleteProfileFromDevice(); });
    connect(mOKButton, &QPushButton::clicked, this, [this] { done(); });
    connect(mCancelButton, &QPushButton::clicked, this, [this] { cancel(); });
    connect(mHelpButton, &QPushButton::clicked, this, [this] { showHelp(); });
}

QWidget* ZKGameSettingsToGoController::window() const
{
    return mWindow.get();
}

QMessageBox* ZKGameSettingsToGoController::alertSheet() const
{
    return mSheet.data();
}

void* ZKGameSettingsToGoController::deviceHandle() const
{
    return ProfilesToGoHandle(mCurrentDevice);
}

int ZKGameSettingsToGoController::run()
{
    // The device may have gone between construction and this call; the result is then the same as
    // for a cancelled session.
    if (!mIsDeviceConnected)
        return 0;
    mInSession = true;
    // The lists are filled before the session starts, because the next call returns only when it
    // has ended.
    awakeFromNib();
    return StartModalSessionForWindow(mWindow.get());
}

void ZKGameSettingsToGoController::awakeFromNib()
{
    // The machine's profiles do not depend on the device, so they are listed even while it is
    // still being read.
    populateHostProfiles();
    CProfilesToGoMgr* toGo = toGoManager();
    if (toGo && toGo->IsReadPending(deviceHandle())) {
        mWindow->show();
        // open returns at once, unlike exec, so the polling set up next can run while the sheet is
        // showing.
        mProgressBarWindow->open();
        mReadInProgressTimer =
            mTimers->scheduleRepeating(kReadPollInterval, [this] { readInProgressTimerFired(); });
        enableControls(false);
    } else {
        populateDeviceProfiles();
    }
    if (IQVD_DeviceMgr::HasInstance()) {
        const QString friendly = IQVD_DeviceMgr::GetInstance()->GetDeviceFriendlyName(mCurrentDevice).c_str();
        // Without a friendly name the list keeps the general title given in buildWindow.
        if (!friendly.isEmpty()) {
            mDeviceProfileList->setHeaderLabels({friendly});
            mDeviceProfileList->setAccessibleName(friendly);
        }
    }
    mProgressMsg->setText(toGoLocalizedText("4533", "Reading or writing the device's profiles..."));
    // While a read is pending the device's container is still empty; readCompleted measures again
    // once it is filled.
    rebuildFlashImage();
}

void ZKGameSettingsToGoController::reloadList(QTreeWidget* list, const QStringList& names)
{
    // Clearing a list with selected rows would emit itemSelectionChanged, whose handler sets
    // mDeviceProfilesChanged.
    const QSignalBlocker quiet(list);
    list->clear();
    for (const QString& name : names)
        list->addTopLevelItem(new QTreeWidgetItem(QStringList{name}));
}

void ZKGameSettingsToGoController::populateHostProfiles()
{
    if (IQVD_ProfileMgr* manager = toGoProfileManager()) {
        for (int n = 0; n < manager->GetProfileCount(); ++n) {
            IQVD_Profile* profile = manager->GetProfileByNo(n);
            if (!profile || profile->IsProfileToGo())
                continue;
            // The copy keeps its SID, by which mergeHostProfiles later matches it to the manager's
            // profile. Edits to the copy leave the manager's own profile untouched.
            if (IQVD_Profile* copy = toGoCopyOf(profile, false)) {
                // Name and profile are appended together, so row n of the tree, name n and object
                // n are the same profile. Every change to a container has to keep this order.
                mProfilesOnHost << toGoNameText(copy);
                mProfileListOnHost.AddObject(copy);
            }
        }
    }
    reloadList(mLocalMachineProfileList, mProfilesOnHost);
    mDeleteFromLocalMachine->setEnabled(!mProfilesOnHost.isEmpty());
}

void ZKGameSettingsToGoController::populateDeviceProfiles()
{
    // The cached compressed data describes the previous contents of the device's container.
    mCompressedProfiles.reset();
    if (IQVD_ProfileMgr* manager = toGoProfileManager()) {
        for (int n = 0; n < manager->GetProfileCount(); ++n) {
            IQVD_Profile* profile = manager->GetProfileByNo(n);
            // The manager can hold profiles of several devices; only those whose handle maps back
            // to this device's ID belong here.
            if (!profile || !profile->IsProfileToGo()
                || ProfilesToGoDeviceID(profile->GetProfilesToGoDeviceHandle()) != mCurrentDevice)
                continue;
            if (IQVD_Profile* copy = toGoCopyOf(profile, false)) {
                mProfilesOnDevice << toGoNameText(copy);
                mProfileListOnDevice.AddObject(copy);
            }
        }
    }
    if (CProfilesToGoMgr* toGo = toGoManager())
        mDeviceName = toGo->GetDeviceName(deviceHandle()).c_str();
    reloadList(mDeviceProfileList, mProfilesOnDevice);
    // A device without a name leaves the field as it is.
    if (!mDeviceName.isEmpty())
        mDeviceDisplayName->setText(mDeviceName);
    mDeleteFromDevice->setEnabled(!mProfilesOnDevice.isEmpty());
}

void ZKGameSettingsToGoController::readInProgressTimerFired()
{
    CProfilesToGoMgr* toGo = toGoManager();
    // A missing manager counts as finished too; otherwise the sheet would wait for an answer that
    // cannot come.
    if (!toGo || !toGo->IsReadPending(deviceHandle()))
        readCompleted();
}

void ZKGameSettingsToGoController::readCompleted()
{
    enableControls(true);
    populateDeviceProfiles();
    // Filling the lists is not an edit by the user, so it must not make done merge.
    mDeviceProfilesChanged = false;
    // This runs inside the timer's own callback, so a timer source has to allow being invalidated
    // from there.
    invalidateReadInProgressTimer();
    mProgressBarWindow->hide();
    rebuildFlashImage();
}

void ZKGameSettingsToGoController::invalidateReadInProgressTimer()
{
    if (mReadInProgressTimer)
        mReadInProgressTimer->invalidate();
    // Dropping the pointer makes further calls harmless; readCompleted, stopModalSession and the
    // destructor all come here.
    mReadInProgressTimer.reset();
}

void ZKGameSettingsToGoController::enableControls(bool enable)
{
    for (QPushButton* button : {copyFromDeviceToMachine, copyFromMachineToDevice, mDeleteFromDevice, mOKButton,
                                mCancelButton, mHelpButton})
        button->setEnabled(enable);
    // Enabling everything must not bring back Delete for an empty device list. The machine's
    // Delete button is not handled here; it follows its own list.
    if (enable)
        mDeleteFromDevice->setEnabled(!mProfilesOnDevice.isEmpty());
}

bool ZKGameSettingsToGoController::rebuildFlashImage()
{
    // The image is built from nothing each time, so a failed attempt leaves it partly filled until
    // the next rebuild. On false the memory label keeps its last figures.
    mFlashImage.Reset();
    if (!mDeviceName.isEmpty()) {
        std::vector<unsigned char> units;
        // Two bytes for each UTF-16 unit plus a two-byte terminator: "AB" takes 2 * 2 + 2 = 6
        // bytes.
        units.reserve(std::size_t(mDeviceName.size()) * 2 + 2);
        for (QChar character : mDeviceName) {
            // Low byte first, whatever the byte order of the machine: "A" (0x0041) becomes 41 00.
            units.push_back(static_cast<unsigned char>(character.unicode() & 0xFF));
            units.push_back(static_cast<unsigned char>(character.unicode() >> 8));
        }
        units.insert(units.end(), {0, 0});
        if (!mFlashImage.AddChunk(kFlashTagName, units.data(), units.size()))
            return false;
    }
    if (mProfileListOnDevice.GetCount() > 0 && IQVD_ProfileStoreMgr::HasInstance()) {
        // The profiles are exported and compressed again only when they
        // changed: a keystroke in the name field measures the name alone.
        if (!mCompressedProfiles) {
            QByteArray document;
            IQVD_ProfileStoreMgr::GetInstance()->ExportToBuffer(document, &mProfileListOnDevice, false);
            CZLibCompression compression;
            compression.SetUncompressedData(reinterpret_cast<const unsigned char*>(document.constData()),
                                            static_cast<unsigned long>(document.size()));
            if (!compression.Compress())
                return false;
            // The result is copied out because the compressor goes away at the end of this block.
            // The copy stays valid until the device's container changes; code that adds or removes
            // profiles there must reset it.
            mCompressedProfiles.emplace(compression.GetCompressedData(),
                                        compression.GetCompressedData() + compression.GetCompressedSize());
        }
        if (!mFlashImage.AddChunk(kFlashTagProfiles, mCompressedProfiles->data(), mCompressedProfiles->size()))
            return false;
    }
    updateDeviceStatistics(kFlashImageSize, mFlashImage.GetBytesAvailable());
    return true;
}

void ZKGameSettingsToGoController::updateDeviceStatistics(unsigned long total, unsigned long available)
{
    // Both values are unsigned, so available must not exceed total.
    const unsigned long used = total - available;
    // The free share, cut to a whole number: with 1024 of 4096 bytes available, used is 3072 and
    // 100 - 75 gives 25. A single used byte of 4096 already shows 99. The total must not be 0.
    const int percent = static_cast<int>(100.0f + static_cast<float>(used) * -100.0f / static_cast<float>(total));
    // The two-argument arg fills both places in one pass, so percent signs inside the inserted
    // texts are not taken for markers.
    mDeviceMemoryLabel->setText(QStringLiteral("%1 (%2)").arg(
        toGoLocalizedText("4524", "%1 bytes used").arg(used), toGoLocalizedText("4525", "%1% free").arg(percent)));
}

void ZKGameSettingsToGoController::controlTextDidChange()
{
    // Kept so that a refused keystroke can be undone.
    const QString previous = mDeviceName;
    mDeviceName = mDeviceDisplayName->text();
    mDeviceProfilesChanged = true;
    if (rebuildFlashImage())
        return;
    // A name that no longer fits beside the profiles is refused as typed:
    // the device would not take the set.
    ZKBeep();
    mDeviceName = previous;
    mDeviceDisplayName->setText(previous);
    // The failed attempt left the image incomplete, so it is built again with the old name.
    rebuildFlashImage();
}

QStringList& ZKGameSettingsToGoController::namesOf(const IQVD_ProfileContainer& container)
{
    // The container is told apart by its address: anything but the host container is taken to be
    // the device's.
    return &container == &mProfileListOnHost ? mProfilesOnHost : mProfilesOnDevice;
}

IQVD_Profile* ZKGameSettingsToGoController::getProfileConflict(IQVD_Profile* profile,
                                                                IQVD_ProfileContainer& container)
{
    const QString name = toGoNameText(profile);
    for (IQVD_Profile* other : container) {
        // Names clash regardless of case, so "Racing" is taken if "RACING" exists. The first match
        // in row order is returned.
        if (other && toGoNameText(other).compare(name, Qt::CaseInsensitive) == 0)
            return other;
    }
    return nullptr;
}

IQVD_Profile* ZKGameSettingsToGoController::copyProfileTo(IQVD_Profile* profile, IQVD_ProfileContainer& target)
{
    if (!mIsDeviceConnected || !profile)
        return nullptr;
    IQVD_ProfileFactory* factory = IQVD_ProfileFactory::GetInstance();
    // The new SID makes the copy a profile in its own right, which mergeHostProfiles will find
    // missing in the manager and add.
    IQVD_Profile* copy = toGoCopyOf(profile, true);
    if (!copy)
        return nullptr;
    if (IQVD_Profile* clash = getProfileConflict(copy, target)) {
        // The dialog is held in a member so that cancel can reach it while run below is still
        // waiting.
        mConflictProfileDlg = std::make_unique<ZKConflictProfile>();
        mConflictProfileDlg->setProfileName(toGoNameText(copy));
        const int code = mConflictProfileDlg->run();
        // Read before the dialog is destroyed on the next line.
        const int option = mConflictProfileDlg->copyOption();
        mConflictProfileDlg.reset();
        if (code != 1 || option == ZKConflictProfile::kKeepExisting || mCancelAfterConflict) {
            // The copy is in no container yet, so nothing else would destroy it.
            factory->Destroy(copy);
            // A cancel that arrived during the question was put off until the inner session had
            // returned. The exchange clears the request and the outer session ends now; callers
            // notice by mInSession.
            if (std::exchange(mCancelAfterConflict, false))
                stopModalSession(0);
            return nullptr;
        }
        if (option == ZKConflictProfile::kReplace) {
            // This destroys the clashing profile, so clash must not be used afterwards.
            deleteProfileIn(clash, target);
        } else {
            const QString base = toGoNameText(clash);
            QString name;
            // Counts up until a name is free: with "Game" and "Game(2)" taken the copy becomes
            // "Game(3)". The copy is not in the target yet, so it cannot clash with itself.
            for (int number = 2;; ++number) {
                name = QStringLiteral("%1(%2)").arg(base).arg(number);
                copy->SetName(name);
                if (!getProfileConflict(copy, target))
                    break;
            }
        }
    }
    // The handle marks which side the copy belongs to; a null one makes it a profile of this
    // computer.
    copy->SetProfilesToGoDeviceHandle(&target == &mProfileListOnDevice ? deviceHandle() : nullptr);
    if (&target == &mProfileListOnDevice)
        mCompressedProfiles.reset();
    target.AddObject(copy);
    // Added only now, when any renaming is done, so the list shows the final name.
    namesOf(target) << toGoNameText(copy);
    return copy;
}

void ZKGameSettingsToGoController::deleteProfileIn(IQVD_Profile* profile, IQVD_ProfileContainer& target)
{
    const auto found = target.FindObject(profile);
    // A profile that is not in this container is left alone and not destroyed.
    if (found == target.end())
        return;
    // The row has to be worked out before the removal, while the iterator is still valid. The tree
    // is not updated here; callers reload it.
    const int row = static_cast<int>(found - target.begin());
    QStringList& names = namesOf(target);
    if (row < names.size())
        names.removeAt(row);
    target.RemoveObject(profile);
    if (&target == &mProfileListOnDevice)
        mCompressedProfiles.reset();
    // Destroyed last, once neither list refers to it.
    IQVD_ProfileFactory::GetInstance()->Destroy(profile);
}

void ZKGameSettingsToGoController::copyProfileFromMachineToDevice()
{
    std::vector<IQVD_Profile*> copies;
    for (int row : toGoSelectedRows(mLocalMachineProfileList)) {
        // copyProfileTo may ask about a conflict, and the session can end during that question, so
        // the state is checked again for each row.
        if (!mInSession || row >= mProfileListOnHost.GetCount())
            break;
        if (IQVD_Profile* copy = copyProfileTo(mProfileListOnHost.GetByNo(row), mProfileListOnDevice))
            copies.push_back(copy);
    }
    if (!mInSession)
        return;
    if (!copies.empty())
        mDeviceProfilesChanged = true;
    reloadList(mDeviceProfileList, mProfilesOnDevice);
    mDeleteFromDevice->setEnabled(!mProfilesOnDevice.isEmpty());
    // The fit is tested once, after all selected rows are copied: either the whole selection stays
    // or none of its copies do.
    if (rebuildFlashImage())
        return;
    showMemoryFullAlert();
    // Every copy this action made is taken back.
    for (int row = mProfileListOnDevice.GetCount() - 1; row >= 0; --row) {
        // Rows are taken from the end because each deletion moves the later ones up.
        IQVD_Profile* profile = mProfileListOnDevice.GetByNo(row);
        if (std::find(copies.begin(), copies.end(), profile) != copies.end())
            deleteProfileIn(profile, mProfileListOnDevice);
    }
    reloadList(mDeviceProfileList, mProfilesOnDevice);
    mDeleteFromDevice->setEnabled(!mProfilesOnDevice.isEmpty());
}

void ZKGameSettingsToGoController::showMemoryFullAlert()
{
    // At most one alert exists at a time; the pointer is null if the last one has been closed.
    delete mSheet.data();
    const QString title = toGoLocalizedText("4512", "The Device's Memory Is Full");
    auto* box = new QMessageBox(QMessageBox::Critical, title, title, QMessageBox::Ok, mWindow.get());
    box->setInformativeText(toGoLocalizedText("4534", "The profiles do not fit in the device's memory."));
    if (QAbstractButton* ok = box->button(QMessageBox::Ok))
        ok->setText(toGoLocalizedText("OK", "OK"));
    box->setWindowModality(Qt::WindowModal);
    box->setAttribute(Qt::WA_DeleteOnClose);
    mSheet = box;
    // Returns at once, so the caller takes its copies back while the alert is showing.
    box->open();
}

void ZKGameSettingsToGoController::copyProfileFromDeviceToMachine()
{
    bool copied = false;
    for (int row : toGoSelectedRows(mDeviceProfileList)) {
        if (!mInSession || row >= mProfileListOnDevice.GetCount())
            break;
        // The call stands before the ||; the other way round, the first success would
        // short-circuit it and the remaining rows would not be copied.
        copied = copyProfileTo(mProfileListOnDevice.GetByNo(row), mProfileListOnHost) || copied;
    }
    if (!mInSession)
        return;
    if (copied)
        mHostProfilesChanged = true;
    reloadList(mLocalMachineProfileList, mProfilesOnHost);
    mDeleteFromLocalMachine->setEnabled(!mProfilesOnHost.isEmpty());
}

void ZKGameSettingsToGoController::deleteSelected(QTreeWidget* list, IQVD_ProfileContainer& container)
{
    const std::vector<int> rows = toGoSelectedRows(list);
    IQVD_ProfileMgr* manager = toGoProfileManager();
    // From the last row to the first, so the rows still to come keep their numbers: for rows 1 and
    // 3, deleting 3 leaves 1 in place.
    for (auto row = rows.rbegin(); row != rows.rend(); ++row) {
        if (*row >= container.GetCount())
            continue;
        IQVD_Profile* profile = container.GetByNo(*row);
        // The desktop profile stays, as everywhere else.
        if (manager && manager->IsDesktopProfile(profile)) {
            ZKBeep();
            continue;
        }
        deleteProfileIn(profile, container);
    }
    reloadList(list, namesOf(container));
}

void ZKGameSettingsToGoController::deleteProfileFromMachine()
{
    // Without a selection nothing is deleted, and the changed flag must stay as it was.
    if (toGoSelectedRows(mLocalMachineProfileList).empty())
        return;
    deleteSelected(mLocalMachineProfileList, mProfileListOnHost);
    mHostProfilesChanged = true;
    mDeleteFromLocalMachine->setEnabled(!mProfilesOnHost.isEmpty());
}

void ZKGameSettingsToGoController::deleteProfileFromDevice()
{
    if (toGoSelectedRows(mDeviceProfileList).empty())
        return;
    deleteSelected(mDeviceProfileList, mProfileListOnDevice);
    mDeviceProfilesChanged = true;
    mDeleteFromDevice->setEnabled(!mProfilesOnDevice.isEmpty());
    // Deleting from the device frees space, so the memory label is brought up to date.
    rebuildFlashImage();
}

// Brings the manager in line with the two containers in four passes: device profiles no longer
// listed go, new ones are added, then the same for this computer's. A profile known on both sides
// by its SID is left as it is.
void ZKGameSettingsToGoController::mergeHostProfiles()
{
    IQVD_ProfileMgr* manager = toGoProfileManager();
    if (!manager)
        return;
    const auto removeFromManager = [manager](IQVD_Profile* profile) {
        toGoSend(NOTIFY_PROFILE_ADDED, profile);
        // Removing tells the bus (16); the store deletes a machine
        // profile's file then.
        manager->RemoveProfile(profile);
    };
    // Backwards, since removing a profile shifts the numbers after it.
    for (int n = manager->GetProfileCount() - 1; n >= 0; --n) {
        IQVD_Profile* profile = manager->GetProfileByNo(n);
        if (profile && profile->IsProfileToGo()
            && ProfilesToGoDeviceID(profile->GetProfilesToGoDeviceHandle()) == mCurrentDevice
            && !mProfileListOnDevice.ObjectExists(profile))
            removeFromManager(profile);
    }
    for (IQVD_Profile* profile : mProfileListOnDevice) {
        if (manager->GetProfileBySID(toGoSidText(profile)))
            continue;
        // The manager gets a copy of its own, because the destructor destroys those in the
        // container. It keeps the SID, so a later merge recognises it.
        if (IQVD_Profile* copy = toGoCopyOf(profile, false)) {
            copy->SetProfilesToGoDeviceHandle(deviceHandle());
            manager->AddNewProfile(copy);
        }
    }
    for (int n = manager->GetProfileCount() - 1; n >= 0; --n) {
        IQVD_Profile* profile = manager->GetProfileByNo(n);
        // Profiles belonging to a device are skipped here; those of other devices are thus never
        // touched by the merge.
        if (profile && !profile->IsProfileToGo() && !mProfileListOnHost.GetBySID(toGoSidText(profile)))
            removeFromManager(profile);
    }
    for (IQVD_Profile* profile : mProfileListOnHost) {
        if (manager->GetProfileBySID(toGoSidText(profile)))
            continue;
        if (IQVD_Profile* copy = toGoCopyOf(profile, false)) {
            copy->SetProfilesToGoDeviceHandle(nullptr);
            manager->AddNewProfile(copy);
        }
    }
    // Sent once at the end without a profile, as the change concerns the whole set.
    toGoSend(NOTIFY_PROFILE_CHANGED, nullptr);
}

void ZKGameSettingsToGoController::done()
{
    // Also covers direct calls: while the device is being read, OK is disabled and its profiles
    // are not listed yet, so a merge would remove them.
    if (!mInSession || !mOKButton->isEnabled())
        return;
    // Copies made on the machine side count as much as the device's.
    if (mDeviceProfilesChanged || mHostProfilesChanged) {
        // Without an edit neither the name nor the profiles are written back, and the session
        // still ends with 1.
        if (CProfilesToGoMgr* toGo = toGoManager())
            toGo->SetDeviceName(deviceHandle(), mDeviceName);
        mergeHostProfiles();
    }
    stopModalSession(1);
}

void ZKGameSettingsToGoController::cancel()
{
    // The member is set only while copyProfileTo waits for the answer.
    if (mConflictProfileDlg) {
        // Its session ends first; this one ends once it has.
        mCancelAfterConflict = true;
        mConflictProfileDlg->cancel();
        return;
    }
    stopModalSession(0);
}

void ZKGameSettingsToGoController::stopModalSession(int code)
{
    // The clean-up runs even outside a session; only the stop itself depends on mInSession. A
    // disconnect before run therefore ends no session, and run then returns 0 by itself.
    stopObservingDevice();
    invalidateReadInProgressTimer();
    mProgressBarWindow->hide();
    if (!mInSession)
        return;
    // Cleared before the window is hidden and the session stopped, so a close or cancel arriving
    // meanwhile does not stop it twice.
    mInSession = false;
    mWindow->hide();
    StopModalSession(code);
}

void ZKGameSettingsToGoController::stopObservingDevice()
{
    if (!mObservingDevice)
        return;
    mObservingDevice = false;
    if (ZKNotificationDispatcher* dispatcher = toGoBridge())
        dispatcher->UnregisterForNotification(this, NOTIFY_DEVICE_DISCONNECT);
}

void ZKGameSettingsToGoController::showHelp()
{
    ShowHelpTopic(QStringLiteral("GAME_SETTINGS_TO_GO"));
}

void ZKGameSettingsToGoController::notificationDidOccur(std::uint32_t id, IQVD_Object*, void* context)
{
    if (id != NOTIFY_DEVICE_DISCONNECT)
        return;
    const auto* event = static_cast<const QVD_EVENT*>(context);
    // An event that names another device is ignored; one without details is taken to mean this
    // device.
    if (event && event->device != mCurrentDevice)
        return;
    // Set before cancelling, so copyProfileTo refuses any further copy.
    mIsDeviceConnected = false;
    cancel();
}

void ZKGameSettingsToGoController::destroyCopies(IQVD_ProfileContainer& container)
{
    // Without a factory the profiles cannot be destroyed, and the container is merely emptied.
    if (IQVD_ProfileFactory::HasInstance()) {
        for (IQVD_Profile* profile : container)
            IQVD_ProfileFactory::GetInstance()->Destroy(profile);
    }
    // The container still holds the destroyed pointers until this call, so nothing may read it in
    // between.
    container.RemoveAll();
}
