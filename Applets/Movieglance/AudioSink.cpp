#include "Movieglance/AudioSink.h"

#include <algorithm>

using namespace std::chrono;

NullAudioSink::NullAudioSink(PlaybackClock& clock, milliseconds ahead)
    : mClock(clock)
    , mAhead(ahead)
{
}

bool NullAudioSink::start(int sampleRate, int, nanoseconds position)
{
    std::lock_guard lock(mMutex);
    mRunning = true;
    mSampleRate = sampleRate;
    mStartPosition = position;
    mStartedAt = mClock.now();
    mFramesWritten = 0;
    return sampleRate > 0;
}

void NullAudioSink::write(const int16_t*, int frames)
{
    nanoseconds queuedUntil;
    {
        std::lock_guard lock(mMutex);
        if (!mRunning || mSampleRate <= 0)
            return;
        mFramesWritten += frames;
        queuedUntil = mStartedAt + written();
    }
    // Hold the writer while more than `ahead` is queued, as a real device would.
    mClock.sleepUntil(queuedUntil - mAhead);
}

void NullAudioSink::skip(int frames)
{
    std::lock_guard lock(mMutex);
    // Counted as queued: the played position, which follows the clock as
    // far as the sound queued reaches, moves on past them.
    if (mRunning && mSampleRate > 0)
        mFramesWritten += frames;
}

void NullAudioSink::stop()
{
    std::lock_guard lock(mMutex);
    mRunning = false;
}

nanoseconds NullAudioSink::playedPosition() const
{
    std::lock_guard lock(mMutex);
    if (!mRunning)
        return mStartPosition;
    const nanoseconds elapsed = std::clamp(mClock.now() - mStartedAt, nanoseconds(0), written());
    return mStartPosition + elapsed;
}

nanoseconds NullAudioSink::written() const
{
    return nanoseconds(mFramesWritten * 1'000'000'000 / mSampleRate);
}

void NullAudioSink::interrupt()
{
    mClock.wake();
}
