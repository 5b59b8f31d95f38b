#pragma once

// Tubeglance's LCD side in-process for tests: the fake LCD link with a
// colour LCD, feeds and thumbnails from a loopback HTTP server, a
// controller that records what the dialog asks of it, and a desktop
// opener that records what it was given. Frames are stepped by the test.
#include "Tubeglance/AppletDialog.h"
#include "FakeLcd.h"
#include "LoopbackHttpServer.h"

#include "TestHome.h"

#include "platform/desktop/DesktopOpener.h"

#include <gtest/gtest.h>

#include <QStringList>
#include <QTemporaryDir>
#include <QThread>

#include <memory>

namespace tubeglancetest {

class RecordingOpener final : public platform::DesktopOpener {
public:
    bool openUrl(const QUrl& url) override
    {
        opened.append(url);
        return true;
    }
    bool launchApplication(Application) override { return false; }
    QList<QUrl> opened;
};

// Every message as "name" or "name:argument", in order; videoIsPlaying
// answers `playing` and is not recorded. A video plays from its load until
// it is stopped or the test says it ended.
class RecordingController final : public TubeglanceGuiController {
public:
    void quitApp() override { record("quitApp"), quitThread = QThread::currentThread(); }
    void openConfigWindow() override { record("openConfigWindow"); }
    bool videoIsPlaying() override { return playing; }
    void videoStopPlay() override
    {
        record("videoStopPlay");
        playing = false;
    }
    void loadVideo(const QString& videoID) override
    {
        record("loadVideo:" + videoID);
        playing = true;
    }
    void videoTogglePlay() override { record("videoTogglePlay"); }
    void videoVolumeUp() override { record("videoVolumeUp"); }
    void videoVolumeDown() override { record("videoVolumeDown"); }
    void videoPositionFwd() override { record("videoPositionFwd"); }
    void videoPositionRwd() override { record("videoPositionRwd"); }
    bool writeToPasteboardVideoID(const QString& videoID) override
    {
        record("writeToPasteboardVideoID:" + videoID);
        return true;
    }
    void setFeedTimeFilter(int filter) override { record(QStringLiteral("setFeedTimeFilter:%1").arg(filter)); }

    // The messages since the last call.
    QStringList take() { return std::exchange(messages, {}); }

    QStringList messages;
    bool playing = false;
    QThread* quitThread = nullptr;

private:
    void record(const QString& message) { messages.append(message); }
};

// A feed entry as the service sends it; thumbnails are served paths.
struct Entry {
    QString title;
    QString videoId;
    QString author = QStringLiteral("carol");
    unsigned long seconds = 754;
    unsigned long views = 42;
    QString thumb1 = {};
    QString thumb2 = {};
};
QByteArray atomFeed(const QString& title, const QList<Entry>& entries);
// A small PNG of one colour.
QByteArray png(const QColor& colour, int width = 93, int height = 70);
// A clip ffmpeg makes in the test's home from these arguments (inputs and
// codecs); empty when it could not.
QByteArray ffmpegClip(const QString& name, const QStringList& arguments);

// What an LCD picture (as Facsimor's window shows it) holds: how many of the
// nine lines of the standard-feeds page hold white text, and whether the
// feed view shows the favourites (red, blue and red thumbnails).
int linesWithText(const QImage& lcd);
bool showsFavourites(const QImage& lcd);
bool reddish(const QColor& colour);
bool bluish(const QColor& colour);

// Fresh settings, string table, opener and server for every test; the
// dialog's service points at the server.
class TubeglanceTest : public testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    VideoServiceAddresses service() const;
    // Serves the nine standard feeds of a filter ("time=today" or empty for
    // the unfiltered ones): each with `count` entries titled after it.
    void serveStandardFeeds(const QString& timeQuery, int count = 3);
    static QString standardFeedPath(int position, const QString& timeQuery);

    // Serves the second standard feed of a filter as three videos with
    // these ids, whose thumbnails are red, blue and red, and the related
    // videos of the second: one, with a blue thumbnail.
    void serveFavourites(const QString& timeQuery, const QStringList& videoIds);

    LoopbackHttpServer server;
    std::shared_ptr<RecordingOpener> opener = std::make_shared<RecordingOpener>();

private:
    QTemporaryDir m_folder{testsupport::homeFolder() + QStringLiteral("/settings-XXXXXX")};
    QByteArray m_previous;
};

// The dialog on the fake link with a colour LCD.
struct TubeglanceLcd {
    explicit TubeglanceLcd(const VideoServiceAddresses& service, FakeLcd::Kinds kinds = FakeLcd::kColor);

    int32_t device() const { return lcd.device(lcd.connection(0).handle, kFakeLcdColor); }
    // Starts as the controller does: the filter, then primaryInit once the
    // first feed is ready.
    bool start(unsigned filter = 2);
    // Waits until every feed of the list has loaded.
    bool waitForFeeds() const;
    // A button pressed and let go (queued only).
    void queue(uint32_t mask);
    // Queued, then one frame step.
    void press(uint32_t mask);
    void tick(int frames = 1);
    QImage frame() const { return lcd.LastFrame(device()); }
    CLCDPage* shownPage() const { return dialog.output()->GetShowingPage(); }

    FakeLcd lcd;
    RecordingController controller;
    AppletDialog dialog;
    bool initialised = false;
};

} // namespace tubeglancetest
