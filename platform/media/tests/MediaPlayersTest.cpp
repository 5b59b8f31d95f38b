// The session's media players, watched on a private bus where stand-in
// players launch, play, pause and quit.
#include "StandInMediaPlayer.h"

#include "FakeLogind.h"
#include "MainLoop.h"

#include "platform/media/MediaPlayers.h"

#include <gtest/gtest.h>

#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QSignalSpy>

using mediatest::StandInMediaPlayer;
using platform::MediaPlayers;

namespace {

// Each test runs on a new bus of its own, so no player or name carries over from one test to the
// next.
class MediaPlayersTest : public testing::Test {
protected:
    // Sixty times the default time-out of 500 ms, so that a slow machine is not taken for a player
    // that does not answer.
    static constexpr int kPatient = 30'000;

    // A fatal failure here keeps the test body from running without a bus.
    void SetUp() override { ASSERT_TRUE(bus.Started()) << "dbus-daemon did not start"; }

    // A watcher that has had its first look at the bus. Unless the test is
    // about the time-out, calls may take long on a loaded machine.
    std::unique_ptr<MediaPlayers> Watch(int callTimeoutMs = kPatient)
    {
        auto players = std::make_unique<MediaPlayers>(bus.Connect(QStringLiteral("watcher")), callTimeoutMs);
        // Waiting here lets a test launch its player knowing that the first look is over, so the
        // launch is heard as a change of owner. The check is not a fatal one because those cannot
        // be used in a function that returns a value.
        EXPECT_TRUE(testsupport::runMainLoopUntil([&] { return players->isWatching(); }));
        return players;
    }
    // The player is not launched yet: tests set its status and metadata first, so that the
    // watcher's first read already finds them.
    std::unique_ptr<StandInMediaPlayer> Player(const QString& name)
    {
        return std::make_unique<StandInMediaPlayer>(bus.Address(), name);
    }

