#include "EmulatorConnection.h"
#include "FacsimorTestSupport.h"
#include "FrameRing.h"
#include "MainLoop.h"
#include "SealedFrame.h"
#include "platform/DistributedNotificationCenter.h"

#include <QDBusUnixFileDescriptor>
#include <QDBusVirtualObject>

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

using namespace facsimortest;

namespace {

class Facsimor : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!QDBusConnection::sessionBus().isConnected())
            GTEST_SKIP() << "no session bus";
    }
};

template <class... Types>
auto valueOf(QDBusPendingReply<Types...> reply)
{
    reply.waitForFinished();
    EXPECT_TRUE(reply.isValid()) << reply.error().message().toStdString();
    if constexpr (sizeof...(Types) > 0)
        return reply.value();
}

// The emulator plug-in as Facsimor sees it: a connection of its own that
// subscribed, serving a client object that gives each window the first id
// of its kind.
class PlugInStandIn : public QDBusVirtualObject {
public:
    PlugInStandIn() : m_bus(QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("plug-in")))
    {
        m_bus.registerVirtualObject(emulator::kClientPath, this);
    }
    ~PlugInStandIn() override { QDBusConnection::disconnectFromBus(QStringLiteral("plug-in")); }
    QString introspect(const QString&) const override { return {}; }
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override
    {
        if (message.member() == QLatin1String("HandleNewClient"))
            connection.send(message.createReply(message.arguments().value(0).toBool() ? 5051u : 5001u));
        return true;
    }
    std::unique_ptr<ComQuorvantFacsimorEmulatorConnectionInterface> Service() const { return EmulatorService(m_bus); }

private:
    QDBusConnection m_bus;
};

// A monochrome frame of grey levels that differ from seed to seed.
QByteArray MonochromeFrame(int seed)
{
    QByteArray frame(emulator::kMonochromeFrameBytes, '\0');
    frame[0] = 1;
    for (int n = 4; n < frame.size(); ++n)
        frame[n] = static_cast<char>(n * 7 + seed * 41);
    return frame;
}

QImage Expected(const QByteArray& frame)
{
    QImage image(160, 43, QImage::Format_RGB32);
    for (int y = 0; y < 43; ++y) {
        for (int x = 0; x < 160; ++x) {
            const auto grey = static_cast<std::uint8_t>(frame[4 + y * 160 + x]);
            image.setPixel(x, y, qRgb(grey, grey, grey));
        }
    }
    return image;
}

} // namespace

TEST_F(Facsimor, AnnouncesItsLaunchAndEndsWithStatusZeroWhenVistrelGoes)
{
    VistrelName vistrel;
    ASSERT_TRUE(vistrel.Owned());
    DistributedNotificationCenter center;
    QVariantMap announced;
    center.addObserver(emulator::kLaunchNotification, [&](const DistributedNotification& n) { announced = n.userInfo; });

    FacsimorProcess facsimor;
    ASSERT_TRUE(facsimor.Start());
    ASSERT_TRUE(testsupport::runMainLoopUntil([&] { return !announced.isEmpty(); }));
    EXPECT_EQ(announced, (QVariantMap {{"NSApplicationName", "Facsimor"}}));

    valueOf(vistrel.Service()->CreateBlackEmulator());
    vistrel.Release();
    EXPECT_EQ(facsimor.WaitForExit(), 0);
}

TEST_F(Facsimor, ASecondFacsimorLeavesTheFirstServing)
{
    FacsimorProcess first;
    ASSERT_TRUE(first.Start());
    const QString owner = QDBusConnection::sessionBus().interface()->serviceOwner(emulator::kServiceName);

    FacsimorProcess second;
    second.Process().start();
    EXPECT_EQ(second.WaitForExit(), 1);
    EXPECT_EQ(QDBusConnection::sessionBus().interface()->serviceOwner(emulator::kServiceName).value(), owner);
}

// Without a subscribed client windows still open for Vistrel, with id 0;
// no caller may use a window's device, and a caller that is not Vistrel may
// neither open nor close windows.
TEST_F(Facsimor, ServiceAnswersWithoutAClient)
{
    VistrelName vistrel;
    ASSERT_TRUE(vistrel.Owned());
    FacsimorProcess facsimor;
    ASSERT_TRUE(facsimor.Start());
    auto service = vistrel.Service();

    EXPECT_FALSE(valueOf(service->subscribeClient(QString())));
    EXPECT_FALSE(valueOf(service->subscribeClient(QStringLiteral("not a path"))));
    auto standIn = EmulatorService();
    const QMap<QString, QString> refused = WindowCallErrors(*standIn);
    EXPECT_EQ(refused, AllDenied(refused));
    valueOf(service->CreateBlackEmulator());
    valueOf(service->createColorEmulator());
    EXPECT_EQ(valueOf(service->getBWDeviceId()), 0u);
    EXPECT_EQ(valueOf(service->getColorDeviceId()), 0u);

    for (uint id : {0u, 5001u, 5051u, 7u}) {
        SCOPED_TRACE(id);
        QMap<QString, QString> errors = DeviceCallErrors(*service, id);
        // Leaving without having subscribed leaves nothing.
        EXPECT_EQ(errors.take("unsubscribeClient"), QString());
        EXPECT_EQ(errors, AllDenied(errors));
    }
    valueOf(service->CloseAllEmulators());
}

