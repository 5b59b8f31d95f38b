/*
 * Checks font lookup, the plain text widget, the colour text that scrolls itself and the kept text
 * picture, mostly by the pixels they produce. A test sets up a widget, renders it with renderMono
 * or renderColor into a record, and then probes that record or compares it with a second rendering
 * or a golden picture. Rendering and CalculateExtent do the measuring, so extents, scroll values
 * and layout counts are read after one of them. Scrolling is driven by handing chosen timestamps
 * to OnUpdate once a first rendering has measured the text.
 */
#include "LCDCollection.h"
#include "LCDFonts.h"
#include "LCDGfx.h"
#include "LCDStreamingText.h"
#include "LCDText.h"
#include "RenderHelpers.h"
#include "WidgetClock.h"

#include <gtest/gtest.h>

#include <QFontInfo>
#include <QRawFont>
#include <QImage>

#include <algorithm>
#include <cmath>
#include <functional>
#include <set>

using namespace lcdtest;

namespace {

// Inclusive bounds of the lit pixels. All four are set together, so a negative left alone tells
// that nothing was lit.
struct LitBounds {
    int left = -1, right = -1, top = -1, bottom = -1;
    bool any() const { return left >= 0; }
};

// Counts a pixel as lit from grey 128 on. Left and top need the test for a negative value, because
// a minimum taken with the initial -1 would stay -1; for right and bottom the maximum copes with
// it. Lit columns 12 and 30 give left 12 and right 30, a width of 30 - 12 + 1 = 19.
LitBounds litBounds(const std::vector<uint8_t>& record, int x, int y, int width, int height)
{
    LitBounds b;
    for (int row = y; row < y + height; ++row)
        for (int column = x; column < x + width; ++column)
            if (grey(record, column, row) >= 128) {
                b.left = b.left < 0 ? column : std::min(b.left, column);
                b.right = std::max(b.right, column);
                b.top = b.top < 0 ? row : std::min(b.top, row);
                b.bottom = std::max(b.bottom, row);
            }
    return b;
}

} // namespace

TEST(LcdFonts, NamedFacesResolveToTheLoadedSubstitute)
{
    // The lower-case name at the end checks that the lookup does not depend on case.
    for (const char* face : {"Verdana", "Geneva", "Lucida Grande", "Helvetica", "Arial", "verdana"}) {
        SCOPED_TRACE(face);
        const std::optional<QFont> font = lcdfonts::makeFont(QString::fromLatin1(face), 400, 9);
        ASSERT_TRUE(font.has_value());
        // QFontInfo reports the font really in use, so this sees the substitute and not the name
        // that was asked for.
        EXPECT_EQ(QFontInfo(*font).family(), QStringLiteral("DejaVu Sans"));
        EXPECT_EQ(lcdfonts::pointSize(*font), 9);
    }
    EXPECT_FALSE(lcdfonts::resolveFamily(QStringLiteral("No Such Face 12345")).has_value());
    // Nine points are nine pixels: the line is about as tall as DejaVu's
    // ascent plus descent at 9 px, not 4/3 of it as at 96 dpi.
    const QFontMetricsF metrics = lcdfonts::metrics(*lcdfonts::makeFont(QStringLiteral("Verdana"), 400, 9));
    EXPECT_GT(metrics.height(), 9.0);
    // At 96 dpi nine points would be 9 * 96 / 72 = 12 pixels, and the line would then be taller
    // than this bound.
    EXPECT_LT(metrics.height(), 12.0);
}

TEST(LcdFonts, CjkFacesDrawTheirLanguagesWithTheNotoFamilyOfThatLanguage)
{
    struct Case {
        const char* face;
        const char* family;
        const char16_t* text; // in the face's language
    };
    const Case cases[] = {
        {"Osaka", "Noto Sans CJK JP", u"ひらがなカタカナ漢字"},
        {"STFangsong", "Noto Sans CJK SC", u"简体中文这个"},
        {"Apple LiSung", "Noto Sans CJK TC", u"繁體中文這個"},
        {"AppleMyungjo", "Noto Sans CJK KR", u"한국어 글꼴"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.face);
        const std::optional<QFont> font = lcdfonts::makeFont(QString::fromLatin1(c.face), 700, 17);
        ASSERT_TRUE(font.has_value());
        // A raw font is one physical face without fallback to other families. A glyph index of 0
        // therefore means that this very face lacks the character, where a QFont could hide it by
        // borrowing from another font.
        const QRawFont raw = QRawFont::fromFont(*font);
        EXPECT_EQ(raw.familyName(), QLatin1String(c.family));
        EXPECT_EQ(raw.weight(), QFont::Bold);
        const QString text = QString::fromUtf16(c.text).remove(QLatin1Char(' '));
        const QList<quint32> glyphs = raw.glyphIndexesForString(text);
        // Each character here is a single UTF-16 unit, so there must be as many glyph indexes as
        // units, and the loop can pair them by position.
        ASSERT_EQ(glyphs.size(), text.size());
        for (qsizetype i = 0; i < glyphs.size(); ++i)
            EXPECT_NE(glyphs[i], 0u) << "no glyph for U+" << std::hex << unsigned(text[i].unicode());
    }
}

