/*
 * Draws the countdown timers on a monochrome and a colour LCD and turns button messages into calls
 * on the engine, which holds the times and statuses. Initialisation creates the widgets and keeps
 * their handles; becomeActivePage then brings the pictures in line with each timer's status and
 * hands running timers this page as the receiver of their ticks. Each tick enters through
 * timerFired, which lets the engine count first and then draws the result if the page is current.
 * Both LCDs are reached through one wrapper, so drawing code has to select an output and page with
 * modifyMono or modifyColor before it touches a widget.
 */
#include "CDPages.h"

#include "AppletEnvironment.h"
#include "CDStateMachine.h"
#include "CountdownClockFace.h"
#include "CountdownViewController.h"
#include "LCDBitmap.h"
#include "LCDText.h"

#include "platform/Language.h"
#include "platform/StringTable.h"

#include <QHash>

namespace {

constexpr int kRefreshInterval = 2000;

QImage picture(const QString& name)
{
    // Whatever the first lookup returns is kept for the life of the process, so the 2-second
    // refresh and the ticks do not load the same picture again.
    static QHash<QString, QImage> loaded;
    const auto found = loaded.constFind(name);
    if (found != loaded.constEnd())
        return *found;
    const QImage image = applet::AppletPicture(QStringLiteral("Timerglance"), name);
    loaded.insert(name, image);
    return image;
}

QString text(const char* key)
{
    return platform::StringTable::mainTable().lookup(QLatin1String(key), QString());
}

CLCDBase* widget(EzWidgetHandle handle)
{
    return EzWidgetTable::Instance().Find(handle);
}

const QString kPlay = QStringLiteral("Play.png");
const QString kPause = QStringLiteral("Pause.png");
const QString kReset = QStringLiteral("Reset.png");
const QString kNoIcon = QStringLiteral("NoIcon.png");
const QString kSelector = QStringLiteral("selector.png");

// The monochrome timer pages: the time's text box starts here, and the
// button pictures stand in a band below its digits, each at its own size
// (never squeezed into another's widget) and centred on the band, which
// keeps a blank row above it and one below it on the LCD: the digits never
// touch a picture and the LCD's edge cuts none.
constexpr int kMonoTimeTop = 14;
// The band covers rows 26 to 41. A picture taller than kMonoBandHeight would get a negative offset
// in monoPlace and reach up into the digits.
constexpr int kMonoBandTop = 26;
constexpr int kMonoBandHeight = 16;
// The single timer's play and reset pictures.
constexpr int kSingleMonoPlayX = 10;
constexpr int kSingleMonoResetX = 138;

// These sizes decide both the widget's size and its centring, so a new button picture needs its
// own entry here unless it is 16 by 16.
QSize monoSize(const QString& name)
{
    if (name == kPlay)
        return {17, 14};
    if (name == kPause)
        return {15, 16};
    return {16, 16};
}

QPoint monoPlace(const QString& name, int x)
{
    // The play picture is 14 high and starts at 26 + (16 - 14) / 2 = 27; pause and reset are 16
    // high and start at 26.
    return {x, kMonoBandTop + (kMonoBandHeight - monoSize(name).height()) / 2};
}

} // namespace

// CDBaseClass

CDBaseClass::CDBaseClass(CDStateMachine& stateMachine, int page) : m_stateMachine(stateMachine), m_page(page) {}

CDBaseClass::~CDBaseClass() = default;

CEZLcdExt& CDBaseClass::ez() const
{
    return m_stateMachine.getLcdWrapper();
}

CountdownViewController& CDBaseClass::engine() const
{
    return m_stateMachine.controller();
}

bool CDBaseClass::isCurrent() const
{
    return m_stateMachine.currentState() == this;
}

bool CDBaseClass::modifyMono() const
{
    // The output is selected first, then the page on it; the second call is skipped when the first
    // fails. Widget calls that follow a success act on this selection, so it has to be made anew
    // before each block of drawing.
    return ez().ModifyMonochromePages() && ez().ModifyControlsOnPage(m_page);
}

bool CDBaseClass::modifyColor() const
{
    return ez().ModifyColorPages() && ez().ModifyControlsOnPage(m_page);
}

