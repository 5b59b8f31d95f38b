/*
 * Tests device lookup, the extra widgets and the page header of the EZ wrapper against a fake LCD
 * library. The usual path is to build a FakeLcd, then a CEZLcdExt, and let Initialize open
 * connection 0. ModifyColorPages or ModifyMonochromePages then picks the side, and
 * ModifyControlsOnPage the page, that later widget calls work on. A device that arrives later is
 * checked after an Update, and a frame is read back from the fake after ShowPage and Update.
 */
#include "EZ_LCD_Extended.h"
#include "FakeLcd.h"
#include "LCDBitmap.h"
#include "LCDMVPageHeaderWrapper.h"
#include "LCDText.h"

#include <gtest/gtest.h>

#include <QImage>

namespace {

QImage filled(int width, int height, QColor color)
{
    // A new QImage has undefined pixels, so the fill is what makes whole pictures comparable.
    QImage picture(width, height, QImage::Format_ARGB32_Premultiplied);
    picture.fill(color);
    return picture;
}

} // namespace

TEST(EzExtension, DevicesAndOutputsByKind)
{
    // The Found columns depend on which LCDs are present as well as on the applet kind, while
    // colorOutput depends on the applet kind alone: with no LCD at all, an applet for both kinds
    // still gets its colour pages.
    struct Case {
        const char* name;
        FakeLcd::Kinds kinds;
        AppletSupportType support;
        bool monoFound, colorFound, colorOutput;
    };
    const Case cases[] = {
        {"both LCDs, both kinds", FakeLcd::kBoth, kAppletBoth, true, true, true},
        {"mono LCD only", FakeLcd::kMono, kAppletBoth, true, false, true},
        {"colour LCD only", FakeLcd::kColor, kAppletBoth, false, true, true},
        {"no LCD", FakeLcd::kNone, kAppletBoth, false, false, true},
        {"monochrome applet", FakeLcd::kBoth, kAppletMonochromeOnly, true, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeLcd lcd(c.kinds);
        CEZLcdExt ez;
        ez.Initialize(QStringLiteral("Ext"), c.support, false, false);
        const int32_t connection = lcd.connection(0).handle;
        const int32_t mono = lcd.device(connection, kFakeLcdMono);
        const int32_t color = lcd.device(connection, kFakeLcdColor);
        EXPECT_EQ(ez.IsMonoDevicesFound(), c.monoFound);
        EXPECT_EQ(ez.IsColorDevicesFound(), c.colorFound);
        EXPECT_EQ(ez.IsColorDeviceAvailable(), c.colorFound);
        EXPECT_EQ(ez.GetColorDevice(), c.colorFound ? color : -1);
        EXPECT_EQ(ez.IsCurrentDeviceColor(color), c.colorFound);
        EXPECT_FALSE(ez.IsCurrentDeviceColor(mono));
        // GetColorDevice returns -1 when there is no colour LCD, so merely comparing handles would
        // wrongly call -1 a colour device.
        EXPECT_FALSE(ez.IsCurrentDeviceColor(-1));

        EXPECT_EQ(ez.ModifyColorPages() != nullptr, c.colorOutput);
        // The monochrome applet gets null from ModifyColorPages, and yet its current output is no
        // longer the monochrome one.
        EXPECT_FALSE(ez.IsCurrentOutputMono());
        // IsConnected answers for the current output: with only a monochrome LCD it is false here
        // and true after the switch below.
        EXPECT_EQ(ez.IsConnected(), c.colorFound);
        ASSERT_NE(ez.ModifyMonochromePages(), nullptr);
        EXPECT_TRUE(ez.IsCurrentOutputMono());
        EXPECT_EQ(ez.IsConnected(), c.monoFound);
    }
}

TEST(EzExtension, ColourDeviceArrivingLate)
{
    FakeLcd lcd(FakeLcd::kMono);
    CEZLcdExt ez;
    ez.Initialize(QStringLiteral("Late"), kAppletBoth, false, false);
    EXPECT_EQ(ez.GetColorDevice(), -1);
    lcd.Arrive(kFakeLcdColor);
    ez.Update(0);
    const int32_t color = lcd.device(lcd.connection(0).handle, kFakeLcdColor);
    // Makes sure the fake really has the device; otherwise the next comparison could pass with -1
    // on both sides.
    ASSERT_NE(color, -1);
    EXPECT_EQ(ez.GetColorDevice(), color);
    EXPECT_TRUE(ez.IsCurrentDeviceColor(color));
}

TEST(EzExtension, AnimatedBitmapsPopupsAndSharedWidgets)
{
    FakeLcd lcd;
    CEZLcdExt ez;
    ez.Initialize(QStringLiteral("Widgets"), kAppletBoth, false, false);
    ez.ModifyColorPages();
    ez.ModifyControlsOnPage(0);
    const EzWidgetHandle animated = ez.AddAnimatedBitmap(32, 16);
    ASSERT_NE(animated, kNoWidget);
    // Twice as wide as the 32 by 16 widget, with the same height.
    const QImage red = filled(64, 16, Qt::red);
    EXPECT_EQ(ez.SetAnimatedBitmap(animated, red), kEzSuccess);
    EXPECT_EQ(ez.SetAnimatedBitmap(animated, QImage()), kEzBadHandle);
    // The full 64 by 16 picture is kept, and the null picture refused just above did not replace
    // it.
    EXPECT_EQ(dynamic_cast<CLCDBitmap*>(EzWidgetTable::Instance().Find(animated))->GetBitmap(), red);
    EXPECT_EQ(ez.SetAnimatedBitmap(kNoWidget, red), kEzBadHandle);
    EXPECT_NE(ez.AddPopup(), kNoWidget);
    EXPECT_NE(ez.AddProgressBarEx(QV_PROGRESS_DOTTED), kNoWidget);

    ez.ModifyMonochromePages();
    ez.ModifyControlsOnPage(0);
    const EzWidgetHandle plain = ez.AddAnimatedBitmap();
    // With no size given, the bitmap on the monochrome side becomes 160 by 43.
    EXPECT_EQ(EzWidgetTable::Instance().Find(plain)->GetSize(), QSizeF(160, 43));
}

TEST(PageHeader, OneTitleOnEveryPageAndEachWidgetFreedOnce)
{
    // Both orders of destroying the EZ wrapper and the header: ASan reports
    // a widget freed twice or used after it went.
    for (const bool headerFirst : {true, false}) {
        SCOPED_TRACE(headerFirst ? "header first" : "wrapper first");
        FakeLcd lcd(FakeLcd::kColor);
        // Held by pointer so that the test can choose which of the two goes first.
        auto ez = std::make_unique<CEZLcdExt>();
        ez->Initialize(QStringLiteral("Header"), kAppletColorOnly, false, false);
        ez->ModifyColorPages();
        ez->ModifyControlsOnPage(0);
        auto header = std::make_unique<LCDMVPageHeaderWrapper>(ez.get(), filled(320, 30, Qt::darkCyan),
                                                               filled(24, 24, Qt::yellow));
        ASSERT_NE(header->HeaderInfo(), nullptr);
        EXPECT_EQ(header->HeaderInfo()->GetOrigin(), QPointF(33, 7));
        EXPECT_EQ(header->HeaderStrip().size(), QSize(320, 30));
        for (int page = 1; page <= 3; ++page) {
            // AddNewPage returns the new number of pages, one more than the index of the page just
            // added: 2 for page 1.
            EXPECT_EQ(ez->AddNewPage(), page + 1);
            ez->ModifyControlsOnPage(page);
            // Puts the header's existing widgets on this page as well instead of making new ones,
            // so the single SetHeaderInfo below changes the title on each of them.
            header->AddObjectsToActivePage(ez.get());
        }
        header->SetHeaderInfo(QStringLiteral("Inbox"));
        const int32_t color = lcd.device(lcd.connection(0).handle, kFakeLcdColor);
        QImage shown[3];
        for (int page = 1; page <= 3; ++page) {
            ez->ShowPage(page);
            ez->Update(1);
            shown[page - 1] = lcd.LastFrame(color);
        }
        EXPECT_EQ(header->HeaderInfo()->GetText(), "Inbox");
        EXPECT_FALSE(shown[0].isNull());
        // Equal frames on pages 1 to 3 show that the strip and the title are shared.
        EXPECT_EQ(shown[0], shown[1]);
        EXPECT_EQ(shown[1], shown[2]);
        // The strip lies on top: its colour at the top left of the frame.
        EXPECT_EQ(shown[0].pixelColor(1, 1).rgb(), QColor(Qt::darkCyan).rgb());

        // Through the wrapper a picture is set only where the active page
        // holds the strip.
        header->SetHeaderStrip(ez.get(), filled(320, 30, Qt::blue));
        // Page 3 was the last one chosen and holds the strip, so the blue picture is taken.
        EXPECT_EQ(header->HeaderStrip().pixelColor(0, 0), QColor(Qt::blue));
        if (headerFirst) {
            header.reset();
            ez.reset();
        } else {
            ez.reset();
            // The header's widgets must outlive the wrapper and its pages; if the pages freed
            // them, this would read freed memory.
            EXPECT_EQ(header->HeaderInfo()->GetText(), "Inbox");
            header.reset();
        }
    }
}

TEST(PageHeader, NoWidgetsWithoutAWrapper)
{
    LCDMVPageHeaderWrapper header(nullptr, QImage(), QImage(), QStringLiteral("x"));
    EXPECT_EQ(header.HeaderInfo(), nullptr);
    EXPECT_TRUE(header.HeaderStrip().isNull());
    // This call and the next have no expectation of their own; they pass by doing nothing without
    // a crash.
    header.SetHeaderInfo(QStringLiteral("y"));
    header.AddObjectsToActivePage(nullptr);
}
