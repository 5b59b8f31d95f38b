// Tuneglance against the fake LCD link and a hand-moved clock, with stand-in
// media players on a private bus: the media screen, the passes, the player's
// states, the artwork and the volume display.
#include "TuneglanceTesting.h"

#include "LCDMVPageHeaderWrapper.h"
#include "LCDText.h"
#include "LoopbackHttpServer.h"
#include "FeedFetching/FeedFetcher.h"
#include "MainLoop.h"
#include "PrivatePulseAudio.h"
#include "TestHome.h"

#include <QBuffer>
#include <QDBusObjectPath>
#include <QFile>
#include <QUrl>

using namespace tuneglancetest;
using mediatest::StandInMediaPlayer;
using Control = CLCDMediaScreen::Control;

namespace {

constexpr Control kTexts[] = {CLCDMediaScreen::kMonoArtist,       CLCDMediaScreen::kMonoSong,
                              CLCDMediaScreen::kMonoElapsedTime,  CLCDMediaScreen::kMonoTotalTime,
                              CLCDMediaScreen::kMonoPresetText,   CLCDMediaScreen::kColorArtist,
                              CLCDMediaScreen::kColorSong,        CLCDMediaScreen::kColorElapsedTime,
                              CLCDMediaScreen::kColorTotalTime};

// Every control but the titles and the texts.
constexpr Control kSignsAndBars[] = {
    CLCDMediaScreen::kMonoMute,        CLCDMediaScreen::kMonoLowVolume,  CLCDMediaScreen::kMonoHighVolume,
    CLCDMediaScreen::kMonoTimeBar,     CLCDMediaScreen::kMonoVolumeBar,  CLCDMediaScreen::kMonoRadio,
    CLCDMediaScreen::kMonoPlay,        CLCDMediaScreen::kMonoPause,      CLCDMediaScreen::kMonoScanForward,
    CLCDMediaScreen::kMonoScanBackward, CLCDMediaScreen::kColorMute,     CLCDMediaScreen::kColorLowVolume,
    CLCDMediaScreen::kColorHighVolume, CLCDMediaScreen::kColorTimeBar,   CLCDMediaScreen::kColorVolumeBar,
    CLCDMediaScreen::kColorPlay,       CLCDMediaScreen::kColorPause,     CLCDMediaScreen::kColorArtwork};

// Gives failure messages the enumerator's number, which has to be looked up in
// CLCDMediaScreen::Control.
std::string named(Control which)
{
    return "control " + std::to_string(static_cast<int>(which));
}

// A PNG of one colour in the test's home; its file: address.
QString pngFile(const QString& name, QColor colour, QSize size = {40, 40})
{
    QImage image(size, QImage::Format_ARGB32);
    image.fill(colour);
    const QString path = testsupport::homeFolder() + QLatin1Char('/') + name;
    // A failed save gives a null string, which a track then carries as an empty artwork address
    // instead of the address of a file that isn't there.
    return image.save(path) ? QUrl::fromLocalFile(path).toString() : QString();
}

} // namespace

// The media screen.

TEST_F(TuneglanceTest, AfterInitializeOnlyTheTitleShows)
{
    // No player is launched here, so what the controls hold comes from the start alone and not
    // from a pass.
    Start();
    for (const Control title : {CLCDMediaScreen::kMonoTitle, CLCDMediaScreen::kColorTitle}) {
        EXPECT_EQ(text(title), "Tuneglance");
        EXPECT_TRUE(visible(title));
    }
    // This has to be an ASSERT, as the next lines go through the header pointer.
    ASSERT_NE(screen().header(), nullptr);
    EXPECT_EQ(screen().header()->HeaderInfo()->GetText(), "Tuneglance");
    EXPECT_FALSE(screen().header()->HeaderStrip().isNull());
    // The texts are tested for being empty and the signs and bars for being hidden: an empty text
    // draws nothing even while its control counts as visible.
    for (const Control which : kTexts)
        EXPECT_EQ(text(which), "") << named(which);
    for (const Control which : kSignsAndBars)
        EXPECT_FALSE(visible(which)) << named(which);
    // Every control was made.
    for (int which = 0; which < CLCDMediaScreen::kControlCount; ++which)
        EXPECT_NE(control(static_cast<Control>(which)), nullptr) << which;
    EXPECT_FALSE(screen().ez().IsCurrentOutputMono()) << "the colour output stays current";
}

