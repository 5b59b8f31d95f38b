// Frames on their way to the LCD: the one conversion path on made-up
// frames, and real decoded clips through the test camera.
#include "CamglanceTesting.h"
#include "LCDWCConstants.h"
#include "LCDWCImage.h"
#include "MovieCameraSource.h"
#include "SystemCameras.h"
#include "Python.h"
#include "TestHome.h"

#include <QFile>
#include <QTemporaryDir>

using namespace camglancetest;

namespace {

class TestCamera : public CamglanceTest {
protected:
    // Both variables are process-wide, so their values are kept for TearDown. The device folder is
    // a new empty one, which keeps cameras of the machine that runs the tests out of the list.
    void SetUp() override
    {
        CamglanceTest::SetUp();
        ASSERT_TRUE(m_folder.isValid());
        ASSERT_TRUE(QDir().mkpath(devices()));
        m_previousMovie = qgetenv("SUITE_CAMGLANCE_TEST_MOVIE");
        m_previousDevices = qgetenv("SUITE_V4L2_DEVICE_DIR");
        qputenv("SUITE_V4L2_DEVICE_DIR", QFile::encodeName(devices()));
    }
    void TearDown() override
    {
        qputenv("SUITE_CAMGLANCE_TEST_MOVIE", m_previousMovie);
        qputenv("SUITE_V4L2_DEVICE_DIR", m_previousDevices);
    }
    QString devices() const { return m_folder.filePath("devices"); }
    QString path(const char* name) const { return m_folder.filePath(name); }

    // A clip of ffmpeg's colour bars, or of its moving test pattern. ffmpeg
    // runs from the tests' python: a child started from this process itself
    // would hide this process's later locks from ThreadSanitizer.
    static bool makeClip(const QString& path, const char* pattern, QSize size, double seconds)
    {
        // The arguments travel as argv entries and no shell reads them. The source reads like
        // "testsrc=size=64x48:rate=10". FFV1 is lossless, so the compression does not shift the
        // colours that are compared later. check=True turns an ffmpeg failure into a failed python
        // run.
        const testsupport::PythonRun run = testsupport::runPython(
            QStringLiteral("import subprocess, sys\n"
                           "subprocess.run(['ffmpeg', '-nostdin', '-loglevel', 'error', '-y', '-f', 'lavfi',\n"
                           "                '-i', sys.argv[1], '-t', sys.argv[2], '-c:v', 'ffv1', sys.argv[3]],\n"
                           "               check=True, timeout=60)\n"),
            {QStringLiteral("%1=size=%2x%3:rate=10").arg(QLatin1String(pattern)).arg(size.width()).arg(size.height()),
             QString::number(seconds), path});
        EXPECT_TRUE(run.ok) << run.output.toStdString();
        return run.ok;
    }

private:
    // Holds the clips and the device folder, and deletes them together with the fixture.
    QTemporaryDir m_folder{testsupport::homeFolder() + QStringLiteral("/clips-XXXXXX")};
    QByteArray m_previousMovie;
    QByteArray m_previousDevices;
};

// The seven bars along the top of ffmpeg's colour bars, left to right.
const QColor kBars[] = {QColor(191, 191, 191), QColor(191, 191, 0), QColor(0, 191, 191), QColor(0, 191, 0),
                        QColor(191, 0, 191),   QColor(191, 0, 0),   QColor(0, 0, 191)};

bool nearBar(QColor c, QColor e, int tolerance)
{
    return std::abs(c.red() - e.red()) <= tolerance && std::abs(c.green() - e.green()) <= tolerance
           && std::abs(c.blue() - e.blue()) <= tolerance;
}

} // namespace

TEST_F(TestCamera, FramesOfAnySizeFillTheScreen)
{
    struct Row {
        QSize size;
        int padding;
    };
    // The sizes cover shrinking, enlarging, a shape unlike the screen's, the screen's own size and
    // a single pixel. Two rows have padded lines, for example 160 * 3 + 4 = 484 bytes.
    for (const Row& row : {Row{{640, 480}, 0}, Row{{160, 120}, 4}, Row{{400, 100}, 0}, Row{{320, 240}, 8},
                           Row{{1, 1}, 0}}) {
        SCOPED_TRACE(testing::Message() << row.size.width() << "x" << row.size.height());
        // Left half red, right half blue, each row padded.
        const int bytesPerLine = row.size.width() * 3 + row.padding;
        // The filler stays in the padding. If the conversion ignored the line length, the rows
        // would slip sideways and the grey would show up in the picture.
        std::vector<uint8_t> bytes(static_cast<size_t>(bytesPerLine * row.size.height()), 0x55);
        for (int y = 0; y < row.size.height(); ++y)
            for (int x = 0; x < row.size.width(); ++x) {
                uint8_t* pixel = &bytes[static_cast<size_t>(y * bytesPerLine + x * 3)];
                // Half of a width of 1 is 0, which would leave no pixel on the left, so the single
                // pixel is made red explicitly.
                const bool left = x < row.size.width() / 2 || row.size.width() == 1;
                pixel[0] = left ? 255 : 0;
                pixel[1] = 0;
                pixel[2] = left ? 0 : 255;
            }
        const LCDWCImage picture =
            imageFromCameraFrame({bytes.data(), row.size.width(), row.size.height(), bytesPerLine}, QSize(320, 240));
        ASSERT_EQ(picture.size(), QSize(320, 240));
        EXPECT_EQ(picture.depth(), 32);
        EXPECT_EQ(picture.sampleTime(), 0.0);
        // Both probes are far from the edge between the halves at x = 160, where smoothing may mix
        // the colours.
        EXPECT_EQ(picture.pixelColor(40, 120), QColor(255, 0, 0));
        if (row.size.width() > 1) {
            EXPECT_EQ(picture.pixelColor(280, 120), QColor(0, 0, 255));
        }
        // Overwrites the source after the conversion. A picture that merely pointed into the
        // camera's buffer would turn black here.
        bytes.assign(bytes.size(), 0);
        EXPECT_EQ(picture.pixelColor(40, 120), QColor(255, 0, 0)) << "the picture owns its pixels";
    }
    const uint8_t pixel[3] = {1, 2, 3};
    // In turn: no data, no width, a line of 5 bytes where two pixels need 6, and a negative
    // height. Each must give a null picture before any pixel is read.
    for (const CameraFrame& bad : {CameraFrame{nullptr, 2, 2, 6}, CameraFrame{pixel, 0, 1, 3},
                                   CameraFrame{pixel, 2, 1, 5}, CameraFrame{pixel, 1, -1, 3}})
        EXPECT_TRUE(imageFromCameraFrame(bad, QSize(320, 240)).isNull());
}

