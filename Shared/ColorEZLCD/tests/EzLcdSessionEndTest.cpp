// An applet ends with the user's session: once its session bus is gone it
// ends, its settings saved, whether it quits with Vistrel or waits for it to
// come back, since no Vistrel comes back without a bus.
#include "FakeLogind.h"
#include "platform/UserDefaults.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QProcess>

#include <memory>

TEST(EzLcdSessionEnd, TheAppletEndsWithItsBusWhetherItQuitsWithVistrelOrWaitsForIt)
{
    for (const char* mode : {"wait", "quit"}) {
        SCOPED_TRACE(mode);
        const QString bundle = QStringLiteral(SUITE_ID_PREFIX ".EzSessionEnd.") + QLatin1String(mode);
        auto bus = std::make_unique<sessiontest::PrivateBus>();
        ASSERT_TRUE(bus->Started()) << "dbus-daemon did not start";

        QProcess applet;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), bus->Address());
        applet.setProcessEnvironment(environment);
        applet.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        applet.start(QCoreApplication::applicationDirPath() + QStringLiteral("/ez_applet_program"),
                     {QLatin1String(mode), bundle});
        ASSERT_TRUE(applet.waitForStarted());
        while (!applet.canReadLine() && applet.waitForReadyRead(30'000)) {
        }
        ASSERT_EQ(applet.readLine().trimmed(), "running");

        bus.reset();
        ASSERT_TRUE(applet.waitForFinished(20'000)) << "the applet runs on without its bus";
        EXPECT_EQ(applet.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(applet.exitCode(), 0);
        platform::UserDefaults saved(bundle);
        EXPECT_EQ(saved.value(QStringLiteral("Saved")), QVariant(true));
    }
}
