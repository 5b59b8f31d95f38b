#include "EDMVistrelLayerAPI/VistrelInterface.h"
#include "FunctionTable/EDMFunctionTable.h"
#include "EmulatorConnection.h"
#include "FacsimorTestSupport.h"
#include "FrameRing.h"
#include "MainLoop.h"

#include <QDBusConnectionInterface>
#include <QDBusUnixFileDescriptor>
#include <QDBusVirtualObject>
#include <QDeadlineTimer>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

using namespace facsimortest;
using emulator::kColorFrameBytes;
using emulator::kMonochromeFrameBytes;

namespace {

struct Button {
    std::uint32_t device;
    std::int32_t kind;
    int index;
    int pressed;
    bool operator==(const Button&) const = default;
};
struct Written {
    std::uint32_t device;
    ErState state;
    bool operator==(const Written&) const = default;
};

// What the host hears, registering for buttons and frames on each arrival as
// Vistrel does. An arrival is recorded once its callbacks are registered:
// frames for a device whose frame callback is not registered yet are
// reported to no one (the host's own device sends none before that), so a
// test that sent one as soon as the arrival was recorded would wait for a
// report that never comes.
struct Recorder {
    std::mutex lock;
    std::vector<Device> devices;
    // The width of each arrived device's details, read in the arrival
    // callback as Vistrel reads them (0: no details).
    std::vector<std::uint32_t> widthsAtArrival;
    std::vector<Button> buttons;
    std::vector<Written> frames;

    static void OnDevice(Device device, void* context)
    {
        auto* self = static_cast<Recorder*>(context);
        const LCDDetails* details = device.state == 1 ? EDMGetLCDDetails(device.deviceID) : nullptr;
        if (device.state == 1) {
            EDMRegisterSoftButtons(device.deviceID, &OnButton, context);
            EDMRegisterBitmapEx(device.deviceID, &OnFrame, context);
        }
        std::lock_guard guard(self->lock);
        self->devices.push_back(device);
        if (device.state == 1)
            self->widthsAtArrival.push_back(details ? details->width : 0);
    }
    static void OnButton(std::uint32_t device, ButtonDetail detail, std::uint32_t, void* context)
    {
        auto* self = static_cast<Recorder*>(context);
        std::lock_guard guard(self->lock);
        self->buttons.push_back({device, detail.kind, detail.keyIndex, detail.pressed});
        EXPECT_EQ(detail.padding[0] | detail.padding[1], 0);
    }
    static void OnFrame(std::uint32_t device, ErState state, void* context)
    {
        auto* self = static_cast<Recorder*>(context);
        std::lock_guard guard(self->lock);
        self->frames.push_back({device, state});
    }

    template <class Check>
    bool WaitFor(Check check)
    {
        return testsupport::runMainLoopUntil([&] {
            std::lock_guard guard(lock);
            return check();
        });
    }
    std::vector<std::pair<std::uint32_t, int>> DeviceEvents()
    {
        std::lock_guard guard(lock);
        std::vector<std::pair<std::uint32_t, int>> events;
        for (const Device& device : devices)
            events.emplace_back(device.deviceID, device.state);
        return events;
    }
    std::size_t FrameCount()
    {
        std::lock_guard guard(lock);
        return frames.size();
    }
};

QByteArray Frame(bool isColor, std::uint8_t seed = 0)
{
    QByteArray frame(isColor ? kColorFrameBytes : kMonochromeFrameBytes, '\0');
    auto* pixels = reinterpret_cast<std::uint8_t*>(frame.data()) + 4;
    frame[0] = isColor ? 3 : 1;
    const int width = isColor ? 320 : 160, height = isColor ? 240 : 43;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            if (isColor) {
                std::uint8_t* pixel = pixels + (y * width + x) * 4;
                pixel[0] = static_cast<std::uint8_t>(x + seed);
                pixel[1] = static_cast<std::uint8_t>(y * 2);
                pixel[2] = static_cast<std::uint8_t>(x ^ y);
                pixel[3] = static_cast<std::uint8_t>(x * 3); // ignored
            } else {
                pixels[y * width + x] = static_cast<std::uint8_t>(x * 7 + y * 13 + seed);
            }
        }
    }
    return frame;
}

// What the window must show for a frame: grey levels, or red, green and blue.
QImage Expected(const QByteArray& frame, bool isColor)
{
    const int width = isColor ? 320 : 160, height = isColor ? 240 : 43;
    const auto* pixels = reinterpret_cast<const std::uint8_t*>(frame.constData()) + 4;
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const std::uint8_t* pixel = isColor ? pixels + (y * width + x) * 4 : pixels + y * width + x;
            image.setPixel(x, y, isColor ? qRgb(pixel[0], pixel[1], pixel[2]) : qRgb(pixel[0], pixel[0], pixel[0]));
        }
    }
    return image;
}

EDMResult SetBitmap(std::uint32_t id, const QByteArray& frame)
{
    return EDMSetBitmap(id, reinterpret_cast<const std::uint8_t*>(frame.constData()),
                        static_cast<std::uint32_t>(frame.size()));
}

template <class... Types>
auto valueOf(QDBusPendingReply<Types...> reply)
{
    reply.waitForFinished();
    EXPECT_TRUE(reply.isValid()) << reply.error().message().toStdString();
    if constexpr (sizeof...(Types) > 0)
        return reply.value();
}

