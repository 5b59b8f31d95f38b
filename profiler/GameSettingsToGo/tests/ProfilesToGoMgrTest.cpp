// The profiles-to-go manager over the real device manager, profile manager,
// profile store and EDM host layer, with simulated devices whose flash the
// tests load, inspect and break.
#include "ProfileStoreFixture.h"

#include "GameSettingsToGo/CFlashImage.h"
#include "GameSettingsToGo/CProfilesToGoMgr.h"

#include "EDM/CQVD_DeviceMgr.h"
#include "EDM/DeviceEvents.h"
#include "EDM/ProductIds.h"
#include "EDMZentrikAPI/ZentrikInterface.h"
#include "FunctionTable/EDMFunctionTable.h"
#include "Model/Interface/NotificationIds.h"
#include "ProfileMgr/CProfileMgr.h"
#include "ProfileStore/CQVDProfileStoreBuilder.h"
#include "Utilities/ProfilerIdentity.h"

#include "MainLoop.h"
#include "PlugInTestSupport.h"

#include "platform/MainThreadExecutor.h"
#include "platform/UserDefaults.h"

#include <gtest/gtest.h>

#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <limits>
#include <mutex>
#include <optional>
#include <ostream>
#include <thread>
#include <vector>

#include <sys/syscall.h>
#include <unistd.h>

using edmtest::PlugInControl;
using edmtest::PlugInFolder;

namespace {

using Bytes = std::vector<unsigned char>;

// Stands for a slot without a valid image. No row uses this value as a real counter.
constexpr std::int32_t kNoImage = std::numeric_limits<std::int32_t>::min();

struct FlashNotice
{
    std::uint32_t id;
    std::uint32_t device;
    bool onMainThread;
};

// Records notifications 74 to 77 with their device, and device arrivals.
class FlashLog : public IQVD_Object
{
public:
    // Arrivals are recorded too, so that a test can wait for a device whose flash is not read or
    // whose read is being held.
    FlashLog()
    {
        for (std::uint32_t id : {NOTIFY_NEW_DEVICE, NOTIFY_FLASH_BUSY, NOTIFY_FLASH_DONE, NOTIFY_FLASH_PROFILES_READ,
                                 NOTIFY_FLASH_WRITTEN})
            RegisterForNotification(id);
    }
    // What the context means depends on the notification. For profiles read it is a handle that
    // carries the id itself and must not be dereferenced; for an arrival it points to an event;
    // for the other flash notices it points to a 32-bit id, which is copied out. A null context is
    // recorded as device 0.
    void OnNotification(std::uint32_t id, IQVD_Object*, void* context) override
    {
        std::uint32_t device = 0;
        if (id == NOTIFY_FLASH_PROFILES_READ)
            device = ProfilesToGoDeviceID(context);
        else if (id == NOTIFY_NEW_DEVICE && context)
            device = static_cast<const QVD_EVENT*>(context)->device;
        else if (context)
            std::memcpy(&device, context, sizeof device);
        std::lock_guard lock(m_Lock);
        m_Seen.push_back({id, device, platform::MainThreadExecutor::isMainThread()});
    }
    int Count(std::uint32_t id, std::uint32_t device)
    {
        std::lock_guard lock(m_Lock);
        return int(std::count_if(m_Seen.begin(), m_Seen.end(),
                                 [&](const FlashNotice& seen) { return seen.id == id && seen.device == device; }));
    }
    // The flash notifications of a device, in order.
    std::vector<std::uint32_t> Ids(std::uint32_t device)
    {
        std::lock_guard lock(m_Lock);
        std::vector<std::uint32_t> ids;
        for (const FlashNotice& seen : m_Seen) {
            // Arrivals are left out, so that expected lists need to name only the flash notices.
            if (seen.device == device && seen.id != NOTIFY_NEW_DEVICE)
                ids.push_back(seen.id);
        }
        return ids;
    }
    std::vector<FlashNotice> All()
    {
        std::lock_guard lock(m_Lock);
        return m_Seen;
    }
    void Clear()
    {
        std::lock_guard lock(m_Lock);
        m_Seen.clear();
    }

private:
    std::mutex m_Lock;
    std::vector<FlashNotice> m_Seen;
};

// The application's part: the profile manager's parse request goes to the
// profiles-to-go manager, and the test sees on which thread.
class Host : public IQVD_ProfileMgrHost
{
public:
    bool ParseDeviceProfiles(void* device, IQVD_ProfileContainer& into) override
    {
        parsedOnMainThread = platform::MainThreadExecutor::isMainThread();
        return CProfilesToGoMgr::GetInstance()->ParseDeviceProfiles(device, into);
    }
    std::atomic<bool> parsedOnMainThread{false};
};

// The kernel's thread id, to compare with the thread noted in each entry of the flash log.
std::uint64_t ThisThread()
{
    return static_cast<std::uint64_t>(::syscall(SYS_gettid));
}

// Reads four bytes, lowest first: 26, 0, 0, 0 gives 26. The caller must make sure that offset + 3
// lies within the bytes.
std::uint32_t Word(const Bytes& bytes, std::size_t offset)
{
    return std::uint32_t(bytes[offset]) | std::uint32_t(bytes[offset + 1]) << 8
        | std::uint32_t(bytes[offset + 2]) << 16 | std::uint32_t(bytes[offset + 3]) << 24;
}

// The calls of a flash log as "erase 1", "set 128", ... (reads and modes too).
std::vector<std::string> Transcript(const std::vector<EDMTestFlashCall>& calls)
{
    // Indexed by the operation number of a logged call, so the order of these names must follow
    // the kEDMTestFlash values.
    static const char* const kNames[] = {"get", "set", "erase", "commit", "next", "readpage", "flashonly", "sync"};
    std::vector<std::string> lines;
    for (const EDMTestFlashCall& call : calls) {
        std::string line = std::string(kNames[call.operation]) + " " + std::to_string(call.argument);
        // A result other than 0 is added to the line, so comparing a transcript with plain lines
        // also checks that each of those calls succeeded.
        if (call.result != 0)
            line += " -> " + std::to_string(call.result);
        lines.push_back(line);
    }
    return lines;
}

// The first erase of a transcript, or "none".
std::string FirstErase(const std::vector<EDMTestFlashCall>& calls)
{
    for (const std::string& line : Transcript(calls)) {
        if (line.rfind("erase", 0) == 0)
            return line;
    }
    return "none";
}

class ProfilesToGo : public ProfileStoreFixture
{
protected:
    // The order matters. The plug-in is in the folder before the device manager is built over it,
    // and the host is set before the profile manager is initialized. The settle wait is replaced
    // before Initialize starts the worker, since the worker calls it and nothing guards a later
    // change.
    void SetUp() override
    {
        ProfileStoreFixture::SetUp();
        m_Settings.registerDefaults({{"AutoFlashLCDEnable", true}});
        m_Folder.Add("edmtest_keyboard", "keyboard.so"); // key "40"
        m_Devices = std::make_unique<CQVD_DeviceMgr>(QString::fromStdString(m_Folder.Path()));
        m_Keyboard = std::make_unique<PlugInControl>(EDMZentrikRegistry().PlugInPath("40"));
        ASSERT_TRUE(m_Keyboard->Loaded());
        m_Profiles = std::make_unique<CProfileMgr>(m_Settings);
        m_Profiles->SetHost(&m_Host);
        m_Profiles->Initialize();
        m_ToGo = std::make_unique<CProfilesToGoMgr>(m_Settings);
        // Called on the worker thread: it notes the time asked for and returns at once, under the
        // lock that Settles takes on the test's side.
        m_ToGo->SetSettleWait([this](std::chrono::microseconds time) {
            std::lock_guard lock(m_SettleLock);
            m_Settles.push_back(time);
        });
        m_ToGo->Initialize();
    }

