// The profiles-to-go manager over the real device manager and profile
// manager, writing a device's profiles through the plug-ins' test builds to
// a simulated flash and reading them back after the device was plugged in
// again: the gameboard, whose busy bit falls after each erase and page, and
// the flash keyboard, which is never busy.

#include "ProfileStoreFixture.h"
#include "SimulatedFlash.h"
#include "SimulatedPlugInBus.h"
#include "SimulatedWren.h"

#include "EDM/CQVD_DeviceMgr.h"
#include "EDM/ProductIds.h"
#include "EDMZentrikAPI/ZentrikInterface.h"
#include "FunctionTable/EDMFunctionTable.h"
#include "GameSettingsToGo/CFlashImage.h"
#include "GameSettingsToGo/CProfilesToGoMgr.h"
#include "Model/Interface/NotificationIds.h"
#include "ProfileMgr/CProfileMgr.h"
#include "ProfileStore/CQVDProfileStoreBuilder.h"
#include "Utilities/ProfilerIdentity.h"

#include "MainLoop.h"
#include "PlugInTestSupport.h"

#include "platform/UserDefaults.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <ostream>

using larktest::SimulatedFlash;

namespace {

// One row of the suite: which plug-in build to load, the id its first device gets, the report
// numbers its flash listens to and how its busy bit behaves.
struct Road {
    const char* what;
    const char* builtName;
    uint32_t firstId;
    uint16_t product;
    uint8_t commandReport;
    uint8_t pageReport;
    SimulatedFlash::Busy busy;
};

// GoogleTest finds this overload by argument lookup and prints the row's short name in failures
// instead of its raw bytes.
void PrintTo(const Road& road, std::ostream* out)
{
    *out << road.what;
}

// Counts the manager's "request done" notices per device.
class DoneLog : public IQVD_Object
{
public:
    DoneLog() { RegisterForNotification(NOTIFY_FLASH_DONE); }
    void OnNotification(std::uint32_t, IQVD_Object*, void* context) override
    {
        // The context points to the device id; a notice without one is counted under id 0.
        std::uint32_t device = 0;
        if (context)
            std::memcpy(&device, context, sizeof device);
        std::lock_guard lock(m_Lock);
        ++m_Done[device];
    }
    int Done(std::uint32_t device)
    {
        std::lock_guard lock(m_Lock);
        // An id never seen is inserted with count 0, so even this read can change the map and
        // needs the lock.
        return m_Done[device];
    }

private:
    std::mutex m_Lock;
    std::map<std::uint32_t, int> m_Done;
};

class Host : public IQVD_ProfileMgrHost
{
public:
    bool ParseDeviceProfiles(void* device, IQVD_ProfileContainer& into) override
    {
        // Looked up at call time, because the profile manager gets this host before the
        // profiles-to-go manager is built.
        return CProfilesToGoMgr::GetInstance()->ParseDeviceProfiles(device, into);
    }
};

class ProfilesToGoRoad : public ProfileStoreFixture, public testing::WithParamInterface<Road>
{
protected:
    // Order matters: the plug-in must be in the folder before the device manager is built on that
    // path, and the registry lookup that leads to the bus comes after that manager exists.
    void SetUp() override
    {
        ProfileStoreFixture::SetUp();
        const Road& road = GetParam();
        m_Settings.registerDefaults({{"AutoFlashLCDEnable", true}});
        m_Folder.Add(road.builtName, "device.so");
        m_Devices = std::make_unique<CQVD_DeviceMgr>(QString::fromStdString(m_Folder.Path()));
        m_PlugIn = std::make_unique<LoadedSimulatedPlugIn>(
            EDMZentrikRegistry().GetInterface(CDeviceID(road.firstId), kEDMGeneralInterface));
        ASSERT_NE(m_PlugIn->Bus(), nullptr);
        // Clears whatever an earlier test may have left on this plug-in's bus.
        m_PlugIn->Bus()->Reset();
        m_Profiles = std::make_unique<CProfileMgr>(m_Settings);
        m_Profiles->SetHost(&m_Host);
        m_Profiles->Initialize();
        m_ToGo = std::make_unique<CProfilesToGoMgr>(m_Settings);
        // Replaces the settle wait with one that returns at once, so the test spends no real time
        // on it.
        m_ToGo->SetSettleWait([](std::chrono::microseconds) {});
        m_ToGo->Initialize();
    }

    void TearDown() override
    {
        // Undone in the reverse of SetUp: the profiles-to-go manager, then the profile manager,
        // then the device manager, with the bus still reachable through m_PlugIn until all three
        // are gone.
        m_ToGo->Shutdown();
        m_ToGo.reset();
        m_Profiles->ShutDown();
        m_Profiles.reset();
        m_Devices.reset();
        if (m_PlugIn && m_PlugIn->Bus())
            m_PlugIn->Bus()->Reset();
        m_PlugIn.reset();
        testsupport::runMainLoopOnce();
        ProfileStoreFixture::TearDown();
    }

    DeviceService Service() const { return wrentest::Service("device", GetParam().product); }

    // Plugs the device in and returns once its flash has been read.
    void PlugIn()
    {
        const uint32_t id = GetParam().firstId;
        // Counted before the attach, so a notice that comes quickly still shows as a rise. On a
        // replug the count is already above 0, which is why a rise is awaited and not a fixed
        // number.
        const int before = m_Done.Done(id);
        m_PlugIn->Bus()->Attach(Service());
        ASSERT_TRUE(m_PlugIn->Bus()->WaitUntilReported());
        ASSERT_TRUE(testsupport::runMainLoopUntil([&] { return m_Done.Done(id) > before; }));
        testsupport::runMainLoopOnce();
    }
    void Unplug()
    {
        const uint32_t id = GetParam().firstId;
        m_PlugIn->Bus()->Detach(Service());
        ASSERT_TRUE(m_PlugIn->Bus()->WaitUntilReported());
        // Waits until both the name and the profiles are gone, so that what a later replug shows
        // must have been read from the flash and not left over in memory.
        ASSERT_TRUE(testsupport::runMainLoopUntil(
            [&] { return m_ToGo->GetDeviceName(ProfilesToGoHandle(id)).is_empty() && DeviceProfiles(id).empty(); }));
    }

