// Applet sessions end to end: applets on the real socket speak the applet
// protocol to the socket server, its sessions, the managers and the store on
// a temporary home, with simulated monochrome and colour LCDs behind the
// real device objects and arbitrators. Requests and expected answers are
// written from the protocol's tables.

#include "RecordingListener.h"
#include "TestApplet.h"
#include "VistrelServerHarness.h"

#include "EventBus/QVEventCodes.h"
#include "Server/QVArbitrator.h"
#include "Server/QVResults.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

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

// A recorder of the applet manager's broadcasts of a frame's record that
// keeps `field` of each record.
template <class Seen, class Field>
typename RecordingListener<Seen>::Recorder FramesTelling(Field field)
{
    return [field](int32_t category, int32_t code, intptr_t, void* data) -> std::optional<Seen> {
        namespace Session = QVEvent::AppletSession;
        if (category != Session::kCategory || code != Session::kPriorityInformation || !data)
            return std::nullopt;
        return std::invoke(field, *static_cast<const QVClientInformation*>(data));
    };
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

    // The session of an applet, found by its friendly name.
    QVAppletClient* SessionOf(const QString& name)
    {
        std::vector<IAppletSession*> sessions;
        vistrel.applets->GetCopyOfCurrentApplets(sessions);
        for (IAppletSession* session : sessions)
            if (session->GetCopyOfClientInformation().GetFriendlyName() == name)
                return dynamic_cast<QVAppletClient*>(session);
        return nullptr;
    }
    // An enabled applet with the LCD of that type open and showing a
    // bitmap of its own (pixels `fill`); the device id.
    uint32_t ShowOn(TestApplet& applet, const std::u16string& name, edmtest::PlugInControl& plugIn, uint32_t type,
                    uint8_t fill, uint32_t priority = 128)
    {
        applet.ConnectEnabled(name);
        const uint32_t handle = TestApplet::Value(applet.OpenByType(type));
        Bytes bitmap = applet.Bitmap(handle, priority, type == 1 ? 1 : 3);
        std::fill(bitmap.begin() + 24, bitmap.end(), fill);
        EXPECT_EQ(TestApplet::Status(applet.Call(bitmap)), kSuccess);
        EXPECT_TRUE(Shows(plugIn, handle, RecordOf(bitmap)));
        return handle;
    }
    // Changes the store's record of an applet as the settings program does.
    void ChangeByUser(const QString& name, const std::function<void(QVClientInformation&)>& change)
    {
        std::vector<QVClientInformation> clients;
        vistrel.store->GetCopyOfCurrentListOfClients(clients);
        for (QVClientInformation& client : clients)
            if (client.GetFriendlyName() == name) {
                change(client);
                vistrel.store->ClientInformationChangedByUser(client);
                return;
            }
        ADD_FAILURE() << "no record of " << name.toStdString();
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

TEST_F(AppletSession, OpenCloseAndUnknownHandlesFollowTheirRules)
{
    const uint32_t mono = vistrel.AttachMono();
    TestApplet applet(vistrel.server->SocketPath());
    applet.ConnectEnabled(u"Clock");
    // Families the applet does not use leave it no LCD to enumerate.
    EXPECT_EQ(TestApplet::Status(applet.Word16(0x833, 0)), kSuccess);
    EXPECT_EQ(TestApplet::Status(applet.Enumerate(0)), kNoDeviceAtIndex);
    EXPECT_EQ(TestApplet::Status(applet.Word16(0x833, 0xFF)), kSuccess);
    EXPECT_EQ(TestApplet::Status(applet.Enumerate(0)), kSuccess);

    std::optional<Bytes> reply = applet.OpenByIndex(0);
    EXPECT_EQ(*reply, fixture::request(16, {16, kSuccess, applet.LastSequence(), mono}));
    QVAppletClient* session = SessionOf(QStringLiteral("Clock"));
    ASSERT_NE(session, nullptr);

    // A second Open by index answers the device at the index and makes nothing.
    reply = applet.OpenByIndex(0);
    EXPECT_EQ(*reply, fixture::request(16, {16, kSuccess, applet.LastSequence(), mono}));
    EXPECT_EQ(session->GetCopyOfVirtualLCDs().size(), 1u);
    // With a virtual LCD open, an index past the devices still succeeds and
    // names no device.
    for (uint32_t index : {1u, 5u, 0x7FFFFFFFu}) {
        reply = applet.OpenByIndex(index);
        EXPECT_EQ(*reply, fixture::request(16, {16, kSuccess, applet.LastSequence(), kNoValue})) << index;
    }
    // Bit 31 makes the word a type, and no type is 0x7FFFFFFF.
    reply = applet.OpenByIndex(0xFFFFFFFFu);
    EXPECT_EQ(*reply, fixture::request(16, {16, kNoSuchDevice, applet.LastSequence(), kNoValue}));
    EXPECT_EQ(session->GetCopyOfVirtualLCDs().size(), 1u);

    // Close keeps the virtual LCD: a new Open gives the same handle.
    reply = applet.Close(mono);
    EXPECT_EQ(*reply, fixture::request(12, {12, kSuccess, applet.LastSequence()}));
    reply = applet.OpenByType(1);
    EXPECT_EQ(*reply, fixture::request(16, {16, kSuccess, applet.LastSequence(), mono}));
    EXPECT_EQ(session->GetCopyOfVirtualLCDs().size(), 1u);

    // Unknown handles, each command with its own reply length.
    struct Row {
        const char* command;
        std::function<std::optional<Bytes>()> send;
        Bytes expected(uint32_t sequence) const
        {
            return std::string(command) == "ReadSoftButtons"
                       ? fixture::request(16, {16, kNoSuchDevice, sequence, 0})
                       : fixture::request(12, {12, kNoSuchDevice, sequence});
        }
    };
    const Row rows[] = {
        {"Close", [&] { return applet.Close(mono + 1); }},
        {"ReadSoftButtons", [&] { return applet.ReadSoftButtons(0); }},
        {"SetAsForeground", [&] { return applet.SetAsForeground(12345, 1); }},
        {"SetAsForeground", [&] { return applet.SetAsForeground(12345, 0); }},
    };
    for (const Row& row : rows) {
        reply = row.send();
        ASSERT_TRUE(reply) << row.command;
        EXPECT_EQ(*reply, row.expected(applet.LastSequence())) << row.command;
    }

    // Lock twice and Unlock without Lock all answer 0x900.
    for (int turn = 0; turn < 2; ++turn)
        {
            const std::optional<Bytes> answer = applet.Lock(mono);
            EXPECT_EQ(answer, fixture::request(12, {12, kSuccess, applet.LastSequence()}));
        }
    for (int turn = 0; turn < 2; ++turn)
        {
            const std::optional<Bytes> answer = applet.Unlock(mono);
            EXPECT_EQ(answer, fixture::request(12, {12, kSuccess, applet.LastSequence()}));
        }
}

TEST_F(AppletSession, SoftButtonsReachTheAppletAsTheirMaskBits)
{
    struct Kind {
        uint32_t type;
        std::vector<std::pair<uint8_t, uint32_t>> buttons; // key index, mask bit
    };
    const Kind kinds[] = {
        {1, {{1, 0x1}, {2, 0x2}, {3, 0x4}, {4, 0x8}}},
        {2, {{1, 0x100}, {2, 0x200}, {3, 0x400}, {4, 0x800}, {5, 0x1000}, {6, 0x2000}, {7, 0x4000}}},
    };
    for (const Kind& kind : kinds) {
        SCOPED_TRACE(kind.type);
        edmtest::PlugInControl& plugIn = kind.type == 1 ? *vistrel.mono : *vistrel.color;
        const uint32_t device = kind.type == 1 ? vistrel.AttachMono() : vistrel.AttachColor();
        TestApplet applet(vistrel.server->SocketPath());
        const uint32_t handle = ShowOn(applet, kind.type == 1 ? u"Mono" : u"Colour", plugIn, kind.type, 0xFF);
        ASSERT_EQ(handle, device);
        const auto press = [&](uint8_t key, bool down) {
            plugIn.Button(device, kEDMButtonSoft, key, down ? 1 : 0);
            plugIn.WaitIdle();
        };
        const auto expectMask = [&](uint32_t mask) {
            std::optional<Bytes> packet = applet.WaitForPacket(TestApplet::kSoftButtons);
            ASSERT_TRUE(packet);
            EXPECT_EQ(*packet, fixture::request(20, {20, 0x702, 0, handle, mask}));
        };
        for (const auto& [key, bit] : kind.buttons) {
            SCOPED_TRACE(key);
            press(key, true);
            expectMask(bit);
            {
                const std::optional<Bytes> answer = applet.ReadSoftButtons(handle);
                EXPECT_EQ(answer, fixture::request(16, {16, kSuccess, applet.LastSequence(), bit}));
            }
            press(key, false);
            expectMask(0);
        }
        // A press reported twice stays one held button; a release clears
        // only its own bit.
        const auto [firstKey, firstBit] = kind.buttons.front();
        const auto [lastKey, lastBit] = kind.buttons.back();
        press(firstKey, true);
        expectMask(firstBit);
        press(firstKey, true);
        expectMask(firstBit);
        press(lastKey, true);
        expectMask(firstBit | lastBit);
        EXPECT_EQ(TestApplet::Value(applet.ReadSoftButtons(handle)), firstBit | lastBit);
        press(firstKey, false);
        expectMask(lastBit);
        press(lastKey, false);
        expectMask(0);
        VistrelServerHarness::Detach(plugIn, device);
    }
}

TEST_F(AppletSession, LostAndArrivingLCDsAreAnnounced)
{
    TestApplet applet(vistrel.server->SocketPath());
    applet.ConnectEnabled(u"Clock");
    // An arrival: notify 1 {type, index}.
    const uint32_t colour = vistrel.AttachColor();
    std::optional<Bytes> packet = applet.WaitForPacket(TestApplet::kNotify);
    ASSERT_TRUE(packet);
    EXPECT_EQ(*packet, fixture::request(32, {32, 0x703, 0, 1, 2, 0, 0, 0}));
    EXPECT_EQ(TestApplet::Value(applet.OpenByType(2)), colour);

    // The lost colour LCD: notify 2 (p1 2), then the record answers once.
    VistrelServerHarness::Detach(*vistrel.color, colour);
    packet = applet.WaitForPacket(TestApplet::kNotify);
    ASSERT_TRUE(packet);
    EXPECT_EQ(*packet, fixture::request(32, {32, 0x703, 0, 2, 2, 0, 0, 0}));
    {
        const std::optional<Bytes> answer = applet.ReadSoftButtons(colour);
        EXPECT_EQ(answer, fixture::request(16, {16, kDeviceLost, applet.LastSequence(), 0}));
    }
    {
        const std::optional<Bytes> answer = applet.ReadSoftButtons(colour);
        EXPECT_EQ(answer, fixture::request(16, {16, kNoSuchDevice, applet.LastSequence(), 0}));
    }
    EXPECT_TRUE(SessionOf(QStringLiteral("Clock"))->GetCopyOfVirtualLCDs().empty());

    // A monochrome LCD arriving now is announced with its own type.
    vistrel.AttachMono();
    packet = applet.WaitForPacket(TestApplet::kNotify);
    ASSERT_TRUE(packet);
    EXPECT_EQ(*packet, fixture::request(32, {32, 0x703, 0, 1, 1, 0, 0, 0}));
}

TEST_F(AppletSession, ArrivalsAreAnnouncedOnlyToAppletsOfThatKind)
{
    struct Row {
        uint32_t capabilities;
        bool colourArrives;
        bool announced;
    };
    const Row rows[] = {
        {2, true, true}, {2, false, false}, {1, false, true}, {1, true, false}, {3, true, true}, {3, false, true},
    };
    int turn = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << "capabilities " << row.capabilities << (row.colourArrives ? " colour" : " mono"));
        TestApplet applet(vistrel.server->SocketPath());
        const std::u16string name = u"Applet" + std::u16string(1, static_cast<char16_t>(u'A' + turn++));
        applet.ConnectEnabled(name, row.capabilities);
        edmtest::PlugInControl& plugIn = row.colourArrives ? *vistrel.color : *vistrel.mono;
        const uint32_t device = row.colourArrives ? vistrel.AttachColor() : vistrel.AttachMono();
        // The arrival is handled before the plug-in is idle; a round trip
        // brings every packet it made.
        ASSERT_TRUE(applet.Enumerate(0));
        if (row.announced) {
            ASSERT_EQ(applet.KeptPackets().size(), 1u);
            EXPECT_EQ(applet.KeptPackets().front(),
                      fixture::request(32, {32, 0x703, 0, 1, row.colourArrives ? 2u : 1u, 0, 0, 0}));
        } else {
            EXPECT_TRUE(applet.KeptPackets().empty());
        }
        VistrelServerHarness::Detach(plugIn, device);
    }
}

