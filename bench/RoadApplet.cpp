// The applet side of the user's-road benchmarks: a process of its own that
// reaches Vistrel through lib/<suite>/libqvlcd.so as every applet does, and
// the bare AF_UNIX peer it is compared with.
//
//   road_applet echo <socket>                    serves one bare client: reads
//       each request whole by its length word and answers with 12 bytes, as
//       Vistrel's reply to a bitmap is; ends when the client goes.
//   road_applet echoes <socket>                  the same for any number of
//       bare clients at once, a thread each, each waiting for its client's
//       next request in poll as Vistrel waits for an applet drawing at its
//       own pace, until it is ended; prints
//       "ready" once it listens, and for each line it reads on its standard
//       input the number of requests answered so far.
//   road_applet roundtrip <1|3> <frames> <echo socket> [<second echo socket>]
//       opens an LCD of the format's kind and times qvLcdUpdateBitmap beside
//       the very same request bytes sent to the echo peer, each reading its
//       reply with one blocking read. As an applet draws, each side sends
//       its frames in blocks of 50 in a row, the blocks alternated A B B A;
//       prints one line per pair: "<qvLcd us> <bare us>". With a second echo
//       peer, a third side sends to it from a socket whose send buffer is
//       sized as the library sizes its own (a whole colour request), the
//       three sides' blocks taken in turn in every order; the line ends with
//       its time: "<qvLcd us> <bare us> <bare with the buffer us>".
//   road_applet rawvistrel <1|3> <frames> <echo socket>
//       Vistrel's share of the round trip: connects to Vistrel from a bare
//       socket, without the library, opens the LCD of the format's kind with
//       the requests the library would send, and times the very update
//       requests beside the echo peer, blocks of 50 alternated A B B A;
//       prints "<Vistrel us> <bare us>" per pair.
//   road_applet steady <frames per second> <format>
//       sends frames to an LCD of the format's kind at that rate, changing a
//       few pixels each time, until it is ended; prints "ready" once the LCD
//       is open.
//   road_applet bare <frames per second> <format> <echo socket>
//       sends the very requests steady sends through the library, at that
//       rate, from a bare socket to an echo peer, each waiting for its reply
//       in poll as the library waits at that pace, until it is ended; prints
//       "ready" once connected.
//   road_applet pixel <frames>
//       times a colour frame of one colour from qvLcdUpdateBitmap to that
//       colour read back from the X server in the middle of Facsimor's colour
//       LCD, beside the same frame written into a bare shared buffer and
//       signalled to a second process, which reads the pixel back and answers;
//       the sides alternated A B B A; prints "<road us> <bare us>" per pair.
//   road_applet indexed <frames per second> <seconds>
//       sends colour frames at that rate for that long, frame i's left half
//       the grey 8 + 8 * (i % 30) and its right half 8 + 8 * (i / 30), as
//       the movie row's clip shows its pictures' numbers. It comes to the
//       front of the LCD as a movie player does (a black frame, then the
//       foreground), so that Vistrel's switching between programs does not
//       share the LCD with another applet meanwhile; prints "ready" once
//       it is in front and sends its first numbered frame after the next
//       line it reads on its standard input.
//   road_applet flat <seconds>
//       sends colour frames as fast as qvLcd takes them for that long, each of
//       another colour; prints "ready" once the LCD is open and the number of
//       frames sent at the end.

#include "qvLcd.h"

#include "AppletProtocol/AppletProtocol.h"
#include "AppletProtocol/AppletSocket.h"

#include "EmulatorLayout.h"
#include "RawSocket.h"

#include <QCoreApplication>

#include <xcb/xcb.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <csignal>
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

// A listening socket at `path`, or -1.
int listenAt(const char* path, int backlog)
{
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    if (std::strlen(path) >= sizeof address.sun_path)
        return -1;
    std::strcpy(address.sun_path, path);
    const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener >= 0
        && (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0
            || ::listen(listener, backlog) != 0)) {
        ::close(listener);
        return -1;
    }
    return listener;
}

