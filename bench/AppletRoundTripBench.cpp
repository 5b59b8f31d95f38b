// Bitmap requests through Vistrel's socket server, against the same bytes
// over a raw socket pair whose far end reads each request whole and writes a
// 12-byte reply, measured in the same run. The two sides send in blocks of 50
// alternated A B B A, so that neither always runs right after the other; the
// figures are the ratio of the two at p50 and at p99.
//
// - BM_BitmapRoundTrip: the server's framing and decoding with a stand-in
//   session that answers at once.
// - BM_WholeServerBitmapRoundTrip: the whole server as Vistrel assembles it
//   (real sessions, applet and device managers, the store on a temporary
//   home, a virtual LCD on a simulated LCD behind its device object and
//   arbitrator), monochrome (argument 1) and colour (argument 3). The
//   simulated LCD writes each frame at once, as the emulator's plug-in does,
//   so the shown applet's frame goes to it from its connection's thread.
// - BM_SixteenAppletsAtSixtyFrames: 16 applets send monochrome frames to one
//   LCD 60 times a second each, in ten one-second windows; the figures are
//   the CPU time of the server's threads (the process's less the applets'
//   own thread) as a share of one core, the median and the largest window.

#include "RawSocket.h"
#include "Percentiles.h"
#include "AppletProtocol/AppletProtocol.h"
#include "IPCClass/QVServer.h"
#include "TestHome.h"
#include "VistrelServerHarness.h"

#include <benchmark/benchmark.h>

#include <QGuiApplication>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;
using Bytes = std::vector<uint8_t>;

class AnswerAtOnce : public IAppletRequestDispatcher {
public:
    void DispatchRequest(QVConnectionThread& connection, const AppletProtocol::AppletRequest& request) override
    {
        const auto& header = std::visit([](const auto& command) { return command.header; }, request);
        connection.Send(AppletProtocol::EncodeReply(AppletProtocol::kSuccess, header.sequence));
    }
};

class Factory : public IAppletSessionFactory {
public:
    std::shared_ptr<IAppletRequestDispatcher> HandleNewClientConnection() override
    {
        return std::make_shared<AnswerAtOnce>();
    }
};

// The raw path: a socket pair and a bare echo thread.
class RawEcho {
public:
    RawEcho()
    {
        ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, m_pair);
        m_echo = std::thread([socket = m_pair[1]] {
            std::vector<uint8_t> request(AppletProtocol::kLargestRequestSize);
            for (;;) {
                if (!receiveAll(socket, request.data(), 12))
                    return;
                uint32_t length;
                std::memcpy(&length, request.data(), 4);
                if (length < 12 || length > request.size() || !receiveAll(socket, request.data() + 12, length - 12))
                    return;
                const auto reply = AppletProtocol::EncodeReply(AppletProtocol::kSuccess, 0);
                if (!sendAll(socket, reply.data(), reply.size()))
                    return;
            }
        });
    }
    ~RawEcho()
    {
        ::shutdown(m_pair[0], SHUT_RDWR);
        m_echo.join();
        ::close(m_pair[0]);
        ::close(m_pair[1]);
    }
    int Socket() const { return m_pair[0]; }

private:
    int m_pair[2] {-1, -1};
    std::thread m_echo;
};

// One request and its 12-byte reply.
bool RoundTrip(int socket, const Bytes& request)
{
    uint8_t reply[12];
    return sendAll(socket, request.data(), request.size()) && receiveAll(socket, reply, sizeof reply);
}

// Times `request` to `toServer` and over the raw pair, and reports both
// sides' p50 and p99 and their ratios. As an applet sends its frames, each
// side sends in blocks of 50 in a row, the blocks alternated A B B A, so that
// neither side's figure is that of a core the other side has just left.
void CompareWithRawPair(benchmark::State& state, int toServer, const Bytes& request)
{
    RawEcho raw;
    std::vector<double> serverSamples, rawSamples;
    const auto timed = [&](int socket, std::vector<double>& samples) {
        const auto start = Clock::now();
        if (!RoundTrip(socket, request))
            return false;
        samples.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
        return true;
    };
    constexpr size_t kBlock = 50;
    size_t turn = 0;
    for (auto _ : state) {
        const size_t block = turn++ / kBlock % 4;
        const bool server = block == 0 || block == 3;
        const bool worked = server ? timed(toServer, serverSamples) : timed(raw.Socket(), rawSamples);
        if (!worked) {
            state.SkipWithError("a round trip failed");
            break;
        }
    }
    if (serverSamples.empty() || rawSamples.empty())
        return;
    const double serverP50 = Percentile(serverSamples, 0.50), serverP99 = Percentile(serverSamples, 0.99);
    const double rawP50 = Percentile(rawSamples, 0.50), rawP99 = Percentile(rawSamples, 0.99);
    state.counters["server_p50_us"] = serverP50;
    state.counters["server_p99_us"] = serverP99;
    state.counters["raw_p50_us"] = rawP50;
    state.counters["raw_p99_us"] = rawP99;
    state.counters["ratio_p50"] = serverP50 / rawP50;
    state.counters["ratio_p99"] = serverP99 / rawP99;
}