    std::vector<IQVD_Profile*> DeviceProfiles(std::uint32_t id)
    {
        std::vector<IQVD_Profile*> found;
        for (int n = 0; n < m_Profiles->GetProfileCount(); ++n) {
            IQVD_Profile* profile = m_Profiles->GetProfileByNo(n);
            if (profile->IsProfileToGo() && ProfilesToGoDeviceID(profile->GetProfilesToGoDeviceHandle()) == id)
                found.push_back(profile);
        }
        // Sorted by sid, so that two documents built from this list can be compared whatever order
        // the manager holds the profiles in.
        std::sort(found.begin(), found.end(), [](IQVD_Profile* a, IQVD_Profile* b) { return sidOf(a) < sidOf(b); });
        return found;
    }

    platform::UserDefaults m_Settings{kProfilerBundleIdentifier};
    DoneLog m_Done;
    Host m_Host;
    edmtest::PlugInFolder m_Folder;
    std::unique_ptr<CQVD_DeviceMgr> m_Devices;
    std::unique_ptr<LoadedSimulatedPlugIn> m_PlugIn;
    std::unique_ptr<CProfileMgr> m_Profiles;
    std::unique_ptr<CProfilesToGoMgr> m_ToGo;
};

} // namespace

// The full round trip: two profiles and a device name are committed, the raw flash is checked,
// then the device is replugged and both must come back.
TEST_P(ProfilesToGoRoad, SetWrittenToTheFlashComesBackEqualAfterAReplug)
{
    const Road& road = GetParam();
    const uint32_t id = road.firstId;
    void* handle = ProfilesToGoHandle(id);
    auto hid = m_PlugIn->Bus()->AddHid(Service(), DeviceDescriptor{kVendorID, road.product, 1, 0xFF00, 8, 992, 258});
    hid->SetFeatureAnswer(7, {7, 0, 0, 0});
    // The test keeps its own pointer, and the same flash stays behind the device across the
    // replug, so its bytes persist like real storage.
    auto flash = std::make_shared<SimulatedFlash>(road.commandReport, road.pageReport, road.busy);
    hid->SetResponder(flash);
    ASSERT_NO_FATAL_FAILURE(PlugIn());
    EXPECT_TRUE(DeviceProfiles(id).empty()) << "an erased flash brings nothing";

    for (const auto& [guid, name] : {std::pair{"AAAAAAAA-0000-4000-8000-00000000000A", "Racing"},
                                     std::pair{"BBBBBBBB-0000-4000-8000-00000000000B", "Flying"}}) {
        IQVD_Profile* profile = makeProfile(guid, name, QString(), 3);
        profile->SetProfilesToGoDeviceHandle(handle);
        m_Profiles->AddNewProfile(profile);
    }
    ASSERT_TRUE(m_ToGo->SetDeviceName(handle, "On the road"));
    // Taken before the commit and the replug, as the reference for the profiles read back.
    const QByteArray written = CQVDProfileStoreBuilder::ProfilesDocument(DeviceProfiles(id));
    const int before = m_Done.Done(id);
    m_ToGo->CommitDevice(handle, true);
    ASSERT_TRUE(testsupport::runMainLoopUntil([&] { return m_Done.Done(id) > before; }));

    const std::vector<uint8_t> bytes = flash->Dump();
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 4), (std::vector<uint8_t>{'0', '3', 'V', 'O'}))
        << "an image in slot 0";
    EXPECT_TRUE(std::all_of(bytes.begin() + kFlashSlotSize, bytes.end(), [](uint8_t b) { return b == 0xFF; }))
        << "slot 1 untouched";
    size_t pageWrites = 0;
    // A page report is its number, the page and 256 data bytes, 258 in all; other lengths are not
    // counted.
    for (const auto& sent : hid->Log())
        pageWrites += sent.call == SimulatedHid::Call::SetFeature && sent.report.size() == 258 ? 1 : 0;
    EXPECT_GT(pageWrites, 0u);

    ASSERT_NO_FATAL_FAILURE(Unplug());
    ASSERT_NO_FATAL_FAILURE(PlugIn());
    EXPECT_EQ(CQVDProfileStoreBuilder::ProfilesDocument(DeviceProfiles(id)), written);
    EXPECT_EQ(QString(m_ToGo->GetDeviceName(handle).c_str()), "On the road");
    EXPECT_EQ(flash->Dump(), bytes) << "reading writes nothing";
}

// Both devices run the same test. The row's name becomes the suffix of the test name, so it must
// be unique and use only characters GoogleTest accepts.
INSTANTIATE_TEST_SUITE_P(
    Devices, ProfilesToGoRoad,
    testing::Values(Road{"gameboard", "EDMLarkClientSimulated", 2001, kProductIDLark, 4, 6,
                         SimulatedFlash::Busy::RisesAndFalls},
                    Road{"keyboard", "EDMFinchClientSimulated", 7001, kProductIDFinch, 9, 8,
                         SimulatedFlash::Busy::Never}),
    [](const testing::TestParamInfo<Road>& info) { return std::string(info.param.what); });
