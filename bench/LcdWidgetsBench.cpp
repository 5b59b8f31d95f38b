// Frame costs of the LCD widget library: a typical monochrome page, a
// typical colour page, and producing the bitmap record alone. A monochrome
// frame should cost well under a millisecond.
#include "LCDBitmap.h"
#include "LCDCollection.h"
#include "LCDGfx.h"
#include "LCDProgressBar.h"
#include "LCDStreamingText.h"
#include "LCDText.h"

#include <benchmark/benchmark.h>

#include <QGuiApplication>

#include <memory>

namespace {

// Fonts need a GUI application; the benchmark main does not make one.
void ensureApplication()
{
    static std::unique_ptr<QGuiApplication> application = [] {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        static int argc = 1;
        static char name[] = "lcd_widgets_bench";
        static char* argv[] = {name, nullptr};
        return std::make_unique<QGuiApplication>(argc, argv);
    }();
}

// Three text lines and a bar.
struct MonoPage {
    CLCDPage page;
    CLCDText lines[3];
    CLCDProgressBar bar;

    MonoPage()
    {
        const char* texts[] = {"Mail: 3 new messages", "From: Ada Example", "Subject: Quarterly notes"};
        for (int i = 0; i < 3; ++i) {
            lines[i].SetOrigin(0, i * 11);
            lines[i].SetSize(160, 11);
            lines[i].SetText(QString::fromLatin1(texts[i]));
            page.AddObject(&lines[i]);
        }
        bar.SetOrigin(0, 36);
        bar.SetSize(160, 5);
        bar.SetProgressStyle(CLCDProgressBar::STYLE_FILLED);
        bar.SetPos(42);
        page.AddObject(&bar);
    }
};

// A title, a picture, a paragraph, a bar and a ticker.
struct ColorPage {
    CLCDPage page;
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
        title.SetText(QStringLiteral("Now playing"));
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
        for (CLCDBase* widget : {static_cast<CLCDBase*>(&title), static_cast<CLCDBase*>(&picture),
                                 static_cast<CLCDBase*>(&body), static_cast<CLCDBase*>(&bar),
                                 static_cast<CLCDBase*>(&ticker)})
            page.AddObject(widget);
    }
};

void frame(CLCDGfxBase& gfx, CLCDBase& root, uint32_t now)
{
    root.OnUpdate(now);
    gfx.BeginDraw();
    gfx.ClearScreen();
    root.OnDraw(gfx);
    gfx.EndDraw();
    benchmark::DoNotOptimize(gfx.GetLCDScreen());
}

void MonochromeFrame(benchmark::State& state)
{
    ensureApplication();
    CLCDGfxMono gfx;
    gfx.Initialize();
    MonoPage page;
    uint32_t now = 0;
    for (auto _ : state)
        frame(gfx, page.page, now += 40);
    state.counters["fps"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(MonochromeFrame)->Unit(benchmark::kMicrosecond);

void ColorFrame(benchmark::State& state)
{
    ensureApplication();
    CLCDGfxColor gfx;
    gfx.Initialize();
    ColorPage page;
    uint32_t now = 0;
    for (auto _ : state)
        frame(gfx, page.page, now += 40);
    state.counters["fps"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(ColorFrame)->Unit(benchmark::kMicrosecond);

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
