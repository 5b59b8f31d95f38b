#include "EmulatorConnection.h"
#include "FacsimorTestSupport.h"
#include "MainLoop.h"
#include "platform/DistributedNotificationCenter.h"

#include <gtest/gtest.h>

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
