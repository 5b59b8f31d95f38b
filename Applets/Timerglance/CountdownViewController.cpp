/*
 * Counts two timers down or up and passes the LCD buttons on to the page now showing. A page
 * starts a timer with playCountDownTimer; the clock then calls fire, which calls that page's
 * timerFired, and the counters move when updateTimer asks dueSeconds how many whole seconds have
 * passed. Stored settings reach a timer's working copy through resetTimerDetails and decide the
 * page in selectPageToDisplay. awakeFromNib must run before the button actions, because it makes
 * the window and the pages they use.
 */
#include "CountdownViewController.h"

#include "CDPages.h"
#include "CDStateMachine.h"
#include "CountdownSettingsWindow.h"

#include "LCDGfx.h"
#include "LCDOutput.h"

#include "platform/UserDefaults.h"

#include <algorithm>

namespace {

constexpr int kSecond = 1000;
// A tick that comes this early still counts its second.
constexpr qint64 kEarlyTick = 50;
// The stopwatch stops one second short of 99 hours.
constexpr qint64 kStopwatchEnd = 99 * 3600;

} // namespace

CountdownViewController::CountdownViewController(platform::UserDefaults& defaults, applet::AppletClock& clock,
                                                 Options options)
    : m_defaults(defaults), m_clock(clock), m_options(std::move(options)), mCountdownController(defaults)
{
    for (const int which : {kTimerOne, kTimerTwo}) {
        state(which).alarm = std::make_unique<AlarmSound>(m_options.makeSink);
        resetTimerDetails(which);
        setTimerStatus(which, kReady);
    }
}

CountdownViewController::~CountdownViewController()
{
    // The tick callbacks hold this object and call the page in target, so both clocks of each
    // timer stop before the pages are destroyed.
    for (TimerState& timer : m_timers) {
        timer.start.reset();
        timer.tick.reset();
    }
    // The pages go before the window and the engine they call.
    m_stateMachine.reset();
}

void CountdownViewController::awakeFromNib()
{
    m_window = std::make_unique<CountdownSettingsWindow>(*this);
    m_window->readSettings();
    // Until this assignment is done currentPage() gives null, which is why the callers test for a
    // page.
    m_stateMachine = std::make_unique<CDStateMachine>(*this, m_defaults, m_options.quitWithVistrel);
    selectPageToDisplay();
}

// The engine.

void CountdownViewController::resetTimerDetails(int which)
{
    TimerState& timer = state(which);
    timer.details = CCountdownSettings::settingsWithDictionary(mCountdownController.timerDictionary(which));
    timer.type = timer.details.Mode;
    timer.loop = timer.details.Loop != 0;
    timer.sound = timer.details.PlaySound != 0;
    // A name shorter than two characters is no file.
    timer.soundPath = timer.details.SoundFilename.size() >= 2 ? timer.details.SoundFilename : QString();
    // resetTimerVariables clears the fraction, but re-reading the settings must not: a paused
    // timer keeps the part of the second it has already run, so the value is put back afterwards.
    const qint64 fraction = timer.fraction;
    resetTimerVariables(which);
    timer.fraction = fraction;
}

void CountdownViewController::resetTimerVariables(int which)
{
    TimerState& timer = state(which);
    timer.fraction = 0;
    // A stopwatch starts from zero whatever time is stored. A countdown of 3723000 ms splits into
    // 1 hour, 62 - 60 = 2 minutes and 3723 - 3720 = 3 seconds. runStart and secondsCounted stay as
    // they are, so a timer that is ticking goes on from the new counters.
    const qint64 load = timer.details.Mode == kCountdown ? timer.details.Time : 0;
    timer.hours = static_cast<int>(load / 3600000);
    timer.minutes = static_cast<int>(load / 60000 - timer.hours * 60);
    timer.seconds = static_cast<int>(load / 1000 - (load / 60000) * 60);
}

qint64 CountdownViewController::dueSeconds(int which)
{
    TimerState& timer = state(which);
    if (!isTicking(which))
        return 0;
    // With 1 second counted, a tick at 1960 ms gives (1960 + 50) / 1000 = 2, so one second is due.
    // A tick delayed to 3100 ms gives 3, so two are due at once.
    const qint64 counted = (m_clock.elapsedMilliseconds() - timer.runStart + kEarlyTick) / kSecond;
    const qint64 due = std::max<qint64>(0, counted - timer.secondsCounted);
    // The seconds handed out are marked as counted here, so a second call at the same moment gives
    // 0. The caller must apply the result to the counters or those seconds are lost.
    timer.secondsCounted += due;
    return due;
}

