// The client library loaded as applets load it (dlopen), against Vistrel's
// real socket server with a scriptable stand-in session in place of the
// applet sessions, or against a bare recording socket where the bytes on the
// wire are the point.

#include "QvLcdFunctions.h"
#include "qvLcd.h"

#include "AppletProtocol/AppletSocket.h"
#include "IPCClass/QVServer.h"

#include "MainLoop.h"
#include "StandInSession.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <thread>

#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>

using namespace AppletProtocol;
using namespace std::chrono_literals;

namespace {

uint32_t wordAt(const std::vector<uint8_t>& bytes, size_t offset)
{
    uint32_t word = 0;
    std::memcpy(&word, bytes.data() + offset, sizeof word);
    return word;
}

std::u16string unitsAt(const std::vector<uint8_t>& bytes, size_t offset, size_t count)
{
    std::u16string units(count, u'\0');
    std::memcpy(units.data(), bytes.data() + offset, count * 2);
    return units;
}

// What the callbacks saw, in order, with the thread each ran on.
struct Seen {
    std::mutex mutex;
    std::vector<std::vector<uint32_t>> calls;
    std::vector<std::thread::id> threads;

    void add(std::vector<uint32_t> call)
    {
        std::lock_guard lock(mutex);
        calls.push_back(std::move(call));
        threads.push_back(std::this_thread::get_id());
    }
    size_t count()
    {
        std::lock_guard lock(mutex);
        return calls.size();
    }
};

int onConfigure(int32_t connection, void* context)
{
    static_cast<Seen*>(context)->add({0x701, static_cast<uint32_t>(connection)});
    return 0;
}

int onSoftButtons(int32_t device, uint32_t buttons, void* context)
{
    static_cast<Seen*>(context)->add({0x702, static_cast<uint32_t>(device), buttons});
    return 0;
}

int onNotify(int32_t connection, void* context, uint32_t code, uint32_t p1, uint32_t p2, uint32_t p3, uint32_t p4)
{
    static_cast<Seen*>(context)->add({0x703, static_cast<uint32_t>(connection), code, p1, p2, p3, p4});
    return 0;
}

class QvLcd : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(lib().qvLcdInit) << ::dlerror();
        factory.firstConnectionNumber = 7;
    }
    void TearDown() override { server.StopServer(); }

    void start()
    {
        ASSERT_EQ(server.StartServer(), QVServer::StartResult::Started) << qPrintable(server.ErrorText());
    }

    // A connection that keeps both callbacks, recording into `seen`.
    int32_t connect()
    {
        qvLcdConnectContext context {};
        context.friendlyName = "Clock";
        context.capabilities = 1;
        context.onConfigure = {onConfigure, &seen};
        context.onNotify = {onNotify, &seen};
        EXPECT_EQ(lib().qvLcdConnectEx(&context), 0);
        return context.connection;
    }

    int32_t open(int32_t connection)
    {
        qvLcdOpenContext context {connection, 0, {onSoftButtons, &seen}, 0};
        EXPECT_EQ(lib().qvLcdOpen(&context), 0);
        return context.device;
    }

    StandInFactory factory;
    QVServer server {factory};
    Seen seen;
};

// Answers `command` with `status` and `value`, every other request as usual.
StandInSession::Script answer(uint32_t command, uint32_t status, uint32_t value = 0)
{
    return [=](StandInSession&, QVConnectionThread& connection, const AppletRequest& request) {
        const auto header = std::visit([](const auto& r) { return r.header; }, request);
        if (header.command != command)
            return false;
        if (command == kEnumerate)
            connection.Send(EncodeEnumerateReply(status, header.sequence, {value, 0, 0, 0}));
        else
            connection.Send(EncodeValueReply(status, header.sequence, value));
        return true;
    };
}

// A bare socket at Vistrel's path that records each request and answers it
// with success and a value, then hands the request and the connection to
// `afterReply` when there is one. A `gate`, when given, is passed before
// each request is read (once its first bytes are there) and before each reply.
class RecordingVistrel {
public:
    using AfterReply = std::function<void(int peer, const std::vector<uint8_t>& request)>;
    using Gate = std::function<void()>;

    explicit RecordingVistrel(AfterReply afterReply = {}, Gate gate = {})
        : m_afterReply(std::move(afterReply)), m_gate(std::move(gate))
    {
        const QByteArray path = QFile::encodeName(AppletSocket::SocketPath());
        ::unlink(path.constData());
        m_listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, path.constData(), static_cast<size_t>(path.size()));
        ::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(m_listener, 5);
        m_thread = std::thread([this] { serve(); });
    }
    ~RecordingVistrel()
    {
        ::shutdown(m_listener, SHUT_RDWR);
        m_thread.join();
        ::close(m_listener);
    }

    std::vector<std::vector<uint8_t>> Requests()
    {
        std::lock_guard lock(m_mutex);
        return m_requests;
    }

private:
    void serve()
    {
        for (;;) {
            const int peer = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (peer < 0)
                return;
            for (;;) {
                if (m_gate) {
                    pollfd arrived {peer, POLLIN, 0};
                    ::poll(&arrived, 1, -1);
                    m_gate();
                }
                std::vector<uint8_t> request(12);
                if (::recv(peer, request.data(), 12, MSG_WAITALL) != 12)
                    break;
                request.resize(wordAt(request, 0));
                const auto body = static_cast<ssize_t>(request.size() - 12);
                if (body > 0 && ::recv(peer, request.data() + 12, request.size() - 12, MSG_WAITALL) != body)
                    break;
                {
                    std::lock_guard lock(m_mutex);
                    m_requests.push_back(request);
                }
                const auto reply = EncodeValueReply(kSuccess, wordAt(request, 4), 5);
                if (m_gate)
                    m_gate();
                ::send(peer, reply.data(), reply.size(), MSG_NOSIGNAL);
                if (m_afterReply)
                    m_afterReply(peer, request);
            }
            ::close(peer);
        }
    }

    const AfterReply m_afterReply;
    const Gate m_gate;
    int m_listener = -1;
    std::thread m_thread;
    std::mutex m_mutex;
    std::vector<std::vector<uint8_t>> m_requests;
};

} // namespace