// An applet connecting while a monochrome LCD arrives, at the two points
// where the arrival and the connection interleave: the session connects
// after the device manager listed the LCD and before the arrival is
// broadcast; or the arrival is handled whole while the session reads its
// permissions, before it is listed with the applet manager. Either way the
// applet hears of the LCD once at most (here never: it can enumerate it) and
// can show on it. Each case on a fresh server: the LCD must be new to it.
struct ArrivalWhileConnecting {
    const char* when;
    bool duringArrival; // the applet connects inside the arrival, else the LCD arrives inside the connection
};
void PrintTo(const ArrivalWhileConnecting& row, std::ostream* out)
{
    *out << row.when;
}

class AppletConnectingWhileAnLCDArrives : public AppletSession,
                                          public testing::WithParamInterface<ArrivalWhileConnecting> {};

TEST_P(AppletConnectingWhileAnLCDArrives, CanUseItAndHearsOfItOnceAtMost)
{
    namespace Store = QVEvent::ConfigurationStore;
    const ArrivalWhileConnecting& row = GetParam();
    vistrel.AttachColor();
    TestApplet bystander(vistrel.server->SocketPath());
    bystander.ConnectEnabled(u"Bystander");
    TestApplet applet(vistrel.server->SocketPath());
    uint32_t mono = 0;
    std::atomic<bool> fired {false};
    // Store broadcasts come on the thread that caused them: the session's
    // first read of its permissions on its connection's thread (value set),
    // an arrival's added permissions on the arrival's thread (value 0).
    RecordingListener<int> hook([&](int32_t category, int32_t code, intptr_t value, void*) -> std::optional<int> {
        if (category != Store::kCategory || code != Store::kClientPermissionsRead || (value == 0) != row.duringArrival
            || fired.exchange(true))
            return std::nullopt;
        if (row.duringArrival)
            applet.ConnectEnabled(u"Clock");
        else
            mono = vistrel.AttachMono();
        return std::nullopt;
    });
    vistrel.store->AddListener(&hook);
    if (row.duringArrival)
        mono = vistrel.AttachMono();
    else
        applet.ConnectEnabled(u"Clock");
    ASSERT_TRUE(fired);
    ASSERT_NE(mono, 0u);

    // A round trip brings every packet the arrival made: no announcement.
    ASSERT_TRUE(applet.Enumerate(0));
    for (const Bytes& packet : applet.KeptPackets())
        EXPECT_FALSE(TestApplet::Word(packet, 4) == TestApplet::kNotify && TestApplet::Word(packet, 12) == 1)
            << "announced an LCD the applet enumerates";

    // As the client library does: the first of each kind is opened by index.
    for (const uint32_t index : {0u, 1u}) {
        ASSERT_TRUE(applet.Enumerate(index));
        EXPECT_EQ(TestApplet::Status(applet.OpenByIndex(index)), kSuccess) << index;
    }
    Bytes bitmap = applet.Bitmap(mono, 128, 1);
    std::fill(bitmap.begin() + 24, bitmap.end(), 0x5A);
    EXPECT_EQ(TestApplet::Status(applet.Call(bitmap)), kSuccess);
    EXPECT_TRUE(Shows(*vistrel.mono, mono, RecordOf(bitmap)));
}

