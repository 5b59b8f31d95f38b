#include "IPCClass/QVServer.h"
#include "IPCClass/QVSignalHandling.h"

#include "AppletPeer.h"
#include "MainLoop.h"
#include "StandInSession.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QStringList>

#include <csignal>
#include <functional>
#include <map>
#include <utility>

namespace {

// Notifications that stay inside the process: what one posts, the
// observers of that name receive, as if from another program.
class InProcessNotifications : public IDistributedNotifications {
public:
    void PostNotification(const QString& name) override
    {
        posted.append(name);
        for (auto [it, end] = m_observers.equal_range(name); it != end; ++it)
            it->second();
    }
    void AddObserver(const QString& name, std::function<void()> observer) override
    {
        m_observers.emplace(name, std::move(observer));
    }

    QStringList posted;

private:
    std::multimap<QString, std::function<void()>> m_observers;
};

} // namespace

TEST(Termination, InterruptOrTerminationSignalPostsAppShouldTerminateOnceAndQuits)
{
    for (const auto& [first, second] : {std::pair {SIGINT, SIGINT}, std::pair {SIGTERM, SIGINT}}) {
        InProcessNotifications notifications;
        int quits = 0;
        {
            QVTerminationHandling handling(notifications, [&] { ++quits; });
            ::raise(first);
            ::raise(second);
            testsupport::runMainLoopUntil([&] { return quits > 0; });
            QCoreApplication::processEvents();
            ::raise(second);
            QCoreApplication::processEvents();
        }
        EXPECT_EQ(notifications.posted, QStringList {"AppShouldTerminate"}) << first;
        EXPECT_EQ(quits, 1) << first;
    }
}

TEST(Termination, AppShouldTerminateFromAnotherProgramQuits)
{
    InProcessNotifications notifications;
    int quits = 0;
    QVTerminationHandling handling(notifications, [&] { ++quits; });
    notifications.PostNotification(QStringLiteral("SomethingElse"));
    EXPECT_EQ(quits, 0);
    notifications.PostNotification(QStringLiteral("AppShouldTerminate"));
    notifications.PostNotification(QStringLiteral("AppShouldTerminate"));
    EXPECT_EQ(quits, 1);
}

TEST(TerminationDeathTest, InterruptEndsTheServerCleanly)
{
    EXPECT_EXIT(
        {
            InProcessNotifications notifications;
            StandInFactory factory;
            QVServer server(factory);
            if (server.StartServer() != QVServer::StartResult::Started)
                std::_Exit(2);
            AppletPeer peer(server.SocketPath());
            QVTerminationHandling handling(notifications, [&] {
                server.StopServer();
                QCoreApplication::exit(peer.SeesClose() ? 0 : 3);
            });
            ::raise(SIGINT);
            const int result = QCoreApplication::exec();
            std::exit(notifications.posted == QStringList {"AppShouldTerminate"} ? result : 4);
        },
        testing::ExitedWithCode(0), "");
}
