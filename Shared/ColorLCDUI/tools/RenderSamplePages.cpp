// Renders one sample page of each kind on both LCDs to PNG files, so a person
// can look at what the widget library draws:
//
//   lcd_sample_pages [output folder]     (default: the current folder)
//
// Monochrome pages are also written four times enlarged (*-x4.png).
#include "LCDCollection.h"
#include "LCDGfx.h"
#include "LCDText.h"
#include "WidgetClock.h"

#include <QDir>
#include <QGuiApplication>
#include <QImage>

#include <cstdio>
#include <functional>
#include <vector>

namespace {

struct Sample {
    const char* name;
    bool color;
    // Builds the page into the given root and runs frames on it.
    std::function<void(CLCDPage& root, const std::function<void(uint32_t)>& runFrames)> build;
};

QImage recordImage(CLCDGfxBase& gfx)
{
    const uint8_t* record = gfx.GetLCDScreen();
    if (gfx.GetFamily() == 1)
        return QImage(record + 4, 160, 43, 160, QImage::Format_Grayscale8).copy();
    return QImage(record + 4, 320, 240, 1280, QImage::Format_RGBA8888_Premultiplied)
        .convertToFormat(QImage::Format_RGB32);
}

void monoText(CLCDPage& page, const std::function<void(uint32_t)>& run)
{
    static CLCDText title, body, inverted;
    title.SetOrigin(0, 0);
    title.SetSize(160, 14);
    title.SetFontPointSize(12);
    title.SetFontWeight(700);
    title.SetAlignment(CLCDText::kAlignCenter);
    title.SetText(QStringLiteral("Quorvant LCD"));
    body.SetOrigin(0, 14);
    body.SetSize(160, 22);
    body.SetWordWrap(true);
    body.SetText(QStringLiteral("Nine-point text that wraps at word boundaries within the screen."));
    inverted.SetOrigin(100, 34);
    inverted.SetSize(60, 9);
    inverted.SetFontPointSize(8);
    inverted.SetAlignment(CLCDText::kAlignCenter);
    inverted.Invert(true);
    inverted.SetText(QStringLiteral("OK"));
    for (CLCDBase* widget : {static_cast<CLCDBase*>(&title), static_cast<CLCDBase*>(&body),
                             static_cast<CLCDBase*>(&inverted)})
        page.AddObject(widget);
    run(1);
}

void colorText(CLCDPage& page, const std::function<void(uint32_t)>& run)
{
    static CLCDColorText banner;
    static CLCDText heading, body;
    page.SetBackgroundColor(QColor(12, 24, 64));
    banner.SetOrigin(0, 0);
    banner.SetSize(320, 22);
    banner.SetFontPointSize(16);
    banner.SetBackgroundMode(CLCDBase::kOpaque, QColor(30, 70, 150));
    banner.SetFontColor(QColor(255, 220, 120));
    banner.SetText(QStringLiteral("A colour banner that is wider than the screen and jumps along once a second"));
    heading.SetOrigin(10, 40);
    heading.SetSize(300, 28);
    heading.SetFontPointSize(24);
    heading.SetFontWeight(700);
    heading.SetText(QStringLiteral("Colour text"));
    body.SetOrigin(10, 80);
    body.SetSize(300, 140);
    body.SetFontPointSize(14);
    body.SetWordWrap(true);
    body.SetForegroundColor(QColor(200, 230, 255));
    body.SetText(QStringLiteral("Fourteen-point text wrapped within three hundred pixels, drawn with "
                                "antialiasing on the colour screen."));
    for (CLCDBase* widget : {static_cast<CLCDBase*>(&banner), static_cast<CLCDBase*>(&heading),
                             static_cast<CLCDBase*>(&body)})
        page.AddObject(widget);
    run(3);
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication application(argc, argv);
    const QDir folder(argc > 1 ? QString::fromLocal8Bit(argv[1]) : QDir::currentPath());
    if (!QDir().mkpath(folder.path())) {
        std::fprintf(stderr, "cannot make the folder %s\n", qPrintable(folder.path()));
        return 1;
    }

    const std::vector<Sample> samples = {
        {"mono-text", false, monoText},
        {"color-text", true, colorText},
    };

    ManualWidgetClock clock(1000);
    int failures = 0;
    for (const Sample& sample : samples) {
        CLCDGfxMono mono;
        CLCDGfxColor color;
        CLCDGfxBase& gfx = sample.color ? static_cast<CLCDGfxBase&>(color) : mono;
        gfx.Initialize();
        CLCDPage page;
        // Runs frames 100 ms apart on the page; the last one is written.
        const auto runFrames = [&](uint32_t frames) {
            for (uint32_t i = 0; i < frames; ++i) {
                clock.advance(i == 0 ? 0 : 100);
                page.OnUpdate(clock.now());
                gfx.BeginDraw();
                gfx.ClearScreen();
                page.OnDraw(gfx);
                gfx.EndDraw();
            }
        };
        sample.build(page, runFrames);
        const QImage image = recordImage(gfx);
        const QString path = folder.filePath(QString::fromLatin1(sample.name) + QStringLiteral(".png"));
        bool saved = image.save(path, "PNG");
        if (!sample.color)
            saved = saved && image.scaled(image.size() * 4, Qt::IgnoreAspectRatio, Qt::FastTransformation)
                                 .save(folder.filePath(QString::fromLatin1(sample.name) + QStringLiteral("-x4.png")), "PNG");
        std::printf("%s %s\n", saved ? "wrote" : "FAILED", qPrintable(path));
        failures += saved ? 0 : 1;
    }
    return failures == 0 ? 0 : 1;
}
