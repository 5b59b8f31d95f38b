/*
 * Gives an applet a simple way to draw on a monochrome and a colour LCD over one connection. Each
 * display has its own pages, and ModifyDisplay picks the output that the page calls and the calls
 * adding widgets then work on, through that side's active page. Most setters instead find their
 * widget by handle in a table outside the wrapper, whatever display is selected. Initialize
 * connects and makes the first pages; after that Update has to be called regularly, since it
 * drives the connection and moves the button states on. The observer and the session bus watch end
 * the program by leaving the event loop.
 */
#include "EzLcd.h"

#include "LCDBitmap.h"
#include "LCDProgressBar.h"
#include "LCDStreamingText.h"
#include "LCDText.h"
#include "platform/SessionBusEnd.h"
#include "platform/UserDefaults.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusServiceWatcher>
#include <QSocketNotifier>

#include <atomic>
#include <csignal>

#include <sys/socket.h>
#include <unistd.h>

namespace {

// The same name serves the watcher and the direct query, so both must speak of the same program.
const QString kVistrelBusName = QStringLiteral(SUITE_ID_PREFIX ".Vistrel");

// Whether Vistrel was seen running since quitting with it was turned on;
// shared by every wrapper of the process.
std::atomic<bool> gVistrelStarted{false};

// The write end of the pipe that turns SIGTERM into an event of the loop.
std::atomic<int> gTerminationPipe{-1};

// Runs in signal context, where Qt calls and memory allocation aren't allowed, so it does no more
// than write one byte. The result of the write is dropped because a handler could do nothing about
// a failure.
void onTermination(int)
{
    const char byte = 1;
    const int pipe = gTerminationPipe.load();
    if (pipe >= 0)
        (void)!::write(pipe, &byte, 1);
}

// Decides whether the observer can follow Vistrel's name, and whether Update must take a lost
// connection as the sign instead.
bool sessionBusUsable()
{
    return QDBusConnection::sessionBus().isConnected();
}

} // namespace

// Asks the bus whether the name has an owner, which blocks until the answer comes. Without a
// usable session bus the answer is false, which then means unknown rather than gone.
bool isVistrelRunning()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    return bus.isConnected() && bus.interface() && bus.interface()->isServiceRegistered(kVistrelBusName).value();
}

// Ends the program when Vistrel ends (its bus name loses its owner) and on
// SIGTERM, after saving the applet's settings.
class VistrelObserver {
public:
    // The settings aren't owned, may be null, and must outlive the observer. Watching the name and
    // catching SIGTERM are set up independently, so one works without the other.
    explicit VistrelObserver(platform::UserDefaults* settings)
        : m_settings(settings)
    {
        if (sessionBusUsable()) {
            m_watcher = std::make_unique<QDBusServiceWatcher>(kVistrelBusName, QDBusConnection::sessionBus(),
                                                              QDBusServiceWatcher::WatchForOwnerChange);
            QObject::connect(m_watcher.get(), &QDBusServiceWatcher::serviceOwnerChanged,
                             [](const QString&, const QString&, const QString& newOwner) {
                                 // A new owner means Vistrel is there. Losing the owner counts
                                 // only if it was seen before, so an applet started ahead of
                                 // Vistrel goes on waiting for it.
                                 if (!newOwner.isEmpty()) {
                                     gVistrelStarted = true;
                                 } else if (gVistrelStarted && !isVistrelRunning()) {
                                     // The query just made covers a quick restart, where a new
                                     // Vistrel may already hold the name when this event is
                                     // handled. Clearing the shared flag keeps other observers in
                                     // the process from acting on the same loss.
                                     gVistrelStarted = false;
                                     QCoreApplication::exit(0);
                                 }
                             });
        }
        // The pair carries the signal from the handler into the event loop. Close-on-exec keeps
        // both ends out of programs the applet starts. If the pair can't be made, SIGTERM keeps
        // the handling it had.
        int ends[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) == 0) {
            m_pipe[0] = ends[0];
            m_pipe[1] = ends[1];
            // Must be set before the handler is installed, as a signal arriving in between would
            // find -1 and be lost.
            gTerminationPipe = m_pipe[1];
            m_notifier = std::make_unique<QSocketNotifier>(m_pipe[0], QSocketNotifier::Read);
            QObject::connect(m_notifier.get(), &QSocketNotifier::activated, [this] {
                // The byte has to be taken out, otherwise the socket stays readable and the
                // notifier fires again and again.
                char byte = 0;
                (void)!::read(m_pipe[0], &byte, 1);
                terminate();
            });
            struct sigaction action {};
            action.sa_handler = onTermination;
            sigemptyset(&action.sa_mask);
            // System calls interrupted by the signal are resumed where possible, so code elsewhere
            // in the applet needn't deal with EINTR.
            action.sa_flags = SA_RESTART;
            ::sigaction(SIGTERM, &action, &m_previousAction);
        }
    }

    // Works backwards: the earlier signal action returns first, so no new signal enters the
    // handler, and the notifier goes before its descriptor is closed. Nothing is undone if the
    // pair was never made.
    ~VistrelObserver()
    {
        if (m_pipe[1] >= 0) {
            ::sigaction(SIGTERM, &m_previousAction, nullptr);
            gTerminationPipe = -1;
            m_notifier.reset();
            ::close(m_pipe[0]);
            ::close(m_pipe[1]);
        }
    }

