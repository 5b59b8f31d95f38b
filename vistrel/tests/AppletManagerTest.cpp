// The applet manager between stand-in sessions and the real configuration
// store on a temporary home, with its work items on a real manager thread.

#include "DBConfigManager/QVDBConfigManager.h"
#include "Server/QVAppletManager.h"
#include "RecordingListener.h"
#include "StandInAppletSession.h"
#include "Threads/QVThreadToRunIn.h"
#include "platform/Places.h"

#include <gtest/gtest.h>

#include <QDir>

#include <algorithm>
#include <memory>
#include <optional>

namespace {

namespace Session = QVEvent::AppletSession;

// The mask 0x7f includes bit 0x20, the device family that the arrival test sends.
QVClientInformation Applet(const QString& name, const QString& path)
{
    QVClientInformation info;
    info.SetFriendlyName(name);
    info.SetPath(path);
    info.SetDeviceFamilySupported(0x7f);
    return info;
}

// The manager's broadcasts, with a copy of the record 1537 and 1539 carry.
struct Broadcast {
    int32_t code;
    intptr_t value;
    void* data;
    std::optional<QVClientInformation> client;
};

// Broadcasts of other categories yield nullopt. The raw data pointer is kept so that tests can
// compare its identity; the record behind it is copied during the callback, so checks made later
// do not depend on how long the sender keeps it.
std::optional<Broadcast> RecordBroadcast(int32_t category, int32_t code, intptr_t value, void* data)
{
    if (category != Session::kCategory)
        return std::nullopt;
    Broadcast seen {code, value, data, {}};
    // The cast holds just for these two codes. Others, such as 1536, can carry a session pointer,
    // which must not be read as a client record.
    if ((code == Session::kConnectionClosed || code == Session::kClientInformationUpdated) && data)
        seen.client = *static_cast<QVClientInformation*>(data);
    return seen;
}

class AppletManager : public testing::Test {
protected:
    void SetUp() override
    {
        // The folder is wiped here as well as in TearDown, so records left by a run that ended
        // early cannot change what the store returns.
        QDir(platform::Places::preferencesFolder()).removeRecursively();
        ASSERT_TRUE(m_thread.Start());
        m_store = QVDBConfigManager::StartDataBase(&m_thread);
        m_manager = QVAppletManager::StartAppletManager(&m_thread);
        m_store->Init(m_manager, nullptr);
        m_manager->Init();
        // The listener joins after both Init calls, so the recording holds nothing they may
        // broadcast.
        m_manager->AddListener(&m_broadcasts);
    }
    void TearDown() override
    {
        // Teardown runs against the order of SetUp: sessions go down first, then the manager, then
        // the store, and last the thread that both were started on.
        m_manager->GoDown();
        QVAppletManager::DestroyAppletManager();
        QVDBConfigManager::DestroyDataBaseManager();
        m_thread.StopThreadFromRunning();
        QDir(platform::Places::preferencesFolder()).removeRecursively();
    }
    // The caller gets a plain pointer and must not delete it while the session is registered,
    // since GoDown takes registered sessions down. A takenDown counter can be shared by several
    // sessions.
    StandInAppletSession* Connect(QVClientInformation record, int* takenDown = nullptr)
    {
        auto* session = new StandInAppletSession(std::move(record), takenDown);
        // This is EXPECT and not ASSERT because ASSERT returns without a value, which does not
        // compile in a function that returns a pointer.
        EXPECT_EQ(m_manager->RegisterClientWithAppletManger(session), 1);
        return session;
    }

    QVThreadToRunIn m_thread;
    QVDBConfigManager* m_store = nullptr;
    QVAppletManager* m_manager = nullptr;
    RecordingListener<Broadcast> m_broadcasts {RecordBroadcast};
};

} // namespace

