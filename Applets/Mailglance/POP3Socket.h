#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <memory>

class QSslSocket;

// The one TCP connection of a POP3 session, plain or under TLS. Calls block
// the calling thread with a time-out each; the socket belongs to the thread
// that opened it, and every later call must come from that thread.
// Certificates are checked against the CAs of the default TLS configuration
// (the system's, plus what a program or test adds there) and the host name
// connected to; nothing lets a failed check through.
class CPOP3Socket {
public:
    enum class Wait { Data, Idle, Closed, Error };

    CPOP3Socket();
    ~CPOP3Socket();
    CPOP3Socket(const CPOP3Socket&) = delete;
    CPOP3Socket& operator=(const CPOP3Socket&) = delete;

    // Resolves host (IPv4 and IPv6 addresses, names) and connects to its
    // addresses in turn, the look-up and the connects within timeoutMs
    // together. error says why it failed. The look-up runs a local event
    // loop on the calling thread.
    bool Connect(const QString& host, quint16 port, int timeoutMs, QString* error);
    // The TLS handshake on the open connection, from its first byte or after
    // the server's "+OK" to STLS; on failure the connection is closed.
    bool StartTls(int timeoutMs, QString* error);
    // Writes all bytes within timeoutMs.
    bool Send(QByteArrayView bytes, int timeoutMs);
    // Waits up to timeoutMs for bytes and appends what arrived to received.
    // Idle: nothing arrived; Closed: the peer ended the connection and
    // nothing more will come.
    Wait Receive(QByteArray* received, int timeoutMs);
    // Bytes already buffered and not yet taken by Receive.
    qint64 BytesBuffered() const;
    void Close();
    bool IsOpen() const;
    bool IsEncrypted() const;
    QString ErrorText() const;

private:
    std::unique_ptr<QSslSocket> m_hSocket;
};
