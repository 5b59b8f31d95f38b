// The virtual LCD between its owner and a stand-in arbitrator, on a real
// device of each kind.

#include "AllocationCounter.h"
#include "LCDTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <latch>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace lcdtest;

namespace {

// The owner gets this event once for each synchronous bitmap that is done; the rows below expect
// it in category 16 with value 1.
constexpr int32_t kSyncProcessed = QVEvent::VirtualLCD::kSynchronousBitmapProcessed;

// One virtual LCD of a recording owner on a device with a stand-in arbitrator.
struct Scene {
    // The initialisers run in the order the members are declared. The maker writes through
    // &arbitrator, so that pointer has to be declared, and set to null, before the device; the
    // owner has to exist before the virtual LCD is made for it.
    explicit Scene(int lcdType)
        : type(lcdType)
        , device(plugIns.Id(lcdType), lcdType, RecordingArbitrator::Maker(&arbitrator))
        , proxy(device.CreateProxyLCDForDevice(&owner))
    {
        // Creating the virtual LCD took a reference for the owner. Holding it here makes the
        // owner's destructor give that reference back.
        owner.Hold(proxy);
    }

    // The bitmap is a local that dies on return, so whatever a row reads back later comes from
    // what the virtual LCD kept for itself.
    int Async(int priority, uint8_t fill = 0x80)
    {
        const std::vector<uint8_t> bitmap = Bitmap(type, fill);
        return proxy->SetBitmapAsynchronous(bitmap.data(), bitmap.size(), priority);
    }
    int Sync(int priority, uint8_t fill = 0x80)
    {
        const std::vector<uint8_t> bitmap = Bitmap(type, fill);
        return proxy->SetBitmapSynchronous(bitmap.data(), bitmap.size(), priority);
    }
    // Counts the calls of ChangeProxyPriority, whether an enable, a disable or a bitmap caused
    // them.
    size_t Placements() const { return arbitrator->CountOf("place"); }
    // Takes the step an arbitrator takes before it sends. This is more than a query: it can also
    // complete a pending synchronous update, so calling it once more changes what a row sees.
    bool New()
    {
        bool isNew = false, synchronous = false;
        proxy->GetReadyToSendBitmap(isNew, synchronous);
        return isNew;
    }

    int type;
    // Destruction runs from the bottom up: the owner drops its virtual LCD while the device still
    // exists, and the device goes before the plug-ins it writes to.
    PlugIns plugIns;
    RecordingArbitrator* arbitrator = nullptr;
    QVLCDDevice device;
    RecordingOwner owner;
    QVProxyLCD* proxy;
};

// The name becomes part of the GoogleTest test name, so it has to be unique and made of letters,
// digits and underscores.
struct ProxyRow {
    const char* name;
    int lcdType;
    std::function<void(Scene&)> run;
};

// GoogleTest finds this by argument lookup and prints the row's name in failures in place of the
// struct's raw bytes.
void PrintTo(const ProxyRow& row, std::ostream* out)
{
    *out << row.name;
}

class ProxyLCD : public ::testing::TestWithParam<ProxyRow> {};

} // namespace

TEST_P(ProxyLCD, Behaves)
{
    // Each row gets a fresh scene, so call counts and owner events start from nothing.
    Scene scene(GetParam().lcdType);
    GetParam().run(scene);
}