private:
    // Called from the event loop and not from the handler, which is why saving settings is
    // possible here. exit() makes exec() return, so the applet's normal clean-up still follows.
    void terminate()
    {
        if (m_settings)
            m_settings->synchronize();
        QCoreApplication::exit(0);
    }

    platform::UserDefaults* m_settings;
    std::unique_ptr<QDBusServiceWatcher> m_watcher;
    std::unique_ptr<QSocketNotifier> m_notifier;
    // Read end first, write end second; -1 means no pair was made and no handler installed.
    int m_pipe[2] = {-1, -1};
    // Filled when the handler is installed and put back by the destructor.
    struct sigaction m_previousAction {};
};

CEzLcd::CEzLcd()
    // The session's end takes the bus along, before Vistrel could be seen to
    // go, and no Vistrel comes back without it: the applet ends as on
    // SIGTERM, whether it quits with Vistrel or waits for it.
    : m_sessionBusEnd(std::make_unique<platform::SessionBusEnd>(QDBusConnection::sessionBus(), [this] {
          // Holds what QuitAppletOnConnectionLoss was last given, so the settings are saved here
          // even if quitting with Vistrel is turned off.
          if (m_settings)
              m_settings->synchronize();
          QCoreApplication::exit(0);
      }))
{
}

// Connects at once as a monochrome applet without autostart or persistence. A constructor can't
// return the result of Initialize, so callers who need it use the default constructor and call
// Initialize themselves.
CEzLcd::CEzLcd(const QString& name) : CEzLcd()
{
    Initialize(name, kAppletMonochromeOnly, false, false);
}

// The order matters: the outputs drop their page pointers, then the pages go, including those
// RemovePage set aside, and the connection is shut down last of the three.
CEzLcd::~CEzLcd()
{
    // No output may show a page that is about to go.
    for (CLCDOutput* output : {m_LCDConnection.MonoOutput(), m_LCDConnection.ColorOutput()}) {
        if (output)
            output->ForgetShownPage();
    }
    m_mono.pages.clear();
    m_color.pages.clear();
    m_removedPages.clear();
    m_LCDConnection.Shutdown();
    m_observer.reset();
}