    // Takes things down in the reverse order. The worker is stopped first, because it may still be
    // using a device, and the main loop then runs once more for notices that were already posted.
    void TearDown() override
    {
        m_ToGo->Shutdown();
        m_ToGo.reset();
        m_Profiles->ShutDown();
        m_Profiles.reset();
        m_Keyboard.reset();
        m_Devices.reset();
        testsupport::runMainLoopOnce();
        ProfileStoreFixture::TearDown();
    }

    // A device arrives with its flash; returns once its read is over and what
    // it brought is with the profile manager.
    std::uint32_t Arrive(const Bytes& flash = {}, std::uint16_t product = kProductIDVireo)
    {
        PlugInControl* plugIn = m_Keyboard.get();
        // Without bytes the device comes with the flash the plug-in gives it, which reads as
        // erased.
        const std::uint32_t id = flash.empty()
            ? plugIn->Attach(kVendorID, product)
            : plugIn->AttachWithFlash(kVendorID, product, flash.data(), std::uint32_t(flash.size()));
        EXPECT_NE(id, 0u);
        // Notices are posted to this thread: none of this read has arrived yet.
        const int before = m_Log.Count(NOTIFY_FLASH_DONE, id);
        EXPECT_TRUE(testsupport::runMainLoopUntil([&] { return m_Log.Count(NOTIFY_FLASH_DONE, id) > before; }))
            << "read of " << id;
        testsupport::runMainLoopOnce();
        EXPECT_FALSE(m_ToGo->IsReadPending(ProfilesToGoHandle(id)));
        return id;
    }

    void Leave(std::uint32_t id)
    {
        // Waits until the name, the requests and the profiles of the device are all gone. A test
        // that plugs the same flash in again then cannot mistake what was left behind for what was
        // read back.
        ASSERT_EQ(m_Keyboard->Detach(id), 0);
        ASSERT_TRUE(testsupport::runMainLoopUntil([&] { return m_ToGo->GetDeviceName(ProfilesToGoHandle(id)).is_empty()
                                                               && !m_ToGo->IsDeviceBusy(ProfilesToGoHandle(id))
                                                               && DeviceProfiles(id).empty(); }));
    }

    // Waits until the device has seen `done` requests finished in all.
    void WaitDone(std::uint32_t id, int done)
    {
        // Counts from the last Clear of the log. The read at arrival counts as well, unless the
        // log was cleared after it.
        EXPECT_TRUE(testsupport::runMainLoopUntil([&] { return m_Log.Count(NOTIFY_FLASH_DONE, id) >= done; }))
            << "request " << done << " of " << id;
        testsupport::runMainLoopOnce();
    }

    // Commits, and says whether that queued a write: the worker is held at
    // the write's erase meanwhile, so a queued write cannot have ended
    // unseen. Then lets it run and waits for it to end.
    bool Commit(std::uint32_t id, bool force)
    {
        const int before = m_Log.Count(NOTIFY_FLASH_DONE, id);
        // Device 0 means whichever device gets there first; another test sets such a pause before
        // its device even has an id.
        m_Keyboard->PauseFlashAt(0, kEDMTestFlashErase, 1);
        m_ToGo->CommitDevice(ProfilesToGoHandle(id), force);
        const bool queued = m_ToGo->IsWritePending(ProfilesToGoHandle(id));
        // Also needed when nothing was queued: a pause left in place would catch the write of a
        // later call.
        m_Keyboard->ResumeFlash();
        if (queued)
            WaitDone(id, before + 1);
        return queued;
    }
    // A forced commit that queues nothing fails the test here. Whether the write then succeeded is
    // left to the caller, since some tests make it fail.
    void Write(std::uint32_t id) { EXPECT_TRUE(Commit(id, true)); }

    // A profile kept in the device's flash, held by the profile manager.
    IQVD_Profile* AddDeviceProfile(std::uint32_t id, const QString& guid, const QString& name, int macros = 1)
    {
        IQVD_Profile* profile = makeProfile(guid, name, QString(), macros);
        // The handle is set before the profile is added, so that the change announced by adding it
        // already leads to this device, and a commit without force has something to write.
        profile->SetProfilesToGoDeviceHandle(ProfilesToGoHandle(id));
        m_Profiles->AddNewProfile(profile);
        return profile;
    }

    std::vector<IQVD_Profile*> DeviceProfiles(std::uint32_t id)
    {
        std::vector<IQVD_Profile*> found;
        for (int n = 0; n < m_Profiles->GetProfileCount(); ++n) {
            IQVD_Profile* profile = m_Profiles->GetProfileByNo(n);
            // The handle is turned into an id only for profiles that are kept in a device, since
            // for others it names none.
            if (profile->IsProfileToGo() && ProfilesToGoDeviceID(profile->GetProfilesToGoDeviceHandle()) == id)
                found.push_back(profile);
        }
        return found;
    }

    QStringList DeviceProfileNames(std::uint32_t id)
    {
        QStringList names;
        for (IQVD_Profile* profile : DeviceProfiles(id))
            names << nameOf(profile);
        names.sort();
        return names;
    }

