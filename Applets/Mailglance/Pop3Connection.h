#pragma once

#include "Mailglance/POP3Socket.h"
#include "Mailglance/Pop3Message.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>
#include <QStringView>

#include <functional>

// How the login is protected; the setting "POP3Security" holds the name.
enum class Pop3Security {
    StartTls, // "STARTTLS": plain connection, upgraded by STLS before the login; no login without it
    Tls,      // "TLS": TLS from the first byte (port 995)
    None,     // "None": the user agreed to a clear-text login
};

// The setting's value: "STARTTLS", "TLS" or "None" (any letter case); an
// empty or unknown value is STARTTLS, so no typo ever sends a password in clear.
Pop3Security pop3SecurityFromSetting(const QString& value);
QString pop3SecuritySetting(Pop3Security security);

// Why the last operation failed.
enum class Pop3Failure {
    None,
    NotConnected, // an operation that needs the connection found none
    Refused,      // refused before sending: empty host, bad port, a user name or password not sendable
    Connect,      // name look-up or TCP connect failed, or not within the connect bound
    Tls,          // the TLS handshake failed or the certificate is not trusted
    NoStls,       // STARTTLS asked for, and the server refused STLS
    Send,         // a command could not be written
    Closed,       // the server closed the connection before the reply ended
    Timeout,      // no data within the idle time-out, or the reply not whole within its deadline
    TooLong,      // the reply passed its cap
    Negative,     // the server answered without "+OK" (m_sLastResponse holds the reply)
    Malformed,    // "+OK", but the rest did not parse
    NoSuchMessage,// a message number outside the listing
};

// A blocking POP3 client (RFC 1939) for one mailbox: connect, log in with
// USER and PASS, STAT, LIST, UIDL, TOP, RETR, DELE, RSET, NOOP, QUIT.
//
// Threads: every call blocks its thread (each reply up to the idle time-out
// between its bytes and up to the reply deadline in all, the connect up to
// its own bound), so the caller runs a connection on a
// worker thread, never the GUI thread. One thread runs a connection from
// ConnectToServer to Disconnect; the socket belongs to that thread, and
// ConnectToServer runs a local event loop there while it looks the name up.
// There is no lock: one connection at a time.
//
// Results: every operation returns false on failure; LastFailure says why,
// m_sLastResponse (LastResponse) holds the server's last reply that was not
// "+OK", and each failure writes one line to the log (never a password).
//
// The connection manager maps a failed ConnectToServer to "connection
// failed" (1) and a failed Authenticate to "mailbox in use" (2) when
// LastReplyIsMailboxInUse, else to "authentication failed" (3).
class CPop3Connection {
public:
    // Idle time-out of one reply.
    static constexpr quint32 kDefaultTimeoutMs = 2000;
    // Bound of the name look-up, the TCP connect and the TLS handshake.
    static constexpr int kDefaultConnectTimeoutMs = 15000;
    // Bound of a whole reply, however steadily its bytes come: a server that
    // drips a reply cannot hold the connection's thread longer. Room for the
    // largest message at about 1 Mbit/s.
    static constexpr int kDefaultReplyDeadlineMs = 10 * 60 * 1000;
    // A user name or password of this many bytes or more is refused.
    static constexpr qsizetype kMaxCredentialBytes = 100;
    // Caps of the replies, end included: one-line replies, TOP, RETR, and the
    // bytes per message of LIST and UIDL listings (plus one status line).
    static constexpr qsizetype kMaxLineReplyBytes = 4096;
    static constexpr qsizetype kMaxHeaderReplyBytes = 1 << 20;
    static constexpr qsizetype kMaxMessageReplyBytes = 64 << 20;
    static constexpr qsizetype kMaxListLineBytes = 64;
    static constexpr qsizetype kMaxUidlLineBytes = 128;

    CPop3Connection();
    // QUIT when still connected: destroy it on its connection's thread.
    ~CPop3Connection();
    CPop3Connection(const CPop3Connection&) = delete;
    CPop3Connection& operator=(const CPop3Connection&) = delete;

    // Takes effect at the next ConnectToServer.
    void SetSecurity(Pop3Security security) { m_security = security; }
    Pop3Security Security() const { return m_security; }
    void SetTimeout(quint32 milliseconds) { m_dwTimeout = milliseconds; }
    quint32 Timeout() const { return m_dwTimeout; }
    void SetConnectTimeout(int milliseconds) { m_connectTimeoutMs = milliseconds; }
    void SetReplyDeadline(int milliseconds) { m_replyDeadlineMs = milliseconds; }

