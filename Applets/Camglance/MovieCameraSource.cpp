#include "MovieCameraSource.h"

#include "LCDWCConstants.h"
#include "Movieglance/MovieFrames.h"

#include <cerrno>
#include <vector>

namespace {

// Larger pictures are refused rather than converted.
constexpr int kLargestSide = 8192;

} // namespace

struct MovieCameraSource::Movie {
    MovieFile file;
    MovieCodec codec;
    int stream = -1;
    MoviePacket packet{av_packet_alloc()};
    MovieFrame frame{av_frame_alloc()};
    MovieScaler scaler;
    bool draining = false;
    std::vector<uint8_t> rgb;

    // The next picture in `frame`; false at the end or when the file fails.
    bool decodeNext()
    {
        for (;;) {
            const int received = avcodec_receive_frame(codec.get(), frame.get());
            if (received == 0)
                return true;
            if (received != AVERROR(EAGAIN) || draining)
                return false;
            if (av_read_frame(file.get(), packet.get()) < 0) {
                // The end: what the decoder still holds comes out first.
                draining = true;
                avcodec_send_packet(codec.get(), nullptr);
                continue;
            }
            // A damaged packet is dropped; the next may decode.
            if (packet->stream_index == stream)
                avcodec_send_packet(codec.get(), packet.get());
            av_packet_unref(packet.get());
        }
    }

    // The picture in `frame` as RGB24 rows; false when it cannot be.
    bool convert(CameraFrame& out)
    {
        const int width = frame->width;
        const int height = frame->height;
        if (width <= 0 || height <= 0 || width > kLargestSide || height > kLargestSide)
            return false;
        scaler.reset(sws_getCachedContext(scaler.release(), width, height, static_cast<AVPixelFormat>(frame->format),
                                          width, height, AV_PIX_FMT_RGB24, SWS_BILINEAR, nullptr, nullptr, nullptr));
        if (!scaler)
            return false;
        rgb.resize(static_cast<size_t>(width) * static_cast<size_t>(height) * 3);
        uint8_t* planes[4] = {rgb.data(), nullptr, nullptr, nullptr};
        int strides[4] = {width * 3, 0, 0, 0};
        sws_scale(scaler.get(), frame->data, frame->linesize, 0, height, planes, strides);
        out = {rgb.data(), width, height, width * 3};
        return true;
    }
};

MovieCameraSource::MovieCameraSource(applet::AppletClock& clock) : m_clock(clock) {}

MovieCameraSource::~MovieCameraSource() = default;

int MovieCameraSource::open(const QVariantMap& description)
{
    auto movie = std::make_unique<Movie>();
    QString why;
    movie->file = openMovieFile(description.value(kSGDevicenameKey).toString(), &why);
    if (!movie->file) {
        qCWarning(lcCamglance) << "The test camera's movie:" << why;
        return ENOENT;
    }
    movie->stream = av_find_best_stream(movie->file.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (movie->stream >= 0)
        movie->codec = openMovieDecoder(movie->file->streams[movie->stream]);
    if (!movie->codec || !movie->packet || !movie->frame) {
        qCWarning(lcCamglance) << "The test camera's movie has no picture that decodes.";
        return ENODEV;
    }
    m_movie = std::move(movie);
    m_error = 0;
    return 0;
}

bool MovieCameraSource::start(QSize, FrameHandler frames)
{
    if (!m_movie || m_timer)
        return false;
    m_frames = std::move(frames);
    m_timer = m_clock.repeat(kFrameInterval, [this] { tick(); });
    return true;
}

void MovieCameraSource::tick()
{
    // Like a camera, the movie runs on while paused; its pictures are not
    // delivered.
    CameraFrame frame;
    if (!m_movie->decodeNext()) {
        qCInfo(lcCamglance) << "The test camera's movie ended.";
        m_error = ENODEV;
        m_timer.reset();
        return;
    }
    if (!m_paused && m_movie->convert(frame) && m_frames)
        m_frames(frame);
}

bool MovieCameraSource::setPaused(bool paused)
{
    m_paused = paused;
    return true;
}

void MovieCameraSource::stop()
{
    m_timer.reset();
    m_frames = nullptr;
    m_movie.reset();
}
