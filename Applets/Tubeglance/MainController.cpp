/*
 * Runs the applet around the LCD dialog: two repeating timers feed it pictures and playing times,
 * while its requests come back here as calls on the controller. Loading a video creates a decoder
 * that delivers pictures into m_picture and signals when it has opened or failed; the playing,
 * paused and loaded flags tell the timers what to do with it. The constructor makes the settings
 * window before awakeFromNib starts the dialog, since reading the preferences fills its widgets.
 * Opening that window halts both timers, and its buttons start them again.
 */
#include "Tubeglance/MainController.h"

#include "Tubeglance/TubeglanceSettingsWindow.h"

#include "EzLcd.h"
#include "platform/HeapHeadroom.h"
#include "platform/UserDefaults.h"
#include "platform/desktop/DesktopOpener.h"

#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QCoreApplication>
#include <QDebug>
#include <QGuiApplication>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QSlider>
#include <QTabWidget>

#include <cmath>
#include <utility>

namespace {

constexpr int kLongestVideoID = 64;
constexpr int kLargestCache = 1024;
constexpr int kDefaultCache = 512;
constexpr int kLcdWidth = 320;
constexpr int kLcdHeight = 240;
const QLatin1String kWatchMarker("watch?v=");

} // namespace

MainController::MainController(platform::UserDefaults& defaults, applet::AppletClock& clock, Options options)
    : m_defaults(defaults)
    , m_clock(clock)
    , m_options(std::move(options))
{
    // Never connected: it only ends the applet with the session and, when
    // asked to, with Vistrel.
    m_quitWatcher = std::make_unique<CEzLcd>();
    m_quitWatcher->QuitAppletOnConnectionLoss(m_options.quitWithVistrel);
    m_window = std::make_unique<TubeglanceSettingsWindow>(*this);
    readServiceSettings();
}

MainController::~MainController()
{
    // The timers go first, as their callbacks use the dialog and the player. The player goes
    // before the controller itself because it holds this object as its delegate.
    deviceTimer.reset();
    videoInfoTimer.reset();
    m_forwardTimer.reset();
    m_rewindTimer.reset();
    m_player.reset();
    ytLCDDialog.reset();
    m_window.reset();
}

void MainController::readServiceSettings()
{
    m_service = VideoServiceSettings::fromDefaults(m_defaults);
    m_mediaAddress = m_defaults.string(QLatin1String(TubeglanceKeys::kMediaAddress)).trimmed();
}

bool MainController::awakeFromNib()
{
    ytLCDDialog = std::make_unique<AppletDialog>(VideoServiceAddresses(m_service));
    // On failure neither timer has been started, so the dialog gets no frame steps; the caller
    // learns of it from the result and from m_appShouldTerminate.
    if (!ytLCDDialog->OnInitDialog(this)) {
        qWarning("Error: Quorvant Tubeglance failed to initialize or connect to LCD!! Exiting.");
        m_appShouldTerminate = true;
        return false;
    }
    readPrefs();
    ytLCDDialog->setFeedFilter(static_cast<unsigned>(feedTimeFilter));
    ytLCDDialog->setThumbnailOptions(thumbsLoadMultiple, thumbsBlendSmooth);
    initDeviceTimer(kDeviceInterval / 1000.0);
    initVideoInfoTimer(3);
    return true;
}

void MainController::initDeviceTimer(double seconds)
{
    deviceTimer.reset();
    // Zero or less leaves the timer stopped. Rounding keeps 0.033 s at 33 ms even if the product
    // falls just short of it.
    if (seconds > 0)
        deviceTimer = m_clock.repeat(static_cast<int>(std::lround(seconds * 1000)), [this] { deviceTimerFired(); });
}

void MainController::initVideoInfoTimer(int seconds)
{
    videoInfoTimer.reset();
    m_infoSeconds = seconds >= 1 ? seconds : 0;
    if (seconds >= 1)
        videoInfoTimer = m_clock.repeat(seconds * 1000, [this] { infoTimerFired(); });
}

