/*
 * Runs a POP3 session over one socket: greeting, STLS where set, login, listings, retrieval,
 * deletion and QUIT. SendCommand writes a command, and ReadResponse gathers bytes in m_received
 * until a whole reply can be cut off its front. Retrieval and deletion check the message number
 * against the LIST result, which is fetched on first need and itself needs the count from STAT. A
 * reply that is late, overlong or broken off closes the socket, which also voids the listings; a
 * negative reply by itself leaves it open. The last failure is kept for the caller as a kind and a
 * text.
 */
#include "Mailglance/Pop3Connection.h"

#include "Mailglance/Pop3Replies.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QtGlobal>

#include <algorithm>

CPop3Connection g_pop3Connection;

namespace {

// The longest part of a broken reply kept as the last response.
constexpr qsizetype kMaxKeptResponse = 512;

QString responseText(QByteArrayView bytes)
{
    return CPop3Message::text(bytes.first(std::min(bytes.size(), kMaxKeptResponse)).toByteArray());
}

QByteArray numbered(const char* command, int n)
{
    return QByteArray(command) + ' ' + QByteArray::number(n);
}

} // namespace

// Anything but the two names tested here, an empty or misspelt value included, gives StartTls, so
// a bad setting does not turn encryption off.
Pop3Security pop3SecurityFromSetting(const QString& value)
{
    const QString name = value.trimmed();
    if (name.compare(QLatin1StringView("TLS"), Qt::CaseInsensitive) == 0)
        return Pop3Security::Tls;
    if (name.compare(QLatin1StringView("None"), Qt::CaseInsensitive) == 0)
        return Pop3Security::None;
    return Pop3Security::StartTls;
}

// The names given here are read back by pop3SecurityFromSetting as the same values; change both
// together.
QString pop3SecuritySetting(Pop3Security security)
{
    switch (security) {
    case Pop3Security::Tls:
        return QStringLiteral("TLS");
    case Pop3Security::None:
        return QStringLiteral("None");
    case Pop3Security::StartTls:
        break;
    }
    return QStringLiteral("STARTTLS");
}

CPop3Connection::CPop3Connection() = default;

CPop3Connection::~CPop3Connection()
{
    // Without the test, Disconnect would log a warning for an object that holds no connection.
    if (m_bConnected)
        Disconnect();
}

bool CPop3Connection::IsMailboxInUseReply(QStringView reply)
{
    return reply.startsWith(QLatin1StringView("-ERR mailbox in use"))
           || reply.startsWith(QLatin1StringView("-ERR [IN-USE]"), Qt::CaseInsensitive);
}

// An empty result means that the value can be sent.
QString CPop3Connection::CredentialProblem(const QString& value)
{
    for (const QChar character : value) {
        // A line break would end the USER or PASS line early, and the server would take the rest
        // of the value for another command.
        if (character == u'\r' || character == u'\n' || character == u'\0')
            return QStringLiteral("holds a line break or a zero character");
    }
    for (const QChar character : value) {
        if (character.unicode() > 0x7f)
            return QStringLiteral("holds characters outside ASCII, which the server cannot be sent");
    }
    // Past the loops each character is one ASCII byte, so size counts bytes and toLatin1 in
    // Authenticate loses nothing. A value of exactly kMaxCredentialBytes is already refused.
    if (value.size() >= kMaxCredentialBytes)
        return QStringLiteral("is %1 characters or longer").arg(kMaxCredentialBytes);
    return {};
}

bool CPop3Connection::IsEncrypted() const
{
    return m_socket.IsEncrypted();
}

// The result is always false, so a caller can record, log and leave in one statement. As the text
// goes to the log, the messages about credentials name the problem and not the value.
bool CPop3Connection::Fail(Pop3Failure failure, const QString& error)
{
    m_lastFailure = failure;
    m_lastError = error;
    qWarning("%s", qUtf8Printable(error));
    return false;
}

// The account of the previous failure is cleared first, so what is found there afterwards belongs
// to the present command.
bool CPop3Connection::RequireConnection()
{
    m_lastFailure = Pop3Failure::None;
    m_lastError.clear();
    if (m_bConnected && m_socket.IsOpen())
        return true;
    // The socket has dropped since the last call; CloseSocket brings the flags into line with
    // that.
    if (m_bConnected)
        CloseSocket();
    return Fail(Pop3Failure::NotConnected, QStringLiteral("Not connected to the POP3 server"));
}

