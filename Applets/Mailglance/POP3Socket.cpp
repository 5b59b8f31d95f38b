#include "Mailglance/POP3Socket.h"

#include <QDeadlineTimer>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QStringList>

#include <algorithm>

CPOP3Socket::CPOP3Socket() = default;

CPOP3Socket::~CPOP3Socket()
{
    Close();
}

bool CPOP3Socket::Connect(const QString& host, quint16 port, int timeoutMs, QString* error)
{
    Close();
    m_hSocket = std::make_unique<QSslSocket>();
    // The default configuration holds the system's CAs and whatever the
    // program added; the peer is always verified against the host name.
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.setPeerVerifyMode(QSslSocket::VerifyPeer);
    m_hSocket->setSslConfiguration(configuration);
    // Qt tries every address the name resolves to, IPv6 and IPv4 alike.
    m_hSocket->connectToHost(host, port);
    if (!m_hSocket->waitForConnected(timeoutMs)) {
        *error = m_hSocket->error() == QAbstractSocket::SocketTimeoutError
                     ? QStringLiteral("no connection within %1 ms").arg(timeoutMs)
                     : ErrorText();
        Close();
        return false;
    }
    return true;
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
