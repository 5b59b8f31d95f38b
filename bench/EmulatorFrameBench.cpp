// A colour frame through the emulated LCD: from the host's EDMSetBitmap to
// the frame-written notice the host hears. The frame goes into the ring
// Facsimor mapped, and the notice comes as soon as it is there: Facsimor
// shows each window's newest frame when it can, without the host waiting
// (the user's road to the pixel is the users-road row EmulatorRoad). The
// real emulator plug-in is loaded through Vistrel's host layer and talks to
// the real Facsimor program on a private session bus started here (so no
// desktop session is touched); Facsimor draws on $DISPLAY when there is one,
// else offscreen.
//
// Alternating with it, A B B A, a round trip on the bus: the same
// 307,204-byte frame, sent on its own, for an id no window has, which
// Facsimor answers at once without drawing or notice. Reported: the 50th
// and 99th percentiles of both in milliseconds; the goal is 60 frames a
// second, a p99 under 16 ms.

#include "Percentiles.h"
#include "EDMVistrelLayerAPI/VistrelInterface.h"
#include "EmulatorConnection.h"
#include "emulator_connection_interface.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDeadlineTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kFrames = 600;
constexpr std::uint32_t kColourId = 5051;
constexpr std::uint32_t kNoWindowId = 5099;

struct Notices {
    std::mutex lock;
    std::condition_variable arrived;
    std::uint32_t device = 0;
    int frames = 0;
    Clock::time_point lastFrame;

    static void OnDevice(Device device, void* context)
    {
        auto* self = static_cast<Notices*>(context);
        if (device.state == 1)
            EDMRegisterBitmapEx(device.deviceID, &OnFrame, context);
        std::lock_guard guard(self->lock);
        self->device = device.state == 1 ? device.deviceID : 0;
        self->arrived.notify_all();
    }
    static void OnFrame(std::uint32_t, ErState, void* context)
    {
        const auto now = Clock::now();
        auto* self = static_cast<Notices*>(context);
        std::lock_guard guard(self->lock);
        ++self->frames;
        self->lastFrame = now;
        self->arrived.notify_all();
    }
};

bool waitUntil(const std::function<bool()>& done, int limitMs = 10'000)
{
    QDeadlineTimer deadline(limitMs);
    while (!done() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return done();
}

double milliseconds(Clock::duration duration)
{
    return std::chrono::duration<double, std::milli>(duration).count();
}

void BM_ColourFrameToWrittenNotice(benchmark::State& state)
{
    // A private bus, before anything in this process reaches for one.
    QProcess bus;
    bus.start(QStringLiteral("dbus-daemon"), {QStringLiteral("--session"), QStringLiteral("--nofork"),
                                              QStringLiteral("--print-address=1")});
    if (!bus.waitForStarted() || !bus.waitForReadyRead(10'000)) {
        state.SkipWithError("cannot start dbus-daemon");
        return;
    }
    qputenv("DBUS_SESSION_BUS_ADDRESS", bus.readLine().trimmed());

    int argc = 1;
    char name[] = "emulator_frame_bench";
    char* argv[] = {name, nullptr};
    QCoreApplication application(argc, argv);

    QTemporaryDir folder;
    const QString copy = folder.path() + QStringLiteral("/EDMMimicClient.so");
    QFile::copy(QStringLiteral(SUITE_BENCH_MIMIC_PLUGIN), copy);
    QFile::setPermissions(copy, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    Notices notices;
    EDMInit(folder.path().toUtf8().constData());
    EDMSetupForVistrel(&Notices::OnDevice, &notices);

    QProcess facsimor;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    const bool onScreen = !environment.value(QStringLiteral("DISPLAY")).isEmpty();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), onScreen ? QStringLiteral("xcb") : QStringLiteral("offscreen"));
    facsimor.setProcessEnvironment(environment);
    facsimor.start(QStringLiteral(SUITE_BENCH_FACSIMOR));

    std::vector<std::uint8_t> frame(emulator::kColorFrameBytes);
    for (std::size_t index = 4; index < frame.size(); ++index)
        frame[index] = static_cast<std::uint8_t>(index * 31);
    auto setBitmap = [&](std::uint32_t id) { return EDMSetBitmap(id, frame.data(), static_cast<std::uint32_t>(frame.size())); };

    // Windows are opened by the owner of Vistrel's name, as Vistrel does.
    QDBusConnection::sessionBus().registerService(emulator::kVistrelServiceName);
    ComQuorvantFacsimorEmulatorConnectionInterface service(emulator::kServiceName, emulator::kServerPath,
                                                           QDBusConnection::sessionBus());
    const bool ready = waitUntil([&] { return setBitmap(kNoWindowId) == EDM_UNKNOWN_DEVICE; });
    if (ready)
        service.createColorEmulator().waitForFinished();
    if (!ready || !waitUntil([&] {
            std::lock_guard guard(notices.lock);
            return notices.device == kColourId;
        })) {
        state.SkipWithError("Facsimor did not open a colour window");
        facsimor.kill();
        facsimor.waitForFinished();
        EDMDeIntialize();
        bus.kill();
        bus.waitForFinished();
        return;
    }

    auto frameToNotice = [&]() -> double {
        std::unique_lock guard(notices.lock);
        const int before = notices.frames;
        guard.unlock();
        const auto start = Clock::now();
        if (setBitmap(kColourId) != EDM_OK)
            return -1;
        guard.lock();
        if (!notices.arrived.wait_for(guard, std::chrono::seconds(5), [&] { return notices.frames > before; }))
            return -1;
        return milliseconds(notices.lastFrame - start);
    };
    auto transportOnly = [&]() -> double {
        const auto start = Clock::now();
        if (setBitmap(kNoWindowId) != EDM_UNKNOWN_DEVICE)
            return -1;
        return milliseconds(Clock::now() - start);
    };

    std::vector<double> written, transport;
    for (auto _ : state) {
        for (int pair = 0; pair < kFrames / 2; ++pair) {
            // A B B A
            const bool writtenFirst = pair % 2 == 0;
            const double first = writtenFirst ? frameToNotice() : transportOnly();
            const double second = writtenFirst ? transportOnly() : frameToNotice();
            if (first < 0 || second < 0) {
                state.SkipWithError("a frame failed");
                break;
            }
            written.push_back(writtenFirst ? first : second);
            transport.push_back(writtenFirst ? second : first);
        }
    }

    facsimor.kill();
    facsimor.waitForFinished();
    EDMDeIntialize();
    bus.kill();
    bus.waitForFinished();
    if (written.empty())
        return;
    state.counters["on_screen"] = onScreen ? 1 : 0;
    state.counters["written_p50_ms"] = Percentile(written, 0.50);
    state.counters["written_p99_ms"] = Percentile(written, 0.99);
    state.counters["transport_p50_ms"] = Percentile(transport, 0.50);
    state.counters["transport_p99_ms"] = Percentile(transport, 0.99);
    state.counters["p99_under_16ms"] = Percentile(written, 0.99) < 16.0 ? 1 : 0;
}

BENCHMARK(BM_ColourFrameToWrittenNotice)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