// Answers each whole request of `peer` with 12 bytes until it goes: 0, or 3
// for a request of a bad length. Each request of a peer sending at its own
// pace is waited for in poll. Each answer counts in `answered`, when given.
int serve(int peer, bool ownPace, std::atomic<unsigned long long>* answered = nullptr)
{
    std::vector<uint8_t> request(kColourBitmapRequestSize);
    for (;;) {
        uint32_t length = 0;
        if (!(ownPace ? receiveAllAfterPoll : receiveAll)(peer, reinterpret_cast<uint8_t*>(&length), sizeof length))
            return 0;
        if (length < 12 || length > request.size() || !receiveAll(peer, request.data(), length - sizeof length))
            return 3;
        uint32_t sequence = 0;
        std::memcpy(&sequence, request.data(), sizeof sequence);
        const uint32_t reply[3] = {12, kSuccess, sequence};
        if (!sendAll(peer, reinterpret_cast<const uint8_t*>(reply), sizeof reply))
            return 0;
        if (answered)
            answered->fetch_add(1, std::memory_order_relaxed);
    }
}

int echo(const char* path)
{
    const int listener = listenAt(path, 1);
    if (listener < 0)
        return 2;
    std::printf("ready\n");
    std::fflush(stdout);
    const int peer = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (peer < 0)
        return 2;
    return serve(peer, false);
}

int echoes(const char* path)
{
    const int listener = listenAt(path, 64);
    if (listener < 0)
        return 2;
    std::printf("ready\n");
    std::fflush(stdout);
    static std::atomic<unsigned long long> answered {0};
    std::thread([] {
        char line[64];
        while (std::fgets(line, sizeof line, stdin)) {
            std::printf("%llu\n", answered.load(std::memory_order_relaxed));
            std::fflush(stdout);
        }
    }).detach();
    for (;;) {
        const int peer = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (peer < 0 && errno != EINTR && errno != ECONNABORTED)
            return 2;
        if (peer >= 0)
            std::thread([peer] {
                serve(peer, true, &answered);
                ::close(peer);
            }).detach();
    }
}

// Times `sides` (each a call that sends one frame and reads its answer) in
// blocks of frames in a row, as an applet sends them, so that neither side's
// figure is that of a core the other side has just left. The blocks of a
// round go in every order in turn (two sides: A B, B A), so that none always
// follows another. Prints one line per frame with each side's microseconds.
template <class Side>
bool timeInBlocks(const std::vector<Side>& sides, long frames)
{
    // A few rounds first, so that no side pays for a cold cache.
    for (int warm = 0; warm < 20; ++warm)
        for (const Side& side : sides)
            if (!side())
                return false;
    constexpr long kBlock = 50;
    std::vector<size_t> order(sides.size());
    for (size_t side = 0; side < order.size(); ++side)
        order[side] = side;
    std::vector<std::vector<double>> micros(sides.size());
    for (long done = 0; done < frames; done += kBlock) {
        const long block = std::min(kBlock, frames - done);
        for (const size_t side : order) {
            micros[side].assign(static_cast<size_t>(block), 0);
            for (long frame = 0; frame < block; ++frame) {
                const auto start = Clock::now();
                const bool worked = sides[side]();
                micros[side][static_cast<size_t>(frame)] =
                    std::chrono::duration<double, std::micro>(Clock::now() - start).count();
                if (!worked) {
                    std::fprintf(stderr, "road_applet: a round trip failed\n");
                    return false;
                }
            }
        }
        for (long frame = 0; frame < block; ++frame) {
            for (size_t side = 0; side < sides.size(); ++side)
                std::printf(side == 0 ? "%.3f" : " %.3f", micros[side][static_cast<size_t>(frame)]);
            std::printf("\n");
        }
        std::next_permutation(order.begin(), order.end());
    }
    return true;
}