    // Opens the connection (TLS or STLS as the security says) and reads the
    // greeting; connected once it starts "+OK".
    bool ConnectToServer(const QString& host, int port);
    // USER and PASS. Refused with nothing sent, and the connection closed,
    // when either is not sendable (see CredentialProblem) or when the
    // connection is neither encrypted nor allowed in clear (security None).
    // reply: the text of the last reply read.
    bool Authenticate(const QString& user, const QString& password, QString* reply = nullptr);
    // Checks user and password before connecting, then ConnectToServer and
    // Authenticate.
    bool Connect(const QString& host, const QString& user, const QString& password, int port);

    bool Statistics(int& count, qint64& size);
    bool List();
    bool UIDL();
    // From the listings of this connection (LIST or UIDL sent first when not
    // yet done). A number outside 1 to the listing's length fails and leaves
    // the out value unchanged; so does a message the UIDL listing gave no id.
    bool GetMessageSize(int n, qint64& size);
    bool GetMessageID(int n, QString* id);
    // The lowest message number from lowest to highest whose unique id is
    // uidl, compared exactly (UIDL sent first when not yet done).
    bool FindMessageByUIDL(const QString& uidl, int lowest, int highest, int* n);
    // "TOP n 0" and "RETR n" into message.
    bool GetMessageHeader(int n, CPop3Message& message);
    bool Retrieve(int n, CPop3Message& message);
    bool Delete(int n);
    bool Reset();
    bool Noop();
    // QUIT when connected (the server then removes the deleted messages);
    // always ends the connection. True when QUIT was answered "+OK".
    bool Disconnect();

    bool IsConnected() const { return m_bConnected; }
    bool IsEncrypted() const;
    int NumberOfMails() const { return m_nNumberOfMails; }
    QString LastResponse() const { return m_sLastResponse; }
    Pop3Failure LastFailure() const { return m_lastFailure; }
    // One line saying what failed, for the log and the user.
    QString LastError() const { return m_lastError; }
    // The last refusal says the mailbox is locked by another session:
    // "-ERR mailbox in use..." or RFC 2449's "-ERR [IN-USE]...".
    bool LastReplyIsMailboxInUse() const { return IsMailboxInUseReply(m_sLastResponse); }
    static bool IsMailboxInUseReply(QStringView reply);
    // Why a user name or password cannot be sent (CR, LF or NUL; not ASCII;
    // kMaxCredentialBytes or longer), or an empty string when it can.
    static QString CredentialProblem(const QString& value);

private:
    enum class ReplyKind { Line, Listing };

    bool Fail(Pop3Failure failure, const QString& error);
    bool RequireConnection();
    bool SendCommand(const QByteArray& command, const char* failureText);
    bool ReadResponse(ReplyKind kind, qsizetype cap, QByteArray* reply);
    bool ReadCommandResponse(const char* failureText, QByteArray* reply = nullptr);
    bool ReadStatResponse(int& count, qint64& size);
    bool ReadListResponse(int count);
    bool ReadUIDLResponse(int count);
    // LIST or UIDL, after STAT when not yet done; the reader gets STAT's count.
    bool SendListing(const char* command, bool (CPop3Connection::*readResponse)(int));
    // A listing of count messages of at most lineBytes each, handed to parse.
    bool ReadListingResponse(const char* command, qsizetype lineBytes, int count,
                             const std::function<bool(QByteArrayView)>& parse);
    bool ReadReturnResponse(CPop3Message& message, qsizetype cap);
    bool StartTls();
    bool FetchMessage(const QByteArray& command, const char* sendFailure, qsizetype cap, int n, CPop3Message& message);
    bool SimpleCommand(const QByteArray& command, const char* sendFailure);
    void CloseSocket();

    CPOP3Socket m_socket;
    QByteArray m_received; // bytes read beyond the last reply
    int m_nNumberOfMails = 0;
    bool m_bListDone = false;
    bool m_bStatDone = false;
    bool m_bUIDLDone = false;
    QList<qint64> m_msgSizes;
    QList<QByteArray> m_msgIDs;
    bool m_bConnected = false;
    QString m_sLastResponse;
    quint32 m_dwTimeout = kDefaultTimeoutMs;
    int m_connectTimeoutMs = kDefaultConnectTimeoutMs;
    int m_replyDeadlineMs = kDefaultReplyDeadlineMs;
    Pop3Security m_security = Pop3Security::StartTls;
    Pop3Failure m_lastFailure = Pop3Failure::None;
    QString m_lastError;
};

// The program's one client; the connection manager drives it from its
// worker thread.
extern CPop3Connection g_pop3Connection;
