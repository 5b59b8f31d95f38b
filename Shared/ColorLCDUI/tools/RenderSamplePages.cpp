// Renders one sample page of each kind on both LCDs to PNG files, so a person
// can look at what the widget library draws:
//
//   lcd_sample_pages [output folder]     (default: the current folder)
//
// Monochrome pages are also written four times enlarged (*-x4.png).
#include "LCDBitmap.h"
#include "LCDCollection.h"
#include "LCDGfx.h"
#include "LCDPopup.h"
#include "LCDProgressBar.h"
#include "LCDProgressBarEx.h"
#include "LCDScrollingText.h"
#include "LCDStreamingText.h"
#include "LCDText.h"
#include "WidgetClock.h"

#include "platform/CommandLine.h"

#include <QDir>
#include <QGuiApplication>
#include <QImage>

#include <cstdio>
#include <functional>
#include <vector>

namespace {

// The builder receives the frame runner as a callback, so each page decides for itself how much
// time passes before its picture is taken.
struct Sample {
    const char* name;
    bool color;
    // Builds the page into the given root and runs frames on it.
    std::function<void(CLCDPage& root, const std::function<void(uint32_t)>& runFrames)> build;
};

// The pixels start 4 bytes into the record. A mono row is 160 bytes, one per pixel, and a colour
// row is 320 * 4 = 1280 bytes.
QImage recordImage(CLCDGfxBase& gfx)
{
    const uint8_t* record = gfx.GetLCDScreen();
    // A QImage made over foreign memory only borrows it. copy() here, and the format conversion
    // below, give the result pixels of its own, so it does not depend on the screen's buffer.
    if (gfx.GetFamily() == 1)
        return QImage(record + 4, 160, 43, 160, QImage::Format_Grayscale8).copy();
    return QImage(record + 4, 320, 240, 1280, QImage::Format_RGBA8888_Premultiplied)
        .convertToFormat(QImage::Format_RGB32);
}

void monoText(CLCDPage& page, const std::function<void(uint32_t)>& run)
{
    // The page is given plain pointers. Static widgets outlive this function and the page, which
    // main() destroys at the end of each sample.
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
    // The box ends at 100 + 60 = 160 and 34 + 9 = 43, flush with the bottom right corner of the
    // screen. It shares rows 34 and 35 with the body, which ends at 14 + 22 = 36.
    inverted.SetOrigin(100, 34);
    inverted.SetSize(60, 9);
    inverted.SetFontPointSize(8);
    inverted.SetAlignment(CLCDText::kAlignCenter);
    inverted.Invert(true);
    inverted.SetText(QStringLiteral("OK"));
    // The casts give the braced list a single element type; without them the loop could not deduce
    // one from two different widget classes.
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
    // Three frames span 200 ms, short of the second that the banner's text names between jumps.
    run(3);
}

// Adds the widgets in the order listed. The parameter names the element type, so callers can mix
// widget classes without the casts used above.
void add(CLCDPage& page, std::initializer_list<CLCDBase*> widgets)
{
    for (CLCDBase* widget : widgets)
        page.AddObject(widget);
}

void monoMotion(CLCDPage& page, const std::function<void(uint32_t)>& run)
{
    static CLCDScrollingText scrolling;
    static CLCDPaginateText paginated;
    static CLCDStreamingText ticker;
    scrolling.Initialize();
    scrolling.SetOrigin(0, 0);
    scrolling.SetSize(160, 11);
    scrolling.SetText(QStringLiteral("A scrolling text that waits, runs to its end and starts again"));
    paginated.SetOrigin(0, 11);
    paginated.SetText(QStringLiteral("Page one of a paginated text\nits second line\nand a third on page two"));
    paginated.SetSize(160, 22);
    // The page is turned after the text and size are set, so that the picture shows page two,
    // where the text puts its third line.
    paginated.GotoNextPage();
    ticker.Initialize();
    ticker.SetOrigin(0, 33);
    ticker.SetSize(160, 10);
    ticker.SetText(QStringLiteral("Ticker: head lines run from right to left without end"));
    add(page, {&scrolling, &paginated, &ticker});
    run(45); // 4.4 s: the scroll and the ticker have moved
}

void monoPictures(CLCDPage& page, const std::function<void(uint32_t)>& run)
{
    static CLCDAnimatedBitmap spinner;
    static CLCDIcon icon;
    static CLCDBitmap emblem;
    static CLCDProgressBar filled, cursor, dashed;
    spinner.Initialize();
    spinner.SetOrigin(2, 2);
    spinner.SetSize(16, 16);
    spinner.SetBitmap(LCDArt(QStringLiteral("spinner-strip.png")));
    spinner.SetSubpicWidth(16);
    icon.SetIcon(LCDArt(QStringLiteral("emblem.png")), 16, 16);
    icon.SetOrigin(22, 2);
    icon.SetSize(16, 16);
    emblem.SetBitmap(LCDArt(QStringLiteral("emblem.png")));
    emblem.SetOrigin(42, 0);
    emblem.SetSize(20, 20);
    const int styles[] = {CLCDProgressBar::STYLE_FILLED, CLCDProgressBar::STYLE_CURSOR,
                          CLCDProgressBar::STYLE_DASHED_CURSOR};
    CLCDProgressBar* bars[] = {&filled, &cursor, &dashed};
    // The bars start at rows 22, 29 and 36, each 5 high, so the last ends at 41 within the 43
    // rows. Their positions are 35, 50 and 65, which sets the three styles apart in the picture.
    for (int i = 0; i < 3; ++i) {
        bars[i]->SetOrigin(0, 22 + i * 7);
        bars[i]->SetSize(160, 5);
        bars[i]->SetProgressStyle(static_cast<CLCDProgressBar::ePROGRESS_STYLE>(styles[i]));
        bars[i]->SetPos(35 + 15 * i);
    }
    add(page, {&spinner, &icon, &emblem, &filled, &cursor, &dashed});
    run(4);
}

void colorPictures(CLCDPage& page, const std::function<void(uint32_t)>& run)
{
    static CLCDBitmap emblem, faded;
    static CLCDColorProgressBar filled, cursor, dotted;
    static CLCDSkinnedProgressBar skinned;
    static CLCDStreamingText ticker;
    page.SetBackgroundColor(QColor(20, 20, 30));
    emblem.SetBitmap(LCDArt(QStringLiteral("emblem.png")));
    emblem.SetOrigin(10, 10);
    emblem.SetSize(64, 64);
    // The same picture at the same size stands 10 pixels right of the first one, so only the alpha
    // value differs between the two.
    faded.SetBitmap(LCDArt(QStringLiteral("emblem.png")));
    faded.SetOrigin(84, 10);
    faded.SetSize(64, 64);
    faded.SetAlphaValue(0.4f);
    const int styles[] = {CLCDProgressBar::STYLE_FILLED, CLCDProgressBar::STYLE_CURSOR,
                          CLCDProgressBar::STYLE_DASHED_CURSOR};
    CLCDColorProgressBar* bars[] = {&filled, &cursor, &dotted};
    // The tops are 90, 120 and 150. The last bar ends at 172, which leaves 10 pixels before the
    // skinned bar at 182. The positions are 40, 55 and 70.
    for (int i = 0; i < 3; ++i) {
        bars[i]->SetOrigin(10, 90 + i * 30);
        bars[i]->SetSize(300, 22);
        bars[i]->SetBorderThickness(3);
        bars[i]->SetProgressStyle(static_cast<CLCDProgressBar::ePROGRESS_STYLE>(styles[i]));
        bars[i]->SetPos(40 + 15 * i);
    }
    skinned.SetOrigin(10, 182);
    skinned.SetSize(100, 10);
    skinned.SetBackground(LCDArt(QStringLiteral("bar-background.png")), 100, 10);
    skinned.SetFiller(LCDArt(QStringLiteral("bar-filler.png")), 100, 10);
    skinned.AddHighlight(LCDArt(QStringLiteral("bar-highlight.png")), 100, 3);
    skinned.SetProgressStyle(CLCDProgressBar::STYLE_FILLED);
    skinned.SetPos(60);
    ticker.Initialize();
    ticker.SetOrigin(0, 210);
    ticker.SetSize(320, 24);
    ticker.SetFontPointSize(18);
    ticker.SetBackgroundColor(QColor(60, 20, 90));
    ticker.SetFontColor(QColor(255, 230, 160));
    ticker.SetSpeed(45);
    ticker.SetText(QStringLiteral("Colour ticker: a head line that runs through the window"));
    add(page, {&emblem, &faded, &filled, &cursor, &dotted, &skinned, &ticker});
    // Forty frames span 3.9 s, which gives the ticker time to move before the picture is taken.
    run(40);
}

void colorPopupAndBar(CLCDPage& page, const std::function<void(uint32_t)>& run)
{
    static CLCDText heading;
    static CLCDProgressBarEx bar;
    static CLCDPopup popup;
    page.SetBackgroundColor(QColor(12, 24, 64));
    heading.SetOrigin(10, 10);
    heading.SetSize(300, 24);
    heading.SetFontPointSize(18);
    heading.SetText(QStringLiteral("A page under its popup"));
    bar.Initialize();
    // This bar is given file names and a type, where the widgets on the other pages are given
    // pictures already loaded through LCDArt().
    bar.SetBitmapBackground(QStringLiteral("progress-background.png"), QStringLiteral("png"));
    bar.SetBitmapBlock(QStringLiteral("progress-block.png"), QStringLiteral("progress-block-dim.png"),
                       QStringLiteral("png"));
    bar.SetOrigin(10, 205);
    bar.SetSize(300, 20);
    bar.SetPos(40);
    popup.Initialize(0);
    // The fourth value is the alpha: 200 of 255 makes the fill partly transparent.
    popup.SetColor(QColor(40, 40, 40, 200));
    popup.SetPopupType(CLCDPopup::PB_TWO_ROWS);
    // The emblem is shrunk to 16 by 16, while copy() cuts the first 16 by 16 cell out of the
    // spinner strip without scaling it.
    popup.SetBitmaps(LCDArt(QStringLiteral("emblem.png")).scaled(16, 16),
                     LCDArt(QStringLiteral("spinner-strip.png")).copy(0, 0, 16, 16));
    popup.SetText(QStringLiteral(""), QStringLiteral("Configure"), QStringLiteral("Cancel"));
    add(page, {&heading, &bar, &popup});
    run(1);
}

} // namespace

