// An EZ program against the real client library and Vistrel's socket server,
// with a session that records what arrives: the pages as rendered, at their
// priority, and a program that finds a restarted Vistrel again.
#include "EzLcd.h"
#include "EzSamplePages.h"
#include "LCDGfx.h"
#include "qvLcdLoader.h"

#include "AppletProtocol/AppletProtocol.h"
#include "IPCClass/QVConnectionThread.h"
#include "IPCClass/QVServer.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <mutex>
#include <vector>

namespace {

using namespace AppletProtocol;

// One bitmap command as it arrived. The length is the command's own header value, 20 more than the
// record in both sizes checked below: 6904 for 6884 and 307224 for 307204.
struct SentBitmap {
    uint32_t length;
    uint32_t device;
    uint32_t priority;
    std::vector<uint8_t> record; // format word and pixels
};

// One monochrome LCD at index 0 (opens as 4001) and one colour LCD at index
// 1 (4002); every bitmap is kept.
class RecordingSession : public IAppletRequestDispatcher {
public:
    // Keeps references only: the lock and the lists belong to RecordingVistrel, which must outlive
    // its sessions.
    explicit RecordingSession(std::mutex& lock, std::vector<SentBitmap>& bitmaps, std::vector<uint32_t>& opens)
        : m_lock(lock)
        , m_bitmaps(bitmaps)
        , m_opens(opens)
    {
    }

    // Each reply carries the sequence of its request, which ties the two together. One generic
    // lambda visits the request, and if constexpr compiles only the branch that fits the command's
    // type, so a branch may use fields that other commands lack.
    void DispatchRequest(QVConnectionThread& connection, const AppletRequest& request) override
    {
        std::visit(
            [&](const auto& command) {
                using Command = std::decay_t<decltype(command)>;
                const uint32_t sequence = command.header.sequence;
                if constexpr (std::is_same_v<Command, VistrelCommandConnect>) {
                    connection.Send(EncodeValueReply(kSuccess, sequence, 7));
                } else if constexpr (std::is_same_v<Command, VistrelCommandEnumerate>) {
                    // Indexes 0 and 1 name the two devices; from 2 on the answer is
                    // kNoDeviceAtIndex, which marks the end of the list.
                    if (command.index == 0)
                        connection.Send(EncodeEnumerateReply(kSuccess, sequence, {160, 43, 1, 4}));
                    else if (command.index == 1)
                        connection.Send(EncodeEnumerateReply(kSuccess, sequence, {320, 240, 32, 8}));
                    else
                        connection.Send(EncodeEnumerateReply(kNoDeviceAtIndex, sequence, {0xFFFFFFFF, 0, 0, 0}));
                } else if constexpr (std::is_same_v<Command, VistrelCommandOpen>) {
                    // An LCD is opened either by type, where 2 is colour, or by index, where 1 is
                    // the colour device enumerated above.
                    const bool colour = command.IsOpenByType() ? command.DeviceType() == 2 : command.indexOrType == 1;
                    {
                        // The extra scope frees the lock before the reply is sent.
                        std::lock_guard guard(m_lock);
                        m_opens.push_back(colour ? 4002 : 4001);
                    }
                    connection.Send(EncodeValueReply(kSuccess, sequence, colour ? 4002 : 4001));
                } else if constexpr (std::is_same_v<Command, VistrelCommandSetBitmapBase>) {
                    {
                        std::lock_guard guard(m_lock);
                        // Rebuilds the layout of a rendered page, format word first and then the
                        // pixels, so that whole records can be compared.
                        std::vector<uint8_t> record(sizeof(uint32_t));
                        std::memcpy(record.data(), &command.format, sizeof(uint32_t));
                        record.insert(record.end(), command.pixels.begin(), command.pixels.end());
                        m_bitmaps.push_back({command.header.length, command.device, command.Priority(), record});
                    }
                    connection.Send(EncodeReply(kSuccess, sequence));
                } else if constexpr (std::is_same_v<Command, VistrelCommandReadSoftButtons>) {
                    connection.Send(EncodeValueReply(kSuccess, sequence, 0));
                } else {
                    connection.Send(EncodeReply(kSuccess, sequence));
                }
            },
            request);
    }

private:
    std::mutex& m_lock;
    std::vector<SentBitmap>& m_bitmaps;
    std::vector<uint32_t>& m_opens;
};

// Makes a new session for each connection but keeps the lists itself, so records outlast the
// connection that brought them. The test uses one object per Vistrel run, which keeps the bitmaps
// from before and after the restart apart.
class RecordingVistrel : public IAppletSessionFactory {
public:
    std::shared_ptr<IAppletRequestDispatcher> HandleNewClientConnection() override
    {
        return std::make_shared<RecordingSession>(lock, bitmaps, opens);
    }

