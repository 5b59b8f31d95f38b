#pragma once

#include "AppletClock.h"
#include "EZ_LCD_Extended.h"
#include "PerformanceSampling.h"

#include <QImage>

#include <array>
#include <memory>
#include <vector>

// The performance monitor: once a second the processors' and the memory's
// load, on the monochrome LCD as labelled bars with percentages, on the
// colour LCD as needle meters (one large, or one small per processor for two
// or four) and a block bar for memory. A change of the processor count hides
// the old layout's widgets; a figure that cannot be read keeps the last bar
// and text.
class LCDPerformanceScreen {
public:
    LCDPerformanceScreen(applet::AppletClock& clock, const QString& procRoot, bool simulate, bool quitWithVistrel);
    ~LCDPerformanceScreen();

    void run();
    void timerFired();

    // Draws the needle of a meter into the picture (value 0 to 100: left,
    // down, right); pivot 11 pixels down, or 11 + drop.
    static void drawNeedleWithImage(QImage& picture, float value, int drop = 0, double width = 1.0);

    clockglance::PerformanceSampler& sampler() { return m_sampler; }
    CEZLcdExt& ez() { return mPerformanceConnection; }
    uint32_t layoutCpuCount() const { return mNoofCPUs; }
    QString cpuPercentageText() const { return m_cpuText; }
    QString ramPercentageText() const { return m_ramText; }
    // Widgets of the current colour layout that are shown.
    int visibleMeters() const;

private:
    void initialiseMonochromeControls();
    void initialiseColorControls();
    void initialiseColorCPUBar();
    void drawMonoCPUMeterWith(float first, float second);
    void drawCPUMeterWith(float first, float second);
    void draw4CPUMeterWith(const float* values);
    void drawCPUMeterWithValue(float value);
    void forgetColorLayout();
    void forgetMonochromeBars();
    EzWidgetHandle makeBar(int x, int y, int width, int height);
    void drawSmallMeter(int index, int x, int y, int labelX, int labelY, float value);

    struct Meter {
        EzWidgetHandle dial = kNoWidget;
        EzWidgetHandle hilite = kNoWidget;
        EzWidgetHandle label = kNoWidget;
    };

    applet::AppletClock& m_clock;
    clockglance::PerformanceSampler m_sampler;
    CEZLcdExt mPerformanceConnection;
    std::unique_ptr<applet::AppletTimer> mTimer;
    uint32_t mNoofCPUs = 1;
    uint32_t prevCPUCount = 0;
    EzWidgetHandle mCPUTextField = kNoWidget, mRAMTextField = kNoWidget;
    EzWidgetHandle mCPUPercentageTextField = kNoWidget, mRAMPercentageTextField = kNoWidget;
    EzWidgetHandle mMonoCPUProgressBar = kNoWidget, mMonoCPU1ProgressBar = kNoWidget, mMonoCPU2ProgressBar = kNoWidget;
    EzWidgetHandle mRAMProgressBar = kNoWidget;
    EzWidgetHandle mColorRAMProgressTestBar = kNoWidget, mColorRAMTextField = kNoWidget;
    std::array<Meter, 4> m_smallMeters{};
    Meter m_largeMeter;
    // Every meter widget made, to hide the old layout's on a change.
    std::vector<EzWidgetHandle> m_layoutWidgets;
    QImage mHiliteImage;
    float m_lastCpu = 0;
    QString m_cpuText;
    QString m_ramText;
};