TEST(LcdFonts, WeightArgumentsAreHundredsOnTheFontManagerScale)
{
    struct Case {
        int given;
        int managerWeight; // what the font manager is asked for
        int drawn;         // the substitute's face that draws it
    };
    // The argument is divided by one hundred and cut, then limited to 0 to 15: 599 gives 5, 8
    // gives 0, -300 gives 0 and 5000 gives 15. The substitute draws in two weights here, and the
    // bold one begins at 7, so 600 still comes out regular.
    const Case cases[] = {
        {8, 0, 400},     {0, 0, 400},     {-300, 0, 400},  {100, 1, 400}, {400, 4, 400},
        {500, 5, 400},   {599, 5, 400},   {600, 6, 400},   {700, 7, 700}, {900, 9, 700},
        {1000, 10, 700}, {5000, 15, 700},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.given);
        EXPECT_EQ(lcdfonts::weightFromFontWeightArgument(c.given),
                  lcdfonts::weightFromManagerScale(std::clamp(c.managerWeight, 0, 15)));
        CLCDText text;
        text.SetFontWeight(c.given);
        EXPECT_EQ(text.GetFont().weight(), c.drawn);
        EXPECT_EQ(QFontInfo(text.GetFont()).weight(), c.drawn);
        // Setting the weight must leave the default size of nine points alone.
        EXPECT_EQ(lcdfonts::pointSize(text.GetFont()), 9);
        CLCDStreamingText ticker;
        ticker.SetFontWeight(c.given);
        EXPECT_EQ(ticker.GetFont().weight(), c.drawn);
    }
}

TEST(Text, SixHundredDrawsRegularAndSevenHundredBold)
{
    const auto drawn = [](int weight) {
        CLCDText text;
        text.SetSize(160, 14);
        text.SetFontPointSize(12);
        text.SetFontWeight(weight);
        text.SetText(QStringLiteral("Weight Mm"));
        return renderMono(text);
    };
    // Weight 500 serves as the regular reference. The records are compared whole, so one differing
    // pixel is enough to tell two weights apart. The 8 counts as weight 0 on the manager's scale
    // and must still draw regular, not thinner.
    const std::vector<uint8_t> regular = drawn(500);
    EXPECT_EQ(drawn(600), regular);
    EXPECT_NE(drawn(700), regular);
    EXPECT_EQ(drawn(8), regular);
}

TEST(Text, DefaultsAndFontChanges)
{
    CLCDText text;
    EXPECT_EQ(text.GetObjectType(), QV_OBJECT_TEXT);
    EXPECT_EQ(text.GetBackgroundMode(), CLCDBase::kTransparent);
    EXPECT_EQ(text.Initialize(), 0);
    EXPECT_EQ(text.GetFont().weight(), 400);
    EXPECT_EQ(lcdfonts::pointSize(text.GetFont()), 9);
    EXPECT_EQ(text.GetForegroundColor(), QColor(Qt::white));

    text.SetFontWeight(700);
    text.SetFontPointSize(14);
    EXPECT_EQ(text.GetFont().weight(), 700); // the size change keeps the weight
    EXPECT_EQ(lcdfonts::pointSize(text.GetFont()), 14);
    text.SetFontFaceName(QStringLiteral("Geneva"));
    // The getter returns the name that was asked for, not the family of the substitute. The size
    // and weight set before carry over to the new face.
    EXPECT_EQ(text.GetFontFaceName(), QStringLiteral("Geneva"));
    EXPECT_EQ(lcdfonts::pointSize(text.GetFont()), 14);
    EXPECT_EQ(text.GetFont().weight(), 700);

    // An unknown face falls back to the default font and says so.
    text.SetFontFaceName(QStringLiteral("No Such Face 12345"));
    // The -1 only reports the fallback; the widget still has a usable font, as the next check
    // shows.
    EXPECT_EQ(text.Initialize(), -1);
    EXPECT_EQ(QFontInfo(text.GetFont()).family(), QStringLiteral("DejaVu Sans"));
}

TEST(Text, RelayoutOnlyWhenLayoutChanges)
{
    CLCDText text;
    text.SetSize(100, 12);
    text.SetText(QStringLiteral("same"));
    renderMono(text);
    EXPECT_FALSE(text.NeedsLayout());
    // None of these four calls may ask for a new layout. The text is the same, the null string is
    // ignored and leaves the old text standing, and alignment and left margin do not set the flag.
    text.SetText(QStringLiteral("same"));
    text.SetText(QString());
    text.SetAlignment(CLCDText::kAlignCenter);
    text.SetLeftMargin(3);
    EXPECT_FALSE(text.NeedsLayout());
    EXPECT_EQ(text.GetText(), QStringLiteral("same"));
    // Wrapping changes where lines break, so here the kept layout no longer holds.
    text.SetWordWrap(true);
    EXPECT_TRUE(text.NeedsLayout());
}

