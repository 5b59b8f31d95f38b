#pragma once

#include "AppletClock.h"
#include "LCDMVStateMachine.h"

#include <QString>
#include <QStringList>

#include <memory>

class LCDMVConfigurationController;
class LCDMVSearchThread;
namespace platform {
class UserDefaults;
}

// Movieglance's model and its start: the list of movie paths a folder search
// keeps current, the selected movie and the accepted file types. Runs the
// LCD's state machine and hands every soft-button action to the screen that
// is current.
class LCDMVAppController {
public:
    static inline const QString kMovieSearchPath = QStringLiteral("MovieSearchPath");
    static inline const QString kRecursiveSearch = QStringLiteral("RecursiveSearch");

    LCDMVAppController(platform::UserDefaults& defaults, applet::AppletClock& clock,
                       LCDMVStateMachine::Options options);
    ~LCDMVAppController();
    LCDMVAppController(const LCDMVAppController&) = delete;
    LCDMVAppController& operator=(const LCDMVAppController&) = delete;

    // Shows the search page, selects the first movie and searches anew: at
    // start and after the settings changed. The first run connects and
    // builds the pages.
    void run();
    // Stores the default settings that are missing, then searches.
    void searchForMovieFiles();
    // A new whole list from the search: sorted by file name, it replaces the
    // list and shows the playlist (or the no-movies page), unless a movie
    // plays.
    void updateMovieDataSource(const QStringList& paths);

    const QStringList& supportedMovieTypes() const { return mSupportedMovieTypes; }
    const QStringList& movieFilesToBePlayed() const { return mMoviePaths; }
    int selectedMovieIndex() const { return mSelectedMovieIndex; }
    void setSelectedMovieIndex(int index) { mSelectedMovieIndex = index; }
    // The folder searched, as stored.
    QString movieSearchPath() const;

    // Soft-button actions, handed to the current screen.
    void nextButtonClicked();
    void previousButtonClicked();
    void playButtonClicked();
    void stopButtonClicked();
    void configureButtonClicked();
    void lefttButtonClicked();
    void rightButtonClicked();
    void nextButtonReleased();
    void previousButtonReleased();

    LCDMVStateMachine& stateMachine() const { return *mStateMachine; }
    LCDMVConfigurationController& configurationController() const { return *mConfiguration; }
    LCDMVSearchThread* search() const { return mSearch.get(); }
    platform::UserDefaults& defaults() const { return m_defaults; }

private:
    LCDMVBaseScreen* currentScreen() const;

    platform::UserDefaults& m_defaults;
    applet::AppletClock& m_clock;
    LCDMVStateMachine::Options m_options;
    QStringList mMoviePaths;
    int mSelectedMovieIndex = 0;
    const QStringList mSupportedMovieTypes;
    std::unique_ptr<LCDMVSearchThread> mSearch;
    std::unique_ptr<LCDMVStateMachine> mStateMachine;
    std::unique_ptr<LCDMVConfigurationController> mConfiguration;
};
