#pragma once

// Opening movie files and turning decoded movie frames into pictures for the
// LCD. Shared by the decoder, its benchmark and other readers of movie
// pictures; FFmpeg's types stay out of the decoder's header.

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
}

#include <QImage>
#include <QSize>
#include <QString>

#include <memory>

struct MovieScalerFreer {
    void operator()(SwsContext* context) const { sws_freeContext(context); }
};
using MovieScaler = std::unique_ptr<SwsContext, MovieScalerFreer>;

// The frame's size scaled to fit `bounds`, proportions kept, at least 1 by 1.
QSize fittedPictureSize(const AVFrame& frame, QSize bounds);

// The frame converted and scaled in one pass to `size` (RGBX8888); `scaler`
// is reused from frame to frame. Null when the frame's format cannot be
// converted.
QImage convertMovieFrame(const AVFrame& frame, QSize size, MovieScaler& scaler);

struct MovieFileCloser {
    void operator()(AVFormatContext* context) const { avformat_close_input(&context); }
};
using MovieFile = std::unique_ptr<AVFormatContext, MovieFileCloser>;
struct MovieCodecFreer {
    void operator()(AVCodecContext* context) const { avcodec_free_context(&context); }
};
using MovieCodec = std::unique_ptr<AVCodecContext, MovieCodecFreer>;

struct MovieFrameFreer {
    void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
using MovieFrame = std::unique_ptr<AVFrame, MovieFrameFreer>;
struct MoviePacketFreer {
    void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};
using MoviePacket = std::unique_ptr<AVPacket, MoviePacketFreer>;

// The file itself, read as one of the containers the movie applets play,
// its streams' details found; null when it cannot be opened or read, with
// the reason in `error` when given. No
// other protocol is used whatever the name says, and no container that names
// other files (a list, a playlist, an image sequence).
MovieFile openMovieFile(const QString& path, QString* error = nullptr);
// A movie at an http or https address, read likewise: over the address's
// own protocol only (an https movie never goes on over plain http, whatever
// a redirect says), giving up after `timeoutMicroseconds` without progress
// in connecting or reading, and when `interrupt` says so.
MovieFile openMovieAddress(const QByteArray& address, int64_t timeoutMicroseconds, const AVIOInterruptCB& interrupt,
                           QString* error = nullptr);
// A single-threaded decoder of the stream; null when none opens.
MovieCodec openMovieDecoder(AVStream* stream);