TEST(QvLcdLibrary, ExportsTheEighteenFunctionsAndAnswersThoseWithoutRequests)
{
    const QvLcdFunctions& f = lib();
    const void* all[] = {
        reinterpret_cast<const void*>(f.qvLcdInit), reinterpret_cast<const void*>(f.qvLcdDeInit),
        reinterpret_cast<const void*>(f.qvLcdConnect), reinterpret_cast<const void*>(f.qvLcdConnectEx),
        reinterpret_cast<const void*>(f.qvLcdDisconnect), reinterpret_cast<const void*>(f.qvLcdSetDeviceFamiliesToUse),
        reinterpret_cast<const void*>(f.qvLcdEnumerate), reinterpret_cast<const void*>(f.qvLcdOpen),
        reinterpret_cast<const void*>(f.qvLcdOpenByType), reinterpret_cast<const void*>(f.qvLcdClose),
        reinterpret_cast<const void*>(f.qvLcdReadSoftButtons), reinterpret_cast<const void*>(f.qvLcdUpdateBitmap),
        reinterpret_cast<const void*>(f.qvLcdSetAsLCDForegroundApp), reinterpret_cast<const void*>(f.qvLcdLockDisplay),
        reinterpret_cast<const void*>(f.qvLcdUnLockDisplay), reinterpret_cast<const void*>(f.qvLcdResumeAppPriority),
        reinterpret_cast<const void*>(f.qvLcdElevateAppPriority), reinterpret_cast<const void*>(f.qvLcdGetAppsList),
    };
    for (const void* function : all)
        EXPECT_NE(function, nullptr);
    EXPECT_EQ(f.qvLcdInit(), 0);
    EXPECT_EQ(f.qvLcdDeInit(), 0);
    EXPECT_EQ(f.qvLcdResumeAppPriority(), 120);
    EXPECT_EQ(f.qvLcdElevateAppPriority(), 120);
    EXPECT_EQ(f.qvLcdGetAppsList(), 120);
}

TEST(QvLcdWire, ConnectRequestCarriesTheRecordAtItsOffsets)
{
    RecordingVistrel vistrel;
    const std::string longName(300, 'x');
    qvLcdConnectContext configurable {};
    configurable.friendlyName = longName.c_str();
    configurable.persistent = 1;
    configurable.autoStart = 1;
    configurable.onConfigure = {onConfigure, nullptr};
    configurable.capabilities = 3;
    ASSERT_EQ(lib().qvLcdConnect(&configurable), 0);
    qvLcdDeviceDesc description {};
    EXPECT_EQ(lib().qvLcdEnumerate(configurable.connection, 0, &description), 0);
    EXPECT_EQ(lib().qvLcdDisconnect(configurable.connection), 0); // the recorder serves one at a time

    qvLcdConnectContext plain {};
    plain.capabilities = 1;
    ASSERT_EQ(lib().qvLcdConnect(&plain), 0);

    const auto requests = vistrel.Requests();
    ASSERT_EQ(requests.size(), 4u);
    const std::vector<uint8_t>& first = requests[0];
    ASSERT_EQ(first.size(), 1540u);
    EXPECT_EQ(wordAt(first, 0), 1540u);
    EXPECT_EQ(wordAt(first, 4), 101u);
    EXPECT_EQ(wordAt(first, 8), 0x801u);
    EXPECT_EQ(wordAt(first, 12), 1u);  // version
    EXPECT_EQ(wordAt(first, 16), 1u);  // configurable
    EXPECT_EQ(wordAt(first, 20), 1u);  // autoStart
    EXPECT_EQ(wordAt(first, 24), 1u);  // persistent
    EXPECT_EQ(wordAt(first, 28), 251u);
    EXPECT_EQ(unitsAt(first, 32, 252), std::u16string(251, u'x') + u'\0');
    const QString executable = QFile::symLinkTarget(QStringLiteral("/proc/self/exe"));
    EXPECT_EQ(unitsAt(first, 536, static_cast<size_t>(executable.size()) + 1),
              executable.toStdU16String() + u'\0');
    EXPECT_EQ(wordAt(first, 1036), 3u);
    EXPECT_EQ(unitsAt(first, 1040, 1), std::u16string(1, u'\0')); // no icon name: empty
    EXPECT_EQ(wordAt(requests[1], 4), 102u);
    EXPECT_EQ(wordAt(requests[1], 8), 0x802u);

    EXPECT_EQ(wordAt(requests[2], 8), 0x807u);
    const std::vector<uint8_t>& second = requests[3];
    EXPECT_EQ(wordAt(second, 4), 101u); // its own counter
    EXPECT_EQ(wordAt(second, 16), 0u);  // no configure callback
    EXPECT_EQ(wordAt(second, 28), 0u);  // a null name is empty
    EXPECT_EQ(lib().qvLcdDisconnect(plain.connection), 0);
}

