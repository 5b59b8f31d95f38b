/*
 * Tests the overlay that shows a centred picture with a volume bar, using a colour-only wrapper on
 * a fake LCD. ColourPage connects and opens page 0 for changes, so an overlay built on its wrapper
 * puts its widgets there at once. Some tests read the widgets directly; others call Update and
 * look at single pixels of the last frame, or at the whole frame for the golden picture. The
 * remaining ones cover the overlay on several pages, both orders of destruction, and a null
 * wrapper.
 */
#include "EZ_LCD_Extended.h"
#include "FakeLcd.h"
#include "LCDBitmap.h"
#include "LCDMVMuteUnmuteWrapper.h"
#include "LCDProgressBar.h"
#include "TestHome.h"

#include <gtest/gtest.h>

#include <QImage>

namespace {

QImage solid(int width, int height, QColor color)
{
    QImage picture(width, height, QImage::Format_ARGB32_Premultiplied);
    picture.fill(color);
    return picture;
}

// A colour-only EZ wrapper with its first page being modified.
struct ColourPage {
    // Declared before ez, so that the fake outlives the wrapper connected to it.
    FakeLcd lcd{FakeLcd::kColor};
    // A pointer, so that a test can destroy the wrapper before its overlay.
    std::unique_ptr<CEZLcdExt> ez = std::make_unique<CEZLcdExt>();
    ColourPage()
    {
        ez->Initialize(QStringLiteral("Overlay"), kAppletColorOnly, false, false);
        ez->ModifyColorPages();
        ez->ModifyControlsOnPage(0);
        ez->ShowPage(0);
    }
    int32_t device() const { return lcd.device(lcd.connection(0).handle, kFakeLcdColor); }
};

} // namespace

TEST(MuteOverlay, PictureCentredAndBarFixedWhateverThePicture)
{
    struct Case {
        const char* name;
        QSize picture; // empty: none
        QPointF origin;
        QSizeF size;
    };
    // The origin centres the picture on a 320 by 240 screen, with halves cut off: 100 by 60 gives
    // (320-100)/2 = 110 and (240-60)/2 = 90, while 101 by 33 gives 109.5 and 103.5, cut to 109 and
    // 103. Without a picture, the widget is laid out as 88 by 88, hence 116 and 76.
    for (const Case& c : {Case{"100 by 60", {100, 60}, {110, 90}, {100, 60}},
                          Case{"88 by 88", {88, 88}, {116, 76}, {88, 88}},
                          Case{"odd sides truncate", {101, 33}, {109, 103}, {101, 33}},
                          Case{"none", {}, {116, 76}, {88, 88}}}) {
        SCOPED_TRACE(c.name);
        ColourPage page;
        const QImage picture = c.picture.isEmpty() ? QImage() : solid(c.picture.width(), c.picture.height(), Qt::red);
        LCDMVMuteUnmuteWrapper overlay(page.ez.get(), picture, QImage(), QImage(), QImage());
        ASSERT_NE(overlay.CentrePicture(), nullptr);
        ASSERT_NE(overlay.VolumeBar(), nullptr);
        EXPECT_EQ(overlay.CentrePicture()->GetOrigin(), c.origin);
        EXPECT_EQ(overlay.CentrePicture()->GetSize(), c.size);
        // The fallback size does not bring a picture with it: the image stays null when none was
        // given.
        EXPECT_EQ(overlay.BackgroundImage().isNull(), picture.isNull());
        EXPECT_EQ(overlay.VolumeBar()->GetOrigin(), QPointF(123, 149));
        EXPECT_EQ(overlay.VolumeBar()->GetSize(), QSizeF(75, 5));
        EXPECT_TRUE(overlay.IsVisible());
    }
}

TEST(MuteOverlay, PositionVisibilityAndOpacity)
{
    ColourPage page;
    LCDMVMuteUnmuteWrapper overlay(page.ez.get(), solid(88, 88, Qt::white), QImage(), QImage(), QImage());
    // Positions are held within 0 to 100: 150 becomes 100, -3 becomes 0 and 42 stays.
    for (const auto& [asked, shown] : {std::pair{150.0f, 100.0f}, {-3.0f, 0.0f}, {42.0f, 42.0f}}) {
        overlay.SetProgressBarPosition(asked);
        EXPECT_EQ(overlay.VolumeBar()->GetPos(), shown) << asked;
    }
    overlay.Show(false);
    EXPECT_FALSE(overlay.IsVisible());
    // Show and SetAlphaValue act on the bar as well as on the picture.
    EXPECT_FALSE(overlay.VolumeBar()->IsVisible());
    overlay.Show(true);
    EXPECT_TRUE(overlay.IsVisible());

    overlay.SetAlphaValue(0.25f);
    EXPECT_EQ(overlay.GetAlphaValue(), 0.25f);
    EXPECT_EQ(overlay.VolumeBar()->GetAlphaValue(), 0.25f);

    overlay.SetBackgroundImage(page.ez.get(), solid(40, 40, Qt::green));
    EXPECT_EQ(overlay.BackgroundImage().size(), QSize(40, 40));
    // A later picture does not resize the widget, which keeps the 88 by 88 it was built with.
    EXPECT_EQ(overlay.CentrePicture()->GetSize(), QSizeF(88, 88));
    // With a null wrapper the new picture is ignored, so the 40 by 40 one remains.
    overlay.SetBackgroundImage(nullptr, solid(10, 10, Qt::blue));
    EXPECT_EQ(overlay.BackgroundImage().size(), QSize(40, 40));
}

