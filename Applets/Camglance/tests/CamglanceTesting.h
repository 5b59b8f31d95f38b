#pragma once

// Camglance in-process for tests: the fake colour LCD, a hand-moved clock,
// and a scripted camera lister and source whose state the test holds.
#include "CameraLister.h"
#include "CameraSource.h"
#include "FakeLcd.h"
#include "LCDWCAppController.h"
#include "LCDWCScreens.h"
#include "LCDWCStateMachine.h"

#include <gtest/gtest.h>

#include <QImage>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace camglancetest {

// A camera description.
QVariantMap camera(const QString& node, const QString& name, int input = 0);
// `count` single-input cameras named "Camera 1" and on.
QList<QVariantMap> cameras(int count);

// The cameras the scripted lister reports; it may be changed at any time.
class ScriptedLister final : public CameraLister {
public:
    explicit ScriptedLister(QList<QVariantMap> cameras) : m_cameras(std::move(cameras)) {}
    QList<QVariantMap> cameras() override;
    void set(QList<QVariantMap> cameras);
    int calls() const;

private:
    mutable std::mutex m_mutex;
    QList<QVariantMap> m_cameras;
    int m_calls = 0;
};

// What a scripted source does and what was asked of it, shared by the test
// and every source the controller makes.
struct ScriptedCamera {
    int openResult = 0;
    bool startResult = true;
    // Both picture controls, with these values: the device's own
    // adjustments; without, our filter.
    bool controls = false;
    int brightness = 32768;
    int contrast = 32768;
    // Runs inside open(), before it returns.
    std::function<void()> onOpen;
    // "open <node> <input>", "start <w>x<h>", "pause 1", "pause 0", "stop",
    // "brightness <v>", "contrast <v>".
    std::vector<std::string> log;
    int error = 0;
    bool paused = false;
    CameraSource::FrameHandler frames;

    // Delivers a picture as an RGB24 frame while the source runs (also while
    // paused, as a device may); false when it was not delivered.
    bool deliver(const QImage& picture);
    // The control writes in the log, in order.
    std::vector<std::string> controlWrites() const;
};

class ScriptedSource final : public CameraSource {
public:
    explicit ScriptedSource(std::shared_ptr<ScriptedCamera> camera) : m_camera(std::move(camera)) {}
    int open(const QVariantMap& description) override;
    bool start(QSize size, FrameHandler frames) override;
    bool setPaused(bool paused) override;
    void stop() override;
    int error() const override { return m_camera->error; }
    bool hasControl(CameraControl) const override { return m_camera->controls; }
    int control(CameraControl control) const override;
    bool setControl(CameraControl control, int value) override;

private:
    std::shared_ptr<ScriptedCamera> m_camera;
};

// A flat picture of one colour.
QImage flat(QColor colour, QSize size = QSize(320, 240));

struct CamglanceApp {
    using SourceMaker = std::function<std::unique_ptr<CameraSource>(const QVariantMap&)>;
    // The sources are scripted ones sharing `camera` unless made otherwise.
    explicit CamglanceApp(QList<QVariantMap> cameras, FakeLcd::Kinds kinds = FakeLcd::kColor,
                          SourceMaker makeSource = {});
    ~CamglanceApp();

    int32_t device() const { return lcd.device(lcd.connection(0).handle, kFakeLcdColor); }
    // A soft button mask pressed, then every button let go, on the colour
    // LCD or the device given.
    void press(uint32_t mask, int32_t on = -1);
    LCDWCStateMachine& machine() const { return controller->stateMachine(); }
    LCDWCBaseScreen* current() const { return machine().currentState(); }
    int shownPage() { return machine().lcdWrapper().GetCurrentPageNumberShown(); }
    QImage frame() const { return lcd.LastFrame(device()).convertToFormat(QImage::Format_RGB32); }
    // Moves the clock on and, when the refresh timer fired meanwhile,
    // waits for the worker's list.
    void advance(int milliseconds);
    // Opens the selected camera from the list with OK; true when the live
    // picture shows.
    bool openSelected();
    // Opens the selected camera and gets past its first frame, which is never
    // shown.
    bool openAndStart();

    FakeLcd lcd;
    applet::ManualAppletClock clock;
    std::shared_ptr<ScriptedLister> lister;
    std::shared_ptr<ScriptedCamera> camera;
    std::unique_ptr<LCDWCAppController> controller;
};

// Points the string table at Camglance's texts.
class CamglanceTest : public testing::Test {
protected:
    void SetUp() override;
};

} // namespace camglancetest
