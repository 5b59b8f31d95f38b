/*
 * Keeps the list of movie paths and decides which LCD page follows a search. A run shows the
 * search page, resets the selection and starts the search; the answer comes back through a
 * callback into updateMovieDataSource(), which sorts it, stores it and picks the next page. The
 * state machine and the settings window are made by the first run(), the search object by the
 * first search, and later runs use them again. Button actions go to the screen that is current at
 * that moment and do nothing before the first run.
 */
#include "LCDMVAppController.h"

#include "LCDMVConfigurationController.h"
#include "LCDMVScreens.h"
#include "MediaSearch/LCDMVSearchThread.h"

#include "platform/UserDefaults.h"

#include <QDir>
#include <QStandardPaths>

#include <algorithm>
#include <utility>
#include <vector>

namespace {

// The movie types listed, compared without case; FFmpeg plays them all.
QStringList movieTypes()
{
    return {QStringLiteral("mpeg4"), QStringLiteral("mp4"), QStringLiteral("m4v"),  QStringLiteral("dat"),
            QStringLiteral("mov"),   QStringLiteral("mpg"), QStringLiteral("avi"),  QStringLiteral("mpeg"),
            QStringLiteral("mkv"),   QStringLiteral("webm"), QStringLiteral("ogv")};
}

// The user's videos folder.
QString defaultMovieFolder()
{
    // writableLocation() gives an empty string when it cannot determine the folder; Videos in the
    // home folder then stands in.
    const QString videos = QStandardPaths::writableLocation(QStandardPaths::MoviesLocation);
    return videos.isEmpty() ? QDir::homePath() + QStringLiteral("/Videos") : videos;
}

} // namespace

LCDMVAppController::LCDMVAppController(platform::UserDefaults& defaults, applet::AppletClock& clock,
                                       LCDMVStateMachine::Options options)
    : m_defaults(defaults), m_clock(clock), m_options(std::move(options)), mSupportedMovieTypes(movieTypes())
{
}

LCDMVAppController::~LCDMVAppController()
{
    // The search goes last. A list it still delivers while it is torn down finds no state machine,
    // so it is stored and no page is touched.
    mConfiguration.reset();
    mStateMachine.reset();
    mSearch.reset();
}

void LCDMVAppController::run()
{
    // Built once only: OK in the settings window calls run() from inside mConfiguration, so making
    // a new one here would destroy the object whose method is still running.
    if (!mStateMachine) {
        mStateMachine = std::make_unique<LCDMVStateMachine>(*this, m_clock, m_options);
        mConfiguration = std::make_unique<LCDMVConfigurationController>(*this);
    }
    // The search page must come before the search, because a blank folder makes
    // searchForMovieFiles() report its empty list before it returns; set afterwards, the search
    // page would cover that result.
    mStateMachine->setCurrentState(mStateMachine->searchScreen());
    setSelectedMovieIndex(0);
    searchForMovieFiles();
}

QString LCDMVAppController::movieSearchPath() const
{
    return m_defaults.value(kMovieSearchPath).toString();
}

void LCDMVAppController::searchForMovieFiles()
{
    // The callback holds a plain pointer to this controller, so the search must not outlive it.
    if (!mSearch) {
        MediaSearchClient client;
        client.fileTypes = mSupportedMovieTypes;
        client.updateDataSource = [this](const QStringList& paths) { updateMovieDataSource(paths); };
        mSearch = std::make_unique<LCDMVSearchThread>(std::move(client));
    }
    // Asked before the folder is looked at, so a running search is told to stop even when the
    // folder is blank and no new one follows.
    if (mSearch->isSearchInProgress())
        mSearch->setShouldAbortSearch(true);

    // Only a missing setting gets its default. A stored empty folder or a stored false is still a
    // valid QVariant and is left alone.
    if (!m_defaults.value(kMovieSearchPath).isValid()) {
        m_defaults.setValue(kMovieSearchPath, defaultMovieFolder());
        m_defaults.synchronize();
    }
    if (!m_defaults.value(kRecursiveSearch).isValid()) {
        m_defaults.setValue(kRecursiveSearch, true);
        m_defaults.synchronize();
    }
    const QString folder = movieSearchPath();
    // A folder stored empty by hand is not the whole file system.
    if (folder.trimmed().isEmpty()) {
        // The empty list still has to be reported, or the LCD would stay on the search page.
        updateMovieDataSource({});
        return;
    }
    mSearch->performSearch({folder}, m_defaults.boolean(kRecursiveSearch));
}

void LCDMVAppController::updateMovieDataSource(const QStringList& paths)
{
    // By file name, case first (plain code-unit order); one name in two
    // folders keeps the search's order.
    std::vector<std::pair<QStringView, qsizetype>> names;
    names.reserve(static_cast<size_t>(paths.size()));
    for (qsizetype i = 0; i < paths.size(); ++i) {
        const QString& path = paths[i];
        // Without a slash lastIndexOf() gives -1, so the slice starts at 0 and takes the whole
        // path; in "/films/a.mp4" the last slash is at 6 and the name starts at 7. The views point
        // into the strings of paths, which must stay unchanged until the sorted list is built.
        names.emplace_back(QStringView(path).sliced(path.lastIndexOf(QLatin1Char('/')) + 1), i);
    }
    std::stable_sort(names.begin(), names.end(),
                     [](const auto& a, const auto& b) { return a.first.compare(b.first, Qt::CaseSensitive) < 0; });
    QStringList sorted;
    sorted.reserve(paths.size());
    for (const auto& entry : names)
        sorted.append(paths[entry.second]);
    // Stored before the page test, so the list is replaced even while a movie plays; only the page
    // change is held back.
    mMoviePaths = std::move(sorted);
    if (!mStateMachine || mStateMachine->currentState() == mStateMachine->movieScreen())
        return;
    mStateMachine->setCurrentState(mMoviePaths.isEmpty() ? mStateMachine->noMoviesInfoScreen()
                                                         : mStateMachine->playlistScreen());
}

LCDMVBaseScreen* LCDMVAppController::currentScreen() const
{
    return mStateMachine ? mStateMachine->currentState() : nullptr;
}

// Each use defines one method that calls the method of the same name on the current screen, so a
// new action needs its declaration in the class, a method on the screens and one line below.
#define MOVIEGLANCE_FORWARD(action)                                                                                    \
    void LCDMVAppController::action()                                                                                  \
    {                                                                                                                  \
        if (LCDMVBaseScreen* screen = currentScreen())                                                                 \
            screen->action();                                                                                          \
    }

MOVIEGLANCE_FORWARD(nextButtonClicked)
MOVIEGLANCE_FORWARD(previousButtonClicked)
MOVIEGLANCE_FORWARD(playButtonClicked)
MOVIEGLANCE_FORWARD(stopButtonClicked)
MOVIEGLANCE_FORWARD(configureButtonClicked)
MOVIEGLANCE_FORWARD(lefttButtonClicked)
MOVIEGLANCE_FORWARD(rightButtonClicked)
MOVIEGLANCE_FORWARD(nextButtonReleased)
MOVIEGLANCE_FORWARD(previousButtonReleased)

#undef MOVIEGLANCE_FORWARD