    // The device's profiles as one document, in the order of their GUIDs.
    QByteArray DeviceDocument(std::uint32_t id)
    {
        std::vector<IQVD_Profile*> profiles = DeviceProfiles(id);
        // Sorting takes the profile manager's own order out of the comparison, so documents made
        // before and after a replug can be compared byte for byte.
        std::sort(profiles.begin(), profiles.end(),
                  [](IQVD_Profile* a, IQVD_Profile* b) { return sidOf(a) < sidOf(b); });
        return CQVDProfileStoreBuilder::ProfilesDocument(profiles);
    }

    // The bytes of a slot image holding a set name and one profile.
    Bytes SlotImage(const QString& setName, const QString& profileName, std::int32_t counter)
    {
        // Builds the image with the production writer in the order name, profiles, STOP. The name
        // is laid out as 16-bit units, low byte first, with a closing zero unit.
        CFlashImage image;
        image.Create(kFlashSlotSize);
        std::vector<unsigned char> units;
        for (QChar character : setName) {
            units.push_back(static_cast<unsigned char>(character.unicode()));
            units.push_back(static_cast<unsigned char>(character.unicode() >> 8));
        }
        units.insert(units.end(), {0, 0});
        EXPECT_TRUE(image.AddChunk(kFlashTagName, units.data(), units.size()));
        // The last two digits of the GUID are the low byte of the counter in hexadecimal: 5 gives
        // 05 and -1 gives ff. Slots with different counters therefore hold different profiles.
        IQVD_Profile* profile = makeProfile(QStringLiteral("5107E000-0000-4000-8000-0000000000%1").arg(counter & 0xFF, 2, 16, QChar('0')),
                                            profileName);
        IQVD_ProfileContainer one;
        one.AddObject(profile);
        QByteArray document;
        m_Store.ExportToBuffer(document, &one, false);
        // The document already holds the profile as XML, so the profile can go back to its factory
        // before the chunk is made.
        m_ProfileFactory.Destroy(profile);
        EXPECT_TRUE(image.AddChunkAndCompress(kFlashTagProfiles, reinterpret_cast<const unsigned char*>(document.constData()),
                                              document.size()));
        EXPECT_TRUE(image.Commit(counter));
        // Only the used bytes are returned, so Flash leaves the rest of the slot erased.
        return Bytes(image.GetImageBuffer(), image.GetImageBuffer() + image.GetBytesUsed());
    }

    // A whole flash: erased, with the given slot images in place.
    static Bytes Flash(const Bytes& slot0, const Bytes& slot1 = {})
    {
        // Erased flash reads as 0xFF. Each image must fit its slot: slot 0 starts at byte 0 and
        // slot 1 at kFlashSlotSize.
        Bytes flash(EDM_TEST_FLASH_BYTES, 0xFF);
        std::copy(slot0.begin(), slot0.end(), flash.begin());
        std::copy(slot1.begin(), slot1.end(), flash.begin() + kFlashSlotSize);
        return flash;
    }

    // The commit counter of the image in a slot of a flash.
    static std::int32_t CounterIn(const Bytes& flash, std::uint32_t slot)
    {
        const std::size_t start = slot * kFlashSlotSize;
        if (Word(flash, start) != kFlashTagImage)
            return kNoImage;
        // The counter is the last four bytes of the image. With a header size of 12 that is 8 + 12
        // - 4 = 16, just past the STOP chunk's tag and size at offset 8.
        return static_cast<std::int32_t>(Word(flash, start + 8 + Word(flash, start + 4) - 4));
    }

    std::vector<std::chrono::microseconds> Settles()
    {
        std::lock_guard lock(m_SettleLock);
        return m_Settles;
    }

    platform::UserDefaults m_Settings{kProfilerBundleIdentifier};
    FlashLog m_Log;
    Host m_Host;
    PlugInFolder m_Folder;
    std::unique_ptr<CQVD_DeviceMgr> m_Devices;
    std::unique_ptr<PlugInControl> m_Keyboard;
    std::unique_ptr<CProfileMgr> m_Profiles;
    std::unique_ptr<CProfilesToGoMgr> m_ToGo;
    std::mutex m_SettleLock;
    std::vector<std::chrono::microseconds> m_Settles;
};

const QString kGuidA = "AAAAAAAA-0000-4000-8000-00000000000A";
const QString kGuidB = "BBBBBBBB-0000-4000-8000-00000000000B";

} // namespace

