/*
 * Runs the LCD side of a video applet: it connects to Vistrel, owns three pages and a feed list,
 * and turns soft buttons into page changes and player commands. OnInitDialog must succeed before
 * the pages can be used, and primaryInit follows once the first feed is ready. From then on
 * OnTimer drives everything: it takes in notices, drains the queued presses through
 * checkButtonPresses, then advances the selected page. m_selectedPage steers both the button
 * handling and the frame step, while m_bFeedPending, m_bPlayAll and m_videosToPlay carry
 * unfinished work from one step to the next.
 */
#include "Tubeglance/AppletDialog.h"

#include "Tubeglance/TubeglanceResources.h"

#include "platform/desktop/DesktopOpener.h"
#include "qvLcdLoader.h"

#include <QDebug>
#include <QMetaObject>

#include <cstdio>
#include <utility>

namespace {

constexpr uint32_t kNeverExpires = 0xFFFFFFFF;
constexpr uint32_t kVistrelGone = 3;
constexpr uint32_t kQuitRequested = 6;

} // namespace

// The helper QObject belongs to the thread that creates it, so the dialog has to be constructed on
// the main thread for quit requests to arrive there.
AppletDialog::AppletDialog(VideoServiceAddresses service)
    : m_service(std::move(service))
    , m_mainThread(std::make_unique<QObject>())
{
}

AppletDialog::~AppletDialog()
{
    // No callback may reach the dialog once it starts going, nor may the
    // output draw a page that goes before it.
    m_LCDConnection.Shutdown();
    if (CLCDOutput* output = m_LCDConnection.ColorOutput()) {
        output->ForgetShownPage();
        output->RemoveAll();
    }
}

bool AppletDialog::OnInitDialog(TubeglanceGuiController* controller)
{
    if (!controller)
        return false;
    guiControllerID = controller;

    // The context below holds just a pointer into these bytes, so the array must stay alive until
    // InitializeConnection has returned.
    const QByteArray name = TubeglanceText("LCD_YOUTUBE").toUtf8();
    qvLcdConnectContext context{};
    context.friendlyName = name.constData();
    context.persistent = 1;
    context.autoStart = 1;
    context.onConfigure = {&LCDButtonDialog::OnConfigureCB, this};
    context.capabilities = QVLCD_CAPABILITY_COLOR;
    context.iconName = "LCDYoutube.png";
    // Notices are handed over on the main thread, in the frame step.
    CLCDConnectionOptions options;
    options.onNotification = [this](uint32_t code) { OnNotificationCB(code); };
    m_LCDConnection.SetOptions(std::move(options));
    const qvLcdSoftbuttonsChangedContext buttons{&LCDButtonDialog::OnButtonCB, this};
    if (!m_LCDConnection.InitializeConnection(context, &buttons)) {
        // A connection id of -1 together with an init count of 0 is reported as a library that was
        // not found; other failures are put down to Vistrel.
        std::fputs(m_LCDConnection.GetConnectionId() == -1 && CLCDConnection::InitCount() == 0
                       ? "Could not find the lib\n"
                       : "Could not connect to Vistrel\n",
                   stderr);
        return false;
    }
    // Success above is not taken as proof of a live connection. Returning here leaves the feed
    // manager and output null, which is what makes OnTimer and checkButtonPresses do nothing.
    if (!m_LCDConnection.IsConnected()) {
        std::fputs("Could not connect to Vistrel\n", stderr);
        return false;
    }

    m_FeedManager = std::make_unique<YTFeedManager>();
    m_FeedManager->setIdentity(m_service.identityHeaders());
    m_pLCDOutputCL = m_LCDConnection.ColorOutput();
    Q_ASSERT_X(m_pLCDOutputCL, "AppletDialog", "NULL != m_pLCDOutputCL");

    m_pStdFeedsPage = std::make_unique<CLCDScreenYTStandardFeeds>();
    m_pFeedViewPage = std::make_unique<CLCDScreenYTFeedView>();
    m_pVideoPage = std::make_unique<CLCDScreenYTVideoView>();
    for (CLCDPage* page : std::initializer_list<CLCDPage*>{m_pStdFeedsPage.get(), m_pFeedViewPage.get(),
                                                           m_pVideoPage.get()}) {
        // The pages are initialized in one pass and handed to the output in a second, so the
        // output receives none that is half set up.
        page->Initialize();
        page->SetExpiration(kNeverExpires);
    }
    for (CLCDPage* page : std::initializer_list<CLCDPage*>{m_pStdFeedsPage.get(), m_pFeedViewPage.get(),
                                                           m_pVideoPage.get()})
        m_pLCDOutputCL->AddPage(page);
    show(m_pStdFeedsPage.get());

    // The connection opened the colour LCD when Vistrel listed one.
    if (!m_pLCDOutputCL->IsOpened()) {
        // The same button callback is passed here, so presses on an LCD opened this way reach the
        // same queue.
        qvLcdOpenByTypeContext open{m_LCDConnection.GetConnectionId(), QVLCD_DEVICE_COLOR,
                                    {&LCDButtonDialog::OnButtonCB, this}, 0};
        m_pLCDOutputCL->OpenByType(open);
    }
    // This is the starting state against which OnNotificationCB recognizes an LCD that arrives
    // later.
    m_bDeviceOpened = m_pLCDOutputCL->IsOpened();
    m_LCDConnection.Update(1);
    return true;
}

