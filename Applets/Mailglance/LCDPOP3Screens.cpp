/*
 * Builds and redraws the mail applet's pages for incomplete settings, connecting and downloading,
 * each once on the monochrome and once on the colour LCD under the same page number. An initialize
 * call selects an output and page on the shared LCD wrapper, adds widgets and keeps their handles,
 * which later calls resolve through the widget table. Activation starts a repeating timer that
 * redraws both pages, and resigning drops it. The wrapper holds one current selection, so drawing
 * code selects output and page again first. The header strip and popup menu come from the state
 * machine, so the colour pages share them.
 */
#include "LCDPOP3Screens.h"

#include "LCDPOP3AppController.h"
#include "LCDPOP3StateMachine.h"

#include "AppletEnvironment.h"
#include "EZ_LCD_Extended.h"
#include "LCDMVPageHeaderWrapper.h"
#include "LCDPopup.h"
#include "LCDStreamingText.h"
#include "LCDText.h"

#include "platform/Language.h"
#include "platform/StringTable.h"

#include <QHash>

namespace {

const QString kFace = QStringLiteral("Arial");

QImage picture(const QString& name)
{
    // Failed loads are stored too, so a missing picture is warned about once and later requests
    // get the same null image without another load attempt.
    static QHash<QString, QImage> loaded;
    const auto found = loaded.constFind(name);
    if (found != loaded.constEnd())
        return *found;
    const QImage image = applet::AppletPicture(QStringLiteral("Mailglance"), name);
    if (image.isNull())
        qWarning("Mailglance has no picture %s", qPrintable(name));
    loaded.insert(name, image);
    return image;
}

} // namespace

QString MailglanceText(const char* key)
{
    return platform::StringTable::mainTable().lookup(QLatin1String(key), QString());
}

// The base

LCDPOP3BaseScreen::LCDPOP3BaseScreen(LCDPOP3StateMachine& stateMachine, int page)
    : m_stateMachine(stateMachine), m_page(page)
{
}

LCDPOP3BaseScreen::~LCDPOP3BaseScreen() = default;

CEZLcdExt& LCDPOP3BaseScreen::ez() const
{
    return m_stateMachine.lcdWrapper();
}

LCDPOP3AppController& LCDPOP3BaseScreen::controller() const
{
    return m_stateMachine.appController();
}

bool LCDPOP3BaseScreen::isCurrent() const
{
    return m_stateMachine.currentState() == this;
}

// Handles are resolved at each use and no widget pointer is kept. The result can be null, so
// callers that dereference it test it first.
CLCDBase* LCDPOP3BaseScreen::control(EzWidgetHandle handle)
{
    return EzWidgetTable::Instance().Find(handle);
}

// The two text classes are tried in turn. A null widget fails both casts, because dynamic_cast of
// a null pointer yields null, and so gives the empty string just as a picture or bar does.
QString LCDPOP3BaseScreen::textOf(EzWidgetHandle handle)
{
    CLCDBase* widget = control(handle);
    if (auto* text = dynamic_cast<CLCDText*>(widget))
        return text->GetText();
    if (auto* ticker = dynamic_cast<CLCDStreamingText*>(widget))
        return ticker->GetText();
    return QString();
}

bool LCDPOP3BaseScreen::isVisible(EzWidgetHandle handle)
{
    const CLCDBase* widget = control(handle);
    return widget && widget->IsVisible();
}

void LCDPOP3BaseScreen::setVisible(EzWidgetHandle handle, bool visible)
{
    if (CLCDBase* widget = control(handle))
        widget->Show(visible);
}

void LCDPOP3BaseScreen::moveTo(EzWidgetHandle handle, int x, int y)
{
    if (CLCDBase* widget = control(handle))
        widget->SetOrigin(x, y);
}

void LCDPOP3BaseScreen::setText(EzWidgetHandle handle, const QString& text)
{
    SetEzWidgetText(control(handle), text, false);
}

// Without a popup menu this is false, so OK goes to the screen and cancel does nothing.
bool LCDPOP3BaseScreen::isPopupShown() const
{
    const CLCDPopup* popup = m_stateMachine.popupMenu();
    return popup && popup->IsVisible();
}

void LCDPOP3BaseScreen::showPopup(bool shown) const
{
    if (CLCDPopup* popup = m_stateMachine.popupMenu())
        popup->Show(shown);
}

// Assigning the new timer destroys one still held, so a repeated call leaves a single refresh. The
// callback captures this, and keeping the timer in a member ties its life to the screen's.
// Overrides call this first, then do their own setup.
void LCDPOP3BaseScreen::becomeActiveState()
{
    m_refresh = m_stateMachine.appController().clock().repeat(kRefreshMilliseconds, [this] { updateScreen(); });
}

