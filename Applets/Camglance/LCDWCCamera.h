#pragma once

#include "AppletClock.h"
#include "CameraSource.h"
#include "LCDWCImage.h"

#include <QSize>
#include <QVariantMap>

#include <memory>

class LCDWCCamera;

// Who receives a running camera's pictures: the live-picture screen.
class LCDWCCameraDelegate {
public:
    virtual ~LCDWCCameraDelegate() = default;
    virtual void cameraDidReceiveFrame(LCDWCCamera& camera, const LCDWCImage& picture) = 0;
    // The camera failed or a stop was asked for; sent from the idle tick.
    virtual void webcamUnplugged() = 0;
};

// Runs one camera: opens it for a camera description, captures at the
// LCD's size, turns each frame into a picture with the user's brightness and
// contrast and hands it to the delegate. Brightness and contrast go to the
// device's own controls when it has both ("digitizer" mode, 0 to 65535),
// else to our filter on the pictures. A 0.1 s idle tick acts on a stop
// request or a failure. Everything runs on the main thread.
class LCDWCCamera {
public:
    static constexpr int kIdleInterval = 100;
    static constexpr int kControlStep = 2000;
    static constexpr int kControlMaximum = 65535;
    static constexpr float kFilterBrightnessLimit = 0.4f;
    static constexpr float kFilterContrastMinimum = 0.2f;
    static constexpr float kFilterContrastMaximum = 4.0f;

    LCDWCCamera(std::unique_ptr<CameraSource> source, applet::AppletClock& clock);
    ~LCDWCCamera();
    LCDWCCamera(const LCDWCCamera&) = delete;
    LCDWCCamera& operator=(const LCDWCCamera&) = delete;

    // 0 on success, else the errno of the step that failed.
    long initWithCamera(const QVariantMap& description);
    void setDelegate(LCDWCCameraDelegate* delegate) { m_delegate = delegate; }
    bool startWithSize(QSize size);
    // Ends the capture and closes the camera; always true.
    bool stop();

    void stepUpContrast();
    void stepDownContrast();
    void stepUpBrightness();
    void stepDownBrightness();
    void resetContrastAndBrightness();
    // 1 when now paused, 0 when now running; -1 (and nothing changed) when
    // the camera could not do it.
    int pauseUnpauseVideo();
    void setStopCapturing(bool stop) { mStopCapturing = stop; }

    bool shouldApplyFilters() const { return mShouldApplyFilters; }
    float filterBrightness() const { return mFilterBrightness; }
    float filterContrast() const { return mFilterContrast; }
    int brightness() const { return mBrightness; }
    int contrast() const { return mContrast; }
    bool isRunning() const { return m_frameTimer != nullptr; }

private:
    void _sequenceGrabberIdle();
    void _didUpdate(const CameraFrame& frame);
    void writeControl(CameraControl control, int value);
    // One adjustment step: the filter value by its step up to its limit, or
    // the device's control by its step within 0 to 65535.
    void step(float& filterValue, double filterStep, double filterLimit, const char* message, CameraControl control,
              int controlStep);

    std::unique_ptr<CameraSource> m_source;
    applet::AppletClock& m_clock;
    LCDWCCameraDelegate* m_delegate = nullptr;
    QSize m_size;
    std::unique_ptr<applet::AppletTimer> m_frameTimer;
    bool mShouldApplyFilters = false;
    bool mStopCapturing = false;
    bool m_paused = false;
    int mContrast = 0;
    int mBrightness = 0;
    int mDefaultContrast = 0;
    int mDefaultBrightness = 0;
    float mFilterBrightness = 0.0f;
    float mFilterContrast = 1.0f;
};