void CDBaseClass::becomeActivePage()
{
    // The callback captures this page, and m_refresh owns the timer, so the refresh cannot outlive
    // the page. Overrides call this version first and then draw.
    m_refresh = engine().clock().repeat(kRefreshInterval, [this] { updateTimerFired(); });
}

void CDBaseClass::resignCurrentState()
{
    // Only the refresh ends here. Countdowns belong to the engine and are not stopped by leaving a
    // page.
    m_refresh.reset();
}

void CDBaseClass::updateTimerFired()
{
    if (ez().IsColorDevicesFound() || ez().IsMonoDevicesFound()) {
        if (ez().ModifyMonochromePages() && ez().IsConnected())
            ez().ShowPage(m_page);
        if (ez().ModifyColorPages() && ez().IsConnected())
            ez().ShowPage(m_page);
    }
    // These two run even when no LCD is found, so the previews keep up without a device.
    ez().Update(1);
    engine().updatePreviews();
}

EzWidgetHandle CDBaseClass::addText(QVTextSize size, QRect frame, int points, int alignment, const QString& value)
{
    const EzWidgetHandle handle = ez().AddText(kEzStaticText, size, 0, 2, 1, 700);
    // If the handle does not lead to a text widget, the styling is skipped and the handle is
    // returned all the same.
    if (auto* label = dynamic_cast<CLCDText*>(widget(handle))) {
        label->SetOrigin(frame.x(), frame.y());
        label->SetSize(frame.width(), frame.height());
        label->SetFontColor(Qt::white);
        // Zero points means that the font size AddText chose stays.
        if (points > 0)
            label->SetFontPointSize(points);
        label->SetAlignment(alignment);
        label->SetText(value);
    }
    return handle;
}

EzWidgetHandle CDBaseClass::addPicture(QSize size, QPoint origin, const QString& name)
{
    const EzWidgetHandle handle = ez().AddBitmap(size.width(), size.height());
    // No size is passed on, and a default QSize is invalid, so setPicture leaves the widget at the
    // size it was just created with.
    setPicture(handle, name, origin);
    return handle;
}

void CDBaseClass::setPicture(EzWidgetHandle handle, const QString& name, QPoint origin, QSize size)
{
    CLCDBase* bitmap = widget(handle);
    // With no widget behind the handle, the recorded name stays as it was too, so pictureOf never
    // reports a picture that was not set.
    if (!bitmap)
        return;
    bitmap->SetOrigin(origin.x(), origin.y());
    if (size.isValid())
        bitmap->SetSize(size.width(), size.height());
    ez().SetBitmap(handle, picture(name));
    m_pictures.insert(handle, name);
}

EzWidgetHandle CDBaseClass::addMonoPicture(const QString& name, int x)
{
    const QSize size = monoSize(name);
    const EzWidgetHandle handle = ez().AddBitmap(size.width(), size.height());
    setMonoPicture(handle, name, x);
    return handle;
}

void CDBaseClass::setMonoPicture(EzWidgetHandle handle, const QString& name, int x)
{
    setPicture(handle, name, monoPlace(name, x), monoSize(name));
}

void CDBaseClass::setText(EzWidgetHandle handle, const QString& value)
{
    ez().SetText(handle, value);
}

// Call this before adding a page's own colour widgets: widgets added later lie over earlier ones,
// and the background fills the area below the header.
void CDBaseClass::addColorFrame()
{
    addPicture({320, 30}, {0, 0}, QStringLiteral("header_teal.png"));
    addPicture({24, 24}, {3, 3}, QStringLiteral("icon_countdown.png"));
    addPicture({320, 240}, {0, 28}, QStringLiteral("bkgnd_countdown.png"));
    addText(QV_TEXT_SIZE_1, {33, 7, 320, 22}, 0, CLCDText::kAlignLeft, text("AppletName"));
}

void CDBaseClass::addPopup()
{
    m_stateMachine.sharedPopup();
    m_stateMachine.displayPopupMenu(false);
}

EzWidgetHandle CDBaseClass::addClockFace(int which, QPoint origin)
{
    const EzWidgetHandle handle = ez().AddBitmap(countdown::kClockSize, countdown::kClockSize);
    if (CLCDBase* face = widget(handle))
        face->SetOrigin(origin.x(), origin.y());
    // The face is drawn at once from the engine's current time, so a new page does not start with
    // an empty clock.
    redrawClockFace(which, handle);
    return handle;
}