// Returns kEzBadHandle if the connection fails, but the first pages are made regardless, so an
// applet can build its widgets before a display is there.
uint32_t CEzLcd::Initialize(const QString& name, AppletSupportType support, bool autostart, bool persistent,
                            const qvLcdConfigureContext* configure,
                            const qvLcdSoftbuttonsChangedContext* softButtons,
                            std::optional<CLCDConnectionOptions> options)
{
    m_friendlyName = name;
    m_mono.active = m_color.active = nullptr;
    m_mono.shown = m_color.shown = 0;
    m_configure = configure;
    m_persistent = persistent;
    m_autostart = autostart;

    // The record keeps bare pointers into this array and the icon name's, so both are declared
    // here to live through the connection's Initialize call.
    const QByteArray friendlyName = name.toUtf8();
    QByteArray iconName;
    qvLcdConnectContext record{};
    record.friendlyName = friendlyName.constData();
    record.persistent = persistent ? 1 : 0;
    record.autoStart = autostart ? 1 : 0;
    if (configure)
        record.onConfigure = *configure;
    // A bit for each display: 1 is monochrome, 2 is colour, and any other support value gives 3
    // for both.
    record.capabilities = support == kAppletMonochromeOnly ? 1 : support == kAppletColorOnly ? 2 : 3;
    record.connection = -1;
    if (options && !options->iconName.isEmpty()) {
        // Copied out before the options are moved into the connection below, after which they
        // can't be relied on.
        iconName = options->iconName.toUtf8();
        record.iconName = iconName.constData();
    }
    m_LCDConnection.SetOptions(std::move(options));
    // Used when the caller passes no button callback. A caller's own callback takes its place, and
    // button changes then don't reach OnButtons by this route.
    const qvLcdSoftbuttonsChangedContext ownButtons{&CEzLcd::OnButtonCB, this};
    const bool connected = m_LCDConnection.Initialize(record, softButtons ? softButtons : &ownButtons);

    // Both displays are prepared whatever support was asked for, with the first page active on
    // each. Monochrome comes second so that it is the selected display on return; colour applets
    // must call ModifyDisplay first.
    ModifyDisplay(kDisplayColor);
    AddNewPage();
    ModifyControlsOnPage(0);
    ModifyDisplay(kDisplayMonochrome);
    AddNewPage();
    ModifyControlsOnPage(0);
    return connected ? kEzSuccess : kEzBadHandle;
}

void CEzLcd::QuitAppletOnConnectionLoss(bool quit, platform::UserDefaults* settings)
{
    // Stored before the test of quit, because the session bus handler uses it in both cases.
    m_settings = settings;
    if (!quit) {
        m_observer.reset();
        return;
    }
    // The watcher is set up before the query, so a Vistrel starting between the two is still
    // noticed. The query is needed for one already running, for which no owner change would be
    // reported.
    m_observer = std::make_unique<VistrelObserver>(settings);
    if (isVistrelRunning())
        gVistrelStarted = true;
}

// Any other value leaves the selection as it was.
void CEzLcd::ModifyDisplay(DisplayType display)
{
    if (display == kDisplayMonochrome)
        m_pCurrentOutput = m_LCDConnection.MonoOutput();
    else if (display == kDisplayColor)
        m_pCurrentOutput = m_LCDConnection.ColorOutput();
}

// Looks at the named display without changing the selected one; an unknown display counts as not
// available.
bool CEzLcd::IsDeviceAvailable(DisplayType display) const
{
    const CLCDOutput* output = display == kDisplayMonochrome ? m_LCDConnection.MonoOutput()
                               : display == kDisplayColor    ? m_LCDConnection.ColorOutput()
                                                             : nullptr;
    return output && output->IsOpened();
}

// Everything but the monochrome output means the colour side, also when no output is selected. The
// null test matters because a missing monochrome output would otherwise equal a missing selection.
CEzLcd::Side& CEzLcd::CurrentSide()
{
    return m_pCurrentOutput && m_pCurrentOutput == m_LCDConnection.MonoOutput() ? m_mono : m_color;
}

const CEzLcd::Side& CEzLcd::CurrentSide() const
{
    return m_pCurrentOutput && m_pCurrentOutput == m_LCDConnection.MonoOutput() ? m_mono : m_color;
}

// Returns the new number of pages, not an index: the first page gives 1 but is addressed as 0. The
// new page is neither active nor shown until asked for.
int CEzLcd::AddNewPage()
{
    Side& side = CurrentSide();
    auto page = std::make_unique<CEzLcdPage>(this);
    page->Initialize();
    page->SetExpiration(0xFFFFFFFFu);
    page->SetIsPageColor(&side == &m_color);
    // The vector holds pointers, so pages stay where they are as it grows and side.active remains
    // valid.
    side.pages.push_back(std::move(page));
    return static_cast<int>(side.pages.size());
}

// A count of zero or less adds nothing and returns the present number.
int CEzLcd::AddNumberOfPages(int count)
{
    for (int i = 0; i < count; ++i)
        AddNewPage();
    return GetPageCount();
}

int CEzLcd::GetPageCount() const
{
    return static_cast<int>(CurrentSide().pages.size());
}

CEzLcdPage* CEzLcd::GetActivePage() const
{
    return CurrentSide().active;
}

// Ownership doesn't change. With null, the calls that add widgets return kNoWidget until a page is
// chosen again.
void CEzLcd::SetActivePage(CEzLcdPage* page)
{
    CurrentSide().active = page;
}