// Follows one device through a read and three writes. Writes 1, 2 and 3 go to slots 0, 1 and 0
// with counters 1, 2 and 3, and after the second write the slot not written is compared byte for
// byte.
TEST_F(ProfilesToGo, WrittenSlotHoldsTheImageBytesAndTheOtherSlotKeepsTheLastOne)
{
    const std::uint32_t id = Arrive();
    void* handle = ProfilesToGoHandle(id);
    // Taking the calls also empties the log, so the next take holds the write alone. A slot has
    // 32768 / 256 = 128 pages, which makes page 128 the first of slot 1.
    EXPECT_EQ(Transcript(m_Keyboard->TakeFlashCalls(id)),
              (std::vector<std::string>{"flashonly 1", "readpage 0", "next 0", "readpage 128", "next 128",
                                        "flashonly 0"}))
        << "erased flash: one page of each slot";
    EXPECT_EQ(m_Log.Ids(id), (std::vector<std::uint32_t>{NOTIFY_FLASH_BUSY, NOTIFY_FLASH_DONE})) << "no 76";

    AddDeviceProfile(id, kGuidA, "Racing");
    ASSERT_TRUE(m_ToGo->SetDeviceName(handle, "Go"));
    // Made before the write, to be compared later with what the flash holds.
    const QByteArray document = DeviceDocument(id);
    m_Log.Clear();
    Write(id);
    EXPECT_EQ(m_Log.Ids(id), (std::vector<std::uint32_t>{NOTIFY_FLASH_BUSY, NOTIFY_FLASH_WRITTEN, NOTIFY_FLASH_DONE}));

    const Bytes flash = m_Keyboard->DumpFlash(id);
    // The header takes 8 bytes and the name chunk 14, so the profiles chunk starts at 22, its size
    // lies at 26 and its stream at 30. The 12 bytes of STOP follow the stream.
    const std::uint32_t streamSize = Word(flash, 26);
    const std::size_t used = 30 + streamSize + 12;
    const Bytes head{'0', '3', 'V', 'O'};
    EXPECT_EQ(Bytes(flash.begin(), flash.begin() + 4), head);
    EXPECT_EQ(Word(flash, 4), used - 8);
    EXPECT_EQ(Bytes(flash.begin() + 8, flash.begin() + 26),
              (Bytes{'E', 'M', 'A', 'N', 6, 0, 0, 0, 'G', 0, 'o', 0, 0, 0, 'P', 'V', 'Q', 'Z'}));
    // 16 bytes more than expected, so that a slightly longer document shows as a difference and
    // not just as a failed uncompress.
    Bytes xml(std::size_t(document.size()) + 16);
    uLongf xmlSize = uLongf(xml.size());
    ASSERT_EQ(uncompress(xml.data(), &xmlSize, flash.data() + 30, streamSize), Z_OK);
    EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(xml.data()), qsizetype(xmlSize)), document);
    EXPECT_EQ(Bytes(flash.begin() + 30 + streamSize, flash.begin() + used),
              (Bytes{'P', 'O', 'T', 'S', 4, 0, 0, 0, 1, 0, 0, 0}));
    // Rounds up to whole pages: 300 used bytes would take (300 + 255) / 256 = 2 pages.
    const std::size_t pages = (used + 255) / 256;
    EXPECT_TRUE(std::all_of(flash.begin() + used, flash.begin() + pages * 256, [](unsigned char b) { return b == 0; }))
        << "zeros to the page end";
    EXPECT_TRUE(std::all_of(flash.begin() + pages * 256, flash.end(), [](unsigned char b) { return b == 0xFF; }));

    const std::vector<EDMTestFlashCall> calls = m_Keyboard->TakeFlashCalls(id);
    // The whole write in order: the device enters flash-only mode, one slot is erased, its pages
    // are set in ascending order, the two commit calls follow, and the mode is left last.
    std::vector<std::string> expected{"flashonly 1", "erase 0"};
    for (std::size_t page = 0; page < pages; ++page)
        expected.push_back("set " + std::to_string(page));
    expected.insert(expected.end(), {"commit 0", "commit 1", "flashonly 0"});
    EXPECT_EQ(Transcript(calls), expected);
    for (const EDMTestFlashCall& call : calls)
        EXPECT_NE(call.thread, ThisThread()) << "flash input and output stay off the main thread";
    EXPECT_EQ(Settles(), std::vector<std::chrono::microseconds>(2, std::chrono::microseconds(500000)))
        << "after the read and after the write";

    // The next writes alternate; the other slot keeps the last good image.
    Write(id);
    Bytes after = m_Keyboard->DumpFlash(id);
    std::vector<std::string> second{"flashonly 1", "erase 1"};
    for (std::size_t page = 0; page < pages; ++page)
        second.push_back("set " + std::to_string(128 + page));
    second.insert(second.end(), {"commit 0", "commit 1", "flashonly 0"});
    EXPECT_EQ(Transcript(m_Keyboard->TakeFlashCalls(id)), second);
    EXPECT_EQ(CounterIn(after, 1), 2);
    // Writing slot 1 must leave every byte of slot 0 as it was, as that is the image to fall back
    // on if a write is cut off.
    EXPECT_TRUE(std::equal(flash.begin(), flash.begin() + kFlashSlotSize, after.begin()));
    Write(id);
    after = m_Keyboard->DumpFlash(id);
    EXPECT_EQ(CounterIn(after, 0), 3);
    EXPECT_EQ(CounterIn(after, 1), 2);
}

// A slot whose header claims more than the slot holds costs one page; one
// that claims all of it is read to its last page and no further. Neither
// is taken.
TEST_F(ProfilesToGo, SlotReaderStaysWithinItsSlot)
{
    struct Row
    {
        std::uint32_t headerSize;
        int pagesRead;
    };
    // 40000 is more than the 32768 bytes of a slot. 0xFFFFFFF8 plus the 8 header bytes would wrap
    // to 0 in 32 bits and seem to fit. The last row gives 32752 + 8 = 32760 bytes, which reach
    // into page 128 of 128.
    for (const Row row : {Row{40000, 1}, Row{0xFFFFFFF8, 1}, Row{kFlashSlotSize - 16, 128}}) {
        Bytes slot(kFlashPageSize, 0xFF);
        const Bytes header{'0', '3', 'V', 'O', static_cast<unsigned char>(row.headerSize),
                           static_cast<unsigned char>(row.headerSize >> 8), static_cast<unsigned char>(row.headerSize >> 16),
                           static_cast<unsigned char>(row.headerSize >> 24)};
        std::copy(header.begin(), header.end(), slot.begin());
        const std::uint32_t id = Arrive(Flash(slot, slot));
        int pages[2] = {0, 0};
        // The number of a page divided by 128 gives its slot: 127 belongs to slot 0 and 128 to
        // slot 1.
        for (const EDMTestFlashCall& call : m_Keyboard->TakeFlashCalls(id)) {
            if (call.operation == kEDMTestFlashNext)
                ++pages[call.argument / 128];
        }
        EXPECT_EQ(pages[0], row.pagesRead) << row.headerSize;
        EXPECT_EQ(pages[1], row.pagesRead) << row.headerSize;
        // An image read to its full length is announced even though it has no STOP chunk. It is
        // refused when it is parsed, so no profiles arrive in any row.
        EXPECT_EQ(m_Log.Count(NOTIFY_FLASH_PROFILES_READ, id), row.pagesRead == 128 ? 1 : 0);
        EXPECT_TRUE(DeviceProfiles(id).empty());
        Leave(id);
        m_Log.Clear();
    }
}

// What the two slots hold when the device arrives, which of them must be taken, and where the next
// write must go with which counter.
struct SlotChoice
{
    const char* what;
    std::int32_t counter0; // kNoImage: no valid image
    std::int32_t counter1;
    const char* handedOver; // the profile and set that come back, or none
    std::uint32_t nextSlot;
    std::int32_t nextCounter;
};

void PrintTo(const SlotChoice& row, std::ostream* out)
{
    *out << row.what;
}

class ProfilesToGoSlots : public ProfilesToGo, public testing::WithParamInterface<SlotChoice>
{
};

