/*
 * Offers ready-made profiles for the games named in ScanList.plist and hands the ones the user
 * ticks to the caller. A scan loads a profile for the listed games, sorts them into games that
 * already have a profile, newly found ones and ones not installed, and shows them in a table. The
 * row maps hold the tick, the status and an index into the container of loaded profiles, which the
 * controller owns until they are taken. The calls go in order: run() scans and opens the modal
 * session, OK settles the choice, then takeChosenProfiles() passes ownership on.
 */
#include "DialogControllers/ZKScanForNewGamesController.h"

#include "DialogControllers/ZKApplicationTarget.h"
#include "DialogControllers/ZKDialogController.h"
#include "DialogControllers/ZKDialogView.h"
#include "DialogControllers/ZKProfilePropertiesController.h"
#include "Model/Interface/IQVD_ProfileFactory.h"
#include "ProfileMgr/IQVD_ProfileMgr.h"
#include "ProfileStore/IQVD_ProfileStoreMgr.h"
#include "Utilities/Guid.h"
#include "Utilities/ProfilerIdentity.h"
#include "ViewControllers/ZKAppHelpers.h"

#include "platform/Places.h"
#include "platform/PropertyList.h"

#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QScopedValueRollback>
#include <QStandardPaths>
#include <QTableWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace {

QString scanLocalizedText(const char* key, const char* english)
{
    return ZKDialogController::localized(key, english);
}

IQVD_ProfileMgr* scanProfileManager()
{
    // Asks HasInstance() first, so this lookup returns null when there is no manager; callers then
    // treat the profile as unknown and unheld.
    return IQVD_ProfileMgr::HasInstance() ? IQVD_ProfileMgr::GetInstance() : nullptr;
}

// A name from the list that can only name a file in its own folder.
bool scanIsPlainName(const QString& name)
{
    // The names get joined to folder paths, so "a/b" and ".." are refused because they would lead
    // elsewhere, while "a..b" passes as an ordinary file name.
    return !name.isEmpty() && !name.contains(QLatin1Char('/')) && name != QLatin1String(".")
        && name != QLatin1String("..");
}

// The games of the list that have a plain profile name, by profile name
// (without ".qvp"), sorted by it without regard to case; each with its
// installed executable (empty when not installed) and its profile file.
struct ListedGame
{
    QString name;
    QString installedPath;
    QString profileFile;
};

std::vector<ListedGame> listedGames(const QString& resourceFolder)
{
    QVariantList entries;
    // A list that can't be read leaves the entries empty, so the result is simply no games.
    if (const auto list = platform::PropertyList::readFile(resourceFolder + QStringLiteral("/ScanList.plist")))
        entries = list->toList();
    // The sort is stable, so entries whose names differ only in case keep the order they have in
    // the list.
    std::stable_sort(entries.begin(), entries.end(), [](const QVariant& a, const QVariant& b) {
        return a.toMap().value(ZKScanForNewGamesController::PROFILE_NAME).toString().compare(
                   b.toMap().value(ZKScanForNewGamesController::PROFILE_NAME).toString(), Qt::CaseInsensitive)
            < 0;
    });
    std::vector<ListedGame> games;
    for (const QVariant& value : entries) {
        const QVariantMap entry = value.toMap();
        QString name = entry.value(QStringLiteral("ProfileName")).toString();
        // "Foo.qvp" and "Foo" both become "Foo". A bare ".qvp" becomes empty and is then dropped
        // by the plain-name check.
        if (name.endsWith(QLatin1String(".qvp")))
            name.chop(4);
        if (!scanIsPlainName(name))
            continue;
        const QString file = resourceFolder + QStringLiteral("/Game Profiles/") + name + QStringLiteral(".qvp");
        // An entry without its profile file has nothing to offer, so it is left out here and
        // counts neither as a row nor as an installed game.
        if (!QFileInfo(file).isFile())
            continue;
        games.push_back({name,
                         ZKScanForNewGamesController::installedGamePath(
                             entry.value(QStringLiteral("BundleIdentifier")).toString(),
                             entry.value(QStringLiteral("BundleExecutable")).toString()),
                         file});
    }
    return games;
}

