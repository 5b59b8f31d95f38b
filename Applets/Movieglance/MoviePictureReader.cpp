/*
 * Pulls pictures one at a time from a movie's video stream as packed RGB. openFFmpegPictureReader
 * opens the file, picks the stream and opens its decoder; decodeNext then leaves one decoded
 * picture in `frame`, and convert turns that same frame into bytes in `rgb`. A convert therefore
 * belongs after a decodeNext that returned true, and the next convert writes over the bytes of the
 * last.
 */
#include "Movieglance/MoviePictureReader.h"

#include "Movieglance/MovieFrames.h"

#include <cerrno>
#include <vector>

namespace {

// Larger pictures are refused rather than converted.
constexpr int kLargestSide = 8192;

class FFmpegPictureReader final : public MoviePictureReader {
public:
    MovieFile file;
    MovieCodec codec;
    int stream = -1;
    MoviePacket packet{av_packet_alloc()};
    MovieFrame frame{av_frame_alloc()};
    MovieScaler scaler;
    bool draining = false;
    std::vector<uint8_t> rgb;

    bool decodeNext() override
    {
        for (;;) {
            const int received = avcodec_receive_frame(codec.get(), frame.get());
            if (received == 0)
                return true;
            // EAGAIN only means that the decoder wants another packet. Once draining there are
            // none left to give, so it ends the loop just as the end of the stream or an error
            // does.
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

    bool convert(Picture& out) override
    {
        const int width = frame->width;
        const int height = frame->height;
        if (width <= 0 || height <= 0 || width > kLargestSide || height > kLargestSide)
            return false;
        // sws_getCachedContext frees the context it is given when the size or format has changed,
        // so `scaler` has to let go of it first or it would be freed twice.
        scaler.reset(sws_getCachedContext(scaler.release(), width, height, static_cast<AVPixelFormat>(frame->format),
                                          width, height, AV_PIX_FMT_RGB24, SWS_BILINEAR, nullptr, nullptr, nullptr));
        if (!scaler)
            return false;
        // Rows are packed without padding: 640 by 480 takes 640 * 3 = 1920 bytes a row, 921600 in
        // all.
        rgb.resize(static_cast<size_t>(width) * static_cast<size_t>(height) * 3);
        uint8_t* planes[4] = {rgb.data(), nullptr, nullptr, nullptr};
        int strides[4] = {width * 3, 0, 0, 0};
        sws_scale(scaler.get(), frame->data, frame->linesize, 0, height, planes, strides);
        out = {rgb.data(), width, height, width * 3};
        return true;
    }
};

} // namespace

std::unique_ptr<MoviePictureReader> openFFmpegPictureReader(const QString& path, QString* error, bool* missing)
{
    auto reader = std::make_unique<FFmpegPictureReader>();
    reader->file = openMovieFile(path, error);
    // Tells a file that did not open from one that opened but has no picture to decode, which
    // leaves this false.
    if (missing)
        *missing = !reader->file;
    if (!reader->file)
        return nullptr;
    reader->stream = av_find_best_stream(reader->file.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (reader->stream >= 0)
        reader->codec = openMovieDecoder(reader->file->streams[reader->stream]);
    if (!reader->codec || !reader->packet || !reader->frame) {
        if (error)
            *error = QStringLiteral("The movie has no picture that decodes.");
        return nullptr;
    }
    return reader;
}
