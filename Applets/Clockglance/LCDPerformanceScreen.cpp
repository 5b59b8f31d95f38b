/*
 * Shows CPU and memory load once a second, as bars on the monochrome LCD and as needle dials with
 * a memory bar on the colour LCD. The constructor starts the sampler before it builds the widgets,
 * because the number of CPU entries picks the first colour layout; run() then starts the timer.
 * Each timerFired() reads the sampler, redraws the pages of the LCDs found and compares the CPU
 * count with the last tick's. When the count has changed, the CPU widgets are hidden and their
 * handles dropped, and the draw methods make new ones on demand.
 */
#include "LCDPerformanceScreen.h"

#include "AppletEnvironment.h"
#include "ClockRendering.h"
#include "LCDProgressBar.h"
#include "LCDProgressBarEx.h"
#include "LCDText.h"

#include "platform/StringTable.h"

#include <QPainter>

#include <cmath>
#include <numbers>

namespace {

// Limits the CPUs read per tick and sizes the array of figures. It must stay at 4 or more, since
// draw4CPUMeterWith() reads four values.
constexpr int kMaxFigures = 16;

QString text(const char* key, const char* fallback)
{
    return platform::StringTable::mainTable().lookup(QLatin1String(key), QLatin1String(fallback));
}

// Gives null if Find() gives null or the widget is of another type, so callers test the result
// before use.
template <typename Widget>
Widget* widget(EzWidgetHandle handle)
{
    return dynamic_cast<Widget*>(EzWidgetTable::Instance().Find(handle));
}

// A points value of 0 keeps the font size chosen in AddText().
void styleText(EzWidgetHandle handle, int x, int y, int width, int height, int points = 0, int alignment = 0)
{
    if (auto* label = widget<CLCDText>(handle)) {
        label->SetOrigin(x, y);
        label->SetSize(width, height);
        if (points)
            label->SetFontPointSize(points);
        label->SetAlignment(alignment);
        label->SetFontColor(Qt::white);
    }
}

// The sign is passed as an argument, which avoids escaping it in the format: 12.5 gives "12.50 %".
QString percentage(float value)
{
    return QString::asprintf("%0.2f %s", static_cast<double>(value), "%");
}

} // namespace

LCDPerformanceScreen::LCDPerformanceScreen(applet::AppletClock& clock, const QString& procRoot, bool simulate,
                                           bool quitWithVistrel)
    : m_clock(clock), m_sampler(procRoot)
{
    m_sampler.mShouldSimulate = simulate;
    CLCDConnectionOptions options;
    options.iconName = QStringLiteral("Clockglance.icns");
    mPerformanceConnection.Initialize(text("PerformanceAppletName", "Performance Monitor"), kAppletBoth, true, true,
                                      nullptr, nullptr, std::move(options));
    if (quitWithVistrel)
        mPerformanceConnection.QuitAppletOnConnectionLoss(true);
    if (simulate)
        m_sampler.initialiseSimulatedCPULoadInfo();
    else
        m_sampler.initialiseCPULoadInfo();
    initialiseMonochromeControls();
    initialiseColorControls();
}

LCDPerformanceScreen::~LCDPerformanceScreen() = default;

void LCDPerformanceScreen::run()
{
    mTimer = m_clock.repeat(1000, [this] { timerFired(); });
}

// The range is 0 to 100, so later positions are given straight in percent. Place and size are
// fixed here; updates only move the position.
EzWidgetHandle LCDPerformanceScreen::makeBar(int x, int y, int width, int height)
{
    const EzWidgetHandle bar = mPerformanceConnection.AddProgressBar(QV_PROGRESS_FILLED);
    mPerformanceConnection.SetOrigin(bar, x, y);
    mPerformanceConnection.SetProgressBarSize(bar, width, height);
    if (auto* progress = widget<CLCDProgressBar>(bar)) {
        progress->SetRange(0, 100);
        progress->SetPos(0);
        progress->SetForegroundColor(Qt::white);
        progress->SetBackgroundColor(QColor(Qt::black));
    }
    return bar;
}