// A caller that has chosen an output must find it still chosen after a setter that changes
// controls on both pages; otherwise its next calls would go to the wrong page.
TEST_F(TuneglanceTest, SettersOfBothPagesLeaveTheOutputThatWasCurrent)
{
    Start();
    CEZLcdExt& ez = screen().ez();
    // The flag serves twice, as the output made current and as the visibility asked for. The first
    // round shows the volume controls with monochrome current, the second hides them with colour
    // current, so both pages must follow whichever output was chosen.
    for (const bool mono : {true, false}) {
        SCOPED_TRACE(mono ? "monochrome current" : "colour current");
        mono ? ez.ModifyMonochromePages() : ez.ModifyColorPages();
        screen().SetVolumeVisible(mono);
        EXPECT_EQ(ez.IsCurrentOutputMono(), mono);
        EXPECT_EQ(visible(CLCDMediaScreen::kMonoVolumeBar), mono);
        EXPECT_EQ(visible(CLCDMediaScreen::kColorHighVolume), mono);
        screen().SetSongNameOriginColor(0, 100);
        EXPECT_EQ(ez.IsCurrentOutputMono(), mono);
    }
    // The same value goes to both bars to show their different ranges: the time bar ends at 25, so
    // 30 is held to 25, while the volume bar takes a percentage and keeps 30.
    screen().SetTimeProgressBar(30);
    screen().SetVolumeBar(30);
    for (const Control bar : {CLCDMediaScreen::kMonoTimeBar, CLCDMediaScreen::kColorTimeBar})
        EXPECT_EQ(position(bar), 25.0f) << "a full bar";
    for (const Control bar : {CLCDMediaScreen::kMonoVolumeBar, CLCDMediaScreen::kColorVolumeBar})
        EXPECT_EQ(position(bar), 30.0f);
}

// Records and the time text.

