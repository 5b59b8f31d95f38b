// The applet side of the user's-road benchmarks: a process of its own that
// reaches Vistrel through lib/<suite>/libqvlcd.so as every applet does, and
// the bare AF_UNIX peer it is compared with.
//
//   road_applet echo <socket>                    serves one bare client: reads
//       each request whole by its length word and answers with 12 bytes, as
//       Vistrel's reply to a bitmap is; ends when the client goes.
//   road_applet roundtrip <1|3> <frames> <echo socket>
//       opens an LCD of the format's kind and times qvLcdUpdateBitmap beside
//       the very same request bytes sent to the echo peer, the sides
//       alternated A B B A; prints one line per pair: "<qvLcd us> <bare us>".
//   road_applet steady <frames per second> <format>
//       sends frames to an LCD of the format's kind at that rate, changing a
//       few pixels each time, until it is ended; prints "ready" once the LCD
//       is open.

#include "qvLcd.h"

#include "AppletProtocol/AppletProtocol.h"

#include "RawSocket.h"

#include <QCoreApplication>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

using namespace AppletProtocol;
using Clock = std::chrono::steady_clock;

namespace {

constexpr uint32_t kPriority = 128;

struct Lcd {
    int32_t connection = -1;
    int32_t device = -1;
};

// Connects and opens the LCD of `format`'s kind, waiting up to a minute for
// Vistrel to have one (an emulated LCD arrives a moment after Vistrel starts).
bool open(uint32_t format, Lcd& lcd)
{
    qvLcdInit();
    const auto deadline = Clock::now() + std::chrono::minutes(1);
    qvLcdConnectContext connect {};
    connect.friendlyName = "Road";
    connect.capabilities = 3;
    while (qvLcdConnect(&connect) != 0) {
        if (Clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    lcd.connection = connect.connection;
    qvLcdOpenByTypeContext context {};
    context.connection = connect.connection;
    context.deviceType = format == kColourFormat ? kColourDeviceType : kMonochromeDeviceType;
    while (qvLcdOpenByType(&context) != 0) {
        if (Clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    lcd.device = context.device;
    return true;
}

std::vector<uint8_t> record(uint32_t format)
{
    const size_t pixels = format == kColourFormat ? kColourPixelBytes : kMonochromePixelBytes;
    std::vector<uint8_t> bytes(sizeof format + pixels, 0x80);
    std::memcpy(bytes.data(), &format, sizeof format);
    return bytes;
}

int echo(const char* path)
{
    const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    if (std::strlen(path) >= sizeof address.sun_path)
        return 2;
    std::strcpy(address.sun_path, path);
    if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0
        || ::listen(listener, 1) != 0)
        return 2;
    std::printf("ready\n");
    std::fflush(stdout);
    const int peer = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (peer < 0)
        return 2;
    std::vector<uint8_t> request(kColourBitmapRequestSize);
    for (;;) {
        uint32_t length = 0;
        if (!receiveAll(peer, reinterpret_cast<uint8_t*>(&length), sizeof length))
            return 0;
        if (length < 12 || length > request.size() || !receiveAll(peer, request.data(), length - sizeof length))
            return 3;
        uint32_t sequence = 0;
        std::memcpy(&sequence, request.data(), sizeof sequence);
        const uint32_t reply[3] = {12, kSuccess, sequence};
        if (!sendAll(peer, reinterpret_cast<const uint8_t*>(reply), sizeof reply))
            return 0;
    }
}

int roundTrip(uint32_t format, long frames, const char* echoPath)
{
    Lcd lcd;
    if (!open(format, lcd)) {
        std::fprintf(stderr, "road_applet: no LCD of format %u\n", format);
        return 2;
    }
    const int bare = connectTo(QString::fromLocal8Bit(echoPath));
    if (bare < 0) {
        std::fprintf(stderr, "road_applet: cannot reach the echo peer\n");
        return 2;
    }
    const std::vector<uint8_t> bitmap = record(format);
    const auto encoded = EncodeUpdateBitmapRequest(1, static_cast<uint32_t>(lcd.device), kPriority, bitmap);
    const auto* header = reinterpret_cast<const qvLcdBitmapHeader*>(bitmap.data());
    uint8_t reply[12];
    const auto library = [&] { return qvLcdUpdateBitmap(lcd.device, header, kPriority) == 0; };
    const auto raw = [&] {
        return sendAll(bare, encoded->data(), encoded->size()) && receiveAll(bare, reply, sizeof reply);
    };
    const auto timed = [](const auto& call, double& micros) {
        const auto start = Clock::now();
        const bool worked = call();
        micros = std::chrono::duration<double, std::micro>(Clock::now() - start).count();
        return worked;
    };
    // A few rounds first, so that neither side pays for a cold cache.
    for (int warm = 0; warm < 20; ++warm)
        if (!library() || !raw())
            return 3;
    for (long frame = 0; frame < frames; ++frame) {
        double libraryMicros = 0, rawMicros = 0;
        const bool worked = frame % 2 == 0 ? timed(library, libraryMicros) && timed(raw, rawMicros)
                                           : timed(raw, rawMicros) && timed(library, libraryMicros);
        if (!worked) {
            std::fprintf(stderr, "road_applet: a round trip failed\n");
            return 3;
        }
        std::printf("%.3f %.3f\n", libraryMicros, rawMicros);
    }
    ::close(bare);
    qvLcdClose(lcd.device);
    qvLcdDisconnect(lcd.connection);
    return 0;
}

int steady(long framesPerSecond, uint32_t format)
{
    Lcd lcd;
    if (framesPerSecond <= 0 || !open(format, lcd)) {
        std::fprintf(stderr, "road_applet: no LCD of format %u\n", format);
        return 2;
    }
    std::printf("ready\n");
    std::fflush(stdout);
    std::vector<uint8_t> bitmap = record(format);
    const auto* header = reinterpret_cast<const qvLcdBitmapHeader*>(bitmap.data());
    const auto period = std::chrono::nanoseconds(1'000'000'000 / framesPerSecond);
    auto next = Clock::now();
    for (uint64_t frame = 0;; ++frame) {
        bitmap[sizeof(uint32_t) + frame % (bitmap.size() - sizeof(uint32_t))] ^= 0xff;
        if (qvLcdUpdateBitmap(lcd.device, header, kPriority) == -1)
            return 0; // Vistrel is gone
        // A stopped and continued applet goes on at its rate, without a burst.
        next = std::max(next + period, Clock::now() - period);
        std::this_thread::sleep_until(next);
    }
}

} // namespace

int main(int argc, char** argv)
{
    // The library runs its callbacks from the connecting thread's Qt loop.
    QCoreApplication application(argc, argv);
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "echo" && argc == 3)
        return echo(argv[2]);
    if (mode == "roundtrip" && argc == 5)
        return roundTrip(static_cast<uint32_t>(std::atoi(argv[2])), std::atol(argv[3]), argv[4]);
    if (mode == "steady" && argc == 4)
        return steady(std::atol(argv[2]), static_cast<uint32_t>(std::atoi(argv[3])));
    std::fprintf(stderr, "usage: road_applet echo <socket> | roundtrip <1|3> <frames> <echo socket> | "
                         "steady <frames per second> <1|3>\n");
    return 1;
}