INSTANTIATE_TEST_SUITE_P(BothOrders, AppletConnectingWhileAnLCDArrives,
                         testing::Values(ArrivalWhileConnecting {"connected between the listing and the broadcast", true},
                                         ArrivalWhileConnecting {"arrival handled while the session reads its permissions",
                                                                 false}),
                         [](const testing::TestParamInfo<ArrivalWhileConnecting>& info) {
                             return info.param.duringArrival ? std::string("ConnectedBeforeTheBroadcast")
                                                             : std::string("ArrivedBeforeTheSessionWasListed");
                         });

TEST_F(AppletSession, ForegroundNeedsAnEnabledAppletThatMayLock)
{
    const uint32_t mono = vistrel.AttachMono();
    TestApplet applet(vistrel.server->SocketPath());
    ShowOn(applet, u"Clock", *vistrel.mono, 1, 0xFF);
    QVArbitrator* arbitrator = ArbitratorOf(mono);
    ASSERT_NE(arbitrator, nullptr);
    EXPECT_EQ(TestApplet::Status(applet.SetAsForeground(mono, 1)), kSuccess);
    EXPECT_EQ(arbitrator->GetForegroundCount(), 1);
    EXPECT_EQ(TestApplet::Status(applet.SetAsForeground(mono, 0)), kSuccess);
    EXPECT_EQ(arbitrator->GetForegroundCount(), 0);

    // An applet that may no longer lock leaves the foreground at once.
    EXPECT_EQ(TestApplet::Status(applet.SetAsForeground(mono, 1)), kSuccess);
    EXPECT_EQ(arbitrator->GetForegroundCount(), 1);
    ChangeByUser(QStringLiteral("Clock"), [](QVClientInformation& client) { client.SetCanLockLCDState(0); });
    EXPECT_TRUE(VistrelServerHarness::Eventually([&] { return arbitrator->GetForegroundCount() == 0; }));
    ChangeByUser(QStringLiteral("Clock"), [](QVClientInformation& client) { client.SetCanLockLCDState(1); });
    EXPECT_TRUE(VistrelServerHarness::Eventually([&] {
        return SessionOf(QStringLiteral("Clock"))->GetCopyOfClientInformation().GetCanLockLCDState() == 1;
    }));

    // Disabled by the user: notify 4, and the foreground is refused.
    ChangeByUser(QStringLiteral("Clock"), [](QVClientInformation& client) { client.SetEnableState(0); });
    ASSERT_TRUE(applet.WaitForPacket(TestApplet::kNotify, 4));
    for (uint32_t flag : {1u, 0u})
        EXPECT_EQ(TestApplet::Status(applet.SetAsForeground(mono, flag)), kForegroundRefused) << flag;

    // Enabled again but not allowed to lock: refused without touching the LCD.
    ChangeByUser(QStringLiteral("Clock"), [](QVClientInformation& client) {
        client.SetEnableState(1);
        client.SetCanLockLCDState(0);
    });
    ASSERT_TRUE(applet.WaitForPacket(TestApplet::kNotify, 5));
    EXPECT_EQ(TestApplet::Status(applet.SetAsForeground(mono, 1)), kForegroundRefused);
    EXPECT_EQ(arbitrator->GetForegroundCount(), 0);
    EXPECT_EQ(TestApplet::Status(applet.SetAsForeground(mono, 0)), kSuccess);
}

