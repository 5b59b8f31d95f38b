/*
 * Plays a POP3 server from a script, on a thread with its own event loop, so that a test can block
 * in the client meanwhile. For each connection a Conversation cuts the input into lines, records
 * each one, asks the script for an answer and writes it whole or in timed pieces. The recorded
 * lines and the count of ended connections sit in Shared, which the test's thread reads under its
 * mutex. The constructor returns once the port is known, and the destructor waits for the thread
 * to end.
 */
#include "ScriptedPop3Server.h"

#include <QEventLoop>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>

#include <chrono>
#include <future>

// Owned jointly by the server object and the callbacks on its thread. Whoever changes a field
// holds the mutex and then notifies changed, which waitForClosedConnections relies on.
struct ScriptedPop3Server::Shared {
    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    QList<QByteArray> commands;
    int closedConnections = 0;
};

namespace {

// One client connection: lines in, scripted answers out.
class Conversation : public QObject {
public:
    Conversation(QTcpSocket* socket, ScriptedPop3Server::Script script,
                 std::function<void(const QByteArray&)> record, std::function<void()> closed)
        : m_socket(socket)
        , m_script(std::move(script))
        , m_record(std::move(record))
        , m_closed(std::move(closed))
    {
        // The socket now goes with this conversation instead of with the server that accepted it.
        socket->setParent(this);
        // Keeps the system from gathering small writes, which would join the pieces of an answer
        // again.
        socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        connect(socket, &QTcpSocket::readyRead, this, &Conversation::readLines);
        connect(socket, &QTcpSocket::disconnected, this, [this] {
            m_closed();
            // The socket is a child and is still sending this signal, so deleting it right here
            // would pull it out from under its own call.
            deleteLater();
        });
    }

    // Adds to whatever is still unsent; the newest answer's piece size and interval then apply to
    // all of it. A wish to close stays, even if a later answer says Stay.
    void send(const ScriptedPop3Server::Answer& answer)
    {
        m_pending.append(answer.bytes);
        m_pieceSize = answer.pieceSize;
        m_pieceIntervalMs = answer.pieceIntervalMs;
        m_closeWhenSent = m_closeWhenSent || answer.then == ScriptedPop3Server::Answer::Then::Close;
        writeSome();
    }

private:
    void readLines()
    {
        m_input.append(m_socket->readAll());
        // One read may bring several lines or part of one. "USER a\r\nPA" answers USER and keeps
        // "PA" for the next read.
        for (qsizetype end = m_input.indexOf("\r\n"); end >= 0; end = m_input.indexOf("\r\n")) {
            const QByteArray line = m_input.first(end);
            m_input.remove(0, end + 2);
            // Recorded before it is answered, so a client that has the answer can count on finding
            // its line in commands().
            m_record(line);
            send(m_script(line));
        }
    }

    void writeSome()
    {
        // A timed piece may come due after the connection has ended.
        if (m_socket->state() != QAbstractSocket::ConnectedState)
            return;
        // With 10 bytes waiting and a piece size of 4, the writes are 4, 4 and 2 bytes.
        const qsizetype size = m_pieceSize > 0 ? std::min<qsizetype>(m_pieceSize, m_pending.size()) : m_pending.size();
        m_socket->write(m_pending.first(size));
        m_socket->flush();
        m_pending.remove(0, size);
        if (!m_pending.isEmpty()) {
            QTimer::singleShot(m_pieceIntervalMs, this, &Conversation::writeSome);
        } else if (m_closeWhenSent) {
            // Bytes already written still go out before the connection closes.
            m_socket->disconnectFromHost();
        }
    }

    QTcpSocket* m_socket;
    ScriptedPop3Server::Script m_script;
    std::function<void(const QByteArray&)> m_record;
    std::function<void()> m_closed;
    QByteArray m_input;
    QByteArray m_pending;
    int m_pieceSize = 0;
    int m_pieceIntervalMs = 0;
    bool m_closeWhenSent = false;
};

} // namespace