void MainController::deviceTimerFired()
{
    // A paused video still counts as playing, so its last picture is still passed on; otherwise
    // the dialog gets an empty image.
    if (ytLCDDialog)
        ytLCDDialog->OnTimer(isPlaying ? snapshot() : QImage());
}

void MainController::infoTimerFired()
{
    if (!ytLCDDialog)
        return;
    // Until the first feed is ready nothing else is polled, not even the clipboard. Once it is,
    // the start-up step runs a single time and the interval drops from 3 s to 1 s.
    if (!m_primaryInitDone) {
        if (ytLCDDialog->firstFeedReady()) {
            ytLCDDialog->primaryInit();
            m_primaryInitDone = true;
            initVideoInfoTimer(1);
        }
        return;
    }
    if (playClipboardURLs) {
        const QString videoID = readURLStringFromPasteboard();
        if (!videoID.isEmpty())
            ytLCDDialog->playVideoFromPasteboardURL(videoID);
    }
    // Both conditions hold only from videoLoaded until the next load, stop or failure, so the
    // figures of a video still opening are not reported.
    if (m_finishedLoadingVideoFlag && !m_finishedLoadingVideoID) {
        videoDuration = getDuration();
        videoTotalBytes = getTotalVideoBytes();
        videoLoadedBytes = getLoadedVideoBytes();
        currentTime = getCurrentTime();
        if (isPlaying && videoDuration > 0 && currentTime >= videoDuration)
            isPlaying = false; // the end; the frame step moves on
        ytLCDDialog->updateVideoInfos(videoDuration, currentTime, videoTotalBytes, videoLoadedBytes, volume);
    }
}

QImage MainController::snapshot() const
{
    if (m_picture.isNull())
        return {};
    QImage canvas(kLcdWidth, kLcdHeight, QImage::Format_RGB32);
    canvas.fill(Qt::black);
    QPainter painter(&canvas);
    // A picture of 320 by 180 lands at y 30; one larger than the canvas gets negative offsets and
    // loses about as much on either side.
    painter.drawImage((kLcdWidth - m_picture.width()) / 2, (kLcdHeight - m_picture.height()) / 2, m_picture);
    return canvas;
}

void MainController::quitApp()
{
    m_appShouldTerminate = true;
    QCoreApplication::quit();
}

void MainController::openConfigWindow()
{
    // The frame step and the polling rest while the settings are open; buttonAction starts them
    // again.
    initDeviceTimer(0);
    initVideoInfoTimer(0);
    m_window->tabView->setCurrentIndex(0);
    m_window->show();
    m_window->raise();
    m_window->activateWindow();
}

// The player.

