/*
 * Runs the POP3 client against a real Dovecot server, to check encryption, certificates, mailbox
 * locking and deletion by unique id. One server with three mailboxes is started for the whole
 * suite, and each test opens its own connections to it. What a test does to a mailbox therefore
 * lasts: the one that deletes mail has ann to itself, while the others count on cid keeping five
 * mails and on nobody still holding its lock. Whether the server's certificate authority is
 * trusted is shared as well and has to be restored after a change.
 */
#include "DovecotServer.h"

#include "Mailglance/MessageHeaderDecoder.h"
#include "Mailglance/Pop3Connection.h"

#include <gtest/gtest.h>

#include <QSet>
#include <QString>
#include <QStringList>


namespace {

// The name matters, not just the address: the certificate is checked against it.
const QString kHost = QStringLiteral("localhost");

// A login forks a process and the first one indexes the maildir: on a busy
// machine that can take longer than the client's own idle time-out.
class Connection : public CPop3Connection {
public:
    Connection() { SetTimeout(30'000); }
};

// Supplies the text of mail n for a user. Number 250 exists only for ann, as her newest mail, and
// gathers the awkward cases in one message.
QByteArray mailOf(const QString& user, int n)
{
    if (n == 250) {
        // In the Q encoding =C3=A9 is é in UTF-8 and =E9 is é in Latin-1; an underscore stands for
        // a space and =5F for a real underscore. The body has lines starting with dots, which POP3
        // must escape on the way.
        return "From: =?utf-8?Q?Jos=C3=A9?= <jose@example.org>\n"
               "Subject: =?iso-8859-1?Q?caf=E9_=5F_au_lait?=\n"
               "X-Folded: first\n\tsecond\n"
               "\n"
               ".\n"
               "..\n"
               ".leading dot\n";
    }
    return DovecotServer::defaultMail(user, n);
}

class Pop3Dovecot : public DovecotTestSuite {
protected:
    // GoogleTest calls this once before the first test of the suite. Each entry gives the user,
    // the password and the number of mails, for which mailOf supplies the text.
    static void SetUpTestSuite()
    {
        startServer({{QStringLiteral("ann"), QStringLiteral("ann-secret"), 250},
                     {QStringLiteral("bob"), QStringLiteral("bob-secret"), 0},
                     {QStringLiteral("cid"), QStringLiteral("cid-secret"), 5}},
                    &mailOf);
    }

    // TLS from the first byte has its own port. StartTls and None share the other one, since both
    // begin in clear text.
    static int portFor(Pop3Security security)
    {
        return security == Pop3Security::Tls ? s_server->tlsPort() : s_server->plainPort();
    }
};

TEST_F(Pop3Dovecot, LogsInUnderEachSecurity)
{
    struct Row {
        Pop3Security security;
        bool encrypted;
    };
    for (const Row& row : {Row{Pop3Security::StartTls, true}, Row{Pop3Security::Tls, true}, Row{Pop3Security::None, false}}) {
        SCOPED_TRACE(qPrintable(pop3SecuritySetting(row.security)));
        Connection connection;
        connection.SetSecurity(row.security);
        ASSERT_TRUE(connection.ConnectToServer(kHost, portFor(row.security))) << qPrintable(connection.LastError());
        EXPECT_EQ(connection.IsEncrypted(), row.encrypted);
        QString reply;
        ASSERT_TRUE(connection.Authenticate(QStringLiteral("cid"), QStringLiteral("cid-secret"), &reply))
            << qPrintable(connection.LastError());
        EXPECT_TRUE(reply.startsWith(QStringLiteral("+OK"))) << qPrintable(reply);
        // Starting at -1 means that the values checked must have come from the call.
        int count = -1;
        qint64 size = -1;
        ASSERT_TRUE(connection.Statistics(count, size));
        EXPECT_EQ(count, 5);
        // cid logs in again in the next round, so the session has to end here for the mailbox to
        // be free.
        EXPECT_TRUE(connection.Disconnect());
        EXPECT_FALSE(connection.IsConnected());
    }
}

TEST_F(Pop3Dovecot, ReachesTheServerOverIPv6)
{
    if (!s_server->hasIPv6())
        GTEST_SKIP() << "no IPv6 loopback here";
    Connection connection;
    ASSERT_TRUE(connection.Connect(QStringLiteral("::1"), QStringLiteral("cid"), QStringLiteral("cid-secret"),
                                   s_server->plainPort()))
        << qPrintable(connection.LastError());
    // No security was set, so this also checks that the client encrypts by default, on the port
    // that begins in clear text.
    EXPECT_TRUE(connection.IsEncrypted());
    connection.Disconnect();
}

TEST_F(Pop3Dovecot, RefusesACertificateNotTrusted)
{
    s_server->trustCa(false);
    // The checks in this loop do not end the test when they fail, so the trust is restored below
    // in any case.
    for (const Pop3Security security : {Pop3Security::StartTls, Pop3Security::Tls}) {
        SCOPED_TRACE(qPrintable(pop3SecuritySetting(security)));
        Connection connection;
        connection.SetSecurity(security);
        EXPECT_FALSE(connection.Connect(kHost, QStringLiteral("cid"), QStringLiteral("cid-secret"), portFor(security)));
        EXPECT_EQ(connection.LastFailure(), Pop3Failure::Tls) << qPrintable(connection.LastError());
        EXPECT_FALSE(connection.IsConnected());
    }
    // The name checked is the one connected to: the certificate names
    // localhost and ::1, not 127.0.0.1.
    s_server->trustCa(true);
    Connection connection;
    connection.SetSecurity(Pop3Security::Tls);
    // The authority is trusted again and the server is the same, which leaves the name as the
    // cause of the failure.
    EXPECT_FALSE(connection.ConnectToServer(QStringLiteral("127.0.0.1"), s_server->tlsPort()));
    EXPECT_EQ(connection.LastFailure(), Pop3Failure::Tls);
}

TEST_F(Pop3Dovecot, TellsAWrongPasswordFromAMailboxInUse)
{
    Connection connection;
    ASSERT_TRUE(connection.ConnectToServer(kHost, s_server->plainPort()));
    // Right user, wrong password: an ordinary refusal, which must not be taken for a locked
    // mailbox.
    EXPECT_FALSE(connection.Authenticate(QStringLiteral("cid"), QStringLiteral("wrong")));
    EXPECT_EQ(connection.LastFailure(), Pop3Failure::Negative);
    EXPECT_FALSE(connection.LastReplyIsMailboxInUse()) << qPrintable(connection.LastResponse());
    EXPECT_FALSE(connection.IsConnected());

    // A second session keeps the mailbox locked while the first client tries again. The password
    // is right this time, so the refusal comes from the lock.
    Connection holder;
    ASSERT_TRUE(holder.Connect(kHost, QStringLiteral("cid"), QStringLiteral("cid-secret"), s_server->plainPort()));
    EXPECT_FALSE(connection.Connect(kHost, QStringLiteral("cid"), QStringLiteral("cid-secret"), s_server->plainPort()));
    EXPECT_TRUE(connection.LastReplyIsMailboxInUse()) << qPrintable(connection.LastResponse());
    // Frees the mailbox for the other tests that log in as cid.
    EXPECT_TRUE(holder.Disconnect());
}

TEST_F(Pop3Dovecot, FetchesTheNewestHeadersAndDeletesByUniqueId)
{
    Connection connection;
    ASSERT_TRUE(connection.Connect(kHost, QStringLiteral("ann"), QStringLiteral("ann-secret"), s_server->plainPort()))
        << qPrintable(connection.LastError());
    int count = 0;
    qint64 size = 0;
    ASSERT_TRUE(connection.Statistics(count, size));
    ASSERT_EQ(count, 250);
    ASSERT_TRUE(connection.UIDL());
    QStringList ids;
    // Numbers 151 to 250 are the newest 100, so ids[0] belongs to message 151 and ids[99] to
    // message 250.
    for (int n = 151; n <= count; ++n) {
        QString id;
        ASSERT_TRUE(connection.GetMessageID(n, &id)) << n;
        ids << id;
        CPop3Message header;
        ASSERT_TRUE(connection.GetMessageHeader(n, header)) << n << qPrintable(connection.LastError());
        // Message 250 has its own subject and is checked separately below.
        if (n < 250) {
            EXPECT_EQ(header.GetHeaderItem(QStringLiteral("Subject")), QStringLiteral("Mail %1").arg(n));
            EXPECT_TRUE(header.GetRawBody().isEmpty());
        }
    }
    // A set drops duplicates, so a size of 100 proves that no id came twice.
    EXPECT_EQ(QSet<QString>(ids.begin(), ids.end()).size(), 100);

    CPop3Message header;
    ASSERT_TRUE(connection.GetMessageHeader(250, header));
    EXPECT_EQ(CMessageHeaderDecoder::DecodeForDisplay(header.GetHeaderItem(QStringLiteral("Subject")), 128),
              QString::fromUtf8("caf\xc3\xa9 _ au lait"));
    EXPECT_EQ(CMessageHeaderDecoder::DecodeForDisplay(header.GetHeaderItem(QStringLiteral("From")), 128),
              QString::fromUtf8("Jos\xc3\xa9 <jose@example.org>"));
    // A folded header is joined again: the line break and the tab become one space.
    EXPECT_EQ(header.GetHeaderItem(QStringLiteral("X-Folded")), QStringLiteral("first second"));
    CPop3Message whole;
    ASSERT_TRUE(connection.Retrieve(250, whole));
    EXPECT_EQ(whole.GetRawBody(), ".\r\n..\r\n.leading dot");

    // Three deletions by unique id; the server removes them at QUIT.
    const QStringList doomed{ids[99], ids[0], ids[50]};
    for (const QString& id : doomed) {
        int n = 0;
        ASSERT_TRUE(connection.FindMessageByUIDL(id, 101, count, &n));
        ASSERT_TRUE(connection.Delete(n));
    }
    // Has to succeed before the count below means anything, because the marked mails are removed
    // at this point.
    ASSERT_TRUE(connection.Disconnect());

    ASSERT_TRUE(connection.Connect(kHost, QStringLiteral("ann"), QStringLiteral("ann-secret"), s_server->plainPort()));
    ASSERT_TRUE(connection.Statistics(count, size));
    // 250 less the three deleted. The numbers have shifted, so from here on a message is found by
    // its id and not by its old number.
    EXPECT_EQ(count, 247);
    for (const QString& id : doomed) {
        int n = 0;
        EXPECT_FALSE(connection.FindMessageByUIDL(id, 1, count, &n)) << qPrintable(id);
    }
    int n = 0;
    // A mail that was not deleted is still found: it was number 152 and, with 151 gone, is now
    // 151.
    EXPECT_TRUE(connection.FindMessageByUIDL(ids[1], 1, count, &n));
    connection.Disconnect();
}

TEST_F(Pop3Dovecot, ListsAnEmptyMailbox)
{
    Connection connection;
    ASSERT_TRUE(connection.Connect(kHost, QStringLiteral("bob"), QStringLiteral("bob-secret"), s_server->plainPort()));
    int count = -1;
    qint64 size = -1;
    ASSERT_TRUE(connection.Statistics(count, size));
    EXPECT_EQ(count, 0);
    // A listing without entries is a success, not a malformed reply.
    EXPECT_TRUE(connection.List());
    EXPECT_TRUE(connection.UIDL());
    QString id = QStringLiteral("unchanged");
    // With no messages even number 1 is out of range, and the id passed in stays as it was.
    EXPECT_FALSE(connection.GetMessageID(1, &id));
    EXPECT_EQ(id, QStringLiteral("unchanged"));
    EXPECT_TRUE(connection.Disconnect());
}

} // namespace
