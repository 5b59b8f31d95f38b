#pragma once

#include "CameraSource.h"

#include <QImage>
#include <QSize>

// A camera picture for the LCD: a 32-bit picture owning its pixels, with
// the time of its sample (left at 0 by the camera).
class LCDWCImage : public QImage {
public:
    LCDWCImage() = default;
    explicit LCDWCImage(QImage picture) : QImage(std::move(picture)) {}

    double sampleTime() const { return m_sampleTime; }
    void setSampleTime(double time) { m_sampleTime = time; }

private:
    double m_sampleTime = 0;
};

// The one way a captured frame becomes an LCD picture: an RGB24 frame of
// any size scaled to `size`, each axis on its own (the picture fills the
// screen), as 32 bits a pixel. Null for a frame without pixels or whose rows
// are shorter than its width.
LCDWCImage imageFromCameraFrame(const CameraFrame& frame, QSize size);

// Brightness and contrast as a colour-controls filter: each colour channel
// c in 0..1 becomes (c - 1/2) * contrast + 1/2 + brightness, clamped.
// Brightness 0 and contrast 1 change no pixel.
void applyColorControls(QImage& picture, float brightness, float contrast);