QString defaultResourceFolder(const QString& resourceFolder)
{
    // The constructor and the static installedGameCount() both resolve an empty folder here, so
    // that they read the same list.
    return resourceFolder.isEmpty() ? platform::Places::programDataFolder(kProfilerProgramName) : resourceFolder;
}

} // namespace

int ZKScanForNewGamesController::installedGameCount(const QString& resourceFolder)
{
    // Works from the list and the installed paths alone: no profile is loaded and the manager
    // isn't asked, so an installed game that already has a profile is counted too.
    const std::vector<ListedGame> games = listedGames(defaultResourceFolder(resourceFolder));
    return static_cast<int>(
        std::count_if(games.begin(), games.end(), [](const ListedGame& game) { return !game.installedPath.isEmpty(); }));
}

ZKScanForNewGamesController::ZKScanForNewGamesController(const QString& resourceFolder)
    : mResourceFolder(defaultResourceFolder(resourceFolder))
{
    buildWindow();
}

ZKScanForNewGamesController::~ZKScanForNewGamesController()
{
    // Profiles nobody took.
    for (IQVD_Profile* profile : mProfilesContainer)
        destroyUnlessHeld(profile);
    mProfilesContainer.RemoveAll();
}

void ZKScanForNewGamesController::buildWindow()
{
    mWindow = std::make_unique<ZKDialogView>(nullptr, Qt::Window);
    mWindow->setWindowTitle(scanLocalizedText("Scan_Window_Title", "Scan for Games"));
    mWindow->resize(420, 340);
    // Closing the window by its frame ends the session with 0, the same as Cancel.
    mWindow->setCloseHandler([this] {
        endSession(0);
        return true;
    });
    auto* intro = new QLabel(
        scanLocalizedText("Scan_Intro", "Ticked games get a ready-made profile. Grey ones have a profile already."));
    intro->setWordWrap(true);
    mGamesList = new QTableWidget(0, 2);
    mGamesList->setHorizontalHeaderLabels(
        {scanLocalizedText("Scan_Add_Column", "Add"), scanLocalizedText("Scan_Game_Column", "Game")});
    mGamesList->setAccessibleName(scanLocalizedText("Scan_Games_List", "Games"));
    mGamesList->verticalHeader()->hide();
    mGamesList->horizontalHeader()->setSectionResizeMode(kScannedStatusColumn, QHeaderView::ResizeToContents);
    mGamesList->horizontalHeader()->setStretchLastSection(true);
    mGamesList->setSelectionBehavior(QAbstractItemView::SelectRows);
    mGamesList->setSelectionMode(QAbstractItemView::SingleSelection);
    mGamesList->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Tab leaves the table for the buttons instead of stepping through its cells, which the tab
    // order set below relies on.
    mGamesList->setTabKeyNavigation(false);
    mStatusField = new QLabel;
    mStatusField->setAccessibleName(scanLocalizedText("Scan_Status", "Games found"));
    const ZKDialogView::Buttons buttons = mWindow->makeStandardButtons();
    delete buttons.help; // the window has no help page
    mCancelButton = buttons.cancel;
    mOKButton = buttons.ok;

    auto* layout = new QVBoxLayout(mWindow.get());
    layout->addWidget(intro);
    layout->addWidget(mGamesList);
    layout->addWidget(mStatusField);
    auto* bottom = new QHBoxLayout;
    bottom->addStretch();
    bottom->addWidget(mCancelButton);
    bottom->addWidget(mOKButton);
    layout->addLayout(bottom);
    QWidget::setTabOrder(mGamesList, mCancelButton);
    QWidget::setTabOrder(mCancelButton, mOKButton);

    // itemChanged also fires when code fills or corrects the table. mReloading filters those
    // signals out, so only a tick made by the user reaches setObjectValue().
    connect(mGamesList, &QTableWidget::itemChanged, this, [this](QTableWidgetItem* item) {
        if (!mReloading && item->column() == kScannedStatusColumn)
            setObjectValue(item->checkState() == Qt::Checked, item->column(), item->row());
    });
    connect(mOKButton, &QPushButton::clicked, this, [this] { performOK(); });
    connect(mCancelButton, &QPushButton::clicked, this, [this] { performCancel(); });
}