TEST_F(AppletSession, UpdateBitmapAnswersAtOnceAndShowsOnlyItsOwnKind)
{
    const uint32_t colour = vistrel.AttachColor();
    TestApplet applet(vistrel.server->SocketPath());
    const uint32_t handle = ShowOn(applet, u"Photos", *vistrel.color, 2, 0x11);
    // The newest picture the applet's virtual LCD holds.
    QVProxyLCD* virtualLCD = SessionOf(QStringLiteral("Photos"))->GetCopyOfVirtualLCDs().front().virtualLCD;
    const auto newest = [&] {
        Bytes record(307204, 0);
        virtualLCD->RetrieveCurrentBitmap(record.data(), record.size());
        return Bytes(record.begin() + 4, record.end());
    };
    Bytes held = newest();

    struct Row {
        const char* what;
        uint32_t device;
        uint32_t priority;
        uint32_t format;
        bool shows;
    };
    const Row rows[] = {
        {"monochrome bitmap for a colour handle", handle, 128, 1, false},
        {"unknown handle", handle + 77, 128, 3, false},
        {"both synchronous flags", handle, 0xC0000000u | 128, 3, true},
        {"the first synchronous flag", handle, 0x80000000u | 128, 3, true},
    };
    uint8_t fill = 0x30;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        Bytes bitmap = applet.Bitmap(row.device, row.priority, row.format);
        std::fill(bitmap.begin() + 24, bitmap.end(), fill++);
        const std::optional<Bytes> reply = applet.Call(bitmap);
        EXPECT_EQ(reply, fixture::request(12, {12, kSuccess, applet.LastSequence()}));
        if (row.shows) {
            EXPECT_TRUE(Shows(*vistrel.color, colour, RecordOf(bitmap)));
            held = Bytes(bitmap.begin() + 24, bitmap.end());
        }
        EXPECT_EQ(newest(), held);
    }
}

