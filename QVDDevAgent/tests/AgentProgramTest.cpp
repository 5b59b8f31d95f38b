// The agent's test build started as a login starts it, on its first run,
// with the real Vistrel and Clockglance under the test's X server and
// private session bus; a simulated keyboard with an LCD arrives.
#include "ApplicationTesting.h"
#include "MainLoop.h"

#include "EDM/ProductIds.h"
#include "platform/desktop/ApplicationTerminationWatcher.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalSocket>
#include <QProcess>
#include <QThread>

#include <csignal>

namespace {

QString g_runtime;

// The processes of that program file in this test's home (other tests may
// run the same file meanwhile, with --help say).
int Running(const QString& program)
{
    int count = 0;
    for (long long pid : platform::ApplicationTerminationWatcher::processesRunning(QFileInfo(program).canonicalFilePath())) {
        QFile environ(QStringLiteral("/proc/%1/environ").arg(pid));
        if (environ.open(QIODevice::ReadOnly) && environ.readAll().split('\0').contains("XDG_RUNTIME_DIR=" + g_runtime.toUtf8()))
            ++count;
    }
    return count;
}

void EndAll(const QString& program)
{
    for (long long pid : platform::ApplicationTerminationWatcher::processesRunning(QFileInfo(program).canonicalFilePath())) {
        QFile environ(QStringLiteral("/proc/%1/environ").arg(pid));
        if (environ.open(QIODevice::ReadOnly) && environ.readAll().split('\0').contains("XDG_RUNTIME_DIR=" + g_runtime.toUtf8()))
            ::kill(static_cast<pid_t>(pid), SIGTERM);
    }
    EXPECT_TRUE(testsupport::runMainLoopUntil([&] { return Running(program) == 0; }, 60'000))
        << program.toStdString();
}

} // namespace

TEST(AgentProgram, AnLCDDeviceAtFirstLoginStartsVistrelAndClockglanceOnceAndShowsTheWelcome)
{
    if (qEnvironmentVariableIsEmpty("DISPLAY"))
        GTEST_SKIP() << "needs Xvfb";
    ASSERT_TRUE(vistreltest::UsePrivateSessionBus()) << "dbus-daemon did not start";
    vistreltest::EmulatedSuiteHome home(QStringLiteral(MIMIC_PLUGIN));
    ASSERT_TRUE(home.Ready());
    const QString clockglance = QStringLiteral(SUITE_APPLET_BUILD_DIR "/Clockglance");
    ASSERT_TRUE(QFile::link(clockglance, home.Applets() + "/Clockglance"));
    const QString vistrel = QStringLiteral(SUITE_BIN_DIR "/Vistrel");
    QProcessEnvironment environment = home.environment;
    g_runtime = environment.value("XDG_RUNTIME_DIR");
    environment.insert("SUITE_PROGRAM_DIR", QStringLiteral(SUITE_BIN_DIR));
    const QString control = home.Folder("runtime") + "/agent-control";
    environment.insert("EDM_TEST_CONTROL_SOCKET", control);

    QProcess agent;
    agent.setProcessEnvironment(environment);
    agent.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    agent.start(QStringLiteral(AGENT_TEST_BUILD), {QStringLiteral("--login-item")});
    ASSERT_TRUE(agent.waitForStarted());
    QLocalSocket socket;
    ASSERT_TRUE(testsupport::runMainLoopUntil(
        [&] {
            socket.connectToServer(control + ".agent");
            return socket.waitForConnected(100);
        },
        30'000));
    socket.write(QStringLiteral("attach %1 %2\n").arg(kVendorID).arg(kProductIDWren).toUtf8());
    ASSERT_TRUE(testsupport::runMainLoopUntil([&] { return socket.canReadLine() || socket.waitForReadyRead(50); }, 30'000));
    EXPECT_EQ(socket.readLine().trimmed(), "0");

    EXPECT_TRUE(testsupport::runMainLoopUntil([] { return vistreltest::HasOwner("com.quorvant.Vistrel"); }, 60'000));
    EXPECT_EQ(Running(vistrel), 1);
    EXPECT_TRUE(testsupport::runMainLoopUntil([] { return vistreltest::ShowsWindowTitled("Installation complete"); },
                                              30'000));
    // Vistrel and the profiler are the build tree's programs here: no login
    // entry names them, since it would outlive the clone. The agent's test
    // build lies outside the tree's bin/ and gets its entry.
    const QString autostart = home.Folder("config") + "/autostart/";
    EXPECT_TRUE(QFile::exists(autostart + "com.quorvant.QVDDevAgent.desktop"));
    for (const char* entry : {"com.quorvant.Vistrel.desktop", "com.quorvant.HalvexZentrik.desktop"})
        EXPECT_FALSE(QFile::exists(autostart + entry)) << entry;

    // Vistrel starts it on its first run, and the agent two seconds after
    // the device came unless it runs by then: one copy runs in the end.
    EXPECT_TRUE(testsupport::runMainLoopUntil([&] { return Running(clockglance) == 1; }, 60'000));
    // Past the agent's turn for the first applet.
    QThread::msleep(3000);
    EXPECT_TRUE(testsupport::runMainLoopUntil([&] { return Running(clockglance) == 1; }, 60'000));
    EXPECT_EQ(Running(vistrel), 1);

    agent.terminate();
    EXPECT_TRUE(agent.waitForFinished(30'000));
    EndAll(clockglance);
    EndAll(vistrel);
}
