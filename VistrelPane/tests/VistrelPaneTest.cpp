// The settings program's window against a stand-in settings service on a
// private bus: what each control sends, how the tabs follow Vistrel's
// notices, and when the program ends.
#include "FakeLodestar.h"
#include "LoggedMessages.h"
#include "MainLoop.h"
#include "TestHome.h"
#include "WindowGoldens.h"

#include "QVPAboutController.h"
#include "QVPDevicesController.h"
#include "QVPGeneralController.h"
#include "QVPImageAndTextCell.h"
#include "QVPMainController.h"
#include "QVPProgramsController.h"
#include "QVPVistrelProxy.h"

#include "platform/desktop/DesktopOpener.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <memory>

using panetest::Applet;
using panetest::Device;
using panetest::FakeLodestar;
using panetest::Key;
using panetest::LodestarObject;
using panetest::RecordedCall;

namespace {

// Takes the place of the shared desktop opener, so a click on a link or on Help leaves a URL in a
// list instead of starting a browser. The URL is recorded before the answer is given, so an
// attempt that fails is counted as well.
class RecordingOpener : public platform::DesktopOpener {
public:
    bool openUrl(const QUrl& url) override
    {
        opened.append(url);
        return opens;
    }
    // Reports success without recording anything, so a test cannot tell from this class whether an
    // application was launched.
    bool launchApplication(Application) override { return true; }
    QList<QUrl> opened;
    bool opens = true; // false: as when no browser can be started
};

// The fixture runs the pane in the test's process, on its own connection to a private bus where
// FakeLodestar answers. Tests set the service's data, drive the pane's widgets directly and then
// read back the calls the service recorded. The pane's terminate handler just counts, so a test
// can see that the program would have ended.
class Pane : public testing::Test {
protected:
    // A failed ASSERT here makes gtest skip the test body, so no test runs against a bus or
    // service that did not come up. The opener is shared before a pane exists, because opening a
    // pane is left to each test.
    void SetUp() override
    {
        ASSERT_TRUE(bus.Started());
        ASSERT_TRUE(vistrel->Serving());
        platform::DesktopOpener::setShared(opener);
    }
    void TearDown() override
    {
        pane.reset();
        platform::DesktopOpener::setShared(nullptr);
    }

    // Brings up a pane that has loaded and subscribed, with an empty call record. The data must be
    // set before the pane exists, since loading already asks for it. A test that wants the pane
    // without a running Vistrel cannot use this, because the wait for a subscriber would time out.
    void Open(LodestarObject::Data data, bool show = false)
    {
        vistrel->service().setData(std::move(data));
        pane = std::make_unique<QVPMainController>(paneBus);
        pane->setTerminateHandler([this] { ++terminated; });
        pane->setVistrelProgram(QStringLiteral("/nonexistent/Vistrel"));
        // A fixed size, which the comparison with the stored pictures depends on.
        pane->resize(720, 520);
        pane->mainViewDidLoad();
        if (show)
            pane->show();
        // The subscriber is set from the service's own thread, so the test has to run its loop
        // until the name appears.
        ASSERT_TRUE(testsupport::runMainLoopUntil([&] { return !vistrel->service().subscriber().isEmpty(); }));
        // Forgets what loading and subscribing asked, so that a test sees just the calls its own
        // steps cause.
        vistrel->service().clearCalls();
    }

    // The calls of one member, in order.
    QList<QVariantList> Sent(const QString& member) const
    {
        QList<QVariantList> sent;
        for (const RecordedCall& call : vistrel->service().calls()) {
            if (call.member == member)
                sent.append(call.arguments);
        }
        return sent;
    }
    // The settings map of the latest deviceSettingsChanged, unpacked from its D-Bus form by
    // plainValue. With nothing sent it is an empty map, so a test's comparison fails on a missing
    // value instead of reading past the end of a list.
    QVariantMap LastSettingsSent() const
    {
        const QList<QVariantList> sent = Sent(QStringLiteral("deviceSettingsChanged"));
        return sent.isEmpty() ? QVariantMap() : QVPVistrelProxy::plainValue(sent.last().value(0)).toMap();
    }
    // Waits for a callback sent now to be handled.
    void Deliver(const QString& member, const QVariantList& arguments, const QString& expectedCall)
    {
        // Clearing first matters: a call of the same name left from an earlier step would satisfy
        // the wait before the callback had arrived. For the same reason expectedCall has to be one
        // the pane makes in answer to this callback.
        vistrel->service().clearCalls();
        vistrel->Send(member, arguments);
        ASSERT_TRUE(testsupport::runMainLoopUntil([&] { return vistrel->service().members().contains(expectedCall); }))
            << member.toStdString();
    }

    QVPDevicesController& devices() { return *pane->devicesController(); }
    QVPProgramsController& programs() { return *pane->programsController(); }

    // Members are built in this order and destroyed in reverse. The service and the pane's
    // connection are both made from the bus, so the bus has to stay above them, and the pane stays
    // below the connection it is given.
    sessiontest::PrivateBus bus;
    std::unique_ptr<FakeLodestar> vistrel = std::make_unique<FakeLodestar>(bus);
    QDBusConnection paneBus = bus.Connect(QStringLiteral("pane"));
    std::shared_ptr<RecordingOpener> opener = std::make_shared<RecordingOpener>();
    std::unique_ptr<QVPMainController> pane;
    int terminated = 0;
};

// Devices 11, 12 and 13, each with settings equal to its entry in the list. The devices table
// shows them in reverse, so 13 is in row 0 and is the one selected at first, while 12 is in the
// middle in either order.
LodestarObject::Data ThreeDevices()
{
    LodestarObject::Data data;
    for (int id : {11, 12, 13}) {
        data.devices.append(Device(id, QStringLiteral("Family %1").arg(id)));
        data.settings.insert(id, Device(id, QStringLiteral("Family %1").arg(id)));
    }
    return data;
}

} // namespace

