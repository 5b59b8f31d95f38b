/*
 * Runs feeds::FeedFetcher against servers inside this process and checks what it answers and when;
 * further tests cover decodePicture and the loopback server itself. A Fetch collects the answer
 * while runMainLoopUntil turns the event loop. The fetcher and LoopbackHttpServer both depend on
 * that loop, so a test has to wait through it instead of blocking. ChunkedFlood has a thread of
 * its own, because its test blocks the main thread on purpose to see what is taken from the
 * network meanwhile.
 */
#include "FeedFetching/FeedFetcher.h"

#include "LoopbackHttpServer.h"
#include "MainLoop.h"

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QTcpSocket>
#include <QtEndian>

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

using feeds::FeedFetcher;
using feeds::FetchFailure;
using feeds::FetchLimits;
using feeds::FetchResult;
using testsupport::runMainLoopUntil;
using namespace std::chrono_literals;

namespace {

// Keeps what one fetch answered. The callback from done() holds this object's address, so a Fetch
// must stay in place until the answer has come or the fetch is cancelled.
struct Fetch {
    std::optional<FetchResult> result;
    // Counted apart from the result, since a second answer would overwrite the first one
    // unnoticed.
    int answers = 0;

    FeedFetcher::Done done()
    {
        return [this](const FetchResult& r) {
            result = r;
            ++answers;
        };
    }
    bool wait() { return runMainLoopUntil([this] { return result.has_value(); }); }
};

// One table drives all outcomes: each row is fetched alone and waited for before the next, so the
// request log at the end can be read against the rows.
TEST(FeedFetcher, AnswersLaterWithTheBodyOrAReason)
{
    LoopbackHttpServer server;
    server.answer("/feed", "<rss/>");
    QByteArray big(5000, 'x');
    server.answer("/big", big);
    // Without a Content-Length only the count of arrived bytes can trip the cap. At 16 bytes every
    // 20 ms, the 63rd piece (1008 bytes) passes the 1000 byte cap after about 1.3 seconds, well
    // inside the 10 seconds of `small`, so the size is what fails and not the time.
    server.answer("/big-unannounced", LoopbackHttpServer::Answer{200, big, "text/plain",
                                                                 LoopbackHttpServer::Mode::Dripped, false});
    server.answer("/dripped", LoopbackHttpServer::Answer{200, QByteArray(200, 'd'), "text/plain",
                                                         LoopbackHttpServer::Mode::Dripped});
    // The headers announce five bytes that are not sent, so the client has a live connection and
    // only its time cap can end the wait.
    server.answer("/stalled", LoopbackHttpServer::Answer{200, "never", "text/plain",
                                                         LoopbackHttpServer::Mode::Stalled, true});
    server.answer("/gone", LoopbackHttpServer::Answer{500, "broken", "text/plain"});
    // /hop1 leads to /hop2 and so on up to /hop7. Starting at /hop2 takes five redirects, exactly
    // kMaximumRedirects; starting at /hop1 takes six, one too many.
    for (int hop = 1; hop <= 6; ++hop)
        server.redirect(QStringLiteral("/hop%1").arg(hop), server.url(QStringLiteral("/hop%1").arg(hop + 1)));
    server.answer("/hop7", "arrived");
    server.redirect("/to-file", QUrl("file:///etc/passwd"));
    // The Location header is just "/feed", with no scheme or host, so the client has to resolve it
    // against the address it asked.
    server.redirect("/relative", QUrl("/feed"), 301);

    const FetchLimits small{1000, 10s};
    const FetchLimits quick{1 << 20, 400ms};
    struct Row {
        const char* name;
        QUrl address;
        FetchLimits limits;
        bool ok;
        QByteArray body;
        FetchFailure failure;
        int status;
    };
    const Row rows[] = {
        {"plain", server.url("/feed"), feeds::kFeedLimits, true, "<rss/>", FetchFailure::None, 0},
        {"dripped", server.url("/dripped"), feeds::kFeedLimits, true, QByteArray(200, 'd'), FetchFailure::None, 0},
        {"announced too large", server.url("/big"), small, false, {}, FetchFailure::TooLarge, 0},
        {"grows too large", server.url("/big-unannounced"), small, false, {}, FetchFailure::TooLarge, 0},
        {"stalled past the time cap", server.url("/stalled"), quick, false, {}, FetchFailure::TimedOut, 0},
        {"not found", server.url("/nothing"), feeds::kFeedLimits, false, {}, FetchFailure::Status, 404},
        {"server error", server.url("/gone"), feeds::kFeedLimits, false, {}, FetchFailure::Status, 500},
        {"five redirects", server.url("/hop2"), feeds::kFeedLimits, true, "arrived", FetchFailure::None, 0},
        {"six redirects", server.url("/hop1"), feeds::kFeedLimits, false, {}, FetchFailure::Refused, 0},
        {"relative redirect", server.url("/relative"), feeds::kFeedLimits, true, "<rss/>", FetchFailure::None, 0},
        {"redirect to a file", server.url("/to-file"), feeds::kFeedLimits, false, {}, FetchFailure::Refused, 0},
        {"file address", QUrl("file:///etc/passwd"), feeds::kFeedLimits, false, {}, FetchFailure::Refused, 0},
        {"ftp address", QUrl("ftp://127.0.0.1/feed"), feeds::kFeedLimits, false, {}, FetchFailure::Refused, 0},
        {"nobody listening", LoopbackHttpServer::unreachableUrl("/feed"), feeds::kFeedLimits, false, {}, FetchFailure::Unreachable, 0},
        {"no address", QUrl(), feeds::kFeedLimits, false, {}, FetchFailure::Refused, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Fetch fetch;
        FeedFetcher::shared().fetch(row.address, row.limits, fetch.done());
        // Checked before the loop runs again. It matters most for rows such as the file address,
        // where the refusal needs no network and could easily be given on the spot.
        EXPECT_FALSE(fetch.result) << "answered inside the call";
        // An assertion that ends the test, because the lines below read the optional, which must
        // hold a value by then.
        ASSERT_TRUE(fetch.wait());
        EXPECT_EQ(fetch.result->ok, row.ok) << fetch.result->error.toStdString();
        EXPECT_EQ(fetch.result->failure, row.failure);
        EXPECT_EQ(fetch.result->status, row.status);
        if (row.ok)
            EXPECT_EQ(fetch.result->body, row.body);
        else
            EXPECT_FALSE(fetch.result->error.isEmpty());
    }
    // Only the row with five redirects may get this far; a second request would mean that the
    // sixth redirect was followed too.
    EXPECT_EQ(server.requestsFor("/hop7"), 1);
    EXPECT_FALSE(server.requests().contains("/etc/passwd"));
}

// The server answers from the same event loop the test runs, so a fetch that blocked until its
// answer came would keep the server from ever seeing the request.
TEST(FeedFetcher, ReturnsWhileTheServerHoldsItsAnswer)
{
    LoopbackHttpServer server;
    server.answer("/held", LoopbackHttpServer::Answer{200, "<feed/>", "application/xml",
                                                      LoopbackHttpServer::Mode::Held});
    Fetch fetch;
    FeedFetcher::shared().fetch(server.url("/held"), feeds::kFeedLimits, fetch.done());
    // A held request proves that the fetch has reached the server, so the missing result below
    // means waiting and not a fetch that has yet to start.
    ASSERT_TRUE(runMainLoopUntil([&] { return server.heldCount() == 1; }));
    EXPECT_FALSE(fetch.result);

    server.release("/held");
    ASSERT_TRUE(fetch.wait());
    EXPECT_TRUE(fetch.result->ok);
    EXPECT_EQ(fetch.result->body, "<feed/>");
    EXPECT_EQ(fetch.answers, 1);
}

// Covers two moments of cancelling: while the server holds the request, and straight after a fetch
// that is refused without any network but whose answer is still to come.
TEST(FeedFetcher, CancelledFetchesNeverAnswer)
{
    LoopbackHttpServer server;
    server.answer("/held", LoopbackHttpServer::Answer{200, "x", "text/plain", LoopbackHttpServer::Mode::Held});
    server.answer("/other", "y");
    Fetch cancelled, other, refused;
    const quint64 ticket = FeedFetcher::shared().fetch(server.url("/held"), feeds::kFeedLimits, cancelled.done());
    ASSERT_TRUE(runMainLoopUntil([&] { return server.heldCount() == 1; }));
    FeedFetcher::shared().cancel(ticket);
    FeedFetcher::shared().cancel(FeedFetcher::shared().fetch(QUrl("file:///x"), feeds::kFeedLimits, refused.done()));
    server.release("/held");
    // This fetch marks the time: waiting for it runs the loop long enough for a stray answer of
    // the two cancelled fetches to show up before the checks.
    FeedFetcher::shared().fetch(server.url("/other"), feeds::kFeedLimits, other.done());
    ASSERT_TRUE(other.wait());
    EXPECT_FALSE(cancelled.result);
    EXPECT_FALSE(refused.result);
}

// Builds a BMP file that ends after its headers: 14 bytes of file header and 40 of info header,
// little-endian, with no pixels. The decoder learns the claimed size from it without the test
// having to make the picture.
QByteArray bitmapHeader(qint32 width, qint32 height)
{
    QByteArray bytes(54, '\0');
    bytes[0] = 'B';
    bytes[1] = 'M';
    auto put32 = [&](int at, quint32 value) { qToLittleEndian(value, bytes.data() + at); };
    auto put16 = [&](int at, quint16 value) { qToLittleEndian(value, bytes.data() + at); };
    put32(2, 54);
    // The pixels would start right behind the 54 header bytes, at the end of the data.
    put32(10, 54);
    put32(14, 40);
    put32(18, static_cast<quint32>(width));
    put32(22, static_cast<quint32>(height));
    put16(26, 1);
    // At 32 bits a pixel takes 4 bytes, so 30000 x 30000 x 4 gives 3,600,000,000 bytes, far above
    // the default limit of 64 MB.
    put16(28, 32);
    return bytes;
}

// A server that sends a feed in chunks, with no length, for as long as it
// is taken (up to `total` bytes of body), once the test says go, and tells
// how much it sent. When nothing can be written for a while, the client has
// stopped reading.
class ChunkedFlood {
public:
    // Binds to port 0, so that the system picks a free port, and reads the chosen one back for
    // url(). The thread starts last, when the listener, the port and all members it uses are
    // ready.
    explicit ChunkedFlood(qint64 total)
    {
        m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        // EXPECT and not ASSERT, because a fatal assertion returns from the function, which a
        // constructor does not allow.
        EXPECT_EQ(::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        EXPECT_EQ(::listen(m_listener, 1), 0);
        ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length);
        m_port = ntohs(address.sin_port);
        m_thread = std::thread([this, total] { serve(total); });
    }
    // Frees the thread from the waits it may be in before joining it: go() ends the wait for the
    // start, and the shutdown ends an accept that no client has answered. The listener is closed
    // only after the join, while no one uses its descriptor any more.
    ~ChunkedFlood()
    {
        go();
        ::shutdown(m_listener, SHUT_RDWR);
        m_thread.join();
        ::close(m_listener);
    }

    QUrl url() const { return QUrl(QStringLiteral("http://127.0.0.1:%1/feed").arg(m_port)); }
    bool sending()
    {
        std::lock_guard lock(m_mutex);
        return m_sending;
    }
    // The body starts once this is called, after the headers.
    void go()
    {
        setState([this] { m_go = true; });
    }
    // Waits until the client stops taking the body, closes, or has it all.
    void waitUntilHeld()
    {
        std::unique_lock lock(m_mutex);
        // Returns after 60 seconds even if neither came true, and does not tell which one did; the
        // caller asks over() for that.
        m_changed.wait_for(lock, 60s, [this] { return m_held || m_over; });
    }
    bool over()
    {
        std::lock_guard lock(m_mutex);
        return m_over;
    }
    qint64 sent()
    {
        std::lock_guard lock(m_mutex);
        return m_sent;
    }

private:
    // Runs on m_thread and serves a single connection: it reads the request head, waits for go(),
    // then writes until the body is complete or the client closes.
    void serve(qint64 total)
    {
        const int peer = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (peer < 0)
            return;
        QByteArray request;
        char buffer[4096];
        while (!request.contains("\r\n\r\n")) {
            const ssize_t got = ::recv(peer, buffer, sizeof buffer, 0);
            if (got <= 0)
                break;
            request.append(buffer, got);
        }
        // One chunk of chunked transfer coding: the size in hex (10000 is 65536 bytes), the data,
        // and a line end.
        const QByteArray chunk = "10000\r\n" + QByteArray(0x10000, 'x') + "\r\n";
        QByteArray pending = "HTTP/1.1 200 OK\r\nContent-Type: application/rss+xml\r\nTransfer-Encoding: chunked\r\n\r\n";
        setState([&] { m_sending = true; });
        {
            // The response headers are still in `pending` here, so nothing at all goes out before
            // go() or the end of the 60 seconds.
            std::unique_lock lock(m_mutex);
            m_changed.wait_for(lock, 60s, [this] { return m_go; });
        }
        qint64 body = 0;
        for (;;) {
            if (pending.isEmpty()) {
                if (body >= total)
                    break;
                pending = chunk;
                body += 0x10000;
            }
            // MSG_DONTWAIT makes a full socket buffer return at once, so that the poll below can
            // time the stall. MSG_NOSIGNAL turns a closed connection into an error instead of a
            // SIGPIPE that would end the test process.
            const ssize_t written = ::send(peer, pending.constData(), static_cast<size_t>(pending.size()),
                                           MSG_NOSIGNAL | MSG_DONTWAIT);
            if (written > 0) {
                // A write may take only part of the chunk; the rest stays in front for the next
                // round.
                pending.remove(0, written);
                setState([&] { m_sent += written; });
                continue;
            }
            if (written < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
                break; // the client closed
            pollfd writable {peer, POLLOUT, 0};
            // Half a second without room to write counts as held. The flag stays set when the
            // client reads on later, and the loop keeps trying.
            if (::poll(&writable, 1, 500) == 0)
                setState([&] { m_held = true; });
        }
        ::close(peer);
        setState([&] { m_over = true; });
    }
    // Changes state under the lock, so a waiter cannot miss the change between testing its
    // condition and going to sleep, and wakes the waiters after letting go of it.
    template <typename Change>
    void setState(Change change)
    {
        {
            std::lock_guard lock(m_mutex);
            change();
        }
        m_changed.notify_all();
    }

    int m_listener = -1;
    quint16 m_port = 0;
    std::thread m_thread;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    // From here on the fields are shared between the test's thread and m_thread, and are read and
    // written under m_mutex.
    bool m_sending = false;
    bool m_go = false;
    bool m_held = false;
    bool m_over = false;
    qint64 m_sent = 0;
};

// This process's resident memory.
qint64 residentBytes()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        // The line reads like "VmRSS: 20480 kB": without its first six characters and the blanks,
        // the first word is 20480, which times 1024 gives 20971520 bytes.
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong() * 1024;
    }
    return -1;
}

// A feed that comes chunked, with no length, faster than the thread that
// asked reads it: the transfer takes from the network no more than the
// thread reads (the kernel's socket buffers, up to tens of megabytes on
// loopback, hold the rest and count for no process), and stops at the feed
// cap.
TEST(FeedFetcher, AChunkedFeedWithoutALengthStopsAtTheCapWhileItArrives)
{
    // More than the kernel's buffers are expected to hold, so the server can only finish if the
    // client really takes the data.
    constexpr qint64 kFlood = 160 << 20;
    constexpr qint64 kMostGrowth = 32 << 20;
    // The fetcher may rightly keep up to its cap of 8 MiB in memory, so the allowed growth has to
    // lie above that to tell anything.
    static_assert(feeds::kFeedLimits.maxBytes < kMostGrowth);
    ChunkedFlood flood(kFlood);
    Fetch fetch;
    const qint64 before = residentBytes();
    FeedFetcher::shared().fetch(flood.url(), feeds::kFeedLimits, fetch.done());
    ASSERT_TRUE(runMainLoopUntil([&] { return flood.sending(); }));
    // The body comes now, and this thread reads nothing of it meanwhile.
    flood.go();
    // Blocks this thread on a condition variable and not in the event loop, so no read handler can
    // run here while the server fills the buffers.
    flood.waitUntilHeld();
    EXPECT_FALSE(flood.over()) << "taken from the network without being read";
    EXPECT_LT(residentBytes() - before, kMostGrowth);

    // The loop turns again, the body is read up to the cap, and the fetch fails.
    ASSERT_TRUE(fetch.wait());
    EXPECT_FALSE(fetch.result->ok);
    EXPECT_EQ(fetch.result->error, QStringLiteral("too large"));
    ASSERT_TRUE(runMainLoopUntil([&] { return flood.over(); }));
    // sent() also counts headers and chunk framing, so a flood sent whole would come out above
    // kFlood.
    EXPECT_LT(flood.sent(), kFlood);
}

TEST(FeedFetcher, PicturesDecodeWithinTheirAllocationLimit)
{
    QImage small(4, 3, QImage::Format_RGB32);
    small.fill(Qt::red);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    small.save(&buffer, "PNG");

    EXPECT_EQ(feeds::decodePicture(png).size(), QSize(4, 3));
    EXPECT_TRUE(feeds::decodePicture("<html>not a picture</html>").isNull());
    EXPECT_TRUE(feeds::decodePicture({}).isNull());
    // A header that asks for a 30000 by 30000 picture: 3.6 GB, refused.
    EXPECT_TRUE(feeds::decodePicture(bitmapHeader(30000, 30000)).isNull());
}

// The test server as the movie decoder meets it: HEAD for the size, byte
// ranges for seeks.
TEST(LoopbackHttpServer, AnswersHeadAndByteRanges)
{
    LoopbackHttpServer server;
    server.answer("/clip", LoopbackHttpServer::Answer{200, "0123456789", "video/x-matroska"});
    struct Row {
        const char* method;
        const char* range; // "" for none
        const char* status;
        const char* body;
        const char* contentRange; // "" for none
    };
    const QList<Row> rows{
        {"GET", "", "200", "0123456789", ""},
        {"HEAD", "", "200", "", ""},
        {"GET", "bytes=3-", "206", "3456789", "bytes 3-9/10"},
        {"GET", "bytes=2-4", "206", "234", "bytes 2-4/10"},
        {"GET", "bytes=8-20", "206", "89", "bytes 8-9/10"},
        {"HEAD", "bytes=3-", "206", "", "bytes 3-9/10"},
        {"GET", "bytes=10-", "416", "", "bytes */10"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE((QByteArray(row.method) + ' ' + row.range).toStdString());
        // A bare socket shows the answer as it is on the wire, which an HTTP client would already
        // have interpreted.
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, static_cast<quint16>(server.url("/").port()));
        QByteArray request = QByteArray(row.method) + " /clip HTTP/1.1\r\nHost: 127.0.0.1\r\n";
        if (*row.range)
            request += QByteArray("Range: ") + row.range + "\r\n";
        socket.write(request + "\r\n");
        QByteArray answer;
        // The server closes after each answer, so the end of the connection marks the end of the
        // answer. A failed connection ends the wait too, and is caught below by the missing blank
        // line.
        ASSERT_TRUE(runMainLoopUntil([&] {
            answer += socket.readAll();
            return socket.state() == QAbstractSocket::UnconnectedState;
        }));
        answer += socket.readAll();
        const qsizetype end = answer.indexOf("\r\n\r\n");
        ASSERT_GE(end, 0) << answer.constData();
        const QByteArray head = answer.left(end);
        EXPECT_TRUE(head.startsWith(QByteArray("HTTP/1.1 ") + row.status)) << head.constData();
        EXPECT_EQ(answer.mid(end + 4), QByteArray(row.body));
        if (*row.contentRange) {
            EXPECT_TRUE(head.contains(QByteArray("\r\nContent-Range: ") + row.contentRange)) << head.constData();
        } else {
            EXPECT_FALSE(head.contains("Content-Range")) << head.constData();
        }
        // The 416 answer is built afresh in ranged() and carries no Accept-Ranges.
        if (QByteArray(row.status) != "416") {
            EXPECT_TRUE(head.contains("\r\nAccept-Ranges: bytes")) << head.constData();
        }
    }
}

} // namespace