Bytes BitmapRequest(uint32_t sequence, uint32_t device, uint32_t priority, uint32_t format)
{
    Bytes record(4 + (format == AppletProtocol::kMonochromeFormat ? AppletProtocol::kMonochromePixelBytes
                                                                  : AppletProtocol::kColourPixelBytes),
                 0x80);
    std::memcpy(record.data(), &format, sizeof format);
    return *AppletProtocol::EncodeUpdateBitmapRequest(sequence, device, priority, record);
}

void BM_BitmapRoundTrip(benchmark::State& state)
{
    char folderTemplate[] = "/tmp/vistrel-bench-XXXXXX";
    const std::string folder = ::mkdtemp(folderTemplate);
    Factory factory;
    QVServer server(factory, QString::fromStdString(folder + "/socket"));
    if (server.StartServer() != QVServer::StartResult::Started) {
        state.SkipWithError("the server did not start");
        return;
    }
    const int toServer = connectTo(server.SocketPath());
    if (toServer < 0) {
        state.SkipWithError("cannot connect to the server");
        return;
    }
    CompareWithRawPair(state, toServer, BitmapRequest(101, 4001, 64, AppletProtocol::kMonochromeFormat));
    ::close(toServer);
    server.StopServer();
    ::unlink((folder + "/socket").c_str());
    ::unlink((folder + "/socket.lock").c_str());
    ::rmdir(folder.c_str());
}

BENCHMARK(BM_BitmapRoundTrip)->Iterations(40000)->Unit(benchmark::kMicrosecond);

// ---- the whole server ----

// The whole server needs a temporary home (its store writes there) and a
// Qt application (the screen saver draws).
void EnsureHomeAndApplication()
{
    static QGuiApplication* application = [] {
        testsupport::setUpTemporaryHome();
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        static int argc = 1;
        static char name[] = "vistrel_applet_round_trip_bench";
        static char* argv[] = {name, nullptr};
        return new QGuiApplication(argc, argv);
    }();
    (void)application;
}

// A simulated LCD of the format's kind that takes each frame within its
// write call and says so at once, as the emulator's plug-in does with
// Facsimor's windows: the frames of the shown applet then go out from its
// own connection's thread, as on the user's road.
void AttachWritingAtOnce(VistrelServerHarness& vistrel, uint32_t format)
{
    const bool monochrome = format == AppletProtocol::kMonochromeFormat;
    const uint32_t id = monochrome ? vistrel.AttachMono() : vistrel.AttachColor();
    (monochrome ? *vistrel.mono : *vistrel.color).FrameNoticesAtOnce(id, true);
}

// An applet connected to the server with the LCD of `type` open; its socket
// and the device handle.
struct BenchApplet {
    int socket = -1;
    uint32_t device = 0;
    uint32_t sequence = 100;

    bool Open(const QString& path, const std::u16string& name, uint32_t type)
    {
        socket = connectTo(path);
        if (socket < 0)
            return false;
        AppletProtocol::ConnectFields fields;
        fields.friendlyName = QString::fromStdU16String(name);
        fields.path = QStringLiteral("/opt/applets/") + fields.friendlyName;
        fields.capabilities = 3;
        const Bytes connect = AppletProtocol::EncodeConnectRequest(++sequence, fields);
        const auto open = AppletProtocol::EncodeDeviceWordRequest(AppletProtocol::kOpen, ++sequence,
                                                                  AppletProtocol::kOpenByTypeFlag | type);
        return sendAll(socket, connect.data(), connect.size()) && readReply(16)
            && sendAll(socket, open.data(), open.size()) && readReply(16, &device);
    }
    ~BenchApplet()
    {
        if (socket >= 0)
            ::close(socket);
    }

