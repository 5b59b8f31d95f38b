#pragma once

#include "AppletClock.h"
#include "CameraSource.h"

#include <memory>

// The test camera: a movie file's pictures, decoded to RGB24 at the movie's
// own size, ten a second on the main thread; the movie's end is the camera
// going away. The description's "SGDeviceName" is the file.
class MovieCameraSource final : public CameraSource {
public:
    static constexpr int kFrameInterval = 100;

    explicit MovieCameraSource(applet::AppletClock& clock);
    ~MovieCameraSource() override;

    int open(const QVariantMap& description) override;
    // The size is the movie's own, whatever is asked.
    bool start(QSize size, FrameHandler frames) override;
    bool setPaused(bool paused) override;
    void stop() override;
    int error() const override { return m_error; }
    bool hasControl(CameraControl) const override { return false; }
    int control(CameraControl) const override { return -1; }
    bool setControl(CameraControl, int) override { return false; }

private:
    struct Movie;
    void tick();

    applet::AppletClock& m_clock;
    std::unique_ptr<Movie> m_movie;
    std::unique_ptr<applet::AppletTimer> m_timer;
    FrameHandler m_frames;
    bool m_paused = false;
    int m_error = 0;
};