void MainController::loadVideo(const QString& videoID)
{
    videoStopPlay(); // the video before, if any
    m_finishedLoadingVideoID = videoID;
    if (m_mediaAddress.isEmpty()) {
        // Nowhere to take the video from: its watch page in the browser.
        const QUrl page = VideoServiceAddresses(m_service).watchPage(videoID);
        // The web host is an editable setting, so the scheme is checked and only http and https
        // pages reach the desktop's opener.
        const QString scheme = page.scheme();
        if (page.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https")))
            platform::DesktopOpener::shared().openUrl(page);
        return;
    }
    QString address = m_mediaAddress;
    // Encoding keeps characters such as '/' or '&' in an id from changing the structure of the
    // address: a/b becomes a%2Fb.
    address.replace(QLatin1String("%@"), QString::fromLatin1(QUrl::toPercentEncoding(videoID)));
    m_player = std::make_unique<LCDMVMovieDecoder>(QUrl(address, QUrl::StrictMode), m_options.decoder);
    m_player->setDelegate(this);
    connect(m_player.get(), &LCDMVMovieDecoder::opened, this, [this] { videoLoaded(); });
    connect(m_player.get(), &LCDMVMovieDecoder::failed, this, [this](const QString& why) { videoFailed(why); });
    // Cleared so that the toggle takes its start branch. Playing is thus set before the video has
    // opened, and videoLoaded resumes it only if it was not paused in the meantime.
    isPlaying = false;
    videoTogglePlay();
    m_finishedLoadingVideoFlag = false;
}

void MainController::videoLoaded()
{
    // The volume belongs to the controller and outlives the decoder, so a new one is given it
    // here.
    updateVideoVolume();
    videoDuration = getDuration();
    videoTotalBytes = getTotalVideoBytes();
    videoLoadedBytes = getLoadedVideoBytes();
    m_finishedLoadingVideoFlag = true;
    m_finishedLoadingVideoID.reset();
    if (isPlaying && !isPaused && m_player)
        m_player->resumeMovie();
}

void MainController::videoFailed(const QString& why)
{
    qWarning("Tubeglance: the video could not be played: %s", qPrintable(why));
    isPlaying = false;
    isPaused = false;
    m_finishedLoadingVideoFlag = false;
}

void MainController::movieEnded()
{
    isPlaying = false;
    isPaused = false;
}

void MainController::videoTogglePlay()
{
    if (!isPaused && isPlaying)
        videoPausePlay();
    else
        videoStartPlay();
}

void MainController::videoStartPlay()
{
    if (!m_player)
        return;
    m_player->resumeMovie();
    isPlaying = true;
    isPaused = false;
}

void MainController::videoPausePlay()
{
    if (m_player)
        m_player->pauseMovie();
    // isPlaying stays true: a pause is playing with isPaused set on top, and videoIsPlaying still
    // answers true.
    isPaused = true;
}

void MainController::videoStopPlay()
{
    // A seek still waiting for the old video must not reach the next one. Dropping its timer also
    // drops the call that would allow that direction again, so both flags are set by hand.
    m_forwardTimer.reset();
    m_rewindTimer.reset();
    mCanForward = mCanRewind = true;
    if (m_player) {
        m_player.reset();
        // The video's pictures and codec are freed: their pages go back.
        platform::returnFreedHeapMemory();
    }
    m_picture = QImage();
    isPlaying = false;
    isPaused = false;
    m_finishedLoadingVideoFlag = false;
}

void MainController::updateVideoVolume()
{
    if (m_player)
        m_player->setMovieVolume(static_cast<float>(volume) / 100.0f);
}

void MainController::reportVideoInfos(float current)
{
    if (ytLCDDialog)
        ytLCDDialog->updateVideoInfos(videoDuration, current, videoTotalBytes, videoLoadedBytes, volume);
}

void MainController::videoVolumeUp()
{
    volume = std::min(volume + 10, 100);
    updateVideoVolume();
    reportVideoInfos(currentTime);
}

void MainController::videoVolumeDown()
{
    volume = std::max(volume - 10, 0);
    updateVideoVolume();
    reportVideoInfos(currentTime);
}

float MainController::getDuration() const
{
    return m_player ? static_cast<float>(m_player->movieDuration()) : 0.0f;
}

float MainController::getCurrentTime() const
{
    return m_player ? static_cast<float>(m_player->currentTime()) : 0.0f;
}

int MainController::getTotalVideoBytes() const
{
    // The decoder counts in 64 bits; capping first keeps a file beyond INT_MAX bytes from turning
    // into a negative number in the cast.
    return m_player ? static_cast<int>(std::min<qint64>(m_player->totalBytes(), INT_MAX)) : 0;
}

int MainController::getLoadedVideoBytes() const
{
    return m_player ? static_cast<int>(std::min<qint64>(m_player->loadedBytes(), INT_MAX)) : 0;
}

void MainController::videoPositionFwd()
{
    // A positive duration is also what keeps seekAfter from dividing by zero.
    if (!m_player || videoDuration <= 0)
        return; // nothing loaded to seek in
    seekAfter(getCurrentTime() + kSeekStep, true);
}

void MainController::videoPositionRwd()
{
    if (!m_player || videoDuration <= 0)
        return;
    seekAfter(getCurrentTime() - kSeekStep, false);
}

void MainController::seekAfter(double target, bool forward)
{
    // In a 200 s video of 10,000,000 bytes a second takes 50,000. A target of 100 s needs
    // 5,000,000, so with 4,000,000 loaded the seek waits; with 6,000,000 it runs at once. A target
    // cut to either end skips this test.
    int wait = 0;
    if (target > videoDuration) {
        target = videoDuration;
    } else if (target < 0) {
        target = 0;
    } else {
        // A target beyond what has arrived waits for the stream to catch up.
        const double bytesPerSecond = videoTotalBytes / static_cast<double>(videoDuration);
        videoLoadedBytes = getLoadedVideoBytes();
        if (bytesPerSecond * target > videoLoadedBytes)
            wait = kSeekWait;
    }
    bool& allowed = forward ? mCanForward : mCanRewind;
    if (!allowed)
        return; // one seek of each direction at a time
    allowed = false;
    const double seconds = std::ceil(target);
    if (wait == 0) {
        seekNow(seconds, forward);
        return;
    }
    std::unique_ptr<applet::AppletTimer>& timer = forward ? m_forwardTimer : m_rewindTimer;
    timer = m_clock.repeat(wait, [this, seconds, forward] {
        // The timer repeats, so its first firing must also be its last. Moving it into a local
        // empties the member and keeps the timer alive until the seek is done. The seek then runs
        // without a second look at how much has arrived.
        auto done = std::move(forward ? m_forwardTimer : m_rewindTimer);
        seekNow(seconds, forward);
    });
}

void MainController::seekNow(double seconds, bool forward)
{
    if (m_player)
        m_player->seekToSeconds(seconds);
    // The target is reported straight away, so the dialog has the new time before the next poll.
    // Only then is another seek in this direction allowed.
    reportVideoInfos(static_cast<float>(seconds));
    (forward ? mCanForward : mCanRewind) = true;
}

// The clipboard.

QClipboard* MainController::clipboard() const
{
    // Qt's clipboard needs a QGuiApplication; under a plain QCoreApplication the callers get null
    // and give up.
    return qobject_cast<QGuiApplication*>(QCoreApplication::instance()) ? QGuiApplication::clipboard() : nullptr;
}

bool MainController::IsVideoID(const QString& text)
{
    if (text.isEmpty() || text.size() > kLongestVideoID)
        return false;
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        const bool allowed = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '-' ||
                             u == '_';
        if (!allowed)
            return false;
    }
    return true;
}

