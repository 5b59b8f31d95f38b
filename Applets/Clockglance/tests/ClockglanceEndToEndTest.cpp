// Clockglance in its own process against the real Vistrel, which shows the
// emulated LCDs in Facsimor's windows on the test's X server and private
// session bus.
#include "EmulatingVistrel.h"
#include "MainLoop.h"

#include "platform/PropertyList.h"

#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QImage>
#include <QProcess>

#include <optional>

namespace {

std::optional<int> waitForExit(QProcess& process)
{
    if (!testsupport::runMainLoopUntil([&] { return process.state() == QProcess::NotRunning; }, 60'000)
        || process.exitStatus() != QProcess::NormalExit)
        return std::nullopt;
    return process.exitCode();
}

// A call to Vistrel's settings service, as the settings program makes it.
QDBusMessage callSettings(const QString& method, const QList<QVariant>& arguments = {})
{
    QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("com.quorvant.Lodestar"), QStringLiteral("/Lodestar"),
                                                       QStringLiteral("com.quorvant.Lodestar"), method);
    call.setArguments(arguments);
    return QDBusConnection::sessionBus().call(call, QDBus::Block, 30'000);
}

// The record Vistrel keeps of the applet of that name, once it has one.
std::optional<QVariantMap> appletRecord(const QString& name)
{
    const QDBusMessage reply = callSettings(QStringLiteral("appletsListRunningOnAllDevices"));
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return std::nullopt;
    for (const QVariantMap& applet : qdbus_cast<QList<QVariantMap>>(reply.arguments().constFirst()))
        if (applet.value(QStringLiteral("StrFriendlyName")).toString() == name)
            return applet;
    return std::nullopt;
}

} // namespace

TEST(ClockglanceEndToEnd, TicksOnBothEmulatedLCDsStepsTheFaceAndEndsWithVistrel)
{
    testsupport::EmulatingVistrel vistrel;
    if (!vistrel.screen.Usable())
        GTEST_SKIP() << "needs Xvfb";
    ASSERT_NO_FATAL_FAILURE(vistrel.MakeHome());
    ASSERT_NO_FATAL_FAILURE(vistrel.Start());
    facsimortest::EmulatorScreen& screen = vistrel.screen;
    const facsimor::EmulatorLayout& monochrome = facsimor::MonochromeLayout();
    const facsimor::EmulatorLayout& colour = facsimor::ColorLayout();
    QProcessEnvironment environment = vistrel.home->environment;

    // Started as Vistrel starts it: from the applets' folder of the build,
    // finding its data and the client library from there.
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    const auto startClockglance = [&](QProcess& process) {
        process.setProcessEnvironment(environment);
        process.start(testsupport::EmulatingVistrel::ProgramInBuild(QStringLiteral("Clockglance")), {});
        return process.waitForStarted();
    };

    // The program is two applets, the clock and the Performance Monitor;
    // with both on an LCD, Vistrel shows them in turn and a button reaches
    // whichever is shown. As a user would in the settings program, the
    // Performance Monitor is switched off once Vistrel knows it, so that
    // from the next start on the clock is alone on both LCDs.
    {
        QProcess first;
        ASSERT_TRUE(startClockglance(first));
        std::optional<QVariantMap> monitor;
        ASSERT_TRUE(testsupport::runMainLoopUntil(
            [&] { return (monitor = appletRecord(QStringLiteral("Performance Monitor"))).has_value(); }, 30'000))
            << first.readAllStandardError().toStdString();
        monitor->insert(QStringLiteral("Enabled"), 0);
        ASSERT_EQ(callSettings(QStringLiteral("appletInfoUpdated"), {*monitor}).type(), QDBusMessage::ReplyMessage);
        ASSERT_EQ(appletRecord(QStringLiteral("Performance Monitor")).value_or(QVariantMap {}).value("Enabled").toInt(), 0);
        first.terminate();
        ASSERT_TRUE(testsupport::runMainLoopUntil([&] { return first.state() == QProcess::NotRunning; }, 60'000));
    }
    QProcess clockglance;
    ASSERT_TRUE(startClockglance(clockglance));

    // The clock ticks in both windows: each LCD shows a new picture.
    for (const facsimor::EmulatorLayout* layout : {&monochrome, &colour}) {
        SCOPED_TRACE(layout->displayName.toStdString());
        const QRect lcd = vistrel.Lcd(*layout);
        const QImage blank = screen.Grab(lcd);
        QImage first;
        ASSERT_TRUE(testsupport::runMainLoopUntil(
            [&] {
                first = screen.Grab(lcd);
                return first != blank;
            },
            30'000))
            << clockglance.readAllStandardError().toStdString();
        EXPECT_TRUE(testsupport::runMainLoopUntil([&] { return screen.Grab(lcd) != first; }, 30'000));
    }

    // Right in the colour window steps the colour face, stored at once.
    const QString settings = vistrel.home->Folder("config") + "/com.quorvant.Clockglance.plist";
    const auto storedFace = [&] {
        const std::optional<QVariant> root = platform::PropertyList::readFile(settings);
        if (!root)
            return -1;
        return root->toMap().value("colorclockSettings").toMap().value("colorselectedFace", -1).toInt();
    };
    ASSERT_TRUE(testsupport::runMainLoopUntil([&] { return storedFace() == 15; }));
    ASSERT_NO_FATAL_FAILURE(vistrel.Click(colour, 2));
    EXPECT_TRUE(testsupport::runMainLoopUntil([&] { return storedFace() == 16; }, 30'000));

    vistrel.Stop();
    EXPECT_EQ(waitForExit(clockglance), 0) << clockglance.readAllStandardError().toStdString();
}