TEST(Text, EmptyTextDrawsNothingNotEvenItsBackground)
{
    CLCDText text;
    text.SetSize(50, 10);
    text.SetBackgroundColor(QColor(Qt::white));
    // No text was ever set. A drawn white background would light the 50 x 10 box, so a dark record
    // shows that it is skipped along with the text.
    const std::vector<uint8_t> record = renderMono(text);
    EXPECT_FALSE(litBounds(record, 0, 0, 160, 43).any());
}

TEST(Text, ExtentsOnOneLineAndWithinTheWidth)
{
    const QString words = QStringLiteral("one two three four five six");
    CLCDText text;
    text.SetSize(60, 12);
    text.SetText(words);
    // True measures the text on one line and fills the horizontal extent; false measures it
    // wrapped to the widget's width and fills the vertical one. Each call serves one getter, so
    // both are needed.
    text.CalculateExtent(true);
    text.CalculateExtent(false);
    // Hinted lines are a whole number of pixels apart.
    const qreal lineHeight = std::ceil(lcdfonts::metrics(text.GetFont()).height());
    const QSizeF h = text.GetHExtent();
    const QSizeF v = text.GetVExtent();
    EXPECT_GT(h.width(), 60);
    EXPECT_EQ(h.height(), 12); // the widget height
    EXPECT_LE(v.width(), 60);
    EXPECT_GE(v.height(), 3 * lineHeight);
    EXPECT_EQ(std::fmod(v.height(), lineHeight), 0.0);

    // Margins narrow the width the text is laid out in and widen its box.
    CLCDText margined;
    margined.SetSize(60, 12);
    margined.SetText(words);
    margined.SetLeftMargin(5);
    margined.SetRightMargin(7);
    EXPECT_EQ(margined.GetLeftMargin(), 5);
    EXPECT_EQ(margined.GetRightMargin(), 7);
    margined.CalculateExtent(true);
    margined.CalculateExtent(false);
    // The margins add 5 + 7 = 12 pixels to the box on one line. When wrapping they leave 60 - 12 =
    // 48 pixels for the text, so it needs at least as many lines as before.
    EXPECT_NEAR(margined.GetHExtent().width(), h.width() + 12, 0.01);
    EXPECT_GE(margined.GetVExtent().height(), v.height());
}

TEST(Text, AlignmentAndMarginsPlaceTheGlyphs)
{
    struct Case {
        const char* name;
        int alignment;
        int leftMargin, rightMargin;
    };
    const Case cases[] = {
        {"left", CLCDText::kAlignLeft, 0, 0},
        {"right", CLCDText::kAlignRight, 0, 0},
        {"centre", CLCDText::kAlignCenter, 0, 0},
        {"left margin", CLCDText::kAlignLeft, 30, 0},
        {"right margin", CLCDText::kAlignRight, 0, 30},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CLCDText text;
        text.SetOrigin(10, 20);
        text.SetSize(140, 14);
        text.SetText(QStringLiteral("Mill"));
        text.SetAlignment(c.alignment);
        // Margins are set only where a case has one, so the other cases run with the widget's
        // defaults.
        if (c.leftMargin)
            text.SetLeftMargin(c.leftMargin);
        if (c.rightMargin)
            text.SetRightMargin(c.rightMargin);
        const std::vector<uint8_t> record = renderMono(text);
        const LitBounds b = litBounds(record, 0, 0, 160, 43);
        ASSERT_TRUE(b.any());
        EXPECT_GE(b.top, 20);
        // The widget covers columns 10 to 149 and rows 20 to 33, the last ones being 10 + 140 - 1
        // and 20 + 14 - 1.
        EXPECT_LE(b.bottom, 33);
        const int width = b.right - b.left + 1;
        EXPECT_GT(width, 10);
        EXPECT_LT(width, 40);
        switch (c.alignment) {
        case CLCDText::kAlignLeft:
            EXPECT_GE(b.left, 10 + c.leftMargin);
            // Two pixels of play allow for the blank space a glyph may carry at its side. With a
            // left margin of 30 the first lit column must lie between 40 and 42.
            EXPECT_LE(b.left, 12 + c.leftMargin);
            break;
        case CLCDText::kAlignRight:
            EXPECT_LE(b.right, 149 - c.rightMargin);
            EXPECT_GE(b.right, 147 - c.rightMargin);
            break;
        default:
            // Compares the gaps on both sides of the text: lit columns 69 to 90 leave 69 - 10 = 59
            // on the left and 149 - 90 = 59 on the right.
            EXPECT_LE(std::abs((b.left - 10) - (149 - b.right)), 2);
            break;
        }
    }
}

