/*
 * Gives the tests a whole applet inside their own process, with nothing real around it.
 * FreshSettings first points the configuration at an empty folder, storeSettings then writes the
 * start values, and only after that may a MovieglanceApp be made, because it opens its defaults on
 * construction. Button presses go through the fake LCD into the state machine's queue, and the
 * helpers run the main loop until the effect has settled. Time moves only by hand, on one clock
 * for the screens and one for the movies.
 */
#include "MovieglanceTesting.h"

#include "MainLoop.h"
#include "MediaSearch/LCDMVSearchThread.h"

#include "platform/StringTable.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <random>

namespace movieglancetest {

void FreshSettings::SetUp()
{
    ASSERT_TRUE(m_folder.isValid());
    ASSERT_TRUE(m_movies.isValid());
    m_previousConfig = qgetenv("XDG_CONFIG_HOME");
    m_previousLanguage = qgetenv("LANGUAGE");
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_folder.path()));
    qputenv("LANGUAGE", "en");
    platform::StringTable table;
    QFile strings(testsupport::sourceFolder() + QStringLiteral("/Applets/Movieglance/resources/Localizable.strings"));
    ASSERT_TRUE(strings.open(QIODevice::ReadOnly));
    ASSERT_TRUE(table.addText(strings.readAll()).isEmpty());
    platform::StringTable::setMainTable(table);
}

void FreshSettings::TearDown()
{
    qputenv("XDG_CONFIG_HOME", m_previousConfig);
    qputenv("LANGUAGE", m_previousLanguage);
}

void storeSettings(const QString& folder, bool recursive)
{
    platform::UserDefaults seeded(kBundle);
    seeded.setValue(LCDMVAppController::kMovieSearchPath, folder);
    seeded.setValue(LCDMVAppController::kRecursiveSearch, recursive);
    // The app opens a UserDefaults of its own on the same bundle, so the values have to be written
    // out here for it to find them.
    ASSERT_TRUE(seeded.synchronize());
}

QString touch(const QString& path)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly)) << qPrintable(path);
    return path;
}

const TestMovies& TestMovies::get()
{
    // The lambda runs on the first call only; later tests of the same process share the result and
    // the one file of random bytes.
    static const TestMovies movies = [] {
        TestMovies made;
        const QString folder = qEnvironmentVariable("MOVIEGLANCE_TEST_MOVIES");
        made.ok = !folder.isEmpty() && QFile::exists(folder + QStringLiteral("/complete"));
        made.pictureAndSound = folder + QStringLiteral("/both.mkv");
        made.soundOnly = folder + QStringLiteral("/sound.mka");
        made.longClip = folder + QStringLiteral("/long.mkv");
        made.indexed = folder + QStringLiteral("/indexed.mkv");
        made.wide = folder + QStringLiteral("/wide.mkv");
        made.noMovie = testsupport::homeFolder() + QStringLiteral("/random-bytes.mp4");
        QFile random(made.noMovie);
        // The fixed seed yields the same 20000 bytes in each run.
        std::mt19937 generator(7);
        QByteArray bytes(20000, '\0');
        for (char& byte : bytes)
            byte = static_cast<char>(generator());
        made.ok = made.ok && random.open(QIODevice::WriteOnly) && random.write(bytes) == bytes.size();
        return made;
    }();
    return movies;
}

MovieglanceApp::MovieglanceApp(bool start, FakeLcd::Kinds kinds)
    : lcd(kinds), clock(QDateTime(QDate(2026, 12, 15), QTime(9, 0))),
      defaults(std::make_unique<platform::UserDefaults>(kBundle))
{
    LCDMVStateMachine::Options options;
    options.quitWithVistrel = false;
    options.decoder.clock = &playback;
    options.decoder.makeSink = [](PlaybackClock& c) { return std::make_unique<NullAudioSink>(c); };
    controller = std::make_unique<LCDMVAppController>(*defaults, clock, options);
    if (start) {
        controller->run();
        // The first crawl's list has arrived: nothing switches screens later.
        EXPECT_TRUE(testsupport::runMainLoopUntil([&] { return !controller->search()->isSearchInProgress(); }));
        testsupport::runMainLoopOnce();
    }
}

MovieglanceApp::~MovieglanceApp()
{
    // The controller holds references to the defaults and the clock and a pointer to the playback
    // clock, so it goes first.
    controller.reset();
}

void MovieglanceApp::press(uint32_t mask)
{
    // The 0 stands for letting go: press(0x400) sends 0x400 and then 0, so no auto-repeat is left
    // running.
    send({mask, 0});
}

void MovieglanceApp::send(std::initializer_list<uint32_t> masks)
{
    for (uint32_t mask : masks)
        lcd.Press(device(), mask);
    // Returning with an empty queue lets a test check the outcome on its next line.
    testsupport::runMainLoopUntil([&] { return machine().ButtonQueue()->IsQueueEmpty(); }, 20000);
    QCoreApplication::processEvents();
}

bool MovieglanceApp::playSelected()
{
    press(0x400);
    if (current() != machine().movieScreen())
        return false;
    return testsupport::runMainLoopUntil([&] { return !movie().isMovieCorrupted(); });
}

bool MovieglanceApp::playFor(std::chrono::milliseconds time)
{
    using namespace std::chrono_literals;
    // Time moves in whole steps of 100 ms, so 250 ms takes three steps and ends at 300.
    for (auto played = 0ms; played < time; played += 100ms) {
        playback.advance(100ms);
        // Asked for anew in each step, and a null decoder ends the wait, as nothing would then
        // sleep on the clock.
        LCDMVMovieDecoder* decoder = movie().movieDecoder();
        if (!testsupport::runMainLoopUntil([&] { return !decoder || playback.hasSleeperAhead(); }))
            return false;
        testsupport::runMainLoopOnce();
    }
    return true;
}

} // namespace movieglancetest