TEST(QvLcdWire, ConnectRequestNamesTheIconAsAPictureVistrelCanDraw)
{
    // Applets name their icons as their bundles held them; the program's
    // data folder holds PNG pictures of the same base name.
    QTemporaryDir data;
    ASSERT_TRUE(data.isValid());
    const QByteArray previous = qgetenv("SUITE_DATA_DIR");
    qputenv("SUITE_DATA_DIR", QFile::encodeName(data.path()));
    const QString folder =
        data.path() + QLatin1Char('/') + QFileInfo(QFile::symLinkTarget(QStringLiteral("/proc/self/exe"))).fileName();
    ASSERT_TRUE(QDir().mkpath(folder));
    for (const char* file : {"Clock.png", "Plain", "Photo.png"}) {
        QFile made(folder + QLatin1Char('/') + QLatin1String(file));
        ASSERT_TRUE(made.open(QIODevice::WriteOnly));
    }
    struct Case {
        const char* name;
        const char* expected; // in the folder; empty: no icon
    };
    const Case cases[] = {
        {"Clock.icns", "Clock.png"}, {"Clock.tif", "Clock.png"}, {"Clock", "Clock.png"},
        {"Photo.png", "Photo.png"},  {"Plain", "Plain"},         {"Missing.icns", ""},
        {"../Clock.png", ""},        {"Sub/Clock.png", ""},      {"..", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingVistrel vistrel;
        qvLcdConnectContext context {};
        context.iconName = c.name;
        ASSERT_EQ(lib().qvLcdConnect(&context), 0);
        const auto requests = vistrel.Requests();
        ASSERT_FALSE(requests.empty());
        const std::u16string expected =
            *c.expected ? (folder + QLatin1Char('/') + QLatin1String(c.expected)).toStdU16String() : std::u16string();
        EXPECT_EQ(unitsAt(requests[0], 1040, expected.size() + 1), expected + u'\0');
        EXPECT_EQ(lib().qvLcdDisconnect(context.connection), 0);
    }
    qputenv("SUITE_DATA_DIR", previous);
}

TEST_F(QvLcd, ConnectFailsWhenVistrelIsMissingOrRefuses)
{
    qvLcdConnectContext context {};
    context.connection = 12345;
    EXPECT_EQ(lib().qvLcdConnect(&context), -1);
    EXPECT_EQ(context.connection, -1);

    factory.script = answer(kConnect, kBadProtocolVersion, 0xFFFFFFFF);
    start();
    EXPECT_EQ(lib().qvLcdConnectEx(&context), -1);
    EXPECT_EQ(context.connection, -1);
}

TEST_F(QvLcd, RepliesMapToResults)
{
    const std::vector<std::pair<uint32_t, int>> rows = {
        {0x900, 0},         {0x901, 5},          {0x80000901, -1},   {0x80000902, 1167},
        {0x80000903, 87},   {0x80000904, 183},   {0x80000905, 1728}, {0x80000906, 1832},
        {0x80000907, 183},  {0x80000908, 259},   {0x80000909, 167},  {0x12345, 1359},
        {0x80000910, 1359},
    };
    std::atomic<uint32_t> status {0x900};
    factory.script = [&](StandInSession& session, QVConnectionThread& connection, const AppletRequest& request) {
        return answer(kPrivLock, status.load())(session, connection, request);
    };
    start();
    const int32_t connection = connect();
    const int32_t device = open(connection);
    for (const auto& [word, result] : rows) {
        SCOPED_TRACE(testing::Message() << std::hex << word);
        status = word;
        EXPECT_EQ(lib().qvLcdLockDisplay(device), result);
    }
    EXPECT_EQ(lib().qvLcdDisconnect(connection), 0);
}

TEST_F(QvLcd, EnumeratesOpensAndSendsBitmaps)
{
    start();
    const int32_t connection = connect();
    qvLcdDeviceDesc description {0xFFFFFFFF, 0, 0, 0};
    ASSERT_EQ(lib().qvLcdEnumerate(connection, 0, &description), 0);
    EXPECT_EQ(description.width, 160u);
    EXPECT_EQ(description.height, 43u);
    EXPECT_EQ(description.bpp, 1u);
    EXPECT_EQ(description.numSoftButtons, 4u);
    qvLcdDeviceDesc past {0xFFFFFFFF, 0, 0, 0};
    EXPECT_EQ(lib().qvLcdEnumerate(connection, 1, &past), 259);
    EXPECT_EQ(past.width, 0xFFFFFFFFu);

    qvLcdOpenByTypeContext byType {connection, 1, {onSoftButtons, &seen}, 0};
    ASSERT_EQ(lib().qvLcdOpenByType(&byType), 0);
    const int32_t device = open(connection);
    EXPECT_NE(device, byType.device);
    for (int32_t handle : {device, byType.device})
        EXPECT_TRUE(handle != 0 && handle != -1);
    auto session = factory.WaitForSession(0);
    ASSERT_TRUE(session);
    EXPECT_EQ(session->OpenWords(), (std::vector<uint32_t> {0x80000001, 0}));

    std::vector<uint8_t> mono(6884, 0x80), colour(307204, 0x01);
    const uint32_t monoFormat = 1, colourFormat = 3;
    std::memcpy(mono.data(), &monoFormat, 4);
    std::memcpy(colour.data(), &colourFormat, 4);
    EXPECT_EQ(lib().qvLcdUpdateBitmap(device, reinterpret_cast<const qvLcdBitmapHeader*>(mono.data()), 64), 0);
    EXPECT_EQ(lib().qvLcdUpdateBitmap(device, reinterpret_cast<const qvLcdBitmapHeader*>(colour.data()), 64), 0);
    EXPECT_EQ(session->BitmapLengths(), (std::vector<uint32_t> {6904, 307224}));

    const size_t sent = session->Commands().size();
    const qvLcdBitmapHeader format2 {2};
    EXPECT_EQ(lib().qvLcdUpdateBitmap(device, &format2, 64), 87);
    EXPECT_EQ(lib().qvLcdSetAsLCDForegroundApp(device, 2), 87);
    EXPECT_EQ(lib().qvLcdResumeAppPriority(), 120);
    EXPECT_EQ(lib().qvLcdSetAsLCDForegroundApp(device, 1), 0);
    EXPECT_TRUE(session->WaitForCommands(sent + 1));
    EXPECT_EQ(session->Commands().size(), sent + 1); // only the valid foreground request went out

    for (int32_t bad : {0, -1}) {
        qvLcdOpenContext context {bad, 0, {}, 0};
        EXPECT_EQ(lib().qvLcdOpen(&context), -1);
        EXPECT_EQ(context.device, -1);
    }
    EXPECT_EQ(lib().qvLcdDisconnect(connection), 0);
}

TEST_F(QvLcd, AnOpenAnsweredWithDeviceMinusOneFails)
{
    factory.script = answer(kOpen, kSuccess, 0xFFFFFFFF);
    start();
    const int32_t connection = connect();
    qvLcdOpenContext context {connection, 0, {}, 0};
    EXPECT_EQ(lib().qvLcdOpen(&context), -1);
    EXPECT_EQ(context.device, -1);
    EXPECT_EQ(lib().qvLcdDisconnect(connection), 0);
}

TEST_F(QvLcd, EveryHandleArgumentIsChecked)
{
    start();
    const int32_t connection = connect();
    const int32_t device = open(connection);
    const int32_t closed = open(connection);
    ASSERT_EQ(lib().qvLcdClose(closed), 0);
    const int32_t neverIssued = 0x7FFF0000;
    const qvLcdBitmapHeader* bitmap = nullptr;
    std::vector<uint8_t> record(6884, 0);
    record[0] = 1;
    bitmap = reinterpret_cast<const qvLcdBitmapHeader*>(record.data());

    const std::vector<std::pair<const char*, std::function<int(int32_t)>>> deviceFunctions = {
        {"Close", [&](int32_t h) { return lib().qvLcdClose(h); }},
        {"ReadSoftButtons", [&](int32_t h) { uint32_t b = 0; return lib().qvLcdReadSoftButtons(h, &b); }},
        {"UpdateBitmap", [&](int32_t h) { return lib().qvLcdUpdateBitmap(h, bitmap, 0); }},
        {"SetAsLCDForegroundApp", [&](int32_t h) { return lib().qvLcdSetAsLCDForegroundApp(h, 1); }},
        {"LockDisplay", [&](int32_t h) { return lib().qvLcdLockDisplay(h); }},
        {"UnLockDisplay", [&](int32_t h) { return lib().qvLcdUnLockDisplay(h); }},
    };
    const std::vector<std::pair<const char*, std::function<int(int32_t)>>> connectionFunctions = {
        {"Disconnect", [&](int32_t h) { return lib().qvLcdDisconnect(h); }},
        {"SetDeviceFamiliesToUse", [&](int32_t h) { return lib().qvLcdSetDeviceFamiliesToUse(h, 1); }},
        {"Enumerate", [&](int32_t h) { qvLcdDeviceDesc d {}; return lib().qvLcdEnumerate(h, 0, &d); }},
        {"Open", [&](int32_t h) { qvLcdOpenContext c {h, 0, {}, 0}; int r = lib().qvLcdOpen(&c); return c.device == -1 ? r : 0; }},
    };
    for (const auto& [name, call] : deviceFunctions) {
        for (int32_t handle : {0, -1, closed, neverIssued, connection}) {
            SCOPED_TRACE(testing::Message() << name << " with " << handle);
            EXPECT_EQ(call(handle), 87);
        }
    }
    for (const auto& [name, call] : connectionFunctions) {
        for (int32_t handle : {neverIssued, device}) {
            SCOPED_TRACE(testing::Message() << name << " with " << handle);
            EXPECT_EQ(call(handle), 87);
        }
    }
    // The device is still served after all that.
    uint32_t buttons = 0;
    EXPECT_EQ(lib().qvLcdReadSoftButtons(device, &buttons), 0);
    EXPECT_EQ(buttons, 5u);
    EXPECT_EQ(lib().qvLcdDisconnect(connection), 0);
    EXPECT_EQ(lib().qvLcdDisconnect(connection), 87); // and once gone, gone
    EXPECT_EQ(lib().qvLcdReadSoftButtons(device, &buttons), 87);
}

TEST_F(QvLcd, PacketsReachTheCallbacksOnTheConnectingThread)
{
    start();
    const int32_t connection = connect();
    const int32_t device = open(connection);
    auto session = factory.WaitForSession(0);
    ASSERT_TRUE(session);
    // Two before the loop runs; one for a device id this connection never opened.
    ASSERT_TRUE(session->Push(EncodeSoftButtonPacket(4001, 0x1)));
    ASSERT_TRUE(session->Push(EncodeSoftButtonPacket(4001, 0x3)));
    ASSERT_TRUE(session->Push(EncodeSoftButtonPacket(4999, 0x8)));
    ASSERT_TRUE(session->Push(EncodeConfigurePacket()));
    ASSERT_TRUE(session->Push(EncodeNotifyPacket(1, 2, 1, 0, 0)));
    ASSERT_TRUE(testsupport::runMainLoopUntil([&] { return seen.count() >= 4; }));
    testsupport::runMainLoopOnce();
    const uint32_t handle = static_cast<uint32_t>(device);
    EXPECT_EQ(seen.calls, (std::vector<std::vector<uint32_t>> {
                              {0x702, handle, 0x1},
                              {0x702, handle, 0x3},
                              {0x701, 7},
                              {0x703, 7, 1, 2, 1, 0, 0},
                          }));
    for (std::thread::id thread : seen.threads)
        EXPECT_EQ(thread, std::this_thread::get_id());

    // A closed device hears nothing more.
    ASSERT_EQ(lib().qvLcdClose(device), 0);
    ASSERT_TRUE(session->Push(EncodeSoftButtonPacket(4001, 0x2)));
    ASSERT_TRUE(session->Push(EncodeNotifyPacket(2, 1, 0, 0, 0)));
    ASSERT_TRUE(testsupport::runMainLoopUntil([&] { return seen.count() >= 5; }));
    EXPECT_EQ(seen.calls.back(), (std::vector<uint32_t> {0x703, 7, 2, 1, 0, 0, 0}));
    EXPECT_EQ(lib().qvLcdDisconnect(connection), 0);
}

TEST_F(QvLcd, PacketsAheadOfAReplyRunOnTheRequestingThreadFirst)
{
    factory.script = [](StandInSession&, QVConnectionThread& connection, const AppletRequest& request) {
        const auto* read = std::get_if<VistrelCommandReadSoftButtons>(&request);
        if (!read)
            return false;
        connection.Send(EncodeSoftButtonPacket(4001, 0x4));
        connection.Send(EncodeValueReply(kSuccess, read->header.sequence, 0x4));
        return true;
    };
    start();
    const int32_t connection = connect();
    const int32_t device = open(connection);
    std::thread::id requester;
    size_t seenBeforeReturn = 0;
    std::thread([&] {
        requester = std::this_thread::get_id();
        uint32_t buttons = 0;
        EXPECT_EQ(lib().qvLcdReadSoftButtons(device, &buttons), 0);
        seenBeforeReturn = seen.count();
    }).join();
    EXPECT_EQ(seenBeforeReturn, 1u);
    ASSERT_EQ(seen.count(), 1u);
    EXPECT_EQ(seen.threads[0], requester);
    EXPECT_EQ(lib().qvLcdDisconnect(connection), 0);
}

// A file of the connection's reader thread's folder in /proc; none when
// there is no such thread.
std::optional<QByteArray> readerThreadFile(const QString& file)
{
    const QDir tasks(QStringLiteral("/proc/self/task"));
    for (const QString& task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile name(tasks.filePath(task + QStringLiteral("/comm")));
        if (!name.open(QIODevice::ReadOnly) || name.readAll().trimmed() != "qvlcd-reader")
            continue;
        QFile wanted(tasks.filePath(task + QLatin1Char('/') + file));
        if (!wanted.open(QIODevice::ReadOnly))
            return std::nullopt;
        return wanted.readAll();
    }
    return std::nullopt;
}

// The number of a thread's status file (/proc/.../status) under `field`.
std::optional<long> statusNumber(const QByteArray& status, const QByteArray& field)
{
    for (const QByteArray& line : status.split('\n')) {
        if (line.startsWith(field + ':'))
            return line.mid(field.size() + 1).trimmed().toLong();
    }
    return std::nullopt;
}

// Times the connection's reader thread has gone to sleep.
std::optional<long> readerThreadSleeps()
{
    const std::optional<QByteArray> status = readerThreadFile(QStringLiteral("status"));
    if (!status)
        return std::nullopt;
    return statusNumber(*status, "voluntary_ctxt_switches");
}

// Whether the reader thread sits in a poll, as it does waiting for bytes
// from Vistrel once requests have paused.
bool readerThreadPolls()
{
    const std::optional<QByteArray> call = readerThreadFile(QStringLiteral("syscall"));
    if (!call)
        return false;
    const long number = call->split(' ').front().toLong();
#ifdef SYS_poll
    if (number == SYS_poll)
        return true;
#endif
    return number == SYS_ppoll;
}

// Frames sent one after another are answered to the requesting thread
// alone: the reader thread, woken by every reply, would add two thread
// switches and a lock hand-over to each frame. The burst begins while the
// reader waits for bytes from Vistrel, as after any pause: a poll of the
// socket would be woken by every reply, even one the requester reads first.
TEST_F(QvLcd, TheReaderThreadSleepsThroughABurstOfFrames)
{
    start();
    const int32_t connection = connect();
    const int32_t device = open(connection);
    std::vector<uint8_t> record(6884, 0);
    record[0] = 1;
    const auto* bitmap = reinterpret_cast<const qvLcdBitmapHeader*>(record.data());
    ASSERT_TRUE(testsupport::runMainLoopUntil(readerThreadPolls));
    const std::optional<long> before = readerThreadSleeps();
    ASSERT_TRUE(before);
    constexpr long kFrames = 2000;
    for (long frame = 0; frame < kFrames; ++frame)
        ASSERT_EQ(lib().qvLcdUpdateBitmap(device, bitmap, 0), 0);
    const std::optional<long> after = readerThreadSleeps();
    ASSERT_TRUE(after);
    EXPECT_LT(*after - *before, kFrames / 10);

    // Once the frames pause, the reader takes Vistrel's packets again.
    auto session = factory.WaitForSession(0);
    ASSERT_TRUE(session);
    ASSERT_TRUE(session->Push(EncodeSoftButtonPacket(4001, 0x2)));
    ASSERT_TRUE(testsupport::runMainLoopUntil([&] { return seen.count() >= 1; }));
    EXPECT_EQ(seen.calls, (std::vector<std::vector<uint32_t>> {{0x702, static_cast<uint32_t>(device), 0x2}}));
    EXPECT_EQ(seen.threads[0], std::this_thread::get_id());
    EXPECT_EQ(lib().qvLcdDisconnect(connection), 0);
}

// The requesting thread reads its reply off the socket itself: a reply that
// comes in pieces is put together, and one the end of the stream cuts off
// fails the request and closes the connection with one notice.
TEST_F(QvLcd, ARequesterReadsItsReplyInPiecesAndFailsOnACutOffOne)
{
    struct Row {
        const char* name;
        std::vector<size_t> pieces; // bytes of the 16-byte reply sent before each pause
        bool endsAfter;
        int result;
    };
    const std::vector<Row> rows = {
        {"whole", {16}, false, 0},
        {"byte by byte at the start", {1, 1, 1, 1, 12}, false, 0},
        {"split in the value", {14, 2}, false, 0},
        {"cut off in the header", {3}, true, -1},
        {"cut off in the value", {13}, true, -1},
    };
    const Row* row = nullptr;
    factory.script = [&](StandInSession&, QVConnectionThread& connection, const AppletRequest& request) {
        const auto* read = std::get_if<VistrelCommandReadSoftButtons>(&request);
        if (!read)
            return false;
        const auto reply = EncodeValueReply(kSuccess, read->header.sequence, 0x6);
        size_t sent = 0;
        for (const size_t piece : row->pieces) {
            connection.Send(std::span<const uint8_t>(reply.data() + sent, piece));
            sent += piece;
            std::this_thread::sleep_for(5ms); // the requester sees each piece on its own
        }
        if (row->endsAfter)
            connection.End();
        return true;
    };
    start();
    for (const Row& current : rows) {
        SCOPED_TRACE(current.name);
        row = &current;
        seen.calls.clear();
        const int32_t connection = connect();
        const int32_t device = open(connection);
        uint32_t buttons = 0;
        EXPECT_EQ(lib().qvLcdReadSoftButtons(device, &buttons), current.result);
        if (current.result == 0) {
            EXPECT_EQ(buttons, 0x6u);
            EXPECT_EQ(lib().qvLcdReadSoftButtons(device, &buttons), 0); // the stream is still in step
        } else {
            ASSERT_TRUE(testsupport::runMainLoopUntil([&] { return seen.count() >= 1; }));
            testsupport::runMainLoopOnce();
            EXPECT_EQ(seen.calls, (std::vector<std::vector<uint32_t>> {{0x703, 7, 3, 0, 0, 0, 0}}));
        }
        EXPECT_EQ(lib().qvLcdDisconnect(connection), 0);
    }
}

// A request waits no longer than its time limit, whether the limit was the
// one in force when the connection was made or was changed since.
TEST_F(QvLcd, ASilentVistrelTimesOutAndItsLateReplyIsDropped)
{
    struct Row {
        const char* name;
        const char* limitAtConnect; // none: the default
        const char* limitOfSilentRequest;
    };
    // Only the silent request has a limit this short where it can: the
    // answered ones may take longer than that on a loaded machine.
    const std::vector<Row> rows = {
        {"limit changed after connecting", nullptr, "300"},
        {"limit in force since connecting", "2000", "2000"},
    };
    std::atomic<uint32_t> heldSequence {0};
    factory.script = [&](StandInSession&, QVConnectionThread& connection, const AppletRequest& request) {
        const auto* read = std::get_if<VistrelCommandReadSoftButtons>(&request);
        if (!read)
            return false;
        if (heldSequence == 0) {
            heldSequence = read->header.sequence; // silent
            return true;
        }
        connection.Send(EncodeValueReply(kSuccess, heldSequence, 0x1)); // too late
        connection.Send(EncodeValueReply(kSuccess, read->header.sequence, 0x2));
        return true;
    };
    start();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        heldSequence = 0;
        if (row.limitAtConnect)
            ::setenv("QVLCD_REPLY_TIMEOUT_MS", row.limitAtConnect, 1);
        const int32_t connection = connect();
        const int32_t device = open(connection);
        uint32_t buttons = 0;
        ::setenv("QVLCD_REPLY_TIMEOUT_MS", row.limitOfSilentRequest, 1);
        const auto before = std::chrono::steady_clock::now();
        EXPECT_EQ(lib().qvLcdReadSoftButtons(device, &buttons), ETIMEDOUT);
        EXPECT_LT(std::chrono::steady_clock::now() - before, 10s) << "the default limit is 15 s";
        ::unsetenv("QVLCD_REPLY_TIMEOUT_MS");
        EXPECT_EQ(lib().qvLcdReadSoftButtons(device, &buttons), 0);
        EXPECT_EQ(buttons, 0x2u);
        EXPECT_EQ(lib().qvLcdDisconnect(connection), 0);
    }
}

