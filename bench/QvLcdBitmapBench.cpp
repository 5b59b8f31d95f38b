// qvLcdUpdateBitmap round trips, monochrome (a 6,884-byte record) and colour
// (307,204 bytes), through the client library and Vistrel's socket server to
// a session that answers at once, against a bare client that sends the very
// same request bytes to the same server over a socket of its own and reads
// the 12-byte reply. The two sides alternate A B B A in the same run, so that
// neither always runs right after the other; the figures are p50 and p99 of
// each and their ratio.

#include "qvLcd.h"

#include "AppletProtocol/AppletProtocol.h"
#include "IPCClass/QVServer.h"

#include "RawSocket.h"
#include "Percentiles.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QFile>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

using namespace AppletProtocol;

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint32_t kVistrelDeviceId = 4001;
constexpr uint32_t kPriority = 64;

// Connect gets a connection number, Open a device id, everything else plain
// success, each as soon as it is decoded.
class AnswerAtOnce : public IAppletRequestDispatcher {
public:
    void DispatchRequest(QVConnectionThread& connection, const AppletRequest& request) override
    {
        const auto header = std::visit([](const auto& command) { return command.header; }, request);
        if (header.command == kConnect)
            connection.Send(EncodeValueReply(kSuccess, header.sequence, 1));
        else if (header.command == kOpen)
            connection.Send(EncodeValueReply(kSuccess, header.sequence, kVistrelDeviceId));
        else
            connection.Send(EncodeReply(kSuccess, header.sequence));
    }
};

class Factory : public IAppletSessionFactory {
public:
    std::shared_ptr<IAppletRequestDispatcher> HandleNewClientConnection() override
    {
        return std::make_shared<AnswerAtOnce>();
    }
};

// The library posts its callbacks to the connecting thread's Qt loop.
void ensureApplication()
{
    static int argc = 1;
    static char name[] = "qvlcd_bitmap_bench";
    static char* argv[] = {name, nullptr};
    static QCoreApplication application(argc, argv);
}

// Vistrel's socket in a private runtime folder of this run, removed after.
class RuntimeFolder {
public:
    RuntimeFolder()
    {
        char folderTemplate[] = "/tmp/qvlcd-bench-XXXXXX";
        if (::mkdtemp(folderTemplate))
            m_path = folderTemplate;
        ::setenv("XDG_RUNTIME_DIR", m_path.c_str(), 1);
    }
    ~RuntimeFolder()
    {
        std::error_code ignored;
        if (!m_path.empty())
            std::filesystem::remove_all(m_path, ignored);
    }
    bool Made() const { return !m_path.empty(); }

private:
    std::string m_path;
};

void BM_UpdateBitmapRoundTrip(benchmark::State& state)
{
    const bool colour = state.range(0) == kColourFormat;
    const uint32_t format = colour ? kColourFormat : kMonochromeFormat;
    const size_t pixels = colour ? kColourPixelBytes : kMonochromePixelBytes;
    ensureApplication();
    RuntimeFolder folder;
    Factory factory;
    QVServer server(factory);
    if (!folder.Made() || server.StartServer() != QVServer::StartResult::Started) {
        state.SkipWithError("the server did not start");
        return;
    }

    qvLcdInit();
    qvLcdConnectContext connectContext {};
    connectContext.friendlyName = "Bench";
    connectContext.capabilities = 3;
    if (qvLcdConnect(&connectContext) != 0) {
        state.SkipWithError("qvLcdConnect failed");
        return;
    }
    qvLcdOpenByTypeContext openContext {};
    openContext.connection = connectContext.connection;
    openContext.deviceType = colour ? kColourDeviceType : kMonochromeDeviceType;
    const int bare = connectTo(server.SocketPath());
    if (qvLcdOpenByType(&openContext) != 0 || bare < 0) {
        state.SkipWithError("cannot open the LCD or reach the server");
        qvLcdDisconnect(connectContext.connection);
        return;
    }

    // One record, the format word then the pixels, for both sides.
    std::vector<uint8_t> record(sizeof(uint32_t) + pixels, 0x80);
    std::memcpy(record.data(), &format, sizeof format);
    const auto* bitmap = reinterpret_cast<const qvLcdBitmapHeader*>(record.data());
    const auto encoded = EncodeUpdateBitmapRequest(101, kVistrelDeviceId, kPriority, record);
    uint8_t reply[12];

    const auto libraryRoundTrip = [&] { return qvLcdUpdateBitmap(openContext.device, bitmap, kPriority) == 0; };
    const auto bareRoundTrip = [&] {
        return sendAll(bare, encoded->data(), encoded->size())
               && ::recv(bare, reply, sizeof reply, MSG_WAITALL) == static_cast<ssize_t>(sizeof reply);
    };
    std::vector<double> librarySamples, bareSamples;
    const auto timed = [](const auto& roundTrip, std::vector<double>& samples) {
        const auto start = Clock::now();
        if (!roundTrip())
            return false;
        samples.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
        return true;
    };
    size_t turn = 0;
    for (auto _ : state) {
        const bool libraryFirst = turn++ % 2 == 0;
        const bool worked = libraryFirst
                                ? timed(libraryRoundTrip, librarySamples) && timed(bareRoundTrip, bareSamples)
                                : timed(bareRoundTrip, bareSamples) && timed(libraryRoundTrip, librarySamples);
        if (!worked) {
            state.SkipWithError("a round trip failed");
            break;
        }
    }
    ::close(bare);
    qvLcdClose(openContext.device);
    qvLcdDisconnect(connectContext.connection);
    server.StopServer();

    if (librarySamples.empty() || bareSamples.empty())
        return;
    const double libraryP50 = Percentile(librarySamples, 0.50), libraryP99 = Percentile(librarySamples, 0.99);
    const double bareP50 = Percentile(bareSamples, 0.50), bareP99 = Percentile(bareSamples, 0.99);
    state.counters["qvlcd_p50_us"] = libraryP50;
    state.counters["qvlcd_p99_us"] = libraryP99;
    state.counters["bare_p50_us"] = bareP50;
    state.counters["bare_p99_us"] = bareP99;
    state.counters["ratio_p50"] = libraryP50 / bareP50;
    state.counters["ratio_p99"] = libraryP99 / bareP99;
    state.counters["samples"] = static_cast<double>(librarySamples.size());
}

BENCHMARK(BM_UpdateBitmapRoundTrip)
    ->ArgName("format")
    ->Arg(kMonochromeFormat)
    ->Arg(kColourFormat)
    ->Unit(benchmark::kMicrosecond);

} // namespace
