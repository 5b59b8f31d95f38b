#pragma once

// The movie decoder module's reader of a movie's pictures (a camera's test
// movie), as MovieDecoderModule::openPictureReader describes it.

#include "Movieglance/MovieDecoderModule.h"

std::unique_ptr<MoviePictureReader> openFFmpegPictureReader(const QString& path, QString* error, bool* missing);