    size_t BitmapCount()
    {
        std::lock_guard guard(lock);
        return bitmaps.size();
    }
    // Returns a copy, so the test can walk it without the lock while more bitmaps arrive.
    std::vector<SentBitmap> Bitmaps()
    {
        std::lock_guard guard(lock);
        return bitmaps;
    }
    size_t OpenCount()
    {
        std::lock_guard guard(lock);
        return opens.size();
    }

    std::mutex lock;
    std::vector<SentBitmap> bitmaps;
    std::vector<uint32_t> opens;
};

// Calls Update once a frame until `done` holds; false after a generous bound.
template <class Done>
bool UpdateUntil(CEzLcd& ez, Done done)
{
    // The condition is asked before the first Update, so one that already holds costs no frame;
    // the bound is 20 seconds.
    QElapsedTimer limit;
    limit.start();
    while (!done()) {
        if (limit.elapsed() > 20000)
            return false;
        ez.Update();
        QCoreApplication::processEvents();
        QThread::msleep(20);
    }
    return true;
}

class EzLcdWithVistrel : public testing::Test {
protected:
    // Set before a wrapper is initialized, so that the loader finds the client library to open.
    void SetUp() override { qputenv("SUITE_QVLCD_LIBRARY", QByteArray(QVLCD_LIBRARY_PATH)); }
};

TEST_F(EzLcdWithVistrel, ShownPagesReachVistrelAsRenderedAndComeBackAfterARestart)
{
    RecordingVistrel first;
    auto server = std::make_unique<QVServer>(first);
    ASSERT_EQ(server->StartServer(), QVServer::StartResult::Started);

    CEzLcd ez;
    ASSERT_EQ(ez.Initialize(QStringLiteral("EZ end to end"), kAppletBoth, false, false), kEzSuccess);
    ASSERT_NO_FATAL_FAILURE(ShowSamplePages(ez));
    ez.Update(1);
    ASSERT_TRUE(UpdateUntil(ez, [&] { return first.BitmapCount() >= 2; }));

    const std::vector<uint8_t> monochrome = RenderedMonochromePage(ez);
    // The loop would also pass over bitmaps from one device alone; the flags prove that both were
    // sent to.
    bool sawMonochrome = false, sawColour = false;
    for (const SentBitmap& sent : first.Bitmaps()) {
        EXPECT_EQ(sent.priority, 128u);
        if (sent.device == 4001) {
            EXPECT_EQ(sent.length, 6904u);
            EXPECT_EQ(sent.record, monochrome);
            sawMonochrome = true;
        } else {
            EXPECT_EQ(sent.device, 4002u);
            EXPECT_EQ(sent.length, 307224u);
            EXPECT_EQ(sent.record.size(), 307204u);
            sawColour = true;
        }
    }
    EXPECT_TRUE(sawMonochrome);
    EXPECT_TRUE(sawColour);

    // Vistrel goes and a new one starts: the program finds it after its
    // back-off, opens its LCDs again and sends its pages again.
    server->StopServer();
    server.reset();
    QElapsedTimer down;
    down.start();
    // Update goes on for 700 ms with no server, so the wrapper has to live through failed attempts
    // before a new one starts.
    ASSERT_TRUE(UpdateUntil(ez, [&] { return down.elapsed() > 700; })); // tries and fails meanwhile
    RecordingVistrel second;
    server = std::make_unique<QVServer>(second);
    ASSERT_EQ(server->StartServer(), QVServer::StartResult::Started);
    ASSERT_TRUE(UpdateUntil(ez, [&] { return second.OpenCount() >= 2 && second.BitmapCount() >= 2; }));
    const std::vector<SentBitmap> again = second.Bitmaps();
    // Order and number of the bitmaps are left open, so the monochrome page is searched for and
    // must match the record from before the restart byte for byte.
    EXPECT_TRUE(std::any_of(again.begin(), again.end(), [&](const SentBitmap& sent) {
        return sent.device == 4001 && sent.record == monochrome;
    }));
    // The second recorder is declared after the server and so is destroyed first; the server is
    // stopped while the recorder it refers to still exists.
    server->StopServer();
}

} // namespace
