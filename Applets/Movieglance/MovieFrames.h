#pragma once

// Turning decoded movie frames into pictures for the LCD. Shared by the
// decoder and its benchmark; FFmpeg's types stay out of the decoder's header.

extern "C" {
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
}

#include <QImage>
#include <QSize>

#include <memory>

struct MovieScalerFreer {
    void operator()(SwsContext* context) const { sws_freeContext(context); }
};
using MovieScaler = std::unique_ptr<SwsContext, MovieScalerFreer>;

// The frame's size scaled to fit `bounds`, proportions kept, at least 1 by 1.
QSize fittedPictureSize(const AVFrame& frame, QSize bounds);

// The frame converted and scaled in one pass to `size`; `scaler` is reused
// from frame to frame. Null when the frame's format cannot be converted.
QImage convertMovieFrame(const AVFrame& frame, QSize size, MovieScaler& scaler);