TEST_F(Pane, ActionsReachVistrelAndTheDesktop)
{
    LodestarObject::Data data = ThreeDevices();
    data.applets = {Applet("Clock", 1)};
    Open(data);
    pane->selectTab(QVPMainController::kDevicePane);

    // No row was chosen, so the identified device is the one selected on opening: 13, the last in
    // the service's list and the first in the table.
    devices().mIdentifyButton->click();
    EXPECT_EQ(Sent("identifyDevice"), (QList<QVariantList> {{13}}));

    pane->selectTab(QVPMainController::kProgramsPane);
    programs().mConfigureButton->click();
    EXPECT_EQ(Sent("configureApplet"), (QList<QVariantList> {{"Clock", "/opt/applets/Clock"}}));

    // The same program, now stopped. The service sends no notice of new data, so the tab is
    // reloaded by hand before its Start button can be clicked.
    LodestarObject::Data stopped = data;
    stopped.applets = {Applet("Clock", 0)};
    vistrel->service().setData(stopped);
    programs().loadTabView();
    programs().mStartButton->click();
    EXPECT_EQ(Sent("startApplet"), (QList<QVariantList> {{"Clock", "/opt/applets/Clock"}}));
    // The test sets no new data after the click, so its data still calls the program stopped. The
    // buttons change over because the pane itself takes the program as running once it has asked
    // for the start.
    EXPECT_TRUE(programs().mConfigureButton->isEnabled());
    EXPECT_FALSE(programs().mStartButton->isEnabled());

    // Help is clicked before the update button, which fixes the order of the two recorded URLs
    // checked below.
    pane->findChild<QPushButton*>(QStringLiteral("HelpButton"))->click();
    pane->generalController()->mUpdateButton->click();
    ASSERT_EQ(opener->opened.size(), 2);
    EXPECT_TRUE(opener->opened[0].toLocalFile().endsWith(QStringLiteral("VistrelPane/LCDHelp/User Guide.html")));
    // The guide must really be on disk, not just have a plausible path.
    EXPECT_TRUE(QFile::exists(opener->opened[0].toLocalFile()));
    EXPECT_EQ(opener->opened[1], QUrl(QStringLiteral("https://www.quorvant.com/support/downloads")));
}

TEST_F(Pane, HelpThatNoBrowserCanShowSaysWhichPage)
{
    // Opened with the window shown, because a message box has to become visible for this test.
    Open(ThreeDevices(), true);
    opener->opens = false;
    pane->findChild<QPushButton*>(QStringLiteral("HelpButton"))->click();
    ASSERT_EQ(opener->opened.size(), 1);
    const QString guide = opener->opened[0].toLocalFile();
    QMessageBox* message = nullptr;
    // The box is looked up again on each round, since it may not exist yet when the click returns.
    // The lambda leaves the found box in message for the checks after the wait.
    ASSERT_TRUE(testsupport::runMainLoopUntil([&] {
        message = pane->findChild<QMessageBox*>();
        return message && message->isVisible();
    }));
    EXPECT_TRUE(message->text().contains(guide)) << message->text().toStdString();
    EXPECT_EQ(message->windowTitle(), QStringLiteral("The help page could not be opened"));
    message->close();
}

// Loading picks the tab by whether there are devices, and showing the window then moves to
// General. Both steps are checked apart, which is why the pane is first opened hidden.
TEST_F(Pane, OpensOnDevicesWhenThereAreAnyAndShowingEndsOnGeneral)
{
    Open(ThreeDevices());
    EXPECT_EQ(pane->selectedTab(), QVPMainController::kDevicePane);
    pane->show();
    EXPECT_EQ(pane->selectedTab(), QVPMainController::kGeneralPane);
    EXPECT_TRUE(pane->isSelfSelected());
    // Open builds the new pane before it assigns it, so without this reset two panes would exist
    // at once on the same connection.
    pane.reset();

    Open({});
    EXPECT_EQ(pane->selectedTab(), QVPMainController::kGeneralPane);
}

