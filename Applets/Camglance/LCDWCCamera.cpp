/*
 * Runs a single camera from opening to stop and passes its pictures to the delegate.
 * initWithCamera() opens the device and decides whether brightness and contrast go to its own
 * controls or to a filter; startWithSize() relies on that choice. Frames then arrive through
 * _didUpdate(), while a timer separately looks for a failure or a stop request. m_frameTimer also
 * marks the camera as running.
 */
#include "LCDWCCamera.h"

#include "LCDWCConstants.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

LCDWCCamera::LCDWCCamera(std::unique_ptr<CameraSource> source, applet::AppletClock& clock)
    : m_source(std::move(source)), m_clock(clock)
{
}

LCDWCCamera::~LCDWCCamera()
{
    stop();
}

long LCDWCCamera::initWithCamera(const QVariantMap& description)
{
    mStopCapturing = false;
    if (!m_source)
        return ENODEV;
    if (const int error = m_source->open(description))
        return error;
    // One missing control sends both through the filter, so the two never work in different modes.
    mShouldApplyFilters =
        !m_source->hasControl(CameraControl::Brightness) || !m_source->hasControl(CameraControl::Contrast);
    mFilterContrast = 1.0f;
    mFilterBrightness = 0.0f;
    return 0;
}

bool LCDWCCamera::startWithSize(QSize size)
{
    mContrast = mBrightness = 0;
    m_size = size;
    if (!m_source || m_frameTimer)
        return false;
    if (!m_source->start(size, [this](const CameraFrame& frame) { _didUpdate(frame); })) {
        qCWarning(lcCamglance) << "The camera did not start.";
        return false;
    }
    if (!mShouldApplyFilters) {
        // An unreadable control gives -1, which becomes 0. The values read here are what
        // resetContrastAndBrightness() returns to.
        mContrast = mDefaultContrast = std::max(0, m_source->control(CameraControl::Contrast));
        mBrightness = mDefaultBrightness = std::max(0, m_source->control(CameraControl::Brightness));
    }
    m_frameTimer = m_clock.repeat(kIdleInterval, [this] { _sequenceGrabberIdle(); });
    return true;
}

bool LCDWCCamera::stop()
{
    // Also run by the destructor, so a source must bear being stopped twice.
    m_frameTimer.reset();
    if (m_source)
        m_source->stop();
    return true;
}

void LCDWCCamera::_sequenceGrabberIdle()
{
    const int error = m_source ? m_source->error() : 0;
    // A failure and a stop request take the same way out. The report repeats on each tick until
    // the delegate stops the camera.
    if (error == 0 && !mStopCapturing)
        return;
    if (error)
        qCInfo(lcCamglance, "The camera went away (%s).", std::strerror(error));
    // The delegate usually stops this camera; nothing here may follow.
    if (m_delegate)
        m_delegate->webcamUnplugged();
}

void LCDWCCamera::_didUpdate(const CameraFrame& frame)
{
    if (!m_delegate)
        return;
    LCDWCImage picture = imageFromCameraFrame(frame, m_size);
    if (picture.isNull())
        return;
    if (mShouldApplyFilters)
        applyColorControls(picture, mFilterBrightness, mFilterContrast);
    m_delegate->cameraDidReceiveFrame(*this, picture);
}

void LCDWCCamera::writeControl(CameraControl control, int value)
{
    if (m_source)
        m_source->setControl(control, value);
}

void LCDWCCamera::step(float& filterValue, double filterStep, double filterLimit, const char* message,
                       CameraControl control, int controlStep)
{
    if (mShouldApplyFilters) {
        // Computed in double precision, kept in single.
        const double moved = static_cast<double>(filterValue) + filterStep;
        // The step's sign chooses the side of the limit: contrast 3.8 plus 0.5 gives 4.3 and is
        // held at 4.0, while 0.3 minus 0.2 gives 0.1 and is held at 0.2.
        filterValue = static_cast<float>(filterStep > 0 ? std::min(moved, filterLimit) : std::max(moved, filterLimit));
        qCInfo(lcCamglance) << message;
        return;
    }
    int& value = control == CameraControl::Contrast ? mContrast : mBrightness;
    // Held at the ends of the scale: 64000 plus 2000 would be 66000 and becomes 65535, and the
    // next step down gives 63535.
    value = std::clamp(value + controlStep, 0, kControlMaximum);
    writeControl(control, value);
}

void LCDWCCamera::stepUpContrast()
{
    step(mFilterContrast, 0.5, 4.0, "Step up contrast Applied filers", CameraControl::Contrast, kControlStep);
}

void LCDWCCamera::stepDownContrast()
{
    step(mFilterContrast, -0.2, 0.2, "Step down contrast Applied filers", CameraControl::Contrast, -kControlStep);
}

void LCDWCCamera::stepUpBrightness()
{
    step(mFilterBrightness, 0.1, 0.4, "Step up brightness Applied filers", CameraControl::Brightness, kControlStep);
}

void LCDWCCamera::stepDownBrightness()
{
    step(mFilterBrightness, -0.1, -0.4, "Step down brightness Applied filers", CameraControl::Brightness,
         -kControlStep);
}

void LCDWCCamera::resetContrastAndBrightness()
{
    if (mShouldApplyFilters) {
        mFilterContrast = 1.0f;
        mFilterBrightness = 0.0f;
        qCInfo(lcCamglance) << "Reset Applied filers";
        return;
    }
    mBrightness = mDefaultBrightness;
    writeControl(CameraControl::Brightness, mBrightness);
    mContrast = mDefaultContrast;
    writeControl(CameraControl::Contrast, mContrast);
}

int LCDWCCamera::pauseUnpauseVideo()
{
    // The flag flips only once the source has agreed, so a refusal leaves it as it was.
    if (!m_source || !m_source->setPaused(!m_paused))
        return -1;
    m_paused = !m_paused;
    return m_paused ? 1 : 0;
}
