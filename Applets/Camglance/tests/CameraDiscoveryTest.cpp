// Finding cameras: the first screen, the refresh on the worker thread, the
// Video4Linux2 lister on fake device folders, and cameras that do not open.
#include "CamglanceTesting.h"
#include "LCDWCConstants.h"
#include "LoggedMessages.h"
#include "MainLoop.h"
#include "TestHome.h"
#include "V4L2Camera.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cerrno>

#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace camglancetest;

namespace {

// Adds nothing to the base fixture but its own suite name; the inherited SetUp loads the texts
// that the message checks below compare with.
class CameraDiscovery : public CamglanceTest {};

} // namespace

TEST_F(CameraDiscovery, OneCameraAtStartShowsTheListWithItsName)
{
    CamglanceApp app({camera("/dev/video0", "Desk camera")});
    EXPECT_EQ(app.current(), &app.machine().deviceListScreen());
    EXPECT_EQ(app.controller->selectedCamIndex(), 0);
    EXPECT_EQ(app.machine().deviceListScreen().rowTexts().value(0), "Desk camera");
    EXPECT_EQ(app.shownPage(), LCDWCDeviceListScreen::kPage);
    EXPECT_TRUE(app.controller->hasRefreshTimer());
}

TEST_F(CameraDiscovery, NoCameraShowsPageThreeThenTheListOnceOneAppears)
{
    CamglanceApp app({});
    EXPECT_EQ(app.current(), &app.machine().noDevicesInfoScreen());
    // The count is taken before the clock moves, so the page's first send must fall after 500 ms
    // and by 600 ms.
    const size_t sentAtStart = app.lcd.SentCount(app.device());
    app.advance(500);
    EXPECT_EQ(app.lcd.SentCount(app.device()), sentAtStart) << "page 3 waits for its first tick";
    app.advance(100);
    EXPECT_EQ(app.shownPage(), LCDWCNoDevicesInfoScreen::kPage);
    EXPECT_EQ(app.machine().noDevicesInfoScreen().message(),
              "No camera was found. Plug one in to see it here.");

    // Plugged in just after a refresh: the next refresh finds it, the next
    // tick of page 3 sees it.
    app.advance(1400);
    app.lister->set({camera("/dev/video0", "Desk camera")});
    int waited = 0;
    // The time counted is the hand-moved clock's, not real time. The 5000 ms cap ends the loop
    // when the list never shows, and the checks after it then fail instead of the test hanging.
    while (app.current() != &app.machine().deviceListScreen() && waited < 5000) {
        app.advance(100);
        waited += 100;
    }
    // The bound covers one refresh, 2000 ms, and then one tick of page 3, 600 ms.
    EXPECT_LE(waited, 2600);
    EXPECT_EQ(app.machine().deviceListScreen().rowTexts().value(0), "Desk camera");
}

TEST_F(CameraDiscovery, DeviceWithTwoInputsGivesTwoEntries)
{
    const QList<QVariantMap> inputs{camera("/dev/video2", "Capture card (Composite)", 0),
                                    camera("/dev/video2", "Capture card (S-Video)", 1)};
    CamglanceApp app(inputs);
    const QList<QVariantMap>& list = app.controller->connectedCamsList();
    ASSERT_EQ(list.size(), 2);
    EXPECT_EQ(list[0].value(kSGDeviceIndexKey).toInt(), 0);
    EXPECT_EQ(list[1].value(kSGDeviceIndexKey).toInt(), 1);
    EXPECT_EQ(list[0].value(kSGDevicenameKey), list[1].value(kSGDevicenameKey));
    // Three rows are read for two cameras, so the empty third one shows that no further entry was
    // listed.
    EXPECT_EQ(app.machine().deviceListScreen().rowTexts().mid(0, 3),
              (QStringList{"Capture card (Composite)", "Capture card (S-Video)", ""}));
    // Moves the selection down to the second entry. Both entries have the same node, so only the
    // input number at the end of the log line tells which one was opened.
    app.press(0x2000);
    ASSERT_TRUE(app.openSelected());
    EXPECT_EQ(app.camera->log.front(), "open /dev/video2 1");
}

TEST_F(CameraDiscovery, RefreshWhileACameraOpensChangesNothing)
{
    CamglanceApp app(cameras(2));
    // The lister now holds five cameras while the controller still has two, so a refresh that got
    // through would change the list visibly.
    app.lister->set(cameras(5));
    int listed = 0;
    // Runs inside the source's open(), while the controller is still opening the camera. It asks
    // for a refresh there and runs the main loop until the controller counts it as skipped; the
    // call count noted first is compared after the opening.
    app.camera->onOpen = [&] {
        listed = app.lister->calls();
        const int skipped = app.controller->refreshesSkipped();
        app.controller->refreshDeviceList();
        EXPECT_TRUE(testsupport::runMainLoopUntil([&] { return app.controller->refreshesSkipped() > skipped; }));
    };
    ASSERT_TRUE(app.openSelected());
    EXPECT_EQ(app.lister->calls(), listed);
    // Lets a list still waiting in the event queue arrive before the controller's list is
    // compared.
    QCoreApplication::processEvents();
    EXPECT_EQ(app.controller->connectedCamsList(), cameras(2));
    EXPECT_FALSE(app.controller->hasRefreshTimer()) << "no refresh while a camera runs";
}