// Draws the samples one after another. A file that cannot be written is reported and counted, the
// remaining samples are still drawn, and the exit status is 1 if there was any failure.
int main(int argc, char** argv)
{
    platform::CommandLine commandLine(QStringLiteral("lcd_sample_pages"),
                                      QStringLiteral("renders the LCD widget library's sample pages to PNG files"), {},
                                      QStringLiteral("folder"),
                                      QStringLiteral("where the PNG files go (the current folder if none)"));
    // Any status from the parser ends the program here, even 0, because the test is whether the
    // optional holds a value and not what that value is.
    if (const std::optional<int> status = commandLine.parse(argc, argv))
        return *status;
    // This has to come before the QGuiApplication, which picks its platform plugin while it is
    // being constructed. The offscreen plugin needs no display; a platform already chosen in the
    // environment is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication application(argc, argv);
    const QDir folder(commandLine.positional().isEmpty() ? QDir::currentPath() : commandLine.positional());
    // mkpath() also succeeds when the folder already exists.
    if (!QDir().mkpath(folder.path())) {
        std::fprintf(stderr, "cannot make the folder %s\n", qPrintable(folder.path()));
        return 1;
    }

    const std::vector<Sample> samples = {
        {"mono-text", false, monoText},
        {"color-text", true, colorText},
        {"mono-motion", false, monoMotion},
        {"mono-pictures-and-bars", false, monoPictures},
        {"color-pictures-and-bars", true, colorPictures},
        {"color-popup-and-picture-bar", true, colorPopupAndBar},
    };

    // All samples share this clock and it is not set back between them: mono-text stays at 1000,
    // color-text ends at 1200, and mono-motion runs from there to 5600.
    ManualWidgetClock clock(1000);
    int failures = 0;
    for (const Sample& sample : samples) {
        // Screens and page are new for each sample, so nothing drawn carries over. The page is
        // declared last and therefore destroyed first, before the screens it was drawn on.
        CLCDGfxMono mono;
        CLCDGfxColor color;
        // The cast gives both branches the base type, so that gfx refers to one of the two objects
        // above. Only the chosen screen is initialized.
        CLCDGfxBase& gfx = sample.color ? static_cast<CLCDGfxBase&>(color) : mono;
        gfx.Initialize();
        CLCDPage page;
        // Runs frames 100 ms apart on the page; the last one is written.
        const auto runFrames = [&](uint32_t frames) {
            for (uint32_t i = 0; i < frames; ++i) {
                // The first frame does not move the clock, so n frames span (n - 1) * 100 ms: 45
                // frames take 4400 ms and a single frame takes none.
                clock.advance(i == 0 ? 0 : 100);
                // The widgets are brought up to the current time before they are drawn, and the
                // screen is cleared each time so that moving widgets leave no traces of earlier
                // frames.
                page.OnUpdate(clock.now());
                gfx.BeginDraw();
                gfx.ClearScreen();
                page.OnDraw(gfx);
                gfx.EndDraw();
            }
        };
        sample.build(page, runFrames);
        // The builder has run its frames by now, so the record holds the last one.
        const QImage image = recordImage(gfx);
        const QString path = folder.filePath(QString::fromLatin1(sample.name) + QStringLiteral(".png"));
        bool saved = image.save(path, "PNG");
        // The enlarged copy is 640 by 172, and the fast transformation repeats pixels without
        // smoothing, so each dot stays a sharp 4 by 4 block. If the first save failed, && skips
        // this one, and the sample counts as one failure either way.
        if (!sample.color)
            saved = saved && image.scaled(image.size() * 4, Qt::IgnoreAspectRatio, Qt::FastTransformation)
                                 .save(folder.filePath(QString::fromLatin1(sample.name) + QStringLiteral("-x4.png")), "PNG");
        std::printf("%s %s\n", saved ? "wrote" : "FAILED", qPrintable(path));
        failures += saved ? 0 : 1;
    }
    return failures == 0 ? 0 : 1;
}
