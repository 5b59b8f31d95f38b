/*
 * Checks the widget tree on the monochrome target: how sizes, clipping and logical origins place a
 * child's pixels, how a collection keeps its list, and how a page fills its background and
 * expires. The trees are built from local widgets, so a collection holds plain pointers and must
 * not delete what they point to. Drawing and time are separate steps: rendering passes no time on,
 * so tests that depend on it call OnUpdate themselves with a frame time of their choice.
 */
#include "LCDCollection.h"
#include "LCDGfx.h"
#include "RenderHelpers.h"
#include "TestWidgets.h"
#include "WidgetClock.h"

#include <gtest/gtest.h>

using namespace lcdtest;

namespace {

// Each call draws on a new target, so no pixel of an earlier frame can survive into the next
// check.
std::vector<uint8_t> renderRootMono(CLCDBase& root)
{
    CLCDGfxMono gfx;
    gfx.Initialize();
    return renderPass(gfx, root);
}

} // namespace

TEST(WidgetBase, SizeSetsLogicalSizeAndTruncates)
{
    Filler widget;
    EXPECT_EQ(widget.GetObjectType(), QV_OBJECT_NONE);
    widget.SetSize(160, 43);
    EXPECT_EQ(widget.GetLogicalSize(), QSizeF(160, 43));
    // SetSize overwrites the logical size, so a different logical size has to be set after it. The
    // reverse does not hold: the size stays 160 x 43 here.
    widget.SetLogicalSize(400, 43);
    EXPECT_EQ(widget.GetSize(), QSizeF(160, 43));
    // The fractions are cut off, not rounded: 10.9 gives 10 where rounding would give 11.
    widget.SetSize(QSizeF(10.9, 5.5));
    EXPECT_EQ(widget.GetWidth(), 10);
    EXPECT_EQ(widget.GetHeight(), 5);
}

TEST(Collection, ClipsChildToItsIntegerRectangle)
{
    // The child's content is larger than the child; a size of 10.9 x 5.5
    // clips to 10 x 5.
    Filler child;
    child.SetOrigin(4, 3);
    child.SetSize(QSizeF(10.9, 5.5));
    child.SetLogicalSize(40, 30);
    CLCDPage page;
    page.AddObject(&child);
    EXPECT_EQ(monoArt(renderRootMono(page), 0, 0, 20, 12), expectedArt({{4, 3, 10, 5}}, 0, 0, 20, 12));
}

TEST(Collection, ShiftsChildByItsLogicalOrigin)
{
    // A bar six rows below the child's origin, seen through logical origins.
    struct Case {
        int logicalY;
        LitRect lit;
    };
    // The bar starts at row 2 + 6 + logicalY and is two rows high, while the child covers rows 2
    // to 11; what falls outside is cut.
    const Case cases[] = {
        {0, {2, 8, 12, 2}},
        {-4, {2, 4, 12, 2}},   // content moved four rows up
        {-7, {2, 2, 12, 1}},   // moved to rows 1 and 2: cut at the child's top
        {3, {2, 11, 12, 1}},   // moved down to rows 11 and 12: cut at the bottom
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.logicalY);
        Bar bar(6);
        bar.SetOrigin(2, 2);
        bar.SetSize(12, 10);
        bar.SetLogicalOrigin(0, c.logicalY);
        CLCDPage page;
        page.AddObject(&bar);
        EXPECT_EQ(monoArt(renderRootMono(page), 0, 0, 16, 14), expectedArt({c.lit}, 0, 0, 16, 14));
    }
}

TEST(Collection, NestedCollectionCutsAtBothRectangles)
{
    Filler child;
    child.SetOrigin(0, 0);
    child.SetSize(20, 20);
    CLCDCollection inner;
    inner.SetOrigin(5, 5);
    inner.SetSize(10, 10);
    // The child's origin counts from the inner collection, so it starts at (5, 5) on the page and
    // would reach column 24 uncut.
    inner.AddObject(&child);
    CLCDPage page;
    page.AddObject(&inner);
    EXPECT_EQ(monoArt(renderRootMono(page), 0, 0, 24, 24), expectedArt({{5, 5, 10, 10}}, 0, 0, 24, 24));
}

TEST(Collection, DrawsInOrderAddedAndSkipsHiddenButUpdatesThem)
{
    Filler first, second, hidden;
    for (Filler* f : {&first, &second, &hidden}) {
        f->SetOrigin(0, 0);
        f->SetSize(4, 1);
    }
    first.SetForegroundColor(QColor(100, 100, 100));
    second.SetForegroundColor(QColor(200, 200, 200));
    second.SetSize(2, 1);
    hidden.SetForegroundColor(Qt::white);
    hidden.Show(false);
    CLCDPage page;
    page.AddObject(&first);
    page.AddObject(&second);
    page.AddObject(&hidden);
    // Adding null must not disturb the update or the drawing that follow.
    page.AddObject(nullptr);
    page.OnUpdate(4242);
    const std::vector<uint8_t> record = renderRootMono(page);
    EXPECT_EQ(grey(record, 0, 0), 200);
    EXPECT_EQ(grey(record, 1, 0), 200);
    EXPECT_EQ(grey(record, 2, 0), 100);
    EXPECT_EQ(hidden.draws, 0);
    EXPECT_EQ(hidden.updates, std::vector<uint32_t>{4242});

    // A hidden collection draws none of its children.
    CLCDCollection group;
    group.AddObject(&first);
    group.Show(false);
    CLCDPage outer;
    outer.AddObject(&group);
    // The first render already drew this widget, so the count starts over here.
    first.draws = 0;
    const std::vector<uint8_t> dark = renderRootMono(outer);
    EXPECT_EQ(first.draws, 0);
    EXPECT_EQ(grey(dark, 0, 0), 0);
}