// Opening failures: silent on the list, or page 5 for a camera that is
// busy or denied, until cancel.
TEST_F(CameraDiscovery, CameraThatDoesNotOpenLeavesTheList)
{
    struct Case {
        int error;
        bool explained;
        const char* message;
    };
    // ENOENT and EIO return to the list without a word; EBUSY, EACCES and EPERM bring up the page,
    // whose message must contain the text given here.
    for (const Case& c :
         {Case{ENOENT, false, ""}, Case{EIO, false, ""}, Case{EBUSY, true, "in use by another program"},
          Case{EACCES, true, "\"video\" group"}, Case{EPERM, true, "\"video\" group"}}) {
        SCOPED_TRACE(c.error);
        CamglanceApp app(cameras(1));
        app.camera->openResult = c.error;
        app.press(0x400);
        if (!c.explained) {
            EXPECT_EQ(app.current(), &app.machine().deviceListScreen());
            EXPECT_TRUE(app.controller->hasRefreshTimer());
            continue;
        }
        ASSERT_EQ(app.current(), &app.machine().updateQuickTimeInfoScreen());
        EXPECT_TRUE(app.machine().updateQuickTimeInfoScreen().message().contains(c.message))
            << app.machine().updateQuickTimeInfoScreen().message().toStdString();
        app.advance(600);
        EXPECT_EQ(app.shownPage(), LCDWCUpdateQuickTimeInfoScreen::kPage);
        // Each of these buttons leaves the page up; only 0x800, pressed after them, returns to the
        // list.
        for (uint32_t other : {0x100u, 0x200u, 0x400u, 0x1000u, 0x2000u, 0x4000u})
            app.press(other);
        EXPECT_EQ(app.current(), &app.machine().updateQuickTimeInfoScreen());
        app.press(0x800);
        EXPECT_EQ(app.current(), &app.machine().deviceListScreen());
    }
}