TEST_F(TestCamera, ListedOnlyWhileItsMovieExists)
{
    const QString movie = path("camera.mkv");
    qputenv("SUITE_CAMGLANCE_TEST_MOVIE", QFile::encodeName(movie));
    // The variable is set but the file is not there yet, so naming a movie is not enough to list
    // the camera.
    EXPECT_TRUE(SystemCameraLister().cameras().isEmpty());
    ASSERT_TRUE(makeClip(movie, "testsrc", QSize(64, 48), 0.5));
    const QList<QVariantMap> listed = SystemCameraLister().cameras();
    ASSERT_EQ(listed.size(), 1);
    EXPECT_EQ(listed[0].value(kSGDisplaynameKey).toString(), "Test camera");
    EXPECT_EQ(listed[0].value(kSGDeviceIndexKey).toInt(), 0);
    qunsetenv("SUITE_CAMGLANCE_TEST_MOVIE");
    EXPECT_TRUE(SystemCameraLister().cameras().isEmpty());
}

TEST_F(TestCamera, ClipsReachTheLcdAsFullScreenFramesUntilTheirEnd)
{
    for (const QSize size : {QSize(640, 480), QSize(160, 120)}) {
        SCOPED_TRACE(size.width());
        const QString movie = path(size.width() == 640 ? "large.mkv" : "small.mkv");
        ASSERT_TRUE(makeClip(movie, "smptebars", size, 1.0));
        qputenv("SUITE_CAMGLANCE_TEST_MOVIE", QFile::encodeName(movie));
        // The source needs the app's clock, but the app is still being built when the lambda is
        // passed in. The lambda therefore refers to this pointer, which is set before openSelected
        // asks for a source.
        applet::AppletClock* clock = nullptr;
        CamglanceApp app(SystemCameraLister().cameras(), FakeLcd::kColor, [&clock](const QVariantMap& description) {
            return makeSystemCameraSource(description, *clock);
        });
        clock = &app.clock;
        ASSERT_TRUE(app.openSelected());
        const size_t before = app.lcd.SentCount(app.device());
        app.clock.advance(MovieCameraSource::kFrameInterval);
        EXPECT_EQ(app.lcd.SentCount(app.device()), before) << "the first frame is dropped";
        app.clock.advance(MovieCameraSource::kFrameInterval);
        ASSERT_EQ(app.lcd.SentCount(app.device()), before + 1);
        const QImage frame = app.frame();
        ASSERT_EQ(frame.size(), QSize(320, 240));
        for (int bar = 0; bar < 7; ++bar) {
            // The middle of each bar, away from the blurred edges: a bar is 320 / 7 wide, so the
            // first probe is at x = 22 and the last at 297. A y of 60 lies within the upper bars.
            const QPoint probe((2 * bar + 1) * 320 / 14, 60);
            EXPECT_TRUE(nearBar(frame.pixelColor(probe), kBars[bar], 24))
                << "bar " << bar << ": " << frame.pixelColor(probe).name().toStdString();
        }
        // Ten pictures a second; the movie's end is the camera going away.
        int waited = 0;
        // The limit of 3000 ms keeps a movie that does not end from hanging the test.
        while (app.current() == &app.machine().renderingScreen() && waited < 3000) {
            app.clock.advance(MovieCameraSource::kFrameInterval);
            waited += MovieCameraSource::kFrameInterval;
        }
        EXPECT_EQ(app.current(), &app.machine().searchingDevicesInfoScreen());
        // A clip of one second holds ten pictures, of which the first is dropped. The bounds leave
        // some room at the end but still catch a clip that stops early or runs on.
        EXPECT_GE(app.lcd.SentCount(app.device()), before + 8);
        EXPECT_LE(waited, 1200);
    }
}

TEST_F(TestCamera, MovieThatIsNoMovieDoesNotOpen)
{
    const QString junk = path("junk.mkv");
    QFile file(junk);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // The file exists and can be read but holds one repeated byte, so the failure has to come from
    // its content. The second name covers the file that is not there.
    file.write(QByteArray(4096, '\x42'));
    file.close();
    applet::ManualAppletClock clock(QDateTime(QDate(2026, 12, 15), QTime(9, 0)));
    for (const QString& name : {junk, path("missing.mkv")}) {
        MovieCameraSource source(clock);
        EXPECT_NE(source.open(camera(name, "Test camera")), 0);
        // Starting after a failed open must refuse as well, and not run on a half-opened movie.
        EXPECT_FALSE(source.start(QSize(320, 240), [](const CameraFrame&) {}));
    }
}
