// Photoglance as a user meets it: the real Vistrel with an emulated colour
// LCD in Facsimor's window on the test's X server and private session bus
// starts it from its applets' folder; the emulated OK button is clicked.
#include "EmulatingVistrel.h"
#include "MainLoop.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QImage>
#include <QPainter>

#include <vector>

namespace {

bool near(const QColor& c, const QColor& e)
{
    return std::abs(c.red() - e.red()) < 24 && std::abs(c.green() - e.green()) < 24
           && std::abs(c.blue() - e.blue()) < 24;
}

const QColor kRed(200, 30, 30);
const QColor kBlue(30, 30, 200);
const QColor kGreen(30, 200, 30);
const QColor kDark(0, 0, 120);

// What the LCD shows: 0 red, 1 the turned picture upright, 2 blue, 3 green,
// -1 anything else (a transition frame).
int classify(const QImage& lcd)
{
    const QColor probe = lcd.pixelColor(100, 120);
    if (near(probe, kRed) && near(lcd.pixelColor(20, 20), kRed))
        return 0;
    // Upright: bars left and right, the white corner at the top right.
    if (near(probe, kDark) && near(lcd.pixelColor(20, 120), Qt::black) && near(lcd.pixelColor(300, 120), Qt::black)
        && near(lcd.pixelColor(240, 12), Qt::white) && near(lcd.pixelColor(80, 12), kDark))
        return 1;
    if (near(probe, kBlue) && near(lcd.pixelColor(20, 20), kBlue))
        return 2;
    if (near(probe, kGreen) && near(lcd.pixelColor(20, 20), kGreen))
        return 3;
    return -1;
}

void makePlain(const QString& path, QColor colour)
{
    QImage picture(320, 240, QImage::Format_RGB32);
    picture.fill(colour);
    ASSERT_TRUE(picture.save(path));
}

// Stored 400x300 with a white top-left corner, tagged "turn a quarter
// clockwise" (orientation 6).
void makeTurnedJpeg(const QString& path)
{
    QImage picture(400, 300, QImage::Format_RGB32);
    picture.fill(kDark);
    QPainter(&picture).fillRect(0, 0, 100, 75, Qt::white);
    const QString plain = path + QStringLiteral(".plain");
    ASSERT_TRUE(picture.save(plain, "JPEG", 95));
    QFile in(plain);
    ASSERT_TRUE(in.open(QIODevice::ReadOnly));
    QByteArray jpeg = in.readAll();
    in.remove();
    const QByteArray exif("Exif\0\0MM\0\x2a\0\0\0\x08\0\x01\x01\x12\0\x03\0\0\0\x01\0\x06\0\0\0\0\0\0", 32);
    QByteArray segment("\xff\xe1", 2);
    segment += char(0);
    segment += char(exif.size() + 2);
    jpeg.insert(2, segment + exif);
    QFile out(path);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(jpeg);
}

} // namespace

TEST(PhotoglanceEndToEnd, StartedByVistrelShowsTheFolderInOrderAndPausesOnOk)
{
    testsupport::EmulatingVistrel vistrel;
    if (!vistrel.screen.Usable())
        GTEST_SKIP() << "needs Xvfb";
    ASSERT_NO_FATAL_FAILURE(vistrel.MakeHome());
    ASSERT_NO_FATAL_FAILURE(vistrel.AddApplet(QStringLiteral("Photoglance"), testsupport::AppletFolder::kColorOnly));
    const QString pictures = vistrel.home->Folder("pictures");
    ASSERT_TRUE(QDir().mkpath(pictures));
    makePlain(pictures + "/1.png", kRed);
    makeTurnedJpeg(pictures + "/2.jpg");
    makePlain(pictures + "/3.png", kBlue);
    ASSERT_NO_FATAL_FAILURE(vistrel.StoreSettings(
        QStringLiteral("com.quorvant.Photoglance"),
        {{"Slide Show Settings", QVariantMap{{"Image Folder Path", pictures}, {"Display Interval", 2},
                                             {"Transition Type", false}, {"Transition To Select", 1},
                                             {"Include Subfolders", true}, {"Choose Random", false}}}}));

    ASSERT_NO_FATAL_FAILURE(vistrel.Start());
    const facsimor::EmulatorLayout& colour = facsimor::ColorLayout();
    const auto shownPicture = [&] { return classify(vistrel.Grab(colour)); };

    // The pictures in sorted order; the fourth, copied in while the second
    // shows, joins at a wrap. The program notices it a moment after the
    // copy, which on a busy machine may be after the first wrap, so the
    // first three may come round more than once before it. (The fade frames
    // between the pictures are not asked for here: the LCD keeps only the
    // newest frame while it is busy, and sampling the screen may miss a
    // whole fade; the slide show's own tests follow every frame.)
    std::vector<int> shown;
    bool copied = false;
    ASSERT_TRUE(testsupport::runMainLoopUntil(
        [&] {
            const int now = shownPicture();
            if (now < 0)
                return false;
            if (shown.empty() || shown.back() != now)
                shown.push_back(now);
            if (!copied && now == 1) {
                const QString staged = vistrel.home->Folder("4.png");
                makePlain(staged, kGreen);
                copied = QFile::rename(staged, pictures + "/4.png");
            }
            return now == 3;
        },
        90'000))
        << testing::PrintToString(shown);
    while (!shown.empty() && shown.front() != 0)
        shown.erase(shown.begin());
    ASSERT_GE(shown.size(), 4u) << testing::PrintToString(shown);
    EXPECT_EQ(shown.size() % 3, 1u) << testing::PrintToString(shown);
    for (size_t i = 0; i + 1 < shown.size(); ++i)
        EXPECT_EQ(shown[i], static_cast<int>(i % 3)) << testing::PrintToString(shown);
    EXPECT_EQ(shown.back(), 3);

    // OK: the pause sign, and the picture holds.
    ASSERT_TRUE(testsupport::runMainLoopUntil([&] { return shownPicture() >= 0; }, 30'000));
    ASSERT_NO_FATAL_FAILURE(vistrel.Click(colour, 3));
    // The pause sign's left bar, white over the picture.
    ASSERT_TRUE(testsupport::runMainLoopUntil(
        [&] { return near(vistrel.Grab(colour).pixelColor(151, 120), Qt::white); }, 30'000));
    ASSERT_TRUE(testsupport::runMainLoopUntil([&] { return shownPicture() >= 0; }, 30'000));
    const int held = shownPicture();
    EXPECT_FALSE(testsupport::runMainLoopUntil([&] { return shownPicture() != held; }, 6'000));

    vistrel.Stop();
}
