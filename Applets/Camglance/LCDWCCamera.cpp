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
        mContrast = mDefaultContrast = std::max(0, m_source->control(CameraControl::Contrast));
        mBrightness = mDefaultBrightness = std::max(0, m_source->control(CameraControl::Brightness));
    }
    m_frameTimer = m_clock.repeat(kIdleInterval, [this] { _sequenceGrabberIdle(); });
    return true;
}

bool LCDWCCamera::stop()
{
    m_frameTimer.reset();
    if (m_source)
        m_source->stop();
    return true;
}

void LCDWCCamera::_sequenceGrabberIdle()
{
    const int error = m_source ? m_source->error() : 0;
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

void LCDWCCamera::stepUpContrast()
{
    if (mShouldApplyFilters) {
        mFilterContrast = static_cast<float>(std::min(static_cast<double>(mFilterContrast) + 0.5, 4.0));
        qCInfo(lcCamglance) << "Step up contrast Applied filers";
        return;
    }
    mContrast = std::min(mContrast + kControlStep, kControlMaximum);
    writeControl(CameraControl::Contrast, mContrast);
}

void LCDWCCamera::stepDownContrast()
{
    if (mShouldApplyFilters) {
        mFilterContrast = static_cast<float>(std::max(static_cast<double>(mFilterContrast) - 0.2, 0.2));
        qCInfo(lcCamglance) << "Step down contrast Applied filers";
        return;
    }
    mContrast = std::max(mContrast - kControlStep, 0);
    writeControl(CameraControl::Contrast, mContrast);
}

void LCDWCCamera::stepUpBrightness()
{
    if (mShouldApplyFilters) {
        mFilterBrightness = static_cast<float>(std::min(static_cast<double>(mFilterBrightness) + 0.1, 0.4));
        qCInfo(lcCamglance) << "Step up brightness Applied filers";
        return;
    }
    mBrightness = std::min(mBrightness + kControlStep, kControlMaximum);
    writeControl(CameraControl::Brightness, mBrightness);
}

void LCDWCCamera::stepDownBrightness()
{
    if (mShouldApplyFilters) {
        mFilterBrightness = static_cast<float>(std::max(static_cast<double>(mFilterBrightness) - 0.1, -0.4));
        qCInfo(lcCamglance) << "Step down brightness Applied filers";
        return;
    }
    mBrightness = std::max(mBrightness - kControlStep, 0);
    writeControl(CameraControl::Brightness, mBrightness);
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
    if (!m_source || !m_source->setPaused(!m_paused))
        return -1;
    m_paused = !m_paused;
    return m_paused ? 1 : 0;
}