// Covers the whole path from no Vistrel to a filled window: the pane starts the program it was
// given, stays empty, and fills its tabs when the launch notice arrives. A shell script plays the
// started program, and the test itself takes the name and posts the notice in its place.
TEST_F(Pane, WithVistrelStoppedItStartsItAndRefillsAfterItAnnouncesItself)
{
    // The name must be gone before the pane is made, so that the pane finds no Vistrel from the
    // start. The service object goes on serving, which lets the test check that nothing was asked
    // of it.
    vistrel->ReleaseVistrelName();
    QTemporaryDir folder;
    const QString mark = folder.filePath("started");
    const QString standIn = folder.filePath("Vistrel");
    QFile script(standIn);
    ASSERT_TRUE(script.open(QIODevice::WriteOnly));
    // The script appends a line for each run. A second start would therefore show as a second line
    // instead of overwriting the first.
    script.write(QStringLiteral("#!/bin/sh\necho started >> '%1'\n").arg(mark).toUtf8());
    script.close();
    // The pane runs the file directly, so it needs the execute bit as well as its first line
    // naming the shell.
    script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    vistrel->service().setData(ThreeDevices());
    // Set up by hand with the steps of Open, because Open waits for a subscription, and there is
    // none until Vistrel appears.
    pane = std::make_unique<QVPMainController>(paneBus);
    pane->setTerminateHandler([this] { ++terminated; });
    pane->setVistrelProgram(standIn);
    pane->mainViewDidLoad();
    pane->show();
    // Nothing is asked of a Vistrel that is not there; the tabs are empty.
    EXPECT_TRUE(vistrel->service().calls().isEmpty());
    EXPECT_TRUE(pane->deviceList().isEmpty());
    EXPECT_TRUE(pane->appletInfoFor("a", "b").isEmpty());
    // The stand-in's shell makes the file before it writes the line: the
    // start is known once the line is whole.
    const auto marks = [&] {
        // Before the script has run there is no file, which reads as empty, so the same lambda
        // serves both the wait and the comparison.
        QFile file(mark);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    };
    ASSERT_TRUE(testsupport::runMainLoopUntil([&] { return marks().endsWith('\n'); }));
    EXPECT_EQ(marks(), "started\n") << "started once for loading and showing";
    pane->selectTab(QVPMainController::kDevicePane);
    // Asks whether the field would be seen whenever the pane is, so hiding by the tab or the
    // controller counts and the state of the pane's own window does not.
    EXPECT_TRUE(devices().mNoDevicesField->isVisibleTo(pane.get()));

    // The name is taken before the notice is posted, as the pane asks the service again on hearing
    // it and must by then find Vistrel running.
    vistrel->TakeVistrelName();
    vistrel->Post(QStringLiteral("VistrelLaunched"));
    ASSERT_TRUE(testsupport::runMainLoopUntil([&] { return devices().deviceArray().size() == 3; }));
    EXPECT_FALSE(vistrel->service().subscriber().isEmpty());
    EXPECT_FALSE(devices().mNoDevicesField->isVisibleTo(pane.get()));
    EXPECT_EQ(terminated, 0);
    EXPECT_EQ(marks(), "started\n") << "a second start would have written its line by now";
}

// Losing the name has three outcomes here: another connection leaving is ignored, losing Vistrel
// while hidden just disconnects the pane, and losing it while shown ends the program.
TEST_F(Pane, EndsWhenVistrelsNameGoesWhileShownOnly)
{
    Open(ThreeDevices(), true);
    // Another program leaving the bus changes nothing.
    { QDBusConnection other = bus.Connect(QStringLiteral("other program")); }
    // Qt keeps a named connection open after the last QDBusConnection object for it is gone, so
    // leaving the scope above is not enough: this call is what drops it.
    QDBusConnection::disconnectFromBus(QStringLiteral("other program"));
    testsupport::runMainLoopOnce();
    EXPECT_EQ(terminated, 0);

    pane->hide();
    vistrel->ReleaseVistrelName();
    // Waits for the proxy to notice the loss, so that the count of zero below is read after the
    // pane has reacted and not before.
    ASSERT_TRUE(testsupport::runMainLoopUntil([&] { return !pane->vistrelProxy()->isConnected(); }));
    EXPECT_EQ(terminated, 0) << "not shown";
    EXPECT_TRUE(pane->deviceList().isEmpty());

    vistrel->TakeVistrelName();
    pane->show();
    vistrel->ReleaseVistrelName();
    // Waiting for exactly one also shows that the loss while hidden was not added to the count.
    ASSERT_TRUE(testsupport::runMainLoopUntil([&] { return terminated == 1; }));
}

// Each row shows one tab, sends one notice and looks at whether the pane asked the service
// anything. The first five rows pair a notice with a tab that it does not concern, the last five
// with a tab that must reload.
TEST_F(Pane, NoticesReachOnlyTheTabShown)
{
    LodestarObject::Data data = ThreeDevices();
    data.applets = {Applet("Clock", 1)};
    Open(data);

    struct Row {
        QString shown;
        QString notice;
        QVariantList arguments;
        bool reloads; // whether the notice makes the tab ask Vistrel again
    };
    const Row rows[] = {
        {QVPMainController::kProgramsPane, "deviceSettingsUpdatedForDevice", {13}, false},
        {QVPMainController::kAboutPane, "deviceSettingsUpdatedForDevice", {13}, false},
        {QVPMainController::kAboutPane, "newDeviceConnectedWithDeviceId", {14}, false},
        {QVPMainController::kAboutPane, "addedApplet", {"Clock", "/opt/applets/Clock"}, false},
        {QVPMainController::kDevicePane, "addedApplet", {"Clock", "/opt/applets/Clock"}, false},
        {QVPMainController::kDevicePane, "deviceSettingsUpdatedForDevice", {13}, true},
        {QVPMainController::kProgramsPane, "newDeviceConnectedWithDeviceId", {14}, true},
        {QVPMainController::kProgramsPane, "deviceDisconnectedWithDeviceId", {14}, true},
        {QVPMainController::kProgramsPane, "addedApplet", {"Clock", "/opt/applets/Clock"}, true},
        {QVPMainController::kProgramsPane, "removedApplet", {"Clock", "/opt/applets/Clock"}, true},
    };
    // Listens on the pane's own connection, since the order of delivery that the mark relies on
    // holds for messages from one sender to one receiver.
    panetest::CallbackMarks marks(paneBus);
    for (const Row& row : rows) {
        pane->selectTab(row.shown);
        // Cleared after the tab is selected, because showing a tab can itself ask the service for
        // data.
        vistrel->service().clearCalls();
        vistrel->Send(row.notice, row.arguments);
        // The mark follows the notice, so its arrival proves the notice was handled. Without it
        // the rows that expect no call would have no event to wait for and could pass too early.
        vistrel->SendMark();
        // Read before the loop runs again. Marks are counted in the test's own thread, so the one
        // just sent cannot be included yet: with three counted so far, the wait is for four.
        const int sent = marks.count() + 1;
        ASSERT_TRUE(testsupport::runMainLoopUntil([&] { return marks.count() == sent; }));
        const QStringList asked = vistrel->service().members();
        EXPECT_EQ(!asked.isEmpty(), row.reloads) << row.shown.toStdString() << " " << row.notice.toStdString()
                                                 << " " << asked.join(",").toStdString();
        // A notice may reload the tab but must not take the user to another one.
        EXPECT_EQ(pane->selectedTab(), row.shown);
    }
}