// Little-endian bytes written out as the records' tables give them.
struct Bytes {
    QByteArray data;
    Bytes& u32(std::uint32_t value)
    {
        for (int shift = 0; shift < 32; shift += 8)
            data.append(static_cast<char>((value >> shift) & 0xFF));
        return *this;
    }
    Bytes& text(const char* value, int size)
    {
        QByteArray field(value);
        field.resize(size, '\0');
        data.append(field);
        return *this;
    }
    Bytes& minusOne() { return u32(0xBF800000u); }
};

class MimicHost : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!QDBusConnection::sessionBus().isConnected())
            GTEST_SKIP() << "no session bus";
        const QString copy = folder.path() + QStringLiteral("/EDMMimicClient.so");
        ASSERT_TRUE(QFile::copy(QStringLiteral(MIMIC_PLUGIN), copy));
        QFile::setPermissions(copy, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        EDMInit(folder.path().toUtf8().constData());
        ASSERT_FALSE(EDMVistrelRegistry().PlugInPath("50").empty());
        EDMSetupForVistrel(&Recorder::OnDevice, &recorder);
    }
    void TearDown() override
    {
        EDMDeIntialize();
    }

    // Facsimor runs and the plug-in has subscribed: a frame for a window that
    // does not exist reaches Facsimor, which answers -13.
    bool StartFacsimor()
    {
        return facsimor.Start() && WaitConnected();
    }
    // Facsimor has mapped the plug-in's frame ring. Its answer is on the way
    // to the plug-in ahead of whatever Facsimor sends after it: once a
    // window opened later has arrived, frames go into the ring.
    bool AwaitRing()
    {
        return testsupport::runMainLoopUntil([&] { return MapsFrameRing(facsimor.Process().processId()); });
    }
    bool WaitConnected()
    {
        const QByteArray frame = Frame(false);
        return testsupport::runMainLoopUntil([&] { return SetBitmap(5050, frame) == EDM_UNKNOWN_DEVICE; });
    }
    // Opens a window as Vistrel does and waits until the host hears of it.
    std::uint32_t OpenWindow(bool isColor)
    {
        const std::size_t before = recorder.DeviceEvents().size();
        valueOf(isColor ? service->createColorEmulator() : service->CreateBlackEmulator());
        if (!recorder.WaitFor([&] { return recorder.devices.size() > before; }))
            return 0;
        return recorder.DeviceEvents().back().first;
    }

    // The test opens and closes windows as Vistrel does, as the owner of its name.
    VistrelName vistrel;
    QTemporaryDir folder;
    Recorder recorder;
    FacsimorProcess facsimor;
    std::unique_ptr<ComQuorvantFacsimorEmulatorConnectionInterface> service = vistrel.Service();
};

} // namespace

TEST_F(MimicHost, BeforeAnyFacsimorCallsAnswerTheirFallbacks)
{
    const QByteArray frame = Frame(false);
    EXPECT_EQ(SetBitmap(5001, frame), EDM_BAD_ARGUMENT);
    EXPECT_EQ(EDMGetLCDDetails(5001), nullptr);
    EXPECT_EQ(EDMGetDeviceSetting(5051), nullptr);
    EXPECT_EQ(EDMUpdateUserSttings(5001, LCDDeviceSettings {}), EDM_OK);
    EXPECT_EQ(EDMSetContrast(5001, 0.5f), -1);
    EXPECT_EQ(EDMSetBrightness(5051, 0.5f), -1);
    EXPECT_TRUE(recorder.DeviceEvents().empty());
}

TEST_F(MimicHost, FirstWindowsArriveWithTheirInitialRecords)
{
    ASSERT_TRUE(StartFacsimor());
    EXPECT_EQ(OpenWindow(false), 5001u);
    EXPECT_EQ(OpenWindow(true), 5051u);
    EXPECT_EQ(recorder.DeviceEvents(), (std::vector<std::pair<std::uint32_t, int>> {{5001, 1}, {5051, 1}}));

    const struct {
        std::uint32_t id;
        std::uint32_t family;
        const char* name;
        std::uint32_t width, height, bpp, buttons, type;
    } rows[] = {
        {5001, 0x10000001, "Monochrome Facsimor", 160, 43, 1, 4, 0},
        {5051, 0x10000002, "Color Facsimor", 320, 240, 32, 8, 1},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.id);
        const QByteArray details = Bytes {}.u32(row.family).text(row.name, 256).u32(row.width).u32(row.height)
                                       .u32(row.bpp).u32(row.buttons).u32(row.type).data;
        const QByteArray settings = Bytes {}.u32(row.family).text(row.name, 256).text("", 256).minusOne()
                                        .minusOne().minusOne().minusOne().u32(2).u32(1).u32(1).u32(3).u32(8)
                                        .u32(0).u32(0).u32(0).u32(0).u32(0).data;
        const LCDDetails* gotDetails = EDMGetLCDDetails(row.id);
        const LCDDeviceSettings* gotSettings = EDMGetDeviceSetting(row.id);
        ASSERT_NE(gotDetails, nullptr);
        ASSERT_NE(gotSettings, nullptr);
        EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(gotDetails), sizeof *gotDetails), details);
        EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(gotSettings), sizeof *gotSettings), settings);
    }
    EXPECT_EQ(EDMGetLCDDetails(5002), nullptr);
    EXPECT_EQ(EDMGetDeviceSetting(5052), nullptr);
}

