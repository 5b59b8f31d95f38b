/*
 * Keeps both LCDs in step with the desktop's media player, one pass at a time. update() reads the
 * volume and asks the player for its record; finishPass() lays out the screen once the answer is
 * in, and endPass() sends the frame. mPassWaiting covers the gap between the two halves. Values
 * travel as text in string-keyed records, built by playerRecord() and volumeRecord().
 * applicationDidFinishLaunching() must come first, since it connects the signals that start and
 * stop the timer.
 */
#include "MediaPlayerController.h"

#include "AppletEnvironment.h"

#include "platform/StringTable.h"

#include <QPoint>
#include <QPointer>

#include <cmath>

QVariant recordValue(const QVariantMap& record, MediaRecordKey key)
{
    // The album key has no second spelling, hence the null test. A key missing in both spellings
    // gives an invalid QVariant, read later as empty text, 0 or a null picture.
    if (key.second && record.contains(QLatin1String(key.second)))
        return record.value(QLatin1String(key.second));
    return record.value(QLatin1String(key.first));
}

QString recordText(const QVariantMap& record, MediaRecordKey key)
{
    const QString text = recordValue(record, key).toString();
    return text == QLatin1String(kMSNG) ? QString() : text;
}

namespace {

// A number of a record, truncated to a whole one; 0 when it is none.
long long recordNumber(const QVariantMap& record, MediaRecordKey key)
{
    // Text that is no number gives 0 by itself; "nan" and "inf" do parse, and must not reach the
    // cast.
    const double value = recordValue(record, key).toString().toDouble();
    return std::isfinite(value) ? static_cast<long long>(value) : 0;
}

} // namespace

QString mediaTimeText(double seconds)
{
    // Fractions are cut, not rounded. 3725.9 gives total 3725, minutes 62, rest 5 and hours 1, so
    // the text is "1: 02: 05".
    const long long total = std::isfinite(seconds) ? static_cast<long long>(seconds) : 0;
    const long long minutes = total / 60;
    const long long rest = total - 60 * minutes;
    const long long hours = minutes / 60;
    if (hours <= 0)
        return QString::asprintf("%lld: %02lld", minutes % 60, rest);
    return QString::asprintf("%lld: %02lld: %02lld", hours, minutes % 60, rest);
}

QVariantMap playerRecord(const platform::MediaTrack& track, qint64 positionMicroseconds, const QString& status,
                         const QImage& artwork)
{
    // Lengths and positions turn from microseconds into seconds with six decimals, so 239960000
    // becomes "239.960000". Any status but "Playing" counts as not playing.
    QVariantMap record{
        {QLatin1String(kSongNameKey.first), track.title},
        {QLatin1String(kSongArtistKey.first), track.artists.join(QStringLiteral(", "))},
        {QLatin1String(kSongAlbumKey.first), track.album},
        {QLatin1String(kSongDurationKey.first), QString::number(track.lengthMicroseconds / 1e6, 'f', 6)},
        {QLatin1String(kSongPositionKey.first), QString::number(positionMicroseconds / 1e6, 'f', 6)},
        {QLatin1String(kPlayerStateKey.first), status == QLatin1String("Playing") ? QStringLiteral("1") : QStringLiteral("0")},
    };
    // Without a picture the key stays out, and showTrack() falls back to mNoAlbum.
    if (!artwork.isNull())
        record.insert(QLatin1String(kSongArtworkDataKey.first), artwork);
    return record;
}

QVariantMap volumeRecord(const platform::SystemVolume::Reading& reading)
{
    return {{QLatin1String(kSystemVolumeKey.first), QString::number(reading.volume)},
            {QLatin1String(kMuteKey.first), reading.muted ? QStringLiteral("1") : QStringLiteral("0")}};
}

MediaPlayerController::MediaPlayerController(applet::AppletClock& clock, platform::MediaPlayers& players,
                                             platform::SystemVolume& volume, Options options)
    : mClock(clock), mPlayers(players), mVolume(volume), mOptions(options)
{
}

MediaPlayerController::~MediaPlayerController()
{
    // Members go in reverse order of declaration, so the timer would outlive the screen that its
    // callback draws on; it is dropped here first.
    mUpdateTimer.reset();
}

