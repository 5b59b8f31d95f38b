/*
 * Runs the clock applet on the LCD: builds the monochrome and colour controls once, then redraws
 * them from a repeating timer and answers the soft buttons. A drawing tick asks the controller for
 * its settings and redraws when the second or a colour setting has changed; a sweeping colour hand
 * is redrawn on the ticks between as well. mPrevSecond carries the hand's position from tick to
 * tick, and mRedrawBackground marks the layered colour background as stale. The settings window
 * gets the same pictures while it is visible.
 */
#include "ClockglanceScreen.h"

#include "AppletEnvironment.h"
#include "ClockRendering.h"
#include "ClockglanceLog.h"
#include "ClockglanceController.h"
#include "ClockglanceSettingsWindow.h"
#include "LCDPopup.h"
#include "LCDFonts.h"
#include "LCDText.h"

#include "platform/StringTable.h"
#include "platform/UserDefaults.h"

#include <QLocale>

#include <cmath>

QString dateStringWithSystemFormat(const QDateTime& now)
{
    return QLocale().toString(now.date(), QLocale::LongFormat);
}

namespace {

// Where a date pattern names the weekday ("dddd" or "ddd", outside quoted
// text): its start and length; length 0 when it names none.
std::pair<qsizetype, qsizetype> weekdayInPattern(const QString& pattern)
{
    bool quoted = false;
    for (qsizetype i = 0; i < pattern.size(); ++i) {
        // A doubled quote flips the state twice and so leaves it as it was.
        if (pattern[i] == u'\'') {
            quoted = !quoted;
            continue;
        }
        // At least three letters are needed, since d and dd stand for the day of the month.
        if (quoted || !QStringView(pattern).sliced(i).startsWith(u"ddd"))
            continue;
        return {i, QStringView(pattern).sliced(i).startsWith(u"dddd") ? 4 : 3};
    }
    return {0, 0};
}

bool isSeparator(QChar c)
{
    return c.isSpace() || c == u',' || c == u'\u060C' || c == u'\u3001';
}

// The date in `pattern` with the weekday on a line of its own: first when the
// pattern starts with it, else last; the separators between the two lines
// go.
QString twoLineDate(const QDate& date, const QLocale& locale, const QString& pattern)
{
    const auto [at, length] = weekdayInPattern(pattern);
    if (length == 0)
        return locale.toString(date, pattern);
    // "dddd, MMMM d, yyyy" is cut after 4 characters, and trimming leaves "MMMM d, yyyy" for the
    // second line; "d MMMM yyyy, dddd" is cut at 13. A weekday in the middle starts the second
    // line and takes the rest of the pattern with it.
    const qsizetype cut = at == 0 ? length : at;
    QString first = pattern.first(cut);
    QString second = pattern.sliced(cut);
    while (!first.isEmpty() && isSeparator(first.back()))
        first.chop(1);
    while (!second.isEmpty() && isSeparator(second.front()))
        second.remove(0, 1);
    return locale.toString(date, first) + u'\n' + locale.toString(date, second);
}

// Whether every line of `text` fits the box's width unbroken and all of them
// its height, as the date box lays text out.
bool fitsBox(const QString& text, const QFont& font, const QSizeF& box)
{
    const QFontMetricsF metrics = lcdfonts::metrics(font);
    const int flags = Qt::AlignTop | Qt::TextIncludeTrailingSpaces;
    const QSizeF natural = metrics.size(flags, text);
    // The rectangle is made far taller than the text needs, so only its width can force a break; a
    // wrapped height above the natural one means that a line was broken.
    const QRectF wrapped = metrics.boundingRect(QRectF(0, 0, box.width(), 1.0e6), flags | Qt::TextWordWrap, text);
    // The small allowance absorbs rounding: a height of 28.0000005 still counts as 28 and not 29.
    return natural.width() <= box.width() && wrapped.height() <= natural.height()
           && std::ceil(natural.height() - 1.0e-6) <= box.height();
}

} // namespace