INSTANTIATE_TEST_SUITE_P(
    EdgeCases, ProxyLCD,
    ::testing::Values(
        ProxyRow {"FirstAsynchronousBitmapAtZeroIsStoredButNeverShown", QVLCDKind::kMonochrome,
                  [](Scene& s) {
                      s.proxy->SetEnabledState(true);
                      EXPECT_EQ(s.Async(0, 0x33), QVResult::kSuccess);
                      EXPECT_EQ(s.Placements(), 2u); // the enable, then the bitmap
                      EXPECT_EQ(s.proxy->GetPriority(), 0);
                      EXPECT_FALSE(s.proxy->HasNewBitmap());
                      EXPECT_FALSE(s.proxy->IsEnabledToDisplay());
                      std::vector<uint8_t> back(QVLCDKind::kMonochromeBitmapBytes, 0);
                      ASSERT_EQ(s.proxy->RetrieveCurrentBitmap(back.data(), back.size()), QVResult::kSuccess);
                      // The first four bytes are the format header, so index 4 is the first pixel
                      // byte.
                      EXPECT_EQ(back[4], 0x33);
                  }},
        ProxyRow {"SynchronousAtTheSamePrioritySkipsTheArbitratorAndCountsPending", QVLCDKind::kColor,
                  [](Scene& s) {
                      EXPECT_EQ(s.Async(100), QVResult::kSuccess);
                      // 100 falls in the group up to 128, and the virtual LCD keeps that bound,
                      // not the 100 it asked for.
                      EXPECT_EQ(s.proxy->GetPriority(), 128);
                      EXPECT_EQ(s.Sync(128), QVResult::kSuccess);
                      // 128 equals the priority already kept, so the second bitmap causes no
                      // further placement and the count stays at the one from the first.
                      EXPECT_EQ(s.Placements(), 1u);
                      EXPECT_EQ(s.proxy->PendingSynchronousUpdates(), 1);
                  }},
        ProxyRow {"SynchronousAtZeroAfterZeroIsNotQueued", QVLCDKind::kMonochrome,
                  [](Scene& s) {
                      EXPECT_EQ(s.Async(0), QVResult::kSuccess);
                      // The virtual LCD already sits at 0, so it refuses without asking the
                      // arbitrator again. The refused update must not stay pending, or the owner
                      // would later hear of a bitmap it was told was not queued.
                      EXPECT_EQ(s.Sync(0), QVResult::kNotQueued);
                      EXPECT_EQ(s.proxy->PendingSynchronousUpdates(), 0);
                      EXPECT_EQ(s.Placements(), 1u);
                      EXPECT_TRUE(s.owner.Events().empty());
                  }},
        ProxyRow {"FirstSynchronousBitmapPlacedAtZeroIsNotQueued", QVLCDKind::kColor,
                  [](Scene& s) {
                      EXPECT_EQ(s.Sync(-5), QVResult::kNotQueued);
                      EXPECT_EQ(s.proxy->PendingSynchronousUpdates(), 0);
                  }},
        ProxyRow {"TwoSynchronousBitmapsAreBothCompletedShown", QVLCDKind::kMonochrome,
                  [](Scene& s) {
                      s.Sync(128, 1);
                      s.Sync(128, 2);
                      // Two updates are pending but one frame goes out, as the second replaced the
                      // first. The write completes one and the next step the other (2, 1, 0), so
                      // the owner still hears of both.
                      EXPECT_EQ(s.proxy->PendingSynchronousUpdates(), 2);
                      EXPECT_TRUE(s.New());                  // the step takes the newest
                      s.proxy->SetBitmapCompletion(1);       // the device wrote it
                      EXPECT_EQ(s.proxy->PendingSynchronousUpdates(), 1);
                      EXPECT_FALSE(s.New());                 // the next step completes the other
                      EXPECT_EQ(s.proxy->PendingSynchronousUpdates(), 0);
                      EXPECT_EQ(s.owner.Events(), (std::vector<Event> {{16, kSyncProcessed, 1}, {16, kSyncProcessed, 1}}));
                  }},
        ProxyRow {"BitmapArrivingBeforeTheWriteNoticeStaysNew", QVLCDKind::kMonochrome,
                  [](Scene& s) {
                      s.Sync(128, 1);
                      EXPECT_TRUE(s.New());
                      s.Sync(128, 2);                         // arrives while the first is written
                      s.proxy->SetBitmapCompletion(1);
                      // The notice belongs to the first bitmap. Were it to complete the second as
                      // well, the owner would be told that a frame was processed which had not
                      // been sent yet.
                      EXPECT_EQ(s.proxy->PendingSynchronousUpdates(), 1);
                      EXPECT_TRUE(s.New());                  // still goes out
                      s.proxy->SetBitmapCompletion(1);
                      EXPECT_FALSE(s.New());                 // and completes once it went
                      EXPECT_EQ(s.proxy->PendingSynchronousUpdates(), 0);
                      EXPECT_EQ(s.owner.Events(), (std::vector<Event> {{16, kSyncProcessed, 1}, {16, kSyncProcessed, 1}}));
                  }},
        ProxyRow {"LostDeviceAnswersLostAndTellsTheOwnerOnce", QVLCDKind::kColor,
                  [](Scene& s) {
                      s.proxy->CompletionRoutine(64, QVEvent::Arbitrator::kGoDown, 0, nullptr);
                      // The loss is reported a second time, by another way; the owner must still
                      // get a single event.
                      s.proxy->DeviceLost();
                      EXPECT_EQ(s.owner.Events(), (std::vector<Event> {{16, QVEvent::VirtualLCD::kDeviceLost, 0}}));
                      // Starts at -1 so that the 0 below shows the call wrote the result even
                      // though it failed.
                      int buttons = -1;
                      EXPECT_EQ(s.proxy->ReadSoftButtons(buttons), QVResult::kDeviceLost);
                      EXPECT_EQ(buttons, 0);
                      LCDDetails details {};
                      EXPECT_EQ(s.proxy->GetId(), QVResult::kDeviceLost);
                      EXPECT_EQ(s.proxy->GetDescription(&details), QVResult::kDeviceLost);
                      EXPECT_EQ(s.Async(128), QVResult::kDeviceLost);
                      EXPECT_EQ(s.proxy->PrivateLock(), QVResult::kDeviceLost);
                      EXPECT_EQ(s.proxy->SetAsForegroundApp(1), QVResult::kDeviceLost);
                      s.proxy->SetEnabledState(true);
                      // Neither the bitmap nor the enable above got as far as the arbitrator.
                      EXPECT_EQ(s.Placements(), 0u);
                      // The type is still answered after the loss, unlike the id and the
                      // description.
                      EXPECT_EQ(s.proxy->GetType(), 3);
                  }},
        ProxyRow {"ClosingSendsNoMoreEvents", QVLCDKind::kMonochrome,
                  [](Scene& s) {
                      // Leaves one update pending, so the completions further down would have
                      // something to report if closing did not silence them.
                      s.Sync(128);
                      EXPECT_EQ(s.proxy->GoDown(), QVResult::kSuccess);
                      EXPECT_FALSE(s.proxy->IsOpen());
                      s.proxy->SoftButtonStateChanged(1, true);
                      s.proxy->SetBitmapSyncCompletion(1);
                      s.proxy->CompletionRoutine(64, QVEvent::Arbitrator::kSetBitmapCompletion, 1, nullptr);
                      bool isNew = false, synchronous = false;
                      EXPECT_EQ(s.proxy->GetReadyToSendBitmap(isNew, synchronous), QVResult::kClosing);
                      EXPECT_TRUE(s.owner.Events().empty());
                      // The end of the close is the one event that still reaches the owner after
                      // GoDown.
                      s.proxy->ProcessedDeviceClose();
                      EXPECT_EQ(s.owner.Events(),
                                (std::vector<Event> {{16, QVEvent::VirtualLCD::kCloseProcessed, 0}}));
                  }},
        ProxyRow {"RetrieveCopiesThePixelsBehindTheCallersHeader", QVLCDKind::kColor,
                  [](Scene& s) {
                      s.Async(128, 0x5A);
                      // 4 header bytes and 307200 pixel bytes. The 0xEE filling shows which bytes
                      // the call leaves alone.
                      std::vector<uint8_t> buffer(307204, 0xEE);
                      ASSERT_EQ(s.proxy->RetrieveCurrentBitmap(buffer.data(), buffer.size()), QVResult::kSuccess);
                      EXPECT_EQ(std::vector<uint8_t>(buffer.begin(), buffer.begin() + 4),
                                (std::vector<uint8_t> {0xEE, 0xEE, 0xEE, 0xEE}));
                      EXPECT_EQ(std::count(buffer.begin() + 4, buffer.end(), 0x5A), 307200);
                      // 6884 bytes is a whole monochrome bitmap but too small for a colour one, so
                      // the call is refused.
                      EXPECT_EQ(s.proxy->RetrieveCurrentBitmap(buffer.data(), 6884), QVResult::kBusy);
                  }},
        ProxyRow {"DisableThenEnableRestoresThePlacement", QVLCDKind::kMonochrome,
                  [](Scene& s) {
                      s.proxy->SetEnabledState(true);
                      s.Async(200);
                      EXPECT_TRUE(s.proxy->IsEnabledToDisplay());
                      s.proxy->SetEnabledState(false);
                      EXPECT_EQ(s.arbitrator->Calls().back().value, -1);
                      // That -1 must not replace the kept priority: 200 was placed as 255, and 255
                      // is what enabling asks for again.
                      EXPECT_EQ(s.proxy->GetPriority(), 255);
                      EXPECT_FALSE(s.proxy->IsEnabledToDisplay());
                      s.proxy->SetEnabledState(true);
                      EXPECT_EQ(s.arbitrator->Calls().back().value, 255);
                      EXPECT_TRUE(s.proxy->IsEnabledToDisplay());
                  }},
        ProxyRow {"MalformedBitmapsAreRefusedUnread", QVLCDKind::kMonochrome,
                  [](Scene& s) {
                      s.Async(128, 0x11);
                      std::vector<uint8_t> colour = Bitmap(QVLCDKind::kColor, 0x22);
                      // Wrong size: a colour bitmap handed to a monochrome virtual LCD.
                      EXPECT_EQ(s.proxy->SetBitmapAsynchronous(colour.data(), colour.size(), 128), QVResult::kBusy);
                      std::vector<uint8_t> wrongFormat = Bitmap(QVLCDKind::kMonochrome, 0x22);
                      // The size is now right and just the format header is wrong, so this reaches
                      // the format check on its own.
                      wrongFormat[0] = 3;
                      EXPECT_EQ(s.proxy->SetBitmapSynchronous(wrongFormat.data(), wrongFormat.size(), 128),
                                QVResult::kBusy);
                      EXPECT_EQ(s.proxy->SetBitmapAsynchronous(nullptr, 6884, 128), QVResult::kBusy);
                      EXPECT_EQ(s.proxy->PendingSynchronousUpdates(), 0);
                      std::vector<uint8_t> back(6884);
                      s.proxy->RetrieveCurrentBitmap(back.data(), back.size());
                      // The frame from before the refused calls is still the stored one.
                      EXPECT_EQ(back[100], 0x11);
                  }},
        ProxyRow {"LockIsGrantedOnceAndOnlyItsHolderUnlocks", QVLCDKind::kMonochrome,
                  [](Scene& s) {
                      EXPECT_EQ(s.proxy->PrivateUnLock(), QVResult::kBusy);
                      EXPECT_EQ(s.proxy->PrivateLock(), QVResult::kSuccess);
                      EXPECT_EQ(s.proxy->PrivateUnLock(), QVResult::kSuccess);
                      // A lock the arbitrator denies must not be remembered as held, or the unlock
                      // after it would succeed.
                      s.arbitrator->grantLock = false;
                      EXPECT_EQ(s.proxy->PrivateLock(), QVResult::kBusy);
                      EXPECT_EQ(s.proxy->PrivateUnLock(), QVResult::kBusy);
                  }},
        ProxyRow {"ForegroundNeedsAnEnabledVirtualLCD", QVLCDKind::kColor,
                  [](Scene& s) {
                      EXPECT_EQ(s.proxy->SetAsForegroundApp(1), QVResult::kBusy);
                      s.proxy->SetEnabledState(true);
                      EXPECT_EQ(s.proxy->SetAsForegroundApp(1), QVResult::kSuccess);
                      s.proxy->RemoveFromForeground();
                      EXPECT_EQ(s.arbitrator->CountOf("leave-foreground"), 1u);
                  }},
        ProxyRow {"NameAndPathIdentifyTheClient", QVLCDKind::kMonochrome,
                  [](Scene& s) {
                      s.proxy->SetName(QStringLiteral("Clock"));
                      s.proxy->SetPath(QStringLiteral("/opt/Clock"));
                      // A null name leaves the earlier one in place, as the check below shows.
                      s.proxy->SetName(QString());
                      EXPECT_TRUE(s.proxy->IsClientInformationValid(QStringLiteral("Clock"), QStringLiteral("/opt/Clock")));
                      // The comparison is case-sensitive.
                      EXPECT_FALSE(s.proxy->IsClientInformationValid(QStringLiteral("clock"), QStringLiteral("/opt/Clock")));
                      QString name, path = QStringLiteral("kept");
                      // Without a place for the name nothing is written, not even the path,
                      // although one was set above. A missing path, by contrast, does not keep the
                      // name from being given.
                      s.proxy->GiveClientInformation(nullptr, &path);
                      EXPECT_EQ(path, QStringLiteral("kept"));
                      s.proxy->GiveClientInformation(&name, nullptr);
                      EXPECT_EQ(name, QStringLiteral("Clock"));
                  }},
        ProxyRow {"TakingAndSendingNeverAllocate", QVLCDKind::kColor,
                  [](Scene& s) {
                      const std::vector<uint8_t> bitmap = Bitmap(QVLCDKind::kColor, 0x44);
                      // The first two frames, each made current, make the
                      // two buffers that later frames take turns in.
                      for (int i = 0; i < 2; ++i) {
                          s.proxy->SetBitmapAsynchronous(bitmap.data(), bitmap.size(), 255);
                          s.proxy->CopyNewBitmapOntoCurrentBitmap();
                      }
                      s.device.DontAccessExternalDevice(true);
                      bool isNew = false, synchronous = false;
                      // Starts after the bitmap, both buffers and the flags exist, so it counts
                      // the loop alone; the loop has no assertions, which might allocate
                      // themselves.
                      AllocationCounter counter;
                      // Several rounds of two frames each, so that both buffers are taken again
                      // and a buffer made on reuse would be counted.
                      for (int i = 0; i < 3; ++i) {
                          s.proxy->SetBitmapAsynchronous(bitmap.data(), bitmap.size(), 255);
                          s.proxy->SetBitmapSynchronous(bitmap.data(), bitmap.size(), 255);
                          s.proxy->GetReadyToSendBitmap(isNew, synchronous);
                          s.proxy->CopyNewBitmapOntoCurrentBitmap();
                          s.proxy->SendBitmapToDeviceCalledByArbitrator();
                          s.proxy->AreNewAndCurrentBitmapsTheSame();
                      }
                      EXPECT_EQ(counter.Count(), 0u);
                  }},
        // An applet's colour frame is kept where its request was read: the
        // frame made current and written is that very one, not a copy, and
        // it is let go of once a newer one is current.
        ProxyRow {"CurrentFrameIsTheFrameHandedIn", QVLCDKind::kColor,
                  [](Scene& s) {
                      const auto handIn = [&s](uint8_t fill) {
                          const std::vector<uint8_t> bitmap = Bitmap(QVLCDKind::kColor, fill);
                          auto bytes = std::make_shared<std::vector<uint8_t>>(bitmap);
                          const uint8_t* start = bytes->data();
                          // The aliasing shared_ptr points at the pixels but shares ownership of
                          // the vector, so the use count of the returned pointer tells how many
                          // holders the frame has. A copy inside the virtual LCD would leave that
                          // count at 1.
                          s.proxy->SetBitmapAsynchronous(
                              QVFrame(std::shared_ptr<const uint8_t>(bytes, start), start, bitmap.size()), 255);
                          return bytes;
                      };
                      // Held by the test, the newest and the current frame.
                      const auto first = handIn(0x21);
                      ASSERT_EQ(s.proxy->SendBitmapToDeviceCalledByArbitrator(), QVResult::kSuccess);
                      s.plugIns.color->WaitIdle();
                      EXPECT_EQ(s.plugIns.color->LastFrame(s.plugIns.colorId), Bitmap(QVLCDKind::kColor, 0x21));
                      // The test, the newest frame and the current frame: the first send made the
                      // newest one current without copying it.
                      EXPECT_EQ(first.use_count(), 3);
                      const auto second = handIn(0x22);
                      // The second frame took over the newest place, which leaves the test and the
                      // current frame as holders of the first.
                      EXPECT_EQ(first.use_count(), 2);
                      EXPECT_FALSE(s.proxy->AreNewAndCurrentBitmapsTheSame());
                      ASSERT_TRUE(s.proxy->TakeNewAsynchronousBitmap());
                      EXPECT_TRUE(s.proxy->AreNewAndCurrentBitmapsTheSame());
                      // Taking the new bitmap made the second frame current, so the test alone
                      // still holds the first.
                      EXPECT_EQ(first.use_count(), 1);
                      EXPECT_EQ(second.use_count(), 3);
                  }}),
    [](const ::testing::TestParamInfo<ProxyRow>& info) { return std::string(info.param.name); });