// Leftover bytes must go, or the next session would read them as its greeting. The flags fall
// because message numbers hold for one session only. The last failure and last response are left
// alone, so callers may set them before or after this call.
void CPop3Connection::CloseSocket()
{
    m_socket.Close();
    m_received.clear();
    m_bConnected = false;
    m_bListDone = false;
    m_bStatDone = false;
    m_bUIDLDone = false;
}

// Commands are passed without their line end, which is added here. After a failed send the server
// may hold half a command, and anything sent later would be joined to it, so the connection is
// given up.
bool CPop3Connection::SendCommand(const QByteArray& command, const char* failureText)
{
    if (m_socket.Send(command + "\r\n", static_cast<int>(m_dwTimeout)))
        return true;
    CloseSocket();
    return Fail(Pop3Failure::Send, QString::fromLatin1(failureText));
}

// Two clocks run here: m_dwTimeout measures silence and starts again with each arrival, while
// m_replyDeadlineMs bounds the whole reply. With 30000 and 120000, say, a server sending a few
// bytes every 20000 ms never trips the first but is stopped by the second. Failures are recorded
// without a log line; the callers add their own text through Fail.
bool CPop3Connection::ReadResponse(ReplyKind kind, qsizetype cap, QByteArray* reply)
{
    const QDeadlineTimer deadline(m_replyDeadlineMs);
    QElapsedTimer sinceData;
    sinceData.start();
    qsizetype searched = 0;
    for (;;) {
        qsizetype length = 0;
        qsizetype consumed = 0;
        const Pop3Reply::Scan scan =
            Pop3Reply::scan(m_received, kind == ReplyKind::Listing, cap, &length, &consumed, searched);
        // The next scan is told how much of the buffer an earlier one has already seen.
        searched = m_received.size();
        switch (scan) {
        case Pop3Reply::Scan::Complete:
            *reply = m_received.first(length);
            // length is the part the caller gets, consumed the part that leaves the buffer. Bytes
            // after it stay as the start of the next reply.
            m_received.remove(0, consumed);
            return true;
        case Pop3Reply::Scan::Negative:
            m_sLastResponse = responseText(QByteArrayView(m_received).first(length));
            // The negative reply is taken out whole, so the connection is still in step and
            // another command may follow.
            m_received.remove(0, consumed);
            m_lastFailure = Pop3Failure::Negative;
            m_lastError = m_sLastResponse;
            return false;
        case Pop3Reply::Scan::TooLong:
            m_sLastResponse = responseText(m_received);
            // The rest of the overlong reply would still arrive and be taken for the answer to the
            // next command, so the connection cannot go on.
            CloseSocket();
            m_lastFailure = Pop3Failure::TooLong;
            m_lastError = QStringLiteral("the reply passed its limit of %1 bytes").arg(cap);
            return false;
        case Pop3Reply::Scan::Incomplete:
            break;
        }
        const qint64 idleLeft = static_cast<qint64>(m_dwTimeout) - sinceData.elapsed();
        // A deadline that never ends reports -1 as its remaining time, which std::min would pick
        // and so end the wait at once.
        const qint64 left = deadline.isForever() ? idleLeft : std::min(idleLeft, deadline.remainingTime());
        CPOP3Socket::Wait wait = CPOP3Socket::Wait::Idle;
        if (left > 0)
            wait = m_socket.Receive(&m_received, static_cast<int>(left));
        if (wait == CPOP3Socket::Wait::Data) {
            sinceData.restart();
            continue;
        }
        // Receive may return early with no data. The next turn works out the time left anew, and
        // when none remains wait keeps its initial Idle and the code below reports the time-out.
        if (wait == CPOP3Socket::Wait::Idle && left > 0)
            continue;
        // This must come before CloseSocket, which empties m_received.
        m_sLastResponse = responseText(m_received);
        CloseSocket();
        if (wait == CPOP3Socket::Wait::Idle) {
            m_lastFailure = Pop3Failure::Timeout;
            // If the silence clock still had time left, it was the deadline for the whole reply
            // that ran out.
            m_lastError = idleLeft > 0 ? QStringLiteral("the reply did not end within %1 ms").arg(m_replyDeadlineMs)
                                       : QStringLiteral("no reply within %1 ms").arg(m_dwTimeout);
        } else {
            m_lastFailure = Pop3Failure::Closed;
            m_lastError = QStringLiteral("the server closed the connection");
        }
        return false;
    }
}