void LCDPerformanceScreen::initialiseMonochromeControls()
{
    if (!mPerformanceConnection.ModifyMonochromePages())
        return;
    mPerformanceConnection.ModifyControlsOnPage(0);
    const QString cpuLabel = text("CPULabel", "CPU");
    const QString ramLabel = text("RAMLabel", "RAM");
    mCPUTextField = mPerformanceConnection.AddText(kEzStaticText, QV_TEXT_SIZE_2, 0, 2, 1, 700);
    styleText(mCPUTextField, 11, 1, 160, 13);
    mPerformanceConnection.SetText(mCPUTextField, cpuLabel);
    mMonoCPUProgressBar = makeBar(12, 14, 136, 6);
    mCPUPercentageTextField = mPerformanceConnection.AddText(kEzStaticText, QV_TEXT_SIZE_2, 0, 2, 1, 700);
    // The box ends at x = 80 + 68 = 148, level with the right end of the bar below it, 12 + 136.
    styleText(mCPUPercentageTextField, 80, 1, 68, 13, 0, 1);
    mRAMTextField = mPerformanceConnection.AddText(kEzStaticText, QV_TEXT_SIZE_2, 0, 2, 1, 700);
    styleText(mRAMTextField, 11, 24, 160, 13);
    mPerformanceConnection.SetText(mRAMTextField, ramLabel);
    mRAMProgressBar = makeBar(12, 37, 136, 6);
    mRAMPercentageTextField = mPerformanceConnection.AddText(kEzStaticText, QV_TEXT_SIZE_2, 0, 2, 1, 700);
    styleText(mRAMPercentageTextField, 80, 24, 68, 13, 0, 1);
}

void LCDPerformanceScreen::initialiseColorControls()
{
    if (!mPerformanceConnection.ModifyColorPages())
        return;
    mPerformanceConnection.ModifyControlsOnPage(0);
    const auto addPicture = [this](int x, int y, int width, int height, const QString& name) {
        const EzWidgetHandle handle = mPerformanceConnection.AddBitmap(width, height);
        mPerformanceConnection.SetOrigin(handle, x, y);
        mPerformanceConnection.SetBitmap(handle, clockglance::appletPicture(name));
    };
    addPicture(0, 0, 320, 240, QStringLiteral("bkgnd_perfmon.png"));
    addPicture(0, 0, 320, 30, QStringLiteral("header_teal.png"));
    addPicture(3, 3, 24, 24, QStringLiteral("icon_clock.png"));
    const EzWidgetHandle title = mPerformanceConnection.AddText(kEzStaticText, QV_TEXT_SIZE_1, 0, 2, 1, 700);
    styleText(title, 33, 7, 278, 20);
    if (auto* label = widget<CLCDText>(title))
        label->SetWordWrap(true);
    mPerformanceConnection.SetText(title, text("PerformanceAppletName", "Performance Monitor"));
    initialiseColorCPUBar();
    mColorRAMProgressTestBar = mPerformanceConnection.AddProgressBarEx(QV_PROGRESS_DOTTED);
    mPerformanceConnection.SetOrigin(mColorRAMProgressTestBar, 10, 205);
    mPerformanceConnection.SetProgressBarSize(mColorRAMProgressTestBar, 300, 20);
    if (auto* bar = widget<CLCDProgressBarEx>(mColorRAMProgressTestBar)) {
        bar->SetBitmapBackground(QStringLiteral("progressbar_bckgnd.png"), QStringLiteral("png"));
        bar->SetBitmapBlock(QStringLiteral("progressbar_block_on.png"), QStringLiteral("progressbar_block_off.png"),
                            QStringLiteral("png"));
        bar->SetRange(0, 100);
        bar->SetForegroundColor(Qt::black);
        bar->SetBackgroundColor(QColor(Qt::black));
        bar->SetPos(0);
    }
    mColorRAMTextField = mPerformanceConnection.AddText(kEzStaticText, QV_TEXT_SIZE_1, 0, 2, 1, 700);
    styleText(mColorRAMTextField, 12, 208, 40, 20, 14);
    mPerformanceConnection.SetText(mColorRAMTextField, text("RAMLabel", "RAM"));
}