// A window shows the client's frames from its ring, the newest of those
// written while Facsimor could not look, and from the calls of the previous
// release; a ring or socket of another kind is refused with -14, and the
// client learns that its ring was let go when Facsimor forgets it.
TEST_F(Facsimor, WindowsShowFramesFromTheRingAndFromSingleFrameCalls)
{
    EmulatorScreen screen;
    if (!screen.Usable())
        GTEST_SKIP() << "needs Xvfb";
    VistrelName vistrel;
    ASSERT_TRUE(vistrel.Owned());
    FacsimorProcess facsimor;
    ASSERT_TRUE(facsimor.Start());
    PlugInStandIn plugIn;
    auto service = plugIn.Service();
    ASSERT_TRUE(valueOf(service->subscribeClient(emulator::kClientPath)));
    valueOf(vistrel.Service()->CreateBlackEmulator());
    const std::optional<QRect> lcd = AwaitLcd(screen, facsimor::MonochromeLayout(), 5001);
    ASSERT_TRUE(lcd);
    const auto shows = [&](const QByteArray& frame) {
        return testsupport::runMainLoopUntil([&] { return screen.Grab(*lcd) == Expected(frame); });
    };

    // One by one, as the previous release sends them.
    const QByteArray sealedFrame = MonochromeFrame(1);
    const int sealed = emulator::MakeSealedFrame(sealedFrame.constData(), static_cast<std::size_t>(sealedFrame.size()));
    EXPECT_EQ(valueOf(service->setBitmapFd(5001, QDBusUnixFileDescriptor(sealed))), EDM_OK);
    ::close(sealed);
    EXPECT_TRUE(shows(sealedFrame));
    EXPECT_EQ(valueOf(service->setBitmap(5001, MonochromeFrame(2))), EDM_OK);
    EXPECT_TRUE(shows(MonochromeFrame(2)));

    auto ring = emulator::FrameRingWriter::Make();
    ASSERT_TRUE(ring);
    int datagrams[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0, datagrams), 0);
    const int unsealed = ::memfd_create("unsealed", MFD_CLOEXEC);
    ASSERT_EQ(::ftruncate(unsealed, emulator::kFrameRingBytes), 0);
    const struct {
        const char* name;
        int ring;
        int notices;
    } refused[] = {
        {"a ring without seals", unsealed, ring->ReaderNotices()},
        {"a single frame for a ring", emulator::MakeSealedFrame(sealedFrame.constData(), 16), ring->ReaderNotices()},
        {"notices on the ring itself", ring->File(), ring->File()},
        {"notices on a datagram socket", ring->File(), datagrams[1]},
    };
    for (const auto& row : refused) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(valueOf(service->mapFrameRing(QDBusUnixFileDescriptor(row.ring), QDBusUnixFileDescriptor(row.notices))),
                  EDM_BAD_ARGUMENT);
    }
    for (const int file : {unsealed, refused[1].ring, datagrams[0], datagrams[1]})
        ::close(file);

    ASSERT_EQ(valueOf(service->mapFrameRing(QDBusUnixFileDescriptor(ring->File()),
                                            QDBusUnixFileDescriptor(ring->ReaderNotices()))),
              EDM_OK);
    ring->ReaderSent();
    const auto write = [&](const QByteArray& frame) {
        return ring->Write(5001, reinterpret_cast<const std::uint8_t*>(frame.constData()));
    };
    for (int seed : {3, 4}) {
        ASSERT_TRUE(write(MonochromeFrame(seed)));
        EXPECT_TRUE(shows(MonochromeFrame(seed)));
    }
    facsimor.Stop();
    for (int seed : {5, 6, 7})
        ASSERT_TRUE(write(MonochromeFrame(seed)));
    facsimor.Continue();
    EXPECT_TRUE(shows(MonochromeFrame(7)));
    // The single-frame calls still show, beside the ring.
    EXPECT_EQ(valueOf(service->setBitmap(5001, MonochromeFrame(8))), EDM_OK);
    EXPECT_TRUE(shows(MonochromeFrame(8)));

    valueOf(vistrel.Service()->CloseAllEmulators());
    EXPECT_FALSE(write(MonochromeFrame(9))) << "the forgotten client still writes into a ring nobody reads";
}