TEST_F(AppletManager, RelaysSessionReportsKeepingValueAndPointer)
{
    StandInAppletSession* session = Connect(Applet("Clock", "/opt/applets/clock"));
    // Take empties the recording, so each later Take sees just what came after the one before it.
    m_broadcasts.Take();
    struct Row {
        // No single offset links the codes: 1283 to 1286 go out 257 higher (1283 + 257 = 1540),
        // 1544 goes out unchanged, and 1281 becomes 1536.
        int32_t received, broadcast;
    };
    // 1281 also reaches the store, which records the applet (1539 follows).
    for (const Row row : {Row {1283, 1540}, Row {1284, 1541}, Row {1285, 1542}, Row {1286, 1543},
                          Row {1544, 1544}, Row {1281, 1536}}) {
        SCOPED_TRACE(row.received);
        // What each report carries, as the store reads it: a permission as
        // the value of 1286 and 1544, the applet's record with 1283.
        LCDDBDevicePermission permission {0x20, 5051, 1, {}};
        QVClientInformation record = session->GetCopyOfClientInformation();
        const bool permissionValue = row.received == 1286 || row.received == 1544;
        // The 77 has no meaning of its own; it only has to come back unchanged. The permission
        // travels as an address inside the integer value, so it must outlive the Report calls.
        const intptr_t value = permissionValue ? reinterpret_cast<intptr_t>(&permission) : 77;
        void* data = row.received == 1283 ? &record : session->AsEventData();
        session->Report(m_manager, row.received, value, data);
        const std::vector<Broadcast> seen = m_broadcasts.Take();
        // The code is searched for because one report can cause several broadcasts, as 1281 does.
        const auto relayed = std::find_if(seen.begin(), seen.end(),
                                          [&](const Broadcast& s) { return s.code == row.broadcast; });
        ASSERT_NE(relayed, seen.end());
        EXPECT_EQ(relayed->value, value);
        EXPECT_EQ(relayed->data, data);

        // A null pointer is not relayed.
        session->Report(m_manager, row.received, value, nullptr);
        EXPECT_TRUE(m_broadcasts.Take().empty());
    }
    // Codes that are not reports are ignored.
    session->Report(m_manager, 1282, 1, session->AsEventData());
    EXPECT_TRUE(m_broadcasts.Take().empty());
}

TEST_F(AppletManager, NewConnectionIsRecordedAndTheRecordComesBackOnTheSendersThread)
{
    StandInAppletSession* session = Connect(Applet("Clock", "/opt/applets/clock"));
    session->Report(m_manager, Session::kConnected, 0, session->AsEventData());

    // No wait is needed: the update runs on the reporting thread, before Report returns.
    ASSERT_EQ(session->CountOf("update"), 1u);
    EXPECT_EQ(session->Calls().front().thread, std::this_thread::get_id());
    // Applet() sets no enable state, so the 1 has to come from the record the store sent back.
    EXPECT_EQ(session->GetCopyOfClientInformation().GetEnableState(), 1) << "the store's record was taken";
    bool announced = false;
    for (const Broadcast& seen : m_broadcasts.Take())
        announced = announced || (seen.code == Session::kClientInformationUpdated && seen.client
                                  && seen.client->GetFriendlyName() == "Clock");
    EXPECT_TRUE(announced);
}

TEST_F(AppletManager, UnregisteringBroadcastsTheClosedRecordEvenForAnUnknownSession)
{
    StandInAppletSession stranger(Applet("Stranger", "/opt/applets/stranger"));
    EXPECT_EQ(m_manager->UnRegisterClientWithAppletManger(&stranger), 1);
    EXPECT_EQ(m_manager->UnRegisterClientWithAppletManger(nullptr), 0);
    std::vector<Broadcast> seen = m_broadcasts.Take();
    // One broadcast for two calls shows that the null session produced none.
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].code, Session::kConnectionClosed);
    ASSERT_TRUE(seen[0].client);
    EXPECT_EQ(seen[0].client->GetFriendlyName(), "Stranger");

    // The session's own 1280 unlinks it; the manager stops hearing it.
    std::unique_ptr<StandInAppletSession> clock(Connect(Applet("Clock", "/opt/applets/clock")));
    // After this report the manager no longer holds the session, so the GoDown in TearDown does
    // not reach it and the unique_ptr has to delete it.
    clock->Report(m_manager, Session::kUnregister, 0, clock->AsEventData());
    EXPECT_EQ(m_manager->GetNumberOfClientsConnected(), 0);
    EXPECT_FALSE(m_manager->IsListeningTo(clock.get()));
    seen = m_broadcasts.Take();
    // Nothing was taken between Connect and this point, so a count of one also shows that
    // registering alone broadcasts nothing.
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].client->GetFriendlyName(), "Clock");
}

