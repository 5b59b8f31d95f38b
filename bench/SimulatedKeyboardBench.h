#pragma once

// What the benchmarks that run the profiler's application core on the
// simulated keyboard plug-in share: the plug-in's control functions, a
// temporary home for the run, the application and its controller started as
// the program starts them, the attached keyboard, and the report of one
// side's latencies.

#include "EDM/CQVD_DeviceMgr.h"
#include "EDM/ProductIds.h"
#include "TestDevicePluginControl.h"
#include "ViewControllers/ZKAppController.h"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <dlfcn.h>
#include <string>
#include <vector>

inline std::uint64_t nowNanoseconds()
{
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                          std::chrono::steady_clock::now().time_since_epoch())
                                          .count());
}

// Wakes the main thread's event loop from another thread.
inline void wakeMainThread()
{
    if (QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance(qApp->thread()))
        dispatcher->wakeUp();
}

// The Qt application of one run, with the benchmark's name as its program name.
class BenchApplication
{
public:
    explicit BenchApplication(const char* name) : m_name(name), m_application(m_argc, m_argv) {}

private:
    std::string m_name;
    int m_argc = 1;
    char* m_argv[2] = {m_name.data(), nullptr};
    QApplication m_application;
};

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

// Copies the simulated keyboard plug-in `plugIn` into `folder` as the only
// plug-in there; false, the run skipped, when it is missing.
inline bool placeSimulatedPlugIn(const char* plugIn, const QTemporaryDir& folder, benchmark::State& state)
{
    if (!QFile::copy(QString::fromLocal8Bit(plugIn), folder.filePath("keyboard.so"))) {
        state.SkipWithError("the simulated device plug-in is missing");
        return false;
    }
    QFile::setPermissions(folder.filePath("keyboard.so"),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup | QFile::ReadOther);
    return true;
}

// Takes the controller through its start-up stages as the program does;
// false, the run skipped, when another copy runs.
inline bool startController(ZKAppController& controller, benchmark::State& state)
{
    controller.initialize();
    if (!controller.init()) {
        state.SkipWithError("another copy runs");
        return false;
    }
    controller.awakeFromNib();
    return true;
}

// Attaches a simulated keyboard and waits until the device manager knows it
// as a keyboard; its id, or 0, the run skipped, when the plug-in did not load.
inline std::uint32_t attachKeyboard(PlugInControl& plugIn, ZKAppController& controller, benchmark::State& state)
{
    const std::uint32_t device = plugIn.usable() ? plugIn.attach(kVendorID, kProductIDHeron) : 0;
    if (device == 0) {
        state.SkipWithError("the simulated device plug-in did not load");
        return 0;
    }
    plugIn.waitIdle();
    while (controller.deviceManager()->GetAssignmentFamily(device) != QVDAF_KEYBOARD)
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    return device;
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
