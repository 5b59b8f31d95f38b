#pragma once

#include "AppletClock.h"
#include "EZ_LCD_Extended.h"
#include "SoftButtonHost.h"

#include <QImage>
#include <QLocale>
#include <QSizeF>

#include <memory>

class ClockglanceController;
class CLCDPopup;
class CLCDText;

// The clock applet: an analog clock with the date (and on the monochrome LCD
// the digital time) on both LCDs, drawn on a 0.15 s tick. Left and right on
// the colour LCD step the colour face; menu shows a popup whose OK opens the
// settings window.
class ClockglanceScreen : public SoftButtonHost {
public:
    static constexpr int kTick = 150;
    static constexpr int kDisabledTick = 1000;

    ClockglanceScreen(ClockglanceController& controller, applet::AppletClock& clock);
    ~ClockglanceScreen() override;

    void run();
    void onConfigure();
    void onNotification(uint32_t code);
    void onAppletEnabled();
    void onAppletDisabled();
    void fireTimer();
    void displayMonochrome();
    void displayColor();
    bool isMonoChromeDeviceFound() const { return mEzLcd.IsMonoDevicesFound(); }
    bool isColorDeviceFound() const { return mEzLcd.IsColorDevicesFound(); }
    void updateScreen();

    void lcdButtonDown(unsigned long mask);
    void lcdButtonUp(unsigned long) {}
    void okSoftButtonPressed();
    void cancelSoftButtonPressed();
    void displayConfigureMenu();
    bool isPopupShown() const;
    // Where the popup's box lies on the colour page.
    QRectF popupBox() const;

    float prevSecond() const { return mPrevSecond; }
    int backgroundBuilds() const { return m_backgroundBuilds; }
    CEZLcdExt& ez() { return mEzLcd; }
    const QImage& colorClockImage() const { return mColorClockImage; }
    const QImage& monoClockImage() const { return mMonoClockImage; }
    // The monochrome page's date box.
    const CLCDText* monochromeDateText() const;

protected:
    void OnLCDButtonDown(int mask) override { lcdButtonDown(static_cast<unsigned long>(mask)); }
    void OnLCDButtonUp(int mask) override { lcdButtonUp(static_cast<unsigned long>(mask)); }
    bool IsCurrentDeviceColor(int32_t device) const override { return mEzLcd.IsCurrentDeviceColor(device); }

private:
    void startTimer(int milliseconds);
    QImage drawColorClock();
    // The date fitted into the monochrome page's date box, measured again
    // only when the day or the locale changes.
    void setMonochromeDate(const QDate& date);

    ClockglanceController& m_controller;
    applet::AppletClock& m_clock;
    CEZLcdExt mEzLcd;
    EzWidgetHandle bitmapObject = kNoWidget;
    EzWidgetHandle timetextObject = kNoWidget;
    EzWidgetHandle textObject = kNoWidget;
    EzWidgetHandle bitmapColorObject = kNoWidget;
    EzWidgetHandle dateColorObject = kNoWidget;
    EzWidgetHandle mPopupMenu = kNoWidget;
    float mPrevSecond = 0;
    float mSeconds = 0;
    std::unique_ptr<applet::AppletTimer> mTimer;
    QImage mColorClockImage;
    QImage mMonoClockImage;
    QImage mColorClockBackground;
    bool mRedrawBackground = true;
    bool mAppletEnabled = true;
    int m_backgroundBuilds = 0;
    QDate mMonoDateShown;
    QLocale mMonoDateLocale;
};

// The date as the locale writes it in full ("Monday, 14 December 2026").
QString dateStringWithSystemFormat(const QDateTime& now);

// The date as the monochrome LCD's date box shows it.
struct FittedDate {
    QString text;  // one or two lines, joined by "\n"
    int pointSize; // the font size it fits in
};

// The locale's full date with its weekday on a line of its own, in the
// largest size from 9 points down to 7 at which no line is wider
// than the box and all lines fit its height; where none does, the month and
// then the weekday are abbreviated, and last the locale's short date is
// taken. So nothing is cut mid-letter and the year is never wrapped away
// from its date.
FittedDate fitMonochromeDate(const QDate& date, const QLocale& locale, const QString& face, int weight,
                             const QSizeF& box);
inline constexpr int kMonochromeDatePoints[] = {9, 8, 7};
// The time as "hh:mm:ss AM " in the locale's am/pm texts.
QString clockTimeString(const QDateTime& now);