TEST(Text, WordWrapSpreadsOverLinesCutAtTheWidget)
{
    const QString words = QStringLiteral("lime lime lime lime lime lime");
    CLCDText wrapped;
    wrapped.SetOrigin(0, 0);
    wrapped.SetSize(40, 30);
    wrapped.SetWordWrap(true);
    wrapped.SetText(words);
    const std::vector<uint8_t> record = renderMono(wrapped);
    const LitBounds b = litBounds(record, 0, 0, 160, 43);
    EXPECT_LE(b.right, 39);
    EXPECT_LE(b.bottom, 29);
    // The single line below spans fewer than 12 rows, so a spread of more than 15 takes at least a
    // second line.
    EXPECT_GT(b.bottom - b.top, 15); // more than one line

    CLCDText single;
    single.SetSize(40, 30);
    single.SetText(words);
    const LitBounds one = litBounds(renderMono(single), 0, 0, 160, 43);
    EXPECT_LE(one.right, 39); // cut at the widget by its parent
    EXPECT_LT(one.bottom - one.top, 12);
    // The extent still tells the full width of the line; only the drawing is cut at 40 pixels.
    EXPECT_GT(single.GetHExtent().width(), 40);
}

TEST(Text, MonochromeTextUsesOnlyItsOwnGreyLevel)
{
    CLCDText text;
    text.SetSize(160, 43);
    text.SetWordWrap(true);
    text.SetFontPointSize(12);
    text.SetText(QStringLiteral("Antialiasing would leave greys at curved edges: Soup & Oats"));
    text.SetFontColor(QColor(Qt::white));
    const std::vector<uint8_t> record = renderMono(text);
    // Gathers each grey level that occurs after the record's four leading bytes. Smoothed edges
    // would add levels between 0 and 255 and break the equality below.
    const std::set<uint8_t> levels(record.begin() + 4, record.end());
    EXPECT_EQ(levels, (std::set<uint8_t>{0, 255}));
}

TEST(Text, InvertedTextDrawsDarkGlyphsOnAForegroundBox)
{
    CLCDText text;
    text.SetOrigin(5, 5);
    text.SetSize(50, 12);
    text.SetText(QStringLiteral("Mill"));
    text.Invert(true);
    const std::vector<uint8_t> record = renderMono(text);
    // The box covers columns 5 to 54 and rows 5 to 16. Two opposite corners must be lit, and
    // column 55, the first one outside, must stay dark.
    EXPECT_EQ(grey(record, 5, 5), 255);
    EXPECT_EQ(grey(record, 54, 16), 255);
    EXPECT_EQ(grey(record, 55, 5), 0);
    // Without glyphs the whole box would be lit and this count would stay 0.
    int dark = 0;
    for (int y = 5; y < 17; ++y)
        for (int x = 5; x < 55; ++x)
            dark += grey(record, x, y) == 0;
    EXPECT_GT(dark, 10); // the glyphs
}

