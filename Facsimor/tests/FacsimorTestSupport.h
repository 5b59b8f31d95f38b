#pragma once

// Helpers for tests that run the real Facsimor on the test's session bus:
// the program as a child process, the bus name Vistrel owns, Vistrel's calls
// to the emulator service, and the X server's view of Facsimor's windows.

#include "EmulatorLayout.h"
#include "PrivateXServer.h"
#include "emulator_connection_interface.h"

#include <QDBusConnection>
#include <QImage>
#include <QMap>
#include <QProcess>
#include <QRect>
#include <QSize>
#include <QString>

#include <memory>
#include <optional>

struct _XDisplay;

namespace facsimortest {

// Facsimor started from the build tree, on the X display when there is one.
class FacsimorProcess {
public:
    FacsimorProcess();
    ~FacsimorProcess();

    // Starts it and waits until it owns its bus name.
    bool Start();
    // SIGKILL, and waits for the end.
    void Kill();
    void Stop();     // SIGSTOP
    void Continue(); // SIGCONT
    // Waits for the program to end by itself; its exit status, or nothing.
    std::optional<int> WaitForExit();
    QProcess& Process() { return m_process; }

private:
    QProcess m_process;
    bool m_stopped = false;
};

// Whether the process has a frame ring mapped (a plug-in's, handed over).
bool MapsFrameRing(qint64 processId);

// Whether the name has an owner on the session bus.
bool HasOwner(const QString& name);
// Waits until the name has an owner (or none).
bool WaitForOwner(const QString& name, bool owned = true);

// Owns com.quorvant.Vistrel on its own connection while it lives (or until
// Release), as the running Vistrel does.
class VistrelName {
public:
    VistrelName();
    ~VistrelName();
    bool Owned() const { return m_owned; }
    void Release();
    // The emulator service, called as the owner of the name.
    std::unique_ptr<ComQuorvantFacsimorEmulatorConnectionInterface> Service() const;

private:
    QString m_connectionName;
    bool m_owned = false;
};

// The emulator service called over `bus` (the test's own connection, which
// is neither Vistrel nor the plug-in, unless the test made it so).
std::unique_ptr<ComQuorvantFacsimorEmulatorConnectionInterface> EmulatorService(
    const QDBusConnection& bus = QDBusConnection::sessionBus());

// The error name each call gets ("" when it is answered), by call: the calls
// on the device of window `id` a plug-in makes (and leaving), or the calls
// that open and close windows.
QMap<QString, QString> DeviceCallErrors(ComQuorvantFacsimorEmulatorConnectionInterface& service, uint id);
QMap<QString, QString> WindowCallErrors(ComQuorvantFacsimorEmulatorConnectionInterface& service);
// Every call of `errors` named, answered with AccessDenied.
QMap<QString, QString> AllDenied(const QMap<QString, QString>& errors);

// Facsimor's windows as an X server of the test's own shows them. While
// the screen lives, $DISPLAY names that server, so that a Facsimor started
// meanwhile (by the test or by a Vistrel it starts) shows its windows there,
// and no window, pointer move or click of another test running at the same
// time can come between the test and the windows it clicks.
// The centre of the button with that tag in an emulator window placed at
// `window` on the screen; a null point when the layout has no such button.
QPoint ButtonCentre(const facsimor::EmulatorLayout& layout, const QRect& window, int tag);

class EmulatorScreen;
// Where the LCD of the emulator window with that id lies on the screen, once
// the window shows (waited for with the main loop running); nothing when it
// did not show within the limit.
std::optional<QRect> AwaitLcd(EmulatorScreen& screen, const facsimor::EmulatorLayout& layout, std::uint32_t id,
                              int limitMs = 60'000);

class EmulatorScreen {
public:
    // A screen of that size; with a work area, the part of it the window
    // manager leaves to windows (as one does beside a panel).
    explicit EmulatorScreen(QSize size = {1280, 1024}, const QRect& workArea = {});
    ~EmulatorScreen();
    EmulatorScreen(const EmulatorScreen&) = delete;
    EmulatorScreen& operator=(const EmulatorScreen&) = delete;
    // False when Xvfb could not be started.
    bool Usable() const { return m_display != nullptr; }
    // ":N", the value $DISPLAY has while the screen lives.
    QByteArray DisplayName() const;

    // The window titled "<display name> <id>", in root coordinates, once
    // it is shown; nothing when it is not there.
    std::optional<QRect> WindowFor(const facsimor::EmulatorLayout& layout, std::uint32_t id);
    // The pixels of a rectangle of the screen.
    QImage Grab(const QRect& area);
    // Presses or releases the left button at a screen position.
    bool Press(const QPoint& position);
    bool Release(const QPoint& position);
    // Moves the pointer there, with or without a button held.
    bool MovePointer(const QPoint& position);
    // Moves the window titled "<display name> <id>" as another program
    // would, with no window manager in between; false when it is not there.
    bool MoveWindow(const facsimor::EmulatorLayout& layout, std::uint32_t id, const QPoint& topLeft);

private:
    std::optional<unsigned long> findWindow(const facsimor::EmulatorLayout& layout, std::uint32_t id);

    std::unique_ptr<testsupport::PrivateXServer> m_server;
    QByteArray m_previousDisplay;
    bool m_hadDisplay = false;
    ::_XDisplay* m_display = nullptr;
};

} // namespace facsimortest
