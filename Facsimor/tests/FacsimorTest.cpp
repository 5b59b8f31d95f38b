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

    auto service = EmulatorService();
    valueOf(service->CreateBlackEmulator());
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

// Without a subscribed client windows still open, with id 0, and the
// service answers for ids it does not know.
TEST_F(Facsimor, ServiceAnswersWithoutAClient)
{
    FacsimorProcess facsimor;
    ASSERT_TRUE(facsimor.Start());
    auto service = EmulatorService();

    EXPECT_FALSE(valueOf(service->subscribeClient(QString())));
    EXPECT_FALSE(valueOf(service->subscribeClient(QStringLiteral("not a path"))));
    valueOf(service->CreateBlackEmulator());
    valueOf(service->createColorEmulator());
    EXPECT_EQ(valueOf(service->getBWDeviceId()), 0u);
    EXPECT_EQ(valueOf(service->getColorDeviceId()), 0u);

    for (uint id : {0u, 5001u, 5051u, 7u}) {
        SCOPED_TRACE(id);
        EXPECT_EQ(valueOf(service->setBitmap(id, QByteArray(emulator::kColorFrameBytes, '\0'))), -13);
        EXPECT_TRUE(valueOf(service->getDeviceSetting(id)).isEmpty());
        EXPECT_TRUE(valueOf(service->getLCDDetails(id)).isEmpty());
        EXPECT_EQ(valueOf(service->updateUserSttings(id, QByteArray(sizeof(LCDDeviceSettings), '\0'))), -13);
        EXPECT_EQ(valueOf(service->setContrast(id, 0.5)), -1);
        EXPECT_EQ(valueOf(service->setBrightness(id, 0.5)), -1);
    }
    EXPECT_TRUE(valueOf(service->unsubscribeClient()));
    valueOf(service->CloseAllEmulators());
}
