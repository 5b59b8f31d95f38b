#pragma once

// What the benchmarks that run the profiler's application core on the
// simulated keyboard plug-in share: the plug-in's control functions, a
// temporary home for the run, and the report of one side's latencies.

#include "TestDevicePluginControl.h"

#include <QDir>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <dlfcn.h>
#include <string>
#include <vector>

// The control functions of the simulated keyboard plug-in once the device
// manager has loaded it.
struct PlugInControl
{
    explicit PlugInControl(const std::string& path) : handle(::dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD))
    {
        if (!handle)
            return;
        attach = reinterpret_cast<decltype(attach)>(::dlsym(handle, "EDMTestAttach"));
        button = reinterpret_cast<decltype(button)>(::dlsym(handle, "EDMTestButton"));
        waitIdle = reinterpret_cast<decltype(waitIdle)>(::dlsym(handle, "EDMTestWaitIdle"));
        lastFiredAt = reinterpret_cast<decltype(lastFiredAt)>(::dlsym(handle, "EDMTestLastButtonFiredAt"));
    }
    ~PlugInControl()
    {
        if (handle)
            ::dlclose(handle);
    }
    PlugInControl(const PlugInControl&) = delete;
    PlugInControl& operator=(const PlugInControl&) = delete;
    bool usable() const { return handle && attach && button && waitIdle && lastFiredAt; }

    void* handle;
    decltype(&EDMTestAttach) attach = nullptr;
    decltype(&EDMTestButton) button = nullptr;
    decltype(&EDMTestWaitIdle) waitIdle = nullptr;
    decltype(&EDMTestLastButtonFiredAt) lastFiredAt = nullptr;
};

// The user's folders of the run: a temporary home, as the tests have.
inline void useTemporaryHome(const QTemporaryDir& home)
{
    for (const char* variable : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR"}) {
        const QString folder = home.filePath(QString::fromLatin1(variable));
        QDir().mkpath(folder);
        QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        qputenv(variable, QFile::encodeName(folder));
    }
}

// One side's p50, p99 and maximum, in the samples' unit (microseconds).
inline void report(benchmark::State& state, const std::string& side, std::vector<double> samples)
{
    if (samples.empty())
        return;
    std::sort(samples.begin(), samples.end());
    const auto at = [&](std::size_t percent) {
        return samples[std::min(samples.size() - 1, samples.size() * percent / 100)];
    };
    state.counters[side + "_p50_us"] = at(50);
    state.counters[side + "_p99_us"] = at(99);
    state.counters[side + "_max_us"] = samples.back();
}