    // Outlives the watchers and players, which are locals of the test bodies and go before the
    // fixture does.
    sessiontest::PrivateBus bus;
};

TEST_F(MediaPlayersTest, APlayerLaunchingAndQuittingIsHeard)
{
    const auto players = Watch();
    // The spies are in place before the player exists, so the counts below cover its whole life.
    QSignalSpy launched(players.get(), &MediaPlayers::firstPlayerLaunched);
    QSignalSpy quit(players.get(), &MediaPlayers::lastPlayerQuit);
    QSignalSpy status(players.get(), &MediaPlayers::playbackStatusChanged);
    EXPECT_FALSE(players->anyPlayer());
    EXPECT_TRUE(players->currentPlayer().isEmpty());

    const auto player = Player("one");
    player->SetStatus("Playing");
    player->SetMetadata(StandInMediaPlayer::Track("Song", {"Singer", "Band"}, 200));
    ASSERT_TRUE(player->Launch());
    // The status is awaited rather than the launch, because it is known only once the player's
    // properties have arrived; the launch must have been signalled by then.
    ASSERT_TRUE(testsupport::runMainLoopUntil([&] { return !status.isEmpty(); }));
    EXPECT_EQ(launched.size(), 1);
    // Taking the entry empties the spy, so the next wait can end only with a new announcement.
    EXPECT_EQ(status.takeFirst().at(0).toString(), "Playing");
    EXPECT_EQ(players->currentPlayer(), "org.mpris.MediaPlayer2.one");
    ASSERT_TRUE(players->track());
    EXPECT_EQ(players->track()->title, "Song");

    player->SetStatus("Paused");
    ASSERT_TRUE(testsupport::runMainLoopUntil([&] { return !status.isEmpty(); }));
    EXPECT_EQ(status.takeFirst().at(0).toString(), "Paused");
    // Empty metadata has no title, address or length, so the track must go while the player itself
    // stays.
    player->SetMetadata({});
    ASSERT_TRUE(testsupport::runMainLoopUntil([&] { return !players->track(); }));

    player->Quit();
    ASSERT_TRUE(testsupport::runMainLoopUntil([&] { return !quit.isEmpty(); }));
    EXPECT_FALSE(players->anyPlayer());
    EXPECT_FALSE(players->track());
    // Still 1: neither the pause nor the quitting counts as another launch.
    EXPECT_EQ(launched.size(), 1);
}

// What a player sends is cut as it arrives, whatever its size.
TEST_F(MediaPlayersTest, HugeMetadataFromThePlayerIsCut)
{
    const auto players = Watch();
    const auto player = Player("huge");
    player->SetStatus("Playing");
    // The title has 1,048,576 characters and the album 8,388,608; each must arrive as 1024, and
    // the 100,000 artists as 16.
    QVariantMap metadata = StandInMediaPlayer::Track(QString(1 << 20, 'T'), QStringList(100'000, "Artist"), 200);
    metadata.insert("xesam:album", QString(8 << 20, 'A'));
    player->SetMetadata(metadata);
    ASSERT_TRUE(player->Launch());
    ASSERT_TRUE(testsupport::runMainLoopUntil([&] { return players->track().has_value(); }));
    EXPECT_EQ(players->track()->title.size(), platform::MediaTrack::kMaxTextLength);
    EXPECT_EQ(players->track()->artists.size(), platform::MediaTrack::kMaxArtists);
    EXPECT_EQ(players->track()->album.size(), platform::MediaTrack::kMaxTextLength);

    // An ordinary track after the huge one shows that the watcher still reads what follows, and
    // that short texts come through whole.
    player->SetMetadata(StandInMediaPlayer::Track("Normal", {"Band"}, 200));
    ASSERT_TRUE(testsupport::runMainLoopUntil([&] { return players->track() && players->track()->title == "Normal"; }));
    EXPECT_EQ(players->track()->artists, QStringList{"Band"});
}

TEST_F(MediaPlayersTest, APlayerRunningBeforeTheWatcherIsFound)
{
    const auto player = Player("early");
    player->SetStatus("Paused");
    ASSERT_TRUE(player->Launch());
    // Not made through Watch(), which would run the main loop before the spy is attached. The
    // watcher's calls are asynchronous, so the launch can be signalled only once the loop runs
    // below.
    MediaPlayers players(bus.Connect(QStringLiteral("watcher")), kPatient);
    QSignalSpy launched(&players, &MediaPlayers::firstPlayerLaunched);
    ASSERT_TRUE(testsupport::runMainLoopUntil([&] { return players.playbackStatus() == "Paused"; }));
    EXPECT_EQ(launched.size(), 1);
    EXPECT_EQ(players.currentPlayer(), player->BusName());
}

TEST_F(MediaPlayersTest, OfSeveralThePlayingOneCountsElseTheLastChangedElseTheFirstByName)
{
    const auto players = Watch();
    QSignalSpy announced(players.get(), &MediaPlayers::playbackStatusChanged);
    const auto alpha = Player("alpha");
    const auto beta = Player("beta");
    // Beta launches first, so alpha can count only by its name and not by the order of launching.
    ASSERT_TRUE(beta->Launch());
    ASSERT_TRUE(alpha->Launch());
    // Both stopped, neither changed: the first by name.
    ASSERT_TRUE(testsupport::runMainLoopUntil([&] {
        return players->currentPlayer() == alpha->BusName() && players->playbackStatus() == "Stopped";
    }));

    // One change of status: whose it is, then which player must count afterwards and the status
    // that must be announced.
    struct Step {
        StandInMediaPlayer* player;
        const char* status;
        StandInMediaPlayer* counts;
        const char* shown;
    };
    const Step steps[] = {
        {beta.get(), "Paused", beta.get(), "Paused"},    // changed last
        {alpha.get(), "Playing", alpha.get(), "Playing"}, // plays
        {beta.get(), "Playing", beta.get(), "Playing"},   // both play: the later
        {beta.get(), "Stopped", alpha.get(), "Playing"},  // changed last, but alpha plays
        {alpha.get(), "Paused", alpha.get(), "Paused"},   // nobody plays: alpha changed last
    };
    // The steps build on each other and cannot be reordered: the fourth needs alpha still playing
    // from the second. In the third and fourth the announced text stays "Playing" while the player
    // changes, which must be announced too.
    for (const Step& step : steps) {
        SCOPED_TRACE(step.player->BusName().toStdString() + " " + step.status);
        announced.clear();
        step.player->SetStatus(step.status);
        ASSERT_TRUE(testsupport::runMainLoopUntil([&] { return !announced.isEmpty(); }));
        EXPECT_EQ(players->currentPlayer(), step.counts->BusName());
        // The first announcement must already be right, so no passing choice of another player may
        // be signalled before it.
        EXPECT_EQ(announced.constFirst().at(0).toString(), step.shown);
    }
    announced.clear();
    // Alpha counted as paused; with it gone, beta is left with the "Stopped" of the fourth step.
    alpha->Quit();
    ASSERT_TRUE(testsupport::runMainLoopUntil([&] { return !announced.isEmpty(); }));
    EXPECT_EQ(players->currentPlayer(), beta->BusName());
    EXPECT_EQ(players->playbackStatus(), "Stopped");
}

TEST_F(MediaPlayersTest, ThePositionIsAskedForAndEmptyWithoutAnAnswer)
{
    const auto patient = Watch();
    // Two watchers see the same player: the patient one for answers that must come, the strict one
    // for the answer that never does, which would take the patient one 30 seconds.
    MediaPlayers strict(bus.Connect(QStringLiteral("strict watcher")), MediaPlayers::kCallTimeoutMs);
    ASSERT_TRUE(testsupport::runMainLoopUntil([&] { return strict.isWatching(); }));
    const auto ask = [&](MediaPlayers& players) {
        // The outer optional tells whether the callback ran, the inner one holds what it was
        // given; a single one could not tell "no position" from "not answered yet".
        std::optional<std::optional<qint64>> answer;
        players.requestPosition([&](std::optional<qint64> position) { answer = position; });
        EXPECT_FALSE(answer) << "answered inside the call";
        // The limit is twice kPatient, so that a call running into its own time-out still reports
        // before the wait ends.
        EXPECT_TRUE(testsupport::runMainLoopUntil([&] { return answer.has_value(); }, 60'000));
        return answer.value_or(std::nullopt);
    };
    EXPECT_EQ(ask(*patient), std::nullopt) << "no player";

    const auto player = Player("positioned");
    player->SetPosition(30'500'000);
    ASSERT_TRUE(player->Launch());
    ASSERT_TRUE(testsupport::runMainLoopUntil([&] { return patient->anyPlayer() && strict.anyPlayer(); }));
    EXPECT_EQ(ask(*patient), 30'500'000);
    // Exactly one read: following the player's launch and status must not ask for the position,
    // and the strict watcher has not asked yet.
    EXPECT_EQ(player->PositionReads(), 1);

    player->StopAnswering();
    EXPECT_EQ(ask(strict), std::nullopt) << "no answer within the time-out";
    player->Quit();
    // Asked right after quitting, perhaps before the watcher has heard of it; the answer must be
    // empty either way.
    EXPECT_EQ(ask(*patient), std::nullopt) << "gone";
}

// One metadata dictionary and the track it must give, with nullopt for none. Both the direct test
// and the one over the bus use it, so the two ways of reading are held to the same results.
struct MetadataCase {
    const char* name;
    QVariantMap metadata;
    std::optional<platform::MediaTrack> track;
};

std::vector<MetadataCase> metadataCases()
{
    // An object path, as opposed to a text; alone it must not make a track, but beside an address
    // it must not prevent one.
    const QVariant idleTrackId = QVariant::fromValue(QDBusObjectPath(QStringLiteral("/org/mpris/MediaPlayer2/TrackList/NoTrack")));
    return {
        {"no metadata: no track", {}, std::nullopt},
        {"every field",
         StandInMediaPlayer::Track("Title", {"One", "Two"}, 65, "file:///tmp/cover.png", "Album"),
         platform::MediaTrack{"Title", {"One", "Two"}, "Album", 65'000'000, "file:///tmp/cover.png"}},
        {"an artist given as one text",
         {{"xesam:title", "T"}, {"xesam:artist", "Solo"}},
         platform::MediaTrack{"T", {"Solo"}, {}, 0, {}}},
        {"a length as an unsigned number", {{"mpris:length", QVariant::fromValue<qulonglong>(3'000'000)}},
         platform::MediaTrack{{}, {}, {}, 3'000'000, {}}},
        {"a length as a 32-bit number", {{"xesam:title", "T"}, {"mpris:length", 7'000'000}},
         platform::MediaTrack{"T", {}, {}, 7'000'000, {}}},
        {"a negative length reads 0", {{"xesam:title", "T"}, {"mpris:length", qlonglong(-5)}},
         platform::MediaTrack{"T", {}, {}, 0, {}}},
        {"an idle player's track id alone: no track", {{"mpris:trackid", idleTrackId}}, std::nullopt},
        {"an address alone is a track", {{"mpris:trackid", idleTrackId}, {"xesam:url", "file:///tmp/a.ogg"}},
         platform::MediaTrack{}},
        {"texts and lists cut to what a page shows",
         {{"xesam:title", QString(1 << 20, 'T')},
          {"xesam:artist", QStringList(100'000, QStringLiteral("Artist"))},
          {"xesam:album", QString(8 << 20, 'A')},
          {"mpris:artUrl", "file:///" + QString(5000, 'u')}},
         platform::MediaTrack{QString(1024, 'T'), QStringList(16, QStringLiteral("Artist")), QString(1024, 'A'), 0, {}}},
        {"an address just long enough is kept",
         {{"xesam:title", "T"}, {"mpris:artUrl", "file:///" + QString(4096 - 8, 'u')}},
         platform::MediaTrack{"T", {}, {}, 0, "file:///" + QString(4096 - 8, 'u')}},
        {"a cut never splits a character",
         {{"xesam:title", QString(1023, 'T') + QString::fromUtf8("\xF0\x9F\x8E\xB5")}},
         platform::MediaTrack{QString(1023, 'T'), {}, {}, 0, {}}},
    };
}

// Compares field by field, so that a failure names the field. The fatal check leaves only this
// function, and the caller goes on with its next case.
void expectTrack(const std::optional<platform::MediaTrack>& track, const std::optional<platform::MediaTrack>& expected)
{
    ASSERT_EQ(track.has_value(), expected.has_value());
    if (!track)
        return;
    EXPECT_EQ(track->title, expected->title);
    EXPECT_EQ(track->artists, expected->artists);
    EXPECT_EQ(track->album, expected->album);
    EXPECT_EQ(track->lengthMicroseconds, expected->lengthMicroseconds);
    EXPECT_EQ(track->artUrl, expected->artUrl);
}

TEST(MediaTrack, IsReadFromTheMetadataAsPlayersSendIt)
{
    for (const MetadataCase& c : metadataCases()) {
        SCOPED_TRACE(c.name);
        expectTrack(MediaPlayers::trackFromMetadata(c.metadata), c.track);
    }
}

// The same metadata sent over the bus, where it is read value by value.
TEST_F(MediaPlayersTest, MetadataOverTheBusReadsAsItsDictionaryDoes)
{
    const auto players = Watch();
    const auto player = Player("shapes");
    player->SetStatus("Playing");
    ASSERT_TRUE(player->Launch());
    // Shown before each case, so that every case brings a visible change. Otherwise the wait could
    // end at once on the result of the case before.
    const QVariantMap between = StandInMediaPlayer::Track("Between", {}, 1);
    for (const MetadataCase& c : metadataCases()) {
        SCOPED_TRACE(c.name);
        player->SetMetadata(between);
        ASSERT_TRUE(testsupport::runMainLoopUntil([&] { return players->track() && players->track()->title == "Between"; }));
        player->SetMetadata(c.metadata);
        ASSERT_TRUE(testsupport::runMainLoopUntil([&] {
            // A case with a track ends the wait when the title is no longer "Between", which holds
            // for an empty title too; a case without one waits for the track to go.
            return c.track ? players->track() && players->track()->title != "Between" : !players->track();
        }));
        expectTrack(players->track(), c.track);
    }
}

// A player that announces its metadata only as changed is asked for it,
// once at a time however often it announces.
TEST_F(MediaPlayersTest, MetadataAnnouncedWithoutItsValueIsReadOnceAtATime)
{
    const auto players = Watch();
    const auto player = Player("invalidating");
    player->SetMetadata(StandInMediaPlayer::Track("First", {}, 1));
    ASSERT_TRUE(player->Launch());
    ASSERT_TRUE(testsupport::runMainLoopUntil([&] { return players->track() && players->track()->title == "First"; }));
    // Counted from here, because the reads made at launch are not what is tested.
    const int reads = player->PropertyReads();

    // With answers held, the read for "Second" stays open while "Third" and "Fourth" are
    // announced. Those two must share one later read, which makes two reads in all and not three.
    player->HoldAnswers();
    for (const char* title : {"Second", "Third", "Fourth"})
        player->InvalidateMetadata(StandInMediaPlayer::Track(title, {}, 1));
    // Taken and held, with the announcements seen.
    for (int turn = 0; turn < 3; ++turn)
        testsupport::runMainLoopOnce();
    player->ReleaseAnswers();
    ASSERT_TRUE(testsupport::runMainLoopUntil([&] { return players->track() && players->track()->title == "Fourth"; }));
    // The read held, and one more for the announcements made meanwhile.
    ASSERT_TRUE(testsupport::runMainLoopUntil([&] { return player->PropertyReads() >= reads + 2; }));
    // Any read asked for before this answer has been answered by then.
    std::optional<std::optional<qint64>> position;
    // The bus keeps the order of messages between two connections, so a surplus read sent earlier
    // would reach the player before this question and show in the exact count below.
    players->requestPosition([&](std::optional<qint64> answer) { position = answer; });
    ASSERT_TRUE(testsupport::runMainLoopUntil([&] { return position.has_value(); }));
    EXPECT_EQ(player->PropertyReads(), reads + 2);
}

} // namespace