TEST_F(Pane, AddedAppletRebuildsTheProgramsTabAndItsPopUp)
{
    LodestarObject::Data data = ThreeDevices();
    data.applets = {Applet("Clock", 1), Applet("Mail", 0)};
    // Device 12 has just Mail, so one program in the list means the pop-up's device is in use and
    // two means all devices are.
    data.appletsOnDevice.insert(12, {Applet("Mail", 0)});
    Open(data);
    pane->selectTab(QVPMainController::kProgramsPane);
    programs().mShowApplets->setCurrentIndex(2);
    // Setting a combo box's index from code does not emit the signal for a user's choice, so the
    // reload is called by hand.
    programs().showAppletsForSelectedDevice();
    ASSERT_EQ(programs().appletsList().size(), 1);

    // Waiting for the call that covers all devices already shows that the pane dropped the choice
    // of device 12.
    Deliver("addedApplet", {"Mail", "/opt/applets/Mail"}, "appletsListRunningOnAllDevices");
    EXPECT_EQ(programs().mShowApplets->currentIndex(), 0);
    // One item for all devices and one for each of the three.
    EXPECT_EQ(programs().mShowApplets->count(), 4);
    EXPECT_EQ(programs().appletsList().size(), 2);
}

// Devices tab.

// Invert and Identify are greyed out for a device that cannot invert, and
// Identify too unless the device has brightness levels to blink with.
TEST_F(Pane, IdentifyIsOfferedOnlyForADeviceThatCanBlink)
{
    // A range or brightness of -1 stands for no brightness control and an inversion value of 2 for
    // no inversion. The third row shows that inversion alone is enough for Identify: without
    // brightness levels, but with inversion 0, both buttons are offered.
    const struct {
        const char* device;
        QVariantMap settings;
        bool invert;
        bool identify;
    } rows[] = {
        {"emulated", {{"Brightness", -1}, {"BrightnessRange", -1}, {"InvertLCDColor", 2}}, false, false},
        {"brightness only", {{"BrightnessRange", 3}, {"InvertLCDColor", 2}}, false, true},
        {"inversion only", {{"Brightness", -1}, {"BrightnessRange", -1}, {"InvertLCDColor", 0}}, true, true},
    };
    LodestarObject::Data data;
    for (int row = 0; row < 3; ++row) {
        data.devices.append(Device(20 + row, rows[row].device));
        data.settings.insert(20 + row, Device(20 + row, rows[row].device, rows[row].settings));
    }
    Open(data);
    pane->selectTab(QVPMainController::kDevicePane);
    QTableWidget* table = devices().mDevicesTableView;
    ASSERT_EQ(table->rowCount(), 3);
    for (int row = 0; row < 3; ++row) {
        table->selectRow(row);
        const QString shown = table->item(row, 0)->text();
        // The table lists devices in reverse, so table row 0 holds the last entry here. The
        // expected values are found by the name shown instead of by index.
        const auto expected = std::find_if(std::begin(rows), std::end(rows),
                                           [&](const auto& each) { return shown == QLatin1String(each.device); });
        // An ASSERT and not an EXPECT, because the lines below dereference the entry found.
        ASSERT_NE(expected, std::end(rows)) << qPrintable(shown);
        EXPECT_EQ(devices().mInvertColorButton->isEnabled(), expected->invert) << expected->device;
        EXPECT_EQ(devices().mIdentifyButton->isEnabled(), expected->identify) << expected->device;
    }
}

TEST_F(Pane, DevicesAreListedInReverseAndEachShowsItsOwnSettings)
{
    LodestarObject::Data data = ThreeDevices();
    // Device 12 supports neither brightness nor inversion, and the three delays are 0, 1 and 2, so
    // that each row has its own text for the seconds.
    data.settings[12] = Device(12, "Family 12", {{"Brightness", -1}, {"InvertLCDColor", 2}, {"Delay", 1}});
    data.settings[11] = Device(11, "Family 11", {{"Delay", 0}, {"Algorithm", 0}, {"Alerts", 0}});
    data.settings[13].insert("Delay", 2);
    data.settings[13].insert("OnlyThirteenHasThis", 1);
    Open(data);
    pane->selectTab(QVPMainController::kDevicePane);
    QTableWidget* table = devices().mDevicesTableView;
    ASSERT_EQ(table->rowCount(), 3);
    EXPECT_EQ(table->item(0, 0)->text(), "Family 13");
    EXPECT_EQ(table->item(2, 0)->text(), "Family 11");
    // Row 0 is selected on loading and holds device 13, whose delay is 2. The wording is plural
    // here, but singular for 1 and also for 0, as the rows below show.
    EXPECT_EQ(devices().mSecs->text(), "2 seconds");

    table->selectRow(1);
    EXPECT_FALSE(devices().mBrightnessSlider->isEnabled());
    EXPECT_EQ(devices().mBrightnesstextField->palette().color(QPalette::WindowText), QColor(Qt::gray));
    EXPECT_FALSE(devices().mInvertColorButton->isEnabled());
    EXPECT_FALSE(devices().mInvertColorButton->isChecked());
    EXPECT_EQ(devices().mSecs->text(), "1 second");
    EXPECT_FALSE(devices().uiStatus().contains("OnlyThirteenHasThis")) << "no key of one device under another's id";

    // Every change sends the unsupported values back as received.
    devices().mQuickSwitch->click();
    // The pane sends the whole settings map and not just the changed key, so values it did not
    // touch must survive the trip. Comparing through toString and toInt leaves open whether a
    // value travels as text or as a number.
    QVariantMap sent = LastSettingsSent();
    EXPECT_EQ(sent.value("Brightness").toInt(), -1);
    EXPECT_EQ(sent.value("InvertLCDColor").toInt(), 2);
    EXPECT_EQ(sent.value("QuickSwitch").toString(), "1");
    EXPECT_EQ(sent.value("DeviceId").toString(), "12");
    for (const char* key : {"DeviceArrivalNumberInSystem", "BrightnessRange", "ContrastRange", "ManualModeApplet"})
        EXPECT_TRUE(sent.contains(key)) << key;

    // Device 11 has Algorithm 0, which the pane shows as manual with immediate display, although
    // its Alerts value is 0.
    table->selectRow(2);
    EXPECT_EQ(devices().mSecs->text(), "0 second");
    EXPECT_TRUE(devices().mMaunalRadioButton->isChecked());
    EXPECT_TRUE(devices().mMaunalImmmediateDisplayButton->isChecked());
    // Any change sends the mode as the controls show it: the received Algorithm 0 and Alerts 0 go
    // out as 1 and 1, although just the contrast was moved.
    devices().mContrast->setValue(2);
    sent = LastSettingsSent();
    EXPECT_EQ(sent.value("Algorithm").toString(), "1");
    EXPECT_EQ(sent.value("Alerts").toString(), "1");
    EXPECT_EQ(sent.value("Contrast").toString(), "2");
}