bool MainController::writeToPasteboardVideoID(const QString& videoID)
{
    QClipboard* board = clipboard();
    if (videoID.isEmpty() || !board)
        return false;
    const QUrl page = VideoServiceAddresses(m_service).watchPage(videoID);
    if (!page.isValid())
        return false;
    // Remembered before the clipboard changes, so that readURLStringFromPasteboard takes the
    // applet's own address as already seen and does not return it.
    stringVideoIDOnPasteboard = videoID;
    changedAtLeastOnceWeRun = true;
    const QString text = page.toString(QUrl::FullyEncoded);
    board->setText(text, QClipboard::Clipboard);
    return board->text(QClipboard::Clipboard) == text;
}

QString MainController::readURLStringFromPasteboard()
{
    QClipboard* board = clipboard();
    if (!board)
        return {};
    // What the first look finds was there before; after it, every new watch
    // address counts, also when the first look found none.
    const bool firstLook = !std::exchange(m_pasteboardWatched, true);
    const QString text = board->text(QClipboard::Clipboard).trimmed();
    // The service's own watch addresses: on its web host, "watch?v=" and the id.
    QString host = m_service.webHost.trimmed();
    // Without a scheme QUrl would take the name for a path and host() would be empty.
    if (!host.contains(QLatin1String("://")))
        host.prepend(QLatin1String("https://"));
    const QString marker = QUrl(host).host();
    // An empty marker has to be ruled out, since every text contains the empty string.
    if (text.isEmpty() || marker.isEmpty() || !text.contains(marker, Qt::CaseInsensitive))
        return {};
    const qsizetype at = text.indexOf(kWatchMarker, 0, Qt::CaseInsensitive);
    if (at < 0)
        return {};
    QString videoID = text.mid(at + kWatchMarker.size());
    if (const qsizetype ampersand = videoID.indexOf(QLatin1Char('&')); ampersand >= 0)
        videoID.truncate(ampersand);
    // Whatever another program put there goes into addresses: ids only.
    if (!IsVideoID(videoID) || videoID == stringVideoIDOnPasteboard)
        return {};
    // If A is on the clipboard at the first look, it is recorded but not returned; a later B is
    // returned, and so is A after it, as only the last id is remembered. If the first look found
    // no id, the first A seen later is returned.
    if (!stringVideoIDOnPasteboard.isNull() || !firstLook)
        changedAtLeastOnceWeRun = true;
    stringVideoIDOnPasteboard = videoID;
    return changedAtLeastOnceWeRun ? videoID : QString();
}

