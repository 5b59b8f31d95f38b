#include "AgentTesting.h"

#include "MainLoop.h"
#include "SimulatedPlugInBus.h"
#include "TestHome.h"

#include "EDM/ProductIds.h"
#include "PlugInTransports.h"
#include "platform/PropertyList.h"
#include "platform/SessionBusEnd.h"
#include "platform/desktop/ApplicationTerminationWatcher.h"

#include <QDBusConnectionInterface>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <csignal>

sessiontest::PrivateBus* AgentTest::s_bus = nullptr;

namespace {

// Both paths come from the product id alone, so Detach names the very device that Attach added:
// product 7 is /sys/devices/agent-test/7 and /dev/bus/usb/009/7 each time.
DeviceService ServiceOf(uint16_t product)
{
    const QByteArray number = QByteArray::number(product);
    return {"/sys/devices/agent-test/" + number.toStdString(), "/dev/bus/usb/009/" + number.toStdString(), kVendorID,
            product};
}

} // namespace

void AgentTest::SetUpTestSuite()
{
    // Before anything in the process reaches the session bus.
    if (!s_bus) {
        // Kept for the rest of the process: this function runs again for each suite built on the
        // fixture, and the connection made below stays tied to the first bus.
        s_bus = new sessiontest::PrivateBus;
        qputenv("DBUS_SESSION_BUS_ADDRESS", s_bus->Address().toUtf8());
        // Made as the agent's program makes its own: a connection the main
        // thread makes holds what arrives until the main loop first turns,
        // and may then hand a later name change over before earlier ones.
        platform::connectSessionBus();
    }
}

void AgentTest::SetUp()
{
    ASSERT_TRUE(s_bus->Started());
    ASSERT_TRUE(m_root.isValid());
    // The settings and login entries of an earlier case are gone.
    const QString config = testsupport::homeFolder() + "/.config";
    QDir(qEnvironmentVariable("XDG_CONFIG_HOME", config) + "/autostart").removeRecursively();
    QFile::remove(qEnvironmentVariable("XDG_CONFIG_HOME", config) + "/com.quorvant.QVDDevAgent.plist");
    QFile::remove(qEnvironmentVariable("XDG_CONFIG_HOME", config) + "/com.quorvant.HalvexZentrik.plist");
    // The bus is shared by the cases, so a Vistrel killed by the last TearDown may still own its
    // name for a moment, and the agent would take it for a running one.
    ASSERT_TRUE(testsupport::runMainLoopUntil([] { return !VistrelNameOwned(); }));

    for (const QString& name : QStringList{"bin/Vistrel", "bin/HalvexZentrik", "applets/Alpha", "applets/Beta",
                                "applets/Color Only/Gamma"})
        ASSERT_TRUE(CopyStandIn(m_root.filePath(name))) << name.toStdString();
    // The agent's data: the build's, with the help pages the build installs
    // for both guides.
    const QString agentData = DataFolder() + "/QVDDevAgent";
    ASSERT_TRUE(QDir().mkpath(agentData));
    // Files already there are accepted, because a test may call TearDown and SetUp again within
    // one case, with the same temporary folder.
    for (const QFileInfo& file : QDir(QStringLiteral(SUITE_DATA_DIR "/QVDDevAgent")).entryInfoList(QDir::Files))
        ASSERT_TRUE(QFile::exists(agentData + "/" + file.fileName())
                    || QFile::copy(file.absoluteFilePath(), agentData + "/" + file.fileName()));
    for (const QString& page : HelpPages()) {
        const QString path = DataFolder() + "/" + page;
        ASSERT_TRUE(QDir().mkpath(QFileInfo(path).absolutePath()));
        ASSERT_TRUE(QFile::exists(path) || QFile::copy(QStringLiteral(SUITE_DATA_DIR "/") + page, path))
            << page.toStdString() << " is not in the build's data";
    }
    EDMTestSimulatedBus()->Reset();
    platform::DesktopOpener::setShared(m_opener);
}

void AgentTest::TearDown()
{
    m_controller.reset();
    platform::DesktopOpener::setShared(nullptr);
    EDMTestSimulatedBus()->Reset();
    for (const QString& program : m_standIns)
        for (long long pid : platform::ApplicationTerminationWatcher::processesRunning(program))
            ::kill(static_cast<pid_t>(pid), SIGKILL);
    // A kill only asks for the end. Waiting here keeps the processes from running on into the next
    // case and its counts.
    EXPECT_TRUE(testsupport::runMainLoopUntil([&] {
        return std::all_of(m_standIns.begin(), m_standIns.end(), [](const QString& path) { return Running(path) == 0; });
    }));
}

// Does nothing for a path that exists. Its entry in m_standIns dates from the first copy, so a
// second SetUp in the same case neither fails nor lists it twice.
bool AgentTest::CopyStandIn(const QString& path)
{
    if (QFile::exists(path))
        return true;
    if (!QDir().mkpath(QFileInfo(path).absolutePath()) || !QFile::copy(QStringLiteral(STAND_IN_PROGRAM), path))
        return false;
    // Taken after the copy, as the canonical path of a file that does not exist is empty.
    m_standIns.append(QFileInfo(path).canonicalFilePath());
    return QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

void AgentTest::Start(bool startedAtLogin)
{
    QVDDevAgentEnvironment environment;
    environment.programFolder = m_root.filePath("bin");
    environment.appletFolder = m_root.filePath("applets");
    environment.dataFolder = DataFolder();
    environment.agentProgram = QStringLiteral("/opt/agent under test/QVDDevAgent");
    environment.startedAtLogin = startedAtLogin;
    environment.clock = &m_clock;
    environment.makeMonitor = MakeBulkDeviceManager;
    // The new controller is built before the assignment destroys an old one. A test that starts
    // the agent twice resets m_controller first, so that two never live together.
    m_controller = std::make_unique<QVDDevAgentController>(std::move(environment));
    m_controller->init();
    m_controller->awakeFromNib();
    m_controller->applicationWillFinishLaunching();
}

// The monitor reports on its own thread and the wrapper queues the call, so the report has to be
// waited for first and the main loop turned afterwards; the other way round, the turn could come
// too early.
void AgentTest::Attach(uint16_t product)
{
    EDMTestSimulatedBus()->Attach(ServiceOf(product));
    ASSERT_TRUE(EDMTestSimulatedBus()->WaitUntilReported());
    testsupport::runMainLoopOnce();
}

void AgentTest::Detach(uint16_t product)
{
    EDMTestSimulatedBus()->Detach(ServiceOf(product));
    ASSERT_TRUE(EDMTestSimulatedBus()->WaitUntilReported());
    testsupport::runMainLoopOnce();
}

int AgentTest::Running(const QString& program)
{
    return static_cast<int>(
        platform::ApplicationTerminationWatcher::processesRunning(QFileInfo(program).canonicalFilePath()).size());
}

QString AgentTest::Autostart(const QString& id) const
{
    return platform::LoginItems().entryPath(id);
}

// The key is registered with true as its default, so a false answer has to come from a stored
// value and not from a missing one.
bool AgentTest::Setting(const QString& key) const
{
    platform::UserDefaults defaults(QVDDevAgentController::kBundleIdentifier);
    defaults.registerDefaults({{key, true}});
    return defaults.boolean(key);
}

// Asks the bus itself and waits for the answer, so the result does not depend on signals the main
// loop has yet to deliver.
bool AgentTest::VistrelNameOwned()
{
    return QDBusConnection::sessionBus().interface()->isServiceRegistered(QVDDevAgentController::kVistrelBusName).value();
}