// ReadResponse has set the kind of failure and a bare reason; Fail keeps the kind and puts
// failureText before the reason. reply may be null, and it is written only on success.
bool CPop3Connection::ReadCommandResponse(const char* failureText, QByteArray* reply)
{
    QByteArray line;
    if (ReadResponse(ReplyKind::Line, kMaxLineReplyBytes, &line)) {
        if (reply)
            *reply = line;
        return true;
    }
    return Fail(m_lastFailure, QStringLiteral("%1: %2").arg(QString::fromLatin1(failureText), m_lastError));
}

bool CPop3Connection::ConnectToServer(const QString& host, int port)
{
    if (m_bConnected)
        Disconnect();
    m_lastFailure = Pop3Failure::None;
    m_lastError.clear();
    m_sLastResponse.clear();
    // CloseSocket lowers only the flags, so the old count and lists are emptied here, before a new
    // session can fill them.
    m_nNumberOfMails = 0;
    m_msgSizes.clear();
    m_msgIDs.clear();
    if (host.trimmed().isEmpty())
        return Fail(Pop3Failure::Refused, QStringLiteral("Could not connect to the POP3 mailbox: no server name"));
    if (port < 1 || port > 65535)
        return Fail(Pop3Failure::Refused, QStringLiteral("Could not connect to the POP3 mailbox: port %1").arg(port));
    // Under Tls the connect and the handshake share this time: with 10000 ms, a connect that took
    // 3000 leaves 7000 for the handshake.
    const QDeadlineTimer deadline(m_connectTimeoutMs);
    QString error;
    if (!m_socket.Connect(host, static_cast<quint16>(port), m_connectTimeoutMs, &error))
        return Fail(Pop3Failure::Connect, QStringLiteral("Could not connect to the POP3 mailbox: %1").arg(error));
    // Set before the greeting is read, so that the failure paths below know there is a connection
    // to end.
    m_bConnected = true;
    m_received.clear();
    if (m_security == Pop3Security::Tls
        && !m_socket.StartTls(static_cast<int>(std::max<qint64>(deadline.remainingTime(), 1)), &error)) {
        CloseSocket();
        return Fail(Pop3Failure::Tls, QStringLiteral("TLS with the POP3 server failed: %1").arg(error));
    }
    // The server speaks first in POP3, so this reads a reply to which no command belongs. Under
    // Tls it already comes encrypted, which is why the handshake is done before it.
    if (!ReadCommandResponse("Failed while connected to read a command response from the POP3 server")) {
        // Still connected here means that the greeting was negative; after other failures the
        // socket is already closed.
        if (m_bConnected)
            Disconnect();
        return false;
    }
    if (m_security == Pop3Security::StartTls)
        return StartTls();
    return true;
}

bool CPop3Connection::StartTls()
{
    QByteArray reply;
    if (!SendCommand("STLS", "Failed to send the STLS command to the POP3 server"))
        return false;
    if (!ReadCommandResponse("The POP3 server refused STLS, so the login is not sent in clear text", &reply)) {
        // Only a refusal becomes NoStls; a time-out or a lost connection keeps its own kind. This
        // is set before Disconnect, which preserves it. There is no fall back to a plain login.
        if (m_lastFailure == Pop3Failure::Negative)
            m_lastFailure = Pop3Failure::NoStls;
        if (m_bConnected)
            Disconnect();
        return false;
    }
    // Bytes sent before the handshake could be read as if they came under
    // TLS; a server that sends any is not trusted.
    if (!m_received.isEmpty() || m_socket.BytesBuffered() > 0) {
        CloseSocket();
        return Fail(Pop3Failure::Tls, QStringLiteral("TLS with the POP3 server failed: data before the handshake"));
    }
    QString error;
    // This handshake gets the full connect time-out afresh, unlike the one under Tls.
    if (!m_socket.StartTls(m_connectTimeoutMs, &error)) {
        CloseSocket();
        return Fail(Pop3Failure::Tls, QStringLiteral("TLS with the POP3 server failed: %1").arg(error));
    }
    return true;
}

