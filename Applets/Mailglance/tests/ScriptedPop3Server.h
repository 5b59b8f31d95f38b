#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QList>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

class QThread;

// A POP3 server on loopback for tests of what a real server rarely does:
// every reply comes from a script, at once or a few bytes at a time, and may
// close the connection or stall. It runs on a thread of its own, so the
// blocking client can run on the test's thread. Each line the client sends
// is recorded.
class ScriptedPop3Server {
public:
    struct Answer {
        enum class Then { Stay, Close };
        QByteArray bytes; // empty: nothing is sent, the client waits
        int pieceSize = 0; // bytes per write; 0: all at once
        Then then = Then::Stay;
        int pieceIntervalMs = 0; // the pause before each further piece
    };
    // Called on the server's thread with each line received (without "\r\n").
    using Script = std::function<Answer(const QByteArray& command)>;

    ScriptedPop3Server(Answer greeting, Script script, const QHostAddress& address = QHostAddress(QHostAddress::LocalHost));
    ~ScriptedPop3Server();

    // 0 when it could not listen.
    quint16 port() const { return m_port; }
    // Every line received so far, in order.
    QList<QByteArray> commands() const;
    // Waits until count connections have ended (the client closed, or the
    // script did); false after limitMs.
    bool waitForClosedConnections(int count, int limitMs = 10'000) const;

    // A mailbox that answers STAT, LIST, UIDL, TOP, RETR, DELE, NOOP, RSET,
    // USER, PASS and QUIT for the given messages (each text with "\r\n"
    // line ends, undoubled dots) as a server should; a script falls back to
    // it for the commands it does not change.
    static Answer mailbox(const QList<QByteArray>& messages, const QList<QByteArray>& ids, const QByteArray& command);

private:
    struct Shared;
    std::shared_ptr<Shared> m_shared;
    std::unique_ptr<QThread> m_thread;
    quint16 m_port = 0;
};