TEST_F(QvLcd, VistrelClosingGivesOneNoticeAndFailsLaterRequestsAtOnce)
{
    start();
    const int32_t connection = connect();
    const int32_t device = open(connection);
    auto session = factory.WaitForSession(0);
    ASSERT_TRUE(session);
    session->EndConnection();
    ASSERT_TRUE(testsupport::runMainLoopUntil([&] { return seen.count() >= 1; }));
    testsupport::runMainLoopOnce();
    EXPECT_EQ(seen.calls, (std::vector<std::vector<uint32_t>> {{0x703, 7, 3, 0, 0, 0, 0}}));

    ::setenv("QVLCD_REPLY_TIMEOUT_MS", "15000", 1); // at once means long before this
    const auto before = std::chrono::steady_clock::now();
    uint32_t buttons = 0;
    EXPECT_EQ(lib().qvLcdReadSoftButtons(device, &buttons), -1);
    EXPECT_LT(std::chrono::steady_clock::now() - before, 10s);
    ::unsetenv("QVLCD_REPLY_TIMEOUT_MS");
    EXPECT_EQ(lib().qvLcdSetDeviceFamiliesToUse(connection, 1), 0);
    EXPECT_EQ(lib().qvLcdClose(device), 0);
    EXPECT_EQ(lib().qvLcdDisconnect(connection), 0);
    EXPECT_EQ(seen.count(), 1u);
}