TEST_P(ProfilesToGoSlots, TheNewerValidSlotIsHandedOverAndTheOtherIsWrittenNext)
{
    const SlotChoice& row = GetParam();
    auto slot = [&](std::int32_t counter, const QString& which) {
        // An erased page in place of an image makes the slot invalid. Otherwise the set and the
        // profile are named after their slot, so the names that arrive tell which slot was taken.
        return counter == kNoImage ? Bytes(kFlashPageSize, 0xFF) : SlotImage("set " + which, "profile " + which, counter);
    };
    const std::uint32_t id = Arrive(Flash(slot(row.counter0, "0"), slot(row.counter1, "1")));
    void* handle = ProfilesToGoHandle(id);
    if (row.handedOver) {
        EXPECT_EQ(DeviceProfileNames(id), QStringList{QStringLiteral("profile %1").arg(row.handedOver)});
        EXPECT_EQ(m_ToGo->GetDeviceName(handle).c_str(), QStringLiteral("set %1").arg(row.handedOver));
        EXPECT_TRUE(m_Host.parsedOnMainThread);
    } else {
        EXPECT_TRUE(DeviceProfiles(id).empty());
        EXPECT_TRUE(m_ToGo->GetDeviceName(handle).is_empty());
    }

    // Drops the calls of the read, so that the erase found below belongs to the write.
    m_Keyboard->TakeFlashCalls(id);
    Write(id);
    EXPECT_EQ(FirstErase(m_Keyboard->TakeFlashCalls(id)), "erase " + std::to_string(row.nextSlot));
    EXPECT_EQ(CounterIn(m_Keyboard->DumpFlash(id), row.nextSlot), row.nextCounter);
}

// The next write goes to the slot that was not taken, with the taken counter plus one: 5 and 6
// give slot 0 and 7. In SignedComparison -1 is older than 2, though as an unsigned number it would
// be the largest. At the maximum the counter stays where it is instead of overflowing, and with no
// valid image writing starts at slot 0 with 1.
INSTANTIATE_TEST_SUITE_P(
    Counters, ProfilesToGoSlots,
    testing::Values(SlotChoice{"SlotOneNewer", 5, 6, "1", 0, 7}, SlotChoice{"SlotZeroNewer", 9, 3, "0", 1, 10},
                    SlotChoice{"EqualTakesSlotZero", 6, 6, "0", 1, 7},
                    SlotChoice{"SignedComparison", 2, -1, "0", 1, 3},
                    SlotChoice{"OnlySlotOneValid", kNoImage, 4, "1", 0, 5},
                    SlotChoice{"OnlySlotZeroValid", 8, kNoImage, "0", 1, 9},
                    SlotChoice{"NeitherValid", kNoImage, kNoImage, nullptr, 0, 1},
                    SlotChoice{"CounterStaysAtItsMaximum", std::numeric_limits<std::int32_t>::max(), 3, "0", 1,
                               std::numeric_limits<std::int32_t>::max()}),
    [](const testing::TestParamInfo<SlotChoice>& info) { return info.param.what; });

// The nth call of the operation fails, counted from when the fault is set: the set operation with
// 3 lets two pages through first.
struct WriteFault
{
    const char* what;
    std::int32_t operation;
    std::uint32_t nth;
};

void PrintTo(const WriteFault& row, std::ostream* out)
{
    *out << row.what;
}

class ProfilesToGoFaults : public ProfilesToGo, public testing::WithParamInterface<WriteFault>
{
protected:
    // A device whose slot 0 holds counter 5 over several pages, with the set
    // renamed since, and a write that fails.
    std::uint32_t FailedWrite()
    {
        // Slot 1 is left erased, so slot 0 is the one taken and the write that fails is aimed at
        // slot 1.
        const std::uint32_t id = Arrive(Flash(SlotImage(m_OldName, "profile", 5)));
        EXPECT_EQ(m_ToGo->GetDeviceName(ProfilesToGoHandle(id)).c_str(), m_OldName);
        m_Before = m_Keyboard->DumpFlash(id);
        // 480 units take 960 bytes, so the image spans more than three pages and the fault at the
        // third page write is sure to be reached.
        m_ToGo->SetDeviceName(ProfilesToGoHandle(id), QString("New set ").repeated(60));
        // Set only after the arrival, so the read is over and the fault meets the write.
        m_Keyboard->FlashFaultAt(id, GetParam().operation, EDM_WRITE_FAILED, GetParam().nth);
        m_Log.Clear();
        m_Keyboard->TakeFlashCalls(id);
        Write(id);
        EXPECT_EQ(m_Log.Ids(id), (std::vector<std::uint32_t>{NOTIFY_FLASH_BUSY, NOTIFY_FLASH_DONE})) << "no 77";
        const Bytes after = m_Keyboard->DumpFlash(id);
        EXPECT_TRUE(std::equal(m_Before.begin(), m_Before.begin() + kFlashSlotSize, after.begin()))
            << "slot 0 untouched";
        // The device must have left flash-only mode although the write failed, or it would go on
        // sending no key events.
        EXPECT_FALSE(m_Keyboard->State(id).flashOnly);
        return id;
    }

    const QString m_OldName = QString("Old set ").repeated(20);
    Bytes m_Before;
};

// Slot and counter move on only after a successful write, so the second try erases slot 1 again
// and still writes 5 + 1 = 6. A try aimed at slot 0 would erase the only good image.
TEST_P(ProfilesToGoFaults, FailedWriteGoesToTheSameSlotWithTheSameCounterNextTime)
{
    const std::uint32_t id = FailedWrite();
    m_Keyboard->TakeFlashCalls(id);
    Write(id);
    EXPECT_EQ(FirstErase(m_Keyboard->TakeFlashCalls(id)), "erase 1");
    EXPECT_EQ(CounterIn(m_Keyboard->DumpFlash(id), 1), 6);
    // The log was cleared before the failed write, so the one notice comes from the second try.
    EXPECT_EQ(m_Log.Count(NOTIFY_FLASH_WRITTEN, id), 1);
}

// Plugs the flash back in as the failed write left it. Slot 1 is erased or holds the first pages
// of an image whose STOP chunk was not written, so the reader has to fall back on slot 0.
TEST_P(ProfilesToGoFaults, FailedWriteReadsBackAsTheOldProfiles)
{
    const std::uint32_t id = FailedWrite();
    const Bytes flash = m_Keyboard->DumpFlash(id);
    Leave(id);
    const std::uint32_t again = Arrive(flash);
    EXPECT_EQ(m_ToGo->GetDeviceName(ProfilesToGoHandle(again)).c_str(), m_OldName);
    EXPECT_EQ(DeviceProfileNames(again), QStringList{"profile"});
}