void CDBaseClass::redrawClockFace(int which, EzWidgetHandle handle)
{
    // The counters are read afresh from the engine, so the face matches its present time and not
    // that of the last tick.
    updateCurrentTimerDetails(which);
    // The two arrays run in opposite order: a non-zero which uses m_counters[0] but m_faces[1].
    // Code that reads either one has to use the same mapping, as clockFaceOf does.
    const Counters& counters = m_counters[which ? 0 : 1];
    QImage& face = m_faces[which ? 1 : 0];
    face = countdown::drawClock(picture(QStringLiteral("countdown_timer_base.png")), counters.hours, counters.minutes,
                                counters.seconds);
    ez().SetBitmap(handle, face);
}

void CDBaseClass::updateCurrentTimerDetails(int which)
{
    // The string is split as hours, minutes and seconds: "01:02:03" gives 1, 2 and 3. Missing or
    // unreadable parts become 0, so an empty string gives three zeros, which timerFired takes for
    // the end of a countdown.
    const QStringList parts = engine().getTimerStringToDisplay(which).split(QLatin1Char(':'));
    Counters& counters = m_counters[which ? 0 : 1];
    counters.hours = parts.value(0).toInt();
    counters.minutes = parts.value(1).toInt();
    counters.seconds = parts.value(2).toInt();
}

void CDBaseClass::showOnBoth()
{
    if (modifyMono())
        ez().ShowPage(m_page);
    if (modifyColor())
        ez().ShowPage(m_page);
    ez().Update(1);
}

void CDBaseClass::timerFired(int which)
{
    CountdownViewController& timers = engine();
    // The engine counts before the check for the current page, so a timer goes on running down
    // while another page is shown.
    timers.updateTimer(which);
    if (!isCurrent())
        return;
    const QString time = timers.getTimerStringToDisplay(which);
    if (modifyMono())
        setText(monoTimeText(which), time);
    const bool color = modifyColor();
    if (color)
        setText(colorTimeText(which), time);
    updateCurrentTimerDetails(which);
    // This is a copy on purpose: the engine calls below may lead back to this page and refresh
    // m_counters, while the face drawn at the end needs the values of this tick.
    const Counters counters = m_counters[which ? 0 : 1];
    if (counters.hours == 0 && counters.minutes == 0 && counters.seconds == 0) {
        // A looping timer is set back before its sound is loaded. The texts were written above, so
        // they still show zero for this tick.
        if (timers.isTimerLoopOptionEnabled(which))
            timers.resetTimerVariables(which);
        if (timers.isTimerSoundOptionEnabled(which))
            timers.loadSoundFile(which);
    }
    // The face shows the time of this tick, also the 00:00:00 of a loop.
    if (modifyColor()) {
        // redrawClockFace would not do here, as it asks the engine for the time again and would
        // show a loop's restarted time instead of zero.
        QImage& face = m_faces[which ? 1 : 0];
        face = countdown::drawClock(picture(QStringLiteral("countdown_timer_base.png")), counters.hours,
                                    counters.minutes, counters.seconds);
        ez().SetBitmap(colorClockFace(which), face);
    }
    showOnBoth();
}

// CDNoTimerPage

CDNoTimerPage::CDNoTimerPage(CDStateMachine& stateMachine) : CDBaseClass(stateMachine, 0) {}

namespace {

// The face for the user's language, and its size on the monochrome LCD
// (0: the size already set).
std::pair<QString, int> informationFont()
{
    // The comparison is exact: a tag with a region, such as "ja-JP", would match none of these and
    // get Verdana.
    const QString language = platform::GetCurrentLanguage();
    if (language == QLatin1String("ja"))
        return {QStringLiteral("Osaka"), 12};
    if (language == QLatin1String("zh-Hans"))
        return {QStringLiteral("STFangsong"), 12};
    if (language == QLatin1String("zh-Hant"))
        return {QStringLiteral("Apple LiSung"), 12};
    if (language == QLatin1String("ko"))
        return {QStringLiteral("AppleMyungjo"), 11};
    return {QStringLiteral("Verdana"), 0};
}

void setFace(EzWidgetHandle handle, const QString& face, int points)
{
    if (auto* label = dynamic_cast<CLCDText*>(widget(handle))) {
        label->SetFontFaceName(face);
        if (points > 0)
            label->SetFontPointSize(points);
    }
}

} // namespace