TEST_F(AppletManager, UserRequestsReachTheFirstMatchingSessionOnTheManagerThread)
{
    StandInAppletSession* first = Connect(Applet("Clock", "/opt/applets/clock"));
    StandInAppletSession* second = Connect(Applet("Clock", "/opt/applets/clock"));
    QVClientInformation unnamed;
    unnamed.SetPath("/opt/applets/clock");
    StandInAppletSession* nameless = Connect(unnamed);
    EXPECT_TRUE(m_manager->IsConnectionExistForAnotherClient(Applet("Clock", "/opt/applets/clock"), first));
    // The session called nameless has this very record and no session is excluded, yet the answer
    // is false: a record without a friendly name matches nothing.
    EXPECT_FALSE(m_manager->IsConnectionExistForAnotherClient(unnamed, nullptr));

    QVClientInformation clock = Applet("Clock", "/opt/applets/clock");
    m_store->ClientConfigurationRequestedByUser(&clock);
    clock.SetEnableState(1);
    m_store->ClientInformationChangedByUser(clock);
    LCDDBDevicePermission permission {0x01, 5001, LCDDBDevicePermission::kRefused, {}};
    m_store->ClientDevicePermissionUpdatedByUser(&clock, &permission);

    // The permission is the last of the three requests, so once it arrives the two before it
    // should have run too, and the calls can be checked in the order they were sent.
    ASSERT_TRUE(first->WaitFor("permission"));
    const std::vector<StandInAppletSession::Call> calls = first->Calls();
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0].what, "configure");
    EXPECT_EQ(calls[1].what, "update");
    EXPECT_EQ(calls[1].first, 1);
    EXPECT_EQ(calls[2].first, 5001);
    EXPECT_EQ(calls[2].second, LCDDBDevicePermission::kRefused);
    for (const StandInAppletSession::Call& call : calls)
        EXPECT_NE(call.thread, std::this_thread::get_id()) << call.what << " ran on the sender's thread";
    // This session has the same name and path as the first and differs only in being registered
    // later.
    EXPECT_TRUE(second->Calls().empty());
    EXPECT_TRUE(nameless->Calls().empty());
}

TEST_F(AppletManager, DeviceArrivalReachesEverySessionWithFamilyAndId)
{
    StandInAppletSession* a = Connect(Applet("Clock", "/opt/applets/clock"));
    StandInAppletSession* b = Connect(Applet("Mail", "/opt/applets/mail"));
    LCDDBActiveDeviceSetting device {};
    device.deviceId = 5051;
    device.settings.deviceFamily = 0x20;
    m_store->HandleDeviceArrival(&device);
    for (StandInAppletSession* session : {a, b}) {
        // Unlike user requests, an arrival is delivered before HandleDeviceArrival returns, so the
        // count is checked without waiting.
        ASSERT_EQ(session->CountOf("arrival"), 1u);
        EXPECT_EQ(session->Calls().back().first, 0x20);
        EXPECT_EQ(session->Calls().back().second, 5051);
    }
    // A record without a device id is no arrival.
    m_manager->CompletionRoutine(96, 1799, 0, &(device.deviceId = 0, device));
    // The comma expression above sets deviceId to 0 before the address of device is taken, so the
    // same record arrives without an id and the count stays at 1.
    EXPECT_EQ(a->CountOf("arrival"), 1u);
}

TEST_F(AppletManager, RequestsAfterTheManagerThreadStoppedAreDropped)
{
    StandInAppletSession* session = Connect(Applet("Clock", "/opt/applets/clock"));
    // TearDown stops the thread again, so a second stop has to be harmless.
    m_thread.StopThreadFromRunning();
    QVClientInformation clock = Applet("Clock", "/opt/applets/clock");
    m_store->ClientConfigurationRequestedByUser(&clock);
    LCDDBDevicePermission permission {0x01, 5001, 2, {}};
    m_store->ClientDevicePermissionUpdatedByUser(&clock, &permission);
    // With the thread stopped nothing can run later, so an immediate check is enough. It also
    // shows that requests do not fall back to the sender's thread.
    EXPECT_TRUE(session->Calls().empty());
}

TEST_F(AppletManager, GoDownTakesEverySessionDown)
{
    int takenDown = 0;
    for (const char* name : {"A", "B", "C"})
        Connect(Applet(name, QStringLiteral("/opt/applets/") + name), &takenDown);
    // TearDown calls GoDown once more, so it must also work on a manager with no sessions left.
    m_manager->GoDown();
    // The three sessions share one counter and each adds one, so 3 means that none was skipped or
    // taken down twice.
    EXPECT_EQ(takenDown, 3);
    EXPECT_EQ(m_manager->GetNumberOfClientsConnected(), 0);
    std::vector<IAppletSession*> left;
    m_manager->GetCopyOfCurrentApplets(left);
    EXPECT_TRUE(left.empty());
}