bool CPop3Connection::Authenticate(const QString& user, const QString& password, QString* reply)
{
    if (!RequireConnection())
        return false;
    // Both values are checked before USER goes out, so a bad password does not leave a login half
    // done. Connect makes the same check, but this method can also be called by itself.
    const QString userProblem = CredentialProblem(user);
    const QString passwordProblem = CredentialProblem(password);
    if (!userProblem.isEmpty() || !passwordProblem.isEmpty()) {
        CloseSocket();
        return Fail(Pop3Failure::Refused, userProblem.isEmpty()
                                              ? QStringLiteral("The password %1; it was not sent").arg(passwordProblem)
                                              : QStringLiteral("The user name %1; it was not sent").arg(userProblem));
    }
    // The socket's real state is asked, not just the setting. With None the login goes out
    // unencrypted.
    if (m_security != Pop3Security::None && !m_socket.IsEncrypted()) {
        CloseSocket();
        return Fail(Pop3Failure::Refused, QStringLiteral("The connection is not encrypted; the password was not sent"));
    }
    // Sends one login command and waits for its answer. reply gets the server's words on success
    // and the last response when reading fails; it is untouched when the send fails.
    const auto step = [&](const QByteArray& command, const char* sendFailure, const char* readFailure) {
        QByteArray line;
        if (!SendCommand(command, sendFailure))
            return false;
        if (ReadCommandResponse(readFailure, &line)) {
            if (reply)
                *reply = CPop3Message::text(line);
            return true;
        }
        if (reply)
            *reply = m_sLastResponse;
        // After a negative answer the connection is still up and is ended with QUIT; other
        // failures have already closed it.
        if (m_bConnected)
            Disconnect();
        return false;
    };
    // PASS is sent only after USER was accepted, and its answer then replaces that of USER in
    // reply.
    return step("USER " + user.toLatin1(), "Failed to send the USER command to the POP3 server",
                "Failed while connected to read a USER command response from the POP3 server")
           && step("PASS " + password.toLatin1(), "Failed to send the PASS command to the POP3 server",
                   "Failed while connected to read a PASS command response from the POP3 server");
}

bool CPop3Connection::Connect(const QString& host, const QString& user, const QString& password, int port)
{
    // Checking before ConnectToServer means that a bad value opens no connection and leaves a
    // session already running as it is.
    const QString userProblem = CredentialProblem(user);
    const QString passwordProblem = CredentialProblem(password);
    if (!userProblem.isEmpty())
        return Fail(Pop3Failure::Refused, QStringLiteral("The user name %1; nothing was sent").arg(userProblem));
    if (!passwordProblem.isEmpty())
        return Fail(Pop3Failure::Refused, QStringLiteral("The password %1; nothing was sent").arg(passwordProblem));
    return ConnectToServer(host, port) && Authenticate(user, password);
}

bool CPop3Connection::Statistics(int& count, qint64& size)
{
    if (!RequireConnection() || !SendCommand("STAT", "Failed to send the STAT command to the POP3 server"))
        return false;
    return ReadStatResponse(count, size);
}

bool CPop3Connection::ReadStatResponse(int& count, qint64& size)
{
    QByteArray reply;
    if (!ReadCommandResponse("Error retrieving the STAT response from the POP3 server", &reply))
        return false;
    // Parsing goes into locals, so count and size keep their values when the reply is malformed.
    int messages = 0;
    qint64 bytes = 0;
    if (!Pop3Reply::parseStat(reply, &messages, &bytes)) {
        m_sLastResponse = responseText(reply);
        return Fail(Pop3Failure::Malformed, QStringLiteral("POP3 server did not respond correctly to the STAT response"));
    }
    count = messages;
    size = bytes;
    m_nNumberOfMails = messages;
    m_bStatDone = true;
    return true;
}

bool CPop3Connection::List()
{
    // The flag takes the outcome of this call, so a failed repeat also voids an earlier listing.
    // GetMessageSize then asks again.
    m_bListDone = SendListing("LIST", &CPop3Connection::ReadListResponse);
    return m_bListDone;
}