// An applet's LCDs and its converter keep its frames as they were read, not
// copies of them: frames of both kinds sent back to back in one write each
// reach their own LCD whole, and the requests that follow never change the
// frame kept, which an LCD attached later is handed.
TEST_F(AppletSession, FramesSentBackToBackReachTheirLCDsWholeAndStaySo)
{
    const uint32_t colour = vistrel.AttachColor();
    const uint32_t mono = vistrel.AttachMono();
    TestApplet applet(vistrel.server->SocketPath());
    ASSERT_EQ(ShowOn(applet, u"Photos", *vistrel.color, 2, 0x11), colour);
    ASSERT_EQ(TestApplet::Value(applet.OpenByType(1)), mono);

    std::vector<Bytes> frames;
    Bytes burst;
    for (const auto& [device, format, fill] :
         {std::tuple {colour, 3u, 0x21}, std::tuple {mono, 1u, 0x01}, std::tuple {colour, 3u, 0x42}}) {
        Bytes frame = applet.Bitmap(device, 128, format);
        std::fill(frame.begin() + 24, frame.end(), static_cast<uint8_t>(fill));
        burst.insert(burst.end(), frame.begin(), frame.end());
        frames.push_back(std::move(frame));
    }
    ASSERT_TRUE(applet.Peer().Send(burst));
    for (const Bytes& frame : frames)
        EXPECT_EQ(TestApplet::Status(applet.ReplyTo(TestApplet::Word(frame, 4))), kSuccess);
    EXPECT_TRUE(Shows(*vistrel.mono, mono, RecordOf(frames[1])));
    EXPECT_TRUE(Shows(*vistrel.color, colour, RecordOf(frames[2])));

    // Small requests read after the frames land where reads go next.
    for (int request = 0; request < 40; ++request)
        ASSERT_TRUE(applet.Enumerate(0));
    QVProxyLCD* virtualLCD = SessionOf(QStringLiteral("Photos"))->GetCopyOfVirtualLCDs().front().virtualLCD;
    Bytes newest(307204, 0);
    ASSERT_EQ(virtualLCD->RetrieveCurrentBitmap(newest.data(), newest.size()), QVResult::kSuccess);
    EXPECT_EQ(Bytes(newest.begin() + 4, newest.end()), Bytes(frames[2].begin() + 24, frames[2].end()));
    const uint32_t another = vistrel.AttachColor(0x3334);
    EXPECT_TRUE(Shows(*vistrel.color, another, RecordOf(frames[2])));
}

// An applet drawing flat out has its next frame on the way while one is
// answered, and Vistrel hands on only the newest; but a frame whose
// successor stops half-way still reaches the LCD at once.
TEST_F(AppletSession, AFrameWhoseSuccessorIsLateStillReachesItsLCD)
{
    const uint32_t mono = vistrel.AttachMono();
    TestApplet applet(vistrel.server->SocketPath());
    applet.ConnectEnabled(u"Burst");
    ASSERT_EQ(TestApplet::Value(applet.OpenByType(1)), mono);
    const auto frameFilled = [&](uint8_t fill) {
        Bytes frame = applet.Bitmap(mono, 128, 1);
        std::fill(frame.begin() + 24, frame.end(), fill);
        return frame;
    };

    for (int burst = 0; burst < 20; ++burst) {
        // Two whole frames and the start of a third in one write.
        const std::array frames {frameFilled(0x10), frameFilled(static_cast<uint8_t>(0x20 + burst)),
                                 frameFilled(0xf0)};
        Bytes bytes = frames[0];
        bytes.insert(bytes.end(), frames[1].begin(), frames[1].end());
        bytes.insert(bytes.end(), frames[2].begin(), frames[2].begin() + 30);
        ASSERT_TRUE(applet.Peer().Send(bytes));
        for (int answered = 0; answered < 2; ++answered)
            ASSERT_EQ(TestApplet::Status(applet.ReplyTo(TestApplet::Word(frames[answered], 4))), kSuccess);
        ASSERT_TRUE(Shows(*vistrel.mono, mono, RecordOf(frames[1]))) << "burst " << burst;
        ASSERT_TRUE(applet.Peer().Send(Bytes(frames[2].begin() + 30, frames[2].end())));
        ASSERT_EQ(TestApplet::Status(applet.ReplyTo(TestApplet::Word(frames[2], 4))), kSuccess);
        ASSERT_TRUE(Shows(*vistrel.mono, mono, RecordOf(frames[2])));
    }
}

// The store and the client lists keep only the priority a frame was sent
// at: the applet manager hears it with a device's first frame and whenever
// it changes, not with every frame.
TEST_F(AppletSession, FramesTellTheirPriorityOnlyWhenItChanges)
{
    vistrel.AttachMono();
    RecordingListener<uint32_t> told(FramesTelling<uint32_t>(&QVClientInformation::GetPriority));
    vistrel.applets->AddListener(&told);
    TestApplet applet(vistrel.server->SocketPath());
    applet.ConnectEnabled(u"Clock");
    const uint32_t handle = TestApplet::Value(applet.OpenByType(1));
    for (const uint32_t priority : {128u, 128u, 128u, 64u, 64u, 128u})
        EXPECT_EQ(TestApplet::Status(applet.Call(applet.Bitmap(handle, priority, 1))), kSuccess);
    // A request after the last frame: its notices have been sent.
    ASSERT_TRUE(applet.Enumerate(0));
    EXPECT_EQ(told.Take(), (std::vector<uint32_t> {128, 64, 128}));
}

// A frame tells the applet's record again once the record differs from the
// one told with the device's last frame, the priority unchanged, and once.
TEST_F(AppletSession, AFrameTellsTheRecordAgainOnceTheUserChangedIt)
{
    vistrel.AttachMono();
    RecordingListener<signed char> told(FramesTelling<signed char>(&QVClientInformation::GetAutoStartItState));
    vistrel.applets->AddListener(&told);
    TestApplet applet(vistrel.server->SocketPath());
    applet.ConnectEnabled(u"Clock");
    const uint32_t handle = TestApplet::Value(applet.OpenByType(1));
    const auto autoStart = [&] {
        return SessionOf(QStringLiteral("Clock"))->GetCopyOfClientInformation().GetAutoStartItState();
    };
    const signed char before = autoStart();
    const signed char after = before == 1 ? 0 : 1;
    const auto threeFrames = [&] {
        for (int frame = 0; frame < 3; ++frame)
            EXPECT_EQ(TestApplet::Status(applet.Call(applet.Bitmap(handle, 128, 1))), kSuccess);
    };
    threeFrames();
    ChangeByUser(QStringLiteral("Clock"), [&](QVClientInformation& client) { client.SetAutoStartItState(after); });
    ASSERT_TRUE(VistrelServerHarness::Eventually([&] { return autoStart() == after; }));
    threeFrames();
    // A request after the last frame: its notices have been sent.
    ASSERT_TRUE(applet.Enumerate(0));
    EXPECT_EQ(told.Take(), (std::vector<signed char> {before, after}));
}

