#pragma once

#include <QByteArray>
#include <QSize>

#include <memory>
#include <vector>

namespace testsupport {

// An Xvfb server of the test's own, so that tests that press keys, move the
// pointer or change the keyboard mapping cannot disturb other tests running
// at the same time (nor be disturbed by them).
class PrivateXServer {
public:
    // nullptr when Xvfb cannot be started; the reason is printed.
    static std::unique_ptr<PrivateXServer> start(QSize screen = {1024, 768});

    // For a test program whose Qt application joins a server of its own:
    // starts it and points Qt's X11 platform at it, before the application
    // is made. Kept until the program ends; forProgram() is that server, or
    // nullptr when it could not be started (or was never asked for).
    static void startForProgram();
    static PrivateXServer* forProgram();
    ~PrivateXServer();

    PrivateXServer(const PrivateXServer&) = delete;
    PrivateXServer& operator=(const PrivateXServer&) = delete;

    // Ends the server at once, as a crash or the end of the user's session
    // does (its clients' connections break), and waits for its end.
    void killServer();

    // ":N", for XOpenDisplay.
    const QByteArray& displayName() const { return m_displayName; }

    // What the server's keyboard mapping holds now, read on a connection of
    // its own: the keysym of a keycode at a level of the first group (0 for
    // none), and every keysym of a keycode.
    unsigned long keysymAt(unsigned keycode, unsigned level) const;
    std::vector<unsigned long> keysymsOf(unsigned keycode) const;

private:
    PrivateXServer(int pid, QByteArray displayName);

    int m_pid = -1;
    QByteArray m_displayName;
};

} // namespace testsupport