// Unlike the timer pages, this one adds no page of its own: page 0 must already exist on the
// output. Otherwise nothing is built and the handle stays kNoWidget.
void CDNoTimerPage::initializeMonochromeObjects()
{
    if (!modifyMono())
        return;
    addText(QV_TEXT_SIZE_3, {0, 0, 160, 16}, 10, CLCDText::kAlignCenter, text("AppletName"));
    m_monoInfo = addText(QV_TEXT_SIZE_2, {0, 20, 160, 16}, 10, CLCDText::kAlignCenter, text("NoTimerInfoString"));
    const auto [face, points] = informationFont();
    // The text was created at 10 points. Japanese and Chinese raise that to 12 and Korean to 11,
    // while the Verdana entry's 0 leaves it at 10.
    setFace(m_monoInfo, face, points);
}

void CDNoTimerPage::initializeColorObjects()
{
    if (!modifyColor())
        return;
    addColorFrame();
    m_colorInfo = addText(QV_TEXT_SIZE_1, {0, 108, 320, 132}, 24, CLCDText::kAlignCenter, text("NoTimerInfoString"));
    // Only the face depends on the language here; passing 0 keeps the 24 points for all of them.
    setFace(m_colorInfo, informationFont().first, 0);
    addPopup();
}

// CDSingleTimerPage

CDSingleTimerPage::CDSingleTimerPage(CDStateMachine& stateMachine, int which)
    : CDBaseClass(stateMachine, which == kTimerOne ? 1 : 2), m_which(which)
{
}

void CDSingleTimerPage::initializeMonochromeObjects()
{
    if (!ez().ModifyMonochromePages())
        return;
    // The new page goes to the output selected just above and must exist before modifyMono can
    // select it.
    ez().AddNewPage();
    if (!modifyMono())
        return;
    // Entry 0 is the label and entry 1 the time; value() gives an empty string if either is
    // missing.
    const QStringList data = engine().getTimerInitialData(m_which);
    mTimerLabelText = addText(QV_TEXT_SIZE_2, {0, 0, 160, 16}, 11, CLCDText::kAlignCenter, data.value(0));
    mTimeTextObject = addText(QV_TEXT_SIZE_2, {0, kMonoTimeTop, 160, 16}, 12, CLCDText::kAlignCenter, data.value(1));
    mLeftBitmapObject = addMonoPicture(kPlay, kSingleMonoPlayX);
    mRightBitmapObject = addMonoPicture(kReset, kSingleMonoResetX);
}

void CDSingleTimerPage::initializeColorObjects()
{
    const QStringList data = engine().getTimerInitialData(m_which);
    if (!ez().ModifyColorPages())
        return;
    ez().AddNewPage();
    if (!modifyColor())
        return;
    addColorFrame();
    mColorLabelText = addText(QV_TEXT_SIZE_0, {0, 30, 320, 26}, 16, CLCDText::kAlignCenter, data.value(0));
    mColorTimeText = addText(QV_TEXT_SIZE_0, {0, 53, 320, 36}, 20, CLCDText::kAlignCenter, data.value(1));
    // The status picture starts as reset, the one resetTimer shows for a ready timer.
    mColorPlayObject = addPicture({20, 20}, {83, 215}, kReset);
    mColorBitmapObject = addClockFace(m_which, {83, 82});
    addPopup();
}

void CDSingleTimerPage::becomeActivePage()
{
    CDBaseClass::becomeActivePage();
    updateCurrentTimerDetails(m_which);
    CountdownViewController& timers = engine();
    const int status = timers.timerStatus(m_which);
    timers.setTimerStatus(m_which, status);
    // The pictures are rebuilt from the engine's status, since the timer may have been started,
    // paused or finished while another page was shown. A running timer is started again so that
    // its ticks come to this page. A finished one falls to the default case and keeps its final
    // time.
    switch (status) {
    case kRunning: playCDTimer(m_which); break;
    case kPaused: setPauseIcon(m_which); break;
    case kReady:
        timers.resetTimerDetails(m_which);
        resetTimer(m_which, timers.getTimerStringToDisplay(m_which));
        break;
    default: removePlayIconOfTimer(m_which, timers.getTimerStringToDisplay(m_which)); break;
    }
}

