#include "Movieglance/PulseAudioSink.h"

#include <pulse/error.h>
#include <pulse/simple.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

using namespace std::chrono;

namespace {

class PulseAudioSink final : public AudioSink {
public:
    explicit PulseAudioSink(const char* name)
        : mName(name)
    {
    }
    ~PulseAudioSink() override { close(); }

    bool start(int sampleRate, int channels, nanoseconds position) override
    {
        std::lock_guard lock(mMutex);
        if (!mStream || sampleRate != mSampleRate || channels != mChannels) {
            close();
            pa_sample_spec spec{PA_SAMPLE_S16NE, static_cast<uint32_t>(sampleRate), static_cast<uint8_t>(channels)};
            pa_buffer_attr attributes{};
            attributes.maxlength = static_cast<uint32_t>(-1);
            attributes.tlength = static_cast<uint32_t>(pa_usec_to_bytes(200'000, &spec));
            attributes.prebuf = static_cast<uint32_t>(-1);
            attributes.minreq = static_cast<uint32_t>(-1);
            attributes.fragsize = static_cast<uint32_t>(-1);
            int error = 0;
            mStream = pa_simple_new(nullptr, mName, PA_STREAM_PLAYBACK, nullptr, "movie", &spec, nullptr,
                                    &attributes, &error);
            if (!mStream) {
                std::fprintf(stderr, "movie sound: %s\n", pa_strerror(error));
                return false;
            }
            mSampleRate = sampleRate;
            mChannels = channels;
        } else {
            pa_simple_flush(mStream, nullptr);
        }
        mStartPosition = position;
        mFramesWritten = 0;
        mRunning = true;
        mMeasured = false;
        ++mStarts;
        return true;
    }

    void write(const int16_t* samples, int frames) override
    {
        pa_simple* stream;
        unsigned start = 0;
        {
            std::lock_guard lock(mMutex);
            if (!mRunning || !mStream)
                return;
            stream = mStream;
            mFramesWritten += frames;
            start = mStarts;
        }
        pa_simple_write(stream, samples, static_cast<size_t>(frames) * static_cast<size_t>(mChannels) * 2, nullptr);
        // The server's latency is asked for here, on the writing thread,
        // which may wait for it: a server slow to answer (every core busy)
        // then holds no reader of the played position, which the pictures
        // are paced by.
        const pa_usec_t latency = pa_simple_get_latency(stream, nullptr);
        const steady_clock::time_point now = steady_clock::now();
        std::lock_guard lock(mMutex);
        if (!mRunning || mStarts != start)
            return;
        mMeasuredPlayed = nanoseconds(mFramesWritten * 1'000'000'000 / mSampleRate)
                          - nanoseconds(static_cast<int64_t>(latency) * 1000);
        mMeasuredAt = now;
        mMeasured = true;
    }

    void skip(int frames) override
    {
        // The server plays on from what it holds; the position counts these
        // frames as though it had played them.
        std::lock_guard lock(mMutex);
        if (!mRunning)
            return;
        mFramesWritten += frames;
        mMeasuredPlayed += nanoseconds(int64_t{frames} * 1'000'000'000 / mSampleRate);
    }

    void stop() override
    {
        std::lock_guard lock(mMutex);
        if (mStream)
            pa_simple_flush(mStream, nullptr);
        mRunning = false;
    }

    // What the server had played when its latency was last measured, moved
    // on by the time since, never past what it was given, nor further than
    // kMostExtrapolated past the measurement (a stalled server plays
    // nothing; the decoder's clock takes over then). Never waits on the server.
    nanoseconds playedPosition() const override
    {
        std::lock_guard lock(mMutex);
        if (!mStream || !mRunning || !mMeasured)
            return mStartPosition;
        const nanoseconds written(mFramesWritten * 1'000'000'000 / mSampleRate);
        const nanoseconds since = std::min<nanoseconds>(steady_clock::now() - mMeasuredAt, kMostExtrapolated);
        const nanoseconds played = std::min(mMeasuredPlayed + since, written);
        return mStartPosition + std::max(played, nanoseconds(0));
    }

    void interrupt() override {}

private:
    void close()
    {
        if (mStream)
            pa_simple_free(mStream);
        mStream = nullptr;
    }

    const char* mName;
    mutable std::mutex mMutex;
    pa_simple* mStream = nullptr;
    int mSampleRate = 0;
    int mChannels = 0;
    bool mRunning = false;
    nanoseconds mStartPosition{0};
    int64_t mFramesWritten = 0; // since the start, counted whole as the decoder counts them
    // The played time since the start as last measured (after a write), and when.
    static constexpr nanoseconds kMostExtrapolated = milliseconds(100);
    bool mMeasured = false;
    unsigned mStarts = 0;
    nanoseconds mMeasuredPlayed{0};
    steady_clock::time_point mMeasuredAt;
};

} // namespace

std::unique_ptr<AudioSink> openPulseAudioSinkWithin(const char* applicationName, milliseconds answerLimit)
{
    // The probe runs on a thread of its own, which is left to finish alone
    // when the server is late: it holds only its own copies.
    struct Probe {
        std::mutex lock;
        std::condition_variable done;
        bool finished = false;
        bool answered = false;
    };
    auto probe = std::make_shared<Probe>();
    try {
        std::thread([probe, name = std::string(applicationName)] {
            pa_sample_spec spec{PA_SAMPLE_S16NE, 44100, 2};
            int error = 0;
            pa_simple* stream = pa_simple_new(nullptr, name.c_str(), PA_STREAM_PLAYBACK, nullptr, "probe", &spec,
                                              nullptr, nullptr, &error);
            const bool answered = stream != nullptr;
            if (stream)
                pa_simple_free(stream);
            {
                std::lock_guard guard(probe->lock);
                probe->finished = true;
                probe->answered = answered;
            }
            probe->done.notify_all();
        }).detach();
    } catch (const std::system_error&) {
        return nullptr;
    }
    std::unique_lock guard(probe->lock);
    if (!probe->done.wait_for(guard, answerLimit, [&] { return probe->finished; })) {
        std::fprintf(stderr, "movie sound: the sound server did not answer within %lld ms; playing without sound\n",
                     static_cast<long long>(answerLimit.count()));
        return nullptr;
    }
    if (!probe->answered)
        return nullptr;
    return std::make_unique<PulseAudioSink>(applicationName);
}

std::unique_ptr<AudioSink> openPulseAudioSink(const char* applicationName)
{
    return openPulseAudioSinkWithin(applicationName, kSoundServerAnswerLimit);
}