TEST(ProxyLCDSending, FirstSendTakesTheNewestLaterOnesTheCurrentCopy)
{
    Scene s(QVLCDKind::kMonochrome);
    s.Async(128, 0x40);
    // Nothing has been copied onto the current bitmap yet, so this first send has to fetch the
    // newest frame itself.
    ASSERT_EQ(s.proxy->SendBitmapToDeviceCalledByArbitrator(), QVResult::kSuccess);
    s.plugIns.mono->WaitIdle();
    // The arbitrator is asked for a new cycle once the write's notice is back; waiting for that
    // keeps the first write from overlapping the next send.
    ASSERT_TRUE(s.arbitrator->WaitForCall("cycle"));
    EXPECT_EQ(s.plugIns.mono->LastFrame(s.plugIns.monoId), Bitmap(QVLCDKind::kMonochrome, 0x40));

    s.Async(128, 0x41);
    EXPECT_FALSE(s.proxy->AreNewAndCurrentBitmapsTheSame());
    // Later sends take the current copy, so without this step the device would get the 0x40 frame
    // again.
    s.proxy->CopyNewBitmapOntoCurrentBitmap();
    EXPECT_TRUE(s.proxy->AreNewAndCurrentBitmapsTheSame());
    ASSERT_EQ(s.proxy->SendBitmapToDeviceCalledByArbitrator(), QVResult::kSuccess);
    s.plugIns.mono->WaitIdle();
    EXPECT_EQ(s.plugIns.mono->LastFrame(s.plugIns.monoId), Bitmap(QVLCDKind::kMonochrome, 0x41));

    // Blanks the current copy alone; the newest frame keeps its 0x41 pixels, so the two differ.
    s.proxy->ZeroOutCurrentBitmap();
    EXPECT_FALSE(s.proxy->AreNewAndCurrentBitmapsTheSame());
}