int roundTrip(uint32_t format, long frames, const char* echoPath, const char* sizedEchoPath)
{
    Lcd lcd;
    if (!open(format, lcd)) {
        std::fprintf(stderr, "road_applet: no LCD of format %u\n", format);
        return 2;
    }
    const int bare = connectTo(QString::fromLocal8Bit(echoPath));
    const int sized = sizedEchoPath ? connectTo(QString::fromLocal8Bit(sizedEchoPath)) : -1;
    if (bare < 0 || (sizedEchoPath && sized < 0)) {
        std::fprintf(stderr, "road_applet: cannot reach the echo peer\n");
        return 2;
    }
    if (sized >= 0) {
        const int sendBuffer = static_cast<int>(kLargestRequestSize);
        ::setsockopt(sized, SOL_SOCKET, SO_SNDBUF, &sendBuffer, sizeof sendBuffer);
    }
    const std::vector<uint8_t> bitmap = record(format);
    const auto encoded = EncodeUpdateBitmapRequest(1, static_cast<uint32_t>(lcd.device), kPriority, bitmap);
    const auto* header = reinterpret_cast<const qvLcdBitmapHeader*>(bitmap.data());
    uint8_t reply[12];
    const auto rawTo = [&](int socket) {
        return sendAll(socket, encoded->data(), encoded->size()) && receiveAll(socket, reply, sizeof reply);
    };
    std::vector<std::function<bool()>> sides {[&] { return qvLcdUpdateBitmap(lcd.device, header, kPriority) == 0; },
                                              [&] { return rawTo(bare); }};
    if (sized >= 0)
        sides.push_back([&] { return rawTo(sized); });
    if (!timeInBlocks(sides, frames))
        return 3;
    ::close(bare);
    if (sized >= 0)
        ::close(sized);
    qvLcdClose(lcd.device);
    qvLcdDisconnect(lcd.connection);
    return 0;
}

// Reads what Vistrel sends until the reply of `length` bytes, passing over
// the packets it sends unasked; true for a reply of success, whose value
// (a 16-byte reply's) goes to `value`.
bool readVistrelReply(int socket, size_t length, uint32_t* value = nullptr)
{
    for (;;) {
        uint8_t message[kLargestServerMessageSize];
        if (!receiveAll(socket, message, 12))
            return false;
        uint32_t size = 0, code = 0;
        std::memcpy(&size, message, 4);
        std::memcpy(&code, message + 4, 4);
        if (size < 12 || size > sizeof message || (size > 12 && !receiveAll(socket, message + 12, size - 12)))
            return false;
        if (IsServerPacketCode(code))
            continue;
        if (value && size >= 16)
            std::memcpy(value, message + 12, 4);
        return size == length && code == kSuccess;
    }
}