bool CPop3Connection::UIDL()
{
    m_bUIDLDone = SendListing("UIDL", &CPop3Connection::ReadUIDLResponse);
    return m_bUIDLDone;
}

bool CPop3Connection::SendListing(const char* command, bool (CPop3Connection::*readResponse)(int))
{
    if (!RequireConnection())
        return false;
    // The count is needed before the listing is read, as it bounds both the reply's length and the
    // parsing. A STAT already done in this session supplies it; otherwise Statistics fills it in.
    int count = m_nNumberOfMails;
    qint64 size = 0;
    if (!m_bStatDone && !Statistics(count, size))
        return false;
    const QByteArray failureText = QByteArray("Failed to send the ") + command + " command to the POP3 server";
    return SendCommand(command, failureText.constData()) && (this->*readResponse)(count);
}

bool CPop3Connection::ReadListResponse(int count)
{
    return ReadListingResponse("LIST", kMaxListLineBytes, count,
                               [&](QByteArrayView reply) { return Pop3Reply::parseList(reply, count, &m_msgSizes); });
}

bool CPop3Connection::ReadUIDLResponse(int count)
{
    return ReadListingResponse("UIDL", kMaxUidlLineBytes, count,
                               [&](QByteArrayView reply) { return Pop3Reply::parseUidl(reply, count, &m_msgIDs); });
}

bool CPop3Connection::ReadListingResponse(const char* command, qsizetype lineBytes, int count,
                                          const std::function<bool(QByteArrayView)>& parse)
{
    QByteArray reply;
    // The limit grows with the count: 100 messages at 80 bytes a line allow 8000 bytes, plus
    // kMaxLineReplyBytes for the status line and the closing dot, which come even with no
    // messages. The largest message reply is the upper bound.
    const qsizetype cap = std::min(lineBytes * count + kMaxLineReplyBytes, kMaxMessageReplyBytes);
    if (!ReadResponse(ReplyKind::Listing, cap, &reply))
        return Fail(m_lastFailure,
                    QStringLiteral("Error retrieving the %1 response from the POP3 server: %2").arg(QLatin1StringView(command), m_lastError));
    if (!parse(reply)) {
        m_sLastResponse = responseText(reply);
        return Fail(Pop3Failure::Malformed,
                    QStringLiteral("POP3 server did not respond correctly to the %1 response").arg(QLatin1StringView(command)));
    }
    return true;
}

bool CPop3Connection::GetMessageSize(int n, qint64& size)
{
    if (!m_bListDone && !List())
        return false;
    // Message numbers start at 1 and the list at 0: with three messages, 1 to 3 are valid and 3
    // reads index 2.
    if (n < 1 || n > m_msgSizes.size())
        return Fail(Pop3Failure::NoSuchMessage, QStringLiteral("No message %1 in the listing").arg(n));
    size = m_msgSizes[n - 1];
    return true;
}

bool CPop3Connection::GetMessageID(int n, QString* id)
{
    if (!m_bUIDLDone && !UIDL())
        return false;
    // An empty entry stands for a message without an id and fails like a number out of range.
    if (n < 1 || n > m_msgIDs.size() || m_msgIDs[n - 1].isEmpty())
        return Fail(Pop3Failure::NoSuchMessage, QStringLiteral("No unique id of message %1").arg(n));
    if (id)
        *id = QString::fromLatin1(m_msgIDs[n - 1]);
    return true;
}

bool CPop3Connection::FindMessageByUIDL(const QString& uidl, int lowest, int highest, int* n)
{
    if (!m_bUIDLDone && !UIDL())
        return false;
    // An empty uidl must not reach the search, for it would match the empty entry of a message
    // without an id.
    const QByteArray wanted = uidl.toLatin1();
    // Ids are Latin-1 both ways, so a text that does not survive it matches nothing.
    if (!uidl.isEmpty() && QString::fromLatin1(wanted) == uidl) {
        // The range is clipped to the numbers that exist: 0 to 50 with 20 ids searches 1 to 20.
        // The first match wins.
        for (int number = std::max(lowest, 1); number <= std::min<qsizetype>(highest, m_msgIDs.size()); ++number) {
            if (m_msgIDs[number - 1] == wanted) {
                if (n)
                    *n = number;
                return true;
            }
        }
    }
    // Set directly and not through Fail, so an id that is not found leaves no warning in the log.
    m_lastFailure = Pop3Failure::NoSuchMessage;
    m_lastError = QStringLiteral("No message with that unique id");
    return false;
}

