#include "platform/desktop/DesktopNotice.h"

#include "FakeLogind.h"
#include "FakeNotificationServer.h"
#include "MainLoop.h"

#include <gtest/gtest.h>

#include <QDBusConnection>

using platform::DesktopNotice;
using testsupport::FakeNotificationServer;

namespace {

struct Shown {
    int notShown = 0;
};

std::function<void()> counting(Shown& shown)
{
    return [&shown] { ++shown.notShown; };
}

// Each case has a bus of its own: on a shared one, the server of one case
// answered the notices of another, and a case that wants no server found one.
class DesktopNoticeTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(bus.Started()) << "dbus-daemon did not start";
        // The fake server connects through the session bus's address.
        qputenv("DBUS_SESSION_BUS_ADDRESS", bus.Address().toUtf8());
    }
    QDBusConnection Connect() { return bus.Connect(QStringLiteral("notices")); }

    sessiontest::PrivateBus bus;
};

} // namespace

TEST_F(DesktopNoticeTest, EachNoticeReachesTheServerAndReplacesTheOneBefore)
{
    FakeNotificationServer server;
    DesktopNotice notice(QStringLiteral("Vistrel"), Connect());
    Shown shown;
    // The second and third are posted before the server answered the first:
    // the second is dropped for the third, which replaces the first.
    notice.show(QStringLiteral("Pad - Arrived"), QStringLiteral("/icons/a.png"), 5000, counting(shown));
    notice.show(QStringLiteral("Pad - Removed"), QString(), 5000, counting(shown));
    notice.show(QStringLiteral("Pad - Arrived"), QStringLiteral("/icons/b.png"), 4000, counting(shown));
    ASSERT_TRUE(testsupport::runMainLoopUntil([&] { return server.notices().size() == 2; }));
    ASSERT_TRUE(testsupport::runMainLoopUntil([&] { return notice.lastNoticeId() != 0; }));
    notice.show(QStringLiteral("Pad - Removed"), QString(), 5000, counting(shown));
    ASSERT_TRUE(testsupport::runMainLoopUntil([&] { return server.notices().size() == 3; }));

    const auto notices = server.notices();
    EXPECT_EQ(notices[0].application, "Vistrel");
    EXPECT_EQ(notices[0].summary, "Pad - Arrived");
    EXPECT_EQ(notices[0].icon, "/icons/a.png");
    EXPECT_EQ(notices[0].timeoutMs, 5000);
    EXPECT_EQ(notices[0].replacesId, 0u);
    EXPECT_EQ(notices[1].summary, "Pad - Arrived");
    EXPECT_EQ(notices[1].icon, "/icons/b.png");
    EXPECT_EQ(notices[1].timeoutMs, 4000);
    EXPECT_EQ(notices[1].replacesId, notices[0].id);
    EXPECT_EQ(notices[2].replacesId, notices[0].id);
    EXPECT_EQ(shown.notShown, 0);
}

TEST_F(DesktopNoticeTest, WithoutAServerEveryNoticeGoesToTheFallback)
{
    // No server took the name on this bus.
    DesktopNotice notice(QStringLiteral("Vistrel"), Connect());
    Shown shown;
    notice.show(QStringLiteral("Pad - Arrived"), QString(), 5000, counting(shown));
    notice.show(QStringLiteral("Pad - Removed"), QString(), 5000, counting(shown));
    ASSERT_TRUE(testsupport::runMainLoopUntil([&] { return shown.notShown == 2; }));
    EXPECT_EQ(notice.lastNoticeId(), 0u);

    DesktopNotice unconnected(QStringLiteral("Vistrel"), QDBusConnection(QStringLiteral("no such bus")));
    unconnected.show(QStringLiteral("Pad - Arrived"), QString(), 5000, counting(shown));
    EXPECT_EQ(shown.notShown, 3) << "a missing bus falls back at once";
}

TEST_F(DesktopNoticeTest, CarriesItsBodyAndIsWithdrawnEvenBeforeTheServerNumberedIt)
{
    FakeNotificationServer server;
    DesktopNotice notice(QStringLiteral("Agent"), Connect());
    Shown shown;
    // Withdrawn while still on its way: closed once numbered.
    notice.show(QStringLiteral("Devices"), QStringLiteral("Plug one in."), QString(), 0, counting(shown));
    notice.withdraw();
    ASSERT_TRUE(testsupport::runMainLoopUntil([&] { return server.closed().size() == 1; }));
    ASSERT_EQ(server.notices().size(), 1u);
    EXPECT_EQ(server.notices()[0].body, "Plug one in.");
    EXPECT_EQ(server.closed()[0], server.notices()[0].id);

    // Withdrawn once shown; a waiting one is dropped.
    notice.show(QStringLiteral("Tip"), QString(), 0, counting(shown));
    ASSERT_TRUE(testsupport::runMainLoopUntil([&] { return server.notices().size() == 2; }));
    notice.withdraw();
    ASSERT_TRUE(testsupport::runMainLoopUntil([&] { return server.closed().size() == 2; }));
    EXPECT_EQ(server.closed()[1], notice.lastNoticeId());
    EXPECT_EQ(shown.notShown, 0);
}
