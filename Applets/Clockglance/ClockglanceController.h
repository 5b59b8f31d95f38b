#pragma once

#include "AppletClock.h"

#include <QImage>
#include <QString>
#include <QVariantMap>

#include <memory>
#include <vector>

namespace platform {
class UserDefaults;
}
class ClockglanceScreen;
class LCDPerformanceScreen;
class ClockglanceSettingsWindow;

// The program's central object: starts the clock applet and the performance
// monitor (each with its own connection to Vistrel), holds the face model the
// clock draws, keeps it in the user defaults and owns the settings window.
//
// Stored under "clockSettings" {"selectedFace" 0-14, "secondHandStatus"},
// "SelectedCell" (the face matrix's cell) and "colorclockSettings"
// {"colorselectedFace" 15-17, "colorsecondHandStatus",
// "sweepsecondHandStatus", "ColorSelectedCell"}. A key missing or out of
// range reads as its default without disturbing the others.
class ClockglanceController {
public:
    static constexpr int kMonochromeFaces = 15;
    static constexpr int kDefaultFace = 6;
    static constexpr int kHiddenTabFace = 12;
    static constexpr int kFirstColorFace = 15;
    static constexpr int kLastColorFace = 17;

    struct Options {
        // Root of /proc for the performance monitor.
        QString procRoot = QStringLiteral("/");
        // Switches the monitor to 16 simulated processors.
        bool simulate = false;
        // Tells the monitor's sampler to quit with Vistrel (off in tests that
        // own the process).
        bool quitWithVistrel = true;
    };

    ClockglanceController(platform::UserDefaults& defaults, applet::AppletClock& clock, Options options);
    ~ClockglanceController();
    ClockglanceController(const ClockglanceController&) = delete;
    ClockglanceController& operator=(const ClockglanceController&) = delete;

    // Restores the settings and starts both applets' timers.
    void awakeFromNib();

    // The face model.
    QImage clockImage() const { return mImage; }
    int clockImageFace() const { return mImageFace; }
    void setClockImage(int face);
    QString clockImageName() const { return mClockImageName; }
    void setClockImageName(const QString& name);
    bool colorSecHandStatus() const { return mColorSecHandStatus; }
    void setColorSecHandStatus(bool on);
    bool sweepSecHandStatus() const { return mSweepSecHandStatus; }
    void setSweepSecHandStatus(bool on);
    int secHandStatus() const { return mSecondHandStatus; }
    void setSecHandStatus(int on) { mSecondHandStatus = on; }
    bool hasColorConfigChanged() const { return mColorConfigChanged; }
    void setColorConfigDidChange(bool changed) { mColorConfigChanged = changed; }
    int selectedClockFaceIndex() const { return mSelectedFace; }
    int lastSelectedColorFaceTag() const { return mLastSelectedColorFaceTag; }
    const std::vector<QImage>& clockImages() const { return mClockImagesArray; }
    static QString framePictureOf(int colorFace);

    void setDefaultSettingsForClockDisplay();
    void writeToUserDefaults();
    void setPrevClockFace();
    void setNextClockFace();

    // The settings window.
    void configure();
    void ok();
    void cancel();
    // A face picture of the window clicked.
    void setAndDisplayClickedImage(int face);
    void setMonoEnable(bool enable);
    void setColorEnable(bool enable);
    // The pictures the LCDs show, previewed in the window.
    void updateDisplay(const QImage& picture);
    void updateColorDisplay(const QImage& picture);
    ClockglanceSettingsWindow* window() const { return mConfigWindow.get(); }

    ClockglanceScreen* clockScreen() const { return mClockScreen.get(); }
    LCDPerformanceScreen* performanceScreen() const { return mPerformanceScreen.get(); }
    platform::UserDefaults& defaults() const { return m_defaults; }

private:
    friend class ClockglanceSettingsWindow;
    void stepColorFace(int step);

    platform::UserDefaults& m_defaults;
    std::vector<QImage> mClockImagesArray;
    QImage mImage;
    int mImageFace = -1;
    int mSelectedFace = kDefaultFace;
    int mSmileySelectedFace = kHiddenTabFace;
    int mSecondHandStatus = 1;
    int mLastSelectedCell = kDefaultFace;
    QString mClockImageName;
    int mLastSelectedColorFaceTag = kFirstColorFace;
    bool mColorSecHandStatus = true;
    bool mSweepSecHandStatus = false;
    bool mColorConfigChanged = false;
    std::unique_ptr<ClockglanceSettingsWindow> mConfigWindow;
    std::unique_ptr<ClockglanceScreen> mClockScreen;
    std::unique_ptr<LCDPerformanceScreen> mPerformanceScreen;
};