void CDSingleTimerPage::playButtonClicked()
{
    CountdownViewController& timers = engine();
    switch (timers.timerStatus(m_which)) {
    // A finished timer ignores the play button until a reset makes it ready again.
    case kFinished: break;
    case kRunning:
        setPauseIcon(m_which);
        // Unless seconds still due at the stop ran it out.
        if (timers.timerStatus(m_which) == kRunning)
            timers.setTimerStatus(m_which, kPaused);
        break;
    default:
        playCDTimer(m_which);
        timers.setTimerStatus(m_which, kRunning);
        break;
    }
}

void CDSingleTimerPage::resetButtonClicked()
{
    CountdownViewController& timers = engine();
    // The order counts: the engine first takes the saved settings, so the time string fetched for
    // resetTimer is the new starting time.
    timers.resetTimerDetails(m_which);
    timers.setTimerStatus(m_which, kReady);
    resetTimer(m_which, timers.getTimerStringToDisplay(m_which));
}

// The page has a single timer, so both monochrome reset messages do the same.
void CDSingleTimerPage::resetLeftTimerMono()
{
    resetButtonClicked();
}

void CDSingleTimerPage::resetRightTimerMono()
{
    resetButtonClicked();
}

void CDSingleTimerPage::onConfigurationChanged()
{
    // Only a changed mode resets the timer; after any other change a running countdown goes on
    // undisturbed. A missing Mode reads as 0.
    if (engine().timerDetails(m_which).value(QStringLiteral("Mode")).toInt() != engine().timerType(m_which))
        resetButtonClicked();
}

// The two LCDs use their pictures differently. The monochrome one shows what the button will do
// next, so a running timer shows pause; the colour one shows the present state, so it shows play.
// The argument is ignored in favour of m_which, and the status is left to the caller.
void CDSingleTimerPage::playCDTimer(int)
{
    if (modifyMono()) {
        setMonoPicture(mLeftBitmapObject, kPause, kSingleMonoPlayX);
        ez().ShowPage(pageNumber());
    }
    if (modifyColor()) {
        setPicture(mColorPlayObject, kPlay, {83, 215});
        ez().ShowPage(pageNumber());
    }
    ez().Update(1);
    engine().playCountDownTimer(m_which, this);
}

void CDSingleTimerPage::setPauseIcon(int)
{
    if (modifyMono())
        setMonoPicture(mLeftBitmapObject, kPlay, kSingleMonoPlayX);
    if (modifyColor())
        setPicture(mColorPlayObject, kPause, {83, 215});
    ez().Update(1);
    // Stopping comes last because seconds still due can be delivered here. If they finish the
    // timer, the finished pictures are drawn after the pause pictures and stay visible.
    engine().invalidateTimer(m_which);
}

void CDSingleTimerPage::resetTimer(int, const QString& time)
{
    engine().unloadSoundFile(m_which);
    // The ticks are stopped before anything is drawn, so that a late one cannot write an old time
    // over the reset one.
    engine().invalidateTimer(m_which);
    // A reset takes the saved settings, the label among them.
    const QString label = engine().getCurrentTimerData(m_which).value(0);
    if (modifyMono()) {
        setText(mTimerLabelText, label);
        setText(mTimeTextObject, time);
        setMonoPicture(mLeftBitmapObject, kPlay, kSingleMonoPlayX);
        ez().ShowPage(pageNumber());
    }
    if (modifyColor()) {
        setText(mColorLabelText, label);
        setText(mColorTimeText, time);
        setPicture(mColorPlayObject, kReset, {83, 215});
        redrawClockFace(m_which, mColorBitmapObject);
        ez().ShowPage(pageNumber());
    }
    ez().Update(1);
}

