/*
 * Runs the applet around the LCD dialog: it loads and saves the settings, drives the dialog with
 * repeating timers and opens the settings window. awakeFromNib connects the dialog, reads the
 * settings, hands over the feeds and then starts the timers for buttons, item changes and feed
 * reloads. m_arrayFeeds is the list as last read from the settings, while the current read links
 * live in the dialog's feeds. They are therefore written back before a reload, before the settings
 * window opens and at termination.
 */
#include "RSSGuiController.h"

#include "AppletEnvironment.h"
#include "EzLcd.h"
#include "RSSSettingsWindow.h"

#include "platform/UserDefaults.h"

#include <QApplication>
#include <QDebug>

#include <cmath>

namespace {

const QString kIntervalKey = QStringLiteral("ItemChangeInterval");
const QString kShowIconKey = QStringLiteral("ShowFeedIcon");
const QString kFeedsKey = QStringLiteral("Feeds");
// These three keys must match the names RSSFeed reads and writes in its feed dictionaries.
const QString kUrlKey = QStringLiteral("url");
const QString kNickKey = QStringLiteral("nick");
const QString kReadItemsKey = QStringLiteral("readItems");

constexpr int kDeviceTimerMilliseconds = 20;
constexpr int kLongestInterval = 24 * 60 * 60;

} // namespace

const QString RSSGuiController::kDefaultFeedURL = QStringLiteral("https://news.un.org/feed/subscribe/en/news/all/rss.xml");

RSSGuiController::RSSGuiController(platform::UserDefaults& defaults, applet::AppletClock& clock, Options options)
    : m_defaults(defaults), m_clock(clock), m_options(options)
{
    // Never connected: it only ends the applet with the session and, when
    // asked to, with Vistrel.
    m_quitWatcher = std::make_unique<CEzLcd>();
    m_quitWatcher->QuitAppletOnConnectionLoss(m_options.quitWithVistrel);
}

RSSGuiController::~RSSGuiController()
{
    // The timers go first because their callbacks use the dialog, which is released last.
    m_deviceTimer.reset();
    m_itemChangeTimer.reset();
    m_feedTimer.reset();
    m_window.reset();
    m_rssDialog.reset();
}

RSSSettingsWindow* RSSGuiController::window()
{
    if (!m_window) {
        m_window = std::make_unique<RSSSettingsWindow>(*this);
        m_window->resetNicknameControls();
        refreshControls();
    }
    return m_window.get();
}

bool RSSGuiController::awakeFromNib()
{
    m_rssDialog = std::make_unique<AppletDialog>();
    if (!m_rssDialog->OnInitDialog(this)) {
        qWarning("Error: Quorvant Feedglance failed to initialize or connect to LCD!! Exiting.");
        m_appShouldTerminate = true;
        return false;
    }
    readPrefs();
    refreshControls();
    // Steps and draws once right away, so the new feed list does not wait for the first interval
    // to show.
    if (m_rssDialog->updateFeeds(m_arrayFeeds, m_showFeedIcon))
        m_rssDialog->OnItemChangeTimer();
    initDeviceTimer(kDeviceTimerMilliseconds / 1000.0);
    initRSSItemChangeTimer(m_itemChangeInterval);
    initFeedUpdateTimer(kFeedUpdateMinutes);
    m_started = true;
    return true;
}

void RSSGuiController::refreshControls()
{
    if (!m_window)
        return;
    m_window->setShowFeedIcon(m_showFeedIcon);
    m_window->setInterval(m_itemChangeInterval);
    m_window->reloadTable();
}

void RSSGuiController::initDeviceTimer(double seconds)
{
    // The old timer is dropped first, so one at most runs. Zero or a negative time leaves it
    // stopped, which is how stopTimer works.
    m_deviceTimer.reset();
    if (seconds > 0)
        m_deviceTimer = m_clock.repeat(static_cast<int>(std::lround(seconds * 1000)), [this] {
            if (m_rssDialog)
                m_rssDialog->OnTimer();
        });
}

void RSSGuiController::initRSSItemChangeTimer(double seconds)
{
    m_itemChangeTimer.reset();
    // The interval comes from the settings and may be zero or negative; automatic item changes are
    // then off.
    if (seconds > 0)
        m_itemChangeTimer = m_clock.repeat(static_cast<int>(std::lround(seconds * 1000)), [this] {
            if (m_rssDialog)
                m_rssDialog->OnItemChangeTimer();
        });
}

void RSSGuiController::initFeedUpdateTimer(int minutes)
{
    m_feedTimer.reset();
    if (minutes > 0)
        m_feedTimer = m_clock.repeat(minutes * 60 * 1000, [this] { timerFeedUpdateFired(); });
}

void RSSGuiController::stopTimer()
{
    initDeviceTimer(-1.0);
}

void RSSGuiController::resetRSSItemChangeTimer()
{
    // The dialog's first display comes before the timers start.
    if (m_started)
        initRSSItemChangeTimer(m_itemChangeInterval);
}

