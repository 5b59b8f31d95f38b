#include "AppletProtocol/AppletSocket.h"
#include "IPCClass/QVServer.h"
#include "IPCClass/QVTransport.h"
#include "platform/HeapHeadroom.h"

#include "AppletPeer.h"
#include "DescriptorExhaustion.h"
#include "MainLoop.h"
#include "ProtocolBytes.h"
#include "StandInSession.h"
#include "TestHome.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <memory>
#include <mutex>
#include <thread>

#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

using fixture::Bytes;
using namespace std::chrono_literals;

namespace {

const Bytes kEnumerate101 = fixture::request(16, {16, 101, 0x802, 0});
const Bytes kEnumerateReply101 = {0x1C, 0, 0, 0, 0x00, 0x09, 0, 0, 0x65, 0, 0, 0,
                                  0xA0, 0, 0, 0, 0x2B, 0, 0, 0, 0x01, 0, 0, 0, 0x04, 0, 0, 0};

// A soft-button packet (0x702) for device 4001 with `mask`.
Bytes softButtons(uint32_t mask)
{
    return fixture::request(20, {20, 0x702, 0, 4001, mask});
}

std::chrono::microseconds cpuTimeSoFar()
{
    rusage usage {};
    ::getrusage(RUSAGE_SELF, &usage);
    const auto seconds = usage.ru_utime.tv_sec + usage.ru_stime.tv_sec;
    const auto micros = usage.ru_utime.tv_usec + usage.ru_stime.tv_usec;
    return std::chrono::seconds(seconds) + std::chrono::microseconds(micros);
}

Bytes joined(std::initializer_list<Bytes> parts)
{
    Bytes all;
    for (const Bytes& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

// A socket of someone else's bound at the path; -1 when binding failed.
int boundSocket(const QByteArray& path)
{
    const int socket = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.constData(), static_cast<size_t>(path.size()));
    ::unlink(path.constData());
    if (::bind(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(socket);
        return -1;
    }
    return socket;
}

class SocketServer : public testing::Test {
protected:
    void TearDown() override { server.StopServer(); }

    void start()
    {
        ASSERT_EQ(server.StartServer(), QVServer::StartResult::Started) << qPrintable(server.ErrorText());
    }

    // Whether the server still answers a new applet.
    bool stillServes()
    {
        AppletPeer peer(server.SocketPath());
        return peer.IsConnected() && peer.Send(kEnumerate101) && peer.Receive(28) == kEnumerateReply101;
    }

    StandInFactory factory;
    QVServer server {factory};
};

} // namespace

TEST_F(SocketServer, ListensOnTheUsersSocketInTheRuntimeFolder)
{
    start();
    const QString expected = QString::fromLocal8Bit(qgetenv("XDG_RUNTIME_DIR")) +
                             QStringLiteral("/com.quorvant.vistrel.%1").arg(::getuid());
    EXPECT_EQ(server.SocketPath(), expected);
    EXPECT_EQ(AppletSocket::SocketPath(), expected);
    struct stat info {};
    ASSERT_EQ(::lstat(QFile::encodeName(expected).constData(), &info), 0);
    EXPECT_TRUE(S_ISSOCK(info.st_mode));
    EXPECT_TRUE(stillServes());
}

TEST_F(SocketServer, AnswersTheSessionByteExactly)
{
    start();
    AppletPeer peer(server.SocketPath());
    ASSERT_TRUE(peer.IsConnected());
    struct Exchange {
        const char* name;
        Bytes request;
        Bytes reply;
    };
    const std::vector<Exchange> exchanges = {
        {"connect", fixture::connectRequest(101, 1, u"Clock", u"/apps/Clockglance", u"", 1),
         {0x10, 0, 0, 0, 0x00, 0x09, 0, 0, 0x65, 0, 0, 0, 0, 0, 0, 0}},
        {"enumerate index 1", fixture::request(16, {16, 102, 0x802, 1}),
         {0x1C, 0, 0, 0, 0x08, 0x09, 0, 0x80, 0x66, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"open", fixture::request(16, {16, 103, 0x803, 0}),
         {0x10, 0, 0, 0, 0x00, 0x09, 0, 0, 0x67, 0, 0, 0, 0xA1, 0x0F, 0, 0}},
        {"bitmap", fixture::bitmapRequest(6904, 104, 4001, 64, 1), {0x0C, 0, 0, 0, 0x00, 0x09, 0, 0, 0x68, 0, 0, 0}},
        {"read soft buttons", fixture::request(16, {16, 105, 0x805, 4001}),
         {0x10, 0, 0, 0, 0x00, 0x09, 0, 0, 0x69, 0, 0, 0, 0x05, 0, 0, 0}},
        {"foreground", fixture::request(20, {20, 106, 0x830, 4001, 1}), {0x0C, 0, 0, 0, 0x00, 0x09, 0, 0, 0x6A, 0, 0, 0}},
        {"colour bitmap", fixture::bitmapRequest(307224, 107, 4002, 64, 3),
         {0x0C, 0, 0, 0, 0x00, 0x09, 0, 0, 0x6B, 0, 0, 0}},
        {"disconnect", fixture::request(12, {12, 108, 0x807}), {0x0C, 0, 0, 0, 0x00, 0x09, 0, 0, 0x6C, 0, 0, 0}},
    };
    for (const Exchange& exchange : exchanges) {
        SCOPED_TRACE(exchange.name);
        ASSERT_TRUE(peer.Send(exchange.request));
        EXPECT_EQ(peer.Receive(exchange.reply.size()), exchange.reply);
    }
    auto session = factory.WaitForSession(0);
    ASSERT_TRUE(session);
    EXPECT_EQ(session->FriendlyName(), "Clock");
    uint64_t colourSum = 0;
    for (size_t i = 0; i < 307200; ++i)
        colourSum += static_cast<uint8_t>(i);
    EXPECT_EQ(session->PixelSum(), colourSum);
}

TEST_F(SocketServer, FramesBackToBackRequestsAndDropsIgnoredCommands)
{
    start();
    AppletPeer peer(server.SocketPath());
    // One send: a connect with a refused version, an ignored 0x840 with a
    // body, an unknown code, a bitmap and a read of the soft buttons.
    const Bytes burst = joined({fixture::connectRequest(101, 2, u"n", u"/p", u"", 1),
                                fixture::request(64, {64, 102, 0x840}), fixture::request(12, {12, 103, 0x808}),
                                fixture::bitmapRequest(6904, 104, 4001, 0, 1),
                                fixture::request(16, {16, 105, 0x805, 4001})});
    ASSERT_TRUE(peer.Send(burst));
    const Bytes expected = joined({
        {0x10, 0, 0, 0, 0x06, 0x09, 0, 0x80, 0x65, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF},
        {0x0C, 0, 0, 0, 0x00, 0x09, 0, 0, 0x68, 0, 0, 0},
        {0x10, 0, 0, 0, 0x00, 0x09, 0, 0, 0x69, 0, 0, 0, 0x05, 0, 0, 0},
    });
    EXPECT_EQ(peer.Receive(expected.size()), expected);
    EXPECT_TRUE(peer.StaysQuiet(100ms));
    auto session = factory.WaitForSession(0);
    ASSERT_TRUE(session);
    EXPECT_EQ(session->Commands(), (std::vector<uint32_t> {0x801, 0x806, 0x805}));
}

TEST_F(SocketServer, ServesRequestsHoweverTheirBytesFallIntoReads)
{
    start();
    // Sent in pieces of each size, the requests reach the server split at
    // every kind of place: within a header, between header and body, inside
    // a bitmap, several whole ones and the start of the next in one read.
    const Bytes small = joined({kEnumerate101, fixture::request(16, {16, 102, 0x805, 4001}),
                                fixture::bitmapRequest(6904, 103, 4001, 0, 1), fixture::request(20, {20, 104, 0x830, 4001, 1})});
    const Bytes smallReplies = joined({kEnumerateReply101,
                                       {0x10, 0, 0, 0, 0x00, 0x09, 0, 0, 0x66, 0, 0, 0, 0x05, 0, 0, 0},
                                       {0x0C, 0, 0, 0, 0x00, 0x09, 0, 0, 0x67, 0, 0, 0},
                                       {0x0C, 0, 0, 0, 0x00, 0x09, 0, 0, 0x68, 0, 0, 0}});
    // A colour bitmap right behind a small request, so that the largest
    // request does not start at the front of what was read.
    const Bytes colour = joined({kEnumerate101, fixture::bitmapRequest(307224, 102, 4002, 0, 3), kEnumerate101});
    const Bytes colourReplies = joined({kEnumerateReply101,
                                        {0x0C, 0, 0, 0, 0x00, 0x09, 0, 0, 0x66, 0, 0, 0},
                                        kEnumerateReply101});
    uint64_t colourSum = 0;
    for (size_t i = 0; i < 307200; ++i)
        colourSum += static_cast<uint8_t>(i);
    struct Row {
        const Bytes& stream;
        const Bytes& replies;
        size_t piece;
    };
    const std::vector<Row> rows = {
        {small, smallReplies, 1},        {small, smallReplies, 7},         {small, smallReplies, 12},
        {small, smallReplies, 13},       {small, smallReplies, 1000},      {small, smallReplies, small.size()},
        {colour, colourReplies, 4093},   {colour, colourReplies, 100'000}, {colour, colourReplies, colour.size()},
    };
    int sessions = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << row.stream.size() << " bytes in pieces of " << row.piece);
        AppletPeer peer(server.SocketPath());
        for (size_t at = 0; at < row.stream.size(); at += row.piece)
            ASSERT_TRUE(peer.Send(std::span(row.stream).subspan(at, std::min(row.piece, row.stream.size() - at))));
        EXPECT_EQ(peer.Receive(row.replies.size()), row.replies);
        EXPECT_TRUE(peer.StaysQuiet(20ms));
        auto session = factory.WaitForSession(sessions++);
        ASSERT_TRUE(session);
        if (&row.stream == &colour) {
            EXPECT_EQ(session->PixelSum(), colourSum);
        }
    }
}

// A dispatcher may keep a request's bytes past its call without a copy (an
// applet's frames): whatever arrives after it, in whatever pieces, never
// lands in the bytes it keeps, whether it keeps them all or, as a virtual
// LCD does, only the newest, handing the older ones back to the reads.
TEST_F(SocketServer, KeptRequestsStayAsSentWhileLaterOnesArrive)
{
    struct Kept {
        std::shared_ptr<const uint8_t> bytes;
        size_t length;
    };
    std::mutex keptMutex;
    std::vector<Kept> kept;
    bool keepAll = false;
    factory.script = [&](StandInSession&, QVConnectionThread& connection, const AppletProtocol::AppletRequest& request) {
        const auto* bitmap = std::get_if<AppletProtocol::VistrelCommandSetBitmapBase>(&request);
        if (!bitmap)
            return false;
        {
            std::lock_guard lock(keptMutex);
            if (!keepAll)
                kept.clear();
            kept.push_back({connection.ShareRequest(), bitmap->header.length});
        }
        connection.Send(AppletProtocol::EncodeReply(AppletProtocol::kSuccess, bitmap->header.sequence));
        return true;
    };
    start();

    // Frames of both kinds, each of its own fill, some back to back and
    // some behind a small request, so that a frame shares its read with the
    // start of the next request; monochrome ones first, so that the first
    // colour frame comes while earlier frames are kept.
    std::vector<Bytes> frames;
    Bytes stream;
    Bytes replies;
    uint32_t sequence = 200;
    for (const uint32_t format : {1u, 1u, 3u, 3u, 1u, 3u, 1u, 1u, 3u, 3u}) {
        if (sequence % 3 == 0) {
            stream.insert(stream.end(), kEnumerate101.begin(), kEnumerate101.end());
            replies.insert(replies.end(), kEnumerateReply101.begin(), kEnumerateReply101.end());
        }
        Bytes frame = fixture::bitmapRequest(format == 3 ? 307224 : 6904, sequence, 4001, 128, format);
        std::fill(frame.begin() + 24, frame.end(), static_cast<uint8_t>(sequence));
        stream.insert(stream.end(), frame.begin(), frame.end());
        const Bytes reply = fixture::request(12, {12, AppletProtocol::kSuccess, sequence});
        replies.insert(replies.end(), reply.begin(), reply.end());
        frames.push_back(std::move(frame));
        ++sequence;
    }
    stream.insert(stream.end(), kEnumerate101.begin(), kEnumerate101.end());
    replies.insert(replies.end(), kEnumerateReply101.begin(), kEnumerateReply101.end());

    struct Row {
        bool keepAll;
        size_t piece;
    };
    for (const Row row : {Row {true, stream.size()}, Row {true, 4093}, Row {false, stream.size()},
                          Row {false, 100'000}, Row {false, 6904 + 16}}) {
        SCOPED_TRACE(testing::Message() << (row.keepAll ? "all kept" : "the newest kept") << ", pieces of "
                                        << row.piece);
        {
            std::lock_guard lock(keptMutex);
            kept.clear();
            keepAll = row.keepAll;
        }
        AppletPeer peer(server.SocketPath());
        for (size_t at = 0; at < stream.size(); at += row.piece)
            ASSERT_TRUE(peer.Send(std::span(stream).subspan(at, std::min(row.piece, stream.size() - at))));
        ASSERT_EQ(peer.Receive(replies.size()), replies);
        std::lock_guard lock(keptMutex);
        const std::vector<Bytes> expected =
            row.keepAll ? frames : std::vector<Bytes> {frames.back()};
        ASSERT_EQ(kept.size(), expected.size());
        for (size_t i = 0; i < kept.size(); ++i)
            EXPECT_EQ(Bytes(kept[i].bytes.get(), kept[i].bytes.get() + kept[i].length), expected[i])
                << "frame " << i;
    }
}

// The colour frames' room a connection keeps alive, counted in receive
// buffers of the largest request, while its frames are kept as the virtual
// LCDs and the converter keep them (the newest two of each kind): never
// more than the two colour frames kept and the one being read, since a kept
// monochrome frame holds no colour room; once the applet sends nothing for
// a while, only the room of the frames still kept; none once it has left.
TEST_F(SocketServer, ColourRoomKeptIsBoundedAndGoesWithTheApplet)
{
    std::mutex keptMutex;
    std::vector<std::shared_ptr<const uint8_t>> keptColour, keptMonochrome;
    factory.script = [&](StandInSession&, QVConnectionThread& connection, const AppletProtocol::AppletRequest& request) {
        const auto* bitmap = std::get_if<AppletProtocol::VistrelCommandSetBitmapBase>(&request);
        if (!bitmap)
            return false;
        {
            std::lock_guard lock(keptMutex);
            auto& kept = bitmap->format == 3 ? keptColour : keptMonochrome;
            kept.push_back(connection.ShareRequest(bitmap->bitmapRecord));
            if (kept.size() > 2)
                kept.erase(kept.begin());
        }
        connection.Send(AppletProtocol::EncodeReply(AppletProtocol::kSuccess, bitmap->header.sequence));
        return true;
    };
    start();
    const size_t room = AppletProtocol::kLargestRequestSize;
    const size_t before = platform::sharedMappedBlockBytes();
    const auto heldRooms = [&] { return (platform::sharedMappedBlockBytes() - before + room - 1) / room; };
    const auto roomsComeDownTo = [&](size_t rooms) {
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (heldRooms() > rooms && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(10ms);
        return heldRooms();
    };
    {
        AppletPeer peer(server.SocketPath());
        // Connected, so that only the applet's leaving ends the connection.
        ASSERT_TRUE(peer.Send(fixture::connectRequest(101, 1, u"Clock", u"/apps/Clockglance", u"", 1)));
        ASSERT_EQ(peer.Receive(16), (Bytes {0x10, 0, 0, 0, 0x00, 0x09, 0, 0, 0x65, 0, 0, 0, 0, 0, 0, 0}));
        uint32_t sequence = 400;
        for (const uint32_t format : {3u, 1u, 1u, 3u, 1u, 3u, 3u, 1u, 1u, 1u, 3u, 1u, 3u}) {
            Bytes frame = fixture::bitmapRequest(format == 3 ? 307224 : 6904, sequence, 4001, 128, format);
            std::fill(frame.begin() + 24, frame.end(), static_cast<uint8_t>(sequence));
            ASSERT_TRUE(peer.Send(frame));
            ASSERT_EQ(peer.Receive(12), fixture::request(12, {12, AppletProtocol::kSuccess, sequence}));
            EXPECT_LE(heldRooms(), 3u) << "after frame " << sequence;
            ++sequence;
        }
        {
            std::lock_guard lock(keptMutex);
            // Each kept as sent: the newest two of each kind.
            ASSERT_EQ(keptMonochrome.size(), 2u);
            ASSERT_EQ(keptColour.size(), 2u);
            EXPECT_EQ(keptMonochrome[0].get()[100], static_cast<uint8_t>(409));
            EXPECT_EQ(keptMonochrome[1].get()[100], static_cast<uint8_t>(411));
            EXPECT_EQ(keptColour[0].get()[100], static_cast<uint8_t>(410));
            EXPECT_EQ(keptColour[1].get()[100], static_cast<uint8_t>(412));
            // As a virtual LCD no longer shown: only the newest colour frame.
            keptColour.erase(keptColour.begin());
        }
        EXPECT_EQ(roomsComeDownTo(1), 1u) << "spare room kept while the applet sends nothing";
    }
    const std::shared_ptr<StandInSession> session = factory.WaitForSession(0);
    ASSERT_TRUE(session && session->WaitForEnd());
    {
        std::lock_guard lock(keptMutex);
        keptColour.clear();
        keptMonochrome.clear();
    }
    EXPECT_EQ(roomsComeDownTo(0), 0u) << "room kept after the applet left";
}

namespace {

// Thread `tid` of this process: whether it is asleep now, and how many
// times it has gone to sleep so far (-1 when it cannot be read).
struct ThreadSleeps {
    bool asleep = false;
    long sleeps = -1;
};

ThreadSleeps sleepsOfThread(pid_t tid)
{
    ThreadSleeps thread;
    QFile status(QStringLiteral("/proc/self/task/%1/status").arg(tid));
    if (!status.open(QIODevice::ReadOnly))
        return thread;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("State:"))
            thread.asleep = line.mid(line.indexOf(':') + 1).trimmed().startsWith('S');
        else if (line.startsWith("voluntary_ctxt_switches:"))
            thread.sleeps = line.mid(line.indexOf(':') + 1).trimmed().toLong();
    }
    return thread;
}

} // namespace

// An applet that draws at its own pace wakes its connection's thread once a
// frame, for the frame, and not a second time when it takes the answer
// (which a thread asleep in the socket's read would be woken by): here the
// applet takes each answer once the thread has gone back to sleep, as an
// applet woken from its own wait does.
TEST_F(SocketServer, AnAppletDrawingAtItsOwnPaceWakesItsThreadOnceAFrame)
{
    std::atomic<pid_t> connectionThread {0};
    factory.script = [&](StandInSession&, QVConnectionThread& connection, const AppletProtocol::AppletRequest& request) {
        const auto* bitmap = std::get_if<AppletProtocol::VistrelCommandSetBitmapBase>(&request);
        if (!bitmap)
            return false;
        connectionThread = ::gettid();
        connection.Send(AppletProtocol::EncodeReply(AppletProtocol::kSuccess, bitmap->header.sequence));
        return true;
    };
    start();
    AppletPeer peer(server.SocketPath());
    ASSERT_TRUE(peer.Send(fixture::connectRequest(101, 1, u"Clock", u"/apps/Clockglance", u"", 1)));
    ASSERT_TRUE(peer.Receive(16));
    uint32_t sequence = 500;
    const auto frame = [&] {
        ++sequence;
        if (!peer.Send(fixture::bitmapRequest(6904, sequence, 4001, 128, 1)) || peer.StaysQuiet(10s))
            return false;
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (!sleepsOfThread(connectionThread).asleep && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(100us);
        return peer.Receive(12) == fixture::request(12, {12, AppletProtocol::kSuccess, sequence});
    };
    ASSERT_TRUE(frame());
    constexpr int kFrames = 40;
    const long before = sleepsOfThread(connectionThread).sleeps;
    ASSERT_GE(before, 0);
    for (int n = 0; n < kFrames; ++n) {
        std::this_thread::sleep_for(5ms);
        ASSERT_TRUE(frame()) << "frame " << n;
    }
    const long sleeps = sleepsOfThread(connectionThread).sleeps - before;
    // One a frame; a few more for whatever else wakes a thread now and then.
    EXPECT_LE(sleeps, kFrames + kFrames / 4) << sleeps << " sleeps for " << kFrames << " frames";
}

// A connection's receive buffers are as large as what its applet sends: a
// monochrome applet's never take a colour frame's room, however its frames
// are kept; its first colour frame makes room for colour frames, and the
// frames kept before and after stay as sent.
TEST(Transport, ReceiveBuffersGrowOnlyForAColourFrame)
{
    int ends[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
    QVTransport transport(ends[0]); // closes its end
    struct Peer {
        int socket;
        ~Peer() { ::close(socket); }
        bool Send(const Bytes& bytes) const
        {
            for (size_t sent = 0; sent < bytes.size();) {
                const ssize_t done = ::send(socket, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
                if (done <= 0)
                    return false;
                sent += static_cast<size_t>(done);
            }
            return true;
        }
    } peer {ends[1]};
    std::vector<std::pair<std::shared_ptr<const uint8_t>, Bytes>> kept;
    // Reads one request as the connection's thread does, keeping its bytes
    // as a virtual LCD and a converter do: the newest two.
    const auto readAndKeep = [&](const Bytes& sent) {
        QVTransport::ReadResult result = transport.ReadRequest();
        pollfd readable {transport.NativeSocket(), POLLIN, 0};
        while (result == QVTransport::ReadResult::Incomplete && ::poll(&readable, 1, 20'000) == 1)
            result = transport.ReadRequest();
        ASSERT_EQ(result, QVTransport::ReadResult::Request);
        ASSERT_EQ(Bytes(transport.Request().begin(), transport.Request().end()), sent);
        kept.emplace_back(transport.ShareRequest(), sent);
        if (kept.size() > 2)
            kept.erase(kept.begin());
    };
    const auto frame = [](uint32_t format, uint32_t sequence) {
        Bytes bytes = fixture::bitmapRequest(format == 3 ? 307224 : 6904, sequence, 4001, 128, format);
        std::fill(bytes.begin() + 24, bytes.end(), static_cast<uint8_t>(sequence));
        return bytes;
    };
    uint32_t sequence = 300;
    for (int count = 0; count < 6; ++count) {
        const Bytes mono = frame(1, ++sequence);
        ASSERT_TRUE(peer.Send(joined({mono, kEnumerate101})));
        readAndKeep(mono);
        readAndKeep(kEnumerate101);
    }
    EXPECT_LE(transport.ReceiveBufferBytes(), 3 * QVTransport::kSmallReceiveBuffer);

    const Bytes colour = frame(3, ++sequence);
    bool colourSent = false;
    std::thread sender([&] { colourSent = peer.Send(colour); });
    readAndKeep(colour);
    if (HasFatalFailure())
        transport.Shutdown(); // the sender's end then fails
    sender.join();
    EXPECT_TRUE(colourSent);
    EXPECT_GE(transport.ReceiveBufferBytes(), AppletProtocol::kLargestRequestSize);
    for (int count = 0; count < 3; ++count) {
        const Bytes mono = frame(1, ++sequence);
        ASSERT_TRUE(peer.Send(mono));
        readAndKeep(mono);
        for (const auto& [bytes, sent] : kept)
            EXPECT_EQ(Bytes(bytes.get(), bytes.get() + sent.size()), sent);
    }
}

TEST_F(SocketServer, AnswersWhatCameBeforeBadInputInTheSameRead)
{
    start();
    struct Row {
        const char* name;
        Bytes bad;
    };
    const std::vector<Row> rows = {
        {"length word above the largest request", fixture::request(12, {307225, 102, 0x806})},
        {"length word 0", fixture::request(12, {0, 102, 0x802})},
        {"bitmap of an unknown format", fixture::bitmapRequest(6904, 102, 4001, 0, 7)},
        {"length word -1", fixture::request(12, {0xFFFFFFFF, 102, 0x802})},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        AppletPeer peer(server.SocketPath());
        ASSERT_TRUE(peer.Send(joined({kEnumerate101, row.bad, kEnumerate101})));
        EXPECT_EQ(peer.Receive(28), kEnumerateReply101);
        EXPECT_TRUE(peer.SeesClose());
    }
    EXPECT_TRUE(stillServes());
}

TEST_F(SocketServer, BadInputClosesThatConnectionOnly)
{
    start();
    AppletPeer bystander(server.SocketPath());
    ASSERT_TRUE(bystander.Send(fixture::connectRequest(101, 1, u"Bystander", u"/b", u"", 1)));
    ASSERT_TRUE(bystander.Receive(16));

    Bytes unterminated = fixture::connectRequest(101, 1, std::u16string(252, u'x'), u"/a", u"", 1);
    struct Row {
        const char* name;
        Bytes bytes;
    };
    const std::vector<Row> rows = {
        {"length word 0", fixture::request(12, {0, 101, 0x802})},
        {"length word 11", fixture::request(12, {11, 101, 0x802})},
        {"length word above the largest request", fixture::request(12, {307225, 101, 0x806})},
        {"length word -1", fixture::request(12, {0xFFFFFFFF, 101, 0x802})},
        {"bitmap of format 1 with the colour length", fixture::bitmapRequest(307224, 101, 4001, 0, 1)},
        {"bitmap of an unknown format", fixture::bitmapRequest(6904, 101, 4001, 0, 7)},
        {"name without a terminator", unterminated},
        {"enumerate with a stray word", fixture::request(20, {20, 101, 0x802, 0, 0})},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        AppletPeer peer(server.SocketPath());
        ASSERT_TRUE(peer.Send(row.bytes));
        EXPECT_TRUE(peer.SeesClose());
    }
    // The bystander is served on, and so is a newcomer.
    ASSERT_TRUE(bystander.Send(fixture::request(16, {16, 102, 0x802, 0})));
    EXPECT_EQ(bystander.Receive(28)->at(8), 102);
    EXPECT_TRUE(stillServes());
}

TEST_F(SocketServer, SurvivesPeersThatVanish)
{
    factory.holdReadSoftButtons = true;
    start();
    // Writes to a vanished peer must fail as errors even where SIGPIPE would
    // end the process.
    struct sigaction standard {}, previous {};
    standard.sa_handler = SIG_DFL;
    ::sigaction(SIGPIPE, &standard, &previous);

    {
        // Gone in the middle of a request.
        AppletPeer peer(server.SocketPath());
        const Bytes bitmap = fixture::bitmapRequest(6904, 101, 4001, 0, 1);
        ASSERT_TRUE(peer.Send(std::span(bitmap).first(3000)));
    }
    auto halfRequest = factory.WaitForSession(0);
    ASSERT_TRUE(halfRequest);
    EXPECT_TRUE(halfRequest->WaitForEnd());
    EXPECT_TRUE(halfRequest->Commands().empty());

    {
        // Gone before its reply is written.
        AppletPeer peer(server.SocketPath());
        ASSERT_TRUE(peer.Send(fixture::request(16, {16, 101, 0x805, 4001})));
        auto session = factory.WaitForSession(1);
        ASSERT_TRUE(session);
        while (session->Commands().empty())
            std::this_thread::sleep_for(1ms);
        peer.Close();
        session->Release();
        EXPECT_TRUE(session->WaitForEnd());
        EXPECT_FALSE(session->LastSendWorked());
    }
    ::sigaction(SIGPIPE, &previous, nullptr);
    factory.holdReadSoftButtons = false;
    EXPECT_TRUE(stillServes());
}

TEST_F(SocketServer, RefusesPeersOfAnotherUser)
{
    QVServer strict(factory, server.SocketPath() + QStringLiteral("-strict"), ::getuid() + 1);
    ASSERT_EQ(strict.StartServer(), QVServer::StartResult::Started);
    AppletPeer peer(strict.SocketPath());
    ASSERT_TRUE(peer.IsConnected());
    peer.Send(kEnumerate101);
    EXPECT_TRUE(peer.SeesClose());
    EXPECT_EQ(factory.SessionCount(), 0u);
}

TEST_F(SocketServer, ServesSeveralAppletsEachOnItsOwnThread)
{
    start();
    AppletPeer first(server.SocketPath()), second(server.SocketPath());
    ASSERT_TRUE(first.Send(kEnumerate101));
    ASSERT_TRUE(second.Send(kEnumerate101));
    EXPECT_EQ(first.Receive(28), kEnumerateReply101);
    EXPECT_EQ(second.Receive(28), kEnumerateReply101);
    auto a = factory.WaitForSession(0), b = factory.WaitForSession(1);
    ASSERT_TRUE(a && b);
    EXPECT_NE(a->Thread(), b->Thread());
    EXPECT_EQ(server.LiveConnectionCount(), 2);

    server.StopServer();
    EXPECT_TRUE(first.SeesClose());
    EXPECT_TRUE(second.SeesClose());
    EXPECT_TRUE(a->WaitForEnd());
    EXPECT_TRUE(b->WaitForEnd());
}

TEST_F(SocketServer, ASecondServerNeverTakesALiveSocket)
{
    start();
    AppletPeer early(server.SocketPath());
    ASSERT_TRUE(early.Send(kEnumerate101));
    ASSERT_TRUE(early.Receive(28));
    struct stat before {}, after {};
    ::lstat(QFile::encodeName(server.SocketPath()).constData(), &before);

    StandInFactory otherFactory;
    QVServer second(otherFactory);
    EXPECT_EQ(second.StartServer(), QVServer::StartResult::AlreadyRunning);
    EXPECT_FALSE(second.ErrorText().isEmpty());
    ::lstat(QFile::encodeName(server.SocketPath()).constData(), &after);
    EXPECT_EQ(before.st_ino, after.st_ino);

    // The first keeps its connection and its socket.
    ASSERT_TRUE(early.Send(kEnumerate101));
    EXPECT_EQ(early.Receive(28), kEnumerateReply101);
    EXPECT_TRUE(stillServes());
    EXPECT_EQ(otherFactory.SessionCount(), 0u);

    // Once the first has gone, the next one starts.
    server.StopServer();
    EXPECT_EQ(second.StartServer(), QVServer::StartResult::Started);
}

TEST_F(SocketServer, RefusesASocketSomeoneElseListensOn)
{
    const QByteArray path = QFile::encodeName(server.SocketPath());
    const int foreign = boundSocket(path);
    ASSERT_GE(foreign, 0);
    ASSERT_EQ(::listen(foreign, 5), 0);

    EXPECT_EQ(server.StartServer(), QVServer::StartResult::AlreadyRunning);
    struct stat info {};
    EXPECT_EQ(::lstat(path.constData(), &info), 0);
    ::close(foreign);
    ::unlink(path.constData());
}

TEST_F(SocketServer, TakesOverAStaleSocketFile)
{
    const int gone = boundSocket(QFile::encodeName(server.SocketPath()));
    ASSERT_GE(gone, 0);
    ::close(gone); // the file stays, nobody listens

    start();
    EXPECT_TRUE(stillServes());
    server.StopServer();
    EXPECT_FALSE(QFile::exists(server.SocketPath())) << "a clean stop removes the file";
    start();
    EXPECT_TRUE(stillServes());
}

TEST_F(SocketServer, StartFailuresAreAnsweredWithTheirReason)
{
    const QString folder = testsupport::homeFolder() + QStringLiteral("/failures");
    QDir().mkpath(folder + QStringLiteral("/occupied"));
    struct Row {
        const char* name;
        QString path;
        QVServer::StartResult expected;
    };
    const std::vector<Row> rows = {
        {"path too long", folder + "/" + QString(120, QChar(u'x')), QVServer::StartResult::PathTooLong},
        {"missing folder", folder + QStringLiteral("/missing/socket"), QVServer::StartResult::SocketFailed},
        {"a folder in the way", folder + QStringLiteral("/occupied"), QVServer::StartResult::BindFailed},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        QVServer failing(factory, row.path);
        EXPECT_EQ(failing.StartServer(), row.expected);
        EXPECT_TRUE(failing.ErrorText().startsWith(QString::fromLatin1(QVServer::Describe(row.expected))))
            << qPrintable(failing.ErrorText());
    }
}

TEST_F(SocketServer, AnswersANewAppletWhileAnEndedConnectionIsStillInItsDispatcher)
{
    factory.holdReadSoftButtons = true;
    start();
    AppletPeer held(server.SocketPath());
    ASSERT_TRUE(held.Send(fixture::request(16, {16, 101, 0x805, 4001})));
    auto session = factory.WaitForSession(0);
    ASSERT_TRUE(session && session->WaitUntilHolding());
    session->EndConnection(); // ended, yet its thread stays inside the dispatcher
    factory.holdReadSoftButtons = false;
    EXPECT_TRUE(held.SeesClose());

    EXPECT_TRUE(stillServes());
    EXPECT_TRUE(stillServes());

    session->Release();
    EXPECT_TRUE(session->WaitForEnd());
    EXPECT_TRUE(testsupport::runMainLoopUntil([&] { return server.LiveConnectionCount() == 0; }));
}

TEST_F(SocketServer, ClosesConnectionsBeyondTheCapAtOnceAndServesItsApplets)
{
    start();
    AppletPeer applet(server.SocketPath());
    ASSERT_TRUE(applet.Send(kEnumerate101));
    ASSERT_EQ(applet.Receive(28), kEnumerateReply101);

    constexpr int kCap = QVServerLimits::kMaxConnections;
    std::vector<std::unique_ptr<AppletPeer>> flood;
    for (int i = 0; i < kCap + 40; ++i)
        flood.push_back(std::make_unique<AppletPeer>(server.SocketPath()));
    // Connections are accepted in the order they came: those past the cap
    // are closed at once.
    for (size_t i = kCap - 1; i < flood.size(); ++i)
        ASSERT_TRUE(flood[i]->SeesClose()) << "connection " << i;
    EXPECT_EQ(server.LiveConnectionCount(), kCap);
    EXPECT_EQ(factory.SessionCount(), static_cast<size_t>(kCap));

    ASSERT_TRUE(applet.Send(kEnumerate101));
    EXPECT_EQ(applet.Receive(28), kEnumerateReply101);
    ASSERT_TRUE(flood.front()->Send(kEnumerate101));
    EXPECT_EQ(flood.front()->Receive(28), kEnumerateReply101);

    // Once the flood has gone, newcomers are served again.
    flood.clear();
    ASSERT_TRUE(testsupport::runMainLoopUntil([&] { return server.LiveConnectionCount() == 1; }));
    EXPECT_TRUE(stillServes());
}

TEST_F(SocketServer, ClosesPeersThatDoNotConnectInTimeSoSilentFloodsCannotHoldTheCap)
{
    QVServer strict(factory, server.SocketPath() + QStringLiteral("-connect"), ::getuid(),
                    QVServerLimits {.connectTimeLimit = 1s});
    ASSERT_EQ(strict.StartServer(), QVServer::StartResult::Started);
    // Served while it talks, but closed all the same when it never connects.
    AppletPeer talker(strict.SocketPath());
    ASSERT_TRUE(talker.Send(kEnumerate101));
    EXPECT_EQ(talker.Receive(28), kEnumerateReply101);
    std::vector<std::unique_ptr<AppletPeer>> silent;
    for (int i = 0; i < 2000; ++i)
        silent.push_back(std::make_unique<AppletPeer>(strict.SocketPath()));
    EXPECT_TRUE(talker.SeesClose());
    // Those within the cap are closed once their time is up, the rest at once.
    for (size_t i = 0; i < silent.size(); ++i)
        ASSERT_TRUE(silent[i]->SeesClose()) << "connection " << i;
    ASSERT_TRUE(testsupport::runMainLoopUntil([&] { return strict.LiveConnectionCount() == 0; }));

    // While the flood's sockets are still held, an applet connects and stays.
    AppletPeer applet(strict.SocketPath());
    ASSERT_TRUE(applet.Send(fixture::connectRequest(101, 1, u"Clock", u"/apps/Clockglance", u"", 1)));
    EXPECT_EQ(applet.Receive(16), (Bytes {0x10, 0, 0, 0, 0x00, 0x09, 0, 0, 0x65, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_TRUE(applet.StaysQuiet(1500ms));
    ASSERT_TRUE(applet.Send(kEnumerate101));
    EXPECT_EQ(applet.Receive(28), kEnumerateReply101);
    EXPECT_EQ(strict.LiveConnectionCount(), 1);
}

// Connected applets that stay silent cannot keep a new applet out: when
// every place is taken, the one silent for longest makes room (here at once,
// with no idle time required), and an applet at work keeps its connection.
TEST_F(SocketServer, SilentConnectedAppletsMakeRoomForANewOneWhenThePlacesRunOut)
{
    QVServer places(factory, server.SocketPath() + QStringLiteral("-idle"), ::getuid(),
                    QVServerLimits {.idleLimit = 0ms});
    ASSERT_EQ(places.StartServer(), QVServer::StartResult::Started);
    const auto connects = [](AppletPeer& peer) {
        const Bytes success {0x10, 0, 0, 0, 0x00, 0x09, 0, 0, 0x65, 0, 0, 0};
        if (!peer.Send(fixture::connectRequest(101, 1, u"Silent", u"/apps/Silent", u"", 1)))
            return false;
        const std::optional<Bytes> reply = peer.Receive(16);
        return reply && Bytes(reply->begin(), reply->begin() + 12) == success;
    };
    std::vector<std::unique_ptr<AppletPeer>> silent;
    for (int i = 0; i < QVServerLimits::kMaxConnections - 1; ++i) {
        silent.push_back(std::make_unique<AppletPeer>(places.SocketPath()));
        ASSERT_TRUE(connects(*silent.back())) << "connection " << i;
    }
    AppletPeer working(places.SocketPath());
    ASSERT_TRUE(connects(working));

    std::vector<std::unique_ptr<AppletPeer>> newcomers;
    for (size_t round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        ASSERT_TRUE(working.Send(kEnumerate101));
        ASSERT_EQ(working.Receive(28), kEnumerateReply101);
        newcomers.push_back(std::make_unique<AppletPeer>(places.SocketPath()));
        EXPECT_TRUE(connects(*newcomers.back()));
        EXPECT_TRUE(silent[round]->SeesClose());
    }
    ASSERT_TRUE(working.Send(kEnumerate101));
    EXPECT_EQ(working.Receive(28), kEnumerateReply101);
    ASSERT_TRUE(newcomers.front()->Send(kEnumerate101));
    EXPECT_EQ(newcomers.front()->Receive(28), kEnumerateReply101);
    EXPECT_TRUE(silent[3]->StaysQuiet(0ms));
}

TEST_F(SocketServer, RestsWhileOutOfDescriptorsAndServesOnceTheyFree)
{
    SKIP_WHERE_SANITIZERS_NEED_DESCRIPTORS();
    start();
    AppletPeer waiting; // its own descriptor is made before they run out
    std::chrono::microseconds busy {};
    {
        DescriptorExhaustion exhaustion;
        ASSERT_TRUE(exhaustion.Exhausted());
        ASSERT_TRUE(waiting.Connect(server.SocketPath()));
        ASSERT_TRUE(waiting.Send(kEnumerate101));
        const auto before = cpuTimeSoFar();
        EXPECT_TRUE(waiting.StaysQuiet(500ms));
        busy = cpuTimeSoFar() - before;
    }
    // An accept thread that retried at once would have burnt the whole
    // half second.
    EXPECT_LT(busy, 100ms);
    EXPECT_EQ(waiting.Receive(28), kEnumerateReply101);
    EXPECT_TRUE(stillServes());
}

TEST_F(SocketServer, RefusesAConnectionWhoseRunLoopCannotBeMade)
{
    SKIP_WHERE_SANITIZERS_NEED_DESCRIPTORS();
    start();
    AppletPeer refused;
    {
        DescriptorExhaustion exhaustion;
        ASSERT_TRUE(exhaustion.Exhausted());
        exhaustion.FreeOne(); // room for the accepted socket, none for its run loop
        ASSERT_TRUE(refused.Connect(server.SocketPath()));
        EXPECT_TRUE(refused.SeesClose());
    }
    EXPECT_EQ(server.LiveConnectionCount(), 0);
    EXPECT_TRUE(stillServes());
}

TEST_F(SocketServer, DropsARequestThatTricklesPastItsDeadline)
{
    QVServer strict(factory, server.SocketPath() + QStringLiteral("-deadline"), ::getuid(),
                    QVServerLimits {QVServerLimits::kMaxConnections, 300ms});
    ASSERT_EQ(strict.StartServer(), QVServer::StartResult::Started);
    AppletPeer idle(strict.SocketPath()), trickler(strict.SocketPath()), other(strict.SocketPath());

    // A byte at a time, each well within the deadline, the whole far beyond it.
    const Bytes bitmap = fixture::bitmapRequest(6904, 101, 4001, 0, 1);
    std::atomic<bool> stop {false};
    std::thread trickle([&] {
        for (size_t i = 0; i < bitmap.size() && !stop.load(); ++i) {
            if (!trickler.Send(std::span(bitmap).subspan(i, 1)))
                return;
            std::this_thread::sleep_for(20ms);
        }
    });
    ASSERT_TRUE(other.Send(kEnumerate101));
    EXPECT_EQ(other.Receive(28), kEnumerateReply101);
    EXPECT_TRUE(trickler.SeesClose());
    stop.store(true);
    trickle.join();

    // The deadline starts with a request's first byte: a connection that idled
    // all the while is served.
    ASSERT_TRUE(idle.Send(kEnumerate101));
    EXPECT_EQ(idle.Receive(28), kEnumerateReply101);
}

TEST_F(SocketServer, APeerThatStopsReadingStallsOnlyItself)
{
    start();
    AppletPeer deaf(server.SocketPath());
    auto deafSession = factory.WaitForSession(0);
    AppletPeer other(server.SocketPath());
    auto otherSession = factory.WaitForSession(1);
    ASSERT_TRUE(deafSession && otherSession);

    // Packets for the deaf peer fill its socket, then wait in its queue; not
    // one push waits for the peer.
    uint32_t pushed = 0;
    while (deafSession->PendingOutputBytes() == 0) {
        ASSERT_TRUE(deafSession->Push(softButtons(pushed++)));
        ASSERT_LT(pushed, 1'000'000u);
    }
    ASSERT_TRUE(deaf.Send(kEnumerate101)); // answered into the queue

    ASSERT_TRUE(other.Send(kEnumerate101));
    EXPECT_EQ(other.Receive(28), kEnumerateReply101);
    ASSERT_TRUE(otherSession->Push(softButtons(7)));
    EXPECT_EQ(other.Receive(20), softButtons(7));

    // Reading again, the deaf peer gets everything whole and in order.
    for (uint32_t i = 0; i < pushed; ++i)
        ASSERT_EQ(deaf.Receive(20), softButtons(i)) << "packet " << i;
    EXPECT_EQ(deaf.Receive(28), kEnumerateReply101);

    // A peer that never reads again is closed once its queue is full.
    while (deafSession->Push(softButtons(0)))
        ASSERT_LT(++pushed, 10'000'000u);
    EXPECT_TRUE(deafSession->WaitForEnd());
    ASSERT_TRUE(other.Send(kEnumerate101));
    EXPECT_EQ(other.Receive(28), kEnumerateReply101);
}

// A request whose rest stops coming holds up its connection's other work
// only for a moment: packets queued for the peer go out while the request
// waits, and the rest, when it comes, completes the request as it was sent.
TEST_F(SocketServer, ARequestStalledHalfwayHoldsUpNoOtherWorkOfItsConnection)
{
    start();
    AppletPeer peer(server.SocketPath());
    auto session = factory.WaitForSession(0);
    ASSERT_TRUE(session);
    // Packets fill the peer's socket and wait in its queue, which only the
    // connection's thread writes out as the peer reads.
    uint32_t pushed = 0;
    while (session->PendingOutputBytes() == 0) {
        ASSERT_TRUE(session->Push(softButtons(pushed++)));
        ASSERT_LT(pushed, 1'000'000u);
    }
    const Bytes colour = fixture::bitmapRequest(307224, 101, 4002, 0, 3);
    const size_t half = colour.size() / 2;
    ASSERT_TRUE(peer.Send(std::span(colour).first(half)));
    for (uint32_t i = 0; i < pushed; ++i)
        ASSERT_EQ(peer.Receive(20), softButtons(i)) << "packet " << i;

    ASSERT_TRUE(peer.Send(std::span(colour).subspan(half)));
    EXPECT_EQ(peer.Receive(12), (Bytes {0x0C, 0, 0, 0, 0x00, 0x09, 0, 0, 101, 0, 0, 0}));
    uint64_t colourSum = 0;
    for (size_t i = 0; i < 307200; ++i)
        colourSum += static_cast<uint8_t>(i);
    EXPECT_EQ(session->PixelSum(), colourSum);
    EXPECT_TRUE(peer.StaysQuiet(20ms));
}
