/*
 * Drives the POP3 client against a scripted server on the loopback interface, so that a test
 * decides byte by byte what the client gets to read. A script is a function from a command to an
 * answer; the usual one plays a three-message mailbox, and a test swaps in another answer for one
 * verb or for the greeting. The checks then compare the client's return value, failure kind and
 * connection state with the commands the server recorded. Rows of the failure tables build their
 * own client, so a connection dropped in one row cannot disturb the next.
 */
#include "ScriptedPop3Server.h"

#include "Mailglance/Pop3Connection.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QList>
#include <QString>
#include <QTcpServer>

#include <algorithm>
#include <functional>

namespace {

using Answer = ScriptedPop3Server::Answer;

// The second body has lines that begin with dots. POP3 sends such lines with one more dot in front
// and ends the reply with a lone dot, so this message shows whether the client takes off exactly
// one dot and does not stop early.
const QList<QByteArray> kMessages{
    "From: a@example.org\r\nSubject: first\r\n\r\nbody one\r\n",
    "From: b@example.org\r\nSubject: second\r\n\r\n.\r\n..two\r\n",
    "From: c@example.org\r\nSubject: third\r\n\r\nbody three\r\n",
};
// Two ids that differ only in letter case.
const QList<QByteArray> kIds{"id-1", "ID-1", "id-3"};

const Answer kGreeting{"+OK ready\r\n"};

// Binds the shared messages and ids, so that the function has the shape of a script and can be
// passed by address or serve as the fallback in replacing().
Answer mailbox(const QByteArray& command)
{
    return ScriptedPop3Server::mailbox(kMessages, kIds, command);
}

// The mailbox, with the commands starting with verb answered as given.
ScriptedPop3Server::Script replacing(const QByteArray& verb, const Answer& answer)
{
    // Both values are captured by copy, because the server calls the script long after this
    // function has returned and callers pass temporaries.
    return [verb, answer](const QByteArray& command) {
        // The verb is matched as a prefix: "PASS" also catches "PASS secret". An empty verb would
        // match every command.
        return command.startsWith(verb) ? answer : mailbox(command);
    };
}

// A client for the scripted server: plain text allowed, and an idle time-out
// long enough that a failure "at once" cannot be a time-out.
class Client : public CPop3Connection {
public:
    // These are starting values; a test that needs a shorter time-out sets it after construction
    // and before connecting.
    Client()
    {
        SetSecurity(Pop3Security::None);
        SetTimeout(60'000);
    }
    bool logIn(const ScriptedPop3Server& server)
    {
        return Connect(QStringLiteral("127.0.0.1"), QStringLiteral("user"), QStringLiteral("secret"), server.port());
    }
};

// With one byte per piece, line ends and the closing dot line are split across reads, so the
// client has to join pieces before it can judge a line or the end of a reply.
TEST(Pop3Client, ReadsRepliesInOneBytePieces)
{
    ScriptedPop3Server server(Answer{kGreeting.bytes, 1}, [](const QByteArray& command) {
        Answer answer = mailbox(command);
        answer.pieceSize = 1;
        return answer;
    });
    Client client;
    ASSERT_TRUE(client.logIn(server)) << qPrintable(client.LastError());
    int count = 0;
    qint64 size = 0;
    ASSERT_TRUE(client.Statistics(count, size));
    EXPECT_EQ(count, 3);
    qint64 second = 0;
    ASSERT_TRUE(client.GetMessageSize(2, second));
    // The size counts the message without the added dots: 21 + 17 + 2 + 3 + 7 = 50 bytes, where
    // the form on the wire has 52.
    EXPECT_EQ(second, kMessages[1].size());
    QString id;
    ASSERT_TRUE(client.GetMessageID(2, &id));
    EXPECT_EQ(id, QStringLiteral("ID-1"));
    CPop3Message message;
    ASSERT_TRUE(client.GetMessageHeader(1, message));
    EXPECT_EQ(message.GetHeaderItem(QStringLiteral("Subject")), QStringLiteral("first"));
    // The same message object is filled a second time, so the header fetched before must give way
    // to the whole message.
    ASSERT_TRUE(client.Retrieve(2, message));
    // The added dots are gone, the message's own dots are kept, and the line end that closes the
    // body is not part of it.
    EXPECT_EQ(message.GetRawBody(), ".\r\n..two");
    EXPECT_TRUE(client.Delete(3));
    EXPECT_TRUE(client.Noop());
    EXPECT_TRUE(client.Reset());
    EXPECT_TRUE(client.Disconnect());
    // LIST and UIDL go out once, when a size or an id is first asked for. A header is fetched as
    // TOP with 0 body lines.
    EXPECT_EQ(server.commands(), (QList<QByteArray>{"USER user", "PASS secret", "STAT", "LIST", "UIDL", "TOP 1 0",
                                                    "RETR 2", "DELE 3", "NOOP", "RSET", "QUIT"}));
}

TEST(Pop3Client, ReadsRepliesLongerThanTheirFirstBuffer)
{
    QList<QByteArray> messages;
    QList<QByteArray> ids;
    for (int n = 1; n <= 40; ++n) {
        // One header line of over 3000 bytes makes each message 9 + 3000 + 4 + 6 = 3019 bytes
        // long. The letter varies with n, so a header taken from a neighbouring message would
        // show.
        messages << "Subject: " + QByteArray(3000, 'a' + n % 26) + "\r\n\r\nbody\r\n";
        // Padding on the left keeps the number at the end: id 40 is 58 times x followed by 40. A
        // cut-off id would therefore lose the part that tells it from the others.
        ids << QByteArray::number(n).rightJustified(60, 'x');
    }
    // The sizes the server gives are far below what it sends.
    ScriptedPop3Server server(Answer{"+OK " + QByteArray(400, 'g') + "\r\n"}, [&](const QByteArray& command) {
        // Announces 5 bytes for messages of 3019, so a buffer sized from the listing has to grow
        // or the header comes out short.
        if (command == "LIST") {
            QByteArray listing = "+OK\r\n";
            for (int n = 1; n <= 40; ++n)
                listing += QByteArray::number(n) + " 5\r\n";
            return Answer{listing + ".\r\n"};
        }
        // The script refers to the local lists, which are declared before the server and so
        // outlive it.
        return ScriptedPop3Server::mailbox(messages, ids, command);
    });
    Client client;
    ASSERT_TRUE(client.logIn(server)) << qPrintable(client.LastError());
    QString id;
    ASSERT_TRUE(client.GetMessageID(40, &id));
    // Message numbers start at 1 and list indexes at 0, so message 40 has the id at index 39.
    EXPECT_EQ(id, QString::fromLatin1(ids[39]));
    CPop3Message message;
    ASSERT_TRUE(client.GetMessageHeader(7, message));
    // 7 % 26 is 7, so message 7 was built from the letter h.
    EXPECT_EQ(message.GetHeaderItem(QStringLiteral("Subject")), QString(3000, QLatin1Char('a' + 7)));
    client.Disconnect();
}

// Names the exchange that a fault row expects to fail.
enum class Step { Greeting, Stat, List, Uidl, Top };

// Brings the client as far as the step and returns what the step returned. The caller expects
// false, so true stands for "did not fail where it should".
bool runStep(Client& client, const ScriptedPop3Server& server, Step step)
{
    // The greeting is read while connecting, so this step stops there and sends no login.
    if (step == Step::Greeting)
        return client.ConnectToServer(QStringLiteral("127.0.0.1"), server.port());
    if (!client.logIn(server))
        return true; // reported below as the wrong failure
    int count = 0;
    qint64 size = 0;
    CPop3Message message;
    switch (step) {
    case Step::Stat:
        return client.Statistics(count, size);
    case Step::List:
        return client.List();
    case Step::Uidl:
        return client.UIDL();
    case Step::Top:
        return client.GetMessageHeader(1, message);
    // Already handled before the login; the case is here so that the switch names each step.
    case Step::Greeting:
        break;
    }
    return true;
}

// One broken reply and the failure it must lead to. The two limits come last with defaults, so a
// row states them only when time is what it tests.
struct FaultCase {
    const char* what;
    QByteArray verb; // empty: the greeting is the answer
    // The rows give the bytes, the piece size, what the server does after the last byte, and the
    // pause between pieces in milliseconds.
    Answer answer;
    Step step;
    Pop3Failure failure;
    // Longest silence allowed between two arrivals; a dripping server keeps it from running out.
    quint32 idleTimeoutMs = 60'000;
    // Limit for one reply as a whole, however steadily its bytes arrive.
    int replyDeadlineMs = CPop3Connection::kDefaultReplyDeadlineMs;
};

TEST(Pop3Client, FailsAtOnceOnBrokenReplies)
{
    QByteArray longListing = "+OK\r\n";
    // Adds 5 bytes a round to the first 5, so it stops at exactly 10,000 after 1,999 entries.
    // There is no closing dot line: the client can end this only by its own limit, not by finding
    // the end.
    while (longListing.size() < 10'000)
        longListing += "1 1\r\n";
    // Some rows differ from a good reply in one point. The LIST with a message twice has three
    // entries for three messages, so counting lines would not reveal that message 2 is absent.
    // 2147483647 is the largest 32-bit int, where adding one would overflow. The dripped UIDL has
    // 112 bytes, about 2.2 s at 20 ms each: far past the 300 ms deadline, yet never silent for 5
    // s.
    const FaultCase cases[] = {
        {"-ERR to LIST", "LIST", {"-ERR no listing\r\n"}, Step::List, Pop3Failure::Negative},
        {"-ERR to UIDL", "UIDL", {"-ERR no ids\r\n"}, Step::Uidl, Pop3Failure::Negative},
        {"-ERR to TOP", "TOP", {"-ERR no such message\r\n"}, Step::Top, Pop3Failure::Negative},
        {"a close in the middle of the greeting", {}, {"+OK hel", 0, Answer::Then::Close}, Step::Greeting,
         Pop3Failure::Closed},
        {"a close in the middle of LIST", "LIST", {"+OK\r\n1 10\r\n", 0, Answer::Then::Close}, Step::List,
         Pop3Failure::Closed},
        {"a close in the middle of TOP", "TOP", {"+OK\r\nSubject: x\r\n", 1, Answer::Then::Close}, Step::Top,
         Pop3Failure::Closed},
        {"a stalled UIDL fails at the idle time-out", "UIDL", {"+OK\r\n1 id-1\r\n"}, Step::Uidl, Pop3Failure::Timeout,
         200},
        {"a silent server fails at the idle time-out", {}, {}, Step::Greeting, Pop3Failure::Timeout, 200},
        {"a greeting longer than any line", {}, {QByteArray(5000, 'x')}, Step::Greeting, Pop3Failure::TooLong},
        {"a LIST longer than three messages need", "LIST", {longListing}, Step::List, Pop3Failure::TooLong},
        {"a TOP longer than any header", "TOP", {"+OK\r\n" + QByteArray((1 << 20) + 10, 'a')}, Step::Top,
         Pop3Failure::TooLong},
        {"a STAT without numbers", "STAT", {"+OK three 4\r\n"}, Step::Stat, Pop3Failure::Malformed},
        {"a STAT of 50,000,000 messages", "STAT", {"+OK 50000000 1\r\n"}, Step::Stat, Pop3Failure::Malformed},
        {"a STAT of 2147483647 messages", "STAT", {"+OK 2147483647 1\r\n"}, Step::Stat, Pop3Failure::Malformed},
        // One byte every 20 ms: each comes well within the idle time-out, the
        // whole would take 20 s.
        {"a greeting dripped a byte at a time ends at the reply deadline", {},
         {"+OK " + QByteArray(1000, 'x') + "\r\n", 1, Answer::Then::Stay, 20}, Step::Greeting, Pop3Failure::Timeout,
         5'000, 300},
        {"a UIDL dripped a byte at a time ends at the reply deadline", "UIDL",
         {"+OK\r\n1 " + QByteArray(100, 'a') + "\r\n.\r\n", 1, Answer::Then::Stay, 20}, Step::Uidl,
         Pop3Failure::Timeout, 5'000, 300},
        {"a UIDL listing with a message missing", "UIDL", {"+OK\r\n1 a\r\n3 c\r\n.\r\n"}, Step::Uidl,
         Pop3Failure::Malformed},
        {"a LIST listing with a message twice", "LIST", {"+OK\r\n1 1\r\n1 1\r\n3 1\r\n.\r\n"}, Step::List,
         Pop3Failure::Malformed},
    };
    for (const FaultCase& row : cases) {
        SCOPED_TRACE(row.what);
        const bool greeting = row.verb.isEmpty();
        // An empty verb puts the broken answer in the greeting and leaves the normal mailbox
        // behind it. It must not reach replacing(), where it would match each command.
        ScriptedPop3Server server(greeting ? row.answer : kGreeting,
                                  greeting ? ScriptedPop3Server::Script(&mailbox) : replacing(row.verb, row.answer));
        Client client;
        client.SetTimeout(row.idleTimeoutMs);
        // Both limits are set before the step runs, because connecting already waits for the
        // greeting.
        client.SetReplyDeadline(row.replyDeadlineMs);
        EXPECT_FALSE(runStep(client, server, row.step));
        // A client that went on waiting would report Timeout in the end, so the exact kind also
        // shows that the other rows failed on what they had read.
        EXPECT_EQ(client.LastFailure(), row.failure) << qPrintable(client.LastError());
        if (row.failure == Pop3Failure::Negative || row.failure == Pop3Failure::Malformed) {
            // The reply was read whole: the next command gets its own reply.
            EXPECT_TRUE(client.Noop()) << qPrintable(client.LastError());
            EXPECT_TRUE(client.Disconnect());
        } else {
            // A reply cut off or unbounded leaves nothing to trust on the connection.
            EXPECT_FALSE(client.IsConnected());
        }
    }
}

TEST(Pop3Client, TellsAMailboxInUseFromOtherRefusals)
{
    // The refusal may come at USER or at PASS, and may be told by the response code [IN-USE] or by
    // plain words. Another code in brackets, such as [AUTH], must not count.
    const struct {
        QByteArray verb;
        QByteArray refusal;
        bool inUse;
    } cases[] = {
        {"PASS", "-ERR mailbox in use", true},
        {"PASS", "-ERR [IN-USE] Mailbox is locked by another POP3 session.", true},
        {"USER", "-ERR [IN-USE] try later", true},
        {"PASS", "-ERR [AUTH] Authentication failed.", false},
        {"PASS", "-ERR invalid password", false},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.refusal.constData());
        ScriptedPop3Server server(kGreeting, replacing(row.verb, Answer{row.refusal + "\r\n"}));
        Client client;
        // Connecting and logging in are separate calls here, so that the server's refusal can be
        // collected through the reply argument.
        ASSERT_TRUE(client.ConnectToServer(QStringLiteral("127.0.0.1"), server.port()));
        QString reply;
        EXPECT_FALSE(client.Authenticate(QStringLiteral("user"), QStringLiteral("secret"), &reply));
        EXPECT_EQ(reply, QString::fromLatin1(row.refusal));
        // The client says QUIT after the refusal, yet the response it keeps is still the refusal
        // and not the answer to QUIT.
        EXPECT_EQ(client.LastResponse(), QString::fromLatin1(row.refusal));
        EXPECT_EQ(client.LastReplyIsMailboxInUse(), row.inUse);
        EXPECT_FALSE(client.IsConnected());
        EXPECT_EQ(server.commands().last(), "QUIT");
    }
}

TEST(Pop3Client, SendsNoUserNameOrPasswordItCannotSendSafely)
{
    // A carriage return or line feed would end the command early and let the rest pass as a
    // command of its own, such as "DELE 1". The two rows of 100 bytes lie one past the longest
    // value accepted.
    const struct {
        const char* what;
        QString user;
        QString password;
    } cases[] = {
        {"a carriage return in the user name", QStringLiteral("user\rSTAT"), QStringLiteral("secret")},
        {"a line feed in the password", QStringLiteral("user"), QStringLiteral("secret\nDELE 1")},
        {"a zero character in the password", QStringLiteral("user"), QStringLiteral("sec") + QChar(0) + "ret"},
        {"a password of 100 bytes", QStringLiteral("user"), QString(100, QLatin1Char('p'))},
        {"a user name of 100 bytes", QString(100, QLatin1Char('u')), QStringLiteral("secret")},
        {"a password outside ASCII", QStringLiteral("user"), QString::fromUtf8("p\xc3\xa4sswort")},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.what);
        ScriptedPop3Server server(kGreeting, &mailbox);
        Client client;
        // Checked before connecting: the server never hears of it.
        EXPECT_FALSE(client.Connect(QStringLiteral("127.0.0.1"), row.user, row.password, server.port()));
        EXPECT_EQ(client.LastFailure(), Pop3Failure::Refused);
        // Checked again once connected: the connection ends with nothing sent.
        ASSERT_TRUE(client.ConnectToServer(QStringLiteral("127.0.0.1"), server.port()));
        EXPECT_FALSE(client.Authenticate(row.user, row.password));
        EXPECT_EQ(client.LastFailure(), Pop3Failure::Refused);
        // The error text may end up on screen or in a log, so it must not repeat the password.
        EXPECT_FALSE(client.LastError().contains(row.password));
        EXPECT_FALSE(client.IsConnected());
        // One connection, because the refused Connect opened none. Waiting for its close makes
        // sure that anything the client did send has been recorded before the list is checked.
        ASSERT_TRUE(server.waitForClosedConnections(1));
        EXPECT_TRUE(server.commands().isEmpty()) << server.commands().join(' ').constData();
    }
    // One byte less is sent as it is.
    ScriptedPop3Server server(kGreeting, &mailbox);
    Client client;
    // 99 bytes is the upper edge, the counterpart of the 100-byte rows above.
    const QString longest(99, QLatin1Char('p'));
    ASSERT_TRUE(client.Connect(QStringLiteral("127.0.0.1"), QStringLiteral("user"), longest, server.port()));
    // Index 1 is the command after USER; value() gives an empty array instead of failing hard if
    // the login stopped earlier.
    EXPECT_EQ(server.commands().value(1), "PASS " + longest.toLatin1());
    client.Disconnect();
}

TEST(Pop3Client, LogsInOnlyOverTlsUnlessClearTextIsAllowed)
{
    // The last column holds what the server must have received first. After a plain refusal of
    // STLS the client still says QUIT; once the server has agreed to TLS, nothing more may go out
    // in clear text, not even QUIT.
    const struct {
        const char* what;
        Pop3Security security;
        Answer greeting;
        Answer stls;
        QList<QByteArray> commands;
    } cases[] = {
        {"STLS refused", Pop3Security::StartTls, kGreeting, {"-ERR not offered\r\n"}, {"STLS", "QUIT"}},
        {"STLS refused by an unknown command", Pop3Security::StartTls, kGreeting, {"-ERR unknown command\r\n"},
         {"STLS", "QUIT"}},
        {"plain text right after the STLS reply", Pop3Security::StartTls, kGreeting, {"+OK\r\n+OK more\r\n"},
         {"STLS"}},
        {"no TLS after the STLS reply", Pop3Security::StartTls, kGreeting, {"+OK begin TLS\r\n"}, {"STLS"}},
        {"a plain server where TLS is asked for", Pop3Security::Tls, kGreeting, {}, {}},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.what);
        ScriptedPop3Server server(row.greeting, replacing("STLS", row.stls));
        CPop3Connection client;
        client.SetSecurity(row.security);
        client.SetTimeout(60'000);
        client.SetConnectTimeout(500);
        EXPECT_FALSE(client.Connect(QStringLiteral("127.0.0.1"), QStringLiteral("user"), QStringLiteral("secret"),
                                    server.port()));
        EXPECT_FALSE(client.IsConnected());
        ASSERT_TRUE(server.waitForClosedConnections(1));
        // A TLS hello may hold a line end by chance and reach the script as a line.
        const QList<QByteArray> commands = server.commands();
        // Compares only the leading commands: with STLS expected and a stray line after it, the
        // first one is checked. If fewer commands arrived than expected, the lists differ in
        // length and the check fails.
        EXPECT_EQ(commands.first(std::min(commands.size(), row.commands.size())), row.commands);
        for (const QByteArray& command : commands)
            EXPECT_FALSE(command.startsWith("USER") || command.startsWith("PASS"));
    }
    // The counterpart: with security set to None the same login goes through, and USER comes first
    // with no STLS before it.
    ScriptedPop3Server server(kGreeting, &mailbox);
    Client clearText;
    ASSERT_TRUE(clearText.logIn(server));
    EXPECT_FALSE(clearText.IsEncrypted());
    EXPECT_EQ(server.commands().value(0), "USER user");
    clearText.Disconnect();
}

TEST(Pop3Client, ConnectsOverIPv6AndRefusesBadAddressesAtOnce)
{
    QTcpServer probe;
    // Finds out whether this machine has an IPv6 loopback. Without one this part is passed over
    // and the address checks below still run.
    if (probe.listen(QHostAddress::LocalHostIPv6, 0)) {
        probe.close();
        ScriptedPop3Server server(kGreeting, &mailbox, QHostAddress(QHostAddress::LocalHostIPv6));
        Client client;
        ASSERT_TRUE(client.Connect(QStringLiteral("::1"), QStringLiteral("user"), QStringLiteral("secret"), server.port()))
            << qPrintable(client.LastError());
        client.Disconnect();
    }
    // A port nobody listens on.
    ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
    // Listening on port 0 lets the system pick a free port. Its number has to be read before
    // close(), after which the socket no longer reports it.
    const quint16 closedPort = probe.serverPort();
    probe.close();
    // Refused means the arguments were turned down, Connect that an attempt was made and failed.
    // The port is an int, so that 65536 arrives as such instead of wrapping to 0.
    const struct {
        const char* what;
        QString host;
        int port;
        Pop3Failure failure;
    } cases[] = {
        {"no server name", QString(), 110, Pop3Failure::Refused},
        {"blanks for a server name", QStringLiteral("  "), 110, Pop3Failure::Refused},
        {"port 0", QStringLiteral("127.0.0.1"), 0, Pop3Failure::Refused},
        {"a port beyond 65535", QStringLiteral("127.0.0.1"), 65536, Pop3Failure::Refused},
        {"nobody listening", QStringLiteral("127.0.0.1"), closedPort, Pop3Failure::Connect},
        {"a name that does not resolve", QStringLiteral("no-such-host.invalid"), 110, Pop3Failure::Connect},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.what);
        Client client;
        EXPECT_FALSE(client.ConnectToServer(row.host, row.port));
        EXPECT_EQ(client.LastFailure(), row.failure) << qPrintable(client.LastError());
        EXPECT_FALSE(client.IsConnected());
    }
}

TEST(Pop3Client, KeepsToTheListingAndItsExactIds)
{
    // A client that never connected: calls fail as NotConnected, and Disconnect reports that there
    // was nothing to end.
    Client idle;
    int count = 0;
    qint64 size = 0;
    EXPECT_FALSE(idle.Statistics(count, size));
    EXPECT_EQ(idle.LastFailure(), Pop3Failure::NotConnected);
    EXPECT_FALSE(idle.Disconnect());

    ScriptedPop3Server server(kGreeting, &mailbox);
    Client client;
    ASSERT_TRUE(client.logIn(server));
    // The mailbox has messages 1 to 3, so these lie just outside both ends, plus a negative one.
    for (const int n : {0, -1, 4}) {
        // Unlikely starting values show that a failed call leaves the caller's variables
        // untouched.
        qint64 messageSize = -7;
        QString id = QStringLiteral("unchanged");
        CPop3Message message;
        EXPECT_FALSE(client.GetMessageSize(n, messageSize)) << n;
        EXPECT_EQ(messageSize, -7);
        EXPECT_FALSE(client.GetMessageID(n, &id)) << n;
        EXPECT_EQ(id, QStringLiteral("unchanged"));
        EXPECT_FALSE(client.GetMessageHeader(n, message)) << n;
        EXPECT_FALSE(client.Delete(n)) << n;
    }
    // Ids must match in full and in letter case, at or above the lowest number: "id-1" is message
    // 1, but searching from 2 finds nothing, and "id-" is no match although ids begin with it.
    const struct {
        const char* id;
        int lowest;
        int number; // 0: none
    } lookups[] = {
        {"id-1", 1, 1}, {"ID-1", 1, 2}, {"Id-1", 1, 0}, {"id-1", 2, 0}, {"id-3", 1, 3}, {"", 1, 0}, {"id-", 1, 0},
    };
    for (const auto& lookup : lookups) {
        // Starts at 0, so a search without a result must leave it there to pass.
        int n = 0;
        EXPECT_EQ(client.FindMessageByUIDL(QString::fromLatin1(lookup.id), lookup.lowest, 3, &n), lookup.number != 0)
            << lookup.id;
        EXPECT_EQ(n, lookup.number) << lookup.id;
    }
    ASSERT_TRUE(client.Delete(2));
    EXPECT_TRUE(client.Disconnect());
    // Only the commands the listing allows went out.
    EXPECT_EQ(server.commands(), (QList<QByteArray>{"USER user", "PASS secret", "STAT", "LIST", "UIDL", "DELE 2", "QUIT"}));
}

} // namespace