TEST(MuteOverlay, CursorNeedsAllThreePieces)
{
    // The bar has no background or filler of its own: only the cursor
    // draws, so a frame shows whether the cursor pieces were taken.
    const QImage piece = solid(4, 5, Qt::yellow);
    struct Case {
        const char* name;
        bool left, middle, right, drawn;
    };
    // The pieces look alike, so the frame cannot tell which one is missing; each case with a gap
    // expects that no cursor is drawn at all.
    for (const Case& c : {Case{"all three", true, true, true, true}, Case{"no left", false, true, true, false},
                          Case{"no middle", true, false, true, false}, Case{"no right", true, true, false, false}}) {
        SCOPED_TRACE(c.name);
        ColourPage page;
        LCDMVMuteUnmuteWrapper overlay(page.ez.get(), solid(88, 88, Qt::black), QImage(), QImage(), QImage());
        overlay.SetProgressIndicatorImages(page.ez.get(), c.left ? piece : QImage(), c.middle ? piece : QImage(),
                                           c.right ? piece : QImage());
        // Full position takes the cursor to the right end of the bar, where the pixel is read
        // below.
        overlay.SetProgressBarPosition(100);
        page.ez->Update(1);
        const QImage frame = page.lcd.LastFrame(page.device());
        ASSERT_FALSE(frame.isNull());
        // The bar covers x 123 to 197 and y 149 to 153, so this point is in its last columns. The
        // black centre picture, x 116 to 203 and y 76 to 163, covers it too, so without a cursor
        // the pixel is black.
        EXPECT_EQ(frame.pixelColor(195, 151).rgb() == QColor(Qt::yellow).rgb(), c.drawn);
    }
}

TEST(MuteOverlay, OnManyPagesAndEachWidgetFreedOnce)
{
    // Both orders of destroying the EZ wrapper and the overlay: ASan reports
    // a widget freed twice or used after it went.
    for (const bool overlayFirst : {true, false}) {
        SCOPED_TRACE(overlayFirst ? "overlay first" : "wrapper first");
        ColourPage page;
        auto overlay = std::make_unique<LCDMVMuteUnmuteWrapper>(page.ez.get(), solid(88, 88, Qt::red), QImage(),
                                                                QImage(), QImage());
        // The result is the number of pages, so the new page has index 1.
        EXPECT_EQ(page.ez->AddNewPage(), 2);
        page.ez->ModifyControlsOnPage(1);
        overlay->AddObjectsToActivePage(page.ez.get());
        // A null wrapper must be accepted and change nothing.
        overlay->AddObjectsToActivePage(nullptr);
        page.ez->ShowPage(1);
        page.ez->Update(1);
        // The middle of the screen, inside the centre picture, so red shows that the overlay is on
        // the second page too.
        EXPECT_EQ(page.lcd.LastFrame(page.device()).pixelColor(160, 120).rgb(), QColor(Qt::red).rgb());
        if (overlayFirst) {
            overlay.reset();
            // Draws the page once more after the overlay has gone; a widget left on it after being
            // freed would be used here.
            page.ez->Update(1);
            page.ez.reset();
        } else {
            page.ez.reset();
            // The overlay must still own living widgets after the wrapper and its pages have gone.
            overlay->SetAlphaValue(0.5f);
            EXPECT_TRUE(overlay->IsVisible());
            overlay.reset();
        }
    }
}

TEST(MuteOverlay, NothingWithoutAWrapper)
{
    // A real picture is passed on purpose: without a wrapper it is not kept, as the last check
    // shows.
    LCDMVMuteUnmuteWrapper overlay(nullptr, solid(10, 10, Qt::red), QImage(), QImage(), QImage());
    EXPECT_EQ(overlay.CentrePicture(), nullptr);
    EXPECT_FALSE(overlay.IsVisible());
    overlay.SetProgressBarPosition(50);
    overlay.Show(true);
    overlay.SetAlphaValue(0.5f);
    overlay.AddObjectsToActivePage(nullptr);
    EXPECT_TRUE(overlay.BackgroundImage().isNull());
}

TEST(MuteOverlay, HalfFadedMatchesTheGolden)
{
    // With SUITE_UPDATE_GOLDENS=1 the picture is written instead.
    const QString path = testsupport::sourceFolder() + QStringLiteral("/Applets/UtilityWrappers/tests/golden/overlay-half.png");
    ColourPage page;
    // A coloured background makes the half-faded white picture differ from both an opaque and an
    // invisible one.
    page.ez->SetBackground(QColor(Qt::darkBlue));
    LCDMVMuteUnmuteWrapper overlay(page.ez.get(), solid(88, 88, Qt::white), solid(3, 5, Qt::yellow),
                                   solid(2, 5, Qt::green), solid(3, 5, Qt::yellow));
    overlay.SetProgressBarPosition(60);
    overlay.SetAlphaValue(0.5f);
    page.ez->Update(1);
    // QImage comparison also looks at the pixel format, so the frame and the loaded file are both
    // brought to RGB32 first.
    const QImage frame = page.lcd.LastFrame(page.device()).convertToFormat(QImage::Format_RGB32);
    ASSERT_FALSE(frame.isNull());
    if (qEnvironmentVariableIntValue("SUITE_UPDATE_GOLDENS") == 1) {
        EXPECT_TRUE(frame.save(path));
        // Nothing is compared in this mode; the test only checks that the file was written.
        return;
    }
    // A golden file that cannot be read loads as a null image, which differs from the frame, so
    // the test fails instead of passing unnoticed.
    EXPECT_EQ(frame, QImage(path).convertToFormat(QImage::Format_RGB32));
}