// The rows form one sequence, each starting from the state the last one left. Clicking the same
// button twice goes to 3 and back to 2, so reordering the rows changes what they should send.
TEST_F(Pane, SwitchingModesSendTheirAlgorithm)
{
    Open(ThreeDevices());
    pane->selectTab(QVPMainController::kDevicePane);
    QVPDevicesController& tab = devices();
    struct Row {
        const char* what;
        std::function<void()> act;
        QString algorithm;
        QString alerts; // empty: as received
    };
    const Row rows[] = {
        {"smart rotation", [&] { tab.mTrellisButton->click(); }, "3", ""},
        {"plain rotation", [&] { tab.mTrellisButton->click(); }, "2", ""},
        // The device said Alerts 0, so manual starts without showing at once.
        {"manual, not at once", [&] { tab.mMaunalRadioButton->click(); }, "1", "0"},
        {"manual, shown at once", [&] { tab.mMaunalImmmediateDisplayButton->click(); }, "1", "1"},
        {"rotation again", [&] { tab.mRotateRadioButton->click(); }, "2", ""},
    };
    // Puts the controls into plain rotation, the state that the first row's click starts from.
    tab.setAlgorithmModeInUI(2, {{"Alerts", 1}});
    for (const Row& row : rows) {
        // Without this, a click that sent nothing would be judged by the settings of the row
        // before.
        vistrel->service().clearCalls();
        row.act();
        const QVariantMap sent = LastSettingsSent();
        EXPECT_EQ(sent.value("Algorithm").toString(), row.algorithm) << row.what;
        if (!row.alerts.isEmpty()) {
            EXPECT_EQ(sent.value("Alerts").toString(), row.alerts) << row.what;
        }
        // One of the two radio buttons is checked and the other is not, whatever the step was.
        EXPECT_NE(tab.mRotateRadioButton->isChecked(), tab.mMaunalRadioButton->isChecked()) << row.what;
    }
}

TEST_F(Pane, DevicesComingAndGoing)
{
    LodestarObject::Data data = ThreeDevices();
    Open(data);
    pane->selectTab(QVPMainController::kDevicePane);
    QTableWidget* table = devices().mDevicesTableView;

    // The service's data is changed before each notice, because the pane answers the notice by
    // asking for the list and settings again.
    data.devices.append(Device(14, "Family 14"));
    data.settings.insert(14, Device(14, "Family 14"));
    vistrel->service().setData(data);
    Deliver("newDeviceConnectedWithDeviceId", {14}, "deviceSettingsForDevice");
    // A new device becomes the selected one, and as the last in the service's list it is in row 0.
    EXPECT_EQ(devices().deviceIDForSelectedItem(), 14);
    EXPECT_EQ(table->currentRow(), 0);

    data.devices.removeLast();
    vistrel->service().setData(data);
    Deliver("deviceDisconnectedWithDeviceId", {14}, "deviceList");
    EXPECT_EQ(table->rowCount(), 3);
    EXPECT_EQ(table->currentRow(), 0);

    // Row 2 is device 11. The two removals below take away 13 and 11, leaving 12 alone, while the
    // notice names just 11: the table must follow the service's list and not the id in the notice.
    table->selectRow(2);
    data.devices.removeLast();
    data.devices.removeFirst();
    vistrel->service().setData(data);
    Deliver("deviceDisconnectedWithDeviceId", {11}, "deviceList");
    // The selected row 2 no longer exists in a table of one row, so the selection falls back to
    // the first.
    EXPECT_EQ(table->currentRow(), 0);
    EXPECT_EQ(devices().deviceIDForSelectedItem(), 12);

    data.devices.clear();
    vistrel->service().setData(data);
    Deliver("deviceDisconnectedWithDeviceId", {12}, "deviceList");
    EXPECT_TRUE(devices().mNoDevicesField->isVisibleTo(pane.get()));
    EXPECT_FALSE(devices().mBrightnessSlider->isVisibleTo(pane.get()));
}