// An override that stops further timers has to call this as well, or the refresh would go on
// showing this page over the next screen's.
void LCDPOP3BaseScreen::resignCurrentState()
{
    m_refresh.reset();
}

void LCDPOP3BaseScreen::updateScreen()
{
    updateMonoScreen();
    updateColorScreen();
}

// The popup takes OK before the screen does: okWithoutPopup() runs just when no popup is visible,
// so one press never does both.
void LCDPOP3BaseScreen::okButtonClicked()
{
    if (!isPopupShown())
        return okWithoutPopup();
    controller().showConfigurationWindow();
    // The next refresh draws the page without it.
    showPopup(false);
}

void LCDPOP3BaseScreen::cancelButtonClicked()
{
    if (!isPopupShown())
        return;
    showPopup(false);
    // Redraws at once; otherwise the popup would stay on the LCD until the next refresh, up to 600
    // ms later.
    updateScreen();
}

void LCDPOP3BaseScreen::menuButtonClicked()
{
    showPopup(!isPopupShown());
    updateScreen();
}

// The output is selected first, because the page calls that follow act on the selected one.
// AddNewPage takes no number while the next call addresses the page by m_page, so the two have to
// agree. Widgets added afterwards land on this page.
void LCDPOP3BaseScreen::addPage(bool mono)
{
    if (mono ? !ez().ModifyMonochromePages() : !ez().ModifyColorPages())
        return;
    ez().AddNewPage();
    ez().ModifyControlsOnPage(m_page);
}

// The && keeps the order: the page is looked for only once its output has been selected, since
// both outputs use the same page number.
bool LCDPOP3BaseScreen::modifyPage(bool mono) const
{
    return (mono ? ez().ModifyMonochromePages() : ez().ModifyColorPages()) && ez().ModifyControlsOnPage(m_page);
}

void LCDPOP3BaseScreen::showPage(bool mono)
{
    if (!modifyPage(mono))
        return;
    ez().ShowPage(m_page);
    // Drawn again each time, whatever changed.
    ez().Update(m_page);
}

// Call this last in initializeColorControls, while the colour page is still the one being
// modified. The same header and popup objects are added to each colour page, so a title or a shown
// popup carries over from one screen to another.
void LCDPOP3BaseScreen::finishColorPage()
{
    LCDMVPageHeaderWrapper& header = m_stateMachine.pageHeader();
    header.SetHeaderInfo(MailglanceText(""));
    header.AddObjectsToActivePage(&ez());
    ez().AddExistingObject(m_stateMachine.popupMenu());
}

// Screens call this on activation because the header is shared and would otherwise keep the title
// set by the previous screen.
void LCDPOP3BaseScreen::showAppNameInHeader() const
{
    m_stateMachine.pageHeader().SetHeaderInfo(MailglanceText("IDS_APP_NAME"));
}

EzWidgetHandle LCDPOP3BaseScreen::addPicture(QSize size, QPoint origin, const QString& name)
{
    const EzWidgetHandle handle = ez().AddBitmap(size.width(), size.height());
    moveTo(handle, origin.x(), origin.y());
    ez().SetBitmap(handle, picture(name));
    return handle;
}

// Tickers: bold, white, 11 points, centred, scrolling when longer than
// their box.
EzWidgetHandle LCDPOP3BaseScreen::addTicker(QVTextSize size, QRect frame, const QString& text)
{
    // The left alignment given here is replaced by centring below. Should the cast fail, the
    // handle is still recorded and returned, but without position, style or text.
    const EzWidgetHandle handle = ez().AddText(kEzBlankStreamingText, size, CLCDText::kAlignLeft, 2, 1, 700);
    if (auto* ticker = dynamic_cast<CLCDStreamingText*>(control(handle))) {
        ticker->SetOrigin(frame.x(), frame.y());
        ticker->SetSize(frame.width(), frame.height());
        ticker->SetFontColor(Qt::white);
        ticker->SetFontPointSize(11);
        ticker->SetFontFaceName(kFace);
        ticker->SetAlignment(CLCDText::kAlignCenter);
        ticker->SetText(text);
    }
    m_monoTickers.push_back(handle);
    return handle;
}

// Static texts: bold and white; a font size of 0 keeps the text size's.
EzWidgetHandle LCDPOP3BaseScreen::addMonoText(QVTextSize size, QRect frame, int points, int alignment, bool wrap,
                                              const QString& text)
{
    // Despite the method's name this adds to whichever page is being modified; addColorText uses
    // it for the colour page.
    const EzWidgetHandle handle = ez().AddText(kEzStaticText, size, CLCDText::kAlignLeft, 2, 1, 700);
    if (auto* label = dynamic_cast<CLCDText*>(control(handle))) {
        label->SetOrigin(frame.x(), frame.y());
        label->SetSize(frame.width(), frame.height());
        label->SetFontColor(Qt::white);
        label->SetFontFaceName(kFace);
        if (points > 0)
            label->SetFontPointSize(points);
        label->SetAlignment(alignment);
        label->SetWordWrap(wrap);
        label->SetText(text);
    }
    return handle;
}

