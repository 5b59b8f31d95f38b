#pragma once

// Movieglance in-process for tests: the fake colour LCD, a hand-moved clock
// for the screens and another for the movies, sound into a null sink, the
// settings in a fresh folder of the test's home and a folder for movies.
#include "FakeLcd.h"
#include "LCDMVAppController.h"
#include "LCDMVScreens.h"
#include "LCDMVStateMachine.h"
#include "Movieglance/PlaybackClock.h"

#include "TestHome.h"

#include "platform/UserDefaults.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <memory>

namespace movieglancetest {

inline const QString kBundle = QStringLiteral("com.quorvant.Movieglance");

// Points the settings at a fresh folder, sets the applet's string table and
// English, and gives a folder for movies.
class FreshSettings : public testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    QString movies() const { return m_movies.path(); }

private:
    QTemporaryDir m_folder{testsupport::homeFolder() + QStringLiteral("/settings-XXXXXX")};
    QTemporaryDir m_movies{testsupport::homeFolder() + QStringLiteral("/movies-XXXXXX")};
    QByteArray m_previousConfig;
    QByteArray m_previousLanguage;
};

// Stores the folder (and the subfolder flag) before the applet starts.
void storeSettings(const QString& folder, bool recursive = true);
// An empty file at that path (the folder made when missing); its path.
QString touch(const QString& path);

// The movies made by ffmpeg once per test run (see make-test-movies.sh):
// picture and sound (2 s), sound only, a 60 s clip at one picture a second,
// 20 indexed pictures at 10 a second, a wide red clip, and random bytes
// named .mp4.
struct TestMovies {
    static const TestMovies& get();
    QString pictureAndSound, soundOnly, longClip, indexed, wide, noMovie;
    bool ok = false;
};

struct MovieglanceApp {
    explicit MovieglanceApp(bool start = true, FakeLcd::Kinds kinds = FakeLcd::kColor);
    ~MovieglanceApp();

    int32_t device() const { return lcd.device(lcd.connection(0).handle, kFakeLcdColor); }
    // A soft button pressed and let go.
    void press(uint32_t mask);
    // The masks as records, one after another.
    void send(std::initializer_list<uint32_t> masks);
    QImage frame() const { return lcd.LastFrame(device()).convertToFormat(QImage::Format_RGB32); }
    size_t sent() const { return lcd.SentCount(device()); }
    // The page the LCD last showed.
    int shownPage() const { return machine().lcdWrapper()->GetCurrentPageNumberShown(); }
    LCDMVStateMachine& machine() const { return controller->stateMachine(); }
    LCDMVBaseScreen* current() const { return machine().currentState(); }
    LCDMVPlaylistScreen& playlist() const { return *machine().playlistScreen(); }
    LCDMVMovieScreen& movie() const { return *machine().movieScreen(); }
    // Lists these paths (as the search would) and shows the playlist.
    void list(const QStringList& paths) { controller->updateMovieDataSource(paths); }
    // Plays the selected movie until its first picture is on the LCD.
    bool playSelected();
    // Moves movie time on and waits until the decode thread has done what
    // fell due and the main thread took its picture.
    bool playFor(std::chrono::milliseconds time);

    FakeLcd lcd;
    applet::ManualAppletClock clock;
    ManualPlaybackClock playback;
    std::unique_ptr<platform::UserDefaults> defaults;
    std::unique_ptr<LCDMVAppController> controller;
};

} // namespace movieglancetest