// Tries the wordings from the fullest to the short format and, for each, the sizes in the order of
// kMonochromeDatePoints, so a fuller wording at a later size wins over a shorter one at the first.
// If nothing fits, the short date is returned at the last size, on one line and unchecked.
FittedDate fitMonochromeDate(const QDate& date, const QLocale& locale, const QString& face, int weight,
                             const QSizeF& box)
{
    QString pattern = locale.dateFormat(QLocale::LongFormat);
    QStringList patterns{pattern};
    // The replacements add up: "dddd, MMMM d, yyyy" becomes "dddd, MMM d, yyyy" and then "ddd, MMM
    // d, yyyy". A step that changes nothing adds no candidate.
    for (const auto& [full, shortened] : {std::pair{"MMMM", "MMM"}, std::pair{"dddd", "ddd"}}) {
        pattern.replace(QLatin1StringView(full), QLatin1StringView(shortened));
        if (pattern != patterns.last())
            patterns.append(pattern);
    }
    patterns.append(locale.dateFormat(QLocale::ShortFormat));
    for (const QString& candidate : std::as_const(patterns)) {
        const QString text = twoLineDate(date, locale, candidate);
        for (const int points : kMonochromeDatePoints) {
            if (fitsBox(text, lcdfonts::makeFontOrDefault(face, weight, points), box))
                return {text, points};
        }
    }
    return {locale.toString(date, QLocale::ShortFormat), kMonochromeDatePoints[std::size(kMonochromeDatePoints) - 1]};
}

QString clockTimeString(const QDateTime& now)
{
    const QLocale locale;
    const QTime time = now.time();
    // Hours 0 and 12 both read 12, and 13 reads 1, which is padded to 01.
    const int hour12 = time.hour() % 12 == 0 ? 12 : time.hour() % 12;
    return QStringLiteral("%1:%2:%3 %4 ")
        .arg(hour12, 2, 10, QLatin1Char('0'))
        .arg(time.minute(), 2, 10, QLatin1Char('0'))
        .arg(time.second(), 2, 10, QLatin1Char('0'))
        .arg(time.hour() < 12 ? locale.amText() : locale.pmText());
}

