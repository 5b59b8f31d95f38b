// The settings program against the real Vistrel showing Facsimor's
// emulated LCDs: the window in the test's process changes a device's
// switching, and the program itself follows Vistrel's life.
#include "ApplicationTesting.h"
#include "MainLoop.h"
#include "Python.h"

#include "QVPDevicesController.h"
#include "QVPMainController.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QDBusConnectionInterface>
#include <QDBusReply>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRadioButton>
#include <QTableWidget>

#include <optional>

#include <sys/prctl.h>

namespace {

std::optional<int> waitForExit(QProcess& process)
{
    if (!testsupport::runMainLoopUntil([&] { return process.state() == QProcess::NotRunning; }, 60'000)
        || process.exitStatus() != QProcess::NormalExit)
        return std::nullopt;
    return process.exitCode();
}

// Vistrel with emulated LCDs on the test's bus and X server, in a home of
// its own.
class VistrelWithEmulatedLCDs {
public:
    explicit VistrelWithEmulatedLCDs(bool start = true)
    {
        if (start)
            Start();
    }
    ~VistrelWithEmulatedLCDs()
    {
        if (vistrel.state() != QProcess::NotRunning) {
            vistrel.terminate();
            waitForExit(vistrel);
        }
    }
    void Start()
    {
        // Into a file, not a pipe: the programs Vistrel starts share its
        // output, and a pipe closes when Vistrel ends before them.
        vistrel.setStandardOutputFile(home.Folder("vistrel.log"));
        vistrel.setStandardErrorFile(home.Folder("vistrel.log"), QIODevice::Append);
        vistrel.setProcessEnvironment(home.environment);
        vistrel.start(QStringLiteral(SUITE_BIN_DIR "/Vistrel"), {QStringLiteral("--emulate")});
    }
    std::string log() const
    {
        QFile file(home.Folder("vistrel.log"));
        return file.open(QIODevice::ReadOnly) ? file.readAll().toStdString() : std::string();
    }

    vistreltest::EmulatedSuiteHome home {QStringLiteral(MIMIC_PLUGIN)};
    QProcess vistrel;
};

// "Algorithm Delay" of the stored device with that id, read by python's own
// property-list reader.
QString storedSwitching(const QString& database, int deviceId)
{
    const testsupport::PythonRun run = testsupport::runPython(QStringLiteral(R"(
import plistlib, sys
def find(node):
    if isinstance(node, dict):
        if str(node.get('DeviceId')) == sys.argv[2]:
            yield node
        for value in node.values():
            yield from find(value)
    elif isinstance(node, list):
        for value in node:
            yield from find(value)
try:
    with open(sys.argv[1], 'rb') as f:
        root = plistlib.load(f)
except Exception:
    sys.exit(0)
for entry in find(root):
    if 'Algorithm' in entry:
        print(entry['Algorithm'], entry['Delay'])
        break
)"),
                                                                 {database, QString::number(deviceId)});
    return run.output.trimmed();
}

} // namespace

TEST(VistrelPaneEndToEnd, TheWindowChangesAnEmulatedLCDsSwitchingInVistrelsDatabase)
{
    if (qEnvironmentVariableIsEmpty("DISPLAY"))
        GTEST_SKIP() << "needs Xvfb";
    ASSERT_TRUE(vistreltest::UsePrivateSessionBus()) << "dbus-daemon did not start";
    VistrelWithEmulatedLCDs suite;
    ASSERT_TRUE(suite.vistrel.waitForStarted());
    ASSERT_TRUE(testsupport::runMainLoopUntil([] { return vistreltest::HasOwner("com.quorvant.Lodestar"); }, 60'000));

    QVPMainController pane;
    pane.mainViewDidLoad();
    QVPDevicesController& devices = *pane.devicesController();
    ASSERT_TRUE(testsupport::runMainLoopUntil(
        [&] {
            devices.loadTabView();
            return devices.deviceArray().size() == 2;
        },
        60'000));
    pane.selectTab(QVPMainController::kDevicePane);
    QTableWidget* table = devices.mDevicesTableView;
    ASSERT_EQ(table->rowCount(), 2);
    EXPECT_EQ(table->item(0, 0)->text(), "Color Facsimor");
    EXPECT_EQ(table->item(1, 0)->text(), "Monochrome Facsimor");

    table->selectRow(1);
    ASSERT_EQ(devices.deviceIDForSelectedItem(), 5001);
    devices.mRotateRadioButton->click();
    if (devices.mTrellisButton->isChecked())
        devices.mTrellisButton->click();
    devices.mDelaySlider->setValue(1);
    EXPECT_TRUE(testsupport::runMainLoopUntil([&] { return storedSwitching(suite.home.Database(), 5001) == "2 1"; }))
        << storedSwitching(suite.home.Database(), 5001).toStdString();
}

TEST(VistrelPaneEndToEnd, StartedByVistrelForANewDeviceItSubscribesAndEndsWithVistrel)
{
    if (qEnvironmentVariableIsEmpty("DISPLAY"))
        GTEST_SKIP() << "needs Xvfb";
    ASSERT_TRUE(vistreltest::UsePrivateSessionBus()) << "dbus-daemon did not start";
    // Vistrel starts the settings program detached: this process adopts it,
    // so that its exit code can be read.
    ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    VistrelWithEmulatedLCDs suite(/*start=*/false);
    // The user asked for the settings whenever a new device arrives.
    const testsupport::PythonRun written = testsupport::runPython(QStringLiteral(R"(
import plistlib, sys
with open(sys.argv[1], 'wb') as f:
    plistlib.dump({'General': {'Version': '30', 'DeviceConnectionPreference': '1'}}, f)
)"),
                                                                  {suite.home.Database()});
    ASSERT_TRUE(written.ok) << written.output.toStdString();
    vistreltest::BusMonitor subscriptions(
        QStringLiteral("type='method_call',interface='com.quorvant.Lodestar',member='subscribeClient'"));
    ASSERT_TRUE(subscriptions.Ready());
    suite.home.environment.insert("QT_QPA_PLATFORM", "offscreen");
    suite.Start();
    ASSERT_TRUE(suite.vistrel.waitForStarted());

    // Once when the window is made, once more when it shows.
    ASSERT_TRUE(testsupport::runMainLoopUntil([&] { return subscriptions.Calls("subscribeClient") >= 2; }, 60'000))
        << subscriptions.Calls("subscribeClient") << " " << suite.log();
    // The window is the copy that holds the program's bus name: each new
    // device starts the program, and a later copy only raises the first.
    // Started detached, every copy is this process's child.
    const QDBusReply<uint> owner =
        QDBusConnection::sessionBus().interface()->servicePid(QStringLiteral("com.quorvant.VistrelPane"));
    ASSERT_TRUE(owner.isValid()) << owner.error().message().toStdString();
    const auto pane = static_cast<pid_t>(owner.value());

    suite.vistrel.terminate();
    EXPECT_EQ(waitForExit(suite.vistrel), 0);
    EXPECT_EQ(vistreltest::Reap(pane), 0);
    // A later copy of the program still coming up finds no Vistrel and may
    // start one, as the program does whenever it opens without Vistrel.
    vistreltest::EndChildren();
}
