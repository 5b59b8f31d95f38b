#pragma once

// A null sink that notes the loudest sample it was given, for tests of what
// the volume does to the sound.
#include "Movieglance/AudioSink.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>

class PeakAudioSink : public AudioSink {
public:
    PeakAudioSink(PlaybackClock& clock, std::atomic<int>& peak)
        : mInner(clock)
        , mPeak(peak)
    {
    }
    bool start(int rate, int channels, std::chrono::nanoseconds position) override
    {
        mChannels = channels;
        return mInner.start(rate, channels, position);
    }
    void write(const int16_t* samples, int frames) override
    {
        for (int i = 0; i < frames * mChannels; ++i)
            mPeak.store(std::max(mPeak.load(), std::abs(static_cast<int>(samples[i]))));
        mInner.write(samples, frames);
    }
    void skip(int frames) override { mInner.skip(frames); }
    void stop() override { mInner.stop(); }
    std::chrono::nanoseconds playedPosition() const override { return mInner.playedPosition(); }
    void interrupt() override { mInner.interrupt(); }

private:
    NullAudioSink mInner;
    std::atomic<int>& mPeak;
    int mChannels = 2;
};