bool AppletDialog::firstFeedReady() const
{
    // A missing manager and a missing first feed both count as not ready, so this may be polled
    // before OnInitDialog.
    const YTFeed* first = m_FeedManager ? m_FeedManager->getFeedAt(0) : nullptr;
    return first && first->isReady();
}

bool AppletDialog::primaryInit()
{
    // Buttons pressed before the first feed was ready may have left the
    // standard feeds already: that page stays.
    if (m_selectedPage != kStandardFeedsPage)
        return true;
    // The feed view gets its first channel while the standard feeds are on display, so it already
    // has one when it is first shown. The pages and manager are used unchecked: OnInitDialog must
    // have succeeded.
    m_pFeedViewPage->SetChannel(m_FeedManager->getFeedAt(0));
    show(m_pStdFeedsPage.get());
    m_LCDConnection.Update(1);
    return true;
}

// Changes what the output shows but not m_selectedPage; callers set that themselves, and the two
// may differ for a while when a feed is still loading.
void AppletDialog::show(CLCDPage* page)
{
    if (m_pLCDOutputCL)
        m_pLCDOutputCL->ShowPage(page, true);
}

void AppletDialog::OnConfigure()
{
    if (guiControllerID)
        guiControllerID->openConfigWindow();
}

void AppletDialog::OnNotificationCB(uint32_t code)
{
    if (m_pLCDOutputCL) {
        // An LCD came or went; one that came shows the page at once.
        const bool opened = m_pLCDOutputCL->IsOpened();
        // The flag sticks until OnTimer takes it. If one notice finds the LCD newly opened and a
        // second follows in the same step, the second sees no change but must not cancel the
        // redraw.
        m_bRedrawPending = m_bRedrawPending || (opened && !m_bDeviceOpened);
        m_bDeviceOpened = opened;
    }
    if ((code == kVistrelGone || code == kQuitRequested) && guiControllerID) {
        // After the frame step that heard it, never inside it.
        TubeglanceGuiController* controller = guiControllerID;
        // The call carries the controller rather than the dialog, and Qt drops it if m_mainThread
        // is destroyed before it is delivered.
        QMetaObject::invokeMethod(m_mainThread.get(), [controller] { controller->quitApp(); },
                                  Qt::QueuedConnection);
    }
}

