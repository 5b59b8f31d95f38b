// Frame costs of the LCD widget library: a typical monochrome page, a
// typical colour page, and producing the bitmap record alone. Each frame
// pass is timed on its own and reported as p50 and p99 (microseconds), the
// whole frame and each widget kind on the page. The widgets' clock and the
// frames' time are one hand-stepped clock, advanced 40 ms per frame, so the
// animations run as they would at 25 frames a second.
#include "LCDBitmap.h"
#include "LCDCollection.h"
#include "LCDGfx.h"
#include "LCDProgressBar.h"
#include "LCDStreamingText.h"
#include "LCDText.h"
#include "LastingApplication.h"
#include "Percentiles.h"
#include "WidgetClock.h"

#include <benchmark/benchmark.h>

#include <QGuiApplication>

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double microsecondsSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

// Fonts need a GUI application.
void ensureApplication()
{
    ensureLastingApplication<QGuiApplication>("lcd_widgets_bench");
}

// Stands in a page for one widget and times its drawing: the page clips and
// shifts by the widget's own geometry, which the stand-in passes through.
class TimedWidget final : public CLCDBase {
public:
    TimedWidget(CLCDBase& widget, std::vector<double>& samples)
        : m_widget(widget), m_samples(samples) {}

    QPointF GetOrigin() const override { return m_widget.GetOrigin(); }
    QSizeF GetSize() const override { return m_widget.GetSize(); }
    int GetWidth() const override { return m_widget.GetWidth(); }
    int GetHeight() const override { return m_widget.GetHeight(); }
    bool IsVisible() const override { return m_widget.IsVisible(); }
    QPointF GetLogicalOrigin() const override { return m_widget.GetLogicalOrigin(); }
    void OnUpdate(uint32_t timestamp) override { m_widget.OnUpdate(timestamp); }
    void OnDraw(CLCDGfxBase& gfx) override
    {
        const Clock::time_point start = Clock::now();
        m_widget.OnDraw(gfx);
        m_samples.push_back(microsecondsSince(start));
    }

private:
    CLCDBase& m_widget;
    std::vector<double>& m_samples;
};

// A page whose widgets are timed by kind.
struct TimedPage {
    CLCDPage page;
    std::map<std::string, std::vector<double>> samples;
    std::vector<std::unique_ptr<TimedWidget>> stands;

    void add(const std::string& kind, CLCDBase& widget)
    {
        stands.push_back(std::make_unique<TimedWidget>(widget, samples[kind]));
        page.AddObject(stands.back().get());
    }
};

// Three text lines and a bar.
struct MonoPage : TimedPage {
    CLCDText lines[3];
    CLCDProgressBar bar;

    MonoPage()
    {
        const char* texts[] = {"Mail: 3 new messages", "From: Ada Example", "Subject: Quarterly notes"};
        for (int i = 0; i < 3; ++i) {
            lines[i].SetOrigin(0, i * 11);
            lines[i].SetSize(160, 11);
            lines[i].SetText(QString::fromLatin1(texts[i]));
            add("text", lines[i]);
        }
        bar.SetOrigin(0, 36);
        bar.SetSize(160, 5);
        bar.SetProgressStyle(CLCDProgressBar::STYLE_FILLED);
        bar.SetPos(42);
        add("bar", bar);
    }
};

// A scrolling title, a picture, a paragraph, a bar and a ticker.
struct ColorPage : TimedPage {
    CLCDColorText title;
    CLCDBitmap picture;
    CLCDText body;
    CLCDColorProgressBar bar;
    CLCDStreamingText ticker;

    ColorPage()
    {
        page.SetBackgroundColor(QColor(10, 20, 60));
        title.SetOrigin(0, 0);
        title.SetSize(320, 24);
        title.SetFontPointSize(18);
        title.SetBackgroundMode(CLCDBase::kOpaque, QColor(30, 60, 140));
        title.SetText(QStringLiteral("Now playing: a title longer than the colour screen is wide"));
        body.SetOrigin(10, 40);
        body.SetSize(230, 140);
        body.SetFontPointSize(14);
        body.SetWordWrap(true);
        body.SetText(QStringLiteral("A longer paragraph of text that wraps over several lines of the "
                                    "colour screen, as a feed or mail applet shows it."));
        picture.SetBitmap(LCDArt(QStringLiteral("emblem.png")));
        picture.SetOrigin(250, 30);
        picture.SetSize(64, 64);
        bar.SetOrigin(10, 190);
        bar.SetSize(300, 16);
        bar.SetPos(60);
        ticker.Initialize();
        ticker.SetOrigin(0, 214);
        ticker.SetSize(320, 24);
        ticker.SetFontPointSize(18);
        ticker.SetStartDelay(0);
        ticker.SetSpeed(45);
        ticker.SetText(QStringLiteral("A ticker line that runs through the window without end"));
        add("colour text", title);
        add("bitmap", picture);
        add("text", body);
        add("colour bar", bar);
        add("ticker", ticker);
    }
};

template <typename Target, typename Page>
void PageFrame(benchmark::State& state)
{
    ensureApplication();
    ManualWidgetClock clock(1000);
    Target gfx;
    gfx.Initialize();
    Page page;
    std::vector<double> frames;
    for (auto _ : state) {
        clock.advance(40);
        const Clock::time_point start = Clock::now();
        page.page.OnUpdate(clock.now());
        gfx.BeginDraw();
        gfx.ClearScreen();
        page.page.OnDraw(gfx);
        gfx.EndDraw();
        benchmark::DoNotOptimize(gfx.GetLCDScreen());
        frames.push_back(microsecondsSince(start));
    }
    state.counters["frame_p50_us"] = Percentile(frames, 0.50);
    state.counters["frame_p99_us"] = Percentile(frames, 0.99);
    for (const auto& [kind, samples] : page.samples) {
        state.counters[kind + "_p50_us"] = Percentile(samples, 0.50);
        state.counters[kind + "_p99_us"] = Percentile(samples, 0.99);
    }
}
BENCHMARK(PageFrame<CLCDGfxMono, MonoPage>)->Name("MonochromeFrame")->Unit(benchmark::kMicrosecond);
BENCHMARK(PageFrame<CLCDGfxColor, ColorPage>)->Name("ColorFrame")->Unit(benchmark::kMicrosecond);

template <typename Target>
void BitmapRecord(benchmark::State& state)
{
    ensureApplication();
    Target gfx;
    gfx.Initialize();
    for (auto _ : state)
        benchmark::DoNotOptimize(gfx.GetLCDScreen());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * gfx.GetLCDScreenLength());
}
BENCHMARK(BitmapRecord<CLCDGfxMono>)->Unit(benchmark::kNanosecond);
BENCHMARK(BitmapRecord<CLCDGfxColor>)->Unit(benchmark::kMicrosecond);

} // namespace