EzWidgetHandle LCDPOP3BaseScreen::addColorText(QRect frame, bool wrap, const QString& text, QVTextSize size,
                                               int points)
{
    return addMonoText(size, frame, points, CLCDText::kAlignCenter, wrap, text);
}

// Read when a colour text is added without its own size, so a later language change does not
// resize widgets already made.
int LCDPOP3BaseScreen::colorPoints()
{
    return platform::GetCurrentLanguage() == QLatin1String("ko") ? 17 : 21;
}

// Builds a one-shot from a repeating timer by having the first tick destroy it. The timer variable
// is captured by reference and must outlive the timer, which holds when both are members of the
// same screen.
void LCDPOP3BaseScreen::startOneShot(std::unique_ptr<applet::AppletTimer>& timer, int milliseconds,
                                     std::function<void()> fire)
{
    timer = controller().clock().repeat(milliseconds, [&timer, fire = std::move(fire)] {
        // The copy is needed because the reset destroys the timer that holds this callback, and
        // its captures may go with it. Resetting before the call also leaves the slot empty, so
        // the called function can start a new one-shot in it without having that one cleared
        // afterwards.
        const std::function<void()> call = fire;
        timer.reset();
        call();
    });
}

// Page 1

void LCDPOP3SettingsIncompleteInfoScreen::initializeMonochromeControls()
{
    addPage(true);
    mMonoInfoString1 = addTicker(QV_TEXT_SIZE_1, kMonoTopTicker, MailglanceText("IDS_SETTINGS_INCOMPLETE_INFO"));
    mMonoInfoString2 = addTicker(QV_TEXT_SIZE_1, kMonoSecondTicker, MailglanceText("IDS_PRESS_CONFIG_BUTTON"));
    mMonoConfigIcon = addPicture({16, 16}, {140, 27}, QStringLiteral("icon_wrench_bw.png"));
}

void LCDPOP3SettingsIncompleteInfoScreen::initializeColorControls()
{
    addPage(false);
    mColorBitmap = addPicture({320, 240}, {0, 0}, QStringLiteral("bkgnd_email.png"));
    // The highlight spans x 140 to 185 and y 197 to 227, which encloses the 24-pixel icon at 152,
    // 200. With a single icon on this page it never moves.
    mColorSelectionImage = addPicture({45, 30}, {140, kHighlightTop}, QStringLiteral("highlight.png"));
    mColorConfigIcon = addPicture({24, 24}, {152, kColorIconTop}, QStringLiteral("icon_settings_24.png"));
    mColorInfoString1 = addColorText({5, 50, 310, 50}, true, MailglanceText("IDS_SETTINGS_INCOMPLETE_INFO"));
    mColorInfoString2 = addColorText({5, 120, 310, 50}, true, MailglanceText("IDS_PRESS_CONFIG_BUTTON"));
    finishColorPage();
}

void LCDPOP3SettingsIncompleteInfoScreen::becomeActiveState()
{
    LCDPOP3BaseScreen::becomeActiveState();
    showAppNameInHeader();
}

void LCDPOP3SettingsIncompleteInfoScreen::buttonThreeClicked()
{
    controller().showConfigurationWindow();
}

// Replaces the base handling: the settings window opens whether or not the popup is shown, and a
// shown popup is hidden as well.
void LCDPOP3SettingsIncompleteInfoScreen::okButtonClicked()
{
    controller().showConfigurationWindow();
    if (isPopupShown())
        showPopup(false);
}

// Page 2

void LCDPOP3ConnectingInfoScreen::initializeMonochromeControls()
{
    addPage(true);
    // Uses the stored message, so a text set before the page is built still appears.
    mMonoInfoString = addMonoText(QV_TEXT_SIZE_1, {0, 5, 160, 40}, 11, CLCDText::kAlignCenter, true, m_message);
}

void LCDPOP3ConnectingInfoScreen::initializeColorControls()
{
    addPage(false);
    mColorBitmap = addPicture({320, 240}, {0, 0}, QStringLiteral("bkgnd_email.png"));
    mColorInfoString = addColorText({5, 50, 310, 64}, true, m_message);
    finishColorPage();
}

void LCDPOP3ConnectingInfoScreen::setMessageString(const QString& message)
{
    m_message = message;
    setText(mMonoInfoString, message);
    setText(mColorInfoString, message);
    updateScreen();
}