void MediaPlayerController::applicationDidFinishLaunching()
{
    connect(&mPlayers, &platform::MediaPlayers::playbackStatusChanged, this,
            &MediaPlayerController::receivediTunesNotification);
    // A player that is already running is found here; the signals below report later changes.
    mIsiTunesRunning = mPlayers.anyPlayer();
    makeMediaScreen();
    connect(&mPlayers, &platform::MediaPlayers::firstPlayerLaunched, this, &MediaPlayerController::applicationDidLanch);
    connect(&mPlayers, &platform::MediaPlayers::lastPlayerQuit, this, &MediaPlayerController::applicationDidQuit);
    if (mIsiTunesRunning)
        startUpdateTimer();
}

void MediaPlayerController::makeMediaScreen()
{
    // Each pass calls this before it uses the screen, so only the first call may build one.
    if (mLCDMediaScreen)
        return;
    mLCDMediaScreen = std::make_unique<CLCDMediaScreen>();
    mLCDMediaScreen->Initialize(platform::StringTable::mainTable().lookup(QStringLiteral("TITLE"), QString()),
                                mOptions.quitWithVistrel);
    mNoAlbum = applet::AppletPicture(QStringLiteral("Tuneglance"), QStringLiteral("NoAlbum"));
}

void MediaPlayerController::applicationDidLanch()
{
    // Set before the timer starts, because a pass that finds it false drops the timer again.
    mIsiTunesRunning = true;
    startUpdateTimer();
}

void MediaPlayerController::applicationDidQuit()
{
    // With this cleared first, update() takes the applet off the LCDs. If a pass is still waiting,
    // that happens in the follow-up pass instead.
    mIsiTunesRunning = false;
    update();
    // update() may have returned before its own reset of the timer, so it is dropped here in any
    // case.
    setUpdateTimer(nullptr);
}

void MediaPlayerController::receivediTunesNotification(const QString& playerState)
{
    // The state must be set before update(), which copies it for the whole pass. Other texts
    // change nothing and cause no pass.
    if (playerState == QLatin1String("Playing") || playerState == QLatin1String("Stopped"))
        mPausedState = false;
    else if (playerState == QLatin1String("Paused"))
        mPausedState = true;
    else
        return;
    update();
}

void MediaPlayerController::startUpdateTimer()
{
    // Replaces a timer that is already running, so the interval starts anew.
    setUpdateTimer(mClock.repeat(UPDATE_INTERVAL, [this] { update(); }));
}

void MediaPlayerController::setUpdateTimer(std::unique_ptr<applet::AppletTimer> timer)
{
    mUpdateTimer = std::move(timer);
}

std::optional<QVariantMap> MediaPlayerController::getVolumeInfo() const
{
    const std::optional<platform::SystemVolume::Reading> reading = mVolume.current();
    if (!reading)
        return std::nullopt;
    return volumeRecord(*reading);
}

void MediaPlayerController::getiTunesInfo(std::function<void(std::optional<QVariantMap>)> done)
{
    // The empty answer goes through the event loop, so `done` runs after this call has returned.
    // With `this` as context it is dropped if the controller goes first.
    if (!mPlayers.track()) {
        QMetaObject::invokeMethod(this, [done = std::move(done)] { done(std::nullopt); }, Qt::QueuedConnection);
        return;
    }
    // The answer may come after the controller is gone; then `done` is not called at all.
    QPointer<MediaPlayerController> self(this);
    mPlayers.requestPosition([self, done = std::move(done)](std::optional<qint64> position) {
        if (!self)
            return;
        // The track and status as they are now: an announcement that came
        // while the player was asked is newer than what the pass began with.
        const std::optional<platform::MediaTrack> track = self->mPlayers.track();
        if (!position || !track) {
            done(std::nullopt);
            return;
        }
        done(playerRecord(*track, *position, self->mPlayers.playbackStatus(), self->mArtwork.picture(track->artUrl)));
    });
}

bool MediaPlayerController::isRecent(const std::optional<qint64>& changedAt, qint64 now) const
{
    // No value means no change so far. A change seen at 10000 ms still counts in the pass at
    // 11000, but not in the one at 12000.
    return changedAt && now - *changedAt < kRecentChangeMs;
}