// A colour frame is 300 KB and many virtual LCDs never get one (the screen
// saver's, the menu's, an applet's while another is shown): until one comes,
// a virtual LCD holds no frame and answers as if it held a blank one.
TEST(ProxyLCDFrames, NoneIsMadeBeforeTheFirstAndTheMissingOneIsBlank)
{
    for (const int type : {QVLCDKind::kColor, QVLCDKind::kMonochrome}) {
        SCOPED_TRACE(type);
        Scene s(type);
        // Declared after the scene and so destroyed before it, which gives the reference back
        // while the device is still there.
        RecordingOwner idleOwner;
        QVProxyLCD* idle = nullptr;
        size_t made = 0;
        {
            // The block ends the counter right after creation, so the buffers made further down
            // are not counted.
            AllocationCounter counter;
            idle = s.device.CreateProxyLCDForDevice(&idleOwner);
            made = counter.Bytes();
        }
        ASSERT_NE(idle, nullptr);
        idleOwner.Hold(idle);
        // Fewer bytes than one bitmap were allocated in total, so no frame can have been made.
        EXPECT_LT(made, QVLCDKind::BitmapBytesOf(type));

        std::vector<uint8_t> back(QVLCDKind::BitmapBytesOf(type), 0xEE);
        ASSERT_EQ(idle->RetrieveCurrentBitmap(back.data(), back.size()), QVResult::kSuccess);
        // The caller's four header bytes stay 0xEE and the pixels read as zero, just as with a
        // stored frame.
        EXPECT_EQ(back, [&] {
            std::vector<uint8_t> expected(back.size(), 0);
            std::fill_n(expected.begin(), 4, uint8_t {0xEE});
            return expected;
        }());
        EXPECT_TRUE(idle->AreNewAndCurrentBitmapsTheSame());
        // Blanking and copying with no frame on either side must work and leave both equally
        // blank.
        idle->ZeroOutCurrentBitmap();
        idle->CopyNewBitmapOntoCurrentBitmap();
        EXPECT_TRUE(idle->AreNewAndCurrentBitmapsTheSame());

        // Sent before it got a frame, the device gets a blank one of its kind.
        ASSERT_EQ(idle->SendBitmapToDeviceCalledByArbitrator(), QVResult::kSuccess);
        s.plugIns.Control(type).WaitIdle();
        ASSERT_TRUE(s.arbitrator->WaitForCall("cycle")); // the write's notice is back
        // The device gets a complete bitmap, with the format header of its kind in front of the
        // zero pixels, while RetrieveCurrentBitmap leaves the header to its caller.
        EXPECT_EQ(s.plugIns.Control(type).LastFrame(s.plugIns.Id(type)), Bitmap(type, 0));

        // A frame then differs from the blank current copy until copied over.
        const std::vector<uint8_t> frame = Bitmap(type, 0x21);
        idle->SetBitmapAsynchronous(frame.data(), frame.size(), 128);
        EXPECT_FALSE(idle->AreNewAndCurrentBitmapsTheSame());
        idle->CopyNewBitmapOntoCurrentBitmap();
        EXPECT_TRUE(idle->AreNewAndCurrentBitmapsTheSame());
        // This is no longer the first send, so it takes the current copy; the frame arrives
        // because it was copied over just before.
        ASSERT_EQ(idle->SendBitmapToDeviceCalledByArbitrator(), QVResult::kSuccess);
        s.plugIns.Control(type).WaitIdle();
        EXPECT_EQ(s.plugIns.Control(type).LastFrame(s.plugIns.Id(type)), frame);
    }
}

