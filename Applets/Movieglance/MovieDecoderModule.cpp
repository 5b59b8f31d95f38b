// The movie decoder module's one export: its table (MovieDecoderModule.h).

#include "Movieglance/FFmpegMovieDecoder.h"
#include "Movieglance/MoviePictureReader.h"
#include "Movieglance/PulseAudioSink.h"

namespace {

std::unique_ptr<MovieDecoderEngine> openFile(const QString& path, QString* error, MovieDecoderOptions options)
{
    auto decoder = std::make_unique<FFmpegMovieDecoder>(path, error, std::move(options));
    // The file has been tried by now, so failure is known at once; the constructor was handed
    // `error` for the reason.
    if (!decoder->hasMovie())
        return nullptr;
    return decoder;
}

// Returns an engine without asking hasMovie(), as the outcome arrives later through `reports`.
std::unique_ptr<MovieDecoderEngine> openAddress(const QUrl& address, MovieDecoderOptions options,
                                                MovieDecoderReports reports)
{
    return std::make_unique<FFmpegMovieDecoder>(address, std::move(options), std::move(reports));
}

} // namespace

// Entries are matched by position, so they must keep the struct's field order. The C linkage keeps
// the symbol name unmangled, as MOVIE_DECODER_MODULE_SYMBOL spells it.
extern "C" __attribute__((visibility("default"))) const MovieDecoderModule MovieDecoderModuleTable = {
    MOVIE_DECODER_MODULE_VERSION,
    openFile,
    openAddress,
    openPulseAudioSink,
    openFFmpegPictureReader,
};
