/*
 * Sends a terminate notice both ways over the session bus, with two centers on separate
 * connections in one process: the first post must call the quit callback once, then a SIGINT must
 * send Vistrel's own notice without calling it again.
 */
#include "IPCClass/QVDistributedNotifications.h"

#include "MainLoop.h"

#include <gtest/gtest.h>

#include <QDBusConnection>

#include <csignal>

// "AppShouldTerminate" from another program of the session ends Vistrel, and
// Vistrel's own interrupt reaches the other programs under that name.
TEST(DistributedTermination, AppShouldTerminateTravelsTheSessionBus)
{
    if (!QDBusConnection::sessionBus().isConnected())
        GTEST_SKIP() << "no session bus";
    const QString otherProgram = QStringLiteral("another program");
    {
        DistributedNotificationCenter vistrelCenter;
        QVDistributedNotifications notifications(vistrelCenter);
        int quits = 0;
        QVTerminationHandling handling(notifications, [&] { ++quits; });

        DistributedNotificationCenter elsewhere(
            QDBusConnection::connectToBus(QDBusConnection::SessionBus, otherProgram));
        QStringList senders;
        elsewhere.addObserver(QVTerminationHandling::kAppShouldTerminate,
                              [&](const DistributedNotification& n) { senders.append(n.sender); });

        elsewhere.postNotification(QVTerminationHandling::kAppShouldTerminate, otherProgram);
        ASSERT_TRUE(testsupport::runMainLoopUntil([&] { return quits == 1; }));

        ::raise(SIGINT);
        // The observer also hears the post made through its own center, hence two senders in that
        // order.
        ASSERT_TRUE(testsupport::runMainLoopUntil([&] { return senders.size() == 2; }));
        EXPECT_EQ(senders, (QStringList {otherProgram, QStringLiteral("Vistrel")}));
        // One more turn lets a wrong second quit arrive before the count is checked.
        testsupport::runMainLoopOnce();
        EXPECT_EQ(quits, 1);
    }
    QDBusConnection::disconnectFromBus(otherProgram);
}