// Picks the layout to show before the first tick: four entries give four small dials, two give
// two, and any other number, 3 or 8 say, gives one large dial for the total load. timerFired()
// chooses in the same way from mNoofCPUs.
void LCDPerformanceScreen::initialiseColorCPUBar()
{
    const size_t entries = m_sampler.getCPULoadInfo().size();
    const float zeros[4] = {};
    if (entries == 4) {
        draw4CPUMeterWith(zeros);
        mNoofCPUs = 4;
    } else if (entries == 2) {
        drawCPUMeterWith(0, 0);
        mNoofCPUs = 2;
    } else {
        drawCPUMeterWithValue(0);
        mNoofCPUs = 1;
    }
}

// Paints into the picture it is given, so callers pass a fresh one each time. The value, in
// percent, is spread over 180 degrees: 0 points left, 50 straight down, since y grows downward,
// and 100 right. For a picture 131 pixels wide the pivot's x is floor(65.5) - 1 = 64 and the
// needle is 131 * 0.5 * 0.8 = 52.4 pixels long. A null picture is skipped, as QPainter cannot
// paint on one.
void LCDPerformanceScreen::drawNeedleWithImage(QImage& meter, float value, int drop, double width)
{
    if (meter.isNull())
        return;
    QPainter painter(&meter);
    painter.setRenderHint(QPainter::Antialiasing);
    const double w = meter.width();
    const QPointF pivot(std::floor(w * 0.5) - 1, 11 + drop);
    const double length = w * 0.5 * 0.8;
    const double angle = static_cast<double>(value) * 180.0 / 100.0 * std::numbers::pi / 180.0;
    painter.setPen(QPen(Qt::red, width, Qt::SolidLine, Qt::FlatCap));
    painter.drawLine(pivot, QPointF(pivot.x() - length * std::cos(angle), pivot.y() + length * std::sin(angle)));
}

// Makes the dial, its overlay and its label when the index has none yet, and only updates them
// after that, so the coordinates count only at creation. A switch between two and four dials
// therefore has to go through forgetColorLayout(): dial 0 sits at y 75 in one layout and at y 40
// in the other.
void LCDPerformanceScreen::drawSmallMeter(int index, int x, int y, int labelX, int labelY, float value)
{
    Meter& meter = m_smallMeters[static_cast<size_t>(index)];
    if (!meter.dial) {
        meter.dial = mPerformanceConnection.AddBitmap(131, 74);
        mPerformanceConnection.SetOrigin(meter.dial, x, y);
        meter.hilite = mPerformanceConnection.AddBitmap(131, 74);
        mPerformanceConnection.SetOrigin(meter.hilite, x, y);
        meter.label = mPerformanceConnection.AddText(kEzStaticText, QV_TEXT_SIZE_1, 0, 2, 1, 700);
        styleText(meter.label, labelX, labelY, 160, 40, 15);
        m_layoutWidgets.insert(m_layoutWidgets.end(), {meter.dial, meter.hilite, meter.label});
    }
    // The overlay carries no needle, so one copy serves all small dials until the layout is
    // forgotten.
    if (mHiliteImage.isNull())
        mHiliteImage = clockglance::appletPicture(QStringLiteral("vumeter_small_hilite.png"));
    // Loaded without a needle on each call; drawing on the last picture would leave the old needle
    // beside the new one.
    QImage dial = clockglance::appletPicture(QStringLiteral("vumeter_small.png"));
    drawNeedleWithImage(dial, value);
    mPerformanceConnection.SetBitmap(meter.dial, dial);
    mPerformanceConnection.SetBitmap(meter.hilite, mHiliteImage);
    // Labels count from 1, so index 0 reads "CPU1" with the fallback text.
    mPerformanceConnection.SetText(meter.label, text("CPULabel", "CPU") + QString::number(index + 1));
}

void LCDPerformanceScreen::drawCPUMeterWith(float first, float second)
{
    drawSmallMeter(0, 20, 75, 66, 105, first);
    drawSmallMeter(1, 171, 75, 218, 105, second);
}

void LCDPerformanceScreen::draw4CPUMeterWith(const float* values)
{
    drawSmallMeter(0, 20, 40, 66, 70, values[0]);
    drawSmallMeter(1, 171, 40, 218, 70, values[1]);
    drawSmallMeter(2, 20, 120, 66, 149, values[2]);
    drawSmallMeter(3, 171, 120, 218, 149, values[3]);
}

