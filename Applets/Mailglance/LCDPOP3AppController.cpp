/*
 * Turns timer ticks, fetch results and button presses into changes of the LCD screen. awakeFromNib
 * must run before the other calls, since the connection manager, the state machine and the window
 * do not exist until then. A fetch starts when the connecting screen becomes current: that screen
 * calls connectToServerAndGetTheMails, the manager's worker runs, and the observer methods below
 * receive progress and results and choose the next screen. The fetch timer runs between fetches:
 * the start of a fetch stops it and a result starts it again.
 */
#include "LCDPOP3AppController.h"

#include "LCDPOP3Screens.h"
#include "LCDPOP3SettingsWindow.h"
#include "LCDPOP3StateMachine.h"

#include "platform/DetachedStart.h"
#include "platform/desktop/DesktopOpener.h"

#include <QFileInfo>
#include <QLoggingCategory>

#include <algorithm>

namespace {

Q_LOGGING_CATEGORY(lcMailglance, "suite.mailglance")

// The fetch interval's bounds in minutes: 0 would poll the server without
// pause, and the period must fit the timer.
constexpr int kShortestInterval = 1;
constexpr int kLongestInterval = 999;

} // namespace

// Stores references and options and builds the settings controller; everything that can show a
// screen or start a fetch waits for awakeFromNib. The defaults, passwords and clock stay the
// caller's.
LCDPOP3AppController::LCDPOP3AppController(platform::UserDefaults& defaults, MailPasswordStore& passwords,
                                           applet::AppletClock& clock, Options options)
    : m_defaults(defaults), m_clock(clock), m_options(options), m_defaultsController(defaults, passwords)
{
}

// Takes the parts down from the ones that call to the ones that are called. The order is written
// out, so moving the members in the header does not change it.
LCDPOP3AppController::~LCDPOP3AppController()
{
    // The timer's callback uses the state machine, so the timer goes first.
    m_mailFetchTimer.reset();
    m_window.reset();
    // The screens and the soft-button thread go before the manager they ask.
    m_stateMachine.reset();
    m_connectionManager.reset();
}

void LCDPOP3AppController::awakeFromNib()
{
    m_connectionManager =
        std::make_unique<LCDPOP3ConnectionManager>(m_options.client ? *m_options.client : g_pop3Connection);
    // The manager is given this controller and the settings before any screen is set, because the
    // connecting screen starts a fetch as soon as it becomes current.
    m_connectionManager->setAppController(this);
    m_connectionManager->setDefaultsController(&m_defaultsController);
    m_stateMachine = std::make_unique<LCDPOP3StateMachine>(*this, m_defaults, m_options.quitWithVistrel);
    m_window = std::make_unique<LCDPOP3SettingsWindow>(*this);
    m_window->setUserDefaults();
    // The mail screen gets the address of the manager's own list, not a copy, so the manager has
    // to outlive the screens.
    m_stateMachine->mailInfoScreen()->setMessageManager(&m_connectionManager->messageManager());
    if (m_defaultsController.isPOP3SettingsComplete()) {
        // The text is set before the switch, so the screen does not appear with an old or empty
        // message.
        m_stateMachine->connectingInfoScreen()->setMessageString(MailglanceText("IDS_CONNECTING_TO_SERVER_INFO"));
        m_stateMachine->setCurrentState(m_stateMachine->connectingInfoScreen());
    } else {
        m_stateMachine->setCurrentState(m_stateMachine->settingsIncompleteInfoScreen());
    }
}

void LCDPOP3AppController::showConfigurationWindow()
{
    // A window that is already open is not refilled, which would overwrite what the user has typed
    // but not yet stored.
    if (!m_window->isVisible())
        m_window->setUserDefaults();
    m_window->show();
    m_window->raise();
    m_window->activateWindow();
}

void LCDPOP3AppController::settingsSaved()
{
    LCDPOP3BaseScreen* current = m_stateMachine->currentState();
    // Comes before the check for a running fetch, so settings that became incomplete replace even
    // the connecting or download screen.
    if (!m_defaultsController.isPOP3SettingsComplete()) {
        m_stateMachine->setCurrentState(m_stateMachine->settingsIncompleteInfoScreen());
        return;
    }
    // A fetch under way goes on; its results show.
    if (current == m_stateMachine->connectingInfoScreen() || current == m_stateMachine->downloadScreen())
        return;
    m_stateMachine->connectingInfoScreen()->setMessageString(MailglanceText("IDS_CONNECTING_TO_SERVER_INFO"));
    m_stateMachine->setCurrentState(m_stateMachine->connectingInfoScreen());
}

void LCDPOP3AppController::testConnection(const QVariantMap& settings)
{
    m_connectionManager->testConnection(settings);
}

