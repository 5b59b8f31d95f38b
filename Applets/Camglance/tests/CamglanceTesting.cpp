/*
 * Runs the applet in-process against a scripted lister and source, a fake LCD and a clock that
 * moves only when a test moves it. The sources the controller makes write their calls into one
 * shared ScriptedCamera, where a test also sets results and delivers frames. Button presses and
 * clock steps run the main loop until the controller has caught up, so a test can check its state
 * right after them. The texts must be loaded before an app is built, which the fixture's SetUp
 * does.
 */
#include "CamglanceTesting.h"

#include "LCDWCConstants.h"
#include "MainLoop.h"
#include "TestHome.h"

#include "platform/StringTable.h"

#include <QCoreApplication>
#include <QFile>

namespace camglancetest {

QVariantMap camera(const QString& node, const QString& name, int input)
{
    return {{kSGDevicenameKey, node}, {kSGDisplaynameKey, name}, {kSGDeviceIndexKey, input}};
}

QList<QVariantMap> cameras(int count)
{
    QList<QVariantMap> list;
    for (int i = 0; i < count; ++i)
        list.append(camera(QStringLiteral("/dev/video%1").arg(i), QStringLiteral("Camera %1").arg(i + 1)));
    return list;
}

QList<QVariantMap> ScriptedLister::cameras()
{
    // The controller's refresh calls this on its worker thread while the test changes the list or
    // reads the count on the main thread.
    std::lock_guard lock(m_mutex);
    ++m_calls;
    return m_cameras;
}

void ScriptedLister::set(QList<QVariantMap> cameras)
{
    std::lock_guard lock(m_mutex);
    m_cameras = std::move(cameras);
}

int ScriptedLister::calls() const
{
    std::lock_guard lock(m_mutex);
    return m_calls;
}

bool ScriptedCamera::deliver(const QImage& picture)
{
    if (!frames)
        return false;
    // The frame only points into this image, so the pixels are valid just during the handler's
    // call. QImage pads rows to 4 bytes: 321 pixels take 963 bytes but a row is 964, which is why
    // the row length is passed too.
    const QImage rgb = picture.convertToFormat(QImage::Format_RGB888);
    frames({rgb.constBits(), rgb.width(), rgb.height(), static_cast<int>(rgb.bytesPerLine())});
    return true;
}

std::vector<std::string> ScriptedCamera::controlWrites() const
{
    std::vector<std::string> writes;
    for (const std::string& entry : log) {
        // Searching backwards from position 0 can match only at the start, so this tests for a
        // prefix.
        if (entry.rfind("brightness ", 0) == 0 || entry.rfind("contrast ", 0) == 0)
            writes.push_back(entry);
    }
    return writes;
}

int ScriptedSource::open(const QVariantMap& description)
{
    m_camera->log.push_back("open " + description.value(kSGDevicenameKey).toString().toStdString() + " "
                            + std::to_string(description.value(kSGDeviceIndexKey).toInt()));
    // The hook runs after the call is logged and before the result is read, so it can still change
    // openResult.
    if (m_camera->onOpen)
        m_camera->onOpen();
    return m_camera->openResult;
}

bool ScriptedSource::start(QSize size, FrameHandler frames)
{
    m_camera->log.push_back("start " + std::to_string(size.width()) + "x" + std::to_string(size.height()));
    // A refused start is logged but keeps no handler from this call.
    if (!m_camera->startResult)
        return false;
    m_camera->frames = std::move(frames);
    return true;
}

bool ScriptedSource::setPaused(bool paused)
{
    m_camera->log.push_back(paused ? "pause 1" : "pause 0");
    m_camera->paused = paused;
    return true;
}

void ScriptedSource::stop()
{
    m_camera->log.push_back("stop");
    // Without a handler, deliver() returns false, as it does before the first start.
    m_camera->frames = nullptr;
}

int ScriptedSource::control(CameraControl control) const
{
    return control == CameraControl::Brightness ? m_camera->brightness : m_camera->contrast;
}

bool ScriptedSource::setControl(CameraControl control, int value)
{
    const bool brightness = control == CameraControl::Brightness;
    m_camera->log.push_back((brightness ? "brightness " : "contrast ") + std::to_string(value));
    (brightness ? m_camera->brightness : m_camera->contrast) = value;
    return true;
}

QImage flat(QColor colour, QSize size)
{
    QImage picture(size, QImage::Format_RGB32);
    picture.fill(colour);
    return picture;
}

CamglanceApp::CamglanceApp(QList<QVariantMap> list, FakeLcd::Kinds kinds, SourceMaker makeSource)
    : lcd(kinds), clock(QDateTime(QDate(2026, 12, 15), QTime(9, 0))),
      lister(std::make_shared<ScriptedLister>(std::move(list))), camera(std::make_shared<ScriptedCamera>())
{
    // The lambda holds its own reference to the shared camera, so each source it makes reports to
    // the same log and state.
    if (!makeSource)
        makeSource = [shared = camera](const QVariantMap&) { return std::make_unique<ScriptedSource>(shared); };
    CameraSystem system{lister, std::move(makeSource)};
    LCDWCAppController::Options options;
    options.quitWithVistrel = false;
    controller = std::make_unique<LCDWCAppController>(std::move(system), clock, options);
    controller->run();
}

CamglanceApp::~CamglanceApp()
{
    controller.reset();
}

void CamglanceApp::press(uint32_t mask, int32_t on)
{
    const int32_t target = on < 0 ? device() : on;
    lcd.Press(target, mask);
    lcd.Press(target, 0);
    // Waits until the queued button events are handled; the pass after it handles what they posted
    // in turn.
    testsupport::runMainLoopUntil([&] { return machine().ButtonQueue()->IsQueueEmpty(); }, 20000);
    QCoreApplication::processEvents();
}

void CamglanceApp::advance(int milliseconds)
{
    // In steps of the shortest period, so that each refresh's list is in
    // before the clock moves on.
    for (int step = 0; step < milliseconds; step += LCDWCCamera::kIdleInterval) {
        // The last step is only what is left, so the clock moves by exactly the time asked for.
        clock.advance(std::min(LCDWCCamera::kIdleInterval, milliseconds - step));
        const int asked = controller->refreshesRequested();
        EXPECT_TRUE(testsupport::runMainLoopUntil([&] {
            // Each refresh ends as a list received or as one skipped, so the sum reaches the
            // number asked for once none is outstanding.
            return controller->listsReceived() + controller->refreshesSkipped() >= asked;
        }));
    }
}

bool CamglanceApp::openSelected()
{
    press(0x400);
    // Fails when the camera did not open, as the list or an information page is then current.
    return current() == &machine().renderingScreen();
}

bool CamglanceApp::openAndStart()
{
    return openSelected() && camera->deliver(flat(Qt::black));
}

void CamglanceTest::SetUp()
{
    platform::StringTable table;
    QFile strings(testsupport::sourceFolder() + QStringLiteral("/Applets/Camglance/resources/Localizable.strings"));
    // The file is read from the source folder; if it cannot be opened or parsed, the test stops
    // here.
    ASSERT_TRUE(strings.open(QIODevice::ReadOnly));
    ASSERT_TRUE(table.addText(strings.readAll()).isEmpty());
    platform::StringTable::setMainTable(table);
}

} // namespace camglancetest
