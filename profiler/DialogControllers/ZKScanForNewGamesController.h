#pragma once

#include "Model/Interface/IQVD_Profile.h"

#include <QObject>
#include <QString>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <vector>

class QLabel;
class QPushButton;
class QTableWidget;
class ZKDialogView;
class ZKProfilePropertiesController;

// Offers the ready-made profiles of the games this system has: the list
// "ScanList.plist" in the program's data folder names each game by its
// desktop entry ("BundleIdentifier", a desktop-file id) and its executable
// ("BundleExecutable"), and its profile ("ProfileName", a ".qvp" file in the
// "Game Profiles" folder beside the list). A game is installed when its
// desktop entry lies in an XDG applications folder and its Exec line names
// an executable, or else when its executable is found through PATH.
//
//   ZKScanForNewGamesController scan;
//   if (scan.run() == 1)
//       for (IQVD_Profile* profile : scan.takeChosenProfiles()) ...   // now the caller's
//
// Rows are three groups, each sorted by name: games that already have a
// profile of that name (grey, never returned), installed games without one
// (blue, ticked), and games not installed (black, unticked; ticked and
// confirmed, the properties window asks for their application).
class ZKScanForNewGamesController : public QObject
{
public:
    // Keys of a row.
    static constexpr const char* PROFILE_NAME = "ProfileName";
    static constexpr const char* PROFILE_INDEX = "ProfileIndex";
    static constexpr const char* CHECKED_STATUS = "CheckedStatus";
    static constexpr const char* GAME_AVAILABLE = "GameAvailable";
    enum GameAvailable : int
    {
        kNewGame = 1,
        kHasProfile = 2,
        kNotInstalled = 3,
    };
    // Table columns.
    static constexpr int kScannedStatusColumn = 0;
    static constexpr int kGameNameColumn = 1;

    // The list and the profiles are read from `resourceFolder`, by default
    // the program's data folder.
    explicit ZKScanForNewGamesController(const QString& resourceFolder = {});
    ~ZKScanForNewGamesController() override;

    void setLCDDeviceAvailable(std::function<bool()> available) { mLCDDeviceAvailable = std::move(available); }
    void setRefreshProfileDictionary(std::function<void()> refresh) { mRefreshProfileDictionary = std::move(refresh); }

    // Scans and runs the window as a modal session: 1 after OK, else 0.
    int run();
    void scanForGames();

    // The scan's profiles; after OK the chosen ones.
    IQVD_ProfileContainer* getProfileContainer() { return &mProfilesContainer; }
    // The profiles chosen with OK, handed over: the window no longer
    // destroys them. Nothing before OK.
    std::vector<IQVD_Profile*> takeChosenProfiles();

    // --- table ---
    int numberOfRows() const { return static_cast<int>(mGamesArray.size()); }
    QVariant objectValue(int column, int row) const;
    // Toggles the row's tick, whatever value the table hands in.
    void setObjectValue(const QVariant& value, int column, int row);
    const QVariantMap& row(int n) const { return mGamesArray.at(static_cast<std::size_t>(n)); }

    // --- actions ---
    void performOK();
    void performCancel();

    QWidget* window() const;
    QTableWidget* gameListView() const { return mGamesList; }
    QLabel* statusField() const { return mStatusField; }
    QPushButton* okButton() const { return mOKButton; }
    QPushButton* cancelButton() const { return mCancelButton; }
    // The properties window while it asks for a game's application.
    ZKProfilePropertiesController* propertiesDialog() const { return mPropertiesDialog.get(); }

    // The executable of an installed game, found as described above; empty
    // when the game is not installed.
    static QString installedGamePath(const QString& desktopFileId, const QString& executable);
    // How many of the list's games are installed on this system, without
    // reading their profiles.
    static int installedGameCount(const QString& resourceFolder = {});

private:
    void buildWindow();
    void reloadTable();
    IQVD_Profile* getProfileForQVP(const QString& path);
    bool isHeldByManager(IQVD_Profile* profile) const;
    void endSession(int code);
    static void destroyUnlessHeld(IQVD_Profile* profile);

    std::unique_ptr<ZKDialogView> mWindow;
    QTableWidget* mGamesList = nullptr;
    QLabel* mStatusField = nullptr;
    QPushButton* mOKButton = nullptr;
    QPushButton* mCancelButton = nullptr;
    std::unique_ptr<ZKProfilePropertiesController> mPropertiesDialog;

    QString mResourceFolder;
    std::vector<QVariantMap> mGamesArray;
    IQVD_ProfileContainer mProfilesContainer;
    int mPrevDetectedGames = 0;
    int mNewlyDetectedGames = 0;
    bool mInSession = false;
    bool mConfirmed = false;
    bool mReloading = false;
    std::function<bool()> mLCDDeviceAvailable;
    std::function<void()> mRefreshProfileDictionary;
};