    // Reads messages until the reply of `length` bytes (packets come first).
    bool readReply(size_t length, uint32_t* value = nullptr)
    {
        for (;;) {
            uint8_t message[32];
            if (!receiveAll(socket, message, 12))
                return false;
            uint32_t size = 0, code = 0;
            std::memcpy(&size, message, 4);
            std::memcpy(&code, message + 4, 4);
            if (size < 12 || size > sizeof message || (size > 12 && !receiveAll(socket, message + 12, size - 12)))
                return false;
            if (AppletProtocol::IsServerPacketCode(code))
                continue;
            if (size != length)
                return false;
            if (value)
                std::memcpy(value, message + 12, 4);
            return code == AppletProtocol::kSuccess;
        }
    }
};

void BM_WholeServerBitmapRoundTrip(benchmark::State& state)
{
    EnsureHomeAndApplication();
    const uint32_t format = static_cast<uint32_t>(state.range(0));
    VistrelServerHarness vistrel(testsupport::homeFolder() + QStringLiteral("/round-trip.socket"));
    if (!vistrel.started) {
        state.SkipWithError("the server did not start");
        return;
    }
    AttachWritingAtOnce(vistrel, format);
    BenchApplet applet;
    if (!applet.Open(vistrel.server->SocketPath(), u"Bench", format == AppletProtocol::kMonochromeFormat ? 1 : 2)) {
        state.SkipWithError("the applet could not open its LCD");
        return;
    }
    CompareWithRawPair(state, applet.socket, BitmapRequest(200, applet.device, 128, format));
}

BENCHMARK(BM_WholeServerBitmapRoundTrip)->Arg(1)->Iterations(40000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_WholeServerBitmapRoundTrip)->Arg(3)->Iterations(4000)->Unit(benchmark::kMicrosecond);

std::chrono::nanoseconds ProcessCpuTime()
{
    rusage usage {};
    ::getrusage(RUSAGE_SELF, &usage);
    return std::chrono::seconds(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
         + std::chrono::microseconds(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
}

std::chrono::nanoseconds ThreadCpuTime()
{
    timespec now {};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

void BM_SixteenAppletsAtSixtyFrames(benchmark::State& state)
{
    EnsureHomeAndApplication();
    constexpr int kApplets = 16;
    constexpr auto kFrame = std::chrono::microseconds(1'000'000 / 60);
    constexpr int kFramesPerWindow = 60;
    VistrelServerHarness vistrel(testsupport::homeFolder() + QStringLiteral("/sixteen.socket"));
    if (!vistrel.started) {
        state.SkipWithError("the server did not start");
        return;
    }
    AttachWritingAtOnce(vistrel, AppletProtocol::kMonochromeFormat);
    std::vector<BenchApplet> applets(kApplets);
    for (int i = 0; i < kApplets; ++i)
        if (!applets[i].Open(vistrel.server->SocketPath(), u"Applet" + std::u16string(1, char16_t(u'A' + i)), 1)) {
            state.SkipWithError("an applet could not open its LCD");
            return;
        }
    // One-second windows: in each, every frame all 16 applets send and then
    // read their replies, on this thread; what this thread spends is not the
    // server's.
    std::vector<double> shares;
    for (auto _ : state) {
        const auto cpuBefore = ProcessCpuTime();
        const auto ownBefore = ThreadCpuTime();
        const auto start = Clock::now();
        for (int frame = 0; frame < kFramesPerWindow; ++frame) {
            for (BenchApplet& applet : applets) {
                const Bytes request = BitmapRequest(++applet.sequence, applet.device, 64,
                                                    AppletProtocol::kMonochromeFormat);
                sendAll(applet.socket, request.data(), request.size());
            }
            for (BenchApplet& applet : applets)
                applet.readReply(12);
            std::this_thread::sleep_until(start + kFrame * (frame + 1));
        }
        const auto wall = Clock::now() - start;
        const auto server = (ProcessCpuTime() - cpuBefore) - (ThreadCpuTime() - ownBefore);
        shares.push_back(100.0 * std::chrono::duration<double>(server).count()
                         / std::chrono::duration<double>(wall).count());
    }
    state.counters["server_cpu_percent_p50"] = Percentile(shares, 0.50);
    state.counters["server_cpu_percent_max"] = *std::max_element(shares.begin(), shares.end());
}

BENCHMARK(BM_SixteenAppletsAtSixtyFrames)->Iterations(10)->Unit(benchmark::kMillisecond);

} // namespace
