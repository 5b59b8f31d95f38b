#pragma once

#include "AlbumArtwork.h"
#include "AppletClock.h"
#include "LCDMediaScreen.h"

#include "platform/media/MediaPlayers.h"
#include "platform/media/SystemVolume.h"

#include <QObject>
#include <QString>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <optional>

// A key of the player and volume records, in its two spellings; where a
// record has both, the second one counts.
struct MediaRecordKey {
    const char* first;
    const char* second;
};
inline constexpr MediaRecordKey kSongNameKey{"songname", "Songname"};
inline constexpr MediaRecordKey kSongArtistKey{"songartist", "SongArtist"};
inline constexpr MediaRecordKey kSongAlbumKey{"songalbum", nullptr};
inline constexpr MediaRecordKey kSongDurationKey{"songduration", "songDuration"};
inline constexpr MediaRecordKey kSongPositionKey{"songposition", "SongPosition"};
inline constexpr MediaRecordKey kPlayerStateKey{"playerstate", "playerState"};
inline constexpr MediaRecordKey kSongArtworkDataKey{"artworkdata", "artworkData"};
inline constexpr MediaRecordKey kSystemVolumeKey{"volume", "Volume"};
inline constexpr MediaRecordKey kMuteKey{"ismuted", "IsMuted"};
// A song or artist of this text is shown as none.
inline constexpr auto kMSNG = "msng";

// A record's value under either spelling of the key (the second wins).
QVariant recordValue(const QVariantMap& record, MediaRecordKey key);
// Its text, with "msng" read as the empty text.
QString recordText(const QVariantMap& record, MediaRecordKey key);
// Seconds as "m: ss", or "h: mm: ss" from an hour on.
QString mediaTimeText(double seconds);
// The player record of a track: texts, numbers as text, the artwork as a
// picture when there is one.
QVariantMap playerRecord(const platform::MediaTrack& track, qint64 positionMicroseconds, const QString& status,
                         const QImage& artwork);
QVariantMap volumeRecord(const platform::SystemVolume::Reading& reading);

// Tuneglance: what the desktop's media player plays, on both LCDs at once,
// with the system volume for 1.5 s after it or the mute state changed. It
// never controls the player. Once a second while a player runs, a pass asks
// the player for its position (without waiting: the pass finishes when the
// answer or the time-out comes) and lays out the media screen.
class MediaPlayerController : public QObject {
    Q_OBJECT

public:
    static constexpr int UPDATE_INTERVAL = 1000;
    static constexpr qint64 kRecentChangeMs = 1500;

    struct Options {
        bool quitWithVistrel = true;
    };

    MediaPlayerController(applet::AppletClock& clock, platform::MediaPlayers& players,
                          platform::SystemVolume& volume, Options options);
    ~MediaPlayerController() override;

    void applicationDidFinishLaunching();
    // The first player launched, the last one quit.
    void applicationDidLanch();
    void applicationDidQuit();
    // The status of the player that counts: "Playing", "Paused" or "Stopped".
    void receivediTunesNotification(const QString& playerState);
    // One pass; a pass asked for while one waits for the player runs after it.
    void update();

    // The player's record ("iTunesInfo"), later on this thread; nothing
    // without a player or a track.
    void getiTunesInfo(std::function<void(std::optional<QVariantMap>)> done);
    // The volume record ("VolumeInfo"); nothing while the volume is unknown.
    std::optional<QVariantMap> getVolumeInfo() const;

    CLCDMediaScreen* mediaScreen() const { return mLCDMediaScreen.get(); }
    bool isUpdateTimerRunning() const { return mUpdateTimer != nullptr; }
    bool isPaused() const { return mPausedState; }
    bool isPlayerRunning() const { return mIsiTunesRunning; }
    // Passes finished so far (laid out and sent).
    int finishedPasses() const { return mFinishedPasses; }

private:
    void startUpdateTimer();
    void setUpdateTimer(std::unique_ptr<applet::AppletTimer> timer);
    void makeMediaScreen();
    void finishPass(bool paused, bool volumeDisplay, bool muted, const std::optional<QVariantMap>& record);
    void showTitleScreen(bool recentChange, bool muted);
    void showTrack(const QVariantMap& record, bool volumeDisplay, bool muted);
    void layoutByDuration(long long duration, bool volumeDisplay);
    bool isRecent(const std::optional<qint64>& changedAt, qint64 now) const;
    void endPass();

    applet::AppletClock& mClock;
    platform::MediaPlayers& mPlayers;
    platform::SystemVolume& mVolume;
    Options mOptions;
    std::unique_ptr<applet::AppletTimer> mUpdateTimer;
    std::unique_ptr<CLCDMediaScreen> mLCDMediaScreen;
    // When the volume or mute last changed; never before the first change.
    std::optional<qint64> mTimeAtVolumeChange;
    std::optional<qint64> mTimeAtMuteChange;
    std::optional<platform::SystemVolume::Reading> mPreviousVolume;
    bool mPausedState = false;
    bool mIsiTunesRunning = false;
    bool mPassWaiting = false;
    bool mPassAskedMeanwhile = false;
    int mFinishedPasses = 0;
    AlbumArtwork mArtwork;
    QImage mNoAlbum;
};