TEST(Collection, ListOperations)
{
    Filler a, b;
    CLCDCollection list;
    EXPECT_TRUE(list.AddObject(&a));
    EXPECT_TRUE(list.AddObject(&b));
    EXPECT_TRUE(list.AddObject(&a)); // the same widget twice is allowed
    EXPECT_EQ(list.GetObjectCount(), 3);
    EXPECT_EQ(list.RetrieveObject(-1), nullptr);
    EXPECT_EQ(list.RetrieveObject(3), nullptr);
    EXPECT_EQ(list.RetrieveObject(1), &b);
    EXPECT_FALSE(list.RemoveObject(3));
    EXPECT_FALSE(list.RemoveObject(-1));
    EXPECT_EQ(list.GetObjectCount(), 3);
    Filler stranger;
    // True does not mean that something was removed: an unknown widget leaves the three entries as
    // they are.
    EXPECT_TRUE(list.RemoveObject(&stranger));
    EXPECT_EQ(list.GetObjectCount(), 3);
    EXPECT_TRUE(list.RemoveObject(&a)); // only the first entry goes
    EXPECT_EQ(list.RetrieveObject(0), &b);
    EXPECT_EQ(list.RetrieveObject(1), &a);
    // An integer 0 picks the overload by index, not the one taking a pointer. It removes b and
    // leaves a.
    EXPECT_TRUE(list.RemoveObject(0));
    list.RemoveAll();
    EXPECT_EQ(list.GetObjectCount(), 0);
}

TEST(Page, BackgroundColourFillsUnderChildrenAndColourDoesNotLeak)
{
    Filler child;
    child.SetOrigin(0, 0);
    child.SetSize(1, 1);
    child.SetForegroundColor(Qt::white);
    CLCDPage page;
    std::vector<uint8_t> record = renderRootMono(page);
    EXPECT_EQ(grey(record, 159, 42), 0); // no background: the cleared black stays
    page.SetBackgroundColor(QColor(60, 60, 60));
    page.AddObject(&child);
    record = renderRootMono(page);
    EXPECT_EQ(grey(record, 0, 0), 255);
    EXPECT_EQ(grey(record, 1, 0), 60);
    EXPECT_EQ(grey(record, 159, 42), 60);
    page.SetBackgroundColor(std::nullopt);
    record = renderRootMono(page);
    EXPECT_EQ(grey(record, 1, 0), 0);
}

TEST(Page, ExpiresByUnsignedElapsedTime)
{
    ManualWidgetClock clock(5000);
    struct Case {
        const char* name;
        uint32_t setAt;
        uint32_t timeout;
        uint32_t frame;
        bool expired;
    };
    // The wrapped rows start 256 ms before the count returns to zero, so 1000 ms are over at 1000
    // - 256 = 744 = 0x2E8. The last row makes sure that a start time of 0 counts as a real time
    // and not as unset.
    const Case cases[] = {
        {"one ms short", 5000, 1000, 5999, false},
        {"exactly due", 5000, 1000, 6000, true},
        {"long past", 5000, 1000, 90000, true},
        {"clock wrapped, short", 0xFFFFFF00u, 1000, 0x2E7u, false},
        {"clock wrapped, due", 0xFFFFFF00u, 1000, 0x2E8u, true},
        {"set at clock zero", 0, 1000, 10, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // SetExpiration takes its start from the clock, so the clock is set first.
        clock.set(c.setAt);
        CLCDPage page;
        EXPECT_FALSE(page.HasExpired());
        page.SetExpiration(c.timeout);
        page.OnUpdate(c.frame);
        EXPECT_EQ(page.HasExpired(), c.expired);
    }
}

TEST(Page, ZeroTimeoutExpiresAtOnceUntilRestarted)
{
    ManualWidgetClock clock(100);
    CLCDPage page;
    page.SetExpiration(0);
    EXPECT_TRUE(page.HasExpired());
    page.SetExpiration(50);
    EXPECT_FALSE(page.HasExpired());
    // The restart counts from clock 100, so 149 is 49 ms elapsed and 150 exactly the 50 allowed.
    page.OnUpdate(149);
    EXPECT_FALSE(page.HasExpired());
    page.OnUpdate(150);
    EXPECT_TRUE(page.HasExpired());
}