void MediaPlayerController::update()
{
    // However many requests arrive during the wait, they become a single follow-up pass.
    if (mPassWaiting) {
        mPassAskedMeanwhile = true;
        return;
    }
    makeMediaScreen();
    CLCDMediaScreen& screen = *mLCDMediaScreen;
    // Without an LCD the player is not asked. The timer stays as it is, so a later pass can find a
    // device.
    if (!screen.ez().IsMonoDevicesFound() && !screen.ez().IsColorDevicesFound())
        return endPass();
    if (!mIsiTunesRunning) {
        screen.SetScreenPriority(0);
        setUpdateTimer(nullptr);
        return endPass();
    }
    const bool paused = mPausedState;
    bool volumeDisplay = false;
    bool muted = false;
    // The volume is not read while paused, so a change made meanwhile counts as new in the first
    // pass afterwards.
    if (!paused) {
        // Having no sound server is normal: the pass goes on without the
        // volume display.
        if (const std::optional<QVariantMap> volume = getVolumeInfo()) {
            const qint64 now = mClock.elapsedMilliseconds();
            const platform::SystemVolume::Reading reading{
                static_cast<int>(recordNumber(*volume, kSystemVolumeKey)), recordNumber(*volume, kMuteKey) != 0};
            // The first reading only sets the value to compare with, so starting up does not count
            // as a change.
            if (mPreviousVolume && reading.volume != mPreviousVolume->volume)
                mTimeAtVolumeChange = now;
            if (mPreviousVolume && reading.muted != mPreviousVolume->muted)
                mTimeAtMuteChange = now;
            mPreviousVolume = reading;
            screen.SetVolumeBar(static_cast<float>(reading.volume));
            muted = reading.muted;
            volumeDisplay = isRecent(mTimeAtVolumeChange, now) || isRecent(mTimeAtMuteChange, now);
        }
    }
    // A player found paused must still show.
    screen.SetScreenPriority(CLCDMediaScreen::kNormalPriority);
    // Must precede the request: set afterwards, it could overwrite the reset made by an early
    // answer, and every later pass would be held back.
    mPassWaiting = true;
    QPointer<MediaPlayerController> self(this);
    getiTunesInfo([self, paused, volumeDisplay, muted](std::optional<QVariantMap> record) {
        if (!self)
            return;
        // Cleared before the follow-up below, which would otherwise only mark itself as asked for.
        self->mPassWaiting = false;
        self->finishPass(paused, volumeDisplay, muted, record);
        if (std::exchange(self->mPassAskedMeanwhile, false))
            self->update();
    });
}

// `paused` is the state at the start of the pass, not the present one. When paused with a track
// but no record, as after a time-out, the last layout stays and is sent again.
void MediaPlayerController::finishPass(bool paused, bool volumeDisplay, bool muted,
                                       const std::optional<QVariantMap>& record)
{
    // The player quit meanwhile: its own pass follows.
    if (!mIsiTunesRunning)
        return;
    CLCDMediaScreen& screen = *mLCDMediaScreen;
    // A player with nothing loaded shows the title, paused or not.
    if (paused && !record && !mPlayers.track()) {
        showTitleScreen(false, false);
    } else if (paused) {
        if (record) {
            // Texts and artwork stay as last drawn. The elapsed time is switched on again because
            // a volume display may have hidden it.
            layoutByDuration(recordNumber(*record, kSongDurationKey), false);
            screen.SetPlayVisible(false);
            screen.SetPauseVisible(true);
            screen.SetElapsedTimeVisible(true);
            screen.SetVolumeVisible(false);
            screen.SetMuteVisible(false);
        }
    } else if (!record) {
        showTitleScreen(volumeDisplay, muted);
    } else {
        showTrack(*record, volumeDisplay, muted);
        // Counts the next interval from this answer rather than from the request.
        startUpdateTimer();
    }
    endPass();
}

void MediaPlayerController::showTitleScreen(bool recentChange, bool muted)
{
    CLCDMediaScreen& screen = *mLCDMediaScreen;
    screen.SetTitleNameVisible(true);
    screen.SetArtistSongVisible(false);
    screen.SetElapsedTimeVisible(false);
    screen.SetTotalTimeVisible(false);
    screen.SetTimeProgressBarVisible(false);
    screen.SetVolumeVisible(false);
    screen.SetMuteVisible(false);
    if (recentChange) {
        screen.SetTitleNameVisible(true);
        screen.SetMuteVisible(muted);
    }
    screen.SetPlayVisible(false);
    screen.SetPauseVisible(false);
    screen.SetScanForwardVisible(false);
    screen.SetScanBackwardVisible(false);
    screen.SetAlbumArtworkVisible(false);
}

