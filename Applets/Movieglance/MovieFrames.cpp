#include "Movieglance/MovieFrames.h"

QSize fittedPictureSize(const AVFrame& frame, QSize bounds)
{
    return QSize(frame.width, frame.height).scaled(bounds, Qt::KeepAspectRatio).expandedTo({1, 1});
}

QImage convertMovieFrame(const AVFrame& frame, QSize size, MovieScaler& scaler)
{
    scaler.reset(sws_getCachedContext(scaler.release(), frame.width, frame.height,
                                      static_cast<AVPixelFormat>(frame.format), size.width(), size.height(),
                                      AV_PIX_FMT_BGR0, SWS_FAST_BILINEAR, nullptr, nullptr, nullptr));
    if (!scaler)
        return {};
    QImage picture(size, QImage::Format_RGB32);
    uint8_t* planes[4] = {picture.bits(), nullptr, nullptr, nullptr};
    int strides[4] = {static_cast<int>(picture.bytesPerLine()), 0, 0, 0};
    sws_scale(scaler.get(), frame.data, frame.linesize, 0, frame.height, planes, strides);
    return picture;
}
