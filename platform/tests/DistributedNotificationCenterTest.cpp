/*
 * Runs notification centers against a real session bus and checks who hears what is posted. The
 * fixture holds a second connection, so one process can play two programs: a center made without
 * an argument and one made on `other`. Observers are called while the main loop turns, so the
 * cases register, post, turn the loop until the expected calls have come, and only then compare.
 * The last two cases do without the fixture: one starts a bus daemon of its own, the other uses a
 * connection that was never opened, and both expect token 0 from a refused observer.
 */
#include "platform/DistributedNotificationCenter.h"
#include "platform/SessionBusEnd.h"

#include "MainLoop.h"

#include <QDBusMessage>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QUuid>

#include <gtest/gtest.h>

#include <vector>

namespace {

// Each case posts names of its own, so that cases running at the same time
// on the same bus never see each other's notifications.
QString uniqueName(const char* stem)
{
    // Id128 writes the UUID as 32 hexadecimal digits without braces or dashes, so the name is the
    // stem followed directly by those digits.
    return QString::fromLatin1(stem) + QUuid::createUuid().toString(QUuid::Id128);
}

class DistributedNotifications : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The program's own session connection, made as the programs make
        // it: made first on the main thread, it would hold what arrives until
        // the main loop first turns, and then may hand a message that came
        // later over before those it held.
        if (!platform::connectSessionBus().isConnected())
            GTEST_SKIP() << "no session bus";
        // A second connection stands for another program of the session.
        other = std::make_unique<QDBusConnection>(
            QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("other program")));
        ASSERT_TRUE(other->isConnected());
    }
    // Runs after a skipped SetUp too, when `other` is still null; both steps then have nothing to
    // do.
    void TearDown() override
    {
        // The handle goes first: Qt closes a named connection only when no QDBusConnection refers
        // to it any longer. The next case can then open the same name afresh.
        other.reset();
        QDBusConnection::disconnectFromBus(QStringLiteral("other program"));
    }

    // A pointer because QDBusConnection has no default constructor; null until SetUp has found a
    // session bus.
    std::unique_ptr<QDBusConnection> other;
};

} // namespace

TEST_F(DistributedNotifications, ReachesObserversOfItsNameInOtherProgramsAndThePoster)
{
    DistributedNotificationCenter poster;
    DistributedNotificationCenter observerProgram(*other);
    const QString name = uniqueName("Launch");
    const QString otherName = uniqueName("Other");

    std::vector<DistributedNotification> seenElsewhere, seenByPoster, seenOther;
    ASSERT_NE(observerProgram.addObserver(name, [&](const auto& n) { seenElsewhere.push_back(n); }), 0u);
    ASSERT_NE(poster.addObserver(name, [&](const auto& n) { seenByPoster.push_back(n); }), 0u);
    ASSERT_NE(observerProgram.addObserver(otherName, [&](const auto& n) { seenOther.push_back(n); }), 0u);

    // One text and one number, so that the case shows both kinds of value coming back from the bus
    // readable as what they were.
    const QVariantMap info {{"NSApplicationName", "Facsimor"}, {"count", 3}};
    ASSERT_TRUE(poster.postNotification(name, QStringLiteral("Facsimor"), info));
    ASSERT_TRUE(poster.postNotification(name));
    // Waits for both sides, since the poster's own copies and the other program's may arrive in
    // different turns of the loop.
    ASSERT_TRUE(testsupport::runMainLoopUntil([&] { return seenElsewhere.size() == 2 && seenByPoster.size() == 2; }));

    EXPECT_EQ(seenElsewhere[0].name, name);
    EXPECT_EQ(seenElsewhere[0].sender, QStringLiteral("Facsimor"));
    EXPECT_EQ(seenElsewhere[0].userInfo.value("NSApplicationName").toString(), QStringLiteral("Facsimor"));
    EXPECT_EQ(seenElsewhere[0].userInfo.value("count").toInt(), 3);
    EXPECT_TRUE(seenElsewhere[1].userInfo.isEmpty());
    // The poster gets the same map as the other program, so an observer need not care where a
    // notification came from.
    EXPECT_EQ(seenByPoster[0].userInfo, seenElsewhere[0].userInfo);
    EXPECT_TRUE(seenOther.empty());
}

TEST_F(DistributedNotifications, RemovedObserversHearNothingMore)
{
    DistributedNotificationCenter center;
    DistributedNotificationCenter sender(*other);
    const QString name = uniqueName("Removed");
    int kept = 0, removedItself = 0, removed = 0;
    // Declared ahead of the observer because the lambda captures it by reference: the token is
    // known only once addObserver has returned, and the lambda reads it later, when it is called.
    DistributedNotificationCenter::ObserverToken self = 0;
    self = center.addObserver(name, [&](const auto&) {
        ++removedItself;
        center.removeObserver(self);
    });
    // Removed again before anything is posted, so its count has to stay 0.
    const auto gone = center.addObserver(name, [&](const auto&) { ++removed; });
    center.addObserver(name, [&](const auto&) { ++kept; });
    center.removeObserver(gone);

    sender.postNotification(name);
    sender.postNotification(name);
    // The observer that stays is the measure of progress: at 2 both posts have been delivered, and
    // the one that removed itself during the first must still stand at 1.
    ASSERT_TRUE(testsupport::runMainLoopUntil([&] { return kept == 2; }));
    EXPECT_EQ(removedItself, 1);
    EXPECT_EQ(removed, 0);
}