TEST_F(AppletSession, TheUsersChangesReachTheApplet)
{
    const uint32_t mono = vistrel.AttachMono();
    TestApplet applet(vistrel.server->SocketPath());
    const uint32_t handle = ShowOn(applet, u"Clock", *vistrel.mono, 1, 0x7F);
    const Bytes shown = vistrel.mono->LastFrame(mono);
    std::vector<QVClientInformation> clients;
    vistrel.store->GetCopyOfCurrentListOfClients(clients);
    ASSERT_EQ(clients.size(), 1u);
    QVClientInformation client = clients.front();

    // The settings program asks the applet to configure itself: 0x701.
    vistrel.store->ClientConfigurationRequestedByUser(&client);
    std::optional<Bytes> packet = applet.WaitForPacket(0x701);
    ASSERT_TRUE(packet);
    EXPECT_EQ(*packet, fixture::request(12, {12, 0x701, 0}));

    // Refused on its only LCD: notify 2, and the LCD goes back to the screen saver.
    LCDDBDevicePermission refused {vistrel.devices->GetDevicesFamilyId(mono), static_cast<int32_t>(mono),
                                   LCDDBDevicePermission::kRefused, {}};
    vistrel.store->ClientDevicePermissionUpdatedByUser(&client, &refused);
    packet = applet.WaitForPacket(TestApplet::kNotify);
    ASSERT_TRUE(packet);
    EXPECT_EQ(*packet, fixture::request(32, {32, 0x703, 0, 2, 1, 0, 0, 0}));
    EXPECT_TRUE(ShowsScreenSaver(mono));
    ASSERT_EQ(SessionOf(QStringLiteral("Clock"))->GetCopyOfVirtualLCDs().size(), 1u);
    EXPECT_FALSE(SessionOf(QStringLiteral("Clock"))->GetCopyOfVirtualLCDs().front().enabled);

    // Allowed again: the applet's picture comes back.
    LCDDBDevicePermission allowed = refused;
    allowed.permission = LCDDBDevicePermission::kAllowed;
    vistrel.store->ClientDevicePermissionUpdatedByUser(&client, &allowed);
    EXPECT_TRUE(Shows(*vistrel.mono, handle, shown));
    EXPECT_TRUE(SessionOf(QStringLiteral("Clock"))->GetCopyOfVirtualLCDs().front().enabled);
}

TEST_F(AppletSession, PhantomShowsTheLastColourBitmapAndDisconnectAnswersOnce)
{
    const uint32_t first = vistrel.AttachColor();
    TestApplet applet(vistrel.server->SocketPath());
    const uint32_t handle = ShowOn(applet, u"Photos", *vistrel.color, 2, 0x5A);
    ASSERT_EQ(handle, first);

    // A second colour LCD the applet may use gets a phantom that shows the
    // last colour bitmap at once, and every later one.
    const uint32_t second = vistrel.AttachColor(0x3334);
    Bytes bitmap = applet.Bitmap(handle, 128, 3);
    std::fill(bitmap.begin() + 24, bitmap.end(), 0x5A);
    EXPECT_TRUE(Shows(*vistrel.color, second, RecordOf(bitmap)));
    std::vector<VirtualLCDId> records = SessionOf(QStringLiteral("Photos"))->GetCopyOfVirtualLCDs();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].phantomCount, 1u);
    EXPECT_TRUE(records[1].phantom);
    EXPECT_EQ(records[1].handle, second);
    EXPECT_EQ(records[1].realUniqueId, records[0].uniqueId);

    std::fill(bitmap.begin() + 24, bitmap.end(), 0xC3);
    EXPECT_EQ(TestApplet::Status(applet.Call(bitmap)), kSuccess);
    EXPECT_TRUE(Shows(*vistrel.color, first, RecordOf(bitmap)));
    EXPECT_TRUE(Shows(*vistrel.color, second, RecordOf(bitmap)));

    // The phantom's LCD goes: the real one stays, so no notice, and the
    // phantom comes back with the LCD.
    VistrelServerHarness::Detach(*vistrel.color, second);
    ASSERT_TRUE(VistrelServerHarness::Eventually(
        [&] { return SessionOf(QStringLiteral("Photos"))->GetCopyOfVirtualLCDs().size() == 1; }));
    ASSERT_TRUE(applet.Enumerate(0));
    EXPECT_TRUE(applet.KeptPackets().empty());
    records = SessionOf(QStringLiteral("Photos"))->GetCopyOfVirtualLCDs();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].phantomCount, 0u);
    const uint32_t third = vistrel.AttachColor(0x3335);
    EXPECT_TRUE(Shows(*vistrel.color, third, RecordOf(bitmap)));
    applet.KeptPackets().clear();

    // Two virtual LCDs go down; one answer, and nothing after it.
    const uint32_t sequence = applet.SendDisconnect();
    std::optional<Bytes> reply = applet.ReplyTo(sequence);
    ASSERT_TRUE(reply);
    EXPECT_EQ(*reply, fixture::request(12, {12, kSuccess, sequence}));
    EXPECT_TRUE(applet.Peer().StaysQuiet(300ms));
    for (const Bytes& kept : applet.KeptPackets())
        EXPECT_NE(TestApplet::Word(kept, 4), TestApplet::kSoftButtons);
    EXPECT_TRUE(ShowsScreenSaver(first));
    EXPECT_TRUE(ShowsScreenSaver(third));
}