ClockglanceScreen::ClockglanceScreen(ClockglanceController& controller, applet::AppletClock& clock)
    : SoftButtonHost(SoftButtonVariant::DeviceTested), m_controller(controller), m_clock(clock)
{
    const platform::StringTable strings = platform::StringTable::mainTable();
    CLCDConnectionOptions options;
    // The callbacks hold `this`, so the screen must stay at its address for as long as the
    // connection can call them.
    options.onConfigure = [this] { onConfigure(); };
    options.onNotification = [this](uint32_t code) { onNotification(code); };
    options.iconName = QStringLiteral("Clockglance.icns");
    const qvLcdSoftbuttonsChangedContext buttons = SoftButtonContext();
    mEzLcd.Initialize(strings.lookup(QStringLiteral("CLockAppletName"), QStringLiteral("Clockglance")), kAppletBoth,
                      true, true, nullptr, &buttons, std::move(options));
    StartSoftButtonQueue();
    mEzLcd.QuitAppletOnConnectionLoss(true, &controller.defaults());

    mEzLcd.ModifyMonochromePages();
    mEzLcd.ModifyControlsOnPage(0);
    bitmapObject = mEzLcd.AddBitmap(160, 43);
    mEzLcd.SetOrigin(bitmapObject, 0, 0);
    if (CLCDBase* bitmap = EzWidgetTable::Instance().Find(bitmapObject)) {
        // Narrowed from the 160 pixels it was added with to the clock's own 43, which leaves the
        // columns from 48 on to the two texts.
        bitmap->SetSize(43, 43);
        bitmap->SetBackgroundColor(QColor(Qt::white));
    }
    timetextObject = mEzLcd.AddText(kEzStaticText, QV_TEXT_SIZE_3, 0, 2, 1, 700);
    textObject = mEzLcd.AddText(kEzStaticText, QV_TEXT_SIZE_3, 0, 2, 1, 700);
    if (auto* time = dynamic_cast<CLCDText*>(EzWidgetTable::Instance().Find(timetextObject))) {
        time->SetOrigin(48, 0);
        time->SetSize(112, 14);
        time->SetFontPointSize(11);
        time->SetAlignment(1);
        time->SetFontColor(Qt::white);
    }
    if (auto* date = dynamic_cast<CLCDText*>(EzWidgetTable::Instance().Find(textObject))) {
        // Right-aligned, its last column one inside the LCD's edge.
        date->SetOrigin(48, 14);
        date->SetSize(111, 28);
        // A starting size only; setMonochromeDate() replaces it with the fitted one.
        date->SetFontPointSize(9);
        date->SetWordWrap(true);
        date->SetAlignment(1);
        date->SetFontColor(Qt::white);
    }

    if (mEzLcd.ModifyColorPages()) {
        mEzLcd.ModifyControlsOnPage(0);
        bitmapColorObject = mEzLcd.AddBitmap(320, 240);
        mEzLcd.SetOrigin(bitmapColorObject, 0, 0);
        dateColorObject = mEzLcd.AddText(kEzStaticText, QV_TEXT_SIZE_1, 0, 2, 1, 700);
        if (auto* date = dynamic_cast<CLCDText*>(EzWidgetTable::Instance().Find(dateColorObject))) {
            date->SetOrigin(33, 7);
            date->SetSize(278, 22);
            date->SetWordWrap(true);
            date->SetLineBreakMode(4);
            date->SetAlignment(0);
            date->SetFontColor(Qt::white);
        }
        mPopupMenu = mEzLcd.AddPopup();
        if (auto* popup = dynamic_cast<CLCDPopup*>(EzWidgetTable::Instance().Find(mPopupMenu))) {
            popup->SetBitmaps(clockglance::appletPicture(QStringLiteral("ok.png")),
                              clockglance::appletPicture(QStringLiteral("cancel.png")));
            // Black at 0.6 over the clock; the popup draws with its colour's
            // alpha (its alpha levels are only stored).
            popup->SetColor(QColor::fromRgbF(0, 0, 0, 0.6f));
            // 153 is 0.6 of 255, matching the alpha of the colour above.
            popup->SetAlpha(153, 153);
            popup->SetText(QString(), strings.lookup(QStringLiteral("IDS_MENU_CONFIGURE"), QStringLiteral("Configure")),
                           strings.lookup(QStringLiteral("IDS_CANCEL"), QStringLiteral("Cancel")));
            popup->Show(false);
        }
    }
}

ClockglanceScreen::~ClockglanceScreen()
{
    // The timer goes first, so that no tick runs while the rest is taken down.
    mTimer.reset();
    StopSoftButtonQueue();
}

void ClockglanceScreen::startTimer(int milliseconds)
{
    // The old repeat is dropped before the new one is made, so that two never tick side by side.
    mTimer.reset();
    mTimer = m_clock.repeat(milliseconds, [this] { fireTimer(); });
}

void ClockglanceScreen::run()
{
    startTimer(kTick);
}

void ClockglanceScreen::onConfigure()
{
    m_controller.configure();
}

void ClockglanceScreen::onNotification(uint32_t code)
{
    qCDebug(lcClockglance, "notification %u", code);
    // Code 4 disables the applet and 5 enables it. The timer keeps running while disabled, at the
    // other interval, and its ticks then only call Update(). Other codes are just logged.
    if (code == 4) {
        mAppletEnabled = false;
        onAppletDisabled();
    } else if (code == 5) {
        mAppletEnabled = true;
        onAppletEnabled();
    }
}

void ClockglanceScreen::onAppletEnabled()
{
    startTimer(kTick);
}