TEST(TuneglanceRecords, KeysTakeTheirSecondSpellingAndMsngIsNothing)
{
    // A key is a pair of spellings. If a record has both, the second wins, so "songname" = "first"
    // beside "Songname" = "second" gives "second"; if it has one, that one counts. The value
    // "msng" and a key found under neither spelling both give an empty text.
    const struct {
        QVariantMap record;
        MediaRecordKey key;
        const char* text;
    } cases[] = {
        {{{"songname", "first"}, {"Songname", "second"}}, kSongNameKey, "second"},
        {{{"songname", "only"}}, kSongNameKey, "only"},
        {{{"Songname", "second"}}, kSongNameKey, "second"},
        {{{"songartist", "msng"}}, kSongArtistKey, ""},
        {{{"songalbum", "Album"}}, kSongAlbumKey, "Album"},
        {{{"volume", "20"}, {"Volume", "60"}}, kSystemVolumeKey, "60"},
        {{}, kMuteKey, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(recordText(c.record, c.key), c.text) << c.key.first;
}

TEST(TuneglanceRecords, TimeTextHasABlankAfterEachColon)
{
    // Fractions are dropped, not rounded: 5.99 gives "0: 05". Hours appear from 3600 on, and only
    // then are the minutes padded to two digits: 3725 is 1 hour, 2 minutes and 5 seconds, hence
    // "1: 02: 05", while 65 gives "1: 05".
    const struct {
        double seconds;
        const char* text;
    } cases[] = {{0, "0: 00"}, {5, "0: 05"}, {5.99, "0: 05"}, {65, "1: 05"}, {3599, "59: 59"},
                 {3600, "1: 00: 00"}, {3725, "1: 02: 05"}};
    for (const auto& c : cases)
        EXPECT_EQ(mediaTimeText(c.seconds), c.text) << c.seconds;
}

// Passes.

TEST_F(TuneglanceTest, APassLaysOutTheTrack)
{
    // The warm-up track gets the player running first, so that each row below is a change of track
    // during play and has to replace what the row before left on the pages.
    Start();
    const auto player = Player();
    player->SetStatus("Playing");
    player->SetMetadata(StandInMediaPlayer::Track("Warmup", {"Nobody"}, 10));
    Launch(*player);

    struct Row {
        const char* name;
        QString title;
        QStringList artists;
        qint64 length; // seconds
        qint64 position; // seconds
        const char* artistShown;
        const char* elapsed;
        const char* total; // nullptr: hidden with the bar
        float bar;
        QPoint songMono, songColour;
    };
    // The bar is position / length * 25, so 30 s of 120 s gives 6.25 and 1 s of 100 s gives 0.25.
    // Without a length there is nothing to divide by, and the total and the bar are hidden.
    // Without an artist, or with "msng" as the artist, the song moves up into the free space: from
    // y 13 to 6 on the monochrome page and from 130 to 100 on the colour page.
    const Row rows[] = {
        {"an hour and more", "Long", {"A"}, 3725, 0, "A", "0: 00", "1: 02: 05", 0, {0, 13}, {0, 130}},
        {"a minute and more", "Short", {"B"}, 65, 5, "B", "0: 05", "1: 05", 5 * 25.0f / 65, {0, 13}, {0, 130}},
        {"a quarter of the way", "Quarter", {"C", "D"}, 120, 30, "C, D", "0: 30", "2: 00", 6.25f, {0, 13}, {0, 130}},
        {"no length", "Stream", {"E"}, 0, 42, "E", "0: 42", nullptr, 0, {0, 13}, {0, 130}},
        {"no artist", "Alone", {}, 100, 1, "", "0: 01", "1: 40", 0.25f, {0, 6}, {0, 100}},
        {"artist msng", "Missing", {"msng"}, 100, 1, "", "0: 01", "1: 40", 0.25f, {0, 6}, {0, 100}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        player->SetMetadata(StandInMediaPlayer::Track(row.title, row.artists, row.length));
        // MPRIS gives positions in microseconds, while the rows hold seconds.
        player->SetPosition(row.position * 1'000'000);
        // Each row has its own title, so waiting for it proves that this row's metadata has
        // arrived; the pass after it can't lay out the row before.
        ASSERT_TRUE(TrackTitled(row.title));
        ASSERT_TRUE(NextPass());
        const bool hasLength = row.total != nullptr;
        // Both pages must show the same texts, visibility and bar position, so one set of checks
        // runs over each page's controls; only the origins differ and are checked separately
        // below.
        for (const auto& [song, artist, elapsed, total, bar] :
             {std::tuple{CLCDMediaScreen::kMonoSong, CLCDMediaScreen::kMonoArtist, CLCDMediaScreen::kMonoElapsedTime,
                         CLCDMediaScreen::kMonoTotalTime, CLCDMediaScreen::kMonoTimeBar},
              std::tuple{CLCDMediaScreen::kColorSong, CLCDMediaScreen::kColorArtist,
                         CLCDMediaScreen::kColorElapsedTime, CLCDMediaScreen::kColorTotalTime,
                         CLCDMediaScreen::kColorTimeBar}}) {
            EXPECT_EQ(text(song), row.title);
            EXPECT_EQ(text(artist), row.artistShown);
            EXPECT_EQ(text(elapsed), row.elapsed);
            EXPECT_TRUE(visible(elapsed));
            EXPECT_EQ(visible(total), hasLength);
            EXPECT_EQ(visible(bar), hasLength);
            // In the row without a length the expected total is nullptr, which can't be compared
            // as a text; that the control is hidden was checked above.
            if (hasLength) {
                EXPECT_EQ(text(total), row.total);
                EXPECT_FLOAT_EQ(position(bar), row.bar);
            }
        }
        EXPECT_EQ(origin(CLCDMediaScreen::kMonoSong), QPointF(row.songMono));
        EXPECT_EQ(origin(CLCDMediaScreen::kColorSong), QPointF(row.songColour));
        // Without the total and the bar, the elapsed time moves right into their space and the
        // mute sign moves left, on both pages. With a length both must return, which the rows
        // after "no length" check.
        EXPECT_EQ(origin(CLCDMediaScreen::kMonoElapsedTime), hasLength ? QPointF(12, 27) : QPointF(56, 29));
        EXPECT_EQ(origin(CLCDMediaScreen::kMonoMute), hasLength ? QPointF(75, 27) : QPointF(30, 27));
        EXPECT_EQ(origin(CLCDMediaScreen::kColorElapsedTime), hasLength ? QPointF(40, 182) : QPointF(150, 184));
        EXPECT_EQ(origin(CLCDMediaScreen::kColorMute), hasLength ? QPointF(150, 180) : QPointF(75, 180));
        EXPECT_FALSE(visible(CLCDMediaScreen::kMonoTitle));
        EXPECT_TRUE(visible(CLCDMediaScreen::kMonoPlay));
        EXPECT_TRUE(visible(CLCDMediaScreen::kColorPlay));
        EXPECT_FALSE(visible(CLCDMediaScreen::kColorPause));
        EXPECT_TRUE(visible(CLCDMediaScreen::kColorArtwork));
        // Without a sound server nothing of the volume shows.
        EXPECT_FALSE(visible(CLCDMediaScreen::kMonoVolumeBar));
        EXPECT_FALSE(visible(CLCDMediaScreen::kColorMute));
    }
}

TEST_F(TuneglanceTest, FollowsThePlayerFromLaunchToQuit)
{
    Start();
    // No player: no timer, nothing sent.
    EXPECT_FALSE(controller->isUpdateTimerRunning());
    EXPECT_EQ(framesSent(), 0u);
    // Five seconds would bring several passes if the timer ran, so the count staying at 0 shows
    // that it doesn't run without a player.
    clock.advance(5000);
    EXPECT_EQ(controller->finishedPasses(), 0);
    EXPECT_EQ(framesSent(), 0u);

    const auto player = Player();
    player->SetStatus("Playing");
    player->SetMetadata(StandInMediaPlayer::Track("First", {"Band"}, 200));
    player->SetPosition(10'000'000);
    Launch(*player);
    // The first pass comes with the launch and not a second later: the song shows and frames are
    // sent before the clock has moved.
    EXPECT_TRUE(controller->isUpdateTimerRunning());
    EXPECT_EQ(screen().ez().GetScreenPriority(), 128u);
    EXPECT_EQ(text(CLCDMediaScreen::kColorSong), "First");
    const size_t framesAtLaunch = framesSent();
    EXPECT_GT(framesAtLaunch, 0u);
    for (int second = 0; second < 3; ++second)
        ASSERT_TRUE(NextPass()) << "a pass each second";
    EXPECT_GT(framesSent(), framesAtLaunch);

    // Paused: the pause sign, and the track as it was.
    ASSERT_TRUE(PassAfter([&] { player->SetStatus("Paused"); }));
    EXPECT_TRUE(controller->isPaused());
    for (const Control pause : {CLCDMediaScreen::kMonoPause, CLCDMediaScreen::kColorPause})
        EXPECT_TRUE(visible(pause));
    for (const Control play : {CLCDMediaScreen::kMonoPlay, CLCDMediaScreen::kColorPlay})
        EXPECT_FALSE(visible(play));
    player->SetMetadata(StandInMediaPlayer::Track("Second", {"Band"}, 200));
    player->SetPosition(20'000'000);
    // Waiting for the title shows that the applet already knows the new track. The page still
    // showing "First" at 0: 10 is therefore the freeze at work and not a message that is still on
    // its way.
    ASSERT_TRUE(TrackTitled("Second"));
    ASSERT_TRUE(NextPass());
    EXPECT_EQ(text(CLCDMediaScreen::kColorSong), "First") << "frozen while paused";
    EXPECT_EQ(text(CLCDMediaScreen::kMonoElapsedTime), "0: 10");

    // Playing again: live at once, without waiting for the timer.
    ASSERT_TRUE(PassAfter([&] { player->SetStatus("Playing"); }));
    // PassAfter waits for the pass that the status change itself brings. The held-back track and
    // position, "Second" at 0: 20, must already show in it.
    EXPECT_FALSE(controller->isPaused());
    EXPECT_EQ(text(CLCDMediaScreen::kColorSong), "Second");
    EXPECT_EQ(text(CLCDMediaScreen::kMonoElapsedTime), "0: 20");
    EXPECT_TRUE(visible(CLCDMediaScreen::kMonoPlay));
    EXPECT_FALSE(visible(CLCDMediaScreen::kMonoPause));

    // No metadata: the title only.
    player->SetMetadata({});
    ASSERT_TRUE(TrackTitled(QString()));
    ASSERT_TRUE(NextPass());
    for (const Control title : {CLCDMediaScreen::kMonoTitle, CLCDMediaScreen::kColorTitle})
        EXPECT_TRUE(visible(title));
    for (const Control which : kSignsAndBars)
        EXPECT_FALSE(visible(which)) << named(which);
    for (const Control which : {CLCDMediaScreen::kMonoSong, CLCDMediaScreen::kColorArtist,
                                CLCDMediaScreen::kMonoElapsedTime, CLCDMediaScreen::kColorTotalTime})
        EXPECT_FALSE(visible(which)) << named(which);

    // Gone: one pass that takes the applet off the LCDs, then nothing.
    const int passes = controller->finishedPasses();
    player->Quit();
    ASSERT_TRUE(testsupport::runMainLoopUntil([&] { return !controller->isPlayerRunning(); }));
    EXPECT_TRUE(testsupport::runMainLoopUntil([&] { return controller->finishedPasses() == passes + 1; }));
    EXPECT_EQ(screen().ez().GetScreenPriority(), 0u);
    EXPECT_FALSE(controller->isUpdateTimerRunning());
    // With the timer stopped, moving the clock and running the main loop must add no pass; the
    // count stays at the closing one.
    clock.advance(5000);
    testsupport::runMainLoopOnce();
    EXPECT_EQ(controller->finishedPasses(), passes + 1);
}

// A player running with nothing loaded sends only a track id: the title
// screen, whatever its status, as with no metadata at all.
TEST_F(TuneglanceTest, AnIdlePlayerShowsTheTitleScreen)
{
    Start();
    const QVariantMap idle{{"mpris:trackid", QVariant::fromValue(QDBusObjectPath(
                                                 QStringLiteral("/org/mpris/MediaPlayer2/TrackList/NoTrack")))}};
    const auto player = Player();
    player->SetStatus("Playing");
    player->SetMetadata(StandInMediaPlayer::Track("Before", {"Band"}, 200));
    Launch(*player);
    ASSERT_EQ(text(CLCDMediaScreen::kColorSong), "Before");
    // Each status differs from the one before it, beginning with Playing at launch, so that every
    // SetStatus is a real change that PassAfter can wait for.
    for (const char* status : {"Paused", "Stopped", "Playing"}) {
        SCOPED_TRACE(status);
        player->SetMetadata(idle);
        ASSERT_TRUE(TrackTitled(QString()));
        ASSERT_TRUE(PassAfter([&] { player->SetStatus(status); }));
        // The pass above came from the change of status; this one comes from the timer and must
        // keep the title screen too.
        ASSERT_TRUE(NextPass());
        for (const Control title : {CLCDMediaScreen::kMonoTitle, CLCDMediaScreen::kColorTitle})
            EXPECT_TRUE(visible(title));
        for (const Control which : kSignsAndBars)
            EXPECT_FALSE(visible(which)) << named(which);
        for (const Control which : kTexts)
            EXPECT_FALSE(visible(which)) << named(which);
        // A loaded track between the rounds means that the next idle metadata has something to
        // clear; otherwise a later round could pass on what the earlier one left.
        player->SetMetadata(StandInMediaPlayer::Track("Between", {"Band"}, 200));
        ASSERT_TRUE(TrackTitled("Between"));
    }
}

// A player that sends megabytes: the texts are cut as they arrive, the
// passes go on, and a normal track after it shows as usual.
TEST_F(TuneglanceTest, HugeMetadataIsCutAndThePassesGoOn)
{
    Start();
    const auto player = Player();
    player->SetStatus("Playing");
    // The title has 1,048,576 characters, the artist list 100,000 entries and the album 8,388,608
    // characters, so the limits on text length and on the number of artists are both far exceeded.
    QVariantMap huge = StandInMediaPlayer::Track(QString(1 << 20, 'T'), QStringList(100'000, "Artist"), 200);
    huge.insert("xesam:album", QString(8 << 20, 'A'));
    player->SetMetadata(huge);
    Launch(*player);
    // Passes are repeated inside the wait because the large message may take longer than one pass
    // to arrive; until then the song isn't visible.
    ASSERT_TRUE(testsupport::runMainLoopUntil([&] { return NextPass() && visible(CLCDMediaScreen::kColorSong); }));
    EXPECT_EQ(text(CLCDMediaScreen::kColorSong).size(), platform::MediaTrack::kMaxTextLength);
    EXPECT_EQ(text(CLCDMediaScreen::kColorArtist).count("Artist"), platform::MediaTrack::kMaxArtists);
    ASSERT_TRUE(NextPass());
    player->SetMetadata(StandInMediaPlayer::Track("Normal", {"Band"}, 200));
    ASSERT_TRUE(TrackTitled("Normal"));
    ASSERT_TRUE(NextPass());
    EXPECT_EQ(text(CLCDMediaScreen::kColorSong), "Normal");
    EXPECT_EQ(text(CLCDMediaScreen::kMonoArtist), "Band");
}

// A status can change while a pass is waiting for the player's answer. If that pass applied the
// status it started with when it ended, the display would stay paused although the player plays.
TEST_F(TuneglanceTest, AStatusThatComesWhileAPassWaitsWinsOverTheOneThePassStartedWith)
{
    Start();
    const auto player = Player();
    player->SetStatus("Playing");
    player->SetMetadata(StandInMediaPlayer::Track("Song", {"Band"}, 200));
    Launch(*player);
    // Stopped: a pass starts and waits for the player's answer...
    player->HoldAnswers();
    player->SetStatus("Stopped");
    ASSERT_TRUE(testsupport::runMainLoopUntil([&] { return players->playbackStatus() == "Stopped"; }));
    // ...while the player plays again.
    player->SetStatus("Playing");
    ASSERT_TRUE(testsupport::runMainLoopUntil([&] { return players->playbackStatus() == "Playing"; }));
    // The count is read while the pass is still held, so two more must follow the release: the
    // held pass itself and one for the status that came while it waited.
    const int passes = controller->finishedPasses();
    player->ReleaseAnswers();
    ASSERT_TRUE(testsupport::runMainLoopUntil([&] { return controller->finishedPasses() >= passes + 2; }));
    EXPECT_FALSE(controller->isPaused());
    ASSERT_TRUE(NextPass());
    EXPECT_FALSE(controller->isPaused()) << "not stuck in the paused display";
    EXPECT_TRUE(visible(CLCDMediaScreen::kColorPlay));
    EXPECT_FALSE(visible(CLCDMediaScreen::kColorPause));
}

TEST_F(TuneglanceTest, APlayerThatDoesNotAnswerGivesTheTitleAndThePassesGoOn)
{
    // The time limit for calls to the player is given explicitly, as the test depends on it: a
    // pass that asks a silent player ends only when its call gives up.
    Start(FakeLcd::kBoth, platform::MediaPlayers::kCallTimeoutMs);
    const auto player = Player();
    player->SetStatus("Playing");
    player->SetMetadata(StandInMediaPlayer::Track("Song", {"Band"}, 200));
    Launch(*player);
    // Even this answer may come late on a loaded machine.
    ASSERT_TRUE(testsupport::runMainLoopUntil(
        [&] { return NextPass() && text(CLCDMediaScreen::kColorSong) == "Song"; }, 60'000));
    player->StopAnswering();
    // The pass must complete without an answer and fall back to the title, instead of leaving the
    // last known song on the page as if it were current.
    ASSERT_TRUE(NextPass());
    EXPECT_TRUE(visible(CLCDMediaScreen::kColorTitle));
    EXPECT_FALSE(visible(CLCDMediaScreen::kColorSong));
    ASSERT_TRUE(NextPass()) << "the timer still runs";
}

// Artwork.

TEST_F(TuneglanceTest, ArtworkComesFromFilesAndTheWebWithinLimits)
{
    LoopbackHttpServer server;
    QByteArray png;
    {
        QImage blue(48, 48, QImage::Format_ARGB32);
        blue.fill(Qt::blue);
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        blue.save(&buffer, "PNG");
    }
    server.answer("/cover.png", LoopbackHttpServer::Answer{200, png, "image/png"});
    const QString red = pngFile("red.png", Qt::red);
    const QString huge = QUrl::fromLocalFile(testsupport::homeFolder() + "/huge.png").toString();
    {
        QFile file(QUrl(huge).toLocalFile());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_TRUE(file.resize(20 * 1024 * 1024));
    }

    Start();
    const auto player = Player();
    player->SetStatus("Playing");
    player->SetMetadata(StandInMediaPlayer::Track("Start", {"Band"}, 200));
    Launch(*player);
    // The launched track has no artwork, so this picture is the empty cover that the cases below
    // compare with. It must not be null, or two missing pictures would count as equal.
    const QImage noAlbum = picture(CLCDMediaScreen::kColorArtwork);
    ASSERT_FALSE(noAlbum.isNull());
    EXPECT_EQ(noAlbum.size(), QSize(64, 64));

    struct Case {
        const char* name;
        QString address;
        QColor shown; // invalid: the empty cover
    };
    const Case cases[] = {
        {"a PNG file", red, Qt::red},
        {"a PNG over HTTP, once fetched", server.url("/cover.png").toString(), Qt::blue},
        {"a missing file", QUrl::fromLocalFile(testsupport::homeFolder() + "/none.png").toString(), {}},
        {"a file of 20 MiB", huge, {}},
        {"an ftp address", "ftp://127.0.0.1/cover.png", {}},
        {"no address", "", {}},
    };
    int number = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new title for each case gives TrackTitled something to wait for; the artwork address
        // alone wouldn't show that the metadata has arrived.
        const QString title = QStringLiteral("Track %1").arg(++number);
        player->SetMetadata(StandInMediaPlayer::Track(title, {"Band"}, 200, c.address));
        ASSERT_TRUE(TrackTitled(title));
        // The test pictures have a single colour, so one pixel inside them is enough to recognise
        // them. An invalid colour stands for the empty cover, which is compared as a whole.
        const auto shows = [&] {
            const QImage artwork = picture(CLCDMediaScreen::kColorArtwork);
            return c.shown.isValid() ? artwork.pixelColor(5, 5) == c.shown : artwork == noAlbum;
        };
        ASSERT_TRUE(NextPass());
        if (c.address.startsWith("http")) {
            // Fetched in the background: it shows at the first pass after it arrived.
            ASSERT_TRUE(testsupport::runMainLoopUntil(
                [&] { return !feeds::PictureCache::shared().picture(c.address).isNull(); }));
            ASSERT_TRUE(NextPass());
        }
        EXPECT_TRUE(shows());
        EXPECT_TRUE(visible(CLCDMediaScreen::kColorArtwork));
        EXPECT_EQ(origin(CLCDMediaScreen::kColorArtwork), QPointF(130, 33));
    }
}

// The volume.

TEST_F(TuneglanceTest, AVolumeChangeShowsTheVolumeForOneAndAHalfSeconds)
{
    testsupport::PrivatePulseAudio sound(QStringLiteral("tuneglance_test"));
    ASSERT_TRUE(sound.Started()) << sound.Log().toStdString();
    sound.Ask({"set-sink-volume", "@DEFAULT_SINK@", "40%"});
    Start();
    // The 40% must be known before the player is launched, so that the later step to 60% is the
    // change under test and the first pass has none to show.
    ASSERT_TRUE(testsupport::runMainLoopUntil([&] { return volume->current() && volume->current()->volume == 40; },
                                              30'000));
    const auto player = Player();
    player->SetStatus("Playing");
    player->SetMetadata(StandInMediaPlayer::Track("Song", {"Band"}, 200));
    Launch(*player);
    // The volume display replaces the elapsed time and the play sign, so it counts as shown only
    // if its own controls are visible and those are hidden. It includes the high-volume sign,
    // which therefore has to stay visible during the mute check too.
    const auto volumeShown = [&] {
        return visible(CLCDMediaScreen::kMonoVolumeBar) && visible(CLCDMediaScreen::kColorVolumeBar)
               && visible(CLCDMediaScreen::kColorHighVolume) && !visible(CLCDMediaScreen::kMonoElapsedTime)
               && !visible(CLCDMediaScreen::kColorElapsedTime) && !visible(CLCDMediaScreen::kColorPlay);
    };
    EXPECT_FALSE(volumeShown()) << "never at the first pass";
    EXPECT_TRUE(visible(CLCDMediaScreen::kColorElapsedTime));
    EXPECT_EQ(position(CLCDMediaScreen::kColorVolumeBar), 40.0f);

    sound.Ask({"set-sink-volume", "@DEFAULT_SINK@", "60%"});
    ASSERT_TRUE(testsupport::runMainLoopUntil([&] { return volume->current()->volume == 60; }, 30'000));
    // Passes at 0, 1000 and 2000 ms after the change.
    const bool expected[] = {true, true, false};
    // The display lasts 1500 ms, which falls between the second pass at 1000 ms and the third at
    // 2000 ms. The bar's position stays at 60 even after the bar is hidden.
    for (const bool shown : expected) {
        ASSERT_TRUE(NextPass());
        EXPECT_EQ(volumeShown(), shown);
        EXPECT_EQ(position(CLCDMediaScreen::kMonoVolumeBar), 60.0f);
        EXPECT_TRUE(visible(CLCDMediaScreen::kColorTimeBar)) << "kept under the volume bar";
    }

    // Muting counts as a change as well and starts the display's time anew. The two passes after
    // the first again go beyond 1500 ms.
    sound.Ask({"set-sink-mute", "@DEFAULT_SINK@", "1"});
    ASSERT_TRUE(testsupport::runMainLoopUntil([&] { return volume->current()->muted; }, 30'000));
    ASSERT_TRUE(NextPass());
    EXPECT_TRUE(volumeShown());
    EXPECT_TRUE(visible(CLCDMediaScreen::kMonoMute));
    EXPECT_TRUE(visible(CLCDMediaScreen::kColorMute));
    ASSERT_TRUE(NextPass());
    ASSERT_TRUE(NextPass());
    EXPECT_FALSE(volumeShown());
    EXPECT_TRUE(visible(CLCDMediaScreen::kColorMute)) << "the mute sign stays while muted";

    // The server goes: the passes go on without the volume.
    sound.Stop();
    ASSERT_TRUE(testsupport::runMainLoopUntil([&] { return !volume->current(); }, 30'000));
    ASSERT_TRUE(NextPass());
    EXPECT_FALSE(volumeShown());
    EXPECT_TRUE(visible(CLCDMediaScreen::kColorElapsedTime));
    // The last known state was muted, so the sign going away shows that the passes don't keep
    // using old values once the server is gone.
    EXPECT_FALSE(visible(CLCDMediaScreen::kColorMute));
}

// Screenshots.

TEST_F(TuneglanceTest, ScreenshotsMatchTheGoldens)
{
    // With SUITE_UPDATE_GOLDENS=1 the pictures are written instead, for a
    // person to look at.
    const QString folder = testsupport::sourceFolder() + QStringLiteral("/Applets/Tuneglance/tests/golden/");
    // An unset or non-numeric variable reads as 0, so the pictures are compared unless 1 is asked
    // for.
    const bool update = qEnvironmentVariableIntValue("SUITE_UPDATE_GOLDENS") == 1;
    testsupport::PrivatePulseAudio sound(QStringLiteral("tuneglance_golden"));
    ASSERT_TRUE(sound.Started()) << sound.Log().toStdString();
    sound.Ask({"set-sink-volume", "@DEFAULT_SINK@", "30%"});
    Start();
    ASSERT_TRUE(testsupport::runMainLoopUntil([&] { return volume->current() && volume->current()->volume == 30; },
                                              30'000));
    const auto player = Player();
    player->SetStatus("Playing");
    // Length, position and cover colour are fixed because they decide the pixels: 50 s of 200 s
    // puts the bar at 6.25 of 25. Any change here needs new goldens.
    player->SetMetadata(StandInMediaPlayer::Track("Short", {"Band"}, 200, pngFile("cover.png", QColor(200, 120, 40))));
    player->SetPosition(50'000'000);
    Launch(*player);

    const auto check = [&](const char* mono, const char* colour) {
        for (const auto& [type, name] : {std::pair{kFakeLcdMono, mono}, std::pair{kFakeLcdColor, colour}}) {
            // Both sides are converted to the same format because QImage's comparison also takes
            // the format into account. A golden that can't be loaded is a null image and so fails
            // the comparison.
            const QImage frame = lcd->LastFrame(device(type)).convertToFormat(QImage::Format_RGB32);
            // An ASSERT in a lambda leaves only the lambda: the test goes on to its next step
            // after a missing frame.
            ASSERT_FALSE(frame.isNull());
            if (update) {
                EXPECT_TRUE(frame.save(folder + QLatin1String(name)));
                continue;
            }
            EXPECT_EQ(frame, QImage(folder + QLatin1String(name)).convertToFormat(QImage::Format_RGB32)) << name;
        }
    };
    ASSERT_TRUE(NextPass());
    check("track-mono.png", "track-colour.png");
    sound.Ask({"set-sink-volume", "@DEFAULT_SINK@", "70%"});
    ASSERT_TRUE(testsupport::runMainLoopUntil([&] { return volume->current()->volume == 70; }, 30'000));
    // This is the first pass after the change to 70%, so it falls within the time in which the
    // volume display replaces the elapsed time.
    ASSERT_TRUE(NextPass());
    check("volume-mono.png", "volume-colour.png");
}
