#pragma once

// The movie decoder module's sound output: the desktop's sound server
// (PulseAudio, or PipeWire's PulseAudio service).

#include "Movieglance/AudioSink.h"

#include <memory>

// Null when no sound server answers.
std::unique_ptr<AudioSink> openPulseAudioSink(const char* applicationName);
