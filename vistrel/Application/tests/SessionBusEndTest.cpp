// The user's session ends and takes its session bus along: the real Vistrel
// with emulated LCDs, the Facsimor it started and the applet it started end
// through their own ways out, each with status 0, instead of running on,
// deaf, into the next session.
#include "ApplicationTesting.h"
#include "FacsimorTestSupport.h"
#include "FakeLogind.h"
#include "MainLoop.h"

#include <gtest/gtest.h>

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>

#include <memory>
#include <optional>

#include <sys/prctl.h>
#include <unistd.h>

namespace {

// Whether a process of that id has a connection on the bus.
bool OnTheBus(QDBusConnection& bus, pid_t pid)
{
    const QStringList names = bus.interface()->registeredServiceNames().value();
    for (const QString& name : names) {
        if (name.startsWith(QLatin1Char(':')) && bus.interface()->servicePid(name).value() == uint(pid))
            return true;
    }
    return false;
}

} // namespace

TEST(SessionBusEnd, VistrelFacsimorAndTheAppletEndWithTheirBus)
{
    facsimortest::EmulatorScreen screen;
    if (!screen.Usable())
        GTEST_SKIP() << "needs Xvfb";
    ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    auto bus = std::make_unique<sessiontest::PrivateBus>();
    ASSERT_TRUE(bus->Started()) << "dbus-daemon did not start";
    QDBusConnection watcher = bus->Connect(QStringLiteral("session end watcher"));
    vistreltest::EmulatedSuiteHome home(QStringLiteral(MIMIC_PLUGIN));
    ASSERT_TRUE(home.Ready());
    home.environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), bus->Address());
    const QString program = QStringLiteral(SUITE_APPLET_BUILD_DIR "/Clockglance");
    ASSERT_TRUE(QFile::link(program, QDir(home.Applets()).filePath("Clockglance")));

    QProcess vistrel;
    ASSERT_TRUE(vistreltest::StartEmulatingVistrel(vistrel, home.environment, QStringLiteral(SUITE_BIN_DIR)));
    const pid_t facsimor = vistreltest::AwaitChildProgram(QStringLiteral(SUITE_BIN_DIR "/Facsimor"));
    const pid_t clockglance = vistreltest::AwaitChildProgram(program);
    ASSERT_NE(facsimor, 0);
    ASSERT_NE(clockglance, 0);
    // Every program settled in its event loop: Facsimor serves, and Vistrel
    // runs both of Clockglance's applets. (A blocking call the bus leaves
    // unanswered as it goes still hangs a program that is starting up.)
    const auto appletsOn = [&](int deviceId) {
        QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("com.quorvant.Lodestar"), QStringLiteral("/Lodestar"),
                                                           QStringLiteral("com.quorvant.Lodestar"),
                                                           QStringLiteral("appletsListRunningOnDevice"));
        call.setArguments({deviceId});
        const QDBusMessage reply = watcher.call(call, QDBus::Block, 30'000);
        return qdbus_cast<QList<QVariantMap>>(reply.arguments().value(0)).size();
    };
    ASSERT_TRUE(testsupport::runMainLoopUntil(
        [&] {
            return watcher.interface()->isServiceRegistered(QStringLiteral("com.quorvant.Facsimor")).value()
                && appletsOn(5001) == 2 && OnTheBus(watcher, pid_t(vistrel.processId())) && OnTheBus(watcher, facsimor)
                && OnTheBus(watcher, clockglance);
        },
        60'000))
        << "not every program is up";

    bus.reset();
    QElapsedTimer ending;
    ending.start();
    ASSERT_TRUE(testsupport::runMainLoopUntil([&] { return vistrel.state() == QProcess::NotRunning; }, 30'000))
        << "Vistrel runs on without its bus";
    EXPECT_EQ(vistrel.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(vistrel.exitCode(), 0);
    EXPECT_EQ(vistreltest::Reap(facsimor, 30'000), std::optional<int>(0)) << "Facsimor";
    EXPECT_EQ(vistreltest::Reap(clockglance, 30'000), std::optional<int>(0)) << "Clockglance";
    EXPECT_LT(ending.elapsed(), 20'000);
}

// The bus goes while a program's start-up waits for its answer to a call:
// the program ends rather than waiting for ever. The stand-in bus answers
// every call until the one named, reads that one and closes every
// connection instead of answering.
TEST(SessionBusEnd, AProgramInACallOfItsStartUpEndsWhenTheBusGoes)
{
    struct Row {
        QString program;
        QStringList arguments;
        QString call;
    };
    const std::vector<Row> rows {
        {QStringLiteral(SUITE_BIN_DIR "/Vistrel"), {}, QStringLiteral("RequestName")},
        {QStringLiteral(SUITE_BIN_DIR "/Facsimor"), {}, QStringLiteral("RequestName")},
        // An applet asks whether Vistrel runs as it starts.
        {QStringLiteral(SUITE_APPLET_BUILD_DIR "/Clockglance"), {}, QStringLiteral("NameHasOwner")},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.program.toStdString());
        vistreltest::EmulatedSuiteHome home(QStringLiteral(MIMIC_PLUGIN));
        ASSERT_TRUE(home.Ready());
        const QString socket = home.Folder("bus");
        QProcess bus;
        bus.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        bus.start(QStringLiteral("python3"), {QStringLiteral(FAKE_SESSION_BUS), socket, row.call});
        const auto awaitLine = [&bus](const QByteArray& line) {
            while (!bus.canReadLine() && bus.waitForReadyRead(30'000)) {
            }
            return bus.readLine().trimmed() == line;
        };
        ASSERT_TRUE(awaitLine("listening"));

        QProcess program;
        home.environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("unix:path=") + socket);
        program.setProcessEnvironment(home.environment);
        program.setProcessChannelMode(QProcess::MergedChannels);
        program.start(row.program, row.arguments);
        ASSERT_TRUE(program.waitForStarted());
        ASSERT_TRUE(awaitLine("ended")) << "the program never made the call";
        EXPECT_TRUE(program.waitForFinished(30'000)) << "the program waits for ever for its answer";
        EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
        // What it says is why it ended: no other copy of it was running.
        const QByteArray said = program.readAll();
        EXPECT_FALSE(said.contains("already")) << said.toStdString();
        bus.waitForFinished();
    }
}
