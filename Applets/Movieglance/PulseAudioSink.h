#pragma once

// The movie decoder module's sound output: the desktop's sound server
// (PulseAudio, or PipeWire's PulseAudio service).

#include "Movieglance/AudioSink.h"

#include <chrono>
#include <memory>

// How long the sound server may take to answer before a movie plays
// without sound. A server that took the connection but never answers (a
// stopped or hung one) would otherwise hold the applet for the sound
// library's own limit of 30 seconds.
inline constexpr std::chrono::milliseconds kSoundServerAnswerLimit{3000};

// Null when no sound server answers, or none within kSoundServerAnswerLimit.
std::unique_ptr<AudioSink> openPulseAudioSink(const char* applicationName);
// The same within `answerLimit`.
std::unique_ptr<AudioSink> openPulseAudioSinkWithin(const char* applicationName, std::chrono::milliseconds answerLimit);