TEST(ProxyLCDSoftButtons, ReadSoftButtonsAnswersTheHeldButtonsInPacketBits)
{
    Scene s(QVLCDKind::kMonochrome);
    s.proxy->SoftButtonStateChanged(3, true);
    s.proxy->SoftButtonStateChanged(1, true);
    int held = 0;
    s.proxy->ReadSoftButtons(held);
    // Button n is bit n - 1: button 3 gives 0x4 and button 1 gives 0x1. Releasing button 3 clears
    // its bit and leaves the other.
    EXPECT_EQ(held, 0x4 | 0x1);
    s.proxy->SoftButtonStateChanged(3, false);
    s.proxy->ReadSoftButtons(held);
    EXPECT_EQ(held, 0x1);
    // The other way in, as a notice from the arbitrator. Its value goes to the owner unchanged,
    // and as it lacks the pressed flag it stands for a release of button 2.
    s.proxy->CompletionRoutine(64, QVEvent::Arbitrator::kSoftButtonState, 2, nullptr);
    constexpr intptr_t kDown = QVEvent::VirtualLCD::kSoftButtonPressed;
    // A press carries the button number with the pressed flag added, a release the bare number, in
    // the order the changes came.
    EXPECT_EQ(s.owner.Events(), (std::vector<Event> {{16, 513, 3 | kDown}, {16, 513, 1 | kDown}, {16, 513, 3},
                                                     {16, 513, 2}}));
}

