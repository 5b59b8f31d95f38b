// Each page as the LCD receives it, against small goldens
// (SUITE_UPDATE_GOLDENS=1 rewrites them).
#include "CamglanceTesting.h"
#include "TestHome.h"

#include <QPainter>

using namespace camglancetest;

namespace {

class Screens : public CamglanceTest {
protected:
    // In update mode the frame is saved and nothing is compared. Otherwise a golden that is absent
    // loads as a null image and the check fails.
    void check(const QImage& frame, const char* name)
    {
        const QString path = testsupport::sourceFolder() + QStringLiteral("/Applets/Camglance/tests/golden/") + name;
        if (qEnvironmentVariableIntValue("SUITE_UPDATE_GOLDENS") == 1) {
            EXPECT_TRUE(frame.save(path));
            return;
        }
        // The loaded file may have another pixel format, and QImage compares images of different
        // formats as unequal.
        EXPECT_EQ(frame, QImage(path).convertToFormat(QImage::Format_RGB32)) << name;
    }
};

// A fixed camera picture: colour ramps and a dark square.
QImage fixedPicture()
{
    QImage picture(320, 240, QImage::Format_RGB32);
    for (int y = 0; y < 240; ++y)
        for (int x = 0; x < 320; ++x)
            picture.setPixel(x, y, qRgb(x * 255 / 319, y * 255 / 239, 128));
    // The painter is a temporary that ends with this statement, so it has let go of the picture
    // before the return.
    QPainter(&picture).fillRect(40, 40, 60, 60, QColor(20, 20, 60));
    return picture;
}

} // namespace

TEST_F(Screens, PagesMatchTheirGoldens)
{
    {
        // The last two entries share one device path and differ in their index and name.
        CamglanceApp app({camera("/dev/video0", "Desk camera"), camera("/dev/video2", "Capture card (Composite)", 0),
                          camera("/dev/video2", "Capture card (S-Video)", 1)});
        app.press(0x2000);
        check(app.frame(), "lcd-camera-list.png");
        ASSERT_TRUE(app.openAndStart());
        ASSERT_TRUE(app.camera->deliver(fixedPicture()));
        check(app.frame(), "lcd-live.png");
        app.press(0x400);
        check(app.frame(), "lcd-live-paused.png");
        app.press(0x400);
        // Set after resuming, so that the next idle tick finds the failure and leads to the
        // searching page.
        app.camera->error = ENODEV;
        app.advance(100);
        check(app.frame(), "lcd-searching.png");
    }
    {
        CamglanceApp app(cameras(1));
        app.camera->openResult = EBUSY;
        app.press(0x400);
        app.advance(600);
        check(app.frame(), "lcd-camera-busy.png");
    }
    CamglanceApp app({});
    // The screen needs a tick before its page is drawn.
    app.advance(600);
    check(app.frame(), "lcd-no-camera.png");
}