// Restoring defaults changes the controls from code, and that must not be taken for a user's
// change and sent to Vistrel as new settings.
TEST_F(Pane, RestoringDefaultsSendsNothingAndTheSecondsShowOnlyWhileDragging)
{
    LodestarObject::Data data = ThreeDevices();
    data.defaults.insert(13, Device(13, "Family 13", {{"Delay", 9}, {"QuickSwitch", 1}}));
    // Shown, because isVisible below is true just for a widget whose window is on screen.
    Open(data, true);
    pane->selectTab(QVPMainController::kDevicePane);
    vistrel->service().clearCalls();
    devices().mDefaultButton->click();
    // Comparing the whole list rules out a deviceSettingsChanged beside the expected call.
    EXPECT_EQ(vistrel->service().members(), QStringList {"defaultsForDevice"});
    EXPECT_TRUE(devices().mQuickSwitch->isChecked());
    EXPECT_EQ(devices().mDelaySlider->value(), 9);

    EXPECT_FALSE(devices().mSecs->isVisible());
    QSlider* slider = devices().mDelaySlider;
    const QPoint handle = slider->rect().center();
    // The press and release are sent apart, so the label can be checked while the button is still
    // held.
    QTest::mousePress(slider, Qt::LeftButton, {}, handle);
    EXPECT_TRUE(devices().mSecs->isVisible());
    QTest::mouseRelease(slider, Qt::LeftButton, {}, handle);
    EXPECT_FALSE(devices().mSecs->isVisible());
}

// Programs tab.

TEST_F(Pane, ProgramsAreSortedAndShowTheirState)
{
    LodestarObject::Data data = ThreeDevices();
    // Two devices of one family, for the pop-up check at the end of the test.
    data.devices = {Device(21, "Family X"), Device(22, "Family X")};
    // Given out of order, so that sorting shows. Alpha's start values leave its auto-start box
    // checked but greyed out, and gamma is running but says it cannot be configured.
    data.applets = {Applet("beta", 1), Applet("Alpha", 0, {{"AutoStartIt", "2"}, {"MethodOfStart", "3"}}),
                    Applet("gamma", 1, {{"Configurable", "0"}})};
    data.appletsOnDevice.insert(22, {Applet("gamma", 1)});
    Open(data);
    pane->selectTab(QVPMainController::kProgramsPane);
    QVPProgramsController& tab = programs();
    QStringList names;
    for (int row = 0; row < tab.mProgramTableView->rowCount(); ++row)
        names.append(tab.mProgramTableView->item(row, 1)->text());
    EXPECT_EQ(names, (QStringList {"Alpha", "beta", "gamma"}));

    struct Row {
        int row;
        const char* status;
        bool configure, start, autoStart, autoStartEnabled;
    };
    // Start is offered for a stopped program, Configure for a running one that allows it. The
    // third program gets neither, being both running and not configurable.
    const Row rows[] = {
        {0, "Not running", false, true, true, false},
        {1, "Running", true, false, false, true},
        {2, "Running", false, false, false, true},
    };
    for (const Row& row : rows) {
        tab.mProgramTableView->selectRow(row.row);
        EXPECT_EQ(tab.mProgramTableView->item(row.row, 1)->data(QVPImageAndTextCell::AppletStatusRole).toString(),
                  row.status);
        EXPECT_EQ(tab.mConfigureButton->isEnabled(), row.configure) << row.row;
        EXPECT_EQ(tab.mStartButton->isEnabled(), row.start) << row.row;
        EXPECT_EQ(tab.mAutoStartApplet->isChecked(), row.autoStart) << row.row;
        EXPECT_EQ(tab.mAutoStartApplet->isEnabled(), row.autoStartEnabled) << row.row;
    }

    // A start method that Vistrel decides keeps its auto-start value.
    tab.mProgramTableView->selectRow(0);
    vistrel->service().clearCalls();
    // Clicks a box that has nothing to do with auto-start. The box for auto-start knows just on
    // and off, so rebuilding the value from it would turn the received 2 into 1.
    tab.mForegroundDisplay->click();
    const QList<QVariantList> updated = Sent("appletInfoUpdated");
    ASSERT_EQ(updated.size(), 1);
    const QVariantMap sent = QVPVistrelProxy::plainValue(updated[0][0]).toMap();
    EXPECT_EQ(sent.value("AutoStartIt").toString(), "2");
    EXPECT_EQ(sent.value("CanLockLCD").toString(), "1");

    // Two devices of one family: two items of one title, each its own device.
    ASSERT_EQ(tab.mShowApplets->count(), 3);
    // With equal titles the device can be told just by the item's position. Index 2 must lead to
    // device 22, which has gamma; device 21 has no programs in the data.
    EXPECT_EQ(tab.mShowApplets->itemText(1), tab.mShowApplets->itemText(2));
    tab.mShowApplets->setCurrentIndex(2);
    tab.showAppletsForSelectedDevice();
    ASSERT_EQ(tab.appletsList().size(), 1);
    EXPECT_EQ(tab.appletsList()[0].value("StrFriendlyName"), "gamma");
}

TEST_F(Pane, TheProfilersClientsCannotBeStartedOrConfigured)
{
    LodestarObject::Data data;
    // One is running and one is stopped, so the greyed-out buttons cannot follow from the running
    // state. Neither sets an auto-start value here, yet both must show the box checked and locked.
    data.applets = {Applet("Halvex Zentrik", 1), Applet("Halvex Scripting Display", 0)};
    Open(data);
    pane->selectTab(QVPMainController::kProgramsPane);
    for (int row : {0, 1}) {
        programs().mProgramTableView->selectRow(row);
        EXPECT_TRUE(programs().mAutoStartApplet->isChecked()) << row;
        EXPECT_FALSE(programs().mAutoStartApplet->isEnabled()) << row;
        EXPECT_FALSE(programs().mConfigureButton->isEnabled()) << row;
        EXPECT_FALSE(programs().mStartButton->isEnabled()) << row;
    }
}