void CDSingleTimerPage::removePlayIconOfTimer(int, const QString& time)
{
    // The page must already be the state machine's current one when becomeActivePage gets here, or
    // a finished timer would be left undrawn. On a hidden page the call does nothing at all, not
    // even the stop below.
    if (!isCurrent())
        return;
    engine().invalidateTimer(m_which);
    if (modifyMono()) {
        setText(mTimeTextObject, time);
        setMonoPicture(mLeftBitmapObject, kPlay, kSingleMonoPlayX);
        ez().ShowPage(pageNumber());
    }
    if (modifyColor()) {
        setText(mColorTimeText, time);
        setPicture(mColorPlayObject, kNoIcon, {83, 215});
        redrawClockFace(m_which, mColorBitmapObject);
        ez().ShowPage(pageNumber());
    }
    ez().Update(1);
}

void CDSingleTimerPage::displaySelectedModeData()
{
    // Label and time come from the engine's current data, while the face is drawn from its display
    // string. The play and status pictures are not touched, since the status does not change here.
    const QStringList data = engine().getCurrentTimerData(m_which);
    if (modifyMono()) {
        setText(mTimerLabelText, data.value(0));
        setText(mTimeTextObject, data.value(1));
    }
    if (modifyColor()) {
        setText(mColorLabelText, data.value(0));
        setText(mColorTimeText, data.value(1));
        redrawClockFace(m_which, mColorBitmapObject);
    }
    ez().Update(1);
}

// CDBothTimersPage

namespace {

// Where each timer's pictures stand: monochrome play and reset, colour
// status, clock face.
struct Places {
    int monoPlayX;
    int monoResetX;
    int colorStatusX;
    QPoint face;
    // Left edge of the timer's text on the monochrome LCD, where each timer has an 80-pixel half
    // of the 160. The colour page works out its own 160-pixel halves.
    int textX;
};
const Places& placesOf(int which)
{
    static const Places timer1{10, 60, 3, {3, 82}, 0};
    static const Places timer2{91, 141, 161, {162, 82}, 80};
    return which == kTimerOne ? timer1 : timer2;
}

} // namespace

CDBothTimersPage::CDBothTimersPage(CDStateMachine& stateMachine) : CDBaseClass(stateMachine, 3) {}

void CDBothTimersPage::initializeMonochromeObjects()
{
    if (!ez().ModifyMonochromePages())
        return;
    ez().AddNewPage();
    if (!modifyMono())
        return;
    // The loops run through both timers by their own constants, and widgets() turns each into a
    // slot: timer 1 into slot 0, timer 2 into slot 1.
    for (const int which : {kTimerOne, kTimerTwo}) {
        const QStringList data = engine().getTimerInitialData(which);
        const int x = placesOf(which).textX;
        widgets(which).monoLabel = addText(QV_TEXT_SIZE_2, {x, 0, 80, 16}, 11, CLCDText::kAlignCenter, data.value(0));
        widgets(which).monoTime =
            addText(QV_TEXT_SIZE_2, {x, kMonoTimeTop, 80, 16}, 12, CLCDText::kAlignCenter, data.value(1));
    }
    for (const int which : {kTimerOne, kTimerTwo}) {
        Widgets& timer = widgets(which);
        timer.monoPlay = addMonoPicture(kPlay, placesOf(which).monoPlayX);
        timer.monoReset = addMonoPicture(kReset, placesOf(which).monoResetX);
    }
}

void CDBothTimersPage::initializeColorObjects()
{
    if (!ez().ModifyColorPages())
        return;
    ez().AddNewPage();
    if (!modifyColor())
        return;
    addColorFrame();
    for (const int which : {kTimerOne, kTimerTwo}) {
        const QStringList data = engine().getTimerInitialData(which);
        const int x = which == kTimerOne ? 0 : 160;
        Widgets& timer = widgets(which);
        timer.colorLabel = addText(QV_TEXT_SIZE_0, {x, 30, 160, 26}, 16, CLCDText::kAlignCenter, data.value(0));
        timer.colorTime = addText(QV_TEXT_SIZE_0, {x, 53, 160, 36}, 20, CLCDText::kAlignCenter, data.value(1));
        timer.colorStatus = addPicture({20, 20}, {placesOf(which).colorStatusX, 215}, kReset);
        timer.colorFace = addClockFace(which, placesOf(which).face);
    }
    // Over the clock faces: timer 2 is selected first.
    mSelector = addPicture({160, 160}, {159, 79}, kSelector);
    addPopup();
}

