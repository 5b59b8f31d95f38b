/*
 * Builds EZ pages in memory and checks what they create, refuse and destroy. Calls that add a
 * widget answer with a handle; the tests turn it back into an object with GetObject and cast that
 * to its concrete class to read font, style or state. The text and progress bar tests run from
 * tables with a fresh page for each case, so no case sees the widgets of another. Lifetimes rest
 * on the process-wide EzWidgetTable, which is why a handle can be live there and still be refused
 * by a page that does not hold its widget.
 */
#include "EzLcdPage.h"
#include "LCDBitmap.h"
#include "LCDFonts.h"
#include "LCDGfx.h"
#include "LCDPopup.h"
#include "LCDProgressBarEx.h"
#include "LCDScrollingText.h"
#include "LCDStreamingText.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <typeinfo>

namespace {

// The shared test main makes a QApplication on the offscreen platform.

std::string className(const CLCDBase* widget)
{
    if (!widget)
        return "none";
    // The order of the casts matters: a paginated text is also a CLCDText, so it has to be tried
    // first or it would be reported as the plain class.
    if (dynamic_cast<const CLCDPaginateText*>(widget))
        return "CLCDPaginateText";
    if (dynamic_cast<const CLCDText*>(widget))
        return "CLCDText";
    if (dynamic_cast<const CLCDStreamingText*>(widget))
        return "CLCDStreamingText";
    if (dynamic_cast<const CLCDProgressBarEx*>(widget))
        return "CLCDProgressBarEx";
    if (dynamic_cast<const CLCDColorProgressBar*>(widget))
        return "CLCDColorProgressBar";
    if (dynamic_cast<const CLCDSkinnedProgressBar*>(widget))
        return "CLCDSkinnedProgressBar";
    // Tried after the extended, colour and skinned bars, which are CLCDProgressBars as well and
    // would otherwise stop here.
    if (dynamic_cast<const CLCDProgressBar*>(widget))
        return "CLCDProgressBar";
    return typeid(*widget).name();
}

// A widget that counts its destructions.
class Counted : public CLCDBase {
public:
    // The counter is kept by reference, so it must outlive the widget.
    explicit Counted(int& destroyed) : m_destroyed(destroyed) {}
    ~Counted() override { ++m_destroyed; }
    void OnDraw(CLCDGfxBase&) override {}

private:
    int& m_destroyed;
};

QImage picture()
{
    // A QImage made from a size has undefined pixels; the fill is what makes the picture opaque
    // white.
    QImage image(8, 8, QImage::Format_ARGB32);
    image.fill(Qt::white);
    return image;
}

} // namespace