// Applets showing on one colour LCD look over the others they may use with
// every Open, on their connections' threads, and the user refuses and allows
// one of them again and again, while the plug-in's thread takes that LCD
// away and brings it back: each leaving device is deleted at once, and no
// session may still be reading it. Every Open is answered, and the LCD
// mirrors every applet again when it comes back at the end.
TEST_F(AppletSession, AnLCDComingAndGoingWhileAppletsAskAboutIt)
{
    constexpr uint16_t kLeavingProduct = 0x3334;
    vistrel.AttachColor();
    const uint32_t leaving = vistrel.AttachColor(kLeavingProduct);
    const uint32_t family = vistrel.devices->GetDevicesFamilyId(leaving);
    const std::vector<QString> names {QStringLiteral("Photos"), QStringLiteral("Movies"), QStringLiteral("Camera")};
    std::vector<std::unique_ptr<TestApplet>> applets;
    for (const QString& name : names) {
        applets.push_back(NewApplet());
        applets.back()->ConnectEnabled(name.toStdU16String());
        ASSERT_EQ(TestApplet::Status(applets.back()->OpenByType(2)), kSuccess);
    }
    std::vector<QVClientInformation> clients;
    vistrel.store->GetCopyOfCurrentListOfClients(clients);
    ASSERT_FALSE(clients.empty());
    QVClientInformation chooser = clients.front();

    std::atomic<bool> done {false};
    std::vector<std::thread> askers;
    std::vector<int> failedOpens(applets.size(), 0);
    for (size_t i = 0; i < applets.size(); ++i)
        askers.emplace_back([&, i] {
            while (!done.load())
                if (TestApplet::Status(applets[i]->OpenByType(2)) != kSuccess)
                    ++failedOpens[i];
        });
    // As the settings program does, on a thread of its own.
    askers.emplace_back([&] {
        LCDDBDevicePermission permission {family, static_cast<int32_t>(leaving), LCDDBDevicePermission::kRefused, {}};
        while (!done.load()) {
            vistrel.store->ClientDevicePermissionUpdatedByUser(&chooser, &permission);
            permission.permission = permission.permission == LCDDBDevicePermission::kRefused
                                        ? LCDDBDevicePermission::kAllowed
                                        : LCDDBDevicePermission::kRefused;
        }
        if (permission.permission == LCDDBDevicePermission::kAllowed)
            vistrel.store->ClientDevicePermissionUpdatedByUser(&chooser, &permission);
    });
    for (int round = 0; round < 60; ++round) {
        VistrelServerHarness::Detach(*vistrel.color, leaving);
        // The plug-in gives a returning device its old id, so the applets'
        // permissions name it again.
        if (vistrel.AttachColor(kLeavingProduct) != leaving) {
            ADD_FAILURE() << "the device came back under another id";
            break;
        }
    }
    done = true;
    for (std::thread& asker : askers)
        asker.join();
    for (size_t i = 0; i < applets.size(); ++i)
        EXPECT_EQ(failedOpens[i], 0) << names[i].toStdString();

    // Once the sessions have let go of the LCD, it comes back to all of them.
    const auto mirrors = [&](const QString& name) {
        const std::vector<VirtualLCDId> records = SessionOf(name)->GetCopyOfVirtualLCDs();
        return std::count_if(records.begin(), records.end(), [&](const VirtualLCDId& record) {
            return record.handle == leaving && record.phantom && !record.lost && record.enabled;
        });
    };
    VistrelServerHarness::Detach(*vistrel.color, leaving);
    for (const QString& name : names)
        EXPECT_TRUE(VistrelServerHarness::Eventually([&] { return SessionOf(name)->GetCopyOfVirtualLCDs().size() == 1; }))
            << name.toStdString();
    ASSERT_EQ(vistrel.AttachColor(kLeavingProduct), leaving);
    for (const QString& name : names)
        EXPECT_TRUE(VistrelServerHarness::Eventually([&] { return mirrors(name) == 1; })) << name.toStdString();
}

TEST_F(AppletSession, AVanishingAppletFreesItsLockForegroundAndThread)
{
    const uint32_t mono = vistrel.AttachMono();
    auto holder = std::make_unique<TestApplet>(vistrel.server->SocketPath());
    ShowOn(*holder, u"Holder", *vistrel.mono, 1, 0x80);
    EXPECT_EQ(TestApplet::Status(holder->Lock(mono)), kSuccess);
    EXPECT_EQ(TestApplet::Status(holder->SetAsForeground(mono, 1)), kSuccess);

    TestApplet next(vistrel.server->SocketPath());
    next.ConnectEnabled(u"Next");
    EXPECT_EQ(TestApplet::Value(next.OpenByType(1)), mono);
    Bytes bitmap = next.Bitmap(mono, 128, 1);
    std::fill(bitmap.begin() + 24, bitmap.end(), 0xFF);
    EXPECT_EQ(TestApplet::Status(next.Call(bitmap)), kSuccess);
    EXPECT_EQ(vistrel.server->LiveConnectionCount(), 2);

    holder.reset();
    EXPECT_TRUE(Shows(*vistrel.mono, mono, RecordOf(bitmap)));
    EXPECT_TRUE(VistrelServerHarness::Eventually([&] { return vistrel.server->LiveConnectionCount() == 1; }));
    EXPECT_EQ(vistrel.applets->GetNumberOfClientsConnected(), 1);
    EXPECT_EQ(ArbitratorOf(mono)->GetForegroundCount(), 0);
}