TEST_F(Pane, DeletingPrograms)
{
    LodestarObject::Data data;
    // Five stopped programs and a running one, which sorts last. Row 2 is therefore c, and once c
    // is deleted the running program moves from row 5 to row 4.
    for (const char* name : {"a", "b", "c", "d", "e"})
        data.applets.append(Applet(name, 0));
    data.applets.append(Applet("running", 1));
    Open(data, true);
    pane->selectTab(QVPMainController::kProgramsPane);
    QVPProgramsController& tab = programs();
    QVPProgramsCustomTableView* table = tab.mProgramTableView;

    // Backspace does nothing; the forward-delete key asks first.
    table->selectRow(2);
    table->setFocus();
    QTest::keyClick(table, Qt::Key_Backspace);
    EXPECT_EQ(tab.findChild<QMessageBox*>(QStringLiteral("DeletionSheet")), nullptr);
    QTest::keyClick(table, Qt::Key_Delete);
    // The question is found by its object name, as it is a child of the tab and the test has no
    // other handle on it.
    auto* sheet = tab.findChild<QMessageBox*>(QStringLiteral("DeletionSheet"));
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->text(), pane->text("Deletion_Msg"));
    // Uses the standard Cancel button if the box has one, and otherwise its last button.
    sheet->button(QMessageBox::Cancel) ? sheet->button(QMessageBox::Cancel)->click() : sheet->buttons().last()->click();
    // Lets the closed question finish, so that the later search for one by name does not find it
    // again.
    testsupport::runMainLoopOnce();
    EXPECT_TRUE(Sent("deleteApplet").isEmpty());

    // Calls the end of the question directly with the confirming result. Row 2 is still selected
    // after the cancelled attempt, so c is what gets deleted.
    tab.deleteSheetDidEnd(1);
    EXPECT_EQ(Sent("deleteApplet"), (QList<QVariantList> {{"c", "/opt/applets/c"}}));
    EXPECT_EQ(tab.appletsList().size(), 5);
    // The selection moves to the row above the deleted one, and the label's tool tip carries the
    // name of the program now shown.
    EXPECT_EQ(static_cast<QLabel*>(tab.mAppletName)->toolTip(), "b");

    // A running program cannot be deleted.
    table->selectRow(4);
    // Both ways to delete are closed to a running program: the menu item is disabled, and the key
    // does not bring up the question.
    EXPECT_FALSE(tab.validateMenuItem(QVPProgramsController::kDeleteTag));
    QTest::keyClick(table, Qt::Key_Delete);
    EXPECT_EQ(tab.findChild<QMessageBox*>(QStringLiteral("DeletionSheet")), nullptr);

    LodestarObject::Data one;
    one.applets = {Applet("only", 0)};
    vistrel->service().setData(one);
    tab.loadTabView();
    // Deleting the last program must leave the tab in its empty state, with the notice shown and
    // the buttons hidden.
    tab.deleteSheetDidEnd(1);
    EXPECT_TRUE(tab.mNOAppletsField->isVisibleTo(pane.get()));
    EXPECT_FALSE(tab.mStartButton->isVisibleTo(pane.get()));
}

TEST_F(Pane, PermissionsAndEnabling)
{
    LodestarObject::Data data;
    // Device 1 is permitted to the program, while device 2 has the state -1, which the pane must
    // carry along unchanged.
    const QVariantList permissions {QVariantMap {{"DeviceId", 1}, {"FamilyName", "Mono"}, {"deviceState", "1"}},
                                    QVariantMap {{"DeviceId", 2}, {"FamilyName", "Colour"}, {"deviceState", "-1"}}};
    data.applets = {Applet("Clock", 1, {{"RunningOnList", permissions}})};
    Open(data);
    pane->selectTab(QVPMainController::kProgramsPane);
    QVPProgramsController& tab = programs();
    ASSERT_EQ(tab.mDevicesRunningView->rowCount(), 2);

    // A device the program cannot draw on keeps -1 and sends nothing.
    tab.setDevicePermission(1, true);
    // The two filters look for calls that would change something, so a call that just reads data
    // does not fail the test.
    EXPECT_TRUE(vistrel->service().members().filter("Changed").isEmpty()
                && vistrel->service().members().filter("Updated").isEmpty());
    EXPECT_EQ(tab.mDevicesRunningView->item(1, 0)->checkState(), Qt::Unchecked);

    // Setting the check state from code makes the table report a changed item, just as a click by
    // the user does.
    tab.mDevicesRunningView->item(0, 0)->setCheckState(Qt::Unchecked);
    const QList<QVariantList> changed = Sent("appletClientDevPermissionChanged");
    ASSERT_EQ(changed.size(), 1);
    // The message holds the permissions of both devices: the changed one goes from 1 to 0 and the
    // other must still be -1.
    const QVariantList sentList = QVPVistrelProxy::plainValue(changed[0][0]).toMap().value("RunningOnList").toList();
    EXPECT_EQ(sentList.value(0).toMap().value("deviceState").toInt(), 0);
    EXPECT_EQ(sentList.value(1).toMap().value("deviceState").toInt(), -1);

    vistrel->service().clearCalls();
    // Column 0 of the programs table holds the box that enables a program. Clearing it must go out
    // as a change to the program, not as a change to its permissions on devices.
    tab.mProgramTableView->item(0, 0)->setCheckState(Qt::Unchecked);
    const QList<QVariantList> updated = Sent("appletInfoUpdated");
    ASSERT_EQ(updated.size(), 1);
    EXPECT_EQ(QVPVistrelProxy::plainValue(updated[0][0]).toMap().value("Enabled").toInt(), 0);
    EXPECT_TRUE(Sent("appletClientDevPermissionChanged").isEmpty());
}