void CDBothTimersPage::becomeActivePage()
{
    CDBaseClass::becomeActivePage();
    CountdownViewController& timers = engine();
    // Both sets of counters are filled before either timer is handled.
    for (const int which : {kTimerOne, kTimerTwo})
        updateCurrentTimerDetails(which);
    // Each timer is treated by its own status, so one can go on running while the other is shown
    // paused or finished.
    for (const int which : {kTimerOne, kTimerTwo}) {
        switch (timers.timerStatus(which)) {
        case kReady:
            timers.setTimerStatus(which, kReady);
            timers.invalidateTimer(which);
            timers.resetTimerDetails(which);
            resetTimer(which, timers.getTimerStringToDisplay(which));
            break;
        case kRunning: playCDTimer(which); break;
        case kPaused: setPauseIcon(which); break;
        default: removePlayIconOfTimer(which, timers.getTimerStringToDisplay(which)); break;
        }
    }
}

void CDBothTimersPage::playCDTimer(int which)
{
    CountdownViewController& timers = engine();
    // A finished timer is not started again from here; it first needs a reset to become ready.
    if (timers.timerStatus(which) == kFinished)
        return;
    if (modifyMono()) {
        setMonoPicture(widgets(which).monoPlay, kPause, placesOf(which).monoPlayX);
        ez().ShowPage(pageNumber());
    }
    if (modifyColor()) {
        setPicture(widgets(which).colorStatus, kPlay, {placesOf(which).colorStatusX, 215});
        ez().ShowPage(pageNumber());
    }
    ez().Update(1);
    // Any earlier ticking, such as one begun on a single-timer page, is ended before the timer
    // starts with this page as its receiver.
    timers.invalidateTimer(which);
    timers.playCountDownTimer(which, this);
}

void CDBothTimersPage::setPauseIcon(int which)
{
    if (modifyMono())
        setMonoPicture(widgets(which).monoPlay, kPlay, placesOf(which).monoPlayX);
    if (modifyColor())
        setPicture(widgets(which).colorStatus, kPause, {placesOf(which).colorStatusX, 215});
    ez().Update(1);
    engine().invalidateTimer(which);
}

void CDBothTimersPage::resetTimer(int which, const QString& time)
{
    CountdownViewController& timers = engine();
    // The status is set here as well, so every path into this reset leaves the timer ready,
    // whatever the caller did before. The single-timer page leaves that to its callers.
    timers.setTimerStatus(which, kReady);
    timers.unloadSoundFile(which);
    timers.invalidateTimer(which);
    const QString label = timers.getCurrentTimerData(which).value(0);
    if (modifyMono()) {
        setText(widgets(which).monoLabel, label);
        setText(widgets(which).monoTime, time);
        setMonoPicture(widgets(which).monoPlay, kPlay, placesOf(which).monoPlayX);
        ez().ShowPage(pageNumber());
    }
    if (modifyColor()) {
        setText(widgets(which).colorLabel, label);
        setText(widgets(which).colorTime, time);
        setPicture(widgets(which).colorStatus, kReset, {placesOf(which).colorStatusX, 215});
        redrawClockFace(which, widgets(which).colorFace);
        ez().ShowPage(pageNumber());
    }
    ez().Update(1);
}

void CDBothTimersPage::removePlayIconOfTimer(int which, const QString& time)
{
    // As on the single-timer page, this relies on the page being current before becomeActivePage
    // runs.
    if (!isCurrent())
        return;
    engine().invalidateTimer(which);
    if (modifyMono()) {
        setText(widgets(which).monoTime, time);
        setMonoPicture(widgets(which).monoPlay, kPlay, placesOf(which).monoPlayX);
        ez().ShowPage(pageNumber());
    }
    if (modifyColor()) {
        setText(widgets(which).colorTime, time);
        setPicture(widgets(which).colorStatus, kNoIcon, {placesOf(which).colorStatusX, 215});
        redrawClockFace(which, widgets(which).colorFace);
        ez().ShowPage(pageNumber());
    }
    ez().Update(1);
}