namespace {

// A stand-in arbitrator that holds the first placement it is asked for
// until the test lets it go on.
class HoldingArbitrator : public RecordingArbitrator {
public:
    using RecordingArbitrator::RecordingArbitrator;

    // The exchange returns false to the first caller alone, so that one signals its arrival and
    // blocks while later ones pass straight through. The placement is recorded after the wait, so
    // it is missing from the calls while it is held.
    int ChangeProxyPriority(QVProxyLCD* proxy, int priority) override
    {
        if (!m_held.exchange(true)) {
            entered.count_down();
            goOn.wait();
        }
        return RecordingArbitrator::ChangeProxyPriority(proxy, priority);
    }

    // Counted down by the held call; the test waits on it to know that the call is inside the
    // arbitrator.
    std::latch entered {1};
    // Counted down by the test. Until then the thread that made the held call stays blocked and
    // can't be joined.
    std::latch goOn {1};

private:
    // Atomic because placements may come from several threads, and exactly one of them may be
    // held.
    std::atomic<bool> m_held {false};
};

// Works on a snapshot of the recorded calls and keeps the names alone, so two lists can be
// compared whatever their values or threads.
std::vector<std::string> CallNames(const RecordingArbitrator& arbitrator)
{
    std::vector<std::string> names;
    for (const Call& call : arbitrator.Calls())
        names.push_back(call.what);
    return names;
}

} // namespace