bool CPop3Connection::ReadReturnResponse(CPop3Message& message, qsizetype cap)
{
    QByteArray reply;
    // Both TOP and RETR answer with lines up to a closing dot, so they are read like a listing.
    // message changes only after the whole reply is in.
    if (!ReadResponse(ReplyKind::Listing, cap, &reply)) {
        const bool refused = m_lastFailure == Pop3Failure::Negative;
        return Fail(m_lastFailure, refused ? QStringLiteral("POP3 server did not respond correctly to the RETR response: %1")
                                                 .arg(m_lastError)
                                           : QStringLiteral("Error retrieving the RETR response: %1").arg(m_lastError));
    }
    message.SetMessage(Pop3Reply::messageText(reply));
    return true;
}

bool CPop3Connection::FetchMessage(const QByteArray& command, const char* sendFailure, qsizetype cap, int n,
                                   CPop3Message& message)
{
    qint64 size = 0;
    // The size is not used; the call checks n. On first use it sends STAT and LIST, so it has to
    // finish before the command below goes out, or the replies would be mixed up.
    if (!RequireConnection() || !GetMessageSize(n, size))
        return false;
    return SendCommand(command, sendFailure) && ReadReturnResponse(message, cap);
}

bool CPop3Connection::GetMessageHeader(int n, CPop3Message& message)
{
    // For message 3 this sends "TOP 3 0", the header and no lines of the body.
    return FetchMessage(numbered("TOP", n) + " 0", "Failed to send the TOP command to the POP3 server",
                        kMaxHeaderReplyBytes, n, message);
}

bool CPop3Connection::Retrieve(int n, CPop3Message& message)
{
    return FetchMessage(numbered("RETR", n), "Failed to send the RETR command to the POP3 server",
                        kMaxMessageReplyBytes, n, message);
}

bool CPop3Connection::SimpleCommand(const QByteArray& command, const char* sendFailure)
{
    // The first four characters are the verb, so "DELE 7" is reported as DELE. A command shorter
    // than that must not be passed.
    return SendCommand(command, sendFailure)
           && ReadCommandResponse(("Error retrieving the " + command.first(4) + " response from the POP3 server").constData());
}

bool CPop3Connection::Delete(int n)
{
    qint64 size = 0;
    // The listing is not changed by a deletion, so the numbers of the other messages stay as they
    // are. In POP3 the server only marks the message now and removes it at QUIT; RSET takes the
    // marks back.
    if (!RequireConnection() || !GetMessageSize(n, size))
        return false;
    return SimpleCommand(numbered("DELE", n), "Failed to send the DELE command to the POP3 server");
}

bool CPop3Connection::Reset()
{
    return RequireConnection() && SimpleCommand("RSET", "Failed to send the RSET command to the POP3 server");
}

bool CPop3Connection::Noop()
{
    return RequireConnection() && SimpleCommand("NOOP", "Failed to send the NOOP command to the POP3 server");
}

bool CPop3Connection::Disconnect()
{
    // With the socket gone no QUIT can be sent. The result is false, so the caller cannot count on
    // marked messages having been deleted.
    if (!m_bConnected || !m_socket.IsOpen()) {
        if (!m_bConnected)
            qWarning("CPop3Connection, Already disconnected");
        CloseSocket();
        return false;
    }
    // A failure that led here keeps its account; QUIT's own outcome is the result.
    const Pop3Failure failure = m_lastFailure;
    const QString error = m_lastError;
    const QString lastResponse = m_sLastResponse;
    // A failing QUIT overwrites the failure, its text and perhaps the last response, so all three
    // were copied before it.
    const bool quit = SimpleCommand("QUIT", "Failed to send the QUIT command to the POP3 server");
    CloseSocket();
    // With no earlier failure, whatever QUIT recorded stays for the caller to read.
    if (failure != Pop3Failure::None) {
        m_lastFailure = failure;
        m_lastError = error;
        m_sLastResponse = lastResponse;
    }
    return quit;
}
