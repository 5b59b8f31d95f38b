#pragma once

#include "CameraLister.h"
#include "CameraSource.h"

#include <QString>

#include <memory>
#include <vector>

class QSocketNotifier;

// The Video4Linux2 capture devices of a folder (/dev, or the folder
// SUITE_V4L2_DEVICE_DIR names): every "videoN" node whose device
// capabilities say video capture, one description per input. Metadata
// nodes, other files and nodes that do not answer are left out.
class V4L2CameraLister final : public CameraLister {
public:
    explicit V4L2CameraLister(QString folder = defaultFolder());
    QList<QVariantMap> cameras() override;

    static QString defaultFolder();

private:
    QString m_folder;
};

// A Video4Linux2 camera through libv4l2, which converts the device's own
// formats (YUYV, MJPEG and the rest) to RGB24. Memory-mapped streaming;
// frames are read on the main thread when the device is readable.
class V4L2CameraSource final : public CameraSource {
public:
    V4L2CameraSource();
    ~V4L2CameraSource() override;

    int open(const QVariantMap& description) override;
    bool start(QSize size, FrameHandler frames) override;
    bool setPaused(bool paused) override;
    void stop() override;
    int error() const override { return m_error; }
    bool hasControl(CameraControl control) const override;
    int control(CameraControl control) const override;
    bool setControl(CameraControl control, int value) override;

private:
    struct Buffer {
        void* start = nullptr;
        size_t length = 0;
    };
    // The format asked for at that size; 0 or the errno.
    int setFormat(QSize size);
    void readFrame();
    void failed(int error);
    void releaseBuffers();
    void close();

    int m_fd = -1;
    QString m_path;
    bool m_controls[2] = {false, false};
    int m_width = 0;
    int m_height = 0;
    int m_bytesPerLine = 0;
    std::vector<Buffer> m_buffers;
    bool m_streaming = false;
    bool m_paused = false;
    int m_error = 0;
    FrameHandler m_frames;
    std::unique_ptr<QSocketNotifier> m_readable;
    std::unique_ptr<QSocketNotifier> m_failure;
};