// Chooses where new widgets go without changing what the display shows, so a page can be filled
// while another is visible. A bad index changes nothing.
bool CEzLcd::ModifyControlsOnPage(int index)
{
    Side& side = CurrentSide();
    if (index < 0 || index >= static_cast<int>(side.pages.size()))
        return false;
    side.active = side.pages[static_cast<size_t>(index)].get();
    return true;
}

// Also makes the page active, so later widgets land on the page being shown. It needs a selected
// output, unlike ModifyControlsOnPage.
bool CEzLcd::ShowPage(int index)
{
    Side& side = CurrentSide();
    if (index < 0 || index >= static_cast<int>(side.pages.size()) || !m_pCurrentOutput)
        return false;
    side.active = side.pages[static_cast<size_t>(index)].get();
    m_pCurrentOutput->ShowPage(side.active, true);
    side.shown = index;
    return true;
}

int CEzLcd::GetCurrentPageNumberShown() const
{
    return CurrentSide().shown;
}

// Changes the recorded number and nothing on the display; ShowPage does both.
void CEzLcd::SetCurrentPageNumberShown(int index)
{
    CurrentSide().shown = index;
}

// Returns the number of pages left, or -1 for a bad index. Later pages move down by one: removing
// 1 of 0, 1 and 2 returns 2, and the old page 2 is now 1. The first remaining page becomes active
// even if another page was removed.
int CEzLcd::RemovePage(int index)
{
    Side& side = CurrentSide();
    if (index < 0 || index >= static_cast<int>(side.pages.size()))
        return -1;
    // The output may still be showing this page, so it is kept until the destructor instead of
    // being destroyed by the erase.
    m_removedPages.push_back(std::move(side.pages[static_cast<size_t>(index)]));
    side.pages.erase(side.pages.begin() + index);
    side.active = side.pages.empty() ? nullptr : side.pages.front().get();
    return static_cast<int>(side.pages.size());
}

// The weight takes effect on the colour side alone; monochrome text is made without it.
EzWidgetHandle CEzLcd::AddText(QVObjectType kind, QVTextSize size, int alignment, int width, int lines, int weight)
{
    CEzLcdPage* page = GetActivePage();
    if (!page)
        return kNoWidget;
    if (&CurrentSide() == &m_mono)
        return page->AddText(kind, size, alignment, width, lines);
    return page->AddColorText(kind, size, alignment, width, lines, weight);
}

EzWidgetHandle CEzLcd::AddIcon(const QImage& picture, int width, int height)
{
    CEzLcdPage* page = GetActivePage();
    return page ? page->AddIcon(picture, width, height) : kNoWidget;
}

EzWidgetHandle CEzLcd::AddProgressBar(QVProgressBarType type)
{
    CEzLcdPage* page = GetActivePage();
    return page ? page->AddProgressBar(type) : kNoWidget;
}

// Skinned bars exist for the colour output only. The separate null test is needed because a
// missing selection would equal a missing colour output.
EzWidgetHandle CEzLcd::AddSkinnedProgressBar(QVProgressBarType type)
{
    CEzLcdPage* page = GetActivePage();
    if (!page || !m_pCurrentOutput || m_pCurrentOutput != m_LCDConnection.ColorOutput())
        return kNoWidget;
    return page->AddSkinnedProgressBar(type);
}

EzWidgetHandle CEzLcd::AddBitmap(int width, int height)
{
    CEzLcdPage* page = GetActivePage();
    return page ? page->AddBitmap(width, height) : kNoWidget;
}

// Goes through the active page and not the widget table, so without an active page the result is
// kEzBadHandle whatever the handle.
uint32_t CEzLcd::SetBitmap(EzWidgetHandle handle, const QImage& picture)
{
    CEzLcdPage* page = GetActivePage();
    return page ? page->SetBitmap(handle, picture) : kEzBadHandle;
}

// The picture is an ordinary bitmap widget of 320 by 240 placed at the top left corner of the
// active colour page. On the monochrome side the call does nothing.
void CEzLcd::SetBackground(const QImage& picture)
{
    CEzLcdPage* page = GetActivePage();
    if (!page || &CurrentSide() != &m_color)
        return;
    const EzWidgetHandle background = page->AddBitmap(320, 240);
    page->SetOrigin(background, 0, 0);
    page->SetBitmap(background, picture);
}