QWidget* ZKScanForNewGamesController::window() const
{
    return mWindow.get();
}

int ZKScanForNewGamesController::run()
{
    // The scan comes first so that the table is filled when the window appears. mInSession must be
    // set before the session starts, because performOK() and endSession() do nothing without it.
    scanForGames();
    mInSession = true;
    return StartModalSessionForWindow(mWindow.get());
}

QString ZKScanForNewGamesController::installedGamePath(const QString& desktopFileId, const QString& executable)
{
    // Tries the desktop entry before the executable name. "foo" is looked up as "foo.desktop" in
    // the standard application folders in turn; an entry that resolves to no executable doesn't
    // end the search, which goes on to the next folder and finally to the executable name.
    if (scanIsPlainName(desktopFileId)) {
        const QString file = desktopFileId.endsWith(QLatin1String(".desktop"))
            ? desktopFileId
            : desktopFileId + QStringLiteral(".desktop");
        for (const QString& folder : QStandardPaths::standardLocations(QStandardPaths::ApplicationsLocation)) {
            const QString entry = folder + QLatin1Char('/') + file;
            if (!QFileInfo(entry).isFile())
                continue;
            const QString found = ApplicationExecutableForPath(entry);
            if (!found.isEmpty())
                return found;
        }
    }
    if (scanIsPlainName(executable)) {
        const QString found = QStandardPaths::findExecutable(executable);
        if (!found.isEmpty())
            return ApplicationExecutableForPath(found);
    }
    return {};
}

IQVD_Profile* ZKScanForNewGamesController::getProfileForQVP(const QString& path)
{
    // The caller becomes the owner of the returned profile. Null means there is no store manager
    // or the file gave no profile, and scanForGames() then skips the game.
    if (!IQVD_ProfileStoreMgr::HasInstance())
        return nullptr;
    IQVD_ProfileContainer loaded;
    IQVD_ProfileStoreMgr::GetInstance()->ImportWithoutOverwrite(path, &loaded);
    IQVD_Profile* first = loaded.GetCount() > 0 ? loaded.GetByNo(0) : nullptr;
    // A file of several profiles offers its first one.
    for (int n = 1; n < loaded.GetCount(); ++n)
        IQVD_ProfileFactory::GetInstance()->Destroy(loaded.GetByNo(n));
    return first;
}

