#pragma once

#include "AppletClock.h"

#include "Mailglance/Connection/LCDPOP3ConnectionManager.h"
#include "Mailglance/Settings/LCDPOP3DefaultsController.h"

#include <QString>
#include <QVariantMap>

#include <memory>

class LCDPOP3SettingsWindow;
class LCDPOP3StateMachine;
class MailPasswordStore;
namespace platform {
class UserDefaults;
}

// Mailglance's application controller: owns the settings, the connection
// manager (whose worker does all network work), the LCD state machine and
// the settings window; fetches every few minutes on the applet clock, turns
// each fetch's result into the screen to show, and hands every soft button
// to the current screen.
class LCDPOP3AppController final : public LCDPOP3ConnectionObserver {
public:
    struct Options {
        // The applet ends when Vistrel does (off in tests that own the process).
        bool quitWithVistrel = true;
        // The POP3 client the manager's worker uses; the program's own when null.
        CPop3Connection* client = nullptr;
    };

    LCDPOP3AppController(platform::UserDefaults& defaults, MailPasswordStore& passwords, applet::AppletClock& clock,
                         Options options);
    ~LCDPOP3AppController() override;
    LCDPOP3AppController(const LCDPOP3AppController&) = delete;
    LCDPOP3AppController& operator=(const LCDPOP3AppController&) = delete;

    // Connects to the LCDs and shows the connecting screen (which fetches)
    // when the settings are complete, else the settings-incomplete screen.
    void awakeFromNib();

    // The settings window, filled from the settings, in front.
    void showConfigurationWindow();
    // The window's OK stored the settings: fetch with them, unless a fetch
    // is under way, or ask for the rest.
    void settingsSaved();
    // Tries the settings as typed; the window hears the stages and result.
    void testConnection(const QVariantMap& settings);

    // The connecting screen became current: stops the fetch timer and starts
    // a fetch on the manager's worker; its result arrives later.
    void connectToServerAndGetTheMails();
    // Repeats every check interval (at least a minute) until stopped.
    void startMailFetchTimer();
    void invalidateMailFetchTimer();
    void mailFetchTimerFired();
    bool isMailFetchTimerRunning() const { return m_mailFetchTimer != nullptr; }
    // The fetch timer's period for the stored interval.
    int mailFetchIntervalMilliseconds() const;

    // "DownloadScreen", "ServerInfoScreen" or "SettingsIncompleteScreen";
    // any other name does nothing.
    void displayScreen(const QString& name);

    QString getServerName() const;
    QString getCurrentMailSubject() const;
    int getTotalMailCount() const;
    // The desktop's mail application (option 0) or the chosen program or
    // desktop entry, started without a shell. False, logged, when it could
    // not be started.
    bool launchDefaultMailApplication();

    // The soft buttons, for the current screen.
    void buttonZeroClicked();
    void buttonOneClicked();
    void buttonTwoClicked();
    void buttonThreeClicked();
    void leftButtonClicked();
    void rightButtonClicked();
    void okButtonClicked();
    void cancelButtonClicked();
    void upButtonClicked();
    void downButtonClicked();
    void menuButtonClicked();
    void upButtonReleased();
    void downButtonReleased();

    // From the connection manager, on the main thread.
    void setTestStage(int stage) override;
    void setMessageForConnectingInfoScreen(const QString& text) override;
    void setMessageForErrorDisplayScreen(const QString& text) override;
    void updateProgressBarInDownloadScreenWithNumMailsFetched(int fetched, int maxCount) override;
    void showScreenBasedOnMailFetchResult(int result) override;
    void connectAndGetDataFinished(int result) override;
    void testConnectionFinished(int result, Pop3Failure failure) override;

    applet::AppletClock& clock() const { return m_clock; }
    LCDPOP3DefaultsController& defaultsController() { return m_defaultsController; }
    LCDPOP3ConnectionManager& connectionManager() { return *m_connectionManager; }
    LCDPOP3StateMachine* stateMachine() const { return m_stateMachine.get(); }
    LCDPOP3SettingsWindow* window() const { return m_window.get(); }

private:
    template <typename Button>
    void forward(Button button);

    platform::UserDefaults& m_defaults;
    applet::AppletClock& m_clock;
    Options m_options;
    LCDPOP3DefaultsController m_defaultsController;
    std::unique_ptr<LCDPOP3ConnectionManager> m_connectionManager;
    std::unique_ptr<LCDPOP3StateMachine> m_stateMachine;
    std::unique_ptr<LCDPOP3SettingsWindow> m_window;
    std::unique_ptr<applet::AppletTimer> m_mailFetchTimer;
};