void AppletDialog::OnTimer(const QImage& snapshot)
{
    if (!m_pLCDOutputCL)
        return;
    // Vistrel's notices wait in the connection until taken here.
    m_LCDConnection.ProcessEvents();
    // Checked after ProcessEvents so that an LCD whose arrival was heard in this step is drawn in
    // this step too.
    if (std::exchange(m_bRedrawPending, false))
        m_LCDConnection.Update(1);
    uint32_t button = 0;
    // Presses are handled one by one against the page the previous one left. With two OKs queued,
    // the first may open a feed and the second then acts on the feed view.
    while (TakeButton(button)) {
        checkButtonPresses(button);
        m_LCDConnection.Update(1);
    }

    switch (m_selectedPage) {
    case kStandardFeedsPage:
        break;
    case kFeedViewPage: {
        YTFeed* selected = m_FeedManager->getSelectedFeed();
        // A feed added by addCustomFeed is already selected but may still be loading. The old
        // picture stays on the LCD until the feed is ready, and then the page switches once.
        if (m_bFeedPending && selected && selected->isReady()) {
            m_pFeedViewPage->SetChannel(selected);
            show(m_pFeedViewPage.get());
            m_bFeedPending = false;
            m_LCDConnection.Update(1);
        }
        if (m_pFeedViewPage->UpdateScreen(false))
            m_LCDConnection.Update(1);
        break;
    }
    case kVideoPage:
        // During play-all a stopped player means the next video is due; otherwise it means
        // playback is over and the feed view returns.
        if (m_bPlayAll) {
            playAllVideosOfFeed(nullptr);
        } else if (!guiControllerID->videoIsPlaying()) {
            m_selectedPage = kFeedViewPage;
            show(m_pFeedViewPage.get());
        }
        m_pVideoPage->UpdateScreen(snapshot);
        m_LCDConnection.Update(1);
        break;
    default:
        qWarning("Warning: Unhandled selectedPage=%i!!", m_selectedPage);
        break;
    }
}

// With a feed this fills the queue and tries to start; with null it just continues. For two
// videos, the first call starts one and leaves one queued. When that one ends, the next call
// starts the second, finds the queue empty and clears m_bPlayAll, so OnTimer returns to the feed
// view after the second ends.
void AppletDialog::playAllVideosOfFeed(YTFeed* feed)
{
    if (feed) {
        m_bPlayAll = true;
        // The queue is a list of its own, so taking entries from it does not shorten the feed's
        // list.
        m_videosToPlay = feed->getItems();
    }
    if (guiControllerID->videoIsPlaying())
        return; // the queue waits for the current video's end
    if (m_videosToPlay && !m_videosToPlay->isEmpty()) {
        guiControllerID->videoStopPlay();
        startVideo(m_videosToPlay->takeFirst().videoID());
        if (!m_videosToPlay->isEmpty())
            return;
    }
    // Reached when the last video has just been started, and also when the feed had no entries at
    // all.
    m_bPlayAll = false;
    m_videosToPlay.reset();
}

bool AppletDialog::playVideoFromPasteboardURL(const QString& videoID)
{
    if (videoID.isEmpty() || !m_FeedManager)
        return false;
    guiControllerID->videoStopPlay();
    guiControllerID->loadVideo(videoID);
    // Besides holding the video's feed, a non-null m_PasteboardFeed tells the Cancel handling on
    // the video page to go back to the standard feeds instead of the feed view.
    m_PasteboardFeed = std::make_unique<YTFeed>(m_service.singleVideo(videoID), QStringLiteral("Clipboard-URL video"),
                                                false, m_service.identityHeaders());
    m_selectedPage = kVideoPage;
    m_pVideoPage->startPlayback();
    show(m_pVideoPage.get());
    return true;
}

