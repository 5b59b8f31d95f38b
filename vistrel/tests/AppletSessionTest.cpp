// Applet sessions end to end: applets on the real socket speak the applet
// protocol to the socket server, its sessions, the managers and the store on
// a temporary home, with simulated monochrome and colour LCDs behind the
// real device objects and arbitrators. Requests and expected answers are
// written from the protocol's tables.

#include "TestApplet.h"
#include "VistrelServerHarness.h"

#include "Server/QVArbitrator.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

using Bytes = fixture::Bytes;
using namespace std::chrono_literals;

constexpr uint32_t kSuccess = 0x900;
constexpr uint32_t kDeviceLost = 0x80000902;
constexpr uint32_t kNoSuchDevice = 0x80000903;
constexpr uint32_t kNoDeviceAtIndex = 0x80000908;
constexpr uint32_t kForegroundRefused = 0x80000909;
constexpr uint32_t kNoValue = 0xFFFFFFFF;

// The whole bitmap record of a request (format word and pixels), as a
// device receives it.
Bytes RecordOf(const Bytes& request)
{
    return Bytes(request.begin() + 20, request.end());
}

class AppletSession : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(vistrel.started) << vistrel.server->ErrorText().toStdString(); }

    std::unique_ptr<TestApplet> NewApplet()
    {
        auto applet = std::make_unique<TestApplet>(vistrel.server->SocketPath());
        EXPECT_TRUE(applet->IsConnected());
        return applet;
    }
    // Waits until the device's last frame is `record`.
    bool Shows(edmtest::PlugInControl& plugIn, uint32_t device, const Bytes& record)
    {
        return VistrelServerHarness::Eventually([&] { return plugIn.LastFrame(device) == record; });
    }
    QVArbitrator* ArbitratorOf(uint32_t device)
    {
        QVLCDDevice* lcd = vistrel.devices->GetDeviceForId(device);
        return lcd ? dynamic_cast<QVArbitrator*>(lcd->GetArbitrator()) : nullptr;
    }
    bool ShowsScreenSaver(uint32_t device)
    {
        return VistrelServerHarness::Eventually([&] {
            QVArbitrator* arbitrator = ArbitratorOf(device);
            return arbitrator && arbitrator->GetActiveProxy().get() == arbitrator->GetScreenSaverProxy();
        });
    }

    VistrelServerHarness vistrel;
};

TEST_F(AppletSession, ConnectEnumerateOpenShowAndLeave)
{
    const uint32_t mono = vistrel.AttachMono();
    auto first = NewApplet();
    auto second = NewApplet();

    // Connect: {16, 0x900, seq, n}, the numbers distinct and counting up.
    const uint32_t number = QVAppletClient::NextConnectionNumber();
    std::optional<Bytes> reply = first->Connect(u"Clock");
    ASSERT_TRUE(reply);
    EXPECT_EQ(*reply, fixture::request(16, {16, kSuccess, 101, number}));
    reply = second->Connect(u"Timer");
    ASSERT_TRUE(reply);
    EXPECT_EQ(*reply, fixture::request(16, {16, kSuccess, 101, number + 1}));
    // Once the store has recorded it the applet is enabled: notify 5.
    reply = first->WaitForPacket(TestApplet::kNotify, 5);
    ASSERT_TRUE(reply);
    EXPECT_EQ(*reply, fixture::request(32, {32, 0x703, 0, 5, 0, 0, 0, 0}));

    // Enumerate with one LCD: indexes 0 and 1 alike, 2 and beyond refused.
    const Bytes monochrome = fixture::request(28, {28, kSuccess, 0, 160, 43, 1, 4});
    for (uint32_t index : {0u, 1u}) {
        reply = first->Enumerate(index);
        ASSERT_TRUE(reply);
        EXPECT_EQ(TestApplet::Word(*reply, 4), kSuccess) << index;
        EXPECT_EQ(Bytes(reply->begin() + 12, reply->end()), Bytes(monochrome.begin() + 12, monochrome.end()));
    }
    for (uint32_t index : {2u, 3u, 0x7FFFFFFFu, 0xFFFFFFFFu}) {
        reply = first->Enumerate(index);
        ASSERT_TRUE(reply);
        EXPECT_EQ(*reply, fixture::request(28, {28, kNoDeviceAtIndex, first->LastSequence(), kNoValue, 0, 0, 0}))
            << index;
    }

    // Open by type answers the device id, the same twice; an absent kind 0x80000903.
    reply = first->OpenByType(1);
    EXPECT_EQ(*reply, fixture::request(16, {16, kSuccess, first->LastSequence(), mono}));
    reply = first->OpenByType(1);
    EXPECT_EQ(*reply, fixture::request(16, {16, kSuccess, first->LastSequence(), mono}));
    for (uint32_t type : {2u, 0u, 3u, 0x7FFFFFFFu}) {
        reply = first->OpenByType(type);
        EXPECT_EQ(*reply, fixture::request(16, {16, kNoSuchDevice, first->LastSequence(), kNoValue})) << type;
    }
    // An applet already on the LCD at index 0 enumerates that LCD.
    reply = first->Enumerate(0);
    EXPECT_EQ(TestApplet::Word(*reply, 4), kSuccess);
    EXPECT_EQ(TestApplet::Word(*reply, 12), 160u);

    // UpdateBitmap always answers a 12-byte 0x900; the pixels reach the device.
    const Bytes bitmap = first->Bitmap(mono, 128, 1);
    reply = first->Call(bitmap);
    EXPECT_EQ(*reply, fixture::request(12, {12, kSuccess, first->LastSequence()}));
    EXPECT_TRUE(Shows(*vistrel.mono, mono, RecordOf(bitmap)));

    // Disconnect with an LCD: exactly one reply, with its sequence, once the
    // LCD is down; nothing after it.
    const uint32_t sequence = first->SendDisconnect();
    reply = first->ReadMessage();
    ASSERT_TRUE(reply);
    EXPECT_EQ(*reply, fixture::request(12, {12, kSuccess, sequence}));
    EXPECT_TRUE(first->Peer().StaysQuiet(200ms));
    EXPECT_TRUE(ShowsScreenSaver(mono));

    // Without an LCD the answer is immediate.
    const uint32_t secondSequence = second->SendDisconnect();
    reply = second->ReplyTo(secondSequence);
    EXPECT_EQ(*reply, fixture::request(12, {12, kSuccess, secondSequence}));
}

TEST_F(AppletSession, RefusedVersionAnswersOnceAndSendsNothingAfter)
{
    vistrel.AttachMono();
    auto applet = NewApplet();
    std::optional<Bytes> reply = applet->Connect(u"Old", 3, 2);
    ASSERT_TRUE(reply);
    EXPECT_EQ(*reply, fixture::request(16, {16, 0x80000906, 101, kNoValue}));
    const uint32_t sequence = applet->SendDisconnect();
    reply = applet->ReadMessage();
    ASSERT_TRUE(reply) << "no 0x703 may come before the answer";
    EXPECT_EQ(*reply, fixture::request(12, {12, kSuccess, sequence}));
    vistrel.AttachColor();
    EXPECT_TRUE(applet->Peer().StaysQuiet(200ms));
}

} // namespace
