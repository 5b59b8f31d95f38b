// What a movie picture costs on its way to the colour LCD: decoding, then
// either (a) converting at the movie's own size and letting the page scale
// it to 320 by 240, or (b) converting and scaling to the fitted 320 by 240
// in one pass, as the decoder does. Clips are made with ffmpeg for the run.

#include "Movieglance/MovieFrames.h"

#include "Percentiles.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <QElapsedTimer>
#include <QFile>
#include <QPainter>
#include <QProcess>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <vector>

namespace {

// Owns its frames and frees them on destruction. A copy would free the same frames twice, so pass
// it by reference as decodeClip does.
struct DecodedClip {
    std::vector<AVFrame*> frames;
    std::vector<double> decodeMicroseconds;
    ~DecodedClip()
    {
        for (AVFrame* frame : frames)
            av_frame_free(&frame);
    }
};

// Four seconds at 30 pictures a second give about 120 frames. A missing ffmpeg, a run over 120 s
// and a non-zero exit all return false.
bool makeClip(const QString& path, const QString& size)
{
    QProcess ffmpeg;
    ffmpeg.start("ffmpeg", {"-loglevel", "error", "-y", "-f", "lavfi", "-i",
                            QStringLiteral("testsrc=size=%1:rate=30").arg(size), "-t", "4", "-c:v", "mpeg4", "-q:v",
                            "3", path});
    return ffmpeg.waitForFinished(120'000) && ffmpeg.exitCode() == 0;
}

// Decodes every frame, timing each packet's decode.
bool decodeClip(const QString& path, DecodedClip& clip)
{
    AVFormatContext* format = nullptr;
    if (avformat_open_input(&format, QFile::encodeName(path).constData(), nullptr, nullptr) < 0)
        return false;
    avformat_find_stream_info(format, nullptr);
    const int stream = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    const AVCodec* codec = stream >= 0 ? avcodec_find_decoder(format->streams[stream]->codecpar->codec_id) : nullptr;
    AVCodecContext* context = codec ? avcodec_alloc_context3(codec) : nullptr;
    // With no video stream or no decoder the context stays null, so this one test covers those
    // cases too; avcodec_free_context accepts a null context.
    if (!context || avcodec_parameters_to_context(context, format->streams[stream]->codecpar) < 0
        || avcodec_open2(context, codec, nullptr) < 0) {
        avcodec_free_context(&context);
        avformat_close_input(&format);
        return false;
    }
    context->thread_count = 1;
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    while (av_read_frame(format, packet) >= 0) {
        if (packet->stream_index == stream) {
            QElapsedTimer timer;
            // The clock starts before the packet is sent, so the first picture carries the
            // packet's decode. The restart below keeps the cloning out of a further picture's
            // time.
            timer.start();
            avcodec_send_packet(context, packet);
            while (avcodec_receive_frame(context, frame) == 0) {
                clip.decodeMicroseconds.push_back(static_cast<double>(timer.nsecsElapsed()) / 1e3);
                // The clone holds its own reference to the picture's buffers, so it outlives the
                // unref, the next receive and the codec context freed below.
                clip.frames.push_back(av_frame_clone(frame));
                av_frame_unref(frame);
                timer.restart();
            }
        }
        av_packet_unref(packet);
    }
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&context);
    avformat_close_input(&format);
    // Success promises at least one frame; the benchmark's modulo by frames.size() depends on it.
    return !clip.frames.empty();
}

void BM_MoviePicture(benchmark::State& state)
{
    const QString size = state.range(0) == 0 ? QStringLiteral("320x240") : QStringLiteral("1280x720");
    QTemporaryDir temp;
    const QString path = temp.filePath("clip.mkv");
    DecodedClip clip;
    if (!makeClip(path, size) || !decodeClip(path, clip)) {
        state.SkipWithError("no clip (is ffmpeg installed?)");
        return;
    }
    const QSize lcd(320, 240);
    QImage page(lcd, QImage::Format_RGB32);
    // One scaler for each side, so neither is handed the two target sizes in turn.
    MovieScaler fullScaler, fittedScaler;
    std::vector<double> full, fitted;
    size_t next = 0;
    for (auto _ : state) {
        // The clip is decoded once and replayed: 240 iterations go round about 120 frames twice.
        const AVFrame& frame = *clip.frames[next++ % clip.frames.size()];
        auto atMovieSize = [&] {
            QElapsedTimer timer;
            timer.start();
            // The conversion keeps the movie's size; the painter then fits the picture into the
            // target rectangle, with its fast scaling since no smooth hint is set.
            const QImage picture = convertMovieFrame(frame, QSize(frame.width, frame.height), fullScaler);
            QPainter painter(&page);
            painter.drawImage(QRect(QPoint(0, 0), fittedPictureSize(frame, lcd)), picture);
            full.push_back(static_cast<double>(timer.nsecsElapsed()) / 1e3);
        };
        auto atLcdSize = [&] {
            QElapsedTimer timer;
            timer.start();
            const QImage picture = convertMovieFrame(frame, fittedPictureSize(frame, lcd), fittedScaler);
            QPainter painter(&page);
            // The picture already has the target size, so it is drawn unscaled.
            painter.drawImage(QPoint(0, 0), picture);
            fitted.push_back(static_cast<double>(timer.nsecsElapsed()) / 1e3);
        };
        // next was already raised above: the first round sees 1 and starts with the movie size,
        // the second sees 2 and starts with the LCD size, so neither side always gains from going
        // second.
        if (next % 2) {
            atMovieSize();
            atLcdSize();
        } else {
            atLcdSize();
            atMovieSize();
        }
    }
    // One sample per decoded frame, taken before the loop; the two sides below leave decoding out.
    state.counters["decode_p50_us"] = Percentile(clip.decodeMicroseconds, 0.50);
    state.counters["decode_p99_us"] = Percentile(clip.decodeMicroseconds, 0.99);
    state.counters["a_movie_size_p50_us"] = Percentile(full, 0.50);
    state.counters["a_movie_size_p99_us"] = Percentile(full, 0.99);
    state.counters["b_fitted_p50_us"] = Percentile(fitted, 0.50);
    state.counters["b_fitted_p99_us"] = Percentile(fitted, 0.99);
}

BENCHMARK(BM_MoviePicture)->ArgName("clip")->Arg(0)->Arg(1)->Iterations(240)->Unit(benchmark::kMicrosecond);

} // namespace