TEST_F(MimicHost, SettingsGivenComeBack)
{
    ASSERT_TRUE(StartFacsimor());
    ASSERT_EQ(OpenWindow(true), 5051u);
    LCDDeviceSettings settings = *EDMGetDeviceSetting(5051);
    settings.brightness = 0.25f;
    settings.switchingAlgorithm = 1;
    std::strcpy(settings.secondText, "/usr/lib/quorvant/Applets/Clock");
    settings.reserved[4] = 77;
    EXPECT_EQ(EDMUpdateUserSttings(5051, settings), EDM_OK);
    const LCDDeviceSettings* back = EDMGetDeviceSetting(5051);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(std::memcmp(back, &settings, sizeof settings), 0);
    EXPECT_EQ(EDMUpdateUserSttings(5009, settings), EDM_OK); // dropped
    EXPECT_EQ(EDMGetDeviceSetting(5009), nullptr);
}

TEST_F(MimicHost, FramesAreCheckedByTheirLength)
{
    ASSERT_TRUE(StartFacsimor());
    ASSERT_EQ(OpenWindow(false), 5001u);
    ASSERT_EQ(OpenWindow(true), 5051u);
    const QByteArray colour = Frame(true), mono = Frame(false);

    const struct {
        std::uint32_t id;
        QByteArray frame;
        EDMResult result;
    } rows[] = {
        {5001, mono, EDM_OK},
        {5051, colour, EDM_OK},
        {5001, colour, EDM_OK},                           // longer: cut to the window's frame
        {5051, mono, EDM_BAD_ARGUMENT},                   // shorter: shows nothing
        {5001, mono.left(kMonochromeFrameBytes - 1), EDM_BAD_ARGUMENT},
        {5051, colour.left(kColorFrameBytes - 1), EDM_BAD_ARGUMENT},
        {5002, mono, EDM_UNKNOWN_DEVICE},                 // no such window
        {4999, mono, -16},                                // no plug-in for the id
    };
    std::vector<Written> expected;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.id);
        EXPECT_EQ(SetBitmap(row.id, row.frame), row.result);
        if (row.result == EDM_OK)
            expected.push_back({row.id, 0});
    }
    EXPECT_EQ(EDMSetBitmap(5001, nullptr, kMonochromeFrameBytes), EDM_BAD_ARGUMENT);
    EXPECT_EQ(EDMSetContrast(5001, 0.5f), -1);
    EXPECT_EQ(EDMSetBrightness(5051, 0.5f), -1);

    // A last good frame: once its notice is here, every earlier one is.
    EXPECT_EQ(SetBitmap(5051, colour), EDM_OK);
    expected.push_back({5051, 0});
    ASSERT_TRUE(recorder.WaitFor([&] { return recorder.frames.size() >= expected.size(); }));
    testsupport::runMainLoopOnce();
    std::lock_guard guard(recorder.lock);
    EXPECT_EQ(recorder.frames, expected);
}

TEST_F(MimicHost, FiftyMonochromeWindowsGetTheirIdsAndNoFiftyFirstOpens)
{
    ASSERT_TRUE(StartFacsimor());
    for (std::uint32_t expected = 5001; expected <= 5050; ++expected)
        ASSERT_EQ(OpenWindow(false), expected);
    valueOf(service->CreateBlackEmulator());
    // No 51st window: no id is asked for, none reported.
    ASSERT_EQ(OpenWindow(true), 5051u);
    EXPECT_EQ(valueOf(service->getBWDeviceId()), 5050u);
    const auto events = recorder.DeviceEvents();
    EXPECT_EQ(events.size(), 51u);
    EXPECT_EQ(events.back(), (std::pair<std::uint32_t, int> {5051, 1}));
}

// A caller that is neither the subscribed plug-in nor Vistrel is refused
// every call on a window's device and every opening or closing of windows;
// Vistrel is refused the plug-in's calls. The plug-in is served as before.
TEST_F(MimicHost, OnlyThePlugInAndVistrelAreServed)
{
    ASSERT_TRUE(StartFacsimor());
    ASSERT_EQ(OpenWindow(false), 5001u);
    auto standIn = EmulatorService();
    for (auto* caller : {standIn.get(), service.get()}) {
        SCOPED_TRACE(caller == service.get() ? "Vistrel" : "a stand-in");
        const QMap<QString, QString> errors = DeviceCallErrors(*caller, 5001);
        EXPECT_EQ(errors, AllDenied(errors));
    }
    const QMap<QString, QString> errors = WindowCallErrors(*standIn);
    EXPECT_EQ(errors, AllDenied(errors));

    EXPECT_EQ(SetBitmap(5001, Frame(false)), EDM_OK);
    EXPECT_TRUE(recorder.WaitFor([&] { return !recorder.frames.empty(); }));
    EXPECT_EQ(valueOf(service->getBWDeviceId()), 5001u);
    EXPECT_EQ(valueOf(service->getColorDeviceId()), 0u);
    testsupport::runMainLoopOnce();
    EXPECT_EQ(recorder.DeviceEvents().size(), 1u) << "no window opened or closed but Vistrel's";
}