// Settings.

bool MainController::readPrefs()
{
    using namespace TubeglanceKeys;
    // Ends as true only if the five keys looked up below have stored values; the service fields
    // play no part in it.
    bool complete = true;
    const auto stored = [&](const char* key) {
        const bool has = m_defaults.hasUserValue(QLatin1String(key));
        complete = complete && has;
        return has;
    };
    thumbsLoadMultiple = stored(kLoadMultipleThumbnails) ? m_defaults.boolean(QLatin1String(kLoadMultipleThumbnails)) : true;
    thumbsBlendSmooth = stored(kSmoothThumbnailBlending) ? m_defaults.boolean(QLatin1String(kSmoothThumbnailBlending))
                                                         : false;
    if (stored(kThumbnailCacheSize)) {
        const qint64 size = m_defaults.integer(QLatin1String(kThumbnailCacheSize));
        // A stored size outside 0 to 1024 becomes 0, not the default of 512, which is only for a
        // missing value.
        thumbsCacheSize = size >= 0 && size <= kLargestCache ? static_cast<unsigned>(size) : 0;
    } else {
        thumbsCacheSize = kDefaultCache;
    }
    if (stored(kFeedFilterValue)) {
        // Only the low byte counts, and only 1, 2 and 4 are taken as they are: 258 gives 2, while
        // 3 gives 8.
        const int low = static_cast<int>(m_defaults.integer(QLatin1String(kFeedFilterValue)) & 0xFF);
        feedTimeFilter = low == 1 || low == 2 || low == 4 ? low : 8;
    } else {
        feedTimeFilter = 8;
    }
    playClipboardURLs = stored(kPlayClipboardURLs) ? m_defaults.boolean(QLatin1String(kPlayClipboardURLs)) : false;

    TubeglanceSettingsWindow& window = *m_window;
    // The range comes first because a QSlider clamps its value; with Qt's default maximum of 99 a
    // size of 512 would be cut.
    window.sliderCacheThumbs->setRange(0, kLargestCache);
    window.buttonLoadMultipleThumbs->setChecked(thumbsLoadMultiple);
    window.buttonBlendSmoothThumbs->setChecked(thumbsBlendSmooth);
    window.sliderCacheThumbs->setValue(static_cast<int>(thumbsCacheSize));
    window.textfieldCacheThumbsValue->setText(QString::number(thumbsCacheSize));
    setFeedTimeFilter(feedTimeFilter);
    window.buttonPlayClipboardURLs->setChecked(playClipboardURLs);
    window.fieldDataHost->setText(m_service.dataHost);
    window.fieldWebHost->setText(m_service.webHost);
    window.fieldMediaAddress->setText(m_mediaAddress);
    window.fieldDeveloperKey->setText(m_service.developerKey);
    window.fieldClientIdentifier->setText(m_service.clientIdentifier);
    return complete;
}