// The arbitrator lets go of a virtual LCD when its device goes down or its
// close is done, and the device and arbitrator may be deleted right after:
// an owner's call already inside the arbitrator ends first, and later calls
// stop at the virtual LCD.
TEST(ProxyLCDRelease, AnOwnersCallUnderWayEndsFirstAndNoneFollows)
{
    PlugIns plugIns;
    HoldingArbitrator* arbitrator = nullptr;
    // The maker is written out here because RecordingArbitrator::Maker would build the base class,
    // which holds nobody back.
    QVLCDDevice device(plugIns.Id(QVLCDKind::kMonochrome), QVLCDKind::kMonochrome,
                       [&](QVLCDDevice& lcd) {
                           auto made = std::make_unique<HoldingArbitrator>(lcd);
                           arbitrator = made.get();
                           return std::unique_ptr<IArbitrator>(std::move(made));
                       });
    RecordingOwner owner;
    QVProxyLCD* proxy = device.CreateProxyLCDForDevice(&owner);
    owner.Hold(proxy);

    std::thread caller([&] { proxy->SetEnabledState(true); });
    // Without this wait the release could come before the owner's call has entered the arbitrator,
    // and the test would prove nothing.
    arbitrator->entered.wait();
    std::atomic<bool> released {false};
    std::thread releaser([&] {
        // Has to block until the owner's call has left the arbitrator; the flag is set after it
        // returns, so it shows when that happened.
        proxy->ReleasedByArbitrator();
        released = true;
    });
    // Time for a release that does not wait to get through and set the flag. A slow machine can at
    // worst hide such a release; it can't fail a correct one.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(released.load()) << "let go while the owner's call was inside the arbitrator";
    // Has to come before the joins, since the caller waits for it directly and the releaser
    // through the caller.
    arbitrator->goOn.count_down();
    caller.join();
    releaser.join();

    // Taken after both threads have ended, so the held placement is already in the list and can't
    // show up later as a difference.
    const std::vector<std::string> before = CallNames(*arbitrator);
    proxy->SetEnabledState(false);
    const std::vector<uint8_t> bitmap = Bitmap(QVLCDKind::kMonochrome, 0x80);
    // 200 and 100 fall in different groups, 255 and 128, so neither bitmap could skip the
    // arbitrator merely for repeating the kept priority.
    proxy->SetBitmapAsynchronous(bitmap.data(), bitmap.size(), 200);
    proxy->SetBitmapSynchronous(bitmap.data(), bitmap.size(), 100);
    EXPECT_EQ(proxy->PrivateLock(), QVResult::kBusy);
    EXPECT_EQ(proxy->SetAsForegroundApp(1), QVResult::kBusy);
    proxy->RemoveFromForeground();
    proxy->GoDown();
    // None of the calls since the release added an entry, the close included.
    EXPECT_EQ(CallNames(*arbitrator), before);
}