// Each row makes one text on its own page. Heights mostly follow the line count, as in 3 x 12 = 36
// for monochrome size 1, but a colour paginated text of four lines keeps the height of one, 16,
// and monochrome size 5 stays at 14 for one line or three.
TEST(EzLcdPage, TextsTakeTheLookOfTheirSizeAndPageKind)
{
    struct Case {
        const char* name;
        bool color;
        int kind, size, width, lines, weight;
        // expected
        const char* widgetClass;
        QVObjectType type;
        int height;
        const char* face;
        // The weight the font ends up with can differ from the one asked for: 500 is drawn as 400,
        // and 700 stays 700 only in the colour tickers that are not blank.
        int points, drawnWeight;
        bool wrap;
        // Text rows leave these out and get zeros, which the text branch below does not read.
        uint32_t speed = 0, step = 0, delay = 0; // tickers only
    };
    const Case cases[] = {
        {"mono static size 1, three lines", false, 3, 1, 160, 3, 0, "CLCDText", QV_OBJECT_TEXT, 36, "Geneva", 9, 400, true},
        {"mono static size 5", false, 3, 5, 160, 1, 0, "CLCDText", QV_OBJECT_TEXT, 14, "Geneva", 12, 400, false},
        {"mono static size 5, three lines", false, 3, 5, 160, 3, 0, "CLCDText", QV_OBJECT_TEXT, 14, "Geneva", 12, 400, true},
        {"mono static size 3 is bold", false, 3, 3, 100, 2, 0, "CLCDText", QV_OBJECT_TEXT, 32, "Geneva", 14, 700, true},
        {"mono paginated size 2", false, 0, 2, 160, 2, 0, "CLCDPaginateText", QV_OBJECT_TEXT, 28, "Geneva", 12, 400, true},
        {"mono blank ticker", false, 1, 1, 160, 3, 0, "CLCDStreamingText", QV_OBJECT_STREAMING_TEXT, 12, "Geneva", 9, 400, false, 7, 7, 2000},
        {"mono ticker size 2", false, 2, 2, 160, 1, 0, "CLCDStreamingText", QV_OBJECT_STREAMING_TEXT, 14, "Geneva", 12, 400, false, 7, 7, 2000},
        {"colour paginated size 0, four lines", true, 0, 0, 300, 4, 400, "CLCDPaginateText", QV_OBJECT_TEXT, 16, "Lucida Grande", 14, 400, true},
        {"colour static size 0, four lines", true, 3, 0, 300, 4, 400, "CLCDText", QV_OBJECT_TEXT, 64, "Lucida Grande", 14, 400, true},
        {"colour static size 3 in the caller's weight", true, 3, 3, 300, 1, 500, "CLCDText", QV_OBJECT_TEXT, 37, "Lucida Grande", 33, 400, false},
        {"colour static size 9", true, 3, 9, 300, 2, 700, "CLCDText", QV_OBJECT_TEXT, 24, "Lucida Grande", 21, 400, true},
        {"colour ticker size 3", true, 2, 3, 320, 1, 700, "CLCDStreamingText", QV_OBJECT_STREAMING_TEXT, 37, "Lucida Grande", 33, 700, false, 45, 1, 2000},
        {"colour ticker size 0", true, 2, 0, 320, 1, 500, "CLCDStreamingText", QV_OBJECT_STREAMING_TEXT, 16, "Lucida Grande", 14, 400, false, 15, 1, 2000},
        {"colour ticker size 1 bold", true, 2, 1, 320, 1, 700, "CLCDStreamingText", QV_OBJECT_STREAMING_TEXT, 19, "Lucida Grande", 16, 700, false, 22, 1, 2000},
        {"colour blank ticker", true, 1, 2, 320, 1, 700, "CLCDStreamingText", QV_OBJECT_STREAMING_TEXT, 24, "Lucida Grande", 21, 400, false, 7, 7, 2000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CEzLcdPage page;
        page.SetIsPageColor(c.color);
        const auto kind = static_cast<QVObjectType>(c.kind);
        const auto size = static_cast<QVTextSize>(c.size);
        // AddText takes no weight, so the 0 in the monochrome rows is a filler.
        const EzWidgetHandle handle = c.color ? page.AddColorText(kind, size, CLCDText::kAlignCenter, c.width, c.lines, c.weight)
                                              : page.AddText(kind, size, CLCDText::kAlignCenter, c.width, c.lines);
        CLCDBase* widget = page.GetObject(handle);
        ASSERT_NE(widget, nullptr);
        EXPECT_EQ(page.GetObjectCount(), 1);
        EXPECT_EQ(className(widget), c.widgetClass);
        EXPECT_EQ(widget->GetObjectType(), c.type);
        EXPECT_EQ(widget->GetOrigin(), QPointF(0, 0));
        EXPECT_EQ(widget->GetLogicalOrigin(), QPointF(0, 0));
        EXPECT_EQ(widget->GetSize(), QSizeF(c.width, c.height));
        // Paginated texts take this branch too, since they derive from CLCDText; a ticker fails
        // the cast and goes to the other one.
        if (auto* text = dynamic_cast<CLCDText*>(widget)) {
            EXPECT_EQ(text->GetFontFaceName(), QString::fromLatin1(c.face));
            EXPECT_EQ(lcdfonts::pointSize(text->GetFont()), c.points);
            EXPECT_EQ(text->GetFont().weight(), c.drawnWeight);
            EXPECT_EQ(text->GetWordWrap(), c.wrap);
            EXPECT_EQ(text->GetBackgroundMode(), CLCDBase::kOpaque);
            EXPECT_EQ(text->GetAlignment(), CLCDText::kAlignCenter);
            EXPECT_EQ(text->GetForegroundColor(), QColor(Qt::white));
        } else {
            auto* ticker = dynamic_cast<CLCDStreamingText*>(widget);
            ASSERT_NE(ticker, nullptr);
            EXPECT_EQ(ticker->GetFontFaceName(), QString::fromLatin1(c.face));
            EXPECT_EQ(lcdfonts::pointSize(ticker->GetFont()), c.points);
            EXPECT_EQ(ticker->GetFont().weight(), c.drawnWeight);
            EXPECT_EQ(ticker->GetSpeed(), c.speed);
            EXPECT_EQ(ticker->GetScrollingStep(), c.step);
            EXPECT_EQ(ticker->GetStartDelay(), c.delay);
            EXPECT_EQ(ticker->GetAlignment(), CLCDText::kAlignCenter);
            EXPECT_EQ(ticker->GetForegroundColor(), QColor(Qt::white));
            // The blank kind starts with a single space as both its text and its gap.
            if (c.kind == 1) {
                EXPECT_EQ(ticker->GetText(), QStringLiteral(" "));
                EXPECT_EQ(ticker->GetGapText(), QStringLiteral(" "));
            }
        }
    }

    // Kinds 4 and -1 lie just outside the accepted 0 to 3. The count of 0 shows that a refused
    // call leaves no widget behind.
    for (const bool color : {false, true}) {
        CEzLcdPage page;
        page.SetIsPageColor(color);
        EXPECT_EQ(page.AddText(static_cast<QVObjectType>(4), QV_TEXT_SIZE_1, 0, 160, 1), kNoWidget);
        EXPECT_EQ(page.AddColorText(static_cast<QVObjectType>(-1), QV_TEXT_SIZE_1, 0, 160, 1, 400), kNoWidget);
        EXPECT_EQ(page.GetObjectCount(), 0);
    }
}

// Runs 3 makers x 2 page kinds x 4 type values, 24 bars in all. The page kind decides the class: a
// monochrome page gives a plain CLCDProgressBar from each maker, a colour page the maker's own
// class.
TEST(EzLcdPage, ProgressBarTypesSelectStylesAndClasses)
{
    struct Maker {
        const char* name;
        EzWidgetHandle (CEzLcdPage::*add)(QVProgressBarType);
        const char* colorClass;
    };
    const Maker makers[] = {
        {"plain", &CEzLcdPage::AddProgressBar, "CLCDColorProgressBar"},
        {"skinned", &CEzLcdPage::AddSkinnedProgressBar, "CLCDSkinnedProgressBar"},
        {"extended", &CEzLcdPage::AddProgressBarEx, "CLCDProgressBarEx"},
    };
    // Type 7 has no style of its own and gets the dashed cursor, the same as 2.
    const std::pair<int, CLCDProgressBar::ePROGRESS_STYLE> styles[] = {
        {0, CLCDProgressBar::STYLE_CURSOR}, {1, CLCDProgressBar::STYLE_FILLED},
        {2, CLCDProgressBar::STYLE_DASHED_CURSOR}, {7, CLCDProgressBar::STYLE_DASHED_CURSOR},
    };
    for (const Maker& maker : makers) {
        for (const bool color : {false, true}) {
            for (const auto& [type, style] : styles) {
                SCOPED_TRACE(testing::Message() << maker.name << (color ? " colour" : " mono") << " type " << type);
                CEzLcdPage page;
                page.SetIsPageColor(color);
                // The outer parentheses are required: a call binds tighter than .*, so without
                // them maker.add would be called first.
                const EzWidgetHandle handle = (page.*maker.add)(static_cast<QVProgressBarType>(type));
                auto* bar = dynamic_cast<CLCDProgressBar*>(page.GetObject(handle));
                ASSERT_NE(bar, nullptr);
                EXPECT_EQ(className(bar), color ? maker.colorClass : "CLCDProgressBar");
                EXPECT_EQ(bar->GetProgressStyle(), style);
                EXPECT_EQ(bar->GetOrigin(), QPointF(0, 0));
                EXPECT_EQ(bar->GetSize(), QSizeF(160, 5));
                EXPECT_EQ(bar->GetRange().nMin, 0);
                EXPECT_EQ(bar->GetRange().nMax, 100);
                EXPECT_EQ(bar->GetPos(), 0);
                EXPECT_EQ(bar->GetObjectType(), QV_OBJECT_PROGRESS_BAR);
                // The position is clamped to the range: 150 against 0 to 100 is accepted and
                // stored as 100.
                EXPECT_EQ(page.SetProgressBarPosition(handle, 150), kEzSuccess);
                EXPECT_EQ(bar->GetPos(), 100);
                EXPECT_EQ(page.SetProgressBarSize(handle, 300, 20), kEzSuccess);
                EXPECT_EQ(bar->GetSize(), QSizeF(300, 20));
            }
        }
    }
}

TEST(EzLcdPage, PicturesIconsAndPopups)
{
    CEzLcdPage page;
    page.SetIsPageColor(true);
    // The icon takes the size it is given, 12 x 10, not that of its 8 x 8 picture.
    const EzWidgetHandle icon = page.AddIcon(picture(), 12, 10);
    ASSERT_NE(page.GetObject(icon), nullptr);
    EXPECT_EQ(page.GetObject(icon)->GetObjectType(), QV_OBJECT_ICON);
    EXPECT_EQ(page.GetObject(icon)->GetSize(), QSizeF(12, 10));

    const EzWidgetHandle bitmap = page.AddBitmap(320, 30);
    const EzWidgetHandle animated = page.AddAnimatedBitmap(16, 16);
    EXPECT_EQ(page.GetObject(bitmap)->GetSize(), QSizeF(320, 30));
    // Unlike an icon, a bitmap reports no object type, so it has to be recognised by its class, as
    // the cast below does.
    EXPECT_EQ(page.GetObject(bitmap)->GetObjectType(), QV_OBJECT_NONE);
    EXPECT_EQ(page.SetBitmap(bitmap, picture()), kEzSuccess);
    EXPECT_FALSE(dynamic_cast<CLCDBitmap*>(page.GetObject(bitmap))->GetBitmap().isNull());
    EXPECT_EQ(page.SetAnimatedBitmap(animated, picture()), kEzSuccess);

    const EzWidgetHandle popupHandle = page.AddPopup();
    auto* popup = dynamic_cast<CLCDPopup*>(page.GetObject(popupHandle));
    ASSERT_NE(popup, nullptr);
    EXPECT_EQ(popup->GetPopupType(), CLCDPopup::PB_TWO_ROWS);
    EXPECT_EQ(popup->GetMaxPopupWidth(), 160);
    EXPECT_EQ(popup->MessageText().GetText(), QString());
    EXPECT_EQ(page.GetObjectCount(), 4);

    // The page draws what it holds.
    CLCDGfxColor gfx;
    // The clear has to come before the page is drawn, or it would wipe the widgets out again.
    gfx.Initialize();
    gfx.BeginDraw();
    gfx.ClearScreen();
    page.OnDraw(gfx);
    gfx.EndDraw();
    // The record opens with a 4-byte format word, so byte 4 is the first byte of the top left
    // pixel.
    const uint8_t* record = gfx.GetLCDScreen();
    EXPECT_EQ(record[4], 255); // the bitmap's white picture at (0, 0)
}

// Both pages hold live widgets; each bad call must return kEzBadHandle, and the state is read back
// afterwards to show that nothing moved.
TEST(EzLcdPage, BadHandlesAreRefusedAndChangeNothing)
{
    CEzLcdPage page, other;
    const EzWidgetHandle text = page.AddText(kEzStaticText, QV_TEXT_SIZE_1, 0, 160, 1);
    const EzWidgetHandle ticker = page.AddText(kEzStreamingText, QV_TEXT_SIZE_1, 0, 160, 1);
    const EzWidgetHandle bar = page.AddProgressBar(QV_PROGRESS_FILLED);
    const EzWidgetHandle bitmap = page.AddBitmap(10, 10);
    const EzWidgetHandle foreign = other.AddText(kEzStaticText, QV_TEXT_SIZE_1, 0, 160, 1);
    const EzWidgetHandle foreignBar = other.AddProgressBar(QV_PROGRESS_FILLED);
    EXPECT_EQ(page.SetText(text, QStringLiteral("kept")), kEzSuccess);

    struct Case {
        const char* name;
        std::function<uint32_t()> call;
    };
    // The lambdas capture pages and handles by reference and run only in the loop below, on the
    // same two pages, so a change made by one of them would still be there for the checks after
    // the loop.
    const Case cases[] = {
        {"text of another page", [&] { return page.SetText(foreign, QStringLiteral("x")); }},
        {"bar of another page", [&] { return page.SetProgressBarPosition(foreignBar, 50); }},
        {"no handle", [&] { return page.SetText(kNoWidget, QStringLiteral("x")); }},
        {"handle -1", [&] { return page.SetVisible(-1, false); }},
        {"made-up handle", [&] { return page.SetOrigin(0x7ffffff0, 5, 5); }},
        {"text on a bar", [&] { return page.SetText(bar, QStringLiteral("x")); }},
        {"text on a picture", [&] { return page.SetText(bitmap, QStringLiteral("x")); }},
        {"picture on a text", [&] { return page.SetBitmap(text, picture()); }},
        {"null picture", [&] { return page.SetBitmap(bitmap, QImage()); }},
        {"bar size on a text", [&] { return page.SetProgressBarSize(text, 5, 5); }},
        {"bar position on a ticker", [&] { return page.SetProgressBarPosition(ticker, 5); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A wrong widget class and a null picture give the same code as an unknown handle, so the
        // result alone does not tell a caller which it was.
        EXPECT_EQ(c.call(), kEzBadHandle);
    }
    EXPECT_EQ(dynamic_cast<CLCDText*>(page.GetObject(text))->GetText(), QStringLiteral("kept"));
    EXPECT_TRUE(dynamic_cast<CLCDBitmap*>(page.GetObject(bitmap))->GetBitmap().isNull());
    EXPECT_EQ(dynamic_cast<CLCDProgressBar*>(other.GetObject(foreignBar))->GetPos(), 0);
    EXPECT_EQ(other.GetObject(foreign)->IsVisible(), true);
    EXPECT_EQ(page.GetObject(foreign), nullptr);

    // A ticker's text, restarted on request.
    auto* streaming = dynamic_cast<CLCDStreamingText*>(page.GetObject(ticker));
    EXPECT_EQ(page.SetText(ticker, QStringLiteral("News")), kEzSuccess);
    EXPECT_EQ(streaming->GetText(), QStringLiteral("News"));
    // The text is unchanged, so it is the third argument that sends the ticker back to its start
    // delay.
    EXPECT_EQ(page.SetText(ticker, QStringLiteral("News"), true), kEzSuccess);
    EXPECT_EQ(streaming->GetState(), CLCDStreamingText::kStartDelay);
    EXPECT_EQ(page.SetVisible(ticker, false), kEzSuccess);
    EXPECT_FALSE(streaming->IsVisible());
    EXPECT_EQ(page.SetOrigin(text, 3, 4), kEzSuccess);
    EXPECT_EQ(page.GetObject(text)->GetOrigin(), QPointF(3, 4));
}

// Both orders of destruction are run, since the shared widget must go with the last page whichever
// that is.
TEST(EzLcdPage, WidgetsOnSeveralPagesAreDestroyedOnceByTheLastHolder)
{
    for (const bool firstGoesFirst : {true, false}) {
        SCOPED_TRACE(firstGoesFirst ? "first page first" : "last page first");
        int destroyed = 0;
        // The pages take ownership through AddExistingObject, so the test itself deletes neither
        // widget.
        auto* shared = new Counted(destroyed);
        auto* alone = new Counted(destroyed);
        auto first = std::make_unique<CEzLcdPage>();
        auto second = std::make_unique<CEzLcdPage>();
        first->AddExistingObject(shared);
        first->AddExistingObject(alone);
        second->AddExistingObject(shared);
        second->AddExistingObject(shared); // twice on one page
        second->AddExistingObject(nullptr);
        // The widget added twice counts twice and the null adds nothing: three calls, 2 objects.
        EXPECT_EQ(second->GetObjectCount(), 2);
        const EzWidgetHandle handle = EzWidgetTable::Instance().HandleOf(shared);
        EXPECT_NE(handle, kNoWidget);
        EXPECT_EQ(second->GetObject(handle), shared);

        (firstGoesFirst ? first : second).reset();
        // With the first page gone, alone is destroyed and shared lives on in the second, which
        // gives 1. In the other order the first page still holds both, which gives 0.
        EXPECT_EQ(destroyed, firstGoesFirst ? 1 : 0); // the widget on one page went with it
        (firstGoesFirst ? second : first).reset();
        // The pages held shared three times between them, yet it adds one destruction, so the sum
        // is 2.
        EXPECT_EQ(destroyed, 2);
        EXPECT_EQ(EzWidgetTable::Instance().Find(handle), nullptr); // stale now
    }

    // What a page made goes with it, and its handle names nothing after.
    auto page = std::make_unique<CEzLcdPage>();
    const EzWidgetHandle text = page->AddText(kEzStaticText, QV_TEXT_SIZE_1, 0, 160, 1);
    page.reset();
    EXPECT_EQ(EzWidgetTable::Instance().Find(text), nullptr);
    CEzLcdPage fresh;
    EXPECT_EQ(fresh.SetText(text, QStringLiteral("x")), kEzBadHandle);
}