TEST_F(MimicHost, WindowsOpenedBeforeThePlugInSubscribedGetTheirIdsWhenItDoes)
{
    // Facsimor and its windows come first, the plug-in after them.
    EDMDeIntialize();
    ASSERT_TRUE(facsimor.Start());
    valueOf(service->CreateBlackEmulator());
    valueOf(service->createColorEmulator());
    EXPECT_EQ(valueOf(service->getBWDeviceId()), 0u);
    EXPECT_EQ(valueOf(service->getColorDeviceId()), 0u);

    EDMInit(folder.path().toUtf8().constData());
    EDMSetupForVistrel(&Recorder::OnDevice, &recorder);
    ASSERT_TRUE(recorder.WaitFor([&] { return recorder.devices.size() >= 2; }));
    // Each arrival is reported once its records have come back from
    // Facsimor, so the two may be reported in either order.
    auto arrivals = recorder.DeviceEvents();
    std::sort(arrivals.begin(), arrivals.end());
    EXPECT_EQ(arrivals, (std::vector<std::pair<std::uint32_t, int>> {{5001, 1}, {5051, 1}}));
    EXPECT_EQ(valueOf(service->getBWDeviceId()), 5001u);
    EXPECT_EQ(valueOf(service->getColorDeviceId()), 5051u);
    EXPECT_EQ(SetBitmap(5051, Frame(true)), EDM_OK);
    EXPECT_TRUE(recorder.WaitFor([&] { return !recorder.frames.empty(); }));
    // Windows opened afterwards take the next ids.
    EXPECT_EQ(OpenWindow(false), 5002u);
}

TEST_F(MimicHost, KilledFacsimorRemovesEveryDeviceOnceAndARestartReconnects)
{
    ASSERT_TRUE(StartFacsimor());
    ASSERT_EQ(OpenWindow(false), 5001u);
    ASSERT_EQ(OpenWindow(false), 5002u);
    ASSERT_EQ(OpenWindow(true), 5051u);
    ASSERT_TRUE(AwaitRing());

    facsimor.Kill();
    ASSERT_TRUE(recorder.WaitFor([&] { return recorder.devices.size() == 6; }));
    const QByteArray frame = Frame(false);
    EXPECT_EQ(SetBitmap(5001, frame), EDM_BAD_ARGUMENT);
    testsupport::runMainLoopOnce();
    auto events = recorder.DeviceEvents();
    ASSERT_EQ(events.size(), 6u);
    std::sort(events.begin() + 3, events.end());
    EXPECT_EQ(std::vector(events.begin() + 3, events.end()),
              (std::vector<std::pair<std::uint32_t, int>> {{5001, 0}, {5002, 0}, {5051, 0}}));

    // The new Facsimor's windows start again from the first ids, and it
    // maps a ring of its own.
    ASSERT_TRUE(StartFacsimor());
    EXPECT_EQ(OpenWindow(false), 5001u);
    EXPECT_TRUE(AwaitRing());
    EXPECT_EQ(SetBitmap(5001, frame), EDM_OK);
    EXPECT_TRUE(recorder.WaitFor([&] { return !recorder.frames.empty(); }));
}

TEST_F(MimicHost, CloseAllEmulatorsForgetsTheClientBeforeClosing)
{
    ASSERT_TRUE(StartFacsimor());
    ASSERT_EQ(OpenWindow(false), 5001u);
    ASSERT_EQ(OpenWindow(true), 5051u);
    valueOf(service->CloseAllEmulators());
    // Whatever Facsimor sent the plug-in before this answer has arrived. The
    // plug-in is no client of Facsimor's any more: its frame is refused, and
    // it answers as for any call that failed.
    EXPECT_EQ(SetBitmap(5001, Frame(false)), EDM_BAD_ARGUMENT);
    testsupport::runMainLoopOnce();
    EXPECT_EQ(recorder.DeviceEvents().size(), 2u);
    // No client any more: a new window gets no id and is not reported.
    valueOf(service->CreateBlackEmulator());
    EXPECT_EQ(valueOf(service->getBWDeviceId()), 0u);
}

// A frame goes into the ring and waits for no one; every call that asks
// Facsimor gets its fallback.
TEST_F(MimicHost, AStoppedFacsimorGivesEveryCallItsFallback)
{
    ASSERT_TRUE(StartFacsimor());
    ASSERT_TRUE(AwaitRing());
    ASSERT_EQ(OpenWindow(false), 5001u);
    const QByteArray frame = Frame(false);
    facsimor.Stop();
    EXPECT_EQ(SetBitmap(5001, frame), EDM_OK);
    EXPECT_EQ(SetBitmap(5002, frame), EDM_BAD_ARGUMENT) << "a window not attached is asked for";
    // The attached window's records are those the plug-in kept; a window it
    // never had has none.
    const LCDDetails* details = EDMGetLCDDetails(5001);
    ASSERT_NE(details, nullptr);
    EXPECT_EQ(details->width, 160u);
    EXPECT_NE(EDMGetDeviceSetting(5001), nullptr);
    EXPECT_EQ(EDMGetLCDDetails(5002), nullptr);
    EXPECT_EQ(EDMUpdateUserSttings(5001, LCDDeviceSettings {}), EDM_OK);
    EXPECT_EQ(EDMSetContrast(5001, 1.0f), -1);
    facsimor.Continue();
    EXPECT_TRUE(testsupport::runMainLoopUntil([&] { return SetBitmap(5001, frame) == EDM_OK; }));
}