ScriptedPop3Server::ScriptedPop3Server(Answer greeting, Script script, const QHostAddress& address)
    : m_shared(std::make_shared<Shared>())
{
    // The thread uses this promise by reference, so the constructor must not return before a value
    // is set; port.get() at the end holds it here.
    std::promise<quint16> listening;
    std::future<quint16> port = listening.get_future();
    std::shared_ptr<Shared> shared = m_shared;
    m_thread.reset(QThread::create([shared, greeting, script, address, &listening] {
        QTcpServer server;
        // Port 0 lets the system choose a free one, so tests do not collide.
        if (!server.listen(address, 0)) {
            // A value is needed on this path too, or the constructor would wait forever.
            listening.set_value(0);
            return;
        }
        QObject::connect(&server, &QTcpServer::newConnection, &server, [&server, shared, greeting, script] {
            while (QTcpSocket* socket = server.nextPendingConnection()) {
                auto* conversation = new Conversation(
                    socket, script,
                    [shared](const QByteArray& line) {
                        std::lock_guard lock(shared->mutex);
                        shared->commands << line;
                        shared->changed.notify_all();
                    },
                    [shared] {
                        std::lock_guard lock(shared->mutex);
                        ++shared->closedConnections;
                        shared->changed.notify_all();
                    });
                // Conversations still open when the loop ends are destroyed with the server, on
                // this thread.
                conversation->setParent(&server);
                conversation->send(greeting);
            }
        });
        listening.set_value(server.serverPort());
        // Sockets and timers of this thread work only while a loop runs in it; quit() in the
        // destructor ends it.
        QEventLoop loop;
        loop.exec();
    }));
    m_thread->start();
    m_port = port.get();
}

ScriptedPop3Server::~ScriptedPop3Server()
{
    m_thread->quit();
    // Destroying a QThread that is still running is fatal, so the end is awaited.
    m_thread->wait();
}

QList<QByteArray> ScriptedPop3Server::commands() const
{
    std::lock_guard lock(m_shared->mutex);
    return m_shared->commands;
}

bool ScriptedPop3Server::waitForClosedConnections(int count, int limitMs) const
{
    std::unique_lock lock(m_shared->mutex);
    // Returns at once if enough connections had ended before the call, since the count runs over
    // the server's whole life.
    return m_shared->changed.wait_for(lock, std::chrono::milliseconds(limitMs),
                                      [&] { return m_shared->closedConnections >= count; });
}

ScriptedPop3Server::Answer ScriptedPop3Server::mailbox(const QList<QByteArray>& messages, const QList<QByteArray>& ids,
                                                       const QByteArray& command)
{
    const QList<QByteArray> words = command.split(' ');
    const QByteArray verb = words.value(0).toUpper();
    // A missing or unreadable number becomes 0, which is never known, as messages count from 1.
    const int n = words.value(1).toInt();
    const bool known = n >= 1 && n <= messages.size();
    const auto stuffed = [](const QByteArray& text) {
        QByteArray out;
        for (const QByteArray& line : text.split('\n'))
            out += (line.startsWith('.') ? "." : "") + line + '\n';
        // Splitting yields one part more than there are line feeds, so the loop adds one line feed
        // too many.
        out.chop(1);
        return out;
    };
    if (verb == "STAT") {
        qsizetype total = 0;
        for (const QByteArray& message : messages)
            total += message.size();
        return {"+OK " + QByteArray::number(messages.size()) + ' ' + QByteArray::number(total) + "\r\n"};
    }
    if (verb == "LIST" || verb == "UIDL") {
        QByteArray listing = "+OK\r\n";
        for (qsizetype index = 0; index < messages.size(); ++index)
            listing += QByteArray::number(index + 1) + ' '
                       + (verb == "LIST" ? QByteArray::number(messages[index].size()) : ids.value(index)) + "\r\n";
        return {listing + ".\r\n"};
    }
    if ((verb == "TOP" || verb == "RETR") && known) {
        const QByteArray& message = messages[n - 1];
        const qsizetype headerEnd = message.indexOf("\r\n\r\n");
        // TOP gives the header with its empty line and no body lines, whatever number the client
        // asked for.
        const QByteArray text = verb == "TOP" && headerEnd >= 0 ? message.first(headerEnd + 4) : message;
        return {"+OK\r\n" + stuffed(text) + (text.endsWith("\r\n") ? "" : "\r\n") + ".\r\n"};
    }
    // Nothing is remembered here: the message stays listed unless the script itself takes it out.
    if (verb == "DELE" && known)
        return {"+OK deleted\r\n"};
    if (verb == "QUIT")
        return {"+OK bye\r\n", 0, Answer::Then::Close};
    if (verb == "USER" || verb == "PASS" || verb == "NOOP" || verb == "RSET")
        return {"+OK\r\n"};
    return {"-ERR unknown command\r\n"};
}
