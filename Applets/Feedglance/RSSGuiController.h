#pragma once

#include "AppletClock.h"
#include "AppletDialog.h"

#include <QVariantList>
#include <QVariantMap>

#include <memory>
#include <optional>

class CEzLcd;
class RSSSettingsWindow;
namespace platform {
class UserDefaults;
}

// Feedglance's application controller: starts the LCD dialog, reads and
// writes the preferences, drives the dialog with three timers on the
// applet clock (buttons every 0.02 s, an automatic item step every
// "ItemChangeInterval" seconds, a save and reload every hour) and owns the
// settings window.
class RSSGuiController final : public AppletDialog::Controller {
public:
    struct Options {
        // The applet ends when Vistrel does (off in tests that own the process).
        bool quitWithVistrel = true;
    };

    static constexpr int kDefaultItemChangeInterval = 5;
    static constexpr int kFeedUpdateMinutes = 60;
    static const QString kDefaultFeedURL;

    RSSGuiController(platform::UserDefaults& defaults, applet::AppletClock& clock)
        : RSSGuiController(defaults, clock, Options())
    {
    }
    RSSGuiController(platform::UserDefaults& defaults, applet::AppletClock& clock, Options options);
    ~RSSGuiController() override;
    RSSGuiController(const RSSGuiController&) = delete;
    RSSGuiController& operator=(const RSSGuiController&) = delete;

    // Connects, reads the preferences, shows the first item and starts the
    // timers. False when the LCDs cannot be reached (the message is logged).
    bool awakeFromNib();

    // 0 or less stops the timer.
    void initDeviceTimer(double seconds);
    void initRSSItemChangeTimer(double seconds);
    void initFeedUpdateTimer(int minutes);
    void stopTimer();
    void resetRSSItemChangeTimer() override;
    // The hourly save and reload.
    void timerFeedUpdateFired();

    // The interval and the icon setting from the window's controls, and the
    // feeds given (else the subscription list); saved atomically. False when
    // the file could not be written.
    bool writePrefs(const std::optional<QVariantList>& feeds);
    // Each key missing or unusable takes its own default; an empty list
    // gets the default feed.
    bool readPrefs();
    static QVariantMap feedWithURL(const QString& url, const QString& nick);

    void openConfigWindow() override;
    // The settings window closed: the timers start again with the interval
    // it shows.
    void windowWillClose();
    // The applet ends: read marks made since the last save are kept.
    void applicationWillTerminate();

    AppletDialog* dialog() const { return m_rssDialog.get(); }
    // The settings window, made when first asked for (the settings opened),
    // so that an applet nobody configures never builds it.
    RSSSettingsWindow* window();
    QVariantList& arrayFeeds() { return m_arrayFeeds; }
    int itemChangeInterval() const { return m_itemChangeInterval; }
    bool showFeedIcon() const { return m_showFeedIcon; }
    bool appShouldTerminate() const { return m_appShouldTerminate; }
    bool deviceTimerRunning() const { return m_deviceTimer != nullptr; }
    bool itemTimerRunning() const { return m_itemChangeTimer != nullptr; }

private:
    // The window, when made, shows the settings as they are.
    void refreshControls();

    platform::UserDefaults& m_defaults;
    applet::AppletClock& m_clock;
    Options m_options;
    std::unique_ptr<CEzLcd> m_quitWatcher;
    std::unique_ptr<AppletDialog> m_rssDialog;
    std::unique_ptr<applet::AppletTimer> m_deviceTimer;
    std::unique_ptr<applet::AppletTimer> m_itemChangeTimer;
    std::unique_ptr<applet::AppletTimer> m_feedTimer;
    std::unique_ptr<RSSSettingsWindow> m_window;
    QVariantList m_arrayFeeds;
    int m_itemChangeInterval = 0;
    bool m_showFeedIcon = false;
    bool m_appShouldTerminate = false;
    bool m_started = false;
};