TEST_F(QvLcd, ALengthWordThatFitsNoPacketClosesTheConnection)
{
    start();
    struct Row {
        const char* name;
        std::vector<uint32_t> words;
    };
    const std::vector<Row> rows = {
        {"below the header", {8, 0x702, 0}},
        {"above the largest packet", {40, 0x702, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"soft buttons of notify length", {32, 0x702, 0, 4001, 1, 0, 0, 0}},
    };
    for (size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(rows[i].name);
        seen.calls.clear();
        seen.threads.clear();
        const int32_t connection = connect();
        const int32_t device = open(connection);
        auto session = factory.WaitForSession(i);
        ASSERT_TRUE(session);
        std::vector<uint8_t> bytes(rows[i].words.size() * 4);
        std::memcpy(bytes.data(), rows[i].words.data(), bytes.size());
        ASSERT_TRUE(session->Push(bytes));
        ASSERT_TRUE(testsupport::runMainLoopUntil([&] { return seen.count() >= 1; }));
        EXPECT_EQ(seen.calls.front(), (std::vector<uint32_t> {0x703, 7, 3, 0, 0, 0, 0}));
        uint32_t buttons = 0;
        EXPECT_EQ(lib().qvLcdReadSoftButtons(device, &buttons), -1);
        EXPECT_EQ(lib().qvLcdDisconnect(connection), 0);
    }
}

TEST_F(QvLcd, ClosingADeviceWhileAnotherThreadUsesItFreesNothingInUse)
{
    start();
    const int32_t connection = connect();
    for (int round = 0; round < 20; ++round) {
        const int32_t device = open(connection);
        std::atomic<bool> closed {false};
        std::thread user([&] {
            std::vector<uint8_t> record(6884, 0);
            record[0] = 1;
            for (int i = 0; i < 50 && !closed.load(); ++i) {
                const int result =
                    lib().qvLcdUpdateBitmap(device, reinterpret_cast<const qvLcdBitmapHeader*>(record.data()), 0);
                EXPECT_TRUE(result == 0 || result == 87) << result;
            }
        });
        EXPECT_EQ(lib().qvLcdClose(device), 0);
        closed = true;
        user.join();
    }
    EXPECT_EQ(lib().qvLcdDisconnect(connection), 0);
}

// A colour frame goes into the socket whole while Vistrel has not read any
// of it: the applet's thread does not fall asleep in the middle of a frame
// waiting for Vistrel to read, and Vistrel finds the frame whole when it
// wakes. The frame arrives as it was sent, and further frames follow it.
TEST(QvLcdSocket, AColourFrameFitsTheSocketWholeBeforeVistrelReads)
{
    std::promise<int> queuedBeforeReading;
    bool measured = false;
    RecordingVistrel vistrel([&](int peer, const std::vector<uint8_t>& request) {
        if (wordAt(request, 8) != kOpen || measured)
            return;
        measured = true;
        // Nothing is read until the next request is all there, or ten
        // seconds have passed; only then does the server read it.
        int queued = 0;
        for (const auto deadline = std::chrono::steady_clock::now() + 10s;
             std::chrono::steady_clock::now() < deadline; std::this_thread::sleep_for(1ms)) {
            if (::ioctl(peer, FIONREAD, &queued) != 0 || queued >= static_cast<int>(kColourBitmapRequestSize))
                break;
        }
        queuedBeforeReading.set_value(queued);
    });
    qvLcdConnectContext context {};
    context.capabilities = 2;
    ASSERT_EQ(lib().qvLcdConnect(&context), 0);
    qvLcdOpenContext open {context.connection, 0, {}, 0};
    ASSERT_EQ(lib().qvLcdOpen(&open), 0);
    std::vector<uint8_t> colour(307204);
    for (size_t i = 4; i < colour.size(); ++i)
        colour[i] = static_cast<uint8_t>(i * 7);
    const uint32_t colourFormat = 3;
    std::memcpy(colour.data(), &colourFormat, 4);
    const auto* header = reinterpret_cast<const qvLcdBitmapHeader*>(colour.data());
    for (int frame = 0; frame < 3; ++frame)
        EXPECT_EQ(lib().qvLcdUpdateBitmap(open.device, header, 64), 0);
    EXPECT_EQ(queuedBeforeReading.get_future().get(), static_cast<int>(kColourBitmapRequestSize));

    const auto requests = vistrel.Requests();
    ASSERT_EQ(requests.size(), 5u);
    for (size_t i = 2; i < requests.size(); ++i) {
        ASSERT_EQ(requests[i].size(), kColourBitmapRequestSize);
        EXPECT_TRUE(std::equal(colour.begin(), colour.end(), requests[i].begin() + 20)) << "frame " << i - 2;
    }
    EXPECT_EQ(lib().qvLcdDisconnect(context.connection), 0);
}

// Times `thread` of this process has gone to sleep.
std::optional<long> threadSleepCount(pid_t thread)
{
    QFile status(QStringLiteral("/proc/self/task/%1/status").arg(thread));
    if (!status.open(QIODevice::ReadOnly))
        return std::nullopt;
    return statusNumber(status.readAll(), "voluntary_ctxt_switches");
}

// Whether `thread` of this process is asleep.
bool threadSleeps(pid_t thread)
{
    QFile stat(QStringLiteral("/proc/self/task/%1/stat").arg(thread));
    if (!stat.open(QIODevice::ReadOnly))
        return false;
    const QByteArray line = stat.readAll();
    const qsizetype nameEnd = line.lastIndexOf(')');
    return nameEnd >= 0 && nameEnd + 2 < line.size() && line[nameEnd + 2] == 'S';
}

// An applet that draws at its own pace waits for each reply in poll. Asleep
// in the socket's read, it would be woken a second time each frame, when
// Vistrel takes the request off the socket; woken onto Vistrel's core, as a
// waker's partner is, it takes that core from the thread about to answer.
// The bare Vistrel here reads each request only once the requester sleeps,
// and answers once it sleeps again, so that such a wake-up shows every time.
TEST(QvLcdPacing, AnAppletDrawingAtItsOwnPaceSleepsOnceAFrameForItsReply)
{
    const pid_t requester = ::gettid();
    RecordingVistrel vistrel({}, [requester] {
        const auto deadline = std::chrono::steady_clock::now() + 2s;
        while (!threadSleeps(requester) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(100us);
    });
    qvLcdConnectContext context {};
    context.capabilities = 1;
    ASSERT_EQ(lib().qvLcdConnect(&context), 0);
    qvLcdOpenContext open {context.connection, 0, {}, 0};
    ASSERT_EQ(lib().qvLcdOpen(&open), 0);
    std::vector<uint8_t> record(6884, 0);
    record[0] = 1;
    const auto* bitmap = reinterpret_cast<const qvLcdBitmapHeader*>(record.data());

    constexpr long kFrames = 40;
    const std::optional<long> before = threadSleepCount(requester);
    ASSERT_TRUE(before);
    for (long frame = 0; frame < kFrames; ++frame) {
        std::this_thread::sleep_for(3ms); // the applet's pace: one sleep a frame
        ASSERT_EQ(lib().qvLcdUpdateBitmap(open.device, bitmap, 64), 0);
    }
    const std::optional<long> after = threadSleepCount(requester);
    ASSERT_TRUE(after);
    // Two sleeps a frame: the pace's and the wait for the reply (three when
    // taking the request off the socket wakes the requester).
    EXPECT_LT(*after - *before, kFrames * 5 / 2);
    EXPECT_EQ(lib().qvLcdDisconnect(context.connection), 0);
}

// A server that sends soft-button packets far faster than the applet takes
// them, while the connecting thread is busy: the client keeps a bounded
// queue. One device's states coalesce, the latest kept; packets that cannot
// coalesce end the connection with notice 3. Either way the stream ends
// with one notice 3.
TEST(QvLcdFlood, SoftButtonPacketsFromAFloodingServerStayBounded)
{
    constexpr uint32_t kStates = 400'000;
    struct Row {
        const char* what;
        uint32_t devices; // the flood goes round devices 5, 6, ...
    };
    for (const Row& row : {Row {"one device's states coalesce", 1}, Row {"two devices' states end the connection", 2}}) {
        SCOPED_TRACE(row.what);
        std::promise<void> flooded;
        RecordingVistrel vistrel([&](int peer, const std::vector<uint8_t>& request) {
            if (wordAt(request, 8) != kOpen)
                return;
            for (uint32_t state = 1; state <= kStates; ++state) {
                const auto packet = EncodeSoftButtonPacket(5 + state % row.devices, state);
                if (::send(peer, packet.data(), packet.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(packet.size()))
                    break; // the client has closed
            }
            ::shutdown(peer, SHUT_WR);
            flooded.set_value();
        });
        Seen seen;
        qvLcdConnectContext context {};
        context.capabilities = 1;
        context.onNotify = {onNotify, &seen};
        ASSERT_EQ(lib().qvLcdConnectEx(&context), 0);
        qvLcdOpenContext open {context.connection, 0, {onSoftButtons, &seen}, 0};
        ASSERT_EQ(lib().qvLcdOpen(&open), 0);
        // The connecting thread handles nothing until the server is done.
        flooded.get_future().wait();

        const auto noticeThree = [&] {
            std::lock_guard lock(seen.mutex);
            return !seen.calls.empty() && seen.calls.back()[0] == 0x703;
        };
        ASSERT_TRUE(testsupport::runMainLoopUntil(noticeThree));
        testsupport::runMainLoopOnce();
        std::lock_guard lock(seen.mutex);
        EXPECT_EQ(seen.calls.back()[2], 3u) << "notice 3";
        const auto notices = std::count_if(seen.calls.begin(), seen.calls.end(), [](const auto& call) { return call[0] == 0x703; });
        EXPECT_EQ(notices, 1);
        EXPECT_LT(seen.calls.size(), kStates / 4) << "the queue grew with the flood";
        if (row.devices == 1) {
            ASSERT_GE(seen.calls.size(), 2u);
            EXPECT_EQ(seen.calls[seen.calls.size() - 2][2], kStates) << "the latest state arrives";
        }
        EXPECT_EQ(lib().qvLcdDisconnect(context.connection), 0);
    }
}