void CEzLcd::SetBackground(const QColor& color)
{
    CEzLcdPage* page = GetActivePage();
    if (page && &CurrentSide() == &m_color)
        page->SetBackgroundColor(color);
}

uint32_t CEzLcd::SetText(EzWidgetHandle handle, const QString& text, bool restart)
{
    return SetEzWidgetText(EzWidgetTable::Instance().Find(handle), text, restart);
}

// The handle is looked up in the table, so the widget needn't be on the active page. An empty
// color is passed on as it is, not replaced by a default.
uint32_t CEzLcd::SetTextBackground(EzWidgetHandle handle, int mode, std::optional<QColor> color)
{
    CLCDBase* widget = EzWidgetTable::Instance().Find(handle);
    if (!widget)
        return kEzBadHandle;
    widget->SetBackgroundMode(mode);
    widget->SetBackgroundColor(color);
    return kEzSuccess;
}

uint32_t CEzLcd::SetTextFontColor(EzWidgetHandle handle, const QColor& color)
{
    CLCDBase* widget = EzWidgetTable::Instance().Find(handle);
    if (!widget)
        return kEzBadHandle;
    widget->SetForegroundColor(color);
    return kEzSuccess;
}

// Both tests must pass: the widget has to be a progress bar class and also report the plain
// progress bar type. Size and background colour follow the same rule.
uint32_t CEzLcd::SetProgressBarPosition(EzWidgetHandle handle, float position)
{
    auto* bar = WidgetAs<CLCDProgressBar>(handle);
    if (!bar || bar->GetObjectType() != QV_OBJECT_PROGRESS_BAR)
        return kEzBadHandle;
    bar->SetPos(position);
    return kEzSuccess;
}

uint32_t CEzLcd::SetProgressBarSize(EzWidgetHandle handle, int width, int height)
{
    auto* bar = WidgetAs<CLCDProgressBar>(handle);
    if (!bar || bar->GetObjectType() != QV_OBJECT_PROGRESS_BAR)
        return kEzBadHandle;
    bar->SetSize(width, height);
    return kEzSuccess;
}

uint32_t CEzLcd::SetProgressBarBackgroundColor(EzWidgetHandle handle, const QColor& color)
{
    auto* bar = WidgetAs<CLCDProgressBar>(handle);
    if (!bar || bar->GetObjectType() != QV_OBJECT_PROGRESS_BAR)
        return kEzBadHandle;
    bar->SetBackgroundColor(color);
    return kEzSuccess;
}

// Needs a colour bar; for other widgets neither colour is set and the result is kEzBadHandle.
uint32_t CEzLcd::SetProgressBarColors(EzWidgetHandle handle, const QColor& cursor, const QColor& border)
{
    auto* bar = WidgetAs<CLCDColorProgressBar>(handle);
    if (!bar)
        return kEzBadHandle;
    bar->SetCursorColor(cursor);
    bar->SetBorderColor(border);
    return kEzSuccess;
}

// This and the other skin setters below accept skinned bars only, so a handle from AddProgressBar
// isn't enough.
uint32_t CEzLcd::SetSkinnedProgressBarBackground(EzWidgetHandle handle, const QImage& picture, int width, int height)
{
    auto* bar = WidgetAs<CLCDSkinnedProgressBar>(handle);
    if (!bar)
        return kEzBadHandle;
    bar->SetBackground(picture, width, height);
    return kEzSuccess;
}

uint32_t CEzLcd::SetSkinnedProgressBarFiller(EzWidgetHandle handle, const QImage& picture, int width, int height)
{
    auto* bar = WidgetAs<CLCDSkinnedProgressBar>(handle);
    if (!bar)
        return kEzBadHandle;
    bar->SetFiller(picture, width, height);
    return kEzSuccess;
}

uint32_t CEzLcd::SetSkinnedProgressBarCursor(EzWidgetHandle handle, const QImage& picture, int width, int height)
{
    auto* bar = WidgetAs<CLCDSkinnedProgressBar>(handle);
    if (!bar)
        return kEzBadHandle;
    bar->SetCursor(picture, width, height);
    return kEzSuccess;
}

uint32_t CEzLcd::SetSkinnedProgressBarHighlight(EzWidgetHandle handle, const QImage& picture, int width, int height)
{
    auto* bar = WidgetAs<CLCDSkinnedProgressBar>(handle);
    if (!bar)
        return kEzBadHandle;
    bar->AddHighlight(picture, width, height);
    return kEzSuccess;
}