void LCDPOP3ConnectingInfoScreen::becomeActiveState()
{
    LCDPOP3BaseScreen::becomeActiveState();
    showAppNameInHeader();
    // Draws the message before the fetch starts instead of leaving it to the first refresh.
    updateScreen();
    // The fetch runs on the manager's worker; this screen stays current
    // until its result arrives.
    controller().connectToServerAndGetTheMails();
}

// Page 3

void LCDPOP3DownloadScreen::initializeMonochromeControls()
{
    addPage(true);
    mMonoInfoString = addMonoText(QV_TEXT_SIZE_1, {0, 3, 160, 30}, 11, CLCDText::kAlignLeft, true,
                                  MailglanceText("IDS_GETTING_INFO_FROM_SERVER"));
    mMonoMailCountString = addMonoText(QV_TEXT_SIZE_1, {100, 33, 60, 35}, 0, CLCDText::kAlignCenter, false, {});
    mMonoProgressBar = ez().AddProgressBar(QV_PROGRESS_FILLED);
    // The bar covers x 0 to 100, and the count text starts at x 100 and fills the remaining 60
    // pixels of the row.
    moveTo(mMonoProgressBar, 0, 35);
    ez().SetProgressBarSize(mMonoProgressBar, 100, 5);
}

void LCDPOP3DownloadScreen::initializeColorControls()
{
    addPage(false);
    mColorBitmap = addPicture({320, 240}, {0, 0}, QStringLiteral("bkgnd_email.png"));
    mColorInfoString = addColorText({5, 50, 310, 64}, true, MailglanceText("IDS_GETTING_INFO_FROM_SERVER"));
    mColorMailCountString = addColorText({220, 155, 100, 35}, false, {}, QV_TEXT_SIZE_1, 0);
    mColorProgressBar = ez().AddSkinnedProgressBar(QV_PROGRESS_FILLED);
    // At x 9 and 302 wide the bar ends at 311, leaving 9 pixels on either side of the 320-pixel
    // LCD.
    moveTo(mColorProgressBar, 9, 130);
    ez().SetProgressBarSize(mColorProgressBar, 302, 17);
    ez().SetSkinnedProgressBarBackground(mColorProgressBar, picture(QStringLiteral("volume_slider_base.png")), 302, 17);
    ez().SetSkinnedProgressBarThreePieceCursor(
        mColorProgressBar, picture(QStringLiteral("volume_slider_left.png")), 8, 17,
        picture(QStringLiteral("volume_slider_mid.png")), 8, 17, picture(QStringLiteral("volume_slider_right.png")), 8, 17);
    ez().SetSkinnedProgressBarHighlight(mColorProgressBar, picture(QStringLiteral("volume_slider_hilite.png")), 302,
                                        17);
    if (CLCDBase* bar = control(mColorProgressBar))
        bar->SetBackgroundMode(CLCDBase::kTransparent);
    finishColorPage();
}

// Only stores the values; the next update puts them into the widgets. Positions are percentages:
// mail 3 of 12 gives 25 on both bars. The casts matter, as 3 / 12 in whole numbers would be 0.
void LCDPOP3DownloadScreen::setCurrentMailNum(int current, int totalUnreadMails)
{
    mMaxMails = totalUnreadMails;
    mDownloadedMails = current;
    // No mails to fetch leaves both bars empty, never a division by 0.
    if (totalUnreadMails <= 0) {
        mMonoProgressBarPos = 0;
        mColorProgressBarPos = 0;
        return;
    }
    mMonoProgressBarPos = (100.0f / static_cast<float>(totalUnreadMails)) * static_cast<float>(current);
    mColorProgressBarPos = (static_cast<float>(current) / static_cast<float>(totalUnreadMails)) * 100.0f;
}

void LCDPOP3DownloadScreen::updateMonoScreen()
{
    // Selects the page before changing its widgets; showPage then selects it again for itself. For
    // mail 3 of 12 the text reads "3/12".
    if (modifyPage(true)) {
        ez().SetProgressBarPosition(mMonoProgressBar, mMonoProgressBarPos);
        setText(mMonoMailCountString, QStringLiteral("%1/%2").arg(mDownloadedMails).arg(mMaxMails));
    }
    showPage(true);
}

void LCDPOP3DownloadScreen::updateColorScreen()
{
    if (modifyPage(false)) {
        ez().SetProgressBarPosition(mColorProgressBar, mColorProgressBarPos);
        setText(mColorMailCountString, QStringLiteral("%1/%2").arg(mDownloadedMails).arg(mMaxMails));
    }
    showPage(false);
}

// The counts are not reset here, so the page shows whatever setCurrentMailNum stored last, or
// "0/0" before its first call.
void LCDPOP3DownloadScreen::becomeActiveState()
{
    LCDPOP3BaseScreen::becomeActiveState();
    showAppNameInHeader();
}