void ClockglanceScreen::onAppletDisabled()
{
    startTimer(kDisabledTick);
}

void ClockglanceScreen::fireTimer()
{
    if (!mAppletEnabled) {
        mEzLcd.Update(1);
        return;
    }
    m_controller.setMonoEnable(isMonoChromeDeviceFound());
    m_controller.setColorEnable(isColorDeviceFound());
    // Leaves before the change flag is read, so a setting changed with no device present still
    // takes effect once one appears.
    if (!isMonoChromeDeviceFound() && !isColorDeviceFound()) {
        mEzLcd.Update(1);
        return;
    }
    const bool sweep = m_controller.sweepSecHandStatus();
    const bool colorHand = m_controller.colorSecHandStatus();
    const bool changed = m_controller.hasColorConfigChanged();
    if (changed) {
        mRedrawBackground = true;
        m_controller.setColorConfigDidChange(false);
    }
    const float previous = mPrevSecond;
    const float second = static_cast<float>(m_clock.now().time().second());
    // A setting changed in mid-second must not pull the hand back: at 12.45 with the clock at 12
    // the position stays, while at 11.9 it moves to 12.
    if (changed && second > previous)
        mPrevSecond = second;
    // The fraction comes from the sweep and is cut off before comparing: 12.45 still belongs to
    // second 12.
    const bool newSecond = second != std::floor(previous);
    bool redraw = false;
    if (changed || newSecond) {
        if (!changed)
            mPrevSecond = second;
        redraw = true;
    } else {
        // Between seconds the position creeps on by 0.15 a tick, so six ticks take it from 12 to
        // about 12.9; a new second sets it to the whole number again.
        mPrevSecond = static_cast<float>(static_cast<double>(previous) + 0.15);
    }
    mSeconds = mPrevSecond;
    if (redraw && isMonoChromeDeviceFound())
        displayMonochrome();
    // The sweep needs a colour redraw on the ticks between seconds too; without it, a new second
    // or a changed setting is the only reason to draw.
    if (redraw || (colorHand && sweep)) {
        if (isColorDeviceFound())
            displayColor();
        mEzLcd.Update(1);
    }
}

void ClockglanceScreen::displayMonochrome()
{
    const QDateTime now = m_clock.now();
    const clockglance::ClockTime time{now.time().hour(), now.time().minute(), now.time().second(), mSeconds};
    clockglance::drawClock(mMonoClockImage, m_controller.clockImage(), m_controller.secHandStatus() != 0, time);
    mEzLcd.ModifyMonochromePages();
    mEzLcd.ModifyControlsOnPage(0);
    mEzLcd.SetBitmap(bitmapObject, mMonoClockImage);
    setMonochromeDate(now.date());
    mEzLcd.SetText(timetextObject, clockTimeString(now));
    if (mEzLcd.IsDeviceAvailable(kDisplayMonochrome))
        mEzLcd.ShowPage(0);
    if (m_controller.window()->isVisible())
        m_controller.updateDisplay(mMonoClockImage);
}

const CLCDText* ClockglanceScreen::monochromeDateText() const
{
    return dynamic_cast<const CLCDText*>(EzWidgetTable::Instance().Find(textObject));
}

void ClockglanceScreen::setMonochromeDate(const QDate& date)
{
    auto* text = dynamic_cast<CLCDText*>(EzWidgetTable::Instance().Find(textObject));
    if (!text)
        return;
    const QLocale locale;
    // Fitting measures several wordings in several sizes, so it runs only when the date or the
    // default locale differs from the last one fitted. Both are recorded once the control is
    // found, so a missing control does not mark the date as shown.
    if (date != mMonoDateShown || locale != mMonoDateLocale) {
        mMonoDateShown = date;
        mMonoDateLocale = locale;
        const FittedDate fitted = fitMonochromeDate(date, locale, text->GetFontFaceName(), text->GetFont().weight(),
                                                    text->GetSize());
        text->SetFontPointSize(fitted.pointSize);
        mEzLcd.SetText(textObject, fitted.text);
    }
}

