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
#include <tuple>
#include <utility>

namespace {

// Notifications that stay inside the process: what one posts, the
// observers of that name receive, as if from another program; or, as when
// the session bus is gone, nobody.
class InProcessNotifications : public IDistributedNotifications {
public:
    void PostNotification(const QString& name) override
    {
        posted.append(name);
        if (lost)
            return;
        // Observers run inside the post itself, so a test can check their effect on the next line.
        for (auto [it, end] = m_observers.equal_range(name); it != end; ++it)
            it->second();
    }
    void AddObserver(const QString& name, std::function<void()> observer) override
    {
        m_observers.emplace(name, std::move(observer));
    }

    QStringList posted;
    bool lost = false;

private:
    std::multimap<QString, std::function<void()>> m_observers;
};

} // namespace

TEST(Termination, InterruptOrTerminationSignalPostsAppShouldTerminateOnceAndQuits)
{
    // In the first two cases the post comes straight back to the handler's own observer and must
    // not count as a second quit. In the third nobody receives it, so the quit must come without
    // that echo.
    for (const auto& [first, second, lost] :
         {std::tuple {SIGINT, SIGINT, false}, std::tuple {SIGTERM, SIGINT, false}, std::tuple {SIGTERM, SIGTERM, true}}) {
        InProcessNotifications notifications;
        notifications.lost = lost;
        int quits = 0;
        {
            QVTerminationHandling handling(notifications, [&] { ++quits; });
            ::raise(first);
            ::raise(second);
            testsupport::runMainLoopUntil([&] { return quits > 0; });
            // Another turn of the loop gives the second signal its chance to cause an extra quit
            // before the counts are checked.
            QCoreApplication::processEvents();
            ::raise(second);
            QCoreApplication::processEvents();
        }
        EXPECT_EQ(notifications.posted, QStringList {"AppShouldTerminate"}) << first << " lost " << lost;
        EXPECT_EQ(quits, 1) << first << " lost " << lost;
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
    // The child's exit code names the step that failed: 2 the server did not start, 3 the peer did
    // not see its connection close, 4 the posted notifications differ. Only 0 passes.
    EXPECT_EXIT(
        {
            InProcessNotifications notifications;
            StandInFactory factory;
            QVServer server(factory);
            if (server.StartServer() != QVServer::StartResult::Started)
                std::_Exit(2);
            AppletPeer peer(server.SocketPath());
            QVTerminationHandling handling(notifications, [&] {
                // The server has to stop first, since the exit code on the next line depends on
                // the peer seeing that close.
                server.StopServer();
                QCoreApplication::exit(peer.SeesClose() ? 0 : 3);
            });
            ::raise(SIGINT);
            const int result = QCoreApplication::exec();
            std::exit(notifications.posted == QStringList {"AppShouldTerminate"} ? result : 4);
        },
        testing::ExitedWithCode(0), "");
}