void MediaPlayerController::showTrack(const QVariantMap& record, bool volumeDisplay, bool muted)
{
    CLCDMediaScreen& screen = *mLCDMediaScreen;
    screen.SetArtistSongVisible(true);
    screen.SetTitleNameVisible(false);
    const QString artist = recordText(record, kSongArtistKey);
    const QString song = recordText(record, kSongNameKey);
    // Controls keep their origin between passes, so both cases set it. Without an artist the song
    // moves up, from 13 to 6 and from 130 to 100.
    if (artist.isEmpty()) {
        screen.SetSongNameOrigin(0, 6);
        screen.SetSongNameOriginColor(0, 100);
    } else {
        screen.SetSongNameOrigin(0, 13);
        screen.SetSongNameOriginColor(0, 130);
    }
    screen.SetArtistName(artist);
    screen.SetSongName(song);
    screen.SetMuteVisible(muted);

    const long long duration = recordNumber(record, kSongDurationKey);
    if (volumeDisplay) {
        screen.SetScreenPriority(CLCDMediaScreen::kNormalPriority);
        screen.SetVolumeVisible(true);
        screen.SetElapsedTimeVisible(false);
        screen.SetTotalTimeVisible(false);
        screen.SetPlayVisibleColor(false);
    } else {
        const long long position = recordNumber(record, kSongPositionKey);
        screen.SetPlayVisibleColor(true);
        screen.SetVolumeVisible(false);
        screen.SetElapsedTimeVisible(true);
        screen.SetArtistName(artist);
        screen.SetElapsedTime(mediaTimeText(static_cast<double>(position)));
        screen.SetSongName(song);
        screen.SetTotalTime(mediaTimeText(static_cast<double>(duration)));
        // Guards the division; layoutByDuration() hides the bar when there is no length. At 60 s
        // of 240 the bar stands at 60 * 25 / 240 = 6.25.
        if (duration != 0)
            screen.SetTimeProgressBar(static_cast<float>(static_cast<double>(position) * CLCDMediaScreen::kTimeBarRange
                                                         / static_cast<double>(duration)));
    }

    const bool playing = recordNumber(record, kPlayerStateKey) != 0;
    // A player found paused at the start sent no notification, so its state is learned here and
    // the next pass takes the paused branch.
    mPausedState = !playing;
    if (!volumeDisplay) {
        screen.SetPlayVisible(playing);
        screen.SetPauseVisible(!playing);
    }
    // Comes after the branches above because it has the last word on the total time.
    layoutByDuration(duration, volumeDisplay);

    const QImage artwork = recordValue(record, kSongArtworkDataKey).value<QImage>();
    screen.SetAlbumArtworkImage(artwork.isNull() ? mNoAlbum : artwork);
    if (!artwork.isNull())
        screen.SetAlbumArtworkImageVisible(true);
    screen.SetAlbumArtworkVisible(true);
}

void MediaPlayerController::layoutByDuration(long long duration, bool volumeDisplay)
{
    // Without a length the elapsed time moves to the middle and the mute
    // sign beside it.
    struct Layout {
        QPoint elapsed, mute, elapsedColor, muteColor;
    };
    static constexpr Layout kWithLength{{12, 27}, {75, 27}, {40, 182}, {150, 180}};
    static constexpr Layout kWithoutLength{{56, 29}, {30, 27}, {150, 184}, {75, 180}};
    CLCDMediaScreen& screen = *mLCDMediaScreen;
    const bool length = duration != 0;
    // With a length and the volume display on, the total time stays hidden as showTrack() left it.
    // Without a length it is hidden either way.
    if (!length || !volumeDisplay) {
        screen.SetTimeProgressBarVisible(length);
        screen.SetTotalTimeVisible(length);
    }
    const Layout& layout = length ? kWithLength : kWithoutLength;
    screen.SetElapsedTimeOrigin(layout.elapsed.x(), layout.elapsed.y());
    screen.SetMuteOrigin(layout.mute.x(), layout.mute.y());
    screen.SetElapsedTimeOriginColor(layout.elapsedColor.x(), layout.elapsedColor.y());
    screen.SetMuteOriginColor(layout.muteColor.x(), layout.muteColor.y());
}

// Passes with no LCD or no player end here too and count as finished; one cut short because the
// player quit does not.
void MediaPlayerController::endPass()
{
    mLCDMediaScreen->Update();
    ++mFinishedPasses;
}