void CountdownViewController::updateTimer(int which)
{
    // Goes by the type in use, not by details.Mode; the two can differ until configureOK sets the
    // type.
    if (timerType(which) == kStopwatch)
        updateStopwatch(which);
    else if (timerType(which) == kCountdown)
        updateCountdownTimer(which);
}

void CountdownViewController::updateStopwatch(int which)
{
    TimerState& timer = state(which);
    const qint64 total = timer.hours * 3600LL + timer.minutes * 60 + timer.seconds + dueSeconds(which);
    // Several late seconds can carry the total past the end, so the counters are pinned at
    // 98:59:59. The ticking ends, but the status is left as it was.
    if (total >= kStopwatchEnd) {
        timer.hours = 98;
        timer.minutes = 59;
        timer.seconds = 59;
        invalidateTimer(which);
        return;
    }
    timer.hours = static_cast<int>(total / 3600);
    timer.minutes = static_cast<int>(total / 60 % 60);
    timer.seconds = static_cast<int>(total % 60);
}

void CountdownViewController::updateCountdownTimer(int which)
{
    TimerState& timer = state(which);
    // A late tick can bring more seconds than are left: with 1 left and 3 due the total becomes 0,
    // not -2.
    const qint64 total =
        std::max<qint64>(0, timer.hours * 3600LL + timer.minutes * 60 + timer.seconds - dueSeconds(which));
    timer.hours = static_cast<int>(total / 3600);
    timer.minutes = static_cast<int>(total / 60 % 60);
    timer.seconds = static_cast<int>(total % 60);
    // With loop on, the counters stay at zero and the ticking goes on. Otherwise kFinished is set
    // first, so the page already finds the new status when it is told to remove its icon.
    if (total == 0 && !timer.loop) {
        timer.status = kFinished;
        if (CDBaseClass* page = currentPage())
            page->removePlayIconOfTimer(which, QStringLiteral("00:00:00"));
        invalidateTimer(which);
    }
}

void CountdownViewController::playCountDownTimer(int which, CDBaseClass* target)
{
    // Must come before target changes: stopping a running timer saves its fraction and gives
    // overdue seconds to the page that started it. With a null target the call only stops the
    // timer.
    invalidateTimer(which);
    TimerState& timer = state(which);
    timer.target = target;
    if (!target)
        return;
    // The start is dated back by the kept fraction. After a stop 300 ms into a second, the run
    // counts from 300 ms ago and the first tick comes after 700 ms, just as one whole second is
    // complete.
    timer.runStart = m_clock.elapsedMilliseconds() - timer.fraction;
    timer.secondsCounted = 0;
    timer.start = m_clock.repeat(static_cast<int>(kSecond - timer.fraction), [this, which] { fire(which, true); });
}

void CountdownViewController::fire(int which, bool first)
{
    TimerState& timer = state(which);
    // The start timer repeats as well, so it is dropped at its first call. The one-second timer is
    // made before the page is called: a handler that stops the timer must find it there to drop
    // it, or ticking would go on after the stop.
    if (first) {
        timer.start.reset();
        timer.tick = m_clock.repeat(kSecond, [this, which] { fire(which, false); });
    }
    if (timer.target)
        timer.target->timerFired(which);
}

void CountdownViewController::invalidateTimer(int which)
{
    TimerState& timer = state(which);
    if (!isTicking(which))
        return;
    // Whole seconds that passed while the main loop was busy count before
    // the stop (their tick, late, would come after it).
    if (timer.target && (m_clock.elapsedMilliseconds() - timer.runStart) / kSecond > timer.secondsCounted) {
        // The handler may itself stop the timer, as a countdown reaching zero does. That inner
        // call has already stored the fraction, so there is nothing left to do.
        timer.target->timerFired(which);
        if (!isTicking(which))
            return;
    }
    // An early tick counts a second that is not quite over, so the difference can be negative,
    // such as 1960 - 2000 = -40. The clamp to 0..999 keeps the next start's wait between 1 and
    // 1000 ms.
    timer.fraction = std::clamp<qint64>(m_clock.elapsedMilliseconds() - timer.runStart - timer.secondsCounted * kSecond,
                                        0, kSecond - 1);
    timer.start.reset();
    timer.tick.reset();
}