// The Video4Linux2 lister on folders that hold no capture device.
TEST_F(CameraDiscovery, V4L2ListerSkipsWhatIsNoCaptureDevice)
{
    struct Case {
        const char* name;
        // Puts the case's entry into the folder and returns whether that worked, so that a failed
        // setup is not taken for a lister that skipped the entry.
        std::function<bool(const QString& folder)> make;
    };
    const Case cases[] = {
        {"no folder", [](const QString&) { return true; }},
        {"regular file", [](const QString& f) {
             QFile file(f + "/video0");
             return file.open(QIODevice::WriteOnly) && file.write("not a camera") > 0;
         }},
        {"null device", [](const QString& f) { return QFile::link("/dev/null", f + "/video1"); }},
        {"pipe", [](const QString& f) { return ::mkfifo(QFile::encodeName(f + "/video2").constData(), 0600) == 0; }},
        {"other name", [](const QString& f) { return QFile::link("/dev/null", f + "/camera0"); }},
        {"folder", [](const QString& f) { return QDir(f).mkdir("video3"); }},
        {"link to itself", [](const QString& f) { return QFile::link(f + "/video4", f + "/video4"); }},
        {"link to a pipe", [](const QString& f) {
             return ::mkfifo(QFile::encodeName(f + "/pipe").constData(), 0600) == 0
                    && QFile::link(f + "/pipe", f + "/video5");
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir folder(testsupport::homeFolder() + "/devices-XXXXXX");
        // The first case gets a path that is never created; the others work directly in a fresh
        // temporary folder.
        const QString path = std::string(c.name) == "no folder" ? folder.path() + "/missing" : folder.path();
        ASSERT_TRUE(c.make(path));
        // Only character devices are opened: nothing in the folder itself.
        const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        ASSERT_GE(watch, 0);
        ::inotify_add_watch(watch, QFile::encodeName(folder.path()).constData(), IN_OPEN);
        // The watch starts after the case's entry is made, so the opens counted are the lister's
        // and not those of the setup.
        EXPECT_TRUE(V4L2CameraLister(path).cameras().isEmpty());
        QStringList opened;
        // The buffer is read as inotify_event structures, so it needs their alignment.
        alignas(inotify_event) char events[4096];
        // The descriptor is non-blocking: once the queue is empty, read returns -1 and the loop
        // ends instead of waiting for more events.
        for (ssize_t length; (length = ::read(watch, events, sizeof events)) > 0;) {
            for (ssize_t at = 0; at < length;) {
                const auto* event = reinterpret_cast<const inotify_event*>(events + at);
                // An event without a name is about the watched folder itself, which the lister may
                // open to read its entries. Only named events are opens of something inside it.
                if (event->len > 0)
                    opened.append(QString::fromUtf8(event->name));
                // Events vary in size: len counts the name with its padding, so the next event
                // starts after the fixed part plus len. With a 16-byte fixed part and a len of 16,
                // the step is 32 bytes.
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
        ::close(watch);
        EXPECT_TRUE(opened.isEmpty()) << qPrintable(opened.join(' '));
    }
    const QByteArray previous = qgetenv("SUITE_V4L2_DEVICE_DIR");
    // The folder must follow the variable at each call: first the value set here, then /dev once
    // it is unset. The earlier value is put back at the end for the tests that follow.
    qputenv("SUITE_V4L2_DEVICE_DIR", "/somewhere/else");
    EXPECT_EQ(V4L2CameraLister::defaultFolder(), "/somewhere/else");
    qunsetenv("SUITE_V4L2_DEVICE_DIR");
    EXPECT_EQ(V4L2CameraLister::defaultFolder(), "/dev");
    qputenv("SUITE_V4L2_DEVICE_DIR", previous);
}

// The Video4Linux2 source on nodes that are no camera: an error, the list
// stays and its refresh runs on.
TEST_F(CameraDiscovery, V4L2SourceOnANodeThatIsNoCameraFailsToOpen)
{
    struct Case {
        const char* node;
        int error;
    };
    // The first node does not exist, so opening it gives ENOENT. The second opens, but it is no
    // video device and answers the capability query with ENOTTY.
    for (const Case& c : {Case{"/nonexistent/video9", ENOENT}, Case{"/dev/null", ENOTTY}}) {
        SCOPED_TRACE(c.node);
        testsupport::LoggedMessages log;
        V4L2CameraSource source;
        EXPECT_EQ(source.open(camera(c.node, "none")), c.error);
        // The failing call and its errno.
        const auto logged = log.containing(QStringLiteral("returned %1 (").arg(c.error));
        // For ENOENT, which is 2, the text looked for is "returned 2 (". The space and bracket
        // keep it from matching "returned 25 (", the line for ENOTTY.
        ASSERT_EQ(logged.size(), 1u);
        EXPECT_EQ(logged.front().category, "suite.applets.camglance");
        // After a failed open the source must refuse to start and report no control, without a
        // stop() in between.
        EXPECT_FALSE(source.start(QSize(320, 240), [](const CameraFrame&) {}));
        EXPECT_FALSE(source.hasControl(CameraControl::Brightness));
    }
    // The same failure through the whole applet: the maker passed here replaces the scripted
    // source with the real one.
    CamglanceApp app({camera("/dev/null", "Not a camera")}, FakeLcd::kColor,
                     [](const QVariantMap&) { return std::make_unique<V4L2CameraSource>(); });
    app.press(0x400);
    EXPECT_EQ(app.current(), &app.machine().deviceListScreen());
    const int lists = app.controller->listsReceived();
    app.advance(2000);
    // Exactly one more list in 2000 ms: the refresh timer runs again after the failure, and only
    // once per period.
    EXPECT_EQ(app.controller->listsReceived(), lists + 1);
}

// The list shrank under the selection and OK came before the list's next
// tick: nothing opens, and the tick then moves the bar.
TEST_F(CameraDiscovery, OkOnAnEntryJustGoneOpensNothing)
{
    CamglanceApp app(cameras(3));
    // Two steps down select index 2, the last of three cameras. The refresh within the next 2000
    // ms leaves one camera, so that index is past the end.
    app.press(0x2000);
    app.press(0x2000);
    app.lister->set(cameras(1));
    app.advance(2000);
    ASSERT_EQ(app.controller->camCount(), 1);
    // The controller has the short list already, but the screen keeps the old index until its own
    // tick. OK must be pressed in this gap.
    ASSERT_EQ(app.machine().deviceListScreen().selectedIndex(), 2);
    app.press(0x400);
    EXPECT_TRUE(app.camera->log.empty());
    EXPECT_EQ(app.current(), &app.machine().deviceListScreen());
    // The list's next tick finds index 2 gone and moves the bar to 0, where OK opens a camera
    // again.
    app.advance(400);
    EXPECT_EQ(app.machine().deviceListScreen().selectedIndex(), 0);
    ASSERT_TRUE(app.openSelected());
    EXPECT_EQ(app.camera->log.front(), "open /dev/video0 0");
}