QImage ClockglanceScreen::drawColorClock()
{
    // Loading and layering the four pictures is kept out of the sweep's ticks; the result is
    // reused until a colour setting changes.
    if (mRedrawBackground) {
        clockglance::drawClockBackground(mColorClockBackground,
                                         clockglance::appletPicture(QStringLiteral("bkgnd_clock.png")),
                                         clockglance::appletPicture(m_controller.clockImageName()),
                                         clockglance::appletPicture(QStringLiteral("header_teal.png")),
                                         clockglance::appletPicture(QStringLiteral("icon_clock.png")));
        ++m_backgroundBuilds;
        mRedrawBackground = false;
    }
    const QDateTime now = m_clock.now();
    const clockglance::ClockTime time{now.time().hour(), now.time().minute(), now.time().second(), mPrevSecond};
    clockglance::drawColorClock(mColorClockImage, mColorClockBackground, m_controller.colorSecHandStatus(), time);
    return mColorClockImage;
}

void ClockglanceScreen::displayColor()
{
    const QImage clock = drawColorClock();
    if (!mEzLcd.ModifyColorPages())
        return;
    mEzLcd.ModifyControlsOnPage(0);
    mEzLcd.SetBitmap(bitmapColorObject, clock);
    mEzLcd.SetText(dateColorObject, dateStringWithSystemFormat(m_clock.now()));
    if (mEzLcd.IsDeviceAvailable(kDisplayColor))
        mEzLcd.ShowPage(0);
    if (m_controller.window()->isVisible())
        m_controller.updateColorDisplay(clock);
}

// Sends a change of the popup at once instead of leaving it to the next redraw.
void ClockglanceScreen::updateScreen()
{
    if (isColorDeviceFound() && mEzLcd.ModifyColorPages() && mEzLcd.IsConnected())
        mEzLcd.ShowPage(0);
    mEzLcd.Update(1);
}

void ClockglanceScreen::lcdButtonDown(unsigned long mask)
{
    // The mask is compared as a whole, so two buttons in one mask match no case.
    switch (mask) {
    case 0x100: m_controller.setPrevClockFace(); break;
    case 0x200: m_controller.setNextClockFace(); break;
    case 0x400: okSoftButtonPressed(); break;
    case 0x800: cancelSoftButtonPressed(); break;
    case 0x4000: displayConfigureMenu(); break;
    default: break;
    }
}

QRectF ClockglanceScreen::popupBox() const
{
    const CLCDBase* popup = EzWidgetTable::Instance().Find(mPopupMenu);
    // Without a popup in the widget table the rectangle is empty.
    return popup ? QRectF(popup->GetOrigin(), popup->GetSize()) : QRectF();
}

bool ClockglanceScreen::isPopupShown() const
{
    const CLCDBase* popup = EzWidgetTable::Instance().Find(mPopupMenu);
    return popup && popup->IsVisible();
}

// One button both opens and closes the menu: a second press hides it.
void ClockglanceScreen::displayConfigureMenu()
{
    mEzLcd.SetVisible(mPopupMenu, !isPopupShown());
    updateScreen();
}

void ClockglanceScreen::okSoftButtonPressed()
{
    // With the menu closed the button does nothing, so it cannot open the settings window by
    // itself.
    if (!isPopupShown())
        return;
    // Hidden and sent before the settings window opens, so that the menu does not stay on the LCD
    // meanwhile.
    mEzLcd.SetVisible(mPopupMenu, false);
    updateScreen();
    m_controller.configure();
}

// Needs no check that the menu is open, since hiding it again changes nothing and no setting is
// touched.
void ClockglanceScreen::cancelSoftButtonPressed()
{
    mEzLcd.SetVisible(mPopupMenu, false);
    updateScreen();
}