INSTANTIATE_TEST_SUITE_P(Faults, ProfilesToGoFaults,
                         testing::Values(WriteFault{"EraseFails", kEDMTestFlashErase, 1},
                                         WriteFault{"FirstPageWriteFails", kEDMTestFlashSet, 1},
                                         WriteFault{"CutOffAfterTheFirstPage", kEDMTestFlashSet, 2},
                                         WriteFault{"CutOffMidway", kEDMTestFlashSet, 3}),
                         [](const testing::TestParamInfo<WriteFault>& info) { return info.param.what; });

// Holds the worker in the middle of the first device's write while a write for the second waits
// behind it, then unplugs the first. Its request must go at once, and the second's must stay and
// run once the worker is free.
TEST_F(ProfilesToGo, UnpluggingMidWriteDropsOnlyThatDevicesRequests)
{
    const std::uint32_t first = Arrive();
    const std::uint32_t second = Arrive();
    // 360 units take 720 bytes, so the image needs at least three pages and the pause at the
    // second page write is reached.
    m_ToGo->SetDeviceName(ProfilesToGoHandle(first), QString("first ").repeated(60));
    m_ToGo->SetDeviceName(ProfilesToGoHandle(second), "second");
    m_Log.Clear();

    m_Keyboard->PauseFlashAt(first, kEDMTestFlashSet, 2);
    m_ToGo->CommitDevice(ProfilesToGoHandle(first), true);
    m_ToGo->CommitDevice(ProfilesToGoHandle(second), true);
    m_Keyboard->WaitFlashPaused();
    ASSERT_TRUE(m_ToGo->IsWritePending(ProfilesToGoHandle(second)));

    ASSERT_EQ(m_Keyboard->Detach(first), 0);
    // The worker is still held at this point. The request has to leave the queue through the
    // disconnect, not because the write came to an end.
    ASSERT_TRUE(testsupport::runMainLoopUntil([&] { return !m_ToGo->IsDeviceBusy(ProfilesToGoHandle(first)); }));
    EXPECT_TRUE(m_ToGo->IsWritePending(ProfilesToGoHandle(second)));
    m_Keyboard->ResumeFlash();

    WaitDone(second, 1);
    // The interrupted write still ends with a done notice, which takes back the busy one, but no
    // written notice may appear.
    EXPECT_EQ(m_Log.Ids(first), (std::vector<std::uint32_t>{NOTIFY_FLASH_BUSY, NOTIFY_FLASH_DONE}));
    EXPECT_EQ(m_Log.Ids(second), (std::vector<std::uint32_t>{NOTIFY_FLASH_BUSY, NOTIFY_FLASH_WRITTEN, NOTIFY_FLASH_DONE}));
    EXPECT_EQ(CounterIn(m_Keyboard->DumpFlash(second), 0), 1);
    EXPECT_FALSE(m_ToGo->IsAnyWritePending());
}

// nameUnits counts 16-bit units without the closing zero and must be at least 1, as the first unit
// is a fixed letter.
struct RoundTrip
{
    const char* what;
    int profiles;
    int nameUnits;
    std::size_t imageSize; // 0: not checked
};

void PrintTo(const RoundTrip& row, std::ostream* out)
{
    *out << row.what;
}

class ProfilesToGoRoundTrip : public ProfilesToGo, public testing::WithParamInterface<RoundTrip>
{
};

TEST_P(ProfilesToGoRoundTrip, SetWrittenUnpluggedAndRepluggedReadsBackEqual)
{
    const RoundTrip& row = GetParam();
    const std::uint32_t id = Arrive();
    for (int n = 0; n < row.profiles; ++n)
        AddDeviceProfile(id, QStringLiteral("C0FFEE00-0000-4000-8000-0000000000%1").arg(n, 2, 10, QChar('0')),
                         QStringLiteral("Game %1").arg(n), 3);
    // The first letter lies outside ASCII, so a name that went through a plain ASCII conversion
    // would not come back equal.
    const QString name = QString(QChar(0x00E9)) + QString(row.nameUnits - 1, QChar('x'));
    m_ToGo->SetDeviceName(ProfilesToGoHandle(id), name);
    // Taken before the write and compared after the replug, so the profiles make the whole way
    // through XML, zlib and flash.
    const QByteArray document = DeviceDocument(id);
    Write(id);
    ASSERT_EQ(m_Log.Count(NOTIFY_FLASH_WRITTEN, id), 1);
    const Bytes flash = m_Keyboard->DumpFlash(id);
    if (row.imageSize) {
        // The word at offset 4 leaves out the header's own 8 bytes, which are added back here.
        EXPECT_EQ(Word(flash, 4) + 8, row.imageSize);
    }

    Leave(id);
    const std::uint32_t again = Arrive(flash);
    EXPECT_EQ(m_ToGo->GetDeviceName(ProfilesToGoHandle(again)).c_str(), name);
    EXPECT_EQ(DeviceDocument(again), document);
}

// The 30 bytes are 8 of image header, 8 of name chunk header, 2 of closing zero unit and 12 of
// STOP. 16285 units give 32600 bytes, past the 32512 that 127 pages hold. 16364 units give 32758,
// which with the 8 bytes held back leaves 2 free in the slot.
INSTANTIATE_TEST_SUITE_P(Sets, ProfilesToGoRoundTrip,
                         testing::Values(RoundTrip{"TwoProfilesAndAName", 2, 12, 0},
                                         RoundTrip{"NameOnly", 0, 3, 36},
                                         // 30 bytes of chunks around a name of n units: 30 + 2n.
                                         RoundTrip{"ImageNeedingTheLastPage", 0, 16285, 32600},
                                         RoundTrip{"LargestImage", 0, 16364, 32758}),
                         [](const testing::TestParamInfo<RoundTrip>& info) { return info.param.what; });

// 16365 units give 30 + 32730 = 32760 bytes, the first size that is refused. One unit less is
// written, which also shows that a refused commit does not keep the device from a later one.
TEST_F(ProfilesToGo, SetTooBigForASlotQueuesNothing)
{
    const std::uint32_t id = Arrive();
    void* handle = ProfilesToGoHandle(id);
    // 32760 bytes would leave no free byte, and the reader would refuse them.
    for (int units : {16365, 20000}) {
        m_ToGo->SetDeviceName(handle, QString(units, QChar('x')));
        EXPECT_FALSE(Commit(id, true)) << units;
    }
    m_ToGo->SetDeviceName(handle, QString(16364, QChar('x')));
    EXPECT_TRUE(Commit(id, true));
    EXPECT_EQ(m_Log.Count(NOTIFY_FLASH_WRITTEN, id), 1);
}