// Frames from two host threads, records from a third, windows opening on the
// main thread, and buttons pressed on the screen when there is one: every
// call comes back and every shown frame is reported.
TEST_F(MimicHost, FramesButtonsAndWindowsAtOnceNeverDeadlock)
{
    EmulatorScreen screen;
    ASSERT_TRUE(StartFacsimor());
    ASSERT_EQ(OpenWindow(false), 5001u);
    ASSERT_EQ(OpenWindow(true), 5051u);

    std::atomic<bool> stop {false};
    std::atomic<int> shown {0};
    auto sender = [&](std::uint32_t id, bool isColor) {
        const QByteArray frame = Frame(isColor);
        for (int count = 0; count < 150; ++count) {
            if (SetBitmap(id, frame) == EDM_OK)
                ++shown;
        }
    };
    std::vector<std::thread> threads;
    threads.emplace_back(sender, 5001, false);
    threads.emplace_back(sender, 5051, true);
    threads.emplace_back([&] {
        while (!stop) {
            EDMGetLCDDetails(5001);
            EDMUpdateUserSttings(5051, LCDDeviceSettings {});
        }
    });
    for (int round = 0; round < 6; ++round) {
        OpenWindow(round % 2 == 1);
        if (screen.Usable()) {
            if (const auto window = screen.WindowFor(facsimor::ColorLayout(), 5051)) {
                const QPoint button = window->topLeft() + facsimor::ColorLayout().buttons[1].rect.center();
                screen.Press(button);
                screen.Release(button);
            }
        }
    }
    threads[0].join();
    threads[1].join();
    stop = true;
    threads[2].join();
    EXPECT_GT(shown.load(), 0);
    EXPECT_TRUE(recorder.WaitFor([&] { return static_cast<int>(recorder.frames.size()) == shown.load(); }));
}

// A Facsimor of the test's own: it takes the subscription and answers the
// record calls for one monochrome window, at once or when the test says.
QVariant Byte(uchar value)
{
    return QVariant::fromValue(value);
}