TEST(LcdFonts, MonochromeDropKeepsTheFirstLinesLettersInSightAndNoMore)
{
    struct Case {
        const char* name;
        int points;
        qreal lineTop;
        // The moving cases have a first line whose letters would be cut at the top. The last one
        // has scrolled out of sight on purpose, and a drop would pull it back into view.
        bool moves;
    };
    // Line tops as the text widget lays them out: its box's top less half
    // the font's descent (about 1.1 pixels at 9 points, 1.3 at 11).
    const Case cases[] = {
        {"a row at the LCD's top", 9, -1.06, true},
        {"a row pulled up two pixels by its logical origin", 9, -3.06, true},
        {"a name placed two pixels above the LCD", 11, -3.3, true},
        {"a row well inside its widget", 9, 8.94, false},
        {"the second line of a page scrolled on by one line", 9, -11.5, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QFont font = lcdfonts::makeFontOrDefault(QStringLiteral("Verdana"), 400, c.points);
        const int drop = lcdfonts::monochromeDrop(font, c.lineTop, 0);
        if (!c.moves) {
            EXPECT_EQ(drop, 0);
            continue;
        }
        // Together these two checks pin the drop to the smallest whole number that works: with it
        // the letters start at row 0 or lower, and with one pixel less they would still be cut.
        EXPECT_GE(lcdfonts::lettersTop(font, c.lineTop + drop), 0) << "letters cut at the top";
        EXPECT_LT(lcdfonts::lettersTop(font, c.lineTop + drop - 1), 0) << "moved further than needed";
    }
    // A face drawn as it is is left where its layout puts it.
    QFont plain(QStringLiteral("Noto Sans CJK JP"));
    plain.setPixelSize(9);
    // The same line top is listed as moving for the substitute face above, so the zero here comes
    // from the font and not from the position.
    EXPECT_EQ(lcdfonts::monochromeDrop(plain, -3.06, 0), 0);
}

TEST(Text, MonochromeRowsAtTheTopShowTheirLettersWhole)
{
    // The profile selector's first row (pulled up by its logical origin) and
    // the quick switch's name (placed above the LCD): each must show the
    // same letters, as tall, as the text drawn in the open.
    struct Case {
        const char* name;
        QPointF origin;
        QSize size;
        QPoint logicalOrigin;
        int points;
    };
    const Case cases[] = {
        {"selector row", QPointF(15, 0), QSize(145, 13), QPoint(0, -2), 9},
        {"quick switch name", QPointF(16, -2), QSize(144, 32), QPoint(0, 0), 11},
        {"plain row", QPointF(0, 0), QSize(160, 13), QPoint(0, 0), 9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Draws one text at the given place and returns its lit bounds. A fresh widget for each
        // call keeps layout from one place from reaching the other.
        const auto draw = [&](QPointF origin, QPoint logicalOrigin) {
            CLCDText text;
            text.SetOrigin(origin.x(), origin.y());
            text.SetSize(c.size.width(), c.size.height());
            text.SetLogicalOrigin(logicalOrigin.x(), logicalOrigin.y());
            text.SetFontPointSize(c.points);
            text.SetText(QStringLiteral("Desktop Blackbird"));
            return litBounds(renderMono(text), 0, 0, 160, 43);
        };
        const LitBounds atTop = draw(c.origin, c.logicalOrigin);
        // The reference keeps the same x, so any cut at the right edge is the same in both
        // drawings, and row 20 leaves room above and below.
        const LitBounds inTheOpen = draw(QPointF(c.origin.x(), 20), QPoint(0, 0));
        ASSERT_TRUE(atTop.any());
        // The text has tall letters as well as one that reaches below the baseline. If rows were
        // lost at the top, the lit height would be smaller than in the open.
        EXPECT_EQ(atTop.bottom - atTop.top, inTheOpen.bottom - inTheOpen.top);
        EXPECT_LE(atTop.top, 1) << "no further down than the letters need";
    }
}

TEST(Text, GoldenMonochromeTexts)
{
    struct Case {
        const char* golden;
        const char* text;
        int points;
        int weight;
        int alignment;
        bool wrap;
        bool inverted;
    };
    const Case cases[] = {
        {"text-9pt-left.txt", "Quorvant LCD 9pt", 9, 400, CLCDText::kAlignLeft, false, false},
        {"text-12pt-bold-centre.txt", "Bold 12", 12, 700, CLCDText::kAlignCenter, false, false},
        {"text-wrap.txt", "Two lines of wrapped text", 9, 400, CLCDText::kAlignLeft, true, false},
        {"text-inverted.txt", "Inverted", 9, 400, CLCDText::kAlignRight, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.golden);
        CLCDText text;
        text.SetOrigin(2, 1);
        text.SetSize(90, 24);
        text.SetFontPointSize(c.points);
        text.SetFontWeight(c.weight);
        text.SetAlignment(c.alignment);
        text.SetWordWrap(c.wrap);
        text.Invert(c.inverted);
        text.SetText(QString::fromLatin1(c.text));
        QString message;
        // The widget ends at column 2 + 90 = 92 and row 1 + 24 = 25, while the compared area is 96
        // x 26. Pixels that spill over the right or lower edge therefore show as a difference too.
        EXPECT_TRUE(matchesGolden(renderMono(text), QRect(0, 0, 96, 26), QString::fromLatin1(c.golden), &message))
            << message.toStdString();
    }
}

TEST(ColorText, GoldenOpaqueBackground)
{
    CLCDColorText text;
    text.SetOrigin(0, 0);
    text.SetSize(120, 20);
    text.SetBackgroundMode(CLCDBase::kOpaque, QColor(20, 40, 120));
    text.SetText(QStringLiteral("Colour 12"));
    QString message;
    // The area is four columns wider and two rows higher than the widget, so the golden picture
    // also fixes where the opaque background ends.
    EXPECT_TRUE(matchesGolden(renderColor(text), QRect(0, 0, 124, 22), QStringLiteral("colortext-12pt.png"), &message))
        << message.toStdString();
}

TEST(ColorText, FittingTextStaysStillAtItsOrigin)
{
    // The manual clock stays at 1; the test moves time by the timestamps it gives to OnUpdate.
    ManualWidgetClock clock(1);
    CLCDColorText text;
    text.SetOrigin(10, 10);
    text.SetSize(160, 20);
    text.SetText(QStringLiteral("fits"));
    renderColor(text);
    EXPECT_EQ(text.GetScrollRate(), 0);
    text.OnUpdate(1);
    // Almost five seconds pass between the two updates, enough for a scrolling text to have
    // jumped.
    text.OnUpdate(5000);
    EXPECT_EQ(text.GetFirstPosition(), 0);
    // Drawn once, inside the widget's own rectangle.
    const std::vector<uint8_t> record = renderColor(text);
    int lit = 0;
    // Looks only at the first 50 columns of the widget, where a short text that has not moved must
    // be.
    for (int y = 10; y < 30; ++y)
        for (int x = 10; x < 60; ++x)
            lit += rgba(record, x, y).r > 128;
    EXPECT_GT(lit, 10);
}

TEST(ColorText, WideTextJumpsOnceASecond)
{
    ManualWidgetClock clock(1);
    CLCDColorText text;
    text.SetSize(160, 20);
    text.SetText(QStringLiteral("A colour text far wider than its one hundred and sixty pixels"));
    renderColor(text);
    const int width = text.GetTextWidth();
    // Wider than the box plus the gap of 20 between the copies, so the text has to scroll and the
    // second copy starts out of sight.
    ASSERT_GT(width, 160 + 20);
    EXPECT_EQ(text.GetScrollRate(), -20); // minus the widget height
    EXPECT_EQ(text.GetWrapDistance(), width + 20);
    EXPECT_EQ(text.GetSecondPosition(), width + 20);

    text.OnUpdate(10000); // the first update only starts the clock
    // After 999 ms nothing may move; the jump comes when a full second has passed.
    text.OnUpdate(10999);
    EXPECT_EQ(text.GetFirstPosition(), 0);
    text.OnUpdate(11000); // int(0.5 - 20) = -19
    EXPECT_EQ(text.GetFirstPosition(), -19);
    EXPECT_EQ(text.GetSecondPosition(), width + 20 - 19);
    // The 2500 ms since the last jump are taken at once, not as two single seconds: 20 * 2.5 = 50
    // pixels, and -19 - 49 = -68.
    text.OnUpdate(13500); // int(0.5 - 50) = -49
    EXPECT_EQ(text.GetFirstPosition(), -68);

    // When the second copy reaches the left edge it becomes the first.
    uint32_t now = 13500;
    int guard = 0;
    // Each further second moves both copies by 19 pixels. The limit of a hundred rounds ends the
    // loop if the copies never change places.
    while (text.GetFirstPosition() < 0 && guard++ < 100) {
        // Read before the update, because the swap is predicted from the old value. If the second
        // copy stood at 15, it becomes the first at 15 - 19 = -4, and the new second copy starts
        // at -4 + width + 20.
        const int second = text.GetSecondPosition();
        now += 1000;
        text.OnUpdate(now);
        if (second - 19 <= 0) {
            EXPECT_EQ(text.GetFirstPosition(), second - 19);
            EXPECT_EQ(text.GetSecondPosition(), second - 19 + width + 20);
            break;
        }
    }
    EXPECT_LT(guard, 100);
}

TEST(ColorText, ExampleArithmeticOfAThreeHundredPixelText)
{
    // A 300-pixel text in a 160 x 20 box: rate -20, copies 320 apart, after
    // exactly one second both 19 pixels further left. The right margin
    // widens the measured text to exactly 300 pixels.
    ManualWidgetClock clock(1);
    CLCDColorText text;
    text.SetSize(160, 20);
    text.SetText(QStringLiteral("Ticker"));
    // The bare text has to be measured before the margin is set, since the margin is part of the
    // measured width. A text of 38 pixels would get a margin of 262.
    text.CalculateExtent(true);
    text.SetRightMargin(300 - static_cast<int>(text.GetHExtent().width()));
    renderColor(text);
    ASSERT_EQ(text.GetTextWidth(), 300);
    EXPECT_EQ(text.GetScrollRate(), -20);
    EXPECT_EQ(text.GetWrapDistance(), 320);
    text.OnUpdate(500);
    text.OnUpdate(1500);
    EXPECT_EQ(text.GetFirstPosition(), -19);
    // Both copies move by the same amount: 320 - 19 = 301.
    EXPECT_EQ(text.GetSecondPosition(), 301);
}

TEST(ColorText, ScrollRateIsReplacedByTheAutomaticChoice)
{
    CLCDColorText text;
    text.SetSize(160, 20);
    text.SetText(QStringLiteral("short"));
    // A rate set by hand lasts until the text is rendered. Rendering then chooses the rate from
    // the width, and a text that fits in 160 pixels gets 0.
    text.SetScrollRate(30);
    renderColor(text);
    EXPECT_EQ(text.GetScrollRate(), 0);
}

TEST(Text, TruncatingModesEndInAnEllipsis)
{
    // The rows lit in the last few lit columns: an ellipsis is a row of dots
    // on the baseline, a clipped letter spans many rows.
    const auto rowsAtTheEnd = [](const std::vector<uint8_t>& record) {
        // Takes the nine columns that end at the last lit one and collects the rows with a white
        // pixel in them. The set holds each row once, however many columns light it.
        const LitBounds b = litBounds(record, 0, 0, 160, 43);
        std::set<int> rows;
        for (int x = b.right - 8; x <= b.right; ++x)
            for (int y = 0; y < 43; ++y)
                if (grey(record, x, y) == 255)
                    rows.insert(y);
        return std::make_pair(b.right, rows);
    };
    CLCDText text;
    text.SetSize(70, 14);
    text.SetText(QStringLiteral("Hidden lighthouse keeper"));
    text.SetLineBreakMode(CLCDText::kBreakByClipping);
    const auto clipped = rowsAtTheEnd(renderMono(text));
    EXPECT_GT(clipped.second.size(), 3u);

    // The same widget is used again, so the new mode has to reach a layout that was already drawn.
    // If it did not, the clipped letter would appear a second time and the row count would be too
    // high.
    text.SetLineBreakMode(CLCDText::kBreakByTruncatingTail);
    const auto truncated = rowsAtTheEnd(renderMono(text));
    EXPECT_LE(truncated.first, 69);
    EXPECT_LE(truncated.second.size(), 2u);
    EXPECT_GE(truncated.second.size(), 1u);
}

namespace {

// Draws a text both ways: straight through the target, or through a kept
// picture (which must give the same pixels).
class TwoWayText : public CLCDBase {
public:
    QRectF rect;
    // Without clipping the text may run past its rectangle, so what gets cut is decided by the
    // surface and not by this widget.
    int flags = Qt::AlignTop | Qt::AlignLeft | Qt::TextDontClip;
    QString text;
    QFont font = lcdfonts::makeFontOrDefault(QStringLiteral("Verdana"), 400, 12);
    QColor color = Qt::white;
    bool throughPicture = false;
    // Kept from one draw to the next, so its layout count covers the life of the widget.
    CLCDTextPicture picture;

    void OnDraw(CLCDGfxBase& gfx) override
    {
        // Both branches pass the same arguments, so a difference in the pixels can only come from
        // the picture.
        if (throughPicture)
            gfx.DrawText(picture, rect, flags, text, font, color);
        else
            gfx.DrawText(rect, flags, text, font, color);
    }
};

} // namespace

TEST(TextPicture, DrawsWhatDirectDrawingDraws)
{
    struct Case {
        const char* name;
        QRectF rect;
        int flags;
        const char* text;
        QColor color;
        QPointF shift; // the parent's logical origin
    };
    const int top = Qt::AlignTop | Qt::TextDontClip;
    const Case cases[] = {
        {"left", {2, 1, 90, 14}, top | Qt::AlignLeft, "Plain Text jq", Qt::white, {0, 0}},
        {"centred, fractional y", {0, 3.5, 150, 14}, top | Qt::AlignHCenter, "Centre", QColor(200, 90, 40), {0, 0}},
        {"right, overflowing", {10, 0, 40, 14}, top | Qt::AlignRight, "Wider than the box", Qt::white, {0, 0}},
        {"wrapped", {0, 0, 80, 40}, top | Qt::TextWordWrap, "Several words wrap over lines", Qt::green, {0, 0}},
        {"shifted", {5, 5, 100, 14}, top | Qt::AlignLeft, "Moved up and left", Qt::white, {-7, -3}},
        {"translucent", {0, 0, 100, 14}, top | Qt::AlignLeft, "Half", QColor(255, 255, 255, 128), {0, 0}},
    };
    for (const Case& c : cases) {
        for (const bool color : {false, true}) {
            SCOPED_TRACE(testing::Message() << c.name << (color ? " colour" : " mono"));
            // A new widget for each case and surface starts with an unused picture, which is what
            // lets the layout count below be compared with 1.
            TwoWayText widget;
            widget.rect = c.rect;
            widget.flags = c.flags;
            widget.text = QString::fromLatin1(c.text);
            widget.color = c.color;
            widget.SetSize(160, 43);
            widget.SetLogicalOrigin(c.shift);
            // Holds the widget by reference, so the same call draws straight at first and through
            // the picture once the flag is set.
            const auto render = [&] { return color ? renderColor(widget) : renderMono(widget); };
            const std::vector<uint8_t> direct = render();
            widget.throughPicture = true;
            // The first pass through the picture lays the text out and the second reuses it. Both
            // must match the direct drawing, and the count then shows that only one layout was
            // made.
            EXPECT_EQ(render(), direct);
            EXPECT_EQ(render(), direct); // the kept picture
            EXPECT_EQ(widget.picture.Layouts(), 1);
        }
    }
}

TEST(TextPicture, ATextFarLargerThanTheSurfaceKeepsOnlyWhatItShows)
{
    // A kilobyte of text, drawn through a picture as it moves across the
    // surface, in steps that are no divisor of anything: the same pixels as
    // drawn straight, from a picture never more than twice the surface's
    // size along either side, drawn again only now and then.
    QString words;
    // Each piece carries the length reached so far, so no two pieces are alike, and a picture
    // copied from the wrong part of the text shows in the pixels.
    while (words.size() < 1024)
        words += QStringLiteral("Lighthouse keeper %1 jq, ").arg(words.size());
    struct Case {
        const char* name;
        QRectF rect;
        int flags;
        QPointF step; // the parent's logical origin, once per pass
        int passes;
    };
    const int top = Qt::AlignTop | Qt::TextDontClip;
    // The steps follow the way each text overflows. The left-aligned line runs off to the right
    // and is pulled left, the right-aligned one runs off to the left and is pushed right, and the
    // wrapped one moves up. In the first case the last pass stands at -37 * 89 = -3293.
    const Case cases[] = {
        {"one line", {2, 1, 160, 14}, top | Qt::AlignLeft, {-37, 0}, 90},
        {"one line, fractional y, right", {0, 3.5, 160, 14}, top | Qt::AlignRight, {37, 0}, 90},
        {"wrapped", {0, 0, 150, 40}, top | Qt::TextWordWrap, {0, -13}, 40},
    };
    for (const Case& c : cases) {
        for (const bool color : {false, true}) {
            SCOPED_TRACE(testing::Message() << c.name << (color ? " colour" : " mono"));
            const QSize surface = color ? QSize(320, 240) : QSize(160, 43);
            TwoWayText widget;
            widget.rect = c.rect;
            widget.flags = c.flags;
            widget.text = words;
            widget.SetSize(surface.width(), surface.height());
            for (int pass = 0; pass < c.passes; ++pass) {
                SCOPED_TRACE(pass);
                // The position is worked out from the pass number, so it does not depend on the
                // passes before.
                widget.SetLogicalOrigin(c.step * pass);
                const auto render = [&] { return color ? renderColor(widget) : renderMono(widget); };
                // Each position is drawn straight first and then through the picture, which is
                // kept over all passes of a case and has to notice when the view leaves the part
                // it holds.
                widget.throughPicture = false;
                const std::vector<uint8_t> direct = render();
                widget.throughPicture = true;
                ASSERT_EQ(render(), direct);
                EXPECT_LE(widget.picture.Size().width(), 2 * surface.width());
                EXPECT_LE(widget.picture.Size().height(), 2 * surface.height());
            }
            // Fewer than 60 layouts for 90 passes, or fewer than 26 for 40. A picture drawn again
            // on each pass would exceed this, even with correct pixels.
            EXPECT_LT(widget.picture.Layouts(), c.passes * 2 / 3);
        }
    }
}

TEST(Text, LaysOutOnceUntilTextFontSizeOrColourChanges)
{
    CLCDText text;
    text.SetOrigin(3, 2);
    text.SetSize(120, 14);
    text.SetText(QStringLiteral("Laid out once"));
    const std::vector<uint8_t> first = renderMono(text);
    renderMono(text);
    // Two renderings give one layout and two copies: the second one only copies the picture.
    EXPECT_EQ(text.GetTextPicture().Layouts(), 1);
    EXPECT_EQ(text.GetTextPicture().Copies(), 2);

    // A whole-pixel move, also down, copies the same picture elsewhere.
    text.SetOrigin(13, 12);
    const std::vector<uint8_t> moved = renderMono(text);
    EXPECT_EQ(text.GetTextPicture().Layouts(), 1);
    // Cuts the same 120 x 14 area out at the new place and at the old one. At (13, 12) it ends at
    // column 133 and row 26, still inside the mono surface, so nothing is lost by the move.
    EXPECT_EQ(monoArt(moved, 13, 12, 120, 14), monoArt(first, 3, 2, 120, 14));

    struct Change {
        const char* name;
        std::function<void(CLCDText&)> apply;
    };
    const Change changes[] = {
        {"text", [](CLCDText& t) { t.SetText(QStringLiteral("Another text")); }},
        {"font size", [](CLCDText& t) { t.SetFontPointSize(10); }},
        {"font weight", [](CLCDText& t) { t.SetFontWeight(700); }},
        {"size", [](CLCDText& t) { t.SetSize(100, 14); }},
        {"colour", [](CLCDText& t) { t.SetFontColor(QColor(200, 200, 200)); }},
    };
    // Starts at 1 for the layout already made above. The changes add up on the same widget, and
    // each is rendered twice: the first rendering must lay out again, the second must not, so the
    // count grows by exactly one.
    int layouts = 1;
    for (const Change& change : changes) {
        SCOPED_TRACE(change.name);
        change.apply(text);
        renderMono(text);
        renderMono(text);
        EXPECT_EQ(text.GetTextPicture().Layouts(), ++layouts);
    }
}

TEST(ColorText, BothCopiesShareOneLayoutAndACopyOutsideIsSkipped)
{
    ManualWidgetClock clock(1);
    CLCDColorText text;
    text.SetSize(160, 20);
    text.SetText(QStringLiteral("A colour text far wider than its one hundred and sixty pixels"));
    renderColor(text); // lays out; the second copy starts beyond the right edge
    const int width = text.GetTextWidth();
    ASSERT_GT(width, 180);
    // The second copy starts at width + 20, which is more than 200 and so outside the 160-pixel
    // widget. Only the first copy is drawn.
    EXPECT_EQ(text.GetTextPicture().Copies(), 1);

    // Step until both copies show at once, then until the first has left.
    uint32_t now = 1000;
    text.OnUpdate(now);
    // A step moves the copies by 19 pixels, so the loop ends with the second copy between 141 and
    // 159. The first copy ends 20 pixels before it and is therefore still in sight.
    while (text.GetSecondPosition() >= 160) {
        now += 1000;
        text.OnUpdate(now);
    }
    // Earlier renderings count as well, so the check below compares with the number of copies
    // before this one.
    const int before = text.GetTextPicture().Copies();
    const std::vector<uint8_t> both = renderColor(text);
    EXPECT_EQ(text.GetTextPicture().Copies(), before + 2);
    EXPECT_EQ(text.GetTextPicture().Layouts(), 1);
    int lit = 0; // the second copy shows near the right edge
    // Searches up to 11 columns from just after the second copy's start and stops at the widget's
    // edge. With the copy at 141 these are columns 142 to 152.
    for (int y = 0; y < 20; ++y)
        for (int x = text.GetSecondPosition() + 1; x < std::min(160, text.GetSecondPosition() + 12); ++x)
            lit += rgba(both, x, y).r > 128;
    EXPECT_GT(lit, 0);
}
