#pragma once

#include <QDBusConnection>
#include <QObject>

#include <functional>

namespace platform {

// The program's shared session-bus connection, QDBusConnection::sessionBus(),
// made so that it hands on what the bus sends from the start. Made first on
// the main thread, the connection holds everything back until the event loop
// first runs, the bus's own end among it: a blocking call of the start-up,
// whatever its time-out, then waits for ever when the bus goes while the call
// is under way. Call on the main thread once the application object exists,
// before anything else uses the session bus.
QDBusConnection connectSessionBus();

// The session bus ends with the user's session. Qt keeps a program whose bus
// connection dropped running, deaf to every peer, holding its locks and its
// devices into the next session; a program that cannot work without the bus
// ends instead, through `ended`, which takes the same way out as SIGTERM.
//
// `ended` runs once, from the event loop of the thread that made this
// object, also when the bus went before this object was made. To end the
// event loop it calls QCoreApplication::exit rather than quit, which first
// asks every window to close: a window that refuses would keep it running.
// A connection that never was connected is not watched: programs that run
// without a session bus keep running.
class SessionBusEnd : public QObject {
    Q_OBJECT

public:
    SessionBusEnd(const QDBusConnection& bus, std::function<void()> ended, QObject* parent = nullptr);

private slots:
    void disconnected();

private:
    std::function<void()> m_ended;
};

} // namespace platform