TEST_F(DistributedNotifications, SignalsOfAnotherShapeAreIgnored)
{
    DistributedNotificationCenter center;
    const QString name = uniqueName("Shape");
    std::vector<DistributedNotification> seen;
    center.addObserver(name, [&](const auto& n) { seen.push_back(n); });

    // Path, interface and signal name are the center's own, so only the arguments set this signal
    // apart: a name and the number 42.
    QDBusMessage wrong = QDBusMessage::createSignal(DistributedNotificationCenter::kPath,
                                                    DistributedNotificationCenter::kInterface,
                                                    DistributedNotificationCenter::kSignal);
    wrong << name << 42;
    ASSERT_TRUE(other->send(wrong));
    // Posted over the same connection as the malformed signal, which is what makes the order of
    // the two certain.
    DistributedNotificationCenter(*other).postNotification(name, QStringLiteral("after"));

    // Signals of one sender arrive in order: once the good one is here, the
    // bad one has been passed over.
    ASSERT_TRUE(testsupport::runMainLoopUntil([&] { return !seen.empty(); }));
    // One more turn gives a wrongly accepted signal the chance to show up as a second entry before
    // the size is checked.
    testsupport::runMainLoopOnce();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].sender, QStringLiteral("after"));
}

// A bus of the test's own that refuses pings to itself, so that it never
// confirms a match rule is in force.
class BusRefusingPings {
public:
    // Writes the configuration, starts the daemon and reads its address. If the file cannot be
    // opened, the daemon does not start or nothing is printed within 30 seconds, `address` stays
    // empty, which the case must check before it connects.
    BusRefusingPings()
    {
        QFile config(folder.filePath(QStringLiteral("bus.conf")));
        if (!config.open(QIODevice::WriteOnly))
            return;
        // %1 becomes a socket path inside the temporary folder. In a D-Bus policy a later matching
        // rule overrides an earlier one, so the deny must stay last: everything is allowed except
        // messages to the bus itself on the Peer interface, to which Ping belongs.
        config.write(QStringLiteral(R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path=%1</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
    <deny send_destination="org.freedesktop.DBus" send_interface="org.freedesktop.DBus.Peer"/>
  </policy>
</busconfig>
)")
                         .arg(folder.filePath(QStringLiteral("bus")))
                         .toUtf8());
        // Closing flushes the text to disk before the daemon reads it.
        config.close();
        // With --nofork the daemon stays the child that `daemon` controls, so killing that child
        // ends the bus. Descriptor 1 is the standard output read below.
        daemon.start(QStringLiteral("dbus-daemon"),
                     {QStringLiteral("--nofork"), QStringLiteral("--print-address=1"),
                      QStringLiteral("--config-file=") + config.fileName()});
        if (daemon.waitForStarted() && daemon.waitForReadyRead(30'000))
            address = QString::fromUtf8(daemon.readLine().trimmed());
    }
    // Gives up the named connection before its bus goes away, then waits for the killed child so
    // that no process is left when the members are destroyed.
    ~BusRefusingPings()
    {
        QDBusConnection::disconnectFromBus(QStringLiteral("refusing bus"));
        daemon.kill();
        daemon.waitForFinished();
    }
    QDBusConnection Connect() const
    {
        return QDBusConnection::connectToBus(address, QStringLiteral("refusing bus"));
    }

    // Declared before `daemon`, hence destroyed after it: the folder with the socket and
    // configuration outlasts the process using them.
    QTemporaryDir folder;
    QProcess daemon;
    QString address;
};

TEST(DistributedNotificationsOnABusThatNeverConfirms, AddingAnObserverFails)
{
    // Declared first so that the center and the connection are gone before the bus is taken down.
    BusRefusingPings bus;
    ASSERT_FALSE(bus.address.isEmpty()) << "dbus-daemon did not start";
    const QDBusConnection connection = bus.Connect();
    ASSERT_TRUE(connection.isConnected());
    DistributedNotificationCenter center(connection);
    // Token 0 reports the failure. Posting on the same connection still works, as sending a signal
    // needs no match rule.
    EXPECT_EQ(center.addObserver(uniqueName("Unconfirmed"), [](const auto&) {}), 0u);
    EXPECT_TRUE(center.postNotification(uniqueName("Posted")));
}

TEST(DistributedNotificationsWithoutBus, PostingFailsAndNothingIsObserved)
{
    // Constructing a QDBusConnection from a name only looks that name up; as nothing was opened
    // under it, the result is not connected.
    DistributedNotificationCenter center(QDBusConnection(QStringLiteral("never connected")));
    EXPECT_FALSE(center.isConnected());
    EXPECT_FALSE(center.postNotification(QStringLiteral("Anything")));
    EXPECT_EQ(center.addObserver(QStringLiteral("Anything"), [](const auto&) {}), 0u);
}