TEST_F(AppletSession, AnAppletThatStopsReadingDelaysNoOtherAndIsEnded)
{
    const uint32_t mono = vistrel.AttachMono();
    const uint32_t colour = vistrel.AttachColor();
    TestApplet stalled(vistrel.server->SocketPath());
    ShowOn(stalled, u"Stalled", *vistrel.mono, 1, 0xFF);
    TestApplet reader(vistrel.server->SocketPath());
    ShowOn(reader, u"Reader", *vistrel.color, 2, 0x11);

    // The stalled applet never reads again while its LCD's buttons go on.
    uint8_t fill = 0x20;
    for (int batch = 0; batch < 100 && vistrel.server->LiveConnectionCount() == 2; ++batch) {
        for (int i = 0; i < 200; ++i) {
            vistrel.mono->Button(mono, kEDMButtonSoft, 1, 1);
            vistrel.mono->Button(mono, kEDMButtonSoft, 1, 0);
        }
        // Meanwhile the other applet's requests, frames and buttons go through.
        Bytes bitmap = reader.Bitmap(colour, 128, 3);
        std::fill(bitmap.begin() + 24, bitmap.end(), fill++);
        ASSERT_EQ(TestApplet::Status(reader.Call(bitmap)), kSuccess);
        vistrel.color->Button(colour, kEDMButtonSoft, 2, 1);
        std::optional<Bytes> packet = reader.WaitForPacket(TestApplet::kSoftButtons);
        ASSERT_TRUE(packet);
        EXPECT_EQ(*packet, fixture::request(20, {20, 0x702, 0, colour, 0x200}));
        vistrel.color->Button(colour, kEDMButtonSoft, 2, 0);
        ASSERT_TRUE(reader.WaitForPacket(TestApplet::kSoftButtons));
        EXPECT_TRUE(Shows(*vistrel.color, colour, RecordOf(bitmap)));
        vistrel.mono->WaitIdle();
    }
    // Its session ended; the server closes its connection.
    EXPECT_TRUE(VistrelServerHarness::Eventually([&] { return vistrel.server->LiveConnectionCount() == 1; }));
    EXPECT_TRUE(stalled.Peer().SeesClose());
    EXPECT_EQ(vistrel.applets->GetNumberOfClientsConnected(), 1);
    EXPECT_TRUE(ShowsScreenSaver(mono));
}

TEST_F(AppletSession, ClientsUpToTheCapAtOnceAreAllAnsweredAndFreedWhenGone)
{
    const uint32_t mono = vistrel.AttachMono();
    constexpr int kApplets = QVServerLimits::kMaxConnections;
    std::atomic<int> answered {0};
    std::vector<std::thread> applets;
    std::atomic<int> ready {0};
    std::atomic<bool> go {false};
    for (int i = 0; i < kApplets; ++i)
        applets.emplace_back([&, i] {
            TestApplet applet(vistrel.server->SocketPath());
            // Answered, however slowly a loaded machine gets to each.
            applet.SetTimeLimit(std::chrono::minutes(1));
            ++ready;
            while (!go.load())
                std::this_thread::yield();
            const std::u16string name = u"Crowd" + std::u16string(1, static_cast<char16_t>(u'0' + i / 10))
                                      + std::u16string(1, static_cast<char16_t>(u'0' + i % 10));
            if (TestApplet::Status(applet.Connect(name)) == kSuccess && TestApplet::Value(applet.OpenByType(1)) == mono
                && TestApplet::Status(applet.UpdateBitmap(mono, 64, 1)) == kSuccess)
                ++answered;
            // Each leaves without a word.
        });
    while (ready.load() < kApplets)
        std::this_thread::yield();
    go = true;
    for (std::thread& applet : applets)
        applet.join();
    EXPECT_EQ(answered.load(), kApplets);
    EXPECT_TRUE(VistrelServerHarness::Eventually([&] { return vistrel.server->LiveConnectionCount() == 0; }));
    EXPECT_EQ(vistrel.applets->GetNumberOfClientsConnected(), 0);
    EXPECT_TRUE(ShowsScreenSaver(mono));
}

TEST_F(AppletSession, TheManagersGoingDownEndsEverySession)
{
    const uint32_t mono = vistrel.AttachMono();
    std::vector<std::unique_ptr<TestApplet>> applets;
    for (const char16_t* name : {u"One", u"Two", u"Three"}) {
        applets.push_back(NewApplet());
        ShowOn(*applets.back(), name, *vistrel.mono, 1, 0x40);
    }
    // One has already left when the program shuts down.
    applets.front().reset();
    vistrel.applets->GoDown();
    for (size_t i = 1; i < applets.size(); ++i)
        EXPECT_TRUE(applets[i]->Peer().SeesClose()) << i;
    EXPECT_TRUE(VistrelServerHarness::Eventually([&] { return vistrel.server->LiveConnectionCount() == 0; }));
    EXPECT_EQ(vistrel.applets->GetNumberOfClientsConnected(), 0);
    EXPECT_TRUE(ShowsScreenSaver(mono));
}

} // namespace