// Works like drawSmallMeter(), but its label never changes and is set only at creation. The drop
// of 18 puts the needle's pivot at y = 11 + 18 = 29.
void LCDPerformanceScreen::drawCPUMeterWithValue(float value)
{
    Meter& meter = m_largeMeter;
    if (!meter.dial) {
        meter.dial = mPerformanceConnection.AddBitmap(234, 130);
        mPerformanceConnection.SetOrigin(meter.dial, 43, 55);
        meter.hilite = mPerformanceConnection.AddBitmap(234, 130);
        mPerformanceConnection.SetOrigin(meter.hilite, 43, 55);
        meter.label = mPerformanceConnection.AddText(kEzStaticText, QV_TEXT_SIZE_1, 0, 2, 1, 700);
        styleText(meter.label, 130, 102, 160, 40, 30);
        mPerformanceConnection.SetText(meter.label, text("CPULabel", "CPU"));
        m_layoutWidgets.insert(m_layoutWidgets.end(), {meter.dial, meter.hilite, meter.label});
    }
    QImage dial = clockglance::appletPicture(QStringLiteral("vumeter_large.png"));
    drawNeedleWithImage(dial, value, 18, 2.0);
    mPerformanceConnection.SetBitmap(meter.dial, dial);
    mPerformanceConnection.SetBitmap(meter.hilite,
                                     clockglance::appletPicture(QStringLiteral("vumeter_large_hilite.png")));
}

// Hiding must come before the handles are dropped: after that no method here could reach the old
// widgets, and they would stay visible next to the new layout. The emptied meters make the next
// draw call create its widgets afresh.
void LCDPerformanceScreen::forgetColorLayout()
{
    for (EzWidgetHandle handle : m_layoutWidgets)
        mPerformanceConnection.SetVisible(handle, false);
    m_layoutWidgets.clear();
    m_smallMeters = {};
    m_largeMeter = {};
    mHiliteImage = QImage();
}

// Clearing each handle makes drawMonoCPUMeterWith() build a new bar the next time it needs one.
void LCDPerformanceScreen::forgetMonochromeBars()
{
    for (EzWidgetHandle* bar : {&mMonoCPUProgressBar, &mMonoCPU1ProgressBar, &mMonoCPU2ProgressBar}) {
        mPerformanceConnection.SetVisible(*bar, false);
        *bar = kNoWidget;
    }
}

// A second value of -1 means there is one load to show, on a single bar. The exact comparison
// works because the caller passes that very literal. Two loads get two thinner bars in about the
// same space.
void LCDPerformanceScreen::drawMonoCPUMeterWith(float first, float second)
{
    if (second != -1.0f) {
        if (!mMonoCPU1ProgressBar)
            mMonoCPU1ProgressBar = makeBar(12, 14, 136, 4);
        if (!mMonoCPU2ProgressBar)
            mMonoCPU2ProgressBar = makeBar(12, 17, 136, 4);
        mPerformanceConnection.SetProgressBarPosition(mMonoCPU1ProgressBar, first);
        mPerformanceConnection.SetProgressBarPosition(mMonoCPU2ProgressBar, second);
        return;
    }
    if (!mMonoCPUProgressBar)
        mMonoCPUProgressBar = makeBar(12, 14, 136, 7);
    mPerformanceConnection.SetProgressBarPosition(mMonoCPUProgressBar, first);
}

// Each dial puts three handles in m_layoutWidgets. Labels are left out and the rest halved: four
// small dials give 12 handles, 8 of them pictures, so the result is 4.
int LCDPerformanceScreen::visibleMeters() const
{
    int shown = 0;
    for (EzWidgetHandle handle : m_layoutWidgets) {
        const CLCDBase* meter = EzWidgetTable::Instance().Find(handle);
        shown += meter && meter->IsVisible() && dynamic_cast<const CLCDText*>(meter) == nullptr ? 1 : 0;
    }
    return shown / 2; // a dial and its overlay
}

