/*
 * Runs one blocking connection: resolve, connect, encrypt if asked, then send and receive, each
 * under a time-out. The only state is m_hSocket, which is null until Connect makes it and again
 * after Close; each address tried gets a fresh socket, so nothing of a failed attempt carries
 * over. StartTls, Send and Receive need a Connect that succeeded.
 */
#include "Mailglance/POP3Socket.h"

#include <QDeadlineTimer>
#include <QEventLoop>
#include <QHostAddress>
#include <QHostInfo>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QStringList>
#include <QTimer>

#include <algorithm>

CPOP3Socket::CPOP3Socket() = default;

CPOP3Socket::~CPOP3Socket()
{
    Close();
}

namespace {

// The host's addresses, IPv6 and IPv4 alike, looked up within timeoutMs (a
// blocking look-up could outlast any bound).
QList<QHostAddress> addressesOf(const QString& host, int timeoutMs, QString* error)
{
    QHostAddress literal;
    // A numeric address needs neither a look-up nor the event loop.
    if (literal.setAddress(host))
        return {literal};
    QEventLoop loop;
    QHostInfo info;
    bool answered = false;
    // The callback writes to locals of this function. With loop as its context it is not called
    // once loop is gone, so a late answer cannot reach them.
    const int lookup = QHostInfo::lookupHost(host, &loop, [&](const QHostInfo& result) {
        info = result;
        answered = true;
        loop.quit();
    });
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    // If the answer is already in, exec must not be entered: a quit made before it has no effect,
    // and the loop would run until the timer.
    if (!answered)
        loop.exec();
    if (!answered) {
        QHostInfo::abortHostLookup(lookup);
        *error = QStringLiteral("no address for %1 within %2 ms").arg(host).arg(timeoutMs);
        return {};
    }
    if (info.error() != QHostInfo::NoError || info.addresses().isEmpty())
        *error = info.errorString();
    return info.addresses();
}

} // namespace

bool CPOP3Socket::Connect(const QString& host, quint16 port, int timeoutMs, QString* error)
{
    Close();
    // The clock starts before the look-up. With 10000 ms and a look-up of 4000, the addresses
    // share the remaining 6000, and a first address that stays silent can use up all of it.
    const QDeadlineTimer deadline(timeoutMs);
    const QList<QHostAddress> addresses = addressesOf(host, timeoutMs, error);
    for (const QHostAddress& address : addresses) {
        if (deadline.hasExpired()) {
            *error = QStringLiteral("no connection within %1 ms").arg(timeoutMs);
            break;
        }
        m_hSocket = std::make_unique<QSslSocket>();
        // The default configuration holds the system's CAs and whatever the
        // program added; the certificate must name the host asked for.
        QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
        configuration.setPeerVerifyMode(QSslSocket::VerifyPeer);
        m_hSocket->setSslConfiguration(configuration);
        // The connection is made to a numeric address, so without this the certificate would be
        // compared with that address and not with host.
        m_hSocket->setPeerVerifyName(host);
        m_hSocket->connectToHost(address, port);
        if (m_hSocket->waitForConnected(static_cast<int>(std::max<qint64>(deadline.remainingTime(), 1))))
            return true;
        *error = m_hSocket->error() == QAbstractSocket::SocketTimeoutError
                     ? QStringLiteral("no connection within %1 ms").arg(timeoutMs)
                     : ErrorText();
        // The error text above has to be read first, since Close destroys the socket that holds
        // it.
        Close();
    }
    if (error->isEmpty())
        *error = QStringLiteral("no address for %1").arg(host);
    return false;
}

bool CPOP3Socket::StartTls(int timeoutMs, QString* error)
{
    if (!IsOpen()) {
        *error = QStringLiteral("not connected");
        return false;
    }
    m_hSocket->startClientEncryption();
    if (m_hSocket->waitForEncrypted(timeoutMs) && m_hSocket->isEncrypted())
        return true;
    QStringList reasons;
    // These errors tell what was wrong with the certificate; the socket's general error serves
    // only when there are none, as after a time-out.
    for (const QSslError& sslError : m_hSocket->sslHandshakeErrors())
        reasons << sslError.errorString();
    if (reasons.isEmpty())
        reasons << (m_hSocket->error() == QAbstractSocket::SocketTimeoutError
                        ? QStringLiteral("no TLS handshake within %1 ms").arg(timeoutMs)
                        : m_hSocket->errorString());
    *error = reasons.join(QStringLiteral("; "));
    Close();
    return false;
}

bool CPOP3Socket::Send(QByteArrayView bytes, int timeoutMs)
{
    if (!IsOpen() || m_hSocket->write(bytes.data(), bytes.size()) != bytes.size())
        return false;
    const QDeadlineTimer deadline(timeoutMs);
    // write only queues the bytes; this loop gets them out. On failure a part may already have
    // gone and the socket stays open, so the caller has to drop the connection.
    while (m_hSocket->bytesToWrite() > 0) {
        if (deadline.hasExpired() || !m_hSocket->waitForBytesWritten(static_cast<int>(deadline.remainingTime())))
            return false;
    }
    return true;
}

CPOP3Socket::Wait CPOP3Socket::Receive(QByteArray* received, int timeoutMs)
{
    if (!m_hSocket)
        return Wait::Closed;
    // Buffered bytes are handed out without a wait and whatever the connection's state, so data
    // that came just before the peer closed is not lost.
    if (m_hSocket->bytesAvailable() == 0) {
        if (m_hSocket->state() != QAbstractSocket::ConnectedState)
            return Wait::Closed;
        // True may also mean TLS records that held no data yet.
        if (!m_hSocket->waitForReadyRead(timeoutMs) && m_hSocket->bytesAvailable() == 0) {
            if (m_hSocket->state() != QAbstractSocket::ConnectedState
                || m_hSocket->error() == QAbstractSocket::RemoteHostClosedError)
                return Wait::Closed;
            return m_hSocket->error() == QAbstractSocket::SocketTimeoutError ? Wait::Idle : Wait::Error;
        }
    }
    const QByteArray bytes = m_hSocket->readAll();
    // Idle can thus come back before timeoutMs is over, and a caller must check its own clock
    // before it calls this a time-out.
    if (bytes.isEmpty())
        return Wait::Idle;
    received->append(bytes);
    return Wait::Data;
}

qint64 CPOP3Socket::BytesBuffered() const
{
    return m_hSocket ? m_hSocket->bytesAvailable() : 0;
}

void CPOP3Socket::Close()
{
    if (!m_hSocket)
        return;
    // abort drops unsent bytes and does not wait for the peer.
    m_hSocket->abort();
    m_hSocket.reset();
}

bool CPOP3Socket::IsOpen() const
{
    return m_hSocket && m_hSocket->state() == QAbstractSocket::ConnectedState;
}

bool CPOP3Socket::IsEncrypted() const
{
    return m_hSocket && m_hSocket->isEncrypted();
}

QString CPOP3Socket::ErrorText() const
{
    return m_hSocket ? m_hSocket->errorString() : QStringLiteral("no socket");
}
