// The login manager's sleep, session and power-off news, read from a stand-in
// logind on a private bus.

#include "FakeLogind.h"
#include "MainLoop.h"
#include "platform/session/SessionEvents.h"

#include <gtest/gtest.h>

#include <functional>

using platform::LogindSessionEvents;
using sessiontest::FakeLogind;
using sessiontest::PrivateBus;

namespace {

// Every signal of a source, by name, in the order they came.
void Record(platform::SessionEvents& events, QStringList& seen)
{
    // Builds one slot per signal. The slot keeps a reference to the caller's list and the bare
    // name pointer, so the list must live as long as signals may arrive and the names must be
    // literals.
    const auto note = [&seen](const char* name) { return [&seen, name] { seen.append(QLatin1String(name)); }; };
    QObject::connect(&events, &platform::SessionEvents::willSleep, note("willSleep"));
    QObject::connect(&events, &platform::SessionEvents::didWake, note("didWake"));
    QObject::connect(&events, &platform::SessionEvents::sessionDidBecomeActive, note("sessionDidBecomeActive"));
    QObject::connect(&events, &platform::SessionEvents::sessionDidResignActive, note("sessionDidResignActive"));
    QObject::connect(&events, &platform::SessionEvents::willPowerOff, note("willPowerOff"));
}

// The order of the members matters: logind is built on the bus, so the bus has to be constructed
// first and destroyed last.
class SessionEvents : public testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure here makes gtest skip the test body, so no test runs against a bus that
        // is not there.
        ASSERT_TRUE(bus.Started()) << "dbus-daemon did not start";
        ASSERT_TRUE(logind.Serving());
    }

    PrivateBus bus;
    FakeLogind logind {bus};
};

} // namespace

TEST_F(SessionEvents, LogindNewsBecomeOneSignalEach)
{
    LogindSessionEvents events(QStringLiteral("Vistrel"), bus.Connect(QStringLiteral("program")));
    // These checks run before the main loop has turned, so the constructor itself must have found
    // the session and its state.
    ASSERT_TRUE(events.isWatching());
    EXPECT_EQ(events.sessionPath(), FakeLogind::kSessionPath);
    EXPECT_TRUE(events.sessionActive());
    QStringList seen;
    Record(events, seen);

    // What logind sends, and the signals it must give; repeats of a state
    // give nothing.
    const struct Step {
        std::function<void()> send;
        // Empty for a step that repeats the current state or calls off the shutdown.
        QStringList expected;
    } steps[] = {
        {[&] { logind.PrepareForSleep(true); }, {"willSleep"}},
        {[&] { logind.PrepareForSleep(false); }, {"didWake"}},
        {[&] { logind.SetActive(false); }, {"sessionDidResignActive"}},
        {[&] { logind.SetActive(false); }, {}},
        {[&] { logind.SetActive(true, false); }, {"sessionDidBecomeActive"}},
        {[&] { logind.SetActive(false, false); }, {"sessionDidResignActive"}},
        {[&] { logind.SetActive(true); }, {"sessionDidBecomeActive"}},
        {[&] { logind.PrepareForShutdown(true); }, {"willPowerOff"}},
        {[&] { logind.PrepareForShutdown(true); }, {}},
        {[&] { logind.PrepareForShutdown(false); }, {}},
        {[&] { logind.PrepareForShutdown(true); }, {"willPowerOff"}},
    };
    // Each step's signals are awaited before the next step, since a property
    // announced only as invalidated is read back from logind.
    QStringList expected;
    // The expected list grows over all steps and the wait compares sizes only. A step that expects
    // nothing therefore passes at once: after the fourth step three names are expected and three
    // are already there. A stray signal is caught by the comparison at the end, not here.
    for (const Step& step : steps) {
        step.send();
        expected += step.expected;
        EXPECT_TRUE(testsupport::runMainLoopUntil([&] { return seen.size() >= expected.size(); }));
    }
    // One more change after the last; nothing else came in between.
    logind.SetActive(false);
    // This ninth name closes the list; a stray signal from a silent step would stand before it and
    // spoil the joined text, which checks order as well as number.
    expected.append(QStringLiteral("sessionDidResignActive"));
    EXPECT_TRUE(testsupport::runMainLoopUntil([&] { return seen.size() >= expected.size(); }));
    EXPECT_EQ(seen.join(' '), expected.join(' '));
}

TEST_F(SessionEvents, DelayLockIsHeldUntilSleepAndPowerOffAreHandled)
{
    LogindSessionEvents events(QStringLiteral("Vistrel"), bus.Connect(QStringLiteral("program")));
    // One call covers both sleep and shutdown, and it is made during construction.
    EXPECT_EQ(logind.InhibitCalls(), QStringList {"sleep:shutdown Vistrel delay"});
    EXPECT_EQ(logind.HeldDelayLocks(), 1);

    // No count is ever negative, so -1 means that no handler has run.
    int heldWhileHandling = -1;
    QObject::connect(&events, &platform::SessionEvents::willSleep, [&] { heldWhileHandling = logind.HeldDelayLocks(); });
    QObject::connect(&events, &platform::SessionEvents::willPowerOff,
                     [&] { heldWhileHandling = logind.HeldDelayLocks(); });

    logind.PrepareForSleep(true);
    // The lock must go only after the handlers return: they saw 1, and the count then falls to 0.
    ASSERT_TRUE(testsupport::runMainLoopUntil([&] { return logind.HeldDelayLocks() == 0; }));
    EXPECT_EQ(heldWhileHandling, 1);
    EXPECT_FALSE(events.holdsDelayLock());

    logind.PrepareForSleep(false);
    ASSERT_TRUE(testsupport::runMainLoopUntil([&] { return logind.HeldDelayLocks() == 1; }));

    // Reset, or the 1 left from the sleep would pass for the power-off handler's count.
    heldWhileHandling = -1;
    logind.PrepareForShutdown(true);
    ASSERT_TRUE(testsupport::runMainLoopUntil([&] { return logind.HeldDelayLocks() == 0; }));
    EXPECT_EQ(heldWhileHandling, 1);
    // Called off: held again.
    logind.PrepareForShutdown(false);
    ASSERT_TRUE(testsupport::runMainLoopUntil([&] { return logind.HeldDelayLocks() == 1; }));
    // One call at construction, one after waking and one after the shutdown was called off; a
    // released lock is replaced by a new one.
    EXPECT_EQ(logind.InhibitCalls().size(), 3);
}

TEST(SessionEventsWithoutLogind, NothingIsWatchedAndNothingHappens)
{
    // The bus runs, but nothing on it owns logind's name.
    PrivateBus bus;
    ASSERT_TRUE(bus.Started());
    LogindSessionEvents onBusWithoutLogind(QStringLiteral("Vistrel"), bus.Connect(QStringLiteral("program")));
    EXPECT_FALSE(onBusWithoutLogind.isWatching());
    EXPECT_FALSE(onBusWithoutLogind.holdsDelayLock());
    EXPECT_TRUE(onBusWithoutLogind.sessionPath().isEmpty());

    // A QDBusConnection made from an unknown name is valid to hold but not connected, which stands
    // for a machine with no system bus.
    LogindSessionEvents withoutBus(QStringLiteral("Vistrel"), QDBusConnection(QStringLiteral("never connected")));
    EXPECT_FALSE(withoutBus.isWatching());
    EXPECT_FALSE(withoutBus.holdsDelayLock());
}