void LCDPerformanceScreen::timerFired()
{
    const bool mono = mPerformanceConnection.IsMonoDevicesFound();
    const bool color = mPerformanceConnection.IsColorDevicesFound();
    if (mono || color) {
        const float load = m_sampler.cpuLoad();
        // An unreadable load keeps the last figure on screen.
        const bool cpuKnown = load >= 0.0f;
        float cpu = cpuKnown ? load * 100.0f : m_lastCpu;
        const float ram = m_sampler.realMemoryInUse() * 100.0f;
        const std::vector<clockglance::CpuEntry>& entries = m_sampler.getCPULoadInfo();
        mNoofCPUs = m_sampler.mNoofCPUs;
        float figures[kMaxFigures] = {};
        int read = 0;
        // The CPU count and the number of entries come from the sampler separately, so the loop
        // stops at the smaller of the two, and at the array's end.
        for (; read < static_cast<int>(mNoofCPUs) && read < kMaxFigures && read < static_cast<int>(entries.size());
             ++read) {
            const double idle = entries[static_cast<size_t>(read)].idle;
            // The first entry without a figure ends the reading; the figures after it stay 0.
            if (std::isnan(idle))
                break;
            // Turns the idle share into a busy percentage: an idle of 0.25 gives 75.
            figures[read] = static_cast<float>(100.0 - 100.0 * idle);
        }
        // Only when exactly two figures were read does the monochrome page get two bars; otherwise
        // one bar shows the total load.
        const int shown = read == 2 ? 2 : 1;
        // A previous count of 0 means there is nothing to compare with, so it does not count as a
        // change.
        const bool countChanged = prevCPUCount != 0 && prevCPUCount != mNoofCPUs;

        if (mono && mPerformanceConnection.ModifyMonochromePages()) {
            mPerformanceConnection.ModifyControlsOnPage(0);
            if (countChanged)
                forgetMonochromeBars();
            if (shown == 2) {
                drawMonoCPUMeterWith(figures[0], figures[1]);
                // With two bars the text shows their mean: 40 and 60 give 50.
                cpu = (figures[0] + figures[1]) * 0.5f;
            } else if (cpuKnown || !mMonoCPUProgressBar) {
                // With the load unknown this runs only if the bar is missing, as after
                // forgetMonochromeBars(); the new bar then starts at the last known figure.
                drawMonoCPUMeterWith(cpu, -1.0f);
            }
            if (cpuKnown || shown == 2) {
                m_cpuText = percentage(cpu);
                mPerformanceConnection.SetText(mCPUPercentageTextField, m_cpuText);
            }
            // A memory figure of 0 or less is not drawn, so the bar and text keep their earlier
            // values.
            if (ram > 0) {
                mPerformanceConnection.SetProgressBarPosition(mRAMProgressBar, ram);
                m_ramText = percentage(ram);
                mPerformanceConnection.SetText(mRAMPercentageTextField, m_ramText);
            }
            if (mPerformanceConnection.IsDeviceAvailable(kDisplayMonochrome))
                mPerformanceConnection.ShowPage(0);
        }
        if (color && mPerformanceConnection.ModifyColorPages()) {
            mPerformanceConnection.ModifyControlsOnPage(0);
            if (ram > 0)
                mPerformanceConnection.SetProgressBarPosition(mColorRAMProgressTestBar, ram);
            // This has to come before the drawing below, which would otherwise reuse widgets
            // placed for the old layout.
            if (countChanged)
                forgetColorLayout();
            if (mNoofCPUs == 4)
                draw4CPUMeterWith(figures);
            else if (mNoofCPUs == 2)
                drawCPUMeterWith(figures[0], figures[1]);
            else
                drawCPUMeterWithValue(cpu);
            if (mPerformanceConnection.IsDeviceAvailable(kDisplayColor))
                mPerformanceConnection.ShowPage(0);
        }
        // Taken from load and not from cpu, which the monochrome part may have replaced with the
        // mean of two bars.
        if (cpuKnown)
            m_lastCpu = load * 100.0f;
    }
    mPerformanceConnection.Update(1);
    // A tick with no LCD does not touch mNoofCPUs, so a CPU count that changes meanwhile is still
    // noticed on the next tick that samples.
    prevCPUCount = mNoofCPUs;
}