int rawVistrel(uint32_t format, long frames, const char* echoPath)
{
    const auto deadline = Clock::now() + std::chrono::minutes(1);
    int vistrel = -1;
    uint32_t device = 0;
    ConnectFields fields;
    fields.friendlyName = QStringLiteral("Road");
    fields.path = QCoreApplication::applicationFilePath();
    fields.capabilities = 3;
    const std::vector<uint8_t> connect = EncodeConnectRequest(1, fields);
    const auto openByType = EncodeDeviceWordRequest(
        kOpen, 2, kOpenByTypeFlag | (format == kColourFormat ? kColourDeviceType : kMonochromeDeviceType));
    // Vistrel has the LCD a moment after it starts.
    for (;;) {
        if (vistrel >= 0)
            ::close(vistrel);
        vistrel = connectTo(AppletSocket::SocketPath());
        if (vistrel >= 0 && sendAll(vistrel, connect.data(), connect.size()) && readVistrelReply(vistrel, 16)
            && sendAll(vistrel, openByType.data(), openByType.size()) && readVistrelReply(vistrel, 16, &device))
            break;
        if (Clock::now() > deadline) {
            std::fprintf(stderr, "road_applet: no LCD of format %u from a bare socket\n", format);
            return 2;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    const int bare = connectTo(QString::fromLocal8Bit(echoPath));
    if (bare < 0) {
        std::fprintf(stderr, "road_applet: cannot reach the echo peer\n");
        return 2;
    }
    const auto encoded = EncodeUpdateBitmapRequest(3, device, kPriority, record(format));
    uint8_t reply[12];
    const std::vector<std::function<bool()>> sides {
        [&] { return sendAll(vistrel, encoded->data(), encoded->size()) && readVistrelReply(vistrel, 12); },
        [&] { return sendAll(bare, encoded->data(), encoded->size()) && receiveAll(bare, reply, sizeof reply); }};
    const bool worked = timeInBlocks(sides, frames);
    const auto disconnect = EncodeDisconnectRequest(4);
    sendAll(vistrel, disconnect.data(), disconnect.size()) && readVistrelReply(vistrel, 12);
    ::close(vistrel);
    ::close(bare);
    return worked ? 0 : 3;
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
        if (qvLcdUpdateBitmap(lcd.device, header, kPriority) == -1) {
            // Vistrel is gone, or the request failed: the row's sleeps a
            // frame say how many applets stopped drawing.
            std::fprintf(stderr, "road_applet: frame %llu was not taken; the applet ends\n",
                         static_cast<unsigned long long>(frame));
            return 0;
        }
        // A stopped and continued applet goes on at its rate, without a burst.
        next = std::max(next + period, Clock::now() - period);
        std::this_thread::sleep_until(next);
    }
}

int bare(long framesPerSecond, uint32_t format, const char* echoPath)
{
    const int peer = connectTo(QString::fromLocal8Bit(echoPath));
    if (framesPerSecond <= 0 || peer < 0) {
        std::fprintf(stderr, "road_applet: cannot reach the echo peer\n");
        return 2;
    }
    std::printf("ready\n");
    std::fflush(stdout);
    auto encoded = EncodeUpdateBitmapRequest(1, 1, kPriority, record(format));
    if (!encoded)
        return 2;
    std::vector<uint8_t>& request = *encoded;
    const size_t pixelsStart = request.size() - (format == kColourFormat ? kColourPixelBytes : kMonochromePixelBytes);
    uint8_t reply[12];
    const auto period = std::chrono::nanoseconds(1'000'000'000 / framesPerSecond);
    auto next = Clock::now();
    for (uint64_t frame = 0;; ++frame) {
        request[pixelsStart + frame % (request.size() - pixelsStart)] ^= 0xff;
        if (!sendAll(peer, request.data(), request.size()) || !receiveAllAfterPoll(peer, reply, sizeof reply))
            return 0; // the peer is gone
        next = std::max(next + period, Clock::now() - period);
        std::this_thread::sleep_until(next);
    }
}


// A colour frame all of one colour, as the record qvLcdUpdateBitmap takes:
// red, green, blue and an unused byte per pixel.
void paint(std::vector<uint8_t>& bitmap, uint32_t rgb)
{
    const uint8_t pixel[4] = {static_cast<uint8_t>(rgb >> 16), static_cast<uint8_t>(rgb >> 8),
                              static_cast<uint8_t>(rgb), 0xff};
    for (size_t at = sizeof(uint32_t); at + 4 <= bitmap.size(); at += 4)
        std::memcpy(bitmap.data() + at, pixel, sizeof pixel);
}

// Colours each unlike the one before, so that a frame is seen by its colour.
uint32_t colourOf(uint64_t frame)
{
    static constexpr uint32_t kColours[] = {0xff2010, 0x10e040, 0x2040ff, 0xf0f020, 0x20f0f0, 0xe020e0, 0x808080};
    return kColours[frame % std::size(kColours)];
}

// The middle of Facsimor's colour LCD as the X server shows it.
class ColourLcdOnScreen {
public:
    ColourLcdOnScreen() : m_connection(xcb_connect(nullptr, nullptr)) {}
    ~ColourLcdOnScreen() { xcb_disconnect(m_connection); }
    ColourLcdOnScreen(const ColourLcdOnScreen&) = delete;
    ColourLcdOnScreen& operator=(const ColourLcdOnScreen&) = delete;

    // Waits up to a minute for the colour window to show.
    bool Find()
    {
        if (xcb_connection_has_error(m_connection))
            return false;
        m_root = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data->root;
        const auto deadline = Clock::now() + std::chrono::minutes(1);
        while (Clock::now() < deadline) {
            if (const std::optional<xcb_window_t> window = findWindow(m_root)) {
                using Translation = std::unique_ptr<xcb_translate_coordinates_reply_t, decltype(&std::free)>;
                const Translation place(xcb_translate_coordinates_reply(
                                            m_connection, xcb_translate_coordinates(m_connection, *window, m_root, 0, 0), nullptr),
                                        &std::free);
                if (place) {
                    const QRect lcd = facsimor::ColorLayout().lcd;
                    m_x = static_cast<int16_t>(place->dst_x + lcd.center().x());
                    m_y = static_cast<int16_t>(place->dst_y + lcd.center().y());
                    return true;
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }

    // The pixel as 0xRRGGBB; none when the server does not answer.
    std::optional<uint32_t> Pixel()
    {
        using Image = std::unique_ptr<xcb_get_image_reply_t, decltype(&std::free)>;
        const Image image(xcb_get_image_reply(m_connection,
                                              xcb_get_image(m_connection, XCB_IMAGE_FORMAT_Z_PIXMAP, m_root, m_x, m_y,
                                                            1, 1, ~0u),
                                              nullptr),
                          &std::free);
        if (!image || xcb_get_image_data_length(image.get()) < 4)
            return std::nullopt;
        uint32_t pixel = 0;
        std::memcpy(&pixel, xcb_get_image_data(image.get()), sizeof pixel);
        return pixel & 0xffffff;
    }

private:
    std::optional<xcb_window_t> findWindow(xcb_window_t parent)
    {
        using Tree = std::unique_ptr<xcb_query_tree_reply_t, decltype(&std::free)>;
        const Tree tree(xcb_query_tree_reply(m_connection, xcb_query_tree(m_connection, parent), nullptr), &std::free);
        if (!tree)
            return std::nullopt;
        const QByteArray prefix = (facsimor::ColorLayout().displayName + QLatin1Char(' ')).toUtf8();
        const xcb_window_t* children = xcb_query_tree_children(tree.get());
        for (int index = 0; index < xcb_query_tree_children_length(tree.get()); ++index) {
            using Property = std::unique_ptr<xcb_get_property_reply_t, decltype(&std::free)>;
            const Property name(xcb_get_property_reply(m_connection,
                                                       xcb_get_property(m_connection, 0, children[index], XCB_ATOM_WM_NAME,
                                                                        XCB_GET_PROPERTY_TYPE_ANY, 0, 256),
                                                       nullptr),
                                &std::free);
            if (name) {
                const QByteArray title(static_cast<const char*>(xcb_get_property_value(name.get())),
                                       xcb_get_property_value_length(name.get()));
                using Attributes = std::unique_ptr<xcb_get_window_attributes_reply_t, decltype(&std::free)>;
                const Attributes attributes(
                    xcb_get_window_attributes_reply(m_connection, xcb_get_window_attributes(m_connection, children[index]),
                                                    nullptr),
                    &std::free);
                if (title.startsWith(prefix) && attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE)
                    return children[index];
            }
            if (const std::optional<xcb_window_t> found = findWindow(children[index]))
                return found;
        }
        return std::nullopt;
    }

    xcb_connection_t* m_connection;
    xcb_window_t m_root = 0;
    int16_t m_x = 0;
    int16_t m_y = 0;
};

// The floor of the emulator road: a second process sharing a frame-sized
// buffer, woken through a pipe to read the middle pixel back.
class SharedFrameReader {
public:
    explicit SharedFrameReader(size_t bytes) : m_bytes(bytes)
    {
        m_shared = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        int toReader[2], fromReader[2];
        if (m_shared == MAP_FAILED || ::pipe2(toReader, O_CLOEXEC) != 0 || ::pipe2(fromReader, O_CLOEXEC) != 0)
            return;
        const pid_t parent = ::getpid();
        m_reader = ::fork();
        if (m_reader == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (::getppid() != parent)
                ::_exit(0);
            // Only the parent keeps the writing end: its close ends the reader.
            ::close(toReader[1]);
            ::close(fromReader[0]);
            serve(toReader[0], fromReader[1]);
        }
        ::close(toReader[0]);
        ::close(fromReader[1]);
        m_toReader = toReader[1];
        m_fromReader = fromReader[0];
    }
    ~SharedFrameReader()
    {
        ::close(m_toReader); // the reader ends at the end of its pipe
        ::close(m_fromReader);
        if (m_reader > 0)
            ::waitpid(m_reader, nullptr, 0);
        if (m_shared != MAP_FAILED)
            ::munmap(m_shared, m_bytes);
    }
    SharedFrameReader(const SharedFrameReader&) = delete;
    SharedFrameReader& operator=(const SharedFrameReader&) = delete;

    bool Running() const { return m_reader > 0; }

    // Writes the frame, signals the reader and returns the pixel it read.
    std::optional<uint32_t> Show(const std::vector<uint8_t>& frame)
    {
        std::memcpy(m_shared, frame.data(), std::min(frame.size(), m_bytes));
        const char token = 1;
        uint32_t pixel = 0;
        if (::write(m_toReader, &token, 1) != 1
            || ::read(m_fromReader, &pixel, sizeof pixel) != static_cast<ssize_t>(sizeof pixel))
            return std::nullopt;
        return pixel;
    }

private:
    [[noreturn]] void serve(int wakeUps, int answers)
    {
        const size_t middle = sizeof(uint32_t) + (120 * 320 + 160) * 4;
        char token = 0;
        while (::read(wakeUps, &token, 1) == 1) {
            const auto* bytes = static_cast<const uint8_t*>(m_shared) + middle;
            const uint32_t pixel = uint32_t(bytes[0]) << 16 | uint32_t(bytes[1]) << 8 | bytes[2];
            if (::write(answers, &pixel, sizeof pixel) != static_cast<ssize_t>(sizeof pixel))
                break;
        }
        ::_exit(0);
    }

    size_t m_bytes;
    void* m_shared = MAP_FAILED;
    pid_t m_reader = -1;
    int m_toReader = -1;
    int m_fromReader = -1;
};

int pixelRoad(long frames)
{
    // The reader is forked before the library starts threads of its own.
    SharedFrameReader bare(sizeof(uint32_t) + kColourPixelBytes);
    Lcd lcd;
    ColourLcdOnScreen screen;
    if (!bare.Running() || !open(kColourFormat, lcd) || !screen.Find()) {
        std::fprintf(stderr, "road_applet: no colour LCD on the screen\n");
        return 2;
    }
    std::vector<uint8_t> bitmap = record(kColourFormat);
    const auto* header = reinterpret_cast<const qvLcdBitmapHeader*>(bitmap.data());
    uint64_t frame = 0;
    const auto onScreen = [&](double& micros) {
        paint(bitmap, colourOf(++frame));
        const auto start = Clock::now();
        if (qvLcdUpdateBitmap(lcd.device, header, kPriority) != 0)
            return false;
        // Read back every 100 us, so that the reading takes no core from
        // the programs on the road; a frame not on the screen after five
        // seconds (a loaded machine included) is lost.
        for (;;) {
            const std::optional<uint32_t> pixel = screen.Pixel();
            const auto now = Clock::now();
            if (pixel == colourOf(frame)) {
                micros = std::chrono::duration<double, std::micro>(now - start).count();
                return true;
            }
            if (!pixel || now - start > std::chrono::seconds(5)) {
                std::fprintf(stderr, "road_applet: the LCD shows %06x, not %06x\n", pixel.value_or(0),
                             colourOf(frame));
                return false;
            }
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
    };
    const auto shared = [&](double& micros) {
        paint(bitmap, colourOf(++frame));
        const auto start = Clock::now();
        const std::optional<uint32_t> pixel = bare.Show(bitmap);
        micros = std::chrono::duration<double, std::micro>(Clock::now() - start).count();
        return pixel == colourOf(frame);
    };
    double ignored = 0;
    for (int warm = 0; warm < 10; ++warm)
        if (!onScreen(ignored) || !shared(ignored))
            return 3;
    for (long pair = 0; pair < frames; ++pair) {
        double road = 0, floor = 0;
        const bool worked = pair % 2 == 0 ? onScreen(road) && shared(floor) : shared(floor) && onScreen(road);
        if (!worked)
            return 3;
        std::printf("%.3f %.3f\n", road, floor);
    }
    qvLcdClose(lcd.device);
    qvLcdDisconnect(lcd.connection);
    return 0;
}

int flatOut(long seconds)
{
    Lcd lcd;
    if (seconds <= 0 || !open(kColourFormat, lcd)) {
        std::fprintf(stderr, "road_applet: no colour LCD\n");
        return 2;
    }
    std::printf("ready\n");
    std::fflush(stdout);
    std::vector<uint8_t> bitmap = record(kColourFormat);
    const auto* header = reinterpret_cast<const qvLcdBitmapHeader*>(bitmap.data());
    const auto end = Clock::now() + std::chrono::seconds(seconds);
    uint64_t frame = 0;
    while (Clock::now() < end) {
        paint(bitmap, colourOf(++frame));
        if (qvLcdUpdateBitmap(lcd.device, header, kPriority) != 0)
            return 3;
    }
    std::printf("%llu\n", static_cast<unsigned long long>(frame));
    qvLcdClose(lcd.device);
    qvLcdDisconnect(lcd.connection);
    return 0;
}

int indexed(long framesPerSecond, long seconds)
{
    Lcd lcd;
    if (framesPerSecond <= 0 || seconds <= 0 || !open(kColourFormat, lcd)) {
        std::fprintf(stderr, "road_applet: no colour LCD\n");
        return 2;
    }
    std::vector<uint8_t> bitmap = record(kColourFormat);
    const auto* header = reinterpret_cast<const qvLcdBitmapHeader*>(bitmap.data());
    // A frame shown first, black, which reads as no picture: the LCD's
    // next step then has this applet to show once it is in front.
    for (size_t at = sizeof(uint32_t); at + 4 <= bitmap.size(); at += 4) {
        bitmap[at] = bitmap[at + 1] = bitmap[at + 2] = 0;
        bitmap[at + 3] = 0xff;
    }
    if (qvLcdUpdateBitmap(lcd.device, header, kPriority) != 0 || qvLcdSetAsLCDForegroundApp(lcd.device, 1) != 0) {
        std::fprintf(stderr, "road_applet: the colour LCD refused the applet in front\n");
        return 3;
    }
    std::printf("ready\n");
    std::fflush(stdout);
    char go[16];
    if (!std::fgets(go, sizeof go, stdin))
        return 4;
    const auto period = std::chrono::nanoseconds(1'000'000'000 / framesPerSecond);
    const long frames = framesPerSecond * seconds;
    auto next = Clock::now();
    for (long frame = 0; frame < frames; ++frame) {
        const uint8_t left = static_cast<uint8_t>(8 + 8 * (frame % 30));
        const uint8_t right = static_cast<uint8_t>(8 + 8 * ((frame / 30) % 30));
        for (size_t at = sizeof(uint32_t), pixel = 0; at + 4 <= bitmap.size(); at += 4, ++pixel) {
            const uint8_t grey = pixel % 320 < 160 ? left : right;
            bitmap[at] = bitmap[at + 1] = bitmap[at + 2] = grey;
            bitmap[at + 3] = 0xff;
        }
        if (qvLcdUpdateBitmap(lcd.device, header, kPriority) != 0)
            return 3;
        next += period;
        std::this_thread::sleep_until(next);
    }
    qvLcdSetAsLCDForegroundApp(lcd.device, 0);
    qvLcdClose(lcd.device);
    qvLcdDisconnect(lcd.connection);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    // The library runs its callbacks from the connecting thread's Qt loop.
    QCoreApplication application(argc, argv);
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "echo" && argc == 3)
        return echo(argv[2]);
    if (mode == "echoes" && argc == 3)
        return echoes(argv[2]);
    if (mode == "roundtrip" && (argc == 5 || argc == 6))
        return roundTrip(static_cast<uint32_t>(std::atoi(argv[2])), std::atol(argv[3]), argv[4],
                         argc == 6 ? argv[5] : nullptr);
    if (mode == "rawvistrel" && argc == 5)
        return rawVistrel(static_cast<uint32_t>(std::atoi(argv[2])), std::atol(argv[3]), argv[4]);
    if (mode == "steady" && argc == 4)
        return steady(std::atol(argv[2]), static_cast<uint32_t>(std::atoi(argv[3])));
    if (mode == "bare" && argc == 5)
        return bare(std::atol(argv[2]), static_cast<uint32_t>(std::atoi(argv[3])), argv[4]);
    if (mode == "pixel" && argc == 3)
        return pixelRoad(std::atol(argv[2]));
    if (mode == "indexed" && argc == 4)
        return indexed(std::atol(argv[2]), std::atol(argv[3]));
    if (mode == "flat" && argc == 3)
        return flatOut(std::atol(argv[2]));
    std::fprintf(stderr, "usage: road_applet echo <socket> | echoes <socket> | roundtrip <1|3> <frames> <echo socket> [<echo socket>] | "
                         "rawvistrel <1|3> <frames> <echo socket> | steady <frames per second> <1|3> | bare <frames per second> <1|3> <socket> | pixel <frames> | "
                         "indexed <frames per second> <seconds> | flat <seconds>\n");
    return 1;
}
