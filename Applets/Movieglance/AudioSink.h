#pragma once

#include "Movieglance/PlaybackClock.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>

// Where a movie's sound goes: 16-bit interleaved samples. The sink's played
// position is the clock pictures are paced by when a movie has sound.
class AudioSink {
public:
    virtual ~AudioSink() = default;
    // Starts counting played time from `position` (after a seek or a pause).
    virtual bool start(int sampleRate, int channels, std::chrono::nanoseconds position) = 0;
    // Queues samples; blocks while the sink holds enough ahead of the played position.
    virtual void write(const int16_t* samples, int frames) = 0;
    // Counts `frames` as played at once without playing them: sound that
    // would come too late for its pictures (a server that was slow to start
    // or stalled) is dropped, and the played position moves on past it.
    virtual void skip(int frames) = 0;
    // Drops what is queued and stops counting.
    virtual void stop() = 0;
    virtual std::chrono::nanoseconds playedPosition() const = 0;
    // Ends a blocking write at once (pause, seek, exit).
    virtual void interrupt() = 0;
};

// Plays nothing, at the pace sound would play: for machines without a sound
// server.
class NullAudioSink final : public AudioSink {
public:
    explicit NullAudioSink(PlaybackClock& clock, std::chrono::milliseconds ahead = std::chrono::milliseconds(200));
    bool start(int sampleRate, int channels, std::chrono::nanoseconds position) override;
    void write(const int16_t* samples, int frames) override;
    void skip(int frames) override;
    void stop() override;
    std::chrono::nanoseconds playedPosition() const override;
    void interrupt() override;

private:
    PlaybackClock& mClock;
    std::chrono::nanoseconds mAhead;
    mutable std::mutex mMutex;
    bool mRunning = false;
    int mSampleRate = 0;
    std::chrono::nanoseconds mStartPosition{0};
    std::chrono::nanoseconds mStartedAt{0};
    // The sound time queued since the start: counted in frames, since
    // lengths summed write by write would fall short of the movie's times.
    std::chrono::nanoseconds written() const;
    int64_t mFramesWritten = 0;
};

// The desktop's sound server (PulseAudio, or PipeWire's PulseAudio service),
// through the movie decoder module, which this loads (LCDMVMovieDecoder.h);
// null when none answers or the module cannot be loaded.
std::unique_ptr<AudioSink> makePulseAudioSink(const char* applicationName);
