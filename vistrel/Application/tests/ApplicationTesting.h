#pragma once

// Helpers for the tests of the Vistrel program: a program of the session
// that watches Vistrel's notifications, whether something serves an applet
// socket, and applets that leave a mark when started.

#include "FakeLogind.h"
#include "platform/DistributedNotificationCenter.h"

#include <QDBusConnection>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

#include <sys/types.h>

namespace vistreltest {

// Another program of the session, on its own bus connection: it observes
// and posts notifications by name.
class OtherProgram {
public:
    explicit OtherProgram(const QString& name = QStringLiteral("other program"));
    ~OtherProgram();

    // Records every notification of these names, with what `check` says at
    // the moment it arrives ("name" or "name check-result").
    void Observe(const QStringList& names, std::function<QString()> check = {});
    void Post(const QString& name);
    const QStringList& Seen() const { return m_seen; }

private:
    QString m_name;
    std::unique_ptr<DistributedNotificationCenter> m_center;
    QStringList m_seen;
};

// Gives this process (and the programs it starts) a session bus of its own,
// the first time; call before anything uses the session bus.
bool UsePrivateSessionBus();
// Watches the session bus with dbus-monitor for method calls matching a
// rule, from the moment it is ready.
class BusMonitor {
public:
    explicit BusMonitor(const QString& rule);
    ~BusMonitor();
    bool Ready();
    // How many calls of that member it has seen so far.
    int Calls(const QString& member);

private:
    QProcess m_monitor;
    QByteArray m_output;
};

// Whether the name has an owner on the session bus.
bool HasOwner(const QString& name);
// Whether a server accepts connections at the socket path.
bool SomeoneListens(const QString& socketPath);
// Writes an executable applet into `folder` that creates `mark` when run.
bool WriteMarkingApplet(const QString& folder, const QString& name, const QString& mark);
// Whether the X server ($DISPLAY) shows a window of that title; false
// without an X server.
bool ShowsWindowTitled(const QString& title);
// Asks the shown window of that title to close, as a window manager's close
// button and Alt+F4 do (WM_DELETE_WINDOW); false when none is shown.
bool CloseWindowTitled(const QString& title);
// Has Vistrel switch the device's LCD between applets by hand only (the
// settings program's "Algorithm" 1), as the settings program does.
bool SwitchAppletsByHand(uint32_t deviceId);
// The friendly names of the applets Vistrel has running on the device,
// sorted; empty when Vistrel does not answer.
QStringList AppletsRunningOn(uint32_t deviceId);
// Presses and releases a key with modifiers on the X server ($DISPLAY),
// through XTest; false without an X server.
bool PressKeys(const QStringList& keysymNames);

// A home of its own for the suite's programs started as processes: runtime,
// config and data folders, an applets' folder, and a plug-in folder holding
// only the emulator plug-in, so that `bin/Vistrel --emulate` shows Facsimor's
// windows on the test's X server and bus. `environment` points at all of it.
class EmulatedSuiteHome {
public:
    explicit EmulatedSuiteHome(const QString& emulatorPlugIn);
    bool Ready() const { return m_ready; }
    QString Folder(const QString& which) const { return m_home.filePath(which); }
    QString Database() const { return Folder(QStringLiteral("config")) + "/QVLCDDB.plist"; }
    QString Applets() const { return m_applets.path(); }

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();

private:
    QTemporaryDir m_home;
    QTemporaryDir m_applets;
    QTemporaryDir m_plugIns;
    bool m_ready = false;
};

// The running process of that program file (whose parent is `parent`, when
// given); 0 when none.
pid_t RunningProgram(const QString& program, pid_t parent = 0);
// Starts `bin/Vistrel --emulate` from that folder with the environment, its
// error output going to the test's; whether it started.
bool StartEmulatingVistrel(QProcess& vistrel, const QProcessEnvironment& environment, const QString& binFolder);
// The running process of that program file whose parent is this process
// (which adopts what Vistrel starts detached, as a subreaper), waited for
// with the main loop running; 0 when none came within the limit.
pid_t AwaitChildProgram(const QString& program, int limitMs = 60'000);
// Waits for a child of this process (or an orphan it adopted as a subreaper)
// to end, running the main loop meanwhile; its exit code, or nothing when it
// did not exit by itself within the limit.
std::optional<int> Reap(pid_t pid, int limitMs = 60'000);
// Ends (SIGTERM, then SIGKILL after the limit) and reaps every child this
// process still has, the ones it adopted as a subreaper among them: nothing
// that the programs under test started detached, a late copy of a program
// starting Vistrel again as the test ended it, say, outlives the test.
void EndChildren(int limitMs = 10'000);

} // namespace vistreltest