void LCDPOP3AppController::connectToServerAndGetTheMails()
{
    // Stopped before the checks, so the timer is off during a fetch and also while the settings
    // are incomplete; the result methods start it again.
    invalidateMailFetchTimer();
    if (!m_defaultsController.isPOP3SettingsComplete()) {
        m_stateMachine->setCurrentState(m_stateMachine->settingsIncompleteInfoScreen());
        return;
    }
    // A fetch under way reports to this screen; asking again would only
    // queue one more after it.
    if (m_connectionManager->isFetching())
        return;
    m_connectionManager->connectAndGetData();
}

// Text that is no number, or too large for an int, counts as the shortest interval. So "15" gives
// 900,000 ms, "0" and "abc" give 60,000, and "5000" is held to 999 minutes, 59,940,000 ms, which
// still fits an int.
int LCDPOP3AppController::mailFetchIntervalMilliseconds() const
{
    bool number = false;
    const int minutes = m_defaultsController.messageCheckInterval().trimmed().toInt(&number);
    return std::clamp(number ? minutes : kShortestInterval, kShortestInterval, kLongestInterval) * 60'000;
}

void LCDPOP3AppController::startMailFetchTimer()
{
    // A running timer keeps its period. A changed interval takes effect when the timer is next
    // stopped and started, as a fetch does.
    if (m_mailFetchTimer)
        return;
    m_mailFetchTimer = m_clock.repeat(mailFetchIntervalMilliseconds(), [this] { mailFetchTimerFired(); });
}

void LCDPOP3AppController::invalidateMailFetchTimer()
{
    m_mailFetchTimer.reset();
}

// Changes the screen just from those named here, so a tick does not interrupt a delete
// confirmation or a fetch in progress. A skipped tick is not lost for good, since the timer
// repeats. The switch is all that is needed to fetch, because the connecting screen asks for the
// fetch itself.
void LCDPOP3AppController::mailFetchTimerFired()
{
    if (!m_defaultsController.isPOP3SettingsComplete())
        return;
    LCDPOP3BaseScreen* current = m_stateMachine->currentState();
    if (current == m_stateMachine->mailInfoScreen() || current == m_stateMachine->serverInfoScreen()
        || current == m_stateMachine->errorDisplayScreen())
        m_stateMachine->setCurrentState(m_stateMachine->connectingInfoScreen());
}

// Lets a caller name a screen without reaching into the state machine; the mail and
// all-mails-deleted screens use it when their time runs out.
void LCDPOP3AppController::displayScreen(const QString& name)
{
    LCDPOP3BaseScreen* screen = nullptr;
    if (name == QLatin1String("DownloadScreen"))
        screen = m_stateMachine->downloadScreen();
    else if (name == QLatin1String("ServerInfoScreen"))
        screen = m_stateMachine->serverInfoScreen();
    else if (name == QLatin1String("SettingsIncompleteScreen"))
        screen = m_stateMachine->settingsIncompleteInfoScreen();
    if (screen)
        m_stateMachine->setCurrentState(screen);
}

QString LCDPOP3AppController::getServerName() const
{
    return m_defaultsController.defaultPOP3Server();
}

// Gives a null string when no mail is selected, as with an empty list.
QString LCDPOP3AppController::getCurrentMailSubject() const
{
    const POP3Message* mail = m_connectionManager->messageManager().getSelectedMsg();
    return mail ? mail->subject() : QString();
}

int LCDPOP3AppController::getTotalMailCount() const
{
    // Before the first count from the server there is nothing unread.
    return std::max(0, m_connectionManager->unreadCount());
}

bool LCDPOP3AppController::launchDefaultMailApplication()
{
    // When the desktop's application fails to start, the stored path is not tried in its place.
    if (m_defaultsController.mailAppOption() == 0) {
        if (platform::DesktopOpener::shared().launchApplication(platform::DesktopOpener::Application::Email))
            return true;
        qCWarning(lcMailglance) << "the desktop's mail application could not be started";
        return false;
    }
    // The desktop-entry test comes first because the two kinds are started differently. A path
    // that is neither leaves started false and ends in the same warning as a failed start.
    const QString path = m_defaultsController.mailAppPath();
    bool started = false;
    if (LCDPOP3SettingsWindow::isDesktopEntry(path))
        started = platform::DesktopOpener::shared().launchDesktopEntry(path);
    else if (LCDPOP3SettingsWindow::isExecutableProgram(path))
        started = platform::startDetachedProgram(path);
    if (!started)
        qCWarning(lcMailglance) << "the mail application" << path << "could not be started";
    return started;
}

// Button is a pointer to a member function of the base screen. The current screen is looked up at
// each press, so a press goes to whatever is showing at that moment, and is dropped when there is
// no screen.
template <typename Button>
void LCDPOP3AppController::forward(Button button)
{
    if (LCDPOP3BaseScreen* screen = m_stateMachine->currentState())
        (screen->*button)();
}

