// The Vistrel program as the session starts it: its own process, a session
// bus of the test's own, no display and no system bus, simulated device
// plug-ins and an applet folder in the test's temporary home.

#include "ApplicationTesting.h"
#include "MainLoop.h"
#include "PlugInTestSupport.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <csignal>
#include <functional>
#include <optional>

using namespace vistreltest;

namespace {

const QString kBusName = QStringLiteral("com.quorvant.Vistrel");

class Program : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(UsePrivateSessionBus()) << "dbus-daemon did not start";
        plugIns.Add("edmtest_keyboard", "keyboard.so");
        environment = QProcessEnvironment::systemEnvironment();
        environment.insert("XDG_RUNTIME_DIR", home.filePath("runtime"));
        environment.insert("XDG_CONFIG_HOME", home.filePath("config"));
        environment.insert("SUITE_PLUGIN_DIR", QString::fromStdString(plugIns.Path()));
        environment.insert("SUITE_APPLET_DIR", applets.path());
        environment.insert("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + home.filePath("no system bus"));
        environment.remove("DISPLAY");
        environment.remove("WAYLAND_DISPLAY");
        environment.remove("QT_QPA_PLATFORM");
        ASSERT_TRUE(QDir().mkpath(home.filePath("runtime")));
        QFile::setPermissions(home.filePath("runtime"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        socketPath = home.filePath("runtime") + QStringLiteral("/com.quorvant.vistrel.%1").arg(::getuid());
    }

    std::unique_ptr<QProcess> Start(const QStringList& arguments = {})
    {
        auto vistrel = std::make_unique<QProcess>();
        vistrel->setProcessEnvironment(environment);
        vistrel->start(QStringLiteral(SUITE_BIN_DIR "/Vistrel"), arguments);
        EXPECT_TRUE(vistrel->waitForStarted());
        return vistrel;
    }
    static std::optional<int> WaitForExit(QProcess& vistrel)
    {
        if (!testsupport::runMainLoopUntil([&] { return vistrel.state() == QProcess::NotRunning; }, 60'000)
            || vistrel.exitStatus() != QProcess::NormalExit)
            return std::nullopt;
        return vistrel.exitCode();
    }
    QString Check() const
    {
        return QStringLiteral("%1 %2").arg(HasOwner(kBusName) ? "owned" : "free",
                                           SomeoneListens(socketPath) ? "served" : "closed");
    }

    QTemporaryDir home;
    QTemporaryDir applets;
    edmtest::PlugInFolder plugIns;
    QProcessEnvironment environment;
    QString socketPath;
};

} // namespace

TEST_F(Program, RunsAloneAnnouncesItselfStartsTheAppletsAndEndsWithStatusZero)
{
    const struct {
        const char* way;
        std::function<void(QProcess&, OtherProgram&)> ask;
    } ways[] = {
        {"termination signal", [](QProcess& vistrel, OtherProgram&) { vistrel.terminate(); }},
        {"interrupt", [](QProcess& vistrel, OtherProgram&) { ::kill(static_cast<pid_t>(vistrel.processId()), SIGINT); }},
        {"AppShouldTerminate", [](QProcess&, OtherProgram& other) { other.Post("AppShouldTerminate"); }},
    };
    bool secondTried = false;
    for (const auto& way : ways) {
        SCOPED_TRACE(way.way);
        const QString mark = home.filePath(QStringLiteral("applet ran"));
        QFile::remove(mark);
        QDir(home.filePath("config")).removeRecursively();
        ASSERT_TRUE(WriteMarkingApplet(applets.path(), QStringLiteral("Marker"), mark));
        OtherProgram other;
        other.Observe({"VistrelDidLaunch", "VistrelWillTerminate"}, [this] { return Check(); });

        const std::unique_ptr<QProcess> vistrel = Start();
        ASSERT_TRUE(testsupport::runMainLoopUntil([&] { return !other.Seen().isEmpty(); }, 60'000))
            << vistrel->readAllStandardError().toStdString();
        EXPECT_EQ(other.Seen().value(0), "VistrelDidLaunch owned served");
        EXPECT_TRUE(testsupport::runMainLoopUntil([&] { return QFile::exists(mark); }));

        if (!secondTried) {
            secondTried = true;
            const std::unique_ptr<QProcess> second = Start();
            const std::optional<int> status = WaitForExit(*second);
            ASSERT_TRUE(status.has_value());
            EXPECT_NE(*status, 0);
            EXPECT_TRUE(second->readAllStandardError().contains("already running"));
            EXPECT_EQ(vistrel->state(), QProcess::Running);
            EXPECT_EQ(Check(), "owned served");
        }

        way.ask(*vistrel, other);
        EXPECT_EQ(WaitForExit(*vistrel), 0) << vistrel->readAllStandardError().toStdString();
        ASSERT_TRUE(testsupport::runMainLoopUntil([&] { return other.Seen().size() == 2; }));
        EXPECT_TRUE(other.Seen().value(1).startsWith("VistrelWillTerminate"));
        EXPECT_EQ(Check(), "free closed");
    }
}