// General and about tabs.

TEST_F(Pane, GeneralSwitchesRoundTrip)
{
    LodestarObject::Data data;
    // The key for the preferences switch is left out on purpose of the check below for a missing
    // value.
    data.general = {{"SystemMenuIcon", "1"}, {"DeviceConnectionAlerts", "0"}};
    Open(data);
    QVPGeneralController& tab = *pane->generalController();
    tab.loadTabView();
    EXPECT_TRUE(tab.mShowIcon->isChecked());
    EXPECT_FALSE(tab.mShowPreferences->isChecked()) << "a missing key reads unchecked";
    EXPECT_FALSE(tab.mShowDeviceConnectionAlert->isChecked());

    vistrel->service().clearCalls();
    // Each click turns a switch over and sends its new state: the icon goes from on to off, the
    // other two from off to on. Comparing whole lists also shows that each sends one call.
    tab.mShowIcon->click();
    tab.mShowPreferences->click();
    tab.mShowDeviceConnectionAlert->click();
    EXPECT_EQ(Sent("showVistrelInSystemMenu"), (QList<QVariantList> {{false}}));
    EXPECT_EQ(Sent("showPreferenceForNewDevices"), (QList<QVariantList> {{true}}));
    EXPECT_EQ(Sent("showDeviceConnectionAlerts"), (QList<QVariantList> {{true}}));
}

// The address is a label made to look and act like a link, so its underline, colour and cursor are
// checked along with the click.
TEST_F(Pane, AboutShowsTheVersionAndOpensTheHomePageOnce)
{
    Open({});
    pane->selectTab(QVPMainController::kAboutPane);
    QVPAboutController& tab = *pane->aboutController();
    EXPECT_EQ(tab.mVersion->text(), QStringLiteral("Version " PANE_VERSION));
    QVPCustomTextView* address = tab.mWebAddr;
    EXPECT_EQ(address->text(), "www.quorvant.com");
    EXPECT_TRUE(address->alignment() & Qt::AlignHCenter);
    EXPECT_TRUE(address->font().underline());
    EXPECT_EQ(address->palette().color(QPalette::WindowText), QColor(Qt::blue));
    EXPECT_EQ(address->cursor().shape(), Qt::PointingHandCursor);
    QTest::mouseClick(address, Qt::LeftButton);
    // Comparing the whole list shows that one click opens one page, and that the shown address
    // gains its scheme on the way.
    EXPECT_EQ(opener->opened, (QList<QUrl> {QUrl("https://www.quorvant.com/")}));
}

TEST_F(Pane, TabsMatchTheirPictures)
{
    LodestarObject::Data data = ThreeDevices();
    const QVariantList permissions {QVariantMap {{"DeviceId", 11}, {"FamilyName", "Family 11"}, {"deviceState", "1"}}};
    data.applets = {Applet("Clock", 1, {{"RunningOnList", permissions}}), Applet("Mail", 0)};
    data.general = {{"SystemMenuIcon", "1"}};
    // Comes before the pane is made, so that its widgets are built and drawn under the pinned
    // settings.
    testsupport::pinWindowRendering();
    Open(data);
    pane->show();
    const QString folder = testsupport::sourceFolder() + QStringLiteral("/VistrelPane/tests/golden/");
    for (const QString& tab : {QVPMainController::kDevicePane, QVPMainController::kProgramsPane,
                               QVPMainController::kGeneralPane, QVPMainController::kAboutPane}) {
        pane->selectTab(tab);
        // Selects a row explicitly, so the picture does not depend on which selection the steps
        // before it left.
        if (tab == QVPMainController::kDevicePane)
            devices().mDevicesTableView->selectRow(0);
        // Lets the layout and other pending events of the new tab finish before the window is
        // drawn into an image.
        testsupport::runMainLoopOnce();
        QString why;
        // The tab's identifier is also the name of its picture. An EXPECT lets the loop go on
        // after a mismatch, so one run reports each tab that differs.
        EXPECT_TRUE(testsupport::matchesWindowGolden(pane->grab().toImage(), folder + tab + ".png", &why))
            << tab.toStdString() << ": " << why.toStdString();
    }
}

// Vistrel ending first tells the pane so; the pane then asks nothing more of
// it (an unsubscription now could only fail), neither as it ends nor after.
TEST_F(Pane, VistrelEndingFirstLeavesNothingToUnsubscribe)
{
    Open(ThreeDevices(), true);
    vistrel->service().clearCalls();
    // Collects messages from here on and has to outlive the pane, so that a complaint logged
    // during its destruction is caught too.
    testsupport::LoggedMessages log;
    vistrel->Send(QStringLiteral("vistrelWillTerminate"));
    ASSERT_TRUE(testsupport::runMainLoopUntil([&] { return terminated == 1; }));
    EXPECT_FALSE(pane->vistrelProxy()->isConnected());
    // With the proxy already disconnected, asking it to unsubscribe returns false, and the checks
    // below show that no call left for the bus.
    EXPECT_FALSE(pane->vistrelProxy()->unsubscribeFromServer());
    // Destroyed here and not in TearDown, so that what the pane does as it ends falls before the
    // last two checks.
    pane.reset();
    EXPECT_FALSE(vistrel->service().members().contains(QStringLiteral("unsubscribeClient")));
    EXPECT_TRUE(log.containing(QStringLiteral("failed")).empty());
}
