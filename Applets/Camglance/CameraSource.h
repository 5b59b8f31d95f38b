#pragma once

#include <QSize>
#include <QVariantMap>

#include <cstdint>
#include <functional>

// One captured picture: RGB24 rows, top row first, of any size.
struct CameraFrame {
    const uint8_t* data = nullptr;
    int width = 0;
    int height = 0;
    int bytesPerLine = 0;
};

// The picture controls a camera may have, on a scale of 0 to 65535.
enum class CameraControl { Brightness, Contrast };

// One camera as the capture sees it: opened for a camera description,
// started at a size, delivering RGB24 frames on the main thread until it is
// stopped or fails. Every call comes on the main thread.
class CameraSource {
public:
    using FrameHandler = std::function<void(const CameraFrame&)>;

    virtual ~CameraSource() = default;

    // Opens the device and input the description names; 0, or the errno of
    // the step that failed (EBUSY: in use by another program; EACCES or
    // EPERM: the user may not use it).
    virtual int open(const QVariantMap& description) = 0;
    // Starts capturing at about that size; frames then go to the handler,
    // each valid only during the call. False when capturing cannot start.
    virtual bool start(QSize size, FrameHandler frames) = 0;
    // Holds or resumes the delivery of frames; false when that failed.
    virtual bool setPaused(bool paused) = 0;
    // Ends the capture and closes the device; no frame follows.
    virtual void stop() = 0;
    // The errno that ended the capture (the camera went away), else 0.
    virtual int error() const = 0;

    virtual bool hasControl(CameraControl control) const = 0;
    // The control's value, 0 to 65535; -1 when it cannot be read.
    virtual int control(CameraControl control) const = 0;
    virtual bool setControl(CameraControl control, int value) = 0;
};