void ZKScanForNewGamesController::scanForGames()
{
    // A repeated scan starts afresh: profiles left from the last one are destroyed unless held,
    // and clearing mConfirmed keeps takeChosenProfiles() from handing out unconfirmed ones.
    for (IQVD_Profile* profile : mProfilesContainer)
        destroyUnlessHeld(profile);
    mProfilesContainer.RemoveAll();
    mGamesArray.clear();
    mPrevDetectedGames = 0;
    mNewlyDetectedGames = 0;
    mConfirmed = false;

    IQVD_ProfileMgr* manager = scanProfileManager();
    for (const ListedGame& game : listedGames(mResourceFolder)) {
        const QString& name = game.name;
        const QString& path = game.installedPath;
        const bool installed = !path.isEmpty();
        const QString& file = game.profileFile;
        IQVD_Profile* profile = getProfileForQVP(file);
        if (!profile)
            continue;
        // Without an installed path the target stays as loaded from the file; performOK() later
        // asks the user for the application.
        if (installed)
            profile->SetTarget(path);
        IQVD_String sid;
        profile->GetSID(sid);
        // The new SID keeps the loaded profile distinct from the one the manager already holds
        // under the old SID.
        if (manager && manager->GetProfileBySID(sid.c_str())) {
            // The user keeps the profile this one was once made from.
            GUID guid;
            CoCreateGuid(&guid);
            profile->SetSID(Guid2T(guid));
        }
        mProfilesContainer.AddObject(profile);
        IQVD_String profileName;
        profile->GetName(profileName);
        // The check uses the name stored inside the profile, while the row shows the name from the
        // list; the two can differ.
        const bool exists = manager && manager->GetProfileByName(profileName.c_str());

        // Rows get reordered below but profiles stay in load order, so the row keeps its profile's
        // index. With A not installed, B new and C already having a profile, the rows end up C, B,
        // A with the indexes 2, 1, 0.
        QVariantMap row{{PROFILE_NAME, name}, {PROFILE_INDEX, mProfilesContainer.GetCount() - 1}};
        if (exists) {
            row[CHECKED_STATUS] = true;
            row[GAME_AVAILABLE] = kHasProfile;
            // The two counters double as insert positions: rows with a profile come first, new
            // games follow them, and games not installed go at the end. Within a group the sorted
            // order is kept.
            mGamesArray.insert(mGamesArray.begin() + mPrevDetectedGames++, row);
        } else if (installed) {
            row[CHECKED_STATUS] = true;
            row[GAME_AVAILABLE] = kNewGame;
            mGamesArray.insert(mGamesArray.begin() + mPrevDetectedGames + mNewlyDetectedGames++, row);
        } else {
            row[CHECKED_STATUS] = false;
            row[GAME_AVAILABLE] = kNotInstalled;
            mGamesArray.push_back(row);
        }
    }
    // The first number adds the games that have a profile and the new ones; games not installed
    // count only towards the total.
    mStatusField->setText(scanLocalizedText("3100", "Games with a ready-made profile: ")
                          + scanLocalizedText("3102", "%1 of %2")
                                .arg(mPrevDetectedGames + mNewlyDetectedGames)
                                .arg(numberOfRows()));
    reloadTable();
}

void ZKScanForNewGamesController::reloadTable()
{
    // Filling the cells fires itemChanged, which would flip the stored ticks without this guard.
    // The rollback puts the former value back on leaving.
    QScopedValueRollback reloading(mReloading, true);
    mGamesList->setRowCount(numberOfRows());
    for (int n = 0; n < numberOfRows(); ++n) {
        auto* check = new QTableWidgetItem;
        check->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
        check->setCheckState(objectValue(kScannedStatusColumn, n).toBool() ? Qt::Checked : Qt::Unchecked);
        auto* name = new QTableWidgetItem(objectValue(kGameNameColumn, n).toString());
        name->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
        // The tick cell has no text of its own, so the game's name is given to screen readers.
        check->setData(Qt::AccessibleTextRole, name->text());
        const int available = row(n).value(GAME_AVAILABLE).toInt();
        name->setForeground(available == kHasProfile ? QColor(Qt::gray)
                                : available == kNewGame ? QColor(Qt::blue)
                                                        : QColor(Qt::black));
        mGamesList->setItem(n, kScannedStatusColumn, check);
        mGamesList->setItem(n, kGameNameColumn, name);
    }
}

QVariant ZKScanForNewGamesController::objectValue(int column, int row) const
{
    if (row < 0 || row >= numberOfRows())
        return {};
    if (column == kGameNameColumn)
        return mGamesArray[std::size_t(row)].value(PROFILE_NAME);
    if (column == kScannedStatusColumn)
        return mGamesArray[std::size_t(row)].value(CHECKED_STATUS);
    return {};
}

void ZKScanForNewGamesController::setObjectValue(const QVariant&, int column, int row)
{
    if (row < 0 || row >= numberOfRows() || column != kScannedStatusColumn)
        return;
    // The passed value is not used: the stored tick is flipped, and the cell is then set to match
    // it. The guard stops that write from coming back here and flipping the tick again.
    QVariantMap& game = mGamesArray[std::size_t(row)];
    game[CHECKED_STATUS] = !game.value(CHECKED_STATUS).toBool();
    QScopedValueRollback reloading(mReloading, true);
    if (QTableWidgetItem* item = mGamesList->item(row, kScannedStatusColumn))
        item->setCheckState(game.value(CHECKED_STATUS).toBool() ? Qt::Checked : Qt::Unchecked);
}