class FakeFacsimor : public QDBusVirtualObject {
public:
    QString introspect(const QString&) const override { return {}; }
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override
    {
        if (message.member() == QLatin1String("subscribeClient")) {
            client = message.service();
            if (holdSubscription)
                held = message;
            else
                connection.send(message.createReply(true));
            return true;
        }
        if (message.member() == QLatin1String("setBitmapFd")) {
            // As Facsimor does: the answer alone, no notice after it.
            ++framesOnTheirOwn;
            connection.send(message.createReply(frameAnswer));
            return true;
        }
        if (message.member() == QLatin1String("mapFrameRing") && holdRing) {
            const QList<QVariant> arguments = message.arguments();
            ring = emulator::FrameRingView::Map(arguments.value(0).value<QDBusUnixFileDescriptor>().fileDescriptor(),
                                                arguments.value(1).value<QDBusUnixFileDescriptor>().fileDescriptor());
            heldRing = message;
            return true;
        }
        if (message.member() == QLatin1String("getLCDDetails") || message.member() == QLatin1String("getDeviceSetting")) {
            if (holdRecords)
                heldRecords.push_back(message);
            else
                connection.send(RecordReply(message));
            return true;
        }
        return false;
    }
    QDBusMessage RecordReply(const QDBusMessage& message) const
    {
        if (!recordsKnown)
            return message.createReply(QByteArray());
        if (message.member() == QLatin1String("getDeviceSetting"))
            return message.createReply(emulator::RecordBytes(LCDDeviceSettings {}));
        LCDDetails details {};
        details.width = 160;
        details.height = 43;
        details.bitsPerPixel = 1;
        details.softButtonCount = 4;
        return message.createReply(emulator::RecordBytes(details));
    }
    // Serves on `bus` under Facsimor's name until the plug-in has subscribed.
    testing::AssertionResult Serve(QDBusConnection& bus)
    {
        if (!bus.registerVirtualObject(emulator::kServerPath, this))
            return testing::AssertionFailure() << "the fake's object was not registered";
        if (!bus.registerService(emulator::kServiceName))
            return testing::AssertionFailure() << "the fake did not get Facsimor's name";
        if (!testsupport::runMainLoopUntil([&] { return !client.isEmpty(); }))
            return testing::AssertionFailure() << "the plug-in did not subscribe";
        return testing::AssertionSuccess();
    }
    // Tells the plug-in of a new monochrome window, 5001, and that it opened.
    testing::AssertionResult OpenFirstWindow(const QDBusConnection& from) const
    {
        const uint id = CallClient(from, QStringLiteral("HandleNewClient"), {false}).arguments().value(0).toUInt();
        if (id != 5001u)
            return testing::AssertionFailure() << "the new window got id " << id;
        CallClient(from, QStringLiteral("handleDeviceCB"), {5001u, Byte(1)});
        return testing::AssertionSuccess();
    }
    // Calls the plug-in's client object as Facsimor would.
    QDBusMessage CallClient(const QDBusConnection& from, const QString& method, const QList<QVariant>& arguments) const
    {
        QDBusMessage message = QDBusMessage::createMethodCall(client, emulator::kClientPath,
                                                              QStringLiteral("com.quorvant.Facsimor.EmulatorClient"), method);
        message.setArguments(arguments);
        return from.call(message, QDBus::Block, 10'000);
    }

    QString client;
    // When set, the subscription is answered by the test, through `held`.
    bool holdSubscription = false;
    QDBusMessage held;
    // When set, record calls wait in `heldRecords` for the test to answer.
    bool holdRecords = false;
    // When cleared, the records are empty (no window with that id).
    bool recordsKnown = true;
    std::vector<QDBusMessage> heldRecords;
    // The answer to a sealed frame, and how many came.
    int frameAnswer = EDM_OK;
    int framesOnTheirOwn = 0;
    // When set, the frame ring is mapped into `ring` and its answer waits
    // in `heldRing` for the test to give it (else the call is unknown).
    bool holdRing = false;
    std::unique_ptr<emulator::FrameRingView> ring;
    QDBusMessage heldRing;
};

TEST_F(MimicHost, OnlyTheSubscribedFacsimorIsHeardAndOnlyWholeButtonRecords)
{
    const QString name = QStringLiteral("fake facsimor");
    {
        QDBusConnection fake = QDBusConnection::connectToBus(QDBusConnection::SessionBus, name);
        FakeFacsimor server;
        ASSERT_TRUE(server.Serve(fake));

        auto call = [&](const QDBusConnection& from, const QString& method, const QList<QVariant>& arguments) {
            return server.CallClient(from, method, arguments);
        };
        // Another program of the session is refused.
        const QDBusMessage refused = call(QDBusConnection::sessionBus(), QStringLiteral("HandleNewClient"), {false});
        EXPECT_EQ(refused.type(), QDBusMessage::ErrorMessage);
        EXPECT_EQ(refused.errorName(), QStringLiteral("org.freedesktop.DBus.Error.AccessDenied"));

        const QDBusMessage id = call(fake, QStringLiteral("HandleNewClient"), {false});
        ASSERT_EQ(id.arguments().value(0).toUInt(), 5001u);
        call(fake, QStringLiteral("handleDeviceCB"), {5001u, QVariant::fromValue<uchar>(1)});
        // It arrives once the fake has given its records.
        ASSERT_TRUE(recorder.WaitFor([&] { return !recorder.devices.empty(); }));
        call(QDBusConnection::sessionBus(), QStringLiteral("handleDeviceCB"), {5001u, QVariant::fromValue<uchar>(0)});
        ButtonDetail detail {kEDMButtonSoft, 3, 1, {0, 0}};
        const QByteArray record(reinterpret_cast<const char*>(&detail), sizeof detail);
        call(fake, QStringLiteral("handleDeviceReadCompleted"), {5001u, record.left(7)});
        call(fake, QStringLiteral("handleDeviceReadCompleted"), {5001u, record + '\0'});
        call(fake, QStringLiteral("handleDeviceReadCompleted"), {5001u, record});
        // Unknown ids are no devices.
        call(fake, QStringLiteral("handleDeviceCB"), {5077u, QVariant::fromValue<uchar>(1)});

        ASSERT_TRUE(recorder.WaitFor([&] { return !recorder.buttons.empty(); }));
        testsupport::runMainLoopOnce();
        EXPECT_EQ(recorder.DeviceEvents(), (std::vector<std::pair<std::uint32_t, int>> {{5001, 1}}));
        std::lock_guard guard(recorder.lock);
        EXPECT_EQ(recorder.buttons, (std::vector<Button> {{5001, 1, 3, 1}}));
    }
    QDBusConnection::disconnectFromBus(name);
    // The fake's going away removes its device.
    EXPECT_TRUE(recorder.WaitFor([&] { return recorder.devices.size() == 2 && recorder.devices[1].state == 0; }));
}

// A sealed frame's answer is its notice: the host hears a frame written
// for each frame Facsimor answered 0 (it sends no notice for those), once,
// and nothing for a refused one.
TEST_F(MimicHost, ASealedFramesAnswerIsItsNotice)
{
    const QString name = QStringLiteral("answering facsimor");
    {
        QDBusConnection fake = QDBusConnection::connectToBus(QDBusConnection::SessionBus, name);
        FakeFacsimor server;
        ASSERT_TRUE(server.Serve(fake));
        ASSERT_TRUE(server.OpenFirstWindow(fake));
        ASSERT_TRUE(recorder.WaitFor([&] { return recorder.devices.size() == 1; }));
        // The fake answers on this thread: the frames go from another.
        const auto served = [&](int answer) {
            server.frameAnswer = answer;
            auto result = std::async(std::launch::async, [] { return SetBitmap(5001, Frame(false)); });
            testsupport::runMainLoopUntil(
                [&] { return result.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
            return result.get();
        };
        EXPECT_EQ(served(EDM_OK), EDM_OK);
        EXPECT_EQ(served(EDM_UNKNOWN_DEVICE), EDM_UNKNOWN_DEVICE);
        EXPECT_EQ(served(EDM_OK), EDM_OK);
        ASSERT_TRUE(recorder.WaitFor([&] { return recorder.frames.size() >= 2; }));
        testsupport::runMainLoopOnce();
        std::lock_guard guard(recorder.lock);
        EXPECT_EQ(recorder.frames, (std::vector<Written> {{5001, 0}, {5001, 0}}));
    }
    QDBusConnection::disconnectFromBus(name);
    ASSERT_TRUE(recorder.WaitFor([&] { return recorder.devices.size() == 2; }));
}

// Facsimor has mapped the ring and its answer is on the way: frames go on
// their own until the answer is in, then into the ring, and the host hears
// of each once whichever way it went.
TEST_F(MimicHost, FramesAroundTheRingsAnswerAreEachReportedOnce)
{
    const QString name = QStringLiteral("ring facsimor");
    {
        QDBusConnection fake = QDBusConnection::connectToBus(QDBusConnection::SessionBus, name);
        FakeFacsimor server;
        server.holdRing = true;
        ASSERT_TRUE(server.Serve(fake));
        ASSERT_TRUE(server.OpenFirstWindow(fake));
        ASSERT_TRUE(recorder.WaitFor([&] { return recorder.devices.size() == 1; }));
        ASSERT_TRUE(
            testsupport::runMainLoopUntil([&] { return server.heldRing.type() != QDBusMessage::InvalidMessage; }));
        ASSERT_NE(server.ring, nullptr);

        // The fake answers on this thread: the frames go from another.
        int sent = 0;
        const auto send = [&] {
            ++sent;
            const QByteArray frame = Frame(false, static_cast<std::uint8_t>(sent));
            auto result = std::async(std::launch::async, [&frame] { return SetBitmap(5001, frame); });
            testsupport::runMainLoopUntil(
                [&] { return result.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
            return result.get();
        };
        EXPECT_EQ(send(), EDM_OK);
        EXPECT_EQ(server.framesOnTheirOwn, 1);

        fake.send(server.heldRing.createReply(EDM_OK));
        // Frames go on their own until the plug-in has that answer.
        EDMResult last = EDM_OK;
        std::uint64_t shown = 0;
        QByteArray inRing;
        ASSERT_TRUE(testsupport::runMainLoopUntil([&] {
            last = send();
            return last != EDM_OK
                || server.ring->Newest(5001, shown, inRing) == emulator::FrameRingView::Take::Frame;
        }));
        ASSERT_EQ(last, EDM_OK);
        EXPECT_EQ(inRing, Frame(false, static_cast<std::uint8_t>(sent)));
        EXPECT_EQ(server.framesOnTheirOwn, sent - 1) << "a frame went both ways";

        ASSERT_TRUE(recorder.WaitFor([&] { return static_cast<int>(recorder.frames.size()) >= sent; }));
        testsupport::runMainLoopOnce();
        std::lock_guard guard(recorder.lock);
        EXPECT_EQ(recorder.frames, std::vector<Written>(sent, Written {5001, 0}));
    }
    QDBusConnection::disconnectFromBus(name);
    ASSERT_TRUE(recorder.WaitFor([&] { return recorder.devices.size() == 2; }));
}

// A Facsimor too busy to answer the subscription within the deadline of
// the plug-in's calls (a loaded machine, windows being drawn) is still the
// one the plug-in serves once it answers.
TEST_F(MimicHost, ASubscriptionAnsweredAfterTheCallDeadlineStillConnects)
{
    const QString name = QStringLiteral("slow facsimor");
    {
        QDBusConnection fake = QDBusConnection::connectToBus(QDBusConnection::SessionBus, name);
        FakeFacsimor server;
        server.holdSubscription = true;
        ASSERT_TRUE(server.Serve(fake));
        // The answer comes well after the plug-in's deadline for calls.
        const QDeadlineTimer late(2 * emulator::kCallTimeoutMs);
        testsupport::runMainLoopUntil([&] { return late.hasExpired(); }, 3 * emulator::kCallTimeoutMs);
        fake.send(server.held.createReply(true));

        const QDBusMessage id = server.CallClient(fake, QStringLiteral("HandleNewClient"), {false});
        ASSERT_EQ(id.type(), QDBusMessage::ReplyMessage) << id.errorMessage().toStdString();
        EXPECT_EQ(id.arguments().value(0).toUInt(), 5001u);
    }
    QDBusConnection::disconnectFromBus(name);
}

// A window reaches the host only with its records, however late Facsimor
// gives them (busy drawing its windows on a loaded machine): the host's
// own reads at the arrival, bound by the call deadline, find them kept. A
// window closed or unknown before its records come never arrives.
TEST_F(MimicHost, AWindowArrivesWithItsRecordsHoweverLateFacsimorAnswers)
{
    const struct {
        const char* row;
        bool recordsKnown;
        bool closedFirst;
        std::vector<std::pair<std::uint32_t, int>> events;
        std::vector<std::uint32_t> widths;
    } rows[] = {
        {"records after the deadline", true, false, {{5001, 1}}, {160}},
        {"closed while its records wait", true, true, {}, {}},
        {"no window with that id", false, false, {}, {}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.row);
        const QString name = QStringLiteral("late facsimor");
        {
            QDBusConnection fake = QDBusConnection::connectToBus(QDBusConnection::SessionBus, name);
            FakeFacsimor server;
            server.holdRecords = true;
            server.recordsKnown = row.recordsKnown;
            ASSERT_TRUE(server.Serve(fake));
            ASSERT_TRUE(server.OpenFirstWindow(fake));
            ASSERT_TRUE(testsupport::runMainLoopUntil([&] { return server.heldRecords.size() == 2; }));
            if (row.closedFirst)
                server.CallClient(fake, QStringLiteral("handleDeviceCB"), {5001u, Byte(0)});
            // The answers come well after the deadline of the host's calls.
            const QDeadlineTimer late(2 * emulator::kCallTimeoutMs);
            testsupport::runMainLoopUntil([&] { return late.hasExpired(); }, 3 * emulator::kCallTimeoutMs);
            server.holdRecords = false;
            for (const QDBusMessage& held : std::exchange(server.heldRecords, {}))
                fake.send(server.RecordReply(held));
            // The plug-in handles Facsimor's messages in order: once it has
            // answered this call, it has handled the records too.
            server.CallClient(fake, QStringLiteral("handleDeviceWriteCB"), {5001u, 0});
            testsupport::runMainLoopOnce();
            EXPECT_EQ(recorder.DeviceEvents(), row.events);
            std::lock_guard guard(recorder.lock);
            EXPECT_EQ(recorder.widthsAtArrival, row.widths);
        }
        QDBusConnection::disconnectFromBus(name);
        // The fake's going away removes what arrived.
        ASSERT_TRUE(recorder.WaitFor([&] { return recorder.devices.size() == 2 * row.events.size(); }));
        std::lock_guard guard(recorder.lock);
        recorder.devices.clear();
        recorder.widthsAtArrival.clear();
    }
}

// On the screen: each window shows frames pixel for pixel, reports its
// buttons, and its close button removes it once and frees its id.
class MimicScreen : public MimicHost, public ::testing::WithParamInterface<bool> {};

TEST_P(MimicScreen, WindowShowsFramesReportsButtonsAndCloses)
{
    EmulatorScreen screen;
    if (!screen.Usable())
        GTEST_SKIP() << "needs Xvfb";
    const bool isColor = GetParam();
    const facsimor::EmulatorLayout& layout = facsimor::LayoutFor(isColor);
    ASSERT_TRUE(StartFacsimor());
    const std::uint32_t id = OpenWindow(isColor);
    ASSERT_EQ(id, isColor ? 5051u : 5001u);
    std::optional<QRect> window;
    ASSERT_TRUE(testsupport::runMainLoopUntil([&] { return (window = screen.WindowFor(layout, id)).has_value(); }));

    for (std::uint8_t seed : {0, 99}) {
        const QByteArray frame = Frame(isColor, seed);
        ASSERT_EQ(SetBitmap(id, frame), EDM_OK);
        const QImage expected = Expected(frame, isColor);
        const QRect lcd = layout.lcd.translated(window->topLeft());
        EXPECT_TRUE(testsupport::runMainLoopUntil([&] { return screen.Grab(lcd) == expected; }));
    }
    ASSERT_TRUE(recorder.WaitFor([&] { return recorder.frames.size() == 2; }));

    std::vector<Button> expected;
    for (const facsimor::ButtonPlace& place : layout.buttons) {
        if (place.tag == facsimor::kCloseButtonTag)
            continue;
        SCOPED_TRACE(place.tag);
        const QPoint centre = window->topLeft() + place.rect.center();
        screen.Press(centre);
        expected.push_back({id, 1, place.tag, 1});
        ASSERT_TRUE(recorder.WaitFor([&] { return recorder.buttons.size() == expected.size(); }));
        screen.Release(centre);
        expected.push_back({id, 1, place.tag, 0});
        ASSERT_TRUE(recorder.WaitFor([&] { return recorder.buttons.size() == expected.size(); }));
    }
    {
        std::lock_guard guard(recorder.lock);
        EXPECT_EQ(recorder.buttons, expected);
    }

    const QPoint close = window->topLeft() + layout.buttons.back().rect.center();
    screen.Press(close);
    screen.Release(close);
    ASSERT_TRUE(recorder.WaitFor([&] { return recorder.devices.size() == 2; }));
    EXPECT_EQ(SetBitmap(id, Frame(isColor)), EDM_UNKNOWN_DEVICE);
    EXPECT_EQ(OpenWindow(isColor), id);
    EXPECT_EQ(recorder.DeviceEvents(), (std::vector<std::pair<std::uint32_t, int>> {{id, 1}, {id, 0}, {id, 1}}));
    EXPECT_EQ(recorder.FrameCount(), 2u);
}

// Through the ring: each frame is reported written at once, and a Facsimor
// that could not look meanwhile shows the newest of them; a Facsimor started
// anew maps a new ring and shows the frames that go into it.
TEST_P(MimicScreen, TheNewestFrameWinsAndARestartedFacsimorMapsANewRing)
{
    EmulatorScreen screen;
    if (!screen.Usable())
        GTEST_SKIP() << "needs Xvfb";
    const bool isColor = GetParam();
    const facsimor::EmulatorLayout& layout = facsimor::LayoutFor(isColor);
    for (int start = 0; start < 2; ++start) {
        SCOPED_TRACE(start);
        ASSERT_TRUE(StartFacsimor());
        ASSERT_TRUE(AwaitRing());
        const std::uint32_t id = OpenWindow(isColor);
        ASSERT_EQ(id, isColor ? 5051u : 5001u);
        const std::optional<QRect> lcd = AwaitLcd(screen, layout, id);
        ASSERT_TRUE(lcd);
        const std::size_t written = recorder.FrameCount();
        facsimor.Stop();
        for (std::uint8_t seed : {10, 20, 30})
            EXPECT_EQ(SetBitmap(id, Frame(isColor, static_cast<std::uint8_t>(seed + start))), EDM_OK);
        EXPECT_EQ(recorder.FrameCount(), written + 3) << "reported written before the call returned";
        facsimor.Continue();
        const QImage newest = Expected(Frame(isColor, static_cast<std::uint8_t>(30 + start)), isColor);
        EXPECT_TRUE(testsupport::runMainLoopUntil([&] { return screen.Grab(*lcd) == newest; }));
        facsimor.Kill();
        ASSERT_TRUE(recorder.WaitFor([&] { return recorder.devices.size() == 2u * (start + 1); }));
    }
}

INSTANTIATE_TEST_SUITE_P(Kinds, MimicScreen, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Colour" : "Monochrome"; });