uint32_t CEzLcd::SetSkinnedProgressBarThreePieceCursor(EzWidgetHandle handle, const QImage& left, int leftWidth,
                                                       int leftHeight, const QImage& middle, int middleWidth,
                                                       int middleHeight, const QImage& right, int rightWidth,
                                                       int rightHeight)
{
    auto* bar = WidgetAs<CLCDSkinnedProgressBar>(handle);
    if (!bar)
        return kEzBadHandle;
    bar->SetThreePieceCursor(left, leftWidth, leftHeight, middle, middleWidth, middleHeight, right, rightWidth,
                             rightHeight);
    return kEzSuccess;
}

uint32_t CEzLcd::SetOrigin(EzWidgetHandle handle, int x, int y)
{
    CLCDBase* widget = EzWidgetTable::Instance().Find(handle);
    if (!widget)
        return kEzBadHandle;
    widget->SetOrigin(x, y);
    return kEzSuccess;
}

uint32_t CEzLcd::SetVisible(EzWidgetHandle handle, bool visible)
{
    CLCDBase* widget = EzWidgetTable::Instance().Find(handle);
    if (!widget)
        return kEzBadHandle;
    widget->Show(visible);
    return kEzSuccess;
}

// Applies to both displays, not just the selected one. The Update that follows also moves the
// button states on, so a press reported by ButtonTriggered before this call may no longer be
// reported after it.
uint32_t CEzLcd::SetScreenPriority(uint32_t priority)
{
    for (CLCDOutput* output : {m_LCDConnection.MonoOutput(), m_LCDConnection.ColorOutput()}) {
        if (output)
            output->SetScreenPriority(priority);
    }
    Update(1);
    return kEzSuccess;
}

// Reads the selected output, or gives the default priority when there is none.
uint32_t CEzLcd::GetScreenPriority() const
{
    return m_pCurrentOutput ? m_pCurrentOutput->GetScreenPriority() : CLCDOutput::kDefaultPriority;
}

// Affects the selected output alone and reports success even when none is selected.
uint32_t CEzLcd::SetAsForeground(bool foreground)
{
    if (m_pCurrentOutput)
        m_pCurrentOutput->SetAsForeground(foreground);
    return kEzSuccess;
}

// Keeps the last two button states, so that a change can be told from a held button. They are
// taken before the connection is updated, so buttons reported during that update count from the
// next call.
void CEzLcd::Update(int redraw)
{
    m_previousButtons = m_latestButtons;
    m_latestButtons = m_currentButtons;
    // Remembered so that only the step from connected to lost ends the program; an applet that
    // hasn't connected yet goes on waiting.
    const bool wasConnected = m_LCDConnection.IsConnected();
    m_LCDConnection.Update(redraw);
    // Without a session bus to watch, a lost connection stands for Vistrel's
    // end.
    if (m_observer && wasConnected && !m_LCDConnection.IsConnected() && !sessionBusUsable())
        QCoreApplication::exit(0);
}

// The context is the wrapper that Initialize put into ownButtons, which leads the plain callback
// back to its object.
int CEzLcd::OnButtonCB(int32_t, uint32_t buttons, void* context)
{
    static_cast<CEzLcd*>(context)->OnButtons(buttons);
    return 0;
}

// True for the one Update in which the button goes down. With previous 0 and latest holding the
// bit it is true; after the next Update both hold it and it is false. Indexes outside 0 to 10 are
// false.
bool CEzLcd::ButtonTriggered(int index) const
{
    if (index < 0 || index > 10)
        return false;
    const uint32_t mask = kButtonMasks[index];
    return !(m_previousButtons & mask) && (m_latestButtons & mask);
}

// The reverse step: the bit is in the previous state and missing from the latest, which again
// lasts until the next Update.
bool CEzLcd::ButtonReleased(int index) const
{
    if (index < 0 || index > 10)
        return false;
    const uint32_t mask = kButtonMasks[index];
    return (m_previousButtons & mask) && !(m_latestButtons & mask);
}

// Answers from the state taken by the last Update, so it agrees with the two calls above even if
// newer button data has come in since.
bool CEzLcd::ButtonIsPressed(int index) const
{
    if (index < 0 || index > 10)
        return false;
    return (m_latestButtons & kButtonMasks[index]) != 0;
}