bool MainController::writePrefs()
{
    using namespace TubeglanceKeys;
    using namespace VideoServiceKeys;
    const TubeglanceSettingsWindow& window = *m_window;
    const QList<std::pair<const char*, QVariant>> values{
        {kLoadMultipleThumbnails, window.buttonLoadMultipleThumbs->isChecked()},
        {kSmoothThumbnailBlending, window.buttonBlendSmoothThumbs->isChecked()},
        {kThumbnailCacheSize, window.sliderCacheThumbs->value()},
        {kFeedFilterValue, TubeglanceSettingsWindow::filterForItem(window.popupFeedSelector->currentIndex())},
        {kPlayClipboardURLs, window.buttonPlayClipboardURLs->isChecked()},
        {kDataHost, window.fieldDataHost->text().trimmed()},
        {kWebHost, window.fieldWebHost->text().trimmed()},
        {kMediaAddress, window.fieldMediaAddress->text().trimmed()},
        {kDeveloperKey, window.fieldDeveloperKey->text()},
        {kClientIdentifier, window.fieldClientIdentifier->text().trimmed()},
    };
    for (const auto& [key, value] : values)
        m_defaults.setValue(QLatin1String(key), value);
    return m_defaults.synchronize();
}

void MainController::applyPrefs()
{
    const TubeglanceSettingsWindow& window = *m_window;
    thumbsLoadMultiple = window.buttonLoadMultipleThumbs->isChecked();
    thumbsBlendSmooth = window.buttonBlendSmoothThumbs->isChecked();
    thumbsCacheSize = static_cast<unsigned>(window.sliderCacheThumbs->value());
    feedTimeFilter = TubeglanceSettingsWindow::filterForItem(window.popupFeedSelector->currentIndex());
    playClipboardURLs = window.buttonPlayClipboardURLs->isChecked();
    // Filled by position, so the order must match the struct. The statistics host has no field in
    // the window and is carried over.
    const VideoServiceSettings service{window.fieldDataHost->text().trimmed(), window.fieldWebHost->text().trimmed(),
                                       m_service.statisticsHost, window.fieldDeveloperKey->text(),
                                       window.fieldClientIdentifier->text().trimmed()};
    m_mediaAddress = window.fieldMediaAddress->text().trimmed();
    // Compared before m_service is overwritten, so that the dialog is given new addresses only if
    // something changed. The media address is left out, as loadVideo reads it afresh for the next
    // video.
    const bool serviceChanged = service.dataHost != m_service.dataHost || service.webHost != m_service.webHost ||
                                service.developerKey != m_service.developerKey ||
                                service.clientIdentifier != m_service.clientIdentifier;
    m_service = service;
    if (!ytLCDDialog)
        return;
    if (serviceChanged)
        ytLCDDialog->setVideoService(VideoServiceAddresses(m_service));
    ytLCDDialog->setFeedFilter(static_cast<unsigned>(feedTimeFilter));
}

void MainController::buttonAction(const QObject* sender)
{
    TubeglanceSettingsWindow& window = *m_window;
    // Apply puts the values to use without saving them and leaves the window open.
    if (sender == window.buttonApply) {
        initDeviceTimer(0);
        initVideoInfoTimer(0);
        applyPrefs();
    } else if (sender == window.buttonOK) {
        initDeviceTimer(0);
        initVideoInfoTimer(0);
        // Saving comes first: if it fails, nothing is applied and the window stays open for
        // another try.
        if (writePrefs()) {
            applyPrefs();
            window.hideWindow();
            if (ytLCDDialog) {
                ytLCDDialog->setFeedFilter(static_cast<unsigned>(feedTimeFilter));
                ytLCDDialog->setThumbnailOptions(thumbsLoadMultiple, thumbsBlendSmooth);
            }
        } else {
            qWarning("Tubeglance: the settings could not be saved");
        }
    } else if (sender == window.buttonCancel) {
        window.hideWindow();
    } else {
        return;
    }
    initDeviceTimer(kDeviceInterval / 1000.0);
    // The 1 s interval is used even if start-up has not finished; infoTimerFired then looks for
    // the first feed every second.
    initVideoInfoTimer(1);
}

void MainController::setFeedTimeFilter(int filter)
{
    feedTimeFilter = filter;
    // The pop-up follows a choice made on the LCD; otherwise the next OK or Apply would bring back
    // the old filter. Nothing is stored here.
    m_window->popupFeedSelector->setCurrentIndex(TubeglanceSettingsWindow::itemForFilter(filter));
}