// A document that would compress into the slot but that no reader may take
// back: it uncompresses beyond the 16 MiB allowed.
TEST_F(ProfilesToGo, DocumentTooLargeToReadBackQueuesNothing)
{
    const std::uint32_t id = Arrive();
    void* handle = ProfilesToGoHandle(id);
    IQVD_Profile* profile = makeProfile(kGuidA, "Huge", QString(), 0);
    // BeginConstruction comes first, the settings follow, and GetProduct hands over the finished
    // macro.
    m_MacroFactory.BeginConstruction();
    m_MacroFactory.SetMacroFamily(QVDM_SHELL);
    m_MacroFactory.GenerateSID();
    m_MacroFactory.SetName("long command");
    // 17 MiB of one letter shrink to some 17 KB, which would fit a slot of 32768 bytes. Only the
    // uncompressed size can be the reason for the refusal.
    m_MacroFactory.SetShellCmd(QString(17 * 1024 * 1024, QChar('a')), "/tmp");
    profile->AddMacro(m_MacroFactory.GetProduct());
    profile->SetProfilesToGoDeviceHandle(handle);
    m_Profiles->AddNewProfile(profile);
    EXPECT_FALSE(Commit(id, true));
}

// The gameboard's flash stays busy after each page written until its busy
// bit falls; its plug-in waits for that. (The simulated gameboard plug-in
// offers no page write, so the keyboard plug-in plays the gameboard.)
TEST_F(ProfilesToGo, GameboardThatStaysBusyAfterEachWriteReadsBack)
{
    const std::uint32_t id = Arrive({}, kProductIDLark);
    m_Keyboard->BusyAfterWrite(id, true);
    AddDeviceProfile(id, kGuidA, "Stick game", 4);
    // 320 units take 640 bytes, so several pages are written and the device turns busy more than
    // once during the write.
    m_ToGo->SetDeviceName(ProfilesToGoHandle(id), QString("pad ").repeated(80));
    const QByteArray document = DeviceDocument(id);
    Write(id);
    ASSERT_EQ(m_Log.Count(NOTIFY_FLASH_WRITTEN, id), 1);
    const Bytes flash = m_Keyboard->DumpFlash(id);
    Leave(id);
    const std::uint32_t again = Arrive(flash, kProductIDLark);
    EXPECT_EQ(DeviceDocument(again), document);
}

// A change allows one write without force, and queuing that write uses the change up. A further
// commit does nothing until the next change notice.
TEST_F(ProfilesToGo, CommitsWithoutForceWriteOnlyChangedSets)
{
    const std::uint32_t id = Arrive();
    void* handle = ProfilesToGoHandle(id);
    IQVD_Profile* profile = AddDeviceProfile(id, kGuidA, "Racing"); // a change: 15
    EXPECT_TRUE(Commit(id, false));
    EXPECT_FALSE(Commit(id, false)) << "nothing changed since";
    m_Dispatcher.SendNotification(NOTIFY_PROFILE_CHANGED, nullptr, profile);
    EXPECT_TRUE(Commit(id, false));

    // Leaving a profile of a device's flash commits every changed device.
    m_Dispatcher.SendNotification(NOTIFY_PROFILE_CHANGED, nullptr, profile);
    // The worker is held before the notice is sent, so the write it queues is still pending when
    // the next check looks.
    m_Keyboard->PauseFlashAt(0, kEDMTestFlashErase, 1);
    m_Dispatcher.SendNotification(NOTIFY_PROFILE_DEACTIVATING, nullptr, profile);
    EXPECT_TRUE(m_ToGo->IsWritePending(handle));
    m_Keyboard->ResumeFlash();
    // Four requests have ended by then: the read at arrival and three writes.
    WaitDone(id, 4);
    EXPECT_EQ(m_Log.Count(NOTIFY_FLASH_WRITTEN, id), 3);
}

TEST_F(ProfilesToGo, CommitWhileTheReadIsUnderWayOrUnparsedIsIgnored)
{
    // Set before the device exists, so that its very first page read is caught.
    m_Keyboard->PauseFlashAt(0, kEDMTestFlashNext, 1);
    const std::uint32_t id = m_Keyboard->AttachWithFlash(kVendorID, kProductIDVireo, nullptr, 0);
    ASSERT_TRUE(testsupport::runMainLoopUntil([&] { return m_Log.Count(NOTIFY_NEW_DEVICE, id) > 0; }));
    void* handle = ProfilesToGoHandle(id);
    m_Keyboard->WaitFlashPaused();
    EXPECT_TRUE(m_ToGo->IsReadPending(handle));
    // Force does not override this: until the read is over and parsed, the flash may hold profiles
    // that the profile manager does not know yet.
    m_ToGo->CommitDevice(handle, true);
    EXPECT_FALSE(m_ToGo->IsWritePending(handle));

    // Read, not yet parsed: the worker has sent 76 and the main thread has
    // not run the parse.
    const Bytes flash = Flash(SlotImage("kept", "kept profile", 3));
    // The flash is filled while the worker is held at its first page. Nothing has been read by
    // then, so the read that goes on finds this image.
    m_Keyboard->LoadFlash(id, flash.data(), std::uint32_t(flash.size()));
    m_Keyboard->ResumeFlash();
    // Waits without running the main loop. The parse would run from that loop, and the state
    // between read and parse would be gone.
    while (m_ToGo->IsDeviceBusy(handle) || !m_ToGo->IsParsePending(handle))
        std::this_thread::yield();
    m_ToGo->CommitDevice(handle, true);
    EXPECT_FALSE(m_ToGo->IsWritePending(handle)) << "would write the set without its profiles";

    WaitDone(id, 1);
    EXPECT_EQ(DeviceProfileNames(id), QStringList{"kept profile"});
    EXPECT_EQ(m_Log.Count(NOTIFY_FLASH_WRITTEN, id), 0);
}

