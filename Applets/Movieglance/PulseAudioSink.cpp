#include "Movieglance/PulseAudioSink.h"

#include <pulse/error.h>
#include <pulse/simple.h>

#include <algorithm>
#include <cstdio>
#include <mutex>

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
        return true;
    }

    void write(const int16_t* samples, int frames) override
    {
        pa_simple* stream;
        {
            std::lock_guard lock(mMutex);
            if (!mRunning || !mStream)
                return;
            stream = mStream;
            mFramesWritten += frames;
        }
        pa_simple_write(stream, samples, static_cast<size_t>(frames) * static_cast<size_t>(mChannels) * 2, nullptr);
    }

    void skip(int frames) override
    {
        // The server plays on from what it holds; the position counts these
        // frames as though it had played them.
        std::lock_guard lock(mMutex);
        if (mRunning)
            mFramesWritten += frames;
    }

    void stop() override
    {
        std::lock_guard lock(mMutex);
        if (mStream)
            pa_simple_flush(mStream, nullptr);
        mRunning = false;
    }

    nanoseconds playedPosition() const override
    {
        std::lock_guard lock(mMutex);
        if (!mStream || !mRunning)
            return mStartPosition;
        const pa_usec_t latency = pa_simple_get_latency(mStream, nullptr);
        const nanoseconds written(mFramesWritten * 1'000'000'000 / mSampleRate);
        const nanoseconds played = written - nanoseconds(static_cast<int64_t>(latency) * 1000);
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
};

} // namespace

std::unique_ptr<AudioSink> openPulseAudioSink(const char* applicationName)
{
    pa_sample_spec spec{PA_SAMPLE_S16NE, 44100, 2};
    int error = 0;
    pa_simple* probe = pa_simple_new(nullptr, applicationName, PA_STREAM_PLAYBACK, nullptr, "probe", &spec, nullptr,
                                     nullptr, &error);
    if (!probe)
        return nullptr;
    pa_simple_free(probe);
    return std::make_unique<PulseAudioSink>(applicationName);
}