qint64 CountdownViewController::fraction(int which) const
{
    const TimerState& timer = state(which);
    if (!isTicking(which))
        return timer.fraction;
    return m_clock.elapsedMilliseconds() - timer.runStart - timer.secondsCounted * kSecond;
}

void CountdownViewController::setTimerStatus(int which, int status)
{
    // Stop a ticking timer before setting kReady: invalidateTimer stores a new fraction, and after
    // the reverse order the next run's first second would be cut short by it.
    state(which).status = status;
    if (status == kReady)
        state(which).fraction = 0;
}

void CountdownViewController::loadSoundFile(int which)
{
    // Not while the other timer's own page shows.
    if (m_stateMachine) {
        const CDBaseClass* other = which == kTimerOne ? static_cast<CDBaseClass*>(m_stateMachine->getRightTimerPage())
                                                    : m_stateMachine->getLeftTimerPage();
        if (currentPage() == other)
            return;
    }
    TimerState& timer = state(which);
    // An alarm still sounding is cut off even when there is no file to play next.
    timer.alarm->stop();
    if (!timer.soundPath.isEmpty())
        timer.alarm->play(timer.soundPath);
}

void CountdownViewController::unloadSoundFile(int which)
{
    state(which).alarm->stop();
}

QString CountdownViewController::getTimerStringToDisplay(int which) const
{
    const TimerState& timer = state(which);
    return QString::asprintf("%02d:%02d:%02d", timer.hours, timer.minutes, timer.seconds);
}

QStringList CountdownViewController::getCurrentTimerData(int which) const
{
    return {state(which).details.Label, getTimerStringToDisplay(which)};
}

QStringList CountdownViewController::getTimerInitialData(int which) const
{
    const Settings& details = state(which).details;
    if (details.Mode != kCountdown)
        return {details.Label, QStringLiteral("00:00:00")};
    const int load = details.Time;
    return {details.Label, QString::asprintf("%02d:%02d:%02d", load / 3600000, load / 60000 % 60, load / 1000 % 60)};
}

QVariantMap CountdownViewController::timerDetails(int which) const
{
    return mCountdownController.timerDictionary(which);
}

// The LCD side.

CDBaseClass* CountdownViewController::currentPage() const
{
    return m_stateMachine ? m_stateMachine->currentState() : nullptr;
}

void CountdownViewController::selectPageToDisplay()
{
    if (!m_stateMachine)
        return;
    // By the stored choice, not by the window's unsaved check boxes.
    switch (mCountdownController.getTimersCount()) {
    case 0: m_stateMachine->setCurrentState(m_stateMachine->getNoTimerPage()); break;
    case 2: m_stateMachine->setCurrentState(m_stateMachine->getBothTimersPage()); break;
    case 1:
        // Exactly one timer is on here, so if it is not timer 1 it is timer 2.
        if (mCountdownController.isTimerEabled(kTimerOne))
            m_stateMachine->setCurrentState(m_stateMachine->getLeftTimerPage());
        else
            m_stateMachine->setCurrentState(m_stateMachine->getRightTimerPage());
        break;
    default: break;
    }
}

void CountdownViewController::displayTheChanges()
{
    selectPageToDisplay();
    CDBaseClass* page = currentPage();
    if (page && page != m_stateMachine->getNoTimerPage())
        page->displaySelectedModeData();
}

void CountdownViewController::playCountdownTimer()
{
    // While the popup menu shows, this button picks its entry: the menu closes and the settings
    // window opens, and the timer is not touched.
    if (m_stateMachine->isPopupMenuDisplaying()) {
        m_stateMachine->displayPopupMenu(false);
        onConfigure();
    } else if (CDBaseClass* page = currentPage()) {
        page->leftPlayButtonOfMonoLcdClicked();
    }
}

void CountdownViewController::resetCountdownTimer()
{
    if (CDBaseClass* page = currentPage())
        page->resetLeftTimerMono();
}