void LCDPOP3AppController::buttonZeroClicked() { forward(&LCDPOP3BaseScreen::buttonZeroClicked); }
void LCDPOP3AppController::buttonOneClicked() { forward(&LCDPOP3BaseScreen::buttonOneClicked); }
void LCDPOP3AppController::buttonTwoClicked() { forward(&LCDPOP3BaseScreen::buttonTwoClicked); }
void LCDPOP3AppController::buttonThreeClicked() { forward(&LCDPOP3BaseScreen::buttonThreeClicked); }
void LCDPOP3AppController::leftButtonClicked() { forward(&LCDPOP3BaseScreen::leftButtonClicked); }
void LCDPOP3AppController::rightButtonClicked() { forward(&LCDPOP3BaseScreen::rightButtonClicked); }
void LCDPOP3AppController::okButtonClicked() { forward(&LCDPOP3BaseScreen::okButtonClicked); }
void LCDPOP3AppController::cancelButtonClicked() { forward(&LCDPOP3BaseScreen::cancelButtonClicked); }
void LCDPOP3AppController::upButtonClicked() { forward(&LCDPOP3BaseScreen::upButtonClicked); }
void LCDPOP3AppController::downButtonClicked() { forward(&LCDPOP3BaseScreen::downButtonClicked); }
void LCDPOP3AppController::menuButtonClicked() { forward(&LCDPOP3BaseScreen::menuButtonClicked); }
void LCDPOP3AppController::upButtonReleased() { forward(&LCDPOP3BaseScreen::upButtonReleased); }
void LCDPOP3AppController::downButtonReleased() { forward(&LCDPOP3BaseScreen::downButtonReleased); }

// Progress and result of a connection test go to the settings window alone; the LCD screen and the
// fetch timer are not touched.
void LCDPOP3AppController::setTestStage(int stage)
{
    m_window->setTestStage(stage);
}

void LCDPOP3AppController::testConnectionFinished(int result, Pop3Failure failure)
{
    m_window->testConnectionFinished(result, failure);
}

// Sets the text first and switches just when another screen is showing. Making this screen current
// starts a fetch, so progress texts that arrive during one must not enter it again. The screens'
// "fetch again" action relies on the same switch.
void LCDPOP3AppController::setMessageForConnectingInfoScreen(const QString& text)
{
    LCDPOP3ConnectingInfoScreen* screen = m_stateMachine->connectingInfoScreen();
    screen->setMessageString(text);
    if (m_stateMachine->currentState() != screen)
        m_stateMachine->setCurrentState(screen);
}

// A new error text replaces the old one in place when the error screen is already showing.
void LCDPOP3AppController::setMessageForErrorDisplayScreen(const QString& text)
{
    LCDPOP3ErrorDisplayScreen* screen = m_stateMachine->errorDisplayScreen();
    screen->setMessageString(text);
    if (m_stateMachine->currentState() != screen)
        m_stateMachine->setCurrentState(screen);
}

// The first report brings up the download screen; later ones just move its progress on.
void LCDPOP3AppController::updateProgressBarInDownloadScreenWithNumMailsFetched(int fetched, int maxCount)
{
    LCDPOP3DownloadScreen* screen = m_stateMachine->downloadScreen();
    screen->setCurrentMailNum(fetched, maxCount);
    if (m_stateMachine->currentState() != screen)
        m_stateMachine->setCurrentState(screen);
}

// Handles the result of the first stage, connecting and counting. The result of fetching the
// headers arrives later in showScreenBasedOnMailFetchResult, and on success the timer waits for
// that one.
void LCDPOP3AppController::connectAndGetDataFinished(int result)
{
    switch (result) {
    case LCDPOP3ConnectionManager::kSuccess:
        // The headers come on; their progress shows the download screen.
        m_stateMachine->setCurrentState(m_stateMachine->serverInfoScreen());
        break;
    // No timer is started here, as repeating the fetch needs settings that are still to be
    // entered.
    case LCDPOP3ConnectionManager::kNoMailList:
        m_stateMachine->setCurrentState(m_stateMachine->settingsIncompleteInfoScreen());
        break;
    // Takes in every result other than the two above, so a new failure code lands on the error
    // screen by itself.
    default:
        // The error screen shows the manager's text; the timer tries again.
        startMailFetchTimer();
        if (m_stateMachine->currentState() != m_stateMachine->errorDisplayScreen())
            m_stateMachine->setCurrentState(m_stateMachine->errorDisplayScreen());
        break;
    }
}

// Ends a fetch that got past connecting. On success the next interval starts counting now, after
// the headers, so a long download does not shorten the pause. Results other than the two named
// change neither the screen nor the timer.
void LCDPOP3AppController::showScreenBasedOnMailFetchResult(int result)
{
    if (result == LCDPOP3ConnectionManager::kSuccess) {
        startMailFetchTimer();
        displayScreen(QStringLiteral("ServerInfoScreen"));
    } else if (result == LCDPOP3ConnectionManager::kNoMailList) {
        displayScreen(QStringLiteral("SettingsIncompleteScreen"));
    }
}
