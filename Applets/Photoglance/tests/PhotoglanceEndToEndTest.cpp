// Photoglance as a user meets it: the real Vistrel with an emulated colour
// LCD in Facsimor's window on the test's X server and private session bus
// starts it from its applets' folder; the emulated OK button is clicked.
#include "ApplicationTesting.h"
#include "FacsimorTestSupport.h"
#include "MainLoop.h"

#include "platform/UserDefaults.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QTemporaryDir>

#include <optional>

#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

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
    facsimortest::EmulatorScreen screen;
    if (!screen.Usable())
        GTEST_SKIP() << "needs Xvfb";
    ASSERT_TRUE(vistreltest::UsePrivateSessionBus()) << "dbus-daemon did not start";
    ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    QTemporaryDir home;
    QTemporaryDir applets;
    QTemporaryDir plugIns;
    ASSERT_TRUE(QFile::copy(QStringLiteral(MIMIC_PLUGIN), plugIns.filePath("EDMMimicClient.so")));
    const QString program = QStringLiteral(SUITE_APPLET_BUILD_DIR "/Color Only/Photoglance");
    ASSERT_TRUE(QDir(applets.path()).mkdir("Color Only"));
    ASSERT_TRUE(QFile::link(program, applets.filePath("Color Only/Photoglance")));
    for (const char* folder : {"runtime", "config", "data", "pictures"})
        ASSERT_TRUE(QDir().mkpath(home.filePath(folder)));
    QFile::setPermissions(home.filePath("runtime"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    const QString pictures = home.filePath("pictures");
    makePlain(pictures + "/1.png", kRed);
    makeTurnedJpeg(pictures + "/2.jpg");
    makePlain(pictures + "/3.png", kBlue);
    {
        const QByteArray previous = qgetenv("XDG_CONFIG_HOME");
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(home.filePath("config")));
        platform::UserDefaults settings(QStringLiteral("com.quorvant.Photoglance"));
        settings.setValue("Slide Show Settings",
                          QVariantMap{{"Image Folder Path", pictures}, {"Display Interval", 2},
                                      {"Transition Type", false}, {"Transition To Select", 1},
                                      {"Include Subfolders", true}, {"Choose Random", false}});
        ASSERT_TRUE(settings.synchronize());
        qputenv("XDG_CONFIG_HOME", previous);
    }

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("XDG_RUNTIME_DIR", home.filePath("runtime"));
    environment.insert("XDG_CONFIG_HOME", home.filePath("config"));
    environment.insert("XDG_DATA_HOME", home.filePath("data"));
    environment.insert("SUITE_PLUGIN_DIR", plugIns.path());
    environment.insert("SUITE_APPLET_DIR", applets.path());
    environment.insert("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + home.filePath("no system bus"));
    environment.insert("PULSE_SERVER", "unix:" + home.filePath("no sound server"));
    environment.insert("QT_QPA_PLATFORM", "xcb");
    environment.remove("SUITE_DATA_DIR");
    environment.remove("SUITE_QVLCD_LIBRARY");

    QProcess vistrel;
    vistrel.setProcessEnvironment(environment);
    vistrel.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    vistrel.start(QStringLiteral(SUITE_BIN_DIR "/Vistrel"), {QStringLiteral("--emulate")});
    ASSERT_TRUE(vistrel.waitForStarted());
    const facsimor::EmulatorLayout& colour = facsimor::ColorLayout();
    std::optional<QRect> colourWindow;
    ASSERT_TRUE(testsupport::runMainLoopUntil(
        [&] { return (colourWindow = screen.WindowFor(colour, 5051)).has_value(); }, 60'000));
    pid_t photoglance = 0;
    ASSERT_TRUE(testsupport::runMainLoopUntil(
        [&] { return (photoglance = vistreltest::RunningProgram(program, ::getpid())) != 0; }, 60'000));
    const QRect lcd = colour.lcd.translated(colourWindow->topLeft());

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
            const int now = classify(screen.Grab(lcd));
            if (now < 0)
                return false;
            if (shown.empty() || shown.back() != now)
                shown.push_back(now);
            if (!copied && now == 1) {
                const QString staged = home.filePath("4.png");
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
    ASSERT_TRUE(testsupport::runMainLoopUntil([&] { return classify(screen.Grab(lcd)) >= 0; }, 30'000));
    const QPoint ok = facsimortest::ButtonCentre(colour, *colourWindow, 3);
    ASSERT_FALSE(ok.isNull());
    screen.Press(ok);
    screen.Release(ok);
    // The pause sign's left bar, white over the picture.
    ASSERT_TRUE(testsupport::runMainLoopUntil(
        [&] { return near(screen.Grab(lcd).pixelColor(151, 120), Qt::white); }, 30'000));
    ASSERT_TRUE(testsupport::runMainLoopUntil([&] { return classify(screen.Grab(lcd)) >= 0; }, 30'000));
    const int held = classify(screen.Grab(lcd));
    EXPECT_FALSE(testsupport::runMainLoopUntil([&] { return classify(screen.Grab(lcd)) != held; }, 6'000));

    vistrel.terminate();
    ASSERT_TRUE(testsupport::runMainLoopUntil([&] { return vistrel.state() == QProcess::NotRunning; }, 60'000));
    EXPECT_EQ(vistrel.exitCode(), 0);
    EXPECT_EQ(vistreltest::Reap(photoglance), 0);
}