TEST_F(ProfilesToGo, AutosaveWritesOnlyWhileTheDefaultProfileIsActive)
{
    const std::uint32_t id = Arrive();
    void* handle = ProfilesToGoHandle(id);
    IQVD_Profile* flashProfile = AddDeviceProfile(id, kGuidA, "Racing");
    IQVD_Profile* other = makeProfile(kGuidB, "Other");
    m_Profiles->AddNewProfile(other);
    IQVD_Profile* desktop = m_Profiles->GetDesktopProfile();
    ASSERT_NE(desktop, nullptr);
    // One round of the autosave: whether the default profile setting is on, which profile is
    // active, and whether a write must follow.
    struct Row
    {
        bool enabled;
        IQVD_Profile* active;
        bool writes;
    };
    // The first two rows each lack one condition, the enabled setting or the active desktop
    // profile, and only the last meets both. The change notice in each round makes sure that a
    // missing write is not due to an unchanged set.
    for (const Row& row : {Row{false, desktop, false}, Row{true, other, false}, Row{true, desktop, true}}) {
        m_Settings.setValue("DefaultProfileEnable", row.enabled);
        m_Settings.setValue("DefaultProfile", sidOf(desktop).toLower());
        // A change first: the profile manager forgets the active profile on it.
        m_Dispatcher.SendNotification(NOTIFY_PROFILE_CHANGED, nullptr, flashProfile);
        m_Profiles->ActivateProfile(row.active);
        const int before = m_Log.Count(NOTIFY_FLASH_DONE, id);
        // Keeps a queued write from finishing before IsWritePending is asked.
        m_Keyboard->PauseFlashAt(0, kEDMTestFlashErase, 1);
        m_ToGo->CommitAllDevices(false);
        EXPECT_EQ(m_ToGo->IsWritePending(handle), row.writes) << row.enabled << " " << nameOf(row.active).toStdString();
        m_Keyboard->ResumeFlash();
        if (row.writes)
            WaitDone(id, before + 1);
    }
    EXPECT_EQ(m_Log.Count(NOTIFY_FLASH_WRITTEN, id), 1);
}

TEST_F(ProfilesToGo, DisconnectWithoutContextForgetsEveryDevice)
{
    const std::uint32_t first = Arrive();
    const std::uint32_t second = Arrive();
    for (std::uint32_t id : {first, second})
        ASSERT_TRUE(m_ToGo->SetDeviceName(ProfilesToGoHandle(id), "set"));
    // Sent straight to the dispatcher while both devices are still plugged in. The null context
    // names no device, so the manager has to drop both.
    m_Dispatcher.SendNotification(NOTIFY_DEVICE_DISCONNECT, nullptr, nullptr);
    for (std::uint32_t id : {first, second}) {
        EXPECT_FALSE(m_ToGo->SetDeviceName(ProfilesToGoHandle(id), "set"));
        EXPECT_TRUE(m_ToGo->GetDeviceName(ProfilesToGoHandle(id)).is_empty());
    }
    // Meets the conditions of the autosave, so that nothing pending afterwards means there are no
    // devices left and not that the autosave was held back. Force rules out unchanged sets as the
    // reason.
    m_Settings.setValue("DefaultProfileEnable", true);
    m_Settings.setValue("DefaultProfile", sidOf(m_Profiles->GetDesktopProfile()));
    m_Profiles->ActivateProfile(m_Profiles->GetDesktopProfile());
    m_ToGo->CommitAllDevices(true);
    EXPECT_FALSE(m_ToGo->IsAnyWritePending());
}

// This product has no profiles in flash. It must not be tracked, which shows in SetDeviceName
// returning false, and it must see neither a flash call nor a flash notice.
TEST_F(ProfilesToGo, DeviceWithoutProfilesToGoIsNeverRead)
{
    const std::uint32_t id = m_Keyboard->Attach(kVendorID, kProductIDWren);
    ASSERT_TRUE(testsupport::runMainLoopUntil([&] { return m_Log.Count(NOTIFY_NEW_DEVICE, id) > 0; }));
    EXPECT_FALSE(m_ToGo->IsDeviceBusy(ProfilesToGoHandle(id)));
    EXPECT_FALSE(m_ToGo->SetDeviceName(ProfilesToGoHandle(id), "set")) << "not tracked";
    // The autosave's conditions are met here too, so only the missing device can explain that no
    // write is queued.
    m_Settings.setValue("DefaultProfileEnable", true);
    m_Settings.setValue("DefaultProfile", sidOf(m_Profiles->GetDesktopProfile()));
    m_Profiles->ActivateProfile(m_Profiles->GetDesktopProfile());
    m_ToGo->CommitAllDevices(true);
    EXPECT_FALSE(m_ToGo->IsAnyWritePending());
    // Whatever was queued for it would have run before this device's read.
    Arrive();
    EXPECT_TRUE(m_Keyboard->TakeFlashCalls(id).empty());
    EXPECT_TRUE(m_Log.Ids(id).empty());
}

// The setting decides about the busy notice alone. Done and written notices come in both rounds,
// since other code waits for them.
TEST_F(ProfilesToGo, BusyNoticeOnlyWhileTheLcdShowsFlashActivity)
{
    for (const bool shown : {true, false}) {
        // Changed before the device arrives, so that it already holds for the read.
        m_Settings.setValue("AutoFlashLCDEnable", shown);
        m_Log.Clear();
        const std::uint32_t id = Arrive();
        Write(id);
        const std::vector<std::uint32_t> expected = shown
            ? std::vector<std::uint32_t>{NOTIFY_FLASH_BUSY, NOTIFY_FLASH_DONE, NOTIFY_FLASH_BUSY, NOTIFY_FLASH_WRITTEN,
                                         NOTIFY_FLASH_DONE}
            : std::vector<std::uint32_t>{NOTIFY_FLASH_DONE, NOTIFY_FLASH_WRITTEN, NOTIFY_FLASH_DONE};
        EXPECT_EQ(m_Log.Ids(id), expected) << shown;
        for (const FlashNotice& seen : m_Log.All()) {
            if (seen.id != NOTIFY_NEW_DEVICE) {
                EXPECT_TRUE(seen.onMainThread) << "posted " << seen.id;
            }
        }
        Leave(id);
    }
}

using ProfilesToGoDeathTest = ProfilesToGo;

// The call runs on a thread of its own and has to stop at the main thread assertion. Id 4001
// belongs to no device that arrived, so without the assertion the call would have nothing to
// parse. GoogleTest runs suites whose names end in DeathTest before the others.
TEST_F(ProfilesToGoDeathTest, ParseOffTheMainThreadIsAProgrammingError)
{
    IQVD_ProfileContainer into;
    EXPECT_DEATH(std::thread([&] { m_ToGo->ParseDeviceProfiles(ProfilesToGoHandle(4001), into); }).join(),
                 assertionPattern("platform::MainThreadExecutor::isMainThread()"));
}