void CountdownViewController::playRightCountdownTimer()
{
    if (CDBaseClass* page = currentPage())
        page->rightPlayButtonOfMonoLcdClicked();
}

void CountdownViewController::resetRightCountdownTimer()
{
    if (CDBaseClass* page = currentPage())
        page->resetRightTimerMono();
}

void CountdownViewController::colorPlayCDtimer()
{
    if (m_stateMachine->isPopupMenuDisplaying()) {
        m_stateMachine->displayPopupMenu(false);
        onConfigure();
    } else if (CDBaseClass* page = currentPage()) {
        page->playButtonClicked();
    }
}

void CountdownViewController::colorResetCDtimer()
{
    // The colour reset button backs out of the menu without opening the settings or resetting a
    // timer.
    if (m_stateMachine->isPopupMenuDisplaying())
        m_stateMachine->displayPopupMenu(false);
    else if (CDBaseClass* page = currentPage())
        page->resetButtonClicked();
}

void CountdownViewController::colorLeftSelection()
{
    if (CDBaseClass* page = currentPage())
        page->doLeftSelection();
}

void CountdownViewController::colorRightSelection()
{
    if (CDBaseClass* page = currentPage())
        page->doRightSelection();
}

void CountdownViewController::displayPopupMenu()
{
    m_stateMachine->displayPopupMenu(!m_stateMachine->isPopupMenuDisplaying());
}

// The settings window.

void CountdownViewController::onConfigure()
{
    // Values are reloaded only when the window was hidden. If it is already open, it is just
    // brought forward and the user's unsaved edits stay.
    if (!m_window->isVisible()) {
        mCountdownController.loadSettings();
        m_window->readSettings();
    }
    m_window->show();
    m_window->raise();
    m_window->activateWindow();
    // Comes after show(), because updatePreviews does nothing while the window is hidden.
    updatePreviews();
}

namespace {

// The picture an output last drew: 160 by 43 grey or 320 by 240 RGBA after
// the record's format word; null before the first.
QImage lastPicture(CLCDOutput* output, bool colour)
{
    CLCDGfxBase* gfx = output ? output->GetGfx() : nullptr;
    const QSize size = colour ? QSize(320, 240) : QSize(160, 43);
    const int bytes = size.width() * size.height() * (colour ? 4 : 1);
    // The length must match exactly, 4 + 6880 bytes for monochrome or 4 + 307200 for colour, so
    // that the image below never reads past the record.
    if (!gfx || gfx->GetLCDScreenLength() != int(sizeof(uint32_t)) + bytes)
        return {};
    const uint8_t* record = gfx->GetLCDScreen();
    if (!record)
        return {};
    return QImage(record + sizeof(uint32_t), size.width(), size.height(), colour ? size.width() * 4 : size.width(),
                  colour ? QImage::Format_RGBA8888 : QImage::Format_Grayscale8)
        .copy();
}

} // namespace

void CountdownViewController::updatePreviews()
{
    if (!m_window || !m_window->isVisible() || !m_stateMachine)
        return;
    CEZLcdExt& ez = m_stateMachine->getLcdWrapper();
    m_window->showMonochromePreview(lastPicture(ez.ModifyMonochromePages(), false));
    m_window->showColorPreview(lastPicture(ez.ModifyColorPages(), true));
}

void CountdownViewController::configureOK()
{
    // Both timers are read from the controls before readSettings below fills those controls again
    // from the store.
    const Settings first = m_window->settingsOf(kTimerOne);
    const Settings second = m_window->settingsOf(kTimerTwo);
    mCountdownController.writeSettings(first, second);
    mCountdownController.loadSettings();
    m_window->readSettings();
    m_window->hide();
    // Needs the settings loaded above, since the page is chosen by the stored number of enabled
    // timers.
    displayTheChanges();
    if (CDBaseClass* page = currentPage()) {
        page->onConfigurationChanged();
        page->updateTimerFired();
    }
    // Last, so that the pages compared the saved modes with those in use.
    setTimerType(kTimerTwo, second.Mode);
    setTimerType(kTimerOne, first.Mode);
}

void CountdownViewController::configureCancel()
{
    // Edits left in the controls do no harm: onConfigure fills them from the store again at the
    // next opening.
    m_window->hide();
}
