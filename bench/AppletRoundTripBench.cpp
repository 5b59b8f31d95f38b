// Round trip of a 6,904-byte monochrome bitmap request through Vistrel's
// socket server (framing, decoding, a stand-in session that answers at
// once) against the same exchange over a raw socket pair with a bare echo
// thread, measured in the same run. The two sides alternate A B B A, so that
// neither always runs right after the other. The figure is the ratio of the
// two at p50 and at p99.

#include "RawSocket.h"
#include "Percentiles.h"
#include "IPCClass/AppletProtocol.h"
#include "IPCClass/QVServer.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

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

    const int toServer = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, (folder + "/socket").c_str(), sizeof address.sun_path - 1);
    if (::connect(toServer, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        state.SkipWithError("cannot connect to the server");
        return;
    }

    // The raw path: a socket pair whose far end reads a whole request and
    // writes a 12-byte reply, nothing more.
    int pair[2];
    ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair);
    std::thread echo([socket = pair[1]] {
        std::vector<uint8_t> request(AppletProtocol::kMonochromeBitmapRequestSize);
        for (;;) {
            if (!receiveAll(socket, request.data(), 12))
                return;
            uint32_t length;
            std::memcpy(&length, request.data(), 4);
            if (!receiveAll(socket, request.data() + 12, length - 12))
                return;
            const auto reply = AppletProtocol::EncodeReply(AppletProtocol::kSuccess, 0);
            if (!sendAll(socket, reply.data(), reply.size()))
                return;
        }
    });

    std::vector<uint8_t> record(4 + AppletProtocol::kMonochromePixelBytes, 0x80);
    const uint32_t format = AppletProtocol::kMonochromeFormat;
    std::memcpy(record.data(), &format, sizeof format);
    const auto encoded = AppletProtocol::EncodeUpdateBitmapRequest(101, 4001, 64, record);
    if (!encoded) {
        state.SkipWithError("cannot encode the request");
        return;
    }
    const std::vector<uint8_t>& request = *encoded;
    uint8_t reply[12];
    std::vector<double> serverSamples, rawSamples;
    const auto serverRoundTrip = [&] {
        return sendAll(toServer, request.data(), request.size()) && receiveAll(toServer, reply, sizeof reply);
    };
    const auto rawRoundTrip = [&] {
        return sendAll(pair[0], request.data(), request.size()) && receiveAll(pair[0], reply, sizeof reply);
    };
    const auto timed = [](const auto& roundTrip, std::vector<double>& samples) {
        const auto start = Clock::now();
        if (!roundTrip())
            return false;
        samples.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
        return true;
    };
    size_t turn = 0;
    for (auto _ : state) {
        const bool serverFirst = turn++ % 2 == 0;
        const bool worked = serverFirst
                                ? timed(serverRoundTrip, serverSamples) && timed(rawRoundTrip, rawSamples)
                                : timed(rawRoundTrip, rawSamples) && timed(serverRoundTrip, serverSamples);
        if (!worked) {
            state.SkipWithError("a round trip failed");
            break;
        }
    }
    ::close(pair[0]);
    echo.join();
    ::close(pair[1]);
    ::close(toServer);
    server.StopServer();
    ::unlink((folder + "/socket").c_str());
    ::unlink((folder + "/socket.lock").c_str());
    ::rmdir(folder.c_str());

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

BENCHMARK(BM_BitmapRoundTrip)->Iterations(20000)->Unit(benchmark::kMicrosecond);

} // namespace