void CDBothTimersPage::displaySelectedModeData()
{
    // Timer 1 comes first, in the same order as m_widgets, hence the same index expression below.
    const QStringList data[2] = {engine().getCurrentTimerData(kTimerOne), engine().getCurrentTimerData(kTimerTwo)};
    if (modifyMono()) {
        for (const int which : {kTimerOne, kTimerTwo}) {
            setText(widgets(which).monoLabel, data[which ? 0 : 1].value(0));
            setText(widgets(which).monoTime, data[which ? 0 : 1].value(1));
        }
        ez().ShowPage(pageNumber());
    }
    if (modifyColor()) {
        for (const int which : {kTimerOne, kTimerTwo}) {
            setText(widgets(which).colorLabel, data[which ? 0 : 1].value(0));
            setText(widgets(which).colorTime, data[which ? 0 : 1].value(1));
        }
        ez().ShowPage(pageNumber());
        for (const int which : {kTimerOne, kTimerTwo})
            redrawClockFace(which, widgets(which).colorFace);
    }
    ez().Update(1);
}

void CDBothTimersPage::doLeftSelection()
{
    // The selection changes even without a colour LCD, though only that LCD shows the frame.
    mSelectedTimer = 1;
    if (modifyColor()) {
        setPicture(mSelector, kSelector, {0, 79});
        // The face redrawn is the one the frame has just left; the frame itself moves to x 0,
        // again 3 pixels left of the face at 3.
        redrawClockFace(kTimerTwo, widgets(kTimerTwo).colorFace);
        ez().ShowPage(pageNumber());
    }
    ez().Update(1);
}

void CDBothTimersPage::doRightSelection()
{
    mSelectedTimer = 0;
    if (modifyColor()) {
        setPicture(mSelector, kSelector, {159, 79});
        // The face is put back at the origin it was created with before it is redrawn; a handle
        // without a widget is passed over.
        if (CLCDBase* face = EzWidgetTable::Instance().Find(widgets(kTimerOne).colorFace))
            face->SetOrigin(placesOf(kTimerOne).face);
        redrawClockFace(kTimerOne, widgets(kTimerOne).colorFace);
        ez().ShowPage(pageNumber());
    }
    ez().Update(1);
}

void CDBothTimersPage::playButtonClicked()
{
    // OK acts on the framed timer, whereas the monochrome buttons each name their timer through
    // monoPlayClicked. A finished timer matches no case that acts.
    const int which = mSelectedTimer ? kTimerOne : kTimerTwo;
    CountdownViewController& timers = engine();
    switch (timers.timerStatus(which)) {
    case kRunning:
        timers.setTimerStatus(which, kPaused);
        setPauseIcon(which);
        break;
    case kPaused:
    case kReady:
        timers.setTimerStatus(which, kRunning);
        playCDTimer(which);
        break;
    default: break;
    }
}

void CDBothTimersPage::resetButtonClicked()
{
    resetFromStore(mSelectedTimer ? kTimerOne : kTimerTwo);
}

void CDBothTimersPage::monoPlayClicked(int which)
{
    CountdownViewController& timers = engine();
    switch (timers.timerStatus(which)) {
    case kFinished: break;
    case kRunning:
        // The status is still running during this call, so a finish caused by seconds still due
        // can be told apart from an ordinary pause afterwards.
        setPauseIcon(which);
        // Unless seconds still due at the stop ran it out.
        if (timers.timerStatus(which) == kRunning)
            timers.setTimerStatus(which, kPaused);
        break;
    default:
        playCDTimer(which);
        timers.setTimerStatus(which, kRunning);
        break;
    }
}

void CDBothTimersPage::resetFromStore(int which)
{
    CountdownViewController& timers = engine();
    // The saved settings are taken first, so the string handed to resetTimer is the new starting
    // time and not the remainder of the old countdown.
    timers.resetTimerDetails(which);
    timers.setTimerStatus(which, kReady);
    resetTimer(which, timers.getTimerStringToDisplay(which));
}

void CDBothTimersPage::onConfigurationChanged()
{
    CountdownViewController& timers = engine();
    for (const int which : {kTimerOne, kTimerTwo}) {
        // The timers are judged separately: if only timer 2 changed its mode, timer 1 keeps
        // counting.
        if (timers.timerDetails(which).value(QStringLiteral("Mode")).toInt() == timers.timerType(which))
            continue;
        timers.resetTimerDetails(which);
        timers.setTimerStatus(which, kReady);
        resetTimer(which, timers.getTimerStringToDisplay(which));
        timers.invalidateTimer(which);
    }
}
