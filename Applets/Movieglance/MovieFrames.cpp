#include "Movieglance/MovieFrames.h"

#include <QFileInfo>

QSize fittedPictureSize(const AVFrame& frame, QSize bounds)
{
    return QSize(frame.width, frame.height).scaled(bounds, Qt::KeepAspectRatio).expandedTo({1, 1});
}

QImage convertMovieFrame(const AVFrame& frame, QSize size, MovieScaler& scaler)
{
    scaler.reset(sws_getCachedContext(scaler.release(), frame.width, frame.height,
                                      static_cast<AVPixelFormat>(frame.format), size.width(), size.height(),
                                      AV_PIX_FMT_RGB0, SWS_FAST_BILINEAR, nullptr, nullptr, nullptr));
    if (!scaler)
        return {};
    // In the colour LCD's byte order (red, green, blue, then a byte the LCD
    // takes as opaque), so that a picture over the whole screen is copied
    // into the LCD's bitmap as it is.
    QImage picture(size, QImage::Format_RGBX8888);
    uint8_t* planes[4] = {picture.bits(), nullptr, nullptr, nullptr};
    int strides[4] = {static_cast<int>(picture.bytesPerLine()), 0, 0, 0};
    sws_scale(scaler.get(), frame.data, frame.linesize, 0, frame.height, planes, strides);
    return picture;
}

namespace {

// The demuxers of the containers the movie applets play: QuickTime and MP4
// (and raw MPEG-4 video), Matroska and WebM, Ogg, AVI, MPEG program and
// transport streams, Flash video; and of the sound files an alarm plays:
// WAVE, MP3, FLAC and AIFF.
constexpr const char* kMovieContainers = "mov,mp4,m4v,matroska,webm,ogg,avi,mpeg,mpegts,flv,wav,mp3,flac,aiff";

} // namespace

namespace {

MovieFile openMovieInput(const QByteArray& address, AVDictionary** settings, const AVIOInterruptCB* interrupt,
                         QString* error)
{
    const auto fail = [error](const char* why) {
        if (error)
            *error = QString::fromLatin1(why);
        return nullptr;
    };
    av_dict_set(settings, "format_whitelist", kMovieContainers, 0);
    AVFormatContext* format = avformat_alloc_context();
    if (!format)
        return fail("The movie could not be opened.");
    if (interrupt)
        format->interrupt_callback = *interrupt;
    const int opened = avformat_open_input(&format, address.constData(), nullptr, settings);
    av_dict_free(settings);
    if (opened < 0)
        return fail("The movie could not be opened.");
    MovieFile file(format);
    if (avformat_find_stream_info(format, nullptr) < 0)
        return fail("The movie could not be read.");
    return file;
}

} // namespace

MovieFile openMovieFile(const QString& path, QString* error)
{
    const QByteArray address = "file:" + QFileInfo(path).absoluteFilePath().toUtf8();
    AVDictionary* settings = nullptr;
    av_dict_set(&settings, "protocol_whitelist", "file", 0);
    return openMovieInput(address, &settings, nullptr, error);
}

MovieFile openMovieAddress(const QByteArray& address, int64_t timeoutMicroseconds, const AVIOInterruptCB& interrupt,
                           QString* error)
{
    const bool secure = address.startsWith("https:");
    const QByteArray timeout = QByteArray::number(static_cast<qint64>(timeoutMicroseconds));
    AVDictionary* settings = nullptr;
    av_dict_set(&settings, "protocol_whitelist", secure ? "https,tls,tcp" : "http,https,tls,tcp", 0);
    av_dict_set(&settings, "rw_timeout", timeout.constData(), 0);
    av_dict_set(&settings, "timeout", timeout.constData(), 0);
    return openMovieInput(address, &settings, &interrupt, error);
}

MovieCodec openMovieDecoder(AVStream* stream)
{
    const AVCodec* codec = avcodec_find_decoder(stream->codecpar->codec_id);
    if (!codec)
        return nullptr;
    MovieCodec context(avcodec_alloc_context3(codec));
    if (!context || avcodec_parameters_to_context(context.get(), stream->codecpar) < 0)
        return nullptr;
    context->thread_count = 1;
    if (avcodec_open2(context.get(), codec, nullptr) < 0)
        return nullptr;
    return context;
}