void RSSGuiController::timerFeedUpdateFired()
{
    stopTimer();
    initRSSItemChangeTimer(-1.0);
    // Saves the read links as they stand before the reload can prune them. The reload returns at
    // once, so the timers below restart before the feeds answer, and each feed keeps its old items
    // until then.
    writePrefs(m_rssDialog->getFeedInfos());
    m_rssDialog->reloadFeeds();
    initDeviceTimer(kDeviceTimerMilliseconds / 1000.0);
    initRSSItemChangeTimer(m_itemChangeInterval);
}

bool RSSGuiController::writePrefs(const std::optional<QVariantList>& feeds)
{
    // Once the window exists its controls take precedence over the members, so call this before
    // refilling them from stored values.
    if (m_window) {
        m_itemChangeInterval = m_window->interval();
        m_showFeedIcon = m_window->showFeedIcon();
    }
    m_defaults.setValue(kIntervalKey, m_itemChangeInterval);
    m_defaults.setValue(kShowIconKey, m_showFeedIcon);
    m_defaults.setValue(kFeedsKey, feeds ? *feeds : m_arrayFeeds);
    return m_defaults.synchronize();
}

bool RSSGuiController::readPrefs()
{
    m_defaults.synchronize();
    const QVariantMap stored = m_defaults.userValues();
    bool complete = true;

    const QVariant interval = stored.value(kIntervalKey);
    bool isNumber = false;
    // Read as 64 bits so that the range is checked before narrowing to int. With a limit of 24 *
    // 60 * 60 = 86400 seconds, 90000 falls back to the default, while -5 is kept and means no
    // automatic change.
    const qlonglong seconds = interval.toLongLong(&isNumber);
    if (interval.isValid() && isNumber && seconds >= -kLongestInterval && seconds <= kLongestInterval) {
        m_itemChangeInterval = static_cast<int>(seconds);
    } else {
        complete = false;
        m_itemChangeInterval = kDefaultItemChangeInterval;
    }

    const QVariant showIcon = stored.value(kShowIconKey);
    if (showIcon.isValid() && (showIcon.typeId() == QMetaType::Bool || showIcon.canConvert<int>())) {
        m_showFeedIcon = m_defaults.boolean(kShowIconKey);
    } else {
        complete = false;
        m_showFeedIcon = false;
    }

    m_arrayFeeds.clear();
    const QVariant feeds = stored.value(kFeedsKey);
    if (feeds.typeId() == QMetaType::QVariantList) {
        for (const QVariant& entry : feeds.toList()) {
            // An entry that is not a dictionary becomes an empty map here, has no address and is
            // skipped.
            QVariantMap feed = entry.toMap();
            const QString url = feed.value(kUrlKey).toString();
            if (url.isEmpty())
                continue;
            // Each entry has its three fields, whatever the file held.
            m_arrayFeeds.append(QVariantMap{{kUrlKey, url},
                                            {kNickKey, feed.value(kNickKey).toString()},
                                            {kReadItemsKey, feed.value(kReadItemsKey).toStringList()}});
        }
    } else {
        complete = false;
    }
    // A first run has no settings yet: that is no error.
    if (!complete && !stored.isEmpty())
        qWarning("There were prefs errors! Using defaults!");
    // Applies to a first run, to a stored list that is empty and to one whose entries were all
    // skipped.
    if (m_arrayFeeds.isEmpty())
        m_arrayFeeds.append(feedWithURL(kDefaultFeedURL, QString()));
    if (m_window)
        m_window->reloadTable();
    return true;
}

QVariantMap RSSGuiController::feedWithURL(const QString& url, const QString& nick)
{
    return {{kUrlKey, url}, {kNickKey, nick.isEmpty() ? QString(QLatin1String("")) : nick},
            {kReadItemsKey, QStringList()}};
}

void RSSGuiController::openConfigWindow()
{
    stopTimer();
    initRSSItemChangeTimer(-1.0);
    // The live feeds are saved and then read back, which brings their current read links into
    // m_arrayFeeds. Without this, a later writePrefs without an argument would store the older
    // read lists.
    if (m_rssDialog)
        writePrefs(m_rssDialog->getFeedInfos());
    readPrefs();
    window();
    refreshControls();
    m_window->show();
    m_window->raise();
    m_window->activateWindow();
}

void RSSGuiController::windowWillClose()
{
    initDeviceTimer(kDeviceTimerMilliseconds / 1000.0);
    // Takes over the interval shown in the window, so the restarted timer uses it even if it has
    // not been saved.
    if (m_window)
        m_itemChangeInterval = m_window->interval();
    initRSSItemChangeTimer(m_itemChangeInterval);
}

void RSSGuiController::applicationWillTerminate()
{
    // Without a feed manager getFeedInfos() is empty, and writing that would replace the stored
    // subscriptions with nothing.
    if (m_rssDialog && m_rssDialog->feedManager())
        writePrefs(m_rssDialog->getFeedInfos());
}