void AppletDialog::openBrowserWithVideoURL(const QUrl& address)
{
    const QString scheme = address.scheme().toLower();
    // Invalid addresses and other schemes, such as file, are dropped without a message.
    if (!address.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https")))
        return;
    platform::DesktopOpener::shared().openUrl(address);
}

void AppletDialog::updateVideoInfos(float duration, float currentTime, int totalBytes, int loadedBytes, int volume)
{
    if (m_pVideoPage)
        m_pVideoPage->updateVideoInfos(duration, currentTime, totalBytes, loadedBytes, volume);
}

void AppletDialog::setThumbnailOptions(bool loadMultiple, bool smoothBlending)
{
    if (m_pFeedViewPage)
        m_pFeedViewPage->setThumbnailOptions(loadMultiple, smoothBlending);
}

void AppletDialog::setVideoService(VideoServiceAddresses service)
{
    m_service = std::move(service);
    if (m_FeedManager)
        m_FeedManager->setIdentity(m_service.identityHeaders());
    // No unsigned key widened to long long equals -1, so the next setFeedFilter cannot take its
    // early return for an unchanged key.
    m_usedKey = -1;
}

// Buttons.

const YTItem* AppletDialog::selectedEntry() const
{
    // Null is an ordinary result here, before initialization or with nothing selected, and the
    // callers test for it.
    const YTFeed* feed = m_FeedManager ? m_FeedManager->getSelectedFeed() : nullptr;
    return feed ? feed->getSelectedItem() : nullptr;
}

void AppletDialog::startVideo(const QString& videoID)
{
    guiControllerID->loadVideo(videoID);
    m_selectedPage = kVideoPage;
    m_pVideoPage->startPlayback();
    show(m_pVideoPage.get());
}

void AppletDialog::openSelectedFeed()
{
    m_selectedPage = kFeedViewPage;
    m_pFeedViewPage->SetChannel(m_FeedManager->getSelectedFeed());
    show(m_pFeedViewPage.get());
}

void AppletDialog::playSelectedEntry()
{
    if (const YTItem* entry = selectedEntry())
        startVideo(entry->videoID());
}

// Selects the new feed without showing it; m_bFeedPending leaves that to OnTimer. The caller must
// have made sure that the manager exists.
void AppletDialog::addCustomFeed(const QUrl& address, const QString& title)
{
    m_FeedManager->addFeed(address, title, false);
    m_FeedManager->selectLastFeed();
    m_bFeedPending = true;
}

void AppletDialog::addAuthorFeed()
{
    // An entry without an author adds no feed, which the video page detects by comparing feed
    // counts.
    if (const YTItem* entry = selectedEntry(); entry && !entry->author().isEmpty())
        addCustomFeed(m_service.authorFeed(entry->author()), QStringLiteral("Uploads by %1").arg(entry->author()));
}

void AppletDialog::addRelatedFeed()
{
    if (const YTItem* entry = selectedEntry(); entry && !entry->videoID().isEmpty())
        addCustomFeed(m_service.relatedFeed(entry->videoID()),
                      QStringLiteral("Videos related to '%1'").arg(entry->title()));
}

void AppletDialog::copySelectedEntry()
{
    if (const YTItem* entry = selectedEntry(); entry && !entry->videoID().isEmpty())
        guiControllerID->writeToPasteboardVideoID(entry->videoID());
}

void AppletDialog::openSelectedEntryInBrowser()
{
    if (const YTItem* entry = selectedEntry(); entry && !entry->videoID().isEmpty())
        openBrowserWithVideoURL(m_service.watchPage(entry->videoID()));
}

void AppletDialog::goBackFromFeedView()
{
    const YTFeed* selected = m_FeedManager->getSelectedFeed();
    // Standard feeds stay in the list and lead back to their own page. A custom feed is removed on
    // leaving, and the feed the manager then has selected is shown in its place.
    if (!selected || selected->isStandardFeed()) {
        m_selectedPage = kStandardFeedsPage;
        show(m_pStdFeedsPage.get());
        return;
    }
    m_FeedManager->removeLastFeed();
    m_pFeedViewPage->SetChannel(m_FeedManager->getSelectedFeed());
    show(m_pFeedViewPage.get());
}

// The page on display first translates the button into an answer, and the action runs if answer
// and button fit together. A page can thus give the same button different meanings, for example by
// the menu entry it has highlighted.
void AppletDialog::checkButtonPresses(uint32_t button)
{
    using namespace YTCommand;
    // OnTimer has already taken the press from the queue, so one that arrives here with the LCD
    // closed is lost, not postponed.
    if (!m_bDeviceOpened || !m_FeedManager)
        return;
    switch (button) {
    case kLeft:
    case kRight:
    case kOK:
    case kCancel:
    case kUp:
    case kDown:
    case kMenu:
        break;
    default:
        return;
    }

    if (m_selectedPage == kStandardFeedsPage) {
        if (button == kLeft)
            return;
        // The four kFilter answers are passed on unchanged as setFeedFilter keys, so their numeric
        // values matter: renumbering them would select other filters.
        const int answer = m_pStdFeedsPage->OnButton(button);
        if (answer == kFeedUp && button == kUp)
            m_FeedManager->selectPrevFeed();
        else if (answer == kFeedDown && button == kDown)
            m_FeedManager->selectNextFeed();
        else if (answer == kOpenFeed && (button == kRight || button == kOK))
            openSelectedFeed();
        else if (button == kOK && (answer == kFilterToday || answer == kFilterThisWeek ||
                                   answer == kFilterThisMonth || answer == kFilterAllTime))
            setFeedFilter(static_cast<unsigned>(answer));
        else if (button == kOK && answer == kConfigure)
            guiControllerID->openConfigWindow();
        return;
    }

    if (m_selectedPage == kFeedViewPage) {
        if (button == kLeft || button == kRight)
            return;
        const int answer = m_pFeedViewPage->OnButton(button);
        switch (button) {
        case kUp:
        case kDown:
            // The screen is refreshed right here, so a change made by Up or Down need not wait for
            // the page step in OnTimer.
            if (m_pFeedViewPage->UpdateScreen(true))
                m_LCDConnection.Update(1);
            break;
        case kOK:
            switch (answer) {
            case kMoreFromThis: addAuthorFeed(); break;
            case kRelated: addRelatedFeed(); break;
            case kCopyToClipboard: copySelectedEntry(); break;
            case kOpenInBrowser: openSelectedEntryInBrowser(); break;
            case kPlayAll:
                // Set before the call because a feed without entries never reaches startVideo. In
                // that case play-all ends at once, and OnTimer, finding no video playing, goes
                // back to the feed view.
                m_selectedPage = kVideoPage;
                playAllVideosOfFeed(m_FeedManager->getSelectedFeed());
                break;
            case kConfigure: guiControllerID->openConfigWindow(); break;
            case kPlayEntry: playSelectedEntry(); break;
            default: break;
            }
            break;
        case kCancel:
            // With kNone the feed stays open.
            if (answer != kNone)
                goBackFromFeedView();
            break;
        default:
            break;
        }
        return;
    }

    if (m_selectedPage == kVideoPage) {
        const int answer = m_pVideoPage->OnButton(button);
        switch (button) {
        case kUp:
            if (answer == kVolumeUp)
                guiControllerID->videoVolumeUp();
            break;
        case kDown:
            if (answer == kVolumeDown)
                guiControllerID->videoVolumeDown();
            break;
        case kLeft:
            if (answer == kRewind)
                guiControllerID->videoPositionRwd();
            break;
        case kRight:
            if (answer == kForward)
                guiControllerID->videoPositionFwd();
            break;
        case kOK:
            switch (answer) {
            case kMoreFromThis:
            case kRelated: {
                // The add methods return nothing, so the count tells whether a feed was added.
                // Going from 10 to 11 leaves the video for the new feed; staying at 10 lets
                // playback go on.
                const int feeds = m_FeedManager->feedCount();
                answer == kMoreFromThis ? addAuthorFeed() : addRelatedFeed();
                if (m_FeedManager->feedCount() == feeds)
                    break; // no entry to take it from
                // There is no show() here: the video page stays on the LCD until OnTimer finds the
                // new feed ready and brings up the feed view.
                m_selectedPage = kFeedViewPage;
                guiControllerID->videoStopPlay();
                m_bPlayAll = false;
                m_videosToPlay.reset();
                break;
            }
            case kCopyToClipboard: copySelectedEntry(); break;
            case kOpenInBrowser: openSelectedEntryInBrowser(); break;
            case kConfigure: guiControllerID->openConfigWindow(); break;
            case kTogglePlay: guiControllerID->videoTogglePlay(); break;
            default: break;
            }
            break;
        case kCancel:
            if (answer == kVideoBack) {
                // Play-all has to be cleared along with stopping the player, or the next
                // playAllVideosOfFeed(nullptr) would take the stopped player as its cue to start
                // another video.
                m_bPlayAll = false;
                m_videosToPlay.reset();
                guiControllerID->videoStopPlay();
                if (m_PasteboardFeed) {
                    m_PasteboardFeed.reset();
                    m_selectedPage = kStandardFeedsPage;
                    show(m_pStdFeedsPage.get());
                } else {
                    m_selectedPage = kFeedViewPage;
                    show(m_pFeedViewPage.get());
                }
            }
            break;
        default:
            break;
        }
    }
}

// The time filter.

void AppletDialog::setFeedFilter(unsigned key)
{
    if (static_cast<long long>(key) == m_usedKey || !m_FeedManager) {
        m_usedKey = key;
        return;
    }
    // Keys other than 1, 2 and 4 fall back to 8, all time; a key of 3 or 0 ends up there as well.
    const unsigned filter = key == 2 || key == 4 || key == 1 ? key : 8;
    getStandardFeedsWithFilterKey(filter);
    const char* nameKey = filter == 1   ? "FEED_FILTER_TODAY"
                          : filter == 2 ? "FEED_FILTER_THISWEEK"
                          : filter == 4 ? "FEED_FILTER_THISMONTH"
                                        : "FEED_FILTER_ALLTIME";
    // Done after the feeds have been rebuilt, so the page is given the manager with its new list
    // and the matching filter name.
    m_pStdFeedsPage->SetChannel(m_FeedManager.get(), TubeglanceText(nameKey));
    m_pStdFeedsPage->SetServiceMissing(!m_service.hasDataHost());
    guiControllerID->setFeedTimeFilter(static_cast<int>(filter));
    if (guiControllerID->videoIsPlaying())
        guiControllerID->videoStopPlay();
    m_selectedPage = kStandardFeedsPage;
    show(m_pStdFeedsPage.get());
    // The key is remembered as it was given, not as the filter it became. A call with 0 followed
    // by one with 8 therefore rebuilds the feeds twice, although both mean all time.
    m_usedKey = key;
}

void AppletDialog::getStandardFeedsWithFilterKey(unsigned filter)
{
    const QString timeQuery = StandardFeedTimeQuery(static_cast<int>(filter));
    // The old standard feeds go first, then the new ones are inserted from position 0 upwards in
    // table order. That puts them ahead of custom feeds still in the list.
    m_FeedManager->takeOutStandardFeeds();
    int position = 0;
    for (const StandardVideoFeed& feed : kStandardVideoFeeds) {
        const QString identifier = QString::fromLatin1(feed.identifier);
        // Feeds that are not time filtered get an empty query. The final true marks the feed as
        // standard, the property goBackFromFeedView relies on to keep it in the list.
        m_FeedManager->insertFeed(m_service.standardFeed(identifier, feed.timeFiltered ? timeQuery : QString()),
                                  TubeglanceText(feed.titleKey), position++, true);
    }
}
