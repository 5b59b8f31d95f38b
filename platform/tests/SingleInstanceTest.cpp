#include "platform/SingleInstance.h"

#include "MainLoop.h"

#include <QDBusConnectionInterface>
#include <QProcess>
#include <QUuid>

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <thread>

namespace {

class SingleInstanceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!QDBusConnection::sessionBus().isConnected())
            GTEST_SKIP() << "no session bus";
        // A second connection stands for the second copy of the program.
        other = std::make_unique<QDBusConnection>(
            QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("second copy")));
        ASSERT_TRUE(other->isConnected());
    }
    void TearDown() override
    {
        other.reset();
        QDBusConnection::disconnectFromBus(QStringLiteral("second copy"));
    }

    // Names of their own, so that cases running at once never meet.
    const QString name = QStringLiteral("com.quorvant.test.Single") + QUuid::createUuid().toString(QUuid::Id128);
    std::unique_ptr<QDBusConnection> other;
};

} // namespace

TEST_F(SingleInstanceTest, SecondCopyFindsTheLockHeldAndRaisesTheFirst)
{
    auto first = std::make_unique<platform::SingleInstance>(name);
    int raised = 0;
    first->setRaiseHandler([&] { ++raised; });
    ASSERT_EQ(first->claim(), platform::SingleInstance::Claim::First);
    EXPECT_TRUE(QDBusConnection::sessionBus().interface()->isServiceRegistered(name));
    EXPECT_EQ(first->claim(), platform::SingleInstance::Claim::First) << "claiming again keeps what it holds";

    platform::SingleInstance second(name, *other);
    ASSERT_EQ(second.claim(), platform::SingleInstance::Claim::AnotherRuns);
    // The first copy answers from its own event loop, so the second asks
    // from a thread of its own.
    auto answered = std::async(std::launch::async, [&] { return second.raiseRunningCopy(); });
    ASSERT_TRUE(testsupport::runMainLoopUntil(
        [&] { return answered.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
    EXPECT_TRUE(answered.get());
    EXPECT_EQ(raised, 1);

    // Once the first copy is gone the lock and the name are free again.
    first.reset();
    EXPECT_FALSE(QDBusConnection::sessionBus().interface()->isServiceRegistered(name));
    platform::SingleInstance third(name, *other);
    EXPECT_EQ(third.claim(), platform::SingleInstance::Claim::First);
}

TEST_F(SingleInstanceTest, NobodyToRaiseAnswersFalse)
{
    platform::SingleInstance lonely(name);
    EXPECT_FALSE(lonely.raiseRunningCopy(200));
}

TEST_F(SingleInstanceTest, ASecondCopyGivesUpWhenTheBusGoesWhileItWaitsForTheAnswer)
{
    // A bus of this case's own, which ends while the call is on its way.
    QProcess daemon;
    daemon.start(QStringLiteral("dbus-daemon"),
                 {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
    ASSERT_TRUE(daemon.waitForStarted());
    ASSERT_TRUE(testsupport::runMainLoopUntil([&] { return daemon.canReadLine(); }));
    const QString address = QString::fromUtf8(daemon.readLine()).trimmed();
    const QString firstName = QStringLiteral("first on a bus that ends");
    const QString secondName = QStringLiteral("second on a bus that ends");
    {
        auto first = std::make_unique<platform::SingleInstance>(name, QDBusConnection::connectToBus(address, firstName));
        ASSERT_EQ(first->claim(), platform::SingleInstance::Claim::First);
        // The first copy hears the call, and the bus goes before it answers.
        first->setRaiseHandler([&] {
            daemon.kill();
            daemon.waitForFinished();
        });
        auto second = std::make_shared<platform::SingleInstance>(name, QDBusConnection::connectToBus(address, secondName));
        ASSERT_EQ(second->claim(), platform::SingleInstance::Claim::AnotherRuns);
        struct Outcome {
            std::atomic<bool> done {false};
            bool raised = true;
        };
        auto outcome = std::make_shared<Outcome>();
        // Detached: a copy that never gives up must fail this case, not hang it.
        std::thread([second, outcome] {
            outcome->raised = second->raiseRunningCopy(1000);
            outcome->done.store(true);
        }).detach();
        ASSERT_TRUE(testsupport::runMainLoopUntil([&] { return outcome->done.load(); }, 30'000))
            << "the second copy still waits for an answer that cannot come";
        EXPECT_FALSE(outcome->raised);
    }
    QDBusConnection::disconnectFromBus(firstName);
    QDBusConnection::disconnectFromBus(secondName);
}

// A copy that holds the lock but answers nobody (its bus gone with its
// session, or hung) is ended, and the new copy runs; one that shrugs off
// SIGTERM is killed.
TEST_F(SingleInstanceTest, AStaleHolderOfTheLockIsEndedAndTheNewCopyRuns)
{
    const struct {
        const char* holder;
        bool ignoresTermination;
    } holders[] = {{"ends on SIGTERM", false}, {"ignores SIGTERM", true}};
    for (const auto& holder : holders) {
        SCOPED_TRACE(holder.holder);
        platform::SingleInstance copy(name);
        QProcess stale;
        stale.start(QStringLiteral("python3"),
                    {QStringLiteral("-c"),
                     QStringLiteral("import fcntl, signal, sys, time\n"
                                    "if sys.argv[2] == '1': signal.signal(signal.SIGTERM, signal.SIG_IGN)\n"
                                    "f = open(sys.argv[1], 'a')\n"
                                    "fcntl.flock(f, fcntl.LOCK_EX)\n"
                                    "print('held', flush=True)\n"
                                    "time.sleep(600)\n"),
                     copy.lockPath(), QString::number(holder.ignoresTermination)});
        ASSERT_TRUE(stale.waitForStarted());
        ASSERT_TRUE(stale.waitForReadyRead(30'000));
        ASSERT_EQ(copy.claim(), platform::SingleInstance::Claim::AnotherRuns);
        EXPECT_FALSE(copy.raiseRunningCopy(200));

        EXPECT_TRUE(copy.takeOverFromStaleCopy(1000));
        EXPECT_TRUE(QDBusConnection::sessionBus().interface()->isServiceRegistered(name)) << "the name is the new copy's";
        ASSERT_TRUE(stale.waitForFinished(30'000));
        EXPECT_EQ(stale.exitStatus(), QProcess::CrashExit);
    }
}