bool ZKScanForNewGamesController::isHeldByManager(IQVD_Profile* profile) const
{
    IQVD_ProfileMgr* manager = scanProfileManager();
    // Compares the pointer as well as the ID, so another profile that the manager holds under the
    // same ID doesn't count as this one.
    return manager && profile && manager->GetProfileByID(profile->GetID()) == profile;
}

void ZKScanForNewGamesController::destroyUnlessHeld(IQVD_Profile* profile)
{
    IQVD_ProfileMgr* manager = scanProfileManager();
    if (profile && !(manager && manager->GetProfileByID(profile->GetID()) == profile))
        IQVD_ProfileFactory::GetInstance()->Destroy(profile);
}

void ZKScanForNewGamesController::performOK()
{
    if (!mInSession)
        return;
    // Hidden before the loop, since the properties dialog may open for several games in a row
    // while this session is still running.
    mWindow->hide();
    IQVD_ProfileContainer chosen;
    std::vector<IQVD_Profile*> gone; // removed, and so destroyed, by the manager
    for (const QVariantMap& game : mGamesArray) {
        const int available = game.value(GAME_AVAILABLE).toInt();
        const int index = game.value(PROFILE_INDEX).toInt();
        // Games that already have a profile are passed over whatever their tick says; their loaded
        // copies are destroyed further down.
        if (!game.value(CHECKED_STATUS).toBool() || available == kHasProfile || index >= mProfilesContainer.GetCount())
            continue;
        IQVD_Profile* profile = mProfilesContainer.GetByNo(index);
        if (available == kNewGame) {
            chosen.AddObject(profile);
            continue;
        }
        // Not installed: the user picks its application.
        mPropertiesDialog = std::make_unique<ZKProfilePropertiesController>();
        mPropertiesDialog->setLCDDeviceAvailable(mLCDDeviceAvailable);
        mPropertiesDialog->setRefreshProfileDictionary(mRefreshProfileDictionary);
        // Opened as an edit, not a save-as, so the profile stays in this controller's hands if the
        // dialog is cancelled.
        mPropertiesDialog->updateWindowForProfile(profile, false);
        if (StartModalSessionForWindow(mPropertiesDialog->window()) == 1) {
            chosen.AddObject(profile);
        } else if (isHeldByManager(profile)) {
            // Its target was chosen on the LCD, which handed it over.
            scanProfileManager()->RemoveProfileSFG(profile);
            // Remembered by address only. The cleanup below must not pass it to
            // destroyUnlessHeld(), which would call GetID() on a destroyed object.
            gone.push_back(profile);
            if (mRefreshProfileDictionary)
                mRefreshProfileDictionary();
        }
        mPropertiesDialog.reset();
    }
    // Whatever was neither chosen nor already removed is destroyed before the container is
    // refilled with the chosen profiles alone. The row indexes no longer fit the container after
    // this; the next scan rebuilds both.
    for (IQVD_Profile* profile : mProfilesContainer) {
        if (!chosen.ObjectExists(profile) && std::find(gone.begin(), gone.end(), profile) == gone.end())
            destroyUnlessHeld(profile);
    }
    mProfilesContainer.RemoveAll();
    for (IQVD_Profile* profile : chosen)
        mProfilesContainer.AddObject(profile);
    mConfirmed = true;
    endSession(1);
}

std::vector<IQVD_Profile*> ZKScanForNewGamesController::takeChosenProfiles()
{
    // Empty until OK has been confirmed, so a cancelled session hands out nothing. Taking empties
    // the container, which makes the caller the owner and a second call return an empty list.
    if (!mConfirmed)
        return {};
    std::vector<IQVD_Profile*> taken(mProfilesContainer.begin(), mProfilesContainer.end());
    mProfilesContainer.RemoveAll();
    return taken;
}

void ZKScanForNewGamesController::performCancel()
{
    endSession(0);
}

void ZKScanForNewGamesController::endSession(int code)
{
    // Only the first ending counts. Clearing the flag before hiding the window means a later close
    // or click can't stop a modal session a second time.
    if (!mInSession)
        return;
    mInSession = false;
    mWindow->hide();
    StopModalSession(code);
}
